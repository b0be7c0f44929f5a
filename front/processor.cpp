#include "front/processor.h"

#include "basics/fail.h"
#include "platform/platform.h"

int16_t processor_class() {
    // The 8086/8088 has FLAGS bits 12 to 15 stuck at 1; an 80286 in real mode
    // reads them back as written. FLAGS is put back afterwards, so the test
    // leaves the interrupt flag as it found it.
    uint16_t saved = flags_read();
    flags_write(0);
    uint16_t high_bits = uint16_t(flags_read() & 0xF000);
    flags_write(saved);
    return high_bits == 0xF000 ? 80 : 280;
}

void check_processor() {
    if (processor_class() < 280) fail("80286 or better processor required");
}
