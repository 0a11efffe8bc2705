// Helpers shared by the validator's sources: filling event records and the
// resets between values and elements.
#ifndef KLP_VAL_INTERNAL_H
#define KLP_VAL_INTERNAL_H

#include "klp_lexer.h"
#include "klp_same_key.h"
#include "klp_validator.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace klpi {

// Clears n bytes. Kept out of line on purpose: with the size unknown to the
// caller the C library's vector code clears the kilobyte-sized records,
// where the compiler would otherwise emit slow string instructions.
void val_clear(void *p, size_t n);

// dst becomes src. Units keep every entry at and beyond num_components zero,
// so with the fast paths on only the entries src uses are copied and only
// those that dst used beyond them are cleared; off, all the rest is cleared.
inline void val_assign_unit(value_unit_t &dst, const value_unit_t &src, bool fast) {
    constexpr uint32_t M = KLP_UNIT_MAX_COMPONENTS;
    const uint32_t n = src.num_components < M ? src.num_components : M;
    const uint32_t old = dst.num_components < M ? dst.num_components : M;
    if (fast && n <= 4) {
        // Most units have one or two components: plain moves (a loop here
        // would become a string instruction with a slow start).
        if (n > 0) dst.components[0] = src.components[0];
        if (n > 1) dst.components[1] = src.components[1];
        if (n > 2) dst.components[2] = src.components[2];
        if (n > 3) dst.components[3] = src.components[3];
    } else {
        std::memcpy(dst.components, src.components, n * sizeof src.components[0]);
    }
    if (!fast)
        val_clear(dst.components + n, (M - n) * sizeof src.components[0]);
    else if (old > n + 4)
        val_clear(dst.components + n, (old - n) * sizeof src.components[0]);
    else
        for (uint32_t k = n; k < old; ++k) dst.components[k] = value_unit_component_t{};
    dst.num_components = src.num_components;
}

// True for the one-component "no unit" constant exactly (its one entry is
// compared as a whole: base 0, exponent 1, no prefix).
inline bool val_is_no_unit_constant(const value_unit_t &u) {
    static_assert(sizeof(value_unit_component_t) == 16 && offsetof(value_unit_component_t, exponent) == 4 &&
                      offsetof(value_unit_component_t, prefix) == 8,
                  "a unit entry is four words without padding");
    // base 0 and exponent 1 as one word, then the prefix (system and id 0).
    static constexpr uint64_t base_exp = std::bit_cast<uint64_t>(std::array<uint32_t, 2>{0, 1});
    uint64_t lo, hi;
    std::memcpy(&lo, &u.components[0].base, sizeof lo);
    std::memcpy(&hi, &u.components[0].prefix, sizeof hi);
    return ((uint64_t{u.num_components} ^ 1) | (lo ^ base_exp) | hi) == 0;
}

// val_assign_unit(dst, src, fast), out of line: for the rare case where a
// unit that is usually in place already must be replaced, so that the
// common case stays a short leaf.
[[gnu::cold]] void val_replace_unit(value_unit_t &dst, const value_unit_t &src, bool fast);

// The one entry of the "no unit" constant, and the empty unit.
inline constexpr value_unit_component_t val_no_unit_entry = klp_no_unit_entry;
inline constexpr value_unit_t val_empty_unit{};

// dst becomes the "no unit" constant, as val_assign_unit(dst, klp_unit_no_unit,
// true) makes it: inline while dst has at most one entry (the others are
// zero), out of line otherwise.
inline void val_make_no_unit_constant(value_unit_t &dst) {
    if (dst.num_components > 1) return val_replace_unit(dst, klp_unit_no_unit, true);
    // Written rather than compared: the entries past the first are zero.
    dst.components[0] = val_no_unit_entry;
    dst.num_components = 1;
}

// dst, a unit of at most four entries, becomes the "no unit" constant (as
// val_assign_unit(dst, klp_unit_no_unit, true) makes it): the first four
// entries written whole, the ones past them are zero already.
inline void val_no_unit_over_four(value_unit_t &dst) {
    dst.components[0] = val_no_unit_entry;
    dst.components[1] = value_unit_component_t{};
    dst.components[2] = value_unit_component_t{};
    dst.components[3] = value_unit_component_t{};
    dst.num_components = 1;
}

