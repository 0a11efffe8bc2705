// The reader's public interface: opening in its three modes, misuse, nested
// calls from callbacks, the debug copy, source failures, allocation failure
// and the internal pause and resume entry points.
#include "klp_lexer.h"
#include "reader_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using klpx_test::ErrorReport;

namespace {

using namespace std::string_literals;

struct Events {
    std::vector<std::string> names;
    klpx_reader_t *reader = nullptr;
    // What a callback does to its own reader at the first data event.
    enum { NONE, OPEN, READ, FEED, FINISH, PAUSE } nested = NONE;
    bool nested_result = true;
    std::vector<const char *> chunk_ptrs;
};

// Records every event but the type events (the validator's tests look at
// those), and at the first data event does what `nested` asks.
bool record(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *e = static_cast<Events *>(ud);
    const bool type_event = ev == KLPX_EV_TYPE_START || ev == KLPX_EV_TYPE_END || ev == KLPX_EV_TYPE_FAMILY ||
                            ev == KLPX_EV_TYPE_PARAM;
    if (!type_event)
        e->names.push_back(klpx_test::event_name(ev) + (d->length && d->token_type != KLP_TOKEN_OCTETS
                                                       ? " " + std::string(d->data, d->length)
                                                       : std::string()));
    if (ev == KLPX_EV_DATA && d->token_type == KLP_TOKEN_OCTETS) e->chunk_ptrs.push_back(d->data);
    if (ev == KLPX_EV_DATA && e->nested != Events::NONE) {
        const auto what = e->nested;
        e->nested = Events::NONE;
        static const char kDoc[] = ".z=1;";
        switch (what) {
            case Events::OPEN: e->nested_result = klpx_open_read_mem(e->reader, kDoc, 5, nullptr, 0, nullptr); break;
            case Events::READ: e->nested_result = klpx_read(e->reader); break;
            case Events::FEED: e->nested_result = klpx_read_feed(e->reader, kDoc, 5); break;
            case Events::FINISH: e->nested_result = klpx_read_finish(e->reader); break;
            case Events::PAUSE: klp_lex_pause(e->reader); break;
            default: break;
        }
    }
    return true;
}

klpx_read_flags_t flags_for(Events &e) {
    klpx_read_flags_t f{};
    f.userdata = &e;
    f.on_verified = record;
    return f;
}

TEST(ReaderApi, NullReaderIsRefusedEverywhere) {
    klpx_reader_destroy(nullptr);
    klpx_source_t src;
    klpx_source_from_mem(&src, "x", 1);
    EXPECT_FALSE(klpx_open_read_source(nullptr, &src, nullptr, nullptr));
    EXPECT_FALSE(klpx_open_read_feed(nullptr, nullptr, nullptr));
    EXPECT_FALSE(klpx_open_read_mem(nullptr, "x", 1, nullptr, 0, nullptr));
    EXPECT_FALSE(klpx_read(nullptr));
    EXPECT_FALSE(klpx_read_feed(nullptr, "x", 1));
    EXPECT_FALSE(klpx_read_finish(nullptr));
    EXPECT_EQ(klpx_reader_get_error(nullptr), KLP_ERR_NONE);
    EXPECT_EQ(klpx_reader_get_error_line(nullptr), 0u);
    EXPECT_EQ(klpx_reader_get_error_column(nullptr), 0u);
    EXPECT_EQ(klpx_reader_get_error_byte(nullptr), 0u);
    EXPECT_EQ(klpx_reader_get_error_offset(nullptr), 0u);
    EXPECT_EQ(klpx_reader_get_skipped_bytes(nullptr), 0u);
    EXPECT_EQ(klpx_reader_get_recovery_count(nullptr), 0u);
    EXPECT_FALSE(klpx_reader_get_declared_version(nullptr, nullptr, nullptr));
}

TEST(ReaderApi, OpenMemoryBuffers) {
    klpx_reader_t *r = klpx_reader_create();
    EXPECT_TRUE(klpx_open_read_mem(r, nullptr, 0, nullptr, 0, nullptr));
    EXPECT_TRUE(klpx_read(r));
    EXPECT_FALSE(klpx_open_read_mem(r, nullptr, 5, nullptr, 0, nullptr));
    // A memory source over no memory is refused at open.
    klpx_source_t bad;
    klpx_source_from_mem(&bad, nullptr, 5);
    EXPECT_FALSE(klpx_open_read_source(r, &bad, nullptr, nullptr));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_read(r));
    // A source without a pull function.
    klpx_source_t none{};
    EXPECT_FALSE(klpx_open_read_source(r, &none, nullptr, nullptr));
    EXPECT_FALSE(klpx_open_read_source(r, nullptr, nullptr, nullptr));
    EXPECT_FALSE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    klpx_reader_destroy(r);
}

