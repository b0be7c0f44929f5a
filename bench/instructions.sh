#!/usr/bin/env bash
# The speed targets in instructions, counted with callgrind (which, unlike
# wall time on a shared machine, gives the same count on every run), and
# peak resident memory:
#   - blipirq 22050 Hz and blipfar delay 40 on 386dx-33, the largest file
#     the far memory holds, to WAV: instructions of the whole run per timer
#     tick or per sample, and the share of them spent in the renderer (the
#     ratio of the whole run to the renderer alone on the same line changes);
#     and blipirq's run through libbliptone, its sound to a PCM callback;
#   - start-up and exit: a 1-byte file to WAV against a process that links
#     the same libraries and exits at once;
#   - peak resident memory of blipirq for the largest file and for one a
#     tenth of its size: the difference beyond the files' own is what grows
#     with the length of the sound;
#   - both whole runs by part of the system (by_part below).
# Run after bash scripts/setup.sh --tests: bash bench/instructions.sh [BIN_DIR, default build/bin]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
bench=$(dirname "$bin")/bench  # the benchmark programs, beside bin/ in the build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

largest=544508  # bytes: all the far memory there is
sox -n -r 11025 -c 1 -b 8 -e unsigned-integer "$work/sweep.raw" synth 50 sine 200-3000 vol 0.9
head -c $largest "$work/sweep.raw" >"$work/largest.raw"
head -c $((largest / 10)) "$work/sweep.raw" >"$work/tenth.raw"
head -c 1 "$work/sweep.raw" >"$work/one.raw"

# count NAME COMMAND...: the run under callgrind, its profile in NAME.out.
count() {
    local name=$1; shift
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$@" >/dev/null 2>"$work/$name.err"
}
total() { sed -n 's/^==[0-9]*== Collected : //p' "$work/$1.err"; }
# The instructions spent in the renderer and what it calls (its line input's
# line_changed is set_level built for the processor, its time_reached
# render_until, as the machine calls them).
renderer() {
    callgrind_annotate --inclusive=yes --threshold=100 "$work/$1.out" 2>/dev/null |
        awk '/audio::SpeakerRenderer::(set_level|render_until|finish)\(|audio::SpeakerRenderer::Impl::LineInput<[a-z]+>::(line_changed|time_reached)\(/ { gsub(",", "", $1); sum += $1 } END { print sum + 0 }'
}

