// Conversion of values between units: exact rationals over big integers,
// with pi split off so that it cancels where it can, the double factor and
// double conversion for callers that hold doubles, and terminating
// positional text of a rational in any digit base.
#include "klp_alloc.h"
#include "klp_si_units_impl.h"

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Heap integers that live for one call; a failed allocation leaves a null
// slot, which every integer operation refuses.
template <unsigned N>
struct scratch_ints {
    // Each slot is allocated in the constructor and freed in the destructor, so callers must check
    // ok() before using any slot.
    klp_int_t *v[N];
    scratch_ints() {
        for (unsigned i = 0; i < N; ++i) v[i] = klp_int_alloc();
    }
    ~scratch_ints() {
        for (unsigned i = 0; i < N; ++i) klp_int_free(v[i]);
    }
    // Copying is deleted so two objects never free the same integers.
    scratch_ints(const scratch_ints &) = delete;
    scratch_ints &operator=(const scratch_ints &) = delete;
    bool ok() const {
        for (unsigned i = 0; i < N; ++i) {
            if (v[i] == nullptr) return false;
        }
        return true;
    }
    klp_int_t *operator[](unsigned i) const { return v[i]; }
};

bool set_one(klp_int_t *n) { return klp_int_from_uint32(n, 1); }

// Reads the limb form directly: true only for a non-negative value with exactly one used limb
// equal to 1.
bool is_one(const klp_int_t *n) { return !n->negative && n->nused == 1 && n->limbs[0] == 1; }

// n := n^e for e >= 0 by square and multiply; `t` is scratch.
bool int_pow(klp_int_t *n, uint32_t e, klp_int_t *t) {
    // `t` holds the running square of the base and `n` starts at 1. Each set bit of e multiplies
    // it in. For e = 5 (binary 101): n = b, t = b², t = b⁴, n = b·b⁴ = b⁵. e = 0 leaves n = 1.
    if (!klp_int_copy(t, n) || !set_one(n)) return false;
    while (e != 0) {
        if ((e & 1u) != 0 && !klp_int_mul(n, n, t)) return false;
        e >>= 1;
        // The e != 0 test skips a final squaring whose result would never be used.
        if (e != 0 && !klp_int_mul(t, t, t)) return false;
    }
    return true;
}

// Swaps the whole structs byte by byte, so the limb storage changes owners without copying limbs;
// it allocates nothing and cannot fail.
void swap_ints(klp_int_t *a, klp_int_t *b) {
    klp_int_t t;
    std::memcpy(&t, a, sizeof t);
    std::memcpy(a, b, sizeof t);
    std::memcpy(b, &t, sizeof t);
}

// Multiplies |n| by 10^p (p > 0) or 2^p (binary) without touching the sign.
bool scale_up(klp_int_t *n, int32_t p, bool binary) {
    return binary ? klp_int_shl(n, p) : klp_int_mul_pow10(n, p);
}

}  // namespace

// ---------------------------------------------------------------------------
// Rational helpers

