// Decimal interchange images: decimal text and float records to decimal16 ...
// decimal256 and back. Checked against an independent encoder written here
// with GMP (exact rounding, fewest coefficient digits, a BID packer and the
// plain layout), MPFR for decoding at any precision, and libstdc++'s
// <decimal/decimal> (GCC's BID library) where the compiler has it.
#include <gtest/gtest.h>

#include <gmp.h>
#include <mpfr.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "float_oracle.h"
#include "klp_float.h"
#include "klp_float_dec.h"
#include "test_support.h"

#if defined(__GNUC__) && !defined(__clang__)
#include <decimal/decimal>
// Defined only for GCC proper. Clang also defines __GNUC__, hence the second test. Without this
// macro, the three GCC comparison tests skip.
#define KLPX_HAVE_GCC_DECIMAL 1
#endif

using klpx_test::FloatPtr;
using klpx_test::Mp;
using klpx_test::new_float;
using klpx_test::Rand;

namespace {

// ------------------------------------------------------------ formats ---

struct DFmt {
    const char *name;
    // width is the image's bit count, w the exponent field's bits, c the coefficient bits below
    // the exponent, bias the amount subtracted from the stored exponent, and p the precision in
    // decimal digits. two_form selects the layout with a second form marked by two ones below the
    // sign, as ref_pack and ref_decode show.
    int width, w, c, bias, p;
    bool two_form;
    long emax;  // largest biased exponent
};

// 1 sign + 6 exponent + 9 coefficient = 16 bits. In the two-form layouts, a stored exponent whose
// top two bits are both one would look like the second form's marker, so emax is 3 x 2^(w-2) - 1:
// 47 here, 191, 767 and 12287 below.
const DFmt kD16{"decimal16", 16, 6, 9, 24, 2, true, 47};
const DFmt kD32{"decimal32", 32, 8, 23, 101, 7, true, 191};
const DFmt kD64{"decimal64", 64, 10, 53, 398, 16, true, 767};
const DFmt kD128{"decimal128", 128, 14, 113, 6176, 34, true, 12287};
// 1 + 20 + 235 = 256 bits in the plain layout. ref_decode reserves the all-ones exponent 2^20 - 1
// for specials, so emax is 2^20 - 2.
const DFmt kD256{"decimal256", 256, 20, 235, 611867, 70, false, 1048574};
// Ordered by width. TextEdgeCases indexes by this order, and DecodingMatchesGccConversions takes
// entries 1 to 3.
const DFmt *const kDFmts[] = {&kD16, &kD32, &kD64, &kD128, &kD256};

// decimal16 still occupies a whole word, its image in the low half; otherwise one word per 32
// bits, e.g. 4 for decimal128.
int nwords(const DFmt &f) { return f.width <= 32 ? 1 : f.width / 32; }

using Image = std::vector<uint32_t>;

// RAII mpz.
struct Z {
    // Implicit conversions let a Z go straight into mpz functions. mpz_sgn and mpz_odd_p are
    // macros that reach into the struct, so callers pass .v to them.
    mpz_t v;
    Z() { mpz_init(v); }
    explicit Z(unsigned long x) { mpz_init_set_ui(v, x); }
    ~Z() { mpz_clear(v); }
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
    operator mpz_ptr() { return v; }
    operator mpz_srcptr() const { return v; }
};

// k must be non-negative. Callers that need 10^-k arrange the sign before calling.
void pow10(mpz_ptr out, long k) { mpz_ui_pow_ui(out, 10, static_cast<unsigned long>(k)); }

// Exports the least significant 32-bit word first into a zeroed 16-word buffer (512 bits), then
// keeps nwords of it, so words past the number's length are 0.
Image words_of(const DFmt &f, mpz_srcptr img) {
    Image w(static_cast<size_t>(nwords(f)), 0);
    size_t count = 0;
    std::vector<uint32_t> tmp(16, 0);
    mpz_export(tmp.data(), &count, -1, sizeof(uint32_t), 0, 0, img);
    for (size_t i = 0; i < w.size(); ++i) w[i] = tmp[i];
    return w;
}

// ------------------------------------------------ the independent encoder ---

Image ref_special(const DFmt &f, bool neg, bool nan) {
    // Two-form specials set the four bits just under the sign, plus the fifth for NaN. For
    // decimal32 that is bits 30 to 27, giving 0x78000000 for +infinity. The plain layout fills the
    // exponent field with ones and marks NaN by the coefficient's top bit.
    Z img;
    if (f.two_form) {
        for (int i = 2; i <= (nan ? 6 : 5); ++i) mpz_setbit(img, static_cast<mp_bitcnt_t>(f.width - i));
    } else {
        for (int i = 0; i < f.w; ++i) mpz_setbit(img, static_cast<mp_bitcnt_t>(f.c + i));
        if (nan) mpz_setbit(img, static_cast<mp_bitcnt_t>(f.c - 1));
    }
    if (neg) mpz_setbit(img, static_cast<mp_bitcnt_t>(f.width - 1));
    return words_of(f, img);
}

// Packs c x 10^(be - bias), c canonical.
Image ref_pack(const DFmt &f, bool neg, mpz_srcptr c, long be) {
    // The first form stores the biased exponent above c coefficient bits. The second form shifts
    // the exponent down by two, sets the two marker bits and stores only the coefficient's low c-2
    // bits; ref_decode restores the rest as bit c alone. For every canonical coefficient reaching
    // that branch (decimal32 and decimal64), bits c-1 and c-2 are zero. be must lie in [0, emax].
    Z img, t;
    if (!f.two_form || mpz_sizeinbase(c, 2) <= static_cast<size_t>(f.c) || mpz_sgn(c) == 0) {
        mpz_set_ui(t, static_cast<unsigned long>(be));
        mpz_mul_2exp(img, t, static_cast<mp_bitcnt_t>(f.c));
        mpz_ior(img, img, c);
    } else {
        mpz_set_ui(t, static_cast<unsigned long>(be));
        mpz_mul_2exp(img, t, static_cast<mp_bitcnt_t>(f.c - 2));
        mpz_setbit(img, static_cast<mp_bitcnt_t>(f.width - 2));
        mpz_setbit(img, static_cast<mp_bitcnt_t>(f.width - 3));
        Z low;
        mpz_fdiv_r_2exp(low, c, static_cast<mp_bitcnt_t>(f.c - 2));
        mpz_ior(img, img, low);
    }
    if (neg) mpz_setbit(img, static_cast<mp_bitcnt_t>(f.width - 1));
    return words_of(f, img);
}

// The image of (-1)^neg x num / den (num >= 0, den > 0), rounded half to
// even in the format, fewest coefficient digits, overflow to infinity.
Image ref_encode(const DFmt &f, bool neg, mpz_srcptr num, mpz_srcptr den) {
    // A zero keeps its sign and takes biased exponent 0.
    if (mpz_sgn(num) == 0) return ref_pack(f, neg, Z(0), 0);
    // k = floor(log10(num / den)).
    long k = static_cast<long>(mpz_sizeinbase(num, 10)) - static_cast<long>(mpz_sizeinbase(den, 10));
    Z a, b, t;
    // Scales whichever side avoids fractions: den by 10^kk for kk >= 0, otherwise num by 10^-kk.
    auto cmp_pow = [&](long kk) {  // sign of num - den x 10^kk
        if (kk >= 0) {
            pow10(t, kk);
            mpz_mul(b, den, t);
            return mpz_cmp(num, b);
        }
        pow10(t, -kk);
        mpz_mul(a, num, t);
        return mpz_cmp(a, den);
    };
    while (cmp_pow(k) < 0) --k;
    while (cmp_pow(k + 1) >= 0) ++k;
    // x is the exponent of the last of p kept digits. Clamping at -bias makes values below the
    // normal range keep fewer digits. Example: 12345675 in decimal32 has k = 7, so x = 1.
    long x = k - f.p + 1;
    if (x < -f.bias) x = -f.bias;
    // c = round(num / (den x 10^x)).
    Z q, r;
    if (x >= 0) {
        pow10(t, x);
        mpz_mul(b, den, t);
        mpz_set(a, num);
    } else {
        pow10(t, -x);
        mpz_mul(a, num, t);
        mpz_set(b, den);
    }
    // Rounds half to even by comparing twice the remainder with the divisor. Example: 12345675 /
    // 10 gives q = 1234567, r = 5; 2r equals 10 and q is odd, so q becomes 1234568.
    mpz_fdiv_qr(q, r, a, b);
    mpz_mul_2exp(r, r, 1);
    const int c2 = mpz_cmp(r, b);
    if (c2 > 0 || (c2 == 0 && mpz_odd_p(q.v))) mpz_add_ui(q, q, 1);
    // Less than half the smallest unit rounds to a signed zero with biased exponent 0.
    if (mpz_sgn(q.v) == 0) return ref_pack(f, neg, q, 0);
    pow10(t, f.p);
    // Rounding can carry to 10^p, one digit too many. Example: 9999999.5 at p = 7 rounds to 10^7,
    // which becomes 10^6 with x one higher.
    if (mpz_cmp(q, t) == 0) {
        mpz_divexact_ui(q, q, 10);
        ++x;
    }
    long be = x + f.bias;
    // Above emax, the coefficient is padded with zeros down to emax when it stays under 10^p.
    // Otherwise the value overflows to infinity. Example: 1e97 in decimal32 gives q = 10^6 with be
    // = 192; times 10 reaches 10^7, so infinity. 1e96 lands on be = 191 exactly.
    if (be > f.emax) {
        pow10(t, be - f.emax);
        mpz_mul(q, q, t);
        pow10(t, f.p);
        if (mpz_cmp(q, t) >= 0) return ref_special(f, neg, false);
        be = f.emax;
    } else {
        // Fewest coefficient digits: trailing zeros are stripped while the exponent can rise.
        // Example: "1.000" in decimal32 gives q = 10^6 at be = 95, and six strips leave q = 1 at
        // be = 101, the same image as "1".
        while (be < f.emax && mpz_divisible_ui_p(q, 10)) {
            mpz_divexact_ui(q, q, 10);
            ++be;
        }
    }
    return ref_pack(f, neg, q, be);
}

// The exact value of a decimal text "[-]digits[.digits][e[-]exp]" as a
// fraction.
bool text_value(const std::string &s, bool &neg, mpz_ptr num, mpz_ptr den) {
    // Expects well-formed text without nan or inf, and always returns true. Digits after the point
    // are counted into frac, so the value is digits x 10^(exp - frac). Example: "-2.5" gives 25/10
    // with neg set.
    size_t i = 0;
    neg = false;
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    std::string digits;
    long frac = 0;
    bool point = false;
    for (; i < s.size() && s[i] != 'e'; ++i) {
        if (s[i] == '.') {
            point = true;
        } else {
            digits.push_back(s[i]);
            if (point) ++frac;
        }
    }
    long exp = i < s.size() ? std::stol(s.substr(i + 1)) : 0;
    mpz_set_str(num, digits.c_str(), 10);
    mpz_set_ui(den, 1);
    Z t;
    const long net = exp - frac;
    if (net >= 0) {
        pow10(t, net);
        mpz_mul(num, num, t);
    } else {
        pow10(den, -net);
    }
    return true;
}

Image ref_text(const DFmt &f, const std::string &s) {
    Z num, den;
    bool neg = false;
    text_value(s, neg, num, den);
    return ref_encode(f, neg, num, den);
}

// The exact value of a regular MPFR number as a fraction.
void mpfr_value(mpfr_srcptr x, bool &neg, mpz_ptr num, mpz_ptr den) {
    const long e2 = mpfr_get_z_2exp(num, x);
    neg = mpz_sgn(num) < 0;
    mpz_abs(num, num);
    mpz_set_ui(den, 1);
    if (e2 >= 0) {
        mpz_mul_2exp(num, num, static_cast<mp_bitcnt_t>(e2));
    } else {
        mpz_mul_2exp(den, den, static_cast<mp_bitcnt_t>(-e2));
    }
}

Image ref_float(const DFmt &f, mpfr_srcptr x) {
    // NaN and infinity keep MPFR's sign. A zero goes to ref_encode with num still 0, which keeps
    // the sign too.
    if (mpfr_nan_p(x)) return ref_special(f, mpfr_signbit(x) != 0, true);
    if (mpfr_inf_p(x)) return ref_special(f, mpfr_signbit(x) != 0, false);
    Z num, den;
    if (mpfr_zero_p(x)) return ref_encode(f, mpfr_signbit(x) != 0, num, Z(1));
    bool neg = false;
    mpfr_value(x, neg, num, den);
    return ref_encode(f, neg, num, den);
}

// ---------------------------------------------- the independent decoder ---

struct Decoded {
    enum Kind { finite, inf, nan } kind = finite;
    bool neg = false;
    std::string coeff = "0";  // decimal digits
    long x = 0;               // value = coeff x 10^x
};

// bit(i) reads image bit i, with word 0 holding bits 0 to 31; field gathers `width` bits from pos,
// lowest first.
Decoded ref_decode(const DFmt &f, const Image &w) {
    auto bit = [&w](long i) { return ((w[static_cast<size_t>(i / 32)] >> (i % 32)) & 1u) != 0; };
    auto field = [&](long pos, long width) {
        long v = 0;
        for (long i = 0; i < width; ++i) v |= static_cast<long>(bit(pos + i)) << i;
        return v;
    };
    Decoded d;
    d.neg = bit(f.width - 1);
    Z c;
    long be = field(f.c, f.w);
    if (f.two_form) {
        // Specials share the second form's two-one prefix, so they are tested first. A NaN's sign
        // is dropped, matching the library's reading of every NaN as positive.
        if (bit(f.width - 2) && bit(f.width - 3) && bit(f.width - 4) && bit(f.width - 5)) {
            d.kind = bit(f.width - 6) ? Decoded::nan : Decoded::inf;
            if (d.kind == Decoded::nan) d.neg = false;
            return d;
        }
        // The second form's coefficient is 2^c plus the stored low c-2 bits, and its exponent sits
        // two bits lower.
        if (bit(f.width - 2) && bit(f.width - 3)) {
            be = field(f.c - 2, f.w);
            for (long i = 0; i < f.c - 2; ++i)
                if (bit(i)) mpz_setbit(c, static_cast<mp_bitcnt_t>(i));
            mpz_setbit(c, static_cast<mp_bitcnt_t>(f.c));
        } else {
            for (long i = 0; i < f.c; ++i)
                if (bit(i)) mpz_setbit(c, static_cast<mp_bitcnt_t>(i));
        }
    } else {
        for (long i = 0; i < f.c; ++i)
            if (bit(i)) mpz_setbit(c, static_cast<mp_bitcnt_t>(i));
        // The plain layout marks specials with an all-ones exponent: NaN when any coefficient bit
        // is set, infinity otherwise.
        if (be == (1L << f.w) - 1) {
            d.kind = mpz_sgn(c.v) != 0 ? Decoded::nan : Decoded::inf;
            if (d.kind == Decoded::nan) d.neg = false;
            return d;
        }
    }
    Z lim;
    pow10(lim, f.p);
    // A coefficient of 10^p or more is non-canonical. It reads as zero and keeps its sign and
    // exponent.
    if (mpz_cmp(c, lim) >= 0) mpz_set_ui(c, 0);  // non-canonical: zero
    char *s = mpz_get_str(nullptr, 10, c);
    d.coeff = s;
    void (*freefunc)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freefunc);
    freefunc(s, d.coeff.size() + 1);
    d.x = be - f.bias;
    return d;
}

