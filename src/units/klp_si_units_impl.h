// Internal interface of the SI unit algebra: the generated conversion table,
// quantity kinds, exact factors, the extended-range scale, and the helpers
// shared by compatibility, reduction, equality and printing.
#ifndef KLP_SI_UNITS_IMPL_H
#define KLP_SI_UNITS_IMPL_H

#include "kelpix.h"
#include "kelpix_si_units.h"
#include "klp_unit_tables.h"

#include <cstdint>

// One row of the SI conversion table: a value x in this unit is
// x * to_si_factor + affine_offset in the coherent SI unit.
struct klp_si_conv_entry_t {
    value_base_unit_t base;
    double to_si_factor;   // the double nearest the true factor
    int32_t dims[7];       // exponents in klp_si_dim_idx_t order
    bool is_affine;        // a temperature scale with an offset
    double affine_offset;  // kelvin added after scaling; 0 when not affine
    const char *factor_num;  // the factor as a reduced decimal fraction
    const char *factor_den;
    const char *offset_num;  // the offset likewise ("0"/"1" when not affine)
    const char *offset_den;
    bool exact;              // factor_num/factor_den is the true factor
    const char *pi_num;      // coefficient c of c * pi^pi_pow, or null
    const char *pi_den;
    int32_t pi_pow;          // -1, 0 or 1
};

// Indexed by klpi_unit_index().
extern const klp_si_conv_entry_t si_conv_table[klpi_unit_index_count];

// The conversion row of a base unit id, or null (currencies, unknown ids).
const klp_si_conv_entry_t *klp_find_si_conv(value_base_unit_t b);

// Quantity kinds that the seven SI dimensions do not tell apart.
enum klpi_quantity_kind_t : uint32_t {
    KLPI_KIND_BIT = 0,
    KLPI_KIND_BYTE = 1,
    KLPI_KIND_ANGLE = 2,
    KLPI_KIND_NEPER = 3,
    KLPI_KIND_DECIBEL = 4,
    KLPI_KIND_PH = 5,
    KLPI_KIND_NTU = 6,
    KLPI_KIND_FNU = 7,
    KLPI_KIND_FTU = 8,
    KLPI_KIND_FAU = 9,
    KLPI_KIND_JTU = 10,
    KLPI_KIND_PSU = 11,
    KLPI_KIND_TEMP_INTERVAL = 12,
};
inline constexpr uint32_t klpi_kind_slots = 13;
inline constexpr uint32_t klpi_kind_row_count = 28;

struct klpi_kind_entry_t {
    value_base_unit_t base;
    uint32_t kind;   // a klpi_quantity_kind_t slot
    int32_t weight;  // 1, or 2 for a solid angle
};
extern const klpi_kind_entry_t klpi_kind_table[klpi_kind_row_count];

// The exact factor of every conversion row as a sign and a product of prime
// powers (the coefficient of the pi form for rows that have one). Rows whose
// factor is only known as a decimal approximation are marked unknown.
struct klpi_prime_term_t {
    uint16_t prime;  // index into klpi_si_primes
    int16_t exp;
};
struct klpi_exact_row_t {
    uint16_t first;  // first term in klpi_si_prime_terms
    uint8_t count;
    int8_t sign;     // +1 or -1
    bool known;
};
inline constexpr uint32_t klpi_si_prime_slots = 64;
// klpi_si_primes[0] is 2 and klpi_si_primes[1] is 5.
extern const uint64_t klpi_si_primes[];
extern const uint32_t klpi_si_prime_count;
extern const klpi_prime_term_t klpi_si_prime_terms[];
extern const klpi_exact_row_t klpi_si_exact_rows[klpi_unit_index_count];

// 10^n for klpi_pow10_min <= n <= klpi_pow10_max: value = mant * 2^(e2 - 64)
// with the 64-bit mantissa truncated; `inexact` tells whether anything was
// cut off.
struct klpi_pow10_t {
    uint64_t mant;
    bool inexact;
    int32_t e2;
};
inline constexpr int32_t klpi_pow10_min = -400;
inline constexpr int32_t klpi_pow10_max = 400;
extern const klpi_pow10_t klpi_pow10_table[klpi_pow10_max - klpi_pow10_min + 1];

// ---------------------------------------------------------------------------
// Extended-range scale: m * 2^e2 with m zero or 0.5 <= |m| < 1.

struct klpi_scaled_t {
    double m;
    int32_t e2;
};

klpi_scaled_t klpi_scaled_from_double(double v);
klpi_scaled_t klpi_scaled_mul(klpi_scaled_t a, klpi_scaled_t b);
klpi_scaled_t klpi_scaled_div(klpi_scaled_t a, klpi_scaled_t b);
// a^n for n >= 0 by square and multiply.
klpi_scaled_t klpi_scaled_pow(klpi_scaled_t a, uint32_t n);
// 10^n, correctly rounded to 53 bits wherever the table reaches.
klpi_scaled_t klpi_scaled_pow10(int64_t n);
// The double nearest m * 2^e2; false when m is zero or not finite, when the
// result overflows and when it rounds to zero.
bool klpi_scaled_to_double(klpi_scaled_t s, double *out);

