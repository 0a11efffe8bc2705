// Document trees: the checks made after reading (unique keys, homogeneous
// arrays).
#include <cstdlib>
#include <cstring>

#include "klp_alloc.h"
#include "klp_dom_arena.h"
#include "klp_dom_impl.h"

using namespace klpi;

namespace klpi {

namespace {

const value_unit_t &unit_of(const klp_dom_node_t *n) noexcept {
    return n->unit != nullptr ? n->unit->unit : klp_dom_unit_none.unit;
}

// Both stored forms of "no unit": no components, or one of base 0.
bool is_no_unit(const value_unit_t &u) noexcept {
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

}  // namespace

bool dom_same_units(const klp_dom_node_t *a, const klp_dom_node_t *b) noexcept {
    return a->unit == b->unit || dom_same_unit_values(unit_of(a), unit_of(b));
}

bool dom_same_unit_values(const value_unit_t &ua, const value_unit_t &ub) noexcept {
    if (!dom_unit_has_dimension(ua) && !dom_unit_has_dimension(ub)) return true;
    if (is_no_unit(ua) && is_no_unit(ub)) return true;
    return klp_unit_equal(ua, ub);
}

// The row table compared as the checks see it: a single-row table stands
// for one row of the whole element count.
bool dom_same_rows(const klp_dom_node_t *a, const klp_dom_node_t *b) noexcept {
    auto rows = [](const klp_dom_node_t *n, uint32_t &num, const uint32_t *&len, uint32_t &whole) {
        const klp_dom_dims_t *d = n->ext.dims;
        whole = n->val.arr.count;
        if (d == nullptr || d->num_dims == 0) {
            num = 0;
            len = nullptr;
        } else if (d == &klp_dom_dims_1d) {
            num = 1;
            len = &whole;
        } else {
            num = d->num_dims;
            len = d->rows_per_dim;
        }
    };
    uint32_t na, nb, wa, wb;
    const uint32_t *la, *lb;
    rows(a, na, la, wa);
    rows(b, nb, lb, wb);
    if (na != nb) return false;
    const uint32_t m = na < KLP_DOM_MAX_ROW_LENGTHS ? na : KLP_DOM_MAX_ROW_LENGTHS;
    for (uint32_t i = 0; i < m; ++i)
        if (la[i] != lb[i]) return false;
    return true;
}

bool dom_same_keys(const klp_dom_node_t *a, const klp_dom_node_t *b) noexcept {
    if (a->val.members.count != b->val.members.count) return false;
    for (uint32_t i = 0; i < a->val.members.count; ++i) {
        const char *ka = a->val.members.entries[i].key;
        const char *kb = b->val.members.entries[i].key;
        if (!dom_keys_equal(ka != nullptr ? ka : "", kb != nullptr ? kb : "")) return false;
    }
    return true;
}

}  // namespace klpi

namespace {

error_code_t member_step(klp_dom_shape_t *S, const klp_dom_node_t *N, bool internal, uint32_t depth) noexcept;

// Duplicate non-empty keys found through an open-addressing table of the
// keys; invalid_argument when the table cannot be allocated.
error_code_t keys_unique_hashed(const klp_dom_entry_t *entries, uint32_t count) noexcept {
    uint64_t size = 64;
    while (size < uint64_t{count} * 2) size *= 2;
    auto *slots = static_cast<const char **>(xcalloc(size, sizeof(const char *)));
    if (slots == nullptr) return KLP_ERR_INVALID_ARGUMENT;
    error_code_t e = KLP_ERR_NONE;
    for (uint32_t i = 0; i < count && e == KLP_ERR_NONE; ++i) {
        const char *k = entries[i].key;
        if (k == nullptr || k[0] == '\0') continue;
        for (uint64_t at = dom_key_hash(k) & (size - 1);; at = (at + 1) & (size - 1)) {
            if (slots[at] == nullptr) {
                slots[at] = k;
                break;
            }
            if (dom_keys_equal(slots[at], k)) {
                e = KLP_ERR_DUPLICATE_STRUCT_KEY;
                break;
            }
        }
    }
    xfree(slots);
    return e;
}

// 0 when the non-empty keys have pairwise different 64-bit hashes,
// duplicate_struct_key when two hashes may be equal (the keys may still
// differ), invalid_argument without memory.
error_code_t hashes_distinct(const klp_dom_entry_t *entries, uint32_t count) noexcept {
    auto *h = static_cast<uint64_t *>(xmalloc(sizeof(uint64_t) * static_cast<size_t>(count)));
    if (h == nullptr) return KLP_ERR_INVALID_ARGUMENT;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].key != nullptr && entries[i].key[0] != '\0') h[n++] = dom_key_hash(entries[i].key);
    const error_code_t e = dom_hashes_distinct(h, n);
    xfree(h);
    return e;
}

}  // namespace

