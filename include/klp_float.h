/*
 * klp_float.h - arbitrary-precision binary floats of libklpx.
 *
 * A klp_float_t holds a sign, a binary exponent e and a P-bit mantissa M
 * (1 <= P <= 32768) with its top bit set: the value is sign x M x 2^(e - P),
 * in [2^(e-1), 2^e). Zero and infinity are signed; NaN has no sign. Every
 * rounding is to nearest with ties to even. Text is read as "nan", "inf",
 * "ninf", decimal with an 'e' exponent or hexadecimal with a 'p' exponent,
 * and written as shortest round-trip decimal or exact hexadecimal.
 * Compiles as C11 and as C++.
 */
#ifndef KLP_FLOAT_H
#define KLP_FLOAT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "klp_int.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KLPX_API
#if defined(__GNUC__)
#define KLPX_API __attribute__((visibility("default")))
#else
#define KLPX_API
#endif
#endif

/* Precision limits in bits. */
#define KLP_FLOAT_MIN_PREC 1
#define KLP_FLOAT_MAX_PREC 32768

/* Exponent sentinels of the special values. */
#define KLP_FLOAT_EXP_ZERO ((int64_t)(INT64_MIN + 1))
#define KLP_FLOAT_EXP_NAN ((int64_t)(INT64_MIN + 2))
#define KLP_FLOAT_EXP_INF ((int64_t)(INT64_MIN + 3))

/* Field order is part of the interface. Mantissa bit i is bit i mod 64 of
 * word i / 64; bits above P - 1 are zero; a zero has all words cleared. */
typedef struct klp_float_s {
    uint32_t _prec;         /* precision P in bits */
    int32_t _sign;          /* +1 or -1 */
    int64_t _exp;           /* binary exponent e, or one of the sentinels */
    uint64_t *_d;           /* mantissa words, least significant first */
    uint32_t _nlimbs;       /* number of mantissa words */
    bool _heap;             /* _d belongs to the record (klp_float_alloc) */
    uint64_t _reserved[2];  /* never read or written */
} klp_float_t;

/* ---- Lifecycle ----------------------------------------------------------- */

/* A new +0 of precision prec (1..32768) with ceil(prec / 64) words; null
 * for a precision out of range or memory shortage. Release with
 * klp_float_free. */
KLPX_API klp_float_t *klp_float_alloc(int prec);
/* Releases a record made by klp_float_alloc (its words only when _heap is
 * set). Null is accepted. */
KLPX_API void klp_float_free(klp_float_t *f);
/* Lays a +0 of precision prec over the caller's record and nlimbs words of
 * buf (zeroed); the caller keeps ownership. Refuses (false, nothing written)
 * null pointers, a precision out of range and fewer than ceil(prec / 64)
 * words. */
KLPX_API bool klp_float_init_buf(klp_float_t *f, int prec, uint64_t *buf, uint32_t nlimbs);

/* ---- Classes (false for a null record) ------------------------------------ */

KLPX_API bool klp_float_is_nan(const klp_float_t *f);
KLPX_API bool klp_float_is_inf(const klp_float_t *f);
KLPX_API bool klp_float_is_zero(const klp_float_t *f);
/* Sign flag: true also for -0 and minus infinity, false for NaN. */
KLPX_API bool klp_float_is_neg(const klp_float_t *f);
/* True for a finite non-zero value. */
KLPX_API bool klp_float_is_regular(const klp_float_t *f);

/* ---- Setters (null is ignored) -------------------------------------------- */

KLPX_API void klp_float_set_nan(klp_float_t *f);
KLPX_API void klp_float_set_inf(klp_float_t *f, bool neg);
KLPX_API void klp_float_set_zero(klp_float_t *f, bool neg);

/* dst := src rounded to dst's precision (ties to even); dst == src changes
 * nothing. A rounding that carries past the largest exponent gives an
 * infinity of src's sign. Fails for null pointers or memory shortage. */
KLPX_API bool klp_float_copy(klp_float_t *dst, const klp_float_t *src);

