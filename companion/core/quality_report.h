// The figures of a run that tell why it sounds as it does, from what the
// virtual PC records (the widths written to port 0x42 and their times) and
// what it renders, against the source the samples were made from.
//
// - Clipped: a pulse that has not ended when the next width is written
//   filled its whole sample period, the loudest a sample can be. A count N
//   written after timer clock edge c ends at edge c + 1 + N (0 counts as
//   65536).
// - Levels of the rendered sound in dBFS, full scale being 32768.
// - Signal-to-noise ratio and hiss: what the playback adds that no linear
//   filter makes of the source (companion/core/signal_fit.h).
//
// Plain C++ on numbers only (no files, processes or devices), so the browser
// build can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/core/signal_fit.h"

namespace companion {

// Trace times are in thousandths of a timer clock.
inline constexpr uint64_t kMilliclocksPerClock = 1000;

struct PulseWrite {
    uint64_t time_milliclocks;
    uint8_t count;
};

struct PulseFigures {
    size_t writes = 0;
    double write_rate_hz = 0;      // widths written per second, from first to last
    double clipped_share = 0;      // of the writes, 0 to 1
    uint32_t narrowest_count = 0;  // counts as written, 0 read as 65536
    uint32_t widest_count = 0;
};
// The figures fed block by block: the writes in time order, on one time line.
class PulseAccumulator {
public:
    void add(const PulseWrite* writes, size_t count);
    PulseFigures figures() const;

private:
    void take(const PulseWrite& write, uint64_t next_milliclocks);
    size_t writes_ = 0, clipped_ = 0;
    uint64_t first_milliclocks_ = 0;
    std::optional<PulseWrite> last_;  // its pulse is judged by the write after it
    uint32_t narrowest_count_ = 65536, widest_count_ = 0;
};
PulseFigures pulse_figures(const std::vector<PulseWrite>& writes);

struct LevelFigures {
    double peak_dbfs = 0;  // -infinity for silence
    double rms_dbfs = 0;
};
// The levels fed block by block.
class LevelAccumulator {
public:
    void add(const int16_t* samples, size_t count);
    LevelFigures figures() const;

private:
    double peak_ = 0, energy_ = 0;
    size_t count_ = 0;
};
LevelFigures level_figures(const int16_t* samples, size_t count);

struct QualityReport {
    std::string program;
    std::string profile;
    int32_t setting = 0;  // the delay, or the rate asked of BLIPIRQ
    bool setting_is_delay = false;
    uint32_t parts = 1;
    double file_rate_hz = 0;
    double made_for_rate_hz = 0;  // the rate the samples were resampled to
    double played_rate_hz = 0;    // measured from the widths' times
    uint32_t span_narrowest = 1;  // the counts the program's volume rule uses
    uint32_t span_widest = 0;
    uint32_t period_widest = 0;  // the widest count that ends within the period
    PulseFigures pulses;
    LevelFigures levels;
    SignalFit fit;

    // How far the pitch played is from the file's: played ÷ made-for − 1.
    double rate_error() const { return made_for_rate_hz > 0 ? played_rate_hz / made_for_rate_hz - 1 : 0; }
};

// The block printed after a run, and the same figures as one JSON object.
std::string report_text(const QualityReport& report);
std::string report_json(const QualityReport& report);

}  // namespace companion
