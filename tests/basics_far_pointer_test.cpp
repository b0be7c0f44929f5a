// far_add against its definition, the normalised form of the linear address
// plus the count modulo 2^20: every offset with counts and segments at each
// carry and wrap, and every count below 2^20 from pointers at the edges.
#include <gtest/gtest.h>

#include <cstdint>

#include "basics/far_pointer.h"

namespace {

FarPtr normalised_sum(FarPtr pointer, uint32_t count) {
    const uint64_t linear = (uint64_t(pointer.segment) * 16 + pointer.offset + count) % (uint64_t(1) << 20);
    return FarPtr{uint16_t(linear % 16), uint16_t(linear / 16)};
}

// Counts one failure per call, so that a wrong form does not flood the log.
void expect_normalised_sum(FarPtr pointer, uint32_t count, int& failures) {
    const FarPtr expected = normalised_sum(pointer, count);
    const FarPtr formed = far_add(pointer, count);
    if (formed.offset == expected.offset && formed.segment == expected.segment) return;
    if (++failures <= 5)
        ADD_FAILURE() << std::hex << pointer.segment << ":" << pointer.offset << " + " << count << " gave "
                      << formed.segment << ":" << formed.offset << ", not " << expected.segment << ":"
                      << expected.offset;
}

TEST(FarPointerTest, EveryOffsetAtEachCarryAndWrap) {
    const uint16_t segments[] = {0x0000, 0x0001, 0x0FFF, 0x1000, 0x7FFF, 0xEFFF, 0xF000, 0xFFFE, 0xFFFF};
    const uint32_t counts[] = {0,       1,       15,       16,       0xFFF0,     0xFFFF,     0x10000,    0x10001,
                               0x84F1C, 0xFFFFF, 0x100000, 0x10000F, 0x7FFFFFFF, 0xFFFF0000, 0xFFFFFFF0, 0xFFFFFFFF};
    int failures = 0;
    for (uint32_t offset = 0; offset <= 0xFFFF; ++offset)
        for (uint16_t segment : segments)
            for (uint32_t count : counts) expect_normalised_sum(FarPtr{uint16_t(offset), segment}, count, failures);
    EXPECT_EQ(failures, 0);
}

TEST(FarPointerTest, EveryCountBelowOneMegabyteFromTheEdges) {
    const FarPtr pointers[] = {{0x0000, 0x0000}, {0x000F, 0x1234}, {0xFFFF, 0xFFFF}, {0x0010, 0xFFFF}};
    int failures = 0;
    for (FarPtr pointer : pointers)
        for (uint32_t count = 0; count < (uint32_t(1) << 20); ++count) expect_normalised_sum(pointer, count, failures);
    EXPECT_EQ(failures, 0);
}

}  // namespace