namespace klpi {

namespace {

// The hashes are put in order of their top bits in place (each goes
// straight to its bucket, so few buckets are open at a time and they stay
// in cache), and each bucket is then checked in a small table that stays
// in cache as well. Nothing as large as the input is allocated.
error_code_t distinct_in_place(uint64_t *h, uint32_t count) noexcept {
    constexpr unsigned kMaxBits = 10;
    unsigned bits = 0;
    while (bits < kMaxBits && (uint64_t{32} << bits) < count) ++bits;
    const uint32_t buckets = uint32_t{1} << bits;
    const unsigned shift = 64 - bits;
    auto bucket = [&](uint64_t k) { return bits == 0 ? 0 : static_cast<uint32_t>(k >> shift); };
    uint32_t start[(1u << kMaxBits) + 1] = {};
    uint32_t next[1u << kMaxBits];
    for (uint32_t i = 0; i < count; ++i) {
        if (h[i] == 0) h[i] = 1;  // 0 marks a free slot below
        ++start[bucket(h[i]) + 1];
    }
    uint32_t largest = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
        if (start[b + 1] > largest) largest = start[b + 1];
        start[b + 1] += start[b];
        next[b] = start[b];
    }
    uint64_t size = 4;
    while (size < uint64_t{2} * largest) size *= 2;
    // Few keys, or one bucket holding most of them: left to the exact table
    // of the keys.
    if (size > count) return KLP_ERR_DUPLICATE_STRUCT_KEY;
    // Each hash not in its bucket yet is swapped into the next free place
    // of its own, until the one brought back belongs here.
    for (uint32_t b = 0; b < buckets; ++b) {
        while (next[b] < start[b + 1]) {
            uint64_t v = h[next[b]];
            for (uint32_t to = bucket(v); to != b; to = bucket(v)) {
                const uint64_t w = h[next[to]];
                h[next[to]++] = v;
                v = w;
            }
            h[next[b]++] = v;
        }
    }
    size_t cap = 0;
    auto *table = static_cast<uint64_t *>(dom_scratch_take(DomScratch::hash_table, sizeof(uint64_t) * size, &cap));
    if (table == nullptr) return KLP_ERR_INVALID_ARGUMENT;
    error_code_t e = KLP_ERR_NONE;
    for (uint32_t b = 0; b < buckets && e == KLP_ERR_NONE; ++b) {
        const uint32_t from = start[b], to = start[b + 1];
        if (to - from < 2) continue;
        uint64_t tsize = 4;
        while (tsize < uint64_t{2} * (to - from)) tsize *= 2;
        std::memset(table, 0, sizeof(uint64_t) * tsize);
        for (uint32_t i = from; i < to && e == KLP_ERR_NONE; ++i) {
            const uint64_t k = h[i];
            for (uint64_t at = (k * 0x9e3779b97f4a7c15ull) >> 40 & (tsize - 1);; at = (at + 1) & (tsize - 1)) {
                if (table[at] == 0) {
                    table[at] = k;
                    break;
                }
                if (table[at] == k) {
                    e = KLP_ERR_DUPLICATE_STRUCT_KEY;
                    break;
                }
            }
        }
    }
    dom_scratch_give(DomScratch::hash_table, table, cap);
    return e;
}

// The fast check: each hash, multiplied by an odd constant (which keeps
// distinct hashes distinct), is placed by the product's top bits in a table
// of 32-bit fingerprints, the product's low bits (0 taken as 1). Equal
// fingerprints in one chain of slots are reported as a possible duplicate:
// an equal hash, or very rarely two that only the keys tell apart. Tables
// of up to kDirectTableBytes (cached in L2) take all the hashes straight
// away, with the slots of the hashes a few places on fetched ahead so that
// the cache misses overlap. More hashes are first scattered by the top bits
// of their products into a copy, in buckets of at most about 32768 (few
// buckets fill at a time), each then placed in a table of its own that
// stays in L2 (the bucket's top bits are skipped for its slots).
constexpr size_t kDirectTableBytes = size_t{512} << 10;
constexpr uint64_t kSpread = 0x9e3779b97f4a7c15ull;

// The bits of a table with at least twice n slots (at least 4).
unsigned table_bits(uint64_t n) noexcept {
    unsigned bits = 2;
    while ((uint64_t{1} << bits) < 2 * n) ++bits;
    return bits;
}

uint32_t fingerprint(uint64_t h) noexcept {
    const auto f = static_cast<uint32_t>(h);
    return f != 0 ? f : 1;
}

// Places the n products p (of the hashes h; p null: made here) in the zeroed
// table of 2^bits slots, skipping the top skip bits of each.
error_code_t place(const uint64_t *h, const uint64_t *p, uint32_t n, uint32_t *table, unsigned bits,
                   unsigned skip) noexcept {
    constexpr uint32_t kAhead = 16;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    auto home = [&](uint64_t prod) { return (prod << skip) >> (64 - bits); };
    for (uint32_t i = 0; i < n; ++i) {
        if (p == nullptr && i + kAhead < n) __builtin_prefetch(table + home(h[i + kAhead] * kSpread), 1);
        const uint64_t prod = p != nullptr ? p[i] : h[i] * kSpread;
        const uint32_t f = fingerprint(prod);
        for (uint64_t at = home(prod);; at = (at + 1) & mask) {
            if (table[at] == 0) {
                table[at] = f;
                break;
            }
            if (table[at] == f) return KLP_ERR_DUPLICATE_STRUCT_KEY;
        }
    }
    return KLP_ERR_NONE;
}

error_code_t distinct_fast(const uint64_t *h, uint32_t count) noexcept {
    const unsigned direct = table_bits(count);
    if ((sizeof(uint32_t) << direct) <= kDirectTableBytes) {
        size_t cap = 0;
        const size_t bytes = sizeof(uint32_t) << direct;
        auto *table = static_cast<uint32_t *>(dom_scratch_take(DomScratch::hash_table, bytes, &cap));
        if (table == nullptr) return KLP_ERR_INVALID_ARGUMENT;
        std::memset(table, 0, bytes);
        const error_code_t e = place(h, nullptr, count, table, direct, 0);
        dom_scratch_give(DomScratch::hash_table, table, cap);
        return e;
    }
    constexpr unsigned kMaxBits = 16;
    unsigned bits = 1;
    while (bits < kMaxBits && (uint64_t{32768} << bits) < count) ++bits;
    const unsigned shift = 64 - bits;
    const uint32_t buckets = uint32_t{1} << bits;
    auto *start = static_cast<uint32_t *>(xcalloc(buckets + 1, sizeof(uint32_t)));
    if (start == nullptr) return KLP_ERR_INVALID_ARGUMENT;
    for (uint32_t i = 0; i < count; ++i) ++start[((h[i] * kSpread) >> shift) + 1];
    uint32_t largest = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
        if (start[b + 1] > largest) largest = start[b + 1];
        start[b + 1] += start[b];
    }
    const unsigned tbits = table_bits(largest);
    size_t cap = 0;
    const size_t bytes = sizeof(uint64_t) * size_t{count} + (sizeof(uint32_t) << tbits);
    auto *scratch = static_cast<uint64_t *>(dom_scratch_take(DomScratch::hash_table, bytes, &cap));
    if (scratch == nullptr) {
        xfree(start);
        return KLP_ERR_INVALID_ARGUMENT;
    }
    uint64_t *const products = scratch;
    auto *const table = reinterpret_cast<uint32_t *>(scratch + count);
    // Scattering moves start[b] to the end of bucket b (where b + 1 began).
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t prod = h[i] * kSpread;
        products[start[prod >> shift]++] = prod;
    }
    error_code_t e = KLP_ERR_NONE;
    for (uint32_t b = 0, from = 0; b < buckets && e == KLP_ERR_NONE; from = start[b++]) {
        const uint32_t n = start[b] - from;
        if (n < 2) continue;
        const unsigned nbits = table_bits(n);
        std::memset(table, 0, sizeof(uint32_t) << nbits);
        e = place(nullptr, products + from, n, table, nbits, bits);
    }
    dom_scratch_give(DomScratch::hash_table, scratch, cap);
    xfree(start);
    return e;
}

}  // namespace

