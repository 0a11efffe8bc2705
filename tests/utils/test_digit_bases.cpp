// Numbers in digit bases: alphabets, syntax, exact range checks (against
// GMP), 64-bit integers and doubles to and from text.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "kelpix.h"
#include "klp_int.h"
#include "klp_text_fit.h"
#include "test_support.h"

namespace {

// Valid bases under test, chosen at the edges of what the tests accept: 2 through 62, then 64 and
// 85. Bases 64 and 85 use their own alphabets, in which '+' and '-' are digits rather than signs.
const uint32_t kBases[] = {2, 3, 4, 7, 8, 10, 14, 15, 16, 26, 32, 36, 37, 61, 62, 64, 85};
// Each value sits just outside an edge of the valid set, or is zero, one or the largest uint32_t;
// every check in InvalidBasesAreRefusedEverywhere must refuse all of them.
const uint32_t kBadBases[] = {0, 1, 63, 65, 84, 86, 100, 256, 0xFFFFFFFFu};
// The formatting functions return this count on failure; the lambdas below turn it into the text
// "FAIL" so that expectations compare strings.
constexpr uint32_t kFail = 0xFFFFFFFFu;

// Fields go in the order family, width, base. For KLP_FAMILY_FLOAT_FIX and KLP_FAMILY_DATETIME the
// tests read the third field as something other than a base, so it does not choose the digits
// there.
value_type_spec_t spec(uint32_t family, uint32_t width, uint32_t base) { return {family, width, base}; }

// An mpz with RAII.
struct Z {
    mpz_t v;
    Z() { mpz_init(v); }
    ~Z() { mpz_clear(v); }
    // Copies are deleted because mpz_t holds a pointer to its limbs: a memberwise copy would make
    // two destructors clear the same limbs.
    Z(const Z &) = delete;
    Z &operator=(const Z &) = delete;
};

// The digits of |z| in base, written independently of the library: GMP's own
// conversion (with its case convention swapped for bases above 36), or
// repeated division for bases 64 and 85.
std::string digits_of(const mpz_t z, uint32_t base) {
    Z a;
    // The sign is dropped here, and callers prepend '-' or '+' themselves.
    mpz_abs(a.v, z);
    if (base <= 62) {
        // mpz_sizeinbase may overstate the length by one for bases that are not powers of two. The
        // two extra bytes leave room for that and for the terminator.
        std::string s(mpz_sizeinbase(a.v, static_cast<int>(base)) + 2, '\0');
        mpz_get_str(s.data(), static_cast<int>(base), a.v);
        // The string is cut back to the digits GMP actually wrote, removing the slack left for an
        // overstated length.
        s.resize(std::strlen(s.c_str()));
        // For bases 37 to 62, GMP writes 10..35 as 'A'..'Z' and 36..61 as 'a'..'z'. The library's
        // table, as AlphabetsAndSpecialTexts shows ('z' is 35 and 'Z' is 61 in base 62), has the
        // cases the other way round, so every letter's case is swapped.
        if (base > 36)
            for (char &c : s) c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                                               : static_cast<char>(std::toupper(c));
        return s;
    }
    // This is the standard base64 order, matching the table checks below: 'A' is 0, '0' is 52, '+'
    // is 62 and '/' is 63.
    const char *b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    // The do-while emits one digit even for zero, so zero becomes "A" in base 64 and "!" in base
    // 85.
    do {
        // a is non-negative, so the floor remainder returned here lies in [0, base) and is a valid
        // digit index.
        const unsigned long d = mpz_fdiv_q_ui(a.v, a.v, base);
        // Base-85 digits are consecutive ASCII characters starting at '!', so digit 84 is 'u'.
        // Inserting at the front puts the most significant digit first.
        s.insert(s.begin(), base == 64 ? b64[d] : static_cast<char>('!' + d));
    } while (mpz_sgn(a.v) != 0);
    return s;
}

// This is the character for digit zero, used to pad texts with leading zeros that leave the value
// unchanged.
char zero_digit(uint32_t base) { return base == 64 ? 'A' : (base == 85 ? '!' : '0'); }

// ------------------------------------------------------------ alphabets ---

TEST(DigitBases, AlphabetsAndSpecialTexts) {
    // Up to base 36, letters are read without regard to case.
    EXPECT_EQ(klp_char_to_digit('z', 36), 35u);
    EXPECT_EQ(klp_char_to_digit('Z', 36), 35u);
    // In base 62 the cases differ: uppercase letters come after lowercase ones.
    EXPECT_EQ(klp_char_to_digit('Z', 62), 61u);
    EXPECT_EQ(klp_char_to_digit('z', 62), 35u);
    // A byte that is not a digit maps to the base itself. Here 'a' would be 10, which is exactly
    // the base, so it falls out either way.
    EXPECT_EQ(klp_char_to_digit('a', 10), 10u) << "not a digit: the base itself";
    EXPECT_EQ(klp_char_to_digit('+', 64), 62u);
    EXPECT_EQ(klp_char_to_digit('/', 64), 63u);
    EXPECT_EQ(klp_char_to_digit('A', 64), 0u);
    EXPECT_EQ(klp_char_to_digit('0', 64), 52u);
    // The padding character '=' of base64 is not a digit.
    EXPECT_EQ(klp_char_to_digit('=', 64), 64u);
    EXPECT_EQ(klp_char_to_digit('!', 85), 0u);
    EXPECT_EQ(klp_char_to_digit('u', 85), 84u);
    // 'v' is one past 'u', the last base-85 digit, so it maps to 85.
    EXPECT_EQ(klp_char_to_digit('v', 85), 85u);
    // A byte above 0x7F is never a digit.
    EXPECT_EQ(klp_char_to_digit('\xC3', 85), 85u);
    // Every byte in every base: a digit's value is below the base and the
    // value of a byte never depends on anything but the table.
    for (uint32_t base : kBases) {
        uint32_t count = 0;
        for (int c = 0; c < 256; ++c) {
            const uint32_t d = klp_char_to_digit(static_cast<char>(c), base);
            // No byte may map above the base: the largest possible result is the "not a digit"
            // value, which equals the base.
            ASSERT_LE(d, base);
            if (d < base) ++count;
        }
        // Bases 11 to 36 accept both cases of each letter, giving 10 + 2 × (base − 10) digit
        // bytes; base 16 has 22 (0-9, a-f, A-F). Every other base has exactly as many digit bytes
        // as its value.
        EXPECT_EQ(count, base <= 36 && base > 10 ? 10 + 2 * (base - 10) : base) << base;
    }
    // For a refused base, every byte maps to that bad value, so no byte counts as a digit.
    for (uint32_t bad : kBadBases)
        for (int c = 0; c < 256; ++c) ASSERT_EQ(klp_char_to_digit(static_cast<char>(c), bad), bad);

    // Only these exact lowercase spellings are special. "ninf" is how negative infinity is
    // written, as FormattingDoubles shows.
    for (const char *s : {"nan", "inf", "ninf"}) EXPECT_TRUE(klp_is_special_number_string(s));
    for (const char *s : {"NaN", "-inf", "+inf", "infinity", "nan ", "", "n"})
        EXPECT_FALSE(klp_is_special_number_string(s)) << s;
    // A null text is not special.
    EXPECT_FALSE(klp_is_special_number_string(nullptr));
}

// --------------------------------------------------------------- syntax ---

TEST(DigitBases, NumberSyntax) {
    struct Case {
        const char *text;
        uint32_t base;
        bool valid;
    };
    // The cases show that a letter which is a digit in the base stays a digit. "1e5" is plain
    // digits in bases 15, 16 and 36, and "1e-5" in base 16 is therefore refused. Where the letter
    // is not a digit it becomes an exponent: 'e' in base 14, 'p' in powers of two. The exponent
    // takes decimal digits even in base 2 ("1e5"), so "1p1a" in base 16 is refused. Syntax alone
    // is checked, so a huge exponent still passes.
    const Case cases[] = {
        {"1e5", 10, true},     {"1e5", 16, true},     {"1p4", 2, true},      {"1p4", 8, true},
        {"1p4", 16, true},     {"1p4", 10, false},    {"1.8p-3", 16, true},  {"ff.8", 16, true},
        {"1e", 10, false},     {"1e+", 10, false},    {".", 10, false},      {"+.5", 10, true},
        {"5.", 10, true},      {"-.5e-3", 10, true},  {"1e5", 2, true},      {"1e1", 2, true},      {"2e1", 2, false},
        {"1E1", 4, true},      {"1p1", 4, true},      {"e5", 10, false},     {"1e5.0", 10, false},
        {"1e5e5", 10, false},  {"1.2.3", 10, false},  {"-", 10, false},      {"+", 10, false},
        {"--1", 10, false},    {"1-", 10, false},     {"1e5", 14, true},     {"1e5", 15, true},
        {"1p5", 25, false},    {"1p5", 26, true},     {"1p5", 16, true},     {"1e-5", 16, false},
        {"zZ.1", 62, true},    {"1e5", 36, true},     {"1 ", 10, false},     {" 1", 10, false},
        {"1e1a", 16, true},    {"1p1a", 16, false},   {"+Az/", 64, true},    {"-1", 64, false},
        {"A.B", 64, false},    {"-!u", 85, true},     {"v", 85, false},      {"", 10, false},
        {"1e99999999999999999999", 10, true},
    };
    // Each case is checked on its own, and the text and base are printed when one disagrees.
    for (const Case &c : cases) EXPECT_EQ(klp_validate_number_in_base(c.text, c.base), c.valid) << c.text << " " << c.base;
    EXPECT_FALSE(klp_validate_number_in_base(nullptr, 10));

    // Decimal syntax: no leading '+'.
    for (const char *s : {"1", "-1", ".5", "5.", "1.5e3", "1E-3", "-0.0e+0", "00012"})
        EXPECT_TRUE(klp_validate_number(s)) << s;
    // Decimal syntax refuses a leading '+', hexadecimal prefixes, 'p' exponents, special texts and
    // surrounding spaces.
    for (const char *s : {"+1", ".", "e1", "1e", "1.e", "1e1.5", "1..2", "--1", "0x10", "1f", " 1", "", "inf", "1p3"})
        EXPECT_FALSE(klp_validate_number(s)) << s;
    EXPECT_FALSE(klp_validate_number(nullptr));

    // Digit strings.
    EXPECT_TRUE(klp_validate_digits_for_base("-ff", 16));
    // A digit string may carry '-' but not '+', and the sign alone is not enough.
    EXPECT_FALSE(klp_validate_digits_for_base("+ff", 16));
    EXPECT_FALSE(klp_validate_digits_for_base("-", 16));
    EXPECT_FALSE(klp_validate_digits_for_base("", 16));
    EXPECT_FALSE(klp_validate_digits_for_base("1.0", 10));
    // In base 64, '+' and '/' are digits, so "+/+" is three digits long.
    EXPECT_TRUE(klp_validate_digits_for_base("+/+", 64));
    // Base 64 has no minus sign, and '-' is not in its alphabet.
    EXPECT_FALSE(klp_validate_digits_for_base("-A", 64));
    // In base 85, '-' is digit 12 and '+' is digit 10, so "-+" is two digits rather than a sign.
    EXPECT_TRUE(klp_validate_digits_for_base("-+", 85));
    EXPECT_FALSE(klp_validate_digits_for_base(nullptr, 10));

    // A point, a 'p' or an 'E' is enough to make a text look like a double; a plain run of digits
    // does not.
    EXPECT_TRUE(klp_looks_like_double("1.0"));
    EXPECT_TRUE(klp_looks_like_double("1p3"));
    EXPECT_TRUE(klp_looks_like_double("1E3"));
    EXPECT_FALSE(klp_looks_like_double("123"));
    EXPECT_FALSE(klp_looks_like_double(""));
    EXPECT_FALSE(klp_looks_like_double(nullptr));
}

// --------------------------------------------------------- range checks ---

TEST(DigitBases, RangeEdges) {
    // 255 is the largest 8-bit value, so 256 is one too many.
    EXPECT_TRUE(klp_validate_uint_range("255", 8, 10));
    EXPECT_FALSE(klp_validate_uint_range("256", 8, 10));
    // The range check accepts a leading '+', unlike klp_validate_digits_for_base.
    EXPECT_TRUE(klp_validate_uint_range("+255", 8, 10));
    // Any minus sign is refused for an unsigned type, even before zero.
    EXPECT_FALSE(klp_validate_uint_range("-0", 8, 10));
    EXPECT_FALSE(klp_validate_uint_range("+", 8, 10));
    EXPECT_FALSE(klp_validate_uint_range("", 8, 10));
    // A leading zero does not count toward the value: 0x0ff is 255.
    EXPECT_TRUE(klp_validate_uint_range("0ff", 8, 16));
    // Special texts pass the unsigned range check.
    EXPECT_TRUE(klp_validate_uint_range("nan", 8, 10));
    EXPECT_TRUE(klp_validate_uint_range(nullptr, 8, 10));
    // Width 0 means there is no limit to check against.
    EXPECT_TRUE(klp_validate_uint_range("99999", 0, 10));
    // A character that is not a digit in the base fails however wide the type is.
    EXPECT_FALSE(klp_validate_uint_range("12a", 64, 10));
    // This is 2^128 − 1, the largest 128-bit value; the next check uses 2^128.
    EXPECT_TRUE(klp_validate_uint_range("340282366920938463463374607431768211455", 128, 10));
    EXPECT_FALSE(klp_validate_uint_range("340282366920938463463374607431768211456", 128, 10));
    // Fifty leading zeros before a 1 still leave the value 1, which fits in 65 bits.
    EXPECT_TRUE(klp_validate_uint_range((std::string(50, '0') + "1").c_str(), 65, 10));
    // "+//" in base 64 is 62·4096 + 63·64 + 63 = 258047. That is below 2^18 = 262144 but above
    // 2^17 = 131072.
    EXPECT_TRUE(klp_validate_uint_range("+//", 18, 64)) << "'+' is a digit in base 64";
    EXPECT_FALSE(klp_validate_uint_range("+//", 17, 64));
    // '-' is a single digit, 12, which is below 2^7.
    EXPECT_TRUE(klp_validate_uint_range("-", 7, 85)) << "'-' is digit 12 in base 85";

    // The signed 8-bit range is −128 to 127, and an explicit '+' is allowed.
    EXPECT_TRUE(klp_validate_sint_range("-128", 8, 10));
    EXPECT_FALSE(klp_validate_sint_range("-129", 8, 10));
    EXPECT_FALSE(klp_validate_sint_range("128", 8, 10));
    EXPECT_TRUE(klp_validate_sint_range("+127", 8, 10));
    // Width 65 holds −2^64 through 2^64 − 1, so each bound is tested with its neighbour one step
    // outside.
    EXPECT_TRUE(klp_validate_sint_range("-18446744073709551616", 65, 10));
    EXPECT_FALSE(klp_validate_sint_range("-18446744073709551617", 65, 10));
    EXPECT_FALSE(klp_validate_sint_range("18446744073709551616", 65, 10));
    EXPECT_TRUE(klp_validate_sint_range("18446744073709551615", 65, 10));
    // "-inf" is not a special text, so it fails; "ninf" passes.
    EXPECT_FALSE(klp_validate_sint_range("-inf", 8, 10));
    EXPECT_TRUE(klp_validate_sint_range("ninf", 8, 10));
    // With width 0 the check is skipped, even for text that is not a number.
    EXPECT_TRUE(klp_validate_sint_range("anything", 0, 10));
    EXPECT_FALSE(klp_validate_sint_range("-", 8, 10));
    // Width 1 holds only −1 and 0.
    EXPECT_TRUE(klp_validate_sint_range("-1", 1, 10));
    EXPECT_FALSE(klp_validate_sint_range("1", 1, 10));
    // These are the int64 edges: −2^63 fits, and +2^63 does not.
    EXPECT_TRUE(klp_validate_sint_range("-9223372036854775808", 64, 10));
    EXPECT_FALSE(klp_validate_sint_range("9223372036854775808", 64, 10));
}

// Random literals around 2^k in every base, with leading zeros and signs,
// checked against GMP.
TEST(DigitBases, RangeChecksAgreeWithGmp) {
    // Fixed seeds make every run draw the same literals, so a failure can be reproduced.
    gmp_randstate_t rs;
    gmp_randinit_default(rs);
    gmp_randseed_ui(rs, 3102);
    std::mt19937_64 rng(3102);
    // The widths cluster around word sizes and reach up to 32768, where literals run to tens of
    // thousands of digits.
    const uint32_t widths[] = {1, 2, 7, 8, 31, 32, 33, 63, 64, 65, 66, 100, 127, 128, 129, 1000, 4096, 32767, 32768};
    Z v, bound, lo;
    for (uint32_t base : kBases) {
        for (uint32_t w : widths) {
            // The two widest widths get 6 rounds; every other width gets 40.
            const int rounds = w > 4096 ? 6 : 40;
            for (int i = 0; i < rounds; ++i) {
                // Near 2^(w-1) or 2^w, exactly on them, or random below.
                const uint32_t k = (rng() & 1) ? w : w - 1;
                switch (rng() % 4) {
                    case 0:
                        // This draws uniformly from [0, 2^(k+1)), so about half the values reach
                        // 2^k or beyond.
                        mpz_urandomb(v.v, rs, k + 1);
                        break;
                    case 1:
                        // mpz_rrandomb draws from [2^k, 2^(k+1) − 1] with long runs of equal bits,
                        // so it often lands on all-ones values.
                        mpz_rrandomb(v.v, rs, k + 1);
                        break;
                    // Cases 2 and 3 set exactly 2^k moved by up to 2 in either direction.
                    default:
                        mpz_set_ui(v.v, 1);
                        mpz_mul_2exp(v.v, v.v, k);
                        if (rng() & 1) {
                            mpz_sub_ui(v.v, v.v, rng() % 3);
                        } else {
                            mpz_add_ui(v.v, v.v, rng() % 3);
                        }
                }
                // When w is 1 and k is 0, 2^0 − 2 is −1. Taking the absolute value keeps the
                // magnitude non-negative for digits_of and for the comparisons below.
                mpz_abs(v.v, v.v);
                // '+' and '-' are digits in bases 64 and 85, so literals there never get a sign.
                const bool signed_base = base != 64 && base != 85;
                const bool neg = signed_base && (rng() % 3 == 0);
                // A quarter of the literals get 0 to 29 leading zero digits, which must not change
                // the verdict.
                std::string text = std::string(rng() % 4 == 0 ? rng() % 30 : 0, zero_digit(base)) + digits_of(v.v, base);
                if (neg) text = "-" + text;
                else if (signed_base && rng() % 5 == 0) text = "+" + text;

                // uint: 0 <= v <= 2^w - 1 for non-negative literals.
                mpz_set_ui(bound.v, 1);
                // The bound here is 2^w, one past the largest unsigned value.
                mpz_mul_2exp(bound.v, bound.v, w);
                // A negative literal fails even when its magnitude is zero, matching the "-0" edge
                // case above.
                const bool uint_ok = !neg && mpz_cmp(v.v, bound.v) < 0;
                ASSERT_EQ(klp_validate_uint_range(text.c_str(), w, base), uint_ok)
                    << "base " << base << " w " << w << " " << text.substr(0, 80);
                // sint: -2^(w-1) <= value <= 2^(w-1) - 1.
                mpz_set_ui(bound.v, 1);
                // The bound here is 2^(w−1).
                mpz_mul_2exp(bound.v, bound.v, w - 1);
                // A negative literal may reach the bound itself: at w = 8, −128 fits but +128 does
                // not.
                const bool sint_ok = neg ? mpz_cmp(v.v, bound.v) <= 0 : mpz_cmp(v.v, bound.v) < 0;
                ASSERT_EQ(klp_validate_sint_range(text.c_str(), w, base), sint_ok)
                    << "base " << base << " w " << w << " " << text.substr(0, 80);
            }
        }
    }
    // The GMP random state holds allocated memory and is released here.
    gmp_randclear(rs);
}

TEST(DigitBases, LongLiteralsAreDecidedByTheirLength) {
    // A 64 KiB literal in base 2 and in base 3 against the widest width:
    // far too long, or all leading zeros before a small value.
    std::string ones(65536, '1');
    // 65536 ones in base 2 is 2^65536 − 1, far beyond 32768 bits in either signedness.
    EXPECT_FALSE(klp_validate_uint_range(ones.c_str(), 32768, 2));
    EXPECT_FALSE(klp_validate_sint_range(ones.c_str(), 32768, 2));
    // 65536 ones in base 3 is even larger than in base 2, so it cannot fit either.
    EXPECT_FALSE(klp_validate_uint_range(ones.c_str(), 32768, 3));
    std::string padded(65535, '0');
    padded += "1";
    // 65535 zeros followed by a 1 is the value 1, which fits one unsigned bit.
    EXPECT_TRUE(klp_validate_uint_range(padded.c_str(), 1, 2));
    // In base 3 the value is −1, the lowest signed 1-bit value.
    EXPECT_TRUE(klp_validate_sint_range(("-" + padded).c_str(), 1, 3));
    // Exactly 32768 ones in base 2 is 2^32768 - 1.
    EXPECT_TRUE(klp_validate_uint_range(std::string(32768, '1').c_str(), 32768, 2));
    // 2^32768 − 1 is above the signed maximum 2^32767 − 1.
    EXPECT_FALSE(klp_validate_sint_range(std::string(32768, '1').c_str(), 32768, 2));
    // Widths far beyond any annotation are still decided by length.
    EXPECT_TRUE(klp_validate_uint_range(ones.c_str(), 65536, 2));
    EXPECT_FALSE(klp_validate_uint_range(ones.c_str(), 65535, 2));
    // With the largest width, a short literal always fits.
    EXPECT_TRUE(klp_validate_uint_range("123456", 0xFFFFFFFFu, 7));
    EXPECT_TRUE(klp_validate_sint_range("-123456789", 0xFFFFFFFFu, 10));
}

// The library's own callers learn why a wide check or a big-integer read
// failed: memory missing is neither "does not fit" nor "not a number".
TEST(DigitBases, MemoryShortageIsToldApartFromRefusal) {
    using klpi::text_fit;
    // These are the decimal texts of 2^256 − 1 and 2^256.
    const std::string max256 = "115792089237316195423570985008687907853269984665640564039457584007913129639935";
    const std::string over256 = "115792089237316195423570985008687907853269984665640564039457584007913129639936";
    EXPECT_EQ(klpi::uint_range_fit(max256.c_str(), 256, 10), text_fit::ok);
    EXPECT_EQ(klpi::uint_range_fit(over256.c_str(), 256, 10), text_fit::refused);
    // At width 257, −2^256 is the signed minimum, but +2^256 is one past the maximum.
    EXPECT_EQ(klpi::sint_range_fit(("-" + over256).c_str(), 257, 10), text_fit::ok);
    EXPECT_EQ(klpi::sint_range_fit(over256.c_str(), 257, 10), text_fit::refused);
    klp_int_t *n = klp_int_alloc();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(klpi::int_read(n, max256.c_str(), 10), text_fit::ok);
    EXPECT_EQ(klpi::int_read(n, "12x", 10), text_fit::refused);
    // 32769 ones is a 32769-bit value. It is refused as too wide, not reported as a shortage of
    // memory.
    EXPECT_EQ(klpi::int_read(n, std::string(32769, '1').c_str(), 2), text_fit::refused) << "beyond 32768 bits";
    {
        // Inside this scope, test_support's guard makes allocations fail, so the wide checks below
        // report no_memory.
        klpx_test::FailAllocAfter guard(0);
        EXPECT_EQ(klpi::uint_range_fit(max256.c_str(), 256, 10), text_fit::no_memory);
        EXPECT_EQ(klpi::sint_range_fit(("-" + over256).c_str(), 257, 10), text_fit::no_memory);
        // The boolean check answers false when memory runs out, so it never passes a value it
        // could not compare.
        EXPECT_FALSE(klp_validate_uint_range(max256.c_str(), 256, 10)) << "the public check still fails";
        // A one-digit literal is decided by its length alone and needs no allocation.
        EXPECT_EQ(klpi::uint_range_fit("1", 256, 10), text_fit::ok) << "decided by the digit count";
    }
    // This is allocated before the next guard so that only the read inside it meets the failing
    // allocations.
    klp_int_t *big = klp_int_alloc();
    ASSERT_NE(big, nullptr);
    {
        klpx_test::FailAllocAfter guard(0);
        EXPECT_EQ(klpi::int_read(big, max256.c_str(), 10), text_fit::no_memory);
        // The public read reports the same shortage as plain failure.
        EXPECT_FALSE(klp_int_from_str(big, max256.c_str(), 10));
    }
    // Both integers are released after their guards end, so allocation works again here.
    klp_int_free(big);
    klp_int_free(n);
}

TEST(DigitBases, WideChecksFailCleanlyWithoutMemory) {
    // 10^30000 - 1 against 2^99658: needs the exact comparison.
    const std::string big = std::string(9865, '9');  // above 2^32768
    EXPECT_FALSE(klp_validate_uint_range(big.c_str(), 32768, 10));
    // 10^9864 is below 2^32768 by a factor of about 1.41, so it fits.
    const std::string fits = "1" + std::string(9864, '0');  // 10^9864 < 2^32768
    EXPECT_TRUE(klp_validate_uint_range(fits.c_str(), 32768, 10));
    // Without memory the exact comparison fails rather than passes.
    klpx_test::FailAllocAfter guard(0);
    // Without memory the exact comparison is not made, and the fitting literal fails too.
    EXPECT_FALSE(klp_validate_uint_range(big.c_str(), 32768, 10));
    EXPECT_FALSE(klp_validate_uint_range(fits.c_str(), 32768, 10));
    // Checks that the digit count decides need no memory.
    EXPECT_TRUE(klp_validate_uint_range("1", 32768, 10));
    // 2^32772 is about 10^9865.35, so any literal of 9865 digits fits, and its length alone
    // settles that.
    EXPECT_TRUE(klp_validate_uint_range(fits.c_str(), 32772, 10));
}

// ----------------------------------------------------- 64-bit integers ---

TEST(DigitBases, FormattingEdges) {
    char buf[128];
    // The min argument pads with zero digits up to that many digits. The size argument limits the
    // buffer, which must also hold a terminator.
    auto fmt_u = [&](uint64_t v, uint32_t base, uint32_t min = 0, size_t size = sizeof buf) {
        const uint32_t n = klp_format_uint64(buf, size, v, base, min);
        return n == kFail ? std::string("FAIL") : std::string(buf, n);
    };
    auto fmt_s = [&](int64_t v, uint32_t base, uint32_t min = 0, size_t size = sizeof buf) {
        const uint32_t n = klp_format_int64(buf, size, v, base, min);
        return n == kFail ? std::string("FAIL") : std::string(buf, n);
    };
    // Zero is the single digit 'A' in base 64.
    EXPECT_EQ(fmt_u(0, 64), "A");
    // 64 is one 64 and no units, so it is digits 1 and 0: "BA".
    EXPECT_EQ(fmt_u(64, 64), "BA");
    // 85 is digits 1 and 0 in base 85, that is, the character one past '!' followed by '!'.
    EXPECT_EQ(fmt_u(85, 85), "\x22\x21");
    // 64 one-bits are ten full digits of 63 ('/') under a top digit of 15 ('P').
    EXPECT_EQ(fmt_u(UINT64_MAX, 64), "P//////////");
    EXPECT_EQ(fmt_u(255, 16, 4), "00ff");
    EXPECT_EQ(fmt_u(12, 10, 70), std::string(62, '0') + "12");
    // 7 in base 85 is '!' + 7, padded to three digits with '!'.
    EXPECT_EQ(fmt_u(7, 85, 3), "!!(");
    // 3817 = 61·62 + 35, that is, 'Z' then 'z' in this alphabet.
    EXPECT_EQ(fmt_u(3817, 62), "Zz");
    // Two digits plus a terminator need 3 bytes, so 2 bytes fail.
    EXPECT_EQ(fmt_u(255, 16, 0, 3), "ff") << "length + 1 bytes suffice";
    EXPECT_EQ(fmt_u(255, 16, 0, 2), "FAIL");
    // One byte holds only the terminator.
    EXPECT_EQ(fmt_u(1, 10, 0, 1), "FAIL");
    // The padding count covers digits only, and the sign goes before the zeros.
    EXPECT_EQ(fmt_s(-5, 10, 3), "-005");
    // Negative values cannot be written in bases 64 and 85, which have no sign character; positive
    // ones can.
    EXPECT_EQ(fmt_s(-5, 64), "FAIL");
    EXPECT_EQ(fmt_s(-5, 85), "FAIL");
    EXPECT_EQ(fmt_s(5, 64), "F");
    // The magnitude of INT64_MIN is formatted without overflowing int64.
    EXPECT_EQ(fmt_s(INT64_MIN, 10), "-9223372036854775808");
    EXPECT_EQ(fmt_s(INT64_MIN, 2), "-1" + std::string(63, '0'));
    // The sign, one digit and the terminator take 3 bytes.
    EXPECT_EQ(fmt_s(-5, 10, 0, 3), "-5");
    EXPECT_EQ(fmt_s(-5, 10, 0, 2), "FAIL");
    // A null buffer fails in both formatters.
    EXPECT_EQ(klp_format_uint64(nullptr, 10, 1, 10, 0), kFail);
    EXPECT_EQ(klp_format_int64(nullptr, 10, -1, 10, 0), kFail);
}

TEST(DigitBases, IntegersRoundTripInEveryBase) {
    std::mt19937_64 rng(64);
    char buf[160];
    Z z;
    for (uint32_t base : kBases) {
        for (int i = 0; i < 3000; ++i) {
            // A random bit length from 1 to 64 spreads the values over every magnitude, not just
            // the large ones.
            const int bits = 1 + static_cast<int>(rng() % 64);
            // Masking for 64 bits would shift by 64, which C++ does not define, so the full draw
            // is used as it is.
            const uint64_t u = bits == 64 ? rng() : rng() & ((uint64_t{1} << bits) - 1);
            const uint32_t min = static_cast<uint32_t>(rng() % 8);
            const uint32_t n = klp_format_uint64(buf, sizeof buf, u, base, min);
            ASSERT_NE(n, kFail);
            // This imports one native-endian 8-byte word with no nail bits, so z holds exactly u.
            mpz_import(z.v, 1, 1, sizeof u, 0, 0, &u);
            std::string want = digits_of(z.v, base);
            // The expected text is padded with the base's zero digit up to min.
            if (want.size() < min) want.insert(0, min - want.size(), zero_digit(base));
            ASSERT_EQ(std::string(buf, n), want) << base;
            uint64_t back = 0;
            ASSERT_TRUE(klp_parse_uint64(buf, spec(KLP_FAMILY_UINT, 64, base), &back)) << buf;
            ASSERT_EQ(back, u);
            // Bases 64 and 85 have no signed form.
            if (base == 64 || base == 85) continue;
            const int64_t s = static_cast<int64_t>(rng());
            // Any int64 is drawn, including negative values and the extremes.
            ASSERT_NE(klp_format_int64(buf, sizeof buf, s, base, min), kFail);
            int64_t sback = 0;
            ASSERT_TRUE(klp_parse_int64(buf, spec(KLP_FAMILY_SINT, 0, base), &sback)) << buf;
            ASSERT_EQ(sback, s);
            if (base == 10) {
                // In base 10 the text must also read back through strtoll.
                ASSERT_EQ(std::strtoll(buf, nullptr, 10), s);
            }
        }
    }
}

TEST(DigitBases, ParsingIntegers) {
    const value_type_spec_t s8 = spec(KLP_FAMILY_SINT, 8, 10), s64 = spec(KLP_FAMILY_SINT, 64, 10);
    int64_t v = 42;
    // −128 is the edge of the 8-bit signed range.
    EXPECT_TRUE(klp_parse_int64("-128", s8, &v));
    EXPECT_EQ(v, -128);
    v = 42;
    // Each of these texts is out of range or malformed.
    for (const char *bad : {"128", "-129", "+1", " 1", "1 ", "", "-", "--1", "1.0"}) {
        EXPECT_FALSE(klp_parse_int64(bad, s8, &v)) << bad;
        // The output keeps its old value whenever parsing fails.
        EXPECT_EQ(v, 42) << "nothing written on failure";
    }
    // There is no 0x prefix: 'x' is not a hex digit.
    EXPECT_FALSE(klp_parse_int64("0x10", spec(KLP_FAMILY_SINT, 0, 16), &v));
    // In base 64, '-' is not a digit and cannot act as a sign.
    EXPECT_FALSE(klp_parse_int64("-AB", spec(KLP_FAMILY_SINT, 0, 64), &v));
    EXPECT_TRUE(klp_parse_int64("Zz", spec(KLP_FAMILY_SINT, 0, 62), &v));
    EXPECT_EQ(v, 3817);
    // In base 85, "-!" is digits 12 and 0, so the value is 12·85 = 1020.
    EXPECT_TRUE(klp_parse_int64("-!", spec(KLP_FAMILY_SINT, 0, 85), &v));
    EXPECT_EQ(v, 1020);
    EXPECT_TRUE(klp_parse_int64("-9223372036854775808", s64, &v));
    EXPECT_EQ(v, INT64_MIN);
    EXPECT_FALSE(klp_parse_int64("9223372036854775808", s64, &v));
    // This is UINT64_MAX in base 64, which does not fit int64.
    EXPECT_FALSE(klp_parse_int64("P//////////", spec(KLP_FAMILY_SINT, 0, 64), &v));
    EXPECT_FALSE(klp_parse_int64("\t1", spec(KLP_FAMILY_SINT, 0, 85), &v));

    const value_type_spec_t u64 = spec(KLP_FAMILY_UINT, 64, 10);
    uint64_t u = 7;
    EXPECT_FALSE(klp_parse_uint64("-1", u64, &u));
    EXPECT_FALSE(klp_parse_uint64("0b101", spec(KLP_FAMILY_UINT, 0, 2), &u));
    EXPECT_FALSE(klp_parse_uint64("0B1", spec(KLP_FAMILY_UINT, 0, 2), &u));
    EXPECT_FALSE(klp_parse_uint64("0X1", spec(KLP_FAMILY_UINT, 0, 16), &u));
    // In base 16, "0b1" is the three digits 0, b and 1, giving 0xB1.
    EXPECT_TRUE(klp_parse_uint64("0b1", spec(KLP_FAMILY_UINT, 0, 16), &u)) << "b is a hex digit";
    EXPECT_EQ(u, 0xB1u);
    EXPECT_TRUE(klp_parse_uint64("101", spec(KLP_FAMILY_UINT, 0, 2), &u));
    EXPECT_EQ(u, 5u);
    // For FLOAT_FIX the third field is a count of fraction bits, so the text is read in decimal.
    EXPECT_TRUE(klp_parse_uint64("12", spec(KLP_FAMILY_FLOAT_FIX, 32, 8), &u)) << "fraction bits, not a base";
    EXPECT_EQ(u, 12u);
    // '9' is not a base-3 digit, so for DATETIME the third field is not a base either.
    EXPECT_TRUE(klp_parse_uint64("99", spec(KLP_FAMILY_DATETIME, 64, 3), &u));
    EXPECT_TRUE(klp_parse_uint64("18446744073709551615", u64, &u));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(klp_parse_uint64("18446744073709551616", u64, &u));
    EXPECT_FALSE(klp_parse_uint64("256", spec(KLP_FAMILY_UINT, 8, 10), &u));
    // 62·64 + 63 = 4031, which is below 2^12.
    EXPECT_TRUE(klp_parse_uint64("+/", spec(KLP_FAMILY_UINT, 12, 64), &u));
    EXPECT_EQ(u, 62u * 64 + 63);
    EXPECT_FALSE(klp_parse_uint64(nullptr, u64, &u));
    // A null output pointer is refused.
    EXPECT_FALSE(klp_parse_uint64("1", u64, nullptr));
    EXPECT_FALSE(klp_parse_int64("1", s64, nullptr));

    // A spec base of 0 means 10. The count is the number of digits of the type's largest value:
    // 255 has 3 digits, ff has 2, and int64's maximum has 19.
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_UINT, 8, 0)), 3u);
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_UINT, 8, 16)), 2u);
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_SINT, 64, 0)), 19u);
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_UINT, 64, 2)), 64u);
    // Width-1 signed holds −1 and 0, so one digit suffices.
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_SINT, 1, 10)), 1u);
    // For FLOAT_FIX the 8 is fraction bits, so 16 bits in decimal gives 65535, which has 5 digits.
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_FLOAT_FIX, 16, 8)), 5u);
    // 85^9 is about 2.3 × 10^17 and 85^10 is about 1.97 × 10^19, so 2^64 − 1 needs 10 digits.
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_UINT, 64, 85)), 10u);
    // Widths above 64 and non-numeric families give 0.
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_UINT, 65, 10)), 0u);
    EXPECT_EQ(klp_min_digits_for_type(spec(KLP_FAMILY_BOOL, 8, 10)), 0u);
}

