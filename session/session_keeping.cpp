// SPDX-License-Identifier: GPL-3.0-or-later
// How the program keeps sessions (see session_keeping.h). The main thread
// and the saver thread share the snapshot to save and the offered session,
// each under its own mutex, held only to copy or swap.
#include "session/session_keeping.h"

#include "input/actions.h"
#include "input/hooks.h"
#include "sync/sync.h"

#include "audio/playback.h"
#include "core/beats.h"
#include "core/state.h"
#include "session/session_state.h"
#include "session/session_store.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using Clock = std::chrono::steady_clock;

// ---- Shared by the main thread and the saver thread.
static std::mutex saveLock;                   // guards toSave
static std::condition_variable saveWanted;
static std::optional<Session> toSave;
static std::mutex offerLock;                  // guards offered, soundKey, soundPath
static std::optional<Session> offered;        // the saved session, until restored
static SoundKey soundKey;
static std::string soundPath;
static std::atomic<bool> keyReady{false};

// ---- Main thread only.
static bool restoredAtStart = false;
static Clock::time_point nextCheck;
static std::optional<Session> lastSeen;       // the first one seen is not saved
// The opuloids of a restore from the first one without a loop on, put in
// once the loop-point computation has passed (or after a while, when the
// playback thread never got that far).
static std::optional<Session> restoreRest;
static uint32_t restorePassesSeen;
static Clock::time_point restoreRestBy;
constexpr auto kRestoreRestWait = std::chrono::seconds(2);
// How often the saver looks for a complete beat analysis to keep.
constexpr auto kBeatsCheck = std::chrono::milliseconds(500);

static std::string absolutePath(const char* path)
{
    char* resolved = realpath(path, nullptr);
    std::string absolute = resolved != nullptr ? resolved : path;
    free(resolved);
    return absolute;
}

// Learns the key and offers or sets aside what is saved for it. False when
// nothing can be kept for this file. Saver thread.
static bool lookUpSavedSession(const std::string& path, SoundKey* key, std::string* file)
{
    std::string why;
    // A sound file that cannot be read has its line from the playback thread.
    if (!soundKeyOf(path, key, &why))
        return false;
    *file = sessionPathFor(*key);
    Session saved;
    switch (readSessionFile(*file, &saved, &why)) {
    case SessionRead::missing:
        return true;
    case SessionRead::read:
        if (saved.sound == *key) {
            std::lock_guard<std::mutex> hold(offerLock);
            if (!restoredAtStart)
                offered = saved;
            return true;
        }
        why = "it is for another sound file";
        [[fallthrough]];
    case SessionRead::refused: {
        std::string asideWhy;
        const std::string aside = setSessionAside(*file, &asideWhy);
        if (aside.empty())
            printf("Dovimar: saved session %s cannot be read (%s); left as it is, not saving over it: %s\n",
                   file->c_str(), why.c_str(), asideWhy.c_str());
        else
            printf("Dovimar: saved session %s cannot be read (%s); kept aside as %s\n", file->c_str(), why.c_str(),
                   aside.c_str());
        return !aside.empty();
    }
    }
    return true;
}

// The beat analysis kept for the file, published at once unless one is
// complete already; true when it was. One that cannot be trusted is left
// where it is, to be replaced once the analysis is made again. Saver thread.
static bool useKeptBeats(const SoundKey& key)
{
    BeatAnalysis kept;
    std::string why;
    if (readBeatsFile(beatsPathFor(key), key, &kept, &why) != SessionRead::read)
        return false;
    const std::shared_ptr<const BeatAnalysis> known = beatAnalysis();
    if (known == nullptr || !known->complete)
        publishBeatAnalysis(kept);
    return true;
}

// Keeps the beat analysis beside the session once it is complete, if it was
// not kept already; true once there is nothing more to keep. Saver thread.
static bool keepBeats(const SoundKey& key)
{
    const std::shared_ptr<const BeatAnalysis> analysis = beatAnalysis();
    if (analysis == nullptr || !analysis->complete || analysis->frames != key.frames ||
        analysis->sampleRate != key.rate)
        return false;
    std::string why;
    if (!writeFileAtomically(beatsPathFor(key), beatAnalysisToJson(*analysis), &why))
        printf("Dovimar: beat analysis not kept: %s\n", why.c_str());
    return true;
}

