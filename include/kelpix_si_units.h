/*
 * kelpix_si_units.h - SI dimensions, unit compatibility, SI factors and
 * unit reduction.
 *
 * Every function takes units by value, keeps no state, sets no error code
 * and allocates nothing. Compiles as C11 and as C++.
 */
#ifndef KELPIX_SI_UNITS_H
#define KELPIX_SI_UNITS_H

#include "kelpix.h"
#include "klp_int.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The seven SI base dimensions, in the order of a dimension vector. */
typedef enum klp_si_dim_idx_e {
    KLP_SI_DIM_M = 0,   /* length */
    KLP_SI_DIM_KG = 1,  /* mass */
    KLP_SI_DIM_S = 2,   /* time */
    KLP_SI_DIM_A = 3,   /* electric current */
    KLP_SI_DIM_K = 4,   /* temperature */
    KLP_SI_DIM_MOL = 5, /* amount of substance */
    KLP_SI_DIM_CD = 6   /* luminous intensity */
} klp_si_dim_idx_t;

#define KLP_SI_DIM_COUNT 7

/* Fills dims (int32[7], may be null) with the unit's SI dimension exponents
 * and returns true when the unit has a dimension vector. False for a
 * currency, a profile-only unit, a refused prefix, an unknown base, or an
 * exponent of 0 or outside -100..100; dims then holds a partial sum. */
KLPX_API bool klp_unit_dimension_vector(value_unit_t u, int32_t *dims);

/* True when both units have the same dimension vector and the same quantity
 * kinds (bits apart from bytes, angles from plain numbers, a lone
 * temperature interval from a temperature). */
KLPX_API bool klp_units_compatible(value_unit_t a, value_unit_t b);

/* True when the units are compatible or differ in their prefixes only (a
 * kilo-dollar and a dollar). */
KLPX_API bool klp_units_convertible(value_unit_t a, value_unit_t b);

/* The factor that takes a value in `u` to the coherent SI unit. For a lone
 * temperature scale *is_affine becomes true and *affine_offset its offset in
 * kelvin (added after scaling). On failure returns 1.0 with *ok false. Each
 * pointer may be null. */
KLPX_API double klp_unit_to_si_factor(value_unit_t u, bool *is_affine, double *affine_offset, bool *ok);

/* Writes the unit expressed in coherent SI base units (m, k~g, s, A, K or
 * the kelvin interval, mol, cd) through out (may be null) and returns true.
 * False, leaving *out untouched, for a unit without dimension (rad, %, no
 * unit), without a finite SI factor, or that cannot be represented. */
KLPX_API bool klp_unit_si_normal_form(value_unit_t u, value_unit_t *out);

/* The unit reduced to unprefixed, merged base units; a value v in `u` is
 * v * (*scale) in the result. *scale (may be null) receives the scale;
 * *overflow (may be null) is set when a base could not be kept or the scale
 * does not fit a double (the scale is then 1.0). A temperature scale whose
 * offset would be misapplied is returned unchanged with scale 1. */
KLPX_API value_unit_t klp_unit_reduce(value_unit_t u, double *scale, bool *overflow);

/* ---- Conversion between units ------------------------------------------
 * Exactly: read the number as a fraction num/den (klp_float_parse_rational
 * of klp_float.h for decimal or hexadecimal text, with or without a point
 * or an exponent; klp_int_from_str of klp_int.h over a denominator of 1 for
 * an integer in any digit base), convert the fraction with
 * klp_unit_convert_rational, and write it with klp_rational_to_str below.
 * Approximately: klp_unit_convert_value on a double, or the factor from
 * klp_unit_convert_factor. A reader converts values exactly on request
 * (want_unit in kelpix.h). */

/* The value vnum/vden in unit `from` converted exactly to unit `to`, written
 * reduced to out_num/out_den (denominator positive, no common factor; the
 * outputs may be the inputs). *exact tells whether the result is the true
 * value (false when a factor is only known approximately). Returns false
 * for a null argument, a zero denominator, units that do not convert, or
 * memory shortage; the outputs are then unspecified. */
KLPX_API bool klp_unit_convert_rational(const klp_int_t *vnum, const klp_int_t *vden, value_unit_t from,
                                       value_unit_t to, klp_int_t *out_num, klp_int_t *out_den, bool *exact);

/* The factor f with value_b = value_a * f. *ok (may be null) is false, and 0.0
 * returned, when the units do not convert by a factor alone; then
 * *requires_affine (may be null) tells whether a temperature offset is
 * involved. */
KLPX_API double klp_unit_convert_factor(value_unit_t a, value_unit_t b, bool *ok, bool *requires_affine);

/* Converts a double from one unit to another, temperature offsets included,
 * into *out (may be null). False when the units do not convert. */
KLPX_API bool klp_unit_convert_value(double value, value_unit_t from, value_unit_t to, double *out);

/* ---- Rationals as positional text -------------------------------------- */

/* True for the digit bases the rational printer accepts: 2 to 62, 64, 85. */
static inline bool klp_rational_base_valid(uint32_t base) {
    return (base >= 2 && base <= 62) || base == 64 || base == 85;
}

/* Writes num/den, reduced, as terminating positional text in `base` (digits
 * as klp_int_to_str writes them, '-' and '.') into buf of bufsize bytes with
 * a NUL. Returns the length without the NUL, or -1 (null argument, zero
 * denominator, bad base, bufsize < 2, a negative value in base 64 or 85,
 * memory shortage), -2 (no terminating expansion in the base; base 85 has
 * no fractions) or -3 (buffer too small). *exact (may be null) is cleared
 * first and set on success. */
KLPX_API int klp_rational_to_str(const klp_int_t *num, const klp_int_t *den, uint32_t base, char *buf,
                                 size_t bufsize, bool *exact);

/* A buffer size sufficient for klp_rational_to_str of num/den in base; 0 for
 * a null argument or an invalid base. */
KLPX_API uint64_t klp_rational_str_bufsize(const klp_int_t *num, const klp_int_t *den, uint32_t base);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELPIX_SI_UNITS_H */
