// Internals of the decimal interchange conversions: format descriptors, the
// decimal number record, the strict text reader and the encoder core.
#ifndef KLP_FLOAT_DEC_H
#define KLP_FLOAT_DEC_H

#include <cstdint>

#include "klp_float.h"
#include "klp_int.h"

// A decimal interchange format. Two-form BID when bias equals
// 3 x 2^(exp_bits - 3) + max_coeff_digs - 2, otherwise the plain layout
// (sign, exponent, binary coefficient; all-ones exponent reserved).
struct DecFmt {
    int32_t total_bits;
    int32_t exp_bits;
    int32_t coeff_bits;
    int32_t bias;
    int32_t max_coeff_digs;
};

inline constexpr DecFmt kDecFmt16{16, 6, 9, 24, 2};
inline constexpr DecFmt kDecFmt32{32, 8, 23, 101, 7};
inline constexpr DecFmt kDecFmt64{64, 10, 53, 398, 16};
inline constexpr DecFmt kDecFmt128{128, 14, 113, 6176, 34};
inline constexpr DecFmt kDecFmt256{256, 20, 235, 611867, 70};

// Limbs of a decimal number's coefficient storage.
constexpr uint32_t kPNumLimbs = 64;

// (-1)^neg x coeff x 10^dex; dex is 0 whenever coeff is 0.
struct PNum {
    bool neg;
    bool inf;
    bool nan;
    int32_t dex;
    uint32_t _coeff_buf[kPNumLimbs];
    klp_int_t coeff;  // laid over _coeff_buf
};

// All zero, coeff laid over its own storage. A PNum must not be copied
// byte-wise (coeff points into the record).
void klp_float_pnum_init(PNum *n);

// Set when a coefficient operation runs out of room; the readers then
// deliver infinity.
struct klp_float_ctx_t {
    bool overflow;
};

// Strict decimal text: leading blanks, a sign, then "inf", "nan", "ninf" or
// digits with an optional point (at least one digit after it) and an
// optional exponent; nothing may follow. Keeps 160 significant digits and
// rounds the rest to odd. 1, or 0 for refused text.
int klp_float_parse_ro(klp_float_ctx_t *ctx, const char *s, PNum *out);

// Rounds n to the format (half even, gradual underflow, overflow to
// infinity, fewest coefficient digits) and writes the image into bits32
// words, which are cleared first (bits32 must cover the format).
void to_ieee_decimal(klp_float_ctx_t *ctx, const PNum *n, const DecFmt &fmt, uint32_t *bits, int32_t bits32);

// The correctly rounded image of a binary float (any exponent); the NaN
// image when scratch memory runs out.
void klpf_encode_dec(const klp_float_t *f, const DecFmt &fmt, uint32_t *bits, int32_t bits32);

// f := the image's value correctly rounded to f's precision. False for null
// pointers, an unusable record, too few words, or memory shortage (f is then
// unchanged).
bool from_ieee_decimal(klp_float_t *f, uint32_t total_bits, uint32_t exp_bits, uint32_t coeff_bits, int32_t bias,
                       uint32_t max_coeff_digs, const uint32_t *bits, int32_t bits32);

// Squares of large powers of five by Karatsuba's method (true, the default)
// or by the schoolbook product alone; for tests and benchmarks.
extern bool klpf_dec_karatsuba;

// Decimal digits of |b| (0 for zero).
uint32_t klpi_count_decimal_digits(klp_float_ctx_t *ctx, const klp_int_t *b);

#endif
