// SPDX-License-Identifier: GPL-3.0-or-later
// The hooks, empty until start-up (app/startup.cpp) and the window's set-up
// (app/window_setup.cpp) point them at the playback threads and the window.
#include "input/hooks.h"

void (*requestRedisplay)() = nullptr;
void (*runDisplay)() = nullptr;
void (*startPlayback)(int slot) = nullptr;
void (*saveLoop)(int opuloidIndex) = nullptr;
void (*toggleRecording)() = nullptr;
void (*restoreSession)() = nullptr;
void (*spacingGoalSet)(int opuloidIndex) = nullptr;
void (*everyFrame)() = nullptr;
std::string (*savedSessionText)() = nullptr;
void (*voiceSettingsChanged)() = nullptr;