// dst becomes u, one of the two stored forms of "no unit" (the empty unit
// or the "no unit" constant), as val_assign_unit(dst, u, true) makes it.
inline void val_assign_plain_no_unit(value_unit_t &dst, const value_unit_t &u) {
    if (u.num_components != 0) return val_make_no_unit_constant(dst);
    if (dst.num_components == 0) return;
    if (dst.num_components > 1) return val_replace_unit(dst, val_empty_unit, true);
    dst.components[0] = value_unit_component_t{};
    dst.num_components = 0;
}

// dst becomes src (as val_assign_unit makes it) with the fast paths on.
// When both use at most four entries the first four are copied whole: the
// entries past those in use are zero on both sides.
inline void val_assign_unit_short(value_unit_t &dst, const value_unit_t &src) {
    const uint32_t n = src.num_components, old = dst.num_components;
    if ((n | old) <= 1) {
        dst.components[0] = src.components[0];
        dst.num_components = n;
    } else if (n <= 4 && old <= 4) {
        std::memcpy(dst.components, src.components, 4 * sizeof src.components[0]);
        dst.num_components = n;
    } else {
        val_assign_unit(dst, src, true);
    }
}

// Whether u is one of the two stored forms of "no unit": the empty unit or
// the "no unit" constant. A record with either gets no unit source.
inline bool val_is_plain_no_unit(const value_unit_t &u) {
    return u.num_components == 0 || val_is_no_unit_constant(u);
}

// The record of an event whose unit is a plain "no unit" (the empty unit
// when `empty`, else the "no unit" constant): the type, token kind and text
// given, no fraction, no unit source, no conversion. The record's unit is
// written only when it differs.
inline klpx_data_t &val_no_unit_record(klpx_validator_t &v, value_type_spec_t type, uint32_t kind, const char *text,
                                       uint32_t len, bool empty) {
    klpx_data_t &d = v.rec;
    d.token_type = kind;
    d.type = type;
    if (empty)
        val_assign_plain_no_unit(d.value_unit, val_empty_unit);
    else
        val_make_no_unit_constant(d.value_unit);
    d.data = text;
    d.length = len;
    d.frac_data = nullptr;
    d.frac_length = 0;
    d.unit_source = nullptr;
    d.unit_source_length = 0;
    if (d.converted) {
        d.converted = false;
        val_clear(&d.conv, sizeof d.conv);
    }
    return d;
}

// The validator's event record, started anew for one event: every field
// zero except `data` (the empty text), the unit `u`. The record lives in the
// validator and is built for each event; with the fast paths on only the
// fields that may differ from a zeroed record are reset (the unit's unused
// entries and the conversion stay zero between events), off it is cleared
// whole.
inline klpx_data_t &val_record_with_unit(klpx_validator_t &v, const value_unit_t &u) {
    klpx_data_t &d = v.rec;
    if (!v.fast) {
        val_clear(&d, sizeof d);
        klpi_unit_copy_into_zeroed(d.value_unit, u);
    } else {
        d.token_type = 0;
        d.type = value_type_spec_t{};
        val_assign_unit(d.value_unit, u, true);
        d.length = 0;
        d.frac_data = nullptr;
        d.frac_length = 0;
        d.unit_source = nullptr;
        d.unit_source_length = 0;
        if (d.converted) {
            d.converted = false;
            val_clear(&d.conv, sizeof d.conv);
        }
    }
    d.data = klp_empty_sentinel;
    return d;
}

// A record with every field zero except `data` (the empty text).
inline klpx_data_t &val_zero_record(klpx_validator_t &v) {
    static constexpr value_unit_t zero_unit{};
    return val_record_with_unit(v, zero_unit);
}

// In a record whose unit has no components: the "no unit" constant.
inline void val_record_no_unit(klpx_data_t &d) {
    d.value_unit.num_components = 1;
    d.value_unit.components[0].exponent = 1;
}

// The record of a structural event: the current type and unit, no text.
// With the fast paths on and a plain "no unit" in force, the record is
// prepared in place.
inline klpx_data_t &val_structural_record(klpx_validator_t &v) {
    if (v.fast && val_is_plain_no_unit(v.parsed_unit))
        return val_no_unit_record(v, v.value_type, 0, klp_empty_sentinel, 0, v.parsed_unit.num_components == 0);
    klpx_data_t &d = val_record_with_unit(v, v.parsed_unit);
    d.type = v.value_type;
    return d;
}

// The record of an event about the current value: its type and unit, the
// token kind and the text.
inline klpx_data_t &val_value_record(klpx_validator_t &v, uint32_t kind, const char *text, uint32_t len) {
    klpx_data_t &d = val_structural_record(v);
    d.token_type = kind;
    d.data = text;
    d.length = len;
    return d;
}

