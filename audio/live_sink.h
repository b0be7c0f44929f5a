// Live sound through SDL2: 16-bit mono chunks pushed to the default output
// device, the writer paced by the device's consumption.
//
// - The writer runs ahead of the device by at most kAheadMs of sound, so
//   memory stays flat whatever the length of the run, and Ctrl-C is obeyed
//   within that time.
// - Opening has a deadline: a hung sound server blocks SDL for about 30 s, so
//   the device is opened on a helper thread and given kOpenDeadlineMs.
// - SDL's own signal handlers are turned off, so SIGINT and SIGTERM reach the
//   machine.
// - A device that stops playing (lost) is noticed at the next write: one
//   notice on standard error, and the rest of the run is discarded unpaced.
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

    // The default device at rate_hz, or null with the reason in error.
    static std::unique_ptr<LiveSink> open(uint32_t rate_hz, std::string& error);
    ~LiveSink() override;

    void write(const int16_t* samples, size_t count) override;
    void finish() override;

private:
    LiveSink(uint32_t device, uint32_t rate_hz) : device_(device), rate_hz_(rate_hz) {}
    bool device_playing();
    void wait_until_queued_at_most(uint32_t bytes, uint32_t deadline_ms);

    uint32_t device_;
    uint32_t rate_hz_;
    bool lost_ = false;
    bool finished_ = false;
};

}  // namespace audio
