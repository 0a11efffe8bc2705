// The channel demultiplexer on chunk layouts built without the library:
// varints, round trips in every mode, hostile chunks, the error rules, pull
// mode's passed-through events and its buffer rules, and allocation failure.
#include "klp_demux_impl.h"
#include "klp_lexer.h"
#include "klp_varint.h"
#include "mux_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace klpx_mux_test;

namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

// Returns n pseudo-random bytes, each the low 8 bits of one mt19937 draw. The same seed always
// gives the same bytes, so a test can rebuild a payload's expected contents by calling again with
// the seed it used.
std::string payload(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char &c : s) c = static_cast<char>(rng());
    return s;
}

// A message callback appending to the vector of messages at userdata.
bool collect(void *ud, uint64_t channel, const uint8_t *data, size_t len) {
    // The userdata must point to a std::vector<Message>. The bytes are copied into a std::string,
    // so a recorded message does not depend on the buffer staying valid after the call. Returning
    // true means this callback never refuses a message.
    static_cast<std::vector<Message> *>(ud)->emplace_back(channel,
                                                          std::string(reinterpret_cast<const char *>(data), len));
    return true;
}

// Every mode and split: the messages, the error and the finish result must
// be those expected.
void expect_all_modes(const std::string &doc, const Config &cfg, const std::vector<Message> &messages,
                      error_code_t error, bool finish) {
    // Pairs a label for SCOPED_TRACE with the finished run. Every run is made up front, before any
    // expectation is checked.
    struct Mode {
        const char *name;
        MuxRun run;
    };
    // Seven runs of one document: the push interface, and feed and pull each given the input
    // whole, one byte at a time, and in pieces of 7. doc.size() / 7 + 1 pieces of 7 always cover
    // the document: a 20-byte document gets 3 pieces, 21 bytes.
    std::vector<Mode> modes = {
        {"push interface", run_push_interface(doc, cfg)},
        {"feed whole", run_feed(doc, cfg)},
        {"feed bytewise", run_feed(doc, cfg, std::vector<size_t>(doc.size(), 1))},
        {"feed 7s", run_feed(doc, cfg, std::vector<size_t>(doc.size() / 7 + 1, 7))},
        {"pull whole", run_pull(doc, cfg)},
        {"pull bytewise", run_pull(doc, cfg, std::vector<size_t>(doc.size(), 1))},
        {"pull 7s", run_pull(doc, cfg, std::vector<size_t>(doc.size() / 7 + 1, 7))},
    };
    // Each mode is checked on its own trace, so a failure names the mode and the other modes are
    // still checked.
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.run.messages, messages);
        EXPECT_EQ(m.run.error, error);
        EXPECT_EQ(m.run.finish, finish);
    }
}

// ---- Varints -------------------------------------------------------------------

TEST(Varint, EncodesLeb128Vectors) {
    // LEB128 puts seven bits in each byte, lowest first, with the high bit set while more bytes
    // follow. For 300 (0b1_0010_1100), the low seven bits 0x2C with the high bit give 0xAC, and
    // 300 >> 7 = 2 gives 0x02. UINT64_MAX fills nine bytes of seven bits (63 bits), and its last
    // bit goes in a tenth byte, 0x01.
    const struct {
        uint64_t v;
        std::string enc;
    } vectors[] = {
        {0, bytes({0x00})},
        {1, bytes({0x01})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {300, bytes({0xAC, 0x02})},
        {16383, bytes({0xFF, 0x7F})},
        {16384, bytes({0x80, 0x80, 0x01})},
        {624485, bytes({0xE5, 0x8E, 0x26})},
        {uint64_t{1} << 40, bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x20})},
        {uint64_t{1} << 63, bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
        {UINT64_MAX, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
    };
    for (const auto &t : vectors) {
        SCOPED_TRACE(t.v);
        // KLP_VARINT_MAX bytes must hold the longest encoding, which is ten bytes for 2^63 and
        // UINT64_MAX.
        uint8_t out[KLP_VARINT_MAX];
        const size_t n = klp_varint_encode(t.v, out);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), t.enc);
        uint64_t v = 0;
        // A successful decode returns the number of bytes it consumed, which here must be the
        // whole encoding.
        EXPECT_EQ(klp_varint_decode(reinterpret_cast<const uint8_t *>(t.enc.data()), t.enc.size(), &v),
                  static_cast<int>(t.enc.size()));
        EXPECT_EQ(v, t.v);
        // Cut anywhere before its end it is incomplete.
        for (size_t k = 0; k < t.enc.size(); ++k)
            EXPECT_EQ(klp_varint_decode(reinterpret_cast<const uint8_t *>(t.enc.data()), k, &v), 0);
    }
}

// Decoding accepts encodings longer than needed, and it refuses (returns -1) any encoding that
// cannot fit 64 bits or runs past ten bytes. {0x81, 0x00} is 1 in two bytes. The decoder stops at
// the first byte without the high bit, so the trailing 0x55 is not consumed. A tenth byte of 0x02
// would set bit 64. The tenth byte 0x81 is refused even though the input ends there, because it
// asks for an eleventh byte.
TEST(Varint, DecodesLongFormsAndRefusesWhatDoesNotFit64Bits) {
    const struct {
        std::string in;
        int result;
        uint64_t v;
    } cases[] = {
        {bytes({0x81, 0x00}), 2, 1},
        {bytes({0x80, 0x80, 0x00, 0x55}), 3, 0},
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 10, 0},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}), -1, 0},
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), -1, 0},  // 11 bytes
        {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81}), -1, 0},
    };
    for (const auto &c : cases) {
        // v starts at 7, not 0, so the cases that expect 0 show that the decoder really wrote the
        // value.
        uint64_t v = 7;
        EXPECT_EQ(klp_varint_decode(reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size(), &v), c.result);
        if (c.result > 0) {
            EXPECT_EQ(v, c.v);
        }
    }
}

TEST(Varint, RandomValuesAgreeWithTheHarnessEncoder) {
    std::mt19937_64 rng(29);
    for (int i = 0; i < 20000; ++i) {
        // Shifting right by 0 to 63 bits spreads the values over every magnitude, so all encoded
        // lengths from one to ten bytes occur. ASSERT stops at the first mismatch instead of
        // reporting thousands of them.
        const uint64_t v = rng() >> (rng() % 64);
        uint8_t out[KLP_VARINT_MAX];
        const size_t n = klp_varint_encode(v, out);
        ASSERT_EQ(std::string(reinterpret_cast<char *>(out), n), leb128(v));
        uint64_t back = 0;
        ASSERT_EQ(klp_varint_decode(out, n, &back), static_cast<int>(n));
        ASSERT_EQ(back, v);
    }
}

// ---- Round trips ---------------------------------------------------------------

