// The native unit text parser: products and quotients of prefixed base
// units with integer exponents, parenthesised groups, currencies, and the
// hand-off of profile texts to the profile parser.
#include "klp_unit_parse.h"

#include "klp_profile_impl.h"
#include "klp_unit_tables.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxDepth = 16;
constexpr int32_t kMaxExponent = 100;

// Superscript digits 0-9 and signs, as UTF-8.
constexpr unsigned char kSupMinus[3] = {0xE2, 0x81, 0xBB};
constexpr unsigned char kSupPlus[3] = {0xE2, 0x81, 0xBA};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The superscript digit that ends at `end` (exclusive) within s[0, end):
// its value, or -1, and its byte length through `bytes`.
int superscript_digit_before(const unsigned char *s, uint32_t end, uint32_t *bytes) {
    if (end >= 2 && s[end - 2] == 0xC2) {
        const unsigned char b = s[end - 1];
        *bytes = 2;
        if (b == 0xB9) return 1;
        if (b == 0xB2) return 2;
        if (b == 0xB3) return 3;
    }
    if (end >= 3 && s[end - 3] == 0xE2 && s[end - 2] == 0x81) {
        const unsigned char b = s[end - 1];
        *bytes = 3;
        if (b == 0xB0) return 0;
        if (b >= 0xB4 && b <= 0xB9) return b - 0xB0;
    }
    return -1;
}

// An exponent suffix found at the end of a component: where it starts and
// the exponent it spells. `found` is false when the text ends in no suffix.
struct exponent_suffix {
    bool found = false;
    uint32_t start = 0;
    int32_t value = 0;
};

// "^2", "^-2", "^+2", "^007": one to three ASCII digits directly after '^'
// or after '^' and one sign.
exponent_suffix ascii_suffix(const unsigned char *s, uint32_t len) {
    exponent_suffix r;
    uint32_t digits = 0;
    while (digits < len && digits < 4 && is_digit(s[len - 1 - digits])) ++digits;
    if (digits == 0 || digits > 3) return r;
    uint32_t pos = len - digits;
    int32_t sign = 1;
    if (pos >= 1 && (s[pos - 1] == '+' || s[pos - 1] == '-')) {
        if (pos >= 2 && s[pos - 2] == '^') {
            sign = s[pos - 1] == '-' ? -1 : 1;
            pos -= 2;
        } else {
            return r;
        }
    } else if (pos >= 1 && s[pos - 1] == '^') {
        pos -= 1;
    } else {
        return r;
    }
    int32_t v = 0;
    for (uint32_t i = len - digits; i < len; ++i) v = v * 10 + (s[i] - '0');
    r.found = true;
    r.start = pos;
    r.value = sign * v;
    return r;
}

// "²", "⁻¹⁰⁰", "⁺³": one to three superscript digits, optionally after a
// superscript minus or plus.
exponent_suffix superscript_suffix(const unsigned char *s, uint32_t len) {
    exponent_suffix r;
    int digits[3];
    uint32_t count = 0;
    uint32_t pos = len;
    while (count < 3) {
        uint32_t bytes = 0;
        const int d = superscript_digit_before(s, pos, &bytes);
        if (d < 0) break;
        digits[count++] = d;
        pos -= bytes;
    }
    if (count == 0) return r;
    int32_t sign = 1;
    if (pos >= 3 && std::memcmp(s + pos - 3, kSupMinus, 3) == 0) {
        sign = -1;
        pos -= 3;
    } else if (pos >= 3 && std::memcmp(s + pos - 3, kSupPlus, 3) == 0) {
        pos -= 3;
    }
    int32_t v = 0;
    for (uint32_t i = count; i-- > 0;) v = v * 10 + digits[i];  // collected last digit first
    r.found = true;
    r.start = pos;
    r.value = sign * v;
    return r;
}

bool is_compact_exception(const char *s, uint32_t len) {
    for (const klpi_prefix_name_t *row = compact_except_table; row->name != nullptr; ++row) {
        if (row->len == len && std::memcmp(row->name, s, len) == 0) return true;
    }
    return false;
}

// A prefix text looked up as a whole, IEC spellings before SI spellings.
bool lookup_prefix(const char *s, uint32_t len, value_unit_prefix_t *out) {
    if (const uint32_t id = klpi_find_prefix(iec_table, s, len); id != 0) {
        out->system = KLP_PREFIX_IEC;
        out->id.iec = id;
        return true;
    }
    if (const uint32_t id = klpi_find_prefix(si_table, s, len); id != 0) {
        out->system = KLP_PREFIX_SI;
        out->id.si = id;
        return true;
    }
    return false;
}

