// One run of a built player on the virtual PC, as a child process: the
// machine settings come from bliptone's environment, with the sound rendered
// to a WAV file and the port trace written, both read back afterwards.
#pragma once

#include <cstdint>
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

// Null with the reason (the program's own error line where it gave one)
// when the run fails. A run ended by a signal sets signal_number.
std::optional<RunRecord> run_program(const ProgramRun& run, std::string& error, int& signal_number);

}  // namespace companion
