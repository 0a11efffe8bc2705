/*
 * klp_int.h - signed arbitrary-precision integers of libklpx.
 *
 * A klp_int_t holds a sign flag and a magnitude of at most 1024 little-endian
 * 32-bit limbs (2^32768 - 1 at most). Two forms exist:
 *   - heap form: made by klp_int_alloc, grows on demand (0 -> 8 -> 16 -> ...
 *     limbs, never beyond 1024), released with klp_int_free;
 *   - caller storage: a record the caller lays over its own limb array
 *     (limbs = the array, nlimbs = its length, nused = 0, heap = 0); it never
 *     grows, and an operation needing more limbs fails.
 * Functions returning bool report failure with false and never print.
 * Compiles as C11 and as C++.
 */
#ifndef KLP_INT_H
#define KLP_INT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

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

/* Largest capacity of any record, in 32-bit limbs. */
#define KLP_INT_MAX_LIMBS 1024u

typedef struct klp_int_s klp_int_t;

/* Field order is part of the interface: callers lay records over their own
 * limb arrays. Results are normalised (the top used limb is non-zero) and a
 * zero result carries no sign. */
struct klp_int_s {
    uint32_t *limbs;        /* magnitude, limb 0 least significant; may be null while nlimbs is 0 */
    uint32_t nlimbs;        /* capacity in limbs (at most 1024) */
    uint32_t nused;         /* limbs in use; 0 is the value zero */
    bool negative;          /* sign flag */
    bool heap;              /* limbs are heap memory owned by the record and may grow */
    uint64_t _reserved[2];  /* zeroed by klp_int_alloc, never read */
};

/* ---- Lifecycle and state ---------------------------------------------- */

/* A new zero heap-form record, or null when memory is short.
 * Release it with klp_int_free. */
KLPX_API klp_int_t *klp_int_alloc(void);
/* Releases a record made by klp_int_alloc (its limbs only when heap is set).
 * Null is accepted. Never pass a record laid over caller storage. */
KLPX_API void klp_int_free(klp_int_t *n);
/* Sets n to zero (non-negative), keeping its limbs. Null is ignored. */
KLPX_API void klp_int_zero(klp_int_t *n);
/* True for a null pointer or the value zero (the sign flag is not looked at). */
KLPX_API bool klp_int_is_zero(const klp_int_t *n);
/* Drops leading zero limbs and returns the new used count (0 for null). */
KLPX_API uint32_t klp_int_norm(klp_int_t *n);
/* dst := src (same record: success at once). Fails for null pointers, a
 * source above 1024 limbs or a destination that cannot grow enough. */
KLPX_API bool klp_int_copy(klp_int_t *dst, const klp_int_t *src);

/* ---- From and to machine integers ------------------------------------- */

/* n := v. Fails for a null n or when n cannot hold two limbs (a non-zero v
 * always needs room for two). The value is exact for every v. */
KLPX_API bool klp_int_from_uint64(klp_int_t *n, uint64_t v);
KLPX_API bool klp_int_from_int64(klp_int_t *n, int64_t v);
KLPX_API bool klp_int_from_uint32(klp_int_t *n, uint32_t v);
KLPX_API bool klp_int_from_int32(klp_int_t *n, int32_t v);
KLPX_API bool klp_int_from_uint16(klp_int_t *n, uint16_t v);
KLPX_API bool klp_int_from_int16(klp_int_t *n, int16_t v);
KLPX_API bool klp_int_from_uint8(klp_int_t *n, uint8_t v);
KLPX_API bool klp_int_from_int8(klp_int_t *n, int8_t v);

/* *out := n. Fails (leaving *out alone) for null pointers, a value out of the
 * target's range or more than two used limbs. The unsigned variants refuse
 * any record whose sign flag is set; the signed ones ignore the sign of 0. */
KLPX_API bool klp_int_to_uint64(const klp_int_t *n, uint64_t *out);
KLPX_API bool klp_int_to_int64(const klp_int_t *n, int64_t *out);
KLPX_API bool klp_int_to_uint32(const klp_int_t *n, uint32_t *out);
KLPX_API bool klp_int_to_int32(const klp_int_t *n, int32_t *out);
KLPX_API bool klp_int_to_uint16(const klp_int_t *n, uint16_t *out);
KLPX_API bool klp_int_to_int16(const klp_int_t *n, int16_t *out);
KLPX_API bool klp_int_to_uint8(const klp_int_t *n, uint8_t *out);
KLPX_API bool klp_int_to_int8(const klp_int_t *n, int8_t *out);

/* ---- Operations on the magnitude (sign flag kept unless stated) -------- */

/* |n| += v. Fails for null n or when n cannot grow for a carry. */
KLPX_API bool klp_int_add_u32(klp_int_t *n, uint32_t v);
/* |n| *= v; v == 0 gives zero with the sign cleared. Fails for null n or
 * when n cannot grow for a carry. */
