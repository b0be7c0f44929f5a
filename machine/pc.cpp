#include "machine/pc.h"

#include <algorithm>
#include <cstring>

#include "machine/bios_timer.h"
#include "machine/platform_pc.h"
#include "machine/time.h"
#include "platform/platform.h"

namespace machine {
namespace {

constexpr uint8_t kTimerVector = 8;
constexpr uint8_t kTimerIrq = 0;
constexpr uint16_t kFlagsInterrupt = 0x0200;
// The speaker line's listener hears of the time at least this often, so that
// what it renders is handed on and memory stays flat.
constexpr uint64_t kReportIntervalUnits = kUnitsPerSecond / 50;
// Where the program's interrupt routines are said to live: its code segment,
// after the PSP, one paragraph apart.
constexpr uint16_t kProgramCodeSegment = kProgramSegment + 0x10;
constexpr uint16_t kRoutineSpacingBytes = 16;
// The ports of the devices: the 8259 at 0x20-0x21, the 8254 at 0x40-0x43,
// the system control port at 0x61.
constexpr uint16_t kInterruptControllerPort = 0x20;
constexpr uint16_t kTimerPort = 0x40;
constexpr uint16_t kSystemControlPort = 0x61;

bool same_address(FarPtr a, FarPtr b) { return linear_address(a) == linear_address(b); }

}  // namespace

Pc::~Pc() { unbind_platform(*this); }

void Pc::power_on(const PcSettings& settings) {
    cpu_ = settings.cpu;
    clock_.start(cpu_->clock_hz, cpu_->port_write_cycles);
    state_.cycles_owed = 0;
    state_.loop_pass_cycles = cpu_->loop_pass_cycles;
    state_.work_cycles[uint8_t(CpuWork::far_address)] = cpu_->far_address_cycles;
    state_.work_cycles[uint8_t(CpuWork::index_step_16)] = cpu_->index_step_16_cycles;
    state_.work_cycles[uint8_t(CpuWork::index_step_32)] = cpu_->index_step_32_cycles;
    memory_ = std::make_unique<Memory>(settings.free_far_bytes);
    state_.address_space = memory_->base();
    dos_ = std::make_unique<Dos>(*memory_, settings.read_limit_bytes, settings.read_fail_after_bytes,
                                 settings.file_listener, settings.memory_files);

    // The BIOS's vectors: its timer routine on interrupt 8, an IRET elsewhere.
    for (unsigned number = 0; number < 256; ++number) vector_set(uint8_t(number), kBiosIretRoutine);
    vector_set(kTimerVector, kBiosTimerRoutine);
    interrupt_entry_cycles_ = cpu_->interrupt_entry_cycles;
    interrupt_return_cycles_ = cpu_->interrupt_return_cycles;
    wait_pass_cycles_ = cpu_->wait_pass_cycles;

    // The PC BIOS's initialisation of the 8254 and of the 8259 (edge
    // triggered, single, vector base 8, buffered 8086 mode; IRQ 0, 1 and 6
    // unmasked).
    start_timer_as_bios(pit_);
    // The controller is initialised with the tick line already high, so the
    // first request comes with the first tick.
    pit_.listen(0, &irq0_);
    pic_.set_request(kTimerIrq, pit_.output(0));
    const uint8_t controller_setup[][2] = {{0, 0x13}, {1, 0x08}, {1, 0x09}, {1, 0xBC}};
    for (const auto& [address, value] : controller_setup) pic_.write(address, value);

    trace_.attach(settings.trace_file);
    trace_.listen(settings.port_listener);
    set_report_due(report_due_units_);
}

void Pc::connect_speaker_line(SpeakerLineListener* listener) {
    speaker_listener_ = listener;
    system_control_.connect_speaker_line(listener);
    set_report_due(listener ? reported_until_units_ + kReportIntervalUnits : UINT64_MAX);
}

const std::atomic<int> Pc::kNoStop{0};

void Pc::watch_stop(const std::atomic<int>* signal_number, StopHandler* handler) {
    stop_signal_ = signal_number ? signal_number : &kNoStop;
    stop_handler_ = handler;
}

void Pc::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    pay_cycles();
    advance_chips_to(now_units());
}

