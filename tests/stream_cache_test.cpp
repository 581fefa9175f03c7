// SPDX-License-Identifier: GPL-3.0-or-later
// A file played from disk reaches the output callback through the reader
// thread's cache: every block holds exactly the frames its loop asks for,
// across wraps, nudges and steps, with a pool smaller than one loop; a voice
// that jumps where nothing was read ahead hears silence, never other frames.
#include "audio/stream_cache.h"
#include "output/device_stepped.h"
#include "audio_fixtures.h"
#include "core/bars.h"

#include <algorithm>
#include <chrono>
#include <thread>

constexpr int kRate = 22050;                   // the rate of every playback test's fixtures
constexpr int kBarFrames = kFramesPerBar;
constexpr int kBars = 40;
constexpr int kFileFrames = kBars * kBarFrames;
constexpr int kBlockSamples = 1024;
constexpr int kBlockFrames = kBlockSamples / 2;
// Fewer chunks than one long loop holds, and fewer than all the voices'
// read-ahead once bufInc is large; enough for what they need next.
constexpr int kPoolChunks = 80;
constexpr double kSettleSeconds = 10;
constexpr int kStepFrames = 5;                 // what one press of the step key adds to bufInc
constexpr int kLeadInFrames = kRate / 100;     // frames before a loop start that a seam may read
constexpr int kBlocksAhead = 8;

struct Loop {
    int32_t startBar, stopBar;
    bool playing;
};

class StreamCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(steppedDeviceSelect());
        steppedDeviceReset();
        resetVoices(4);
        decodeLimitBytes = 0;                  // nothing is held in memory whole
    }
    void TearDown() override
    {
        decodeLimitBytes = kDecodeLimitBytes;
        streamCacheBytes = kStreamCacheBytes;
        resetVoices(4);
        steppedDeviceReset();
    }

    // A frame-index WAV of kFileFrames and a playback thread that plays it
    // with these loops (the last one for every further voice); returns the
    // cache the callback reads through.
    StreamCache* startPlaying(const std::string& path, int channels, const std::vector<Loop>& loops)
    {
        streamCacheBytes = int64_t{kPoolChunks} * kCacheChunkFrames * channels * static_cast<int64_t>(sizeof(float));
        writeFrameIndexWav(path, kFileFrames, channels, kRate);
        totalFrames = kFileFrames;
        objs = kBars;
        for (int i = 0; i < opuloidCount(); i++) {
            const Loop& loop = loops[std::min<size_t>(i, loops.size() - 1)];
            opuloidAt(i)->stBar = loop.startBar;
            opuloidAt(i)->stpBar = loop.stopBar;
        }
        const int starts = steppedDeviceStarts();
        const std::string printed = startSupervisingThread(path);
        EXPECT_GT(steppedDeviceStarts(), starts) << printed;
        for (size_t i = 0; i < loops.size(); i++)
            opuloidAt(static_cast<int>(i))->playing = loops[i].playing;
        return streamCacheFor(path.c_str(), infoOf(path), nullptr);
    }

    // One device cycle with only voice heard (solo, spacing 0).
    static std::vector<float> cycleHearing(int voice)
    {
        selectedOp = voice;
        std::vector<float> out(kBlockSamples);
        steppedDeviceCycle(out.data(), kBlockSamples * 4);
        return out;
    }

    // The callback's scaling of a file sample with gain factor 1.
    static float heard(double sample) { return static_cast<float>(sample * 0.16 * 1.0f); }

    // True when the frames from position on for frames are all in memory now.
    static bool inMemory(StreamCache* cache, int64_t position, int frames)
    {
        std::vector<float> scratch(2 * static_cast<size_t>(frames));
        return readCachedFrames(cache, static_cast<int32_t>(position), scratch.data(), frames) == 0;
    }

    // What a playing voice may need before the reader runs again is in memory
    // already: its next blocks, also at one more press of the step key, and
    // the block the next wrap starts with, also after one more nudge of the
    // start either way, with the frames that lead up to it.
    static void expectNextMovesInMemory(StreamCache* cache, const opuloid* voice, int cycle)
    {
        for (int k = 1; k <= kBlocksAhead; k++) {
            const int64_t next = voice->curPos + static_cast<int64_t>(k) * (bufInc + kStepFrames);
            if (next < voice->endPos) {
                EXPECT_TRUE(inMemory(cache, next, kBlockFrames)) << "block " << k << " ahead, cycle " << cycle;
            }
        }
        const float start = voice->stPct, stop = voice->stpPct;
        for (float wrapStart : {nudgeLoopStart(start, stop, false), start, nudgeLoopStart(start, stop, true)}) {
            const int64_t wrapTo = frameAtFraction(wrapStart, kFileFrames);
            EXPECT_TRUE(inMemory(cache, wrapTo - kLeadInFrames, kLeadInFrames + kBlockFrames))
                << "the wrap to " << wrapTo << ", cycle " << cycle;
        }
    }

    // Waits until the supervising loop has put a voice that reached its loop end back.
    static bool awaitWrap(const opuloid* voice)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (voice->curPos >= voice->endPos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return voice->curPos < voice->endPos;
    }

    TempDir dir;
};

