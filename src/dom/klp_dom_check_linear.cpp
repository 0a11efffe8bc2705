// Document trees: the homogeneity check in one walk.
//
// Checking an array compares each element with the first (its kind, units,
// row structure, struct keys) and checks each member of a struct element for
// itself; the member is then also merged, by kind only, into the shape of
// its position across the elements. Done plainly, that kind-only merge
// walks the member's whole subtree again, at every level of nesting: a chain
// of arrays of structs costs its length times its depth.
//
// Here each subtree is walked once. The walk returns the "skeleton" of every
// value it checks (what a kind-only merge looks at: numbers and their
// datetime-ness, other kinds, struct keys, the skeletons of the parts),
// interned so that equal skeletons have one id. A kind-only shape is an
// interned id as well, and merging a skeleton into a shape is memoised on
// the pair of ids, so a subtree merged again at an outer level costs one
// look-up. The results, and which error comes first, are those of the plain
// walk (klp_dom_shape_merge): merging visits parts in the same order and
// fails at the same place.
#include <cstring>
#include <new>

#include "klp_alloc.h"
#include "klp_dom_impl.h"

using namespace klpi;

namespace klpi {
bool dom_same_units(const klp_dom_node_t *a, const klp_dom_node_t *b) noexcept;
bool dom_same_rows(const klp_dom_node_t *a, const klp_dom_node_t *b) noexcept;
bool dom_same_keys(const klp_dom_node_t *a, const klp_dom_node_t *b) noexcept;
}  // namespace klpi

