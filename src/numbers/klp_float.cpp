// Binary floats: the record, classes, copies between precisions, the
// uncapped limb vector and the rounding core.
#include <climits>
#include <cstring>

#include "klp_alloc.h"
#include "klp_float.h"
#include "klp_float_impl.h"
#include "klp_int_impl.h"

namespace klpf {

// ------------------------------------------------------------------ Bn ---

bool Bn::reserve(uint64_t need) noexcept {
    // Keeps the current block when it already holds `need` limbs and refuses any request above
    // kBnMaxLimbs. Otherwise it grows to at least 8 limbs, else double the capacity, but never
    // less than `need` and never more than kBnMaxLimbs: cap 8 and need 9 give 16. A failed
    // reallocation returns false with limbs and cap untouched.
    if (need <= cap) return true;
    if (need > kBnMaxLimbs) return false;
    uint64_t grown = cap < 8 ? 8 : static_cast<uint64_t>(cap) * 2;
    if (grown < need) grown = need;
    if (grown > kBnMaxLimbs) grown = kBnMaxLimbs;
    auto *p = static_cast<uint32_t *>(klpi::xrealloc(limbs, sizeof(uint32_t) * grown));
    if (p == nullptr) return false;
    limbs = p;
    cap = static_cast<uint32_t>(grown);
    return true;
}

// Stores v as two 32-bit limbs, low word first, then trims, so the limb count depends on the
// value.
bool Bn::set_u64(uint64_t v) noexcept {
    if (!reserve(2)) return false;
    limbs[0] = static_cast<uint32_t>(v);
    limbs[1] = static_cast<uint32_t>(v >> 32);
    n = 2;
    trim();
    return true;
}

// Self-assignment returns at once, so reserve never runs on the source's own limbs.
bool Bn::assign(const Bn &o) noexcept {
    if (this == &o) return true;
    return assign_limbs(o.limbs, o.n);
}

// memmove lets the source overlap this vector's own limbs.
bool Bn::assign_limbs(const uint32_t *p, uint64_t count) noexcept {
    if (!reserve(count)) return false;
    if (count > 0) std::memmove(limbs, p, sizeof(uint32_t) * count);
    n = static_cast<uint32_t>(count);
    trim();
    return true;
}

// Computes x*m+add in place. The result fits in n+1 limbs, so one limb is reserved and any final
// carry becomes the new top limb: {0xFFFFFFFF} with m=2 and add=0 becomes {0xFFFFFFFE, 1}.
bool Bn::mul_add_small(uint32_t m, uint32_t add) noexcept {
    if (!reserve(static_cast<uint64_t>(n) + 1)) return false;
    uint32_t carry = klpi::limbs_mul_add_small(limbs, n, m, add);
    if (carry != 0) limbs[n++] = carry;
    trim();
    return true;
}

// Divides in place and returns the remainder.
uint32_t Bn::div_small(uint32_t d) noexcept {
    uint32_t r = klpi::limbs_div_small(limbs, n, d);
    trim();
    return r;
}

// Propagates the borrow upward, stopping at the first limb that was non-zero before its decrement:
// {0, 5} becomes {0xFFFFFFFF, 4}. A zero vector is left as is.
void Bn::sub_one() noexcept {
    for (uint32_t i = 0; i < n; ++i) {
        if (limbs[i]-- != 0) break;
    }
    trim();
}

// `whole` limbs and `sh` bits of shift need n+whole+1 limbs, with one extra for bits carried out
// of the top word. For n=2 and bits=40 that gives whole=1, sh=8 and len=4.
bool Bn::shl(uint64_t bits) noexcept {
    if (n == 0 || bits == 0) return true;
    const uint64_t whole = bits / 32;
    const uint32_t sh = static_cast<uint32_t>(bits % 32);
    const uint64_t len = n + whole + 1;
    if (!reserve(len)) return false;
    klpi::limbs_shl(limbs, n, whole, sh, len);
    n = static_cast<uint32_t>(len);
    trim();
    return true;
}

// A shift by at least the whole length leaves zero without calling the limb routine.
void Bn::shr(uint64_t bits) noexcept {
    if (n == 0 || bits == 0) return;
    const uint64_t whole = bits / 32;
    if (whole >= n) {
        n = 0;
        return;
    }
    n = klpi::limbs_shr(limbs, n, static_cast<uint32_t>(whole), static_cast<uint32_t>(bits % 32));
    trim();
}

// Reports whether any of the lowest `bits` bits is 1, which is the sticky flag for bits a right
// shift drops. For bits=35 it checks limb 0 whole and the low 3 bits of limb 1.
bool Bn::low_bits_set(uint64_t bits) const noexcept {
    const uint64_t whole = bits / 32;
    for (uint64_t i = 0; i < whole && i < n; ++i)
        if (limbs[i] != 0) return true;
    const uint32_t rest = static_cast<uint32_t>(bits % 32);
    if (rest != 0 && whole < n && (limbs[whole] & ((1u << rest) - 1)) != 0) return true;
    return false;
}

// Relies on a non-zero top limb: n=2 with top limb 5 gives 32+3=35.
uint64_t Bn::bitlen() const noexcept {
    if (n == 0) return 0;
    return 32ull * (n - 1) + (32 - static_cast<uint32_t>(__builtin_clz(limbs[n - 1])));
}

// Bits past the stored limbs read as 0.
int Bn::bit(uint64_t i) const noexcept {
    uint64_t li = i / 32;
    if (li >= n) return 0;
    return static_cast<int>((limbs[li] >> (i % 32)) & 1u);
}

// Zero is not a power of two; otherwise every lower limb must be 0 and the top limb must have a
// single set bit.
bool Bn::is_pow2() const noexcept {
    if (n == 0) return false;
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (limbs[i] != 0) return false;
    return (limbs[n - 1] & (limbs[n - 1] - 1)) == 0;
}

int cmp(const Bn &a, const Bn &b) noexcept { return klpi::limbs_cmp(a.limbs, a.n, b.limbs, b.n); }

// The product of a.n and b.n limbs needs at most a.n+b.n limbs; the caller's trim removes the
// unused top.
bool mul(Bn &out, const Bn &a, const Bn &b) noexcept {
    if (a.n == 0 || b.n == 0) {
        out.n = 0;
        return true;
    }
    const uint64_t len = static_cast<uint64_t>(a.n) + b.n;
    if (!out.reserve(len)) return false;
    klpi::limbs_mul(out.limbs, a.limbs, a.n, b.limbs, b.n);
    out.n = static_cast<uint32_t>(len);
    out.trim();
    return true;
}

// Three paths: a < b gives q=0 and r=a; a one-limb divisor uses in-place div_small; otherwise long
// division yields a.n-b.n+1 quotient limbs and a remainder of at most b.n limbs.
bool divrem(Bn &q, Bn &r, const Bn &a, const Bn &b) noexcept {
    if (klpi::limbs_cmp(a.limbs, a.n, b.limbs, b.n) < 0) {
        q.n = 0;
        return r.assign(a);
    }
    if (b.n == 1) {
        if (!q.assign(a)) return false;
        uint32_t rem = q.div_small(b.limbs[0]);
        return r.set_u64(rem);
    }
    const uint32_t nq = a.n - b.n + 1;
    if (!q.reserve(nq) || !r.reserve(b.n)) return false;
    // One allocation serves two work areas, a.n+1 limbs followed by b.n limbs, and unique_free
    // releases it on every return.
    klpi::unique_free<uint32_t> scratch(
        static_cast<uint32_t *>(klpi::xmalloc(sizeof(uint32_t) * (static_cast<size_t>(a.n) + 1 + b.n))));
    if (!scratch) return false;
    klpi::limbs_divrem_long(q.limbs, r.limbs, a.limbs, a.n, b.limbs, b.n, scratch.get(), scratch.get() + a.n + 1);
    q.n = nq;
    q.trim();
    r.n = b.n;
    r.trim();
    return true;
}

namespace {
// Powers 5^0 to 5^13; 5^13 is the largest power of 5 that fits in 32 bits, so each entry works as
// a mul_add_small factor.
constexpr uint32_t kPow5[14] = {1u,       5u,        25u,        125u,        625u,        3125u,       15625u,
                                78125u,   390625u,   1953125u,  9765625u,   48828125u,   244140625u,  1220703125u};
}

bool pow5(Bn &out, uint64_t k) noexcept {
    if (!out.set_u64(1)) return false;
    // Small exponents multiply by 5^13 repeatedly and then by the leftover power: k=30 takes two
    // steps of 5^13 and then 5^4.
    if (k < 200) {
        while (k >= 13) {
            if (!out.mul_add_small(kPow5[13], 0)) return false;
            k -= 13;
        }
        return out.mul_add_small(kPow5[k], 0);
    }
    // Square and multiply from the top bit.
    Bn tmp;
    // Scanning from the top set bit, each bit squares the running value and multiplies by 5 when
    // the bit is set. Starting from 1, k=6 (110b) goes 1 -> 5 -> 125 -> 15625.
    int top = 63 - __builtin_clzll(k);
    for (int i = top; i >= 0; --i) {
        if (!mul(tmp, out, out)) return false;
        if (!out.assign(tmp)) return false;
        if ((k >> i) & 1u) {
            if (!out.mul_add_small(5, 0)) return false;
        }
    }
    return true;
}

bool mul_pow5(Bn &x, uint64_t k) noexcept {
    // Zero, or k=0, leaves x unchanged.
    if (x.is_zero() || k == 0) return true;
    if (k < 200) {
        while (k >= 13) {
            if (!x.mul_add_small(kPow5[13], 0)) return false;
            k -= 13;
        }
        return x.mul_add_small(kPow5[k], 0);
    }
    Bn p, out;
    if (!pow5(p, k) || !mul(out, x, p)) return false;
    return x.assign(out);
}

bool bn_from_int(Bn &out, const klp_int_t *n) noexcept {
    // A null integer, an empty one or one without limbs reads as zero.
    if (n == nullptr || n->nused == 0 || n->limbs == nullptr) {
        out.n = 0;
        return true;
    }
    return out.assign_limbs(n->limbs, n->nused);
}

bool bn_to_int(klp_int_t *out, const Bn &b) noexcept {
    return klpi::int_assign_limbs(out, b.limbs, b.n, false);
}

// Splits each 64-bit mantissa word into two 32-bit limbs, low half first.
bool bn_from_mant(Bn &out, const klp_float_t *f) noexcept {
    const uint64_t words = f->_d == nullptr ? 0 : f->_nlimbs;
    if (!out.reserve(2 * words + 1)) return false;
    for (uint64_t i = 0; i < words; ++i) {
        out.limbs[2 * i] = static_cast<uint32_t>(f->_d[i]);
        out.limbs[2 * i + 1] = static_cast<uint32_t>(f->_d[i] >> 32);
    }
    out.n = static_cast<uint32_t>(2 * words);
    out.trim();
    return true;
}

// Packs limb pairs back into the words. Missing limbs fill with 0, and limbs beyond 2*_nlimbs are
// dropped.
void bn_to_mant(klp_float_t *f, const Bn &b) noexcept {
    if (f->_d == nullptr) return;
    for (uint32_t i = 0; i < f->_nlimbs; ++i) {
        uint64_t lo = 2 * i < b.n ? b.limbs[2 * i] : 0;
        uint64_t hi = 2 * i + 1 < b.n ? b.limbs[2 * i + 1] : 0;
        f->_d[i] = lo | (hi << 32);
    }
}

// ------------------------------------------------------------ rounding ---

namespace {

// Rounds Q (the value scaled so that its two lowest bits are below the
// target's last bit) with the extra sticky flag; Q becomes the kept integer
// and q rises on a carry past P bits.
bool round_two_bits(Bn &Q, bool sticky, uint32_t prec, int64_t &q) noexcept {
    // Bit 1 is the guard (half a unit of the last kept bit) and bit 0 joins the sticky flag. The
    // rounding is half to even: Q=1011b keeps 10b, then rounds up to 11b. When the increment
    // carries to prec+1 bits (111b+1=1000b with prec 3), the value shifts down one bit and q rises
    // by one.
    const bool guard = Q.bit(1) != 0;
    sticky = sticky || Q.bit(0) != 0;
    Q.shr(2);
    if (guard && (sticky || Q.bit(0) != 0)) {
        if (!Q.mul_add_small(1, 1)) return false;
        if (Q.bitlen() > prec) {
            Q.shr(1);
            ++q;
        }
    }
    return true;
}

}  // namespace

// The bit-length difference is floor(log2) or one more. Aligning both operands and comparing
// settles it: num=2, den=3 start at E=0, and since 2 < 3 the result is E=-1.
bool round_ratio(const Bn &num, const Bn &den, int64_t scale, const Target &t, Bn &S, int64_t &q) noexcept {
    // E = floor(log2(num / den)).
    int64_t E = static_cast<int64_t>(num.bitlen()) - static_cast<int64_t>(den.bitlen());
    {
        Bn a, b;
        if (!a.assign(num) || !b.assign(den)) return false;
        if (E >= 0) {
            if (!b.shl(static_cast<uint64_t>(E))) return false;
        } else {
            if (!a.shl(static_cast<uint64_t>(-E))) return false;
        }
        if (cmp(a, b) < 0) --E;
    }
    // `top` is the exponent of the leading bit of num/den times 2^scale; q is the exponent of the
    // last kept bit, raised to t.qmin when that floor applies.
    int64_t top = E + scale;
    q = top - static_cast<int64_t>(t.prec) + 1;
    if (q < t.qmin) q = t.qmin;
    if (top < q - 2) {
        // Below a quarter of the smallest quantum: rounds to zero.
        S.clear();
        return true;
    }
    // Q = floor(num / den x 2^(scale - q + 2)).
    const int64_t sh = scale - q + 2;
    Bn A, B, R;
    bool sticky = false;
    // A denominator of 1 needs only a shift, with sticky taken from the dropped bits. Otherwise
    // the scaled quotient comes from divrem, with sticky set by a non-zero remainder.
    const bool den_one = den.n == 1 && den.limbs[0] == 1;
    if (den_one) {
        if (!S.assign(num)) return false;
        if (sh >= 0) {
            if (!S.shl(static_cast<uint64_t>(sh))) return false;
        } else {
            sticky = S.low_bits_set(static_cast<uint64_t>(-sh));
            S.shr(static_cast<uint64_t>(-sh));
        }
    } else {
        if (!A.assign(num) || !B.assign(den)) return false;
        if (sh >= 0) {
            if (!A.shl(static_cast<uint64_t>(sh))) return false;
        } else {
            if (!B.shl(static_cast<uint64_t>(-sh))) return false;
        }
        if (!divrem(S, R, A, B)) return false;
        sticky = !R.is_zero();
    }
    return round_two_bits(S, sticky, t.prec, q);
}

// Same rounding for m x 2^b, where the shift alone produces the two extra bits and the sticky
// flag.
bool round_dyadic(const Bn &m, int64_t b, const Target &t, Bn &S, int64_t &q) noexcept {
    const int64_t top = static_cast<int64_t>(m.bitlen()) - 1 + b;
    q = top - static_cast<int64_t>(t.prec) + 1;
    if (q < t.qmin) q = t.qmin;
    if (!S.assign(m)) return false;
    // Keep the bits from q - 2 upwards.
    const int64_t sh = b - (q - 2);
    bool sticky = false;
    if (sh >= 0) {
        if (!S.shl(static_cast<uint64_t>(sh))) return false;
    } else {
        sticky = S.low_bits_set(static_cast<uint64_t>(-sh));
        S.shr(static_cast<uint64_t>(-sh));
    }
    return round_two_bits(S, sticky, t.prec, q);
}

// S x 2^q equals S/2^prec x 2^(q+prec), so the stored exponent is q+prec. An exponent above the
// range gives a signed infinity and one below gives a signed zero.
void store_rounded(klp_float_t *f, bool neg, const Bn &S, int64_t q) noexcept {
    int64_t e = 0;
    switch (exp_add(q, f->_prec, e)) {
        case ExpFit::above:
            klp_float_set_inf(f, neg);
            return;
        case ExpFit::below:
            klp_float_set_zero(f, neg);
            return;
        case ExpFit::ok:
            break;
    }
    f->_sign = neg ? -1 : 1;
    f->_exp = e;
    bn_to_mant(f, S);
}

}  // namespace klpf

