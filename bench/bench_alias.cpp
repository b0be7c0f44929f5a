// Aliasing of the speaker renderer: for constant-duty PWM lines with
// carriers above the audio band, the strongest component between 20 Hz and
// 16 kHz (or a third of the output rate, if lower) of the 16-bit output.
// The lines have nothing of their own there, so all of it is aliasing or
// rounding. Carriers are whole numbers of timer clocks, as the machine makes
// them, and 22050 Hz exactly, on a time base that holds its period.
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

struct Carrier {
    const char* label;
    uint64_t units_per_second;
    uint64_t period_units;
};

// Half a second of the line, high for duty of every period.
std::vector<int16_t> render(const Carrier& carrier, double duty, uint32_t rate_hz) {
    audio::CaptureSink sink;
    audio::SpeakerRenderer renderer({carrier.units_per_second, rate_hz, audio::SpeakerModel::line},
                                    sink);
    const uint64_t end_units = carrier.units_per_second / 2;
    const uint64_t high_units = uint64_t(std::llround(duty * double(carrier.period_units)));
    for (uint64_t t = 0; t + carrier.period_units < end_units; t += carrier.period_units) {
        renderer.set_level(t, true);
        renderer.set_level(t + high_units, false);
    }
    renderer.finish(end_units);
    return sink.samples;
}

// Peak amplitude of the strongest component in the band, and where it is.
std::pair<double, double> worst_spur(const std::vector<int16_t>& samples, uint32_t rate_hz) {
    const size_t start = rate_hz / 5, count = rate_hz / 4;
    std::vector<double> windowed(count);
    double window_sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double r = 2.0 * double(i) / double(count - 1) - 1;
        const double w = std::cyl_bessel_i(0.0, 20 * std::sqrt(std::max(0.0, 1 - r * r)));
        windowed[i] = w * samples[start + i];
        window_sum += w;
    }
    const double top_hz = std::min(16000.0, rate_hz / 3.0);
    std::pair<double, double> worst{0, 0};
    for (double hz = 20; hz <= top_hz; hz += 2) {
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
    const Carrier carriers[] = {
        {"22050 Hz exact", 22050 * 10000, 10000},
        {"22096 Hz (54 clocks)", kUnitsPerSecond, 54 * kUnitsPerClock},
        {"18643 Hz (64 clocks)", kUnitsPerSecond, 64 * kUnitsPerClock},
    };
    std::printf("Worst component in band of constant-duty PWM, dBFS (and where):\n");
    std::printf("%-22s %5s %17s %17s %17s\n", "carrier", "duty", "48000 Hz", "44100 Hz", "22050 Hz");
    for (const Carrier& carrier : carriers) {
        for (const double duty : {0.05, 0.3, 0.5}) {
            std::printf("%-22s %4.0f%%", carrier.label, duty * 100);
            for (const uint32_t rate_hz : {48000u, 44100u, 22050u}) {
                const auto [amplitude, hz] = worst_spur(render(carrier, duty, rate_hz), rate_hz);
                std::printf("  %7.1f (%5.0f Hz)", 20 * std::log10(std::max(amplitude, 1e-12) / 32768), hz);
            }
            std::printf("\n");
        }
    }
}