// -------------------------------------------------------------- doubles ---

TEST(DigitBases, ParsingDoubles) {
    struct Case {
        const char *text;
        uint32_t base;
        bool ok;
        double value;
    };
    // Worked cases: 1.8p3 in base 16 is 1.5 × 8 = 12; 1e3 in base 16 is 0x1e3 = 483; A.8P1 is 10.5
    // × 2 = 21. An exponent of 400 overflows to infinity rather than failing.
    const Case cases[] = {
        {"1.5e3", 10, true, 1500.0}, {"1.8p3", 16, true, 12.0}, {"1e3", 16, true, 483.0},
        {"0x1p3", 16, false, 0},     {"+inf", 10, false, 0},    {"ninf", 10, true, -INFINITY},
        {"inf", 16, true, INFINITY}, {".", 10, false, 0},       {"1e", 10, false, 0},
        {"5.", 10, true, 5.0},       {".5", 10, true, 0.5},     {"-0", 10, true, -0.0},
        {"1p3", 10, false, 0},       {"1e3", 8, false, 0},      {" 1", 10, false, 0},
        {"1.5E-1", 10, true, 0.15},  {"A.8P1", 16, true, 21.0}, {"1e400", 10, true, INFINITY},
        {"1.5.", 10, false, 0},      {"1e+-3", 10, false, 0},
    };
    for (const Case &c : cases) {
        double d = 99;
        ASSERT_EQ(klp_parse_double_in_base(c.text, c.base, &d), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(d, c.value) << c.text;
            // The sign bit is compared separately because EXPECT_EQ treats −0.0 and 0.0 as equal.
            EXPECT_EQ(std::signbit(d), std::signbit(c.value)) << c.text;
        } else {
            // A failed parse leaves the output as it was.
            EXPECT_EQ(d, 99) << c.text;
        }
    }
    double d = 0;
    EXPECT_TRUE(klp_parse_double_in_base("nan", 10, &d));
    EXPECT_TRUE(std::isnan(d));
    EXPECT_FALSE(klp_parse_double_in_base(nullptr, 10, &d));
    EXPECT_FALSE(klp_parse_double_in_base("1", 10, nullptr));
    // For FLOAT specs the third field is the base.
    EXPECT_TRUE(klp_parse_double("ff", spec(KLP_FAMILY_FLOAT, 64, 16), &d));
    EXPECT_EQ(d, 255.0);
    // For FLOAT_FIX, 16 is fraction bits, so "10" is ten.
    EXPECT_TRUE(klp_parse_double("10", spec(KLP_FAMILY_FLOAT_FIX, 32, 16), &d));
    EXPECT_EQ(d, 10.0);
    // The float spec refuses base 8.
    EXPECT_FALSE(klp_parse_double("10", spec(KLP_FAMILY_FLOAT, 64, 8), &d));

    // Random doubles through their exact decimal and hexadecimal texts.
    std::mt19937_64 rng(1102);
    char text[64];
    for (int i = 0; i < 20000; ++i) {
        uint64_t u = rng();
        double v;
        // Random bit patterns cover every exponent, subnormals and both signs; non-finite values
        // are skipped.
        std::memcpy(&v, &u, 8);
        if (!std::isfinite(v)) continue;
        // 17 significant digits are enough for any double to read back exactly.
        std::snprintf(text, sizeof text, "%.17g", v);
        ASSERT_TRUE(klp_parse_double_in_base(text, 10, &d)) << text;
        // Bits are compared rather than values, so a lost sign on zero would fail.
        ASSERT_EQ(std::memcmp(&d, &v, 8), 0) << text;
        // %a is applied to the magnitude and the "0x" is dropped, because the library reads
        // neither a prefix after a sign nor the prefix itself.
        std::snprintf(text, sizeof text, "%a", std::fabs(v));
        std::string hex(text + 2);  // without "0x"
        if (v < 0) hex.insert(0, "-");
        ASSERT_TRUE(klp_parse_double_in_base(hex.c_str(), 16, &d)) << hex;
        ASSERT_EQ(std::memcmp(&d, &v, 8), 0) << hex;
    }
}

