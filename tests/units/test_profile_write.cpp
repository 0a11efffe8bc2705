// Units written as profile codes: chosen codes and prefixes, refusals, and
// read-back through the unit parser as the independent check.
#include "kelpix.h"
#include "klp_profile_impl.h"
#include "klp_unit_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFail = KLP_UNIT_TEXT_FAILED;
constexpr value_base_unit_t s_ = 100002, m_ = 100003, A_ = 100005, t_ = 100036, K_ = 100006, b_ = 100000;

struct C {
    value_base_unit_t base;
    int32_t exp;
    uint32_t sys = KLP_PREFIX_SI;
    uint32_t pfx = 0;
};

value_unit_t make(const std::vector<C> &cs) {
    value_unit_t u{};
    for (const C &c : cs) {
        auto &out = u.components[u.num_components++];
        out.base = c.base;
        out.exponent = c.exp;
        out.prefix.system = c.sys;
        out.prefix.id.si = c.pfx;
    }
    return u;
}

// The spelling, or "<fail>".
std::string spell(const char *ns, const value_unit_t &u, uint32_t bufsize = 512) {
    std::vector<char> buf(bufsize == 0 ? 1 : bufsize);
    const uint32_t n = klp_unit_to_profile(ns, u, bufsize == 0 ? buf.data() : buf.data(), bufsize);
    if (n == kFail) return "<fail>";
    EXPECT_EQ(std::strlen(buf.data()), n);
    return std::string(buf.data(), n);
}

// The SI prefix id of a decimal exponent.
uint32_t si_id(int32_t decade) {
    for (const auto &row : si_decade_tab)
        if (row.decade == decade) return row.id;
    ADD_FAILURE() << "no SI prefix for " << decade;
    return 0;
}

struct write_case {
    const char *ns;
    std::vector<C> unit;
    const char *text;  // null: refused
};

