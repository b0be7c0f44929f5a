#!/usr/bin/env bash
# Installs what the tests need beside what building needs (scripts/setup.sh
# --tests, which also builds build/), then runs the whole test suite twice: on
# the release build in build/, and on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize/; then each libFuzzer target
# (built with clang in build-fuzz/) for a few seconds, from its seed corpus in
# fuzz/corpus/. Any failure, any sanitizer report and any fuzzer finding fails
# the run, and so does a build with no tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# At most 8 at once: the machines are shared.
jobs=$(nproc); [ "$jobs" -le 8 ] || jobs=8

bash scripts/setup.sh --tests
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLIPTONE_SANITIZE=ON
cmake --build build-sanitize -j"$jobs"
LSAN_OPTIONS=suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0 \
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLIPTONE_FUZZ=ON -DBLIPTONE_TESTS=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz_targets
for target in fuzz_blipnear fuzz_blipfar fuzz_blipirq fuzz_pit_forecast fuzz_pit_differential fuzz_pic_differential \
              fuzz_renderer_chunking fuzz_quality_report fuzz_sound_convert fuzz_option_parsers; do
    log=build-fuzz/$target.log
    # A target's seeds in fuzz/corpus/ are read; what it finds goes into a
    # scratch corpus in front of them, made anew, so the tree stays as it was.
    corpus=()
    if [ -d fuzz/corpus/$target ]; then
        scratch=build-fuzz/corpus/$target
        rm -rf "$scratch" && mkdir -p "$scratch"
        corpus=("$scratch" fuzz/corpus/$target)
    fi
    # Each target runs in a temporary folder of its own, which it must leave empty.
    tmp=build-fuzz/tmp/$target
    rm -rf "$tmp" && mkdir -p "$tmp"
    if ! TMPDIR=$PWD/$tmp build-fuzz/bin/$target -max_total_time=12 -timeout=10 -artifact_prefix=build-fuzz/$target- \
            -print_final_stats=1 "${corpus[@]}" >"$log" 2>&1; then
        cat "$log"
        exit 1
    fi
    if [ -n "$(ls -A "$tmp")" ]; then
        echo "$target left files in TMPDIR: $(ls -A "$tmp")"
        exit 1
    fi
    echo "$target: $(grep -m1 stat::number_of_executed_units "$log")"
done
