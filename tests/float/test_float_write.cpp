// Writing float text: round trip, shortness and nearness against MPFR and
// std::to_chars; the interval test against reading every candidate back.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "float_oracle.h"
#include "klp_float.h"
#include "klp_float_impl.h"
#include "test_support.h"

using klpx_test::describe;
using klpx_test::FloatPtr;
using klpx_test::from_mpfr;
using klpx_test::Mp;
using klpx_test::new_float;
using klpx_test::Rand;
using klpx_test::same_value;

namespace {

class FloatWrite : public ::testing::Test {
protected:
    // Runs once for the whole suite, before its first test.
    static void SetUpTestSuite() { klpx_test::widen_mpfr_range(); }
};

// The buffer is sized by klp_float_str_bufsize, so a failure here also shows that the suggested
// size was too small. The failure code 0xFFFFFFFF is mapped to "<fail>". The returned count must
// equal strlen, so it excludes the NUL.
std::string print(const klp_float_t *f, uint32_t base) {
    std::vector<char> buf(klp_float_str_bufsize(f->_prec, base));
    uint32_t n = klp_float_to_str(f, buf.data(), buf.size(), base);
    if (n == 0xFFFFFFFFu) return "<fail>";
    EXPECT_EQ(std::strlen(buf.data()), n);
    return std::string(buf.data(), n);
}

// Number of significant digits of a printed decimal ("-d.ddde+x").
size_t digit_count(const std::string &s) {
    // The loop counts only digit characters before the 'e', so the sign and the point are skipped:
    // "-1.2345e+3" gives 5.
    size_t n = 0;
    for (char c : s) {
        if (c == 'e') break;
        n += c >= '0' && c <= '9';
    }
    return n;
}

// Whether `text` read at prec by MPFR gives exactly x.
bool mpfr_reads_back(const std::string &text, mpfr_srcptr x) {
    // The text is read at x's own precision with round to nearest, so this holds when the text's
    // nearest neighbour at that precision is x.
    Mp y(mpfr_get_prec(x));
    mpfr_set_str(y.get(), text.c_str(), 10, MPFR_RNDN);
    return mpfr_equal_p(y.get(), x);
}

// x rounded to n significant decimal digits in direction rnd, as text.
std::string mpfr_digits(mpfr_srcptr x, size_t n, mpfr_rnd_t rnd) {
    // mpfr_get_str returns bare digits and sets e so that the value is 0.ddd × 10^e. For example,
    // 1234.5 at 3 digits with RNDN gives "123" and e = 4, which becomes "0.123e4".
    mpfr_exp_t e;
    char *s = mpfr_get_str(nullptr, &e, 10, n, x, rnd);
    std::string d(s);
    mpfr_free_str(s);
    std::string sign;
    // The minus sign has to come before "0.", so it is moved out of the digit string.
    if (d[0] == '-') {
        sign = "-";
        d.erase(0, 1);
    }
    return sign + "0." + d + "e" + std::to_string(e);
}

// Checks the decimal text of f: it reads back, no shorter text does, and
// among texts of its length it is the nearest to f.
void check_shortest(const klp_float_t *f) {
    Mp x(f->_prec);
    klpx_test::to_mpfr(f, x.get());
    const std::string text = print(f, 10);
    ASSERT_TRUE(mpfr_reads_back(text, x.get())) << text << " for " << describe(x.get());
    const size_t k = digit_count(text);
    // If any text of k-1 digits read back, the truncated or the away-from-zero rounding at k-1
    // digits would too, since these are the candidates on each side of x.
    if (k > 1) {
        EXPECT_FALSE(mpfr_reads_back(mpfr_digits(x.get(), k - 1, MPFR_RNDZ), x.get()) ||
                     mpfr_reads_back(mpfr_digits(x.get(), k - 1, MPFR_RNDA), x.get()))
            << text << " is not the shortest for " << describe(x.get());
    }
    const std::string nearest = mpfr_digits(x.get(), k, MPFR_RNDN);
    // Nearness is checked only when the correctly rounded k-digit text reads back; otherwise
    // another k-digit text may rightly be chosen.
    if (mpfr_reads_back(nearest, x.get())) {
        // The two texts are compared as numbers, because their spellings differ ("0.1e1" beside
        // "1e+0"). They are read at more than twice f's precision.
        Mp a(f->_prec * 2 + 64), b(f->_prec * 2 + 64);
        mpfr_set_str(a.get(), nearest.c_str(), 10, MPFR_RNDN);
        mpfr_set_str(b.get(), text.c_str(), 10, MPFR_RNDN);
        EXPECT_TRUE(mpfr_equal_p(a.get(), b.get())) << text << " vs nearest " << nearest;
    }
}

const int kPrecisions[] = {1, 2, 11, 24, 53, 64, 113, 237, 1000};

TEST_F(FloatWrite, ShortestRoundTripAgainstMpfr) {
    Rand rnd(201);
    for (int prec : kPrecisions) {
        FloatPtr f = new_float(prec);
        Mp x(prec);
        const int count = prec >= 1000 ? 30 : 300;
        for (int i = 0; i < count; ++i) {
            long span = i % 30 == 0 ? 299000 : 1100;
            rnd.value(x.get(), -span, span);
            from_mpfr(x.get(), f.get());
            check_shortest(f.get());
        }
    }
}

TEST_F(FloatWrite, FastPathMatchesReadingEveryCandidateBack) {
    Rand rnd(202);
    char a[2048], b[2048];
    for (int i = 0; i < 1500; ++i) {
        // The first 1200 draws take precisions 1..64; after them, odd draws take 113 and even
        // draws take 237.
        int prec = i < 1200 ? static_cast<int>(1 + rnd.below(64)) : (i % 2 ? 113 : 237);
        FloatPtr f = new_float(prec);
        Mp x(prec);
        rnd.value(x.get(), i % 7 == 0 ? -40000 : -1100, i % 7 == 0 ? 40000 : 1100);
        from_mpfr(x.get(), f.get());
        int na = klpf_to_str_dec(f.get(), a, sizeof a);
        int nb = klpf_to_str_dec_readback(f.get(), b, sizeof b);
        ASSERT_GT(na, 0);
        // The fast printer must produce byte for byte the text that reading every candidate back
        // produces.
        ASSERT_EQ(std::string(a, static_cast<size_t>(na)), std::string(b, static_cast<size_t>(nb)))
            << "prec " << prec << " " << describe(x.get());
    }
}

// The float and double printers of the C++ library find the same digits
// for values in their normal range.
TEST_F(FloatWrite, AgreesWithToCharsOnBinary32And64) {
    Rand rnd(203);
    char ours[128], theirs[128];
    for (int i = 0; i < 3000; ++i) {
        const bool dbl = i % 2 == 0;
        const int prec = dbl ? 53 : 24;
        FloatPtr f = new_float(prec);
        Mp x(prec);
        rnd.value(x.get(), dbl ? -1020 : -124, dbl ? 1023 : 127);
        from_mpfr(x.get(), f.get());
        ASSERT_NE(klp_float_to_str(f.get(), ours, sizeof ours, 10), 0xFFFFFFFFu);
        // std::to_chars in scientific form with no precision writes the shortest text that
        // round-trips.
        std::to_chars_result r = dbl ? std::to_chars(theirs, theirs + sizeof theirs, mpfr_get_d(x.get(), MPFR_RNDN),
                                                     std::chars_format::scientific)
                                     : std::to_chars(theirs, theirs + sizeof theirs, mpfr_get_flt(x.get(), MPFR_RNDN),
                                                     std::chars_format::scientific);
        *r.ptr = '\0';
        // Same digits and the same exponent value ("e+07" vs "e+7").
        std::string t(theirs), o(ours);
        // Digits are compared as text, and exponents as numbers, because to_chars writes at least
        // two exponent digits ("e+07").
        size_t te = t.find('e'), oe = o.find('e');
        ASSERT_EQ(o.substr(0, oe), t.substr(0, te)) << o << " vs " << t;
        ASSERT_EQ(std::stol(o.substr(oe + 1)), std::stol(t.substr(te + 1))) << o << " vs " << t;
    }
}

TEST_F(FloatWrite, TextsOfKnownValues) {
    struct Case {
        int prec;
        const char *in;
        uint32_t base;
        const char *out;
    };
    // 16777217 = 2^24 + 1 is a tie at 24 bits, which goes to the even 16777216. At 1 bit, 3 = 11b
    // ties to even 100b = 1p+2. 63 = 111111b is exact at 6 bits and prints as 1.f8.
    const Case cases[] = {
        {53, "1", 10, "1e+0"},
        {53, "0.5", 10, "5e-1"},
        {53, "-1234.5", 10, "-1.2345e+3"},
        {53, "0.1", 10, "1e-1"},
        {24, "0.1", 10, "1e-1"},
        {24, "16777217", 10, "1.6777216e+7"},
        {53, "1e23", 10, "1e+23"},
        {53, "0x1p-1074", 10, "4.9406564584124654e-324"},
        {53, "nan", 10, "nan"},
        {53, "-nan", 10, "nan"},
        {53, "inf", 10, "inf"},
        {53, "-inf", 10, "ninf"},
        {53, "0", 10, "0.0"},
        {53, "-0", 10, "-0.0"},
        {53, "1", 16, "1p+0"},
        {53, "1.5", 16, "1.8p+0"},
        {53, "0.75", 16, "1.8p-1"},
        {53, "-2", 16, "-1p+1"},
        {53, "0x1p-1074", 16, "1p-1074"},
        {53, "0.1", 16, "1.999999999999ap-4"},
        {1, "3", 16, "1p+2"},
        {2, "3", 16, "1.8p+1"},
        {5, "31", 16, "1.fp+4"},
        {6, "63", 16, "1.f8p+5"},
    };
    for (const Case &c : cases) {
        FloatPtr f = new_float(c.prec);
        // Inputs that begin with "0x" are read in base 16, others in base 10.
        ASSERT_TRUE(klp_float_from_str(f.get(), c.in, std::strncmp(c.in, "0x", 2) == 0 ? 16 : 10)) << c.in;
        EXPECT_EQ(print(f.get(), c.base), c.out) << c.in << " at " << c.prec;
    }
}

// Each hex digit carries exactly 4 bits, so the hex text must read back to the same value at the
// same precision.
TEST_F(FloatWrite, HexTextReadsBackExactly) {
    Rand rnd(204);
    for (int prec : {1, 3, 24, 53, 64, 113, 237, 4000, 32768}) {
        FloatPtr f = new_float(prec), g = new_float(prec);
        Mp x(prec);
        // Only the 32768-bit case is cut to 3 draws.
        for (int i = 0; i < (prec > 4000 ? 3 : 100); ++i) {
            rnd.value(x.get(), -5000000, 5000000);
            from_mpfr(x.get(), f.get());
            std::string text = print(f.get(), 16);
            ASSERT_TRUE(klp_float_from_str(g.get(), text.c_str(), 16)) << text;
            ASSERT_TRUE(same_value(g.get(), x.get())) << text;
        }
    }
}

TEST_F(FloatWrite, BuffersLimitsAndFailures) {
    EXPECT_EQ(klp_float_str_bufsize(53, 10), 88u);
    EXPECT_EQ(klp_float_str_bufsize(53, 16), 85u);
    EXPECT_EQ(klp_float_str_bufsize(53, 1), 64u);

    FloatPtr f = new_float(53);
    char buf[16];
    klp_float_set_inf(f.get(), true);
    std::memset(buf, 'x', sizeof buf);
    // "ninf" needs 5 bytes with its NUL; 4 bytes fail and leave an empty string.
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 4, 10), 0xFFFFFFFFu);
    EXPECT_EQ(buf[0], '\0') << "a failed print leaves an empty string";
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 5, 10), 4u);
    EXPECT_STREQ(buf, "ninf");
    klp_float_set_zero(f.get(), true);
    // "-0.0" is also 4 characters, so it needs 5 bytes.
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 4, 10), 0xFFFFFFFFu);
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 5, 10), 4u);
    klp_float_set_nan(f.get());
    // NaN prints as 3 characters, which fit in 4 bytes but not in 3.
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 4, 16), 3u);
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 3, 16), 0xFFFFFFFFu);
    // Base 8 is refused with any buffer.
    EXPECT_EQ(klp_float_to_str(f.get(), buf, sizeof buf, 8), 0xFFFFFFFFu);
    EXPECT_EQ(buf[0], '\0');
    // A 1-byte buffer holds only the NUL, so even a 3-character NaN fails.
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 1, 10), 0xFFFFFFFFu);
    EXPECT_EQ(klp_float_to_str(nullptr, buf, sizeof buf, 10), 0xFFFFFFFFu);

    ASSERT_TRUE(klp_float_from_str(f.get(), "-1234.5", 10));
    std::memset(buf, 'x', sizeof buf);
    // "-1.2345e+3" is 10 characters, plus the NUL.
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 10, 10), 0xFFFFFFFFu) << "needs 11 bytes";
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(klp_float_to_str(f.get(), buf, 11, 10), 10u);

    // Exponents beyond +-300000 print only in hexadecimal.
    for (int64_t e : {300001, -300001}) {
        ASSERT_TRUE(klp_float_from_str(f.get(), "1", 10));
        // The exponent is forced directly, since reading text cannot place it there.
        f->_exp = e;
        char big[128];
        EXPECT_EQ(klp_float_to_str(f.get(), big, sizeof big, 10), 0xFFFFFFFFu);
        EXPECT_NE(klp_float_to_str(f.get(), big, sizeof big, 16), 0xFFFFFFFFu);
        // At exactly ±300000 the decimal print still succeeds, so the limit is inclusive.
        f->_exp = e > 0 ? 300000 : -300000;
        EXPECT_NE(klp_float_to_str(f.get(), big, sizeof big, 10), 0xFFFFFFFFu);
    }
}

