// Fixed point: two's-complement integers of 1 to 256 bits standing for
// X x 2^-F, converted to and from binary floats with rounding to nearest,
// ties to even, and the test whether a number text fits such a type.
#include "klp_float_impl.h"
#include "klp_text_fit.h"

#include <cstring>

namespace {

// Widest fixed-point value handled, in bits and in 32-bit words; one spare
// word holds a magnitude that rounded up to 2^N.
constexpr uint32_t kFixMaxBits = 256;
constexpr uint32_t kFixWords = kFixMaxBits / 32;
constexpr uint32_t kMagWords = kFixWords + 1;
// Widest type the text test answers: it forms no image, only a quotient
// whose bit length is compared with the width.
constexpr uint32_t kFixTextMaxBits = 4096;

// A record whose words can hold its precision.
bool record_sound(const klp_float_t *f) {
    if (f->_prec < KLP_FLOAT_MIN_PREC || f->_prec > KLP_FLOAT_MAX_PREC) return false;
    return f->_d != nullptr && f->_nlimbs >= (f->_prec + 63) / 64;
}

int mant_bit(const klp_float_t *f, uint64_t i) { return static_cast<int>((f->_d[i / 64] >> (i % 64)) & 1u); }

// Whether any mantissa bit below position `count` is set.
bool mant_low_bits_set(const klp_float_t *f, uint64_t count) {
    const uint64_t full = count / 64;
    for (uint64_t w = 0; w < full; ++w) {
        if (f->_d[w] != 0) return true;
    }
    const uint64_t rest = count % 64;
    return rest != 0 && (f->_d[full] & ((uint64_t{1} << rest) - 1)) != 0;
}

void set_word_bit(uint32_t *w, uint32_t i) { w[i / 32] |= uint32_t{1} << (i % 32); }
int word_bit(const uint32_t *w, uint32_t i) { return static_cast<int>((w[i / 32] >> (i % 32)) & 1u); }

uint32_t words_bitlen(const uint32_t *w, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
        if (w[i] != 0) return 32 * i + 32 - static_cast<uint32_t>(__builtin_clz(w[i]));
    }
    return 0;
}

// w += 1 across n words; true on a carry out of the top.
bool words_increment(uint32_t *w, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (++w[i] != 0) return false;
    }
    return true;
}

// Two's-complement negation across n words.
void words_negate(uint32_t *w, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) w[i] = ~w[i];
    words_increment(w, n);
}

// Writes the N-bit two's-complement image of (neg ? -mag : mag) into
// ceil(N/32) words: bits above N - 1 of the top word copy the sign.
void write_image(uint32_t *out, uint32_t n_bits, const uint32_t *mag, bool neg) {
    const uint32_t nw = (n_bits + 31) / 32;
    for (uint32_t i = 0; i < nw; ++i) out[i] = mag[i];
    if (neg) words_negate(out, nw);
    const uint32_t top = n_bits % 32;
    if (top != 0) {
        const uint32_t mask = (uint32_t{1} << top) - 1;
        out[nw - 1] = neg ? (out[nw - 1] | ~mask) : (out[nw - 1] & mask);
    }
}

// The largest (2^(N-1) - 1) or smallest (-2^(N-1)) value.
void write_extreme(uint32_t *out, uint32_t n_bits, bool neg) {
    uint32_t mag[kMagWords] = {};
    if (neg) {
        set_word_bit(mag, n_bits - 1);
    } else {
        for (uint32_t i = 0; i + 1 < n_bits; ++i) set_word_bit(mag, i);
    }
    write_image(out, n_bits, mag, neg);
}

// Magnitude and sign of an N-bit two's-complement image (N a multiple of 32).
bool split_image(const uint32_t *image, uint32_t nwords, uint32_t *mag) {
    const bool neg = (image[nwords - 1] >> 31) != 0;
    for (uint32_t i = 0; i < nwords; ++i) mag[i] = image[i];
    if (neg) words_negate(mag, nwords);  // the most negative value stays 2^(N-1)
    return neg;
}

