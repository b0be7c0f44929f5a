// The renderer's speaker models: from the band-limited line at the output
// rate to 16-bit PCM, through the line model's DC blocker or the cone
// model's filters.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "audio/speaker_renderer.h"

namespace audio {

// Filters are in direct form I: y = b0 x + b1 x1 + b2 x2 - a2 y2 - a1 y1,
// summed in that order, so that each sample's dependence on the last output
// is one multiply and one add. A first-order section has no b2 and a2
// (they are zero).
struct Section {
    double b0, b1, b2, a1, a2;

    // By the bilinear transform, corner prewarped.
    static Section first_order_low_pass(double corner_hz, uint32_t rate_hz) {
        const double k = prewarp(corner_hz, rate_hz);
        return {k / (1 + k), k / (1 + k), 0, (k - 1) / (k + 1), 0};
    }
    static Section first_order_high_pass(double corner_hz, uint32_t rate_hz) {
        const double k = prewarp(corner_hz, rate_hz);
        return {1 / (1 + k), -1 / (1 + k), 0, (k - 1) / (k + 1), 0};
    }
    static Section second_order_low_pass(double corner_hz, uint32_t rate_hz, double q) {
        const double k = prewarp(corner_hz, rate_hz);
        const double norm = 1 / (1 + k / q + k * k);
        return {k * k * norm, 2 * k * k * norm, k * k * norm, 2 * (k * k - 1) * norm, (1 - k / q + k * k) * norm};
    }
    static Section second_order_high_pass(double corner_hz, uint32_t rate_hz, double q) {
        const double k = prewarp(corner_hz, rate_hz);
        const double norm = 1 / (1 + k / q + k * k);
        return {norm, -2 * norm, norm, 2 * (k * k - 1) * norm, (1 - k / q + k * k) * norm};
    }
    static double prewarp(double corner_hz, uint32_t rate_hz) {
        return std::tan(std::numbers::pi * corner_hz / rate_hz);
    }
};

// Subnormal numbers are flushed to zero while the filters run. A filter
// whose input has fallen silent decays to the smallest subnormal and stays
// there (rounding to nearest never takes it to zero), and arithmetic on
// subnormals is many times slower: quiet stretches would be the slowest.
class FlushSubnormals {
public:
#if defined(__SSE2__)
    FlushSubnormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~FlushSubnormals() { _mm_setcsr(saved_); }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_;
#endif
};

// One first-order section, a sample at a time.
class FirstOrderFilter {
public:
    explicit FirstOrderFilter(const Section& section) : b0_(section.b0), b1_(section.b1), a1_(section.a1) {}
    double process(double x) {
        const double y = b0_ * x + b1_ * x1_ - a1_ * y1_;
        x1_ = x;
        y1_ = y;
        return y;
    }

private:
    double b0_, b1_, a1_;
    double x1_ = 0, y1_ = 0;
};

// A small speaker cone: a third-order Butterworth high-pass and low-pass in
// series, each a real pole (a first-order section) and a pole pair of Q 1
// (a second-order one). The four sections run side by side in the four
// lanes of one vector, each a sample behind the one before it: in one step
// section i takes what section i - 1 gave in the step before. Every lane
// does the same five products and four sums in the same order as the
// section alone would; a first-order section's b2 and a2 are zero, and
// adding their zero products changes no value (at most the sign of a zero,
// which no later step can turn into a different sample).
class ConeModel {
public:
    ConeModel(double low_corner_hz, double high_corner_hz, uint32_t rate_hz);

    // Turns count samples, times scale, into what the last section gives
    // for them, in place.
    void process(double* samples, double scale, size_t count);

private:
    static constexpr int kLanes = 4;
    using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));
    using LaneIndex = int64_t __attribute__((vector_size(kLanes * sizeof(int64_t))));

    // One step of the sections from first_lane to last_lane; the others
    // keep their state. Gives the last section's output.
    template <bool EveryLane>
    double step(double x, int64_t first_lane, int64_t last_lane);

    Lanes b0_, b1_, b2_, a1_, a2_;
    Lanes x1_{}, x2_{}, y1_{}, y2_{};
};

// From the band-limited line to 16-bit PCM: the DC blocker or the speaker
// model, then the level.
class OutputStage {
public:
    OutputStage(SpeakerModel model, uint32_t rate_hz);

    // PCM is made in blocks of this many: process() reads and writes up to
    // kBlock - 1 entries beyond count (the levels there must be numbers).
    static constexpr size_t kBlock = 4;

    // Turns count levels of the line, in step units, into PCM (the levels
    // are overwritten).
    void process(double* levels, int16_t* pcm, size_t count);

private:
    // The line's own DC (its duty cycle) would otherwise push the level
    // off centre; 10 Hz clears it within about 0.1 s and leaves 20 Hz 1 dB down.
    static constexpr double kDcBlockerHz = 10;
    // A small PC speaker in its cabinet (assumed figures for a typical 57 mm
    // cone, not measured): little output below its resonance near 120 Hz,
    // and a cone that stops following the drive above about 4.3 kHz. At low
    // output rates the upper corner is held below the Nyquist limit.
    static constexpr double kConeLowHz = 120;
    static constexpr double kConeHighHz = 4300;
    // The swing from low to high, in full scale, per model: chosen so that a
    // full-scale 997 Hz sine played by blipirq at 11025 Hz peaks near -3 dBFS
    // in either, the step when the speaker is connected included. The rare
    // sample beyond full scale is saturated.
    static constexpr double kLineSwing = 0.64;
    static constexpr double kConeSwing = 1.03;

    bool cone_;
    double swing_per_unit_;
    FirstOrderFilter dc_blocker_;
    ConeModel cone_model_;
};

}  // namespace audio
