#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up and builds Dovimar with what the tests need, then runs every test:
# the whole suite on the normal build, then the unit tests and the stress run
# once more built with AddressSanitizer + UndefinedBehaviorSanitizer and once
# with ThreadSanitizer, where any report fails the run.
#
# The soak (about two and a half minutes) carries the label "soak"; locally,
# DOVIMAR_SKIP_SOAK=1 ./test.sh leaves it out.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh --tests
skip=()
[ -n "${DOVIMAR_SKIP_SOAK:-}" ] && skip=(-LE soak)
ctest --test-dir build --output-on-failure --timeout 900 "${skip[@]}"

# Reports inside Mesa, PortAudio or ALSA only may be suppressed, never our own
# code: see tests/sanitizers/.
suppressions="$PWD/tests/sanitizers"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0
# The stress run's random events last a set time: 120 s on the normal build,
# less under the sanitizers.
export DOVIMAR_STRESS_SECONDS="${DOVIMAR_SANITIZE_STRESS_SECONDS:-60}"
# Mesa's llvmpipe rasterises on threads of its own, racing on its own mutexes
# as ThreadSanitizer sees them; with LP_NUM_THREADS=0 it draws on the caller's.
export LP_NUM_THREADS=0
for sanitizer in address,undefined thread; do
    dir="build-sanitize-${sanitizer%%,*}"
    if [ "$sanitizer" = thread ]; then
        export DOVIMAR_STRESS_SECONDS="${DOVIMAR_TSAN_STRESS_SECONDS:-60}" DOVIMAR_STRESS_SKIP_BOUNDS=1
    fi
    echo "== unit tests and stress run under -fsanitize=$sanitizer"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DDOVIMAR_SANITIZE="$sanitizer" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target dovimar_tests stress_driver >/dev/null
    ctest --test-dir "$dir" --output-on-failure --timeout 1200 -L sanitize --no-tests=error
done

# The ten slowest tests of the run, from each half's ctest log, and each
# half's sum of test times (what a slower test costs shows here first).
echo "== the ten slowest tests"
for dir in build build-sanitize-address build-sanitize-thread; do
    awk -v half="$dir" '/^[0-9]+\/[0-9]+ Testing: / { name = $3 }
                         /^Test time = / { printf "%8.1f s  %s (%s)\n", $4, name, half }' \
        "$dir/Testing/Temporary/LastTest.log"
done | sort -rn | awk 'NR <= 10'   # reads everything: a closed pipe would fail the run
for dir in build build-sanitize-address build-sanitize-thread; do
    awk -v half="$dir" '/^Test time = / { total += $4; tests++ }
                         END { printf "%s: %d tests, %.0f s of test time\n", half, tests, total }' \
        "$dir/Testing/Temporary/LastTest.log"
done
