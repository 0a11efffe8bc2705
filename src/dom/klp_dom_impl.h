// Internals of the document tree shared by its modules (records, queries and
// the builder that makes trees from a reader's events).
#ifndef KLP_DOM_IMPL_H
#define KLP_DOM_IMPL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kelpix_dom.h"
#include "klp_fast_paths.h"

namespace klpi {

// True for the families whose 64-bit payload is signed (sint, datetime).
constexpr bool dom_family_is_signed(uint32_t family) noexcept {
    return family == KLP_FAMILY_SINT || family == KLP_FAMILY_DATETIME;
}

// True for one of the two static unit records (never counted or freed).
inline bool dom_unit_is_static(const klp_dom_unit_t *u) noexcept {
    return u == &klp_dom_unit_default || u == &klp_dom_unit_none;
}

// The static records as the mutable pointers nodes hold; nothing ever
// writes through them.
inline klp_dom_unit_t *dom_unit_default_ptr() noexcept { return const_cast<klp_dom_unit_t *>(&klp_dom_unit_default); }
inline klp_dom_unit_t *dom_unit_none_ptr() noexcept { return const_cast<klp_dom_unit_t *>(&klp_dom_unit_none); }
inline klp_dom_dims_t *dom_dims_1d_ptr() noexcept { return const_cast<klp_dom_dims_t *>(&klp_dom_dims_1d); }

// True when the unit is the "no unit" unit, compared component by component.
inline bool dom_unit_is_no_unit(const value_unit_t &u) noexcept {
    if (u.num_components != 1) return false;
    const value_unit_component_t &a = u.components[0];
    const value_unit_component_t &b = klp_dom_unit_default.unit.components[0];
    return a.base == b.base && a.exponent == b.exponent && a.prefix.system == b.prefix.system &&
           a.prefix.id.si == b.prefix.id.si;
}

// Numbers (integers and floats) and datetimes, as the checks tell them.
inline bool dom_is_numeric(const klp_dom_node_t *n) noexcept {
    return n->type == KLP_DOM_INTEGER || n->type == KLP_DOM_FLOAT;
}
inline bool dom_is_datetime(const klp_dom_node_t *n) noexcept { return n->value_type.family == KLP_FAMILY_DATETIME; }

// True when some component of the unit has a non-zero exponent.
inline bool dom_unit_has_dimension(const value_unit_t &u) noexcept {
    const uint32_t n = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    for (uint32_t i = 0; i < n; ++i)
        if (u.components[i].exponent != 0) return true;
    return false;
}

// The unit comparison of the homogeneity check: equal, or both without a
// dimension (no component with a non-zero exponent, or "no unit").
bool dom_same_unit_values(const value_unit_t &ua, const value_unit_t &ub) noexcept;

// The hash the key checks give a key: FNV-1a over its bytes up to a NUL,
// then a final mix. The pieces are here so that code hashing a key while it
// copies it gives the same hash.
constexpr uint64_t dom_key_hash_start = 0xcbf29ce484222325ull;
constexpr uint64_t dom_key_hash_step(uint64_t h, char c) noexcept {
    return (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
}
constexpr uint64_t dom_key_hash_finish(uint64_t h) noexcept { return h ^ (h >> 29); }
// FNV-1a of a NUL-terminated text (null: the empty text), unmixed.
constexpr uint64_t dom_text_hash(const char *k) noexcept {
    uint64_t h = dom_key_hash_start;
    for (; k != nullptr && *k != '\0'; ++k) h = dom_key_hash_step(h, *k);
    return h;
}
constexpr uint64_t dom_key_hash(const char *key) noexcept { return dom_key_hash_finish(dom_text_hash(key)); }
// 0 when the n hashes at h are pairwise different; duplicate_struct_key when
// two may be equal (the keys themselves then decide); invalid_argument
// without memory. The hashes may be reordered (and a 0 made 1).
error_code_t dom_hashes_distinct(uint64_t *h, uint32_t n) noexcept;
// Up to this many keys the key checks compare every pair; more go through
// their hashes.
constexpr uint32_t kPairwiseKeys = 16;
// klp_dom_keys_unique of the entries, given the hashes of their non-empty
// keys when the caller already has them (null: the keys are hashed here).
// The hashes are reordered as by dom_hashes_distinct.
error_code_t dom_keys_unique_from(const klp_dom_entry_t *entries, uint32_t count, uint64_t *hashes,
                                  uint32_t nhashes) noexcept;

// Two keys (non-null) equal as strcmp compares them. Keys are mostly short
// and mostly differ in their first byte: the first bytes are compared here,
// only longer keys go to strcmp.
inline bool dom_keys_equal(const char *a, const char *b) noexcept {
    constexpr unsigned kInline = 8;
    for (unsigned i = 0; i < kInline; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == '\0') return true;
    }
    return std::strcmp(a + kInline, b + kInline) == 0;
}

// Most indexes that one path segment may carry.
constexpr uint32_t dom_max_path_indices = 32;
// Longest key in a path segment.
constexpr uint32_t dom_max_path_segment = 255;

}  // namespace klpi

