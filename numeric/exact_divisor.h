// floor(x / d) and the remainder for a divisor fixed in advance, by one
// multiplication with its reciprocal and one correction: the machine divides
// on every port access and every polling batch, the renderer on every change
// of the line, and a divide instruction costs tens of cycles. Exact for every
// 64-bit x. Plain C++ with nothing of the machine or the renderer, so that
// both use this one.
//
// With r = floor((2^64 - 1) / d), d * r > 2^64 - 1 - d, so x * r / 2^64
// falls short of x / d by less than x / 2^64 < 1: the estimate
// floor(x * r / 2^64) is the quotient or one below it.
#pragma once

#include <cstdint>

namespace numeric {

class ExactDivisor {
public:
    ExactDivisor() = default;
    explicit ExactDivisor(uint64_t divisor) : divisor_(divisor), reciprocal_(UINT64_MAX / divisor) {}

    uint64_t divisor() const { return divisor_; }
    // x = quotient * divisor + remainder.
    uint64_t divide(uint64_t x, uint64_t& remainder) const {
        uint64_t quotient = uint64_t(((unsigned __int128)x * reciprocal_) >> 64);
        remainder = x - quotient * divisor_;
        // Without a branch: whether it is short is as good as random.
        const uint64_t short_by_one = remainder >= divisor_;
        remainder -= divisor_ & (0 - short_by_one);
        return quotient + short_by_one;
    }
    uint64_t divide(uint64_t x) const {
        uint64_t remainder;
        return divide(x, remainder);
    }

private:
    uint64_t divisor_ = 1;
    uint64_t reciprocal_ = UINT64_MAX;
};

}  // namespace numeric
