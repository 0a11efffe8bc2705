// Document trees: value nodes from number texts and exact fractions.
//
// Doubles are rounded once, to nearest with ties to even, at the precision
// the result really has (fewer bits for subnormals). Every memory shortage is
// reported as such, never turned into a zero.
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "klp_alloc.h"
#include "klp_dom_arena.h"
#include "klp_dom_impl.h"
#include "klp_dom_pow5_table.h"
#include "klp_fast_paths.h"
#include "klp_float_impl.h"
#include "klp_text_fit.h"

namespace klpi {

namespace {

// Significant digits a decimal is cut to; a final digit 1 then stands for
// any non-zero digit dropped. More digits than a double ever needs to round.
constexpr uint32_t kMaxSigDigits = 800;
// Decimal exponents of the first significant digit beyond which the result
// is infinite or zero.
constexpr int64_t kTopExpMax = 308;
constexpr int64_t kTopExpMin = -325;
// Texts up to this length may be read by the standard reader first.
constexpr uint32_t kShortText = 64;
// Written exponents saturate here: far beyond any exponent that matters,
// far below any overflow.
constexpr int64_t kExpSaturate = int64_t{1} << 40;

// The binary64 target: 53 bits, quantum 2^-1074, top bit at most 2^1023.
const klpf::Target kDouble{53, -1074, 1023};

bool is_dec(char c) noexcept { return c >= '0' && c <= '9'; }

double signed_inf(bool neg) noexcept { return neg ? -HUGE_VAL : HUGE_VAL; }
double signed_zero(bool neg) noexcept { return neg ? -0.0 : 0.0; }

// S x 2^q (S < 2^53 from a rounding to kDouble) as a double.
double assemble(const klpf::Bn &S, int64_t q, bool neg) noexcept {
    if (S.is_zero()) return signed_zero(neg);
    if (static_cast<int64_t>(S.bitlen()) - 1 + q > 1023) return signed_inf(neg);
    uint64_t m = S.limbs[0];
    if (S.n > 1) m |= static_cast<uint64_t>(S.limbs[1]) << 32;
    const double v = std::ldexp(static_cast<double>(m), static_cast<int>(q));  // exact
    return neg ? -v : v;
}

const double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// D x 10^e10 for D below 2^53 and e10 within 22 of 0: the digits and the
// power of ten are exact doubles, so one multiplication or division rounds
// once, to nearest unless the caller set another direction.
double exact_scaled(uint64_t D, int64_t e10, bool neg) noexcept {
    double v = static_cast<double>(D);
    v = e10 >= 0 ? v * kPow10[e10] : v / kPow10[-e10];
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
bool short_digits(const char *p, const char *end, uint64_t *D_out, unsigned *sig_out, int64_t *e10_out) noexcept {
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

// D x 10^q (D > 0) rounded to nearest, ties to even, when the result is a
// normal double, from the product of D and the 128-bit power of five of the
// table (integer arithmetic only: the caller's rounding direction does not
// matter). With 5^q = E x 2^s, the table's T is E itself for 0 <= q <= 55,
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

// A NUL-terminated view of len bytes: the bytes themselves when a NUL
// follows them, else a copy (small ones on the stack).
class CText {
public:
    CText(const char *text, uint32_t len) noexcept {
        if (len < sizeof small_) {
            std::memcpy(small_, text, len);
            small_[len] = '\0';
            p_ = small_;
        } else {
            heap_.reset(static_cast<char *>(xmalloc(size_t{len} + 1)));
            if (heap_) {
                std::memcpy(heap_.get(), text, len);
                heap_.get()[len] = '\0';
                p_ = heap_.get();
            }
        }
    }
    const char *get() const noexcept { return p_; }

private:
    char small_[128];
    unique_free<char> heap_;
    const char *p_ = nullptr;
};

// Gives up a node dom_value_node made (into: only what it holds).
void drop_node(klp_dom_node_t *n, klp_dom_node_t *into) noexcept {
    if (n != into) klp_dom_node_destroy(n);
}

// Hexadecimal float text as the digit-base reader takes it: optional sign,
// hex digits with at most one '.', an optional 'p' exponent with optional
// sign and decimal digits.
bool hex_syntax(const char *p) noexcept {
    if (*p == '+' || *p == '-') ++p;
    size_t digits = 0;
    bool dot = false;
    for (;; ++p) {
        const char c = *p;
        if (is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            ++digits;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (*p == 'p' || *p == 'P') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!is_dec(*p)) return false;
        while (is_dec(*p)) ++p;
    }
    return *p == '\0';
}

dom_made hex_to_double(const char *s, double *out) noexcept {
    if (!hex_syntax(s)) return dom_made::refused;
    const klpf::ScannedText t = klpf::scan_text(s, 16);
    if (t.kind != klpf::TextKind::number) return dom_made::refused;
    klpf::Bn S;
    int64_t q = 0;
    switch (klpf::hex_round(t, kDouble, S, q)) {
        case klpf::Conv::zero: *out = signed_zero(t.neg); return dom_made::ok;
        case klpf::Conv::inf: *out = signed_inf(t.neg); return dom_made::ok;
        case klpf::Conv::nomem: return dom_made::no_memory;
        case klpf::Conv::ok: break;
    }
    *out = assemble(S, q, t.neg);
    return dom_made::ok;
}

// m x 2^b, plus a sticky part below 2^b when `sticky`, rounded once to a
// double (m > 0).
double round_u128(unsigned __int128 m, int64_t b, bool sticky, bool neg) noexcept {
    const uint64_t hi = static_cast<uint64_t>(m >> 64);
    const int bits = hi != 0 ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(static_cast<uint64_t>(m));
    const int64_t top = bits - 1 + b;
    if (top > 1023) return signed_inf(neg);
    int64_t q = top - 52;
    if (q < -1074) q = -1074;
    const int64_t shift = q - b;
    uint64_t mant;
    if (shift <= 0) {
        mant = static_cast<uint64_t>(m << -shift);  // exact: fewer than 54 bits
    } else if (shift >= 128) {
        return signed_zero(neg);  // below half the smallest quantum
    } else {
        mant = static_cast<uint64_t>(m >> shift);
        const unsigned __int128 rem = m & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rem > half || (rem == half && (sticky || (mant & 1) != 0))) ++mant;
    }
    const double v = std::ldexp(static_cast<double>(mant), static_cast<int>(q));  // exact
    return neg ? -v : v;
}

// The exact value D x 10^e10 of at most 19 digits, when 10^|e10| fits 64
// bits, through 128-bit arithmetic.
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

bool word_is(const char *text, uint32_t len, const char *w) noexcept {
    const size_t n = std::strlen(w);
    return len == n && std::memcmp(text, w, n) == 0;
}

}  // namespace

bool dom_decimal_text(const char *text, uint32_t len) noexcept {
    if (text == nullptr) return false;
    const char *p = text;
    const char *const end = text + len;
    if (p < end && (*p == '-' || *p == '+')) ++p;
    bool dot = false, digits = false;
    for (; p < end; ++p) {
        if (*p == '.' && !dot) {
            dot = true;
        } else if (is_dec(*p)) {
            digits = true;
        } else {
            break;
        }
    }
    if (!digits) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !is_dec(*p)) return false;
        while (p < end && is_dec(*p)) ++p;
    }
    return p == end;
}

