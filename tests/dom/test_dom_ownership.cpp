// Ownership in document trees: adds that fail, self-insertion, unit records,
// deep trees and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../int/int_oracle.h"
#include "dom_fixture.h"
#include "kelpix_dom.h"
#include "klp_dom_impl.h"
#include "test_support.h"

using namespace klpx_test;

namespace {

// A counted unit record that the test holds one reference to; nodes given
// it take their own. Its count tells whether a node released it, that is,
// whether the node was destroyed.
class TracedUnit {
public:
    // The text makes a counted record rather than one of the statics; a new record starts with
    // refs at 1, and that reference belongs to this object until the destructor releases it.
    TracedUnit() {
        bool ok = false;
        rec_ = klp_dom_unit_get(klp_parse_unit("k~g", &ok), "kilogram", 8);
        EXPECT_TRUE(ok);
        EXPECT_NE(rec_, nullptr);
    }
    // This runs after every node made here has been destroyed, so the record is freed only by the
    // test's own reference.
    ~TracedUnit() { klp_dom_unit_release(rec_); }
    TracedUnit(const TracedUnit &) = delete;
    TracedUnit &operator=(const TracedUnit &) = delete;

    // A new leaf node holding a reference.
    klp_dom_node_t *node() {
        // klp_dom_node_take_unit adds one reference to rec_, so each call raises holders() by one
        // until the node is destroyed.
        klp_dom_node_t *n = klp_dom_node_from_i64(1);
        EXPECT_TRUE(klp_dom_node_take_unit(n, rec_));
        return n;
    }
    // refs minus the test's own reference: for example, refs of 3 means two live nodes still hold
    // the record.
    uint32_t holders() const { return rec_->refs - 1; }

private:
    klp_dom_unit_t *rec_ = nullptr;
};

// Before each refused add, unit.node() has already raised holders() to 3. The add must destroy the
// child it was given, which brings the count back to 2; a leaked child would leave it at 3.
TEST(DomAdd, RefusedChildrenAreDestroyed) {
    TracedUnit unit;
    NodePtr s(klp_dom_node_alloc(KLP_DOM_STRUCT));
    NodePtr a(klp_dom_node_alloc(KLP_DOM_ARRAY));
    NodePtr i(klp_dom_node_from_u8(1));
    DocPtr d(klp_dom_doc_create());
    ASSERT_TRUE(klp_dom_struct_add(s.get(), "k", 1, unit.node()));
    ASSERT_TRUE(klp_dom_doc_add(d.get(), "k", 1, unit.node()));
    ASSERT_EQ(unit.holders(), 2u);

    // The child argument is built before the add runs, so this check sees whether the failed add
    // freed it.
    const auto refused = [&](const char *what, bool result) {
        EXPECT_FALSE(result) << what;
        EXPECT_EQ(unit.holders(), 2u) << what << ": the child was not destroyed";
    };
    refused("duplicate struct key", klp_dom_struct_add(s.get(), "k", 1, unit.node()));
    // Only the first byte is passed, so the key equals the existing "k" and is a duplicate.
    refused("first byte of \"kx\" is the key \"k\"", klp_dom_struct_add(s.get(), "kx", 1, unit.node()));
    refused("null key", klp_dom_struct_add(s.get(), nullptr, 1, unit.node()));
    // The checked forms refuse an empty key whether the pointer is set or not.
    refused("empty key", klp_dom_struct_add(s.get(), "x", 0, unit.node()));
    refused("key length 0xFFFFFFFF", klp_dom_struct_add(s.get(), "x", 0xFFFFFFFFu, unit.node()));
    refused("struct add to an array", klp_dom_struct_add(a.get(), "x", 1, unit.node()));
    refused("struct add to null", klp_dom_struct_add(nullptr, "x", 1, unit.node()));
    refused("duplicate document key", klp_dom_doc_add(d.get(), "k", 1, unit.node()));
    refused("null document", klp_dom_doc_add(nullptr, "x", 1, unit.node()));
    refused("empty document key", klp_dom_doc_add(d.get(), "", 0, unit.node()));
    refused("append to a struct", klp_dom_array_append(s.get(), unit.node()));
    refused("append to an integer", klp_dom_array_append(i.get(), unit.node()));
    refused("append to null", klp_dom_array_append(nullptr, unit.node()));
    // The nocheck forms still refuse an oversized length, a null key with a nonzero length, the
    // wrong container type and a null container, and they destroy the child in each case.
    refused("nocheck key length 0xFFFFFFFF", klp_dom_struct_add_nocheck(s.get(), "x", 0xFFFFFFFFu, unit.node()));
    refused("nocheck null key", klp_dom_doc_add_nocheck(d.get(), nullptr, 2, unit.node()));
    refused("nocheck append to a struct", klp_dom_array_append_nocheck(s.get(), unit.node()));
    refused("nocheck into null", klp_dom_doc_add_nocheck(nullptr, "x", 1, unit.node()));
    // A null child is refused, and there is nothing to destroy.
    EXPECT_FALSE(klp_dom_struct_add(s.get(), "y", 1, nullptr));
    EXPECT_FALSE(klp_dom_array_append(a.get(), nullptr));
    // No refused add changed either container.
    EXPECT_EQ(klp_dom_struct_count(s.get()), 1u);
    EXPECT_EQ(klp_dom_doc_count(d.get()), 1u);

    // Keys compare by length and bytes; the unchecked form allows repeats
    // and an empty key.
    EXPECT_TRUE(klp_dom_struct_add(s.get(), "kk", 2, unit.node()));
    // "kk" with length 2 differs from "k" with length 1, so it is accepted and the holders rise to
    // 3.
    EXPECT_EQ(unit.holders(), 3u);
    // The nocheck form skips the duplicate check, so a second "k" member is stored.
    EXPECT_TRUE(klp_dom_struct_add_nocheck(s.get(), "k", 1, unit.node()));
    // A null key with length 0 is allowed here and is stored as an empty string at index 1, after
    // "k".
    EXPECT_TRUE(klp_dom_doc_add_nocheck(d.get(), nullptr, 0, unit.node()));
    EXPECT_STREQ(klp_dom_doc_entries(d.get())[1].key, "");
    EXPECT_EQ(unit.holders(), 5u);
    // s holds three unit nodes ("k", "kk" and the repeated "k") and d holds two ("k" and "").
    // Destroying both releases all five references.
    s.reset();
    d.reset();
    EXPECT_EQ(unit.holders(), 0u);
}

// The document owns s and a. A refused self-insertion must not destroy the child here, because the
// child is the container itself and is still owned by d.
TEST(DomAdd, SelfInsertionIsRefusedAndDestroysNothing) {
    TracedUnit unit;
    DocPtr d(klp_dom_doc_create());
    klp_dom_node_t *s = dom_struct({{"a", unit.node()}});
    klp_dom_node_t *a = dom_array({unit.node()});
    ASSERT_TRUE(klp_dom_doc_add(d.get(), "s", 1, s));
    ASSERT_TRUE(klp_dom_doc_add(d.get(), "a", 1, a));
    // Both the checked and nocheck forms refuse to put a node inside itself.
    EXPECT_FALSE(klp_dom_struct_add(s, "b", 1, s));
    EXPECT_FALSE(klp_dom_struct_add_nocheck(s, "b", 1, s));
    EXPECT_FALSE(klp_dom_array_append(a, a));
    EXPECT_FALSE(klp_dom_array_append_nocheck(a, a));
    // Still whole and reachable; the document frees each node once.
    EXPECT_EQ(klp_dom_lookup(d.get(), "s"), s);
    EXPECT_EQ(klp_dom_lookup(d.get(), "a"), a);
    EXPECT_EQ(klp_dom_node_type(s), KLP_DOM_STRUCT);
    // The array's first element is still present after the refused appends.
    EXPECT_NE(klp_dom_lookup(d.get(), "a[0]"), nullptr);
    // These two references are s's member "a" and a's single element. Neither was released by the
    // refusals.
    EXPECT_EQ(unit.holders(), 2u);
    // If a refused insert had linked a node into itself, destroying the document would visit it
    // twice.
    d.reset();
    EXPECT_EQ(unit.holders(), 0u);
}

// Entry i of expect_cap is the capacity after i+1 adds. The first add allocates 8 slots, and the
// ninth add (i = 8) finds them full and doubles to 16.
TEST(DomAdd, CapacityStartsAtEightAndDoubles) {
    NodePtr a(klp_dom_node_alloc(KLP_DOM_ARRAY));
    NodePtr s(klp_dom_node_alloc(KLP_DOM_STRUCT));
    DocPtr d(klp_dom_doc_create());
    const uint32_t expect_cap[] = {8, 8, 8, 8, 8, 8, 8, 8, 16, 16};
    for (uint32_t i = 0; i < 10; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_TRUE(klp_dom_array_append(a.get(), klp_dom_node_from_u32(i)));
        ASSERT_TRUE(klp_dom_struct_add(s.get(), key.data(), static_cast<uint32_t>(key.size()), klp_dom_node_from_u32(i)));
        ASSERT_TRUE(klp_dom_doc_add(d.get(), key.data(), static_cast<uint32_t>(key.size()), klp_dom_node_from_u32(i)));
        // These checks read the internal capacity fields directly, so they depend on the layout in
        // klp_dom_impl.h.
        EXPECT_EQ(a->val.arr.cap, expect_cap[i]);
        EXPECT_EQ(s->val.members.cap, expect_cap[i]);
        EXPECT_EQ(d->cap, expect_cap[i]);
    }
    uint32_t v = 0;
    ASSERT_TRUE(klp_dom_get_u32(klp_dom_array_at(a.get(), 9), &v));
    EXPECT_EQ(v, 9u);
    ASSERT_TRUE(klp_dom_get_u32(klp_dom_struct_get(s.get(), "k9"), &v));
    EXPECT_EQ(v, 9u);
    // Entries keep insertion order, so index 3 holds the fourth key added.
    EXPECT_STREQ(klp_dom_struct_entries(s.get())[3].key, "k3");
    // Out-of-range indexes, missing keys, null keys and accessors used on the wrong container type
    // all return null, or 0 for counts.
    EXPECT_EQ(klp_dom_array_at(a.get(), 10), nullptr);
    EXPECT_EQ(klp_dom_struct_get(s.get(), "k10"), nullptr);
    EXPECT_EQ(klp_dom_struct_get(a.get(), "k1"), nullptr);
    EXPECT_EQ(klp_dom_struct_get(s.get(), nullptr), nullptr);
    EXPECT_EQ(klp_dom_array_at(s.get(), 0), nullptr);
    EXPECT_EQ(klp_dom_struct_count(a.get()), 0u);
    EXPECT_EQ(klp_dom_array_count(s.get()), 0u);
    EXPECT_EQ(klp_dom_struct_entries(a.get()), nullptr);
}

TEST(DomRecords, NodesDocumentsAndTexts) {
    NodePtr n(klp_dom_node_alloc(KLP_DOM_FLOAT));
    ASSERT_NE(n, nullptr);
    // A node from klp_dom_node_alloc starts with the default unit, an all-zero value type and no
    // dimension record.
    EXPECT_EQ(n->unit, &klp_dom_unit_default);
    EXPECT_EQ(n->value_type.family | n->value_type.width | n->value_type.base, 0u);
    EXPECT_EQ(n->ext.dims, nullptr);
    EXPECT_EQ(klp_dom_node_alloc(static_cast<klp_dom_type_t>(10)), nullptr);
    // klp_dom_is_null is false for a null pointer, but klp_dom_node_type reports KLP_DOM_NULL for
    // one.
    NodePtr nul(klp_dom_node_alloc(KLP_DOM_NULL));
    EXPECT_TRUE(klp_dom_is_null(nul.get()));
    EXPECT_FALSE(klp_dom_is_null(n.get()));
    EXPECT_FALSE(klp_dom_is_null(nullptr));
    EXPECT_EQ(klp_dom_node_type(nullptr), KLP_DOM_NULL);

    // Each integer maker records a family and a width, with base 0, and stores the value in
    // int_val. Unsigned values narrower than 64 bits are zero-extended (0xFFFFFFFF stays
    // 4294967295), while ~0 from from_u64 reads back as -1 through the signed field.
    const struct {
        klp_dom_node_t *(*make)();
        uint32_t family, width;
        int64_t payload;
    } makers[] = {
        {[] { return klp_dom_node_from_i64(-2); }, KLP_FAMILY_SINT, 64, -2},
        {[] { return klp_dom_node_from_u64(~0ull); }, KLP_FAMILY_UINT, 64, -1},
        {[] { return klp_dom_node_from_i32(-2); }, KLP_FAMILY_SINT, 32, -2},
        {[] { return klp_dom_node_from_u32(0xFFFFFFFFu); }, KLP_FAMILY_UINT, 32, 0xFFFFFFFFll},
        {[] { return klp_dom_node_from_i16(-2); }, KLP_FAMILY_SINT, 16, -2},
        {[] { return klp_dom_node_from_u16(0xFFFF); }, KLP_FAMILY_UINT, 16, 0xFFFF},
        {[] { return klp_dom_node_from_i8(-2); }, KLP_FAMILY_SINT, 8, -2},
        {[] { return klp_dom_node_from_u8(0xFF); }, KLP_FAMILY_UINT, 8, 0xFF},
    };
    for (const auto &m : makers) {
        NodePtr made(m.make());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->type, KLP_DOM_INTEGER);
        EXPECT_EQ(made->value_type.family, m.family);
        EXPECT_EQ(made->value_type.width, m.width);
        EXPECT_EQ(made->value_type.base, 0u);
        EXPECT_EQ(made->val.int_val, m.payload);
        // Integer makers use klp_dom_unit_none, unlike klp_dom_node_alloc, which uses
        // klp_dom_unit_default.
        EXPECT_EQ(made->unit, &klp_dom_unit_none);
    }

