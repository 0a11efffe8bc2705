// Unit policies: which records are accepted and what they parse into, the
// accept and select tests on value units, the requirements-only check, and
// rule matching by key path.
#include "klp_unit_policy.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Parses unit text and records a non-fatal failure if the parser reports it could not read the
// text; the value is returned either way.
value_unit_t U(const char *text) {
    bool ok = false;
    const value_unit_t u = klp_parse_unit(text, &ok);
    EXPECT_TRUE(ok) << text;
    return u;
}

// A policy that uses every field, valid as it stands; cases change one thing.
struct PolicyFixture {
    // Nine slots in each array, so a case can raise a count to nine and still point at filled
    // storage; the constructor uses only two of each.
    std::array<klpx_unit_rule_t, 9> rules{};
    std::array<klpx_unit_target_t, 9> targets{};
    std::array<const char *, 9> require{};
    klpx_unit_policy_t p{};

    PolicyFixture() {
        // Every slot holds a valid entry: rules at .a.b converting to metres with base 0, targets
        // in kilometres with base 10, and dimension requirements of seconds. A case only has to
        // break one slot or count.
        for (auto &r : rules) r = {".a.b", "m", 0, KLPX_UNIT_RULE_CONVERT};
        for (auto &t : targets) t = {"k~m", 10};
        for (auto &q : require) q = "s";
        p.rules = rules.data();
        p.num_rules = 2;
        p.targets = targets.data();
        p.num_targets = 2;
        p.require_dimension_of = require.data();
        p.num_require_dimension_of = 2;
        p.normalise = KLPX_UNIT_NORMALISE_SI;
        p.normalise_base = 16;
        p.on_inexact = KLPX_UNIT_INEXACT_LEAVE;
        p.require_unit = true;
    }
};

// One row of the parse table: a label, a change applied to a fresh fixture, and whether
// klp_unit_policy_parse must accept the result.
struct ParseCase {
    const char *name;
    std::function<void(PolicyFixture &)> change;
    bool accepted;
};

// Builds "." followed by fill bytes until the length is n, for example text_of_len(4) is ".xxx".
// An n of 0 or 1 still gives the single ".".
std::string text_of_len(size_t n, char fill = 'x') {
    std::string s = ".";
    while (s.size() < n) s += fill;
    return s;
}