TEST(DemuxRoundTrip, LengthsAndChannelsInEveryMode) {
    // Channel 63 and channel 64 lie on either side of the split between small channels and hashed
    // ones that later tests use. UINT64_MAX needs the full ten-byte varint.
    const uint64_t channels[] = {0, 63, 64, uint64_t{1} << 40, UINT64_MAX};
    const size_t lengths[] = {0, 1, 65532, 65533, 200000};
    std::vector<std::string> chunks;
    std::vector<Message> expected;
    unsigned seed = 1;
    for (uint64_t ch : channels) {
        for (size_t len : lengths) {
            // Each channel and length pair gets its own seed, so no two messages share contents
            // and a message delivered to the wrong place cannot match.
            const std::string msg = payload(len, seed++);
            for (std::string &c : message_chunks(ch, msg)) chunks.push_back(std::move(c));
            expected.emplace_back(ch, msg);
        }
    }
    // Plain values stand before and after the stream, so the demultiplexer must pass over other
    // assignments on both sides. Config has no key, so this octet stream is read as channels.
    const std::string doc = "#!kelpix 1.2\n.before=1;\n" + assignment("mux", chunks) + "\n.after=2;\n";
    const Config cfg;
    // The uneven splits put piece boundaries at awkward places. The first 3 bytes end inside the
    // 13-byte header line, and the 70000-byte piece ends somewhere in the message data.
    for (const MuxRun &run : {run_push_interface(doc, cfg), run_feed(doc, cfg), run_feed(doc, cfg, {3, 70000, 5}),
                           run_pull(doc, cfg), run_pull(doc, cfg, {3, 70000, 5, 100001})}) {
        EXPECT_EQ(run.messages, expected);
        EXPECT_EQ(run.error, KLP_ERR_NONE);
        EXPECT_TRUE(run.finish);
    }
}

TEST(DemuxRoundTrip, InterleavedChannelsKeepEachMessageWhole) {
    // Five messages of several chunks each, their chunks dealt round robin.
    std::vector<std::vector<std::string>> per;
    std::vector<Message> msgs;
    for (uint64_t ch = 0; ch < 5; ++ch) {
        // Five channels, 0 to 4000 in steps of 1000. The lengths run from 70000 up to 190000
        // bytes, so each message needs several chunks.
        msgs.emplace_back(ch * 1000, payload(70000 + 30000 * ch, static_cast<unsigned>(ch) + 50));
        per.push_back(message_chunks(msgs.back().first, msgs.back().second));
    }
    std::vector<std::string> chunks;
    // Chunk i of every message is taken before chunk i + 1 of any, for at most three chunks per
    // message. As a result, each channel must keep its own partial message while the others'
    // chunks arrive.
    for (size_t i = 0; i < 3; ++i)
        for (auto &p : per)
            if (i < p.size()) chunks.push_back(p[i]);
    // Completed in the order of their last chunks.
    const std::vector<Message> expected = {msgs[0], msgs[1], msgs[2], msgs[3], msgs[4]};
    expect_all_modes(assignment("m", chunks), Config{}, expected, KLP_ERR_NONE, true);
}

// ---- The layout as read ------------------------------------------------------------

