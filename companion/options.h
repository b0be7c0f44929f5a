// bliptone's command line: the options of play, convert and delay.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/sound_input.h"

namespace companion {

struct Options {
    std::vector<std::string> given;  // the options named, in order
    std::vector<std::string> files;
    std::string program{program_name(kDefaultProgram)};
    std::optional<std::string> cpu, speaker, output, report_json, compare;
    std::optional<double> rate_hz;
    std::optional<int32_t> delay, volume;
    ChannelChoice channel = ChannelChoice::mix;
    bool signed_samples = false, split = true, live = false, quiet = false, table = false;
    uint64_t seed = 1;
};

// Throws a Failure (status 2) for an unknown option or a value that is not one.
Options parse_options(int argc, char** argv, int first);

// Throws a Failure (status 2) naming the first of refused that was given.
void refuse_options(const Options& options, const std::string& command, std::initializer_list<const char*> refused);

}  // namespace companion
