// Decimal interchange: decimal text and binary floats to decimal16 ...
// decimal256 images and back. Every conversion rounds half to even; values
// of any magnitude are computed exactly with the float module's uncapped
// vectors and its rounding core.
#include "klp_float_dec.h"

#include <climits>
#include <cstring>
#include <utility>

#include "klp_float_impl.h"
#include "klp_int_impl.h"

using namespace klpf;

bool klpf_dec_karatsuba = true;

namespace {

// Significant digits the strict reader keeps before rounding to odd.
constexpr int kKeptDigits = 160;
// Written exponents beyond this magnitude end the reading of the exponent.
constexpr int64_t kWrittenExpLimit = 100000000;
// Decimal exponents of a PNum are held within +-kDexClamp: every coefficient
// the readers form has at most 160 digits, so beyond that a value is
// infinite or zero in every format just the same.
constexpr int64_t kDexClamp = 1000000000;
// Digits carried from a binary float into the rounding (p + 4).
constexpr int kCarryExtra = 4;
// Decimal digits the coefficient storage can hold, with room for one chunk.
constexpr int kMaxDigits = static_cast<int>(kPNumLimbs) * 10 + 16;

constexpr uint32_t kPow10[10] = {1u,      10u,      100u,      1000u,      10000u,
                                 100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The word w in any letter case, then the end of the text.
bool word_at_end(const char *p, const char *w) {
    for (; *w != '\0'; ++p, ++w)
        if (lower(*p) != *w) return false;
    return *p == '\0';
}

// Decimal digits (values 0-9, most significant first) of a coefficient.
struct Digits {
    uint8_t d[kMaxDigits];
    int n = 0;
};

// Digits of the n limbs at p (at most kPNumLimbs); zero gives no digits.
void limbs_to_digits(const uint32_t *p, uint32_t n, Digits &out) {
    uint32_t tmp[kPNumLimbs];
    n = klpi::limbs_len(p, n);
    if (n > kPNumLimbs) n = kPNumLimbs;
    if (n > 0) std::memcpy(tmp, p, sizeof(uint32_t) * n);
    uint8_t rev[kMaxDigits];
    int k = 0;
    while (n > 0) {
        uint32_t r = klpi::limbs_div_small(tmp, n, 1000000000u);
        n = klpi::limbs_len(tmp, n);
        for (int i = 0; i < 9; ++i) {
            rev[k++] = static_cast<uint8_t>(r % 10);
            r /= 10;
        }
    }
    while (k > 0 && rev[k - 1] == 0) --k;
    out.n = k;
    for (int i = 0; i < k; ++i) out.d[i] = rev[k - 1 - i];
}

// Layout facts of a format.
struct Layout {
    const DecFmt &f;
    bool two_form;
    int64_t emax;  // largest biased exponent

    explicit Layout(const DecFmt &fmt) : f(fmt) {
        const int64_t w = fmt.exp_bits;
        two_form = w >= 3 && static_cast<int64_t>(fmt.bias) == 3 * (int64_t{1} << (w - 3)) + fmt.max_coeff_digs - 2;
        emax = two_form ? 3 * (int64_t{1} << (w - 2)) - 1 : (int64_t{1} << w) - 2;
    }
};

void set_bit(uint32_t *bits, uint32_t i) { bits[i / 32] |= 1u << (i % 32); }
uint32_t get_bit(const uint32_t *bits, uint32_t i) { return (bits[i / 32] >> (i % 32)) & 1u; }

// Writes v < 2^width (width <= 32) at bit `pos`.
void put_field(uint32_t *bits, uint32_t pos, uint32_t width, uint64_t v) {
    const uint32_t wi = pos / 32, sh = pos % 32;
    bits[wi] |= static_cast<uint32_t>(v << sh);
    if (sh + width > 32) bits[wi + 1] |= static_cast<uint32_t>(v >> (32 - sh));
}

// The width bits (width <= 32) at bit `pos`.
uint64_t get_field(const uint32_t *bits, uint32_t pos, uint32_t width) {
    const uint32_t wi = pos / 32, sh = pos % 32;
    uint64_t v = bits[wi] >> sh;
    if (sh + width > 32) v |= static_cast<uint64_t>(bits[wi + 1]) << (32 - sh);
    return v & ((uint64_t{1} << width) - 1);
}

// ORs the low `count` bits of the limbs at src into dst.
void or_low_bits(uint32_t *dst, const uint32_t *src, uint32_t count) {
    for (uint32_t i = 0; i < count / 32; ++i) dst[i] |= src[i];
    if (count % 32 != 0) dst[count / 32] |= src[count / 32] & ((1u << (count % 32)) - 1);
}

// The special patterns, without the sign.
void put_inf(const Layout &L, uint32_t *bits) {
    const uint32_t T = static_cast<uint32_t>(L.f.total_bits);
    if (L.two_form) {
        for (uint32_t i = 2; i <= 5; ++i) set_bit(bits, T - i);
    } else {
        put_field(bits, static_cast<uint32_t>(L.f.coeff_bits), static_cast<uint32_t>(L.f.exp_bits),
                  (uint64_t{1} << L.f.exp_bits) - 1);
    }
}

void put_nan(const Layout &L, uint32_t *bits) {
    put_inf(L, bits);
    const uint32_t T = static_cast<uint32_t>(L.f.total_bits);
    set_bit(bits, L.two_form ? T - 6 : static_cast<uint32_t>(L.f.coeff_bits) - 1);
}

void put_sign(const Layout &L, uint32_t *bits, bool neg) {
    if (neg) set_bit(bits, static_cast<uint32_t>(L.f.total_bits) - 1);
}

// Writes the finite value c x 10^(be - bias) (c the digit string, at most
// max_coeff_digs digits, be a valid biased exponent).
void put_finite(const Layout &L, uint32_t *bits, const uint8_t *c, int len, int64_t be) {
    uint32_t co[8] = {};  // 70 digits need at most 233 bits
    uint32_t n = 0;
    for (int i = 0; i < len; ++i) {
        const uint32_t carry = klpi::limbs_mul_add_small(co, n, 10, c[i]);
        if (carry != 0) co[n++] = carry;
    }
    n = klpi::limbs_len(co, 8);
    const uint32_t cb = static_cast<uint32_t>(L.f.coeff_bits);
    uint32_t bl = 0;
    if (n > 0) bl = 32 * (n - 1) + 32 - static_cast<uint32_t>(__builtin_clz(co[n - 1]));
    const uint32_t T = static_cast<uint32_t>(L.f.total_bits);
    const uint32_t w = static_cast<uint32_t>(L.f.exp_bits);
    if (bl <= cb) {
        put_field(bits, cb, w, static_cast<uint64_t>(be));
        or_low_bits(bits, co, bl);
    } else {
        // Form 2: the coefficient is 2^c plus its low c - 2 bits.
        set_bit(bits, T - 2);
        set_bit(bits, T - 3);
        put_field(bits, cb - 2, w, static_cast<uint64_t>(be));
        or_low_bits(bits, co, cb - 2);
    }
}

// Rounds (-1)^neg x c x 10^x (the digit string c of len digits, leading
// digit non-zero or len 0, modified in place) into the format and writes the
// image into words already cleared.
void round_into(const Layout &L, bool neg, uint8_t *c, int len, int64_t x, uint32_t *bits) {
    put_sign(L, bits, neg);
    const int64_t p = L.f.max_coeff_digs;
    const int64_t bias = L.f.bias;
    if (len == 0) return;
    // The surplus digits, or more below the smallest exponent.
    int64_t drop = len - p;
    if (-(x + bias) > drop) drop = -(x + bias);
    if (drop > 0) {
        // Below a tenth of the smallest unit: zero at once, however far.
        if (drop > len) return;
        const int keep = len - static_cast<int>(drop);
        const uint8_t rd = c[keep];
        bool sticky = false;
        for (int i = keep + 1; i < len && !sticky; ++i) sticky = c[i] != 0;
        const bool odd = keep > 0 && (c[keep - 1] & 1u) != 0;
        len = keep;
        x += drop;
        if (rd > 5 || (rd == 5 && (sticky || odd))) {
            int i = len - 1;
            while (i >= 0 && c[i] == 9) c[i--] = 0;
            if (i >= 0) {
                ++c[i];
            } else {
                // All nines (or nothing kept): 10...0, one digit longer.
                std::memmove(c + 1, c, static_cast<size_t>(len));
                c[0] = 1;
                ++len;
                if (len > p) {
                    --len;  // the digit dropped is a 0
                    ++x;
                }
            }
        }
        if (len == 0) return;  // a half or less of the smallest unit
    }
    int64_t be = x + bias;
    if (be > L.emax) {
        // Pad the coefficient with zeros down to the largest exponent.
        const int64_t pad = be - L.emax;
        if (len + pad > p) {
            put_inf(L, bits);
            return;
        }
        for (int64_t i = 0; i < pad; ++i) c[len++] = 0;
        be = L.emax;
    } else {
        // The fewest coefficient digits.
        while (len > 1 && c[len - 1] == 0 && be < L.emax) {
            --len;
            ++be;
        }
    }
    put_finite(L, bits, c, len, be);
}

bool pnum_coeff_zero(const PNum *n) { return klpi::limbs_len(n->coeff.limbs, n->coeff.nused) == 0; }

// A record able to take a value.
bool record_usable(const klp_float_t *f) {
    return f != nullptr && f->_prec >= KLP_FLOAT_MIN_PREC && f->_prec <= KLP_FLOAT_MAX_PREC && f->_d != nullptr &&
           f->_nlimbs >= (f->_prec + 63) / 64;
}

// floor(a x num / den) for |a| < 2^40 and num, den < 2^40.
int64_t floor_mul_div(int64_t a, int64_t num, int64_t den) {
    const __int128 v = static_cast<__int128>(a) * num;
    __int128 q = v / den;
    if (v % den != 0 && v < 0) --q;
    return static_cast<int64_t>(q);
}

// ------------------------------------------------------ powers of five ---
// The extremes of decimal256 need powers of five of about 1.4 million bits;
// they are formed by repeated squaring, each square by Karatsuba's method
// above a few dozen limbs.

// Operands below this many limbs are squared by the schoolbook product.
constexpr uint32_t kKaratsubaLimbs = 40;

// out[0..2n) := a[0..n)^2 (out distinct from a). False on memory shortage.
bool square_limbs(uint32_t *out, const uint32_t *a, uint32_t n) {
    if (n < kKaratsubaLimbs || !klpf_dec_karatsuba) {
        klpi::limbs_mul(out, a, n, a, n);
        return true;
    }
    // (a1 B^m + a0)^2 = a1^2 B^2m + ((a0 + a1)^2 - a0^2 - a1^2) B^m + a0^2.
    const uint32_t m = n / 2, h = n - m;
    klpi::unique_free<uint32_t> tmp(
        static_cast<uint32_t *>(klpi::xmalloc(sizeof(uint32_t) * (3 * static_cast<size_t>(h) + 3))));
    if (!tmp) return false;
    uint32_t *sum = tmp.get();     // h + 1 limbs
    uint32_t *mid = sum + h + 1;   // 2h + 2 limbs
    if (!square_limbs(out, a, m) || !square_limbs(out + 2 * m, a + m, h)) return false;
    klpi::limbs_add(sum, a + m, h, a, m);
    if (!square_limbs(mid, sum, h + 1)) return false;
    klpi::limbs_sub(mid, mid, 2 * h + 2, out, 2 * m);
    klpi::limbs_sub(mid, mid, 2 * h + 2, out + 2 * m, 2 * h);
    // out += mid x B^m; mid = 2 a0 a1 ends below B^(2n - m).
    uint64_t carry = 0;
    uint32_t i = 0;
    for (; m + i < 2 * n; ++i) {
        const uint64_t t = static_cast<uint64_t>(out[m + i]) + (i < 2 * h + 2 ? mid[i] : 0u) + carry;
        out[m + i] = static_cast<uint32_t>(t);
        carry = t >> 32;
        if (i >= 2 * h + 2 && carry == 0) break;
    }
    return true;
}

// out := 5^k.
bool power_of_five(Bn &out, uint64_t k) {
    if (k < 1024) {
        // Short products by 5^13, into storage reserved once.
        if (!out.reserve(k * 2322 / 32000 + 2) || !out.set_u64(1)) return false;
        for (; k >= 13; k -= 13)
            if (!out.mul_add_small(1220703125u, 0)) return false;
        uint32_t rest = 1;
        while (k-- > 0) rest *= 5;
        return out.mul_add_small(rest, 0);
    }
    if (k < 4096) return pow5(out, k);
    if (!out.set_u64(1)) return false;
    Bn sq;
    for (int i = 63 - __builtin_clzll(k); i >= 0; --i) {
        if (!out.is_zero()) {
            if (!sq.reserve(2ull * out.n) || !square_limbs(sq.limbs, out.limbs, out.n)) return false;
            sq.n = 2 * out.n;
            sq.trim();
            std::swap(sq.limbs, out.limbs);
            std::swap(sq.cap, out.cap);
            std::swap(sq.n, out.n);
        }
        if (((k >> i) & 1u) != 0 && !out.mul_add_small(5, 0)) return false;
    }
    return true;
}

// x := x x 5^k.
bool times_power_of_five(Bn &x, uint64_t k) {
    if (k < 200) return mul_pow5(x, k);
    Bn p, out;
    if (!power_of_five(p, k) || !mul(out, x, p)) return false;
    std::swap(x.limbs, out.limbs);
    std::swap(x.cap, out.cap);
    std::swap(x.n, out.n);
    return true;
}

// D decimal digits of a regular f, the inexact rest folded into the last one
// by rounding to odd: |f| is the D-digit integer times 10^x, up to that
// last digit. False on memory shortage.
bool float_digits(const klp_float_t *f, int D, Digits &out, int64_t &x) {
    Bn M;
    if (!bn_from_mant(M, f) || M.is_zero()) return false;
    const int64_t P = f->_prec;
    const int64_t e = f->_exp;  // the caller keeps |e| below 2^40
    // 10^L <= 2^(e-1) <= value, with log10(2) = 0.30102999566...
    const int64_t L = floor_mul_div(e - 1, 30102999566LL, 100000000000LL) - 1;
    // value x 10^u >= 10^(D-1): at least D digits, at most D + 3.
    const int64_t u = D - 1 - L;
    // value x 10^u = M x 5^u x 2^(e - P + u).
    const int64_t b2 = e - P + u;
    Bn Q, R;
    bool inexact = false;
    if (u >= 0) {
        if (!times_power_of_five(M, static_cast<uint64_t>(u))) return false;
        if (b2 >= 0) {
            if (!M.shl(static_cast<uint64_t>(b2))) return false;
        } else {
            inexact = M.low_bits_set(static_cast<uint64_t>(-b2));
            M.shr(static_cast<uint64_t>(-b2));
        }
        if (!Q.assign(M)) return false;
    } else {
        Bn den;
        if (!power_of_five(den, static_cast<uint64_t>(-u))) return false;
        if (b2 >= 0) {
            if (!M.shl(static_cast<uint64_t>(b2))) return false;
        } else {
            if (!den.shl(static_cast<uint64_t>(-b2))) return false;
        }
        if (!divrem(Q, R, M, den)) return false;
        inexact = !R.is_zero();
    }
    if (Q.n > kPNumLimbs) return false;  // cannot happen: Q < 10^(D+3)
    limbs_to_digits(Q.limbs, Q.n, out);
    x = -u;
    if (out.n > D) {
        for (int i = D; i < out.n && !inexact; ++i) inexact = out.d[i] != 0;
        x += out.n - D;
        out.n = D;
    }
    // Round to odd: the last digit records whether anything was lost.
    if (inexact && (out.d[out.n - 1] & 1u) == 0) ++out.d[out.n - 1];
    return true;
}

}  // namespace

void klp_float_pnum_init(PNum *n) {
    if (n == nullptr) return;
    n->neg = false;
    n->inf = false;
    n->nan = false;
    n->dex = 0;
    std::memset(n->_coeff_buf, 0, sizeof n->_coeff_buf);
    n->coeff.limbs = n->_coeff_buf;
    n->coeff.nlimbs = kPNumLimbs;
    n->coeff.nused = 0;
    n->coeff.negative = false;
    n->coeff.heap = false;
}

uint32_t klpi_count_decimal_digits(klp_float_ctx_t *ctx, const klp_int_t *b) {
    (void)ctx;
    if (b == nullptr || b->limbs == nullptr) return 0;
    Digits d;
    limbs_to_digits(b->limbs, b->nused, d);
    return static_cast<uint32_t>(d.n);
}

int klp_float_parse_ro(klp_float_ctx_t *ctx, const char *s, PNum *out) {
    klp_float_pnum_init(out);
    if (s == nullptr || out == nullptr) return 0;
    const char *p = s;
    while (is_blank(*p)) ++p;
    bool minus = false;
    if (*p == '+' || *p == '-') minus = *p++ == '-';
    if (!minus && std::strcmp(p, "ninf") == 0) {
        out->inf = true;
        out->neg = true;
        return 1;
    }
    const char c0 = lower(*p);
    if (c0 == 'i' || c0 == 'n') {
        if (word_at_end(p, "inf")) {
            out->inf = true;
        } else if (word_at_end(p, "nan")) {
            out->nan = true;
        } else {
            return 0;
        }
        out->neg = minus;
        return 1;
    }
    out->neg = minus;
    klp_int_t &co = out->coeff;
    int kept = 0;
    int64_t frac = 0, later = 0;
    bool sticky = false;
    uint32_t chunk = 0;
    int chunk_len = 0;
    auto flush = [&]() {
        if (chunk_len == 0) return;
        const uint32_t carry = klpi::limbs_mul_add_small(co.limbs, co.nused, kPow10[chunk_len], chunk);
        if (carry != 0) {
            if (co.nused < co.nlimbs) {
                co.limbs[co.nused++] = carry;
            } else if (ctx != nullptr) {
                ctx->overflow = true;
            }
        }
        chunk = 0;
        chunk_len = 0;
    };
    auto digit = [&](uint32_t d) {
        if (kept == 0 && d == 0) return;  // leading zero
        if (kept < kKeptDigits) {
            chunk = chunk * 10 + d;
            ++kept;
            if (++chunk_len == 9) flush();
        } else {
            ++later;
            if (d != 0) sticky = true;
        }
    };
    int64_t ndig = 0;
    for (; is_digit(*p); ++p, ++ndig) digit(static_cast<uint32_t>(*p - '0'));
    if (*p == '.') {
        ++p;
        if (!is_digit(*p)) return 0;  // "1." and "."
        for (; is_digit(*p); ++p, ++ndig, ++frac) digit(static_cast<uint32_t>(*p - '0'));
    }
    if (ndig == 0) return 0;
    flush();
    int64_t wexp = 0;
    bool huge = false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool eneg = false;
        if (*p == '+' || *p == '-') eneg = *p++ == '-';
        if (!is_digit(*p)) return 0;
        for (; is_digit(*p); ++p) {
            if (huge) continue;
            wexp = wexp * 10 + (*p - '0');
            if (wexp > kWrittenExpLimit) huge = true;
        }
        if (eneg) wexp = -wexp;
    }
    if (*p != '\0') return 0;
    if (ctx != nullptr && ctx->overflow) {
        out->inf = true;
        return 1;
    }
    const bool zero = pnum_coeff_zero(out);
    if (huge) {
        if (wexp > 0 && !zero) {
            out->inf = true;
        } else {
            co.nused = 0;
            std::memset(out->_coeff_buf, 0, sizeof out->_coeff_buf);
        }
        return 1;
    }
    if (zero) return 1;
    int64_t dex = wexp + later - frac;
    // Round to odd: an odd last digit stands for the digits left out.
    if (sticky && (co.limbs[0] & 1u) == 0) co.limbs[0] |= 1u;
    // Strip trailing zeros into the exponent.
    for (;;) {
        uint32_t tmp[kPNumLimbs];
        std::memcpy(tmp, co.limbs, sizeof(uint32_t) * co.nused);
        if (klpi::limbs_div_small(tmp, co.nused, 10) != 0) break;
        std::memcpy(co.limbs, tmp, sizeof(uint32_t) * co.nused);
        co.nused = klpi::limbs_len(co.limbs, co.nused);
        ++dex;
    }
    if (dex > kDexClamp) dex = kDexClamp;
    if (dex < -kDexClamp) dex = -kDexClamp;
    out->dex = static_cast<int32_t>(dex);
    return 1;
}

