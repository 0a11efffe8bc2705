// Fuzz target: arbitrary bytes, read whole, pulled a byte at a time and fed
// in pieces, must never crash or hang and must give identical events and
// errors. The first byte picks the options: with bit 0 set the reader reads
// on after errors, and every reported error must then be counted as
// recovered or be the one that ended the read. A document that reads
// cleanly must also survive the canonical observer's round trip.
#include "observer_roundtrip.h"
#include "reader_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!klpx_test::split_equivalent(data, size)) {
        std::fprintf(stderr, "reads of the same input differ by how it was split, or errors are unaccounted for\n");
        std::abort();
    }
    // ---- Canonical observer round trip -------------------------------------
    // A document that reads cleanly (default options) re-serialises through
    // the observer, reads back as the same events and writes the same bytes
    // again.
    if (size >= 2) {
        const std::string doc(reinterpret_cast<const char *>(data + 2), size - 2);
        const std::string fault = klpx_wtest::round_trip_fault(doc);
        if (!fault.empty()) {
            std::fprintf(stderr, "observer round trip: %s\n", fault.c_str());
            std::abort();
        }
    }
    // ---- end of the observer round trip --------------------------------------
    return 0;
}