// The saver thread: looks up what is saved (a kept beat analysis included,
// so that the file is not analysed again), says so through lookedUp, then
// writes each snapshot handed over, and the beat analysis once it is made.
// A session found but not restored is kept as .previous.json when the first
// write replaces it.
static void keepSessions(std::string path, std::function<void()> lookedUp)
{
    SoundKey key;
    std::string file;
    const bool keeping = lookUpSavedSession(path, &key, &file);
    bool beatsKept = keeping && useKeptBeats(key);
    lookedUp();
    if (!keeping)
        return;
    {
        std::lock_guard<std::mutex> hold(offerLock);
        soundKey = key;
        soundPath = path;
    }
    keyReady = true;

    bool firstSave = true;
    std::string why;
    std::string lastFailure;
    for (;;) {
        std::optional<Session> session;
        {
            std::unique_lock<std::mutex> hold(saveLock);
            // Until the beat analysis is kept, it is looked for now and then.
            if (beatsKept)
                saveWanted.wait(hold, [] { return toSave.has_value(); });
            else
                saveWanted.wait_for(hold, kBeatsCheck, [] { return toSave.has_value(); });
            session.swap(toSave);
        }
        if (!beatsKept)
            beatsKept = keepBeats(key);
        if (!session)
            continue;
        if (firstSave) {
            // The saved session, never restored, is about to be replaced.
            std::lock_guard<std::mutex> hold(offerLock);
            if (offered)
                rename(file.c_str(), (file.substr(0, file.size() - 5) + ".previous.json").c_str());
            firstSave = false;
        }
        session->savedAt = sessionClock();
        if (writeSessionFile(file, *session, &why)) {
            lastFailure.clear();
        } else if (why != lastFailure) {
            // Once per distinct failure: a full disk is not reported every second.
            printf("Dovimar: session not saved: %s\n", why.c_str());
            lastFailure = why;
        }
    }
}

void markSessionRestoredAtStart()
{
    restoredAtStart = true;
}

void startSessionKeeping(const char* path, std::function<void()> lookedUp)
{
    std::thread(keepSessions, absolutePath(path), std::move(lookedUp)).detach();
}

void beginRestore(const Session& session)
{
    const int prefix = loopPrefix(session);
    restorePassesSeen = loopPointPasses;
    applySessionVoices(session, 0, prefix);
    // Voices restored at their own speed, tempo or pitch, or locked to the
    // shared tempo, are played by the workers, which no key has started yet.
    if (voiceSettingsChanged)
        voiceSettingsChanged();
    if (session.syncMode != currentSyncMode())
        chooseSyncMode(session.syncMode);
    restoreRest.reset();
    if (prefix < static_cast<int>(session.voices.size()) || opuloidCount() > prefix) {
        restoreRest = session;
        restoreRestBy = Clock::now() + kRestoreRestWait;
    }
}

static void finishRestore()
{
    if (!restoreRest || (loopPointPasses == restorePassesSeen && Clock::now() < restoreRestBy))
        return;
    applySessionVoices(*restoreRest, loopPrefix(*restoreRest), static_cast<int>(restoreRest->voices.size()));
    restoreRest.reset();
}

void keepSessionTick()
{
    finishRestore();
    if (!managedFolder.empty() || !keyReady || totalFrames == 0 || restoreRest)
        return;
    const Clock::time_point now = Clock::now();
    if (now < nextCheck)
        return;
    nextCheck = now + std::chrono::milliseconds(kSessionCheckMillis);
    Session snapshot;
    {
        std::lock_guard<std::mutex> hold(offerLock);
        snapshot = captureSession(soundKey, soundPath);
    }
    if (lastSeen && *lastSeen == snapshot)
        return;
    const bool first = !lastSeen;
    lastSeen = snapshot;
    // The state at start is no change of the person's: nothing is saved
    // until they change something.
    if (first)
        return;
    std::lock_guard<std::mutex> hold(saveLock);
    toSave = std::move(snapshot);
    saveWanted.notify_one();
}