/* ---- Reading text ---------------------------------------------------------- */

/* The exact value of the decimal (base 10) or hexadecimal (base 16) text s
 * as num / den (not reduced; num carries the sign). Zero gives 0 / 1. Fails
 * for null pointers, another base, invalid text, NaN, infinity, and values
 * whose exact fraction exceeds 1024 limbs. The exact route of unit
 * conversion starts here (klp_unit_convert_rational, kelpix_si_units.h). */
KLPX_API bool klp_float_parse_rational(const char *s, uint32_t base, klp_int_t *num, klp_int_t *den);
/* f := the text s in base 10 or 16, correctly rounded to f's precision.
 * Fails for null pointers or another base, and for invalid text (f then
 * unchanged); on memory shortage f becomes a zero of the text's sign.
 * Decimal magnitudes of 10^100001 and above read as infinity, those below
 * 10^-100000 as zero. */
KLPX_API bool klp_float_from_str(klp_float_t *f, const char *s, uint32_t base);

/* ---- Writing text ---------------------------------------------------------- */

/* Writes f into buf (bufsize bytes including the NUL): base 10 the shortest
 * decimal that reads back to f at f's precision, base 16 the exact
 * hexadecimal form. Returns the length without the NUL, or 0xFFFFFFFF for
 * null pointers, bufsize < 2, another base, a buffer too small, a base-10
 * value with an exponent beyond +-300000, or memory shortage; buf then holds
 * an empty string. */
KLPX_API uint32_t klp_float_to_str(const klp_float_t *f, char *buf, size_t bufsize, uint32_t base);
/* A sufficient buffer size for klp_float_to_str at precision prec in base. */
KLPX_API size_t klp_float_str_bufsize(uint32_t prec, uint32_t base);

/* ---- Fixed point ------------------------------------------------------------
 * An N-bit fixed-point value with F fraction bits is an N-bit two's-complement
 * integer X standing for X x 2^-F. Images of 128 and 256 bits are 4 and 8
 * words, word 0 least significant. Rounding is to nearest, ties to even. */

/* f := bits x 2^-frac_bits, rounded to f's precision. False (f unchanged)
 * for a null f, a null image or a record without room for its precision. */
KLPX_API bool klp_float_from_fix16(klp_float_t *f, int16_t bits, uint32_t frac_bits);
KLPX_API bool klp_float_from_fix32(klp_float_t *f, int32_t bits, uint32_t frac_bits);
KLPX_API bool klp_float_from_fix64(klp_float_t *f, int64_t bits, uint32_t frac_bits);
KLPX_API bool klp_float_from_fix128(klp_float_t *f, const uint32_t bits[4], uint32_t frac_bits);
KLPX_API bool klp_float_from_fix256(klp_float_t *f, const uint32_t bits[8], uint32_t frac_bits);

/* f as a fixed-point value with frac_bits fraction bits. Values out of range,
 * infinities included, saturate to the largest or smallest value. A null f,
 * zero and NaN give 0 (klp_float_fix_in_range tells NaN apart). The 128- and
 * 256-bit forms write out and do nothing when f or out is null. */
KLPX_API int16_t klp_float_to_fix16(const klp_float_t *f, uint32_t frac_bits);
KLPX_API int32_t klp_float_to_fix32(const klp_float_t *f, uint32_t frac_bits);
KLPX_API int64_t klp_float_to_fix64(const klp_float_t *f, uint32_t frac_bits);
KLPX_API void klp_float_to_fix128(const klp_float_t *f, uint32_t frac_bits, uint32_t out[4]);
KLPX_API void klp_float_to_fix256(const klp_float_t *f, uint32_t frac_bits, uint32_t out[8]);

/* True when f, rounded, fits a total_bits-bit type with frac_bits fraction
 * bits without saturation. Widths 1 to 256 (the widest image the encoders
 * write); false for any other width. True for a null f and zero; false for
 * NaN and infinities. */
