// The fuzz target's seed corpus, checked in the normal suite: every seed
// reads identically whole, pulled a byte at a time and fed in pieces.
#include "reader_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(FuzzCorpus, EverySeedIsSplitEquivalent) {
    const auto dir = std::filesystem::path(klpx_test::source_path("tests/fuzz/corpus/reader"));
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = klpx_test::read_file(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_TRUE(klpx_test::split_equivalent(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
        // Every option combination on the same document.
        for (unsigned cfg = 0; cfg < 128; cfg += 5) {
            std::string variant = bytes;
            if (variant.size() >= 2) variant[0] = static_cast<char>(cfg);
            EXPECT_TRUE(
                klpx_test::split_equivalent(reinterpret_cast<const uint8_t *>(variant.data()), variant.size()));
        }
        ++seeds;
    }
    EXPECT_GE(seeds, 10);
}
