// The unit-policy options: parser, policy probe and the report that names
// the option the library refused.
#include "unit_opts.h"

#include <cstring>

#include "cli.h"

namespace {

bool is_option(const char *arg, const char *name) { return std::strcmp(arg, name) == 0; }

// A digit base kelpix can write: the whole text is decimal digits (leading
// zeros allowed), the value 2..62, 64 or 85. A value of any length is read
// without wrapping: once it reaches 86 it stays refused.
bool parse_base(const char *text, uint32_t *out) {
    // The loop below refuses any non-digit, so this first test only settles the first character
    // early.
    if (text[0] < '0' || text[0] > '9') return false;
    uint32_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Growth stops once v reaches 86, so the largest value ever stored is 85*10+9 = 859 and no
        // text can wrap it: "0064" steps 0, 0, 6, 64 and is taken, while "100" steps 1, 10, 100,
        // stays at 100 and is refused.
        if (v < 86) v = v * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (v >= 86) return false;
    // The gaps are refused here: 0, 1, 63 and 65..84.
    if (v == 64 || v == 85 || (v >= 2 && v <= 62)) {
        *out = v;
        return true;
    }
    return false;
}

// A policy holding nothing but the one target, dimension or rule given.
klpx_unit_policy_t policy_of_one(const klpx_unit_target_t *target, const char *const *dim,
                                 const klpx_unit_rule_t *rule) {
    // Value-initialisation leaves every setting other than the one target, dimension or rule at
    // zero, so a probe tests that option alone.
    klpx_unit_policy_t p{};
    p.targets = target;
    p.num_targets = target != nullptr ? 1 : 0;
    p.require_dimension_of = dim;
    p.num_require_dimension_of = dim != nullptr ? 1 : 0;
    p.rules = rule;
    p.num_rules = rule != nullptr ? 1 : 0;
    return p;
}

}  // namespace

int cli_parse_unit_opts(const char *cmd, int argc, char **argv, int *index, cli_unit_opts *o) {
    const int i = *index;
    const char *arg = argv[i];
    const bool has_value = i + 1 < argc;
    klpx_unit_policy_t &p = o->policy;
    // Only --text-only returns early; each other branch falls through to the shared tail that
    // advances *index by this count.
    int consumed = 2;  // the option and its value; flags set it to 1

    if (is_option(arg, "--unit")) {
        if (!has_value) {
            cwe("%s: --unit needs a unit\n", cmd);
            return CLI_USAGE;
        }
        // Keeps the count within the fixed targets array; the rules and dims branches check their
        // own arrays the same way.
        if (p.num_targets >= cli_max_targets) {
            cwe("%s: at most %u --unit targets\n", cmd, cli_max_targets);
            return CLI_USAGE;
        }
        // The base stays 0 here; cli_unit_opts_attach fills in the --base value once all options
        // are read.
        o->targets[p.num_targets++] = klpx_unit_target_t{argv[i + 1], 0};
    } else if (is_option(arg, "--field") || is_option(arg, "--require-field")) {
        if (!has_value) {
            cwe("%s: %s needs <path>=<unit>\n", cmd, arg);
            return CLI_USAGE;
        }
        if (p.num_rules >= cli_max_rules) {
            cwe("%s: at most %u per-field rules\n", cmd, cli_max_rules);
            return CLI_USAGE;
        }
        char *value = argv[i + 1];
        char *eq = std::strchr(value, '=');
        // Refuses a value with no '=', an empty path ("=m") or an empty unit (".a="). strchr finds
        // the first '=', so ".a=b=c" gives the path ".a" and the unit "b=c".
        if (eq == nullptr || eq == value || eq[1] == '\0') {
            cwe("%s: expected <path>=<unit>, got '%s'\n", cmd, value);
            return CLI_USAGE;
        }
        *eq = '\0';
        const klpx_unit_rule_mode_t mode =
            is_option(arg, "--require-field") ? KLPX_UNIT_RULE_REQUIRE : KLPX_UNIT_RULE_CONVERT;
        o->rules[p.num_rules++] = klpx_unit_rule_t{value, eq + 1, 0, mode};
    } else if (is_option(arg, "--require-dimension")) {
        if (!has_value) {
            cwe("%s: --require-dimension needs a unit\n", cmd);
            return CLI_USAGE;
        }
        if (p.num_require_dimension_of >= cli_max_dims) {
            cwe("%s: at most %u --require-dimension units\n", cmd, cli_max_dims);
            return CLI_USAGE;
        }
        o->dims[p.num_require_dimension_of++] = argv[i + 1];
    } else if (is_option(arg, "--base")) {
        if (!has_value) {
            cwe("%s: --base needs a number\n", cmd);
            return CLI_USAGE;
        }
        uint32_t base = 0;
        if (!parse_base(argv[i + 1], &base)) {
            cwe("%s: --base '%s' is not a base kelpix can write (2..62, 64, 85)\n", cmd, argv[i + 1]);
            return CLI_USAGE;
        }
        // A repeated --base overwrites the earlier one, so the last value wins.
        p.normalise_base = base;
    } else if (is_option(arg, "--si")) {
        p.normalise = KLPX_UNIT_NORMALISE_SI;
        consumed = 1;
    } else if (is_option(arg, "--leave-inexact")) {
        p.on_inexact = KLPX_UNIT_INEXACT_LEAVE;
        consumed = 1;
    } else if (is_option(arg, "--require-unit")) {
        p.require_unit = true;
        consumed = 1;
    } else if (is_option(arg, "--text-only")) {
        // Returns before policy_given is set, since --text-only does not count as a policy option.
        o->text_only = true;
        *index = i + 1;
        return 0;
    } else {
        // -1 leaves *index untouched, so the caller can try the argument as one of its own
        // options.
        return -1;
    }
    o->policy_given = true;
    *index = i + consumed;
    return 0;
}

