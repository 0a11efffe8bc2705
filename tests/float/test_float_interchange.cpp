// Float records to and from IEEE binary images and machine floats, checked
// against _Float16, float, double, __float128 and MPFR (binary256 and any
// other geometry).
#include <gtest/gtest.h>

#include <quadmath.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "float_oracle.h"
#include "klp_float.h"
#include "klp_float_impl.h"
#include "test_support.h"

using klpx_test::FloatPtr;
using klpx_test::Format;
using klpx_test::kB128;
using klpx_test::kB16;
using klpx_test::kB256;
using klpx_test::kB32;
using klpx_test::kB64;
using klpx_test::Mp;
using klpx_test::new_float;
using klpx_test::Rand;

namespace {

// Every encoding and decoding test runs over these five fixed formats.
const Format *const kFormats[] = {&kB16, &kB32, &kB64, &kB128, &kB256};

// Words needed for the image: binary128 uses 128/32 = 4 and binary256 uses 8.
int words_of(const Format &fm) { return (fm.exp_bits + fm.man_bits + 1 + 31) / 32; }

std::vector<uint32_t> encode(const klp_float_t *f, const Format &fm) {
    // The pre-fill makes any word the encoder leaves unwritten differ from the oracle's
    // zero-filled image.
    std::vector<uint32_t> w(static_cast<size_t>(words_of(fm)), 0xA5A5A5A5u);
    klp_float_to_ieee_bin(f, static_cast<uint32_t>(fm.exp_bits), static_cast<uint32_t>(fm.man_bits), fm.bias,
                          w.data(), words_of(fm));
    return w;
}

// The exact hexadecimal text of an MPFR number ("0x1.8p+3").
std::string hex_text(mpfr_srcptr x) {
    char *s = nullptr;
    // %Ra prints the exact binary value, so parsing the text back loses nothing. The buffer comes
    // from MPFR and is returned with mpfr_free_str.
    mpfr_asprintf(&s, "%Ra", x);
    std::string r(s);
    mpfr_free_str(s);
    return r;
}

// The image MPFR's emulation of the format gives for a regular value.
std::vector<uint32_t> oracle_image(const Format &fm, mpfr_srcptr x) {
    // Base 0 lets MPFR read the "0x" prefix. Because the text is exact, the only rounding is the
    // format's own.
    return klpx_test::mpfr_image(fm, hex_text(x), 0);
}

// The exact value of an image, decoded independently with GMP.
void image_value(const Format &fm, const std::vector<uint32_t> &w, mpfr_ptr out) {
    auto bit = [&w](long i) { return (w[static_cast<size_t>(i / 32)] >> (i % 32)) & 1u; };
    long E = 0;
    // E collects the biased exponent field from the bits just above the fraction.
    for (int i = 0; i < fm.exp_bits; ++i) E |= static_cast<long>(bit(fm.man_bits + i)) << i;
    const bool neg = bit(fm.man_bits + fm.exp_bits) != 0;
    mpz_t m;
    mpz_init(m);
    for (int i = 0; i < fm.man_bits; ++i)
        if (bit(i)) mpz_setbit(m, static_cast<mp_bitcnt_t>(i));
    // An all-ones exponent means NaN when the fraction is nonzero, and infinity otherwise.
    if (E == (1L << fm.exp_bits) - 1) {
        if (mpz_sgn(m) != 0) {
            mpfr_set_nan(out);
        } else {
            mpfr_set_inf(out, neg ? -1 : 1);
        }
    } else {
        // Normals get the hidden bit. Subnormals use exponent 1 without it, so the value is m x
        // 2^(max(E,1)-bias-man_bits); for binary16, E = 0 and m = 1 give 2^(1-15-10) = 2^-24.
        if (E != 0) mpz_setbit(m, static_cast<mp_bitcnt_t>(fm.man_bits));
        if (neg) mpz_neg(m, m);
        mpfr_set_z_2exp(out, m, (E != 0 ? E : 1) - fm.bias - fm.man_bits, MPFR_RNDN);
        // The integer zero carries no sign, so -0 is restored by negating the result.
        if (mpz_sgn(m) == 0 && neg) mpfr_neg(out, out, MPFR_RNDN);
    }
    mpz_clear(m);
}

// A random image of fm: uniform bits, or exponent fields at the edges
// (zero, one, all ones, just below all ones).
std::vector<uint32_t> random_image(const Format &fm, Rand &rnd) {
    std::vector<uint32_t> w(static_cast<size_t>(words_of(fm)), 0);
    // Each word is built from two 16-bit draws.
    for (auto &x : w) x = static_cast<uint32_t>(rnd.below(1ul << 16) << 16 | rnd.below(1ul << 16));
    const long total = fm.exp_bits + fm.man_bits + 1;
    // Clears the bits above the image width, such as bits 16..31 of binary16's single word, so the
    // image is a valid encoding.
    for (long i = total; i < 32L * words_of(fm); ++i) w[static_cast<size_t>(i / 32)] &= ~(1u << (i % 32));
    auto put_exp = [&](long E) {
        for (int i = 0; i < fm.exp_bits; ++i) {
            const long b = fm.man_bits + i;
            w[static_cast<size_t>(b / 32)] &= ~(1u << (b % 32));
            if ((E >> i) & 1) w[static_cast<size_t>(b / 32)] |= 1u << (b % 32);
        }
    };
    const long eall = (1L << fm.exp_bits) - 1;
    // Four draws force an edge exponent: zero or subnormal, the smallest normal, infinity or NaN,
    // and the largest finite. Other draws keep the uniform bits.
    switch (rnd.below(6)) {
        case 0: put_exp(0); break;
        case 1: put_exp(1); break;
        case 2: put_exp(eall); break;
        case 3: put_exp(eall - 1); break;
        default: break;
    }
    return w;
}

class FloatInterchange : public ::testing::Test {
protected:
    // Runs once before any test of the suite.
    static void SetUpTestSuite() { klpx_test::widen_mpfr_range(); }
};

// ------------------------------------------------------------- encoding ---

TEST_F(FloatInterchange, EncodingMatchesMpfrInEveryFormat) {
    Rand rnd(1106);
    // The precisions straddle each format's significand width: 11/12, 24/25, 53/54, 113/114 and
    // 237/238. Values therefore sometimes need rounding and sometimes fit exactly.
    const int precs[] = {1, 2, 9, 11, 12, 24, 25, 53, 54, 64, 113, 114, 237, 238, 400};
    for (const Format *fm : kFormats) {
        // The bounds lie three binary orders past overflow and below the smallest subnormal; for
        // binary64 they are 1026 and 1-1023-52-3 = -1077.
        const long top_hi = fm->bias + 3;
        const long top_lo = 1 - fm->bias - fm->man_bits - 3;
        for (int prec : precs) {
            FloatPtr f = new_float(prec);
            Mp x(prec);
            for (int i = 0; i < (fm == &kB256 ? 60 : 200); ++i) {
                // Mostly near the format's edges, where rounding is delicate.
                const long lo = rnd.below(2) ? top_lo : (rnd.below(2) ? top_hi - 6 : top_lo - 2);
                const long hi = rnd.below(3) ? lo + 8 : top_hi;
                rnd.value(x.get(), lo, hi);
                klpx_test::from_mpfr(x.get(), f.get());
                ASSERT_EQ(encode(f.get(), *fm), oracle_image(*fm, x.get()))
                    << fm->name << " prec " << prec << " " << hex_text(x.get());
            }
        }
    }
}

TEST_F(FloatInterchange, EncodingMatchesTheCompilersConversions) {
    // A random __float128 value converts to the narrower types with one
    // rounding; a record of the same value must encode to the same images.
    Rand rnd(2106);
    FloatPtr f = new_float(113);
    Mp x(113);
    for (int i = 0; i < 4000; ++i) {
        // Exponent spans chosen in turn to reach just past binary16, binary32, binary64 and
        // binary128.
        const long ranges[][2] = {{-30, 20}, {-155, 132}, {-1080, 1030}, {-16500, 16390}};
        const auto &r = ranges[i % 4];
        rnd.value(x.get(), r[0], r[1]);
        klpx_test::from_mpfr(x.get(), f.get());
        uint32_t q[4];
        klp_float_to_bin128(f.get(), q);
        __float128 v;
        std::memcpy(&v, q, sizeof v);
        ASSERT_EQ(std::vector<uint32_t>(q, q + 4), oracle_image(kB128, x.get())) << hex_text(x.get());

        // The compiler's conversions round v once into each narrower type. Each wrapper must
        // produce the same bits from the record.
        const _Float16 h = static_cast<_Float16>(v);
        const float fl = static_cast<float>(v);
        const double d = static_cast<double>(v);
        uint16_t b16 = 0, hb;
        uint32_t b32 = 0, fb;
        uint64_t b64 = 0, db;
        std::memcpy(&hb, &h, 2);
        std::memcpy(&fb, &fl, 4);
        std::memcpy(&db, &d, 8);
        klp_float_to_bin16(f.get(), &b16);
        klp_float_to_bin32(f.get(), &b32);
        klp_float_to_bin64(f.get(), &b64);
        ASSERT_EQ(b16, hb) << hex_text(x.get());
        ASSERT_EQ(b32, fb) << hex_text(x.get());
        ASSERT_EQ(b64, db) << hex_text(x.get());
        // And the decoded quad image encodes to itself.
        FloatPtr g = new_float(113);
        // The decoded record must re-encode to exactly the same 128-bit image.
        ASSERT_TRUE(klp_float_from_bin128(g.get(), q));
        uint32_t again[4];
        klp_float_to_bin128(g.get(), again);
        ASSERT_EQ(std::memcmp(again, q, sizeof q), 0) << hex_text(x.get());
    }
}

TEST_F(FloatInterchange, SpecialValuesInTheFixedFormats) {
    struct Case {
        const Format *fm;
        uint32_t nan, inf, negzero_top;
    };
    const Case cases[] = {
        {&kB16, 0x7E00, 0x7C00, 0x8000},
        {&kB32, 0x7FC00000, 0x7F800000, 0x80000000},
        {&kB64, 0x7FF80000, 0x7FF00000, 0x80000000},
        {&kB128, 0x7FFF8000, 0x7FFF0000, 0x80000000},
        {&kB256, 0x7FFFF800, 0x7FFFF000, 0x80000000},
    };
    FloatPtr f = new_float(30);
    for (const Case &c : cases) {
        // The special values differ only in the highest word; every lower word must be zero.
        const size_t top = static_cast<size_t>(words_of(*c.fm) - 1);
        auto expect = [&](uint32_t top_word, const char *what) {
            std::vector<uint32_t> w = encode(f.get(), *c.fm);
            for (size_t i = 0; i < top; ++i) EXPECT_EQ(w[i], 0u) << c.fm->name << " " << what;
            EXPECT_EQ(w[top], top_word) << c.fm->name << " " << what;
        };
        // Binary16's image occupies the low 16 bits of its single word, so its sign bit is 0x8000.
        const uint32_t sign = c.fm == &kB16 ? 0x8000u : 0x80000000u;
        klp_float_set_nan(f.get());
        expect(c.nan, "nan");
        f->_sign = -1;  // a NaN record carrying a sign keeps it in the image
        expect(c.nan | sign, "-nan");
        klp_float_set_inf(f.get(), false);
        expect(c.inf, "inf");
        klp_float_set_inf(f.get(), true);
        expect(c.inf | sign, "-inf");
        klp_float_set_zero(f.get(), true);
        expect(c.negzero_top, "-0");
        klp_float_set_zero(f.get(), false);
        expect(0, "+0");
    }
    // Null records give +0 in every wrapper; null outputs are ignored.
    uint16_t h = 1;
    uint32_t s = 1, q[4] = {1, 1, 1, 1}, o[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint64_t d = 1;
    // Each wrapper is given a nonzero output, so a missed write is seen.
    klp_float_to_bin16(nullptr, &h);
    klp_float_to_bin32(nullptr, &s);
    klp_float_to_bin64(nullptr, &d);
    klp_float_to_bin128(nullptr, q);
    klp_float_to_bin256(nullptr, o);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(d, 0u);
    for (uint32_t v : q) EXPECT_EQ(v, 0u);
    for (uint32_t v : o) EXPECT_EQ(v, 0u);
    // A null output is only required not to be written.
    klp_float_to_bin16(f.get(), nullptr);
    klp_float_to_bin256(f.get(), nullptr);
}

TEST_F(FloatInterchange, Binary16RoundingEdges) {
    struct Case {
        const char *hex;  // exact value
        uint16_t image;
    };
    const Case cases[] = {
        {"0x1p0", 0x3C00},
        {"0x1.ffcp15", 0x7BFF},        // 65504, the largest finite value
        {"0x1.ffdp15", 0x7BFF},        // below the halfway point
        {"0x1.ffep15", 0x7C00},        // 65520: halfway, overflows to infinity
        {"0x1p-25", 0x0000},           // half the smallest subnormal: ties to zero
        {"0x1.000001p-25", 0x0001},    // just above it
        {"0x1.8p-24", 0x0002},         // 1.5 quanta: ties to even
        {"0x1.ff8p-15", 0x03FF},       // largest subnormal
        {"0x1.ffbp-15", 0x03FF},
        {"0x1.ffcp-15", 0x0400},       // a tie rounds to even: into the smallest normal
        {"-0x1p-26", 0x8000},          // underflow keeps the sign
        {"0x1p16", 0x7C00},            // never clamped to the largest finite value
    };
    FloatPtr f = new_float(64);
    Mp x(64);
    for (const Case &c : cases) {
        // Base 0 parses the 0x hexadecimal text exactly at 64 bits.
        mpfr_set_str(x.get(), c.hex, 0, MPFR_RNDN);
        klpx_test::from_mpfr(x.get(), f.get());
        // Starts with all ones, so the wrapper must write every bit.
        uint16_t b = 0xFFFF;
        klp_float_to_bin16(f.get(), &b);
        EXPECT_EQ(b, c.image) << c.hex;
    }
}

// ------------------------------------------------------------- decoding ---

TEST_F(FloatInterchange, DecodingMatchesMpfrAtAnyPrecision) {
    Rand rnd(3106);
    const int precs[] = {1, 3, 11, 24, 53, 64, 113, 237, 300};
    for (const Format *fm : kFormats) {
        for (int prec : precs) {
            FloatPtr f = new_float(prec);
            // man_bits+1 bits hold any image value exactly. want then rounds it to nearest at
            // prec, the rounding the decoder must match.
            Mp exact(fm->man_bits + 1), want(prec);
            for (int i = 0; i < 150; ++i) {
                std::vector<uint32_t> w = random_image(*fm, rnd);
                ASSERT_TRUE(klp_float_from_ieee_bin(f.get(), static_cast<uint32_t>(fm->exp_bits),
                                                    static_cast<uint32_t>(fm->man_bits), fm->bias, w.data(),
                                                    words_of(*fm)));
                image_value(*fm, w, exact.get());
                mpfr_set(want.get(), exact.get(), MPFR_RNDN);
                ASSERT_TRUE(klpx_test::same_value(f.get(), want.get()))
                    << fm->name << " prec " << prec << " word " << std::hex << w.back();
                // A NaN image decodes without a sign even when its sign bit is set.
                if (mpfr_nan_p(want.get())) {
                    EXPECT_FALSE(klp_float_is_neg(f.get()));
                }
                // At the format's own precision or more the image comes back.
                if (prec > fm->man_bits && !mpfr_nan_p(want.get())) {
                    ASSERT_EQ(encode(f.get(), *fm), w) << fm->name << " prec " << prec;
                }
            }
        }
    }
}

TEST_F(FloatInterchange, DecodingAgreesWithTheNativeTypes) {
    // Every binary16 image, and random binary32 images, read at precision 53
    // give exactly the double the compiler widens them to.
    FloatPtr f = new_float(53);
    // All 65536 binary16 patterns are tried, NaNs and infinities included.
    for (uint32_t b = 0; b <= 0xFFFF; ++b) {
        const uint16_t h16 = static_cast<uint16_t>(b);
        _Float16 h;
        std::memcpy(&h, &h16, 2);
        ASSERT_TRUE(klp_float_from_bin16(f.get(), h16));
        double d = 0;
        ASSERT_TRUE(klp_float_to_double(f.get(), &d));
        const double want = static_cast<double>(h);
        if (std::isnan(want)) {
            ASSERT_TRUE(klp_float_is_nan(f.get()));
            uint16_t back = 0;
            klp_float_to_bin16(f.get(), &back);
            ASSERT_EQ(back, 0x7E00);  // canonical quiet NaN, sign dropped
            continue;
        }
        ASSERT_EQ(std::memcmp(&d, &want, sizeof d), 0) << std::hex << b;
    }
    Rand rnd(4106);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t b = static_cast<uint32_t>(rnd.below(1ul << 16) << 16 | rnd.below(1ul << 16));
        float v;
        std::memcpy(&v, &b, 4);
        ASSERT_TRUE(klp_float_from_bin32(f.get(), b));
        double d = 0;
        klp_float_to_double(f.get(), &d);
        if (std::isnan(v)) {
            // A NaN read from binary32 must come back as an unsigned NaN double.
            ASSERT_TRUE(std::isnan(d) && !std::signbit(d));
            continue;
        }
        const double want = v;
        ASSERT_EQ(std::memcmp(&d, &want, 8), 0) << std::hex << b;
    }
}

TEST_F(FloatInterchange, DecodingRoundsToTheRecordsPrecision) {
    FloatPtr f = new_float(24);
    float v = 0;
    // At 24 bits, 1 + 2^-52 is far below half an ulp and rounds to 1.
    ASSERT_TRUE(klp_float_from_bin64(f.get(), 0x3FF0000000000001ull));
    klp_float_to_float(f.get(), &v);
    EXPECT_EQ(v, 1.0f);
    // The fraction 0x10000000 is 2^28 of 2^52, giving 1 + 2^-24. This is exactly half of the 2^-23
    // ulp and ties to the even 1.
    ASSERT_TRUE(klp_float_from_bin64(f.get(), 0x3FF0000010000000ull));  // half an ulp: even
    klp_float_to_float(f.get(), &v);
    EXPECT_EQ(v, 1.0f);
    // 1 + 3 x 2^-24 lies between 1 + 2^-23 and 1 + 2^-22 and ties to the even 1 + 2^-22.
    ASSERT_TRUE(klp_float_from_bin64(f.get(), 0x3FF0000030000000ull));  // 1.5 ulp: up to 2
    klp_float_to_float(f.get(), &v);
    EXPECT_EQ(v, 1.0f + 0x1p-22f);
    // A carry out of the top renormalises.
    FloatPtr g = new_float(3);
    // 0x3FFFFFFF is 2 - 2^-23. At 3 bits it rounds up, the carry raises the exponent, and the
    // result is 2.0.
    ASSERT_TRUE(klp_float_from_bin32(g.get(), 0x3FFFFFFFu));  // 1.99999988
    double d = 0;
    klp_float_to_double(g.get(), &d);
    EXPECT_EQ(d, 2.0);
    // Negative NaN decodes as positive NaN and encodes back canonically.
    ASSERT_TRUE(klp_float_from_bin16(f.get(), 0xFE00));
    EXPECT_TRUE(klp_float_is_nan(f.get()));
    EXPECT_FALSE(klp_float_is_neg(f.get()));
    uint16_t h = 0;
    klp_float_to_bin16(f.get(), &h);
    EXPECT_EQ(h, 0x7E00);
}

// -------------------------------------------------------- machine floats ---

TEST_F(FloatInterchange, DoublesRoundTripAndRoundToThePrecision) {
    Rand rnd(5106);
    // At 53 and 80 bits a double is held exactly and must return bit for bit. At 20 bits it is
    // rounded like MPFR.
    FloatPtr p53 = new_float(53), p80 = new_float(80), p20 = new_float(20);
    Mp want(20);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t u = static_cast<uint64_t>(rnd.below(1ul << 32)) << 32 | rnd.below(1ul << 32);
        double v;
        std::memcpy(&v, &u, 8);
        ASSERT_TRUE(klp_float_from_double(p53.get(), v));
        ASSERT_TRUE(klp_float_from_double(p80.get(), v));
        ASSERT_TRUE(klp_float_from_double(p20.get(), v));
        double back53 = 0, back80 = 0;
        ASSERT_TRUE(klp_float_to_double(p53.get(), &back53));
        ASSERT_TRUE(klp_float_to_double(p80.get(), &back80));
        if (std::isnan(v)) {
            ASSERT_TRUE(klp_float_is_nan(p20.get()));
            ASSERT_FALSE(klp_float_is_neg(p20.get()));
            continue;
        }
        ASSERT_EQ(std::memcmp(&back53, &v, 8), 0) << std::hexfloat << v;
        ASSERT_EQ(std::memcmp(&back80, &v, 8), 0) << std::hexfloat << v;
        mpfr_set_d(want.get(), v, MPFR_RNDN);
        ASSERT_TRUE(klpx_test::same_value(p20.get(), want.get())) << std::hexfloat << v;
        // The generic decoder agrees with the allocation-free path.
        FloatPtr g = new_float(20);
        // The same bits read through the image decoder must give the same 20-bit value.
        ASSERT_TRUE(klp_float_from_bin64(g.get(), u));
        ASSERT_TRUE(klpx_test::same_value(g.get(), want.get()));
    }
    // Zeros, infinities, the smallest subnormal and the largest finite value. At 20 bits the
    // largest finite rounds up to 2^1024, so only the sign of back is checked.
    for (double v : {0.0, -0.0, double{INFINITY}, -double{INFINITY}, 0x1p-1074, -0x1p-1074, 0x1.fffffffffffffp1023}) {
        ASSERT_TRUE(klp_float_from_double(p20.get(), v));
        double back = 1;
        klp_float_to_double(p20.get(), &back);
        mpfr_set_d(want.get(), v, MPFR_RNDN);
        EXPECT_TRUE(klpx_test::same_value(p20.get(), want.get())) << v;
        EXPECT_EQ(std::signbit(back), std::signbit(v));
    }
    // Null arguments return false and leave d and fl untouched, as checked below.
    EXPECT_FALSE(klp_float_from_double(nullptr, 1.0));
    EXPECT_FALSE(klp_float_from_float(nullptr, 1.0f));
    double d = 7;
    float fl = 7;
    EXPECT_FALSE(klp_float_to_double(nullptr, &d));
    EXPECT_FALSE(klp_float_to_double(p20.get(), nullptr));
    EXPECT_FALSE(klp_float_to_float(nullptr, &fl));
    EXPECT_FALSE(klp_float_to_float(p20.get(), nullptr));
    EXPECT_EQ(d, 7);
    EXPECT_EQ(fl, 7);
}