TEST(ProfileWrite, ChosenSpellings) {
    const write_case cases[] = {
        {"ucum", {{m_, 1, 0, 15}, {s_, -2}}, "km.s-2"},
        {"udunits", {{m_, 1, 0, 15}, {s_, -2}}, "km.s-2"},
        {"unece", {{A_, 1, 0, 10}}, "4K"},
        {"unece", {{A_, 1, 0, 15}}, "B22"},
        {"unece", {{A_, 1}}, "AMP"},
        {"unece", {{A_, 1, 0, 17}}, nullptr},  // no row of decade 9, no prefixes
        {"ucum", {}, "1"},
        {"udunits", {}, "1"},
        {"unece", {}, nullptr},
        {"cf", {{K_, 1}}, nullptr},
        {"cf", {}, nullptr},
        {"qudt", {{A_, 1, 0, 5}}, "AttoA"},
        {"qudt-qk", {{A_, 1}}, "ElectricCurrent"},
        {"qudt-qk", {{100180, 1}}, "TemperatureDifference"},
        {"om", {{A_, 1, 0, 3}}, "yoctoampere"},
        {"udunits", {{100245, 1}}, "blondel"},
        // A kilotonne is not the knot, a femtotonne not the foot.
        {"udunits", {{t_, 1, 0, 15}}, "kilot"},
        {"udunits", {{t_, 1, 0, 6}}, "femtot"},
        // Rows are tried in table order: the micron comes before the metre.
        {"udunits", {{m_, 1, 0, 9}}, "micron"},
        {"udunits", {{m_, 1, 0, 12}}, "dm"},
        {"ucum", {{100049, 1}}, "Ao"},
        {"ucum", {{m_, 2, 0, 15}}, "km2"},
        {"ucum", {{m_, -100}}, "m-100"},
        {"ucum", {{m_, 1}, {m_, 1}}, "m.m"},
        // Flat profiles spell one component with exponent 1 only.
        {"unece", {{A_, 2}}, nullptr},
        {"unece", {{A_, 1}, {s_, 1}}, nullptr},
        // Binary multiples need a row of their own.
        {"qudt", {{b_, 1, KLP_PREFIX_IEC, 4}}, "TebiBIT"},
        {"qudt", {{b_, 1, KLP_PREFIX_IEC, 1}}, nullptr},
        {"om", {{b_, 1, KLP_PREFIX_IEC, 1}}, "kibibit"},
        {"ucum", {{b_, 1, KLP_PREFIX_IEC, 1}}, nullptr},
        // Currencies, the dimensionless base and opaque ids of another profile.
        {"ucum", {{900143, 1}}, nullptr},
        {"ucum", {{0, 1}}, nullptr},
        {"ucum", {{300000, 1}}, nullptr},
        {"unece", {{200000, 1}}, nullptr},
        // Opaque ids: an IEC prefix never, an SI prefix only on a metric atom.
        {"ucum", {{200000, 1, 0, 10}}, "m[IU]"},
        {"ucum", {{200000, 2}}, "[IU]2"},
        {"ucum", {{200000, 1, KLP_PREFIX_IEC, 1}}, nullptr},
        {"ucum", {{200001, 1, 0, 15}}, nullptr},
        // Invalid units.
        {"ucum", {{m_, 0}}, nullptr},
        {"ucum", {{m_, 101}}, nullptr},
        {"ucum", {{99999, 1}}, nullptr},
    };
    for (const write_case &c : cases) {
        const value_unit_t u = make(c.unit);
        SCOPED_TRACE(std::string(c.ns) + " -> " + (c.text ? c.text : "<fail>"));
        EXPECT_EQ(spell(c.ns, u), c.text ? c.text : "<fail>");
        if (c.text == nullptr) continue;
        // The text reads back as the same unit through the unit parser.
        const std::string full = std::string(c.ns) + ":" + c.text;
        bool ok = false;
        const value_unit_t back = klp_parse_unit(full.c_str(), &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(klp_unit_equal(back, u));
    }
}

TEST(ProfileWrite, ArgumentsAndBuffers) {
    const value_unit_t u = make({{m_, 1, 0, 15}, {s_, -2}});  // "km.s-2", 6 bytes
    char buf[16];
    EXPECT_EQ(klp_unit_to_profile(nullptr, u, buf, sizeof buf), kFail);
    EXPECT_EQ(klp_unit_to_profile("xyz", u, buf, sizeof buf), kFail);
    EXPECT_EQ(klp_unit_to_profile("UCUM", u, buf, sizeof buf), kFail);
    EXPECT_EQ(klp_unit_to_profile("ucum", u, nullptr, sizeof buf), kFail);
    EXPECT_EQ(klp_unit_to_profile("ucum", u, buf, 1), kFail);
    EXPECT_EQ(klp_unit_to_profile("ucum", u, buf, 6), kFail);  // one byte short
    EXPECT_EQ(klp_unit_to_profile("ucum", u, buf, 7), 6u);
    EXPECT_STREQ(buf, "km.s-2");
    EXPECT_EQ(klp_unit_to_ucum(u, buf, 7), 6u);
    EXPECT_STREQ(buf, "km.s-2");
    // "1" needs two bytes.
    EXPECT_EQ(klp_unit_to_ucum(value_unit_t{}, buf, 2), 1u);
    EXPECT_STREQ(buf, "1");
}

TEST(ProfileWrite, ProfileOnlyUnits) {
    char buf[64];
    const value_unit_t miu = make({{200000, 1, 0, 10}});
    ASSERT_EQ(klpi_unit_profile_spelling(miu, buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "ucum:m[IU]");
    EXPECT_EQ(klpi_unit_profile_spelling(miu, buf, 11), 10u);
    EXPECT_EQ(klpi_unit_profile_spelling(miu, buf, 10), kFail);
    EXPECT_EQ(klpi_unit_profile_spelling(miu, buf, 5), kFail);  // not even "ucum:"
    EXPECT_EQ(klpi_unit_profile_spelling(miu, nullptr, 64), kFail);
    // UCUM and UN/ECE ids in one unit: no vocabulary spells both.
    EXPECT_EQ(klpi_unit_profile_spelling(make({{200000, 1}, {300000, 1}}), buf, sizeof buf), kFail);
    EXPECT_EQ(klpi_unit_profile_spelling(make({{m_, 1}}), buf, sizeof buf), kFail);
    EXPECT_EQ(klpi_unit_profile_spelling(value_unit_t{}, buf, sizeof buf), kFail);
    ASSERT_NE(klpi_unit_profile_spelling(make({{200000, 1}, {100028, -1}}), buf, sizeof buf), kFail);
    EXPECT_STREQ(buf, "ucum:[IU].L-1");

    // The printer hands such units to the profile speller.
    EXPECT_EQ(klp_unit_to_string(miu, buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "ucum:m[IU]");
    const uint32_t n = klp_unit_to_string_ex(make({{300000, 1}}), buf, sizeof buf,
                                             KLP_UNIT_FLAG_REDUCE | KLP_UNIT_FLAG_ASCII);
    EXPECT_EQ(n, std::strlen(buf));
    EXPECT_EQ(std::string(buf).rfind("unece:", 0), 0u);

    EXPECT_FALSE(klp_unit_is_profile_only(value_unit_t{}));
    EXPECT_TRUE(klp_unit_is_profile_only(miu));
    EXPECT_TRUE(klp_unit_is_profile_only(make({{m_, 1}, {300024, 1}})));
    EXPECT_FALSE(klp_unit_is_profile_only(make({{m_, 1}, {200040, 1}, {299999, 1}, {300025, 1}})));
    // Only the first 32 components are looked at, whatever the count says.
    value_unit_t many = make({{m_, 1}});
    for (uint32_t i = 1; i < KLP_UNIT_MAX_COMPONENTS; ++i) many.components[i] = many.components[0];
    many.num_components = 40;
    EXPECT_FALSE(klp_unit_is_profile_only(many));
}

// Every reverse row spells its own unit, in its own profile, and the text
// reads back as that unit.
TEST(ProfileWrite, EveryReverseRowWritesAndReadsBack) {
    for (uint32_t i = 0; i < 7; ++i) {
        const klp_profile_t &p = klp_profiles[i];
        for (uint32_t r = 0; r < p.rev_count; ++r) {
            const klp_prof_rev_t &row = p.rev[r];
            const value_unit_t u = row.iec != 0 ? make({{row.base, 1, KLP_PREFIX_IEC, row.iec}})
                                                : make({{row.base, 1, KLP_PREFIX_SI, si_id(row.decade)}});
            const std::string text = spell(p.ns, u);
            ASSERT_NE(text, "<fail>") << p.ns << ":" << std::string(row.code, row.len);
            bool ok = false;
            const value_unit_t back = klp_parse_unit((std::string(p.ns) + ":" + text).c_str(), &ok);
            EXPECT_TRUE(ok && klp_unit_equal(back, u)) << p.ns << ":" << text;
        }
    }
}

// Random units over the bases the profiles know, with random prefixes and
// exponents: whatever is written reads back through the unit parser as the
// same unit, and the algebraic profiles spell most of them.
TEST(ProfileWrite, RandomUnitsReadBack) {
    std::mt19937 rng(77);
    for (uint32_t i = 0; i < 7; ++i) {
        const klp_profile_t &p = klp_profiles[i];
        if (p.rev_count == 0) continue;
        uint32_t written = 0;
        const uint32_t rounds = 3000;
        for (uint32_t round = 0; round < rounds; ++round) {
            const uint32_t n = p.grammar == KLP_PROF_FLAT ? 1 : 1 + rng() % 4;
            value_unit_t u{};
            for (uint32_t k = 0; k < n; ++k) {
                const klp_prof_rev_t &row = p.rev[rng() % p.rev_count];
                value_unit_component_t &c = u.components[u.num_components++];
                c.base = row.base;
                c.exponent = p.grammar == KLP_PROF_FLAT ? 1 : static_cast<int32_t>(rng() % 7) - 3;
                if (c.exponent == 0) c.exponent = 1;
                const uint32_t pick = rng() % 4;
                if (pick == 0) {
                    c.prefix.system = KLP_PREFIX_IEC;
                    c.prefix.id.iec = 1 + rng() % 10;
                } else if (pick == 1) {
                    c.prefix.id.si = rng() % 25;
                } else if (row.iec != 0) {
                    c.prefix.system = KLP_PREFIX_IEC;
                    c.prefix.id.iec = row.iec;
                } else {
                    c.prefix.id.si = si_id(row.decade);
                }
            }
            const std::string text = spell(p.ns, u);
            if (text == "<fail>") continue;
            ++written;
            bool ok = false;
            const value_unit_t back = klp_parse_unit((std::string(p.ns) + ":" + text).c_str(), &ok);
            ASSERT_TRUE(ok && klp_unit_equal(back, u)) << p.ns << ":" << text;
        }
        EXPECT_GT(written, rounds / 10) << p.ns;
    }
}

}  // namespace
