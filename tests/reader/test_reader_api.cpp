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

// Event recorder shared by several tests. reader is only needed when a callback must pause it, and
// chunk_ptrs keeps where each octet chunk pointed so tests can check identity.
struct Events {
    std::vector<std::string> names;
    klpx_reader_t *reader = nullptr;
    // Whether a callback pauses its own reader at the first data event.
    enum { NONE, PAUSE } nested = NONE;
    std::vector<const char *> chunk_ptrs;
};

// Records every event but the type events (the validator's tests look at
// those), and at the first data event pauses when `nested` asks for it.
bool record(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *e = static_cast<Events *>(ud);
    const bool type_event = ev == KLPX_EV_TYPE_START || ev == KLPX_EV_TYPE_END || ev == KLPX_EV_TYPE_FAMILY ||
                            ev == KLPX_EV_TYPE_PARAM;
    // Text payloads are appended, as in "data 1". Octet payloads are left out because they may
    // contain NULs and control bytes.
    if (!type_event)
        e->names.push_back(klpx_test::event_name(ev) + (d->length && d->token_type != KLP_TOKEN_OCTETS
                                                       ? " " + std::string(d->data, d->length)
                                                       : std::string()));
    if (ev == KLPX_EV_DATA && d->token_type == KLP_TOKEN_OCTETS) e->chunk_ptrs.push_back(d->data);
    // The flag is reset before pausing, so only the first data event pauses.
    if (ev == KLPX_EV_DATA && e->nested == Events::PAUSE) {
        e->nested = Events::NONE;
        klp_lex_pause(e->reader);
    }
    return true;
}

// Only on_verified is set; every other flag keeps its zeroed default.
klpx_read_flags_t flags_for(Events &e) {
    klpx_read_flags_t f{};
    f.userdata = &e;
    f.on_verified = record;
    return f;
}

TEST(ReaderApi, NullReaderIsRefusedEverywhere) {
    // Destroying a null reader must be a no-op. Every other call must answer false or 0.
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
    // A null buffer of length 0 is an empty document and reads cleanly. The same null buffer with
    // length 5 is refused.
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
    // A zero-initialized source has no pull function.
    EXPECT_FALSE(klpx_open_read_source(r, &none, nullptr, nullptr));
    EXPECT_FALSE(klpx_open_read_source(r, nullptr, nullptr, nullptr));
    // After a failed open, reading stays refused.
    EXPECT_FALSE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    klpx_reader_destroy(r);
}

TEST(ReaderApi, ReopenReadsTheNextDocument) {
    Events e;
    klpx_read_flags_t f = flags_for(e);
    klpx_reader_t *r = klpx_reader_create();
    // ".a=1x;" fails at 'x'. The reopen below must then read a fresh document on the same reader
    // with a different nesting limit.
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
    // Finishing without any feed yields just the two stream events.
    EXPECT_TRUE(klpx_read_finish(r));
    EXPECT_EQ(e.names, (std::vector<std::string>{"stream_start", "stream_end"}));
    // Feeding or finishing again after a finish is refused, yet the stored error stays
    // KLP_ERR_NONE.
    EXPECT_FALSE(klpx_read_finish(r));
    EXPECT_FALSE(klpx_read_feed(r, "x", 1));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_NONE);
    // A feed of nothing starts the stream.
    e.names.clear();
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    // An empty feed emits stream_start only. A null pointer with a nonzero length is refused as an
    // invalid argument, and finish is then refused too.
    EXPECT_TRUE(klpx_read_feed(r, nullptr, 0));
    EXPECT_EQ(e.names, (std::vector<std::string>{"stream_start"}));
    EXPECT_FALSE(klpx_read_feed(r, nullptr, 3));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_read_finish(r));
    // After a fatal error the first code stays.
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    // The first fatal code sticks through later feed, finish and read calls.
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

// A call a callback makes on its own reader.
enum class Nested { open_mem, open_source, open_feed, read, feed, finish, policy };

