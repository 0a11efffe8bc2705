// Document trees: records, unit records, building by hand and destroying.
#include "kelpix_dom.h"

#include <climits>
#include <cstring>

#include "klp_alloc.h"
#include "klp_dom_arena.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"

extern "C" {

const klp_dom_unit_t klp_dom_unit_default = {0, 0, nullptr, {1, {{0, 1, {KLP_PREFIX_SI, {0}}}}}};
const klp_dom_unit_t klp_dom_unit_none = {0, 0, nullptr, {0, {}}};
const klp_dom_dims_t klp_dom_dims_1d = {1, {0, 0, 0, 0, 0, 0, 0, 0}};

}  // extern "C"

namespace klpi {

namespace {

// Capacity of a fresh entry or item array, and the largest one (the count
// must stay a signed 32-bit number).
constexpr uint32_t first_cap = 8;
constexpr uint32_t max_cap = 1u << 30;

// Makes room for one more element in an array of `count` of `cap` slots.
// An array laid out in an arena (exactly as long as its count) moves to
// malloc memory.
template <class T>
bool grow_for_one(T *&slots, uint32_t count, uint32_t &cap) noexcept {
    if (count < cap) return true;
    uint32_t want;
    if (cap == 0) {
        want = first_cap;
    } else {
        if (cap >= max_cap) return false;
        want = cap < first_cap ? first_cap : cap * 2;
    }
    T *p;
    if (slots != nullptr && dom_arena_of(slots) != nullptr) {
        p = static_cast<T *>(xmalloc(sizeof(T) * want));
        if (p != nullptr) std::memcpy(static_cast<void *>(p), slots, sizeof(T) * count);
    } else {
        p = static_cast<T *>(xrealloc(slots, sizeof(T) * want));
    }
    if (p == nullptr) return false;
    slots = p;
    cap = want;
    return true;
}

// A heap copy of the key; null when refused or out of memory.
char *copy_key(const char *key, uint32_t klen) noexcept {
    if (klen == 0xFFFFFFFFu || (key == nullptr && klen > 0)) return nullptr;
    auto *k = static_cast<char *>(xmalloc(static_cast<size_t>(klen) + 1));
    if (k == nullptr) return nullptr;
    if (klen > 0) std::memcpy(k, key, klen);
    k[klen] = '\0';
    return k;
}

// Appends (key, val) to an entry array, the entry owning key; val is
// destroyed on failure.
bool entries_push(klp_dom_entry_t *&entries, uint32_t &count, uint32_t &cap, char *key, klp_dom_node_t *val) noexcept {
    if (!grow_for_one(entries, count, cap)) {
        klp_dom_node_destroy(val);
        return false;
    }
    entries[count].key = key;
    entries[count].value = val;
    ++count;
    return true;
}

// Appends (a copy of key, val) to an entry array; val is destroyed on
// failure.
bool entries_add(klp_dom_entry_t *&entries, uint32_t &count, uint32_t &cap, const char *key, uint32_t klen,
                 klp_dom_node_t *val) noexcept {
    char *k = copy_key(key, klen);
    if (k == nullptr) {
        klp_dom_node_destroy(val);
        return false;
    }
    if (entries_push(entries, count, cap, k, val)) return true;
    xfree(k);
    return false;
}

// True when an entry's key has exactly the klen bytes at key.
bool key_present(const klp_dom_entry_t *entries, uint32_t count, const char *key, uint32_t klen) noexcept {
    for (uint32_t i = 0; i < count; ++i) {
        const char *k = entries[i].key;
        if (k != nullptr && std::strlen(k) == klen && std::memcmp(k, key, klen) == 0) return true;
    }
    return false;
}

bool key_acceptable(const char *key, uint32_t klen) noexcept {
    return key != nullptr && klen != 0 && klen != 0xFFFFFFFFu;
}

klp_dom_node_t *make_int_node(uint32_t family, uint32_t width, int64_t v) noexcept {
    klp_dom_node_t *n = klp_dom_node_alloc(KLP_DOM_INTEGER);
    if (n == nullptr) return nullptr;
    n->value_type = {family, width, 0};
    n->unit = dom_unit_none_ptr();
    n->val.int_val = v;
    return n;
}

// True when the magnitude of b is a power of two.
bool magnitude_is_pow2(const klp_int_t *b) noexcept {
    if (b->nused == 0) return false;
    for (uint32_t i = 0; i + 1 < b->nused; ++i)
        if (b->limbs[i] != 0) return false;
    const uint32_t top = b->limbs[b->nused - 1];
    return (top & (top - 1)) == 0;
}

// Frees what a node owns apart from its children (its unit reference, ext
// record and payload); containers keep their entry or item arrays.
// Nothing is written to the node: a leaf is freed next, and a container's
// fields are read no more (its unit field then links it into the chain).
[[gnu::always_inline]] inline void release_own_parts(klp_dom_node_t *n, DomReleases &freed) noexcept {
    if (!dom_unit_is_static(n->unit)) klp_dom_unit_release(n->unit);
    if (n->ext.dims != dom_dims_1d_ptr()) freed.piece(n->ext.dims);
    switch (n->type) {
    case KLP_DOM_INTEGER:
        if (n->value_type.width > 64) klp_int_free(n->val.bigint);
        break;
    case KLP_DOM_STRING:
    case KLP_DOM_SYMBOL:
    case KLP_DOM_REFERENCE:
        freed.piece(n->val.str.data);
        break;
    case KLP_DOM_OCTETS:
        freed.piece(n->val.octets.data);
        break;
    default:
        break;
    }
}

// How many children ahead of the one being destroyed are fetched into the
// cache: the nodes of a large tree are mostly out of it by the time it goes,
// and waiting for each in turn would cost more than freeing it.
constexpr uint32_t kFetchAhead = 16;

// Fetches a container's child array (its last 1 KiB, where destroying
// starts) into the cache.
void fetch_children(const klp_dom_node_t *n) noexcept {
    const char *from;
    size_t bytes;
    if (n->type == KLP_DOM_ARRAY) {
        from = reinterpret_cast<const char *>(n->val.arr.items);
        bytes = sizeof(klp_dom_node_t *) * n->val.arr.count;
    } else {
        from = reinterpret_cast<const char *>(n->val.members.entries);
        bytes = sizeof(klp_dom_entry_t) * n->val.members.count;
    }
    const size_t skip = bytes > 1024 ? bytes - 1024 : 0;
    for (size_t at = skip; at < bytes; at += 64) __builtin_prefetch(from + at);
}

// The largest subtree whose memory fetch_subtree fetches.
constexpr uintptr_t kFetchSubtree = 16u << 10;

// Fetches the memory of struct s's subtree into the cache when it is small.
// A struct read from text lies in its arena before all its subtree's nodes
// and arrays, and its entry array, made as it closes, after them: the
// memory between is the subtree's. Its members being few, fetching ahead
// among them reaches little further, and destroying it would wait for its
// lines one after the other.
void fetch_subtree(const klp_dom_node_t *s) noexcept {
    const auto lo = reinterpret_cast<uintptr_t>(s);
    const auto hi = reinterpret_cast<uintptr_t>(s->val.members.entries + s->val.members.count);
    if (hi <= lo || hi - lo > kFetchSubtree) return;
    for (uintptr_t at = lo + 64; at < hi; at += 64) __builtin_prefetch(reinterpret_cast<const void *>(at));
}

// A leaf that owns nothing but its unit reference: a number up to 64 bits,
// a bool or a null, without an ext record.
bool is_plain_leaf(const klp_dom_node_t *n) noexcept {
    switch (n->type) {
        case KLP_DOM_INTEGER:
            return n->value_type.width <= 64 && n->ext.dims == nullptr;
        case KLP_DOM_FLOAT:
        case KLP_DOM_BOOL:
        case KLP_DOM_NULL:
            return n->ext.dims == nullptr;
        default:
            return false;
    }
}

// Drops k references to unit record u (the last one frees it).
void unit_release_n(klp_dom_unit_t *u, uint32_t k) noexcept {
    if (dom_unit_is_static(u)) return;
    if (u->refs > k) {
        u->refs -= k;
        return;
    }
    u->refs = 1;
    klp_dom_unit_release(u);
}

// How far ahead in memory the nodes of a run of leaves are fetched while
// one is destroyed. A tree read from text lies in its arena in the order it
// was read, each array's items after its node, so destroying a document's
// arrays in that order walks its memory upwards; without the fetch each new
// line of nodes would wait its turn.
constexpr uintptr_t kFetchNodesAhead = 4096;

// Destroys the plain leaves among array a's items, first to last, when the
// first item is one; the other items keep their order and move to the
// front, and the count becomes theirs. Each leaf costs its unit reference
// and its count in the releases, nothing else. Items laid side by side in
// memory with one unit record (as the builder lays out a row's numbers) go
// together: one release of the unit, one count.
void destroy_leaf_items(klp_dom_node_t *a, DomReleases &freed) noexcept {
    klp_dom_node_t **const items = a->val.arr.items;
    // An array that does not start with a leaf is left to the general walk
    // (arrays of texts, structs or arrays would be read twice otherwise).
    if (a->val.arr.count == 0 || !is_plain_leaf(items[0])) return;
    klp_dom_node_t *const *const end = items + a->val.arr.count;
    uint32_t kept = 0;
    klp_dom_node_t *const *at = items;
    while (at != end) {
        klp_dom_node_t *n = *at;
        if (end - at > static_cast<ptrdiff_t>(kFetchAhead)) __builtin_prefetch(at[kFetchAhead]);
        if (!is_plain_leaf(n)) {
            items[kept++] = n;
            ++at;
            continue;
        }
        klp_dom_unit_t *const u = n->unit;
        // The items after n that lie right after it in memory.
        klp_dom_node_t *const *next = at + 1;
        uintptr_t beside = reinterpret_cast<uintptr_t>(n) + sizeof(klp_dom_node_t);
        while (next != end && reinterpret_cast<uintptr_t>(*next) == beside && (*next)->unit == u &&
               is_plain_leaf(*next)) {
            __builtin_prefetch(reinterpret_cast<const void *>(beside + kFetchNodesAhead));
            ++next;
            beside += sizeof(klp_dom_node_t);
        }
        const auto k = static_cast<uint32_t>(next - at);
        unit_release_n(u, k);
        freed.side_by_side(at, k);
        at = next;
    }
    a->val.arr.count = kept;
}

bool is_container(const klp_dom_node_t *n) noexcept {
    return n->type == KLP_DOM_STRUCT || n->type == KLP_DOM_ARRAY;
}

// Containers waiting for their children to be destroyed are chained through
// their unit field (released before the node joins the chain), so that
// destroying needs neither recursion nor memory of its own.
klp_dom_node_t *chain_next(const klp_dom_node_t *n) noexcept {
    return reinterpret_cast<klp_dom_node_t *>(n->unit);
}
void chain_set_next(klp_dom_node_t *n, klp_dom_node_t *next) noexcept {
    n->unit = reinterpret_cast<klp_dom_unit_t *>(next);
}

}  // namespace

bool dom_doc_push(klp_dom_doc_t *d, char *key, klp_dom_node_t *val) noexcept {
    return entries_push(d->entries, d->count, d->cap, key, val);
}

bool dom_doc_reserve(klp_dom_doc_t *d, uint32_t n) noexcept {
    if (n <= d->cap) return true;
    if (n > max_cap || (d->entries != nullptr && dom_arena_of(d->entries) != nullptr)) return false;
    auto *p = static_cast<klp_dom_entry_t *>(xrealloc(d->entries, sizeof(klp_dom_entry_t) * n));
    if (p == nullptr) return false;
    d->entries = p;
    d->cap = n;
    return true;
}

void dom_doc_fit(klp_dom_doc_t *d) noexcept {
    if (d->cap == d->count || dom_arena_of(d->entries) != nullptr) return;
    if (d->count == 0) {
        xfree(d->entries);
        d->entries = nullptr;
        d->cap = 0;
        return;
    }
    // Shrinking usually keeps the block where it is (no copy).
    auto *p = static_cast<klp_dom_entry_t *>(xrealloc(d->entries, sizeof(klp_dom_entry_t) * d->count));
    if (p == nullptr) return;
    d->entries = p;
    d->cap = d->count;
}

namespace {

// dom_destroy's walk, for a container (or any node).
void destroy_walk(klp_dom_node_t *node, DomReleases &freed) noexcept {
    // Leaves are freed at once; containers join the chain and are freed once
    // their last child is gone. Children are taken from the end, so each
    // container's arrays shrink in place.
    klp_dom_node_t *chain = nullptr;
    klp_dom_node_t *next = node;
    for (;;) {
        if (next != nullptr) {
            release_own_parts(next, freed);
            if (is_container(next)) {
                if (next == node && next->type == KLP_DOM_STRUCT) fetch_subtree(next);
                // An array's plain leaves go at once, in order; the rest of
                // its items stay for the steps below.
                if (next->type == KLP_DOM_ARRAY && fast_paths_on()) destroy_leaf_items(next, freed);
                fetch_children(next);
                chain_set_next(next, chain);
                chain = next;
            } else {
                freed.node(next);
            }
            next = nullptr;
        }
        if (chain == nullptr) return;
        klp_dom_node_t *top = chain;
        if (top->type == KLP_DOM_STRUCT && top->val.members.count > 0) {
            const uint32_t at = --top->val.members.count;
            if (at >= kFetchAhead) __builtin_prefetch(top->val.members.entries[at - kFetchAhead].value);
            klp_dom_entry_t &e = top->val.members.entries[at];
            freed.piece(e.key);
            next = e.value;
        } else if (top->type == KLP_DOM_ARRAY && top->val.arr.count > 0) {
            const uint32_t at = --top->val.arr.count;
            if (at >= kFetchAhead) __builtin_prefetch(top->val.arr.items[at - kFetchAhead]);
            next = top->val.arr.items[at];
        } else {
            chain = chain_next(top);
            if (top->type == KLP_DOM_STRUCT) {
                freed.piece(top->val.members.entries);
            } else {
                freed.piece(top->val.arr.items);
            }
            freed.node(top);
        }
    }
}

// klp_dom_node_destroy with the arena nodes' releases gathered in freed: a
// leaf at once, a container by the walk.
[[gnu::always_inline]] inline void dom_destroy(klp_dom_node_t *node, DomReleases &freed) noexcept {
    if (node == nullptr) return;
    if (is_container(node)) {
        destroy_walk(node, freed);
        return;
    }
    release_own_parts(node, freed);
    freed.node(node);
}

}  // namespace

}  // namespace klpi

