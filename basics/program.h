// What a program's compile-time description says, and the properties the
// shared routines derive from it.
//
// Each program describes itself in one struct (its entry routine's file):
//   State            its own state record
//   title            first line of the banner
//   help_hint        third line of the banner, with its own "\n"
//   usage            usage line of the help screen, with its own "\n"
//   most_arguments   largest argument count of the command-line form
//   timing           how the samples are spaced, which also fixes the number
//                    the user gives (delay or frequency) and whether there
//                    is a volume setting
//   storage          where the samples live and how the file is read
//   checks_free_memory_at_open
//                    whether opening refuses a file larger than free memory
//                    (far storage only: the near block has its size limit)
//   range_multiplier the multiplier of automatic volume (delay loop only;
//                    the timer derives its own from the rate)
//   connect_count    low byte of the count that connecting the speaker writes
#pragma once

#include <stdint.h>

enum class Timing : uint8_t {
    delay_loop,       // busy counting loop of `delay` passes, a volume setting
    timer_interrupt,  // channel 0 ticks at `rate` Hz, always automatic volume
};

enum class Storage : uint8_t {
    near_stream,  // buffered stream into a data-segment block below 65535 bytes
    far_handle,   // DOS handle into far memory, as large as memory allows
};

template <class Program>
inline constexpr bool plays_by_delay = Program::timing == Timing::delay_loop;

template <class Program>
inline constexpr bool uses_near_buffer = Program::storage == Storage::near_stream;
