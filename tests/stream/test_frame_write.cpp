// The frame writer: the bytes it writes, the sinks it writes to, and what a
// sink holds after a refused or failed write.
#include "frames_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace klpx_frames_test;

namespace {

// Cuts the buffer at the sink's byte counter, so only what the writer reported as written is
// compared, not the buffer's untouched tail.
std::string sink_bytes(const std::vector<char> &buf, const klpx_sink_t &sink) {
    return std::string(buf.data(), klpx_sink_bytes_written(&sink));
}

// Records every push a callback sink receives; fail_at counts pushes, so -1 never fails and 0
// fails the first push.
struct Pushes {
    std::vector<uint32_t> lengths;
    std::string bytes;
    int fail_at = -1;  // the push with this index fails
    bool keep_bytes = true;
};

bool record_push(klpx_sink_t *s, const void *buf, uint32_t len) {
    auto *p = static_cast<Pushes *>(klpx_sink_get_userdata(s));
    // lengths grows only on success, so its size is the index of the push now arriving; the
    // failing push is neither recorded nor appended.
    if (static_cast<int>(p->lengths.size()) == p->fail_at) return false;
    p->lengths.push_back(len);
    if (p->keep_bytes) p->bytes.append(static_cast<const char *>(buf), len);
    return true;
}

}  // namespace

TEST(FrameWrite, HeaderIsMagicAndLittleEndianLength) {
    std::vector<char> buf(64);
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, buf.data(), buf.size());
    ASSERT_TRUE(klpx_frame_write(&sink, ".a=1;", 5));
    // A 12-byte header, the four magic bytes and then the length 5 as eight little-endian bytes,
    // followed by the 5 payload bytes: 17 in all.
    EXPECT_EQ(sink_bytes(buf, sink), std::string("KLF1\x05\0\0\0\0\0\0\0.a=1;", 17));
    // The length is little-endian over all eight bytes.
    EXPECT_EQ(header("KLF1", 0x0102030405060708ull), "KLF1\x08\x07\x06\x05\x04\x03\x02\x01");
}

TEST(FrameWrite, FramesBackToBackReadBackByAllThreeReaders) {
    const std::string docs[] = {".a=1; .b=\"two\";", "", ".c={.d=[1,2,3];};"};
    std::vector<char> buf(256);
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, buf.data(), buf.size());
    for (const std::string &d : docs) ASSERT_TRUE(klpx_frame_write(&sink, d.data(), d.size()));
    const std::string stream = sink_bytes(buf, sink);
    // The empty middle document still yields a frame: a header with length zero.
    EXPECT_EQ(stream, frame(docs[0]) + frame(docs[1]) + frame(docs[2]));

    const Config cfg;
    const PullRun pull = run_pull(stream, 0);
    EXPECT_EQ(pull.payloads, std::vector<std::string>(std::begin(docs), std::end(docs)));
    EXPECT_TRUE(pull.finish);
    const PushRun push = run_push(stream, cfg);
    EXPECT_TRUE(push.finish);
    EXPECT_EQ(push.count, 3u);
    const StreamRun st = run_stream(stream, cfg);
    EXPECT_TRUE(st.ok);
    EXPECT_EQ(st.count, 3u);
    // The push and stream readers must log the same events, and both must match the harness's
    // expected log for the stream.
    EXPECT_EQ(push.log, st.log);
    EXPECT_EQ(st.log, expect(stream, cfg).log);
}

TEST(FrameWrite, MemorySinkTakesTheWholeFrameOrNothing) {
    const std::string doc = ".key=12345;";  // 11 bytes: a frame of 23
    // The frame is 12 + 11 = 23 bytes; the rooms cover nothing, part of the header, exactly the
    // header, one byte short of the frame (22), the exact frame and spare room.
    for (size_t room : {0u, 1u, 11u, 12u, 13u, 22u, 23u, 30u}) {
        SCOPED_TRACE(room);
        // One byte past the sink's room is filled with '#' too, so a write past the limit would
        // show up in the comparison below.
        std::vector<char> buf(room + 1, '#');
        klpx_sink_t sink;
        klpx_sink_to_mem(&sink, buf.data(), room);
        const bool fits = room >= 12 + doc.size();
        EXPECT_EQ(klpx_frame_write(&sink, doc.data(), doc.size()), fits);
        if (fits) {
            EXPECT_EQ(sink_bytes(buf, sink), frame(doc));
            continue;
        }
        // Refused: nothing written, the counters as they were.
        EXPECT_EQ(klpx_sink_bytes_written(&sink), 0u);
        EXPECT_EQ(buf, std::vector<char>(room + 1, '#'));
        // A refused frame must leave the room untouched: an empty frame still fits whenever the
        // 12-byte header does.
        EXPECT_TRUE(klpx_frame_write(&sink, nullptr, 0) == (room >= 12));
    }
}

