// Memory of document trees read from text: counted arenas.
//
// The builder lays its nodes, keys, texts and child arrays out in large
// blocks owned by one arena per parse, instead of one allocation each. An
// arena counts its live nodes plus its holders (the builder while it runs,
// the document record it holds); when the count falls to zero every block is
// freed at once. So a node taken out of a parsed tree keeps the memory it
// needs, whoever destroys the tree, and trees can share nodes with trees
// built by hand.
//
// Whether a pointer lies in an arena block is told by a process-wide map from
// address pages to arenas: blocks are page-aligned, and every page of a live
// block maps to its arena. Anything else a tree holds (nodes made by
// klp_dom_node_alloc, texts from klp_dom_strdup, arrays grown by the add
// functions) is plain malloc memory, freed one by one as before.
#ifndef KLP_DOM_ARENA_H
#define KLP_DOM_ARENA_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kelpix_dom.h"

namespace klpi {

// Arena blocks are mapped to their arena page by page: log2 of the page size.
inline constexpr unsigned kDomPageBits = 12;

struct DomArenaBlock;

struct DomArena {
    std::atomic<uint64_t> refs;
    DomArenaBlock *blocks;  // every block, the one holding this record last
    char *lo, *hi;          // free room of the current block: pieces from lo up, texts from hi down
    size_t next_size;       // size of the next ordinary block
    uint64_t bytes;         // bytes held in blocks
    const char *empty;      // a shared "" for empty keys and texts
};

// A new arena holding one reference (its creator's); null when out of
// memory.
DomArena *dom_arena_create() noexcept;
// Takes one more reference for a holder. Only while the arena is private to
// one thread (being built).
inline void dom_arena_hold(DomArena *a, uint64_t n = 1) noexcept {
    a->refs.store(a->refs.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
// Drops n references (holders or destroyed nodes); the last frees every
// block. Safe from any thread.
void dom_arena_release(DomArena *a, uint64_t n) noexcept;
// The arena whose block holds p, or null for any other address.
DomArena *dom_arena_of(const void *p) noexcept;

// Pieces are taken from an arena block in sizes rounded up to this, so
// that every piece starts aligned to it.
inline constexpr size_t kDomPieceAlign = 8;

// size bytes aligned to kDomPieceAlign from the arena (null: malloc); null
// when out of memory. Never freed alone: the arena frees it with its blocks.
void *dom_alloc(DomArena *a, size_t size) noexcept;
// A copy of len bytes and a NUL, from the arena (null: malloc).
char *dom_text(DomArena *a, const char *src, uint32_t len) noexcept;
// Frees p unless it lies in an arena (null allowed).
void dom_free(void *p) noexcept;

klp_dom_node_t *dom_node_new_slow(DomArena *a, klp_dom_type_t kind) noexcept;

// The caller's record n (never part of a tree) cleared to a node of kind,
// as dom_node_new makes one; for values looked at and then dropped.
inline klp_dom_node_t *dom_node_clear(klp_dom_node_t *n, klp_dom_type_t kind) noexcept {
    std::memset(static_cast<void *>(n), 0, sizeof *n);
    n->type = kind;
    n->unit = const_cast<klp_dom_unit_t *>(&klp_dom_unit_default);
    return n;
}

// How far ahead of a new node the arena's memory is fetched for writing.
inline constexpr ptrdiff_t kDomWriteAhead = 512;

// The node's size needs no rounding and never takes a block of its own, so
// a new node is the one bump of dom_node_room below, inline for the builder,
// rather than a call of the arena's general piece allocation (which rounds
// the size and gives large pieces blocks of their own); only a full block
// goes there.
static_assert(sizeof(klp_dom_node_t) % kDomPieceAlign == 0, "a node keeps the next piece aligned");

// Room for a node from arena a (non-null), counted as live; its bytes are
// the caller's to fill. Null when out of memory.
inline klp_dom_node_t *dom_node_room(DomArena *a) noexcept {
    if (a->hi - a->lo < static_cast<ptrdiff_t>(sizeof(klp_dom_node_t))) [[unlikely]]
        return dom_node_new_slow(a, KLP_DOM_NULL);
    auto *n = reinterpret_cast<klp_dom_node_t *>(a->lo);
    a->lo += sizeof(klp_dom_node_t);
    // The memory a few nodes on is fetched for writing now: a block handed
    // back by an earlier tree is out of the cache, and the node's stores
    // would otherwise wait for each line in turn.
    if (a->hi - a->lo > kDomWriteAhead) __builtin_prefetch(a->lo + kDomWriteAhead, 1);
    dom_arena_hold(a);
    return n;
}

// Room for up to `want` (1 or more) nodes side by side in the arena's
// current block, counted as live: their number in *got (0 when the block
// is full; nothing is allocated here). Their bytes are the caller's to fill.
inline klp_dom_node_t *dom_node_span(DomArena *a, uint32_t want, uint32_t *got) noexcept {
    const size_t room = static_cast<size_t>(a->hi - a->lo) / sizeof(klp_dom_node_t);
    const uint32_t k = room < want ? static_cast<uint32_t>(room) : want;
    auto *n = reinterpret_cast<klp_dom_node_t *>(a->lo);
    a->lo += sizeof(klp_dom_node_t) * k;
    // Fetched for writing ahead, as dom_node_room does, a line at a time
    // (up to the block's end).
    const ptrdiff_t ahead = a->hi - a->lo - kDomWriteAhead, span = static_cast<ptrdiff_t>(sizeof(klp_dom_node_t) * k);
    const ptrdiff_t lines = ahead < span ? ahead : span;
    for (ptrdiff_t at = 0; at < lines; at += 64) __builtin_prefetch(a->lo + kDomWriteAhead + at, 1);
    dom_arena_hold(a, k);
    *got = k;
    return n;
}

// Gives back the last `unused` nodes of the span dom_node_span just gave.
inline void dom_node_span_back(DomArena *a, uint32_t unused) noexcept {
    a->lo -= sizeof(klp_dom_node_t) * unused;
    a->refs.store(a->refs.load(std::memory_order_relaxed) - unused, std::memory_order_relaxed);
}

// A zeroed node of kind from the arena (counted as live), or from
// klp_dom_node_alloc when a is null.
inline klp_dom_node_t *dom_node_new(DomArena *a, klp_dom_type_t kind) noexcept {
    if (a == nullptr) return dom_node_new_slow(a, kind);
    klp_dom_node_t *n = dom_node_room(a);
    return n != nullptr ? dom_node_clear(n, kind) : nullptr;
}

// A value node of kind and type: the caller's record into when given (see
// dom_node_clear), else a new node from the arena.
inline klp_dom_node_t *dom_value_node(DomArena *a, klp_dom_type_t kind, value_type_spec_t type,
                                      klp_dom_node_t *into) noexcept {
    klp_dom_node_t *n = into != nullptr ? dom_node_clear(into, kind) : dom_node_new(a, kind);
    if (n != nullptr) n->value_type = type;
    return n;
}

// Large scratch arrays that the tree's code needs for a moment (key
// hashes, their tables). With the fast paths on, the thread keeps the last
// one of each kind (up to 8 MiB) for the next use: a fresh array that large
// costs a page fault per page. dom_scratch_take: at least bytes (its size in
// *cap), or null when out of memory; dom_scratch_give hands it back (null
// allowed).
enum class DomScratch : unsigned { doc_key_hashes, hash_table, count };
void *dom_scratch_take(DomScratch kind, size_t bytes, size_t *cap) noexcept;
void dom_scratch_give(DomScratch kind, void *p, size_t cap) noexcept;

// Bytes the arena holds in blocks (for measuring).
uint64_t dom_arena_bytes(const DomArena *a) noexcept;

// Destroyed arena nodes, counted per arena and handed back in one step, and
// the texts and arrays of destroyed nodes, freed unless they lie in an
// arena. With the fast paths on, the runs of pages just found in the arena
// being counted are remembered (each the pages around the one looked up that
// map to that arena, up to a largest block either way), so that the nodes,
// keys and arrays laid out near a node need no look-up in the page map.
class DomReleases {
public:
    DomReleases() noexcept = default;
    DomReleases(const DomReleases &) = delete;
    DomReleases &operator=(const DomReleases &) = delete;
    ~DomReleases() { flush(); }
    // Frees node n: counted when in an arena, else freed at once.
    void node(klp_dom_node_t *n) noexcept {
        if (seen(n)) {
            ++count_;
        } else {
            node_looked_up(n);
        }
    }
    // Frees the k nodes items[0..k), which lie side by side in memory in
    // that order (each right after the one before): when the first and the
    // last lie in pages of the arena being counted that touch, so do all
    // between them, and they are counted at once.
    void side_by_side(klp_dom_node_t *const *items, uint32_t k) noexcept {
        node(items[k - 1]);
        const uintptr_t lo = reinterpret_cast<uintptr_t>(items[0]) >> kDomPageBits;
        const uintptr_t hi = reinterpret_cast<uintptr_t>(items[k - 1]) >> kDomPageBits;
        if (seen(items[0]) && seen(items[k - 1]) && (hi - lo <= 1 || one_run(lo, hi))) {
            count_ += k - 1;
            return;
        }
        for (uint32_t i = 0; i + 1 < k; ++i) node(items[i]);
    }
    // Frees p unless it lies in an arena (null allowed), as dom_free.
    void piece(void *p) noexcept {
        if (p != nullptr && !seen(p)) piece_looked_up(p);
    }
    void flush() noexcept;

private:
    static constexpr uintptr_t kNoPage = ~uintptr_t{0};
    bool seen(const void *p) noexcept {
        const uintptr_t page = reinterpret_cast<uintptr_t>(p) >> kDomPageBits;
        if (__builtin_expect(page == last_[0] || page == last_[1], 1)) return true;
        // A page of a run takes the place of the older of the two pages
        // compared first.
        if (page - from_[0] < pages_[0] || page - from_[1] < pages_[1]) {
            last_[next_] = page;
            next_ ^= 1;
            return true;
        }
        return false;
    }
    // Whether pages lo and hi lie in one remembered run (so do all between).
    bool one_run(uintptr_t lo, uintptr_t hi) const noexcept {
        for (unsigned i = 0; i < 2; ++i)
            if (lo - from_[i] < pages_[i] && hi - from_[i] < pages_[i]) return true;
        return false;
    }
    void node_looked_up(klp_dom_node_t *n) noexcept;
    void piece_looked_up(void *p) noexcept;
    void remember(const void *p) noexcept;

    DomArena *arena_ = nullptr;
    uint64_t count_ = 0;
    // Pages known to lie in arena_ (only while count_ holds it alive): the
    // pages looked up last (the ones most often asked about again, compared
    // first), and the runs around them, pages_[i] pages from page from_[i]
    // on (none when 0).
    uintptr_t last_[2] = {kNoPage, kNoPage};
    uintptr_t from_[2] = {kNoPage, kNoPage};
    uintptr_t pages_[2] = {0, 0};
    unsigned next_ = 0;
};

// Appends (key, val) to the document's entries, the document owning key
// (arena memory or malloc); val is destroyed on failure.
bool dom_doc_push(klp_dom_doc_t *d, char *key, klp_dom_node_t *val) noexcept;
// Room for n entries in all, so that that many are pushed without growing;
// false (the entries unchanged) when it cannot be had.
bool dom_doc_reserve(klp_dom_doc_t *d, uint32_t n) noexcept;
// Gives back the room beyond the document's entries (kept when that fails).
void dom_doc_fit(klp_dom_doc_t *d) noexcept;

}  // namespace klpi

#endif
