#include "audio/half_band_decimator.h"

#include <cstring>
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
        const double tap = half[size_t(m)] * (0.5 / sum);
        taps_[size_t(kPairs - 1 - m)] = Block{} + tap;
        taps_[size_t(kPairs + m)] = Block{} + tap;
    }
    std::fill_n(odd_.begin(), odd_count_, 0.0);
}

BLIPTONE_AVX2_CLONE void HalfBandDecimator::split(const int32_t* input, size_t count, double* first, double* second) {
    // Whole blocks, so that the compiler's vectors need no remainder loop.
    const size_t pairs = (count + kSplitBlock - 1) / kSplitBlock * (kSplitBlock / 2);
    for (size_t i = 0; i < pairs; ++i) {
        first[i] = input[2 * i];
        second[i] = input[2 * i + 1];
    }
}

BLIPTONE_AVX2_CLONE void HalfBandDecimator::half_band_outputs(const Block* taps, const double* odd, const double* even,
                                                              size_t count, double* output) {
    const auto load = [](const double* at) {
        Block block;
        std::memcpy(&block, at, sizeof block);
        return block;
    };
    static_assert(2 * kPairs % kSums == 0);
    for (size_t k = 0; k < count; k += kOutputs) {
        // Each sum starts at its first product rather than at +0 plus it:
        // only the sign of a zero can differ, and nothing after tells the
        // two zeros apart.
        Block sums[kSums];
        for (int sum = 0; sum < kSums; ++sum) sums[sum] = taps[sum] * load(odd + k + size_t(sum));
#pragma GCC unroll 16
        for (int j = kSums; j < 2 * kPairs; j += kSums)
            for (int sum = 0; sum < kSums; ++sum) sums[sum] += taps[j + sum] * load(odd + k + size_t(j + sum));
        const Block made = 0.5 * load(even + k) +
                           (((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7])));
        std::memcpy(output + k, &made, sizeof made);
    }
}

}  // namespace audio
