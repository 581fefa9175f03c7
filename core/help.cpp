// The help text, kept in step with the man page (docs/dovimar.1) and the
// README's key table.
#include "core/help.h"

#ifndef DOVIMAR_VERSION
#define DOVIMAR_VERSION "unknown"
#endif

const char* const versionText = "dovimar " DOVIMAR_VERSION "\n";

const char* const helpText =
    "Dovimar: an interactive loop player and visualiser for one sound file.\n"
    "It draws the file as a spinning stack of discs, one bar for every 25000 frames;\n"
    "click a start bar and a stop bar, press 1, and that stretch loops on your speakers.\n"
    "\n"
    "Usage : %s <input sound file>\n"
    "        %s --help | -h | --version\n"
    "\n"
    "Mouse:\n"
    "  left click           single view: the first click sets the loop start bar, the second\n"
    "                       the stop bar and takes up the loops (clicking the start bar again\n"
    "                       clears the loop); all view: selects the stack clicked\n"
    "  right/middle click   selects like a left click, without counting as start or stop\n"
    "  drag                 single view: up and down spin the stack, left and right tilt it\n"
    "\n"
    "Keys:\n"
    "  Enter        switch between the single view and the all view (single view turns solo on)\n"
    "  space        add an opuloid (a loop voice)\n"
    "  1            switch the selected opuloid on or off\n"
    "  s            solo on or off: play only the selected opuloid, or every one that is on\n"
    "  x            seamless looping on or off (off at start): every pass exactly the loop's\n"
    "               frames, its last 10 ms faded into the 10 ms before the loop start\n"
    "  w            save the selected loop (one pass) to a new WAV beside the sound file,\n"
    "               or in the current folder when that one is not writable\n"
    "  + or =       spread the bars apart and zoom out\n"
    "  - or _       pull the bars together and zoom in\n"
    "  b            the left and right arrows move the loop start\n"
    "  n            the left and right arrows move the loop end\n"
    "  Left, Right  single view: move that loop bound by 1/10000 of the file;\n"
    "               all view: select the next or the previous opuloid\n"
    "  Up, Down     widen or narrow the selected opuloid's spacing (louder or quieter)\n"
    "  f            every playing voice steps 5 frames further per block\n"
    "  g, h         lower or raise the bounce of the all view\n"
    "  d, e         raise or lower the fftdiv value by 0.3 (printed only)\n"
    "\n"
    "Environment:\n"
    "  DOVIMAR_AUDIO  unset or \"default\": the default output through PortAudio\n"
    "                 \"none\": no output device\n"
    "                 \"wav:PATH\": record what would be played to PATH (float WAV)\n";
