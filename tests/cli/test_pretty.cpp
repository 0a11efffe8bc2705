// pretty-print over many documents: the reader tests' generated documents
// and the fuzz seeds (what it writes validates like the input and is a fixed
// point), spellings that --canonical makes equal, and a file over 4 GiB.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "doc_gen.h"
#include "kelpix.h"
#include "temp_files.h"
#include "test_support.h"

using klpx_test::run_program;

namespace {

using cli_temp::TempDir;
using cli_temp::write_file;

// Files for one document and what pretty-print makes of it.
struct Scratch {
    TempDir dir;
    std::string in = dir.file("in.klpx");
    std::string once = dir.file("once.klpx");
};

// What validate says of a file, without the file's name.
std::string verdict(const std::string &path) {
    klpx_test::RunResult v = run_program({"validate", path});
    std::string out = v.out;
    if (out.rfind(path, 0) == 0) out.erase(0, path.size());
    return std::to_string(v.status) + " " + out + v.err;
}

// pretty-print `doc` (with `flags`); when it is accepted, the output
// validates as the input does and pretty-printing it again changes nothing.
// Returns whether it was accepted.
bool check_fixed_point(Scratch &s, const std::string &doc, const std::vector<std::string> &flags) {
    EXPECT_TRUE(write_file(s.in, doc));
    std::vector<std::string> args{"pretty-print"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(s.in);
    klpx_test::RunResult first = run_program(args);
    EXPECT_TRUE(first.status == 0 || first.status == 1) << first.status;
    EXPECT_EQ(first.err.find("unknown_error"), std::string::npos) << first.err;
    if (first.status != 0) {
        EXPECT_FALSE(first.err.empty());
        return false;
    }
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(write_file(s.once, first.out));
    EXPECT_EQ(verdict(s.once), verdict(s.in)) << "input:\n" << doc << "\noutput:\n" << first.out;
    args.back() = s.once;
    klpx_test::RunResult second = run_program(args);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out) << "input:\n" << doc;
    return true;
}

TEST(PrettyPrint, GeneratedDocumentsAreFixedPoints) {
    Scratch s;
    int accepted = 0, canonical_accepted = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        klpx_test::DocGen gen(seed * 7919);
        const std::string doc = gen.document(1 + static_cast<int>(seed % 12));
        SCOPED_TRACE("seed " + std::to_string(seed));
        accepted += check_fixed_point(s, doc, {});
        canonical_accepted += check_fixed_point(s, doc, {"--canonical"});
    }
    // Most generated documents read cleanly.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(canonical_accepted, 100);
}

TEST(PrettyPrint, MutatedDocumentsEndWithAStatus) {
    Scratch s;
    std::mt19937 rng(424242);
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        klpx_test::DocGen gen(seed);
        const std::string doc = klpx_test::mutate(gen.document(6), rng);
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_fixed_point(s, doc, {});
        check_fixed_point(s, doc, {"--canonical"});
    }
}

// Every seed of the reader's fuzz corpus, with and without --canonical.
TEST(PrettyPrint, FuzzSeedsEndWithAStatus) {
    const std::string dir_path = klpx_test::source_path("tests/fuzz/corpus/reader");
    DIR *dir = opendir(dir_path.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> seeds;
    while (dirent *e = readdir(dir))
        if (e->d_name[0] != '.') seeds.push_back(e->d_name);
    closedir(dir);
    ASSERT_GT(seeds.size(), 10u);
    Scratch s;
    for (const std::string &seed : seeds) {
        SCOPED_TRACE(seed);
        const std::string bytes = klpx_test::read_file(dir_path + "/" + seed);
        const std::string doc = bytes.size() > 2 ? bytes.substr(2) : "";
        check_fixed_point(s, doc, {});
        check_fixed_point(s, doc, {"--canonical"});
    }
}

// Spellings of one value that --canonical writes as the same bytes.
TEST(PrettyPrint, CanonicalSpellingsGiveEqualBytes) {
    const std::vector<std::vector<std::string>> groups = {
        {".v=<uint:32,km>2;", ".v=<uint:32,m>2000;", ".v=<uint:32,k~m>2;", ".v=<uint:32,mm>2000000;"},
        {".v=<float:64,m*s^-1>2;", ".v=<float:64,m/s>2;", ".v=<float:64,s^-1*m>2;"},
        {".v=<uint:8,_10,no_unit>5;", ".v=<uint:8>5;", ".v=<uint:8,_10>5;", ".v=<uint:8,no_unit>5;"},
        {".v=5;", ".v=<uint>5;", ".v=<uint:64>5;", ".v=<uint:64,_10>5;"},
        {".v=<sint:32,k~g>-3;", ".v=<sint:32,g>-3000;", ".v=<sint:32,kg>-3;"},
        {".v=<float:64,k~W*h>2;", ".v=<float:64,W*h>2000.0;", ".v=<float:64,h*k~W>2;"},
    };
    TempDir dir;
    const std::string path = dir.file("v.klpx");
    for (const std::vector<std::string> &group : groups) {
        std::string first;
        for (const std::string &doc : group) {
            SCOPED_TRACE(doc);
            ASSERT_TRUE(write_file(path, doc + "\n"));
            klpx_test::RunResult r = run_program({"pretty-print", "--canonical", path});
            ASSERT_EQ(r.status, 0) << r.err;
            if (first.empty())
                first = r.out;
            else
                EXPECT_EQ(r.out, first);
        }
    }
}

// The document pretty-printed in-process from one buffer holding the whole
// file (reader on memory, writer on memory): the output, and the message a
// failure gives.
struct Expected {
    std::string out, err;
};
Expected pretty_from_buffer(const std::string &doc, const std::string &path) {
    std::vector<char> out(doc.size() * 4 + 4096);
    klpx_writer_t *w = klpx_writer_create();
    klpx_write_flags_t wf{};
    wf.max_struct_nesting = 255;
    wf.max_array_nesting = 255;
    EXPECT_TRUE(klpx_open_write_mem(w, out.data(), out.size(), true, &wf));
    uint16_t major = 0, minor = 0;
    if (klpx_peek_version(doc.data(), doc.size(), &major, &minor)) klpx_write_version(w, major, minor);
    klpx_reader_t *r = klpx_reader_create();
    klpx_read_flags_t rf{};
    rf.max_file_size = 4294967295u;
    rf.max_struct_nesting = 255;
    rf.max_array_nesting = 255;
    rf.userdata = w;
    rf.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
        return klpx_write_event(static_cast<klpx_writer_t *>(ud), ev, d);
    };
    EXPECT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &rf));
    Expected e;
    if (!klpx_read(r)) {
        e.err = "Pretty-print parse error: " + std::string(klp_error_to_string(klpx_reader_get_error(r))) +
                " at line " + std::to_string(klpx_reader_get_error_line(r)) + ", col " +
                std::to_string(klpx_reader_get_error_column(r)) + "\n";
        if (klpx_writer_get_error(w) != KLP_ERR_NONE)
            e.err = "pretty-print: " + path + ": cannot write the value at line " +
                    std::to_string(klpx_reader_get_error_line(r)) + ", col " +
                    std::to_string(klpx_reader_get_error_column(r)) + ": " +
                    klp_error_to_string(klpx_writer_get_error(w)) + "\n";
    }
    klpx_write_finish(w);
    e.out.assign(out.data(), klpx_writer_bytes_written(w));
    klpx_reader_destroy(r);
    klpx_writer_destroy(w);
    return e;
}