// f := (neg ? -1 : 1) x abs x 2^-frac_bits, rounded to f's precision.
bool from_fix_common(klp_float_t *f, bool neg, const uint32_t *abs_words, uint32_t nwords, uint32_t frac_bits) {
    if (f == nullptr || !record_sound(f)) return false;
    const uint32_t h = words_bitlen(abs_words, nwords);
    if (h == 0) {
        klp_float_set_zero(f, neg);
        return true;
    }
    const uint32_t P = f->_prec;
    int64_t exp = static_cast<int64_t>(h) - static_cast<int64_t>(frac_bits);
    uint32_t kept[kMagWords] = {};
    uint32_t kept_len = h;
    if (h <= P) {
        std::memcpy(kept, abs_words, sizeof(uint32_t) * nwords);
    } else {
        const uint32_t s = h - P;
        for (uint32_t i = s; i < h; ++i) {
            if (word_bit(abs_words, i) != 0) set_word_bit(kept, i - s);
        }
        const bool guard = word_bit(abs_words, s - 1) != 0;
        bool sticky = false;
        for (uint32_t i = 0; i + 1 < s; ++i) sticky = sticky || word_bit(abs_words, i) != 0;
        if (guard && (sticky || (kept[0] & 1u) != 0)) {
            words_increment(kept, kMagWords);
            if (words_bitlen(kept, kMagWords) > P) {
                // Carried to 2^P: one bit set, which becomes the top bit.
                std::memset(kept, 0, sizeof kept);
                set_word_bit(kept, 0);
                kept_len = 1;
                ++exp;
            }
        }
        if (kept_len != 1) kept_len = P;
    }
    // Place the kept bits at the top of the P-bit mantissa.
    std::memset(f->_d, 0, sizeof(uint64_t) * f->_nlimbs);
    const uint32_t shift = P - kept_len;
    for (uint32_t i = 0; i < kept_len; ++i) {
        if (word_bit(kept, i) != 0) {
            const uint32_t pos = i + shift;
            f->_d[pos / 64] |= uint64_t{1} << (pos % 64);
        }
    }
    f->_sign = neg ? -1 : 1;
    f->_exp = exp;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- encoder ---

void klpf_to_fix_core(const klp_float_t *f, uint32_t total_bits, uint32_t frac_bits, uint32_t *bits, bool saturate,
                      bool *overflow_out) {
    bool overflow = false;
    if (bits == nullptr || total_bits < 1 || total_bits > kFixMaxBits) {
        // No image of this width exists; nothing is written.
        if (overflow_out != nullptr) *overflow_out = true;
        return;
    }
    const uint32_t N = total_bits;
    const uint32_t nw = (N + 31) / 32;
    std::memset(bits, 0, sizeof(uint32_t) * nw);
    if (overflow_out != nullptr) *overflow_out = false;
    if (f == nullptr || klp_float_is_zero(f) || klp_float_is_nan(f)) return;
    const bool neg = f->_sign < 0;
    uint32_t mag[kMagWords] = {};
    if (klp_float_is_inf(f)) {
        overflow = true;
    } else if (!record_sound(f)) {
        return;
    } else {
        const uint32_t P = f->_prec;
        // Value M x 2^l; the sum cannot overflow 128 bits.
        const __int128 l = static_cast<__int128>(f->_exp) + frac_bits - P;
        if (l >= 0) {
            if (static_cast<__int128>(P) + l > N) {
                overflow = true;
            } else {
                const uint32_t sh = static_cast<uint32_t>(l);
                for (uint32_t i = 0; i < P; ++i) {
                    if (mant_bit(f, i) != 0) set_word_bit(mag, i + sh);
                }
            }
        } else if (-l > P) {
            return;  // below one half: rounds to zero
        } else {
            const uint32_t s = static_cast<uint32_t>(-l);
            if (P - s > N) {
                overflow = true;
            } else {
                for (uint32_t i = s; i < P; ++i) {
                    if (mant_bit(f, i) != 0) set_word_bit(mag, i - s);
                }
                const bool guard = mant_bit(f, s - 1) != 0;
                const bool sticky = s >= 2 && mant_low_bits_set(f, s - 1);
                if (guard && (sticky || (mag[0] & 1u) != 0)) words_increment(mag, kMagWords);
            }
        }
        if (!overflow) {
            // At most 2^(N-1) - 1, or 2^(N-1) for a negative value.
            const uint32_t len = words_bitlen(mag, kMagWords);
            if (len > N) {
                overflow = true;
            } else if (len == N) {
                bool power = true;
                for (uint32_t i = 0; i + 1 < N && power; ++i) power = word_bit(mag, i) == 0;
                overflow = !(neg && power);
            }
        }
    }
    if (overflow) {
        if (saturate) {
            write_extreme(bits, N, neg);
        } else if (overflow_out != nullptr) {
            *overflow_out = true;
        }
        return;
    }
    write_image(bits, N, mag, neg);
}

extern "C" {

// ------------------------------------------------------------- decoders ---

bool klp_float_from_fix16(klp_float_t *f, int16_t bits, uint32_t frac_bits) {
    return klp_float_from_fix32(f, bits, frac_bits);
}

bool klp_float_from_fix32(klp_float_t *f, int32_t bits, uint32_t frac_bits) {
    return klp_float_from_fix64(f, bits, frac_bits);
}

bool klp_float_from_fix64(klp_float_t *f, int64_t bits, uint32_t frac_bits) {
    const bool neg = bits < 0;
    const uint64_t mag = neg ? ~static_cast<uint64_t>(bits) + 1 : static_cast<uint64_t>(bits);
    const uint32_t words[2] = {static_cast<uint32_t>(mag), static_cast<uint32_t>(mag >> 32)};
    return from_fix_common(f, neg, words, 2, frac_bits);
}

bool klp_float_from_fix128(klp_float_t *f, const uint32_t bits[4], uint32_t frac_bits) {
    if (bits == nullptr) return false;
    uint32_t mag[4];
    const bool neg = split_image(bits, 4, mag);
    return from_fix_common(f, neg, mag, 4, frac_bits);
}

bool klp_float_from_fix256(klp_float_t *f, const uint32_t bits[8], uint32_t frac_bits) {
    if (bits == nullptr) return false;
    uint32_t mag[8];
    const bool neg = split_image(bits, 8, mag);
    return from_fix_common(f, neg, mag, 8, frac_bits);
}

// ------------------------------------------------------------- encoders ---

int16_t klp_float_to_fix16(const klp_float_t *f, uint32_t frac_bits) {
    uint32_t w = 0;
    klpf_to_fix_core(f, 16, frac_bits, &w, true, nullptr);
    return static_cast<int16_t>(static_cast<uint16_t>(w));
}

int32_t klp_float_to_fix32(const klp_float_t *f, uint32_t frac_bits) {
    uint32_t w = 0;
    klpf_to_fix_core(f, 32, frac_bits, &w, true, nullptr);
    return static_cast<int32_t>(w);
}

int64_t klp_float_to_fix64(const klp_float_t *f, uint32_t frac_bits) {
    uint32_t w[2] = {};
    klpf_to_fix_core(f, 64, frac_bits, w, true, nullptr);
    return static_cast<int64_t>(static_cast<uint64_t>(w[0]) | (static_cast<uint64_t>(w[1]) << 32));
}

void klp_float_to_fix128(const klp_float_t *f, uint32_t frac_bits, uint32_t out[4]) {
    if (f == nullptr || out == nullptr) return;
    klpf_to_fix_core(f, 128, frac_bits, out, true, nullptr);
}

void klp_float_to_fix256(const klp_float_t *f, uint32_t frac_bits, uint32_t out[8]) {
    if (f == nullptr || out == nullptr) return;
    klpf_to_fix_core(f, 256, frac_bits, out, true, nullptr);
}

bool klp_float_fix_in_range(const klp_float_t *f, uint32_t total_bits, uint32_t frac_bits) {
    if (total_bits < 1 || total_bits > kFixMaxBits) return false;
    if (f == nullptr || klp_float_is_zero(f)) return true;
    if (klp_float_is_nan(f) || klp_float_is_inf(f)) return false;
    uint32_t scratch[kFixWords];
    bool overflow = false;
    klpf_to_fix_core(f, total_bits, frac_bits, scratch, false, &overflow);
    return !overflow;
}

}  // extern "C"

// ------------------------------------------------------------ text test ---

int klpf_dec_magnitude(const char *s, uint32_t total_bits, uint32_t frac_bits) {
    const char *p = s;
    if (*p == '+' || *p == '-') ++p;
    int64_t digits = 0, int_digits = 0, first_nonzero = -1;
    bool point = false;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (first_nonzero < 0 && *p != '0') first_nonzero = digits;
            if (++digits > 1000000) return KLPF_MAG_UNDECIDED;
            if (!point) ++int_digits;
        } else if (*p == '.') {
            if (point) return KLPF_MAG_UNDECIDED;
            if (p[1] < '0' || p[1] > '9') break;
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return KLPF_MAG_UNDECIDED;
    int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool eneg = false;
        if (*p == '+' || *p == '-') eneg = *p++ == '-';
        if (*p < '0' || *p > '9') return KLPF_MAG_UNDECIDED;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (exponent <= 99999999) exponent = exponent * 10 + (*p - '0');
        }
        if (eneg) exponent = -exponent;
    }
    if (*p != '\0') return KLPF_MAG_UNDECIDED;
    if (first_nonzero < 0) return KLPF_MAG_FITS;
    // The value lies in [10^(g-1), 10^g).
    const int64_t g = exponent + int_digits - first_nonzero;
    if (g < 0 && static_cast<int64_t>(frac_bits) + 4 < -3 * g) return KLPF_MAG_FITS;
    if (g > 1 && static_cast<int64_t>(total_bits) + 4 < 3 * g - 3) return KLPF_MAG_TOO_LARGE;
    return KLPF_MAG_UNDECIDED;
}

