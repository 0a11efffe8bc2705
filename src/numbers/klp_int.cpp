// Signed arbitrary-precision integers: records, growth and arithmetic.
#include "klp_int.h"

#include <climits>
#include <cstring>

#include "klp_alloc.h"
#include "klp_int_impl.h"

namespace klpi {

// Makes sure the record has room for at least need limbs; nlimbs is the capacity and nused the
// count in use. Only heap records can grow. They grow to double the current capacity (8 from
// empty), or to need if that is larger, and never past int_max_limbs. On any false return the
// record's fields are left as they were.
bool int_ensure_cap(klp_int_t *n, uint32_t need) noexcept {
    if (need > int_max_limbs) return false;
    // Enough room already; a request for zero limbs is met even when there is no limb array.
    if (n->nlimbs >= need && (n->limbs != nullptr || need == 0)) return true;
    // A record without the heap flag cannot grow, so any request beyond its capacity fails here.
    if (!n->heap) return false;
    // Example: nlimbs 8 and need 9 give grown 16, so cap 16. Past half the limit, doubling would
    // overflow, so the limit itself is used.
    uint32_t grown = n->nlimbs == 0 ? 8u : (n->nlimbs > int_max_limbs / 2 ? int_max_limbs : 2 * n->nlimbs);
    uint32_t cap = need > grown ? need : grown;
    if (cap > int_max_limbs) cap = int_max_limbs;
    auto *p = static_cast<uint32_t *>(xrealloc(n->limbs, sizeof(uint32_t) * cap));
    if (p == nullptr) return false;
    // A record whose limbs were missing has no old contents worth keeping.
    uint32_t old = n->limbs == nullptr ? 0 : n->nlimbs;
    if (old > cap) old = cap;
    // New limbs are zero-filled, so limbs past nused up to the capacity start as zero.
    std::memset(p + old, 0, sizeof(uint32_t) * (cap - old));
    n->limbs = p;
    n->nlimbs = cap;
    return true;
}

// Checks that a record's fields agree before any of its limbs are read. Together these checks rule
// out a nonzero nused with no limb array.
bool int_operand_sane(const klp_int_t *n) noexcept {
    if (n->nlimbs > int_max_limbs) return false;
    if (n->nused > n->nlimbs) return false;
    if (n->limbs == nullptr && n->nlimbs != 0) return false;
    return true;
}

// Compares magnitudes whose lengths are already normalised (no high zero limbs), so the length
// alone decides unequal sizes. Example: na 2 against nb 1 gives 1 whatever the limbs hold. Equal
// lengths are scanned from the most significant limb down.
int limbs_cmp(const uint32_t *a, uint32_t na, const uint32_t *b, uint32_t nb) noexcept {
    if (na != nb) return na < nb ? -1 : 1;
    for (uint32_t i = na; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// Stores a magnitude and sign, first dropping high zero limbs. memmove tolerates src overlapping
// dst's limbs. A zero result is never marked negative.
bool int_assign_limbs(klp_int_t *dst, const uint32_t *src, uint32_t n, bool neg) noexcept {
    n = limbs_len(src, n);
    if (!int_ensure_cap(dst, n)) return false;
    if (n > 0) std::memmove(dst->limbs, src, sizeof(uint32_t) * n);
    dst->nused = n;
    dst->negative = n > 0 && neg;
    return true;
}

// Sets the magnitude to n*m + add; the sign flag is left as it is. A zero value simply becomes
// add.
bool int_mul_add_small(klp_int_t *n, uint32_t m, uint32_t add) noexcept {
    const uint32_t used = n->nused;
    if (used == 0) {
        if (add == 0) return true;
        if (!int_ensure_cap(n, 1)) return false;
        n->limbs[0] = add;
        n->nused = 1;
        return true;
    }
    // Without a spare limb, find out first whether a carry limb is needed, so
    // that a failed growth leaves the value untouched.
    if (n->nlimbs <= used) {
        // Dry run of the multiply that only tracks the carry. Example: one limb 0xFFFFFFFF with m
        // 2 leaves carry 1, so one more limb is needed.
        uint64_t carry = add;
        for (uint32_t i = 0; i < used; ++i) carry = (static_cast<uint64_t>(n->limbs[i]) * m + carry) >> 32;
        if (carry != 0 && !int_ensure_cap(n, used + 1)) return false;
    }
    // Capacity for a carry limb is now certain: either a spare limb already existed, or the growth
    // above succeeded.
    uint32_t carry = limbs_mul_add_small(n->limbs, used, m, add);
    uint32_t nu = used;
    if (carry != 0) n->limbs[nu++] = carry;
    // A zero multiplier leaves high zero limbs, which this length trim drops.
    n->nused = limbs_len(n->limbs, nu);
    return true;
}

// Long division in base 2^32 with normalise, estimate and correct steps. It needs nv >= 2, a
// nonzero top divisor limb and nu >= nv. un needs nu+1 limbs and vn needs nv; q receives nu-nv+1
// limbs and r receives nv limbs. It returns how many add-back corrections were made.
uint32_t limbs_divrem_long(uint32_t *q, uint32_t *r, const uint32_t *u, uint32_t nu,
                           const uint32_t *v, uint32_t nv, uint32_t *un, uint32_t *vn) noexcept {
    // The top limb must be nonzero because __builtin_clz(0) is undefined.
    const uint32_t s = static_cast<uint32_t>(__builtin_clz(v[nv - 1]));
    // Normalise so that the divisor's top bit is set.
    if (s > 0) {
        for (uint32_t i = nv - 1; i > 0; --i) vn[i] = (v[i] << s) | (v[i - 1] >> (32 - s));
        vn[0] = v[0] << s;
        un[nu] = u[nu - 1] >> (32 - s);
        for (uint32_t i = nu - 1; i > 0; --i) un[i] = (u[i] << s) | (u[i - 1] >> (32 - s));
        un[0] = u[0] << s;
    } else {
        std::memcpy(vn, v, sizeof(uint32_t) * nv);
        std::memcpy(un, u, sizeof(uint32_t) * nu);
        un[nu] = 0;
    }
    const uint64_t b = 1ull << 32;
    const uint32_t v1 = vn[nv - 1];
    const uint32_t v2 = vn[nv - 2];
    uint32_t addbacks = 0;
    // Each step produces quotient limb q[j], from the most significant position down to 0.
    for (uint32_t j = nu - nv + 1; j-- > 0;) {
        const uint32_t u1 = un[j + nv];
        const uint64_t top = (static_cast<uint64_t>(u1) << 32) | un[j + nv - 1];
        uint64_t qhat, rhat;
        // The estimate comes from the top two limbs of the running remainder. When u1 reaches v1
        // the true digit cannot exceed one limb, so the estimate is clamped to b - 1.
        if (u1 >= v1) {
            qhat = b - 1;
            rhat = top - qhat * v1;
        } else {
            qhat = top / v1;
            rhat = top % v1;
        }
        // Refines the estimate using the second divisor limb. The rhat < b test keeps rhat << 32
        // from overflowing. Any estimate still too large is fixed by the add-back below.
        while (rhat < b && qhat * v2 > ((rhat << 32) | un[j + nv - 2])) {
            --qhat;
            rhat += v1;
        }
        // un[j .. j+nv] -= qhat * vn
        uint64_t carry = 0;
        uint32_t borrow = 0;
        // Multiply and subtract in one pass: carry holds the product's high part and borrow the
        // subtraction's. At most one of b1 and b2 can be set, since x < lo makes d nonzero, so
        // borrow stays 0 or 1.
        for (uint32_t i = 0; i < nv; ++i) {
            uint64_t p = qhat * vn[i] + carry;
            carry = p >> 32;
            uint32_t lo = static_cast<uint32_t>(p);
            uint32_t x = un[i + j];
            uint32_t d = x - lo;
            uint32_t b1 = x < lo;
            uint32_t d2 = d - borrow;
            uint32_t b2 = d < borrow;
            un[i + j] = d2;
            borrow = b1 | b2;
        }
        uint64_t sub = carry + borrow;
        uint64_t x = un[j + nv];
        un[j + nv] = static_cast<uint32_t>(x - sub);
        // A wrap below zero here means qhat overshot.
        if (x < sub) {
            // The estimate was one too large: add the divisor back.
            ++addbacks;
            --qhat;
            uint64_t c = 0;
            for (uint32_t i = 0; i < nv; ++i) {
                uint64_t t = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
                un[i + j] = static_cast<uint32_t>(t);
                c = t >> 32;
            }
            // The carry out of the add-back cancels the earlier wrap, so the top limb is kept
            // truncated.
            un[j + nv] = static_cast<uint32_t>(un[j + nv] + c);
        }
        q[j] = static_cast<uint32_t>(qhat);
    }
    // Un-normalise the remainder.
    if (s > 0) {
        // Shifts the remainder back down by s to undo the normalisation.
        for (uint32_t i = 0; i + 1 < nv; ++i) r[i] = (un[i] >> s) | (un[i + 1] << (32 - s));
        r[nv - 1] = un[nv - 1] >> s;
    } else {
        std::memcpy(r, un, sizeof(uint32_t) * nv);
    }
    return addbacks;
}

// out needs max(na, nb)+1 limbs. The operands are swapped so that a is the longer one, and the
// final carry is always stored, even when it is 0.
void limbs_add(uint32_t *out, const uint32_t *a, uint32_t na, const uint32_t *b, uint32_t nb) noexcept {
    if (na < nb) {
        const uint32_t *tp = a;
        a = b;
        b = tp;
        uint32_t tn = na;
        na = nb;
        nb = tn;
    }
    uint64_t carry = 0;
    for (uint32_t i = 0; i < na; ++i) {
        uint64_t t = static_cast<uint64_t>(a[i]) + (i < nb ? b[i] : 0u) + carry;
        out[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    out[na] = static_cast<uint32_t>(carry);
}

// Computes a - b, assuming a >= b with b no longer than a; out gets na limbs and any final borrow
// is discarded.
void limbs_sub(uint32_t *out, const uint32_t *a, uint32_t na, const uint32_t *b, uint32_t nb) noexcept {
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < na; ++i) {
        uint32_t x = a[i];
        uint32_t y = i < nb ? b[i] : 0u;
        uint32_t d = x - y;
        uint32_t b1 = x < y;
        uint32_t d2 = d - borrow;
        uint32_t b2 = d < borrow;
        out[i] = d2;
        borrow = b1 | b2;
    }
}

// out needs na+nb limbs. It is zeroed first, so it must not overlap a or b.
void limbs_mul(uint32_t *out, const uint32_t *a, uint32_t na, const uint32_t *b, uint32_t nb) noexcept {
    std::memset(out, 0, sizeof(uint32_t) * (static_cast<size_t>(na) + nb));
    for (uint32_t i = 0; i < na; ++i) {
        uint64_t carry = 0;
        const uint64_t ai = a[i];
        for (uint32_t j = 0; j < nb; ++j) {
            // This cannot overflow: (2^32-1)^2 + 2*(2^32-1) = 2^64-1.
            uint64_t t = ai * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        // No earlier row has reached out[i+nb], so storing the carry there, rather than adding it,
        // is correct.
        out[i + nb] = static_cast<uint32_t>(carry);
    }
}

}  // namespace klpi

using namespace klpi;

namespace {

// 10^9 is the largest power of ten that fits a 32-bit multiplier.
constexpr uint32_t kPow10[10] = {1u,      10u,      100u,      1000u,      10000u,
                                 100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

uint32_t eff_len(const klp_int_t *n) { return limbs_len(n->limbs, n->nused); }

// Clears the value first, so a zero input or a failed growth leaves an empty, non-negative record.
// Example: mag 2^32 gives limbs {0, 1} with nused 2.
bool set_u64(klp_int_t *n, uint64_t mag, bool neg) {
    if (n == nullptr) return false;
    n->nused = 0;
    n->negative = false;
    if (mag == 0) return true;
    if (!int_ensure_cap(n, 2)) return false;
    n->limbs[0] = static_cast<uint32_t>(mag);
    n->limbs[1] = static_cast<uint32_t>(mag >> 32);
    n->nused = n->limbs[1] != 0 ? 2 : 1;
    n->negative = neg;
    return true;
}

// Magnitude of the first two limbs; false when more limbs are in use.
bool get_u64(const klp_int_t *n, uint64_t *mag) {
    if (n->nused > 2) return false;
    if (n->nused > 0 && n->limbs == nullptr) return false;
    uint64_t v = 0;
    if (n->nused >= 1) v = n->limbs[0];
    if (n->nused == 2) v |= static_cast<uint64_t>(n->limbs[1]) << 32;
    *mag = v;
    return true;
}

// Negative values fail even when their magnitude is small; magnitudes are bounded by max, so 256
// fails for uint8.
template <class T>
bool to_unsigned(const klp_int_t *n, T *out, uint64_t max) {
    if (n == nullptr || out == nullptr) return false;
    if (n->negative) return false;
    uint64_t mag;
    if (!get_u64(n, &mag) || mag > max) return false;
    *out = static_cast<T>(mag);
    return true;
}

// min is given as its magnitude (2^(width-1)).
template <class T>
bool to_signed(const klp_int_t *n, T *out, uint64_t max, uint64_t min_mag) {
    if (n == nullptr || out == nullptr) return false;
    uint64_t mag;
    if (!get_u64(n, &mag)) return false;
    if (mag == 0) {
        *out = 0;
        return true;
    }
    // Negatives may reach min_mag but positives only max, so int8 accepts -128 and rejects +128.
    if (n->negative) {
        if (mag > min_mag) return false;
        // -(mag) without overflowing: mag - 1 fits the positive range.
        *out = static_cast<T>(-static_cast<T>(mag - 1) - 1);
    } else {
        if (mag > max) return false;
        *out = static_cast<T>(mag);
    }
    return true;
}

// A zeroed scratch limb array from the allocator, freed on scope exit.
struct LimbBuf {
    klpi::unique_free<uint32_t> p;
    // A zero-length request still asks for one limb, so a null pointer can only mean a failed
    // allocation.
    explicit LimbBuf(size_t n) : p(static_cast<uint32_t *>(xcalloc(n == 0 ? 1 : n, sizeof(uint32_t)))) {}
    explicit operator bool() const { return p != nullptr; }
    uint32_t *get() const { return p.get(); }
};

}  // namespace

extern "C" {

// A zeroed record with the heap flag set, which is what lets int_ensure_cap grow its limbs.
klp_int_t *klp_int_alloc(void) {
    auto *n = static_cast<klp_int_t *>(xcalloc(1, sizeof(klp_int_t)));
    if (n == nullptr) return nullptr;
    n->heap = true;
    return n;
}

// Limbs are freed only for heap records; other records' limb arrays are not released here.
void klp_int_free(klp_int_t *n) {
    if (n == nullptr) return;
    if (n->heap) xfree(n->limbs);
    xfree(n);
}

// Keeps the limb array and its capacity for reuse.
void klp_int_zero(klp_int_t *n) {
    if (n == nullptr) return;
    n->nused = 0;
    n->negative = false;
}

// A null record counts as zero.
bool klp_int_is_zero(const klp_int_t *n) { return n == nullptr || n->nused == 0; }

// Drops high zero limbs and returns the new length. A record with no limb array becomes zero.
uint32_t klp_int_norm(klp_int_t *n) {
    if (n == nullptr) return 0;
    if (n->limbs == nullptr) {
        n->nused = 0;
        return 0;
    }
    n->nused = limbs_len(n->limbs, n->nused);
    return n->nused;
}

// src is validated before dst is grown. memmove tolerates the limb arrays overlapping.
bool klp_int_copy(klp_int_t *dst, const klp_int_t *src) {
    if (dst == nullptr || src == nullptr) return false;
    if (dst == src) return true;
    if (src->nused > int_max_limbs) return false;
    if (src->nused > 0 && src->limbs == nullptr) return false;
    if (!int_ensure_cap(dst, src->nused)) return false;
    if (src->nused > 0) std::memmove(dst->limbs, src->limbs, sizeof(uint32_t) * src->nused);
    dst->nused = src->nused;
    dst->negative = src->negative;
    return true;
}

bool klp_int_from_uint64(klp_int_t *n, uint64_t v) { return set_u64(n, v, false); }
bool klp_int_from_int64(klp_int_t *n, int64_t v) {
    // Negating as unsigned avoids overflow: INT64_MIN gives mag 2^63.
    uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return set_u64(n, mag, v < 0);
}
bool klp_int_from_uint32(klp_int_t *n, uint32_t v) { return set_u64(n, v, false); }
bool klp_int_from_int32(klp_int_t *n, int32_t v) { return klp_int_from_int64(n, v); }
bool klp_int_from_uint16(klp_int_t *n, uint16_t v) { return set_u64(n, v, false); }
bool klp_int_from_int16(klp_int_t *n, int16_t v) { return klp_int_from_int64(n, v); }
bool klp_int_from_uint8(klp_int_t *n, uint8_t v) { return set_u64(n, v, false); }
bool klp_int_from_int8(klp_int_t *n, int8_t v) { return klp_int_from_int64(n, v); }

bool klp_int_to_uint64(const klp_int_t *n, uint64_t *out) { return to_unsigned(n, out, UINT64_MAX); }
bool klp_int_to_uint32(const klp_int_t *n, uint32_t *out) { return to_unsigned(n, out, UINT32_MAX); }
bool klp_int_to_uint16(const klp_int_t *n, uint16_t *out) { return to_unsigned(n, out, UINT16_MAX); }
bool klp_int_to_uint8(const klp_int_t *n, uint8_t *out) { return to_unsigned(n, out, UINT8_MAX); }
bool klp_int_to_int64(const klp_int_t *n, int64_t *out) {
    return to_signed(n, out, INT64_MAX, 1ull << 63);
}
bool klp_int_to_int32(const klp_int_t *n, int32_t *out) { return to_signed(n, out, INT32_MAX, 1ull << 31); }
bool klp_int_to_int16(const klp_int_t *n, int16_t *out) { return to_signed(n, out, INT16_MAX, 1ull << 15); }
bool klp_int_to_int8(const klp_int_t *n, int8_t *out) { return to_signed(n, out, INT8_MAX, 1ull << 7); }


// Adds to the magnitude and keeps the sign, so a negative value moves away from zero: -5 plus 3
// gives -8.
bool klp_int_add_u32(klp_int_t *n, uint32_t v) {
    if (n == nullptr) return false;
    if (v == 0) return true;
    return int_mul_add_small(n, 1, v);
}

// Multiplying by zero also clears the sign; otherwise the sign is kept.
bool klp_int_mul_u32(klp_int_t *n, uint32_t v) {
    if (n == nullptr) return false;
    if (v == 0) {
        n->nused = 0;
        n->negative = false;
        return true;
    }
    return int_mul_add_small(n, v, 0);
}

// k <= 0 leaves the value as it is. Example: k 20 gives two multiplications by 10^9, then one by
// 10^2. A failure part-way leaves the value multiplied by the steps already done.
bool klp_int_mul_pow10(klp_int_t *n, int k) {
    if (n == nullptr) return false;
    if (k <= 0 || n->nused == 0) return true;
    while (k >= 9) {
        if (!int_mul_add_small(n, kPow10[9], 0)) return false;
        k -= 9;
    }
    return k == 0 || int_mul_add_small(n, kPow10[k], 0);
}

// Divides the magnitude in place and returns the remainder. 0xFFFFFFFF marks a null record, a zero
// divisor or missing limbs. A real remainder is below v, so it never equals 0xFFFFFFFF.
uint32_t klp_int_div_u32(klp_int_t *n, uint32_t v) {
    if (n == nullptr || v == 0) return 0xFFFFFFFFu;
    if (n->nused == 0) return 0;
    if (n->limbs == nullptr) return 0xFFFFFFFFu;
    uint32_t rem = limbs_div_small(n->limbs, n->nused, v);
    n->nused = limbs_len(n->limbs, n->nused);
    if (n->nused == 0) n->negative = false;
    return rem;
}

bool klp_int_shl(klp_int_t *n, int bits) {
    if (n == nullptr || bits <= 0) return true;
    const uint32_t used = eff_len(n);
    if (used == 0) return true;
    const uint32_t whole = static_cast<uint32_t>(bits) / 32;
    const uint32_t sh = static_cast<uint32_t>(bits) % 32;
    // True when the top limb has bits that the sub-limb shift pushes out. Example: limb 0x80000000
    // shifted by 33 gives whole 1, sh 1 and spill, so 3 limbs are needed.
    const bool spill = sh != 0 && (n->limbs[used - 1] >> (32 - sh)) != 0;
    const uint64_t need1 = used + (spill ? 1u : 0u);
    const uint64_t need2 = need1 + whole;
    // 64-bit sums keep used + whole from wrapping before the limit test.
    if (need2 > int_max_limbs) return false;
    // Grow in the two steps of the shift before changing any limb.
    if (!int_ensure_cap(n, static_cast<uint32_t>(need1))) return false;
    if (!int_ensure_cap(n, static_cast<uint32_t>(need2))) return false;
    const uint32_t len = static_cast<uint32_t>(need2);
    limbs_shl(n->limbs, used, whole, sh, len);
    n->nused = limbs_len(n->limbs, len);
    return true;
}

void klp_int_shr(klp_int_t *n, int bits) {
    if (n == nullptr || bits <= 0 || n->nused == 0) return;
    const uint32_t used = n->nused;
    const uint32_t whole = static_cast<uint32_t>(bits) / 32;
    const uint32_t sh = static_cast<uint32_t>(bits) % 32;
    // Shifting out every limb gives zero.
    if (whole >= used) {
        n->nused = 0;
        n->negative = false;
        return;
    }
    const uint32_t len = limbs_shr(n->limbs, used, whole, sh);
    n->nused = limbs_len(n->limbs, len);
    if (n->nused == 0) n->negative = false;
}

// Example: limbs {5, 1} give len 2 and clz(1) 31, so 32 + 1 = 33.
uint32_t klp_int_bitlen(const klp_int_t *n) {
    if (n == nullptr || n->limbs == nullptr) return 0;
    uint32_t len = eff_len(n);
    if (len == 0) return 0;
    return 32 * (len - 1) + (32 - static_cast<uint32_t>(__builtin_clz(n->limbs[len - 1])));
}

// Reads a magnitude bit; the sign is ignored, and bits at or beyond nused read as 0.
int klp_int_getbit(const klp_int_t *n, int i) {
    if (n == nullptr || i < 0) return 0;
    uint32_t li = static_cast<uint32_t>(i) / 32;
    if (li >= n->nused || n->limbs == nullptr) return 0;
    return static_cast<int>((n->limbs[li] >> (static_cast<uint32_t>(i) % 32)) & 1u);
}

bool klp_int_setbit(klp_int_t *n, int i) {
    // Indexes up to 32767 are accepted, so at most 1024 limbs are needed.
    if (n == nullptr || i < 0 || i > 32767) return false;
    uint32_t li = static_cast<uint32_t>(i) / 32;
    if (!int_ensure_cap(n, li + 1)) return false;
    if (n->nused <= li) {
        // Limbs between the old nused and li are cleared before use.
        for (uint32_t k = n->nused; k <= li; ++k) n->limbs[k] = 0;
        n->nused = li + 1;
    }
    n->limbs[li] |= 1u << (static_cast<uint32_t>(i) % 32);
    return true;
}

// Subtracts b's magnitude from a's, ignoring both signs. It fails without touching a when a's
// capacity is below nb. It returns false when a borrow is left (|b| > |a|); a then holds the
// difference modulo 2^(32*count).
bool klp_int_sub_inplace(klp_int_t *a, const klp_int_t *b) {
    if (a == nullptr || b == nullptr) return false;
    const uint32_t na = a->nused, nb = b->nused;
    if (a->nlimbs < nb) return false;
    const uint32_t count = na > nb ? na : nb;
    if (count == 0) return true;
    if (a->limbs == nullptr || (nb > 0 && b->limbs == nullptr)) return false;
    uint32_t borrow = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t x = i < na ? a->limbs[i] : 0;
        uint32_t y = i < nb ? b->limbs[i] : 0;
        uint32_t d = x - y;
        uint32_t b1 = x < y;
        uint32_t d2 = d - borrow;
        uint32_t b2 = d < borrow;
        a->limbs[i] = d2;
        borrow = b1 | b2;
    }
    a->nused = limbs_len(a->limbs, count);
    if (a->nused == 0) a->negative = false;
    return borrow == 0;
}

// Null records and records without limbs count as zero, and zero is never negative. When both
// values are negative the magnitude order is reversed: -3 against -5 gives 1.
int klp_int_cmp(const klp_int_t *a, const klp_int_t *b) {
    const uint32_t la = (a == nullptr || a->limbs == nullptr) ? 0 : eff_len(a);
    const uint32_t lb = (b == nullptr || b->limbs == nullptr) ? 0 : eff_len(b);
    const bool an = la > 0 && a->negative;
    const bool bn = lb > 0 && b->negative;
    if (an != bn) return an ? -1 : 1;
    int c = limbs_cmp(la ? a->limbs : nullptr, la, lb ? b->limbs : nullptr, lb);
    return an ? -c : c;
}

// Equal signs add the magnitudes. Otherwise the smaller magnitude is taken from the larger, and
// the result gets the larger one's sign. Example: 5 + (-7) gives 7 - 5 = 2 with b's sign, so -2.
// The result is built in scratch memory, so dst may be a or b.
bool klp_int_add(klp_int_t *dst, const klp_int_t *a, const klp_int_t *b) {
    if (dst == nullptr || a == nullptr || b == nullptr) return false;
    if (!int_operand_sane(a) || !int_operand_sane(b)) return false;
    const uint32_t la = eff_len(a), lb = eff_len(b);
    const uint32_t len = (la > lb ? la : lb) + 1;
    LimbBuf tmp(len);
    if (!tmp) return false;
    uint32_t *t = tmp.get();
    bool neg;
    if (a->negative == b->negative) {
        neg = a->negative;
        limbs_add(t, a->limbs, la, b->limbs, lb);
    } else {
        int c = limbs_cmp(a->limbs, la, b->limbs, lb);
        // Equal magnitudes with opposite signs cancel to zero.
        if (c == 0) {
            dst->nused = 0;
            dst->negative = false;
            return true;
        }
        if (c > 0) {
            neg = a->negative;
            limbs_sub(t, a->limbs, la, b->limbs, lb);
        } else {
            neg = b->negative;
            limbs_sub(t, b->limbs, lb, a->limbs, la);
        }
    }
    return int_assign_limbs(dst, t, len, neg);
}

bool klp_int_mul(klp_int_t *dst, const klp_int_t *a, const klp_int_t *b) {
    if (dst == nullptr || a == nullptr || b == nullptr) return false;
    if (!int_operand_sane(a) || !int_operand_sane(b)) return false;
    const uint32_t la = eff_len(a), lb = eff_len(b);
    if (la == 0 || lb == 0) {
        dst->nused = 0;
        dst->negative = false;
        return true;
    }
    // The product may need up to la + lb limbs while it is formed; only the
    // normalised result has to fit the cap.
    LimbBuf tmp(static_cast<size_t>(la) + lb);
    if (!tmp) return false;
    limbs_mul(tmp.get(), a->limbs, la, b->limbs, lb);
    // The sign is negative when exactly one operand is negative. A zero product is never negative
    // because int_assign_limbs checks the length.
    return int_assign_limbs(dst, tmp.get(), la + lb, a->negative != b->negative);
}

// Truncating division: the quotient is rounded toward zero and the remainder takes the dividend's
// sign. Example: -7 / 2 gives q -3 and r -1. The call fails if q and r are the same record.
bool klp_int_divrem(klp_int_t *q, klp_int_t *r, const klp_int_t *a, const klp_int_t *b) {
    if (q == nullptr || r == nullptr || q == r) return false;
    // Results are formed in scratch memory, so q and r may share a record
    // with an operand; those are only overwritten once the result is known.
    const bool q_alias = q == a || q == b;
    const bool r_alias = r == a || r == b;
    if (!q_alias) klp_int_zero(q);
    if (!r_alias) klp_int_zero(r);
    if (a == nullptr || b == nullptr) return false;
    if (!int_operand_sane(a) || !int_operand_sane(b)) return false;
    const uint32_t la = eff_len(a), lb = eff_len(b);
    // A zero divisor clears both results and fails.
    if (lb == 0) {
        klp_int_zero(q);
        klp_int_zero(r);
        return false;
    }
    const bool an = a->negative;
    const bool qn = a->negative != b->negative;
    if (la == 0) {
        klp_int_zero(q);
        klp_int_zero(r);
        return true;
    }
    const int c = limbs_cmp(a->limbs, la, b->limbs, lb);
    if (c < 0) {
        // r := a before q is cleared, in case q is a.
        if (!int_assign_limbs(r, a->limbs, la, an)) return false;
        klp_int_zero(q);
        return true;
    }
    // Equal magnitudes give q = +1 or -1 and r = 0.
    if (c == 0) {
        klp_int_zero(r);
        return set_u64(q, 1, qn);
    }
    // A one-limb divisor uses short division, since limbs_divrem_long reads a second divisor limb.
    if (lb == 1) {
        LimbBuf tmp(la);
        if (!tmp) return false;
        std::memcpy(tmp.get(), a->limbs, sizeof(uint32_t) * la);
        uint32_t rem = limbs_div_small(tmp.get(), la, b->limbs[0]);
        if (!int_assign_limbs(q, tmp.get(), la, qn)) return false;
        return set_u64(r, rem, an);
    }
    const size_t nq = la - lb + 1;
    // The scratch holds un (la+1 limbs), vn (lb), the quotient (nq) and the remainder (lb).
    // Example: la 5 and lb 2 give nq 4 and 14 limbs in all.
    LimbBuf scratch((la + 1) + static_cast<size_t>(lb) + nq + lb);
    if (!scratch) return false;
    uint32_t *un = scratch.get();
    uint32_t *vn = un + la + 1;
    uint32_t *qt = vn + lb;
    uint32_t *rt = qt + nq;
    limbs_divrem_long(qt, rt, a->limbs, la, b->limbs, lb, un, vn);
    if (!int_assign_limbs(q, qt, static_cast<uint32_t>(nq), qn)) return false;
    return int_assign_limbs(r, rt, lb, an);
}

// Euclid's algorithm on magnitudes, so the result is non-negative. gcd(a, 0) is |a| and gcd(0, 0)
// is 0. Example: 12 and 18 step through remainders 12, 6 and 0, ending with 6.
bool klp_int_gcd(klp_int_t *dst, const klp_int_t *a, const klp_int_t *b) {
    if (dst == nullptr || a == nullptr || b == nullptr) return false;
    if (!int_operand_sane(a) || !int_operand_sane(b)) return false;
    klp_int_t *t[4] = {klp_int_alloc(), klp_int_alloc(), klp_int_alloc(), klp_int_alloc()};
    bool ok = t[0] && t[1] && t[2] && t[3];
    klp_int_t *x = t[0], *y = t[1], *qq = t[2], *rr = t[3];
    if (ok) ok = klp_int_copy(x, a) && klp_int_copy(y, b);
    if (ok) {
        x->negative = false;
        y->negative = false;
        while (y->nused != 0) {
            if (!klp_int_divrem(qq, rr, x, y)) {
                ok = false;
                break;
            }
            // Rotating pointers avoids copying; old x's record is reused for the next remainder.
            klp_int_t *old = x;
            x = y;
            y = rr;
            rr = old;
        }
    }
    if (ok) ok = int_assign_limbs(dst, x->limbs, x->nused, false);
    // Frees all four records, including any left null by a failed allocation, since klp_int_free
    // ignores null.
    for (klp_int_t *p : t) klp_int_free(p);
    return ok;
}

}  // extern "C"
