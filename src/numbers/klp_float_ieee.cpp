// Float records, machine doubles, text and exact rationals to and from IEEE
// 754 binary images of any geometry, correctly rounded with subnormals and
// overflow to infinity.
#include <climits>
#include <cstring>

#include "klp_float.h"
#include "klp_float_impl.h"

using namespace klpf;

namespace {

// Binds a format geometry to its destination words. Bit i sits in word i/32 at position i%32:
// fraction at bits 0..F-1, exponent at F..F+X-1, sign at F+X. The setters only OR bits in and
// never check bounds, so the words must be cleared first and the geometry must fit them.
struct Geometry {
    int X;  // exponent bits
    int F;  // fraction bits
    int bias;
    uint32_t *bits;
    int nwords;

    // The all-ones exponent field that marks infinity and NaN: 2047 for X = 11.
    int64_t eall() const { return (int64_t{1} << X) - 1; }
    // P is F + 1 because of the hidden bit. For binary64, qmin = 1 - 1023 - 52 = -1074 (the
    // subnormal quantum) and top_max = 2046 - 1023 = 1023, the top-bit exponent of the largest
    // finite value.
    Target target() const {
        Target t{static_cast<uint32_t>(F) + 1};
        t.qmin = 1 - static_cast<int64_t>(bias) - F;
        t.top_max = eall() - 1 - bias;
        return t;
    }
    void set_bit(uint64_t i) const { bits[i / 32] |= 1u << (i % 32); }
    void set_sign() const { set_bit(static_cast<uint64_t>(F) + X); }
    void set_exponent(int64_t be) const {
        for (int i = 0; i < X; ++i)
            if ((be >> i) & 1) set_bit(static_cast<uint64_t>(F) + i);
    }
    void set_inf() const { set_exponent(eall()); }
    // A quiet NaN: every exponent bit and the top fraction bit (none when
    // the format has no fraction bits).
    void set_nan() const {
        set_inf();
        if (F > 0) set_bit(static_cast<uint64_t>(F) - 1);
    }
    // Fraction field := the low F bits of S.
    void set_fraction(const Bn &S) const {
        for (int i = 0; i < F; ++i)
            if (S.bit(static_cast<uint64_t>(i))) set_bit(static_cast<uint64_t>(i));
    }
};

// Clears the words and checks the geometry; false leaves the image at +0.
bool prepare(const Geometry &g) {
    if (g.bits == nullptr) return false;
    // The words are cleared before the geometry is checked, so a refused geometry still leaves +0
    // in whatever words were given.
    if (g.nwords >= 1) std::memset(g.bits, 0, sizeof(uint32_t) * static_cast<size_t>(g.nwords));
    return g.X >= 0 && g.F >= 0 &&
           klpf_ieee_geom_ok(static_cast<uint32_t>(g.X), static_cast<uint32_t>(g.F), g.nwords);
}

// Writes a rounded magnitude S x 2^q (target of g) with its sign.
void write_value(const Geometry &g, bool neg, Conv c, const Bn &S, int64_t q) {
    if (neg) g.set_sign();
    if (c == Conv::inf) {
        g.set_inf();
        return;
    }
    if (c != Conv::ok || S.is_zero()) return;
    // A full P-bit S is normal. A shorter S is subnormal with q == qmin and keeps a zero exponent
    // field.
    if (S.bitlen() == static_cast<uint64_t>(g.F) + 1) {
        // Example for binary64: S = 2^52, q = -52 gives be = -52 + 52 + 1023 = 1023, which is 1.0.
        const int64_t be = q + g.F + g.bias;
        // A round-up carried past the largest exponent lands on the all-ones field and becomes
        // infinity.
        if (be >= g.eall()) {
            g.set_inf();
            return;
        }
        g.set_exponent(be);
    }
    // Only the low F bits are stored, so the hidden bit of a normal S is dropped.
    g.set_fraction(S);
}

// A decimal number read through binary64: the binary64 image itself, or a
// narrower format whose midpoints are all doubles (at most 52 significant
// bits, subnormal quantum no finer than binary64's). False when the general
// algorithm must decide.
// It writes every word of the image itself (a refusal may leave them
// changed: the general path clears them first).
bool fast_decimal(const char *s, const Geometry &g) {
    // Besides the switch, the geometry must have 1 to 11 exponent bits and at most 52 fraction
    // bits. (X + F + 32) / 32 is ceil((X + F + 1) / 32), the word count the image needs.
    if (!fast_paths_on() || g.bits == nullptr || g.X < 1 || g.X > 11 || g.F < 0 || g.F > 52 ||
        g.nwords < (g.X + g.F + 32) / 32)
        return false;
    const bool b64 = g.X == 11 && g.F == 52 && g.bias == 1023;
    const Target tg = g.target();
    // For a narrower format, P = F + 1 <= 52 makes every midpoint (P + 1 bits) a double, and qmin
    // - 1 >= -1074 keeps subnormal midpoints representable too.
    if (!b64 && (g.F > 51 || tg.qmin - 1 < -1074)) return false;
    double d;
    bool neg;
    if (!fast_text_to_double(s, d, neg)) return false;
    // The whole image fits in 64 bits: sign, exponent field, fraction.
    uint64_t image;
    if (b64) {
        std::memcpy(&image, &d, sizeof image);
    } else {
        uint64_t S;
        int64_t q;
        // Refuses on an exact midpoint of the double, where the text itself must break the tie.
        if (!fast_round_double(d, static_cast<uint32_t>(g.F) + 1, tg.qmin, S, q)) return false;
        uint64_t be = 0;
        // A bit at position F means S has all P bits and is normal. Otherwise be stays 0 for a
        // subnormal or zero.
        if ((S >> g.F) != 0) {
            const int64_t b = q + g.F + g.bias;
            be = static_cast<uint64_t>(b >= g.eall() ? g.eall() : b);
            // Clearing the fraction with the all-ones exponent gives the infinity image.
            if (b >= g.eall()) S = 0;  // infinity
        }
        image = (be << g.F) | (S & ((uint64_t{1} << g.F) - 1));
    }
    // The double read is the magnitude only, so the sign is ORed in separately, for both branches.
    image |= uint64_t{neg} << (g.F + g.X);
    g.bits[0] = static_cast<uint32_t>(image);
    // Word 1 takes the high half and any later words are zeroed, so every word is written without
    // prepare.
    for (int i = 1; i < g.nwords; ++i) g.bits[i] = i == 1 ? static_cast<uint32_t>(image >> 32) : 0;
    return true;
}

}  // namespace

