// The widths a player wrote to port 0x42 while the speaker was connected:
// from the channel-2 control word that connects the speaker (0x90) to the
// one that releases it (0xB6). Taken from the run's port writes, or from the
// lines of its port trace (the format machine/trace.h writes).
//
// Plain C++, so the browser build can read its trace as it comes.
#pragma once

#include <cstdint>
#include <vector>

#include "companion/core/quality_report.h"

namespace companion {

class PlaybackWrites {
public:
    // One line of the trace, from line up to end (its newline, or where the
    // text ends). Only the "out" lines are taken apart.
    void take_line(const char* line, const char* end);
    // One write of value to port at a time in thousandths of a clock.
    void take_port_write(uint64_t time_milliclocks, uint16_t port, uint8_t value);
    std::vector<PulseWrite>& writes() { return writes_; }

private:
    bool playing_ = false;
    std::vector<PulseWrite> writes_;
};

}  // namespace companion
