// Band-limited step synthesis of the speaker line, then the speaker model.
//
// Every change of the line adds one band-limited step at its exact time. The
// step is tabulated for 256 phases between two samples, as its level at each
// of the 32 samples it spans, and interpolated linearly between the two
// nearest phases. Each tabulated level is the integral of the kernel up to
// that sample, so successive levels differ by the first difference of the
// continuous step (not by samples of the kernel, which would lift the
// treble). Past its 32 samples a step has settled at exactly one whole step.
// The pending samples hold the sum of the levels of the steps still in
// their span, and apart from them the sum of the settled steps; a sample is
// handed on once no later change can reach it. All sums are integers, so the
// level after any number of steps is exact and nothing drifts.
//
// The kernel (the impulse whose integral is the step) is a sinc with its
// cutoff at half the output rate under a Kaiser window (beta 12), 32
// samples long. Designed figures of the continuous kernel: flat within
// 0.0001 dB to 3/8 of the output rate (18 kHz at 48 kHz), -6 dB at half the
// rate, at least 119 dB down from 2/3 of the rate (32 kHz at 48 kHz) on,
// where the harmonics lie that would fold back below 1/3 of the rate.
#include "audio/speaker_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <numeric>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "audio/step_table.h"

// The paths of every change and of every sample, built for AVX2 as well
// where the host has it (without FMA, so that both builds give the same
// bits). GCC only: clang 14 leaves the clones without their resolver.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define BLIPTONE_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define BLIPTONE_AVX2_CLONE
#endif

namespace audio {
namespace {

using uint128_t = unsigned __int128;

// The most samples, at twice the output rate, handed on in one go.
constexpr int64_t kChunkSamples = 4096;

using step_table::kPhaseBits;
using step_table::kStepUnits;
using step_table::kTaps;
// Bits of the weight between two neighbouring phases: positions are resolved
// to 2^-24 of a sample (1.3 ps at 48 kHz, far finer than a time unit).
constexpr int kWeightBits = 16;
constexpr int kFractionBits = kPhaseBits + kWeightBits;
constexpr uint32_t kWeightMask = (1u << kWeightBits) - 1;
constexpr uint32_t kFractionMask = (1u << kFractionBits) - 1;

// floor(x / d) for a divisor fixed in advance, by multiplying with its
// reciprocal and correcting once: exact, and cheaper than a division.
class FixedDivisor {
public:
    explicit FixedDivisor(uint64_t divisor)
        : divisor_(divisor), reciprocal_(UINT64_MAX / divisor) {}
    uint64_t divisor() const { return divisor_; }
    // x = quotient * divisor + remainder.
    uint64_t divide(uint64_t x, uint64_t& remainder) const {
        // 2^64/d - reciprocal_ <= 1, so the estimate is short by at most one.
        uint64_t quotient = uint64_t((uint128_t(x) * reciprocal_) >> 64);
        remainder = x - quotient * divisor_;
        // Without a branch: whether it is short is as good as random.
        const uint64_t short_by_one = remainder >= divisor_;
        remainder -= divisor_ & (0 - short_by_one);
        return quotient + short_by_one;
    }

private:
    uint64_t divisor_;
    uint64_t reciprocal_;
};

// Where a time falls in the output: whole samples of
// t * rate / units_per_second, and the fraction in 2^-24 of a sample.
//
// With the rate and the units reduced by their gcd to r / u, the sample and
// its fraction are floor(t * r * 2^24 / u) split at bit 24. Measured from a
// base time whose position is known exactly, the numerator stays below
// 2^64 and one division by the reciprocal does; the base moves on about
// every 2^40 / r units (38 s at 48 kHz). Time bases with u of 2^40 or more
// take a 128-bit division every time.
class SampleClock {
public:
    struct Position {
        int64_t sample;
        uint32_t fraction;
    };

    SampleClock(uint64_t units_per_second, uint32_t rate_hz)
        : SampleClock(units_per_second, rate_hz, std::gcd(units_per_second, uint64_t(rate_hz))) {}

    Position at(uint64_t time_units) {
        if (time_units - base_units_ >= span_units_) return rebase(time_units);
        const uint64_t x = (time_units - base_units_) * rate_ + base_remainder_;
        uint64_t remainder;
        const uint64_t scaled = units_.divide(x << kFractionBits, remainder);
        return {base_sample_ + int64_t(scaled >> kFractionBits), uint32_t(scaled) & kFractionMask};
    }

private:
    SampleClock(uint64_t units_per_second, uint32_t rate_hz, uint64_t gcd)
        : rate_(rate_hz / gcd), units_(units_per_second / gcd),
          span_units_(units_.divisor() >> (64 - kFractionBits) != 0
                          ? 0
                          : ((uint64_t(1) << (64 - kFractionBits)) - units_.divisor()) / rate_) {}

