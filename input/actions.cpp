// SPDX-License-Identifier: GPL-3.0-or-later
// The actions and their table. Each typed action changes the shared state as
// its key always has and prints the key's lines; the table's adapters check
// what a remote request gives and call them. Main thread only.
#include "input/actions.h"

#include "core/beats.h"
#include "core/bars.h"
#include "core/frame_rate.h"
#include "core/state.h"
#include "core/voice_settings.h"
#include "input/hooks.h"
#include "input/input.h"
#include "input/midi_bindings.h"
#include "output/device_cycle.h"
#include "sync/internal_source.h"
#include "sync/sync.h"
#include "sync/sync_math.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

// The bound of the fftdiv row, either way: a request outside -kFftdivMost to kFftdivMost is
// refused by checkActionValues before setFftdiv sees it.
constexpr double kFftdivMost = 1e6;
// Bounds the zoom row's one argument to -100 to 100 presses, positive for +, negative for -.
constexpr double kZoomPressesMost = 100;     // presses in one request

// Null until something sets it, and noteActionsApplied then calls nothing.
void (*actionsApplied)() = nullptr;

// Runs the actionsApplied hook when one is set.
void noteActionsApplied()
{
    if (actionsApplied)
        actionsApplied();
}

// What the keys or a request last gave each voice's spacing goal.
static float spacingSet[kMaxOpuloids];
// All false at start, as static arrays are zeroed; keepSpacingGoal sets a voice's flag, and until
// then voiceSpacingSet gives kStartSpacingGoal for it.
static bool spacingSetKnown[kMaxOpuloids];

// A query's spacing goal: the one last recorded for the voice, or kStartSpacingGoal for an index
// out of range or a voice never given one.
float voiceSpacingSet(int voice)
{
    if (voice < 0 || voice >= kMaxOpuloids || !spacingSetKnown[voice])
        return kStartSpacingGoal;
    return spacingSet[voice];
}

// The voice's live goal and the recorded one are written together, so the spacing query
// (readSpacing) reads what was last set here and not the voice's field, which other code may move;
// then the spacingGoalSet hook, when set, hears which voice changed.
static void keepSpacingGoal(int voice, float goal)
{
    opuloidAt(voice)->spacingGoal = goal;
    spacingSet[voice] = goal;
    spacingSetKnown[voice] = true;
    if (spacingGoalSet)
        spacingGoalSet(voice);
}

// ---- The typed actions.

void setVoicePlaying(int voice, bool on)
{
    opuloidAt(voice)->playing = on;
    // Every switch, on or off, puts the spacing goal back to the start goal through
    // keepSpacingGoal, so it is also recorded and the hook hears it.
    keepSpacingGoal(voice, kStartSpacingGoal);
}

// The one place the voiceSettingsChanged hook is called after a speed, tempo, pitch or lock
// change; with no hook set nothing else happens.
static void voiceSettingsDone()
{
    if (voiceSettingsChanged)
        voiceSettingsChanged();
}

// Stores the speed as given; the gridding to cents and the clamping are done by the callers, such
// as actSpeed through steppedSpeed.
void setVoiceSpeed(int voice, float speed)
{
    opuloidAt(voice)->speed = speed;
    voiceSettingsDone();
}

void setVoiceTempo(int voice, float tempo)
{
    opuloidAt(voice)->tempo = tempo;
    voiceSettingsDone();
}

void setVoicePitch(int voice, float pitch)
{
    opuloidAt(voice)->pitch = pitch;
    voiceSettingsDone();
}

// All three go back together and the hook is called once, after the last one, so it never sees a
// voice half reset.
void setVoiceNeutral(int voice)
{
    opuloid* op = opuloidAt(voice);
    op->speed = 1.0f;
    op->tempo = 1.0f;
    op->pitch = 0.0f;
    voiceSettingsDone();
}

void setVoiceSpacing(int voice, float goal)
{
    keepSpacingGoal(voice, goal);
}

// The bound chosen by begin moves (core/bars.h has the rule); it is printed
// whether it moved or not. A loop that snapping holds is the person's from
// then on.
void nudgeVoiceLoop(int voice, bool later)
{
    // begin (set by setAdjustStart) chooses which bound moves; each new bound is worked out from
    // both the start and the stop.
    opuloid* op = opuloidAt(voice);
    if (begin) {
        op->stPct = nudgeLoopStart(op->stPct, op->stpPct, later);
        printf("stPct: %f\n", op->stPct.load());
        // A start that now lies past the file's end gets an extra line naming the voice.
        if (startPastFile(op->stPct, totalFrames))
            printf(kStartPastFileLine, voice);
    } else {
        op->stpPct = nudgeLoopStop(op->stPct, op->stpPct, later);
        printf("stpPct: %f\n", op->stpPct.load());
    }
    // Both bounds are passed whichever one moved.
    noteLoopNudged(voice, op->stPct, op->stpPct);
}

void saveVoiceLoop(int voice)
{
    // With no saveLoop hook set, nothing is saved and nothing printed.
    if (saveLoop)
        saveLoop(voice);
}

