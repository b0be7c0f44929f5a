// Band-limited step synthesis of the speaker line; the decimation
// (audio/half_band_decimator.h) and the speaker models
// (audio/speaker_models.h) follow it.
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
#include <cstring>
#include <initializer_list>
#include <numeric>

#include "audio/half_band_decimator.h"
#include "audio/render_chunk.h"
#include "audio/speaker_models.h"
#include "audio/step_table.h"
#include "numeric/exact_divisor.h"

namespace audio {
namespace {

using uint128_t = unsigned __int128;

using step_table::kPhaseBits;
using step_table::kStepUnits;
using step_table::kTaps;
// Bits of the weight between two neighbouring phases: positions are resolved
// to 2^-24 of a sample (1.3 ps at 48 kHz, far finer than a time unit).
constexpr int kWeightBits = 16;
constexpr int kFractionBits = kPhaseBits + kWeightBits;
constexpr uint32_t kWeightMask = (1u << kWeightBits) - 1;
constexpr uint32_t kFractionMask = (1u << kFractionBits) - 1;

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

    Position at(uint64_t time_units) { return near(time_units) ? at_near(time_units) : rebase(time_units); }
    // Whether at_near() can place the time.
    bool near(uint64_t time_units) const { return time_units - base_units_ < span_units_; }
    Position at_near(uint64_t time_units) const {
        const uint64_t x = (time_units - base_units_) * scaled_rate_ + scaled_base_remainder_;
        uint64_t remainder;
        const uint64_t scaled = units_.divide(x, remainder);
        return {base_sample_ + int64_t(scaled >> kFractionBits), uint32_t(scaled) & kFractionMask};
    }
    // Moves the base to this time (unless the time base is too fine for
    // one) and gives its position.
    Position rebase(uint64_t time_units) {
        const uint128_t x = uint128_t(time_units) * rate_;
        const uint64_t u = units_.divisor();
        const uint128_t scaled = (x << kFractionBits) / u;
        if (span_units_ != 0) {
            base_units_ = time_units;
            base_sample_ = int64_t(x / u);
            scaled_base_remainder_ = uint64_t(x % u) << kFractionBits;
        }
        return {int64_t(scaled >> kFractionBits), uint32_t(scaled) & kFractionMask};
    }

private:
    SampleClock(uint64_t units_per_second, uint32_t rate_hz, uint64_t gcd)
        : rate_(rate_hz / gcd), scaled_rate_(rate_ << kFractionBits), units_(units_per_second / gcd),
          span_units_(units_.divisor() >> (64 - kFractionBits) != 0
                          ? 0
                          : ((uint64_t(1) << (64 - kFractionBits)) - units_.divisor()) / rate_) {}

    uint64_t rate_;         // the rate and the units, reduced by their gcd
    uint64_t scaled_rate_;  // rate_ * 2^24
    numeric::ExactDivisor units_;
    // Times from base_units_ on, up to span_units_ later, keep
    // (t - base) * rate_ plus the base's remainder below 2^40; 0 if no
    // time does.
    uint64_t span_units_;
    uint64_t base_units_ = 0;  // base_units_ * rate_ = base_sample_ * units + base remainder
    int64_t base_sample_ = 0;
    uint64_t scaled_base_remainder_ = 0;  // the base remainder times 2^24
};

// A step's level at one tap, interpolated between two phases, as it adds to
// the pending sum: added for a rise, taken away for a fall.
template <bool Rise>
uint32_t tap_level(const float* row, float weight, int tap) {
    const uint32_t level = uint32_t(int32_t(row[tap] + weight * row[kTaps + tap]));
    return Rise ? level : 0 - level;
}

// Eight samples' sums at once.
constexpr size_t kBlockSamples = 8;
using Block = uint32_t __attribute__((vector_size(kBlockSamples * sizeof(uint32_t))));

Block load(const uint32_t* at) {
    Block block;
    std::memcpy(&block, at, sizeof block);
    return block;
}

void store(uint32_t* at, Block block) { std::memcpy(at, &block, sizeof block); }

// Entry k is the sum of entries 0 to k: within each half, then the first
// half's sum added to the second.
Block running_sums(Block block) {
    const Block zero{};
    block += __builtin_shufflevector(block, zero, 8, 0, 1, 2, 8, 4, 5, 6);
    block += __builtin_shufflevector(block, zero, 8, 8, 0, 1, 8, 8, 4, 5);
    return block + __builtin_shufflevector(block, zero, 8, 8, 8, 8, 3, 3, 3, 3);
}

// The levels of count samples from their pending sums (see Impl::pending_),
// eight at a time, each entry cleared as it is taken; up to seven levels
// beyond count are written too, and nothing of the entries beyond count
// changes. Gives the settled steps after the last.
BLIPTONE_AVX2_CLONE uint32_t take_levels(uint32_t* spanning, uint32_t* settling, size_t count, uint32_t settled,
                                         int32_t* levels) {
    Block carried = Block{} + settled;
    // taken: all ones in the lanes of samples within count.
    const auto take = [&](size_t at, Block taken) {
        const Block settles = load(settling + at), spans = load(spanning + at);
        const Block sums = running_sums(settles & taken) + carried;
        store(reinterpret_cast<uint32_t*>(levels + at), sums + spans);
        store(settling + at, settles & ~taken);
        store(spanning + at, spans & ~taken);
        carried = __builtin_shufflevector(sums, sums, 7, 7, 7, 7, 7, 7, 7, 7);
    };
    size_t at = 0;
    for (; at + kBlockSamples <= count; at += kBlockSamples) take(at, Block{} - 1);
    if (at < count) {
        const Block lane = {0, 1, 2, 3, 4, 5, 6, 7};
        take(at, Block(lane < uint32_t(count - at)));
    }
    return carried[0];
}

}  // namespace

