// Text to IEEE binary images, checked against the compiler's floating
// types and against MPFR for binary16 and binary256.
#include <gtest/gtest.h>

#include <quadmath.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "float_oracle.h"
#include "klp_float.h"
#include "klp_float_impl.h"

using klpx_test::exact_decimal;
using klpx_test::Mp;
using klpx_test::Rand;

namespace {

// Geometry of an IEEE binary format: exponent field width, stored fraction bits without the hidden
// bit, and bias. The image is 1 + exp_bits + man_bits bits wide, with the sign as its top bit.
struct Format {
    const char *name;
    int exp_bits, man_bits, bias;
};
const Format kB16{"binary16", 5, 10, 15};
const Format kB32{"binary32", 8, 23, 127};
const Format kB64{"binary64", 11, 52, 1023};
const Format kB128{"binary128", 15, 112, 16383};
const Format kB256{"binary256", 19, 236, 262143};

// Runs the library's text conversion into a zero-based array of 32-bit words. The words are
// pre-filled with 0xA5A5A5A5, so a word the conversion leaves unwritten cannot match the
// zero-filled oracle images.
std::vector<uint32_t> image(const Format &fm, const std::string &text, uint32_t base = 10) {
    // Rounds the image width up to whole words: binary16 gives (16+31)/32 = 1 and binary256 gives
    // (256+31)/32 = 8.
    const int nwords = (fm.exp_bits + fm.man_bits + 1 + 31) / 32;
    std::vector<uint32_t> w(static_cast<size_t>(nwords), 0xA5A5A5A5u);
    klp_float_strtoieee_bin(text.c_str(), base, fm.exp_bits, fm.man_bits, fm.bias, w.data(), nwords);
    return w;
}

template <class T>
std::vector<uint32_t> words_of(T v, size_t nwords) {
    std::vector<uint32_t> w(nwords, 0);
    // Copies the value's bytes but never more than nwords words. The remaining bytes stay zero, so
    // a two-byte _Float16 fills only part of word 0.
    std::memcpy(w.data(), &v, sizeof v < nwords * 4 ? sizeof v : nwords * 4);
    return w;
}

// The image of text in fm by MPFR emulating the format (subnormals
// included), for formats without a native type.
std::vector<uint32_t> mpfr_image(const Format &fm, const std::string &text, int base = 10) {
    // MPFR's exponent range is global state. It is narrowed below to emulate fm, so the caller's
    // range is saved here and restored before the image is built.
    const mpfr_exp_t old_min = mpfr_get_emin(), old_max = mpfr_get_emax();
    const int p = fm.man_bits + 1;
    // MPFR exponents describe a significand in [0.5, 1). The smallest subnormal
    // 2^(1-bias-man_bits) therefore has MPFR exponent 2-bias-man_bits; for binary64 that is -1073,
    // for 2^-1074. Likewise emax bias+1 lets values reach just under 2^(bias+1).
    mpfr_set_emin(2 - fm.bias - fm.man_bits);
    mpfr_set_emax(fm.bias + 1);
    Mp x(p);
    // Rounds the text to nearest at p bits. The ternary value t records the direction of that
    // rounding, so the range check and subnormalisation below do not round a second time in the
    // wrong direction.
    int t = mpfr_strtofr(x.get(), text.c_str(), nullptr, base, MPFR_RNDN);
    t = mpfr_check_range(x.get(), t, MPFR_RNDN);
    // Within the subnormal range, rounds again to the fewer bits that the format keeps there.
    mpfr_subnormalize(x.get(), t, MPFR_RNDN);
    mpfr_set_emin(old_min);
    mpfr_set_emax(old_max);
    const int nwords = (fm.exp_bits + fm.man_bits + 1 + 31) / 32;
    std::vector<uint32_t> w(static_cast<size_t>(nwords), 0);
    // Sets image bit i; bit 0 is the lowest bit of word 0.
    auto set = [&w](long i) { w[static_cast<size_t>(i / 32)] |= 1u << (i % 32); };
    if (mpfr_signbit(x.get())) set(fm.man_bits + fm.exp_bits);
    // Infinity has an all-ones exponent field and a zero fraction.
    if (mpfr_inf_p(x.get())) {
        for (int i = 0; i < fm.exp_bits; ++i) set(fm.man_bits + i);
    } else if (!mpfr_zero_p(x.get())) {
        mpz_t z;
        mpz_init(z);
        // The value is exactly z x 2^e2, with z an integer.
        long e2 = mpfr_get_z_2exp(z, x.get());  // |z| has p bits
        mpz_abs(z, z);
        // value = z x 2^e2; normal when e2 + man_bits + bias >= 1.
        long be = e2 + fm.man_bits + fm.bias;
        // A subnormal keeps exponent field 0 and the scale 2^(1-bias-man_bits), so z is shifted
        // right by 1-be. For binary64's smallest subnormal, e2 = -1126 and be = -51; shifting by
        // 52 leaves z = 1.
        if (be < 1) {
            mpz_fdiv_q_2exp(z, z, static_cast<mp_bitcnt_t>(1 - be));
            be = 0;
        }
        // Only the low man_bits bits are stored, so a normal's hidden bit at position man_bits is
        // dropped.
        for (int i = 0; i < fm.man_bits; ++i)
            if (mpz_tstbit(z, static_cast<mp_bitcnt_t>(i))) set(i);
        for (int i = 0; i < fm.exp_bits; ++i)
            if ((be >> i) & 1) set(fm.man_bits + i);
        mpz_clear(z);
    }
    return w;
}

std::vector<uint32_t> native_image(const Format &fm, const std::string &text, int base) {
    // The native parsers need a 0x prefix for hexadecimal text. The prefix is added after any
    // leading minus sign, so "-a.bp3" becomes "-0xa.bp3".
    std::string t = base == 16 && text.find("0x") == std::string::npos && text.find("0X") == std::string::npos
                         ? (text[0] == '-' ? "-0x" + text.substr(1) : "0x" + text)
                         : text;
    // The fraction width picks the compiler or library parser: strtof, strtod or strtoflt128.
    if (fm.man_bits == 23) return words_of(std::strtof(t.c_str(), nullptr), 1);
    if (fm.man_bits == 52) return words_of(std::strtod(t.c_str(), nullptr), 2);
    if (fm.man_bits == 112) return words_of(strtoflt128(t.c_str(), nullptr), 4);
    // No standard text parser exists for _Float16. The MPFR image is instead passed through the
    // compiler's _Float16 and float conversions, so the reference also depends on those
    // conversions.
    if (fm.man_bits == 10) {
        // The exactly rounded binary16 value converts to _Float16 exactly.
        std::vector<uint32_t> w = mpfr_image(fm, text, base);
        uint16_t bits = static_cast<uint16_t>(w[0]);
        _Float16 h;
        std::memcpy(&h, &bits, 2);
        _Float16 again = static_cast<_Float16>(static_cast<float>(h));
        return words_of(again, 1);
    }
    // Formats with no native type, binary256 included, use MPFR alone.
    return mpfr_image(fm, text, base);
}

// Random texts spread over the format's range, with its subnormals and
// overflow boundary, plus texts on and next to midpoints between neighbours.
std::vector<std::string> texts_for(const Format &fm, Rand &rnd, int count) {
    std::vector<std::string> out;
    // 0.30103 approximates log10 2, turning binary exponents into decimal ones with two decades of
    // margin. For binary64, e10 = 308+2 = 310 and sub10 = 323+2 = 325, so the texts span from
    // below half the smallest subnormal to past overflow.
    const long e10 = static_cast<long>((fm.bias + 1) * 0.30103) + 2;
    const long sub10 = static_cast<long>((fm.bias + fm.man_bits) * 0.30103) + 2;
    for (int i = 0; i < count; ++i) {
        // Texts have from 1 to about 25 digits, but every eighth text may run to about 120 digits.
        std::string d = rnd.digits(1 + rnd.below(i % 8 == 0 ? 120 : 25));
        long e = rnd.range(-sub10, e10);
        std::string t = (rnd.below(2) ? "-" : "") + d.substr(0, 1) + "." + d.substr(1) + "e" + std::to_string(e);
        out.push_back(t);
    }
    // Midpoints: half an ulp above random values, exact and perturbed.
    for (int i = 0; i < count / 4; ++i) {
        const int p = fm.man_bits + 1;
        // One more bit than the format's precision, so the midpoint below is held exactly.
        Mp v(p + 1);
        // The (p+1)-bit integer lies in [2^p, 2^(p+1)). Scaled by 2^(top-p), the value lies in
        // [2^top, 2^(top+1)), and its odd last bit is half an ulp of a p-bit number.
        long top = rnd.range(2 - fm.bias - fm.man_bits, fm.bias);
        // A (p+1)-bit odd mantissa: the midpoint between two neighbours.
        std::string bits = "1";
        for (int k = 0; k < p - 1; ++k) bits.push_back(rnd.below(2) ? '1' : '0');
        bits.push_back('1');
        mpfr_set_str(v.get(), bits.c_str(), 2, MPFR_RNDN);
        mpfr_mul_2si(v.get(), v.get(), top - p, MPFR_RNDN);
        std::string mid = exact_decimal(v.get());
        size_t ep = mid.find('e');
        out.push_back(mid);
        // Inserts 400 zeros and a 1 before the exponent, giving a positive value just above the
        // midpoint. That value must round up, away from the tie. A point is added first when the
        // mantissa has none.
        out.push_back(mid.substr(0, ep) + (mid.find('.') == std::string::npos ? "." : "") + std::string(400, '0') +
                      "1" + mid.substr(ep));
    }
    return out;
}

void check_format(const Format &fm, unsigned long seed, int count) {
    Rand rnd(seed);
    for (const std::string &t : texts_for(fm, rnd, count)) {
        // The failure message truncates long texts to 120 characters.
        ASSERT_EQ(image(fm, t), native_image(fm, t, 10)) << fm.name << " " << t.substr(0, 120);
    }
    // Hexadecimal texts.
    const char *hexd = "0123456789abcdef";
    for (int i = 0; i < count / 2; ++i) {
        std::string d;
        // Hexadecimal mantissas of 1 to about 40 digits. The p exponent ranges 20 beyond both the
        // smallest subnormal and the overflow threshold.
        for (unsigned long k = 0, n = 1 + rnd.below(40); k < n; ++k) d.push_back(hexd[rnd.below(16)]);
        long e = rnd.range(-fm.bias - fm.man_bits - 20, fm.bias + 20);
        std::string t = (rnd.below(2) ? "-" : "") + d.substr(0, 1) + "." + d.substr(1) + "p" + std::to_string(e);
        ASSERT_EQ(image(fm, t, 16), native_image(fm, t, 16)) << fm.name << " " << t;
    }
}

TEST(FloatIeee, Binary16) { check_format(kB16, 401, 1500); }
TEST(FloatIeee, Binary32) { check_format(kB32, 402, 1500); }
TEST(FloatIeee, Binary64) { check_format(kB64, 403, 1500); }
TEST(FloatIeee, Binary128) { check_format(kB128, 404, 800); }
TEST(FloatIeee, Binary256) { check_format(kB256, 405, 24); }

TEST(FloatIeee, Binary256ReachesFarBeyondTheCappedRationals) {
    for (const char *t : {"1e10000", "-1e-10000", "1.6e78913", "1e78914", "2.5e-78984", "1e-79000"}) {
        EXPECT_EQ(image(kB256, t), mpfr_image(kB256, t)) << t;
    }
    std::vector<uint32_t> w = image(kB256, "1e10000");
    // Binary256 keeps 236 fraction bits, which is 7 whole words plus 12 bits. Its 19 exponent bits
    // therefore sit at bits 12..30 of word 7, under the sign bit.
    const uint32_t expo = (w[7] >> 12) & 0x7FFFF;
    EXPECT_NE(expo, 0x7FFFFu) << "1e10000 is finite in binary256";
}

TEST(FloatIeee, KnownImages) {
    auto b64 = [](const std::string &t) {
        uint64_t v = 0;
        // Writes the binary64 image as one 64-bit integer.
        klpf_strtoieee_b64(t.c_str(), 10, &v);
        return v;
    };
    EXPECT_EQ(b64("1e400"), 0x7FF0000000000000ull);
    EXPECT_EQ(b64("1e-400"), 0u);
    EXPECT_EQ(b64("-1e-400"), 0x8000000000000000ull);
    EXPECT_EQ(b64("-nan"), 0xFFF8000000000000ull);
    EXPECT_EQ(b64("inf"), 0x7FF0000000000000ull);
    EXPECT_EQ(b64("ninf"), 0xFFF0000000000000ull);
    EXPECT_EQ(b64("bogus"), 0u);
    EXPECT_EQ(b64("-bogus"), 0u) << "invalid text has no sign";
    // 2^-1075 is the midpoint between 0 and the smallest subnormal.
    Mp half(2);
    mpfr_set_ui_2exp(half.get(), 1, -1075, MPFR_RNDN);
    std::string mid = exact_decimal(half.get());
    // The tie between 0 and 2^-1074 rounds to the even neighbour, 0.
    EXPECT_EQ(b64(mid), 0u);
    size_t ep = mid.find('e');
    // A digit appended before the exponent makes the text slightly larger than the midpoint, so it
    // rounds up to the smallest subnormal, image 1.
    EXPECT_EQ(b64(mid.substr(0, ep) + "1" + mid.substr(ep)), 1u);
    // The largest subnormal plus half a unit rounds to the smallest normal.
    Mp v(60);
    // (2^53-1) x 2^-1075 equals (2^52 - 0.5) x 2^-1074. This ties between the odd 2^52-1 and the
    // even 2^52, so it rounds to 2^52 x 2^-1074 = 2^-1022.
    mpfr_set_ui_2exp(v.get(), (1ull << 53) - 1, -1075, MPFR_RNDN);
    EXPECT_EQ(b64(exact_decimal(v.get())), 0x0010000000000000ull);

    std::vector<uint32_t> h = image(kB16, "65504");
    EXPECT_EQ(h[0], 0x7BFFu);
    // 65520 lies halfway between 65504 and 65536 and ties to the even neighbour, which overflows
    // to infinity. For 6e-8, the smallest subnormal 2^-24 is about 5.96e-8; 2e-8 is below half of
    // that value and gives zero.
    EXPECT_EQ(image(kB16, "65520")[0], 0x7C00u);
    EXPECT_EQ(image(kB16, "6e-8")[0], 0x0001u);
    EXPECT_EQ(image(kB16, "2e-8")[0], 0x0000u);
    EXPECT_EQ(image(kB16, "0x1p-24", 16)[0], 0x0001u);
}

TEST(FloatIeee, RefusedGeometriesLeaveZero) {
    std::vector<uint32_t> w(4, 0xFFFFFFFFu);
    // A 32-bit exponent field is refused, and all four given words are cleared.
    klp_float_strtoieee_bin("1.5", 10, 32, 52, 1023, w.data(), 4);
    EXPECT_EQ(w, std::vector<uint32_t>(4, 0));
    w.assign(4, 0xFFFFFFFFu);
    // A 64-bit geometry given only one word is refused.
    klp_float_strtoieee_bin("1.5", 10, 11, 52, 1023, w.data(), 1);
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0xFFFFFFFFu) << "only the given words are cleared";
    w.assign(4, 0xFFFFFFFFu);
    // Zero exponent bits, a negative fraction width, base 8 and a null text are each refused,
    // clearing w[0].
    klp_float_strtoieee_bin("1.5", 10, 0, 10, 15, w.data(), 1);
    EXPECT_EQ(w[0], 0u);
    klp_float_strtoieee_bin("1.5", 10, 8, -1, 127, w.data(), 1);
    EXPECT_EQ(w[0], 0u);
    klp_float_strtoieee_bin("1.5", 8, 8, 23, 127, w.data(), 1);
    EXPECT_EQ(w[0], 0u);
    klp_float_strtoieee_bin(nullptr, 10, 8, 23, 127, w.data(), 1);
    EXPECT_EQ(w[0], 0u);
    // A null output or a zero word count only has to return without writing anything.
    klp_float_strtoieee_bin("1.5", 10, 8, 23, 127, nullptr, 1);
    klp_float_strtoieee_bin("1.5", 10, 8, 23, 127, w.data(), 0);
}