void selectVoice(int voice)
{
    // No range check here: actSelect refuses an index at or past opuloidCount(), and the row's
    // range refuses one below 0.
    selectedOp = voice;
    printf("new selected op = %d\n", selectedOp.load());
}

void addVoice()
{
    // createAddedOpuloid gives false when the table is full; actAdd learns of it by comparing the
    // count before and after.
    if (!createAddedOpuloid())
        printf("opuloid table full: %d opuloids, no more can be added\n", opuloidCount());
}

void setSolo(bool on)
{
    solo = on;
}

// The single view always plays solo.
void setSingleView(bool single)
{
    // Leaving the single view does not turn solo off; it stays as it was.
    selected = single;
    if (single)
        solo = true;
}

// Only the flag changes; the loops are not touched until the next nudge.
void setAdjustStart(bool start)
{
    begin = start;
    printf(start ? "Adjusting Start of loop\n" : "Adjusting End of loop\n");
}

// printed lets a caller match the keys: actFftdiv prints only when the value rises.
void setFftdiv(float value, bool printed)
{
    fftdiv = value;
    if (printed)
        printf("fftdiv: %f\n", fftdiv);
}

void setStep(int frames)
{
    // Frames every playing voice steps per block; the step row keeps a request within 1 to
    // kMaxBufInc.
    bufInc = frames;
}

void setBounceHeight(float level)
{
    height = level;
}

void setSeamless(bool on)
{
    seamless = on;
    printf("Seamless looping %s\n", seamless ? "on" : "off");
}

void setSnapping(bool on)
{
    snapping = on;
    printf("Snapping loops to the beat %s\n", snapping ? "on" : "off");
}

// The snapping tempo (within a quarter and four times the tempo found), and
// the loops snapping holds put on the new grid.
void setSnapTempoShift(int shift)
{
    // Clamped first, so halving or doubling past the end stays at the end; it still prints and
    // still snaps the held loops again.
    snapTempoShift = std::clamp(shift, -kSnapTempoShiftMost, kSnapTempoShiftMost);
    // The shift as a factor of the tempo found: -1 gives 0.5, 2 gives 4.
    const double factor = std::pow(2.0, snapTempoShift.load());
    // Holding the shared pointer keeps the analysis alive while it is read here.
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    // 0 when there is no analysis yet; any tempo that is not positive takes the shorter line
    // without BPM.
    const double bpm = analysis != nullptr ? snapTempo(*analysis, snapTempoShift) : 0;
    if (bpm > 0)
        printf("Snapping tempo: x%g of the tempo found, %.1f BPM\n", factor, bpm);
    else
        printf("Snapping tempo: x%g of the tempo found\n", factor);
    // The loops that snapping holds move to the new grid each time, even when the shift did not
    // change.
    snapHeldLoops(totalFrames, nullptr);
}

// The recording's writer sets recordingRuns as it starts and ends; a second
// request in the moment between asks for the other way, as a second key
// press would.
void setRecording(bool on)
{
    // Only a request for the other state toggles: asking on while recordingRuns is false calls
    // toggleRecording once; asking on while it runs does nothing.
    if (on != recordingRuns && toggleRecording)
        toggleRecording();
}

void restoreLastSession()
{
    // Nothing happens when no restoreSession hook is set.
    if (restoreSession)
        restoreSession();
}

void setOverlay(bool shown)
{
    showOverlay = shown;
}

void setShapedStack(bool on)
{
    shapedStack = on;
}

// The card opens at its top.
void setHelpShown(bool shown)
{
    // helpScroll goes to 0 only when the card's state changes, so asking to show a card already
    // shown keeps its scroll.
    if (shown != showHelp)
        helpScroll = 0;
    showHelp = shown;
}

void setFrameRate(int rate)
{
    frameRate = rate;
    // 0 means the display's own rate, so the line shows displayHz rather than 0.
    if (frameRate == 0)
        printf("Frame rate: the display's, %.0f frames a second\n", displayHz);
    else
        printf("Frame rate: %d frames a second\n", frameRate);
}

void setLightDrawing(bool on)
{
    lightDrawing = on;
    printf("Light drawing %s\n", lightDrawing ? "on" : "off");
}

void panic()
{
    // Each voice's playing flag is cleared directly, not through setVoicePlaying, so the spacing
    // goals are left as they are.
    for (int i = 0; i < opuloidCount(); i++)
        opuloidAt(i)->playing = false;
    printf("Panic: every voice off\n");
    // A recording that runs is stopped; with none running setRecording does nothing.
    setRecording(false);
}

// Learn starts afresh when asked again while it waits.
void setMidiLearning(bool on)
{
    // Starting again while learn waits begins a fresh learn, as the comment above says; 0 cancels
    // it.
    if (on)
        startMidiLearn();
    else
        cancelMidiLearn();
}

// ---- Playing with others.

// A refusal holds for the loop it was given for: once the voice has another
// loop, the overlay no longer says it.
struct LockRefusal {
    // The reason shown for the refused voice; empty means no refusal is held.
    std::string why;
    // The voice's loop, in bars and in fractions of the file, as it stood when the lock was
    // refused; -1 bars with an empty reason is the state before any refusal.
    int32_t startBar = -1, stopBar = -1;
    float start = 0, stop = 0;        // fractions of the file
};
// One per voice index, kept apart from the voices so a refusal outlives changes of the voice's
// other fields.
static LockRefusal lockRefusals[kMaxOpuloids];

