#!/usr/bin/env bash
# Installs what Bliptone needs on Debian 12 and builds it into build/.
#   build:  g++, CMake, pkg-config, libsndfile, SDL2, ALSA (to quieten its messages)
#   tests:  GoogleTest; tmux (terminal tests); PulseAudio (live sound tests)
#   demo:   espeak-ng and sox, to make the demo sample from text
#   bench:  libsoxr (the reference resampler of the sound benchmark);
#           valgrind (callgrind counts the instructions)
#   fuzz:   clang and its libFuzzer runtime
#   DOS:    binutils (ld, objcopy) for the DOS programs; DOSBox to test them
#   packages: dpkg-dev (dpkg-shlibdeps) and file, which CPack uses for the
#           dependencies; lintian and man-db (the package test)
#   page:   emscripten (the WebAssembly build), Chromium and chromedriver
#           (the page's tests in a headless browser), Python 3 (their driver)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config libsndfile1-dev libsdl2-dev libasound2-dev
          libgtest-dev libgmock-dev tmux pulseaudio pulseaudio-utils
          espeak-ng sox libsoxr-dev binutils dosbox
          emscripten chromium chromium-driver python3
          valgrind clang libclang-rt-14-dev
          dpkg-dev file lintian man-db)
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
