// Unit policies: validation and parsing of the caller's record, the tests
// the validator applies to each numeric value, and the key path that
// addresses per-field rules.
#include "klp_unit_policy.h"

#include "kelpix_si_units.h"
#include "klp_si_units_impl.h"

#include <cstring>

namespace {

// Accepts zero, 2 to 62, 64 or 85.
bool valid_base(uint32_t b) { return b == 0 || (b >= 2 && b <= 62) || b == 64 || b == 85; }

// A unit text of the policy: non-null, non-empty, parses.
bool parse_unit_text(const char *text, value_unit_t *out) {
    // The empty text is refused before the parser sees it.
    if (text == nullptr || text[0] == '\0') return false;
    bool ok = false;
    *out = klp_parse_unit(text, &ok);
    return ok;
}

// Checks a rule path and stores it (without a final ".*") into `rule`.
bool parse_rule_path(const char *path, klp_unit_rule_state_t *rule) {
    if (path == nullptr) return false;
    // strnlen stops one past the limit, so an over-long path is caught without reading further.
    const size_t n = strnlen(path, KLP_RULE_PATH_MAX + 1);
    if (n < 2 || n > KLP_RULE_PATH_MAX || path[0] != '.') return false;

    // Every segment between dots is an identifier; only the last may be "*".
    char seg[KLP_RULE_PATH_MAX + 1];
    bool wildcard = false;
    size_t start = 1;
    // The bound includes n, so the segment after the last dot is checked too. For ".a." that
    // segment is empty and fails the identifier check.
    while (start <= n) {
        size_t end = start;
        while (end < n && path[end] != '.') ++end;
        const size_t seg_len = end - start;
        // "*" counts as a wildcard only as the last segment. Elsewhere it goes to the identifier
        // check.
        if (end == n && seg_len == 1 && path[start] == '*') {
            wildcard = true;
        } else {
            std::memcpy(seg, path + start, seg_len);
            seg[seg_len] = '\0';
            if (!klp_validate_identifier(seg)) return false;  // also the empty segment
        }
        start = end + 1;
    }

    // A wildcard drops the final ".*": ".a.*" (n = 4) stores ".a" with length 2.
    const size_t stored = wildcard ? n - 2 : n;
    if (stored == 0) return false;  // ".*" alone
    std::memcpy(rule->path, path, stored);
    rule->path[stored] = '\0';
    rule->path_len = static_cast<uint8_t>(stored);
    rule->wildcard = wildcard;
    return true;
}

// Checks run in order. The path is stored into out before the unit is parsed, so a false return
// can leave out partly written.
bool parse_rule(const klpx_unit_rule_t &in, klp_unit_rule_state_t *out) {
    if (in.path == nullptr || in.path[0] == '\0') return false;
    if (in.unit == nullptr || in.unit[0] == '\0') return false;
    if (static_cast<uint32_t>(in.mode) > KLPX_UNIT_RULE_REQUIRE) return false;
    if (!valid_base(in.base)) return false;
    if (!parse_rule_path(in.path, out)) return false;
    if (!parse_unit_text(in.unit, &out->unit)) return false;
    out->mode = static_cast<uint8_t>(in.mode);
    out->base = in.base;
    return true;
}

// Whether the current path (buf, '.', pending) has `p` (n bytes) as its
// first n bytes. The caller has checked that the current path is at least n
// bytes long.
bool current_starts_with(const klp_key_path_t &kp, const char *p, uint32_t n) {
    // The current path is buf, a '.', then the pending key, compared here without building it.
    // Example: buf ".a", pending "b", p ".a.b" (n = 4): two bytes against buf, p[2] must be '.',
    // then "b" against pending.
    const uint32_t in_buf = n < kp.len ? n : kp.len;
    if (std::memcmp(kp.buf, p, in_buf) != 0) return false;
    if (n <= kp.len) return true;
    if (p[kp.len] != '.') return false;
    const uint32_t in_key = n - kp.len - 1;
    return std::memcmp(kp.pending, p + kp.len + 1, in_key) == 0;
}

// Byte i of that same unbuilt path, where i == len is the joining dot.
char current_at(const klp_key_path_t &kp, uint32_t i) {
    if (i < kp.len) return kp.buf[i];
    if (i == kp.len) return '.';
    return kp.pending[i - kp.len - 1];
}

}  // namespace