inline void Pc::pay_cycles() {
    clock_.pay(state_.cycles_owed);
    state_.cycles_owed = 0;
}

// The cycles owed at a port write recur from one pass of the program's
// loop to the next: false for a count the clock does not know, with nothing
// paid, for the caller's rare path to pay with pay_new_write.
inline bool Pc::pay_write() {
    if (!clock_.pay_recent_write(state_.cycles_owed)) return false;
    state_.cycles_owed = 0;
    return true;
}

void Pc::pay_new_write() {
    clock_.pay_new_write(state_.cycles_owed);
    state_.cycles_owed = 0;
}

inline void Pc::catch_up() {
    pay_cycles();
    catch_up_paid();
}

inline void Pc::catch_up_paid() {
    const uint64_t time_units = now_units();
    const uint64_t clock = clock_at(time_units);
    if (due(time_units, clock)) [[unlikely]] {
        catch_up_due(time_units);
    } else {
        pit_.pass_time_to(clock);
    }
}

// The common case of every access: nothing to do but give the timer its
// time. One look at all that is rare (a stop, interrupts the processor may
// take, the next report or the trace), then at the timer's next event.
inline bool Pc::rare_due(uint64_t time_units) const {
    return time_units >= access_due_units_ || stop_requested() || (interrupt_flag_ && !in_interrupt_);
}

inline bool Pc::due(uint64_t time_units, uint64_t clock) const {
    return rare_due(time_units) || clock >= pit_.next_event_edge();
}

inline void Pc::catch_up_due(uint64_t time_units) {
    if (stop_requested() && stop_handler_) stop_handler_->stop(*stop_signal_);
    advance_chips_to(time_units);
    if (accepts_interrupt()) take_interrupt();
}

inline void Pc::advance_chips_to(uint64_t time_units) {
    pit_.advance_to(clock_at(time_units));
    if (time_units >= report_due_units_) [[unlikely]]
        report_time(time_units);
}

void Pc::report_time(uint64_t time_units) {
    speaker_listener_->time_reached(time_units);
    reported_until_units_ = time_units;
    set_report_due(time_units + kReportIntervalUnits);
}

// A trace sends every access the rare way.
void Pc::set_report_due(uint64_t time_units) {
    report_due_units_ = time_units;
    access_due_units_ = trace_.records() ? 0 : time_units;
}

void Pc::take_interrupt() { enter_interrupt(pic_.acknowledge()); }

// Inline where a polling batch ends in it, once a tick.
inline void Pc::enter_interrupt(unsigned vector) {
    trace_.interrupt(now_units(), uint8_t(vector - kTimerVector));
    in_interrupt_ = true;
    interrupt_flag_ = false;
    state_.cycles_owed += interrupt_entry_cycles_;
    if (vector_key(vector) != routine_vector_key_) [[unlikely]]
        find_routine(uint8_t(vector));
    if (vector_program_routine_) {
        vector_program_routine_();
    } else if (vector_bios_timer_) {
        run_bios_timer_routine();
    }  // anything else is the BIOS's plain IRET
    state_.cycles_owed += interrupt_return_cycles_;
    interrupt_flag_ = true;
    in_interrupt_ = false;
}

// The table lies in memory, where the program may also write it directly, so
// the key is its bytes as they are at the interrupt.
inline uint64_t Pc::vector_key(unsigned number) const {
    uint32_t entry;
    std::memcpy(&entry, state_.address_space + number * 4u, sizeof entry);
    return uint64_t(number) << 32 | entry;
}

void Pc::find_routine(uint8_t vector) {
    routine_vector_key_ = vector_key(vector);
    const FarPtr routine = vector_get(vector);
    const size_t index = routine.offset / kRoutineSpacingBytes;
    vector_bios_timer_ = same_address(routine, kBiosTimerRoutine);
    vector_program_routine_ =
        routine.segment == kProgramCodeSegment && routine.offset % kRoutineSpacingBytes == 0 && index < routines_.size()
            ? routines_[index]
            : nullptr;
}