TEST(DigitBases, FormattingDoubles) {
    char buf[64];
    auto fmt = [&](double v, value_type_spec_t vt) {
        const uint32_t n = klp_format_double(buf, sizeof buf, v, vt);
        return n == kFail ? std::string("FAIL") : std::string(buf, n);
    };
    // Width picks the precision; base 0 means decimal.
    const value_type_spec_t f64 = spec(KLP_FAMILY_FLOAT, 64, 0), f32 = spec(KLP_FAMILY_FLOAT, 32, 0),
                            f16 = spec(KLP_FAMILY_FLOAT, 16, 0);
    // 0.1 is written as its shortest decimal text, which reads back to the same double.
    EXPECT_EQ(fmt(0.1, f64), "1e-1");
    EXPECT_EQ(fmt(-0.0, f64), "-0.0");
    EXPECT_EQ(fmt(-INFINITY, f64), "ninf");
    EXPECT_EQ(fmt(NAN, f64), "nan");
    // 65520 rounds up to infinity in binary16, whose largest finite value is 65504.
    EXPECT_EQ(fmt(65520.0, f16), "FAIL") << "overflows binary16";
    // 1e39 is above float's largest finite value, about 3.4e38.
    EXPECT_EQ(fmt(1e39, f32), "FAIL");
    // Infinity itself is written as "inf" in any width.
    EXPECT_EQ(fmt(INFINITY, f16), "inf");
    EXPECT_EQ(fmt(0.5, spec(KLP_FAMILY_FLOAT, 64, 16)), "1p-1");
    // Base 40 is refused for doubles.
    EXPECT_EQ(fmt(0.5, spec(KLP_FAMILY_FLOAT, 64, 40)), "FAIL");
    // For FLOAT_FIX, 16 is fraction bits, so the text is decimal.
    EXPECT_EQ(fmt(0.5, spec(KLP_FAMILY_FLOAT_FIX, 32, 16)), "5e-1") << "fraction bits are no base";
    EXPECT_EQ(klp_format_double(nullptr, 10, 1.0, f64), kFail);
    // A 1-byte buffer, or 3 bytes for 0.125, cannot hold the text and its terminator.
    EXPECT_EQ(klp_format_double(buf, 1, 1.0, f64), kFail);
    EXPECT_EQ(klp_format_double(buf, 3, 0.125, f64), kFail);

    // Shortest texts read back; float:32 and float:16 round like the
    // compiler's conversions.
    std::mt19937_64 rng(2102);
    for (int i = 0; i < 20000; ++i) {
        uint64_t u = rng();
        double v;
        std::memcpy(&v, &u, 8);
        if (!std::isfinite(v)) continue;
        std::string t = fmt(v, f64);
        // The shortest text must read back to exactly the same double.
        ASSERT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
        // The value is rescaled to a binary exponent between −150 and 149. That covers float's
        // overflow, normal range and subnormals.
        const double small = std::ldexp(v, -static_cast<int>(std::ilogb(v)) + static_cast<int>(rng() % 300) - 150);
        // The compiler's conversion is the reference rounding.
        const float fl = static_cast<float>(small);
        t = fmt(small, f32);
        // When float overflows, the formatter must refuse.
        if (std::isinf(fl)) {
            ASSERT_EQ(t, "FAIL");
            continue;
        }
        ASSERT_NE(t, "FAIL");
        ASSERT_EQ(std::strtof(t.c_str(), nullptr), fl) << t << " " << small;
        // Exponents from −26 to 17 straddle binary16's overflow above 15 and its subnormals down
        // to −24.
        const double tiny = std::ldexp(v, -static_cast<int>(std::ilogb(v)) + static_cast<int>(rng() % 44) - 26);
        const _Float16 h = static_cast<_Float16>(tiny);
        t = fmt(tiny, f16);
        if (std::isinf(static_cast<double>(h))) {
            ASSERT_EQ(t, "FAIL");
            continue;
        }
        // The text read back and rounded to binary16 must equal the direct conversion.
        ASSERT_EQ(static_cast<_Float16>(std::strtof(t.c_str(), nullptr)), h) << t << " " << tiny;
    }
    // Subnormal doubles print at their own significance.
    EXPECT_EQ(fmt(0x1p-1074, f64), "5e-324");
}

