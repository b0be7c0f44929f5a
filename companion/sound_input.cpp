#include "companion/sound_input.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include <soxr.h>

#include "companion/core/play_rate.h"

namespace companion {

// Held in chunks, so that growing it never copies what is held.
struct SoundReader::Memory {
    static constexpr size_t kChunkBytes = size_t(1) << 20;
    std::vector<std::unique_ptr<unsigned char[]>> chunks;
    sf_count_t size = 0;
    sf_count_t position = 0;

    // Room for more at the end: at most kChunkBytes, within the chunk.
    std::pair<unsigned char*, size_t> room() {
        size_t offset = size_t(size) % kChunkBytes;
        if (offset == 0 && size_t(size) / kChunkBytes == chunks.size())
            chunks.push_back(std::make_unique_for_overwrite<unsigned char[]>(kChunkBytes));
        return {chunks.back().get() + offset, kChunkBytes - offset};
    }
};

namespace {

using Memory = SoundReader::Memory;

sf_count_t memory_length(void* data) { return static_cast<Memory*>(data)->size; }
sf_count_t memory_seek(sf_count_t offset, int whence, void* data) {
    auto* memory = static_cast<Memory*>(data);
    sf_count_t target = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? memory->position : memory->size) + offset;
    if (target < 0 || target > memory->size) return -1;
    return memory->position = target;
}
sf_count_t memory_read(void* out, sf_count_t count, void* data) {
    auto* memory = static_cast<Memory*>(data);
    count = std::max<sf_count_t>(0, std::min(count, memory->size - memory->position));
    for (sf_count_t done = 0; done < count;) {
        size_t chunk = size_t(memory->position) / Memory::kChunkBytes;
        size_t offset = size_t(memory->position) % Memory::kChunkBytes;
        size_t piece = std::min(size_t(count - done), Memory::kChunkBytes - offset);
        std::memcpy(static_cast<unsigned char*>(out) + done, memory->chunks[chunk].get() + offset, piece);
        done += sf_count_t(piece);
        memory->position += sf_count_t(piece);
    }
    return count;
}
sf_count_t memory_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t memory_tell(void* data) { return static_cast<Memory*>(data)->position; }
SF_VIRTUAL_IO memory_io{memory_length, memory_seek, memory_read, memory_write, memory_tell};

// libsndfile's MP3 decoder, libmpg123, writes its own notes on damaged
// frames to standard error, and neither library offers a way to silence
// them; standard error is pointed at /dev/null while they may come, so that
// each problem is still one line of bliptone's.
class QuietStandardError {
public:
    QuietStandardError() {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (null >= 0 && saved_ >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

bool is_mpeg(const SF_INFO& info) { return (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG; }

void describe_raw(SF_INFO& info, const RawFormat& raw) {
    info.samplerate = raw.rate_hz;
    info.channels = raw.channels;
    info.format = SF_FORMAT_RAW | (raw.signed_samples ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8);
}

bool named_raw(const std::string& path) {
    if (path.size() < 4) return false;
    std::string extension = path.substr(path.size() - 4);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".raw";
}

}  // namespace

bool SoundReader::check_rate(std::string& error) const {
    if (info_.samplerate >= kLowestFileRateHz && info_.samplerate <= kHighestFileRateHz) return true;
    error = "its own rate of " + std::to_string(info_.samplerate) + " Hz is not one bliptone resamples (" +
            std::to_string(kLowestFileRateHz) + " to " + std::to_string(kHighestFileRateHz) + " Hz)";
    return false;
}

bool SoundReader::open_held(const std::optional<RawFormat>& raw, std::string& error) {
    if (raw) describe_raw(info_, *raw);
    {
        QuietStandardError quiet;
        file_ = sf_open_virtual(&memory_io, SFM_READ, &info_, memory_.get());
    }
    if (file_ == nullptr) {
        error = std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")";
        return false;
    }
    return check_rate(error);
}

std::unique_ptr<SoundReader> SoundReader::open_bytes(std::vector<unsigned char> bytes,
                                                     const std::optional<RawFormat>& raw, std::string& error) {
    std::unique_ptr<SoundReader> reader(new SoundReader);
    reader->memory_ = std::make_unique<Memory>();
    for (size_t at = 0; at < bytes.size();) {
        auto [to, room] = reader->memory_->room();
        size_t piece = std::min(room, bytes.size() - at);
        std::memcpy(to, bytes.data() + at, piece);
        reader->memory_->size += sf_count_t(piece);
        at += piece;
    }
    if (!reader->open_held(raw, error)) return nullptr;
    return reader;
}

std::unique_ptr<SoundReader> SoundReader::open(const std::string& path, const std::optional<RawFormat>& raw,
                                               std::string& error) {
    if (!raw && named_raw(path)) {
        error = "a raw file: give its rate with --raw RATE (and --signed, --channels 2 as it holds)";
        return nullptr;
    }
    std::unique_ptr<SoundReader> reader(new SoundReader);
    int descriptor = STDIN_FILENO;
    struct stat status {};
    if (path != "-") {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return nullptr;
        }
        if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
            close(descriptor);
            error = "is a directory, not a sound file";
            return nullptr;
        }
    } else if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) {
        // A pipe or a device: held, up to kMostHeldInputBytes.
        reader->memory_ = std::make_unique<Memory>();
        Memory& memory = *reader->memory_;
        ssize_t got = 1;
        while (got > 0) {
            if (size_t(memory.size) >= kMostHeldInputBytes) {
                error = "more than the " + std::to_string(kMostHeldInputBytes >> 20) +
                        " MiB held of standard input that is not a file; give the file's name, or < FILE";
                return nullptr;
            }
            auto [to, room] = memory.room();
            got = read(STDIN_FILENO, to, room);
            if (got > 0) memory.size += got;
        }
        if (got < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return nullptr;
        }
        if (!reader->open_held(raw, error)) return nullptr;
        return reader;
    }
    // A file, standard input included, is read in place: libsndfile seeks in it.
    if (raw) describe_raw(reader->info_, *raw);
    {
        QuietStandardError quiet;
        reader->file_ = sf_open_fd(descriptor, SFM_READ, &reader->info_, path == "-" ? SF_FALSE : SF_TRUE);
    }
    if (reader->file_ == nullptr) {
        error = std::string("not a sound file libsndfile reads (") + sf_strerror(nullptr) + ")";
        return nullptr;
    }
    if (!reader->check_rate(error)) return nullptr;
    return reader;
}

SoundReader::~SoundReader() {
    if (file_ != nullptr) sf_close(file_);
}

namespace {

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
// One thread a core the process may run on, up to four: beyond four the
// 5-minute test file converts no faster (0.08-0.10 s on 4 cores or 15,
// 0.11-0.13 s on 2, 0.21-0.24 s on 1) and only holds more.
constexpr size_t kMostThreads = 4;
constexpr size_t kMostJobs = 1 << 16;
// The channel is held in pieces, each dropped once no job still to come
// reads it. The reader stays at most this far ahead of the earliest sample a
// job still needs: room for every thread's job, but never less than the
// overlap of two jobs' inputs (warm-up and alignment search), which a job
// waiting for its last input may need held, nor more than 64 MB.
constexpr size_t kPieceSamples = size_t(1) << 16;
constexpr uint64_t kLeastHeld = uint64_t(1) << 20;
constexpr uint64_t kMostHeld = uint64_t(1) << 24;
constexpr size_t kResampledBlock = 8192;  // outputs taken from libsoxr at a time
// 24 dB above full scale: far beyond the ringing of any resampled sound
// within full scale, so such sounds are as they were, and far below where
// sums of samples overflow.
constexpr float kMostLevel = 16;

// A job's outputs before and after dither.
struct JobOutput {
    std::vector<float> sound;
    std::vector<uint8_t> bytes;
};

struct ResampleJob {
    bool starts = false;        // the job's boundary has an aligned start
    uint64_t start_input = 0;   // where its resampler starts
    uint64_t start_output = 0;  // the output on the grid at start_input
    uint64_t first_output = 0;  // its outputs: [first_output, end_output)
    uint64_t end_output = 0;
    uint64_t last_input = 0;        // its resampler is given inputs before this
    uint64_t reading = UINT64_MAX;  // the next input it reads, while it runs
    JobOutput output;
    bool reached_end = false;  // the sound ended within this job's outputs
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

}  // namespace

// One conversion: the reader's thread fills the pieces of the channel, the
// jobs' threads resample and dither them, and the caller's thread hands the
// jobs' samples on in order. One lock guards it all; it is taken once for
// each block read, each piece a job reads and each job.
class SoundConversion {
public:
    SoundConversion(SoundReader& reader, const ConversionSettings& settings)
        : reader_(reader), settings_(settings), ratio_((long double)settings.rate_hz / reader.rate_hz()),
          already_8_bit_(settings.rate_hz == reader.rate_hz() && one_channel_taken() && eight_bit_file()) {}

