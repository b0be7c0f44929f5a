#!/usr/bin/env bash
# Makes a short spoken sample from text and plays it with BLIPFAR on the
# virtual PC. The sound goes to build/demo/blipfar.wav unless BLIPTONE_OUTPUT
# says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/demo
espeak-ng -w build/demo/voice.wav "Hello from the PC speaker. This is Bliptone, playing digitised sound by pulse width modulation of timer channel two."
sox build/demo/voice.wav -r 11025 -c 1 -b 8 -e unsigned-integer build/demo/voice.raw
export BLIPTONE_OUTPUT=${BLIPTONE_OUTPUT:-build/demo/blipfar.wav}
build/bin/blipfar build/demo/voice.raw 40
echo "Sound written to $BLIPTONE_OUTPUT"
