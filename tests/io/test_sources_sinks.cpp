// Byte sources and sinks: descriptor, memory and callback kinds.
#include "klp_io_impl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

// A scripted system: each call to read/write/poll takes the next step.
// A step is either an errno to fail with, or a byte budget (how many bytes
// the call transfers, clipped to what was asked).
struct Step {
    int err;        // non-zero: fail with this errno
    size_t amount;  // otherwise transfer at most this many bytes
};

// Each fake read or write takes the next scripted step. When the queue is empty it becomes Step{0,
// n}, an unlimited budget, so reads drain the remaining input and then return 0 as end of input.
struct FakeSys {
    std::deque<Step> reads, writes;
    std::string input;   // bytes the fake descriptor delivers
    // Read position in input; advanced only by bytes actually handed out.
    size_t in_pos = 0;
    std::string output;  // bytes the fake descriptor accepted
    // Counts calls to fake_poll, which happen only when the code waits.
    int polls = 0;
    short last_poll_events = 0;
    int poll_result = 1;
    short poll_revents = -1;  // -1: echo the requested events
};

// Plain function pointers cannot capture, so the fakes reach the fixture's state through this
// pointer. SetUp sets it and TearDown clears it.
FakeSys *g_fake = nullptr;

ssize_t fake_read(int, void *buf, size_t n) {
    Step s{0, n};
    if (!g_fake->reads.empty()) {
        s = g_fake->reads.front();
        g_fake->reads.pop_front();
    }
    if (s.err) {
        errno = s.err;
        return -1;
    }
    // Each read is clipped to the request, the step's budget and the input left. Once the input is
    // used up it returns 0.
    size_t k = std::min({n, s.amount, g_fake->input.size() - g_fake->in_pos});
    std::memcpy(buf, g_fake->input.data() + g_fake->in_pos, k);
    g_fake->in_pos += k;
    return static_cast<ssize_t>(k);
}

ssize_t fake_write(int, const void *buf, size_t n) {
    Step s{0, n};
    if (!g_fake->writes.empty()) {
        s = g_fake->writes.front();
        g_fake->writes.pop_front();
    }
    if (s.err) {
        errno = s.err;
        return -1;
    }
    // A write has no input limit, only the request and the budget.
    size_t k = std::min(n, s.amount);
    g_fake->output.append(static_cast<const char *>(buf), k);
    return static_cast<ssize_t>(k);
}

int fake_poll(struct pollfd *fds, nfds_t, int timeout) {
    EXPECT_EQ(timeout, -1) << "the wait has no time-out";
    ++g_fake->polls;
    g_fake->last_poll_events = fds[0].events;
    // By default revents echoes the requested events, which looks like readiness. Tests set
    // poll_revents to return error bits instead.
    fds[0].revents = g_fake->poll_revents < 0 ? fds[0].events : g_fake->poll_revents;
    return g_fake->poll_result;
}

class FakeSysTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake;
        // Every descriptor call goes through klpi_sys while the fixture runs. TearDown restores
        // it, and the plain TESTs that use real pipes rely on that.
        klpi_sys = klpi_sys_ops_t{fake_read, fake_write, fake_poll};
    }
    void TearDown() override {
        klpi_sys_reset();
        g_fake = nullptr;
    }
    // Pulls everything until end or failure.
    bool pull_all(klpx_source_t *src, std::string *got, uint32_t want = 7) {
        klp_source_impl_t v = klpi::source_view(src);
        for (;;) {
            char buf[64];
            uint32_t n = 12345;
            if (!v.pull(src, buf, want, &n)) {
                EXPECT_EQ(n, 0u);
                return false;
            }
            if (n == 0) return true;
            EXPECT_LE(n, want);
            got->append(buf, n);
        }
    }
    FakeSys fake;
};

// Trace: EINTR is retried without polling; 3 bytes arrive; EAGAIN polls; EINTR is retried; a
// budget of 100 is clipped to want, giving 7; EWOULDBLOCK polls. With the queue empty, the last 3
// of the 13 bytes arrive, then 0. That makes 2 polls, one per would-block and none per interrupt.
TEST_F(FakeSysTest, PullRetriesInterruptsAndWaitsOnWouldBlock) {
    fake.input = "hello, kelpix";
    fake.reads = {{EINTR, 0}, {0, 3}, {EAGAIN, 0}, {EINTR, 0}, {0, 100}, {EWOULDBLOCK, 0}};
    klpx_source_t src;
    klpx_source_from_fd(&src, 5);
    std::string got;
    ASSERT_TRUE(pull_all(&src, &got));
    EXPECT_EQ(got, fake.input);  // nothing lost, nothing repeated
    EXPECT_EQ(fake.polls, 2);
    EXPECT_EQ(fake.last_poll_events, POLLIN);
}

