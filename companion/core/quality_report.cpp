#include "companion/core/quality_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "basics/player_facts.h"

namespace companion {
namespace {

constexpr double kFullScale = 32768.0;
// Half-width of the windowed-sinc interpolator that shifts the source by the
// fraction of a sample found for the delay.
constexpr int kShiftTaps = 24;
// The delay is searched on at most this many samples; the fit uses them all.
constexpr size_t kSearchSamples = 1 << 18;

std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

uint64_t pulse_clocks(uint8_t count) { return count == 0 ? 65536 : uint64_t(count) + 1; }

double decibels(double ratio) {
    return ratio > 0 ? 20 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

// Correlation of source[k] with played[k + lag] over the first n samples.
double correlation(const std::vector<float>& source, const std::vector<float>& played, int lag, size_t n) {
    double sum = 0;
    for (size_t k = 0; k < n; ++k) {
        int64_t j = int64_t(k) + lag;
        if (j < 0 || j >= int64_t(played.size())) continue;
        sum += double(source[k]) * played[size_t(j)];
    }
    return sum;
}

// The taps of a Blackman-windowed sinc that delays a sound by fraction of a
// sample (0 to 1): out[k] = sum of taps[j] × in[k − kShiftTaps + j].
std::vector<double> shift_taps(double fraction) {
    std::vector<double> taps(2 * kShiftTaps);
    for (int j = 0; j < 2 * kShiftTaps; ++j) {
        double x = double(kShiftTaps - j) - fraction;
        double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        double window = 0.42 + 0.5 * std::cos(std::numbers::pi * x / kShiftTaps) + 0.08 * std::cos(2 * std::numbers::pi * x / kShiftTaps);
        taps[size_t(j)] = sinc * window;
    }
    return taps;
}

std::string number_or_null(double value, const char* pattern) {
    return std::isfinite(value) ? format(pattern, value) : "null";
}

std::string decibel_text(double value) { return std::isfinite(value) ? format("%.1f", value) : "-inf"; }

}  // namespace

PulseFigures pulse_figures(const std::vector<PulseWrite>& writes) {
    PulseFigures figures;
    figures.writes = writes.size();
    if (writes.empty()) return figures;
    uint64_t span = writes.back().time_milliclocks - writes.front().time_milliclocks;
    if (writes.size() > 1 && span > 0)
        figures.write_rate_hz = double(writes.size() - 1) * double(kTimerClockHz) * kMilliclocksPerClock / double(span);
    // The last width has no successor: it is given the mean period.
    uint64_t mean_period = writes.size() > 1 ? span / (writes.size() - 1) : std::numeric_limits<uint64_t>::max();

    size_t clipped = 0;
    figures.narrowest_count = 65536;
    for (size_t i = 0; i < writes.size(); ++i) {
        uint64_t time = writes[i].time_milliclocks;
        uint64_t next = i + 1 < writes.size() ? writes[i + 1].time_milliclocks : time + mean_period;
        uint64_t edge = time / kMilliclocksPerClock * kMilliclocksPerClock;
        uint64_t clocks = pulse_clocks(writes[i].count);
        if (next != std::numeric_limits<uint64_t>::max() && edge + clocks * kMilliclocksPerClock >= next) ++clipped;
        uint32_t count = writes[i].count == 0 ? 65536 : writes[i].count;
        figures.narrowest_count = std::min(figures.narrowest_count, count);
        figures.widest_count = std::max(figures.widest_count, count);
    }
    figures.clipped_share = double(clipped) / double(writes.size());
    return figures;
}

LevelFigures level_figures(const int16_t* samples, size_t count) {
    double peak = 0, energy = 0;
    for (size_t i = 0; i < count; ++i) {
        double value = samples[i];
        peak = std::max(peak, std::fabs(value));
        energy += value * value;
    }
    LevelFigures figures;
    figures.peak_dbfs = decibels(peak / kFullScale);
    figures.rms_dbfs = count ? decibels(std::sqrt(energy / double(count)) / kFullScale) : decibels(0);
    return figures;
}

std::optional<SignalFit> fit_signal(const std::vector<float>& source, const std::vector<float>& played,
                                    int max_lag) {
    size_t n = std::min(source.size(), played.size());
    if (n < size_t(4 * (max_lag + kShiftTaps))) return std::nullopt;

    // The whole-sample lag with the strongest correlation, either sign.
    size_t search = std::min(n, kSearchSamples);
    std::vector<double> correlations;
    int best = -max_lag - 1;
    for (int lag = -max_lag - 1; lag <= max_lag + 1; ++lag) {
        correlations.push_back(correlation(source, played, lag, search));
        if (lag >= -max_lag && lag <= max_lag &&
            std::fabs(correlations.back()) > std::fabs(correlations[size_t(best + max_lag + 1)]))
            best = lag;
    }
    // A parabola through the peak and its neighbours places it between samples.
    size_t at = size_t(best + max_lag + 1);
    double sign = correlations[at] < 0 ? -1 : 1;
    double left = sign * correlations[at - 1], centre = sign * correlations[at], right = sign * correlations[at + 1];
    double curvature = left - 2 * centre + right;
    double fraction = curvature < 0 ? std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) : 0;
    double delay = best + fraction;