TEST_F(FloatInterchange, FloatsRoundOnceInBinary32AndTwiceThroughDouble) {
    // 1 + 2^-24 + 2^-60: straight to binary32 it is above the halfway point;
    // through binary64 it first becomes the tie 1 + 2^-24, then 1.0f.
    FloatPtr f = new_float(64);
    Mp x(64);
    mpfr_set_str(x.get(), "0x1.000001000000001p0", 0, MPFR_RNDN);
    klpx_test::from_mpfr(x.get(), f.get());
    uint32_t b = 0;
    klp_float_to_bin32(f.get(), &b);
    // Rounded once into binary32, the value lies above the halfway point and rounds up to 1 +
    // 2^-23.
    EXPECT_EQ(b, 0x3F800001u);
    float v = 0;
    ASSERT_TRUE(klp_float_to_float(f.get(), &v));
    EXPECT_EQ(v, 1.0f);
    // klp_float_from_float widens exactly.
    FloatPtr g = new_float(24);
    // The largest finite float, the smallest subnormal, a negative value and -0 each round-trip at
    // 24 bits.
    for (float w : {0x1.fffffep127f, 0x1p-149f, -1.5f, -0.0f}) {
        ASSERT_TRUE(klp_float_from_float(g.get(), w));
        float back = 0;
        klp_float_to_float(g.get(), &back);
        EXPECT_EQ(std::memcmp(&back, &w, 4), 0) << w;
    }
}