// The BIOS's interrupt 8: count the tick (the count wraps to 0 at midnight,
// 0x1800B0 ticks, and sets the midnight flag at 0040:0070), then the end of
// interrupt. The diskette motor count and the user hook, interrupt 1Ch, are
// not modelled.
void Pc::run_bios_timer_routine() {
    uint32_t ticks = memory_->read32(kBiosTickCountLinear) + 1;
    if (ticks >= 0x1800B0) {
        ticks = 0;
        memory_->write(kBiosTickCountLinear + 4, 1);
    }
    memory_->write32(kBiosTickCountLinear, ticks);
    port_write(0x20, 0x20);
}

// With no call in the common path but the device's own as the last act, so
// that the path keeps nothing across a call.
void Pc::port_write(uint16_t port, uint8_t value) {
    if (!pay_write()) [[unlikely]] {
        port_write_new_count(port, value);
        return;
    }
    const uint64_t time_units = now_units();
    if (rare_due(time_units)) [[unlikely]] {
        port_write_due(port, value, time_units);
        return;
    }
    const uint64_t clock = clock_at(time_units);
    if (clock >= pit_.next_event_edge()) {
        port_write_timer_due(port, value, clock);
        return;
    }
    pit_.pass_time_to(clock);
    write_device(port, value);
}

// The platform's port write (machine/inline/platform_inline.h), with the
// member's body inlined: the program's call reaches the whole write.
void port_write_on(Pc& pc, uint16_t port, uint8_t value) { pc.port_write(port, value); }

// The common one of the rare paths (every write of a delay loop whose width
// ends before the next): only the timer has something to do first.
void Pc::port_write_timer_due(uint16_t port, uint8_t value, uint64_t clock) {
    pit_.advance_to(clock);
    write_device(port, value);
}

void Pc::port_write_new_count(uint16_t port, uint8_t value) {
    pay_new_write();
    port_write_due(port, value, now_units());
}

// catch_up_due with nothing due does nothing but give the timer its time.
void Pc::port_write_due(uint16_t port, uint8_t value, uint64_t time_units) {
    catch_up_due(time_units);
    trace_.port_write(now_units(), port, value);
    write_device(port, value);
}

uint8_t Pc::port_read(uint16_t port) {
    state_.cycles_owed += cpu_->port_read_cycles;
    catch_up();
    const uint8_t value = read_device(port);
    trace_.port_read(now_units(), port, value);
    return value;
}

// Port by port, the most written first: channel 2's count (the speaker's
// width, every sample of every player), then channel 1's count and the end
// of interrupt (every tick of the timer's players), each with its device's
// address a constant, so that the 8254's inline write picks a counter's path
// with one look. A jump table, which the compiler would make of a longer
// chain, costs more than these few comparisons.
inline void Pc::write_device(uint16_t port, uint8_t value) {
    if (port == kTimerPort + 2) {
        pit_.write(2, value);
    } else if (port == kTimerPort + 1) {
        pit_.write(1, value);
    } else if (port == kInterruptControllerPort) {
        pic_.write(0, value);
    } else {
        write_other_device(port, value);
    }
}

void Pc::write_other_device(uint16_t port, uint8_t value) {
    if (port == kTimerPort) {
        pit_.write(0, value);
    } else if (port == kTimerPort + 3) {
        pit_.write(3, value);
    } else if (port == kInterruptControllerPort + 1) {
        pic_.write(1, value);
    } else if (port == kSystemControlPort) {
        system_control_.write(0, value);
    }  // nobody answers
}

uint8_t Pc::read_device(uint16_t port) {
    if (uint16_t(port - kTimerPort) < 4) return pit_.read(uint8_t(port - kTimerPort));
    if (uint16_t(port - kInterruptControllerPort) < 2) return pic_.read(uint8_t(port - kInterruptControllerPort));
    if (port == kSystemControlPort) return system_control_.read(0);
    return 0xFF;  // the open bus
}

// A polling pass can change nothing but time until an interrupt comes, so
// the passes up to the next edge of the timer are charged at once: the run
// is the same as pass by pass, only quicker. The first batch is straight
// code, the rest (a batch that ended before the rise) a loop out of line.
void Pc::wait_pass() {
    state_.cycles_owed += wait_pass_cycles_;
    if (waits_for_tick() && pay_passes_to_tick() && batch_ends_wait()) return;
    wait_on();
}

