// Document trees: the builder that turns a reader's verified events into a
// tree.
//
// It keeps a stack of open containers. A row end does not close its array at
// once: a row separator may follow and continue the same array, so the array
// is closed by the next event that is not a row start of the same array
// (pending_array_pop). Arrays of several rows record their row count and the
// lengths of their first 8 rows.
#include <cstddef>
#include <cstring>

#include "klp_alloc.h"
#include "klp_dom_arena.h"
#include "klp_dom_decimal.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"
#include "klp_same_key.h"
#include "klp_validator.h"

using namespace klpi;

namespace {

constexpr uint32_t kFirstScopes = 16;
constexpr uint32_t kFirstKids = 64;
constexpr uint32_t kMaxScopes = 1u << 30;  // the count stays a signed 32-bit number
constexpr uint32_t kFirstOctets = 256;
constexpr uint32_t kMaxOctets = 256u << 20;  // 256 MiB
constexpr uint32_t kUnitTextCap = 1088;

bool is_float_family(uint32_t f) noexcept {
    return f == KLP_FAMILY_FLOAT || f == KLP_FAMILY_FLOAT_FIX || f == KLP_FAMILY_FLOAT_DEC;
}

klp_scope_t *top(klp_builder_t *b) noexcept { return b->scope_count > 0 ? &b->scopes[b->scope_count - 1] : nullptr; }

bool top_is_array(klp_builder_t *b) noexcept {
    const klp_scope_t *t = top(b);
    return t != nullptr && t->kind == KLP_SCOPE_ARRAY;
}

bool no_memory(klp_builder_t *b) noexcept {
    b->out_of_memory = true;
    return false;
}

// Children of the scope so far.
uint32_t kids_of(const klp_builder_t *b, const klp_scope_t *t) noexcept {
    return b->check != nullptr ? t->count : b->kid_count - t->first;
}

// Whether array scope t's n children (kids) pass the array's check without
// it: those from proven_lo on are the rows' proven run, and each one before
// is a null or a number (no datetime) with the run's unit record.
bool proven_array(const klp_scope_t *t, const klp_dom_entry_t *kids, uint32_t n) noexcept {
    if (t->proven_unit == nullptr || t->proven_hi != t->first + n || t->proven_lo < t->first) return false;
    for (uint32_t i = 0; i < t->proven_lo - t->first; ++i) {
        const klp_dom_node_t *e = kids[i].value;
        if (e->type == KLP_DOM_NULL) continue;
        if (!dom_is_numeric(e) || dom_is_datetime(e) || e->unit != t->proven_unit) return false;
    }
    count_fast_path(fast_path::dom_row_proof);
    return true;
}

// Whether two of a struct's n members have the same non-empty key (as
// klp_dom_keys_unique finds). Few keys are told apart by their first two
// bytes where they can be; only keys alike there are compared whole.
bool keys_repeat(const klp_dom_entry_t *members, uint32_t n) noexcept {
    if (n < 2) return false;
    if (n <= kPairwiseKeys) {
        uint64_t seen = 0;
        bool alike = false;
        for (uint32_t i = 0; i < n; ++i) {
            const auto *k = reinterpret_cast<const unsigned char *>(members[i].key);
            if (k == nullptr || k[0] == '\0') continue;
            const uint64_t bit = uint64_t{1} << ((uint32_t{k[0]} << 8 | k[1]) * 0x9E3779B1u >> 26);
            alike = alike || (seen & bit) != 0;
            seen |= bit;
        }
        if (!alike) return false;
    }
    return dom_keys_unique_from(members, n, nullptr, 0) != KLP_ERR_NONE;
}

// Closes the top scope (the document scope stays): its children move into
// one array of exactly their count. When that array cannot be had, the
// children are destroyed and the container stays empty.
bool pop(klp_builder_t *b) noexcept {
    if (b->scope_count <= 1) return true;
    klp_scope_t *t = top(b);
    if (b->check != nullptr) {
        b->run.valid = false;
        --b->scope_count;
        const bool rows = t->kind == KLP_SCOPE_ARRAY && t->dims.num_dims != 0;
        if (t->members == KLP_MEMBERS_KEYS_HERE) b->key_word_count = t->first;  // its keys compared here
        return dom_stream_close(b->check, t->count, rows ? &t->dims : nullptr) || no_memory(b);
    }
    b->run.valid = false;
    const uint32_t n = kids_of(b, t);
    klp_dom_entry_t *kids = b->kids + t->first;
    klp_dom_node_t *node = t->node;
    b->kid_count = t->first;
    --b->scope_count;
    bool ok = true;
    if (n == 0) {
    } else if (t->kind == KLP_SCOPE_STRUCT) {
        auto *entries = static_cast<klp_dom_entry_t *>(dom_alloc(b->arena, sizeof(klp_dom_entry_t) * n));
        if (entries != nullptr) {
            std::memcpy(static_cast<void *>(entries), kids, sizeof(klp_dom_entry_t) * n);
            node->val.members = {entries, n, n};
        }
        ok = entries != nullptr;
    } else {
        auto *items = static_cast<klp_dom_node_t **>(dom_alloc(b->arena, sizeof(klp_dom_node_t *) * n));
        if (items != nullptr) {
            for (uint32_t i = 0; i < n; ++i) items[i] = kids[i].value;
            node->val.arr = {items, n, n};
        }
        ok = items != nullptr;
    }
    if (!ok) {
        for (uint32_t i = 0; i < n; ++i) klp_dom_node_destroy(kids[i].value);
        return no_memory(b);
    }
    if (b->tree_check == nullptr) return true;
    // What the checks need to know of the subtree goes to the container
    // around it, the scope below t. A struct's own keys count where nothing
    // below decided: the walk's depth counts its leaves one level deeper
    // than the open containers, and the keys of an array's element are left
    // to the array's checks.
    uint32_t walk = t->walk;
    if (walk == 0 && t->kind == KLP_SCOPE_STRUCT) {
        if (b->scope_count >= KLP_DOM_CHECK_DEPTH_LIMIT) {
            walk = KLP_WALK_NEEDS;
        } else if (t[-1].kind != KLP_SCOPE_ARRAY && keys_repeat(kids, n)) {
            walk = KLP_WALK_REPEATS;
        }
    }
    t[-1].walk |= walk;
    if (b->scope_count == 1 && b->tree_error == 0) {
        // A top-level value is complete.
        if ((walk & KLP_WALK_NEEDS) == 0) {
            count_fast_path(fast_path::dom_early_check);
            b->tree_error = (walk & KLP_WALK_REPEATS) != 0 ? KLP_ERR_DUPLICATE_STRUCT_KEY : KLP_ERR_NONE;
        } else if (!(t->kind == KLP_SCOPE_ARRAY && proven_array(t, kids, n))) {
            b->tree_error = dom_tree_check(b->tree_check, node);
        }
    }
    return true;
}

bool push(klp_builder_t *b, klp_scope_kind_t kind, klp_dom_node_t *node) noexcept {
    b->run.valid = false;
    if (b->scope_count == b->scope_cap) {
        if (b->scope_cap >= kMaxScopes) return false;
        const uint32_t want = b->scope_cap == 0 ? kFirstScopes : b->scope_cap * 2;
        auto *p = static_cast<klp_scope_t *>(xrealloc(b->scopes, sizeof(klp_scope_t) * want));
        if (p == nullptr) {
            b->out_of_memory = true;
            return false;
        }
        b->scopes = p;
        b->scope_cap = want;
    }
    klp_scope_t &t = b->scopes[b->scope_count++];
    t.kind = kind;
    t.node = node;
    t.row_start_count = 0;
    t.first = b->kid_count;
    t.count = 0;
    // The row table is read only once it counts rows (num_dims not 0), and
    // is cleared whole when it starts to.
    t.dims.num_dims = 0;
    t.proven_lo = t.proven_hi = 0;
    t.proven_unit = nullptr;
    t.members = KLP_MEMBERS_CHECKED;
    t.walk = kind == KLP_SCOPE_ARRAY ? uint32_t{KLP_WALK_NEEDS} : 0u;
    return true;
}

bool do_deferred_pop(klp_builder_t *b) noexcept {
    if (!b->pending_array_pop) return true;
    b->pending_array_pop = false;
    return !top_is_array(b) || pop(b);
}

void clear_key(klp_builder_t *b) noexcept {
    b->key = nullptr;
    b->key_len = 0;
}

// Adds a child to the open container's list (destroyed on failure).
bool push_kid(klp_builder_t *b, const char *key, klp_dom_node_t *node) noexcept {
    if (b->kid_count == b->kid_cap) {
        const uint32_t want = b->kid_cap == 0 ? kFirstKids : b->kid_cap * 2;
        auto *p = want > b->kid_cap ? static_cast<klp_dom_entry_t *>(xrealloc(b->kids, sizeof(klp_dom_entry_t) * want))
                                    : nullptr;
        if (p == nullptr) {
            klp_dom_node_destroy(node);
            return no_memory(b);
        }
        b->kids = p;
        b->kid_cap = want;
    }
    b->kids[b->kid_count++] = {const_cast<char *>(key), node};
    return true;
}

// The pending key as the arena's own text.
char *arena_key(klp_builder_t *b) noexcept {
    if (b->key != nullptr && b->key != b->key_buf) return const_cast<char *>(b->key);
    return dom_text(b->arena, b->key, b->key_len);
}

// The hash the builder keeps of a document key of len (1 or more) bytes,
// NUL-terminated, none of them NUL (as every key the reader gives): a few
// words read whole (overlapping where the length is no multiple of their
// size) and mixed, so that equal keys hash alike wherever they lie. Only
// compared with hashes of the same function.
inline __attribute__((always_inline)) uint64_t doc_key_hash(const char *k, uint32_t len) noexcept {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    auto word = [](const char *p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    auto half = [](const char *p) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return uint64_t{w};
    };
    uint64_t h = (len + 1) * kMul;
    uint64_t last;
    if (len >= 8) {
        const char *const tail = k + len - 8;
        for (const char *p = k; p < tail; p += 8) {
            h = (h ^ word(p)) * kMul;
            h ^= h >> 29;
        }
        last = word(tail);
    } else if (len >= 4) {
        last = half(k) | half(k + len - 4) << 32;
    } else {
        const auto byte = [&](uint32_t i) { return uint64_t{static_cast<unsigned char>(k[i])}; };
        last = byte(0) | byte(len / 2) << 8 | byte(len - 1) << 16;
    }
    h = (h ^ last) * kMul;
    h ^= h >> 32;
    h *= kMul;
    return h ^ (h >> 29);
}

// Keeps the hash of a document key of len bytes just added (empty keys
// never count).
inline __attribute__((always_inline)) void hash_doc_key(klp_builder_t *b, const char *key, uint32_t len) noexcept {
    if (!b->hash_doc_keys || b->doc_hashes_lost || key == nullptr || key[0] == '\0') return;
    if (sizeof(uint64_t) * (size_t{b->doc_hash_count} + 1) > b->doc_hash_bytes) {
        size_t cap = 0;
        const size_t want = b->doc_hash_bytes < 4096 ? 4096 : 2 * b->doc_hash_bytes;
        auto *p = static_cast<uint64_t *>(dom_scratch_take(DomScratch::doc_key_hashes, want, &cap));
        if (p == nullptr) {
            b->doc_hashes_lost = true;
            return;
        }
        if (b->doc_hash_count > 0) std::memcpy(p, b->doc_hashes, sizeof(uint64_t) * b->doc_hash_count);
        dom_scratch_give(DomScratch::doc_key_hashes, b->doc_hashes, b->doc_hash_bytes);
        b->doc_hashes = p;
        b->doc_hash_bytes = cap;
    }
    b->doc_hashes[b->doc_hash_count++] = doc_key_hash(key, len);
}

// attach's document case where it needs neither a copy of the key nor
// more room: the pending key already in the arena and a free entry. False,
// with nothing changed, for attach to take it.
inline __attribute__((always_inline)) bool doc_entry_now(klp_builder_t *b, klp_dom_node_t *node) noexcept {
    const char *const key = b->key;
    klp_dom_doc_t *const doc = b->doc;
    if (!b->doc_in_arena || key == nullptr || key == b->key_buf || doc->count >= doc->cap) return false;
    doc->entries[doc->count++] = {const_cast<char *>(key), node};
    hash_doc_key(b, key, b->key_len);
    return true;
}

// Adds a finished node to the top scope (the node is destroyed on failure).
bool attach(klp_builder_t *b, klp_dom_node_t *node) noexcept {
    klp_scope_t *t = top(b);
    if (t == nullptr) {
        klp_dom_node_destroy(node);
        return false;
    }
    switch (t->kind) {
        case KLP_SCOPE_DOCUMENT: {
            // The document's key stays pending for the next value.
            if (!b->doc_in_arena) {
                // Only a check or a document made outside an arena gets here:
                // neither keeps key hashes.
                const char *key = b->key != nullptr ? b->key : "";
                return klp_dom_doc_add_nocheck(b->doc, key, b->key_len, node) || no_memory(b);
            }
            char *key = arena_key(b);
            if (key == nullptr) {
                klp_dom_node_destroy(node);
                return no_memory(b);
            }
            b->key = key;
            klp_dom_doc_t *doc = b->doc;
            if (doc->count < doc->cap) {
                doc->entries[doc->count++] = {key, node};
            } else if (!dom_doc_push(doc, key, node)) {
                return no_memory(b);
            }
            hash_doc_key(b, key, b->key_len);
            return true;
        }
        case KLP_SCOPE_STRUCT: {
            char *key = arena_key(b);
            clear_key(b);
            if (key == nullptr) {
                klp_dom_node_destroy(node);
                return no_memory(b);
            }
            return push_kid(b, key, node);
        }
        default:
            return push_kid(b, nullptr, node);
    }
}

// Checking mode: a value takes its place in the top scope (the checks get
// its key) without being kept.
bool check_place(klp_builder_t *b) noexcept {
    klp_scope_t *t = top(b);
    if (t == nullptr) return false;
    const char *key = b->key != nullptr ? b->key : "";
    if (t->kind == KLP_SCOPE_DOCUMENT) {
        // The document's key stays pending for the next value.
        if (!dom_stream_doc_key(b->check, key, b->key_len)) return no_memory(b);
    } else if (t->kind == KLP_SCOPE_STRUCT) {
        // (A struct whose keys are compared here gets none but the empty
        // key this way, which never counts.)
        if (!b->key_sent && t->members < KLP_MEMBERS_KEYS_HERE && !dom_stream_key(b->check, key, b->key_len))
            return no_memory(b);
        b->key_sent = false;
        clear_key(b);
    }
    ++t->count;
    return true;
}

// Checking mode: a value that is no container, of the given kind, type and
// unit, goes to the checks.
bool check_leaf(klp_builder_t *b, klp_dom_type_t kind, value_type_spec_t type, const value_unit_t &unit) noexcept {
    return check_place(b) && (dom_stream_value(b->check, kind, type, unit) || no_memory(b));
}

// Checking mode: a value made into the caller's record n goes to the checks
// and is dropped.
bool check_value(klp_builder_t *b, klp_dom_node_t *n, const value_unit_t &unit) noexcept {
    const bool ok = check_leaf(b, n->type, n->value_type, unit);
    if (n->type == KLP_DOM_INTEGER && n->value_type.width > 64) klp_int_free(n->val.bigint);
    return ok;
}

// Gives the node its unit record; d (may be null) offers the unit text as
// written, kept only when it differs from the canonical rendering.
bool node_unit(klp_builder_t *b, klp_dom_node_t *node, const value_unit_t &unit, const klpx_data_t *d) noexcept {
    constexpr uint32_t kTexts = sizeof b->usrc_last / sizeof b->usrc_last[0];
    constexpr uint32_t kRecent = sizeof b->unit_last / sizeof b->unit_last[0];
    const char *text = nullptr;
    uint32_t len = 0;
    uint32_t *hint = nullptr;  // where the record that goes with the text is remembered
    if (d != nullptr && d->unit_source != nullptr && d->unit_source_length >= 1 && d->unit_source_length <= 255) {
        const uint32_t n = d->unit_source_length;
        // The texts are distinct: the search may start anywhere, and starts
        // after the one found last (units in turn find theirs at once).
        uint32_t i = (b->usrc_hit + 1) % kTexts;
        uint32_t tried = 0;
        const bool inline_compare = n <= 64 && fast_paths_on();
        for (; tried < kTexts; ++tried, i = (i + 1) % kTexts)
            if (b->usrc_last[i].len == n && (inline_compare ? val_same_key(b->usrc_last[i].text, d->unit_source, n)
                                                            : std::memcmp(b->usrc_last[i].text, d->unit_source, n) == 0))
                break;
        if (tried == kTexts) {
            // Not seen lately: render the unit, in place of the oldest text.
            char rendered[kUnitTextCap];
            const uint32_t r = klp_unit_to_string(unit, rendered, sizeof rendered);
            i = b->usrc_next;
            b->usrc_next = (i + 1) % kTexts;
            b->usrc_last[i].keep = r != n || std::memcmp(rendered, d->unit_source, n) != 0;
            b->usrc_last[i].unit = kRecent;
            b->usrc_last[i].len = n;
            std::memcpy(b->usrc_last[i].text, d->unit_source, n);
        }
        b->usrc_hit = i;
        hint = &b->usrc_last[i].unit;
        if (b->usrc_last[i].keep) {
            text = d->unit_source;
            len = n;
        }
    }
    if (text == nullptr && (unit.num_components == 0 || dom_unit_is_no_unit(unit))) {
        node->unit = unit.num_components == 0 ? dom_unit_none_ptr() : dom_unit_default_ptr();
        return true;  // the static records of the two forms of "no unit"
    }
    // The record that went with this text last is tried first. It holds the
    // text as this node takes it (a slot given to another record forgets
    // the texts that pointed at it), so only the components are compared.
    if (hint != nullptr && *hint < kRecent && fast_paths_on()) {
        klp_dom_unit_t *u = b->unit_last[*hint];
        if (u != nullptr && dom_same_components(u->unit, unit)) {
            if (dom_unit_is_static(node->unit) && u->refs != 0xFFFFFFFFu) {
                ++u->refs;  // the node's reference; it held none
                node->unit = u;
                return true;
            }
            return klp_dom_node_take_unit(node, u) || no_memory(b);
        }
    }
    for (uint32_t i = 0; i < kRecent && b->unit_last[i] != nullptr; ++i) {
        klp_dom_unit_t *u = b->unit_last[i];
        if (!klp_dom_unit_is(u, unit, text, len)) continue;
        if (hint != nullptr) *hint = i;
        return klp_dom_node_take_unit(node, u) || no_memory(b);
    }
    klp_dom_unit_t *u = klp_dom_unit_get(unit, text, len);
    if (u == nullptr) return no_memory(b);
    node->unit = u;  // the node takes the creation reference
    if (dom_unit_is_static(u) || !klp_dom_unit_ref(u)) return true;
    // The builder holds one more, in place of the oldest record.
    klp_dom_unit_release(b->unit_last[b->unit_next]);
    b->unit_last[b->unit_next] = u;
    for (auto &seen : b->usrc_last)
        if (seen.unit == b->unit_next) seen.unit = kRecent;
    if (hint != nullptr) *hint = b->unit_next;
    b->unit_next = (b->unit_next + 1) % kRecent;
    return true;
}

// node_unit's commonest case, inline for the value path: a unit text as
// written (1 to 64 bytes) that is the one after the text found last (units
// that come in turn find theirs so), whose record is still the one that
// went with it, for a node that holds no counted record yet. True with the
// node's unit set and counted as node_unit sets it; false, with nothing
// changed, for node_unit.
inline __attribute__((always_inline)) bool unit_probe(klp_builder_t *b, klp_dom_node_t *node, const value_unit_t &unit,
                                                      const klpx_data_t *d) noexcept {
    constexpr uint32_t kTexts = sizeof b->usrc_last / sizeof b->usrc_last[0];
    constexpr uint32_t kRecent = sizeof b->unit_last / sizeof b->unit_last[0];
    const uint32_t n = d->unit_source_length;
    if (d->unit_source == nullptr || n - 1u >= 64u) return false;
    uint32_t i = (b->usrc_hit + 1) % kTexts;
    // Past the last text in use (fewer than kTexts so far) the turn starts
    // again at the first; the texts are distinct, so the one found is the
    // one node_unit's search finds.
    if (b->usrc_last[i].len == 0) i = 0;
    const auto &e = b->usrc_last[i];
    if (e.len != n || e.unit >= kRecent || !val_same_key(e.text, d->unit_source, n)) return false;
    // Without its text kept, "no unit" takes a static record.
    if (!e.keep && (unit.num_components == 0 || dom_unit_is_no_unit(unit))) return false;
    klp_dom_unit_t *const u = b->unit_last[e.unit];
    if (u == nullptr || !dom_same_components(u->unit, unit) || !dom_unit_is_static(node->unit) ||
        u->refs == 0xFFFFFFFFu)
        return false;
    b->usrc_hit = i;
    ++u->refs;
    node->unit = u;
    return true;
}

// Records a value that could not be made (or the memory shortage).
bool made(klp_builder_t *b, dom_made r) noexcept {
    if (r == dom_made::ok) return true;
    if (r == dom_made::no_memory) return no_memory(b);
    if (b->last_error == KLP_ERR_NONE) b->last_error = KLP_ERR_VALUE_OUT_OF_RANGE;
    return false;
}

bool has_any_of(const char *text, uint32_t len, const char *set) noexcept {
    for (uint32_t i = 0; i < len; ++i)
        for (const char *c = set; *c != '\0'; ++c)
            if (text[i] == *c) return true;
    return false;
}

bool number_is_float(const char *text, uint32_t len, uint32_t family) noexcept {
    if (is_float_family(family)) return true;
    if (len < 10 && ((len == 3 && std::memcmp(text, "nan", 3) == 0) || (len == 3 && std::memcmp(text, "inf", 3) == 0) ||
                     (len == 4 && std::memcmp(text, "ninf", 4) == 0)))
        return true;
    if (family != KLP_FAMILY_SINT && family != KLP_FAMILY_UINT) return has_any_of(text, len, ".eE");
    return false;
}

// A string, symbol or reference node (into: without its text).
klp_dom_node_t *text_node(DomArena *a, klp_dom_type_t kind, value_type_spec_t type, const char *text, uint32_t len,
                          klp_dom_node_t *into) noexcept {
    klp_dom_node_t *n = dom_value_node(a, kind, type, into);
    if (n == nullptr || into != nullptr) return n;
    n->val.str.data = dom_text(a, text, len);
    if (n->val.str.data == nullptr) {
        klp_dom_node_destroy(n);
        return nullptr;
    }
    n->val.str.len = len;
    return n;
}

// The node of a number or string text of the given type (the ordinary path,
// also taken by some converted values).
dom_made number_node(DomArena *a, const char *text, uint32_t len, value_type_spec_t type, bool is_number,
                     klp_dom_node_t **out, klp_dom_node_t *into) noexcept {
    const uint32_t fam = type.family;
    if (is_number && fast_paths_on() && (fam == 0 || fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT) &&
        (type.base == 0 || type.base == 10) && type.width <= 64) {
        // Plain decimal digits are an integer of the type or nothing this
        // path takes; anything else goes the general way.
        const bool is_signed = fam == KLP_FAMILY_SINT || (fam == 0 && len > 0 && text[0] == '-');
        int64_t v = 0;
        if (dom_plain_decimal(text, len, is_signed, type, v)) {
            klp_dom_node_t *n = dom_value_node(a, KLP_DOM_INTEGER, type, into);
            if (n == nullptr) return dom_made::no_memory;
            n->val.int_val = v;
            *out = n;
            return dom_made::ok;
        }
    }
    if (is_number) {
        return number_is_float(text, len, fam) ? dom_make_float(text, len, type, out, a, into)
                                               : dom_make_int(text, len, type, out, a, into);
    }
    if (fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT) return dom_make_int(text, len, type, out, a, into);
    return dom_make_float(text, len, type, out, a, into);
}

// The type of a converted integer: the family turns sint for a negative
// value, and the width grows to hold the value.
bool widen_converted_int(value_type_spec_t &type, const klp_int_t *num) noexcept {
    const uint32_t bits = klp_int_bitlen(num);
    const bool negative = num->negative && bits > 0;
    if (negative) type.family = KLP_FAMILY_SINT;
    uint32_t need;
    if (type.family == KLP_FAMILY_UINT) {
        need = bits;
    } else if (negative && bits == 1) {
        return true;  // -1 fits every width
    } else if (negative) {
        bool pow2 = true;
        for (uint32_t i = 0; i + 1 < num->nused && pow2; ++i) pow2 = num->limbs[i] == 0;
        const uint32_t topl = num->limbs[num->nused - 1];
        pow2 = pow2 && (topl & (topl - 1)) == 0;
        need = pow2 ? bits : bits + 1;
    } else {
        need = bits + 1;
    }
    if (type.width == 0) {
        if (need <= 64) return true;
    } else if (type.width >= need) {
        return true;
    }
    if (need <= 8) {
        type.width = 8;
        return true;
    }
    for (uint32_t w = 16; w <= 32768; w *= 2) {
        if (w >= need) {
            type.width = w;
            return true;
        }
    }
    return false;
}

// A converted value's node, or ok with *out null when the conversion is to
// be ignored.
dom_made converted_node(DomArena *a, const klpx_data_t *d, klp_dom_node_t **out, klp_dom_node_t *into) noexcept {
    *out = nullptr;
    const klpx_converted_t &c = d->conv;
    value_type_spec_t type = d->type;
    const uint32_t eff = type.base != 0 ? type.base : 10;
    const uint32_t cb = c.base;
    switch (type.family) {
        case KLP_FAMILY_SINT:
        case KLP_FAMILY_UINT: {
            const uint32_t tb = (cb == 0 || cb == eff) ? type.base : cb;
            bool integer;
            if (c.den != nullptr) {
                uint64_t one = 0;
                integer = klp_int_to_uint64(c.den, &one) && one == 1;
            } else {
                integer = !has_any_of(c.text, c.length, ".eEpP");
            }
            if (integer) {
                if (c.num == nullptr) return dom_made::refused;
                type.base = tb;
                if (!widen_converted_int(type, c.num)) return dom_made::refused;
                return dom_make_int(c.text, c.length, type, out, a, into);
            }
            if (tb == 0 || tb == 10 || tb == 16)
                return dom_make_float(c.text, c.length, {KLP_FAMILY_FLOAT, 64, tb}, out, a, into);
            return dom_make_float_from_rational(c.num, c.den, {KLP_FAMILY_FLOAT, 64, 0}, out, a, into);
        }
        case KLP_FAMILY_FLOAT:
            if (cb == eff) return number_node(a, c.text, c.length, type, true, out, into);
            if (cb == 10 || cb == 16)
                return dom_make_float(c.text, c.length, {type.family, type.width, cb}, out, a, into);
            return dom_make_float_from_rational(c.num, c.den, type, out, a, into);
        case KLP_FAMILY_FLOAT_FIX:
        case KLP_FAMILY_FLOAT_DEC:
        case KLP_FAMILY_DATETIME:
            if (cb == 10) return number_node(a, c.text, c.length, type, true, out, into);
            return dom_make_float_from_rational(c.num, c.den, type, out, a, into);
        default:
            return dom_made::ok;  // no conversion applies to these families
    }
}

bool data_event(klp_builder_t *b, const klpx_data_t *d) noexcept {
    if (!do_deferred_pop(b)) return false;
    DomArena *const a = b->arena;
    // Checking mode: the value is made into this record and dropped.
    klp_dom_node_t scratch;
    klp_dom_node_t *const into = b->check != nullptr ? &scratch : nullptr;
    if (d->converted && d->conv.text != nullptr) {
        klp_dom_node_t *n = nullptr;
        if (!made(b, converted_node(a, d, &n, into))) return false;
        if (n != nullptr) {
            if (into != nullptr) return check_value(b, n, d->conv.unit);
            if (!node_unit(b, n, d->conv.unit, nullptr)) {
                klp_dom_node_destroy(n);
                return false;
            }
            return attach(b, n);
        }
    }
    const value_type_spec_t type = d->type;
    const char *text = d->data != nullptr ? d->data : "";
    const uint32_t len = d->data != nullptr ? d->length : 0;
    klp_dom_node_t *n = nullptr;
    switch (d->token_type) {
        case KLP_TOKEN_STRING:
        case KLP_TOKEN_ARR_STRING:
            if (type.family >= KLP_FAMILY_SINT && type.family <= KLP_FAMILY_FLOAT_DEC) {
                if (!made(b, number_node(a, text, len, type, false, &n, into))) return false;
            } else if ((n = text_node(a, KLP_DOM_STRING, type, text, len, into)) == nullptr) {
                return no_memory(b);
            }
            break;
        case KLP_TOKEN_NUMBER:
        case KLP_TOKEN_ARR_NUMBER:
            if (!made(b, number_node(a, text, len, type, true, &n, into))) return false;
            if (into == nullptr && type.family == KLP_FAMILY_DATETIME && d->frac_data != nullptr &&
                d->frac_length > 0) {
                n->ext.dt_frac = dom_text(a, d->frac_data, d->frac_length);
                if (n->ext.dt_frac == nullptr) {
                    klp_dom_node_destroy(n);
                    return no_memory(b);
                }
            }
            break;
        case KLP_TOKEN_SYMBOL:
        case KLP_TOKEN_REFERENCE:
            n = text_node(a, d->token_type == KLP_TOKEN_SYMBOL ? KLP_DOM_SYMBOL : KLP_DOM_REFERENCE, type, text, len,
                          into);
            if (n == nullptr) return no_memory(b);
            break;
        case KLP_TOKEN_BOOL:
            if ((n = dom_value_node(a, KLP_DOM_BOOL, type, into)) == nullptr) return no_memory(b);
            n->val.int_val = len == 4 && std::memcmp(text, "true", 4) == 0 ? 1 : 0;
            break;
        case KLP_TOKEN_OCTETS:
            return false;  // octet bytes outside an octet stream
        default:
            if ((n = dom_value_node(a, KLP_DOM_NULL, type, into)) == nullptr) return no_memory(b);
            break;
    }
    if (into != nullptr) return check_value(b, n, d->value_unit);
    if (!node_unit(b, n, d->value_unit, d)) {
        klp_dom_node_destroy(n);
        return false;
    }
    return attach(b, n);
}

// A float text that data_fast converts: decimal, not one of the words nan,
// inf and ninf.
bool plain_decimal_float(const char *text, uint32_t len) noexcept {
    return len != 0 && text[0] != 'n' && text[0] != 'i' && dom_decimal_text(text, len);
}

// The decimal digits that always make a value of an integer type (0 for
// the types run_element does not take). A family-0 value may be signed.
uint32_t int_digits_that_fit(value_type_spec_t type) noexcept {
    const uint32_t fam = type.family;
    if ((fam != 0 && fam != KLP_FAMILY_SINT && fam != KLP_FAMILY_UINT) || (type.base != 0 && type.base != 10) ||
        type.width > 64)
        return 0;
    const uint32_t w = type.width == 0 ? 64 : type.width;
    if (w == 64) return fam == KLP_FAMILY_UINT ? 19 : 18;
    const uint64_t most = fam == KLP_FAMILY_UINT ? (uint64_t{1} << w) - 1 : (uint64_t{1} << (w - 1)) - 1;
    uint32_t digits = 0;
    for (uint64_t all_nines = 9; digits < 19 && all_nines <= most; all_nines = all_nines * 10 + 9) ++digits;
    return digits;
}

// After an element made (or, checking, passed) by data_fast, remembers its
// facts when the open array's later elements with the same facts are to
// be taken by run_element: unit (the tree's record for them) and the kind
// made.
void remember_run(klp_builder_t *b, const klpx_data_t *d, klp_dom_type_t kind, klp_dom_unit_t *unit) noexcept {
    b->run.valid = false;
    if (!top_is_array(b)) return;  // (no run is remembered outside an array)
    const value_unit_t &u = d->value_unit;
    if (u.num_components > 1 || (b->check != nullptr && !dom_stream_in_plain_array(b->check))) return;
    auto &r = b->run;
    std::memcpy(r.facts, d, sizeof r.facts);
    r.type = d->type;
    r.kind = kind;
    r.int_digits = kind == KLP_DOM_INTEGER ? int_digits_that_fit(d->type) : 0;
    r.int_sign = d->type.family != KLP_FAMILY_UINT;
    r.unit = unit;
    r.has_usrc = d->unit_source != nullptr;
    r.usrc_len = d->unit_source_length;
    // A text the unit record was chosen by is the one node_unit found last.
    r.usrc_at = b->usrc_hit;
    if (b->check == nullptr && r.has_usrc && r.usrc_len >= 1 && r.usrc_len <= 255 &&
        (b->usrc_last[r.usrc_at].len != r.usrc_len ||
         std::memcmp(b->usrc_last[r.usrc_at].text, d->unit_source, r.usrc_len) != 0))
        return;
    r.valid = kind != KLP_DOM_INTEGER || r.int_digits > 0;
}

// The value of an integer text of a run: an optional '-' (where sign) and 1
// to `digits` decimal digits. False for any other text.
inline __attribute__((always_inline)) bool run_integer(const char *text, uint32_t len, uint32_t digits, bool sign,
                                                       int64_t &out) noexcept {
    // (The text is NUL-terminated: its first byte is readable.)
    const bool neg = sign && text[0] == '-';
    const char *p = text + (neg ? 1 : 0);
    const char *const end = text + len;
    if (p >= end || static_cast<size_t>(end - p) > digits) return false;
    uint64_t v = 0;
    do {
        const unsigned c = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (c > 9u) return false;
        v = v * 10 + c;
    } while (++p != end);
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// True when the element's token, type and unit are the run's.
inline __attribute__((always_inline)) bool run_facts(const klp_builder_t *b, const klpx_data_t *d) noexcept {
    static_assert(offsetof(klpx_data_t, token_type) == 0 && offsetof(klpx_data_t, type) == 4 &&
                  offsetof(klpx_data_t, value_unit) == 16 && sizeof(b->run.facts) == 16 + 4 + 16);
    return std::memcmp(d, b->run.facts, sizeof b->run.facts) == 0 && !d->converted && !b->pending_array_pop;
}

// Checking mode: an element of the run remembered by remember_run, taken
// when its facts are the run's and its text makes a value as surely as
// data_fast would find. False: not taken (nothing changed).
bool check_run_element(klp_builder_t *b, const klpx_data_t *d) noexcept {
    const auto &r = b->run;
    if (!run_facts(b, d)) return false;
    const char *const text = d->data;
    const uint32_t len = d->length;
    switch (r.kind) {
        case KLP_DOM_INTEGER: {
            int64_t v;
            if (!run_integer(text, len, r.int_digits, r.int_sign, v)) return false;
            break;
        }
        case KLP_DOM_FLOAT:
            if (!plain_decimal_float(text, len)) return false;
            break;
        default:
            break;
    }
    ++top(b)->count;
    return true;
}

// An element of the run remembered by remember_run, taken when its facts
// are the run's and its text makes a value as surely as data_fast would
// find: its node (of the run's kind, type and unit record) joins the
// array's list. 1: taken; 0: out of memory (as data_fast fails); -1: not
// taken (nothing changed).
inline __attribute__((always_inline)) int tree_run_element(klp_builder_t *b, const klpx_data_t *d) noexcept {
    const auto &r = b->run;
    if (!run_facts(b, d) || b->kid_count == b->kid_cap) return -1;
    // The unit text as written must be the run's too (it decides the record).
    if ((d->unit_source != nullptr) != r.has_usrc) [[unlikely]]
        return -1;
    if (r.has_usrc) {
        if (d->unit_source_length != r.usrc_len) return -1;
        if (r.usrc_len >= 1 && r.usrc_len <= 255 &&
            std::memcmp(b->usrc_last[r.usrc_at].text, d->unit_source, r.usrc_len) != 0)
            return -1;
    }
    const char *const text = d->data;
    const uint32_t len = d->length;
    int64_t v = 0;
    double f = 0.0;
    switch (r.kind) {
        case KLP_DOM_INTEGER:
            if (!run_integer(text, len, r.int_digits, r.int_sign, v)) return -1;
            break;
        case KLP_DOM_FLOAT:
            if (len == 0 || text[0] == 'n' || text[0] == 'i' || dom_decimal_to_double(text, len, &f) != dom_made::ok)
                return -1;
            break;
        case KLP_DOM_BOOL:
            v = len == 4 && std::memcmp(text, "true", 4) == 0 ? 1 : 0;
            break;
        default:
            break;
    }
    klp_dom_unit_t *const unit = r.unit;
    const bool counted = !dom_unit_is_static(unit);
    if (counted && unit->refs == 0xFFFFFFFFu) return -1;
    char *str = nullptr;
    if (r.kind == KLP_DOM_STRING && (str = dom_text(b->arena, text, len)) == nullptr) {
        no_memory(b);
        return 0;
    }
    klp_dom_node_t *n = dom_node_room(b->arena);
    if (n == nullptr) {
        no_memory(b);
        return 0;
    }
    n->type = r.kind;
    n->value_type = r.type;
    n->unit = unit;
    n->val.arr = {nullptr, 0, 0};
    n->ext.dims = nullptr;
    if (r.kind == KLP_DOM_STRING) {
        n->val.str.data = str;
        n->val.str.len = len;
    } else if (r.kind == KLP_DOM_FLOAT) {
        n->val.float_val = f;
    } else {
        n->val.int_val = v;
    }
    if (counted) ++unit->refs;
    b->kids[b->kid_count++] = {nullptr, n};
    return 1;
}

inline __attribute__((always_inline)) char *arena_key_copy(DomArena *a, const char *src, uint32_t len) noexcept;

// The fast path of data events: plain decimal integers, decimal floats,
// booleans and strings, not converted, are made and attached here directly.
// 1: done; 0: failed as data_event fails; -1: not taken (nothing changed),
// for data_event to make.
int data_fast(klp_builder_t *b, const klpx_data_t *d) noexcept {
    if (d->converted || b->pending_array_pop || d->data == nullptr) return -1;
    const value_type_spec_t type = d->type;
    const uint32_t fam = type.family;
    const char *const text = d->data;
    const uint32_t len = d->length;
    klp_dom_type_t kind;
    int64_t v = 0;
    double f = 0.0;
    value_type_spec_t made_type = type;
    switch (d->token_type) {
        case KLP_TOKEN_NUMBER:
        case KLP_TOKEN_ARR_NUMBER: {
            if (fam == KLP_FAMILY_FLOAT_FIX || fam == KLP_FAMILY_FLOAT_DEC ||
                (fam == KLP_FAMILY_FLOAT && (type.base == 0 || type.base == 10))) {
                // Decimal text (the words nan, inf and ninf go the general
                // way). The checks need no value: the text need only be one
                // that converts.
                if (b->check != nullptr ? !plain_decimal_float(text, len)
                                        : len == 0 || text[0] == 'n' || text[0] == 'i' ||
                                              (!dom_brief_decimal(text, len, &f) &&
                                               dom_decimal_rest(text, len, &f) != dom_made::ok))
                    return -1;
                kind = KLP_DOM_FLOAT;
                break;
            }
            if (!(fam == 0 || fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT) || !(type.base == 0 || type.base == 10))
                return -1;
            if (const uint64_t *const digits = fam != 0 && type.width <= 64 ? *b->typed_digits : nullptr;
                digits != nullptr) {
                // The reader's value of the digits, which the type takes.
                count_fast_path(fast_path::dom_int);
                v = text[0] == '-' ? static_cast<int64_t>(0 - *digits) : static_cast<int64_t>(*digits);
            } else {
                const bool is_signed = fam == KLP_FAMILY_SINT || (fam == 0 && len > 0 && text[0] == '-');
                if (!dom_plain_decimal(text, len, is_signed, made_type, v)) return -1;
            }
            kind = KLP_DOM_INTEGER;
            break;
        }
        case KLP_TOKEN_BOOL:
            kind = KLP_DOM_BOOL;
            v = len == 4 && std::memcmp(text, "true", 4) == 0 ? 1 : 0;
            break;
        case KLP_TOKEN_STRING:
        case KLP_TOKEN_ARR_STRING:
            if (fam >= KLP_FAMILY_SINT && fam <= KLP_FAMILY_FLOAT_DEC) return -1;
            kind = KLP_DOM_STRING;
            break;
        default:
            return -1;
    }
    // Checking mode: only the kind, type and unit are looked at.
    if (b->check != nullptr) {
        klp_scope_t *const t = top(b);
        if (t->members != KLP_MEMBERS_CHECKED && b->key_sent) {
            // A member of a struct whose leaves the checks ignore, its key
            // with them already: it only takes its place.
            b->key_sent = false;
            clear_key(b);
            ++t->count;
            b->run.valid = false;
            return 1;
        }
        if (!check_leaf(b, kind, made_type, d->value_unit)) return 0;
        if (t->kind == KLP_SCOPE_ARRAY) {  // (the checks open and close no scope)
            remember_run(b, d, kind, nullptr);
        } else {
            b->run.valid = false;  // (as remember_run leaves it outside an array)
        }
        return 1;
    }
    klp_dom_node_t *n = dom_node_new(b->arena, kind);
    if (n == nullptr) {
        no_memory(b);
        return 0;
    }
    n->value_type = made_type;
    if (kind == KLP_DOM_STRING) {
        n->val.str.data = len != 0 ? arena_key_copy(b->arena, text, len) : dom_text(b->arena, text, len);
        if (n->val.str.data == nullptr) {
            klp_dom_node_destroy(n);
            no_memory(b);
            return 0;
        }
        n->val.str.len = len;
    } else if (kind == KLP_DOM_FLOAT) {
        n->val.float_val = f;
    } else {
        n->val.int_val = v;
    }
    const value_unit_t &unit = d->value_unit;
    if (d->unit_source == nullptr && unit.num_components == 0) {
        n->unit = dom_unit_none_ptr();
    } else if (d->unit_source == nullptr && dom_unit_is_no_unit(unit)) {
        n->unit = dom_unit_default_ptr();
    } else if (!unit_probe(b, n, unit, d) && !node_unit(b, n, unit, d)) {
        klp_dom_node_destroy(n);
        return 0;
    }
    // An array's elements join its list directly, and so does a statement's
    // value the document has room for.
    klp_scope_t *t = top(b);
    if (t != nullptr && t->kind == KLP_SCOPE_ARRAY && b->kid_count < b->kid_cap) {
        b->kids[b->kid_count++] = {nullptr, n};
        // A value the text changed the type of starts no run.
        if (made_type.family == type.family && made_type.width == type.width && made_type.base == type.base)
            remember_run(b, d, kind, n->unit);
        return 1;
    }
    if (t != nullptr && t->kind == KLP_SCOPE_DOCUMENT && doc_entry_now(b, n)) return 1;
    return attach(b, n) ? 1 : 0;
}

bool octet_bytes(klp_builder_t *b, const klpx_data_t *d) noexcept {
    if (d->token_type != KLP_TOKEN_OCTETS || d->length == 0) return true;
    const uint64_t need = uint64_t{b->oct_len} + d->length;
    if (need > kMaxOctets) return false;
    if (b->check != nullptr) {
        b->oct_len = static_cast<uint32_t>(need);  // counted only
        return true;
    }
    if (need > b->oct_cap) {
        uint64_t cap = b->oct_cap == 0 ? kFirstOctets : b->oct_cap;
        while (cap < need) cap *= 2;
        if (cap > kMaxOctets) cap = kMaxOctets;
        auto *p = static_cast<uint8_t *>(xrealloc(b->oct_buf, cap));
        if (p == nullptr) return no_memory(b);
        b->oct_buf = p;
        b->oct_cap = static_cast<uint32_t>(cap);
    }
    std::memcpy(b->oct_buf + b->oct_len, d->data, d->length);
    b->oct_len = static_cast<uint32_t>(need);
    return true;
}

// Checking mode: a container or octets value starts (a container opens a
// scope).
bool check_container(klp_builder_t *b, klp_dom_type_t kind, const klpx_data_t *d) noexcept {
    if (kind == KLP_DOM_OCTETS) return check_leaf(b, kind, d->type, d->value_unit);
    if (!check_place(b) || !(dom_stream_open(b->check, kind) || no_memory(b))) return false;
    if (!push(b, kind == KLP_DOM_STRUCT ? KLP_SCOPE_STRUCT : KLP_SCOPE_ARRAY, nullptr)) return false;
    if (kind == KLP_DOM_STRUCT && fast_paths_on() && dom_stream_ignores_leaves(b->check)) {
        // Only its keys count: they are compared here while they are few
        // and short.
        klp_scope_t *const t = top(b);
        t->members = KLP_MEMBERS_KEYS_HERE;
        t->first = b->key_word_count;
    }
    return true;
}

// The word of a key of len bytes (1 to 8), its first byte lowest: equal
// words, equal keys. False for a key holding a NUL.
bool key_word(const char *k, uint32_t len, uint64_t &w) noexcept {
    uint64_t v = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(k[i]);
        if (c == 0) return false;
        v |= uint64_t{c} << (8 * i);
    }
    w = v;
    return true;
}

// Most keys of a struct compared here.
constexpr uint32_t kWordKeys = kPairwiseKeys;

// Checking mode: a member key of open struct t whose keys are compared here
// (or were: repeated), against the keys before it. A key of more than 8
// bytes, one holding a NUL, or one too many sends the keys so far to the
// checks, and this one and the rest go there as they come. False when out
// of memory.
[[gnu::noinline]] bool compare_key_slow(klp_builder_t *b, klp_scope_t *t, const char *k, uint32_t len) noexcept {
    if (t->members == KLP_MEMBERS_REPEATED) return true;  // its verdict is known
    uint64_t w = 0;
    if (len - 1 < 8 && b->key_word_count - t->first < kWordKeys && key_word(k, len, w)) {
        for (uint32_t i = t->first; i < b->key_word_count; ++i) {
            if (b->key_words[i] == w) {
                // The struct's verdict: the checks get this key twice, and
                // need no other of its keys.
                t->members = KLP_MEMBERS_REPEATED;
                b->key_word_count = t->first;
                return dom_stream_key(b->check, k, len) && dom_stream_key(b->check, k, len);
            }
        }
        if (b->key_word_count == b->key_word_cap) {
            const uint32_t want = b->key_word_cap == 0 ? 64 : b->key_word_cap * 2;
            auto *p = want > b->key_word_cap
                          ? static_cast<uint64_t *>(xrealloc(b->key_words, sizeof(uint64_t) * want))
                          : nullptr;
            if (p == nullptr) return false;
            b->key_words = p;
            b->key_word_cap = want;
        }
        b->key_words[b->key_word_count++] = w;
        return true;
    }
    for (uint32_t i = t->first; i < b->key_word_count; ++i) {
        char text[8];
        uint32_t n = 0;
        for (uint64_t v = b->key_words[i]; v != 0; v >>= 8) text[n++] = static_cast<char>(v & 0xFF);
        if (!dom_stream_key(b->check, text, n)) return false;
    }
    b->key_word_count = t->first;
    t->members = KLP_MEMBERS_KEYS_ONLY;
    return dom_stream_key(b->check, k, len);
}

// compare_key_slow where a short key differs from those before it and has
// room: kept at once.
inline bool compare_key_here(klp_builder_t *b, klp_scope_t *t, const char *k, uint32_t len) noexcept {
    uint64_t w = 0;
    const uint32_t at = b->key_word_count;
    if (t->members == KLP_MEMBERS_KEYS_HERE && len - 1 < 8 && at - t->first < kWordKeys && at < b->key_word_cap &&
        key_word(k, len, w)) {
        uint32_t i = t->first;
        while (i < at && b->key_words[i] != w) ++i;
        if (i == at) {
            b->key_words[b->key_word_count++] = w;
            return true;
        }
    }
    return compare_key_slow(b, t, k, len);
}

// Makes a container or octets node of the event's type and attaches it.
klp_dom_node_t *container(klp_builder_t *b, klp_dom_type_t kind, const klpx_data_t *d) noexcept {
    klp_dom_node_t *n = dom_node_new(b->arena, kind);
    if (n == nullptr) {
        no_memory(b);
        return nullptr;
    }
    n->value_type = d->type;
    if (kind == KLP_DOM_ARRAY) n->ext.dims = dom_dims_1d_ptr();
    if (kind == KLP_DOM_OCTETS && b->oct_len > 0) {
        n->val.octets.data = static_cast<uint8_t *>(dom_alloc(b->arena, b->oct_len));
        if (n->val.octets.data == nullptr) {
            klp_dom_node_destroy(n);
            no_memory(b);
            return nullptr;
        }
        std::memcpy(n->val.octets.data, b->oct_buf, b->oct_len);
        n->val.octets.len = b->oct_len;
    }
    if (!node_unit(b, n, d->value_unit, nullptr)) {
        klp_dom_node_destroy(n);
        return nullptr;
    }
    return attach(b, n) ? n : nullptr;
}

// A key (or another text) of len (1 or more) bytes copied into arena a as
// dom_text copies it (texts are laid from the end of the current block
// down); a short one that fits the block takes a few fixed-size moves and
// no call. Null when out of memory.
inline __attribute__((always_inline)) char *arena_key_copy(DomArena *a, const char *src, uint32_t len) noexcept {
    if (len > 16 || a->hi - a->lo < static_cast<ptrdiff_t>(len) + 1) [[unlikely]]
        return dom_text(a, src, len);
    a->hi -= len + 1;
    char *const k = a->hi;
    if (len >= 8) {
        std::memcpy(k, src, 8);
        std::memcpy(k + len - 8, src + len - 8, 8);
    } else if (len >= 4) {
        std::memcpy(k, src, 4);
        std::memcpy(k + len - 4, src + len - 4, 4);
    } else {
        k[0] = src[0];
        k[len / 2] = src[len / 2];
        k[len - 1] = src[len - 1];
    }
    k[len] = '\0';
    return k;
}

// The pending key laid out in the arena once, where the entry will point.
inline __attribute__((always_inline)) bool lay_key(klp_builder_t *b, const klpx_data_t *d) noexcept {
    char *k = b->fast ? arena_key_copy(b->arena, d->data, d->length) : dom_text(b->arena, d->data, d->length);
    if (k == nullptr) return no_memory(b);
    b->key = k;
    b->key_len = d->length;
    return true;
}

bool set_key(klp_builder_t *b, const klpx_data_t *d) noexcept {
    if (d->data == nullptr || d->length == 0) return true;
    if (d->length == 0xFFFFFFFFu) return false;
    // A document in the arena lays every key out there, whatever the scope.
    if (b->check == nullptr && b->doc_in_arena) return lay_key(b, d);
    klp_scope_t *const t = top(b);
    if (b->check != nullptr && t != nullptr && t->kind == KLP_SCOPE_STRUCT && !b->key_sent && fast_paths_on()) {
        // A member's key goes to the checks at once, copied there only (or
        // is compared here): its value follows in this scope.
        if (!(t->members >= KLP_MEMBERS_KEYS_HERE ? compare_key_here(b, t, d->data, d->length)
                                                   : dom_stream_key(b->check, d->data, d->length)))
            return no_memory(b);
        b->key_sent = true;
        clear_key(b);
        return true;
    }
    if (b->check != nullptr || (t != nullptr && t->kind == KLP_SCOPE_DOCUMENT && !b->doc_in_arena)) {
        // Copied again by the document's add function.
        if (d->length + 1 > b->key_cap) {
            auto *k = static_cast<char *>(xrealloc(b->key_buf, size_t{d->length} + 1));
            if (k == nullptr) return no_memory(b);
            b->key_buf = k;
            b->key_cap = d->length + 1;
        }
        std::memcpy(b->key_buf, d->data, d->length);
        b->key_buf[d->length] = '\0';
        b->key = b->key_buf;
        b->key_len = d->length;
        return true;
    }
    return lay_key(b, d);
}

}  // namespace

