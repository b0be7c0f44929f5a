// Normalised far pointers: offset 0 to 15, so every linear address below
// 1 MB has exactly one form.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// The normalised form of (linear address of pointer + count) modulo 2^20.
// Inline: every sample's address is formed with it.
inline FarPtr far_add(FarPtr pointer, uint32_t count) {
    // In 16-bit steps, as the segmented machine does it: the low word goes to
    // the offset with its carry worth 0x1000 paragraphs, the high word
    // (modulo 16, the 1 MB wrap) to the segment; then the offset's whole
    // paragraphs move to the segment.
    uint32_t offset_sum = uint32_t(pointer.offset) + uint16_t(count);
    uint16_t segment = pointer.segment;
    if (offset_sum > 0xFFFFu) segment = uint16_t(segment + 0x1000u);
    segment = uint16_t(segment + ((count >> 16) & 0x0Fu) * 0x1000u);
    uint16_t offset = uint16_t(offset_sum);
    segment = uint16_t(segment + offset / 16u);
    return FarPtr{uint16_t(offset % 16u), segment};
}

// A far pointer is null when its normalised form is 0:0.
inline bool far_is_null(FarPtr pointer) { return ((uint32_t(pointer.segment) * 16u + pointer.offset) & 0xFFFFFu) == 0; }
