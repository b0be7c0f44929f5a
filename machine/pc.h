// The virtual PC/AT the players run on: a processor that only keeps time,
// 1 MB of memory, the 8254 timer, the 8259 interrupt controller, the system
// control port 0x61 with the speaker, the BIOS's timer interrupt, and DOS.
//
// Time and determinism: the processor owes cycles for the work the program
// does (platform_detail::cycles_owed and the costs of its profile) and pays
// them, converted to virtual time, before every port access and every other
// point where the program charges time. Timer events between two such points
// are worked out from the chips' state, and interrupts are taken only at those
// points. Nothing reads a host clock, so the same program, input and settings
// give the same trace and the same sound.
//
// System control port 0x61 (IBM PC/AT technical reference; bits 2, 3, 6, 7
// are kept as written, since nothing here models parity or the keyboard):
//   bit 0  write: GATE of timer channel 2
//   bit 1  write: speaker data; the speaker line is bit 1 AND OUT of channel 2
//   bit 4  read: OUT of channel 1 (the AT shows a refresh toggle; assumed)
//   bit 5  read: OUT of channel 2
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/speaker_renderer.h"
#include "audio/wav_sink.h"
#include "machine/dos.h"
#include "machine/exact_divisor.h"
#include "machine/memory.h"
#include "machine/pic8259.h"
#include "machine/pit8254.h"
#include "machine/settings.h"
#include "machine/trace.h"

namespace machine {

// The BIOS's interrupt 8 routine and the plain IRET that every other vector
// points to at power-on, at the addresses of the IBM PC BIOS.
inline constexpr FarPtr kBiosTimerRoutine{0xFEA5, 0xF000};
inline constexpr FarPtr kBiosIretRoutine{0xFF53, 0xF000};
// BIOS data area: the timer tick count since midnight.
inline constexpr uint32_t kBiosTickCountLinear = 0x46C;

class Pc {
public:
    // Sets up the machine as the BIOS and DOS leave it; false with a message
    // when an output cannot be opened.
    bool power_on(const Settings& settings, std::string& error);
    // Renders the sound to the current time and completes every output.
    // Safe to call more than once.
    void shut_down();

    uint64_t now_units() const { return now_units_; }
    Memory& memory() { return *memory_; }
    Dos& dos() { return *dos_; }

    // Processor.
    void port_write(uint16_t port, uint8_t value);
    uint8_t port_read(uint16_t port);
    void wait_pass();
    void set_interrupt_flag(bool enabled);
    void flags_write(uint16_t flags);
    uint16_t flags_read() const;

    // Interrupt vectors and the program's interrupt routines.
    FarPtr vector_get(uint8_t number) const;
    void vector_set(uint8_t number, FarPtr routine);
    FarPtr routine_address(InterruptRoutine routine);

    // A signal asked the run to end: it ends at the next point where the
    // program charges time.
    void request_stop(int signal_number) { stop_signal_ = signal_number; }
    // Ends the run now if a signal asked for it (for waits outside the
    // processor, such as console input).
    void poll_stop();

private:
    // Pays the cycles owed, works out the timer's events up to the new time,
    // and takes a pending interrupt if the processor accepts one.
    void catch_up();
    void pay_cycles();
    void advance_chips_to(uint64_t time_units);
    [[gnu::noinline]] void run_edges_until(uint64_t target_clock);
    [[gnu::noinline]] void render_until(uint64_t time_units);
    void forecast_edges();
    void take_interrupt();
    void run_bios_timer_routine();
    void update_speaker_line(uint64_t time_units);
    void stop_for_signal();

    const CpuProfile* cpu_ = nullptr;
    uint64_t now_units_ = 0;
    uint64_t cycle_remainder_ = 0;  // cycles * units per second, not yet a whole unit
    ExactDivisor per_clock_;      // by the processor's clock in Hz
    ExactDivisor per_wait_pass_;  // by a polling pass's cycles times units per second
    bool interrupt_flag_ = true;
    uint16_t flags_ = 0x0202;
    bool in_interrupt_ = false;

    std::unique_ptr<Memory> memory_;
    std::unique_ptr<Dos> dos_;
    Pit8254 pit_;
    Pic8259 pic_;
    // The outputs of channels 0 and 2 and their next changes. Channel 2's
    // are followed only while the speaker is connected (port 0x61 bit 1).
    bool timer_out0_ = false;
    bool timer_out2_ = false;
    uint64_t next_irq_edge_ = Pit8254::kNever;
    uint64_t next_speaker_edge_ = Pit8254::kNever;
    uint8_t system_control_ = 0;  // port 0x61 as last written
    bool speaker_line_ = false;
    Trace trace_;

    std::unique_ptr<audio::PcmSink> sink_;
    audio::WavSink* wav_ = nullptr;  // the sink, when it is a WAV file
    std::string wav_path_;
    std::unique_ptr<audio::SpeakerRenderer> renderer_;
    uint64_t rendered_until_units_ = 0;

    std::vector<InterruptRoutine> routines_;
    volatile int stop_signal_ = 0;
    bool shut_down_ = false;
};

}  // namespace machine
