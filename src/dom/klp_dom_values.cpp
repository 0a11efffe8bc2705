// Document trees: value nodes from number texts and exact fractions.
//
// Doubles are rounded once, to nearest with ties to even, at the precision
// the result really has (fewer bits for subnormals). Every memory shortage is
// reported as such, never turned into a zero.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "klp_alloc.h"
#include "klp_dom_arena.h"
#include "klp_dom_decimal.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"
#include "klp_float_impl.h"
#include "klp_float_short.h"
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
    // Digits, then at most one '.' and more digits: digits on one side at
    // least.
    const char *const first = p;
    while (p < end && is_dec(*p)) ++p;
    bool digits = p != first;
    if (p < end && *p == '.') {
        const char *const after = ++p;
        while (p < end && is_dec(*p)) ++p;
        digits = digits || p != after;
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

// Everything dom_decimal_to_double's first shortcut leaves: longer texts,
// zeros, far exponents, products too close to a midpoint, and every text
// while the fast paths are off.
[[gnu::noinline]] dom_made dom_decimal_rest(const char *text, uint32_t len, double *out) noexcept {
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

dom_made dom_decimal_to_double(const char *text, uint32_t len, double *out) noexcept {
    if (text == nullptr || out == nullptr) return dom_made::refused;
    // The usual tree decimal first: a few digits, a point, a short exponent.
    if (fast_paths_on() && len >= 1 && dom_brief_decimal(text, len, out)) return dom_made::ok;
    return dom_decimal_rest(text, len, out);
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
