// floor(x / d) for a divisor fixed in advance, by one multiplication: the
// machine divides on every port access and every polling batch, and a
// divide instruction costs tens of cycles.
//
// With shift = 63 + floor(log2 d) and m = ceil(2^shift / d), m fits 64 bits
// and its rounding error e = m * d - 2^shift is below d, so
// (x * m) >> shift == floor(x / d) for every x with e * x < 2^shift, which
// holds for all x below 2^62. Larger x take the plain division.
#pragma once

#include <bit>
#include <cstdint>

namespace machine {

class ExactDivisor {
public:
    ExactDivisor() = default;
    explicit ExactDivisor(uint64_t divisor)
        : divisor_(divisor),
          shift_(63 + unsigned(std::bit_width(divisor) - 1)),
          multiplier_(uint64_t((((unsigned __int128)1 << shift_) + divisor - 1) / divisor)) {}

    uint64_t divisor() const { return divisor_; }
    uint64_t divide(uint64_t x) const {
        if (x >> 62) return x / divisor_;
        return uint64_t((unsigned __int128)x * multiplier_ >> shift_);
    }

private:
    uint64_t divisor_ = 1;
    unsigned shift_ = 63;
    uint64_t multiplier_ = uint64_t(1) << 63;
};

}  // namespace machine