KLPX_API bool klp_float_fix_in_range(const klp_float_t *f, uint32_t total_bits, uint32_t frac_bits);

/* True when the number in s (base 10 or 16), rounded to frac_bits fraction
 * bits, fits a total_bits-bit type. Widths 1 to 4096 (no image is formed,
 * so this range is wider than that of klp_float_fix_in_range), frac_bits
 * below the width. False for a null or invalid text, "nan", infinities,
 * another base or width, and memory shortage. Texts of any length are judged
 * by their exact value. */
KLPX_API bool klp_float_str_fits_fix(const char *s, uint32_t base, uint32_t total_bits, uint32_t frac_bits);

/* ---- Text to IEEE binary images ------------------------------------------- */

/* Writes the image of the text s (base 10 or 16), correctly rounded, in the
 * IEEE binary format of exp_bits exponent bits (1..31), man_bits fraction
 * bits and the given bias, into nwords 32-bit words of bits (bit i is bit
 * i mod 32 of word i / 32; fraction, exponent, then sign). The words are
 * cleared first; invalid text or a geometry that does not fit leaves +0,
 * and a null bits is ignored. Supported fraction widths: 0..32767 bits. */
KLPX_API void klp_float_strtoieee_bin(const char *s, uint32_t base, int exp_bits, int man_bits, int bias,
                                      uint32_t *bits, int nwords);

/* ---- IEEE binary interchange ----------------------------------------------- */
/* Images are arrays of 32-bit words: bit i is bit i mod 32 of word i / 32,
 * word 0 least significant; fraction bits first, then the biased exponent,
 * then the sign; bits above the sign are zero. A geometry is supported with
 * 1..31 exponent bits, 0..32767 fraction bits, any 32-bit bias, and all its
 * bits inside the given words. Encoding rounds to nearest, ties to even,
 * makes subnormals and overflows to infinity (never to the largest finite
 * value); NaN encodes as the quiet pattern with only the top fraction bit. */

/* Writes the image of f into bits32 words of bits. Nothing happens for a
 * null bits or bits32 < 1; otherwise the words are cleared first and stay
 * zero for a null f or an unsupported geometry. */
KLPX_API void klp_float_to_ieee_bin(const klp_float_t *f, uint32_t exp_bits, uint32_t man_bits, int32_t bias,
                                    uint32_t *bits, int32_t bits32);
/* f := the image, rounded to f's precision; every NaN reads as a NaN of
 * positive sign. False (f unchanged) for null pointers, bits32 < 1, an
 * unsupported geometry or a record without room; false on memory shortage. */
KLPX_API bool klp_float_from_ieee_bin(klp_float_t *f, uint32_t exp_bits, uint32_t man_bits, int32_t bias,
                                      const uint32_t *bits, int32_t bits32);

/* Images of binary16, binary32 and binary64. A null out is ignored; a null f
 * writes +0. */
KLPX_API void klp_float_to_bin16(const klp_float_t *f, uint16_t *out);
KLPX_API void klp_float_to_bin32(const klp_float_t *f, uint32_t *out);
KLPX_API void klp_float_to_bin64(const klp_float_t *f, uint64_t *out);
/* Images of binary128 (4 words) and binary256 (8 words). A null out is
 * ignored; the words are cleared first, so a null f leaves +0. */
KLPX_API void klp_float_to_bin128(const klp_float_t *f, uint32_t out[4]);
KLPX_API void klp_float_to_bin256(const klp_float_t *f, uint32_t out[8]);

/* f := the binary16/32/64/128/256 image, as klp_float_from_ieee_bin. */
KLPX_API bool klp_float_from_bin16(klp_float_t *f, uint16_t bits);
KLPX_API bool klp_float_from_bin32(klp_float_t *f, uint32_t bits);
KLPX_API bool klp_float_from_bin64(klp_float_t *f, uint64_t bits);
KLPX_API bool klp_float_from_bin128(klp_float_t *f, const uint32_t bits[4]);
KLPX_API bool klp_float_from_bin256(klp_float_t *f, const uint32_t bits[8]);

