// Bridges between klp_int_t records and GMP integers for the tests.
#ifndef KLPX_TEST_INT_ORACLE_H
#define KLPX_TEST_INT_ORACLE_H

#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "klp_int.h"

namespace klpx_test {

struct IntDeleter {
    void operator()(klp_int_t *n) const { klp_int_free(n); }
};
using IntPtr = std::unique_ptr<klp_int_t, IntDeleter>;

inline IntPtr new_int() { return IntPtr(klp_int_alloc()); }

inline mpz_class to_mpz(const klp_int_t *n) {
    mpz_class z;
    if (n->nused > 0) mpz_import(z.get_mpz_t(), n->nused, -1, sizeof(uint32_t), 0, 0, n->limbs);
    if (n->negative) z = -z;
    return z;
}

// Sets a heap record to z (sign included); false when z needs more than the
// record can hold.
inline bool set_from_mpz(klp_int_t *n, const mpz_class &z) {
    size_t count = (mpz_sizeinbase(z.get_mpz_t(), 2) + 31) / 32;
    if (z == 0) count = 0;
    std::vector<uint32_t> limbs(count + 1, 0);
    size_t written = 0;
    mpz_export(limbs.data(), &written, -1, sizeof(uint32_t), 0, 0, z.get_mpz_t());
    if (written > KLP_INT_MAX_LIMBS) return false;
    klp_int_zero(n);
    // Setting the top bit grows the record; then the limbs are laid in.
    if (written > 0) {
        if (!klp_int_setbit(n, static_cast<int>(32 * written - 1))) return false;
        for (size_t i = 0; i < written; ++i) n->limbs[i] = limbs[i];
        n->nused = static_cast<uint32_t>(written);
    }
    n->negative = z < 0;
    return true;
}

inline IntPtr make_int(const mpz_class &z) {
    IntPtr p = new_int();
    if (!set_from_mpz(p.get(), z)) return nullptr;
    return p;
}

// Seeded random source for the differential tests.
class Rng {
public:
    explicit Rng(unsigned long seed) {
        gmp_randinit_default(state_);
        gmp_randseed_ui(state_, seed);
    }
    ~Rng() { gmp_randclear(state_); }
    Rng(const Rng &) = delete;
    Rng &operator=(const Rng &) = delete;
    // Uniform in [0, n).
    unsigned long below(unsigned long n) { return gmp_urandomm_ui(state_, n); }
    // Uniform bits.
    mpz_class bits(unsigned long nbits) {
        mpz_class z;
        mpz_urandomb(z.get_mpz_t(), state_, nbits);
        return z;
    }
    // Long runs of ones and zeros with the top bit set.
    mpz_class runs(unsigned long nbits) {
        mpz_class z;
        mpz_rrandomb(z.get_mpz_t(), state_, nbits);
        return z;
    }

private:
    gmp_randstate_t state_;
};

// A normalised record: top used limb non-zero and no signed zero.
inline bool is_canonical(const klp_int_t *n) {
    if (n->nused > n->nlimbs) return false;
    if (n->nused == 0) return !n->negative;
    return n->limbs[n->nused - 1] != 0;
}

// The digit of value d in base as the integer printer writes it: 0-9 a-z
// A-Z up to base 62, the RFC 4648 alphabet in base 64, 33 + d in base 85.
inline char reference_digit(unsigned long d, unsigned base) {
    static const char alpha62[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char alpha64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (base == 85) return static_cast<char>(33 + d);
    if (base == 64) return alpha64[d];
    return alpha62[d];
}

// The expected text of z in base, built digit by digit with GMP division.
inline std::string reference_text(const mpz_class &z, unsigned base) {
    if (z == 0) return std::string(1, reference_digit(0, base));
    mpz_class m = abs(z);
    std::string rev;
    while (m != 0) {
        unsigned long d = mpz_fdiv_q_ui(m.get_mpz_t(), m.get_mpz_t(), base);
        rev.push_back(reference_digit(d, base));
    }
    if (z < 0) rev.push_back('-');
    return std::string(rev.rbegin(), rev.rend());
}

// Every digit base of the text functions: 2 to 62, 64 and 85.
inline std::vector<unsigned> all_bases() {
    std::vector<unsigned> b;
    for (unsigned i = 2; i <= 62; ++i) b.push_back(i);
    b.push_back(64);
    b.push_back(85);
    return b;
}

}  // namespace klpx_test

#endif
