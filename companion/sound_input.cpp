#include "companion/sound_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sndfile.h>
#include <soxr.h>

namespace companion {
namespace {

// A whole input held in memory, for standard input, which libsndfile cannot
// seek.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

sf_count_t memory_length(void* data) { return sf_count_t(static_cast<MemoryFile*>(data)->bytes.size()); }
sf_count_t memory_seek(sf_count_t offset, int whence, void* data) {
    auto* file = static_cast<MemoryFile*>(data);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : sf_count_t(file->bytes.size());
    sf_count_t target = base + offset;
    if (target < 0 || target > sf_count_t(file->bytes.size())) return -1;
    return file->position = target;
}
sf_count_t memory_read(void* out, sf_count_t count, void* data) {
    auto* file = static_cast<MemoryFile*>(data);
    sf_count_t left = sf_count_t(file->bytes.size()) - file->position;
    if (count > left) count = left;
    std::memcpy(out, file->bytes.data() + file->position, size_t(count));
    file->position += count;
    return count;
}
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* data) { return static_cast<MemoryFile*>(data)->position; }

// The generator of the dither: splitmix64, small and the same everywhere.
struct DitherSource {
    uint64_t state;
    double uniform() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return double(z >> 11) * 0x1.0p-53;
    }
};

}  // namespace

std::optional<SoundFile> read_sound_file(const std::string& path, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = nullptr;
    MemoryFile input;
    SF_VIRTUAL_IO memory_io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    if (path == "-") {
        unsigned char block[1 << 16];
        ssize_t got;
        while ((got = read(STDIN_FILENO, block, sizeof block)) > 0) input.bytes.insert(input.bytes.end(), block, block + got);
        if (got < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return std::nullopt;
        }
        file = sf_open_virtual(&memory_io, SFM_READ, &info, &input);
    } else {
        int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return std::nullopt;
        }
        struct stat status{};
        if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
            close(descriptor);
            error = "is a directory, not a sound file";
            return std::nullopt;
        }
        file = sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE);
    }
    if (file == nullptr) {
        error = std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")";
        return std::nullopt;
    }
    SoundFile sound;
    sound.rate_hz = info.samplerate;
    sound.channels = info.channels;
    // Some formats (MP3) know their length only roughly: read to the end.
    std::vector<float> block(size_t(4096) * size_t(info.channels));
    sf_count_t frames;
    while ((frames = sf_readf_float(file, block.data(), 4096)) > 0)
        sound.frames.insert(sound.frames.end(), block.begin(), block.begin() + frames * info.channels);
    int status = sf_error(file);
    std::string reason = sf_strerror(file);
    sf_close(file);
    if (status != SF_ERR_NO_ERROR) {
        error = "cannot read the sound: " + reason;
        return std::nullopt;
    }
    if (sound.frames.empty()) {
        error = "holds no sound";
        return std::nullopt;
    }
    return sound;
}

std::vector<float> one_channel(const SoundFile& file, ChannelChoice choice) {
    size_t channels = size_t(file.channels);
    size_t count = file.frames.size() / channels;
    std::vector<float> sound(count);
    if (choice == ChannelChoice::mix) {
        for (size_t i = 0; i < count; ++i) {
            float sum = 0;
            for (size_t c = 0; c < channels; ++c) sum += file.frames[i * channels + c];
            sound[i] = sum / float(channels);
        }
    } else {
        size_t channel = choice == ChannelChoice::right && channels > 1 ? 1 : 0;
        for (size_t i = 0; i < count; ++i) sound[i] = file.frames[i * channels + channel];
    }
    return sound;
}

std::vector<float> resample(const std::vector<float>& sound, double from_hz, double to_hz) {
    if (from_hz == to_hz) return sound;
    std::vector<float> out(size_t(std::ceil(double(sound.size()) * to_hz / from_hz)) + 16);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    size_t done = 0;
    soxr_oneshot(from_hz, to_hz, 1, sound.data(), sound.size(), nullptr, out.data(), out.size(), &done, &io,
                 &quality, nullptr);
    out.resize(done);
    return out;
}

std::vector<uint8_t> to_8bit(const std::vector<float>& sound, bool signed_samples, uint64_t seed) {
    DitherSource dither{seed};
    std::vector<uint8_t> bytes(sound.size());
    for (size_t i = 0; i < sound.size(); ++i) {
        double level = double(sound[i]) * 128 + 128 + dither.uniform() - dither.uniform();
        long step = std::lround(std::floor(level + 0.5));
        uint8_t value = uint8_t(step < 0 ? 0 : step > 255 ? 255 : step);
        bytes[i] = signed_samples ? uint8_t(value ^ 0x80) : value;
    }
    return bytes;
}

}  // namespace companion
