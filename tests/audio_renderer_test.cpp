// The speaker renderer: output length, independence from how often it is
// asked to render, levels, and the spectrum of rendered PWM lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/null_sink.h"
#include "audio/speaker_renderer.h"
#include "audio/step_table.h"
#include "tests/support/worst_spur.h"

namespace audio {
namespace {

constexpr uint64_t kUnitsPerSecond = 1193182000;  // the machine's time base
constexpr double kSwingPcm = 0.64 * 32767;        // low to high in the output (line model)

// The time of num/den seconds, rounded down to a unit.
uint64_t seconds(uint64_t num, uint64_t den = 1, uint64_t units_per_second = kUnitsPerSecond) {
    return uint64_t((unsigned __int128)num * units_per_second / den);
}

// A line with changes at the given times, starting low.
struct Line {
    std::vector<uint64_t> changes;
    uint64_t end_units;
};

// Pulses high for duty_num/duty_den of every period, from time 0 on.
Line pwm(uint32_t carrier_hz, uint32_t duty_num, uint32_t duty_den, uint64_t end_units,
         uint64_t units_per_second = kUnitsPerSecond) {
    Line line{{}, end_units};
    for (uint64_t period = 0;; ++period) {
        const uint64_t rise = seconds(period, carrier_hz, units_per_second);
        const uint64_t fall = seconds(period * duty_den + duty_num, uint64_t(carrier_hz) * duty_den, units_per_second);
        if (fall >= end_units) break;
        line.changes.push_back(rise);
        line.changes.push_back(fall);
    }
    return line;
}

RendererSettings settings(uint32_t rate_hz = 48000, SpeakerModel model = SpeakerModel::line) {
    return {kUnitsPerSecond, rate_hz, model};
}

std::vector<int16_t> render(const Line& line, const RendererSettings& settings) {
    CaptureSink sink;
    SpeakerRenderer renderer(settings, sink);
    bool high = false;
    for (uint64_t t : line.changes) renderer.set_level(t, high = !high);
    renderer.finish(line.end_units);
    return sink.samples;
}

// Peak amplitude of the component at frequency_hz over samples [start,
// start + count), by Goertzel's recurrence. With a signal that repeats a
// whole number of times in the span there is no leakage between bins.
template <class Sample>
double amplitude(const std::vector<Sample>& samples, size_t start, size_t count, double frequency_hz,
                 uint32_t rate_hz) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency_hz / rate_hz);
    double s1 = 0, s2 = 0;
    for (size_t i = start; i < start + count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

double dbfs(double amplitude) { return 20 * std::log10(std::max(amplitude, 1e-12) / 32768); }

// --- Length -----------------------------------------------------------------

struct LengthCase {
    uint64_t units_per_second;
    uint32_t rate_hz;
    uint64_t end_units;
    uint64_t samples;
};

class RendererLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RendererLength, FinishWritesTheRoundedSampleCountOfTheTime) {
    const LengthCase& c = GetParam();
    NullSink sink;
    SpeakerRenderer renderer({c.units_per_second, c.rate_hz, SpeakerModel::line}, sink);
    // Changes up to the end, each rendered up to.
    const uint64_t step = c.end_units / 7 + 1;
    for (uint64_t t = 0; t < c.end_units; t += step) {
        renderer.set_level(t, (t / step) % 2 == 0);
        renderer.render_until(t);
    }
    renderer.finish(c.end_units);
    EXPECT_EQ(sink.samples(), c.samples);
    EXPECT_TRUE(sink.finished());
    renderer.render_until(c.end_units + kUnitsPerSecond);
    renderer.finish(c.end_units + kUnitsPerSecond);
    EXPECT_EQ(sink.samples(), c.samples) << "nothing after finish";
}

INSTANTIATE_TEST_SUITE_P(Times, RendererLength,
                         ::testing::Values(LengthCase{kUnitsPerSecond, 48000, 0, 0},
                                           LengthCase{kUnitsPerSecond, 48000, 1, 0},
                                           LengthCase{kUnitsPerSecond, 48000, kUnitsPerSecond, 48000},
                                           LengthCase{kUnitsPerSecond, 44100, 3 * kUnitsPerSecond + 7, 132300},
                                           LengthCase{kUnitsPerSecond, 22050, kUnitsPerSecond / 3, 7350},
                                           LengthCase{kUnitsPerSecond, 8000, 12345678901, 82775},
                                           LengthCase{kUnitsPerSecond, 192000, 100 * kUnitsPerSecond, 19200000},
                                           // Exactly half a sample rounds up, just under it down.
                                           LengthCase{96000, 48000, 1, 1}, LengthCase{96000, 48000, 20001, 10001},
                                           LengthCase{96001, 48000, 1, 0}),
                         [](const auto& info) {
                             const LengthCase& c = info.param;
                             return std::to_string(c.rate_hz) + "Hz_" + std::to_string(c.end_units) + "of" +
                                    std::to_string(c.units_per_second) + "units";
                         });

// Rendering up to a time hands on every sample that a change at or after it
// cannot reach: the steps, made at twice the rate, reach the 15 samples
// before the time's own, and the half-band filter's output n takes them up
// to 2n + 79. Sample 0 goes once the time is 95 half-samples in.
TEST(RendererLatency, RenderingUpToATimeHandsOnWhatNoLaterChangeReaches) {
    struct Case {
        uint64_t units_per_second;
        uint32_t rate_hz;
        uint64_t until_units;
        uint64_t handed_on;
    };
    const Case cases[] = {
        {kUnitsPerSecond, 48000, 0, 0},
        {kUnitsPerSecond, 48000, 1180753, 0},  // just short of 95/96000 s
        {kUnitsPerSecond, 48000, 1180754, 1},
        {kUnitsPerSecond, 48000, kUnitsPerSecond, 47953},
        {kUnitsPerSecond, 44100, 3 * kUnitsPerSecond + 7, 132253},
        {kUnitsPerSecond, 8000, 12345678901, 82728},
        {kUnitsPerSecond, 192000, 100 * kUnitsPerSecond, 19199953},
        {96000, 48000, 20001, 9954},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate_hz) + " Hz until " + std::to_string(c.until_units));
        NullSink sink;
        SpeakerRenderer renderer({c.units_per_second, c.rate_hz, SpeakerModel::line}, sink);
        renderer.set_level(c.until_units / 2, true);
        renderer.render_until(c.until_units);
        EXPECT_EQ(sink.samples(), c.handed_on);
        EXPECT_FALSE(sink.finished());
    }
}