// A format without fraction bits keeps every write inside its one word.
TEST(FloatIeee, ZeroFractionBitsStayInsideTheImage) {
    uint32_t w[2] = {0, 0xDEADBEEFu};
    klp_float_strtoieee_bin("nan", 10, 8, 0, 127, w, 1);
    // With no fraction bits a NaN is just the all-ones exponent, 0xFF. In the 31-bit case the sign
    // bit fills bit 31, giving 0xFFFFFFFF.
    EXPECT_EQ(w[0], 0xFFu);
    EXPECT_EQ(w[1], 0xDEADBEEFu);
    klp_float_strtoieee_bin("-nan", 10, 31, 0, 1000, w, 1);
    EXPECT_EQ(w[0], 0xFFFFFFFFu);
    EXPECT_EQ(w[1], 0xDEADBEEFu);
    // Powers of two only: 3 lies between 2 and 4 and ties away to 4.
    klp_float_strtoieee_bin("3", 10, 8, 0, 127, w, 1);
    // 129 is bias 127 plus 2, the value 4. For 2.9, which is below 3, the field is 128, the value
    // 2.
    EXPECT_EQ(w[0], 129u);
    klp_float_strtoieee_bin("2.9", 10, 8, 0, 127, w, 1);
    EXPECT_EQ(w[0], 128u);
}

