// Document trees: reading nodes, typed getters and lookup by key path.
#include <cmath>
#include <cstring>
#include <limits>

#include "kelpix_dom.h"
#include "kelpix_si_units.h"
#include "klp_alloc.h"
#include "klp_dom_impl.h"

namespace klpi {
namespace {

// A null node never matches any kind, so every getter below fails on a null node instead of
// dereferencing it.
bool is_kind(const klp_dom_node_t *n, klp_dom_type_t kind) noexcept { return n != nullptr && n->type == kind; }

// Reads an integer node for a signed getter (want_signed) or an unsigned
// one: the value is in the result's matching field, or ok is false.
bool read_integer(const klp_dom_node_t *n, bool want_signed, int64_t &s, uint64_t &u) noexcept {
    if (!is_kind(n, KLP_DOM_INTEGER)) return false;
    // Integers wider than 64 bits keep their value in a big integer; its own conversion decides
    // whether it fits the 64-bit result.
    if (n->value_type.width > 64) {
        if (n->val.bigint == nullptr) return false;
        return want_signed ? klp_int_to_int64(n->val.bigint, &s) : klp_int_to_uint64(n->val.bigint, &u);
    }
    // Narrow payloads are stored as int64 bits whatever their family, so an unsigned value of 2^63
    // or more reads back negative here; the family tells such a value from a real negative one.
    const int64_t v = n->val.int_val;
    const bool payload_signed = dom_family_is_signed(n->value_type.family);
    if (want_signed) {
        if (!payload_signed && v < 0) return false;  // an unsigned payload of 2^63 or more
        s = v;
    } else {
        // A signed payload below zero cannot become unsigned: -1 is refused rather than turned
        // into 2^64-1.
        if (payload_signed && v < 0) return false;
        u = static_cast<uint64_t>(v);
    }
    return true;
}

template <class T>
bool get_signed(const klp_dom_node_t *n, T *out) noexcept {
    int64_t s = 0;
    uint64_t u = 0;
    if (out == nullptr || !read_integer(n, true, s, u)) return false;
    // The 64-bit value must also fit T; for example, 200 read through the int8_t getter is
    // refused, and *out is left untouched.
    if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max()) return false;
    *out = static_cast<T>(s);
    return true;
}

template <class T>
bool get_unsigned(const klp_dom_node_t *n, T *out) noexcept {
    int64_t s = 0;
    uint64_t u = 0;
    if (out == nullptr || !read_integer(n, false, s, u)) return false;
    // Same narrowing check for unsigned targets: 300 fails for uint8_t but passes for uint16_t.
    if (u > std::numeric_limits<T>::max()) return false;
    *out = static_cast<T>(u);
    return true;
}

bool get_text(const klp_dom_node_t *n, klp_dom_type_t kind, const char **out, uint32_t *len) noexcept {
    if (!is_kind(n, kind) || out == nullptr) return false;
    *out = n->val.str.data != nullptr ? n->val.str.data : "";
    if (len != nullptr) *len = n->val.str.data != nullptr ? n->val.str.len : 0;
    return true;
}

// A big integer correctly rounded to a double (to nearest, ties to even),
// straight from its limbs: the top 64 bits of the magnitude with every bit
// below them folded into the lowest one keep all that rounding to 53 bits
// needs, and the processor's 64-bit conversion rounds them once; the scaling
// by a power of two is exact up to overflow, which gives infinity. Nothing is
// allocated, so the conversion cannot fail for want of memory.
bool bigint_to_double(const klp_int_t *b, double &out) noexcept {
    // Refuses a big integer whose used limb count is inconsistent with its storage, before any
    // limb is read.
    if (b->nused > b->nlimbs || (b->limbs == nullptr && b->nused != 0)) return false;
    const uint32_t bits = klp_int_bitlen(b);
    uint64_t top = 0;
    int scale = 0;
    if (bits <= 64) {
        // Limbs are 32-bit and least significant first, so walking from the highest index builds
        // the value; with at most 64 significant bits it fits top exactly and no rounding happens
        // here.
        for (uint32_t i = b->nused; i-- > 0;) top = (top << 32) | b->limbs[i];
    } else {
        // Example: bits = 100 gives low = 36, word = 1 and shift = 4; limbs 3, 2 and 1 form a
        // 96-bit window, shifting it right by 4 leaves bits 36..99, and the scale is 36.
        const uint32_t low = bits - 64;  // bits below the top 64
        const uint32_t word = low / 32, shift = low % 32;
        // Bits low .. low + 63 span three limbs at most.
        unsigned __int128 window = 0;
        for (uint32_t i = word + 3; i-- > word;)
            window = (window << 32) | (i < b->nused ? b->limbs[i] : 0u);
        top = static_cast<uint64_t>(window >> shift);
        // The sticky bit covers the bits shifted out of limb[word] and every lower limb; folding
        // them into bit 0 keeps a value just above a midpoint from rounding as a tie.
        bool sticky = shift != 0 && (b->limbs[word] & ((1u << shift) - 1)) != 0;
        for (uint32_t i = 0; i < word && !sticky; ++i) sticky = b->limbs[i] != 0;
        top |= sticky ? 1u : 0u;
        scale = static_cast<int>(low);
    }
    const double mag = std::ldexp(static_cast<double>(top), scale);
    // A magnitude of zero stays +0.0 even when the negative flag is set.
    out = b->negative && bits != 0 ? -mag : mag;
    return true;
}

// Reads the decimal digits of one index up to ']'; the value must stay at
// or below 0xFFFFFFFF, which is checked digit by digit. Returns the byte
// after ']' or null.
const char *read_index(const char *p, uint32_t &value) noexcept {
    uint64_t v = 0;
    const char *start = p;
    // Leading zeros are accepted ("007]" gives 7); the running value is checked after each digit,
    // so "4294967296]" fails on its last digit with no overflow.
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFu) return nullptr;
        ++p;
    }
    // No digits ("]") or anything but ']' after them is refused.
    if (p == start || *p != ']') return nullptr;
    value = static_cast<uint32_t>(v);
    return p + 1;
}

