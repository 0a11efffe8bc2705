// Fuzz target: arbitrary bytes, read whole, pulled a byte at a time and fed
// in pieces, must never crash and must give identical events and errors.
#include "reader_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!klpx_test::split_equivalent(data, size)) {
        std::fprintf(stderr, "reads of the same input differ by how it was split\n");
        std::abort();
    }
    return 0;
}