static void refuseLock(int voice, const opuloid& op, const char* why)
{
    // The refusal keeps a copy of the loop's four values so voiceLockRefusal can tell when the
    // loop changed.
    lockRefusals[voice] = {why, op.stBar, op.stpBar, op.stPct, op.stpPct};
    printf("Voice %d cannot be locked: %s\n", voice, why);
}

const std::string& voiceLockRefusal(int voice)
{
    // A static empty string, so the reference returned outlives the call like the stored reason
    // does.
    static const std::string none;
    const opuloid* op = opuloidAt(voice);
    if (op == nullptr)
        return none;
    const LockRefusal& refusal = lockRefusals[voice];
    // All four values must match exactly: a nudge of either bound by 1/10000 of the file, or new
    // bars, hides the reason.
    const bool sameLoop = refusal.startBar == op->stBar && refusal.stopBar == op->stpBar
                          && refusal.start == op->stPct && refusal.stop == op->stpPct;
    return sameLoop ? refusal.why : none;
}

// Why the voice's loop cannot be locked now, or null.
static const char* lockRefusal(const opuloid& op, const BeatAnalysis* analysis)
{
    // The checks run in order, so a voice with no loop is told so even while the beat is still
    // being found.
    if (op.stBar < 0 || op.stpBar < 0)
        return "it has no loop";
    if (analysis == nullptr || !analysis->complete)
        return "the beat is still being found";
    if (!analysis->steady)
        return "the file has no steady beat";
    return nullptr;
}

const char* setVoiceLocked(int voice, bool on)
{
    opuloid* op = opuloidAt(voice);
    // Any earlier refusal is dropped first; only refuseLock below sets a new one.
    lockRefusals[voice].why.clear();
    if (!on) {
        // The line is printed only when the voice was locked; unlocking a free voice is silent but
        // still calls the hook.
        if (op->lockBpm > 0)
            printf("Voice %d plays free\n", voice);
        // lockBpm 0 marks a free voice; readLock and actTempo test lockBpm > 0.
        op->lockBpm = 0;
        voiceSettingsDone();
        return nullptr;
    }
    // May be null while no analysis exists; lockRefusal handles null through analysis.get().
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    if (const char* why = lockRefusal(*op, analysis.get())) {
        refuseLock(voice, *op, why);
        return why;
    }
    // Snapped to whole beats, as snapping does, and held there as the
    // person's: a later snap leaves it alone.
    const SnappedLoop snapped =
        snapLoop(*analysis, snapTempoShift, loopStartFrame(op), loopEndFrame(op), nullptr);
    // No whole beats in the snapped loop means the loop does not lie on the beat, and the loop is
    // left as it was.
    if (snapped.beats <= 0) {
        // Static, so the pointer returned stays valid after the function returns, as the strings
        // from lockRefusal do.
        static const char* const offBeat = "its loop does not lie on the beat";
        refuseLock(voice, *op, offBeat);
        return offBeat;
    }
    // The loop is rewritten to the snapped frames, as fractions of totalFrames, before the tempo
    // is taken.
    op->stPct = fractionForFrame(snapped.start, totalFrames);
    op->stpPct = fractionForFrame(snapped.end, totalFrames);
    noteLoopNudged(voice, op->stPct, op->stpPct);
    // The voice's own tempo is the snapping tempo, with the shift applied, while the file's tempo
    // found goes to followFileTempo unshifted.
    const double ownBpm = snapTempo(*analysis, snapTempoShift);
    followFileTempo(analysis->bpm);
    op->lockBpm = ownBpm;
    voiceSettingsDone();
    // The tempo played at comes from the internal clock in internal sync, otherwise from the last
    // sync moment heard.
    printf("Voice %d locked to the shared tempo: %d beat%s at %.1f BPM, played at %.1f BPM\n", voice, snapped.beats,
           snapped.beats == 1 ? "" : "s", ownBpm, currentSyncMode() == kSyncInternal ? internalTempo()
                                                                                     : lastSyncMoment().bpm);
    return nullptr;
}

void chooseSyncMode(int mode)
{
    std::string why;
    // Kept so a failed change can name the mode that stays.
    const SyncMode before = currentSyncMode();
    // The row keeps mode within 0 to kSyncModes - 1 before the cast; setSyncMode fills why when it
    // refuses.
    if (setSyncMode(static_cast<SyncMode>(mode), &why))
        printf("Sync: %s\n", syncModeName(currentSyncMode()));
    else
        printf("Sync: cannot follow %s (%s); staying with %s\n", syncModeName(static_cast<SyncMode>(mode)),
               why.c_str(), syncModeName(before));
}

void setSharedTempo(double bpm)
{
    requestSharedTempo(bpm);
    // Prints internalTempo() after the request, so the line shows the tempo now held rather than
    // the number asked.
    printf("Shared tempo: %.1f BPM\n", internalTempo());
}

