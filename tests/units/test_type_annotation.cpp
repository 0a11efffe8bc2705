// Type annotations and datetime epochs.
#include "kelpix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Exercises klp_parse_type_annotation, which reads a family word and comma-separated parameters
// (width, _base, q fraction bits, epoch name, unit text) and reports through separate flags
// whether the type and the unit parsed. run poisons the output buffer and presets every flag to
// the opposite of its usual outcome before each call, so a value the parser never writes shows up,
// then copies out the unit text, which must be NUL-terminated right after its length. Accepted and
// refused bodies are table driven; further tests pin unit extraction, brace and bracket depth, the
// 255-byte limit, null arguments and the epoch table shared with the datetime helpers. parsed
// holds all outputs of one call.
struct parsed {
    value_type_spec_t spec;
    bool type_ok, unit_ok, unit_too_long;
    value_unit_t unit;
    std::string unit_text;
    uint8_t unit_len;
};

parsed run(const std::string &body) {
    parsed p{};
    char buf[256];
    // Any byte but NUL works here: the check below fails unless the parser itself writes the
    // terminator after the text.
    std::memset(buf, 0x5A, sizeof buf);
    // type and unit start false, too_long true and the length 99, so each must be written by the
    // parser for the expectations to pass.
    p.type_ok = p.unit_ok = false;
    p.unit_too_long = true;
    p.unit_len = 99;
    p.spec = klp_parse_type_annotation(body.data(), static_cast<uint32_t>(body.size()), &p.type_ok, &p.unit_ok,
                                       &p.unit_too_long, &p.unit, buf, &p.unit_len);
    if (p.unit_len > 0) {
        // The byte after the unit text must be the NUL the parser wrote.
        EXPECT_EQ(buf[p.unit_len], '\0') << body;
        p.unit_text.assign(buf, p.unit_len);
    }
    return p;
}

struct ok_case {
    const char *body;
    // For float_fix the base field holds the q fraction bits, and for datetime the epoch index
    // (gps 2, y2000 7, beidou 8); 0 stands for a parameter left out, and width 0 given explicitly
    // reads the same as none.
    uint32_t family, width, base;
};

class AnnotationAccepted : public ::testing::TestWithParam<ok_case> {};

TEST_P(AnnotationAccepted, GivesItsTypeSpec) {
    const ok_case &c = GetParam();
    const parsed p = run(c.body);
    EXPECT_TRUE(p.type_ok) << c.body;
    EXPECT_EQ(p.spec.family, c.family) << c.body;
    EXPECT_EQ(p.spec.width, c.width) << c.body;
    EXPECT_EQ(p.spec.base, c.base) << c.body;
    // A body with no unit still reports the unit as valid and not too long.
    EXPECT_TRUE(p.unit_ok) << c.body;
    EXPECT_FALSE(p.unit_too_long) << c.body;
}

// Width and base may come in either order, one run of blanks after ':' or ',' is skipped, and
// leading zeros are read as decimal; accepted uint bases run from 2 to 62 plus 64 and 85, while
// floats take only widths such as 16, 64, 96 and 32768.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AnnotationAccepted,
    ::testing::Values(ok_case{"uint", 3, 0, 0}, ok_case{"uint:8", 3, 8, 0}, ok_case{"uint:_16,64", 3, 64, 16},
                      ok_case{"uint:64,_16", 3, 64, 16}, ok_case{"uint: 8", 3, 8, 0}, ok_case{"uint:8, _16", 3, 8, 16},
                      ok_case{"uint:   8,   _16", 3, 8, 16}, ok_case{"uint:32768", 3, 32768, 0},
                      ok_case{"uint:0", 3, 0, 0}, ok_case{"uint:00008", 3, 8, 0}, ok_case{"uint:_64", 3, 0, 64},
                      ok_case{"uint:_85", 3, 0, 85}, ok_case{"uint:_2", 3, 0, 2}, ok_case{"uint:_62", 3, 0, 62},
                      ok_case{"uint:_0010", 3, 0, 10}, ok_case{"sint", 2, 0, 0}, ok_case{"sint:32768,_62", 2, 32768, 62},
                      ok_case{"float", 4, 0, 0}, ok_case{"float:64", 4, 64, 0}, ok_case{"float:16", 4, 16, 0},
                      ok_case{"float:96", 4, 96, 0}, ok_case{"float:32768", 4, 32768, 0},
                      ok_case{"float:_16", 4, 0, 16}, ok_case{"float:_10", 4, 0, 10},
                      ok_case{"float_fix", 5, 0, 0}, ok_case{"float_fix:16,q15", 5, 16, 15},
                      ok_case{"float_fix:q63", 5, 0, 63}, ok_case{"float_fix:q8,32", 5, 32, 8},
                      ok_case{"float_fix:256,q255", 5, 256, 255}, ok_case{"float_fix:q0", 5, 0, 0},
                      ok_case{"float_dec", 6, 0, 0}, ok_case{"float_dec:128", 6, 128, 0},
                      ok_case{"float_dec:16", 6, 16, 0}, ok_case{"bool", 7, 0, 0}, ok_case{"utf8", 1, 0, 0},
                      ok_case{"datetime", 8, 0, 0}, ok_case{"datetime:gps", 8, 0, 2},
                      ok_case{"datetime:gps,64", 8, 64, 2}, ok_case{"datetime:64,beidou", 8, 64, 8},
                      ok_case{"datetime:unix", 8, 0, 0}, ok_case{"datetime:y2000", 8, 0, 7},
                      ok_case{"datetime:32768", 8, 32768, 0}));

