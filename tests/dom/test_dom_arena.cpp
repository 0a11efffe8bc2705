// Trees read from text keep their memory in counted arenas: nodes taken out
// of them, moved between trees, extended by hand and destroyed in any order
// stay whole until their last holder lets go (run under AddressSanitizer to
// see the faults these guard against).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "dom_dump.h"
#include "dom_fixture.h"
#include "kelpix_dom.h"
#include "klp_dom_arena.h"
#include "klp_fast_paths.h"
#include "klp_dom_impl.h"
#include "test_support.h"

using namespace klpx_test;
using namespace std::string_literals;

namespace {

DocPtr parse(const std::string &text) {
    DocPtr d(klp_dom_parse(text.data(), static_cast<uint32_t>(text.size())));
    EXPECT_NE(d, nullptr) << text;
    if (d != nullptr) {
        EXPECT_EQ(d->parse_error, KLP_ERR_NONE) << text;
    }
    return d;
}

// Takes the value out of an entry, leaving the entry without one.
klp_dom_node_t *take(klp_dom_entry_t &e) {
    klp_dom_node_t *n = e.value;
    e.value = nullptr;
    return n;
}

// A dump of a node as a document of one entry.
std::string dump_of(const klp_dom_node_t *n) {
    klp_dom_doc_t shell{};
    klp_dom_entry_t e{const_cast<char *>("v"), const_cast<klp_dom_node_t *>(n)};
    shell.entries = &e;
    shell.count = 1;
    return dom_dump(&shell);
}

const char kFirst[] =
    "#!kelpix 1.2\n.s={.name=\"alpha beta\";.list=[1,2,3]/[4,5,6];.inner={.k=<float:64,m>1.5;.t=sym;.d=<datetime:64>"
    "2024-01-02T03:04:05.25;};};.a=[{.x=\"one\";},{.x=\"two\";}];.top=\"a text that is longer than a key\";";
const char kSecond[] = ".arr=[10,20];.rec={.p=&.arr;};";

// Each order of five steps over two parsed documents and three nodes taken
// out of the first: destroying the first document, checking and destroying
// a taken struct, moving a taken array element into a struct made by hand,
// extending the second document's containers by hand and destroying it, and
// moving the taken top-level text into an array made by hand.
TEST(DomArena, TakenNodesOutliveTheirTreeInEveryOrder) {
    std::string want_inner, want_b, want_c, want_rest;
    {
        DocPtr d = parse(kFirst);
        want_inner = dump_of(klp_dom_lookup(d.get(), "s.inner"));
        want_b = dump_of(klp_dom_lookup(d.get(), "a[1]"));
        want_c = dump_of(klp_dom_lookup(d.get(), "top"));
    }
    std::array<int, 5> order{0, 1, 2, 3, 4};
    int orders = 0;
    do {
        SCOPED_TRACE("order " + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]) +
                     std::to_string(order[3]) + std::to_string(order[4]));
        klp_dom_doc_t *first = klp_dom_parse(kFirst, sizeof kFirst - 1);
        klp_dom_doc_t *second = klp_dom_parse(kSecond, sizeof kSecond - 1);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        klp_dom_node_t *s = first->entries[0].value;
        klp_dom_node_t *inner = take(s->val.members.entries[2]);
        klp_dom_node_t *a = first->entries[1].value;
        klp_dom_node_t *b = a->val.arr.items[--a->val.arr.count];
        klp_dom_node_t *c = take(first->entries[2]);
        NodePtr made(klp_dom_node_alloc(KLP_DOM_STRUCT));
        for (int step : order) {
            switch (step) {
                case 0:
                    // What stays in the tree still reads back, then goes.
                    EXPECT_EQ(dump_of(klp_dom_lookup(first, "s.list")), "v:[u64=1,u64=2,u64=3,u64=4,u64=5,u64=6]/2:3,3;");
                    klp_dom_doc_destroy(first);
                    first = nullptr;
                    break;
                case 1:
                    EXPECT_EQ(dump_of(inner), want_inner);
                    klp_dom_node_destroy(inner);
                    inner = nullptr;
                    break;
                case 2:
                    ASSERT_TRUE(klp_dom_struct_add(made.get(), "moved", 5, b));
                    EXPECT_EQ(dump_of(klp_dom_struct_get(made.get(), "moved")), want_b);
                    break;
                case 3: {
                    // Parsed containers take children made by hand and keep
                    // the ones they had.
                    klp_dom_node_t *arr = klp_dom_lookup(second, "arr");
                    klp_dom_node_t *rec = klp_dom_lookup(second, "rec");
                    for (int i = 0; i < 20; ++i) ASSERT_TRUE(klp_dom_array_append(arr, dom_int(30 + i)));
                    ASSERT_TRUE(klp_dom_struct_add(rec, "q", 1, dom_text(KLP_DOM_STRING, "made")));
                    ASSERT_TRUE(klp_dom_doc_add(second, "extra", 5, dom_int(7)));
                    EXPECT_EQ(klp_dom_array_count(arr), 22u);
                    int64_t v = 0;
                    ASSERT_TRUE(klp_dom_get_i64(klp_dom_array_at(arr, 1), &v));
                    EXPECT_EQ(v, 20);
                    ASSERT_TRUE(klp_dom_get_i64(klp_dom_array_at(arr, 21), &v));
                    EXPECT_EQ(v, 49);
                    EXPECT_EQ(dump_of(rec), "v:{p:&.arr;q:\"made\";};");
                    klp_dom_doc_destroy(second);
                    second = nullptr;
                    break;
                }
                case 4: {
                    NodePtr list(klp_dom_node_alloc(KLP_DOM_ARRAY));
                    ASSERT_TRUE(klp_dom_array_append(list.get(), c));
                    EXPECT_EQ(dump_of(klp_dom_array_at(list.get(), 0)), want_c);
                    c = nullptr;
                    break;
                }
            }
        }
        EXPECT_EQ(dump_of(klp_dom_struct_get(made.get(), "moved")), want_b);
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 120);
}