// The longest spelling of a named unit that ends the name; null when none.
const bu_entry_t *longest_suffix(const char *name, uint32_t len) {
    const uint32_t cap = len < klpi_spelling_max_len ? len : klpi_spelling_max_len;
    for (const bu_entry_t *row = &bu_table[bu_first_for_len[cap]]; row->name != nullptr; ++row) {
        if (std::memcmp(name + len - row->len, row->name, row->len) == 0) return row;
    }
    return nullptr;
}

// The name part of a component: currency ("$USD"), prefixed currency
// ("k$USD", "k~$USD") or a named unit with an optional prefix.
bool parse_name(const char *name, uint32_t len, value_unit_component_t *c) {
    if (len == 0) return false;
    if (name[0] == '$') {
        c->base = klp_parse_currency_str(name + 1, len - 1);
        return c->base != 0;
    }
    if (const void *dollar = std::memchr(name, '$', len)) {
        const auto at = static_cast<uint32_t>(static_cast<const char *>(dollar) - name);
        uint32_t plen = at;
        if (plen > 0 && name[plen - 1] == '~') --plen;
        if (plen == 0) return false;
        c->base = klp_parse_currency_str(name + at + 1, len - at - 1);
        if (c->base == 0) return false;
        if (!lookup_prefix(name, plen, &c->prefix)) return false;
        return klp_prefix_unit_valid(c->prefix, c->base);
    }

    const bu_entry_t *unit = longest_suffix(name, len);
    if (unit == nullptr) return false;
    c->base = unit->id;
    uint32_t plen = len - unit->len;
    if (plen == 0) return true;
    if (plen >= 2 && name[plen - 1] == '~') {
        // An explicit separator: "k~Pa", "Mi~B", "k~t".
        --plen;
    } else {
        if (std::memchr(name, '~', plen) != nullptr) return false;
        if (is_compact_exception(name, len)) return false;
    }
    if (!lookup_prefix(name, plen, &c->prefix)) return false;
    return klp_prefix_unit_valid(c->prefix, c->base);
}

void append(value_unit_t *u, const value_unit_component_t &c, bool negate, bool *ok) {
    if (u->num_components >= KLP_UNIT_MAX_COMPONENTS) {
        *ok = false;
        return;
    }
    value_unit_component_t &slot = u->components[u->num_components++];
    slot = c;
    if (negate) slot.exponent = -slot.exponent;
}

// Where a component ends: the next '(', '*', '/' or middle dot (C2 B7).
uint32_t component_end(const char *s, uint32_t pos, uint32_t slen) {
    while (pos < slen) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c == '(' || c == '*' || c == '/') break;
        if (c == 0xC2 && pos + 1 < slen && static_cast<unsigned char>(s[pos + 1]) == 0xB7) break;
        ++pos;
    }
    return pos;
}

// The ')' that closes the '(' at `open`, or slen when there is none.
uint32_t matching_paren(const char *s, uint32_t open, uint32_t slen) {
    uint32_t depth = 0;
    for (uint32_t i = open; i < slen; ++i) {
        if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')') {
            if (--depth == 0) return i;
        }
    }
    return slen;
}

}  // namespace

value_unit_component_t klp_parse_single_unit_component(const char *s, uint32_t len, bool *ok) {
    value_unit_component_t c{};
    *ok = false;
    if (s == nullptr || len == 0) return c;
    const auto *bytes = reinterpret_cast<const unsigned char *>(s);

    exponent_suffix suffix = ascii_suffix(bytes, len);
    if (!suffix.found) suffix = superscript_suffix(bytes, len);
    uint32_t name_len = len;
    int32_t exponent = 1;
    if (suffix.found && suffix.value != 0 && suffix.value >= -kMaxExponent && suffix.value <= kMaxExponent) {
        if (suffix.start == 0) return c;  // "^2", "²": an exponent of nothing
        name_len = suffix.start;
        exponent = suffix.value;
    }
    // Otherwise an out-of-range or zero "exponent" is part of the name, which
    // then normally matches nothing.

    if (!parse_name(s, name_len, &c)) return value_unit_component_t{};
    c.exponent = exponent;
    *ok = true;
    return c;
}

