// The three frame readers on byte fixtures: how each stream ends, what every
// reader returns for it, and the rules of each reader's calls.
#include "frames_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace klpx_frames_test;

namespace {

// Joins, one per line with a trailing newline, the log entries whose first character is kind. For
// example {"D 0 ok 0", "E x"} with 'D' gives "D 0 ok 0\n". An empty entry is skipped, because l[0]
// of an empty std::string is the null character.
std::string lines(const Log &log, char kind) {
    std::string s;
    for (const std::string &l : log)
        if (l[0] == kind) s += l + "\n";
    return s;
}

// A stream, its options and what every reader must report for it.
struct Case {
    const char *name;
    std::string bytes;
    Config cfg;
    // Documents the reader reports as counted, failed ones included: the a + bad + c stream stops
    // at 2 after the failing frame.
    uint64_t count;
    error_code_t error;
    // Checked against every push feed at once: all feeds must succeed exactly when this is false.
    bool feed_fails;   // push mode: a feed returns false (else only finish)
    std::string docs;  // the on_document calls
};

// Builds the shared fixtures; each Config differs from the default in one field, so each case
// exercises one rule.
std::vector<Case> cases() {
    Config cont;
    cont.continue_past_failed = true;
    Config max64;
    max64.max_document_size = 64;
    Config max8;
    max8.max_document_size = 8;
    Config refuse;
    // With a + c this gives count 1, document 0 logged as ok, and KLP_ERR_SCANNER_CALLBACK_FAILED.
    refuse.refuse_at = 0;
    // In the cases, bad always fails as document 1 with code 15, and c is a frame that reads
    // cleanly.
    const std::string a = frame(".a=1;"), bad = frame("!"), c = frame(".c=\"three\";");
    // The limits are inclusive: an 8-byte payload passes max 8 and 65 fails max 64. 268435457 is
    // 2^28 + 1. A wrong magic is reported as a bad byte even with the largest length, so the magic
    // is judged before the length.
    return {
        {"empty stream", "", {}, 0, KLP_ERR_NONE, false, ""},
        {"two frames, one empty", a + frame(""), {}, 2, KLP_ERR_NONE, false, "D 0 ok 0\nD 1 ok 0\n"},
        {"ends after 5 header bytes", a + "KLF1\x05", {}, 1, KLP_ERR_INCOMPLETE_KLPX_STREAM, false, "D 0 ok 0\n"},
        {"ends after a whole header", a + header("KLF1", 5), {}, 1, KLP_ERR_INCOMPLETE_KLPX_STREAM, false,
         "D 0 ok 0\n"},
        {"ends inside a payload", a + header("KLF1", 10) + ".b=2;", {}, 1, KLP_ERR_INCOMPLETE_KLPX_STREAM, false,
         "D 0 ok 0\n"},
        {"bad magic with the largest length", a + header("KLF2", UINT64_MAX) + ".b=2;", {}, 1,
         KLP_ERR_UNEXPECTED_INPUT_BYTE, true, "D 0 ok 0\n"},
        {"length one above the maximum", header("KLF1", 65) + std::string(65, ' '), max64, 0,
         KLP_ERR_VALUE_OUT_OF_RANGE, true, ""},
        {"length at the maximum", frame(".k=\"12\";"), max8, 1, KLP_ERR_NONE, false, "D 0 ok 0\n"},
        {"length above the default maximum", header("KLF1", 268435457), {}, 0, KLP_ERR_VALUE_OUT_OF_RANGE, true, ""},
        {"failed document stops the stream", a + bad + c, {}, 2, KLP_ERR_UNEXPECTED_INPUT_BYTE, true,
         "D 0 ok 0\nD 1 failed 15\n"},
        {"failed document passed over", a + bad + c, cont, 3, KLP_ERR_NONE, false,
         "D 0 ok 0\nD 1 failed 15\nD 2 ok 0\n"},
        {"incomplete document", frame(".a={.b=1;") + a, {}, 1, KLP_ERR_INCOMPLETE_KLPX_STREAM, true,
         "D 0 failed 18\n"},
        {"on_document refuses", a + c, refuse, 1, KLP_ERR_SCANNER_CALLBACK_FAILED, true, "D 0 ok 0\n"},
    };
}

}  // namespace