using namespace klpf;

namespace {

// Rounds a precision up to whole 64-bit words: 53 gives 1 and 65 gives 2.
uint32_t words_for(uint32_t prec) { return (prec + 63) / 64; }

void clear_words(klp_float_t *f) {
    if (f->_d != nullptr && f->_nlimbs > 0) std::memset(f->_d, 0, sizeof(uint64_t) * f->_nlimbs);
}

}  // namespace

extern "C" {

// The record and its words start zeroed, and the new float is +0 at the given precision. _heap
// marks the words for klp_float_free.
klp_float_t *klp_float_alloc(int prec) {
    if (prec < KLP_FLOAT_MIN_PREC || prec > KLP_FLOAT_MAX_PREC) return nullptr;
    auto *f = static_cast<klp_float_t *>(klpi::xcalloc(1, sizeof(klp_float_t)));
    if (f == nullptr) return nullptr;
    const uint32_t words = words_for(static_cast<uint32_t>(prec));
    f->_d = static_cast<uint64_t *>(klpi::xcalloc(words, sizeof(uint64_t)));
    if (f->_d == nullptr) {
        klpi::xfree(f);
        return nullptr;
    }
    f->_prec = static_cast<uint32_t>(prec);
    f->_sign = 1;
    f->_exp = KLP_FLOAT_EXP_ZERO;
    f->_nlimbs = words;
    f->_heap = true;
    return f;
}

// _heap decides whether the words are released; the record itself is released in both cases.
void klp_float_free(klp_float_t *f) {
    if (f == nullptr) return;
    if (f->_heap) klpi::xfree(f->_d);
    klpi::xfree(f);
}

// The caller's buffer must cover the precision; a 53-bit float fits in one word. The buffer is
// zeroed, and _heap=false keeps klp_float_free from releasing it.
bool klp_float_init_buf(klp_float_t *f, int prec, uint64_t *buf, uint32_t nlimbs) {
    if (f == nullptr || buf == nullptr) return false;
    if (prec < KLP_FLOAT_MIN_PREC || prec > KLP_FLOAT_MAX_PREC) return false;
    if (nlimbs < words_for(static_cast<uint32_t>(prec))) return false;
    f->_prec = static_cast<uint32_t>(prec);
    f->_sign = 1;
    f->_exp = KLP_FLOAT_EXP_ZERO;
    f->_d = buf;
    f->_nlimbs = nlimbs;
    f->_heap = false;
    std::memset(buf, 0, sizeof(uint64_t) * nlimbs);
    return true;
}

// The class follows from sentinel exponents alone, and a null pointer belongs to none of them.
bool klp_float_is_nan(const klp_float_t *f) { return f != nullptr && f->_exp == KLP_FLOAT_EXP_NAN; }
bool klp_float_is_inf(const klp_float_t *f) { return f != nullptr && f->_exp == KLP_FLOAT_EXP_INF; }
bool klp_float_is_zero(const klp_float_t *f) { return f != nullptr && f->_exp == KLP_FLOAT_EXP_ZERO; }
bool klp_float_is_neg(const klp_float_t *f) { return f != nullptr && f->_sign < 0; }
bool klp_float_is_regular(const klp_float_t *f) {
    return f != nullptr && f->_exp != KLP_FLOAT_EXP_ZERO && f->_exp != KLP_FLOAT_EXP_NAN &&
           f->_exp != KLP_FLOAT_EXP_INF;
}

void klp_float_set_nan(klp_float_t *f) {
    if (f == nullptr) return;
    f->_sign = 1;
    f->_exp = KLP_FLOAT_EXP_NAN;
}

void klp_float_set_inf(klp_float_t *f, bool neg) {
    if (f == nullptr) return;
    f->_sign = neg ? -1 : 1;
    f->_exp = KLP_FLOAT_EXP_INF;
}

// Unlike the NaN and infinity setters, zero also clears the mantissa words.
void klp_float_set_zero(klp_float_t *f, bool neg) {
    if (f == nullptr) return;
    f->_sign = neg ? -1 : 1;
    f->_exp = KLP_FLOAT_EXP_ZERO;
    clear_words(f);
}

// Sign and exponent are copied first. Non-regular values only clear the destination words, and
// equal precisions copy as many words as both hold. Otherwise the mantissa goes through a Bn:
// widening shifts left by pd-ps bits, and narrowing rounds half to even, with the guard at bit
// sh-1 and sticky bits below it.
bool klp_float_copy(klp_float_t *dst, const klp_float_t *src) {
    if (dst == nullptr || src == nullptr) return false;
    if (dst == src) return true;
    dst->_sign = src->_sign;
    dst->_exp = src->_exp;
    if (!klp_float_is_regular(src)) {
        clear_words(dst);
        return true;
    }
    const uint32_t ps = src->_prec, pd = dst->_prec;
    if (ps == pd) {
        clear_words(dst);
        uint32_t w = dst->_nlimbs < src->_nlimbs ? dst->_nlimbs : src->_nlimbs;
        if (w > 0) std::memcpy(dst->_d, src->_d, sizeof(uint64_t) * w);
        return true;
    }
    Bn m;
    if (!bn_from_mant(m, src)) return false;
    if (pd > ps) {
        if (!m.shl(pd - ps)) return false;
    } else {
        const uint32_t sh = ps - pd;
        const bool guard = m.bit(sh - 1) != 0;
        const bool sticky = sh >= 2 && m.low_bits_set(sh - 1);
        m.shr(sh);
        if (guard && (sticky || m.bit(0) != 0)) {
            if (!m.mul_add_small(1, 1)) return false;
            // A carry past pd bits means the mantissa became exactly 2^pd.
            if (m.bitlen() > pd) {
                // Carried to 2^pd: one exponent up, if there is one.
                int64_t e = 0;
                switch (exp_add(dst->_exp, 1, e)) {
                    case ExpFit::ok:
                        m.shr(1);
                        dst->_exp = e;
                        break;
                    case ExpFit::above:
                        clear_words(dst);
                        klp_float_set_inf(dst, src->_sign < 0);
                        return true;
                    case ExpFit::below:
                        // Only the sentinels lie above the lowest exponent:
                        // its largest value is the nearest one.
                        m.sub_one();
                        break;
                }
            }
        }
    }
    bn_to_mant(dst, m);
    return true;
}

}  // extern "C"