struct bad_case {
    const char *body;
    uint32_t family;  // the family still reported
};

class AnnotationRefused : public ::testing::TestWithParam<bad_case> {};

// Only the type flag and the family are checked: a known family word is still reported when a
// later parameter is refused, and 0 when the body does not start with one.
TEST_P(AnnotationRefused, ClearsTypeOk) {
    const bad_case &c = GetParam();
    const parsed p = run(c.body);
    EXPECT_FALSE(p.type_ok) << c.body;
    EXPECT_EQ(p.spec.family, c.family) << c.body;
}

// A known word followed by extra letters still reports that word's family ("float_de" reports
// float); a blank before ':' or after the last parameter, an empty parameter, the same kind of
// parameter twice even with equal or zero values, and a width above 32768 all refuse the type.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AnnotationRefused,
    ::testing::Values(
        // Family word.
        bad_case{"uintx", 3}, bad_case{"float_fixed", 5}, bad_case{"uint:", 3}, bad_case{"float_de", 4},
        bad_case{"Uint", 0}, bad_case{"int", 0}, bad_case{"x", 0}, bad_case{" uint", 0}, bad_case{"uint ", 3},
        bad_case{"float_decx", 6}, bad_case{"utf8:", 1},
        // Blanks and separators.
        bad_case{"uint:8 ", 3}, bad_case{"uint:8 ,_16", 3}, bad_case{"uint:8,", 3}, bad_case{"uint:8,,_16", 3},
        bad_case{"uint: ", 3}, bad_case{"uint:8, ", 3}, bad_case{"uint:,8", 3},
        // Repeated parameters, whatever their value.
        bad_case{"uint:8,8", 3}, bad_case{"uint:0,8", 3}, bad_case{"uint:_10,_10", 3}, bad_case{"float_fix:q8,q8", 5},
        bad_case{"float_fix:q0,q8", 5}, bad_case{"datetime:gps,gps", 8}, bad_case{"datetime:gps,unix", 8},
        // Widths.
        bad_case{"uint:32769", 3}, bad_case{"uint:4294967296", 3}, bad_case{"uint:99999999999999999999", 3},
        bad_case{"sint:32769", 2}, bad_case{"datetime:32769", 8}, bad_case{"uint:8x", 3},
        bad_case{"float:48", 4}, bad_case{"float:8", 4}, bad_case{"float:32800", 4}, bad_case{"float:32800", 4},
        bad_case{"float_dec:96", 6}, bad_case{"float_dec:8", 6}, bad_case{"float_fix:48", 5}, bad_case{"float_fix:512", 5},
        // Bases.
        bad_case{"sint:_64", 2}, bad_case{"sint:_85", 2}, bad_case{"uint:_1", 3}, bad_case{"uint:_63", 3},
        bad_case{"uint:_86", 3}, bad_case{"uint:_0", 3}, bad_case{"uint:_", 3}, bad_case{"uint:_10001", 3},
        bad_case{"uint:_99999999999999999999", 3}, bad_case{"uint:_1x", 3}, bad_case{"float:_8", 4},
        bad_case{"float:_2", 4}, bad_case{"float_fix:_10", 5}, bad_case{"float_dec:_10", 6},
        bad_case{"datetime:_10", 8},
        // Fraction bits.
        bad_case{"float_fix:16,q16", 5}, bad_case{"float_fix:q64", 5}, bad_case{"float_fix:q257", 5},
        bad_case{"float_fix:q1x", 5}, bad_case{"float_dec:q8", 6}, bad_case{"uint:q8", 3}, bad_case{"float:q8", 4},
        bad_case{"datetime:q8", 8},
        // Epochs.
        bad_case{"datetime:GPS", 8}, bad_case{"datetime:unix ", 8}, bad_case{"datetime:m", 8},
        bad_case{"datetime:no_unit", 8},
        // Units.
        bad_case{"float:64,m,s", 4}, bad_case{"utf8:8", 1}, bad_case{"bool:no_unit", 7}, bad_case{"utf8:m", 1},
        bad_case{"bool:_10", 7}));

