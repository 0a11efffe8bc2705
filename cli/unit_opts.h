// The unit-policy options shared by validate, query, events and convert:
// parsing them into a unit policy, probing whether the library accepts a
// policy, and naming the option at fault when it does not.
#ifndef KELPIX_CLI_UNIT_OPTS_H
#define KELPIX_CLI_UNIT_OPTS_H

#include <cstdint>

#include "kelpix.h"

// Limits of the repeatable options (the policy's own limits).
constexpr uint32_t cli_max_targets = KLPX_UNIT_POLICY_MAX_TARGETS;
constexpr uint32_t cli_max_dims = KLPX_UNIT_POLICY_MAX_REQUIRE;
constexpr uint32_t cli_max_rules = KLPX_UNIT_POLICY_MAX_RULES;

// The options of one command; zero-initialise before parsing. Every text
// points into the argument vector.
struct cli_unit_opts {
    klpx_unit_target_t targets[cli_max_targets];  // --unit
    const char *dims[cli_max_dims];               // --require-dimension
    klpx_unit_rule_t rules[cli_max_rules];        // --field, --require-field
    // Counts and settings; its three array pointers are set by
    // cli_unit_opts_attach just before the policy is used.
    klpx_unit_policy_t policy;
    bool policy_given;  // any option of the policy (all but --text-only)
    bool text_only;     // --text-only: a read option, not part of the policy
};

// Looks at argv[*index]. Returns 0 when it was a policy option (*index is
// advanced past it and its value), 2 after a usage complaint on standard
// error (beginning with `cmd`), -1 when the argument is no policy option
// (*index unchanged). The first '=' of a --field value is overwritten with a
// NUL: the path is the text before it, the unit the text after it.
int cli_parse_unit_opts(const char *cmd, int argc, char **argv, int *index, cli_unit_opts *o);

// Gives every target and every converting rule `base` as its digit base
// (the --base value, or 0), and points the policy at the option arrays.
void cli_unit_opts_attach(cli_unit_opts *o, uint32_t base);

// True when the library accepts `policy` (installed on a scratch reader that
// is freed again). True as well when no scratch reader can be made.
bool cli_policy_probe(const klpx_unit_policy_t *policy);

// After the library refused the attached policy of `o`: one line on standard
// error naming the option at fault, found by probing each option alone.
void cli_report_unit_policy(const char *cmd, const cli_unit_opts *o);

// The option loop of validate and query: parses the options from
// argv[*index] on until the first operand (an argument that does not begin
// with '-' or is "-" alone). Returns -1 with *index at that operand, or the
// status 2 after a complaint ("<cmd>: unknown option: ..." for an argument
// that is no option).
int cli_parse_policy_args(const char *cmd, int argc, char **argv, int *index, cli_unit_opts *o);

#endif