// Keeps the unit text as written for the current unit (at most 255 bytes).
inline void val_keep_unit_text(klpx_validator_t &v, const char *text, uint32_t len) {
    const uint32_t keep = len < 255 ? len : 255;
    std::memcpy(v.unit_src, text, keep);
    v.unit_src[keep] = 0;
    v.unit_src_len = static_cast<uint8_t>(keep);
}

inline void val_set_no_unit(klpx_validator_t &v) {
    if (v.fast)
        val_make_no_unit_constant(v.parsed_unit);
    else if (!val_is_no_unit_constant(v.parsed_unit))
        val_assign_unit(v.parsed_unit, klp_unit_no_unit, false);
}

inline void val_reset_accumulator(klpx_validator_t &v) {
    v.acc_value = 0;
    v.acc_overflow = v.acc_has_dot = v.acc_has_exp = false;
    v.acc_exp_state = 0;
    v.has_annotation_unit = false;
}

// Notation version 1.<minor> or later declared by the document (a document
// without a version directive declares none).
inline bool val_version_at_least(const klpx_lexer_t &lx, uint16_t minor) {
    return lx.has_declared_version &&
           (lx.declared_major > 1 || (lx.declared_major == 1 && lx.declared_minor >= minor));
}

inline bool val_fail(klpx_reader_s *r, error_code_t code) {
    r->val.last_error = code;
    return false;
}

// The families whose values carry units and meet the unit policy.
inline bool val_family_is_numeric(uint32_t family) {
    return family == KLP_FAMILY_SINT || family == KLP_FAMILY_UINT || family == KLP_FAMILY_FLOAT ||
           family == KLP_FAMILY_FLOAT_FIX || family == KLP_FAMILY_FLOAT_DEC;
}

// The largest digit value an integer of `width` bits (1..64) takes: 2^w - 1
// for uint, 2^(w-1) for a negative value of a signed family (sint,
// datetime seconds), 2^(w-1) - 1 for a non-negative one.
inline uint64_t val_int_max_acc(uint32_t family, uint32_t width, bool negative) {
    if (family == KLP_FAMILY_UINT) return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    const uint64_t half = uint64_t{1} << (width - 1);
    return negative ? half : half - 1;
}

inline bool val_is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// A number text is a datetime literal when some decimal digit is directly
// followed by '-'.
inline bool val_looks_like_datetime(const char *t, uint32_t n) {
    if (n < 2) return false;
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (t[i + 1] == '-' && val_is_decimal_digit(t[i])) return true;
    return false;
}

// Whether the eight bytes of x are all decimal digits: each byte's high
// half is 3, and stays 3 when 6 is added to it (no carry crosses a byte once
// every high half is 3).
inline bool val_eight_digits(uint64_t x) {
    constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0u, threes = 0x3030303030303030u, sixes = 0x0606060606060606u;
    return (x & high) == threes && ((x + sixes) & high) == threes;
}

// A number text of the form -?D+ or -?D+.D* (D a decimal digit), scanned
// once: such a text is no datetime literal, and its digits before any '.'
// accumulate in base 10 as the general accumulator takes them.
using val_plain_decimal = klp_plain_digits_t;
inline bool val_scan_plain_decimal(const char *t, uint32_t n, val_plain_decimal &out) {
    constexpr uint64_t acc_max = ~uint64_t{0} / 10;
    constexpr uint64_t last_max = ~uint64_t{0} % 10;
    const char *p = t;
    const char *const end = t + n;
    if (p != end && *p == '-') ++p;
    const char *const first = p;
    // Nineteen decimal digits always fit in 64 bits: only later ones are
    // checked for overflow.
    const char *const unchecked_end = end - p > 19 ? p + 19 : end;
    uint64_t acc = 0;
    for (; p != unchecked_end; ++p) {
        const uint64_t d = static_cast<uint64_t>(static_cast<unsigned char>(*p)) - '0';
        if (d > 9) break;
        acc = acc * 10 + d;
    }
    bool overflow = false;
    if (p == unchecked_end) {
        for (; p != end; ++p) {
            const uint64_t d = static_cast<uint64_t>(static_cast<unsigned char>(*p)) - '0';
            if (d > 9) break;
            if (acc > acc_max || (acc == acc_max && d > last_max))
                overflow = true;
            else if (!overflow)
                acc = acc * 10 + d;
        }
    }
    if (p == first) return false;
    bool dot = false;
    if (p != end && *p == '.') {
        dot = true;
        // The fraction's digits are only checked: eight at a time while
        // eight remain, then one by one.
        for (++p; end - p >= 8; p += 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            if (!val_eight_digits(x)) break;
        }
        for (; p != end && val_is_decimal_digit(*p); ++p) {
        }
    }
    if (p != end) return false;
    out.acc = acc;
    out.overflow = overflow;
    out.dot = dot;
    return true;
}

