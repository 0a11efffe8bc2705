// Internals of the float module: an uncapped natural-number vector, the
// rounding core shared by the readers, the printer and the IEEE conversions,
// and the text scanner.
#ifndef KLP_FLOAT_IMPL_H
#define KLP_FLOAT_IMPL_H

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2_MATH__)
#include <xmmintrin.h>
#endif

#include "klp_alloc.h"
#include "klp_fast_paths.h"
#include "klp_float.h"
#include "klp_int.h"

namespace klpf {

// Largest vector the module forms (2^22 limbs, 134M bits): anything larger
// is refused like a failed allocation.
constexpr uint32_t kBnMaxLimbs = 1u << 22;

// Decimal exponents (value 0.d1d2... x 10^x) beyond which a decimal text is
// taken as infinity or zero without computing it.
constexpr int64_t kDecExpMax = 100001;
constexpr int64_t kDecExpMin = -99999;

// Growable natural number of 32-bit limbs without the 1024-limb cap of
// klp_int_t. Operations return false only on memory shortage.
struct Bn {
    uint32_t *limbs = nullptr;
    uint32_t cap = 0;
    uint32_t n = 0;  // used limbs, normalised

    Bn() = default;
    ~Bn() { klpi::xfree(limbs); }
    Bn(const Bn &) = delete;
    Bn &operator=(const Bn &) = delete;

