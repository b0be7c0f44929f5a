#include "companion/sound_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <soxr.h>

namespace companion {

struct SoundReader::Memory {
    std::vector<unsigned char> bytes;
    sf_count_t position = 0;
};

namespace {

using Memory = SoundReader::Memory;

sf_count_t memory_length(void* data) { return sf_count_t(static_cast<Memory*>(data)->bytes.size()); }
sf_count_t memory_seek(sf_count_t offset, int whence, void* data) {
    auto* memory = static_cast<Memory*>(data);
    sf_count_t size = sf_count_t(memory->bytes.size());
    sf_count_t target = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? memory->position : size) + offset;
    if (target < 0 || target > size) return -1;
    return memory->position = target;
}
sf_count_t memory_read(void* out, sf_count_t count, void* data) {
    auto* memory = static_cast<Memory*>(data);
    count = std::min(count, sf_count_t(memory->bytes.size()) - memory->position);
    std::memcpy(out, memory->bytes.data() + memory->position, size_t(count));
    memory->position += count;
    return count;
}
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* data) { return static_cast<Memory*>(data)->position; }
SF_VIRTUAL_IO memory_io{memory_length, memory_seek, memory_read, memory_write, memory_tell};

constexpr sf_count_t kBlockFrames = 16384;

// The generator of the dither: splitmix64, small and the same everywhere.
class DitherSource {
public:
    explicit DitherSource(uint64_t seed) : state_(seed) {}
    // Triangular on (−1, 1): the difference of the two 32-bit halves of one
    // draw, each uniform.
    double triangular() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (double(z >> 32) - double(z & 0xFFFFFFFFu)) * 0x1.0p-32;
    }

private:
    uint64_t state_;
};

}  // namespace

std::unique_ptr<SoundReader> SoundReader::open(const std::string& path, std::string& error) {
    std::unique_ptr<SoundReader> reader(new SoundReader);
    if (path == "-") {
        reader->memory_ = std::make_unique<Memory>();
        unsigned char block[1 << 16];
        ssize_t got;
        while ((got = read(STDIN_FILENO, block, sizeof block)) > 0)
            reader->memory_->bytes.insert(reader->memory_->bytes.end(), block, block + got);
        if (got < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return nullptr;
        }
        reader->file_ = sf_open_virtual(&memory_io, SFM_READ, &reader->info_, reader->memory_.get());
    } else {
        int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return nullptr;
        }
        struct stat status{};
        if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
            close(descriptor);
            error = "is a directory, not a sound file";
            return nullptr;
        }
        reader->file_ = sf_open_fd(descriptor, SFM_READ, &reader->info_, SF_TRUE);
    }
    if (reader->file_ == nullptr) {
        error = std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    return reader;
}

SoundReader::~SoundReader() {
    if (file_ != nullptr) sf_close(file_);
}

// Blocks of the one channel from the reading thread to the resampling one.
class MonoBlocks {
public:
    static constexpr size_t kMostHeld = 4;
    // False once the reading has stopped (the end, or stop()).
    bool put(std::vector<float> block) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_.size() < kMostHeld || stopped_; });
        if (stopped_) return false;
        held_.push_back(std::move(block));
        changed_.notify_all();
        return true;
    }
    // False at the end.
    bool take(std::vector<float>& block) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_.empty() || ended_ || stopped_; });
        if (held_.empty()) return false;
        block = std::move(held_.front());
        held_.pop_front();
        changed_.notify_all();
        return true;
    }
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<float>> held_;
    bool ended_ = false, stopped_ = false;
};

