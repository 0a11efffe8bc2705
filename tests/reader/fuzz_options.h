// The read options a fuzz input's first two bytes choose, shared by the
// reader's fuzz entries: bit 2 strict version, bit 4 text only, bit 8 small
// token and nesting limits, bit 16 a text limit and bit 32 a file size
// limit taken from the second byte. The other bits are each entry's own.
#ifndef KLPX_TEST_FUZZ_OPTIONS_H
#define KLPX_TEST_FUZZ_OPTIONS_H

#include "kelpix.h"

#include <cstdint>

namespace klpx_test {

inline void apply_fuzz_limits(klpx_read_flags_t &f, uint8_t cfg, uint8_t seed) {
    f.strict_version = cfg & 2;
    f.text_only = cfg & 4;
    if (cfg & 8) {
        f.max_identifier_length = 4;
        f.max_string_length = 6;
        f.max_number_length = 5;
        f.max_symbol_length = 3;
        f.max_reference_length = 6;
        f.max_array_items = 4;
        f.max_struct_nesting = 2;
        f.max_array_nesting = 2;
    }
    if (cfg & 16) f.max_text_bytes = 1 + seed;
    if (cfg & 32) f.max_file_size = 1 + (seed ^ 0x5A);
}

}  // namespace klpx_test

#endif