TEST(FrameReaders, EveryReaderReportsTheSameForEachStream) {
    for (const Case &k : cases()) {
        SCOPED_TRACE(k.name);
        // The fixture's hand-stated outcome is what the independent
        // expectation computes too.
        const Expected ex = expect(k.bytes, k.cfg);
        EXPECT_EQ(ex.count, k.count);
        EXPECT_EQ(ex.error, k.error);
        EXPECT_EQ(lines(ex.log, 'D'), k.docs);

        // Runs each case twice, once with the whole stream in one feed and once one byte per feed,
        // so results cannot depend on where feeds split.
        for (const PushRun &p : {run_push(k.bytes, k.cfg), run_push_bytewise(k.bytes, k.cfg)}) {
            EXPECT_EQ(p.count, k.count);
            EXPECT_EQ(p.error, k.error);
            // finish succeeds only on error-free streams. A stream that fails inside a feed must
            // still fail at finish.
            EXPECT_EQ(p.finish, k.error == KLP_ERR_NONE);
            bool all_fed = true;
            for (bool f : p.feeds) all_fed = all_fed && f;
            EXPECT_EQ(all_fed, !k.feed_fails);
            EXPECT_EQ(lines(p.log, 'D'), k.docs);
            Log want = ex.log;
            want.insert(want.end(), ex.partial_log.begin(), ex.partial_log.end());
            EXPECT_EQ(p.log, want) << describe(p.log);
        }

        // Chunk sizes include 1 and 5, which cut through headers, and 12, one header's length. The
        // log must not change with any of them.
        for (uint32_t chunk : {0u, 1u, 5u, 12u}) {
            const StreamRun s = run_stream(k.bytes, k.cfg, chunk);
            EXPECT_EQ(s.ok, k.error == KLP_ERR_NONE);
            EXPECT_EQ(s.count, k.count);
            EXPECT_EQ(s.error, k.error);
            EXPECT_EQ(s.log, ex.log) << describe(s.log);
        }

        // Pull mode does not read documents: it returns every complete
        // frame's payload and stops only at the stream's own faults.
        const Frames frames = split_frames(k.bytes, k.cfg.max_document_size);
        // A second pull run feeds one byte at a time: the vector holds one size of 1 per input
        // byte.
        for (const PullRun &p : {run_pull(k.bytes, k.cfg.max_document_size),
                                 run_pull(k.bytes, k.cfg.max_document_size, std::vector<size_t>(k.bytes.size(), 1))}) {
            EXPECT_EQ(p.payloads, frames.payloads);
            EXPECT_EQ(p.count, frames.payloads.size());
            EXPECT_EQ(p.error, frames.end);
            EXPECT_EQ(p.finish, frames.end == KLP_ERR_NONE);
            // Only the header faults make next() return -1. A stream cut short makes it return 0
            // and leaves the error to finish, as
            // PullMode.AnnouncedLengthAloneAllocatesNothingLarge shows.
            const bool header_error =
                frames.end == KLP_ERR_UNEXPECTED_INPUT_BYTE || frames.end == KLP_ERR_VALUE_OUT_OF_RANGE;
            EXPECT_EQ(p.last, header_error ? -1 : 0);
        }
    }
}

