// Quality of the rendered sound, against targets:
//   - worst alias: a constant-duty PWM line (22050 Hz carrier, 30 % duty)
//     rendered at 48 kHz; the highest spectral line from 20 Hz to 16 kHz;
//   - SINAD of a 997 Hz full-scale tone played by blipirq at 22050 Hz, the
//     machine's rendering against the ideal: the exact 1-bit speaker line,
//     rebuilt from the port trace at the timer clock and converted to 48 kHz
//     by soxr at very high quality. Both are measured in the audio band
//     (below 20 kHz, so the carrier near 22 kHz is left out) as the power of
//     the signal over the power of what is left once the tone is fitted out.
// Prints one line per figure: label, measured, target.
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/speaker_renderer.h"
#include "tests/support/process_runner.h"

namespace {

constexpr uint64_t kPitClockHz = 1193182;
constexpr uint64_t kUnitsPerClock = 1000;  // as the trace's three decimals
constexpr uint64_t kUnitsPerSecond = kPitClockHz * kUnitsPerClock;
constexpr uint32_t kOutputRateHz = 48000;
constexpr double kFullScalePcm = 32767;

void print_figure(const char* label, const std::string& measured, const char* target) {
    std::printf("%-60s %12s   target %s\n", label, measured.c_str(), target);
}

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// ---- Worst alias ------------------------------------------------------------

// The line is given on the machine's own time base, as the machine gives
// its changes (the edges rounded down to whole units). Its period is then 441
// carrier periods, exactly 20 ms or 960 output samples, so a stretch of whole
// 20 ms periods has every spectral line on a bin of its DFT and needs no
// window: nothing leaks from the carrier.
constexpr double kCarrierHz = 22050;
constexpr double kDuty = 0.3;
constexpr double kSettleSeconds = 1.0;        // the DC blocker's start is over
constexpr size_t kAliasWindowSamples = 9600;  // 200 ms: 5 Hz bins

std::vector<int16_t> render_constant_duty_line(double seconds) {
    audio::CaptureSink sink;
    audio::SpeakerRenderer renderer({kUnitsPerSecond, kOutputRateHz, audio::SpeakerModel::line}, sink);
    const uint64_t end_units = uint64_t(seconds * kUnitsPerSecond);
    for (uint64_t period = 0;; ++period) {
        const auto at = [&](double fraction) {
            return uint64_t((double(period) + fraction) * double(kUnitsPerSecond) / kCarrierHz);
        };
        if (at(1) >= end_units) break;
        renderer.set_level(at(0), true);
        renderer.set_level(at(kDuty), false);
        renderer.render_until(at(1));
    }
    renderer.finish(end_units);
    return sink.samples;
}

// Amplitude of the DFT bin of frequency bin * rate / n over samples, by
// Goertzel's recurrence.
double bin_amplitude(const int16_t* samples, size_t n, size_t bin) {
    const double omega = 2 * std::numbers::pi * double(bin) / double(n);
    const double coefficient = 2 * std::cos(omega);
    double previous = 0, before = 0;
    for (size_t index = 0; index < n; ++index) {
        const double current = samples[index] + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    const double real = previous - before * std::cos(omega);
    const double imaginary = before * std::sin(omega);
    return 2 * std::hypot(real, imaginary) / double(n);
}

void measure_worst_alias() {
    const std::vector<int16_t> pcm = render_constant_duty_line(kSettleSeconds + 0.5);
    const int16_t* window = pcm.data() + size_t(kSettleSeconds * kOutputRateHz);
    const double bin_hz = double(kOutputRateHz) / kAliasWindowSamples;
    double worst = 0, worst_hz = 0;
    for (size_t bin = size_t(std::ceil(20 / bin_hz)); bin * bin_hz <= 16000; ++bin) {
        const double amplitude = bin_amplitude(window, kAliasWindowSamples, bin);
        if (amplitude > worst) worst = amplitude, worst_hz = double(bin) * bin_hz;
    }
    char label[128];
    std::snprintf(label, sizeof label, "worst alias 20 Hz-16 kHz, 22050 Hz 30 %% PWM (at %.0f Hz)", worst_hz);
    print_figure(label, format("%.1f dBFS", 20 * std::log10(worst / kFullScalePcm)), "<= -100 dBFS");
}

// ---- SINAD --------------------------------------------------------------------

constexpr double kToneHz = 997;
constexpr uint32_t kPlayRateHz = 22050;
constexpr double kToneSeconds = 2.0;
constexpr double kBandRateHz = 40000;  // resampled to this: the band ends at 20 kHz
constexpr double kAnalysisStartSeconds = 0.5, kAnalysisSeconds = 1.0;

std::vector<float> resample(const std::vector<float>& in, double in_rate_hz, double out_rate_hz) {
    std::vector<float> out(size_t(double(in.size()) * out_rate_hz / in_rate_hz));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    size_t done = 0;
    if (soxr_error_t error = soxr_oneshot(in_rate_hz, out_rate_hz, 1, in.data(), in.size(), nullptr, out.data(),
                                          out.size(), &done, &io, &quality, nullptr)) {
        std::fprintf(stderr, "soxr: %s\n", error);
        std::exit(1);
    }
    out.resize(done);
    return out;
}

// The speaker line, from the trace's accesses to channel 2 and port 0x61, as
// its mean level over each timer clock. Channel 2 plays one-shot (mode 0)
// pulses: a count N sends OUT low at its write and high at the clock edge
// N + 1 after the one the write followed; a control word for another mode
// sends OUT high (the players' release, just before the speaker is cut off).
std::vector<float> speaker_line_from_trace(const std::vector<process_test::TraceEvent>& trace) {
    std::vector<float> line;
    uint64_t last_units = 0;
    bool level = false;
    // The line was at level from last_units to units.
    auto hold_until = [&](uint64_t units) {
        if (units <= last_units) return;
        line.resize(size_t(units / kUnitsPerClock) + 1, 0.0f);
        if (level) {
            for (uint64_t clock = last_units / kUnitsPerClock; clock * kUnitsPerClock < units; ++clock) {
                const uint64_t begin = std::max(last_units, clock * kUnitsPerClock);
                const uint64_t end = std::min(units, (clock + 1) * kUnitsPerClock);
                line[size_t(clock)] += float(double(end - begin) / kUnitsPerClock);
            }
        }
        last_units = units;
    };
    // As the BIOS leaves channel 2: a square wave, OUT high.
    bool out_high = true, speaker_on = false, one_shot = false, low_byte_next = true;
    uint8_t access = 3, low_byte = 0;
    uint64_t rise_units = UINT64_MAX;  // the pending end of a pulse
    for (const process_test::TraceEvent& event : trace) {
        if (event.kind != process_test::TraceEvent::Kind::out) continue;
        const uint64_t units = uint64_t(event.time_units);
        if (rise_units <= units) {
            hold_until(rise_units);
            out_high = true;
            level = speaker_on;
            rise_units = UINT64_MAX;
        }
        hold_until(units);
        if (event.port == 0x61) {
            speaker_on = event.value & 0x02;
        } else if (event.port == 0x43 && (event.value >> 6) == 2 && (event.value & 0x30) != 0) {
            access = (event.value >> 4) & 3;
            one_shot = ((event.value >> 1) & 7) == 0;
            out_high = !one_shot;
            low_byte_next = true;
            rise_units = UINT64_MAX;
        } else if (event.port == 0x42 && one_shot) {
            uint32_t count = 0;
            bool complete = true;
            if (access == 1) count = event.value;
            else if (access == 2) count = uint32_t(event.value) << 8;
            else if (low_byte_next) low_byte = event.value, low_byte_next = false, complete = false;
            else count = low_byte | uint32_t(event.value) << 8, low_byte_next = true;
            out_high = false;
            rise_units =
                complete ? (units / kUnitsPerClock + 1 + (count ? count : 65536)) * kUnitsPerClock : UINT64_MAX;
        }
        level = out_high && speaker_on;
    }
    return line;
}

// A tone fitted to samples by least squares: level + a cos + b sin.
struct ToneFit {
    double frequency_hz = 0;
    double tone_power = 0;      // mean power of the fitted tone
    double residual_power = 0;  // mean power of what is left
    double signal_power = 0;    // mean power about the fitted level
};

ToneFit fit_tone(const std::vector<float>& samples, double rate_hz, double frequency_hz) {
    const double omega = 2 * std::numbers::pi * frequency_hz / rate_hz;
    // Normal equations of [1, cos, sin].
    double m[3][4] = {};
    for (size_t index = 0; index < samples.size(); ++index) {
        const double basis[3] = {1, std::cos(omega * double(index)), std::sin(omega * double(index))};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) m[row][column] += basis[row] * basis[column];
            m[row][3] += basis[row] * samples[index];
        }
    }
    for (int pivot = 0; pivot < 3; ++pivot)
        for (int row = 0; row < 3; ++row) {
            if (row == pivot) continue;
            const double factor = m[row][pivot] / m[pivot][pivot];
            for (int column = 0; column < 4; ++column) m[row][column] -= factor * m[pivot][column];
        }
    const double level = m[0][3] / m[0][0], a = m[1][3] / m[1][1], b = m[2][3] / m[2][2];
    ToneFit fit;
    fit.frequency_hz = frequency_hz;
    for (size_t index = 0; index < samples.size(); ++index) {
        const double tone = a * std::cos(omega * double(index)) + b * std::sin(omega * double(index));
        const double about_level = samples[index] - level;
        fit.tone_power += tone * tone;
        fit.signal_power += about_level * about_level;
        fit.residual_power += (about_level - tone) * (about_level - tone);
    }
    const double n = double(samples.size());
    fit.tone_power /= n, fit.signal_power /= n, fit.residual_power /= n;
    return fit;
}