// Accepted limits shown here: up to eight rules, targets and dimensions each; bases of 0, 2 to 62,
// 64 and 85, and not 1, 63, 65 or 86; rule paths of up to 96 bytes counting a trailing ".*". Null
// arrays are accepted only with zero counts.
TEST(UnitPolicyParse, AcceptsAndRefusesRecords) {
    static const std::string path96 = text_of_len(96);
    static const std::string path97 = text_of_len(97);
    // 94 bytes of ".xxx…" plus ".*" make 96; wild97 makes 97 in the same way.
    static const std::string wild96 = text_of_len(94) + ".*";
    static const std::string wild97 = text_of_len(95) + ".*";
    const ParseCase cases[] = {
        {"as built", [](PolicyFixture &) {}, true},
        {"8 of everything",
         [](PolicyFixture &f) { f.p.num_rules = f.p.num_targets = f.p.num_require_dimension_of = 8; }, true},
        {"9 targets", [](PolicyFixture &f) { f.p.num_targets = 9; }, false},
        {"9 rules", [](PolicyFixture &f) { f.p.num_rules = 9; }, false},
        {"9 dimensions", [](PolicyFixture &f) { f.p.num_require_dimension_of = 9; }, false},
        {"null targets", [](PolicyFixture &f) { f.p.targets = nullptr; }, false},
        {"null rules", [](PolicyFixture &f) { f.p.rules = nullptr; }, false},
        {"null dimensions", [](PolicyFixture &f) { f.p.require_dimension_of = nullptr; }, false},
        {"null arrays, no counts",
         [](PolicyFixture &f) {
             // The comma operator lets one lambda statement clear all three arrays; the next line
             // zeroes their counts.
             f.p.targets = nullptr, f.p.rules = nullptr, f.p.require_dimension_of = nullptr;
             f.p.num_targets = f.p.num_rules = f.p.num_require_dimension_of = 0;
         },
         true},
        {"normalise 2", [](PolicyFixture &f) { f.p.normalise = static_cast<klpx_unit_normalise_t>(2); }, false},
        {"on_inexact 2", [](PolicyFixture &f) { f.p.on_inexact = static_cast<klpx_unit_inexact_policy_t>(2); }, false},
        {"normalise base 0", [](PolicyFixture &f) { f.p.normalise_base = 0; }, true},
        {"normalise base 1", [](PolicyFixture &f) { f.p.normalise_base = 1; }, false},
        {"normalise base 2", [](PolicyFixture &f) { f.p.normalise_base = 2; }, true},
        {"normalise base 62", [](PolicyFixture &f) { f.p.normalise_base = 62; }, true},
        {"normalise base 63", [](PolicyFixture &f) { f.p.normalise_base = 63; }, false},
        {"normalise base 64", [](PolicyFixture &f) { f.p.normalise_base = 64; }, true},
        {"normalise base 65", [](PolicyFixture &f) { f.p.normalise_base = 65; }, false},
        {"normalise base 85", [](PolicyFixture &f) { f.p.normalise_base = 85; }, true},
        {"normalise base 86", [](PolicyFixture &f) { f.p.normalise_base = 86; }, false},
        {"target base 63", [](PolicyFixture &f) { f.targets[1].base = 63; }, false},
        {"target base 85", [](PolicyFixture &f) { f.targets[1].base = 85; }, true},
        {"target null unit", [](PolicyFixture &f) { f.targets[1].unit = nullptr; }, false},
        {"target empty unit", [](PolicyFixture &f) { f.targets[0].unit = ""; }, false},
        {"target bad unit", [](PolicyFixture &f) { f.targets[0].unit = "m**"; }, false},
        {"target in an unknown profile", [](PolicyFixture &f) { f.targets[0].unit = "ucu:m"; }, false},
        {"target no_unit", [](PolicyFixture &f) { f.targets[0].unit = "no_unit"; }, true},
        {"unused target slot is not read", [](PolicyFixture &f) { f.targets[2].unit = nullptr; }, true},
        {"dimension null", [](PolicyFixture &f) { f.require[1] = nullptr; }, false},
        {"dimension empty", [](PolicyFixture &f) { f.require[0] = ""; }, false},
        {"dimension bad", [](PolicyFixture &f) { f.require[0] = "not a unit"; }, false},
        {"rule mode 2", [](PolicyFixture &f) { f.rules[1].mode = static_cast<klpx_unit_rule_mode_t>(2); }, false},
        {"rule mode require", [](PolicyFixture &f) { f.rules[1].mode = KLPX_UNIT_RULE_REQUIRE; }, true},
        {"rule base 63", [](PolicyFixture &f) { f.rules[0].base = 63; }, false},
        {"rule base 64", [](PolicyFixture &f) { f.rules[0].base = 64; }, true},
        {"rule null unit", [](PolicyFixture &f) { f.rules[0].unit = nullptr; }, false},
        {"rule empty unit", [](PolicyFixture &f) { f.rules[0].unit = ""; }, false},
        {"rule bad unit", [](PolicyFixture &f) { f.rules[0].unit = "m^0"; }, false},
        {"rule null path", [](PolicyFixture &f) { f.rules[0].path = nullptr; }, false},
        {"rule empty path", [](PolicyFixture &f) { f.rules[0].path = ""; }, false},
        {"path a.b", [](PolicyFixture &f) { f.rules[0].path = "a.b"; }, false},
        {"path .a", [](PolicyFixture &f) { f.rules[0].path = ".a"; }, true},
        {"path .a.*", [](PolicyFixture &f) { f.rules[0].path = ".a.*"; }, true},
        {"path .a.b.*", [](PolicyFixture &f) { f.rules[0].path = ".a.b.*"; }, true},
        {"path .*", [](PolicyFixture &f) { f.rules[0].path = ".*"; }, false},
        {"path .", [](PolicyFixture &f) { f.rules[0].path = "."; }, false},
        {"path ..a", [](PolicyFixture &f) { f.rules[0].path = "..a"; }, false},
        {"path .a..b", [](PolicyFixture &f) { f.rules[0].path = ".a..b"; }, false},
        {"path .a.", [](PolicyFixture &f) { f.rules[0].path = ".a."; }, false},
        {"path .a.*.b", [](PolicyFixture &f) { f.rules[0].path = ".a.*.b"; }, false},
        {"path .a.**", [](PolicyFixture &f) { f.rules[0].path = ".a.**"; }, false},
        {"path .a*", [](PolicyFixture &f) { f.rules[0].path = ".a*"; }, false},
        {"path .a.*.*", [](PolicyFixture &f) { f.rules[0].path = ".a.*.*"; }, false},
        {"path .1a", [](PolicyFixture &f) { f.rules[0].path = ".1a"; }, false},
        {"path .a b", [](PolicyFixture &f) { f.rules[0].path = ".a b"; }, false},
        {"path ._x.y_1", [](PolicyFixture &f) { f.rules[0].path = "._x.y_1"; }, true},
        {"path with UTF-8", [](PolicyFixture &f) { f.rules[0].path = ".gr\xC3\xB6\xC3\x9F" "e.*"; }, true},
        {"path with broken UTF-8", [](PolicyFixture &f) { f.rules[0].path = ".gr\xC3.x"; }, false},
        {"path of 96 bytes", [](PolicyFixture &f) { f.rules[0].path = path96.c_str(); }, true},
        {"path of 97 bytes", [](PolicyFixture &f) { f.rules[0].path = path97.c_str(); }, false},
        {"wildcard path of 96 bytes", [](PolicyFixture &f) { f.rules[0].path = wild96.c_str(); }, true},
        {"wildcard path of 97 bytes", [](PolicyFixture &f) { f.rules[0].path = wild97.c_str(); }, false},
        {"a bad rule after good ones", [](PolicyFixture &f) { f.p.num_rules = 8, f.rules[7].path = ".a..b"; }, false},
    };
    // A fresh fixture per row, so each change is tested against the otherwise valid policy alone.
    for (const auto &c : cases) {
        PolicyFixture f;
        c.change(f);
        // Only the return value is checked here; the state is not inspected.
        klp_unit_policy_state_t st;
        EXPECT_EQ(klp_unit_policy_parse(&f.p, &st), c.accepted) << c.name;
    }
}