// Flips bit 0x20 of one magic byte per pass, so each of the four positions is rejected on its own.
// The length is 0, so no payload follows.
TEST(FrameReaders, EachMagicByteIsChecked) {
    for (int i = 0; i < 4; ++i) {
        std::string magic = "KLF1";
        magic[i] ^= 0x20;
        const std::string bytes = header(magic, 0);
        SCOPED_TRACE(magic);
        EXPECT_EQ(run_push(bytes, {}).error, KLP_ERR_UNEXPECTED_INPUT_BYTE);
        // A maximum of 0 passes a 100000-byte payload in the gathering test, so 0 does not mean a
        // zero-byte limit.
        EXPECT_EQ(run_pull(bytes, 0).error, KLP_ERR_UNEXPECTED_INPUT_BYTE);
        EXPECT_EQ(run_stream(bytes, {}).error, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    }
}

TEST(FrameReaders, HeaderIsJudgedBeforeAnyPayloadByte) {
    // Twelve bytes decide; nothing after them is needed or looked at.
    klpx_frame_reader_t *fr = klpx_frame_reader_create(nullptr);
    // 300000000 is above 268435457, the length that already fails the default maximum in cases().
    const std::string h = header("KLF1", 300000000);
    // Eleven bytes are not yet a header: the feed succeeds, and the twelfth byte alone triggers
    // the range error.
    EXPECT_TRUE(klpx_frame_reader_feed(fr, h.data(), 11));
    EXPECT_FALSE(klpx_frame_reader_feed(fr, h.data() + 11, 1));
    EXPECT_EQ(klpx_frame_reader_error(fr), KLP_ERR_VALUE_OUT_OF_RANGE);
    klpx_frame_reader_destroy(fr);

    klpx_frame_reader_t *pull = klpx_frame_reader_create_pull(0);
    const void *doc = nullptr;
    uint64_t len = 0;
    ASSERT_TRUE(klpx_frame_reader_feed(pull, h.data(), h.size()));
    // The pull reader reports the header fault from next() with -1, without any payload having
    // been fed.
    EXPECT_EQ(klpx_frame_reader_next(pull, &doc, &len), -1);
    EXPECT_EQ(klpx_frame_reader_error(pull), KLP_ERR_VALUE_OUT_OF_RANGE);
    klpx_frame_reader_destroy(pull);
}

// Events and documents of a push-mode reader, recorded as they happen.
struct Watch {
    // Every event and document, in order, as "ev <event>" or "doc <index> <ok> <code>".
    std::vector<std::string> seen;
    klpx_frame_reader_t *fr = nullptr;
    bool nested_feed_in_document = false;
    bool nested_finish_in_event = false;
    // Starts true, so a false value proves the nested call ran and was refused.
    bool nested_result = true;
};

bool watch_event(void *ud, klpx_event_t ev, const klpx_data_t *) {
    auto *w = static_cast<Watch *>(ud);
    w->seen.push_back("ev " + std::to_string(ev));
    // Calls finish on the reader from inside its own event callback, at the first assignment start
    // only when the flag is set.
    if (w->nested_finish_in_event && ev == KLPX_EV_ASSIGN_START) w->nested_result = klpx_frame_reader_finish(w->fr);
    return true;
}

bool watch_document(void *ud, uint64_t index, bool ok, error_code_t code) {
    auto *w = static_cast<Watch *>(ud);
    w->seen.push_back("doc " + std::to_string(index) + " " + std::to_string(ok) + " " + std::to_string(code));
    // Re-enters feed from inside on_document; the four bytes are a magic only, never a whole
    // frame.
    if (w->nested_feed_in_document) w->nested_result = klpx_frame_reader_feed(w->fr, "KLF1", 4);
    return true;
}

// Both callback records point at the same Watch, so events and documents interleave in one seen
// list in delivery order.
struct PushFixture {
    Watch w;
    klpx_read_flags_t flags{};
    klpx_doc_stream_opts_t opts{};
    PushFixture() {
        flags.userdata = &w;
        flags.on_verified = watch_event;
        opts.flags = &flags;
        opts.userdata = &w;
        opts.on_document = watch_document;
        w.fr = klpx_frame_reader_create(&opts);
    }
    // Destroys the reader in the destructor, so tests that fail an assertion early still release
    // it.
    ~PushFixture() { klpx_frame_reader_destroy(w.fr); }
    bool feed(const std::string &s) { return klpx_frame_reader_feed(w.fr, s.data(), s.size()); }
};

TEST(PushMode, EventsArriveWhileTheFrameIsFed) {
    PushFixture f;
    const std::string doc = ".a=1; .b=2;";
    const std::string bytes = frame(doc);
    ASSERT_TRUE(f.feed(bytes.substr(0, 12 + 6)));  // the header and ".a=1; "
    // The first statement's events are delivered; no document yet.
    ASSERT_FALSE(f.w.seen.empty());
    EXPECT_EQ(f.w.seen.front(), "ev 0");
    for (const std::string &s : f.w.seen) EXPECT_NE(s.substr(0, 3), "doc");
    ASSERT_TRUE(f.feed(bytes.substr(18)));
    // on_document is the last call and follows stream_end.
    ASSERT_GE(f.w.seen.size(), 2u);
    EXPECT_EQ(f.w.seen.back(), "doc 0 1 0");
    EXPECT_EQ(f.w.seen[f.w.seen.size() - 2], "ev 14");
    EXPECT_TRUE(klpx_frame_reader_finish(f.w.fr));
}

TEST(PushMode, PayloadCutShortDeliversItsEventsButNoDocument) {
    PushFixture f;
    // The header announces 40 bytes but only the 9 bytes of ".b=2; .c=" follow. The feed still
    // succeeds, and only finish sees the stream end too early.
    ASSERT_TRUE(f.feed(frame(".a=1;") + header("KLF1", 40) + ".b=2; .c="));
    EXPECT_FALSE(klpx_frame_reader_finish(f.w.fr));
    EXPECT_EQ(klpx_frame_reader_error(f.w.fr), KLP_ERR_INCOMPLETE_KLPX_STREAM);
    EXPECT_EQ(klpx_frame_reader_count(f.w.fr), 1u);
    // After the first document: the second one's events up to ".c=", and
    // no second on_document.
    const auto first_doc = std::find(f.w.seen.begin(), f.w.seen.end(), "doc 0 1 0");
    ASSERT_NE(first_doc, f.w.seen.end());
    const std::vector<std::string> after(first_doc + 1, f.w.seen.end());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), "ev 0");
    // Two entries here match the two statements .b and .c that began before the input ran out.
    EXPECT_EQ(std::count(after.begin(), after.end(), "ev 1"), 2);
    for (const std::string &s : after) EXPECT_NE(s.substr(0, 3), "doc");
}

