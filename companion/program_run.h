// One run of a player on the virtual PC, in this process through
// libbliptone: the samples given in memory, the machine settings by name,
// the sound taken from the PCM callback and the widths from the port events.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"

struct bliptone_run;

namespace companion {

struct ProgramRun {
    Program program;
    // The machine's BLIPTONE_* settings, by name (bliptone's own outputs are
    // not among them).
    std::vector<std::pair<std::string, std::string>> settings;
    int32_t setting = 0;  // the delay, or the rate asked of BLIPIRQ
    bool signed_samples = false;
    // Delay programs: a fixed volume (the dialogue's rule), instead of
    // automatic volume.
    std::optional<int32_t> volume;
};

struct RunRecord {
    std::vector<PulseWrite> writes;  // the widths of the playback, in order
    std::vector<int16_t> sound;      // the whole rendering
};

struct RunOutcome {
    std::optional<RunRecord> record;  // null when the run failed
    std::string error;                // why: the program's own error line where it gave one
    int status = 1;                   // bliptone's status for the failure
};

// The runs going on at a time, so that a stop reaches every one of them.
class RunningPlayers {
public:
    // Stops each run going on; one started after is stopped at once.
    void stop();

private:
    friend RunOutcome run_program(const ProgramRun& run, const std::string& sample_name,
                                  const std::vector<uint8_t>& samples, RunningPlayers& players);
    void add(bliptone_run* run);
    void remove(bliptone_run* run);
    std::mutex mutex_;
    std::vector<bliptone_run*> running_;
    bool stopping_ = false;
};

// Plays samples, the file the player is given as sample_name.
RunOutcome run_program(const ProgramRun& run, const std::string& sample_name, const std::vector<uint8_t>& samples,
                       RunningPlayers& players);

}  // namespace companion