// Unit records, shared by nodes (used by the builder).
//
// A record for (unit, text): with a text (non-null, len 1 or more) a new
// record with count 1 and a copy of the text; without, klp_dom_unit_default
// for the "no unit" unit, klp_dom_unit_none for the empty unit, else a new
// record without text. Null when out of memory or len is 0xFFFFFFFF.
klp_dom_unit_t *klp_dom_unit_get(const value_unit_t &unit, const char *text, uint32_t len) noexcept;
// Takes one more reference (statics: nothing to count). False when the count
// is at 0xFFFFFFFF or u is null.
bool klp_dom_unit_ref(klp_dom_unit_t *u) noexcept;
// Drops one reference; the record and its text are freed at count 0.
// Statics and null are ignored.
void klp_dom_unit_release(klp_dom_unit_t *u) noexcept;
// The same components in the same order (false for a count past the
// record's room).
inline bool dom_same_components(const value_unit_t &a, const value_unit_t &b) noexcept {
    if (a.num_components != b.num_components || a.num_components > KLP_UNIT_MAX_COMPONENTS) return false;
    // A component is its four 32-bit fields and nothing else: two 64-bit
    // words each, their differences gathered without a branch.
    static_assert(sizeof(value_unit_component_t) == 16 && offsetof(value_unit_component_t, prefix) == 8 &&
                  sizeof(value_unit_prefix_t) == 8);
    uint64_t diff = 0;
    for (uint32_t i = 0; i < a.num_components; ++i) {
        uint64_t x[2], y[2];
        std::memcpy(x, &a.components[i], sizeof x);
        std::memcpy(y, &b.components[i], sizeof y);
        diff |= (x[0] ^ y[0]) | (x[1] ^ y[1]);
    }
    return diff == 0;
}
// True when the record holds (unit, text): both texts absent or equal in
// length and bytes, and the same components in the same order.
bool klp_dom_unit_same(const klp_dom_unit_t *u, const value_unit_t &unit, const char *text, uint32_t len) noexcept;
inline bool klp_dom_unit_is(const klp_dom_unit_t *u, const value_unit_t &unit, const char *text,
                            uint32_t len) noexcept {
    return klp_dom_unit_same(u, unit, text, len);
}
// The node takes a new reference to u in place of its unit. False (the
// node unchanged) when the reference cannot be taken.
bool klp_dom_node_take_unit(klp_dom_node_t *node, klp_dom_unit_t *u) noexcept;

// Applies `n` indexes to `node` as a path does; null when an index does not
// select an element.
klp_dom_node_t *klp_dom_apply_indices(klp_dom_node_t *node, const uint32_t *idx, uint32_t n) noexcept;

// ---- The builder: a document tree from a reader's verified events ----------

enum klp_scope_kind_t : uint16_t { KLP_SCOPE_DOCUMENT = 0, KLP_SCOPE_STRUCT = 1, KLP_SCOPE_ARRAY = 2 };

