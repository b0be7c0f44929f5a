// The console's answers as a stream of lines, shared by every host: one
// buffer from which the line, number and key reads take their answers, as
// the C runtime's stdin is shared, so that what one read leaves is there
// for the next. A key answer is the first character of a line of its own.
// Freestanding, so that the DOS build's console uses it too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

namespace console {

// The longest keystroke kept whole: an escape sequence of a function key.
inline constexpr size_t kKeystrokeMaxBytes = 16;

// One key as typed: its first byte is the key the program gets; the rest (an
// escape sequence, the rest of a UTF-8 character) is shown with it.
struct Keystroke {
    unsigned char bytes[kKeystrokeMaxBytes];
    size_t count = 0;
};

// The text that shows character on the console, as a terminal's own echo
// shows it: control characters as ^C, ^[ and so on, except the carriage
// return of Enter, which goes back to the start of the line as on DOS. The
// key just read is shown as the whole keystroke it came from. shown holds
// 2 * kKeystrokeMaxBytes; the result is its length.
size_t shown_text(const Keystroke& last_key, char character, char* shown);

class AnswerStream {
public:
    ConsoleRead read_line(char* buffer, uint16_t size);
    ConsoleRead read_number(int16_t& value);
    // A key answered on a line of its own; the line end that a number answer
    // left before it belongs to that answer, not to this one.
    ConsoleRead read_key_line(Keystroke& keystroke);
    // A key was read some other way (a terminal's raw input): what a number
    // answer left behind no longer counts as the number's line.
    void key_read_elsewhere() { after_number_ = false; }

protected:
    ~AnswerStream() = default;
    // Reads at most count bytes of input; 0 when it has ended.
    virtual size_t fill(unsigned char* bytes, size_t count) = 0;

private:
    static constexpr int kEnd = -1;  // what peek and take give when the input has ended
    int peek();
    int take();
    // Drops what is left of the current line, its newline included.
    void drop_line();

    // Answers are short lines, and on DOS the buffer lives in the 64 KB data
    // segment beside the near program's sample block. Zero at start, so that
    // an answer stream is constant-initialised: the DOS build runs no static
    // constructors.
    unsigned char buffer_[128] = {};
    size_t begin_ = 0;
    size_t end_ = 0;
    // A number answer stopped in the middle of its line.
    bool after_number_ = false;
};

// Bytes that follow a UTF-8 lead byte in the same character.
size_t utf8_continuation_count(unsigned char lead);

}  // namespace console
