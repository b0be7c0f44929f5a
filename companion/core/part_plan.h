// A sample file longer than a player holds is played in parts, each a run of
// the player of its own, and their widths and renderings are joined so that
// they make the run the whole file would have made, had it fitted.
//
// - What each part gets. The file's samples are cut into stretches of the
//   same size, a part's own samples. A part's sample file starts with the
//   file's lowest and highest sample, so that automatic volume (which scales
//   by the lowest and highest sample it scans) scales every part alike, then
//   up to kLeadSeconds of the samples before its own, so that the rendering
//   has settled when its own sound starts; its own samples follow, then up
//   to kRunOnSeconds of the samples after them (at least two), so that its
//   sound runs on past the join as it would in one run and the time of the
//   next part's first width is known.
// - Which widths are its own. One width per sample; where BLIPIRQ sends a
//   midpoint between two samples (two writes a sample), the midpoint into a
//   part's first own sample belongs to that part, and the first part has
//   none, as one run has none before its first sample.
// - Where its sound is cut. Each part's own widths are moved onto one joined
//   time line, which starts at the first part's first own width: a part
//   starts where the one before ended and lasts its own widths' count of its
//   run's mean width period (the least-squares slope of the times of the
//   run's widths from the first after the extremes); the last part lasts to
//   one mean period after its last width (the period over the whole joined
//   time line, as one run's). The mean, not the time of the width after its
//   own: BLIPIRQ writes a width some cycles after its tick, by a pattern that
//   depends on where the tick finds the foreground, and every part meets its
//   join at the same place in that pattern, so a measured interval would
//   move each join the same way (half a clock: 50 ppm of pitch in parts of
//   one sample at 12 kHz). The joined sound's frames follow that time line
//   by one rounding from its start, never per part, so the parts add up to
//   one run's length (within one frame) whatever their size; each part gives
//   the frames of its own stretch, taken from its rendering at the same
//   time, to the nearest frame (the parts' edges lie within half a frame of
//   one run's).
//
// A file that fits is one part, its sample file the file itself, all its
// widths its own.
//
// Plain C++ on numbers only (no files, processes or devices), so the browser
// build plays long files by the same plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "companion/core/quality_report.h"

namespace companion {

inline constexpr double kLeadSeconds = 0.25;
inline constexpr double kRunOnSeconds = 0.005;

// One part: the samples of its sample file, and which of its run's widths
// are its own. Sample indexes are the whole file's.
struct PlannedPart {
    bool extremes_first = false;  // the file's lowest and highest sample come first
    uint64_t lead_begin = 0;      // then the samples [lead_begin, run_on_end)
    uint64_t own_begin = 0;       // of which [own_begin, own_end) are its own
    uint64_t own_end = 0;
    uint64_t run_on_end = 0;
    uint64_t first_write = 0;           // its own widths: [first_write, end_write) of its run's
    std::optional<uint64_t> end_write;  // none: every width to the end of the run (the last part)
    uint64_t steady_write = 0;          // its run's first width after the extremes

    // The bytes of its sample file.
    uint64_t sample_file_size() const { return (extremes_first ? 2 : 0) + run_on_end - lead_begin; }
};

class PartPlan {
public:
    // The plan for sample_count samples played at sample_rate_hz by a player
    // holding capacity bytes and writing writes_per_sample widths a sample.
    // Null when the file does not fit and capacity is too small for parts
    // (see least_capacity).
    static std::optional<PartPlan> make(uint64_t sample_count, uint64_t capacity, double sample_rate_hz,
                                        uint32_t writes_per_sample);
    // The least capacity that plays a file in parts at sample_rate_hz: one
    // own sample a part.
    static uint64_t least_capacity(double sample_rate_hz);

    uint64_t part_count() const { return part_count_; }
    PlannedPart part(uint64_t index) const;

private:
    uint64_t sample_count_ = 0;
    uint64_t own_per_part_ = 0;
    uint64_t lead_ = 0;
    uint64_t run_on_ = 0;
    uint32_t writes_per_sample_ = 1;
    uint64_t part_count_ = 1;
};

// The parts' runs put on the joined time line, one after another in order.
class PartJoin {
public:
    // sound_rate_hz: the rate of the runs' renderings.
    explicit PartJoin(uint32_t sound_rate_hz) : sound_rate_hz_(sound_rate_hz) {}

    // What a part gives the joined run: frames [sound_begin, sound_end) of
    // its rendering; its own widths were appended to the joined writes.
    struct Cut {
        size_t sound_begin = 0;
        size_t sound_end = 0;
    };
    // Takes the next part: its run's widths (in the run's own time) and the
    // frames its rendering has; appends its own widths, on the joined time
    // line, to joined. Null when the run wrote fewer widths than the plan
    // gives it.
    std::optional<Cut> take(const PlannedPart& part, const std::vector<PulseWrite>& writes, size_t sound_frames,
                            std::vector<PulseWrite>& joined);

    uint64_t frames() const { return frames_; }  // joined so far
    uint64_t writes() const { return write_count_; }

private:
    uint32_t sound_rate_hz_;
    uint64_t end_milliclocks_ = 0;  // where the next part starts on the joined time line
    uint64_t last_write_milliclocks_ = 0;
    uint64_t write_count_ = 0;
    uint64_t frames_ = 0;
};

}  // namespace companion
