#include "machine/trace.h"

#include <cerrno>

#include "machine/time.h"

namespace machine {
std::string format_trace_time(uint64_t time_units) {
    std::string text = std::to_string(time_units / kUnitsPerClock);
    uint32_t fraction = uint32_t(time_units % kUnitsPerClock);
    if (fraction != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%03u", fraction);
        std::string decimals(digits);
        while (decimals.back() == '0') decimals.pop_back();
        text += decimals;
    }
    return text;
}

void Trace::line(uint64_t time_units, const char* what) {
    std::string time = format_trace_time(time_units);
    if (std::fprintf(file_, "%s %s\n", time.c_str(), what) < 0 && write_error_ == 0) write_error_ = errno;
}

void Trace::port_write(uint64_t time_units, uint16_t port, uint8_t value) {
    if (!file_) return;
    char what[32];
    std::snprintf(what, sizeof what, "out 0x%02x 0x%02x", port, value);
    line(time_units, what);
}

void Trace::port_read(uint64_t time_units, uint16_t port, uint8_t value) {
    if (!file_) return;
    char what[32];
    std::snprintf(what, sizeof what, "in 0x%02x 0x%02x", port, value);
    line(time_units, what);
}

void Trace::interrupt(uint64_t time_units, uint8_t line_number) {
    if (!file_) return;
    char what[16];
    std::snprintf(what, sizeof what, "irq %u", line_number);
    line(time_units, what);
}

void Trace::vector(uint64_t time_units, uint8_t number, uint16_t segment, uint16_t offset) {
    if (!file_) return;
    char what[40];
    std::snprintf(what, sizeof what, "vector 0x%02x %04x:%04x", number, segment, offset);
    line(time_units, what);
}

}  // namespace machine
