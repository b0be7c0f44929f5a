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

#include "host/run.h"
#include "platform/platform.h"

namespace host {
namespace {

constexpr int kEnd = -1;  // what peek and take give when standard input has ended
constexpr unsigned char kEscape = 0x1B;
// The longest keystroke kept whole: an escape sequence of a function key.
constexpr size_t kKeystrokeMaxBytes = 16;

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_utf8_continuation(int c) { return c >= 0x80 && c <= 0xBF; }

// Bytes that follow a UTF-8 lead byte in the same character.
size_t utf8_continuation_count(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF7) return 3;
    return 0;
}

class ConsoleInput {
public:
    ConsoleRead read_line(char* buffer, uint16_t size);
    ConsoleRead read_number(int16_t& value);
    ConsoleRead read_key(char& key);
    void show(char character);
    void restore_terminal();

private:
    // The next byte of standard input, or kEnd.
    int peek();
    int take();
    // Drops what is left of the current line, its newline included.
    void drop_line();
    bool stdin_is_terminal();

    ConsoleRead key_from_terminal(char& key);
    ConsoleRead key_from_lines(char& key);
    void enter_raw_mode();
    // Waits until standard input has something to read (or has ended). A stop
    // signal ends the run here, with the terminal as it was before the key
    // read.
    void wait_for_input();
    // Reads at most count bytes; 0 when standard input has ended or failed.
    size_t read_input(unsigned char* bytes, size_t count);
    // The next byte of a keystroke if it has already arrived, or kEnd.
    int pending_terminal_byte();

    unsigned char buffer_[4096];
    size_t begin_ = 0;
    size_t end_ = 0;
    // A number answer stopped in the middle of its line.
    bool after_number_ = false;
    int stdin_terminal_ = -1;  // -1: not looked at yet, then 0 or 1

    termios saved_settings_{};
    bool raw_mode_ = false;

    unsigned char keystroke_[kKeystrokeMaxBytes];
    size_t keystroke_bytes_ = 0;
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
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, signal_number);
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

int ConsoleInput::peek() {
    if (begin_ == end_) {
        begin_ = 0;
        end_ = read_input(buffer_, sizeof buffer_);
        if (end_ == 0) return kEnd;
    }
    return buffer_[begin_];
}

int ConsoleInput::take() {
    const int c = peek();
    if (c != kEnd) ++begin_;
    return c;
}

void ConsoleInput::drop_line() {
    for (int c = take(); c != kEnd && c != '\n'; c = take()) {
    }
}

ConsoleRead ConsoleInput::read_line(char* buffer, uint16_t size) {
    after_number_ = false;
    int c = take();
    if (c == kEnd) return ConsoleRead::ended;
    const uint16_t room = size > 0 ? uint16_t(size - 1) : 0;
    uint16_t length = 0;
    bool too_long = false;
    for (; c != kEnd && c != '\n'; c = take()) {
        if (length < room)
            buffer[length++] = char(c);
        else
            too_long = true;
    }
    if (size > 0) buffer[length] = '\0';
    return too_long ? ConsoleRead::too_long : ConsoleRead::done;
}

ConsoleRead ConsoleInput::read_number(int16_t& value) {
    int c = peek();
    for (; is_space(c); c = peek()) ++begin_;
    if (c == kEnd) return ConsoleRead::ended;
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        ++begin_;
        c = peek();
    }
    if (!is_digit(c)) {
        drop_line();
        after_number_ = false;
        return ConsoleRead::no_number;
    }
    // Arithmetic modulo 2^16 keeps the low 16 bits of any number of digits.
    uint16_t magnitude = 0;
    for (; is_digit(c); c = peek()) {
        magnitude = uint16_t(magnitude * 10u + unsigned(c - '0'));
        ++begin_;
    }
    value = int16_t(negative ? uint16_t(0u - magnitude) : magnitude);
    after_number_ = true;
    return ConsoleRead::done;
}

ConsoleRead ConsoleInput::read_key(char& key) {
    keystroke_bytes_ = 0;
    const ConsoleRead result = stdin_is_terminal() ? key_from_terminal(key) : key_from_lines(key);
    after_number_ = false;
    return result;
}

// A line answer holds the key in its first character; the line end that a
// number answer left before it belongs to that answer, not to this one.
ConsoleRead ConsoleInput::key_from_lines(char& key) {
    if (after_number_) drop_line();
    const int first = take();
    if (first == kEnd) return ConsoleRead::ended;
    if (first == '\n') {
        keystroke_[keystroke_bytes_++] = '\r';  // an empty line is Enter
    } else {
        keystroke_[keystroke_bytes_++] = uint8_t(first);
        for (size_t more = utf8_continuation_count(uint8_t(first));
             more > 0 && is_utf8_continuation(peek()); --more)
            keystroke_[keystroke_bytes_++] = uint8_t(take());
        drop_line();
    }
    key = char(keystroke_[0]);
    return ConsoleRead::done;
}

void ConsoleInput::enter_raw_mode() {
    if (tcgetattr(STDIN_FILENO, &saved_settings_) != 0) return;
    termios raw = saved_settings_;
    // One byte at once, not shown; Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-V are
    // keys like any other, and Enter stays the carriage return it is.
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
    if (poll(&input, 1, 0) <= 0 || read_input(&byte, 1) != 1) return kEnd;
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
    keystroke_[keystroke_bytes_++] = first;
    if (first == kEscape) {
        const int introducer = pending_terminal_byte();
        if (introducer != kEnd) keystroke_[keystroke_bytes_++] = uint8_t(introducer);
        if (introducer == '[' || introducer == 'O') {
            // A control sequence ends with a byte from 0x40 to 0x7E; SS3 ('O')
            // has exactly one.
            for (int c = pending_terminal_byte(); c != kEnd && keystroke_bytes_ < kKeystrokeMaxBytes;
                 c = pending_terminal_byte()) {
                keystroke_[keystroke_bytes_++] = uint8_t(c);
                if (introducer == 'O' || (c >= 0x40 && c <= 0x7E)) break;
            }
        }
    } else {
        for (size_t more = utf8_continuation_count(first); more > 0; --more) {
            const int c = pending_terminal_byte();
            if (c == kEnd) break;
            keystroke_[keystroke_bytes_++] = uint8_t(c);
        }
    }
    restore_terminal();
    key = char(first);
    return ConsoleRead::done;
}

// Control characters are shown as the terminal's own echo shows them (^C,
// ^[), except the carriage return of Enter, which goes to the start of the
// line as it does on DOS's screen.
void ConsoleInput::show(char character) {
    if (screen_ == -2) screen_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (screen_ < 0) return;
    const unsigned char single = uint8_t(character);
    const bool whole_keystroke = keystroke_bytes_ > 0 && keystroke_[0] == single;
    const unsigned char* bytes = whole_keystroke ? keystroke_ : &single;
    const size_t count = whole_keystroke ? keystroke_bytes_ : 1;
    char shown[2 * kKeystrokeMaxBytes];
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        if (byte == '\r' || (byte >= 0x20 && byte != 0x7F)) {
            shown[length++] = char(byte);
        } else {
            shown[length++] = '^';
            shown[length++] = char(byte ^ 0x40);
        }
    }
    write_all(screen_, shown, length);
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
