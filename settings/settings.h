// The settings of a run, from BLIPTONE_* environment variables: the machine
// to build and where its sound goes. Only the host reads them; the programs
// running on the machine see none of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/speaker_renderer.h"
#include "machine/pc.h"

namespace settings {

enum class OutputKind : uint8_t { none, wav, live };

struct Settings {
    machine::PcSettings machine;
    OutputKind output = OutputKind::live;
    std::string wav_path;
    std::string trace_path;  // empty: no trace
    uint32_t output_rate_hz = 48000;
    audio::SpeakerModel speaker = audio::SpeakerModel::cone;
};

// The speaker model of BLIPTONE_SPEAKER's value; null for any other name.
std::optional<audio::SpeakerModel> find_speaker_model(std::string_view name);
inline constexpr const char* kSpeakerModelNames = "line or cone";

// The value a setting is given (BLIPTONE_CPU and so on), or null when it is
// not given.
using SettingLookup = std::function<const char*(const char* name)>;

// The settings that lookup gives, or an error message naming the setting at
// fault.
std::optional<Settings> settings_from(const SettingLookup& lookup, std::string& error);
// The settings from the environment, or an error message naming the
// variable at fault.
std::optional<Settings> settings_from_environment(std::string& error);

// Whether name is one of the settings, and the list of them, for a message.
bool is_known_setting(std::string_view name);
std::string known_settings_list();

// A warning naming the BLIPTONE_* variables of environment that the machine
// does not know (a misspelt one would otherwise go unnoticed), and the known
// ones; empty when there are none.
std::string unknown_settings_warning(char** environment);

}  // namespace settings