    bool run(const ConvertedBlock& take, std::string& error) {
        plan_jobs();
        cpu_set_t cpus;
        size_t cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? size_t(CPU_COUNT(&cpus))
                                                                     : std::thread::hardware_concurrency();
        size_t threads_wanted = std::clamp<size_t>(cores, 1, kMostThreads);
        window_ = threads_wanted + 2;
        most_held_ =
            std::clamp<uint64_t>(uint64_t((threads_wanted + 1) * (kJobOutputs / ratio_)), kLeastHeld, kMostHeld);
        // libmpg123 may write its notes on any frame it decodes.
        std::optional<QuietStandardError> quiet;
        if (is_mpeg(reader_.info_)) quiet.emplace();
        std::thread reading([&] { read_mono(); });
        std::vector<std::thread> threads;
        for (size_t i = 0; i < threads_wanted; ++i) threads.emplace_back([&] { work(); });

        // The jobs' samples in order, each handed on as soon as it is done.
        bool any = false, going = true;
        for (size_t j = 0; j < jobs_.size() && going; ++j) {
            ResampleJob& job = jobs_[j];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return job.done; });
                if (!resampler_error_.empty() || !input_error_.empty()) break;
            }
            JobOutput& output = job.output;
            if (!output.bytes.empty()) {
                any = true;
                going = take(settings_.keep_sound ? output.sound.data() : nullptr, output.bytes.data(),
                             output.bytes.size());
            }
            std::lock_guard lock(mutex_);
            spare_outputs_.push_back(std::move(output));
            ++taken_;
            changed_.notify_all();
            if (job.reached_end) break;
        }
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            changed_.notify_all();
        }
        for (std::thread& thread : threads) thread.join();
        reading.join();
        quiet.reset();
        if (!input_error_.empty()) {
            error = input_error_;
            return false;
        }
        if (!resampler_error_.empty()) {
            error = "cannot resample: " + resampler_error_;
            return false;
        }
        if (sf_error(reader_.file_) != SF_ERR_NO_ERROR) {
            error = std::string("cannot read the sound: ") + sf_strerror(reader_.file_);
            return false;
        }
        if (!any && going) {
            error = "holds no sound";
            return false;
        }
        return going;
    }