// MPFR's value of a decoded image at precision prec (exact rounding).
void ref_value(const Decoded &d, mpfr_ptr out) {
    if (d.kind == Decoded::nan) {
        mpfr_set_nan(out);
        return;
    }
    if (d.kind == Decoded::inf) {
        mpfr_set_inf(out, d.neg ? -1 : 1);
        return;
    }
    Z c, t;
    mpz_set_str(c, d.coeff.c_str(), 10);
    if (mpz_sgn(c.v) == 0) {
        mpfr_set_zero(out, d.neg ? -1 : 1);
        return;
    }
    if (d.neg) mpz_neg(c, c);
    if (d.x >= 0) {
        pow10(t, d.x);
        mpz_mul(c, c, t);
        mpfr_set_z(out, c, MPFR_RNDN);
    } else {
        mpq_t q;
        mpq_init(q);
        pow10(t, -d.x);
        mpq_set_num(q, c);
        mpq_set_den(q, t);
        mpq_canonicalize(q);
        mpfr_set_q(out, q, MPFR_RNDN);
        mpq_clear(q);
    }
}

// ------------------------------------------------------- library calls ---

Image lib_text(const DFmt &f, const char *s, bool *ok = nullptr) {
    // The fill pattern makes any word the library leaves unwritten show up in comparisons.
    Image w(static_cast<size_t>(nwords(f)), 0xA5A5A5A5u);
    const bool r = klp_float_strtodec(s, static_cast<uint32_t>(f.width), w.data(), nwords(f));
    if (ok != nullptr) *ok = r;
    return w;
}

