// The machine's BLIPTONE_* settings as bliptone reads them and gives them to
// its runs: those of its environment, with --cpu and --speaker in place of
// BLIPTONE_CPU and BLIPTONE_SPEAKER, so that bliptone and the players read
// them by one rule.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "companion/options.h"
#include "settings/settings.h"

namespace companion {

// The settings, parsed; a Failure (status 2) names the one at fault.
settings::Settings machine_settings(const Options& options);

// The settings given, by name, for a run of a player: its sound and its port
// events come back to bliptone, so BLIPTONE_OUTPUT and BLIPTONE_TRACE are not
// among them.
std::vector<std::pair<std::string, std::string>> run_setting_values(const Options& options);

}  // namespace companion
