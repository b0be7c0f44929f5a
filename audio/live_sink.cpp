#include "audio/live_sink.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace audio {

struct LiveSink::Ring {
    explicit Ring(size_t capacity_samples) : samples(capacity_samples) {}
    std::mutex mutex;
    std::condition_variable taken_signal;  // the device took a buffer
    std::vector<int16_t> samples;
    size_t start = 0;  // the oldest sample held
    size_t held = 0;
    uint64_t takes = 0;  // buffers the device has asked for
};

namespace {

constexpr uint32_t kBytesPerSample = sizeof(int16_t);
// How often a writer waiting on a device that takes nothing looks at it.
constexpr auto kIdleCheck = std::chrono::milliseconds(100);

// SDL2 and ALSA are loaded when live sound is first asked for rather than
// linked: SDL brings some fifty libraries (X11, Wayland, D-Bus and more)
// whose loading took about 5 ms of every start, WAV renders included.
struct LiveApi {
    decltype(&::SDL_SetHint) SDL_SetHint;
    decltype(&::SDL_InitSubSystem) SDL_InitSubSystem;
    decltype(&::SDL_QuitSubSystem) SDL_QuitSubSystem;
    decltype(&::SDL_Quit) SDL_Quit;
    decltype(&::SDL_GetError) SDL_GetError;
    decltype(&::SDL_OpenAudioDevice) SDL_OpenAudioDevice;
    decltype(&::SDL_CloseAudioDevice) SDL_CloseAudioDevice;
    decltype(&::SDL_PauseAudioDevice) SDL_PauseAudioDevice;
    decltype(&::SDL_GetAudioDeviceStatus) SDL_GetAudioDeviceStatus;
    decltype(&::snd_lib_error_set_handler) snd_lib_error_set_handler;
};
const LiveApi* live_api = nullptr;

// Binds every function, or says which library or function is missing.
bool load_live_api(std::string& error) {
    static LiveApi api;
    static std::string load_error;
    static const bool loaded = [] {
        auto open_library = [](const char* name) {
            void* const library = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
            if (!library && load_error.empty()) {
                const char* reason = dlerror();
                load_error = reason ? reason : std::string("cannot load ") + name;
            }
            return library;
        };
        void* const sdl = open_library("libSDL2-2.0.so.0");
        void* const alsa = open_library("libasound.so.2");
        if (!sdl || !alsa) return false;
        auto bind = [&](void* library, const char* name, auto& function) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            if (!function && load_error.empty()) load_error = std::string("no ") + name + " in SDL2 or ALSA";
        };
        bind(sdl, "SDL_SetHint", api.SDL_SetHint);
        bind(sdl, "SDL_InitSubSystem", api.SDL_InitSubSystem);
        bind(sdl, "SDL_QuitSubSystem", api.SDL_QuitSubSystem);
        bind(sdl, "SDL_Quit", api.SDL_Quit);
        bind(sdl, "SDL_GetError", api.SDL_GetError);
        bind(sdl, "SDL_OpenAudioDevice", api.SDL_OpenAudioDevice);
        bind(sdl, "SDL_CloseAudioDevice", api.SDL_CloseAudioDevice);
        bind(sdl, "SDL_PauseAudioDevice", api.SDL_PauseAudioDevice);
        bind(sdl, "SDL_GetAudioDeviceStatus", api.SDL_GetAudioDeviceStatus);
        bind(alsa, "snd_lib_error_set_handler", api.snd_lib_error_set_handler);
        return load_error.empty();
    }();
    if (!loaded) {
        error = load_error;
        return false;
    }
    live_api = &api;
    return true;
}

// The device's own buffer. About 10 ms underruns when the host is busy (the
// server then plays gaps) and costs a wakeup of SDL's thread every few ms.
constexpr uint32_t kDeviceBufferMs = 40;

// kDeviceBufferMs as the nearest power of two of samples, as SDL prefers.
uint16_t device_buffer_samples(uint32_t rate_hz) {
    const uint32_t wanted = rate_hz * kDeviceBufferMs / 1000;
    const uint32_t below = std::bit_floor(wanted), above = std::bit_ceil(wanted);
    return uint16_t(wanted - below < above - wanted ? below : above);
}

