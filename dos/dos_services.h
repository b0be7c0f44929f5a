// The DOS and BIOS calls the DOS platform is made of, for its own files.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

namespace dos {

// Registers in and out of an int 21h call; ds is the segment of DS:DX.
struct Registers {
    uint16_t ax = 0;
    uint16_t bx = 0;
    uint16_t cx = 0;
    uint16_t dx = 0;
    uint16_t ds = 0;
};

// The program's own data segment and its PSP (set by the start-up code).
uint16_t data_segment();
uint16_t psp_segment();

// int 21h; false when DOS reports an error (carry set).
bool call(Registers& registers);

// Writes count bytes from the data segment to a handle as they stand.
void write_bytes(uint16_t handle, const char* bytes, uint16_t count);

// A far block of whole paragraphs (function 48h); segment 0 when memory is
// short.
uint16_t allocate_paragraphs(uint16_t paragraphs);

}  // namespace dos

// The start of a run and its end, before the program's exit: nothing in the
// plain build; the trace build records the port accesses between them.
void ports_start();
void ports_finish();