/* f := v rounded to f's precision (NaN of any sign reads as positive NaN).
 * Allocates nothing; false only for a null or unusable record. */
KLPX_API bool klp_float_from_double(klp_float_t *f, double v);
/* f := v, widened exactly to double first. False as klp_float_from_double. */
KLPX_API bool klp_float_from_float(klp_float_t *f, float v);
/* *out := f rounded to binary64. False, nothing written, for null pointers. */
KLPX_API bool klp_float_to_double(const klp_float_t *f, double *out);
/* *out := f rounded to binary64 and then converted to float by the
 * processor: rounded twice, so it may differ from klp_float_to_bin32 by one
 * unit in the last place. False, nothing written, for null pointers. */
KLPX_API bool klp_float_to_float(const klp_float_t *f, float *out);
/* The decimal text s correctly rounded to a double ("nan", "inf", "ninf" and
 * signed zeros included). 0.0 for a null or refused text. */
KLPX_API double klp_float_strtod(const char *s);

/* ---- Decimal interchange ---------------------------------------------------
 * Images of decimal16, decimal32, decimal64 and decimal128 (IEEE 754 binary
 * integer decimal encoding; decimal16 is built the same way with 6 exponent
 * bits, 9 coefficient bits, bias 24 and 2 digits) and decimal256 (sign,
 * 20-bit biased exponent with bias 611867, 235-bit binary coefficient of at
 * most 70 digits; the all-ones exponent is infinity, or NaN with any
 * coefficient bit). Words as for the binary images: word 0 least
 * significant. Encoding rounds half to even to the format's digits, gives
 * fewer-digit results at the bottom of the range and overflows to infinity;
 * it writes the representation with the fewest coefficient digits (1.0 and
 * 1 encode alike), padding the coefficient with zeros only above the
 * largest exponent. */

/* Writes the image of the decimal text s in the format of the given width
 * (16, 32, 64, 128 or 256) into bits32 words of out (all cleared first; a
 * decimal16 image fills the low half of out[0]). The text: leading blanks,
 * a sign, then "inf" or "nan" in any case, "ninf" (unsigned), or digits with
 * an optional point followed by at least one digit and an optional 'e'
 * exponent; nothing after it. False, nothing written, for null pointers,
 * another width, too few words or refused text. "-nan" keeps its sign. */
KLPX_API bool klp_float_strtodec(const char *s, uint32_t width, uint32_t *out, int32_t bits32);

/* The image of f, correctly rounded from its exact value. Nothing happens
 * for a null f or out. A NaN record keeps its sign; if scratch memory runs
 * out the image is NaN. */
KLPX_API void klp_float_to_dec16(const klp_float_t *f, uint16_t *out);
KLPX_API void klp_float_to_dec32(const klp_float_t *f, uint32_t *out);
KLPX_API void klp_float_to_dec64(const klp_float_t *f, uint64_t *out);
KLPX_API void klp_float_to_dec128(const klp_float_t *f, uint32_t out[4]);
KLPX_API void klp_float_to_dec256(const klp_float_t *f, uint32_t out[8]);

/* f := the image's value, correctly rounded to f's precision. Every NaN
 * reads as a NaN of positive sign; a coefficient with more digits than the
 * format allows reads as a zero of the image's sign. False (f unchanged)
 * for a null f or null image, a record without room for its precision, or
 * memory shortage. */
KLPX_API bool klp_float_from_dec16(klp_float_t *f, uint16_t bits);
KLPX_API bool klp_float_from_dec32(klp_float_t *f, uint32_t bits);
KLPX_API bool klp_float_from_dec64(klp_float_t *f, uint64_t bits);
KLPX_API bool klp_float_from_dec128(klp_float_t *f, const uint32_t bits[4]);
KLPX_API bool klp_float_from_dec256(klp_float_t *f, const uint32_t bits[8]);

#ifdef __cplusplus
}
#endif

#endif
