// Live sound through SDL2: 16-bit mono chunks pushed to the default output
// device, the writer paced by the device's consumption.
//
// - The writer runs ahead of the device by at most kAheadMs of sound, so
//   memory stays flat whatever the length of the run, and Ctrl-C is obeyed
//   within that time. What it writes waits in a ring of that size, which
//   SDL's audio thread empties into the device; a writer that finds the
//   ring full sleeps until the device takes the next buffer, so a run wakes
//   about once per device buffer and never polls.
// - Opening has a deadline: a hung sound server blocks SDL for about 30 s, so
//   the device is opened on a helper thread and given kOpenDeadlineMs.
// - SDL's own signal handlers are turned off, so SIGINT and SIGTERM reach the
//   machine.
// - A device that stops playing (lost), or takes nothing for kStallMs, is
//   noticed at the next write: one notice on standard error, and the rest of
//   the run is discarded unpaced.
// - finish() appends kTailSilenceMs of silence, since servers drop the tail,
//   and waits until the device has played it all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/pcm_sink.h"

namespace audio {

class LiveSink : public PcmSink {
public:
    static constexpr uint32_t kAheadMs = 60;
    static constexpr uint32_t kOpenDeadlineMs = 2000;
    static constexpr uint32_t kTailSilenceMs = 100;
    static constexpr uint32_t kStallMs = 1000;

    // The default device at rate_hz, or null with the reason in error.
    static std::unique_ptr<LiveSink> open(uint32_t rate_hz, std::string& error);
    ~LiveSink() override;

    void write(const int16_t* samples, size_t count) override;
    void finish() override;

    // The samples written and not yet taken by the device; shared with
    // SDL's audio thread.
    struct Ring;

private:
    LiveSink(uint32_t device, std::shared_ptr<Ring> ring) : device_(device), ring_(std::move(ring)) {}
    bool device_playing();
    // Waits until the ring holds at most `samples`; false if the device is
    // lost meanwhile.
    bool wait_until_held_at_most(size_t samples);

    uint32_t device_;
    std::shared_ptr<Ring> ring_;
    bool lost_ = false;
    bool finished_ = false;
};

}  // namespace audio
