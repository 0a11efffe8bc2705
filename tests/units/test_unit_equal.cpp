// Unit equality and validity.
#include "kelpix.h"
#include "unit_builders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using unit_test::U;

// One pair of unit texts in the syntax of unit_test::U and whether they should compare equal; the
// loop checks each pair in both orders, so every expected answer must hold symmetrically.
struct EqualCase {
    const char *a;
    const char *b;
    bool equal;
};

// The table shows equality ignores component order ("m s" equals "s m") but does not merge
// repeats: "m^2" differs from "m m", and "m m s" differs from "m s s". The cancelling pair in "ΔK
// m m^-1" does not make it equal "K m", while "ΔK m" does.
TEST(UnitEqual, Cases) {
    const EqualCase cases[] = {
        {"", "", true},
        {"", "1", false},
        {"1", "1", true},
        {"m s", "s m", true},
        {"m m", "m m", true},
        {"m m", "m s", false},
        {"m s", "m m", false},
        {"m m s", "m s s", false},
        {"k~m", "k~m", true},
        {"k~m", "m", false},
        {"!s:0~m", "!i:0~m", true},
        {"!s:3~b", "!i:3~b", false},
        {"J k~g^-1 ΔK^-1", "J k~g^-1 K^-1", true},
        {"ΔK", "K", false},
        {"ΔK m m^-1", "K m m^-1", false},
        {"ΔK m", "K m", true},
        {"N", "k~g m s^-2", false},
        {"m^2", "m m", false},
        {"m^-1", "m^-1", true},
        {"m^2", "m^-2", false},
        {"$USD", "$USD", true},
        {"k~$USD", "$USD", false},
    };
    for (const EqualCase &c : cases) {
        // Labels any failure below with both texts, so a failing row in the table can be
        // identified.
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(klp_unit_equal(U(c.a), U(c.b)), c.equal);
        // The reversed call catches an equality that only holds when its arguments are given in
        // one order.
        EXPECT_EQ(klp_unit_equal(U(c.b), U(c.a)), c.equal);
    }
}

// The count of 40 is beyond what equality reads; only the first 32 slots are filled. b holds a's
// components reversed (a[0] is m^1, b[31] is m^1), so a match means order is ignored. Setting
// b[0], which holds m^32, to exponent 99 leaves a's m^32 without a partner, so the units must then
// differ.
TEST(UnitEqual, ReadsOnlyTheFirst32Components) {
    value_unit_t a{}, b{};
    a.num_components = b.num_components = 40;
    for (uint32_t i = 0; i < 32; ++i) a.components[i] = b.components[31 - i] = unit_test::C("m^" + std::to_string(i + 1));
    EXPECT_TRUE(klp_unit_equal(a, b));
    b.components[0].exponent = 99;
    EXPECT_FALSE(klp_unit_equal(a, b));
}

// Exponents from -100 to 100 pass except 0. "#900215" is accepted and "#900216" is not. Some
// prefixes are refused on some symbols ("m~b", "!i:11~B"), and "[IU] C62" is valid here even
// though the parser has no native spelling for it.
TEST(UnitValid, Cases) {
    struct Case {
        const char *unit;
        bool valid;
    } cases[] = {
        {"", true},          {"1", true},          {"m^100", true},      {"m^-100", true},  {"m^0", false},
        {"m^101", false},    {"m^-101", false},    {"#99999", false},    {"#900216", false}, {"#900215", true},
        {"k~b", true},       {"Ki~B", true},       {"m~b", false},       {"!i:1~$USD", false}, {"k~$USD", true},
        {"!i:0~$USD", false}, {"[IU] C62", true},  {"!s:25~m", false},   {"!i:11~B", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(klp_unit_valid(U(c.unit)), c.valid) << c.unit;
    }
    value_unit_t prefix_system{};
    prefix_system.num_components = 1;
    prefix_system.components[0] = unit_test::C("m");
    // Only the prefix system differs from an otherwise valid "m", so the refusal rests on system
    // value 2 alone.
    prefix_system.components[0].prefix.system = 2;
    EXPECT_FALSE(klp_unit_valid(prefix_system));
    value_unit_t many{};
    // Every array slot holds a valid "m", so only the count decides: 33 is refused and 32, set
    // just below, is accepted.
    many.num_components = 33;
    for (auto &c : many.components) c = unit_test::C("m");
    EXPECT_FALSE(klp_unit_valid(many));
    many.num_components = 32;
    EXPECT_TRUE(klp_unit_valid(many));
}

}  // namespace
