// The native unit text parser and the unit error codes.
#include "kelpix.h"
#include "kelpix_currency.h"
#include "klp_unit_parse.h"
#include "klp_unit_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A component as the tests write it: base id, exponent, prefix system, id.
struct C {
    value_base_unit_t base;
    int32_t exp;
    // A pfx of 0 means no prefix; expect_unit compares sys only when pfx is non-zero, so
    // unprefixed entries need not state a system.
    uint32_t sys = KLP_PREFIX_SI;
    uint32_t pfx = 0;
};

// Base ids the parser is expected to return, named after the spellings the tests map to them; for
// example, "mm" is expected to give m_ with a milli prefix.
constexpr value_base_unit_t s_ = 100002, m_ = 100003, g_ = 100004, B_ = 100001, b_ = 100000;
constexpr value_base_unit_t t_ = 100036, pt_ = 100079, sb_ = 100095, lb_ = 100054, USD_ = 900143;
// Prefix ids as the parser reports them in prefix.id.si; "km^2" is expected to give m_, exponent
// 2, prefix kilo (15).
constexpr uint32_t kilo = 15, milli = 10, micro = 9, mega = 16, deca = 13, pico = 7;

// The explicit length passes the whole std::string, embedded NUL bytes included, so the "m\0s"
// refused case reaches the parser intact.
value_unit_t parse(const std::string &text, bool *ok) {
    return klp_parse_unit_n(text.data(), static_cast<uint32_t>(text.size()), ok);
}

// Renders each used component as base^exponent/system:id for failure messages. It always prints
// prefix.id.si, whichever system the prefix belongs to.
std::string describe(const value_unit_t &u) {
    std::string s = "{";
    for (uint32_t i = 0; i < u.num_components; ++i) {
        const auto &c = u.components[i];
        s += " " + std::to_string(c.base) + "^" + std::to_string(c.exponent) + "/" +
             std::to_string(c.prefix.system) + ":" + std::to_string(c.prefix.id.si);
    }
    return s + " }";
}

// Checks the parse succeeds and matches want component by component. The check on unused trailing
// slots means a correct unit must also leave the rest of the array zeroed. Finally,
// klp_unit_error_code must agree and report KLP_ERR_NONE. An ASSERT failure returns from this
// helper only, not from the calling test.
void expect_unit(const std::string &text, const std::vector<C> &want) {
    bool ok = false;
    const value_unit_t u = parse(text, &ok);
    ASSERT_TRUE(ok) << text;
    ASSERT_EQ(u.num_components, want.size()) << text << " -> " << describe(u);
    for (size_t i = 0; i < want.size(); ++i) {
        const auto &c = u.components[i];
        EXPECT_EQ(c.base, want[i].base) << text << " component " << i;
        EXPECT_EQ(c.exponent, want[i].exp) << text << " component " << i;
        EXPECT_EQ(c.prefix.id.si, want[i].pfx) << text << " component " << i;
        if (want[i].pfx != 0) {
            EXPECT_EQ(c.prefix.system, want[i].sys) << text << " component " << i;
        }
    }
    // Entries past num_components stay zero.
    for (uint32_t i = u.num_components; i < KLP_UNIT_MAX_COMPONENTS; ++i) {
        const auto &c = u.components[i];
        EXPECT_TRUE(c.base == 0 && c.exponent == 0 && c.prefix.system == 0 && c.prefix.id.si == 0) << text;
    }
    EXPECT_EQ(klp_unit_error_code(text.data(), static_cast<uint32_t>(text.size())), KLP_ERR_NONE) << text;
}

// A refused parse must return a unit identical byte for byte to a value-initialised one, not just
// one with num_components at 0.
bool all_zero(const value_unit_t &u) {
    const value_unit_t zero{};
    return std::memcmp(&u, &zero, sizeof u) == 0;
}

// --- Accepted texts ------------------------------------------------------------

struct accept_case {
    const char *text;
    std::vector<C> want;
};

// Each accept_case passed to INSTANTIATE_TEST_SUITE_P below becomes a separate test instance.
class UnitAccepted : public ::testing::TestWithParam<accept_case> {};

TEST_P(UnitAccepted, ParsesToItsComponents) { expect_unit(GetParam().text, GetParam().want); }