void Pc::wait_on() {
    while (waits_for_tick() && pay_passes_to_tick()) {
        if (batch_ends_wait()) return;
    }
    if (state_.cycles_owed != 0) pay_cycles();
    catch_up_paid();
}

// The chips and the report are at the time paid, so what is left of a
// catch-up is the stop and the interrupt; the processor accepts one as it
// did before the batch, since nothing on the way (the chips' listeners, the
// report) changes its flags.
inline bool Pc::batch_ends_wait() {
    if (!stop_requested()) [[likely]] {
        const int vector = pic_.acknowledge_if_pending();
        if (vector >= 0) [[likely]] {
            enter_interrupt(unsigned(vector));
            return true;
        }
    }
    return batch_ends_held_back();
}

// A request that the controller holds back (in service, masked) ends the
// wait too: only the program can release it.
bool Pc::batch_ends_held_back() {
    if (!pit_.output(0)) return false;
    if (stop_requested()) catch_up_due(now_units());
    return true;
}

inline bool Pc::waits_for_tick() const {
    return interrupt_flag_ && !in_interrupt_ && !pic_.interrupt_pending() && !stop_requested();
}

// Straight to the rise of the tick, over its fall where it can: what is owed
// and the fewest further passes that reach the edge's time, paid in one step.
inline bool Pc::pay_passes_to_tick() {
    if (pit_.next_change(0) == Pit8254::kNever) return false;  // no tick will ever come
    const uint64_t edge = pit_.next_rise(0);
    const uint64_t pass_cycles = wait_pass_cycles_;
    const uint64_t owed = state_.cycles_owed;
    const uint64_t needed = clock_.cycles_until(edge * kUnitsPerClock);
    const uint64_t passes = needed > owed ? (needed - owed + pass_cycles - 1) / pass_cycles : 0;
    clock_.pay(owed + passes * pass_cycles);
    state_.cycles_owed = 0;
    advance_chips_to(now_units());
    return true;
}

void Pc::set_interrupt_flag(bool enabled) {
    interrupt_flag_ = enabled;
    if (enabled) catch_up();
}

// FLAGS: bit 1 always reads 1, bits 3 and 5 always 0; on the 8086 and 8088
// bits 12-15 always read 1, on later processors in real mode they read 0
// (the 386's real-mode IOPL and NT bits are not modelled). Bit 9 is the
// interrupt flag.
void Pc::flags_write(uint16_t flags) {
    flags_ = uint16_t((flags & 0x0FD7) | 0x0002);
    if (cpu_->flags_high_bits_stuck) flags_ |= 0xF000;
    interrupt_flag_ = (flags & kFlagsInterrupt) != 0;
}

uint16_t Pc::flags_read() const {
    return uint16_t((flags_ & ~kFlagsInterrupt) | (interrupt_flag_ ? kFlagsInterrupt : 0));
}

// The table is the first KB of memory, so no entry wraps at its top: the
// bytes are read as they lie, each half one load.
FarPtr Pc::vector_get(uint8_t number) const {
    const uint8_t* entry = memory_->base() + number * 4u;
    return FarPtr{uint16_t(entry[0] | entry[1] << 8), uint16_t(entry[2] | entry[3] << 8)};
}

void Pc::vector_set(uint8_t number, FarPtr routine) {
    trace_.vector(now_units(), number, routine.segment, routine.offset);
    memory_->write16(number * 4u, routine.offset);
    memory_->write16(number * 4u + 2, routine.segment);
}

FarPtr Pc::routine_address(InterruptRoutine routine) {
    auto found = std::find(routines_.begin(), routines_.end(), routine);
    if (found == routines_.end()) {
        found = routines_.insert(routines_.end(), routine);
        // A vector that named nothing may name the new routine.
        routine_vector_key_ = kNoVector;
    }
    return FarPtr{uint16_t((found - routines_.begin()) * kRoutineSpacingBytes), kProgramCodeSegment};
}

}  // namespace machine
