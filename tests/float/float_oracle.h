// Bridges between klp_float_t records and MPFR for the tests.
#ifndef KLPX_TEST_FLOAT_ORACLE_H
#define KLPX_TEST_FLOAT_ORACLE_H

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "klp_float.h"

namespace klpx_test {

// Lets std::unique_ptr release a klp_float_t through klp_float_free, so a record is freed on every
// way out of a test, an ASSERT's early return included.
struct FloatDeleter {
    void operator()(klp_float_t *f) const { klp_float_free(f); }
};
using FloatPtr = std::unique_ptr<klp_float_t, FloatDeleter>;

// Wraps klp_float_alloc at `prec` bits in a FloatPtr, so the caller owns the record from the
// start.
inline FloatPtr new_float(int prec) { return FloatPtr(klp_float_alloc(prec)); }

// Widest exponent range MPFR allows, set once per test program.
inline void widen_mpfr_range() {
    // MPFR keeps its exponent range as process-wide state, so this widens it for every later test
    // as well, not only for the caller.
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
}

// An MPFR number with RAII.
class Mp {
public:
    // mpfr_init2 fixes the precision and leaves the value NaN. Copying is deleted because mpfr_t
    // is an array type: a copy would share the limbs, and both destructors would clear them.
    explicit Mp(mpfr_prec_t prec) { mpfr_init2(v_, prec); }
    ~Mp() { mpfr_clear(v_); }
    Mp(const Mp &) = delete;
    Mp &operator=(const Mp &) = delete;
    mpfr_ptr get() { return v_; }
    mpfr_srcptr get() const { return v_; }

private:
    mpfr_t v_;
};

// out := f exactly (out's precision set to f's).
inline void to_mpfr(const klp_float_t *f, mpfr_ptr out) {
    // Setting the precision first discards out's old value. A record holds its mantissa as an
    // integer of _prec bits in _nlimbs 64-bit limbs, least significant limb first, with value =
    // mantissa x 2^(_exp - _prec). With out at exactly _prec bits, mpfr_set_z_2exp never rounds.
    // Example: 1.0 at 53 bits is the integer 2^52 with _exp = 1.
    mpfr_set_prec(out, f->_prec);
    if (klp_float_is_nan(f)) {
        mpfr_set_nan(out);
    } else if (klp_float_is_inf(f)) {
        mpfr_set_inf(out, f->_sign);
    } else if (klp_float_is_zero(f)) {
        mpfr_set_zero(out, f->_sign);
    } else {
        mpz_t z;
        mpz_init(z);
        mpz_import(z, f->_nlimbs, -1, sizeof(uint64_t), 0, 0, f->_d);
        if (f->_sign < 0) mpz_neg(z, z);
        mpfr_set_z_2exp(out, z, f->_exp - static_cast<int64_t>(f->_prec), MPFR_RNDN);
        mpz_clear(z);
    }
}

// f := x, which must be exactly representable at f's precision.
inline void from_mpfr(mpfr_srcptr x, klp_float_t *f) {
    // A NaN's sign is dropped here, while infinities and zeros take theirs from mpfr_signbit.
    if (mpfr_nan_p(x)) {
        klp_float_set_nan(f);
    } else if (mpfr_inf_p(x)) {
        klp_float_set_inf(f, mpfr_signbit(x));
    } else if (mpfr_zero_p(x)) {
        klp_float_set_zero(f, mpfr_signbit(x));
    } else {
        mpz_t z;
        mpz_init(z);
        // Brings z to exactly p bits: widened by left shifts, or narrowed by dropping low bits,
        // which the caller guarantees are zero. Example: x = 3 at p = 53 comes out as z = 3 x
        // 2^51, e2 = -51, giving _exp = 2, since 3 lies in [2^1, 2^2).
        mpfr_exp_t e2 = mpfr_get_z_2exp(z, x);
        const bool neg = mpz_sgn(z) < 0;
        mpz_abs(z, z);
        long bits = static_cast<long>(mpz_sizeinbase(z, 2));
        long p = static_cast<long>(f->_prec);
        if (bits < p) {
            mpz_mul_2exp(z, z, static_cast<mp_bitcnt_t>(p - bits));
            e2 -= p - bits;
        } else if (bits > p) {
            mpz_fdiv_q_2exp(z, z, static_cast<mp_bitcnt_t>(bits - p));  // exact by contract
            e2 += bits - p;
        }
        std::fill(f->_d, f->_d + f->_nlimbs, 0);
        size_t count = 0;
        // mpz_export writes the least significant word first and only as many words as z needs.
        // Because the vector is zeroed, limbs above the count stay 0.
        std::vector<uint64_t> words(f->_nlimbs + 1, 0);
        mpz_export(words.data(), &count, -1, sizeof(uint64_t), 0, 0, z);
        for (uint32_t i = 0; i < f->_nlimbs; ++i) f->_d[i] = words[i];
        f->_sign = neg ? -1 : 1;
        // z's top bit weighs 2^(e2 + p - 1), so _exp is the exponent E with the value in [2^(E-1),
        // 2^E), which to_mpfr reverses.
        f->_exp = e2 + p;
        mpz_clear(z);
    }
}

// Same class, sign and value (NaN equals NaN).
inline bool same_value(const klp_float_t *f, mpfr_srcptr x) {
    // Any NaN matches any NaN, whatever sign the record carries.
    if (mpfr_nan_p(x)) return klp_float_is_nan(f);
    if (klp_float_is_nan(f)) return false;
    // Signs are compared before values because mpfr_equal_p calls +0 and -0 equal. Put first, the
    // check keeps the two zeros apart.
    if (klp_float_is_neg(f) != (mpfr_signbit(x) != 0)) return false;
    Mp y(f->_prec);
    to_mpfr(f, y.get());
    return mpfr_equal_p(y.get(), x) || (mpfr_zero_p(x) && mpfr_zero_p(y.get()));
}

// Renders x in MPFR's hexadecimal "%Ra" form for failure messages. mpfr_asprintf allocates the
// text, so it is released with mpfr_free_str.
inline std::string describe(mpfr_srcptr x) {
    char *s = nullptr;
    mpfr_asprintf(&s, "%Ra", x);
    std::string r(s);
    mpfr_free_str(s);
    return r;
}

// Seeded random source.
class Rand {
public:
    // A fixed seed makes GMP's default generator draw the same sequence on every run, so a failing
    // case repeats.
    explicit Rand(unsigned long seed) {
        gmp_randinit_default(state_);
        gmp_randseed_ui(state_, seed);
    }
    ~Rand() { gmp_randclear(state_); }
    Rand(const Rand &) = delete;
    Rand &operator=(const Rand &) = delete;
    unsigned long below(unsigned long n) { return gmp_urandomm_ui(state_, n); }
    // Inclusive at both ends. Example: range(-3, 3) draws below(7), which gives 0..6, then adds
    // -3.
    long range(long lo, long hi) { return lo + static_cast<long>(below(static_cast<unsigned long>(hi - lo + 1))); }
    // A random float of precision prec with top exponent in [emin, emax]:
    // uniform mantissa bits or long runs of ones and zeros.
    void value(mpfr_ptr x, long emin, long emax) {
        // Both branches give an integer of exactly p bits. urandomb's top bit is forced on, and
        // mpz_rrandomb already returns a value in [2^(p-1), 2^p). The scaling 2^(E - p) therefore
        // puts the value in [2^(E-1), 2^E), with E drawn from [emin, emax].
        mpfr_prec_t p = mpfr_get_prec(x);
        mpz_t z;
        mpz_init(z);
        if (below(2)) {
            mpz_urandomb(z, state_, static_cast<mp_bitcnt_t>(p));
            mpz_setbit(z, static_cast<mp_bitcnt_t>(p - 1));
        } else {
            mpz_rrandomb(z, state_, static_cast<mp_bitcnt_t>(p));
        }
        if (below(2)) mpz_neg(z, z);
        mpfr_set_z_2exp(x, z, range(emin, emax) - p, MPFR_RNDN);
        mpz_clear(z);
    }
    // With nonzero_first, a leading '0' becomes '1', so the text has exactly n significant digits.
    std::string digits(size_t n, bool nonzero_first = true) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            char c = static_cast<char>('0' + below(10));
            if (i == 0 && nonzero_first && c == '0') c = '1';
            s.push_back(c);
        }
        return s;
    }