TEST(DemuxLayout, ChunkShapesAReaderAccepts) {
    // Each chunk starts with its channel varint. What follows either continues that channel's
    // message or length varint in progress, or starts a new length. In "message ends mid chunk",
    // channel 4 announces 5 and gets "ab". The next chunk adds "cde" to complete it, then
    // announces 2 with "f", and the third chunk's "g" completes "fg". In the split-varint case,
    // 0x80 and then 0x01 in a later chunk of channel 1 give a length of 128, while channel 2's
    // message passes in between.
    const struct {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<Message> messages;
    } cases[] = {
        {"several messages in one chunk", {bytes({3, 2, 'a', 'b', 0, 3, 'x', 'y', 'z'})},
         {{3, "ab"}, {3, ""}, {3, "xyz"}}},
        {"a chunk ending right after its channel", {bytes({9}), bytes({9, 1, 'q'})}, {{9, "q"}}},
        {"length varint split across chunks",
         {bytes({1, 0x80}), bytes({2, 1, 'z'}), bytes({1, 0x01}) + std::string(128, 'k')},
         {{2, "z"}, {1, std::string(128, 'k')}}},
        {"length varint split byte by byte",
         {bytes({1, 0x80}), bytes({1, 0x80}), bytes({1, 0x80}), bytes({1, 0x00})},
         {{1, ""}}},
        {"long forms of channel and length", {bytes({0x81, 0x00, 0x83, 0x80, 0x00, 'a', 'b', 'c'})},
         {{1, "abc"}}},
        {"message ends mid chunk, next one starts there",
         {bytes({4, 5, 'a', 'b'}), bytes({4, 'c', 'd', 'e', 2, 'f'}), bytes({4, 'g'})},
         {{4, "abcde"}, {4, "fg"}}},
        {"ten-byte channel varint",
         {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 1, 'm'})},
         {{UINT64_MAX, "m"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_all_modes(assignment("m", c.chunks), Config{}, c.messages, KLP_ERR_NONE, true);
    }
}

// With the key "mux", both the top-level .mux and the .mux nested inside .s are read as channels,
// and .other is not.
TEST(DemuxLayout, KeySelectsItsOctetStream) {
    const std::string doc = assignment("other", {bytes({1, 1, 'o'})}) + assignment("mux", {bytes({1, 1, 'm'})}) +
                            ".s={.mux=" + octet_stream({bytes({2, 1, 'n'})}) + ";};";
    Config keyed;
    keyed.key = "mux";
    expect_all_modes(doc, keyed, {{1, "m"}, {2, "n"}}, KLP_ERR_NONE, true);
    // Without a key every octet stream carries channels.
    expect_all_modes(doc, Config{}, {{1, "o"}, {1, "m"}, {2, "n"}}, KLP_ERR_NONE, true);
    // With a key, another key's stream need not be channels at all.
    const std::string raw = assignment("blob", {bytes({0x80, 0x80})}) + assignment("mux", {bytes({0, 0})});
    expect_all_modes(raw, keyed, {{0, ""}}, KLP_ERR_NONE, true);
}

// ---- Hostile chunks -----------------------------------------------------------------

TEST(DemuxHostile, MalformedChunksStopTheReadAfterWhatCameBefore) {
    // Ten continuation bytes and then 0x01 make an eleven-byte channel varint. In bad_tenth, the
    // tenth byte 0x02 would set bit 64.
    const std::string overlong_channel = std::string(10, '\x80') + bytes({0x01, 0x00});
    const std::string bad_tenth = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00});
    // Each case lists the messages that must arrive before the fatal error. A max_message of 0
    // gives the default limit: the 2^64 - 1 case is refused under it, while the 200000-byte
    // messages in other tests pass. Unlike a length varint, a channel varint must end inside its
    // own chunk: a chunk of just 0x80 is out of sync.
    const struct {
        const char *name;
        std::vector<std::string> chunks;
        uint64_t max_message;
        std::vector<Message> messages;
        error_code_t error;
    } cases[] = {
        {"channel varint cut by the chunk's end", {bytes({5, 0}), bytes({0x80})}, 0, {{5, ""}},
         KLP_ERR_OCTET_STREAM_OUT_OF_SYNC},
        {"channel varint of 11 bytes", {bytes({5, 0}), overlong_channel}, 0, {{5, ""}},
         KLP_ERR_OCTET_STREAM_OUT_OF_SYNC},
        {"channel varint with a 10th byte of 2", {bad_tenth}, 0, {}, KLP_ERR_OCTET_STREAM_OUT_OF_SYNC},
        {"length varint with a 10th byte of 2, after two messages in the chunk",
         {bytes({1, 1, 'a', 0}) + bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02})},
         0,
         {{1, "a"}, {1, ""}},
         KLP_ERR_OCTET_STREAM_OUT_OF_SYNC},
        {"length varint of 11 bytes split over chunks",
         {bytes({1, 0x80, 0x80, 0x80, 0x80, 0x80}), bytes({1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
         0,
         {},
         KLP_ERR_OCTET_STREAM_OUT_OF_SYNC},
        {"length above max_message", {bytes({2, 3, 'a', 'b', 'c'}), bytes({2, 4, 'a', 'b', 'c', 'd'})}, 3,
         {{2, "abc"}}, KLP_ERR_VALUE_OUT_OF_RANGE},
        {"length 2^64-1 above the default maximum",
         {bytes({2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})}, 0, {},
         KLP_ERR_VALUE_OUT_OF_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Config cfg;
        cfg.max_message = c.max_message;
        // The trailing .after=1 gives the reader more to do after the stream, so a false finish
        // shows that the read stopped instead of ending normally.
        const std::string doc = assignment("m", c.chunks) + ".after=1;";
        expect_all_modes(doc, cfg, c.messages, c.error, false);
        // The caller's reader stops with the callback's refusal.
        EXPECT_EQ(run_push_interface(doc, cfg).reader_error, KLP_ERR_SCANNER_CALLBACK_FAILED);
        EXPECT_EQ(run_pull(doc, cfg).reader_error, KLP_ERR_SCANNER_CALLBACK_FAILED);
        // Feed mode's feed fails; pull mode's next ends with -1.
        auto cb = [](void *, uint64_t, const uint8_t *, size_t) { return true; };
        // The same document is run by hand to check the return values in each mode.
        klpx_demux_t *push = klpx_demux_create(cb, nullptr, c.max_message);
        ASSERT_TRUE(klpx_demux_open_feed(push, nullptr, false));
        EXPECT_FALSE(klpx_demux_feed(push, doc.data(), doc.size()));
        klpx_demux_destroy(push);
        klpx_demux_t *pull = klpx_demux_create(nullptr, nullptr, c.max_message);
        // The third argument is true here, so pull mode hands out passed-through events (next
        // returns 2) as well as messages (1). The loop drains both until next gives 0 or -1.
        ASSERT_TRUE(klpx_demux_open_feed(pull, nullptr, true));
        ASSERT_TRUE(klpx_demux_feed(pull, doc.data(), doc.size()));
        klpx_demux_item_t item;
        int got;
        while ((got = klpx_demux_next(pull, &item)) > 0) {
        }
        EXPECT_EQ(got, -1);
        // After the fatal error, the demultiplexer refuses any further feed and any finish.
        EXPECT_FALSE(klpx_demux_feed(pull, "x", 1));
        EXPECT_FALSE(klpx_demux_finish(pull));
        klpx_demux_destroy(pull);
    }
}

// The demultiplexer holds at most 4096 channels. All 4096 messages here must arrive, and the first
// new channel after them is fatal.
TEST(DemuxHostile, TheChannel4097IsRefused) {
    std::vector<std::string> chunks;
    std::vector<Message> expected;
    for (uint64_t i = 0; i < 4096; ++i) {
        // Small channels, hashed ones and huge ones.
        const uint64_t ch = i < 2000 ? i : i * 0x9E3779B97F4A7C15ull;
        chunks.push_back(leb128(ch) + leb128(1) + "x");
        expected.emplace_back(ch, "x");
    }
    const std::string ok_doc = assignment("m", chunks);
    expect_all_modes(ok_doc, Config{}, expected, KLP_ERR_NONE, true);
    // Channel 77777777 is the 4097th channel. Its empty message is refused, so the expected list
    // stays at 4096.
    chunks.push_back(leb128(77777777) + leb128(0));
    // A known channel after the refused one is never reached.
    chunks.push_back(leb128(5) + leb128(0));
    expect_all_modes(assignment("m", chunks), Config{}, expected, KLP_ERR_OCTET_STREAM_OUT_OF_SYNC, false);
}

// The longest run of occupied slots in the channel hash table, wrapping
// around its end: the probe chain a lookup may have to walk.
uint32_t longest_probe_run(const klpx_demux_t *dm) {
    // Scanning twice the capacity with a modulo counts a run that wraps whole. With 8 slots where
    // 6, 7, 0 and 1 are occupied, the run counts 4 across the wrap. A nonzero slot counts as
    // occupied. If every slot were full, the run would reach twice the capacity, so it is capped
    // at hash_cap.
    uint32_t longest = 0, run = 0;
    for (uint32_t i = 0; i < 2 * dm->hash_cap; ++i) {
        run = dm->hash[i % dm->hash_cap] ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::min(longest, dm->hash_cap);
}

TEST(DemuxHostile, ChosenChannelNumbersDoNotShareOneProbeChain) {
    // Channels that a fixed multiplicative hash (the 64-bit Fibonacci
    // multiplier, bits 32 and up) puts into one slot of every table up to
    // 8192 slots: numbers that differ only above bit 44, and numbers whose
    // product has bits 32 to 44 clear.
    const uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    std::vector<uint64_t> high_bits, searched;
    // Bits 32 to 44 of a 64-bit product depend only on bits 0 to 44 of its factors. i << 45 has
    // those bits all clear, so the product's bits 32 to 44 are zero for every i, and all 4096
    // channels fall into one slot.
    for (uint64_t i = 1; i <= 4096; ++i) high_bits.push_back(i << 45);
    // The search keeps the channels from 64 upward whose product has the 13 bits 32 to 44 clear
    // (0x1FFF). That puts them in one slot of a table of 8192 slots, or of any smaller
    // power-of-two table.
    for (uint64_t c = 64; searched.size() < 4096; ++c)
        if (((c * multiplier) >> 32 & 0x1FFF) == 0) searched.push_back(c);
    for (const auto &channels : {high_bits, searched}) {
        std::vector<std::string> chunks;
        std::vector<Message> expected;
        for (uint64_t c : channels) {
            chunks.push_back(leb128(c) + leb128(1) + "z");
            expected.emplace_back(c, "z");
        }
        const std::string doc = assignment("m", chunks);
        std::vector<Message> got;
        // The feed is driven directly, not through the harness, so the demultiplexer's table can
        // still be inspected after finish.
        klpx_demux_t *dm = klpx_demux_create(collect, &got, 0);
        ASSERT_TRUE(klpx_demux_open_feed(dm, nullptr, false));
        ASSERT_TRUE(klpx_demux_feed(dm, doc.data(), doc.size()));
        ASSERT_TRUE(klpx_demux_finish(dm));
        EXPECT_EQ(got, expected);
        // Half loaded as always; a random hash makes runs of a few dozen
        // slots, one chain would hold all 4096.
        EXPECT_EQ(dm->hash_cap, 8192u);
        EXPECT_LT(longest_probe_run(dm), 256u);
        klpx_demux_destroy(dm);
    }
    // Every demultiplexer draws a key of its own.
    klpx_demux_t *a = klpx_demux_create(nullptr, nullptr, 0);
    klpx_demux_t *b = klpx_demux_create(nullptr, nullptr, 0);
    // The check fails only if both words of the two keys are equal.
    EXPECT_FALSE(a->hash_key[0] == b->hash_key[0] && a->hash_key[1] == b->hash_key[1]);
    klpx_demux_destroy(a);
    klpx_demux_destroy(b);
}

// Many channels, then many octet streams that end: each end clears what
// the channels had in progress in that stream (a cut message or length
// varint is recorded) and nothing else, so the channels go on afresh in the
// next stream, whichever of them were touched before.
TEST(DemuxHostile, ManyChannelsAndManyStreamEnds) {
    // Channels below 64, hashed ones and huge ones.
    std::vector<uint64_t> channels;
    // Channels 0 to 39, then 1040 to 1599, then 100 products with the odd multiplier.
    for (uint64_t i = 0; i < 700; ++i) channels.push_back(i < 40 ? i : i < 600 ? 1000 + i : i * 0x9E3779B97F4A7C15ull);
    std::string doc;
    std::vector<Message> expected;
    std::vector<std::string> first;
    for (uint64_t ch : channels) {
        first.push_back(leb128(ch) + leb128(1) + "a");
        expected.emplace_back(ch, "a");
    }
    doc += assignment("m", first);
    // Streams of three kinds, again and again: empty ones; ones whose
    // messages are gathered across chunks and end within the stream; ones
    // that leave a message or a length varint cut at their end (only when
    // `cut`).
    std::mt19937 rng(4711);
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "streams cut inside messages" : "every message ends in its stream");
        // Each pass starts again from the first stream, in which all 700 channels took one
        // message, so both passes begin with every channel already touched.
        std::string d = doc;
        std::vector<Message> want = expected;
        for (int s = 0; s < 1500; ++s) {
            const uint64_t ch = channels[rng() % channels.size()];
            const uint64_t other = channels[rng() % channels.size()];
            switch (s % 4) {
                case 0:
                case 1: d += assignment("m", {}); break;
                case 2: {
                    // A 300-byte message over three chunks, beside a whole one.
                    const std::string msg = payload(300, static_cast<unsigned>(s));
                    // The 300-byte message arrives as 100, 150 and 50 bytes in chunks of ch. A
                    // whole two-byte message of other sits between its chunks, so "zz" completes
                    // first and is expected first.
                    d += assignment("m", {leb128(ch) + leb128(300) + msg.substr(0, 100),
                                          leb128(other) + leb128(2) + "zz", leb128(ch) + msg.substr(100, 150),
                                          leb128(ch) + msg.substr(250)});
                    want.emplace_back(other, "zz");
                    want.emplace_back(ch, msg);
                    break;
                }
                case 3:
                    if (!cut) {
                        // A length varint split across two chunks.
                        d += assignment("m", {leb128(ch) + "\x81", leb128(ch) + std::string(1, '\0') + "q"});
                        want.emplace_back(ch, "q");
                    } else if (s % 8 == 3) {
                        d += assignment("m", {leb128(ch) + leb128(9) + "abc"});
                    } else {
                        d += assignment("m", {leb128(ch) + "\x81"});
                    }
                    break;
            }
        }
        // Afterwards every channel takes a new message.
        std::vector<std::string> last;
        for (uint64_t ch : channels) {
            last.push_back(leb128(ch) + leb128(2) + "ok");
            want.emplace_back(ch, "ok");
        }
        d += assignment("m", last) + ".after=1;";
        // A cut stream is only recorded. Every later message, including the final "ok" on all 700
        // channels, must still arrive, but the run ends with the truncation error and finish
        // returns false.
        expect_all_modes(d, Config{}, want, cut ? KLP_ERR_OCTET_STREAM_TRUNCATED : KLP_ERR_NONE, !cut);
    }
}

TEST(DemuxHostile, ADeclaredLengthAllocatesNothingUntilBytesArrive) {
    // Channel 1 with an empty message, then a chunk of channel 1 announcing
    // 2^37 bytes and holding none; then the stream ends.
    const std::string head = ".m=" + std::string(1, '\0') + octet_chunk(bytes({1, 0}));
    // The chunk's last six bytes, 0x80 five times and then 0x04, are the length 4 · 2^35 = 2^37.
    const std::string rest = bytes({0x01, 0x07, 0x00, 0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x04}) +
                             std::string(1, '\0') + ";";
    // A limit of UINT64_MAX lets the announced length pass the check, so the test reaches the
    // allocation question.
    klpx_demux_t *dm = klpx_demux_create(nullptr, nullptr, UINT64_MAX);
    ASSERT_TRUE(klpx_demux_open_feed(dm, nullptr, false));
    klpx_demux_item_t item;
    ASSERT_TRUE(klpx_demux_feed(dm, head.data(), head.size()));
    // The empty message on channel 1 comes out of pull mode as one item, and then nothing more is
    // ready.
    ASSERT_EQ(klpx_demux_next(dm, &item), 1);
    ASSERT_EQ(klpx_demux_next(dm, &item), 0);
    {
        // Any allocation now would fail the demultiplexer with invalid_argument.
        klpx_test::FailAllocAfter none(0);
        ASSERT_TRUE(klpx_demux_feed(dm, rest.data(), rest.size()));
        EXPECT_EQ(klpx_demux_next(dm, &item), 0);
    }
    // The stream closed inside the announced message, so finish reports the recorded truncation.
    EXPECT_FALSE(klpx_demux_finish(dm));
    EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_OCTET_STREAM_TRUNCATED);
    klpx_demux_destroy(dm);

    // With bytes arriving, the buffer follows them, not the announced 2^61.
    std::vector<std::string> chunks = {leb128(1) + leb128(uint64_t{1} << 61) + std::string(60000, 'b')};
    for (int i = 0; i < 20; ++i) chunks.push_back(leb128(1) + std::string(65535, 'c'));
    Config huge;
    huge.max_message = UINT64_MAX;
    expect_all_modes(assignment("m", chunks), huge, {}, KLP_ERR_OCTET_STREAM_TRUNCATED, false);
}