// Require rules keep base 0; only targets and converting rules take the --base value. The three
// array pointers stay unset until this runs, so it must come before the policy is probed or
// installed.
void cli_unit_opts_attach(cli_unit_opts *o, uint32_t base) {
    for (uint32_t i = 0; i < o->policy.num_targets; ++i) o->targets[i].base = base;
    for (uint32_t i = 0; i < o->policy.num_rules; ++i)
        if (o->rules[i].mode == KLPX_UNIT_RULE_CONVERT) o->rules[i].base = base;
    o->policy.targets = o->targets;
    o->policy.rules = o->rules;
    o->policy.require_dimension_of = o->dims;
}

bool cli_policy_probe(const klpx_unit_policy_t *policy) {
    klpx_reader_t *scratch = klpx_reader_create();
    // With no scratch reader there is nothing to test, so the policy is taken as accepted rather
    // than blamed on an option.
    if (scratch == nullptr) return true;
    const bool ok = klpx_reader_set_unit_policy(scratch, policy);
    klpx_reader_destroy(scratch);
    return ok;
}

// Targets are probed first, then dimensions, then rules; the first option refused on its own gets
// the one line and the rest are not checked.
void cli_report_unit_policy(const char *cmd, const cli_unit_opts *o) {
    const klpx_unit_policy_t &p = o->policy;
    for (uint32_t i = 0; i < p.num_targets; ++i) {
        klpx_unit_policy_t one = policy_of_one(&o->targets[i], nullptr, nullptr);
        if (!cli_policy_probe(&one)) {
            cwe("%s: --unit '%s' is not a unit kelpix can parse\n", cmd, o->targets[i].unit);
            return;
        }
    }
    for (uint32_t i = 0; i < p.num_require_dimension_of; ++i) {
        klpx_unit_policy_t one = policy_of_one(nullptr, &o->dims[i], nullptr);
        if (!cli_policy_probe(&one)) {
            cwe("%s: --require-dimension '%s' is not a unit kelpix can parse\n", cmd, o->dims[i]);
            return;
        }
    }
    for (uint32_t i = 0; i < p.num_rules; ++i) {
        const klpx_unit_rule_t &rule = o->rules[i];
        klpx_unit_policy_t one = policy_of_one(nullptr, nullptr, &rule);
        if (cli_policy_probe(&one)) continue;
        // The same rule with a unit that always parses tells a bad unit from
        // a bad path.
        klpx_unit_rule_t with_metre = rule;
        with_metre.unit = "m";
        klpx_unit_policy_t again = policy_of_one(nullptr, nullptr, &with_metre);
        const char *option = rule.mode == KLPX_UNIT_RULE_REQUIRE ? "--require-field" : "--field";
        if (cli_policy_probe(&again))
            cwe("%s: %s '%s=%s' \u2014 '%s' is not a unit kelpix can parse\n", cmd, option, rule.path, rule.unit,
                rule.unit);
        else
            cwe("%s: %s path '%s' is unusable \u2014 a path must start with '.', be at most %u bytes, and cannot "
                "be just '.*'\n",
                cmd, option, rule.path, 96u);
        return;
    }
    // Reached when every option passes on its own, so only their combination or the other settings
    // were refused.
    cwe("%s: unusable unit policy \u2014 check the arguments passed to --unit / --require-dimension / --field / "
        "--require-field\n",
        cmd);
}

int cli_parse_policy_args(const char *cmd, int argc, char **argv, int *index, cli_unit_opts *o) {
    while (*index < argc) {
        const char *arg = argv[*index];
        // An argument without a leading '-', or "-" alone, is the first operand and ends the loop.
        if (arg[0] != '-' || arg[1] == '\0') break;
        int rc = cli_parse_unit_opts(cmd, argc, argv, index, o);
        // A return of 0 loops again, because cli_parse_unit_opts has already moved *index past the
        // option.
        if (rc == CLI_USAGE) return CLI_USAGE;
        if (rc < 0) {
            cwe("%s: unknown option: %s\n", cmd, arg);
            return CLI_USAGE;
        }
    }
    // Also reached when the arguments run out, with *index equal to argc.
    return -1;
}
