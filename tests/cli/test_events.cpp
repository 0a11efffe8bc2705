// events on inputs a session transcript cannot hold: standard input, a FIFO,
// a document just over the tree's limit, more unconfirmed events than the
// listing keeps, and the reader's fuzz seed corpus.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "session_support.h"
#include "temp_files.h"
#include "test_support.h"

using klpx_test::run_program;

namespace {

using cli_temp::TempDir;
using cli_temp::write_file;

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string replace_once(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

const char *const all_ok = "\n  \u2713 All tokens validated successfully.\n";
const char *const stdin_ok =
    "\n  \u2713 All tokens validated successfully (streaming tier only; stdin is not seekable).\n";
const char *const unseekable_ok =
    "\n  \u2713 All tokens validated successfully (streaming tier only; input is not seekable).\n";

// Standard input gives the file's listing under the name <stdin>, and no
// tree pass.
TEST(EventsInput, StandardInputListsLikeTheFile) {
    const std::string path = cli_session::docs_dir() + "/events_small.klpx";
    const std::string doc = klpx_test::read_file(path);
    klpx_test::RunResult file = run_program({"events", path});
    ASSERT_EQ(file.status, 0);
    klpx_test::RunResult in = run_program({"events", "-"}, doc);
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.err, "");
    std::string expected = replace_once(file.out, "  Parsing: " + path + "\n", "  Parsing: <stdin>\n");
    expected = replace_once(expected, all_ok, stdin_ok);
    EXPECT_EQ(in.out, expected);

    // The options come first; "-" ends them.
    klpx_test::RunResult with_c = run_program({"events", "-c", "-"}, doc);
    EXPECT_EQ(with_c.status, 0);
    EXPECT_EQ(with_c.out, expected);

    // A duplicate key passes the streaming listing, and standard input has
    // no second pass to find it.
    klpx_test::RunResult dup = run_program({"events", "-"}, ".a=1;\n.a=2;\n");
    EXPECT_EQ(dup.status, 0);
    EXPECT_EQ(dup.out.substr(dup.out.size() - std::string(stdin_ok).size()), stdin_ok);

    // A failing document on standard input.
    klpx_test::RunResult bad = run_program({"events", "-"}, ".a=<uint:8>256;\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "  \u26a0 ERROR at line 1 col 15: value_out_of_range (byte 0x3b offset 14)\n");
    EXPECT_NE(bad.out.find("\n  \u2717 PARSE ERROR\n"), std::string::npos);
    EXPECT_EQ(bad.out.find("\u2713"), std::string::npos);

    // Nothing on standard input is an empty document.
    klpx_test::RunResult empty = run_program({"events", "-"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.out.find("  Parsing: <stdin>\n"), std::string::npos);
    EXPECT_NE(empty.out.find("  Lexer tokens     : 2\n  Validated tokens : 2\n"), std::string::npos);
}

TEST(EventsInput, AFifoIsListedWithoutTheTreePass) {
    TempDir dir;
    const std::string fifo = dir.file("doc.klpx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string doc = "#!kelpix 1.2\n.a=1;\n.a=2;\n";  // the duplicate goes unseen
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        if (write(fd, doc.data(), doc.size()) < 0) {
        }
        close(fd);
    });
    klpx_test::RunResult r = run_program({"events", fifo});
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  Parsing: " + fifo + "\n"), std::string::npos);
    ASSERT_GE(r.out.size(), std::string(unseekable_ok).size());
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(unseekable_ok).size()), unseekable_ok);
}

// One file, one verdict: a document the tree cannot take (beyond 256 MiB)
// fails events as it fails validate, naming the cause.
TEST(EventsInput, TheTreePassTakesAtMost256MiB) {
    constexpr size_t limit = 268435456;
    std::string doc = "#!kelpix 1.2\n.a=[1, 2]/[3, 4];\n";
    doc.resize(limit + 1, ' ');
    doc.back() = '\n';
    TempDir dir;
    const std::string path = dir.file("large.klpx");
    ASSERT_TRUE(write_file(path, doc));
    doc.clear();
    doc.shrink_to_fit();
    klpx_test::RunResult r = run_program({"events", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n  \u2717 Document-tier validation failed: file_too_long\n");
    EXPECT_NE(r.out.find("\n  Summary\n"), std::string::npos);
    EXPECT_EQ(r.out.find("\u2713"), std::string::npos);

    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(limit)), 0);
    r = run_program({"events", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_GE(r.out.size(), std::string(all_ok).size());
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(all_ok).size()), all_ok);
}