// Packs the 32-bit limbs of Q in pairs into the mantissa words, low limb first. Words beyond Q's
// limbs become 0, and limbs beyond the words are dropped.
void klpf_store_mant(klp_float_t *f, const klp_int_t *Q) {
    if (f == nullptr || f->_d == nullptr) return;
    const uint32_t used = (Q == nullptr || Q->limbs == nullptr) ? 0 : Q->nused;
    for (uint32_t i = 0; i < f->_nlimbs; ++i) {
        uint64_t lo = 2 * i < used ? Q->limbs[2 * i] : 0;
        uint64_t hi = 2 * i + 1 < used ? Q->limbs[2 * i + 1] : 0;
        f->_d[i] = lo | (hi << 32);
    }
}

// Unpacks words into 32-bit limbs, capped by M's capacity, then normalizes. A zero result is made
// non-negative.
void klpf_load_mant_bvint(const klp_float_t *f, klp_int_t *M) {
    if (f == nullptr || M == nullptr) return;
    uint64_t count = f->_d == nullptr ? 0 : 2ull * f->_nlimbs;
    if (M->limbs == nullptr) count = 0;
    if (count > M->nlimbs) count = M->nlimbs;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t w = f->_d[i / 2];
        M->limbs[i] = static_cast<uint32_t>(i % 2 ? w >> 32 : w);
    }
    M->nused = static_cast<uint32_t>(count);
    klp_int_norm(M);
    if (M->nused == 0) M->negative = false;
}

// INT64_MIN removes the q floor, so only store_rounded applies the exponent range. A zero
// numerator, a zero denominator or a failed allocation leaves a signed zero and returns false.
bool klpf_rational_to_float(klp_float_t *f, bool neg, const klp_int_t *num, const klp_int_t *den) {
    if (f == nullptr) return false;
    Bn n, d, S;
    int64_t q = 0;
    const Target t{f->_prec, INT64_MIN};
    if (!bn_from_int(n, num) || !bn_from_int(d, den) || n.is_zero() || d.is_zero() ||
        !round_ratio(n, d, 0, t, S, q)) {
        klp_float_set_zero(f, neg);
        return false;
    }
    store_rounded(f, neg, S, q);
    return true;
}
