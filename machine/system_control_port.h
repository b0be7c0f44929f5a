// System control port 0x61 of the PC/AT and the speaker line behind it (IBM
// PC/AT technical reference; bits 2, 3, 6, 7 are kept as written, since
// nothing here models parity or the keyboard):
//   bit 0  write: GATE of timer channel 2
//   bit 1  write: speaker data; the speaker line is bit 1 AND OUT of channel 2
//   bit 4  read: OUT of channel 1 (the AT shows a refresh toggle; assumed)
//   bit 5  read: OUT of channel 2
// The line is the unit's own signal: it follows channel 2's OUT only while
// bit 1 lets it through, and tells its listener of every change. The unit
// listens to channel 2 only while bit 1 is set and someone hears the line,
// so the line is then the level the 8254 last told, and each change the
// 8254 tells (only changes come) is a change of the line for someone: that
// path, taken at every edge of the speaker's pulses, neither keeps nor
// compares a copy of the line, nor looks for a listener.
#pragma once

#include <cstdint>

#include "machine/chips/pit8254.h"
#include "machine/cpu_clock.h"
#include "machine/host_interface.h"

namespace machine {

class SystemControlPort : public Pit8254::OutputListener {
public:
    // The timer whose channels it gates and shows; the clock that stamps the
    // changes an access makes.
    SystemControlPort(Pit8254& timer, const CpuClock& clock) : timer_(timer), clock_(clock) {}

    // Null: nobody hears the line.
    void connect_speaker_line(SpeakerLineListener* listener);

    // One port: address 0.
    void write(uint8_t address, uint8_t value);
    uint8_t read(uint8_t address) const;

    void output_changed(uint8_t channel, bool level, uint64_t edge) override;

private:
    static constexpr uint8_t kGate2 = 0x01;
    static constexpr uint8_t kSpeakerData = 0x02;

    // Channel 2's edges matter only while they reach the speaker and
    // someone hears it.
    void follow_channel_2() { timer_.listen(2, (written_ & kSpeakerData) && listener_ ? this : nullptr); }
    // The line; while it is heard, as last told: the unit then listens, and
    // the 8254 gives the level it last told.
    bool line() const { return (written_ & kSpeakerData) && timer_.output(2); }

    Pit8254& timer_;
    const CpuClock& clock_;
    SpeakerLineListener* listener_ = nullptr;
    uint8_t written_ = 0;
};

}  // namespace machine