void tapSharedTempoNow()
{
    double bpm;
    // tapSharedTempo gives the taps counted so far; a positive bpm means enough taps came to set
    // the shared tempo.
    const int taps = tapSharedTempo(deviceMonotonicMicros(), &bpm);
    if (bpm > 0) {
        requestSharedTempo(bpm);
        printf("Shared tempo: %.1f BPM (tapped)\n", internalTempo());
    } else {
        // Not yet a tempo: the line counts taps, up to kTapsCounted.
        printf("Tap %d of %d\n", taps, kTapsCounted);
    }
}

void nudgeSharedPhase(double millis)
{
    // Milliseconds become whole microseconds and add to the nudges already made: 2.5 gives 2500,
    // and 3 requests of 10 give 30000 in all.
    syncNudgeMicros += std::llround(millis * 1000.0);
    printf("Shared beat nudged %+.0f ms (%+.0f ms in all)\n", millis, syncNudgeMicros.load() / 1000.0);
}

void setSharedPlaying(bool playing)
{
    requestSharedPlaying(playing);
    printf(playing ? "Transport playing\n" : "Transport stopped\n");
}

// ---- The table's adapters: values come checked against the row.

static bool on(const double* values)
{
    // Any nonzero value counts as on; rows that use it take only whole 0 or 1.
    return values[0] != 0;
}

// Each act adapter gives null on success or a reason that runAction passes back to the request.
static const char* actOn(int voice, const double* values)
{
    setVoicePlaying(voice, on(values));
    return nullptr;
}

// Each read adapter writes as many values as its row's valueTypes has letters.
static void readOn(int voice, double* values)
{
    values[0] = opuloidAt(voice)->playing;
}

// A loop by bars, as a start and a stop click make it, and the playback
// thread that takes the loops up.
static const char* actLoop(int voice, const double* values)
{
    using Clock = std::chrono::steady_clock;
    // The time of each voice's last accepted request; requested tells whether there is one, so the
    // first request is never refused.
    static Clock::time_point lastRequest[kMaxOpuloids];
    static bool requested[kMaxOpuloids];
    // objs is the count of bars; none yet refuses any loop.
    const int bars = objs;
    // The row has made both values whole and within 0 to INT32_MAX, so the casts keep them
    // exactly.
    const int start = static_cast<int>(values[0]), stop = static_cast<int>(values[1]);
    if (bars <= 0)
        return "the sound file has no bars yet";
    if (start >= stop)
        return "the start bar must lie before the stop bar";
    // stop must be below the count: with 8 bars, start 0 stop 7 is taken and stop 8 is refused.
    if (stop >= bars)
        return "bar out of range";
    const Clock::time_point now = Clock::now();
    // A request within kLoopRequestSeconds of this voice's last accepted one is refused; refused
    // requests do not move lastRequest, since it is set only after every check has passed.
    if (requested[voice] && now - lastRequest[voice] < std::chrono::duration<double>(kLoopRequestSeconds))
        return "too many loop requests: at most four a second per voice";
    requested[voice] = true;
    lastRequest[voice] = now;
    opuloid* op = opuloidAt(voice);
    op->stBar = start;
    op->stpBar = stop;
    printf("start: %d end: %d    ", start, stop);
    noteLoopMade(voice);
    // The playback hook gets the current thread number, and curThread then rises by one whether or
    // not a hook is set, so each loop taken up gets a new number.
    if (startPlayback)
        startPlayback(curThread);
    curThread++;
    return nullptr;
}

static void readLoop(int voice, double* values)
{
    values[0] = opuloidAt(voice)->stBar;
    values[1] = opuloidAt(voice)->stpBar;
}

static const char* actNudge(int voice, const double* values)
{
    // The row allows only -1, 0 and 1, so 0 is the one refused value and the sign chooses the
    // direction.
    if (values[0] == 0)
        return "a nudge is 1 (later) or -1 (earlier)";
    nudgeVoiceLoop(voice, values[0] > 0);
    return nullptr;
}

static void readNudge(int voice, double* values)
{
    // The query answers two floats, start then stop, though the request takes one whole number.
    values[0] = opuloidAt(voice)->stPct;
    values[1] = opuloidAt(voice)->stpPct;
}

// Speed on its grid of cents, tempo on percent, pitch on whole semitones, as
// the keys keep them.
static const char* actSpeed(int voice, const double* values)
{
    // A step of 0 rounds to the nearest cent and clamps: 1.5 is 701.955 cents, so 702, and the
    // speed stored is 2^(702/1200), slightly above 1.5.
    setVoiceSpeed(voice, steppedSpeed(static_cast<float>(values[0]), 0));
    return nullptr;
}

static void readSpeed(int voice, double* values)
{
    values[0] = opuloidAt(voice)->speed;
}

static const char* actTempo(int voice, const double* values)
{
    // Refused while the voice is locked; the tempo is left as it is.
    if (opuloidAt(voice)->lockBpm > 0)
        return "the voice is locked to the shared tempo";
    // A step of 0 rounds to the nearest percent: 0.703 becomes 70 and so 0.70.
    setVoiceTempo(voice, steppedTempo(static_cast<float>(values[0]), 0));
    return nullptr;
}