TEST(ReaderApi, ReopenReadsTheNextDocument) {
    Events e;
    klpx_read_flags_t f = flags_for(e);
    klpx_reader_t *r = klpx_reader_create();
    ASSERT_TRUE(klpx_open_read_mem(r, ".a=1x;", 6, nullptr, 0, &f));
    EXPECT_FALSE(klpx_read(r));
    e.names.clear();
    f.max_array_nesting = 200;  // more frames than before
    ASSERT_TRUE(klpx_open_read_mem(r, ".b=[[2]];", 9, nullptr, 0, &f));
    EXPECT_TRUE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_NONE);
    EXPECT_EQ(e.names, (std::vector<std::string>{"stream_start", "assign_start b", "array_row_start",
                                                 "array_row_start", "data 2", "array_row_end", "array_row_end",
                                                 "stream_end"}));
    // A finished read does not run again without reopening.
    EXPECT_FALSE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    klpx_reader_destroy(r);
}

TEST(ReaderApi, FeedMode) {
    Events e;
    klpx_read_flags_t f = flags_for(e);
    klpx_reader_t *r = klpx_reader_create();
    // Finish without a feed is an empty document.
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_TRUE(klpx_read_finish(r));
    EXPECT_EQ(e.names, (std::vector<std::string>{"stream_start", "stream_end"}));
    EXPECT_FALSE(klpx_read_finish(r));
    EXPECT_FALSE(klpx_read_feed(r, "x", 1));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_NONE);
    // A feed of nothing starts the stream.
    e.names.clear();
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_TRUE(klpx_read_feed(r, nullptr, 0));
    EXPECT_EQ(e.names, (std::vector<std::string>{"stream_start"}));
    EXPECT_FALSE(klpx_read_feed(r, nullptr, 3));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_read_finish(r));
    // After a fatal error the first code stays.
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_FALSE(klpx_read_feed(r, ".a=1x", 5));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_UNEXPECTED_INPUT_BYTE);
    EXPECT_FALSE(klpx_read_feed(r, ";", 1));
    EXPECT_FALSE(klpx_read_finish(r));
    EXPECT_FALSE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_UNEXPECTED_INPUT_BYTE);
    // Feed calls on a pull reader, and a pull read on a feed reader.
    ASSERT_TRUE(klpx_open_read_mem(r, ".a=1;", 5, nullptr, 0, &f));
    EXPECT_FALSE(klpx_read_feed(r, "x", 1));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_read_finish(r));
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_FALSE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_read_feed(r, ".a=1;", 5));
    klpx_reader_destroy(r);
}

struct NestedCase {
    const char *name;
    bool feed_mode;
    int nested;
};

class NestedCall : public ::testing::TestWithParam<NestedCase> {};

TEST_P(NestedCall, IsRefusedAndStopsTheRunningRead) {
    const NestedCase &c = GetParam();
    Events e;
    klpx_read_flags_t f = flags_for(e);
    klpx_reader_t *r = klpx_reader_create();
    e.reader = r;
    e.nested = static_cast<decltype(e.nested)>(c.nested);
    const std::string doc = ".a=1;.b=2;.c=3;";
    bool ok;
    if (c.feed_mode) {
        ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
        ok = klpx_read_feed(r, doc.data(), doc.size());
    } else {
        ASSERT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f));
        ok = klpx_read(r);
    }
    EXPECT_FALSE(e.nested_result);
    EXPECT_FALSE(ok);
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    // The read stopped right after the byte that completed the first value.
    EXPECT_EQ(e.names.back(), "data 1");
    EXPECT_EQ(std::count(e.names.begin(), e.names.end(), "assign_start b"), 0);
    if (c.feed_mode) {
        EXPECT_FALSE(klpx_read_finish(r));
    }
    klpx_reader_destroy(r);
}

