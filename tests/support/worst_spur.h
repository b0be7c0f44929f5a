// The strongest component of a rendering that is not the line's own: from
// 20 Hz to 0.45 of the output rate, stepping over the carrier's harmonics
// (within 100 Hz of one). The spectrum is a Kaiser-windowed (beta 20) DFT
// over a quarter of a second from a fifth of a second in (the DC blocker
// has settled by then), whose leakage lies far below -100 dBFS, probed every
// step_hz by Goertzel's recurrence. For the renderer's tests and the alias
// benchmark alike.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace spectrum {

struct Spur {
    double amplitude = 0;  // peak, in 16-bit steps
    double hz = 0;
};

inline Spur worst_spur(const std::vector<int16_t>& samples, uint32_t rate_hz, double carrier_hz, double step_hz) {
    const size_t start = rate_hz / 5, count = rate_hz / 4;
    std::vector<double> windowed(count);
    double window_sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const double r = 2.0 * double(i) / double(count - 1) - 1;
        const double w = std::cyl_bessel_i(0.0, 20 * std::sqrt(std::max(0.0, 1 - r * r)));
        windowed[i] = w * samples[start + i];
        window_sum += w;
    }
    Spur worst;
    for (double hz = 20; hz <= 0.45 * rate_hz; hz += step_hz) {
        const double harmonic = std::round(hz / carrier_hz) * carrier_hz;
        if (harmonic > 0 && std::abs(hz - harmonic) < 100) continue;
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / rate_hz);
        double s1 = 0, s2 = 0;
        for (double x : windowed) {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double amplitude = 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / window_sum;
        if (amplitude > worst.amplitude) worst = {amplitude, hz};
    }
    return worst;
}

}  // namespace spectrum
