#include "machine/system_control_port.h"

#include "machine/time.h"

namespace machine {

void SystemControlPort::connect_speaker_line(SpeakerLineListener* listener) {
    listener_ = listener;
    if (written_ & kSpeakerData) follow_channel_2();
}

void SystemControlPort::write(uint8_t, uint8_t value) {
    // Nothing of channel 2 is heard while the gate and bit 1 change: the
    // line is told once, as the write leaves it.
    const bool was_high = line();
    timer_.listen(2, nullptr);
    written_ = value;
    timer_.set_gate(2, value & kGate2);
    if (value & kSpeakerData) follow_channel_2();
    const bool high = line();
    if (high != was_high && listener_) listener_->line_changed(clock_.now_units(), high);
}

uint8_t SystemControlPort::read(uint8_t) const {
    return uint8_t((written_ & ~0x30) | (timer_.output(1) ? 0x10 : 0) | (timer_.output(2) ? 0x20 : 0));
}

void SystemControlPort::output_changed(uint8_t, bool level, uint64_t edge) {
    listener_->line_changed(edge == Pit8254::kAtAccess ? clock_.now_units() : edge * kUnitsPerClock, level);
}

}  // namespace machine
