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
#include "core/state.h"
#include "render/scene_math.h"
#include "render/view.h"

#include <GL/freeglut.h>

#include <algorithm>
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

static Rate framesPerSecond(const Scene& scene, bool literal, int warmUp, int frames)
{
    std::vector<double> rates;
    for (int repetition = 0; repetition < kRepetitions; repetition++) {
        literalBars = literal;
        resetAnimation(scene);
        for (int f = 0; f < warmUp; f++)
            frame();
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < frames; f++)
            frame();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        rates.push_back(frames / elapsed.count());
    }
    literalBars = false;
    std::sort(rates.begin(), rates.end());
    return {rates[rates.size() / 2], rates.front(), rates.back()};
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
    compareWithLiteral({"render.single.1152", true, 1152, 1});
    const Scene single529 = {"render.single.529", true, 529, 1};
    print(single529.name + ".fps", framesPerSecond(single529, false, fastWarmUp, fastFrames).median);
    compareWithLiteral({"render.all.8x1152", false, 1152, 8});
    return 0;
}