struct SpeakerRenderer::Impl {
    Impl(const RendererSettings& settings, PcmSink& sink)
        : sink_(sink), units_per_second_(std::max<uint64_t>(settings.time_units_per_second, 1)),
          rate_hz_(rate_hz(settings)), clock_(units_per_second_, 2 * rate_hz_), table_(step_table::kValues.data()),
          stage_(settings.model, rate_hz_), pending_{} {}

    // The path of every change: no call but the rare ones, and those as
    // its last act, so that it saves few registers. A rise and a fall each
    // have a path of their own, so that neither keeps the level.
    void set_level(uint64_t time_units, bool high) { high ? change<true>(time_units) : change<false>(time_units); }

    void render_until(uint64_t time_units) {
        if (!finished()) emit_until(first_tap(clock_.at(time_units).sample));
    }

    void finish(uint64_t time_units) {
        if (finished()) return;
        // round(t * rate / units), half up.
        const int64_t outputs =
            int64_t((2 * uint128_t(time_units) * rate_hz_ + units_per_second_) / (2 * uint128_t(units_per_second_)));
        output_limit_ = outputs;
        if (outputs > decimator_.outputs_made()) emit_until(2 * (outputs - 1) + HalfBandDecimator::kHalfSpan + 1);
        change_to_ = kFinished;
        sink_.finish();
    }

private:
    static constexpr int64_t kBufferSamples = kChunkSamples + kTaps + 1;

    static uint32_t rate_hz(const RendererSettings& settings) {
        return std::clamp<uint32_t>(settings.output_rate_hz, 8000, 192000);
    }
    // The first sample that a change within this sample's period can reach.
    static int64_t first_tap(int64_t sample) { return sample - (kTaps / 2 - 1); }

    template <bool Rise>
    [[gnu::always_inline]] void change(uint64_t time_units) {
        if (change_to_ != uint8_t(Rise)) return;
        change_to_ = uint8_t(!Rise);
        if (!clock_.near(time_units)) return add_step_rebased(time_units, Rise);
        add_step(time_units, clock_.at_near(time_units), Rise);
    }

    [[gnu::always_inline]] void add_step(uint64_t time_units, SampleClock::Position position, bool rise) {
        // Where its taps start in the buffer; they all fall in it from 0 to
        // kChunkSamples (one comparison, unsigned, for both ends).
        const uint64_t index = uint64_t(first_tap(position.sample) - next_sample_);
        if (index > uint64_t(kChunkSamples)) return add_step_outside(time_units, rise);
        rise ? add_step_inside<true>(size_t(index), position.fraction)
             : add_step_inside<false>(size_t(index), position.fraction);
    }

    // A change after the clock's span: rare, so out of line.
    [[gnu::noinline]] void add_step_rebased(uint64_t time_units, bool rise) {
        add_step(time_units, clock_.rebase(time_units), rise);
    }

