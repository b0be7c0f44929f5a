#!/usr/bin/env bash
# Render speed of two builds side by side, in one run: blipirq at 22050 Hz
# and blipfar at delay 40 on 386dx-33, the largest file the far memory holds
# to a 48 kHz WAV, each build in turn (alternated, so that a busy spell on a
# shared machine falls on both), the best of 9 as seconds of sound made per
# host second.
#   bash bench/speed_against.sh OLD_BIN_DIR NEW_BIN_DIR
set -euo pipefail
old=$1 new=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 11025 -c 1 -b 8 -e unsigned-integer "$work/long.raw" synth 50 sine 200-3000 vol 0.9
head -c 544508 "$work/long.raw" >"$work/sweep.raw"

# best PROGRAM ARGS...: the best of 9 runs of each build, as "old new".
best() {
    local old_best="" new_best=""
    for run in 1 2 3 4 5 6 7 8 9; do
        for side in old new; do
            local bin=$old; [ $side = new ] && bin=$new
            local start end
            start=$(date +%s%N)
            BLIPTONE_CPU=386dx-33 BLIPTONE_OUTPUT="$work/out.wav" "$bin/$1" "$work/sweep.raw" "${@:2}" >/dev/null
            end=$(date +%s%N)
            local ns=$((end - start))
            if [ $side = old ]; then
                [ -z "$old_best" ] || [ "$ns" -lt "$old_best" ] && old_best=$ns
            else
                [ -z "$new_best" ] || [ "$ns" -lt "$new_best" ] && new_best=$ns
            fi
        done
    done
    # Virtual seconds: the length of the sound made.
    echo "$old_best $new_best $(soxi -D "$work/out.wav")"
}

printf '%-28s %14s %14s %8s\n' "run (x real time, best of 9)" "old" "new" "new/old"
for run in "blipirq 22050" "blipfar 40"; do
    read -r old_ns new_ns seconds < <(best $run)
    awk -v name="$run" -v s="$seconds" -v o="$old_ns" -v n="$new_ns" \
        'BEGIN { printf "%-28s %13.0fx %13.0fx %8.2f\n", name, s / (o / 1e9), s / (n / 1e9), o / n }'
done