// Three voices play: a loop longer than the whole pool, a short one, and one
// whose bounds are nudged with the arrow keys' step while it plays; bufInc is
// stepped up on the way. Before each cycle the reader has caught up (the
// steady state); each cycle hears one voice in turn, and every frame of it
// must be the frame its loop puts there.
TEST_F(StreamCacheTest, EveryBlockHoldsTheFramesTheLoopAsksForAcrossWrapsNudgesAndSteps)
{
    const std::vector<Loop> loops = {{10, 30, true}, {33, 34, true}, {2, 4, true}, {0, 1, false}};
    constexpr int kPlaying = 3;
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels == 2 ? "stereo" : "mono");
        StreamCache* cache = startPlaying(dir.file("long-" + std::to_string(channels) + ".wav"), channels, loops);
        ASSERT_NE(cache, nullptr);
        bufInc = 512;
        int32_t expected[kPlaying];
        for (int v = 0; v < kPlaying; v++)
            expected[v] = opuloidAt(v)->curPos;
        ASSERT_EQ(expected[0], 10 * kBarFrames);
        int wraps[kPlaying] = {};
        const int64_t missedBefore = streamCacheMissedFrames(cache);

        for (int cycle = 0; cycle < 1400 && !HasFatalFailure(); cycle++) {
            opuloid* nudged = opuloidAt(2);
            if (cycle == 100 || cycle == 200)
                nudged->stPct = nudgeLoopStart(nudged->stPct, nudged->stpPct, false);
            if (cycle == 150)
                nudged->stpPct = nudgeLoopStop(nudged->stPct, nudged->stpPct, true);
            if (cycle == 250)
                nudged->stPct = nudgeLoopStart(nudged->stPct, nudged->stpPct, true);
            if (cycle >= 300 && cycle < 400 && cycle % 10 == 0)
                bufInc += 5;                   // one press of the step key
            if (cycle == 500)
                bufInc = 1536;                 // many presses: the long loop wraps soon

            ASSERT_TRUE(streamCacheSettle(cache, kSettleSeconds)) << "cycle " << cycle;
            const int voice = cycle % kPlaying;
            for (int v = 0; v < kPlaying; v++)
                ASSERT_EQ(opuloidAt(v)->curPos, expected[v]) << "voice " << v << ", cycle " << cycle;
            expectNextMovesInMemory(cache, opuloidAt(voice), cycle);
            const std::vector<float> out = cycleHearing(voice);
            for (int f = 0; f < kBlockFrames; f++) {
                const int64_t frame = static_cast<int64_t>(expected[voice]) + f;
                const bool inFile = frame >= 0 && frame < kFileFrames;
                ASSERT_EQ(out[2 * f], inFile ? heard(static_cast<double>(frame)) : 0.0f)
                    << "voice " << voice << ", cycle " << cycle << ", frame " << f;
                const double right = channels == 2 ? frame + kRightOffset : frame;
                ASSERT_EQ(out[2 * f + 1], inFile ? heard(right) : 0.0f)
                    << "voice " << voice << ", cycle " << cycle << ", frame " << f;
            }

            for (int v = 0; v < kPlaying; v++) {
                opuloid* looping = opuloidAt(v);
                expected[v] += bufInc;
                if (expected[v] >= looping->endPos) {
                    ASSERT_TRUE(awaitWrap(looping)) << "voice " << v;
                    expected[v] = frameAtFraction(looping->stPct, kFileFrames);
                    wraps[v]++;
                }
            }
        }
        EXPECT_GE(wraps[0], 1) << "the long loop came round";
        EXPECT_GE(wraps[1], 10);
        EXPECT_GE(wraps[2], 5);
        EXPECT_EQ(streamCacheMissedFrames(cache), missedBefore) << "every frame was in memory when asked for";
        for (int v = 0; v < opuloidCount(); v++)
            opuloidAt(v)->playing = false;
    }
}

