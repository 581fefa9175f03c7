// SPDX-License-Identifier: GPL-3.0-or-later
// Definitions and start values of the shared state, and the opuloid table.
#include "core/state.h"

#include <cstdio>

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
