// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the views read or animate, taken from the shared state and put
// back: the window-level tests draw twice from one state and compare, and the
// rendering benchmark starts every repetition from the same state. No test
// framework here: the benchmarks build without one.
#pragma once

#include "core/state.h"

#include <vector>

// The per-opuloid part of a view snapshot; it is an aggregate, so opuloidStateOf and
// setOpuloidState must list these fields in this order, and a new field has to be added to all
// three of them and to operator==.
struct OpuloidState {
    bool playing, swelling;
    float bounceVel, bouncePos, lift, spacingGoal, spacing;
    int stBar, stpBar;
};

inline bool operator==(const OpuloidState& a, const OpuloidState& b)
{
    // Floats are compared exactly, so two states match only if each value is identical, and a NaN
    // field never matches.
    return a.playing == b.playing && a.swelling == b.swelling && a.bounceVel == b.bounceVel &&
           a.bouncePos == b.bouncePos && a.lift == b.lift && a.spacingGoal == b.spacingGoal &&
           a.spacing == b.spacing && a.stBar == b.stBar && a.stpBar == b.stpBar;
}

inline OpuloidState opuloidStateOf(const opuloid* op)
{
    return {op->playing, op->swelling, op->bounceVel, op->bouncePos, op->lift, op->spacingGoal, op->spacing,
            op->stBar, op->stpBar};
}

inline void setOpuloidState(opuloid* op, const OpuloidState& state)
{
    op->playing = state.playing;
    op->swelling = state.swelling;
    op->bounceVel = state.bounceVel;
    op->bouncePos = state.bouncePos;
    op->lift = state.lift;
    op->spacingGoal = state.spacingGoal;
    op->spacing = state.spacing;
    op->stBar = state.stBar;
    op->stpBar = state.stpBar;
}

// The defaulted == compares every member, the opuloids vector included, so snapshots with
// different opuloid counts are never equal.
struct ViewState {
    bool selected;
    int selectedOp, totalFrames, objs, bufInc;
    float zoomFactor, zoomGoal, xTheta, xgoal, yTheta, shiftFactor, shiftGoal, leftTranslate, leftGoal;
    std::vector<OpuloidState> opuloids;

    bool operator==(const ViewState&) const = default;
};

inline ViewState captureViewState()
{
    // The braces follow the declaration order, and {} leaves opuloids empty until the loop appends
    // one entry per opuloid in index order.
    ViewState state = {selected, selectedOp, totalFrames, objs, bufInc, zoomFactor, zoomGoal, xTheta, xgoal,
                       yTheta, shiftFactor, shiftGoal, leftTranslate, leftGoal, {}};
    for (int a = 0; a < opuloidCount(); a++)
        state.opuloids.push_back(opuloidStateOf(opuloidAt(a)));
    return state;
}

inline void restoreViewState(const ViewState& state)
{
    selected = state.selected;
    selectedOp = state.selectedOp;
    totalFrames = state.totalFrames;
    objs = state.objs;
    bufInc = state.bufInc;
    zoomFactor = state.zoomFactor;
    zoomGoal = state.zoomGoal;
    xTheta = state.xTheta;
    xgoal = state.xgoal;
    yTheta = state.yTheta;
    shiftFactor = state.shiftFactor;
    shiftGoal = state.shiftGoal;
    leftTranslate = state.leftTranslate;
    leftGoal = state.leftGoal;
    // The state must come from a capture with at least as many opuloids as exist now, because
    // entries are indexed by position with no size check.
    for (int a = 0; a < opuloidCount(); a++)
        setOpuloidState(opuloidAt(a), state.opuloids[a]);
}