// The product cases fix the sign rules. A '/' negates every later component at the same level, not
// just the next one: "kg/m*s" gives m^-1 and s^-1. A second '/' does not undo it: "m/s/s" gives
// s^-1 twice. A group after '/' has all its signs flipped: "m/(s/kg)" gives kg^+1. Components stay
// in text order and are never merged ("m*m" yields two), consecutive superscript digits form one
// number (the case expecting 23), and leading zeros are allowed ("m^007").
INSTANTIATE_TEST_SUITE_P(
    Texts, UnitAccepted,
    ::testing::Values(
        // Exponents, ASCII and superscript.
        accept_case{"m\xC2\xB2", {{m_, 2}}}, accept_case{"m^2", {{m_, 2}}}, accept_case{"m^+2", {{m_, 2}}},
        accept_case{"m\xE2\x81\xBB\xC2\xB2", {{m_, -2}}}, accept_case{"m^-2", {{m_, -2}}},
        accept_case{"m\xC2\xB2\xC2\xB3", {{m_, 23}}}, accept_case{"m^100", {{m_, 100}}},
        accept_case{"m^-100", {{m_, -100}}}, accept_case{"m^007", {{m_, 7}}},
        accept_case{"m\xE2\x81\xBB\xC2\xB9\xE2\x81\xB0\xE2\x81\xB0", {{m_, -100}}},
        accept_case{"m\xE2\x81\xBA\xC2\xB3", {{m_, 3}}}, accept_case{"s\xE2\x81\xB9", {{s_, 9}}},
        accept_case{"s\xE2\x81\xB4", {{s_, 4}}}, accept_case{"s\xC2\xB9", {{s_, 1}}},
        // Products, quotients and groups.
        accept_case{"kg\xC2\xB7m/s\xC2\xB2", {{g_, 1, 0, kilo}, {m_, 1}, {s_, -2}}},
        accept_case{"kg*m/s^2", {{g_, 1, 0, kilo}, {m_, 1}, {s_, -2}}},
        accept_case{"m/(s*kg)", {{m_, 1}, {s_, -1}, {g_, -1, 0, kilo}}},
        accept_case{"m/(s/kg)", {{m_, 1}, {s_, -1}, {g_, 1, 0, kilo}}},
        accept_case{"m/s/s", {{m_, 1}, {s_, -1}, {s_, -1}}},
        accept_case{"kg/m*s", {{g_, 1, 0, kilo}, {m_, -1}, {s_, -1}}},
        accept_case{"m/s/kg", {{m_, 1}, {s_, -1}, {g_, -1, 0, kilo}}},
        accept_case{"m*m", {{m_, 1}, {m_, 1}}}, accept_case{"(m)", {{m_, 1}}},
        accept_case{"(m*s)\xC2\xB7(kg)", {{m_, 1}, {s_, 1}, {g_, 1, 0, kilo}}},
        accept_case{"m/(s^-2)", {{m_, 1}, {s_, 2}}}, accept_case{"(m/s)/(kg/s)", {{m_, 1}, {s_, -1}, {g_, -1, 0, kilo}, {s_, 1}}},
        // No unit.
        accept_case{"no_unit", {}},
        // Prefixes: whole spellings shadow prefixed readings.
        accept_case{"min", {{100029, 1}}}, accept_case{"ft", {{100045, 1}}}, accept_case{"Pa", {{100011, 1}}},
        accept_case{"cd", {{100008, 1}}}, accept_case{"ha", {{100041, 1}}}, accept_case{"Gal", {{100097, 1}}},
        accept_case{"mil", {{100105, 1}}}, accept_case{"cwt_l", {{100191, 1}}}, accept_case{"PS", {{100122, 1}}},
        accept_case{"kat", {{100027, 1}}}, accept_case{"pt", {{pt_, 1}}}, accept_case{"ph", {{100096, 1}}},
        accept_case{"dB", {{100102, 1}}}, accept_case{"mph", {{100164, 1}}}, accept_case{"pH", {{100163, 1}}},
        accept_case{"cal_15", {{100251, 1}}}, accept_case{"perm_23C", {{100248, 1}}},
        accept_case{"mm", {{m_, 1, 0, milli}}}, accept_case{"dam", {{m_, 1, 0, deca}}},
        accept_case{"km^2", {{m_, 2, 0, kilo}}}, accept_case{"k~m", {{m_, 1, 0, kilo}}},
        accept_case{"k~Pa", {{100011, 1, 0, kilo}}}, accept_case{"kPa", {{100011, 1, 0, kilo}}},
        accept_case{"Mi~B", {{B_, 1, KLP_PREFIX_IEC, 2}}}, accept_case{"MiB", {{B_, 1, KLP_PREFIX_IEC, 2}}},
        accept_case{"kB", {{B_, 1, 0, kilo}}}, accept_case{"Kib", {{b_, 1, KLP_PREFIX_IEC, 1}}},
        accept_case{"k~t", {{t_, 1, 0, kilo}}}, accept_case{"p~pt", {{pt_, 1, 0, pico}}},
        accept_case{"u~sb", {{sb_, 1, 0, micro}}}, accept_case{"M~lb", {{lb_, 1, 0, mega}}},
        accept_case{"M~lbs", {{lb_, 1, 0, mega}}}, accept_case{"M~Btu", {{100068, 1, 0, mega}}},
        accept_case{"\xC2\xB5s", {{s_, 1, 0, micro}}}, accept_case{"\xCE\xBCs", {{s_, 1, 0, micro}}},
        accept_case{"us", {{s_, 1, 0, micro}}}, accept_case{"\xC2\xB5~s", {{s_, 1, 0, micro}}},
        accept_case{"mu", {{100039, 1, 0, milli}}}, accept_case{"da~m", {{m_, 1, 0, deca}}},
        accept_case{"Q~m\xE2\x81\xBB\xC2\xB9", {{m_, -1, 0, 24}}},
        // Currencies.
        accept_case{"$USD", {{USD_, 1}}}, accept_case{"$USDT", {{900196, 1}}},
        accept_case{"k$USD", {{USD_, 1, 0, kilo}}}, accept_case{"k~$USD", {{USD_, 1, 0, kilo}}},
        accept_case{"$EUR/m^2", {{900043, 1}, {m_, -2}}}, accept_case{"$USD^-1", {{USD_, -1}}},
        accept_case{"M$EUR\xC2\xB2", {{900043, 2, 0, mega}}},
        // Look-alike code points.
        accept_case{"\xE2\x84\xA6", {{100015, 1}}}, accept_case{"k\xCE\xA9", {{100015, 1, 0, kilo}}},
        accept_case{"\xE2\x84\xAB", {{100049, 1}}}, accept_case{"A\xCC\x8A", {{100049, 1}}},
        accept_case{"\xC3\x85\xC2\xB2", {{100049, 2}}}, accept_case{"\xE2\x80\xB0", {{100158, 1}}},
        accept_case{"\xC2\xB0" "C", {{100033, 1}}}, accept_case{"\xC2\xB0", {{100032, 1}}},
        accept_case{"\xC2\xB0\xC2\xB2", {{100032, 2}}}, accept_case{"\xE2\x80\xB0\xE2\x81\xB4", {{100158, 4}}},
        accept_case{"\xCE\x94\xC2\xB0" "C", {{100180, 1}}}, accept_case{"delta_celsius", {{100180, 1}}},
        accept_case{"\xCE\x94K", {{100180, 1}}}, accept_case{"\xCE\x94\xC2\xB0Ra", {{100181, 1}}},
        accept_case{"\xCE\x94\xC2\xB0" "F", {{100181, 1}}}));

