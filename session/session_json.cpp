// SPDX-License-Identifier: GPL-3.0-or-later
// Sessions as JSON: one of the two files that include the JSON library
// (nlohmann-json; the MIDI map's is the other). Writing lays out the record; reading checks every field's
// type and range before any of it is believed, and turns the library's
// failures into one short reason.
#include "session/session.h"

#include "core/bars.h"
#include "core/state.h"
#include "core/voice_settings.h"
#include "sync/sync.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using nlohmann::json;

// Ranges a field may take: what the program can reach, with room to spare,
// and nothing that could overflow the arithmetic that uses it.
constexpr int64_t kMaxFrames = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxRate = 10'000'000;       // frames per second
constexpr int64_t kMaxChannels = 256;
constexpr double kMaxBpm = 1000.0;
constexpr double kMaxConfidence = 1.0e6;        // aubio's own scale, either sign
constexpr size_t kHashDigits = 64;

// Counts voices whose start bar is 0 or more; each comparison adds 1 or 0, so three voices with
// start bars -1, 4 and 0 give 2.
int sessionLoopCount(const Session& session)
{
    int loops = 0;
    for (const SessionVoice& voice : session.voices)
        loops += voice.startBar >= 0;
    return loops;
}

std::string sessionToJson(const Session& session)
{
    // Starts as an explicit empty array so that a session without voices writes [] rather than
    // null; the reader refuses both.
    json voices = json::array();
    for (const SessionVoice& voice : session.voices)
        voices.push_back({{"startBar", voice.startBar},
                          {"stopBar", voice.stopBar},
                          {"startFrame", voice.startFrame},
                          {"endFrame", voice.endFrame},
                          {"playing", voice.playing},
                          {"spacingGoal", voice.spacingGoal},
                          {"speed", voice.speed},
                          {"tempo", voice.tempo},
                          {"pitch", voice.pitch},
                          {"lockBpm", voice.lockBpm}});
    // lockBpm, snapTempoShift and sync are always written, though the reader accepts their
    // absence; syncMode is held as a number and written by name through syncModeName, which
    // readSync turns back with syncModeNamed.
    json document = {
        {"format", "dovimar-session"},
        {"version", kSessionVersion},
        {"savedAt", session.savedAt},
        {"sound",
         {{"path", session.soundPath},
          {"frames", session.sound.frames},
          {"rate", session.sound.rate},
          {"channels", session.sound.channels},
          {"hash", session.sound.hash}}},
        {"voices", voices},
        {"selected", session.selectedOp},
        {"solo", session.solo},
        {"seamless", session.seamless},
        {"bufInc", session.bufInc},
        {"view",
         {{"single", session.singleView},
          {"zoomGoal", session.zoomGoal},
          {"shiftGoal", session.shiftGoal},
          {"tiltGoal", session.tiltGoal},
          {"bounceHeight", session.bounceHeight},
          {"timelineFirst", session.timelineFirst},
          {"timelineSpan", session.timelineSpan}}},
        {"snapTempoShift", session.snapTempoShift},
        {"sync",
         {{"mode", syncModeName(static_cast<SyncMode>(session.syncMode))},
          {"tempo", session.syncTempo},
          {"tempoChosen", session.syncTempoChosen}}},
    };
    // A path on Linux need not be UTF-8, and JSON text must be: bytes that
    // are not become U+FFFD rather than an exception on the saver thread.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// ---- Reading. Each getter sets why and gives false when the member is
// missing, of another type or out of range.

namespace {

// Carries one reason string through a whole read: each getter writes it through fail and returns
// false, so a chain of && or || stops at the first failing member and *why names that one.
struct Reader {
    std::string* why;

    // Gives false so that a getter can set the reason and return in one statement.
    bool fail(const std::string& what)
    {
        *why = what;
        return false;
    }

    // Gives a pointer to the member inside object, or null after setting the reason; callers check
    // for null before using it.
    const json* member(const json& object, const char* name)
    {
        auto found = object.find(name);
        if (found == object.end()) {
            fail(std::string("missing \"") + name + "\"");
            return nullptr;
        }
        return &*found;
    }

    // An unsigned value is compared with high before any conversion: 18446744073709551615 for
    // "startBar" would otherwise become -1 as int64_t and pass its low bound of -1.
    bool integer(const json& object, const char* name, int64_t low, int64_t high, int64_t* value)
    {
        const json* item = member(object, name);
        if (item == nullptr)
            return false;
        if (item->is_number_unsigned()) {
            const uint64_t raw = item->get<uint64_t>();
            if (raw > static_cast<uint64_t>(high))
                return fail(std::string("\"") + name + "\" out of range");
            *value = static_cast<int64_t>(raw);
        } else if (item->is_number_integer()) {
            *value = item->get<int64_t>();
        } else {
            return fail(std::string("\"") + name + "\" is not a whole number");
        }
        // Both paths end here, so the low bound is applied to every value and the high bound to
        // the signed ones.
        if (*value < low || *value > high)
            return fail(std::string("\"") + name + "\" out of range");
        return true;
    }

    // For the 32-bit fields: the range check runs on the wide value first, so the narrowing cast
    // only keeps the value when low and high lie within T.
    template <typename T>
    bool integer32(const json& object, const char* name, int64_t low, int64_t high, T* value)
    {
        int64_t wide;
        if (!integer(object, name, low, high, &wide))
            return false;
        *value = static_cast<T>(wide);
        return true;
    }

    // Integers count as numbers here and are read as doubles; the finiteness test sits with the
    // range test because NaN fails neither comparison and would otherwise pass.
    bool number(const json& object, const char* name, double low, double high, double* value)
    {
        const json* item = member(object, name);
        if (item == nullptr)
            return false;
        if (!item->is_number())
            return fail(std::string("\"") + name + "\" is not a number");
        *value = item->get<double>();
        if (!std::isfinite(*value) || *value < low || *value > high)
            return fail(std::string("\"") + name + "\" out of range");
        return true;
    }

    // The range is checked in double and only then narrowed, so a float field receives a value
    // already within its bounds.
    bool number(const json& object, const char* name, double low, double high, float* value)
    {
        double wide;
        if (!number(object, name, low, high, &wide))
            return false;
        *value = static_cast<float>(wide);
        return true;
    }

    // Only JSON true or false is accepted; 0 and 1 are refused.
    bool flag(const json& object, const char* name, bool* value)
    {
        const json* item = member(object, name);
        if (item == nullptr)
            return false;
        if (!item->is_boolean())
            return fail(std::string("\"") + name + "\" is not true or false");
        *value = item->get<bool>();
        return true;
    }

    bool text(const json& object, const char* name, std::string* value)
    {
        const json* item = member(object, name);
        if (item == nullptr)
            return false;
        if (!item->is_string())
            return fail(std::string("\"") + name + "\" is not text");
        *value = item->get<std::string>();
        return true;
    }

    // Frames within [0, frames], each no earlier than the one before it.
    bool frameList(const json& object, const char* name, int64_t frames, std::vector<int64_t>* list)
    {
        const json* item = member(object, name);
        if (item == nullptr)
            return false;
        if (!item->is_array())
            return fail(std::string("\"") + name + "\" is not a list");
        list->reserve(item->size());
        for (const json& element : *item) {
            if (!element.is_number_integer())
                return fail(std::string("\"") + name + "\" holds what is not a frame");
            // is_number_integer also holds for unsigned values; one above kMaxFrames is turned
            // into -1 so that the test below refuses it instead of get<int64_t> wrapping it.
            const int64_t frame = element.is_number_unsigned() && element.get<uint64_t>() > kMaxFrames
                                      ? -1
                                      : element.get<int64_t>();
            // Equal neighbours pass and the last frame may equal the file's length, so [0, 0, 10]
            // in a file of 10 frames is kept while [10, 5] fails.
            if (frame < 0 || frame > frames || (!list->empty() && frame < list->back()))
                return fail(std::string("\"") + name + "\" outside the file or out of order");
            list->push_back(frame);
        }
        return true;
    }

    // *value is set even when the member is not an object, so callers rely only on the returned
    // flag.
    bool object(const json& parent, const char* name, const json** value)
    {
        *value = member(parent, name);
        if (*value == nullptr)
            return false;
        if (!(*value)->is_object())
            return fail(std::string("\"") + name + "\" is not an object");
        return true;
    }
};

// Thrown by the parser's callback to stop at the first value nested too deep.
struct TooDeep {};

} // namespace

// The key is read straight into session->sound; the hash must be exactly 64 lowercase hex digits,
// so uppercase A to F are refused.
static bool readSound(Reader& in, const json& sound, Session* session)
{
    SoundKey& key = session->sound;
    if (!in.text(sound, "path", &session->soundPath) || !in.integer(sound, "frames", 0, kMaxFrames, &key.frames) ||
        !in.integer32(sound, "rate", 1, kMaxRate, &key.rate) ||
        !in.integer32(sound, "channels", 1, kMaxChannels, &key.channels) || !in.text(sound, "hash", &key.hash))
        return false;
    if (key.hash.size() != kHashDigits || key.hash.find_first_not_of("0123456789abcdef") != std::string::npos)
        return in.fail("\"hash\" is not 64 hex digits");
    return true;
}

static bool readVoice(Reader& in, const json& item, int64_t frames, SessionVoice* voice)
{
    if (!item.is_object())
        return in.fail("a voice is not an object");
    // Bars are whole kFramesPerBar blocks: a file 2.5 bars long gives lastBar 1, and one shorter
    // than a bar gives -1, leaving -1 (no loop) as the only bar accepted.
    const int64_t lastBar = frames / kFramesPerBar - 1;   // bars of the stack
    // Members are read in order and the first failure stops the rest, leaving *voice partly
    // filled; sessionFromJson then returns without keeping it.
    return in.integer32(item, "startBar", -1, lastBar, &voice->startBar) &&
           in.integer32(item, "stopBar", -1, lastBar, &voice->stopBar) &&
           in.integer(item, "startFrame", 0, frames, &voice->startFrame) &&
           in.integer(item, "endFrame", 0, frames, &voice->endFrame) && in.flag(item, "playing", &voice->playing) &&
           in.number(item, "spacingGoal", -kMaxSpacingGoal, kMaxSpacingGoal, &voice->spacingGoal) &&
           in.number(item, "speed", kSpeedMin, kSpeedMax, &voice->speed) &&
           in.number(item, "tempo", kTempoMin, kTempoMax, &voice->tempo) &&
           in.number(item, "pitch", kPitchMin, kPitchMax, &voice->pitch) &&
           (!item.contains("lockBpm") || in.number(item, "lockBpm", 0.0, kMaxBpm, &voice->lockBpm));
}

// The shared tempo, where a session has it.
static bool readSync(Reader& in, const json& sync, Session* session)
{
    std::string mode;
    if (!in.text(sync, "mode", &mode) || !in.number(sync, "tempo", kSyncBpmMin, kSyncBpmMax, &session->syncTempo) ||
        !in.flag(sync, "tempoChosen", &session->syncTempoChosen))
        return false;
    // The check takes kSyncModes as syncModeNamed's answer for a name that names no mode.
    session->syncMode = syncModeNamed(mode.c_str());
    if (session->syncMode == kSyncModes)
        return in.fail("\"mode\" is not a sync mode");
    return true;
}

static bool readView(Reader& in, const json& view, Session* session)
{
    if (!in.flag(view, "single", &session->singleView) ||
        !in.number(view, "zoomGoal", -kMaxViewValue, kMaxViewValue, &session->zoomGoal) ||
        !in.number(view, "shiftGoal", -kMaxViewValue, kMaxViewValue, &session->shiftGoal) ||
        !in.number(view, "tiltGoal", -kMaxViewValue, kMaxViewValue, &session->tiltGoal) ||
        !in.number(view, "bounceHeight", -kMaxViewValue, kMaxViewValue, &session->bounceHeight) ||
        !in.number(view, "timelineFirst", 0.0, 1.0, &session->timelineFirst) ||
        !in.number(view, "timelineSpan", 0.0, 1.0, &session->timelineSpan))
        return false;
    // The separate ranges allow a span of 0 and any first up to 1, so the pair is checked
    // together; 1e-9 lets a sum rounded just above 1 pass, while first 0.6 with span 0.5 fails.
    if (session->timelineSpan <= 0.0 || session->timelineFirst + session->timelineSpan > 1.0 + 1e-9)
        return in.fail("the timeline lies outside the file");
    return true;
}

// Parses text of at most maxBytes into a JSON object of the given format,
// no deeper than kSessionMaxDepth and of a version up to newest; false with
// the reason.
static bool parseDocument(Reader& in, const std::string& text, int64_t maxBytes, const char* format,
                          const char* what, int newest, json* document)
{
    // The size is checked before parsing, so an oversized text is refused without building its
    // tree.
    if (static_cast<int64_t>(text.size()) > maxBytes)
        return in.fail(std::string("larger than a ") + what + " can be");
    try {
        *document = json::parse(text, [](int depth, json::parse_event_t, json&) {
            if (depth > kSessionMaxDepth)
                throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        return in.fail(std::string("nested deeper than a ") + what + " is");
    } catch (const json::exception& error) {
        return in.fail(std::string("not JSON: ") + error.what());
    }
    if (!document->is_object())
        return in.fail(std::string("not a ") + what + " (not a JSON object)");
    std::string named;
    if (!in.text(*document, "format", &named))
        return false;
    // Only the first 40 characters of a foreign format name go into the reason, so a long string
    // cannot swell the message.
    if (named != format)
        return in.fail(std::string("not a ") + what + " (format \"" + named.substr(0, 40) + "\")");
    int64_t version;
    // Version 0 and negatives are refused as out of range; one above newest is refused below with
    // both numbers, as in "version 2 is newer than this program reads (1)".
    if (!in.integer(*document, "version", 1, std::numeric_limits<int32_t>::max(), &version))
        return false;
    if (version > newest)
        return in.fail("version " + std::to_string(version) + " is newer than this program reads (" +
                       std::to_string(newest) + ")");
    return true;
}

bool sessionFromJson(const std::string& text, Session* session, std::string* why)
{
    Reader in{why};
    json document;
    if (!parseDocument(in, text, kSessionMaxBytes, "dovimar-session", "session", kSessionVersion, &document))
        return false;

    // Everything is read into a local Session and moved into *session only at the end, so a
    // failure leaves the caller's session as it was.
    Session read;
    const json *sound, *view;
    // The sound comes before the voices because each voice's bars and frames are bounded by the
    // frame count read here.
    if (!in.text(document, "savedAt", &read.savedAt) || !in.object(document, "sound", &sound) ||
        !readSound(in, *sound, &read))
        return false;
    const json* voices = in.member(document, "voices");
    if (voices == nullptr)
        return false;
    // From 1 to kMaxOpuloids voices, keeping the record's rule of at least one.
    if (!voices->is_array() || voices->empty() || voices->size() > static_cast<size_t>(kMaxOpuloids))
        return in.fail("\"voices\" is not a list of 1 to " + std::to_string(kMaxOpuloids) + " voices");
    for (const json& item : *voices) {
        SessionVoice voice;
        if (!readVoice(in, item, read.sound.frames, &voice))
            return false;
        read.voices.push_back(voice);
    }
    // selected is bounded by the voices just read: with 3 voices it may be 0 to 2.
    if (!in.integer32(document, "selected", 0, static_cast<int64_t>(read.voices.size()) - 1, &read.selectedOp) ||
        !in.flag(document, "solo", &read.solo) || !in.flag(document, "seamless", &read.seamless) ||
        !in.integer32(document, "bufInc", 1, kMaxBufInc, &read.bufInc) || !in.object(document, "view", &view) ||
        !readView(in, *view, &read))
        return false;
    // An absent optional member keeps the default of Session, such as snapTempoShift 0 or the
    // internal sync mode at kDefaultSyncBpm.
    if (document.contains("snapTempoShift") &&
        !in.integer32(document, "snapTempoShift", -kSnapTempoShiftMost, kSnapTempoShiftMost, &read.snapTempoShift))
        return false;
    const json* sync = nullptr;
    if (document.contains("sync") && (!in.object(document, "sync", &sync) || !readSync(in, *sync, &read)))
        return false;
    *session = std::move(read);
    return true;
}

// ---- The beat analysis kept beside a session.

constexpr int kBeatsFormatVersion = 1;

std::string beatAnalysisToJson(const BeatAnalysis& analysis)
{
    // The analysis version is kept with the data, so that an analysis made by another version of
    // the analysis is refused when read back rather than reused.
    const json document = {{"format", "dovimar-beats"},
                           {"version", kBeatsFormatVersion},
                           {"analysisVersion", kBeatAnalysisVersion},
                           {"rate", analysis.sampleRate},
                           {"frames", analysis.frames},
                           {"steady", analysis.steady},
                           {"bpm", analysis.bpm},
                           {"confidence", analysis.confidence},
                           {"beats", analysis.beats},
                           {"onsets", analysis.onsets}};
    // Compact: a long file has tens of thousands of frames in it.
    return document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool beatAnalysisFromJson(const std::string& text, const SoundKey& key, BeatAnalysis* analysis, std::string* why)
{
    Reader in{why};
    json document;
    if (!parseDocument(in, text, kBeatsMaxBytes, "dovimar-beats", "beat analysis", kBeatsFormatVersion, &document))
        return false;
    int64_t made;
    // This must match exactly, older or newer, unlike the format version, which accepts anything
    // up to the newest.
    if (!in.integer(document, "analysisVersion", 1, std::numeric_limits<int32_t>::max(), &made))
        return false;
    if (made != kBeatAnalysisVersion)
        return in.fail("made by version " + std::to_string(made) + " of the analysis, not " +
                       std::to_string(kBeatAnalysisVersion));
    BeatAnalysis read;
    // rate and frames are read first because frameList bounds every beat and onset by read.frames.
    if (!in.integer32(document, "rate", 1, kMaxRate, &read.sampleRate) ||
        !in.integer(document, "frames", 1, kMaxFrames, &read.frames) || !in.flag(document, "steady", &read.steady) ||
        !in.number(document, "bpm", 0.0, kMaxBpm, &read.bpm) ||
        !in.number(document, "confidence", -kMaxConfidence, kMaxConfidence, &read.confidence) ||
        !in.frameList(document, "beats", read.frames, &read.beats) ||
        !in.frameList(document, "onsets", read.frames, &read.onsets))
        return false;
    // The analysis is taken as the file's only when rate and length match the key; the key's hash
    // takes no part in this check.
    if (read.sampleRate != key.rate || read.frames != key.frames)
        return in.fail("made for another rate or length");
    // As the analysis leaves it: a steady beat has a grid and a tempo, no
    // steady beat has neither.
    if (read.steady ? read.beats.size() < 2 || read.bpm <= 0 : !read.beats.empty() || read.bpm != 0)
        return in.fail("beats and steadiness that do not agree");
    // A kept analysis is whole, so its progress is set to the full length and it is marked
    // complete.
    read.framesDone = read.frames;
    read.complete = true;
    *analysis = std::move(read);
    return true;
}
