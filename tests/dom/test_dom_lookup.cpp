// Lookup by key path over small hand-built trees.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dom_fixture.h"
#include "kelpix_dom.h"

using namespace klpx_test;

namespace {

// What a path finds: nothing, or an integer node with this value.
struct PathCase {
    // Passed to the lookup as a C string, so each case's key path ends at its first zero byte.
    std::string path;
    // When empty, the lookup must return null; otherwise it must return a node that reads back as
    // a 64-bit integer equal to this.
    std::optional<int64_t> value;
};

// An ASSERT failing inside returns from this function, so the cases after it in the same list go
// unchecked; SCOPED_TRACE names the path of the case that failed.
void expect_paths(const klp_dom_doc_t *doc, const std::vector<PathCase> &cases) {
    for (const PathCase &c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        klp_dom_node_t *n = klp_dom_lookup(doc, c.path.c_str());
        if (!c.value) {
            EXPECT_EQ(n, nullptr);
            continue;
        }
        int64_t v = 0;
        ASSERT_NE(n, nullptr);
        ASSERT_TRUE(klp_dom_get_i64(n, &v));
        EXPECT_EQ(v, *c.value);
    }
}

// .a={.b=[{.c=7;}];}; .v=[1,2,3]; .m=[1,2]/[3,4]; .x=5; .s="t";
DocPtr mixed_tree() {
    return dom_doc({
        {"a", dom_struct({{"b", dom_array({dom_struct({{"c", dom_int(7)}})})}})},
        {"v", dom_array({dom_int(1), dom_int(2), dom_int(3)})},
        {"m", dom_rows({{dom_int(1), dom_int(2)}, {dom_int(3), dom_int(4)}})},
        {"x", dom_int(5)},
        {"s", dom_text(KLP_DOM_STRING, "t")},
        {"e", dom_struct({})},
        {std::string(255, 'k'), dom_int(255)},
    });
}

TEST(DomLookup, SegmentsIndexesAndTheirFailures) {
    DocPtr doc = mixed_tree();
    // A named nullopt lets each brace-built PathCase below take "nothing" as its value.
    const std::nullopt_t none = std::nullopt;
    // The leading dot is optional and zero-padded indexes such as [00] are read as their number.
    // The 255-byte key is found, while every 256-byte segment is refused even where a key could
    // match.
    expect_paths(doc.get(), {
        {"x", 5}, {".x", 5}, {"a.b[0].c", 7}, {".a.b[0].c", 7}, {"a.b[00].c", 7},
        {"v[2]", 3}, {"v[0]", 1}, {"m[1][1]", 4}, {"m[0][1]", 2}, {"m[1][0]", 3},
        {std::string(255, 'k'), 255}, {"." + std::string(255, 'k'), 255},
        // Empty segments and a leading index.
        {"", none}, {".", none}, {"..x", none}, {"a..b", none}, {"a.", none}, {"a.b.", none},
        {"[0]", none}, {".[0]", none},
        // Malformed indexes.
        {"v[]", none}, {"v[x]", none}, {"v[-1]", none}, {"v[+1]", none}, {"v[ 1]", none}, {"v[1", none},
        {"v[1]]", none}, {"v[1]x", none}, {"a.b[0]c", none}, {"v]", none},
        // Indexes out of range, also beyond 32 bits: refused, never wrapped.
        {"v[3]", none}, {"v[4294967295]", none}, {"v[4294967296]", none}, {"v[4294967297]", none},
        {"v[99999999999999999999]", none}, {"v[18446744073709551617]", none},
        // A multi-row array takes row and column.
        {"m[1]", none}, {"m[2][0]", none}, {"m[0][2]", none}, {"m[1][1][0]", none},
        // Indexes on a non-array, members of a non-struct, absent keys.
        {"x[0]", none}, {"a[0]", none}, {"v[0][0]", none}, {"x.y", none}, {"s.t", none}, {"e.z", none},
        {"a.c", none}, {"A", none}, {"a.b.c", none}, {"y", none},
        // 256-byte segment.
        {std::string(256, 'k'), none}, {"a." + std::string(256, 'b'), none},
    });
    // The path walk must return the very node that a member lookup on "a" then "b" returns, not an
    // equal copy.
    EXPECT_EQ(klp_dom_lookup(doc.get(), "a.b"), klp_dom_struct_get(klp_dom_lookup(doc.get(), "a"), "b"));
    EXPECT_EQ(klp_dom_lookup(nullptr, "x"), nullptr);
    EXPECT_EQ(klp_dom_lookup(doc.get(), nullptr), nullptr);
}

// With 33 nested arrays, "d" plus 32 [0] indexes descends to the innermost array, the one holding
// 9. A 33rd index, which would reach the 9, must be refused instead.
TEST(DomLookup, AtMost32IndexesPerSegment) {
    // 33 arrays nested in one another around the value 9.
    klp_dom_node_t *n = dom_int(9);
    for (int i = 0; i < 33; ++i) n = dom_array({n});
    DocPtr doc = dom_doc({{"d", n}});
    std::string idx32, idx33;
    for (int i = 0; i < 32; ++i) idx32 += "[0]";
    idx33 = idx32 + "[0]";
    klp_dom_node_t *at32 = klp_dom_lookup(doc.get(), ("d" + idx32).c_str());
    ASSERT_NE(at32, nullptr);
    EXPECT_EQ(klp_dom_node_type(at32), KLP_DOM_ARRAY);
    EXPECT_EQ(klp_dom_lookup(doc.get(), ("d" + idx33).c_str()), nullptr);
}

// In m every row has one element, so rows 8 and 9 past the first eight are still found. In u the
// first row has two elements and the rest one, and the lookup must find nothing in rows 8 and 9.
TEST(DomLookup, RowsBeyondTheRecordedEightUseTheCommonLength) {
    // .m=[0]/[1]/[2]/[3]/[4]/[5]/[6]/[7]/[8]/[9];
    std::vector<std::vector<klp_dom_node_t *>> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({dom_int(i)});
    // .u=[0,1]/[2]/.../[10]; rows of unequal length among the first eight.
    std::vector<std::vector<klp_dom_node_t *>> uneven;
    uneven.push_back({dom_int(0), dom_int(1)});
    for (int i = 1; i < 10; ++i) uneven.push_back({dom_int(i + 1)});
    DocPtr doc = dom_doc({{"m", dom_rows(rows)}, {"u", dom_rows(uneven)}});
    // Ten rows give a dims count of 10.
    ASSERT_EQ(klp_dom_array_dims(klp_dom_lookup(doc.get(), "m")), 10u);
    const std::nullopt_t none = std::nullopt;
    expect_paths(doc.get(), {
        {"m[0][0]", 0}, {"m[7][0]", 7}, {"m[8][0]", 8}, {"m[9][0]", 9},
        {"m[9][1]", none}, {"m[10][0]", none}, {"m[9]", none},
        {"u[0][1]", 1}, {"u[1][0]", 2}, {"u[7][0]", 8}, {"u[8][0]", none}, {"u[9][0]", none},
    });
}

// A row-and-column pair picks an inner array and a third index picks within it. For example
// m[1][0] is [3] and m[1][0][0] is 3.
TEST(DomLookup, ArraysOfArraysTakeOneIndexPerLevel) {
    // .m=[[1],[2]]/[[3],[4]];
    DocPtr doc = dom_doc({{"m", dom_rows({{dom_array({dom_int(1)}), dom_array({dom_int(2)})},
                                          {dom_array({dom_int(3)}), dom_array({dom_int(4)})}})}});
    const std::nullopt_t none = std::nullopt;
    expect_paths(doc.get(), {
        {"m[1][0][0]", 3}, {"m[1][1][0]", 4}, {"m[0][1][0]", 2}, {"m[0][0][0]", 1},
        {"m[1][0][1]", none}, {"m[2][0][0]", none}, {"m[1][0][0][0]", none},
    });
    // Two indexes stop at the inner array rather than at its integer.
    EXPECT_EQ(klp_dom_node_type(klp_dom_lookup(doc.get(), "m[1][0]")), KLP_DOM_ARRAY);
}

TEST(DomLookup, RowStartsDoNotWrapAround) {
    // Hand-made row tables whose starts pass 2^32: computed in 32 bits they
    // would wrap onto element 1.
    DocPtr doc = dom_doc({{"w", dom_rows({{dom_int(0), dom_int(1)}, {dom_int(2)}})},
                          {"z", dom_rows({{dom_int(0), dom_int(1)}, {dom_int(2)}})}});
    // The dims record is overwritten after the tree is built, so the row lengths no longer match
    // the stored elements. With each length 0x80000000, row 2 starts at 2^32, and in 32 bits
    // w[2][1] would land on element 1, which is the value w[0][1] correctly returns.
    klp_dom_dims_t *w = klp_dom_lookup(doc.get(), "w")->ext.dims;
    w->num_dims = 0xFFFFFFFFu;
    for (uint32_t &len : w->rows_per_dim) len = 0x80000000u;
    klp_dom_dims_t *z = klp_dom_lookup(doc.get(), "z")->ext.dims;
    z->rows_per_dim[0] = 0xFFFFFFFFu;
    z->rows_per_dim[1] = 2;
    const std::nullopt_t none = std::nullopt;
    expect_paths(doc.get(), {{"w[0][1]", 1}, {"w[2][1]", none}, {"w[8][1]", none}, {"z[1][0]", none}, {"z[1][1]", none}});
}

// klp_dom_doc_add_nocheck accepts a repeated key and a key containing a dot, with the key's length
// passed explicitly.
TEST(DomLookup, FirstMatchingKeyWinsAndKeysMatchExactly) {
    DocPtr doc(klp_dom_doc_create());
    ASSERT_TRUE(klp_dom_doc_add_nocheck(doc.get(), "k", 1, dom_int(1)));
    ASSERT_TRUE(klp_dom_doc_add_nocheck(doc.get(), "k", 1, dom_int(2)));
    ASSERT_TRUE(klp_dom_doc_add_nocheck(doc.get(), "kk", 2, dom_int(3)));
    ASSERT_TRUE(klp_dom_doc_add_nocheck(doc.get(), "a.b", 3, dom_int(4)));
    const std::nullopt_t none = std::nullopt;
    // Of the two "k" entries, the first one added wins and gives 1. The key "a.b" cannot be
    // reached, because the path is split at its dot into "a" then "b".
    expect_paths(doc.get(), {{"k", 1}, {"kk", 3}, {"kkk", none}, {"a.b", none}, {"a", none}});
}

}  // namespace
