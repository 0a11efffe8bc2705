// Documents parsed from memory and descriptors, and the checks made after
// reading: unique keys and homogeneous arrays.
#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dom_check_oracle.h"
#include "dom_dump.h"
#include "dom_fixture.h"
#include "klp_dom_impl.h"
#include "klp_io_impl.h"
#include "test_support.h"

using namespace klpx_test;
using namespace std::string_literals;

namespace {

DocPtr parse(const std::string &text) {
    return DocPtr(klp_dom_parse(text.data(), static_cast<uint32_t>(text.size())));
}

struct CheckCase {
    const char *doc;
    error_code_t want;
};

TEST(DomChecks, Documents) {
    const CheckCase cases[] = {
        {".a=1;.a=2;", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.x=1;.x=2;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.x=1;.y=2;};", KLP_ERR_NONE},
        {".a=[1, 2.5];", KLP_ERR_NONE},
        {".a=[1, \"x\"];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".a=[1, , 2];", KLP_ERR_NONE},
        {".a=[<float:64,m>1, <float:64,s>2];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".a=[<float:64,m>1, <float:64,m>2];", KLP_ERR_NONE},
        {".a=[<uint:8>1, 2];", KLP_ERR_NONE},
        {".a=[<uint:8,no_unit>1, <uint:8,m>2];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".a=[[1,2],[3]];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[[1,2]/[3,4],[1,2,3,4]];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[[1,2]/[3,4],[5,6]/[7,8]];", KLP_ERR_NONE},
        {".a=[{.a=1;},{.b=1;}];", KLP_ERR_STRUCT_SHAPE_MISMATCH},
        {".a=[{.a=1;.b=2;},{.b=2;.a=1;}];", KLP_ERR_STRUCT_SHAPE_MISMATCH},
        {".a=[{.a=1;.b=2;},{.a=3;.b=4;}];", KLP_ERR_NONE},
        // Inside structs of one shape only kinds are compared ...
        {".a=[{.a=[1,2];},{.a=[3];}];", KLP_ERR_NONE},
        {".a=[{.a=<float:64,m>1;},{.a=<float:64,s>2;}];", KLP_ERR_NONE},
        {".a=[{.a=[1];},{.a=[\"x\"];}];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".a=[{.a=1;},{.a=\"x\";}];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".a=[{.a={.x=1;};},{.a={.y=1;};}];", KLP_ERR_STRUCT_SHAPE_MISMATCH},
        // ... while every nested value is checked for itself.
        {".a=[{.a=[1,\"x\"];}];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".a=[{.a={.x=1;.x=2;};}];", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".a=[{.a=[[1],[2,3]];},{.a=[[4]];}];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[{.a=;},{.a=\"x\";},{.a=2;}];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {"#!kelpix 1.2\n.a=[<datetime:gps>1, <datetime:gps>2];", KLP_ERR_NONE},
        {"#!kelpix 1.2\n.a=[<datetime:gps>1, <datetime:unix>2];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {"#!kelpix 1.2\n.a=[{.t=<datetime:gps>1;},{.t=2;}];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {"#!kelpix 1.2\n.a=[{.t=<datetime:gps>1;},{.t=<datetime:unix>2;}];", KLP_ERR_NONE},
        {".a=[sym, other];.b=[true, \"x\"];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        // The first error in document order wins.
        {".a=[1,\"x\"];.b={.c=1;.c=2;};", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".b={.c=1;.c=2;};.a=[1,\"x\"];", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".a=[1,\"x\"];.a=2;", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.a=[1,\"x\"];};.t=[1];.s=1;", KLP_ERR_DUPLICATE_STRUCT_KEY},
        // A value's error found before the read fails later: the read's
        // error wins.
        {".a=[1,\"x\"];.b=", KLP_ERR_INCOMPLETE_KLPX_STREAM},
        {".a=[[1,2],[3]];.b={.c=\"x", KLP_ERR_INCOMPLETE_KLPX_STREAM},
        // Errors in values closed by the next statement or the end.
        {".a=[1,2]/[3,4];.b=[1,\"x\"]/[2,3];", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".b=[1,2];.a=[[1],[2,3]];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".b=[1,2];.a=[[1],[2,3]]", KLP_ERR_INCOMPLETE_KLPX_STREAM},
        {".a=5;.b=[{.x=1;},{.x=2;}];.c=[{.x=1;},{.y=2;}];.d=[1,\"x\"];", KLP_ERR_STRUCT_SHAPE_MISMATCH},
    };
    // With the fast paths on, each top-level value is checked as soon as it
    // is complete; off, the whole tree after the read.
    KeepFastPaths keep;
    for (const bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (const CheckCase &c : cases) {
            DocPtr d = parse(c.doc);
            ASSERT_NE(d, nullptr) << c.doc;
            EXPECT_EQ(d->parse_error, c.want) << c.doc << " -> " << dom_dump(d.get()) << " fast paths " << fast;
            if (d->parse_error == c.want && c.want != KLP_ERR_NONE && c.want != KLP_ERR_INCOMPLETE_KLPX_STREAM) {
                EXPECT_EQ(oracle_check_doc(d.get()), static_cast<uint32_t>(c.want)) << c.doc;
            }
        }
    }
}

TEST(DomChecks, ReaderErrorsKeepWhatWasBuilt) {
    DocPtr d = parse(".a=1;.b={.c=2;.d=\"x");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parse_error, KLP_ERR_INCOMPLETE_KLPX_STREAM);
    EXPECT_EQ(dom_dump(d.get()), "a:u64=1;b:{c:u64=2;};!incomplete_klpx_stream");
    DocPtr e = parse(".a=<uint:8>300;");
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->parse_error, KLP_ERR_NONE);
    DocPtr empty = parse("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->parse_error, KLP_ERR_NONE);
    EXPECT_EQ(empty->count, 0u);
    DocPtr none(klp_dom_parse(nullptr, 0));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0u);
    // A reader that cannot be opened: null.
    EXPECT_EQ(klp_dom_parse(nullptr, 5), nullptr);
}

TEST(DomChecks, UniqueKeys) {
    klp_dom_entry_t e[5] = {{const_cast<char *>("b"), nullptr},
                            {const_cast<char *>(""), nullptr},
                            {nullptr, nullptr},
                            {const_cast<char *>("a"), nullptr},
                            {const_cast<char *>(""), nullptr}};
    EXPECT_EQ(klp_dom_keys_unique(e, 5), KLP_ERR_NONE);
    e[2].key = const_cast<char *>("b");
    EXPECT_EQ(klp_dom_keys_unique(e, 5), KLP_ERR_DUPLICATE_STRUCT_KEY);
    EXPECT_EQ(klp_dom_keys_unique(e, 1), KLP_ERR_NONE);
    EXPECT_EQ(klp_dom_keys_unique(nullptr, 0), KLP_ERR_NONE);
    // Without memory for the sorted list every pair is compared.
    for (long n = 0; n < 2; ++n) {
        FailAllocAfter fail(n);
        EXPECT_EQ(klp_dom_keys_unique(e, 5), KLP_ERR_DUPLICATE_STRUCT_KEY);
    }
    // Many keys: a duplicate anywhere is found, also without memory for the
    // hashes or the table.
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("k" + std::to_string(i * 7919 % 10007));
    std::vector<klp_dom_entry_t> many;
    for (auto &k : names) many.push_back({k.data(), nullptr});
    many[1234].key = const_cast<char *>("");
    many[1500].key = nullptr;
    EXPECT_EQ(klp_dom_keys_unique(many.data(), 3000), KLP_ERR_NONE);
    for (int at : {0, 1, 1499, 2999}) {
        const std::string dup = names[static_cast<size_t>((at + 17) % 1000)];
        many[static_cast<size_t>(at)].key = const_cast<char *>(dup.c_str());
        EXPECT_EQ(klp_dom_keys_unique(many.data(), 3000), KLP_ERR_DUPLICATE_STRUCT_KEY) << at;
        for (long n = 0; n < 3; ++n) {
            FailAllocAfter fail(n);
            EXPECT_EQ(klp_dom_keys_unique(many.data(), 3000), KLP_ERR_DUPLICATE_STRUCT_KEY) << at << " " << n;
        }
        many[static_cast<size_t>(at)].key = names[static_cast<size_t>(at)].data();
    }
    EXPECT_EQ(klp_dom_keys_unique(many.data(), 3000), KLP_ERR_NONE);
    // Counts around the bucket sizes of the hashed check, against a set of
    // the keys: unique keys pass, one repeated key anywhere is found.
    std::mt19937 rng(31);
    for (uint32_t count : {17u, 32u, 33u, 64u, 65u, 1000u, 4097u, 70000u}) {
        std::vector<std::string> keys;
        std::set<std::string> seen;
        while (keys.size() < count) {
            std::string k = "f" + std::to_string(rng() % (count * 8));
            if (seen.insert(k).second) keys.push_back(k);
        }
        std::vector<klp_dom_entry_t> list;
        for (auto &k : keys) list.push_back({k.data(), nullptr});
        EXPECT_EQ(klp_dom_keys_unique(list.data(), count), KLP_ERR_NONE) << count;
        const uint32_t at = rng() % count, from = (at + 1 + rng() % (count - 1)) % count;
        list[at].key = keys[from].data();
        EXPECT_EQ(klp_dom_keys_unique(list.data(), count), KLP_ERR_DUPLICATE_STRUCT_KEY) << count << " " << at;
    }
    klp_dom_entry_t x{nullptr, nullptr}, y{const_cast<char *>(""), nullptr}, z{const_cast<char *>("a"), nullptr};
    EXPECT_EQ(klp_dom_keycmp(&x, &y), 0);
    EXPECT_LT(klp_dom_keycmp(&x, &z), 0);
    EXPECT_GT(klp_dom_keycmp(&z, &y), 0);
}

// Keys that differ at each byte up to and past the first eight (compared
// inline, the rest by the C library), or where one ends: in the pairwise
// check of a few keys, in a struct, and in the key lists of the structs of
// one array, with the fast paths on and off.
TEST(DomChecks, KeysDifferingAtEachByte) {
    KeepFastPaths keep;
    for (const bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (size_t len = 1; len <= 12; ++len) {
            const std::string a(len, 'q');
            std::vector<std::string> others;
            for (size_t at = 0; at < len; ++at) others.push_back(a.substr(0, at) + "r" + a.substr(at + 1));
            others.push_back(a + "q");
            if (len > 1) others.push_back(a.substr(0, len - 1));
            for (const std::string &b : others) {
                SCOPED_TRACE(a + " " + b + (fast ? " fast paths" : ""));
                std::string first = a, copy = a, other = b;
                klp_dom_entry_t differ[2] = {{first.data(), nullptr}, {other.data(), nullptr}};
                klp_dom_entry_t same[2] = {{first.data(), nullptr}, {copy.data(), nullptr}};
                EXPECT_EQ(klp_dom_keys_unique(differ, 2), KLP_ERR_NONE);
                EXPECT_EQ(klp_dom_keys_unique(same, 2), KLP_ERR_DUPLICATE_STRUCT_KEY);
                const std::pair<std::string, error_code_t> docs[] = {
                    {".s={." + a + "=1;." + b + "=2;};", KLP_ERR_NONE},
                    {".s={." + a + "=1;." + a + "=2;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
                    {".v=[{." + a + "=1;},{." + b + "=1;}];", KLP_ERR_STRUCT_SHAPE_MISMATCH},
                    {".v=[{." + a + "=1;},{." + a + "=1;}];", KLP_ERR_NONE}};
                for (const auto &[text, want] : docs) {
                    DocPtr d = parse(text);
                    ASSERT_NE(d, nullptr);
                    EXPECT_EQ(d->parse_error, want) << text;
                }
            }
        }
    }
}

// Documents of many top-level keys, whose keys are hashed as they are read:
// one repeated key anywhere is found, with the fast paths on and off, by
// documents in turn large and small (the hash arrays kept between parses
// serve them), and when memory runs short on the way.
TEST(DomChecks, ManyDocumentKeys) {
    KeepFastPaths keep;
    std::mt19937 rng(43);
    auto document = [](uint32_t count, int64_t dup_at, uint32_t dup_of) {
        std::string d;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t k = static_cast<int64_t>(i) == dup_at ? dup_of : i;
            // Keys of 4 to 30 bytes, unique by their number.
            d += ".key" + std::string(k % 21, 'x') + std::to_string(k * 7u) + "=" + std::to_string(i) + ";";
        }
        return d;
    };
    for (const bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (uint32_t count : {2u, 16u, 17u, 70000u, 33u, 4097u, 140000u, 1000u, 70000u}) {
            DocPtr d = parse(document(count, -1, 0));
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->parse_error, KLP_ERR_NONE) << count << " fast paths " << fast;
            EXPECT_EQ(d->count, count);
            const uint32_t at = 1 + static_cast<uint32_t>(rng() % (count - 1));
            const uint32_t of = static_cast<uint32_t>(rng() % at);
            DocPtr e = parse(document(count, at, of));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->parse_error, KLP_ERR_DUPLICATE_STRUCT_KEY) << count << " " << at << " fast paths " << fast;
        }
    }
    klpi::set_fast_paths(true);
    const std::string doc = document(40, 39, 3);
    int failed = 0, found = 0;
    for (long n = 0; n < 200; ++n) {
        klp_dom_doc_t *d;
        {
            FailAllocAfter fail(n);
            d = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
        }
        if (d == nullptr) {
            ++failed;
            continue;
        }
        ++found;
        EXPECT_EQ(d->parse_error, KLP_ERR_DUPLICATE_STRUCT_KEY) << n;
        klp_dom_doc_destroy(d);
    }
    EXPECT_GT(failed, 3);
    EXPECT_GT(found, 3);
}

// A parsed document holds exactly its entries, however far the statements
// fall short of or beyond the room its entries are first given, and takes
// more entries afterwards like any other document: flat documents of short
// and of long statements, and a document of one large struct, with the fast
// paths on and off.
TEST(DomParse, DocumentEntriesHeldExactly) {
    KeepFastPaths keep;
    auto flat = [](uint32_t count, size_t pad) {
        std::string d;
        for (uint32_t i = 0; i < count; ++i) d += ".k" + std::to_string(i) + "=\"" + std::string(pad, 'x') + "\";";
        return d;
    };
    std::string one_struct = ".s={";
    for (int i = 0; i < 20000; ++i) one_struct += ".m" + std::to_string(i) + "=" + std::to_string(i) + ";";
    one_struct += "};";
    const struct {
        std::string doc;
        uint32_t entries;
    } cases[] = {{"", 0},          {".a=1;", 1},           {flat(8, 0), 8},     {flat(9, 0), 9},
                 {flat(300, 0), 300}, {flat(70000, 0), 70000}, {flat(300, 200), 300}, {one_struct, 1},
                 {"# nothing but a comment, long enough for room for a few entries\n", 0}};
    for (const bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.doc.size()) + " bytes, fast paths " + std::to_string(fast));
            DocPtr d = parse(c.doc);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->parse_error, KLP_ERR_NONE);
            ASSERT_EQ(d->count, c.entries);
            EXPECT_EQ(d->cap, d->count);
            if (c.entries > 1) {
                EXPECT_STREQ(d->entries[0].key, "k0");
                EXPECT_STREQ(d->entries[c.entries - 1].key, ("k" + std::to_string(c.entries - 1)).c_str());
            }
            // More entries after the parse: the array grows from its count.
            for (uint32_t i = 0; i < 20; ++i) {
                const std::string k = "added" + std::to_string(i);
                ASSERT_TRUE(klp_dom_doc_add(d.get(), k.data(), static_cast<uint32_t>(k.size()),
                                            klp_dom_node_alloc(KLP_DOM_NULL)));
            }
            ASSERT_EQ(d->count, c.entries + 20);
            EXPECT_STREQ(d->entries[c.entries + 19].key, "added19");
            if (c.entries > 0) {
                EXPECT_NE(d->entries[c.entries - 1].value, nullptr);
            }
        }
    }
}

// ---- Hand-built trees: the library's checks against the plain walk ---------------

class TreeGen {
public:
    explicit TreeGen(uint64_t seed) : rng_(seed) {}

    klp_dom_node_t *node(int depth) {
        const unsigned pick = static_cast<unsigned>(rng_() % (depth > 0 ? 10 : 6));
        switch (pick) {
            case 0: return klp_dom_node_alloc(KLP_DOM_NULL);
            case 1: return number(KLP_DOM_INTEGER);
            case 2: return number(KLP_DOM_FLOAT);
            case 3: return dom_text(KLP_DOM_STRING, "s");
            case 4: return klp_dom_node_alloc(rng_() % 2 ? KLP_DOM_BOOL : KLP_DOM_SYMBOL);
            case 5: return number(KLP_DOM_INTEGER);
            case 6:
            case 7: return structure(depth);
            default: return array(depth);
        }
    }

    // Several elements made alike (so that the checks go deep) with a few
    // differences.
    klp_dom_node_t *array(int depth) {
        klp_dom_node_t *a = klp_dom_node_alloc(KLP_DOM_ARRAY);
        const uint64_t seed = rng_();
        const int n = static_cast<int>(rng_() % 4);
        for (int i = 0; i < n; ++i) {
            TreeGen g(rng_() % 4 == 0 ? rng_() : seed);
            klp_dom_array_append(a, g.node(depth - 1));
        }
        const unsigned rows = static_cast<unsigned>(rng_() % 4);
        if (rows == 0) {
            a->ext.dims = nullptr;
        } else if (rows == 1) {
            a->ext.dims = const_cast<klp_dom_dims_t *>(&klp_dom_dims_1d);
        } else {
            auto *d = static_cast<klp_dom_dims_t *>(std::calloc(1, sizeof(klp_dom_dims_t)));
            d->num_dims = rows;
            for (unsigned r = 0; r < rows; ++r) d->rows_per_dim[r] = static_cast<uint32_t>(rng_() % 2);
            a->ext.dims = d;
        }
        return a;
    }

    klp_dom_node_t *structure(int depth) {
        static const char *const keys[] = {"a", "b", "c"};
        klp_dom_node_t *s = klp_dom_node_alloc(KLP_DOM_STRUCT);
        const int n = static_cast<int>(rng_() % 3);
        for (int i = 0; i < n; ++i) {
            const char *k = rng_() % 8 == 0 ? keys[rng_() % 3] : keys[i];
            klp_dom_struct_add_nocheck(s, k, 1, node(depth - 1));
        }
        return s;
    }

private:
    klp_dom_node_t *number(klp_dom_type_t kind) {
        klp_dom_node_t *n = klp_dom_node_alloc(kind);
        const unsigned f = static_cast<unsigned>(rng_() % 4);
        n->value_type = {f == 0 ? uint32_t{KLP_FAMILY_DATETIME} : uint32_t{KLP_FAMILY_UINT}, 64,
                         f == 0 ? static_cast<uint32_t>(rng_() % 2) : 0u};
        static const char *const units[] = {"m", "s"};
        const unsigned u = static_cast<unsigned>(rng_() % 5);
        if (u < 2) {
            // A counted record of the unit.
            auto *rec = static_cast<klp_dom_unit_t *>(std::calloc(1, sizeof(klp_dom_unit_t)));
            rec->refs = 1;
            rec->unit = klp_parse_unit(units[u], nullptr);
            n->unit = rec;
        } else if (u == 3) {
            n->unit = const_cast<klp_dom_unit_t *>(&klp_dom_unit_none);
        }
        return n;
    }

    std::mt19937_64 rng_;
};

// The hash check against a set of the hashes: distinct hashes pass (unless
// one bucket of the top bits holds most of them, which leaves the verdict
// to the keys), a repeated one is always found, first, last or anywhere, in
// counts around the bucket sizes and the largest single table, with hashes
// that share their top bits, with the fast paths on and off.
TEST(DomChecks, HashesDistinct) {
    KeepFastPaths keep;
    std::mt19937_64 rng(43);
    for (const bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (uint32_t count : {2u, 3u, 33u, 64u, 65u, 1000u, 32769u, 40000u, 131072u, 131073u, 200000u}) {
            for (int skew : {0, 1, 2}) {
                // skew 1: a fifth share their top 16 bits; skew 2: all their top 40.
                std::vector<uint64_t> h(count);
                std::set<uint64_t> seen;
                for (auto &v : h) {
                    do {
                        v = rng();
                        if (skew == 1 && rng() % 5 == 0) v = (v >> 16) | (uint64_t{0xBEEF} << 48);
                        if (skew == 2) v = (v & 0xFFFFFF) | (uint64_t{0xABCDEF0123} << 24);
                    } while (!seen.insert(v).second);
                }
                std::vector<uint64_t> work = h;
                const error_code_t e = klpi::dom_hashes_distinct(work.data(), count);
                if (skew == 0 && count >= 1000)
                    EXPECT_EQ(e, KLP_ERR_NONE) << count;
                else
                    EXPECT_NE(e, KLP_ERR_INVALID_ARGUMENT) << count << " " << skew;
                std::vector<uint64_t> sorted_in = h, sorted_out = work;
                std::sort(sorted_in.begin(), sorted_in.end());
                std::sort(sorted_out.begin(), sorted_out.end());
                EXPECT_EQ(sorted_in, sorted_out) << count;  // reordered, nothing lost
                for (int rep = 0; rep < 5; ++rep) {
                    work = h;
                    // The first and the last as the copy, then at random.
                    const uint32_t at = rep == 0 ? 0 : rep == 1 ? count - 1 : static_cast<uint32_t>(rng() % count);
                    const uint32_t of = rep == 0 ? count - 1 : rep == 1 ? 0 : (at + 1 + rng() % (count - 1)) % count;
                    work[at] = h[of];
                    EXPECT_EQ(klpi::dom_hashes_distinct(work.data(), count), KLP_ERR_DUPLICATE_STRUCT_KEY)
                        << count << " " << skew << " " << at << " fast paths " << fast;
                }
            }
        }
    }
    // 0 stands for 1 (both present: they may be equal).
    std::vector<uint64_t> zero_one(100);
    for (uint32_t i = 0; i < 100; ++i) zero_one[i] = rng() | 2;
    zero_one[3] = 0;
    zero_one[70] = 1;
    EXPECT_EQ(klpi::dom_hashes_distinct(zero_one.data(), 100), KLP_ERR_DUPLICATE_STRUCT_KEY);
}

TEST(DomChecks, RandomTreesAgreeWithPlainWalk) {
    int failing = 0;
    for (uint64_t seed = 0; seed < 20000; ++seed) {
        TreeGen g(seed);
        NodePtr root(g.array(static_cast<int>(2 + seed % 5)));
        const uint32_t want = oracle_check(root.get(), 0);
        ASSERT_EQ(static_cast<uint32_t>(klp_dom_check_homogeneous(root.get(), 0)), want) << seed;
        failing += want != 0;
    }
    EXPECT_GT(failing, 1000);  // both outcomes well covered
    EXPECT_LT(failing, 19000);
}

// The library's own plain walk (the switch turned off) gives the same.
TEST(DomChecks, PlainWalkSwitch) {
    for (uint64_t seed = 0; seed < 3000; ++seed) {
        TreeGen g(seed);
        NodePtr root(g.array(static_cast<int>(2 + seed % 5)));
        const error_code_t one = klp_dom_check_homogeneous(root.get(), 0);
        klpi::dom_check_one_walk = false;
        const error_code_t plain = klp_dom_check_homogeneous(root.get(), 0);
        klpi::dom_check_one_walk = true;
        ASSERT_EQ(one, plain) << seed;
    }
}

// Chains of arrays of structs: [{.a=[{.a=...}]}], with a null member or a
// mismatch at the bottom, near the depth limit and far from it.
klp_dom_node_t *chain(uint32_t levels, klp_dom_node_t *leaf, bool pair) {
    klp_dom_node_t *n = leaf;
    for (uint32_t i = 0; i < levels; ++i) {
        klp_dom_node_t *s = klp_dom_node_alloc(KLP_DOM_STRUCT);
        klp_dom_struct_add(s, "a", 1, n);
        klp_dom_node_t *a = klp_dom_node_alloc(KLP_DOM_ARRAY);
        klp_dom_array_append(a, s);
        if (pair && i == levels / 2) {
            klp_dom_node_t *s2 = klp_dom_node_alloc(KLP_DOM_STRUCT);
            klp_dom_struct_add(s2, "a", 1, klp_dom_node_alloc(KLP_DOM_NULL));
            klp_dom_array_append(a, s2);
        }
        n = a;
    }
    return n;
}

TEST(DomChecks, DeepChains) {
    for (uint32_t levels : {1u, 2u, 255u, 2046u, 2047u, 2048u, 2049u, 3000u}) {
        for (int leaf = 0; leaf < 3; ++leaf) {
            klp_dom_node_t *l = leaf == 0 ? klp_dom_node_alloc(KLP_DOM_NULL)
                                : leaf == 1 ? klp_dom_node_from_u8(1)
                                            : dom_array({klp_dom_node_from_u8(1), dom_text(KLP_DOM_STRING, "x")});
            NodePtr root(chain(levels, l, levels < 3000));
            for (uint32_t depth : {0u, 1u, 7u}) {
                const uint32_t want = oracle_check(root.get(), depth);
                EXPECT_EQ(static_cast<uint32_t>(klp_dom_check_homogeneous(root.get(), depth)), want)
                    << levels << " levels, leaf " << leaf << ", depth " << depth;
            }
        }
    }
}

// ---- Descriptors -----------------------------------------------------------------

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

Fd file_with(const std::string &bytes) {
    char path[] = "/tmp/klpx_dom_XXXXXX";
    Fd f;
    f.fd = mkstemp(path);
    EXPECT_GE(f.fd, 0);
    unlink(path);
    EXPECT_EQ(write(f.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(f.fd, 0, SEEK_SET);
    return f;
}

TEST(DomParseFd, LimitOfLAndLPlusOneBytes) {
    const std::string doc = ".abc=1234;";  // 10 bytes
    for (uint64_t limit : {uint64_t{10}, uint64_t{11}, uint64_t{0}, uint64_t{1} << 40}) {
        Fd f = file_with(doc);
        error_code_t err = KLP_ERR_UNKNOWN_TOKEN_TYPE;
        DocPtr d(klp_dom_parse_fd_policy_ex(f.fd, limit, nullptr, &err));
        ASSERT_NE(d, nullptr) << limit;
        EXPECT_EQ(err, KLP_ERR_NONE);
        EXPECT_EQ(dom_dump(d.get()), "abc:u64=1234;");
    }
    Fd f = file_with(doc);
    error_code_t err = KLP_ERR_NONE;
    EXPECT_EQ(klp_dom_parse_fd_policy_ex(f.fd, 9, nullptr, &err), nullptr);
    EXPECT_EQ(err, KLP_ERR_FILE_TOO_LONG);
    Fd g = file_with(doc);
    EXPECT_EQ(klp_dom_parse_fd_ex(g.fd, 9), nullptr);
    // A document that fails to read still comes back, with its error.
    Fd h = file_with(".a=[1,\"x\"];");
    DocPtr d(klp_dom_parse_fd(h.fd));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parse_error, KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH);
}

TEST(DomParseFd, LargeInputGrowsTheBuffer) {
    std::string doc;
    for (int i = 0; doc.size() < 300000; ++i) doc += ".k" + std::to_string(i) + "=" + std::to_string(i) + ";\n";
    Fd f = file_with(doc);
    DocPtr d(klp_dom_parse_fd_ex(f.fd, doc.size()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parse_error, KLP_ERR_NONE);
    EXPECT_GT(d->count, 20000u);
    Fd g = file_with(doc);
    error_code_t err = KLP_ERR_NONE;
    EXPECT_EQ(klp_dom_parse_fd_policy_ex(g.fd, doc.size() - 1, nullptr, &err), nullptr);
    EXPECT_EQ(err, KLP_ERR_FILE_TOO_LONG);
}

TEST(DomParseFd, PipeReadsAtMostLimitPlusOne) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string bytes(100, ' ');
    ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), 100);
    close(p[1]);
    error_code_t err = KLP_ERR_NONE;
    EXPECT_EQ(klp_dom_parse_fd_policy_ex(p[0], 10, nullptr, &err), nullptr);
    EXPECT_EQ(err, KLP_ERR_FILE_TOO_LONG);
    char rest[200];
    EXPECT_EQ(read(p[0], rest, sizeof rest), 89);
    close(p[0]);
}

// The descriptor seam: reads that are interrupted, short or failing.
struct ReadScript {
    static inline std::vector<int> script;  // > 0: at most that many bytes; 0: EINTR; -1: EIO
    static inline size_t next = 0;
    static inline std::vector<size_t> asked;
    static ssize_t read(int fd, void *buf, size_t n) {
        asked.push_back(n);
        if (next < script.size()) {
            const int s = script[next++];
            if (s == 0) {
                errno = EINTR;
                return -1;
            }
            if (s < 0) {
                errno = EIO;
                return -1;
            }
            if (static_cast<size_t>(s) < n) n = static_cast<size_t>(s);
        }
        return ::read(fd, buf, n);
    }
};

class DomParseFdSeam : public ::testing::Test {
protected:
    void SetUp() override {
        ReadScript::next = 0;
        ReadScript::asked.clear();
        klpi_sys.read = ReadScript::read;
    }
    void TearDown() override { klpi_sys_reset(); }
};

TEST_F(DomParseFdSeam, InterruptedAndShortReads) {
    ReadScript::script = {0, 3, 0, 0, 2, 1};
    Fd f = file_with(".abc=1234;");
    error_code_t err = KLP_ERR_UNKNOWN_TOKEN_TYPE;
    DocPtr d(klp_dom_parse_fd_policy_ex(f.fd, 10, nullptr, &err));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(err, KLP_ERR_NONE);
    EXPECT_EQ(dom_dump(d.get()), "abc:u64=1234;");
    // Every read asks for no more than L + 1 minus the bytes held.
    const std::vector<size_t> want = {11, 11, 8, 8, 8, 6, 5};
    ASSERT_GE(ReadScript::asked.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(ReadScript::asked[i], want[i]) << i;
}

TEST_F(DomParseFdSeam, ReadFailure) {
    ReadScript::script = {4, -1};
    Fd f = file_with(".abc=1234;");
    error_code_t err = KLP_ERR_NONE;
    EXPECT_EQ(klp_dom_parse_fd_policy_ex(f.fd, 0, nullptr, &err), nullptr);
    EXPECT_EQ(err, KLP_ERR_READING_FROM_SOURCE_FD);
    EXPECT_EQ(klp_dom_parse_fd_policy_ex(-1, 0, nullptr, &err), nullptr);
    EXPECT_EQ(err, KLP_ERR_READING_FROM_SOURCE_FD);
}

// The checking read of a descriptor, piece by piece, gives what the tree's
// parse of the same descriptor gives: its verdict, and before any verdict a
// failing read or an input beyond the limit, wherever the document's first
// error lies.
TEST_F(DomParseFdSeam, CheckingReadAgreesWithTheTree) {
    const std::string big = ".a=[1,\"x\"];" + std::string(70000, ' ') + ".b=1;.b=2;";
    // The reader stops at once here, long before the end.
    const std::string bad = ".a=1;.b=?;" + std::string(300000, ' ');
    const struct {
        std::string doc;
        uint64_t limit;
        std::vector<int> script;
    } cases[] = {
        {".a=1;.b=[1,2]/[3,4];", 0, {}},
        {".a=[1,\"x\"];.a=1;", 0, {3, 0, 1, 0, 2}},
        {big, 0, {}},
        {big, 0, {7, 1, 0, 5}},
        {big, big.size(), {}},
        {big, big.size() - 1, {}},   // too long, though the first value fails
        {big, 20, {}},
        {big, 0, {20, -1}},          // the read fails after the first error
        {big, 0, {20, 70000, -1}},
        {bad, 0, {}},
        {bad, bad.size() - 1, {}},
        {bad, 0, {100, 0, 100, 200000, -1}},
        {".a=1;.a=", 0, {}},         // the reader's error
        {".a=1;.a=", 3, {}},
        {"", 0, {}},
        {"", 0, {-1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.doc.substr(0, 40) + " limit " + std::to_string(c.limit));
        ReadScript::script = c.script;
        ReadScript::next = 0;
        error_code_t tree_err = KLP_ERR_UNKNOWN_TOKEN_TYPE;
        Fd f = file_with(c.doc);
        DocPtr d(klp_dom_parse_fd_policy_ex(f.fd, c.limit, nullptr, &tree_err));
        ReadScript::next = 0;
        Fd g = file_with(c.doc);
        error_code_t verdict = KLP_ERR_UNKNOWN_TOKEN_TYPE, err = KLP_ERR_UNKNOWN_TOKEN_TYPE;
        const bool checked = klpi::dom_check_fd(g.fd, c.limit, &verdict, &err);
        EXPECT_EQ(checked, d != nullptr);
        EXPECT_EQ(err, tree_err);
        if (d != nullptr && checked) {
            EXPECT_EQ(verdict, d->parse_error);
        }
    }
}

TEST(DomParseFd, CheckingReadOfAPipeTakesAtMostLimitPlusOne) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string bytes = ".a=1;.a=2;" + std::string(90, ' ');
    ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), 100);
    close(p[1]);
    error_code_t verdict = KLP_ERR_NONE, err = KLP_ERR_NONE;
    EXPECT_FALSE(klpi::dom_check_fd(p[0], 10, &verdict, &err));
    EXPECT_EQ(err, KLP_ERR_FILE_TOO_LONG);
    char rest[200];
    EXPECT_EQ(read(p[0], rest, sizeof rest), 89);
    close(p[0]);
}

// ---- Memory shortage ---------------------------------------------------------------

TEST(DomParseMemory, EveryAllocationFailure) {
    const std::string doc =
        "#!kelpix 1.2\n.a=[1,2]/[3,4];.s={.t=\"text\";.u=<float:64,km>1.5;.v=<float:64,km>2;.w=[[1],[2]];};"
        ".o=\0\x01\x03\0abc\0;.b=<uint:128>\"123456789012345678901234567890\";.d=<datetime:64>2024-01-02T03:04:05.25;"
        ".f=1.2345678901234567890123;.r=&.a;.y=sym;.n=;.z=[{.k=1;},{.k=2;}];"s;
    const std::string &text = doc;
    std::string want;
    {
        DocPtr d(klp_dom_parse(text.data(), static_cast<uint32_t>(text.size())));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->parse_error, KLP_ERR_NONE) << dom_dump(d.get());
        want = dom_dump(d.get());
    }
    // The general algorithms allocate in more places than the fast paths
    // (long decimals among them): both sides are held to every failure.
    klpx_test::KeepFastPaths keep;
    for (bool fast : {false, true}) {
        klpi::set_fast_paths(fast);
        const int failures = for_each_alloc_failure([&] {
            Fd f = file_with(text);
            error_code_t err = KLP_ERR_UNKNOWN_TOKEN_TYPE;
            klp_dom_doc_t *d = klp_dom_parse_fd_policy_ex(f.fd, 0, nullptr, &err);
            klpi_test_fail_alloc_after(-1);
            if (d == nullptr) {
                EXPECT_EQ(err, KLP_ERR_INVALID_ARGUMENT);
                return false;
            }
            EXPECT_EQ(err, KLP_ERR_NONE);
            EXPECT_EQ(dom_dump(d), want);
            klp_dom_doc_destroy(d);
            return true;
        });
        EXPECT_GT(failures, fast ? 20 : 30) << "fast paths " << fast;
    }
}

TEST(DomParseMemory, ChecksOutOfMemory) {
    const std::string doc = ".z=[{.k=[1];},{.k=[2];}];.y=[[1],[2]];";
    const int failures = for_each_alloc_failure([&] {
        klp_dom_doc_t *d = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
        klpi_test_fail_alloc_after(-1);
        if (d == nullptr) return false;
        EXPECT_EQ(d->parse_error, KLP_ERR_NONE);
        klp_dom_doc_destroy(d);
        return true;
    });
    EXPECT_GT(failures, 5);
}

}  // namespace