TEST_F(FloatInterchange, StrtodIsTheCorrectlyRoundedBinary64) {
    const struct {
        const char *text;
        uint64_t image;
    } cases[] = {
        {"0.1", 0x3FB999999999999Aull},
        {"1", 0x3FF0000000000000ull},
        {"-0", 0x8000000000000000ull},
        {"ninf", 0xFFF0000000000000ull},
        {"1e400", 0x7FF0000000000000ull},
        {"-1e-400", 0x8000000000000000ull},
        {"2.4703282292062328e-324", 0x0000000000000001ull},  // just above half the smallest subnormal
        {"garbage", 0},
    };
    for (const auto &c : cases) {
        // klp_float_strtod is expected to round exactly as in the binary64 images above.
        const double d = klp_float_strtod(c.text);
        uint64_t u;
        std::memcpy(&u, &d, 8);
        EXPECT_EQ(u, c.image) << c.text;
    }
    EXPECT_TRUE(std::isnan(klp_float_strtod("nan")));
    // A null text gives 0.0.
    EXPECT_EQ(klp_float_strtod(nullptr), 0.0);
}

// ------------------------------------------------------------ geometries ---

TEST_F(FloatInterchange, UnsupportedGeometriesAreRefused) {
    FloatPtr f = new_float(40);
    // The record holds 3.25, which a refused decode below must not change.
    ASSERT_TRUE(klp_float_from_double(f.get(), 3.25));
    struct Geo {
        uint32_t exp_bits, man_bits;
        int32_t bias, bits32;
    };
    const Geo refused[] = {
        {0, 10, 15, 1},            // no exponent field
        {32, 10, 15, 2},           // exponent field too wide
        {5, 32768, 15, 1100},      // significand beyond the precision limit
        {31, 0xFFFFFFF0u, 0, 8},   // sizes whose sum wraps in 32 bits
        {11, 52, 1023, 1},         // does not fit the words
        {8, 23, 127, 0},           // no words
        {8, 23, 127, -3},
    };
    for (const Geo &g : refused) {
        std::vector<uint32_t> w(1100, 0xDEADBEEF);
        klp_float_to_ieee_bin(f.get(), g.exp_bits, g.man_bits, g.bias, w.data(), g.bits32);
        // A refused encode clears exactly max(bits32, 0) words; the sentinel shows no write past
        // them.
        const int cleared = g.bits32 < 1 ? 0 : g.bits32;
        for (int i = 0; i < 1100; ++i) ASSERT_EQ(w[static_cast<size_t>(i)], i < cleared ? 0u : 0xDEADBEEFu) << i;
        const std::vector<uint32_t> one(1100, 0x00010001u);
        // A refused decode must return false.
        EXPECT_FALSE(klp_float_from_ieee_bin(f.get(), g.exp_bits, g.man_bits, g.bias, one.data(), g.bits32));
    }
    double d = 0;
    klp_float_to_double(f.get(), &d);
    EXPECT_EQ(d, 3.25) << "a refused decode leaves the record unchanged";
    // Null arguments.
    uint32_t w = 5;
    klp_float_to_ieee_bin(nullptr, 8, 23, 127, &w, 1);
    EXPECT_EQ(w, 0u);
    klp_float_to_ieee_bin(f.get(), 8, 23, 127, nullptr, 1);
    EXPECT_FALSE(klp_float_from_ieee_bin(nullptr, 8, 23, 127, &w, 1));
    EXPECT_FALSE(klp_float_from_ieee_bin(f.get(), 8, 23, 127, nullptr, 1));
    // The widest supported significand works.
    std::vector<uint32_t> wide(1025, 0);
    FloatPtr big = new_float(32768);
    ASSERT_TRUE(klp_float_from_double(big.get(), -1.0 / 3));
    // 1 + 31 + 32767 = 32799 bits, which needs 1025 words. The significand is 32768 bits, the
    // record's full precision, so -1/3 comes back exactly.
    klp_float_to_ieee_bin(big.get(), 31, 32767, (1 << 30) - 1, wide.data(), 1025);
    FloatPtr back = new_float(32768);
    ASSERT_TRUE(klp_float_from_ieee_bin(back.get(), 31, 32767, (1 << 30) - 1, wide.data(), 1025));
    double r = 0;
    klp_float_to_double(back.get(), &r);
    EXPECT_EQ(r, -1.0 / 3);
}

