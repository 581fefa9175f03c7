// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a generated drum pattern (tests/beat_fixtures.h) to a 32-bit float
// stereo WAV for the process-level beat tests, and prints the frames of its
// true beats on one line: "beats: F F F ...".
//
//   beat_fixture OUT.wav BPM SECONDS
#include "beat_fixtures.h"
#include "support/sound_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s OUT.wav BPM SECONDS\n", argv[0]);
        return 2;
    }
    DrumPattern pattern;
    pattern.bpm = atof(argv[2]);
    pattern.seconds = atof(argv[3]);
    const GeneratedMusic music = drumPattern(pattern);
    std::string why;
    if (!writeSoundFileOf(argv[1], SF_FORMAT_WAV | SF_FORMAT_FLOAT, music.rate, 2, music.samples, &why)) {
        fprintf(stderr, "cannot write %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    printf("beats:");
    for (int64_t beat : music.beats)
        printf(" %" PRId64, beat);
    printf("\n");
    return 0;
}
