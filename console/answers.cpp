/*
 * Splits input bytes into line, number and key answers, and builds the text that echoes a key. The
 * reads share one buffer, which peek refills through fill only once it is used up. A number read
 * stops right behind its digits; a line read then gets the rest of that line, while a key read
 * drops it, guided by after_number_.
 */
#include "console/answers.h"

namespace console {
namespace {

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_utf8_continuation(int c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

size_t utf8_continuation_count(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF7) return 3;
    return 0;
}

size_t shown_text(const Keystroke& last_key, char character, char* shown) {
    const unsigned char single = uint8_t(character);
    const bool whole_keystroke = last_key.count > 0 && last_key.bytes[0] == single;
    const unsigned char* bytes = whole_keystroke ? last_key.bytes : &single;
    const size_t count = whole_keystroke ? last_key.count : 1;
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        if (byte == '\r' || (byte >= 0x20 && byte != 0x7F)) {
            shown[length++] = char(byte);
        } else {
            // Flipping bit 6 gives the character after the caret: 0x03 shows as ^C and 0x7F as ^?.
            // One byte can thus take two places in shown.
            shown[length++] = '^';
            shown[length++] = char(byte ^ 0x40);
        }
    }
    return length;
}

int AnswerStream::peek() {
    if (begin_ == end_) {
        begin_ = 0;
        end_ = fill(buffer_, sizeof buffer_);
        if (end_ == 0) return kEnd;
    }
    return buffer_[begin_];
}

int AnswerStream::take() {
    const int c = peek();
    if (c != kEnd) ++begin_;
    return c;
}

void AnswerStream::drop_line() {
    for (int c = take(); c != kEnd && c != '\n'; c = take()) {
    }
}

ConsoleRead AnswerStream::read_line(char* buffer, uint16_t size) {
    after_number_ = false;
    int c = take();
    if (c == kEnd) return ConsoleRead::ended;
    // One place is kept for the closing NUL, so size 4 stores three characters. A longer line is
    // still consumed to its end, so its tail cannot pass for the next answer.
    const uint16_t room = size > 0 ? uint16_t(size - 1) : 0;
    uint16_t length = 0;
    // A NUL byte would cut the answer short as a string: such a line is
    // refused whole, as one too long for the buffer is.
    bool too_long = false;
    for (; c != kEnd && c != '\n'; c = take()) {
        if (length < room && c != '\0') buffer[length++] = char(c);
        else too_long = true;
    }
    if (size > 0) buffer[length] = '\0';
    return too_long ? ConsoleRead::too_long : ConsoleRead::done;
}

ConsoleRead AnswerStream::read_number(int16_t& value) {
    int c = peek();
    // Newlines count as space here, so blank lines before a number are skipped.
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
    // 70000 has wrapped to 4464 by now, and 40000 comes out as -25536.
    value = int16_t(negative ? uint16_t(0u - magnitude) : magnitude);
    after_number_ = true;
    return ConsoleRead::done;
}

ConsoleRead AnswerStream::read_key_line(Keystroke& keystroke) {
    keystroke.count = 0;
    // After 42 and Enter the newline is still unread and would otherwise be taken as an Enter key.
    if (after_number_) drop_line();
    after_number_ = false;
    const int first = take();
    if (first == kEnd) return ConsoleRead::ended;
    if (first == '\n') {
        keystroke.bytes[keystroke.count++] = '\r';  // an empty line is Enter
    } else {
        keystroke.bytes[keystroke.count++] = uint8_t(first);
        // Peeking before taking leaves a newline that cuts a character short to drop_line, which
        // would otherwise swallow the next line.
        for (size_t more = utf8_continuation_count(uint8_t(first)); more > 0 && is_utf8_continuation(peek()); --more)
            keystroke.bytes[keystroke.count++] = uint8_t(take());
        drop_line();
    }
    return ConsoleRead::done;
}

}  // namespace console
