// Reading float text: correctly rounded decimal and hexadecimal conversion
// checked against MPFR, exact rationals against GMP.
#include <gtest/gtest.h>

#include <gmpxx.h>

#include <string>

#include "float_oracle.h"
#include "klp_float.h"
#include "klp_float_impl.h"
#include "klp_int.h"
#include "test_support.h"

using klpx_test::describe;
using klpx_test::exact_decimal;
using klpx_test::FloatPtr;
using klpx_test::Mp;
using klpx_test::new_float;
using klpx_test::Rand;
using klpx_test::same_value;

namespace {

class FloatRead : public ::testing::Test {
protected:
    static void SetUpTestSuite() { klpx_test::widen_mpfr_range(); }
};

// The precisions run from 1 bit to 4000 and include the significand widths of the IEEE half (11),
// single (24), double (53), x87 extended (64), quadruple (113) and octuple (237) formats, so both
// tiny and multi-limb mantissas are covered.
const int kPrecisions[] = {1, 11, 24, 53, 64, 113, 237, 1000, 4000};

// Reads text at prec and compares with MPFR's correctly rounded reading.
void expect_reads_like_mpfr(const std::string &text, int prec, int base = 10) {
    // A fatal ASSERT in this helper returns only from the helper, so a mismatch is reported but
    // the calling test's loop carries on with the next text.
    FloatPtr f = new_float(prec);
    ASSERT_TRUE(klp_float_from_str(f.get(), text.c_str(), static_cast<uint32_t>(base))) << text;
    Mp m(prec);
    // MPFR spells the hexadecimal exponent with 'p' as well.
    ASSERT_EQ(mpfr_set_str(m.get(), text.c_str(), base, MPFR_RNDN), 0) << text;
    // The text is cut to 200 characters in the message because some inputs run to 100000 digits.
    ASSERT_TRUE(same_value(f.get(), m.get()))
        << "prec " << prec << " text " << text.substr(0, 200) << "\nexpected " << describe(m.get());
}

TEST_F(FloatRead, RandomDecimalTextsRoundLikeMpfr) {
    Rand rnd(101);
    for (int prec : kPrecisions) {
        // The 1000- and 4000-bit precisions get 40 cases each, the others 300, since each
        // conversion grows with precision.
        const int count = prec >= 1000 ? 40 : 300;
        for (int i = 0; i < count; ++i) {
            // Every tenth case draws up to 400 digits and the rest up to 40, so ndig is never
            // below 1.
            size_t ndig = 1 + rnd.below(i % 10 == 0 ? 400 : 40);
            std::string d = rnd.digits(ndig, false);
            // point ranges over 0..ndig, so texts such as ".123e5" and "123.e5" with a bare
            // leading or trailing point are produced too.
            size_t point = rnd.below(ndig + 1);
            std::string text = (rnd.below(2) ? "-" : "") + d.substr(0, point) + "." + d.substr(point);
            if (point == 0 && ndig == 0) text += "0";
            long e = rnd.range(-400, 400);
            // Every 17th case widens the decimal exponent from ±400 to ±12000.
            if (i % 17 == 0) e = rnd.range(-12000, 12000);
            text += "e" + std::to_string(e);
            expect_reads_like_mpfr(text, prec);
        }
    }
}

TEST_F(FloatRead, RandomHexTextsRoundLikeMpfr) {
    Rand rnd(102);
    // There are 22 characters with both letter cases, so below(22) picks any of them and
    // mixed-case hex digits are exercised.
    const char *hexd = "0123456789abcdefABCDEF";
    for (int prec : kPrecisions) {
        for (int i = 0; i < 150; ++i) {
            size_t ndig = 1 + rnd.below(i % 10 == 0 ? 1200 : 40);
            std::string d;
            for (size_t k = 0; k < ndig; ++k) d.push_back(hexd[rnd.below(22)]);
            size_t point = rnd.below(ndig + 1);
            std::string body = d.substr(0, point) + "." + d.substr(point);
            // The "0x" prefix is optional in base 16, and the exponent is always a binary 'p'
            // exponent.
            std::string text = (rnd.below(2) ? "-" : "") + std::string(rnd.below(2) ? "0x" : "") + body + "p" +
                               std::to_string(rnd.range(-3000, 3000));
            expect_reads_like_mpfr(text, prec, 16);
        }
    }
}

// Texts within a hair of the midpoint between two neighbours, longer than
// any digit budget: the leading digits alone cannot decide the rounding.
TEST_F(FloatRead, LongTextsNearMidpointsRoundCorrectly) {
    Rand rnd(103);
    for (int prec : kPrecisions) {
        const int count = prec >= 1000 ? 6 : 40;
        for (int i = 0; i < count; ++i) {
            // mid has one bit more than f, so one step up from f at prec + 1 bits is exactly half
            // an ulp of f; for example, at prec 1 with f = 1, mid becomes 1.5.
            Mp f(prec), mid(prec + 1);
            rnd.value(f.get(), -1100, 1100);
            // f is made non-negative so the derived texts carry no sign character.
            mpfr_abs(f.get(), f.get(), MPFR_RNDN);
            // The midpoint above f: f + half an ulp, exact at prec + 1 bits.
            mpfr_set(mid.get(), f.get(), MPFR_RNDN);
            mpfr_nextabove(mid.get());
            std::string tie = exact_decimal(mid.get());
            size_t epos = tie.find('e');
            std::string mant = tie.substr(0, epos), ex = tie.substr(epos);
            // A point is appended when the mantissa has none, so the padding below lands after the
            // point and does not multiply the value by a power of ten.
            if (mant.find('.') == std::string::npos) mant += ".";
            const std::string padding(3000, '0');
            // above is the tie plus one unit 3001 digits past its last digit, so it must round up;
            // exact_long is the same tie spelled with 3000 extra zeros, so it must round like the
            // tie.
            std::string above = mant + padding + "1" + ex;
            std::string exact_long = mant + padding + ex;
            // Just below: the same digits minus one unit far beyond the budget.
            std::string below = mant;
            // This walks from the right with a borrow: trailing zeros become 9 and '.' is skipped.
            // For example, "1.5" becomes "1.4", and the nines appended below make it 1.4999…, just
            // under the tie.
            size_t k = below.size();
            while (k-- > 0) {
                if (below[k] == '.') continue;
                if (below[k] == '0') {
                    below[k] = '9';
                    continue;
                }
                --below[k];
                break;
            }
            below += std::string(3000, '9') + ex;
            // MPFR rounds to nearest with ties to even, so the tie and exact_long must agree with
            // it, while above and below settle on opposite neighbours.
            for (const std::string &t : {tie, above, exact_long, below}) expect_reads_like_mpfr(t, prec);
        }
    }
}

TEST_F(FloatRead, HugePrecisionAndFarExponents) {
    Rand rnd(104);
    // At the largest precision, a midpoint's exact digits run far past the
    // digit budget: the text just above and the tie itself.
    {
        // The tie is computed at 32769 bits, which is exact for a 32768-bit f.
        Mp f(32768), mid(32769);
        rnd.value(f.get(), -200, 200);
        mpfr_abs(f.get(), f.get(), MPFR_RNDN);
        mpfr_set(mid.get(), f.get(), MPFR_RNDN);
        mpfr_nextabove(mid.get());
        std::string tie = exact_decimal(mid.get());
        const size_t ep = tie.find('e');
        expect_reads_like_mpfr(tie, 32768);
        expect_reads_like_mpfr(tie.substr(0, ep) + "0001" + tie.substr(ep), 32768);
    }
    for (int i = 0; i < 3; ++i) {
        // Each text has 3000 fractional digits with exponents up to ±20000, at 32768 bits.
        std::string text = "0." + rnd.digits(3000) + "e" + std::to_string(rnd.range(-20000, 20000));
        expect_reads_like_mpfr(text, 32768);
    }
    // Far beyond the reach of the capped rationals, inside the formats' range.
    for (const char *t : {"1e10000", "3.7e-20000", "9.99e78912", "1.2345e-78900", "4.2e90000", "-2.5e-90000"}) {
        expect_reads_like_mpfr(t, 53);
        expect_reads_like_mpfr(t, 237);
    }
}

TEST_F(FloatRead, VeryLongLiteralStillRoundsCorrectly) {
    // 100000 significant digits: only the leading ones are gathered.
    Rand rnd(105);
    // The text has 100002 significant digits scaled by 10^-5, read at both double and single
    // precision.
    std::string text = "1." + rnd.digits(100000, false) + "e-5";
    expect_reads_like_mpfr(text, 53);
    expect_reads_like_mpfr(text, 24);
}

// expect records the outcome class; value means any regular finite nonzero number and is checked
// only by klp_float_is_regular.
struct SpecialCase {
    const char *text;
    int base;
    enum { invalid, nan, pinf, ninf, pzero, nzero, value } expect;
};

TEST_F(FloatRead, SpecialWordsBlanksAndInvalidText) {
    // Some cases in this table: "ninf" is accepted with '+' but not '-'; leading space, tab, CR
    // and LF are allowed but not '\v' or trailing blanks; in base 16, "1e3" is the hex integer
    // 0x1e3 because 'e' is a digit; base 8 is refused.
    const SpecialCase cases[] = {
        {"nan", 10, SpecialCase::nan},       {"NaN", 10, SpecialCase::nan},
        {"-nan", 10, SpecialCase::nan},      {"INF", 10, SpecialCase::pinf},
        {"+inf", 10, SpecialCase::pinf},     {"-inf", 10, SpecialCase::ninf},
        {"ninf", 10, SpecialCase::ninf},     {"+ninf", 10, SpecialCase::ninf},
        {"-ninf", 10, SpecialCase::invalid}, {"NINF", 10, SpecialCase::invalid},
        {"nan ", 10, SpecialCase::invalid},  {"infinity", 10, SpecialCase::invalid},
        {" \t\r\n1", 10, SpecialCase::value}, {"1 ", 10, SpecialCase::invalid},
        {"\v1", 10, SpecialCase::invalid},   {".5", 10, SpecialCase::value},
        {"5.", 10, SpecialCase::value},      {".", 10, SpecialCase::invalid},
        {"", 10, SpecialCase::invalid},      {"-", 10, SpecialCase::invalid},
        {"e5", 10, SpecialCase::invalid},    {"1e", 10, SpecialCase::invalid},
        {"1e+", 10, SpecialCase::invalid},   {"1.2.3", 10, SpecialCase::invalid},
        {"+-1", 10, SpecialCase::invalid},   {"0x10", 10, SpecialCase::invalid},
        {"1p3", 10, SpecialCase::invalid},   {"0", 10, SpecialCase::pzero},
        {"-0.000e7", 10, SpecialCase::nzero}, {"0x", 16, SpecialCase::invalid},
        {"0xg", 16, SpecialCase::invalid},   {"0x.8", 16, SpecialCase::value},
        {"0X1P-1074", 16, SpecialCase::value}, {"1e3", 16, SpecialCase::value},
        {"1p", 16, SpecialCase::invalid},    {"x1", 16, SpecialCase::invalid},
        {"-0x0p5", 16, SpecialCase::nzero},  {"nan", 16, SpecialCase::nan},
        {"12", 8, SpecialCase::invalid},
    };
    for (const SpecialCase &c : cases) {
        FloatPtr f = new_float(53);
        // f is set to 7 first, so an invalid text can be shown to leave the previous value
        // untouched.
        ASSERT_TRUE(klp_float_from_str(f.get(), "7", 10));
        bool ok = klp_float_from_str(f.get(), c.text, static_cast<uint32_t>(c.base));
        SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
        if (c.expect == SpecialCase::invalid) {
            EXPECT_FALSE(ok);
            Mp seven(53);
            mpfr_set_ui(seven.get(), 7, MPFR_RNDN);
            EXPECT_TRUE(same_value(f.get(), seven.get())) << "invalid text leaves f alone";
            continue;
        }
        EXPECT_TRUE(ok);
        switch (c.expect) {
            case SpecialCase::nan:
                EXPECT_TRUE(klp_float_is_nan(f.get()));
                // NaN is read as unsigned, even from "-nan".
                EXPECT_FALSE(klp_float_is_neg(f.get()));
                break;
            case SpecialCase::pinf:
            case SpecialCase::ninf:
                EXPECT_TRUE(klp_float_is_inf(f.get()));
                EXPECT_EQ(klp_float_is_neg(f.get()), c.expect == SpecialCase::ninf);
                break;
            case SpecialCase::pzero:
            case SpecialCase::nzero:
                EXPECT_TRUE(klp_float_is_zero(f.get()));
                EXPECT_EQ(klp_float_is_neg(f.get()), c.expect == SpecialCase::nzero);
                break;
            default:
                EXPECT_TRUE(klp_float_is_regular(f.get()));
        }
    }
    FloatPtr f = new_float(53);
    // A null target or a null text is refused with false.
    EXPECT_FALSE(klp_float_from_str(nullptr, "1", 10));
    EXPECT_FALSE(klp_float_from_str(f.get(), nullptr, 10));
    ASSERT_TRUE(klp_float_from_str(f.get(), "0x1p-1074", 16));
    // This checks the raw record: 2^-1074 = 0.5 × 2^-1073, so the stored exponent is -1073 and the
    // leading bit sits at bit 52 of the first limb, with no subnormal floor.
    EXPECT_EQ(f->_exp, -1073);
    EXPECT_EQ(f->_d[0], 1ull << 52);
}

TEST_F(FloatRead, ExponentsBeyondEveryRange) {
    // A twenty-digit exponent exceeds the 64-bit signed range (about 9.22 × 10^18), so the
    // exponent has to saturate rather than wrap.
    const std::string nines(20, '9');
    struct Case {
        std::string text;
        int base;
        bool inf, neg_zero_ok;
    };
    FloatPtr f = new_float(53);
    ASSERT_TRUE(klp_float_from_str(f.get(), ("1e" + nines).c_str(), 10));
    EXPECT_TRUE(klp_float_is_inf(f.get()));
    // A zero mantissa stays zero whatever the exponent size, while "-1e-…" underflows to a zero
    // that keeps its negative sign.
    ASSERT_TRUE(klp_float_from_str(f.get(), ("0e" + nines).c_str(), 10));
    EXPECT_TRUE(klp_float_is_zero(f.get()));
    ASSERT_TRUE(klp_float_from_str(f.get(), ("-1e-" + nines).c_str(), 10));
    EXPECT_TRUE(klp_float_is_zero(f.get()));
    EXPECT_TRUE(klp_float_is_neg(f.get()));
    // Seventeen nines fit in 64 bits but lie far outside the binary exponent range.
    ASSERT_TRUE(klp_float_from_str(f.get(), ("0x1p" + std::string(17, '9')).c_str(), 16));
    EXPECT_TRUE(klp_float_is_inf(f.get()));
    ASSERT_TRUE(klp_float_from_str(f.get(), ("0x1p-" + std::string(17, '9')).c_str(), 16));
    EXPECT_TRUE(klp_float_is_zero(f.get()));
    // 1e-400 keeps its value: a float record has no exponent floor.
    expect_reads_like_mpfr("1e-400", 53);
    // Decimal texts from 10^100001 up are infinite, below 10^-100000 zero.
    ASSERT_TRUE(klp_float_from_str(f.get(), "1e100001", 10));
    EXPECT_TRUE(klp_float_is_inf(f.get()));
    ASSERT_TRUE(klp_float_from_str(f.get(), "9.9e-100001", 10));
    EXPECT_TRUE(klp_float_is_zero(f.get()));
    expect_reads_like_mpfr("9.9e100000", 53);
    expect_reads_like_mpfr("1e-100000", 53);
}

TEST_F(FloatRead, AllocationFailureGivesSignedZero) {
    const std::string text = "-1." + std::string(500, '3') + "e-300";
    // The count returned by for_each_alloc_failure must exceed 2. Each run that fails after
    // allocating f must leave f as a negative zero, carrying the text's sign.
    int failing = klpx_test::for_each_alloc_failure([&] {
        FloatPtr f(klp_float_alloc(113));
        if (!f) return false;
        bool ok = klp_float_from_str(f.get(), text.c_str(), 10);
        if (!ok) {
            EXPECT_TRUE(klp_float_is_zero(f.get()));
            EXPECT_TRUE(klp_float_is_neg(f.get()));
        }
        return ok;
    });
    EXPECT_GT(failing, 2);
    // After the injected failures, an ordinary read still matches MPFR.
    expect_reads_like_mpfr(text, 113);
}

// --------------------------------------------------------------- rationals ---

mpq_class rational_of(const klp_int_t *num, const klp_int_t *den) {
    // The limbs are imported as 32-bit words, least significant first in native byte order; an
    // empty limb array leaves v at 0.
    auto z = [](const klp_int_t *n) {
        mpz_class v;
        if (n->nused > 0) mpz_import(v.get_mpz_t(), n->nused, -1, sizeof(uint32_t), 0, 0, n->limbs);
        return n->negative ? mpz_class(-v) : v;
    };
    mpq_class q(z(num), z(den));
    // canonicalize reduces the fraction, so an unreduced pair such as 150/100 compares equal to
    // 3/2.
    q.canonicalize();
    return q;
}

TEST(FloatRational, ExactFractionsOfDecimalAndHexText) {
    klp_int_t *num = klp_int_alloc(), *den = klp_int_alloc();
    // The parser does not reduce the fraction: "1.50" keeps its trailing zero as 150/100.
    ASSERT_TRUE(klp_float_parse_rational("1.50", 10, num, den));
    char buf[64];
    klp_int_to_str(num, buf, sizeof buf, 10);
    EXPECT_STREQ(buf, "150");
    klp_int_to_str(den, buf, sizeof buf, 10);
    EXPECT_STREQ(buf, "100");
    // 0x1.8 is 0x18/16 = 24/16, and the exponent p1 halves the denominator, giving 24/8.
    ASSERT_TRUE(klp_float_parse_rational("0x1.8p1", 16, num, den));
    klp_int_to_str(num, buf, sizeof buf, 10);
    EXPECT_STREQ(buf, "24");
    klp_int_to_str(den, buf, sizeof buf, 10);
    EXPECT_STREQ(buf, "8");
    ASSERT_TRUE(klp_float_parse_rational("-0.0e5", 10, num, den));
    EXPECT_EQ(rational_of(num, den), 0);
    // A negative zero text gives a non-negative zero numerator.
    EXPECT_FALSE(num->negative);
    ASSERT_TRUE(klp_float_parse_rational("-2.5e-3", 10, num, den));
    // -2.5e-3 = -25/10000, which canonicalizes to -1/400.
    EXPECT_EQ(rational_of(num, den), mpq_class(-1) / 400);

    // Special words, exponents of ±40000 and non-numbers are all refused for exact fractions.
    for (const char *bad : {"nan", "inf", "ninf", "1e40000", "1e-40000", "abc", ""}) {
        EXPECT_FALSE(klp_float_parse_rational(bad, 10, num, den)) << bad;
    }
    // Base 2 is refused; only bases 10 and 16 appear as accepted here.
    EXPECT_FALSE(klp_float_parse_rational("1", 2, num, den));
    EXPECT_FALSE(klp_float_parse_rational(nullptr, 10, num, den));
    // Random texts: the fraction equals the text's value exactly.
    Rand rnd(106);
    for (int i = 0; i < 200; ++i) {
        std::string d = rnd.digits(1 + rnd.below(60), false);
        long e = rnd.range(-300, 300);
        std::string text = d + "e" + std::to_string(e);
        ASSERT_TRUE(klp_float_parse_rational(text.c_str(), 10, num, den)) << text;
        mpq_class expect{mpz_class(d, 10)};
        mpz_class p;
        mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(e < 0 ? -e : e));
        // The expected value is d multiplied or divided by 10^|e|.
        expect = e < 0 ? mpq_class(expect / p) : mpq_class(expect * p);
        ASSERT_EQ(rational_of(num, den), expect) << text;
    }
    klp_int_free(num);
    klp_int_free(den);
}

