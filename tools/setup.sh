#!/usr/bin/env bash
# Installs what Dovimar needs on Debian 12 where it is missing, then builds it
# into build/ (with the demo sound). "--tests" adds what the tests need.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config libsndfile1-dev portaudio19-dev libasound2-dev
          libasound2-plugins freeglut3-dev libglu1-mesa-dev librubberband-dev)
if [ "${1:-}" = "--tests" ]; then
    packages+=(libgtest-dev xvfb xauth xdotool x11-apps x11-utils imagemagick libgl1-mesa-dri
               pulseaudio pulseaudio-utils sox python3)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
