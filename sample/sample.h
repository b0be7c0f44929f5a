// The sample file: opening it with its size line and limit, and loading all
// of it into memory before anything is played.
#pragma once

#include <stdint.h>

#include "basics/fail.h"
#include "basics/far_pointer.h"
#include "basics/player_state.h"
#include "basics/program.h"
#include "basics/text.h"
#include "platform/platform.h"
#include "sample/convert.h"
#include "sample/near_limit.h"
#include "speaker/speaker.h"

// "File size = N bytes", then an empty line.
void write_file_size(uint32_t length);

// Reads the whole file from handle into far memory at start, in requests of
// 65534 bytes; the byte count read, or 0 after a read error.
uint32_t read_whole(int16_t handle, FarPtr start);

template <class Program>
void open_sample(const char* path) {
    auto& state = player_state<Program>;
    if constexpr (uses_near_buffer<Program>) {
        state.stream = stream_open_rb(path);
        if (state.stream == nullptr) fail("Unable to open sound file");
        stream_rewind(state.stream);
        state.length = stream_length(state.stream);
    } else {
        state.handle = dos_open_read(path);
        if (state.handle == -1) fail("Unable to open sound file");
        state.length = dos_file_length(state.handle);
    }
    // The size line comes before any limit is applied.
    write_file_size(state.length);
    if constexpr (uses_near_buffer<Program>) {
        if (state.length > kNearSampleLimit) fail("File too large: must be less than 65535 bytes.");
    } else if constexpr (Program::checks_free_memory_at_open) {
        if (far_memory_free() < state.length) fail("File too large: not enough memory available.");
    }
}

// Far programs: the whole file into a far buffer, then the file is closed.
// The near program: the whole file into a block of its own, which it then
// converts and plays itself; the stream stays open.
template <class Program>
void load_samples() {
    auto& state = player_state<Program>;
    if constexpr (uses_near_buffer<Program>) {
        // open_sample has kept the length within 16 bits; 0 bytes give no block.
        const NearBlock block = near_alloc_zeroed(uint16_t(state.length));
        if (block.segment == 0) fail("Not enough memory to load file");
        write_line("Loading file...");
        // A short read is not an error here: the bytes not delivered stay 0.
        stream_read(block, uint16_t(state.length), 1, state.stream);
        convert_buffer<Program>(block);
        play_buffer<Program>(block);
    } else {
        if (far_memory_free() < state.length) fail("Not enough memory in heap");
        // 0 bytes give a null buffer, so an empty file ends here.
        state.buffer = far_alloc_zeroed(state.length);
        if (far_is_null(state.buffer)) fail("Not enough memory to load file");
        write_line("Loading file...");
        if (read_whole(state.handle, state.buffer) != state.length) fail("Problem loading file");
        dos_close(state.handle);
    }
}
