// Unsigned LEB128 varints as the channel multiplexer writes and reads them:
// 7 bits per byte, least significant group first, 0x80 on every byte but the
// last. A value takes at most 10 bytes, and the 10th byte can only be 0 or 1
// (the value fits 64 bits). Longer forms than needed (0x81 0x00 for 1) are
// read like the short ones; the encoder writes the shortest form.
#ifndef KLP_VARINT_H
#define KLP_VARINT_H

#include <cstddef>
#include <cstdint>

// Longest varint in bytes.
inline constexpr size_t KLP_VARINT_MAX = 10;

// Writes v into out (room for KLP_VARINT_MAX bytes); returns the length.
inline size_t klp_varint_encode(uint64_t v, uint8_t *out) {
    size_t n = 0;
    while (v >= 0x80) {
        out[n++] = static_cast<uint8_t>(v | 0x80);
        v >>= 7;
    }
    out[n++] = static_cast<uint8_t>(v);
    return n;
}

// Reads a varint from the n bytes at p. Returns its length with *v set, 0
// when the bytes end inside it (fewer than 10 bytes, all with 0x80 set),
// or -1 when it is malformed (a 10th byte other than 0 or 1).
inline int klp_varint_decode(const uint8_t *p, size_t n, uint64_t *v) {
    uint64_t x = 0;
    const size_t lim = n < KLP_VARINT_MAX ? n : KLP_VARINT_MAX;
    for (size_t i = 0; i < lim; ++i) {
        const uint8_t b = p[i];
        if (i == KLP_VARINT_MAX - 1 && b > 1) return -1;
        x |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if (b < 0x80) {
            *v = x;
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

#endif
