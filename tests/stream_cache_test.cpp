// SPDX-License-Identifier: GPL-3.0-or-later
// A file played from disk reaches the output callback through the reader
// thread's cache: every block holds exactly the frames its loop asks for,
// across wraps, nudges and steps, with a pool smaller than one loop; a voice
// that jumps where nothing was read ahead hears silence, never other frames.
// A cache can always be had while memory lasts; where it cannot, the
// callback plays silence rather than read the disk, and plays on once it can.
#include "audio/stream_cache.h"
#include "output/device_stepped.h"
#include "audio_fixtures.h"
#include "core/bars.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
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
        streamCacheTableSize = kMaxStreamCaches;
        streamCacheMemoryRefused = false;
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
    // As a playback thread does once its callback reads memory: the cache
    // is never read again, and is freed once the reader has let it go.
    streamCacheRelease(cache);
    play.cache = nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (descriptorsOn(path) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(descriptorsOn(path), 0) << "the reader has closed the file";
    StreamCache* fresh = streamCacheFor(path.c_str(), info, nullptr);
    ASSERT_NE(fresh, nullptr);
    placeVoice(0, position, false);
    ASSERT_TRUE(streamCacheSettle(fresh, kSettleSeconds));
    EXPECT_GT(descriptorsOn(path), 0) << "a cache of its own, with a reader of its own";
    std::vector<float> scratch(kBlockSamples);
    EXPECT_EQ(readCachedFrames(fresh, position, scratch.data(), kBlockFrames), 0);
    EXPECT_EQ(scratch[1], position + kRightOffset);
    streamCacheRelease(fresh);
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

// Everything the process prints while it lives goes to a file that the test
// can read at any time (a playback thread prints long after it started).
class PrintedLines {
public:
    PrintedLines()
    {
        fflush(stdout);
        setvbuf(stdout, nullptr, _IONBF, 0);
        saved = dup(STDOUT_FILENO);
        char pattern[] = "/tmp/dovimar-printed-XXXXXX";
        fd = mkstemp(pattern);
        unlink(pattern);
        dup2(fd, STDOUT_FILENO);
    }
    // A failure's own lines went to the file too: they are shown.
    ~PrintedLines()
    {
        if (testing::Test::HasFailure())
            fputs(text().c_str(), stderr);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(fd);
    }
    std::string text() const
    {
        std::string all;
        char buffer[4096];
        ssize_t got;
        for (off_t at = 0; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
            all.append(buffer, static_cast<size_t>(got));
        return all;
    }
    int count(const std::string& line) const
    {
        const std::string all = text();
        int found = 0;
        for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1))
            found++;
        return found;
    }
    bool await(const std::string& line) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count(line) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return count(line) > 0;
    }

private:
    int saved = -1, fd = -1;
};