private:
    // As many jobs as the length the file gives; the last takes whatever
    // follows, so a length given short (as MP3's can be) loses nothing.
    // Each is placed only as it is taken, so a length given far too long (a
    // file's header may say anything) costs nothing beyond the jobs run.
    void plan_jobs() {
        size_t expected_jobs = 1;
        sf_count_t frames = reader_.info_.frames;
        if (frames > 0 && frames < SF_COUNT_MAX) {
            expected_outputs_ = uint64_t(std::min<long double>(frames * ratio_, kMostJobs * kJobOutputs));
            expected_jobs = size_t(expected_outputs_ / kJobOutputs + 1);
        }
        jobs_.resize(expected_jobs);
        place(jobs_[0], 0);
        placed_ = 1;
    }

    // Places the jobs after j up to the first that starts, where job j ends.
    void settle(size_t j) {
        size_t next = j + 1;
        for (; next < jobs_.size(); ++next) {
            if (next >= placed_) {
                place(jobs_[next], next);
                placed_ = next + 1;
            }
            if (jobs_[next].starts) break;
        }
        ResampleJob& job = jobs_[j];
        job.end_output = next < jobs_.size() ? jobs_[next].first_output : UINT64_MAX;
        job.last_input =
            job.end_output == UINT64_MAX ? UINT64_MAX : uint64_t(std::ceil(job.end_output / ratio_)) + kWarmUpInputs;
    }

    // Where job j's resampler may start: the latest input sample at least
    // kWarmUpInputs before its first output whose time is on the output grid.
    void place(ResampleJob& job, size_t j) const {
        job.first_output = j * kJobOutputs;
        if (j == 0) {
            job.starts = true;
            return;
        }
        long double latest = std::floor(job.first_output / ratio_) - kWarmUpInputs;
        for (uint64_t back = 0; back < kAlignmentSearch && latest - back > 0; ++back) {
            uint64_t input = uint64_t(latest) - back;
            long double position = input * ratio_;
            // Any rounding to nearest will do: a tie is half a sample off the grid.
            long double nearest = std::rint(position);
            if (std::fabs(position - nearest) < kAlignment) {
                job.starts = true;
                job.start_input = input;
                job.start_output = uint64_t(nearest);
                return;
            }
        }
    }

    // The earliest input a job still to come, or one running, reads.
    uint64_t earliest_needed() const {
        uint64_t earliest = UINT64_MAX;
        // A job not yet placed starts after every placed one.
        for (size_t j = taken_; j < placed_; ++j) {
            const ResampleJob& job = jobs_[j];
            if (j >= next_job_) {
                if (job.starts) return std::min(earliest, job.start_input);
            } else if (!job.done) {
                earliest = std::min(earliest, job.reading);
            }
        }
        return earliest;
    }

    // Reads the file to its end (or until the conversion stops) as the
    // channel chosen.
    void read_mono() {
        // 16-bit and 8-bit files are read as they are stored, which libsndfile
        // does five times faster than into floats; the floats made here from
        // them are the same (sample ÷ 32768, a sum of two halved exactly).
        int subtype = reader_.info_.format & SF_FORMAT_SUBMASK;
        try {
            if (subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8)
                read_mono_as<short>(1.0f / 32768);
            else read_mono_as<float>(1.0f);
        } catch (const std::bad_alloc&) {
            std::lock_guard lock(mutex_);
            input_error_ = "out of memory";
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    bool one_channel_taken() const { return settings_.channel != ChannelChoice::mix || reader_.info_.channels == 1; }
    bool eight_bit_file() const {
        int subtype = reader_.info_.format & SF_FORMAT_SUBMASK;
        return subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
    }

    // A file's float samples may be anything: NaN and infinity have no
    // level to play, and are refused; a finite one is held to kMostLevel.
    bool finite_frames(const float* frames, size_t count, uint64_t first_frame) {
        size_t channels = size_t(reader_.info_.channels);
        for (size_t i = 0; i < count * channels; ++i) {
            if (std::isfinite(frames[i])) continue;
            char text[160];
            std::snprintf(text, sizeof text,
                          "holds a sample that is not a number (%s) at %.3f s; "
                          "bliptone plays finite samples only",
                          std::isnan(frames[i]) ? "NaN" : "infinity",
                          double(first_frame + i / channels) / reader_.rate_hz());
            std::lock_guard lock(mutex_);
            input_error_ = text;
            return false;
        }
        return true;
    }
    bool finite_frames(const short*, size_t, uint64_t) { return true; }
    static float level(float sample) { return std::clamp(sample, -kMostLevel, kMostLevel); }

    template <class Sample>
    void read_mono_as(float scale) {
        size_t channels = size_t(reader_.info_.channels);
        size_t channel = settings_.channel == ChannelChoice::right && channels > 1 ? 1 : 0;
        bool one = one_channel_taken();
        // At most two pieces' worth a read, however many channels.
        const size_t frames_per_read = std::max<size_t>(1, 2 * kPieceSamples / channels);
        std::vector<Sample> frames(frames_per_read * channels);
        sf_count_t got;
        uint64_t frames_read = 0;
        while ((got = read_frames(frames.data(), sf_count_t(frames_per_read))) > 0) {
            if (!finite_frames(frames.data(), size_t(got), frames_read)) return;
            frames_read += uint64_t(got);
            for (size_t done = 0; done < size_t(got);) {
                const Sample* from = frames.data() + done * channels;
                size_t count = size_t(got) - done;
                float* mono = room(count);
                if (mono == nullptr) return;
                if (one) {
                    for (size_t i = 0; i < count; ++i) mono[i] = level(float(from[i * channels + channel]) * scale);
                } else if (channels == 2) {
                    for (size_t i = 0; i < count; ++i)
                        mono[i] = (level(float(from[2 * i]) * scale) + level(float(from[2 * i + 1]) * scale)) * 0.5f;
                } else {
                    for (size_t i = 0; i < count; ++i) {
                        float sum = 0;
                        for (size_t c = 0; c < channels; ++c) sum += level(float(from[i * channels + c]) * scale);
                        mono[i] = sum / float(channels);
                    }
                }
                std::lock_guard lock(mutex_);
                read_ += count;
                changed_.notify_all();
                done += count;
            }
        }
    }
    sf_count_t read_frames(short* frames, sf_count_t count) { return sf_readf_short(reader_.file_, frames, count); }
    sf_count_t read_frames(float* frames, sf_count_t count) { return sf_readf_float(reader_.file_, frames, count); }

    // Where the reader writes its next samples, at most count of them (which
    // it lowers to what fits in the piece), once the jobs have made room;
    // null once the conversion has stopped. Pieces no job needs any more are
    // kept for reuse.
    float* room(size_t& count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            uint64_t earliest = earliest_needed();
            return stopped_ || earliest == UINT64_MAX || read_ < earliest + most_held_;
        });
        if (stopped_) return nullptr;
        uint64_t earliest = std::min(earliest_needed(), read_);
        while (!pieces_.empty() && (first_piece_ + 1) * kPieceSamples <= earliest) {
            spare_.push_back(std::move(pieces_.front()));
            pieces_.pop_front();
            ++first_piece_;
        }
        if (pieces_.empty()) first_piece_ = read_ / kPieceSamples;
        size_t offset = size_t(read_ % kPieceSamples);
        if (read_ == (first_piece_ + pieces_.size()) * kPieceSamples) {
            if (spare_.empty()) {
                pieces_.push_back(std::make_unique_for_overwrite<float[]>(kPieceSamples));
            } else {
                pieces_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            }
        }
        count = std::min(count, kPieceSamples - offset);
        return pieces_.back().get() + offset;
    }

    // The samples read from position on that lie together in one piece, up
    // to end, once there are any; none once the sound ends before position
    // or the conversion stops. The job is marked as reading from position.
    std::pair<const float*, size_t> wait_for(ResampleJob& job, uint64_t position, uint64_t end) {
        std::unique_lock lock(mutex_);
        job.reading = position;
        changed_.notify_all();
        changed_.wait(lock, [&] { return read_ > position || ended_ || stopped_; });
        if (stopped_ || read_ <= position) return {nullptr, 0};
        size_t piece = size_t(position / kPieceSamples - first_piece_);
        size_t offset = size_t(position % kPieceSamples);
        uint64_t available = std::min({read_ - position, uint64_t(kPieceSamples - offset), end - position});
        return {pieces_[piece].get() + offset, size_t(available)};
    }

    // The next job, once one is left within the window of jobs not yet
    // handed on; null when none is left or the conversion has stopped.
    ResampleJob* next_job() {
        std::unique_lock lock(mutex_);
        changed_.wait(
            lock, [&] { return stopped_ || finished_ || next_job_ >= jobs_.size() || next_job_ < taken_ + window_; });
        if (stopped_ || finished_ || next_job_ >= jobs_.size()) return nullptr;
        settle(next_job_);
        ResampleJob& job = jobs_[next_job_++];
        if (job.starts) job.reading = job.start_input;
        if (!spare_outputs_.empty()) {
            job.output = std::move(spare_outputs_.back());
            spare_outputs_.pop_back();
            job.output.sound.clear();
            job.output.bytes.clear();
        }
        return &job;
    }

    void work() {
        while (ResampleJob* job = next_job()) {
            try {
                if (job->starts) resample_job(*job);
            } catch (const std::bad_alloc&) {
                std::lock_guard lock(mutex_);
                resampler_error_ = "out of memory";
                job->reached_end = true;
            }
            std::lock_guard lock(mutex_);
            job->done = true;
            if (job->reached_end) finished_ = true;
            changed_.notify_all();
        }
    }

    // The job's inputs through a resampler of its own (none at the same
    // rate), its outputs kept from first_output and dithered as they come.
    void resample_job(ResampleJob& job) {
        bool same_rate = settings_.rate_hz == reader_.rate_hz();
        std::unique_ptr<soxr, decltype(&soxr_delete)> resampler(nullptr, soxr_delete);
        if (!same_rate) {
            soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
            soxr_error_t failure = nullptr;
            resampler.reset(soxr_create(reader_.rate_hz(), settings_.rate_hz, 1, &failure, &io, &quality, nullptr));
            if (resampler == nullptr) {
                std::lock_guard lock(mutex_);
                resampler_error_ = failure != nullptr ? failure : "libsoxr gave no resampler";
                job.reached_end = true;
                return;
            }
        }
        uint64_t wanted = job.end_output - job.start_output;  // outputs of this resampler the job keeps up to
        uint64_t expected = std::min(job.end_output, std::max(expected_outputs_, job.first_output + kJobOutputs));
        if (settings_.keep_sound) job.output.sound.reserve(size_t(expected - job.first_output));
        job.output.bytes.reserve(size_t(expected - job.first_output));
        uint64_t made = 0;
        float block[kResampledBlock];
        const uint64_t warm_up = job.first_output - job.start_output;  // outputs before the job's own
        auto keep = [&](const float* outputs, size_t count) {
            uint64_t skip = made < warm_up ? warm_up - made : 0;
            uint64_t end = std::min<uint64_t>(count, wanted - made);
            if (skip < end) dither(job, outputs + skip, size_t(end - skip));
            made += end;
        };
        uint64_t position = job.start_input;
        bool at_end = false;
        while (position < job.last_input && made < wanted) {
            auto [input, count] = wait_for(job, position, job.last_input);
            if (input == nullptr) {
                at_end = !stopped();
                break;
            }
            position += count;
            if (same_rate) {
                keep(input, count);
                continue;
            }
            while (count > 0 && made < wanted) {
                size_t used = 0, given = 0;
                soxr_process(resampler.get(), input, count, &used, block, kResampledBlock, &given);
                keep(block, given);
                input += used;
                count -= used;
            }
        }
        if (resampler != nullptr) {
            // The end of the job's input, as for the end of a sound: the
            // resampler gives what it still holds.
            for (size_t given = 1; given > 0 && made < wanted;) {
                soxr_process(resampler.get(), nullptr, 0, nullptr, block, kResampledBlock, &given);
                keep(block, given);
            }
        }
        // The sound ends within the job's own outputs; when it ends only in
        // the input the job reads beyond them, the next job has the rest.
        job.reached_end = at_end && made < wanted;
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // Rounded to the nearest step; truncation is the floor here, the
    // negative ones being clipped first.
    void dither(ResampleJob& job, const float* sound, size_t count) {
        JobOutput& output = job.output;
        size_t at = output.bytes.size();
        uint64_t index = job.first_output + at;
        if (settings_.keep_sound) output.sound.insert(output.sound.end(), sound, sound + count);
        output.bytes.resize(at + count);
        uint8_t* bytes = output.bytes.data() + at;
        uint8_t sign = settings_.signed_samples ? 0x80 : 0x00;
        uint64_t seed = settings_.seed;
        // Held within the bytes before the conversion to int, which would
        // overflow for a level far beyond them.
        if (already_8_bit_) {
            for (size_t i = 0; i < count; ++i)
                bytes[i] = uint8_t(int(std::clamp(double(sound[i]) * 128 + 128.5, 0.0, 255.0)) ^ sign);
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            double level = double(sound[i]) * 128 + 128.5 + triangular_dither(seed, index + i);
            bytes[i] = uint8_t(int(std::clamp(level, 0.0, 255.0)) ^ sign);
        }
    }

    SoundReader& reader_;
    const ConversionSettings& settings_;
    const long double ratio_;
    const bool already_8_bit_;  // no dither: the samples are 8-bit as they come
    size_t window_ = 1;
    uint64_t most_held_ = kLeastHeld;
    uint64_t expected_outputs_ = 0;  // as the length the file gives

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ResampleJob> jobs_;
    size_t placed_ = 0;      // jobs placed: [0, placed_)
    size_t next_job_ = 0;    // the next job a thread takes
    size_t taken_ = 0;       // jobs handed on
    bool finished_ = false;  // a job reached the end of the input
    bool ended_ = false;     // the reader reached the end of the file
    bool stopped_ = false;
    std::string resampler_error_;
    std::string input_error_;                      // a sample that cannot be played
    std::vector<JobOutput> spare_outputs_;         // kept from jobs handed on, for the next
    std::deque<std::unique_ptr<float[]>> pieces_;  // the channel from first_piece_ * kPieceSamples to read_
    std::vector<std::unique_ptr<float[]>> spare_;
    uint64_t first_piece_ = 0;
    uint64_t read_ = 0;
};

bool convert_sound(SoundReader& reader, const ConversionSettings& settings, const ConvertedBlock& block,
                   std::string& error) {
    return SoundConversion(reader, settings).run(block, error);
}

std::vector<float> resample(const std::vector<float>& sound, double from_hz, double to_hz) {
    if (from_hz == to_hz) return sound;
    std::vector<float> out(size_t(std::ceil(double(sound.size()) * to_hz / from_hz)) + 16);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    size_t done = 0;
    soxr_oneshot(from_hz, to_hz, 1, sound.data(), sound.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                 nullptr);
    out.resize(done);
    return out;
}

}  // namespace companion
