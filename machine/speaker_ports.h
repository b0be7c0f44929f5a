// The speaker's part of the PC alone, for a host that has a processor of its
// own (another emulator): the 8254 at ports 0x40 to 0x43 and the system
// control port 0x61, given the accesses at their times, make the speaker
// line. The same chips as the virtual PC's (machine/chips/pit8254.h,
// machine/system_control_port.h), started as the BIOS leaves them
// (machine/bios_timer.h).
//
// Times are counts of a clock the host names (its processor's cycles, say);
// they become the machine's time units as the virtual PC's processor cycles
// do (machine/cpu_clock.h), rounded down, with nothing lost between
// accesses.
#pragma once

#include <cstdint>

#include "machine/chips/pit8254.h"
#include "machine/cpu_clock.h"
#include "machine/host_interface.h"
#include "machine/system_control_port.h"

namespace machine {

class SpeakerPorts {
public:
    // The fastest host clock taken: far beyond any processor's, room for an
    // attosecond's.
    static constexpr uint64_t kHighestClockHz = uint64_t(1) << 62;

    // clock_hz: the host's clock, 1 to kHighestClockHz. The line goes to
    // listener.
    SpeakerPorts(uint64_t clock_hz, SpeakerLineListener& listener);

    // Whether the port is one of these (0x40 to 0x43, 0x61).
    static bool answers_at(uint16_t port);
    // An access at time (the host's clock), at or after the last one's.
    void write(uint64_t time, uint16_t port, uint8_t value);
    uint8_t read(uint64_t time, uint16_t port);
    // Time has come to time: the line's changes up to it are told.
    void advance(uint64_t time);
    // The machine's time units at the last time given.
    uint64_t now_units() const { return clock_.now_units(); }

private:
    CpuClock clock_;
    // The clock takes time in steps small enough that the cycles of one
    // times units per second, with a remainder below clock_hz added, stay
    // within 64 bits.
    uint64_t largest_step_;
    uint64_t time_ = 0;
    Pit8254 timer_;
    SystemControlPort system_control_{timer_, clock_};
};

}  // namespace machine
