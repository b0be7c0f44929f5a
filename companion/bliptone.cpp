// bliptone: any sound file in, the PC speaker out. Converts the file to the
// 8-bit samples a player takes, at the rate the player really plays at, runs
// the player on the virtual PC, plays or writes what it renders, and reports
// the figures of the run.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "companion/core/play_rate.h"
#include "companion/core/quality_report.h"
#include "companion/core/run_report.h"
#include "companion/core/setting_comparison.h"
#include "companion/failure.h"
#include "companion/live_playback.h"
#include "companion/machine_settings.h"
#include "companion/options.h"
#include "companion/outputs.h"
#include "companion/play_parts.h"
#include "companion/report_feed.h"
#include "companion/sound_input.h"
#include "companion/work_files.h"
#include "machine/cpu_profiles.h"
#include "output/output_file.h"
#include "sample/near_limit.h"
#include "settings/settings.h"

namespace companion {
namespace {

constexpr const char* kPlayUsage = "Usage: bliptone play FILE [options]\n"
                                   "Plays a sound file (- for standard input) on the virtual PC's speaker.\n"
                                   "  --program blipirq|blipfar|blipnear  the player (default blipirq)\n"
                                   "  --cpu PROFILE          the processor (as BLIPTONE_CPU)\n"
                                   "  --rate HZ | --delay N  the rate wanted, or the delay players' delay\n"
                                   "  --speaker cone|line    the speaker model (as BLIPTONE_SPEAKER)\n"
                                   "  --volume auto|N        the delay players' volume\n"
                                   "  --channel left|right|mix  --seed N\n"
                                   "  --raw RATE [--signed] [--channels 2]  a headerless 8-bit input\n"
                                   "  --signed               signed samples for the player (/S)\n"
                                   "  --no-split  --live  -o OUT.wav  --report-json FILE  -q, --quiet\n";
constexpr const char* kConvertUsage =
    "Usage: bliptone convert FILE OUT.raw [options]\n"
    "Converts a sound file to the 8-bit sample file a player takes, at the rate it really plays.\n"
    "  --program blipirq|blipfar|blipnear  --cpu PROFILE  --rate HZ | --delay N\n"
    "  --channel left|right|mix  --signed  --seed N  --raw RATE [--channels 2]  -q, --quiet\n";
constexpr const char* kDelayUsage = "Usage: bliptone delay [--program P] [--cpu PROFILE] --rate HZ\n"
                                    "       bliptone delay [--program P] [--cpu PROFILE] --compare FILE\n"
                                    "       bliptone delay --table\n"
                                    "The delay that plays nearest to a rate, and the rate it really gives.\n";
constexpr const char* kUsage =
    "Usage: bliptone play FILE [options]      play a sound file on the virtual PC's speaker\n"
    "       bliptone convert FILE OUT.raw|OUT.wav [options]\n"
    "       bliptone delay --program P [--cpu PROFILE] --rate HZ\n"
    "       bliptone delay --table\n"
    "       bliptone delay --program P [--cpu PROFILE] --compare FILE\n"
    "       bliptone --version\n"
    "bliptone COMMAND --help shows a command's options. See bliptone(1).\n";

// The comparison of settings plays at most this much of the file.
constexpr double kCompareSeconds = 30;

// BLIPTONE_* names the machine does not know, warned of once, after the
// checks of the command line (errors come before notices): the runs are
// given the known ones alone.
void warn_of_unknown_settings(const Options& options) {
    std::string warning = settings::unknown_settings_warning(environ);
    if (!warning.empty() && !options.quiet) std::fprintf(stderr, "bliptone: %s\n", warning.c_str());
}

Program chosen_program(const Options& options, const machine::CpuProfile& cpu) {
    auto program = find_program(options.program);
    if (!program) throw Failure("--program " + options.program + ": expected blipirq, blipfar or blipnear", 2);
    if (*program == Program::blipirq && cpu.flags_high_bits_stuck)
        throw Failure("blipirq needs an 80286 or later, and " + std::string(cpu.name) + " is not one", 2);
    return *program;
}

// The rate the program will play at, from --delay, --rate or the default:
// the file's own rate up to the program's usual one, and within the rates
// the program reaches (a 1 Hz file plays at the slowest).
PlayRate chosen_rate(Program program, const Options& options, const machine::CpuProfile& cpu, double file_rate_hz) {
    std::string problem;
    std::optional<PlayRate> rate;
    if (options.delay) {
        if (!plays_by_delay(program)) throw Failure("--delay: blipirq takes a rate (--rate), not a delay", 2);
        if (options.rate_hz) throw Failure("--rate and --delay: give one of them", 2);
        rate = play_rate_of_setting(program, cpu, *options.delay, problem);
        if (!rate) throw Failure("--delay: " + problem, 2);
    } else if (options.rate_hz) {
        rate = choose_play_rate(program, cpu, *options.rate_hz, problem);
        if (!rate) throw Failure("--rate: " + problem, 2);
    } else {
        rate = choose_play_rate(program, cpu, default_rate_hz(program, cpu, file_rate_hz), problem);
        if (!rate) throw Failure(problem, 2);
    }
    return *rate;
}

std::unique_ptr<SoundReader> open_input(const std::string& path, const Options& options) {
    std::optional<RawFormat> raw;
    if (options.raw_rate_hz)
        raw = RawFormat{*options.raw_rate_hz, options.raw_channels.value_or(1), options.signed_samples};
    std::string error;
    auto reader = SoundReader::open(path, raw, error);
    end_if_interrupted();
    if (!reader) throw Failure(input_name(path) + ": " + error);
    return reader;
}

ConversionSettings conversion_settings(const Options& options, double rate_hz) {
    return {options.channel, rate_hz, options.signed_samples, options.seed};
}

// The conversion into the work directory (the whole file, or its first
// `most` samples); the source is kept for the report.
void convert_into(ConvertedSound& converted, SoundReader& reader, const std::string& path,
                  const ConversionSettings& settings, uint64_t most = UINT64_MAX) {
    std::string error;
    std::optional<Failure> kept;
    bool done = convert_sound(
        reader, settings,
        [&](const float* sound, const uint8_t* samples, size_t count) {
            try {
                converted.append(sound, samples, size_t(std::min<uint64_t>(count, most - converted.count())));
            } catch (const Failure& failure) {
                kept = failure;
            }
            return !kept && !interrupted_by && converted.count() < most;
        },
        error);
    end_if_interrupted();
    if (kept) throw *kept;
    if (!done && converted.count() < most) throw Failure(input_name(path) + ": " + error);
}

// Puts both outputs in place, or (after a stop signal) neither.
void commit_outputs(output::OutputFile& wav_file, output::OutputFile& json_file, const Options& options) {
    sigset_t stops, previous;
    sigemptyset(&stops);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal_number);
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    end_if_interrupted();
    if (options.output) commit_output(wav_file);
    if (options.report_json) commit_output(json_file);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

int command_play(Options options) {
    if (options.files.size() != 1) throw Failure("play takes one sound file (or - for standard input)", 2);
    const std::string& input = options.files[0];
    settings::Settings settings = machine_settings(options);
    // BLIPTONE_OUTPUT says where the sound goes, for bliptone as for the
    // players: a WAV file's name is taken as -o where -o is not given, and
    // none plays nothing on the sound device.
    if (!options.output && settings.output == settings::OutputKind::wav) options.output = settings.wav_path;
    bool play_live = options.live || (!options.output && settings.output != settings::OutputKind::none);
    Program program = chosen_program(options, *settings.machine.cpu);
    if (options.volume && !plays_by_delay(program)) throw Failure("--volume: blipirq always scales automatically", 2);
    if (options.output) check_sound_output_name("-o", *options.output);
    if (options.output) check_not_input(*options.output, input);
    if (options.report_json) check_not_input(*options.report_json, input);
    if (options.output && options.report_json && output::replace_same_file(*options.output, *options.report_json))
        throw Failure("-o and --report-json name the same file", 2);

    auto reader = open_input(input, options);
    output::OutputFile wav_file, json_file;
    OnStop discard_outputs([&] {
        wav_file.discard();
        json_file.discard();
    });
    create_output(wav_file, options.output);
    create_output(json_file, options.report_json);
    double file_rate_hz = reader->rate_hz();
    PlayRate rate = chosen_rate(program, options, *settings.machine.cpu, file_rate_hz);
    warn_of_unknown_settings(options);
    WorkDirectory work;
    ConvertedSound converted(work, options.signed_samples);
    convert_into(converted, *reader, input, conversion_settings(options, rate.sample_rate_hz));
    reader.reset();
    uint64_t capacity = program == Program::blipnear ? kNearSampleLimit : settings.machine.free_far_bytes;
    PartPlan plan = plan_parts(program, rate, options, converted.count(), capacity, input_name(input));

    // Live sound starts with the first part, while the later ones render.
    std::optional<LivePlayback> live;
    if (play_live)
        live.emplace(settings.output_rate_hz, double(converted.count()) / rate.sample_rate_hz, !options.quiet,
                     !options.quiet && isatty(STDERR_FILENO));
    std::optional<SoundFileWriter> wav;
    if (options.output) wav.emplace(wav_file, settings.output_rate_hz);
    ReportFeed report_feed(rate, settings.output_rate_hz);
    play_parts(program, rate, options, converted, plan, settings.output_rate_hz, [&](const PartPlayed& part) {
        if (live) live->play(part.sound, part.frames);
        if (wav) wav->write(part.sound, part.frames);
        report_feed.take(part);
    });
    if (live) live->finish();
    if (wav) wav->finish();

    // Quiet, the report is made only for its JSON.
    QualityReport report;
    if (!options.quiet || options.report_json)
        run_stoppable(
            [&] { report = report_feed.report(*settings.machine.cpu, options.volume.has_value(), file_rate_hz); });
    if (!options.quiet) std::fputs(report_text(report).c_str(), stderr);
    if (options.report_json) write_text(report_json(report), json_file);
    commit_outputs(wav_file, json_file, options);
    return 0;
}

// The command that plays a sample file made for rate on the machine of
// settings.
std::string player_command(const PlayRate& rate, const Options& options, const settings::Settings& settings,
                           const std::string& name) {
    std::string command;
    if (plays_by_delay(rate.program) && settings.machine.cpu != machine::PcSettings{}.cpu)
        command = "BLIPTONE_CPU=" + std::string(settings.machine.cpu->name) + " ";
    command += std::string(program_name(rate.program)) + " " + name + " " + std::to_string(rate.setting);
    if (options.signed_samples) command += " /S";
    return command;
}

int command_convert(const Options& options) {
    if (options.files.size() != 2) throw Failure("convert takes a sound file and the sample file to write", 2);
    const std::string& input = options.files[0];
    const std::string& output = options.files[1];
    const SampleFileFormat format = sample_file_format(output, options.signed_samples);
    settings::Settings machine = machine_settings(options);
    Program program = chosen_program(options, *machine.machine.cpu);
    check_not_input(output, input);
    auto reader = open_input(input, options);
    PlayRate rate = chosen_rate(program, options, *machine.machine.cpu, reader->rate_hz());
    warn_of_unknown_settings(options);
    // Written whole or not at all: a failed conversion leaves any earlier
    // file as it was.
    output::OutputFile out;
    OnStop discard_output([&] { out.discard(); });
    create_output(out, output);
    SampleFileWriter writer(out, format, rate.sample_rate_hz);
    ConversionSettings settings = conversion_settings(options, rate.sample_rate_hz);
    settings.keep_sound = false;
    std::string error;
    int write_errno = 0;
    bool done = convert_sound(
        *reader, settings,
        [&](const float*, const uint8_t* samples, size_t count) {
            if (writer.write(samples, count)) return !interrupted_by;
            write_errno = errno;
            return false;
        },
        error);
    // A reader of standard output that has gone ends the conversion as
    // SIGPIPE would have, as it ends the players.
    if (output == "-" && write_errno == EPIPE) interrupted_by = SIGPIPE;
    end_if_interrupted();
    if (!done && !error.empty()) throw Failure(input_name(input) + ": " + error);
    writer.finish();
    // The players take raw samples only: a WAV is for other tools.
    const std::string shown = output == "-" ? "standard output" : output;
    if (!options.quiet && format == SampleFileFormat::raw)
        std::fprintf(stderr, "bliptone: %s: samples for %.1f Hz; play it with: %s\n", shown.c_str(),
                     rate.sample_rate_hz,
                     player_command(rate, options, machine, output == "-" ? "FILE" : output).c_str());
    else if (!options.quiet)
        std::fprintf(stderr, "bliptone: %s: samples for %.1f Hz\n", shown.c_str(), rate.sample_rate_hz);
    return 0;
}

// The file (its first kCompareSeconds) played at each compared setting,
// the reports side by side on standard output.
int command_compare(const Options& options, Program program, const machine::CpuProfile& cpu,
                    const settings::Settings& settings) {
    const std::string& input = *options.compare;
    if (input == "-") throw Failure("--compare: takes a file, played once for each setting, not standard input", 2);
    std::vector<QualityReport> reports;
    bool cut = false;
    Options runs = options;
    runs.split = true;
    runs.quiet = true;  // no line for each run in parts
    uint32_t capacity = program == Program::blipnear ? kNearSampleLimit : settings.machine.free_far_bytes;
    for (const PlayRate& rate : compared_rates(program, cpu)) {
        auto reader = open_input(input, options);
        double file_rate_hz = reader->rate_hz();
        uint64_t most = uint64_t(kCompareSeconds * rate.sample_rate_hz);
        WorkDirectory work;
        ConvertedSound converted(work, options.signed_samples);
        convert_into(converted, *reader, input, conversion_settings(options, rate.sample_rate_hz), most);
        cut = converted.count() >= most;
        reader.reset();
        PartPlan plan = plan_parts(program, rate, runs, converted.count(), capacity, input_name(input));
        ReportFeed report_feed(rate, settings.output_rate_hz);
        play_parts(program, rate, runs, converted, plan, settings.output_rate_hz,
                   [&](const PartPlayed& part) { report_feed.take(part); });
        run_stoppable([&] { reports.push_back(report_feed.report(cpu, options.volume.has_value(), file_rate_hz)); });
    }
    std::string heading =
        std::string(program_name(program)) + " on " + std::string(cpu.name) + ", " + input_name(input) +
        (cut ? ": its first " + std::to_string(int(kCompareSeconds)) + " s" : std::string()) + " at each setting:";
    std::fputs(comparison_text(heading, reports).c_str(), stdout);
    return 0;
}

int command_delay(const Options& options) {
    if (options.table) {
        std::fputs(delay_table_text().c_str(), stdout);
        return 0;
    }
    settings::Settings settings = machine_settings(options);
    Program program = chosen_program(options, *settings.machine.cpu);
    if (options.compare) {
        if (options.rate_hz) throw Failure("--rate and --compare: give one of them", 2);
        warn_of_unknown_settings(options);
        return command_compare(options, program, *settings.machine.cpu, settings);
    }
    if (!options.rate_hz) throw Failure("delay: --rate HZ is needed (or --table, or --compare FILE)", 2);
    std::string problem;
    auto rate = choose_play_rate(program, *settings.machine.cpu, *options.rate_hz, problem);
    if (!rate) throw Failure("--rate: " + problem, 2);
    warn_of_unknown_settings(options);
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

bool asks_for_help(int argc, char** argv) {
    for (int index = 2; index < argc; ++index)
        if (std::strcmp(argv[index], "--help") == 0 || std::strcmp(argv[index], "-h") == 0) return true;
    return false;
}

int run(int argc, char** argv) {
    if (argc < 2) throw Failure(std::string("no command given\n") + kUsage, 2);
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::fputs("bliptone " BLIPTONE_VERSION "\n", stdout);
        return 0;
    }
    const char* usage = command == "play"      ? kPlayUsage
                        : command == "convert" ? kConvertUsage
                        : command == "delay"   ? kDelayUsage
                                               : nullptr;
    if (usage == nullptr) throw Failure(command + ": unknown command\n" + kUsage, 2);
    if (asks_for_help(argc, argv)) {
        std::fputs(usage, stdout);
        return 0;
    }
    Options options = parse_options(argc, argv, 2);
    if (command == "play") {
        refuse_options(options, command, {"--table", "--compare"});
        return command_play(options);
    }
    if (command == "convert") {
        refuse_options(options, command,
                       {"--speaker", "--volume", "--split", "--no-split", "--live", "-o", "--output", "--report-json",
                        "--table", "--compare"});
        return command_convert(options);
    }
    refuse_options(options, command,
                   {"--delay", "--speaker", "--volume", "--channel", "--seed", "--signed", "--raw", "--channels",
                    "--split", "--no-split", "--live", "-o", "--output", "--report-json"});
    return command_delay(options);
}

}  // namespace
}  // namespace companion

int main(int argc, char** argv) {
    companion::prepare_process();
    // The conversion's buffers of a few megabytes each come and go with every
    // resampling job; kept in the heap rather than mapped afresh each time,
    // they cost half the page faults.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    int status;
    try {
        status = companion::run(argc, argv);
    } catch (const companion::Failure& failure) {
        // A failure that a stop signal caused (a blocked open or read cut
        // short) is no failure to report: bliptone ends as the signal.
        companion::end_if_interrupted();
        if (!failure.message.empty()) std::fprintf(stderr, "bliptone: %s\n", failure.message.c_str());
        status = failure.status;
    } catch (const std::bad_alloc&) {
        // Where a run needs more than there is: one line, as any failure.
        std::fputs("bliptone: out of memory\n", stderr);
        status = 1;
    }
    // A signal after the outputs were put in place ends bliptone as the
    // signal, as it ends the players.
    companion::end_if_interrupted();
    return status;
}
