// The delay calculator against the machine: the period between widths and
// the widest width of automatic volume, measured in the port trace of the
// built players on every processor profile.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "process_runner.h"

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
    auto result = run_process(program_path(program),
                              {dir.write("s.raw", samples), std::to_string(setting)},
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

const char* const kProfiles[] = {"8088-4.77", "286-12", "386dx-33", "486dx2-66"};

TEST(PlayRate, DelayProgramsPeriodAndWidestMatchTheTraceOnEveryProfile) {
    for (const char* name : kProfiles) {
        const machine::CpuProfile& cpu = *machine::find_cpu_profile(name);
        for (Program program : {Program::blipfar, Program::blipnear}) {
            for (int32_t delay : {1, 40, 300}) {
                SCOPED_TRACE(std::string(name) + " " + std::string(companion::program_name(program)) + " delay " +
                             std::to_string(delay));
                PlayRate rate = companion::delay_play_rate(program, cpu, delay);
                Measured measured = measure(std::string(companion::program_name(program)), name, delay);
                // Times carry their remainder, so the mean period is exact to
                // the trace's thousandth of a clock.
                EXPECT_NEAR(measured.write_period_clocks, rate.write_period_clocks, 0.002);
                EXPECT_NEAR(rate.sample_rate_hz, 1193182.0 / measured.write_period_clocks, rate.sample_rate_hz * 1e-5);
                EXPECT_EQ(measured.widest, rate.widest_count);
            }
        }
    }
}

TEST(PlayRate, BlipirqTicksAndWidestMatchTheTraceOnEveryProfileThatRunsIt) {
    for (const char* name : {"286-12", "386dx-33", "486dx2-66"}) {
        // Midpoints below 10000 Hz; the multiplier held at 254 below 4643 Hz.
        for (int32_t rate_hz : {1000, 4000, 8000, 10000, 11025, 22050, 23999}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(rate_hz) + " Hz");
            PlayRate rate = companion::irq_play_rate(rate_hz);
            Measured measured = measure("blipirq", name, rate_hz);
            // A tick's width is written when its interrupt is taken, a few
            // cycles after the edge, which the mean over the run all but
            // removes.
            EXPECT_NEAR(measured.write_period_clocks, rate.write_period_clocks, 0.01);
            EXPECT_EQ(measured.widest, rate.widest_count);
            EXPECT_EQ(rate.writes_per_sample, rate_hz < 10000 ? 2u : 1u);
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
    const Case cases[] = {{Program::blipfar, "8088-4.77", 2},  {Program::blipnear, "8088-4.77", 8},
                          {Program::blipfar, "286-12", 60},    {Program::blipnear, "286-12", 65},
                          {Program::blipfar, "386dx-33", 160}, {Program::blipnear, "386dx-33", 164},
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

// The fastest fitting rate: the widest pulse ends within the period there,
// and no longer one setting faster.
TEST(PlayRate, FastestFittingRateIsTheEdge) {
    for (const char* name : kProfiles) {
        const machine::CpuProfile& cpu = *machine::find_cpu_profile(name);
        for (Program program : {Program::blipfar, Program::blipnear}) {
            PlayRate fastest = companion::fastest_fitting_rate(program, cpu);
            EXPECT_TRUE(fastest.widest_fits()) << name;
            if (fastest.setting > companion::kLowestDelay) {
                EXPECT_FALSE(companion::delay_play_rate(program, cpu, fastest.setting - 1).widest_fits()) << name;
            }
        }
    }
    EXPECT_EQ(companion::fastest_fitting_rate(Program::blipirq, *machine::find_cpu_profile("286-12")).setting, 23999);
}

}  // namespace