TEST(AnnotationUnit, ParsedAndCopied) {
    // A unit may stand anywhere among the parameters; here it is the single component with base
    // 100003, and the base after it is still read.
    parsed p = run("float:64,m,_16");
    EXPECT_TRUE(p.type_ok);
    EXPECT_EQ(p.spec.family, 4u);
    EXPECT_EQ(p.spec.width, 64u);
    EXPECT_EQ(p.spec.base, 16u);
    EXPECT_TRUE(p.unit_ok);
    EXPECT_EQ(p.unit_text, "m");
    EXPECT_EQ(p.unit_len, 1);
    ASSERT_EQ(p.unit.num_components, 1u);
    EXPECT_EQ(p.unit.components[0].base, 100003u);

    // The SI prefix is written before '~'; k is prefix index 15.
    p = run("float:64,k~Pa");
    EXPECT_TRUE(p.type_ok && p.unit_ok);
    EXPECT_EQ(p.unit.components[0].base, 100011u);
    EXPECT_EQ(p.unit.components[0].prefix.id.si, 15u);

    // no_unit parses to zero components, but its text is still copied, all 7 bytes.
    p = run("float:64,no_unit");
    EXPECT_TRUE(p.type_ok && p.unit_ok);
    EXPECT_EQ(p.unit.num_components, 0u);
    EXPECT_EQ(p.unit_text, "no_unit");
    EXPECT_EQ(p.unit_len, 7);

    // A unit on an integer, and a unit before the width.
    p = run("uint:m/s,32");
    EXPECT_TRUE(p.type_ok && p.unit_ok);
    EXPECT_EQ(p.spec.width, 32u);
    // m/s gives two components, one per unit.
    EXPECT_EQ(p.unit.num_components, 2u);
    EXPECT_EQ(p.unit_text, "m/s");
}

TEST(AnnotationUnit, BadUnitKeepsTheType) {
    parsed p = run("float:64,xyz");
    EXPECT_TRUE(p.type_ok);
    // A unit that fails to parse clears only unit_ok: the type stays accepted, the text is still
    // copied and the unit record stays empty.
    EXPECT_FALSE(p.unit_ok);
    EXPECT_FALSE(p.unit_too_long);
    EXPECT_EQ(p.unit_text, "xyz");
    EXPECT_EQ(p.unit.num_components, 0u);
    // Any byte other than a digit, '_' or 'q' and a digit begins a unit: a
    // tab is no blank here.
    p = run("uint:\t8");
    EXPECT_TRUE(p.type_ok);
    EXPECT_FALSE(p.unit_ok);
    EXPECT_EQ(p.unit_text, "\t8");
    // Trailing blanks belong to the unit text.
    p = run("float:64, m ");
    EXPECT_TRUE(p.type_ok);
    EXPECT_FALSE(p.unit_ok);
    // Only the blank after the comma is skipped, so the text keeps its trailing blank and fails as
    // a unit.
    EXPECT_EQ(p.unit_text, "m ");
}