    // klp_dom_strdup copies exactly len bytes, including an embedded NUL, and adds a terminator;
    // the check compares all 5 bytes.
    char *t = klp_dom_strdup("ab\0c", 4);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, 5), std::string("ab\0c\0", 5));
    klp_dom_free_string(t);
    // A null source is accepted only with length 0 and yields an allocated empty string. A length
    // of 1 with a null source, or 0xFFFFFFFF with any source, gives null.
    t = klp_dom_strdup(nullptr, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");
    klp_dom_free_string(t);
    EXPECT_EQ(klp_dom_strdup(nullptr, 1), nullptr);
    EXPECT_EQ(klp_dom_strdup("x", 0xFFFFFFFFu), nullptr);
    // The free and destroy calls here accept a null pointer and do nothing.
    klp_dom_free_string(nullptr);

    DocPtr d(klp_dom_doc_create());
    EXPECT_EQ(klp_dom_doc_count(d.get()), 0u);
    // An empty document has no entry array yet, so klp_dom_doc_entries returns null.
    EXPECT_EQ(klp_dom_doc_entries(d.get()), nullptr);
    EXPECT_EQ(klp_dom_doc_get_parse_error(d.get()), KLP_ERR_NONE);
    // The getter returns the parse_error field as stored; a null document reports KLP_ERR_NONE.
    d->parse_error = KLP_ERR_DUPLICATE_STRUCT_KEY;
    EXPECT_EQ(klp_dom_doc_get_parse_error(d.get()), KLP_ERR_DUPLICATE_STRUCT_KEY);
    EXPECT_EQ(klp_dom_doc_get_parse_error(nullptr), KLP_ERR_NONE);
    EXPECT_EQ(klp_dom_doc_count(nullptr), 0u);
    klp_dom_doc_destroy(nullptr);
    klp_dom_node_destroy(nullptr);

    // Two rows of one element each give 2 dimensions, and a flat array gives 1. An empty array and
    // a node that is not an array both give 0.
    NodePtr arr(dom_rows({{dom_int(1)}, {dom_int(2)}}));
    EXPECT_EQ(klp_dom_array_dims(arr.get()), 2u);
    NodePtr one(dom_array({dom_int(1)}));
    EXPECT_EQ(klp_dom_array_dims(one.get()), 1u);
    NodePtr bare(klp_dom_node_alloc(KLP_DOM_ARRAY));
    EXPECT_EQ(klp_dom_array_dims(bare.get()), 0u);
    EXPECT_EQ(klp_dom_array_dims(n.get()), 0u);
}

