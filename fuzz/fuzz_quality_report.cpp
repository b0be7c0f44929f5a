// The quality report on any PCM: the input's first bytes choose the rate,
// the program and how the sound is cut into blocks; the rest is 16-bit
// samples, source and played in turn, and pulse widths derived from them.
// Every figure is finite or null, the JSON holds no "nan" or "inf", and the
// figures fed block by block are those of the whole sound at once.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/core/run_report.h"
#include "machine/cpu_profiles.h"

namespace {

void check_finite(const std::optional<double>& value) {
    if (value && !std::isfinite(*value)) abort();
}

bool same(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Low rates too, where a short input is long enough to be measured.
    const int32_t rate_hz = 1000 + 250 * (data[0] & 0x3F);
    const companion::PlayRate rate = companion::irq_play_rate(rate_hz);
    const size_t block = 1 + data[1] * 7;
    const bool fixed_volume = data[2] & 1;
    std::vector<float> source, played;
    std::vector<int16_t> rendered;
    std::vector<companion::PulseWrite> writes;
    uint64_t time = 0;
    for (size_t at = 3; at + 3 < size; at += 4) {
        int16_t s, p;
        std::memcpy(&s, data + at, 2);
        std::memcpy(&p, data + at + 2, 2);
        source.push_back(float(s / 32768.0));
        played.push_back(float(p / 32768.0));
        rendered.push_back(p);
        time += uint64_t(data[at] & 0x7F) * companion::kMilliclocksPerClock + data[at + 1];
        writes.push_back({time, data[at + 2]});
    }
    const machine::CpuProfile& cpu = *machine::find_cpu_profile("286-12");
    companion::QualityReport whole = companion::make_report(rate, cpu, fixed_volume, 1, rate_hz, writes,
                                                            companion::RunSound{rendered, source, played});

    companion::RunFigures figures(rate.sample_rate_hz);
    for (size_t at = 0; at < source.size(); at += block) {
        size_t count = std::min(block, source.size() - at);
        figures.add_writes(writes.data() + at, count);
        figures.add_rendered(rendered.data() + at, count);
        figures.add_compared(source.data() + at, played.data() + at, count);
    }
    companion::QualityReport fed = companion::make_report(rate, cpu, fixed_volume, 1, rate_hz, figures);

    for (const companion::QualityReport* report : {&whole, &fed}) {
        check_finite(report->fit.snr_db);
        check_finite(report->fit.gain);
        check_finite(report->fit.delay_samples);
        check_finite(report->fit.hiss_db);
        if (!std::isfinite(report->pulses.clipped_share) || !std::isfinite(report->played_rate_hz)) abort();
        const std::string json = companion::report_json(*report);
        if (json.find("nan") != std::string::npos || json.find("inf") != std::string::npos) abort();
        if (json.empty() || json.front() != '{' || json.find("}\n") != json.size() - 2) abort();
        companion::report_text(*report);
    }
    if (!same(whole.fit.snr_db, fed.fit.snr_db) || !same(whole.fit.hiss_db, fed.fit.hiss_db) ||
        !same(whole.fit.gain, fed.fit.gain) || whole.fit.outcome != fed.fit.outcome ||
        whole.pulses.clipped_share != fed.pulses.clipped_share || whole.levels.rms_dbfs != fed.levels.rms_dbfs)
        abort();
    return 0;
}