// ---- Error rules ----------------------------------------------------------------------

TEST(DemuxErrors, StreamClosedInsideAMessageIsRecordedAndReadingGoesOn) {
    // Channel 1 announces 5 and gets "ab" before the stream ends, while channel 2's "x" is whole.
    // In the next stream, channel 1 starts afresh with "y" instead of continuing the cut message.
    const std::string doc = assignment("m", {bytes({1, 5, 'a', 'b'}), bytes({2, 1, 'x'})}) +
                            assignment("m", {bytes({1, 1, 'y'})}) + ".after=1;";
    expect_all_modes(doc, Config{}, {{2, "x"}, {1, "y"}}, KLP_ERR_OCTET_STREAM_TRUNCATED, false);
    // The caller's own read succeeds: only the demultiplexer knows.
    const MuxRun push = run_push_interface(doc, Config{});
    // The truncation is the demultiplexer's error alone. The reader the push interface is attached
    // to sees a valid document and reports none.
    EXPECT_EQ(push.reader_error, KLP_ERR_NONE);
    // Pull mode passes on every event after the cut, like a plain reader.
    Config events;
    events.deliver_events = true;
    // Pieces of 9 and 4 bytes split the document, and the events passed through must still match a
    // plain read of it event for event.
    const MuxRun pull = run_pull(doc, events, {9, 4});
    EXPECT_EQ(pull.events, plain_events(doc, events));
    EXPECT_EQ(pull.events.back().substr(0, 3), "14 ");
    // Inside a length varint too.
    expect_all_modes(assignment("m", {bytes({1, 0x80})}), Config{}, {}, KLP_ERR_OCTET_STREAM_TRUNCATED, false);
}

TEST(DemuxErrors, InputEndingInsideTheOctetStreamIsTheReadersError) {
    // The input stops after the second chunk, whose message announced 9 bytes and got one, and the
    // octet stream is never closed. The error therefore comes from the reader, and the first
    // message still arrives.
    const std::string doc = ".m=" + std::string(1, '\0') + octet_chunk(bytes({1, 1, 'a'})) + octet_chunk(bytes({1, 9, 'b'}));
    expect_all_modes(doc, Config{}, {{1, "a"}}, KLP_ERR_READ_COMPLETE_CHUNK_FAILED, false);
}

TEST(DemuxErrors, FirstErrorIsKept) {
    // A cut message, then a malformed chunk in the next stream.
    const std::string doc = assignment("m", {bytes({1, 5, 'a'})}) + assignment("m", {bytes({0x80})});
    expect_all_modes(doc, Config{}, {}, KLP_ERR_OCTET_STREAM_TRUNCATED, false);
}

