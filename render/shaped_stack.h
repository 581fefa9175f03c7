// SPDX-License-Identifier: GPL-3.0-or-later
// The radius of every bar, as the views draw it: the spindle of the bars'
// positions, or, with shapedStack on, a stack shaped by the loudness of the
// frames each bar stands for. Radii come in levels: level k is 0.5 ln k, the
// radius of spindle bar k - 1, so a shaped bar is drawn (and picked) with
// the same tubes as the spindle. Window-free; main thread only.
#pragma once

#include <vector>

// Loudness range of the shaped stack: a bar this many decibels below the
// loudest bar (RMS) or quieter has radius 0.
constexpr double kShapedRangeDb = 48.0;

// Radius level of bar i of a stack of `bars`: 1 to bars / 2 + 1.
int barLevel(int i, int bars);
// 0.5 ln(barLevel(i, bars)) in double, stored as float; with shapedStack off
// exactly barRadius(i, bars).
float stackBarRadius(int i, int bars);

// Takes up what the envelope analysis has added since the last call; the
// idle handler calls it once per cycle.
void refreshShapedLevels();

// Levels of the shaped stack from each bar's RMS loudness (negative: not
// analysed yet, which keeps the spindle's level): the loudest bar takes the
// widest level, bars / 2 + 1; the others follow on a decibel scale.
std::vector<int> shapedLevels(const std::vector<float>& barRms, int bars);
