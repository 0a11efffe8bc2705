// Short decimals to doubles: texts of at most 19 significant digits read
// into a 64-bit integer and rounded from it with integer arithmetic or one
// exact floating-point step. Each reader says false for what it cannot round
// exactly, leaving it to the general decimal reader.
#ifndef KLP_FLOAT_SHORT_H
#define KLP_FLOAT_SHORT_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "klp_pow5_table.h"

namespace klpi {

inline constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// D x 10^e10 for D below 2^53 and e10 within 22 of 0: the digits and the
// power of ten are exact doubles, so one multiplication or division rounds
// once, to nearest unless the caller set another direction.
inline double exact_scaled(uint64_t D, int64_t e10, bool neg) noexcept {
    double v = static_cast<double>(D);
    v = e10 >= 0 ? v * kExactPow10[e10] : v / kExactPow10[-e10];
    return neg ? -v : v;
}

// Eight ASCII decimal digits in v, the first in its lowest byte.
inline bool eight_digits(uint64_t v) noexcept {
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
    return (v & kHigh) == kZeros && ((v + 0x0606060606060606ull) & kHigh) == kZeros;
}

// Their value: neighbouring digits joined into pairs, pairs into fours,
// fours into the eight (no lane ever overflows into the next).
inline uint64_t eight_value(uint64_t v) noexcept {
    v -= 0x3030303030303030ull;
    v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFull;
    v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFull;
    return (v * 10000 + (v >> 32)) & 0xFFFFFFFFull;
}

// The decimal digits from p on, appended to D and counted in n, eight at a
// time where they are; stops at the first other byte, or once n is past 19
// (D then means nothing).
[[gnu::always_inline]] inline const char *append_digits(const char *p, const char *end, uint64_t &D,
                                                     unsigned &n) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8 && n <= 19) {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            if (!eight_digits(v)) break;
            D = D * 100000000u + eight_value(v);
            n += 8;
            p += 8;
        }
    }
    for (unsigned d; p < end && n <= 19 && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p, ++n)
        D = D * 10 + d;
    return p;
}

// A decimal of at most 19 significant digits and an exponent of at most 4
// digits, p..end being the text after its sign: its digits D (not zero),
// their count from the first non-zero one and the power of ten e10 with
// value D x 10^e10. False for any other text (zeros too, for their sign),
// left to the other readers.
inline bool short_digits(const char *p, const char *end, uint64_t *D_out, unsigned *sig_out, int64_t *e10_out) noexcept {
    uint64_t D = 0;
    unsigned sig = 0;  // digits from the first non-zero one
    const char *const start = p;
    while (p < end && *p == '0') ++p;
    p = append_digits(p, end, D, sig);
    bool digits = p != start;
    int64_t scale = 0;  // digits after the point
    if (p < end && *p == '.') {
        const char *const frac = ++p;
        if (sig == 0)
            while (p < end && *p == '0') ++p;
        p = append_digits(p, end, D, sig);
        scale = p - frac;
        digits = digits || p != frac;
    }
    if (sig > 19) return false;
    if (!digits || D == 0) return false;
    int64_t e = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool eneg = false;
        if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
        if (p == end || end - p > 4) return false;
        for (; p < end; ++p) {
            const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
            if (d > 9) return false;
            e = e * 10 + d;
        }
        if (eneg) e = -e;
    }
    if (p != end) return false;
    *D_out = D;
    *sig_out = sig;
    *e10_out = e - scale;
    return true;
}

// The decimal digits from p on, appended to D, while the text is known to
// hold fewer than 20 of them (D cannot overflow).
[[gnu::always_inline]] inline const char *append_few_digits(const char *p, const char *end, uint64_t &D) noexcept {
    for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p) D = D * 10 + d;
    return p;
}