TEST(PushMode, BadHeaderInTheSameFeedKeepsEarlierFramesConfirmed) {
    PushFixture f;
    // All four frames arrive in one feed. The two frames before the bad magic are counted and
    // reported, and the frame after it is never reached.
    EXPECT_FALSE(f.feed(frame(".a=1;") + frame("") + header("XLF1", 0) + frame(".c=3;")));
    EXPECT_EQ(klpx_frame_reader_error(f.w.fr), KLP_ERR_UNEXPECTED_INPUT_BYTE);
    EXPECT_EQ(klpx_frame_reader_count(f.w.fr), 2u);
    EXPECT_EQ(f.w.seen.back(), "doc 1 1 0");
}

TEST(PushMode, AfterAFailureEveryFeedIsRefusedAndTheErrorStays) {
    PushFixture f;
    // "!" fails as document 0; ".b=2;" in the same feed is never read, so the count stays at 1.
    EXPECT_FALSE(f.feed(frame("!") + frame(".b=2;")));
    EXPECT_EQ(klpx_frame_reader_error(f.w.fr), KLP_ERR_UNEXPECTED_INPUT_BYTE);
    const size_t seen = f.w.seen.size();
    EXPECT_FALSE(f.feed(frame(".c=3;")));
    // Even an empty feed is refused once the reader has failed, and no callback runs.
    EXPECT_FALSE(klpx_frame_reader_feed(f.w.fr, nullptr, 0));
    EXPECT_EQ(f.w.seen.size(), seen);
    EXPECT_FALSE(klpx_frame_reader_finish(f.w.fr));
    EXPECT_EQ(klpx_frame_reader_error(f.w.fr), KLP_ERR_UNEXPECTED_INPUT_BYTE);
    EXPECT_EQ(klpx_frame_reader_count(f.w.fr), 1u);
}

TEST(PushMode, AfterFinishOnlyTheGettersAnswer) {
    PushFixture f;
    ASSERT_TRUE(f.feed(frame(".a=1;")));
    ASSERT_TRUE(klpx_frame_reader_finish(f.w.fr));
    // After a successful finish, feed and finish both fail, but the error stays KLP_ERR_NONE: the
    // refusals are not recorded as errors.
    EXPECT_FALSE(f.feed(frame(".b=2;")));
    EXPECT_FALSE(klpx_frame_reader_finish(f.w.fr));
    const void *doc = nullptr;
    uint64_t len = 0;
    // next() belongs to pull mode, so a push reader answers -1 whether finished or not.
    EXPECT_EQ(klpx_frame_reader_next(f.w.fr, &doc, &len), -1);
    EXPECT_EQ(klpx_frame_reader_error(f.w.fr), KLP_ERR_NONE);
    EXPECT_EQ(klpx_frame_reader_count(f.w.fr), 1u);
}

TEST(PushMode, FeedFromInsideOnDocumentIsRefused) {
    PushFixture f;
    f.w.nested_feed_in_document = true;
    // The nested feed happens during document 0's on_document, so the outer feed fails too, with
    // KLP_ERR_INVALID_ARGUMENT, and the second frame is skipped.
    EXPECT_FALSE(f.feed(frame(".a=1;") + frame(".b=2;")));
    EXPECT_FALSE(f.w.nested_result);
    EXPECT_EQ(klpx_frame_reader_error(f.w.fr), KLP_ERR_INVALID_ARGUMENT);
    // The second frame is not read.
    EXPECT_EQ(klpx_frame_reader_count(f.w.fr), 1u);
    EXPECT_EQ(f.w.seen.back(), "doc 0 1 0");
}