// What the checks need to know of an open container's subtree. The checks
// must walk it (needs): it is an array, holds one, or reaches as deep as
// the checks' depth limit. A struct in it repeats a key (repeats), for a
// subtree the checks need not walk: the only error their walk could find
// there.
enum klp_scope_walk_t : uint32_t { KLP_WALK_NEEDS = 1, KLP_WALK_REPEATS = 2 };

// Checking mode, with the fast paths on: where a struct's members go.
enum klp_scope_members_t : uint8_t {
    KLP_MEMBERS_CHECKED = 0,    // keys and leaves to the checks
    // The checks ignore its leaves (dom_stream_ignores_leaves when it
    // opened): a leaf member, its key dealt with, only takes its place.
    KLP_MEMBERS_KEYS_ONLY = 1,  // its keys go to the checks
    KLP_MEMBERS_KEYS_HERE = 2,  // its keys, few and short so far, are compared here as words
    KLP_MEMBERS_REPEATED = 3,   // two of its keys compared here were equal (the checks have that key twice)
};

// An open container: the document, a struct or an array (with the element
// count at which its current row began). Its children wait in the builder's
// list from `first` on until it closes; in checking mode, a struct whose
// keys are compared here has them in the builder's key words from `first`
// on.
struct klp_scope_t {
    klp_scope_kind_t kind;
    // Checking mode: a struct's klp_scope_members_t. (Beside the kind, so
    // that the record keeps its size.)
    uint8_t members;
    // While each top-level value is checked as it closes (tree_check), what
    // the checks need to know of the container's subtree: klp_scope_walk_t
    // flags.
    uint32_t walk;
    klp_dom_node_t *node;  // null for the document (and in checking mode)
    uint32_t row_start_count;
    uint32_t first;
    // Checking mode: the children so far and, for an array, its row table
    // (no rows counted: a single row).
    uint32_t count;
    klp_dom_dims_t dims;
    // An array's children from proven_lo up to proven_hi came from the
    // reader's rows: integers or floats (no datetime, the two kinds may mix)
    // sharing the unit record proven_unit, so nothing among them can fail
    // the array's check.
    uint32_t proven_lo, proven_hi;
    const klp_dom_unit_t *proven_unit;
};

namespace klpi {
struct DomArena;
struct DomStreamCheck;
struct DomTreeCheck;
}

