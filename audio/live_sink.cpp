#include "audio/live_sink.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <bit>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace audio {
namespace {

constexpr uint32_t kBytesPerSample = sizeof(int16_t);
// A queue that does not move for this long belongs to a device that is gone.
constexpr uint32_t kStallMs = 1000;

// The device's own buffer. About 10 ms underruns when the host is busy (the
// server then plays gaps) and costs a wakeup of SDL's thread every few ms.
constexpr uint32_t kDeviceBufferMs = 40;

uint32_t bytes_for_ms(uint32_t rate_hz, uint32_t ms) { return rate_hz * ms / 1000 * kBytesPerSample; }

// kDeviceBufferMs as the nearest power of two of samples, as SDL prefers.
uint16_t device_buffer_samples(uint32_t rate_hz) {
    const uint32_t wanted = rate_hz * kDeviceBufferMs / 1000;
    const uint32_t below = std::bit_floor(wanted), above = std::bit_ceil(wanted);
    return uint16_t(wanted - below < above - wanted ? below : above);
}

// What the opening thread hands back. Shared, so that a thread that misses
// the deadline can still finish and clean up after itself.
struct OpenAttempt {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool abandoned = false;
    SDL_AudioDeviceID device = 0;
    std::string error;
};

// ALSA, where SDL falls back to it, reports every missing card on standard
// error; the one notice of the machine says all that matters.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void open_device(std::shared_ptr<OpenAttempt> attempt, uint32_t rate_hz) {
    SDL_AudioDeviceID device = 0;
    std::string error;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = SDL_GetError();
        SDL_Quit();
    } else {
        SDL_AudioSpec wanted{};
        wanted.freq = int(rate_hz);
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 1;
        wanted.samples = device_buffer_samples(rate_hz);
        wanted.callback = nullptr;  // pushed with SDL_QueueAudio
        device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
        if (device == 0) {
            error = SDL_GetError();
            SDL_Quit();
        }
    }
    std::lock_guard lock(attempt->mutex);
    if (attempt->abandoned) {
        if (device != 0) {
            SDL_CloseAudioDevice(device);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        return;
    }
    attempt->device = device;
    attempt->error = error;
    attempt->done = true;
    attempt->done_signal.notify_one();
}

}  // namespace

std::unique_ptr<LiveSink> LiveSink::open(uint32_t rate_hz, std::string& error) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    snd_lib_error_set_handler(ignore_alsa_error);
    auto attempt = std::make_shared<OpenAttempt>();
    std::thread(open_device, attempt, rate_hz).detach();
    std::unique_lock lock(attempt->mutex);
    if (!attempt->done_signal.wait_for(lock, std::chrono::milliseconds(kOpenDeadlineMs),
                                       [&] { return attempt->done; })) {
        attempt->abandoned = true;
        error = "the sound server did not answer within " + std::to_string(kOpenDeadlineMs / 1000) + " s";
        return nullptr;
    }
    if (attempt->device == 0) {
        error = attempt->error.empty() ? "no sound device" : attempt->error;
        return nullptr;
    }
    SDL_PauseAudioDevice(attempt->device, 0);
    return std::unique_ptr<LiveSink>(new LiveSink(attempt->device, rate_hz));
}

LiveSink::~LiveSink() {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool LiveSink::device_playing() {
    if (!lost_ && SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
        lost_ = true;
        std::fprintf(stderr,
                     "bliptone: the sound device was lost; the run goes on without sound "
                     "(BLIPTONE_OUTPUT=PATH.wav renders to a file instead)\n");
    }
    return !lost_;
}

void LiveSink::wait_until_queued_at_most(uint32_t bytes, uint32_t stall_ms) {
    uint32_t queued = SDL_GetQueuedAudioSize(device_);
    uint32_t still_since = SDL_GetTicks();
    while (queued > bytes && device_playing()) {
        // About as long as the device takes to play the excess: fewer
        // wake-ups than polling, and the queue never runs dry meanwhile.
        SDL_Delay(std::max<uint32_t>(1, (queued - bytes) / bytes_for_ms(rate_hz_, 1)));
        uint32_t now_queued = SDL_GetQueuedAudioSize(device_);
        if (now_queued != queued) {
            queued = now_queued;
            still_since = SDL_GetTicks();
        } else if (SDL_GetTicks() - still_since > stall_ms) {
            SDL_PauseAudioDevice(device_, 1);  // the status now says what we found
            device_playing();
        }
    }
}

void LiveSink::write(const int16_t* samples, size_t count) {
    if (count == 0 || !device_playing()) return;
    SDL_QueueAudio(device_, samples, uint32_t(count * kBytesPerSample));
    wait_until_queued_at_most(bytes_for_ms(rate_hz_, kAheadMs), kStallMs);
}

void LiveSink::finish() {
    if (finished_) return;
    finished_ = true;
    if (!device_playing()) return;
    std::vector<int16_t> silence(rate_hz_ * kTailSilenceMs / 1000, 0);
    SDL_QueueAudio(device_, silence.data(), uint32_t(silence.size() * kBytesPerSample));
    wait_until_queued_at_most(0, kStallMs);
}

}  // namespace audio