# by_part NAME UNITS: the run's instructions per unit (tick or sample) by
# part of the system, from callgrind's exclusive cost of each function. Code
# the compiler inlined is counted in the function it was inlined into, so a
# part is the functions that really run for it, grouped by symbol name:
#   8254                  machine::Pit8254::*
#   Pc::port_write        Pc::port_write (with its paths for when something
#                         is due; port_write_on, the platform's way to it,
#                         is the same write) and port_read, the port decoding in them
#                         (or the port map, IoMap, of builds before it went),
#                         the clock's step for a count it has not kept,
#                         and the trace's port records
#   Pc::wait_pass         the polling batch
#   catch-up, interrupt,  the other Pc:: functions (catch_up_due,
#     8259                advance_chips_to, take_interrupt, the BIOS routine),
#                         the vector read (Memory), the 8259, IRQ 0's line,
#                         the trace's interrupt records
#   port 0x61 and glue    SystemControlPort, host::*, the platform's
#                         functions the program calls (port_write, cpu_*)
#   renderer              audio::* (synthesis, filters, decimation, WAV)
#   the program           the rest of the player's own code (program_entry,
#                         the tick handler and what they call)
#   the rest              libraries, loader, start-up
by_part() {
    callgrind_annotate --inclusive=no --threshold=100 "$work/$1.out" 2>/dev/null | awk -v units="$2" '
        /^ *[0-9,]+ +\(/ && !/PROGRAM TOTALS/ {
            cost = $1; gsub(",", "", cost)
            part = "the rest"
            if ($0 ~ /machine::Pit8254::/) part = "8254"
            else if ($0 ~ /machine::Pc::(port_(write|read)[a-z_]*|write_other_device|pay_new_write)\(|machine::port_write_on\(|machine::CpuClock::|machine::IoMap::|machine::Trace::port_/) part = "Pc::port_write"
            else if ($0 ~ /machine::Pc::wait_pass\(/) part = "Pc::wait_pass"
            else if ($0 ~ /machine::Pc::|machine::Pic8259::|machine::Memory::read|machine::Trace::interrupt/) part = "catch-up, interrupt, 8259"
            else if ($0 ~ /machine::SystemControlPort::|host::|\?\?\?:(port_write|port_read|cpu_[a-z_0-9]+)\(/) part = "port 0x61 and glue"
            else if ($0 ~ /audio::/) part = "renderer"
            else if ($0 ~ /\/blip[a-z]+\]$/) part = "the program"
            sum[part] += cost
        }
        END {
            n = split("8254|Pc::port_write|Pc::wait_pass|catch-up, interrupt, 8259|port 0x61 and glue|renderer|the program|the rest", order, "|")
            for (i = 1; i <= n; ++i) printf "%s\t%.0f\n", order[i], sum[order[i]] / units
        }'
}

(cd "$work" && BLIPTONE_CPU=386dx-33 BLIPTONE_OUTPUT=irq.wav count irq "$bin/blipirq" largest.raw 22050) &
(cd "$work" && BLIPTONE_CPU=386dx-33 BLIPTONE_OUTPUT=far.wav count far "$bin/blipfar" largest.raw 40) &
(cd "$work" && BLIPTONE_OUTPUT=one.wav count one "$bin/blipirq" one.raw 22050) &
(cd "$work" && count empty "$bench/bench_exit_at_once") &
(cd "$work" && count library "$bench/bench_library_run" blipirq largest.raw 22050 386dx-33) &
wait

peak_kb() { /usr/bin/time -f %M env BLIPTONE_CPU=386dx-33 BLIPTONE_OUTPUT="$work/m.wav" "$bin/blipirq" "$1" 22050 2>&1 >/dev/null | tail -1; }
peak_largest=$(peak_kb "$work/largest.raw")
peak_tenth=$(peak_kb "$work/tenth.raw")

awk -v irq="$(total irq)" -v irq_r="$(renderer irq)" -v far="$(total far)" -v far_r="$(renderer far)" \
    -v library="$(total library)" -v one="$(total one)" -v empty="$(total empty)" -v n=$largest \
    -v big="$peak_largest" -v small="$peak_tenth" 'BEGIN {
    line = "%-62s %14s   %s\n"
    printf line, "figure (callgrind; 544508-byte file, 386dx-33, 48 kHz WAV)", "measured", "target"
    printf line, "blipirq 22050 Hz: instructions per tick, whole run", sprintf("%.0f", irq / n), "<= 1000"
    printf line, "  of which the renderer", sprintf("%.0f", irq_r / n), ""
    printf line, "  whole run / renderer alone", sprintf("%.2f", irq / irq_r), ""
    printf line, "  the same through libbliptone, sound to a PCM callback", sprintf("%.0f", library / n), ""
    printf line, "blipfar delay 40: instructions per sample, whole run", sprintf("%.0f", far / n), "<= 450"
    printf line, "  of which the renderer", sprintf("%.0f", far_r / n), ""
    printf line, "  whole run / renderer alone", sprintf("%.2f", far / far_r), ""
    printf line, "start-up to exit, 1-byte file to WAV: instructions", sprintf("%.2fM", one / 1e6), ""
    printf line, "  against a process linking the same libraries, exiting", sprintf("%.2fx", one / empty), "<= 2x"
    printf line, "peak resident memory, blipirq, 544508-byte file", sprintf("%.1f MB", big / 1024), ""
    printf line, "  growth over a tenth of the file, beyond the file itself", sprintf("%.0f KB", big - small - (n - int(n / 10)) / 1024), "flat"
}'

echo
echo "by part, instructions (callgrind exclusive cost, inlined code in its caller)"
paste <(by_part irq $largest) <(by_part far $largest | cut -f2) |
    awk -F'\t' 'BEGIN { printf "%-28s %18s %20s\n", "part", "blipirq per tick", "blipfar per sample" }
                { printf "%-28s %18s %20s\n", $1, $2, $3; irq += $2; far += $3 }
                END { printf "%-28s %18s %20s\n", "all", irq, far }'