extern "C" {

// The state is zeroed first, so a null policy gives an inactive state and true. A false return can
// leave a partly filled state.
bool klp_unit_policy_parse(const klpx_unit_policy_t *policy, klp_unit_policy_state_t *state) {
    if (state == nullptr) return false;
    std::memset(state, 0, sizeof *state);
    if (policy == nullptr) return true;
    const klpx_unit_policy_t &p = *policy;

    // Counts are bounded by the fixed state arrays before any of them is filled.
    if (p.num_targets > KLPX_UNIT_POLICY_MAX_TARGETS || p.num_require_dimension_of > KLPX_UNIT_POLICY_MAX_REQUIRE ||
        p.num_rules > KLPX_UNIT_POLICY_MAX_RULES)
        return false;
    if ((p.num_targets && !p.targets) || (p.num_require_dimension_of && !p.require_dimension_of) ||
        (p.num_rules && !p.rules))
        return false;
    // Enums are compared as unsigned, so negative values fail as well.
    if (static_cast<uint32_t>(p.normalise) > KLPX_UNIT_NORMALISE_SI ||
        static_cast<uint32_t>(p.on_inexact) > KLPX_UNIT_INEXACT_LEAVE || !valid_base(p.normalise_base))
        return false;

    for (uint32_t i = 0; i < p.num_targets; ++i) {
        if (!valid_base(p.targets[i].base)) return false;
        if (!parse_unit_text(p.targets[i].unit, &state->target[i])) return false;
        state->target_base[i] = p.targets[i].base;
    }
    for (uint32_t i = 0; i < p.num_require_dimension_of; ++i) {
        if (!parse_unit_text(p.require_dimension_of[i], &state->require[i])) return false;
    }
    for (uint32_t i = 0; i < p.num_rules; ++i) {
        if (!parse_rule(p.rules[i], &state->rule[i])) return false;
    }

    state->require_unit = p.require_unit;
    state->normalise = static_cast<uint8_t>(p.normalise);
    state->on_inexact = static_cast<uint8_t>(p.on_inexact);
    state->normalise_base = p.normalise_base;
    state->num_targets = p.num_targets;
    state->num_require = p.num_require_dimension_of;
    state->num_rules = p.num_rules;
    // on_inexact and normalise_base alone never make the policy active.
    state->active = p.num_targets != 0 || p.num_require_dimension_of != 0 || p.num_rules != 0 ||
                    p.normalise != KLPX_UNIT_NORMALISE_NONE || p.require_unit;
    return true;
}

// True when the policy only adds requirements: no targets, no normalisation, the refusing inexact
// mode, and every rule REQUIRE with base 0. require_unit and require_dimension_of are not looked
// at. A null policy counts as true.
bool klpi_unit_policy_requirements_only(const klpx_unit_policy_t *policy) {
    if (policy == nullptr) return true;
    const klpx_unit_policy_t &p = *policy;
    if (p.num_targets != 0 || p.normalise_base != 0 || p.normalise != KLPX_UNIT_NORMALISE_NONE ||
        p.on_inexact != KLPX_UNIT_INEXACT_REFUSE)
        return false;
    if (p.num_rules > KLPX_UNIT_POLICY_MAX_RULES || (p.num_rules && !p.rules)) return false;
    for (uint32_t i = 0; i < p.num_rules; ++i) {
        if (p.rules[i].mode != KLPX_UNIT_RULE_REQUIRE || p.rules[i].base != 0) return false;
    }
    return true;
}

// Returns the index of the first matching rule in declaration order, KLP_RULE_NONE, or
// KLP_RULE_NO_PATH when the path cannot be formed because it was lost, has no pending key or has a
// refused key.
int32_t klp_policy_match_rule(const klp_unit_policy_state_t *state, const klp_key_path_t *path) {
    if (state == nullptr || state->num_rules == 0) return KLP_RULE_NONE;
    if (path == nullptr) return KLP_RULE_NO_PATH;
    const klp_key_path_t &kp = *path;
    if (kp.lost != 0 || kp.pending_lost || kp.pending_len == 0 || kp.pending_len > KLP_KEY_PATH_KEY ||
        kp.len >= KLP_KEY_PATH_BUF)
        return KLP_RULE_NO_PATH;
    // Example: buf ".a" (len 2) with pending "b" gives 4.
    const uint32_t cur_len = kp.len + 1 + kp.pending_len;

    const uint32_t n = state->num_rules < KLPX_UNIT_POLICY_MAX_RULES ? state->num_rules : KLPX_UNIT_POLICY_MAX_RULES;
    for (uint32_t i = 0; i < n; ++i) {
        const klp_unit_rule_state_t &rule = state->rule[i];
        const uint32_t rl = rule.path_len;
        // A wildcard rule stored as ".a" matches only strictly deeper paths: ".a.b" (length 4 > 2,
        // byte 2 is '.') but not ".a" or ".ab". A plain rule needs equal length.
        if (rule.wildcard) {
            if (cur_len > rl && current_at(kp, rl) == '.' && current_starts_with(kp, rule.path, rl))
                return static_cast<int32_t>(i);
        } else if (cur_len == rl && current_starts_with(kp, rule.path, rl)) {
            return static_cast<int32_t>(i);
        }
    }
    return KLP_RULE_NONE;
}

bool klp_policy_selects(value_unit_t value_unit, value_unit_t policy_unit) {
    // A unitless value and a unit never select each other, even where convertibility alone might
    // allow it.
    if (klpi_unit_is_none(value_unit) != klpi_unit_is_none(policy_unit)) return false;
    if (klpi_unit_affine_misplaced(value_unit) || klpi_unit_affine_misplaced(policy_unit)) return false;
    return klp_units_convertible(value_unit, policy_unit);
}

// With require_unit a unitless value fails. With a dimension list the value must be convertible to
// at least one entry of the same noneness. An empty list accepts.
bool klp_unit_policy_accepts(const klp_unit_policy_state_t *state, value_unit_t value_unit) {
    if (state == nullptr || !state->active) return true;
    const bool none = klpi_unit_is_none(value_unit);
    if (state->require_unit && none) return false;
    if (state->num_require == 0) return true;
    if (klpi_unit_affine_misplaced(value_unit)) return false;
    const uint32_t n = state->num_require < KLPX_UNIT_POLICY_MAX_REQUIRE ? state->num_require
                                                                          : KLPX_UNIT_POLICY_MAX_REQUIRE;
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_t &req = state->require[i];
        if (klpi_unit_is_none(req) != none || klpi_unit_affine_misplaced(req)) continue;
        if (klp_units_convertible(value_unit, req)) return true;
    }
    return false;
}