// The first entry whose key is exactly the `len` bytes at seg.
klp_dom_node_t *find_entry(const klp_dom_entry_t *entries, uint32_t count, const char *seg, size_t len) noexcept {
    for (uint32_t i = 0; i < count; ++i) {
        const char *k = entries[i].key;
        // strncmp stops at the key's own NUL, and the k[len] test rejects longer keys, so "ab"
        // matches only the key "ab" and not "abc"; with duplicate keys the earliest wins, and
        // entries without a key are skipped.
        if (k != nullptr && std::strncmp(k, seg, len) == 0 && k[len] == '\0') return entries[i].value;
    }
    return nullptr;
}

}  // namespace
}  // namespace klpi

using namespace klpi;

// Walks down one array level per index, or two indices per level for an array with a dims record
// of more than one dimension, where the pair is a row and a column; any failure gives null.
klp_dom_node_t *klp_dom_apply_indices(klp_dom_node_t *node, const uint32_t *idx, uint32_t n) noexcept {
    uint32_t i = 0;
    while (i < n) {
        if (!is_kind(node, KLP_DOM_ARRAY)) return nullptr;
        const uint32_t count = node->val.arr.count;
        const klp_dom_dims_t *dims = node->ext.dims;
        uint64_t at;
        if (dims != nullptr && dims->num_dims > 1) {
            // A multi-dimensional level needs both a row and a column left in idx.
            if (n - i < 2) return nullptr;
            const uint32_t row = idx[i];
            const uint32_t col = idx[i + 1];
            i += 2;
            if (row >= dims->num_dims) return nullptr;
            uint64_t start = 0;
            uint32_t row_len;
            if (row < KLP_DOM_MAX_ROW_LENGTHS) {
                // The row starts after the lengths of all earlier rows: with lengths {3, 2, 4},
                // row 2 starts at 5, so column 1 is item 6.
                for (uint32_t r = 0; r < row; ++r) start += dims->rows_per_dim[r];
                row_len = dims->rows_per_dim[row];
            } else {
                // Beyond the recorded rows, only a table of equal rows tells
                // where a row starts.
                row_len = dims->rows_per_dim[0];
                if (row_len == 0) return nullptr;
                // Every recorded length must match the first; with rows of 4, row 100 starts at
                // 400.
                for (uint32_t r = 1; r < KLP_DOM_MAX_ROW_LENGTHS; ++r)
                    if (dims->rows_per_dim[r] != row_len) return nullptr;
                start = static_cast<uint64_t>(row) * row_len;
            }
            if (col >= row_len) return nullptr;
            at = start + col;
        } else {
            at = idx[i++];
        }
        // The flat position is checked against the item count even when it comes from the row
        // lengths, so a dims record larger than the array still cannot index past it.
        if (at >= count) return nullptr;
        node = node->val.arr.items[at];
        // An empty slot in the array ends the walk with null.
        if (node == nullptr) return nullptr;
    }
    return node;
}