// Parsing stores counts, bases and modes as given. Unit texts become parsed units, and a wildcard
// path is stored as its prefix with a flag.
TEST(UnitPolicyParse, StoresWhatWasWritten) {
    const klpx_unit_rule_t rules[] = {{".a.b", "k~m", 16, KLPX_UNIT_RULE_CONVERT},
                                      {".c.*", "s", 0, KLPX_UNIT_RULE_REQUIRE}};
    const klpx_unit_target_t targets[] = {{"m", 2}, {"h", 0}};
    const char *const require[] = {"m", "no_unit"};
    klpx_unit_policy_t p{};
    p.rules = rules;
    p.num_rules = 2;
    p.targets = targets;
    p.num_targets = 2;
    p.require_dimension_of = require;
    p.num_require_dimension_of = 2;
    p.normalise = KLPX_UNIT_NORMALISE_SI;
    p.normalise_base = 85;
    p.on_inexact = KLPX_UNIT_INEXACT_LEAVE;
    klp_unit_policy_state_t st;
    // Filling with a non-zero pattern means any field or slot that parse leaves unwritten would
    // show up in the checks below.
    std::memset(&st, 0xA5, sizeof st);
    ASSERT_TRUE(klp_unit_policy_parse(&p, &st));

    EXPECT_TRUE(st.active);
    EXPECT_FALSE(st.require_unit);
    // KLPX_UNIT_NORMALISE_SI and KLPX_UNIT_INEXACT_LEAVE are stored as the integer 1.
    EXPECT_EQ(st.normalise, 1);
    EXPECT_EQ(st.on_inexact, 1);
    EXPECT_EQ(st.normalise_base, 85u);
    EXPECT_EQ(st.num_targets, 2u);
    EXPECT_EQ(st.num_require, 2u);
    EXPECT_EQ(st.num_rules, 2u);
    EXPECT_TRUE(klp_unit_equal(st.target[0], U("m")));
    EXPECT_TRUE(klp_unit_equal(st.target[1], U("h")));
    EXPECT_EQ(st.target_base[0], 2u);
    EXPECT_EQ(st.target_base[1], 0u);
    // The text "no_unit" parses into the none unit rather than failing.
    EXPECT_TRUE(klpi_unit_is_none(st.require[1]));
    EXPECT_TRUE(klp_unit_equal(st.require[0], U("m")));

    EXPECT_STREQ(st.rule[0].path, ".a.b");
    EXPECT_EQ(st.rule[0].path_len, 4);
    EXPECT_FALSE(st.rule[0].wildcard);
    EXPECT_EQ(st.rule[0].mode, KLPX_UNIT_RULE_CONVERT);
    EXPECT_EQ(st.rule[0].base, 16u);
    EXPECT_TRUE(klp_unit_equal(st.rule[0].unit, U("k~m")));
    // ".c.*" is kept as the prefix ".c" of length 2 with the wildcard flag set; the ".*" is not
    // part of the stored path.
    EXPECT_STREQ(st.rule[1].path, ".c");
    EXPECT_EQ(st.rule[1].path_len, 2);
    EXPECT_TRUE(st.rule[1].wildcard);
    EXPECT_EQ(st.rule[1].mode, KLPX_UNIT_RULE_REQUIRE);

    // Slots beyond the counts stay zero: the state is comparable as bytes.
    const klp_unit_rule_state_t zero_rule{};
    // Rule slot 2 and beyond must equal a value-initialised rule, which is what makes two states
    // comparable byte by byte.
    EXPECT_EQ(std::memcmp(&st.rule[2], &zero_rule, sizeof zero_rule), 0);
}