KLPX_API bool klp_int_mul_u32(klp_int_t *n, uint32_t v);
/* |n| *= 10^k; k <= 0 changes nothing. Fails for null n or when the result
 * exceeds n's capacity (n may then hold a partial product). */
KLPX_API bool klp_int_mul_pow10(klp_int_t *n, int k);
/* |n| := |n| / v (truncated) and returns the remainder; 0xFFFFFFFF (n
 * unchanged) for null n or v == 0. A zero quotient clears the sign flag. */
KLPX_API uint32_t klp_int_div_u32(klp_int_t *n, uint32_t v);
/* |n| <<= bits; bits <= 0, a zero or null n succeed unchanged. Fails, with n
 * unchanged, when the result would not fit n's capacity or 1024 limbs. */
KLPX_API bool klp_int_shl(klp_int_t *n, int bits);
/* |n| >>= bits (truncating); negative bits or null n do nothing. A zero
 * result clears the sign flag. */
KLPX_API void klp_int_shr(klp_int_t *n, int bits);
/* Number of significant bits of |n|; 0 for null or zero. */
KLPX_API uint32_t klp_int_bitlen(const klp_int_t *n);
/* Bit i of |n| (0 or 1); 0 for null, negative i or i beyond the used limbs. */
KLPX_API int klp_int_getbit(const klp_int_t *n, int i);
/* Sets bit i (0..32767) of |n|, growing n as needed. Fails for null n, i out
 * of range or when n cannot grow. */
KLPX_API bool klp_int_setbit(klp_int_t *n, int i);
/* a := |a| - |b|. True when |a| >= |b|; false when a borrow remained (a then
 * holds the difference modulo 2^(32 x limbs)), for null pointers, or when a's
 * capacity is below b's used length (a never grows). A zero result is
 * non-negative. */
KLPX_API bool klp_int_sub_inplace(klp_int_t *a, const klp_int_t *b);

/* ---- Signed operations ------------------------------------------------- */

/* -1, 0 or 1 as a is below, equal to or above b; every zero is equal (a null
 * pointer counts as zero). */
KLPX_API int klp_int_cmp(const klp_int_t *a, const klp_int_t *b);
/* dst := a + b; dst may be a or b. Fails for null pointers, malformed
 * operands, memory shortage or a result above 1024 limbs. */
KLPX_API bool klp_int_add(klp_int_t *dst, const klp_int_t *a, const klp_int_t *b);
/* dst := a * b; dst may be a or b. Fails as klp_int_add. */
KLPX_API bool klp_int_mul(klp_int_t *dst, const klp_int_t *a, const klp_int_t *b);
/* Truncating division: q := a / b rounded toward zero, r := a - q x b (r has
 * a's sign, a zero r none). q and r may be a or b but must be distinct from
 * each other. Fails for null pointers, q == r, b == 0 (q and r then zero),
 * malformed operands or memory shortage. */
KLPX_API bool klp_int_divrem(klp_int_t *q, klp_int_t *r, const klp_int_t *a, const klp_int_t *b);
/* dst := gcd(|a|, |b|) (non-negative; gcd(0, 0) = 0); dst may be a or b.
 * Fails for null pointers, malformed operands or memory shortage. */
KLPX_API bool klp_int_gcd(klp_int_t *dst, const klp_int_t *a, const klp_int_t *b);

/* ---- Text ------------------------------------------------------------------
 * Bases 2-36: digits 0-9 then a-z (A-Z read as a-z); bases 37-62: 0-9, a-z
 * (10-35), A-Z (36-61); base 64: the RFC 4648 alphabet A-Z a-z 0-9 + / as
 * positional digits; base 85: the character 33 + d. Bases 64 and 85 have no
 * sign. */

/* n := the integer written in s (NUL-terminated) in base. Fails for null
 * pointers, another base, an empty text or a lone sign (n unchanged), and
 * for a character outside the alphabet or a value above 1024 limbs (n then
 * holds the digits read before it). "-0" reads as a non-negative zero. */
KLPX_API bool klp_int_from_str(klp_int_t *n, const char *s, uint32_t base);
/* Writes n in base into buf (bufsize bytes including the NUL); returns the
 * length without the NUL, or 0xFFFFFFFF (buf untouched) for null pointers,
 * bufsize < 2, another base, a set sign flag in base 64 or 85, a buffer too
 * small, or memory shortage. */
KLPX_API uint32_t klp_int_to_str(const klp_int_t *n, char *buf, size_t bufsize, uint32_t base);
/* A sufficient buffer size for klp_int_to_str of a magnitude of `bits`
 * significant bits (klp_int_bitlen) in base, sign and NUL included. */
KLPX_API size_t klp_int_str_bufsize(uint32_t bits, uint32_t base);

#ifdef __cplusplus
}
#endif

#endif