TEST(DomUnitRecords, StaticsCountedRecordsAndComparison) {
    bool ok = false;
    const value_unit_t m = klp_parse_unit("m", &ok);
    ASSERT_TRUE(ok);
    const value_unit_t empty{};
    // Without a text, klp_unit_no_unit maps to the static default record and a zero-initialised
    // unit maps to the static none record; neither is allocated.
    EXPECT_EQ(klp_dom_unit_get(klp_unit_no_unit, nullptr, 0), &klp_dom_unit_default);
    EXPECT_EQ(klp_dom_unit_get(empty, nullptr, 0), &klp_dom_unit_none);
    // With a text even the "no unit" unit gets a record of its own.
    klp_dom_unit_t *nt = klp_dom_unit_get(klp_unit_no_unit, "none", 4);
    ASSERT_NE(nt, nullptr);
    EXPECT_NE(nt, &klp_dom_unit_default);
    EXPECT_EQ(nt->refs, 1u);
    EXPECT_STREQ(nt->src, "none");
    EXPECT_EQ(nt->src_len, 4u);
    klp_dom_unit_release(nt);

    klp_dom_unit_t *r = klp_dom_unit_get(m, nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->refs, 1u);
    // klp_dom_unit_is compares both the unit and the text, so a record without text does not match
    // the text "m".
    EXPECT_TRUE(klp_dom_unit_is(r, m, nullptr, 0));
    EXPECT_FALSE(klp_dom_unit_is(r, m, "m", 1));
    EXPECT_FALSE(klp_dom_unit_is(r, klp_unit_no_unit, nullptr, 0));
    klp_dom_unit_t *rt = klp_dom_unit_get(m, "metre", 5);
    // klp_dom_unit_same compares the text bytes and length exactly. A case change, an extra byte
    // or a missing text each fail the match.
    EXPECT_TRUE(klp_dom_unit_same(rt, m, "metre", 5));
    EXPECT_FALSE(klp_dom_unit_same(rt, m, "metres", 6));
    EXPECT_FALSE(klp_dom_unit_same(rt, m, "metrE", 5));
    EXPECT_FALSE(klp_dom_unit_same(rt, m, nullptr, 0));
    klp_dom_unit_release(rt);
    // Component order counts here, unlike unit equality.
    const value_unit_t ms = klp_parse_unit("m*s", &ok);
    const value_unit_t sm = klp_parse_unit("s*m", &ok);
    klp_dom_unit_t *rms = klp_dom_unit_get(ms, nullptr, 0);
    EXPECT_TRUE(klp_dom_unit_same(rms, ms, nullptr, 0));
    EXPECT_FALSE(klp_dom_unit_same(rms, sm, nullptr, 0));
    klp_dom_unit_release(rms);

    // Nodes share one record; the last release frees it.
    NodePtr a(klp_dom_node_from_i64(1)), b(klp_dom_node_from_i64(2));
    ASSERT_TRUE(klp_dom_node_take_unit(a.get(), r));
    ASSERT_TRUE(klp_dom_node_take_unit(b.get(), r));
    EXPECT_EQ(r->refs, 3u);
    // Destroying a node releases its unit reference.
    a.reset();
    EXPECT_EQ(r->refs, 2u);
    // Replacing a node's unit drops its old reference.
    ASSERT_TRUE(klp_dom_node_take_unit(b.get(), const_cast<klp_dom_unit_t *>(&klp_dom_unit_none)));
    EXPECT_EQ(r->refs, 1u);
    // A count at its top refuses another reference.
    r->refs = 0xFFFFFFFFu;
    EXPECT_FALSE(klp_dom_unit_ref(r));
    NodePtr c(klp_dom_node_from_i64(3));
    EXPECT_FALSE(klp_dom_node_take_unit(c.get(), r));
    EXPECT_EQ(c->unit, &klp_dom_unit_none);
    // The count is restored to 1 so that this release frees the record.
    r->refs = 1;
    klp_dom_unit_release(r);
    // Statics are never counted.
    EXPECT_TRUE(klp_dom_unit_ref(const_cast<klp_dom_unit_t *>(&klp_dom_unit_default)));
    klp_dom_unit_release(const_cast<klp_dom_unit_t *>(&klp_dom_unit_default));
    EXPECT_EQ(klp_dom_unit_default.refs, 0u);
    EXPECT_FALSE(klp_dom_unit_ref(nullptr));
}