    bool reserve(uint64_t need) noexcept;
    bool is_zero() const noexcept { return n == 0; }
    void clear() noexcept { n = 0; }
    void trim() noexcept {
        while (n > 0 && limbs[n - 1] == 0) --n;
    }
    bool set_u64(uint64_t v) noexcept;
    bool assign(const Bn &o) noexcept;
    bool assign_limbs(const uint32_t *p, uint64_t count) noexcept;
    // *this := *this x m + add
    bool mul_add_small(uint32_t m, uint32_t add) noexcept;
    // *this := *this / d, returns the remainder (d != 0)
    uint32_t div_small(uint32_t d) noexcept;
    // *this -= 1 (non-zero value)
    void sub_one() noexcept;
    bool shl(uint64_t bits) noexcept;
    void shr(uint64_t bits) noexcept;
    // Whether any of the low `bits` bits is set.
    bool low_bits_set(uint64_t bits) const noexcept;
    uint64_t bitlen() const noexcept;
    int bit(uint64_t i) const noexcept;
    // Exactly 2^k for some k.
    bool is_pow2() const noexcept;
};

int cmp(const Bn &a, const Bn &b) noexcept;
// out := a x b (out distinct from a and b).
bool mul(Bn &out, const Bn &a, const Bn &b) noexcept;
// q := a / b, r := a mod b (b != 0; q and r distinct from a, b and each other).
bool divrem(Bn &q, Bn &r, const Bn &a, const Bn &b) noexcept;
// out := 5^k.
bool pow5(Bn &out, uint64_t k) noexcept;
// x := x x 5^k.
bool mul_pow5(Bn &x, uint64_t k) noexcept;

// Copies between vectors and big-integer records (magnitudes only).
bool bn_from_int(Bn &out, const klp_int_t *n) noexcept;
bool bn_to_int(klp_int_t *out, const Bn &b) noexcept;

// Mantissa words of a float record to and from a vector.
bool bn_from_mant(Bn &out, const klp_float_t *f) noexcept;
void bn_to_mant(klp_float_t *f, const Bn &b) noexcept;

// --------------------------------------------------------------- rounding ---

// The target of a rounding: P significant bits, results S x 2^q with
// q >= qmin (qmin = INT64_MIN: no lower bound; an IEEE format bounds it at
// its subnormal quantum).
struct Target {
    uint32_t prec;
    int64_t qmin = INT64_MIN;
    // Largest exponent of the top bit that stays finite (INT64_MAX: none);
    // lets obviously overflowing texts skip the exact computation.
    int64_t top_max = INT64_MAX;
};

// Rounds num / den x 2^scale (num, den > 0) to the target: S x 2^q with
// S < 2^P, and S >= 2^(P-1) unless q == qmin (S may then be 0).
bool round_ratio(const Bn &num, const Bn &den, int64_t scale, const Target &t, Bn &S, int64_t &q) noexcept;

// Rounds the exact value m x 2^b (m > 0) to the target.
bool round_dyadic(const Bn &m, int64_t b, const Target &t, Bn &S, int64_t &q) noexcept;

// ------------------------------------------------------------- exponents ---

// Exponents of regular records: INT64_MIN, then INT64_MIN + 4 up to
// INT64_MAX; the three values between are the sentinels of zero, NaN and
// infinity. Exponents computed for a record go through exp_add, so that no
// arithmetic overflows and none steps onto a sentinel.
enum class ExpFit { ok, above, below };

// e + d as a record exponent into out: `above` past INT64_MAX, `below` under
// INT64_MIN or on a sentinel (out then unchanged).
constexpr ExpFit exp_add(int64_t e, int64_t d, int64_t &out) noexcept {
    const __int128 s = static_cast<__int128>(e) + d;
    if (s > INT64_MAX) return ExpFit::above;
    if (s < INT64_MIN || (s > INT64_MIN && s <= KLP_FLOAT_EXP_INF)) return ExpFit::below;
    out = static_cast<int64_t>(s);
    return ExpFit::ok;
}

// f := (-1)^neg x S x 2^q with S of exactly P bits (f's precision); a value
// past the largest exponent becomes infinity, one below the smallest zero.
void store_rounded(klp_float_t *f, bool neg, const Bn &S, int64_t q) noexcept;

// ------------------------------------------------------------------ text ---

// A scanned float text.
enum class TextKind { invalid, nan, inf, number };

struct ScannedText {
    TextKind kind = TextKind::invalid;
    bool neg = false;
    bool hex = false;
    const char *mant = nullptr;      // first mantissa character (after any 0x)
    const char *mant_end = nullptr;  // end of the mantissa ('.' included inside)
    const char *first = nullptr;     // first significant digit; null when all zero
    int64_t exp = 0;                 // written exponent, saturated at +-2^50
    int64_t x = 0;                   // decimal: value = 0.d1d2... x 10^x
    int64_t int_digits = 0;          // digits before the point
    int64_t frac_digits = 0;         // digits after the point
};

// Scans and validates s in base 10 or 16 (blanks, sign, special words,
// mantissa, exponent, end of text).
ScannedText scan_text(const char *s, uint32_t base) noexcept;

// Outcome of a conversion of scanned text into a target.
enum class Conv { ok, zero, inf, nomem };

// Rounds a scanned decimal number to the target, correct in every case: the
// leading digits give an estimate that is then settled against the whole
// text.
Conv decimal_round(const ScannedText &t, const Target &tg, Bn &S, int64_t &q) noexcept;
// Rounds a scanned hexadecimal number to the target (exactly). Exponents
// beyond +-2^40 give inf or zero.
Conv hex_round(const ScannedText &t, const Target &tg, Bn &S, int64_t &q) noexcept;
// Moves S x 2^q, rounded to the target from the decimal text, until it is the
// correctly rounded value of the text.
Conv settle_decimal(const ScannedText &t, const Target &tg, Bn &S, int64_t &q) noexcept;

// Compares L x 2^sh with R (L, R > 0): -1, 0 or 1, or 2 on memory shortage.
int cmp_shifted(const Bn &L, int64_t sh, const Bn &R) noexcept;

// The last power of five formed, kept for repeated comparisons at one scale.
struct Pow5Cache {
    Bn p;
    uint64_t k = UINT64_MAX;
    // 5^k, or null on memory shortage.
    const Bn *get(uint64_t kk) noexcept;
};

// Compares T x 10^k with m x 2^b exactly (T, m > 0): -1, 0 or 1, or 2 on
// memory shortage.
int cmp_dec_dyadic(const Bn &T, int64_t k, const Bn &m, int64_t b, Pow5Cache &cache) noexcept;

// Compares the decimal text with the dyadic m x 2^b exactly: -1, 0, 1, or 2
// on memory shortage. Leading digits decide unless the dyadic lies within
// their last unit; then more digits are taken.
int cmp_text_dyadic(const ScannedText &t, const Bn &m, int64_t b, Pow5Cache &cache) noexcept;

// Decimal digits of the integer X > 0 without leading or trailing zeros, in a
// malloc'd buffer: X = 0.digits x 10^y.
struct Decimal {
    klpi::unique_free<char> digits;
    size_t len = 0;
    int64_t y = 0;
};
bool int_to_decimal(const Bn &X, Decimal &out) noexcept;

// X := the integer of the n decimal digits at p (no separators).
bool bn_from_digits(Bn &X, const char *p, size_t n) noexcept;

// ------------------------------------------------------------ fast paths ---
// Common formats are read and printed through the standard binary32/64
// conversions and 64- or 128-bit integers when the result is certain to
// equal the general algorithm's; every other case takes the general
// algorithm. The library's one fast-path switch turns all of them off, so
// both can be compared.
using klpi::fast_paths_on;
using klpi::set_fast_paths;

// Rounds the positive finite double d to P bits (1 <= P <= 53), results S x
// 2^q with q >= qmin (S may then have fewer bits, or be 0). False when d lies
// exactly on a midpoint of the target, where the exact text must decide.
// Exact for the text d was read from when every target midpoint near d is
// itself a double: the caller ensures that.
inline bool fast_round_double(double d, uint32_t prec, int64_t qmin, uint64_t &S, int64_t &q) noexcept {
    if (prec < 1 || prec > 53 || !(d > 0) || !std::isfinite(d)) return false;
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    const int64_t be = static_cast<int64_t>(u >> 52);
    uint64_t m = u & ((uint64_t{1} << 52) - 1);
    int64_t k;  // d = m x 2^k
    if (be == 0) {
        k = -1074;
    } else {
        m |= uint64_t{1} << 52;
        k = be - 1075;
    }
    const int64_t top = 63 - __builtin_clzll(m) + k;  // exponent of the top bit
    int64_t qt = top - static_cast<int64_t>(prec) + 1;
    if (qt < qmin) qt = qmin;
    const int64_t shift = qt - k;
    if (shift <= 0) {
        // Every bit is kept.
        S = m << (-shift);
        q = qt;
        return true;
    }
    if (shift > 63) {
        // Below half a unit of the target (m < 2^53 <= 2^(shift - 1)).
        S = 0;
        q = qt;
        return true;
    }
    const uint64_t half = uint64_t{1} << (shift - 1);
    const uint64_t rem = m & ((half << 1) - 1);
    if (rem == half) return false;
    S = (m >> shift) + (rem > half ? 1 : 0);
    // A carry into bit P: the even value 2^P, one bit shorter.
    const uint64_t carry = S >> prec;
    S >>= carry;
    q = qt + static_cast<int64_t>(carry);
    return true;
}

// Reads a decimal text (blanks, sign, digits with an optional point and
// exponent) at s through the standard binary64 reader: its magnitude's
// nearest double, positive and finite, and its sign. False for any other
// text or result, and while the processor does not round to nearest: the
// general algorithm then reads it.
bool fast_text_to_double(const char *s, double &d, bool &neg) noexcept;
// True while the processor rounds doubles to nearest without flushing
// subnormals. The quickest readers multiply and divide doubles in the
// current mode, so they run only while it is the default (the general
// readers never depend on it). Inline: one register read per number.
inline bool default_fp_mode() noexcept {
#if defined(__SSE2_MATH__)
    // Doubles are computed in SSE registers: rounding control, flush to zero
    // and denormals-are-zero must all be clear.
    return (_mm_getcsr() & 0xE040u) == 0;
#else
    return std::fegetround() == FE_TONEAREST;
#endif
}

// The shortest decimal text that reads back to the regular f (at most 53
// bits of precision) in the printer's form, chosen as the general printer
// chooses it, into out (at least 48 bytes, no NUL): its length, or -1 when
// f is not served.
constexpr size_t kFastTextMax = 48;
int fast_shortest_text(const klp_float_t *f, char *out) noexcept;

}  // namespace klpf

