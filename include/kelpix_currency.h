/*
 * kelpix_currency.h - the currency table of libklpx.
 *
 * A unit may name a currency as '$' followed by its code ("$USD", "k$EUR").
 * Each of the 216 currencies has the base unit id 900000 + its row in the
 * table: rows 0-165 are fiat currencies and precious metals in alphabetical
 * order of their codes, rows 166-215 crypto currencies.
 *
 * Compiles as C11 and as C++.
 */
#ifndef KELPIX_CURRENCY_H
#define KELPIX_CURRENCY_H

#include "kelpix.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLP_CURRENCY_COUNT 216u
#define KLP_CURRENCY_FIAT_COUNT 166u

/* One row of the currency table (constant storage). */
typedef struct klp_currency_info_s {
    char code[6];          /* 3 or 4 upper-case letters, NUL-padded */
    uint16_t numeric_code; /* ISO 4217 numeric code; 0 for crypto currencies */
    uint8_t minor_unit;    /* digits after the decimal point */
    bool is_crypto;
    char name[48];         /* display name, UTF-8, NUL-padded */
} klp_currency_info_t;

/* True when `base` is a currency id (900000..900215). */
KLPX_API bool klp_unit_is_currency(value_base_unit_t base);

/* The currency id of the code in the `len` bytes at `s` (3 or 4 upper-case
 * letters, exact match), or 0 when there is none or `s` is null. */
KLPX_API value_base_unit_t klp_parse_currency_str(const char *s, uint32_t len);

/* True for a currency id whose row is a fiat currency (or precious metal),
 * respectively a crypto currency; false for any other id. */
KLPX_API bool klp_unit_is_fiat(value_base_unit_t base);
KLPX_API bool klp_unit_is_crypto(value_base_unit_t base);

/* The minor unit (decimal digits) of a currency id. `found` (may be null)
 * receives true, or false together with the result 0 for a non-currency id. */
KLPX_API uint8_t klp_currency_minor_unit(value_base_unit_t base, bool *found);

/* The constant table row of a currency id, or null for any other id. Not to
 * be freed. */
KLPX_API const klp_currency_info_t *klp_currency_info(value_base_unit_t base);

/* False exactly when `base` is a currency and `v` is nonzero. Called with a
 * prefix system as `v`: a currency takes SI prefixes but not IEC prefixes. */
KLPX_API bool klp_currency_prefix_valid(value_base_unit_t base, uint32_t v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELPIX_CURRENCY_H */
