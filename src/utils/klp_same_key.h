// Equality of short byte strings (keys, annotation texts, unit spellings)
// without a call: shared by the reader's caches and the writer's checks.
#ifndef KLP_SAME_KEY_H
#define KLP_SAME_KEY_H

#include <cstdint>
#include <cstring>

namespace klpi {

// Whether n bytes at a and b are equal, for n of at most 64: eight bytes at
// a time, the last eight overlapping the ones before.
[[gnu::always_inline]] inline bool val_same_key(const char *a, const char *b, uint32_t n) {
    uint64_t x, y;
    if (n >= 8) {
        for (uint32_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        uint32_t p, q, s, t;
        std::memcpy(&p, a, 4);
        std::memcpy(&q, b, 4);
        std::memcpy(&s, a + n - 4, 4);
        std::memcpy(&t, b + n - 4, 4);
        return p == q && s == t;
    }
    for (uint32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace klpi

#endif