// A policy becomes active only when something checks or changes values: require_unit, SI
// normalisation, or at least one rule, target or dimension. on_inexact and normalise_base on their
// own change nothing.
TEST(UnitPolicyParse, ActiveOnlyWhenSomethingTakesEffect) {
    const klpx_unit_rule_t rule = {".a", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    const klpx_unit_target_t target = {"m", 0};
    const char *const dim = "m";
    const struct {
        const char *name;
        std::function<void(klpx_unit_policy_t &)> set;
        bool active;
    } cases[] = {
        {"all zero", [](klpx_unit_policy_t &) {}, false},
        {"on_inexact leave only", [](klpx_unit_policy_t &p) { p.on_inexact = KLPX_UNIT_INEXACT_LEAVE; }, false},
        {"normalise base only", [](klpx_unit_policy_t &p) { p.normalise_base = 16; }, false},
        {"require_unit", [](klpx_unit_policy_t &p) { p.require_unit = true; }, true},
        {"normalise SI", [](klpx_unit_policy_t &p) { p.normalise = KLPX_UNIT_NORMALISE_SI; }, true},
        {"one rule", [&](klpx_unit_policy_t &p) { p.rules = &rule, p.num_rules = 1; }, true},
        {"one target", [&](klpx_unit_policy_t &p) { p.targets = &target, p.num_targets = 1; }, true},
        {"one dimension", [&](klpx_unit_policy_t &p) { p.require_dimension_of = &dim, p.num_require_dimension_of = 1; },
         true},
    };
    for (const auto &c : cases) {
        klpx_unit_policy_t p{};
        c.set(p);
        klp_unit_policy_state_t st;
        ASSERT_TRUE(klp_unit_policy_parse(&p, &st)) << c.name;
        EXPECT_EQ(st.active, c.active) << c.name;
    }
}

// A null policy gives the all-zero state, which is the inactive one, even over a filled buffer; a
// null state pointer is refused.
TEST(UnitPolicyParse, NullPolicyIsTheInactiveState) {
    klp_unit_policy_state_t st;
    std::memset(&st, 0x5A, sizeof st);
    ASSERT_TRUE(klp_unit_policy_parse(nullptr, &st));
    const klp_unit_policy_state_t zero{};
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
    klpx_unit_policy_t p{};
    EXPECT_FALSE(klp_unit_policy_parse(&p, nullptr));
}

// True only when the policy checks values without changing them: require_unit, REQUIRE rules with
// base 0, and dimensions. Targets, CONVERT rules, a rule base, normalise, a normalise base or
// on_inexact all make it false, as do a rule count without rules or more than eight rules. A null
// policy counts as requirements only.
TEST(UnitPolicyParse, RequirementsOnly) {
    const klpx_unit_rule_t require_rules[] = {{".a", "m", 0, KLPX_UNIT_RULE_REQUIRE},
                                              {".b.*", "s", 0, KLPX_UNIT_RULE_REQUIRE}};
    const klpx_unit_rule_t convert_rule = {".a", "m", 0, KLPX_UNIT_RULE_CONVERT};
    const klpx_unit_rule_t based_rule = {".a", "m", 16, KLPX_UNIT_RULE_REQUIRE};
    const klpx_unit_target_t target = {"m", 0};
    const char *const dim = "m";
    const struct {
        const char *name;
        std::function<void(klpx_unit_policy_t &)> set;
        bool ok;
    } cases[] = {
        {"empty", [](klpx_unit_policy_t &) {}, true},
        {"require_unit and require rules",
         [&](klpx_unit_policy_t &p) { p.require_unit = true, p.rules = require_rules, p.num_rules = 2; }, true},
        {"dimensions", [&](klpx_unit_policy_t &p) { p.require_dimension_of = &dim, p.num_require_dimension_of = 1; },
         true},
        {"one target", [&](klpx_unit_policy_t &p) { p.targets = &target, p.num_targets = 1; }, false},
        {"convert rule", [&](klpx_unit_policy_t &p) { p.rules = &convert_rule, p.num_rules = 1; }, false},
        {"require rule with a base", [&](klpx_unit_policy_t &p) { p.rules = &based_rule, p.num_rules = 1; }, false},
        {"normalise", [](klpx_unit_policy_t &p) { p.normalise = KLPX_UNIT_NORMALISE_SI; }, false},
        {"normalise base", [](klpx_unit_policy_t &p) { p.normalise_base = 10; }, false},
        {"on_inexact", [](klpx_unit_policy_t &p) { p.on_inexact = KLPX_UNIT_INEXACT_LEAVE; }, false},
        {"rules missing", [](klpx_unit_policy_t &p) { p.num_rules = 1; }, false},
        {"too many rules", [&](klpx_unit_policy_t &p) { p.rules = require_rules, p.num_rules = 9; }, false},
    };
    for (const auto &c : cases) {
        klpx_unit_policy_t p{};
        c.set(p);
        EXPECT_EQ(klpi_unit_policy_requirements_only(&p), c.ok) << c.name;
    }
    EXPECT_TRUE(klpi_unit_policy_requirements_only(nullptr));
}

// ---------------------------------------------------------------------------
// Accepting and selecting units

TEST(UnitPolicyUnits, Selects) {
    // A policy unit selects a value unit when their dimensions match, whatever the prefix or
    // notation. Affine units such as °C match only when they stand alone; different currencies
    // never match each other, while a prefixed currency matches its base.
    const value_unit_t empty{};
    const struct {
        value_unit_t value, policy;
        bool selects;
        const char *name;
    } cases[] = {
        {U("m"), U("m"), true, "same unit"},
        {U("k~m"), U("m"), true, "prefix apart"},
        {U("m/s"), U("k~m/h"), true, "same dimension"},
        {U("J"), U("N*m"), true, "named and composed"},
        {U("m"), U("s"), false, "different dimension"},
        {U("m"), klp_unit_no_unit, false, "value has a unit, policy none"},
        {klp_unit_no_unit, U("m"), false, "value has none, policy a unit"},
        {empty, U("m"), false, "empty value unit"},
        {U("°C"), U("K"), true, "lone affine unit"},
        {U("°C^2"), U("K^2"), false, "affine unit with an exponent"},
        {U("K^2"), U("°C^2"), false, "policy affine unit with an exponent"},
        {U("°F*m"), U("K*m"), false, "affine unit in a product"},
        {U("$USD"), U("$EUR"), false, "different currencies"},
        {U("k$USD"), U("$USD"), true, "prefixed currency"},
    };
    for (const auto &c : cases) EXPECT_EQ(klp_policy_selects(c.value, c.policy), c.selects) << c.name;
}

// Parses a policy that has only dimensions and require_unit; dims owns the pointer array the
// policy refers to for as long as the fixture lives.
struct AcceptFixture {
    std::vector<const char *> dims;
    klpx_unit_policy_t p{};
    klp_unit_policy_state_t st{};

    explicit AcceptFixture(std::vector<const char *> d, bool require_unit) : dims(std::move(d)) {
        p.require_dimension_of = dims.data();
        p.num_require_dimension_of = static_cast<uint32_t>(dims.size());
        p.require_unit = require_unit;
        EXPECT_TRUE(klp_unit_policy_parse(&p, &st));
    }
};

// Without dimensions, require_unit refuses only no unit and the empty unit. With dimensions, a
// value passes if it selects any one of them, "no_unit" lets unitless values through, and
// require_unit still refuses them.
TEST(UnitPolicyUnits, Accepts) {
    const value_unit_t empty{};
    const struct {
        std::vector<const char *> dims;
        bool require_unit;
        value_unit_t value;
        bool accepted;
        const char *name;
    } cases[] = {
        {{}, false, klp_unit_no_unit, true, "inactive policy accepts anything"},
        {{}, false, U("°C^2"), true, "inactive policy accepts even misplaced affine units"},
        {{}, true, klp_unit_no_unit, false, "require_unit refuses no unit"},
        {{}, true, empty, false, "require_unit refuses the empty unit"},
        {{}, true, U("m"), true, "require_unit takes any unit"},
        {{}, true, U("°C^2"), true, "without dimensions nothing else is checked"},
        {{"m", "s"}, false, U("k~m"), true, "first dimension"},
        {{"m", "s"}, false, U("h"), true, "second dimension"},
        {{"m", "s"}, false, U("k~g"), false, "no dimension fits"},
        {{"m"}, false, klp_unit_no_unit, false, "no unit against a unit"},
        {{"m", "no_unit"}, false, klp_unit_no_unit, true, "no unit against no unit"},
        {{"no_unit"}, false, empty, true, "empty unit against no unit"},
        {{"no_unit"}, false, U("m"), false, "a unit against no unit"},
        {{"no_unit"}, true, klp_unit_no_unit, false, "require_unit wins over a no-unit dimension"},
        {{"K"}, false, U("°C"), true, "lone affine unit"},
        {{"K^2"}, false, U("°C^2"), false, "misplaced affine value"},
        {{"°C^2"}, false, U("K^2"), false, "misplaced affine requirement"},
    };
    for (const auto &c : cases) {
        AcceptFixture f(c.dims, c.require_unit);
        EXPECT_EQ(klp_unit_policy_accepts(&f.st, c.value), c.accepted) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Matching rules by key path

// Applies a script to a fresh key path: "k:name" sets a key, "K:n" sets a
// key of n bytes ('x' repeated), "{" pushes, "}" pops.
klp_key_path_t walk(const std::vector<std::string> &script) {
    // Filling with a non-zero pattern before reset shows that reset sets every field the path
    // functions read later.
    klp_key_path_t kp;
    std::memset(&kp, 0xCC, sizeof kp);
    klp_path_reset(&kp);
    for (const std::string &op : script) {
        if (op == "{") {
            klp_path_push(&kp);
        } else if (op == "}") {
            klp_path_pop(&kp);
        } else if (op.rfind("k:", 0) == 0) {
            // The key is the text after "k:", passed with its length rather than as a C string.
            klp_path_set_key(&kp, op.c_str() + 2, static_cast<uint32_t>(op.size() - 2));
        } else if (op.rfind("K:", 0) == 0) {
            // "K:n" builds n bytes of 'x', for keys too long to spell in a script or empty
            // ("K:0").
            const std::string key(std::stoul(op.substr(2)), 'x');
            klp_path_set_key(&kp, key.data(), static_cast<uint32_t>(key.size()));
        } else {
            ADD_FAILURE() << "bad script step " << op;
        }
    }
    return kp;
}

// Returns nullopt when no path can be formed, otherwise the text. It also checks that the reported
// length equals strlen, so the output is NUL-terminated with no embedded NULs.
std::optional<std::string> current(const klp_key_path_t &kp) {
    char out[KLP_KEY_PATH_TEXT];
    uint32_t n = 0;
    if (!klp_path_current(&kp, out, sizeof out, &n)) return std::nullopt;
    EXPECT_EQ(std::strlen(out), n);
    return std::string(out, n);
}

// Alternates a key and a push, so nested(2) is k:s, {, k:s, { and the next key lands at
// ".s.s.<key>".
std::vector<std::string> nested(int levels, const std::string &key = "s") {
    std::vector<std::string> s;
    for (int i = 0; i < levels; ++i) {
        s.push_back("k:" + key);
        s.push_back("{");
    }
    return s;
}

// Concatenates scripts so nested prefixes can be followed by a few more steps.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A pushed level has no member key until one is set. Popping makes the enclosing key current
// again. Keys over 64 bytes or empty, levels past 32, and enclosing paths over 255 bytes all leave
// no path until a usable key is set at a level that is kept.
TEST(KeyPath, CurrentPathOfEveryPosition) {
    const std::string k64(64, 'y');
    const struct {
        const char *name;
        std::vector<std::string> script;
        std::optional<std::string> path;
    } cases[] = {
        {"nothing read", {}, std::nullopt},
        {"top-level key", {"k:a"}, ".a"},
        {"next statement replaces the key", {"k:a", "k:b"}, ".b"},
        {"struct member", {"k:a", "{", "k:b"}, ".a.b"},
        {"struct just opened", {"k:a", "{"}, std::nullopt},
        {"after the struct: its key is pending again", {"k:a", "{", "k:b", "}"}, ".a"},
        {"two levels", {"k:a", "{", "k:b", "{", "k:c"}, ".a.b.c"},
        {"back one level", {"k:a", "{", "k:b", "{", "k:c", "}"}, ".a.b"},
        {"sibling after a nested struct", {"k:a", "{", "k:b", "{", "k:c", "}", "k:d"}, ".a.d"},
        // .k=[{.x=1;},{.y=2;}]; the array elements share the statement's key
        {"struct in an array", {"k:k", "{", "k:x"}, ".k.x"},
        {"second struct in the array", {"k:k", "{", "k:x", "}", "{", "k:y"}, ".k.y"},
        {"plain element after a struct element", {"k:k", "{", "k:x", "}"}, ".k"},
        {"key of 64 bytes", {"k:" + k64}, "." + k64},
        {"key of 65 bytes", {"K:65"}, std::nullopt},
        {"empty key", {"K:0"}, std::nullopt},
        {"a good key after a lost one", {"K:65", "k:b"}, ".b"},
        {"struct under a lost key", {"K:65", "{", "k:m"}, std::nullopt},
        {"after leaving a struct under a lost key", {"K:65", "{", "k:m", "}"}, std::nullopt},
        {"statement after that struct", {"K:65", "{", "k:m", "}", "k:n"}, ".n"},
        {"32 levels", nested(32) + std::vector<std::string>{"k:v"},
         [] {
             // 32 levels of ".s" plus ".v" give a 66-byte path, within all limits.
             std::string s;
             for (int i = 0; i < 32; ++i) s += ".s";
             return s + ".v";
         }()},
        {"33 levels", nested(33) + std::vector<std::string>{"k:v"}, std::nullopt},
        {"back to 32 levels, later elements of the dropped struct's array",
         nested(32) + std::vector<std::string>{"k:arr", "{", "k:v", "}"}, std::nullopt},
        {"back to 32 levels, next member",
         nested(32) + std::vector<std::string>{"k:arr", "{", "k:v", "}", "k:w"},
         [] {
             std::string s;
             for (int i = 0; i < 32; ++i) s += ".s";
             return s + ".w";
         }()},
        {"back to the top after 40 levels", nested(40) + std::vector<std::string>(40, "}"), ".s"},
        // Levels of 64-byte keys: 3 fit (195 bytes), the 4th would reach 260.
        {"enclosing path of 195 bytes", nested(3, k64) + std::vector<std::string>{"k:" + k64},
         "." + k64 + "." + k64 + "." + k64 + "." + k64},
        {"enclosing path over 255 bytes", nested(4, k64) + std::vector<std::string>{"k:v"}, std::nullopt},
        {"leaving the too long level", nested(4, k64) + std::vector<std::string>{"k:v", "}"}, std::nullopt},
        {"leaving the too long level, next member", nested(4, k64) + std::vector<std::string>{"k:v", "}", "k:w"},
         "." + k64 + "." + k64 + "." + k64 + ".w"},
        {"unbalanced close at the top", {"k:a", "}"}, ".a"},
    };
    // Each script runs on a fresh path, so rows do not affect one another.
    for (const auto &c : cases) {
        const klp_key_path_t kp = walk(c.script);
        EXPECT_EQ(current(kp), c.path) << c.name;
    }
}

// kp.len counts only the enclosing levels: 3 × 64 + 1 + 62 = 255 fits, while a last key of 63
// makes 256 and the push is refused. The current path then adds ".v", giving 257.
TEST(KeyPath, PathLengthLimitIsExact) {
    // Levels whose '.' and key fill the 256-byte buffer to 255 bytes are kept;
    // one byte more is refused.
    const std::string k63(63, 'a');  // 64 bytes per level
    for (const auto &[last_key, fits] : {std::pair{62, true}, std::pair{63, false}}) {
        // 3 levels of 64 bytes = 192, then a level of 1 + last_key bytes.
        const std::vector<std::string> script = nested(3, k63) +
                                                std::vector<std::string>{"K:" + std::to_string(last_key), "{", "k:v"};
        const klp_key_path_t kp = walk(script);
        EXPECT_EQ(current(kp).has_value(), fits) << last_key;
        if (fits) {
            // 255 is the largest enclosing length kept; the member key is added only when the text
            // is built.
            EXPECT_EQ(kp.len, 255u);
            EXPECT_EQ(current(kp)->size(), 257u);
        }
    }
}

// ".ab.cd" is 6 bytes and needs 7 with its NUL. A capacity of 6 fails without touching out or n, a
// null length pointer is allowed, and a null buffer is refused.
TEST(KeyPath, CurrentRespectsTheCapacity) {
    const klp_key_path_t kp = walk({"k:ab", "{", "k:cd"});
    char out[8];
    std::memset(out, '#', sizeof out);
    uint32_t n = 99;
    EXPECT_FALSE(klp_path_current(&kp, out, 6, &n));  // ".ab.cd" needs 7 with its NUL
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(out[0], '#');
    ASSERT_TRUE(klp_path_current(&kp, out, 7, &n));
    EXPECT_EQ(n, 6u);
    EXPECT_STREQ(out, ".ab.cd");
    EXPECT_TRUE(klp_path_current(&kp, out, 7, nullptr));
    EXPECT_FALSE(klp_path_current(&kp, nullptr, 7, &n));
}

// Pushes past 32 levels are not stored but counted in lost. Each pop first undoes a lost push, and
// only when lost is 0 does it lower depth.
TEST(KeyPath, LostCounterFollowsRefusedPushes) {
    klp_key_path_t kp = walk(nested(32) + std::vector<std::string>{"k:a", "{", "k:b", "{"});
    EXPECT_EQ(kp.depth, 32u);
    EXPECT_EQ(kp.lost, 2u);
    klp_path_pop(&kp);
    EXPECT_EQ(kp.lost, 1u);
    klp_path_pop(&kp);
    EXPECT_EQ(kp.lost, 0u);
    EXPECT_EQ(kp.depth, 32u);
    // Back at depth 31, the key of the 32nd level is current again, giving 32 ".s" segments.
    klp_path_pop(&kp);
    EXPECT_EQ(kp.depth, 31u);
    EXPECT_EQ(current(kp), [] {
        std::string s;
        for (int i = 0; i < 32; ++i) s += ".s";
        return s;
    }());
}

// Rules from their texts, matched against the current path of a script.
struct MatchFixture {
    // Builds one CONVERT rule in metres per path text; only the paths vary between rows.
    klp_unit_policy_state_t st{};
    explicit MatchFixture(const std::vector<const char *> &paths) {
        std::vector<klpx_unit_rule_t> rules;
        for (const char *p : paths) rules.push_back({p, "m", 0, KLPX_UNIT_RULE_CONVERT});
        klpx_unit_policy_t p{};
        p.rules = rules.data();
        p.num_rules = static_cast<uint32_t>(rules.size());
        EXPECT_TRUE(klp_unit_policy_parse(&p, &st));
    }
};

// The result is the index of the first matching rule in policy order, KLP_RULE_NONE when none
// matches, and KLP_RULE_NO_PATH when rules exist but no path can be formed. With no rules the
// answer is KLP_RULE_NONE even under a lost key. An exact rule matches only its own path; a
// wildcard matches any depth below its prefix followed by a dot.
TEST(RuleMatch, FirstMatchingRuleByPath) {
    const std::string k64(64, 'z');
    // This rule is 1 + 60 + 2 + 2 = 65 bytes, but the path it matches is 1 + 60 + 2 + 1 + 64 = 128
    // bytes, longer than any rule may be spelled.
    const std::string long_rule = "." + std::string(60, 'a') + ".b.*";
    const struct {
        std::vector<const char *> rules;
        std::vector<std::string> script;
        int32_t expect;
        const char *name;
    } cases[] = {
        {{}, {"k:a"}, KLP_RULE_NONE, "no rules"},
        {{}, {"K:65"}, KLP_RULE_NONE, "no rules, lost key"},
        {{".a"}, {"k:a"}, 0, "exact top level"},
        {{".a"}, {"k:ab"}, KLP_RULE_NONE, "longer key"},
        {{".ab"}, {"k:a"}, KLP_RULE_NONE, "shorter key"},
        {{".a.b"}, {"k:a", "{", "k:b"}, 0, "exact member"},
        {{".a.b"}, {"k:b"}, KLP_RULE_NONE, "member name at the top"},
        {{".a.b"}, {"k:a", "{", "k:b", "{", "k:c"}, KLP_RULE_NONE, "exact rule does not reach below"},
        {{".a.*"}, {"k:a"}, KLP_RULE_NONE, "wildcard does not match its own key"},
        {{".a.*"}, {"k:a", "{", "k:b"}, 0, "wildcard one level below"},
        {{".a.*"}, {"k:a", "{", "k:b", "{", "k:c"}, 0, "wildcard two levels below"},
        {{".a.*"}, {"k:ab", "{", "k:c"}, KLP_RULE_NONE, "wildcard needs a dot after its prefix"},
        {{".a.*"}, {"k:b", "{", "k:a", "{", "k:c"}, KLP_RULE_NONE, "wildcard is anchored at the top"},
        {{".x", ".a.*", ".a.b"}, {"k:a", "{", "k:b"}, 1, "first match in policy order"},
        {{".a.b", ".a.*"}, {"k:a", "{", "k:b"}, 0, "exact first"},
        {{".a.b", ".a.*"}, {"k:a", "{", "k:c"}, 1, "wildcard catches the rest"},
        {{".k.x"}, {"k:k", "{", "k:x"}, 0, "struct in an array through the array key"},
        {{".k"}, {"k:k", "{", "k:x", "}"}, 0, "element after a struct element"},
        {{".a"}, {"k:a", "{", "k:b", "{", "k:c", "}", "}"}, 0, "back at the top"},
        {{".a.*"}, {"K:65"}, KLP_RULE_NO_PATH, "key of 65 bytes"},
        {{".a.*"}, {"k:a", "{"}, KLP_RULE_NO_PATH, "no member key yet"},
        {{".s.*"}, nested(33) + std::vector<std::string>{"k:v"}, KLP_RULE_NO_PATH, "deeper than 32 levels"},
        {{".s.*"}, nested(32) + std::vector<std::string>{"k:k", "{", "k:x", "}"}, KLP_RULE_NO_PATH,
         "array element after a dropped struct"},
        {{".s.*"}, nested(32) + std::vector<std::string>{"k:v"}, 0, "32 levels still match"},
        {{".x"}, {"K:65", "{", "k:x", "}"}, KLP_RULE_NO_PATH, "a dropped struct's member key is not kept"},
        {{long_rule.c_str()}, {"k:" + std::string(60, 'a'), "{", "k:b", "{", "k:" + k64}, 0,
         "wildcard reaching a long path"},
    };
    for (const auto &c : cases) {
        MatchFixture f(c.rules);
        const klp_key_path_t kp = walk(c.script);
        EXPECT_EQ(klp_policy_match_rule(&f.st, &kp), c.expect) << c.name;
    }
}

TEST(RuleMatch, MaximalRulePathMatches) {
    // A 96-byte rule path matches the path it spells out, and nothing shorter.
    const std::string k47(47, 'q');
    const std::string rule = "." + k47 + "." + k47;
    // 1 + 47 + 1 + 47 = 96, the longest path that parsing accepts.
    ASSERT_EQ(rule.size(), 96u);
    MatchFixture f({rule.c_str()});
    const klp_key_path_t full = walk({"k:" + k47, "{", "k:" + k47});
    EXPECT_EQ(klp_policy_match_rule(&f.st, &full), 0);
    // The path one byte shorter does not match, so an exact rule compares the full length and not
    // a prefix.
    const klp_key_path_t shorter = walk({"k:" + k47, "{", "k:" + k47.substr(1)});
    EXPECT_EQ(klp_policy_match_rule(&f.st, &shorter), KLP_RULE_NONE);
}

// ---------------------------------------------------------------------------
// The combined verdict on one value

TEST(PolicyCheck, VerdictOnAValue) {
    // The dimensions are checked first, and a refusal there fails regardless of rules. Otherwise
    // the matched rule must select the unit. The rule index is written on every call: the matched
    // index on success, and -1 when no rule matched, when the check failed or when the policy is
    // inactive.
    const klpx_unit_rule_t rules[] = {{".len", "m", 0, KLPX_UNIT_RULE_REQUIRE},
                                      {".t.*", "s", 0, KLPX_UNIT_RULE_CONVERT}};
    const char *const dims[] = {"m", "s"};
    klpx_unit_policy_t with_rules{};
    with_rules.rules = rules;
    with_rules.num_rules = 2;
    klpx_unit_policy_t with_dims{};
    with_dims.require_dimension_of = dims;
    with_dims.num_require_dimension_of = 2;
    klpx_unit_policy_t both = with_rules;
    both.require_dimension_of = dims;
    both.num_require_dimension_of = 2;
    const klpx_unit_policy_t inactive{};

    const struct {
        const klpx_unit_policy_t *policy;
        std::vector<std::string> script;
        value_unit_t unit;
        error_code_t code;
        int32_t rule;
        const char *name;
    } cases[] = {
        {&inactive, {"K:65"}, U("k~g"), KLP_ERR_NONE, -1, "inactive policy"},
        {&with_rules, {"k:len"}, U("k~m"), KLP_ERR_NONE, 0, "rule selects"},
        {&with_rules, {"k:len"}, U("s"), KLP_ERR_UNIT_MISMATCH, -1, "rule does not select"},
        {&with_rules, {"k:len"}, klp_unit_no_unit, KLP_ERR_UNIT_MISMATCH, -1, "rule with a unit, value without"},
        {&with_rules, {"k:t", "{", "k:a"}, U("h"), KLP_ERR_NONE, 1, "wildcard rule selects"},
        {&with_rules, {"k:other"}, U("k~g"), KLP_ERR_NONE, -1, "no rule for the path"},
        {&with_rules, {"K:65"}, U("m"), KLP_ERR_UNIT_MISMATCH, -1, "path cannot be formed"},
        {&with_dims, {"K:65"}, U("m"), KLP_ERR_NONE, -1, "without rules the path does not matter"},
        {&with_dims, {"k:x"}, U("k~g"), KLP_ERR_UNIT_MISMATCH, -1, "dimension not accepted"},
        {&both, {"k:len"}, U("h"), KLP_ERR_UNIT_MISMATCH, -1, "accepted, but the rule does not select"},
        {&both, {"k:other"}, U("k~g"), KLP_ERR_UNIT_MISMATCH, -1, "not accepted, whatever the rules"},
    };
    for (const auto &c : cases) {
        klp_unit_policy_state_t st;
        ASSERT_TRUE(klp_unit_policy_parse(c.policy, &st)) << c.name;
        const klp_key_path_t kp = walk(c.script);
        // 99 is never a valid answer, so comparing against -1 shows the function always writes the
        // index.
        int32_t rule = 99;
        EXPECT_EQ(klpi_unit_policy_check(&st, &kp, c.unit, &rule), c.code) << c.name;
        EXPECT_EQ(rule, c.rule) << c.name;
    }
}

}  // namespace
