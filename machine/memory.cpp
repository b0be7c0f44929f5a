/*
 * Keeps the address space in one host buffer and carves zeroed far and near blocks out of it. Both
 * allocators only move a next position upward, so blocks are never given back singly. A request
 * for zero bytes or too many returns null and moves nothing.
 */
#include "machine/memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace machine {

Memory::Memory(uint32_t free_far_bytes)
    // Zero pages from the system, not zeros written: a page is touched only
    // when the program uses it.
    : bytes_(static_cast<uint8_t*>(std::calloc(kAddressSpaceBytes, 1))), far_next_linear_(kFarHeapSegment * 16u),
      far_end_linear_(kFarHeapSegment * 16u + kFarBlockHeaderBytes + std::min(free_far_bytes, kFarHeapMaxBytes)),
      near_next_offset_(0) {
    if (bytes_ == nullptr) throw std::bad_alloc();
}

Memory::~Memory() { std::free(bytes_); }

uint32_t Memory::read32(uint32_t linear) const { return read16(linear) | uint32_t(read16(linear + 2)) << 16; }

void Memory::write32(uint32_t linear, uint32_t value) {
    write16(linear, uint16_t(value));
    write16(linear + 2, uint16_t(value >> 16));
}

uint32_t Memory::span(uint32_t linear, uint32_t count, uint8_t** bytes) {
    // The start wraps but the run does not: 8 bytes asked for at 0xFFFFE give 2.
    linear %= kAddressSpaceBytes;
    *bytes = bytes_ + linear;
    return std::min(count, kAddressSpaceBytes - linear);
}

uint32_t Memory::far_free_bytes() const {
    uint32_t data_start = far_next_linear_ + kFarBlockHeaderBytes;
    // Paragraph rounding can carry the next header past the heap's end, where the unsigned
    // subtraction would wrap.
    return far_end_linear_ > data_start ? far_end_linear_ - data_start : 0;
}

FarPtr Memory::far_alloc_zeroed(uint32_t size_bytes) {
    if (size_bytes == 0 || size_bytes > far_free_bytes()) return FarPtr{0, 0};
    uint32_t data_start = far_next_linear_ + kFarBlockHeaderBytes;
    std::memset(bytes_ + data_start, 0, size_bytes);
    // Blocks take whole paragraphs.
    far_next_linear_ = (data_start + size_bytes + 15u) & ~15u;
    // A first block of 100 bytes returns 1B10:0004 and puts the next header at 0x1B170.
    return normalised(data_start);
}

uint8_t* Memory::near_alloc_zeroed(uint16_t size_bytes) {
    uint32_t data_start = near_next_offset_ + kNearBlockHeaderBytes;
    // The sum is 32 bits wide, so a first block of 65534 bytes reaches 0x10000 exactly and fits.
    if (size_bytes == 0 || data_start + size_bytes > 0x10000u) return nullptr;
    near_next_offset_ = data_start + size_bytes;
    uint8_t* block = bytes_ + kDataSegment * 16u + data_start;
    std::memset(block, 0, size_bytes);
    return block;
}

}  // namespace machine