    // A step whose taps all fall in the buffer, from index on.
    template <bool Rise>
    void add_step_inside(size_t index, uint32_t fraction) {
        const float* row = table_ + (fraction >> kWeightBits) * 2 * kTaps;
        const float weight = float(fraction & kWeightMask) * (1.0f / (1u << kWeightBits));
        uint32_t* out = spanning() + index;
        for (int i = 0; i < kTaps; ++i) out[i] += tap_level<Rise>(row, weight, i);
        settle<Rise>(index + kTaps);
    }

    template <bool Rise>
    void settle(size_t index) {
        settling()[index] += Rise ? uint32_t(kStepUnits) : 0 - uint32_t(kStepUnits);
        reach_ = std::max(reach_, index + 1);
    }

    // The rare steps that do not fit: one beyond the buffer, after a long
    // quiet stretch, first makes room; one near time 0 has taps before the
    // first sample, which are left out.
    [[gnu::noinline]] void add_step_outside(uint64_t time_units, bool rise) {
        const SampleClock::Position position = clock_.at(time_units);
        const int64_t first = first_tap(position.sample);
        const uint32_t fraction = position.fraction;
        if (first - next_sample_ + kTaps + 1 > kBufferSamples) emit_until(first);
        if (first >= next_sample_) {
            const size_t index = size_t(first - next_sample_);
            rise ? add_step_inside<true>(index, fraction) : add_step_inside<false>(index, fraction);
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
        settled_units_ = take_levels(spanning, settling, count, settled_units_, levels_.data());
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
    std::array<int32_t, kChunkSamples + kBlockSamples - 1> levels_;  // of the line, in step units
    // The output stage's blocks lie within the decimator's, so that what
    // it reads beyond the outputs has been written.
    static_assert(HalfBandDecimator::kOutputBlock % OutputStage::kBlock == 0);
    std::array<double, kChunkSamples / 2 + HalfBandDecimator::kOutputBlock> decimated_;
    std::array<int16_t, kChunkSamples / 2 + OutputStage::kBlock> pcm_;
    int64_t output_limit_ = INT64_MAX;
    int64_t next_sample_ = 0;
    uint32_t settled_units_ = 0;  // the settled steps up to the last sample handed on
    // The level that changes the line: high (1) while it is low, low (0)
    // while it is high, and kFinished, which no level is, once the sound has
    // ended; so a change is known with one comparison.
    static constexpr uint8_t kFinished = 2;
    uint8_t change_to_ = 1;
    bool finished() const { return change_to_ == kFinished; }

public:
    // The machine's line (line_input()), heard by set_level's path built
    // for AVX2 or without it, each in a virtual function of its own.
    template <bool Avx2>
    class LineInput final : public machine::SpeakerLineListener {
    public:
        explicit LineInput(Impl& impl) : impl_(impl) {}
        void line_changed(uint64_t time_units, bool high) override;
        void time_reached(uint64_t time_units) override { impl_.render_until(time_units); }

    private:
        Impl& impl_;
    };
    LineInput<false> line_input_{*this};
#ifdef BLIPTONE_AVX2_BUILDS
    LineInput<true> line_input_avx2_{*this};
#endif
};

template <>
void SpeakerRenderer::Impl::LineInput<false>::line_changed(uint64_t time_units, bool high) {
    impl_.set_level(time_units, high);
}

#ifdef BLIPTONE_AVX2_BUILDS
// Chosen where set_level's AVX2 clone would be.
template <>
__attribute__((target("avx2"))) void SpeakerRenderer::Impl::LineInput<true>::line_changed(uint64_t time_units,
                                                                                          bool high) {
    impl_.set_level(time_units, high);
}
#endif

SpeakerRenderer::SpeakerRenderer(const RendererSettings& settings, PcmSink& sink)
    : impl_(std::make_unique<Impl>(settings, sink)) {}

SpeakerRenderer::~SpeakerRenderer() = default;

BLIPTONE_AVX2_CLONE void SpeakerRenderer::set_level(uint64_t time_units, bool high) {
    impl_->set_level(time_units, high);
}

machine::SpeakerLineListener& SpeakerRenderer::line_input() {
#ifdef BLIPTONE_AVX2_BUILDS
    if (__builtin_cpu_supports("avx2")) return impl_->line_input_avx2_;
#endif
    return impl_->line_input_;
}

void SpeakerRenderer::render_until(uint64_t time_units) { impl_->render_until(time_units); }

void SpeakerRenderer::finish(uint64_t time_units) { impl_->finish(time_units); }

}  // namespace audio