error_code_t dom_hashes_distinct(uint64_t *h, uint32_t count) noexcept {
    if (count < 2) return KLP_ERR_NONE;
    return fast_paths_on() ? distinct_fast(h, count) : distinct_in_place(h, count);
}

}  // namespace klpi

namespace {

// Gives a fresh shape its sub-shapes for the representative N.
bool make_subs(klp_dom_shape_t *S, const klp_dom_node_t *N) noexcept {
    uint32_t n = 0;
    if (N->type == KLP_DOM_ARRAY) n = 1;
    if (N->type == KLP_DOM_STRUCT) n = N->val.members.count;
    if (n == 0) return true;
    S->sub = static_cast<klp_dom_shape_t *>(xcalloc(n, sizeof(klp_dom_shape_t)));
    if (S->sub == nullptr) return false;
    S->nsub = n;
    return true;
}

error_code_t merge_items(klp_dom_shape_t *S, const klp_dom_node_t *N, bool check_dim, bool internal,
                         uint32_t depth) noexcept {
    if (S->nsub < 1) return KLP_ERR_NONE;
    for (uint32_t i = 0; i < N->val.arr.count; ++i) {
        const error_code_t e = klp_dom_shape_merge(&S->sub[0], N->val.arr.items[i], check_dim, internal, depth + 1);
        if (e != KLP_ERR_NONE) return e;
    }
    return KLP_ERR_NONE;
}

error_code_t member_step(klp_dom_shape_t *S, const klp_dom_node_t *N, bool internal, uint32_t depth) noexcept {
    if (internal) {
        const error_code_t e = klp_dom_keys_unique(N->val.members.entries, N->val.members.count);
        if (e != KLP_ERR_NONE) return e;
    }
    for (uint32_t i = 0; i < S->nsub && i < N->val.members.count; ++i) {
        const klp_dom_node_t *m = N->val.members.entries[i].value;
        if (internal) {
            const error_code_t e = klp_dom_check_homogeneous(m, depth + 1);
            if (e != KLP_ERR_NONE) return e;
        }
        const error_code_t e = klp_dom_shape_merge(&S->sub[i], m, false, false, depth + 1);
        if (e != KLP_ERR_NONE) return e;
    }
    return KLP_ERR_NONE;
}

// The checks as a plain walk: a member of a struct element is checked, then
// merged again into its position's shape, at every level (the reference for
// the one-walk check, which gives the same results).
error_code_t check_walk(const klp_dom_node_t *node, uint32_t depth) noexcept;

}  // namespace