static void readTempo(int voice, double* values)
{
    values[0] = opuloidAt(voice)->tempo;
}

static const char* actPitch(int voice, const double* values)
{
    // Rounded to whole semitones and clamped to -12 to 12: 2.6 becomes 3.
    setVoicePitch(voice, steppedPitch(static_cast<float>(values[0]), 0));
    return nullptr;
}

static void readPitch(int voice, double* values)
{
    values[0] = opuloidAt(voice)->pitch;
}

static const char* actNeutral(int voice, const double*)
{
    setVoiceNeutral(voice);
    return nullptr;
}

static const char* actSpacing(int voice, const double* values)
{
    // Stored as given, within the row's -kMaxSpacingGoal to kMaxSpacingGoal.
    setVoiceSpacing(voice, static_cast<float>(values[0]));
    return nullptr;
}

static void readSpacing(int voice, double* values)
{
    // The recorded goal, not the voice's live field.
    values[0] = voiceSpacingSet(voice);
}

static const char* actSave(int voice, const double*)
{
    saveVoiceLoop(voice);
    return nullptr;
}

// A non-voice row: the index to select comes in values[0], and the voice argument is -1.
static const char* actSelect(int, const double* values)
{
    const int voice = static_cast<int>(values[0]);
    // The row only bounds the index by kMaxOpuloids - 1; this checks it against the voices that
    // exist now.
    if (voice >= opuloidCount())
        return "index out of range";
    selectVoice(voice);
    return nullptr;
}

static void readSelect(int, double* values)
{
    values[0] = selectedOp;
}

static const char* actAdd(int, const double*)
{
    const int before = opuloidCount();
    addVoice();
    // addVoice only prints when the table is full, so the count before and after tells a request
    // whether a voice was added.
    return opuloidCount() > before ? nullptr : "the table of voices is full";
}

static const char* actSolo(int, const double* values)
{
    setSolo(on(values));
    return nullptr;
}

static void readSolo(int, double* values)
{
    values[0] = solo;
}

static const char* actView(int, const double* values)
{
    setSingleView(on(values));
    return nullptr;
}

static void readView(int, double* values)
{
    values[0] = selected;
}

static const char* actZoom(int, const double* values)
{
    // The row has made the count a whole number within -100 to 100.
    zoomByPresses(static_cast<int>(values[0]));
    return nullptr;
}

static void readZoom(int, double* values)
{
    values[0] = zoomGoal;
}

static const char* actAdjustStart(int, const double* values)
{
    setAdjustStart(on(values));
    return nullptr;
}

static void readAdjustStart(int, double* values)
{
    values[0] = begin;
}

static const char* actFftdiv(int, const double* values)
{
    // Printed when it rises, as key d does; key e lowers it in silence.
    const float value = static_cast<float>(values[0]);
    // Printed only when the new value is above the current one, as the keys print rises and not
    // falls.
    setFftdiv(value, value > fftdiv);
    return nullptr;
}

static void readFftdiv(int, double* values)
{
    values[0] = fftdiv;
}

static const char* actStep(int, const double* values)
{
    setStep(static_cast<int>(values[0]));
    return nullptr;
}

static void readStep(int, double* values)
{
    values[0] = bufInc;
}

static const char* actHeight(int, const double* values)
{
    setBounceHeight(static_cast<float>(values[0]));
    return nullptr;
}

static void readHeight(int, double* values)
{
    values[0] = height;
}

static const char* actSeamless(int, const double* values)
{
    setSeamless(on(values));
    return nullptr;
}

static void readSeamless(int, double* values)
{
    values[0] = seamless;
}

static const char* actSnap(int, const double* values)
{
    setSnapping(on(values));
    return nullptr;
}

static void readSnap(int, double* values)
{
    values[0] = snapping;
}

static const char* actSnapTempo(int, const double* values)
{
    setSnapTempoShift(static_cast<int>(values[0]));
    return nullptr;
}

static void readSnapTempo(int, double* values)
{
    values[0] = snapTempoShift;
}

static const char* actHalveTempo(int, const double*)
{
    // One step down the power of two; setSnapTempoShift clamps it, so at -kSnapTempoShiftMost it
    // stays there.
    setSnapTempoShift(snapTempoShift - 1);
    return nullptr;
}

static const char* actDoubleTempo(int, const double*)
{
    // One step up; at kSnapTempoShiftMost the shift stays and the loops are snapped again anyway.
    setSnapTempoShift(snapTempoShift + 1);
    return nullptr;
}

static const char* actRecord(int, const double* values)
{
    setRecording(on(values));
    return nullptr;
}

static void readRecord(int, double* values)
{
    values[0] = recordingRuns;
}

static const char* actRestore(int, const double*)
{
    restoreLastSession();
    return nullptr;
}

static const char* actOverlay(int, const double* values)
{
    setOverlay(on(values));
    return nullptr;
}

static void readOverlay(int, double* values)
{
    values[0] = showOverlay;
}

static const char* actShaped(int, const double* values)
{
    setShapedStack(on(values));
    return nullptr;
}

static void readShaped(int, double* values)
{
    values[0] = shapedStack;
}

static const char* actHelp(int, const double* values)
{
    setHelpShown(on(values));
    return nullptr;
}