// The per-mille sign (E2 80 B0) and superscript zero (E2 81 B0) differ in
// one byte.
TEST(UnitAccepted, PerMilleFollowedBySuperscriptZeroIsNoExponent) {
    // ok starts true, so the check fails if the parser leaves ok unwritten on failure.
    bool ok = true;
    (void)parse("\xE2\x80\xB0\xE2\x81\xB0\xE2\x81\xB0", &ok);
    EXPECT_FALSE(ok) << "exponent 00 is zero: the text is a name, and no unit has it";
}

// --- Refused texts -------------------------------------------------------------

struct refuse_case {
    std::string text;
    error_code_t code;
};

class UnitRefused : public ::testing::TestWithParam<refuse_case> {};

// A refusal must do three things: report ok false, return the all-zero unit, and have
// klp_unit_error_code give the same specific code for the same bytes.
TEST_P(UnitRefused, FailsWithItsErrorCode) {
    const refuse_case &c = GetParam();
    // Starting from true ensures the parser itself writes false rather than the test seeing a
    // leftover value.
    bool ok = true;
    const value_unit_t u = parse(c.text, &ok);
    EXPECT_FALSE(ok) << c.text;
    EXPECT_TRUE(all_zero(u)) << c.text << " -> " << describe(u);
    EXPECT_EQ(klp_unit_error_code(c.text.data(), static_cast<uint32_t>(c.text.size())), c.code) << c.text;
}

const error_code_t kIllegal = KLP_ERR_UNIT_ILLEGAL;

