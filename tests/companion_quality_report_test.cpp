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
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = int16_t(std::lround(16384 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)));
    auto levels = companion::level_figures(square.data(), square.size());
    EXPECT_NEAR(levels.peak_dbfs, -6.02, 0.01);
    EXPECT_NEAR(levels.rms_dbfs, -6.02, 0.01);
    levels = companion::level_figures(sine.data(), sine.size());
    EXPECT_NEAR(levels.peak_dbfs, -6.02, 0.01);
    EXPECT_NEAR(levels.rms_dbfs, -9.03, 0.01);
    levels = companion::level_figures(silence.data(), silence.size());
    EXPECT_TRUE(std::isinf(levels.peak_dbfs) && levels.peak_dbfs < 0);
}

// A sound through a filter no single gain and delay describe (a low-pass
// with an echo), plus noise of a known level: the SNR is the filtered
// sound's energy against the noise's, whatever the filter.
struct FilteredCase {
    std::vector<float> source, played;
    double snr_db;
};
FilteredCase filtered_with_noise(size_t count, double noise_level) {
    std::mt19937 generator(5);
    std::normal_distribution<double> noise(0, 1);
    FilteredCase c{std::vector<float>(count), std::vector<float>(count), 0};
    // Band-limited noise as the source: every frequency the filter shapes.
    double smooth = 0;
    for (size_t k = 0; k < count; ++k) c.source[k] = float(smooth = 0.7 * smooth + 0.3 * noise(generator));
    double signal_energy = 0, noise_energy = 0, state = 0;
    for (size_t k = 0; k < count; ++k) {
        state = 0.6 * state + 0.4 * (k >= 3 ? c.source[k - 3] : 0);
        double clean = -0.5 * state + (k >= 20 ? 0.2 * c.source[k - 20] : 0);
        double added = noise_level * noise(generator);
        c.played[k] = float(clean + added);
        if (k >= 1600) {  // from the tenth of a second at 16000 Hz the measure counts
            signal_energy += clean * clean;
            noise_energy += added * added;
        }
    }
    c.snr_db = 10 * std::log10(signal_energy / noise_energy);
    return c;
}

TEST(SignalFit, CountsWhatNoLinearFilterExplains) {
    for (double noise_level : {0.001, 0.01, 0.1}) {
        SCOPED_TRACE(noise_level);
        FilteredCase c = filtered_with_noise(48000, noise_level);
        auto fit = companion::fit_signal(c.source, c.played, 16000);
        ASSERT_EQ(fit.outcome, companion::SignalFit::Outcome::measured);
        ASSERT_TRUE(fit.snr_db);
        EXPECT_NEAR(*fit.snr_db, c.snr_db, 0.3);
        EXPECT_LT(*fit.gain, 0);
    }
}

// Fed in blocks of any size, the figures are those of the whole sound, to
// the last bit: the lag is searched once the first seconds are in, the
// pairs summed in chunks at fixed places from there.
TEST(SignalFit, BlockByBlockGivesTheWholeSoundsFigures) {
    FilteredCase c = filtered_with_noise(200000, 0.02);
    auto whole = companion::fit_signal(c.source, c.played, 16000);
    companion::SignalFitAccumulator blocks(16000);
    std::mt19937 generator(9);
    for (size_t at = 0; at < c.source.size();) {
        size_t count = std::min<size_t>(c.source.size() - at, generator() % 30000);
        blocks.add(c.source.data() + at, c.played.data() + at, count);
        at += count;
    }
    auto fed = blocks.finish();
    ASSERT_TRUE(whole.snr_db && fed.snr_db);
    EXPECT_EQ(*fed.snr_db, *whole.snr_db);
    EXPECT_EQ(*fed.gain, *whole.gain);
    EXPECT_EQ(*fed.delay_samples, *whole.delay_samples);
    EXPECT_EQ(fed.hiss_db, whole.hiss_db);
}