// Adds the n decimal digits at p to acc in base 10 as the general
// accumulator takes them: once the value would pass 64 bits, overflow is
// set and acc keeps the value before. False, with acc and overflow in some
// state between, when a byte is no digit.
[[gnu::always_inline]] inline bool val_accumulate_decimal_digits(const unsigned char *p, uint32_t n, uint64_t &acc,
                                                                  bool &overflow) {
    constexpr uint64_t acc_max = ~uint64_t{0} / 10, last_max = ~uint64_t{0} % 10;
    if (!overflow && acc == 0 && n <= 19) {
        // Nineteen decimal digits always fit in 64 bits.
        uint64_t a = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const uint64_t d = uint64_t{p[k]} - '0';
            if (d > 9) return false;
            a = a * 10 + d;
        }
        acc = a;
        return true;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const uint64_t d = uint64_t{p[k]} - '0';
        if (d > 9) return false;
        if (overflow) continue;
        if (acc > acc_max || (acc == acc_max && d > last_max))
            overflow = true;
        else
            acc = acc * 10 + d;
    }
    return true;
}

// Whether a plain decimal number (sign, digits as `num` holds them) takes
// the typed or annotated path under type `vt`: uint or sint of at most 64
// bits (uint without a sign, neither with a fraction) or float, base 0 or
// 10, with no unit policy and no want_unit. `fits`: whether an integer is in
// range (floats always are).
[[gnu::always_inline]] inline bool val_plain_number_under(const klpx_validator_t &v, value_type_spec_t vt,
                                                          bool negative, const val_plain_decimal &num, bool &fits) {
    if ((vt.base != 0 && vt.base != 10) || v.policy.active || v.want_unit) return false;
    fits = true;
    switch (vt.family) {
    case KLP_FAMILY_UINT:
        if (negative) return false;  // value_out_of_range, found the general way
        [[fallthrough]];
    case KLP_FAMILY_SINT: {
        if (num.dot || vt.width > 64) return false;
        const uint32_t w = vt.width == 0 ? 64 : vt.width;
        fits = !num.overflow && num.acc <= val_int_max_acc(vt.family, w, negative);
        return true;
    }
    case KLP_FAMILY_FLOAT: return true;
    default: return false;
    }
}

// val_plain_number_under's answer for one type, decided once: a plain
// decimal number `num` (with a '-' when `negative`) whose facts
// (val_plain_facts) meet none of reject[negative] and whose digits are
// below limit[negative] takes the plain way in range (when, besides, no
// unit policy is active and no want_unit is set). Every other number goes
// the general way, which also decides the ones the limits turn away though
// they would fit (digits of exactly 2^64 - 1 under uint:64 or float).
// The facts: whether the digits overflowed 64 bits and whether the number
// has a '.', one byte each as the number holds them (a type refuses both or
// neither, so their order does not matter).
inline uint16_t val_plain_facts(const val_plain_decimal &num) {
    static_assert(offsetof(val_plain_decimal, dot) == offsetof(val_plain_decimal, overflow) + 1 && sizeof(bool) == 1);
    uint16_t f;
    std::memcpy(&f, &num.overflow, sizeof f);
    return f;
}
inline bool val_plain_takes(const uint16_t (&reject)[2], const uint64_t (&limit)[2], const val_plain_decimal &num,
                            bool negative) {
    return (val_plain_facts(num) & reject[negative]) == 0 && num.acc < limit[negative];
}
inline void val_plain_limits(value_type_spec_t vt, uint16_t (&reject)[2], uint64_t (&limit)[2]) {
    constexpr uint16_t both = 0x0101;
    reject[0] = reject[1] = both;
    limit[0] = limit[1] = 0;
    if (vt.base != 0 && vt.base != 10) return;
    const uint32_t w = vt.width == 0 ? 64 : vt.width;
    if (w > 64 && vt.family != KLP_FAMILY_FLOAT) return;
    // The largest digit value plus one (2^64 - 1 where that would wrap).
    auto above = [](uint64_t max) { return max == ~uint64_t{0} ? max : max + 1; };
    switch (vt.family) {
    case KLP_FAMILY_UINT: limit[0] = above(val_int_max_acc(KLP_FAMILY_UINT, w, false)); return;
    case KLP_FAMILY_SINT:
        limit[0] = above(val_int_max_acc(KLP_FAMILY_SINT, w, false));
        limit[1] = above(val_int_max_acc(KLP_FAMILY_SINT, w, true));
        return;
    case KLP_FAMILY_FLOAT:
        reject[0] = reject[1] = 0;
        limit[0] = limit[1] = ~uint64_t{0};
        return;
    default: return;
    }
}