// A product of row factors times 10^dec * 2^bin. The powers of ten and two
// are kept apart so that a scale made of prefixes alone converts to the
// correctly rounded double.
struct klpi_si_product_t {
    klpi_scaled_t rows;
    bool rows_one;  // `rows` is exactly 1
    int64_t dec;
    int64_t bin;
};
klpi_si_product_t klpi_si_product_one();
klpi_scaled_t klpi_si_product_scaled(const klpi_si_product_t &p);
bool klpi_si_product_to_double(const klpi_si_product_t &p, double *out);

// ---------------------------------------------------------------------------
// Exact factor of a unit: sign * prod(prime_i ^ exps[i]) * pi^pi_pow.

struct klpi_exact_factor_t {
    int32_t exps[klpi_si_prime_slots];
    int32_t pi_pow;
    int32_t sign;
    bool known;  // false when a row's factor is only approximated
};

// The exact SI factor of a unit, prefixes included. False for a component
// that klp_unit_valid would refuse or whose base has no conversion row.
bool klpi_unit_exact_factor(value_unit_t u, klpi_exact_factor_t *out);
// True when the factor is known and exactly 10^n.
bool klpi_exact_factor_is_pow10(const klpi_exact_factor_t &f, int32_t *n);

// ---------------------------------------------------------------------------
// Unit algebra helpers.

inline constexpr value_base_unit_t klpi_unit_kelvin = 100006;
inline constexpr value_base_unit_t klpi_unit_delta_kelvin = 100180;

constexpr bool klpi_exponent_in_range(int64_t e) { return e != 0 && e >= -100 && e <= 100; }

// UCUM arbitrary units and UN/ECE count codes: no dimension of their own.
constexpr bool klpi_is_opaque(value_base_unit_t b) {
    return (b >= KLP_UNIT_UCUM_ARB_FIRST && b < KLP_UNIT_UCUM_ARB_FIRST + klpi_ucum_arb_count) ||
           (b >= KLP_UNIT_UNECE_FIRST && b < KLP_UNIT_UNECE_FIRST + klpi_unece_count);
}

bool klp_unit_structurally_valid(value_unit_t u);
bool klp_unit_prefix_only_delta(value_unit_t a, value_unit_t b, int32_t *si_delta, int32_t *iec_delta);
bool klpi_kind_exponents(value_unit_t u, int32_t *out);
bool klpi_kinds_match(value_unit_t a, value_unit_t b);
bool klpi_unit_si_scaled(value_unit_t u, klpi_scaled_t *out, bool *is_affine, double *affine_offset);
bool klpi_is_lone_delta_kelvin(value_unit_t u);
int32_t klpi_prefix_exp_int(value_unit_component_t c);

// The SI prefix id whose decimal exponent is n (0 for n = 0), or -1.
int32_t klpi_si_prefix_for_decade(int32_t n);
// The SI prefix id of the power of ten that v equals within a relative 1e-6,
// or -1.
int32_t klpi_p10_si_prefix_id(double v);

value_unit_t klpi_unit_reduce_core(value_unit_t u, double *scale, bool *dim_lost, bool *scale_lost);
value_unit_t klpi_unit_reduce_ex(value_unit_t u, double *scale, bool *dim_lost, bool *scale_lost);
bool klpi_unit_affine_misplaced(value_unit_t u);

// ---------------------------------------------------------------------------
// Exact rationals over big integers: the sign lives on the numerator; a
// reduced rational has a positive denominator, no common factor and
// denominator 1 for zero. Every helper fails when an integer operation
// fails (memory shortage, a result above the integer size limit).

namespace klpi {
// Reduces n/d in place. Fails for a null or zero d. n may be null.
bool rat_reduce(klp_int_t *n, klp_int_t *d);
// no/dou = (an * bn) / (ad * bd), reduced. Outputs may alias inputs.
bool rat_mul(klp_int_t *no, klp_int_t *dou, const klp_int_t *an, const klp_int_t *ad, const klp_int_t *bn,
             const klp_int_t *bd);
// no/dou = an/ad + bn/bd, reduced. Outputs may alias inputs.
bool rat_add(klp_int_t *no, klp_int_t *dou, const klp_int_t *an, const klp_int_t *ad, const klp_int_t *bn,
             const klp_int_t *bd);
// n/d from decimal texts; a null numerator reads as 0, a null denominator
// as 1.
bool rat_set_decstr(klp_int_t *n, klp_int_t *d, const char *num_s, const char *den_s);
}  // namespace klpi

// The SI factor of a unit as a reduced rational fnum/fden and, for a lone
// temperature scale, its offset onum/oden (0/1 otherwise). *exact is
// cleared when a factor is only approximated. With pi_pow non-null, rows
// defined through pi contribute their exact coefficient and *pi_pow the net
// power of pi split off. Fails like the conversion: an invalid component, a
// base without a conversion row, a temperature scale that is not alone with
// exponent 1, or an integer failure.
bool klp_unit_to_si_rational(value_unit_t u, klp_int_t *fnum, klp_int_t *fden, klp_int_t *onum, klp_int_t *oden,
                             bool *exact, int32_t *pi_pow);

#endif