namespace klpi {

// Normalises a fraction: the denominator becomes positive, a zero numerator gets denominator 1,
// and both are divided by their gcd. Example: -6/-4 becomes 6/4, gcd 2, so 3/2. A null or zero
// denominator fails; a null numerator is treated as zero.
bool rat_reduce(klp_int_t *n, klp_int_t *d) {
    if (d == nullptr || klp_int_is_zero(d)) return false;
    if (d->negative) {
        d->negative = false;
        // The sign moves to the numerator only when it is nonzero, so zero never turns negative.
        if (n != nullptr && !klp_int_is_zero(n)) n->negative = !n->negative;
    }
    if (n == nullptr || klp_int_is_zero(n)) {
        if (n != nullptr) klp_int_zero(n);
        return set_one(d);
    }
    // A denominator of 1 is already in lowest terms, so the gcd is skipped.
    if (is_one(d)) return true;
    scratch_ints<2> t;
    if (!t.ok()) return false;
    klp_int_t *g = t[0];
    klp_int_t *r = t[1];
    if (!klp_int_gcd(g, n, d)) return false;
    if (is_one(g)) return true;
    // The quotients overwrite n and d; the remainders, which are zero, land in r and are dropped.
    return klp_int_divrem(n, r, n, g) && klp_int_divrem(d, r, d, g);
}

// Products go into scratch first, so the outputs may be the same integers as the inputs, as the
// running product in the SI factor loop relies on. no == dou is refused because the two results
// would overwrite each other. Example: 2/3 × 9/4 = 18/12, reduced to 3/2.
bool rat_mul(klp_int_t *no, klp_int_t *dou, const klp_int_t *an, const klp_int_t *ad, const klp_int_t *bn,
             const klp_int_t *bd) {
    if (no == nullptr || dou == nullptr || no == dou) return false;
    scratch_ints<2> t;
    if (!t.ok()) return false;
    if (!klp_int_mul(t[0], an, bn) || !klp_int_mul(t[1], ad, bd)) return false;
    return klp_int_copy(no, t[0]) && klp_int_copy(dou, t[1]) && rat_reduce(no, dou);
}

// Cross-multiplies: a/b + c/d = (a·d + c·b)/(b·d), then reduces. Example: 1/6 + 1/4 = (4 + 6)/24 =
// 10/24, which becomes 5/12.
bool rat_add(klp_int_t *no, klp_int_t *dou, const klp_int_t *an, const klp_int_t *ad, const klp_int_t *bn,
             const klp_int_t *bd) {
    if (no == nullptr || dou == nullptr || no == dou) return false;
    scratch_ints<3> t;
    if (!t.ok()) return false;
    if (!klp_int_mul(t[0], an, bd) || !klp_int_mul(t[1], bn, ad) || !klp_int_add(t[0], t[0], t[1]) ||
        !klp_int_mul(t[2], ad, bd))
        return false;
    return klp_int_copy(no, t[0]) && klp_int_copy(dou, t[2]) && rat_reduce(no, dou);
}

// A null table text reads as numerator 0 or denominator 1.
bool rat_set_decstr(klp_int_t *n, klp_int_t *d, const char *num_s, const char *den_s) {
    return klp_int_from_str(n, num_s != nullptr ? num_s : "0", 10) &&
           klp_int_from_str(d, den_s != nullptr ? den_s : "1", 10);
}

}  // namespace klpi

// ---------------------------------------------------------------------------
// SI factor of a unit as a rational