bool klp_builder_init(klp_builder_t *b, klp_dom_doc_t *doc, DomArena *arena) noexcept {
    std::memset(b, 0, sizeof *b);
    static const uint64_t *const kNoDigits = nullptr;
    b->typed_digits = &kNoDigits;
    b->fast = fast_paths_on();
    b->doc = doc;
    if (arena != nullptr) {
        dom_arena_hold(arena);
    } else if ((arena = dom_arena_create()) == nullptr) {
        return false;
    }
    b->arena = arena;
    b->doc_in_arena = doc != nullptr && dom_arena_of(doc) == arena;
    if (!push(b, KLP_SCOPE_DOCUMENT, nullptr)) {
        dom_arena_release(arena, 1);
        b->arena = nullptr;
        return false;
    }
    return true;
}

bool klp_builder_check_only(klp_builder_t *b) noexcept {
    b->check = dom_stream_check_create();
    return b->check != nullptr;
}

bool klp_builder_finish(klp_builder_t *b) noexcept {
    bool ok = true;
    b->pending_array_pop = false;
    while (b->scope_count > 1) ok = pop(b) && ok;
    return ok;
}

void klp_builder_cleanup(klp_builder_t *b) noexcept {
    klp_builder_finish(b);
    dom_arena_release(b->arena, 1);
    b->arena = nullptr;
    xfree(b->scopes);
    xfree(b->kids);
    xfree(b->key_buf);
    xfree(b->oct_buf);
    xfree(b->key_words);
    b->key_words = nullptr;
    b->key_word_count = b->key_word_cap = 0;
    dom_stream_check_destroy(b->check);
    b->check = nullptr;
    dom_tree_check_destroy(b->tree_check);
    b->tree_check = nullptr;
    dom_scratch_give(DomScratch::doc_key_hashes, b->doc_hashes, b->doc_hash_bytes);
    b->doc_hashes = nullptr;
    b->doc_hash_count = 0;
    b->doc_hash_bytes = 0;
    for (klp_dom_unit_t *&u : b->unit_last) {
        klp_dom_unit_release(u);
        u = nullptr;
    }
    b->scopes = nullptr;
    b->kids = nullptr;
    b->key = b->key_buf = nullptr;
    b->oct_buf = nullptr;
    b->scope_count = b->scope_cap = b->kid_count = b->kid_cap = b->key_len = b->key_cap = b->oct_len = b->oct_cap = 0;
}

