// The one state record of a run, one layout per program: only the fields
// that program uses, in its own order and widths. Static storage, zero at
// start except where a field gives its own initial value.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace blipirq {
struct PlayerState {
    uint8_t last_width;
    FarPtr buffer;
    FarPtr play_ptr;
    int16_t channel_step;
    uint32_t length;
    int16_t handle;
    int16_t rate;
    uint8_t signed_offset;
    FarPtr saved_clock_vector;
    uint8_t multiplier;
    uint8_t divisor;
    // Set when the program is loaded and never reset, so a run plays the
    // buffer once.
    int16_t rate_mode = 0;
    volatile int16_t playing = 1;  // cleared by the tick handler, polled by the foreground
    uint32_t tick_count_direct = 0;
    int16_t phase = 1;
    uint32_t tick_count_interpolated = 0;
};
}  // namespace blipirq

namespace blipfar {
struct PlayerState {
    FarPtr buffer;
    int16_t channel_step;
    int16_t delay;
    uint8_t auto_volume;
    uint32_t length;
    int16_t handle;
    uint8_t signed_offset;
    uint8_t multiplier;
    uint8_t divisor;
};
}  // namespace blipfar

namespace blipnear {
// No buffer field: the block belongs to load_samples, which also converts
// and plays it.
struct PlayerState {
    Stream* stream;
    int16_t channel_step;
    int16_t delay;
    uint8_t auto_volume;
    uint32_t length;
    uint8_t signed_offset;
    uint8_t multiplier;
    uint8_t divisor;
};
}  // namespace blipnear

// The running program's record; each program instantiates only its own.
// Static storage on DOS; where one process runs many machines, each run's
// own (PLATFORM_PER_RUN, from the platform's inline part).
template <class Program>
inline PLATFORM_PER_RUN typename Program::State player_state{};
