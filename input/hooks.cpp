// The hooks, empty until start-up (app/startup.cpp) and the window's set-up
// (app/window_setup.cpp) point them at the playback threads and the window.
#include "input/hooks.h"

void (*requestRedisplay)() = nullptr;
void (*runDisplay)() = nullptr;
void (*startPlayback)(int slot) = nullptr;
void (*saveLoop)(int opuloidIndex) = nullptr;
void (*voiceSettingsChanged)() = nullptr;
