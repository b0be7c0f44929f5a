// Virtual time of the machine: an integer count of units since power-on.
//
// One unit is 1/1000 of an input clock of the 8254 timer (1193182 Hz), about
// 0.84 ns, fine enough to stamp every processor cycle of the fastest profile
// (a 486DX2-66 cycle is about 18 units) without drift: cycles convert to
// units with their remainder carried. No host clock is ever read.
#pragma once

#include <cstdint>

#include "basics/player_facts.h"

namespace machine {

inline constexpr uint64_t kPitClockHz = kTimerClockHz;
inline constexpr uint64_t kUnitsPerClock = 1000;
inline constexpr uint64_t kUnitsPerSecond = kPitClockHz * kUnitsPerClock;

// The last timer clock edge at or before a time.
inline constexpr uint64_t clock_at(uint64_t time_units) { return time_units / kUnitsPerClock; }

}  // namespace machine
