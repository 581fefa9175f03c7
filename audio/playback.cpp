#include "audio/playback.h"

void* macosx_play(void*) { return nullptr; }