struct klp_builder_t {
    klp_dom_doc_t *doc;
    klpi::DomArena *arena;  // holds the nodes, keys, texts and child arrays (one reference held)
    bool doc_in_arena;      // the document record lives in the arena: its keys may too
    klp_scope_t *scopes;
    uint32_t scope_count, scope_cap;
    // Children of the open containers, in order (an array's with null keys);
    // a container's are copied into one array of its own when it closes.
    klp_dom_entry_t *kids;
    uint32_t kid_count, kid_cap;
    const char *key;  // pending key, NUL-terminated (in the arena or key_buf), or null
    uint32_t key_len;
    char *key_buf;    // the document's pending key when the document is outside the arena
    uint32_t key_cap;
    // Checking mode: the pending key of a struct member went to the checks
    // (or was compared here) as it was read (the member's value then takes
    // its place without it).
    bool key_sent;
    bool pending_array_pop;   // a row ended: close the array at the next event unless a row follows
    bool array_dim_continue;  // the next array_row_start continues the current array
    uint8_t *oct_buf;
    uint32_t oct_len, oct_cap;
    bool in_octet_stream;
    // The fast paths were on when the builder started (the read's own
    // choice), for the data events and keys; the row hooks and the rarer
    // steps look at the switch itself, which a read never sees flipped.
    bool fast;
    // Where the reader offers the digits' value of a typed statement's
    // number during its data event (klp_val_typed_digits); never null.
    const uint64_t *const *typed_digits;
    // Checking mode (check non-null): no value is made into the tree; the
    // checks run over the values as they arrive, and the document keeps
    // only its keys.
    klpi::DomStreamCheck *check;
    // The facts of the last element of the open array (its token, type and
    // unit), made by the fast path of data events. A later element of the
    // same array with the same facts gets the same kind, type and unit
    // record, so only its text is left to read; the reader's array run
    // delivers a row's elements so. Checking mode remembers only elements
    // that passed their checks where nothing above merges the array's
    // elements: a later one with the same facts passes them too (its
    // comparison with the array's first element is the same). Forgotten
    // when a container opens or closes and when a data event goes another
    // way.
    struct {
        bool valid;
        // The first bytes of the element's record: its token, type, unit
        // component count and first component (the rest of the unit is zero
        // with at most one component).
        unsigned char facts[36];
        value_type_spec_t type;
        klp_dom_type_t kind;
        uint32_t int_digits;  // integers: digits that always fit the type
        bool int_sign;        // integers: a '-' may lead
        // The tree's unit record of the elements, and the unit text as
        // written that went with it (has_usrc; a text of 1 to 255 bytes is
        // the one in usrc_last[usrc_at]).
        klp_dom_unit_t *unit;
        bool has_usrc;
        uint32_t usrc_len;
        uint32_t usrc_at;
    } run;
    error_code_t last_error;  // a value that could not be made (0 none)
    // When set, each top-level container is checked as it closes, while its
    // nodes are still in the cache, instead of the whole tree after the
    // read; tree_error is the first error found so far (0 none).
    klpi::DomTreeCheck *tree_check;
    uint32_t tree_error;
    // When hash_doc_keys is set, the hashes of the document's non-empty keys
    // (the builder's own word-wise hash, compared only among themselves),
    // taken as each entry is added while its key is at hand;
    // doc_hashes_lost: one could not be kept (the keys are hashed again at
    // the end).
    bool hash_doc_keys;
    bool doc_hashes_lost;
    uint64_t *doc_hashes;
    uint32_t doc_hash_count;
    size_t doc_hash_bytes;
    bool out_of_memory;       // an allocation failed; the read stopped for it
    // The counted unit records made last (one reference held on each,
    // replaced in turn): values that alternate between a few units share
    // them.
    klp_dom_unit_t *unit_last[16];
    uint32_t unit_next;
    // The unit texts as written seen last (replaced in turn), and whether
    // each differs from the canonical rendering of its unit (then kept on
    // the nodes).
    struct {
        bool keep;
        uint32_t unit;  // the unit_last entry that went with it last (16: none)
        uint32_t len;
        char text[256];
    } usrc_last[16];
    uint32_t usrc_next;
    uint32_t usrc_hit;  // the usrc_last entry found last
    // Checking mode: the keys of the open structs whose keys are compared
    // here (KLP_MEMBERS_KEYS_HERE), each as the word of its bytes. (Last,
    // where they move no field the tree's paths read.)
    uint64_t *key_words;
    uint32_t key_word_count, key_word_cap;
};

// Starts a builder on `doc` with room for 16 scopes and the document scope,
// laying the tree out in arena (a new one when null; the builder holds a
// reference either way). False when out of memory (nothing to clean up).
bool klp_builder_init(klp_builder_t *b, klp_dom_doc_t *doc, klpi::DomArena *arena = nullptr) noexcept;
// Closes every open container, so that the tree holds all that was read.
// False when memory ran short (the children of a container that could not
// be closed are destroyed).
bool klp_builder_finish(klp_builder_t *b) noexcept;
// Puts a fresh builder into checking mode. False when out of memory.
bool klp_builder_check_only(klp_builder_t *b) noexcept;
// Finishes and frees everything but the tree.
void klp_builder_cleanup(klp_builder_t *b) noexcept;
// The reader callback (userdata: the builder).
bool klp_builder_on_verified(void *userdata, klpx_event_t ev, const klpx_data_t *d);
// The reader's row hook (klp_row_fn; userdata: the builder): the elements of
// the open array's run taken in one step, as their data events would be.
struct klp_row_item_s;
uint32_t klp_builder_on_row(void *userdata, const klpx_data_t *d, const char *base,
                            const struct klp_row_item_s *items, uint32_t n, bool *refused);