using namespace klpi;

// ---- Unit records --------------------------------------------------------

klp_dom_unit_t *klp_dom_unit_get(const value_unit_t &unit, const char *text, uint32_t len) noexcept {
    const bool has_text = text != nullptr && len > 0;
    if (!has_text) {
        if (dom_unit_is_no_unit(unit)) return dom_unit_default_ptr();
        if (unit.num_components == 0) return dom_unit_none_ptr();
    }
    if (len == 0xFFFFFFFFu) return nullptr;
    auto *u = static_cast<klp_dom_unit_t *>(xcalloc(1, sizeof(klp_dom_unit_t)));
    if (u == nullptr) return nullptr;
    if (has_text) {
        u->src = klp_dom_strdup(text, len);
        if (u->src == nullptr) {
            xfree(u);
            return nullptr;
        }
        u->src_len = len;
    }
    u->refs = 1;
    u->unit = unit;
    return u;
}

bool klp_dom_unit_ref(klp_dom_unit_t *u) noexcept {
    if (u == nullptr) return false;
    if (dom_unit_is_static(u)) return true;
    if (u->refs == 0xFFFFFFFFu) return false;
    ++u->refs;
    return true;
}

void klp_dom_unit_release(klp_dom_unit_t *u) noexcept {
    if (u == nullptr || dom_unit_is_static(u)) return;
    if (u->refs > 1) {
        --u->refs;
        return;
    }
    xfree(u->src);
    xfree(u);
}

