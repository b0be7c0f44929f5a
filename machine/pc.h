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

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/chips/pic8259.h"
#include "machine/chips/pit8254.h"
#include "machine/cpu_profiles.h"
#include "machine/dos.h"
#include "machine/exact_divisor.h"
#include "machine/host_interface.h"
#include "machine/memory.h"
#include "machine/trace.h"

namespace machine {

// What the machine is: its processor, its memory, the shape of its DOS
// reads, and where its port trace goes.
struct PcSettings {
    const CpuProfile* cpu = &default_cpu_profile();
    uint32_t free_far_bytes = kFarHeapMaxBytes;
    std::string trace_path;         // empty: no trace
    uint32_t read_limit_bytes = 0;  // 0: reads deliver all they can
    std::optional<uint64_t> read_fail_after_bytes;
};

// The BIOS's interrupt 8 routine and the plain IRET that every other vector
// points to at power-on, at the addresses of the IBM PC BIOS.
inline constexpr FarPtr kBiosTimerRoutine{0xFEA5, 0xF000};
inline constexpr FarPtr kBiosIretRoutine{0xFF53, 0xF000};
// BIOS data area: the timer tick count since midnight.
inline constexpr uint32_t kBiosTickCountLinear = 0x46C;

class Pc {
public:
    // Sets up the machine as the BIOS and DOS leave it; false with a message
    // when the trace cannot be opened.
    bool power_on(const PcSettings& settings, std::string& error);
    // Where the speaker line goes; null: nowhere.
    void connect_speaker_line(SpeakerLineListener* listener) { speaker_listener_ = listener; }
    // A stop asked for by the host: while signal_number is not 0 the machine
    // calls handler at the next point where the program charges time.
    void watch_stop(const volatile sig_atomic_t* signal_number, StopHandler* handler);
    // Brings time and the chips up to the time owed and completes the trace.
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

private:
    // Pays the cycles owed, works out the timer's events up to the new time,
    // and takes a pending interrupt if the processor accepts one.
    void catch_up();
    void pay_cycles();
    void advance_chips_to(uint64_t time_units);
    [[gnu::noinline]] void run_edges_until(uint64_t target_clock);
    [[gnu::noinline]] void report_time(uint64_t time_units);
    void forecast_edges();
    void take_interrupt();
    void run_bios_timer_routine();
    void update_speaker_line(uint64_t time_units);
    bool stop_requested() const { return *stop_signal_ != 0; }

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

    SpeakerLineListener* speaker_listener_ = nullptr;
    uint64_t reported_until_units_ = 0;

    std::vector<InterruptRoutine> routines_;
    static constexpr sig_atomic_t kNoStop = 0;
    const volatile sig_atomic_t* stop_signal_ = &kNoStop;
    StopHandler* stop_handler_ = nullptr;
    bool shut_down_ = false;
};

}  // namespace machine