dom_made dom_decimal_to_double(const char *text, uint32_t len, double *out) noexcept {
    if (text == nullptr || out == nullptr) return dom_made::refused;
    const char *p = text;
    const char *const end = text + len;
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';

    if (fast_paths_on() && p < end) {
        // Up to 19 digits: exactly from their integer, when it and the power
        // of ten are exact doubles (rounded in the processor's mode: the
        // default one), else through the power of five.
        count_fast_path(fast_path::dom_decimal);
        uint64_t D = 0;
        unsigned sig = 0;
        int64_t e10 = 0;
        if (short_digits(p, end, &D, &sig, &e10)) {
            if (sig <= 15 && e10 >= -22 && e10 <= 22 && klpf::default_fp_mode()) {
                *out = exact_scaled(D, e10, neg);
                return dom_made::ok;
            }
            if (decimal_pow5(D, e10, neg, out)) return dom_made::ok;
        }
    }
    // Short texts whose value is a normal double go to the standard reader
    // next (correctly rounded; its grammar past the sign, digits with an
    // optional point and exponent, is this one's, and anything else it
    // takes, a second sign, inf or nan, gives no positive finite result).
    if (fast_paths_on() && len <= kShortText && p < end && klpf::default_fp_mode()) {
        double v = 0.0;
        const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
        if (r.ec == std::errc{} && r.ptr == end && std::isfinite(v) && v >= DBL_MIN) {
            *out = neg ? -v : v;
            return dom_made::ok;
        }
    }

    // Mantissa: find the first significant digit and the decimal exponent
    // of the value's leading digit.
    bool dot = false;
    uint64_t digits = 0;
    const char *first = nullptr;  // first non-zero digit
    int64_t int_after_first = 0;  // integer digits from the first significant one
    int64_t frac_zeros = 0;       // zeros after the point before the first significant digit
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (!is_dec(c)) break;
        ++digits;
        if (first == nullptr) {
            if (c != '0') {
                first = p;
                if (!dot) int_after_first = 1;
            } else if (dot) {
                ++frac_zeros;
            }
        } else if (!dot) {
            ++int_after_first;
        }
    }
    if (digits == 0) return dom_made::refused;
    const char *mant_end = p;

    // Exponent: leading zeros skipped, then saturating.
    int64_t exp = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool eneg = false;
        if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
        if (p == end || !is_dec(*p)) return dom_made::refused;
        for (; p < end && is_dec(*p); ++p) {
            if (exp < kExpSaturate) exp = exp * 10 + (*p - '0');
        }
        if (eneg) exp = -exp;
    }
    if (p != end) return dom_made::refused;

    if (first == nullptr) {
        *out = signed_zero(neg);
        return dom_made::ok;
    }
    const int64_t top = exp + (int_after_first > 0 ? int_after_first - 1 : -(frac_zeros + 1));
    if (top > kTopExpMax) {
        *out = signed_inf(neg);
        return dom_made::ok;
    }
    if (top < kTopExpMin) {
        *out = signed_zero(neg);
        return dom_made::ok;
    }

    // The significant digits, at most 800, then a sticky 1 for any non-zero
    // digit left out; trailing zeros dropped.
    char buf[kMaxSigDigits + 1 + 32];
    uint32_t n = 0;
    bool dropped = false;
    for (const char *q = first; q < mant_end; ++q) {
        if (*q == '.') continue;
        if (n < kMaxSigDigits) {
            buf[n++] = *q;
        } else if (*q != '0') {
            dropped = true;
            break;
        }
    }
    if (dropped) buf[n++] = '1';
    while (n > 1 && buf[n - 1] == '0') --n;
    const int64_t e10 = top - (static_cast<int64_t>(n) - 1);  // value = digits x 10^e10

    // Short decimals are made exactly from 64- or 128-bit integers when the
    // fast paths are on.
    if (fast_paths_on() && n <= 19) {
        count_fast_path(fast_path::dom_decimal);
        uint64_t D = 0;
        for (uint32_t i = 0; i < n; ++i) D = D * 10 + static_cast<uint64_t>(buf[i] - '0');
        if (n <= 15 && e10 >= -22 && e10 <= 22 && klpf::default_fp_mode()) {
            *out = exact_scaled(D, e10, neg);
            return dom_made::ok;
        }
        if (decimal_pow5(D, e10, neg, out) || decimal_u128(D, e10, neg, out)) return dom_made::ok;
    }

    // General path: the exact decimal rounded by the float module.
    buf[n] = 'e';
    int w = std::snprintf(buf + n + 1, sizeof buf - n - 1, "%lld", static_cast<long long>(e10));
    if (w <= 0) return dom_made::refused;
    const klpf::ScannedText t = klpf::scan_text(buf, 10);
    if (t.kind != klpf::TextKind::number) return dom_made::refused;
    klpf::Bn S;
    int64_t q = 0;
    switch (klpf::decimal_round(t, kDouble, S, q)) {
        case klpf::Conv::zero: *out = signed_zero(neg); return dom_made::ok;
        case klpf::Conv::inf: *out = signed_inf(neg); return dom_made::ok;
        case klpf::Conv::nomem: return dom_made::no_memory;
        case klpf::Conv::ok: break;
    }
    *out = assemble(S, q, neg);
    return dom_made::ok;
}

