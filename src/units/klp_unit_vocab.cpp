// Prefix rules of the unit vocabulary: which prefixes a base unit takes, the
// combined prefix factor and exponent of a unit, the base-unit and prefix
// symbols, and the names of the unit profiles.
#include "klp_unit_tables.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::array<const char *, 7> kProfileNames = {"ucum", "unece", "qudt", "qudt-qk", "udunits", "om", "cf"};

// Policy rules for a prefix id other than 0 on a unit that has a policy.
bool policy_allows(klp_prefix_policy_t policy, uint32_t system, uint32_t id) {
    switch (policy) {
    case 0:
        return system == KLP_PREFIX_SI;
    case 1:
        // IEC prefixes, or SI prefixes from kilo (id 15) up.
        return system == KLP_PREFIX_IEC || id >= 15;
    case 5:
        // yocto (id 3) to yotta (id 22).
        return system == KLP_PREFIX_SI && id >= 3 && id <= 22;
    default:
        return false;
    }
}

// The prefix exponents of a unit, summed separately for the decimal (SI)
// and the binary (IEC) prefixes. Components whose exponent is not a valid
// unit exponent are skipped, and so are prefix ids beyond their table; a
// system other than IEC counts as SI.
struct prefix_sums {
    int64_t decimal = 0;
    int64_t binary = 0;
    bool any_si = false;
    bool any_iec = false;
};

prefix_sums sum_prefix_exponents(const value_unit_t &u) {
    prefix_sums s;
    const uint32_t n = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_component_t &c = u.components[i];
        const int64_t e = c.exponent;
        if (e == 0 || e < -100 || e > 100) continue;
        const uint32_t id = c.prefix.id.si;
        if (id == 0) continue;
        if (c.prefix.system == KLP_PREFIX_IEC) {
            if (id > klpi_iec_prefix_max) continue;
            s.binary += static_cast<int64_t>(klpi_iec_pfx_table[id].exp) * e;
            s.any_iec = true;
        } else {
            if (id > klpi_si_prefix_max) continue;
            s.decimal += static_cast<int64_t>(klpi_si_pfx_table[id].exp) * e;
            s.any_si = true;
        }
    }
    return s;
}

}  // namespace

uint32_t klpi_find_prefix(const klpi_prefix_name_t *table, const char *s, uint32_t len) {
    if (s == nullptr || len == 0) return 0;
    for (const klpi_prefix_name_t *row = table; row->name != nullptr; ++row) {
        if (row->len == len && std::memcmp(row->name, s, len) == 0) return row->id;
    }
    return 0;
}

extern "C" bool klp_prefix_unit_valid(value_unit_prefix_t prefix, value_base_unit_t base) {
    const uint32_t system = prefix.system;
    const uint32_t id = prefix.id.si;
    if (system > KLP_PREFIX_IEC) return false;
    if (system == KLP_PREFIX_SI && id > klpi_si_prefix_max) return false;
    if (system == KLP_PREFIX_IEC && id > klpi_iec_prefix_max) return false;

    if (base == 0) return system == KLP_PREFIX_SI || id == 0;
    // A currency takes any SI prefix; the IEC system is refused outright.
    if (klpi_is_currency(base)) return system == KLP_PREFIX_SI;

    const int32_t index = klpi_unit_index(base);
    if (index < 0) return false;
    if (id == 0) return true;
    return policy_allows(bu_prefix_policy[index], system, id);
}

extern "C" double klp_unit_prefix_factor(value_unit_t u) {
    const prefix_sums s = sum_prefix_exponents(u);
    // The factor is 10^decimal * 2^binary. A power of ten is read back from
    // its decimal text, which strtod rounds correctly; multiplying table
    // factors would accumulate rounding error. Sums beyond any double are
    // refused before formatting.
    double result;
    if (s.decimal == 0) {
        if (s.binary > DBL_MAX_EXP || s.binary < DBL_MIN_EXP - 1) return NAN;
        result = std::ldexp(1.0, static_cast<int>(s.binary));
    } else if (s.binary == 0) {
        if (s.decimal > DBL_MAX_10_EXP + 1 || s.decimal < DBL_MIN_10_EXP - 1) return NAN;
        char text[16];
        std::snprintf(text, sizeof text, "1e%d", static_cast<int>(s.decimal));
        result = std::strtod(text, nullptr);
    } else {
        // Both kinds of prefix: combine in extended precision, whose range
        // covers every sum that can still land inside a double.
        if (s.decimal > LDBL_MAX_10_EXP || s.decimal < LDBL_MIN_10_EXP) return NAN;
        if (s.binary > LDBL_MAX_EXP || s.binary < LDBL_MIN_EXP) return NAN;
        char text[16];
        std::snprintf(text, sizeof text, "1e%d", static_cast<int>(s.decimal));
        const long double wide = std::ldexp(std::strtold(text, nullptr), static_cast<int>(s.binary));
        result = static_cast<double>(wide);
    }
    if (!std::isfinite(result) || result < DBL_MIN) return NAN;
    return result;
}

extern "C" int32_t klp_unit_prefix_exponent(value_unit_t u) {
    const prefix_sums s = sum_prefix_exponents(u);
    // Decimal and binary exponents do not add up to anything meaningful.
    if (s.any_si && s.any_iec) return KLP_UNIT_PREFIX_EXPONENT_INVALID;
    // At most 32 components of |exponent| <= 100 and |prefix exponent| <=
    // 100: the sum fits comfortably.
    return static_cast<int32_t>(s.decimal + s.binary);
}

extern "C" uint32_t klp_unit_profile_count(void) { return static_cast<uint32_t>(kProfileNames.size()); }

extern "C" const char *klp_unit_profile_name(uint32_t index) {
    if (index >= kProfileNames.size()) return nullptr;
    return kProfileNames[index];
}

extern "C" const char *base_unit_str(value_base_unit_t b) {
    const int32_t index = klpi_unit_index(b);
    if (index >= 0) return klpi_bu_symbol[index];
    if (klpi_is_currency(b)) return g_currency_table[b - KLP_UNIT_CURRENCY_FIRST].code;
    return "";
}

extern "C" const char *si_prefix_str(si_prefix_id_t p) {
    return p <= klpi_si_prefix_max ? klpi_si_prefix_symbol[p] : "";
}

extern "C" const char *iec_prefix_str(iec_prefix_id_t p) {
    return p <= klpi_iec_prefix_max ? klpi_iec_prefix_symbol[p] : "";
}
