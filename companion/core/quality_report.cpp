/*
 * Turns a run's pulse widths and rendered samples into figures, and prints those with a signal fit
 * made elsewhere as text or JSON. The two accumulators take their input in blocks of any size and
 * can give figures at any point; pulse_figures and level_figures wrap them for data held in one
 * piece. Figures that do not exist travel as minus infinity or an empty optional, and the two
 * writers put them in words, as -inf or as null.
 */
#include "companion/core/quality_report.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "companion/core/play_rate.h"
#include "companion/core/text_format.h"

namespace companion {
namespace {

// Makes a sample of -32768 exactly 0 dBFS, while 32767 lies just below it.
constexpr double kFullScale = 32768.0;

// The timer treats a count of 0 as 65536, the longest count, so 0 must not pass for the shortest
// pulse.
uint64_t pulse_clocks(uint8_t count) { return count == 0 ? 65536 : uint64_t(count) + 1; }

// Silence gives minus infinity rather than a call to log10 with 0.
double decibels(double ratio) { return ratio > 0 ? 20 * std::log10(ratio) : -std::numeric_limits<double>::infinity(); }

// JSON has no infinity or NaN. The pattern must hold exactly one conversion for a double.
std::string number_or_null(double value, const char* pattern) {
    return std::isfinite(value) ? format(pattern, value) : "null";
}

std::string decibel_text(double value) { return std::isfinite(value) ? format("%.1f", value) : "-inf"; }

}  // namespace

void PulseAccumulator::take(const PulseWrite& write, uint64_t next_milliclocks) {
    // The pulse is taken to begin at the whole timer clock at or before the write, so the fraction
    // of a clock is dropped.
    uint64_t edge = write.time_milliclocks / kMilliclocksPerClock * kMilliclocksPerClock;
    // A pulse that ends exactly at the next write counts as clipped, since the line has no time to
    // return between them. At a period of 75 clocks, written on whole clocks, count 73 lasts 74
    // and fits, while count 74 lasts 75 and is clipped.
    if (edge + pulse_clocks(write.count) * kMilliclocksPerClock >= next_milliclocks) ++clipped_;
    // Ranked by its real length, so that a 0 raises the widest count and does not become the
    // narrowest.
    uint32_t count = write.count == 0 ? 65536 : write.count;
    narrowest_count_ = std::min(narrowest_count_, count);
    widest_count_ = std::max(widest_count_, count);
}

void PulseAccumulator::add(const PulseWrite* writes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // A width can be judged only when the time of the next is known, so the newest one waits
        // in last_, also across calls. Splitting the writes into blocks therefore changes nothing,
        // but they must come in time order.
        if (last_) take(*last_, writes[i].time_milliclocks);
        else first_milliclocks_ = writes[i].time_milliclocks;
        last_ = writes[i];
        ++writes_;
    }
}

PulseFigures PulseAccumulator::figures() const {
    PulseFigures figures;
    figures.writes = writes_;
    // With no writes the default figures are returned, which also avoids the division by writes_
    // below.
    if (!last_) return figures;
    uint64_t span = last_->time_milliclocks - first_milliclocks_;
    // N writes enclose N - 1 periods: 3 writes spanning 150 clocks give 2 * 1193182 / 150, about
    // 15909 Hz. A span of 0 leaves the rate at its default.
    if (writes_ > 1 && span > 0)
        figures.write_rate_hz = double(writes_ - 1) * double(kTimerClockHz) * kMilliclocksPerClock / double(span);
    // The last width has no successor: it is given the mean period (a
    // lone width never clips).
    PulseAccumulator last = *this;
    // Done on a copy, so figures() leaves the accumulator as it is and more writes can be added
    // afterwards.
    last.take(*last_,
              writes_ > 1 ? last_->time_milliclocks + span / (writes_ - 1) : std::numeric_limits<uint64_t>::max());
    figures.clipped_share = double(last.clipped_) / double(writes_);
    figures.narrowest_count = last.narrowest_count_;
    figures.widest_count = last.widest_count_;
    return figures;
}

PulseFigures pulse_figures(const std::vector<PulseWrite>& writes) {
    PulseAccumulator accumulator;
    accumulator.add(writes.data(), writes.size());
    return accumulator.figures();
}

void LevelAccumulator::add(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Widened to double first, because the absolute value of -32768 does not fit in 16 bits.
        double value = samples[i];
        peak_ = std::max(peak_, std::fabs(value));
        energy_ += value * value;
    }
    count_ += count;
}

LevelFigures LevelAccumulator::figures() const {
    LevelFigures figures;
    figures.peak_dbfs = decibels(peak_ / kFullScale);
    // No samples count as silence, which avoids dividing by zero. A constant 16384 has an RMS of
    // half full scale, about -6.0 dBFS.
    figures.rms_dbfs = count_ ? decibels(std::sqrt(energy_ / double(count_)) / kFullScale) : decibels(0);
    return figures;
}

LevelFigures level_figures(const int16_t* samples, size_t count) {
    LevelAccumulator accumulator;
    accumulator.add(samples, count);
    return accumulator.figures();
}