// A chain of `depth` containers, each holding the next, alternating arrays
// and structs, around a string.
klp_dom_node_t *deep_chain(uint32_t depth) {
    // Containers alternate starting with an array at i = 0, so the innermost container is an
    // array. Each container becomes the only owner of the chain below it.
    klp_dom_node_t *n = dom_text(KLP_DOM_STRING, "bottom");
    for (uint32_t i = 0; i < depth; ++i) {
        klp_dom_node_t *c = klp_dom_node_alloc(i % 2 ? KLP_DOM_STRUCT : KLP_DOM_ARRAY);
        const bool ok = i % 2 ? klp_dom_struct_add_nocheck(c, "k", 1, n) : klp_dom_array_append_nocheck(c, n);
        // A refused add has already destroyed n, the chain built so far, so only the empty
        // container c is left to free.
        if (!ok) {
            klp_dom_node_destroy(c);
            return nullptr;
        }
        n = c;
    }
    return n;
}

// A chain a million levels deep has to be torn down without recursion, or the destroy would
// exhaust the stack.
TEST(DomDestroy, AMillionNestedContainersWithoutRecursion) {
    klp_dom_node_t *chain = deep_chain(1000000);
    ASSERT_NE(chain, nullptr);
    klp_dom_node_destroy(chain);
    // Inside a document, beside wide and shared nodes.
    DocPtr d(klp_dom_doc_create());
    ASSERT_TRUE(klp_dom_doc_add(d.get(), "deep", 4, deep_chain(1000000)));
    // 2^200 fits the 256-bit unsigned type.
    IntPtr big = make_int(mpz_class(1) << 200);
    klp_dom_node_t *w = klp_dom_node_from_bigint(big.get(), {KLP_FAMILY_UINT, 256, 0}, klp_unit_no_unit);
    ASSERT_NE(w, nullptr);
    // Once klp_dom_node_from_bigint succeeds, the node owns the integer, so the IntPtr gives it up
    // to avoid a double free.
    big.release();
    ASSERT_TRUE(klp_dom_doc_add(d.get(), "wide", 4, w));
    TracedUnit unit;
    ASSERT_TRUE(klp_dom_doc_add(d.get(), "tree", 4,
                                dom_struct({{"x", dom_rows({{unit.node(), unit.node()}, {unit.node()}})},
                                            {"y", unit.node()}})));
    // Three unit nodes sit in the rows under "x" and one is at "y".
    EXPECT_EQ(unit.holders(), 4u);
    d.reset();
    EXPECT_EQ(unit.holders(), 0u);
}