bool klp_unit_to_si_rational(value_unit_t u, klp_int_t *fnum, klp_int_t *fden, klp_int_t *onum, klp_int_t *oden,
                             bool *exact, int32_t *pi_pow) {
    // Outputs the SI factor fnum/fden and offset onum/oden. `exact` stays true unless a table row
    // used is marked inexact. pi_pow is optional; when it is given, pi is kept out of the rational
    // and its total power is returned there.
    if (fnum == nullptr || fden == nullptr || onum == nullptr || oden == nullptr || exact == nullptr) return false;
    *exact = true;
    if (pi_pow != nullptr) *pi_pow = 0;
    // Starts with factor 1 and offset 0/1, so a unit with no components converts as a pure number.
    if (!set_one(fnum) || !set_one(fden) || !klp_int_from_uint32(onum, 0) || !set_one(oden)) return false;
    // A record claiming more components than a unit can hold is malformed;
    // converting only part of it would give a wrong factor.
    if (u.num_components > KLP_UNIT_MAX_COMPONENTS) return false;
    scratch_ints<3> t;
    if (!t.ok()) return false;
    klp_int_t *cn = t[0];
    klp_int_t *cd = t[1];
    klp_int_t *tmp = t[2];
    int64_t pi_sum = 0;
    for (uint32_t i = 0; i < u.num_components; ++i) {
        const value_unit_component_t &c = u.components[i];
        if (!klpi_exponent_in_range(c.exponent)) return false;
        if (!klp_prefix_unit_valid(c.prefix, c.base)) return false;
        const klp_si_conv_entry_t *row = klp_find_si_conv(c.base);
        if (row == nullptr) return false;

        // Rows with a pi-free factor use it when the caller asked for the pi power, and add
        // exponent × the row's pi power to the running sum. Otherwise the row's full factor is
        // used, and it may be inexact.
        if (pi_pow != nullptr && row->pi_num != nullptr && row->pi_den != nullptr) {
            if (!klpi::rat_set_decstr(cn, cd, row->pi_num, row->pi_den)) return false;
            pi_sum += static_cast<int64_t>(c.exponent) * row->pi_pow;
        } else {
            if (!klpi::rat_set_decstr(cn, cd, row->factor_num, row->factor_den)) return false;
            if (!row->exact) *exact = false;
        }
        // The factor is raised to |exponent|, then a negative exponent swaps the numerator and
        // denominator. Example: a/b with exponent -2 becomes b²/a².
        const uint32_t mag = static_cast<uint32_t>(c.exponent < 0 ? -c.exponent : c.exponent);
        if (!int_pow(cn, mag, tmp) || !int_pow(cd, mag, tmp)) return false;
        if (c.exponent < 0) swap_ints(cn, cd);

        // A positive prefix power scales the numerator and a negative one scales the denominator.
        // IEC prefixes work in powers of two, others in powers of ten.
        const int32_t p = klpi_prefix_exp_int(c);
        const bool binary = c.prefix.system == KLP_PREFIX_IEC;
        if (p > 0 && !scale_up(cn, p, binary)) return false;
        if (p < 0 && !scale_up(cd, -p, binary)) return false;

        // The running product is reduced at every step by rat_mul.
        if (!klpi::rat_mul(fnum, fden, fnum, fden, cn, cd)) return false;

        // An offset row is accepted only as the sole component with exponent 1. Its offset is read
        // and the loop ends there.
        if (row->is_affine) {
            if (c.exponent != 1 || u.num_components != 1) return false;
            if (!klpi::rat_set_decstr(onum, oden, row->offset_num, row->offset_den)) return false;
            if (!row->exact) *exact = false;
            break;
        }
    }
    if (pi_pow != nullptr) *pi_pow = static_cast<int32_t>(pi_sum);
    // The offset is read straight from table text, so it is reduced here along with the factor.
    return klpi::rat_reduce(fnum, fden) && klpi::rat_reduce(onum, oden);
}

// ---------------------------------------------------------------------------
// Exact conversion

