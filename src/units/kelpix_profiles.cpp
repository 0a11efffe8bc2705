// Unit profiles: units written as codes of seven outside vocabularies
// ("ucum:mm[Hg]", "unece:KMH", "udunits:m per s"), read into kelpix units.
//
// Flat profiles look a whole code up as one key. The two algebraic profiles
// (UCUM, UDUNITS) read products and quotients of atoms, with prefixes,
// integer exponents, powers of ten and parentheses. Each atom is defined by
// a unit text in kelpix's own syntax, read with the native unit parser; a
// power of ten that a code carries is folded into an SI prefix of the unit.
#include "klp_profile_impl.h"

#include "klp_profile_tables.inc"
#include "klp_si_units_impl.h"
#include "klp_unit_text_out.h"
#include "klp_unit_parse.h"
#include "klp_unit_tables.h"

#include <cstring>

const klp_profile_t klp_profiles[klp_profile_count_v + 1] = {
    {"ucum", 4, KLP_PROF_ALGEBRAIC, klp_prof_ucum_pfx, klp_prof_ucum_atoms, klp_prof_ucum_unsup,
     klp_prof_ucum_rev, 200000, 200039, "", false, false, true, true, false, klp_prof_ucum_pfx_count,
     klp_prof_ucum_atom_count, klp_prof_ucum_unsup_count, klp_prof_ucum_rev_count},
    {"unece", 5, KLP_PROF_FLAT, nullptr, klp_prof_unece_atoms, klp_prof_unece_unsup, klp_prof_unece_rev,
     300000, 300024, nullptr, false, false, false, false, false, 0, klp_prof_unece_atom_count,
     klp_prof_unece_unsup_count, klp_prof_unece_rev_count},
    {"qudt", 4, KLP_PROF_FLAT, nullptr, klp_prof_qudt_atoms, klp_prof_qudt_unsup, klp_prof_qudt_rev, 400000,
     399999, nullptr, false, false, false, false, false, 0, klp_prof_qudt_atom_count, klp_prof_qudt_unsup_count,
     klp_prof_qudt_rev_count},
    {"qudt-qk", 7, KLP_PROF_FLAT, nullptr, klp_prof_qudt_qk_atoms, klp_prof_qudt_qk_unsup, klp_prof_qudt_qk_rev,
     500000, 499999, nullptr, false, false, false, false, false, 0, klp_prof_qudt_qk_atom_count,
     klp_prof_qudt_qk_unsup_count, klp_prof_qudt_qk_rev_count},
    {"udunits", 7, KLP_PROF_ALGEBRAIC, klp_prof_udunits_pfx, klp_prof_udunits_atoms, klp_prof_udunits_unsup,
     klp_prof_udunits_rev, 600000, 599999, "* ", true, true, false, false, true, klp_prof_udunits_pfx_count,
     klp_prof_udunits_atom_count, klp_prof_udunits_unsup_count, klp_prof_udunits_rev_count},
    {"om", 2, KLP_PROF_FLAT, nullptr, klp_prof_om_atoms, klp_prof_om_unsup, klp_prof_om_rev, 700000, 699999,
     nullptr, false, false, false, false, false, 0, klp_prof_om_atom_count, klp_prof_om_unsup_count,
     klp_prof_om_rev_count},
    {"cf", 2, KLP_PROF_FLAT, nullptr, klp_prof_cf_atoms, klp_prof_cf_unsup, klp_prof_cf_rev, 800000, 799999,
     nullptr, false, false, false, false, false, 0, klp_prof_cf_atom_count, klp_prof_cf_unsup_count,
     klp_prof_cf_rev_count},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, false, false, false, false, false, 0, 0, 0,
     0},
};

const klp_prof_pfx_t klp_prof_binary_pfx[5] = {
    {"Ki", 2, 1}, {"Mi", 2, 2}, {"Gi", 2, 3}, {"Ti", 2, 4}, {nullptr, 0, 0},
};

const klp_si_decade_t si_decade_tab[25] = {
    {-30, 1}, {-27, 2}, {-24, 3}, {-21, 4}, {-18, 5}, {-15, 6}, {-12, 7}, {-9, 8}, {-6, 9},
    {-3, 10}, {-2, 11}, {-1, 12}, {0, 0},   {1, 13},  {2, 14},  {3, 15},  {6, 16}, {9, 17},
    {12, 18}, {15, 19}, {18, 20}, {21, 21}, {24, 22}, {27, 23}, {30, 24},
};