// short_digits for a text of at most 19 bytes after its sign, the common
// case: no digit count is kept (fewer than 20 digits fit 64 bits), and the
// fraction is read eight digits at a time where it has them. The same
// answers as short_digits for every such text, less its digit count.
inline bool brief_digits(const char *p, const char *end, uint64_t *D_out, int64_t *e10_out) noexcept {
    if (end - p > 19) return false;
    uint64_t D = 0;
    p = append_few_digits(p, end, D);
    int64_t e = 0;
    if (p < end && *p == '.') {
        const char *const frac = ++p;
        if constexpr (std::endian::native == std::endian::little) {
            for (uint64_t v; end - p >= 8 && (std::memcpy(&v, p, sizeof v), eight_digits(v)); p += 8)
                D = D * 100000000u + eight_value(v);
        }
        p = append_few_digits(p, end, D);
        e = frac - p;
    }
    if (D == 0) return false;  // no digits, or zeros (their sign is the general reader's)
    if (p < end) {
        if (*p != 'e' && *p != 'E') return false;
        ++p;
        bool eneg = false;
        if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
        if (p == end || end - p > 4) return false;
        int64_t x = 0;
        for (; p < end; ++p) {
            const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
            if (d > 9) return false;
            x = x * 10 + d;
        }
        e += eneg ? -x : x;
    }
    *D_out = D;
    *e10_out = e;
    return true;
}

// D x 10^q (D > 0) rounded to nearest, ties to even, when the result is a
// normal double, through a 128-bit power of five (integer arithmetic only:
// the caller's rounding direction does not matter). False for any other
// result, and for the rare products too close to a midpoint to decide.
//
// D x 10^q from the product of D and the 128-bit power of five of the
// table. With 5^q = E x 2^s, the table's T is E itself for 0 <= q <= 55,
// E rounded down for larger q and up for negative q, so the 192-bit product
// X = w x T of the normalised digits w misses w x E by less than w < 2^64.
// The bits below the 53 kept ones decide the rounding unless they lie within
// 2^64 of the midpoint, where the true product could be on its other side:
// then (about once in 2^73) false, as for a result that is no normal double.
inline bool decimal_pow5(uint64_t D, int64_t q, bool neg, double *out) noexcept {
    using u128 = unsigned __int128;
    if (q < kPow5First || q > kPow5Last) return false;
    const Pow5Row &r = kPow5[q - kPow5First];
    const int lz = __builtin_clzll(D);
    const uint64_t w = D << lz;
    const u128 a = static_cast<u128>(w) * r.hi;
    // X = x2 x 2^128 + x1 x 2^64 + x0, at least 2^190. The low product
    // w x T.lo is below 2^128, so it adds at most one to a's high word. While
    // the bits under the kept ones there are neither the midpoint's nor one
    // less, a alone decides: that one leaves them on their side of the
    // midpoint, and where it carries into the kept bits (the bits under them
    // all ones) the rounding up it takes away is the one it adds.
    uint64_t x2 = static_cast<uint64_t>(a >> 64);
    int top = static_cast<int>(x2 >> 63);  // X's top bit is 190 + top
    int below = 10 + top;                  // bits of x2 under the 53 kept ones
    uint64_t f = x2 & ((uint64_t{1} << below) - 1);
    uint64_t h = uint64_t{1} << (below - 1);
    bool up;
    if (f + 1 - h > 1) [[likely]] {  // f is neither h - 1 nor h
        up = f > h;
    } else {
        const u128 b = static_cast<u128>(w) * r.lo;
        const u128 mid = (a & ~uint64_t{0}) + (b >> 64);
        const uint64_t x0 = static_cast<uint64_t>(b);
        const uint64_t x1 = static_cast<uint64_t>(mid);
        x2 += static_cast<uint64_t>(mid >> 64);
        top = static_cast<int>(x2 >> 63);
        below = 10 + top;
        // The bits under the kept ones: f over x1 over x0; the midpoint is h
        // over zeros.
        f = x2 & ((uint64_t{1} << below) - 1);
        h = uint64_t{1} << (below - 1);
        if (q >= 0 && q <= 55) {
            up = f > h || (f == h && (x1 != 0 || x0 != 0 || ((x2 >> below) & 1) != 0));
        } else {
            // Within 2^64 of the midpoint: f:x1 is h:0 or just under it.
            if ((f == h && x1 == 0) || (f + 1 == h && x1 == ~uint64_t{0})) return false;
            up = f >= h;
        }
    }
    uint64_t m = x2 >> below;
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

// The exact value D x 10^e10 of at most 19 digits, when 10^|e10| fits 64
// bits, through 128-bit arithmetic.
bool decimal_u128(uint64_t D, int64_t e10, bool neg, double *out) noexcept;

}  // namespace klpi

#endif