// Runs `add` with its n-th allocation failing, for every n until it
// succeeds: each failure must leave the container as it was and destroy the
// child.
template <class Setup, class Add, class Count>
void add_fails_cleanly(const char *what, Setup setup, Add add, Count count) {
    // Each round builds a fresh container and child and sets the failure point n only around the
    // add, so setup and unit.node() allocate normally. Rounds continue with a higher n until the
    // add succeeds.
    TracedUnit unit;
    int failures = 0;
    for (long n = 0;; ++n) {
        auto container = setup();
        const uint32_t before = count(container.get());
        klp_dom_node_t *child = unit.node();
        bool ok;
        {
            FailAllocAfter guard(n);
            ok = add(container.get(), child);
        }
        if (ok) {
            EXPECT_EQ(count(container.get()), before + 1) << what;
            break;
        }
        ++failures;
        // A failed add leaves the count unchanged. holders() dropping from 1 to 0 shows that the
        // child was destroyed.
        EXPECT_EQ(count(container.get()), before) << what;
        EXPECT_EQ(unit.holders(), 0u) << what << ": child not destroyed after allocation failure " << n;
    }
    // With no failures, the add never allocated, and the test would not have exercised any failure
    // path.
    EXPECT_GE(failures, 1) << what << ": no allocation was made";
}