namespace {

using status_t = klpi_profile_status_t;

constexpr uint32_t kMaxDepth = 16;
constexpr int64_t kMaxExponent = 100;
// The largest power of ten one number term may carry.
constexpr int64_t kMaxTermDecade = 400;
// Bound on the pending power of ten of a whole text. A decade this large
// can never be absorbed by a prefix; the bound keeps the sum of any number
// of terms far from overflow.
constexpr int64_t kMaxPendingDecade = 1000000;

// Row order of the atom and unsupported tables: longer codes first, then
// bytes ascending. Negative when the row comes before the key.
int compare_code(const char *row, uint32_t row_len, const char *s, uint32_t len) {
    if (row_len != len) return row_len > len ? -1 : 1;
    return std::memcmp(row, s, len);
}

template <typename Row>
const Row *bisect(const Row *rows, uint32_t count, const char *s, uint32_t len) {
    if (rows == nullptr || len == 0 || len > 255) return nullptr;
    uint32_t lo = 0;
    uint32_t hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int c = compare_code(rows[mid].code, rows[mid].len, s, len);
        if (c == 0) return &rows[mid];
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

// The decimal exponent of an SI prefix id (0 for no prefix); false for an id
// beyond the table.
bool si_id_decade(uint32_t id, int32_t *decade) {
    for (const klp_si_decade_t &row : si_decade_tab) {
        if (row.id == id) {
            *decade = row.decade;
            return true;
        }
    }
    return false;
}

bool si_decade_id(int64_t decade, uint32_t *id) {
    for (const klp_si_decade_t &row : si_decade_tab) {
        if (row.decade == decade) {
            *id = row.id;
            return true;
        }
    }
    return false;
}

// Puts a power of ten into the SI prefix of the first component in [from,
// to) that can take it whole: the decade must divide by the component's
// exponent, and the resulting prefix must exist and suit the unit. True
// when the decade is 0 or was absorbed.
bool fold_decade_range(value_unit_t *u, int64_t decade, uint32_t from, uint32_t to) {
    if (decade == 0) return true;
    if (to > u->num_components) to = u->num_components;
    for (uint32_t i = from; i < to; ++i) {
        value_unit_component_t &c = u->components[i];
        if (c.prefix.system != KLP_PREFIX_SI) continue;
        const int64_t e = c.exponent;
        if (e == 0 || e < -kMaxExponent || e > kMaxExponent) continue;
        if (decade % e != 0) continue;
        int32_t current = 0;
        if (!si_id_decade(c.prefix.id.si, &current)) continue;
        uint32_t id = 0;
        if (!si_decade_id(decade / e + current, &id)) continue;
        value_unit_prefix_t prefix{};
        prefix.system = KLP_PREFIX_SI;
        prefix.id.si = id;
        if (!klp_prefix_unit_valid(prefix, c.base)) continue;
        c.prefix = prefix;
        return true;
    }
    return false;
}

// Adds a power of ten to the pending decade; false when the sum leaves the
// bound.
bool add_pending(klp_prof_acc_t *acc, int64_t d) {
    const int64_t sum = static_cast<int64_t>(acc->decade) + d;
    if (sum > kMaxPendingDecade || sum < -kMaxPendingDecade) return false;
    acc->decade = static_cast<int32_t>(sum);
    return true;
}

bool append_component(value_unit_t *u, const value_unit_component_t &c) {
    if (u->num_components >= KLP_UNIT_MAX_COMPONENTS) return false;
    u->components[u->num_components++] = c;
    return true;
}

// Appends an atom raised to `total`, carrying the power of ten `decade`
// (from a prefix on the atom's code).
bool materialise_atom(const klp_prof_atom_t *atom, int64_t total, int64_t decade, klp_prof_acc_t *acc,
                      status_t *status) {
    const uint32_t start = acc->u.num_components;
    value_unit_t def{};
    if (atom->target == nullptr) {
        def.num_components = 1;
        def.components[0].base = atom->opaque;
        def.components[0].exponent = 1;
    } else {
        const auto tlen = static_cast<uint32_t>(std::strlen(atom->target));
        bool ok = false;
        // A definition is always native unit text; one that names a profile
        // would lead back here.
        if (!klpi_unit_has_profile(atom->target, tlen)) def = klp_parse_unit_n(atom->target, tlen, &ok);
        if (!ok) {
            *status = KLPI_PROFILE_UNSUPPORTED;
            return false;
        }
    }
    for (uint32_t i = 0; i < def.num_components; ++i) {
        value_unit_component_t c = def.components[i];
        const int64_t e = static_cast<int64_t>(c.exponent) * total;
        if (e == 0 || e < -kMaxExponent || e > kMaxExponent) {
            *status = KLPI_PROFILE_UNSUPPORTED;
            return false;
        }
        c.exponent = static_cast<unit_exponent_t>(e);
        if (!append_component(&acc->u, c)) {
            *status = KLPI_PROFILE_UNSUPPORTED;
            return false;
        }
    }
    const int64_t d = decade * total;
    if (d != 0 && !fold_decade_range(&acc->u, d, start, acc->u.num_components) && !add_pending(acc, d)) {
        *status = KLPI_PROFILE_UNSUPPORTED;
        return false;
    }
    return true;
}

// A prefix of table `pfx` that begins the name and is shorter than it.
bool prefix_begins(const klp_prof_pfx_t &row, const char *s, uint32_t len) {
    return row.len < len && std::memcmp(row.code, s, row.len) == 0;
}

}  // namespace

const klp_profile_t *profile_by_ns(const char *s, uint32_t len) {
    if (s == nullptr) return nullptr;
    for (const klp_profile_t *p = klp_profiles; p->ns != nullptr; ++p) {
        if (p->ns_len == len && std::memcmp(p->ns, s, len) == 0) return p;
    }
    return nullptr;
}

const klp_prof_atom_t *klpi_prof_find_atom(const klp_profile_t *p, const char *s, uint32_t len) {
    return p == nullptr ? nullptr : bisect(p->atoms, p->atom_count, s, len);
}

const klp_prof_unsup_t *klpi_prof_find_unsup(const klp_profile_t *p, const char *s, uint32_t len) {
    return p == nullptr ? nullptr : bisect(p->unsup, p->unsup_count, s, len);
}

const klp_prof_atom_t *resolve_prefixed(const klp_profile_t *p, const char *s, uint32_t len, int32_t *decade) {
    if (p == nullptr || p->pfx == nullptr) return nullptr;
    for (const klp_prof_pfx_t *row = p->pfx; row->code != nullptr; ++row) {
        if (!prefix_begins(*row, s, len)) continue;
        const klp_prof_atom_t *atom = klpi_prof_find_atom(p, s + row->len, len - row->len);
        if (atom != nullptr && atom->metric) {
            *decade = row->decade;
            return atom;
        }
    }
    return nullptr;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_word_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(const char *s, const char *word, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (lower(s[i]) != word[i]) return false;
    }
    return true;
}

// A UDUNITS code that names a time origin or an offset ("@", or one of the
// words after, from, ref, since standing alone in any letter case).
bool has_shift_operator(const char *s, uint32_t len) {
    static constexpr const char *kWords[] = {"after", "from", "ref", "since"};
    if (std::memchr(s, '@', len) != nullptr) return true;
    for (const char *w : kWords) {
        const auto n = static_cast<uint32_t>(std::strlen(w));
        for (uint32_t i = 0; i + n <= len; ++i) {
            if (!equal_nocase(s + i, w, n)) continue;
            if (i > 0 && is_word_char(s[i - 1])) continue;
            if (i + n < len && is_word_char(s[i + n])) continue;
            return true;
        }
    }
    return false;
}

// A parser over one code of an algebraic profile.
struct expr_parser {
    const klp_profile_t *p;
    status_t *status;

