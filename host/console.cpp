#include "host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/answers.h"
#include "host/run.h"
#include "host/signals.h"
#include "platform/platform.h"

namespace host {
namespace {

constexpr int kNoByte = -1;  // what pending_terminal_byte gives when none has come
constexpr unsigned char kEscape = 0x1B;

// Standard input: lines through the shared answer stream, keys from a
// terminal in raw mode.
class ConsoleInput : private console::AnswerStream {
public:
    using console::AnswerStream::read_line;
    using console::AnswerStream::read_number;
    ConsoleRead read_key(char& key);
    void show(char character);
    void restore_terminal();

private:
    bool stdin_is_terminal();
    size_t fill(unsigned char* bytes, size_t count) override { return read_input(bytes, count); }

    ConsoleRead key_from_terminal(char& key);
    void enter_raw_mode();
    // Waits until standard input has something to read (or has ended). A stop
    // signal ends the run here, with the terminal as it was before the key
    // read.
    void wait_for_input();
    // Reads at most count bytes; 0 when standard input has ended or failed.
    size_t read_input(unsigned char* bytes, size_t count);
    // The next byte of a keystroke if it has already arrived, or kNoByte.
    int pending_terminal_byte();

    int stdin_terminal_ = -1;  // -1: not looked at yet, then 0 or 1

    termios saved_settings_{};
    bool raw_mode_ = false;

    console::Keystroke keystroke_;
    int screen_ = -2;  // /dev/tty: -2 not opened yet, -1 there is none
};

bool ConsoleInput::stdin_is_terminal() {
    if (stdin_terminal_ < 0) stdin_terminal_ = isatty(STDIN_FILENO) ? 1 : 0;
    return stdin_terminal_ == 1;
}

void ConsoleInput::wait_for_input() {
    sigset_t stop_signals;
    sigset_t previous;
    sigemptyset(&stop_signals);
    for (int signal_number : kStopSignals) sigaddset(&stop_signals, signal_number);
    for (;;) {
        // Blocked from the look at the stop request until ppoll waits, a stop
        // signal cannot slip in between and leave the wait blocked. A stop
        // already asked for ends the run in end_run_if_stopped; the signal it raises
        // again is delivered when ppoll unblocks it.
        sigprocmask(SIG_BLOCK, &stop_signals, &previous);
        end_run_if_stopped();
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ppoll(&input, 1, nullptr, &previous);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (ready >= 0 || errno != EINTR) return;
        const bool was_raw = raw_mode_;
        restore_terminal();
        end_run_if_stopped();
        if (was_raw) enter_raw_mode();
    }
}

size_t ConsoleInput::read_input(unsigned char* bytes, size_t count) {
    for (;;) {
        wait_for_input();
        const ssize_t got = ::read(STDIN_FILENO, bytes, count);
        if (got >= 0) return size_t(got);
        if (errno != EINTR && errno != EAGAIN) return 0;
    }
}

ConsoleRead ConsoleInput::read_key(char& key) {
    if (!stdin_is_terminal()) {
        const ConsoleRead result = read_key_line(keystroke_);
        if (result == ConsoleRead::done) key = char(keystroke_.bytes[0]);
        return result;
    }
    key_read_elsewhere();
    keystroke_.count = 0;
    return key_from_terminal(key);
}

void ConsoleInput::enter_raw_mode() {
    if (tcgetattr(STDIN_FILENO, &saved_settings_) != 0) return;
    termios raw = saved_settings_;
    // One byte at once, not shown; Ctrl-Z, Ctrl-S and Ctrl-V are keys like
    // any other (Ctrl-C is looked at by the key read), and Enter stays the
    // carriage return it is.
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) raw_mode_ = true;
}

void ConsoleInput::restore_terminal() {
    if (!raw_mode_) return;
    raw_mode_ = false;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings_);
}

int ConsoleInput::pending_terminal_byte() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    unsigned char byte = 0;
    if (poll(&input, 1, 0) <= 0 || read_input(&byte, 1) != 1) return kNoByte;
    return byte;
}

// One keystroke is one answer: the bytes that arrive with its first one (the
// rest of an escape sequence or of a UTF-8 character) are taken with it, so
// they do not become the next answer.
ConsoleRead ConsoleInput::key_from_terminal(char& key) {
    enter_raw_mode();
    unsigned char first = 0;
    if (read_input(&first, 1) != 1) {
        restore_terminal();
        return ConsoleRead::ended;
    }
    // The terminal's interrupt key is the user stopping the machine, not a
    // key for the program: the run ends by SIGINT, as it does at a line
    // question, where the terminal itself sends it.
    if ((saved_settings_.c_lflag & ISIG) && saved_settings_.c_cc[VINTR] != _POSIX_VDISABLE &&
        first == saved_settings_.c_cc[VINTR]) {
        restore_terminal();
        stop_signal = SIGINT;
        end_run_if_stopped();
    }
    keystroke_.bytes[keystroke_.count++] = first;
    if (first == kEscape) {
        const int introducer = pending_terminal_byte();
        if (introducer != kNoByte) keystroke_.bytes[keystroke_.count++] = uint8_t(introducer);
        if (introducer == '[' || introducer == 'O') {
            // A control sequence ends with a byte from 0x40 to 0x7E; SS3 ('O')
            // has exactly one.
            for (int c = pending_terminal_byte(); c != kNoByte && keystroke_.count < console::kKeystrokeMaxBytes;
                 c = pending_terminal_byte()) {
                keystroke_.bytes[keystroke_.count++] = uint8_t(c);
                if (introducer == 'O' || (c >= 0x40 && c <= 0x7E)) break;
            }
        }
    } else {
        for (size_t more = console::utf8_continuation_count(first); more > 0; --more) {
            const int c = pending_terminal_byte();
            if (c == kNoByte) break;
            keystroke_.bytes[keystroke_.count++] = uint8_t(c);
        }
    }
    restore_terminal();
    key = char(first);
    return ConsoleRead::done;
}

void ConsoleInput::show(char character) {
    if (screen_ == -2) screen_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (screen_ < 0) return;
    char shown[2 * console::kKeystrokeMaxBytes];
    write_all(screen_, shown, console::shown_text(keystroke_, character, shown));
}

ConsoleInput the_console;

}  // namespace

// A write that a stop signal interrupts lets the run end first; a closed
// output takes nothing more.
void write_all(int descriptor, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) {
            end_run_if_stopped();
            continue;
        }
        if (written <= 0) return;
        bytes += written;
        count -= size_t(written);
    }
}

void restore_terminal() { the_console.restore_terminal(); }

}  // namespace host

// The screen is cleared only when it is one: redirected output gets no
// control sequences.
void console_clear_screen() {
    if (isatty(STDOUT_FILENO)) host::write_all(STDOUT_FILENO, "\033[H\033[2J", 7);
}
void console_out(const char* text) { host::write_all(STDOUT_FILENO, text, std::strlen(text)); }
void console_error(const char* text) { host::write_all(STDERR_FILENO, text, std::strlen(text)); }

ConsoleRead console_read_line(char* buffer, uint16_t size) { return host::the_console.read_line(buffer, size); }
ConsoleRead console_read_number(int16_t& value) { return host::the_console.read_number(value); }
ConsoleRead console_read_key(char& key) { return host::the_console.read_key(key); }
void console_show_char(char character) { host::the_console.show(character); }
