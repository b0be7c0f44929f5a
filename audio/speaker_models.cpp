#include "audio/speaker_models.h"

#include <algorithm>
#include <cstring>

#include "audio/render_chunk.h"
#include "audio/step_table.h"

namespace audio {
namespace {

// Saturated at the 16-bit limits (as std::max, then std::min) and offset so
// that truncation rounds to nearest, half up; in blocks of
// OutputStage::kBlock.
void to_pcm(const double* values, int16_t* pcm, size_t count) {
    constexpr size_t kBlock = OutputStage::kBlock;
    using Values = double __attribute__((vector_size(kBlock * sizeof(double))));
    using Wide = int32_t __attribute__((vector_size(kBlock * sizeof(int32_t))));
    using Pcm = int16_t __attribute__((vector_size(kBlock * sizeof(int16_t))));
    const Values lowest = Values{} - 32768.0, highest = Values{} + 32767.0;
    for (size_t at = 0; at < count; at += kBlock) {
        Values value;
        std::memcpy(&value, values + at, sizeof value);
        value = value < lowest ? lowest : value;
        value = highest < value ? highest : value;
        const Pcm block = __builtin_convertvector(__builtin_convertvector(value + 32768.5, Wide) - 32768, Pcm);
        std::memcpy(pcm + at, &block, sizeof block);
    }
}

}  // namespace

ConeModel::ConeModel(double low_corner_hz, double high_corner_hz, uint32_t rate_hz) {
    const Section sections[kLanes] = {
        Section::first_order_high_pass(low_corner_hz, rate_hz),
        Section::second_order_high_pass(low_corner_hz, rate_hz, 1.0),
        Section::first_order_low_pass(high_corner_hz, rate_hz),
        Section::second_order_low_pass(high_corner_hz, rate_hz, 1.0),
    };
    for (int lane = 0; lane < kLanes; ++lane) {
        b0_[lane] = sections[lane].b0;
        b1_[lane] = sections[lane].b1;
        b2_[lane] = sections[lane].b2;
        a1_[lane] = sections[lane].a1;
        a2_[lane] = sections[lane].a2;
    }
}

template <bool EveryLane>
[[gnu::always_inline]] inline double ConeModel::step(double x, int64_t first_lane, int64_t last_lane) {
    // Each section takes what the one before it gave; the first takes x.
    const Lanes in = __builtin_shufflevector(y1_, Lanes{x, x, x, x}, 4, 0, 1, 2);
    const Lanes y = b0_ * in + b1_ * x1_ + b2_ * x2_ - a2_ * y2_ - a1_ * y1_;
    if constexpr (EveryLane) {
        x2_ = x1_;
        x1_ = in;
        y2_ = y1_;
        y1_ = y;
    } else {
        const LaneIndex lane = {0, 1, 2, 3};
        const auto active = (lane >= first_lane) & (lane <= last_lane);
        x2_ = active ? x1_ : x2_;
        x1_ = active ? in : x1_;
        y2_ = active ? y1_ : y2_;
        y1_ = active ? y : y1_;
    }
    return y[kLanes - 1];
}

[[gnu::always_inline]] inline void ConeModel::process(double* samples, double scale, size_t count) {
    if (count == 0) return;
    // A local copy, so that the state lives in registers.
    ConeModel model = *this;
    // Section i works on input k in step k + i: the first steps fill the
    // lanes, the last ones drain them, so that a call ends with every
    // section at its last input.
    constexpr size_t kFill = kLanes - 1;
    const auto lanes_from = [count](size_t step) { return step < count ? 0 : int64_t(step - count + 1); };
    size_t step = 0;
    for (; step < kFill; ++step)
        model.step<false>(step < count ? samples[step] * scale : 0, lanes_from(step), int64_t(step));
        // Two steps a turn, so that the states swap roles instead of moving.
#pragma GCC unroll 2
    for (; step < count; ++step) samples[step - kFill] = model.step<true>(samples[step] * scale, 0, kFill);
    for (; step < count + kFill; ++step) samples[step - kFill] = model.step<false>(0, lanes_from(step), kFill);
    *this = model;
}

OutputStage::OutputStage(SpeakerModel model, uint32_t rate_hz)
    : cone_(model == SpeakerModel::cone),
      swing_per_unit_((cone_ ? kConeSwing : kLineSwing) * 32767 / step_table::kStepUnits),
      dc_blocker_(Section::first_order_high_pass(kDcBlockerHz, rate_hz)),
      cone_model_(kConeLowHz, std::min(kConeHighHz, 0.45 * rate_hz), rate_hz) {}

BLIPTONE_AVX2_CLONE void OutputStage::process(double* levels, int16_t* pcm, size_t count) {
    [[maybe_unused]] const FlushSubnormals flush;
    if (cone_) {
        // The cone's own high-pass removes the DC as well.
        cone_model_.process(levels, swing_per_unit_, count);
    } else {
        FirstOrderFilter dc_blocker = dc_blocker_;
        for (size_t i = 0; i < count; ++i) levels[i] = dc_blocker.process(levels[i] * swing_per_unit_);
        dc_blocker_ = dc_blocker;
    }
    to_pcm(levels, pcm, count);
}

}  // namespace audio
