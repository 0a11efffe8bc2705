// Reading float text: scanning, exact rationals, correctly rounded decimal
// and hexadecimal conversion.
#include <cfloat>
#include <climits>
#include <cstring>

#include "klp_alloc.h"
#include "klp_float.h"
#include "klp_float_impl.h"
#include "klp_int_impl.h"

namespace klpf {

namespace {

// Exponents saturate at 2^50. read_exponent stops adding digits once the value reaches it, so the
// value stays below about 2^54 and cannot overflow int64. klpf_parse_rational reads a magnitude of
// 2^50 or more as out of range.
constexpr int64_t kExpSaturate = int64_t{1} << 50;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_dec(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches a word in any case at p, followed by the end of the text.
bool word_at_end(const char *p, const char *w) {
    // lower('\0') is '\0', which no letter of the word equals, so a text shorter than the word
    // fails inside the loop. The final check then rejects anything after the word: "NaN" matches
    // "nan", but "nanx" does not.
    for (; *w != '\0'; ++p, ++w)
        if (lower(*p) != *w) return false;
    return *p == '\0';
}

// Reads the signed exponent digits at *pp into *out (saturating); false when
// there is no digit.
bool read_exponent(const char **pp, int64_t *out) {
    // When there is no digit, neither *pp nor *out is written, so a sign the caller had already
    // passed stays unconsumed.
    const char *p = *pp;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (!is_dec(*p)) return false;
    int64_t v = 0;
    for (; is_dec(*p); ++p) {
        // Digits past saturation are still consumed so that *pp ends after them. For example, an
        // exponent of thirty digits comes out as exactly plus or minus 2^50.
        if (v < kExpSaturate) v = v * 10 + (*p - '0');
    }
    if (v > kExpSaturate) v = kExpSaturate;
    *out = neg ? -v : v;
    *pp = p;
    return true;
}

// Iterates the digits of a scanned mantissa from its first significant one.
struct DigitCursor {
    // Bounds the scanned mantissa; next skips the point and returns -1 at end. In decimal mode it
    // relies on the range holding only digits and points, which scan_text guarantees.
    const char *p;
    const char *end;
    bool hex;
    int next() {
        while (p < end && *p == '.') ++p;
        if (p >= end) return -1;
        char c = *p++;
        return hex ? hex_value(c) : c - '0';
    }
};

}  // namespace

// Returns t unchanged for null text, a base other than 10 or 16, no digits, a bare exponent letter
// or trailing bytes. Callers check kind and treat invalid as failure. For a number, x is the
// decimal exponent with the value in [10^(x-1), 10^x).
ScannedText scan_text(const char *s, uint32_t base) noexcept {
    ScannedText t;
    if (s == nullptr || (base != 10 && base != 16)) return t;
    const char *p = s;
    while (is_blank(*p)) ++p;
    bool minus = false, plus = false;
    if (*p == '+' || *p == '-') {
        minus = *p == '-';
        plus = !minus;
        ++p;
    }
    t.neg = minus;
    // Special words.
    if (lower(*p) == 'n' || lower(*p) == 'i') {
        // Once the first letter is n or i the function returns here whatever matched, so text like
        // "infinity" keeps t's initial kind.
        if (word_at_end(p, "nan")) {
            t.kind = TextKind::nan;
        } else if (word_at_end(p, "inf")) {
            t.kind = TextKind::inf;
        } else if (!minus && std::strcmp(p, "ninf") == 0) {
            t.kind = TextKind::inf;
            t.neg = true;
        }
        (void)plus;
        return t;
    }
    const bool hex = base == 16;
    t.hex = hex;
    // The prefix is skipped only when a digit or point follows it, so "0x" alone scans the 0 and
    // then fails on the 'x'.
    if (hex && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (hex_value(p[2]) >= 0 || p[2] == '.')) p += 2;
    // mant keeps leading zeros; klpf_parse_rational walks from here, while first marks the first
    // non-zero digit.
    t.mant = p;
    auto is_digit = [hex](char c) { return hex ? hex_value(c) >= 0 : is_dec(c); };
    // lead_frac_zeros counts zeros after the point that come before any non-zero digit.
    // int_from_first counts integer digits from the first non-zero one; both feed x.
    int64_t lead_frac_zeros = 0;
    int64_t int_from_first = 0;
    bool in_frac = false;
    for (;; ++p) {
        char c = *p;
        // Only the first point is taken; a second point ends the mantissa and then fails the
        // end-of-text check.
        if (c == '.' && !in_frac) {
            in_frac = true;
            continue;
        }
        if (!is_digit(c)) break;
        if (in_frac) {
            ++t.frac_digits;
        } else {
            ++t.int_digits;
        }
        if (t.first == nullptr) {
            if (c != '0') {
                t.first = p;
                if (!in_frac) int_from_first = 1;
            } else if (in_frac) {
                ++lead_frac_zeros;
            }
        } else if (!in_frac) {
            ++int_from_first;
        }
    }
    t.mant_end = p;
    if (t.int_digits + t.frac_digits == 0) return t;
    const char exp_letter = hex ? 'p' : 'e';
    if (lower(*p) == exp_letter) {
        ++p;
        if (!read_exponent(&p, &t.exp)) return t;
    }
    if (*p != '\0') return t;
    t.kind = TextKind::number;
    if (t.first != nullptr) {
        // x locates the first significant digit. For "123.4e2", int_from_first is 3 and x = 2 + 3
        // = 5, and 12340 lies in [10^4, 10^5). For "0.00123", x = 0 - 2 = -2, and 0.00123 lies in
        // [10^-3, 10^-2). A zero mantissa leaves x as it was.
        t.x = int_from_first > 0 ? t.exp + int_from_first : t.exp - lead_frac_zeros;
    }
    return t;
}

// Works on a copy, so X0 is untouched. The result means 0.digits x 10^y: for 1200, the group
// "000001200" is written, leading zeros are skipped so y = 4, and trailing zeros are trimmed to
// "12", len 2. A zero X gives y = 0 and len 0.
bool int_to_decimal(const Bn &X0, Decimal &out) noexcept {
    Bn X;
    if (!X.assign(X0)) return false;
    // Nine digits per division, least significant group first.
    const uint64_t cap = X.bitlen() * 30103 / 100000 + 20;
    // The bitlen x 0.30103 estimate of the digit count, plus 20, covers the up to eight leading
    // zeros that whole nine-digit groups add.
    klpi::unique_free<char> buf(static_cast<char *>(klpi::xmalloc(cap)));
    if (!buf) return false;
    char *d = buf.get();
    uint64_t pos = cap;
    while (!X.is_zero()) {
        uint32_t r = X.div_small(1000000000u);
        for (int i = 0; i < 9; ++i) {
            d[--pos] = static_cast<char>('0' + r % 10);
            r /= 10;
        }
    }
    while (pos < cap && d[pos] == '0') ++pos;
    out.y = static_cast<int64_t>(cap - pos);
    uint64_t end = cap;
    while (end > pos && d[end - 1] == '0') --end;
    out.len = end - pos;
    std::memmove(d, d + pos, out.len);
    out.digits = std::move(buf);
    return true;
}

// The last group may be short: "1234567890" is read as 123456789 with a multiplier of 10^9, then 0
// with a multiplier of 10. The digits must be '0' to '9'; n = 0 leaves X zero.
bool bn_from_digits(Bn &X, const char *p, size_t n) noexcept {
    X.clear();
    size_t i = 0;
    while (i < n) {
        uint32_t chunk = 0, mult = 1;
        for (int k = 0; k < 9 && i < n; ++k, ++i) {
            chunk = chunk * 10 + static_cast<uint32_t>(p[i] - '0');
            mult *= 10;
        }
        if (!X.mul_add_small(mult, chunk)) return false;
    }
    return true;
}

// Compares L x 2^sh with R, returning -1, 0 or 1, or 2 when memory fails. Differing bit lengths
// decide without any shift. Otherwise only the side needing a left shift is shifted, so both sides
// stay integers.
int cmp_shifted(const Bn &L, int64_t sh, const Bn &R) noexcept {
    const int64_t bl = static_cast<int64_t>(L.bitlen()) + sh;
    const int64_t br = static_cast<int64_t>(R.bitlen());
    if (bl != br) return bl < br ? -1 : 1;
    Bn tmp;
    if (sh >= 0) {
        if (!tmp.assign(L) || !tmp.shl(static_cast<uint64_t>(sh))) return 2;
        return cmp(tmp, R);
    }
    if (!tmp.assign(R) || !tmp.shl(static_cast<uint64_t>(-sh))) return 2;
    return cmp(L, tmp);
}

// k is the exponent held in p, with UINT64_MAX meaning p holds nothing valid. The returned pointer
// refers to p, so a later call may change what it points to.
const Bn *Pow5Cache::get(uint64_t kk) noexcept {
    if (kk == k) return &p;
    // A nearby power is reached by short multiplications or exact short
    // divisions; anything else is formed anew.
    constexpr uint32_t kFive13 = 1220703125u;
    // near(a, b) needs a > b. For example, k = 1000 and kk = 1200 differ by 200, so p is
    // multiplied by 5^200 rather than rebuilt.
    auto near = [](uint64_t a, uint64_t b) { return a - b <= 256 || (a - b) * 4 <= b; };
    if (k != UINT64_MAX && kk > k && near(kk, k)) {
        const uint64_t old = k;
        // k is cleared before the fallible step, so a partly updated p is never reported as a
        // valid power.
        k = UINT64_MAX;
        if (!mul_pow5(p, kk - old)) return nullptr;
    } else if (k != UINT64_MAX && kk < k && near(k, kk)) {
        uint64_t d = k - kk;
        // Downward steps are exact divisions of a known power of five. 5^13 fits 32 bits, and the
        // remaining 5^d with d below 13 fits too.
        for (; d >= 13; d -= 13) p.div_small(kFive13);
        uint32_t rest = 1;
        while (d-- > 0) rest *= 5;
        p.div_small(rest);
    } else {
        k = UINT64_MAX;
        if (!pow5(p, kk)) return nullptr;
    }
    k = kk;
    return &p;
}

// The result is -1, 0 or 1 for T x 10^k against m x 2^b, or 2 on failure. Since 10^k = 5^k x 2^k,
// the power of five multiplies T when k >= 0, and m otherwise.
int cmp_dec_dyadic(const Bn &T, int64_t k, const Bn &m, int64_t b, Pow5Cache &cache) noexcept {
    // T x 5^k x 2^k against m x 2^b: the power of five goes to one side.
    const Bn *p5 = cache.get(static_cast<uint64_t>(k >= 0 ? k : -k));
    Bn scaled;
    if (p5 == nullptr || !mul(scaled, k >= 0 ? T : m, *p5)) return 2;
    if (k >= 0) return cmp_shifted(scaled, k - b, m);
    return cmp_shifted(T, k - b, scaled);
}

// Compares the unsigned exact value of the text with m x 2^b; t.first must not be null. Trailing
// zeros are left out, since x fixes the exponent.
int cmp_text_dyadic(const ScannedText &t, const Bn &m, int64_t b, Pow5Cache &cache) noexcept {
    // The significant digits without the point, and the last non-zero one.
    uint64_t n = 0, last_nz = 0;
    for (const char *p = t.first; p < t.mant_end; ++p) {
        if (*p == '.') continue;
        ++n;
        if (*p != '0') last_nz = n;
    }
    // One extra byte keeps the allocation non-empty when last_nz is 0.
    klpi::unique_free<char> digits(static_cast<char *>(klpi::xmalloc(last_nz + 1)));
    if (!digits) return 2;
    {
        uint64_t i = 0;
        for (const char *p = t.first; p < t.mant_end && i < last_nz; ++p)
            if (*p != '.') digits.get()[i++] = *p;
    }
    // Start with the first 64 digits; more are taken only when needed.
    uint64_t take = last_nz < 64 ? last_nz : 64;
    Bn T;
    for (;;) {
        if (!bn_from_digits(T, digits.get(), take)) return 2;
        // The first digit has weight 10^(x-1), so the take digits prefix equals T x 10^(x - take).
        const int64_t k = t.x - static_cast<int64_t>(take);
        const int c = cmp_dec_dyadic(T, k, m, b, cache);
        if (c == 2 || take == last_nz) return c;
        // More non-zero digits follow: the text lies in (T, T + 1) x 10^k.
        if (c >= 0) return 1;
        if (!T.mul_add_small(1, 1)) return 2;
        const int c2 = cmp_dec_dyadic(T, k, m, b, cache);
        if (c2 == 2) return 2;
        // (T + 1) x 10^k at or below m x 2^b bounds the text strictly below. Otherwise the call
        // quadruples the prefix, so 200 digits are tried as 64 and then 200.
        if (c2 <= 0) return -1;
        take = take * 4 < last_nz ? take * 4 : last_nz;
    }
}

namespace {

// Moves S x 2^q one unit at a time until no midpoint lies between it and the
// text: the result is then the correctly rounded value of the text.
Conv settle(const ScannedText &t, const Target &tg, Bn &S, int64_t &q, Pow5Cache &cache) noexcept {
    // S x 2^q is a candidate of at most prec bits, moved one unit per pass. The loop ends once the
    // text lies between the two neighbouring midpoints, with ties going to even S, so the starting
    // S must already be close.
    Bn mid;
    for (;;) {
        // The midpoint above: (2S + 1) x 2^(q-1).
        if (!mid.assign(S) || !mid.mul_add_small(2, 1)) return Conv::nomem;
        int c = cmp_text_dyadic(t, mid, q - 1, cache);
        if (c == 2) return Conv::nomem;
        const bool odd = S.bit(0) != 0;
        // A tie moves up only from an odd S, giving ties to even.
        if (c > 0 || (c == 0 && odd)) {
            if (!S.mul_add_small(1, 1)) return Conv::nomem;
            // Growing past prec bits happens only from 2^prec - 1 to 2^prec, so halving it is
            // exact.
            if (S.bitlen() > tg.prec) {
                S.shr(1);
                ++q;
            }
            continue;
        }
        if (S.is_zero()) break;
        // The midpoint below; at the bottom of a binade the gap below is
        // half as wide.
        const bool at_floor = q > tg.qmin && S.bitlen() == tg.prec && S.is_pow2();
        if (!mid.assign(S)) return Conv::nomem;
        int64_t b;
        if (at_floor) {
            if (!mid.mul_add_small(4, 0)) return Conv::nomem;
            b = q - 2;
        } else {
            if (!mid.mul_add_small(2, 0)) return Conv::nomem;
            b = q - 1;
        }
        mid.sub_one();
        c = cmp_text_dyadic(t, mid, b, cache);
        if (c == 2) return Conv::nomem;
        // At the floor, a tie stays put, since S is even there and its lower neighbour is odd.
        if (c < 0 || (c == 0 && !at_floor && odd)) {
            if (at_floor) {
                if (!S.mul_add_small(2, 0)) return Conv::nomem;
                --q;
            }
            S.sub_one();
            continue;
        }
        break;
    }
    return Conv::ok;
}

// The decimal digits of a chunk multiplier.
constexpr uint32_t kPow10[10] = {1u,      10u,      100u,      1000u,      10000u,
                                 100000u, 1000000u, 10000000u, 100000000u, 1000000000u};

}  // namespace

// Gives zero, inf, ok or nomem. For ok, S x 2^q holds the text rounded to tg.prec bits. kDecExpMax
// and kDecExpMin bound t.x before any arithmetic.
Conv decimal_round(const ScannedText &t, const Target &tg, Bn &S, int64_t &q) noexcept {
    if (t.first == nullptr) return Conv::zero;
    if (t.x > kDecExpMax) return Conv::inf;
    if (t.x < kDecExpMin) return Conv::zero;
    // value in [10^(x-1), 10^x): skip what certainly overflows or vanishes.
    if (tg.top_max != INT64_MAX && t.x - 1 > 0 && (t.x - 1) * 33219 / 10000 > tg.top_max + 2) return Conv::inf;
    // 33219/10000 stands in for log2 10. In both checks the integer arithmetic errs toward keeping
    // the number, and the margins of 2 and 3 absorb the remainder. For example, x = -400 gives
    // -1328, while the true bound is 2^-1328.8.
    if (tg.qmin != INT64_MIN && t.x <= 0 && t.x * 33219 / 10000 < tg.qmin - 3) return Conv::zero;

    // Leading digits until the numerator holds P + 96 bits.
    const uint64_t budget = static_cast<uint64_t>(tg.prec) + 96;
    Bn num;
    DigitCursor cur{t.first, t.mant_end, false};
    int64_t kept = 0;
    bool dropped = false;
    // Whole groups of nine digits are added until num reaches the budget. The rest is only scanned
    // for a non-zero digit.
    for (;;) {
        uint32_t chunk = 0;
        int k = 0;
        int d = 0;
        while (k < 9 && (d = cur.next()) >= 0) {
            chunk = chunk * 10 + static_cast<uint32_t>(d);
            ++k;
        }
        if (k > 0) {
            if (!num.mul_add_small(kPow10[k], chunk)) return Conv::nomem;
            kept += k;
        }
        if (d < 0 || k < 9) break;
        if (num.bitlen() >= budget) {
            for (int r = cur.next(); r >= 0; r = cur.next()) {
                if (r != 0) {
                    dropped = true;
                    break;
                }
            }
            break;
        }
    }
    if (dropped) {
        // A final digit 1 stands for the non-zero digits left out.
        if (!num.mul_add_small(10, 1)) return Conv::nomem;
        ++kept;
    }
    // For "123.456", x = 3 and kept = 6, so k10 = -3 and the value is 123456 x 10^-3.
    const int64_t k10 = t.x - kept;  // value = num x 10^k10
    Pow5Cache cache;
    // The cache is passed on to settle, whose comparisons ask for powers of five near this one.
    const Bn *p5 = cache.get(static_cast<uint64_t>(k10 >= 0 ? k10 : -k10));
    if (p5 == nullptr) return Conv::nomem;
    Bn one;
    if (!one.set_u64(1)) return Conv::nomem;
    // 10^k10 splits into 5^k10, which goes into the ratio, and 2^k10, which goes in as the binary
    // exponent.
    if (k10 >= 0) {
        Bn scaled;
        if (!mul(scaled, num, *p5) || !round_ratio(scaled, one, k10, tg, S, q)) return Conv::nomem;
    } else {
        if (!round_ratio(num, *p5, k10, tg, S, q)) return Conv::nomem;
    }
    // With digits dropped, num x 10^k10 was only close. settle checks against the full text and
    // moves to the correctly rounded value.
    if (dropped) return settle(t, tg, S, q, cache);
    return Conv::ok;
}

Conv settle_decimal(const ScannedText &t, const Target &tg, Bn &S, int64_t &q) noexcept {
    Pow5Cache cache;
    return settle(t, tg, S, q, cache);
}

// Hex digits become a binary integer H, and the value is H x 2^(exp - 4 x frac_digits). For
// "1.8p1", H = 0x18 = 24 and b = 1 - 4 = -3, giving 3.
Conv hex_round(const ScannedText &t, const Target &tg, Bn &S, int64_t &q) noexcept {
    if (t.first == nullptr) return Conv::zero;
    if (t.exp >= (int64_t{1} << 40)) return Conv::inf;
    if (t.exp <= -(int64_t{1} << 40)) return Conv::zero;
    // Every digit from the first significant one, eight to a limb from the
    // least significant end.
    uint64_t ndig = 0;
    for (const char *p = t.first; p < t.mant_end; ++p) ndig += *p != '.';
    Bn H;
    if (!H.reserve(ndig / 8 + 1)) return Conv::nomem;
    // Limbs are filled with OR, so they must start at zero.
    std::memset(H.limbs, 0, sizeof(uint32_t) * (ndig / 8 + 1));
    uint64_t pos = 0;
    // Walking from the last digit puts the least significant nibble at position 0. frac_digits
    // counts every fraction digit, so this weight is right even when the fraction has leading
    // zeros.
    for (const char *p = t.mant_end; p-- > t.first;) {
        if (*p == '.') continue;
        H.limbs[pos / 8] |= static_cast<uint32_t>(hex_value(*p)) << (4 * (pos % 8));
        ++pos;
    }
    // Counting the partly filled top limb, trim drops any zero limbs above the value.
    H.n = static_cast<uint32_t>(ndig / 8 + 1);
    H.trim();
    const int64_t b = t.exp - 4 * t.frac_digits;
    return round_dyadic(H, b, tg, S, q) ? Conv::ok : Conv::nomem;
}

}  // namespace klpf

using namespace klpf;

// ------------------------------------------------------ exact rationals ---

int klpf_parse_rational(const char *s, uint32_t base, bool *neg_out, klp_int_t *num, klp_int_t *den,
                        uint32_t sig_bits, bool *dropped_out) {
    // The outputs are cleared first, so every return leaves them defined. num and den start as 0
    // and 1.
    if (neg_out != nullptr) *neg_out = false;
    if (dropped_out != nullptr) *dropped_out = false;
    if (s == nullptr || (base != 10 && base != 16) || num == nullptr || den == nullptr) return KLPF_RAT_ERROR;
    const ScannedText t = scan_text(s, base);
    if (t.kind == TextKind::invalid) return KLPF_RAT_ERROR;
    if (neg_out != nullptr) *neg_out = t.neg;
    if (t.kind == TextKind::nan) return KLPF_RAT_NAN;
    if (t.kind == TextKind::inf) return KLPF_RAT_INF;
    klp_int_zero(num);
    if (!klp_int_from_uint32(den, 1)) return KLPF_RAT_ERROR;

    // The digit budget in bits of the numerator (none: everything that fits).
    uint64_t L = UINT64_MAX;
    // sig_bits = 0 sets no budget. Otherwise the budget is 12288 bits, or sig_bits + 64 clamped to
    // [2624, 32640] for small or large requests. For example, 53 gives 117, raised to 2624; 20000
    // gives 20064.
    if (sig_bits != 0) {
        L = 12288;
        if (sig_bits <= 53 || static_cast<uint64_t>(sig_bits) + 64 >= 12288) {
            uint64_t want = static_cast<uint64_t>(sig_bits) + 64;
            if (want < 2624) want = 2624;
            L = want < 32640 ? want : 32640;
        }
        // For decimals below 1, each leading fractional zero costs about log2 10 = 3.322 bits,
        // never below sig_bits + 64. For x = -1000 the limit is 32576 - 3322 = 29254.
        if (base == 10 && t.first != nullptr && t.x < 0) {
            int64_t ax = -t.x > 1000000 ? 1000000 : -t.x;
            int64_t m = 32576 - 3322 * ax / 1000;
            int64_t floor_ = static_cast<int64_t>(sig_bits) + 64;
            int64_t lim = m > floor_ ? m : floor_;
            if (static_cast<int64_t>(L) > lim) L = static_cast<uint64_t>(lim);
        }
    }
    // Digits stop early enough to leave room for the sticky digit.
    const uint32_t hard_cap = 32768 - 8;
    // Nine decimal digits (below 2^30) or seven hex digits (exactly 2^28) keep acc and mult within
    // 32 bits.
    const uint32_t chunk_digits = base == 10 ? 9 : 7;
    const uint32_t chunk_bits = base == 10 ? 30 : 28;

    bool stopped = false, sticky = false;
    int64_t kept_frac = 0, dropped_int = 0;
    bool in_frac = false;
    uint32_t acc = 0, mult = 1, cnt = 0;
    auto digit_of = [base](char c) { return base == 10 ? c - '0' : (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    // Flushes the pending chunk; false when it does not fit (digits dropped).
    auto flush = [&]() -> bool {
        if (cnt == 0) return true;
        if (klp_int_bitlen(num) + chunk_bits > hard_cap || !klpi::int_mul_add_small(num, mult, acc)) {
            return false;
        }
        if (in_frac) kept_frac += cnt;
        acc = 0;
        mult = 1;
        cnt = 0;
        return true;
    };
    // Dropped integer digits are still counted, so the exponent scales num back to their place. A
    // non-zero dropped digit sets sticky.
    auto drop_pending = [&]() {
        if (acc != 0) sticky = true;
        if (!in_frac) dropped_int += cnt;
        acc = 0;
        mult = 1;
        cnt = 0;
    };
    for (const char *p = t.mant; p < t.mant_end; ++p) {
        if (*p == '.') {
            if (!stopped && !flush()) {
                drop_pending();
                stopped = true;
            }
            // Once num reaches L, later digits only feed sticky and dropped_int.
            if (!stopped && klp_int_bitlen(num) >= L) stopped = true;
            in_frac = true;
            continue;
        }
        const uint32_t d = static_cast<uint32_t>(digit_of(*p));
        if (stopped) {
            if (d != 0) sticky = true;
            if (!in_frac) ++dropped_int;
            continue;
        }
        acc = acc * base + d;
        mult *= base;
        ++cnt;
        if (cnt == chunk_digits) {
            if (!flush()) {
                drop_pending();
                stopped = true;
            } else if (klp_int_bitlen(num) >= L) {
                stopped = true;
            }
        }
    }
    if (!stopped && !flush()) drop_pending();
    // A final digit 1, counted as one more fraction digit, puts num strictly above the truncated
    // value. This flags the fraction as inexact.
    if (sticky) {
        if (!klpi::int_mul_add_small(num, base, 1)) return KLPF_RAT_ERROR;
        ++kept_frac;
        if (dropped_out != nullptr) *dropped_out = true;
    }
    // A saturated exponent is out of range, so a non-zero mantissa is reported as underflow or inf
    // by the exponent's sign.
    if (t.exp >= kExpSaturate || t.exp <= -kExpSaturate) {
        if (num->nused == 0) return KLPF_RAT_ZERO;
        return t.exp < 0 ? KLPF_RAT_UNDERFLOW : KLPF_RAT_INF;
    }
    if (num->nused == 0) return KLPF_RAT_ZERO;
    if (base == 10) {
        // For "12.5e1", num = 125 with kept_frac 1, so net = 1 - 1 = 0 and the result is 125/1. A
        // net power above 40000 in either direction, or a failed scaling, is reported as inf or
        // underflow.
        const int64_t net = t.exp + dropped_int - kept_frac;
        if (net >= 0) {
            if (net > 40000 || !klp_int_mul_pow10(num, static_cast<int>(net))) return KLPF_RAT_INF;
        } else {
            if (-net > 40000 || !klp_int_mul_pow10(den, static_cast<int>(-net))) return KLPF_RAT_UNDERFLOW;
        }
    } else {
        // Each hex digit is four bits, so fraction digits shift by 4 each. "1.8p1" gives 24 with b
        // = -3, a denominator of 8.
        const int64_t b = t.exp - 4 * (kept_frac - dropped_int);
        if (b >= 0) {
            if (b > 2147483647 || !klp_int_shl(num, static_cast<int>(b))) return KLPF_RAT_INF;
        } else {
            if (-b > 2147483647) return KLPF_RAT_UNDERFLOW;
            klp_int_zero(den);
            if (!klp_int_setbit(den, static_cast<int>(-b > 40000 ? 40000 : -b))) return KLPF_RAT_UNDERFLOW;
        }
    }
    return KLPF_RAT_OK;
}

// Accepts only exact fractions, with no digit budget. Zero gives 0/1, and NaN, infinity, range
// errors and dropped digits return false.
extern "C" bool klp_float_parse_rational(const char *s, uint32_t base, klp_int_t *num, klp_int_t *den) {
    if (s == nullptr || num == nullptr || den == nullptr || (base != 10 && base != 16)) return false;
    bool neg = false, dropped = false;
    int r = klpf_parse_rational(s, base, &neg, num, den, 0, &dropped);
    if (r == KLPF_RAT_ZERO) {
        klp_int_zero(num);
        return klp_int_from_uint32(den, 1);
    }
    // Digits that did not fit make the fraction inexact: refused.
    if (r != KLPF_RAT_OK || dropped) return false;
    // The sign is set only on a non-zero numerator, so "-0" gives a plain zero.
    num->negative = neg && num->nused > 0;
    return true;
}

// -------------------------------------------------------- float reading ---

namespace {

// A decimal number read through binary64 at a precision of at most 53 bits;
// false when the general algorithm must decide. The double must be normal and
// above the smallest normal: there its neighbours, and every midpoint of the
// narrower target near it, are those of an unbounded exponent range.
bool fast_decimal(klp_float_t *f, const char *s) {
    double d;
    bool neg;
    // The comparison also turns away NaN, since !(d > DBL_MIN) holds for it. Precision beyond 53
    // bits cannot come from one double.
    if (f->_prec < 1 || f->_prec > 53 || !fast_paths_on() || !fast_text_to_double(s, d, neg) || !(d > DBL_MIN))
        return false;
    uint64_t S;
    int64_t q;
    // The double is rounded to _prec bits as S x 2^q, with INT64_MIN setting no lower exponent
    // bound.
    if (!fast_round_double(d, f->_prec, INT64_MIN, S, q)) return false;
    f->_sign = neg ? -1 : 1;
    // The stored exponent is q + _prec, the same conversion klp_float_from_str uses.
    f->_exp = q + static_cast<int64_t>(f->_prec);
    if (f->_d != nullptr)
        for (uint32_t i = 0; i < f->_nlimbs; ++i) f->_d[i] = i == 0 ? S : 0;
    return true;
}

}  // namespace

// Base 10 tries the binary64 path first. Special words are settled before the precision check, so
// NaN and infinity need no valid precision.
extern "C" bool klp_float_from_str(klp_float_t *f, const char *s, uint32_t base) {
    if (f == nullptr || s == nullptr || (base != 10 && base != 16)) return false;
    if (base == 10 && fast_decimal(f, s)) return true;
    const ScannedText t = scan_text(s, base);
    switch (t.kind) {
        case TextKind::invalid:
            return false;
        case TextKind::nan:
            klp_float_set_nan(f);
            return true;
        case TextKind::inf:
            klp_float_set_inf(f, t.neg);
            return true;
        case TextKind::number:
            break;
    }
    if (f->_prec < KLP_FLOAT_MIN_PREC || f->_prec > KLP_FLOAT_MAX_PREC) return false;
    const Target tg{f->_prec};
    Bn S;
    int64_t q = 0;
    const Conv c = t.hex ? hex_round(t, tg, S, q) : decimal_round(t, tg, S, q);
    switch (c) {
        case Conv::zero:
            klp_float_set_zero(f, t.neg);
            return true;
        case Conv::inf:
            klp_float_set_inf(f, t.neg);
            return true;
        // When memory fails, f is still left as a signed zero, but the call reports failure.
        case Conv::nomem:
            klp_float_set_zero(f, t.neg);
            return false;
        case Conv::ok:
            break;
    }
    const int64_t e = q + static_cast<int64_t>(f->_prec);
    // Only hex results are bounded here, at plus or minus 10^9; they become infinity or zero
    // beyond that.
    if (t.hex && e > 1000000000) {
        klp_float_set_inf(f, t.neg);
    } else if (t.hex && e < -1000000000) {
        klp_float_set_zero(f, t.neg);
    } else {
        store_rounded(f, t.neg, S, q);
    }
    return true;
}

// Corrects a value already in f, assumed near s, to the correctly rounded value of s at f's
// precision. Special values, invalid text and zero text are left alone and count as success.
bool klpf_float_settle_decimal(klp_float_t *f, const char *s) {
    if (!klp_float_is_regular(f) || s == nullptr) return true;
    const ScannedText t = scan_text(s, 10);
    if (t.kind != TextKind::number || t.first == nullptr) return true;
    Bn S;
    if (!bn_from_mant(S, f)) return false;
    // A value at the very bottom of the exponent range is left as it is.
    int64_t q = 0;
    // The sign comes from f, not from the text. Only memory failure in bn_from_mant or
    // settle_decimal returns false.
    if (exp_add(f->_exp, -static_cast<int64_t>(f->_prec), q) != ExpFit::ok) return true;
    if (settle_decimal(t, Target{f->_prec}, S, q) != Conv::ok) return false;
    store_rounded(f, f->_sign < 0, S, q);
    return true;
}