// ---------------------------------------------------- module entry points ---
// Used by the other numeric conversions and by the reader and writer.

// Results of klpf_parse_rational.
enum {
    KLPF_RAT_OK = 0,
    KLPF_RAT_NAN = 1,
    KLPF_RAT_INF = 2,
    KLPF_RAT_ZERO = 3,
    KLPF_RAT_UNDERFLOW = 4,
    KLPF_RAT_ERROR = 5
};

// Exact rational of a decimal or hexadecimal text into the magnitudes num and
// den (heap records), with its sign in *neg_out. sig_bits 0 keeps every digit
// that fits; otherwise digits stop once num reaches the budget, and a final
// sticky digit 1 stands for any non-zero digit dropped (*dropped_out).
int klpf_parse_rational(const char *s, uint32_t base, bool *neg_out, klp_int_t *num, klp_int_t *den,
                        uint32_t sig_bits, bool *dropped_out);

// f := num / den (positive magnitudes), correctly rounded, with sign neg. On
// memory shortage f becomes a signed zero and the call fails.
bool klpf_rational_to_float(klp_float_t *f, bool neg, const klp_int_t *num, const klp_int_t *den);

// Packs the limbs of Q into f's words (cleared first; extra limbs ignored).
void klpf_store_mant(klp_float_t *f, const klp_int_t *Q);
// Unpacks f's words into M (up to M's capacity) and normalises.
void klpf_load_mant_bvint(const klp_float_t *f, klp_int_t *M);