// Logs every callback call and makes the nested call at call number `at`.
struct NestedProbe {
    // at is the 0-based callback call that makes the nested call. The default −1 never matches, so
    // a default probe only logs.
    klpx_reader_t *reader = nullptr;
    Nested what = Nested::read;
    int at = -1;
    int calls = 0;
    bool made = false;
    bool nested_result = false;
    std::vector<std::string> log;

    // Logs first, then counts with a post-increment, so at = 0 fires on the first callback of any
    // kind: event, error or want_unit.
    void step(std::string entry) {
        log.push_back(std::move(entry));
        if (calls++ != at) return;
        made = true;
        // Static so the nested open can keep pointing at it after step returns.
        static const char kDoc[] = ".z=1;";
        klpx_unit_policy_t strict{};
        strict.require_unit = true;  // would fail every later number without a unit
        klpx_source_t src;
        klpx_source_from_mem(&src, kDoc, 5);
        switch (what) {
            case Nested::open_mem: nested_result = klpx_open_read_mem(reader, kDoc, 5, nullptr, 0, nullptr); break;
            case Nested::open_source: nested_result = klpx_open_read_source(reader, &src, nullptr, nullptr); break;
            case Nested::open_feed: nested_result = klpx_open_read_feed(reader, nullptr, nullptr); break;
            case Nested::read: nested_result = klpx_read(reader); break;
            case Nested::feed: nested_result = klpx_read_feed(reader, kDoc, 5); break;
            case Nested::finish: nested_result = klpx_read_finish(reader); break;
            case Nested::policy: nested_result = klpx_reader_set_unit_policy(reader, &strict); break;
        }
    }
};

bool probe_event(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    // A null data pointer is replaced by "" so the payload string can be built.
    static_cast<NestedProbe *>(ud)->step(klpx_test::event_name(ev) + " " + std::string(d->data ? d->data : "", d->length));
    return true;
}
void probe_error(void *ud, error_code_t code, uint64_t, uint64_t, uint32_t, uint64_t offset) {
    static_cast<NestedProbe *>(ud)->step("error " + std::to_string(code) + " @" + std::to_string(offset));
}
bool probe_want(void *ud, const klpx_data_t *, value_unit_t *, uint32_t *) {
    // Logs the call and answers false every time.
    static_cast<NestedProbe *>(ud)->step("want_unit");
    return false;
}

// What the outer calls answered and what the reader stored after each.
struct OuterRun {
    std::vector<std::pair<bool, error_code_t>> calls;
    std::vector<std::string> log;
};

// Opens in feed or memory mode with every callback routed to the probe. Feed mode splits the
// document in half: two feeds, then finish. After each outer call it records the answer and the
// stored error. The reader is destroyed before returning, and the log is moved out of the probe.
OuterRun run_with_probe(const std::string &doc, bool feed, bool recover, NestedProbe &p) {
    klpx_read_flags_t f{};
    f.userdata = &p;
    f.on_unverified = probe_event;
    f.on_verified = probe_event;
    f.on_error = probe_error;
    f.want_unit = probe_want;
    f.continue_on_error = recover;
    klpx_reader_t *r = klpx_reader_create();
    p.reader = r;
    OuterRun out;
    auto note = [&](bool ok) { out.calls.emplace_back(ok, klpx_reader_get_error(r)); };
    if (feed) {
        EXPECT_TRUE(klpx_open_read_feed(r, nullptr, &f));
        const size_t half = doc.size() / 2;
        note(klpx_read_feed(r, doc.data(), half));
        note(klpx_read_feed(r, doc.data() + half, doc.size() - half));
        note(klpx_read_finish(r));
    } else {
        EXPECT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f));
        note(klpx_read(r));
    }
    klpx_reader_destroy(r);
    out.log = std::move(p.log);
    return out;
}

std::string nested_name(Nested n) {
    // Indexed by the enumerator's value, so this must follow the order of Nested.
    static const char *const names[] = {"open_mem", "open_source", "open_feed", "read", "feed", "finish", "policy"};
    return names[static_cast<int>(n)];
}