    bool fail(status_t st) {
        *status = st;
        return false;
    }

    bool is_mul(char c) const { return p->mul != nullptr && c != '\0' && std::strchr(p->mul, c) != nullptr; }
    bool spaces_separate() const { return is_mul(' '); }

    // Where the token that starts at `pos` ends: at the next separator at
    // bracket depth 0. Square brackets nest; an unclosed '[' is malformed.
    bool token_end(const char *s, uint32_t len, uint32_t pos, uint32_t *end) {
        uint32_t depth = 0;
        uint32_t i = pos;
        for (; i < len; ++i) {
            const char c = s[i];
            if (c == '[') {
                ++depth;
                continue;
            }
            if (c == ']') {
                if (depth == 0) break;
                --depth;
                continue;
            }
            if (depth > 0) continue;
            if (c == '.' || c == '/' || c == '(' || c == ')' || is_mul(c)) break;
            if (c == '{' && p->annotations) break;
        }
        if (depth > 0) return fail(KLPI_PROFILE_MALFORMED);
        *end = i;
        return true;
    }

    // An annotation "{...}" at `pos`; moves `pos` past it.
    bool skip_annotation(const char *s, uint32_t len, uint32_t *pos) {
        for (uint32_t i = *pos + 1; i < len; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '}') {
                *pos = i + 1;
                return true;
            }
            if (c < 0x20 || c == 0x7F || c == '"' || c == '#' || c == ';' || c == '<' || c == '>' || c == '{')
                return fail(KLPI_PROFILE_MALFORMED);
        }
        return fail(KLPI_PROFILE_MALFORMED);
    }