extern "C" {

// ---- Structure -----------------------------------------------------------------

klp_dom_type_t klp_dom_node_type(const klp_dom_node_t *node) { return node ? node->type : KLP_DOM_NULL; }

// A missing node is not a null value here, though klp_dom_node_type reports KLP_DOM_NULL for it.
bool klp_dom_is_null(const klp_dom_node_t *node) { return is_kind(node, KLP_DOM_NULL); }

klp_dom_node_t *klp_dom_struct_get(const klp_dom_node_t *node, const char *key) {
    if (!is_kind(node, KLP_DOM_STRUCT) || key == nullptr) return nullptr;
    return find_entry(node->val.members.entries, node->val.members.count, key, std::strlen(key));
}

klp_dom_node_t *klp_dom_array_at(const klp_dom_node_t *node, uint32_t i) {
    if (!is_kind(node, KLP_DOM_ARRAY) || i >= node->val.arr.count) return nullptr;
    return node->val.arr.items[i];
}

uint32_t klp_dom_struct_count(const klp_dom_node_t *node) {
    return is_kind(node, KLP_DOM_STRUCT) ? node->val.members.count : 0;
}

uint32_t klp_dom_array_count(const klp_dom_node_t *node) {
    return is_kind(node, KLP_DOM_ARRAY) ? node->val.arr.count : 0;
}

uint32_t klp_dom_array_dims(const klp_dom_node_t *node) {
    // Plain arrays without a dims record report 0 dimensions, not 1.
    if (!is_kind(node, KLP_DOM_ARRAY) || node->ext.dims == nullptr) return 0;
    return node->ext.dims->num_dims;
}

const klp_dom_entry_t *klp_dom_struct_entries(const klp_dom_node_t *node) {
    return is_kind(node, KLP_DOM_STRUCT) ? node->val.members.entries : nullptr;
}

const klp_dom_entry_t *klp_dom_doc_entries(const klp_dom_doc_t *doc) { return doc ? doc->entries : nullptr; }

uint32_t klp_dom_doc_count(const klp_dom_doc_t *doc) { return doc ? doc->count : 0; }

// A missing document reports no parse error.
error_code_t klp_dom_doc_get_parse_error(const klp_dom_doc_t *doc) { return doc ? doc->parse_error : KLP_ERR_NONE; }

// ---- Values ----------------------------------------------------------------------

bool klp_dom_get_bool(const klp_dom_node_t *node, bool *out) {
    if (!is_kind(node, KLP_DOM_BOOL) || out == nullptr) return false;
    *out = node->val.int_val != 0;
    return true;
}

bool klp_dom_get_string(const klp_dom_node_t *node, const char **out, uint32_t *len) {
    return get_text(node, KLP_DOM_STRING, out, len);
}
bool klp_dom_get_symbol(const klp_dom_node_t *node, const char **out, uint32_t *len) {
    return get_text(node, KLP_DOM_SYMBOL, out, len);
}
bool klp_dom_get_reference(const klp_dom_node_t *node, const char **out, uint32_t *len) {
    return get_text(node, KLP_DOM_REFERENCE, out, len);
}

bool klp_dom_get_octets(const klp_dom_node_t *node, const uint8_t **out, uint32_t *len) {
    if (!is_kind(node, KLP_DOM_OCTETS) || out == nullptr) return false;
    *out = node->val.octets.data;
    // Unlike the text getters, *out may be null here, with length 0.
    if (len != nullptr) *len = node->val.octets.data != nullptr ? node->val.octets.len : 0;
    return true;
}

value_type_spec_t klp_dom_get_value_type(const klp_dom_node_t *node) {
    // A missing node gives an all-zero type spec.
    return node ? node->value_type : value_type_spec_t{0, 0, 0};
}

value_unit_t klp_dom_get_unit(const klp_dom_node_t *node) {
    if (node == nullptr || node->unit == nullptr) return klp_unit_no_unit;
    return node->unit->unit;
}

uint32_t klp_dom_get_unit_string(const klp_dom_node_t *node, char *buf, uint32_t size) {
    // A missing node gives 0xFFFFFFFF and buf is left untouched.
    if (node == nullptr) return 0xFFFFFFFFu;
    return klp_unit_to_string(klp_dom_get_unit(node), buf, size);
}

const char *klp_dom_get_unit_source(const klp_dom_node_t *node, uint32_t *len) {
    const char *src = node && node->unit ? node->unit->src : nullptr;
    if (len != nullptr) *len = src ? node->unit->src_len : 0;
    return src;
}

const char *klp_dom_get_datetime_fraction(const klp_dom_node_t *node, uint32_t *len) {
    const char *frac = nullptr;
    // Only integer nodes of the datetime family carry a fraction; the text is read as
    // NUL-terminated, so its length comes from strlen.
    if (is_kind(node, KLP_DOM_INTEGER) && node->value_type.family == KLP_FAMILY_DATETIME) frac = node->ext.dt_frac;
    if (len != nullptr) *len = frac ? static_cast<uint32_t>(std::strlen(frac)) : 0;
    return frac;
}

const klp_int_t *klp_dom_get_bigint(const klp_dom_node_t *node) {
    // Integers of 64 bits or fewer give null here even though they are integers.
    if (!is_kind(node, KLP_DOM_INTEGER) || node->value_type.width <= 64) return nullptr;
    return node->val.bigint;
}

char *klp_dom_int_to_str(const klp_dom_node_t *node, uint32_t base) {
    if (!is_kind(node, KLP_DOM_INTEGER)) return nullptr;
    if (node->value_type.width > 64) {
        const klp_int_t *b = node->val.bigint;
        if (b == nullptr) return nullptr;
        // Sized for the value held, which a hand-made node may let exceed
        // its declared width.
        const size_t size = klp_int_str_bufsize(klp_int_bitlen(b), base);
        // The big-integer text is allocated with xmalloc and freed again if the conversion fails.
        if (size == 0) return nullptr;
        auto *text = static_cast<char *>(xmalloc(size));
        if (text == nullptr) return nullptr;
        if (klp_int_to_str(b, text, size, base) == 0xFFFFFFFFu) {
            xfree(text);
            return nullptr;
        }
        return text;
    }
    // 128 bytes hold 64 binary digits plus a sign; any formatting failure comes back as
    // 0xFFFFFFFF.
    char buf[128];
    // The family picks the formatter, so an unsigned payload with its top bit set prints as its
    // unsigned value.
    const uint32_t n = dom_family_is_signed(node->value_type.family)
                           ? klp_format_int64(buf, sizeof buf, node->val.int_val, base, 0)
                           : klp_format_uint64(buf, sizeof buf, static_cast<uint64_t>(node->val.int_val), base, 0);
    if (n == 0xFFFFFFFFu) return nullptr;
    return klp_dom_strdup(buf, n);
}

// The signed getters also take unsigned payloads, as long as the value fits the target.
bool klp_dom_get_i64(const klp_dom_node_t *node, int64_t *out) { return get_signed(node, out); }
bool klp_dom_get_i32(const klp_dom_node_t *node, int32_t *out) { return get_signed(node, out); }
bool klp_dom_get_i16(const klp_dom_node_t *node, int16_t *out) { return get_signed(node, out); }
bool klp_dom_get_i8(const klp_dom_node_t *node, int8_t *out) { return get_signed(node, out); }
bool klp_dom_get_u64(const klp_dom_node_t *node, uint64_t *out) { return get_unsigned(node, out); }
bool klp_dom_get_u32(const klp_dom_node_t *node, uint32_t *out) { return get_unsigned(node, out); }
bool klp_dom_get_u16(const klp_dom_node_t *node, uint16_t *out) { return get_unsigned(node, out); }
bool klp_dom_get_u8(const klp_dom_node_t *node, uint8_t *out) { return get_unsigned(node, out); }

bool klp_dom_get_float(const klp_dom_node_t *node, double *out) {
    if (node == nullptr || out == nullptr) return false;
    double v;
    if (node->type == KLP_DOM_FLOAT) {
        v = node->val.float_val;
    } else if (node->type != KLP_DOM_INTEGER) {
        return false;
    } else if (node->value_type.width > 64) {
        if (node->val.bigint == nullptr || !bigint_to_double(node->val.bigint, v)) return false;
    } else if (dom_family_is_signed(node->value_type.family) || node->val.int_val >= 0) {
        v = static_cast<double>(node->val.int_val);
    } else {
        // The conversion of an unsigned 64-bit integer rounds to nearest,
        // ties to even.
        v = static_cast<double>(static_cast<uint64_t>(node->val.int_val));
    }
    *out = v;
    return true;
}

double klp_dom_get_value_in_base_units(const klp_dom_node_t *node) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double v;
    // Non-numeric nodes and units without a known factor give NaN.
    if (!klp_dom_get_float(node, &v)) return nan;
    bool affine = false, ok = false;
    double offset = 0;
    const double factor = klp_unit_to_si_factor(klp_dom_get_unit(node), &affine, &offset, &ok);
    if (!ok) return nan;
    // Affine units also add the offset: with factor 2 and offset 3, a value of 5 gives 13.
    return affine ? v * factor + offset : v * factor;
}

