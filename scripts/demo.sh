#!/usr/bin/env bash
# Makes a short spoken sentence from text and plays it with bliptone, with the
# program and rate it plays when given none (the page starts with the same),
# on the virtual PC, live on the default sound device, then the quality
# report. With BLIPTONE_OUTPUT=demo.wav bash scripts/demo.sh the sound goes to
# that WAV file instead. It keeps the sentence as a sample file for the DOS
# programs too, build/demo/VOICE.RAW, made for BLIPIRQ at 11025 Hz.
set -euo pipefail
caller=$PWD  # a relative BLIPTONE_OUTPUT is written where the script is run from
cd "$(dirname "$0")/.."
mkdir -p build/demo
espeak-ng -w build/demo/voice.wav \
    "Hello from the PC speaker. This is Bliptone, playing digitised sound by pulse width modulation of timer channel two."
build/bin/bliptone convert build/demo/voice.wav build/demo/VOICE.RAW --rate 11025
output=()
case "${BLIPTONE_OUTPUT:-live}" in
    /*.[wW][aA][vV]) output=(-o "$BLIPTONE_OUTPUT") ;;
    *.[wW][aA][vV]) output=(-o "$caller/$BLIPTONE_OUTPUT") ;;
esac
build/bin/bliptone play build/demo/voice.wav "${output[@]}"
