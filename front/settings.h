// The rules that the command line and the dialogue share for turning the
// user's number into settings.
#pragma once

#include <stdint.h>

#include "basics/player_facts.h"
#include "basics/player_state.h"

// Why a stored frequency cannot be played, or null when it can.
const char* frequency_problem(int16_t rate);

// A valid frequency from 10000 Hz up is ticked directly; below that the
// timer runs at twice the rate and sends a midpoint between two samples.
template <class Program>
void set_rate_mode() {
    auto& state = player_state<Program>;
    if (state.rate < kMidpointsBelowHz) {
        state.rate_mode = 2;
        state.rate = int16_t(state.rate * 2);
    } else {
        state.rate_mode = 1;
    }
}