// Texts, keys and row tables of taken nodes stay readable once the tree is
// gone, also when a caller replaced parts of them with memory of its own.
TEST(DomArena, CallerPartsInParsedNodes) {
    DocPtr d = parse(".s={.t=\"text\";.m=[1,2]/[3,4];.o=\0\x01\x02\0ab\0;};"s);
    klp_dom_node_t *s = take(d->entries[0]);
    d.reset();
    klp_dom_node_t *t = klp_dom_struct_get(s, "t");
    const char *text = nullptr;
    ASSERT_TRUE(klp_dom_get_string(t, &text, nullptr));
    EXPECT_STREQ(text, "text");
    // Replaced by the caller: freed with the node.
    t->val.str.data = klp_dom_strdup("other", 5);
    t->val.str.len = 5;
    klp_dom_node_t *m = klp_dom_struct_get(s, "m");
    EXPECT_EQ(klp_dom_array_dims(m), 2u);
    auto *dims = static_cast<klp_dom_dims_t *>(std::calloc(1, sizeof(klp_dom_dims_t)));
    *dims = *m->ext.dims;
    m->ext.dims = dims;
    EXPECT_EQ(dump_of(s), "v:{t:U0\"other\";m:[u64=1,u64=2,u64=3,u64=4]/2:2,2;o:#6162;};");
    klp_dom_node_destroy(s);
}