// The reader's turn hook (klp_turn_fn; userdata: the builder): the end of a
// row, the '/' after it and the next row's start at once.
uint32_t klp_builder_on_turn(void *userdata, const klpx_data_t *end, const klpx_data_t *next, bool *refused);
// The reader's rows hook (klp_rows_fn; userdata: the builder, not checking):
// the open array's run of elements and the turns between its rows at once.
uint32_t klp_builder_on_rows(void *userdata, const klpx_data_t *d, const klpx_data_t *end, const klpx_data_t *next,
                             const char *base, const struct klp_row_item_s *items, uint32_t n, bool *refused);

namespace klpi {

// Outcome of making a value node.
enum class dom_made { ok, refused, no_memory };

struct DomArena;

// Value nodes of the given type from a text (len bytes; no NUL needed), or
// from the exact value num / den, made in arena (null: by
// klp_dom_node_alloc), or written into the caller's record `into` when
// given (*out is then into; a big integer it holds is the caller's to
// free). *out is null unless the result is ok.
dom_made dom_make_int(const char *text, uint32_t len, value_type_spec_t type, klp_dom_node_t **out,
                      DomArena *arena = nullptr, klp_dom_node_t *into = nullptr) noexcept;
dom_made dom_make_float(const char *text, uint32_t len, value_type_spec_t type, klp_dom_node_t **out,
                        DomArena *arena = nullptr, klp_dom_node_t *into = nullptr) noexcept;
dom_made dom_make_float_from_rational(const klp_int_t *num, const klp_int_t *den, value_type_spec_t type,
                                      klp_dom_node_t **out, DomArena *arena = nullptr,
                                      klp_dom_node_t *into = nullptr) noexcept;

// The fast path of integer texts: plain decimal digits (at most 19, and a
// '-' when is_signed) whose value fits type, read into out; a family-0
// value of 2^63 or more turns type into {uint, 64, 0}. False leaves the text
// to the general readers, which also decide every refusal.
inline bool dom_plain_decimal(const char *text, uint32_t len, bool is_signed, value_type_spec_t &type,
                              int64_t &out) noexcept {
    count_fast_path(fast_path::dom_int);
    const bool neg = is_signed && len > 0 && text[0] == '-';
    const uint32_t from = neg ? 1 : 0;
    if (len <= from || len - from > 19 || type.width > 64) return false;
    uint64_t v = 0;
    for (uint32_t i = from; i < len; ++i) {
        const unsigned d = static_cast<unsigned char>(text[i]) - '0';
        if (d > 9) return false;
        v = v * 10 + d;
    }
    if (is_signed) {
        const uint32_t w = type.width >= 1 && type.width <= 63 ? type.width : 64;
        const uint64_t pos_max = (uint64_t{1} << (w - 1)) - 1;
        if (neg ? v > pos_max + 1 : v > pos_max) return false;
        out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
        return true;
    }
    if (type.width >= 1 && type.width <= 63 && v > (uint64_t{1} << type.width) - 1) return false;
    out = static_cast<int64_t>(v);
    if (type.family == 0 && v >= (uint64_t{1} << 63)) type = {KLP_FAMILY_UINT, 64, 0};
    return true;
}

// Decimal text (optional sign, digits with at most one '.', optional 'e'
// exponent) to the nearest double, rounded once. refused for other text.
dom_made dom_decimal_to_double(const char *text, uint32_t len, double *out) noexcept;
// dom_decimal_to_double after its first shortcut (dom_brief_decimal) took
// the text no further: text and out not null.
dom_made dom_decimal_rest(const char *text, uint32_t len, double *out) noexcept;
// True when dom_decimal_to_double takes the text (it then fails only for
// want of memory): the grammar alone, nothing converted.
bool dom_decimal_text(const char *text, uint32_t len) noexcept;
// num / den to the nearest double, rounded once (subnormals too).
dom_made dom_rational_to_double(const klp_int_t *num, const klp_int_t *den, double *out) noexcept;

// The checks of klp_dom_check_homogeneous run over a reader's values as
// they arrive, keeping what the checks compare and no values. The calls
// follow the document: dom_stream_key before each member of an open struct,
// dom_stream_value for each value that is no container (its kind, type and
// unit), dom_stream_open and dom_stream_close
// around each struct and array (closed with its element count and row
// table, null for a single row). dom_stream_error: the first error of the
// top-level values closed so far, in order (0 none). The document's keys
// are handed over with dom_stream_doc_key; dom_stream_doc_keys_unique
// checks them as klp_dom_keys_unique would (invalid_argument: no memory).
// The calls that return bool return false only when memory ran short.
struct DomStreamCheck;
DomStreamCheck *dom_stream_check_create() noexcept;
void dom_stream_check_destroy(DomStreamCheck *c) noexcept;
bool dom_stream_key(DomStreamCheck *c, const char *key, uint32_t len) noexcept;
bool dom_stream_value(DomStreamCheck *c, klp_dom_type_t kind, value_type_spec_t type, const value_unit_t &unit) noexcept;
bool dom_stream_open(DomStreamCheck *c, klp_dom_type_t kind) noexcept;
bool dom_stream_doc_key(DomStreamCheck *c, const char *key, uint32_t len) noexcept;
uint32_t dom_stream_doc_keys_unique(DomStreamCheck *c) noexcept;
bool dom_stream_close(DomStreamCheck *c, uint32_t count, const klp_dom_dims_t *dims) noexcept;
// True when the innermost container is an array whose checks are still
// open and whose elements nothing above merges: an element then passes
// exactly when its comparison with the array's first element does.
bool dom_stream_in_plain_array(const DomStreamCheck *c) noexcept;
// True when the innermost container is a struct whose leaf members need not
// reach the checks (dom_stream_value would pass over them) until it closes:
// only its keys count.
bool dom_stream_ignores_leaves(const DomStreamCheck *c) noexcept;
uint32_t dom_stream_error(const DomStreamCheck *c) noexcept;

// Reads the len bytes at data as klp_dom_parse does, but keeps no values:
// the builder's checking mode runs the checks over the values as they
// arrive. The result is the error the tree's parse would store (0 when
// none), or KLP_ERR_INVALID_ARGUMENT when memory ran short or the reader
// could not be made; what is held is the keys and what the open containers'
// checks compare.
error_code_t dom_check_document(const void *data, uint32_t len) noexcept;
// The same for descriptor fd (at most max_bytes, as klp_dom_parse_fd_ex),
// read in pieces: false when no check could be made, with *out_error the
// cause as klp_dom_parse_fd_policy_ex gives it (a read failure or a longer
// input wins over any verdict); else *result is the parse's error.
bool dom_check_fd(int fd, uint64_t max_bytes, error_code_t *result, error_code_t *out_error) noexcept;

// The homogeneity check in one walk (each subtree visited once).
uint32_t dom_check_linear(const klp_dom_node_t *node, uint32_t depth) noexcept;
// klp_dom_check_homogeneous of each entry's value at depth 0, in order: the
// first error, or 0.
uint32_t dom_check_entries(const klp_dom_entry_t *entries, uint32_t count) noexcept;
// The checks of dom_check_entries one value at a time: values given in
// document order get the results dom_check_entries gives them, the interned
// forms serving them all. dom_tree_check: klp_dom_check_homogeneous of the
// value at depth 0 (invalid_argument when memory ran short).
DomTreeCheck *dom_tree_check_create() noexcept;
void dom_tree_check_destroy(DomTreeCheck *c) noexcept;
uint32_t dom_tree_check(DomTreeCheck *c, const klp_dom_node_t *value) noexcept;
// Whether klp_dom_check_homogeneous uses it (on by default; off: the plain
// recursive walk that re-merges subtrees at every level).
extern bool dom_check_one_walk;

}  // namespace klpi

#endif
