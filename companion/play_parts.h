// Plays a sample file longer than the player holds as several runs of the
// player, back to back, and joins what they played; a file that fits is one
// run. Runs are child processes of the built players, several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/options.h"

namespace companion {

// What the runs played, joined: the sound from each part's first width to
// one width period after its last, and the widths on one time line.
struct Played {
    std::vector<int16_t> sound;
    uint32_t sound_rate_hz = 0;
    std::vector<PulseWrite> writes;
    uint64_t end_milliclocks = 0;  // where the next part's first write goes
    uint32_t parts = 0;
};

// Takes each part's sound as soon as it and all before it are played.
using PartSound = std::function<void(const int16_t* sound, size_t count)>;

// Plays bytes on the program at rate, in parts of at most capacity bytes
// with --split; without it a file longer than capacity is refused.
Played play_parts(Program program, const PlayRate& rate, const Options& options, const std::vector<uint8_t>& bytes,
                  uint32_t capacity, const std::string& input_name, const PartSound& on_part);

}  // namespace companion
