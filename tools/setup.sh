#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Dovimar needs on Debian 12 where it is missing, then builds
# into build/: the program and the demo sound alone, for a quick first start.
# "--tests" adds what the tests need and builds everything (tests, drivers,
# benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=""
[ "${1:-}" = "--tests" ] && tests=1

packages=(g++ cmake make ninja-build pkg-config libsndfile1-dev portaudio19-dev libasound2-dev
          libasound2-plugins freeglut3-dev libglu1-mesa-dev libjack-jackd2-dev libsamplerate0-dev
          nlohmann-json3-dev libssl-dev libaubio-dev libsoxr-dev librubberband-dev libavformat-dev libavcodec-dev libswresample-dev libswscale-dev libavutil-dev libegl-dev libegl-mesa0
          liblo-dev librtmidi-dev ableton-link-dev libasio-dev)
if [ -n "$tests" ]; then
    packages+=(libgtest-dev xvfb xauth xdotool x11-apps x11-utils imagemagick libgl1-mesa-dri
               pulseaudio pulseaudio-utils sox python3 jackd2 jack-capture
               appstream ffmpeg python3-liblo iproute2)
fi

# One query for the whole list: a second start should cost next to nothing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null \
            | awk '$NF == "installed" && $(NF-1) == "ok" {print $1}' || true)
missing=()
for package in "${packages[@]}"; do
    grep -qxF "$package" <<<"$installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# Ninja for a new build directory: when nothing changed it answers in a
# tenth of the time make takes. A directory made before keeps its generator.
configure=(cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -f build/CMakeCache.txt ] || configure+=(-G Ninja)
if [ -n "$tests" ]; then
    "${configure[@]}" -DDOVIMAR_REQUIRE_TESTS=ON >/dev/null
    cmake --build build -j"$(nproc)"
else
    # Once configured, the build itself configures again when a CMake file changes.
    [ -f build/CMakeCache.txt ] || "${configure[@]}" >/dev/null
    cmake --build build -j"$(nproc)" --target dovimar demo_sound
fi
