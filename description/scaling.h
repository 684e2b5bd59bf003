// Integer scaling between bytes, sample frames and milliseconds.
#pragma once

#include <cstdint>
#include <limits>

namespace vek {

// a * b / c in 64-bit arithmetic (the product kept exact), truncated; 0 when
// c is 0 or the quotient does not fit.
inline int64_t ScaleOrZero(int64_t a, int64_t b, int64_t c)
{
    if (c == 0) return 0;
    const __int128 quotient = __int128(a) * b / c;
    if (quotient > std::numeric_limits<int64_t>::max() || quotient < std::numeric_limits<int64_t>::min()) return 0;
    return int64_t(quotient);
}

}  // namespace vek