// Arrays whose items mix parsed leaves (numbers, bools, nulls with static
// or counted unit records) with nodes that own more (texts, big integers,
// datetime fractions, nested arrays, nodes made by hand, a leaf given a
// fraction by the caller): each item is freed once with all it owns, in
// either order of destroying the tree and the taken array.
TEST(DomArena, ArraysOfLeavesAmongOtherItems) {
    const std::string text = "#!kelpix 1.2\n.a=[1,2,3,4];.u=<float:64,km>[1.5,2.5,3.5];.w=[<uint:128>5,<uint:128>6];"
                             ".t=[\"x\",\"y\"];.n=[[1,2],[3,4]];.b=[true,null,false];"
                             ".d=<datetime:64>2024-01-02T03:04:05.25;";
    klpx_test::KeepFastPaths keep;
    for (int fast = 0; fast < 2; ++fast) {
        for (int order = 0; order < 2; ++order) {
            klpi::set_fast_paths(fast != 0);
            klp_dom_doc_t *d = klp_dom_parse(text.data(), static_cast<uint32_t>(text.size()));
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(d->parse_error, KLP_ERR_NONE) << dom_dump(d);
            ASSERT_EQ(d->count, 7u);
            klp_dom_node_t *a = take(d->entries[0]);
            // Items of every other kind, by hand and taken from the tree.
            ASSERT_TRUE(klp_dom_array_append(a, dom_int(9)));
            for (int e = 1; e < 7; ++e) ASSERT_TRUE(klp_dom_array_append(a, take(d->entries[e])));
            ASSERT_TRUE(klp_dom_array_append(a, dom_text(KLP_DOM_STRING, "made")));
            ASSERT_TRUE(klp_dom_array_append(a, dom_int(10)));
            klp_dom_node_t *leaf = klp_dom_node_alloc(KLP_DOM_INTEGER);
            ASSERT_NE(leaf, nullptr);
            leaf->value_type = {KLP_FAMILY_DATETIME, 64, 0};
            leaf->ext.dt_frac = klp_dom_strdup("25", 2);
            ASSERT_TRUE(klp_dom_array_append(a, leaf));
            ASSERT_TRUE(klp_dom_array_append(a, dom_int(11)));
            klp_dom_node_t *parsed = klp_dom_array_at(a, 0);
            parsed->ext.dt_frac = klp_dom_strdup("5", 1);  // a parsed leaf given a fraction
            EXPECT_EQ(klp_dom_array_count(a), 15u);
            if (order == 0) {
                klp_dom_doc_destroy(d);
                klp_dom_node_destroy(a);
            } else {
                klp_dom_node_destroy(a);
                klp_dom_doc_destroy(d);
            }
        }
    }
}

// Arrays whose items put runs of parsed leaves (side by side in memory, or
// not) among other items: leaves and texts made by hand, leaves given a
// fraction, parsed arrays. Every item holds a counted unit record, to which
// the test holds many references of its own: once the array and the tree
// are gone, each record must count exactly those again (an item destroyed
// twice or not at all is off by one), with the fast paths on and off.
TEST(DomArena, EveryItemOfAMixedArrayIsDestroyedOnce) {
    // p: the next parsed leaf (following the one before in memory); q: a
    // parsed leaf from the far end; l: a leaf made by hand; s: a text made
    // by hand; f: the next parsed leaf, given a fraction; u: the next parsed
    // leaf, given the unit record of the nodes made by hand; a: a parsed
    // array of leaves.
    const char *const patterns[] = {"",      "p",         "pppppppp", "s",         "ppps",     "sppp",
                                    "pppspp", "plpqpp",   "spspsps",  "qqqq",      "pqpqpq",   "fppp",
                                    "ppfpp",  "pppf",     "aaa",      "apppa",     "ppaspplq", "lllsll",
                                    "ssss",   "pppppppppppl", "ppuppp", "uppp", "pppu", "pupupu"};
    const std::string text = "#!kelpix 1.2\n.p=<uint:64,km>[1,2,3,4,5,6,7]/[8,9,10,11,12,13,14];"
                             ".a0=<uint:64,km>[20,21,22];.a1=<uint:64,km>[23,24]/[25,26];.a2=<uint:64,km>[27];";
    constexpr uint32_t kHeld = 1000;
    klpx_test::KeepFastPaths keep;
    for (const char *pattern : patterns) {
        for (int fast = 0; fast < 2; ++fast) {
            SCOPED_TRACE(std::string(pattern) + (fast != 0 ? " fast" : " general"));
            klpi::set_fast_paths(fast != 0);
            klp_dom_doc_t *d = klp_dom_parse(text.data(), static_cast<uint32_t>(text.size()));
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(d->parse_error, KLP_ERR_NONE) << dom_dump(d);
            ASSERT_EQ(d->count, 4u);
            // The parsed leaves, taken out of their array.
            klp_dom_node_t *p = d->entries[0].value;
            std::vector<klp_dom_node_t *> leaves(p->val.arr.items, p->val.arr.items + p->val.arr.count);
            p->val.arr.count = 0;
            // The records, and the test's own references to them.
            std::vector<klp_dom_unit_t *> units;
            auto trace = [&](klp_dom_unit_t *u) {
                if (std::find(units.begin(), units.end(), u) != units.end()) return;
                units.push_back(u);
                for (uint32_t i = 0; i < kHeld; ++i) ASSERT_TRUE(klp_dom_unit_ref(u));
            };
            for (klp_dom_node_t *n : leaves) trace(n->unit);
            for (uint32_t e = 1; e < 4; ++e)
                for (uint32_t i = 0; i < d->entries[e].value->val.arr.count; ++i)
                    trace(d->entries[e].value->val.arr.items[i]->unit);
            bool ok = false;
            klp_dom_unit_t *own = klp_dom_unit_get(klp_parse_unit("k~g", &ok), "kilogram", 8);
            ASSERT_TRUE(ok);
            ASSERT_NE(own, nullptr);
            trace(own);
            klp_dom_unit_release(own);  // the nodes made by hand hold it now
            klp_dom_node_t *a = klp_dom_node_alloc(KLP_DOM_ARRAY);
            size_t front = 0, back = leaves.size(), arrays = 1;
            for (const char *c = pattern; *c != '\0'; ++c) {
                klp_dom_node_t *item = nullptr;
                if (*c == 'p' || *c == 'f' || *c == 'u') {
                    ASSERT_LT(front, back);
                    item = leaves[front++];
                    if (*c == 'f') item->ext.dt_frac = klp_dom_strdup("25", 2);
                    if (*c == 'u') {
                        ASSERT_TRUE(klp_dom_node_take_unit(item, own));
                    }
                } else if (*c == 'q') {
                    ASSERT_LT(front, back);
                    item = leaves[--back];
                } else if (*c == 'a') {
                    ASSERT_LT(arrays, 4u);
                    item = take(d->entries[arrays++]);
                } else {
                    item = *c == 'l' ? klp_dom_node_from_i64(5) : dom_text(KLP_DOM_STRING, "made");
                    ASSERT_TRUE(klp_dom_node_take_unit(item, own));
                }
                ASSERT_TRUE(klp_dom_array_append(a, item));
            }
            klp_dom_node_destroy(a);
            for (size_t i = front; i < back; ++i) klp_dom_node_destroy(leaves[i]);
            klp_dom_doc_destroy(d);
            for (klp_dom_unit_t *u : units) {
                EXPECT_EQ(u->refs, kHeld);
                u->refs = 1;
                klp_dom_unit_release(u);
            }
        }
    }
}