static void readHelp(int, double* values)
{
    values[0] = showHelp;
}

static const char* actFrameRate(int, const double* values)
{
    setFrameRate(static_cast<int>(values[0]));
    return nullptr;
}

static void readFrameRate(int, double* values)
{
    values[0] = frameRate;
}

static const char* actLight(int, const double* values)
{
    setLightDrawing(on(values));
    return nullptr;
}

static void readLight(int, double* values)
{
    values[0] = lightDrawing;
}

static const char* actPanic(int, const double*)
{
    panic();
    return nullptr;
}

// MIDI learn and the bindings it made (input/midi_bindings.h).
static const char* actMidiLearn(int, const double* values)
{
    setMidiLearning(on(values));
    return nullptr;
}

static void readMidiLearn(int, double* values)
{
    values[0] = midiLearning;
}

static const char* actMidiUnbind(int, const double* values)
{
    // The row bounds the place to 0 to kMidiMostBindings - 1; the row's help says a place with no
    // binding clears nothing.
    clearMidiBinding(static_cast<int>(values[0]));
    return nullptr;
}

static void readMidiUnbind(int, double* values)
{
    // The query gives how many bindings there are, not one of them.
    values[0] = static_cast<double>(midiBindings.size());
}

static const char* actMidiUnbindAll(int, const double*)
{
    clearMidiBindings();
    return nullptr;
}

static const char* actLock(int voice, const double* values)
{
    // The refusal reason from setVoiceLocked goes back to the request as its error.
    return setVoiceLocked(voice, on(values));
}

static void readLock(int voice, double* values)
{
    values[0] = opuloidAt(voice)->lockBpm > 0;
}

static const char* actSync(int, const double* values)
{
    const int mode = static_cast<int>(values[0]);
    chooseSyncMode(mode);
    // A refused change is found by comparing the mode now held with the one asked, since
    // chooseSyncMode only prints.
    return currentSyncMode() == mode ? nullptr : "that sync mode cannot be used now";
}

static void readSync(int, double* values)
{
    values[0] = currentSyncMode();
}

static const char* actSyncTempo(int, const double* values)
{
    setSharedTempo(values[0]);
    return nullptr;
}

// Following another clock, its tempo as the mixer's cycle last heard it.
static void readSyncTempo(int, double* values)
{
    // In internal sync the internal clock's tempo; otherwise the tempo the last sync moment
    // carried.
    values[0] = currentSyncMode() == kSyncInternal ? internalTempo() : lastSyncMoment().bpm;
}

static const char* actTap(int, const double*)
{
    tapSharedTempoNow();
    return nullptr;
}

static const char* actSyncNudge(int, const double* values)
{
    nudgeSharedPhase(values[0]);
    return nullptr;
}

static void readSyncNudge(int, double* values)
{
    // Kept in microseconds; answered in milliseconds, 2500 as 2.5.
    values[0] = syncNudgeMicros.load() / 1000.0;
}

static const char* actTransport(int, const double* values)
{
    setSharedPlaying(on(values));
    return nullptr;
}

static void readTransport(int, double* values)
{
    // As for the tempo: the internal transport in internal sync, else the playing flag of the last
    // sync moment.
    values[0] = currentSyncMode() == kSyncInternal ? internalPlaying() : lastSyncMoment().playing;
}

// The highest index the select row takes; actSelect checks it again against the voices that exist.
constexpr double kVoiceMost = kMaxOpuloids - 1;