// The tone is the file's 997 Hz at the rate the timer really plays (its
// whole-clock divisor is a few per cent off the asked rate): searched on a
// grid finer than the window's resolution, then refined by golden sections.
ToneFit best_tone_fit(const std::vector<float>& samples, double rate_hz) {
    auto power_at = [&](double hz) { return fit_tone(samples, rate_hz, hz).tone_power; };
    const double step_hz = 0.25 * rate_hz / double(samples.size());
    double best_hz = kToneHz, best_power = 0;
    for (double hz = kToneHz * 0.95; hz <= kToneHz * 1.05; hz += step_hz)
        if (double power = power_at(hz); power > best_power) best_power = power, best_hz = hz;
    const double golden = (std::sqrt(5.0) - 1) / 2;
    double low = best_hz - step_hz, high = best_hz + step_hz;
    for (int step = 0; step < 40; ++step) {
        const double left = high - golden * (high - low), right = low + golden * (high - low);
        if (power_at(left) > power_at(right)) high = right;
        else low = left;
    }
    return fit_tone(samples, rate_hz, (low + high) / 2);
}

double sinad_db(const std::vector<float>& at_48khz) {
    const std::vector<float> band = resample(at_48khz, kOutputRateHz, kBandRateHz);
    const auto begin = band.begin() + ptrdiff_t(kAnalysisStartSeconds * kBandRateHz);
    const std::vector<float> window(begin, begin + ptrdiff_t(kAnalysisSeconds * kBandRateHz));
    const ToneFit fit = best_tone_fit(window, kBandRateHz);
    return 10 * std::log10(fit.signal_power / fit.residual_power);
}

