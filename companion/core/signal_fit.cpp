#include "companion/core/signal_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace companion {
namespace {

constexpr double kLagSearchSeconds = 0.001;
constexpr double kSettleSeconds = 0.1;  // the speaker model's settling, left out
constexpr int kLeastLagSamples = 8;
// The filter's taps at high rates (a delay program on a fast processor
// plays hundreds of kilohertz): 8 ms up to 32 kHz, shorter above.
constexpr int kMostTaps = 256;
constexpr double kHissBlockSeconds = 0.02;
constexpr double kPauseLevel = 1e-3;  // -60 dBFS
constexpr double kSpeechLowHz = 300, kSpeechHighHz = 3400;
// Below a step of 24-bit sound nothing can be compared.
constexpr double kSilentPeak = 1.0 / (1 << 24);
// A filter edge is kept only where the rate leaves room for it.
constexpr double kHighestEdgeOfRate = 0.45;
// Dropped samples are given back once this many are behind the pairs.
constexpr int64_t kCompactSamples = 1 << 16;
// The correlations are summed a chunk of pairs at a time, the chunks at
// fixed places from the first pair counted, so the figures do not depend
// on how the sound was cut into blocks.
constexpr int64_t kChunkSamples = 1024;

// Solves A x = b for the symmetric n × n matrix A (loaded on its diagonal
// by `loading`) by Cholesky's method; the source's band limit leaves A near
// singular, which the loading makes safe.
std::vector<double> solve_symmetric(const std::vector<double>& matrix, size_t n, double loading,
                                    const std::vector<double>& b) {
    std::vector<double> lower(n * n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j <= i; ++j) {
            double sum = matrix[i * n + j] + (i == j ? loading : 0.0);
            for (size_t k = 0; k < j; ++k) sum -= lower[i * n + k] * lower[j * n + k];
            if (i == j) lower[i * n + i] = std::sqrt(std::max(sum, loading));
            else lower[i * n + j] = sum / lower[j * n + j];
        }
    }
    std::vector<double> x(b);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < i; ++k) x[i] -= lower[i * n + k] * x[k];
        x[i] /= lower[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        for (size_t k = i + 1; k < n; ++k) x[i] -= lower[k * n + i] * x[k];
        x[i] /= lower[i * n + i];
    }
    return x;
}

std::optional<double> decibels_of(double ratio) {
    if (!(ratio > 0) || !std::isfinite(ratio)) return std::nullopt;
    return 10 * std::log10(ratio);
}

}  // namespace

double SignalFitAccumulator::Biquad::step(double x) {
    double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
}

SignalFitAccumulator::SignalFitAccumulator(double rate_hz)
    : taps_(std::clamp(int(std::lround(kFilterSeconds * rate_hz)), 4, kMostTaps)), before_lag_(taps_ / 4),
      max_lag_(std::max(kLeastLagSamples, int(std::lround(kLagSearchSeconds * rate_hz)))),
      settle_(std::lround(kSettleSeconds * rate_hz)), matrix_(size_t(taps_) * size_t(taps_), 0.0),
      autocorrelation_(size_t(taps_), 0.0), cross_(size_t(taps_), 0.0),
      block_samples_(size_t(std::max(1L, std::lround(kHissBlockSeconds * rate_hz)))) {
    // Silence before the sounds, as far back as any pair reaches.
    base_ = -int64_t(reach());
    source_.assign(size_t(-base_), 0.0);
    played_.assign(size_t(-base_), 0.0);

    // Second-order Butterworth edges of the speech band (the RBJ cookbook's
    // bilinear transforms, Q = 1/sqrt 2).
    auto edge = [&](double hz, bool high_pass) {
        double w = 2 * std::numbers::pi * hz / rate_hz;
        double cosine = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0), a0 = 1 + alpha;
        Biquad biquad;
        double side = high_pass ? (1 + cosine) / 2 : (1 - cosine) / 2;
        biquad.b0 = side / a0;
        biquad.b1 = (high_pass ? -2 * side : 2 * side) / a0;
        biquad.b2 = side / a0;
        biquad.a1 = -2 * cosine / a0;
        biquad.a2 = (1 - alpha) / a0;
        band_.push_back(biquad);
    };
    if (kSpeechLowHz < kHighestEdgeOfRate * rate_hz) edge(kSpeechLowHz, true);
    if (kSpeechHighHz < kHighestEdgeOfRate * rate_hz) edge(kSpeechHighHz, false);
}

