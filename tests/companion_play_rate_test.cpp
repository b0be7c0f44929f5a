// The delay calculator against the machine: the period between widths and
// the widest width of automatic volume, measured in the port trace of the
// built players on every processor profile.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "tests/support/process_runner.h"

namespace {

using companion::PlayRate;
using companion::Program;
using namespace process_test;

struct Measured {
    double write_period_clocks;
    uint8_t widest;
};

// Runs the player on a file whose samples span 0 to 255 and measures the
// mean time from one width to the next over the whole playback.
Measured measure(const std::string& program, const std::string& cpu, int32_t setting) {
    TempDir dir;
    std::vector<uint8_t> samples(400);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 37);
    samples[0] = 0;
    samples[1] = 255;
    std::string trace = dir.file("trace");
    auto result = run_process(program_path(program), {dir.write("s.raw", samples), std::to_string(setting)},
                              {"BLIPTONE_OUTPUT=none", "BLIPTONE_CPU=" + cpu, "BLIPTONE_TRACE=" + trace});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto played = played_events(read_trace(trace));
    EXPECT_GT(played.size(), 100u);
    Measured measured{0, 0};
    if (played.size() < 2) return measured;
    measured.write_period_clocks =
        double(played.back().time_units - played.front().time_units) / double(played.size() - 1) / 1000.0;
    for (const TraceEvent& event : played) measured.widest = std::max(measured.widest, event.value);
    return measured;
}

// The period from one width to the next and the rate it makes, for each
// delay program, processor and delay: the calculator's and the trace's.
TEST(PlayRate, DelayProgramsPeriodAndWidestMatchTheTraceOnEveryProfile) {
    struct Case {
        const char* cpu;
        Program program;
        int32_t delay;
        double write_period_clocks;
        double sample_rate_hz;
    };
    // One case a line, as a table reads.
    // clang-format off
    const Case cases[] = {
        {"8088-4.77", Program::blipfar, 1, 95.500, 12494.05},
        {"8088-4.77", Program::blipfar, 40, 485.500, 2457.63},
        {"8088-4.77", Program::blipfar, 300, 3085.501, 386.71},
        {"8088-4.77", Program::blipnear, 1, 36.000, 33143.94},
        {"8088-4.77", Program::blipnear, 40, 426.000, 2800.90},
        {"8088-4.77", Program::blipnear, 300, 3026.001, 394.31},
        {"286-12", Program::blipfar, 1, 14.020, 85106.38},
        {"286-12", Program::blipfar, 40, 76.065, 15686.27},
        {"286-12", Program::blipfar, 300, 489.702, 2436.55},
        {"286-12", Program::blipnear, 1, 5.866, 203389.83},
        {"286-12", Program::blipnear, 40, 67.912, 17569.55},
        {"286-12", Program::blipnear, 300, 481.548, 2477.80},
        {"386dx-33", Program::blipfar, 1, 5.062, 235714.29},
        {"386dx-33", Program::blipfar, 40, 30.444, 39192.40},
        {"386dx-33", Program::blipfar, 300, 199.659, 5976.10},
        {"386dx-33", Program::blipnear, 1, 2.459, 485294.12},
        {"386dx-33", Program::blipnear, 40, 27.841, 42857.14},
        {"386dx-33", Program::blipnear, 300, 197.056, 6055.05},
        {"486dx2-66", Program::blipfar, 1, 1.085, 1100000.00},
        {"486dx2-66", Program::blipfar, 40, 5.315, 224489.80},
        {"486dx2-66", Program::blipfar, 300, 33.518, 35598.71},
        {"486dx2-66", Program::blipnear, 1, 0.633, 1885714.29},
        {"486dx2-66", Program::blipnear, 40, 4.863, 245353.16},
        {"486dx2-66", Program::blipnear, 300, 33.066, 36085.29},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string program(companion::program_name(c.program));
        SCOPED_TRACE(std::string(c.cpu) + " " + program + " delay " + std::to_string(c.delay));
        const PlayRate rate = companion::delay_play_rate(c.program, *machine::find_cpu_profile(c.cpu), c.delay);
        const uint32_t widest = c.program == Program::blipfar ? 65 : 71;
        EXPECT_NEAR(rate.write_period_clocks, c.write_period_clocks, 0.001);
        EXPECT_NEAR(rate.sample_rate_hz, c.sample_rate_hz, 0.01);
        EXPECT_EQ(rate.widest_count, widest);
        // Times carry their remainder, so the mean period is exact to the
        // trace's thousandth of a clock.
        const Measured measured = measure(program, c.cpu, c.delay);
        EXPECT_NEAR(measured.write_period_clocks, c.write_period_clocks, 0.002);
        EXPECT_EQ(measured.widest, widest);
    }
}

