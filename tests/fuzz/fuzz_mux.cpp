// Fuzz target: arbitrary document bytes (or chunk contents framed into a
// document) read by the demultiplexer's push interface, its feed mode with a
// message callback and its pull mode, whole and split at points the input
// chooses. All must deliver the same messages and end with the same error.
// Run with a small -malloc_limit_mb so that a buffer sized from a length a
// chunk merely announces fails the run.
#include "mux_harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string why;
    if (!klpx_mux_test::mux_agree(data, size, &why)) {
        std::fprintf(stderr, "the demultiplexer's modes disagree: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
