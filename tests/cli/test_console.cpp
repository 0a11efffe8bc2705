// The program's console writers, the final output check and the whole-file
// readers, run in-process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "cli.h"
#include "golden_support.h"

namespace {

// A stream whose bytes can be read back after closing.
class MemStream {
public:
    MemStream() { f_ = open_memstream(&buf_, &len_); }
    ~MemStream() {
        if (f_) std::fclose(f_);
        std::free(buf_);
    }
    FILE *file() { return f_; }
    std::string take() {
        std::fclose(f_);
        f_ = nullptr;
        return std::string(buf_, len_);
    }

private:
    FILE *f_ = nullptr;
    char *buf_ = nullptr;
    size_t len_ = 0;
};

void print_to(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void print_to(FILE *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    cw_vprint(f, fmt, ap);
    va_end(ap);
}

TEST(ConsoleWriter, WritesMessagesWholeAtEveryLength) {
    // Around the 1024-byte stack buffer and far beyond it.
    for (size_t len : {0u, 1u, 1022u, 1023u, 1024u, 1025u, 4096u, 100000u}) {
        std::string body(len, 'x');
        for (size_t i = 0; i < len; ++i) body[i] = static_cast<char>('a' + i % 26);
        MemStream m;
        print_to(m.file(), "<%s|%zu>", body.c_str(), len);
        EXPECT_EQ(m.take(), "<" + body + "|" + std::to_string(len) + ">") << len;
    }
}

TEST(ConsoleWriter, FormattingFailureWritesNothing) {
    // A wide string that cannot be converted to the narrow C locale.
    MemStream m;
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    print_to(m.file(), "%ls", bad);
    EXPECT_EQ(m.take(), "");
}

TEST(Usage, FillsTheProgramNameEverywhere) {
    MemStream m;
    usage(m.file(), "prog%sname");
    EXPECT_EQ(m.take(), cli_golden::golden("usage.txt", "", "prog%sname"));
}

TEST(FinalCheck, SuccessfulFlushKeepsStatus) {
    MemStream out, err;
    std::fputs("data\n", out.file());
    for (int status : {0, 1, 2}) EXPECT_EQ(cli_finish_output(out.file(), err.file(), status), status);
    EXPECT_EQ(out.take(), "data\n");
    EXPECT_EQ(err.take(), "");
}

TEST(FinalCheck, FailedFlushReportsErrnoAndRaisesStatus) {
    const struct {
        int in, out;
    } statuses[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}};
    for (auto s : statuses) {
        FILE *full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::fputs("lost\n", full);  // stays in the buffer until the flush
        MemStream err;
        EXPECT_EQ(cli_finish_output(full, err.file(), s.in), s.out);
        EXPECT_EQ(err.take(), cli_golden::golden("stdout_full.txt"));
        std::fclose(full);
    }
}

TEST(FinalCheck, EarlierFailureIsReportedWithoutCause) {
    // Unbuffered: the write fails at once and leaves only the error indicator,
    // so the flush itself succeeds and no cause is known.
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    std::fputs("lost\n", full);
    ASSERT_TRUE(std::ferror(full));
    MemStream err;
    EXPECT_EQ(cli_finish_output(full, err.file(), 0), 1);
    EXPECT_EQ(err.take(), "kelpix: error writing to standard output\n");
    std::fclose(full);
}

std::string pattern(size_t len, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(len, '\0');
    for (char &c : s) c = static_cast<char>(rng());
    return s;
}

std::string read_fd_whole(int fd, int *rc) {
    uint8_t *buf = nullptr;
    size_t len = 0;
    *rc = read_all_fd(fd, &buf, &len);
    if (*rc != 0) return {};
    std::string s(reinterpret_cast<char *>(buf), len);
    std::free(buf);
    return s;
}

class TempFile {
public:
    explicit TempFile(const std::string &content) {
        char name[] = "/tmp/kelpix_cli_XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST(ReadAll, ReadsFilesOfEverySizeExactly) {
    // Empty, around the first buffer size and across several doublings.
    for (size_t len : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 1000003u}) {
        std::string content = pattern(len, static_cast<unsigned>(len));
        TempFile f(content);
        int fd = open(f.path().c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int rc = -1;
        EXPECT_EQ(read_fd_whole(fd, &rc), content) << len;
        EXPECT_EQ(rc, 0);
        close(fd);
    }
}

// Feeds `content` into a pipe in pieces from another thread, pausing after
// every `pause_every` pieces so that the reader finds the pipe empty, and
// reads it whole from the other end (non-blocking when asked) with `read`.
template <class Read>
void pipe_round_trip(const std::string &content, size_t piece, size_t pause_every, bool nonblocking, Read read) {
    signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    if (nonblocking) {
        ASSERT_EQ(fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK), 0);
    }
    std::thread writer([&] {
        size_t count = 0;
        for (size_t at = 0; at < content.size(); at += piece) {
            size_t n = std::min(piece, content.size() - at);
            if (write(p[1], content.data() + at, n) != static_cast<ssize_t>(n)) break;
            if (pause_every && ++count % pause_every == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(p[1]);
    });
    read(p[0]);
    // Closed before the join: a reader that gave up must not leave the
    // writer blocked on a full pipe (its writes then fail with EPIPE).
    close(p[0]);
    writer.join();
}

TEST(ReadAll, ReadsAPipeFedInSmallPieces) {
    std::string content = pattern(300000, 7);
    // Blocking, and non-blocking with the pipe found empty now and then.
    for (bool nonblocking : {false, true}) {
        pipe_round_trip(content, 777, nonblocking ? 40 : 0, nonblocking, [&](int fd) {
            int rc = -1;
            EXPECT_EQ(read_fd_whole(fd, &rc), content) << nonblocking;
            EXPECT_EQ(rc, 0) << nonblocking;
        });
    }
}

TEST(ReadAll, FailsOnAnUnreadableDescriptor) {
    int rc = 0;
    read_fd_whole(-1, &rc);
    EXPECT_EQ(rc, -1);
    int fd = open("/dev/null", O_WRONLY);
    read_fd_whole(fd, &rc);
    EXPECT_EQ(rc, -1);
    close(fd);
}

// Runs slurp with standard error captured.
int slurp_capturing(const char *path, std::string *content, std::string *err) {
    fflush(stderr);
    int saved = dup(2);
    char name[] = "/tmp/kelpix_cli_err_XXXXXX";
    int efd = mkstemp(name);
    dup2(efd, 2);
    uint8_t *buf = nullptr;
    size_t len = 0;
    int rc = slurp(path, &buf, &len);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    *err = klpx_test::read_file(name);
    close(efd);
    unlink(name);
    if (rc == 0) {
        content->assign(reinterpret_cast<char *>(buf), len);
        std::free(buf);
    }
    return rc;
}

TEST(Slurp, ReadsANamedFile) {
    std::string content = pattern(70000, 3), got, err;
    TempFile f(content);
    EXPECT_EQ(slurp_capturing(f.path().c_str(), &got, &err), 0);
    EXPECT_EQ(got, content);
    EXPECT_EQ(err, "");
}

TEST(Slurp, ReportsOpenAndReadFailuresWithThePath) {
    std::string got, err;
    EXPECT_EQ(slurp_capturing("/nonexistent/kelpix.klpx", &got, &err), -1);
    EXPECT_EQ(err, "/nonexistent/kelpix.klpx: No such file or directory\n");
    // A directory opens but cannot be read.
    EXPECT_EQ(slurp_capturing("/tmp", &got, &err), -1);
    EXPECT_EQ(err, "/tmp: Is a directory\n");
}

TEST(Slurp, DashReadsStandardInput) {
    std::string content = pattern(100000, 11), got, err;
    TempFile f(content);
    int saved = dup(0);
    int fd = open(f.path().c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
    int rc = slurp_capturing("-", &got, &err);
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(got, content);
    EXPECT_EQ(err, "");
}

TEST(Slurp, DashWaitsOnANonBlockingStandardInput) {
    const std::string content = pattern(50000, 13);
    pipe_round_trip(content, 1000, 5, true, [&](int fd) {
        std::string got, err;
        int saved = dup(0);
        dup2(fd, 0);
        int rc = slurp_capturing("-", &got, &err);
        dup2(saved, 0);
        close(saved);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(got, content);
        EXPECT_EQ(err, "");
    });
}

}  // namespace
