// The writer side: multiplexed messages and embedded documents written
// through a writer, byte for byte, and read back by the demultiplexer and
// the reader.
#include "mux_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace klpx_mux_test;

namespace {

// Builds a string from byte values given as ints, each truncated to char.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s += static_cast<char>(x);
    return s;
}

// Deterministic pseudo-random bytes: the same length and seed always give the same payload.
std::string payload(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char &c : s) c = static_cast<char>(rng());
    return s;
}

// A writer over a callback sink that collects the output, optionally with
// an on_event observer.
struct Out {
    // Everything the sink receives, in push order; the sink callback appends here through its
    // userdata.
    std::string text;
    // Created in the member initializer, before the constructor body opens it for writing.
    klpx_writer_t *w = klpx_writer_create();
    int observed = 0;
    // The sink's userdata points at text and the flags' userdata at this, so an Out must stay
    // where it was built.
    explicit Out(bool observe = false) {
        klpx_sink_t sink;
        klpx_sink_to_callback(
            &sink,
            [](klpx_sink_t *s, const void *p, uint32_t n) {
                // Accepts every push, so this sink never refuses and any failure comes from the
                // writer.
                static_cast<std::string *>(klpx_sink_get_userdata(s))->append(static_cast<const char *>(p), n);
                return true;
            },
            nullptr, &text);
        klpx_write_flags_t f{};
        f.userdata = this;
        if (observe)
            f.on_event = [](void *ud, klpx_event_t, const klpx_data_t *) {
                ++static_cast<Out *>(ud)->observed;
                return true;
            };
        klpx_open_write_sink(w, &sink, false, &f);
    }
    ~Out() { klpx_writer_destroy(w); }
    // EXPECT, not ASSERT, because gtest's ASSERT macros only work in a void function; text is
    // returned even if finishing failed.
    std::string finish() {
        EXPECT_TRUE(klpx_write_finish(w)) << klpx_writer_get_error(w);
        return text;
    }
};

// The 200000-byte message is cut into a first chunk of 65532 bytes, two of 65535 and a last of
// 200000 - 196602 = 3398, each behind its own header bytes, all inside the ".mux=" assignment.
TEST(MuxWrite, ChunksAreByteExact) {
    const std::string msg = payload(200000, 5);
    Out out;
    ASSERT_TRUE(klpx_mux_begin(out.w, "mux"));
    ASSERT_TRUE(klpx_mux_send(out.w, 5, msg.data(), msg.size()));
    ASSERT_TRUE(klpx_mux_end(out.w));
    const std::string expected = ".mux=" + std::string(1, '\0') + bytes({0x01, 0x00, 0x00, 0x05, 0xC0, 0x9A, 0x0C}) +
                                 msg.substr(0, 65532) + bytes({0x01, 0x00, 0x00, 0x05}) + msg.substr(65532, 65535) +
                                 bytes({0x01, 0x00, 0x00, 0x05}) + msg.substr(131067, 65535) +
                                 bytes({0x01, 0x47, 0x0D, 0x05}) + msg.substr(196602) + std::string(1, '\0') + ";";
    EXPECT_EQ(out.finish(), expected);
}

