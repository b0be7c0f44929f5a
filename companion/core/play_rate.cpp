/*
 * Converts between a program's setting and the sample rate it really plays on a given processor.
 * The delay programs go through a cycle count per sample, while BLIPIRQ goes through a timer
 * divisor and ignores the processor. The two rate functions, delay_play_rate and irq_play_rate,
 * check nothing; play_rate_of_setting and choose_play_rate check the range first and explain a
 * refusal in problem. The search for the fastest fitting rate, the default rate and the printed
 * table are built on these, so a change to the cycle count or the divisor shows in each of them.
 */
#include "companion/core/play_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace companion {
namespace {

constexpr uint32_t kBlipfarWidestCount = kBlipfarRangeMultiplier + 1;
constexpr uint32_t kBlipnearWidestCount = kBlipnearRangeMultiplier + 1;

// Text beyond 255 characters is cut off. The values go straight to snprintf, so a std::string has
// to be passed as c_str() and each type must match its conversion.
std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::vector<const machine::CpuProfile*> all_profiles() {
    std::vector<const machine::CpuProfile*> profiles;
    std::string_view names = machine::cpu_profile_names();
    while (!names.empty()) {
        size_t comma = names.find(", ");
        // For the last name comma is npos, and substr then takes the whole remainder. The list
        // must be separated by exactly a comma and a space, as two characters are skipped.
        profiles.push_back(machine::find_cpu_profile(names.substr(0, comma)));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
    }
    return profiles;
}

// One pass of the sample loop: the port write, the index step (and in
// BLIPFAR the far address) and the counting passes.
uint64_t sample_period_cycles(Program program, const machine::CpuProfile& cpu, int32_t delay) {
    uint64_t cycles = cpu.port_write_cycles;
    if (program == Program::blipfar) cycles += cpu.far_address_cycles + cpu.index_step_32_cycles;
    else cycles += cpu.index_step_16_cycles;
    // The part before the passes is the fixed cost of a sample; choose_play_rate asks for it alone
    // by passing a delay of 0, which is no valid setting.
    return cycles + uint64_t(delay) * cpu.loop_pass_cycles;
}

}  // namespace

std::optional<Program> find_program(std::string_view name) {
    // Matches the exact lower-case spelling. A new Program has to be added to this list as well as
    // to program_name, or it cannot be found by name.
    for (Program program : {Program::blipirq, Program::blipfar, Program::blipnear})
        if (program_name(program) == name) return program;
    return std::nullopt;
}

std::string_view program_name(Program program) {
    switch (program) {
    case Program::blipirq: return "blipirq";
    case Program::blipfar: return "blipfar";
    case Program::blipnear: return "blipnear";
    }
    return "";
}

bool plays_by_delay(Program program) { return program != Program::blipirq; }

PlayRate delay_play_rate(Program program, const machine::CpuProfile& cpu, int32_t delay) {
    uint64_t period_cycles = sample_period_cycles(program, cpu, delay);

    PlayRate rate{program};
    rate.setting = delay;
    rate.sample_rate_hz = double(cpu.clock_hz) / double(period_cycles);
    // The same period measured in timer clocks, to compare with pulse widths. With 500 cycles at 5
    // MHz the rate is 10000 Hz and the period 500 * 1193182 / 5000000, about 119.3 clocks.
    rate.write_period_clocks = double(period_cycles) * kTimerClockHz / cpu.clock_hz;
    rate.widest_count = program == Program::blipfar ? kBlipfarWidestCount : kBlipnearWidestCount;
    return rate;
}

PlayRate irq_play_rate(int32_t rate_hz) {
    PlayRate rate{Program::blipirq};
    rate.setting = rate_hz;
    rate.writes_per_sample = rate_hz < kMidpointsBelowHz ? 2 : 1;
    uint32_t tick_rate_hz = uint32_t(rate_hz) * rate.writes_per_sample;
    // Integer division plus one makes the divisor larger than the exact quotient, so the real rate
    // is always below the one asked. For 8000 Hz with midpoints the tick rate is 16000, the
    // divisor 74 + 1 = 75, and the sample rate 1193182 / 75 / 2, about 7954.5 Hz. A rate of 0
    // would divide by zero.
    uint32_t divisor = kTimerClockHz / tick_rate_hz + 1;
    rate.write_period_clocks = divisor;
    rate.sample_rate_hz = double(kTimerClockHz) / divisor / rate.writes_per_sample;
    rate.widest_count = timer_multiplier(tick_rate_hz) + 1u;
    return rate;
}