namespace {

// A struct or array (kind) opens: its node joins the open container and
// takes its place.
bool open_container(klp_builder_t *b, klp_dom_type_t kind, const klpx_data_t *d) noexcept {
    if (!do_deferred_pop(b)) return false;
    if (b->check != nullptr) {
        if (!check_container(b, kind, d)) return false;
        clear_key(b);
        return true;
    }
    klp_dom_node_t *n = container(b, kind, d);
    if (n == nullptr || !push(b, kind == KLP_DOM_STRUCT ? KLP_SCOPE_STRUCT : KLP_SCOPE_ARRAY, n)) return false;
    clear_key(b);
    return true;
}

[[gnu::noinline]] bool struct_open(klp_builder_t *b, const klpx_data_t *d) noexcept {
    return open_container(b, KLP_DOM_STRUCT, d);
}

// The open struct closes (and an array ended by a row end within it).
[[gnu::noinline]] bool struct_close(klp_builder_t *b) noexcept {
    if (b->pending_array_pop) {
        b->pending_array_pop = false;
        if (top_is_array(b) && !pop(b)) return false;
    }
    return pop(b);
}

// A row of the open array ends: the array closes at the next event unless
// a row follows.
[[gnu::noinline]] bool row_end(klp_builder_t *b) noexcept {
    if (b->pending_array_pop) {
        b->pending_array_pop = false;
        if (!top_is_array(b)) {
            b->pending_array_pop = true;
            return true;
        }
        if (!pop(b)) return false;  // a nested array ended by the previous row end
    }
    if (top_is_array(b)) {
        klp_scope_t *t = top(b);
        klp_dom_dims_t *dims = b->check != nullptr ? &t->dims : t->node->ext.dims;
        if (dims != nullptr && dims != dom_dims_1d_ptr() && dims->num_dims >= 1 &&
            dims->num_dims <= KLP_DOM_MAX_ROW_LENGTHS)
            dims->rows_per_dim[dims->num_dims - 1] = kids_of(b, t) - t->row_start_count;
    }
    b->pending_array_pop = true;
    return true;
}

// A row separator: the next row start continues the open array, whose row
// table counts one row more.
[[gnu::noinline]] bool dim_start(klp_builder_t *b) noexcept {
    b->pending_array_pop = false;
    b->array_dim_continue = true;
    if (top_is_array(b) && b->check != nullptr) {
        // The scope's own table; no rows counted yet: a single row.
        klp_scope_t *t = top(b);
        if (t->dims.num_dims == 0) {
            t->dims = {};
            t->dims.num_dims = 1;
            t->dims.rows_per_dim[0] = t->count;
        }
        if (t->dims.num_dims != 0xFFFFFFFFu) ++t->dims.num_dims;
    } else if (top_is_array(b)) {
        klp_dom_node_t *a = top(b)->node;
        if (a->ext.dims == nullptr || a->ext.dims == dom_dims_1d_ptr()) {
            auto *dims = static_cast<klp_dom_dims_t *>(dom_alloc(b->arena, sizeof(klp_dom_dims_t)));
            if (dims == nullptr) return no_memory(b);
            std::memset(dims, 0, sizeof *dims);
            dims->num_dims = 1;
            dims->rows_per_dim[0] = kids_of(b, top(b));
            a->ext.dims = dims;
        }
        if (a->ext.dims->num_dims != 0xFFFFFFFFu) ++a->ext.dims->num_dims;
    }
    return true;
}

// The row start after a '/': the open array's next row begins.
inline __attribute__((always_inline)) void row_continue(klp_builder_t *b) noexcept {
    b->array_dim_continue = false;
    if (top_is_array(b)) top(b)->row_start_count = kids_of(b, top(b));
}

// Key events, one a statement or member: kept apart from the other events
// so that the frequent short path does not pay for the large switch.
[[gnu::noinline]] bool key_event(klp_builder_t *b, const klpx_data_t *d) noexcept {
    return do_deferred_pop(b) && set_key(b, d);
}

// The rarer events the tree is made of, and data (klp_builder_on_verified
// takes keys, row ends, row separators and structs straight to their own
// functions).
[[gnu::noinline]] bool builder_event(klp_builder_t *b, klpx_event_t ev, const klpx_data_t *d) noexcept {
    switch (ev) {
        case KLPX_EV_OCTET_START:
            if (!do_deferred_pop(b)) return false;
            b->in_octet_stream = true;
            b->oct_len = 0;
            return true;
        case KLPX_EV_OCTET_END: {
            const bool ok = b->check != nullptr ? check_container(b, KLP_DOM_OCTETS, d)
                                                : container(b, KLP_DOM_OCTETS, d) != nullptr;
            b->in_octet_stream = false;
            b->oct_len = 0;
            return ok;
        }
        case KLPX_EV_ARRAY_ROW_START: {
            if (b->array_dim_continue) {
                row_continue(b);
                return true;
            }
            return open_container(b, KLP_DOM_ARRAY, d);
        }
        case KLPX_EV_DATA:
            if (b->in_octet_stream) return octet_bytes(b, d);
            return data_event(b, d);
        default:
            return true;
    }
}

// Data events: the fast path first, when it applies.
[[gnu::noinline]] bool data_entry(klp_builder_t *b, const klpx_data_t *d) noexcept {
    if (!b->in_octet_stream && b->fast) {
        if (b->run.valid && b->check != nullptr && check_run_element(b, d)) return true;
        b->run.valid = false;
        const int r = data_fast(b, d);
        if (r >= 0) return r == 1;
    }
    return builder_event(b, KLPX_EV_DATA, d);
}

}  // namespace