TEST(DemuxErrors, MessageCallbackRefusing) {
    Config cfg;
    // Per the expected list, "a" and "b" reach the callback, "c" never does, and the refusal ends
    // the run as a callback failure. Pull mode has no message callback, so it is not run here.
    cfg.refuse_at = 1;
    const std::string doc = assignment("m", {bytes({1, 1, 'a', 1, 'b', 1, 'c'})});
    for (const MuxRun &run : {run_push_interface(doc, cfg), run_feed(doc, cfg), run_feed(doc, cfg, {1, 1, 1, 1, 1, 1})}) {
        EXPECT_EQ(run.messages, (std::vector<Message>{{1, "a"}, {1, "b"}}));
        EXPECT_EQ(run.error, KLP_ERR_SCANNER_CALLBACK_FAILED);
        EXPECT_FALSE(run.finish);
    }
}

TEST(DemuxErrors, PushInterfaceWithoutMessageCallbackIsRefused) {
    // A push-mode demultiplexer needs a message callback. Without one, the first event is refused
    // and the failure is reported as invalid_argument.
    klpx_demux_t *dm = klpx_demux_create(nullptr, nullptr, 0);
    klpx_data_t d{};
    d.data = "";
    EXPECT_FALSE(klpx_demux_on_event(dm, KLPX_EV_STREAM_START, &d));
    EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_INVALID_ARGUMENT);
    klpx_demux_destroy(dm);
}

TEST(DemuxErrors, EmptyChunkThroughThePushInterface) {
    // A document cannot carry an empty chunk; a caller driving the push
    // interface by hand can.
    std::vector<Message> got;
    klpx_demux_t *dm = klpx_demux_create(collect, &got, 0);
    klpx_data_t d{};
    d.data = "";
    // An OCTET_START with no preceding key: with no key set, any octet stream carries channels.
    ASSERT_TRUE(klpx_demux_on_event(dm, KLPX_EV_OCTET_START, &d));
    d.token_type = KLP_TOKEN_OCTETS;
    const char one[] = {7, 1, 'z'};
    d.data = one;
    d.length = 3;
    EXPECT_TRUE(klpx_demux_on_event(dm, KLPX_EV_DATA, &d));
    // A chunk of zero bytes has no channel varint, so it is fatal, and the message completed
    // before it stays delivered.
    d.length = 0;
    EXPECT_FALSE(klpx_demux_on_event(dm, KLPX_EV_DATA, &d));
    EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_OCTET_STREAM_OUT_OF_SYNC);
    EXPECT_EQ(got, (std::vector<Message>{{7, "z"}}));
    // After a fatal error no chunk is read any more.
    d.length = 3;
    EXPECT_FALSE(klpx_demux_on_event(dm, KLPX_EV_DATA, &d));
    EXPECT_EQ(got.size(), 1u);
    // Once the error is fatal, every event is refused, even one with null data.
    EXPECT_FALSE(klpx_demux_on_event(dm, KLPX_EV_DATA, nullptr));
    klpx_demux_destroy(dm);
}

TEST(DemuxErrors, NullsAndWrongModes) {
    klpx_demux_item_t item;
    // Every entry point takes a null demultiplexer: it fails or returns its empty result, and
    // destroy does nothing.
    EXPECT_EQ(klpx_demux_error(nullptr), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_demux_feed(nullptr, "", 0));
    EXPECT_EQ(klpx_demux_next(nullptr, &item), -1);
    EXPECT_FALSE(klpx_demux_finish(nullptr));
    EXPECT_FALSE(klpx_demux_open_feed(nullptr, nullptr, false));
    EXPECT_FALSE(klpx_demux_set_key(nullptr, "k"));
    EXPECT_FALSE(klpx_demux_on_event(nullptr, KLPX_EV_STREAM_START, nullptr));
    EXPECT_EQ(klpx_demux_get_reader(nullptr), nullptr);
    klpx_demux_destroy(nullptr);

    auto cb = [](void *, uint64_t, const uint8_t *, size_t) { return true; };
    klpx_demux_t *push = klpx_demux_create(cb, nullptr, 0);
    klpx_demux_t *pull = klpx_demux_create(nullptr, nullptr, 0);
    // Not opened.
    EXPECT_FALSE(klpx_demux_feed(pull, "x", 1));
    EXPECT_EQ(klpx_demux_next(pull, &item), -1);
    EXPECT_FALSE(klpx_demux_finish(pull));
    EXPECT_EQ(klpx_demux_get_reader(pull), nullptr);
    EXPECT_EQ(klpx_demux_error(pull), KLP_ERR_NONE);
    // next belongs to feed mode without a message callback.
    ASSERT_TRUE(klpx_demux_open_feed(push, nullptr, true));
    EXPECT_EQ(klpx_demux_next(push, &item), -1);
    EXPECT_FALSE(klpx_demux_feed(push, nullptr, 3));
    ASSERT_TRUE(klpx_demux_open_feed(pull, nullptr, false));
    EXPECT_EQ(klpx_demux_next(pull, nullptr), -1);
    EXPECT_NE(klpx_demux_get_reader(pull), nullptr);
    // Finish once; afterwards feed and finish are refused.
    EXPECT_TRUE(klpx_demux_finish(push));
    EXPECT_FALSE(klpx_demux_finish(push));
    EXPECT_FALSE(klpx_demux_feed(push, "x", 1));
    EXPECT_TRUE(klpx_demux_finish(pull));
    EXPECT_EQ(klpx_demux_next(pull, &item), 0);
    klpx_demux_destroy(push);
    klpx_demux_destroy(pull);
}

// ---- Documents in a row ------------------------------------------------------------

// One demultiplexer reads a first document that stops inside a message of
// channel 1 (three of its six bytes arrived) and then a well-formed one that
// sends six bytes on channel 1: the second must not continue the first's
// message, and each document keeps its own messages and error.
TEST(DemuxDocuments, ACutMessageStaysWithItsDocument) {
    // Channel 2's "x" is whole, and channel 1 announces 6 bytes but gets only "AAA". Every first
    // document below starts this way and then stops in its own manner.
    const std::string head = ".m=" + std::string(1, '\0') + octet_chunk(bytes({2, 1, 'x'})) +
                             octet_chunk(bytes({1, 6, 'A', 'A', 'A'}));
    const struct {
        const char *name;
        std::string doc;
        error_code_t error;  // the demultiplexer's, else the reader's
        error_code_t reader_error;
    } firsts[] = {
        {"input ends", head, KLP_ERR_READ_COMPLETE_CHUNK_FAILED, KLP_ERR_READ_COMPLETE_CHUNK_FAILED},
        {"input ends inside a length varint", head + octet_chunk(bytes({3, 0x80})),
         KLP_ERR_READ_COMPLETE_CHUNK_FAILED, KLP_ERR_READ_COMPLETE_CHUNK_FAILED},
        {"a byte that is no chunk", head + "\x07;.z=1;", KLP_ERR_OCTET_STREAM_OUT_OF_SYNC,
         KLP_ERR_OCTET_STREAM_OUT_OF_SYNC},
        {"a malformed chunk", head + octet_chunk(bytes({0x80})) + std::string(1, '\0') + ";",
         KLP_ERR_OCTET_STREAM_OUT_OF_SYNC, KLP_ERR_SCANNER_CALLBACK_FAILED},
    };
    const std::string second = assignment("m", {bytes({1, 6}) + "bbbbbb"});
    for (const auto &first : firsts) {
        SCOPED_TRACE(first.name);
        const Config cfg;
        const std::vector<std::string> docs = {first.doc, second};
        const struct {
            const char *name;
            std::vector<MuxRun> runs;
        } modes[] = {
            {"push interface", run_push_interface_docs(docs, cfg)},
            {"feed whole", run_feed_docs(docs, cfg)},
            {"feed bytewise", run_feed_docs(docs, cfg, std::vector<size_t>(first.doc.size(), 1))},
            {"pull whole", run_pull_docs(docs, cfg)},
            {"pull bytewise", run_pull_docs(docs, cfg, std::vector<size_t>(first.doc.size(), 1))},
        };
        for (const auto &m : modes) {
            SCOPED_TRACE(m.name);
            ASSERT_EQ(m.runs.size(), 2u);
            EXPECT_EQ(m.runs[0].messages, (std::vector<Message>{{2, "x"}}));
            EXPECT_EQ(m.runs[0].error, first.error);
            EXPECT_EQ(m.runs[0].reader_error, first.reader_error);
            EXPECT_FALSE(m.runs[0].finish);
            EXPECT_EQ(m.runs[1].messages, (std::vector<Message>{{1, "bbbbbb"}}));
            EXPECT_EQ(m.runs[1].error, KLP_ERR_NONE);
            EXPECT_TRUE(m.runs[1].finish);
        }
    }
}