    // Moves the base to this time (unless the time base is too fine for
    // one) and gives its position. Out of line, so that the path of every
    // change saves no registers for it.
    [[gnu::noinline]] Position rebase(uint64_t time_units) {
        const uint128_t x = uint128_t(time_units) * rate_;
        const uint64_t u = units_.divisor();
        const uint128_t scaled = (x << kFractionBits) / u;
        if (span_units_ != 0) {
            base_units_ = time_units;
            base_sample_ = int64_t(x / u);
            base_remainder_ = uint64_t(x % u);
        }
        return {int64_t(scaled >> kFractionBits), uint32_t(scaled) & kFractionMask};
    }

    uint64_t rate_;  // the rate and the units, reduced by their gcd
    FixedDivisor units_;
    // Times from base_units_ on, up to span_units_ later, keep
    // (t - base) * rate_ + base_remainder_ below 2^40; 0 if no time does.
    uint64_t span_units_;
    uint64_t base_units_ = 0;  // base_units_ * rate_ = base_sample_ * units + base_remainder_
    int64_t base_sample_ = 0;
    uint64_t base_remainder_ = 0;
};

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

// Halves the rate of the band-limited line: a linear-phase half-band FIR of
// 159 taps under a Kaiser window (beta 11.2), centred, so that output sample
// n stands for input sample 2n with no delay. Flat within 0.0001 dB to 0.45 of
// the output rate, at least 110 dB down from 0.55 of it on, so nothing from
// above half the output rate folds back below 0.45 of it: the steps are
// made at twice the output rate, where their own transition band lies above
// the output's band, and this brings them down. Half of its taps are zero,
// so an output costs 80 multiplications (the symmetric pairs are not added
// first: that would round differently), only for the outputs kept.
class HalfBandDecimator {
public:
    static constexpr int kPairs = 40;                 // nonzero taps each side of the centre
    static constexpr int kHalfSpan = 2 * kPairs - 1;  // input samples each side of the centre

    HalfBandDecimator() {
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

    // Takes count input samples, levels of the line in step units (at most
    // kChunkSamples); writes the outputs they complete, up to output sample
    // limit (exclusive), and gives how many.
    size_t process(const int32_t* input, size_t count, int64_t limit, double* output) {
        // The even and the odd inputs apart: the odd ones meet the taps in
        // one contiguous run, the even ones only at the centre.
        const size_t first_is_odd = size_t(inputs_ % 2);
        const size_t evens = (count + 1 - first_is_odd) / 2, odds = count - evens;
        for (size_t i = 0; i < evens; ++i) even_[even_count_ + i] = input[2 * i + first_is_odd];
        for (size_t i = 0; i < odds; ++i) odd_[odd_count_ + i] = input[2 * i + 1 - first_is_odd];
        even_count_ += evens;
        odd_count_ += odds;
        inputs_ += int64_t(count);
        // Each output needs 2 * kPairs odd inputs from its first.
        const int64_t complete = int64_t(odd_count_) - (2 * kPairs - 1);
        const size_t made = size_t(std::max<int64_t>(std::min(complete, limit - next_output_), 0));
        half_band_outputs(taps_.data(), odd_.data(), even_.data(), made, output);
        next_output_ += int64_t(made);
        drop_first(odd_, odd_count_, made);
        drop_first(even_, even_count_, made);
        return made;
    }

    int64_t outputs_made() const { return next_output_; }

private:
    // What a call leaves (the inputs of outputs not yet made: fewer than
    // 2 * kPairs odd ones, unless the limit held outputs back, which only
    // the last call does) and what one more brings.
    static constexpr size_t kCapacity = 2 * kPairs + kChunkSamples / 2 + 1;
    using Inputs = std::array<double, kCapacity>;

    // Outputs next_output_ + k for k below count.
    static void half_band_outputs(const double* taps, const double* odd, const double* even, size_t count,
                                  double* output);
    static void drop_first(Inputs& samples, size_t& count, size_t dropped) {
        std::copy(samples.begin() + std::ptrdiff_t(dropped), samples.begin() + std::ptrdiff_t(count), samples.begin());
        count -= dropped;
    }

    std::array<double, 2 * kPairs> taps_{};
    // odd_[k] is odd input 2 (next_output_ - kPairs + k) + 1 and even_[k]
    // even input 2 (next_output_ + k): output next_output_ + k takes odd_
    // from k to k + 2 kPairs - 1 and even_[k]; entries from odd_count_ and
    // even_count_ on are not yet written. The line is low (0) before input 0.
    Inputs odd_;
    Inputs even_;
    size_t odd_count_ = kPairs;
    size_t even_count_ = 0;
    int64_t inputs_ = 0;
    int64_t next_output_ = 0;
};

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

// From the band-limited line to 16-bit PCM: the DC blocker or the speaker
// model, then the level.
class OutputStage {
public:
    OutputStage(SpeakerModel model, uint32_t rate_hz)
        : cone_(model == SpeakerModel::cone),
          swing_per_unit_((cone_ ? kConeSwing : kLineSwing) * 32767 / kStepUnits),
          dc_blocker_(FirstOrderFilter::high_pass(kDcBlockerHz, rate_hz)),
          cone_high_pass_(Butterworth3::high_pass(kConeLowHz, rate_hz)),
          cone_low_pass_(Butterworth3::low_pass(std::min(kConeHighHz, 0.45 * rate_hz), rate_hz)) {}

