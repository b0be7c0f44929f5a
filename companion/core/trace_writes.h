// The widths a player wrote to port 0x42 while the speaker was connected:
// from the channel-2 control word that connects the speaker (0x90) to the
// one that releases it (0xB6), taken from the run's port writes as they come.
//
// Plain C++, so the browser build takes them inside its module too.
#pragma once

#include <cstdint>
#include <vector>

#include "companion/core/quality_report.h"

namespace companion {

class PlaybackWrites {
public:
    // One write of value to port at a time in thousandths of a clock.
    void take_port_write(uint64_t time_milliclocks, uint16_t port, uint8_t value);
    std::vector<PulseWrite>& writes() { return writes_; }

private:
    bool playing_ = false;
    std::vector<PulseWrite> writes_;
};

}  // namespace companion