bool klp_dom_unit_same(const klp_dom_unit_t *u, const value_unit_t &unit, const char *text, uint32_t len) noexcept {
    if (u == nullptr) return false;
    const bool has_text = text != nullptr && len > 0;
    if (has_text != (u->src != nullptr)) return false;
    if (has_text && (u->src_len != len || std::memcmp(u->src, text, len) != 0)) return false;
    return dom_same_components(u->unit, unit);
}

bool klp_dom_node_take_unit(klp_dom_node_t *node, klp_dom_unit_t *u) noexcept {
    if (node == nullptr || !klp_dom_unit_ref(u)) return false;
    klp_dom_unit_release(node->unit);
    node->unit = u;
    return true;
}

extern "C" {

// ---- Creating and destroying ------------------------------------------------

klp_dom_doc_t *klp_dom_doc_create(void) {
    return static_cast<klp_dom_doc_t *>(xcalloc(1, sizeof(klp_dom_doc_t)));
}

void klp_dom_doc_destroy(klp_dom_doc_t *doc) {
    if (doc == nullptr) return;
    DomReleases freed;
    for (uint32_t i = 0; i < doc->count; ++i) {
        if (i + kFetchAhead < doc->count) __builtin_prefetch(doc->entries[i + kFetchAhead].value);
        freed.piece(doc->entries[i].key);
        dom_destroy(doc->entries[i].value, freed);
    }
    freed.piece(doc->entries);
    freed.flush();
    // A document read from text lives in its tree's arena and holds it.
    if (DomArena *a = dom_arena_of(doc)) {
        dom_arena_release(a, 1);
    } else {
        xfree(doc);
    }
}

klp_dom_node_t *klp_dom_node_alloc(klp_dom_type_t kind) {
    if (static_cast<uint32_t>(kind) > KLP_DOM_BOOL) return nullptr;
    auto *n = static_cast<klp_dom_node_t *>(xcalloc(1, sizeof(klp_dom_node_t)));
    if (n == nullptr) return nullptr;
    n->type = kind;
    n->unit = dom_unit_default_ptr();
    return n;
}

void klp_dom_node_destroy(klp_dom_node_t *node) {
    DomReleases freed;
    dom_destroy(node, freed);
}

char *klp_dom_strdup(const char *src, uint32_t len) {
    return copy_key(src, len);
}



void klp_dom_free_string(char *s) { xfree(s); }

// ---- Adding --------------------------------------------------------------------

bool klp_dom_struct_add_nocheck(klp_dom_node_t *s, const char *key, uint32_t klen, klp_dom_node_t *val) {
    // A node added to itself is the caller's container: destroying it as
    // the refused child would free the struct under the caller.
    if (val != nullptr && val == s) return false;
    if (s == nullptr || s->type != KLP_DOM_STRUCT) {
        klp_dom_node_destroy(val);
        return false;
    }
    return entries_add(s->val.members.entries, s->val.members.count, s->val.members.cap, key, klen, val);
}

bool klp_dom_doc_add_nocheck(klp_dom_doc_t *d, const char *key, uint32_t klen, klp_dom_node_t *val) {
    if (d == nullptr) {
        klp_dom_node_destroy(val);
        return false;
    }
    return entries_add(d->entries, d->count, d->cap, key, klen, val);
}

bool klp_dom_array_append_nocheck(klp_dom_node_t *a, klp_dom_node_t *elem) {
    if (elem != nullptr && elem == a) return false;
    if (a == nullptr || a->type != KLP_DOM_ARRAY || !grow_for_one(a->val.arr.items, a->val.arr.count, a->val.arr.cap)) {
        klp_dom_node_destroy(elem);
        return false;
    }
    a->val.arr.items[a->val.arr.count++] = elem;
    return true;
}

bool klp_dom_struct_add(klp_dom_node_t *s, const char *key, uint32_t klen, klp_dom_node_t *val) {
    if (val != nullptr && val == s) return false;
    if (s == nullptr || s->type != KLP_DOM_STRUCT || val == nullptr || !key_acceptable(key, klen) ||
        key_present(s->val.members.entries, s->val.members.count, key, klen)) {
        klp_dom_node_destroy(val);
        return false;
    }
    return klp_dom_struct_add_nocheck(s, key, klen, val);
}

bool klp_dom_doc_add(klp_dom_doc_t *d, const char *key, uint32_t klen, klp_dom_node_t *val) {
    if (d == nullptr || val == nullptr || !key_acceptable(key, klen) || key_present(d->entries, d->count, key, klen)) {
        klp_dom_node_destroy(val);
        return false;
    }
    return klp_dom_doc_add_nocheck(d, key, klen, val);
}

bool klp_dom_array_append(klp_dom_node_t *a, klp_dom_node_t *elem) {
    if (elem != nullptr && elem == a) return false;
    if (a == nullptr || a->type != KLP_DOM_ARRAY || elem == nullptr) {
        klp_dom_node_destroy(elem);
        return false;
    }
    return klp_dom_array_append_nocheck(a, elem);
}

// ---- Typed makers ----------------------------------------------------------------

klp_dom_node_t *klp_dom_node_from_i64(int64_t v) { return make_int_node(KLP_FAMILY_SINT, 64, v); }
klp_dom_node_t *klp_dom_node_from_u64(uint64_t v) {
    return make_int_node(KLP_FAMILY_UINT, 64, static_cast<int64_t>(v));
}
klp_dom_node_t *klp_dom_node_from_i32(int32_t v) { return make_int_node(KLP_FAMILY_SINT, 32, v); }
klp_dom_node_t *klp_dom_node_from_u32(uint32_t v) { return make_int_node(KLP_FAMILY_UINT, 32, v); }
klp_dom_node_t *klp_dom_node_from_i16(int16_t v) { return make_int_node(KLP_FAMILY_SINT, 16, v); }
klp_dom_node_t *klp_dom_node_from_u16(uint16_t v) { return make_int_node(KLP_FAMILY_UINT, 16, v); }
klp_dom_node_t *klp_dom_node_from_i8(int8_t v) { return make_int_node(KLP_FAMILY_SINT, 8, v); }
klp_dom_node_t *klp_dom_node_from_u8(uint8_t v) { return make_int_node(KLP_FAMILY_UINT, 8, v); }

klp_dom_node_t *klp_dom_node_from_bigint(klp_int_t *bigint, value_type_spec_t type, value_unit_t unit) {
    if (bigint == nullptr || (type.family != KLP_FAMILY_SINT && type.family != KLP_FAMILY_UINT) || type.width <= 64)
        return nullptr;
    if (bigint->nused > bigint->nlimbs || (bigint->limbs == nullptr && bigint->nused != 0)) return nullptr;
    const uint32_t bits = klp_int_bitlen(bigint);
    const bool negative = bigint->negative && bits != 0;
    if (type.family == KLP_FAMILY_UINT) {
        if (negative || bits > type.width) return nullptr;
    } else if (!negative) {
        if (bits > type.width - 1) return nullptr;
    } else if (bits > type.width || (bits == type.width && !magnitude_is_pow2(bigint))) {
        return nullptr;
    }
    klp_dom_unit_t *u = klp_dom_unit_get(unit, nullptr, 0);
    if (u == nullptr) return nullptr;
    klp_dom_node_t *n = klp_dom_node_alloc(KLP_DOM_INTEGER);
    if (n == nullptr) {
        klp_dom_unit_release(u);
        return nullptr;
    }
    n->value_type = type;
    n->unit = u;
    n->val.bigint = bigint;
    return n;
}

}  // extern "C"
