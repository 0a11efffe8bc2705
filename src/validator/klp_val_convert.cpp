// Unit conversions of numeric values while reading: which target applies
// (the caller's want_unit, the unit policy's rules, targets and SI
// normalisation) and the exact conversion into the target unit and base,
// delivered in the data event's conversion result.
#include "klp_val_values.h"

#include "kelpix_si_units.h"
#include "klp_alloc.h"
#include "klp_float.h"
#include "klp_int.h"
#include "klp_si_units_impl.h"

#include <algorithm>
#include <cstring>

using namespace klpi;

namespace {

// The largest exponent a conversion reads is the longest text it writes;
// between different units the factor may shift the value by up to this
// many further decimal places.
constexpr uint64_t EXTRA_EXPONENT_BETWEEN_UNITS = 9865;
constexpr uint32_t DEFAULT_CONVERSION_LENGTH = 1024;
// The exact parse holds 32768 bits: a non-zero value whose exponent lies
// more than this many places (decimal) or bits (hexadecimal) beyond its
// written digits is always refused by it.
constexpr uint64_t EXACT_PARSE_REACH = 40000;

// The same unit for conversion purposes: "no unit" in either stored form
// equals "no unit" in either form.
bool same_unit(const value_unit_t &a, const value_unit_t &b) {
    const bool an = klpi_unit_is_none(a), bn = klpi_unit_is_none(b);
    if (an || bn) return an && bn;
    return klp_unit_equal(a, b);
}

void set_target(klp_unit_target_t *t, const value_unit_t &unit, uint32_t base, bool strict) {
    t->convert = true;
    t->strict = strict;
    t->base = base;
    t->unit = unit;
}

bool is_float_family(uint32_t f) {
    return f == KLP_FAMILY_FLOAT || f == KLP_FAMILY_FLOAT_FIX || f == KLP_FAMILY_FLOAT_DEC;
}

// The magnitude of the exponent written after the marker (saturating), or
// 0 without one.
uint64_t written_exponent(const char *t, uint32_t n, bool hex) {
    uint32_t i = 0;
    while (i < n && !(hex ? (t[i] == 'p' || t[i] == 'P') : (t[i] == 'e' || t[i] == 'E'))) ++i;
    if (i == n) return 0;
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    uint64_t e = 0;
    for (; i < n && val_is_decimal_digit(t[i]); ++i) {
        e = e * 10 + static_cast<uint64_t>(t[i] - '0');
        if (e > (uint64_t{1} << 40)) return e;
    }
    return e;
}

// Whether the mantissa (the text before the exponent marker) has a non-zero
// digit.
bool mantissa_nonzero(const char *t, uint32_t n, bool hex) {
    for (uint32_t i = 0; i < n; ++i) {
        const char c = t[i];
        if (hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E')) return false;
        if (c >= '1' && c <= '9') return true;
        if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return true;
    }
    return false;
}

bool ensure_scratch(klpx_validator_t &v) {
    if (!v.conv_num) v.conv_num = klp_int_alloc();
    if (!v.conv_den) v.conv_den = klp_int_alloc();
    return v.conv_num && v.conv_den;
}

}  // namespace

extern "C" {

bool klp_resolve_unit_target(klpx_reader_s *r, const klpx_data_t *d, klp_unit_target_t *target) {
    klpx_validator_t &v = r->val;
    const klp_unit_policy_state_t &pol = v.policy;
    target->convert = false;
    int32_t rule = KLP_RULE_NONE;
    if (pol.active) {
        const error_code_t code = klpi_unit_policy_check(&pol, &v.key_path, v.parsed_unit, &rule);
        if (code != KLP_ERR_NONE) return val_fail(r, code);
        v.cur_rule = rule;
    }
    if (v.want_unit) {
        value_unit_t want = v.parsed_unit;
        uint32_t want_base = 0;
        if (v.want_unit(v.userdata, d, &want, &want_base)) {
            set_target(target, want, want_base, true);
            return true;
        }
    }
    if (!pol.active) return true;
    if (rule >= 0) {
        const klp_unit_rule_state_t &ru = pol.rule[rule];
        if (ru.mode == KLPX_UNIT_RULE_REQUIRE) return true;
        if (ru.base == 0 && same_unit(ru.unit, v.parsed_unit)) return true;
        set_target(target, ru.unit, ru.base, true);
        return true;
    }
    for (uint32_t i = 0; i < pol.num_targets; ++i) {
        if (!klp_policy_selects(v.parsed_unit, pol.target[i])) continue;
        if (pol.target_base[i] == 0 && same_unit(pol.target[i], v.parsed_unit)) return true;
        set_target(target, pol.target[i], pol.target_base[i], false);
        return true;
    }
    if (pol.normalise == KLPX_UNIT_NORMALISE_SI) {
        value_unit_t si;
        if (klp_unit_si_normal_form(v.parsed_unit, &si) && !same_unit(si, v.parsed_unit))
            set_target(target, si, pol.normalise_base, false);
    }
    return true;
}

bool klp_apply_want_unit(klpx_reader_s *r, klpx_data_t *d, const klp_unit_target_t *target) {
    klpx_validator_t &v = r->val;
    if (!target->convert) return true;
    const uint32_t family = v.value_type.family;
    const uint32_t src_base = val_digit_base(v.value_type);
    const uint32_t base = target->base != 0 ? target->base : src_base;
    if (!klp_rational_base_valid(base)) return val_fail(r, KLP_ERR_INVALID_ARGUMENT);
    const uint32_t n = d->length;
    if (n >= 3 && n <= 4) {
        char w[5] = {};
        std::memcpy(w, d->data, n);
        if (klp_is_special_number_string(w)) return true;
    }
    const uint64_t limit = v.max_conversion_length != 0 ? v.max_conversion_length : DEFAULT_CONVERSION_LENGTH;
    const bool lenient_leave = !target->strict && v.policy.on_inexact == KLPX_UNIT_INEXACT_LEAVE;
    // The exact parse and the unit conversion answer a failed allocation
    // with a plain failure: any allocation that failed since this point
    // makes the failure a memory shortage, which neither a lenient
    // conversion passes over nor a verdict on the value stands for.
    const klpi::AllocFailureWatch memory;
    auto refuse = [&](error_code_t code) {
        if (memory.failed()) return val_fail(r, KLP_ERR_INVALID_ARGUMENT);
        return lenient_leave ? true : val_fail(r, code);
    };

    // A NUL-terminated copy of the value text.
    char small[128];
    unique_free<char> large;
    char *text = small;
    if (n >= sizeof small) {
        large.reset(static_cast<char *>(xmalloc(size_t{n} + 1)));
        if (!large) return val_fail(r, KLP_ERR_INVALID_ARGUMENT);
        text = large.get();
    }
    std::memcpy(text, d->data, n);
    text[n] = 0;

    const bool same = same_unit(v.parsed_unit, target->unit);
    if (is_float_family(family)) {
        // Decided from the exponent before any number is formed: with a
        // limit near 2^32 the parse's own reach is the tighter bound.
        const bool hex = src_base == 16;
        uint64_t bound = same ? limit : limit + EXTRA_EXPONENT_BETWEEN_UNITS;
        if (mantissa_nonzero(text, n, hex)) bound = std::min(bound, EXACT_PARSE_REACH + 4 * uint64_t{n});
        if (written_exponent(text, n, hex) > bound) return refuse(KLP_ERR_VALUE_OUT_OF_RANGE);
    }

    if (!ensure_scratch(v)) return val_fail(r, KLP_ERR_INVALID_ARGUMENT);
    klp_int_t *num = v.conv_num, *den = v.conv_den;
    const bool parsed = is_float_family(family)
                            ? klp_float_parse_rational(text, src_base == 16 ? 16 : 10, num, den)
                            : klp_int_from_str(num, text, src_base) && klp_int_from_uint32(den, 1);
    if (!parsed) return refuse(KLP_ERR_VALUE_OUT_OF_RANGE);

    bool exact = true;
    if (!same || !klpi_unit_is_none(v.parsed_unit)) {
        if (!klp_unit_convert_rational(num, den, v.parsed_unit, target->unit, num, den, &exact)) {
            if (memory.failed()) return val_fail(r, KLP_ERR_INVALID_ARGUMENT);
            if (!target->strict) return true;
            if (klpi_unit_affine_misplaced(v.parsed_unit) || klpi_unit_affine_misplaced(target->unit))
                return val_fail(r, KLP_ERR_UNIT_MISMATCH);
            return val_fail(r, klp_units_convertible(v.parsed_unit, target->unit) ? KLP_ERR_VALUE_OUT_OF_RANGE
                                                                                  : KLP_ERR_UNIT_MISMATCH);
        }
    }
    if (!exact) return refuse(KLP_ERR_UNIT_INEXACT);

    const uint64_t size = klp_rational_str_bufsize(num, den, base);
    if (size == 0) return val_fail(r, KLP_ERR_INVALID_ARGUMENT);
    const uint64_t need = size < limit + 1 ? size : limit + 1;
    if (v.conv_text_cap < need) {
        char *grown = static_cast<char *>(xrealloc(v.conv_text, need));
        if (!grown) return val_fail(r, KLP_ERR_INVALID_ARGUMENT);
        v.conv_text = grown;
        v.conv_text_cap = need;
    }
    bool printed_exact = false;
    const int len = klp_rational_to_str(num, den, base, v.conv_text, need, &printed_exact);
    const char *conv_text = v.conv_text;
    uint32_t conv_len = 0;
    if (len == -2) {
        if (!v.want_unit_allow_nonterminating) return refuse(KLP_ERR_UNIT_INEXACT);
        conv_text = nullptr;
    } else if (len == -3) {
        return refuse(KLP_ERR_VALUE_OUT_OF_RANGE);
    } else if (len < 0 || !printed_exact) {
        return val_fail(r, KLP_ERR_INVALID_ARGUMENT);
    } else {
        conv_len = static_cast<uint32_t>(len);
    }
    d->converted = true;
    d->conv.unit = target->unit;
    d->conv.text = conv_text;
    d->conv.length = conv_len;
    d->conv.base = base;
    d->conv.num = num;
    d->conv.den = den;
    return true;
}

}  // extern "C"
