// validate and query on files a session transcript cannot hold: a FIFO, a
// document just over the tree's size limit, a program short of memory (events
// too), and the reader's fuzz seed corpus.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.h"
#include "test_support.h"

using klpx_test::run_program;

namespace {

using cli_temp::TempDir;
using cli_temp::write_file;

TEST(ValidateFiles, AFifoPassesTheStreamingPassAndFailsAtTheRewind) {
    TempDir dir;
    const std::string fifo = dir.file("doc.klpx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &doc : {std::string("#!kelpix 1.2\n.a=1;\n"), std::string(".a=1;\n.b=<uint:8>256;\n")}) {
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            if (write(fd, doc.data(), doc.size()) < 0) {
            }
            close(fd);
        });
        klpx_test::RunResult r = run_program({"validate", fifo});
        writer.join();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        if (doc[0] == '#') {
            EXPECT_EQ(r.err, "validate: " + fifo +
                                 ": not a regular file; validate needs a seekable file for the array-homogeneity pass\n");
        } else {  // a failing document fails in the streaming pass, before any rewind
            EXPECT_EQ(r.err, "Validation failed: value_out_of_range at line 2, col 15\n");
        }
    }
}

TEST(ValidateFiles, TheTreeTakesAtMost256MiB) {
    // A document padded with blanks to the tree's limit plus one byte passes
    // the streaming pass (4 GiB) and then names the tree's limit; one byte
    // less is read whole.
    constexpr size_t limit = 268435456;
    const std::string head = "#!kelpix 1.2\n.a=[1, 2]/[3, 4];\n";
    std::string doc = head;
    doc.resize(limit + 1, ' ');
    doc.back() = '\n';
    TempDir dir;
    const std::string path = dir.file("large.klpx");
    ASSERT_TRUE(write_file(path, doc));
    klpx_test::RunResult r = run_program({"validate", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Validation failed: file_too_long\n");
    r = run_program({"query", ".a", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to parse " + path + "\n");

    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(limit)), 0);
    r = run_program({"validate", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, path + ": OK (declares kelpix 1.2)\n");
    EXPECT_EQ(r.err, "");
    r = run_program({"query", "a[1][0]", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3\n");
}

#if defined(__SANITIZE_ADDRESS__)
#define KLPX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KLPX_ADDRESS_SANITIZER 1
#endif
#endif

// Runs the program with its address space limited to `bytes`.
[[maybe_unused]] klpx_test::RunResult run_with_memory_limit(const std::vector<std::string> &args, rlim_t bytes) {
    klpx_test::RunResult r;
    int err_pipe[2];
    if (pipe(err_pipe) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        close(err_pipe[1]);
        struct rlimit lim = {bytes, bytes};
        setrlimit(RLIMIT_AS, &lim);
        std::vector<std::string> copy = args;
        std::string prog = KLPX_PROGRAM;
        std::vector<char *> argv{prog.data()};
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(err_pipe[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(err_pipe[0], buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.err.append(buf, static_cast<size_t>(n));
    }
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(ValidateFiles, OutOfMemoryOnlyWhenMemoryRanOut) {
#ifdef KLPX_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    // 96 MiB of statements with long keys stream through a small window,
    // but the tree pass keeps the document's keys (to find duplicates), and
    // they cannot be held within 64 MiB of address space.
    std::string doc = "#!kelpix 1.2\n";
    const std::string stem(100, 'k');
    for (unsigned i = 0; doc.size() < (96u << 20); ++i) doc += "." + stem + std::to_string(i) + "=1;\n";
    TempDir dir;
    const std::string path = dir.file("blanks.klpx");
    ASSERT_TRUE(write_file(path, doc));
    klpx_test::RunResult r = run_with_memory_limit({"validate", path}, 64u << 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Validation failed: out of memory\n");
    // events runs the same tree pass and gives the same verdict.
    r = run_with_memory_limit({"events", path}, 64u << 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n  \u2717 Document-tier validation failed: out of memory\n");
#endif
}

// Every seed of the reader's fuzz corpus (its document after the two option
// bytes) through validate and query: status 0, or 1 with a message that names
// what failed; never a signal.
TEST(ValidateFiles, FuzzSeedsEndWithAStatusAndANamedMessage) {
    const std::string dir_path = klpx_test::source_path("tests/fuzz/corpus/reader");
    DIR *dir = opendir(dir_path.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> seeds;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') seeds.push_back(e->d_name);
    closedir(dir);
    ASSERT_GT(seeds.size(), 10u);
    TempDir tmp;
    const std::string doc_path = tmp.file("seed.klpx");
    for (const std::string &seed : seeds) {
        SCOPED_TRACE(seed);
        const std::string bytes = klpx_test::read_file(dir_path + "/" + seed);
        ASSERT_TRUE(write_file(doc_path, bytes.size() > 2 ? bytes.substr(2) : ""));
        klpx_test::RunResult v = run_program({"validate", doc_path});
        if (v.status == 0) {
            EXPECT_EQ(v.err, "");
            EXPECT_EQ(v.out.rfind(doc_path + ": OK", 0), 0u) << v.out;
        } else {
            EXPECT_EQ(v.status, 1);
            EXPECT_EQ(v.err.rfind("Validation failed: ", 0), 0u) << v.err;
            EXPECT_EQ(v.err.find("unknown_error"), std::string::npos) << v.err;
        }
        for (const char *path : {".a", "a", ".s", ".o", ".x", ".t", ".k"}) {
            klpx_test::RunResult q = run_program({"query", path, doc_path});
            if (q.status == 0) {
                EXPECT_FALSE(q.out.empty());
                EXPECT_EQ(q.out.back(), '\n');
                continue;
            }
            EXPECT_EQ(q.status, 1) << path;
            const bool named = q.err.rfind("Parse error in " + doc_path + ": ", 0) == 0 ||
                               q.err == "Path '" + std::string(path) + "' not found\n";
            EXPECT_TRUE(named) << path << ": " << q.err;
            EXPECT_EQ(q.err.find("unknown_error"), std::string::npos) << q.err;
            // A document the streaming check passes also reads into a tree.
            if (v.status == 0) {
                EXPECT_EQ(q.err.rfind("Parse error", 0), std::string::npos) << q.err;
            }
        }
    }
}

}  // namespace