TEST(PushMode, FinishFromInsideAnEventStopsTheDocument) {
    PushFixture f;
    f.w.nested_finish_in_event = true;
    EXPECT_FALSE(f.feed(frame(".a=1; .b=2; .c=3;")));
    EXPECT_FALSE(f.w.nested_result);
    EXPECT_EQ(klpx_frame_reader_error(f.w.fr), KLP_ERR_INVALID_ARGUMENT);
    // The interrupted document is not counted, unlike a document that fails on its own bytes.
    EXPECT_EQ(klpx_frame_reader_count(f.w.fr), 0u);
    // The owned reader stopped at once: one assignment began, no more.
    int assigns = 0;
    for (const std::string &s : f.w.seen) assigns += s == "ev 1";
    EXPECT_EQ(assigns, 1);
    EXPECT_FALSE(klpx_frame_reader_finish(f.w.fr));
    EXPECT_EQ(klpx_frame_reader_error(f.w.fr), KLP_ERR_INVALID_ARGUMENT);
}

TEST(PushMode, ReadOptionsAreCopiedAtCreation) {
    Watch w;
    klpx_read_flags_t flags{};
    flags.userdata = &w;
    flags.on_verified = watch_event;
    // A limit of 2 makes the 3-character identifier abc fail.
    flags.max_identifier_length = 2;
    klpx_doc_stream_opts_t opts{};
    opts.flags = &flags;
    opts.userdata = &w;
    opts.on_document = watch_document;
    klpx_frame_reader_t *fr = klpx_frame_reader_create(&opts);
    // The caller's records may change or go away after creation.
    flags = klpx_read_flags_t{};
    opts = klpx_doc_stream_opts_t{};
    const std::string bytes = frame(".abc=1;");
    EXPECT_FALSE(klpx_frame_reader_feed(fr, bytes.data(), bytes.size()));
    EXPECT_EQ(klpx_frame_reader_error(fr), KLP_ERR_IDENTIFIER_TOO_LONG);
    // The document callback still runs, with index 0 and ok false, so the callbacks were taken
    // over at creation too.
    EXPECT_EQ(w.seen.back(), "doc 0 0 3");
    klpx_frame_reader_destroy(fr);
}

TEST(PullMode, PayloadsInPlaceOrGatheredAcrossFeeds) {
    klpx_frame_reader_t *fr = klpx_frame_reader_create_pull(0);
    const std::string bytes = frame(".a=1;") + frame("") + frame(".b=\"split\";");
    // The last 4 bytes are the tail of the third payload, so that payload spans both feeds.
    const size_t cut_at = bytes.size() - 4;
    const std::string first = bytes.substr(0, cut_at), second = bytes.substr(cut_at);
    const void *doc = nullptr;
    uint64_t len = 0;

    ASSERT_TRUE(klpx_frame_reader_feed(fr, first.data(), first.size()));
    // finish answers false while returned frames are still pending, yet sets no error; it can be
    // called again later.
    EXPECT_FALSE(klpx_frame_reader_finish(fr));  // input unconsumed: not finished, no error
    EXPECT_EQ(klpx_frame_reader_error(fr), KLP_ERR_NONE);
    ASSERT_EQ(klpx_frame_reader_next(fr, &doc, &len), 1);
    // A payload that lies whole in one feed is returned as a pointer into the caller's bytes, just
    // past the 12-byte header. first must therefore outlive its use.
    EXPECT_EQ(doc, first.data() + 12);  // in place
    EXPECT_EQ(std::string(static_cast<const char *>(doc), len), ".a=1;");
    // A feed while input is unconsumed is refused and changes nothing.
    EXPECT_FALSE(klpx_frame_reader_feed(fr, second.data(), second.size()));
    ASSERT_EQ(klpx_frame_reader_next(fr, &doc, &len), 1);
    // An empty payload still comes with a non-null pointer, so callers can tell it from "no frame"
    // by the return value only.
    EXPECT_NE(doc, nullptr);
    EXPECT_EQ(len, 0u);
    // 0 means this feed is used up; only now is the next feed accepted.
    EXPECT_EQ(klpx_frame_reader_next(fr, &doc, &len), 0);
    ASSERT_TRUE(klpx_frame_reader_feed(fr, second.data(), second.size()));
    ASSERT_EQ(klpx_frame_reader_next(fr, &doc, &len), 1);
    const char *p = static_cast<const char *>(doc);
    // The split payload is copied into the reader's own buffer, so its pointer lies outside
    // second.
    EXPECT_FALSE(p >= second.data() && p < second.data() + second.size());  // gathered
    EXPECT_EQ(std::string(p, len), ".b=\"split\";");
    EXPECT_EQ(klpx_frame_reader_next(fr, &doc, &len), 0);
    EXPECT_EQ(klpx_frame_reader_count(fr), 3u);
    EXPECT_TRUE(klpx_frame_reader_finish(fr));
    // After finish only the getters answer.
    EXPECT_FALSE(klpx_frame_reader_feed(fr, bytes.data(), bytes.size()));
    EXPECT_EQ(klpx_frame_reader_next(fr, &doc, &len), -1);
    EXPECT_FALSE(klpx_frame_reader_finish(fr));
    EXPECT_EQ(klpx_frame_reader_error(fr), KLP_ERR_NONE);
    klpx_frame_reader_destroy(fr);
}