// One conversion's state: the resampler and the dither between blocks.
struct SoundConversion {
    // Reads the file to its end (or until blocks stops) as the channel chosen.
    static void read_mono(SoundReader& reader, ChannelChoice choice, MonoBlocks& blocks) {
        size_t channels = size_t(reader.info_.channels);
        size_t channel = choice == ChannelChoice::right && channels > 1 ? 1 : 0;
        std::vector<float> frames(size_t(kBlockFrames) * channels);
        sf_count_t got;
        while ((got = sf_readf_float(reader.file_, frames.data(), kBlockFrames)) > 0) {
            std::vector<float> mono(static_cast<size_t>(got));
            if (choice != ChannelChoice::mix || channels == 1) {
                for (size_t i = 0; i < size_t(got); ++i) mono[i] = frames[i * channels + channel];
            } else if (channels == 2) {
                for (size_t i = 0; i < size_t(got); ++i) mono[i] = (frames[2 * i] + frames[2 * i + 1]) * 0.5f;
            } else {
                for (size_t i = 0; i < size_t(got); ++i) {
                    float sum = 0;
                    for (size_t c = 0; c < channels; ++c) sum += frames[i * channels + c];
                    mono[i] = sum / float(channels);
                }
            }
            if (!blocks.put(std::move(mono))) return;
        }
        blocks.end();
    }

    static bool run(SoundReader& reader, const ConversionSettings& settings, const ConvertedBlock& take,
                    std::string& error) {
        double ratio = settings.rate_hz / reader.rate_hz();
        soxr_t resampler = nullptr;
        if (settings.rate_hz != reader.rate_hz()) {
            soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
            soxr_error_t problem = nullptr;
            resampler = soxr_create(reader.rate_hz(), settings.rate_hz, 1, &problem, &io, &quality, nullptr);
            if (problem != nullptr) {
                error = std::string("cannot resample: ") + problem;
                return false;
            }
        }
        DitherSource dither(settings.seed);
        std::vector<float> resampled(size_t(double(kBlockFrames) * ratio) + 64);
        std::vector<uint8_t> bytes(resampled.size());
        uint8_t sign = settings.signed_samples ? 0x80 : 0x00;
        bool any = false, going = true;

        // Dithers and hands on count samples of sound.
        auto hand_on = [&](const float* sound, size_t count) {
            for (size_t i = 0; i < count; ++i) {
                // Rounded to the nearest step; truncation is the floor here,
                // the negative ones being clipped first.
                double level = double(sound[i]) * 128 + 128.5 + dither.triangular();
                int step = level < 0 ? 0 : std::min(int(level), 255);
                bytes[i] = uint8_t(step ^ sign);
            }
            if (count > 0) any = true;
            return count == 0 || take(sound, bytes.data(), count);
        };
        // Resamples count samples (null at the end: the resampler's tail).
        auto resample_block = [&](const float* sound, size_t count) {
            if (resampler == nullptr) return sound == nullptr || hand_on(sound, count);
            size_t used = 0;
            do {
                size_t done = 0, taken = 0;
                soxr_process(resampler, sound ? sound + used : nullptr, count - used, &taken, resampled.data(),
                             resampled.size(), &done);
                used += taken;
                if (!hand_on(resampled.data(), done)) return false;
                if (sound == nullptr && done == 0) return true;
            } while (used < count || sound == nullptr);
            return true;
        };

        // Reading and mixing run on a thread of their own, a few blocks
        // ahead of the resampling, which takes them in order.
        MonoBlocks blocks;
        std::thread reading([&] { read_mono(reader, settings.channel, blocks); });
        for (std::vector<float> block; going && blocks.take(block);) going = resample_block(block.data(), block.size());
        blocks.stop();
        reading.join();
        if (going) resample_block(nullptr, 0);
        if (resampler != nullptr) soxr_delete(resampler);
        if (sf_error(reader.file_) != SF_ERR_NO_ERROR) {
            error = std::string("cannot read the sound: ") + sf_strerror(reader.file_);
            return false;
        }
        if (!any && going) {
            error = "holds no sound";
            return false;
        }
        return going;
    }
};

bool convert_sound(SoundReader& reader, const ConversionSettings& settings, const ConvertedBlock& block,
                   std::string& error) {
    return SoundConversion::run(reader, settings, block, error);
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

}  // namespace companion