// The record's text and length become t's (whose length is below 2^32):
// where the record keeps them side by side with the length's padding after
// them, as one 16-byte move that leaves that padding zero.
inline void val_set_text(klpx_data_t &d, const klp_text_ref_t &t) {
    if constexpr (std::endian::native == std::endian::little && sizeof d.length == 4 &&
                  offsetof(klpx_data_t, length) == offsetof(klpx_data_t, data) + 8 &&
                  offsetof(klpx_data_t, frac_data) == offsetof(klpx_data_t, data) + 16 && sizeof t == 16) {
        std::memcpy(reinterpret_cast<char *>(&d) + offsetof(klpx_data_t, data), &t, 16);
    } else {
        d.data = t.data;
        d.length = static_cast<uint32_t>(t.length);
    }
}

// The accumulator of a plain decimal number, as the general path leaves it.
// The accumulator of a value without digits (a string): only cleared.
inline void val_clear_digits(klpx_validator_t &v) {
    v.acc_value = 0;
    v.acc_overflow = v.acc_has_dot = v.acc_has_exp = false;
    v.acc_exp_state = 0;
}

inline void val_set_plain_accumulator(klpx_validator_t &v, const val_plain_decimal &num) {
    v.plain_number = true;
    v.acc_value = num.acc;
    v.acc_overflow = num.overflow;
    v.acc_has_dot = num.dot;
    v.acc_has_exp = false;
    v.acc_exp_state = 0;
}

// Whether an inferred candidate stands for the type already in force (the
// same family, 64 bits or no width, and the default base).
inline bool val_default_type_equiv(value_type_spec_t candidate, value_type_spec_t stored) {
    if (candidate.family != stored.family) return false;
    if (stored.width != 0 && stored.width != 64) return false;
    switch (stored.family) {
    case KLP_FAMILY_FLOAT_DEC: return true;
    case KLP_FAMILY_DATETIME: return stored.base == 0;
    default: return stored.base == 0 || stored.base == 10;
    }
}

// Points the record's unit source at the unit text as written when the
// record carries a real unit and such a text is known; clears it otherwise.
inline void val_attach_unit_source(const klpx_validator_t &v, klpx_data_t &d) {
    if (v.unit_src_len != 0 && !klpi_unit_is_none(d.value_unit)) {
        d.unit_source = v.unit_src;
        d.unit_source_length = v.unit_src_len;
    } else {
        d.unit_source = nullptr;
        d.unit_source_length = 0;
    }
}

// A value record's unit, text and unit source: `unit` (whose "no unit"
// state the caller knows as `unit_none`) with the validator's unit text
// unless the unit is none, no fraction text and no conversion.
inline void val_fill_unit_record(const klpx_validator_t &v, klpx_data_t &d, const value_unit_t &unit, bool unit_none,
                                 const char *text, uint32_t len) {
    val_assign_unit_short(d.value_unit, unit);
    d.data = text;
    d.length = len;
    d.frac_data = nullptr;
    d.frac_length = 0;
    if (v.unit_src_len != 0 && !unit_none) {
        d.unit_source = v.unit_src;
        d.unit_source_length = v.unit_src_len;
    } else {
        d.unit_source = nullptr;
        d.unit_source_length = 0;
    }
    if (d.converted) {
        d.converted = false;
        val_clear(&d.conv, sizeof d.conv);
    }
}

