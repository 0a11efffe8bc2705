// Bulk scanning (token runs, blank runs, memory scanned in place, windows)
// must give exactly what byte-by-byte scanning gives, whatever the split of
// the input: the same document read whole, pulled a byte at a time and fed
// in random pieces yields identical events and identical error reports.
#include "doc_gen.h"
#include "reader_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using klpx_test::describe;
using klpx_test::DocGen;
using klpx_test::mutate;
using klpx_test::ReadResult;

namespace {

using namespace std::string_literals;

// Reads the document in every way and expects the same result each time.
void expect_split_equivalent(const std::string &doc, uint32_t seed, bool bytewise = true,
                             const klpx_read_flags_t *flags = nullptr) {
    const ReadResult whole = klpx_test::read_mem(doc, flags);
    std::mt19937 rng(seed);
    std::vector<std::pair<const char *, ReadResult>> others;
    if (bytewise) {
        others.emplace_back("pulled a byte at a time", klpx_test::read_pull(doc, 1, flags));
        others.emplace_back("fed a byte at a time", klpx_test::read_feed(doc, std::vector<size_t>(doc.size(), 1), flags));
    }
    others.emplace_back("pulled in 7-byte pieces", klpx_test::read_pull(doc, 7, flags));
    others.emplace_back("pulled whole", klpx_test::read_pull(doc, 1u << 20, flags));
    others.emplace_back("fed in small random pieces", klpx_test::read_feed_random(doc, rng, 9, flags));
    others.emplace_back("fed in large random pieces", klpx_test::read_feed_random(doc, rng, 70000, flags));
    others.emplace_back("fed whole", klpx_test::read_feed(doc, {doc.size()}, flags));
    for (const auto &[how, res] : others) {
        ASSERT_TRUE(res == whole) << how << "\nwhole:\n" << describe(whole) << how << ":\n" << describe(res);
    }
}

TEST(SplitEquivalence, HandPickedDocuments) {
    const std::string docs[] = {
        "",
        ".a=1;",
        ".k=\"\xC3\xA9\xF0\x9F\x98\x80\";\r\n.b=2;\n\r.c=3;",
        "\xEF\xBB\xBF#!kelpix 1.1\n.s=\"a\\x41\\u{1F600}\";",
        ".a=[1,2]/[3,4];.b={.c=[[1],[2,3]];};",
        ".o=\0\x01\x03\0abc\x01\x00\x00"s + std::string(65536, 'z') + "\0;"s,
        ".a=1x;",
        ".k=\"\xE0\x80\";",
        "\t\t.key\t=\t5 m/s ;  # end",
        ".r=&.a.b;.s=sym;.t=1.5e-3;.u=-.5;.d=2024-01-02T03:04:05.25Z;",
        ".a=<uint:8>;.b=<float :64>[1,2];",
        ".a={.b=1;",
    };
    uint32_t seed = 1;
    for (const auto &d : docs) {
        SCOPED_TRACE(d);
        expect_split_equivalent(d, seed++);
    }
}

TEST(SplitEquivalence, RandomDocumentsAndTheirMutations) {
    DocGen gen(20240611);
    std::mt19937 rng(77);
    int read_ok = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string doc = gen.document(1 + i % 6);
        SCOPED_TRACE(i);
        const auto r0 = klpx_test::read_mem(doc);
        read_ok += r0.ok;
        expect_split_equivalent(doc, i);
        expect_split_equivalent(mutate(doc, rng), i + 1000);
    }
    // The generator writes valid documents: the comparison covers full reads.
    EXPECT_EQ(read_ok, 300);
}

// Asks for every numeric value in its own unit, in base 16.
bool want_hex(void *, const klpx_data_t *, value_unit_t *, uint32_t *want_base) {
    *want_base = 16;
    return true;
}

TEST(SplitEquivalence, WithConversionsRequested) {
    DocGen gen(4242);
    std::mt19937 rng(78);
    klpx_read_flags_t f{};
    f.want_unit = want_hex;
    f.want_unit_allow_nonterminating = true;
    for (int i = 0; i < 150; ++i) {
        const std::string doc = gen.document(1 + i % 5);
        SCOPED_TRACE(i);
        expect_split_equivalent(doc, i, true, &f);
        expect_split_equivalent(mutate(doc, rng), i + 500, false, &f);
    }
    const std::string doc = ".a=1.5 km;.b=<uint:_16>\"ff\" m;.c=[1,2]/[3,4];";
    const auto res = klpx_test::read_mem(doc, &f);
    ASSERT_TRUE(res.ok);
    EXPECT_NE(std::find(res.events.begin(), res.events.end(), "data 2 [1.5] {km} conv/16=1.8"), res.events.end());
}

TEST(SplitEquivalence, ReadingOnAfterErrors) {
    // Several faults per document, read with continue_on_error: recovery
    // ends, resumes and closes the same way whatever the split, and every
    // error is accounted for.
    DocGen gen(31337);
    std::mt19937 rng(5);
    klpx_read_flags_t f{};
    f.continue_on_error = true;
    int recovered_to_the_end = 0;
    for (int i = 0; i < 300; ++i) {
        std::string doc = gen.document(2 + i % 6);
        for (unsigned k = 1 + i % 4; k > 0; --k) doc = mutate(doc, rng);
        SCOPED_TRACE(i);
        expect_split_equivalent(doc, i + 5000, true, &f);
        const ReadResult res = klpx_test::read_mem(doc, &f);
        EXPECT_TRUE(klpx_test::errors_accounted(res, true, doc.size())) << describe(res);
        recovered_to_the_end += res.ok && res.recoveries > 0;
    }
    EXPECT_GT(recovered_to_the_end, 50);
}

TEST(SplitEquivalence, WithTightLimits) {
    DocGen gen(99);
    klpx_read_flags_t f{};
    f.max_identifier_length = 6;
    f.max_string_length = 7;
    f.max_number_length = 5;
    f.max_symbol_length = 4;
    f.max_reference_length = 5;
    f.max_array_items = 5;
    f.max_array_nesting = 2;
    f.max_struct_nesting = 1;
    for (int i = 0; i < 200; ++i) {
        const std::string doc = gen.document(3);
        f.max_text_bytes = 20 + i % 50;
        SCOPED_TRACE(i);
        expect_split_equivalent(doc, i, true, &f);
    }
}

TEST(SplitEquivalence, AcrossMemoryWindowsAndPullBuffers) {
    // Long runs of tokens, blanks and a chunk straddle the 64 KiB pull buffer
    // and the 1 MiB memory window.
    DocGen gen(5);
    std::string doc;
    while (doc.size() < (1u << 20) + 300000) doc += gen.document(20);
    doc += ".s=\"" + std::string(60000, 'x') + "\xE2\x82\xAC\";";
    doc += ".o=\0\x01\x00\x00"s + std::string(65536, '\x7F') + "\0;"s;
    doc += "\r\n" + std::string(200000, ' ') + ".z=1;";
    expect_split_equivalent(doc, 3, false);
    // The same around every offset near the first window boundary.
    for (size_t shift = 0; shift < 8; ++shift) {
        const std::string shifted = std::string(shift, ' ') + doc.substr(0, (1u << 20) + 64);
        SCOPED_TRACE(shift);
        expect_split_equivalent(shifted, shift, false);
    }
}

}  // namespace