// These helpers build containers with distinct keys or values, so the later add of "new" is never
// a duplicate.
NodePtr struct_with(uint32_t members) {
    NodePtr s(klp_dom_node_alloc(KLP_DOM_STRUCT));
    for (uint32_t i = 0; i < members; ++i) {
        const std::string key = "m" + std::to_string(i);
        EXPECT_TRUE(klp_dom_struct_add(s.get(), key.data(), static_cast<uint32_t>(key.size()), dom_int(i)));
    }
    return s;
}
NodePtr array_with(uint32_t items) {
    NodePtr a(klp_dom_node_alloc(KLP_DOM_ARRAY));
    for (uint32_t i = 0; i < items; ++i) EXPECT_TRUE(klp_dom_array_append(a.get(), dom_int(i)));
    return a;
}
DocPtr doc_with(uint32_t entries) {
    DocPtr d(klp_dom_doc_create());
    for (uint32_t i = 0; i < entries; ++i) {
        const std::string key = "e" + std::to_string(i);
        EXPECT_TRUE(klp_dom_doc_add(d.get(), key.data(), static_cast<uint32_t>(key.size()), dom_int(i)));
    }
    return d;
}

// Sizes 0, 8 and 16 force the add to allocate entry storage: first at 0, and by doubling when 8 or
// 16 slots are full. Size 3 still has spare slots.
TEST(DomAllocFailure, AddsDestroyTheChildAndKeepTheContainer) {
    // Empty containers (first array) and full ones (growth) alike.
    for (uint32_t have : {0u, 3u, 8u, 16u}) {
        SCOPED_TRACE("container of " + std::to_string(have));
        const auto scount = [](klp_dom_node_t *s) { return klp_dom_struct_count(s); };
        const auto acount = [](klp_dom_node_t *a) { return klp_dom_array_count(a); };
        const auto dcount = [](klp_dom_doc_t *d) { return klp_dom_doc_count(d); };
        add_fails_cleanly("struct_add", [&] { return struct_with(have); },
                          [](klp_dom_node_t *s, klp_dom_node_t *c) { return klp_dom_struct_add(s, "new", 3, c); },
                          scount);
        add_fails_cleanly("struct_add_nocheck", [&] { return struct_with(have); },
                          [](klp_dom_node_t *s, klp_dom_node_t *c) { return klp_dom_struct_add_nocheck(s, "new", 3, c); },
                          scount);
        add_fails_cleanly("doc_add", [&] { return doc_with(have); },
                          [](klp_dom_doc_t *d, klp_dom_node_t *c) { return klp_dom_doc_add(d, "new", 3, c); }, dcount);
        add_fails_cleanly("doc_add_nocheck", [&] { return doc_with(have); },
                          [](klp_dom_doc_t *d, klp_dom_node_t *c) { return klp_dom_doc_add_nocheck(d, "new", 3, c); },
                          dcount);
        // Appends are tried only where storage must grow, because add_fails_cleanly needs at least
        // one allocation to fail.
        if (have % 8 == 0) {
            add_fails_cleanly("array_append", [&] { return array_with(have); },
                              [](klp_dom_node_t *a, klp_dom_node_t *c) { return klp_dom_array_append(a, c); }, acount);
            add_fails_cleanly("array_append_nocheck", [&] { return array_with(have); },
                              [](klp_dom_node_t *a, klp_dom_node_t *c) { return klp_dom_array_append_nocheck(a, c); },
                              acount);
        }
    }
}