    // played[k] ≈ gain × source(k − delay), over the samples where the
    // interpolator has the source on both sides.
    int64_t whole = int64_t(std::floor(delay));
    std::vector<double> taps = shift_taps(delay - double(whole));
    double source_energy = 0, cross = 0, played_energy = 0;
    for (size_t k = 0; k < n; ++k) {
        int64_t first = int64_t(k) - whole - kShiftTaps;
        if (first < 0 || first + 2 * kShiftTaps > int64_t(source.size())) continue;
        double s = 0;
        for (int j = 0; j < 2 * kShiftTaps; ++j) s += taps[size_t(j)] * source[size_t(first + j)];
        double p = played[k];
        source_energy += s * s;
        cross += s * p;
        played_energy += p * p;
    }
    if (source_energy <= 0) return std::nullopt;
    SignalFit fit;
    fit.gain = cross / source_energy;
    fit.delay_samples = delay;
    double signal = fit.gain * fit.gain * source_energy;
    double noise = std::max(0.0, played_energy - 2 * fit.gain * cross + signal);
    fit.snr_db = noise > 0 ? 10 * std::log10(signal / noise) : std::numeric_limits<double>::infinity();
    return fit;
}

std::string report_text(const QualityReport& r) {
    std::string text = "Quality of the run\n";
    std::string setting = r.setting_is_delay ? format("delay %d", r.setting) : format("%d Hz asked", r.setting);
    text += format("  program   %s on %s, %s%s\n", r.program.c_str(), r.profile.c_str(), setting.c_str(),
                   r.parts > 1 ? format(", in %u parts", r.parts).c_str() : "");
    text += format("  rate      %.2f Hz played, the samples made for %.2f Hz from the file's %.0f Hz: "
                   "pitch error %+.3f %%\n",
                   r.played_rate_hz, r.made_for_rate_hz, r.file_rate_hz, 100 * r.rate_error());
    text += format("  clipped   %.2f %% of the samples filled their whole sample period\n",
                   100 * r.pulses.clipped_share);
    text += format("  widths    %u to %u used, of the volume rule's %u to %u (the period holds up to %u)\n",
                   r.pulses.narrowest_count, r.pulses.widest_count, r.span_narrowest, r.span_widest,
                   r.period_widest);
    text += format("  level     peak %s dBFS, RMS %s dBFS\n", decibel_text(r.levels.peak_dbfs).c_str(),
                   decibel_text(r.levels.rms_dbfs).c_str());
    if (r.fit)
        text += format("  SNR       %.1f dB against the source band-limited to %.0f Hz "
                       "(gain %.3f, delay %.2f samples fitted)\n",
                       r.fit->snr_db, r.played_rate_hz / 2, r.fit->gain, r.fit->delay_samples);
    else
        text += "  SNR       not measured: the sound is too short or the source silent\n";
    return text;
}

std::string report_json(const QualityReport& r) {
    std::string json = "{";
    json += format("\"program\": \"%s\", \"profile\": \"%s\", ", r.program.c_str(), r.profile.c_str());
    json += format(r.setting_is_delay ? "\"delay\": %d, " : "\"rate_asked_hz\": %d, ", r.setting);
    json += format("\"parts\": %u, \"file_rate_hz\": %.3f, \"made_for_rate_hz\": %.6f, \"played_rate_hz\": %.6f, ",
                   r.parts, r.file_rate_hz, r.made_for_rate_hz, r.played_rate_hz);
    json += format("\"rate_error\": %.9f, \"widths_written\": %zu, \"clipped_share\": %.9f, ", r.rate_error(),
                   r.pulses.writes, r.pulses.clipped_share);
    json += format("\"widths_used\": [%u, %u], \"widths_span\": [%u, %u], \"period_widest\": %u, ",
                   r.pulses.narrowest_count, r.pulses.widest_count, r.span_narrowest, r.span_widest,
                   r.period_widest);
    json += "\"peak_dbfs\": " + number_or_null(r.levels.peak_dbfs, "%.3f") + ", ";
    json += "\"rms_dbfs\": " + number_or_null(r.levels.rms_dbfs, "%.3f") + ", ";
    if (r.fit)
        json += "\"snr_db\": " + number_or_null(r.fit->snr_db, "%.3f") + format(", \"gain\": %.6f, \"delay_samples\": %.4f", r.fit->gain, r.fit->delay_samples);
    else
        json += "\"snr_db\": null";
    return json + "}\n";
}

}  // namespace companion