namespace {

// out := v * 10^sid * 2^iecd, reduced.
bool convert_prefix_only(const klp_int_t *vnum, const klp_int_t *vden, int32_t sid, int32_t iecd, klp_int_t *on,
                         klp_int_t *od) {
    // Example: v = 5/2 with sid = 3 and iecd = 0 gives 5000/2, reduced to 2500/1.
    if (!klp_int_copy(on, vnum) || !klp_int_copy(od, vden)) return false;
    if (klp_int_is_zero(od)) return false;
    if (sid > 0 && !klp_int_mul_pow10(on, sid)) return false;
    if (sid < 0 && !klp_int_mul_pow10(od, -sid)) return false;
    if (iecd > 0 && !klp_int_shl(on, iecd)) return false;
    if (iecd < 0 && !klp_int_shl(od, -iecd)) return false;
    return klpi::rat_reduce(on, od);
}

// Both units are first resolved with pi split off. When their pi powers differ, pi cannot cancel,
// so both are resolved again with pi folded into the factors, which may clear `exact`.
bool convert_through_si(const klp_int_t *vnum, const klp_int_t *vden, value_unit_t from, value_unit_t to,
                        klp_int_t *on, klp_int_t *od, bool *exact) {
    scratch_ints<8> t;
    if (!t.ok()) return false;
    klp_int_t *ffn = t[0], *ffd = t[1], *ofn = t[2], *ofd = t[3];
    klp_int_t *ftn = t[4], *ftd = t[5], *otn = t[6], *otd = t[7];
    bool exf = false;
    bool ext = false;
    int32_t pif = 0;
    int32_t pit = 0;
    if (!klp_unit_to_si_rational(from, ffn, ffd, ofn, ofd, &exf, &pif)) return false;
    if (!klp_unit_to_si_rational(to, ftn, ftd, otn, otd, &ext, &pit)) return false;
    if (pif != pit) {
        // Pi does not cancel: fall back to the approximated factors.
        if (!klp_unit_to_si_rational(from, ffn, ffd, ofn, ofd, &exf, nullptr)) return false;
        if (!klp_unit_to_si_rational(to, ftn, ftd, otn, otd, &ext, nullptr)) return false;
    }
    // The last step divides by the target factor, so a zero factor is refused.
    if (klp_int_is_zero(ftn)) return false;
    // S = v * Ff + Of; X = S - Ot; result = X / Ft.
    if (!klpi::rat_mul(on, od, vnum, vden, ffn, ffd)) return false;
    if (!klpi::rat_add(on, od, on, od, ofn, ofd)) return false;
    // Negates the target offset in place, leaving zero non-negative, so the next addition
    // subtracts it.
    otn->negative = !klp_int_is_zero(otn) && !otn->negative;
    if (!klpi::rat_add(on, od, on, od, otn, otd)) return false;
    // Dividing by Ft is done by multiplying by its reciprocal, ftd/ftn. Example: v = 5, Ff = 1,
    // both offsets 0 and Ft = 1000 give 5/1000, which is 1/200.
    if (!klpi::rat_mul(on, od, on, od, ftd, ftn)) return false;
    *exact = exf && ext;
    return true;
}

}  // namespace

// Tries three paths in order: identical units (copy and reduce), a pure prefix difference (exact
// scaling), and compatible units through SI. Any other pair fails. *exact stays false on failure.
extern "C" bool klp_unit_convert_rational(const klp_int_t *vnum, const klp_int_t *vden, value_unit_t from,
                                          value_unit_t to, klp_int_t *out_num, klp_int_t *out_den, bool *exact) {
    if (vnum == nullptr || vden == nullptr || out_num == nullptr || out_den == nullptr || exact == nullptr)
        return false;
    if (out_num == out_den) return false;
    *exact = false;
    // Work in scratch so that the outputs may be the inputs.
    scratch_ints<2> t;
    if (!t.ok()) return false;
    klp_int_t *on = t[0];
    klp_int_t *od = t[1];
    bool ex = false;
    int32_t sid = 0;
    int32_t iecd = 0;
    if (klp_unit_equal(from, to)) {
        if (!klp_unit_structurally_valid(from)) return false;
        if (!klp_int_copy(on, vnum) || !klp_int_copy(od, vden) || !klpi::rat_reduce(on, od)) return false;
        ex = true;
    } else if (klp_unit_prefix_only_delta(from, to, &sid, &iecd)) {
        if (!convert_prefix_only(vnum, vden, sid, iecd, on, od)) return false;
        ex = true;
    } else if (klp_units_compatible(from, to)) {
        if (!convert_through_si(vnum, vden, from, to, on, od, &ex)) return false;
    } else {
        return false;
    }
    // The outputs are written only after every step has succeeded, so a failure leaves them
    // unchanged.
    if (!klp_int_copy(out_num, on) || !klp_int_copy(out_den, od)) return false;
    *exact = ex;
    return true;
}

// ---------------------------------------------------------------------------
// Double factor and double conversion