    // Turns count levels of the line, in step units, into PCM.
    void process(const double* levels, int16_t* pcm, size_t count) {
        if (cone_) {
            run<true>(levels, pcm, count);
        } else {
            run<false>(levels, pcm, count);
        }
    }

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
    void run(const double* levels, int16_t* pcm, size_t count) {
        [[maybe_unused]] const FlushSubnormals flush;
        // Local copies, so that the states live in registers.
        FirstOrderFilter dc_blocker = dc_blocker_;
        Butterworth3 high_pass = cone_high_pass_;
        Butterworth3 low_pass = cone_low_pass_;
        for (size_t i = 0; i < count; ++i) {
            const double x = levels[i] * swing_per_unit_;
            // The cone's own high-pass removes the DC as well.
            const double y = Cone ? low_pass.process(high_pass.process(x)) : dc_blocker.process(x);
            // Offset so that truncation rounds to nearest, half up.
            const double offset = std::min(std::max(y, -32768.0), 32767.0) + 32768.5;
            pcm[i] = int16_t(int32_t(offset) - 32768);
        }
        dc_blocker_ = dc_blocker;
        cone_high_pass_ = high_pass;
        cone_low_pass_ = low_pass;
    }

    bool cone_;
    double swing_per_unit_;
    FirstOrderFilter dc_blocker_;
    Butterworth3 cone_high_pass_;
    Butterworth3 cone_low_pass_;
};

// A step's level at one tap, interpolated between two phases, as it adds to
// the pending sum: added for a rise, taken away for a fall.
template <bool Rise>
uint32_t tap_level(const float* row, float weight, int tap) {
    const uint32_t level = uint32_t(int32_t(row[tap] + weight * row[kTaps + tap]));
    return Rise ? level : 0 - level;
}

}  // namespace

struct SpeakerRenderer::Impl {
    Impl(const RendererSettings& settings, PcmSink& sink)
        : sink_(sink),
          units_per_second_(std::max<uint64_t>(settings.time_units_per_second, 1)),
          rate_hz_(rate_hz(settings)),
          clock_(units_per_second_, 2 * rate_hz_),
          table_(step_table::kValues.data()),
          stage_(settings.model, rate_hz_),
          pending_{} {}

    void set_level(uint64_t time_units, bool high) {
        if (finished_ || high == line_high_) return;
        line_high_ = high;
        const SampleClock::Position position = clock_.at(time_units);
        const int64_t first = first_tap(position.sample);
        if (first < next_sample_ || first - next_sample_ + kTaps + 1 > kBufferSamples) {
            add_step_outside(first, position.fraction, high);
        } else if (high) {
            add_step<true>(first, position.fraction);
        } else {
            add_step<false>(first, position.fraction);
        }
    }

    void render_until(uint64_t time_units) {
        if (!finished_) emit_until(first_tap(clock_.at(time_units).sample));
    }

    void finish(uint64_t time_units) {
        if (finished_) return;
        // round(t * rate / units), half up.
        const int64_t outputs = int64_t((2 * uint128_t(time_units) * rate_hz_ + units_per_second_) /
                                        (2 * uint128_t(units_per_second_)));
        output_limit_ = outputs;
        if (outputs > decimator_.outputs_made())
            emit_until(2 * (outputs - 1) + HalfBandDecimator::kHalfSpan + 1);
        finished_ = true;
        sink_.finish();
    }

private:
    static constexpr int64_t kBufferSamples = kChunkSamples + kTaps + 1;

    static uint32_t rate_hz(const RendererSettings& settings) {
        return std::clamp<uint32_t>(settings.output_rate_hz, 8000, 192000);
    }
    // The first sample that a change within this sample's period can reach.
    static int64_t first_tap(int64_t sample) { return sample - (kTaps / 2 - 1); }