// --- Chunking ---------------------------------------------------------------

class RendererChunking : public ::testing::TestWithParam<std::tuple<uint32_t, SpeakerModel>> {};

TEST_P(RendererChunking, OutputDoesNotDependOnHowOftenItIsRendered) {
    const auto [rate_hz, model] = GetParam();
    // Bursts of changes one clock apart up to long quiet gaps, well beyond
    // the renderer's buffer.
    std::mt19937_64 random(rate_hz);
    std::vector<uint64_t> changes;
    uint64_t t = 0;
    for (int i = 0; i < 10000; ++i) {
        const int kind = int(random() % 1000);
        const uint64_t gap = kind < 600   ? 1000 * (1 + random() % 60)
                             : kind < 997 ? 1000 * (1 + random() % 3000)
                                          : seconds(1, 10) + random() % seconds(1, 5);
        changes.push_back(t += gap);
    }
    const uint64_t end = t + seconds(1, 10);

    CaptureSink once;
    CaptureSink chunked;
    SpeakerRenderer whole(settings(rate_hz, model), once);
    SpeakerRenderer pieces(settings(rate_hz, model), chunked);
    uint64_t rendered = 0;
    bool high = false;
    for (uint64_t change : changes) {
        high = !high;
        whole.set_level(change, high);
        // Render at random times up to this change, sometimes to exactly it.
        while (random() % 3 == 0) {
            rendered = random() % 4 == 0 ? change : rendered + random() % (change - rendered + 1);
            pieces.render_until(rendered);
        }
        pieces.set_level(change, high);
    }
    whole.finish(end);
    pieces.finish(end);
    ASSERT_EQ(once.samples.size(), chunked.samples.size());
    EXPECT_TRUE(once.samples == chunked.samples);
}

INSTANTIATE_TEST_SUITE_P(RatesAndModels, RendererChunking,
                         ::testing::Combine(::testing::Values(48000u, 44100u, 22050u),
                                            ::testing::Values(SpeakerModel::line, SpeakerModel::cone)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "Hz_" +
                                    (std::get<1>(info.param) == SpeakerModel::line ? "line" : "cone");
                         });

// The same line in a time base k times finer gives the same samples: the
// position arithmetic is exact. One k leaves the reduced time base just
// under 2^40, so that the exact base moves at nearly every change; the
// other takes it beyond, where every position needs a 128-bit division.
class RendererTimeBase : public ::testing::TestWithParam<uint64_t> {};