// decimal64 is split into low and high words to match Image's word order, so all widths compare as
// Images.
Image lib_float(const DFmt &f, const klp_float_t *x) {
    Image w(static_cast<size_t>(nwords(f)), 0xA5A5A5A5u);
    switch (f.width) {
        case 16: {
            uint16_t v = 0x5A5A;
            klp_float_to_dec16(x, &v);
            w[0] = v;
            break;
        }
        case 32: klp_float_to_dec32(x, &w[0]); break;
        case 64: {
            uint64_t v = 0;
            klp_float_to_dec64(x, &v);
            w[0] = static_cast<uint32_t>(v);
            w[1] = static_cast<uint32_t>(v >> 32);
            break;
        }
        case 128: klp_float_to_dec128(x, w.data()); break;
        default: klp_float_to_dec256(x, w.data()); break;
    }
    return w;
}

bool lib_decode(const DFmt &f, klp_float_t *x, const Image &w) {
    switch (f.width) {
        case 16: return klp_float_from_dec16(x, static_cast<uint16_t>(w[0]));
        case 32: return klp_float_from_dec32(x, w[0]);
        case 64: return klp_float_from_dec64(x, w[0] | static_cast<uint64_t>(w[1]) << 32);
        case 128: return klp_float_from_dec128(x, w.data());
        default: return klp_float_from_dec256(x, w.data());
    }
}

// Prints the most significant word first, so an image reads as one hexadecimal number in failure
// messages.
std::string hex(const Image &w) {
    std::string s = "0x";
    char b[12];
    for (size_t i = w.size(); i-- > 0;) {
        std::snprintf(b, sizeof b, "%08X", w[i]);
        s += b;
    }
    return s;
}

// Random decimal text: 1 to maxdig significant digits, value 0.d... x 10^X
// with X in [xlo, xhi]; sometimes a point, leading zeros, a sign, or a
// digit pattern close to a rounding boundary of the format.
std::string random_text(Rand &rnd, const DFmt &f, size_t maxdig, long xlo, long xhi) {
    // n runs from 1 to maxdig. Case 0 puts '5' at digit p followed by zeros, an exact tie, and
    // sometimes ends with '1', just above it; this needs n > p. Case 1 makes the first p+1 digits
    // nines, so rounding carries into a new digit.
    size_t n = 1 + rnd.below(maxdig);
    std::string d = rnd.digits(n);
    switch (rnd.below(5)) {
        case 0:  // a tie or near tie at the format's digits
            if (n > static_cast<size_t>(f.p)) {
                d[static_cast<size_t>(f.p)] = '5';
                for (size_t i = static_cast<size_t>(f.p) + 1; i < n; ++i) d[i] = '0';
                if (rnd.below(2)) d[n - 1] = '1';
            }
            break;
        case 1:  // nines that carry
            for (size_t i = 0; i < n && i < static_cast<size_t>(f.p) + 1; ++i) d[i] = '9';
            break;
        default: break;
    }
    const long X = rnd.range(xlo, xhi);
    std::string s = rnd.below(3) == 0 ? "-" : "";
    // The value is 0.d x 10^X = d x 10^(X - n). A point after pt digits shifts the exponent by n -
    // pt to keep it. Example: d = "123", X = 2 gives "123e-1", or "1.23e1" with pt = 1. The
    // leading "000" does not change the value.
    long exp = X - static_cast<long>(n);
    if (rnd.below(2) && n > 1) {
        const size_t pt = rnd.below(n);
        s += (pt == 0 ? "0" : d.substr(0, pt)) + "." + d.substr(pt);
        exp += static_cast<long>(n - pt);
    } else {
        if (rnd.below(4) == 0) s += "000";
        s += d;
    }
    s += "e" + std::to_string(exp);
    return s;
}

