// Live sound without sound hardware: a private PulseAudio server whose only
// sink is a pipe paced by the system clock, the pipe read into memory as the
// server plays it.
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
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_runner.h"

namespace live_test {

using process_test::c_strings;
using process_test::Child;
using process_test::Clock;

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
                     "(Debian packages pulseaudio and pulseaudio-utils; scripts/setup.sh --tests installs them)";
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

        std::vector<std::string> argv{"pulseaudio",
                                      "--daemonize=no",
                                      "-n",
                                      "--exit-idle-time=-1",
                                      "--disallow-exit",
                                      "--log-target=file:" + log_path(),
                                      "--load=module-native-protocol-unix",
                                      "--load=module-pipe-sink sink_name=" + std::string(kSinkName) + " file=" + fifo +
                                          " format=s16le rate=" + std::to_string(kRateHz) +
                                          " channels=1 use_system_clock_for_timing=yes"};
        std::vector<std::string> envp = base_environment();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        if (posix_spawn(&pid_, daemon.c_str(), &actions, &attributes, c_strings(argv).data(), c_strings(envp).data()) !=
            0)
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

    std::string log() const { return process_test::file_contents(log_path()); }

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