// A position moved far from anything read ahead: the first block may hold
// only silence where the frames are missing, never frames from elsewhere;
// once the reader has caught up, the block is exact.
TEST_F(StreamCacheTest, AVoiceThatJumpsHearsSilenceUntilItsFramesAreRead)
{
    StreamCache* cache = startPlaying(dir.file("jump.wav"), 2, {{1, 2, true}, {1, 2, false}});
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(streamCacheSettle(cache, kSettleSeconds));
    const int32_t far = 37 * kBarFrames + 123;
    opuloid* voice = opuloidAt(0);
    pthread_mutex_lock(&curPosLock);
    voice->curPos = far;
    voice->endPos = INT32_MAX;                 // no wrap takes it back meanwhile
    pthread_mutex_unlock(&curPosLock);

    const int64_t missedBefore = streamCacheMissedFrames(cache);
    std::vector<float> first = cycleHearing(0);
    int silent = 0;
    for (int f = 0; f < kBlockFrames; f++) {
        if (first[2 * f] == 0.0f && first[2 * f + 1] == 0.0f) {
            silent++;
            continue;
        }
        ASSERT_EQ(first[2 * f], heard(far + f)) << "frame " << f;
        ASSERT_EQ(first[2 * f + 1], heard(far + f + kRightOffset)) << "frame " << f;
    }
    EXPECT_EQ(streamCacheMissedFrames(cache) - missedBefore, silent);

    ASSERT_TRUE(streamCacheSettle(cache, kSettleSeconds));
    const int32_t next = far + bufInc;
    ASSERT_EQ(voice->curPos, next);
    std::vector<float> second = cycleHearing(0);
    for (int f = 0; f < kBlockFrames; f++)
        ASSERT_EQ(second[2 * f], heard(next + f)) << "frame " << f;
    voice->playing = false;
}

// A compressed file whose decode is still running plays through the cache
// (here a WAV stands in for it, with a decode that the test finishes). Once
// the decode is ready, the reader lets every frame go and closes the file,
// and whoever asks afterwards gets a cache of its own.
TEST_F(StreamCacheTest, TheReaderLetsGoOnceTheDecodeIsReady)
{
    const std::string path = dir.file("decoding.wav");
    writeFrameIndexWav(path, kFileFrames, 2, kRate);
    const SF_INFO info = infoOf(path);
    DecodedSound decoding;
    decoding.path = path.c_str();
    decoding.channels = 2;
    decoding.samplerate = kRate;
    StreamCache* cache = streamCacheFor(path.c_str(), info, &decoding);
    ASSERT_NE(cache, nullptr);
    play_context play;
    play.fileInfo = info;
    play.cache = cache;
    const int32_t position = 3 * kBarFrames + 77;
    placeVoice(0, position, false);
    ASSERT_TRUE(streamCacheSettle(cache, kSettleSeconds));
    EXPECT_GT(descriptorsOn(path), 0) << "the reader reads the file";

    auto blockAt = [&play](int32_t at) {
        placeVoice(0, at, true);
        std::vector<float> out(kBlockSamples);
        OutputBufferList list = {1, {{2, kBlockSamples * 4, out.data()}}};
        macosx_audio_out_callback(1, nullptr, nullptr, nullptr, &list, nullptr, &play);
        opuloidAt(0)->playing = false;
        return out;
    };
    std::vector<float> before = blockAt(position);
    for (int f = 0; f < kBlockFrames; f++)
        ASSERT_EQ(before[2 * f + 1], heard(position + f + kRightOffset)) << "frame " << f;

    decoding.ready = true;
    // Until the playback thread has moved its callback to the decode and let
    // the cache go, the callback still hears the frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(blockAt(position), before) << "the frames are kept while the cache is held";
    streamCacheRelease(cache);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (descriptorsOn(path) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(descriptorsOn(path), 0) << "the reader has closed the file";
    const int64_t missedBefore = streamCacheMissedFrames(cache);
    EXPECT_EQ(blockAt(position), std::vector<float>(kBlockSamples, 0.0f)) << "nothing is kept";
    EXPECT_EQ(streamCacheMissedFrames(cache) - missedBefore, kBlockFrames);
    EXPECT_NE(streamCacheFor(path.c_str(), info, nullptr), cache);
}

// Seamless looping reads up to each loop's end, then on from its start, and
// fades in the frames that lead up to the start: all of that is in memory
// whenever the reader has caught up, pass after pass.
TEST_F(StreamCacheTest, SeamlessLoopsFindEveryFrameTheyReadInMemory)
{
    // Bar 10 starts 144 frames into its chunk: its fade's lead-in lies in the chunk before.
    StreamCache* cache = startPlaying(dir.file("seamless.wav"), 2, {{33, 34, true}, {10, 11, true}, {0, 1, false}});
    ASSERT_NE(cache, nullptr);
    seamless = true;
    const int64_t missedBefore = streamCacheMissedFrames(cache);
    int wraps = 0, silentBlocks = 0;
    int32_t last = opuloidAt(0)->curPos;
    for (int cycle = 0; cycle < 300; cycle++) {
        ASSERT_TRUE(streamCacheSettle(cache, kSettleSeconds)) << "cycle " << cycle;
        const std::vector<float> out = cycleHearing(cycle % 2);
        silentBlocks += std::all_of(out.begin(), out.end(), [](float sample) { return sample == 0.0f; });
        const int32_t now = opuloidAt(0)->curPos;
        wraps += now < last;
        last = now;
    }
    seamless = false;
    EXPECT_GE(wraps, 5);
    EXPECT_EQ(silentBlocks, 0);
    EXPECT_EQ(streamCacheMissedFrames(cache), missedBefore);
    for (int v = 0; v < opuloidCount(); v++)
        opuloidAt(v)->playing = false;
}
