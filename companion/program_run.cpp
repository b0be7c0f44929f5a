#include "companion/program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sndfile.h>

#include "companion/core/trace_writes.h"
#include "companion/failure.h"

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

// The player's own words for its failure: its error line, else its last
// line, without the name the machine's lines start with ("bliptone: " or the
// program's), which the message bliptone prints gives once.
std::string player_error(const std::string& path, const std::string& name) {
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
    for (const std::string& own : {std::string("bliptone: "), name + ": "})
        if (last.rfind(own, 0) == 0) return last.substr(own.size());
    return last;
}

// A stopped player (Ctrl-Z) is continued to take the signal.
void signal_player(pid_t player, int signal_number) {
    kill(player, signal_number);
    kill(player, SIGCONT);
}

}  // namespace

void RunningPlayers::stop(int signal_number) {
    std::lock_guard lock(mutex_);
    stop_signal_ = signal_number;
    for (pid_t player : running_) signal_player(player, signal_number);
}

bool RunningPlayers::stopping() const {
    std::lock_guard lock(mutex_);
    return stop_signal_ != 0;
}

void RunningPlayers::add(pid_t player) {
    std::lock_guard lock(mutex_);
    if (stop_signal_ != 0) signal_player(player, stop_signal_);
    running_.push_back(player);
}

void RunningPlayers::remove(pid_t player) {
    std::lock_guard lock(mutex_);
    std::erase(running_, player);
}

RunOutcome run_program(const ProgramRun& run, RunningPlayers& players) {
    RunOutcome outcome;
    std::string& error = outcome.error;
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
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.error_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The player starts with the signals as a process of its own has them:
    // none blocked (the runner's thread leaves the stop signals to bliptone's
    // main thread), none ignored that bliptone ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, ignored;
    sigemptyset(&none);
    sigemptyset(&ignored);
    sigaddset(&ignored, SIGPIPE);
    sigaddset(&ignored, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &ignored);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    int spawned = posix_spawn(&child, run.program_path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input[0]);
    if (spawned != 0) {
        close(input[1]);
        error = "cannot start " + run.program_path + ": " + std::strerror(spawned);
        return outcome;
    }
    players.add(child);
    // The answers are a few lines, well within a pipe's buffer.
    if (!dialogue.empty() && write(input[1], dialogue.data(), dialogue.size()) < 0) {}
    close(input[1]);

    // Waited for without reaping, so that a stop never signals a process id
    // that has gone and may have been given to another.
    siginfo_t ended{};
    while (waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    players.remove(child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status)) {
        outcome.signal_number = WTERMSIG(status);
        error = name + " was ended by signal " + std::to_string(outcome.signal_number);
        return outcome;
    }
    if (WEXITSTATUS(status) != 0) {
        error = name + ": " + player_error(run.error_path, name);
        if (WEXITSTATUS(status) == kOutputFailedStatus) outcome.status = kOutputFailedStatus;
        return outcome;
    }

    RunRecord record;
    auto writes = playback_writes(run.trace_path);
    auto sound = read_wav(run.wav_path, record.sound_rate_hz);
    if (!writes || !sound) {
        error = name + " left no " + (writes ? "sound" : "trace");
        return outcome;
    }
    record.writes = std::move(*writes);
    record.sound = std::move(*sound);
    outcome.record = std::move(record);
    return outcome;
}

}  // namespace companion
