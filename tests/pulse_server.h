// Live sound without sound hardware: a private PulseAudio server whose only
// sink is a pipe paced by the system clock, the pipe read into memory as the
// server plays it; and a child process watched as it runs, with the time each
// piece of its output arrived and a deadline after which it is killed.
//
// The server runs as root with its own runtime directory and home (so it
// meets no other server and no user configuration), no default scripts, and
// never exits on its own; it is ended by its pid.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/process_runner.h"

namespace live_test {

using Clock = std::chrono::steady_clock;

// The full path of a program found on PATH, or empty.
inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A child with standard input from /dev/null, in its own session, whose
// standard output and error are collected by wait_for() and finish().
class Child {
public:
    struct Result {
        std::string out;
        std::string err;
        int exit_code = -1;    // -1 unless it exited normally
        int stop_signal = 0;   // the signal that ended it, if one did
        bool killed_at_deadline = false;
        double wall_seconds = 0;  // from the start to the end
        double cpu_seconds = 0;   // user and system time
    };

    Child(const std::string& path, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment) {
        int out_pipe[2], err_pipe[2];
        if (pipe(out_pipe) != 0) return;
        if (pipe(err_pipe) != 0) {
            close(out_pipe[0]);
            close(out_pipe[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
        for (int descriptor : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            posix_spawn_file_actions_addclose(&actions, descriptor);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<std::string> argv{path.substr(path.rfind('/') + 1)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envp(environment);
        start_ = Clock::now();
        if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, c_strings(argv).data(),
                        c_strings(envp).data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) finish(std::chrono::seconds(0));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& out() const { return result_.out; }

    // Reads output until standard output holds text or the output ends or
    // the wait exceeds limit; true when text arrived. arrival is when the
    // piece of output that completed it was read.
    bool wait_for(const std::string& text, Clock::duration limit, Clock::time_point* arrival = nullptr) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (result_.out.find(text) == std::string::npos) {
            if (!read_some(deadline)) return false;
            if (result_.out.find(text) != std::string::npos && arrival) *arrival = Clock::now();
        }
        return true;
    }

    // Reads everything until the child ends; past limit it is killed.
    const Result& finish(Clock::duration limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            if (!read_some(deadline)) {
                kill(pid_, SIGKILL);
                result_.killed_at_deadline = true;
                break;
            }
        }
        for (int* fd : {&out_fd_, &err_fd_})
            if (*fd >= 0) close(std::exchange(*fd, -1));
        int status = 0;
        rusage usage{};
        while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        result_.wall_seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        result_.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result_.stop_signal = WTERMSIG(status);
        return result_;
    }

private:
    // One round of reading; false when nothing more can come before deadline
    // (the deadline passed, or both outputs have ended).
    bool read_some(Clock::time_point deadline) {
        pollfd watched[2];
        nfds_t count = 0;
        for (int fd : {out_fd_, err_fd_})
            if (fd >= 0) watched[count++] = {fd, POLLIN, 0};
        if (count == 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        int ready = poll(watched, count, int(left.count()));
        if (ready < 0 && errno != EINTR) return false;
        for (nfds_t index = 0; index < count; ++index) {
            if (watched[index].revents == 0) continue;
            int& fd = watched[index].fd == out_fd_ ? out_fd_ : err_fd_;
            char chunk[4096];
            ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0) (&fd == &out_fd_ ? result_.out : result_.err).append(chunk, size_t(got));
            else close(std::exchange(fd, -1));
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    Clock::time_point start_;
    Result result_;
};

// What the pipe sink played: every sample, and when each piece was read.
struct Capture {
    struct Piece {
        size_t end_sample;  // the samples before this one had arrived
        Clock::time_point arrival;
    };
    std::vector<int16_t> samples;
    std::vector<Piece> pieces;

    // When sample index reached the pipe.
    Clock::time_point arrival_of(size_t index) const {
        for (const Piece& piece : pieces)
            if (piece.end_sample > index) return piece.arrival;
        return pieces.empty() ? Clock::time_point() : pieces.back().arrival;
    }
};

class PulseServer {
public:
    static constexpr uint32_t kRateHz = 48000;
    static constexpr const char* kSinkName = "bliptone_capture";

    // Starts the daemon and waits (at most kReadyLimit) until it answers;
    // error() says what went wrong.
    PulseServer() {
        const std::string daemon = find_program("pulseaudio");
        pactl_ = find_program("pactl");
        if (daemon.empty() || pactl_.empty()) {
            error_ = "pulseaudio and pactl are needed for the live sound tests "
                     "(Debian packages pulseaudio and pulseaudio-utils; scripts/setup.sh installs them)";
            return;
        }
        if (dir_.path().empty() || chmod(dir_.path().c_str(), 0700) != 0) {
            error_ = "cannot make the server's runtime directory";
            return;
        }
        const std::string fifo = dir_.file("sink.fifo");
        if (mkfifo(fifo.c_str(), 0600) != 0) {
            error_ = "cannot make the sink's pipe";
            return;
        }
        // Opened before the server so that the sink never finds it without a
        // reader; read and write, so that opening does not wait.
        fifo_fd_ = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        reader_ = std::thread([this] { read_pipe(); });

        std::vector<std::string> argv{
            "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
            "--log-target=file:" + log_path(), "--load=module-native-protocol-unix",
            "--load=module-pipe-sink sink_name=" + std::string(kSinkName) + " file=" + fifo +
                " format=s16le rate=" + std::to_string(kRateHz) + " channels=1 use_system_clock_for_timing=yes"};
        std::vector<std::string> envp = base_environment();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, daemon.c_str(), &actions, &attributes, c_strings(argv).data(),
                        c_strings(envp).data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (pid_ <= 0) {
            error_ = "cannot start " + daemon;
            return;
        }
        wait_until_ready();
    }

    ~PulseServer() {
        stop();
        reading_ = false;
        if (reader_.joinable()) reader_.join();
        if (fifo_fd_ >= 0) close(fifo_fd_);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Ends the daemon (the capture stays readable).
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);  // a frozen server cannot act on SIGTERM
            kill(pid_, SIGTERM);
            int status = 0;
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            pid_ = -1;
        }
    }

    const std::string& error() const { return error_; }
    const std::string& runtime_dir() const { return dir_.path(); }
    pid_t pid() const { return pid_; }

    // What a client needs to find this server and no other.
    std::vector<std::string> base_environment() const {
        return {"XDG_RUNTIME_DIR=" + dir_.path(), "HOME=" + dir_.path(), "PATH=/usr/bin:/bin"};
    }

    // The server stops answering, as a hung one does.
    void freeze() { kill(pid_, SIGSTOP); }

    // Everything the sink has played so far.
    Capture capture() {
        std::lock_guard lock(mutex_);
        return capture_;
    }

    std::string log() const {
        std::ifstream file(log_path());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    static constexpr auto kReadyLimit = std::chrono::seconds(10);

    std::string log_path() const { return dir_.file("server.log"); }

    void wait_until_ready() {
        const Clock::time_point deadline = Clock::now() + kReadyLimit;
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "pulseaudio ended at start; its log:\n" + log();
                return;
            }
            // Only once the socket exists, so that pactl cannot meet a
            // server that is not listening yet.
            if (access((dir_.path() + "/pulse/native").c_str(), F_OK) == 0 &&
                process_test::run_process(pactl_, {"info"}, base_environment()).exit_code == 0)
                break;
            if (Clock::now() > deadline) {
                error_ = "pulseaudio did not answer within 10 s; its log:\n" + log();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto set_default = process_test::run_process(pactl_, {"set-default-sink", kSinkName}, base_environment());
        if (set_default.exit_code != 0) error_ = "pactl set-default-sink failed: " + set_default.err;
    }

    void read_pipe() {
        std::vector<char> chunk(65536);
        size_t odd_bytes = 0;
        char odd_byte = 0;
        while (reading_) {
            pollfd watched{fifo_fd_, POLLIN, 0};
            if (poll(&watched, 1, 10) <= 0) continue;
            ssize_t got = read(fifo_fd_, chunk.data(), chunk.size());
            if (got <= 0) continue;
            const Clock::time_point now = Clock::now();
            std::lock_guard lock(mutex_);
            // Samples are two bytes; a read may split one.
            std::string bytes = odd_bytes ? std::string(1, odd_byte) : std::string();
            bytes.append(chunk.data(), size_t(got));
            odd_bytes = bytes.size() % 2;
            if (odd_bytes) odd_byte = bytes.back();
            for (size_t at = 0; at + 1 < bytes.size(); at += 2)
                capture_.samples.push_back(int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8));
            capture_.pieces.push_back({capture_.samples.size(), now});
        }
    }

    process_test::TempDir dir_;
    std::string error_;
    std::string pactl_;
    pid_t pid_ = -1;
    int fifo_fd_ = -1;
    std::atomic<bool> reading_{true};
    std::thread reader_;
    std::mutex mutex_;
    Capture capture_;
};

}  // namespace live_test