dom_made dom_rational_to_double(const klp_int_t *num, const klp_int_t *den, double *out) noexcept {
    if (num == nullptr || den == nullptr || out == nullptr || klp_int_is_zero(den)) return dom_made::refused;
    if (klp_int_is_zero(num)) {
        *out = 0.0;
        return dom_made::ok;
    }
    const bool neg = num->negative != den->negative;
    klpf::Bn a, b, S;
    if (!klpf::bn_from_int(a, num) || !klpf::bn_from_int(b, den)) return dom_made::no_memory;
    int64_t q = 0;
    if (!klpf::round_ratio(a, b, 0, kDouble, S, q)) return dom_made::no_memory;
    *out = assemble(S, q, neg);
    return dom_made::ok;
}

dom_made dom_make_int(const char *text, uint32_t len, value_type_spec_t type, klp_dom_node_t **out,
                      DomArena *arena, klp_dom_node_t *into) noexcept {
    *out = nullptr;
    if (text == nullptr) return dom_made::refused;
    const uint32_t fam = type.family;
    const bool decimal =
        fam == KLP_FAMILY_FLOAT_FIX || fam == KLP_FAMILY_FLOAT_DEC || fam == KLP_FAMILY_DATETIME || type.base == 0;
    klp_dom_node_t *n = dom_value_node(arena, KLP_DOM_INTEGER, type, into);
    if (n == nullptr) return dom_made::no_memory;
    const bool is_signed = fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_DATETIME || (fam == 0 && len > 0 && text[0] == '-');
    if (type.width <= 64 && fast_paths_on() && (decimal || type.base == 10) &&
        dom_plain_decimal(text, len, is_signed, n->value_type, n->val.int_val)) {
        *out = n;
        return dom_made::ok;
    }
    CText s(text, len);
    if (s.get() == nullptr) {
        drop_node(n, into);
        return dom_made::no_memory;
    }
    if (type.width > 64) {
        const uint32_t base = decimal ? 10 : type.base;
        klp_int_t *v = klp_int_alloc();
        if (v == nullptr) {
            drop_node(n, into);
            return dom_made::no_memory;
        }
        const text_fit read = int_read(v, s.get(), base);
        if (read != text_fit::ok) {
            klp_int_free(v);
            drop_node(n, into);
            return read == text_fit::no_memory ? dom_made::no_memory : dom_made::refused;
        }
        n->val.bigint = v;
        *out = n;
        return dom_made::ok;
    }

    if (is_signed) {
        int64_t v = 0;
        if (!klp_parse_int64(s.get(), type, &v)) {
            drop_node(n, into);
            return dom_made::refused;
        }
        n->val.int_val = v;
    } else {
        uint64_t v = 0;
        if (!klp_parse_uint64(s.get(), type, &v)) {
            drop_node(n, into);
            return dom_made::refused;
        }
        n->val.int_val = static_cast<int64_t>(v);
        if (fam == 0 && v >= (uint64_t{1} << 63)) n->value_type = {KLP_FAMILY_UINT, 64, 0};
    }
    *out = n;
    return dom_made::ok;
}

