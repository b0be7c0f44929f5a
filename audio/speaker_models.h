// The renderer's speaker models: from the band-limited line at the output
// rate to 16-bit PCM, through the line model's DC blocker or the cone
// model's filters.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "audio/speaker_renderer.h"

namespace audio {

// Filters are in direct form I, written so that each sample's dependence on
// the last output is one multiply and one add.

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

// A first-order section from the bilinear transform, corner prewarped.
class FirstOrderFilter {
public:
    static FirstOrderFilter low_pass(double corner_hz, uint32_t rate_hz) {
        const double k = prewarp(corner_hz, rate_hz);
        return {k / (1 + k), k / (1 + k), (k - 1) / (k + 1)};
    }
    static FirstOrderFilter high_pass(double corner_hz, uint32_t rate_hz) {
        const double k = prewarp(corner_hz, rate_hz);
        return {1 / (1 + k), -1 / (1 + k), (k - 1) / (k + 1)};
    }
    double process(double x) {
        const double y = b0_ * x + b1_ * x1_ - a1_ * y1_;
        x1_ = x;
        y1_ = y;
        return y;
    }
    static double prewarp(double corner_hz, uint32_t rate_hz) {
        return std::tan(std::numbers::pi * corner_hz / rate_hz);
    }

private:
    FirstOrderFilter(double b0, double b1, double a1) : b0_(b0), b1_(b1), a1_(a1) {}
    double b0_, b1_, a1_;
    double x1_ = 0, y1_ = 0;
};

// A second-order section from the bilinear transform, corner prewarped.
class Biquad {
public:
    static Biquad low_pass(double corner_hz, uint32_t rate_hz, double q) {
        const double k = FirstOrderFilter::prewarp(corner_hz, rate_hz);
        const double norm = 1 / (1 + k / q + k * k);
        return {{k * k * norm, 2 * k * k * norm, k * k * norm}, k, q, norm};
    }
    static Biquad high_pass(double corner_hz, uint32_t rate_hz, double q) {
        const double k = FirstOrderFilter::prewarp(corner_hz, rate_hz);
        const double norm = 1 / (1 + k / q + k * k);
        return {{norm, -2 * norm, norm}, k, q, norm};
    }
    double process(double x) {
        const double y = (b_[0] * x + b_[1] * x1_ + b_[2] * x2_ - a2_ * y2_) - a1_ * y1_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    Biquad(std::array<double, 3> b, double k, double q, double norm)
        : b_(b), a1_(2 * (k * k - 1) * norm), a2_((1 - k / q + k * k) * norm) {}
    std::array<double, 3> b_;
    double a1_, a2_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// A third-order Butterworth filter: a real pole and a pole pair of Q 1.
class Butterworth3 {
public:
    static Butterworth3 low_pass(double corner_hz, uint32_t rate_hz) {
        return {FirstOrderFilter::low_pass(corner_hz, rate_hz),
                Biquad::low_pass(corner_hz, rate_hz, 1.0)};
    }
    static Butterworth3 high_pass(double corner_hz, uint32_t rate_hz) {
        return {FirstOrderFilter::high_pass(corner_hz, rate_hz),
                Biquad::high_pass(corner_hz, rate_hz, 1.0)};
    }
    double process(double x) { return pair_.process(real_.process(x)); }

private:
    Butterworth3(FirstOrderFilter real, Biquad pair) : real_(real), pair_(pair) {}
    FirstOrderFilter real_;
    Biquad pair_;
};

// From the band-limited line to 16-bit PCM: the DC blocker or the speaker
// model, then the level.
class OutputStage {
public:
    OutputStage(SpeakerModel model, uint32_t rate_hz);

    // Turns count levels of the line, in step units, into PCM.
    void process(const double* levels, int16_t* pcm, size_t count);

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

    template <bool Cone>
    void run(const double* levels, int16_t* pcm, size_t count);

    bool cone_;
    double swing_per_unit_;
    FirstOrderFilter dc_blocker_;
    Butterworth3 cone_high_pass_;
    Butterworth3 cone_low_pass_;
};

}  // namespace audio
