// Type annotations (the body between '<' and '>') and the named datetime
// epochs.
#include "kelpix.h"

#include <array>
#include <cstring>
#include <string_view>

extern "C" const klp_epoch_entry_t klp_epoch_table[KLP_EPOCH_COUNT] = {
    {"unix", 4, 40587},    {"tai", 3, 36204},     {"gps", 3, 44244},   {"mjd", 3, 0},       {"ntp", 3, 15020},
    {"galileo", 7, 51412}, {"glonass", 7, 50083}, {"y2000", 5, 51544}, {"beidou", 6, 53736},
};

namespace {

// Upper bound on integer widths, applied by final_checks rather than while reading.
constexpr uint32_t kMaxIntWidth = 32768;
// Caps the digit run of '_' so read_number fails early; valid_digit_base then narrows the value to
// the real set.
constexpr uint32_t kMaxBaseRead = 10000;
constexpr uint32_t kMaxFractionBits = 256;
constexpr uint32_t kMaxUnitText = 255;
constexpr uint32_t kMaxUnitNesting = 16;

struct family_word {
    std::string_view word;
    value_type_family_t family;
};

// Longer words that share a beginning with a shorter one come first.
constexpr std::array<family_word, 8> kFamilies = {{
    {"float_fix", KLP_FAMILY_FLOAT_FIX},
    {"float_dec", KLP_FAMILY_FLOAT_DEC},
    {"float", KLP_FAMILY_FLOAT},
    {"utf8", KLP_FAMILY_UTF8},
    {"sint", KLP_FAMILY_SINT},
    {"uint", KLP_FAMILY_UINT},
    {"bool", KLP_FAMILY_BOOL},
    {"datetime", KLP_FAMILY_DATETIME},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exact match on length and bytes, so "Unix" or "unix " give -1.
int32_t epoch_index(const char *s, size_t n) {
    for (uint32_t i = 0; i < KLP_EPOCH_COUNT; ++i) {
        if (klp_epoch_table[i].len == n && std::memcmp(klp_epoch_table[i].name, s, n) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Reads the decimal digits of a parameter from `pos` up to ',' or the end.
// Fails on any other byte, on an empty digit run and when the value passes
// `limit`.
bool read_number(const char *s, uint32_t len, uint32_t &pos, uint64_t limit, uint32_t &value) {
    // v is 64-bit and checked against the limit after every digit, so even with limit UINT32_MAX
    // it stays below about 4.3e10 and the final cast to 32 bits is exact. With limit 256, "257"
    // fails on its third digit.
    uint64_t v = 0;
    const uint32_t start = pos;
    while (pos < len && s[pos] != ',') {
        if (!is_digit(s[pos])) return false;
        v = v * 10 + static_cast<uint64_t>(s[pos] - '0');
        if (v > limit) return false;
        ++pos;
    }
    // An empty run such as "_," fails here.
    if (pos == start) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool valid_digit_base(uint32_t b) { return (b >= 2 && b <= 62) || b == 64 || b == 85; }

// Width 0 is accepted here alongside the fixed sizes.
bool is_fixed_width(uint32_t w) { return w == 0 || w == 16 || w == 32 || w == 64 || w == 128 || w == 256; }

// The have_* flags reject a repeated parameter; any_param marks that at least one parameter
// appeared, which utf8 and bool refuse.
struct annotation_state {
    value_type_spec_t spec{};
    bool have_width = false;
    bool have_base = false;
    bool have_q = false;
    bool have_epoch = false;
    bool have_unit = false;
    bool any_param = false;
};

// Checks that hold once the whole body is read.
bool final_checks(const annotation_state &st) {
    const value_type_spec_t &t = st.spec;
    switch (t.family) {
    case KLP_FAMILY_SINT:
        // Signed integers take every digit base except 64 and 85.
        return t.width <= kMaxIntWidth && t.base != 64 && t.base != 85;
    case KLP_FAMILY_UINT:
    case KLP_FAMILY_DATETIME:
        return t.width <= kMaxIntWidth;
    case KLP_FAMILY_FLOAT:
        if (t.base != 0 && t.base != 10 && t.base != 16) return false;
        // Float widths: 0, 16, or a multiple of 32 from 32 to 32768; e.g. 48 fails, 96 passes.
        return t.width == 0 || t.width == 16 || (t.width >= 32 && t.width <= kMaxIntWidth && t.width % 32 == 0);
    case KLP_FAMILY_FLOAT_FIX:
        if (!is_fixed_width(t.width)) return false;
        // For float_fix, base holds the q fraction bits, which must be below the width, or below
        // 64 when the width is 0: "float_fix:32,q31" passes, "q32" fails.
        return t.base < (t.width == 0 ? 64u : t.width);
    case KLP_FAMILY_FLOAT_DEC:
        return is_fixed_width(t.width);
    case KLP_FAMILY_UTF8:
    case KLP_FAMILY_BOOL:
        return !st.any_param;
    default:
        return false;
    }
}

}  // namespace

// Each null output pointer is replaced by a local, so callers ask only for what they need. A bad
// unit clears unit_ok but not type_ok; unit_buf, when given, needs room for up to 256 bytes.
extern "C" value_type_spec_t klp_parse_type_annotation(const char *str, uint32_t len, bool *type_ok, bool *unit_ok,
                                                       bool *unit_too_long, value_unit_t *out_unit, char *unit_buf,
                                                       uint8_t *unit_buf_len) {
    bool type_ok_local, unit_ok_local, too_long_local;
    value_unit_t unit_local;
    uint8_t unit_len_local;
    if (type_ok == nullptr) type_ok = &type_ok_local;
    if (unit_ok == nullptr) unit_ok = &unit_ok_local;
    if (unit_too_long == nullptr) unit_too_long = &too_long_local;
    if (out_unit == nullptr) out_unit = &unit_local;
    if (unit_buf_len == nullptr) unit_buf_len = &unit_len_local;
    *type_ok = true;
    *unit_ok = true;
    *unit_too_long = false;
    *unit_buf_len = 0;
    *out_unit = value_unit_t{};

    annotation_state st;
    // A null or empty body yields the zero spec with type_ok false.
    if (str == nullptr || len == 0) {
        *type_ok = false;
        return st.spec;
    }

    // 1. Family keyword: the whole body, or followed by ':' and more text.
    const std::string_view body(str, len);
    uint32_t pos = 0;
    bool matched = false;
    // Prefix match, first hit wins; the table order keeps "float_fix" from being taken as "float".
    // "floatx" matches "float" and then fails the ':' check.
    for (const family_word &f : kFamilies) {
        if (body.substr(0, f.word.size()) == f.word) {
            st.spec.family = f.family;
            pos = static_cast<uint32_t>(f.word.size());
            matched = true;
            break;
        }
    }
    if (!matched) {
        *type_ok = false;
        return st.spec;
    }
    // A bare keyword returns the defaults without running final_checks.
    if (pos == len) return st.spec;
    if (str[pos] != ':' || pos + 1 == len) {
        *type_ok = false;
        return st.spec;
    }
    ++pos;

    const uint32_t family = st.spec.family;
    for (;;) {
        // 2. Spaces before a parameter; the body may not end among them.
        while (pos < len && str[pos] == ' ') ++pos;
        // An empty parameter fails, e.g. "uint:,8" or a body ending in spaces.
        if (pos == len || str[pos] == ',') {
            *type_ok = false;
            return st.spec;
        }
        st.any_param = true;
        const char c = str[pos];
        bool good = true;
        if (is_digit(c)) {
            // Width.
            uint32_t w = 0;
            // Any digit run up to UINT32_MAX reads here; the width's real range is left to
            // final_checks.
            good = !st.have_width && read_number(str, len, pos, UINT32_MAX, w);
            st.have_width = true;
            st.spec.width = w;
        } else if (c == '_') {
            // Digit base.
            ++pos;
            uint32_t b = 0;
            // datetime, float_fix and float_dec take no digit base.
            good = !st.have_base && family != KLP_FAMILY_DATETIME && family != KLP_FAMILY_FLOAT_FIX &&
                   family != KLP_FAMILY_FLOAT_DEC && read_number(str, len, pos, kMaxBaseRead, b) && valid_digit_base(b);
            st.have_base = true;
            st.spec.base = b;
        } else if (c == 'q' && pos + 1 < len && is_digit(str[pos + 1])) {
            // Fraction bits of a fixed-point value.
            ++pos;
            uint32_t q = 0;
            // 'q' counts as a fraction parameter only when a digit follows; otherwise the text
            // falls through to the epoch or unit branch. It shares spec.base with the digit base.
            good = !st.have_q && family == KLP_FAMILY_FLOAT_FIX && read_number(str, len, pos, kMaxFractionBits, q);
            st.have_q = true;
            st.spec.base = q;
        } else if (family == KLP_FAMILY_DATETIME) {
            // Epoch name.
            const uint32_t start = pos;
            while (pos < len && str[pos] != ',') ++pos;
            // The name runs to the next ',' with spaces kept, so trailing spaces make it unknown.
            const int32_t index = epoch_index(str + start, pos - start);
            good = !st.have_epoch && index >= 0;
            st.have_epoch = true;
            st.spec.base = index >= 0 ? static_cast<uint32_t>(index) : 0;
        } else {
            // Unit: up to the first ',' outside braces and brackets.
            if (st.have_unit) {
                *type_ok = false;
                return st.spec;
            }
            st.have_unit = true;
            const uint32_t start = pos;
            // Commas inside {} or [] stay part of the unit; an unmatched closer is ignored rather
            // than refused.
            uint32_t braces = 0, brackets = 0;
            bool too_deep = false;
            while (pos < len) {
                const char u = str[pos];
                if (u == ',' && braces == 0 && brackets == 0) break;
                if (u == '{') {
                    ++braces;
                } else if (u == '}') {
                    if (braces > 0) --braces;
                } else if (u == '[') {
                    ++brackets;
                } else if (u == ']') {
                    if (brackets > 0) --brackets;
                }
                // Exceeding the nesting limit only sets a flag; the scan still runs to the unit's
                // end so pos lands on the next ','.
                if (braces > kMaxUnitNesting || brackets > kMaxUnitNesting) too_deep = true;
                ++pos;
            }
            const uint32_t ulen = pos - start;
            // unit_too_long is set only for length over 255; too deep nesting fails the unit with
            // unit_too_long false.
            if (too_deep || ulen > kMaxUnitText) {
                *unit_ok = false;
                *unit_too_long = !too_deep;
            } else {
                if (unit_buf != nullptr) {
                    std::memcpy(unit_buf, str + start, ulen);
                    unit_buf[ulen] = '\0';
                }
                *unit_buf_len = static_cast<uint8_t>(ulen);
                // "no_unit" yields the empty unit and leaves unit_ok true.
                if (ulen == 7 && std::memcmp(str + start, "no_unit", 7) == 0) {
                    *out_unit = value_unit_t{};
                } else {
                    bool ok = false;
                    *out_unit = klp_parse_unit_n(str + start, ulen, &ok);
                    if (!ok) *unit_ok = false;
                }
            }
        }
        if (!good) {
            *type_ok = false;
            return st.spec;
        }
        // 3. After a parameter: the end, or ',' and another parameter.
        if (pos == len) break;
        ++pos;  // the ','
        // A trailing ',' fails the whole annotation.
        if (pos == len) {
            *type_ok = false;
            return st.spec;
        }
    }

    // Family-specific ranges are checked only once every parameter has been read.
    if (!final_checks(st)) *type_ok = false;
    return st.spec;
}

extern "C" const char *klpx_datetime_epoch_name(value_type_spec_t vt) {
    // A non-datetime spec or an out-of-range index falls back to row 0.
    if (vt.family == KLP_FAMILY_DATETIME && vt.base < KLP_EPOCH_COUNT) return klp_epoch_table[vt.base].name;
    return klp_epoch_table[0].name;
}

extern "C" klp_epoch_t klpx_datetime_epoch_mjd(value_type_spec_t vt) {
    if (vt.family == KLP_FAMILY_DATETIME && vt.base < KLP_EPOCH_COUNT) return klp_epoch_table[vt.base].mjd;
    return klp_epoch_table[0].mjd;
}

extern "C" int32_t klpx_datetime_epoch_index(const char *name) {
    // A null or empty name gives index 0, not -1; unknown names give -1.
    if (name == nullptr || name[0] == '\0') return 0;
    return epoch_index(name, std::strlen(name));
}
