// bliptone: any sound file in, the PC speaker out. Converts the file to the
// 8-bit samples a player takes, at the rate the player really plays at, runs
// the player on the virtual PC, plays or writes what it renders, and reports
// the figures of the run.
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/live_sink.h"
#include "audio/wav_sink.h"
#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/core/run_report.h"
#include "companion/program_run.h"
#include "companion/sound_input.h"
#include "host/output_file.h"
#include "host/settings.h"
#include "sample/near_limit.h"

namespace companion {
namespace {

constexpr const char* kUsage =
    "Usage: bliptone play FILE [options]      play a sound file on the virtual PC's speaker\n"
    "       bliptone convert FILE OUT.raw [--rate HZ] [--signed] [--channel C] [--seed N]\n"
    "       bliptone delay --program P [--cpu PROFILE] --rate HZ\n"
    "       bliptone delay --table\n"
    "Options of play: --program blipirq|blipfar|blipnear  --cpu PROFILE  --rate HZ  --delay N\n"
    "  --speaker cone|line  --volume auto|N  --channel left|right|mix  --signed  --split\n"
    "  --live  -o OUT.wav  --quiet  --report-json FILE  --seed N\n"
    "See bliptone(1).\n";

constexpr double kDefaultIrqRateHz = 22050;
constexpr double kDefaultDelayRateHz = 11025;
// Each part of --split starts with the file's lowest and highest sample, so
// automatic volume scales every part alike, then this much of the part
// before it, so the rendering has settled when the part's own sound starts;
// it ends with the first samples of the part after it, so the sound runs on
// past the join as it does in one run.
constexpr double kSplitOverlapSeconds = 0.25;
constexpr double kSplitRunOnSeconds = 0.005;
constexpr size_t kMostRunsAtOnce = 4;
constexpr double kProgressSeconds = 0.25;

volatile std::sig_atomic_t interrupted_by = 0;
void note_signal(int signal_number) { interrupted_by = signal_number; }

struct Options {
    std::vector<std::string> given;  // the options named, in order
    std::vector<std::string> files;
    std::string program = "blipirq";
    std::optional<std::string> cpu, speaker, output, report_json;
    std::optional<double> rate_hz;
    std::optional<int32_t> delay, volume;
    ChannelChoice channel = ChannelChoice::mix;
    bool signed_samples = false, split = false, live = false, quiet = false, table = false;
    uint64_t seed = 1;
};

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

// Ends bliptone with one line on standard error.
class Failure {
public:
    explicit Failure(std::string message, int status = 1) : message(std::move(message)), status(status) {}
    std::string message;
    int status;
};

void end_if_interrupted() {
    if (interrupted_by) throw Failure("", 128 + interrupted_by);
}

template <class Number>
Number number_option(const std::string& option, const std::string& text) {
    Number value{};
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end != text.data() + text.size() || text.empty())
        throw Failure(option + " " + text + ": expected a number", 2);
    return value;
}

Options parse_options(int argc, char** argv, int first) {
    Options options;
    for (int index = first; index < argc; ++index) {
        std::string option = argv[index];
        if (option.size() > 1 && option[0] == '-') options.given.push_back(option);
        auto value = [&]() -> std::string {
            if (index + 1 >= argc) throw Failure(option + ": a value must follow", 2);
            return argv[++index];
        };
        if (option == "--program") options.program = value();
        else if (option == "--cpu") options.cpu = value();
        else if (option == "--rate") options.rate_hz = number_option<double>(option, value());
        else if (option == "--delay") options.delay = number_option<int32_t>(option, value());
        else if (option == "--speaker") options.speaker = value();
        else if (option == "--volume") {
            std::string text = value();
            if (text != "auto") options.volume = number_option<int32_t>(option, text);
        } else if (option == "--channel") {
            std::string text = value();
            if (text == "mix") options.channel = ChannelChoice::mix;
            else if (text == "left") options.channel = ChannelChoice::left;
            else if (text == "right") options.channel = ChannelChoice::right;
            else throw Failure("--channel " + text + ": expected left, right or mix", 2);
        } else if (option == "--seed") options.seed = number_option<uint64_t>(option, value());
        else if (option == "-o" || option == "--output") options.output = value();
        else if (option == "--report-json") options.report_json = value();
        else if (option == "--signed") options.signed_samples = true;
        else if (option == "--split") options.split = true;
        else if (option == "--live") options.live = true;
        else if (option == "--quiet") options.quiet = true;
        else if (option == "--table") options.table = true;
        else if (option.size() > 1 && option[0] == '-' && option != "-") throw Failure(option + ": unknown option", 2);
        else options.files.push_back(option);
    }
    return options;
}

// The machine's settings, with --cpu and --speaker passed to it as its own
// variables, so that bliptone and the players read them by one rule.
host::Settings machine_settings(const Options& options) {
    if (options.cpu) setenv("BLIPTONE_CPU", options.cpu->c_str(), 1);
    if (options.speaker) setenv("BLIPTONE_SPEAKER", options.speaker->c_str(), 1);
    std::string error;
    auto settings = host::settings_from_environment(error);
    if (!settings) throw Failure(error, 2);
    return *settings;
}

Program chosen_program(const Options& options, const machine::CpuProfile& cpu) {
    auto program = find_program(options.program);
    if (!program) throw Failure("--program " + options.program + ": expected blipirq, blipfar or blipnear", 2);
    if (*program == Program::blipirq && cpu.flags_high_bits_stuck)
        throw Failure("blipirq needs an 80286 or later, and " + std::string(cpu.name) + " is not one", 2);
    return *program;
}

// The rate the program will play at, from --delay, --rate or the default.
PlayRate chosen_rate(Program program, const Options& options, const machine::CpuProfile& cpu, double file_rate_hz) {
    std::string problem;
    std::optional<PlayRate> rate;
    if (options.delay) {
        if (!plays_by_delay(program)) throw Failure("--delay: blipirq takes a rate (--rate), not a delay", 2);
        if (options.rate_hz) throw Failure("--rate and --delay: give one of them", 2);
        rate = play_rate_of_setting(program, cpu, *options.delay, problem);
    } else {
        double fallback = plays_by_delay(program) ? kDefaultDelayRateHz : kDefaultIrqRateHz;
        double wanted = options.rate_hz.value_or(std::min(file_rate_hz, fallback));
        rate = choose_play_rate(program, cpu, wanted, problem);
    }
    if (!rate) throw Failure(problem, 2);
    return *rate;
}

std::unique_ptr<SoundReader> open_input(const std::string& path) {
    std::string error;
    auto reader = SoundReader::open(path, error);
    if (!reader) throw Failure(input_name(path) + ": " + error);
    return reader;
}

ConversionSettings conversion_settings(const Options& options, double rate_hz) {
    return {options.channel, rate_hz, options.signed_samples, options.seed};
}

// The bytes of the sample file, and the sound they were made from (at the
// rate played, before dither).
struct Converted {
    std::vector<float> source;
    std::vector<uint8_t> bytes;
};
Converted convert_whole(SoundReader& reader, const std::string& path, const ConversionSettings& settings) {
    Converted converted;
    std::string error;
    bool done = convert_sound(reader, settings, [&](const float* sound, const uint8_t* samples, size_t count) {
        converted.source.insert(converted.source.end(), sound, sound + count);
        converted.bytes.insert(converted.bytes.end(), samples, samples + count);
        return !interrupted_by;
    }, error);
    end_if_interrupted();
    if (!done) throw Failure(input_name(path) + ": " + error);
    return converted;
}

// Refuses an output that is the input file itself.
void check_not_input(const std::string& output, const std::string& input) {
    struct stat out{}, in{};
    if (input == "-" || stat(output.c_str(), &out) != 0 || stat(input.c_str(), &in) != 0) return;
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        throw Failure(output + ": is the input file; it is never written over");
}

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

// What the runs played, joined: the sound from each part's first width to
// one width period after its last, and the widths on one time line.
struct Played {
    std::vector<int16_t> sound;
    uint32_t sound_rate_hz = 0;
    std::vector<PulseWrite> writes;
    uint64_t end_milliclocks = 0;  // where the next part's first write goes
    uint32_t parts = 0;
};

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

// Takes each part's sound as soon as it and all before it are played.
using PartSound = std::function<void(const int16_t* sound, size_t count)>;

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

QualityReport make_report(const PlayRate& rate, const Options& options, const machine::CpuProfile& cpu,
                          double file_rate_hz, const std::vector<float>& source, const Played& played) {
    std::vector<float> sound(played.sound.size());
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = float(played.sound[i] / 32768.0);
    const std::vector<float> at_rate = resample(sound, played.sound_rate_hz, rate.sample_rate_hz);
    return make_report(rate, cpu, options.volume.has_value(), played.parts, file_rate_hz, played.writes,
                       RunSound{played.sound, source, at_rate});
}

std::string clock_text(double seconds) {
    char text[32];
    int whole = int(seconds);
    std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
    return text;
}

// Plays the sound on the default device as it comes, with a progress line
// on a terminal. Without a device: one notice, and the run goes on.
class LivePlayback {
public:
    LivePlayback(uint32_t rate_hz, double total_seconds, bool show_progress)
        : rate_hz_(rate_hz), total_seconds_(total_seconds), show_progress_(show_progress) {
        std::string error;
        sink_ = audio::LiveSink::open(rate_hz, error);
        if (!sink_) std::fprintf(stderr, "bliptone: no sound device (%s): the sound is not played\n", error.c_str());
    }

