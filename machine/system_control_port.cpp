#include "machine/system_control_port.h"

#include "machine/time.h"

namespace machine {

void SystemControlPort::write(uint8_t, uint8_t value) {
    written_ = value;
    timer_.set_gate(2, value & kGate2);
    // Channel 2's edges matter only while they reach the speaker.
    const bool speaker = value & kSpeakerData;
    timer_.listen(2, speaker ? this : nullptr);
    set_line(speaker && timer_.output(2), clock_.now_units());
}

uint8_t SystemControlPort::read(uint8_t) const {
    return uint8_t((written_ & ~0x30) | (timer_.output(1) ? 0x10 : 0) | (timer_.output(2) ? 0x20 : 0));
}

void SystemControlPort::output_changed(uint8_t, bool level, uint64_t edge) {
    set_line((written_ & kSpeakerData) && level,
             edge == Pit8254::kAtAccess ? clock_.now_units() : edge * kUnitsPerClock);
}

void SystemControlPort::set_line(bool high, uint64_t time_units) {
    if (high == line_) return;
    line_ = high;
    if (listener_) listener_->line_changed(time_units, high);
}

}  // namespace machine
