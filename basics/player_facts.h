// The facts of the players that their code and the tools around them share,
// each defined once: the timer's clock, BLIPIRQ's frequencies and its
// midpoint threshold, and the multipliers of automatic volume. The players
// (front/, sample/, speaker/, programs/), the virtual PC (machine/time.h)
// and bliptone's delay calculator and report (companion/core/) all read
// them here. Freestanding, as the players' code is.
#pragma once

#include <stdint.h>

// The 8254's input clock, in hertz.
inline constexpr uint32_t kTimerClockHz = 1193182;

// BLIPIRQ plays a frequency from kLowestFrequencyHz up to, not including,
// kFrequencyLimitHz; below kMidpointsBelowHz it ticks at twice the rate and
// sends a midpoint between two samples.
inline constexpr int16_t kLowestFrequencyHz = 1000;
inline constexpr int16_t kFrequencyLimitHz = 24000;
inline constexpr int16_t kMidpointsBelowHz = 10000;

// Automatic volume stretches the samples over widths 1 to multiplier + 1:
// the delay programs with a fixed multiplier each, BLIPIRQ with the one its
// tick rate allows.
inline constexpr uint8_t kBlipfarRangeMultiplier = 64;
inline constexpr uint8_t kBlipnearRangeMultiplier = 70;
inline constexpr uint8_t kHighestTimerMultiplier = 254;

// BLIPIRQ's multiplier at a tick rate (twice the frequency below
// kMidpointsBelowHz): the widest pulse (multiplier + 2 clocks) lasts one
// clock less than the tick. Held at kHighestTimerMultiplier below 4643 Hz,
// where the rule no longer fits a byte, so every width stays within 1 to 255.
constexpr uint8_t timer_multiplier(uint32_t tick_rate_hz) {
    const uint32_t multiplier = kTimerClockHz / tick_rate_hz - 2;
    return multiplier > kHighestTimerMultiplier ? kHighestTimerMultiplier : uint8_t(multiplier);
}