// Additions to parsed containers that run out of memory leave them as they
// were and destroy the child.
TEST(DomArena, AddsToParsedContainersFailCleanly) {
    const std::string text = ".s={.a=1;.b=2;.c=3;};.l=[1,2,3];";
    for (int what = 0; what < 3; ++what) {
        int failures = 0;
        for (long n = 0;; ++n) {
            DocPtr d = parse(text);
            klp_dom_node_t *s = klp_dom_lookup(d.get(), "s");
            klp_dom_node_t *l = klp_dom_lookup(d.get(), "l");
            const std::string before = dom_dump(d.get());
            klp_dom_node_t *child = dom_text(KLP_DOM_STRING, "child");
            bool ok;
            {
                FailAllocAfter guard(n);
                ok = what == 0   ? klp_dom_struct_add(s, "d", 1, child)
                     : what == 1 ? klp_dom_array_append(l, child)
                                 : klp_dom_doc_add(d.get(), "z", 1, child);
            }
            if (ok) {
                EXPECT_NE(dom_dump(d.get()), before);
                break;
            }
            ++failures;
            EXPECT_EQ(dom_dump(d.get()), before) << what << " after failure " << n;
        }
        EXPECT_GE(failures, 1) << what;
    }
}

// Nodes of one tree destroyed on several threads at once, while other
// threads read trees of their own: each arena is freed exactly once.
TEST(DomArena, NodesOfOneTreeDestroyedOnSeveralThreads) {
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += ".r" + std::to_string(i) + "={.id=" + std::to_string(i) + ";.name=\"n" + std::to_string(i) +
                "\";.v=[1.5,2.5];};";
    for (int round = 0; round < 4; ++round) {
        DocPtr d = parse(text);
        std::vector<klp_dom_node_t *> taken;
        for (uint32_t i = 0; i < d->count; ++i) taken.push_back(take(d->entries[i]));
        d.reset();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (size_t i = static_cast<size_t>(t); i < taken.size(); i += 4) {
                    EXPECT_EQ(klp_dom_struct_count(taken[i]), 3u);
                    klp_dom_node_destroy(taken[i]);
                }
                DocPtr own(klp_dom_parse(text.data(), static_cast<uint32_t>(text.size())));
                EXPECT_EQ(klp_dom_doc_count(own.get()), 400u);
            });
        }
        for (std::thread &th : threads) th.join();
    }
}

