// Aliasing of the speaker renderer: for constant-duty PWM lines with
// carriers above half the output rate, the strongest component from 20 Hz
// to 0.45 of the output rate of the 16-bit output, at 8000, 11025, 22050,
// 44100, 48000 and 96000 Hz. The carriers are whole numbers of timer clocks,
// as the machine makes them: one near 0.6 of the rate (it would fold back to
// 0.4), one just above half the rate, and 22050 Hz where that is above half.
// The lines' own harmonics below 0.45 of the rate are stepped over; all else
// there is aliasing or rounding. Where the band holds nothing at all (every
// sample there rounds to the same value) it shows as "none".
//
// The spectrum is a Kaiser-windowed (beta 20) DFT over a quarter of a
// second, taken after the DC blocker has settled.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/speaker_renderer.h"

namespace {

constexpr uint64_t kUnitsPerClock = 1000;
constexpr uint64_t kUnitsPerSecond = 1193182 * kUnitsPerClock;
constexpr uint32_t kRatesHz[] = {8000, 11025, 22050, 44100, 48000, 96000};

// Half a second of the line with a carrier of period_clocks, high for duty of
// every period.
std::vector<int16_t> render(uint32_t period_clocks, double duty, uint32_t rate_hz) {
    audio::CaptureSink sink;
    audio::SpeakerRenderer renderer({kUnitsPerSecond, rate_hz, audio::SpeakerModel::line}, sink);
    const uint64_t end_units = kUnitsPerSecond / 2;
    const uint64_t period_units = period_clocks * kUnitsPerClock;
    const uint64_t high_units = uint64_t(std::llround(duty * double(period_units)));
    for (uint64_t t = 0; t + period_units < end_units; t += period_units) {
        renderer.set_level(t, true);
        renderer.set_level(t + high_units, false);
    }
    renderer.finish(end_units);
    return sink.samples;
}

// Peak amplitude of the strongest component in the band that is not a
// harmonic of the carrier, and where it is.
std::pair<double, double> worst_spur(const std::vector<int16_t>& samples, uint32_t rate_hz, double carrier_hz) {
    const size_t start = rate_hz / 5, count = rate_hz / 4;
    std::vector<double> windowed(count);
    double window_sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double r = 2.0 * double(i) / double(count - 1) - 1;
        const double w = std::cyl_bessel_i(0.0, 20 * std::sqrt(std::max(0.0, 1 - r * r)));
        windowed[i] = w * samples[start + i];
        window_sum += w;
    }
    std::pair<double, double> worst{0, 0};
    for (double hz = 20; hz <= 0.45 * rate_hz; hz += 4) {
        const double harmonic = std::round(hz / carrier_hz) * carrier_hz;
        if (harmonic > 0 && std::abs(hz - harmonic) < 100) continue;
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / rate_hz);
        double s1 = 0, s2 = 0;
        for (double x : windowed) {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double amplitude =
            2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / window_sum;
        worst = std::max(worst, {amplitude, hz});
    }
    return worst;
}

}  // namespace

int main() {
    std::printf("Worst alias below 0.45 of the rate of constant-duty PWM with carriers above half the rate,\n"
                "dBFS (and where); target <= -100 dBFS:\n");
    std::printf("%-10s %-26s %5s %22s\n", "rate", "carrier", "duty", "worst");
    for (const uint32_t rate_hz : kRatesHz) {
        std::vector<uint32_t> periods{uint32_t(std::lround(1193182.0 / (0.6 * rate_hz))),
                                      uint32_t(1193182 * 2 / rate_hz)};
        if (rate_hz < 44100) periods.push_back(54);  // 22096 Hz, blipirq's 22050
        for (const uint32_t period_clocks : periods) {
            const double carrier_hz = 1193182.0 / period_clocks;
            for (const double duty : {0.05, 0.3, 0.5}) {
                const auto [amplitude, hz] = worst_spur(render(period_clocks, duty, rate_hz), rate_hz, carrier_hz);
                char carrier[40], worst[40];
                std::snprintf(carrier, sizeof carrier, "%.0f Hz (%u clocks)", carrier_hz, period_clocks);
                if (amplitude < 1e-9)
                    std::snprintf(worst, sizeof worst, "none");
                else
                    std::snprintf(worst, sizeof worst, "%.1f (%.0f Hz)", 20 * std::log10(amplitude / 32768), hz);
                std::printf("%-10u %-26s %4.0f%% %22s\n", rate_hz, carrier, duty * 100, worst);
            }
        }
    }
}
