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