void SignalFitAccumulator::add(const float* source, const float* played, size_t count) {
    auto number = [&](float value) {
        if (std::isfinite(value)) return double(value);
        not_numbers_ = true;
        return 0.0;
    };
    for (size_t i = 0; i < count; ++i) {
        source_.push_back(number(source[i]));
        played_.push_back(number(played[i]));
        source_peak_ = std::max(source_peak_, std::fabs(source_.back()));
    }
    added_ += count;
    if (!lag_ && added_ >= kSearchSamples) choose_lag();
    if (!lag_) return;
    int64_t end = base_ + int64_t(source_.size());
    int64_t shift = *lag_ - before_lag_;
    take_pairs(std::min(end, end + shift), false);
    // What the pairs to come still need: the played sound from next_, the
    // source a filter length before its index there.
    int64_t needed = std::min(next_, next_ - shift - 2 * taps_);
    if (needed - base_ > kCompactSamples) {
        source_.erase(source_.begin(), source_.begin() + (needed - base_));
        played_.erase(played_.begin(), played_.begin() + (needed - base_));
        base_ = needed;
    }
}

void SignalFitAccumulator::choose_lag() {
    const int64_t n = int64_t(std::min(added_, kSearchSamples));
    auto correlation = [&](int lag) {
        double sum = 0;
        for (int64_t k = std::max<int64_t>(0, -lag); k < n && k + lag < n; ++k)
            sum += double(source_at(k)) * played_at(k + lag);
        return sum;
    };
    std::vector<double> correlations;
    for (int lag = -max_lag_ - 1; lag <= max_lag_ + 1; ++lag) correlations.push_back(correlation(lag));
    auto at = [&](int lag) { return correlations[size_t(lag + max_lag_ + 1)]; };
    // Lag 0 unless another correlates more strongly: a sound that
    // correlates with nothing is taken as it stands.
    int best = 0;
    for (int lag = -max_lag_; lag <= max_lag_; ++lag)
        if (std::fabs(at(lag)) > std::fabs(at(best))) best = lag;
    double sign = at(best) < 0 ? -1 : 1;
    double left = sign * at(best - 1), centre = sign * at(best), right = sign * at(best + 1);
    double curvature = left - 2 * centre + right;
    fraction_ = curvature < 0 ? std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) : 0;
    lag_ = best;
    next_ = settle_;
}

void SignalFitAccumulator::take_pairs(int64_t end, bool last) {
    const int64_t shift = *lag_ - before_lag_;
    const int64_t stop = last ? end : settle_ + std::max<int64_t>(0, end - settle_) / kChunkSamples * kChunkSamples;
    if (stop <= next_) return;
    if (next_ == settle_) add_corner(&source_[size_t(settle_ - shift - 1 - base_)], 1);
    for (int64_t first = next_; first < stop; first += kChunkSamples) {
        const int64_t chunk_end = std::min(stop, first + kChunkSamples);
        correlate(&source_[size_t(first - shift - base_)], &played_[size_t(first - base_)], size_t(chunk_end - first));
        for (int64_t n = first; n < std::min(chunk_end, int64_t(added_)); ++n) {
            double aligned = source_[size_t(n - *lag_ - base_)];
            double band = band_pass(played_at(n));
            block_source_ += aligned * aligned;
            block_band_ += band * band;
            if (++block_filled_ == block_samples_) end_hiss_block();
        }
    }
    next_ = stop;
}

// source[i] is the source at the filter's newest tap for played[i]; the
// sums over i of source[i] × source[i − j] and played[i] × source[i − j]
// for every tap j, each in four partial sums the processor keeps apart.
void SignalFitAccumulator::correlate(const double* source, const double* played, size_t count) {
    for (size_t j = 0; j < size_t(taps_); ++j) {
        const double* older = source - j;
        double auto_sums[4] = {}, cross_sums[4] = {};
        size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (size_t k = 0; k < 4; ++k) {
                auto_sums[k] += source[i + k] * older[i + k];
                cross_sums[k] += played[i + k] * older[i + k];
            }
        for (; i < count; ++i) {
            auto_sums[0] += source[i] * older[i];
            cross_sums[0] += played[i] * older[i];
        }
        autocorrelation_[j] += (auto_sums[0] + auto_sums[1]) + (auto_sums[2] + auto_sums[3]);
        cross_[j] += (cross_sums[0] + cross_sums[1]) + (cross_sums[2] + cross_sums[3]);
    }
    for (size_t i = 0; i < count; ++i) played_energy_ += played[i] * played[i];
}