TEST_F(FakeSysTest, PullFailsOnOtherErrors) {
    fake.input = "abc";
    // EIO is not retried, and the pull fails without delivering anything.
    fake.reads = {{EIO, 0}};
    klpx_source_t src;
    klpx_source_from_fd(&src, 5);
    std::string got;
    EXPECT_FALSE(pull_all(&src, &got));
}

TEST_F(FakeSysTest, PullFailsWhenTheWaitFails) {
    struct Case {
        int poll_result;
        short revents;
    };
    // The cases are: poll reports nothing ready, reports POLLERR, reports POLLNVAL, or fails
    // outright. Each must end the pull with failure instead of another read.
    for (Case c : {Case{0, POLLIN}, Case{1, POLLERR}, Case{1, POLLNVAL}, Case{-1, 0}}) {
        // Each case starts from a fresh fake, so leftover steps and counts do not carry over.
        fake = FakeSys{};
        fake.input = "abc";
        fake.reads = {{EAGAIN, 0}};
        fake.poll_result = c.poll_result;
        fake.poll_revents = c.revents;
        errno = EBADF;  // a failing poll leaves a non-EINTR errno
        klpx_source_t src;
        klpx_source_from_fd(&src, 5);
        std::string got;
        EXPECT_FALSE(pull_all(&src, &got)) << c.poll_result << " " << c.revents;
    }
}

TEST_F(FakeSysTest, PushSurvivesPartialWritesInterruptsAndWouldBlock) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
    // The write sequence is 10 + 1 + 500 bytes, and then the last 489 fit under the 10000 budget,
    // making all 1000 bytes. Only the single EAGAIN causes a wait.
    fake.writes = {{0, 10}, {EINTR, 0}, {0, 1}, {EAGAIN, 0}, {0, 500}, {EINTR, 0}, {0, 10000}};
    klpx_sink_t sink;
    klpx_sink_to_fd(&sink, 9);
    ASSERT_TRUE(klpi::sink_view(&sink).push(&sink, data.data(), static_cast<uint32_t>(data.size())));
    EXPECT_EQ(fake.output, data);
    EXPECT_EQ(klpx_sink_bytes_written(&sink), data.size());
    EXPECT_EQ(fake.polls, 1);
    EXPECT_EQ(fake.last_poll_events, POLLOUT);
}

TEST_F(FakeSysTest, WriteThatTransfersNothingFailsWithNoSpace) {
    // After 4 bytes a write returns 0. The push gives up with ENOSPC instead of looping forever.
    fake.writes = {{0, 4}, {0, 0}};
    klpx_sink_t sink;
    klpx_sink_to_fd(&sink, 9);
    errno = 0;
    EXPECT_FALSE(klpi::sink_view(&sink).push(&sink, "abcdefgh", 8));
    EXPECT_EQ(errno, ENOSPC);
    // The bytes written before the failure stay counted.
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 4u);
    EXPECT_EQ(fake.output, "abcd");
}

TEST_F(FakeSysTest, PushFailsOnOtherErrorsAndZeroLengthNeedsNoWrite) {
    klpx_sink_t sink;
    klpx_sink_to_fd(&sink, 9);
    fake.writes = {{EPIPE, 0}};
    EXPECT_FALSE(klpi::sink_view(&sink).push(&sink, "x", 1));
    fake.writes = {{EIO, 0}};
    // The queued EIO step stays unused, which proves a zero-length push makes no system call.
    EXPECT_TRUE(klpi::sink_view(&sink).push(&sink, "x", 0));
    EXPECT_EQ(fake.writes.size(), 1u) << "an empty push does not write";
    EXPECT_TRUE(klpi::sink_view(&sink).flush(&sink));
}

