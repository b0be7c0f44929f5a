#!/usr/bin/env bash
# Rendering speed of the players on the virtual PC: virtual seconds of sound
# per host second, for 500 KB sample files rendered to WAV.
# Run after scripts/setup.sh: bash bench/run.sh [BIN_DIR, default build/bin]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 500 KB of a swept tone, unsigned 8-bit.
sox -n -r 11025 -c 1 -b 8 -e unsigned-integer "$work/sweep.raw" synth 46.44 sine 200-3000 vol 0.9
bytes=$(stat -c %s "$work/sweep.raw")

# measure LABEL CPU PROGRAM ARGS...: renders once, prints virtual/host seconds.
measure() {
    local label=$1 cpu=$2; shift 2
    local wav="$work/out.wav" best=""
    for run in 1 2 3; do
        local start end
        start=$(date +%s%N)
        BLIPTONE_CPU=$cpu BLIPTONE_OUTPUT=$wav "$@" >/dev/null
        end=$(date +%s%N)
        local host_ns=$((end - start))
        if [ -z "$best" ] || [ "$host_ns" -lt "$best" ]; then best=$host_ns; fi
    done
    local virtual_s
    virtual_s=$(soxi -D "$wav")
    awk -v label="$label" -v v="$virtual_s" -v ns="$best" 'BEGIN {
        host = ns / 1e9
        printf "%-44s %8.2f s virtual  %8.4f s host  %9.0fx real time\n", label, v, host, v / host }'
}

echo "Rendering $bytes-byte files to 48 kHz WAV (best of 3 runs each):"
measure "blipfar delay 40 on 386dx-33" 386dx-33 "$bin/blipfar" "$work/sweep.raw" 40
measure "blipirq 22050 Hz on 286-12" 286-12 "$bin/blipirq" "$work/sweep.raw" 22050
measure "blipirq 8000 Hz doubled, midpoints, 286-12" 286-12 "$bin/blipirq" "$work/sweep.raw" 8000
