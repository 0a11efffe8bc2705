// Fuzz target: arbitrary bytes read with the reader's fast paths on and
// off, whole, pulled 1 to 7 bytes at a time and fed in random pieces, with
// and without continue_on_error, must show the caller exactly the same
// things. The first byte picks the options, the second the feed split.
#include "fast_path_diff.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string why;
    if (!klpx_test::fast_paths_agree(data, size, &why)) {
        std::fprintf(stderr, "fast paths change what the reader shows: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}