namespace {

bool any_affine_component(const value_unit_t &u) {
    // The count is clamped so a malformed count never reads past the component array; bases with
    // no table row are skipped.
    const uint32_t n = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    for (uint32_t i = 0; i < n; ++i) {
        const klp_si_conv_entry_t *row = klp_find_si_conv(u.components[i].base);
        if (row != nullptr && row->is_affine) return true;
    }
    return false;
}

// A pure prefix difference gives 10^sid·2^iecd. For other compatible units, the scaled SI factors
// are divided. When an offset unit is involved, *requires_affine is set, and the factor alone is
// returned only when both units have offsets and the offsets agree within tolerance.
double convert_factor(value_unit_t a, value_unit_t b, bool *ok, bool *requires_affine) {
    *ok = false;
    *requires_affine = false;
    int32_t sid = 0;
    int32_t iecd = 0;
    if (klp_unit_prefix_only_delta(a, b, &sid, &iecd)) {
        // 10^sid * 2^iecd rounded once to the nearest double.
        klpi_si_product_t p = klpi_si_product_one();
        p.dec = sid;
        p.bin = iecd;
        double f = 0.0;
        if (!klpi_si_product_to_double(p, &f)) return 0.0;
        *requires_affine = any_affine_component(a);
        *ok = true;
        return f;
    }
    if (!klp_units_compatible(a, b)) return 0.0;
    klpi_scaled_t sa{};
    klpi_scaled_t sb{};
    bool aff_a = false;
    bool aff_b = false;
    double off_a = 0.0;
    double off_b = 0.0;
    if (!klpi_unit_si_scaled(a, &sa, &aff_a, &off_a) || !klpi_unit_si_scaled(b, &sb, &aff_b, &off_b)) return 0.0;
    double f = 0.0;
    if (sb.m == 0.0 || !klpi_scaled_to_double(klpi_scaled_div(sa, sb), &f)) return 0.0;
    if (!aff_a && !aff_b) {
        *ok = true;
        return f;
    }
    *requires_affine = true;
    // An offset unit paired with a plain one fails here with *requires_affine set, which
    // klp_unit_convert_value reads to switch to the offset formula.
    if (aff_a != aff_b) return 0.0;
    // The tolerance is relative 2^-52 plus an absolute 2^-52. Offsets equal within it cancel, so
    // the factor alone converts.
    const double eps = 0x1p-52;
    if (std::fabs(off_a - off_b) <= std::fabs(off_a + off_b) * eps + eps) {
        *ok = true;
        return f;
    }
    return 0.0;
}

}  // namespace

// Both out-params are optional, and failure always returns 0.0.
extern "C" double klp_unit_convert_factor(value_unit_t a, value_unit_t b, bool *ok, bool *requires_affine) {
    bool good = false;
    bool affine = false;
    const double f = convert_factor(a, b, &good, &affine);
    if (ok != nullptr) *ok = good;
    if (requires_affine != nullptr) *requires_affine = affine;
    return good ? f : 0.0;
}

// Identical units pass the value through unchanged. Otherwise the factor is used when possible.
// When the failure involves offsets, the value goes through SI: (v·ff + off_f - off_t)/ft.
// Example: v = 10, ff = 1, off_f = 5, off_t = 1 and ft = 2 give 7.
extern "C" bool klp_unit_convert_value(double value, value_unit_t from, value_unit_t to, double *out) {
    double result = 0.0;
    if (klp_unit_equal(from, to)) {
        if (!klp_unit_structurally_valid(from)) return false;
        result = value;
    } else {
        bool ok = false;
        bool affine = false;
        const double f = convert_factor(from, to, &ok, &affine);
        if (ok) {
            result = value * f;
        } else {
            if (!affine) return false;
            bool aff_f = false;
            bool aff_t = false;
            double off_f = 0.0;
            double off_t = 0.0;
            bool ok_f = false;
            bool ok_t = false;
            const double ff = klp_unit_to_si_factor(from, &aff_f, &off_f, &ok_f);
            const double ft = klp_unit_to_si_factor(to, &aff_t, &off_t, &ok_t);
            if (!ok_f || !ok_t || ft == 0.0) return false;
            result = (value * ff + off_f - off_t) / ft;
        }
    }
    // `out` is optional; the call still reports success without it.
    if (out != nullptr) *out = result;
    return true;
}