    // A number term: "10*n", "10^n" or "1" followed by zeros are powers of
    // ten; any other number is not expressible.
    bool number(const char *s, uint32_t len, int64_t sign, klp_prof_acc_t *acc) {
        int64_t n = 0;
        if (len >= 3 && s[0] == '1' && s[1] == '0' && (s[2] == '*' || s[2] == '^')) {
            uint32_t i = 3;
            int64_t nsign = 1;
            if (i < len && (s[i] == '+' || s[i] == '-')) nsign = s[i++] == '-' ? -1 : 1;
            if (i == len) return fail(KLPI_PROFILE_MALFORMED);
            bool too_big = false;
            for (; i < len; ++i) {
                if (!is_digit(s[i])) return fail(KLPI_PROFILE_MALFORMED);
                if (!too_big) n = n * 10 + (s[i] - '0');
                if (n > kMaxTermDecade) too_big = true;
            }
            if (too_big) return fail(KLPI_PROFILE_UNSUPPORTED);
            n *= nsign;
        } else {
            if (s[0] != '1') return fail(KLPI_PROFILE_UNSUPPORTED);
            for (uint32_t i = 1; i < len; ++i) {
                if (s[i] != '0') return fail(KLPI_PROFILE_UNSUPPORTED);
            }
            n = len - 1;
            if (n > kMaxTermDecade) return fail(KLPI_PROFILE_UNSUPPORTED);
        }
        if (!add_pending(acc, sign * n)) return fail(KLPI_PROFILE_UNSUPPORTED);
        return true;
    }

    // The exponent at the end of an atom token: trailing digits, optionally
    // after '+' or '-', and with caret exponents optionally after '^'.
    // Writes the length of the name in front of it.
    bool split_exponent(const char *s, uint32_t len, uint32_t *name_len, int64_t *exp) {
        uint32_t i = len;
        while (i > 0 && is_digit(s[i - 1])) --i;
        *name_len = len;
        *exp = 1;
        if (i == len) {
            // No digits: a caret or sign without them is part of the name.
            return true;
        }
        const uint32_t digits_at = i;
        int64_t sign = 1;
        if (i > 0 && (s[i - 1] == '+' || s[i - 1] == '-')) {
            sign = s[i - 1] == '-' ? -1 : 1;
            --i;
        }
        if (p->caret_exp && i > 0 && s[i - 1] == '^') --i;
        if (i == 0) return fail(KLPI_PROFILE_MALFORMED);  // only a sign and digits
        int64_t v = 0;
        for (uint32_t k = digits_at; k < len; ++k) {
            // A value past 99 before the last digit can only grow beyond 100.
            if (v > 99) return fail(KLPI_PROFILE_UNSUPPORTED);
            v = v * 10 + (s[k] - '0');
        }
        v *= sign;
        if (v == 0 || v < -kMaxExponent || v > kMaxExponent) return fail(KLPI_PROFILE_UNSUPPORTED);
        *name_len = i;
        *exp = v;
        return true;
    }