// Spaces anywhere are refused, as are a digit without '^' ("m2"), an exponent on a group
// ("(m/s)^2"), a term written against a group without an operator, a cut-off multi-byte sequence
// ("m\xC2") and a NUL inside the given length. A lowercase namespace before ':' hands the text to
// the profile parser. That parser returns PROFILE_UNKNOWN or PROFILE_UNSUPPORTED, but still
// ILLEGAL for native forms such as "ucum:m^2" or an empty body.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnitRefused,
    ::testing::Values(
        // Exponents.
        refuse_case{"m^101", kIllegal}, refuse_case{"m\xC2\xB9\xE2\x81\xB0\xC2\xB9", kIllegal},
        refuse_case{"m^0", kIllegal}, refuse_case{"m2", kIllegal}, refuse_case{"m^", kIllegal},
        refuse_case{"^2", kIllegal}, refuse_case{"\xC2\xB2", kIllegal}, refuse_case{"m^1000", kIllegal},
        refuse_case{"m^-101", kIllegal}, refuse_case{"m^--2", kIllegal}, refuse_case{"m^+-2", kIllegal},
        refuse_case{"m-2", kIllegal}, refuse_case{"m^2^2", kIllegal}, refuse_case{"m\xE2\x81\xBB", kIllegal},
        refuse_case{"\xE2\x81\xBB\xC2\xB2", kIllegal}, refuse_case{"m\xE2\x81\xB0", kIllegal},
        refuse_case{"m\xC2\xB9\xC2\xB9\xC2\xB9\xC2\xB9", kIllegal}, refuse_case{"m^ 2", kIllegal},
        // Structure.
        refuse_case{"()", kIllegal}, refuse_case{"m*", kIllegal}, refuse_case{"*m", kIllegal},
        refuse_case{"m**s", kIllegal}, refuse_case{"m//s", kIllegal}, refuse_case{"/m", kIllegal},
        refuse_case{"m /s", kIllegal}, refuse_case{"m/ s", kIllegal}, refuse_case{" m", kIllegal},
        refuse_case{"(m/s)^2", kIllegal}, refuse_case{"m(s)", kIllegal}, refuse_case{"(m)s", kIllegal},
        refuse_case{"(m", kIllegal}, refuse_case{"m)", kIllegal}, refuse_case{"((m)", kIllegal},
        refuse_case{"m\xC2\xB7", kIllegal}, refuse_case{"\xC2\xB7m", kIllegal},
        refuse_case{"m\xC2\xB7\xC2\xB7s", kIllegal}, refuse_case{"m\xC2", kIllegal},
        refuse_case{"m\xC2s", kIllegal}, refuse_case{"m*/s", kIllegal}, refuse_case{"m/*s", kIllegal},
        refuse_case{std::string("m\0s", 3), kIllegal}, refuse_case{std::string("m\0", 2), kIllegal},
        // No unit is a whole text at the top only.
        refuse_case{"(no_unit)", kIllegal}, refuse_case{"NO_UNIT", kIllegal}, refuse_case{"no_unit*m", kIllegal},
        refuse_case{"m*no_unit", kIllegal},
        // Names and prefixes.
        refuse_case{"pa", kIllegal}, refuse_case{"da", kIllegal}, refuse_case{"xyz", kIllegal},
        refuse_case{"mB", kIllegal}, refuse_case{"Kim", kIllegal}, refuse_case{"k%", kIllegal},
        refuse_case{"kpH", kIllegal}, refuse_case{"kPfd", kIllegal}, refuse_case{"q~b", kIllegal},
        refuse_case{"~m", kIllegal}, refuse_case{"k~~m", kIllegal}, refuse_case{"~~m", kIllegal},
        refuse_case{"k~", kIllegal}, refuse_case{"~", kIllegal}, refuse_case{"m~k", kIllegal},
        refuse_case{"K~m", kIllegal}, refuse_case{"kk~m", kIllegal}, refuse_case{"stat\xE2\x84\xA6", kIllegal},
        // Compact exceptions.
        refuse_case{"kt", kIllegal}, refuse_case{"ppt", kIllegal}, refuse_case{"usb", kIllegal},
        refuse_case{"Mlb", kIllegal}, refuse_case{"Mlbs", kIllegal}, refuse_case{"MBtu", kIllegal},
        refuse_case{"MBTU", kIllegal}, refuse_case{"Mbtu", kIllegal}, refuse_case{"kt^2", kIllegal},
        // Currencies.
        refuse_case{"$usd", kIllegal}, refuse_case{"$US", kIllegal}, refuse_case{"$USDX", kIllegal},
        refuse_case{"$", kIllegal}, refuse_case{"Ki$USD", kIllegal}, refuse_case{"~$USD", kIllegal},
        refuse_case{"x$USD", kIllegal}, refuse_case{"k~~$USD", kIllegal}, refuse_case{"$USD$", kIllegal},
        refuse_case{"$$USD", kIllegal}, refuse_case{"$XXX", kIllegal}, refuse_case{"$ USD", kIllegal},
        // Texts that do not begin with a namespace stay in the native syntax.
        refuse_case{"UCUM:m", kIllegal}, refuse_case{"-x:m", kIllegal}, refuse_case{"a_b:m", kIllegal},
        refuse_case{":m", kIllegal}, refuse_case{"$:m", kIllegal}, refuse_case{" ucum:m", kIllegal},
        // Namespaces go to the profile parser.
        refuse_case{"xyz:m", KLP_ERR_UNIT_PROFILE_UNKNOWN}, refuse_case{"u-1:m", KLP_ERR_UNIT_PROFILE_UNKNOWN},
        refuse_case{"ucu:m", KLP_ERR_UNIT_PROFILE_UNKNOWN}, refuse_case{"ucum:[pi]", KLP_ERR_UNIT_PROFILE_UNSUPPORTED},
        refuse_case{"qudt:CCY_USD", KLP_ERR_UNIT_PROFILE_UNSUPPORTED},
        refuse_case{"udunits:seconds since 1970-01-01", KLP_ERR_UNIT_PROFILE_UNSUPPORTED},
        refuse_case{"ucum:m^2", kIllegal}, refuse_case{"unece:KMH.m", kIllegal},
        refuse_case{"ucum:", kIllegal}));

