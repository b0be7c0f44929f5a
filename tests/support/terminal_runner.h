// Runs a built player on a pseudo-terminal of its own, as a person at a Linux
// terminal runs it: the pty is its controlling terminal and its standard
// input, output and error. The test types bytes into the terminal, waits for
// what the program writes and for the terminal mode it sets, and reads the
// screen that the output draws.
//
// Waits end at the first sign of what they wait for; their limit is only a
// safety net against a hung program, never a measure of it.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace terminal_test {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 40;
inline constexpr auto kSafetyLimit = std::chrono::seconds(30);

// The screen of a terminal of kColumns by kRows as a byte stream draws it:
// printable characters, carriage return, line feed, backspace, tab, and the
// control sequences for cursor home and erasing; other sequences are skipped.
// A UTF-8 character takes one cell.
class Screen {
public:
    Screen() : cells_(kRows, std::vector<std::string>(kColumns, " ")) {}

    void feed(const std::string& bytes) {
        for (unsigned char byte : bytes) feed_byte(byte);
    }

    // The lines from the top to the last one written, blanks at their ends
    // dropped.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        for (const auto& row : cells_) {
            std::string line;
            for (const auto& cell : row) line += cell;
            line.erase(line.find_last_not_of(' ') + 1);
            result.push_back(line);
        }
        while (!result.empty() && result.back().empty() && int(result.size()) > row_ + 1) result.pop_back();
        return result;
    }
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }

private:
    void feed_byte(unsigned char byte) {
        if (!sequence_.empty()) return continue_sequence(byte);
        if (byte >= 0x80 && byte <= 0xBF && last_cell_) {
            *last_cell_ += char(byte);  // the rest of a UTF-8 character
            return;
        }
        switch (byte) {
        case '\r': column_ = 0; break;
        case '\n': line_feed(); break;
        case '\b':
            if (column_ > 0) --column_;
            break;
        case '\t': column_ = std::min(kColumns - 1, (column_ / 8 + 1) * 8); break;
        case 0x1B: sequence_ = "\x1b"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) break;
            if (column_ == kColumns) {
                column_ = 0;
                line_feed();
            }
            last_cell_ = &cells_[row_][column_++];
            *last_cell_ = std::string(1, char(byte));
            return;
        }
        last_cell_ = nullptr;
    }

    void continue_sequence(unsigned char byte) {
        sequence_ += char(byte);
        if (sequence_.size() == 2 && byte != '[') {
            sequence_.clear();  // a two-byte escape: nothing this screen shows
            return;
        }
        if (sequence_.size() == 2 || byte < 0x40 || byte > 0x7E) return;
        const std::string parameters = sequence_.substr(2, sequence_.size() - 3);
        sequence_.clear();
        if (byte == 'H') {
            row_ = 0;
            column_ = 0;
        } else if (byte == 'J' && parameters == "2") {
            for (auto& row : cells_) row.assign(kColumns, " ");
        } else if (byte == 'K') {
            for (int column = column_; column < kColumns; ++column) cells_[row_][column] = " ";
        }
    }

    void line_feed() {
        if (row_ + 1 < kRows) {
            ++row_;
            return;
        }
        cells_.erase(cells_.begin());
        cells_.emplace_back(kColumns, " ");
    }

    std::vector<std::vector<std::string>> cells_;
    int row_ = 0;
    int column_ = 0;
    std::string* last_cell_ = nullptr;
    std::string sequence_;
};

// How a run ended, as waitpid tells it.
struct Ending {
    bool exited = false;
    int exit_code = -1;
    int signal_number = 0;
};