INSTANTIATE_TEST_SUITE_P(Reentry, NestedCall,
                         ::testing::Values(NestedCase{"open_in_feed", true, Events::OPEN},
                                           NestedCase{"feed_in_feed", true, Events::FEED},
                                           NestedCase{"finish_in_feed", true, Events::FINISH},
                                           NestedCase{"read_in_feed", true, Events::READ},
                                           NestedCase{"open_in_pull", false, Events::OPEN},
                                           NestedCase{"read_in_pull", false, Events::READ},
                                           NestedCase{"feed_in_pull", false, Events::FEED},
                                           NestedCase{"finish_in_pull", false, Events::FINISH}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReaderApi, DeclaredVersionWithNullPointers) {
    klpx_reader_t *r = klpx_reader_create();
    ASSERT_TRUE(klpx_open_read_mem(r, "#!kelpix 1.1\n.a=1;", 18, nullptr, 0, nullptr));
    ASSERT_TRUE(klpx_read(r));
    EXPECT_TRUE(klpx_reader_get_declared_version(r, nullptr, nullptr));
    uint16_t ma = 0, mi = 0;
    EXPECT_TRUE(klpx_reader_get_declared_version(r, &ma, nullptr));
    EXPECT_EQ(ma, 1);
    EXPECT_TRUE(klpx_reader_get_declared_version(r, nullptr, &mi));
    EXPECT_EQ(mi, 1);
    klpx_reader_destroy(r);
}

TEST(DebugCopy, MemoryBufferGetsAnExactCopy) {
    const std::string doc = "#!kelpix 1.2\n.a=\"x\xC3\xA9\";.o=\0\x01\x02\0ab\x01\x01\0c\0;  .b=[1]/[2];\n"s;
    std::string copy(doc.size(), '?');
    klpx_reader_t *r = klpx_reader_create();
    ASSERT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), copy.data(), copy.size(), nullptr));
    EXPECT_TRUE(klpx_read(r));
    EXPECT_EQ(copy, doc);
    // Too small: the push that no longer fits fails the read.
    std::string small(doc.size() - 1, '?');
    ASSERT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), small.data(), small.size(), nullptr));
    EXPECT_FALSE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_WRITING_TO_SINK);
    EXPECT_EQ(klpx_reader_get_error_byte(r), 0u);
    klpx_reader_destroy(r);
}

struct SinkLog {
    std::string bytes;
};
bool log_push(klpx_sink_t *s, const void *buf, uint32_t len) {
    static_cast<SinkLog *>(klpx_sink_get_userdata(s))->bytes.append(static_cast<const char *>(buf), len);
    return true;
}

TEST(DebugCopy, CallbackSinkInEveryMode) {
    const std::string doc = ".a=1;\r\n.o=\0\x01\x05\0hello\0;.s=\"\xE2\x82\xAC\";"s;
    for (int mode = 0; mode < 3; ++mode) {
        SinkLog log;
        klpx_sink_t sink;
        klpx_sink_to_callback(&sink, log_push, nullptr, &log);
        klpx_reader_t *r = klpx_reader_create();
        bool ok = false;
        if (mode == 0) {
            klpx_source_t src;
            klpx_source_from_mem(&src, doc.data(), doc.size());
            ASSERT_TRUE(klpx_open_read_source(r, &src, &sink, nullptr));
            ok = klpx_read(r);
        } else if (mode == 1) {
            ASSERT_TRUE(klpx_open_read_feed(r, &sink, nullptr));
            ok = true;
            for (char c : doc) ok = ok && klpx_read_feed(r, &c, 1);
            ok = ok && klpx_read_finish(r);
        } else {
            ASSERT_TRUE(klpx_open_read_feed(r, &sink, nullptr));
            ok = klpx_read_feed(r, doc.data(), 9) && klpx_read_feed(r, doc.data() + 9, doc.size() - 9) &&
                 klpx_read_finish(r);
        }
        EXPECT_TRUE(ok) << mode;
        EXPECT_EQ(log.bytes, doc) << mode;
        // The reader counts in its own copy of the record, not in the caller's.
        EXPECT_EQ(klpx_sink_bytes_written(&sink), 0u);
        EXPECT_EQ(klpx_sink_bytes_written(&r->lex.src_dbg), doc.size());
        klpx_reader_destroy(r);
    }
}