namespace {

// Data events while a run is remembered: its elements first, with the
// least work.
[[gnu::noinline]] bool data_hot(klp_builder_t *b, const klpx_data_t *d) noexcept {
    if (b->check == nullptr && !b->in_octet_stream && b->fast) {
        const int r = tree_run_element(b, d);
        if (r >= 0) return r == 1;
    }
    return data_entry(b, d);
}

}  // namespace

bool klp_builder_on_verified(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    auto *b = static_cast<klp_builder_t *>(userdata);
    if (b == nullptr || d == nullptr) return false;
    if (ev == KLPX_EV_DATA) return b->run.valid ? data_hot(b, d) : data_entry(b, d);
    // The most frequent events of their kinds go straight to their own work.
    if (ev == KLPX_EV_ASSIGN_START) return key_event(b, d);
    switch (ev) {
        case KLPX_EV_ARRAY_ROW_END:
            return row_end(b);
        case KLPX_EV_ARRAY_DIM_START:
            return dim_start(b);
        case KLPX_EV_STRUCT_OPEN:
            return struct_open(b, d);
        case KLPX_EV_STRUCT_CLOSE:
            return struct_close(b);
        case KLPX_EV_OCTET_START:
        case KLPX_EV_OCTET_END:
        case KLPX_EV_ARRAY_ROW_START:
            return builder_event(b, ev, d);
        default:
            return true;
    }
}