TEST_F(FloatWrite, SuggestedBufferSizesSufficeAtEveryPrecision) {
    Rand rnd(205);
    for (int prec : {1, 7, 53, 64, 200, 1000, 32768}) {
        FloatPtr f = new_float(prec);
        Mp x(prec);
        for (int i = 0; i < (prec == 32768 ? 1 : 10); ++i) {
            rnd.value(x.get(), i % 2 ? -299999 : -100, i % 2 ? 299999 : 100);
            // Negating makes every value carry a sign, which the suggested size must cover.
            mpfr_neg(x.get(), x.get(), MPFR_RNDN);
            from_mpfr(x.get(), f.get());
            for (uint32_t base : {10u, 16u}) {
                std::string t = print(f.get(), base);
                ASSERT_NE(t, "<fail>") << prec << " base " << base;
            }
        }
    }
}

// A 32768-bit value printed in decimal must read back exactly at the same precision.
TEST_F(FloatWrite, ExtremePrecisionRoundTrips) {
    Rand rnd(206);
    FloatPtr f = new_float(32768), g = new_float(32768);
    Mp x(32768);
    rnd.value(x.get(), -2000, 2000);
    from_mpfr(x.get(), f.get());
    std::string text = print(f.get(), 10);
    ASSERT_TRUE(klp_float_from_str(g.get(), text.c_str(), 10));
    EXPECT_TRUE(same_value(g.get(), x.get()));
}

TEST_F(FloatWrite, AllocationFailuresFailOrStillPrint) {
    FloatPtr f = new_float(113);
    ASSERT_TRUE(klp_float_from_str(f.get(), "3.14159265358979323846264338327950288", 10));
    const std::string expect = print(f.get(), 10);
    int failing = klpx_test::for_each_alloc_failure([&] {
        char buf[256];
        uint32_t n = klp_float_to_str(f.get(), buf, sizeof buf, 10);
        klpi_test_fail_alloc_after(-1);  // the checks below allocate freely
        // A failed print must leave an empty string; that run returns false.
        if (n == 0xFFFFFFFFu) {
            EXPECT_EQ(buf[0], '\0');
            return false;
        }
        // Short of memory for the search the digits may come out longer,
        // but they still read back.
        FloatPtr g = new_float(113);
        EXPECT_TRUE(klp_float_from_str(g.get(), buf, 10)) << buf;
        // Sixteen bytes are the two words that hold all 113 mantissa bits.
        EXPECT_EQ(std::memcmp(g->_d, f->_d, 16), 0) << buf;
        // True only when the text matches the one printed with memory to spare.
        return std::string(buf) == expect;
    });
    EXPECT_GT(failing, 0);
}

}  // namespace