// cur_rule must not be null and is set to KLP_RULE_NONE first. General acceptance is tested before
// the rules, and an unformable path is a mismatch only when rules exist.
error_code_t klpi_unit_policy_check(const klp_unit_policy_state_t *state, const klp_key_path_t *path,
                                    value_unit_t value_unit, int32_t *cur_rule) {
    *cur_rule = KLP_RULE_NONE;
    if (state == nullptr || !state->active) return KLP_ERR_NONE;
    if (!klp_unit_policy_accepts(state, value_unit)) return KLP_ERR_UNIT_MISMATCH;
    if (state->num_rules == 0) return KLP_ERR_NONE;
    const int32_t rule = klp_policy_match_rule(state, path);
    if (rule == KLP_RULE_NO_PATH) return KLP_ERR_UNIT_MISMATCH;
    if (rule >= 0) {
        if (!klp_policy_selects(value_unit, state->rule[rule].unit)) return KLP_ERR_UNIT_MISMATCH;
        *cur_rule = rule;
    }
    return KLP_ERR_NONE;
}

// Only lengths and counters are reset. buf, mark and pending keep stale bytes that the lengths
// make unreachable.
void klp_path_reset(klp_key_path_t *path) {
    path->len = 0;
    path->depth = 0;
    path->lost = 0;
    path->pending_len = 0;
    path->pending_lost = false;
}

