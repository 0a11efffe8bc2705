// Parsed unit policies and the key path of the member being read.
//
// A caller's klpx_unit_policy_t is validated and parsed once into a
// klp_unit_policy_state_t, a plain record that readers and writers hold by
// value: installing and consulting a policy never allocates. The validator
// keeps a klp_key_path_t up to date while it walks statements and structs so
// that per-field rules can be matched against the path of each value.
#ifndef KLP_UNIT_POLICY_H
#define KLP_UNIT_POLICY_H

#include "kelpix.h"

#include <cstdint>

// Longest rule path, in bytes, without the NUL.
#define KLP_RULE_PATH_MAX 96
// Key path limits: levels, bytes of the enclosing path, bytes of one key.
#define KLP_KEY_PATH_DEPTH 32
#define KLP_KEY_PATH_BUF 256
#define KLP_KEY_PATH_KEY 64
// Enough for the longest current path: 255 path bytes, '.', a 64-byte key
// and a NUL.
#define KLP_KEY_PATH_TEXT (KLP_KEY_PATH_BUF + 1 + KLP_KEY_PATH_KEY + 1)

// Results of klp_policy_match_rule besides a rule index.
#define KLP_RULE_NONE (-1)
#define KLP_RULE_NO_PATH (-2)

typedef struct klp_unit_rule_state_s {
    uint8_t path_len;  // bytes of `path`
    bool wildcard;     // the rule was written with a final ".*"
    uint8_t mode;      // a klpx_unit_rule_mode_t
    uint32_t base;
    value_unit_t unit;
    char path[KLP_RULE_PATH_MAX + 1];  // NUL-terminated; a wildcard's without ".*"
} klp_unit_rule_state_t;

typedef struct klp_unit_policy_state_s {
    bool active;  // the policy has any effect at all
    bool require_unit;
    uint8_t normalise;   // a klpx_unit_normalise_t
    uint8_t on_inexact;  // a klpx_unit_inexact_policy_t
    uint32_t normalise_base;
    uint32_t num_targets, num_require, num_rules;
    value_unit_t target[KLPX_UNIT_POLICY_MAX_TARGETS];
    uint32_t target_base[KLPX_UNIT_POLICY_MAX_TARGETS];
    value_unit_t require[KLPX_UNIT_POLICY_MAX_REQUIRE];
    klp_unit_rule_state_t rule[KLPX_UNIT_POLICY_MAX_RULES];
} klp_unit_policy_state_t;

// The dotted path of the member being read: `buf` holds the enclosing
// structs (each level '.' and its key, no NUL), `pending` the key of the
// member itself. Once a level cannot be pushed the path is unusable until
// that level is popped again; `lost` counts the refused pushes.
typedef struct klp_key_path_s {
    uint32_t len;    // bytes used in buf
    uint32_t depth;  // levels pushed
    uint32_t lost;   // pushes refused since the path became unusable
    uint8_t pending_len;
    bool pending_lost;  // the member's key cannot be part of a path
    uint32_t mark[KLP_KEY_PATH_DEPTH];  // len before each level
    char buf[KLP_KEY_PATH_BUF];
    char pending[KLP_KEY_PATH_KEY];
} klp_key_path_t;

// A unit counts as "no unit" when it has no component, or one component
// whose base is dimensionless.
inline bool klpi_unit_is_none(const value_unit_t &u) {
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

extern "C" {

// Validates `policy` and parses it into `*state`. On success returns true
// with *state replaced; a null policy gives the inactive state. On failure
// returns false and leaves *state unspecified (parse into a scratch state to
// keep an installed one). A null state fails.
bool klp_unit_policy_parse(const klpx_unit_policy_t *policy, klp_unit_policy_state_t *state);

// True when the policy asks nothing but requirements, as a writer needs:
// no targets, no normalisation, no inexact setting, every rule a require
// rule of base 0. A null policy qualifies. Validity is not checked here.
bool klpi_unit_policy_requirements_only(const klpx_unit_policy_t *policy);

// Index of the first rule matching the current key path; KLP_RULE_NONE
// without rules or match, KLP_RULE_NO_PATH when the path cannot be formed.
int32_t klp_policy_match_rule(const klp_unit_policy_state_t *state, const klp_key_path_t *path);

// Whether a rule's or target's unit applies to a value's unit: both or
// neither are "no unit", neither is a misplaced affine unit, convertible.
bool klp_policy_selects(value_unit_t value_unit, value_unit_t policy_unit);

// Whether the policy's global requirements admit the value's unit.
bool klp_unit_policy_accepts(const klp_unit_policy_state_t *state, value_unit_t value_unit);

// The policy's verdict on a numeric value's unit at the current key path:
// KLP_ERR_NONE, or KLP_ERR_UNIT_MISMATCH when the policy does not accept
// the unit, when it has rules and the path cannot be formed, or when the
// matching rule's unit does not select the value's unit. *cur_rule gets the
// matching rule's index, or -1.
error_code_t klpi_unit_policy_check(const klp_unit_policy_state_t *state, const klp_key_path_t *path,
                                    value_unit_t value_unit, int32_t *cur_rule);

// Key path maintenance. set_key takes a key of 1 to 64 bytes; anything else
// marks the member's key as lost. push enters a struct under the pending
// key, pop leaves it and makes its key pending again.
void klp_path_reset(klp_key_path_t *path);
// Marks the path unusable until the next reset, whatever is pushed, popped
// or set meanwhile: for a path that was not followed from the start of the
// document.
void klp_path_disable(klp_key_path_t *path);
void klp_path_set_key(klp_key_path_t *path, const char *key, uint32_t len);
void klp_path_push(klp_key_path_t *path);
void klp_path_pop(klp_key_path_t *path);
// Writes the current path and a NUL into out (cap bytes) and its length to
// *out_len (may be null). False when the path cannot be formed or does not
// fit; out is then untouched.
bool klp_path_current(const klp_key_path_t *path, char *out, uint32_t cap, uint32_t *out_len);

}

#endif