TEST(MuxWrite, RoundTripsInEveryMode) {
    // Channels run from 0 to UINT64_MAX; lengths 65532 and 65533 sit on either side of the first
    // chunk's size seen above, and 200000 spans several chunks.
    const uint64_t channels[] = {0, 63, 64, uint64_t{1} << 40, UINT64_MAX};
    const size_t lengths[] = {0, 1, 65532, 65533, 200000};
    for (bool observe : {false, true}) {
        SCOPED_TRACE(observe ? "with an observer" : "without an observer");
        Out out(observe);
        ASSERT_TRUE(klpx_mux_begin(out.w, "chan"));
        std::vector<std::string> chunks;
        std::vector<Message> expected;
        unsigned seed = 7;
        for (uint64_t ch : channels) {
            for (size_t len : lengths) {
                const std::string msg = payload(len, seed++);
                ASSERT_TRUE(klpx_mux_send(out.w, ch, msg.data(), msg.size()));
                // The harness chunks each message itself, so the writer's output is checked
                // against a layout the writer did not produce.
                for (std::string &c : message_chunks(ch, msg)) chunks.push_back(std::move(c));
                expected.emplace_back(ch, msg);
            }
        }
        ASSERT_TRUE(klpx_mux_end(out.w));
        const std::string doc = out.finish();
        // The layout the harness builds independently.
        EXPECT_EQ(doc, assignment("chan", chunks));
        if (observe) {
            // Each chunk is one observed event, plus three more for the rest of the assignment.
            EXPECT_EQ(out.observed, 3 + static_cast<int>(chunks.size()));
        }
        Config keyed;
        keyed.key = "chan";
        // Every reader entry point must return the same messages, including the runs fed or pulled
        // in pieces of the listed sizes.
        for (const MuxRun &run : {run_push_interface(doc, keyed), run_feed(doc, keyed),
                                  run_feed(doc, keyed, {5, 65540, 3}), run_pull(doc, keyed),
                                  run_pull(doc, keyed, {5, 65540, 3, 200000})}) {
            EXPECT_EQ(run.messages, expected);
            EXPECT_TRUE(run.finish);
            EXPECT_EQ(run.error, KLP_ERR_NONE);
        }
    }
}

TEST(MuxWrite, RefusalsKeepTheWritersError) {
    EXPECT_FALSE(klpx_mux_begin(nullptr, "k"));
    EXPECT_FALSE(klpx_mux_send(nullptr, 1, "a", 1));
    EXPECT_FALSE(klpx_mux_end(nullptr));
    {
        Out out;
        // A null key is refused before it reaches the writer, so no error is recorded.
        EXPECT_FALSE(klpx_mux_begin(out.w, nullptr));
        EXPECT_EQ(klpx_writer_get_error(out.w), KLP_ERR_NONE);
        ASSERT_TRUE(klpx_mux_begin(out.w, "k"));
        // Null data with a nonzero length records INVALID_ARGUMENT on the writer.
        EXPECT_FALSE(klpx_mux_send(out.w, 1, nullptr, 4));
        EXPECT_EQ(klpx_writer_get_error(out.w), KLP_ERR_INVALID_ARGUMENT);
        // Sticky: nothing more is written.
        EXPECT_FALSE(klpx_mux_send(out.w, 1, "abc", 3));
        EXPECT_FALSE(klpx_mux_end(out.w));
        EXPECT_EQ(klpx_writer_get_error(out.w), KLP_ERR_INVALID_ARGUMENT);
    }
    {
        // A message outside a multiplexed stream is refused by the writer's
        // event checks.
        Out out;
        EXPECT_FALSE(klpx_mux_send(out.w, 1, "abc", 3));
        EXPECT_EQ(klpx_writer_get_error(out.w), KLP_ERR_UNKNOWN_TOKEN_TYPE);
        EXPECT_EQ(out.text, "");
    }
    {
        // A memory sink too small: the sink's error.
        char buf[100];
        klpx_writer_t *w = klpx_writer_create();
        ASSERT_TRUE(klpx_open_write_mem(w, buf, sizeof buf, false, nullptr));
        ASSERT_TRUE(klpx_mux_begin(w, "k"));
        EXPECT_FALSE(klpx_mux_send(w, 1, std::string(200, 'x').data(), 200));
        EXPECT_EQ(klpx_writer_get_error(w), KLP_ERR_SINK_BUFFER_EXHAUSTED);
        klpx_writer_destroy(w);
    }
    {
        // The observer's chunk buffer cannot be had.
        Out out(true);
        ASSERT_TRUE(klpx_mux_begin(out.w, "k"));
        {
            // With no allocation allowed while in scope the send fails, and the test expects
            // INVALID_ARGUMENT as the writer's recorded error.
            klpx_test::FailAllocAfter now(0);
            EXPECT_FALSE(klpx_mux_send(out.w, 1, "abc", 3));
        }
        EXPECT_EQ(klpx_writer_get_error(out.w), KLP_ERR_INVALID_ARGUMENT);
    }
}

// ---- Embedded documents ----------------------------------------------------------------