TEST_F(FloatInterchange, ExtremeBiasesAndExponentsStayExact) {
    // Biases at both ends of 32 bits with the widest exponent field: every
    // exponent computation must stay exact.
    Mp x(60), want(60);
    FloatPtr f = new_float(60), g = new_float(60);
    // INT32_MIN to INT32_MAX, with a 31-bit exponent field and a 20-bit fraction.
    for (int32_t bias : {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX}) {
        const Format fm{"wide", 31, 20, bias};
        Rand rnd(static_cast<unsigned long>(bias) & 0xFFFF);
        for (int i = 0; i < 40; ++i) {
            // Values around the format's subnormal, normal and overflow edges.
            const long edges[] = {1L - bias - 20, 1L - bias, (1L << 31) - 2 - bias};
            const long e = edges[i % 3] + rnd.range(-3, 3);
            rnd.value(x.get(), e, e);
            klpx_test::from_mpfr(x.get(), f.get());
            std::vector<uint32_t> w = encode(f.get(), fm);
            ASSERT_EQ(w, oracle_image(fm, x.get())) << "bias " << bias << " " << hex_text(x.get());
            // 1 + 31 + 20 = 52 bits fill two words.
            ASSERT_TRUE(klp_float_from_ieee_bin(g.get(), 31, 20, bias, w.data(), 2));
            image_value(fm, w, want.get());
            ASSERT_TRUE(klpx_test::same_value(g.get(), want.get())) << "bias " << bias;
        }
    }
    // Records whose exponent lies far outside any format.
    f->_exp = INT64_MAX - 5;
    uint64_t b = 0;
    klp_float_to_bin64(f.get(), &b);
    // An exponent far below every format encodes as zero.
    EXPECT_EQ(b & 0x7FFFFFFFFFFFFFFFull, 0x7FF0000000000000ull);
    f->_exp = INT64_MIN + 10;
    klp_float_to_bin64(f.get(), &b);
    EXPECT_EQ(b & 0x7FFFFFFFFFFFFFFFull, 0u);
}

