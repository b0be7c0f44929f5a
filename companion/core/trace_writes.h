// The widths a player wrote to port 0x42 while the speaker was connected,
// read from its port trace (the format machine/trace.h writes): from the
// channel-2 control word that connects the speaker (0x90) to the one that
// releases it (0xB6).
//
// Plain C++ on text, so the browser build can read its trace as it comes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "companion/core/quality_report.h"

namespace companion {

class PlaybackWrites {
public:
    // One line of the trace, from line up to end (its newline, or where the
    // text ends). Only the "out" lines are taken apart.
    void take_line(const char* line, const char* end);
    std::vector<PulseWrite>& writes() { return writes_; }

private:
    bool playing_ = false;
    std::vector<PulseWrite> writes_;
};

// The writes of the whole trace file at path, read in large blocks (traces
// run to millions of lines); null when it cannot be read.
std::optional<std::vector<PulseWrite>> playback_writes(const std::string& path);

}  // namespace companion
