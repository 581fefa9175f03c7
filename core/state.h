// SPDX-License-Identifier: GPL-3.0-or-later
// Shared state of Dovimar: the opuloid record, the list of opuloids and every
// global that the main thread, the playback threads and the audio device's
// thread read and write by name.
//
// Rule of thumb for readers: a value that crosses threads without curPosLock is
// a std::atomic of its width (whole values are all that is needed, so the
// default operations are used); everything plain is touched on the main thread
// only. curPosLock guards curPos and endPos against interleaved advance, wrap
// and loop-point computation.
//
// While drawing (every pass, the pick pass included) the views write
// zoomFactor, xTheta, yTheta, shiftFactor, leftTranslate, leftGoal and objs,
// and every opuloid's spacing, swelling, bounceVel, bouncePos, lift and
// spacingGoal: the animation advances one step per pass.
//
// Shared between threads but kept with the code that owns them:
// supervisorWakes (audio/wake.h), the sound in memory and its limits
// (audio/memory_sound.h), the device layer's registrations (output/device.cpp).
// How bars become frames is in core/bars.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>

// Spacing goal of a new opuloid, and of one switched on, scene units.
constexpr float kStartSpacingGoal = 0.04f;
// What these values may hold, either sign, wherever they come from: a
// session's reader and OSC refuse more, and a capture clamps into it, so
// that a saved session always reads back.
constexpr int32_t kMaxBufInc = 1 << 24;       // frames per block
constexpr float kMaxSpacingGoal = 1000.0f;    // scene units
constexpr float kMaxViewValue = 1.0e6f;       // zoom, spacing, tilt, bounce

// One loop voice over the sound file. Created on the heap, never freed, never
// moved; reached through the opuloids table by its index.
struct opuloid {
    std::atomic<bool> playing{false};    // main writes (key 1); mixer and all view read
    bool swelling = false;               // main only: idle pulse direction
    float bounceVel = 0;                 // main only: scene z units per all-view pass
    float bouncePos = 0;                 // main only: scene z units
    float lift = 0;                      // main only: z offset of the all-view stack
    float spacingGoal = kStartSpacingGoal;   // main only
    std::atomic<int32_t> curPos{0};      // frames; playback threads and mixer, under curPosLock to write
    std::atomic<int32_t> endPos{0};      // frames; playback threads, under curPosLock to write
    std::atomic<int32_t> stBar{-1};      // main writes (pick); playback threads read at start
    std::atomic<int32_t> stpBar{-1};
    std::atomic<float> stPct{0};         // fraction of the file; playback threads and arrow keys
    std::atomic<float> stpPct{0};
    std::atomic<float> spacing{0};       // scene z units; all view eases it, mixer reads it as gain
    // The voice's own speed, tempo and pitch: main writes (keys), the voice's
    // renderer reads. At their neutral values the voice plays as the plain
    // mixer reads it, sample for sample.
    std::atomic<float> speed{1.0f};      // playback rate, pitch follows (tape), 0.25 to 4
    std::atomic<float> tempo{1.0f};      // time-stretch ratio, pitch kept, 0.25 to 2
    std::atomic<float> pitch{0.0f};      // semitones, tempo kept, -12 to 12
    // Locked to the shared tempo (key y): the loop's own tempo, beats per
    // minute, as the beat analysis found it; 0 while the voice plays free.
    // Main writes, the mixer's cycle and the voice's worker read.
    std::atomic<double> lockBpm{0.0};
};

// ---- The list of opuloids: appended on the main thread, walked by every thread.
// Slots never move and records are never freed, so a reader that has seen a
// count may look up every index below it without a lock.
constexpr int kMaxOpuloids = 4096;
// Samples of mixer scratch space made with each opuloid, so the audio thread
// never allocates (a device cycle of up to 4096 stereo frames).
constexpr int kScratchSamples = 8192;

int opuloidCount();
opuloid* opuloidAt(int index);           // bounds-tested: nullptr outside the list
float* opuloidScratch(int index);        // bounds-tested: nullptr outside the list
opuloid* createFirstOpuloid();           // creation rule of main's first step
opuloid* createAddedOpuloid();           // creation rule of the space key; nullptr when full

// The frame where the voice's loop starts, and the one where it ends, as its
// fractions and totalFrames now stand (core/bars.h's loopFrame): any thread.
int32_t loopStartFrame(const opuloid* voice);
int32_t loopEndFrame(const opuloid* voice);

// ---- Window (main thread).
extern int g_width, g_height;            // pixels

