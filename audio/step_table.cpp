#include "audio/step_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace audio::step_table {
namespace {

// The kernel (the impulse whose integral is the step): a sinc with its
// cutoff at half the output rate under a Kaiser window of beta 12, 32
// samples long.
constexpr double kHalfWidthSamples = kTaps / 2;
constexpr double kKaiserBeta = 12.0;

// The modified Bessel function I0 by its power series, which converges in a
// few dozen terms for the windows' arguments (at most 12).
double bessel_i0(double x) {
    const double quarter_square = x * x / 4;
    double term = 1;
    double sum = 1;
    for (int k = 1; term > sum * 1e-18; ++k) {
        term *= quarter_square / (double(k) * k);
        sum += term;
    }
    return sum;
}

double windowed_sinc(double x) {
    const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    return sinc * kaiser_window(x / kHalfWidthSamples, kKaiserBeta);
}

}  // namespace

double kaiser_window(double r, double beta) {
    return bessel_i0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(beta);
}

void compute(Values& values) {
    // The step on a grid of 1/256 sample across the kernel, by Simpson's rule
    // on four sub-intervals per grid step, normalised to end at exactly 1.
    // The kernel is even and every point is a multiple of a power of two, so
    // each value is computed once, for x >= 0, and found for -x as well.
    constexpr int kGridSteps = kTaps * kPhases;
    constexpr int kSubSteps = 4;
    constexpr int kPoints = kGridSteps * kSubSteps;  // intervals across the kernel
    constexpr double kSubWidth = 1.0 / (kPhases * kSubSteps);
    std::vector<double> kernel(kPoints / 2 + 1);
    for (int k = 0; k <= kPoints / 2; ++k) kernel[size_t(k)] = windowed_sinc(k * kSubWidth);
    auto kernel_at = [&](int point) { return kernel[size_t(std::abs(point - kPoints / 2))]; };
    std::vector<double> step(kGridSteps + 1, 0.0);
    for (int m = 0; m < kGridSteps; ++m) {
        double area = 0;
        for (int s = 0; s < kSubSteps; s += 2) {
            const int point = m * kSubSteps + s;
            area += kernel_at(point) + 4 * kernel_at(point + 1) + kernel_at(point + 2);
        }
        step[m + 1] = step[m] + area * kSubWidth / 3;
    }
    const double total = step[kGridSteps];
    auto level_at = [&](int m) { return m >= kGridSteps ? 1.0 : step[m] / total; };
    for (int r = 0; r < kPhases; ++r) {
        float* row = &values[size_t(r) * 2 * kTaps];
        for (int i = 0; i < kTaps; ++i) {
            const int m = (i + 1) * kPhases - r;  // grid index of tap i at phase r
            const double level = level_at(m);
            row[i] = float(level * kStepUnits);
            row[kTaps + i] = float((level_at(m - 1) - level) * kStepUnits);
        }
    }
}

}  // namespace audio::step_table