std::optional<PlayRate> play_rate_of_setting(Program program, const machine::CpuProfile& cpu, int32_t setting,
                                             std::string& problem) {
    if (program == Program::blipirq) {
        // irq_play_rate divides by the rate, so the range is settled before it is called.
        if (setting < kLowestIrqRateHz || setting > kHighestIrqRateHz) {
            problem = format("blipirq plays %d to %d Hz, not %d Hz", kLowestIrqRateHz, kHighestIrqRateHz, setting);
            return std::nullopt;
        }
        return irq_play_rate(setting);
    }
    if (setting < kLowestDelay || setting > kHighestDelay) {
        problem = format("%s takes a delay of %d to %d, not %d", std::string(program_name(program)).c_str(),
                         kLowestDelay, kHighestDelay, setting);
        return std::nullopt;
    }
    return delay_play_rate(program, cpu, setting);
}

std::optional<PlayRate> choose_play_rate(Program program, const machine::CpuProfile& cpu, double wanted_hz,
                                         std::string& problem) {
    if (program == Program::blipirq) {
        // Checked before rounding: a rate beyond 32 bits must not wrap into range.
        if (!(wanted_hz >= kLowestIrqRateHz - 0.5 && wanted_hz < kHighestIrqRateHz + 0.5)) {
            problem = format("blipirq plays %d to %d Hz, not %.0f Hz", kLowestIrqRateHz, kHighestIrqRateHz, wanted_hz);
            return std::nullopt;
        }
        return play_rate_of_setting(program, cpu, int32_t(std::lround(wanted_hz)), problem);
    }

    // Within 1 % of the fastest or slowest rate is still taken as reached.
    constexpr double kTolerance = 0.01;
    // The smallest delay gives the highest rate, so the two ends of the delay range bound what can
    // be reached.
    PlayRate fastest = delay_play_rate(program, cpu, kLowestDelay);
    PlayRate slowest = delay_play_rate(program, cpu, kHighestDelay);
    std::string name(program_name(program));
    // Written so that NaN fails the first test.
    if (!(wanted_hz <= fastest.sample_rate_hz * (1 + kTolerance))) {
        problem = format("%s on %s plays at most %.1f Hz (delay %d), not %.0f Hz", name.c_str(),
                         std::string(cpu.name).c_str(), fastest.sample_rate_hz, kLowestDelay, wanted_hz);
        return std::nullopt;
    }
    // Zero and negative rates end here, before the division by wanted_hz below.
    if (wanted_hz < slowest.sample_rate_hz * (1 - kTolerance)) {
        problem = format("%s on %s plays at least %.1f Hz (delay %d), not %.0f Hz", name.c_str(),
                         std::string(cpu.name).c_str(), slowest.sample_rate_hz, kHighestDelay, wanted_hz);
        return std::nullopt;
    }
    // The rate falls as the delay grows: the best delay is one of the two
    // around the exact solution.
    double exact =
        (double(cpu.clock_hz) / wanted_hz - double(sample_period_cycles(program, cpu, 0))) / cpu.loop_pass_cycles;
    // The rate checks above keep exact close to the delay range, so the conversion to 32 bits
    // cannot overflow. With 5 MHz, a fixed cost of 40 cycles, 20 a pass and 16000 Hz wanted, exact
    // is 13.625; delay 13 plays 16666.7 Hz and 14 plays 15625 Hz, so 14 wins.
    int32_t below = int32_t(std::floor(exact));
    std::optional<PlayRate> best;
    for (int32_t delay : {below, below + 1}) {
        if (delay < kLowestDelay || delay > kHighestDelay) continue;
        PlayRate candidate = delay_play_rate(program, cpu, delay);
        // The strict comparison keeps the smaller delay on a tie.
        if (!best || std::fabs(candidate.sample_rate_hz - wanted_hz) < std::fabs(best->sample_rate_hz - wanted_hz))
            best = candidate;
    }
    // Reached when the tolerance let through a rate just outside the range. An exact of -0.3 tries
    // -1 and 0, both skipped, and the fastest rate stands in.
    if (!best) best = exact < kLowestDelay ? fastest : slowest;
    return best;
}

