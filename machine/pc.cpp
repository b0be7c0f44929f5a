#include "machine/pc.h"

#include <algorithm>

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

bool same_address(FarPtr a, FarPtr b) { return linear_address(a) == linear_address(b); }

}  // namespace

bool Pc::power_on(const PcSettings& settings, std::string& error) {
    cpu_ = settings.cpu;
    per_clock_ = ExactDivisor(cpu_->clock_hz);
    per_wait_pass_ = ExactDivisor(uint64_t(cpu_->wait_pass_cycles) * kUnitsPerSecond);
    platform_detail::cycles_owed = 0;
    platform_detail::loop_pass_cycles = cpu_->loop_pass_cycles;
    platform_detail::work_cycles[uint8_t(CpuWork::far_address)] = cpu_->far_address_cycles;
    platform_detail::work_cycles[uint8_t(CpuWork::index_step_16)] = cpu_->index_step_16_cycles;
    platform_detail::work_cycles[uint8_t(CpuWork::index_step_32)] = cpu_->index_step_32_cycles;
    memory_ = std::make_unique<Memory>(settings.free_far_bytes);
    platform_detail::address_space = memory_->base();
    dos_ = std::make_unique<Dos>(*memory_, settings.read_limit_bytes, settings.read_fail_after_bytes);

    // The BIOS's vectors: its timer routine on interrupt 8, an IRET elsewhere.
    for (unsigned number = 0; number < 256; ++number) vector_set(uint8_t(number), kBiosIretRoutine);
    vector_set(kTimerVector, kBiosTimerRoutine);

    // The PC BIOS's initialisation of the 8259 (edge triggered, single,
    // vector base 8, buffered 8086 mode; IRQ 0, 1 and 6 unmasked) and of the
    // 8254 (channel 0 the 18.2 Hz system tick, channel 1 memory refresh every
    // 18 clocks, channel 2 the 896 Hz beep tone).
    const uint8_t timer_setup[][2] = {{3, 0x36}, {0, 0x00}, {0, 0x00}, {3, 0x54}, {1, 18},
                                      {3, 0xB6}, {2, 0x33}, {2, 0x05}};
    pit_.advance_to(0);
    for (const auto& [address, value] : timer_setup) pit_.write(address, value);
    pit_.set_gate(0, true);
    pit_.set_gate(1, true);
    pit_.set_gate(2, false);
    // The controller is initialised with the tick line already high, so the
    // first request comes with the first tick.
    forecast_edges();
    pic_.set_request(kTimerIrq, timer_out0_);
    const uint8_t controller_setup[][2] = {{0, 0x13}, {1, 0x08}, {1, 0x09}, {1, 0xBC}};
    for (const auto& [address, value] : controller_setup) pic_.write(address, value);

    if (!settings.trace_path.empty() && !trace_.open(settings.trace_path)) {
        error = "cannot write the trace to " + settings.trace_path;
        return false;
    }
    return true;
}

void Pc::pay_cycles() {
    const uint32_t cycles = platform_detail::cycles_owed;
    platform_detail::cycles_owed = 0;
    const uint64_t dividend = cycle_remainder_ + uint64_t(cycles) * kUnitsPerSecond;
    const uint64_t quotient = per_clock_.divide(dividend);
    now_units_ += quotient;
    cycle_remainder_ = dividend - quotient * cpu_->clock_hz;
}

void Pc::watch_stop(const volatile sig_atomic_t* signal_number, StopHandler* handler) {
    stop_signal_ = signal_number ? signal_number : &kNoStop;
    stop_handler_ = handler;
}

void Pc::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    pay_cycles();
    advance_chips_to(now_units_);
    trace_.close();
}

void Pc::catch_up() {
    pay_cycles();
    if (stop_requested() && stop_handler_) stop_handler_->stop(*stop_signal_);
    advance_chips_to(now_units_);
    if (interrupt_flag_ && !in_interrupt_ && pic_.interrupt_pending()) take_interrupt();
}

void Pc::advance_chips_to(uint64_t time_units) {
    const uint64_t target_clock = clock_at(time_units);
    const uint64_t speaker_edge = (system_control_ & 0x02) ? next_speaker_edge_ : Pit8254::kNever;
    if (target_clock >= std::min(next_irq_edge_, speaker_edge)) run_edges_until(target_clock);
    pit_.advance_to(target_clock);
    if (speaker_listener_ && time_units - reported_until_units_ >= kReportIntervalUnits) report_time(time_units);
}

// Apart from the hot path above, so that an access with no edge due stays
// short.
void Pc::run_edges_until(uint64_t target_clock) {
    for (;;) {
        const uint64_t speaker_edge = (system_control_ & 0x02) ? next_speaker_edge_ : Pit8254::kNever;
        const uint64_t edge = std::min(next_irq_edge_, speaker_edge);
        if (edge > target_clock) break;
        pit_.advance_to(edge);
        // A forecast edge is where the output changes: it flips.
        if (edge == next_irq_edge_) {
            timer_out0_ = !timer_out0_;
            pic_.set_request(kTimerIrq, timer_out0_);
            next_irq_edge_ = pit_.next_output_change(0);
        }
        if (edge == speaker_edge) {
            timer_out2_ = !timer_out2_;
            update_speaker_line(edge * kUnitsPerClock);
            next_speaker_edge_ = pit_.next_output_change(2);
        }
    }
}

void Pc::report_time(uint64_t time_units) {
    speaker_listener_->time_reached(time_units);
    reported_until_units_ = time_units;
}