TEST(PullMode, RefusesMisuse) {
    klpx_frame_reader_t *fr = klpx_frame_reader_create_pull(0);
    klpx_frame_reader_t *push = klpx_frame_reader_create(nullptr);
    const void *doc = nullptr;
    uint64_t len = 0;
    EXPECT_EQ(klpx_frame_reader_next(nullptr, &doc, &len), -1);
    EXPECT_EQ(klpx_frame_reader_next(fr, nullptr, &len), -1);
    EXPECT_EQ(klpx_frame_reader_next(fr, &doc, nullptr), -1);
    EXPECT_EQ(klpx_frame_reader_next(push, &doc, &len), -1);
    EXPECT_FALSE(klpx_frame_reader_feed(fr, nullptr, 3));
    EXPECT_TRUE(klpx_frame_reader_feed(fr, nullptr, 0));
    EXPECT_EQ(klpx_frame_reader_next(fr, &doc, &len), 0);
    EXPECT_FALSE(klpx_frame_reader_feed(nullptr, "x", 1));
    EXPECT_FALSE(klpx_frame_reader_finish(nullptr));
    // A null reader answers with KLP_ERR_INVALID_ARGUMENT and count 0, and destroy accepts it as a
    // no-op.
    EXPECT_EQ(klpx_frame_reader_error(nullptr), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(klpx_frame_reader_count(nullptr), 0u);
    EXPECT_EQ(klpx_frame_reader_error(fr), KLP_ERR_NONE);
    klpx_frame_reader_destroy(nullptr);
    klpx_frame_reader_destroy(push);
    klpx_frame_reader_destroy(fr);
}

TEST(PullMode, AnnouncedLengthAloneAllocatesNothingLarge) {
    // A header announcing 2^61 bytes followed by one byte: a buffer sized
    // from the announcement could not be allocated at all.
    const uint64_t huge = uint64_t{1} << 61;
    const std::string bytes = header("KLF1", huge) + "x";
    // The maximum equals the announced length, so the header passes the range check and only the
    // missing payload can fail.
    klpx_frame_reader_t *fr = klpx_frame_reader_create_pull(huge);
    const void *doc = nullptr;
    uint64_t len = 0;
    ASSERT_TRUE(klpx_frame_reader_feed(fr, bytes.data(), bytes.size()));
    // The one byte is taken without a payload-sized buffer; next returns 0 because the frame is
    // incomplete.
    EXPECT_EQ(klpx_frame_reader_next(fr, &doc, &len), 0);
    EXPECT_FALSE(klpx_frame_reader_finish(fr));
    EXPECT_EQ(klpx_frame_reader_error(fr), KLP_ERR_INCOMPLETE_KLPX_STREAM);
    klpx_frame_reader_destroy(fr);

    Config cfg;
    cfg.max_document_size = huge;
    // The stream reader reaches the same incomplete end with the same limit.
    const StreamRun s = run_stream(bytes, cfg);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, KLP_ERR_INCOMPLETE_KLPX_STREAM);
}

