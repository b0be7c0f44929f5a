#include "companion/failure.h"

#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "host/signals.h"

namespace companion {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Posted by every event the main thread may be waiting for, the stop signal
// included: sem_post is safe in a signal handler, and a semaphore keeps a
// post that comes before the wait.
sem_t wake;

std::vector<const std::function<void()>*> stop_actions;

extern "C" void note_signal(int signal_number) {
    interrupted_by = signal_number;
    sem_post(&wake);
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kStopSignals) sigaddset(&set, signal_number);
    return set;
}

}  // namespace

volatile std::sig_atomic_t interrupted_by = 0;

void prepare_process() {
    sem_init(&wake, 0, 0);
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked open or read returns to notice the stop
    for (int signal_number : kStopSignals) sigaction(signal_number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    host::open_standard_descriptors();
}

OnStop::OnStop(std::function<void()> action) : action_(std::move(action)) { stop_actions.push_back(&action_); }

OnStop::~OnStop() { std::erase(stop_actions, &action_); }

void end_if_interrupted() {
    const int signal_number = interrupted_by;
    if (signal_number == 0) return;
    for (auto action = stop_actions.rbegin(); action != stop_actions.rend(); ++action) (**action)();
    stop_actions.clear();
    signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

void wait_until(const std::function<bool()>& ready) {
    for (;;) {
        end_if_interrupted();
        if (ready()) return;
        while (sem_wait(&wake) != 0 && errno == EINTR && !interrupted_by) {
        }
    }
}

void wake_main() { sem_post(&wake); }

void run_stoppable(const std::function<void()>& work) {
    // The work stays on the main thread (the heap serves it best there); a
    // watcher ends bliptone if a stop signal comes first.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            if (interrupted_by) end_if_interrupted();
            while (sem_wait(&wake) != 0 && errno == EINTR) {
            }
        }
    });
    try {
        work();
    } catch (...) {
        done = true;
        wake_main();
        watcher.join();
        throw;
    }
    done = true;
    wake_main();
    watcher.join();
}

void leave_stop_signals_to_main() {
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

}  // namespace companion