void to_ieee_decimal(klp_float_ctx_t *ctx, const PNum *n, const DecFmt &fmt, uint32_t *bits, int32_t bits32) {
    (void)ctx;
    if (bits == nullptr || bits32 < 1) return;
    std::memset(bits, 0, sizeof(uint32_t) * static_cast<size_t>(bits32));
    const Layout L(fmt);
    if (n->nan) {
        put_nan(L, bits);
        put_sign(L, bits, n->neg);
        return;
    }
    if (n->inf) {
        put_inf(L, bits);
        put_sign(L, bits, n->neg);
        return;
    }
    Digits d;
    limbs_to_digits(n->coeff.limbs, n->coeff.nused, d);
    round_into(L, n->neg, d.d, d.n, n->dex, bits);
}

void klpf_encode_dec(const klp_float_t *f, const DecFmt &fmt, uint32_t *bits, int32_t bits32) {
    if (bits == nullptr || bits32 < 1) return;
    std::memset(bits, 0, sizeof(uint32_t) * static_cast<size_t>(bits32));
    const Layout L(fmt);
    const bool neg = f->_sign < 0;
    if (klp_float_is_nan(f)) {
        put_nan(L, bits);
        put_sign(L, bits, neg);
        return;
    }
    if (klp_float_is_inf(f)) {
        put_inf(L, bits);
        put_sign(L, bits, neg);
        return;
    }
    put_sign(L, bits, neg);
    if (klp_float_is_zero(f) || !record_usable(f)) return;
    // The value lies in [2^(e-1), 2^e). Settle at once what is clearly
    // beyond the format: at least 10^(Emax - bias + p) overflows; below a
    // tenth of the smallest unit 10^-bias rounds to zero.
    const int64_t e = f->_exp;
    const int64_t top10 = L.emax - fmt.bias + fmt.max_coeff_digs;  // 2^(e-1) >= 10^top10 overflows
    const int64_t low10 = -static_cast<int64_t>(fmt.bias) - 1;      // 2^e <= 10^low10 vanishes
    constexpr int64_t kFar = int64_t{1} << 40;
    // log2(10) = 3.32192809...; 3.3220 > log2(10) > 3.3219.
    if (e > kFar || (e - 1) * 10000 >= top10 * 33220) {
        put_inf(L, bits);
        return;
    }
    if (e < -kFar || e * 10000 <= low10 * 33220) return;
    Digits d;
    int64_t x = 0;
    if (!float_digits(f, fmt.max_coeff_digs + kCarryExtra, d, x)) {
        // Out of memory: NaN rather than a plausible but wrong number.
        std::memset(bits, 0, sizeof(uint32_t) * static_cast<size_t>(bits32));
        put_nan(L, bits);
        return;
    }
    round_into(L, neg, d.d, d.n, x, bits);
}