// ---------------------------------------------------------- bad bases ---

TEST(DigitBases, InvalidBasesAreRefusedEverywhere) {
    // The buffer is large enough for any value these formatters could write, so a failure comes
    // from the base alone.
    char buf[80];
    for (uint32_t base : kBadBases) {
        const value_type_spec_t vs = spec(KLP_FAMILY_SINT, 8, base), vu = spec(KLP_FAMILY_UINT, 8, base);
        // Each text, valid or not in a real base, must be refused under a bad base.
        for (const char *s : {"0", "1", "10", "-1", "zz", "+1", "nan", ""}) {
            EXPECT_FALSE(klp_validate_digits_for_base(s, base)) << base;
            EXPECT_FALSE(klp_validate_number_in_base(s, base)) << base;
            EXPECT_FALSE(klp_validate_uint_range(s, 8, base)) << base;
            // A wide signed check shows the base is refused before any range is considered.
            EXPECT_FALSE(klp_validate_sint_range(s, 300, base)) << base;
            int64_t i = 0;
            uint64_t u = 0;
            if (base != 0) {  // a spec's base 0 means 10
                EXPECT_FALSE(klp_parse_int64(s, vs, &i)) << base;
                EXPECT_FALSE(klp_parse_uint64(s, vu, &u)) << base;
            }
            double d = 0;
            EXPECT_FALSE(klp_parse_double_in_base(s, base, &d)) << base;
        }
        EXPECT_EQ(klp_format_uint64(buf, sizeof buf, 12345, base, 0), kFail) << base;
        EXPECT_EQ(klp_format_int64(buf, sizeof buf, -12345, base, 0), kFail) << base;
        if (base != 0) {
            // An unusable base needs no digits, so the count is 0.
            EXPECT_EQ(klp_min_digits_for_type(vu), 0u) << base;
            // Formatting a double fails for every bad base too.
            EXPECT_EQ(klp_format_double(buf, sizeof buf, 1.5, spec(KLP_FAMILY_FLOAT, 64, base)), kFail);
        }
    }
}

}  // namespace
