// Unit texts written into a caller's buffer.
#ifndef KLP_UNIT_TEXT_OUT_H
#define KLP_UNIT_TEXT_OUT_H

#include "kelpix.h"

#include <cstdint>
#include <cstring>

namespace klpi {

// Appends to a caller buffer, always keeping room for the final NUL; once a
// piece does not fit, nothing more is written and the text has failed.
struct unit_text_out {
    char *buf;
    uint32_t cap;
    uint32_t pos = 0;
    bool failed = false;

    void put(const char *s, uint32_t n) {
        if (failed) return;
        if (n >= cap - pos) {  // n bytes plus the NUL must fit
            failed = true;
            return;
        }
        std::memcpy(buf + pos, s, n);
        pos += n;
    }
    void put(char c) { put(&c, 1); }
    void put(const char *s) { put(s, static_cast<uint32_t>(std::strlen(s))); }
    // The text's length with its NUL written, or KLP_UNIT_TEXT_FAILED.
    uint32_t finish() {
        if (failed) return KLP_UNIT_TEXT_FAILED;
        buf[pos] = '\0';
        return pos;
    }
};

}  // namespace klpi

#endif