TEST(DomAllocFailure, MakersReturnNullAndLeakNothing) {
    // for_each_alloc_failure returns how many failing rounds came before the maker succeeded.
    // NodePtr frees each success, and each failure must return null.
    const auto all_fail_then_succeed = [](const char *what, auto make) {
        const int failures = for_each_alloc_failure([&] {
            NodePtr n(make());
            return n != nullptr;
        });
        EXPECT_GE(failures, 1) << what;
    };
    all_fail_then_succeed("node_alloc", [] { return klp_dom_node_alloc(KLP_DOM_STRUCT); });
    all_fail_then_succeed("from_i64", [] { return klp_dom_node_from_i64(1); });
    all_fail_then_succeed("from_u64", [] { return klp_dom_node_from_u64(1); });
    all_fail_then_succeed("from_i32", [] { return klp_dom_node_from_i32(1); });
    all_fail_then_succeed("from_u32", [] { return klp_dom_node_from_u32(1); });
    all_fail_then_succeed("from_i16", [] { return klp_dom_node_from_i16(1); });
    all_fail_then_succeed("from_u16", [] { return klp_dom_node_from_u16(1); });
    all_fail_then_succeed("from_i8", [] { return klp_dom_node_from_i8(1); });
    all_fail_then_succeed("from_u8", [] { return klp_dom_node_from_u8(1); });

    // The big-integer maker with a counted unit record (two allocations):
    // after a failure the caller still owns the integer.
    bool ok = false;
    const value_unit_t m = klp_parse_unit("m", &ok);
    ASSERT_TRUE(ok);
    const mpz_class value = (mpz_class(1) << 100) + 3;
    int bigint_failures = 0;
    // The k-th allocation fails. On failure the caller still owns b and its value must be
    // unchanged. On success the node owns it, so it is released before the node is destroyed.
    for (long k = 0;; ++k) {
        IntPtr b = make_int(value);
        klp_dom_node_t *n;
        {
            FailAllocAfter guard(k);
            n = klp_dom_node_from_bigint(b.get(), {KLP_FAMILY_UINT, 128, 0}, m);
        }
        if (n != nullptr) {
            b.release();
            EXPECT_EQ(to_mpz(klp_dom_get_bigint(n)), value);
            klp_dom_node_destroy(n);
            break;
        }
        ++bigint_failures;
        EXPECT_EQ(to_mpz(b.get()), value);
    }
    // Exactly two allocations can fail: the node and the counted unit record.
    EXPECT_EQ(bigint_failures, 2);

    EXPECT_GE(for_each_alloc_failure([] {
                  DocPtr d(klp_dom_doc_create());
                  return d != nullptr;
              }),
              1);
    EXPECT_GE(for_each_alloc_failure([] {
                  char *s = klp_dom_strdup("abc", 3);
                  klp_dom_free_string(s);
                  return s != nullptr;
              }),
              1);
    // A unit with text needs two allocations, and a failure in either must leave nothing behind.
    EXPECT_EQ(for_each_alloc_failure([&] {
                  klp_dom_unit_t *u = klp_dom_unit_get(m, "metre", 5);
                  klp_dom_unit_release(u);
                  return u != nullptr;
              }),
              2);
}

