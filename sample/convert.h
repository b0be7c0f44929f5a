// Turning the samples into pulse widths in place: the signed offset, the
// scale multiplier / divisor, and 1 added so that the narrowest pulse is 1.
#pragma once

#include <stdint.h>

#include "basics/player_facts.h"
#include "basics/player_state.h"
#include "basics/program.h"
#include "basics/sample_buffer.h"
#include "basics/text.h"

// v * multiplier / divisor + 1, modulo 256. A divisor byte of 0 stands for
// 256, as a timer count of 0 stands for 65536, so the scale never divides by
// zero: automatic volume over identical samples gives them all width 1.
// Inline: every sample is converted with it.
inline uint8_t pulse_width(uint8_t value, uint8_t multiplier, uint8_t divisor) {
    uint16_t denominator = divisor == 0 ? uint16_t(256) : uint16_t(divisor);
    uint16_t scaled = uint16_t(uint16_t(value) * multiplier / denominator);
    return uint8_t(scaled + 1u);
}

// Finds the smallest and largest sample after the offset, then sets the
// scale that stretches their distance over the program's pulse widths and
// moves the offset so that the smallest sample counts as 0.
template <class Program, class Buffer>
void find_range(Buffer samples) {
    auto& state = player_state<Program>;
    uint8_t minimum = 255;
    uint8_t maximum = 0;
    for_each_sample<Buffer>(state.length, state.channel_step, [&](SampleIndex<Buffer> index) {
        uint8_t value = uint8_t(sample_at(samples, index) + state.signed_offset);
        if (value < minimum) minimum = value;
        if (value > maximum) maximum = value;
    });
    if constexpr (plays_by_delay<Program>) state.multiplier = Program::range_multiplier;
    else state.multiplier = timer_multiplier(uint32_t(state.rate));  // the tick rate, always positive here
    state.divisor = uint8_t(maximum - minimum);
    state.signed_offset = uint8_t(state.signed_offset - minimum);
}

template <class Program, class Buffer>
void convert_buffer(Buffer samples) {
    auto& state = player_state<Program>;
    write_line("Processing data...");
    if constexpr (plays_by_delay<Program>) {
        if (state.auto_volume != 0) find_range<Program>(samples);
        // A scale of 1/1 plays the file's bytes as stored: no offset, no +1.
        if (state.multiplier == 1 && state.divisor == 1) return;
    } else {
        find_range<Program>(samples);
    }
    // The scale, read once for the whole pass.
    const uint8_t signed_offset = state.signed_offset;
    const uint8_t multiplier = state.multiplier;
    const uint8_t divisor = state.divisor;
    for_each_sample<Buffer>(state.length, state.channel_step, [&](SampleIndex<Buffer> index) {
        uint8_t value = uint8_t(sample_at(samples, index) + signed_offset);
        store_sample(samples, index, pulse_width(value, multiplier, divisor));
    });
}

// The far programs' stage: the buffer of the state record.
template <class Program>
void convert_samples() {
    convert_buffer<Program>(player_state<Program>.buffer);
}
