// Numbers written in digit bases 2..62, 64 and 85: digit alphabets, syntax
// checks, exact range checks against a bit width, and conversion of 64-bit
// integers and binary64 doubles to and from text.
//
// Range checks decide by bit length wherever they can: in power-of-two bases
// the bit length of a literal follows from its digit count and first digit,
// elsewhere the digit count brackets it within a few bits, and only a literal
// inside that bracket is converted exactly. The work is linear in the
// literal's length plus a conversion bounded by the width.
#include <cmath>
#include <cstring>

#include "kelpix.h"
#include "klp_float.h"
#include "klp_float_impl.h"
#include "klp_text_fit.h"

namespace {

constexpr uint32_t kFail = 0xFFFFFFFFu;

// Widest bound 2^k an exact comparison builds; beyond it a literal that the
// digit count cannot place fails the check.
constexpr uint64_t kExactMaxBits = 65536;

bool base_ok(uint32_t base) { return (base >= 2 && base <= 62) || base == 64 || base == 85; }

bool unsigned_only(uint32_t base) { return base == 64 || base == 85; }

uint32_t digit_value(unsigned char c, uint32_t base) {
    uint32_t d = base;
    if (base == 85) {
        if (c >= 0x21 && c <= 0x75) d = c - 33u;
    } else if (base == 64) {
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26u;
        else if (c >= '0' && c <= '9') d = c - '0' + 52u;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
    } else if (base_ok(base)) {
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10u;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + (base <= 36 ? 10u : 36u);
    }
    return d < base ? d : base;
}

bool is_digit(char c, uint32_t base) { return digit_value(static_cast<unsigned char>(c), base) < base; }

bool is_dec(char c) { return c >= '0' && c <= '9'; }

char digit_char(uint32_t d, uint32_t base) {
    static constexpr char kAlnum[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (base == 85) return static_cast<char>(d + 33);
    if (base == 64) return kB64[d];
    return kAlnum[d];
}

bool special_text(const char *s) {
    return std::strcmp(s, "nan") == 0 || std::strcmp(s, "inf") == 0 || std::strcmp(s, "ninf") == 0;
}

// Effective digit base of a type spec: its own for sint, uint, float and the
// families without meaning for the field; 10 where the field means something
// else.
uint32_t spec_base(value_type_spec_t vt) {
    if (vt.family == KLP_FAMILY_FLOAT_FIX || vt.family == KLP_FAMILY_FLOAT_DEC || vt.family == KLP_FAMILY_DATETIME)
        return 10;
    return vt.base != 0 ? vt.base : 10;
}

// Number syntax: [sign] mantissa [marker [sign] decimal digits]. The marker
// set depends on the base; `plus` allows a leading '+'.
bool number_syntax(const char *s, uint32_t base, bool plus) {
    if (*s == '-' || (plus && *s == '+')) ++s;
    if (*s == '\0') return false;
    const bool e_marker = base <= 14;
    const bool p_marker = base == 2 || base == 4 || base == 8 || base == 16;
    bool dot = false;
    size_t digits = 0;
    for (; *s != '\0'; ++s) {
        const char c = *s;
        if (is_digit(c, base)) {
            ++digits;
        } else if (c == '.' && !dot) {
            dot = true;
        } else if (((c == 'e' || c == 'E') && e_marker) || ((c == 'p' || c == 'P') && p_marker)) {
            if (digits == 0) return false;
            ++s;
            if (*s == '+' || *s == '-') ++s;
            if (!is_dec(*s)) return false;
            while (is_dec(*s)) ++s;
            return *s == '\0';
        } else {
            return false;
        }
    }
    return digits > 0;
}

// -------------------------------------------------------- range checks ---

// The significant digits of an unsigned literal: all bytes must be digits;
// leading zeros are skipped. False when there is no digit or a non-digit.
bool significant_digits(const char *s, uint32_t base, const char *&first, size_t &count) {
    if (*s == '\0') return false;
    const char *p = s;
    for (; *p != '\0'; ++p)
        if (!is_digit(*p, base)) return false;
    const char zero = digit_char(0, base);
    first = s;
    while (*first == zero) ++first;
    count = static_cast<size_t>(p - first);
    return true;
}

int cmp_u128(unsigned __int128 v, uint64_t k) {
    const unsigned __int128 bound = static_cast<unsigned __int128>(1) << k;
    return v < bound ? -1 : (v == bound ? 0 : 1);
}

// Results of cmp_pow2 besides -1, 0 and 1.
constexpr int kCmpNoMemory = 2;
constexpr int kCmpUndecided = 3;

// Compares the value of `count` significant digits at `p` (first one non-zero)
// with 2^k: -1, 0 or 1; kCmpNoMemory when scratch memory is missing,
// kCmpUndecided for a bound beyond kExactMaxBits that the digit count does
// not decide.
int cmp_pow2(const char *p, size_t count, uint32_t base, uint64_t k) {
    if (count == 0) return -1;
    const uint32_t d0 = digit_value(static_cast<unsigned char>(p[0]), base);
    if ((base & (base - 1)) == 0) {
        // Power-of-two base: the bit length is exact.
        const uint64_t s = static_cast<uint64_t>(__builtin_ctz(base));
        const uint64_t d0_bits = 32u - static_cast<uint64_t>(__builtin_clz(d0));
        const uint64_t bits = (static_cast<uint64_t>(count) - 1) * s + d0_bits;
        if (bits <= k) return -1;
        if (bits > k + 1) return 1;
        if ((d0 & (d0 - 1)) != 0) return 1;
        const char zero = digit_char(0, base);
        for (size_t i = 1; i < count; ++i)
            if (p[i] != zero) return 1;
        return 0;
    }
    // The value lies in [2^lo, 2^hi).
    const double lb = std::log2(static_cast<double>(base));
    const double lo = static_cast<double>(count - 1) * lb, hi = static_cast<double>(count) * lb;
    const double kd = static_cast<double>(k);
    if (hi < kd - 0.01) return -1;
    if (lo > kd + 0.01) return 1;
    if (hi < 120.0 && k < 127) {
        unsigned __int128 v = 0;
        for (size_t i = 0; i < count; ++i) v = v * base + digit_value(static_cast<unsigned char>(p[i]), base);
        return cmp_u128(v, k);
    }
    if (k > kExactMaxBits) return kCmpUndecided;
    // Exact conversion, several digits per step.
    uint32_t per = 1, mult = base;
    while (static_cast<uint64_t>(mult) * base <= 0xFFFFFFFFu) {
        mult *= base;
        ++per;
    }
    klpf::Bn v;
    if (!v.reserve(static_cast<uint64_t>(hi) / 32 + 2)) return kCmpNoMemory;
    size_t i = 0;
    while (i < count) {
        uint32_t chunk = 0, m = 1;
        for (uint32_t j = 0; j < per && i < count; ++j, ++i) {
            chunk = chunk * base + digit_value(static_cast<unsigned char>(p[i]), base);
            m *= base;
        }
        if (!v.mul_add_small(m, chunk)) return kCmpNoMemory;
    }
    const uint64_t bits = v.bitlen();
    if (bits <= k) return -1;
    if (bits > k + 1) return 1;
    return v.is_pow2() ? 0 : 1;
}

// ------------------------------------------------------ 64-bit parsing ---

// Accumulates the digits at s (at least one, all digits) into *out; false on
// a non-digit, no digit or overflow of 64 bits.
bool accumulate_u64(const char *s, uint32_t base, uint64_t &out) {
    if (*s == '\0') return false;
    uint64_t v = 0;
    for (; *s != '\0'; ++s) {
        const uint32_t d = digit_value(static_cast<unsigned char>(*s), base);
        if (d >= base) return false;
        if (v > (UINT64_MAX - d) / base) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Common front of the 64-bit parsers: base and prefix rules. Returns the
// digits (after a '-' when `neg` is set), or null when refused.
const char *int_front(const char *s, uint32_t base, bool allow_minus, bool &neg) {
    neg = false;
    if (!base_ok(base) || *s == '\0') return nullptr;
    if (unsigned_only(base)) return s;
    if (is_blank(s[0]) || s[0] == '+') return nullptr;
    if (s[0] == '-') {
        if (!allow_minus) return nullptr;
        neg = true;
        ++s;
    }
    if (s[0] == '0' && ((base == 16 && (s[1] == 'x' || s[1] == 'X')) || (base == 2 && (s[1] == 'b' || s[1] == 'B'))))
        return nullptr;
    return s;
}

// Rounds a finite non-zero double to an IEEE format of man_bits fraction bits
// (with subnormals) and largest top exponent emax; sets *inf on overflow.
double round_to_format(double v, int man_bits, int bias, bool &inf) {
    inf = false;
    int e2 = 0;
    const double fr = std::frexp(std::fabs(v), &e2);  // |v| = fr x 2^e2, fr in [0.5, 1)
    const int64_t m = static_cast<int64_t>(std::ldexp(fr, 53));  // exact: 53 bits
    const int top = e2 - 1;
    int q = top - man_bits;               // quantum exponent of a normal result
    const int qmin = 1 - bias - man_bits;  // quantum of the subnormals
    if (q < qmin) q = qmin;
    const int shift = q - (e2 - 53);  // bits of m below the quantum
    uint64_t r;
    if (shift <= 0) {
        r = static_cast<uint64_t>(m);  // already on the grid
        q = e2 - 53;
    } else if (shift > 54) {
        r = 0;
    } else {
        const uint64_t um = static_cast<uint64_t>(m);
        r = um >> shift;
        const uint64_t rest = um & ((uint64_t{1} << shift) - 1), half = uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (r & 1) != 0)) ++r;
    }
    const double out = std::ldexp(static_cast<double>(r), q);
    // Largest finite value: (2 - 2^-man_bits) x 2^bias.
    const double max = std::ldexp(2.0 - std::ldexp(1.0, -man_bits), bias);
    if (out > max) inf = true;
    return v < 0 ? -out : out;
}

// A comparison with the bound as a check's outcome: `fits` for the results
// that lie inside it.
klpi::text_fit fit_of(int c, bool fits) {
    if (c == kCmpNoMemory) return klpi::text_fit::no_memory;
    return fits ? klpi::text_fit::ok : klpi::text_fit::refused;
}

}  // namespace

klpi::text_fit klpi::uint_range_fit(const char *s, uint32_t w, uint32_t base) noexcept {
    if (!base_ok(base)) return text_fit::refused;
    if (s == nullptr || w == 0) return text_fit::ok;
    if (special_text(s)) return text_fit::ok;
    if (!unsigned_only(base)) {
        if (*s == '-') return text_fit::refused;
        if (*s == '+') ++s;
    }
    const char *first = nullptr;
    size_t count = 0;
    if (!significant_digits(s, base, first, count)) return text_fit::refused;
    const int c = cmp_pow2(first, count, base, w);
    return fit_of(c, c == -1);
}

klpi::text_fit klpi::sint_range_fit(const char *s, uint32_t w, uint32_t base) noexcept {
    if (!base_ok(base)) return text_fit::refused;
    if (s == nullptr || w == 0) return text_fit::ok;
    if (special_text(s)) return text_fit::ok;
    bool neg = false;
    if (!unsigned_only(base) && (*s == '-' || *s == '+')) {
        neg = *s == '-';
        ++s;
    }
    const char *first = nullptr;
    size_t count = 0;
    if (!significant_digits(s, base, first, count)) return text_fit::refused;
    const int c = cmp_pow2(first, count, base, uint64_t{w} - 1);
    return fit_of(c, neg ? (c == -1 || c == 0) : c == -1);
}

extern "C" {

bool klp_is_special_number_string(const char *s) { return s != nullptr && special_text(s); }

uint32_t klp_char_to_digit(char c, uint32_t base) { return digit_value(static_cast<unsigned char>(c), base); }

bool klp_validate_digits_for_base(const char *s, uint32_t base) {
    if (s == nullptr || !base_ok(base)) return false;
    if (!unsigned_only(base) && *s == '-') ++s;
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (!is_digit(*s, base)) return false;
    return true;
}

bool klp_validate_number_in_base(const char *s, uint32_t base) {
    if (s == nullptr || *s == '\0' || !base_ok(base)) return false;
    if (unsigned_only(base)) return klp_validate_digits_for_base(s, base);
    return number_syntax(s, base, true);
}

bool klp_validate_number(const char *s) { return s != nullptr && number_syntax(s, 10, false); }

bool klp_validate_uint_range(const char *s, uint32_t w, uint32_t base) {
    return klpi::uint_range_fit(s, w, base) == klpi::text_fit::ok;
}

bool klp_validate_sint_range(const char *s, uint32_t w, uint32_t base) {
    return klpi::sint_range_fit(s, w, base) == klpi::text_fit::ok;
}

uint32_t klp_format_uint64(char *buf, size_t bufsize, uint64_t value, uint32_t base, uint32_t min_digits) {
    if (buf == nullptr || bufsize < 2 || !base_ok(base)) return kFail;
    char tmp[64];
    uint32_t n = 0;
    do {
        tmp[n++] = digit_char(static_cast<uint32_t>(value % base), base);
        value /= base;
    } while (value != 0);
    if (min_digits > 64) min_digits = 64;
    const uint32_t len = n > min_digits ? n : min_digits;
    if (static_cast<uint64_t>(len) + 1 > bufsize) return kFail;
    uint32_t pos = 0;
    for (; pos < len - n; ++pos) buf[pos] = digit_char(0, base);
    while (n > 0) buf[pos++] = tmp[--n];
    buf[pos] = '\0';
    return len;
}

uint32_t klp_format_int64(char *buf, size_t bufsize, int64_t value, uint32_t base, uint32_t min_digits) {
    if (value >= 0) return klp_format_uint64(buf, bufsize, static_cast<uint64_t>(value), base, min_digits);
    if (buf == nullptr || bufsize < 2 || !base_ok(base) || unsigned_only(base)) return kFail;
    const uint64_t mag = 0 - static_cast<uint64_t>(value);
    buf[0] = '-';
    const uint32_t n = klp_format_uint64(buf + 1, bufsize - 1, mag, base, min_digits);
    if (n == kFail) {
        buf[0] = '\0';
        return kFail;
    }
    return n + 1;
}

uint32_t klp_min_digits_for_type(value_type_spec_t vt) {
    const uint32_t f = vt.family;
    if (f != KLP_FAMILY_SINT && f != KLP_FAMILY_UINT && f != KLP_FAMILY_FLOAT && f != KLP_FAMILY_FLOAT_FIX &&
        f != KLP_FAMILY_FLOAT_DEC)
        return 0;
    if (vt.width < 1 || vt.width > 64) return 0;
    const uint32_t base = spec_base(vt);
    if (!base_ok(base)) return 0;
    const uint32_t bits = f == KLP_FAMILY_SINT ? vt.width - 1 : vt.width;
    uint64_t v = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    uint32_t n = 0;
    do {
        ++n;
        v /= base;
    } while (v != 0);
    return n;
}

bool klp_parse_uint64(const char *s, value_type_spec_t vt, uint64_t *out) {
    if (s == nullptr || out == nullptr) return false;
    const uint32_t base = spec_base(vt);
    bool neg = false;
    const char *d = int_front(s, base, false, neg);
    uint64_t v = 0;
    if (d == nullptr || !accumulate_u64(d, base, v)) return false;
    if (vt.width >= 1 && vt.width <= 63 && v > (uint64_t{1} << vt.width) - 1) return false;
    *out = v;
    return true;
}

bool klp_parse_int64(const char *s, value_type_spec_t vt, int64_t *out) {
    if (s == nullptr || out == nullptr) return false;
    const uint32_t base = spec_base(vt);
    bool neg = false;
    const char *d = int_front(s, base, true, neg);
    uint64_t mag = 0;
    if (d == nullptr || !accumulate_u64(d, base, mag)) return false;
    const uint32_t w = vt.width >= 1 && vt.width <= 63 ? vt.width : 64;
    const uint64_t pos_max = (uint64_t{1} << (w - 1)) - 1;
    if (neg ? mag > pos_max + 1 : mag > pos_max) return false;
    *out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
    return true;
}

bool klp_looks_like_double(const char *s) { return s != nullptr && *s != '\0' && std::strpbrk(s, ".eEpP") != nullptr; }

bool klp_parse_double_in_base(const char *s, uint32_t base, double *out) {
    if (s == nullptr || out == nullptr || (base != 10 && base != 16)) return false;
    if (!special_text(s)) {
        const char *p = s;
        if (*p == '+' || *p == '-') ++p;
        size_t digits = 0;
        bool dot = false;
        for (;; ++p) {
            if (is_digit(*p, base)) {
                ++digits;
            } else if (*p == '.' && !dot) {
                dot = true;
            } else {
                break;
            }
        }
        if (digits == 0) return false;
        const bool marker = base == 10 ? (*p == 'e' || *p == 'E') : (*p == 'p' || *p == 'P');
        if (marker) {
            ++p;
            if (*p == '+' || *p == '-') ++p;
            if (!is_dec(*p)) return false;
            while (is_dec(*p)) ++p;
        }
        if (*p != '\0') return false;
    }
    uint64_t image = 0;
    klpf_strtoieee_b64(s, base, &image);
    std::memcpy(out, &image, sizeof image);
    return true;
}

bool klp_parse_double(const char *s, value_type_spec_t vt, double *out) {
    return klp_parse_double_in_base(s, spec_base(vt), out);
}

uint32_t klp_format_double(char *buf, size_t bufsize, double value, value_type_spec_t vt) {
    if (buf == nullptr || bufsize < 2) return kFail;
    const bool fixed = vt.family == KLP_FAMILY_FLOAT_FIX || vt.family == KLP_FAMILY_FLOAT_DEC;
    uint32_t prec = vt.width >= 1 && vt.width <= 53 ? vt.width : 53;
    if (fixed) prec = 53;
    if (std::fpclassify(value) == FP_SUBNORMAL) {
        uint64_t u;
        std::memcpy(&u, &value, sizeof u);
        const uint64_t m = u & ((uint64_t{1} << 52) - 1);
        const uint32_t sig = 64u - static_cast<uint32_t>(__builtin_clzll(m));
        if (sig < prec) prec = sig;
    }
    if (vt.family == KLP_FAMILY_FLOAT && (vt.width == 16 || vt.width == 32) && std::isfinite(value) &&
        value != 0.0) {
        bool inf = false;
        value = vt.width == 16 ? round_to_format(value, 10, 15, inf) : round_to_format(value, 23, 127, inf);
        if (inf) return kFail;
    }
    const uint32_t base = vt.family == KLP_FAMILY_DATETIME || fixed ? 10 : (vt.base != 0 ? vt.base : 10);
    if (base > 36) return kFail;
    uint64_t word = 0;
    klp_float_t f;
    if (!klp_float_init_buf(&f, static_cast<int>(prec), &word, 1) || !klp_float_from_double(&f, value)) return kFail;
    return klp_float_to_str(&f, buf, bufsize, base);
}

}  // extern "C"
