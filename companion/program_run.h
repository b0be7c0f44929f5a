// One run of a built player on the virtual PC, as a child process: the
// machine settings come from bliptone's environment, with the sound rendered
// to a WAV file and the port trace written, both read back afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"

namespace companion {

struct ProgramRun {
    Program program;
    std::string program_path;
    std::string sample_path;  // the 8-bit sample file
    int32_t setting = 0;      // the delay, or the rate asked of BLIPIRQ
    bool signed_samples = false;
    // Delay programs: a fixed volume (the dialogue's rule), instead of
    // automatic volume.
    std::optional<int32_t> volume;
    std::string wav_path;
    std::string trace_path;
    std::string error_path;   // the program's standard error
};

struct RunRecord {
    std::vector<PulseWrite> writes;  // the widths of the playback, in order
    std::vector<int16_t> sound;      // the whole rendering
    uint32_t sound_rate_hz = 0;
};

struct RunOutcome {
    std::optional<RunRecord> record;  // null when the run failed
    std::string error;                // why: the program's own error line where it gave one
    int status = 1;                   // bliptone's status for the failure
    int signal_number = 0;            // the signal that ended the player, if one did
};

// The players running at a time, so that a stop reaches every one of them.
class RunningPlayers {
public:
    // Sends signal_number to each player running; none starts after.
    void stop(int signal_number);
    bool stopping() const;

private:
    friend RunOutcome run_program(const ProgramRun& run, RunningPlayers& players);
    // A player started once stopping is sent the stop signal at once.
    void add(pid_t player);
    void remove(pid_t player);
    mutable std::mutex mutex_;
    std::vector<pid_t> running_;
    int stop_signal_ = 0;
};

RunOutcome run_program(const ProgramRun& run, RunningPlayers& players);

}  // namespace companion
