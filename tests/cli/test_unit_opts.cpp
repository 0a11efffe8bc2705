// The unit-policy option parser in-process: what each option stores, how far
// it moves the index, and the policy the library then sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "unit_opts.h"

namespace {

// An argument vector whose strings the parser may change in place.
class Args {
public:
    // words_ owns the strings and ptrs_ points into their buffers, ending in nullptr like main's
    // argv. words_ is filled before the pointers are taken and never resized afterwards, so the
    // pointers stay valid.
    explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::string &w : words_) ptrs_.push_back(w.data());
        ptrs_.push_back(nullptr);
    }
    // Counts the words only, not the trailing nullptr.
    int argc() const { return static_cast<int>(words_.size()); }
    char **argv() { return ptrs_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char *> ptrs_;
};

TEST(UnitOpts, EachOptionStoresItsValueAndMovesTheIndexPastIt) {
    Args a({"kelpix", "events", "--unit", "km", "--field", ".a.b=m=n", "--require-field", ".c.*=s",
            "--require-dimension", "kg", "--base", "016", "--si", "--leave-inexact", "--require-unit",
            "--text-only", "file"});
    cli_unit_opts o{};
    // Index 2 skips the program name and the command.
    int index = 2;
    // Options with a value (--unit, --field, --require-field, --require-dimension, --base) move
    // two places; the four flags move one.
    const int moves[] = {2, 2, 2, 2, 2, 1, 1, 1, 1};
    for (int step : moves) {
        const int before = index;
        ASSERT_EQ(cli_parse_unit_opts("events", a.argc(), a.argv(), &index, &o), 0) << a.argv()[before];
        EXPECT_EQ(index, before + step);
    }
    // The operand 'file' ends parsing with -1 and leaves the index on it.
    EXPECT_EQ(cli_parse_unit_opts("events", a.argc(), a.argv(), &index, &o), -1);
    EXPECT_STREQ(a.argv()[index], "file");

    ASSERT_EQ(o.policy.num_targets, 1u);
    EXPECT_STREQ(o.targets[0].unit, "km");
    ASSERT_EQ(o.policy.num_rules, 2u);
    EXPECT_STREQ(o.rules[0].path, ".a.b");
    // The rule splits at the first '=', so the unit keeps the rest.
    EXPECT_STREQ(o.rules[0].unit, "m=n");
    EXPECT_EQ(o.rules[0].mode, KLPX_UNIT_RULE_CONVERT);
    EXPECT_STREQ(o.rules[1].path, ".c.*");
    EXPECT_EQ(o.rules[1].mode, KLPX_UNIT_RULE_REQUIRE);
    ASSERT_EQ(o.policy.num_require_dimension_of, 1u);
    EXPECT_STREQ(o.dims[0], "kg");
    // "016" is read as decimal 16, not octal.
    EXPECT_EQ(o.policy.normalise_base, 16u);
    EXPECT_EQ(o.policy.normalise, KLPX_UNIT_NORMALISE_SI);
    EXPECT_EQ(o.policy.on_inexact, KLPX_UNIT_INEXACT_LEAVE);
    EXPECT_TRUE(o.policy.require_unit);
    EXPECT_TRUE(o.policy_given);
    EXPECT_TRUE(o.text_only);
}

TEST(UnitOpts, TextOnlyAloneGivesNoPolicy) {
    // The '-' operand stops parsing, so the --si after it is never read and no policy is given.
    Args a({"kelpix", "validate", "--text-only", "-", "--si"});
    cli_unit_opts o{};
    int index = 2;
    EXPECT_EQ(cli_parse_policy_args("validate", a.argc(), a.argv(), &index, &o), -1);
    EXPECT_EQ(index, 3);  // a lone '-' is an operand
    EXPECT_TRUE(o.text_only);
    EXPECT_FALSE(o.policy_given);
}

TEST(UnitOpts, AttachStampsTheBaseOnTargetsAndConvertingRulesOnly) {
    Args a({"kelpix", "validate", "--unit", "km", "--field", ".a=m", "--require-field", ".b=s", "--base", "16"});
    cli_unit_opts o{};
    int index = 2;
    ASSERT_EQ(cli_parse_policy_args("validate", a.argc(), a.argv(), &index, &o), -1);
    // Attach points the policy's arrays at the parsed storage and stamps the given base on targets
    // and --field rules, while --require-field rules keep 0; attaching with 0 clears the base
    // again.
    cli_unit_opts_attach(&o, o.policy.normalise_base);
    EXPECT_EQ(o.policy.targets, o.targets);
    EXPECT_EQ(o.policy.rules, o.rules);
    EXPECT_EQ(o.policy.require_dimension_of, o.dims);
    EXPECT_EQ(o.targets[0].base, 16u);
    EXPECT_EQ(o.rules[0].base, 16u);
    EXPECT_EQ(o.rules[1].base, 0u);
    EXPECT_TRUE(cli_policy_probe(&o.policy));
    cli_unit_opts_attach(&o, 0);
    EXPECT_EQ(o.targets[0].base, 0u);
    EXPECT_EQ(o.rules[0].base, 0u);
}

TEST(UnitOpts, TheProbeAcceptsWhatTheLibraryAccepts) {
    // An unknown unit and a base of 63 are each rejected by the probe.
    klpx_unit_target_t good{"m", 0}, bad{"xyz", 0}, bad_base{"m", 63};
    for (const auto &c : {std::pair{&good, true}, std::pair{&bad, false}, std::pair{&bad_base, false}}) {
        klpx_unit_policy_t p{};
        p.targets = c.first;
        p.num_targets = 1;
        EXPECT_EQ(cli_policy_probe(&p), c.second) << c.first->unit << " " << c.first->base;
    }
    // A null policy probes as acceptable.
    EXPECT_TRUE(cli_policy_probe(nullptr));
}

}  // namespace
