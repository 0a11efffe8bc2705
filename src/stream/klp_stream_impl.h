// Helpers shared by the stream module's readers.
#ifndef KLP_STREAM_IMPL_H
#define KLP_STREAM_IMPL_H

#include <algorithm>
#include <cstdint>

namespace klpi {

// The capacity a gathering buffer grows to when it must hold `need` bytes of
// a payload or message of `total` bytes: doubling from `cap` (`first` when
// empty) until it suffices, never beyond the total. need <= total. Buffers
// so grow with the bytes received, never with a length merely announced.
inline uint64_t grown_capacity(uint64_t cap, uint64_t need, uint64_t total, uint64_t first) {
    uint64_t c = cap ? cap : first;
    while (c < need) {
        if (c > total / 2) return total;
        c *= 2;
    }
    return std::min(c, total);
}

}  // namespace klpi

#endif
