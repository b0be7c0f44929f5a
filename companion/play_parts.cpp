#include "companion/play_parts.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "companion/failure.h"
#include "companion/program_run.h"

namespace companion {
namespace {

// Each part of --split starts with the file's lowest and highest sample, so
// automatic volume scales every part alike, then this much of the part
// before it, so the rendering has settled when the part's own sound starts;
// it ends with the first samples of the part after it, so the sound runs on
// past the join as it does in one run.
constexpr double kSplitOverlapSeconds = 0.25;
constexpr double kSplitRunOnSeconds = 0.005;
constexpr size_t kMostRunsAtOnce = 4;

std::string program_path(Program program) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) throw Failure("cannot find the directory bliptone runs from");
    self[length] = '\0';
    return (std::filesystem::path(self).parent_path() / std::string(program_name(program))).string();
}

// A private directory for the sample files, renderings and traces.
class WorkDirectory {
public:
    WorkDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/bliptone.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw Failure(std::string("cannot make a work directory: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~WorkDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file.flush()) throw Failure(path + ": cannot write: " + std::strerror(errno));
}

// Takes the writes [first_write, end_write) of a run and the sound from the
// first of them to the write at end_write, or, for the last part, to one
// write period after its last write.
void append_part(Played& played, const RunRecord& record, size_t first_write, size_t end_write) {
    if (record.writes.size() <= first_write || record.writes.size() < end_write)
        throw Failure("the player wrote fewer widths than it had samples");
    const PulseWrite& first = record.writes[first_write];
    const PulseWrite& last = record.writes[end_write - 1];
    size_t count = end_write - first_write;
    uint64_t period = count > 1 ? (last.time_milliclocks - first.time_milliclocks) / (count - 1) : 0;
    uint64_t end = end_write < record.writes.size() ? record.writes[end_write].time_milliclocks
                                                    : last.time_milliclocks + period;

    uint64_t offset = played.writes.empty() ? 0 : played.end_milliclocks;
    for (size_t i = first_write; i < end_write; ++i)
        played.writes.push_back({record.writes[i].time_milliclocks - first.time_milliclocks + offset,
                                 record.writes[i].count});
    played.end_milliclocks = offset + (end - first.time_milliclocks);

    auto sample_at = [&](uint64_t time) {
        double index = double(time) * record.sound_rate_hz / (double(kTimerClockHz) * kMilliclocksPerClock);
        return std::min(size_t(std::llround(index)), record.sound.size());
    };
    played.sound.insert(played.sound.end(), record.sound.begin() + ptrdiff_t(sample_at(first.time_milliclocks)),
                        record.sound.begin() + ptrdiff_t(sample_at(end)));
    played.sound_rate_hz = record.sound_rate_hz;
    ++played.parts;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

Played play_parts(Program program, const PlayRate& rate, const Options& options, const std::vector<uint8_t>& bytes,
                  uint32_t capacity, const std::string& input_name, const PartSound& on_part) {
    // What --split adds to each part: a stretch of the part before, for the
    // rendering to settle, and the first samples of the next.
    const size_t split_overlap = size_t(kSplitOverlapSeconds * rate.sample_rate_hz);
    const size_t split_run_on = size_t(kSplitRunOnSeconds * rate.sample_rate_hz) + 2;
    const size_t split_added = 2 + split_overlap + split_run_on;
    if (bytes.size() > capacity && !options.split)
        throw Failure(input_name + ": " + seconds_text(double(bytes.size()) / rate.sample_rate_hz) + " is too long for " +
                      std::string(program_name(program)) + ": " +
                      seconds_text(std::floor(10 * capacity / rate.sample_rate_hz) / 10) + " fit at " + std::to_string(int(std::lround(rate.sample_rate_hz))) + " Hz" +
                      (capacity > split_added ? " (--split plays it in parts)" : ""));

    // The lowest and highest sample as the player's scan sees them (signed
    // samples with their offset).
    uint8_t flip = options.signed_samples ? 0x80 : 0x00;
    uint8_t lowest = 255, highest = 0;
    for (uint8_t byte : bytes) {
        lowest = std::min<uint8_t>(lowest, byte ^ flip);
        highest = std::max<uint8_t>(highest, byte ^ flip);
    }
    size_t overlap = options.split ? split_overlap : 0;
    size_t run_on = options.split ? split_run_on : 0;
    size_t added_most = options.split ? split_added : 0;
    if (capacity <= added_most)
        throw Failure(input_name + ": " + std::string(program_name(program)) + " holds only " +
                      std::to_string(capacity) + " bytes, too few to play in parts");
    size_t part_bytes = capacity - added_most;

    // Each part: its sample file, which of its widths are its own, and the
    // run's record.
    struct Part {
        ProgramRun run;
        size_t first_write = 0;
        size_t own_end_write = 0;  // 0: every write to the end
        std::optional<RunRecord> record;
        std::string error;
        int signal_number = 0;
        bool done = false;
    };
    WorkDirectory work;
    std::string path = program_path(program);
    std::vector<Part> parts;
    for (size_t start = 0; start < bytes.size() || start == 0; start += part_bytes) {
        size_t end = std::min(bytes.size(), start + part_bytes);
        std::vector<uint8_t> samples;
        size_t prefix = 0;
        if (options.split) {
            size_t kept = std::min(overlap, start);
            samples = {uint8_t(lowest ^ flip), uint8_t(highest ^ flip)};
            samples.insert(samples.end(), bytes.begin() + ptrdiff_t(start - kept), bytes.begin() + ptrdiff_t(start));
            prefix = samples.size();
        }
        samples.insert(samples.end(), bytes.begin() + ptrdiff_t(start), bytes.begin() + ptrdiff_t(end));
        size_t own = samples.size();
        samples.insert(samples.end(), bytes.begin() + ptrdiff_t(end),
                       bytes.begin() + ptrdiff_t(std::min(bytes.size(), end + run_on)));
        std::string name = "part" + std::to_string(parts.size());
        Part part;
        part.run = {program, path, work.file(name + ".raw"), rate.setting, options.signed_samples, options.volume,
                    work.file(name + ".wav"), work.file(name + ".trace"), work.file(name + ".err")};
        write_file(part.run.sample_path, samples);
        // The first width is the part's own first sample; after a part
        // before it, the midpoint that leads into that sample comes first.
        part.first_write = prefix * rate.writes_per_sample;
        if (start > 0 && rate.writes_per_sample == 2) --part.first_write;
        // Its last sample, and after it (midpoints) its midpoint into the
        // next part's first sample.
        if (own < samples.size()) part.own_end_write = (own - 1) * rate.writes_per_sample + 1;
        parts.push_back(std::move(part));
        if (end == bytes.size()) break;
    }

    // The parts are separate runs, so several run at once, ahead of the
    // sound handed on; each trace is read and removed as soon as its run
    // ends.
    std::mutex mutex;
    std::condition_variable part_done;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    auto run_parts = [&] {
        for (size_t index; !stop && !interrupted_by && (index = next++) < parts.size();) {
            Part& part = parts[index];
            part.record = run_program(part.run, part.error, part.signal_number);
            for (const std::string& file : {part.run.sample_path, part.run.wav_path, part.run.trace_path})
                unlink(file.c_str());
            std::lock_guard lock(mutex);
            part.done = true;
            part_done.notify_all();
        }
        std::lock_guard lock(mutex);
        part_done.notify_all();
    };
    struct Workers {
        std::atomic<bool>& stop;
        std::vector<std::thread> threads;
        ~Workers() {
            stop = true;
            for (std::thread& thread : threads) thread.join();
        }
    } workers{stop, {}};
    size_t count = std::min<size_t>({parts.size(), kMostRunsAtOnce, std::max(1u, std::thread::hardware_concurrency() / 2)});
    for (size_t i = 0; i < count; ++i) workers.threads.emplace_back(run_parts);

    Played played;
    for (Part& part : parts) {
        {
            std::unique_lock lock(mutex);
            part_done.wait(lock, [&] { return part.done || interrupted_by; });
        }
        if (part.signal_number) interrupted_by = part.signal_number;
        end_if_interrupted();
        if (!part.record) throw Failure(part.error);
        size_t before = played.sound.size();
        append_part(played, *part.record, part.first_write,
                    part.own_end_write ? part.own_end_write : part.record->writes.size());
        part.record.reset();
        on_part(played.sound.data() + before, played.sound.size() - before);
    }
    return played;
}

}  // namespace companion
