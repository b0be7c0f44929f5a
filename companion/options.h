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
    std::vector<std::string> given;  // the options named, in order, without "=value"
    std::vector<std::string> files;
    std::string program{program_name(kDefaultProgram)};
    std::optional<std::string> cpu, speaker, output, report_json, compare;
    std::optional<double> rate_hz;
    std::optional<int32_t> delay, volume;
    // --raw: the input is headerless 8-bit samples at this rate, with
    // --channels of them interleaved byte by byte.
    std::optional<int32_t> raw_rate_hz, raw_channels;
    ChannelChoice channel = ChannelChoice::mix;
    bool signed_samples = false, split = true, live = false, quiet = false, table = false, help = false;
    uint64_t seed = 1;
};

// Each option that takes a value takes it as the next argument or after
// "=" (--rate=11025). Every number is checked in its own type and range.
// Throws a Failure (status 2) for an unknown option or a value that is not
// one, naming the option as given and what it takes.
Options parse_options(int argc, char** argv, int first);

// Throws a Failure (status 2) naming the first of refused that was given.
void refuse_options(const Options& options, const std::string& command, std::initializer_list<const char*> refused);

}  // namespace companion