// klp_parse_unit reads NUL-terminated text and klp_parse_unit_n a counted one. Both refuse a null
// pointer and empty text with the all-zero unit. A zero length is refused even when the pointer is
// non-null, as with "m" and 0. ok is reset to true before each call, so a stale false cannot pass
// the check.
TEST(UnitRefused, NullAndEmpty) {
    bool ok = true;
    EXPECT_TRUE(all_zero(klp_parse_unit_n(nullptr, 3, &ok)));
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(all_zero(klp_parse_unit_n("m", 0, &ok)));
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(all_zero(klp_parse_unit(nullptr, &ok)));
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(all_zero(klp_parse_unit("", &ok)));
    EXPECT_FALSE(ok);
    // The error-code function follows the same rule and gives KLP_ERR_UNIT_ILLEGAL for a null
    // pointer or a zero length.
    EXPECT_EQ(klp_unit_error_code(nullptr, 4), KLP_ERR_UNIT_ILLEGAL);
    EXPECT_EQ(klp_unit_error_code("m", 0), KLP_ERR_UNIT_ILLEGAL);
    // A null `ok` is allowed.
    EXPECT_EQ(klp_parse_unit_n("km", 2, nullptr).num_components, 1u);
    EXPECT_EQ(klp_parse_unit("km", nullptr).components[0].prefix.id.si, kilo);
}

TEST(UnitParse, LengthIsTakenAsGiven) {
    bool ok = false;
    // "ms" cut to one byte is the metre; no NUL is needed.
    const value_unit_t u = klp_parse_unit_n("ms", 1, &ok);
    ASSERT_TRUE(ok);
    // Reading "m" alone rather than "ms" shows that no byte past the given length is consulted.
    EXPECT_EQ(u.components[0].base, m_);
    EXPECT_EQ(u.components[0].prefix.id.si, 0u);
}

// --- Limits ----------------------------------------------------------------------

std::string nested(int pairs, const std::string &inner) {
    // Wraps inner in pairs levels of parentheses; nested(2, "m") is "((m))".
    return std::string(static_cast<size_t>(pairs), '(') + inner + std::string(static_cast<size_t>(pairs), ')');
}

// Sixteen levels are the deepest allowed, also when the group follows an operator. Seventeen are
// refused whether the group stands alone or follows "s*".
TEST(UnitLimits, SixteenNestedGroupsPassSeventeenFail) {
    expect_unit(nested(16, "m"), {{m_, 1}});
    expect_unit("s/" + nested(16, "m"), {{s_, 1}, {m_, -1}});
    bool ok = true;
    EXPECT_TRUE(all_zero(parse(nested(17, "m"), &ok)));
    EXPECT_FALSE(ok);
    // The comma expression runs parse for its effect on ok and then yields ok.
    EXPECT_FALSE((parse("s*" + nested(17, "m"), &ok), ok));
    // Deep nesting well past the limit is refused without recursing further.
    EXPECT_FALSE((parse(nested(100000, "m"), &ok), ok));
}

// Repeats term n times with sep between them and no trailing separator; joined(3, "m", "*") is
// "m*m*m".
std::string joined(int n, const std::string &term, const std::string &sep) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? sep : "") + term;
    return s;
}

