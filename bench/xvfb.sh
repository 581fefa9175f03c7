# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts that draw in a window. startXvfb SIZE
# starts a private Xvfb with a screen of SIZE (e.g. 1600x1000) on the first
# free display from :57, with Mesa's software GL, exports DISPLAY, puts the
# server's process id in xvfb (the caller's trap stops it) and waits until
# the server answers.
startXvfb() {
    local display=57
    while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
    export DISPLAY=":$display"
    export LIBGL_ALWAYS_SOFTWARE=1
    Xvfb "$DISPLAY" -screen 0 "${1}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && return 0; sleep 0.1; done
}
