// Values against their types: digits in the base, the fit of each token to
// its family, integer ranges (through the accumulator up to 64 bits, exactly
// on the text above), and the order in which competing checks decide the
// error code.
#include "value_reader.h"

#include <gtest/gtest.h>
#include <gmpxx.h>

#include <string>

using klpx_vtest::read_values;

namespace {

// Header for the cases that need datetime literals or annotations.
const std::string V11 = "#!kelpix 1.1\n";

struct ValueCase {
    // Used as the gtest case name.
    const char *name;
    // Whole document, possibly holding several assignments.
    std::string doc;
    error_code_t error;  // KLP_ERR_NONE: accepted
};

// Makes a parameter print as its name in failure output.
std::ostream &operator<<(std::ostream &os, const ValueCase &c) { return os << c.name; }

// Fixture with no state of its own; both suites below instantiate it.
class ValueCheck : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueCheck, GivesItsCode) {
    const auto &c = GetParam();
    // Each case's document is read once and judged by its error code alone.
    const auto res = read_values(c.doc);
    EXPECT_EQ(res.error, c.error) << c.doc;
    // ok must agree with the code, so a document reported as ok while carrying an error, or the
    // reverse, fails.
    EXPECT_EQ(res.ok, c.error == KLP_ERR_NONE) << c.doc;
    if (c.error != KLP_ERR_NONE) {
        // Checked on the whole result, so a refused document must deliver no record at all, not
        // even its accepted values.
        EXPECT_TRUE(res.data.empty()) << "nothing of a refused value is delivered";
    }
}

// 2^w - 1 and 2^w as decimal text, computed with GMP.
std::string pow2(unsigned w, long add = 0) {
    // GMP holds 2^64 and 2^128 exactly, which no built-in integer can.
    mpz_class v;
    mpz_ui_pow_ui(v.get_mpz_t(), 2, w);
    // add shifts the power: -1 gives the largest unsigned value and +1 one past the most negative
    // signed magnitude. For example, pow2(8, -1) is "255".
    v += add;
    // Decimal text, ready to paste into a document.
    return v.get_str();
}