std::string report_text(const QualityReport& r) {
    std::string text = "Quality of the run\n";
    std::string setting = r.setting_is_delay ? format("delay %d", r.setting) : format("%d Hz asked", r.setting);
    text += format("  program   %s on %s, %s%s\n", r.program.c_str(), r.profile.c_str(), setting.c_str(),
                   r.parts > 1 ? format(", in %u parts", r.parts).c_str() : "");
    // rate_error() is a fraction and is shown in percent here; the JSON keeps the fraction. The
    // same holds for clipped_share.
    text += format("  rate      %.2f Hz played, the samples made for %.2f Hz from the file's %.0f Hz: "
                   "pitch error %+.3f %%\n",
                   r.played_rate_hz, r.made_for_rate_hz, r.file_rate_hz, 100 * r.rate_error());
    text +=
        format("  clipped   %.2f %% of the samples filled their whole sample period\n", 100 * r.pulses.clipped_share);
    text += format("  widths    %u to %u used, of the volume rule's %u to %u (the period holds up to %u)\n",
                   r.pulses.narrowest_count, r.pulses.widest_count, r.span_narrowest, r.span_widest, r.period_widest);
    text += format("  level     peak %s dBFS, RMS %s dBFS\n", decibel_text(r.levels.peak_dbfs).c_str(),
                   decibel_text(r.levels.rms_dbfs).c_str());
    const SignalFit& fit = r.fit;
    // Half the rate the samples were made for, the highest frequency they can carry.
    const double band_hz = r.made_for_rate_hz / 2;
    // The outcomes without a measurement end the report here, so the hiss line is left out as
    // well.
    switch (fit.outcome) {
    case SignalFit::Outcome::too_short: text += "  SNR       not measured: the sound is too short\n"; return text;
    case SignalFit::Outcome::silent_source: text += "  SNR       not measured: the source is silent\n"; return text;
    case SignalFit::Outcome::not_numbers:
        text += "  SNR       not measured: the sounds hold samples that are not numbers (NaN or infinite)\n";
        return text;
    case SignalFit::Outcome::measured: break;
    }
    // Even a measured fit can lack an SNR, so each optional is tested on its own; a missing delay
    // or gain prints as 0.
    if (fit.snr_db)
        text += format("  SNR       %.1f dB up to %.0f Hz: the playback's noise and distortion, beyond the best "
                       "%.0f ms linear filter of the source (delay %.2f samples, gain %.3f)\n",
                       *fit.snr_db, band_hz, 1000 * SignalFitAccumulator::kFilterSeconds, fit.delay_samples.value_or(0),
                       fit.gain.value_or(0));
    else text += "  SNR       not measured: nothing was played, or nothing but the source filtered\n";
    if (fit.hiss_db)
        text += format("  hiss      %.1f dB in the source's pauses, 300 to 3400 Hz, against the same band while it "
                       "sounds\n",
                       *fit.hiss_db);
    else text += "  hiss      not measured: the source has no pauses, or nothing sounds between them\n";
    return text;
}

std::string report_json(const QualityReport& r) {
    std::string json = "{";
    // Both strings are inserted without escaping, so they must hold no quotation marks,
    // backslashes or control characters.
    json += format("\"program\": \"%s\", \"profile\": \"%s\", ", r.program.c_str(), r.profile.c_str());
    // The key changes with the kind of setting, so a reader has to look for either one. Both
    // patterns take a single int.
    json += format(r.setting_is_delay ? "\"delay\": %d, " : "\"rate_asked_hz\": %d, ", r.setting);
    json += format("\"parts\": %u, ", r.parts);
    json += "\"file_rate_hz\": " + number_or_null(r.file_rate_hz, "%.3f") + ", ";
    json += "\"made_for_rate_hz\": " + number_or_null(r.made_for_rate_hz, "%.6f") + ", ";
    json += "\"played_rate_hz\": " + number_or_null(r.played_rate_hz, "%.6f") + ", ";
    json += "\"rate_error\": " + number_or_null(r.rate_error(), "%.9f") + ", ";
    json += format("\"widths_written\": %zu, ", r.pulses.writes);
    json += "\"clipped_share\": " + number_or_null(r.pulses.clipped_share, "%.9f") + ", ";
    json += format("\"widths_used\": [%u, %u], \"widths_span\": [%u, %u], \"period_widest\": %u, ",
                   r.pulses.narrowest_count, r.pulses.widest_count, r.span_narrowest, r.span_widest, r.period_widest);
    json += "\"peak_dbfs\": " + number_or_null(r.levels.peak_dbfs, "%.3f") + ", ";
    json += "\"rms_dbfs\": " + number_or_null(r.levels.rms_dbfs, "%.3f") + ", ";
    // An empty optional and a value that is not finite both become null, and the key is written
    // either way.
    auto optional_number = [](const std::optional<double>& value, const char* pattern) {
        return value ? number_or_null(*value, pattern) : std::string("null");
    };
    // A sound that is too short or holds NaN also gives false here, so a null snr_db does not say
    // which of these was the reason.
    json += format("\"source_silent\": %s, ", r.fit.outcome == SignalFit::Outcome::silent_source ? "true" : "false");
    json += "\"snr_db\": " + optional_number(r.fit.snr_db, "%.3f") + ", ";
    json += "\"snr_band_hz\": " + number_or_null(r.made_for_rate_hz / 2, "%.3f") + ", ";
    json += "\"hiss_db\": " + optional_number(r.fit.hiss_db, "%.3f") + ", ";
    json += "\"gain\": " + optional_number(r.fit.gain, "%.6f") + ", ";
    json += "\"delay_samples\": " + optional_number(r.fit.delay_samples, "%.4f");
    return json + "}\n";
}

}  // namespace companion
