// Every document the reader accepts, re-serialised by the canonical
// observer from its verified events, reads back as the same events, and a
// second pass writes the same bytes (compact and pretty).
#include "doc_gen.h"
#include "observer_roundtrip.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using klpx_wtest::round_trip_fault;

TEST(ObserverRoundTrip, RandomDocuments) {
    klpx_test::DocGen gen(20240611);
    std::mt19937 rng(77);
    int clean = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string doc = gen.document(1 + i % 6);
        SCOPED_TRACE(i);
        EXPECT_EQ(round_trip_fault(doc), "");
        const std::string mutated = klpx_test::mutate(doc, rng);
        EXPECT_EQ(round_trip_fault(mutated), "");
        clean += klpx_wtest::echo(doc, false).observer_ok;
    }
    EXPECT_EQ(clean, 400);
}

TEST(ObserverRoundTrip, LargeDocumentAcrossOutputBlocks) {
    // Over a mebibyte of statements, a long string and a full-size chunk:
    // the output crosses many 65536-byte blocks of the callback sink.
    using namespace std::string_literals;
    klpx_test::DocGen gen(5);
    std::string doc;
    while (doc.size() < (1u << 20) + 300000) doc += gen.document(20);
    doc += ".s=\"" + std::string(60000, 'x') + "\xE2\x82\xAC\";";
    doc += ".o=\0\x01\x00\x00"s + std::string(65536, '\x7F') + "\0;"s;
    const auto first = klpx_wtest::echo(doc, true);
    ASSERT_TRUE(first.read_ok && first.observer_ok);
    EXPECT_GT(first.text.size(), 4u * 65536u);
    EXPECT_EQ(round_trip_fault(doc), "");
}

TEST(ObserverRoundTrip, FuzzSeeds) {
    const auto dir = std::filesystem::path(klpx_test::source_path("tests/fuzz/corpus/reader"));
    int read_cleanly = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = klpx_test::read_file(entry.path().string());
        if (bytes.size() < 2) continue;
        const std::string doc = bytes.substr(2);
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(round_trip_fault(doc), "");
        read_cleanly += klpx_wtest::echo(doc, false).read_ok;
    }
    EXPECT_GE(read_cleanly, 10);
}

}  // namespace
