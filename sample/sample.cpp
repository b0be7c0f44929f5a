#include "sample/sample.h"

void write_file_size(uint32_t length) {
    console_out("File size = ");
    console_out(decimal_text(length).digits);
    console_out(" bytes\n\n");
}

uint32_t read_whole(int16_t handle, FarPtr start) {
    // 65534, not 65535: a successful read can then never return 0xFFFF, the
    // error value.
    const uint16_t request_bytes = 0xFFFE;
    uint32_t total = 0;
    FarPtr position = start;
    for (;;) {
        uint16_t count = dos_read(handle, position, request_bytes);
        if (count == 0) return total;
        if (count == 0xFFFF) return 0;
        // Reads may deliver less than asked; go on from what arrived.
        total += count;
        position = far_add(position, count);
    }
}