TEST(PullMode, GatheringBufferDoublesFromFourKibibytesUpToThePayload) {
    // A 100000-byte payload fed in pieces of 1000 bytes: 4096, 8192, 16384,
    // 32768, 65536 and then the payload length, six allocations in all.
    const std::string payload(100000, ' ');
    // The frame is 100012 bytes, so the loop feeds 100 full pieces and then 12 bytes. The first
    // piece carries the header and 988 payload bytes.
    const std::string bytes = frame(payload);
    std::string got;
    const int allocations = klpx_test::for_each_alloc_failure([&] {
        klpx_frame_reader_t *fr = klpx_frame_reader_create_pull(0);
        if (!fr) return false;
        bool ok = false;
        for (size_t at = 0; at < bytes.size(); at += 1000) {
            const std::string piece = bytes.substr(at, 1000);
            EXPECT_TRUE(klpx_frame_reader_feed(fr, piece.data(), piece.size()));
            const void *doc = nullptr;
            uint64_t len = 0;
            // next runs after every feed. It returns 0 while the payload is incomplete, and that
            // also marks the input as used up; without it, the following feed would be refused.
            const int r = klpx_frame_reader_next(fr, &doc, &len);
            if (r < 0) {
                // An injected allocation failure while gathering shows as -1 with
                // KLP_ERR_INVALID_ARGUMENT.
                EXPECT_EQ(klpx_frame_reader_error(fr), KLP_ERR_INVALID_ARGUMENT);
                break;
            }
            if (r == 1) {
                // Only the last piece completes the payload, so r is 1 just once.
                got.assign(static_cast<const char *>(doc), len);
                ok = true;
            }
        }
        klpx_frame_reader_destroy(fr);
        return ok;
    });
    EXPECT_EQ(allocations, 1 + 6);  // the frame reader and its buffer's six sizes
    EXPECT_EQ(got, payload);
}