// Per row, as the code below uses them: the name, whether it acts on voices, one letter per
// request argument in types ('i' whole, 'f' any), one per answered value per voice in valueTypes,
// the low and high bounds every argument must keep, the act adapter and the read adapter (null for
// rows with nothing to read).
static const ActionRow rows[] = {
    // Voices.
    {"on", true, "i", "i", "1", "", "switch the voice on (1) or off (0); its spacing goal back to 0.04", 0, 1, actOn,
     readOn},
    {"loop", true, "ii", "ii", "left click", "start: S end: E, then the playback thread's lines",
     "loop from the start bar to the stop bar, as a start and a stop click, and take the loops up; at most four a "
     "second per voice",
     0, INT32_MAX, actLoop, readLoop},
    {"nudge", true, "i", "ff", "Left, Right", "stPct: F or stpPct: F",
     "move the loop bound that adjust_start chooses by 1/10000 of the file, later (1) or earlier (-1); a query gives "
     "the loop's start and end as fractions of the file",
     -1, 1, actNudge, readNudge},
    {"speed", true, "f", "f", "[ ] { }", "", "the voice's speed, 0.25 to 4, on a grid of cents (tape: the pitch follows)",
     0.25, 4, actSpeed, readSpeed},
    {"tempo", true, "f", "f", ", .", "", "the voice's tempo, 0.25 to 2, on a grid of percent, the pitch kept", 0.25, 2,
     actTempo, readTempo},
    {"pitch", true, "f", "f", "; '", "", "the voice's pitch in semitones, -12 to 12, rounded to whole ones", -12, 12,
     actPitch, readPitch},
    {"neutral", true, "", "", "0", "", "the voice's speed, tempo and pitch back to normal", 0, 0, actNeutral, nullptr},
    {"spacing", true, "f", "f", "Up, Down", "", "the voice's spacing goal (louder wider), -1000 to 1000",
     -kMaxSpacingGoal, kMaxSpacingGoal, actSpacing, readSpacing},
    {"save", true, "", "", "w", "the loop writer's lines", "save the voice's loop (one pass) to a new WAV", 0, 0,
     actSave, nullptr},

    // Everything else.
    {"select", false, "i", "i", "Left, Right", "new selected op = N", "select a voice by its index", 0, kVoiceMost,
     actSelect, readSelect},
    {"add", false, "", "", "space", "", "add a voice", 0, 0, actAdd, nullptr},
    {"solo", false, "i", "i", "s", "", "play only the selected voice (1) or every one that is on (0)", 0, 1, actSolo,
     readSolo},
    {"view", false, "i", "i", "Enter", "", "the single view (1, solo on) or the all view (0)", 0, 1, actView, readView},
    {"zoom", false, "i", "f", "+ = - _", "",
     "presses of + (positive) or - (negative): bars apart and zoom out, or together and in; a query gives the zoom goal",
     -kZoomPressesMost, kZoomPressesMost, actZoom, readZoom},
    {"adjust_start", false, "i", "i", "b, n", "Adjusting Start of loop or Adjusting End of loop",
     "nudges move the loop start (1) or the loop end (0)", 0, 1, actAdjustStart, readAdjustStart},
    {"fftdiv", false, "f", "f", "d, e", "fftdiv: F when it rises", "the fftdiv value (printed only)", -kFftdivMost,
     kFftdivMost, actFftdiv, readFftdiv},
    {"step", false, "i", "i", "f", "", "frames every playing voice steps per block (512 at start)", 1, kMaxBufInc,
     actStep, readStep},
    {"height", false, "f", "f", "g, h", "", "the bounce level of the all view", -kMaxViewValue, kMaxViewValue, actHeight,
     readHeight},
    {"seamless", false, "i", "i", "x", "Seamless looping on or off", "seamless looping on (1) or off (0)", 0, 1,
     actSeamless, readSeamless},
    {"snap", false, "i", "i", "m", "Snapping loops to the beat on or off", "snap loops to the beat on (1) or off (0)",
     0, 1, actSnap, readSnap},
    {"snap_tempo", false, "i", "i", "u, j", "Snapping tempo: xF of the tempo found[, B BPM]",
     "the snapping tempo as a power of two of the tempo found, -2 to 2", -kSnapTempoShiftMost, kSnapTempoShiftMost,
     actSnapTempo, readSnapTempo},
    {"halve_tempo", false, "", "", "u", "as snap_tempo", "halve the snapping tempo", 0, 0, actHalveTempo, nullptr},
    {"double_tempo", false, "", "", "j", "as snap_tempo", "double the snapping tempo", 0, 0, actDoubleTempo, nullptr},
    {"record", false, "i", "i", "r", "the recording's lines",
     "record what is heard (1) or stop (0); a query tells whether a recording runs", 0, 1, actRecord, readRecord},
    {"restore", false, "", "", "o", "the session's lines", "restore the session saved for this sound file", 0, 0,
     actRestore, nullptr},
    {"overlay", false, "i", "i", "i", "", "show (1) or hide (0) the overlay", 0, 1, actOverlay, readOverlay},
    {"shaped", false, "i", "i", "l", "", "shape the stack by the sound (1) or not (0)", 0, 1, actShaped, readShaped},
    {"help", false, "i", "i", "? F1 Escape", "", "show (1) or hide (0) the help card", 0, 1, actHelp, readHelp},
    {"frame_rate", false, "i", "i", "t", "Frame rate: ...",
     "frames drawn a second, 1 to 240, or 0 for the display's rate", 0, kMaxFrameRate, actFrameRate, readFrameRate},
    {"light", false, "i", "i", "k", "Light drawing on or off", "light drawing on (1) or off (0)", 0, 1, actLight,
     readLight},
    {"panic", false, "", "", "", "Panic: every voice off, and the recording's stop line",
     "every voice off at once, and a recording stopped", 0, 0, actPanic, nullptr},

    // MIDI learn and the bindings (docs/midi.md).
    {"midi_learn", false, "i", "i", "c", "MIDI learn: ... or MIDI learn cancelled",
     "start MIDI learn (1): the next control moved and the next key or click make a binding; or cancel it (0)", 0, 1,
     actMidiLearn, readMidiLearn},
    {"midi_unbind", false, "i", "i", "", "MIDI: cleared B",
     "clear the binding at that place of /dovimar/midi_bindings' list (none there: nothing); a query gives how many "
     "there are",
     0, kMidiMostBindings - 1, actMidiUnbind, readMidiUnbind},
    {"midi_unbind_all", false, "", "", "", "MIDI: cleared every binding (N)", "clear every MIDI binding", 0, 0,
     actMidiUnbindAll, nullptr},
    // Playing with others: the shared tempo and the voices locked to it.
    {"lock", true, "i", "i", "y", "Voice N locked to the shared tempo: ..., Voice N plays free, or why not",
     "lock the voice to the shared tempo (1), its loop snapped to whole beats, or let it play free (0)", 0, 1, actLock,
     readLock},
    {"sync", false, "i", "i", "v", "Sync: MODE, or why it cannot follow it",
     "the sync mode: 0 internal, 1 Ableton Link, 2 JACK transport, 3 JACK transport master, 4 MIDI clock", 0,
     kSyncModes - 1, actSync, readSync},
    {"sync_tempo", false, "f", "f", "", "Shared tempo: B BPM", "the shared tempo in beats per minute, 20 to 999",
     kSyncBpmMin, kSyncBpmMax, actSyncTempo, readSyncTempo},
    {"tap", false, "", "", "a", "Tap N of 4, then Shared tempo: B BPM (tapped)",
     "tap tempo: the shared tempo from the last four taps (a pause of 2 s starts again)", 0, 0, actTap, nullptr},
    {"sync_nudge", false, "f", "f", "", "Shared beat nudged +N ms (+T ms in all)",
     "hear the shared beat this many ms earlier (negative: later), -100 to 100; a query gives the nudges in all",
     -kSyncNudgeMostMillis, kSyncNudgeMostMillis, actSyncNudge, readSyncNudge},
    {"transport", false, "i", "i", "", "Transport playing or Transport stopped",
     "start (1) or stop (0) the shared transport; locked voices stop and start with it", 0, 1, actTransport,
     readTransport},
};