TEST(FloatRational, OverlongMantissaIsJudgedByMagnitude) {
    klp_int_t *num = klp_int_alloc(), *den = klp_int_alloc();
    // 20000 digits scaled down to about 10^9: far too many digits for an
    // exact fraction, but a modest value, not infinity.
    std::string text = "1" + std::string(19999, '7') + "e-19990";
    // neg and dropped are preset to the opposite of the expected results, so the checks below
    // prove that the call writes both.
    bool neg = true, dropped = false;
    // The sixth argument is the digit budget; with 0 the call still succeeds but reports through
    // dropped that digits were discarded.
    EXPECT_EQ(klpf_parse_rational(text.c_str(), 10, &neg, num, den, 0, &dropped), KLPF_RAT_OK);
    EXPECT_TRUE(dropped);
    EXPECT_FALSE(neg);
    mpq_class v = rational_of(num, den);
    EXPECT_GT(v, mpq_class(mpz_class("1777777777")));
    EXPECT_LT(v, mpq_class(mpz_class("1777777778")));
    // The public exact parser refuses an inexact fraction.
    EXPECT_FALSE(klp_float_parse_rational(text.c_str(), 10, num, den));
    // With a budget the sticky digit stands for the dropped ones.
    std::string longtext = "1." + std::string(100000, '0') + "1";
    EXPECT_EQ(klpf_parse_rational(longtext.c_str(), 10, &neg, num, den, 53, &dropped), KLPF_RAT_OK);
    EXPECT_TRUE(dropped);
    // With a budget of 53, the numerator stays bounded even though the text has 100002 digits.
    EXPECT_LT(klp_int_bitlen(num), 2624u + 40);
    // Huge integer parts keep counting as scale.
    std::string big = std::string(20000, '9');
    // A 20000-digit integer part is about 10^20000 and counts as scale, so it yields KLPF_RAT_INF
    // rather than a truncated value.
    EXPECT_EQ(klpf_parse_rational(big.c_str(), 10, &neg, num, den, 0, &dropped), KLPF_RAT_INF);
    klp_int_free(num);
    klp_int_free(den);
}

}  // namespace
