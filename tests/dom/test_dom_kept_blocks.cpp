// Arena blocks a destroyed tree lets go are kept by the thread that
// destroyed it for its next trees: they serve the next parse on that thread,
// never while a node still lives in them, also when the trees are destroyed
// on another thread than the one that built them, and they are freed with
// their thread (run under AddressSanitizer and LeakSanitizer to see the
// faults these guard against).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dom_dump.h"
#include "dom_fixture.h"
#include "kelpix_dom.h"
#include "klp_dom_arena.h"
#include "test_support.h"

using namespace klpx_test;

namespace {

// Enough records for tens of the largest blocks.
std::string records(int count, const std::string &tag) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += ".r" + std::to_string(i) + "={.id=" + std::to_string(i) + ";.name=\"" + tag + "-" + std::to_string(i) +
                "\";.v=[1.5,2.5]/[3.5,4.5];.s={.k=sym;};};";
    return text;
}

DocPtr parse(const std::string &text) {
    DocPtr d(klp_dom_parse(text.data(), static_cast<uint32_t>(text.size())));
    EXPECT_NE(d, nullptr);
    if (d != nullptr) {
        EXPECT_EQ(d->parse_error, KLP_ERR_NONE);
    }
    return d;
}

// The address pages of a node and everything below it.
void pages_of(const klp_dom_node_t *n, std::set<uintptr_t> &out) {
    if (n == nullptr) return;
    out.insert(reinterpret_cast<uintptr_t>(n) >> klpi::kDomPageBits);
    if (n->type == KLP_DOM_STRUCT) {
        for (uint32_t i = 0; i < n->val.members.count; ++i) pages_of(n->val.members.entries[i].value, out);
    } else if (n->type == KLP_DOM_ARRAY) {
        for (uint32_t i = 0; i < n->val.arr.count; ++i) pages_of(n->val.arr.items[i], out);
    }
}

std::set<uintptr_t> pages_of(const klp_dom_doc_t *d) {
    std::set<uintptr_t> out;
    for (uint32_t i = 0; i < d->count; ++i) pages_of(d->entries[i].value, out);
    return out;
}

size_t shared(const std::set<uintptr_t> &a, const std::set<uintptr_t> &b) {
    std::vector<uintptr_t> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both.size();
}

// Every node below n lies in arena a.
bool all_in(const klp_dom_node_t *n, const klpi::DomArena *a) {
    if (n == nullptr) return true;
    if (klpi::dom_arena_of(n) != a) return false;
    if (n->type == KLP_DOM_STRUCT) {
        for (uint32_t i = 0; i < n->val.members.count; ++i)
            if (!all_in(n->val.members.entries[i].value, a)) return false;
    } else if (n->type == KLP_DOM_ARRAY) {
        for (uint32_t i = 0; i < n->val.arr.count; ++i)
            if (!all_in(n->val.arr.items[i], a)) return false;
    }
    return true;
}

// Runs f on a thread of its own: a thread that has kept no blocks yet.
template <class F>
void on_fresh_thread(F f) {
    std::thread t(f);
    t.join();
}

// The next parse on the thread that destroyed a tree lays its nodes out in
// the blocks that tree let go; with the fast paths off nothing is kept.
TEST(DomKeptBlocks, TheNextParseOnTheThreadReusesThem) {
    const std::string text = records(3000, "a");
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast paths on" : "fast paths off");
        KeepFastPaths keep;
        klpi::set_fast_paths(fast);
        on_fresh_thread([&] {
            std::set<uintptr_t> first;
            std::string dump;
            {
                DocPtr d = parse(text);
                first = pages_of(d.get());
                dump = dom_dump(d.get());
            }
            DocPtr again = parse(text);
            const std::set<uintptr_t> second = pages_of(again.get());
            EXPECT_EQ(dom_dump(again.get()), dump);
            ASSERT_GT(second.size(), 100u);
            const size_t reused = shared(first, second);
            if (fast) {
                // All but the first two (smaller) blocks of the arena.
                EXPECT_GT(reused, second.size() * 9 / 10) << reused << " of " << second.size();
            }
#if defined(__SANITIZE_ADDRESS__)
            // Freed memory waits in quarantine: only kept blocks come back.
            if (!fast) {
                EXPECT_EQ(reused, 0u);
            }
#endif
        });
    }
}