// Whether n bytes at a and b are equal: eight bytes at a time, without a
// call (the cache keys are short).
inline bool val_same_bytes(const char *a, const char *b, uint32_t n) {
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The hash of a cache key for the caches' indexes: its length and its first
// and last bytes (up to eight of each), mixed. A key may sit in either of
// two buckets (0..63): the top six bits and the six below them.
[[gnu::always_inline]] inline uint64_t val_cache_hash(const char *p, uint32_t n) {
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
        uint32_t x, y;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + n - 4, 4);
        a = x;
        b = y;
    } else if (n > 0) {
        a = static_cast<unsigned char>(p[0]) | uint64_t{static_cast<unsigned char>(p[n - 1])} << 8;
    }
    return (a ^ (b << 7 | b >> 57) ^ n) * 0x9E3779B97F4A7C15u;
}
inline uint32_t val_bucket_1(uint64_t h) { return static_cast<uint32_t>(h >> 58); }
inline uint32_t val_bucket_2(uint64_t h) { return static_cast<uint32_t>(h >> 52) & 63u; }

// The index of a cache (slot + 1 per bucket, 0 none) whose slots have
// `key_len` and `key`: the slot of a key through its two buckets, -1 when
// neither holds it (it may still be in the cache; a scan finds it).
template <class Slot>
[[gnu::always_inline]] inline int val_index_find(const uint8_t (&index)[64], const Slot *slots, uint64_t h, const char *key, uint32_t n) {
    if (const uint8_t at = index[val_bucket_1(h)]) {
        const Slot &s = slots[at - 1];
        if (s.key_len == n && val_same_key(s.key, key, n)) return at - 1;
    }
    if (const uint8_t at = index[val_bucket_2(h)]) {
        const Slot &s = slots[at - 1];
        if (s.key_len == n && val_same_key(s.key, key, n)) return at - 1;
    }
    return -1;
}
// Puts a slot whose key neither of its buckets holds into the index: the
// first free bucket, else the first.
inline void val_index_put(uint8_t (&index)[64], uint64_t h, uint32_t slot) {
    uint8_t &b1 = index[val_bucket_1(h)];
    uint8_t &b2 = index[val_bucket_2(h)];
    (b1 != 0 && b2 == 0 ? b2 : b1) = static_cast<uint8_t>(slot + 1);
}
// Takes a slot (with key hash h) out of the index.
inline void val_index_drop(uint8_t (&index)[64], uint64_t h, uint32_t slot) {
    uint8_t &b1 = index[val_bucket_1(h)];
    uint8_t &b2 = index[val_bucket_2(h)];
    if (b1 == slot + 1) b1 = 0;
    if (b2 == slot + 1) b2 = 0;
}

inline bool val_has_callbacks(const klpx_validator_t &v) { return v.on_unverified || v.on_verified; }

// Whether the annotation cache slot `slot`, remembered together with
// `stamp`, still holds its key and goes the prepared way: fast paths on, no
// on_unverified, an entry that parsed without fault, and a type and unit
// the document's version admits.
[[gnu::always_inline]] inline bool val_type_slot_ready(const klpx_reader_s *r, uint32_t slot, uint64_t stamp) {
    const klpx_validator_t &v = r->val;
    if (stamp != v.tcache_stamp || !v.fast || v.on_unverified) return false;
    const klp_type_cache_slot_t &s = v.tcache[slot];
    return s.ready && (s.vtype.family != KLP_FAMILY_DATETIME || val_version_at_least(r->lex, 1)) &&
           (!s.profile || val_version_at_least(r->lex, 2));
}

// Delivery of one event (the rule of klp_emit_both), inline for the events
// of every value: a null text becomes the empty text, the unit source is
// attached, and a refusal stores scanner_callback_failed.
inline bool val_emit_one(klpx_reader_s *r, klpx_event_fn fn, klpx_event_t ev, klpx_data_t *d) {
    klpx_validator_t &v = r->val;
    if (!d->data) d->data = klp_empty_sentinel;
    val_attach_unit_source(v, *d);
    if (!fn(v.userdata, ev, d)) return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return true;
}

inline bool val_emit_both(klpx_reader_s *r, klpx_event_t ev, klpx_data_t *d) {
    const klpx_validator_t &v = r->val;
    if (v.on_unverified && !val_emit_one(r, v.on_unverified, ev, d)) return false;
    return !v.on_verified || val_emit_one(r, v.on_verified, ev, d);
}

// A record with every field zero but `data` (the empty text), prepared once.
inline constexpr klpx_data_t val_zero_event_record = {0, {}, {}, klp_empty_sentinel, 0, nullptr, 0, nullptr, 0, false, {}};

