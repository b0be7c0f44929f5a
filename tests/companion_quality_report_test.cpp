// The quality figures on inputs whose answers are known: widths placed by
// hand, levels of plain signals, and a sound that is the source delayed,
// scaled and with noise of a known level added.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "companion/core/quality_report.h"

namespace {

using companion::PulseWrite;

TEST(QualityReport, ClippedWhenThePulseHasNotEndedByTheNextWidth) {
    // Times in thousandths of a clock: a count N ends N + 1 clocks after the
    // clock edge before its write.
    std::vector<PulseWrite> writes{{0, 98}, {100000, 99}, {200000, 98}, {300000, 0}, {400700, 99}, {500000, 1}};
    auto figures = companion::pulse_figures(writes);
    EXPECT_EQ(figures.writes, 6u);
    EXPECT_NEAR(figures.write_rate_hz, 1193182.0 / 100, 1e-6);
    // 98 ends at 99, before the next width; 99 ends at 200, the next width's
    // time: clipped; 98 ends at 299; 0 lasts 65536 clocks: clipped; 99
    // written at 400.7 ends at edge 500, the next width's time: clipped.
    EXPECT_DOUBLE_EQ(figures.clipped_share, 3.0 / 6);
    EXPECT_EQ(figures.narrowest_count, 1u);
    EXPECT_EQ(figures.widest_count, 65536u);
}

TEST(QualityReport, LevelsOfPlainSignals) {
    std::vector<int16_t> square(1000), sine(48000), silence(100);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 16384 : -16384;
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(std::lround(16384 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
    auto levels = companion::level_figures(square.data(), square.size());
    EXPECT_NEAR(levels.peak_dbfs, -6.02, 0.01);
    EXPECT_NEAR(levels.rms_dbfs, -6.02, 0.01);
    levels = companion::level_figures(sine.data(), sine.size());
    EXPECT_NEAR(levels.peak_dbfs, -6.02, 0.01);
    EXPECT_NEAR(levels.rms_dbfs, -9.03, 0.01);
    levels = companion::level_figures(silence.data(), silence.size());
    EXPECT_TRUE(std::isinf(levels.peak_dbfs) && levels.peak_dbfs < 0);
}

TEST(QualityReport, FitFindsGainDelayAndTheNoiseLevel) {
    // Two tones well inside the band, so a fractional delay is exact.
    auto source_at = [](double t) {
        return 0.5 * std::sin(2 * std::numbers::pi * 0.013 * t) + 0.3 * std::sin(2 * std::numbers::pi * 0.071 * t);
    };
    std::mt19937 generator(5);
    std::normal_distribution<double> noise(0, 1);
    std::vector<float> source(20000), played(20000);
    double signal_energy = 0, noise_energy = 0;
    for (size_t k = 0; k < source.size(); ++k) {
        source[k] = float(source_at(double(k)));
        double clean = -0.6 * source_at(double(k) - 2.3);
        double added = 0.006 * noise(generator);
        played[k] = float(clean + added);
        signal_energy += clean * clean;
        noise_energy += added * added;
    }
    auto fit = companion::fit_signal(source, played, 8);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->gain, -0.6, 0.002);
    EXPECT_NEAR(fit->delay_samples, 2.3, 0.05);
    EXPECT_NEAR(fit->snr_db, 10 * std::log10(signal_energy / noise_energy), 1.0);
    EXPECT_FALSE(companion::fit_signal(std::vector<float>(10), std::vector<float>(10), 8));
}

}  // namespace
