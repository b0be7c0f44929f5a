// The virtual PC/AT the players run on: a processor that only keeps time,
// 1 MB of memory, the 8254 timer, the 8259 interrupt controller, the system
// control port 0x61 with the speaker, the BIOS's timer interrupt, and DOS.
//
// Time and determinism: the processor owes cycles for the work the program
// does (MachineState::cycles_owed and the costs of its profile) and pays
// them, converted to virtual time by its clock, before every port access and
// every other point where the program charges time. Timer events between two
// such points are worked out from the chips' state, and interrupts are taken
// only at those points. Nothing reads a host clock, so the same program,
// input and settings give the same trace and the same sound.
//
// Signals: channel 0's OUT drives IRQ 0 of the interrupt controller;
// channel 2's OUT, through port 0x61, the speaker line. The timer tells each
// of them of its changes; nothing else keeps a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/chips/pic8259.h"
#include "machine/chips/pit8254.h"
#include "machine/cpu_clock.h"
#include "machine/cpu_profiles.h"
#include "machine/dos.h"
#include "machine/host_interface.h"
#include "machine/memory.h"
#include "machine/system_control_port.h"
#include "machine/trace.h"
#include "platform/platform.h"

namespace machine {

// What the machine is: its processor, its memory, the shape of its DOS
// reads, and where its port trace goes.
struct PcSettings {
    const CpuProfile* cpu = &default_cpu_profile();
    uint32_t free_far_bytes = kFarHeapMaxBytes;
    FILE* trace_file = nullptr;                  // null: no trace; the host's to close
    PortEventListener* port_listener = nullptr;  // told of every line of the trace, as values
    FileOpenListener* file_listener = nullptr;   // told of every file the program opens
    MemoryFiles* memory_files = nullptr;         // files the host holds in memory
    uint32_t read_limit_bytes = 0;               // 0: reads deliver all they can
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
    Pc() = default;
    // Unbinds the platform functions if they were bound to this machine.
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // Sets up the machine as the BIOS and DOS leave it.
    void power_on(const PcSettings& settings);
    // Where the speaker line goes; null: nowhere.
    void connect_speaker_line(SpeakerLineListener* listener);
    // A stop asked for by the host: while signal_number is not 0 the machine
    // calls handler at the next point where the program charges time. The
    // flag is atomic so that a signal handler or another thread may set it.
    void watch_stop(const std::atomic<int>* signal_number, StopHandler* handler);
    // Brings time and the chips up to the time owed.
    // Safe to call more than once.
    void shut_down();

    uint64_t now_units() const { return clock_.now_units(); }
    Memory& memory() { return *memory_; }
    Dos& dos() { return *dos_; }
    // The error number of the first trace write that failed, or 0.
    int trace_write_error() const { return trace_.write_error(); }
    // What the platform's inline calls reach (machine/platform_pc.h).
    platform_detail::MachineState& inline_state() { return state_; }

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
    // Channel 0's OUT on the controller's IR0.
    class TimerInterruptLine : public Pit8254::OutputListener {
    public:
        explicit TimerInterruptLine(Pic8259& controller) : controller_(controller) {}
        void output_changed(uint8_t, bool level, uint64_t) override { controller_.set_request(0, level); }

    private:
        Pic8259& controller_;
    };

