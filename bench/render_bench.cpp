// SPDX-License-Identifier: GPL-3.0-or-later
// Frames per second of the two views in a real window: the drawing as the
// program does it, and the literal drawing (every bar a gluCylinder with all
// its stacks) side by side in the same run. Each figure is the median of a few
// repetitions of a fixed number of frames after a warm-up (the goal figures
// also with their slowest and fastest repetition), every frame ended
// with glFinish so that the GL's queued work is counted, and drawn as fast as
// the GL allows: the pace of the idle cycle is left out. Each repetition
// starts the animation from the same state. CPU time per frame counts every
// thread of the process (the GL's own too).
//
// The single view also with the overlay over it and as the shaped stack,
// their repetitions in turn, and the overlay's own drawing time.
//
// The light drawing (the bars' outer walls only) unpaced, at both sizes, and
// at full HD also with its scene drawn at half the window's width and height
// (the render scale), the repetitions of the two in turn.
//
// Then the program's own event loop and callbacks, paced: the process's CPU
// and the frame rate with the single view open, at the display's rate and at
// 30 frames a second; with the light drawing at 30 frames a second while a
// loop plays, at render scale 1 and 0.5 in turn; and the CPU with the window
// unmapped while four voices play through the recording device.
//
// Prints only "name value" lines on stdout.
//
// usage: render_bench [--quick | --overlay | --scale [--quick]]   (DISPLAY must name an X server of at least
// 1920 x 1080; --overlay measures only the overlay's figures, --scale only the render scale's with the
// unscaled ones beside them)
#include "app/setup.h"
#include "audio/playback.h"
#include "core/envelope.h"
#include "core/state.h"
#include "render/scene_math.h"
#include "render/shaped_stack.h"
#include "render/view.h"
#include "tests/support/measure.h"
#include "tests/support/sound_files.h"
#include "tests/support/view_state.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

constexpr int kWidth = 1200, kHeight = 700;   // pixels, the program's window
constexpr int kWideWidth = 1920, kWideHeight = 1080;
constexpr int kRepetitions = 5;
constexpr int kVoices = 4;                    // playing while the window is unmapped
constexpr int kSingleBars = 1152;             // the bars of the single view's figures
constexpr int kLowFrameRate = 30;             // frames a second, the drawing rate of the light figures
constexpr float kBenchRenderScale = 0.5f;     // of the window, the scaled figures' (".scale50")

struct Scene {
    std::string name;
    bool singleView;
    int bars;
    int opuloidTotal;
};

static std::vector<OpuloidState> opuloidStarts;

// The start values of everything the views animate, as at program start.
static void resetAnimation(const Scene& scene)
{
    while (opuloidCount() < scene.opuloidTotal)
        createAddedOpuloid();
    while (static_cast<int>(opuloidStarts.size()) < opuloidCount())
        opuloidStarts.push_back(opuloidStateOf(opuloidAt(static_cast<int>(opuloidStarts.size()))));
    for (int a = 0; a < opuloidCount(); a++) {
        opuloid* op = opuloidAt(a);
        setOpuloidState(op, opuloidStarts[a]);
        // One playing opuloid, so that the all view has a hop as well as breathing.
        op->playing = a == 0 ? true : opuloidStarts[a].playing;
        op->stBar = -1;
        op->stpBar = -1;
    }
    selected = scene.singleView;
    selectedOp = 0;
    totalFrames = scene.bars * kFramesPerBar;
    zoomFactor = zoomGoal = 1.16f;
    xTheta = xgoal = 0;
    yTheta = 0;
    shiftFactor = shiftGoal = 0.039f;
    leftTranslate = leftGoal = -5.9f;
}

// What the overlay and the shaped stack show: a file of the scene's length at
// 44.1 kHz whose loudness swells and falls, a loop on opuloid 0, and the
// whole envelope analysed.
static void fileForTheExtras(int bars)
{
    filename = "bench.wav";
    fileSampleRate = 44100;
    fileChannels = 2;
    const int64_t frames = static_cast<int64_t>(bars) * kFramesPerBar;
    envelopeForget();
    envelopeBegin(frames, 1);
    EnvelopeChunk* chunks = envelopeChunksForWriting();
    const int64_t count = envelopeChunkCount();
    for (int64_t c = 0; c < count; c++) {
        const float level = static_cast<float>(0.5 + 0.45 * std::sin(c * 0.0007) * std::cos(c * 0.00013));
        chunks[c] = {level, level * level / 2};
    }
    envelopePublish(0, count);
}