TEST_P(RendererTimeBase, OutputIsTheSameInAFinerTimeBase) {
    const uint64_t k = GetParam();
    std::mt19937_64 random(k);
    Line line{{}, seconds(2)};
    for (uint64_t t = 0; t < seconds(19, 10);) line.changes.push_back(t += 1 + random() % 60000);
    Line finer{{}, line.end_units * k};
    for (uint64_t t : line.changes) finer.changes.push_back(t * k);
    const std::vector<int16_t> expected = render(line, settings());
    EXPECT_TRUE(render(finer, {kUnitsPerSecond * k, 48000, SpeakerModel::line}) == expected);
}

INSTANTIATE_TEST_SUITE_P(Scales, RendererTimeBase, ::testing::Values(1842989u, 5764801u));

// --- Levels -----------------------------------------------------------------

// The table built into the program at build time is the one the routine
// computes, to the bit.
TEST(RendererStepTable, BuiltTableIsTheComputedOne) {
    auto computed = std::make_unique<audio::step_table::Values>();
    audio::step_table::compute(*computed);
    EXPECT_TRUE(*computed == audio::step_table::kValues);
}

TEST(RendererLevels, StepRisesByTheSwingThenDecaysToZero) {
    const uint64_t step = seconds(1, 10) + 12345;
    const std::vector<int16_t> out = render({{step}, seconds(2)}, settings());
    const double step_sample = double(step) * 48000 / kUnitsPerSecond;
    // The kernels reach 8 samples (the step's 16 at twice the rate) and the
    // half-band filter's 40 on either side.
    for (size_t n = 0; n + 48 < step_sample; ++n) ASSERT_EQ(out[n], 0) << n;
    // Past the kernels, the level follows the 10 Hz DC blocker's decay.
    for (size_t n = size_t(step_sample) + 48; n < out.size(); n += 97) {
        const double expected = kSwingPcm * std::exp(-2 * std::numbers::pi * 10 * (n - step_sample) / 48000);
        ASSERT_NEAR(out[n], expected, 0.0002 * kSwingPcm) << n;
    }
    EXPECT_EQ(out.back(), 0);
}

TEST(RendererLevels, ExtremeDutyCyclesStayInRangeWithoutWrapping) {
    // A 22 kHz carrier with pulses of one clock, high in a low line or low in
    // a high one (duty 2 % or 98 %), then steps across the whole range after
    // the DC blocker has settled on each extreme.
    for (const bool narrow_high : {true, false}) {
        Line line{{}, seconds(3)};
        if (!narrow_high) line.changes.push_back(0);
        for (uint64_t t = seconds(1); t < seconds(2); t += 54 * 1000) {
            line.changes.push_back(t);
            line.changes.push_back(t + 1000);
        }
        line.changes.push_back(seconds(2));
        line.changes.push_back(seconds(5, 2));
        const std::vector<int16_t> out = render(line, settings());
        const auto [low, high] = std::minmax_element(out.begin(), out.end());
        EXPECT_GT(*high, 0.9 * kSwingPcm);
        EXPECT_LT(*low, -0.9 * kSwingPcm);
        EXPECT_LT(*high, 32767);
        EXPECT_GT(*low, -32768);
        for (size_t n = 1; n < out.size(); ++n) ASSERT_LT(std::abs(out[n] - out[n - 1]), 1.5 * kSwingPcm) << n;
    }
}

// --- Spectrum ---------------------------------------------------------------

// The strongest component between 20 Hz and 16 kHz of a 22050 Hz carrier at
// 30 % duty, which has nothing of its own there: everything is aliasing.
// Its edges fall on whole units of a 220.5 MHz time base (the machine's
// 1193.182 MHz cannot place them exactly: rounding them would itself put a
// timing pattern near -100 dBFS into the line). The line then repeats every
// 320 samples; the DFT spans 15 repeats once the DC blocker has settled, so
// there is no leakage between bins.
TEST(RendererSpectrum, CarrierAliasesStayBelowMinus100Dbfs) {
    constexpr uint64_t kUnits = 220500000;
    const Line line = pwm(22050, 3, 10, seconds(4, 10, kUnits), kUnits);
    const std::vector<int16_t> out = render(line, {kUnits, 48000, SpeakerModel::line});
    const size_t start = 12000, count = 4800;
    double worst = 0, worst_hz = 0;
    for (int bin = 2; bin <= 1600; ++bin) {
        const double a = amplitude(out, start, count, bin * 10.0, 48000);
        if (a > worst) worst = a, worst_hz = bin * 10.0;
    }
    RecordProperty("worst_alias_dbfs", std::to_string(dbfs(worst)));
    EXPECT_LT(dbfs(worst), -100) << "at " << worst_hz << " Hz";
}