// At every callback call of a few documents, in pull and in feed mode, each
// nested call is refused and leaves no trace: the outer calls answer, store
// and deliver exactly what they do without it, and each answers true
// exactly when the stored error is 0.
TEST(NestedCall, IsRefusedAndTheRunningReadGoesOn) {
    struct Doc {
        std::string text;
        bool recover;
    };
    // Covers an empty document, a version line, arrays, a struct, a typed value, an octet stream,
    // a fatal error, and a recovered run with a bad UTF-8 byte.
    const std::vector<Doc> docs = {
        {"", false},
        {".a=1;", false},
        {"#!kelpix 1.2\n.a=[1,2];.b={.c=\"x\";};.d=<float:64,m>2.5;.e=3;", false},
        {".o=\0\x01\x02\0ab\x01\x01\0c\0;.p=4;"s, false},
        {".a=1x;.b=2;", false},
        {".a=1x;.b=2;.c=\"\xFF\";.d=5;", true},
    };
    const Nested all[] = {Nested::open_mem, Nested::open_source, Nested::open_feed, Nested::read,
                          Nested::feed,     Nested::finish,      Nested::policy};
    int checked = 0;
    for (const Doc &doc : docs) {
        for (bool feed : {false, true}) {
            // A default probe never nests, so this run is the baseline each nested run must
            // reproduce.
            NestedProbe quiet;
            const OuterRun base = run_with_probe(doc.text, feed, doc.recover, quiet);
            ASSERT_FALSE(base.log.empty());
            // Each call answers true exactly when the stored error is 0; a
            // feed that recovered from an error keeps its code until the end.
            for (size_t i = 0; i < base.calls.size(); ++i) {
                if (doc.recover && i + 1 < base.calls.size()) continue;
                EXPECT_EQ(base.calls[i].first, base.calls[i].second == KLP_ERR_NONE) << i;
            }
            for (Nested what : all) {
                // One run per callback position in the baseline log. Since a matching run logs the
                // same calls, p.made checks that position at was really reached.
                for (int at = 0; at < static_cast<int>(base.log.size()); ++at) {
                    NestedProbe p;
                    p.what = what;
                    p.at = at;
                    const OuterRun run = run_with_probe(doc.text, feed, doc.recover, p);
                    const std::string where = klpx_test::escape_bytes(doc.text.data(), doc.text.size()) +
                                              (feed ? " feed " : " pull ") + nested_name(what) + " at " +
                                              base.log[at];
                    ASSERT_TRUE(p.made) << where;
                    EXPECT_FALSE(p.nested_result) << where;
                    EXPECT_EQ(run.calls, base.calls) << where;
                    EXPECT_EQ(run.log, base.log) << where;
                    ++checked;
                }
            }
        }
    }
    // Guards against the loops silently shrinking: 6 documents × 2 modes × 7 calls × each log
    // position must exceed 1000 checks.
    EXPECT_GT(checked, 1000);
}

TEST(ReaderApi, DeclaredVersionWithNullPointers) {
    klpx_reader_t *r = klpx_reader_create();
    ASSERT_TRUE(klpx_open_read_mem(r, "#!kelpix 1.1\n.a=1;", 18, nullptr, 0, nullptr));
    ASSERT_TRUE(klpx_read(r));
    // Either out pointer may be null. "#!kelpix 1.1" yields major 1 and minor 1.
    EXPECT_TRUE(klpx_reader_get_declared_version(r, nullptr, nullptr));
    uint16_t ma = 0, mi = 0;
    EXPECT_TRUE(klpx_reader_get_declared_version(r, &ma, nullptr));
    EXPECT_EQ(ma, 1);
    EXPECT_TRUE(klpx_reader_get_declared_version(r, nullptr, &mi));
    EXPECT_EQ(mi, 1);
    klpx_reader_destroy(r);
}