// Delivery of a prepared record that already meets the delivery rule (a
// text, the unit source attached or null as its unit asks): no field is
// written.
inline bool val_emit_prepared(klpx_reader_s *r, klpx_event_t ev, const klpx_data_t &d) {
    const klpx_validator_t &v = r->val;
    if (v.on_unverified && !v.on_unverified(v.userdata, ev, &d)) return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    if (v.on_verified && !v.on_verified(v.userdata, ev, &d)) return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return true;
}

inline bool val_emit_verified(klpx_reader_s *r, klpx_event_t ev, klpx_data_t *d) {
    return !r->val.on_verified || val_emit_one(r, r->val.on_verified, ev, d);
}

// ---- Prepared records (fast paths only) --------------------------------------------------------
//
// With the fast paths on, the events of a value without a unit are built on
// one record: it is filled once, and between the events only the token kind,
// the text and its length change. The unit is "no unit", so no unit source
// is attached to any of them (decided once, not per event).

// Whether an event about to be built can take the shortest path: fast paths
// on, on_verified alone and the "no unit" constant in force.
inline bool val_plain_verified(const klpx_validator_t &v) {
    return v.fast && !v.on_unverified && v.on_verified && val_is_no_unit_constant(v.parsed_unit);
}

// Whether the record is ready for it: no conversion, a unit of at most one
// entry (else val_ready_record makes it so, out of line).
inline bool val_record_ready(const klpx_data_t &d) { return d.value_unit.num_components <= 1 && !d.converted; }

[[gnu::cold]] void val_ready_record(klpx_data_t &d);

// The record of that path's events: the kind and text given, the type
// given and "no unit" (written over the record's single entry), no
// fraction and no unit source.
inline void val_plain_record(klpx_data_t &d, const value_type_spec_t &type, uint32_t kind, const char *text,
                             uint32_t len) {
    d.token_type = kind;
    d.type = type;
    d.value_unit.components[0] = val_no_unit_entry;
    d.value_unit.num_components = 1;
    d.data = text;
    d.length = len;
    d.frac_data = nullptr;
    d.frac_length = 0;
    d.unit_source = nullptr;
    d.unit_source_length = 0;
}

// The event of that path: the record gets the kind and text given and the
// type in force (val_plain_record), and goes to on_verified. No call but
// the callback's.
inline bool val_deliver_plain_verified(klpx_reader_s *r, klpx_event_t ev, uint32_t kind, const char *text,
                                       uint32_t len) {
    klpx_validator_t &v = r->val;
    val_plain_record(v.rec, v.value_type, kind, text, len);
    return v.on_verified(v.userdata, ev, &v.rec) || val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
}

// A structural event on that path, with no per-field unit rules installed
// (else klp_val_receive_event takes it the general way).
inline bool val_plain_event_applies(const klpx_validator_t &v) {
    return v.policy.num_rules == 0 && val_plain_verified(v);
}
// An event on that path (a key's or a structural one) on a record made
// ready first.
inline bool val_deliver_plain_ready(klpx_reader_s *r, klpx_event_t ev, uint32_t kind, const char *text, uint32_t len) {
    if (!val_record_ready(r->val.rec)) val_ready_record(r->val.rec);
    return val_deliver_plain_verified(r, ev, kind, text, len);
}

// The record of a struct's open or close event on that path while no type
// is in force: no type, the "no unit" constant, the empty text. Prepared
// once; the validator's own record is left as it is (no event after a
// struct's open or close takes its record from the one before).
// A record that goes out unchanged: its kind, type and text with "no unit",
// no fraction, no unit source and no conversion.
constexpr klpx_data_t val_prepared_record(uint32_t kind, value_type_spec_t type, const char *text, uint32_t len) {
    return {kind, type, {1, {klp_no_unit_entry}}, text, len, nullptr, 0, nullptr, 0, false, {}};
}

inline constexpr klpx_data_t val_struct_event_record = val_prepared_record(0, {}, klp_empty_sentinel, 0);

// A callback's answer: false, with scanner_callback_failed stored, for a refusal.
inline bool val_fail_unless(klpx_reader_s *r, bool accepted) {
    return accepted || val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
}

inline bool val_no_type(const value_type_spec_t &t) { return (t.family | t.width | t.base) == 0; }

inline bool val_deliver_plain_event(klpx_reader_s *r, klpx_event_t ev) {
    return val_deliver_plain_ready(r, ev, 0, klp_empty_sentinel, 0);
}

