// The real-mode address space of the PC: 1 MB of bytes, the far heap of the
// running program in conventional memory, and its 64 KB data segment.
//
// Layout of conventional memory (assumed: a 640 KB machine running DOS with
// its kernel loaded high, as DOS 5 and later allow):
//
//   0000:0000  interrupt vector table            1 KB
//   0040:0000  BIOS data area (tick count at 0040:006C)
//   0050:0000  DOS, drivers, command interpreter  up to 0700:0000
//   0700:0000  the program's PSP and code         17 KB
//   0B10:0000  the program's data segment         64 KB
//   1B10:0000  the far heap                       up to A000:0000 (640 KB)
//
// Far blocks carry a 4-byte header in front, as the C runtimes' far heaps do,
// so a block starts at offset 4 of its paragraph: normalised, offset below 16.
// Near blocks in the data segment carry a 2-byte header, so the segment holds
// one block of at most 65534 bytes.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace machine {

inline constexpr uint32_t kAddressSpaceBytes = 1u << 20;
inline constexpr uint16_t kProgramSegment = 0x0700;
inline constexpr uint16_t kDataSegment = 0x0B10;
inline constexpr uint16_t kFarHeapSegment = 0x1B10;
inline constexpr uint32_t kConventionalEndLinear = 0xA0000;
inline constexpr uint32_t kFarBlockHeaderBytes = 4;
inline constexpr uint32_t kNearBlockHeaderBytes = 2;
// The most the far heap can offer in one block.
inline constexpr uint32_t kFarHeapMaxBytes = kConventionalEndLinear - kFarHeapSegment * 16u - kFarBlockHeaderBytes;

inline constexpr uint32_t linear_address(FarPtr pointer) {
    return (uint32_t(pointer.segment) * 16u + pointer.offset) % kAddressSpaceBytes;
}
inline constexpr FarPtr normalised(uint32_t linear) { return FarPtr{uint16_t(linear % 16u), uint16_t(linear / 16u)}; }

class Memory {
public:
    // free_far_bytes: what the far heap offers, at most kFarHeapMaxBytes.
    explicit Memory(uint32_t free_far_bytes);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    uint8_t* base() { return bytes_; }
    const uint8_t* base() const { return bytes_; }
    uint8_t read(uint32_t linear) const { return bytes_[linear % kAddressSpaceBytes]; }
    void write(uint32_t linear, uint8_t value) { bytes_[linear % kAddressSpaceBytes] = value; }
    uint16_t read16(uint32_t linear) const { return uint16_t(read(linear) | read(linear + 1) << 8); }
    void write16(uint32_t linear, uint16_t value) {
        write(linear, uint8_t(value));
        write(linear + 1, uint8_t(value >> 8));
    }
    uint32_t read32(uint32_t linear) const;
    void write32(uint32_t linear, uint32_t value);
    // Host view of count bytes from linear on; count is cut at the top of the
    // address space. Returns the count that fits.
    uint32_t span(uint32_t linear, uint32_t count, uint8_t** bytes);

    uint32_t far_free_bytes() const;
    FarPtr far_alloc_zeroed(uint32_t size_bytes);
    uint8_t* near_alloc_zeroed(uint16_t size_bytes);

private:
    uint8_t* bytes_;             // kAddressSpaceBytes, owned
    uint32_t far_next_linear_;   // the next far block's header
    uint32_t far_end_linear_;    // the end of the far heap
    uint32_t near_next_offset_;  // in the data segment, 32 bits to hold 65536
};

}  // namespace machine