// A reader never ends a document inside an octet stream without an error;
// a caller driving the push interface by hand can. The end of the document
// then records the cut stream, and the next document starts clean.
TEST(DemuxDocuments, TheEndOfADocumentInsideAStreamIsRecorded) {
    std::vector<Message> got;
    klpx_demux_t *dm = klpx_demux_create(collect, &got, 0);
    // Builds the event data by hand. Only DATA events are marked as octet tokens, and the chunk's
    // length is narrowed to the 32-bit length field.
    auto send = [&](klpx_event_t ev, const std::string &chunk = {}) {
        klpx_data_t d{};
        d.data = chunk.data();
        d.length = static_cast<uint32_t>(chunk.size());
        if (ev == KLPX_EV_DATA) d.token_type = KLP_TOKEN_OCTETS;
        return klpx_demux_on_event(dm, ev, &d);
    };
    const struct {
        const char *name;
        std::string chunk;
        std::vector<Message> messages;
    } cuts[] = {
        {"inside a message", bytes({1, 6, 'A', 'A', 'A'}), {}},
        {"inside a length varint", bytes({1, 0x86}), {}},
        {"between messages", bytes({1, 1, 'a'}), {{1, "a"}}},
    };
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.name);
        got.clear();
        // The stream ends with no OCTET_END, so the document ends inside the octet stream. Even
        // when the cut falls between messages, the end is recorded as truncation.
        EXPECT_TRUE(send(KLPX_EV_STREAM_START) && send(KLPX_EV_ASSIGN_START, "m") && send(KLPX_EV_OCTET_START) &&
                    send(KLPX_EV_DATA, c.chunk) && send(KLPX_EV_STREAM_END));
        EXPECT_EQ(got, c.messages);
        EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_OCTET_STREAM_TRUNCATED);
        got.clear();
        // The same demultiplexer then reads a complete document. Channel 1's six bytes form a new
        // message instead of finishing the cut one, and the error is back to NONE.
        EXPECT_TRUE(send(KLPX_EV_STREAM_START) && send(KLPX_EV_ASSIGN_START, "m") && send(KLPX_EV_OCTET_START) &&
                    send(KLPX_EV_DATA, bytes({1, 6}) + "bbbbbb") && send(KLPX_EV_OCTET_END) &&
                    send(KLPX_EV_STREAM_END));
        EXPECT_EQ(got, (std::vector<Message>{{1, "bbbbbb"}}));
        EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_NONE);
    }
    klpx_demux_destroy(dm);
}

// ---- Feed mode -------------------------------------------------------------------------

TEST(DemuxFeed, ReopeningStartsAFreshDocument) {
    std::vector<Message> got;
    klpx_demux_t *dm = klpx_demux_create(collect, &got, 0);
    // A message cut by the end of input, an error, and a hashed channel.
    const std::string first = ".m=" + std::string(1, '\0') + octet_chunk(bytes({100, 1, 'a'})) +
                              octet_chunk(bytes({1, 200, 1, 'b'}));
    ASSERT_TRUE(klpx_demux_open_feed(dm, nullptr, false));
    EXPECT_TRUE(klpx_demux_feed(dm, first.data(), first.size()));
    EXPECT_FALSE(klpx_demux_finish(dm));
    EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_READ_COMPLETE_CHUNK_FAILED);
    const std::string second = assignment("m", {bytes({1, 1, 'c'}), bytes({100, 1, 'd'})});
    // Reopening clears the error and every channel's state. In the second document, channel 1's
    // {1, 'c'} is a new one-byte message, not byte two of the cut 200-byte one.
    ASSERT_TRUE(klpx_demux_open_feed(dm, nullptr, false));
    EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_NONE);
    EXPECT_TRUE(klpx_demux_feed(dm, second.data(), second.size()));
    EXPECT_TRUE(klpx_demux_finish(dm));
    EXPECT_EQ(got, (std::vector<Message>{{100, "a"}, {1, "c"}, {100, "d"}}));
    klpx_demux_destroy(dm);
}

TEST(DemuxFeed, NestedCallsFromCallbacksAreRefused) {
    struct Ctx {
        klpx_demux_t *dm = nullptr;
        bool nested = false;
        int next = 99;
    } ctx;
    auto cb = [](void *ud, uint64_t, const uint8_t *, size_t) {
        auto *c = static_cast<Ctx *>(ud);
        // feed called from inside the message callback is refused, and the refusal also fails the
        // outer feed. The demultiplexer is left with invalid_argument, and finish is refused too.
        c->nested = klpx_demux_feed(c->dm, "x", 1);
        return true;
    };
    ctx.dm = klpx_demux_create(cb, &ctx, 0);
    const std::string doc = assignment("m", {bytes({1, 1, 'a', 1, 'b'})}) + ".z=1;";
    ASSERT_TRUE(klpx_demux_open_feed(ctx.dm, nullptr, false));
    EXPECT_FALSE(klpx_demux_feed(ctx.dm, doc.data(), doc.size()));
    EXPECT_FALSE(ctx.nested);
    EXPECT_EQ(klpx_demux_error(ctx.dm), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_demux_finish(ctx.dm));
    klpx_demux_destroy(ctx.dm);

    // Pull mode: next from the caller's on_verified.
    klpx_read_flags_t f{};
    f.userdata = &ctx;
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *) {
        auto *c = static_cast<Ctx *>(ud);
        if (ev == KLPX_EV_ASSIGN_START) {
            klpx_demux_item_t item;
            // next called from the caller's own on_verified during reading is refused in the same
            // way.
            c->next = klpx_demux_next(c->dm, &item);
        }
        return true;
    };
    ctx.dm = klpx_demux_create(nullptr, nullptr, 0);
    ASSERT_TRUE(klpx_demux_open_feed(ctx.dm, &f, false));
    ASSERT_TRUE(klpx_demux_feed(ctx.dm, doc.data(), doc.size()));
    klpx_demux_item_t item;
    EXPECT_EQ(klpx_demux_next(ctx.dm, &item), -1);
    EXPECT_EQ(ctx.next, -1);
    EXPECT_EQ(klpx_demux_error(ctx.dm), KLP_ERR_INVALID_ARGUMENT);
    klpx_demux_destroy(ctx.dm);
}