// A struct's open or close event on the prepared record, for a caller that
// knows the shortest path applies (val_plain_event_applies) and no type is
// in force.
inline bool val_struct_event_plain(klpx_reader_s *r, klpx_event_t ev) {
    const klpx_validator_t &v = r->val;
    return val_fail_unless(r, v.on_verified(v.userdata, ev, &val_struct_event_record));
}

// A struct's open or close event: on the prepared record when the shortest
// path applies (val_plain_event_applies without a look at the record) and
// no type is in force, else as klp_val_receive_event delivers it.
inline bool val_struct_event(klpx_reader_s *r, klpx_event_t ev) {
    const klpx_validator_t &v = r->val;
    if (v.policy.num_rules == 0 && val_plain_verified(v) && val_no_type(v.value_type))
        return val_struct_event_plain(r, ev);
    return klp_val_receive_event(r, ev);
}

// The callbacks of a read, loaded once for a run of events on a prepared
// record (they cannot change during a read: the reader refuses calls from
// inside its callbacks).
struct val_listeners {
    klpx_event_fn unverified, verified;
    void *userdata;
    explicit val_listeners(const klpx_validator_t &v)
        : unverified(v.on_unverified), verified(v.on_verified), userdata(v.userdata) {}
    bool any() const { return unverified || verified; }
    // One event to on_unverified, then to on_verified; false when refused.
    bool deliver(klpx_event_t ev, const klpx_data_t &d) const {
        return (!unverified || unverified(userdata, ev, &d)) && (!verified || verified(userdata, ev, &d));
    }
};

// The listeners of type events: on_verified left out when it takes none.
inline val_listeners val_type_listeners(const klpx_validator_t &v) {
    val_listeners to(v);
    if (v.type_events == KLP_TYPE_EVENTS_UNUSED) to.verified = nullptr;
    return to;
}

inline void val_set_token(klpx_data_t &d, uint32_t kind, const char *text, uint32_t len) {
    d.token_type = kind;
    d.data = text;
    d.length = len;
}

// The family's word as written in an annotation ("" for none).
inline const char *val_family_word(uint32_t family, uint32_t &len) {
    static constexpr const char *words[] = {"", "utf8", "sint", "uint", "float", "float_fix", "float_dec", "bool",
                                            "datetime"};
    static constexpr uint8_t lengths[] = {0, 4, 4, 4, 5, 9, 9, 4, 8};
    if (family >= 9) family = 0;
    len = lengths[family];
    return words[family];
}

// The type events of an inferred type while the unit in force is the "no
// unit" constant: type_start (to on_unverified with no type, as the
// annotation was written, then to on_verified with the type), type_family,
// the width, digit base and unit parameters asked for (the unit's text as
// given), type_end. The record keeps the type and unit afterwards. False
// when a callback refuses (the caller stores the error).
[[gnu::always_inline]] inline bool val_emit_inferred_type(klpx_validator_t &v, const val_listeners &to, value_type_spec_t type, bool width_ev,
                                   bool base_ev, bool unit_ev, const char *utext, uint32_t ulen) {
    uint32_t wlen = 0;
    const char *word = val_family_word(type.family, wlen);
    klpx_data_t &d = val_no_unit_record(v, value_type_spec_t{}, KLP_TOKEN_TYPE, word, wlen, false);
    if (to.unverified && !to.unverified(to.userdata, KLPX_EV_TYPE_START, &d)) return false;
    d.type = type;
    if (to.verified && !to.verified(to.userdata, KLPX_EV_TYPE_START, &d)) return false;
    if (!to.deliver(KLPX_EV_TYPE_FAMILY, d)) return false;
    if (width_ev) {
        val_set_token(d, KLP_TOKEN_TYPE_WIDTH, klp_empty_sentinel, 0);
        if (!to.deliver(KLPX_EV_TYPE_PARAM, d)) return false;
    }
    if (base_ev) {
        val_set_token(d, KLP_TOKEN_TYPE_BASE, klp_empty_sentinel, 0);
        if (!to.deliver(KLPX_EV_TYPE_PARAM, d)) return false;
    }
    if (unit_ev) {
        val_set_token(d, KLP_TOKEN_UNIT, utext, ulen);
        if (!to.deliver(KLPX_EV_TYPE_PARAM, d)) return false;
    }
    val_set_token(d, KLP_TOKEN_TYPE, word, wlen);
    return to.deliver(KLPX_EV_TYPE_END, d);
}

}  // namespace klpi

#endif