// A real non-blocking pipe whose writer sleeps first, so the early reads would block and the pull
// must wait. Closing the write end makes the next pull report end with n = 0.
TEST(DescriptorSource, NonBlockingPipeWaitsForDataAndEnd) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
    std::thread writer([&] {
        usleep(20000);
        ASSERT_EQ(write(p[1], "late", 4), 4);
        usleep(20000);
        close(p[1]);
    });
    klpx_source_t src;
    klpx_source_from_fd(&src, p[0]);
    std::string got;
    for (;;) {
        char buf[16];
        uint32_t n = 0;
        ASSERT_TRUE(klpi::source_view(&src).pull(&src, buf, sizeof buf, &n));
        if (n == 0) break;
        got.append(buf, n);
    }
    writer.join();
    close(p[0]);
    EXPECT_EQ(got, "late");
}

TEST(DescriptorSink, ClosedPipeFails) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    // With SIGPIPE ignored, writing to a pipe with no reader returns EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    klpx_sink_t sink;
    klpx_sink_to_fd(&sink, p[1]);
    EXPECT_FALSE(klpi::sink_view(&sink).push(&sink, "abc", 3));
    EXPECT_EQ(errno, EPIPE);
    close(p[1]);
}

TEST(MemorySource, DeliversEverythingOnceThenEnds) {
    const char text[] = "0123456789";
    klpx_source_t src;
    klpx_source_from_mem(&src, text, 10);
    std::string got;
    for (;;) {
        char buf[3];
        uint32_t n = 99;
        // A 3-byte buffer receives the 10 bytes as 3, 3, 3 and 1, followed by an n = 0 end.
        ASSERT_TRUE(klp_pull_mem(&src, buf, sizeof buf, &n));
        if (n == 0) break;
        got.append(buf, n);
    }
    EXPECT_EQ(got, "0123456789");
}

TEST(MemorySource, EmptyIsImmediateEnd) {
    klpx_source_t src;
    klpx_source_from_mem(&src, "abc", 0);
    char buf[4];
    uint32_t n = 99;
    EXPECT_TRUE(klp_pull_mem(&src, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    // An empty memory source still uses the memory pull function.
    EXPECT_EQ(klpi::source_view(&src).pull, &klp_pull_mem);
}

TEST(MemorySource, NullBufferWithLengthFailsInsteadOfReadingAddressZero) {
    klpx_source_t src;
    klpx_source_from_mem(&src, nullptr, 100);
    char buf[4];
    uint32_t n = 99;
    EXPECT_FALSE(klp_pull_mem(&src, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
    // Null with length 0 is simply empty.
    klpx_source_from_mem(&src, nullptr, 0);
    EXPECT_TRUE(klp_pull_mem(&src, buf, sizeof buf, &n));
    EXPECT_EQ(n, 0u);
}

// The first two pushes fill all 10 bytes exactly. A push that does not fit in full is refused as a
// whole, and the count stays at 10.
TEST(MemorySink, AllOrNothingPushes) {
    char buf[10];
    std::memset(buf, '.', sizeof buf);
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, buf, sizeof buf);
    klp_sink_impl_t v = klpi::sink_view(&sink);
    EXPECT_TRUE(v.is_mem);
    EXPECT_FALSE(v.is_callback);
    EXPECT_TRUE(v.push(&sink, "abcd", 4));
    EXPECT_TRUE(v.push(&sink, "efghij", 6));
    EXPECT_FALSE(v.push(&sink, "k", 1));
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 10u);
    EXPECT_EQ(std::string(buf, 10), "abcdefghij");
    EXPECT_TRUE(v.flush(&sink));

    char small[4] = {'.', '.', '.', '.'};
    klpx_sink_to_mem(&sink, small, sizeof small);
    EXPECT_FALSE(klpi::sink_view(&sink).push(&sink, "12345", 5));
    EXPECT_EQ(std::string(small, 4), "....") << "a refused push writes nothing";
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 0u);
}

TEST(MemorySink, NullBufferWithCapacityRefusesPushes) {
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, nullptr, 1000);
    EXPECT_FALSE(klpi::sink_view(&sink).push(&sink, "abc", 3));
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 0u);
    // The general push also refuses, instead of writing through the null buffer.
    EXPECT_FALSE(klp_sink_push(&sink, "abc", 3));
}

struct Collector {
    std::string bytes;
    int flushes = 0;
};

// The callbacks find their Collector through the sink's userdata.
bool collect_push(klpx_sink_t *s, const void *buf, uint32_t len) {
    auto *c = static_cast<Collector *>(klpx_sink_get_userdata(s));
    c->bytes.append(static_cast<const char *>(buf), len);
    return true;
}
bool collect_flush(klpx_sink_t *s) {
    static_cast<Collector *>(klpx_sink_get_userdata(s))->flushes++;
    return true;
}
bool refuse_push(klpx_sink_t *, const void *, uint32_t) { return false; }

