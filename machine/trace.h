// The port trace: one line per port access and per interrupt taken, in the
// order they happen, stamped with the virtual time. The format is a public
// interface, kept stable:
//
//   TIME out PORT VALUE     a byte written to an I/O port
//   TIME in PORT VALUE      a byte read from an I/O port
//   TIME irq LINE           the processor takes an interrupt request
//   TIME vector NUMBER SEGMENT:OFFSET
//                           the program sets an interrupt vector (DOS 25h)
//
// TIME counts timer input clocks (1193182 Hz) since power-on: an integer, or
// a decimal with up to three places where the access falls between clocks.
// PORT and VALUE are hexadecimal with a 0x prefix, at least two digits
// ("1234 out 0x42 0x21", "1234.5 in 0x61 0x23"); LINE is decimal; NUMBER
// is hexadecimal like PORT, SEGMENT and OFFSET four hexadecimal digits each
// ("1300 vector 0x08 f000:fea5").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/host_interface.h"

namespace machine {

class TraceLine;  // one line as it is put together

class Trace {
public:
    // Writes into file from now on (null: nowhere). The file stays its
    // owner's to flush and close.
    void attach(FILE* file) {
        file_ = file;
        records_ = file_ || listener_;
    }
    // Tells listener of every line as values as well (null: nobody).
    void listen(PortEventListener* listener) {
        listener_ = listener;
        records_ = file_ || listener_;
    }
    bool enabled() const { return file_ != nullptr; }
    // Whether the lines go anywhere: a file or a listener.
    bool records() const { return records_; }
    // The error number of the first write that failed (a full disk), or 0.
    int write_error() const { return write_error_; }
    // Every port access of a run comes here: without a file or a listener
    // only the look at them is paid.
    void port_write(uint64_t time_units, uint16_t port, uint8_t value) {
        if (records_) record_port_write(time_units, port, value);
    }
    void port_read(uint64_t time_units, uint16_t port, uint8_t value) {
        if (records_) record_port_read(time_units, port, value);
    }
    void interrupt(uint64_t time_units, uint8_t line) {
        if (records_) record_interrupt(time_units, line);
    }
    void vector(uint64_t time_units, uint8_t number, uint16_t segment, uint16_t offset);

private:
    void record_port_write(uint64_t time_units, uint16_t port, uint8_t value);
    void record_port_read(uint64_t time_units, uint16_t port, uint8_t value);
    void record_interrupt(uint64_t time_units, uint8_t line);
    void port_access(uint64_t time_units, const char* direction, uint16_t port, uint8_t value);
    void write(TraceLine& line);
    FILE* file_ = nullptr;
    PortEventListener* listener_ = nullptr;
    bool records_ = false;  // file_ or listener_: looked at on every access
    int write_error_ = 0;
};

// TIME as the trace writes it.
std::string format_trace_time(uint64_t time_units);

}  // namespace machine
