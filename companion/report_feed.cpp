/*
 * Turns a run's parts into one quality report. Each part's writes and sound go straight to the
 * figures, while a float copy passes through a single resampler whose state carries over from part
 * to part. Source and resampled sound wait in two queues, compared and dropped as far as both
 * reach. Calling report() ends the resampler's stream, so it comes once, after the last part.
 */
#include "companion/report_feed.h"

#include <string>

#include "companion/failure.h"

namespace companion {
namespace {

constexpr size_t kResampledBlock = 1 << 16;

}  // namespace

ReportFeed::ReportFeed(const PlayRate& rate, uint32_t sound_rate_hz)
    : rate_(rate), figures_(rate.sample_rate_hz), block_(kResampledBlock) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    resampler_ = soxr_create(sound_rate_hz, rate.sample_rate_hz, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) throw Failure(std::string("the report's resampler: ") + error);
}

ReportFeed::~ReportFeed() { soxr_delete(resampler_); }

void ReportFeed::take(const PartPlayed& part) {
    figures_.add_writes(part.writes.data(), part.writes.size());
    figures_.add_rendered(part.sound, part.frames);
    std::vector<float> sound(part.frames);
    // Full scale becomes −1 up to just under 1: −32768 gives −1.0 and 16384 gives 0.5.
    for (size_t i = 0; i < part.frames; ++i) sound[i] = float(part.sound[i] / 32768.0);
    resample(sound.data(), sound.size());
    source_.insert(source_.end(), part.source.begin(), part.source.end());
    compare();
    ++parts_;
}

QualityReport ReportFeed::report(const machine::CpuProfile& cpu, bool fixed_volume, double file_rate_hz) {
    resample(nullptr, 0);
    compare();
    return make_report(rate_, cpu, fixed_volume, parts_, file_rate_hz, figures_);
}

// count 0: the resampler's last output, the input having ended.
void ReportFeed::resample(const float* sound, size_t count) {
    size_t taken = 0;
    for (;;) {
        size_t used = 0, made = 0;
        soxr_error_t error = soxr_process(resampler_, count ? sound + taken : nullptr, count - taken,
                                          count ? &used : nullptr, block_.data(), block_.size(), &made);
        if (error != nullptr) throw Failure(std::string("the report's resampler: ") + error);
        taken += used;
        played_.insert(played_.end(), block_.begin(), block_.begin() + ptrdiff_t(made));
        // With input, a full block may mean more output is waiting, so the loop goes on even when
        // all input is taken. At the end of the stream it runs until nothing more is made.
        if (count ? taken == count && made < block_.size() : made == 0) return;
    }
}

// The source and the played sound as far as both have come.
void ReportFeed::compare() {
    // With 1000 source samples and 940 played, 940 are compared and 60 source samples wait for the
    // next call.
    const size_t count = std::min(source_.size(), played_.size());
    figures_.add_compared(source_.data(), played_.data(), count);
    source_.erase(source_.begin(), source_.begin() + ptrdiff_t(count));
    played_.erase(played_.begin(), played_.begin() + ptrdiff_t(count));
}

}  // namespace companion