// An image rounded from too few digits is moved to the correct one.
TEST(FloatIeee, SettlingAnImageAgainstItsText) {
    Mp v(60);
    // 3 x 2^-1075 is 1.5 units of 2^-1074. It ties to the even subnormal 2, and the text just
    // above it also gives 2.
    mpfr_set_ui_2exp(v.get(), 3, -1075, MPFR_RNDN);  // midpoint between subnormals 1 and 2
    std::string mid = exact_decimal(v.get());
    const size_t ep = mid.find('e');
    const std::string above = mid.substr(0, ep) + std::string(50, '0') + "1" + mid.substr(ep);
    for (const std::string &t : {mid, above}) {
        std::vector<uint32_t> expect = image(kB64, t);
        for (uint32_t start : {0u, 1u, 2u, 3u, 4u}) {
            // Each start has the sign set and a low word 0..4 units from the correct 2. Settling
            // must reach the image of "-t", keeping the sign, with the same low word as the
            // positive image.
            uint32_t w[2] = {start, 0x80000000u};  // a negative image off by a few units
            std::vector<uint32_t> neg = image(kB64, "-" + t);
            ASSERT_TRUE(klpf_ieee_settle_decimal(t.c_str(), 11, 52, 1023, w));
            EXPECT_EQ(w[0], neg[0]) << t << " from " << start;
            EXPECT_EQ(w[1], neg[1]);
            EXPECT_EQ(w[0], expect[0]);
        }
    }
    // The high word 0x7FF00000 with a zero low word is an infinity.
    uint32_t w[2] = {0, 0x7FF00000u};
    EXPECT_TRUE(klpf_ieee_settle_decimal("1", 11, 52, 1023, w));
    EXPECT_EQ(w[1], 0x7FF00000u) << "infinity is left alone";
}

TEST(FloatIeee, RationalImages) {
    klp_int_t *num = klp_int_alloc(), *den = klp_int_alloc();
    ASSERT_TRUE(klp_int_from_uint32(num, 1));
    ASSERT_TRUE(klp_int_from_uint32(den, 3));
    uint32_t w[2];
    // The first argument marks the result negative. The compiler's correctly rounded -1.0/3.0 is
    // the reference, with w[0] as the low half.
    klpf_rational_to_ieee_bin(true, num, den, 11, 52, 1023, w, 2);
    double third = -1.0 / 3.0;
    uint64_t expect;
    std::memcpy(&expect, &third, 8);
    EXPECT_EQ(w[0] | (static_cast<uint64_t>(w[1]) << 32), expect);
    klp_int_zero(num);
    // A zero numerator with the negative flag gives -0: only the sign bit is set.
    klpf_rational_to_ieee_bin(true, num, den, 11, 52, 1023, w, 2);
    EXPECT_EQ(w[1], 0x80000000u);
    EXPECT_EQ(w[0], 0u);
    klp_int_free(num);
    klp_int_free(den);
}

}  // namespace
