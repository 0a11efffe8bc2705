// Memory of document trees read from text: counted arenas and the map that
// tells arena memory from malloc memory.
#include "klp_dom_arena.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "klp_alloc.h"
#include "klp_fast_paths.h"

namespace klpi {

struct DomArenaBlock {
    DomArenaBlock *next;
    size_t size;
};

namespace {

// ---- The page map: page number -> arena ------------------------------------
//
// Three levels of 4096 slots each cover 48-bit addresses in 4 KiB pages. The
// inner levels are made on first use and kept for the life of the process
// (32 KiB each; a leaf covers 16 MiB of addresses). Readers need no lock: a
// thread asks about an address it got from a live tree, so the block's pages
// were set before it could see them, and a page is cleared before its block is
// freed.

constexpr unsigned kPageBits = kDomPageBits;
constexpr unsigned kLevelBits = 12;
constexpr uintptr_t kPageSize = uintptr_t{1} << kPageBits;
constexpr uintptr_t kLevelMask = (uintptr_t{1} << kLevelBits) - 1;
constexpr unsigned kAddressBits = kPageBits + 3 * kLevelBits;  // 48

struct Leaf {
    std::atomic<DomArena *> slot[1u << kLevelBits];
};
struct Mid {
    std::atomic<Leaf *> slot[1u << kLevelBits];
};
std::atomic<Mid *> g_top[1u << kLevelBits];

template <class T>
T *child(std::atomic<T *> &at, bool make) noexcept {
    T *c = at.load(std::memory_order_acquire);
    if (c != nullptr || !make) return c;
    auto *fresh = static_cast<T *>(xcalloc(1, sizeof(T)));  // all-zero atomics: null slots
    if (fresh == nullptr) return nullptr;
    if (at.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) return fresh;
    xfree(fresh);  // another thread made it first
    return c;
}

std::atomic<DomArena *> *page_slot(uintptr_t page, bool make) noexcept {
    Mid *m = child(g_top[page >> (2 * kLevelBits)], make);
    if (m == nullptr) return nullptr;
    Leaf *l = child(m->slot[(page >> kLevelBits) & kLevelMask], make);
    if (l == nullptr) return nullptr;
    return &l->slot[page & kLevelMask];
}

void map_pages(uintptr_t from, uintptr_t to, DomArena *a) noexcept {
    for (uintptr_t p = from; p < to; ++p) {
        std::atomic<DomArena *> *s = page_slot(p, false);
        if (s != nullptr) s->store(a, std::memory_order_release);
    }
}

// Maps the pages of [base, base + size) to a; false (nothing mapped) when
// the address is out of the map's range or memory runs short.
bool map_block(void *base, size_t size, DomArena *a) noexcept {
    const auto b = reinterpret_cast<uintptr_t>(base);
    if ((b + size) >> kAddressBits != 0) return false;
    const uintptr_t first = b >> kPageBits, end = (b + size) >> kPageBits;
    for (uintptr_t p = first; p < end; p += uintptr_t{1} << kLevelBits) {
        if (page_slot(p, true) == nullptr) return false;
    }
    if (page_slot(end - 1, true) == nullptr) return false;
    map_pages(first, end, a);
    return true;
}

// ---- Blocks ------------------------------------------------------------------

using Block = DomArenaBlock;

constexpr size_t kFirstBlock = 16u << 10;
constexpr size_t kLargestBlock = 64u << 10;
// Pieces above this size get a block of their own.
constexpr size_t kLargestPiece = 16u << 10;

size_t round_up(size_t n, size_t to) noexcept { return (n + to - 1) & ~(to - 1); }

}  // namespace

namespace {

// ---- Blocks kept for reuse ------------------------------------------------------
//
// With the fast paths on, blocks of the largest ordinary size that their
// arena lets go wait in a list of the thread that freed them, up to
// kKeptBlocks, and serve the next arenas made on that thread: memory that is
// mapped and touched already, where fresh blocks would cost a page fault per
// page. They belong to no arena while they wait (the page map does not know
// them), and are freed when the thread ends.

constexpr size_t kKeptBlocks = 256;  // 16 MiB

thread_local bool t_kept_gone = false;  // the thread's kept memory is being freed: keep nothing more

struct KeptBlocks {
    Block *first = nullptr;
    size_t count = 0;
    KeptBlocks() noexcept = default;
    KeptBlocks(const KeptBlocks &) = delete;
    KeptBlocks &operator=(const KeptBlocks &) = delete;
    ~KeptBlocks() {
        t_kept_gone = true;
        while (first != nullptr) {
            Block *next = first->next;
            std::free(first);
            first = next;
        }
        count = 0;
    }
};

thread_local KeptBlocks t_kept;

// The scratch arrays kept for the next use, one of each kind.
constexpr size_t kKeptScratch = 8u << 20;

struct KeptScratch {
    struct {
        void *p = nullptr;
        size_t cap = 0;
    } kept[static_cast<unsigned>(DomScratch::count)];
    KeptScratch() noexcept = default;
    KeptScratch(const KeptScratch &) = delete;
    KeptScratch &operator=(const KeptScratch &) = delete;
    ~KeptScratch() {
        t_kept_gone = true;
        for (auto &k : kept) {
            std::free(k.p);
            k.p = nullptr;
        }
    }
};

thread_local KeptScratch t_scratch;

Block *new_block(DomArena *a, size_t size) noexcept {
    if (alloc_should_fail()) return nullptr;
    void *p = nullptr;
    if (size == kLargestBlock && !t_kept_gone && t_kept.first != nullptr && fast_paths_on()) {
        p = t_kept.first;
        t_kept.first = t_kept.first->next;
        --t_kept.count;
    } else if (posix_memalign(&p, kPageSize, size) != 0) {
        return nullptr;
    }
    if (!map_block(p, size, a)) {
        std::free(p);
        return nullptr;
    }
    auto *b = static_cast<Block *>(p);
    b->size = size;
    a->bytes += size;
    return b;
}

void unmap_and_free(Block *b) noexcept {
    const auto base = reinterpret_cast<uintptr_t>(b);
    map_pages(base >> kPageBits, (base + b->size) >> kPageBits, nullptr);
    if (b->size == kLargestBlock && !t_kept_gone && t_kept.count < kKeptBlocks && fast_paths_on()) {
        b->next = t_kept.first;
        t_kept.first = b;
        ++t_kept.count;
        return;
    }
    std::free(b);
}

// Links b as the second block (the first stays first: it holds the arena).
void link(DomArena *a, Block *b) noexcept {
    b->next = a->blocks->next;
    a->blocks->next = b;
}

// Makes a fresh current block with room for need bytes; false when out of
// memory.
bool next_block(DomArena *a, size_t need) noexcept {
    size_t size = a->next_size;
    while (size - sizeof(Block) < need) size *= 2;
    Block *b = new_block(a, size);
    if (b == nullptr) return false;
    link(a, b);
    a->lo = reinterpret_cast<char *>(b) + sizeof(Block);
    a->hi = reinterpret_cast<char *>(b) + size;
    if (a->next_size < kLargestBlock) a->next_size *= 2;
    return true;
}

// A block of its own for one large piece.
void *solo(DomArena *a, size_t size) noexcept {
    Block *b = new_block(a, round_up(sizeof(Block) + size, kPageSize));
    if (b == nullptr) return nullptr;
    link(a, b);
    return reinterpret_cast<char *>(b) + sizeof(Block);
}

void *piece(DomArena *a, size_t size) noexcept {
    size = round_up(size, kDomPieceAlign);
    if (size > kLargestPiece) return solo(a, size);
    if (static_cast<size_t>(a->hi - a->lo) < size && !next_block(a, size)) return nullptr;
    void *p = a->lo;
    a->lo += size;
    return p;
}

char *text_room(DomArena *a, size_t size) noexcept {
    if (size > kLargestPiece) return static_cast<char *>(solo(a, size));
    if (static_cast<size_t>(a->hi - a->lo) < size && !next_block(a, size)) return nullptr;
    a->hi -= size;
    return a->hi;
}

}  // namespace

DomArena *dom_arena_create() noexcept {
    // The record lives in the first block, which is mapped once the record
    // is there to map to.
    if (alloc_should_fail()) return nullptr;
    void *p = nullptr;
    if (posix_memalign(&p, kPageSize, kFirstBlock) != 0) return nullptr;
    auto *b = static_cast<Block *>(p);
    b->next = nullptr;
    b->size = kFirstBlock;
    auto *a = new (static_cast<char *>(p) + sizeof(Block)) DomArena;
    a->refs.store(1, std::memory_order_relaxed);
    a->blocks = b;
    a->lo = static_cast<char *>(p) + sizeof(Block) + round_up(sizeof(DomArena), kDomPieceAlign);
    a->hi = static_cast<char *>(p) + kFirstBlock;
    a->next_size = kFirstBlock * 2;
    a->bytes = kFirstBlock;
    a->empty = nullptr;
    if (!map_block(p, kFirstBlock, a)) {
        a->~DomArena();
        std::free(p);
        return nullptr;
    }
    return a;
}

void dom_arena_release(DomArena *a, uint64_t n) noexcept {
    if (a == nullptr || n == 0) return;
    if (a->refs.fetch_sub(n, std::memory_order_acq_rel) != n) return;
    Block *first = a->blocks;
    for (Block *b = first->next; b != nullptr;) {
        Block *next = b->next;
        unmap_and_free(b);
        b = next;
    }
    a->~DomArena();
    unmap_and_free(first);
}

DomArena *dom_arena_of(const void *p) noexcept {
    const auto addr = reinterpret_cast<uintptr_t>(p);
    if (addr >> kAddressBits != 0) return nullptr;
    const std::atomic<DomArena *> *s = page_slot(addr >> kPageBits, false);
    return s != nullptr ? s->load(std::memory_order_relaxed) : nullptr;
}

void *dom_alloc(DomArena *a, size_t size) noexcept {
    return a != nullptr ? piece(a, size) : xmalloc(size);
}

char *dom_text(DomArena *a, const char *src, uint32_t len) noexcept {
    if (len == 0xFFFFFFFFu || (src == nullptr && len > 0)) return nullptr;
    char *t;
    if (a == nullptr) {
        t = static_cast<char *>(xmalloc(size_t{len} + 1));
    } else if (len == 0) {
        // Arena texts are never freed alone, so empty ones can be one.
        if (a->empty == nullptr) a->empty = text_room(a, 1);
        if (a->empty != nullptr) const_cast<char *>(a->empty)[0] = '\0';
        return const_cast<char *>(a->empty);
    } else {
        t = text_room(a, size_t{len} + 1);
    }
    if (t == nullptr) return nullptr;
    if (len > 0) std::memcpy(t, src, len);
    t[len] = '\0';
    return t;
}

void dom_free(void *p) noexcept {
    if (p != nullptr && dom_arena_of(p) == nullptr) xfree(p);
}

klp_dom_node_t *dom_node_new_slow(DomArena *a, klp_dom_type_t kind) noexcept {
    if (a == nullptr) return klp_dom_node_alloc(kind);
    auto *n = static_cast<klp_dom_node_t *>(piece(a, sizeof(klp_dom_node_t)));
    if (n == nullptr) return nullptr;
    dom_arena_hold(a);
    return dom_node_clear(n, kind);
}

void *dom_scratch_take(DomScratch kind, size_t bytes, size_t *cap) noexcept {
    if (!t_kept_gone && fast_paths_on()) {
        auto &k = t_scratch.kept[static_cast<unsigned>(kind)];
        if (k.p != nullptr && k.cap >= bytes) {
            void *p = k.p;
            *cap = k.cap;
            k.p = nullptr;
            return p;
        }
    }
    *cap = bytes;
    return xmalloc(bytes);
}

void dom_scratch_give(DomScratch kind, void *p, size_t cap) noexcept {
    if (p == nullptr) return;
    if (!t_kept_gone && cap <= kKeptScratch && fast_paths_on()) {
        auto &k = t_scratch.kept[static_cast<unsigned>(kind)];
        if (k.p == nullptr || k.cap <= cap) {
            std::free(k.p);
            k.p = p;
            k.cap = cap;
            return;
        }
    }
    xfree(p);
}

uint64_t dom_arena_bytes(const DomArena *a) noexcept { return a != nullptr ? a->bytes : 0; }

void DomReleases::remember(const void *p) noexcept {
    if (!fast_paths_on()) return;
    // The run of pages around p's that map to arena_, within p's leaf of the
    // map and at most a largest block's pages either way: a block's pieces
    // and texts lie at both its ends, and a subtree's nodes and arrays beside
    // each other, so this one run holds most of what is destroyed next.
    constexpr uintptr_t kReach = kLargestBlock >> kPageBits;
    const uintptr_t page = reinterpret_cast<uintptr_t>(p) >> kPageBits;
    const uintptr_t leaf_first = page & ~kLevelMask, leaf_last = page | kLevelMask;
    const std::atomic<DomArena *> *s = page_slot(page, false);
    uintptr_t from = page, last = page;
    if (s != nullptr) {
        const std::atomic<DomArena *> *at = s;
        while (from > leaf_first && page - from < kReach && (--at)->load(std::memory_order_relaxed) == arena_) --from;
        at = s;
        while (last < leaf_last && last - page < kReach && (++at)->load(std::memory_order_relaxed) == arena_) ++last;
    }
    last_[next_] = page;
    from_[next_] = from;
    pages_[next_] = last - from + 1;
    next_ ^= 1;
}

void DomReleases::node_looked_up(klp_dom_node_t *n) noexcept {
    DomArena *a = dom_arena_of(n);
    if (a == nullptr) {
        xfree(n);
        return;
    }
    if (a != arena_) {
        flush();
        arena_ = a;
    }
    ++count_;
    remember(n);
}

void DomReleases::piece_looked_up(void *p) noexcept {
    DomArena *a = dom_arena_of(p);
    if (a == nullptr) {
        xfree(p);
    } else if (a == arena_ && count_ > 0) {
        remember(p);
    }
}

void DomReleases::flush() noexcept {
    // The pages may be freed with the arena: forget them first.
    last_[0] = last_[1] = from_[0] = from_[1] = kNoPage;
    pages_[0] = pages_[1] = 0;
    dom_arena_release(arena_, count_);
    arena_ = nullptr;
    count_ = 0;
}

}  // namespace klpi