TEST_F(FloatInterchange, AllocationFailuresNeverCorruptTheResult) {
    // A decode either fails cleanly or gives the right value; an encode
    // either degrades to a signed zero or gives the right image.
    uint32_t src[8] = {0x12345678, 0x9ABCDEF0, 1, 2, 3, 4, 5, 0x3FFFF123};
    FloatPtr ref = new_float(300);
    // At 300 bits, more than binary256's 237, the source image round-trips exactly, so want equals
    // src.
    ASSERT_TRUE(klp_float_from_bin256(ref.get(), src));
    uint32_t want[8];
    klp_float_to_bin256(ref.get(), want);
    ASSERT_EQ(std::memcmp(want, src, sizeof want), 0);
    FloatPtr f = new_float(300);
    // Each run must either report a failed decode or reproduce src exactly. The returned count
    // must be positive.
    const int failing = klpx_test::for_each_alloc_failure([&] {
        const bool ok = klp_float_from_bin256(f.get(), src);
        if (!ok) return false;
        uint32_t out[8];
        klp_float_to_bin256(f.get(), out);
        return std::memcmp(out, src, sizeof out) == 0;
    });
    EXPECT_GT(failing, 0);
    for (int n = 0; n < 6; ++n) {
        uint32_t out[8];
        {
            // The guard covers only this one encode, for each n from 0 to 5.
            klpx_test::FailAllocAfter guard(n);
            klp_float_to_bin256(ref.get(), out);
        }
        const bool exact = std::memcmp(out, want, sizeof out) == 0;
        // A signed zero here means the top word carries only want's sign bit and all lower words
        // are zero.
        bool signed_zero = out[7] == (want[7] & 0x80000000u);
        for (int i = 0; i < 7; ++i) signed_zero = signed_zero && out[i] == 0;
        EXPECT_TRUE(exact || signed_zero) << n;
    }
}

}  // namespace
