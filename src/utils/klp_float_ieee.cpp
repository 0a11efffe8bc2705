// Text and exact rationals to IEEE 754 binary images of any geometry,
// correctly rounded with subnormals and overflow to infinity.
#include <climits>
#include <cstring>

#include "klp_float.h"
#include "klp_float_impl.h"

using namespace klpf;

namespace {

// Largest supported fraction width: the precision limit of the float module.
constexpr int kMaxFractionBits = KLP_FLOAT_MAX_PREC - 1;

// Describes one binary interchange layout spread over 32-bit words, low word first, bit i in word
// i / 32 at position i % 32: fraction in bits 0 to F - 1, exponent in F to F + X - 1, sign at F +
// X. Every setter only ORs bits in, so the words must be cleared first, which prepare does.
struct Geometry {
    int X;  // exponent bits
    int F;  // fraction bits
    int bias;
    uint32_t *bits;
    int nwords;

    // The all-ones exponent field, kept for infinity and NaN: 2047 when X is 11.
    int64_t eall() const { return (int64_t{1} << X) - 1; }
    // Precision counts the hidden bit. qmin is the exponent of the lowest unit of the subnormals
    // and top_max that of the top bit of the largest finite value; for binary64 (F 52, bias 1023)
    // they are -1074 and 2046 - 1023 = 1023.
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
    // The words are cleared before the geometry is checked, so a rejected geometry still leaves +0
    // wherever nwords is at least one.
    if (g.nwords >= 1) std::memset(g.bits, 0, sizeof(uint32_t) * static_cast<size_t>(g.nwords));
    if (g.nwords < 1 || g.X < 1 || g.X > 31 || g.F < 0 || g.F > kMaxFractionBits) return false;
    // Sign, exponent and fraction must fit the words: binary64 needs 1 + 11 + 52 = 64 bits, two
    // words.
    if (static_cast<int64_t>(g.X) + g.F + 1 > 32 * static_cast<int64_t>(g.nwords)) return false;
    return true;
}

// Writes a rounded magnitude S x 2^q (target of g) with its sign.
void write_value(const Geometry &g, bool neg, Conv c, const Bn &S, int64_t q) {
    if (neg) g.set_sign();
    if (c == Conv::inf) {
        g.set_inf();
        return;
    }
    if (c != Conv::ok || S.is_zero()) return;
    // A magnitude of F + 1 bits carries the hidden bit and gets an exponent field; a shorter one
    // leaves the field at zero. Example for binary64: S = 2^52, q = -52 (the value 1) gives be =
    // -52 + 52 + 1023 = 1023.
    if (S.bitlen() == static_cast<uint64_t>(g.F) + 1) {
        const int64_t be = q + g.F + g.bias;
        // A field reaching the reserved all-ones value means the value is too large for the
        // format, so it becomes infinity.
        if (be >= g.eall()) {
            g.set_inf();
            return;
        }
        g.set_exponent(be);
    }
    // Only the low F bits are copied, which drops the hidden bit of a normal S.
    g.set_fraction(S);
}

}  // namespace

// Bad geometry, a null text, a base other than 10 or 16, or invalid text all leave the image at
// +0.
extern "C" void klp_float_strtoieee_bin(const char *s, uint32_t base, int exp_bits, int man_bits, int bias,
                                        uint32_t *bits, int nwords) {
    const Geometry g{exp_bits, man_bits, bias, bits, nwords};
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
    // The Conv result decides what write_value writes: infinity, nothing (signed zero) or the
    // rounded value.
    const Conv c = t.hex ? hex_round(t, tg, S, q) : decimal_round(t, tg, S, q);
    write_value(g, t.neg, c, S, q);
}

// Rebuilds S and q from the image already in bits and passes them with the text to settle_decimal.
// The image is rewritten only when that returns ok. Text that is not a number, and an image
// holding infinity or NaN, return true unchanged.
bool klpf_ieee_settle_decimal(const char *s, int exp_bits, int man_bits, int bias, uint32_t *bits) {
    if (bits == nullptr || exp_bits < 1 || exp_bits > 31 || man_bits < 0 || man_bits > kMaxFractionBits) return false;
    const ScannedText t = scan_text(s, 10);
    if (t.kind != TextKind::number || t.first == nullptr) return true;
    // The image occupies exactly the words its bits reach.
    const int nwords = (exp_bits + man_bits + 1 + 31) / 32;
    const Geometry g{exp_bits, man_bits, bias, bits, nwords};
    auto get = [bits](uint64_t i) { return (bits[i / 32] >> (i % 32)) & 1u; };
    int64_t ef = 0;
    for (int i = 0; i < exp_bits; ++i) ef |= static_cast<int64_t>(get(static_cast<uint64_t>(man_bits) + i)) << i;
    if (ef == g.eall()) return true;  // infinity or NaN: nothing to settle
    const bool neg = get(static_cast<uint64_t>(man_bits) + exp_bits) != 0;
    Bn S;
    if (!S.reserve(static_cast<uint64_t>(man_bits) / 32 + 2)) return false;
    // Two limbs more than man_bits / 32 hold the whole fraction plus the hidden bit at position
    // man_bits.
    std::memset(S.limbs, 0, sizeof(uint32_t) * (static_cast<size_t>(man_bits) / 32 + 2));
    for (int i = 0; i < man_bits; ++i)
        if (get(static_cast<uint64_t>(i))) S.limbs[i / 32] |= 1u << (i % 32);
    // Only a normal image (nonzero field) has the hidden bit.
    if (ef != 0) S.limbs[man_bits / 32] |= 1u << (man_bits % 32);
    S.n = static_cast<uint32_t>(man_bits / 32 + 2);
    S.trim();
    // A zero field counts as field 1 without the hidden bit, so a binary64 subnormal gets q = 1 -
    // 1023 - 52 = -1074, the target's qmin.
    int64_t q = (ef > 0 ? ef : 1) - bias - man_bits;
    if (settle_decimal(t, g.target(), S, q) != Conv::ok) return false;
    // Cleared again because write_value only ORs bits in.
    std::memset(bits, 0, sizeof(uint32_t) * static_cast<size_t>(nwords));
    write_value(g, neg, Conv::ok, S, q);
    return true;
}

// The sign is written before the operands are checked, so a zero or unconvertible numerator or
// denominator, or a failed rounding, leaves a signed zero.
void klpf_rational_to_ieee_bin(bool neg, const klp_int_t *num, const klp_int_t *den, int exp_bits, int man_bits,
                               int bias, uint32_t *bits, int nwords) {
    const Geometry g{exp_bits, man_bits, bias, bits, nwords};
    if (!prepare(g)) return;
    if (neg) g.set_sign();
    Bn n, d, S;
    int64_t q = 0;
    if (!bn_from_int(n, num) || !bn_from_int(d, den) || n.is_zero() || d.is_zero()) return;
    if (!round_ratio(n, d, 0, g.target(), S, q)) return;
    write_value(g, neg, Conv::ok, S, q);
}

// binary64: 11 exponent bits, 52 fraction bits, bias 1023, with the two words joined low word
// first.
void klpf_strtoieee_b64(const char *s, uint32_t base, uint64_t *image) {
    if (image == nullptr) return;
    uint32_t w[2] = {0, 0};
    klp_float_strtoieee_bin(s, base, 11, 52, 1023, w, 2);
    *image = static_cast<uint64_t>(w[0]) | (static_cast<uint64_t>(w[1]) << 32);
}
