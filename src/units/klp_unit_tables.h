// Constant tables of the unit vocabulary (generated from data/units) and the
// small helpers that index them.
#ifndef KLP_UNIT_TABLES_H
#define KLP_UNIT_TABLES_H

#include "kelpix.h"
#include "kelpix_currency.h"

#include <cstdint>

// One spelling of a named unit. bu_table is sorted by byte length
// (longest first), then by id, then in the order the spellings are listed;
// a row with a null name ends it.
struct bu_entry_t {
    const char *name;
    uint32_t len;
    value_base_unit_t id;
};

// A prefix spelling and the prefix id it stands for; null-name row ends a table.
struct klpi_prefix_name_t {
    const char *name;
    uint32_t len;
    uint32_t id;
};

// A prefix's factor and its exponent (decimal for SI, binary for IEC).
struct klpi_pfx_t {
    double factor;
    int32_t exp;
};

inline constexpr uint32_t klpi_named_count = 264;
inline constexpr uint32_t klpi_ucum_arb_count = 40;
inline constexpr uint32_t klpi_unece_count = 25;
inline constexpr uint32_t klpi_unit_index_count = 1 + klpi_named_count + klpi_ucum_arb_count + klpi_unece_count;
inline constexpr uint32_t klpi_spelling_count = 745;
inline constexpr uint32_t klpi_spelling_max_len = 24;
inline constexpr uint32_t klpi_si_prefix_max = 24;
inline constexpr uint32_t klpi_iec_prefix_max = 10;

extern const bu_entry_t bu_table[klpi_spelling_count + 1];
// Entry L: the first row of bu_table whose spelling is at most L bytes long.
extern const uint16_t bu_first_for_len[32];
// Indexed by klpi_unit_index().
extern const klp_prefix_policy_t bu_prefix_policy[klpi_unit_index_count];
extern const char *const klpi_bu_symbol[klpi_unit_index_count];

extern const klpi_prefix_name_t si_table[];
extern const klpi_prefix_name_t iec_table[];
// Whole component spellings that are never split into prefix and unit.
extern const klpi_prefix_name_t compact_except_table[];
extern const char *const klpi_si_prefix_symbol[klpi_si_prefix_max + 1];
extern const char *const klpi_iec_prefix_symbol[klpi_iec_prefix_max + 1];
extern const klpi_pfx_t klpi_si_pfx_table[klpi_si_prefix_max + 1];
extern const klpi_pfx_t klpi_iec_pfx_table[klpi_iec_prefix_max + 1];

extern const klp_currency_info_t g_currency_table[KLP_CURRENCY_COUNT];

// The row of a base unit in the per-unit tables: 0 for the dimensionless
// base, then the named units, the UCUM arbitrary units and the UN/ECE count
// codes; -1 for every other id (currencies included).
constexpr int32_t klpi_unit_index(value_base_unit_t b) {
    if (b == 0) return 0;
    if (b >= KLP_UNIT_NAMED_FIRST && b < KLP_UNIT_NAMED_FIRST + klpi_named_count)
        return static_cast<int32_t>(b - KLP_UNIT_NAMED_FIRST + 1);
    if (b >= KLP_UNIT_UCUM_ARB_FIRST && b < KLP_UNIT_UCUM_ARB_FIRST + klpi_ucum_arb_count)
        return static_cast<int32_t>(b - KLP_UNIT_UCUM_ARB_FIRST + 1 + klpi_named_count);
    if (b >= KLP_UNIT_UNECE_FIRST && b < KLP_UNIT_UNECE_FIRST + klpi_unece_count)
        return static_cast<int32_t>(b - KLP_UNIT_UNECE_FIRST + 1 + klpi_named_count + klpi_ucum_arb_count);
    return -1;
}

constexpr bool klpi_is_currency(value_base_unit_t b) {
    return b >= KLP_UNIT_CURRENCY_FIRST && b < KLP_UNIT_CURRENCY_FIRST + KLP_CURRENCY_COUNT;
}

// Finds `len` bytes at `s` among a prefix table's spellings (whole text,
// exact bytes); the prefix id, or 0 when none matches.
uint32_t klpi_find_prefix(const klpi_prefix_name_t *table, const char *s, uint32_t len);

#endif
