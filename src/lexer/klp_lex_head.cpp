// The head of a document: reading a version directive ("#!kelpix 1.2") from
// the text of a first comment line, and peeking at it without a reader.
#include "klp_lexer.h"

#include <cstring>

namespace {

inline bool blank(char c) { return c == ' ' || c == '\t'; }
inline bool digit(char c) { return c >= '0' && c <= '9'; }

// One version number: digits without a leading zero (0 alone is fine), at
// most 65535. Advances i; false when malformed.
bool read_number(const char *t, uint32_t n, uint32_t &i, uint16_t &out) {
    const uint32_t start = i;
    uint32_t v = 0;
    while (i < n && digit(t[i])) {
        v = v * 10 + static_cast<uint32_t>(t[i] - '0');
        if (v > 65535) return false;
        ++i;
    }
    if (i == start) return false;
    if (t[start] == '0' && i - start > 1) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

extern "C" {

klp_verdir_t klp_parse_version_directive(const char *t, uint32_t n, uint16_t *major, uint16_t *minor) {
    if (n <= 7 || std::memcmp(t, "!kelpix", 7) != 0) return KLP_VERDIR_NONE;
    // "#!kelpix1.2" is a directive with a missing blank, not a comment.
    if (digit(t[7])) return KLP_VERDIR_MALFORMED;
    if (!blank(t[7])) return KLP_VERDIR_NONE;
    uint32_t i = 8;
    while (i < n && blank(t[i])) ++i;
    uint16_t ma = 0, mi = 0;
    if (!read_number(t, n, i, ma)) return KLP_VERDIR_MALFORMED;
    if (i >= n || t[i] != '.') return KLP_VERDIR_MALFORMED;
    ++i;
    if (!read_number(t, n, i, mi)) return KLP_VERDIR_MALFORMED;
    while (i < n && blank(t[i])) ++i;
    if (i != n) return KLP_VERDIR_MALFORMED;
    if (major) *major = ma;
    if (minor) *minor = mi;
    return KLP_VERDIR_PARSED;
}

bool klpx_peek_version(const void *buf, uint64_t len, uint16_t *major, uint16_t *minor) {
    if (!buf || len == 0) return false;
    const auto *p = static_cast<const unsigned char *>(buf);
    uint64_t i = 0;
    if (len >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
    while (i < len && (p[i] == ' ' || (p[i] >= 0x09 && p[i] <= 0x0D))) ++i;
    if (i >= len || p[i] != '#') return false;
    ++i;
    uint64_t end = i;
    while (end < len && p[end] != '\r' && p[end] != '\n') ++end;
    if (end - i > 0xFFFFFFFFu) return false;
    uint16_t ma = 0, mi = 0;
    if (klp_parse_version_directive(reinterpret_cast<const char *>(p + i), static_cast<uint32_t>(end - i), &ma,
                                    &mi) != KLP_VERDIR_PARSED)
        return false;
    if (major) *major = ma;
    if (minor) *minor = mi;
    return true;
}

}  // extern "C"