bool klpf_ieee_geom_ok(uint32_t exp_bits, uint32_t man_bits, int32_t bits32) {
    if (bits32 < 1 || exp_bits < 1 || exp_bits > 31 || man_bits > kIeeeMaxFractionBits) return false;
    // Sign, exponent and fraction must fit the words. For example, 11 + 52 + 1 = 64 fits in two
    // words.
    return uint64_t{exp_bits} + man_bits + 1 <= 32 * static_cast<uint64_t>(bits32);
}

extern "C" void klp_float_strtoieee_bin(const char *s, uint32_t base, int exp_bits, int man_bits, int bias,
                                        uint32_t *bits, int nwords) {
    const Geometry g{exp_bits, man_bits, bias, bits, nwords};
    // The fast path runs before prepare because it writes every word itself. When it refuses,
    // prepare clears the words, including any it touched.
    if (base == 10 && s != nullptr && fast_decimal(s, g)) return;
    // Null text, a base other than 10 or 16, and invalid text all leave +0.
    if (!prepare(g) || s == nullptr || (base != 10 && base != 16)) return;
    const ScannedText t = scan_text(s, base);
    switch (t.kind) {
        case TextKind::invalid:
            return;
        case TextKind::nan:
            g.set_nan();
            if (t.neg) g.set_sign();
            return;
        case TextKind::inf:
            g.set_inf();
            if (t.neg) g.set_sign();
            return;
        case TextKind::number:
            break;
    }
    Bn S;
    int64_t q = 0;
    const Target tg = g.target();
    // Hexadecimal text rounds exactly. Decimal text is estimated and then settled against the
    // whole text.
    const Conv c = t.hex ? hex_round(t, tg, S, q) : decimal_round(t, tg, S, q);
    write_value(g, t.neg, c, S, q);
}