private:
    gmp_randstate_t state_;
};

// Exact decimal text "D.DDDe+X" of a dyadic x (finite, non-zero).
inline std::string exact_decimal(mpfr_srcptr x) {
    // Turns x = z x 2^e2 into a decimal integer. For negative e2, multiplying by 5^-e2 gives z x
    // 5^-e2 x 10^e2 exactly. Example: 0.75 = 3 x 2^-2 becomes 75 with e10 = -2, printed as
    // "7.5e-1".
    mpz_t z, p;
    mpz_init(z);
    mpz_init(p);
    long e2 = mpfr_get_z_2exp(z, x);
    long e10 = 0;
    if (e2 >= 0) {
        mpz_mul_2exp(z, z, static_cast<mp_bitcnt_t>(e2));
    } else {
        mpz_ui_pow_ui(p, 5, static_cast<unsigned long>(-e2));
        mpz_mul(z, z, p);
        e10 = e2;
    }
    bool neg = mpz_sgn(z) < 0;
    mpz_abs(z, z);
    char *s = mpz_get_str(nullptr, 10, z);
    std::string d(s);
    // mpz_get_str allocated through GMP's allocator, so GMP's own free function releases it, given
    // the length plus the terminator.
    void (*freefunc)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freefunc);
    freefunc(s, d.size() + 1);
    mpz_clear(z);
    mpz_clear(p);
    long exp = e10 + static_cast<long>(d.size()) - 1;
    std::string out = neg ? "-" : "";
    out += d.substr(0, 1);
    if (d.size() > 1) out += "." + d.substr(1);
    out += "e" + std::to_string(exp);
    return out;
}

}  // namespace klpx_test

#endif
