// Limb-level helpers of the big-integer module, shared with the float code.
#ifndef KLP_INT_IMPL_H
#define KLP_INT_IMPL_H

#include <cstdint>

#include "klp_int.h"

namespace klpi {

constexpr uint32_t int_max_limbs = KLP_INT_MAX_LIMBS;

// Makes room for at least `need` limbs: fails above the 1024-limb cap and for
// caller storage that is too small; a heap record reallocates to
// min(1024, max(need, 2 x capacity, 8 when empty)) limbs, zero-filling the
// new ones. On failure the record is unchanged.
bool int_ensure_cap(klp_int_t *n, uint32_t need) noexcept;

// A record whose fields are consistent: capacity <= 1024, used <= capacity,
// limbs present when there is capacity.
bool int_operand_sane(const klp_int_t *n) noexcept;

// Number of limbs up to the highest non-zero one.
inline uint32_t limbs_len(const uint32_t *p, uint32_t n) noexcept {
    while (n > 0 && p[n - 1] == 0) --n;
    return n;
}

// Compares magnitudes given by normalised limb arrays: -1, 0 or 1.
int limbs_cmp(const uint32_t *a, uint32_t na, const uint32_t *b, uint32_t nb) noexcept;

// dst := the magnitude src[0..n) (leading zero limbs dropped) with sign `neg`
// (dropped for zero). Fails when dst cannot grow to the normalised length.
bool int_assign_limbs(klp_int_t *dst, const uint32_t *src, uint32_t n, bool neg) noexcept;

// Long division of u[0..nu) by v[0..nv), nv >= 2, v[nv-1] != 0, nu >= nv.
// Writes the quotient into q[0..nu-nv] and the remainder into r[0..nv).
// Scratch: un with nu + 1 limbs and vn with nv limbs. Returns how many times
// the quotient estimate had to be corrected by adding the divisor back.
uint32_t limbs_divrem_long(uint32_t *q, uint32_t *r, const uint32_t *u, uint32_t nu,
                           const uint32_t *v, uint32_t nv, uint32_t *un, uint32_t *vn) noexcept;

// Short division of p[0..n) in place by v != 0, returning the remainder.
inline uint32_t limbs_div_small(uint32_t *p, uint32_t n, uint32_t v) noexcept {
    uint64_t rem = 0;
    for (uint32_t i = n; i-- > 0;) {
        uint64_t cur = (rem << 32) | p[i];
        p[i] = static_cast<uint32_t>(cur / v);
        rem = cur % v;
    }
    return static_cast<uint32_t>(rem);
}

// p[0..n) := p * m + add; returns the carry out.
inline uint32_t limbs_mul_add_small(uint32_t *p, uint32_t n, uint32_t m, uint32_t add) noexcept {
    uint64_t carry = add;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t cur = static_cast<uint64_t>(p[i]) * m + carry;
        p[i] = static_cast<uint32_t>(cur);
        carry = cur >> 32;
    }
    return static_cast<uint32_t>(carry);
}

// out[0..max(na,nb)] := a + b (one limb more than the longer operand).
void limbs_add(uint32_t *out, const uint32_t *a, uint32_t na, const uint32_t *b, uint32_t nb) noexcept;
// out[0..na) := a - b, for a >= b and na >= nb.
void limbs_sub(uint32_t *out, const uint32_t *a, uint32_t na, const uint32_t *b, uint32_t nb) noexcept;
// out[0..na+nb) := a x b; out must not overlap the operands.
void limbs_mul(uint32_t *out, const uint32_t *a, uint32_t na, const uint32_t *b, uint32_t nb) noexcept;

// p[0..len) := the `used` limbs at p shifted left by whole limbs and sh bits
// (sh < 32); p must have room for len limbs. Works in place, top down.
inline void limbs_shl(uint32_t *p, uint64_t used, uint64_t whole, uint32_t sh, uint64_t len) noexcept {
    for (uint64_t i = len; i-- > whole;) {
        uint64_t k = i - whole;
        uint32_t hi = k < used ? p[k] << sh : 0;
        uint32_t lo = (sh != 0 && k >= 1 && k - 1 < used) ? p[k - 1] >> (32 - sh) : 0;
        p[i] = hi | lo;
    }
    for (uint64_t i = 0; i < whole && i < len; ++i) p[i] = 0;
}

// Shifts the `used` limbs at p right by whole limbs (whole < used) and sh
// bits in place; returns the new length before normalisation.
inline uint32_t limbs_shr(uint32_t *p, uint32_t used, uint32_t whole, uint32_t sh) noexcept {
    const uint32_t len = used - whole;
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t lo = p[i + whole] >> sh;
        uint32_t hi = (sh != 0 && i + whole + 1 < used) ? p[i + whole + 1] << (32 - sh) : 0;
        p[i] = lo | hi;
    }
    return len;
}

// n := n x m + add on the magnitude, appending a limb for a carry.
bool int_mul_add_small(klp_int_t *n, uint32_t m, uint32_t add) noexcept;

}  // namespace klpi

#endif