TEST(CallbackSink, LibraryPushCountsInTheCopyOnly) {
    Collector c;
    klpx_sink_t caller;
    klpx_sink_to_callback(&caller, collect_push, collect_flush, &c);
    // The byte count lives inside the record. Pushing through the copy counts 5 there, while the
    // caller's record stays at 0.
    klpx_sink_t copy = caller;  // what a reader or writer keeps
    EXPECT_TRUE(klp_sink_push(&copy, "abc", 3));
    EXPECT_TRUE(klp_sink_push(&copy, "de", 2));
    EXPECT_EQ(c.bytes, "abcde");
    EXPECT_EQ(klpx_sink_bytes_written(&copy), 5u);
    EXPECT_EQ(klpx_sink_bytes_written(&caller), 0u);
    EXPECT_TRUE(klpi::sink_view(&copy).flush(&copy));
    EXPECT_EQ(c.flushes, 1);

    // Building the sink again zeroes the count, as the descriptor case in Constructors shows. So
    // the 0 that follows reflects only the refused push.
    klpx_sink_to_callback(&copy, refuse_push, collect_flush, &c);
    EXPECT_FALSE(klp_sink_push(&copy, "x", 1));
    EXPECT_EQ(klpx_sink_bytes_written(&copy), 0u) << "a failed push is not counted";
}

TEST(CallbackSink, MemorySinkPushedByLibraryIsCountedOnce) {
    char buf[8];
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, buf, sizeof buf);
    // Through the general push, a memory sink counts 3 bytes once, not once per layer.
    EXPECT_TRUE(klp_sink_push(&sink, "abc", 3));
    EXPECT_EQ(klpx_sink_bytes_written(&sink), 3u);
}

bool pull_nothing(klpx_source_t *, void *, uint32_t, uint32_t *got) {
    *got = 0;
    return true;
}

TEST(Constructors, FillTheRecordAndLeaveTheRestZero) {
    klpx_source_t src;
    // Filling with 0xEE exposes any byte the constructor leaves unset. Everything past the impl
    // struct in the reserved area must become zero.
    std::memset(&src, 0xEE, sizeof src);
    int token = 0;
    klpx_source_from_callback(&src, pull_nothing, &token);
    klp_source_impl_t v = klpi::source_view(&src);
    EXPECT_EQ(v.pull, &pull_nothing);
    EXPECT_EQ(v.userdata, &token);
    EXPECT_EQ(v.mem_ptr, nullptr);
    EXPECT_EQ(v.mem_left, 0u);
    for (size_t i = sizeof(klp_source_impl_t); i < sizeof src; ++i) EXPECT_EQ(src._reserved._opaque[i], 0);
    EXPECT_EQ(klpx_source_get_userdata(&src), &token);

    klpx_sink_t sink;
    std::memset(&sink, 0xEE, sizeof sink);
    klpx_sink_to_fd(&sink, 42);
    klp_sink_impl_t w = klpi::sink_view(&sink);
    EXPECT_EQ(w.fd, 42);
    EXPECT_FALSE(w.is_mem);
    EXPECT_FALSE(w.is_callback);
    EXPECT_EQ(w.mem_written, 0u);
    EXPECT_EQ(w.userdata, nullptr);
    for (size_t i = sizeof(klp_sink_impl_t); i < sizeof sink; ++i) EXPECT_EQ(sink._reserved._opaque[i], 0);
}

TEST(Constructors, NullRecordsAreIgnored) {
    // Null records must be ignored by the constructors. The getters return null or 0 for them.
    klpx_source_from_fd(nullptr, 0);
    klpx_source_from_mem(nullptr, "x", 1);
    klpx_source_from_callback(nullptr, pull_nothing, nullptr);
    klpx_sink_to_fd(nullptr, 1);
    klpx_sink_to_mem(nullptr, nullptr, 0);
    klpx_sink_to_callback(nullptr, collect_push, collect_flush, nullptr);
    EXPECT_EQ(klpx_source_get_userdata(nullptr), nullptr);
    EXPECT_EQ(klpx_sink_get_userdata(nullptr), nullptr);
    EXPECT_EQ(klpx_sink_bytes_written(nullptr), 0u);
}

}  // namespace
