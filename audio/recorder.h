// SPDX-License-Identifier: GPL-3.0-or-later
// The recording of what is heard (key r): every buffer the device is handed,
// after the mix and the gains, written to a new 32-bit float WAV (RF64 once
// it passes 4 GiB) at the device's rate and channel count, beside the sound
// file or in the current folder, named after the sound file with the date
// and time, never over an existing file.
//
// The device's thread only copies each cycle into a ring; a writer thread of
// the recording's own writes the file, keeps its header up to date and syncs
// it, so that a recording killed at any moment leaves a valid file.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Key r, main thread: stops the recording that runs, else starts one over
// filename at the rate the device runs (or will run) at. Returns at once;
// the recording's writer prints the start line with the path, or why not,
// and at the end the stop line.
void toggleRecordingOfOutput();

// ---- The same in parts, for the key and for tests and benchmarks.

// Starts a recording of what the device plays from now on, beside source,
// at rate frames per second. Main thread. False (and nothing started) while
// the last recording has not been asked to stop.
bool startRecording(const std::string& source, int rate);
// Asks the recording that runs to stop; its writer finishes on its own.
void stopRecording();
// Waits until every recording's writer has finished (tests, benchmarks).
void awaitRecordingWriters();

// What the last recording to finish left.
struct RecordingOutcome {
    std::string path;                  // empty when no file was made
    std::string line;                  // the last line printed, without its line end
    int64_t frames = 0;                // in the file
    uint64_t lostFrames = 0;           // did not fit the ring
    double gapSeconds = 0;             // while no output ran
    bool failed = false;
};
RecordingOutcome lastRecordingOutcome();

// The name a recording started at time over source takes in folder: the
// sound file's name with the date and time, and -2, -3 ... after it when
// attempt is 2, 3 ...
std::string recordingPath(const std::string& folder, const std::string& source, time_t time, int attempt);
