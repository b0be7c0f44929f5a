#!/usr/bin/env bash
# Installs what Bliptone needs on Debian 12 and builds it into build/.
#   bash scripts/setup.sh          what building and playing need:
#     build:  g++, CMake, pkg-config, libsndfile, libsoxr (the conversion),
#             SDL2 and ALSA headers (live sound, loaded at run time)
#     DOS:    binutils (ld, objcopy) for the DOS programs
#     demo:   espeak-ng and sox, to make the demo sample from text
#     packages: dpkg-dev and file (CPack's dependency search, cpack -G DEB)
#   bash scripts/setup.sh --tests  also what the tests and benchmarks need
#     (scripts/test.sh runs it so):
#     tests:  GoogleTest; tmux (terminal tests); PulseAudio (live sound tests);
#             DOSBox (the DOS programs' tests)
#     page:   emscripten (the WebAssembly build: the page is built when it is
#             there), Chromium and chromedriver (the page's tests in a
#             headless browser), Python 3 (their driver)
#     bench:  valgrind (callgrind counts the instructions)
#     fuzz:   clang and its libFuzzer runtime
#     packages: lintian and man-db (the package test)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config libsndfile1-dev libsoxr-dev libsdl2-dev libasound2-dev
          binutils espeak-ng sox dpkg-dev file)
case "${1:-}" in
    "") ;;
    --tests) packages+=(libgtest-dev libgmock-dev tmux pulseaudio pulseaudio-utils dosbox
                        emscripten chromium chromium-driver python3
                        valgrind clang libclang-rt-14-dev lintian man-db) ;;
    *) echo "usage: bash scripts/setup.sh [--tests]" >&2; exit 2 ;;
esac
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# At most 8 compilers at once: the machines are shared.
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