class FloatDec : public ::testing::Test {
protected:
    // Runs once before the suite's tests, which reach exponents at decimal256's edges.
    static void SetUpTestSuite() { klpx_test::widen_mpfr_range(); }
};

// ------------------------------------------------------ edge cases table ---

TEST_F(FloatDec, TextEdgeCases) {
    struct Case {
        const char *text;
        int width;
        Image want;  // word 0 first
    };
    // Each text must be accepted and give exactly `want` at its width. Leading whitespace is
    // accepted, as the " \t\r\n.5e1" case shows.
    const Case cases[] = {
        {"1", 32, {0x32800001}},
        {"1.0", 32, {0x32800001}},
        {"1.000", 32, {0x32800001}},
        {"+1e0", 32, {0x32800001}},
        {"1", 64, {0x00000001, 0x31C00000}},
        {"1.000", 64, {0x00000001, 0x31C00000}},
        {"1", 128, {0x00000001, 0, 0, 0x30400000}},
        {"1.0", 16, {0x3001}},
        {"9999999e90", 32, {0x77F8967F}},
        {"1e96", 32, {0x5F8F4240}},
        {"1e97", 32, {0x78000000}},
        {"1e-101", 32, {0x00000001}},
        {"1e-102", 32, {0x00000000}},
        {"5e-102", 32, {0x00000000}},
        {"6e-102", 32, {0x00000001}},
        {"15e-102", 32, {0x00000002}},
        {"-5e-102", 32, {0x80000000}},
        {"12345675", 32, {0x3312D688}},
        {"9999999.5", 32, {0x36000001}},
        {"99e23", 16, {0x5E63}},
        {"1e-24", 16, {0x0001}},
        {"-2.5", 16, {0xAE19}},
        {"-nan", 32, {0xFC000000}},
        {"NaN", 32, {0x7C000000}},
        {"ninf", 32, {0xF8000000}},
        {"+ninf", 32, {0xF8000000}},
        {"-INF", 32, {0xF8000000}},
        {"inf", 16, {0x7800}},
        {"nan", 16, {0x7C00}},
        {"inf", 64, {0, 0x78000000}},
        {"nan", 64, {0, 0x7C000000}},
        {"inf", 128, {0, 0, 0, 0x78000000}},
        {"nan", 128, {0, 0, 0, 0x7C000000}},
        {"inf", 256, {0, 0, 0, 0, 0, 0, 0, 0x7FFFF800}},
        {"-nan", 256, {0, 0, 0, 0, 0, 0, 0, 0xFFFFFC00}},
        {" \t\r\n.5e1", 32, {0x32800005}},
        {"0.00", 32, {0}},
        // Far beyond any format, settled without stepping.
        {"1e-99999999", 128, {0, 0, 0, 0}},
        {"1e100000001", 32, {0x78000000}},
        {"0e100000001", 32, {0}},
        {"-1e-100000001", 32, {0x80000000}},
    };
    for (const Case &c : cases) {
        // Maps the width onto kDFmts' order.
        const DFmt &f = *kDFmts[c.width == 16 ? 0 : c.width == 32 ? 1 : c.width == 64 ? 2 : c.width == 128 ? 3 : 4];
        bool ok = false;
        const Image got = lib_text(f, c.text, &ok);
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(hex(got), hex(c.want)) << f.name << " " << c.text;
    }
    // Per format: "0" and "-0" are the zero image at biased exponent 0, and "-0" sets only the
    // sign bit, bit 15 for decimal16.
    for (const DFmt *f : kDFmts) {
        EXPECT_EQ(lib_text(*f, "0"), ref_pack(*f, false, Z(0), 0)) << f->name;
        Image neg0 = lib_text(*f, "-0");
        EXPECT_EQ(neg0, ref_pack(*f, true, Z(0), 0)) << f->name;
        for (size_t i = 0; i + 1 < neg0.size(); ++i) EXPECT_EQ(neg0[i], 0u);
        EXPECT_EQ(neg0.back(), f->width == 16 ? 0x8000u : 0x80000000u) << f->name;
        EXPECT_EQ(lib_text(*f, "1.0"), lib_text(*f, "1")) << f->name;
        EXPECT_EQ(lib_text(*f, "1"), ref_text(*f, "1")) << f->name;
    }
}

TEST_F(FloatDec, TextRefusedAndArguments) {
    const char *refused[] = {"-ninf", "1.", "1e", "1e+", " 1 ", "1 ", "infinity", "nana", "ninf ", "NINF", "",
                             ".", "+", "-", ".e1", "1.e1", "--1", "+-1", "0x10", "1,5", "1e1.5", "1f", "\v1", "i"};
    // Each refused text must return false and write none of the eight words at any width,
    // including the narrow ones.
    for (const char *s : refused) {
        uint32_t w[8];
        std::memset(w, 0xA5, sizeof w);
        for (int width : {16, 32, 64, 128, 256}) {
            EXPECT_FALSE(klp_float_strtodec(s, static_cast<uint32_t>(width), w, 8)) << "'" << s << "'";
            for (uint32_t x : w) EXPECT_EQ(x, 0xA5A5A5A5u) << "'" << s << "' written";
        }
    }
    uint32_t w[9];
    std::memset(w, 0xA5, sizeof w);
    EXPECT_FALSE(klp_float_strtodec(nullptr, 32, w, 1));
    EXPECT_FALSE(klp_float_strtodec("1", 32, nullptr, 1));
    // Too few words for the width are refused: 64 bits need 2, 128 need 4, 256 need 8. Widths
    // outside the five formats are refused too. After all these refusals, word 0 keeps its fill.
    EXPECT_FALSE(klp_float_strtodec("1", 32, w, 0));
    EXPECT_FALSE(klp_float_strtodec("1", 64, w, 1));
    EXPECT_FALSE(klp_float_strtodec("1", 128, w, 3));
    EXPECT_FALSE(klp_float_strtodec("1", 256, w, 7));
    for (uint32_t width : {0u, 8u, 33u, 96u, 512u}) EXPECT_FALSE(klp_float_strtodec("1", width, w, 9));
    EXPECT_EQ(w[0], 0xA5A5A5A5u);
    // Every given word is cleared; a decimal16 image fills the low half.
    ASSERT_TRUE(klp_float_strtodec("-2.5", 16, w, 9));
    EXPECT_EQ(w[0], 0xAE19u);
    for (int i = 1; i < 9; ++i) EXPECT_EQ(w[i], 0u);

    // Null records and images.
    uint16_t o16 = 7;
    uint32_t o32 = 7;
    uint64_t o64 = 7;
    // With a null record the encoders must leave the output untouched. With a null image, the 128-
    // and 256-bit encoders must return without writing.
    klp_float_to_dec16(nullptr, &o16);
    klp_float_to_dec32(nullptr, &o32);
    klp_float_to_dec64(nullptr, &o64);
    EXPECT_EQ(o16, 7);
    EXPECT_EQ(o32, 7u);
    EXPECT_EQ(o64, 7u);
    FloatPtr f = new_float(53);
    klp_float_to_dec128(f.get(), nullptr);
    klp_float_to_dec256(f.get(), nullptr);
    EXPECT_FALSE(klp_float_from_dec16(nullptr, 1));
    EXPECT_FALSE(klp_float_from_dec32(nullptr, 1));
    EXPECT_FALSE(klp_float_from_dec64(nullptr, 1));
    EXPECT_FALSE(klp_float_from_dec128(nullptr, w));
    EXPECT_FALSE(klp_float_from_dec256(f.get(), nullptr));
}