// 8193 statements whose annotation is refused, under -c: each leaves its
// type_start waiting. The list keeps 8192 of them; later lexer-side events
// are counted but not kept, and their verified events show "(unmatched)".
TEST(EventsInput, TheListingKeeps8192WaitingEvents) {
    constexpr int bad = 8193;
    std::string doc = "#!kelpix 1.1\n";
    for (int i = 0; i < bad; ++i) doc += ".a=<float:3>1;\n";
    doc += ".z=1;\n";
    TempDir dir;
    const std::string path = dir.file("many.klpx");
    ASSERT_TRUE(write_file(path, doc));
    klpx_test::RunResult r = run_program({"events", "-c", path});
    EXPECT_EQ(r.status, 1);

    // stream_start, then per statement assign_start and type_start, then the
    // eight events of .z=1 and stream_end.
    const unsigned long lexer = 1 + 2ul * bad + 8 + 1;
    const unsigned long validated = 1 + 1ul * bad + 8 + 1;
    EXPECT_NE(r.out.find("  Lexer tokens     : " + std::to_string(lexer) + "\n  Validated tokens : " +
                         std::to_string(validated) + "\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  \u26a0 " + std::to_string(bad) + " error(s) recovered from via resync.\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  \u26a0 " + std::to_string(lexer - validated) +
                         " token(s) emitted by the lexer but never validated.\n"),
              std::string::npos);

    // 8192 waiting type_starts, listed unpaired and in the box, oldest
    // first: sequence numbers 2, 4, ... 16384.
    EXPECT_EQ(count(r.out, " \u2502 \u2014\n"), 8192u);
    EXPECT_EQ(count(r.out, "  \u2551  #"), 8192u);
    EXPECT_NE(r.out.find("  \u2551  #2     type_start      type         \n"), std::string::npos);
    EXPECT_NE(r.out.find("  \u2551  #16384 type_start      type         \n"), std::string::npos);
    EXPECT_EQ(r.out.find("#16386"), std::string::npos);

    // The verified events after the list filled: the last bad statement's
    // key, the eight events of .z=1 and stream_end.
    const std::string unmatched = "  (unmatched)" + std::string(80 - 11, ' ') + " \u2502 ";
    EXPECT_EQ(count(r.out, unmatched), 1u + 8 + 1);
    EXPECT_NE(r.out.find(unmatched + "assign_start    identifier   \"z\"\n"), std::string::npos);
    EXPECT_NE(r.out.find(unmatched + "stream_end      identifier   \n"), std::string::npos);

    EXPECT_EQ(count(r.err, "  \u26a0 RECOVERY at line "), static_cast<size_t>(bad));
    EXPECT_NE(r.err.find("\n  \u2717 " + std::to_string(bad) + " error(s) were recovered from; the document is not "
                                                               "valid.\n"),
              std::string::npos);
}

// Every seed of the reader's fuzz corpus through events, plain, with -c and
// with -d -p: status 0 or 1, never a signal, and a verdict for status 0.
TEST(EventsInput, FuzzSeedsEndWithAStatus) {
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
        klpx_test::RunResult validate = run_program({"validate", doc_path});
        for (const std::vector<std::string> &args : {std::vector<std::string>{"events", doc_path},
                                                     {"events", "-c", doc_path},
                                                     {"events", "-c", "-d", "-p", doc_path}}) {
            klpx_test::RunResult r = run_program(args);
            ASSERT_TRUE(r.status == 0 || r.status == 1) << args.size() << " " << r.status;
            EXPECT_EQ(r.out.find("unknown_error"), std::string::npos);
            if (r.status == 0) {
                EXPECT_NE(r.out.find("\n  \u2713 All tokens validated successfully"), std::string::npos);
            }
            // Without recovery, events and validate give one verdict.
            if (args.size() == 2) {
                EXPECT_EQ(r.status, validate.status) << validate.err;
            }
        }
    }
}

}  // namespace