    // An atom token with its optional prefix and exponent, raised to `sign`.
    bool atom_term(const char *s, uint32_t len, int64_t sign, klp_prof_acc_t *acc) {
        // A code that is itself an atom is taken whole, even when it ends in
        // digits ("astronomical_unit_BIPM_2006").
        if (const klp_prof_atom_t *atom = klpi_prof_find_atom(p, s, len); atom != nullptr)
            return materialise_atom(atom, sign, 0, acc, status);
        uint32_t nlen = 0;
        int64_t exp = 1;
        if (!split_exponent(s, len, &nlen, &exp)) return false;
        const int64_t total = exp * sign;
        const char *name = s;

        if (const klp_prof_atom_t *atom = klpi_prof_find_atom(p, name, nlen); atom != nullptr)
            return materialise_atom(atom, total, 0, acc, status);
        int32_t decade = 0;
        if (const klp_prof_atom_t *atom = resolve_prefixed(p, name, nlen, &decade); atom != nullptr)
            return materialise_atom(atom, total, decade, acc, status);
        if (p->binary_pfx && nlen > 2) {
            for (const klp_prof_pfx_t *bp = klp_prof_binary_pfx; bp->code != nullptr; ++bp) {
                if (!prefix_begins(*bp, name, nlen)) continue;
                const klp_prof_atom_t *atom = klpi_prof_find_atom(p, name + bp->len, nlen - bp->len);
                if (atom == nullptr) continue;
                if (!atom->metric) break;
                return binary_prefixed(atom, static_cast<uint32_t>(bp->decade), total, acc);
            }
        }
        if (klpi_prof_find_unsup(p, name, nlen) != nullptr) return fail(KLPI_PROFILE_UNSUPPORTED);
        if (p->pfx != nullptr) {
            for (const klp_prof_pfx_t *row = p->pfx; row->code != nullptr; ++row) {
                if (!prefix_begins(*row, name, nlen)) continue;
                const char *rest = name + row->len;
                const uint32_t rlen = nlen - row->len;
                if (klpi_prof_find_unsup(p, rest, rlen) != nullptr) return fail(KLPI_PROFILE_UNSUPPORTED);
                if (p->any_prefix && klpi_prof_find_atom(p, rest, rlen) != nullptr)
                    return fail(KLPI_PROFILE_UNSUPPORTED);
            }
        }
        return fail(KLPI_PROFILE_MALFORMED);
    }

    // A binary prefix on a metric atom: the atom must be one plain unit that
    // takes IEC prefixes.
    bool binary_prefixed(const klp_prof_atom_t *atom, uint32_t iec, int64_t total, klp_prof_acc_t *acc) {
        if (atom->target == nullptr) return fail(KLPI_PROFILE_UNSUPPORTED);
        const auto tlen = static_cast<uint32_t>(std::strlen(atom->target));
        bool ok = false;
        value_unit_t def{};
        if (!klpi_unit_has_profile(atom->target, tlen)) def = klp_parse_unit_n(atom->target, tlen, &ok);
        if (!ok || def.num_components != 1 || def.components[0].exponent != 1 || def.components[0].prefix.id.si != 0)
            return fail(KLPI_PROFILE_UNSUPPORTED);
        value_unit_component_t c{};
        c.base = def.components[0].base;
        c.exponent = static_cast<unit_exponent_t>(total);
        c.prefix.system = KLP_PREFIX_IEC;
        c.prefix.id.iec = iec;
        if (!klp_prefix_unit_valid(c.prefix, c.base)) return fail(KLPI_PROFILE_UNSUPPORTED);
        if (!append_component(&acc->u, c)) return fail(KLPI_PROFILE_UNSUPPORTED);
        return true;
    }

    // Reads the separator after a term at `*pos` and gives the sign of the
    // next term. False (malformed) when there is no separator.
    bool separator(const char *s, uint32_t len, uint32_t *pos, int64_t *sign) {
        uint32_t i = *pos;
        const uint32_t start = i;
        if (spaces_separate()) {
            while (i < len && s[i] == ' ') ++i;
            const bool spaced = i > start;
            if (i < len && (s[i] == '/' || s[i] == '.' || (s[i] != ' ' && is_mul(s[i])))) {
                *sign = s[i] == '/' ? -1 : 1;
                ++i;
            } else if (spaced && i + 3 < len && equal_nocase(s + i, "per", 3) && s[i + 3] == ' ') {
                *sign = -1;
                i += 3;
            } else if (spaced) {
                *sign = 1;
                *pos = i;
                return true;
            } else {
                return fail(KLPI_PROFILE_MALFORMED);
            }
            while (i < len && s[i] == ' ') ++i;
            *pos = i;
            return true;
        }
        if (i < len && (s[i] == '.' || s[i] == '/' || is_mul(s[i]))) {
            *sign = s[i] == '/' ? -1 : 1;
            *pos = i + 1;
            return true;
        }
        return fail(KLPI_PROFILE_MALFORMED);
    }

    bool expr(const char *s, uint32_t len, uint32_t depth, klp_prof_acc_t *acc) {
        if (depth > kMaxDepth || len == 0) return fail(KLPI_PROFILE_MALFORMED);
        uint32_t pos = 0;
        int64_t sign = 1;
        if (s[0] == '/') {
            if (len == 1) return fail(KLPI_PROFILE_MALFORMED);
            sign = -1;
            pos = 1;
        }
        for (;;) {
            if (pos >= len) return fail(KLPI_PROFILE_MALFORMED);  // empty term
            if (!term(s, len, &pos, depth, sign, acc)) return false;
            if (pos == len) return true;
            if (!separator(s, len, &pos, &sign)) return false;
        }
    }

