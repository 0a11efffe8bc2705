// Fixed point: floats to and from two's-complement images of 16 to 256 bits
// (and any width through the core), the range test, and the test whether a
// number text fits a fixed-point type, all checked against GMP and MPFR.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <cstring>
#include <string>
#include <vector>

#include "float_oracle.h"
#include "klp_float.h"
#include "klp_float_impl.h"
#include "test_support.h"

using klpx_test::FloatPtr;
using klpx_test::from_mpfr;
using klpx_test::Mp;
using klpx_test::new_float;
using klpx_test::Rand;
using klpx_test::same_value;

namespace {

// Checks the fixed-point conversions of float records against exact GMP and MPFR arithmetic.
// Encoder tests build a random value in MPFR, copy it into a record with from_mpfr, and compare
// each klp_float_to_fix* image and klp_float_fix_in_range with oracle_image, which rounds half to
// even and saturates with mpz. Decoder tests go the other way, with mpfr_set_z_2exp as the
// reference. The text tests build midpoints exactly as mpq values, write them in decimal or hex,
// and compare klp_float_str_fits_fix with round_units. The fixture widens the MPFR exponent range
// once, before any test of the suite runs.
class FloatFix : public ::testing::Test {
protected:
    static void SetUpTestSuite() { klpx_test::widen_mpfr_range(); }
};

// Reads decimal text at prec bits. A failed read is reported but does not stop the test, and the
// record is still returned.
FloatPtr float_of(const char *text, int prec = 53) {
    FloatPtr f = new_float(prec);
    EXPECT_TRUE(klp_float_from_str(f.get(), text, 10)) << text;
    return f;
}

// x rounded half to even to a multiple of 2^-F, in units of 2^-F.
mpz_class round_units(const mpq_class &x, unsigned long frac_bits) {
    mpz_class num = x.get_num(), den = x.get_den();
    // Scaling the numerator by 2^F puts x in units of 2^-F before dividing.
    mpz_mul_2exp(num.get_mpz_t(), num.get_mpz_t(), frac_bits);
    mpz_class q, r;
    // Floor division keeps r in [0, den), since GMP keeps den positive, so one rule serves both
    // signs. For 3/2 at F 0, q 1 and r 1 tie and odd q goes to 2; for -3/2, q -2 and r 1 tie and
    // even q stays -2.
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
    const int c = cmp(2 * r, den);
    if (c > 0 || (c == 0 && mpz_odd_p(q.get_mpz_t()))) q += 1;
    return q;
}

struct Image {
    std::vector<uint32_t> words;
    bool in_range;
};

// The N-bit image of f with F fraction bits, saturated, with the top word
// sign-extended; in_range tells whether saturation was needed.
Image oracle_image(const klp_float_t *f, unsigned n_bits, unsigned long frac_bits) {
    // Valid images cover [-limit, limit - 1]; for 16 bits that is [-32768, 32767].
    const mpz_class limit = mpz_class(1) << (n_bits - 1);
    mpz_class q = 0;
    bool in_range = true;
    // Infinities saturate and count as out of range. NaN, zero and other non-regular records keep
    // q at 0 with in_range true.
    if (klp_float_is_inf(f)) {
        in_range = false;
        q = klp_float_is_neg(f) ? mpz_class(-limit) : mpz_class(limit - 1);
    } else if (klp_float_is_regular(f)) {
        // M x 2^l in units of 2^-F, without forming 2^F.
        mpz_class m;
        mpz_import(m.get_mpz_t(), f->_nlimbs, -1, sizeof(uint64_t), 0, 0, f->_d);
        // The record is M x 2^(exp - prec), so in units of 2^-F it is M x 2^l.
        const long l = static_cast<long>(f->_exp) - static_cast<long>(f->_prec) + static_cast<long>(frac_bits);
        if (l >= 0) {
            // A shift past 100000 bits is replaced by 2 x limit, which saturates either way once
            // the sign is applied.
            q = l > 100000 ? limit << 1 : mpz_class(m << static_cast<unsigned long>(l));
        } else if (-l > static_cast<long>(f->_prec) + 2) {
            q = 0;
        } else {
            // The quotient is already in units, so it is rounded with no further scaling.
            q = round_units(mpq_class(m, mpz_class(1) << static_cast<unsigned long>(-l)), 0);
        }
        // The sign goes on after rounding the magnitude; half to even is symmetric, so the result
        // matches rounding the signed value.
        if (f->_sign < 0) q = -q;
        if (q >= limit) {
            in_range = false;
            q = limit - 1;
        } else if (q < -limit) {
            in_range = false;
            q = -limit;
        }
    }
    // For 16 bits this is one word, whose upper half then holds sign copies.
    const unsigned nw = (n_bits + 31) / 32;
    // Two's complement over all nw words, so that the top word is
    // sign-extended.
    mpz_class u = q;
    // Adding 2^(32 nw) gives the two's-complement pattern: q -1 with one word becomes 0xFFFFFFFF.
    if (u < 0) u += mpz_class(1) << (32 * nw);
    Image img{std::vector<uint32_t>(nw, 0), in_range};
    size_t count = 0;
    // u is below 2^(32 nw), so export fills at most nw words; a zero u exports none and leaves the
    // zeros.
    std::vector<uint32_t> tmp(nw + 1, 0);
    mpz_export(tmp.data(), &count, -1, sizeof(uint32_t), 0, 0, u.get_mpz_t());
    for (unsigned i = 0; i < nw; ++i) img.words[i] = tmp[i];
    return img;
}

TEST_F(FloatFix, KnownSixteenBitValues) {
    const struct {
        const char *text;
        int16_t want;
    } cases[] = {
        {"1.5", 384},          {"-1.5", -384},     {"127.99609375", 32767}, {"200.0", 32767},
        {"-200.0", -32768},    {"-128.0", -32768}, {"127.998", 32767},      {"127.999", 32767},
        {"0.001953125", 0},    {"0.005859375", 2}, {"-0.001953125", 0},     {"0", 0},
        {"-0", 0},             {"inf", 32767},     {"-inf", -32768},        {"nan", 0},
    };
    // With 8 fraction bits each text is scaled by 256: 1.5 gives 384; 127.999 gives 32767.744,
    // which rounds to 32768 and saturates; 0.001953125 is half a unit, which ties to 0, and
    // 0.005859375 is one and a half units, which ties to 2.
    for (const auto &c : cases) {
        FloatPtr f = float_of(c.text);
        EXPECT_EQ(klp_float_to_fix16(f.get(), 8), c.want) << c.text;
    }
    // A null record gives 0 at every scalar width.
    EXPECT_EQ(klp_float_to_fix16(nullptr, 8), 0);
    EXPECT_EQ(klp_float_to_fix32(nullptr, 8), 0);
    EXPECT_EQ(klp_float_to_fix64(nullptr, 8), 0);
    // Infinities saturate in every width.
    FloatPtr pinf = float_of("inf"), ninf = float_of("-inf");
    EXPECT_EQ(klp_float_to_fix32(pinf.get(), 3), INT32_MAX);
    EXPECT_EQ(klp_float_to_fix64(ninf.get(), 60), INT64_MIN);
    uint32_t w[8];
    // The most negative 256-bit value has only the top bit of the top word set.
    klp_float_to_fix256(ninf.get(), 0, w);
    EXPECT_EQ(w[7], 0x80000000u);
    EXPECT_EQ(w[0], 0u);
    // -1.0 in 128 bits is all ones.
    FloatPtr m1 = float_of("-1");
    // Seeded with other values, so that each word must be written to come out as all ones.
    uint32_t w4[4] = {1, 2, 3, 4};
    klp_float_to_fix128(m1.get(), 0, w4);
    for (uint32_t x : w4) EXPECT_EQ(x, 0xFFFFFFFFu);
    klp_float_to_fix128(nullptr, 0, w4);
    EXPECT_EQ(w4[0], 0xFFFFFFFFu) << "a null record writes nothing";
    // A null output buffer is only required to return.
    klp_float_to_fix128(m1.get(), 0, nullptr);
}

TEST_F(FloatFix, RangeTest) {
    const struct {
        const char *text;
        uint32_t n, frac;
        bool in;
    } cases[] = {
        {"32768", 16, 0, false},  {"-32768", 16, 0, true},   {"32767.5", 16, 0, false}, {"32766.5", 16, 0, true},
        {"-32768.5", 16, 0, true}, {"-32769.5", 16, 0, false}, {"inf", 16, 0, false},    {"-inf", 64, 8, false},
        {"nan", 32, 0, false},    {"0", 16, 0, true},        {"1", 1, 0, false},        {"-1", 1, 0, true},
        {"0.25", 1, 2, false},    {"-0.5", 1, 1, true},      {"1e-300", 256, 255, true}, {"1", 256, 4000000000u, false},
        {"1", 257, 0, false},     {"1", 0, 0, false},
    };
    // At F 0, 32767.5 ties to the even 32768 and falls out, while -32768.5 ties to -32768 and
    // stays in. A width of 1 bit holds only -1 and 0, so 1 and 0.25 at F 2 miss.
    for (const auto &c : cases) {
        FloatPtr f = float_of(c.text);
        EXPECT_EQ(klp_float_fix_in_range(f.get(), c.n, c.frac), c.in) << c.text << " " << c.n << " " << c.frac;
    }
    // A null record is reported as in range.
    EXPECT_TRUE(klp_float_fix_in_range(nullptr, 16, 0));
}

TEST_F(FloatFix, EncodersAgreeWithGmp) {
    Rand rnd(108);
    const int precs[] = {1, 8, 24, 53, 64, 113, 300, 2000};
    int saturated = 0;
    for (int round = 0; round < 6000; ++round) {
        const int prec = precs[rnd.below(8)];
        Mp x(prec);
        FloatPtr f = new_float(prec);
        const unsigned widths[] = {16, 32, 64, 128, 256};
        const unsigned n = widths[rnd.below(5)];
        // F may exceed the width, putting every value below one unit.
        unsigned long frac = rnd.below(n + 16);
        // Occasionally F lies at the very top of the uint32 range.
        if (rnd.below(20) == 0) frac = 4294967295ul - rnd.below(3);
        // Top exponent around the edges of the range and of one unit.
        const long top = static_cast<long>(n) - 1 - static_cast<long>(frac);
        long e = rnd.below(2) ? top + rnd.range(-3, 2) : -static_cast<long>(frac) + rnd.range(-3, 3);
        if (rnd.below(10) == 0) e = rnd.range(-100000, 100000);
        rnd.value(x.get(), e, e);
        from_mpfr(x.get(), f.get());
        SCOPED_TRACE(klpx_test::describe(x.get()) + " N=" + std::to_string(n) + " F=" + std::to_string(frac));
        const Image want = oracle_image(f.get(), n, frac);
        // The count below makes sure the edge exponents really reach saturation, in more than a
        // sixth of the rounds.
        saturated += !want.in_range;
        EXPECT_EQ(klp_float_fix_in_range(f.get(), n, static_cast<uint32_t>(frac)), want.in_range);
        const uint32_t fr = static_cast<uint32_t>(frac);
        switch (n) {
            case 16:
                // The oracle's word is sign-extended to 32 bits, so only its low half is compared.
                EXPECT_EQ(static_cast<uint16_t>(klp_float_to_fix16(f.get(), fr)), want.words[0] & 0xFFFF);
                break;
            case 32:
                EXPECT_EQ(static_cast<uint32_t>(klp_float_to_fix32(f.get(), fr)), want.words[0]);
                break;
            case 64: {
                const __int128 v = klp_float_to_fix64(f.get(), fr);
                EXPECT_EQ(static_cast<uint64_t>(v), want.words[0] | static_cast<uint64_t>(want.words[1]) << 32);
                break;
            }
            case 128: {
                uint32_t w[4];
                klp_float_to_fix128(f.get(), fr, w);
                EXPECT_EQ(std::vector<uint32_t>(w, w + 4), want.words);
                break;
            }
            default: {
                uint32_t w[8];
                klp_float_to_fix256(f.get(), fr, w);
                EXPECT_EQ(std::vector<uint32_t>(w, w + 8), want.words);
            }
        }
    }
    EXPECT_GT(saturated, 1000);
}

TEST_F(FloatFix, CoreHandlesEveryWidthAndRefusesOthers) {
    Rand rnd(1081);
    for (unsigned n = 1; n <= 256; ++n) {
        for (int round = 0; round < 12; ++round) {
            Mp x(70);
            FloatPtr f = new_float(70);
            const unsigned long frac = rnd.below(n + 4);
            const long top = static_cast<long>(n) - 1 - static_cast<long>(frac);
            rnd.value(x.get(), top + rnd.range(-2, 1), top + 1);
            from_mpfr(x.get(), f.get());
            const Image want = oracle_image(f.get(), n, frac);
            // One spare word past the widest eight, prefilled, exposes any write past ceil(N/32)
            // words.
            uint32_t sat[9], plain[9];
            std::memset(sat, 0xAB, sizeof sat);
            std::memset(plain, 0xAB, sizeof plain);
            bool overflow = false;
            // With saturation on, in-width calls leave overflow false even when the value is
            // clamped; the plain call below sets it exactly when the oracle saturates and then
            // writes zeros.
            klpf_to_fix_core(f.get(), n, static_cast<uint32_t>(frac), sat, true, &overflow);
            EXPECT_FALSE(overflow);
            klpf_to_fix_core(f.get(), n, static_cast<uint32_t>(frac), plain, false, &overflow);
            const unsigned nw = (n + 31) / 32;
            EXPECT_EQ(std::vector<uint32_t>(sat, sat + nw), want.words) << n;
            EXPECT_EQ(sat[nw], 0xABABABABu) << "nothing written past ceil(N/32) words";
            EXPECT_EQ(overflow, !want.in_range) << n;
            if (want.in_range) {
                EXPECT_EQ(std::vector<uint32_t>(plain, plain + nw), want.words) << n;
            } else {
                for (unsigned i = 0; i < nw; ++i) EXPECT_EQ(plain[i], 0u);
            }
        }
    }
    FloatPtr one = float_of("1");
    uint32_t w[16];
    std::memset(w, 0xAB, sizeof w);
    bool overflow = false;
    // Widths of 0 and above 256 are refused: overflow is set and the buffer is left untouched.
    for (uint32_t n : {0u, 257u, 4096u, 0xFFFFFFFFu}) {
        klpf_to_fix_core(one.get(), n, 0, w, true, &overflow);
        EXPECT_TRUE(overflow);
        EXPECT_EQ(w[0], 0xABABABABu);
    }
    // A record whose words cannot hold its precision gives 0.
    klp_float_t broken = *one;
    broken._nlimbs = 0;
    EXPECT_EQ(klp_float_to_fix32(&broken, 0), 0);
    broken = *one;
    broken._d = nullptr;
    EXPECT_FALSE(klp_float_from_fix32(&broken, 5, 0));
}

TEST_F(FloatFix, DecodersAgreeWithMpfr) {
    Rand rnd(1082);
    const int precs[] = {1, 2, 8, 15, 16, 53, 64, 127, 128, 255, 256, 1000};
    for (int round = 0; round < 4000; ++round) {
        const int prec = precs[rnd.below(12)];
        FloatPtr f = new_float(prec);
        const unsigned widths[] = {16, 32, 64, 128, 256};
        const unsigned n = widths[rnd.below(5)];
        uint32_t img[8] = {};
        // Fills n/32 words, or one word for 16 bits through the i == 0 term.
        for (unsigned i = 0; i < n / 32 || i == 0; ++i) img[i] = static_cast<uint32_t>(rnd.below(1ul << 32));
        if (rnd.below(4) == 0) {
            // Extremes: the most negative value, -1, the largest value, 0.
            const uint32_t pick = static_cast<uint32_t>(rnd.below(4));
            // pick 1 gives -1, pick 3 gives 0; picks 0 and 2 then set the top word for the most
            // negative and the largest value.
            for (unsigned i = 0; i < 8; ++i) img[i] = pick == 1 ? 0xFFFFFFFFu : 0;
            if (pick == 0) img[(n - 1) / 32] = n == 16 ? 0x8000u : 0x80000000u;
            if (pick == 2) {
                for (unsigned i = 0; i < 8; ++i) img[i] = 0xFFFFFFFFu;
                img[(n - 1) / 32] = n == 16 ? 0x7FFFu : 0x7FFFFFFFu;
            }
        }
        uint32_t frac = static_cast<uint32_t>(rnd.below(n + 8));
        // Occasionally F is at the top of the uint32 range.
        if (rnd.below(20) == 0) frac = 0xFFFFFFFFu;
        // The exact value as a signed integer.
        mpz_class x;
        bool ok = false;
        switch (n) {
            case 16: {
                const int16_t v = static_cast<int16_t>(img[0]);
                x = static_cast<long>(v);
                ok = klp_float_from_fix16(f.get(), v, frac);
                break;
            }
            case 32: {
                const int32_t v = static_cast<int32_t>(img[0]);
                x = static_cast<long>(v);
                ok = klp_float_from_fix32(f.get(), v, frac);
                break;
            }
            case 64: {
                const int64_t v = static_cast<int64_t>(img[0] | static_cast<uint64_t>(img[1]) << 32);
                x = static_cast<long>(v);
                ok = klp_float_from_fix64(f.get(), v, frac);
                break;
            }
            default: {
                const unsigned nw = n / 32;
                mpz_import(x.get_mpz_t(), nw, -1, sizeof(uint32_t), 0, 0, img);
                // A set top bit means the image is negative, so 2^n comes off the unsigned
                // reading.
                if (img[nw - 1] >> 31) x -= mpz_class(1) << n;
                ok = n == 128 ? klp_float_from_fix128(f.get(), img, frac) : klp_float_from_fix256(f.get(), img, frac);
            }
        }
        ASSERT_TRUE(ok);
        Mp want(prec);
        // MPFR rounds x x 2^-F to nearest at prec bits, the value the decoder must produce.
        mpfr_set_z_2exp(want.get(), x.get_mpz_t(), -static_cast<long>(frac), MPFR_RNDN);
        EXPECT_TRUE(same_value(f.get(), want.get())) << x.get_str() << " F=" << frac << " P=" << prec;
    }
    FloatPtr f = new_float(8);
    // -32768 at 15 fraction bits is exactly -1, which 8 bits hold.
    ASSERT_TRUE(klp_float_from_fix16(f.get(), -32768, 15));
    EXPECT_EQ(klp_float_to_fix16(f.get(), 0), -1);
    // 32767 needs 15 bits; at 8 bits it rounds to 32768, visible in a 32-bit image.
    ASSERT_TRUE(klp_float_from_fix16(f.get(), 0x7FFF, 0));
    EXPECT_EQ(klp_float_to_fix32(f.get(), 0), 32768);
    FloatPtr g = new_float(64);
    // INT64_MIN is a power of two, exact at 64 bits, so it comes back unchanged.
    ASSERT_TRUE(klp_float_from_fix64(g.get(), INT64_MIN, 0));
    EXPECT_EQ(klp_float_to_fix64(g.get(), 0), INT64_MIN);
    EXPECT_TRUE(klp_float_is_neg(g.get()));
    EXPECT_FALSE(klp_float_from_fix16(nullptr, 1, 0));
    EXPECT_FALSE(klp_float_from_fix128(g.get(), nullptr, 0));
    EXPECT_FALSE(klp_float_from_fix256(g.get(), nullptr, 0));
    // A null record fails even with a readable 32-byte source.
    EXPECT_FALSE(klp_float_from_fix256(nullptr, reinterpret_cast<const uint32_t *>("12345678901234567890123456789012"), 0));
}

TEST_F(FloatFix, ImagesRoundTrip) {
    Rand rnd(1083);
    for (int round = 0; round < 500; ++round) {
        uint32_t img[8], back[8];
        for (uint32_t &w : img) w = static_cast<uint32_t>(rnd.below(1ul << 32));
        const uint32_t frac = static_cast<uint32_t>(rnd.below(300));
        FloatPtr f = new_float(256);
        // 256 bits of precision hold any 256-bit image exactly, so the round trip is exact and
        // never saturates.
        ASSERT_TRUE(klp_float_from_fix256(f.get(), img, frac));
        klp_float_to_fix256(f.get(), frac, back);
        EXPECT_EQ(std::vector<uint32_t>(img, img + 8), std::vector<uint32_t>(back, back + 8));
        EXPECT_TRUE(klp_float_fix_in_range(f.get(), 256, frac));
        // The 128-bit decoder reads the first four words of the same image.
        ASSERT_TRUE(klp_float_from_fix128(f.get(), img, frac));
        klp_float_to_fix128(f.get(), frac, back);
        EXPECT_EQ(std::vector<uint32_t>(img, img + 4), std::vector<uint32_t>(back, back + 4));
    }
}

// ------------------------------------------------------------ text test ---

TEST_F(FloatFix, TextFitsKnownCases) {
    const struct {
        const char *text;
        uint32_t base, n, frac;
        bool fits;
    } cases[] = {
        {"127.99", 10, 16, 8, true},
        {"128", 10, 16, 8, false},
        {"-128", 10, 16, 8, true},
        {"-128.001", 10, 16, 8, true},
        {"-128.002", 10, 16, 8, false},
        {"127.998", 10, 16, 8, true},
        {"127.999", 10, 16, 8, false},
        {"1e-30", 10, 16, 8, true},
        {"1e30", 10, 16, 8, false},
        {"0.000e7", 10, 16, 8, true},
        {"-0", 10, 16, 8, true},
        {"1e-99999999999999999999", 10, 16, 8, true},
        {"1e99999999999999999999", 10, 16, 8, false},
        {"0x7f.ff", 16, 16, 8, true},
        {"0x80", 16, 16, 8, false},
        {"-0x80", 16, 16, 8, true},
        {"-0x80.008p0", 16, 16, 8, true},
        {"-0x80.01p0", 16, 16, 8, false},
        {"-0x80.018p0", 16, 16, 8, false},
        {"0x1p-10", 16, 16, 8, true},
        {"7fff", 16, 16, 0, true},
        {"8000", 16, 16, 0, false},
        {"  12", 10, 16, 8, true},
        {"1.5", 10, 16, 16, false},
        {"1.5", 10, 16, 20, false},
        {"1.5", 10, 0, 0, false},
        {"1.5", 10, 4097, 8, false},
        {"1.5", 8, 16, 8, false},
        {"1.5", 2, 16, 8, false},
        {"nan", 10, 16, 8, false},
        {"-nan", 10, 16, 8, false},
        {"inf", 10, 16, 8, false},
        {"-inf", 10, 16, 8, false},
        {"ninf", 10, 16, 8, false},
        {"", 10, 16, 8, false},
        {"12.", 10, 16, 8, true},
        {".5", 10, 16, 8, true},
        {".", 10, 16, 8, false},
        {"1e", 10, 16, 8, false},
        {"1.2.3", 10, 16, 8, false},
        {"12abc", 10, 16, 8, false},
        {"1 ", 10, 16, 8, false},
        {"57896044618658097711785492504343953926634992332820282019728792003956564819967", 10, 256, 0, true},
        {"57896044618658097711785492504343953926634992332820282019728792003956564819968", 10, 256, 0, false},
        {"-57896044618658097711785492504343953926634992332820282019728792003956564819968", 10, 256, 0, true},
        {"-57896044618658097711785492504343953926634992332820282019728792003956564819969", 10, 256, 0, false},
    };
    // In 16 bits with F 8, 127.998 is 32767.488 units and fits, while 127.999 is 32767.744 and
    // rounds out. In hex, -0x80.008 is -32768.5 units, which ties to the even -32768 and fits,
    // while -0x80.018 is -32769.5 units and rounds to -32770. Leading blanks are accepted,
    // trailing ones are not; widths of 0 and over 4096 and bases 8 and 2 are refused.
    for (const auto &c : cases) {
        EXPECT_EQ(klp_float_str_fits_fix(c.text, c.base, c.n, c.frac), c.fits)
            << '"' << c.text << "\" base " << c.base << " N=" << c.n << " F=" << c.frac;
    }
    // A null text never fits.
    EXPECT_FALSE(klp_float_str_fits_fix(nullptr, 10, 16, 8));
    // The quick look decides the clear cases without the exact test.
    EXPECT_EQ(klpf_dec_magnitude("1e-30", 16, 8), KLPF_MAG_FITS);
    EXPECT_EQ(klpf_dec_magnitude("1e30", 16, 8), KLPF_MAG_TOO_LARGE);
    EXPECT_EQ(klpf_dec_magnitude("0.000e7", 16, 8), KLPF_MAG_FITS);
    // Values next to a boundary, and malformed texts, are left undecided for the exact test.
    EXPECT_EQ(klpf_dec_magnitude("127.99", 16, 8), KLPF_MAG_UNDECIDED);
    EXPECT_EQ(klpf_dec_magnitude("12.", 16, 8), KLPF_MAG_UNDECIDED);
    EXPECT_EQ(klpf_dec_magnitude("1e", 16, 8), KLPF_MAG_UNDECIDED);
    EXPECT_EQ(klpf_dec_magnitude(".", 16, 8), KLPF_MAG_UNDECIDED);
}

TEST_F(FloatFix, LongTextsAreJudgedByTheirValue) {
    // "12." and 10,000 more digits: the value decides, not the length.
    const std::string zeros(10000, '0');
    EXPECT_TRUE(klp_float_str_fits_fix(("12." + zeros).c_str(), 10, 16, 8));
    EXPECT_TRUE(klp_float_str_fits_fix(("12." + zeros).c_str(), 10, 256, 200));
    EXPECT_TRUE(klp_float_str_fits_fix(("0x12." + zeros + "p0").c_str(), 16, 256, 200));
    EXPECT_TRUE(klp_float_str_fits_fix(("127.99" + zeros).c_str(), 10, 16, 8));
    EXPECT_FALSE(klp_float_str_fits_fix(("128" + zeros).c_str(), 10, 16, 8));
    // Just past and just below the tie that decides between fitting and not.
    EXPECT_FALSE(klp_float_str_fits_fix(("127.998046875" + zeros + "1").c_str(), 10, 16, 8));
    EXPECT_TRUE(klp_float_str_fits_fix(("127.998046874" + std::string(10000, '9')).c_str(), 10, 16, 8));
    // -128.001953125 is -32768.5 units, which ties to the even -32768 and fits; a trailing 1
    // pushes it to -32769.
    EXPECT_TRUE(klp_float_str_fits_fix(("-128.001953125" + zeros).c_str(), 10, 16, 8));
    EXPECT_FALSE(klp_float_str_fits_fix(("-128.001953125" + zeros + "1").c_str(), 10, 16, 8));
    // A million digits and more skip the quick look and still decide.
    const std::string many(1200000, '0');
    EXPECT_TRUE(klp_float_str_fits_fix(("0." + many + "1").c_str(), 10, 16, 8));
    EXPECT_FALSE(klp_float_str_fits_fix(("1" + many).c_str(), 10, 16, 8));
    // Leading zeros do not count toward magnitude: this text is just 1.
    EXPECT_TRUE(klp_float_str_fits_fix((many + "1").c_str(), 10, 16, 8));
}

// Exact decimal text of k / 2^s in positional form.
std::string dyadic_text(const mpz_class &k, unsigned long s) {
    mpz_class p;
    // For k 3 and s 2, 3 x 25 is 75, padded to 075, giving 0.75.
    mpz_ui_pow_ui(p.get_mpz_t(), 5, s);
    const mpz_class digits = abs(k) * p;  // k / 2^s = k * 5^s / 10^s
    std::string d = digits.get_str();
    // Padding leaves at least one digit before the point.
    if (d.size() <= s) d.insert(0, s + 1 - d.size(), '0');
    std::string out = k < 0 ? "-" : "";
    out += d.substr(0, d.size() - s);
    if (s > 0) out += "." + d.substr(d.size() - s);
    return out;
}

// Midpoints (2k+1)/2^(F+1) next to the edges of the range or inside, some
// nudged off by a far tail, written in decimal, with an exponent or in hex:
// klp_float_str_fits_fix against GMP for `rounds` random widths and F.
void check_boundaries_against_gmp(Rand &rnd, const std::vector<unsigned> &widths, int rounds) {
    int fits = 0, misses = 0;
    for (int round = 0; round < rounds; ++round) {
        const unsigned n = widths[rnd.below(widths.size())];
        // F stays below the width, so the range spans more than one unit.
        const unsigned long frac = rnd.below(n);
        const mpz_class limit = mpz_class(1) << (n - 1);
        // A midpoint (2k+1)/2^(F+1) next to the edge of the range or inside.
        mpz_class k;
        switch (rnd.below(3)) {
            // In units the midpoint is k + 1/2. With k = limit - 1 it ties up to limit and misses;
            // with k = limit - 2 it ties down to the even k and fits.
            case 0: k = limit - 1 - rnd.below(2); break;
            // At the negative edge, -limit - 1/2 ties to the even -limit and fits, and -limit +
            // 1/2 fits too.
            case 1: k = -limit - 1 + rnd.below(2); break;
            default: k = mpz_class(static_cast<unsigned long>(rnd.below(1000000))) - 500000;
        }
        const mpz_class odd = 2 * k + 1;
        mpq_class value(odd, mpz_class(1) << (frac + 1));
        value.canonicalize();
        std::string text;
        const unsigned variant = static_cast<unsigned>(rnd.below(4));
        if (variant == 3) {
            // Hexadecimal with a power-of-two exponent.
            mpz_class a = abs(odd);
            // p-(F+1) divides by 2^(F+1) directly, so the hex text is exact.
            text = (odd < 0 ? "-0x" : "0x") + a.get_str(16) + "p-" + std::to_string(frac + 1);
        } else {
            // dyadic_text writes exactly F + 1 fraction digits, so the appended zeros and 1 sit at
            // the place that tail below stands for.
            text = dyadic_text(odd, frac + 1);
            if (variant >= 1) {
                // A far tail nudges the value off the midpoint, away from zero.
                const size_t zeros = rnd.below(3) == 0 ? 3000 + rnd.below(2000) : rnd.below(20);
                mpq_class tail(1, 1);
                mpz_class p;
                // The tail is 10^-(F + 1 + zeros + 1), the weight of the appended digit 1.
                mpz_ui_pow_ui(p.get_mpz_t(), 10, frac + 1 + zeros + 1);
                tail = mpq_class(1, p);
                text += std::string(zeros, '0') + "1";
                value += odd < 0 ? mpq_class(-tail) : tail;
            }
            if (variant == 2) {
                // Shift the point into an exponent.
                const size_t dot = text.find('.');
                const size_t fr = text.size() - dot - 1;
                text.erase(dot, 1);
                text += "e-" + std::to_string(fr);
            }
        }
        // The exact rational decides, through the same half-to-even rounding as the images.
        const mpz_class q = round_units(value, frac);
        const bool want = q < limit && q >= -limit;
        (want ? fits : misses)++;
        EXPECT_EQ(klp_float_str_fits_fix(text.c_str(), variant == 3 ? 16 : 10, n, static_cast<uint32_t>(frac)), want)
            << text.substr(0, 120) << " N=" << n << " F=" << frac;
    }
    // Both answers must come up often, so that neither is passed by always giving it.
    EXPECT_GT(fits, rounds / 4);
    EXPECT_GT(misses, rounds / 4);
}

TEST_F(FloatFix, TextsAtTheRoundingBoundariesAgreeWithGmp) {
    Rand rnd(1084);
    check_boundaries_against_gmp(rnd, {16, 32, 64, 128, 256}, 3000);
}

TEST_F(FloatFix, TextTestAnswersWidthsUpTo4096Exactly) {
    // Wider than any image: the boundaries have thousands of digits, more
    // than a far tail leaves room for.
    Rand rnd(4096);
    check_boundaries_against_gmp(rnd, {257, 1000, 2048, 4095, 4096}, 300);
    // 2^4095 units is one past the largest 4096-bit value at F 0.
    const std::string max4096 = mpz_class(mpz_class(1) << 4095).get_str();  // 2^4095
    struct Case {
        std::string text;
        uint32_t n, frac;
        bool fits;
    };
    const Case cases[] = {
        {"1.5", 257, 8, true},
        {"1.5", 4096, 4095, false},  // 1.5 x 2^4095 units
        {"0.5", 4096, 4095, true},
        {"-1", 4096, 4095, true},   // exactly -2^4095 units
        {max4096, 4096, 0, false},
        {"-" + max4096, 4096, 0, true},
        {"1e1233", 4096, 0, false},  // above 2^4095
        {"1e1232", 4096, 0, true},
        {"1.5", 4097, 8, false},  // no wider types
        {"1.5", 1u << 31, 8, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(klp_float_str_fits_fix(c.text.c_str(), 10, c.n, c.frac), c.fits)
            << c.text.substr(0, 40) << " N=" << c.n << " F=" << c.frac;
    }
    // The range test keeps to the widths of the images.
    FloatPtr one = new_float(53);
    // The text test reaches 4096 bits, but the range test stops at the 256 bits of the largest
    // image.
    ASSERT_TRUE(klp_float_from_str(one.get(), "1", 10));
    EXPECT_TRUE(klp_float_fix_in_range(one.get(), 256, 8));
    EXPECT_FALSE(klp_float_fix_in_range(one.get(), 257, 8));
}

TEST_F(FloatFix, TextTestUnderAllocationFailure) {
    // Every failing allocation answers "does not fit"; once memory is there
    // the answer is the true one.
    const int failures = klpx_test::for_each_alloc_failure([] {
        const bool fits = klp_float_str_fits_fix("127.99", 10, 16, 8);
        EXPECT_FALSE(klp_float_str_fits_fix("128", 10, 16, 8));
        return fits;
    });
    EXPECT_GT(failures, 2);
    // Each allocation failing alone (the later ones succeeding): never "fits"
    // for a number out of range, whichever step of the exact test it cut
    // short (its digits, its scale, the rounding).
    for (const char *text : {"128", "250", "250.5", "-129", "0x80p0"}) {
        // Only 0x80p0 has an x second, and it is read in base 16.
        const uint32_t base = text[1] == 'x' ? 16 : 10;
        int reached = 0;
        // Fails the n-th allocation alone for n = 0, 1, 2 and so on, until n passes the
        // allocations the call makes and no failure happens.
        for (long n = 0;; ++n) {
            bool fits;
            bool hit;
            {
                klpx_test::FailOnlyAlloc guard(n);
                fits = klp_float_str_fits_fix(text, base, 16, 8);
                hit = klpi_alloc_countdown < 0;  // the failure disarms the countdown
            }
            EXPECT_FALSE(fits) << text << ", the allocation after " << n << " failed";
            if (!hit) break;
            ++reached;
        }
        // At least three allocations must have been cut short for each text.
        EXPECT_GT(reached, 2) << text;
    }
}

}  // namespace
