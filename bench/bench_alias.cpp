// Aliasing of the speaker renderer: for constant-duty PWM lines with
// carriers above half the output rate, the strongest component from 20 Hz
// to 0.45 of the output rate of the 16-bit output, at 8000, 11025, 22050,
// 44100, 48000 and 96000 Hz. The carriers are whole numbers of timer clocks,
// as the machine makes them: one near 0.6 of the rate (it would fold back to
// 0.4), one just above half the rate, and 22050 Hz where that is above half.
// The lines' own harmonics below 0.45 of the rate are stepped over; all else
// there is aliasing or rounding. Where the band holds nothing at all (every
// sample there rounds to the same value) it shows as "none".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "audio/capture_sink.h"
#include "audio/speaker_renderer.h"
#include "tests/support/worst_spur.h"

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
                const auto [amplitude, hz] =
                    spectrum::worst_spur(render(period_clocks, duty, rate_hz), rate_hz, carrier_hz, 4);
                char carrier[40], worst[40];
                std::snprintf(carrier, sizeof carrier, "%.0f Hz (%u clocks)", carrier_hz, period_clocks);
                if (amplitude < 1e-9) std::snprintf(worst, sizeof worst, "none");
                else std::snprintf(worst, sizeof worst, "%.1f (%.0f Hz)", 20 * std::log10(amplitude / 32768), hz);
                std::printf("%-10u %-26s %4.0f%% %22s\n", rate_hz, carrier, duty * 100, worst);
            }
        }
    }
}