TEST(DemuxFeed, CallerCallbacksSeeEveryEventWithTheirOwnUserdata) {
    struct Seen {
        int verified = 0, unverified = 0, errors = 0, chunks = 0;
    } seen;
    klpx_read_flags_t f{};
    f.userdata = &seen;
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
        auto *s = static_cast<Seen *>(ud);
        ++s->verified;
        if (ev == KLPX_EV_DATA && d->token_type == KLP_TOKEN_OCTETS) ++s->chunks;
        return true;
    };
    f.on_unverified = [](void *ud, klpx_event_t, const klpx_data_t *) {
        ++static_cast<Seen *>(ud)->unverified;
        return true;
    };
    f.on_error = [](void *ud, error_code_t, uint64_t, uint64_t, uint32_t, uint64_t) {
        ++static_cast<Seen *>(ud)->errors;
    };
    // After the stream and the value .x=;, the assignment .=1; has an empty key, which is a reader
    // error. Both messages arrive before it.
    const std::string doc = assignment("m", {bytes({1, 1, 'a'}), bytes({2, 0})}) + ".x=;.=1;";
    klpx_demux_t *dm = klpx_demux_create(nullptr, nullptr, 0);
    ASSERT_TRUE(klpx_demux_open_feed(dm, &f, false));
    ASSERT_TRUE(klpx_demux_feed(dm, doc.data(), doc.size()));
    klpx_demux_item_t item;
    int messages = 0;
    int got;
    while ((got = klpx_demux_next(dm, &item)) == 1) ++messages;
    EXPECT_EQ(messages, 2);
    // The counts show that the caller's callbacks, each with the caller's userdata, received the
    // reader's events, both octet chunks, and exactly one error report.
    EXPECT_EQ(got, -1);  // the empty key is an error
    EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_EMPTY_IDENTIFIER);
    EXPECT_EQ(seen.chunks, 2);
    EXPECT_GT(seen.verified, 4);
    EXPECT_GE(seen.unverified, seen.verified);
    EXPECT_EQ(seen.errors, 1);
    klpx_demux_destroy(dm);
}

// ---- Pull mode -------------------------------------------------------------------------

TEST(DemuxPull, WholeMessagesAreHandedOutInPlace) {
    const std::string doc = assignment("m", {bytes({1, 3, 'a', 'b', 'c'}), bytes({1, 2, 'x'}), bytes({1, 'y'})});
    klpx_demux_t *dm = klpx_demux_create(nullptr, nullptr, 0);
    ASSERT_TRUE(klpx_demux_open_feed(dm, nullptr, false));
    ASSERT_TRUE(klpx_demux_feed(dm, doc.data(), doc.size()));
    klpx_demux_item_t item;
    // "abc" lies whole inside one chunk, so the item points straight into the caller's input
    // without a copy.
    ASSERT_EQ(klpx_demux_next(dm, &item), 1);
    EXPECT_EQ(item.value, nullptr);
    EXPECT_EQ(item.event, KLPX_EV_DATA);
    const auto *p = reinterpret_cast<const uint8_t *>(doc.data());
    EXPECT_TRUE(item.data >= p && item.data + item.len <= p + doc.size());
    // Input not yet used up: a new feed and finish are refused, nothing lost.
    EXPECT_FALSE(klpx_demux_feed(dm, "x", 1));
    EXPECT_FALSE(klpx_demux_finish(dm));
    ASSERT_EQ(klpx_demux_next(dm, &item), 1);
    // "x" and "y" came from two chunks, so the joined message lives in the demultiplexer's own
    // buffer, outside the input.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(item.data), item.len), "xy");
    EXPECT_FALSE(item.data >= p && item.data < p + doc.size());
    EXPECT_EQ(klpx_demux_next(dm, &item), 0);
    EXPECT_TRUE(klpx_demux_finish(dm));
    EXPECT_EQ(klpx_demux_next(dm, &item), 0);
    klpx_demux_destroy(dm);
}

// The document for the passed-through events: many converted values before
// the channels, another key's octet stream, and values after.
std::string busy_document() {
    std::string doc = "#!kelpix 1.2\n";
    // i % 5 chooses among three converted number types with units, a string, and a float with an
    // exponent, so conversions run all through the document.
    for (int i = 0; i < 150; ++i) {
        doc += ".v" + std::to_string(i) + "=";
        switch (i % 5) {
            case 0: doc += "<uint:32>" + std::to_string(i * 7919 + 1) + " m;"; break;
            case 1: doc += "<float:64>" + std::to_string(i) + ".125 km;"; break;
            case 2: doc += "<sint:16>-" + std::to_string(i) + ";"; break;
            case 3: doc += "\"text " + std::to_string(i) + "\";"; break;
            default: doc += "<float:64>2.5e" + std::to_string(i % 30) + " s;"; break;
        }
        doc += "\n";
    }
    // Under the key "mux", the "blob" stream's bytes are not read as channels.
    doc += ".blob=" + octet_stream({"raw bytes of another key", std::string(3000, '\x80')}) + ";\n";
    std::vector<std::string> chunks;
    for (uint64_t ch = 60; ch < 70; ++ch)
        for (std::string &c : message_chunks(ch, payload(ch * 1500, static_cast<unsigned>(ch)))) chunks.push_back(c);
    doc += assignment("mux", chunks) + "\n";
    doc += ".when=2024-01-01T12:00:00.25Z;\n.s={.a=[1, 2]/[3, 4];};\n";
    return doc;
}

TEST(DemuxPull, PassedThroughEventsEqualAPlainReadersOwn) {
    const std::string doc = busy_document();
    Config cfg;
    cfg.key = "mux";
    cfg.convert = true;
    cfg.deliver_events = true;
    const std::vector<std::string> plain = plain_events(doc, cfg);
    ASSERT_GT(plain.size(), 300u);
    // An early event of the plain read must carry a conversion, showing that convert took effect.
    ASSERT_NE(plain[6].find("conv="), std::string::npos);  // the first value is converted
    std::vector<Message> expected;
    for (uint64_t ch = 60; ch < 70; ++ch) expected.emplace_back(ch, payload(ch * 1500, static_cast<unsigned>(ch)));
    for (const std::vector<size_t> &pieces :
         {std::vector<size_t>{}, std::vector<size_t>{1000, 1, 4097, 30000}, std::vector<size_t>(doc.size() / 3 + 1, 3)}) {
        const MuxRun run = run_pull(doc, cfg, pieces);
        EXPECT_EQ(run.events, plain);
        EXPECT_EQ(run.messages, expected);
        EXPECT_TRUE(run.finish);
        EXPECT_EQ(run.error, KLP_ERR_NONE);
    }
    // Without deliver_events only the messages come.
    cfg.deliver_events = false;
    const MuxRun quiet = run_pull(doc, cfg);
    EXPECT_TRUE(quiet.events.empty());
    EXPECT_EQ(quiet.messages, expected);
}

TEST(DemuxPull, QueuedEventsPauseTheReader) {
    std::string doc;
    for (int i = 0; i < 100; ++i) doc += ".k" + std::to_string(i) + "=" + std::to_string(i) + ";";
    klpx_demux_t *dm = klpx_demux_create(nullptr, nullptr, 0);
    ASSERT_TRUE(klpx_demux_open_feed(dm, nullptr, true));
    ASSERT_TRUE(klpx_demux_feed(dm, doc.data(), doc.size()));
    klpx_demux_item_t item;
    // With event delivery on and no channels, every item is an event (2), starting with
    // STREAM_START.
    ASSERT_EQ(klpx_demux_next(dm, &item), 2);
    EXPECT_EQ(item.event, KLPX_EV_STREAM_START);
    // The reader stopped once 64 events were queued: input is left unread.
    const klpx_reader_t *r = klpx_demux_get_reader(dm);
    // Bytes the lexer still holds in its feed and its window count as unread. More than half the
    // input is still there after the first event.
    EXPECT_GT(r->lex.feed_left + r->lex.win_left, doc.size() / 2);
    // The count starts at 1 for the STREAM_START already taken. It goes on past finish, and must
    // reach the plain reader's full event count, ending with STREAM_END.
    size_t events = 1;
    while (klpx_demux_next(dm, &item) == 2) ++events;
    EXPECT_TRUE(klpx_demux_finish(dm));
    while (klpx_demux_next(dm, &item) == 2) ++events;
    EXPECT_EQ(item.event, KLPX_EV_STREAM_END);
    EXPECT_EQ(events, plain_events(doc, Config{}).size());
    klpx_demux_destroy(dm);
}