extern "C" {

int klp_dom_keycmp(const void *a, const void *b) {
    const char *ka = static_cast<const klp_dom_entry_t *>(a)->key;
    const char *kb = static_cast<const klp_dom_entry_t *>(b)->key;
    return std::strcmp(ka != nullptr ? ka : "", kb != nullptr ? kb : "");
}

error_code_t klp_dom_keys_unique(const klp_dom_entry_t *entries, uint32_t count) {
    return klpi::dom_keys_unique_from(entries, count, nullptr, 0);
}

}  // extern "C"

namespace klpi {

error_code_t dom_keys_unique_from(const klp_dom_entry_t *entries, uint32_t count, uint64_t *hashes,
                                  uint32_t nhashes) noexcept {
    if (count < 2 || entries == nullptr) return KLP_ERR_NONE;
    if (count > kPairwiseKeys) {
        // Distinct hashes prove distinct keys; only equal hashes need the
        // exact table.
        error_code_t e = hashes != nullptr ? dom_hashes_distinct(hashes, nhashes) : hashes_distinct(entries, count);
        if (e == KLP_ERR_DUPLICATE_STRUCT_KEY) e = keys_unique_hashed(entries, count);
        if (e != KLP_ERR_INVALID_ARGUMENT) return e;
    }
    // Few keys, or no memory for the table: every pair.
    for (uint32_t i = 0; i < count; ++i) {
        const char *ki = entries[i].key;
        if (ki == nullptr || ki[0] == '\0') continue;
        for (uint32_t j = i + 1; j < count; ++j)
            if (entries[j].key != nullptr && dom_keys_equal(ki, entries[j].key)) return KLP_ERR_DUPLICATE_STRUCT_KEY;
    }
    return KLP_ERR_NONE;
}

}  // namespace klpi