// ---------------------------------------------------------------------------
// Rational text

namespace {

constexpr uint32_t max_fraction_digits = 1000000;

// The digit character of value d in base, as the integer printer writes it;
// 0 when it is not a single character or the printer fails.
char digit_char(uint32_t d, uint32_t base, char *cache) {
    // Wraps d in a one-limb integer on the stack (zero has no used limb) and prints it. Only a
    // one-character result counts. The cache, sized for base 85, keeps each printed digit.
    if (cache[d] != 0) return cache[d];
    uint32_t limb = d;
    klp_int_t v{};
    v.limbs = &limb;
    v.nlimbs = 1;
    v.nused = d != 0 ? 1 : 0;
    char text[8];
    if (klp_int_to_str(&v, text, sizeof text, base) != 1) return 0;
    cache[d] = text[0];
    return text[0];
}

// Returns the text length, -1 on failure, -2 when the expansion does not terminate (or has any
// fraction in base 85), and -3 when the buffer is too small.
int rational_to_str(const klp_int_t *num, const klp_int_t *den, uint32_t base, char *buf, size_t bufsize) {
    scratch_ints<4> t;
    if (!t.ok()) return -1;
    klp_int_t *n = t[0], *d = t[1], *q = t[2], *dig = t[3];
    if (!klp_int_copy(n, num) || !klp_int_copy(d, den)) return -1;
    if (!klpi::rat_reduce(n, d)) return -1;
    const bool negative = n->negative;
    n->negative = false;
    if (negative && (base == 64 || base == 85)) return -1;

    char alphabet[85] = {};
    const char zero = digit_char(0, base, alphabet);
    if (zero == 0) return -1;

    // n becomes the remainder.
    if (!klp_int_divrem(q, n, n, d)) return -1;
    const bool has_fraction = !klp_int_is_zero(n);
    if (has_fraction && base == 85) return -2;

    uint32_t k = 0;
    if (has_fraction) {
        // The expansion terminates when every prime of the denominator divides
        // the base; it then has max over those primes p of ceil(v_p(d) / e_p)
        // digits, where p^e_p is p's power in the base. Counting by primes
        // costs a few passes over d per prime, whatever its size, so a huge
        // denominator is answered (too long, or no expansion) at once.
        scratch_ints<2> s;
        if (!s.ok()) return -1;
        klp_int_t *m = s[0], *t = s[1];
        if (!klp_int_copy(m, d)) return -1;
        m->negative = false;
        uint64_t digits = 0;
        uint32_t rest = base;
        // Trial division factors the base into primes p^e. For each prime, v counts how many times
        // p divides d, and ceil(v/e) digits are needed. Example: base 10, d = 8 gives p = 2, e =
        // 1, v = 3, so 3 digits, and 1/8 = 0.125.
        for (uint32_t p = 2; rest > 1; ++p) {
            if (rest % p != 0) continue;
            uint32_t e = 0;
            while (rest % p == 0) {
                rest /= p;
                ++e;
            }
            // Strip p from m: first in the largest power of p that fits 32
            // bits, then one p at a time.
            uint32_t chunk = p, chunk_exp = 1;
            // The largest 32-bit power of p; for p = 2 this is 2^31 with chunk_exp 31.
            while (chunk <= UINT32_MAX / p) {
                chunk *= p;
                ++chunk_exp;
            }
            uint64_t v = 0;
            for (const auto &[divisor, step] : {std::pair{chunk, chunk_exp}, std::pair{p, 1u}}) {
                for (;;) {
                    if (!klp_int_copy(t, m)) return -1;
                    // Dividing a copy means an inexact division leaves m intact. A nonzero
                    // remainder ends the stripping for that divisor, and the swap keeps the
                    // quotient in m.
                    if (klp_int_div_u32(t, divisor) != 0) break;
                    std::swap(m, t);
                    v += step;
                }
            }
            // (v + e - 1)/e is ceil(v/e). Example: base 16 (2^4) and d = 32 (2^5) give ceil(5/4) =
            // 2, and 1/32 = 0.08 in hex.
            digits = std::max<uint64_t>(digits, (v + e - 1) / e);
        }
        // Whatever is left of d has a prime that does not divide the base, so the expansion
        // repeats forever. Example: d = 3 in base 10.
        if (!is_one(m)) return -2;
        if (digits > max_fraction_digits) return -1;
        k = static_cast<uint32_t>(digits);
    }

    const uint32_t qbits = klp_int_bitlen(q);
    const size_t qcap = klp_int_str_bufsize(qbits > 0 ? qbits : 1, base);
    klpi::unique_free<char> qtext(static_cast<char *>(klpi::xmalloc(qcap)));
    if (!qtext) return -1;
    const uint32_t qlen = klp_int_to_str(q, qtext.get(), qcap, base);
    if (qlen == 0xFFFFFFFFu) return -1;

    // The size counts the sign, the integer digits and the terminator, plus the point and k digits
    // when there is a fraction.
    const size_t need = (negative ? 1u : 0u) + static_cast<size_t>(qlen) + 1 + (has_fraction ? k + 1u : 0u);
    if (bufsize < need) return -3;
    if (need - 1 > static_cast<size_t>(INT32_MAX)) return -1;

    size_t o = 0;
    if (negative) buf[o++] = '-';
    std::memcpy(buf + o, qtext.get(), qlen);
    o += qlen;
    if (has_fraction) {
        const size_t point = o;
        buf[o++] = '.';
        // Long division: the remainder times the base, divided by d, gives the next digit and the
        // new remainder.
        for (uint32_t i = 0; i < k; ++i) {
            uint32_t v = 0;
            if (!klp_int_mul_u32(n, base) || !klp_int_divrem(dig, n, n, d) || !klp_int_to_uint32(dig, &v) ||
                v >= base)
                return -1;
            const char c = digit_char(v, base, alphabet);
            if (c == 0) return -1;
            buf[o++] = c;
        }
        while (o > point + 1 && buf[o - 1] == zero) --o;
        if (o == point + 1) o = point;
    }
    buf[o] = '\0';
    return static_cast<int>(o);
}

}  // namespace