// Two bounds are worth tracing. float_fix:16,q8 spans -2^15/256 = -128 to (2^15 - 1)/256 ≈
// 127.996, so 127.99 fits while 128 and -128.002 do not. A fixed width of 0 behaves as 64, giving
// 2^55 - 1 = 36028797018963967 as the largest integer with q8. Separately, -0 is refused for uint,
// the words nan, inf and ninf pass every numeric family and datetime, float text is never range
// checked, and leading zeros do not count toward overflow.
INSTANTIATE_TEST_SUITE_P(
    Families, ValueCheck,
    ::testing::Values(
        ValueCase{"uint8_max", ".k=<uint:8>255;", KLP_ERR_NONE},
        ValueCase{"uint8_over", ".k=<uint:8>256;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"uint8_negative", ".k=<uint:8>-1;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"uint_negative_zero", ".k=<uint:8>-0;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"sint8_min", ".k=<sint:8>-128;", KLP_ERR_NONE},
        ValueCase{"sint8_below", ".k=<sint:8>-129;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"sint8_max", ".k=<sint:8>127;", KLP_ERR_NONE},
        ValueCase{"sint8_over", ".k=<sint:8>128;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"uint1", ".k=<uint:1>1;.l=<uint:1>0;", KLP_ERR_NONE},
        ValueCase{"uint1_over", ".k=<uint:1>2;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"sint1", ".k=<sint:1>-1;", KLP_ERR_NONE},
        ValueCase{"sint1_one", ".k=<sint:1>1;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"inferred_uint_max", ".k=" + pow2(64, -1) + ";", KLP_ERR_NONE},
        ValueCase{"inferred_uint_over", ".k=" + pow2(64) + ";", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"uint64_max", ".k=<uint:64>" + pow2(64, -1) + ";", KLP_ERR_NONE},
        ValueCase{"uint64_far_over", ".k=<uint:64>99999999999999999999999;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"leading_zeros_do_not_overflow", ".k=<uint:8>000000000000000000000000255;", KLP_ERR_NONE},
        ValueCase{"sint64_min", ".k=<sint:64>-" + pow2(63) + ";", KLP_ERR_NONE},
        ValueCase{"sint64_below", ".k=<sint:64>-" + pow2(63, 1) + ";", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"inferred_sint_max", ".k=-" + pow2(63) + ";", KLP_ERR_NONE},
        ValueCase{"sint64_max", ".k=<sint:64>" + pow2(63, -1) + ";", KLP_ERR_NONE},
        ValueCase{"sint64_over", ".k=<sint:64>" + pow2(63) + ";", KLP_ERR_VALUE_OUT_OF_RANGE},
        // Wider integers are checked on their text: 2^64 is no overflow there.
        ValueCase{"uint128_past_64_bits", ".k=<uint:128>" + pow2(64) + ";", KLP_ERR_NONE},
        ValueCase{"uint128_max", ".k=<uint:128>" + pow2(128, -1) + ";", KLP_ERR_NONE},
        ValueCase{"uint128_over", ".k=<uint:128>" + pow2(128) + ";", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"sint128_min", ".k=<sint:128>-" + pow2(127) + ";", KLP_ERR_NONE},
        ValueCase{"sint128_below", ".k=<sint:128>-" + pow2(127, 1) + ";", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"uint65_negative", ".k=<uint:65>-1;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"hex_string", ".k=<uint:_16>\"ff\";", KLP_ERR_NONE},
        ValueCase{"hex_string_bad_digit", ".k=<uint:_16>\"fg\";", KLP_ERR_DIGIT_NOT_IN_BASE},
        ValueCase{"hex_max", ".k=<uint:_16>\"ffffffffffffffff\";", KLP_ERR_NONE},
        ValueCase{"hex_over", ".k=<uint:_16>\"10000000000000000\";", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"hex_sint_min", ".k=<sint:_16>\"-8000000000000000\";", KLP_ERR_NONE},
        ValueCase{"hex_sint_over", ".k=<sint:_16>\"8000000000000000\";", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"binary_string", ".k=<uint:8,_2>\"11111111\";", KLP_ERR_NONE},
        ValueCase{"binary_string_over", ".k=<uint:8,_2>\"100000000\";", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"binary_string_bad_digit", ".k=<uint:8,_2>\"102\";", KLP_ERR_DIGIT_NOT_IN_BASE},
        ValueCase{"base36_string", ".k=<uint:_36>\"zz\";", KLP_ERR_NONE},
        // '-' is a digit in bases 64 and 85, so no sign and no negative uint.
        ValueCase{"base64_dash_is_no_sign", ".k=<uint:_64>\"-A\";", KLP_ERR_DIGIT_NOT_IN_BASE},
        ValueCase{"base64_plus_is_a_digit", ".k=<uint:_64>\"+A\";", KLP_ERR_NONE},
        ValueCase{"base85_dash_is_a_digit", ".k=<uint:_85>\"-!\";", KLP_ERR_NONE},
        ValueCase{"empty_string_for_uint", ".k=<uint:8>\"\";", KLP_ERR_DIGIT_NOT_IN_BASE},
        ValueCase{"words_pass_every_numeric_family", ".a=<uint:8>nan;.b=<sint:8>inf;.c=<float:32>ninf;",
                  KLP_ERR_NONE},
        ValueCase{"word_passes_datetime", V11 + ".a=<datetime>nan;", KLP_ERR_NONE},
        ValueCase{"float_text_is_not_range_checked", ".k=<float:16>1e999999;", KLP_ERR_NONE},
        ValueCase{"float_string", ".k=<float:64>\"1.5e3\";", KLP_ERR_NONE},
        ValueCase{"float_string_not_a_number", ".k=<float:64>\"1.5x\";", KLP_ERR_DIGIT_NOT_IN_BASE},
        ValueCase{"float_dec", ".k=<float_dec:64>1.25;", KLP_ERR_NONE},
        ValueCase{"fixed_fits", ".k=<float_fix:16,q8>127.99;.l=<float_fix:16,q8>-128;", KLP_ERR_NONE},
        ValueCase{"fixed_over", ".k=<float_fix:16,q8>128;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"fixed_string_over", ".k=<float_fix:16,q8>\"-128.002\";", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"fixed_inf_word", ".k=<float_fix:16,q8>inf;", KLP_ERR_NONE},
        ValueCase{"fixed_width_0_is_64", ".k=<float_fix:q8>36028797018963967;", KLP_ERR_NONE},
        ValueCase{"fixed_width_0_over", ".k=<float_fix:q8>36028797018963968;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"uint_with_fraction", ".k=<uint:8>1.5;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"sint_with_exponent", ".k=<sint:8>1e2;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"datetime_with_fraction", V11 + ".k=<datetime>1.5;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"datetime_string", V11 + ".k=<datetime>\"5\";", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"utf8_number", ".k=<utf8>5;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"utf8_bool", ".k=<utf8>true;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"bool_number", ".k=<bool>1;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"bool_string", ".k=<bool>\"true\";", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"bool_keyword", ".k=<bool>off;", KLP_ERR_NONE},
        ValueCase{"uint_bool", ".k=<uint:8>true;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"uint_symbol", ".k=<uint:8>abc;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"uint_reference", ".k=<uint:8>&.a;", KLP_ERR_TYPE_VALUE_MISMATCH},
        ValueCase{"unannotated_symbol_and_reference", ".k=abc;.r=&.k;", KLP_ERR_NONE},
        ValueCase{"typed_null_passes", ".k=<uint:8>;.l=<uint:8>null;", KLP_ERR_NONE},
        ValueCase{"array_elements_checked_against_annotation", ".k=<uint:8>[256,1];",
                  KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"array_of_strings_in_base", ".k=<uint:8,_16>[\"ff\",\"0\"];", KLP_ERR_NONE}),
    [](const auto &info) { return std::string(info.param.name); });

// Where two checks could both refuse a value, the earlier one decides.
INSTANTIATE_TEST_SUITE_P(
    CompetingChecks, ValueCheck,
    ::testing::Values(
        // the sign of a uint before its digits
        ValueCase{"uint_sign_before_digits", ".k=<uint:8>\"-1x\";", KLP_ERR_VALUE_OUT_OF_RANGE},
        // digits before the fit to the type
        ValueCase{"digits_before_type_fit", ".k=<uint:8>\"1.5\";", KLP_ERR_DIGIT_NOT_IN_BASE},
        // digits before the range
        ValueCase{"digits_before_range", ".k=<uint:8>\"999x\";", KLP_ERR_DIGIT_NOT_IN_BASE},
        // the fit to the type before the range
        ValueCase{"type_fit_before_range", ".k=<uint:8>999.5;", KLP_ERR_TYPE_VALUE_MISMATCH},
        // the range before the inline unit
        ValueCase{"range_before_inline_unit", ".k=<uint:8,m>300 km;", KLP_ERR_VALUE_OUT_OF_RANGE},
        ValueCase{"inline_unit_differs_from_annotation", ".k=<float:64,m>5 km;", KLP_ERR_UNIT_MISMATCH},
        ValueCase{"inline_unit_equal_to_annotation", ".k=<float:64,m>5 m;", KLP_ERR_NONE},
        // the datetime gate before the family
        ValueCase{"datetime_gate_before_family", ".k=<uint:8>2024-01-01;", KLP_ERR_ILLEGAL_VALUE_TYPE},
        ValueCase{"datetime_family_after_gate", V11 + ".k=<uint:8>2024-01-01;", KLP_ERR_TYPE_VALUE_MISMATCH},
        // the unit on a literal before its family and its fields
        ValueCase{"datetime_unit_before_family", V11 + ".k=<uint:8>2024-13-01 m;", KLP_ERR_UNIT_ILLEGAL},
        // the family before the literal's fields
        ValueCase{"datetime_family_before_fields", V11 + ".k=<float:64>2024-13-01;", KLP_ERR_TYPE_VALUE_MISMATCH},
        // the literal's fields before the epoch
        ValueCase{"datetime_fields_before_epoch", V11 + ".k=<datetime:gps>2023-02-29;",
                  KLP_ERR_INVALID_DATETIME_LITERAL},
        ValueCase{"unit_on_annotated_datetime", V11 + ".k=<datetime>5 m;", KLP_ERR_UNIT_ILLEGAL},
        // the profile gate before the profile's own code
        ValueCase{"profile_gate_before_profile_code", V11 + ".k=5 ucum:zzz;", KLP_ERR_UNIT_ILLEGAL}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ValueText, DeliveredAsWrittenWithTheTypeInForce) {
    // Four values whose delivered text or inferred type is not the plain source digits.
    const auto res = read_values(".a=<uint:_16>\"Ff\";.b=-0;.c=on;.d=nan;");
    ASSERT_TRUE(res.ok);
    ASSERT_EQ(res.data.size(), 4u);
    // Digits in a base are delivered with their case unchanged, as the string token.
    EXPECT_EQ(res.data[0].text, "Ff");
    EXPECT_EQ(res.data[0].token, uint32_t{KLP_TOKEN_STRING});
    // -0 infers sint even though its value is zero, because the sign decides.
    EXPECT_EQ(res.data[1].type.family, uint32_t{KLP_FAMILY_SINT});
    // The keyword "on" is delivered as "true", unlike numbers, which keep their written text.
    EXPECT_EQ(res.data[2].text, "true");
    EXPECT_EQ(res.data[2].token, uint32_t{KLP_TOKEN_BOOL});
    // nan is a number token and infers the float family.
    EXPECT_EQ(res.data[3].token, uint32_t{KLP_TOKEN_NUMBER});
    EXPECT_EQ(res.data[3].type.family, uint32_t{KLP_FAMILY_FLOAT});
    // Only datetime values set has_frac; a string in a base has none.
    EXPECT_FALSE(res.data[0].has_frac);
}

// Randomised differential test of the range check: every width from 1 to
// 130 with values around both bounds, against GMP.
TEST(ValueRange, MatchesExactBoundsForEveryWidth) {
    gmp_randclass rng(gmp_randinit_default);
    // Fixed seed, so any failing width and probe can be reproduced.
    rng.seed(17);
    // Widths straddle 64 bits, where range checking moves from the accumulator to the text, and go
    // past 128.
    for (unsigned w = 1; w <= 130; ++w) {
        mpz_class umax, smin, smax;
        mpz_ui_pow_ui(umax.get_mpz_t(), 2, w);
        umax -= 1;
        // smax starts as 2^(w-1) and is negated for smin before 1 is taken off. For w = 8 that
        // gives smin -128, smax 127 and umax 255.
        mpz_ui_pow_ui(smax.get_mpz_t(), 2, w - 1);
        smin = -smax;
        smax -= 1;
        // The probes are each bound, one past each bound, and a random w-bit magnitude with both
        // signs.
        const mpz_class probes[] = {umax, umax + 1, smax, smax + 1, smin, smin - 1, rng.get_z_bits(w),
                                    -mpz_class(rng.get_z_bits(w))};
        for (const mpz_class &p : probes) {
            const std::string ws = std::to_string(w);
            // Acceptance is computed exactly with GMP; only non-negative values up to umax fit
            // uint.
            const bool u_ok = p >= 0 && p <= umax;
            const bool s_ok = p >= smin && p <= smax;
            EXPECT_EQ(read_values(".k=<uint:" + ws + ">" + p.get_str() + ";").ok, u_ok) << "uint:" << w << " " << p;
            EXPECT_EQ(read_values(".k=<sint:" + ws + ">" + p.get_str() + ";").ok, s_ok) << "sint:" << w << " " << p;
            // The same value as a base-16 string against sint. get_str(16) writes lowercase digits
            // with a leading '-' for negatives, a sign the hex_sint_min case accepts.
            EXPECT_EQ(read_values(".k=<sint:" + ws + ",_16>\"" + p.get_str(16) + "\";").ok, s_ok)
                << "sint:" << w << ",_16 " << p;
        }
    }
}

}  // namespace