// ---- Views and camera (main thread).
extern bool selected;                    // true: single view; false: all view
extern float zoomFactor, zoomGoal;      // camera zoom: 45 degrees of vertical field of view per unit
extern float xTheta, xgoal;              // tilt of the single view, degrees
extern float yTheta;                     // spin of the single view, degrees
extern float shiftFactor, shiftGoal;     // single-view bar spacing, GL units
extern float leftTranslate, leftGoal;    // all-view step between stacks, scene units
extern float scaleConst;                // all view: uniform scale, GL units per scene unit
extern float startypoint;               // all view: translation along z, scene units
extern float height;                     // bounce level of the all view, scene z units

// ---- Selection and input (main thread; the mixer also reads selectedOp).
extern std::atomic<int32_t> selectedOp;
extern int mode;                         // 1: draw a frame; 2: next display call is a pick
extern bool firstClick;
extern bool clickit;
extern int lastx, lasty;                 // pixels, y from the top
extern bool begin;                       // arrows move the loop start (true) or end (false)

// ---- Audio and file. bufInc, solo: main writes, mixer reads. totalFrames and
// objs: playback threads write when they open the file, views write objs as
// they draw (the same count); both read by every thread.
extern std::atomic<int32_t> bufInc;      // frames each playing opuloid advances per output call
extern std::atomic<bool> solo;
extern std::atomic<int32_t> totalFrames; // frames in the sound file
extern std::atomic<int32_t> objs;        // bars per stack
// Seamless looping for every voice: main writes (key x); the output callback,
// the supervising loops, the loop writer and the overlay read.
extern std::atomic<bool> seamless;
extern float fftdiv;                     // a plain number the d and e keys step by 0.3 and print

// ---- What the window shows beyond the 3-D scene (main thread): the overlay
// with its timeline (key i), the help card (? and F1), the stack shaped by
// the sound (key l), the part of the file the timeline shows, and whether the
// pointer has moved since the last hover pick.
extern bool showOverlay;
extern bool showHelp;
extern int helpScroll;                   // table lines the help card is scrolled down by
extern bool shapedStack;
extern bool pointerMoved;
extern double timelineFirst, timelineSpan;   // fractions of the file
// How much the window draws (main thread): frameRate is the drawing rate in
// frames a second, 0 for one frame per display refresh (--frame-rate, key t;
// core/frame_rate.h); lightDrawing draws the bars' outer walls only (key k);
// displayHz is the display's refresh rate, and softwareGl tells that the GL
// is a software rasteriser, both learnt when the window opens.
extern int frameRate;
extern bool lightDrawing;
extern double displayHz;
extern bool softwareGl;
// The fraction of the window at which the scene is drawn, 1 for the window's
// own size (--render-scale; core/render_scale.h); main thread.
extern float renderScale;
// The file's sample rate and channels: playback threads write, overlay reads.
extern std::atomic<int32_t> fileSampleRate;
extern std::atomic<int32_t> fileChannels;
// The library that read it, and its own channel count where that was more
// than two and mixed down (else 0): playback threads write, overlay reads.
extern std::atomic<const char*> fileReaderName;
extern std::atomic<int32_t> fileSourceChannels;

// ---- The recording of what is heard (key r): the recorder writes (its
// writer thread as it starts and stops, the device's thread as it takes each
// cycle), the overlay reads.
extern std::atomic<bool> recordingRuns;
extern std::atomic<int64_t> recordingFrames;  // frames taken from the device since it started
extern std::atomic<int32_t> recordingRate;    // frames per second

// ---- Threads, lock and path.
constexpr int kSoundThreadSlots = 100;
extern pthread_t soundThread[kSoundThreadSlots];
extern int curThread;                    // main thread only
extern pthread_mutex_t curPosLock;
extern const char* filename;
// The folder a session manager gave Dovimar (absolute, no trailing slash):
// the session, the MIDI map, recordings and saved loops go there. Empty when
// none manages it. Main thread; set before start-up starts the threads
// that write those files, which read it from then on.
extern std::string managedFolder;

// The start every way in needs, window or not (start-up in app/setup.h, the
// offline render): standard descriptors that were closed opened on
// /dev/null, a reader of standard output that has gone no longer fatal, and
// the first opuloid and curPosLock, each made once. Main thread.
void setUpSharedState();

// One easing step toward a goal: the difference in single precision, the
// division and the sum in double, stored as float. No step once at the goal.
inline float easeToward(float current, float goal, int k)
{
    if (current == goal)
        return current;
    float difference = goal - current;
    return static_cast<float>(current + static_cast<double>(difference) / k);
}