// ---- Allocation failure ------------------------------------------------------------------

TEST(DemuxAlloc, EveryFailureIsReportedAndNothingLeaks) {
    std::vector<std::string> chunks = {bytes({1, 3, 'a', 'b', 'c'})};
    for (std::string &c : message_chunks(500, payload(70000, 3))) chunks.push_back(c);
    // Channels 64 to 199 add 136 hashed channels, so the table has to grow while allocations can
    // fail.
    for (uint64_t ch = 64; ch < 200; ++ch) chunks.push_back(leb128(ch) + leb128(0));
    const std::string doc = ".x=<uint:8>5 m;" + assignment("m", chunks);
    Config cfg;
    cfg.deliver_events = true;
    cfg.convert = true;
    const MuxRun expected = run_pull(doc, cfg);
    ASSERT_TRUE(expected.finish);
    ASSERT_EQ(expected.messages.size(), 2u + 136u);
    int failures = 0;
    std::set<int> codes;
    for (int mode = 0; mode < 3; ++mode) {
        // Each run returns whether it finished, and that tells for_each_alloc_failure whether the
        // injected failure was hit. A finished run must have every message, and a failed one a
        // prefix of them.
        failures += klpx_test::for_each_alloc_failure([&] {
            MuxRun run = mode == 0 ? run_pull(doc, cfg, {20000}) : mode == 1 ? run_feed(doc, cfg, {20000})
                                                                         : run_push_interface(doc, cfg);
            if (run.finish) {
                EXPECT_EQ(run.messages, expected.messages);
                return true;
            }
            // A failure loses no earlier message.
            codes.insert(run.error);
            EXPECT_LE(run.messages.size(), expected.messages.size());
            for (size_t i = 0; i < run.messages.size(); ++i) EXPECT_EQ(run.messages[i], expected.messages[i]);
            return false;
        });
    }
    EXPECT_GT(failures, 10);
    // Allocation failures of the demultiplexer are invalid_argument, those
    // the reader meets its own codes; none passes for success.
    EXPECT_TRUE(codes.count(KLP_ERR_INVALID_ARGUMENT));
    EXPECT_FALSE(codes.count(KLP_ERR_OCTET_STREAM_OUT_OF_SYNC));
    // Key copy.
    klpx_demux_t *dm = klpx_demux_create(nullptr, nullptr, 0);
    ASSERT_TRUE(klpx_demux_set_key(dm, "first"));
    {
        klpx_test::FailAllocAfter now(0);
        // A failing key copy and a failing create both report failure. The failed copy also leaves
        // invalid_argument as the demultiplexer's error.
        EXPECT_FALSE(klpx_demux_set_key(dm, "second"));
        EXPECT_EQ(klpx_demux_create(nullptr, nullptr, 0), nullptr);
    }
    EXPECT_EQ(klpx_demux_error(dm), KLP_ERR_INVALID_ARGUMENT);
    // set_key(nullptr) needs no allocation, so it succeeds once allocation works again.
    EXPECT_TRUE(klpx_demux_set_key(dm, nullptr));
    klpx_demux_destroy(dm);
}

// ---- The fuzz target's check -------------------------------------------------------------

TEST(DemuxAgree, FuzzCorpusAndRandomInputs) {
    std::vector<std::string> inputs;
    for (const char *name : {"raw_messages", "raw_keyed_events", "raw_cut_inside", "raw_recovering",
                             "framed_split_varint", "framed_long_forms", "framed_bad_tenth", "framed_huge_announced",
                             "framed_over_max", "framed_truncated", "framed_many_channels", "framed_interleaved"})
        inputs.push_back(klpx_test::read_file(klpx_test::source_path(std::string("tests/fuzz/corpus/mux/") + name)));
    std::mt19937 rng(2929);
    for (int i = 0; i < 300; ++i) {
        // Framed chunks of random bytes, biased towards small varints.
        std::string in(2, '\0');
        // The first byte keeps bit 5 set and bit 7 clear, and the second is random. These two
        // bytes come before the chunks.
        in[0] = static_cast<char>(32 | (rng() & 0x5F));
        in[1] = static_cast<char>(rng());
        const int chunks = 1 + static_cast<int>(rng() % 12);
        for (int c = 0; c < chunks; ++c) {
            const int n = 1 + static_cast<int>(rng() % 40);
            in += static_cast<char>(n);
            // Each chunk is a length byte of 1 to 40 followed by that many bytes. Three draws in
            // four give a value from 0 to 7, which is a complete one-byte varint, so many inputs
            // get past the channel and length fields.
            for (int k = 0; k < n; ++k) in += static_cast<char>(rng() % 4 ? rng() % 8 : rng());
        }
        inputs.push_back(in);
    }
    for (const std::string &in : inputs) {
        std::string why;
        // mux_agree fills why with the reason for any disagreement, and the input is printed
        // escaped beside it.
        EXPECT_TRUE(mux_agree(reinterpret_cast<const uint8_t *>(in.data()), in.size(), &why))
            << why << " on " << klpx_test::escape_bytes(in.data(), static_cast<uint32_t>(in.size()));
    }
}

// ---- Embedded documents (reading) ----------------------------------------------------------

TEST(EmbeddedParse, ReadsTheBytesAsADocument) {
    struct Log {
        std::vector<int> events;
        std::vector<error_code_t> errors;
    } log;
    klpx_read_flags_t f{};
    f.userdata = &log;
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *) {
        static_cast<Log *>(ud)->events.push_back(ev);
        return true;
    };
    f.on_error = [](void *ud, error_code_t code, uint64_t, uint64_t, uint32_t, uint64_t) {
        static_cast<Log *>(ud)->errors.push_back(code);
    };
    // A null pointer with length 0 is an empty document: just the start and end of the stream.
    EXPECT_TRUE(klpx_parse_embedded(nullptr, 0, &f));
    EXPECT_EQ(log.events, (std::vector<int>{KLPX_EV_STREAM_START, KLPX_EV_STREAM_END}));
    log = Log{};
    EXPECT_TRUE(klpx_parse_embedded(".a=1;", 5, &f));
    EXPECT_GT(log.events.size(), 3u);
    EXPECT_EQ(log.events.front(), KLPX_EV_STREAM_START);
    EXPECT_EQ(log.events.back(), KLPX_EV_STREAM_END);
    log = Log{};
    // The missing ';' leaves the document incomplete, which is reported once through on_error.
    EXPECT_FALSE(klpx_parse_embedded(".a=1", 4, &f));
    EXPECT_EQ(log.errors, (std::vector<error_code_t>{KLP_ERR_INCOMPLETE_KLPX_STREAM}));
    // A null pointer with a nonzero length is refused. Null flags are accepted, but under
    // allocation failure the parse fails.
    EXPECT_FALSE(klpx_parse_embedded(nullptr, 3, &f));
    EXPECT_TRUE(klpx_parse_embedded(".a=1;", 5, nullptr));
    {
        klpx_test::FailAllocAfter now(0);
        EXPECT_FALSE(klpx_parse_embedded(".a=1;", 5, nullptr));
    }
}

}  // namespace
