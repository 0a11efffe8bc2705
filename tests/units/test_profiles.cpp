// Unit profiles: reading profile codes, and the generated profile tables
// checked against the committed data files they come from.
#include "kelpix.h"
#include "klp_profile_impl.h"
#include "klp_si_units_impl.h"
#include "klp_unit_parse.h"
#include "klp_unit_tables.h"
#include "test_support.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Short names for the base-unit ids used in expected results. kilo, milli and micro are SI prefix
// ids as stored in `prefix.id.si`, not powers of ten.
constexpr value_base_unit_t s_ = 100002, m_ = 100003, g_ = 100004, b_ = 100000, L_ = 100028;
constexpr uint32_t kilo = 15, milli = 10, micro = 9;

// One component for `make`: the system defaults to SI, and pfx 0 means no prefix.
struct C {
    value_base_unit_t base;
    int32_t exp;
    uint32_t sys = KLP_PREFIX_SI;
    uint32_t pfx = 0;
};

// Renders a unit for failure messages. The loop is also bounded by KLP_UNIT_MAX_COMPONENTS, so a
// corrupt count cannot read past the array. It always prints `id.si`, whatever the system.
std::string describe(const value_unit_t &u) {
    std::string s = "{";
    for (uint32_t i = 0; i < u.num_components && i < KLP_UNIT_MAX_COMPONENTS; ++i) {
        const auto &c = u.components[i];
        s += " " + std::to_string(c.base) + "^" + std::to_string(c.exponent) + "/" + std::to_string(c.prefix.system) +
             ":" + std::to_string(c.prefix.id.si);
    }
    return s + " }";
}

// Compares components in order. A prefix id of 0 on both sides counts as equal whatever the system
// fields hold, so an unprefixed IEC component matches an unprefixed SI one.
bool same_components(const value_unit_t &a, const value_unit_t &b) {
    if (a.num_components != b.num_components) return false;
    for (uint32_t i = 0; i < a.num_components; ++i) {
        const auto &x = a.components[i];
        const auto &y = b.components[i];
        const bool same_prefix = (x.prefix.id.si == 0 && y.prefix.id.si == 0) ||
                                 (x.prefix.system == y.prefix.system && x.prefix.id.si == y.prefix.id.si);
        if (x.base != y.base || x.exponent != y.exponent || !same_prefix) return false;
    }
    return true;
}

// Appends the components in the order given, with no check on the component limit.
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

// Passes the length explicitly, so the profile parser works from `size()` rather than a
// terminating NUL.
value_unit_t read_profile(const std::string &text, klpi_profile_status_t *st) {
    return klpi_parse_profile_unit(text.data(), static_cast<uint32_t>(text.size()), st);
}

// ---------------------------------------------------------------------------
// Reading profile codes

struct read_case {
    const char *text;
    klpi_profile_status_t status;
    std::vector<C> unit;
};

