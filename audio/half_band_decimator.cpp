#include "audio/half_band_decimator.h"

#include <numbers>

#include "audio/step_table.h"

namespace audio {

HalfBandDecimator::HalfBandDecimator() {
    // h(j) = 0.5 sinc(j / 2) w(j) for odd j; the odd taps are scaled to
    // sum to 0.5 on each side together, so that DC passes exactly.
    // sin(pi j / 2) is +1 and -1 in turn: no library call, so that every
    // build gets the same taps.
    constexpr double kBeta = 11.2;
    std::array<double, kPairs> half{};
    double sum = 0;
    for (int m = 0; m < kPairs; ++m) {
        const double j = 2 * m + 1;
        const double sinc = (m % 2 == 0 ? 1.0 : -1.0) / (std::numbers::pi * j / 2);
        half[size_t(m)] = 0.5 * sinc * step_table::kaiser_window(j / (kHalfSpan + 1), kBeta);
        sum += 2 * half[size_t(m)];
    }
    // Over the odd inputs from 2n - 79 to 2n + 79 in order.
    for (int m = 0; m < kPairs; ++m) {
        taps_[size_t(kPairs - 1 - m)] = half[size_t(m)] * (0.5 / sum);
        taps_[size_t(kPairs + m)] = half[size_t(m)] * (0.5 / sum);
    }
    std::fill_n(odd_.begin(), odd_count_, 0.0);
}

BLIPTONE_AVX2_CLONE void HalfBandDecimator::half_band_outputs(const double* taps, const double* odd,
                                                               const double* even, size_t count, double* output) {
    constexpr int kLanes = 8;
    static_assert(2 * kPairs % kLanes == 0);
    for (size_t k = 0; k < count; ++k) {
        // Eight sums side by side, added in a fixed order at the end: the
        // same bits in every build, without one long chain of additions.
        double sums[kLanes] = {};
        for (int j = 0; j < 2 * kPairs; j += kLanes)
            for (int lane = 0; lane < kLanes; ++lane) sums[lane] += taps[j + lane] * odd[k + size_t(j + lane)];
        output[k] = 0.5 * even[k] +
                    (((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7])));
    }
}

}  // namespace audio