dom_made dom_make_float(const char *text, uint32_t len, value_type_spec_t type, klp_dom_node_t **out,
                        DomArena *arena, klp_dom_node_t *into) noexcept {
    *out = nullptr;
    if (text == nullptr) return dom_made::refused;
    double v = 0.0;
    dom_made r = dom_made::ok;
    if (word_is(text, len, "nan")) {
        const uint64_t bits = 0x7FF8000000000000ull;
        std::memcpy(&v, &bits, sizeof v);
    } else if (word_is(text, len, "inf")) {
        v = HUGE_VAL;
    } else if (word_is(text, len, "ninf")) {
        v = -HUGE_VAL;
    } else {
        const uint32_t fam = type.family;
        const bool decimal = fam == KLP_FAMILY_FLOAT_FIX || fam == KLP_FAMILY_FLOAT_DEC ||
                             fam == KLP_FAMILY_DATETIME || type.base == 0 || type.base == 10;
        if (decimal) {
            r = dom_decimal_to_double(text, len, &v);
        } else if (type.base == 16) {
            CText s(text, len);
            r = s.get() == nullptr ? dom_made::no_memory : hex_to_double(s.get(), &v);
        } else {
            r = dom_made::refused;  // floats are read in bases 10 and 16 only
        }
    }
    if (r != dom_made::ok) return r;
    klp_dom_node_t *n = dom_value_node(arena, KLP_DOM_FLOAT, type, into);
    if (n == nullptr) return dom_made::no_memory;
    n->val.float_val = v;
    *out = n;
    return dom_made::ok;
}

dom_made dom_make_float_from_rational(const klp_int_t *num, const klp_int_t *den, value_type_spec_t type,
                                      klp_dom_node_t **out, DomArena *arena, klp_dom_node_t *into) noexcept {
    *out = nullptr;
    double v = 0.0;
    const dom_made r = dom_rational_to_double(num, den, &v);
    if (r != dom_made::ok) return r;
    klp_dom_node_t *n = dom_value_node(arena, KLP_DOM_FLOAT, type, into);
    if (n == nullptr) return dom_made::no_memory;
    n->val.float_val = v;
    *out = n;
    return dom_made::ok;
}

}  // namespace klpi
