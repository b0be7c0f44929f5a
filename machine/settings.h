// The machine's settings, from BLIPTONE_* environment variables. Only the
// machine reads them; the programs running on it see none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/speaker_renderer.h"
#include "machine/cpu_profiles.h"

namespace machine {

enum class OutputKind : uint8_t { none, wav, live };

struct Settings {
    const CpuProfile* cpu = nullptr;
    uint32_t free_far_bytes = 0;
    std::string trace_path;          // empty: no trace
    OutputKind output = OutputKind::live;
    std::string wav_path;
    uint32_t output_rate_hz = 48000;
    audio::SpeakerModel speaker = audio::SpeakerModel::line;
    uint32_t read_limit_bytes = 0;   // 0: reads deliver all they can
    std::optional<uint64_t> read_fail_after_bytes;
};

// The settings from the environment, or an error message naming the
// variable at fault.
std::optional<Settings> settings_from_environment(std::string& error);

}  // namespace machine