    // A step whose taps all fall in the buffer.
    template <bool Rise>
    void add_step(int64_t first, uint32_t fraction) {
        const float* row = table_ + (fraction >> kWeightBits) * 2 * kTaps;
        const float weight = float(fraction & kWeightMask) * (1.0f / (1u << kWeightBits));
        uint32_t* out = spanning() + (first - next_sample_);
        for (int i = 0; i < kTaps; ++i) out[i] += tap_level<Rise>(row, weight, i);
        settle<Rise>(size_t(first - next_sample_ + kTaps));
    }

    template <bool Rise>
    void settle(size_t index) {
        settling()[index] += Rise ? uint32_t(kStepUnits) : 0 - uint32_t(kStepUnits);
        reach_ = std::max(reach_, index + 1);
    }

    // The rare steps that do not fit: one beyond the buffer, after a long
    // quiet stretch, first makes room; one near time 0 has taps before the
    // first sample, which are left out.
    [[gnu::noinline]] void add_step_outside(int64_t first, uint32_t fraction, bool rise) {
        if (first - next_sample_ + kTaps + 1 > kBufferSamples) emit_until(first);
        if (first >= next_sample_) {
            rise ? add_step<true>(first, fraction) : add_step<false>(first, fraction);
            return;
        }
        const float* row = table_ + (fraction >> kWeightBits) * 2 * kTaps;
        const float weight = float(fraction & kWeightMask) * (1.0f / (1u << kWeightBits));
        for (int64_t i = next_sample_ - first; i < kTaps; ++i)
            spanning()[first + i - next_sample_] +=
                rise ? tap_level<true>(row, weight, int(i)) : tap_level<false>(row, weight, int(i));
        const size_t settled = size_t(std::max<int64_t>(first + kTaps - next_sample_, 0));
        rise ? settle<true>(settled) : settle<false>(settled);
    }

    uint32_t* spanning() { return pending_.data(); }
    uint32_t* settling() { return pending_.data() + kBufferSamples; }

    void emit_until(int64_t end) {
        while (next_sample_ < end) emit_chunk(size_t(std::min(end - next_sample_, kChunkSamples)));
    }

    void emit_chunk(size_t count) {
        uint32_t* const spanning = this->spanning();
        uint32_t* const settling = this->settling();
        uint32_t settled = settled_units_;
        // Each entry is cleared as it is taken, in the same pass (unrolled:
        // the loop's own counting is a third of its work).
#pragma GCC unroll 4
        for (size_t i = 0; i < count; ++i) {
            settled += settling[i];
            levels_[i] = int32_t(settled + spanning[i]);
            settling[i] = 0;
            spanning[i] = 0;
        }
        settled_units_ = settled;
        const size_t made = decimator_.process(levels_.data(), count, output_limit_, decimated_.data());
        stage_.process(decimated_.data(), pcm_.data(), made);
        if (made > 0) sink_.write(pcm_.data(), made);
        // Move what later samples still hold to the front, and clear where
        // it was.
        const size_t live = reach_ > count ? reach_ - count : 0;
        for (uint32_t* begin : {spanning, settling}) {
            std::copy(begin + count, begin + count + live, begin);
            std::fill(begin + std::max(count, live), begin + count + live, 0u);
        }
        reach_ = live;
        next_sample_ += int64_t(count);
    }

    PcmSink& sink_;
    uint64_t units_per_second_;
    uint32_t rate_hz_;
    // The steps are made at twice the output rate (see HalfBandDecimator).
    SampleClock clock_;
    const float* table_;
    HalfBandDecimator decimator_;
    OutputStage stage_;
    // For the samples from next_sample_ on: the levels of the steps whose
    // span covers them, then (kBufferSamples on) the whole steps that settle
    // at each. Entries from reach_ on are zero. Unsigned, so that partial
    // sums may wrap harmlessly.
    alignas(4096) std::array<uint32_t, 2 * kBufferSamples> pending_;
    size_t reach_ = 0;
    std::array<int32_t, kChunkSamples> levels_;  // of the line, in step units
    std::array<double, kChunkSamples / 2 + 1> decimated_;
    std::array<int16_t, kChunkSamples / 2 + 1> pcm_;
    int64_t output_limit_ = INT64_MAX;
    int64_t next_sample_ = 0;
    uint32_t settled_units_ = 0;  // the settled steps up to the last sample handed on
    bool line_high_ = false;
    bool finished_ = false;
};

SpeakerRenderer::SpeakerRenderer(const RendererSettings& settings, PcmSink& sink)
    : impl_(std::make_unique<Impl>(settings, sink)) {}

SpeakerRenderer::~SpeakerRenderer() = default;

BLIPTONE_AVX2_CLONE void SpeakerRenderer::set_level(uint64_t time_units, bool high) {
    impl_->set_level(time_units, high);
}

void SpeakerRenderer::render_until(uint64_t time_units) { impl_->render_until(time_units); }

void SpeakerRenderer::finish(uint64_t time_units) { impl_->finish(time_units); }

}  // namespace audio
