// Unit equality and validity, and the lone kelvin-interval test they share
// with the SI algebra.
#include "klp_si_units_impl.h"

#include <array>

namespace {

// The count is clamped so a malformed count never reads past the component array.
constexpr uint32_t component_count(const value_unit_t &u) {
    return u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
}

// Prefixes are the same when neither has one, whatever their systems, or
// when system and id agree.
bool same_prefix(const value_unit_prefix_t &a, const value_unit_prefix_t &b) {
    // The si member is read for both systems; an id of 0 means no prefix.
    if (a.id.si == 0 && b.id.si == 0) return true;
    return a.system == b.system && a.id.si == b.id.si;
}

value_base_unit_t compared_base(value_base_unit_t b, bool interval_as_kelvin) {
    return interval_as_kelvin && b == klpi_unit_delta_kelvin ? klpi_unit_kelvin : b;
}

}  // namespace

// Sums the exponents per base, so repeated bases merge. The result is true when exactly one base
// has a nonzero sum, that base is the kelvin interval, and its sum is 1. Example: ΔK·m·m^-1 leaves
// only ΔK, so it is true.
bool klpi_is_lone_delta_kelvin(value_unit_t u) {
    std::array<value_base_unit_t, KLP_UNIT_MAX_COMPONENTS> bases{};
    std::array<int32_t, KLP_UNIT_MAX_COMPONENTS> sums{};
    uint32_t count = 0;
    const uint32_t n = component_count(u);
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_component_t &c = u.components[i];
        // An exponent outside -100..100 counts as 0.
        const int32_t e = klpi_exponent_in_range(c.exponent) ? c.exponent : 0;
        uint32_t j = 0;
        while (j < count && bases[j] != c.base) ++j;
        if (j == count) bases[count++] = c.base;
        sums[j] += e;
    }
    uint32_t live = 0;
    bool lone_interval = false;
    for (uint32_t j = 0; j < count; ++j) {
        if (sums[j] == 0) continue;
        ++live;
        // Overwritten for each live base, it is relied on only when live is 1.
        lone_interval = bases[j] == klpi_unit_delta_kelvin && sums[j] == 1;
    }
    return live == 1 && lone_interval;
}

extern "C" bool klp_unit_equal(value_unit_t a, value_unit_t b) {
    // Raw counts must match, even past the maximum, before anything is compared.
    if (a.num_components != b.num_components) return false;
    const uint32_t n = component_count(a);
    // Inside a larger unit the kelvin interval stands for the kelvin.
    const bool a_kelvin = !klpi_is_lone_delta_kelvin(a);
    const bool b_kelvin = !klpi_is_lone_delta_kelvin(b);
    // Marks components of b already matched, so components pair one to one whatever their order,
    // and duplicates must appear equally often.
    bool used[KLP_UNIT_MAX_COMPONENTS] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const value_unit_component_t &ca = a.components[i];
        const value_base_unit_t base = compared_base(ca.base, a_kelvin);
        bool found = false;
        for (uint32_t j = 0; j < n && !found; ++j) {
            const value_unit_component_t &cb = b.components[j];
            if (used[j] || compared_base(cb.base, b_kelvin) != base || cb.exponent != ca.exponent ||
                !same_prefix(ca.prefix, cb.prefix))
                continue;
            used[j] = true;
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

extern "C" bool klp_unit_valid(value_unit_t u) {
    if (u.num_components > KLP_UNIT_MAX_COMPONENTS) return false;
    for (uint32_t i = 0; i < u.num_components; ++i) {
        const value_unit_component_t &c = u.components[i];
        if (!klpi_exponent_in_range(c.exponent)) return false;
        // Base 0 is accepted; any other base must be a known unit or a currency.
        if (c.base != 0 && klpi_unit_index(c.base) < 0 && !klpi_is_currency(c.base)) return false;
        if (!klp_prefix_unit_valid(c.prefix, c.base)) return false;
    }
    return true;
}