// After an access that can change what the timer does next.
void Pc::forecast_edges() {
    timer_out0_ = pit_.output(0);
    timer_out2_ = pit_.output(2);
    next_irq_edge_ = pit_.next_output_change(0);
    next_speaker_edge_ = pit_.next_output_change(2);
}

void Pc::update_speaker_line(uint64_t time_units) {
    bool level = (system_control_ & 0x02) && timer_out2_;
    if (level == speaker_line_) return;
    speaker_line_ = level;
    if (speaker_listener_) speaker_listener_->line_changed(time_units, level);
}

void Pc::take_interrupt() {
    const uint8_t vector = pic_.acknowledge();
    trace_.interrupt(now_units_, uint8_t(vector - kTimerVector));
    in_interrupt_ = true;
    interrupt_flag_ = false;
    platform_detail::cycles_owed += cpu_->interrupt_entry_cycles;
    const FarPtr routine = vector_get(vector);
    const size_t index = routine.offset / kRoutineSpacingBytes;
    if (same_address(routine, kBiosTimerRoutine)) {
        run_bios_timer_routine();
    } else if (routine.segment == kProgramCodeSegment && routine.offset % kRoutineSpacingBytes == 0 &&
               index < routines_.size()) {
        routines_[index]();
    }  // anything else is the BIOS's plain IRET
    platform_detail::cycles_owed += cpu_->interrupt_return_cycles;
    interrupt_flag_ = true;
    in_interrupt_ = false;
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

void Pc::port_write(uint16_t port, uint8_t value) {
    platform_detail::cycles_owed += cpu_->port_write_cycles;
    catch_up();
    trace_.port_write(now_units_, port, value);
    switch (port) {
    case 0x20:
    case 0x21:
        pic_.write(uint8_t(port - 0x20), value);
        break;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43: {
        // Only the channel written (or named by the control word) can change;
        // channel 1's output is looked at only when port 0x61 is read.
        const uint8_t channel = port == 0x43 ? value >> 6 : uint8_t(port - 0x40);
        pit_.write(uint8_t(port - 0x40), value);
        if (channel == 0) {
            timer_out0_ = pit_.output(0);
            pic_.set_request(kTimerIrq, timer_out0_);
            next_irq_edge_ = pit_.next_output_change(0);
        } else if (channel == 2) {
            timer_out2_ = pit_.output(2);
            update_speaker_line(now_units_);
            next_speaker_edge_ = pit_.next_output_change(2);
        }
        break;
    }
    case 0x61:
        system_control_ = value;
        pit_.set_gate(2, value & 0x01);
        forecast_edges();
        update_speaker_line(now_units_);
        break;
    default:
        break;  // nothing answers there
    }
}

uint8_t Pc::port_read(uint16_t port) {
    platform_detail::cycles_owed += cpu_->port_read_cycles;
    catch_up();
    uint8_t value = 0xFF;  // an open bus reads as all ones
    switch (port) {
    case 0x20:
    case 0x21:
        value = pic_.read(uint8_t(port - 0x20));
        break;
    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
        value = pit_.read(uint8_t(port - 0x40));
        break;
    case 0x61:
        value = uint8_t((system_control_ & ~0x30) | (pit_.output(1) ? 0x10 : 0) |
                        (pit_.output(2) ? 0x20 : 0));
        break;
    default:
        break;
    }
    trace_.port_read(now_units_, port, value);
    return value;
}

// A polling pass can change nothing but time until an interrupt comes, so
// the passes up to each change of channel 0's output are charged at once,
// up to its next rising edge: the run is the same as pass by pass, only
// quicker.
void Pc::wait_pass() {
    const uint64_t pass_cycles = cpu_->wait_pass_cycles;
    platform_detail::cycles_owed += uint32_t(pass_cycles);
    while (interrupt_flag_ && !in_interrupt_ && !pic_.interrupt_pending() && !stop_requested()) {
        pay_cycles();
        const uint64_t edge = next_irq_edge_;
        if (edge == Pit8254::kNever) break;  // no tick will ever come
        if (edge * kUnitsPerClock > now_units_) {
            // The fewest further passes that reach the edge's time.
            const uint64_t needed = (edge * kUnitsPerClock - now_units_) * cpu_->clock_hz - cycle_remainder_;
            const uint64_t passes = per_wait_pass_.divide(needed + per_wait_pass_.divisor() - 1);
            platform_detail::cycles_owed += uint32_t(passes * pass_cycles);
            pay_cycles();
        }
        advance_chips_to(now_units_);
        // A request that the controller holds back (in service, masked) ends
        // the batch too: only the program can release it.
        if (timer_out0_) break;
    }
    catch_up();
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

FarPtr Pc::vector_get(uint8_t number) const {
    return FarPtr{memory_->read16(number * 4u), memory_->read16(number * 4u + 2)};
}

void Pc::vector_set(uint8_t number, FarPtr routine) {
    trace_.vector(now_units_, number, routine.segment, routine.offset);
    memory_->write16(number * 4u, routine.offset);
    memory_->write16(number * 4u + 2, routine.segment);
}

FarPtr Pc::routine_address(InterruptRoutine routine) {
    auto found = std::find(routines_.begin(), routines_.end(), routine);
    if (found == routines_.end()) found = routines_.insert(routines_.end(), routine);
    return FarPtr{uint16_t((found - routines_.begin()) * kRoutineSpacingBytes), kProgramCodeSegment};
}

}  // namespace machine