    bool term(const char *s, uint32_t len, uint32_t *pos, uint32_t depth, int64_t sign, klp_prof_acc_t *acc) {
        const uint32_t at = *pos;
        const char c = s[at];
        if (c == '(') {
            uint32_t open = 0;
            uint32_t i = at;
            for (; i < len; ++i) {
                if (s[i] == '(') ++open;
                if (s[i] == ')' && --open == 0) break;
            }
            if (i == len) return fail(KLPI_PROFILE_MALFORMED);
            klp_prof_acc_t inner{};
            if (!expr(s + at + 1, i - at - 1, depth + 1, &inner)) return false;
            for (uint32_t k = 0; k < inner.u.num_components; ++k) {
                value_unit_component_t comp = inner.u.components[k];
                comp.exponent = static_cast<unit_exponent_t>(comp.exponent * sign);
                if (!append_component(&acc->u, comp)) return fail(KLPI_PROFILE_UNSUPPORTED);
            }
            if (!add_pending(acc, static_cast<int64_t>(inner.decade) * sign)) return fail(KLPI_PROFILE_UNSUPPORTED);
            *pos = i + 1;
        } else if (c == '{' && p->annotations) {
            if (!skip_annotation(s, len, pos)) return false;
            return true;
        } else {
            uint32_t end = 0;
            if (!token_end(s, len, at, &end)) return false;
            if (end == at) return fail(KLPI_PROFILE_MALFORMED);
            const char *tok = s + at;
            const uint32_t tlen = end - at;
            if (is_digit(tok[0])) {
                if (!number(tok, tlen, sign, acc)) {
                    // A listed code that reads like a number ("10*") is
                    // known, not malformed.
                    if (*status == KLPI_PROFILE_MALFORMED && klpi_prof_find_unsup(p, tok, tlen) != nullptr)
                        *status = KLPI_PROFILE_UNSUPPORTED;
                    return false;
                }
            } else if (!atom_term(tok, tlen, sign, acc)) {
                return false;
            }
            *pos = end;
        }
        if (p->annotations && *pos < len && s[*pos] == '{') return skip_annotation(s, len, pos);
        return true;
    }
};

}  // namespace

namespace {

// Reads one code of profile `p` (the text after "ns:").
value_unit_t parse_code(const klp_profile_t *p, const char *code, uint32_t clen, klpi_profile_status_t *status) {
    const value_unit_t empty{};
    *status = KLPI_PROFILE_OK;
    if (clen == 0) {
        *status = KLPI_PROFILE_MALFORMED;
        return empty;
    }
    if (p->shift_ops && has_shift_operator(code, clen)) {
        *status = KLPI_PROFILE_UNSUPPORTED;
        return empty;
    }

    klp_prof_acc_t acc{};
    if (p->grammar == KLP_PROF_FLAT) {
        if (const klp_prof_atom_t *atom = klpi_prof_find_atom(p, code, clen); atom != nullptr) {
            if (!materialise_atom(atom, 1, 0, &acc, status)) return empty;
        } else {
            *status = klpi_prof_find_unsup(p, code, clen) != nullptr ? KLPI_PROFILE_UNSUPPORTED
                                                                      : KLPI_PROFILE_MALFORMED;
            return empty;
        }
    } else {
        expr_parser parser{p, status};
        if (!parser.expr(code, clen, 0, &acc)) return empty;
    }
    if (!fold_decade_range(&acc.u, acc.decade, 0, acc.u.num_components)) {
        *status = KLPI_PROFILE_UNSUPPORTED;
        return empty;
    }
    if (acc.u.num_components == 0) return empty;
    if (!klp_unit_valid(acc.u)) {
        *status = KLPI_PROFILE_UNSUPPORTED;
        return empty;
    }
    return acc.u;
}

}  // namespace

value_unit_t klpi_parse_profile_unit(const char *s, uint32_t len, klpi_profile_status_t *status) {
    const value_unit_t empty{};
    klpi_profile_status_t dummy;
    if (status == nullptr) status = &dummy;
    *status = KLPI_PROFILE_MALFORMED;
    if (s == nullptr || len == 0) return empty;
    const void *colon_at = std::memchr(s, ':', len);
    if (colon_at == nullptr) return empty;
    const auto ns_len = static_cast<uint32_t>(static_cast<const char *>(colon_at) - s);
    const klp_profile_t *p = profile_by_ns(s, ns_len);
    if (p == nullptr) {
        *status = KLPI_PROFILE_UNKNOWN_NS;
        return empty;
    }
    return parse_code(p, s + ns_len + 1, len - ns_len - 1, status);
}