int klpf_fix_fits_exact(const char *s, uint32_t base, uint32_t total_bits, uint32_t frac_bits) {
    if (total_bits < 1 || total_bits > kFixTextMaxBits || frac_bits >= total_bits) return KLPF_FIT_UNDECIDED;
    struct ints {
        klp_int_t *v[4] = {klp_int_alloc(), klp_int_alloc(), klp_int_alloc(), klp_int_alloc()};
        ~ints() {
            for (klp_int_t *p : v) klp_int_free(p);
        }
    } t;
    for (klp_int_t *p : t.v) {
        if (p == nullptr) return KLPF_FIT_UNDECIDED;
    }
    klp_int_t *num = t.v[0], *den = t.v[1], *q = t.v[2], *r = t.v[3];
    // The rounding boundaries (2k + 1) / 2^(F + 1) below 2^N have at most
    // N + F + 1 significant bits, and in decimal at most log10(2^N) + F + 1
    // significant digits, fewer than (N + 10F/3 + 8) bits' worth. The digit
    // budget keeps more than that; a dropped tail leaves a sticky digit below
    // the kept ones, which lies on the same side of every boundary as the
    // true value. Larger values do not fit whatever their tail.
    bool neg = false;
    const uint32_t budget = total_bits + frac_bits / 3 * 10 + 128;
    const int rc = klpf_parse_rational(s, base, &neg, num, den, budget, nullptr);
    switch (rc) {
        case KLPF_RAT_OK:
            break;
        case KLPF_RAT_ZERO:
        case KLPF_RAT_UNDERFLOW:
            return KLPF_FIT_YES;
        case KLPF_RAT_NAN:
        case KLPF_RAT_INF:
            return KLPF_FIT_NO;
        default:
            return KLPF_FIT_UNDECIDED;
    }
    // q = num x 2^F / den rounded half to even.
    if (!klp_int_shl(num, static_cast<int>(frac_bits)) || !klp_int_divrem(q, r, num, den)) return KLPF_FIT_UNDECIDED;
    if (!klp_int_shl(r, 1)) return KLPF_FIT_UNDECIDED;
    const int c = klp_int_cmp(r, den);
    if ((c > 0 || (c == 0 && klp_int_getbit(q, 0) != 0)) && !klp_int_add_u32(q, 1)) return KLPF_FIT_UNDECIDED;
    const uint32_t len = klp_int_bitlen(q);
    if (len <= total_bits - 1) return KLPF_FIT_YES;
    if (neg && len == total_bits) {
        // Exactly 2^(N-1): the most negative value.
        for (uint32_t i = 0; i + 1 < total_bits; ++i) {
            if (klp_int_getbit(q, static_cast<int>(i)) != 0) return KLPF_FIT_NO;
        }
        return KLPF_FIT_YES;
    }
    return KLPF_FIT_NO;
}