namespace {

// What a run's element text must be for the row hooks to take it: run_integer's
// digits, or any decimal integer a double holds exactly (the run's kind is
// one of the two); the run's facts read once.
struct row_item_rule {
    bool integer, int_sign;
    uint32_t int_digits;
    explicit row_item_rule(const klp_builder_t *b) noexcept
        : integer(b->run.kind == KLP_DOM_INTEGER), int_sign(b->run.int_sign), int_digits(b->run.int_digits) {}
    bool takes(const klp_row_item_t &e) const noexcept {
        if (!integer) return e.magnitude <= (uint64_t{1} << 53);
        const uint32_t digits = e.len - (e.negative ? 1u : 0u);
        return (!e.negative || int_sign) && digits != 0 && digits <= int_digits;
    }
};

// Whether the row hooks may take elements of record d at all: the run
// remembered is theirs (as tree_run_element and check_run_element find),
// its unit text as written too, and its kind one the items make.
inline __attribute__((always_inline)) bool row_hook_applies(const klp_builder_t *b, const klpx_data_t *d) noexcept {
    if (b == nullptr || d == nullptr || !b->run.valid || b->in_octet_stream || !fast_paths_on() || !run_facts(b, d))
        return false;
    const auto &r = b->run;
    if ((d->unit_source != nullptr) != r.has_usrc) return false;
    if (r.has_usrc && (d->unit_source_length != r.usrc_len ||
                       (r.usrc_len >= 1 && r.usrc_len <= 255 &&
                        std::memcmp(b->usrc_last[r.usrc_at].text, d->unit_source, r.usrc_len) != 0)))
        return false;
    return r.kind == KLP_DOM_INTEGER || r.kind == KLP_DOM_FLOAT;
}

// Whether the turn hooks may take a turn now: the row's end leaves nothing
// pending before it, the array it ends is the open one.
inline bool turn_applies(klp_builder_t *b) noexcept {
    return !b->in_octet_stream && !b->pending_array_pop && !b->array_dim_continue && top_is_array(b) &&
           fast_paths_on();
}

// A row table that counts one more row with the turn from the row just
// ended (kids children so far) without any other change: the one the array
// has already, below its limit.
inline __attribute__((always_inline)) klp_dom_dims_t *turn_table(klp_builder_t *b, klp_scope_t *t) noexcept {
    klp_dom_dims_t *const dims = b->check != nullptr ? &t->dims : t->node->ext.dims;
    return dims != nullptr && dims != dom_dims_1d_ptr() && dims->num_dims - 1 < 0xFFFFFFFEu ? dims : nullptr;
}

// The turn in such a table: the row's length into it, one row more, the
// next row starting after `kids` children.
inline __attribute__((always_inline)) void turn_in_table(klp_dom_dims_t *dims, klp_scope_t *t, uint32_t kids) noexcept {
    if (dims->num_dims <= KLP_DOM_MAX_ROW_LENGTHS) dims->rows_per_dim[dims->num_dims - 1] = kids - t->row_start_count;
    ++dims->num_dims;
    t->row_start_count = kids;
}

// A turn's three events where turn_applies: 3, or 1 with *refused when the
// row table could not be made.
uint32_t take_turn(klp_builder_t *b, bool *refused) noexcept {
    count_fast_path(fast_path::dom_row_turn);
    klp_scope_t *const t = top(b);
    if (klp_dom_dims_t *const dims = turn_table(b, t)) {
        turn_in_table(dims, t, kids_of(b, t));
        return 3;
    }
    row_end(b);
    if (!dim_start(b)) {
        *refused = true;
        return 1;
    }
    row_continue(b);
    return 3;
}

// The nodes of items[0..n) from the run (its record, kind and unit), where
// tree_run_element would make them without allocating (room in the child
// list and in the arena's current block, a unit count that may still
// rise). With Spans (items from a rows hook) the items marked end their
// rows: with turns_ok the turns after them are taken too (*turns counts
// them) where the array's row table counts them already. How many items
// were taken; *turned: the last one taken ends a row whose turn is still to
// come (one not taken so).
template <bool Spans>
uint32_t run_nodes(klp_builder_t *b, const klp_row_item_t *items, uint32_t n, bool turns_ok, uint32_t *turns,
                   bool *turned) noexcept {
    const auto &r = b->run;
    klp_dom_unit_t *const unit = r.unit;
    const bool counted = !dom_unit_is_static(unit);
    uint32_t most = n;
    if (counted && most > 0xFFFFFFFFu - unit->refs) most = 0xFFFFFFFFu - unit->refs;
    if (most > b->kid_cap - b->kid_count) most = b->kid_cap - b->kid_count;
    *turned = false;
    if (most == 0) return 0;
    klp_dom_node_t *const nodes = dom_node_span(b->arena, most, &most);
    klp_dom_entry_t *const kids = b->kids + b->kid_count;
    const klp_dom_type_t kind = r.kind;
    const row_item_rule rule(b);
    const bool integer = rule.integer;
    const value_type_spec_t type = r.type;
    klp_scope_t *const t = top(b);
    const uint32_t kids0 = kids_of(b, t);
    // (Spans) The array's row table where turns may go into it (a turn
    // changes its count of rows alone).
    klp_dom_dims_t *const dims = Spans && turns_ok ? turn_table(b, t) : nullptr;
    uint32_t k = 0;
    for (; k < most; ++k) {
        const klp_row_item_t &e = items[k];
        if (!rule.takes(e)) [[unlikely]]
            break;
        klp_dom_node_t *const node = nodes + k;
        node->type = kind;
        node->value_type = type;
        node->unit = unit;
        node->val.arr = {nullptr, 0, 0};
        if (integer) {
            node->val.int_val = static_cast<int64_t>(e.negative ? 0 - e.magnitude : e.magnitude);
        } else {
            const double f = static_cast<double>(e.magnitude);
            node->val.float_val = e.negative ? -f : f;
        }
        node->ext.dims = nullptr;
        kids[k] = {nullptr, node};
        if (Spans && e.turn) {
            if (dims == nullptr || dims->num_dims - 1 >= 0xFFFFFFFEu) {
                *turned = true;
                ++k;
                break;
            }
            count_fast_path(fast_path::dom_row_turn);
            turn_in_table(dims, t, kids0 + k + 1);
            ++*turns;
        }
    }
    // The room of the elements not taken goes back.
    dom_node_span_back(b->arena, most - k);
    if (k == 0) return 0;
    count_fast_path(fast_path::dom_row_run);
    // The run's nodes join the array's proven children (a new proven run
    // starts where the last one does not reach).
    if (type.family != KLP_FAMILY_DATETIME) {
        if (t->proven_unit != unit || t->proven_hi != b->kid_count) {
            t->proven_unit = unit;
            t->proven_lo = b->kid_count;
        }
        t->proven_hi = b->kid_count + k;
    }
    b->kid_count += k;
    if (counted) unit->refs += k;
    return k;
}

// run_nodes for a row hook (rows one at a time, without turns), out of
// line: the checking mode's path through the hook stays as short.
[[gnu::noinline]] uint32_t row_nodes(klp_builder_t *b, const klp_row_item_t *items, uint32_t n) noexcept {
    uint32_t turns = 0;
    bool turned;
    return run_nodes<false>(b, items, n, false, &turns, &turned);
}

}  // namespace