bool from_ieee_decimal(klp_float_t *f, uint32_t total_bits, uint32_t exp_bits, uint32_t coeff_bits, int32_t bias,
                       uint32_t max_coeff_digs, const uint32_t *bits, int32_t bits32) {
    if (!record_usable(f) || bits == nullptr || bits32 < 1) return false;
    if (total_bits > 256 || exp_bits < 4 || exp_bits > 30 || coeff_bits + exp_bits + 1 != total_bits ||
        max_coeff_digs < 1 || max_coeff_digs > kDecFmt256.max_coeff_digs ||
        static_cast<uint64_t>(bits32) * 32 < total_bits)
        return false;
    const DecFmt fmt{static_cast<int32_t>(total_bits), static_cast<int32_t>(exp_bits),
                     static_cast<int32_t>(coeff_bits), bias, static_cast<int32_t>(max_coeff_digs)};
    const Layout L(fmt);
    const uint32_t T = total_bits, c = coeff_bits, w = exp_bits;
    const bool neg = get_bit(bits, T - 1) != 0;
    const int64_t field = static_cast<int64_t>(get_field(bits, c, w));
    uint32_t co[9] = {};
    uint32_t co_bits = c;  // coefficient bits taken from the image
    int64_t be = field;
    if (L.two_form) {
        if ((field >> (w - 4)) == 0xF) {
            if (get_bit(bits, T - 6)) {
                klp_float_set_nan(f);
            } else {
                klp_float_set_inf(f, neg);
            }
            return true;
        }
        if ((field >> (w - 2)) == 0x3) {
            be = static_cast<int64_t>(get_field(bits, c - 2, w));
            co_bits = c - 2;
            set_bit(co, c);
        }
    } else if (field == (int64_t{1} << w) - 1) {
        uint32_t low[9] = {};
        or_low_bits(low, bits, c);
        if (klpi::limbs_len(low, 9) != 0) {
            klp_float_set_nan(f);
        } else {
            klp_float_set_inf(f, neg);
        }
        return true;
    }
    or_low_bits(co, bits, co_bits);
    const uint32_t nco = klpi::limbs_len(co, 9);
    Digits d;
    limbs_to_digits(co, nco, d);
    // Zero, and a coefficient beyond the format's digits (non-canonical),
    // read as a signed zero.
    if (d.n == 0 || d.n > static_cast<int>(max_coeff_digs)) {
        klp_float_set_zero(f, neg);
        return true;
    }
    // value = C x 10^x = C x 5^x x 2^x, rounded exactly.
    const int64_t x = be - bias;
    Bn C, S;
    int64_t q = 0;
    const Target tg{f->_prec};
    if (!C.assign_limbs(co, nco)) return false;
    if (x >= 0) {
        if (!times_power_of_five(C, static_cast<uint64_t>(x)) || !round_dyadic(C, x, tg, S, q)) return false;
    } else {
        Bn den;
        if (!power_of_five(den, static_cast<uint64_t>(-x)) || !round_ratio(C, den, x, tg, S, q)) return false;
    }
    f->_sign = neg ? -1 : 1;
    f->_exp = q + static_cast<int64_t>(f->_prec);
    bn_to_mant(f, S);
    return true;
}

