// Fast paths of the float text conversions for precisions up to 53 bits.
//
// Reading goes through the standard library's correctly rounded binary64
// reader and rounds its result once more when the target is narrower: that
// second rounding equals the direct one unless the double lies exactly on a
// midpoint of the target (see fast_round_double). Printing takes the
// standard library's shortest binary32/binary64 digits where the rounding
// interval of the record is the IEEE one, and otherwise searches the
// interval exactly in 128-bit integers when the value is small enough.
// Anything else is left to the general algorithms, which stay the reference.
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include "klp_float_impl.h"

namespace klpf {

namespace {

std::atomic<bool> g_fast{true};

using u128 = unsigned __int128;

constexpr u128 kU128Max = ~u128{0};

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

// Number of decimal digits of x > 0: from the bit length (log10(2) is
// about 1233 / 4096), then one comparison.
int dec_digits(u128 x) {
    const uint64_t hi = static_cast<uint64_t>(x >> 64);
    const int bits = hi != 0 ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(static_cast<uint64_t>(x));
    const int n = (bits * 1233) >> 12;  // digits - 1 or digits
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

// The standard printer's shortest text ("d.ddde+xx") in this printer's
// form: the exponent without leading zeros.
int from_std_text(char *out, bool neg, const char *p, const char *end) {
    char *o = out;
    if (neg) *o++ = '-';
    while (p < end && *p != 'e') *o++ = *p++;
    if (end - p < 3) return -1;
    *o++ = *p++;  // 'e'
    *o++ = *p++;  // sign
    while (end - p > 1 && *p == '0') ++p;
    while (p < end) *o++ = *p++;
    return static_cast<int>(o - out);
}

constexpr uint64_t kPow10Max64 = 1000000000000000000ull;

// A value and the ends of its rounding interval at one power of ten p:
// quotients (below 2^63) and remainders.
struct Split {
    uint64_t q;
    u128 r;
};

// x = L + d split by p, given L split by p (d < 16 p).
Split split_above(const Split &l, u128 d, u128 p) {
    u128 t = l.r + d;
    uint64_t k = 0;
    while (t >= p) {
        t -= p;
        ++k;
    }
    return Split{l.q + k, t};
}

// The exact search: the float M x 2^(e - P) with its rounding interval,
// all scaled to integers below 2^128 times a power of ten. The shortest
// candidates are the multiples of the largest power 10^j (at most the
// weight of the value's leading digit) that the interval holds; of the two
// next to the value the nearer is taken, ties to an even last digit, unless
// only the other one lies in the interval.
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
        if (a > 55 || U > kU128Max / kPow5.v[a]) return -1;
        V *= kPow5.v[a];
        U *= kPow5.v[a];
        L *= kPow5.v[a];
        s = g;
    }
    const int jtop = dec_digits(V) - 1;
    int j = dec_digits(U - L) - 1;
    if (j > jtop) j = jtop;
    u128 p = kPow10.v[j];
    const u128 lq = L / p;
    if (lq >= u128{1} << 62) return -1;
    const Split l{static_cast<uint64_t>(lq), L - lq * p};
    const Split u = split_above(l, U - L, p);
    const Split v = split_above(l, V - L, p);
    auto lo_at = [&](uint64_t q, bool exact) { return q + ((!exact || !down_incl) ? 1 : 0); };
    uint64_t lo = lo_at(l.q, l.r == 0);
    int64_t hi = static_cast<int64_t>(u.q) - ((u.r == 0 && !up_incl) ? 1 : 0);
    // The interval is wider than 10^j (its width is 3 or 4 times a power of
    // two or five, never a power of ten), so it holds a multiple.
    if (static_cast<int64_t>(lo) > hi) return -1;
    // Coarser powers while the interval still holds a multiple.
    uint64_t t = 1;  // 10^(j - j0)
    for (; j < jtop && t < kPow10Max64; ++j) {
        const uint64_t t10 = t * 10;
        const uint64_t lq = l.q / t10, uq = u.q / t10;
        const bool lx = l.r == 0 && l.q % t10 == 0, ux = u.r == 0 && u.q % t10 == 0;
        const uint64_t lo2 = lo_at(lq, lx);
        const int64_t hi2 = static_cast<int64_t>(uq) - ((ux && !up_incl) ? 1 : 0);
        if (static_cast<int64_t>(lo2) > hi2) break;
        lo = lo2;
        hi = hi2;
        t = t10;
    }
    const u128 trunc = v.q / t;
    const u128 rem = u128{v.q % t} * p + v.r;
    p = kPow10.v[j];
    // Nearest of the two, ties to an even last digit.
    const bool prefer_up = j > 0 && (rem > p / 2 || (rem == p / 2 && (trunc & 1) != 0));
    auto inside = [&](u128 c) { return c >= lo && c <= static_cast<u128>(hi); };
    u128 c;
    if (prefer_up) {
        c = inside(trunc + 1) ? trunc + 1 : trunc;
    } else {
        c = inside(trunc) ? trunc : trunc + 1;
    }
    if (c == 0 || c >= kPow10.v[19]) return -1;
    return put_decimal(out, neg, static_cast<uint64_t>(c), s + j);
}

}  // namespace