namespace {

constexpr uint32_t kLimit = KLP_DOM_CHECK_DEPTH_LIMIT;
constexpr uint32_t kNoMem = KLP_ERR_INVALID_ARGUMENT;

// Interned forms. Skeletons describe one value; shapes what a kind-only
// merge has gathered (the first non-null value at each place).
enum Tag : uint32_t {
    kBottom = 0,   // null: nothing seen (id 0)
    kNum,          // a = 1 for a datetime
    kScalar,       // a = node kind (string, symbol, reference, octets, bool)
    kKeys,         // a struct's key list (rep: a struct holding it)
    kArraySkel,    // children: the items' skeletons
    kStructSkel,   // a: keys id; children: the members' skeletons
    kArrayShape,   // children: one shape for all items
    kStructShape,  // a: keys id; children: one shape per member
};

struct Form {
    Tag tag;
    uint32_t a;
    uint32_t first;   // children in the pool
    uint32_t count;
    uint32_t height;  // levels below a skeleton that a merge visits
    uint64_t hash;
    const klp_dom_node_t *rep;  // kKeys only
};

template <class T>
struct Vec {
    T *p = nullptr;
    uint32_t n = 0, cap = 0;
    ~Vec() { xfree(p); }
    bool push(const T &v) noexcept {
        if (n == cap) {
            const uint32_t want = cap == 0 ? 64 : cap * 2;
            if (want <= cap) return false;
            auto *q = static_cast<T *>(xrealloc(p, sizeof(T) * want));
            if (q == nullptr) return false;
            p = q;
            cap = want;
        }
        p[n++] = v;
        return true;
    }
    bool reserve(uint32_t count) noexcept { return count <= cap - n || append(nullptr, 0, count); }
    bool append(const T *v, uint32_t count, uint32_t room = 0) noexcept {
        if (room < count) room = count;
        if (room > cap - n) {
            uint64_t want = cap == 0 ? 64 : cap;
            while (want < uint64_t{n} + room) want *= 2;
            if (want > 0xFFFFFFFFu) return false;
            auto *q = static_cast<T *>(xrealloc(p, sizeof(T) * want));
            if (q == nullptr) return false;
            p = q;
            cap = static_cast<uint32_t>(want);
        }
        if (count > 0) std::memcpy(p + n, v, sizeof(T) * count);
        n += count;
        return true;
    }
};

uint64_t mix(uint64_t h, uint64_t v) noexcept {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

// An open-addressing set of u64 keys with u32 values (key 0 unused).
struct Table {
    uint64_t *keys = nullptr;
    uint32_t *vals = nullptr;
    uint64_t size = 0, used = 0;
    ~Table() {
        xfree(keys);
        xfree(vals);
    }
    bool grow() noexcept {
        const uint64_t ns = size == 0 ? 1024 : size * 2;
        auto *nk = static_cast<uint64_t *>(xcalloc(ns, sizeof(uint64_t)));
        auto *nv = static_cast<uint32_t *>(xmalloc(ns * sizeof(uint32_t)));
        if (nk == nullptr || nv == nullptr) {
            xfree(nk);
            xfree(nv);
            return false;
        }
        for (uint64_t i = 0; i < size; ++i) {
            if (keys[i] == 0) continue;
            uint64_t at = (keys[i] * 0x9e3779b97f4a7c15ull) >> 20 & (ns - 1);
            while (nk[at] != 0) at = (at + 1) & (ns - 1);
            nk[at] = keys[i];
            nv[at] = vals[i];
        }
        xfree(keys);
        xfree(vals);
        keys = nk;
        vals = nv;
        size = ns;
        return true;
    }
    // The slot of key (occupied: found; empty: where it goes).
    uint64_t slot(uint64_t key) const noexcept {
        uint64_t at = (key * 0x9e3779b97f4a7c15ull) >> 20 & (size - 1);
        while (keys[at] != 0 && keys[at] != key) at = (at + 1) & (size - 1);
        return at;
    }
    bool reserve_one() noexcept { return (used + 1) * 2 <= size || grow(); }
};

class Checker {
public:
    // The check of one value: 0 or the first error (kNoMem when memory ran
    // short).
    uint32_t check(const klp_dom_node_t *n, uint32_t depth) noexcept { return walk(n, depth, nullptr); }

protected:
    // A shape of the elements of one array as the full merge keeps it: the
    // representative node and, for an array, the shape of its items; for a
    // struct, the kind-only shape of each member position.
    struct Shape {
        const klp_dom_node_t *rep = nullptr;
        Shape *items = nullptr;
        uint32_t *members = nullptr;
        uint32_t nmembers = 0;
    };

    // Frees a heap shape and the shapes below it (item shapes form a chain).
    static void free_shape_own(Shape *s) noexcept {
        while (s != nullptr) {
            Shape *next = s->items;
            xfree(s->members);
            xfree(s);
            s = next;
        }
    }

    // ---- interning

    uint64_t form_hash(Tag tag, uint32_t a, const uint32_t *ch, uint32_t count) const noexcept {
        uint64_t h = mix(mix(tag, a), count);
        for (uint32_t i = 0; i < count; ++i) h = mix(h, ch[i]);
        return h | 1;  // never 0
    }

    // The id of the form (tag, a, children); kNoMem-flagged on failure.
    // Id 0 is the bottom form; nothing is allocated before the first form.
    bool started() noexcept { return forms_.n != 0 || forms_.push({kBottom, 0, 0, 0, 0, 0, nullptr}); }

    bool intern(Tag tag, uint32_t a, uint32_t scratch_from, uint32_t &id) noexcept {
        if (!started()) return false;
        const uint32_t count = scratch_.n - scratch_from;
        const uint32_t *ch = scratch_.p + scratch_from;
        const uint64_t h = form_hash(tag, a, ch, count);
        if (!forms_table_.reserve_one()) return false;
        for (uint64_t at = (h * 0x9e3779b97f4a7c15ull) >> 20 & (forms_table_.size - 1);;
             at = (at + 1) & (forms_table_.size - 1)) {
            if (forms_table_.keys[at] == 0) {
                uint32_t height = 0;
                if (tag == kArraySkel || tag == kStructSkel) {
                    for (uint32_t i = 0; i < count; ++i)
                        if (forms_.p[ch[i]].height + 1 > height) height = forms_.p[ch[i]].height + 1;
                    if (count > 0 && height == 0) height = 1;
                }
                const uint32_t first = pool_.n;
                for (uint32_t i = 0; i < count; ++i)
                    if (!pool_.push(scratch_.p[scratch_from + i])) return false;
                id = forms_.n;
                if (!forms_.push({tag, a, first, count, height, h, nullptr})) return false;
                forms_table_.keys[at] = h;
                forms_table_.vals[at] = id;
                ++forms_table_.used;
                return true;
            }
            if (forms_table_.keys[at] != h) continue;
            const Form &f = forms_.p[forms_table_.vals[at]];
            if (f.tag == tag && f.a == a && f.count == count &&
                (count == 0 || std::memcmp(pool_.p + f.first, ch, sizeof(uint32_t) * count) == 0)) {
                id = forms_table_.vals[at];
                return true;
            }
        }
    }

    // The id of a struct's key list.
    bool intern_keys(const klp_dom_node_t *s, uint32_t &id) noexcept {
        if (!started()) return false;
        uint64_t h = mix(kKeys, s->val.members.count);
        for (uint32_t i = 0; i < s->val.members.count; ++i)
            h = mix(h, dom_text_hash(s->val.members.entries[i].key));
        h |= 1;
        if (!keys_table_.reserve_one()) return false;
        for (uint64_t at = (h * 0x9e3779b97f4a7c15ull) >> 20 & (keys_table_.size - 1);;
             at = (at + 1) & (keys_table_.size - 1)) {
            if (keys_table_.keys[at] == 0) {
                id = forms_.n;
                if (!forms_.push({kKeys, 0, 0, 0, 0, h, s})) return false;
                keys_table_.keys[at] = h;
                keys_table_.vals[at] = id;
                ++keys_table_.used;
                return true;
            }
            if (keys_table_.keys[at] == h && dom_same_keys(forms_.p[keys_table_.vals[at]].rep, s)) {
                id = keys_table_.vals[at];
                return true;
            }
        }
    }

    // ---- the kind-only merge of a skeleton into a shape

    // Result: the new shape id, or an error code with the top bit set.
    static constexpr uint32_t kErr = 0x80000000u;

    uint32_t merge(uint32_t shape, uint32_t skel, uint32_t depth) noexcept {
        if (depth >= kLimit) return kErr | KLP_ERR_ARRAY_NESTING_TOO_HIGH;
        if (skel == 0) return shape;
        const bool memo = depth + forms_.p[skel].height < kLimit;
        const uint64_t key = (static_cast<uint64_t>(shape) << 32 | skel) + 1;
        if (memo && memo_.size != 0) {
            const uint64_t at = memo_.slot(key);
            if (memo_.keys[at] == key) return memo_.vals[at];
        }
        const uint32_t r = merge_uncached(shape, skel, depth);
        if (memo && r != (kErr | kNoMem)) {
            if (!memo_.reserve_one()) return kErr | kNoMem;
            const uint64_t at = memo_.slot(key);
            memo_.keys[at] = key;
            memo_.vals[at] = r;
            ++memo_.used;
        }
        return r;
    }

    uint32_t merge_uncached(uint32_t shape, uint32_t skel, uint32_t depth) noexcept {
        const Form k = forms_.p[skel];
        if (shape != 0) {
            const Form s = forms_.p[shape];
            const bool s_array = s.tag == kArrayShape, k_array = k.tag == kArraySkel;
            const bool s_struct = s.tag == kStructShape, k_struct = k.tag == kStructSkel;
            if (s.tag == kNum && k.tag == kNum) return s.a == k.a ? shape : kErr | KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
            if (s.tag == kScalar && k.tag == kScalar && s.a == k.a) return shape;
            if (!(s_array && k_array) && !(s_struct && k_struct)) return kErr | KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
            if (s_struct && s.a != k.a) return kErr | KLP_ERR_STRUCT_SHAPE_MISMATCH;
        } else if (k.tag == kNum || k.tag == kScalar) {
            return skel;  // the first value: its skeleton is the shape
        }
        // The parts, in order, each into its own shape.
        const uint32_t base = scratch_.n;
        const bool array = k.tag == kArraySkel;
        if (array) {
            uint32_t sub = shape != 0 ? pool_.p[forms_.p[shape].first] : 0;
            for (uint32_t i = 0; i < k.count; ++i) {
                sub = merge(sub, pool_.p[k.first + i], depth + 1);
                if (sub & kErr) return sub;
            }
            if (!scratch_.push(sub)) return kErr | kNoMem;
        } else {
            for (uint32_t i = 0; i < k.count; ++i) {
                const uint32_t prior = shape != 0 ? pool_.p[forms_.p[shape].first + i] : 0;
                const uint32_t sub = merge(prior, pool_.p[k.first + i], depth + 1);
                if (sub & kErr) {
                    scratch_.n = base;
                    return sub;
                }
                if (!scratch_.push(sub)) return kErr | kNoMem;
            }
        }
        uint32_t id = 0;
        const bool ok = intern(array ? kArrayShape : kStructShape, array ? 0 : k.a, base, id);
        scratch_.n = base;
        return ok ? id : kErr | kNoMem;
    }

    // ---- the full check, giving the skeleton of what it checked when asked
    // (skel non-null: the value is merged by kind somewhere above)

    uint32_t leaf_skel(const klp_dom_node_t *n, uint32_t *skel) noexcept {
        if (skel == nullptr) return 0;
        const uint32_t base = scratch_.n;
        if (dom_is_numeric(n)) return intern(kNum, dom_is_datetime(n) ? 1 : 0, base, *skel) ? 0 : kNoMem;
        return intern(kScalar, n->type, base, *skel) ? 0 : kNoMem;
    }

    // Pushes a part's skeleton when the whole one is wanted.
    bool part(uint32_t *want, uint32_t sk) noexcept { return want == nullptr || scratch_.push(sk); }

    uint32_t finish(Tag tag, uint32_t a, uint32_t base, uint32_t *skel) noexcept {
        if (skel == nullptr) return 0;
        const bool ok = intern(tag, a, base, *skel);
        scratch_.n = base;
        return ok ? 0 : kNoMem;
    }

    uint32_t walk(const klp_dom_node_t *n, uint32_t depth, uint32_t *skel) noexcept {
        if (skel != nullptr) *skel = 0;
        if (n == nullptr) return 0;
        if (depth >= kLimit) return n->type == KLP_DOM_STRUCT ? KLP_ERR_STRUCT_NESTING_TOO_HIGH : KLP_ERR_ARRAY_NESTING_TOO_HIGH;
        const uint32_t base = scratch_.n;
        uint32_t sk = 0;
        uint32_t *want = skel != nullptr ? &sk : nullptr;
        if (n->type == KLP_DOM_STRUCT) {
            if (uint32_t e = klp_dom_keys_unique(n->val.members.entries, n->val.members.count)) return e;
            for (uint32_t i = 0; i < n->val.members.count; ++i) {
                if (uint32_t e = walk(n->val.members.entries[i].value, depth + 1, want)) return e;
                if (!part(skel, sk)) return kNoMem;
            }
            return struct_skel(n, base, skel);
        }
        if (n->type == KLP_DOM_ARRAY) {
            Shape s;
            uint32_t e = 0;
            for (uint32_t i = 0; e == 0 && i < n->val.arr.count; ++i) {
                e = element(s, n->val.arr.items[i], depth + 1, want);
                if (e == 0 && !part(skel, sk)) e = kNoMem;
            }
            xfree(s.members);
            free_shape_own(s.items);
            if (e != 0) return e;
            return finish(kArraySkel, 0, base, skel);
        }
        if (n->type == KLP_DOM_NULL) return 0;
        return leaf_skel(n, skel);
    }

    uint32_t struct_skel(const klp_dom_node_t *n, uint32_t base, uint32_t *skel) noexcept {
        if (skel == nullptr) return 0;
        uint32_t keys = 0;
        if (!intern_keys(n, keys)) return kNoMem;
        return finish(kStructSkel, keys, base, skel);
    }

    // One element merged into its array's shape with every comparison.
    uint32_t element(Shape &S, const klp_dom_node_t *N, uint32_t depth, uint32_t *skel) noexcept {
        if (skel != nullptr) *skel = 0;
        if (depth >= kLimit) return KLP_ERR_ARRAY_NESTING_TOO_HIGH;
        if (N == nullptr || N->type == KLP_DOM_NULL) return 0;
        if (S.rep == nullptr) {
            if (N->type == KLP_DOM_ARRAY) {
                S.items = static_cast<Shape *>(xcalloc(1, sizeof(Shape)));
                if (S.items == nullptr) return kNoMem;
            } else if (N->type == KLP_DOM_STRUCT && N->val.members.count > 0) {
                S.members = static_cast<uint32_t *>(xcalloc(N->val.members.count, sizeof(uint32_t)));
                if (S.members == nullptr) return kNoMem;
                S.nmembers = N->val.members.count;
            }
            S.rep = N;
        } else {
            const klp_dom_node_t *R = S.rep;
            if (dom_is_numeric(R) && dom_is_numeric(N)) {
                if (dom_is_datetime(R) != dom_is_datetime(N)) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
                if (dom_is_datetime(R) && R->value_type.base != N->value_type.base)
                    return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
                if (R->unit != N->unit && !dom_same_units(R, N)) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
            } else if (R->type != N->type) {
                return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
            } else if (N->type == KLP_DOM_ARRAY) {
                if (R->val.arr.count != N->val.arr.count || !dom_same_rows(R, N)) return KLP_ERR_ARRAY_ROW_SIZE_MISMATCH;
            } else if (N->type == KLP_DOM_STRUCT) {
                if (!dom_same_keys(R, N)) return KLP_ERR_STRUCT_SHAPE_MISMATCH;
            }
        }
        const uint32_t base = scratch_.n;
        uint32_t sk = 0;
        uint32_t *want = skel != nullptr ? &sk : nullptr;
        if (N->type == KLP_DOM_ARRAY) {
            for (uint32_t i = 0; i < N->val.arr.count; ++i) {
                if (uint32_t e = element(*S.items, N->val.arr.items[i], depth + 1, want)) return e;
                if (!part(skel, sk)) return kNoMem;
            }
            return finish(kArraySkel, 0, base, skel);
        }
        if (N->type == KLP_DOM_STRUCT) {
            if (uint32_t e = klp_dom_keys_unique(N->val.members.entries, N->val.members.count)) return e;
            for (uint32_t i = 0; i < S.nmembers; ++i) {
                // Every member is merged by kind into its position's shape,
                // so its skeleton is always needed.
                if (uint32_t e = walk(N->val.members.entries[i].value, depth + 1, &sk)) return e;
                const uint32_t r = merge(S.members[i], sk, depth + 1);
                if (r & kErr) return r & ~kErr;
                S.members[i] = r;
                if (!part(skel, sk)) return kNoMem;
            }
            return struct_skel(N, base, skel);
        }
        return leaf_skel(N, skel);
    }

    Vec<Form> forms_;
    Vec<uint32_t> pool_;
    Vec<uint32_t> scratch_;
    Table forms_table_, keys_table_, memo_;
};


// ---- The same checks over a reader's events, without a tree --------------
//
// Values arrive in document order and are never kept. What the checks
// compare is kept instead: the keys of every open struct, and for every
// array being checked the facts of its representative (kind, datetime
// epoch, unit, element count and row table, key list) with the shapes below
// it. A container's own comparisons (its key list or row table against the
// representative, its unique keys) come before the errors of its contents
// in the tree's checks, but can only be made once it closes; so the first
// error among its contents waits in its frame and the container's own
// error, when it has one, wins at the close. Once a frame's result is
// settled nothing inside it is checked any more (its keys still count).

struct StreamShape {
    bool has_rep = false;
    klp_dom_type_t kind = KLP_DOM_NULL;
    bool datetime = false;
    uint32_t epoch = 0;
    uint32_t count = 0;  // array representative: elements and rows
    uint32_t num_rows = 0;
    uint32_t rows[KLP_DOM_MAX_ROW_LENGTHS] = {};
    uint32_t keys = 0;  // struct representative: its key list's id
    StreamShape *items = nullptr;
    uint32_t *members = nullptr;  // kind-only shapes of member positions
    uint32_t nmembers = 0, mcap = 0;
    value_unit_t unit;  // numeric representative (components in use only)
    bool dimension = false;  // ... and whether that unit has a dimension
};

class StreamChecker : private Checker {
public:
    ~StreamChecker() {
        while (frames_.n > 0) close_frame();
        while (spare_ != nullptr) {
            StreamShape *next = spare_->items;
            xfree(spare_->members);
            xfree(spare_);
            spare_ = next;
        }
    }

    uint32_t error() const noexcept { return first_; }

    bool in_plain_array() const noexcept {
        if (frames_.n == 0) return false;
        const Frame &P = frames_.p[frames_.n - 1];
        return P.kind == KLP_DOM_ARRAY && !settled(P) && !wants(P);
    }

    // True when the innermost container is a struct whose leaf members
    // value() passes over untouched, now and until it closes: nothing above
    // merges it (or its result cannot matter), so only its keys count.
    bool ignores_leaves() const noexcept {
        if (frames_.n == 0) return false;
        const Frame &P = frames_.p[frames_.n - 1];
        return P.kind == KLP_DOM_STRUCT && (P.skip || !wants(P));
    }

    bool key(const char *k, uint32_t len) noexcept {
        if (frames_.n == 0 || frames_.p[frames_.n - 1].kind != KLP_DOM_STRUCT || frames_.p[frames_.n - 1].skip)
            return true;
        return add_key(key_offsets_, key_text_, key_hashes_, k, len);
    }

    // The document's keys: kept with their hashes, checked at the end.
    bool doc_key(const char *k, uint32_t len) noexcept {
        // The texts lie one after the other, each ended by its NUL: their
        // places are only needed when two hashes meet, and are found then.
        uint32_t n = 0;
        uint64_t h = 0;
        if (!doc_hashes_.reserve(1) || !copy_key(doc_text_, k, len, n, h)) return false;
        ++doc_count_;
        if (n != 0) doc_hashes_.p[doc_hashes_.n++] = h;  // empty keys never count
        return true;
    }

    uint32_t doc_keys_unique() noexcept {
        // Distinct hashes prove distinct keys; equal ones need the keys.
        if (doc_count_ < 2) return 0;
        if (doc_count_ > kPairwiseKeys && fast_paths_on()) {
            const uint32_t e = dom_hashes_distinct(doc_hashes_.p, doc_hashes_.n);
            if (e != KLP_ERR_DUPLICATE_STRUCT_KEY) return e;
        }
        Vec<uint32_t> offsets;
        if (!offsets.reserve(doc_count_)) return KLP_ERR_INVALID_ARGUMENT;
        for (uint32_t at = 0; at < doc_text_.n; at += static_cast<uint32_t>(std::strlen(doc_text_.p + at)) + 1)
            offsets.p[offsets.n++] = at;
        return keys_unique(offsets, doc_text_, 0, offsets.n);
    }

    bool value(klp_dom_type_t kind, value_type_spec_t type, const value_unit_t &unit) noexcept {
        if (frames_.n == 0) return true;  // a top-level value alone passes
        Frame &P = frames_.p[frames_.n - 1];
        if (settled(P)) return true;
        uint32_t e = 0;
        if (P.kind == KLP_DOM_ARRAY && kind != KLP_DOM_NULL) e = leaf_element(*P.items, kind, type, unit);
        if (!wants(P)) {
            // Nothing above merges it: only its own comparison counts.
            if (e != 0) P.err = e;
            return true;
        }
        uint32_t sk = 0;
        if (e == 0 && kind != KLP_DOM_NULL) {
            const bool num = kind == KLP_DOM_INTEGER || kind == KLP_DOM_FLOAT;
            const uint32_t slot = num ? (type.family == KLP_FAMILY_DATETIME ? 1 : 0) : 2 + kind;
            if (leaf_ids_[slot] == 0) {
                const uint32_t base = scratch_.n;
                if (!intern(num ? kNum : kScalar, num ? slot : kind, base, leaf_ids_[slot])) return false;
            }
            sk = leaf_ids_[slot];
        }
        return deliver(e, sk);
    }

    bool open(klp_dom_type_t kind) noexcept {
        // The frame is made in its place on the stack, field by field (a
        // frame made aside and copied there would be read back whole while
        // its fields are still being written).
        if (!frames_.reserve(1)) return false;
        Frame &f = frames_.p[frames_.n];
        f = Frame{};
        f.kind = kind;
        f.skel_base = scratch_.n;
        f.key_base = key_offsets_.n;
        if (frames_.n > 0) {
            Frame &P = frames_.p[frames_.n - 1];
            f.depth = P.depth + 1;
            f.skip = settled(P);
            f.want = !f.skip && wants(P);
            if (!f.skip && P.kind == KLP_DOM_ARRAY) {
                StreamShape *S = P.items;
                f.elem = S;
                if (!S->has_rep) {
                    S->has_rep = true;
                    S->kind = kind;
                    f.rep = true;
                    if (kind == KLP_DOM_ARRAY && (S->items = take_shape()) == nullptr) return false;
                } else if (S->kind != kind) {
                    f.pre = KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
                }
            }
        }
        if (kind == KLP_DOM_ARRAY && !f.skip && f.pre == 0) {
            if (f.elem != nullptr) {
                f.items = f.elem->items;
            } else if ((f.items = take_shape()) == nullptr) {
                return false;
            } else {
                f.own_items = true;
            }
        }
        ++frames_.n;
        return true;
    }

    // Closes the innermost container; an array gives its element count and
    // row table (null: a single row).
    bool close(uint32_t count, const klp_dom_dims_t *dims) noexcept {
        if (frames_.n == 0) return true;
        Frame &f = frames_.p[frames_.n - 1];
        if (f.skip) {
            close_frame();
            return true;
        }
        uint32_t num = 1;
        const uint32_t *rows = &count;
        if (dims != nullptr) {
            num = dims->num_dims;
            rows = dims->rows_per_dim;
        }
        const uint32_t nkeys = key_offsets_.n - f.key_base;
        uint32_t keys = 0;
        if (f.kind == KLP_DOM_STRUCT && (f.elem != nullptr || f.want) && f.pre == 0 && !intern_key_list(f, keys))
            return false;
        uint32_t e = f.pre;
        if (e == 0 && f.elem != nullptr && !f.rep) {
            const StreamShape &R = *f.elem;
            if (f.kind == KLP_DOM_ARRAY && (R.count != count || !same_rows(R, num, rows)))
                e = KLP_ERR_ARRAY_ROW_SIZE_MISMATCH;
            if (f.kind == KLP_DOM_STRUCT && R.keys != keys) e = KLP_ERR_STRUCT_SHAPE_MISMATCH;
        }
        if (e == 0 && f.kind == KLP_DOM_STRUCT && nkeys > 1) {
            e = nkeys <= kPairwiseKeys && fast_paths_on() ? few_keys_unique(f.key_base, nkeys)
                                                          : keys_unique(key_offsets_, key_text_, f.key_base, nkeys);
            if (e == KLP_ERR_INVALID_ARGUMENT) return false;
        }
        if (e == 0) e = f.err;
        if (f.rep) {
            StreamShape &R = *f.elem;
            R.count = count;
            R.num_rows = num;
            const uint32_t m = num < KLP_DOM_MAX_ROW_LENGTHS ? num : KLP_DOM_MAX_ROW_LENGTHS;
            for (uint32_t i = 0; i < m; ++i) R.rows[i] = rows[i];
            R.keys = keys;
        }
        uint32_t sk = 0;
        if (e == 0 && f.want && !intern(f.kind == KLP_DOM_ARRAY ? kArraySkel : kStructSkel, keys, f.skel_base, sk))
            return false;
        close_frame();
        return deliver(e, sk);
    }

private:
    struct Frame {
        klp_dom_type_t kind;
        bool skip;  // its result cannot matter: nothing inside is checked
        bool want;  // its skeleton is wanted (it is merged by kind above)
        bool rep;   // it is the representative of elem
        bool own_items;
        uint32_t pre;  // its own error known at its start
        uint32_t err;  // the first error of its contents
        uint32_t depth;
        StreamShape *elem;   // the shape it is an element of (null: walked)
        StreamShape *items;  // array: the shape of its elements
        uint32_t skel_base, key_base;
    };

    // Nothing inside a frame whose result is known needs checking.
    static bool settled(const Frame &P) noexcept { return P.skip || P.pre != 0 || P.err != 0; }

    // Members of a struct that is an array element are merged by kind, so
    // their skeletons are always wanted.
    static bool wants(const Frame &P) noexcept { return P.want || (P.kind == KLP_DOM_STRUCT && P.elem != nullptr); }

    StreamShape *take_shape() noexcept {
        StreamShape *s = spare_;
        if (s != nullptr) {
            spare_ = s->items;
        } else if ((s = static_cast<StreamShape *>(xmalloc(sizeof(StreamShape)))) == nullptr) {
            return nullptr;
        } else {
            s->members = nullptr;
            s->mcap = 0;
        }
        // Only what is read before a representative sets it (its unit and
        // row lengths are never read unset).
        s->has_rep = false;
        s->kind = KLP_DOM_NULL;
        s->datetime = false;
        s->epoch = s->count = s->num_rows = s->keys = s->nmembers = 0;
        s->items = nullptr;
        return s;
    }

    // Back to the spare list, with the shapes below it.
    void give_shape(StreamShape *s) noexcept {
        while (s != nullptr) {
            StreamShape *next = s->items;
            s->items = spare_;
            spare_ = s;
            s = next;
        }
    }

    void close_frame() noexcept {
        Frame &f = frames_.p[frames_.n - 1];
        if (f.own_items) give_shape(f.items);
        scratch_.n = f.skel_base;
        if (f.key_base < key_offsets_.n) key_text_.n = key_offsets_.p[f.key_base];
        key_offsets_.n = key_hashes_.n = f.key_base;
        --frames_.n;
    }

    // A finished value's error (0 none) and skeleton, handed to the frame
    // it belongs to.
    bool deliver(uint32_t e, uint32_t sk) noexcept {
        if (frames_.n == 0) {
            if (first_ == 0) first_ = e;
            return true;
        }
        Frame &P = frames_.p[frames_.n - 1];
        if (e != 0) {
            if (P.err == 0) P.err = e;
            return true;
        }
        if (P.kind == KLP_DOM_STRUCT && P.elem != nullptr && P.pre == 0) {
            StreamShape &S = *P.elem;
            const uint32_t i = key_offsets_.n - P.key_base - 1;  // this member's position
            if (P.rep && i == S.nmembers) {
                if (S.nmembers == S.mcap) {
                    const uint32_t want = S.mcap == 0 ? 8 : S.mcap * 2;
                    auto *m = want > S.mcap ? static_cast<uint32_t *>(xrealloc(S.members, sizeof(uint32_t) * want))
                                            : nullptr;
                    if (m == nullptr) return false;
                    S.members = m;
                    S.mcap = want;
                }
                S.members[S.nmembers++] = 0;
            }
            if (i < S.nmembers) {
                const uint32_t r = merge(S.members[i], sk, P.depth + 1);
                if (r == (kErr | kNoMem)) return false;
                if (r & kErr) {
                    P.err = r & ~kErr;
                    return true;
                }
                S.members[i] = r;
            }
        }
        return !P.want || scratch_.push(sk);
    }

    // A non-null leaf merged into its array's shape with every comparison.
    static uint32_t leaf_element(StreamShape &S, klp_dom_type_t kind, value_type_spec_t type,
                                 const value_unit_t &unit) noexcept {
        const bool num = kind == KLP_DOM_INTEGER || kind == KLP_DOM_FLOAT;
        const bool dt = type.family == KLP_FAMILY_DATETIME;
        if (!S.has_rep) {
            S.has_rep = true;
            S.kind = kind;
            S.datetime = dt;
            S.epoch = type.base;
            if (num) {
                const uint32_t c = unit.num_components < KLP_UNIT_MAX_COMPONENTS ? unit.num_components
                                                                                  : KLP_UNIT_MAX_COMPONENTS;
                S.unit.num_components = unit.num_components;
                std::memcpy(S.unit.components, unit.components, sizeof(value_unit_component_t) * c);
                S.dimension = dom_unit_has_dimension(S.unit);
            }
            return 0;
        }
        const bool rnum = S.kind == KLP_DOM_INTEGER || S.kind == KLP_DOM_FLOAT;
        if (rnum && num) {
            if (S.datetime != dt) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
            if (dt && S.epoch != type.base) return KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH;
            // Two units without a dimension always match.
            if (!S.dimension && !dom_unit_has_dimension(unit)) return 0;
            return dom_same_unit_values(S.unit, unit) ? 0u : uint32_t{KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH};
        }
        return S.kind != kind ? uint32_t{KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH} : 0u;
    }

    static bool same_rows(const StreamShape &R, uint32_t num, const uint32_t *rows) noexcept {
        if (R.num_rows != num) return false;
        const uint32_t m = num < KLP_DOM_MAX_ROW_LENGTHS ? num : KLP_DOM_MAX_ROW_LENGTHS;
        for (uint32_t i = 0; i < m; ++i)
            if (R.rows[i] != rows[i]) return false;
        return true;
    }

    const char *key_at(uint32_t i) const noexcept { return key_text_.p + key_offsets_.p[i]; }

    // Appends the key to text as the key checks compare it (its bytes up to
    // a NUL), ended by a NUL, and gives its length there and its hash
    // (dom_key_hash). False when out of memory.
    static bool copy_key(Vec<char> &text, const char *k, uint32_t len, uint32_t &n, uint64_t &hash) noexcept {
        if (len == 0xFFFFFFFFu) return false;
        // Room for all len bytes; the key ends at the first NUL among them.
        if (!text.reserve(len + 1)) return false;
        char *dst = text.p + text.n;
        uint64_t h = dom_key_hash_start;
        uint32_t i = 0;
        for (; i < len && k[i] != '\0'; ++i) h = dom_key_hash_step(h, dst[i] = k[i]);
        n = i;
        dst[n] = '\0';
        text.n += n + 1;
        hash = dom_key_hash_finish(h);
        return true;
    }

    // Appends a key of an open struct and its hash.
    static bool add_key(Vec<uint32_t> &offsets, Vec<char> &text, Vec<uint64_t> &hashes, const char *k,
                        uint32_t len) noexcept {
        uint32_t n = 0;
        uint64_t h = 0;
        if (!offsets.push(text.n)) return false;
        // A failure leaves no offset of a key that was never copied.
        if (!hashes.reserve(1) || !copy_key(text, k, len, n, h)) {
            --offsets.n;
            return false;
        }
        // 0 marks the empty key (which never counts); equal keys keep equal
        // hashes.
        hashes.p[hashes.n++] = n == 0 ? 0 : h | 1;
        return true;
    }

    // The key list of the frame, interned (equal lists, equal ids).
    bool intern_key_list(const Frame &f, uint32_t &id) noexcept {
        if (!started()) return false;
        const uint32_t n = key_offsets_.n - f.key_base;
        uint64_t h = mix(kKeys, n);
        for (uint32_t i = 0; i < n; ++i) h = mix(h, dom_text_hash(key_at(f.key_base + i)));
        h |= 1;
        if (!keys_table_.reserve_one()) return false;
        for (uint64_t at = (h * 0x9e3779b97f4a7c15ull) >> 20 & (keys_table_.size - 1);;
             at = (at + 1) & (keys_table_.size - 1)) {
            if (keys_table_.keys[at] == 0) {
                // Kept: the offsets of the copied keys in kept_offsets_.
                const uint32_t first = kept_offsets_.n;
                for (uint32_t i = 0; i < n; ++i) {
                    if (!kept_offsets_.push(kept_text_.n)) return false;
                    for (const char *k = key_at(f.key_base + i);; ++k) {
                        if (!kept_text_.push(*k)) return false;
                        if (*k == '\0') break;
                    }
                }
                id = forms_.n;
                if (!forms_.push({kKeys, 0, first, n, 0, h, nullptr})) return false;
                keys_table_.keys[at] = h;
                keys_table_.vals[at] = id;
                ++keys_table_.used;
                return true;
            }
            if (keys_table_.keys[at] != h) continue;
            const Form &k = forms_.p[keys_table_.vals[at]];
            bool same = k.count == n;
            for (uint32_t i = 0; same && i < n; ++i)
                same = dom_keys_equal(kept_text_.p + kept_offsets_.p[k.first + i], key_at(f.key_base + i));
            if (same) {
                id = keys_table_.vals[at];
                return true;
            }
        }
    }

    // A few keys of an open struct, pair by pair: only equal hashes need
    // the texts.
    uint32_t few_keys_unique(uint32_t from, uint32_t n) const noexcept {
        const uint64_t *const h = key_hashes_.p;
        // One bit of 64 per key, chosen by its hash (mixed once more, so
        // that keys of a byte or two spread): keys whose bits all differ
        // have different hashes, so are different keys.
        uint64_t seen = 0;
        bool alike = false;
        for (uint32_t i = from; i < from + n; ++i) {
            if (h[i] == 0) continue;  // the empty key
            const uint64_t bit = uint64_t{1} << (h[i] * 0x9E3779B97F4A7C15ull >> 58);
            alike = alike || (seen & bit) != 0;
            seen |= bit;
        }
        if (!alike) return 0;
        for (uint32_t i = from; i < from + n; ++i) {
            if (h[i] == 0) continue;  // the empty key
            for (uint32_t j = i + 1; j < from + n; ++j)
                if (h[j] == h[i] && dom_keys_equal(key_at(i), key_at(j))) return KLP_ERR_DUPLICATE_STRUCT_KEY;
        }
        return 0;
    }

    // The frame's keys as the tree's key check sees them.
    static uint32_t keys_unique(const Vec<uint32_t> &offsets, const Vec<char> &text, uint32_t from,
                                uint32_t n) noexcept {
        klp_dom_entry_t few[16] = {};
        klp_dom_entry_t *e = few;
        unique_free<klp_dom_entry_t> many;
        if (n > 16) {
            many.reset(static_cast<klp_dom_entry_t *>(xmalloc(sizeof(klp_dom_entry_t) * n)));
            if (!many) return KLP_ERR_INVALID_ARGUMENT;
            e = many.get();
        }
        for (uint32_t i = 0; i < n; ++i) e[i] = {const_cast<char *>(text.p + offsets.p[from + i]), nullptr};
        return klp_dom_keys_unique(e, n);
    }

    Vec<Frame> frames_;
    Vec<uint32_t> key_offsets_;  // keys of the open structs, in key_text_
    Vec<char> key_text_;
    Vec<uint64_t> key_hashes_;
    Vec<char> doc_text_;  // the document's keys, each ended by a NUL
    uint32_t doc_count_ = 0;
    Vec<uint64_t> doc_hashes_;  // of the non-empty ones
    Vec<uint32_t> kept_offsets_;  // keys of the interned key lists
    Vec<char> kept_text_;
    StreamShape *spare_ = nullptr;
    uint32_t leaf_ids_[2 + 10] = {};
    uint32_t first_ = 0;
};
}  // namespace

namespace klpi {

bool dom_check_one_walk = true;

uint32_t dom_check_linear(const klp_dom_node_t *node, uint32_t depth) noexcept {
    Checker c;
    return c.check(node, depth);
}

uint32_t dom_check_entries(const klp_dom_entry_t *entries, uint32_t count) noexcept {
    if (!dom_check_one_walk) {
        for (uint32_t i = 0; i < count; ++i)
            if (const uint32_t e = klp_dom_check_homogeneous(entries[i].value, 0)) return e;
        return 0;
    }
    // One checker for all: its interned forms serve every entry.
    Checker c;
    for (uint32_t i = 0; i < count; ++i)
        if (const uint32_t e = c.check(entries[i].value, 0)) return e;
    return 0;
}

}  // namespace klpi

namespace klpi {

namespace {

// A checker of type T on the heap (null when out of memory), and its end.
template <class T>
T *new_checker() noexcept {
    void *p = xmalloc(sizeof(T));
    return p != nullptr ? new (p) T() : nullptr;
}
template <class T>
void delete_checker(T *c) noexcept {
    if (c == nullptr) return;
    c->~T();
    xfree(c);
}

}  // namespace

struct DomTreeCheck : Checker {};

DomTreeCheck *dom_tree_check_create() noexcept { return new_checker<DomTreeCheck>(); }
void dom_tree_check_destroy(DomTreeCheck *c) noexcept { delete_checker(c); }

uint32_t dom_tree_check(DomTreeCheck *c, const klp_dom_node_t *value) noexcept {
    count_fast_path(fast_path::dom_early_check);
    return c->check(value, 0);
}

struct DomStreamCheck : StreamChecker {};

DomStreamCheck *dom_stream_check_create() noexcept { return new_checker<DomStreamCheck>(); }
void dom_stream_check_destroy(DomStreamCheck *c) noexcept { delete_checker(c); }

bool dom_stream_key(DomStreamCheck *c, const char *key, uint32_t len) noexcept { return c->key(key, len); }
bool dom_stream_value(DomStreamCheck *c, klp_dom_type_t kind, value_type_spec_t type, const value_unit_t &unit) noexcept {
    return c->value(kind, type, unit);
}
bool dom_stream_doc_key(DomStreamCheck *c, const char *key, uint32_t len) noexcept { return c->doc_key(key, len); }
uint32_t dom_stream_doc_keys_unique(DomStreamCheck *c) noexcept { return c->doc_keys_unique(); }
bool dom_stream_open(DomStreamCheck *c, klp_dom_type_t kind) noexcept { return c->open(kind); }
bool dom_stream_close(DomStreamCheck *c, uint32_t count, const klp_dom_dims_t *dims) noexcept {
    return c->close(count, dims);
}
uint32_t dom_stream_error(const DomStreamCheck *c) noexcept { return c->error(); }
bool dom_stream_in_plain_array(const DomStreamCheck *c) noexcept { return c->in_plain_array(); }
bool dom_stream_ignores_leaves(const DomStreamCheck *c) noexcept { return c->ignores_leaves(); }

}  // namespace klpi
