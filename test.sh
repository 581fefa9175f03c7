#!/usr/bin/env bash
# Sets up and builds Dovimar with what the tests need, then runs every test:
# the whole suite on the normal build, then the unit tests once more built
# with AddressSanitizer + UndefinedBehaviorSanitizer and once with
# ThreadSanitizer, where any report fails the run.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh --tests
ctest --test-dir build --output-on-failure --timeout 900

export ASAN_OPTIONS=halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for sanitizer in address,undefined thread; do
    dir="build-sanitize-${sanitizer%%,*}"
    echo "== unit tests under -fsanitize=$sanitizer"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DDOVIMAR_SANITIZE="$sanitizer" >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target dovimar_tests >/dev/null
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -L sanitize --no-tests=error
done