double default_rate_hz(Program program, const machine::CpuProfile& cpu, double file_rate_hz) {
    // Within what the program plays: a file of 1 Hz plays at its slowest.
    double lowest = kLowestIrqRateHz, highest = kHighestIrqRateHz;
    // The ends swap for delays, as the highest delay gives the lowest rate; std::clamp needs them
    // in this order.
    if (plays_by_delay(program)) {
        lowest = delay_play_rate(program, cpu, kHighestDelay).sample_rate_hz;
        highest = delay_play_rate(program, cpu, kLowestDelay).sample_rate_hz;
    }
    // The smallest of the three limits wins, then the program's own range has the last word. A
    // file of 8000 Hz stays at 8000 if the processor can fit it; one of 1 Hz is raised to 1000 for
    // BLIPIRQ.
    return std::clamp(std::min({kDefaultRateHz, file_rate_hz, fastest_fitting_rate(program, cpu).sample_rate_hz}),
                      lowest, highest);
}

PlayRate fastest_fitting_rate(Program program, const machine::CpuProfile& cpu) {
    if (program == Program::blipirq) {
        // The loop has no condition of its own: it ends at the lowest rate even if the widest
        // pulse does not fit there.
        for (int32_t rate_hz = kHighestIrqRateHz;; --rate_hz)
            if (irq_play_rate(rate_hz).widest_fits() || rate_hz == kLowestIrqRateHz) return irq_play_rate(rate_hz);
    }
    // A longer delay stretches the period while the widest count stays fixed, so the first delay
    // that fits is the fastest. If none fits, the highest delay is returned, and the caller can
    // tell by widest_fits().
    int32_t delay = kLowestDelay;
    while (delay < kHighestDelay && !delay_play_rate(program, cpu, delay).widest_fits()) ++delay;
    return delay_play_rate(program, cpu, delay);
}

std::string delay_table_text() {
    auto cell = [](const machine::CpuProfile& cpu, Program program, int32_t rate_hz) -> std::string {
        if (program == Program::blipirq) {
            // Such a profile gets this text in both tables in place of a rate, since BLIPIRQ is
            // not offered on it.
            if (cpu.flags_high_bits_stuck) return "needs an 80286";
            return format("%.1f Hz", irq_play_rate(rate_hz).sample_rate_hz);
        }
        // Filled in by choose_play_rate on a refusal and then dropped; the cell has room for a
        // short phrase only.
        std::string problem;
        auto rate = choose_play_rate(program, cpu, rate_hz, problem);
        if (!rate) return "out of reach";
        return format("%d (%.1f Hz)", rate->setting, rate->sample_rate_hz);
    };
    // This order is the column order of both tables and has to match their headings.
    const Program programs[] = {Program::blipfar, Program::blipnear, Program::blipirq};

    std::string text = "Delay for each rate, and the rate it really plays (blipirq: the rate asked plays):\n\n";
    text += format("%-10s %8s   %-20s %-20s %-16s\n", "profile", "rate", "blipfar", "blipnear", "blipirq");
    for (const machine::CpuProfile* cpu : all_profiles())
        for (int32_t rate_hz : kUsualRatesHz)
            text += format("%-10s %5d Hz   %-20s %-20s %-16s\n", std::string(cpu->name).c_str(), rate_hz,
                           cell(*cpu, programs[0], rate_hz).c_str(), cell(*cpu, programs[1], rate_hz).c_str(),
                           cell(*cpu, programs[2], rate_hz).c_str());

    text += "\nFastest rate at which the widest pulse still ends within the sample period:\n\n";
    const std::string blipfar_heading = format("blipfar (widest %u)", kBlipfarWidestCount);
    const std::string blipnear_heading = format("blipnear (widest %u)", kBlipnearWidestCount);
    text +=
        format("%-10s %-24s %-24s %-24s\n", "profile", blipfar_heading.c_str(), blipnear_heading.c_str(), "blipirq");
    for (const machine::CpuProfile* cpu : all_profiles()) {
        std::string cells[3];
        for (int index = 0; index < 3; ++index) {
            PlayRate rate = fastest_fitting_rate(programs[index], *cpu);
            // BLIPIRQ's figure shows the rate asked next to the real one, because the divisor
            // makes them differ.
            if (programs[index] == Program::blipirq)
                cells[index] = cpu->flags_high_bits_stuck
                                   ? "needs an 80286"
                                   : format("%.1f Hz (asked %d)", rate.sample_rate_hz, rate.setting);
            else cells[index] = format("%.1f Hz (delay %d)", rate.sample_rate_hz, rate.setting);
        }
        text += format("%-10s %-24s %-24s %-24s\n", std::string(cpu->name).c_str(), cells[0].c_str(), cells[1].c_str(),
                       cells[2].c_str());
    }
    return text;
}

}  // namespace companion
