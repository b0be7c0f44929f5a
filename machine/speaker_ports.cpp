/*
 * Turns a host's timed port accesses into speaker line changes. Each access first runs advance,
 * which converts the elapsed host cycles to machine units and moves the timer along; then the
 * timer or the system control port handles it, so changes it makes are stamped with its own time.
 */
#include "machine/speaker_ports.h"

#include "machine/bios_timer.h"
#include "machine/time.h"

namespace machine {
namespace {

constexpr uint16_t kTimerFirstPort = 0x40;
constexpr uint16_t kTimerLastPort = 0x43;
constexpr uint16_t kSystemControlPort = 0x61;

}  // namespace

SpeakerPorts::SpeakerPorts(uint64_t clock_hz, SpeakerLineListener& listener)
    : largest_step_((UINT64_MAX - clock_hz) / kUnitsPerSecond) {
    clock_.start(clock_hz);
    start_timer_as_bios(timer_);
    system_control_.connect_speaker_line(&listener);
}

bool SpeakerPorts::answers_at(uint16_t port) {
    return (port >= kTimerFirstPort && port <= kTimerLastPort) || port == kSystemControlPort;
}

void SpeakerPorts::advance(uint64_t time) {
    // The difference is unsigned: a time before time_ would wrap to a huge span.
    for (uint64_t left = time - time_; left > 0;) {
        const uint64_t step = left < largest_step_ ? left : largest_step_;
        clock_.pay(step);
        left -= step;
    }
    time_ = time;
    // The timer counts whole clocks: at 2500 units it advances to clock 2.
    timer_.advance_to(clock_at(clock_.now_units()));
}

void SpeakerPorts::write(uint64_t time, uint16_t port, uint8_t value) {
    advance(time);
    if (port == kSystemControlPort) system_control_.write(0, value);
    else timer_.write(uint8_t(port - kTimerFirstPort), value);
}

uint8_t SpeakerPorts::read(uint64_t time, uint16_t port) {
    advance(time);
    return port == kSystemControlPort ? system_control_.read(0) : timer_.read(uint8_t(port - kTimerFirstPort));
}

}  // namespace machine