// Exactly 32 components pass, matching KLP_UNIT_MAX_COMPONENTS as used in expect_unit; one more is
// refused with the all-zero unit.
TEST(UnitLimits, ThirtyTwoComponentsPassThirtyThreeFail) {
    std::vector<C> want(32, C{m_, 1});
    expect_unit(joined(32, "m", "*"), want);
    bool ok = true;
    EXPECT_TRUE(all_zero(parse(joined(33, "m", "*"), &ok)));
    EXPECT_FALSE(ok);
    // Counted across groups as well.
    EXPECT_FALSE((parse(joined(17, "m", "*") + "*(" + joined(16, "s", "*") + ")", &ok), ok));
    EXPECT_TRUE((parse(joined(16, "m", "*") + "/(" + joined(16, "s", "*") + ")", &ok), ok));
}

// --- The whole vocabulary ------------------------------------------------------

TEST(UnitVocabulary, EverySpellingParsesToItsId) {
    size_t n = 0;
    // bu_table ends with an entry whose name is null. Each spelling, passed with its stored
    // length, must read as that single base id with no prefix. So no table spelling may be split
    // into a prefix and another symbol.
    for (const bu_entry_t *e = bu_table; e->name != nullptr; ++e, ++n) {
        bool ok = false;
        const value_unit_t u = klp_parse_unit_n(e->name, e->len, &ok);
        ASSERT_TRUE(ok) << e->name;
        ASSERT_EQ(u.num_components, 1u) << e->name;
        EXPECT_EQ(u.components[0].base, e->id) << e->name;
        EXPECT_EQ(u.components[0].exponent, 1) << e->name;
        EXPECT_EQ(u.components[0].prefix.id.si, 0u) << e->name;
    }
    // The count pins the table size, so adding or removing a spelling makes this fail until the
    // number is updated.
    EXPECT_EQ(n, 745u);
}

TEST(UnitVocabulary, EveryNamedSymbolReadsBack) {
    // Every id in this range must have a symbol from base_unit_str that parses back to the same id
    // without a prefix, so the printed symbol is also a valid input.
    for (value_base_unit_t id = 100000; id <= 100263; ++id) {
        bool ok = false;
        const value_unit_t u = klp_parse_unit(base_unit_str(id), &ok);
        ASSERT_TRUE(ok) << id;
        ASSERT_EQ(u.num_components, 1u) << id;
        EXPECT_EQ(u.components[0].base, id) << base_unit_str(id);
        EXPECT_EQ(u.components[0].prefix.id.si, 0u) << base_unit_str(id);
    }
}

TEST(UnitVocabulary, EveryCurrencyCodeParses) {
    for (value_base_unit_t id = 900000; id <= 900215; ++id) {
        // Currency ids from 900000 to 900215 are written as '$' plus the code from
        // klp_currency_info.
        const std::string text = std::string("$") + klp_currency_info(id)->code;
        bool ok = false;
        const value_unit_t u = parse(text, &ok);
        ASSERT_TRUE(ok) << text;
        EXPECT_EQ(u.components[0].base, id);
        // An IEC prefix on a currency must be refused, whatever the code.
        EXPECT_FALSE((parse("Ki~" + text.substr(1), &ok), ok));
    }
}

// These spellings pass klp_unit_valid in the UnitValid table, yet the native parser has no
// spelling for them.
TEST(UnitVocabulary, ProfileOnlyUnitsHaveNoNativeSpelling) {
    bool ok = true;
    EXPECT_FALSE((klp_parse_unit("[IU]", &ok), ok));
    EXPECT_FALSE((klp_parse_unit("C62", &ok), ok));
}

// Writes a component in the explicit form: prefix, '~', symbol, '^' exponent.
std::string spell(const value_unit_component_t &c) {
    std::string s;
    if (c.prefix.id.si != 0)
        s += std::string(c.prefix.system == KLP_PREFIX_IEC ? iec_prefix_str(c.prefix.id.iec) : si_prefix_str(c.prefix.id.si)) + "~";
    if (klp_unit_is_currency(c.base)) s += "$";
    s += base_unit_str(c.base);
    if (c.exponent != 1) s += "^" + std::to_string(c.exponent);
    return s;
}

