// SPDX-License-Identifier: GPL-3.0-or-later
// Arithmetic of the scene, the camera and the two views, apart from GL so
// that it can be tested without a window. Everything here runs on the main
// thread; the rules for single and double precision are kept exactly, since
// the pictures and the pick depend on them.
#pragma once

#include "core/bars.h"
#include "core/state.h"

#include <vector>

// Camera (scene set-up).
constexpr double kFieldOfView = 45.0;          // degrees per unit of zoomFactor
constexpr double kAllViewZoomExtra = 0.52;     // added to zoomFactor in the all view
constexpr double kNearPlane = 1.0;
constexpr double kFarPlane = 300.0;
constexpr int kZoomEase = 10;
constexpr int kLeftEase = 10;
constexpr int kTiltEase = 10;
constexpr int kSpacingEase = 1000;             // both shiftFactor and each opuloid's spacing

// Bars: open cylinders of this height, GL units before any scale.
constexpr float kBarHeight = 0.03f;

// All view.
constexpr double kBounceGravity = 0.0049;      // per opuloid in the list, scene z units per pass^2
constexpr double kSpacingGoalStep = 0.00013;   // scene z units per pass
constexpr double kBreathTop = 0.02;
constexpr double kBreathBottom = 0.001;

// Single view: degrees per pass per frame of bufInc, as bufInc / 212 * 1.5.
constexpr double kSpinDivisor = 212.0;
constexpr double kSpinScale = 1.5;
constexpr float kSingleShift = 5.6f;           // x of the tilt pivot, GL units
constexpr float kSingleAxisOffset = 11.0f;     // bar 0 lies this far from the pivot along the axis

// Vertical field of view in degrees, from the zoom just eased.
double fieldOfView(float zoom, bool singleView);
// width / height in single precision; a zero (or negative) height counts as 1
// so that a collapsed window never gives an infinite ratio.
double aspectRatio(int width, int height);

// Radius level k of bar i of a stack of objs bars: i + 1 up to the middle
// bar, objs - i after it, so the stack is a spindle, widest in the middle.
int spindleLevel(int i, int objs);
// The radius of level k: 0.5 ln k.
float levelRadius(int level);
// Radius of bar i of a stack of objs bars.
float barRadius(int i, int objs);

// The all view's goal for the step between stacks, from the number of opuloids.
float computeLeftGoal(int opuloidTotal);
// The all view's x offset of every bar, scene units, from the number of opuloids.
double stackXOffset(int opuloidTotal);
// One pass of an opuloid's hop (playing) or breathing (idle); returns the
// offset along its stack's axis at which the all view draws it.
float calcBounce(opuloid* op);

// The single view's spin angle after one pass.
float spinStep(float theta, int increment);

// The GLX extension by which the window asks for one buffer swap per display
// refresh, chosen from the GLX extension string (names matched whole).
enum class SwapControl { none, ext, mesa, sgi };
SwapControl chooseSwapControl(const char* glxExtensions);
// Whether an extension string names this extension whole (null names none).
bool hasGlxExtension(const char* extensions, const char* name);
// Whether a GL_RENDERER string names a software rasteriser (Mesa's llvmpipe,
// softpipe or swrast, or any "software rasterizer"); null names none.
bool isSoftwareRenderer(const char* renderer);

// ---- One pass of the views' animation: the steps that a drawn pass takes,
// in its order, with no GL, so that a window nobody sees keeps moving what the
// sound follows (the spacings that are the voices' gains) at the drawn pace.

// All view, opuloid a: the step between stacks eased once, the bar count
// taken from totalFrames into objs, the hop or breathing advanced and the
// spacing eased once per bar. Bar i stands at (*shifts)[i] along the axis
// (shifts may be null). Returns the offset at which the stack stands; *bars
// is 0 when a names no opuloid.
float stepOpuloid(int a, std::vector<float>* shifts, int* bars);
void stepAllView();
// Single view: the tilt eased and the spin advanced; returns the spin angle
// that the pass draws with (the one before the step).
float stepSingleTurn();
// Single view: objs from totalFrames and shiftFactor eased once per bar, bar i
// at (*shifts)[i] (shifts may be null). Returns the bars to draw: 0 when
// selectedOp names no opuloid.
int stepSingleBars(std::vector<float>* shifts);
// One whole frame unseen: the zoom eased as the camera eases it, then the
// current view's pass.
void stepUnseenFrame();
