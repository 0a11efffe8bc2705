// Fast paths of the float text conversions for precisions up to 53 bits.
//
// Reading goes through the standard library's correctly rounded binary64
// reader and rounds its result once more when the target is narrower: that
// second rounding equals the direct one unless the double lies exactly on a
// midpoint of the target (see fast_round_double). Printing takes the
// standard library's shortest binary32/binary64 digits where the rounding
// interval of the record is the IEEE one, and otherwise searches the
// interval exactly in 64- or 128-bit integers when the value is small enough.
// Anything else is left to the general algorithms, which stay the reference.
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "klp_float_impl.h"

namespace klpf {

namespace {

using u128 = unsigned __int128;

// 10^0 .. 10^38 (10^38 < 2^128 < 10^39).
struct Pow10Table {
    u128 v[39];
    constexpr Pow10Table() : v() {
        u128 p = 1;
        for (int i = 0; i < 39; ++i) {
            v[i] = p;
            p *= 10;
        }
    }
};
constexpr Pow10Table kPow10{};

// 5^0 .. 5^55 (5^55 < 2^128).
struct Pow5Table {
    u128 v[56];
    constexpr Pow5Table() : v() {
        u128 p = 1;
        for (int i = 0; i < 56; ++i) {
            v[i] = p;
            p *= 5;
        }
    }
};
constexpr Pow5Table kPow5{};

// Bit length of x > 0.
int dec_bits(u128 x) {
    const uint64_t hi = static_cast<uint64_t>(x >> 64);
    return hi != 0 ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(static_cast<uint64_t>(x));
}

// Number of decimal digits of x > 0: from the bit length (log10(2) is
// about 1233 / 4096), then one comparison.
int dec_digits(u128 x) {
    const int n = (dec_bits(x) * 1233) >> 12;  // digits - 1 or digits
    return n < 39 && x >= kPow10.v[n] ? n + 1 : n;
}

// Appends the decimal exponent: 'e', its sign and its digits.
char *put_exponent(char *o, int64_t E) {
    *o++ = 'e';
    *o++ = E < 0 ? '-' : '+';
    uint64_t v = static_cast<uint64_t>(E < 0 ? -E : E);
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *o++ = tmp[--n];
    return o;
}

// The text of c x 10^s (c > 0): "d.ddde+x" without trailing zeros.
int put_decimal(char *out, bool neg, uint64_t c, int64_t s) {
    char tmp[24];
    int n = 0;
    while (c != 0) {
        tmp[n++] = static_cast<char>('0' + c % 10);
        c /= 10;
    }
    const int64_t E = s + n - 1;
    int first = 0;
    while (first < n - 1 && tmp[first] == '0') ++first;
    char *o = out;
    if (neg) *o++ = '-';
    *o++ = tmp[n - 1];
    if (n - 1 > first) {
        *o++ = '.';
        for (int i = n - 2; i >= first; --i) *o++ = tmp[i];
    }
    return static_cast<int>(put_exponent(o, E) - out);
}

// The standard printer's shortest text of v ("d.ddde+xx", at least two
// exponent digits) in this printer's form, after an optional '-': the
// exponent loses its leading zero.
template <typename F>
int std_shortest(char *out, bool neg, F v) {
    char *o = out;
    if (neg) *o++ = '-';
    const std::to_chars_result r = std::to_chars(o, out + kFastTextMax, v, std::chars_format::scientific);
    if (r.ec != std::errc{}) return -1;
    char *end = r.ptr;
    if (end - o >= 4 && end[-4] == 'e' && end[-2] == '0') {
        end[-2] = end[-1];
        --end;
    }
    return static_cast<int>(end - out);
}

// x / 10^j for 64-bit x: each divisor a constant, so that the compiler
// multiplies instead of dividing.
template <int J>
uint64_t div_pow10_const(uint64_t x) {
    constexpr uint64_t p = static_cast<uint64_t>(kPow10.v[J]);
    return x / p;
}

template <int... J>
uint64_t div_pow10_switch(uint64_t x, int j, std::integer_sequence<int, J...>) {
    uint64_t q = 0;
    (void)((j == J ? (q = div_pow10_const<J>(x), true) : false) || ...);
    return q;
}

uint64_t quotient(uint64_t x, uint64_t p, int j) {
    (void)p;
    return div_pow10_switch(x, j, std::make_integer_sequence<int, 20>{});
}

u128 quotient(u128 x, u128 p, int) { return x / p; }

// A value and the ends of its rounding interval at one power of ten p:
// quotients (below 2^62) and remainders.
template <typename T>
struct Split {
    uint64_t q;
    T r;
};

// x = L + d split by p, given L split by p (d < 10 p).
template <typename T>
Split<T> split_above(const Split<T> &l, T d, T p) {
    T t = l.r + d;
    uint64_t k = 0;
    while (t >= p) {
        t -= p;
        ++k;
    }
    return Split<T>{l.q + k, t};
}

// The search over integers of type T (64 or 128 bits) counting units of
// 10^s: the value V and the ends L < V < U of its rounding interval, each
// included or not. The shortest candidates are the multiples of the largest
// power 10^j (at most the weight of V's leading digit) that the interval
// holds; of the two next to V the nearer is taken, ties to an even last
// digit, unless only the other one lies in the interval.
template <typename T>
int search(T V, T L, T U, bool down_incl, bool up_incl, int64_t s, bool neg, char *out) {
    const int jtop = dec_digits(V) - 1;
    int j = dec_digits(U - L) - 1;
    if (j > jtop) j = jtop;
    T p = static_cast<T>(kPow10.v[j]);
    const T lq = quotient(L, p, j);
    if (lq >= T{1} << 62) return -1;
    const Split<T> l{static_cast<uint64_t>(lq), static_cast<T>(L - lq * p)};
    const Split<T> u = split_above(l, static_cast<T>(U - L), p);
    const Split<T> v = split_above(l, static_cast<T>(V - L), p);
    auto lo_at = [&](uint64_t q, bool exact) { return q + ((!exact || !down_incl) ? 1 : 0); };
    uint64_t lo = lo_at(l.q, l.r == 0);
    int64_t hi = static_cast<int64_t>(u.q) - ((u.r == 0 && !up_incl) ? 1 : 0);
    // The interval is wider than 10^j (its width is 3 or 4 times a power of
    // two or five, never a power of ten), so it holds a multiple.
    if (static_cast<int64_t>(lo) > hi) return -1;
    // Coarser powers while the interval still holds a multiple; the
    // quotients shed a digit per step and the value's remainder grows.
    uint64_t lq1 = l.q, uq1 = u.q, trunc = v.q;
    bool lx = l.r == 0, ux = u.r == 0;
    u128 rem = v.r, pj = p;
    for (; j < jtop; ++j) {
        const uint64_t lq2 = lq1 / 10, uq2 = uq1 / 10;
        const bool lx2 = lx && lq1 % 10 == 0, ux2 = ux && uq1 % 10 == 0;
        const uint64_t lo2 = lo_at(lq2, lx2);
        const int64_t hi2 = static_cast<int64_t>(uq2) - ((ux2 && !up_incl) ? 1 : 0);
        if (static_cast<int64_t>(lo2) > hi2) break;
        rem += u128{trunc % 10} * pj;
        trunc /= 10;
        pj *= 10;
        lq1 = lq2;
        uq1 = uq2;
        lx = lx2;
        ux = ux2;
        lo = lo2;
        hi = hi2;
    }
    const u128 half = pj / 2;
    // Nearest of the two, ties to an even last digit.
    const bool prefer_up = j > 0 && (rem > half || (rem == half && (trunc & 1) != 0));
    auto inside = [&](uint64_t c) { return c >= lo && static_cast<int64_t>(c) <= hi; };
    uint64_t c;
    if (prefer_up) {
        c = inside(trunc + 1) ? trunc + 1 : trunc;
    } else {
        c = inside(trunc) ? trunc : trunc + 1;
    }
    if (c == 0 || c >= static_cast<uint64_t>(kPow10.v[19])) return -1;
    return put_decimal(out, neg, c, s + j);
}

// The exact search for the float M x 2^(e - P), its value and interval
// scaled to integers below 2^128 times a power of ten.
int shortest_exact(uint64_t M, uint32_t P, int64_t e, bool neg, char *out) {
    // Quarter units: the value 4M, the midpoint above 4M + 2, the one below
    // 4M - 2, or 4M - 1 at the bottom of a binade where the gap below is
    // half as wide. Ties read back to the even neighbour; at the bottom of a
    // binade the lower tie goes to the float (the even one, or the only one
    // at one bit of precision).
    const bool at_floor = M == uint64_t{1} << (P - 1);
    const bool even = (M & 1) == 0;
    const bool up_incl = even;
    const bool down_incl = at_floor || even;
    const int64_t g = e - static_cast<int64_t>(P) - 2;
    u128 V = u128{M} << 2;
    u128 U = V + 2;
    u128 L = at_floor ? V - 1 : V - 2;
    int64_t s = 0;  // the integers count units of 10^s
    if (g >= 0) {
        if (g > 125 - static_cast<int64_t>(P)) return -1;
        V <<= g;
        U <<= g;
        L <<= g;
    } else {
        // X x 2^-a = X x 5^a x 10^-a.
        const int64_t a = -g;
        // U < 2^bits(U) and 5^a < 2^(floor(a x 2.32193) + 1): the products
        // stay below 2^128 when those exponents add up to at most 128.
        if (a > 55 || dec_bits(U) + a * 232193 / 100000 + 1 > 128) return -1;
        V *= kPow5.v[a];
        U *= kPow5.v[a];
        L *= kPow5.v[a];
        s = g;
    }
    if (U >> 64 == 0)
        return search<uint64_t>(static_cast<uint64_t>(V), static_cast<uint64_t>(L), static_cast<uint64_t>(U),
                                down_incl, up_incl, s, neg, out);
    return search<u128>(V, L, U, down_incl, up_incl, s, neg, out);
}

}  // namespace

bool fast_text_to_double(const char *s, double &d, bool &neg) noexcept {
    klpi::count_fast_path(klpi::fast_path::text_to_double);
    if (!default_fp_mode()) return false;
    const char *p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    // From here the standard reader's grammar is this reader's: digits with
    // an optional point and an optional exponent ("inf", "nan" and hex
    // never start with a digit or a point).
    if (!((*p >= '0' && *p <= '9') || *p == '.')) return false;
    const char *end = p + std::strlen(p);
    const std::from_chars_result r = std::from_chars(p, end, d, std::chars_format::general);
    return r.ec == std::errc{} && r.ptr == end && std::isfinite(d) && d > 0;
}

int fast_shortest_text(const klp_float_t *f, char *out) noexcept {
    klpi::count_fast_path(klpi::fast_path::shortest_text);
    if (f == nullptr || f->_d == nullptr || f->_nlimbs < 1) return -1;
    const uint32_t P = f->_prec;
    if (P < 1 || P > 53) return -1;
    const uint64_t M = f->_d[0];
    if ((M >> (P - 1)) != 1) return -1;
    for (uint32_t i = 1; i < f->_nlimbs; ++i)
        if (f->_d[i] != 0) return -1;
    const int64_t e = f->_exp;
    if (e < -100000 || e > 100000) return -1;
    const bool neg = f->_sign < 0;
    const int64_t top = e - 1;
    const bool at_floor = M == uint64_t{1} << (P - 1);
    if (P == 53 && top >= -1022 && top <= 1023 && !(top == -1022 && at_floor)) {
        // A normal binary64 value whose neighbours are those of the record.
        const uint64_t u = (static_cast<uint64_t>(top + 1023) << 52) | (M & ((uint64_t{1} << 52) - 1));
        double d;
        std::memcpy(&d, &u, sizeof d);
        return std_shortest(out, neg, d);
    }
    if (P == 24 && top >= -126 && top <= 127 && !(top == -126 && at_floor)) {
        const uint32_t u = (static_cast<uint32_t>(top + 127) << 23) | static_cast<uint32_t>(M & ((1u << 23) - 1));
        float v;
        std::memcpy(&v, &u, sizeof v);
        return std_shortest(out, neg, v);
    }
    return shortest_exact(M, P, e, neg, out);
}

}  // namespace klpf