klpi::text_fit klpi::fix_range_fit(const char *s, uint32_t base, uint32_t total_bits, uint32_t frac_bits) noexcept {
    if (s == nullptr || (base != 10 && base != 16)) return text_fit::refused;
    if (total_bits < 1 || total_bits > kFixTextMaxBits || frac_bits >= total_bits) return text_fit::refused;
    if (base == 10) {
        const int m = klpf_dec_magnitude(s, total_bits, frac_bits);
        if (m == KLPF_MAG_FITS) return text_fit::ok;
        if (m == KLPF_MAG_TOO_LARGE) return text_fit::refused;
    }
    // Memory shortage and text that is not a number leave the question
    // open; neither is taken as fitting. An allocation that failed on the
    // way makes any answer the memory error: the exact value may then have
    // lost digits or a power of ten (taken for a full digit budget or an
    // overflow) and decided either way.
    const AllocFailureWatch memory;
    const int fit = klpf_fix_fits_exact(s, base, total_bits, frac_bits);
    if (memory.failed()) return text_fit::no_memory;
    return fit == KLPF_FIT_YES ? text_fit::ok : text_fit::refused;
}

extern "C" bool klp_float_str_fits_fix(const char *s, uint32_t base, uint32_t total_bits, uint32_t frac_bits) {
    return klpi::fix_range_fit(s, base, total_bits, frac_bits) == klpi::text_fit::ok;
}
