/*
 * Hands the sound to the device in pieces of a quarter second, so that a stop signal is noticed
 * between pieces and the progress line moves. Without a device sink_ stays null, and play and
 * finish return at once.
 */
#include "companion/live_playback.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "companion/failure.h"

namespace companion {
namespace {

constexpr double kProgressSeconds = 0.25;

std::string clock_text(double seconds) {
    char text[32];
    int whole = int(seconds);
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

}  // namespace

LivePlayback::LivePlayback(uint32_t rate_hz, double total_seconds, bool notices, bool show_progress)
    : rate_hz_(rate_hz), total_seconds_(total_seconds), show_progress_(show_progress) {
    std::string error;
    sink_ = audio::LiveSink::open(rate_hz, error);
    if (!sink_ && notices)
        std::fprintf(stderr, "bliptone: no sound device (%s): the sound is not played\n", error.c_str());
}

void LivePlayback::play(const int16_t* sound, size_t count) {
    if (!sink_) return;
    size_t step = size_t(kProgressSeconds * rate_hz_);
    for (size_t at = 0; at < count && !interrupted_by; at += step) {
        size_t piece = std::min(step, count - at);
        sink_->write(sound + at, piece);
        written_ += piece;
        if (show_progress_) {
            // Written sound is taken to be kAheadMs ahead of what is heard, so that much comes
            // off; the max keeps the first pieces from showing a time below zero.
            double heard = std::max(0.0, double(written_) / rate_hz_ - audio::LiveSink::kAheadMs / 1000.0);
            std::fprintf(stderr, "\rbliptone: playing %s / %s", clock_text(heard).c_str(),
                         clock_text(total_seconds_).c_str());
            std::fflush(stderr);
        }
    }
    end_if_interrupted();
}

void LivePlayback::finish() {
    if (!sink_) return;
    // Erases the progress line, so that text printed later does not share it.
    if (show_progress_) std::fputs("\r\033[K", stderr);
    end_if_interrupted();
    sink_->finish();
}

}  // namespace companion
