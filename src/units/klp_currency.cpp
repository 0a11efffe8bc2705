// Currency lookups over the generated currency table.
#include "klp_unit_tables.h"

#include <cstring>

namespace {

// Null for any id outside the currency range; otherwise the row sits at the id's offset from
// KLP_UNIT_CURRENCY_FIRST, so table rows must be stored in id order.
const klp_currency_info_t *row_of(value_base_unit_t base) {
    if (!klpi_is_currency(base)) return nullptr;
    return &g_currency_table[base - KLP_UNIT_CURRENCY_FIRST];
}

}  // namespace

extern "C" bool klp_unit_is_currency(value_base_unit_t base) { return klpi_is_currency(base); }

extern "C" value_base_unit_t klp_parse_currency_str(const char *s, uint32_t len) {
    // Only 3 or 4 uppercase ASCII letters can match; lowercase, digits or any other length return
    // 0, the not-found result.
    if (s == nullptr || len < 3 || len > 4) return 0;
    for (uint32_t i = 0; i < len; ++i) {
        if (s[i] < 'A' || s[i] > 'Z') return 0;
    }
    // Linear scan where the first matching row wins, e.g. a match at row 5 yields
    // KLP_UNIT_CURRENCY_FIRST + 5.
    for (uint32_t row = 0; row < KLP_CURRENCY_COUNT; ++row) {
        const char *code = g_currency_table[row].code;
        // Codes are NUL-padded: a code of exactly `len` letters has its NUL
        // (or the end of the 6-byte field) right after them.
        if (std::memcmp(code, s, len) == 0 && code[len] == '\0') return KLP_UNIT_CURRENCY_FIRST + row;
    }
    return 0;
}

extern "C" bool klp_unit_is_fiat(value_base_unit_t base) {
    const klp_currency_info_t *c = row_of(base);
    return c != nullptr && !c->is_crypto;
}

extern "C" bool klp_unit_is_crypto(value_base_unit_t base) {
    const klp_currency_info_t *c = row_of(base);
    return c != nullptr && c->is_crypto;
}

// `found` may be null; it tells an unknown id apart from a currency whose minor unit really is 0.
extern "C" uint8_t klp_currency_minor_unit(value_base_unit_t base, bool *found) {
    const klp_currency_info_t *c = row_of(base);
    if (found != nullptr) *found = c != nullptr;
    return c != nullptr ? c->minor_unit : 0;
}

extern "C" const klp_currency_info_t *klp_currency_info(value_base_unit_t base) { return row_of(base); }

// A currency accepts only prefix value 0; every non-currency base accepts any v.
extern "C" bool klp_currency_prefix_valid(value_base_unit_t base, uint32_t v) {
    return !(klpi_is_currency(base) && v != 0);
}
