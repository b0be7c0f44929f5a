#!/usr/bin/env bash
# Makes a short spoken sample from text and plays it with BLIPFAR on the
# virtual PC, live on the default sound device (or wherever BLIPTONE_OUTPUT
# says: BLIPTONE_OUTPUT=demo.wav bash scripts/demo.sh renders to a file).
#
# The sample is made at 15686 Hz, the rate that a delay of 40 gives BLIPFAR
# on the default processor (a 286 at 12 MHz: 765 cycles per sample).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/demo
espeak-ng -w build/demo/voice.wav \
    "Hello from the PC speaker. This is Bliptone, playing digitised sound by pulse width modulation of timer channel two."
sox build/demo/voice.wav -r 15686 -c 1 -b 8 -e unsigned-integer build/demo/voice.raw
build/bin/blipfar build/demo/voice.raw 40
