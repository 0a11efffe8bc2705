// Big integers to and from text in bases 2-62, 64 and 85.
#include <cstring>

#include "klp_alloc.h"
#include "klp_int.h"
#include "klp_int_impl.h"
#include "klp_text_fit.h"

namespace {

// Lower case comes first, so bases 11 to 36 are written in lower case, while reading takes either
// case there.
constexpr char kDigits62[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kDigits64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Only bases up to 62 take a sign when read; bases 64 and 85 have no sign character.
bool base_supported(uint32_t base) { return (base >= 2 && base <= 62) || base == 64 || base == 85; }

// Digit value of c in base, or -1 when c is not a digit of that base.
int digit_value(unsigned char c, uint32_t base) {
    int d = -1;
    if (base == 85) {
        // Base 85 digits are the bytes 33 to 117, each standing for its code minus 33.
        d = (c >= 33 && c < 33 + 85) ? c - 33 : -1;
    } else if (base == 64) {
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
    } else {
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + (base <= 36 ? 10 : 36);
    }
    // A letter or figure outside the base is refused, for example '8' in base 8.
    if (d < 0 || static_cast<uint32_t>(d) >= base) return -1;
    return d;
}

char digit_char(uint32_t d, uint32_t base) {
    if (base == 85) return static_cast<char>(33 + d);
    if (base == 64) return kDigits64[d];
    return kDigits62[d];
}

// Largest power of base that fits 32 bits, and its exponent.
void chunk_power(uint32_t base, uint32_t *pow, uint32_t *k) {
    uint64_t p = base;
    uint32_t e = 1;
    // Base 10 gives pow 10^9 and k 9, since 10^10 exceeds 32 bits; base 16 gives 16^7 and k 7.
    while (p * base <= 0xFFFFFFFFull) {
        p *= base;
        ++e;
    }
    *pow = static_cast<uint32_t>(p);
    *k = e;
}

// Why appending a chunk of digits failed: the value outgrew the 1024 limbs
// or the caller's storage, or memory for more limbs was missing.
klpi::text_fit growth_failure(const klp_int_t *n) {
    // Only a heap record still below the cap can be short of memory; caller storage or the cap
    // refuse.
    return n->heap && n->nused < klpi::int_max_limbs ? klpi::text_fit::no_memory : klpi::text_fit::refused;
}

}  // namespace

klpi::text_fit klpi::int_read(klp_int_t *n, const char *s, uint32_t base) noexcept {
    // An empty string is refused.
    if (n == nullptr || s == nullptr || !base_supported(base) || *s == '\0') return text_fit::refused;
    const char *p = s;
    bool neg = false;
    if (base <= 62 && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        ++p;
        if (*p == '\0') return text_fit::refused;
    }
    // n is reset before reading, so on refusal it holds the value of the digits read so far.
    n->nused = 0;
    n->negative = false;
    // Digits are gathered into a 32-bit chunk and multiplied in together.
    uint32_t acc = 0, mult = 1;
    for (; *p != '\0'; ++p) {
        int d = digit_value(static_cast<unsigned char>(*p), base);
        if (d < 0) {
            // Keep the digits read before the offending character.
            if (mult > 1) int_mul_add_small(n, mult, acc);
            return text_fit::refused;
        }
        // Flushing before mult x base would pass 32 bits keeps acc x base + d in range, since acc
        // < mult: after nine decimal digits mult is 10^9 and the chunk is multiplied in.
        if (static_cast<uint64_t>(mult) * base > 0xFFFFFFFFull) {
            if (!int_mul_add_small(n, mult, acc)) return growth_failure(n);
            acc = 0;
            mult = 1;
        }
        acc = acc * base + static_cast<uint32_t>(d);
        mult *= base;
    }
    if (mult > 1 && !int_mul_add_small(n, mult, acc)) return growth_failure(n);
    // "-0" reads as non-negative zero.
    n->negative = neg && n->nused > 0;
    return text_fit::ok;
}

extern "C" {

bool klp_int_from_str(klp_int_t *n, const char *s, uint32_t base) {
    return klpi::int_read(n, s, base) == klpi::text_fit::ok;
}

uint32_t klp_int_to_str(const klp_int_t *n, char *buf, size_t bufsize, uint32_t base) {
    constexpr uint32_t kFail = 0xFFFFFFFFu;
    if (n == nullptr || buf == nullptr || bufsize < 2 || !base_supported(base)) return kFail;
    if (n->negative && (base == 64 || base == 85)) return kFail;
    if (n->nused > 0 && (n->limbs == nullptr || n->nused > klpi::int_max_limbs)) return kFail;
    // Leading zero limbs are dropped, so a record holding only zero limbs prints as zero.
    uint32_t len = n->nused == 0 ? 0 : klpi::limbs_len(n->limbs, n->nused);
    if (len == 0) {
        // Zero is the single digit for 0 of the base: '0', 'A' in base 64, '!' in base 85.
        buf[0] = digit_char(0, base);
        buf[1] = '\0';
        return 1;
    }
    klpi::unique_free<uint32_t> copy(static_cast<uint32_t *>(klpi::xmalloc(sizeof(uint32_t) * len)));
    if (!copy) return kFail;
    // 32 digits per limb is enough for base 2, the longest output.
    const size_t cap = 32 * static_cast<size_t>(len) + 2;
    klpi::unique_free<char> digits(static_cast<char *>(klpi::xmalloc(cap)));
    if (!digits) return kFail;
    std::memcpy(copy.get(), n->limbs, sizeof(uint32_t) * len);

    uint32_t pow, k;
    chunk_power(base, &pow, &k);
    size_t nd = 0;
    char *dg = digits.get();
    while (len > 0) {
        uint32_t rem = klpi::limbs_div_small(copy.get(), len, pow);
        len = klpi::limbs_len(copy.get(), len);
        if (len > 0) {
            // Lower chunks are padded to k digits so zeros inside the number survive.
            for (uint32_t i = 0; i < k; ++i) {
                dg[nd++] = digit_char(rem % base, base);
                rem /= base;
            }
        } else {
            // The top chunk is non-zero because the value was, so no leading zeros are written.
            while (rem != 0) {
                dg[nd++] = digit_char(rem % base, base);
                rem /= base;
            }
        }
    }
    const bool neg = n->negative;
    // Digits were gathered least significant first and are written reversed; the result is the
    // length without the terminating zero.
    if (bufsize < nd + 1 + (neg ? 1 : 0)) return kFail;
    size_t o = 0;
    if (neg) buf[o++] = '-';
    for (size_t i = nd; i-- > 0;) buf[o++] = dg[i];
    buf[o] = '\0';
    return static_cast<uint32_t>(o);
}

size_t klp_int_str_bufsize(uint32_t bits, uint32_t base) {
    if (bits == 0 || base < 2) return 4;
    uint32_t d;
    // d is the whole number of bits per digit, at most 6, so bits/d rounded up bounds the digit
    // count; the 2 extra bytes hold sign and terminator, for example 64 bits in base 10 gives 22 +
    // 2 = 24.
    if (base >= 64) d = 6;
    else if (base >= 32) d = 5;
    else if (base >= 16) d = 4;
    else if (base >= 8) d = 3;
    else if (base >= 4) d = 2;
    else d = 1;
    return (static_cast<size_t>(bits) + d - 1) / d + 2;
}

}  // extern "C"