uint32_t klp_builder_on_row(void *userdata, const klpx_data_t *d, const char *, const klp_row_item_t *items,
                            uint32_t n, bool *) {
    auto *b = static_cast<klp_builder_t *>(userdata);
    if (n == 0 || !row_hook_applies(b, d)) return 0;
    if (b->check != nullptr) {
        uint32_t k = 0;
        const row_item_rule rule(b);
        while (k < n && rule.takes(items[k])) ++k;
        if (k != 0) count_fast_path(fast_path::dom_row_run);
        top(b)->count += k;
        return k;
    }
    return row_nodes(b, items, n);
}

uint32_t klp_builder_on_turn(void *userdata, const klpx_data_t *end, const klpx_data_t *next, bool *refused) {
    auto *b = static_cast<klp_builder_t *>(userdata);
    // The three events as builder_event takes them.
    if (b == nullptr || end == nullptr || next == nullptr || !turn_applies(b)) return 0;
    return take_turn(b, refused);
}

uint32_t klp_builder_on_rows(void *userdata, const klpx_data_t *d, const klpx_data_t *end, const klpx_data_t *next,
                             const char *, const klp_row_item_t *items, uint32_t n, bool *refused) {
    auto *b = static_cast<klp_builder_t *>(userdata);
    if (n == 0 || end == nullptr || next == nullptr || !row_hook_applies(b, d)) return 0;
    // (The tree's only: checking takes a row at a time.)
    if (b->check != nullptr) return 0;
    // The turns as klp_builder_on_turn takes them (where the first one may
    // be taken, so may the others: each leaves the builder as it found it).
    const bool turns_ok = turn_applies(b);
    uint32_t events = 0;
    // Runs of nodes, a turn whose row table is still to be made between two.
    uint32_t k = 0;
    for (;;) {
        uint32_t turns = 0;
        bool turned;
        k += run_nodes<true>(b, items + k, n - k, turns_ok, &turns, &turned);
        events += 3 * turns;
        if (!turned || !turns_ok) return events + k;
        const uint32_t took = take_turn(b, refused);
        events += took;
        if (took != 3 || k == n) return events + k;
    }
}