bool failing_pull(klpx_source_t *, void *, uint32_t, uint32_t *got) {
    *got = 0;
    return false;
}
bool greedy_pull(klpx_source_t *, void *buf, uint32_t want, uint32_t *got) {
    std::memset(buf, ' ', want);
    *got = want + 1;
    return true;
}

TEST(SourceFailure, ReportedAsReadingFromSource) {
    for (auto pull : {failing_pull, greedy_pull}) {
        klpx_source_t src;
        klpx_source_from_callback(&src, pull, nullptr);
        klpx_reader_t *r = klpx_reader_create();
        ASSERT_TRUE(klpx_open_read_source(r, &src, nullptr, nullptr));
        EXPECT_FALSE(klpx_read(r));
        EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_READING_FROM_SOURCE_FD);
        EXPECT_EQ(klpx_reader_get_error_line(r), 1u);
        EXPECT_EQ(klpx_reader_get_error_column(r), 1u);
        EXPECT_EQ(klpx_reader_get_error_offset(r), 0u);
        klpx_reader_destroy(r);
    }
}

TEST(SourceFailure, DescriptorSource) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string doc = ".a=1;.b=\"two\";";
    ASSERT_EQ(write(fds[1], doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fds[1]);
    klpx_source_t src;
    klpx_source_from_fd(&src, fds[0]);
    Events e;
    klpx_read_flags_t f = flags_for(e);
    klpx_reader_t *r = klpx_reader_create();
    ASSERT_TRUE(klpx_open_read_source(r, &src, nullptr, &f));
    EXPECT_TRUE(klpx_read(r));
    EXPECT_EQ(e.names.size(), 6u);
    close(fds[0]);
    klpx_reader_destroy(r);
}

TEST(AllocationFailure, FailedOpenLeavesNoHalfOpenedReader) {
    const std::string doc = ".a=[1,2];";
    int failures = klpx_test::for_each_alloc_failure([&] {
        klpx_reader_t *r = klpx_reader_create();
        if (!r) return false;
        const bool opened = klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, nullptr);
        bool ok = false;
        if (opened) {
            ok = klpx_read(r);
            EXPECT_TRUE(ok);
        } else {
            EXPECT_FALSE(klpx_read(r));
            EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
            EXPECT_EQ(r->lex.arr_frames, nullptr);
            EXPECT_EQ(r->lex.str_data, nullptr);
        }
        klpx_reader_destroy(r);
        return ok;
    });
    EXPECT_EQ(failures, 3);  // reader, frames, text block
    int feed_failures = klpx_test::for_each_alloc_failure([&] {
        klpx_reader_t *r = klpx_reader_create();
        if (!r) return false;
        const bool opened = klpx_open_read_feed(r, nullptr, nullptr);
        if (!opened) {
            EXPECT_FALSE(klpx_read_feed(r, doc.data(), doc.size()));
            EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
            EXPECT_FALSE(klpx_read_finish(r));
        }
        klpx_reader_destroy(r);
        return opened;
    });
    EXPECT_EQ(feed_failures, 3);
}

