// The renderer's decimation: the band-limited line at twice the output
// rate down to the output rate.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/render_chunk.h"

namespace audio {

// Halves the rate of the band-limited line: a linear-phase half-band FIR of
// 159 taps under a Kaiser window (beta 11.2), centred, so that output sample
// n stands for input sample 2n with no delay. Flat within 0.0001 dB to 0.45 of
// the output rate, at least 110 dB down from 0.55 of it on, so nothing from
// above half the output rate folds back below 0.45 of it: the steps are
// made at twice the output rate, where their own transition band lies above
// the output's band, and this brings them down. Half of its taps are zero,
// so an output costs 80 multiplications (the symmetric pairs are not added
// first: that would round differently), only for the outputs kept.
//
// Each output's products are summed as eight sums side by side (tap j into
// sum j mod 8), added in a fixed order at the end: the same bits in every
// build, without one long chain of additions. Four outputs are made at once,
// one to a lane of a vector, each lane with the same operations in the same
// order as one output alone.
class HalfBandDecimator {
public:
    static constexpr int kPairs = 40;                 // nonzero taps each side of the centre
    static constexpr int kHalfSpan = 2 * kPairs - 1;  // input samples each side of the centre

    HalfBandDecimator();

    // Input samples are read in blocks of this many: up to kSplitBlock - 1
    // beyond what process() is given (any numbers; they are not taken).
    static constexpr size_t kSplitBlock = 8;
    // Outputs are written in blocks of this many: up to kOutputBlock - 1
    // beyond those process() gives (numbers, but no outputs).
    static constexpr size_t kOutputBlock = 4;

    // Takes count input samples, levels of the line in step units (at most
    // kChunkSamples); writes the outputs they complete, up to output sample
    // limit (exclusive), and gives how many.
    size_t process(const int32_t* input, size_t count, int64_t limit, double* output) {
        // The even and the odd inputs apart: the odd ones meet the taps in
        // one contiguous run, the even ones only at the centre.
        const size_t first_is_odd = size_t(inputs_ % 2);
        const size_t evens = (count + 1 - first_is_odd) / 2, odds = count - evens;
        double* const even_at = even_.data() + even_count_;
        double* const odd_at = odd_.data() + odd_count_;
        first_is_odd ? split(input, count, odd_at, even_at) : split(input, count, even_at, odd_at);
        even_count_ += evens;
        odd_count_ += odds;
        inputs_ += int64_t(count);
        // The last outputs made at once read up to kOutputs - 1 odd entries
        // beyond the inputs.
        std::fill_n(odd_.data() + odd_count_, kOutputs - 1, 0.0);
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
    static constexpr int kSums = 8;                     // per output
    static constexpr int kOutputs = int(kOutputBlock);  // made at once
    using Block = double __attribute__((vector_size(kOutputs * sizeof(double))));
    // What a call leaves (the inputs of outputs not yet made: fewer than
    // 2 * kPairs odd ones, unless the limit held outputs back, which only
    // the last call does) and what one more brings; then what split()
    // writes beyond them, and the odd entries that the last outputs made at
    // once read beyond them (made and dropped).
    static constexpr size_t kCapacity = 2 * kPairs + kChunkSamples / 2 + 1 + kSplitBlock / 2 + kOutputs - 1;
    using Inputs = std::array<double, kCapacity>;

    // Input 2i to first[i] and input 2i + 1 to second[i], for i below
    // count / 2 and up to kSplitBlock / 2 more.
    static void split(const int32_t* input, size_t count, double* first, double* second);

    // Outputs next_output_ + k for k below count.
    static void half_band_outputs(const Block* taps, const double* odd, const double* even, size_t count,
                                  double* output);
    static void drop_first(Inputs& samples, size_t& count, size_t dropped) {
        std::copy(samples.begin() + std::ptrdiff_t(dropped), samples.begin() + std::ptrdiff_t(count), samples.begin());
        count -= dropped;
    }

    // Each tap in every lane.
    std::array<Block, 2 * kPairs> taps_{};
    // odd_[k] is odd input 2 (next_output_ - kPairs + k) + 1 and even_[k]
    // even input 2 (next_output_ + k): output next_output_ + k takes odd_
    // from k to k + 2 kPairs - 1 and even_[k]; entries from odd_count_ and
    // even_count_ on are not inputs yet. The line is low (0) before input 0.
    Inputs odd_;
    Inputs even_;
    size_t odd_count_ = kPairs;
    size_t even_count_ = 0;
    int64_t inputs_ = 0;
    int64_t next_output_ = 0;
};

}  // namespace audio