TEST(AnnotationUnit, CommasInsideBracesAndBrackets) {
    // A comma inside {} or [] does not end the unit text, so a width after the closing bracket is
    // still read.
    parsed p = run("float:64,ucum:{a,b}");
    EXPECT_TRUE(p.type_ok);
    EXPECT_EQ(p.unit_text, "ucum:{a,b}");
    p = run("float:ucum:[a,b],32");
    EXPECT_TRUE(p.type_ok);
    EXPECT_EQ(p.unit_text, "ucum:[a,b]");
    EXPECT_EQ(p.spec.width, 32u);
    // A closing byte never takes the depth below 0.
    p = run("float:}m,32");
    EXPECT_TRUE(p.type_ok);
    EXPECT_EQ(p.unit_text, "}m");
    EXPECT_EQ(p.spec.width, 32u);
    // Brace and bracket depths are counted separately: "{]" keeps the brace open.
    p = run("float:{],32");
    EXPECT_TRUE(p.type_ok);
    EXPECT_EQ(p.unit_text, "{],32");
    // With the brace still open, ",32" is part of the unit text and no width is set.
    EXPECT_EQ(p.spec.width, 0u);
}

TEST(AnnotationUnit, NestingAndLengthLimits) {
    // 16 braces deep is accepted as text (it is no valid unit, but not refused for depth).
    parsed p = run("float:64," + std::string(16, '{') + std::string(16, '}'));
    EXPECT_TRUE(p.type_ok);
    EXPECT_FALSE(p.unit_too_long);
    EXPECT_EQ(p.unit_len, 32);
    // 17 deep: refused, not "too long", nothing copied.
    p = run("float:64," + std::string(17, '[') + std::string(17, ']'));
    EXPECT_TRUE(p.type_ok);
    EXPECT_FALSE(p.unit_ok);
    EXPECT_FALSE(p.unit_too_long);
    EXPECT_EQ(p.unit_len, 0);
    // 17 deep and also too long: still reported as too deep.
    p = run("float:64," + std::string(17, '{') + std::string(300, 'm'));
    // Depth is judged before length, so a text both too deep and too long is not flagged too long.
    EXPECT_FALSE(p.unit_ok);
    EXPECT_FALSE(p.unit_too_long);
    // 255 bytes fit; 256 bytes are too long; parsing goes on after them.
    std::string unit255 = "m";
    while (unit255.size() + 2 <= 255) unit255 += "*m";
    // The loop already reaches 255 bytes ending in 'm'; resize cuts the appended '*' again,
    // leaving exactly 255.
    unit255 += "*";
    unit255.resize(255, 'm');
    p = run("float:64," + unit255);
    EXPECT_TRUE(p.type_ok);
    EXPECT_FALSE(p.unit_too_long);
    EXPECT_EQ(p.unit_len, 255);
    EXPECT_EQ(p.unit_text, unit255);
    p = run("float:64," + std::string(256, 'm'));
    EXPECT_TRUE(p.type_ok);
    EXPECT_FALSE(p.unit_ok);
    // 256 bytes: flagged too long, unit refused, nothing copied.
    EXPECT_TRUE(p.unit_too_long);
    EXPECT_EQ(p.unit_len, 0);
    // The refused over-long unit still lets the later base and width be read.
    p = run("float:" + std::string(256, 'm') + ",_16,64");
    EXPECT_TRUE(p.type_ok);
    EXPECT_TRUE(p.unit_too_long);
    EXPECT_EQ(p.spec.width, 64u);
    EXPECT_EQ(p.spec.base, 16u);
    p = run("float:" + std::string(256, 'm') + ",_8");
    EXPECT_FALSE(p.type_ok) << "parameters after a refused unit are still checked";
}

TEST(AnnotationUnit, ProfileUnitsGoToTheProfileParser) {
    const parsed p = run("float:64,xyz:m");
    EXPECT_TRUE(p.type_ok);
    EXPECT_FALSE(p.unit_ok);
    // The parser only copies the text; klp_unit_error_code on that text reports the "xyz:" profile
    // prefix as unknown.
    EXPECT_EQ(klp_unit_error_code(p.unit_text.data(), p.unit_len), KLP_ERR_UNIT_PROFILE_UNKNOWN);
}