bool klpf_ieee_settle_decimal(const char *s, int exp_bits, int man_bits, int bias, uint32_t *bits) {
    // INT32_MAX words makes the check limit only the field widths. The real word count is derived
    // from them below.
    if (bits == nullptr || exp_bits < 0 || man_bits < 0 ||
        !klpf_ieee_geom_ok(static_cast<uint32_t>(exp_bits), static_cast<uint32_t>(man_bits), INT32_MAX))
        return false;
    const ScannedText t = scan_text(s, 10);
    // Text that is not a number, or whose digits are all zero, leaves the image as it is and
    // reports success.
    if (t.kind != TextKind::number || t.first == nullptr) return true;
    // The image occupies exactly the words its bits reach.
    const int nwords = (exp_bits + man_bits + 1 + 31) / 32;
    const Geometry g{exp_bits, man_bits, bias, bits, nwords};
    auto get = [bits](uint64_t i) { return (bits[i / 32] >> (i % 32)) & 1u; };
    int64_t ef = 0;
    for (int i = 0; i < exp_bits; ++i) ef |= static_cast<int64_t>(get(static_cast<uint64_t>(man_bits) + i)) << i;
    // An all-ones exponent, whether infinity or NaN, is returned untouched.
    if (ef == g.eall()) return true;  // infinity or NaN: nothing to settle
    const bool neg = get(static_cast<uint64_t>(man_bits) + exp_bits) != 0;
    Bn S;
    // Rebuilds the significand from the fraction bits, adding the hidden bit only for a normal
    // image.
    if (!S.reserve(static_cast<uint64_t>(man_bits) / 32 + 2)) return false;
    std::memset(S.limbs, 0, sizeof(uint32_t) * (static_cast<size_t>(man_bits) / 32 + 2));
    for (int i = 0; i < man_bits; ++i)
        if (get(static_cast<uint64_t>(i))) S.limbs[i / 32] |= 1u << (i % 32);
    if (ef != 0) S.limbs[man_bits / 32] |= 1u << (man_bits % 32);
    S.n = static_cast<uint32_t>(man_bits / 32 + 2);
    S.trim();
    // Subnormals use the exponent of the smallest normal. For binary64 with ef = 1023 this gives q
    // = -52.
    int64_t q = (ef > 0 ? ef : 1) - bias - man_bits;
    // On failure the image is left as it was.
    if (settle_decimal(t, g.target(), S, q) != Conv::ok) return false;
    // Cleared because write_value only sets bits.
    std::memset(bits, 0, sizeof(uint32_t) * static_cast<size_t>(nwords));
    write_value(g, neg, Conv::ok, S, q);
    return true;
}

void klpf_rational_to_ieee_bin(bool neg, const klp_int_t *num, const klp_int_t *den, int exp_bits, int man_bits,
                               int bias, uint32_t *bits, int nwords) {
    const Geometry g{exp_bits, man_bits, bias, bits, nwords};
    if (!prepare(g)) return;
    // The sign is set before the inputs are checked, so a zero or unreadable numerator, or a zero
    // denominator, leaves a signed zero.
    if (neg) g.set_sign();
    Bn n, d, S;
    int64_t q = 0;
    if (!bn_from_int(n, num) || !bn_from_int(d, den) || n.is_zero() || d.is_zero()) return;
    if (!round_ratio(n, d, 0, g.target(), S, q)) return;
    write_value(g, neg, Conv::ok, S, q);
}

void klpf_strtoieee_b64(const char *s, uint32_t base, uint64_t *image) {
    if (image == nullptr) return;
    uint32_t w[2] = {0, 0};
    // Binary64 geometry in two words, low word first.
    klp_float_strtoieee_bin(s, base, 11, 52, 1023, w, 2);
    *image = static_cast<uint64_t>(w[0]) | (static_cast<uint64_t>(w[1]) << 32);
}

