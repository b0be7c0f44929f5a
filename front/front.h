// The front end of a run: banner, help screen, and the settings from the
// command line, chosen by the argument count.
#pragma once

#include <stdint.h>

#include "basics/fail.h"
#include "basics/player_state.h"
#include "basics/program.h"
#include "basics/text.h"
#include "front/dialogue.h"
#include "front/settings.h"
#include "platform/platform.h"
#include "sample/sample.h"

inline constexpr const char* kNoticeLine = "Plays 8-bit sample files through the PC speaker.";

template <class Program>
void show_banner() {
    console_clear_screen();
    write_line(Program::title);
    write_line(kNoticeLine);
    write_line(Program::help_hint);
}

template <class Program>
[[noreturn]] void show_help(char** arguments) {
    // A single argument is a help request or a mistake, never a file name.
    if (!is_option(arguments[1], 'H')) fail("Invalid number of arguments");
    write_line(Program::usage);
    write_line("\t/C : Input data has two channels (i.e. stereo; default is mono)");
    write_line("\t/S : Input data is in signed format (default is unsigned)");
    if constexpr (plays_by_delay<Program>) write_line("\t/V : Use normal volume (default is maximum)");
    process_exit(0);
}

// One option argument; false when the program has no such option.
template <class Program>
bool take_option(const char* option) {
    auto& state = player_state<Program>;
    if (is_option(option, 'S')) {
        state.signed_offset = 128;
        return true;
    }
    if (is_option(option, 'C')) {
        state.channel_step = 2;
        return true;
    }
    if constexpr (plays_by_delay<Program>) {
        // A scale of 1/1: the bytes are played as stored.
        if (is_option(option, 'V')) {
            state.multiplier = 1;
            state.divisor = 1;
            state.auto_volume = 0;
            return true;
        }
    }
    return false;
}

template <class Program>
void parse_arguments(int16_t argument_count, char** arguments) {
    auto& state = player_state<Program>;
    // The file comes first: its errors are reported before anything else on
    // the command line is looked at.
    open_sample<Program>(arguments[1]);

    // Only the low 16 bits of the number are kept, and every test is made on
    // the stored value.
    int16_t number = int16_t(decimal_value(arguments[2]));
    if constexpr (plays_by_delay<Program>) {
        state.delay = number;
        if (state.delay == 0) fail("Invalid delay.");
        state.auto_volume = 1;
    } else {
        state.rate = number;
        if (const char* problem = frequency_problem(state.rate)) fail(problem);
        set_rate_mode<Program>();
    }
    state.channel_step = 1;

    // Options set fixed values, so their order and repetition do not matter.
    for (int16_t index = 3; index < argument_count; ++index)
        if (!take_option<Program>(arguments[index])) fail("Invalid parameter");
}

template <class Program>
void choose_settings(int16_t argument_count, char** arguments) {
    if (argument_count >= 3 && argument_count <= Program::most_arguments)
        parse_arguments<Program>(argument_count, arguments);
    else if (argument_count <= 1) ask_settings<Program>();
    else if (argument_count == 2) show_help<Program>(arguments);
    else fail("Invalid number of arguments");
}