inline bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class TerminalRun {
public:
    // Starts program (a path) with arguments in directory, with the
    // environment of the test plus the given "NAME=value" settings.
    TerminalRun(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
                const std::vector<std::string>& settings) {
        winsize size{};
        size.ws_row = kRows;
        size.ws_col = kColumns;
        if (openpty(&master_, &terminal_, nullptr, nullptr, &size) != 0) return;
        tcgetattr(terminal_, &settings_at_start_);

        std::vector<std::string> argument_texts{program};
        argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment_texts;
        for (char** entry = environ; *entry; ++entry)
            if (!overridden(*entry, settings)) environment_texts.emplace_back(*entry);
        environment_texts.insert(environment_texts.end(), settings.begin(), settings.end());
        std::vector<char*> argv = pointers(argument_texts);
        std::vector<char*> envp = pointers(environment_texts);

        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(terminal_, TIOCSCTTY, 0);
            for (int descriptor : {0, 1, 2}) dup2(terminal_, descriptor);
            close(terminal_);
            close(master_);
            if (chdir(directory.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    ~TerminalRun() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
        if (master_ >= 0) close(master_);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits until the output, after what earlier waits have matched, holds
    // text; false if it does not come.
    bool wait_for_output(const std::string& text) {
        return wait_until([&] {
            const size_t found = output_.find(text, matched_);
            if (found == std::string::npos) return false;
            matched_ = found + text.size();
            return true;
        });
    }

    // Waits until the terminal is in the mode of a key read (non-canonical)
    // or of a line read (canonical).
    bool wait_for_key_mode(bool key_mode) {
        return wait_until([&] {
            termios now{};
            return tcgetattr(terminal_, &now) == 0 && ((now.c_lflag & ICANON) == 0) == key_mode;
        });
    }

    // Waits for the prompt and then for the terminal mode of its answer, and
    // types the answer: a line answer (with its Enter) or one key.
    bool answer_line(const std::string& prompt, const std::string& line) {
        return wait_for_output(prompt) && wait_for_key_mode(false) && type(line + "\r");
    }
    bool answer_key(const std::string& prompt, const std::string& key) {
        return wait_for_output(prompt) && wait_for_key_mode(true) && type(key);
    }

    bool type(const std::string& bytes) {
        return ::write(master_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }

    // Waits for the program to end and takes in all it wrote.
    Ending wait_for_end() {
        int status = 0;
        if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
            // Past the limit: killed, so that nothing waits on it for ever.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        ended_ = true;
        tcgetattr(terminal_, &settings_at_end_);
        // With the last slave descriptor closed the master reads what is left
        // and then reports the end.
        close(terminal_);
        terminal_ = -1;
        while (read_output(1000)) {
        }
        Ending ending;
        ending.exited = WIFEXITED(status);
        if (ending.exited) ending.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) ending.signal_number = WTERMSIG(status);
        return ending;
    }

    const std::string& output() const { return output_; }
    const Screen& screen() const { return screen_; }
    const termios& settings_at_start() const { return settings_at_start_; }
    const termios& settings_at_end() const { return settings_at_end_; }

private:
    // Whether entry ("NAME=value") names a variable that settings give anew.
    static bool overridden(const std::string& entry, const std::vector<std::string>& settings) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const auto& setting : settings)
            if (setting.compare(0, name.size(), name) == 0) return true;
        return false;
    }

    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    // Takes in what the program has written, waiting at most timeout_ms for
    // it (-1: without limit); false at the end of the output or when nothing
    // came.
    bool read_output(int timeout_ms) {
        pollfd input{master_, POLLIN, 0};
        if (poll(&input, 1, timeout_ms) <= 0) return false;
        char bytes[4096];
        const ssize_t got = ::read(master_, bytes, sizeof bytes);
        if (got <= 0) return false;
        const std::string text(bytes, size_t(got));
        output_ += text;
        screen_.feed(text);
        return true;
    }

    template <class Condition>
    bool wait_until(Condition condition) {
        const auto limit = std::chrono::steady_clock::now() + kSafetyLimit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            read_output(10);
        }
        return true;
    }

    int master_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string output_;
    size_t matched_ = 0;
    Screen screen_;
    termios settings_at_start_{};
    termios settings_at_end_{};
};

}  // namespace terminal_test
