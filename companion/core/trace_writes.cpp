#include "companion/core/trace_writes.h"

#include <cstdint>
#include <cstring>

namespace companion {
namespace {

constexpr uint8_t kChannel2OneShotLowByteWord = 0x90;  // the speaker's last connect step
constexpr uint8_t kChannel2SquareWaveWord = 0xB6;      // the speaker's release

// "1234", "1234.5" or "1234.125" in thousandths of a clock.
uint64_t trace_time(const char*& text, const char* end) {
    uint64_t whole = 0;
    while (text < end && *text >= '0' && *text <= '9') whole = whole * 10 + uint64_t(*text++ - '0');
    uint64_t fraction = 0, scale = kMilliclocksPerClock;
    if (text < end && *text == '.') {
        ++text;
        while (text < end && *text >= '0' && *text <= '9') {
            scale /= 10;
            fraction += uint64_t(*text++ - '0') * scale;
        }
    }
    return whole * kMilliclocksPerClock + fraction;
}

// "0x" and hexadecimal digits up to the next space or the end.
bool trace_hex(const char*& text, const char* end, unsigned& value) {
    if (end - text < 3 || text[0] != '0' || text[1] != 'x') return false;
    text += 2;
    value = 0;
    const char* first = text;
    for (; text < end && *text != ' '; ++text) {
        char c = *text;
        unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 16;
        if (digit == 16) return false;
        value = value * 16 + digit;
    }
    return text > first;
}

}  // namespace

void PlaybackWrites::take_line(const char* line, const char* end) {
    const char* at = line;
    const uint64_t time = trace_time(at, end);
    unsigned port = 0, value = 0;
    if (end - at <= 5 || std::memcmp(at, " out ", 5) != 0) return;
    at += 5;
    if (!trace_hex(at, end, port) || at >= end || *at++ != ' ' || !trace_hex(at, end, value)) return;
    take_port_write(time, uint16_t(port), uint8_t(value));
}

void PlaybackWrites::take_port_write(uint64_t time_milliclocks, uint16_t port, uint8_t value) {
    if (port == 0x43 && value == kChannel2OneShotLowByteWord) playing_ = true;
    else if (port == 0x43 && value == kChannel2SquareWaveWord) playing_ = false;
    else if (port == 0x42 && playing_) writes_.push_back({time_milliclocks, value});
}

}  // namespace companion