// Files far larger than the block read ahead for the version: the same
// output and messages as when the whole file is read first, with the
// version directive found after a long run of blanks or not found after a
// long first comment, and failures (of the reader and of the writer) deep
// into the file.
TEST(PrettyPrint, LargeFilesPrintAsFromOneBuffer) {
    std::string body;
    for (int n = 0; n < 4000; ++n)
        body += ".r" + std::to_string(n) + "={.id=<uint:32>" + std::to_string(n) + ";.name=\"sensor-" +
                std::to_string(n) + "\";.t=<float:64,s>" + std::to_string(n) + ".25;.xs=[1,2,3]/[4,5,6];};\n";
    const std::string dated = ".d=<datetime:64,unix>1700000000;\n";
    const std::vector<std::string> docs = {
        body,
        "#!kelpix 1.1\n" + body + dated,
        std::string(70000, ' ') + "\n#!kelpix 1.1\n" + body + dated,
        std::string(3, '\n') + "#!kelpix 1.1 " + std::string(70000, 'x') + "\n" + body + dated,
        "# " + std::string(70000, 'c') + "\n" + body,
        "#" + std::string(70000, 'c') + "\n" + body + dated,
        body + ".bad=<uint:8>300;\n" + body,
        body + ".bad={.x=1;\n",
        std::string(65530, ' ') + "#!kelpix 1.1\r\n" + body + dated,
    };
    TempDir dir;
    const std::string path = dir.file("big.klpx");
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(write_file(path, docs[i]));
        const Expected e = pretty_from_buffer(docs[i], path);
        klpx_test::RunResult r = run_program({"pretty-print", path});
        EXPECT_EQ(r.status, e.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, e.err);
        EXPECT_TRUE(r.out == e.out) << r.out.size() << " bytes against " << e.out.size();
    }
}

TEST(PrettyPrint, AFileOf4GiBIsRefused) {
    TempDir dir;
    const std::string path = dir.file("huge.klpx");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // A sparse file: no data blocks are written.
    const bool sized = ftruncate(fd, static_cast<off_t>(4294967296ull)) == 0;
    close(fd);
    if (!sized) GTEST_SKIP() << "this file system cannot hold a 4 GiB file";
    klpx_test::RunResult r = run_program({"pretty-print", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pretty-print: file exceeds 4 GiB limit\n");
}

TEST(PrettyPrint, FilesWithoutASizeAreRefused) {
    // A device seeks to 0 and a directory to an arbitrary offset, so neither
    // size says how many bytes the file holds; neither may pass for an empty
    // document or a too-large one.
    TempDir dir;
    for (const std::string &path : {std::string("/dev/zero"), std::string("/dev/urandom"), dir.file("")}) {
        klpx_test::RunResult r = run_program({"pretty-print", path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.out, "") << path;
        EXPECT_EQ(r.err, "pretty-print: " + path + ": cannot seek \u2014 not a regular file?\n") << path;
    }
}

}  // namespace