    void play(const int16_t* sound, size_t count) {
        if (!sink_) return;
        size_t step = size_t(kProgressSeconds * rate_hz_);
        for (size_t at = 0; at < count && !interrupted_by; at += step) {
            size_t piece = std::min(step, count - at);
            sink_->write(sound + at, piece);
            written_ += piece;
            if (show_progress_) {
                double heard = std::max(0.0, double(written_) / rate_hz_ - audio::LiveSink::kAheadMs / 1000.0);
                std::fprintf(stderr, "\rbliptone: playing %s / %s", clock_text(heard).c_str(),
                             clock_text(total_seconds_).c_str());
                std::fflush(stderr);
            }
        }
    }

    void finish() {
        if (!sink_) return;
        if (show_progress_) std::fputs("\r\033[K", stderr);
        end_if_interrupted();
        sink_->finish();
    }

private:
    uint32_t rate_hz_;
    double total_seconds_;
    bool show_progress_;
    size_t written_ = 0;
    std::unique_ptr<audio::LiveSink> sink_;
};

// An output of play, made before the work so that one that cannot be made
// is said at once; written whole or not at all, put in place at the end.
void create_output(host::OutputFile& file, const std::optional<std::string>& path) {
    std::string error;
    if (path && !file.create(*path, error)) throw Failure(*path + ": cannot write: " + error);
}

void commit_output(host::OutputFile& file) {
    std::string error;
    if (!file.commit(error)) throw Failure(file.path() + ": cannot write: " + error);
}

void write_wav(const Played& played, host::OutputFile& file) {
    std::string error;
    auto sink = audio::WavSink::open(file.descriptor(), played.sound_rate_hz, error);
    if (!sink) throw Failure(file.path() + ": cannot write: " + error);
    sink->write(played.sound.data(), played.sound.size());
    sink->finish();
    if (!sink->write_error().empty()) throw Failure(file.path() + ": cannot write: " + sink->write_error());
    commit_output(file);
}

void write_text(const std::string& text, host::OutputFile& file) {
    for (size_t at = 0; at < text.size();) {
        ssize_t wrote = write(file.descriptor(), text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw Failure(file.path() + ": cannot write: " + std::strerror(wrote < 0 ? errno : ENOSPC));
        at += size_t(wrote);
    }
    commit_output(file);
}

int command_play(const Options& options) {
    if (options.files.size() != 1) throw Failure("play takes one sound file (or - for standard input)", 2);
    const std::string& input = options.files[0];
    host::Settings settings = machine_settings(options);
    Program program = chosen_program(options, *settings.machine.cpu);
    if (options.volume && !plays_by_delay(program)) throw Failure("--volume: blipirq always scales automatically", 2);
    if (options.output) check_not_input(*options.output, input);
    if (options.report_json) check_not_input(*options.report_json, input);
    if (options.output && options.report_json && host::replace_same_file(*options.output, *options.report_json))
        throw Failure("-o and --report-json name the same file", 2);

    auto reader = open_input(input);
    host::OutputFile wav_file, json_file;
    create_output(wav_file, options.output);
    create_output(json_file, options.report_json);
    double file_rate_hz = reader->rate_hz();
    PlayRate rate = chosen_rate(program, options, *settings.machine.cpu, file_rate_hz);
    Converted converted = convert_whole(*reader, input, conversion_settings(options, rate.sample_rate_hz));
    reader.reset();
    uint32_t capacity = program == Program::blipnear ? kNearSampleLimit : settings.machine.free_far_bytes;
    // Live sound starts with the first part, while the later ones render.
    std::optional<LivePlayback> live;
    if (options.live || !options.output)
        live.emplace(settings.output_rate_hz, double(converted.bytes.size()) / rate.sample_rate_hz,
                     !options.quiet && isatty(STDERR_FILENO));
    Played played = play_parts(program, rate, options, converted.bytes, capacity, input_name(input),
                               [&](const int16_t* sound, size_t count) {
                                   if (live) live->play(sound, count);
                               });
    if (live) live->finish();
    if (options.output) write_wav(played, wav_file);

    QualityReport report = make_report(rate, options, *settings.machine.cpu, file_rate_hz, converted.source, played);
    std::fputs(report_text(report).c_str(), stderr);
    if (options.report_json) write_text(report_json(report), json_file);
    return 0;
}

int command_convert(const Options& options) {
    if (options.files.size() != 2) throw Failure("convert takes a sound file and the sample file to write", 2);
    const std::string& input = options.files[0];
    const std::string& output = options.files[1];
    check_not_input(output, input);
    auto reader = open_input(input);
    double rate_hz = options.rate_hz.value_or(reader->rate_hz());
    if (!(rate_hz >= 1 && rate_hz <= 1e6)) throw Failure("--rate: expected a rate from 1 to 1000000 Hz", 2);
    // Written whole or not at all: a failed conversion leaves any earlier
    // file as it was. "-" is standard output.
    host::OutputFile out;
    std::string error;
    if (output != "-" && !out.create(output, error)) throw Failure(output + ": cannot write: " + error);
    std::FILE* file = fdopen(dup(output == "-" ? STDOUT_FILENO : out.descriptor()), "wb");
    if (file == nullptr) throw Failure(output + ": cannot write: " + std::strerror(errno));
    ConversionSettings settings = conversion_settings(options, rate_hz);
    settings.keep_sound = false;
    bool done = convert_sound(*reader, settings,
                              [&](const float*, const uint8_t* samples, size_t count) {
                                  return !interrupted_by && std::fwrite(samples, 1, count, file) == count;
                              }, error);
    bool written = std::fflush(file) == 0 && !std::ferror(file);
    int write_errno = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        write_errno = errno;
    }
    end_if_interrupted();  // the temporary file goes with out
    if (!done && !error.empty()) throw Failure(input_name(input) + ": " + error);
    if (!done || !written) throw Failure(output + ": cannot write: " + std::strerror(write_errno));
    if (output != "-" && !out.commit(error)) throw Failure(output + ": cannot write: " + error);
    return 0;
}

int command_delay(const Options& options) {
    if (options.table) {
        std::fputs(delay_table_text().c_str(), stdout);
        return 0;
    }
    host::Settings settings = machine_settings(options);
    Program program = chosen_program(options, *settings.machine.cpu);
    if (!options.rate_hz) throw Failure("delay: --rate HZ is needed (or --table)", 2);
    std::string problem;
    auto rate = choose_play_rate(program, *settings.machine.cpu, *options.rate_hz, problem);
    if (!rate) throw Failure(problem, 2);
    double error = 100 * (rate->sample_rate_hz / *options.rate_hz - 1);
    std::string name(program_name(program));
    if (plays_by_delay(program))
        std::printf("%s on %s: delay %d plays %.2f Hz (%+.3f %% from %.0f Hz)\n", name.c_str(),
                    std::string(settings.machine.cpu->name).c_str(), rate->setting, rate->sample_rate_hz, error,
                    *options.rate_hz);
    else
        std::printf("blipirq takes the rate itself: %d Hz asked plays %.2f Hz (%+.3f %%)\n", rate->setting,
                    rate->sample_rate_hz, error);
    if (!rate->widest_fits())
        std::printf("The widest pulse (%u clocks) is longer than the sample period (%.1f clocks): loud samples clip.\n",
                    rate->widest_count + 1, rate->write_period_clocks);
    return 0;
}

void refuse_options(const Options& options, const std::string& command, std::initializer_list<const char*> refused) {
    for (const std::string& option : options.given)
        for (const char* name : refused)
            if (option == name) throw Failure(option + ": not an option of " + command, 2);
}

int run(int argc, char** argv) {
    if (argc < 2) throw Failure(std::string("no command given\n") + kUsage, 2);
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options = parse_options(argc, argv, 2);
    if (command == "play") {
        refuse_options(options, command, {"--table"});
        return command_play(options);
    }
    if (command == "convert") {
        refuse_options(options, command, {"--program", "--cpu", "--delay", "--speaker", "--volume", "--split",
                                          "--live", "--quiet", "-o", "--output", "--report-json", "--table"});
        return command_convert(options);
    }
    if (command == "delay") {
        refuse_options(options, command, {"--delay", "--speaker", "--volume", "--channel", "--seed", "--signed",
                                          "--split", "--live", "--quiet", "-o", "--output", "--report-json"});
        return command_delay(options);
    }
    throw Failure(command + ": unknown command\n" + kUsage, 2);
}

}  // namespace
}  // namespace companion

int main(int argc, char** argv) {
    // The conversion's buffers of a few megabytes each come and go with every
    // resampling job; kept in the heap rather than mapped afresh each time,
    // they cost half the page faults.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    struct sigaction action{};
    action.sa_handler = companion::note_signal;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    int status;
    try {
        status = companion::run(argc, argv);
    } catch (const companion::Failure& failure) {
        if (!failure.message.empty()) std::fprintf(stderr, "bliptone: %s\n", failure.message.c_str());
        status = failure.status;
    }
    if (companion::interrupted_by) {
        // Ended as the signal would have ended it, the work directory gone.
        signal(companion::interrupted_by, SIG_DFL);
        raise(companion::interrupted_by);
    }
    return status;
}
