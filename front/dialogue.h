// The dialogue that asks for the settings when the command line has none.
#pragma once

#include <stdint.h>

#include "front/fail.h"
#include "front/player_state.h"
#include "front/program.h"
#include "front/settings.h"
#include "front/text.h"
#include "platform/platform.h"
#include "sample/sample.h"

// A yes/no question answered by one key, shown as typed; only "Y" and "y"
// mean yes, and the end of input is a no.
bool ask_yes_no(const char* question);

// The volume answer: 0 is automatic volume, a positive answer the
// multiplier, a negative one, negated, the divisor (its low 8 bits each).
template <class Program>
void apply_volume(int16_t volume) {
    auto& state = player_state<Program>;
    if (volume == 0) {
        state.auto_volume = 1;
    } else if (volume > 0) {
        state.multiplier = uint8_t(volume);
        state.divisor = 1;
    } else {
        state.multiplier = 1;
        state.divisor = uint8_t(-int32_t(volume));
    }
}

// Asks again until the frequency is valid. An answer without a number
// leaves `rate` as it was (0 at first, which is invalid); when input ends
// no valid answer can come, and the last problem ends the run.
template <class Program>
void ask_frequency() {
    auto& state = player_state<Program>;
    while (state.rate_mode == 0) {
        console_out("What is the frequency of the sample (Hz)? ");
        bool ended = console_read_number(state.rate) == ConsoleRead::ended;
        const char* problem = frequency_problem(state.rate);
        if (problem == nullptr) {
            set_rate_mode<Program>();
        } else if (ended) {
            fail(problem);
        } else {
            console_out("Error:  ");
            write_line(problem);
        }
    }
}

template <class Program>
void ask_settings() {
    auto& state = player_state<Program>;
    // 255 characters and the terminator. A longer name, or none before input
    // ends, cannot name a file: it is passed on empty and the open fails.
    char name[256];
    console_out("What file do you want to hear? ");
    if (console_read_line(name, sizeof name) != ConsoleRead::done) name[0] = '\0';
    write_line("");
    open_sample<Program>(name);

    if constexpr (plays_by_delay<Program>) {
        // Not tested: every delay is played, 0 and negative ones as no wait.
        console_out("What delay time do you want in FOR counter? ");
        console_read_number(state.delay);
    } else {
        ask_frequency<Program>();
    }

    if (ask_yes_no("Is the data in signed format? ")) state.signed_offset = 128;
    state.channel_step = ask_yes_no("\nIs the sound in stereo format? ") ? 2 : 1;

    if constexpr (plays_by_delay<Program>) {
        // An answer without a number counts as 0, automatic volume.
        int16_t volume = 0;
        console_out("\nEnter volume (1 for normal, 0 for auto-max): ");
        console_read_number(volume);
        apply_volume<Program>(volume);
    } else {
        write_line("");
    }
}