namespace {

struct FaultySource {
    std::string bytes;
    size_t at = 0;
    // With two 17-byte frames (34 bytes), 0 fails at once, 17 right after the first frame, 20
    // inside the second header, and 30 inside the second payload.
    size_t fail_after;       // bytes delivered before the failure
    bool over_report = false;
};

bool faulty_pull(klpx_source_t *s, void *buf, uint32_t want, uint32_t *got) {
    auto *f = static_cast<FaultySource *>(klpx_source_get_userdata(s));
    if (f->at >= f->fail_after) {
        // In over_report mode the source claims one byte more than was asked for, which the reader
        // must treat as a source failure like a false return.
        if (!f->over_report) return false;
        *got = want + 1;
        return true;
    }
    // Takes the smallest of the request, the bytes left and the bytes left before the failure
    // point. Once bytes runs out, 0 is returned with true.
    const size_t n = std::min<size_t>({want, f->bytes.size() - f->at, f->fail_after - f->at});
    std::memcpy(buf, f->bytes.data() + f->at, n);
    f->at += n;
    *got = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

TEST(DocStream, SourceFailureOrOverReportIsReadingFromSource) {
    const std::string bytes = frame(".a=1;") + frame(".b=2;");
    for (bool over : {false, true}) {
        for (size_t fail_after : {size_t{0}, size_t{17}, size_t{20}, size_t{30}}) {
            SCOPED_TRACE(std::to_string(over) + " " + std::to_string(fail_after));
            FaultySource f{bytes, 0, fail_after, over};
            klpx_source_t src;
            klpx_source_from_callback(&src, faulty_pull, &f);
            // Starts at 99, so the checks prove the reader writes count on failure too.
            uint64_t count = 99;
            error_code_t err = KLP_ERR_NONE;
            EXPECT_FALSE(klpx_doc_stream_read_ex(&src, nullptr, &count, &err));
            EXPECT_EQ(err, KLP_ERR_READING_FROM_SOURCE_FD);
            // The first document is counted only when all 17 of its bytes arrive before the
            // failure.
            EXPECT_EQ(count, fail_after >= 17 ? 1u : 0u);
        }
    }
}

TEST(DocStream, ReadsFromADescriptor) {
    const std::string bytes = frame(".a=1;") + frame("") + frame(".b=[1,2];");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // All bytes are written and the write end is closed before reading, so the reader gets the
    // whole stream followed by end of file.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    klpx_source_t src;
    klpx_source_from_fd(&src, fds[0]);
    uint64_t count = 0;
    error_code_t err = KLP_ERR_NONE;
    EXPECT_TRUE(klpx_doc_stream_read_ex(&src, nullptr, &count, &err));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(err, KLP_ERR_NONE);
    close(fds[0]);
    // A descriptor that cannot be read is a source failure.
    klpx_source_from_fd(&src, -1);
    EXPECT_FALSE(klpx_doc_stream_read_ex(&src, nullptr, &count, &err));
    EXPECT_EQ(err, KLP_ERR_READING_FROM_SOURCE_FD);
    // count was 3 from the first read, so 0 shows a failed read resets it.
    EXPECT_EQ(count, 0u);
}

TEST(DocStream, RefusesAMissingSource) {
    uint64_t count = 99;
    error_code_t err = KLP_ERR_NONE;
    EXPECT_FALSE(klpx_doc_stream_read_ex(nullptr, nullptr, &count, &err));
    EXPECT_EQ(err, KLP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(count, 0u);
    klpx_source_t none{};
    // A zero-initialised source record is refused like a null one.
    EXPECT_FALSE(klpx_doc_stream_read_ex(&none, nullptr, &count, &err));
    EXPECT_EQ(err, KLP_ERR_INVALID_ARGUMENT);
    // Both out-parameters may be null.
    const std::string bytes = frame(".a=1;");
    klpx_source_t src;
    klpx_source_from_mem(&src, bytes.data(), bytes.size());
    EXPECT_TRUE(klpx_doc_stream_read_ex(&src, nullptr, nullptr, nullptr));
    // The source is set up afresh so the second call reads the frame again instead of a source the
    // first call has already read.
    klpx_source_from_mem(&src, bytes.data(), bytes.size());
    EXPECT_TRUE(klpx_doc_stream_read(&src, nullptr, &count));
    EXPECT_EQ(count, 1u);
}

TEST(DocStream, OneReaderAndOneBufferServeTheWholeStream) {
    auto allocations = [](int docs) {
        std::string bytes;
        // Documents of one length: the buffer never has to grow again.
        for (int i = 10; i < 10 + docs; ++i) bytes += frame(".k" + std::to_string(i) + "=" + std::to_string(i) + ";");
        return klpx_test::for_each_alloc_failure([&] {
            klpx_source_t src;
            klpx_source_from_mem(&src, bytes.data(), bytes.size());
            uint64_t count = 0;
            error_code_t err = KLP_ERR_NONE;
            const bool ok = klpx_doc_stream_read_ex(&src, nullptr, &count, &err);
            // Every injected failure is reported, never a crash or a wrong count.
            if (!ok) {
                EXPECT_EQ(err, KLP_ERR_INVALID_ARGUMENT);
            }
            return ok && count == static_cast<uint64_t>(docs);
        });
    };
    const int one = allocations(1);
    EXPECT_GT(one, 0);
    // Forty documents need as many allocations as one, so nothing is allocated per document.
    EXPECT_EQ(allocations(40), one);
}

TEST(AllocationFailure, PushModeReportsEveryFailure) {
    const std::string bytes = frame(".a=1;") + frame(".b=[1,2];");
    const int n = klpx_test::for_each_alloc_failure([&] {
        klpx_frame_reader_t *fr = klpx_frame_reader_create(nullptr);
        if (!fr) return false;
        const bool fed = klpx_frame_reader_feed(fr, bytes.data(), bytes.size());
        const bool done = klpx_frame_reader_finish(fr);
        if (!fed) {
            // A feed broken by an injected allocation failure must set KLP_ERR_INVALID_ARGUMENT
            // rather than leave the error empty.
            EXPECT_EQ(klpx_frame_reader_error(fr), KLP_ERR_INVALID_ARGUMENT);
        }
        const bool ok = fed && done && klpx_frame_reader_count(fr) == 2;
        klpx_frame_reader_destroy(fr);
        return ok;
    });
    // Loose bounds: more than one allocation happens, and the count stays finite.
    EXPECT_GT(n, 1);
    EXPECT_LT(n, 10000);
}

TEST(AllocationFailure, PullModeCreationFails) {
    // Makes the first allocation fail while the guard lives, so both create calls return null.
    klpx_test::FailAllocAfter guard(0);
    EXPECT_EQ(klpx_frame_reader_create_pull(0), nullptr);
    EXPECT_EQ(klpx_frame_reader_create(nullptr), nullptr);
}
