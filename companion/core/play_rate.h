// How fast each program plays a sample on each processor, worked out from the
// same profile tables the virtual PC charges (machine/cpu_profiles.h), so the
// figures cannot drift from what the machine does.
//
// - The delay programs write one width per sample period, then count `delay`
//   empty loop passes. A period costs one port write, the index step
//   (BLIPNEAR a 16-bit index, BLIPFAR a 32-bit one after forming the sample's
//   far address) and the passes: the rate is clock ÷ cycles of a period. The
//   programs accept delays of 1 to 32767 on their command line.
// - BLIPIRQ ticks timer channel 0 with divisor 1193182 ÷ rate + 1, the rate
//   asked being 1000 to 23999 Hz; below 10000 Hz it ticks at twice the rate
//   and sends a midpoint on every other tick, so a sample lasts two ticks.
// - Widths: a count N written to channel 2 holds the line low for N + 1
//   timer clocks. Automatic volume gives counts 1 to 65 (BLIPFAR), 1 to 71
//   (BLIPNEAR), and 1 to multiplier + 1 in BLIPIRQ, the multiplier being
//   1193182 ÷ tick rate − 2, held at 254 where that no longer fits a byte.
//
// Plain C++ on numbers only (no files, processes or devices), so the browser
// build can use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "basics/player_facts.h"
#include "machine/cpu_profiles.h"

namespace companion {

enum class Program : uint8_t { blipirq, blipfar, blipnear };

// "blipirq", "blipfar" or "blipnear"; null for any other name.
std::optional<Program> find_program(std::string_view name);
std::string_view program_name(Program program);
bool plays_by_delay(Program program);

// The program bliptone plays with when none is given, and the page starts with.
inline constexpr Program kDefaultProgram = Program::blipirq;

inline constexpr int32_t kLowestDelay = 1;
inline constexpr int32_t kHighestDelay = 32767;
inline constexpr int32_t kLowestIrqRateHz = kLowestFrequencyHz;
inline constexpr int32_t kHighestIrqRateHz = kFrequencyLimitHz - 1;

// The rates bliptone resamples from and to: a sound file's own rate, and any
// rate given on its command line, lie within them.
inline constexpr int32_t kLowestFileRateHz = 1;
inline constexpr int32_t kHighestFileRateHz = 1000000;

// What one setting of a program plays at.
struct PlayRate {
    Program program;
    int32_t setting = 0;             // the delay, or the rate asked of BLIPIRQ
    double sample_rate_hz = 0;       // samples played per second
    uint32_t writes_per_sample = 1;  // 2 where BLIPIRQ sends midpoints
    double write_period_clocks = 0;  // timer clocks from one width to the next
    uint32_t widest_count = 0;       // the widest count of automatic volume

    // True when even the widest pulse ends before the next width is written.
    bool widest_fits() const { return double(widest_count) + 1 < write_period_clocks; }
};

// The rate of a delay program at `delay`, which must be 1 to 32767.
PlayRate delay_play_rate(Program program, const machine::CpuProfile& cpu, int32_t delay);
// BLIPIRQ asked for rate_hz, which must be 1000 to 23999.
PlayRate irq_play_rate(int32_t rate_hz);

// The setting that plays nearest to wanted_hz: the delay for the delay
// programs, the rate asked for BLIPIRQ (the rate whose real rate is nearest).
// Null, with the reason in problem, when no setting reaches it (NaN and
// infinity reach none).
std::optional<PlayRate> choose_play_rate(Program program, const machine::CpuProfile& cpu, double wanted_hz,
                                         std::string& problem);
// The rate of a setting given outright; null with the reason when the
// program does not take it.
std::optional<PlayRate> play_rate_of_setting(Program program, const machine::CpuProfile& cpu, int32_t setting,
                                             std::string& problem);

// The fastest setting at which the widest pulse of automatic volume still
// ends before the next width.
PlayRate fastest_fitting_rate(Program program, const machine::CpuProfile& cpu);

// The rate `bliptone play` and the page choose when none is given: the
// best of the usual rates on speech by the quality report's SNR and hiss
// (docs and README give the figures), for every program alike.
inline constexpr double kDefaultRateHz = 16000;

// The default rate for a file of file_rate_hz: kDefaultRateHz, or the
// file's own rate if lower, and at most the fastest rate at which the
// widest pulse still ends within the period (where the processor is too
// slow for the default); within the rates the program reaches on the
// processor (for BLIPIRQ those it may be asked), so a file of 1 Hz plays at
// the slowest.
double default_rate_hz(Program program, const machine::CpuProfile& cpu, double file_rate_hz);

// The usual rates the delay table and the comparison of settings try.
inline constexpr int32_t kUsualRatesHz[] = {8000, 11025, 16000, 22050};

// The printed table of `bliptone delay --table`: the usual rates on every
// profile, and the fastest fitting rate of each program.
std::string delay_table_text();

}  // namespace companion