TEST(PauseAndResume, PausedFeedResumesWhereItStopped) {
    Events e;
    klpx_read_flags_t f = flags_for(e);
    klpx_reader_t *r = klpx_reader_create();
    e.reader = r;
    e.nested = Events::PAUSE;
    const std::string doc = ".a=1;.b=2;";
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_TRUE(klpx_read_feed(r, doc.data(), doc.size()));
    EXPECT_EQ(e.names.back(), "data 1");
    EXPECT_GT(r->lex.win_left, 0u);
    EXPECT_EQ(klp_lex_feed_run(r), 0);
    EXPECT_TRUE(klpx_read_finish(r));
    EXPECT_EQ(e.names, (std::vector<std::string>{"stream_start", "assign_start a", "data 1", "assign_start b",
                                                 "data 2", "stream_end"}));
    // A feed while paused input is left is misuse.
    e.names.clear();
    e.nested = Events::PAUSE;
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_TRUE(klpx_read_feed(r, doc.data(), doc.size()));
    EXPECT_FALSE(klpx_read_feed(r, doc.data(), 1));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    // Aborting a paused scan reports the callback failure.
    e.nested = Events::PAUSE;
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_TRUE(klpx_read_feed(r, doc.data(), doc.size()));
    klp_lex_abort_paused(r);
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_SCANNER_CALLBACK_FAILED);
    EXPECT_EQ(klpx_reader_get_error_offset(r), 5u);
    EXPECT_FALSE(klpx_read_finish(r));
    klpx_reader_destroy(r);
}

TEST(OctetChunks, DeliveredInPlaceOrGatheredOnce) {
    const std::string doc = ".o=\0\x01\x04\0abcd\x01\x03\0xyz\0;"s;
    Events whole;
    klpx_read_flags_t f = flags_for(whole);
    klpx_reader_t *r = klpx_reader_create();
    ASSERT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f));
    ASSERT_TRUE(klpx_read(r));
    ASSERT_EQ(whole.chunk_ptrs.size(), 2u);
    // Chunks lying whole in the window point into the caller's buffer.
    EXPECT_EQ(whole.chunk_ptrs[0], doc.data() + 7);
    EXPECT_EQ(whole.chunk_ptrs[1], doc.data() + 14);
    // A chunk split over two feeds is delivered once, from the reader's copy.
    Events split;
    f = flags_for(split);
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    ASSERT_TRUE(klpx_read_feed(r, doc.data(), 9));
    EXPECT_TRUE(split.chunk_ptrs.empty());
    ASSERT_TRUE(klpx_read_feed(r, doc.data() + 9, doc.size() - 9));
    ASSERT_TRUE(klpx_read_finish(r));
    ASSERT_EQ(split.chunk_ptrs.size(), 2u);
    EXPECT_EQ(split.chunk_ptrs[0], r->lex.str_data);
    EXPECT_EQ(split.chunk_ptrs[1], doc.data() + 14);
    klpx_reader_destroy(r);
}

bool refuse_data(void *, klpx_event_t ev, const klpx_data_t *) { return ev != KLPX_EV_DATA; }
bool refuse_start(void *, klpx_event_t ev, const klpx_data_t *) { return ev != KLPX_EV_STREAM_START; }

TEST(Callbacks, RefusalStopsTheRead) {
    klpx_read_flags_t f{};
    f.on_unverified = refuse_data;
    EXPECT_EQ(klpx_test::first_error(".a=1;.b=2;", &f), (ErrorReport{KLP_ERR_SCANNER_CALLBACK_FAILED, 1, 5, ';', 4}));
    f.on_unverified = refuse_start;
    EXPECT_EQ(klpx_test::first_error(".a=1;", &f), (ErrorReport{KLP_ERR_SCANNER_CALLBACK_FAILED, 1, 0, 0, 0}));
    // Refused even with continue_on_error.
    f.on_unverified = refuse_data;
    f.continue_on_error = true;
    EXPECT_EQ(klpx_test::first_error(".a=1;", &f).code, KLP_ERR_SCANNER_CALLBACK_FAILED);
}

TEST(Concurrency, ReadersOnSeveralThreads) {
    const std::string doc = ".a=[1,2]/[3,4];.s=\"text\";.k={.x=1.5;};";
    const auto expected = klpx_test::read_mem(doc);
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) good[t] += klpx_test::read_mem(doc) == expected;
        });
    for (auto &th : threads) th.join();
    for (int g : good) EXPECT_EQ(g, 200);
}

}  // namespace