// The normal equations' matrix is the autocorrelation of the source over
// the pairs counted, but the filter's inputs reach back before the first
// and stop short of the last: for tap i, the products of the i source
// samples before the first pair's are added and those of the last pair's i
// are taken away. `last` is the newest of those samples; sign 1 adds.
void SignalFitAccumulator::add_corner(const double* last, double sign) {
    const size_t taps = size_t(taps_);
    for (size_t i = 0; i < taps; ++i)
        for (size_t j = i; j < taps; ++j) {
            double sum = 0;
            for (size_t t = 0; t < i; ++t) sum += double(last[-ptrdiff_t(t)]) * last[-ptrdiff_t(t + j - i)];
            matrix_[i * taps + j] += sign * sum;
            if (j != i) matrix_[j * taps + i] += sign * sum;
        }
}

double SignalFitAccumulator::band_pass(double value) {
    for (Biquad& biquad : band_) value = biquad.step(value);
    return value;
}

void SignalFitAccumulator::end_hiss_block() {
    bool quiet = block_source_ < kPauseLevel * kPauseLevel * double(block_filled_);
    if (quiet && last_block_quiet_) {
        pause_energy_ += block_band_;
        pause_samples_ += block_filled_;
    } else if (!quiet) {
        sound_energy_ += block_band_;
        sound_samples_ += block_filled_;
    }
    last_block_quiet_ = quiet;
    block_filled_ = 0;
    block_source_ = block_band_ = 0;
}

SignalFit SignalFitAccumulator::finish() {
    SignalFit fit;
    if (!lag_) choose_lag();
    // The pairs up to the last played sample; the source is silent after
    // its end, as far as any filter reaches.
    source_.insert(source_.end(), reach(), 0.0);
    take_pairs(int64_t(added_), true);
    if (block_filled_ > 0) end_hiss_block();

    if (not_numbers_) {
        fit.outcome = SignalFit::Outcome::not_numbers;
        return fit;
    }
    if (int64_t(added_) < settle_ + 8 * taps_) return fit;
    add_corner(&source_[size_t(int64_t(added_) - 1 - (*lag_ - before_lag_) - base_)], -1);
    const size_t taps = size_t(taps_);
    for (size_t i = 0; i < taps; ++i)
        for (size_t j = 0; j < taps; ++j) matrix_[i * taps + j] += autocorrelation_[i > j ? i - j : j - i];
    const double source_energy = matrix_[size_t(before_lag_) * (taps + 1)];
    if (source_peak_ < kSilentPeak || !(source_energy > 0)) {
        fit.outcome = SignalFit::Outcome::silent_source;
        return fit;
    }
    fit.outcome = SignalFit::Outcome::measured;
    fit.delay_samples = *lag_ + fraction_;
    fit.gain = cross_[size_t(before_lag_)] / source_energy;
    std::vector<double> filter = solve_symmetric(matrix_, taps, 1e-9 * source_energy, cross_);
    double fitted = 0, along = 0;
    for (size_t i = 0; i < taps; ++i) {
        along += filter[i] * cross_[i];
        double row = 0;
        for (size_t j = 0; j < taps; ++j) row += matrix_[i * taps + j] * filter[j];
        fitted += filter[i] * row;
    }
    double residual = std::max(0.0, played_energy_ - 2 * along + fitted);
    if (residual > 0) fit.snr_db = decibels_of(fitted / residual);
    if (pause_samples_ > 0 && sound_samples_ > 0 && sound_energy_ > 0)
        fit.hiss_db = decibels_of((pause_energy_ / double(pause_samples_)) / (sound_energy_ / double(sound_samples_)));
    return fit;
}

SignalFit fit_signal(const std::vector<float>& source, const std::vector<float>& played, double rate_hz) {
    SignalFitAccumulator accumulator(rate_hz);
    size_t count = std::min(source.size(), played.size());
    accumulator.add(source.data(), played.data(), count);
    return accumulator.finish();
}

}  // namespace companion
