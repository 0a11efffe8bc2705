// Identifiers, symbols and references, and the table of simple string
// escapes.
#include "kelpix.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Start bytes: ASCII letters, '_' and the UTF-8 lead bytes of code points
// from U+00C0 up (0xC3..0xF4).
constexpr bool is_start_byte(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 0xC3 && b <= 0xF4);
}

constexpr std::array<bool, 256> make_name_bytes() {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; ++b) {
        bool ok = true;
        if (b <= 0x20 || b == 0x7F || b == 0xC2) ok = false;
        if (b >= 0x21 && b <= 0x2A) ok = false;  // ! " # $ % & ' ( ) *
        if (b == 0x2C || b == 0x2E || b == 0x2F) ok = false;  // , . /
        if (b >= 0x3A && b <= 0x40) ok = false;  // : ; < = > ? @
        if (b >= 0x5B && b <= 0x5E) ok = false;  // [ \ ] ^
        if (b == 0x60) ok = false;               // `
        if (b >= 0x7B && b <= 0x7E) ok = false;  // { | } ~
        t[b] = ok;
    }
    return t;
}

constexpr std::array<bool, 256> kNameByte = make_name_bytes();

constexpr std::array<uint8_t, 256> make_escape_table() {
    std::array<uint8_t, 256> t{};
    t['"'] = '"';
    t['\\'] = '\\';
    t['f'] = 0x0C;
    t['n'] = 0x0A;
    t['r'] = 0x0D;
    t['t'] = 0x09;
    t['v'] = 0x0B;
    return t;
}

constexpr std::array<uint8_t, 256> kEscapeRepl = make_escape_table();

}  // namespace

extern "C" bool klp_validate_identifier(const char *id) {
    if (id == nullptr) return false;
    const auto *s = reinterpret_cast<const unsigned char *>(id);
    if (!is_start_byte(s[0])) return false;  // also refuses the empty text
    size_t n = 1;
    for (; s[n] != 0; ++n) {
        if (!kNameByte[s[n]]) return false;
    }
    return klp_validate_string(s, n);
}

extern "C" bool klp_validate_symbol(const char *surr) {
    if (surr == nullptr || surr[0] == '\0') return false;
    return klp_validate_identifier(surr);
}

extern "C" bool klp_validate_reference(const char *link) {
    if (link == nullptr) return false;
    const auto *s = reinterpret_cast<const unsigned char *>(link);
    if (s[0] != '.') return false;
    size_t i = 0;
    while (s[i] == '.') {
        ++i;
        if (!is_start_byte(s[i])) return false;  // empty segment, "..", trailing '.'
        ++i;
        // The rest of the segment: name bytes, then optional indexes.
        while (s[i] != 0 && s[i] != '.' && s[i] != '[') {
            if (!kNameByte[s[i]]) return false;
            ++i;
        }
        while (s[i] == '[') {
            ++i;
            if (s[i] < '0' || s[i] > '9') return false;
            while (s[i] >= '0' && s[i] <= '9') ++i;
            if (s[i] != ']') return false;
            ++i;
            // After an index: another index, the next segment or the end.
            if (s[i] != '[' && s[i] != '.' && s[i] != 0) return false;
        }
    }
    if (s[i] != 0) return false;
    return klp_validate_string(s, i);
}

extern "C" const uint8_t *klp_get_escape_repl_table(void) { return kEscapeRepl.data(); }
