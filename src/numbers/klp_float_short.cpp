// Short decimals to doubles: the readers too large to inline, rounding
// through a 128-bit power of five or a 128-bit product or quotient.
#include "klp_float_short.h"

#include <cmath>
#include <cstring>

#include "klp_pow5_table.h"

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

// D x 10^q from the product of D and the 128-bit power of five of the
// table. With 5^q = E x 2^s, the table's T is E itself for 0 <= q <= 55,
// E rounded down for larger q and up for negative q, so the 192-bit product
// X = w x T of the normalised digits w misses w x E by less than w < 2^64.
// The bits below the 53 kept ones decide the rounding unless they lie within
// 2^64 of the midpoint, where the true product could be on its other side:
// then (about once in 2^73) false, as for a result that is no normal double.
bool decimal_pow5(uint64_t D, int64_t q, bool neg, double *out) noexcept {
    using u128 = unsigned __int128;
    if (q < kPow5First || q > kPow5Last) return false;
    const Pow5Row &r = kPow5[q - kPow5First];
    const int lz = __builtin_clzll(D);
    const uint64_t w = D << lz;
    const u128 a = static_cast<u128>(w) * r.hi;
    const u128 b = static_cast<u128>(w) * r.lo;
    // X = x2 x 2^128 + x1 x 2^64 + x0, at least 2^190.
    const u128 mid = (a & ~uint64_t{0}) + (b >> 64);
    const uint64_t x0 = static_cast<uint64_t>(b);
    const uint64_t x1 = static_cast<uint64_t>(mid);
    const uint64_t x2 = static_cast<uint64_t>(a >> 64) + static_cast<uint64_t>(mid >> 64);
    const int top = static_cast<int>(x2 >> 63);  // X's top bit is 190 + top
    const int below = 10 + top;                   // bits of x2 under the 53 kept ones
    uint64_t m = x2 >> below;
    // The bits under m: f over x1 over x0; the midpoint is h over zeros.
    const uint64_t f = x2 & ((uint64_t{1} << below) - 1);
    const uint64_t h = uint64_t{1} << (below - 1);
    bool up;
    if (q >= 0 && q <= 55) {
        up = f > h || (f == h && (x1 != 0 || x0 != 0 || (m & 1) != 0));
    } else {
        // Within 2^64 of the midpoint: f:x1 is h:0 or just under it.
        if ((f == h && x1 == 0) || (f + 1 == h && x1 == ~uint64_t{0})) return false;
        up = f >= h;
    }
    // X = m x 2^(138 + top) and more: the value is X x 2^(s + q - lz).
    int64_t e2 = 138 + top + r.s + q - lz;
    if (e2 + 52 + 1023 < 1) return false;  // subnormal or zero
    m += up ? 1 : 0;
    if (m == uint64_t{1} << 53) {
        m >>= 1;
        ++e2;
    }
    if (e2 + 52 + 1023 > 2046) return false;  // infinite
    const uint64_t bits = (neg ? uint64_t{1} << 63 : 0) | (static_cast<uint64_t>(e2 + 52 + 1023) << 52) |
                          (m & ((uint64_t{1} << 52) - 1));
    std::memcpy(out, &bits, sizeof bits);
    return true;
}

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