// With the table full of caches that are held, or no memory for a new one,
// the playback thread's callback has nothing to read: a playing voice is
// silent (not a frame of the file, which it never reads), every such block
// is counted, and the supervising loop says so once. Once a cache can be had
// again, the loop takes one and the frames come back.
TEST_F(StreamCacheTest, WithNoCacheToBeHadTheCallbackPlaysSilenceWithoutReadingAndResumesLater)
{
    struct Case {
        const char* name;
        std::atomic<int>* tableSize;
        std::atomic<bool>* memoryRefused;
    };
    const Case cases[] = {
        {"table-full", &streamCacheTableSize, nullptr},
        {"no-memory", nullptr, &streamCacheMemoryRefused},
    };
    constexpr int kSilentCycles = 20;
    // A file the default pool holds whole, so that once the test has had
    // all of it read, the playback thread's reader (which lives on, like the
    // thread) never opens the file again after it is gone.
    constexpr int kSmallBars = 4;
    constexpr int kSmallFrames = kSmallBars * kBarFrames;
    constexpr int32_t kResumeAt = kBarFrames + 321;
    const std::string silenceLine = "opuloid 0: no memory to read the sound file ahead; it plays silence\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        writeFrameIndexWav(path, kSmallFrames, 2, kRate);
        totalFrames = kSmallFrames;
        objs = kSmallBars;
        for (int i = 0; i < opuloidCount(); i++) {
            opuloidAt(i)->stBar = 1;
            opuloidAt(i)->stpBar = 3;
        }
        if (c.tableSize != nullptr)
            c.tableSize->store(0);
        if (c.memoryRefused != nullptr)
            c.memoryRefused->store(true);

        PrintedLines printed;
        const int starts = steppedDeviceStarts();
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, macosx_play, const_cast<char*>(path.c_str())), 0);
        pthread_detach(thread);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (steppedDeviceStarts() == starts && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(steppedDeviceStarts(), starts) << printed.text();

        const int64_t blocksBefore = uncachedBlocks.load();
        for (int cycle = 0; cycle < kSilentCycles; cycle++) {
            placeVoice(0, kResumeAt + cycle * kBlockFrames, true);
            ASSERT_EQ(cycleHearing(0), std::vector<float>(kBlockSamples, 0.0f)) << "cycle " << cycle;
        }
        EXPECT_EQ(uncachedBlocks.load() - blocksBefore, kSilentCycles);
        EXPECT_TRUE(printed.await(silenceLine)) << printed.text();

        if (c.tableSize != nullptr)
            c.tableSize->store(kMaxStreamCaches);
        if (c.memoryRefused != nullptr)
            c.memoryRefused->store(false);
        // The supervising loop tries again within a pass or two; the reader
        // then reads ahead where the voice stands.
        std::vector<float> out;
        bool exact = false;
        const auto resumeBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!exact && std::chrono::steady_clock::now() < resumeBy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            placeVoice(0, kResumeAt, true);
            out = cycleHearing(0);
            exact = true;
            for (int f = 0; f < kBlockFrames && exact; f++)
                exact = out[2 * f] == heard(kResumeAt + f) && out[2 * f + 1] == heard(kResumeAt + f + kRightOffset);
        }
        EXPECT_TRUE(exact) << "the frames came back";
        const int64_t blocksAfter = uncachedBlocks.load();
        placeVoice(0, kResumeAt, true);
        cycleHearing(0);
        EXPECT_EQ(uncachedBlocks.load(), blocksAfter) << "a voice read through a cache is not counted";
        opuloidAt(0)->playing = false;

        // The playback thread's cache: the whole file read into it.
        StreamCache* cache = streamCacheFor(path.c_str(), infoOf(path), nullptr);
        ASSERT_NE(cache, nullptr);
        for (int i = 0; i < opuloidCount(); i++)
            placeVoice(i, i * kSmallFrames / opuloidCount(), false);
        ASSERT_TRUE(streamCacheSettle(cache, kSettleSeconds));
        std::vector<float> whole(2 * static_cast<size_t>(kSmallFrames));
        EXPECT_EQ(readCachedFrames(cache, 0, whole.data(), kSmallFrames), 0);
        streamCacheRelease(cache);

        EXPECT_EQ(printed.count(silenceLine), 1) << printed.text();
        const std::string memoryLine = "Dovimar: not enough memory to read " + path + " ahead\n";
        EXPECT_EQ(printed.count(memoryLine), c.memoryRefused != nullptr ? 1 : 0) << "the first try only says why";
    }
}

