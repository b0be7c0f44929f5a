// A child process for the tests: spawned without a shell, watched as it runs,
// and never waited for without a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace process_test {

using Clock = std::chrono::steady_clock;

// How long a test waits for a child before it kills it: far longer than any
// run of the tests takes, so that only a hang reaches it.
inline constexpr Clock::duration kChildDeadline = std::chrono::seconds(60);

inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A child in its own session (so it has no controlling terminal: keys are
// never shown on the tester's screen), with only the environment it is given.
// Standard input is the given text through a pipe, or /dev/null without one;
// standard output and error are collected by wait_for() and finish().
// What the child's standard output is: a pipe that is collected, closed, or
// a pipe whose reader has already gone (every write raises SIGPIPE).
enum class StandardOutput { pipe, closed, reader_gone };
// What the child's standard error is: a pipe that is collected, or closed.
enum class StandardError { pipe, closed };

class Child {
public:
    struct Result {
        std::string out;
        std::string err;
        int exit_code = -1;   // -1 unless it exited normally
        int stop_signal = 0;  // the signal that ended it, if one did
        bool killed_at_deadline = false;
        double wall_seconds = 0;  // from the start to the end
        double cpu_seconds = 0;   // user and system time
    };

    // Argument 0 is the program's own name, added here.
    Child(const std::string& path, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment, std::optional<std::string> input = std::nullopt,
          StandardOutput output = StandardOutput::pipe, StandardError error = StandardError::pipe)
        : input_(input.value_or("")) {
        int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
        if ((input && pipe(in_pipe) != 0) || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
            for (int descriptor : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
                if (descriptor >= 0) close(descriptor);
            return;
        }
        if (output == StandardOutput::reader_gone) {
            close(out_pipe[0]);
            out_pipe[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);  // collected as empty
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
        else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
        for (int descriptor : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (descriptor >= 0) posix_spawn_file_actions_addclose(&actions, descriptor);
        if (output == StandardOutput::closed) posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        if (error == StandardError::closed) posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        std::vector<std::string> argv{path.substr(path.rfind('/') + 1)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envp(environment);
        start_ = Clock::now();
        if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, c_strings(argv).data(), c_strings(envp).data()) !=
            0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (in_pipe[0] >= 0) close(in_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
        in_fd_ = in_pipe[1];
        // The input pipe's reader may be gone before all is written.
        signal(SIGPIPE, SIG_IGN);
        if (in_fd_ >= 0 && (input_.empty() || pid_ < 0)) close(std::exchange(in_fd_, -1));
        if (in_fd_ >= 0) fcntl(in_fd_, F_SETFL, fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) finish(std::chrono::seconds(0));
        for (int fd : {in_fd_, out_fd_, err_fd_})
            if (fd >= 0) close(fd);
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
    const Result& finish(Clock::duration limit = kChildDeadline) {
        const Clock::time_point deadline = Clock::now() + limit;
        if (pid_ < 0) return result_;
        while (out_fd_ >= 0 || err_fd_ >= 0) {
            if (!read_some(deadline)) {
                kill(pid_, SIGKILL);
                result_.killed_at_deadline = true;
                break;
            }
        }
        for (int* fd : {&in_fd_, &out_fd_, &err_fd_})
            if (*fd >= 0) close(std::exchange(*fd, -1));
        // Its outputs have ended; a child that closed them and lives on is
        // given until the deadline.
        int status = 0;
        rusage usage{};
        for (;;) {
            const pid_t ended = wait4(pid_, &status, WNOHANG, &usage);
            if (ended == pid_ || (ended < 0 && errno != EINTR)) break;
            if (ended == 0 && Clock::now() >= deadline && !result_.killed_at_deadline) {
                kill(pid_, SIGKILL);
                result_.killed_at_deadline = true;
            }
            if (ended == 0) usleep(1000);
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
    // One round of feeding input and reading output; false when nothing more
    // can come before deadline (the deadline passed, or both outputs have
    // ended).
    bool read_some(Clock::time_point deadline) {
        pollfd watched[3];
        nfds_t count = 0;
        for (int fd : {out_fd_, err_fd_})
            if (fd >= 0) watched[count++] = {fd, POLLIN, 0};
        if (count == 0) return false;
        if (in_fd_ >= 0) watched[count++] = {in_fd_, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        int ready = poll(watched, count, int(left.count()));
        if (ready < 0 && errno != EINTR) return false;
        for (nfds_t index = 0; index < count && ready > 0; ++index) {
            if (watched[index].revents == 0) continue;
            if (watched[index].fd == in_fd_) {
                const ssize_t sent = write(in_fd_, input_.data() + input_sent_, input_.size() - input_sent_);
                if (sent > 0) input_sent_ += size_t(sent);
                if ((sent < 0 && errno != EAGAIN) || input_sent_ == input_.size()) close(std::exchange(in_fd_, -1));
                continue;
            }
            int& fd = watched[index].fd == out_fd_ ? out_fd_ : err_fd_;
            char chunk[65536];
            ssize_t got = read(fd, chunk, sizeof chunk);
            if (got > 0) (&fd == &out_fd_ ? result_.out : result_.err).append(chunk, size_t(got));
            else if (got == 0 || errno != EINTR) close(std::exchange(fd, -1));
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string input_;
    size_t input_sent_ = 0;
    bool reaped_ = false;
    Clock::time_point start_;
    Result result_;
};

}  // namespace process_test