// Only arena memory is told as such: nodes and texts made by hand, and
// memory freed with its arena, are not.
TEST(DomArena, ArenaMemoryIsToldFromMallocMemory) {
    NodePtr made(klp_dom_node_from_i64(1));
    EXPECT_EQ(klpi::dom_arena_of(made.get()), nullptr);
    DocPtr d = parse(".a=\"x\";.b=[1];");
    klpi::DomArena *a = klpi::dom_arena_of(d.get());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(klpi::dom_arena_of(d->entries[0].value), a);
    EXPECT_EQ(klpi::dom_arena_of(d->entries[0].key), a);
    EXPECT_EQ(klpi::dom_arena_of(d->entries[0].value->val.str.data), a);
    EXPECT_EQ(klpi::dom_arena_of(d->entries[1].value->val.arr.items), a);
    // A large piece gets a block of its own in the same arena.
    char *big = static_cast<char *>(klpi::dom_alloc(a, 1u << 20));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(klpi::dom_arena_of(big + (1u << 20) - 1), a);
    uintptr_t where = reinterpret_cast<uintptr_t>(big);
    d.reset();
    EXPECT_EQ(klpi::dom_arena_of(reinterpret_cast<void *>(where)), nullptr);
    EXPECT_EQ(klpi::dom_arena_of(nullptr), nullptr);
}

// Values of several parsed trees, and values made by hand, mixed in one
// container made by hand: destroying it hands each parsed node back to its
// own tree's arena, exactly once. Each tree stays alive, so its arena's
// count (its holders and live nodes) must fall by exactly the nodes taken
// out of it, with the fast paths on and off; the trees are long enough that
// their nodes, keys and arrays fill several blocks.
TEST(DomArena, MixedContainersGiveEachNodeBackToItsOwnArena) {
    // Per item: a digit takes the next top-level leaf of tree 0, 1 or 2; an
    // upper-case letter the struct nested in .n of tree A, B or C (with its
    // three leaves; the struct nested in it takes its place); h a leaf made
    // by hand.
    const char *const patterns[] = {"0101", "0011", "010", "0111110", "0h1h0h1", "A0B1A", "AB", "ABCABC",
                                    "0A0A0", "hAhBh", "012012", "CBA210"};
    std::string text;
    for (int i = 0; i < 600; ++i) text += ".l" + std::to_string(i) + "=" + std::to_string(i) + ";";
    // .n={.a=1;.b=2;.c="three";.s0={.a=1;...;.s39={.a=1;.b=2;.c="three";};...};};
    text += ".n={";
    for (int i = 0; i < 40; ++i) text += ".a=1;.b=2;.c=\"three\";.s" + std::to_string(i) + "={";
    text += ".a=1;.b=2;.c=\"three\";";
    for (int i = 0; i <= 40; ++i) text += "};";
    klpx_test::KeepFastPaths keep;
    for (const char *pattern : patterns) {
        for (int fast = 0; fast < 2; ++fast) {
            SCOPED_TRACE(std::string(pattern) + (fast != 0 ? " fast" : " general"));
            klpi::set_fast_paths(fast != 0);
            DocPtr docs[3] = {parse(text), parse(text), parse(text)};
            klpi::DomArena *arenas[3];
            uint64_t before[3], taken[3] = {0, 0, 0};
            uint32_t next_leaf[3] = {0, 0, 0};
            klp_dom_node_t *nested[3];  // each tree's .n
            for (int t = 0; t < 3; ++t) {
                ASSERT_NE(docs[t], nullptr);
                arenas[t] = klpi::dom_arena_of(docs[t].get());
                ASSERT_NE(arenas[t], nullptr);
                before[t] = arenas[t]->refs.load();
                nested[t] = klp_dom_lookup(docs[t].get(), "n");
                ASSERT_NE(nested[t], nullptr);
            }
            NodePtr mixed(klp_dom_node_alloc(KLP_DOM_ARRAY));
            for (const char *c = pattern; *c != '\0'; ++c) {
                klp_dom_node_t *item;
                if (*c == 'h') {
                    item = dom_int(99);
                } else if (*c >= '0' && *c <= '2') {
                    const int t = *c - '0';
                    item = take(docs[t]->entries[next_leaf[t]++]);
                    taken[t] += 1;
                } else {
                    const int t = *c - 'A';
                    klp_dom_entry_t &last = nested[t]->val.members.entries[3];
                    item = take(last);
                    ASSERT_EQ(klp_dom_struct_count(item), 4u);
                    last.value = take(item->val.members.entries[3]);
                    taken[t] += 4;
                }
                ASSERT_TRUE(klp_dom_array_append(mixed.get(), item));
            }
            mixed.reset();
            for (int t = 0; t < 3; ++t) EXPECT_EQ(arenas[t]->refs.load(), before[t] - taken[t]) << "tree " << t;
        }
    }
}

}  // namespace

