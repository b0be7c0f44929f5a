// How far the played sound is from its source, once everything a linear
// filter explains is taken away: the speaker model's response, the
// renderer's band limit and the pulse-width playback's own smoothing are a
// filter; what no filter makes of the source is the playback's noise and
// distortion.
//
// Both sounds at one rate, the rate the samples were played at, so both are
// band-limited to half of it. The played sound is counted from 0.1 s in:
// the speaker model settles after the speaker is connected (the line's DC
// blocker has a time constant of 16 ms), a step no filter of the source
// explains.
// - the lag: the whole-sample lag (within ±max(8 samples, 1 ms)) of the
//   strongest correlation, either sign, on the first kSearchSamples, placed
//   between samples by a parabola through the peak and its neighbours;
// - the filter: the least-squares FIR of kFilterSeconds (at most 256 taps)
//   from the source to the played sound, its taps from a quarter of its
//   length before the lag to three quarters after (the filters are
//   causal). 8 ms, because the cone's 120 Hz high-pass rings that long: on
//   speech a 2 ms filter left 1.3 to 4.3 dB of the cone's own response in the
//   noise, 16 ms gains under 0.2 dB more. Its normal equations are summed
//   as the sound comes: the autocorrelation of the source and its
//   cross-correlation with the played sound (the source taken as silent
//   after its end), in chunks at fixed places, and the matrix's corners
//   from the source around the first and last pairs counted, so the least
//   squares are exact and do not depend on how the sound was cut;
// - SNR: the energy of the filtered source against the residual's. On a
//   tone, the tone's SINAD in the band;
// - hiss: the played sound in the speech band (300 to 3400 Hz, second-order
//   Butterworth edges, within the band played) in the source's pauses (20 ms
//   blocks quieter than -60 dBFS after one as quiet, so the ringing of
//   speech stops first), against the same band while the source sounds.
//
// Plain C++ on numbers only, so the browser build can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace companion {

struct SignalFit {
    // not_numbers: a sample of either sound was NaN or infinite.
    enum class Outcome : uint8_t { measured, too_short, silent_source, not_numbers };
    Outcome outcome = Outcome::too_short;
    // Each null where the figure does not exist (nothing played, no pause).
    std::optional<double> snr_db;
    std::optional<double> gain;           // the one-tap least-squares gain at the lag
    std::optional<double> delay_samples;  // the played sound lags the source by this much
    std::optional<double> hiss_db;
};

// The measure fed block by block, memory flat in the sound's length (the
// first kSearchSamples are held until the lag is found, then a few filter
// lengths): add each block of both sounds as it comes, then finish once.
class SignalFitAccumulator {
public:
    static constexpr double kFilterSeconds = 0.008;
    static constexpr size_t kSearchSamples = size_t(1) << 16;

    explicit SignalFitAccumulator(double rate_hz);
    // count samples of each sound, at rate_hz, following the ones before.
    void add(const float* source, const float* played, size_t count);
    SignalFit finish();

private:
    void choose_lag();
    void take_pairs(int64_t end, bool last);
    void correlate(const double* source, const double* played, size_t count);
    void add_corner(const double* last, double sign);
    // How far before and after a pair its samples reach.
    size_t reach() const { return size_t(2 * taps_ + max_lag_ + before_lag_ + 2); }
    void end_hiss_block();
    double band_pass(double value);
    double source_at(int64_t index) const { return source_[size_t(index - base_)]; }
    double played_at(int64_t index) const { return played_[size_t(index - base_)]; }

    int taps_, before_lag_, max_lag_;
    size_t added_ = 0;
    double source_peak_ = 0;
    bool not_numbers_ = false;  // such samples are taken as 0
    std::optional<int> lag_;
    double fraction_ = 0;
    // Both sounds from index base_ (negative: the silence before them), as
    // far as the pairs still need them.
    std::vector<double> source_, played_;
    int64_t base_ = 0;
    int64_t next_ = 0;            // the next played index paired with the source, from settle_
    int64_t settle_;              // the first played index counted
    std::vector<double> matrix_;  // the normal equations' matrix, less the autocorrelation
    std::vector<double> autocorrelation_, cross_;
    double played_energy_ = 0;
    // The speech band's biquads (high-pass, low-pass) and the hiss blocks.
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
        double step(double x);
    };
    std::vector<Biquad> band_;
    size_t block_samples_, block_filled_ = 0;
    double block_source_ = 0, block_band_ = 0;
    bool last_block_quiet_ = false;
    double pause_energy_ = 0, sound_energy_ = 0;
    size_t pause_samples_ = 0, sound_samples_ = 0;
};

// The measure of two whole sounds at rate_hz.
SignalFit fit_signal(const std::vector<float>& source, const std::vector<float>& played, double rate_hz);

}  // namespace companion