TEST(Embed, WritesTheDocumentAsAnOctetStream) {
    Out out;
    ASSERT_TRUE(klpx_embed_document(out.w, "doc", ".a=1;", 5));
    EXPECT_EQ(out.finish(), bytes({0x2E, 0x64, 0x6F, 0x63, 0x3D, 0x00, 0x01, 0x05, 0x00, 0x2E, 0x61, 0x3D, 0x31,
                                   0x3B, 0x00, 0x3B}));
    Out empty;
    // A null document of length zero is accepted and writes a shorter, empty octet stream.
    ASSERT_TRUE(klpx_embed_document(empty.w, "doc", nullptr, 0));
    EXPECT_EQ(empty.finish(), bytes({0x2E, 0x64, 0x6F, 0x63, 0x3D, 0x00, 0x00, 0x3B}));
}

TEST(Embed, LargeDocumentReadsBackInChunkSizedEvents) {
    // A real document of 150000 bytes.
    std::string inner = "#!kelpix 1.2\n";
    // Numbered assignments, one per line, are added until within 40 bytes of 150000; the rest is
    // padded with '#' and a final newline to exactly 150000 bytes.
    for (int i = 0; inner.size() < 150000 - 40; ++i) inner += ".k" + std::to_string(i) + "=" + std::to_string(i) + ";\n";
    inner += std::string(150000 - 1 - inner.size(), '#') + "\n";
    ASSERT_EQ(inner.size(), 150000u);
    Out out;
    ASSERT_TRUE(klpx_embed_document(out.w, "doc", inner.data(), inner.size()));
    const std::string outer = out.finish();

    struct Got {
        std::vector<uint32_t> chunk_sizes;
        std::string bytes;
    } got;
    klpx_read_flags_t f{};
    f.userdata = &got;
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
        // Only octet data events are collected; every other event is passed over and reading
        // continues.
        if (ev == KLPX_EV_DATA && d->token_type == KLP_TOKEN_OCTETS) {
            auto *g = static_cast<Got *>(ud);
            g->chunk_sizes.push_back(d->length);
            g->bytes.append(d->data, d->length);
        }
        return true;
    };
    klpx_reader_t *r = klpx_reader_create();
    ASSERT_TRUE(klpx_open_read_mem(r, outer.data(), outer.size(), nullptr, 0, &f));
    ASSERT_TRUE(klpx_read(r));
    klpx_reader_destroy(r);
    // Two full pieces of 65536 and the rest, 150000 - 131072 = 18928.
    EXPECT_EQ(got.chunk_sizes, (std::vector<uint32_t>{65536, 65536, 18928}));
    EXPECT_EQ(got.bytes, inner);
    // And the embedded bytes read as the document they are.
    int assignments = 0;
    klpx_read_flags_t g{};
    g.userdata = &assignments;
    g.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *) {
        if (ev == KLPX_EV_ASSIGN_START) ++*static_cast<int *>(ud);
        return true;
    };
    // The concatenated pieces are parsed as a document of their own, and the count shows they hold
    // the thousands of assignments built above.
    EXPECT_TRUE(klpx_parse_embedded(got.bytes.data(), got.bytes.size(), &g));
    EXPECT_GT(assignments, 10000);
}

TEST(Embed, RefusalsWriteNothing) {
    Out out;
    // A null writer, key or data is refused before any writing, leaving the writer's error at
    // NONE.
    EXPECT_FALSE(klpx_embed_document(nullptr, "doc", "x", 1));
    EXPECT_FALSE(klpx_embed_document(out.w, nullptr, "x", 1));
    EXPECT_FALSE(klpx_embed_document(out.w, "doc", nullptr, 1));
    EXPECT_EQ(klpx_writer_get_error(out.w), KLP_ERR_NONE);
    // The writer refuses an empty key.
    EXPECT_FALSE(klpx_embed_document(out.w, "", "x", 1));
    EXPECT_EQ(klpx_writer_get_error(out.w), KLP_ERR_EMPTY_IDENTIFIER);
    EXPECT_EQ(out.text, "");
}

}  // namespace
