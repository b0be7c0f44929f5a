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

#include "companion/core/trace_writes.h"

extern char** environ;

namespace companion {
namespace {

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
    // The player runs in the sample file's directory and is given its name
    // alone, which the dialogue's 255 characters always hold.
    size_t slash = run.sample_path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : run.sample_path.substr(0, slash);
    std::string sample_name = run.sample_path.substr(slash + 1);
    std::vector<std::string> arguments{name};
    std::string dialogue;
    if (run.volume) {
        // Only the dialogue takes a fixed volume: the file, the delay, signed,
        // stereo, and the volume, one answer a line.
        dialogue = sample_name + "\n" + std::to_string(run.setting) + "\n" + (run.signed_samples ? "y" : "n") +
                   "\nn\n" + std::to_string(*run.volume) + "\n";
    } else {
        arguments.push_back(sample_name);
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
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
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