TEST(DomAllocFailure, TextAndWideFloatFailCleanly) {
    const mpz_class huge = (mpz_class(1) << 1000) + 1;
    IntPtr b = make_int(huge);
    // 4000 bits easily hold 2^1000 + 1.
    NodePtr wide(klp_dom_node_from_bigint(b.get(), {KLP_FAMILY_UINT, 4000, 0}, klp_unit_no_unit));
    ASSERT_NE(wide, nullptr);
    b.release();
    NodePtr narrow(klp_dom_node_from_i64(-42));
    // klp_dom_int_to_str is checked under each allocation failure for both the wide form and the
    // 64-bit form.
    for (const klp_dom_node_t *n : {wide.get(), narrow.get()}) {
        EXPECT_GE(for_each_alloc_failure([&] {
                      char *s = klp_dom_int_to_str(n, 10);
                      klp_dom_free_string(s);
                      return s != nullptr;
                  }),
                  1);
    }
    // The float of a wide integer needs no memory.
    double d = 5;
    {
        // FailAllocAfter(0) fails the very first allocation, so klp_dom_get_float must make none.
        FailAllocAfter guard(0);
        ASSERT_TRUE(klp_dom_get_float(wide.get(), &d));
    }
    // A double has a 53-bit significand, so the +1 is lost and 2^1000 + 1 converts to exactly
    // 2^1000.
    EXPECT_EQ(d, std::ldexp(1.0, 1000));
}

}  // namespace
