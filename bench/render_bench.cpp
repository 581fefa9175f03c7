// Frames per second of the two views in a real window: the drawing as the
// program does it, and the literal drawing (every bar a gluCylinder with all
// its stacks) side by side in the same run. Each figure is the median of a few
// repetitions of a fixed number of frames after a warm-up (the goal figures
// also with their slowest and fastest repetition), every frame ended
// with glFinish so that the GL's queued work is counted. Each repetition
// starts the animation from the same state.
//
// Prints only "name value" lines on stdout.
//
// usage: render_bench [--quick]      (DISPLAY must name an X server)
#include "app/setup.h"
#include "core/envelope.h"
#include "core/state.h"
#include "render/scene_math.h"
#include "render/view.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

constexpr int kWidth = 1200, kHeight = 700;   // pixels, the program's window
constexpr int kRepetitions = 5;

struct Scene {
    std::string name;
    bool singleView;
    int bars;
    int opuloidTotal;
};

struct OpuloidStart {
    bool playing, swelling;
    float bounceVel, bouncePos, lift, spacingGoal, spacing;
};

static std::vector<OpuloidStart> opuloidStarts;

// The start values of everything the views animate, as at program start.
static void resetAnimation(const Scene& scene)
{
    while (opuloidCount() < scene.opuloidTotal)
        createAddedOpuloid();
    while (static_cast<int>(opuloidStarts.size()) < opuloidCount()) {
        const opuloid* op = opuloidAt(static_cast<int>(opuloidStarts.size()));
        opuloidStarts.push_back({op->playing, op->swelling, op->bounceVel, op->bouncePos, op->lift,
                                 op->spacingGoal, op->spacing});
    }
    for (int a = 0; a < opuloidCount(); a++) {
        opuloid* op = opuloidAt(a);
        const OpuloidStart& start = opuloidStarts[a];
        // One playing opuloid, so that the all view has a hop as well as breathing.
        op->playing = a == 0 ? true : start.playing;
        op->swelling = start.swelling;
        op->bounceVel = start.bounceVel;
        op->bouncePos = start.bouncePos;
        op->lift = start.lift;
        op->spacingGoal = start.spacingGoal;
        op->spacing = start.spacing;
        op->stBar = a == 0 ? scene.bars / 4 : -1;
        op->stpBar = a == 0 ? scene.bars / 3 : -1;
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

// One frame as the event loop makes it: the idle cycle, then the display callback.
static void frame()
{
    idleFunc();
    displayFunc();
    glFinish();
}

// Frames per second over the repetitions: the median, and the slowest and
// fastest, which show how much the machine's other work moved the figure.
struct Rate {
    double median, lowest, highest;
};

static Rate summary(std::vector<double> rates)
{
    std::sort(rates.begin(), rates.end());
    return {rates[rates.size() / 2], rates.front(), rates.back()};
}

static double oneRepetition(const Scene& scene, int warmUp, int frames)
{
    resetAnimation(scene);
    for (int f = 0; f < warmUp; f++)
        frame();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++)
        frame();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return frames / elapsed.count();
}

static Rate framesPerSecond(const Scene& scene, bool literal, int warmUp, int frames)
{
    std::vector<double> rates;
    for (int repetition = 0; repetition < kRepetitions; repetition++) {
        literalBars = literal;
        rates.push_back(oneRepetition(scene, warmUp, frames));
    }
    literalBars = false;
    return summary(rates);
}

// The scene with nothing over it, with the overlay, and as the shaped stack,
// their repetitions taken in turn so that the machine's other work falls on
// all three alike.
struct Extras {
    Rate plain, overlay, shaped;
};

static Extras framesPerSecondWithExtras(const Scene& scene, int warmUp, int frames)
{
    std::vector<double> plain, overlay, shaped;
    for (int repetition = 0; repetition < kRepetitions; repetition++) {
        plain.push_back(oneRepetition(scene, warmUp, frames));
        showOverlay = true;
        overlay.push_back(oneRepetition(scene, warmUp, frames));
        showOverlay = false;
        shapedStack = true;
        shaped.push_back(oneRepetition(scene, warmUp, frames));
        shapedStack = false;
    }
    return {summary(plain), summary(overlay), summary(shaped)};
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
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

static void print(const std::string& name, double value)
{
    printf("%s %.2f\n", name.c_str(), value);
    fflush(stdout);
}

static void printRate(const std::string& name, const Rate& rate)
{
    print(name, rate.median);
    print(name + "_lowest", rate.lowest);
    print(name + "_highest", rate.highest);
}

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    startUp(nullptr);
    setupWindowForDrivenFrames(&argc, argv, kWidth, kHeight);

    const int fastFrames = quick ? 30 : 200, literalFrames = quick ? 2 : 8;
    const int fastWarmUp = 20, literalWarmUp = 2;

    // The drawing and the literal drawing of one scene, side by side.
    auto compareWithLiteral = [&](const Scene& scene) {
        const Rate fast = framesPerSecond(scene, false, fastWarmUp, fastFrames);
        const Rate literal = framesPerSecond(scene, true, literalWarmUp, literalFrames);
        printRate(scene.name + ".fps", fast);
        print(scene.name + ".literal_fps", literal.median);
        print(scene.name + ".speedup", fast.median / literal.median);
    };
    // The figures without the extras keep their meaning: the overlay is off
    // and the stack plain unless a figure says otherwise.
    showOverlay = false;
    compareWithLiteral({"render.single.1152", true, 1152, 1});
    const Scene single1152 = {"render.single.1152", true, 1152, 1};
    fileForTheExtras(single1152.bars);
    const Extras extras = framesPerSecondWithExtras(single1152, fastWarmUp, fastFrames);
    print(single1152.name + ".plain_fps", extras.plain.median);
    printRate(single1152.name + ".overlay_fps", extras.overlay);
    printRate(single1152.name + ".shaped_fps", extras.shaped);
    print(single1152.name + ".overlay_cost_pct", 100 * (extras.plain.median / extras.overlay.median - 1));
    print(single1152.name + ".shaped_cost_pct", 100 * (extras.plain.median / extras.shaped.median - 1));
    print("render.overlay.ms", overlayMilliseconds(fastFrames));
    const Scene single529 = {"render.single.529", true, 529, 1};
    print(single529.name + ".fps", framesPerSecond(single529, false, fastWarmUp, fastFrames).median);
    compareWithLiteral({"render.all.8x1152", false, 1152, 8});
    return 0;
}