// ---------------------------------------------------------------------------
// Writing units as profile codes
//
// Each component is written as a code of the profile's reverse table, with a
// profile prefix for any further power of ten, and a signed exponent; the
// components are joined with '.'. A prefix is only used when prefix and code
// read back as exactly the intended atom and power of ten, and the whole
// text is read back with the profile parser before it is handed out.

namespace {

constexpr uint32_t kTextFailed = KLP_UNIT_TEXT_FAILED;
constexpr uint32_t kMaxJoined = 256;

bool owns_opaque(const klp_profile_t *p, value_base_unit_t b) {
    if (b >= KLP_UNIT_UCUM_ARB_FIRST && b < KLP_UNIT_UCUM_ARB_FIRST + klpi_ucum_arb_count) return p == &klp_profiles[0];
    if (b >= KLP_UNIT_UNECE_FIRST && b < KLP_UNIT_UNECE_FIRST + klpi_unece_count) return p == &klp_profiles[1];
    return false;
}

using text_out = klpi::unit_text_out;

uint32_t write_exponent(char *out, int32_t e) {
    char digits[8];
    uint32_t n = 0;
    uint32_t v = e < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(e)) : static_cast<uint32_t>(e);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    uint32_t len = 0;
    if (e < 0) out[len++] = '-';
    while (n > 0) out[len++] = digits[--n];
    return len;
}

}  // namespace

bool code_reads_back(const klp_profile_t *p, const char *pfx, uint32_t plen, const char *code, uint32_t clen,
                     const klp_prof_atom_t *want, int32_t want_decade) {
    if (p == nullptr || want == nullptr || code == nullptr) return false;
    if (plen > kMaxJoined || clen > kMaxJoined - plen) return false;
    char joined[kMaxJoined];
    if (plen != 0) std::memcpy(joined, pfx, plen);
    std::memcpy(joined + plen, code, clen);
    const uint32_t jlen = plen + clen;
    if (const klp_prof_atom_t *atom = klpi_prof_find_atom(p, joined, jlen); atom != nullptr)
        return atom == want && want_decade == 0;
    int32_t decade = 0;
    const klp_prof_atom_t *atom = resolve_prefixed(p, joined, jlen, &decade);
    return atom == want && decade == want_decade;
}