// Nodes taken out of a tree keep its arena, and so all its blocks, alive
// after the tree is destroyed: the parses that follow on the thread never
// get those blocks, and the taken nodes read back unchanged, until they are
// destroyed too and their blocks serve the next parse.
TEST(DomKeptBlocks, NeverWhileANodeStillLivesInThem) {
    const std::string first_text = records(2000, "first");
    const std::string other_text = records(2000, "other");
    on_fresh_thread([&] {
        klp_dom_doc_t *first = klp_dom_parse(first_text.data(), static_cast<uint32_t>(first_text.size()));
        ASSERT_NE(first, nullptr);
        klpi::DomArena *arena = klpi::dom_arena_of(first->entries[0].value);
        ASSERT_NE(arena, nullptr);
        // Every 50th record taken out, the rest destroyed with the document.
        std::vector<klp_dom_node_t *> taken;
        std::vector<std::string> dumps;
        std::set<uintptr_t> live;
        for (uint32_t i = 0; i < first->count; i += 50) {
            taken.push_back(first->entries[i].value);
            first->entries[i].value = nullptr;
            dumps.push_back(dom_dump(taken.back()));
            pages_of(taken.back(), live);
        }
        klp_dom_doc_destroy(first);
        std::set<uintptr_t> kept_before;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            DocPtr other = parse(other_text);
            const std::set<uintptr_t> pages = pages_of(other.get());
            // None of the live nodes' blocks, while the blocks of the
            // earlier rounds come back.
            EXPECT_EQ(shared(pages, live), 0u);
            if (round > 0 && klpi::fast_paths_on()) {
                EXPECT_GT(shared(pages, kept_before), pages.size() / 2);
            }
            kept_before = pages;
            for (uint32_t i = 0; i < other->count; ++i)
                ASSERT_TRUE(all_in(other->entries[i].value, klpi::dom_arena_of(other->entries[0].value)));
            for (size_t k = 0; k < taken.size(); ++k) {
                ASSERT_TRUE(all_in(taken[k], arena)) << k;
                ASSERT_EQ(dom_dump(taken[k]), dumps[k]) << k;
            }
        }
        // Destroyed one by one; the last lets the arena go.
        for (klp_dom_node_t *n : taken) klp_dom_node_destroy(n);
        DocPtr last = parse(other_text);
        EXPECT_EQ(klp_dom_doc_count(last.get()), 2000u);
    });
}

// Trees built on one thread and destroyed on another: the destroying
// thread keeps the blocks and lays its own trees out in them, the building
// thread's next trees are whole, and each thread frees what it kept when it
// ends.
TEST(DomKeptBlocks, TreesDestroyedOnAnotherThread) {
    const std::string text = records(1500, "built");
    const std::string own_text = records(1500, "own");
    for (int round = 0; round < 3; ++round) {
        std::vector<klp_dom_doc_t *> built;
        std::vector<std::string> dumps;
        std::set<uintptr_t> built_pages;
        on_fresh_thread([&] {
            for (int i = 0; i < 4; ++i) {
                built.push_back(klp_dom_parse(text.data(), static_cast<uint32_t>(text.size())));
                ASSERT_NE(built.back(), nullptr);
                dumps.push_back(dom_dump(built.back()));
                const std::set<uintptr_t> p = pages_of(built.back());
                built_pages.insert(p.begin(), p.end());
            }
        });
        klp_dom_node_t *taken = nullptr;
        std::string taken_dump;
        on_fresh_thread([&] {
            // One node outlives its tree on this thread as well.
            taken = built[0]->entries[7].value;
            built[0]->entries[7].value = nullptr;
            taken_dump = dom_dump(taken);
            for (size_t i = 0; i < built.size(); ++i) {
                if (i > 0) {
                    EXPECT_EQ(dom_dump(built[i]), dumps[i]) << i;
                }
                klp_dom_doc_destroy(built[i]);
            }
            DocPtr own = parse(own_text);
            const std::set<uintptr_t> pages = pages_of(own.get());
            if (klpi::fast_paths_on()) {
                EXPECT_GT(shared(pages, built_pages), pages.size() * 9 / 10);
            }
            EXPECT_EQ(klp_dom_doc_count(own.get()), 1500u);
            EXPECT_EQ(dom_dump(taken), taken_dump);
        });
        // The node taken on the second thread, destroyed on a third.
        on_fresh_thread([&] {
            DocPtr mine = parse(text);
            EXPECT_EQ(dom_dump(mine.get()), dumps[1]);
            EXPECT_EQ(dom_dump(taken), taken_dump);
            klp_dom_node_destroy(taken);
        });
        DocPtr here = parse(text);
        EXPECT_EQ(dom_dump(here.get()), dumps[2]);
    }
}

}  // namespace