namespace {

// The checks that keep one top-level value at a time report what the whole
// tree's parse stores, first error first: duplicate top-level keys before
// any value's own error, values in document order, reader errors and values
// the tree cannot hold before any check.
TEST(DomCheckEach, SameFirstErrorAsTheWholeTree) {
    const std::string docs[] = {
        ".a=1;.b=2;",
        ".a=[1,\"x\"];.a=1;",
        ".a=[1,\"x\"];.b={.x=1;.x=2;};",
        ".b={.x=1;.x=2;};.a=[1,\"x\"];",
        ".a=[[1,2],[3]];.b=[{.a=1;},{.b=1;}];",
        ".a=1;.b=[1,\"x\"];.c=",
        ".a=[1,\"x\"];.b=<uint:8>300;",
        ".a=[1,2]/[3,4];.b=[1,2]/[3,4];.b=[];",
        ".a={.b={.c=[{.d=1;},{.d=\"x\";}];};};.e=[1.5,2];",
        ".o=\0\x01\x01\0z;.p=[1,2];.p=3;"s,
        "",
    };
    for (const std::string &text : docs) {
        const auto len = static_cast<uint32_t>(text.size());
        DocPtr whole(klp_dom_parse(text.data(), len));
        ASSERT_NE(whole, nullptr) << text;
        EXPECT_EQ(klpi::dom_check_document(text.data(), len), whole->parse_error) << text;
        const bool linear = klpi::dom_check_one_walk;
        klpi::dom_check_one_walk = false;
        EXPECT_EQ(klpi::dom_check_document(text.data(), len), whole->parse_error) << text << " (plain walk)";
        klpi::dom_check_one_walk = linear;
    }
}

// Memory shortage anywhere in the checking read is reported as such, never
// as a verdict on the document.
// Keys long enough to make the key text grow fail their copy too, and the
// scopes still open are closed after it.
TEST(DomCheckEach, EveryAllocationFailure) {
    const struct {
        std::string text;
        error_code_t want;
    } cases[] = {
        {".a={.b=[1,2]/[3,4];.s=\"text\";};.c=[{.k=1;},{.k=2;}];.d=<float:64,m>1.5;.a=2;",
         KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s=[{." + std::string(40, 'a') + "=1;." + std::string(40, 'b') + "=2;}];", KLP_ERR_NONE},
        {".s={." + std::string(40, 'a') + "=1;." + std::string(40, 'b') + "=2;.t={." + std::string(30, 'c') +
             "=3;};};",
         KLP_ERR_NONE},
    };
    klpx_test::KeepFastPaths keep;
    for (const auto &c : cases)
        for (const bool on : {true, false}) {
            SCOPED_TRACE(c.text + (on ? " (fast paths on)" : " (fast paths off)"));
            klpi::set_fast_paths(on);
            const int failures = for_each_alloc_failure([&] {
                const error_code_t e = klpi::dom_check_document(c.text.data(), static_cast<uint32_t>(c.text.size()));
                klpi_test_fail_alloc_after(-1);
                if (e == KLP_ERR_INVALID_ARGUMENT) return false;
                EXPECT_EQ(e, c.want);
                return true;
            });
            EXPECT_GT(failures, 5);
        }
}

}  // namespace