// SDL's audio thread asks for the next buffer: what the ring holds, then
// silence if the writer is behind (before playback starts, in a gap).
void SDLCALL fill_device(void* userdata, Uint8* stream, int length_bytes) {
    auto& ring = *static_cast<LiveSink::Ring*>(userdata);
    auto* out = reinterpret_cast<int16_t*>(stream);
    const size_t wanted = size_t(length_bytes) / kBytesPerSample;
    size_t taken;
    {
        std::lock_guard lock(ring.mutex);
        const size_t capacity = ring.samples.size();
        taken = std::min(wanted, ring.held);
        const size_t first = std::min(taken, capacity - ring.start);
        std::copy_n(ring.samples.data() + ring.start, first, out);
        std::copy_n(ring.samples.data(), taken - first, out + first);
        ring.start = (ring.start + taken) % capacity;
        ring.held -= taken;
        ++ring.takes;
    }
    std::fill(out + taken, out + wanted, int16_t(0));
    ring.taken_signal.notify_one();
}

// What the opening thread hands back. Shared, so that a thread that misses
// the deadline can still finish and clean up after itself.
struct OpenAttempt {
    explicit OpenAttempt(uint32_t rate_hz)
        : ring(std::make_shared<LiveSink::Ring>(rate_hz * LiveSink::kAheadMs / 1000)) {}
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool abandoned = false;
    SDL_AudioDeviceID device = 0;
    std::string error;
    std::shared_ptr<LiveSink::Ring> ring;  // outlives the device's callbacks
};

// ALSA, where SDL falls back to it, reports every missing card on standard
// error; the one notice of the machine says all that matters.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void open_device(std::shared_ptr<OpenAttempt> attempt, uint32_t rate_hz) {
    SDL_AudioDeviceID device = 0;
    std::string error;
    if (live_api->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = live_api->SDL_GetError();
        live_api->SDL_Quit();
    } else {
        SDL_AudioSpec wanted{};
        wanted.freq = int(rate_hz);
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 1;
        wanted.samples = device_buffer_samples(rate_hz);
        wanted.callback = fill_device;
        wanted.userdata = attempt->ring.get();
        device = live_api->SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
        if (device == 0) {
            error = live_api->SDL_GetError();
            live_api->SDL_Quit();
        }
    }
    std::lock_guard lock(attempt->mutex);
    if (attempt->abandoned) {
        if (device != 0) {
            live_api->SDL_CloseAudioDevice(device);
            live_api->SDL_QuitSubSystem(SDL_INIT_AUDIO);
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
    if (!load_live_api(error)) return nullptr;
    live_api->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    live_api->snd_lib_error_set_handler(ignore_alsa_error);
    auto attempt = std::make_shared<OpenAttempt>(rate_hz);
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
    live_api->SDL_PauseAudioDevice(attempt->device, 0);
    return std::unique_ptr<LiveSink>(new LiveSink(attempt->device, attempt->ring));
}

LiveSink::~LiveSink() {
    live_api->SDL_CloseAudioDevice(device_);
    live_api->SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool LiveSink::device_playing() {
    if (!lost_ && live_api->SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
        lost_ = true;
        std::fprintf(stderr, "bliptone: the sound device was lost; the run goes on without sound "
                             "(BLIPTONE_OUTPUT=PATH.wav renders to a file instead)\n");
    }
    return !lost_;
}

bool LiveSink::wait_until_held_at_most(size_t samples) {
    auto idle_since = std::chrono::steady_clock::now();
    std::unique_lock lock(ring_->mutex);
    while (ring_->held > samples) {
        const uint64_t takes = ring_->takes;
        if (ring_->taken_signal.wait_for(lock, kIdleCheck, [&] { return ring_->takes != takes; })) {
            idle_since = std::chrono::steady_clock::now();
            continue;
        }
        // Nothing taken for a while. SDL is called without the ring's lock:
        // its audio thread holds its own lock while it fills from the ring.
        lock.unlock();
        if (std::chrono::steady_clock::now() - idle_since > std::chrono::milliseconds(kStallMs))
            live_api->SDL_PauseAudioDevice(device_, 1);  // a stalled device: the status now says so
        if (!device_playing()) return false;
        lock.lock();
    }
    return true;
}

void LiveSink::write(const int16_t* samples, size_t count) {
    const size_t capacity = ring_->samples.size();
    while (count > 0 && device_playing()) {
        if (!wait_until_held_at_most(capacity - 1)) return;
        std::lock_guard lock(ring_->mutex);
        const size_t end = (ring_->start + ring_->held) % capacity;
        const size_t n = std::min(count, capacity - ring_->held);
        const size_t first = std::min(n, capacity - end);
        std::copy_n(samples, first, ring_->samples.data() + end);
        std::copy_n(samples + first, n - first, ring_->samples.data());
        ring_->held += n;
        samples += n;
        count -= n;
    }
}

void LiveSink::finish() {
    if (finished_) return;
    finished_ = true;
    const std::vector<int16_t> silence(ring_->samples.size() * kTailSilenceMs / kAheadMs, 0);
    write(silence.data(), silence.size());
    if (device_playing()) wait_until_held_at_most(0);
}

}  // namespace audio
