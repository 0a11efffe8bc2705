// Fuzz target: arbitrary bytes as a framed stream (or as documents that are
// framed first), read by the push-mode frame reader (whole, byte by byte and
// split at points the input chooses), the pull-mode frame reader and the
// document-stream reader. All must agree on the count, the error, each
// document's result and events, and pull mode must return exactly the
// frames' payloads. Run with a small -malloc_limit_mb so that a buffer
// sized from a header's announced length fails the run.
#include "frames_harness.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!klpx_frames_test::frames_agree(data, size)) {
        std::fprintf(stderr, "the frame readers disagree on the same bytes\n");
        std::abort();
    }
    return 0;
}
