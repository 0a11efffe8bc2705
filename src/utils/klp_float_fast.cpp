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

// Number of decimal digits of x > 0.
int dec_digits(u128 x) {
    int n = 1;
    while (n < 39 && x >= kPow10.v[n]) ++n;
    return n;
}

// Writes the decimal digits of c > 0 without trailing zeros; returns the
// digit count before they were dropped.
int put_digits(uint64_t c, ShortDigits &out) {
    char tmp[24];
    int n = 0;
    while (c != 0) {
        tmp[n++] = static_cast<char>('0' + c % 10);
        c /= 10;
    }
    int first = 0;
    while (first < n - 1 && tmp[first] == '0') ++first;
    size_t k = 0;
    for (int i = n - 1; i >= first; --i) out.digits[k++] = tmp[i];
    out.n = k;
    return n;
}

// The shortest digits from the standard library's printer: "d.ddde+xx".
bool from_std_text(const char *p, const char *end, ShortDigits &out) {
    size_t n = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') continue;
        if (*p < '0' || *p > '9' || n >= sizeof out.digits) return false;
        out.digits[n++] = *p;
    }
    if (p == end || n == 0 || out.digits[0] == '0') return false;
    ++p;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    int64_t E = 0;
    if (p == end) return false;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9') return false;
        E = E * 10 + (*p - '0');
    }
    while (n > 1 && out.digits[n - 1] == '0') --n;
    out.n = n;
    out.E = neg ? -E : E;
    return true;
}

// The exact search: the float M x 2^(e - P) with its rounding interval,
// all scaled to integers below 2^128 times a power of ten.
bool shortest_exact(uint64_t M, uint32_t P, int64_t e, ShortDigits &out) {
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
        if (g > 125 - static_cast<int64_t>(P)) return false;
        V <<= g;
        U <<= g;
        L <<= g;
    } else {
        // X x 2^-a = X x 5^a x 10^-a.
        const int64_t a = -g;
        if (a > 55 || U > kU128Max / kPow5.v[a]) return false;
        V *= kPow5.v[a];
        U *= kPow5.v[a];
        L *= kPow5.v[a];
        s = g;
    }
    // Candidates are multiples of 10^j within [L, U]; c_lo..c_hi are their
    // quotients. At most the leading digit of the value is kept (j no higher).
    const int jtop = dec_digits(V) - 1;
    auto bounds = [&](int j, u128 &lo, u128 &hi) {
        const u128 p = kPow10.v[j];
        const u128 lq = L / p, lr = L % p;
        const u128 uq = U / p, ur = U % p;
        lo = lq + ((lr != 0 || !down_incl) ? 1 : 0);
        hi = uq;
        if (ur == 0 && !up_incl) {
            if (hi == 0) return false;
            --hi;
        }
        return lo <= hi;
    };
    u128 lo = 0, hi = 0;
    int j = dec_digits(U - L) - 1;
    if (j > jtop) j = jtop;
    if (bounds(j, lo, hi)) {
        u128 l2, h2;
        while (j < jtop && bounds(j + 1, l2, h2)) {
            ++j;
            lo = l2;
            hi = h2;
        }
    } else {
        do {
            if (j == 0) return false;  // the value itself always qualifies
            --j;
        } while (!bounds(j, lo, hi));
    }
    const u128 p = kPow10.v[j];
    const u128 trunc = V / p;
    const u128 rem = V % p;
    // Nearest of the two, ties to an even last digit.
    const bool prefer_up = j > 0 && (rem > p / 2 || (rem == p / 2 && (trunc & 1) != 0));
    auto inside = [&](u128 c) { return c >= lo && c <= hi; };
    u128 c;
    if (prefer_up) {
        c = inside(trunc + 1) ? trunc + 1 : trunc;
    } else {
        c = inside(trunc) ? trunc : trunc + 1;
    }
    if (c == 0 || c >= kPow10.v[19]) return false;
    const int nc = put_digits(static_cast<uint64_t>(c), out);
    out.E = s + j + nc - 1;
    return true;
}

}  // namespace

bool fast_paths_on() noexcept { return g_fast.load(std::memory_order_relaxed); }

void set_fast_paths(bool on) noexcept { g_fast.store(on, std::memory_order_relaxed); }

bool fast_dec_to_double(const ScannedText &t, double &d) noexcept {
    if (t.kind != TextKind::number || t.hex || t.first == nullptr || t.mant == nullptr || t.end == nullptr)
        return false;
    const std::from_chars_result r = std::from_chars(t.mant, t.end, d, std::chars_format::general);
    return r.ec == std::errc{} && r.ptr == t.end && std::isfinite(d) && d > 0;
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

bool fast_shortest(const klp_float_t *f, ShortDigits &out) noexcept {
    if (f == nullptr || f->_d == nullptr || f->_nlimbs < 1) return false;
    const uint32_t P = f->_prec;
    if (P < 1 || P > 53) return false;
    const uint64_t M = f->_d[0];
    if ((M >> (P - 1)) != 1) return false;
    for (uint32_t i = 1; i < f->_nlimbs; ++i)
        if (f->_d[i] != 0) return false;
    const int64_t e = f->_exp;
    if (e < -100000 || e > 100000) return false;
    const int64_t top = e - 1;
    const bool at_floor = M == uint64_t{1} << (P - 1);
    char buf[64];
    if (P == 53 && top >= -1022 && top <= 1023 && !(top == -1022 && at_floor)) {
        // A normal binary64 value whose neighbours are those of the record.
        const uint64_t u = (static_cast<uint64_t>(top + 1023) << 52) | (M & ((uint64_t{1} << 52) - 1));
        double d;
        std::memcpy(&d, &u, sizeof d);
        const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
        return r.ec == std::errc{} && from_std_text(buf, r.ptr, out);
    }
    if (P == 24 && top >= -126 && top <= 127 && !(top == -126 && at_floor)) {
        const uint32_t u = (static_cast<uint32_t>(top + 127) << 23) | static_cast<uint32_t>(M & ((1u << 23) - 1));
        float v;
        std::memcpy(&v, &u, sizeof v);
        const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        return r.ec == std::errc{} && from_std_text(buf, r.ptr, out);
    }
    return shortest_exact(M, P, e, out);
}

}  // namespace klpf