// ------------------------------------------------ records and IEEE images ---

namespace {

// 64-bit mantissa limbs needed for a precision: 53 needs 1 and 113 needs 2.
uint32_t record_words(uint32_t prec) { return (prec + 63) / 64; }

// A record that can take a value: precision in range and enough words.
bool record_usable(const klp_float_t *f) {
    return f != nullptr && f->_prec >= KLP_FLOAT_MIN_PREC && f->_prec <= KLP_FLOAT_MAX_PREC && f->_d != nullptr &&
           f->_nlimbs >= record_words(f->_prec);
}

uint64_t image_bit(const uint32_t *bits, uint64_t i) { return (bits[i / 32] >> (i % 32)) & 1u; }

// Encodes any record, special values included (words cleared by prepare).
void encode(const klp_float_t *f, const Geometry &g) {
    if (f == nullptr) return;
    const bool neg = f->_sign < 0;
    if (klp_float_is_nan(f)) {
        g.set_nan();
        if (neg) g.set_sign();
    } else if (klp_float_is_inf(f)) {
        g.set_inf();
        if (neg) g.set_sign();
    } else if (klp_float_is_zero(f)) {
        if (neg) g.set_sign();
    } else {
        klpf_to_ieee_bin_direct(f, static_cast<uint32_t>(g.X), static_cast<uint32_t>(g.F), g.bias, g.bits);
    }
}

void encode_fixed(const klp_float_t *f, int X, int F, int bias, uint32_t *words, int nwords) {
    const Geometry g{X, F, bias, words, nwords};
    if (prepare(g)) encode(f, g);
}

// Decodes a binary64 image held in a double without allocating.
bool from_binary64(klp_float_t *f, uint64_t u) {
    if (!record_usable(f)) return false;
    const bool neg = (u >> 63) != 0;
    const uint32_t be = static_cast<uint32_t>(u >> 52) & 0x7FF;
    uint64_t m = u & ((uint64_t{1} << 52) - 1);
    // Sign and payload are not passed to klp_float_set_nan.
    if (be == 0x7FF) {
        if (m != 0) {
            klp_float_set_nan(f);
        } else {
            klp_float_set_inf(f, neg);
        }
        return true;
    }
    if (be == 0 && m == 0) {
        klp_float_set_zero(f, neg);
        return true;
    }
    // value = m x 2^(e - 53) with m of exactly 53 bits.
    int64_t e;
    if (be != 0) {
        m |= uint64_t{1} << 52;
        // For 1.0, be = 1023 gives e = 1, and 2^52 x 2^(1 - 53) = 1.
        e = static_cast<int64_t>(be) - 1022;
    } else {
        // Shifts the top set bit of a subnormal up to bit 52. For the smallest subnormal, m = 1
        // gives s = 52 and e = -1073, so 2^52 x 2^(-1126) = 2^-1074.
        const int s = __builtin_clzll(m) - 11;
        m <<= s;
        e = -1021 - s;
    }
    const uint32_t P = f->_prec;
    std::memset(f->_d, 0, sizeof(uint64_t) * f->_nlimbs);
    // The 53 bits are placed at the top of the P-bit mantissa, starting sh bits up from limb 0.
    if (P >= 53) {
        const uint32_t sh = P - 53;
        f->_d[sh / 64] |= m << (sh % 64);
        // When the offset within the limb is 12 or more, bits up to offset + 52 run past bit 63
        // into the next limb.
        if (sh % 64 > 11) f->_d[sh / 64 + 1] |= m >> (64 - sh % 64);
    } else {
        // Rounds to nearest, ties to even. Guard is the highest dropped bit, and sticky is any
        // lower dropped bit.
        const uint32_t drop = 53 - P;
        const bool guard = ((m >> (drop - 1)) & 1) != 0;
        const bool sticky = (m & ((uint64_t{1} << (drop - 1)) - 1)) != 0;
        m >>= drop;
        if (guard && (sticky || (m & 1) != 0)) {
            ++m;
            // A carry yields 2^P. It is halved back to P bits and the exponent goes up by one.
            if (m >> P) {
                m >>= 1;
                ++e;
            }
        }
        f->_d[0] = m;
    }
    f->_sign = neg ? -1 : 1;
    f->_exp = e;
    return true;
}

}  // namespace