    // Pays the cycles owed, works out the timer's events up to the new time,
    // reports the time when due, and takes a pending interrupt if the
    // processor accepts one.
    void catch_up();
    // The same after the cycles owed are paid.
    void catch_up_paid();
    // Whether something is due (rare_due: anything but the timer's event);
    // the part of catch_up for when it is.
    bool rare_due(uint64_t time_units) const;
    bool due(uint64_t time_units, uint64_t clock) const;
    void catch_up_due(uint64_t time_units);
    // A port write when something rare is due or the trace records it.
    [[gnu::noinline]] void port_write_due(uint16_t port, uint8_t value, uint64_t time_units);
    // A port write with only the timer's event due.
    [[gnu::noinline]] void port_write_timer_due(uint16_t port, uint8_t value, uint64_t clock);
    // A port write whose cycles owed the clock has not paid lately.
    [[gnu::noinline]] void port_write_new_count(uint16_t port, uint8_t value);
    void pay_cycles();
    // Pays the cycles owed at a port write and the write's own.
    bool pay_write();
    [[gnu::noinline]] void pay_new_write();
    void advance_chips_to(uint64_t time_units);
    [[gnu::noinline]] void report_time(uint64_t time_units);
    void set_report_due(uint64_t time_units);
    bool accepts_interrupt() const { return interrupt_flag_ && !in_interrupt_ && pic_.interrupt_pending(); }
    // The processor takes the interrupt the controller has pending: the
    // acknowledge, the vector's routine, the return.
    [[gnu::noinline]] void take_interrupt();
    // The same once the controller has answered the acknowledge.
    void enter_interrupt(unsigned vector);
    // Whether a polling pass waits for the tick: interrupts enabled, none
    // in service or pending, no stop asked for.
    bool waits_for_tick() const;
    // Pays the passes up to the tick's next rise (or its next change where
    // the rise is not known in one step) and brings the chips there; false
    // when no tick will come.
    bool pay_passes_to_tick();
    // After a batch: whether the wait is over, with what is due done.
    bool batch_ends_wait();
    // The same for a batch that ends in no interrupt, out of line.
    [[gnu::noinline]] bool batch_ends_held_back();
    // The wait after a first batch that did not end it.
    [[gnu::noinline]] void wait_on();
    // A vector's number and its four bytes as they lie in the table: the
    // routine it names is looked up again only when this changes.
    uint64_t vector_key(unsigned number) const;
    [[gnu::noinline]] void find_routine(uint8_t vector);
    // The processor's I/O space: which device answers at each port. The
    // PC's devices decode ports 0x000 to 0x3FF; a port nobody answers at
    // reads as an open bus (all ones) and takes writes without effect.
    void write_device(uint16_t port, uint8_t value);
    [[gnu::noinline]] void write_other_device(uint16_t port, uint8_t value);
    uint8_t read_device(uint16_t port);
    void run_bios_timer_routine();
    bool stop_requested() const { return stop_signal_->load(std::memory_order_relaxed) != 0; }

    const CpuProfile* cpu_ = nullptr;
    platform_detail::MachineState state_{};
    CpuClock clock_;
    bool interrupt_flag_ = true;
    uint16_t flags_ = 0x0202;
    bool in_interrupt_ = false;
    // The profile's, beside the flags a polling pass and an interrupt look
    // at and set.
    uint32_t interrupt_entry_cycles_ = 0;
    uint32_t interrupt_return_cycles_ = 0;
    uint32_t wait_pass_cycles_ = 0;

    std::unique_ptr<Memory> memory_;
    std::unique_ptr<Dos> dos_;
    Pit8254 pit_;
    Pic8259 pic_;
    TimerInterruptLine irq0_{pic_};
    SystemControlPort system_control_{pit_, clock_};
    Trace trace_;

    SpeakerLineListener* speaker_listener_ = nullptr;
    uint64_t reported_until_units_ = 0;
    uint64_t report_due_units_ = UINT64_MAX;  // UINT64_MAX: nobody to report to
    uint64_t access_due_units_ = UINT64_MAX;  // the report's, or 0 while the trace records

    std::vector<InterruptRoutine> routines_;
    // The routine that the last interrupt's vector named: one of the
    // program's, the BIOS's timer routine, or neither (a plain IRET).
    // kNoVector: none looked up since the last routine was added.
    static constexpr uint64_t kNoVector = UINT64_MAX;
    uint64_t routine_vector_key_ = kNoVector;
    InterruptRoutine vector_program_routine_ = nullptr;
    bool vector_bios_timer_ = false;
    static const std::atomic<int> kNoStop;
    const std::atomic<int>* stop_signal_ = &kNoStop;
    StopHandler* stop_handler_ = nullptr;
    bool shut_down_ = false;
};

}  // namespace machine
