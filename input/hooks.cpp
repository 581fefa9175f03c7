// Start values of the window-side hooks.
#include "input/hooks.h"

#include "core/state.h"

void (*requestRedisplay)() = nullptr;
void (*runDisplay)() = nullptr;
void (*startPlayback)(int slot) = startPlaybackThread;
