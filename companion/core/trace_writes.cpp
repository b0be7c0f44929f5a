/*
 * Keeps the time and value of each write to port 0x42 made after one control word on port 0x43 and
 * before the other; the control words only switch playing_ and are not stored.
 */
#include "companion/core/trace_writes.h"

#include <cstdint>

namespace companion {
namespace {

constexpr uint8_t kChannel2OneShotLowByteWord = 0x90;  // the speaker's last connect step
constexpr uint8_t kChannel2SquareWaveWord = 0xB6;      // the speaker's release

}  // namespace

void PlaybackWrites::take_port_write(uint64_t time_milliclocks, uint16_t port, uint8_t value) {
    if (port == 0x43 && value == kChannel2OneShotLowByteWord) playing_ = true;
    else if (port == 0x43 && value == kChannel2SquareWaveWord) playing_ = false;
    else if (port == 0x42 && playing_) writes_.push_back({time_milliclocks, value});
}

}  // namespace companion