// One frame as the event loop makes it, unpaced: the camera step of the idle
// cycle, then the display callback.
static void frame()
{
    reshapeFunc(g_width, g_height);
    refreshShapedLevels();
    displayFunc();
    glFinish();
}

// Frames per second over the repetitions: the median, and the slowest and
// fastest, which show how much the machine's other work moved the figure;
// and the median CPU time per frame, in milliseconds.
struct Rate {
    double median, lowest, highest;
    double cpuMsPerFrame;
};

// One repetition: frames per second, and the CPU time per frame in
// milliseconds added to cpuMs.
static double oneRepetition(const Scene& scene, int warmUp, int frames, std::vector<double>* cpuMs)
{
    resetAnimation(scene);
    for (int f = 0; f < warmUp; f++)
        frame();
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++)
        frame();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    cpuMs->push_back(1000 * (processCpuSeconds() - cpuStart) / frames);
    return frames / elapsed.count();
}

static Rate summary(std::vector<double> rates, const std::vector<double>& cpuMs)
{
    std::sort(rates.begin(), rates.end());
    return {rates[rates.size() / 2], rates.front(), rates.back(), median(cpuMs)};
}

static Rate framesPerSecond(const Scene& scene, bool literal, int warmUp, int frames)
{
    std::vector<double> rates, cpuMs;
    for (int repetition = 0; repetition < kRepetitions; repetition++) {
        literalBars = literal;
        rates.push_back(oneRepetition(scene, warmUp, frames, &cpuMs));
    }
    literalBars = false;
    return summary(rates, cpuMs);
}

// The light drawing at render scale 1 and kBenchRenderScale, their
// repetitions in turn.
struct ScaledPair {
    Rate full, scaled;
};

static ScaledPair lightFramesPerSecondScaled(const Scene& scene, int warmUp, int frames)
{
    std::vector<double> full, scaled, fullCpu, scaledCpu;
    lightDrawing = true;
    for (int repetition = 0; repetition < kRepetitions; repetition++) {
        full.push_back(oneRepetition(scene, warmUp, frames, &fullCpu));
        renderScale = kBenchRenderScale;
        scaled.push_back(oneRepetition(scene, warmUp, frames, &scaledCpu));
        renderScale = 1;
    }
    lightDrawing = false;
    return {summary(full, fullCpu), summary(scaled, scaledCpu)};
}

// The scene with nothing over it, with the overlay, and as the shaped stack,
// their repetitions taken in turn so that the machine's other work falls on
// all three alike.
struct Extras {
    Rate plain, overlay, shaped;
};

static Extras framesPerSecondWithExtras(const Scene& scene, int warmUp, int frames)
{
    std::vector<double> plain, overlay, shaped, plainCpu, overlayCpu, shapedCpu;
    for (int repetition = 0; repetition < kRepetitions; repetition++) {
        plain.push_back(oneRepetition(scene, warmUp, frames, &plainCpu));
        showOverlay = true;
        overlay.push_back(oneRepetition(scene, warmUp, frames, &overlayCpu));
        showOverlay = false;
        shapedStack = true;
        shaped.push_back(oneRepetition(scene, warmUp, frames, &shapedCpu));
        shapedStack = false;
    }
    return {summary(plain, plainCpu), summary(overlay, overlayCpu), summary(shaped, shapedCpu)};
}

// The overlay alone, drawn over whatever the back buffer holds: milliseconds
// per drawing, the median of the repetitions. Less noisy than the difference
// of two frame rates.
static double overlayMilliseconds(int drawings)
{
    std::vector<double> times;
    showOverlay = true;
    for (int repetition = 0; repetition < kRepetitions; repetition++) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < drawings; k++) {
            drawOverlay();
            glFinish();
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        times.push_back(elapsed.count() / drawings);
    }
    showOverlay = false;
    return median(times);
}