TEST(UnitVocabulary, RandomUnitsReadBackFromTheirExplicitSpelling) {
    // A fixed seed makes every run build the same 2000 texts, so a failure can be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> named(100000, 100263), cur(900000, 900215), pick(0, 9);
    // Component counts stay within 1 to 32 and exponents within -100 to 100, so every built unit
    // is within the limits and the parse must succeed.
    std::uniform_int_distribution<int> exp(-100, 100), ncomp(1, 32), sid(1, 24), iid(1, 10);
    for (int round = 0; round < 2000; ++round) {
        value_unit_t want{};
        const int n = ncomp(rng);
        std::string text;
        bool slash = false;
        for (int i = 0; i < n; ++i) {
            value_unit_component_t c{};
            // pick draws 0 to 9. A draw of 0 picks a currency about one time in ten, below 5 tries
            // a prefix about half the time, and below 3 makes that prefix IEC.
            c.base = pick(rng) == 0 ? cur(rng) : named(rng);
            c.exponent = exp(rng);
            // A zero exponent would not be a valid component, so it is replaced by 1.
            if (c.exponent == 0) c.exponent = 1;
            if (pick(rng) < 5) {
                value_unit_prefix_t p{};
                if (pick(rng) < 3) {
                    p.system = KLP_PREFIX_IEC;
                    p.id.iec = static_cast<uint32_t>(iid(rng));
                } else {
                    p.id.si = static_cast<uint32_t>(sid(rng));
                }
                // An invalid prefix/base pairing is dropped rather than kept, leaving the
                // component unprefixed so the wanted unit stays valid.
                if (klp_prefix_unit_valid(p, c.base)) c.prefix = p;
            }
            want.components[want.num_components++] = c;
            // Once a '/' is written, later components are written negated.
            value_unit_component_t written = c;
            // At most one top-level '/' is written, and the parser negates everything after it.
            // Writing those components negated makes the parse return the wanted sign: a wanted
            // s^-2 after the slash is written "s^2".
            if (slash) written.exponent = -written.exponent;
            if (i > 0) {
                if (!slash && pick(rng) == 0) {
                    slash = true;
                    // The slash is set here, after the earlier negation was skipped, so the
                    // component that follows the new '/' is negated here instead.
                    written.exponent = -c.exponent;
                    text += "/";
                } else {
                    text += pick(rng) < 5 ? "*" : "\xC2\xB7";
                }
            }
            text += spell(written);
        }
        bool ok = false;
        const value_unit_t got = parse(text, &ok);
        ASSERT_TRUE(ok) << text;
        // The whole struct is compared, so unused trailing slots must be zero just as in want,
        // which was value-initialised.
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << "\n" << describe(got) << "\n" << describe(want);
    }
}

// --- Namespaces and exponent helpers -------------------------------------------

