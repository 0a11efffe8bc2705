// Short decimals to doubles: the reader too large to inline, rounding
// through a 128-bit product or quotient.
#include "klp_float_short.h"

#include <cmath>
#include <cstring>

namespace klpi {

namespace {

// m x 2^b, plus a sticky part below 2^b when `sticky`, rounded once to a
// double (m > 0).
double round_u128(unsigned __int128 m, int64_t b, bool sticky, bool neg) noexcept {
    const uint64_t hi = static_cast<uint64_t>(m >> 64);
    const int bits = hi != 0 ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(static_cast<uint64_t>(m));
    const int64_t top = bits - 1 + b;
    if (top > 1023) return neg ? -HUGE_VAL : HUGE_VAL;
    int64_t q = top - 52;
    if (q < -1074) q = -1074;
    const int64_t shift = q - b;
    uint64_t mant;
    if (shift <= 0) {
        mant = static_cast<uint64_t>(m << -shift);  // exact: fewer than 54 bits
    } else if (shift >= 128) {
        return neg ? -0.0 : 0.0;  // below half the smallest quantum
    } else {
        mant = static_cast<uint64_t>(m >> shift);
        const unsigned __int128 rem = m & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rem > half || (rem == half && (sticky || (mant & 1) != 0))) ++mant;
    }
    const double v = std::ldexp(static_cast<double>(mant), static_cast<int>(q));  // exact
    return neg ? -v : v;
}

}  // namespace

// 10^|e10| as a 64-bit integer, D times it or D divided by it in 128 bits.
bool decimal_u128(uint64_t D, int64_t e10, bool neg, double *out) noexcept {
    if (e10 < -19 || e10 > 19) return false;
    uint64_t p = 1;
    for (int64_t i = 0; i < (e10 < 0 ? -e10 : e10); ++i) p *= 10;
    if (e10 >= 0) {
        *out = round_u128(static_cast<unsigned __int128>(D) * p, 0, false, neg);
        return true;
    }
    // D x 2^s / 10^k with the dividend at 127 bits: a quotient of at least
    // 63 bits and the remainder as the sticky part.
    const int s = 127 - (64 - __builtin_clzll(D));
    const unsigned __int128 num = static_cast<unsigned __int128>(D) << s;
    const unsigned __int128 quo = num / p;
    *out = round_u128(quo, -s, num % p != 0, neg);
    return true;
}

}  // namespace klpi