const char *prefix_that_reads_back(const klp_profile_t *p, int32_t d, const char *code, uint32_t clen,
                                   const klp_prof_atom_t *want, uint32_t *len) {
    if (d == 0) {
        if (!code_reads_back(p, "", 0, code, clen, want, 0)) return nullptr;
        *len = 0;
        return "";
    }
    if (p == nullptr || p->pfx == nullptr) return nullptr;
    // Candidates of this decade, shortest first, equal lengths by bytes.
    const klp_prof_pfx_t *cand[8];
    uint32_t n = 0;
    for (const klp_prof_pfx_t *row = p->pfx; row->code != nullptr && n < 8; ++row) {
        if (row->decade == d) cand[n++] = row;
    }
    for (uint32_t i = 1; i < n; ++i) {
        for (uint32_t k = i; k > 0; --k) {
            const klp_prof_pfx_t *a = cand[k - 1];
            const klp_prof_pfx_t *b = cand[k];
            const bool later = a->len > b->len || (a->len == b->len && std::memcmp(a->code, b->code, a->len) > 0);
            if (!later) break;
            cand[k - 1] = b;
            cand[k] = a;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (code_reads_back(p, cand[i]->code, cand[i]->len, code, clen, want, d)) {
            *len = cand[i]->len;
            return cand[i]->code;
        }
    }
    return nullptr;
}

uint32_t unit_to_profile_code(const klp_profile_t *p, value_unit_t u, char *buf, uint32_t bufsize) {
    if (p == nullptr || buf == nullptr || bufsize < 2 || !klp_unit_valid(u)) return kTextFailed;
    const bool flat = p->grammar == KLP_PROF_FLAT;
    const uint32_t n = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    text_out out{buf, bufsize};
    if (n == 0) {
        if (flat || p->rev_count == 0) return kTextFailed;
        out.put('1');
    }
    if (flat && n > 1) return kTextFailed;
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_component_t &c = u.components[i];
        if (c.exponent == 0) return kTextFailed;
        if (flat && c.exponent != 1) return kTextFailed;
        const char *pfx = nullptr;
        uint32_t plen = 0;
        const char *code = nullptr;
        uint32_t clen = 0;
        if (c.prefix.system == KLP_PREFIX_IEC && c.prefix.id.iec != 0) {
            if (klpi_is_opaque(c.base)) return kTextFailed;
            for (uint32_t r = 0; r < p->rev_count; ++r) {
                const klp_prof_rev_t &row = p->rev[r];
                if (row.base == c.base && row.iec == c.prefix.id.iec && row.decade == 0) {
                    code = row.code;
                    clen = row.len;
                    pfx = "";
                    break;
                }
            }
        } else {
            int32_t d = 0;
            if (!si_id_decade(c.prefix.id.si, &d)) return kTextFailed;
            if (klpi_is_opaque(c.base)) {
                if (!owns_opaque(p, c.base)) return kTextFailed;
                const klp_prof_atom_t *atom = nullptr;
                for (uint32_t a = 0; a < p->atom_count && atom == nullptr; ++a) {
                    if (p->atoms[a].target == nullptr && p->atoms[a].opaque == c.base) atom = &p->atoms[a];
                }
                if (atom == nullptr || (d != 0 && !atom->metric)) return kTextFailed;
                pfx = prefix_that_reads_back(p, d, atom->code, atom->len, atom, &plen);
                code = atom->code;
                clen = atom->len;
            } else {
                for (uint32_t r = 0; r < p->rev_count && pfx == nullptr; ++r) {
                    const klp_prof_rev_t &row = p->rev[r];
                    if (row.base != c.base || row.iec != 0) continue;
                    const int32_t need = d - row.decade;
                    if (need != 0 && !row.metric) continue;
                    const klp_prof_atom_t *want = klpi_prof_find_atom(p, row.code, row.len);
                    pfx = prefix_that_reads_back(p, need, row.code, row.len, want, &plen);
                    code = row.code;
                    clen = row.len;
                }
            }
        }
        if (pfx == nullptr || code == nullptr) return kTextFailed;
        if (i > 0) out.put('.');
        out.put(pfx, plen);
        out.put(code, clen);
        if (c.exponent != 1) {
            char exp[8];
            out.put(exp, write_exponent(exp, c.exponent));
        }
    }
    if (out.failed) return kTextFailed;
    // The text goes out only when the profile reads it back as this unit.
    klpi_profile_status_t status = KLPI_PROFILE_OK;
    const value_unit_t back = parse_code(p, buf, out.pos, &status);
    if (status != KLPI_PROFILE_OK || !klp_unit_equal(back, u)) return kTextFailed;
    buf[out.pos] = '\0';
    return out.pos;
}

uint32_t klpi_unit_profile_spelling(value_unit_t u, char *buf, uint32_t bufsize) {
    if (buf == nullptr || u.num_components == 0) return kTextFailed;
    const uint32_t n = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    const klp_profile_t *owner = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        const value_base_unit_t b = u.components[i].base;
        if (!klpi_is_opaque(b)) continue;
        const klp_profile_t *p = owns_opaque(&klp_profiles[0], b) ? &klp_profiles[0] : &klp_profiles[1];
        if (owner != nullptr && owner != p) return kTextFailed;
        owner = p;
    }
    if (owner == nullptr || bufsize < owner->ns_len + 2) return kTextFailed;
    std::memcpy(buf, owner->ns, owner->ns_len);
    buf[owner->ns_len] = ':';
    const uint32_t head = owner->ns_len + 1;
    const uint32_t code = unit_to_profile_code(owner, u, buf + head, bufsize - head);
    return code == kTextFailed ? kTextFailed : head + code;
}

// Units written as profile codes.

extern "C" uint32_t klp_unit_to_profile(const char *ns, value_unit_t u, char *buf, uint32_t bufsize) {
    if (ns == nullptr) return KLP_UNIT_TEXT_FAILED;
    const klp_profile_t *p = profile_by_ns(ns, static_cast<uint32_t>(std::strlen(ns)));
    if (p == nullptr) return KLP_UNIT_TEXT_FAILED;
    return unit_to_profile_code(p, u, buf, bufsize);
}

extern "C" uint32_t klp_unit_to_ucum(value_unit_t u, char *buf, uint32_t bufsize) {
    return klp_unit_to_profile("ucum", u, buf, bufsize);
}

extern "C" bool klp_unit_is_profile_only(value_unit_t u) {
    const uint32_t n = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    for (uint32_t i = 0; i < n; ++i) {
        if (klpi_is_opaque(u.components[i].base)) return true;
    }
    return false;
}