TEST(ProfileNamespace, Detection) {
    // A namespace here is a non-empty run of lowercase letters, digits and '-' that does not begin
    // with '-', followed by ':'. Uppercase, '_', '$', spaces and '~' disqualify it, while an empty
    // remainder after ':' ("a:") still counts.
    struct {
        const char *text;
        bool has;
    } cases[] = {
        {"ucum:m", true}, {"qudt-qk:Mass", true}, {"x1:a", true},   {"a:", true},      {"a-:b", true},
        {"UCUM:m", false}, {"-x:m", false},       {":m", false},    {"a_b:m", false},  {"$a:m", false},
        {"a b:m", false},  {"abc", false},        {"m/s", false},   {"", false},       {"k~m:x", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(klpi_unit_has_profile(c.text, static_cast<uint32_t>(std::strlen(c.text))), c.has) << c.text;
    }
    // The ':' must lie within the given length.
    EXPECT_FALSE(klpi_unit_has_profile("ucum:m", 4));
    EXPECT_TRUE(klpi_unit_has_profile("ucum:m", 5));
    // A null pointer with a non-zero length is reported as having no namespace.
    EXPECT_FALSE(klpi_unit_has_profile(nullptr, 5));
}

TEST(UnitExponent, Conversions) {
    // Values within -100..100 convert unchanged both ways, 0 included.
    for (int32_t v : {-100, -1, 0, 1, 57, 100}) {
        EXPECT_EQ(klp_int_to_exponent(v), v);
        EXPECT_EQ(klp_exponent_to_int(v), v);
    }
    // Anything outside that range, including the int32 extremes, converts to 0.
    for (int32_t v : {-101, 101, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(klp_int_to_exponent(v), 0);
        EXPECT_EQ(klp_exponent_to_int(v), 0);
    }
}

// The constant holds one component with base 0, exponent 1 and no prefix; every slot after it has
// exponent 0.
TEST(NoUnitConstant, IsOneDimensionlessComponent) {
    EXPECT_EQ(klp_unit_no_unit.num_components, 1u);
    EXPECT_EQ(klp_unit_no_unit.components[0].base, 0u);
    EXPECT_EQ(klp_unit_no_unit.components[0].exponent, 1);
    EXPECT_EQ(klp_unit_no_unit.components[0].prefix.id.si, 0u);
    for (uint32_t i = 1; i < KLP_UNIT_MAX_COMPONENTS; ++i) EXPECT_EQ(klp_unit_no_unit.components[i].exponent, 0);
}

}  // namespace

namespace {

// Random texts built from the pieces the grammar cares about, plus stray
// bytes: whatever the parser answers must be a well-formed unit or the empty
// unit with ok false.
TEST(UnitParseRobustness, RandomTextsGiveValidUnitsOrClearFailure) {
    // The pieces include cut-off multi-byte sequences and lone continuation bytes, so the parser
    // is fed malformed encodings as well as grammar tokens.
    const char *pieces[] = {"m", "k", "~", "^", "-", "+", "2", "0", "1", "(", ")", "*", "/", "\xC2\xB7", "\xC2",
                            "\xB7", "\xE2\x81", "\xE2\x81\xBB", "\xC2\xB2", "\xE2\x81\xB0", "\xE2\x80\xB0", "$",
                            "USD", "no_unit", "ucum:", "s", "Mi", "B", "da", "Pa", "\xCE\xA9", "\xC2\xB0", "t"};
    std::mt19937 rng(12345);
    // The range runs one past the last index of pieces; drawing that extra value appends a random
    // byte instead of a piece.
    std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof pieces[0]);
    std::uniform_int_distribution<int> count(1, 40), byte(0, 255);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int n = count(rng);
        for (int i = 0; i < n; ++i) {
            const size_t k = pick(rng);
            if (k == sizeof pieces / sizeof pieces[0]) {
                text += static_cast<char>(byte(rng));
            } else {
                text += pieces[k];
            }
        }
        bool ok = false;
        const value_unit_t u = parse(text, &ok);
        // A refusal must still come with the all-zero unit, whatever bytes caused it.
        if (!ok) {
            ASSERT_TRUE(all_zero(u)) << text;
            continue;
        }
        ++accepted;
        // Accepted units must obey these invariants: at most 32 components, each with a non-zero
        // exponent in -100..100, a prefix valid for its base and a non-zero base. Trailing slots
        // must have exponent 0.
        ASSERT_LE(u.num_components, 32u) << text;
        for (uint32_t i = 0; i < u.num_components; ++i) {
            const auto &c = u.components[i];
            ASSERT_TRUE(c.exponent != 0 && c.exponent >= -100 && c.exponent <= 100) << text;
            ASSERT_TRUE(klp_prefix_unit_valid(c.prefix, c.base)) << text;
            ASSERT_NE(c.base, 0u) << text;
        }
        for (uint32_t i = u.num_components; i < KLP_UNIT_MAX_COMPONENTS; ++i) ASSERT_EQ(u.components[i].exponent, 0);
    }
    // Without this floor the loop could pass by refusing every text, which would leave the
    // invariant checks above unexercised.
    EXPECT_GT(accepted, 100) << "the generator should also produce valid units";
}

TEST(UnitParseRobustness, RandomAnnotationsStayInBounds) {
    const char *pieces[] = {"uint", "float", "float_fix", "datetime", ":", ",", " ", "_", "q", "8", "16", "64",
                            "gps", "m", "{", "}", "[", "]", "no_unit", "k~Pa", "ucum:"};
    std::mt19937 rng(54321);
    // Unlike the unit test above, the range ends at the last index, so no random bytes are mixed
    // in.
    std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof pieces[0] - 1);
    // Up to 200 pieces, some several bytes long, so many bodies run well past 256 bytes and stress
    // the output buffer.
    std::uniform_int_distribution<int> count(1, 200);
    for (int round = 0; round < 5000; ++round) {
        std::string body;
        const int n = count(rng);
        for (int i = 0; i < n; ++i) body += pieces[pick(rng)];
        bool type_ok, unit_ok, too_long;
        value_unit_t u;
        // ulen is a uint8_t, at most 255, so buf[ulen] always lies inside the 256-byte buffer.
        uint8_t ulen;
        // The buffer is exactly 256 bytes; ASan catches any write past it.
        std::vector<char> buf(256);
        klp_parse_type_annotation(body.data(), static_cast<uint32_t>(body.size()), &type_ok, &unit_ok, &too_long, &u,
                                  buf.data(), &ulen);
        if (ulen > 0) {
            // A non-empty unit text copied into buf must be NUL-terminated right after its ulen
            // bytes.
            ASSERT_EQ(buf[ulen], '\0');
        }
        if (too_long) {
            // Text cut off as too long must never be reported as a valid unit.
            ASSERT_FALSE(unit_ok);
        }
    }
}

}  // namespace
