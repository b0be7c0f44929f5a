/*
 * Splits a sample file that exceeds the player's capacity into overlapping runs, and joins what
 * those runs wrote and sounded on one time line. PartPlan::make fixes the sizes, and part turns an
 * index into ranges of samples and widths. PartJoin::take is then called once per part, in index
 * order, because it carries the end time, the width count and the frame count from one call to the
 * next.
 */
#include "companion/core/part_plan.h"

#include <algorithm>

#include "companion/core/play_rate.h"

namespace companion {
namespace {

constexpr uint64_t kExtremes = 2;  // the lowest and the highest sample
constexpr __int128 kMilliclocksPerSecond = __int128(kTimerClockHz) * kMilliclocksPerClock;

uint64_t lead_samples(double sample_rate_hz) { return uint64_t(kLeadSeconds * sample_rate_hz); }
// The two extra samples keep the run-on from being empty at very low rates; part relies on that to
// tell a middle part from the last. At 16000 Hz this gives 80 + 2 = 82.
uint64_t run_on_samples(double sample_rate_hz) { return uint64_t(kRunOnSeconds * sample_rate_hz) + 2; }

// numerator ÷ denominator to the nearest integer, halves up; numerator may
// be negative, the denominator is positive.
__int128 rounded_quotient(__int128 numerator, __int128 denominator) {
    // Adding half a denominator turns rounding into a floor, but C++ division truncates toward
    // zero, so a negative remainder takes one more off. For -7 / 4, twice is -10, the quotient -1
    // with remainder -2, and the result -2.
    __int128 twice = 2 * numerator + denominator;
    __int128 quotient = twice / (2 * denominator);
    return twice % (2 * denominator) < 0 ? quotient - 1 : quotient;
}

// The mean width period of a run, in milliclocks: the slope of the least
// squares line through the widths' times from first on. A periodic pattern
// in the widths' latencies moves it far less than it moves the interval
// between any two widths.
struct MeanPeriod {
    __int128 numerator;
    __int128 denominator;
};
MeanPeriod mean_period(const std::vector<PulseWrite>& writes, uint64_t first) {
    const uint64_t origin = writes[first].time_milliclocks;
    __int128 count = 0, sum_index = 0, sum_time = 0, sum_index_time = 0, sum_index_squared = 0;
    for (uint64_t i = first; i < writes.size(); ++i) {
        const __int128 index = i - first, time = writes[i].time_milliclocks - origin;
        ++count;
        sum_index += index;
        sum_time += time;
        sum_index_time += index * time;
        sum_index_squared += index * index;
    }
    // The slope stays a fraction so that take can multiply it by a width count before rounding.
    // Times 0, 10, 20 give 3 * 50 - 3 * 30 = 60 over 3 * 5 - 3 * 3 = 6, a period of 10. A single
    // width would make the denominator zero.
    return {count * sum_index_time - sum_index * sum_time, count * sum_index_squared - sum_index * sum_index};
}

}  // namespace

uint64_t PartPlan::least_capacity(double sample_rate_hz) {
    return kExtremes + lead_samples(sample_rate_hz) + run_on_samples(sample_rate_hz) + 1;
}

std::optional<PartPlan> PartPlan::make(uint64_t sample_count, uint64_t capacity, double sample_rate_hz,
                                       uint32_t writes_per_sample) {
    PartPlan plan;
    plan.sample_count_ = sample_count;
    plan.writes_per_sample_ = writes_per_sample;
    if (sample_count <= capacity) return plan;
    if (capacity < least_capacity(sample_rate_hz)) return std::nullopt;
    plan.lead_ = lead_samples(sample_rate_hz);
    plan.run_on_ = run_on_samples(sample_rate_hz);
    // At 16000 Hz a capacity of 5000 leaves 5000 - 2 - 4000 - 82 = 916 own samples, so 10000
    // samples make 11 parts, the last one shorter. The capacity check above keeps this unsigned
    // subtraction at 1 or more.
    plan.own_per_part_ = capacity - kExtremes - plan.lead_ - plan.run_on_;
    plan.part_count_ = (sample_count + plan.own_per_part_ - 1) / plan.own_per_part_;
    return plan;
}

PlannedPart PartPlan::part(uint64_t index) const {
    PlannedPart part;
    // A single part has no extremes and no lead, so its widths count from 0 and end_write stays
    // empty.
    if (part_count_ == 1) {
        part.own_end = part.run_on_end = sample_count_;
        return part;
    }
    part.extremes_first = true;
    part.steady_write = kExtremes * writes_per_sample_;
    part.own_begin = index * own_per_part_;
    part.own_end = std::min(sample_count_, part.own_begin + own_per_part_);
    // The lead shrinks near the file's start, as an unsigned own_begin - lead_ would wrap there.
    part.lead_begin = part.own_begin - std::min(lead_, part.own_begin);
    part.run_on_end = std::min(sample_count_, part.own_end + run_on_);
    const uint64_t first_own = kExtremes + part.own_begin - part.lead_begin;
    part.first_write = first_own * writes_per_sample_;
    if (index > 0 && writes_per_sample_ == 2) --part.first_write;  // the midpoint into its first sample
    // Holds for each part but the last, whose own samples reach the file's end.
    if (part.run_on_end > part.own_end) {
        const uint64_t last_own = first_own + part.own_end - part.own_begin - 1;
        // Stops after the last own sample's width and leaves the midpoint that follows to the next
        // part. With 916 own samples and two writes a sample, a middle part gets 1832 widths and
        // the first part 1831.
        part.end_write = last_own * writes_per_sample_ + 1;
    }
    return part;
}

std::optional<PartJoin::Cut> PartJoin::take(const PlannedPart& part, const std::vector<PulseWrite>& writes,
                                            size_t sound_frames, std::vector<PulseWrite>& joined) {
    const uint64_t end_write = part.end_write.value_or(writes.size());
    // Rejected before any state changes, so joined and the totals stay as they were. A part with
    // an end_write also needs one width beyond it, which gives mean_period its two widths at
    // least.
    if (part.first_write >= end_write || end_write > writes.size() || (part.end_write && end_write == writes.size()))
        return std::nullopt;
    const uint64_t first_time = writes[part.first_write].time_milliclocks;
    const uint64_t start = end_milliclocks_;
    for (uint64_t i = part.first_write; i < end_write; ++i)
        joined.push_back({writes[i].time_milliclocks - first_time + start, writes[i].count});
    write_count_ += end_write - part.first_write;
    last_write_milliclocks_ = writes[end_write - 1].time_milliclocks - first_time + start;
    if (part.end_write) {
        // end_write < writes.size(), so the run has widths after steady_write.
        const MeanPeriod period = mean_period(writes, std::min(part.steady_write, part.first_write));
        end_milliclocks_ =
            start + uint64_t(rounded_quotient(period.numerator * (end_write - part.first_write), period.denominator));
    } else {
        // The first joined width lies at time 0, so the last time spans write_count_ - 1 periods;
        // a lone width has none to measure.
        const uint64_t period = write_count_ > 1 ? last_write_milliclocks_ / (write_count_ - 1) : 0;
        end_milliclocks_ = last_write_milliclocks_ + period;
    }

    // Joined frame f lies at joined time f / rate, which is this run's own
    // time f / rate - start + first_time.
    const __int128 rate = sound_rate_hz_;
    // The product is formed in 128 bits, since milliclocks times the sound rate can outgrow 64.
    const __int128 frames_end = rounded_quotient(__int128(end_milliclocks_) * rate, kMilliclocksPerSecond);
    const __int128 begin = rounded_quotient(
        __int128(first_time) * rate + __int128(frames_) * kMilliclocksPerSecond - __int128(start) * rate,
        kMilliclocksPerSecond);
    Cut cut;
    cut.sound_begin = size_t(std::clamp<__int128>(begin, 0, __int128(sound_frames)));
    // Counted against the frames really delivered: if an earlier rendering fell short, frames_
    // lags and this part is asked for the difference too.
    const __int128 wanted = std::max<__int128>(frames_end - __int128(frames_), 0);
    cut.sound_end = size_t(std::min<__int128>(__int128(cut.sound_begin) + wanted, __int128(sound_frames)));
    frames_ += cut.sound_end - cut.sound_begin;
    return cut;
}

}  // namespace companion