std::span<const ActionRow> actionRows()
{
    // The whole table as a span, in the order written.
    return rows;
}

// A row matches only when both its name and its voice flag match, so asking "select" as a voice
// action gives null.
const ActionRow* actionNamed(const char* name, bool voice)
{
    for (const ActionRow& row : rows)
        if (row.voice == voice && strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

const char* checkActionValues(const ActionRow& row, const double* values, int count)
{
    // The argument count must equal the letters in types: "loop" needs exactly 2, "neutral" 0.
    if (count != static_cast<int>(strlen(row.types)))
        return "wrong number of arguments";
    for (int k = 0; k < count; k++) {
        // Finiteness is checked first, so NaN and infinities never reach the range comparison.
        if (!std::isfinite(values[k]))
            return "not a finite number";
        // For 'i' a value with a fraction is refused: 2.5 fails, 3.0 passes.
        if (row.types[k] == 'i' && values[k] != std::trunc(values[k]))
            return "not a whole number";
        // The same low and high hold for every argument of the row, as both of loop's bars share 0
        // to INT32_MAX.
        if (values[k] < row.low || values[k] > row.high)
            return "value out of range";
    }
    return nullptr;
}

// A voice index as the request gives it, resolved to the voices it names:
// [first, end), or false for an index that names none.
static bool voicesNamed(int voice, int* first, int* end)
{
    // kEveryVoice gives [0, count), kSelectedVoice the selected voice alone, any other value that
    // index alone.
    const int count = opuloidCount();
    if (voice == kEveryVoice) {
        *first = 0;
        *end = count;
    } else if (voice == kSelectedVoice) {
        *first = selectedOp;
        *end = *first + 1;
    } else {
        *first = voice;
        *end = voice + 1;
    }
    // With no voices, every voice gives [0, 0), which passes and names none; a negative index or
    // one at count or past it fails.
    return *first >= 0 && *end <= count;
}

const char* runAction(const ActionRow& row, int voice, const double* values)
{
    // Rows not on voices ignore the voice given and get -1.
    if (!row.voice)
        return row.act(-1, values);
    // Each loop taken up starts a playback thread: one voice at a time.
    if (row.act == actLoop && voice == kEveryVoice)
        return "a loop is set on one voice at a time";
    int first, end;
    // An index that names no voice refuses the whole request before any voice is touched.
    if (!voicesNamed(voice, &first, &end))
        return "index out of range";
    // The first voice whose act gives a reason stops the loop, and that reason is returned; voices
    // before it keep their changes.
    for (int i = first; i < end; i++)
        if (const char* why = row.act(i, values))
            return why;
    return nullptr;
}

// Answers go out voice after voice, each voice's values together: "nudge" for every voice of 3
// fills 6 values, start and stop of voice 0, then of voice 1, then of voice 2.
const char* readAction(const ActionRow& row, int voice, double* values, int capacity, int* count)
{
    *count = 0;
    if (row.read == nullptr)
        return "has no value to read";
    // Values per voice, one per letter of valueTypes, which may differ from the request's argument
    // count.
    const int each = static_cast<int>(strlen(row.valueTypes));
    if (!row.voice) {
        // Nothing is written when the values would not fit, and count stays 0.
        if (capacity < each)
            return "too many values";
        row.read(-1, values);
        *count = each;
        return nullptr;
    }
    int first, end;
    if (!voicesNamed(voice, &first, &end))
        return "index out of range";
    // The whole answer is sized before anything is written, so a refused read leaves values
    // untouched.
    if ((end - first) * each > capacity)
        return "too many voices to answer in one message";
    for (int i = first; i < end; i++)
        row.read(i, values + (i - first) * each);
    *count = (end - first) * each;
    return nullptr;
}
