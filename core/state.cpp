// SPDX-License-Identifier: GPL-3.0-or-later
// Definitions and start values of the shared state, the opuloid table, the
// loop points read from it, and its set-up.
#include "core/state.h"

#include "core/bars.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>

int g_width = 1200, g_height = 700;

bool selected = true;
float zoomFactor = 1.16f, zoomGoal = zoomFactor;
float xTheta = 0, xgoal = xTheta;
float yTheta = 0;
float shiftFactor = 0.039f, shiftGoal = shiftFactor;
float leftTranslate = -5.9f, leftGoal = leftTranslate;
float scaleConst = 0.1f;
float startypoint = 18.0f;
float height = 15.0f;

std::atomic<int32_t> selectedOp{0};
int mode = 1;
bool firstClick = true;
bool clickit = false;
int lastx = 0, lasty = 0;
bool begin = true;

std::atomic<int32_t> bufInc{512};
std::atomic<bool> solo{true};
std::atomic<int32_t> totalFrames{0};
std::atomic<int32_t> objs{0};
std::atomic<bool> seamless{false};
float fftdiv = 1.0f;

bool showOverlay = true;
bool showHelp = false;
int helpScroll = 0;
bool shapedStack = false;
bool pointerMoved = false;
double timelineFirst = 0, timelineSpan = 1;
int frameRate = 0;
bool lightDrawing = false;
double displayHz = 60;
bool softwareGl = false;
float renderScale = 1;
std::atomic<int32_t> fileSampleRate{0};
std::atomic<int32_t> fileChannels{0};
std::atomic<bool> recordingRuns{false};
std::atomic<int64_t> recordingFrames{0};
std::atomic<int32_t> recordingRate{0};
std::atomic<const char*> fileReaderName{nullptr};
std::atomic<int32_t> fileSourceChannels{0};

pthread_t soundThread[kSoundThreadSlots];
int curThread = 0;
pthread_mutex_t curPosLock;
const char* filename = nullptr;
std::string managedFolder;

// A record and the mixer's scratch block for it live together and are made
// together on the main thread, before the slot is published.
struct OpuloidSlot {
    opuloid record;
    float scratch[kScratchSamples] = {};
};

static std::atomic<OpuloidSlot*> slots[kMaxOpuloids];
static std::atomic<int> slotCount{0};

int opuloidCount()
{
    return slotCount.load();
}

static OpuloidSlot* slotAt(int index)
{
    if (index < 0 || index >= slotCount.load())
        return nullptr;
    return slots[index].load();
}

opuloid* opuloidAt(int index)
{
    OpuloidSlot* slot = slotAt(index);
    return slot ? &slot->record : nullptr;
}

float* opuloidScratch(int index)
{
    OpuloidSlot* slot = slotAt(index);
    return slot ? slot->scratch : nullptr;
}

static opuloid* appendOpuloid(float bounceVel)
{
    int index = slotCount.load();
    if (index >= kMaxOpuloids)
        return nullptr;
    auto* slot = new OpuloidSlot;
    slot->record.bounceVel = bounceVel;
    slots[index].store(slot);
    slotCount.store(index + 1);   // publish only once the slot is filled
    return &slot->record;
}

opuloid* createFirstOpuloid()
{
    return appendOpuloid(static_cast<float>(0.1 * opuloidCount()));
}

opuloid* createAddedOpuloid()
{
    return appendOpuloid(0.1f);
}

int32_t loopStartFrame(const opuloid* voice)
{
    return loopFrame(voice->stPct, totalFrames);
}

int32_t loopEndFrame(const opuloid* voice)
{
    return loopFrame(voice->stpPct, totalFrames);
}

// Standard input, output and error that were closed when the program started
// are opened on /dev/null: otherwise the next file opened (the sound file, the
// X connection) would take descriptor 1 and receive the printed lines.
static void holdStandardDescriptors()
{
    for (int descriptor = 0; descriptor <= 2; descriptor++)
        if (fcntl(descriptor, F_GETFD) == -1 && open("/dev/null", O_RDWR) != descriptor)
            return;
}

// The device's callback waits on curPosLock, which threads of normal
// priority hold for a few lines. With priority inheritance a holder runs at
// the callback's real-time priority until it lets go, so that a busy machine
// that preempts the holder cannot hold the callback up behind it. Where the
// system has no such mutexes, a plain one.
static bool initCurPosLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    const bool inherits = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0 &&
                          pthread_mutex_init(&curPosLock, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return inherits || pthread_mutex_init(&curPosLock, nullptr) == 0;
}

void setUpSharedState()
{
    holdStandardDescriptors();
    // A standard output whose reader has gone (dovimar song.wav | head -3, a
    // terminal closed) makes a write fail with EPIPE; the line is dropped and
    // the program runs on.
    signal(SIGPIPE, SIG_IGN);
    if (opuloidCount() == 0)
        createFirstOpuloid();
    static bool lockReady = initCurPosLock();
    (void)lockReady;
}
