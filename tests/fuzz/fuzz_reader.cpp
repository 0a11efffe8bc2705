// Fuzz target: arbitrary bytes, read whole, pulled a byte at a time and fed
// in pieces, must never crash or hang and must give identical events and
// errors. The first byte picks the options: with bit 0 set the reader reads
// on after errors, and every reported error must then be counted as
// recovered or be the one that ended the read.
#include "reader_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!klpx_test::split_equivalent(data, size)) {
        std::fprintf(stderr, "reads of the same input differ by how it was split, or errors are unaccounted for\n");
        std::abort();
    }
    return 0;
}