TEST(DebugCopy, MemoryBufferGetsAnExactCopy) {
    // Includes a two-byte character, an octet stream with NULs and a trailing newline. The copy is
    // pre-filled with '?' so any byte left unwritten shows in the comparison.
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

TEST(DebugCopy, BufferSharingBytesWithTheInputIsRefused) {
    // The input sits at offset 16 of one block; the debug buffer lies at
    // `at` with room for `cap` bytes.
    const std::string doc = ".a=1;.b=[2,3];";
    struct Case {
        size_t at, cap;
        bool overlaps;
    };
    // The input occupies [16, 30) and the buffer [at, at + cap). Any shared byte counts as
    // overlap: [10, 17) touches byte 16 and [29, 49) touches byte 29, while [2, 16) and [30, 44)
    // only meet the input's ends.
    const Case cases[] = {
        {16, 14, true},                 // the same bytes
        {20, 4, true},                  // inside the input
        {10, 7, true},                  // ends on the first input byte
        {29, 20, true},                 // starts on the last input byte
        {0, 64, true},                  // around the input
        {2, 14, false},                 // ends right before the input
        {30, 14, false},                // starts right after it
    };
    for (const Case &c : cases) {
        std::vector<char> block(64, '#');
        std::memcpy(block.data() + 16, doc.data(), doc.size());
        klpx_reader_t *r = klpx_reader_create();
        const bool opened = klpx_open_read_mem(r, block.data() + 16, doc.size(), block.data() + c.at, c.cap, nullptr);
        EXPECT_EQ(opened, !c.overlaps) << c.at << "+" << c.cap;
        if (c.overlaps) {
            EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT) << c.at;
            // Nothing was copied, and the reader does not read.
            EXPECT_EQ(std::string(block.data() + 16, doc.size()), doc) << c.at;
            EXPECT_FALSE(klpx_read(r)) << c.at;
        } else {
            EXPECT_TRUE(klpx_read(r)) << c.at;
            // After a clean read the debug buffer at `at` holds the input, byte for byte.
            EXPECT_EQ(std::string(block.data() + c.at, doc.size()), doc) << c.at;
        }
        klpx_reader_destroy(r);
    }
}

struct SinkLog {
    std::string bytes;
};
bool log_push(klpx_sink_t *s, const void *buf, uint32_t len) {
    // Appends every pushed byte to the log kept as the sink's userdata, and always reports
    // success.
    static_cast<SinkLog *>(klpx_sink_get_userdata(s))->bytes.append(static_cast<const char *>(buf), len);
    return true;
}

