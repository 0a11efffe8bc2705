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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KELPIX_SI_UNITS_H */