bool fast_paths_on() noexcept { return g_fast.load(std::memory_order_relaxed); }

void set_fast_paths(bool on) noexcept { g_fast.store(on, std::memory_order_relaxed); }

bool fast_text_to_double(const char *s, double &d, bool &neg) noexcept {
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

bool fast_round_double(double d, uint32_t prec, int64_t qmin, uint64_t &S, int64_t &q) noexcept {
    if (prec < 1 || prec > 53 || !(d > 0) || !std::isfinite(d)) return false;
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    const int64_t be = static_cast<int64_t>(u >> 52);
    uint64_t m = u & ((uint64_t{1} << 52) - 1);
    int64_t k;  // d = m x 2^k
    if (be == 0) {
        k = -1074;
    } else {
        m |= uint64_t{1} << 52;
        k = be - 1075;
    }
    const int64_t top = 63 - __builtin_clzll(m) + k;  // exponent of the top bit
    int64_t qt = top - static_cast<int64_t>(prec) + 1;
    if (qt < qmin) qt = qmin;
    const int64_t shift = qt - k;
    if (shift <= 0) {
        // Every bit is kept.
        S = m << (-shift);
        q = qt;
        return true;
    }
    if (shift > 63) {
        // Below half a unit of the target (m < 2^53 <= 2^(shift - 1)).
        S = 0;
        q = qt;
        return true;
    }
    const uint64_t half = uint64_t{1} << (shift - 1);
    const uint64_t rem = m & ((half << 1) - 1);
    if (rem == half) return false;
    S = m >> shift;
    if (rem > half) {
        ++S;
        if (S >> prec) {
            S >>= 1;
            ++qt;
        }
    }
    q = qt;
    return true;
}

int fast_shortest_text(const klp_float_t *f, char *out) noexcept {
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
    char buf[48];
    if (P == 53 && top >= -1022 && top <= 1023 && !(top == -1022 && at_floor)) {
        // A normal binary64 value whose neighbours are those of the record.
        const uint64_t u = (static_cast<uint64_t>(top + 1023) << 52) | (M & ((uint64_t{1} << 52) - 1));
        double d;
        std::memcpy(&d, &u, sizeof d);
        const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
        return r.ec == std::errc{} ? from_std_text(out, neg, buf, r.ptr) : -1;
    }
    if (P == 24 && top >= -126 && top <= 127 && !(top == -126 && at_floor)) {
        const uint32_t u = (static_cast<uint32_t>(top + 127) << 23) | static_cast<uint32_t>(M & ((1u << 23) - 1));
        float v;
        std::memcpy(&v, &u, sizeof v);
        const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        return r.ec == std::errc{} ? from_std_text(out, neg, buf, r.ptr) : -1;
    }
    return shortest_exact(M, P, e, neg, out);
}

}  // namespace klpf