void klpf_to_ieee_bin_direct(const klp_float_t *f, uint32_t exp_bits, uint32_t man_bits, int32_t bias,
                             uint32_t *bits) {
    // nwords is 0 because the setters never read it. The caller supplies cleared words large
    // enough for the geometry.
    const Geometry g{static_cast<int>(exp_bits), static_cast<int>(man_bits), bias, bits, 0};
    const bool neg = f->_sign < 0;
    if (neg) g.set_sign();
    const Target tg = g.target();
    // The record's exponent may lie anywhere in 64 bits: values whose top bit
    // is far beyond the format's range are settled without any arithmetic on
    // them.
    const int64_t e = f->_exp;
    // The value is at least 2^(e-1), which is beyond 2^(top_max + 1) even before rounding, so it
    // is infinity.
    if (e > tg.top_max + 2) {
        g.set_inf();
        return;
    }
    // The value is below 2^(qmin - 3), under half the smallest subnormal, so it rounds to zero and
    // only the sign remains.
    if (e < tg.qmin - 2) return;
    Bn M, S;
    int64_t q = 0;
    if (!bn_from_mant(M, f) || M.is_zero()) return;
    // The record's value is M x 2^(e - P), so its dyadic exponent is e minus the precision.
    if (!round_dyadic(M, e - static_cast<int64_t>(f->_prec), tg, S, q)) return;
    write_value(g, neg, Conv::ok, S, q);
}