value_unit_t klp_parse_unit_expr(const char *s, uint32_t slen, uint32_t depth, bool *ok) {
    value_unit_t u{};
    *ok = false;
    if (s == nullptr || slen == 0 || depth > kMaxDepth) return u;
    if (depth == 0 && slen == 7 && std::memcmp(s, "no_unit", 7) == 0) {
        *ok = true;
        return u;
    }

    bool good = true;
    bool denominator = false;
    uint32_t pos = 0;
    for (;;) {
        // A term: a parenthesised group or a component. Reaching the end here
        // means the text ended with a separator.
        if (pos >= slen) {
            good = false;
            break;
        }
        if (s[pos] == '(') {
            const uint32_t close = matching_paren(s, pos, slen);
            if (close >= slen) {
                good = false;
                break;
            }
            bool inner_ok = false;
            const value_unit_t inner = klp_parse_unit_expr(s + pos + 1, close - pos - 1, depth + 1, &inner_ok);
            if (!inner_ok) {
                good = false;
                break;
            }
            for (uint32_t i = 0; i < inner.num_components && good; ++i) append(&u, inner.components[i], denominator, &good);
            pos = close + 1;
        } else {
            const uint32_t end = component_end(s, pos, slen);
            if (end == pos) {
                good = false;
                break;
            }
            bool comp_ok = false;
            const value_unit_component_t c = klp_parse_single_unit_component(s + pos, end - pos, &comp_ok);
            if (!comp_ok) {
                good = false;
                break;
            }
            append(&u, c, denominator, &good);
            pos = end;
        }
        if (!good) break;

        // After a term: the end, or exactly one separator.
        if (pos == slen) break;
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c == '*') {
            pos += 1;
        } else if (c == '/') {
            // Every later term of this level is in the denominator.
            denominator = true;
            pos += 1;
        } else if (c == 0xC2 && pos + 1 < slen && static_cast<unsigned char>(s[pos + 1]) == 0xB7) {
            pos += 2;
        } else {
            good = false;  // "m(s)", "(m/s)^2", "(m)s"
            break;
        }
    }
    if (!good) return value_unit_t{};
    *ok = true;
    return u;
}

bool klpi_unit_has_profile(const char *s, uint32_t len) {
    if (s == nullptr) return false;
    uint32_t i = 0;
    while (i < len) {
        const char c = s[i];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && i > 0)) {
            ++i;
        } else {
            break;
        }
    }
    return i > 0 && i < len && s[i] == ':';
}

extern "C" const value_unit_t klp_unit_no_unit = {1, {{0, 1, {KLP_PREFIX_SI, {0}}}}};

extern "C" value_unit_t klp_parse_unit_n(const char *unit, uint32_t len, bool *ok) {
    bool dummy;
    if (ok == nullptr) ok = &dummy;
    *ok = false;
    if (unit == nullptr || len == 0) return value_unit_t{};
    if (klpi_unit_has_profile(unit, len)) {
        // Profile texts never fall back to the native syntax.
        klpi_profile_status_t status = KLPI_PROFILE_MALFORMED;
        const value_unit_t u = klpi_parse_profile_unit(unit, len, &status);
        if (status != KLPI_PROFILE_OK) return value_unit_t{};
        *ok = true;
        return u;
    }
    return klp_parse_unit_expr(unit, len, 0, ok);
}

extern "C" value_unit_t klp_parse_unit(const char *unit, bool *ok) {
    if (unit == nullptr) {
        if (ok != nullptr) *ok = false;
        return value_unit_t{};
    }
    const size_t n = std::strlen(unit);
    if (n > UINT32_MAX) {
        if (ok != nullptr) *ok = false;
        return value_unit_t{};
    }
    return klp_parse_unit_n(unit, static_cast<uint32_t>(n), ok);
}

extern "C" error_code_t klp_unit_error_code(const char *unit, uint32_t len) {
    if (unit == nullptr || len == 0) return KLP_ERR_UNIT_ILLEGAL;
    if (klpi_unit_has_profile(unit, len)) {
        klpi_profile_status_t status = KLPI_PROFILE_MALFORMED;
        (void)klpi_parse_profile_unit(unit, len, &status);
        switch (status) {
        case KLPI_PROFILE_OK:
            return KLP_ERR_NONE;
        case KLPI_PROFILE_UNSUPPORTED:
            return KLP_ERR_UNIT_PROFILE_UNSUPPORTED;
        case KLPI_PROFILE_UNKNOWN_NS:
            return KLP_ERR_UNIT_PROFILE_UNKNOWN;
        default:
            return KLP_ERR_UNIT_ILLEGAL;
        }
    }
    bool ok = false;
    (void)klp_parse_unit_expr(unit, len, 0, &ok);
    return ok ? KLP_ERR_NONE : KLP_ERR_UNIT_ILLEGAL;
}

extern "C" unit_exponent_t klp_int_to_exponent(int32_t v) {
    return v >= -kMaxExponent && v <= kMaxExponent ? v : 0;
}

extern "C" int32_t klp_exponent_to_int(unit_exponent_t e) {
    return e >= -kMaxExponent && e <= kMaxExponent ? e : 0;
}
