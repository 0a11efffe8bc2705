// The three readers agree on random streams: complete, cut short anywhere,
// with damaged headers and failing documents, fed whole, byte by byte and
// in random pieces. The fuzz target's seed corpus is checked the same way.
#include "frames_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

using namespace klpx_frames_test;

namespace {

using namespace std::string_view_literals;

const std::string_view kDocs[] = {
    ""sv,
    ".a=1;"sv,
    ".name=\"frame\"; .n=<uint:8>200;"sv,
    ".s={.x=1.5 m; .y=[1,2,3];};"sv,
    "#!kelpix 1.2\n.t=2024-02-29T12:00:00Z;"sv,
    ".o=\0\x01\x03\x00xyz\0;"sv,  // an octet stream
    "!"sv,                          // fails at its first byte
    ".a=<uint:8>300;"sv,            // fails on a value
    ".a={.b=1;"sv,                  // ends too early
    ".a=1; junk .b=2;"sv,           // recovers under continue_on_error
};

std::string random_stream(std::mt19937 &rng) {
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::string s;
    const size_t frames = pick(6);
    for (size_t i = 0; i < frames; ++i) {
        s += frame(kDocs[pick(std::size(kDocs))]);
    }
    switch (pick(6)) {
    case 0:  // cut anywhere
        if (!s.empty()) s.resize(pick(s.size()));
        break;
    case 1:  // a damaged byte anywhere
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 + pick(255));
        break;
    case 2:  // a header announcing more than there is
        s += header("KLF1", 1 + pick(1000)) + ".z=";
        break;
    default:
        break;
    }
    return s;
}

}  // namespace

TEST(FramesAgree, RandomStreamsReadAlikeByEveryReaderAndSplit) {
    std::mt19937 rng(20260101);
    for (int round = 0; round < 400; ++round) {
        const std::string stream = random_stream(rng);
        std::string input(2, '\0');
        input[0] = static_cast<char>(rng() & 0x5B);  // options, raw stream (bit 2 clear)
        input[1] = static_cast<char>(rng());
        input += stream;
        SCOPED_TRACE(round);
        ASSERT_TRUE(frames_agree(reinterpret_cast<const uint8_t *>(input.data()), input.size()))
            << klpx_test::escape_bytes(stream.data(), static_cast<uint32_t>(stream.size()));
    }
}

TEST(FramesAgree, PushFedByteByByteEqualsWhole) {
    std::mt19937 rng(7);
    for (int round = 0; round < 100; ++round) {
        const std::string stream = random_stream(rng);
        Config cfg;
        cfg.continue_past_failed = round & 1;
        cfg.continue_on_error = round & 2;
        const PushRun whole = run_push(stream, cfg);
        const PushRun bytes = run_push_bytewise(stream, cfg);
        SCOPED_TRACE(round);
        EXPECT_EQ(bytes.log, whole.log);
        EXPECT_EQ(bytes.count, whole.count);
        EXPECT_EQ(bytes.error, whole.error);
        EXPECT_EQ(bytes.finish, whole.finish);
    }
}

TEST(FramesAgree, FuzzSeedCorpus) {
    const auto dir = std::filesystem::path(klpx_test::source_path("tests/fuzz/corpus/frames"));
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = klpx_test::read_file(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_TRUE(frames_agree(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
        // The same bytes under every option.
        for (unsigned opt = 0; opt < 128; opt += 3) {
            std::string variant = bytes;
            if (variant.size() >= 2) variant[0] = static_cast<char>(opt);
            EXPECT_TRUE(frames_agree(reinterpret_cast<const uint8_t *>(variant.data()), variant.size()));
        }
        ++seeds;
    }
    EXPECT_GE(seeds, 8);
}
