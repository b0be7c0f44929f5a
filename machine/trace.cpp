#include "machine/trace.h"

#include <cerrno>

#include "machine/time.h"

// A trace of a long run has millions of lines: each is put together by hand
// in a small buffer and written in one call, since printf-style formatting
// cost five times the run's own work.
namespace machine {
namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
}  // namespace

// One line under construction; every line is far shorter than its room.
class TraceLine {
public:
    void text(const char* characters) {
        while (*characters != '\0') bytes_[length_++] = *characters++;
    }
    void character(char c) { bytes_[length_++] = c; }
    void decimal(uint64_t value) {
        char digits[20];
        size_t count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0) bytes_[length_++] = digits[--count];
    }
    // At least min_digits hexadecimal digits, more where the value needs them.
    void hexadecimal(uint32_t value, size_t min_digits) {
        size_t digits = 1;
        while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
        if (digits < min_digits) digits = min_digits;
        while (digits > 0) bytes_[length_++] = kHexDigits[(value >> (4 * --digits)) & 0xF];
    }
    // TIME: whole timer clocks, then up to three decimals without trailing zeros.
    void time(uint64_t time_units) {
        decimal(time_units / kUnitsPerClock);
        uint32_t fraction = uint32_t(time_units % kUnitsPerClock);
        if (fraction == 0) return;
        character('.');
        for (uint32_t place = kUnitsPerClock / 10; fraction != 0; place /= 10) {
            character(char('0' + fraction / place));
            fraction %= place;
        }
    }
    const char* data() const { return bytes_; }
    size_t length() const { return length_; }

private:
    char bytes_[64];
    size_t length_ = 0;
};

std::string format_trace_time(uint64_t time_units) {
    TraceLine line;
    line.time(time_units);
    return std::string(line.data(), line.length());
}

void Trace::port_access(uint64_t time_units, const char* direction, uint16_t port, uint8_t value) {
    if (!file_) return;
    TraceLine line;
    line.time(time_units);
    line.text(direction);
    line.hexadecimal(port, 2);
    line.text(" 0x");
    line.hexadecimal(value, 2);
    write(line);
}

void Trace::record_port_write(uint64_t time_units, uint16_t port, uint8_t value) {
    if (listener_) listener_->port_event({time_units, PortEvent::Kind::port_write, port, value, 0, 0});
    port_access(time_units, " out 0x", port, value);
}

void Trace::record_port_read(uint64_t time_units, uint16_t port, uint8_t value) {
    if (listener_) listener_->port_event({time_units, PortEvent::Kind::port_read, port, value, 0, 0});
    port_access(time_units, " in 0x", port, value);
}

void Trace::record_interrupt(uint64_t time_units, uint8_t line_number) {
    if (listener_) listener_->port_event({time_units, PortEvent::Kind::interrupt, line_number, 0, 0, 0});
    if (!file_) return;
    TraceLine line;
    line.time(time_units);
    line.text(" irq ");
    line.decimal(line_number);
    write(line);
}

void Trace::vector(uint64_t time_units, uint8_t number, uint16_t segment, uint16_t offset) {
    if (listener_) listener_->port_event({time_units, PortEvent::Kind::vector, number, 0, segment, offset});
    if (!file_) return;
    TraceLine line;
    line.time(time_units);
    line.text(" vector 0x");
    line.hexadecimal(number, 2);
    line.character(' ');
    line.hexadecimal(segment, 4);
    line.character(':');
    line.hexadecimal(offset, 4);
    write(line);
}

// The first failed write's error is kept.
void Trace::write(TraceLine& line) {
    line.character('\n');
    if (std::fwrite(line.data(), 1, line.length(), file_) != line.length() && write_error_ == 0)
        write_error_ = errno != 0 ? errno : EIO;
}

}  // namespace machine