// A carrier above half the output rate (near 0.6 of it, where it would fold
// back to 0.4; or just above half, as 11.05 kHz at 22050 Hz), and
// every harmonic of it, comes back at least 100 dB down anywhere below 0.45
// of the rate, at low rates and high; the line's own harmonics below 0.45 of
// the rate are not aliases and are stepped over.
struct AliasCase {
    uint32_t rate_hz;
    uint32_t period_clocks;  // of the carrier, on the timer's clock
};

void PrintTo(const AliasCase& c, std::ostream* out) { *out << c.rate_hz << " Hz"; }

class RendererAliasing : public ::testing::TestWithParam<AliasCase> {};

TEST_P(RendererAliasing, NothingFromAboveHalfTheRateComesBackInTheBand) {
    const AliasCase& c = GetParam();
    constexpr uint64_t kUnitsPerClock = 1000;
    Line line{{}, seconds(1, 2)};
    for (uint64_t t = 0; t + c.period_clocks * kUnitsPerClock < line.end_units; t += c.period_clocks * kUnitsPerClock) {
        line.changes.push_back(t);
        line.changes.push_back(t + c.period_clocks * kUnitsPerClock * 3 / 10);
    }
    const std::vector<int16_t> out = render(line, {kUnitsPerSecond, c.rate_hz, SpeakerModel::line});
    const double carrier_hz = 1193182.0 / c.period_clocks;
    const auto [worst, worst_hz] = spectrum::worst_spur(out, c.rate_hz, carrier_hz, 5);
    RecordProperty("worst_alias_dbfs", std::to_string(dbfs(worst)));
    EXPECT_LT(dbfs(worst), -100) << "at " << worst_hz << " Hz, carrier " << carrier_hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Rates, RendererAliasing,
                         ::testing::Values(AliasCase{8000, 249}, AliasCase{11025, 180}, AliasCase{22050, 90},
                                           AliasCase{22050, 108}, AliasCase{44100, 45}, AliasCase{48000, 41},
                                           AliasCase{96000, 21}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate_hz) + "Hz_carrier" +
                                    std::to_string(1193182 / info.param.period_clocks) + "Hz";
                         });

// A square wave's fundamental comes out at its ideal amplitude, 2/pi of the
// swing, in the bass and in the treble alike.
class RendererResponse : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RendererResponse, SquareWaveFundamentalIsNotBoostedOrCut) {
    const uint32_t rate_hz = GetParam();
    for (const uint32_t tone_hz : {1000u, 10000u}) {
        const std::vector<int16_t> out = render(pwm(tone_hz, 1, 2, seconds(1, 2)), settings(rate_hz));
        const double measured = amplitude(out, rate_hz / 4, rate_hz / 10, tone_hz, rate_hz);
        const double ideal = kSwingPcm * 2 / std::numbers::pi;
        EXPECT_NEAR(20 * std::log10(measured / ideal), 0.0, 0.1) << tone_hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RendererResponse, ::testing::Values(48000u, 44100u));

// The cone model's two third-order Butterworth filters, as designed by the
// bilinear transform: |H| = 1 / sqrt(1 + (w/wc)^6) with warped frequencies.
TEST(RendererSpectrum, ConeModelCutsTheTrebleAsDesigned) {
    auto warped = [](double hz) { return std::tan(std::numbers::pi * hz / 48000); };
    auto cone_db = [&](double hz) {
        const double low_pass = std::pow(warped(hz) / warped(4300), 6);
        const double high_pass = std::pow(warped(120) / warped(hz), 6);
        return -10 * std::log10((1 + low_pass) * (1 + high_pass));
    };
    double level_db[2];
    const uint32_t tones_hz[2] = {1000, 10000};
    for (int i = 0; i < 2; ++i) {
        const std::vector<int16_t> out =
            render(pwm(tones_hz[i], 1, 2, seconds(1, 2)), settings(48000, SpeakerModel::cone));
        level_db[i] = 20 * std::log10(amplitude(out, 12000, 4800, tones_hz[i], 48000));
    }
    const double designed_db = cone_db(10000) - cone_db(1000);
    EXPECT_NEAR(level_db[1] - level_db[0], designed_db, 0.1);
    // About 25 dB: the analog prototype's 22 dB, steeper near the Nyquist limit.
    EXPECT_NEAR(designed_db, -25.4, 0.1);
}

}  // namespace
}  // namespace audio