bool sessionRestorePending()
{
    return restoreRest.has_value();
}

void restoreSavedSession()
{
    Session session;
    {
        std::lock_guard<std::mutex> hold(offerLock);
        if (!offered) {
            printf("No saved session to restore for this sound file\n");
            return;
        }
        session = std::move(*offered);
        offered.reset();
    }
    beginRestore(session);
    printf("Session restored: %d loops, saved %s\n", sessionLoopCount(session),
           sessionDateText(session.savedAt).c_str());
    // The loops are taken up as a stop click takes them up.
    startPlaybackThread(curThread);
    curThread++;
}

std::string savedSessionLine()
{
    std::lock_guard<std::mutex> hold(offerLock);
    if (!offered)
        return "";
    char line[160];
    snprintf(line, sizeof line, "saved session from %s: %d loops; o restores it",
             sessionDateText(offered->savedAt).c_str(), sessionLoopCount(*offered));
    return line;
}

static std::string besideSessionFile(const std::string& session, const std::string& sound)
{
    const size_t slash = session.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : session.substr(0, slash);
    const size_t soundSlash = sound.rfind('/');
    return folder + "/" + (soundSlash == std::string::npos ? sound : sound.substr(soundSlash + 1));
}

bool openSessionFile(const std::string& path, Session* session, std::string* sound, bool* matched)
{
    std::string why;
    *matched = false;
    switch (readSessionFile(path, session, &why)) {
    case SessionRead::missing:
        printf("Dovimar: session %s: %s\n", path.c_str(), strerror(ENOENT));
        return false;
    case SessionRead::refused:
        printf("Dovimar: session %s cannot be read (%s)\n", path.c_str(), why.c_str());
        return false;
    case SessionRead::read:
        break;
    }
    std::string found;
    for (const std::string& candidate : {session->soundPath, besideSessionFile(path, session->soundPath)}) {
        SoundKey key;
        if (!soundKeyOf(candidate, &key, &why))
            continue;
        if (key == session->sound) {
            *sound = candidate;
            *matched = true;
            return true;
        }
        if (found.empty())
            found = candidate;
    }
    if (found.empty()) {
        printf("Dovimar: session %s: its sound file %s is found neither there nor beside the session\n",
               path.c_str(), session->soundPath.c_str());
        return false;
    }
    printf("Dovimar: session %s is for another sound file than %s; not restored\n", path.c_str(), found.c_str());
    *sound = found;
    return true;
}

static std::string labelsPathFor(const std::string& out)
{
    const size_t slash = out.rfind('/');
    const size_t dot = out.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        return out.substr(0, dot) + ".txt";
    return out + ".txt";
}

int exportSavedSession(const std::string& out, const std::string& sound)
{
    SoundKey key;
    std::string why;
    if (!soundKeyOf(sound, &key, &why)) {
        printf("Dovimar: %s\n", why.c_str());
        return 1;
    }
    const std::string file = sessionPathFor(key);
    Session session;
    switch (readSessionFile(file, &session, &why)) {
    case SessionRead::missing:
        printf("Dovimar: no saved session for %s\n", sound.c_str());
        return 1;
    case SessionRead::refused: {
        std::string asideWhy;
        const std::string aside = setSessionAside(file, &asideWhy);
        printf("Dovimar: saved session %s cannot be read (%s); %s\n", file.c_str(), why.c_str(),
               aside.empty() ? ("left as it is: " + asideWhy).c_str() : ("kept aside as " + aside).c_str());
        return 1;
    }
    case SessionRead::read:
        break;
    }
    if (!(session.sound == key)) {
        printf("Dovimar: saved session %s is for another sound file; not exported\n", file.c_str());
        return 1;
    }
    const std::string labels = labelsPathFor(out);
    if (!writeSessionFile(out, session, &why) || !writeFileAtomically(labels, sessionLabels(session), &why)) {
        printf("Dovimar: session not exported: %s\n", why.c_str());
        return 1;
    }
    printf("Session of %s written to %s, its %d loops as labels to %s\n", sound.c_str(), out.c_str(),
           sessionLoopCount(session), labels.c_str());
    return 0;
}
