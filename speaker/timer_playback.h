// Playback from the timer interrupt: channel 0 ticks at the sample rate and
// an interrupt-8 routine writes one pulse width per tick to channel 2, while
// the foreground only waits for the end. Afterwards interrupt 8 and
// channels 0 and 1 are given back in the PC's standard settings.
#pragma once

#include <stdint.h>

#include "basics/player_facts.h"
#include "basics/player_state.h"
#include "basics/text.h"
#include "platform/platform.h"
#include "speaker/speaker.h"

inline constexpr uint16_t kChannel0Port = 0x40;
inline constexpr uint16_t kChannel1Port = 0x41;
inline constexpr uint16_t kInterruptCommandPort = 0x20;
inline constexpr uint8_t kEndOfInterrupt = 0x20;  // non-specific
inline constexpr uint8_t kClockVector = 8;

// Channel 0, low then high byte, mode 3 (square wave): the tick on IRQ 0.
inline constexpr uint8_t kChannel0SquareWaveWord = 0x36;
// Channel 1 (memory refresh), low byte only: one-shot while playing, so each
// tick restarts it; rate generator every 18 clocks, the PC's own setting.
inline constexpr uint8_t kChannel1OneShotWord = 0x50;
inline constexpr uint8_t kChannel1RateWord = 0x54;
inline constexpr uint8_t kRefreshFirstCount = 99;
inline constexpr uint8_t kRefreshTickCount = 0x20;
inline constexpr uint8_t kStandardRefreshCount = 18;

// One tick lasts a clock longer than 1 / rate rounds to, so the real rate is
// never above the one asked for.
template <class Program>
void set_sample_clock() {
    int32_t divisor = int32_t(kTimerClockHz) / int32_t(player_state<Program>.rate) + 1;
    port_write(kTimerControlPort, kChannel0SquareWaveWord);
    port_write(kChannel0Port, uint8_t(divisor % 256));
    port_write(kChannel0Port, uint8_t(divisor / 256));
}

// Divisor 65536: the 18.2 Hz system tick. Whatever ran before is not read
// back; the standard setting is what the PC expects.
inline void restore_clock() {
    port_write(kTimerControlPort, kChannel0SquareWaveWord);
    port_write(kChannel0Port, 0);
    port_write(kChannel0Port, 0);
}

// Called with interrupts disabled, so no tick finds the vector half set.
template <class Program>
void install_tick_handler(FarPtr routine) {
    player_state<Program>.saved_clock_vector = vector_get(kClockVector);
    vector_set(kClockVector, routine);
}

// The last acts of every tick: channel 1 counts its 32 again, then the end
// of interrupt, the last port write before the interrupt return.
inline void end_tick() {
    port_write(kChannel1Port, kRefreshTickCount);
    port_write(kInterruptCommandPort, kEndOfInterrupt);
}

// Steps play_ptr by channel_step and keeps it normalised by hand, the offset
// below 16, so that the pointer runs on through any number of segments.
template <class Program>
void advance_play_ptr() {
    FarPtr& pointer = player_state<Program>.play_ptr;
    pointer.offset = uint16_t(pointer.offset + player_state<Program>.channel_step);
    if (pointer.offset >= 16) {
        pointer.offset = uint16_t(pointer.offset - 16);
        pointer.segment = uint16_t(pointer.segment + 1);
    }
}

// A sample tick: the width at play_ptr is counted in bytes consumed, sent,
// and passed; the width is returned for the handler that remembers it.
template <class Program>
uint8_t send_sample(uint32_t& bytes_consumed) {
    auto& state = player_state<Program>;
    uint8_t width = far_peek(state.play_ptr);
    bytes_consumed += uint32_t(state.channel_step);
    cpu_work(CpuWork::index_step_32);  // the 32-bit count and its comparison with length
    port_write(kChannel2Port, width);
    advance_play_ptr<Program>();
    return width;
}

// Both handlers are entered with interrupts disabled and never enable them,
// so ticks never nest. Entry saves the interrupted code's registers and makes
// the program's data addressable, whatever data segment was in use; the
// interrupt return restores them. Once the last sample is out, a tick that
// comes before the vector is given back takes and sends nothing.

// One width per tick.
template <class Program>
void tick_direct() {
    auto& state = player_state<Program>;
    if (state.tick_count_direct < state.length) send_sample<Program>(state.tick_count_direct);
    if (state.tick_count_direct >= state.length) state.playing = 0;
    end_tick();
}

// Twice the sample rate: each sample, then the mean of it and the next one.
template <class Program>
void tick_interpolated() {
    auto& state = player_state<Program>;
    if (state.tick_count_interpolated < state.length) {
        if (state.phase != 0) {
            state.last_width = send_sample<Program>(state.tick_count_interpolated);
            state.phase = 0;
        } else {
            // play_ptr already names the next sample, which is not yet sent.
            port_write(kChannel2Port, uint8_t((far_peek(state.play_ptr) + state.last_width) / 2));
            state.phase = 1;
        }
    }
    if (state.tick_count_interpolated >= state.length) state.playing = 0;
    end_tick();
}

template <class Program>
void play_by_timer() {
    auto& state = player_state<Program>;
    write_line("Playing sample...");
    state.play_ptr = state.buffer;
    // The new rate starts while the system's own handler still counts ticks.
    set_sample_clock<Program>();
    interrupts_disable();
    InterruptRoutine handler = state.rate_mode == 1 ? tick_direct<Program> : tick_interpolated<Program>;
    install_tick_handler<Program>(routine_address(handler));
    interrupts_enable();
    port_write(kTimerControlPort, kChannel1OneShotWord);
    port_write(kChannel1Port, kRefreshFirstCount);
    while (state.playing) cpu_wait_pass();
    interrupts_disable();
    vector_set(kClockVector, state.saved_clock_vector);
    restore_clock();
    port_write(kTimerControlPort, kChannel1RateWord);
    port_write(kChannel1Port, kStandardRefreshCount);
    interrupts_enable();
}
