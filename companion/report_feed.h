// The quality report of a play run fed part by part as the parts are handed
// on, so that memory stays flat in the length of the file: the widths and
// the rendered sound go to the report's figures as they are, and the
// rendered sound is brought to the rate the samples were made for (libsoxr
// at very high quality, as one stream through all the parts) and compared
// with the source sample for sample.
#pragma once

#include <cstdint>
#include <vector>

#include <soxr.h>

#include "companion/core/play_rate.h"
#include "companion/core/run_report.h"
#include "companion/play_parts.h"

namespace companion {

class ReportFeed {
public:
    // sound_rate_hz: the rate of the players' renderings.
    ReportFeed(const PlayRate& rate, uint32_t sound_rate_hz);
    ~ReportFeed();
    ReportFeed(const ReportFeed&) = delete;
    ReportFeed& operator=(const ReportFeed&) = delete;

    void take(const PartPlayed& part);
    // The report, once every part is taken: fixed_volume when a volume was
    // given, file_rate_hz the rate of the file the samples were made from.
    QualityReport report(const machine::CpuProfile& cpu, bool fixed_volume, double file_rate_hz);

private:
    void resample(const float* sound, size_t count);
    void compare();

    PlayRate rate_;
    RunFigures figures_;
    soxr_t resampler_ = nullptr;
    std::vector<float> source_, played_;  // each waiting for the other
    std::vector<float> block_;
    uint32_t parts_ = 0;
};

}  // namespace companion