extern "C" {

void klp_dom_shape_free(klp_dom_shape_t *shape) {
    if (shape == nullptr) return;
    for (uint32_t i = 0; i < shape->nsub; ++i) klp_dom_shape_free(&shape->sub[i]);
    xfree(shape->sub);
    shape->sub = nullptr;
    shape->nsub = 0;
    shape->rep = nullptr;
}

error_code_t klp_dom_shape_merge(klp_dom_shape_t *S, const klp_dom_node_t *N, bool check_dim, bool internal,
                                 uint32_t depth) {
    if (depth >= KLP_DOM_CHECK_DEPTH_LIMIT) return KLP_ERR_ARRAY_NESTING_TOO_HIGH;
    if (S == nullptr || N == nullptr || N->type == KLP_DOM_NULL) return KLP_ERR_NONE;
    if (S->rep == nullptr) {
        if (!make_subs(S, N)) return KLP_ERR_INVALID_ARGUMENT;
        S->rep = N;
        if (N->type == KLP_DOM_ARRAY) return merge_items(S, N, check_dim, internal, depth);
        if (N->type == KLP_DOM_STRUCT) return member_step(S, N, internal, depth);
        return KLP_ERR_NONE;
    }
    const klp_dom_node_t *R = S->rep;
    if (dom_is_numeric(R) && dom_is_numeric(N)) {
        if (dom_is_datetime(R) != dom_is_datetime(N)) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
        if (!check_dim) return KLP_ERR_NONE;
        if (dom_is_datetime(R) && R->value_type.base != N->value_type.base) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
        return dom_same_units(R, N) ? KLP_ERR_NONE : KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
    }
    if (R->type != N->type) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
    if (N->type == KLP_DOM_ARRAY) {
        if (check_dim && (R->val.arr.count != N->val.arr.count || !dom_same_rows(R, N)))
            return KLP_ERR_ARRAY_ROW_SIZE_MISMATCH;
        return merge_items(S, N, check_dim, internal, depth);
    }
    if (N->type == KLP_DOM_STRUCT) {
        if (!dom_same_keys(R, N)) return KLP_ERR_STRUCT_SHAPE_MISMATCH;
        return member_step(S, N, internal, depth);
    }
    return KLP_ERR_NONE;
}

error_code_t klp_dom_check_homogeneous(const klp_dom_node_t *node, uint32_t depth) {
    if (dom_check_one_walk) return static_cast<error_code_t>(dom_check_linear(node, depth));
    return check_walk(node, depth);
}

}  // extern "C"

namespace {

error_code_t check_walk(const klp_dom_node_t *node, uint32_t depth) noexcept {
    if (node == nullptr) return KLP_ERR_NONE;
    if (depth >= KLP_DOM_CHECK_DEPTH_LIMIT)
        return node->type == KLP_DOM_STRUCT ? KLP_ERR_STRUCT_NESTING_TOO_HIGH : KLP_ERR_ARRAY_NESTING_TOO_HIGH;
    if (node->type == KLP_DOM_STRUCT) {
        error_code_t e = klp_dom_keys_unique(node->val.members.entries, node->val.members.count);
        for (uint32_t i = 0; e == KLP_ERR_NONE && i < node->val.members.count; ++i)
            e = check_walk(node->val.members.entries[i].value, depth + 1);
        return e;
    }
    if (node->type == KLP_DOM_ARRAY) {
        klp_dom_shape_t S{};
        error_code_t e = KLP_ERR_NONE;
        for (uint32_t i = 0; e == KLP_ERR_NONE && i < node->val.arr.count; ++i)
            e = klp_dom_shape_merge(&S, node->val.arr.items[i], true, true, depth + 1);
        klp_dom_shape_free(&S);
        return e;
    }
    return KLP_ERR_NONE;
}

}  // namespace