// BLIPIRQ's timer period for each rate asked (with a midpoint between the
// samples below 10000 Hz, the multiplier held at 254 below 4643 Hz), the
// same on every processor that runs it.
TEST(PlayRate, BlipirqTicksAndWidestMatchTheTraceOnEveryProfileThatRunsIt) {
    struct Case {
        int32_t rate_hz;
        double write_period_clocks;
        uint32_t writes_per_sample;
        uint32_t widest;
        double sample_rate_hz;
    };
    const Case cases[] = {
        {1000, 597, 2u, 255, 999.31},   {4000, 150, 2u, 148, 3977.27},   {8000, 75, 2u, 73, 7954.55},
        {10000, 120, 1u, 118, 9943.18}, {11025, 109, 1u, 107, 10946.62}, {22050, 55, 1u, 53, 21694.22},
        {23999, 50, 1u, 48, 23863.64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate_hz) + " Hz");
        const PlayRate rate = companion::irq_play_rate(c.rate_hz);
        EXPECT_EQ(rate.write_period_clocks, c.write_period_clocks);
        EXPECT_EQ(rate.writes_per_sample, c.writes_per_sample);
        EXPECT_EQ(rate.widest_count, c.widest);
        EXPECT_NEAR(rate.sample_rate_hz, c.sample_rate_hz, 0.01);
        for (const char* cpu : {"286-12", "386dx-33", "486dx2-66"}) {
            SCOPED_TRACE(cpu);
            // A tick's width is written when its interrupt is taken, a few
            // cycles after the edge, which the mean over the run all but
            // removes.
            const Measured measured = measure("blipirq", cpu, c.rate_hz);
            EXPECT_NEAR(measured.write_period_clocks, c.write_period_clocks, 0.01);
            EXPECT_EQ(measured.widest, c.widest);
        }
    }
}

TEST(PlayRate, ChoosesTheDelayNearestTheWantedRate) {
    struct Case {
        Program program;
        const char* cpu;
        int32_t delay;
    };
    // The delays for 11025 Hz of the README's table.
    const Case cases[] = {{Program::blipfar, "8088-4.77", 2},   {Program::blipnear, "8088-4.77", 8},
                          {Program::blipfar, "286-12", 60},     {Program::blipnear, "286-12", 65},
                          {Program::blipfar, "386dx-33", 160},  {Program::blipnear, "386dx-33", 164},
                          {Program::blipfar, "486dx2-66", 989}, {Program::blipnear, "486dx2-66", 993}};
    for (const Case& c : cases) {
        const machine::CpuProfile& cpu = *machine::find_cpu_profile(c.cpu);
        std::string problem;
        auto rate = companion::choose_play_rate(c.program, cpu, 11025, problem);
        ASSERT_TRUE(rate) << problem;
        EXPECT_EQ(rate->setting, c.delay) << c.cpu;
        for (int32_t neighbour : {c.delay - 1, c.delay + 1})
            EXPECT_LE(std::fabs(rate->sample_rate_hz - 11025),
                      std::fabs(companion::delay_play_rate(c.program, cpu, neighbour).sample_rate_hz - 11025));
    }
}

TEST(PlayRate, RefusesWhatNoSettingReaches) {
    const machine::CpuProfile& xt = *machine::find_cpu_profile("8088-4.77");
    std::string problem;
    EXPECT_FALSE(companion::choose_play_rate(Program::blipfar, xt, 22050, problem));
    EXPECT_EQ(problem, "blipfar on 8088-4.77 plays at most 12494.0 Hz (delay 1), not 22050 Hz");
    EXPECT_FALSE(companion::choose_play_rate(Program::blipfar, xt, 1, problem));
    EXPECT_FALSE(companion::play_rate_of_setting(Program::blipnear, xt, 0, problem));
    EXPECT_EQ(problem, "blipnear takes a delay of 1 to 32767, not 0");
    EXPECT_FALSE(companion::play_rate_of_setting(Program::blipirq, xt, 24000, problem));
    EXPECT_EQ(problem, "blipirq plays 1000 to 23999 Hz, not 24000 Hz");
    EXPECT_FALSE(companion::play_rate_of_setting(Program::blipirq, xt, 999, problem));
}

// The fastest fitting rate: the widest pulse (65 timer clocks and one for
// BLIPFAR, 71 and one for BLIPNEAR) ends within the period there, and no
// longer one setting faster.
TEST(PlayRate, FastestFittingRateIsTheEdge) {
    struct Case {
        const char* cpu;
        Program program;
        int32_t delay;
        double sample_rate_hz;
    };
    const Case cases[] = {
        {"8088-4.77", Program::blipfar, 1, 12494.05},   {"8088-4.77", Program::blipnear, 5, 15699.76},
        {"286-12", Program::blipfar, 34, 17937.22},     {"286-12", Program::blipnear, 43, 16415.87},
        {"386dx-33", Program::blipfar, 95, 18013.10},   {"386dx-33", Program::blipnear, 108, 16549.65},
        {"486dx2-66", Program::blipfar, 600, 18062.40}, {"486dx2-66", Program::blipnear, 659, 16570.42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cpu) + " " + std::string(companion::program_name(c.program)));
        const PlayRate fastest = companion::fastest_fitting_rate(c.program, *machine::find_cpu_profile(c.cpu));
        EXPECT_EQ(fastest.setting, c.delay);
        EXPECT_NEAR(fastest.sample_rate_hz, c.sample_rate_hz, 0.01);
    }
    const PlayRate irq = companion::fastest_fitting_rate(Program::blipirq, *machine::find_cpu_profile("286-12"));
    EXPECT_EQ(irq.setting, 23999);
    EXPECT_NEAR(irq.sample_rate_hz, 23863.64, 0.01);
}

}  // namespace