// ---- Paths -------------------------------------------------------------------------

klp_dom_node_t *klp_dom_lookup(const klp_dom_doc_t *doc, const char *path) {
    // Paths are key segments joined by '.', with an optional leading '.', and each segment may be
    // followed by indices such as "a.b[2][0].c".
    if (doc == nullptr || path == nullptr) return nullptr;
    const char *p = path;
    if (*p == '.') ++p;
    klp_dom_node_t *cur = nullptr;
    bool first = true;
    for (;;) {
        const char *seg = p;
        while (*p != '\0' && *p != '.' && *p != '[') ++p;
        const size_t len = static_cast<size_t>(p - seg);
        // Empty segments ("a..b", a trailing '.') are refused, as are segments longer than
        // dom_max_path_segment.
        if (len == 0 || len > dom_max_path_segment) return nullptr;
        if (first) {
            // The first segment is looked up among the document's top-level entries; later ones
            // must name a member of a non-empty struct.
            cur = find_entry(doc->entries, doc->count, seg, len);
            first = false;
        } else {
            if (!is_kind(cur, KLP_DOM_STRUCT) || cur->val.members.count == 0) return nullptr;
            cur = find_entry(cur->val.members.entries, cur->val.members.count, seg, len);
        }
        if (cur == nullptr) return nullptr;
        // A segment's indices are collected first and applied together, so a multi-dimensional
        // array can take its row and column as two brackets.
        uint32_t idx[dom_max_path_indices];
        uint32_t n = 0;
        while (*p == '[') {
            // More brackets than dom_max_path_indices after one segment make the lookup fail.
            if (n == dom_max_path_indices) return nullptr;
            p = read_index(p + 1, idx[n++]);
            if (p == nullptr) return nullptr;
        }
        if (n > 0) {
            cur = klp_dom_apply_indices(cur, idx, n);
            if (cur == nullptr) return nullptr;
        }
        if (*p == '\0') return cur;
        // After a segment and its indices only '.' or the end may follow, so "a[1]x" is refused.
        if (*p != '.') return nullptr;
        ++p;
    }
}

}  // extern "C"
