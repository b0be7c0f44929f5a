// The dialogue that asks for the settings when the command line has none.
//
// Every question needs its answer: when standard input ends before one, the
// run ends with kInputEnded. An answer with no number where a number is
// asked for leaves its setting as it was.
#pragma once

#include <stdint.h>

#include "basics/fail.h"
#include "basics/player_state.h"
#include "basics/program.h"
#include "basics/text.h"
#include "front/settings.h"
#include "platform/platform.h"
#include "sample/sample.h"

inline constexpr const char* kInputEnded = "No more input: the settings are incomplete";

// What a read gave, unless standard input ended, which ends the run.
ConsoleRead answered(ConsoleRead read);

// A yes/no question answered by one key, shown as typed; only "Y" and "y"
// mean yes.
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

// Asks again until the frequency is valid. An answer without a number is
// invalid as 0 is, and leaves `rate` as it was.
template <class Program>
void ask_frequency() {
    auto& state = player_state<Program>;
    while (state.rate_mode == 0) {
        console_out("What is the frequency of the sample (Hz)? ");
        const bool got_number = answered(console_read_number(state.rate)) == ConsoleRead::done;
        const char* problem = frequency_problem(got_number ? state.rate : 0);
        if (problem == nullptr) {
            set_rate_mode<Program>();
        } else {
            console_out("Error:  ");
            write_line(problem);
        }
    }
}

template <class Program>
void ask_settings() {
    auto& state = player_state<Program>;
    // 255 characters and the terminator. A longer name is refused, never cut
    // (a cut one could open another file): it is passed on empty, which no
    // file has, so the open fails with its own message.
    char name[256];
    console_out("What file do you want to hear? ");
    if (answered(console_read_line(name, sizeof name)) == ConsoleRead::too_long) name[0] = '\0';
    write_line("");
    open_sample<Program>(name);

    if constexpr (plays_by_delay<Program>) {
        // Not tested: every delay is played, 0 and negative ones as no wait.
        console_out("What delay time do you want in FOR counter? ");
        answered(console_read_number(state.delay));
    } else {
        ask_frequency<Program>();
    }

    if (ask_yes_no("Is the data in signed format? ")) state.signed_offset = 128;
    state.channel_step = ask_yes_no("\nIs the sound in stereo format? ") ? 2 : 1;

    if constexpr (plays_by_delay<Program>) {
        // An answer without a number counts as 0, automatic volume.
        int16_t volume = 0;
        console_out("\nEnter volume (1 for normal, 0 for auto-max): ");
        answered(console_read_number(volume));
        apply_volume<Program>(volume);
    } else {
        write_line("");
    }
}
