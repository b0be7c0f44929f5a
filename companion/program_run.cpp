#include "companion/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sndfile.h>

extern char** environ;

namespace companion {
namespace {

constexpr uint8_t kChannel2OneShotLowByteWord = 0x90;  // the speaker's last connect step
constexpr uint8_t kChannel2SquareWaveWord = 0xB6;      // the speaker's release

// "1234", "1234.5" or "1234.125" in thousandths of a clock.
uint64_t trace_time(const char*& text, const char* end) {
    uint64_t whole = 0;
    while (text < end && *text >= '0' && *text <= '9') whole = whole * 10 + uint64_t(*text++ - '0');
    uint64_t fraction = 0, scale = kMilliclocksPerClock;
    if (text < end && *text == '.') {
        ++text;
        while (text < end && *text >= '0' && *text <= '9') {
            scale /= 10;
            fraction += uint64_t(*text++ - '0') * scale;
        }
    }
    return whole * kMilliclocksPerClock + fraction;
}

// "0x" and hexadecimal digits up to the next space or the end.
bool trace_hex(const char*& text, const char* end, unsigned& value) {
    if (end - text < 3 || text[0] != '0' || text[1] != 'x') return false;
    text += 2;
    value = 0;
    const char* first = text;
    for (; text < end && *text != ' '; ++text) {
        char c = *text;
        unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 16;
        if (digit == 16) return false;
        value = value * 16 + digit;
    }
    return text > first;
}

// The widths written to port 0x42 between the speaker's connection and its
// release. Traces run to millions of lines: they are read in large blocks
// and only the "out" lines are taken apart.
std::optional<std::vector<PulseWrite>> playback_writes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return std::nullopt;
    std::vector<PulseWrite> writes;
    bool playing = false;
    std::vector<char> buffer(1 << 20);
    size_t held = 0;
    for (;;) {
        size_t got = std::fread(buffer.data() + held, 1, buffer.size() - held, file);
        size_t size = held + got;
        const char* line = buffer.data();
        const char* limit = buffer.data() + size;
        for (;;) {
            const char* end = static_cast<const char*>(std::memchr(line, '\n', size_t(limit - line)));
            if (end == nullptr) break;
            const char* at = line;
            uint64_t time = trace_time(at, end);
            unsigned port = 0, value = 0;
            if (end - at > 5 && std::memcmp(at, " out ", 5) == 0) {
                at += 5;
                if (trace_hex(at, end, port) && at < end && *at++ == ' ' && trace_hex(at, end, value)) {
                    if (port == 0x43 && value == kChannel2OneShotLowByteWord) playing = true;
                    else if (port == 0x43 && value == kChannel2SquareWaveWord) playing = false;
                    else if (port == 0x42 && playing) writes.push_back({time, uint8_t(value)});
                }
            }
            line = end + 1;
        }
        held = size_t(limit - line);
        std::memmove(buffer.data(), line, held);
        if (got == 0) break;
        if (held == buffer.size()) held = 0;  // no line is that long
    }
    std::fclose(file);
    return writes;
}

std::optional<std::vector<int16_t>> read_wav(const std::string& path, uint32_t& rate_hz) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    std::vector<int16_t> sound(size_t(info.frames));
    sound.resize(size_t(sf_readf_short(file, sound.data(), info.frames)));
    rate_hz = uint32_t(info.samplerate);
    sf_close(file);
    return sound;
}

// The player's own words for its failure: its error line, else its last line.
std::string player_error(const std::string& path) {
    std::ifstream file(path);
    std::string line, last;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        if (line.rfind("ERROR:", 0) == 0) {
            size_t text = line.find_first_not_of(' ', 6);
            return text == std::string::npos ? line : line.substr(text);
        }
        last = line;
    }
    return last;
}

}  // namespace

std::optional<RunRecord> run_program(const ProgramRun& run, std::string& error, int& signal_number) {
    signal_number = 0;
    std::string name(program_name(run.program));
    std::vector<std::string> arguments{name};
    std::string dialogue;
    if (run.volume) {
        // Only the dialogue takes a fixed volume: the file, the delay, signed,
        // stereo, and the volume, one answer a line.
        dialogue = run.sample_path + "\n" + std::to_string(run.setting) + "\n" + (run.signed_samples ? "y" : "n") +
                   "\nn\n" + std::to_string(*run.volume) + "\n";
    } else {
        arguments.push_back(run.sample_path);
        arguments.push_back(std::to_string(run.setting));
        if (run.signed_samples) arguments.push_back("/S");
    }

    std::vector<std::string> environment{"BLIPTONE_OUTPUT=" + run.wav_path, "BLIPTONE_TRACE=" + run.trace_path};
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (text.rfind("BLIPTONE_OUTPUT=", 0) != 0 && text.rfind("BLIPTONE_TRACE=", 0) != 0)
            environment.emplace_back(text);
    }
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        error = std::string("cannot start ") + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.error_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    int spawned = posix_spawn(&child, run.program_path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (spawned != 0) {
        close(input[1]);
        error = "cannot start " + run.program_path + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    // The answers are a few lines, well within a pipe's buffer.
    if (!dialogue.empty() && write(input[1], dialogue.data(), dialogue.size()) < 0) {}
    close(input[1]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status)) {
        signal_number = WTERMSIG(status);
        error = name + " was ended by signal " + std::to_string(signal_number);
        return std::nullopt;
    }
    if (WEXITSTATUS(status) != 0) {
        error = name + ": " + player_error(run.error_path);
        return std::nullopt;
    }

    RunRecord record;
    auto writes = playback_writes(run.trace_path);
    auto sound = read_wav(run.wav_path, record.sound_rate_hz);
    if (!writes || !sound) {
        error = name + " left no " + (writes ? "sound" : "trace");
        return std::nullopt;
    }
    record.writes = std::move(*writes);
    record.sound = std::move(*sound);
    return record;
}

}  // namespace companion
