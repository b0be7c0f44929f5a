#!/usr/bin/env bash
# Bliptone's benchmarks, all measured in one run and printed side by side
# with their targets:
#   - the speed targets in instructions (bench/instructions.sh, callgrind):
#     per timer tick and per sample, start-up against a process that exits
#     at once, the renderer's share, peak resident memory;
#   - render speed of the players on the virtual PC in steady state: virtual
#     seconds of sound per host second, for the largest sample file the far
#     memory holds rendered to WAV, and the fixed start-up cost apart;
#   - sound quality (bench_sound): the worst alias of a constant-duty PWM
#     line, and the SINAD of a 997 Hz tone against the ideal rendering;
#   - conversion: bliptone convert beside the render of what it makes;
#   - the page (web_page.py, in headless Chromium): its render time against
#     the native build's on the same file, and the bytes it loads;
#   - live playback (bench_live, through a private PulseAudio server): the
#     share of one core used while playing and the latency to the sink;
#   - details: the renderer's aliasing over carriers, duties and rates
#     (bench_alias) and its speed alone (bench_render_speed).
# Run after bash scripts/setup.sh --tests: bash bench/run.sh [BIN_DIR, default build/bin]
# (the benchmark programs are taken from the bench/ folder beside BIN_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
bench=$(dirname "$bin")/bench  # the benchmark programs, beside bin/ in the build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A swept tone, unsigned 8-bit, as long as the far memory holds (544508 bytes).
sox -n -r 11025 -c 1 -b 8 -e unsigned-integer "$work/long.raw" synth 50 sine 200-3000 vol 0.9
head -c 544508 "$work/long.raw" >"$work/sweep.raw"

# measure LABEL CPU PROGRAM ARGS...: renders five times, prints the best
# ratio of virtual to host seconds.
measure() {
    local label=$1 cpu=$2; shift 2
    local wav="$work/out.wav" best=""
    for run in 1 2 3 4 5; do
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
        detail = sprintf("render %s: %.1f s in %.3f s", label, v, host)
        printf "%-60s %12s   target >= 1000x\n", detail, sprintf("%.0fx", v / host) }'
}

# startup: the fixed cost of a run, start to exit, with a 1-byte file.
startup() {
    local best=""
    head -c 1 "$work/sweep.raw" >"$work/one.raw"
    for run in 1 2 3 4 5; do
        local start end
        start=$(date +%s%N)
        BLIPTONE_CPU=386dx-33 BLIPTONE_OUTPUT="$work/one.wav" "$bin/blipirq" "$work/one.raw" 22050 >/dev/null
        end=$(date +%s%N)
        if [ -z "$best" ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
    done
    awk -v ns="$best" 'BEGIN { printf "%-60s %12s\n", "start-up to exit, blipirq, 1-byte file to WAV (best of 5)", sprintf("%.1f ms", ns / 1e6) }'
}

# conversion: bliptone convert of a 5-minute 44.1 kHz stereo WAV to the 8-bit
# file blipirq plays at 22050 Hz, beside the render of that file (in parts of
# the free far memory, one run each, as bliptone play --split runs them),
# each the best of three, measured in turn.
conversion() {
    sox -n -r 44100 -c 2 -b 16 "$work/five.wav" synth 300 sine 200-3000 sine 300-500 vol 0.7
    local convert="" render="" start end
    for run in 1 2 3; do
        start=$(date +%s%N)
        "$bin/bliptone" convert "$work/five.wav" "$work/five.raw" --rate 22050 -q
        end=$(date +%s%N)
        if [ -z "$convert" ] || [ $((end - start)) -lt "$convert" ]; then convert=$((end - start)); fi
        rm -f "$work"/part.*
        split -b 544508 "$work/five.raw" "$work/part."
        start=$(date +%s%N)
        for part in "$work"/part.*; do
            BLIPTONE_OUTPUT="$work/part.wav" "$bin/blipirq" "$part" 22050 >/dev/null
        done
        end=$(date +%s%N)
        if [ -z "$render" ] || [ $((end - start)) -lt "$render" ]; then render=$((end - start)); fi
    done
    # Peak memory against a file twice as long: flat in the file's length.
    sox "$work/five.wav" "$work/five.wav" "$work/ten.wav"
    local peak_five peak_ten
    peak_five=$(/usr/bin/time -f %M "$bin/bliptone" convert "$work/five.wav" "$work/m.raw" --rate 22050 -q 2>&1 | tail -1)
    peak_ten=$(/usr/bin/time -f %M "$bin/bliptone" convert "$work/ten.wav" "$work/m.raw" --rate 22050 -q 2>&1 | tail -1)
    rm -f "$work/ten.wav" "$work/m.raw"
    awk -v c="$convert" -v r="$render" -v five="$peak_five" -v ten="$peak_ten" 'BEGIN {
        detail = sprintf("convert 5 min 44.1 kHz stereo: %.3f s, its render %.3f s", c / 1e9, r / 1e9)
        printf "%-60s %12s   target < 10 %%\n", detail, sprintf("%.1f %%", 100 * c / r)
        printf "%-60s %12s\n", "  peak resident memory, 5 min / the same twice", sprintf("%.0f / %.0f MB", five / 1024, ten / 1024) }'
}

bash bench/instructions.sh "$bin"
echo
printf "%-60s %12s\n" "figure (renders: 544508-byte files to 48 kHz WAV, best of 5)" "measured"
measure "blipfar delay 40, 386dx-33" 386dx-33 "$bin/blipfar" "$work/sweep.raw" 40
measure "blipirq 22050 Hz, 386dx-33" 386dx-33 "$bin/blipirq" "$work/sweep.raw" 22050
measure "blipirq 22050 Hz, 286-12" 286-12 "$bin/blipirq" "$work/sweep.raw" 22050
measure "blipirq 8000 Hz doubled, 286-12" 286-12 "$bin/blipirq" "$work/sweep.raw" 8000
startup
conversion
page=$(dirname "$bin")/web
if [ -f "$page/index.html" ]; then python3 bench/web_page.py "$page" "$bin" "$work/sweep.raw"; fi
"$bench/bench_sound"
"$bench/bench_live"
echo
"$bench/bench_alias"
echo
"$bench/bench_render_speed"
