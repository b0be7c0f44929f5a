// The two kinds of sample buffer behind one interface: a far pointer to a
// buffer that may span several 64 KB segments, indexed with 32 bits, or a
// near block of at most 64 KB, indexed with 16 bits.
#pragma once

#include <stdint.h>

#include "basics/far_pointer.h"
#include "platform/platform.h"

template <class Buffer>
struct SampleIndexOf {
    using Type = uint32_t;
};
template <>
struct SampleIndexOf<NearBlock> {
    using Type = uint16_t;
};
template <class Buffer>
using SampleIndex = typename SampleIndexOf<Buffer>::Type;

// The address of each far sample is formed anew from the buffer's start.
inline uint8_t sample_at(FarPtr buffer, uint32_t index) { return far_peek(far_add(buffer, index)); }
inline void store_sample(FarPtr buffer, uint32_t index, uint8_t value) { far_poke(far_add(buffer, index), value); }

// The near block's offsets stay within its segment: no carry, no far_add.
inline FarPtr near_address(NearBlock block, uint16_t index) {
    return FarPtr{uint16_t(block.offset + index), block.segment};
}
inline uint8_t sample_at(NearBlock block, uint16_t index) { return far_peek(near_address(block, index)); }
inline void store_sample(NearBlock block, uint16_t index, uint8_t value) {
    far_poke(near_address(block, index), value);
}

// Calls visit(index) for every sample that is converted and played: from
// offset 0, channel_step apart, below length. The index is compared with
// length as an unsigned 32-bit number.
template <class Buffer, class Visit>
void for_each_sample(uint32_t length, int16_t channel_step, Visit visit) {
    // Four samples a pass: the passes over all the samples (the range, the
    // conversion) are then mostly the work on each.
#pragma GCC unroll 4
    for (SampleIndex<Buffer> index = 0; index < length; index = SampleIndex<Buffer>(index + channel_step)) visit(index);
}
