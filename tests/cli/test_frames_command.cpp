// The frames command as a user meets it: pack writes whole files as frames on
// standard output, list reports each document of a frame stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "golden_support.h"
#include "pack_support.h"
#include "test_support.h"

using cli_golden::golden;
using klpx_test::run_program;
using klpx_test::RunResult;
using pack_support::frame;
using pack_support::frame_header;
using pack_support::expect_listing;
using pack_support::ListCase;
using pack_support::TempDir;

namespace {

// Escapes the bytes through klpx_test::escape_bytes, so a failed comparison of binary output
// prints readable escapes instead of raw bytes and embedded NULs; the length is narrowed to
// uint32_t.
std::string bytes_of(const std::string &s) { return klpx_test::escape_bytes(s.data(), static_cast<uint32_t>(s.size())); }

// ---- command line ---------------------------------------------------------

struct Complaint {
    // Becomes the instantiated test's name through the generator below, and is all that PrintTo
    // shows of a case.
    const char *label;
    std::vector<std::string> args;
    const char *err;
};

// Found by argument-dependent lookup, so gtest prints only the label of a failing case instead of
// dumping the struct's bytes.
void PrintTo(const Complaint &c, std::ostream *os) { *os << c.label; }

class FramesCommandLine : public ::testing::TestWithParam<Complaint> {};

// Standard input holds "KLF1", so the refusal cannot come from empty input; status 2 with nothing
// on standard output shows the command line is rejected before anything is written.
TEST_P(FramesCommandLine, IsRefusedWithStatusTwoBeforeAnyOutput) {
    const Complaint &c = GetParam();
    RunResult r = run_program(c.args, "KLF1");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

// The action must match "pack" or "list" exactly and case-sensitively, "--help" followed by more
// arguments counts as an action, an odd action is echoed as typed, and list counts every extra
// argument, "-" included.
const Complaint complaints[] = {
    {"no_action", {"frames"}, "Usage: frames pack <file>... | frames list <file|->\n"},
    {"unknown_action", {"frames", "unpack", "x"}, "frames: unknown action 'unpack' (use pack|list)\n"},
    {"action_is_case_sensitive", {"frames", "PACK", "x"}, "frames: unknown action 'PACK' (use pack|list)\n"},
    {"help_with_more_is_an_action", {"frames", "--help", "x"}, "frames: unknown action '--help' (use pack|list)\n"},
    {"format_directives_as_typed", {"frames", "%s%n", "x"}, "frames: unknown action '%s%n' (use pack|list)\n"},
    {"pack_without_file", {"frames", "pack"}, "frames pack: need at least one file\n"},
    {"list_without_file", {"frames", "list"}, "frames list: need a file or -\n"},
    {"list_two_files", {"frames", "list", "a", "b"}, "frames list: takes exactly one file (or -), got 2\n"},
    {"list_three_inputs", {"frames", "list", "-", "-", "-"}, "frames list: takes exactly one file (or -), got 3\n"},
};

// Each label becomes a test name, so labels must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Frames, FramesCommandLine, ::testing::ValuesIn(complaints),
                         [](const ::testing::TestParamInfo<Complaint> &i) { return std::string(i.param.label); });

// Help alone, in either spelling, prints the shared usage text on standard output with status 0,
// unlike "--help x", which the table above refuses.
TEST(FramesHelp, PrintsTheGeneralUsage) {
    for (const char *help : {"--help", "-h"}) {
        RunResult r = run_program({"frames", help});
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out, golden("usage.txt")) << help;
        EXPECT_EQ(r.err, "") << help;
    }
}

// ---- pack -----------------------------------------------------------------