extern "C" {

void klp_float_to_ieee_bin(const klp_float_t *f, uint32_t exp_bits, uint32_t man_bits, int32_t bias,
                           uint32_t *bits, int32_t bits32) {
    if (bits == nullptr || bits32 < 1) return;
    // The words are cleared before f and the geometry are checked, so either failure leaves +0.
    std::memset(bits, 0, sizeof(uint32_t) * static_cast<size_t>(bits32));
    if (f == nullptr || !klpf_ieee_geom_ok(exp_bits, man_bits, bits32)) return;
    encode(f, Geometry{static_cast<int>(exp_bits), static_cast<int>(man_bits), bias, bits, bits32});
}

bool klp_float_from_ieee_bin(klp_float_t *f, uint32_t exp_bits, uint32_t man_bits, int32_t bias,
                             const uint32_t *bits, int32_t bits32) {
    if (!record_usable(f) || bits == nullptr || !klpf_ieee_geom_ok(exp_bits, man_bits, bits32)) return false;
    const uint64_t F = man_bits;
    const bool neg = image_bit(bits, F + exp_bits) != 0;
    int64_t E = 0;
    for (uint32_t i = 0; i < exp_bits; ++i) E |= static_cast<int64_t>(image_bit(bits, F + i)) << i;
    const int64_t eall = (int64_t{1} << exp_bits) - 1;
    bool frac_set = false;
    // The scan stops at the first set fraction bit. Only zero versus non-zero matters here.
    for (uint64_t i = 0; i < F && !frac_set; ++i) frac_set = image_bit(bits, i) != 0;
    if (E == eall) {
        if (frac_set) {
            klp_float_set_nan(f);
        } else {
            klp_float_set_inf(f, neg);
        }
        return true;
    }
    if (E == 0 && !frac_set) {
        klp_float_set_zero(f, neg);
        return true;
    }
    Bn M, S;
    // F / 32 + 1 limbs hold F fraction bits plus the hidden bit.
    if (!M.reserve(F / 32 + 1)) return false;
    std::memset(M.limbs, 0, sizeof(uint32_t) * (F / 32 + 1));
    for (uint64_t i = 0; i < F; ++i)
        if (image_bit(bits, i)) M.limbs[i / 32] |= 1u << (i % 32);
    if (E != 0) M.limbs[F / 32] |= 1u << (F % 32);
    M.n = static_cast<uint32_t>(F / 32 + 1);
    M.trim();
    // value = M x 2^b; a subnormal has the exponent of the smallest normal.
    const int64_t b = (E != 0 ? E : 1) - static_cast<int64_t>(bias) - static_cast<int64_t>(F);
    int64_t q = 0;
    // Only the record's precision bounds the rounding. store_rounded then handles exponents out of
    // the record's range.
    const Target tg{f->_prec};
    if (!round_dyadic(M, b, tg, S, q)) return false;
    store_rounded(f, neg, S, q);
    return true;
}

void klp_float_to_bin16(const klp_float_t *f, uint16_t *out) {
    if (out == nullptr) return;
    uint32_t w = 0;
    // Half precision fits one word. The upper 16 bits stay zero and are dropped.
    encode_fixed(f, 5, 10, 15, &w, 1);
    *out = static_cast<uint16_t>(w);
}

void klp_float_to_bin32(const klp_float_t *f, uint32_t *out) {
    if (out == nullptr) return;
    encode_fixed(f, 8, 23, 127, out, 1);
}

void klp_float_to_bin64(const klp_float_t *f, uint64_t *out) {
    if (out == nullptr) return;
    uint32_t w[2] = {0, 0};
    encode_fixed(f, 11, 52, 1023, w, 2);
    *out = uint64_t{w[0]} | (uint64_t{w[1]} << 32);
}

void klp_float_to_bin128(const klp_float_t *f, uint32_t out[4]) {
    if (out == nullptr) return;
    encode_fixed(f, 15, 112, 16383, out, 4);
}

void klp_float_to_bin256(const klp_float_t *f, uint32_t out[8]) {
    if (out == nullptr) return;
    // 19 exponent bits plus 236 fraction bits plus the sign fill 256 bits.
    encode_fixed(f, 19, 236, 262143, out, 8);
}

bool klp_float_from_bin16(klp_float_t *f, uint16_t bits) {
    const uint32_t w = bits;
    return klp_float_from_ieee_bin(f, 5, 10, 15, &w, 1);
}

bool klp_float_from_bin32(klp_float_t *f, uint32_t bits) { return klp_float_from_ieee_bin(f, 8, 23, 127, &bits, 1); }

bool klp_float_from_bin64(klp_float_t *f, uint64_t bits) {
    const uint32_t w[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
    return klp_float_from_ieee_bin(f, 11, 52, 1023, w, 2);
}

bool klp_float_from_bin128(klp_float_t *f, const uint32_t bits[4]) {
    return klp_float_from_ieee_bin(f, 15, 112, 16383, bits, 4);
}

bool klp_float_from_bin256(klp_float_t *f, const uint32_t bits[8]) {
    return klp_float_from_ieee_bin(f, 19, 236, 262143, bits, 8);
}

bool klp_float_from_double(klp_float_t *f, double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return from_binary64(f, u);
}

// Widening a float to a double is exact, so the record sees the float's own value.
bool klp_float_from_float(klp_float_t *f, float v) { return klp_float_from_double(f, static_cast<double>(v)); }

bool klp_float_to_double(const klp_float_t *f, double *out) {
    if (f == nullptr || out == nullptr) return false;
    uint64_t u = 0;
    // Overflow becomes infinity and underflow zero inside the binary64 encoding.
    klp_float_to_bin64(f, &u);
    std::memcpy(out, &u, sizeof u);
    return true;
}

bool klp_float_to_float(const klp_float_t *f, float *out) {
    if (f == nullptr || out == nullptr) return false;
    double d = 0.0;
    klp_float_to_double(f, &d);
    // Rounded a second time, by the processor, from binary64.
    *out = static_cast<float>(d);
    return true;
}

double klp_float_strtod(const char *s) {
    uint64_t u = 0;
    // Null or invalid text gives +0.0.
    if (s != nullptr) klpf_strtoieee_b64(s, 10, &u);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

}  // extern "C"
