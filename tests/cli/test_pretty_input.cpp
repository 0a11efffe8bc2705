// pretty-print over inputs that do not seek like a regular file: a pipe
// (standard input, a named pipe) is refused with the command's message, and
// a file whose seeks start failing at some point, before or after its head
// was read, gives the output a regular file gives or a message naming the
// file, never a silent failure. The failing seeks come from the lseek
// below, which this test program defines in place of the C library's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "commands.h"
#include "temp_files.h"
#include "test_support.h"

namespace {

// Seeks counted on descriptors above 2; from the `fail_from`-th on (0:
// never) they fail with `fail_errno`.
long seeks = 0;
long fail_from = 0;
int fail_errno = ESPIPE;

}  // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence) {
    if (fd > 2 && ++seeks >= fail_from && fail_from > 0) {
        errno = fail_errno;
        return -1;
    }
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}

namespace {

struct Pretty {
    int status;
    std::string out, err;
};

// pretty-print of path in this process, the seeks failing from the n-th
// on (0: never).
Pretty pretty(const std::string &path, long n, int err = ESPIPE) {
    std::vector<std::string> args = {"kelpix", "pretty-print", path};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1;
    seeks = 0;
    fail_from = n;
    fail_errno = err;
    const cli_capture::Captured c =
        cli_capture::capture([&] { status = cmd_pretty(static_cast<int>(args.size()), argv.data()); });
    fail_from = 0;
    return {status, c.out, c.err};
}

// A document larger than the head pretty-print reads first, and a small one;
// both declare a version, which the output repeats.
std::string big_document() {
    std::string doc = "#!kelpix 1.1\n";
    for (int i = 0; i < 9000; ++i) doc += ".k" + std::to_string(i) + "=<uint:16>" + std::to_string(i % 60000) + ";\n";
    return doc;
}

// pretty-print of path with its seeks failing from each one of the
// seeks `from` to `to` (0: every seek it makes) on.
void expect_seek_failures(const std::string &path, long from, long to) {
    const Pretty plain = pretty(path, 0);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_FALSE(plain.out.empty());
    ASSERT_EQ(plain.err, "");
    const long used = seeks;
    ASSERT_GE(used, 2) << "the size and the rewind";
    if (to == 0 || to > used) to = used;
    ASSERT_LE(from, to);
    for (const int err : {ESPIPE, EIO}) {
        for (long n = from; n <= to; ++n) {
            SCOPED_TRACE(path + ": seeks fail from number " + std::to_string(n) + " of " + std::to_string(used) +
                         ", errno " + std::to_string(err));
            const Pretty r = pretty(path, n, err);
            if (r.status == 0) {
                EXPECT_EQ(r.out, plain.out);
                EXPECT_EQ(r.err, "");
                continue;
            }
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            if (n == 1) {
                // The size cannot be learnt.
                EXPECT_EQ(r.err, "pretty-print: " + path + ": cannot seek \u2014 not a regular file?\n");
            } else {
                // A rewind that fails names the file and the cause.
                EXPECT_EQ(r.err, path + ": " + std::strerror(err) + "\n");
            }
        }
    }
}

// The seek that learns the size and the rewind before the head is read.
TEST(PrettyPrintInput, SeeksFailingBeforeTheHeadIsRead) {
    cli_temp::TempDir dir;
    const std::string big = dir.file("big.klpx"), small = dir.file("small.klpx");
    ASSERT_TRUE(cli_temp::write_file(big, big_document()));
    ASSERT_TRUE(cli_temp::write_file(small, "#!kelpix 1.2\n.a=1;.b=\"x\";\n"));
    expect_seek_failures(big, 1, 2);
    expect_seek_failures(small, 1, 0);
}

// A file larger than the head: the seeks after the head was read.
TEST(PrettyPrintInput, SeeksFailingAfterTheHeadIsRead) {
    cli_temp::TempDir dir;
    const std::string big = dir.file("big.klpx");
    ASSERT_TRUE(cli_temp::write_file(big, big_document()));
    expect_seek_failures(big, 3, 0);
}

// A pipe has no size to learn: the command says so, whatever it carries.
TEST(PrettyPrintInput, PipesAreRefused) {
    const std::string refused = ": cannot seek \u2014 not a regular file?\n";
    for (const std::string &input : {std::string(".a=1;\n"), std::string(), big_document()}) {
        const klpx_test::RunResult r = klpx_test::run_program({"pretty-print", "/dev/stdin"}, input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "pretty-print: /dev/stdin" + refused);
    }
    cli_temp::TempDir dir;
    const std::string fifo = dir.file("pipe.klpx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The command may close its end before anything is written.
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string doc = ".a=1;\n";
        (void)!write(fd, doc.data(), doc.size());
        close(fd);
    });
    const Pretty r = pretty(fifo, 0);
    writer.join();
    sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pretty-print: " + fifo + refused);
}

}  // namespace