static void sizeWindow(int width, int height)
{
    glutReshapeWindow(width, height);
    for (int i = 0; i < 100 && (glutGet(GLUT_WINDOW_WIDTH) != width || glutGet(GLUT_WINDOW_HEIGHT) != height); i++) {
        glutMainLoopEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    g_width = glutGet(GLUT_WINDOW_WIDTH);
    g_height = glutGet(GLUT_WINDOW_HEIGHT);
    if (g_width != width || g_height != height)
        fprintf(stderr, "render_bench: the window is %d x %d, not %d x %d\n", g_width, g_height, width, height);
}

// ---- The program's own event loop, paced.

static long framesShown = 0;

static void countedDisplay()
{
    framesShown++;
    pickOrRender();
}

// What glutMainLoop does, for a while: events, then the idle callback.
static void runEventLoop(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        glutMainLoopEvent();
        idleFunc();
    }
}

struct LoopFigures {
    double cpuPercent, framesPerSecond;
};

static LoopFigures measureEventLoop(double seconds, int repetitions)
{
    std::vector<double> cpu, fps;
    for (int r = 0; r < repetitions; r++) {
        const long framesBefore = framesShown;
        const double cpuBefore = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        runEventLoop(seconds);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        cpu.push_back(100 * (processCpuSeconds() - cpuBefore) / elapsed.count());
        fps.push_back((framesShown - framesBefore) / elapsed.count());
    }
    return {median(cpu), median(fps)};
}

// A one-channel 16-bit WAV of kSingleBars bars, a quiet ramp, so that the
// stacks are the ones the other figures draw; its path.
static std::string writeFixture(const std::string& dir)
{
    const std::string path = dir + "/voices.wav";
    // Every bar the same ramp, i % 2000 in 16-bit steps (at the top of the int samples).
    std::string why;
    if (!writeSoundFileBy<int>(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, int64_t{kSingleBars} * kFramesPerBar,
                               kFramesPerBar,
                               [](int* block, int64_t, int64_t count) {
                                   for (int64_t i = 0; i < count; i++)
                                       block[i] = static_cast<int>(i % 2000) << 16;
                               },
                               &why)) {
        fprintf(stderr, "render_bench: cannot write %s: %s\n", path.c_str(), why.c_str());
        exit(1);
    }
    return path;
}

// The figures' stream: standard output as it was at the start. The program's
// own lines (the playback threads print theirs) go to standard error.
static FILE* figures = stdout;

static void print(const std::string& name, double value)
{
    fprintf(figures, "%s %.2f\n", name.c_str(), value);
    fflush(figures);
}

static void printRate(const std::string& name, const Rate& rate)
{
    print(name, rate.median);
    print(name + "_lowest", rate.lowest);
    print(name + "_highest", rate.highest);
}

static std::string loopDir, loopFile;

