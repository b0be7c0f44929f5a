// Normalised far pointers: offset 0 to 15, so every linear address below
// 1 MB has exactly one form.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The normalised form of (linear address of pointer + count) modulo 2^20.
// Inline: every sample's address is formed with it.
inline FarPtr far_add(FarPtr pointer, uint32_t count) {
    // The linear address plus the count, in 32 bits: its low four bits are
    // the offset and the next sixteen the segment, which makes the 1 MB
    // wrap. A sum past 2^32 loses only bits above those 20.
    const uint32_t sum = uint32_t(pointer.segment) * 16u + pointer.offset + count;
    return FarPtr{uint16_t(sum & 0x0Fu), uint16_t(sum >> 4)};
}

// A far pointer is null when its normalised form is 0:0.
inline bool far_is_null(FarPtr pointer) { return ((uint32_t(pointer.segment) * 16u + pointer.offset) & 0xFFFFFu) == 0; }