TEST_F(FloatDec, DecodingEdgeCases) {
    FloatPtr f = new_float(53);
    // Every NaN reads as a positive NaN.
    for (uint32_t img : {0x7E000000u, 0xFC000000u, 0x7C000001u, 0xFE00FFFFu}) {
        // The record is made negative before each decode, so a positive result shows the decoder
        // cleared the sign.
        f->_sign = -1;
        ASSERT_TRUE(klp_float_from_dec32(f.get(), img));
        EXPECT_TRUE(klp_float_is_nan(f.get()));
        EXPECT_FALSE(klp_float_is_neg(f.get()));
    }
    ASSERT_TRUE(klp_float_from_dec32(f.get(), 0xF8000000u));
    EXPECT_TRUE(klp_float_is_inf(f.get()) && klp_float_is_neg(f.get()));
    // Form 2 with a coefficient above 9999999: a signed zero.
    for (uint32_t img : {0x6CB8967Fu + 1, 0x6FFFFFFFu, 0xEFFFFFFFu, 0x6CBFFFFFu}) {
        ASSERT_TRUE(klp_float_from_dec32(f.get(), img));
        EXPECT_TRUE(klp_float_is_zero(f.get())) << std::hex << img;
        EXPECT_EQ(klp_float_is_neg(f.get()), (img >> 31) != 0);
    }
    // A decimal256 coefficient of 71 digits, and the plain layout's NaN.
    uint32_t w8[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // 10^70 has 71 digits, one more than decimal256's p, so it is non-canonical and reads as zero.
    // Bit 254, the exponent's top bit, is set so the exponent is not all ones and the image is not
    // special.
    Z c;
    pow10(c, 70);
    size_t cnt = 0;
    mpz_export(w8, &cnt, -1, 4, 0, 0, c);
    w8[7] |= 0x40000000u;  // an exponent
    ASSERT_TRUE(klp_float_from_dec256(f.get(), w8));
    EXPECT_TRUE(klp_float_is_zero(f.get()));
    // An all-ones exponent with a nonzero coefficient is a NaN. The top word also carries the sign
    // bit, yet the result must be positive.
    const uint32_t nan256[8] = {1, 0, 0, 0, 0, 0, 0, 0xFFFFF800u};
    ASSERT_TRUE(klp_float_from_dec256(f.get(), nan256));
    EXPECT_TRUE(klp_float_is_nan(f.get()) && !klp_float_is_neg(f.get()));
    // 1 and 0.1.
    ASSERT_TRUE(klp_float_from_dec64(f.get(), 0x31C0000000000001ull));
    double d = 0;
    klp_float_to_double(f.get(), &d);
    EXPECT_EQ(d, 1.0);
    FloatPtr g = new_float(24);
    ASSERT_TRUE(klp_float_from_dec32(g.get(), 0x32000001u));
    uint32_t b32 = 0;
    klp_float_to_bin32(g.get(), &b32);
    const float tenth = 0.1f;
    uint32_t want = 0;
    std::memcpy(&want, &tenth, 4);
    EXPECT_EQ(b32, want);
    ASSERT_TRUE(klp_float_from_double(f.get(), 0.1));
    uint32_t o = 0;
    klp_float_to_dec32(f.get(), &o);
    EXPECT_EQ(o, 0x32000001u);
    // A record without room is refused and left alone.
    klp_float_t bad = *g;
    bad._nlimbs = 0;
    EXPECT_FALSE(klp_float_from_dec32(&bad, 0x32800001u));
}

// --------------------------------------------- independent encoder: bits ---

TEST_F(FloatDec, TextImagesMatchTheIndependentEncoder) {
    Rand rnd(1107);
    for (const DFmt *f : kDFmts) {
        // Decimal exponents from below the smallest unit to beyond the top.
        const long xlo = -f->bias - 3, xhi = f->emax - f->bias + f->p + 3;
        const int count = f == &kD256 ? 300 : 1500;
        for (int i = 0; i < count; ++i) {
            // Mostly near the edges of the range.
            long lo = xlo, hi = xhi;
            // A quarter of the draws crowd the low edge and a quarter the high edge.
            switch (rnd.below(4)) {
                case 0: hi = xlo + f->p + 4; break;
                case 1: lo = xhi - f->p - 6; break;
                default: break;
            }
            const std::string s = random_text(rnd, *f, 200, lo, hi);
            bool ok = false;
            const Image got = lib_text(*f, s.c_str(), &ok);
            ASSERT_TRUE(ok) << s;
            ASSERT_EQ(hex(got), hex(ref_text(*f, s))) << f->name << " " << s;
        }
    }
}

TEST_F(FloatDec, DigitsBeyondTheKeptOnesActThroughTheStickyBit) {
    // 200 significant digits: a tie at the format's digits is broken by a
    // non-zero digit anywhere, the 200th included.
    for (const DFmt *f : kDFmts) {
        for (int pos : {f->p + 1, 159, 160, 161, 199}) {
            for (char odd : {'2', '3'}) {
                // p digits of '1', the last made '2' (even) or '3' (odd), then '5' and zeros up to
                // 200 digits, an exact tie. For decimal32, "1111112" then stays and "1111113" goes
                // to 1111114. A '1' placed at pos breaks the tie upward in both.
                std::string s(static_cast<size_t>(f->p), '1');
                s.back() = odd;
                s += '5';
                s += std::string(static_cast<size_t>(199 - f->p), '0');
                if (pos > f->p) s[static_cast<size_t>(pos)] = '1';
                s += "e-" + std::to_string(f->p);
                ASSERT_EQ(hex(lib_text(*f, s.c_str())), hex(ref_text(*f, s))) << f->name << " " << s;
            }
        }
    }
}

TEST_F(FloatDec, FloatImagesMatchTheIndependentEncoder) {
    Rand rnd(2107);
    const int precs[] = {1, 2, 3, 11, 24, 53, 64, 113, 200, 237, 1000, 4096, 32768};
    for (const DFmt *f : kDFmts) {
        // Binary exponents across the format's decimal range, often at its
        // edges. Decimal256's edges lie near 2^-2032555 and 2^1450949, where
        // each conversion forms a power of five of over a million bits: a
        // few values there, the rest in the middle of its range.
        const long blo = static_cast<long>((-f->bias - f->p - 3) * 3.3219);
        const long bhi = static_cast<long>((f->emax - f->bias + f->p + 3) * 3.3219);
        for (int prec : precs) {
            FloatPtr x = new_float(prec);
            Mp m(prec);
            for (int i = 0; i < 80; ++i) {
                long lo = blo, hi = bhi;
                switch (rnd.below(3)) {
                    case 0: hi = blo + 40; break;
                    case 1: lo = bhi - 40; break;
                    default: break;
                }
                // Decimal256 keeps two draws at its edges; the rest stay within 2^±30000.
                if (f == &kD256 && i >= 2) lo = -30000, hi = 30000;
                rnd.value(m.get(), lo, hi);
                // m holds exactly prec bits, so the record gets the same value exactly.
                klpx_test::from_mpfr(m.get(), x.get());
                ASSERT_EQ(hex(lib_float(*f, x.get())), hex(ref_float(*f, m.get())))
                    << f->name << " prec " << prec << " " << klpx_test::describe(m.get());
            }
        }
    }
}

TEST_F(FloatDec, FloatsOfAnyMagnitudeAndPrecision) {
    // Wide records and exponents across decimal256's whole range, where a
    // capped scratch or a shortest-digits printer would go wrong.
    Rand rnd(3107);
    struct Pick {
        int prec;
        long e;
    };
    const Pick picks[] = {{1, 40001},      {1, -40000},     {53, 300001},      {53, -300002},
                          {32768, 1450000}, {200, 1450960},  {64, -2032500},    {32768, -2032560},
                          {1000, 1451000}, {32768, 0},      {24, -2033000},    {113, 1452000}};
    for (const Pick &pk : picks) {
        FloatPtr x = new_float(pk.prec);
        Mp m(pk.prec);
        // With emin equal to emax, the top exponent is exactly pk.e.
        rnd.value(m.get(), pk.e, pk.e);
        klpx_test::from_mpfr(m.get(), x.get());
        for (const DFmt *f : kDFmts) {
            ASSERT_EQ(hex(lib_float(*f, x.get())), hex(ref_float(*f, m.get())))
                << f->name << " prec " << pk.prec << " 2^" << pk.e;
        }
    }
    // 2^40000 exactly, and 1/3 at the widest precision.
    FloatPtr p2 = new_float(1);
    Mp m1(1);
    mpfr_set_ui_2exp(m1.get(), 1, 40000, MPFR_RNDN);
    klpx_test::from_mpfr(m1.get(), p2.get());
    EXPECT_EQ(hex(lib_float(kD256, p2.get())), hex(ref_float(kD256, m1.get())));
    // 1/3 at the widest precision: its digit after the p-th is 3, so every format rounds down to p
    // threes, the same image as the text "0.333...3".
    FloatPtr third = new_float(KLP_FLOAT_MAX_PREC);
    Mp m3(KLP_FLOAT_MAX_PREC);
    Mp three(8);
    mpfr_set_ui(three.get(), 3, MPFR_RNDN);
    mpfr_ui_div(m3.get(), 1, three.get(), MPFR_RNDN);
    klpx_test::from_mpfr(m3.get(), third.get());
    for (const DFmt *f : kDFmts) {
        const Image got = lib_float(*f, third.get());
        EXPECT_EQ(hex(got), hex(ref_float(*f, m3.get()))) << f->name;
        // 0.333...3 with the format's digits.
        std::string s = "0." + std::string(static_cast<size_t>(f->p), '3');
        EXPECT_EQ(hex(got), hex(ref_text(*f, s))) << f->name;
    }
}

TEST_F(FloatDec, SpecialRecordsEncode) {
    FloatPtr x = new_float(30);
    for (const DFmt *f : kDFmts) {
        klp_float_set_nan(x.get());
        EXPECT_EQ(lib_float(*f, x.get()), ref_special(*f, false, true)) << f->name;
        // Unlike decoding, encoding keeps a NaN record's sign.
        x->_sign = -1;  // a NaN record carrying a sign keeps it
        EXPECT_EQ(lib_float(*f, x.get()), ref_special(*f, true, true)) << f->name;
        klp_float_set_inf(x.get(), true);
        EXPECT_EQ(lib_float(*f, x.get()), ref_special(*f, true, false)) << f->name;
        klp_float_set_inf(x.get(), false);
        EXPECT_EQ(lib_float(*f, x.get()), ref_special(*f, false, false)) << f->name;
        klp_float_set_zero(x.get(), true);
        EXPECT_EQ(lib_float(*f, x.get()), ref_pack(*f, true, Z(0), 0)) << f->name;
        klp_float_set_zero(x.get(), false);
        EXPECT_EQ(lib_float(*f, x.get()), ref_pack(*f, false, Z(0), 0)) << f->name;
    }
}

TEST_F(FloatDec, EncoderOutOfMemoryWritesNaN) {
    FloatPtr x = new_float(53);
    ASSERT_TRUE(klp_float_from_double(x.get(), 0.1));
    for (const DFmt *f : kDFmts) {
        Image got;
        {
            // Every allocation in this scope fails. The encoder must then write a positive NaN
            // image.
            klpx_test::FailAllocAfter fail(0);
            got = lib_float(*f, x.get());
        }
        EXPECT_EQ(got, ref_special(*f, false, true)) << f->name;
    }
    // The decoder reports the shortage and leaves the record alone.
    FloatPtr y = new_float(53);
    ASSERT_TRUE(klp_float_from_double(y.get(), 2.5));
    {
        klpx_test::FailAllocAfter fail(0);
        EXPECT_FALSE(klp_float_from_dec64(y.get(), 0x31C0000000000003ull));
    }
    double d = 0;
    klp_float_to_double(y.get(), &d);
    EXPECT_EQ(d, 2.5);
}

// ------------------------------------------------ decoding against MPFR ---

// A random canonical-or-not image: random coefficient digits and exponent,
// packed by the independent encoder, or raw random bits.
Image random_image(Rand &rnd, const DFmt &f, long belo, long behi) {
    // One image in six is raw random bits, which may be special, non-canonical or second-form.
    // decimal16 keeps only the low 16 bits. Otherwise the image packs 1 to p random digits with a
    // random sign and biased exponent in [belo, behi].
    if (rnd.below(6) == 0) {
        Image w(static_cast<size_t>(nwords(f)));
        // Builds 32 bits from two 16-bit draws.
        for (auto &x : w) x = static_cast<uint32_t>(rnd.below(1ul << 16) << 16 | rnd.below(1ul << 16));
        if (f.width == 16) w[0] &= 0xFFFF;
        return w;
    }
    Z c;
    const std::string d = rnd.digits(1 + rnd.below(static_cast<unsigned long>(f.p)));
    mpz_set_str(c, d.c_str(), 10);
    return ref_pack(f, rnd.below(2) != 0, c, rnd.range(belo, behi));
}

TEST_F(FloatDec, DecodingMatchesMpfrAtAnyPrecision) {
    Rand rnd(4107);
    const int precs[] = {1, 2, 5, 24, 53, 64, 100, 113, 237, 500, 3000};
    for (const DFmt *f : kDFmts) {
        for (int prec : precs) {
            FloatPtr x = new_float(prec);
            Mp want(prec);
            for (int i = 0; i < (f == &kD256 ? 30 : 150); ++i) {
                long lo = 0, hi = f->emax;
                if (f == &kD256) {
                    lo = f->bias - 3000, hi = f->bias + 3000;  // extremes are tested below
                }
                const Image w = random_image(rnd, *f, lo, hi);
                // Both sides round the image's exact value once, to prec bits, so they must agree
                // bit for bit.
                ASSERT_TRUE(lib_decode(*f, x.get(), w));
                ref_value(ref_decode(*f, w), want.get());
                ASSERT_TRUE(klpx_test::same_value(x.get(), want.get()))
                    << f->name << " prec " << prec << " " << hex(w) << " got exp " << x->_exp;
            }
        }
    }
}

TEST_F(FloatDec, Decimal256ExtremesDecodeExactly) {
    // Far beyond the float text reader's limits, still finite and rounded.
    FloatPtr x = new_float(53);
    Mp want(53);
    // "9.999e436776" lands on emax exactly: k = 436776, so x = 436707, and adding the bias gives
    // 1048574. "-123456789e-611875" has x clamped at -611867, where the coefficient rounds to 1.
    const char *texts[] = {"1e200000", "1e-600000", "9.999e436776", "1e-611867", "-123456789e-611875",
                           "31415926535897932384626433832795028841971693993751058209749445923078e436708"};
    for (const char *s : texts) {
        const Image w = lib_text(kD256, s);
        ASSERT_EQ(hex(w), hex(ref_text(kD256, s))) << s;
        ASSERT_TRUE(lib_decode(kD256, x.get(), w)) << s;
        EXPECT_TRUE(klp_float_is_regular(x.get())) << s;
        ref_value(ref_decode(kD256, w), want.get());
        EXPECT_TRUE(klpx_test::same_value(x.get(), want.get())) << s;
    }
}

TEST_F(FloatDec, CanonicalImagesRoundTrip) {
    // Decoded at enough precision, a canonical image encodes to itself.
    Rand rnd(5107);
    for (const DFmt *f : kDFmts) {
        // 4p + 8 bits are more than the roughly 3.33p bits a p-digit coefficient needs. Since
        // random_text gets at most p digits, each image holds its text exactly and must encode
        // back to itself.
        FloatPtr x = new_float(4 * f->p + 8);
        const long xlo = -f->bias - f->p, xhi = f->emax - f->bias + f->p;
        for (int i = 0; i < (f == &kD256 ? 40 : 600); ++i) {
            long lo = xlo, hi = xhi;
            if (f == &kD256 && i >= 4) lo = -3000, hi = 3000;
            const std::string s = random_text(rnd, *f, static_cast<size_t>(f->p), lo, hi);
            const Image w = lib_text(*f, s.c_str());
            ASSERT_TRUE(lib_decode(*f, x.get(), w));
            ASSERT_EQ(hex(lib_float(*f, x.get())), hex(w)) << f->name << " " << s;
        }
    }
}

TEST_F(FloatDec, KaratsubaSquaresAgreeWithTheSchoolbookProduct) {
    // Large powers of five are squared by Karatsuba's method; with it turned
    // off every product is the schoolbook one. Both must give the same bits.
    Rand rnd(9107);
    struct Restore {
        // Turns Karatsuba back on even when an ASSERT leaves the test early.
        ~Restore() { klpf_dec_karatsuba = true; }
    } restore;
    const DFmt *fmts[] = {&kD128, &kD256};
    for (int i = 0; i < 60; ++i) {
        const DFmt &f = *fmts[i % 2];
        // Exponents needing powers of five from 5^4096 up.
        const long lo = f.width == 128 ? 0 : f.bias - 60000, hi = f.width == 128 ? f.emax : f.bias + 60000;
        const Image w = random_image(rnd, f, lo, hi);
        const int prec = static_cast<int>(1 + rnd.below(3000));
        FloatPtr a = new_float(prec), b = new_float(prec);
        klpf_dec_karatsuba = true;
        ASSERT_TRUE(lib_decode(f, a.get(), w));
        const Image ea = lib_float(f, a.get());
        klpf_dec_karatsuba = false;
        ASSERT_TRUE(lib_decode(f, b.get(), w));
        const Image eb = lib_float(f, b.get());
        // Beyond giving the same images, the two decoded records must match in exponent, sign and
        // every limb.
        ASSERT_EQ(a->_exp, b->_exp) << hex(w);
        ASSERT_EQ(a->_sign, b->_sign) << hex(w);
        ASSERT_EQ(std::memcmp(a->_d, b->_d, sizeof(uint64_t) * a->_nlimbs), 0) << hex(w);
        ASSERT_EQ(ea, eb) << hex(w);
    }
}

// ------------------------------------------- libstdc++ <decimal/decimal> ---

#ifdef KLPX_HAVE_GCC_DECIMAL
namespace dec = std::decimal;

// Reinterprets the image bits as GCC's decimal type through memcpy. The static_assert rejects a
// width mismatch.
template <class D, class W>
D as_decimal(W bits) {
    D d;
    static_assert(sizeof(D) == sizeof(W));
    std::memcpy(static_cast<void *>(&d), &bits, sizeof d);
    return d;
}

dec::decimal128 as_decimal128(const Image &w) {
    dec::decimal128 d;
    std::memcpy(static_cast<void *>(&d), w.data(), 16);
    return d;
}

// Same value (== on finite values, class and sign for the rest).
template <class D>
bool same_decimal(D a, D b) {
    // A NaN is the value unequal to itself, and any two NaNs match. Finite values compare with ==,
    // which ignores the coefficient's scale and treats +0 and -0 as equal.
    const bool an = !(a == a), bn = !(b == b);
    if (an || bn) return an && bn;
    return a == b;
}
#endif

TEST_F(FloatDec, BinaryFloatsMatchGccConversions) {
#ifndef KLPX_HAVE_GCC_DECIMAL
    GTEST_SKIP() << "libstdc++ <decimal/decimal> needs GCC";
#else
    Rand rnd(6107);
    FloatPtr x24 = new_float(24), x53 = new_float(53), x64 = new_float(64);
    Mp m(64);
    for (int i = 0; i < 6000; ++i) {
        // binary32.
        const uint32_t fb = static_cast<uint32_t>(rnd.below(1ul << 16) << 16 | rnd.below(1ul << 16));
        float fl;
        std::memcpy(&fl, &fb, 4);
        // NaN floats are skipped, so x24 comes from every other binary32 bit pattern.
        if (std::isnan(fl)) continue;
        ASSERT_TRUE(klp_float_from_float(x24.get(), fl));
        // binary64 and x87 long double from random MPFR values.
        mpfr_set_prec(m.get(), 53);
        rnd.value(m.get(), -1074, 1024);
        const double d = mpfr_get_d(m.get(), MPFR_RNDN);
        ASSERT_TRUE(klp_float_from_double(x53.get(), d));
        mpfr_set_prec(m.get(), 64);
        rnd.value(m.get(), -16000, 16384);
        const long double ld = mpfr_get_ld(m.get(), MPFR_RNDN);
        // Reading the long double back gives m the value ld actually holds, which x64 then copies
        // exactly.
        mpfr_set_ld(m.get(), ld, MPFR_RNDN);
        klpx_test::from_mpfr(m.get(), x64.get());

        struct Src {
            const klp_float_t *f;
            dec::decimal32 d32;
            dec::decimal64 d64;
            dec::decimal128 d128;
        };
        // Volatile sources make GCC's conversions run at run time instead of being folded at
        // compile time.
        volatile float vf = fl;
        volatile double vd = d;
        volatile long double vld = ld;
        const Src srcs[] = {
            {x24.get(), dec::decimal32(vf), dec::decimal64(vf), dec::decimal128(vf)},
            {x53.get(), dec::decimal32(vd), dec::decimal64(vd), dec::decimal128(vd)},
            {x64.get(), dec::decimal32(vld), dec::decimal64(vld), dec::decimal128(vld)},
        };
        for (const Src &s : srcs) {
            uint32_t o32 = 0;
            uint64_t o64 = 0;
            uint32_t o128[4];
            klp_float_to_dec32(s.f, &o32);
            klp_float_to_dec64(s.f, &o64);
            klp_float_to_dec128(s.f, o128);
            ASSERT_TRUE(same_decimal(as_decimal<dec::decimal32>(o32), s.d32))
                << i << " decimal32 " << std::hex << o32 << " prec " << std::dec << s.f->_prec << " "
                << dec::decimal32_to_double(s.d32) << " " << klpx_test::describe(m.get());
            ASSERT_TRUE(same_decimal(as_decimal<dec::decimal64>(o64), s.d64))
                << i << " decimal64 " << std::hex << o64 << " prec " << std::dec << s.f->_prec;
            ASSERT_TRUE(same_decimal(as_decimal128(Image(o128, o128 + 4)), s.d128))
                << i << " decimal128 prec " << s.f->_prec;
        }
    }
#endif
}

TEST_F(FloatDec, DecodingMatchesGccConversions) {
#ifndef KLPX_HAVE_GCC_DECIMAL
    GTEST_SKIP() << "libstdc++ <decimal/decimal> needs GCC";
#else
    Rand rnd(7107);
    FloatPtr x24 = new_float(24), x53 = new_float(53), x64 = new_float(64);
    Mp got(64), want(64);
    for (int i = 0; i < 4000; ++i) {
        // Cycles through decimal32, decimal64 and decimal128.
        const DFmt &f = *kDFmts[1 + i % 3];
        const Image w = random_image(rnd, f, 0, f.emax);
        // Through volatile storage, so the compiler cannot fold the
        // conversions away.
        volatile uint32_t store[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < w.size(); ++k) store[k] = w[k];
        uint32_t plain[4];
        for (int k = 0; k < 4; ++k) plain[k] = store[k];
        float gf;
        double gd;
        long double gld;
        if (f.width == 32) {
            const auto v = as_decimal<dec::decimal32>(plain[0]);
            gf = dec::decimal32_to_float(v);
            gd = dec::decimal32_to_double(v);
            gld = dec::decimal32_to_long_double(v);
        } else if (f.width == 64) {
            const auto v = as_decimal<dec::decimal64>(plain[0] | static_cast<uint64_t>(plain[1]) << 32);
            gf = dec::decimal64_to_float(v);
            gd = dec::decimal64_to_double(v);
            gld = dec::decimal64_to_long_double(v);
        } else {
            const auto v = as_decimal128(Image(plain, plain + 4));
            gf = dec::decimal128_to_float(v);
            gd = dec::decimal128_to_double(v);
            gld = dec::decimal128_to_long_double(v);
        }
        ASSERT_TRUE(lib_decode(f, x24.get(), w));
        ASSERT_TRUE(lib_decode(f, x53.get(), w));
        ASSERT_TRUE(lib_decode(f, x64.get(), w));
        // Compared where the machine type holds the result as a normal number
        // (our records have no exponent bounds).
        struct Cmp {
            const klp_float_t *x;
            long double g;
            int prec;
            bool normal;
        };
        // A subnormal, infinite or zero machine result reflects the type's exponent limits, which
        // the records lack, so only normal results and NaNs are compared.
        const Cmp cmps[] = {{x24.get(), gf, 24, std::isnormal(gf) || std::isnan(gf)},
                            {x53.get(), gd, 53, std::isnormal(gd) || std::isnan(gd)},
                            {x64.get(), gld, 64, std::isnormal(gld) || std::isnan(gld)}};
        for (const Cmp &c : cmps) {
            if (!c.normal) continue;
            mpfr_set_prec(want.get(), c.prec);
            mpfr_set_ld(want.get(), c.g, MPFR_RNDN);
            ASSERT_TRUE(klpx_test::same_value(c.x, want.get()))
                << f.name << " " << hex(w) << " prec " << c.prec << " gcc " << klpx_test::describe(want.get());
        }
    }
#endif
}

TEST_F(FloatDec, TextRoundingMatchesGccNarrowing) {
#ifndef KLPX_HAVE_GCC_DECIMAL
    GTEST_SKIP() << "libstdc++ <decimal/decimal> needs GCC";
#else
    // Exact decimal128 values, written as text, rounded by us and narrowed
    // by GCC to decimal32 and decimal64.
    Rand rnd(8107);
    for (int i = 0; i < 6000; ++i) {
        const DFmt &narrow = i % 2 ? kD32 : kD64;
        const long xlo = -narrow.bias - 4, xhi = narrow.emax - narrow.bias + narrow.p + 2;
        std::string s = random_text(rnd, narrow, 34, xlo, xhi);
        const Image w128 = lib_text(kD128, s.c_str());
        // random_text gives at most 34 digits, and decimal128 holds them exactly. GCC then narrows
        // that exact value, and the result must match rounding the text directly.
        ASSERT_EQ(w128, ref_text(kD128, s)) << s;  // exact: 34 digits at most
        volatile uint32_t store[4] = {w128[0], w128[1], w128[2], w128[3]};
        const uint32_t plain[4] = {store[0], store[1], store[2], store[3]};
        const dec::decimal128 v = as_decimal128(Image(plain, plain + 4));
        const Image ours = lib_text(narrow, s.c_str());
        if (narrow.width == 32) {
            ASSERT_TRUE(same_decimal(as_decimal<dec::decimal32>(ours[0]), dec::decimal32(v))) << s;
        } else {
            ASSERT_TRUE(same_decimal(as_decimal<dec::decimal64>(ours[0] | static_cast<uint64_t>(ours[1]) << 32),
                                     dec::decimal64(v)))
                << s;
        }
    }
#endif
}

}  // namespace