TEST(FrameWrite, MemorySinkRefusalKeepsEarlierFrames) {
    std::vector<char> buf(40);
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, buf.data(), buf.size());
    ASSERT_TRUE(klpx_frame_write(&sink, ".a=1;", 5));  // 17 bytes, 23 left
    // With 23 bytes left, a 12-byte payload needs 24 and is refused; the earlier 17 bytes stay
    // counted, and the space stays usable for the 17-byte frame below.
    EXPECT_FALSE(klpx_frame_write(&sink, ".bb=22222;", 12));
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 17u);
    ASSERT_TRUE(klpx_frame_write(&sink, ".b=2;", 5));
    EXPECT_EQ(sink_bytes(buf, sink), frame(".a=1;") + frame(".b=2;"));
}

TEST(FrameWrite, RefusesWhatItCannotWrite) {
    std::vector<char> buf(64);
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, buf.data(), buf.size());
    EXPECT_FALSE(klpx_frame_write(nullptr, ".a=1;", 5));
    EXPECT_FALSE(klpx_frame_write(&sink, nullptr, 5));
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 0u);
    // A value-initialized sink was never set up by any klpx_sink_to_ call and is refused.
    klpx_sink_t no_push{};
    EXPECT_FALSE(klpx_frame_write(&no_push, ".a=1;", 5));
    // An empty document is a header alone, also without a payload pointer.
    EXPECT_TRUE(klpx_frame_write(&sink, nullptr, 0));
    EXPECT_EQ(sink_bytes(buf, sink), frame(""));
}

TEST(FrameWrite, CallbackSinkGetsHeaderThenPayloadAndIsCounted) {
    Pushes p;
    klpx_sink_t sink;
    klpx_sink_to_callback(&sink, record_push, nullptr, &p);
    ASSERT_TRUE(klpx_frame_write(&sink, ".a=1;", 5));
    ASSERT_TRUE(klpx_frame_write(&sink, "", 0));
    // The header and payload go out as separate pushes; an empty payload adds no push of its own,
    // so two frames give three pushes.
    EXPECT_EQ(p.lengths, (std::vector<uint32_t>{12, 5, 12}));
    EXPECT_EQ(p.bytes, frame(".a=1;") + frame(""));
    // The frame writer pushes through the caller's record and counts there.
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 29u);
}

TEST(FrameWrite, FailedCallbackPushStopsAtOnce) {
    for (int fail_at : {0, 1}) {
        SCOPED_TRACE(fail_at);
        Pushes p;
        p.fail_at = fail_at;
        klpx_sink_t sink;
        klpx_sink_to_callback(&sink, record_push, nullptr, &p);
        EXPECT_FALSE(klpx_frame_write(&sink, ".a=1;", 5));
        // What was pushed before the failure stays pushed and counted.
        EXPECT_EQ(p.lengths.size(), static_cast<size_t>(fail_at));
        // With fail_at 0 the header push fails and nothing counts; with 1 the 12-byte header is
        // counted and the payload push fails.
        EXPECT_EQ(klpx_sink_bytes_written(&sink), fail_at ? 12u : 0u);
    }
}

TEST(FrameWrite, DescriptorSinkWritesTheFrame) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    klpx_sink_t sink;
    klpx_sink_to_fd(&sink, fds[1]);
    ASSERT_TRUE(klpx_frame_write(&sink, ".x=\"y\";", 7));
    close(fds[1]);
    std::string got(64, '\0');
    const ssize_t n = read(fds[0], got.data(), got.size());
    close(fds[0]);
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, frame(".x=\"y\";"));
}

TEST(FrameWrite, PayloadsAboveOneGibibyteGoOutInPiecesOfOneGibibyte) {
    // The payload is never touched by a sink that only counts, so address
    // space without memory behind it serves as a 2 GiB document.
    constexpr uint64_t kGiB = 1073741824;
    const uint64_t len = 2 * kGiB + 5;
    // PROT_NONE makes any read of the range fault, so the test passing shows the payload address
    // is only handed on; MAP_NORESERVE lets the large reservation succeed without memory.
    void *big = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    Pushes p;
    p.keep_bytes = false;
    klpx_sink_t sink;
    klpx_sink_to_callback(&sink, record_push, nullptr, &p);
    EXPECT_TRUE(klpx_frame_write(&sink, big, len));
    munmap(big, len);
    // A push length is uint32_t, so 2 GiB + 5 goes out as two full GiB pieces and a 5-byte rest,
    // after the 12-byte header.
    EXPECT_EQ(p.lengths, (std::vector<uint32_t>{12, kGiB, kGiB, 5}));
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 12 + len);
}