// lost starts so high that pops in any real document never bring it back to zero, and pending_lost
// prevents any current path.
void klp_path_disable(klp_key_path_t *path) {
    klp_path_reset(path);
    // No document nests deep enough to pop this back to zero.
    path->lost = UINT32_MAX / 2;
    path->pending_lost = true;
}

void klp_path_set_key(klp_key_path_t *path, const char *key, uint32_t len) {
    // An empty key or one longer than KLP_KEY_PATH_KEY is marked lost rather than truncated, so no
    // rule can match a cut name.
    if (key != nullptr && len >= 1 && len <= KLP_KEY_PATH_KEY) {
        std::memcpy(path->pending, key, len);
        path->pending_len = static_cast<uint8_t>(len);
        path->pending_lost = false;
    } else {
        path->pending_len = 0;
        path->pending_lost = true;
    }
}

void klp_path_push(klp_key_path_t *path) {
    klp_key_path_t &kp = *path;
    // A struct without a usable key (none set, or one that was refused)
    // cannot be a level of the path any more than a too deep or too long one.
    if (kp.lost == 0 && !kp.pending_lost && kp.pending_len != 0 && kp.depth < KLP_KEY_PATH_DEPTH &&
        kp.len + kp.pending_len + 1 < KLP_KEY_PATH_BUF) {
        // The old length is saved as the mark where this level's '.' begins, so pop can restore
        // buf and the key.
        kp.mark[kp.depth] = kp.len;
        kp.buf[kp.len] = '.';
        std::memcpy(kp.buf + kp.len + 1, kp.pending, kp.pending_len);
        kp.len += 1u + kp.pending_len;
        ++kp.depth;
        kp.pending_len = 0;
        kp.pending_lost = false;
        return;
    }
    // A refused level only counts lost, so its matching pop decrements that count instead of
    // removing a real level.
    kp.pending_len = 0;
    kp.pending_lost = true;
    ++kp.lost;
}

void klp_path_pop(klp_key_path_t *path) {
    klp_key_path_t &kp = *path;
    if (kp.lost != 0) {
        // Leaving a struct that never became a level: its key was never kept,
        // so whatever follows in the same value (later array elements) has no
        // formable path. The last member key read inside that struct must not
        // stay pending, or those values would be matched under its name.
        --kp.lost;
        kp.pending_len = 0;
        kp.pending_lost = true;
        return;
    }
    // At depth zero only the length is cleared. The pending key is left as it is.
    if (kp.depth == 0) {
        kp.len = 0;
        return;
    }
    // Popping a real level makes its key pending again: ".a.b" becomes buf ".a" with pending "b",
    // as before the push.
    --kp.depth;
    const uint32_t mark = kp.mark[kp.depth];
    const uint32_t key_len = kp.len - mark - 1;
    if (key_len >= 1 && key_len <= KLP_KEY_PATH_KEY) {
        std::memcpy(kp.pending, kp.buf + mark + 1, key_len);
        kp.pending_len = static_cast<uint8_t>(key_len);
        kp.pending_lost = false;
    } else {
        kp.pending_len = 0;
        kp.pending_lost = true;
    }
    kp.len = mark;
}

bool klp_path_current(const klp_key_path_t *path, char *out, uint32_t cap, uint32_t *out_len) {
    // path is dereferenced before any check, so it must not be null.
    const klp_key_path_t &kp = *path;
    if (out == nullptr || kp.lost != 0 || kp.pending_lost || kp.pending_len == 0 ||
        kp.pending_len > KLP_KEY_PATH_KEY || kp.len >= KLP_KEY_PATH_BUF)
        return false;
    const uint32_t n = kp.len + 1 + kp.pending_len;
    // Room for the terminating NUL is required: ".a.b" needs cap 5.
    if (n + 1 > cap) return false;
    std::memcpy(out, kp.buf, kp.len);
    out[kp.len] = '.';
    std::memcpy(out + kp.len + 1, kp.pending, kp.pending_len);
    out[n] = '\0';
    if (out_len != nullptr) *out_len = n;
    return true;
}

}  // extern "C"
