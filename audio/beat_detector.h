// SPDX-License-Identifier: GPL-3.0-or-later
// A thin wrapper around aubio's tempo and onset detectors (and soxr, which
// brings the sound to the rate they work at), the only file that includes
// either. It takes the file's samples, mixed to mono, in blocks of any length
// and says where the beats and onsets fall, in frames of the file. Used by the
// beat analysis thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BeatDetector;

// Null, with the library's reason in *error, when the detectors cannot be made.
BeatDetector* beatDetectorOpen(int sampleRate, std::string* error);
void beatDetectorClose(BeatDetector* detector);

// Feeds the next frames mono samples (the blocks follow each other from frame
// 0 of the file); appends the frames of the beats and onsets found to the
// lists, with the strength of each onset (the onset detector's own measure,
// larger for a louder, sharper hit). A null block (frames 0) says the file has
// ended.
struct BeatsFound {
    std::vector<int64_t> beats, onsets;
    std::vector<float> strengths;
};
void beatDetectorFeed(BeatDetector* detector, const float* mono, int frames, BeatsFound* found);
// The tempo detector's confidence in its tempo so far, about 0 to 1 and more.
float beatDetectorConfidence(BeatDetector* detector);