// Loops on every opuloid (voice i of the first kVoices on bars 2 + 5i to
// 4 + 5i, the others as they wrap), none playing yet, taken up by one playback
// thread that records to a file: its loop points are set before it starts, so
// that it is the only registration.
static void takeUpLoops()
{
    char dirTemplate[] = "/tmp/render_bench.XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        perror("render_bench: mkdtemp");
        exit(1);
    }
    loopDir = dirTemplate;
    setenv("DOVIMAR_AUDIO", ("wav:" + loopDir + "/played.wav").c_str(), 1);
    loopFile = writeFixture(loopDir);
    filename = loopFile.c_str();
    totalFrames = kSingleBars * kFramesPerBar;
    objs = kSingleBars;
    while (opuloidCount() < kVoices)
        createAddedOpuloid();
    for (int i = 0; i < opuloidCount(); i++) {
        opuloid* op = opuloidAt(i);
        op->stBar = 2 + 5 * (i % kVoices);
        op->stpBar = 4 + 5 * (i % kVoices);
        op->playing = false;
        op->curPos = 0;
    }
    startPlaybackThread(curThread);
    // Its loop points are set once the file is in memory and the device is started.
    for (int waited = 0; opuloidAt(0)->curPos == 0 && waited < 3000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

static void removeLoopFiles()
{
    unlink((loopDir + "/played.wav").c_str());
    unlink(loopFile.c_str());
    rmdir(loopDir.c_str());
}

// The single view with the light drawing at kLowFrameRate frames a second,
// opuloid 0's loop playing under solo, the overlay on: at render scale 1 and
// kBenchRenderScale, a repetition of each in turn.
static void measureLight(bool quick)
{
    resetAnimation({"light", true, kSingleBars, 1});
    for (int a = 0; a < opuloidCount(); a++) {
        opuloid* op = opuloidAt(a);
        op->stBar = 2 + 5 * (a % kVoices);
        op->stpBar = 4 + 5 * (a % kVoices);
        op->playing = a == 0;
    }
    solo = true;
    lightDrawing = true;
    frameRate = kLowFrameRate;
    std::vector<double> cpu, fps, scaledCpu, scaledFps;
    for (int repetition = 0; repetition < 3; repetition++) {
        runEventLoop(1.0);
        const LoopFigures light = measureEventLoop(quick ? 2.0 : 5.0, 1);
        cpu.push_back(light.cpuPercent);
        fps.push_back(light.framesPerSecond);
        renderScale = kBenchRenderScale;
        runEventLoop(1.0);
        const LoopFigures scaled = measureEventLoop(quick ? 2.0 : 5.0, 1);
        scaledCpu.push_back(scaled.cpuPercent);
        scaledFps.push_back(scaled.framesPerSecond);
        renderScale = 1;
    }
    print("cpu.open.single.light30.pct", median(cpu));
    print("render.single.light30.paced_fps", median(fps));
    print("cpu.open.single.light30.scale50.pct", median(scaledCpu));
    print("render.single.light30.scale50.paced_fps", median(scaledFps));
    lightDrawing = false;
    frameRate = 0;
}

// Unmapped, with four voices looping in the all view, whose spacings are
// their gains: the process's CPU and the frames drawn (none should be).
static void measureHidden(bool quick)
{
    for (int i = 0; i < opuloidCount(); i++)
        opuloidAt(i)->playing = i < kVoices;
    selected = false;
    solo = false;
    glutHideWindow();
    runEventLoop(1.0);
    const LoopFigures hidden = measureEventLoop(quick ? 2.0 : 5.0, 3);
    print("cpu.hidden.pct", hidden.cpuPercent);
    print("render.hidden.fps", hidden.framesPerSecond);
    removeLoopFiles();
}

// The overlay's figures alone (render_bench --overlay): for work on the
// overlay, in a minute rather than the whole benchmark's ten.
static void measureOverlayOnly(int fastWarmUp, int fastFrames)
{
    const Scene single = {"render.single.1152", true, kSingleBars, 1};
    fileForTheExtras(single.bars);
    const Extras extras = framesPerSecondWithExtras(single, fastWarmUp, fastFrames);
    print(single.name + ".plain_fps", extras.plain.median);
    printRate(single.name + ".overlay_fps", extras.overlay);
    print(single.name + ".overlay_cost_pct", 100 * (extras.plain.median / extras.overlay.median - 1));
    print("render.overlay.ms", overlayMilliseconds(fastFrames));
}

// At full HD (the window's size then): the light drawing unscaled and at
// kBenchRenderScale, and how many times faster the scaled one draws.
static void printLightScaled(const Scene& single, int warmUp, int frames)
{
    const std::string size = std::to_string(kWideWidth) + "x" + std::to_string(kWideHeight);
    const ScaledPair light = lightFramesPerSecondScaled(single, warmUp, frames);
    printRate(single.name + ".light_fps." + size, light.full);
    printRate(single.name + ".light_fps.scale50." + size, light.scaled);
    print(single.name + ".light_scale50_speedup." + size, light.scaled.median / light.full.median);
}

// The render scale's figures alone (render_bench --scale), with the unscaled
// ones they are read against.
static void measureScaleOnly(bool quick, int warmUp, int frames)
{
    const Scene single = {"render.single.1152", true, kSingleBars, 1};
    showOverlay = false;
    sizeWindow(kWideWidth, kWideHeight);
    printLightScaled(single, warmUp, frames);
    sizeWindow(kWidth, kHeight);
    showOverlay = true;
    glutDisplayFunc(countedDisplay);
    takeUpLoops();
    measureLight(quick);
    removeLoopFiles();
}

int main(int argc, char** argv)
{
    const bool quick = (argc > 1 && strcmp(argv[1], "--quick") == 0) || (argc > 2 && strcmp(argv[2], "--quick") == 0);
    const bool overlayOnly = argc > 1 && strcmp(argv[1], "--overlay") == 0;
    const bool scaleOnly = argc > 1 && strcmp(argv[1], "--scale") == 0;
    figures = fdopen(dup(STDOUT_FILENO), "w");
    dup2(STDERR_FILENO, STDOUT_FILENO);
    startUp(nullptr);
    setupWindowForDrivenFrames(&argc, argv, kWidth, kHeight);

    const int fastFrames = quick ? 30 : 200, literalFrames = quick ? 2 : 8;
    const int fastWarmUp = 20, literalWarmUp = 2;
    if (overlayOnly) {
        measureOverlayOnly(fastWarmUp, fastFrames);
        fflush(figures);
        _exit(0);
    }
    if (scaleOnly) {
        measureScaleOnly(quick, fastWarmUp, fastFrames);
        fflush(figures);
        _exit(0);
    }

    // The drawing and the literal drawing of one scene, side by side.
    auto compareWithLiteral = [&](const Scene& scene) {
        const Rate fast = framesPerSecond(scene, false, fastWarmUp, fastFrames);
        const Rate literal = framesPerSecond(scene, true, literalWarmUp, literalFrames);
        printRate(scene.name + ".fps", fast);
        print(scene.name + ".cpu_ms_per_frame", fast.cpuMsPerFrame);
        print(scene.name + ".literal_fps", literal.median);
        print(scene.name + ".speedup", fast.median / literal.median);
    };
    // The figures without the extras keep their meaning: the overlay is off
    // and the stack plain unless a figure says otherwise.
    showOverlay = false;
    const Scene single = {"render.single.1152", true, kSingleBars, 1};
    compareWithLiteral(single);
    lightDrawing = true;
    printRate(single.name + ".light_fps", framesPerSecond(single, false, fastWarmUp, fastFrames));
    lightDrawing = false;
    fileForTheExtras(single.bars);
    const Extras extras = framesPerSecondWithExtras(single, fastWarmUp, fastFrames);
    print(single.name + ".plain_fps", extras.plain.median);
    printRate(single.name + ".overlay_fps", extras.overlay);
    printRate(single.name + ".shaped_fps", extras.shaped);
    print(single.name + ".overlay_cost_pct", 100 * (extras.plain.median / extras.overlay.median - 1));
    print(single.name + ".shaped_cost_pct", 100 * (extras.plain.median / extras.shaped.median - 1));
    print("render.overlay.ms", overlayMilliseconds(fastFrames));
    const Scene single529 = {"render.single.529", true, 529, 1};
    print(single529.name + ".fps", framesPerSecond(single529, false, fastWarmUp, fastFrames).median);
    const Scene all = {"render.all.8x1152", false, 1152, 8};
    compareWithLiteral(all);

    // Full HD.
    sizeWindow(kWideWidth, kWideHeight);
    const std::string wide = ".fps." + std::to_string(kWideWidth) + "x" + std::to_string(kWideHeight);
    printRate(single.name + wide, framesPerSecond(single, false, fastWarmUp, fastFrames));
    printLightScaled(single, fastWarmUp, fastFrames);
    printRate(all.name + wide, framesPerSecond(all, false, fastWarmUp, fastFrames));
    sizeWindow(kWidth, kHeight);

    // The event loop as the program runs it: single view, no loop playing,
    // the overlay on as at start.
    showOverlay = true;
    glutDisplayFunc(countedDisplay);
    resetAnimation(single);
    for (int a = 0; a < opuloidCount(); a++)
        opuloidAt(a)->playing = false;
    runEventLoop(1.0);
    const LoopFigures open = measureEventLoop(quick ? 2.0 : 5.0, 3);
    print("cpu.open.single.pct", open.cpuPercent);
    print("render.single.paced_fps", open.framesPerSecond);
    // The same at a lower drawing rate: the animation keeps one step per refresh.
    frameRate = kLowFrameRate;
    runEventLoop(1.0);
    const LoopFigures open30 = measureEventLoop(quick ? 2.0 : 5.0, 3);
    print("cpu.open.single.30fps.pct", open30.cpuPercent);
    print("render.single.30fps.paced_fps", open30.framesPerSecond);
    frameRate = 0;

    takeUpLoops();
    measureLight(quick);
    measureHidden(quick);
    fflush(figures);
    // Playback threads never end; the process ends as the window system would end it.
    _exit(0);
}