std::vector<float> read_wav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(size_t(info.frames));
    samples.resize(size_t(sf_read_float(file, samples.data(), sf_count_t(samples.size()))));
    sf_close(file);
    return samples;
}

void measure_sinad() {
    process_test::TempDir dir;
    std::vector<uint8_t> tone(size_t(kToneSeconds * kPlayRateHz));
    for (size_t index = 0; index < tone.size(); ++index)
        tone[index] = uint8_t(
            std::lround(127.5 + 127.5 * std::sin(2 * std::numbers::pi * kToneHz * double(index) / kPlayRateHz)));
    const std::string sample = dir.write("tone.raw", tone);
    const std::string wav = dir.file("tone.wav"), trace = dir.file("trace.txt");
    const auto run =
        process_test::run_process(std::string(BLIPTONE_BIN_DIR) + "/blipirq", {sample, std::to_string(kPlayRateHz)},
                                  {"BLIPTONE_OUTPUT=" + wav, "BLIPTONE_SPEAKER=line", "BLIPTONE_TRACE=" + trace});
    if (run.exit_code != 0) {
        std::fprintf(stderr, "blipirq failed: %s\n", run.err.c_str());
        std::exit(1);
    }
    const double rendered_db = sinad_db(read_wav(wav));
    const std::vector<float> line = speaker_line_from_trace(process_test::read_trace(trace));
    const double ideal_db = sinad_db(resample(line, kPitClockHz, kOutputRateHz));
    char label[128];
    std::snprintf(label, sizeof label, "SINAD 997 Hz, blipirq 22050 Hz (%.2f dB; ideal %.2f dB)", rendered_db,
                  ideal_db);
    print_figure(label, format("%+.2f dB", rendered_db - ideal_db), "within 0.5 dB");
}

}  // namespace

int main() {
    measure_worst_alias();
    measure_sinad();
}