// Moves a regular f, rounded from the decimal text s, to the correctly
// rounded value of s. False on memory shortage (f unchanged).
bool klpf_float_settle_decimal(klp_float_t *f, const char *s);

// The shortest round-trip decimal text of a regular f; the length or -1.
int klpf_to_str_dec(const klp_float_t *f, char *buf, size_t bufsize);
// The same digits found by reading every candidate back with
// klp_float_from_str (the slow reference for the interval test above).
int klpf_to_str_dec_readback(const klp_float_t *f, char *buf, size_t bufsize);

// Widest fraction field of an IEEE binary image: the significand, hidden bit
// included, must fit the float module's precision limit.
constexpr uint32_t kIeeeMaxFractionBits = KLP_FLOAT_MAX_PREC - 1;

// Whether an IEEE binary geometry is supported: 1..31 exponent bits, at most
// kIeeeMaxFractionBits fraction bits, and sign, exponent and fraction fitting
// in bits32 32-bit words. Every exponent computation on such a geometry fits
// in 64 bits for any 32-bit bias.
bool klpf_ieee_geom_ok(uint32_t exp_bits, uint32_t man_bits, int32_t bits32);

// Image of a finite non-zero f (the words already cleared by the caller).
// Degrades to a signed zero on memory shortage.
void klpf_to_ieee_bin_direct(const klp_float_t *f, uint32_t exp_bits, uint32_t man_bits, int32_t bias,
                             uint32_t *bits);

// Moves the image, rounded from the decimal text s, to the correctly rounded
// image of s (sign kept). False on memory shortage or a refused geometry.
bool klpf_ieee_settle_decimal(const char *s, int exp_bits, int man_bits, int bias, uint32_t *bits);

// Image of (-1)^neg x num / den in an IEEE binary geometry (num may be 0).
void klpf_rational_to_ieee_bin(bool neg, const klp_int_t *num, const klp_int_t *den, int exp_bits, int man_bits,
                               int bias, uint32_t *bits, int nwords);
// ------------------------------------------------------------ fixed point ---

// Writes f as an N-bit two's-complement fixed-point value with F fraction
// bits (N = total_bits, 1 to 256) into ceil(N/32) words of bits, rounded to
// nearest, ties to even. Out of range (infinities included): saturating mode
// writes the largest or smallest value, otherwise 0 and *overflow_out. A
// null record, zero or NaN give 0. Another width writes nothing and reports
// overflow.
void klpf_to_fix_core(const klp_float_t *f, uint32_t total_bits, uint32_t frac_bits, uint32_t *bits, bool saturate,
                      bool *overflow_out);

// Quick look at a plain decimal text: clearly small enough, clearly too
// large, or undecided.
enum { KLPF_MAG_UNDECIDED = 0, KLPF_MAG_FITS = 1, KLPF_MAG_TOO_LARGE = 2 };
int klpf_dec_magnitude(const char *s, uint32_t total_bits, uint32_t frac_bits);

// Exact test of a decimal or hexadecimal text against an N-bit type with F
// fraction bits (1 <= N <= 4096, F < N): yes, no, or undecided (text that is
// not a number, memory shortage, another width). A failed allocation may
// also cut the reading of the number short and give either answer: callers
// watch for one (klpi::fix_range_fit does).
enum { KLPF_FIT_UNDECIDED = 0, KLPF_FIT_YES = 1, KLPF_FIT_NO = 2 };
int klpf_fix_fits_exact(const char *s, uint32_t base, uint32_t total_bits, uint32_t frac_bits);

// Text to a binary64 image.
void klpf_strtoieee_b64(const char *s, uint32_t base, uint64_t *image);

#endif
