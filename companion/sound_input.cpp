#include "companion/sound_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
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

// The one channel as it is read, on a thread of its own; the resampling jobs
// wait for the stretch each needs and read it where it lies. The storage is
// sized to the length the file gives, so it moves only when that length was
// short, and then only while no job is reading it.
class MonoSound {
public:
    // Room for the length given and one block of reading beyond it.
    explicit MonoSound(size_t expected) : capacity_(expected + size_t(kBlockFrames)) {
        samples_ = std::make_unique<float[]>(capacity_);
    }
    // Where the reader writes its next count samples; null once the
    // conversion has been abandoned.
    float* room(size_t count) {
        std::unique_lock lock(mutex_);
        if (size_ + count > capacity_) {
            changed_.wait(lock, [&] { return views_ == 0 || stopped_; });
            if (stopped_) return nullptr;
            size_t capacity = std::max(2 * capacity_, size_ + count);
            auto samples = std::make_unique<float[]>(capacity);
            std::copy(samples_.get(), samples_.get() + size_, samples.get());
            samples_ = std::move(samples);
            capacity_ = capacity;
        }
        return stopped_ ? nullptr : samples_.get() + size_;
    }
    // The count samples written at room() are read; false once abandoned.
    bool add(size_t count) {
        std::lock_guard lock(mutex_);
        size_ += count;
        changed_.notify_all();
        return !stopped_;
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

    // Samples [from, to) as far as the sound goes, held in place while the
    // view lasts; at_end says whether the sound ends before to.
    class View {
    public:
        View(MonoSound& sound, size_t from, size_t to) : sound_(sound) {
            std::unique_lock lock(sound.mutex_);
            sound.changed_.wait(lock, [&] { return sound.size_ >= to || sound.ended_ || sound.stopped_; });
            at_end = sound.size_ < to;
            from = std::min(from, sound.size_);
            data = sound.samples_.get() + from;
            size = std::min(to, sound.size_) - from;
            ++sound.views_;
        }
        ~View() {
            std::lock_guard lock(sound_.mutex_);
            --sound_.views_;
            sound_.changed_.notify_all();
        }
        View(const View&) = delete;
        View& operator=(const View&) = delete;
        const float* data;
        size_t size;
        bool at_end;

    private:
        MonoSound& sound_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<float[]> samples_;
    size_t size_ = 0, capacity_;
    size_t views_ = 0;
    bool ended_ = false, stopped_ = false;
};

// The resampling runs in jobs of about kJobOutputs samples, several at once.
// Each job starts its own resampler a little before its first output, at an
// input sample whose time falls on the output grid (within kAlignment of an
// output sample), so its outputs are those one resampler would give. Where
// no such input sample lies near, the job before runs on. The jobs depend on
// the rates alone, so the bytes are the same whatever the number of threads.
constexpr uint64_t kJobOutputs = uint64_t(1) << 19;
constexpr uint64_t kWarmUpInputs = uint64_t(1) << 15;  // far beyond the filter's length
constexpr uint64_t kAlignmentSearch = uint64_t(1) << 17;
constexpr double kAlignment = 1e-5;
constexpr size_t kMostThreads = 8;
constexpr size_t kMostJobs = 1 << 16;

struct ResampleJob {
    bool starts = false;        // the job's boundary has an aligned start
    uint64_t start_input = 0;   // where its resampler starts
    uint64_t start_output = 0;  // the output on the grid at start_input
    uint64_t first_output = 0;  // its outputs: [first_output, end_output)
    uint64_t end_output = 0;
    std::vector<float> output;  // its resampler's, from start_output
    size_t from = 0, count = 0;  // the job's own stretch of it
    std::vector<uint8_t> bytes;
    bool reached_end = false;   // the input ended within this job
    bool done = false;
};

// The generator of the dither: splitmix64, which gives the value for any
// output sample on its own, so jobs dither in parallel.
double triangular_dither(uint64_t seed, uint64_t index) {
    uint64_t z = seed + (index + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The difference of its two 32-bit halves, each uniform: triangular on
    // (−1, 1). Taken in integers, where it is exact, and converted once.
    return double(int64_t(z >> 32) - int64_t(z & 0xFFFFFFFFu)) * 0x1.0p-32;
}

struct SoundConversion {
    // Reads the file to its end (or until the conversion stops) as the
    // channel chosen.
    static void read_mono(SoundReader& reader, ChannelChoice choice, MonoSound& sound) {
        // 16-bit and 8-bit files are read as they are stored, which libsndfile
        // does five times faster than into floats; the floats made here from
        // them are the same (sample ÷ 32768, a sum of two halved exactly).
        int subtype = reader.info_.format & SF_FORMAT_SUBMASK;
        if (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8)
            read_mono_as<short>(reader, choice, sound, 1.0f / 32768);
        else
            read_mono_as<float>(reader, choice, sound, 1.0f);
        sound.end();
    }

    template <class Sample>
    static void read_mono_as(SoundReader& reader, ChannelChoice choice, MonoSound& sound, float scale) {
        size_t channels = size_t(reader.info_.channels);
        size_t channel = choice == ChannelChoice::right && channels > 1 ? 1 : 0;
        std::vector<Sample> frames(size_t(kBlockFrames) * channels);
        sf_count_t got;
        while ((got = read_frames(reader.file_, frames.data(), kBlockFrames)) > 0) {
            float* mono = sound.room(size_t(got));
            if (mono == nullptr) return;
            if (choice != ChannelChoice::mix || channels == 1) {
                for (size_t i = 0; i < size_t(got); ++i) mono[i] = float(frames[i * channels + channel]) * scale;
            } else if (channels == 2) {
                for (size_t i = 0; i < size_t(got); ++i)
                    mono[i] = (float(frames[2 * i]) * scale + float(frames[2 * i + 1]) * scale) * 0.5f;
            } else {
                for (size_t i = 0; i < size_t(got); ++i) {
                    float sum = 0;
                    for (size_t c = 0; c < channels; ++c) sum += float(frames[i * channels + c]) * scale;
                    mono[i] = sum / float(channels);
                }
            }
            if (!sound.add(size_t(got))) return;
        }
    }
    static sf_count_t read_frames(SNDFILE* file, short* frames, sf_count_t count) {
        return sf_readf_short(file, frames, count);
    }
    static sf_count_t read_frames(SNDFILE* file, float* frames, sf_count_t count) {
        return sf_readf_float(file, frames, count);
    }

    // Where job j's resampler may start: the latest input sample at least
    // kWarmUpInputs before its first output whose time is on the output grid.
    static void place(ResampleJob& job, size_t j, long double ratio) {
        job.first_output = j * kJobOutputs;
        if (j == 0) {
            job.starts = true;
            return;
        }
        long double latest = std::floor(job.first_output / ratio) - kWarmUpInputs;
        for (uint64_t back = 0; back < kAlignmentSearch && latest - back > 0; ++back) {
            uint64_t input = uint64_t(latest) - back;
            long double position = input * ratio;
            long double nearest = std::round(position);
            if (std::fabs(position - nearest) < kAlignment) {
                job.starts = true;
                job.start_input = input;
                job.start_output = uint64_t(nearest);
                return;
            }
        }
    }

    static bool run(SoundReader& reader, const ConversionSettings& settings, const ConvertedBlock& take,
                    std::string& error) {
        long double ratio = (long double)settings.rate_hz / reader.rate_hz();
        bool same_rate = settings.rate_hz == reader.rate_hz();
        MonoSound mono(reader.info_.frames > 0 ? size_t(reader.info_.frames) : 0);
        std::thread reading([&] { read_mono(reader, settings.channel, mono); });

        // As many jobs as the length the file gives; the last takes whatever
        // follows, so a length given short (as MP3's can be) loses nothing.
        size_t expected_jobs = 1;
        if (reader.info_.frames > 0 && reader.info_.frames < SF_COUNT_MAX)
            expected_jobs = size_t(std::min<long double>(reader.info_.frames * ratio / kJobOutputs + 1, kMostJobs));
        std::vector<ResampleJob> jobs(expected_jobs);
        for (size_t j = 0; j < jobs.size(); ++j) place(jobs[j], j, ratio);
        for (size_t j = 0; j < jobs.size(); ++j) {
            size_t next = j + 1;
            while (next < jobs.size() && !jobs[next].starts) ++next;
            jobs[j].end_output = next < jobs.size() ? jobs[next].first_output : UINT64_MAX;
        }
        std::mutex mutex;
        std::condition_variable finished;
        std::atomic<size_t> next_job{0};
        std::atomic<bool> ended{false};
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        uint8_t sign = settings.signed_samples ? 0x80 : 0x00;

        auto work = [&] {
            for (size_t j; !ended && (j = next_job++) < jobs.size();) {
                ResampleJob& job = jobs[j];
                if (job.starts) {
                    uint64_t last_input = job.end_output == UINT64_MAX
                                              ? UINT64_MAX
                                              : uint64_t(std::ceil(job.end_output / ratio)) + kWarmUpInputs;
                    bool at_end = false;
                    std::vector<float> output;
                    {
                        MonoSound::View input(mono, job.start_input, last_input);
                        at_end = input.at_end;
                        if (same_rate) {
                            output.assign(input.data, input.data + input.size);
                        } else {
                            output.resize(size_t(std::ceil(input.size * ratio)) + 64);
                            size_t done = 0;
                            soxr_oneshot(reader.rate_hz(), settings.rate_hz, 1, input.data, input.size, nullptr,
                                         output.data(), output.size(), &done, &io, &quality, nullptr);
                            output.resize(done);
                        }
                    }
                    // Output i of this resampler is output start_output + i.
                    job.from = size_t(std::min<uint64_t>(job.first_output - job.start_output, output.size()));
                    job.count = size_t(std::min<uint64_t>(job.end_output - job.start_output, output.size())) - job.from;
                    job.output = std::move(output);
                    job.reached_end = at_end;
                    job.bytes.resize(job.count);
                    const float* sound = job.output.data() + job.from;
                    for (size_t i = 0; i < job.count; ++i) {
                        // Rounded to the nearest step; truncation is the floor
                        // here, the negative ones being clipped first.
                        double level = double(sound[i]) * 128 + 128.5 +
                                       triangular_dither(settings.seed, job.first_output + i);
                        int step = level < 0 ? 0 : std::min(int(level), 255);
                        job.bytes[i] = uint8_t(step ^ sign);
                    }
                    if (at_end) ended = true;
                }
                std::lock_guard lock(mutex);
                job.done = true;
                finished.notify_all();
            }
        };
        size_t threads_wanted = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, kMostThreads);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < threads_wanted; ++i) threads.emplace_back(work);

        // The jobs' sound in order, each handed on as soon as it is done.
        bool any = false, going = true;
        for (size_t j = 0; j < jobs.size() && going; ++j) {
            ResampleJob& job = jobs[j];
            {
                std::unique_lock lock(mutex);
                finished.wait(lock, [&] { return job.done; });
            }
            if (!job.starts) continue;
            if (job.count > 0) {
                any = true;
                going = take(job.output.data() + job.from, job.bytes.data(), job.count);
            }
            std::vector<float>().swap(job.output);
            std::vector<uint8_t>().swap(job.bytes);
            if (job.reached_end) break;
        }
        ended = true;
        mono.stop();
        for (std::thread& thread : threads) thread.join();
        reading.join();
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