// A function-local static, so both read tests share one list that is built on first use. Each case
// whose status is not OK expects the empty unit.
const std::vector<read_case> &read_cases() {
    static const std::vector<read_case> cases = {
        {"ucum:m/s2", KLPI_PROFILE_OK, {{m_, 1}, {s_, -2}}},
        {"ucum:/s", KLPI_PROFILE_OK, {{s_, -1}}},
        {"ucum:kg/m.s", KLPI_PROFILE_OK, {{g_, 1, 0, kilo}, {m_, -1}, {s_, 1}}},
        // The milli folds into the kilo of the definition "k~mmHg".
        {"ucum:mm[Hg]", KLPI_PROFILE_OK, {{100064, 1}}},
        {"ucum:m[IU]", KLPI_PROFILE_OK, {{200000, 1, 0, milli}}},
        {"ucum:Ki[IU]", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:Kibit", KLPI_PROFILE_OK, {{b_, 1, KLP_PREFIX_IEC, 1}}},
        {"ucum:Mibit/s", KLPI_PROFILE_OK, {{b_, 1, KLP_PREFIX_IEC, 2}, {s_, -1}}},
        {"ucum:{rbc}/uL", KLPI_PROFILE_OK, {{L_, -1, 0, micro}}},
        {"ucum:10*3", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:10*3.g", KLPI_PROFILE_OK, {{g_, 1, 0, kilo}}},
        {"ucum:10*3.m", KLPI_PROFILE_OK, {{m_, 1, 0, kilo}}},
        {"ucum:10*3.m2", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:10*6.m2", KLPI_PROFILE_OK, {{m_, 2, 0, kilo}}},
        {"ucum:10^-3.m", KLPI_PROFILE_OK, {{m_, 1, 0, milli}}},
        {"ucum:1000.m", KLPI_PROFILE_OK, {{m_, 1, 0, kilo}}},
        {"ucum:m/10*3", KLPI_PROFILE_OK, {{m_, 1, 0, milli}}},
        {"ucum:2.m", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:12", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:10*401.m", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:10*400.10*-400.m", KLPI_PROFILE_OK, {{m_, 1}}},
        // "10*" alone is a listed code; a broken power of ten is malformed.
        {"ucum:10*.m", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:10*", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:10*x.m", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:10*-", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:1", KLPI_PROFILE_OK, {}},
        {"ucum:{count}", KLPI_PROFILE_OK, {}},
        {"ucum:m^2", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:m{length}.s-1", KLPI_PROFILE_OK, {{m_, 1}, {s_, -1}}},
        {"ucum:m{a", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:m{a;b}", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:m{a\tb}", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:(m.s)/(kg/m)", KLPI_PROFILE_OK, {{m_, 1}, {s_, 1}, {g_, -1, 0, kilo}, {m_, 1}}},
        {"ucum:(m)2", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:(m", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:()", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:m.", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:m..s", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:/", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:[in_i", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:m]", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:-1", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:m101", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:m0", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:m100", KLPI_PROFILE_OK, {{m_, 100}}},
        {"ucum:m-100", KLPI_PROFILE_OK, {{m_, -100}}},
        {"ucum:m+2", KLPI_PROFILE_OK, {{m_, 2}}},
        {"ucum:m2/m2", KLPI_PROFILE_OK, {{m_, 2}, {m_, -2}}},
        {"ucum:xyzzy", KLPI_PROFILE_MALFORMED, {}},
        {"ucum:[pi]", KLPI_PROFILE_UNSUPPORTED, {}},
        {"ucum:k[pi]", KLPI_PROFILE_UNSUPPORTED, {}},
        // The exponent of an opaque atom counts like any other.
        {"ucum:[IU]2", KLPI_PROFILE_OK, {{200000, 2}}},
        {"ucum:/[IU]", KLPI_PROFILE_OK, {{200000, -1}}},
        {"udunits:m^2", KLPI_PROFILE_OK, {{m_, 2}}},
        {"udunits:m2", KLPI_PROFILE_OK, {{m_, 2}}},
        {"udunits:m^-1", KLPI_PROFILE_OK, {{m_, -1}}},
        {"udunits:kg m/s", KLPI_PROFILE_OK, {{g_, 1, 0, kilo}, {m_, 1}, {s_, -1}}},
        {"udunits:m per s", KLPI_PROFILE_OK, {{m_, 1}, {s_, -1}}},
        {"udunits:m PER s", KLPI_PROFILE_OK, {{m_, 1}, {s_, -1}}},
        {"udunits:m / s", KLPI_PROFILE_OK, {{m_, 1}, {s_, -1}}},
        {"udunits:m*s", KLPI_PROFILE_OK, {{m_, 1}, {s_, 1}}},
        {"udunits:km/h", KLPI_PROFILE_OK, {{m_, 1, 0, kilo}, {100030, -1}}},
        {"udunits:kilometer", KLPI_PROFILE_OK, {{m_, 1, 0, kilo}}},
        {"udunits:m ", KLPI_PROFILE_MALFORMED, {}},
        {"udunits:^2", KLPI_PROFILE_MALFORMED, {}},
        {"udunits:seconds since 1970-01-01", KLPI_PROFILE_UNSUPPORTED, {}},
        {"udunits:K @ 273.15", KLPI_PROFILE_UNSUPPORTED, {}},
        {"udunits:s SINCE x", KLPI_PROFILE_UNSUPPORTED, {}},
        {"udunits:kt", KLPI_PROFILE_OK, {{100075, 1}}},
        {"udunits:kilot", KLPI_PROFILE_OK, {{100036, 1, 0, kilo}}},
        // A prefix on an atom that takes none is known but not expressible.
        {"udunits:kilofoot", KLPI_PROFILE_UNSUPPORTED, {}},
        {"udunits:pi", KLPI_PROFILE_UNSUPPORTED, {}},
        {"udunits:astronomical_unit_BIPM_2006", KLPI_PROFILE_OK, {{100040, 1}}},
        {"unece:KMH", KLPI_PROFILE_OK, {{m_, 1, 0, kilo}, {100030, -1}}},
        {"unece:KMH.m", KLPI_PROFILE_MALFORMED, {}},
        {"unece:R1", KLPI_PROFILE_UNSUPPORTED, {}},
        {"unece:kmh", KLPI_PROFILE_MALFORMED, {}},
        {"qudt:CCY_USD", KLPI_PROFILE_UNSUPPORTED, {}},
        {"qudt-qk:Mass", KLPI_PROFILE_OK, {{g_, 1, 0, kilo}}},
        {"om:euro", KLPI_PROFILE_UNSUPPORTED, {}},
        {"cf:air_temperature", KLPI_PROFILE_OK, {{100006, 1}}},
        {"cf:region", KLPI_PROFILE_UNSUPPORTED, {}},
        {"UCUM:m", KLPI_PROFILE_UNKNOWN_NS, {}},
        {"xyz:m", KLPI_PROFILE_UNKNOWN_NS, {}},
        {"ucum:", KLPI_PROFILE_MALFORMED, {}},
        {"ucum", KLPI_PROFILE_MALFORMED, {}},
        {":m", KLPI_PROFILE_UNKNOWN_NS, {}},
    };
    return cases;
}

TEST(ProfileRead, CasesGiveTheirStatusAndUnit) {
    for (const read_case &c : read_cases()) {
        // `st` starts at a value other than OK, so an OK case passes only if the parser actually
        // writes the status.
        klpi_profile_status_t st = KLPI_PROFILE_UNKNOWN_NS;
        const value_unit_t u = read_profile(c.text, &st);
        EXPECT_EQ(st, c.status) << c.text;
        // Failing cases expect an empty unit, so a refusal must not leave partly built components
        // behind.
        EXPECT_TRUE(same_components(u, make(c.unit))) << c.text << " gave " << describe(u);
    }
}

// Each profile text's status must show up as the matching error code from the unit parser, and
// parsing must succeed only for OK texts, with the same components.
TEST(ProfileRead, UnitParserMapsStatusesToErrors) {
    for (const read_case &c : read_cases()) {
        const auto len = static_cast<uint32_t>(std::strlen(c.text));
        // Only texts that klpi_unit_has_profile accepts are checked; the status-to-error mapping
        // is about profile texts.
        if (!klpi_unit_has_profile(c.text, len)) continue;
        // kErr is indexed by the status value, so its entries follow the enum's numeric order.
        static constexpr error_code_t kErr[] = {KLP_ERR_NONE, KLP_ERR_UNIT_ILLEGAL, KLP_ERR_UNIT_PROFILE_UNSUPPORTED,
                                                KLP_ERR_UNIT_PROFILE_UNKNOWN};
        EXPECT_EQ(klp_unit_error_code(c.text, len), kErr[c.status]) << c.text;
        bool ok = false;
        const value_unit_t u = klp_parse_unit_n(c.text, len, &ok);
        EXPECT_EQ(ok, c.status == KLPI_PROFILE_OK) << c.text;
        EXPECT_TRUE(same_components(u, make(c.unit))) << c.text;
    }
}

// Wraps the text in n parenthesis pairs; for example nest("m", 2) is "((m))".
std::string nest(const std::string &inner, int n) {
    return std::string(static_cast<size_t>(n), '(') + inner + std::string(static_cast<size_t>(n), ')');
}

// Nesting is limited to 16 levels: 17 is MALFORMED. Components are limited to 32, and a 33rd gives
// UNSUPPORTED, whether it stands alone or comes from a group.
TEST(ProfileRead, NestingAndComponentLimits) {
    klpi_profile_status_t st;
    read_profile("ucum:" + nest("m", 16), &st);
    EXPECT_EQ(st, KLPI_PROFILE_OK);
    read_profile("ucum:" + nest("m", 17), &st);
    EXPECT_EQ(st, KLPI_PROFILE_MALFORMED);

    std::string text = "ucum:m";
    // The first "m" plus 31 more ".m" gives exactly 32 components.
    for (int i = 1; i < 32; ++i) text += ".m";
    EXPECT_EQ(read_profile(text, &st).num_components, 32u);
    EXPECT_EQ(st, KLPI_PROFILE_OK);
    read_profile(text + ".m", &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
    read_profile(text + ".(m)", &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
    // A definition of several components that no longer fits.
    read_profile(text.substr(0, text.size() - 2) + ".[in_i'H2O]", &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
}

// A power of ten that keeps growing is refused, never overflowed.
TEST(ProfileRead, PendingPowerOfTenIsBounded) {
    klpi_profile_status_t st;
    std::string text = "ucum:m";
    for (int i = 0; i < 6000; ++i) text += ".10*400";
    read_profile(text, &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
    text = "ucum:m";
    for (int i = 0; i < 6000; ++i) text += "/10*400";
    read_profile(text, &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
    // Nested groups carry their decades outwards.
    read_profile("ucum:m." + nest("10*400.10*400.10*400", 16), &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
    // Very long digit strings: a factor of 1 followed by 100000 zeros, a 10* exponent of 100000
    // nines, and a unit exponent of 1 followed by 100000 zeros. Each must be refused rather than
    // wrap around.
    read_profile("ucum:1" + std::string(100000, '0') + ".m", &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
    read_profile("ucum:10*" + std::string(100000, '9') + ".m", &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
    read_profile("ucum:m1" + std::string(100000, '0'), &st);
    EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED);
    // Leading zeros do not grow an exponent.
    EXPECT_EQ(read_profile("ucum:m" + std::string(100000, '0') + "2", &st).components[0].exponent, 2);
    EXPECT_EQ(st, KLPI_PROFILE_OK);
    // Opposite powers cancel to decade 0, leaving a plain metre, which is OK.
    read_profile("ucum:10*3.10*-3.m", &st);
    EXPECT_EQ(st, KLPI_PROFILE_OK);
}

// Random texts built from the profiles' own alphabet: every outcome is one
// of the four statuses, failures carry the empty unit, successes are valid.
TEST(ProfileRead, RandomTextsNeverMisbehave) {
    static const char *const kPieces[] = {"m", "s", "g", "k", "[", "]", "(", ")", "{", "}", ".", "/", "*",
                                          " ", "^", "-", "+", "1", "0", "2", "10*", "[IU]", "Ki", "per",
                                          "since", "@", "\xC2", "\xB5", "'", "%", "kilo", "bit", "da"};
    const char *const kNs[] = {"ucum:", "udunits:", "unece:", "cf:"};
    std::mt19937 rng(20240917);
    for (int i = 0; i < 20000; ++i) {
        std::string text = kNs[rng() % 4];
        const int n = static_cast<int>(rng() % 12);
        // Zero to eleven pieces; zero leaves only the namespace, which exercises the empty-text
        // case.
        for (int k = 0; k < n; ++k) text += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
        klpi_profile_status_t st = KLPI_PROFILE_OK;
        const value_unit_t u = read_profile(text, &st);
        // Casting to unsigned and bounding by 3 catches any status value outside the four defined
        // ones.
        ASSERT_LE(static_cast<uint32_t>(st), 3u) << text;
        if (st != KLPI_PROFILE_OK) {
            EXPECT_EQ(u.num_components, 0u) << text;
            continue;
        }
        ASSERT_LE(u.num_components, 32u);
        for (uint32_t c = 0; c < u.num_components; ++c) {
            EXPECT_NE(u.components[c].exponent, 0) << text;
            EXPECT_LE(std::abs(u.components[c].exponent), 100) << text;
            // Every component of a successful parse must carry an exponent within ±100 and a
            // prefix its base accepts.
            EXPECT_TRUE(klp_prefix_unit_valid(u.components[c].prefix, u.components[c].base)) << text;
        }
    }
}

// A null text with a nonzero length is MALFORMED rather than being read.
TEST(ProfileRead, LengthIsHonoured) {
    // The bytes after `len` are never read: "ucum:mm" cut to 6 bytes is metre.
    klpi_profile_status_t st;
    const value_unit_t u = klpi_parse_profile_unit("ucum:mm", 6, &st);
    EXPECT_EQ(st, KLPI_PROFILE_OK);
    EXPECT_TRUE(same_components(u, make({{m_, 1}})));
    klpi_parse_profile_unit(nullptr, 4, &st);
    EXPECT_EQ(st, KLPI_PROFILE_MALFORMED);
}

// ---------------------------------------------------------------------------
// The generated tables against data/profiles

std::vector<std::vector<std::string>> read_tsv(const std::string &name) {
    // Reads data/profiles/<name> from the source tree, skipping empty lines and lines starting
    // with '#', and splits each line on tabs.
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(klpx_test::read_file(klpx_test::source_path("data/profiles/" + name)));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            // Empty fields are kept: "a\t\tb" gives three columns, and a trailing tab gives a
            // final empty one.
            cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(cols);
    }
    return rows;
}

// Builds the string from the stored length, not from strlen.
std::string code_of(const char *code, uint8_t len) { return std::string(code, len); }

// The order the generated tables are sorted in: longer codes first, and equal lengths by memcmp
// byte order. For example "kg" comes before "m", and "A" before "m". It is strict, so equal codes
// fail.
bool before(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// Expected flags for each profile, in the order of klp_profiles: index 0 is ucum, 1 unece, 4
// udunits and 6 cf.
TEST(ProfileTables, ProfileRows) {
    struct want {
        const char *ns;
        klp_prof_grammar_t grammar;
        bool pfx, caret, shift, annot, binary, any;
        const char *mul;
    };
    const want rows[] = {
        {"ucum", KLP_PROF_ALGEBRAIC, true, false, false, true, true, false, ""},
        {"unece", KLP_PROF_FLAT, false, false, false, false, false, false, nullptr},
        {"qudt", KLP_PROF_FLAT, false, false, false, false, false, false, nullptr},
        {"qudt-qk", KLP_PROF_FLAT, false, false, false, false, false, false, nullptr},
        {"udunits", KLP_PROF_ALGEBRAIC, true, true, true, false, false, true, "* "},
        {"om", KLP_PROF_FLAT, false, false, false, false, false, false, nullptr},
        {"cf", KLP_PROF_FLAT, false, false, false, false, false, false, nullptr},
    };
    for (uint32_t i = 0; i < 7; ++i) {
        const klp_profile_t &p = klp_profiles[i];
        SCOPED_TRACE(rows[i].ns);
        EXPECT_STREQ(p.ns, rows[i].ns);
        EXPECT_STREQ(p.ns, klp_unit_profile_name(i));
        EXPECT_EQ(p.ns_len, std::strlen(rows[i].ns));
        EXPECT_EQ(p.grammar, rows[i].grammar);
        EXPECT_EQ(p.pfx != nullptr, rows[i].pfx);
        EXPECT_EQ(p.caret_exp, rows[i].caret);
        EXPECT_EQ(p.shift_ops, rows[i].shift);
        EXPECT_EQ(p.annotations, rows[i].annot);
        EXPECT_EQ(p.binary_pfx, rows[i].binary);
        EXPECT_EQ(p.any_prefix, rows[i].any);
        if (rows[i].mul == nullptr) {
            EXPECT_EQ(p.mul, nullptr);
        } else {
            EXPECT_STREQ(p.mul, rows[i].mul);
        }
        // The lookup returns the address of the table entry itself, and needs an exact length
        // match: "ucu" and "ucumx" both miss.
        EXPECT_EQ(profile_by_ns(rows[i].ns, p.ns_len), &p);
        // Every table ends with its terminator row.
        EXPECT_EQ(p.atoms[p.atom_count].code, nullptr);
        EXPECT_EQ(p.unsup[p.unsup_count].code, nullptr);
        EXPECT_EQ(p.rev[p.rev_count].code, nullptr);
        if (p.pfx != nullptr) {
            EXPECT_EQ(p.pfx[p.pfx_count].code, nullptr);
        }
    }
    // Index 7 is the list terminator, with a null namespace.
    EXPECT_EQ(klp_profiles[7].ns, nullptr);
    EXPECT_EQ(profile_by_ns("ucu", 3), nullptr);
    EXPECT_EQ(profile_by_ns("ucumx", 5), nullptr);
    EXPECT_EQ(profile_by_ns(nullptr, 0), nullptr);
    // Each profile has its own opaque id range: ucum 200000 to 200039, unece 300000 to 300024.
    EXPECT_EQ(klp_profiles[0].opaque_first, 200000u);
    EXPECT_EQ(klp_profiles[0].opaque_last, 200039u);
    EXPECT_EQ(klp_profiles[1].opaque_first, 300000u);
    EXPECT_EQ(klp_profiles[1].opaque_last, 300024u);
    // cf has no reverse rows, so no unit can be written in the cf profile.
    EXPECT_EQ(klp_profiles[6].rev_count, 0u);
}

// Parameterised by profile index 0 to 6; p() returns that profile and ns() its namespace as a
// std::string.
class ProfileTable : public ::testing::TestWithParam<uint32_t> {
protected:
    const klp_profile_t &p() const { return klp_profiles[GetParam()]; }
    std::string ns() const { return p().ns; }
};

// The atom rows are the data file's rows, in length-then-bytes order with
// unique codes, and every lookup by bisection finds exactly its own row.
TEST_P(ProfileTable, AtomsMatchTheDataAndAreSorted) {
    // Atom file columns are: code, definition or "-" for an opaque atom, opaque id, and metric
    // flag "1". The map would merge duplicate codes, so uniqueness comes from the strict `before`
    // check instead.
    const auto data = read_tsv(ns() + "-atoms.tsv");
    ASSERT_EQ(p().atom_count, data.size());
    std::map<std::string, const std::vector<std::string> *> by_code;
    for (const auto &row : data) by_code[row[0]] = &row;
    for (uint32_t i = 0; i < p().atom_count; ++i) {
        const klp_prof_atom_t &a = p().atoms[i];
        const std::string code = code_of(a.code, a.len);
        // strlen must equal the stored length, so a code has no embedded NUL and ends with one.
        ASSERT_EQ(std::strlen(a.code), a.len);
        if (i > 0) {
            EXPECT_TRUE(before(code_of(p().atoms[i - 1].code, p().atoms[i - 1].len), code)) << code;
        }
        const auto it = by_code.find(code);
        ASSERT_NE(it, by_code.end()) << code;
        const auto &row = *it->second;
        EXPECT_EQ(a.target == nullptr ? std::string("-") : std::string(a.target), row[1]) << code;
        EXPECT_EQ(std::to_string(a.opaque), row[2]) << code;
        EXPECT_EQ(a.metric, row[3] == "1") << code;
        if (a.metric) {
            // Only algebraic profiles have metric atoms.
            EXPECT_EQ(p().grammar, KLP_PROF_ALGEBRAIC) << code;
        }
        // Lookup must return this very row. An atom code must never also appear in the unsupported
        // table, or the two lookups could disagree.
        EXPECT_EQ(klpi_prof_find_atom(&p(), a.code, a.len), &a) << code;
        EXPECT_EQ(klpi_prof_find_unsup(&p(), a.code, a.len), nullptr) << code;
        // A near miss is not found.
        std::string miss = code + "\x01";
        // Appending the byte 0x01 gives a longer code that no row has.
        EXPECT_EQ(klpi_prof_find_atom(&p(), miss.data(), static_cast<uint32_t>(miss.size())), nullptr);
    }
}

TEST_P(ProfileTable, UnsupportedCodesMatchTheDataAndAreRefused) {
    // The unsupported table must match its data file row for row, keep the same length-first
    // order, and each code read with its namespace must be refused as UNSUPPORTED with an empty
    // unit.
    const auto data = read_tsv(ns() + "-unsupported.tsv");
    ASSERT_EQ(p().unsup_count, data.size());
    std::map<std::string, int> codes;
    for (const auto &row : data) codes[row[0]] = 1;
    for (uint32_t i = 0; i < p().unsup_count; ++i) {
        const klp_prof_unsup_t &u = p().unsup[i];
        const std::string code = code_of(u.code, u.len);
        ASSERT_EQ(std::strlen(u.code), u.len);
        if (i > 0) {
            EXPECT_TRUE(before(code_of(p().unsup[i - 1].code, p().unsup[i - 1].len), code)) << code;
        }
        EXPECT_EQ(codes.count(code), 1u) << code;
        EXPECT_EQ(klpi_prof_find_unsup(&p(), u.code, u.len), &u) << code;
        klpi_profile_status_t st;
        const value_unit_t got = read_profile(ns() + ":" + code, &st);
        EXPECT_EQ(st, KLPI_PROFILE_UNSUPPORTED) << ns() << ":" << code;
        EXPECT_EQ(got.num_components, 0u);
    }
}

// Every atom definition reads with the native unit parser, and every code
// reads through the profile parser as exactly its definition.
TEST_P(ProfileTable, EveryAtomReadsAsItsDefinition) {
    // An atom with no definition is opaque: its id must lie in its own profile's range (index 0
    // ucum or index 1 unece), and it reads as that id to the power 1. Any other atom must read
    // exactly as its definition does through the native unit parser.
    for (uint32_t i = 0; i < p().atom_count; ++i) {
        const klp_prof_atom_t &a = p().atoms[i];
        const std::string code = code_of(a.code, a.len);
        value_unit_t want{};
        if (a.target == nullptr) {
            ASSERT_TRUE((a.opaque >= 200000 && a.opaque <= 200039 && GetParam() == 0) ||
                        (a.opaque >= 300000 && a.opaque <= 300024 && GetParam() == 1))
                << code;
            want = make({{a.opaque, 1}});
        } else {
            const auto tlen = static_cast<uint32_t>(std::strlen(a.target));
            // A definition must not be a profile text itself, so a definition can never lead back
            // into the profile reader.
            ASSERT_FALSE(klpi_unit_has_profile(a.target, tlen)) << code;
            bool ok = false;
            want = klp_parse_unit_n(a.target, tlen, &ok);
            ASSERT_TRUE(ok) << code << " -> " << a.target;
        }
        klpi_profile_status_t st;
        const value_unit_t got = read_profile(ns() + ":" + code, &st);
        EXPECT_EQ(st, KLPI_PROFILE_OK) << ns() << ":" << code;
        EXPECT_TRUE(same_components(got, want)) << ns() << ":" << code << " gave " << describe(got);
    }
}

// Reverse rows: ordered by base, decade and IEC prefix with at most one row
// for each; each names an atom whose definition is exactly its base with
// that power of ten or IEC prefix.
TEST_P(ProfileTable, ReverseRowsStandForTheirUnit) {
    // Reverse rows must match their data file in count. The strict order on base, then decade,
    // then IEC id means no two rows stand for the same unit.
    const auto data = read_tsv(ns() + "-reverse.tsv");
    ASSERT_EQ(p().rev_count, data.size());
    for (uint32_t i = 0; i < p().rev_count; ++i) {
        const klp_prof_rev_t &r = p().rev[i];
        const std::string code = code_of(r.code, r.len);
        SCOPED_TRACE(ns() + ":" + code);
        ASSERT_EQ(std::strlen(r.code), r.len);
        if (i > 0) {
            const klp_prof_rev_t &q = p().rev[i - 1];
            EXPECT_TRUE(q.base < r.base || (q.base == r.base && q.decade < r.decade) ||
                        (q.base == r.base && q.decade == r.decade && q.iec < r.iec));
        }
        // The reverse code must be an atom of the same profile, with the same metric flag.
        const klp_prof_atom_t *a = klpi_prof_find_atom(&p(), r.code, r.len);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->metric, r.metric);
        klpi_profile_status_t st;
        const value_unit_t u = read_profile(ns() + ":" + code, &st);
        ASSERT_EQ(st, KLPI_PROFILE_OK);
        ASSERT_EQ(u.num_components, 1u);
        const value_unit_component_t &c = u.components[0];
        EXPECT_EQ(c.base, r.base);
        EXPECT_EQ(c.exponent, 1);
        // An IEC row has decade 0 and reads with that IEC prefix id.
        if (r.iec != 0) {
            EXPECT_EQ(r.decade, 0);
            EXPECT_EQ(c.prefix.system, static_cast<uint32_t>(KLP_PREFIX_IEC));
            EXPECT_EQ(c.prefix.id.iec, r.iec);
        } else {
            // Otherwise the decade comes from the SI prefix's exponent, and is 0 when there is no
            // prefix.
            int32_t decade = 0;
            if (c.prefix.id.si != 0) {
                ASSERT_EQ(c.prefix.system, static_cast<uint32_t>(KLP_PREFIX_SI));
                decade = klpi_si_pfx_table[c.prefix.id.si].exp;
            }
            EXPECT_EQ(decade, r.decade);
        }
    }
}

// Runs the parameterised tests for profiles 0 to 6. Test names come from the namespace with '-'
// turned into '_', because GoogleTest names must not contain '-'; qudt-qk becomes qudt_qk.
INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTable, ::testing::Range(0u, 7u),
                         [](const ::testing::TestParamInfo<uint32_t> &info) {
                             std::string n = klp_profiles[info.param].ns;
                             for (char &c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// prefixes.tsv columns are: namespace, prefix code, decade. Only ucum (0) and udunits (4) have
// prefix tables. Each must match its rows, follow the length-first order, and use only decades
// that some SI prefix has.
TEST(ProfileTables, PrefixTables) {
    const auto data = read_tsv("prefixes.tsv");
    for (uint32_t i : {0u, 4u}) {
        const klp_profile_t &p = klp_profiles[i];
        std::map<std::string, int32_t> want;
        for (const auto &row : data)
            if (row[0] == p.ns) want[row[1]] = std::stoi(row[2]);
        ASSERT_EQ(p.pfx_count, want.size());
        for (uint32_t k = 0; k < p.pfx_count; ++k) {
            const std::string code = code_of(p.pfx[k].code, p.pfx[k].len);
            if (k > 0) {
                EXPECT_TRUE(before(code_of(p.pfx[k - 1].code, p.pfx[k - 1].len), code)) << code;
            }
            ASSERT_EQ(want.count(code), 1u) << code;
            EXPECT_EQ(p.pfx[k].decade, want[code]) << code;
            // Every decade is one that an SI prefix has.
            bool found = false;
            for (const auto &row : si_decade_tab) found = found || row.decade == p.pfx[k].decade;
            EXPECT_TRUE(found) << code;
        }
    }
    EXPECT_EQ(klp_profiles[0].pfx_count, 20u);
    EXPECT_EQ(klp_profiles[4].pfx_count, 41u);
    // Because longer codes come first, a two-byte "da" at the front means no ucum prefix is longer
    // than two bytes.
    EXPECT_EQ(std::string(klp_profiles[0].pfx[0].code), "da");
    for (uint32_t i = 0; i < 4; ++i) {
        // The binary prefix rows reuse the decade field to hold the IEC id: row i has id i + 1 and
        // that id's prefix text. Row 4 is the terminator.
        EXPECT_EQ(static_cast<uint32_t>(klp_prof_binary_pfx[i].decade), i + 1);
        EXPECT_STREQ(klp_prof_binary_pfx[i].code, iec_prefix_str(i + 1));
    }
    EXPECT_EQ(klp_prof_binary_pfx[4].code, nullptr);
    // si_decade_tab must agree with klpi_si_pfx_table for every id, and id 0 stands for decade 0.
    for (const auto &row : si_decade_tab) {
        if (row.id == 0) {
            EXPECT_EQ(row.decade, 0);
        } else {
            EXPECT_EQ(klpi_si_pfx_table[row.id].exp, row.decade);
        }
    }
}

// The rows the vocabularies are known by.
TEST(ProfileTables, NamedRows) {
    // Spot checks of well-known codes. A metric value of -1 leaves the flag unchecked. Definitions
    // are compared after both are parsed, so two spellings of the same unit match.
    struct atom_row {
        const char *ns, *code, *target;
        value_base_unit_t opaque;
        int metric;  // -1: not checked
    };
    const atom_row atoms[] = {
        {"ucum", "m", "m", 0, 1},
        {"ucum", "l", "L", 0, 1},
        {"ucum", "u", "Da", 0, 1},
        {"ucum", "Cel", "\xC2\xB0"
                        "C",
         0, -1},
        {"ucum", "[degF]", "\xC2\xB0"
                           "F",
         0, -1},
        {"ucum", "[in_i'H2O]", "in\xC2\xB7mH2O/m", 0, -1},
        {"ucum", "[IU]", nullptr, 200000, -1},
        {"ucum", "[iU]", nullptr, 200000, -1},
        {"unece", "A11", "\xC3\x85", 0, 0},
        {"unece", "Z9", "n~mol", 0, 0},
        {"unece", "WA", "W/k~g", 0, 0},
        {"qudt", "KiloCAL-PER-CentiM-SEC-DEG_C", "k~cal/(c~m\xC2\xB7s\xC2\xB7K)", 0, 0},
        {"qudt-qk", "Work", "J", 0, 0},
        {"qudt-qk", "Mass", "k~g", 0, 0},
        {"udunits", "potential_vorticity_units", "m~m^2\xC2\xB7K/s\xC2\xB7k~g", 0, -1},
        {"om", "rhe", "P^-1", 0, 0},
        {"om", "ohm", "\xE2\x84\xA6", 0, 0},
        {"cf", "air_temperature", "K", 0, 0},
        {"cf", "latitude", "\xC2\xB0", 0, 0},
    };
    for (const atom_row &r : atoms) {
        const klp_profile_t *p = profile_by_ns(r.ns, static_cast<uint32_t>(std::strlen(r.ns)));
        ASSERT_NE(p, nullptr);
        const klp_prof_atom_t *a = klpi_prof_find_atom(p, r.code, static_cast<uint32_t>(std::strlen(r.code)));
        ASSERT_NE(a, nullptr) << r.ns << ":" << r.code;
        // A null expected definition means an opaque atom, whose id must match.
        if (r.target == nullptr) {
            EXPECT_EQ(a->target, nullptr) << r.code;
            EXPECT_EQ(a->opaque, r.opaque) << r.code;
        } else {
            ASSERT_NE(a->target, nullptr) << r.code;
            // The same unit, however the definition spells it.
            bool ok1 = false, ok2 = false;
            const value_unit_t want = klp_parse_unit(r.target, &ok1);
            const value_unit_t got = klp_parse_unit(a->target, &ok2);
            EXPECT_TRUE(ok1 && ok2 && same_components(want, got)) << r.ns << ":" << r.code << " is " << a->target;
        }
        if (r.metric >= 0) {
            EXPECT_EQ(a->metric, r.metric == 1) << r.code;
        }
    }
    struct unsup_row {
        const char *ns, *code;
    };
    // Each of these codes must be found in its profile's unsupported table.
    const unsup_row unsup[] = {{"ucum", "10*"},    {"ucum", "10^"},   {"ucum", "[pi]"},  {"ucum", "B[W]"},
                               {"unece", "R1"},    {"qudt", "CCY_USD"}, {"udunits", "pi"}, {"udunits", "\xCF\x80"},
                               {"om", "euro"},     {"cf", "region"},  {"cf", "source"}};
    for (const unsup_row &r : unsup) {
        const klp_profile_t *p = profile_by_ns(r.ns, static_cast<uint32_t>(std::strlen(r.ns)));
        ASSERT_NE(p, nullptr);
        EXPECT_NE(klpi_prof_find_unsup(p, r.code, static_cast<uint32_t>(std::strlen(r.code))), nullptr)
            << r.ns << ":" << r.code;
    }
    struct rev_row {
        const char *ns, *code;
        value_base_unit_t base;
        int32_t decade;
    };
    // For each expected base and decade, the profile's non-IEC reverse row must carry this code.
    const rev_row rev[] = {
        {"ucum", "A", 100005, 0},        {"ucum", "Ao", 100049, 0},     {"ucum", "'", 100087, 0},
        {"ucum", "''", 100088, 0},       {"ucum", "AU", 100040, 0},     {"unece", "C70", 100005, -12},
        {"unece", "C39", 100005, -9},    {"unece", "B84", 100005, -6},  {"unece", "4K", 100005, -3},
        {"unece", "AMP", 100005, 0},     {"unece", "B22", 100005, 3},   {"qudt", "AttoA", 100005, -18},
        {"qudt-qk", "ElectricCurrent", 100005, 0},
        {"qudt-qk", "TemperatureDifference", 100180, 0},
        {"om", "yoctoampere", 100005, -24},    {"udunits", "blondel", 100245, 0},
    };
    for (const rev_row &r : rev) {
        const klp_profile_t *p = profile_by_ns(r.ns, static_cast<uint32_t>(std::strlen(r.ns)));
        ASSERT_NE(p, nullptr);
        bool found = false;
        for (uint32_t i = 0; i < p->rev_count; ++i) {
            const klp_prof_rev_t &row = p->rev[i];
            // Every matching row is checked; the strict ordering checked earlier allows at most
            // one.
            if (row.base == r.base && row.decade == r.decade && row.iec == 0) {
                EXPECT_EQ(code_of(row.code, row.len), r.code) << r.ns;
                found = true;
            }
        }
        EXPECT_TRUE(found) << r.ns << ":" << r.code;
    }
}

// ---------------------------------------------------------------------------
// Factors and dimensions of the atom definitions
//
// The data files record each definition's exact SI factor and dimensions.
// The factor of each base unit is taken from the atoms that define exactly
// that unit; every other definition, as the native parser decomposes it,
// must then multiply out to its recorded factor and dimensions.

struct exact_value {
    // An exact value: a rational factor, times pi to the power `pi`, with exponents for seven
    // dimensions. Equality needs all three to match.
    mpq_class factor = 1;
    int pi = 0;
    std::array<int, 7> dims{};
    bool operator==(const exact_value &o) const { return factor == o.factor && pi == o.pi && dims == o.dims; }
};

// Parses a factor such as "1/180*pi^1" into 1/180 with pi power 1, and a comma-separated dimension
// list. Any dimensions not listed stay 0.
exact_value parse_value(const std::string &factor, const std::string &dims) {
    exact_value v;
    std::string f = factor;
    if (const size_t star = f.find("*pi^"); star != std::string::npos) {
        v.pi = std::stoi(f.substr(star + 4));
        f = f.substr(0, star);
    }
    v.factor = mpq_class(f);
    // An mpq_class built from text such as "2/4" is not reduced, and GMP arithmetic and comparison
    // expect canonical form.
    v.factor.canonicalize();
    std::istringstream in(dims);
    std::string part;
    // Stops after seven fields or when the list runs out.
    for (int i = 0; i < 7 && std::getline(in, part, ','); ++i) v.dims[static_cast<size_t>(i)] = std::stoi(part);
    return v;
}

// Repeated multiplication, |e| times, then a reciprocal for a negative e. e = 0 gives 1, and 10 to
// the power -3 gives 1/1000.
mpq_class power(const mpq_class &b, int e) {
    mpq_class r = 1;
    for (int i = 0; i < std::abs(e); ++i) r *= b;
    if (e < 0) r = 1 / r;
    return r;
}

// The first pass collects each definition's recorded value and, from definitions that are exactly
// one unprefixed base to the power 1, the value of that base. The second pass multiplies each
// definition out from those base values.
TEST(ProfileTables, DefinitionsMultiplyOutToTheirRecordedFactors) {
    std::map<value_base_unit_t, exact_value> base_value;
    struct pending {
        std::string where;
        value_unit_t unit;
        exact_value want;
    };
    std::vector<pending> all;
    for (uint32_t i = 0; i < 7; ++i) {
        const std::string ns = klp_profiles[i].ns;
        for (const auto &row : read_tsv(ns + "-atoms.tsv")) {
            if (row[1] == "-") continue;
            bool ok = false;
            const value_unit_t u = klp_parse_unit(row[1].c_str(), &ok);
            ASSERT_TRUE(ok) << ns << ":" << row[0];
            const exact_value v = parse_value(row[4], row[5]);
            // A definition such as "m" sets the metre's value; one with a prefix or an exponent
            // other than 1 does not.
            if (u.num_components == 1 && u.components[0].exponent == 1 && u.components[0].prefix.id.si == 0) {
                // emplace keeps the first value seen, so any later atom defining the same base
                // must agree with it.
                const auto [it, fresh] = base_value.emplace(u.components[0].base, v);
                EXPECT_TRUE(fresh || it->second == v) << ns << ":" << row[0] << " disagrees on unit " << row[1];
            }
            all.push_back({ns + ":" + row[0], u, v});
        }
    }
    size_t checked = 0;
    for (const pending &p : all) {
        exact_value got;
        bool known = true;
        for (uint32_t k = 0; k < p.unit.num_components; ++k) {
            const value_unit_component_t &c = p.unit.components[k];
            const auto it = base_value.find(c.base);
            if (it == base_value.end()) {
                known = false;
                break;
            }
            mpq_class f = it->second.factor;
            // An IEC prefix id n multiplies by 1024 to the power n, so id 1 gives 1024. An SI
            // prefix multiplies by 10 to its exponent.
            if (c.prefix.id.si != 0) {
                if (c.prefix.system == KLP_PREFIX_IEC) {
                    f *= power(mpq_class(1024), static_cast<int>(c.prefix.id.iec));
                } else {
                    f *= power(mpq_class(10), klpi_si_pfx_table[c.prefix.id.si].exp);
                }
            }
            // The factor is raised to the component's exponent, while pi and the dimensions scale
            // linearly; for example km^2 adds 1000^2 and doubles the length dimension.
            got.factor *= power(f, c.exponent);
            got.pi += it->second.pi * c.exponent;
            for (size_t d = 0; d < 7; ++d) got.dims[d] += it->second.dims[d] * c.exponent;
        }
        // A definition using any base that no atom defines is left out of the count.
        if (!known) continue;
        ++checked;
        EXPECT_TRUE(got == p.want) << p.where << ": " << got.factor.get_str() << " pi^" << got.pi;
    }
    // Nearly every definition is built from units that some atom defines.
    EXPECT_GT(checked, all.size() * 9 / 10);
}

// Every definition's recorded factor and dimensions against the library's
// own SI conversion table.
TEST(ProfileTables, DefinitionsAgreeWithTheSiTable) {
    // The same recorded values are rebuilt from klp_find_si_conv instead, so the data files and
    // the library's SI table must agree. Every base must have an exact or pi-based factor:
    // `skipped` must stay 0, and more than 10000 definitions must be checked.
    size_t checked = 0, skipped = 0;
    for (uint32_t i = 0; i < 7; ++i) {
        const std::string ns = klp_profiles[i].ns;
        for (const auto &row : read_tsv(ns + "-atoms.tsv")) {
            if (row[1] == "-") continue;
            bool ok = false;
            const value_unit_t u = klp_parse_unit(row[1].c_str(), &ok);
            ASSERT_TRUE(ok) << ns << ":" << row[0];
            exact_value got;
            bool exact = true;
            for (uint32_t k = 0; k < u.num_components && exact; ++k) {
                const value_unit_component_t &c = u.components[k];
                const klp_si_conv_entry_t *e = klp_find_si_conv(c.base);
                ASSERT_NE(e, nullptr) << ns << ":" << row[0];
                mpq_class f;
                int pi = 0;
                // The pi-based factor is tried first; its numerator and denominator exclude the pi
                // power, which is tracked separately.
                if (e->pi_num != nullptr) {
                    f = mpq_class(std::string(e->pi_num) + "/" + e->pi_den);
                    pi = e->pi_pow;
                } else if (e->exact) {
                    f = mpq_class(std::string(e->factor_num) + "/" + e->factor_den);
                } else {
                    // A non-exact entry stops this definition; it is counted as skipped.
                    exact = false;
                    break;
                }
                // Factors built from numerator and denominator text must be reduced before the
                // arithmetic that follows.
                f.canonicalize();
                if (c.prefix.id.si != 0) {
                    f *= c.prefix.system == KLP_PREFIX_IEC
                             ? power(mpq_class(1024), static_cast<int>(c.prefix.id.iec))
                             : power(mpq_class(10), klpi_si_pfx_table[c.prefix.id.si].exp);
                }
                got.factor *= power(f, c.exponent);
                got.pi += pi * c.exponent;
                for (size_t d = 0; d < 7; ++d) got.dims[d] += e->dims[d] * c.exponent;
            }
            if (!exact) {
                ++skipped;
                continue;
            }
            ++checked;
            const exact_value want = parse_value(row[4], row[5]);
            EXPECT_TRUE(got == want) << ns << ":" << row[0] << " = " << row[1] << ": table gives "
                                     << got.factor.get_str() << " pi^" << got.pi;
        }
    }
    EXPECT_EQ(skipped, 0u);
    EXPECT_GT(checked, 10000u);
}

}  // namespace
