// The speaker on timer channel 2: connecting it in one-shot mode, the
// delay-loop playback engine, and releasing it to the standard tone setting.
#pragma once

#include <stdint.h>

#include "basics/player_state.h"
#include "basics/program.h"
#include "basics/sample_buffer.h"
#include "basics/text.h"
#include "platform/platform.h"

inline constexpr uint16_t kChannel2Port = 0x42;
inline constexpr uint16_t kTimerControlPort = 0x43;
inline constexpr uint16_t kSystemControlPort = 0x61;
// Port 0x61: bit 0 gates channel 2, bit 1 connects the speaker to its output.
inline constexpr uint8_t kSpeakerBits = 0x03;

// Channel 2, low then high byte, mode 0 (one-shot); then low byte only, so
// that every byte written afterwards starts one pulse of that width.
inline constexpr uint8_t kChannel2OneShotWord = 0xB0;
inline constexpr uint8_t kChannel2OneShotLowByteWord = 0x90;
// Channel 2, low then high byte, mode 3 (square wave): the PC's tone setting.
inline constexpr uint8_t kChannel2SquareWaveWord = 0xB6;
inline constexpr uint16_t kStandardToneDivisor = 0x0533;

template <class Program>
void speaker_connect() {
    port_write(kSystemControlPort, uint8_t(port_read(kSystemControlPort) | kSpeakerBits));
    port_write(kTimerControlPort, kChannel2OneShotWord);
    port_write(kChannel2Port, Program::connect_count);
    port_write(kChannel2Port, 0x00);
    port_write(kTimerControlPort, kChannel2OneShotLowByteWord);
}

template <class Program>
void speaker_release() {
    port_write(kTimerControlPort, kChannel2SquareWaveWord);
    port_write(kChannel2Port, uint8_t(kStandardToneDivisor & 0xFF));
    port_write(kChannel2Port, uint8_t(kStandardToneDivisor >> 8));
    port_write(kSystemControlPort, uint8_t(port_read(kSystemControlPort) & ~kSpeakerBits));
    if constexpr (uses_near_buffer<Program>) stream_close(player_state<Program>.stream);
}

// One pulse width per sample, each followed by `delay` passes of an empty
// counting loop, which is the only timing. Interrupts stay off from the first
// sample to the last, so nothing lengthens a sample period.
template <class Program, class Buffer>
void play_buffer(Buffer samples) {
    auto& state = player_state<Program>;
    constexpr bool far_samples = !uses_near_buffer<Program>;
    write_line("Playing sample...");
    // Read once for the whole play.
    const uint32_t length = state.length;
    const int16_t delay = state.delay;
    const int16_t channel_step = state.channel_step;
    interrupts_disable();
    for (SampleIndex<Buffer> index = 0; index < length;) {
        if constexpr (far_samples) cpu_work(CpuWork::far_address);
        port_write(kChannel2Port, sample_at(samples, index));
        // A delay of 0 or below gives no passes.
        cpu_counting_loop(delay);
        index = SampleIndex<Buffer>(index + channel_step);
        cpu_work(far_samples ? CpuWork::index_step_32 : CpuWork::index_step_16);
    }
    interrupts_enable();
}

// The far program's stage: the buffer of the state record.
template <class Program>
void play_by_delay() {
    play_buffer<Program>(player_state<Program>.buffer);
}
