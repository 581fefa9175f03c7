// SPDX-License-Identifier: GPL-3.0-or-later
// The overlay's strings.
#include "render/overlay_text.h"

#include "core/bars.h"
#include "core/beats.h"
#include "core/frame_rate.h"
#include "core/render_scale.h"
#include "core/state.h"
#include "core/voice_settings.h"
#include "input/actions.h"
#include "input/hooks.h"
#include "input/midi_bindings.h"
#include "input/osc.h"
#include "sync/sync.h"
#include "sync/sync_math.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

// Builds the overlay's strings from the program's shared state through printf-style formatting:
// clock times, the file line with its tempo, one row per voice with its loop, and the status line.
// loopStretch supplies the frames that both a loop's text and a locked voice's beat count use.
// shownBeats caches the beat grid between frames. kNormalStep is the block step at start; whenever
// bufInc differs, the status line shows the step and voice rows with their own settings add "(step
// ignored)".
constexpr int kNormalStep = 512;           // frames per block at start; other steps are shown

static std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Output is cut at 511 characters by vsnprintf; the format attribute lets the compiler check each
// call's arguments.
static std::string printed(const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string formatClock(int64_t frames, int rate, bool withHours)
{
    if (rate <= 0)
        return "-";
    const bool negative = frames < 0;
    // The sign is taken apart and the fields are built from the absolute value, so negative times
    // read "-0:02.267", not negative fields; with 100000 frames at 44100 Hz, millis is 2267,
    // giving "0:02.267" or "0:00:02.267".
    const int64_t millis = std::llabs(frames) * 1000 / rate;
    const int64_t seconds = millis / 1000, minutes = seconds / 60;
    const char* sign = negative ? "-" : "";
    if (withHours)
        return printed("%s%lld:%02lld:%02lld.%03lld", sign, static_cast<long long>(minutes / 60),
                       static_cast<long long>(minutes % 60), static_cast<long long>(seconds % 60),
                       static_cast<long long>(millis % 1000));
    return printed("%s%lld:%02lld.%03lld", sign, static_cast<long long>(minutes),
                   static_cast<long long>(seconds % 60), static_cast<long long>(millis % 1000));
}

// Returns what follows the last '/', the whole path when there is none, and an empty string for
// null.
static const char* baseName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const std::vector<int64_t>& shownBeats()
{
    static std::shared_ptr<const BeatAnalysis> of;
    static int shift = 0;
    static std::vector<int64_t> grid;
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    // Rebuilds only when beatAnalysis hands out a different object or snapTempoShift changes; the
    // returned reference stays valid until the next rebuild. While the analysis runs, the raw
    // beats are shown unsnapped.
    if (analysis != of || shift != snapTempoShift) {
        of = analysis;
        shift = snapTempoShift;
        grid = analysis == nullptr ? std::vector<int64_t>{}
                                   : analysis->complete ? snapGrid(analysis->beats, shift) : analysis->beats;
    }
    return grid;
}

std::string tempoText()
{
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    if (analysis == nullptr)
        return "";
    if (!analysis->complete)
        return printed("finding the beat %d%%",
                       analysis->frames > 0 ? static_cast<int>(analysis->framesDone * 100 / analysis->frames) : 0);
    if (!analysis->steady)
        return "no steady beat";
    std::string text = printed("%.1f BPM", analysis->bpm);
    if (snapTempoShift != 0)
        text += printed(" (snapping at %.1f)", snapTempo(*analysis, snapTempoShift));
    return text;
}

static std::string fileLine()
{
    const int frames = totalFrames, rate = fileSampleRate;
    // Before the file is read (no frames or no rate), only its name is shown.
    if (frames <= 0 || rate <= 0)
        return printed("%s   (not read yet)", baseName(filename));
    std::string line = printed("%s   %s   %d Hz   %d channel%s", baseName(filename),
                               formatClock(frames, rate, true).c_str(), rate, fileChannels.load(),
                               fileChannels == 1 ? "" : "s");
    if (const char* reader = fileReaderName.load())
        line += printed("   read by %s", reader);
    // Set when the source had more channels than the ones kept, e.g. 6 mixed down to 2.
    if (fileSourceChannels > fileChannels)
        line += printed("   mixed down from %d channels", fileSourceChannels.load());
    const std::string tempo = tempoText();
    if (!tempo.empty())
        line += "   " + tempo;
    // Said while the drawing is at its full weight: either key makes it lighter.
    if (softwareGl && !lightDrawing && !drawingBelowDisplay(frameRate, displayHz) && !sceneScaled(renderScale))
        line += kSoftwareGlHint;
    return line;
}

LoopStretch loopStretch(const opuloid& op)
{
    const int start = op.stBar, stop = op.stpBar, bars = objs, frames = totalFrames;
    if (start == -1)
        return {LoopStretch::none, 0, 0};
    // A start bar without a stop bar covers just that bar, from its first frame to the next bar's
    // first frame.
    if (stop == -1)
        return {LoopStretch::startOnly, barStartFrame(start, bars, frames), barStartFrame(start + 1, bars, frames)};
    // The frames the loop wrap uses.
    LoopStretch stretch = {LoopStretch::whole, loopFrame(op.stPct, frames), loopFrame(op.stpPct, frames)};
    // When the fractions give an empty or reversed stretch, the bars' own start frames are used
    // instead.
    if (stretch.end <= stretch.first) {
        stretch.first = barStartFrame(start, bars, frames);
        stretch.end = barStartFrame(stop, bars, frames);
    }
    return stretch;
}

static std::string loopText(const opuloid& op, int rate)
{
    const LoopStretch stretch = loopStretch(op);
    if (stretch.kind == LoopStretch::none)
        return "no loop";
    if (stretch.kind == LoopStretch::startOnly)
        return printed("start bar %d, click its stop bar", op.stBar.load());
    // A loop on the beat grid says how many beats it lasts.
    std::string beats;
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    // Beats are counted only on a complete, steady analysis; a count of 0 adds nothing.
    if (analysis != nullptr && analysis->complete && analysis->steady)
        if (const int count = beatsBetween(shownBeats(), analysis->sampleRate, stretch.first, stretch.end))
            beats = printed(" \u00b7 %d beat%s", count, count == 1 ? "" : "s");
    return printed("bars %d-%d%s  %s-%s (%s)", op.stBar.load(), op.stpBar.load(), beats.c_str(),
                   formatClock(stretch.first, rate, false).c_str(), formatClock(stretch.end, rate, false).c_str(),
                   formatClock(stretch.end - stretch.first, rate, false).c_str());
}

static std::string voiceRow(int index)
{
    const opuloid* op = opuloidAt(index);
    if (op == nullptr)
        return "";
    const int rate = fileSampleRate;
    // E.g. "> 3 on   bars …": the selected voice is marked "> ", the index is padded to two places
    // and on/off to three, so the rows line up.
    std::string row = printed("%s%2d %-3s  %s", index == selectedOp ? "> " : "  ", index, op->playing ? "on" : "off",
                              loopText(*op, rate).c_str());
    if (op->playing)
        row += "  at " + formatClock(op->curPos, rate, false);
    // Locked to the shared tempo, with its length in beats; or why it could not be.
    if (op->lockBpm > 0) {
        const LoopStretch stretch = loopStretch(*op);
        // The loop's length in frames, converted to beats at the voice's locked tempo.
        const int beats = loopBeats(stretch.end - stretch.first, op->lockBpm, rate);
        row += printed("  locked \u00b7 %d beat%s", beats, beats == 1 ? "" : "s");
    } else if (!voiceLockRefusal(index).empty()) {
        row += "  cannot lock: " + voiceLockRefusal(index);
    }
    // A voice at its own speed, tempo or pitch; the step per block does not move it.
    const std::string settings = voiceSettingsText(*op);
    if (!settings.empty()) {
        row += "  " + settings;
        if (bufInc != kNormalStep)
            row += "  (step ignored)";
    }
    return row;
}

std::string syncStatusText(SyncMode mode, const SyncMoment& moment, int peers)
{
    // Opens with three spaces so it can be appended straight to the status line.
    std::string text = printed("   sync %s %.1f BPM", syncModeName(mode), moment.bpm);
    if (mode == kSyncLink)
        text += printed(" %d peer%s", peers, peers == 1 ? "" : "s");
    return text + (moment.playing ? "" : " stopped");
}

std::vector<std::string> overlayLines()
{
    std::vector<std::string> lines = {fileLine()};
    const int count = opuloidCount();
    // At most kOverlayVoiceRows rows; with 15 voices, 12 rows and then "  +3 more".
    for (int i = 0; i < std::min(count, kOverlayVoiceRows); i++)
        lines.push_back(voiceRow(i));
    if (count > kOverlayVoiceRows)
        lines.push_back(printed("  +%d more", count - kOverlayVoiceRows));
    std::string status = printed("solo %s   seamless %s   arrows move the loop %s", solo ? "on" : "off",
                                 seamless ? "on" : "off", begin ? "start" : "end");
    if (bufInc != kNormalStep)
        status += printed("   step %d frames per block", bufInc.load());
    if (recordingRuns)
        status += "   recording " + formatClock(recordingFrames, recordingRate, false);
    if (snapping)
        status += "   snap to beat";
    // The shared tempo, once it matters: a voice locked to it or another clock followed.
    bool anyLocked = false;
    // Checks every voice, including those past the shown rows, since a locked hidden voice still
    // brings the shared tempo into view.
    for (int i = 0; i < count; i++)
        anyLocked = anyLocked || opuloidAt(i)->lockBpm > 0;
    if (anyLocked || currentSyncMode() != kSyncInternal) {
        const SyncMode mode = currentSyncMode();
        status += syncStatusText(mode, lastSyncMoment(), mode == kSyncLink ? syncPeers() : 0);
    }
    if (drawingBelowDisplay(frameRate, displayHz))
        status += printed("   drawing %d of %.0f frames a second", frameRate, displayHz);
    if (lightDrawing)
        status += "   light drawing";
    // Shown only while an OSC port is open; port 0 adds nothing.
    status += oscPort != 0 ? printed("   OSC port %d", oscPort) : "";
    lines.push_back(status);
    if (midiLearning)
        lines.push_back(kMidiLearnLine);
    // Called only when set; an empty result adds no line.
    if (savedSessionText) {
        const std::string saved = savedSessionText();
        if (!saved.empty())
            lines.push_back(saved);
    }
    return lines;
}

std::string hoverLine(int bar)
{
    const int frames = totalFrames, rate = fileSampleRate, bars = objs;
    // Out-of-range bars give an empty line; a bar ends where the next one starts, so the last bar
    // ends at barStartFrame(bars, …).
    if (bar < 0 || bar >= bars)
        return "";
    const int64_t first = barStartFrame(bar, bars, frames), end = barStartFrame(bar + 1, bars, frames);
    return printed("bar %d of %d   %s - %s", bar, bars, formatClock(first, rate, true).c_str(),
                   formatClock(end, rate, true).c_str());
}