TEST(DebugCopy, CallbackSinkInEveryMode) {
    const std::string doc = ".a=1;\r\n.o=\0\x01\x05\0hello\0;.s=\"\xE2\x82\xAC\";"s;
    // Mode 0 pulls from a memory source, mode 1 feeds one byte at a time, and mode 2 feeds the
    // first 9 bytes and then the rest. The copy must be the same in each.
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
            // The && stops feeding after the first failed call.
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

// Reports failure with nothing read.
bool failing_pull(klpx_source_t *, void *, uint32_t, uint32_t *got) {
    *got = 0;
    return false;
}
bool greedy_pull(klpx_source_t *, void *buf, uint32_t want, uint32_t *got) {
    // Fills the buffer but claims one byte more than was asked for. The reader must reject this
    // like a failing source.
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
    // The write end is closed before reading, so the reader sees end of file right after the
    // document.
    close(fds[1]);
    klpx_source_t src;
    klpx_source_from_fd(&src, fds[0]);
    Events e;
    klpx_read_flags_t f = flags_for(e);
    klpx_reader_t *r = klpx_reader_create();
    ASSERT_TRUE(klpx_open_read_source(r, &src, nullptr, &f));
    EXPECT_TRUE(klpx_read(r));
    // stream_start, two assign_start events, two data events and stream_end.
    EXPECT_EQ(e.names.size(), 6u);
    close(fds[0]);
    klpx_reader_destroy(r);
}

TEST(AllocationFailure, FailedOpenLeavesNoHalfOpenedReader) {
    const std::string doc = ".a=[1,2];";
    int failures = klpx_test::for_each_alloc_failure([&] {
        klpx_reader_t *r = klpx_reader_create();
        // Creation itself may be the allocation that fails; the lambda then counts it as a failed
        // run without touching a reader.
        if (!r) return false;
        const bool opened = klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, nullptr);
        bool ok = false;
        if (opened) {
            ok = klpx_read(r);
            EXPECT_TRUE(ok);
        } else {
            EXPECT_FALSE(klpx_read(r));
            EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
            // A failed open leaves neither array frames nor a text block allocated on the reader.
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
        // Here only the open is judged, not a full read.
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
    // The feed answers true although the callback paused at "data 1". Unscanned bytes stay in the
    // window, which win_left shows.
    EXPECT_TRUE(klpx_read_feed(r, doc.data(), doc.size()));
    EXPECT_EQ(e.names.back(), "data 1");
    EXPECT_GT(r->lex.win_left, 0u);
    // Resumes the scan of the remaining window, and the finish then completes the document.
    EXPECT_EQ(klp_lex_feed_run(r), 0);
    EXPECT_TRUE(klpx_read_finish(r));
    EXPECT_EQ(e.names, (std::vector<std::string>{"stream_start", "assign_start a", "data 1", "assign_start b",
                                                 "data 2", "stream_end"}));
    // A feed while paused input is left is misuse.
    e.names.clear();
    e.nested = Events::PAUSE;
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_TRUE(klpx_read_feed(r, doc.data(), doc.size()));
    // A new feed is refused while paused input remains.
    EXPECT_FALSE(klpx_read_feed(r, doc.data(), 1));
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_INVALID_ARGUMENT);
    // Aborting a paused scan reports the callback failure.
    e.nested = Events::PAUSE;
    ASSERT_TRUE(klpx_open_read_feed(r, nullptr, &f));
    EXPECT_TRUE(klpx_read_feed(r, doc.data(), doc.size()));
    klp_lex_abort_paused(r);
    EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_SCANNER_CALLBACK_FAILED);
    // Offset 5 is the byte after the first ';', where the paused scan stopped.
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
    // The first 9 bytes cut the first chunk after "ab", so nothing is delivered until the second
    // feed completes it.
    ASSERT_TRUE(klpx_read_feed(r, doc.data(), 9));
    EXPECT_TRUE(split.chunk_ptrs.empty());
    ASSERT_TRUE(klpx_read_feed(r, doc.data() + 9, doc.size() - 9));
    ASSERT_TRUE(klpx_read_finish(r));
    ASSERT_EQ(split.chunk_ptrs.size(), 2u);
    // The completed chunk comes from the reader's own buffer. The second chunk lies whole in the
    // second feed and still points into the document.
    EXPECT_EQ(split.chunk_ptrs[0], r->lex.str_data);
    EXPECT_EQ(split.chunk_ptrs[1], doc.data() + 14);
    klpx_reader_destroy(r);
}

// Each refuses only one kind of event and accepts the rest.
bool refuse_data(void *, klpx_event_t ev, const klpx_data_t *) { return ev != KLPX_EV_DATA; }
bool refuse_start(void *, klpx_event_t ev, const klpx_data_t *) { return ev != KLPX_EV_STREAM_START; }

TEST(Callbacks, RefusalStopsTheRead) {
    klpx_read_flags_t f{};
    f.on_unverified = refuse_data;
    // Refusing the first data event stops the read at the ';' (offset 4, column 5). Refusing
    // stream_start stops it before any byte, at 1, 0, 0, 0.
    EXPECT_EQ(klpx_test::first_error(".a=1;.b=2;", &f), (ErrorReport{KLP_ERR_SCANNER_CALLBACK_FAILED, 1, 5, ';', 4}));
    f.on_unverified = refuse_start;
    EXPECT_EQ(klpx_test::first_error(".a=1;", &f), (ErrorReport{KLP_ERR_SCANNER_CALLBACK_FAILED, 1, 0, 0, 0}));
    // Refused even with continue_on_error.
    f.on_unverified = refuse_data;
    f.continue_on_error = true;
    EXPECT_EQ(klpx_test::first_error(".a=1;", &f).code, KLP_ERR_SCANNER_CALLBACK_FAILED);
}

TEST(Concurrency, ReadersOnSeveralThreads) {
    // Each thread runs its own readers and writes only its own slot in good. The shared expected
    // result is only read.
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
