#!/usr/bin/env bash
# Renders one set of runs with two builds of the players and compares them
# byte for byte: the WAV's sound (its format and samples, not its header's
# layout, so that builds with different WAV writers compare), the port trace,
# standard output, standard error and the exit status of every run. For
# changes to the machine that must not change what it does.
#   bash bench/same_output.sh OLD_BIN_DIR NEW_BIN_DIR
set -euo pipefail
old=$1 new=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -n -r 11025 -c 1 -b 8 -e unsigned-integer "$work/sweep.raw" synth 46.44 sine 200-3000 vol 0.9
head -c 60000 "$work/sweep.raw" >"$work/near.raw"
head -c 3001 "$work/sweep.raw" >"$work/short.raw"
head -c 1 "$work/sweep.raw" >"$work/one.raw"
: >"$work/empty.raw"

runs=0 differ=0
# check NAME ENV... -- PROGRAM ARGS...: one run with each build.
check() {
    local name=$1; shift
    local env=()
    while [ "$1" != "--" ]; do env+=("$1"); shift; done
    shift
    local program=$1; shift
    for side in old new; do
        local bin=$old; [ $side = new ] && bin=$new
        local status=0
        env -i PATH="$PATH" "${env[@]}" BLIPTONE_OUTPUT="$work/$side.wav" BLIPTONE_TRACE="$work/$side.trace" \
            "$bin/$program" "$@" <"$work/input" >"$work/$side.out" 2>"$work/$side.err" || status=$?
        echo "$status" >"$work/$side.status"
        if [ -e "$work/$side.wav" ]; then
            { for field in -r -c -b; do soxi $field "$work/$side.wav"; done
              sox "$work/$side.wav" -t raw -; } >"$work/$side.sound"
            rm "$work/$side.wav"
        fi
    done
    runs=$((runs + 1))
    for part in sound trace out err status; do
        # Missing on both sides (a run that never started) is the same.
        [ -e "$work/old.$part" ] || [ -e "$work/new.$part" ] || continue
        if ! cmp -s "$work/old.$part" "$work/new.$part"; then
            echo "DIFFERS: $name ($part)"
            differ=$((differ + 1))
        fi
    done
    rm -f "$work"/old.* "$work"/new.*
}

: >"$work/input"
for cpu in 8088-4.77 286-12 386dx-33 486dx2-66; do
    for options in "" "/s" "/c" "/v" "/c /s /v"; do
        check "blipfar $cpu $options" BLIPTONE_CPU=$cpu -- blipfar "$work/short.raw" 40 $options
        check "blipnear $cpu $options" BLIPTONE_CPU=$cpu -- blipnear "$work/short.raw" 7 $options
    done
    for rate in 22050 8000 4000 44100 11025; do
        check "blipirq $cpu $rate" BLIPTONE_CPU=$cpu -- blipirq "$work/short.raw" $rate
        check "blipirq $cpu $rate /c /s" BLIPTONE_CPU=$cpu -- blipirq "$work/short.raw" $rate /c /s
    done
done
for model in line cone; do
    for rate in 8000 48000 192000; do
        check "blipirq cone/line $model $rate" BLIPTONE_SPEAKER=$model BLIPTONE_RATE=$rate -- blipirq "$work/near.raw" 11025
        check "blipfar $model $rate" BLIPTONE_SPEAKER=$model BLIPTONE_RATE=$rate -- blipfar "$work/near.raw" 60
    done
done
check "blipfar whole, 386dx-33" BLIPTONE_CPU=386dx-33 -- blipfar "$work/sweep.raw" 40
check "blipirq whole, 386dx-33" BLIPTONE_CPU=386dx-33 -- blipirq "$work/sweep.raw" 22050
check "blipirq whole 8000, 286-12" BLIPTONE_CPU=286-12 -- blipirq "$work/sweep.raw" 8000
check "blipnear near" -- blipnear "$work/near.raw" 65
check "blipnear too long" -- blipnear "$work/sweep.raw" 65
check "blipfar short memory" BLIPTONE_MEMORY=1000 -- blipfar "$work/short.raw" 40
check "blipfar no memory" BLIPTONE_MEMORY=0 -- blipfar "$work/short.raw" 40
check "blipirq read limit" BLIPTONE_READ_LIMIT=100 -- blipirq "$work/short.raw" 22050
check "blipfar read fails" BLIPTONE_READ_FAIL_AFTER=1000 -- blipfar "$work/short.raw" 40
check "blipnear read fails" BLIPTONE_READ_FAIL_AFTER=1000 -- blipnear "$work/short.raw" 40
for program in blipnear blipfar blipirq; do
    check "$program one byte" -- $program "$work/one.raw" 40
    check "$program empty" -- $program "$work/empty.raw" 40
    check "$program missing" -- $program "$work/missing.raw" 40
    check "$program help" -- $program /h
    check "$program no arguments, no input" -- $program
    check "$program bad option" -- $program "$work/one.raw" 40 /x
    check "$program bad setting" BLIPTONE_CPU=z80 -- $program "$work/one.raw" 40
done
printf '%s\n' "$work/short.raw" 40 y n 0 >"$work/input"
check "blipfar dialogue" -- blipfar
check "blipnear dialogue" -- blipnear
printf '%s\n' "$work/short.raw" 0 x 8000 y y 3 >"$work/input"
check "blipirq dialogue" -- blipirq
printf '%s\n' "$work/short.raw" 40 >"$work/input"
check "blipfar dialogue ends" -- blipfar
: >"$work/input"

echo "$runs runs, $differ differences"
[ "$differ" -eq 0 ]