// A silent source, a played sound that lags by the most the search looks
// at (the correlation's peak at the search's first lag and at its last), and
// sounds too short: figures where they exist and null where not, nothing
// read outside the correlations searched (the sanitizer build checks).
TEST(SignalFit, SilenceLagsAtTheEdgesAndShortSounds) {
    using Outcome = companion::SignalFit::Outcome;
    std::vector<float> silence(16000), noise(16000);
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    for (float& value : noise) value = level(generator);
    auto fit = companion::fit_signal(silence, noise, 16000);
    EXPECT_EQ(fit.outcome, Outcome::silent_source);
    EXPECT_FALSE(fit.snr_db || fit.gain || fit.delay_samples || fit.hiss_db);

    std::normal_distribution<double> hiss(0, 0.001);
    for (int lag : {-16, 16, 0}) {  // the search reaches ±16 samples (1 ms) at 16000 Hz
        SCOPED_TRACE(lag);
        std::vector<float> played(noise.size());
        double signal = 0, added = 0;
        for (size_t k = 0; k < played.size(); ++k) {
            int64_t from = int64_t(k) - lag;
            double clean = from >= 0 && from < int64_t(noise.size()) ? 0.5 * noise[size_t(from)] : 0.0;
            double extra = hiss(generator);
            played[k] = float(clean + extra);
            if (k >= 1600) signal += clean * clean, added += extra * extra;
        }
        fit = companion::fit_signal(noise, played, 16000);
        ASSERT_EQ(fit.outcome, Outcome::measured);
        EXPECT_NEAR(*fit.delay_samples, lag, 0.5);
        EXPECT_NEAR(*fit.gain, 0.5, 0.01);
        ASSERT_TRUE(fit.snr_db);
        EXPECT_NEAR(*fit.snr_db, 10 * std::log10(signal / added), 0.3);
    }
    // A sample that is not a number in either sound: said so, no figure.
    for (bool in_source : {true, false}) {
        std::vector<float> source(noise), played(noise);
        (in_source ? source : played)[9000] = in_source ? NAN : INFINITY;
        fit = companion::fit_signal(source, played, 16000);
        EXPECT_EQ(fit.outcome, Outcome::not_numbers);
        EXPECT_FALSE(fit.snr_db || fit.gain || fit.delay_samples || fit.hiss_db);
    }
    // Nothing played: no SNR to give.
    fit = companion::fit_signal(noise, silence, 16000);
    EXPECT_EQ(fit.outcome, Outcome::measured);
    EXPECT_FALSE(fit.snr_db);
    EXPECT_EQ(companion::fit_signal(std::vector<float>(10), std::vector<float>(10), 16000).outcome, Outcome::too_short);
    EXPECT_EQ(companion::fit_signal({}, {}, 16000).outcome, Outcome::too_short);
}

// Speech-like bursts with pauses between them: noise of a known level only
// in the pauses gives a hiss of that level against the bursts in the band.
TEST(SignalFit, HissIsThePausesLevelAgainstTheSoundsInTheSpeechBand) {
    const double rate_hz = 16000;
    std::vector<float> source(size_t(rate_hz * 4)), played(source.size());
    std::mt19937 generator(11);
    std::normal_distribution<double> noise(0, 1);
    double burst_energy = 0, pause_energy = 0;
    size_t burst_count = 0, pause_count = 0;
    for (size_t k = 0; k < source.size(); ++k) {
        double t = double(k) / rate_hz;
        bool sounding = std::fmod(t, 0.5) < 0.3;
        // 1 kHz, inside the band, with every filter edge far from it.
        double tone = sounding ? 0.5 * std::sin(2 * std::numbers::pi * 1000 * t) : 0;
        double hiss = sounding ? 0 : 0.005 * std::sin(2 * std::numbers::pi * 1500 * t + noise(generator) * 0.01);
        source[k] = float(tone);
        played[k] = float(tone + hiss);
        // Away from the burst's edges, where the speech band's filters ring.
        double in_block = std::fmod(t, 0.5);
        if (sounding && in_block > 0.02 && in_block < 0.28) burst_energy += tone * tone, ++burst_count;
        if (!sounding && in_block > 0.35) pause_energy += hiss * hiss, ++pause_count;
    }
    auto fit = companion::fit_signal(source, played, rate_hz);
    ASSERT_TRUE(fit.hiss_db);
    EXPECT_NEAR(*fit.hiss_db,
                10 * std::log10((pause_energy / double(pause_count)) / (burst_energy / double(burst_count))), 1.0);
    // A tone with no pause has no hiss to give.
    std::vector<float> steady(source.size());
    for (size_t k = 0; k < steady.size(); ++k)
        steady[k] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(k) / rate_hz));
    EXPECT_FALSE(companion::fit_signal(steady, steady, rate_hz).hiss_db);
}

// The pulse figures fed in blocks are those of all the writes at once.
TEST(QualityReport, PulseFiguresFedInBlocks) {
    std::vector<PulseWrite> writes{{0, 98}, {100000, 99}, {200000, 98}, {300000, 0}, {400700, 99}, {500000, 1}};
    companion::PulseAccumulator blocks;
    blocks.add(writes.data(), 2);
    blocks.add(writes.data() + 2, 0);
    blocks.add(writes.data() + 2, 4);
    auto fed = blocks.figures(), whole = companion::pulse_figures(writes);
    EXPECT_EQ(fed.clipped_share, whole.clipped_share);
    EXPECT_EQ(fed.write_rate_hz, whole.write_rate_hz);
    EXPECT_EQ(fed.narrowest_count, whole.narrowest_count);
    EXPECT_EQ(fed.widest_count, whole.widest_count);
}

// The JSON object holds no number that is not one: null where a figure
// does not exist.
TEST(QualityReport, JsonHasNullWhereAFigureDoesNotExist) {
    companion::QualityReport report;
    report.program = "blipirq";
    report.profile = "286-12";
    report.levels = companion::level_figures(nullptr, 0);
    report.played_rate_hz = NAN;
    report.fit.outcome = companion::SignalFit::Outcome::silent_source;
    std::string json = companion::report_json(report);
    for (const char* word : {"nan", "inf", "NAN", "INF"}) EXPECT_EQ(json.find(word), std::string::npos) << json;
    EXPECT_NE(json.find("\"peak_dbfs\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"played_rate_hz\": null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"source_silent\": true, \"snr_db\": null"), std::string::npos) << json;
    EXPECT_NE(companion::report_text(report).find("SNR       not measured: the source is silent"), std::string::npos);
}

}  // namespace