// Caches opened and let go many more times than the table has entries, on
// as many paths: each time a cache is had, since those let go leave the
// table; in the end every one has closed its file.
TEST_F(StreamCacheTest, OpeningAndLettingGoOfCachesAgainAndAgainAlwaysGetsOne)
{
    const std::string original = dir.file("small.wav");
    writeFrameIndexWav(original, 3 * kCacheChunkFrames, 2, kRate);
    const SF_INFO info = infoOf(original);
    placeVoice(0, kCacheChunkFrames, true);
    std::vector<std::string> paths;
    for (int i = 0; i < 3 * kMaxStreamCaches; i++) {
        paths.push_back(dir.file("small-" + std::to_string(i) + ".wav"));
        ASSERT_EQ(link(original.c_str(), paths.back().c_str()), 0);
        StreamCache* cache = streamCacheFor(paths.back().c_str(), info, nullptr);
        ASSERT_NE(cache, nullptr) << "opening " << i;
        if (i % 16 == 0) {
            // Now and then a reader gets to read before its cache is let go.
            ASSERT_TRUE(streamCacheSettle(cache, kSettleSeconds));
            std::vector<float> scratch(kBlockSamples);
            EXPECT_EQ(readCachedFrames(cache, kCacheChunkFrames, scratch.data(), kBlockFrames), 0);
            EXPECT_EQ(scratch[0], static_cast<float>(kCacheChunkFrames));
        }
        streamCacheRelease(cache);
    }
    opuloidAt(0)->playing = false;
    // One look at every descriptor: does any name a path of the test's?
    auto anyOpen = [this] {
        for (int fd = 0; fd < 1024; fd++) {
            char target[4096];
            const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, length).rfind(dir.path + "/small-", 0) == 0)
                return true;
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (anyOpen() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(anyOpen()) << "every cache let go has closed its file";
}

// The offline render has no reader thread and cannot wait for one: its own
// cache, filled before each output call, holds every frame the callback
// reads, plain and seamless, across wraps, with a pool smaller than the file.
TEST_F(StreamCacheTest, TheRenderFillsItsOwnCacheBeforeEachOutputCall)
{
    const std::string path = dir.file("render.wav");
    writeFrameIndexWav(path, kFileFrames, 1, kRate);
    streamCacheBytes = int64_t{kPoolChunks} * kCacheChunkFrames * static_cast<int64_t>(sizeof(float));
    totalFrames = kFileFrames;
    play_context play;
    play.file = sf_open(path.c_str(), SFM_READ, &play.fileInfo);
    ASSERT_NE(play.file, nullptr);
    openPlaySource(path.c_str(), &play, PlayPace::offline);
    StreamCache* cache = play.cache.load();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(play.memoryFile.load(), nullptr);

    opuloid* voice = opuloidAt(0);
    for (bool seamlessLoop : {false, true}) {
        SCOPED_TRACE(seamlessLoop ? "seamless" : "plain");
        seamless = seamlessLoop;
        voice->stPct = 0.7f;
        voice->stpPct = 0.72f;
        voice->curPos = loopStartFrame(voice);
        voice->endPos = loopEndFrame(voice);
        voice->playing = true;
        int wraps = 0;
        for (int cycle = 0; cycle < 200; cycle++) {
            adoptDecodedSound(&play);
            const int32_t from = voice->curPos;
            std::vector<float> out(kBlockSamples);
            OutputBufferList list = {1, {{2, kBlockSamples * 4, out.data()}}};
            macosx_audio_out_callback(1, nullptr, nullptr, nullptr, &list, nullptr, &play);
            if (!seamlessLoop) {
                for (int f = 0; f < kBlockFrames; f++) {
                    ASSERT_EQ(out[2 * f], heard(from + f)) << "cycle " << cycle << ", frame " << f;
                    ASSERT_EQ(out[2 * f + 1], heard(from + f)) << "cycle " << cycle << ", frame " << f;
                }
            }
            wrapLoopEnds();
            wraps += voice->curPos < from;
        }
        EXPECT_GE(wraps, 3);
    }
    seamless = false;
    voice->playing = false;
    EXPECT_EQ(streamCacheMissedFrames(cache), 0) << "every frame was in memory when asked for";
    streamCacheRelease(play.cache.exchange(nullptr));
    sf_close(play.file);
}
