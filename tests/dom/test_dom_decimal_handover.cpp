// Tree doubles from decimal texts where the shortcuts hand over to the
// general conversion: texts around the length the standard reader takes,
// digit counts and exponents around the integer shortcuts, values near the
// limits of the normal range, subnormals, zeros of both signs, and texts
// the standard reader would take but the tree refuses. Every text gives the
// same bits with the fast paths on and off, the same as MPFR and strtod,
// also while the caller rounds in another direction.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "klp_dom_impl.h"
#include "klp_pow5_table.h"
#include "test_support.h"

namespace {

uint64_t bits_of(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// The text rounded by MPFR to binary64 (subnormals at their own precision),
// in the default rounding mode.
double mpfr_binary64(const std::string &text) {
    const mpfr_exp_t old_min = mpfr_get_emin(), old_max = mpfr_get_emax();
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_t x;
    mpfr_init2(x, 53);
    const int t = mpfr_strtofr(x, text.c_str(), nullptr, 10, MPFR_RNDN);
    mpfr_subnormalize(x, t, MPFR_RNDN);
    const double d = mpfr_get_d(x, MPFR_RNDN);
    mpfr_clear(x);
    mpfr_set_emin(old_min);
    mpfr_set_emax(old_max);
    return d;
}

struct Made {
    klpi::dom_made result;
    uint64_t bits;
};

Made tree_double(const std::string &text, bool fast) {
    klpx_test::KeepFastPaths keep;
    klpi::set_fast_paths(fast);
    double v = -1234.5;
    const klpi::dom_made r = klpi::dom_decimal_to_double(text.data(), static_cast<uint32_t>(text.size()), &v);
    return {r, bits_of(v)};
}

// The rounding directions a caller may have set.
const int kModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// A text the tree reads: both sides, in every rounding direction, give the
// double MPFR and strtod (in the default direction) give.
void expect_read(const std::string &text) {
    SCOPED_TRACE(text);
    const uint64_t want = bits_of(mpfr_binary64(text));
    ASSERT_EQ(bits_of(std::strtod(text.c_str(), nullptr)), want) << "the oracles disagree";
    for (int mode : kModes) {
        SCOPED_TRACE("rounding mode " + std::to_string(mode));
        std::fesetround(mode);
        const Made fast = tree_double(text, true);
        const Made general = tree_double(text, false);
        std::fesetround(FE_TONEAREST);
        ASSERT_EQ(general.result, klpi::dom_made::ok);
        ASSERT_EQ(fast.result, klpi::dom_made::ok);
        EXPECT_EQ(general.bits, want);
        EXPECT_EQ(fast.bits, want);
    }
}

// A decimal exponent suffix.
std::string e(int x) { return "e" + std::to_string(x); }

// The exact decimal expansion of a long double (enough digits for any
// midpoint of two doubles), trailing zeros dropped, as digits and exponent.
std::string exact_text(long double v) {
    std::vector<char> buf(1400);
    std::snprintf(buf.data(), buf.size(), "%.1100Le", v);
    std::string s(buf.data());
    const size_t epos = s.find('e');
    std::string mant = s.substr(0, epos);
    while (mant.back() == '0') mant.pop_back();
    if (mant.back() == '.') mant.pop_back();
    return mant + s.substr(epos);
}

// The midpoint above d and its neighbours: the tie itself, a hair below and
// a hair above (a digit far out), the hair placed so that the whole text is
// `len` bytes long when that is possible.
std::vector<std::string> around_midpoint(double d, size_t len) {
    const long double mid = (static_cast<long double>(d) + std::nextafter(d, HUGE_VAL)) / 2;
    const std::string t = exact_text(mid);
    const size_t epos = t.find('e');
    std::string mant = t.substr(0, epos), exp = t.substr(epos);
    if (mant.find('.') == std::string::npos) mant += ".";
    std::vector<std::string> out = {t};
    // Pad with zeros so that the last digit lands at byte len - 1.
    const size_t fixed = mant.size() + 1 + exp.size();
    const size_t pad = len > fixed ? len - fixed : 0;
    out.push_back(mant + std::string(pad, '0') + "1" + exp);  // above the tie: rounds away from d
    // Below the tie: the last digit of the expansion lowered by one, nines after it.
    std::string below = mant;
    size_t i = below.size() - 1;
    while (below[i] == '0' || below[i] == '.') --i;
    below[i] = static_cast<char>(below[i] - 1);
    out.push_back(below + std::string(pad, '9') + "9" + exp);
    return out;
}

TEST(DomDecimalHandover, AroundTheStandardReadersLength) {
    // The deciding digit at bytes 62 to 66: the shortcut reads texts of up
    // to 64 bytes, the general conversion the longer ones.
    for (double d : {1.0, 0.1, 123456.789, 9007199254740992.0, 1e300, 3e-300, 0x1.fffffffffffffp+1023 / 2}) {
        for (size_t len = 60; len <= 68; ++len) {
            for (const std::string &t : around_midpoint(d, len)) {
                expect_read(t);
                expect_read("-" + t);
            }
        }
    }
    // Plain values padded with leading and trailing zeros to each length.
    for (const char *core : {"1.5", "123456789012345", "1234567890123456789", "12345678901234567890", "4.9e-324"}) {
        for (size_t len = 60; len <= 68; ++len) {
            std::string t = core;
            const size_t dot = t.find('.');
            const size_t epos = t.find('e');
            std::string mant = epos == std::string::npos ? t : t.substr(0, epos);
            const std::string exp = epos == std::string::npos ? "" : t.substr(epos);
            if (dot == std::string::npos) mant += ".";
            while (mant.size() + exp.size() < len) mant = (mant.size() % 2 ? "0" + mant : mant + "0");
            expect_read(mant + exp);
        }
    }
}

TEST(DomDecimalHandover, DigitCountsAndExponentsOfTheIntegerShortcuts) {
    // 15, 16, 17, 19 and 20 significant digits against exponents around the
    // powers of ten a double holds exactly (22) and those a 64-bit integer
    // holds (19), plain and padded past the standard reader's length.
    const std::string digits = "98765432109876543219";
    for (size_t n : {1u, 15u, 16u, 17u, 19u, 20u}) {
        for (int x : {-24, -23, -22, -21, -20, -19, -18, 0, 18, 19, 20, 21, 22, 23, 24}) {
            const std::string t = digits.substr(0, n) + e(x);
            expect_read(t);
            expect_read("-" + t);
            expect_read(std::string(70, '0') + t);
            expect_read("0." + std::string(60, '0') + digits.substr(0, n) + e(x + 61));
        }
    }
}

// Texts around the reach of the direct path for short decimals (texts of
// up to 16 bytes past the sign): 10, 15 and 16 significant digits wherever
// the point stands and whatever zeros surround them, the point and the
// exponent together moving the digits 22 or 23 places, exponents written
// with up to 4 digits or more, and texts of 16 and 17 bytes.
TEST(DomDecimalHandover, AroundTheShortDecimalReach) {
    for (const std::string &digits : {std::string("123456789012345"), std::string("1234567890123456"),
                                      std::string("999999999999999"), std::string("9999999999999999"),
                                      std::string("100000000000001"), std::string("7"), std::string("1234567890"),
                                      std::string("9999999999")}) {
        const int n = static_cast<int>(digits.size());
        for (int point = 0; point <= n; ++point) {
            const auto at = static_cast<size_t>(point);
            const std::string mant = digits.substr(0, at) + "." + digits.substr(at);
            for (int shift : {-23, -22, 22, 23}) {
                // The value digits x 10^shift, the point standing `point`
                // digits in.
                const int x = shift + (n - point);
                expect_read(mant + e(x));
                expect_read("000" + mant + "000" + e(x));
            }
        }
    }
    for (const char *t : {"1e22", "1e0022", "1e00022", "1e-0022", "1e-00022", "1e+0022", "1e+00022", "5e-0000",
                          "1.5e0001", "0.000000000000000000000015", "0.0000000000000000000000015",
                          "15000000000000000000000", "150000000000000000000000", "123456789012345.00",
                          "0.123456789012345e-7", "12345678901234.5e-22", "-0.1234567890123456e5",
                          "123456789012345.", "-.123456789012345", "1234567890123456", "12345678901.5e-9",
                          "12345678901.5e-10", "-0000000000000.5", "00000000000000.5", "1234567.89012e22"})
        expect_read(t);
}

TEST(DomDecimalHandover, NearTheLimitsOfTheNormalRange) {
    const double dbl_min = DBL_MIN, dbl_max = DBL_MAX;
    const double largest_subnormal = std::nextafter(dbl_min, 0.0);
    for (double d : {largest_subnormal, dbl_min, std::nextafter(dbl_max, 0.0)})
        for (const std::string &t : around_midpoint(d, 30)) expect_read(t);
    for (const char *t : {"2.2250738585072014e-308", "2.2250738585072011e-308", "2.2250738585072012e-308",
                          "2.225073858507201136057409796709131975934819546351645648e-308",
                          "2.2250738585072009e-308", "22250738585072014e-324", "0.22250738585072014e-307",
                          "1.7976931348623157e308", "1.7976931348623158e308", "1.797693134862315807e308",
                          "1.7976931348623159e308", "17976931348623157e292", "0.17976931348623157e309",
                          "1e308", "10e308", "1e309", "9.99999999999999999e308", "1e-307", "1e-308", "1e-309"})
        expect_read(t);
    // The midpoint between the largest double and 2^1024 ties to infinity.
    const std::string over = exact_text(static_cast<long double>(dbl_max) + std::ldexp(1.0L, 970));
    expect_read(over);
    expect_read("-" + over);
}

TEST(DomDecimalHandover, SubnormalsAndZeros) {
    const double tiny = std::nextafter(0.0, 1.0);
    for (double d : {0.0, tiny, 2 * tiny, 1e-320, 1e-310})
        for (const std::string &t : around_midpoint(d, 40)) expect_read(t);
    for (const char *t : {"4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
                          "7.4109846876186982e-324", "1e-320", "1e-323", "1e-324", "3e-324", "1e-325", "1e-326",
                          "1e-400", "0", "0.0", "0e5", "0.000e-400", "000000.0000e999999999", "+0", "+1e-400"})
        expect_read(t);
    // Zeros and values that round to zero keep their sign on both sides.
    for (const char *t : {"-0", "-0.0", "-0e5", "-0.000e-400", "-1e-400", "-2e-324", "-2.4703282292062327e-324",
                          "-" "0000000000000000000000000000000000000000000000000000000000000000000"}) {
        SCOPED_TRACE(t);
        expect_read(t);
        EXPECT_EQ(tree_double(t, true).bits, bits_of(-0.0));
    }
}

TEST(DomDecimalHandover, TextsTheStandardReaderTakesButTheTreeRefuses) {
    const std::string with_nul("1\0", 2);
    for (const std::string &t :
         {std::string("--5"), std::string("+-5"), std::string("-+5"), std::string("++5"), std::string("-inf"),
          std::string("inf"), std::string("infinity"), std::string("INF"), std::string("nan"), std::string("-nan"),
          std::string("nan(123)"), std::string("0x1p3"), std::string("-0x10"), std::string("1e"), std::string("1e+"),
          std::string(".e5"), std::string("1..2"), std::string("1.2.3"), std::string(" 1"), std::string("1 "),
          with_nul, std::string("1e5x"), std::string("1,5"), std::string("1e--5"), std::string("1e2.5")}) {
        SCOPED_TRACE(klpx_test::escape_bytes(t.data(), static_cast<uint32_t>(t.size())));
        EXPECT_EQ(tree_double(t, true).result, klpi::dom_made::refused);
        EXPECT_EQ(tree_double(t, false).result, klpi::dom_made::refused);
    }
}

// Random texts of 55 to 75 bytes with the value near a boundary: digits at
// random, exponents drawn around the normal range's ends and the integer
// shortcuts' reach.
TEST(DomDecimalHandover, RandomTextsAroundTheBoundaries) {
    std::mt19937_64 rng(20261215);
    const int exps[] = {-345, -330, -324, -323, -310, -308, -307, -300, -23, -22, -19, 0, 19, 22, 23, 290, 307, 308};
    for (int i = 0; i < 6000; ++i) {
        const size_t len = 55 + rng() % 21;
        std::string t = rng() % 2 ? "-" : "";
        const size_t lead = rng() % 4 == 0 ? rng() % 30 : 0;
        t += std::string(lead, '0');
        const int x = exps[rng() % (sizeof exps / sizeof exps[0])] + static_cast<int>(rng() % 5) - 2;
        const std::string exp = e(x);
        while (t.size() + exp.size() < len) t += static_cast<char>('0' + rng() % 10);
        if (rng() % 2) t.insert(t.size() - rng() % (t.size() - lead + 1 > 1 ? t.size() - lead : 1), ".");
        expect_read(t + exp);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Every row of the powers of five holds 128 bits with the top one set, and
// brackets 5^q as the reader relies on: T x 2^s is 5^q itself for q from 0
// to 55, below it by less than 2^s for larger q, above it by less than 2^s
// for negative q.
TEST(DomDecimalHandover, PowersOfFiveBracketTheirValue) {
    mpz_t t, p, lhs, rhs;
    mpz_inits(t, p, lhs, rhs, nullptr);
    for (int q = klpi::kPow5First; q <= klpi::kPow5Last; ++q) {
        SCOPED_TRACE(q);
        const klpi::Pow5Row &r = klpi::kPow5[q - klpi::kPow5First];
        mpz_set_ui(t, r.hi);
        mpz_mul_2exp(t, t, 64);
        mpz_add_ui(t, t, r.lo);
        ASSERT_EQ(mpz_sizeinbase(t, 2), 128u);
        mpz_ui_pow_ui(p, 5, static_cast<unsigned long>(q < 0 ? -q : q));
        if (q >= 0) {
            // T x 2^s <= 5^q < (T + 1) x 2^s, both sides scaled to integers.
            const long s = r.s;
            mpz_set(lhs, t);
            mpz_set(rhs, p);
            if (s >= 0) {
                mpz_mul_2exp(lhs, lhs, static_cast<mp_bitcnt_t>(s));
            } else {
                mpz_mul_2exp(rhs, rhs, static_cast<mp_bitcnt_t>(-s));
            }
            EXPECT_LE(mpz_cmp(lhs, rhs), 0);
            if (q <= 55) {
                EXPECT_EQ(mpz_cmp(lhs, rhs), 0);
            }
            mpz_add_ui(lhs, t, 1);
            if (s >= 0) mpz_mul_2exp(lhs, lhs, static_cast<mp_bitcnt_t>(s));
            EXPECT_GT(mpz_cmp(lhs, rhs), 0);
        } else {
            // (T - 1) x 5^-q < 2^-s < T x 5^-q.
            ASSERT_LT(r.s, 0);
            mpz_set_ui(rhs, 1);
            mpz_mul_2exp(rhs, rhs, static_cast<mp_bitcnt_t>(-r.s));
            mpz_mul(lhs, t, p);
            EXPECT_GT(mpz_cmp(lhs, rhs), 0);
            mpz_sub_ui(lhs, t, 1);
            mpz_mul(lhs, lhs, p);
            EXPECT_LT(mpz_cmp(lhs, rhs), 0);
        }
    }
    mpz_clears(t, p, lhs, rhs, nullptr);
}

// Texts of 17 to 19 significant digits (as doubles printed with %.17g are)
// with the point anywhere and exponents over the whole range: the digits at
// random, and digits that put the value a tiny step off a double.
TEST(DomDecimalHandover, RandomTextsOfSeventeenToNineteenDigits) {
    std::mt19937_64 rng(17191215);
    for (int i = 0; i < 20000; ++i) {
        const unsigned n = 17 + static_cast<unsigned>(rng() % 3);
        std::string digits(1, static_cast<char>('1' + rng() % 9));
        while (digits.size() < n) digits += static_cast<char>('0' + rng() % 10);
        const int x = static_cast<int>(rng() % 660) - 345;
        const size_t point = rng() % (n + 1);
        std::string t = digits.substr(0, point) + (point < n || rng() % 2 ? "." : "") + digits.substr(point);
        if (rng() % 4 != 0) t += e(x);
        if (rng() % 2) t = "-" + t;
        expect_read(t);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // %.17g of random doubles, and the same digits one unit up and down in
    // the last place.
    for (int i = 0; i < 5000; ++i) {
        uint64_t u = rng() & 0x7FEFFFFFFFFFFFFFull;
        double d;
        std::memcpy(&d, &u, sizeof d);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.16e", d);
        std::string t(buf);
        expect_read(t);
        const size_t epos = t.find('e');
        for (int step : {-1, 1}) {
            std::string u2 = t;
            char &last = u2[epos - 1];
            if ((step < 0 && last == '0') || (step > 0 && last == '9')) continue;
            last = static_cast<char>(last + step);
            expect_read(u2);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Exact midpoints of two doubles that have at most 19 significant digits
// ((2m + 1) x 2^k for a 53-bit m and k from -4 to 10), and the texts one
// unit in their last digit away: ties go to the even neighbour.
TEST(DomDecimalHandover, HalfwayCasesOfUpToNineteenDigits) {
    std::mt19937_64 rng(20261216);
    for (int i = 0; i < 4000; ++i) {
        const uint64_t m = (uint64_t{1} << 52) | (rng() & ((uint64_t{1} << 52) - 1));
        const int k = static_cast<int>(rng() % 15) - 4;
        const long double mid = std::ldexp(static_cast<long double>(2 * m + 1), k);
        std::string t = exact_text(mid);
        const size_t epos = t.find('e');
        std::string mant = t.substr(0, epos);
        const std::string exp = t.substr(epos);
        size_t sig = 0;
        for (char c : mant) sig += c >= '0' && c <= '9';
        if (sig > 19) continue;
        expect_read(t);
        expect_read("-" + t);
        // The last digit one up or down: just off the tie.
        for (int step : {-1, 1}) {
            std::string near = mant;
            char &last = near.back();
            if ((step < 0 && last == '0') || (step > 0 && last == '9')) continue;
            last = static_cast<char>(last + step);
            expect_read(near + exp);
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

// The usual tree decimals, texts of at most 21 bytes past the sign: digits
// before and after the point in every split (fractions around eight and
// sixteen digits long), integers around 2^53 against exponents around 22,
// exponents of one to five digits with and without their sign.
TEST(DomDecimalHandover, RandomShortTexts) {
    std::mt19937_64 rng(20261217);
    for (const char *t : {"9007199254740992e22", "9007199254740993e22", "9007199254740992e-22", "9007199254740993e-22",
                          "9007199254740992e23", "9007199254740991e-23", "9.007199254740993", "900719925474099.3e-7",
                          "12345678.12345678", "1.1234567812345678", "0.1234567812345678", "1.2345678e+0300",
                          "1E-5", "+2.5", "-0.00000000000000012", "1234567890123456789", "18446744073709551615"})
        expect_read(t);
    for (int i = 0; i < 20000; ++i) {
        const size_t len = 1 + rng() % 21;
        std::string mant;
        const size_t exp_digits = rng() % 3 == 0 ? 1 + rng() % 5 : 0;
        std::string exp;
        if (exp_digits != 0) {
            exp = rng() % 2 ? "e" : "E";
            if (rng() % 2) exp += rng() % 2 ? "-" : "+";
            for (size_t k = 0; k < exp_digits; ++k) exp += static_cast<char>('0' + rng() % (k == 0 ? 4 : 10));
        }
        mant += static_cast<char>('1' + rng() % 9);
        while (mant.size() + exp.size() < len) mant += static_cast<char>('0' + rng() % 10);
        const size_t point = rng() % (mant.size() + 1);
        if (rng() % 4 != 0) mant.insert(point, ".");
        std::string t = mant + exp;
        if (rng() % 3 == 0) t = "-" + t;
        expect_read(t);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Short texts of the number's letters in any order: the fast paths accept
// and refuse exactly what the general conversion does, with the same bits.
TEST(DomDecimalHandover, ShortTextsOfNumberLettersAgreeOnBothSides) {
    std::mt19937_64 rng(20261218);
    const char letters[] = "0123456789.eE+-";
    for (int i = 0; i < 50000; ++i) {
        std::string t;
        const size_t len = rng() % 23;
        for (size_t k = 0; k < len; ++k) t += letters[rng() % (sizeof letters - 1)];
        SCOPED_TRACE(t);
        const Made fast = tree_double(t, true);
        const Made general = tree_double(t, false);
        ASSERT_EQ(fast.result, general.result);
        if (fast.result == klpi::dom_made::ok) {
            ASSERT_EQ(fast.bits, general.bits);
            ASSERT_EQ(fast.bits, bits_of(std::strtod(t.c_str(), nullptr)));
        }
    }
}