extern "C" int klp_rational_to_str(const klp_int_t *num, const klp_int_t *den, uint32_t base, char *buf,
                                   size_t bufsize, bool *exact) {
    // *exact becomes true only when text was produced.
    if (exact != nullptr) *exact = false;
    if (num == nullptr || den == nullptr || buf == nullptr || bufsize < 2 || !klp_rational_base_valid(base))
        return -1;
    const int r = rational_to_str(num, den, base, buf, bufsize);
    if (r >= 0 && exact != nullptr) *exact = true;
    return r;
}

extern "C" uint64_t klp_rational_str_bufsize(const klp_int_t *num, const klp_int_t *den, uint32_t base) {
    if (num == nullptr || den == nullptr || !klp_rational_base_valid(base)) return 0;
    const uint32_t nbits = klp_int_bitlen(num);
    const uint64_t nb = nbits > 0 ? nbits : 1;
    uint64_t b;
    // b is the whole number of bits each digit carries at least, so ceil(nb/b) bounds the
    // numerator's digits. Example: a 10-bit numerator in base 10 (b = 3) gives 4 digits plus 2.
    // The denominator adds its bit length plus 3, or 4 when it is zero.
    if (base <= 3) b = 1;
    else if (base <= 7) b = 2;
    else if (base <= 15) b = 3;
    else if (base <= 31) b = 4;
    else if (base <= 63) b = 5;
    else b = 6;
    uint64_t size = (nb + b - 1) / b + 2;
    size += klp_int_is_zero(den) ? 4 : static_cast<uint64_t>(klp_int_bitlen(den)) + 3;
    return size;
}
