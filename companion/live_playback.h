// Plays the sound on the default device as it comes, with a progress line
// on a terminal. Without a device: one notice, and the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/live_sink.h"

namespace companion {

class LivePlayback {
public:
    // Without notices, no device goes unsaid (--quiet).
    LivePlayback(uint32_t rate_hz, double total_seconds, bool notices, bool show_progress);
    // Ends bliptone as a stop signal would, once one came.
    void play(const int16_t* sound, size_t count);
    // Waits for the sound to be heard to its end; ends as the stop signal
    // would where one came.
    void finish();

private:
    uint32_t rate_hz_;
    double total_seconds_;
    bool show_progress_;
    size_t written_ = 0;
    std::unique_ptr<audio::LiveSink> sink_;
};

}  // namespace companion