TEST(AnnotationEntry, NullAndEmptyBody) {
    // Every out-parameter starts with a wrong value, and the unit record is filled with 0xFF
    // bytes, so the resets below are visible.
    bool type_ok = true, unit_ok = false, too_long = true;
    value_unit_t u;
    std::memset(&u, 0xFF, sizeof u);
    uint8_t ulen = 9;
    char buf[256];
    // A null body is refused, yet every out-parameter is reset: unit valid, not too long, length
    // 0, empty spec.
    value_type_spec_t t = klp_parse_type_annotation(nullptr, 5, &type_ok, &unit_ok, &too_long, &u, buf, &ulen);
    EXPECT_FALSE(type_ok);
    EXPECT_TRUE(unit_ok);
    EXPECT_FALSE(too_long);
    EXPECT_EQ(ulen, 0);
    EXPECT_EQ(u.num_components, 0u);
    EXPECT_EQ(u.components[31].base, 0u) << "the unit is cleared whole";
    EXPECT_EQ(t.family, 0u);
    EXPECT_EQ(t.width, 0u);
    EXPECT_EQ(t.base, 0u);
    type_ok = true;
    // len 0 reads nothing, so even a valid family word is refused with family 0.
    t = klp_parse_type_annotation("uint", 0, &type_ok, &unit_ok, &too_long, &u, buf, &ulen);
    EXPECT_FALSE(type_ok);
    EXPECT_EQ(t.family, 0u);
    // Null out-parameters are tolerated.
    t = klp_parse_type_annotation("uint:8,m", 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(t.width, 8u);
    // Only `len` bytes are read.
    type_ok = false;
    // The first 6 bytes are "uint:8", so the base parameter after them is never seen.
    t = klp_parse_type_annotation("uint:8,_16", 6, &type_ok, &unit_ok, &too_long, &u, buf, &ulen);
    EXPECT_TRUE(type_ok);
    EXPECT_EQ(t.width, 8u);
    EXPECT_EQ(t.base, 0u);
}

TEST(Epochs, Table) {
    const struct {
        const char *name;
        uint32_t mjd;
    } want[] = {{"unix", 40587}, {"tai", 36204},     {"gps", 44244},   {"mjd", 0},        {"ntp", 15020},
                {"galileo", 51412}, {"glonass", 50083}, {"y2000", 51544}, {"beidou", 53736}};
    // The nine epochs in table order with name, length and MJD; a datetime spec's base is the
    // index into this order.
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(klp_epoch_table[i].name, want[i].name);
        EXPECT_EQ(klp_epoch_table[i].len, std::strlen(want[i].name));
        EXPECT_EQ(klp_epoch_table[i].mjd, want[i].mjd);
        EXPECT_EQ(klpx_datetime_epoch_index(want[i].name), static_cast<int32_t>(i));
        // A datetime spec with base i names epoch i.
        const value_type_spec_t vt{KLP_FAMILY_DATETIME, 0, i};
        EXPECT_STREQ(klpx_datetime_epoch_name(vt), want[i].name);
        EXPECT_EQ(klpx_datetime_epoch_mjd(vt), want[i].mjd);
        // The annotation parser uses the same table.
        const parsed p = run(std::string("datetime:") + want[i].name);
        EXPECT_TRUE(p.type_ok);
        EXPECT_EQ(p.spec.base, i);
    }
}

TEST(Epochs, Lookups) {
    // Lookup is exact and case-sensitive; an empty or null name gives index 0, the first epoch.
    EXPECT_EQ(klpx_datetime_epoch_index("y2000"), 7);
    EXPECT_EQ(klpx_datetime_epoch_index("Unix"), -1);
    EXPECT_EQ(klpx_datetime_epoch_index("unix "), -1);
    EXPECT_EQ(klpx_datetime_epoch_index("un"), -1);
    EXPECT_EQ(klpx_datetime_epoch_index("unixx"), -1);
    EXPECT_EQ(klpx_datetime_epoch_index(""), 0);
    EXPECT_EQ(klpx_datetime_epoch_index(nullptr), 0);
    // A base past the table or a non-datetime family falls back to the first epoch's name and MJD,
    // while base 3 is the epoch whose MJD is 0.
    EXPECT_STREQ(klpx_datetime_epoch_name(value_type_spec_t{8, 0, 9}), "unix");
    EXPECT_STREQ(klpx_datetime_epoch_name(value_type_spec_t{2, 0, 3}), "unix");
    EXPECT_EQ(klpx_datetime_epoch_mjd(value_type_spec_t{8, 0, 3}), 0u);
    EXPECT_EQ(klpx_datetime_epoch_mjd(value_type_spec_t{8, 0, 0xFFFFFFFFu}), 40587u);
    EXPECT_EQ(klpx_datetime_epoch_mjd(value_type_spec_t{4, 0, 2}), 40587u);
}

}  // namespace