TEST(FramesPack, WritesEachFileAsOneFrame) {
    TempDir tmp;
    const std::string a = tmp.file("a.klpx", ".a=1;\n");
    const std::string b = tmp.file("b.klpx", "}\n");
    RunResult r = run_program({"frames", "pack", a, b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Each frame is "KLF1", then the payload length in 8 bytes with the lowest byte first, then
    // the payload: 12 + 6 bytes for ".a=1;\n" plus 12 + 2 bytes for "}\n" make 32, given
    // explicitly because the literal holds NULs.
    const std::string expected("KLF1\x06\0\0\0\0\0\0\0.a=1;\nKLF1\x02\0\0\0\0\0\0\0}\n", 32);
    EXPECT_EQ(bytes_of(r.out), bytes_of(expected));
    // Checks that the frame() helper builds this same layout, which the other tests rely on.
    EXPECT_EQ(r.out, frame(".a=1;\n") + frame("}\n"));
}

TEST(FramesPack, EmptyFileIsAFrameOfLengthZero) {
    TempDir tmp;
    RunResult r = run_program({"frames", "pack", tmp.file("empty", "")});
    EXPECT_EQ(r.status, 0);
    // A zero-byte file still gets the 12-byte header, with every length byte zero.
    EXPECT_EQ(bytes_of(r.out), bytes_of(std::string("KLF1\0\0\0\0\0\0\0\0", 12)));
}

TEST(FramesPack, DashIsStandardInputAndFilesAreNotParsed) {
    TempDir tmp;
    // NUL, 0xff and unbalanced braces would fail as a document, so a verbatim copy shows pack
    // never parses what it frames.
    const std::string junk("\x00\xff}}{\x01", 6);
    RunResult r = run_program({"frames", "pack", tmp.file("j", junk), "-", "-"}, "from stdin");
    EXPECT_EQ(r.status, 0);
    // The second "-" finds standard input at its end: an empty frame.
    EXPECT_EQ(bytes_of(r.out), bytes_of(frame(junk) + frame("from stdin") + frame("")));
}

TEST(FramesPack, UnreadableFileEndsThePackAfterTheFramesBefore) {
    TempDir tmp;
    const std::string a = tmp.file("a.klpx", ".a=1;");
    const std::string missing = tmp.path("missing.klpx");
    // The third argument is the same readable file as the first, so its absence from the output
    // shows the pack stops at the first failure, rather than skipping it.
    RunResult r = run_program({"frames", "pack", a, missing, a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(bytes_of(r.out), bytes_of(frame(".a=1;")));
    EXPECT_EQ(r.err, missing + ": No such file or directory\n");
}

TEST(FramesPack, DirectoryIsAnUnreadableFile) {
    TempDir tmp;
    // The path "/" exists but cannot be read as a file, so it is reported with the system's
    // message, exits with status 1 and writes no frame.
    RunResult r = run_program({"frames", "pack", "/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "/: Is a directory\n");
}

TEST(FramesPack, FullDeviceIsAFailedWrite) {
    TempDir tmp;
    const std::string a = tmp.file("a.klpx", ".a=1;");
    // Output goes to /dev/full, where every write fails with no space left on device, while
    // standard input reads from /dev/null.
    RunResult r = pack_support::run_with_files({"frames", "pack", a, a}, "/dev/null", "/dev/full", tmp);
    EXPECT_EQ(r.status, 1);
    // Reported once, by the command, naming the output rather than the file
    // being packed: nothing went through standard output's buffer, so the
    // final check finds nothing more to report.
    EXPECT_EQ(r.err, "frames pack: write failed on standard output: No space left on device\n");
}

// ---- list -----------------------------------------------------------------

std::vector<ListCase> list_cases() {
    // A document that parses, used to show how listing resumes after a failure.
    const std::string good = frame(".a=1;");
    // A lone closing brace, which the parser refuses as illegal_struct_close.
    const std::string bad_close = frame("}\n");
    // Each case gives its label, the stream's bytes, the status, standard output and standard
    // error; a failed document is reported and skipped, while a bad magic (including lower-case
    // "klf1") or a cut stream ends the listing, whose count covers only the documents before it.
    return {
        {"empty_stream", "", 0, "0 document(s)\n", ""},
        {"one_empty_document", frame(""), 0, "frame 0: OK\n1 document(s)\n", ""},
        {"failed_documents_are_passed_over",
         bad_close + good + frame(".x=<uint:8>300;") + good,
         1,
         "frame 0: ERROR illegal_struct_close\nframe 1: OK\nframe 2: ERROR value_out_of_range\nframe 3: OK\n"
         "4 document(s)\n",
         "frames list: 2 of 4 document(s) failed to parse\n"},
        {"bad_magic", "KLF2" + pack_support::le64(0), 1, "0 document(s)\n",
         "frames list: unexpected_input_byte after 0 document(s)\n"},
        {"bad_magic_after_a_document", good + "klf1" + pack_support::le64(0), 1, "frame 0: OK\n1 document(s)\n",
         "frames list: unexpected_input_byte after 1 document(s)\n"},
        {"ends_inside_a_header", good + "KLF1\x05", 1, "frame 0: OK\n1 document(s)\n",
         "frames list: incomplete_klpx_stream after 1 document(s)\n"},
        {"ends_inside_a_payload", good + frame_header(9) + ".b=2;", 1, "frame 0: OK\n1 document(s)\n",
         "frames list: incomplete_klpx_stream after 1 document(s)\n"},
        // The largest payload length is unlimited, so a header announcing a
        // terabyte is accepted; the stream then ends long before, and nothing
        // of that size was ever allocated.
        {"announces_a_terabyte", frame_header(uint64_t{1} << 40) + "abc", 1, "0 document(s)\n",
         "frames list: incomplete_klpx_stream after 0 document(s)\n"},
        {"announces_the_largest_length", frame_header(UINT64_MAX), 1, "0 document(s)\n",
         "frames list: incomplete_klpx_stream after 0 document(s)\n"},
        // Struct and array nesting up to 255 levels is accepted.
        {"deep_nesting", frame(".a=" + std::string(200, '[') + "1" + std::string(200, ']') + ";"), 0,
         "frame 0: OK\n1 document(s)\n", ""},
    };
}

class FramesList : public ::testing::TestWithParam<ListCase> {};

TEST_P(FramesList, ReportsEachDocumentAndHowTheStreamEnded) {
    // Every case runs through the shared listing helper with the name in.klf.
    expect_listing({"frames", "list"}, GetParam(), "in.klf");
}

INSTANTIATE_TEST_SUITE_P(Frames, FramesList, ::testing::ValuesIn(list_cases()),
                         [](const ::testing::TestParamInfo<ListCase> &i) { return std::string(i.param.label); });

TEST(FramesList, PackedFilesListAsGolden) {
    TempDir tmp;
    const std::string a = tmp.file("a.klpx", ".a=1;\n");
    const std::string b = tmp.file("b.klpx", "}\n");
    // Packing the same two files as WritesEachFileAsOneFrame, so the stream is known.
    RunResult packed = run_program({"frames", "pack", a, b});
    ASSERT_EQ(packed.status, 0);
    RunResult r = run_program({"frames", "list", tmp.file("ab.klf", packed.out)});
    // Pack never parses, so the "}\n" payload only fails now, in the listing: one of two
    // documents, status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, golden("frames_list_ab.txt"));
    EXPECT_EQ(r.err, "frames list: 1 of 2 document(s) failed to parse\n");
}

TEST(FramesList, MissingFileAndDirectoryFail) {
    TempDir tmp;
    const std::string missing = tmp.path("missing.klf");
    RunResult r = run_program({"frames", "list", missing});
    // A missing file fails on opening, before even the document count is printed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, missing + ": No such file or directory\n");

    // A directory opens but cannot be read, so the count line still appears and the read failure
    // is reported as reading_from_source_fd after 0 documents.
    r = run_program({"frames", "list", "/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0 document(s)\n");
    EXPECT_EQ(r.err, "frames list: reading_from_source_fd after 0 document(s)\n");
}

// ---- round trip -----------------------------------------------------------

// A valid document of about `size` bytes.
std::string document_of_size(size_t size) {
    std::string doc;
    // Appends one ".kN=<uint:32>V;" line at a time until the size is reached, so the result can
    // exceed `size` by up to one line.
    for (unsigned i = 0; doc.size() < size; ++i) doc += ".k" + std::to_string(i) + "=<uint:32>" + std::to_string(i * 7919u) + ";\n";
    return doc;
}

TEST(FramesRoundTrip, PackThenListReportsEveryFileInOrder) {
    TempDir tmp;
    // Two empty files and a 200 KiB document check that zero lengths and large payloads keep the
    // stream aligned.
    const std::vector<std::string> contents = {"", ".a=1;", document_of_size(200 * 1024), "", ".s=\"x\";\n"};
    const std::string from_stdin = ".from=\"stdin\";";
    std::vector<std::string> args = {"frames", "pack"};
    std::string expected;
    for (size_t i = 0; i < contents.size(); ++i) {
        args.push_back(tmp.file("f" + std::to_string(i), contents[i]));
        expected += frame(contents[i]);
        // Standard input is placed after the large third file, so its frame sits between the large
        // frame and an empty one.
        if (i == 2) {
            args.push_back("-");
            expected += frame(from_stdin);
        }
    }
    RunResult packed = run_program(args, from_stdin);
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Sizes are compared first and equality through EXPECT_TRUE, so a mismatch does not print 200
    // KiB of bytes.
    ASSERT_EQ(packed.out.size(), expected.size());
    EXPECT_TRUE(packed.out == expected);

    RunResult listed = run_program({"frames", "list", "-"}, packed.out);
    EXPECT_EQ(listed.status, 0);
    std::string lines;
    // Runs to contents.size() inclusive because the frame from standard input makes six documents
    // from five files.
    for (size_t i = 0; i <= contents.size(); ++i) lines += "frame " + std::to_string(i) + ": OK\n";
    EXPECT_EQ(listed.out, lines + "6 document(s)\n");
    EXPECT_EQ(listed.err, "");
}

// ---- damaged streams ------------------------------------------------------

// Every outcome of listing a damaged stream: status 0 or 1 (never a signal)
// and only the lines the command prints, each naming a known error.
void expect_named_outcome(const RunResult &r, const std::string &what) {
    // An output line is either a frame verdict naming an error in lower case or the closing count.
    static const std::regex out_line(R"(frame [0-9]+: (OK|ERROR [a-z0-9_]+)|[0-9]+ document\(s\))");
    static const std::regex err_line(
        R"(frames list: ([a-z0-9_]+ after [0-9]+ document\(s\)|[0-9]+ of [0-9]+ document\(s\) failed to parse))");
    EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status;
    EXPECT_TRUE(pack_support::all_lines_match(r.out, out_line)) << what << ":\n" << r.out;
    EXPECT_TRUE(pack_support::all_lines_match(r.err, err_line)) << what << ":\n" << r.err;
    EXPECT_EQ(r.out.find("unknown_error"), std::string::npos) << what;
    EXPECT_EQ(r.err.find("unknown_error"), std::string::npos) << what;
    // Status 0 goes with an empty standard error and status 1 with a report, never one without the
    // other.
    EXPECT_EQ(r.status == 0, r.err.empty()) << what;
}

TEST(FramesDamaged, TruncationsAndByteFlipsEndWithNamedLines) {
    const std::string stream =
        frame(".a=1;") + frame("") + frame(".b={.c=<float:32>2.5;};\n") + frame("}") + frame(".d=[1,2]/[3,4];");
    // The fixed seed makes the same damaged inputs on every run.
    std::mt19937 rng(30);
    std::vector<std::string> inputs;
    // Prefixes in steps of 3 bytes end inside headers, inside payloads and at frame boundaries.
    for (size_t cut = 0; cut < stream.size(); cut += 3) inputs.push_back(stream.substr(0, cut));
    for (int i = 0; i < 60; ++i) {
        std::string s = stream;
        const size_t at = rng() % s.size();
        // Each of the 60 copies has one bit of one byte flipped, which can hit a magic, a length
        // byte or a payload.
        s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
        inputs.push_back(s);
    }
    // The escaped input labels a failure, so a failing case can be reproduced.
    for (const std::string &in : inputs) expect_named_outcome(run_program({"frames", "list", "-"}, in), bytes_of(in));
}

}  // namespace