// ------------------------------------------------------ public interface ---

namespace {

const DecFmt *format_of_width(uint32_t width) {
    switch (width) {
        case 16: return &kDecFmt16;
        case 32: return &kDecFmt32;
        case 64: return &kDecFmt64;
        case 128: return &kDecFmt128;
        case 256: return &kDecFmt256;
        default: return nullptr;
    }
}

bool decode_fmt(klp_float_t *f, const DecFmt &fmt, const uint32_t *bits, int32_t bits32) {
    return from_ieee_decimal(f, static_cast<uint32_t>(fmt.total_bits), static_cast<uint32_t>(fmt.exp_bits),
                             static_cast<uint32_t>(fmt.coeff_bits), fmt.bias,
                             static_cast<uint32_t>(fmt.max_coeff_digs), bits, bits32);
}

}  // namespace

extern "C" {

bool klp_float_strtodec(const char *s, uint32_t width, uint32_t *out, int32_t bits32) {
    const DecFmt *fmt = format_of_width(width);
    if (s == nullptr || out == nullptr || fmt == nullptr) return false;
    const int32_t need = width <= 32 ? 1 : static_cast<int32_t>(width / 32);
    if (bits32 < need) return false;
    klp_float_ctx_t ctx{false};
    PNum n;
    if (klp_float_parse_ro(&ctx, s, &n) == 0) return false;
    to_ieee_decimal(&ctx, &n, *fmt, out, bits32);
    return true;
}

void klp_float_to_dec16(const klp_float_t *f, uint16_t *out) {
    if (f == nullptr || out == nullptr) return;
    uint32_t w = 0;
    klpf_encode_dec(f, kDecFmt16, &w, 1);
    *out = static_cast<uint16_t>(w);
}

void klp_float_to_dec32(const klp_float_t *f, uint32_t *out) {
    if (f == nullptr || out == nullptr) return;
    klpf_encode_dec(f, kDecFmt32, out, 1);
}

void klp_float_to_dec64(const klp_float_t *f, uint64_t *out) {
    if (f == nullptr || out == nullptr) return;
    uint32_t w[2] = {0, 0};
    klpf_encode_dec(f, kDecFmt64, w, 2);
    *out = uint64_t{w[0]} | (uint64_t{w[1]} << 32);
}

void klp_float_to_dec128(const klp_float_t *f, uint32_t out[4]) {
    if (f == nullptr || out == nullptr) return;
    klpf_encode_dec(f, kDecFmt128, out, 4);
}

void klp_float_to_dec256(const klp_float_t *f, uint32_t out[8]) {
    if (f == nullptr || out == nullptr) return;
    klpf_encode_dec(f, kDecFmt256, out, 8);
}

bool klp_float_from_dec16(klp_float_t *f, uint16_t bits) {
    const uint32_t w = bits;
    return decode_fmt(f, kDecFmt16, &w, 1);
}

bool klp_float_from_dec32(klp_float_t *f, uint32_t bits) { return decode_fmt(f, kDecFmt32, &bits, 1); }

bool klp_float_from_dec64(klp_float_t *f, uint64_t bits) {
    const uint32_t w[2] = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
    return decode_fmt(f, kDecFmt64, w, 2);
}

bool klp_float_from_dec128(klp_float_t *f, const uint32_t bits[4]) { return decode_fmt(f, kDecFmt128, bits, 4); }

bool klp_float_from_dec256(klp_float_t *f, const uint32_t bits[8]) { return decode_fmt(f, kDecFmt256, bits, 8); }

}  // extern "C"
