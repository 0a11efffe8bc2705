// The mux command as a user meets it: pack multiplexes whole files onto
// numbered channels of one document on standard output, list reports each
// message of such a document.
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
using pack_support::leb128;
using pack_support::Message;
using pack_support::mux_document;
using pack_support::octet_chunk;
using pack_support::expect_listing;
using pack_support::ListCase;
using pack_support::TempDir;

namespace {

// Escapes the bytes for readable failure output; the length is narrowed to uint32_t.
std::string bytes_of(const std::string &s) { return klpx_test::escape_bytes(s.data(), static_cast<uint32_t>(s.size())); }

// ---- command line ---------------------------------------------------------

struct Complaint {
    const char *label;
    std::vector<std::string> args;
    // A std::string here, since some messages are built at run time by invalid_channel.
    std::string err;
};

void PrintTo(const Complaint &c, std::ostream *os) { *os << c.label; }

std::string invalid_channel(const std::string &text) {
    // Every refused channel gets this one message, with the text between the argument's start and
    // its first ':' echoed as typed.
    return "mux pack: invalid channel '" + text + "' (want a plain non-negative number below 2^64)\n";
}

std::vector<Complaint> complaints() {
    // Channels must be plain decimal digits below 2^64, so 2^64 itself and ten times the largest
    // value are refused rather than wrapped; signs, blanks, hex and an empty channel are refused
    // too, and a lone ':' fails on its empty channel before the missing file.
    return {
        {"no_action", {"mux"}, "Usage: mux pack <channel:file>... | mux list <file|->\n"},
        {"unknown_action", {"mux", "demux", "x"}, "mux: unknown action 'demux' (use pack|list)\n"},
        {"help_with_more_is_an_action", {"mux", "-h", "x"}, "mux: unknown action '-h' (use pack|list)\n"},
        {"pack_without_argument", {"mux", "pack"}, "mux pack: need at least one channel:file argument\n"},
        {"no_colon", {"mux", "pack", "a.txt"}, "mux pack: expected channel:file, got 'a.txt'\n"},
        {"channel_two_to_the_64", {"mux", "pack", "18446744073709551616:a"}, invalid_channel("18446744073709551616")},
        {"channel_far_above", {"mux", "pack", "99999999999999999999:a"}, invalid_channel("99999999999999999999")},
        {"channel_ten_times_the_largest",
         {"mux", "pack", "184467440737095516150:a"},
         invalid_channel("184467440737095516150")},
        {"channel_negative", {"mux", "pack", "-1:a"}, invalid_channel("-1")},
        {"channel_plus", {"mux", "pack", "+1:a"}, invalid_channel("+1")},
        {"channel_empty", {"mux", "pack", ":a"}, invalid_channel("")},
        {"channel_blank_before", {"mux", "pack", " 1:a"}, invalid_channel(" 1")},
        {"channel_blank_after", {"mux", "pack", "1 :a"}, invalid_channel("1 ")},
        {"channel_hex", {"mux", "pack", "0x1:a"}, invalid_channel("0x1")},
        {"channel_format_directive", {"mux", "pack", "%s%n:a"}, invalid_channel("%s%n")},
        {"no_file", {"mux", "pack", "1:"}, "mux pack: no file after '1:'\n"},
        {"colon_alone", {"mux", "pack", ":"}, invalid_channel("")},
        // Every argument is checked before a byte is written or a file read.
        {"bad_last_argument", {"mux", "pack", "1:-", "2:/nonexistent", "3"}, "mux pack: expected channel:file, got '3'\n"},
        {"list_without_file", {"mux", "list"}, "mux list: need a file or -\n"},
        {"list_two_files", {"mux", "list", "a", "-"}, "mux list: takes exactly one file (or -), got 2\n"},
    };
}

class MuxCommandLine : public ::testing::TestWithParam<Complaint> {};

TEST_P(MuxCommandLine, IsRefusedWithStatusTwoBeforeAnyOutput) {
    const Complaint &c = GetParam();
    // Status 2 with empty standard output holds even in bad_last_argument, where the first
    // arguments are well formed and one names standard input.
    RunResult r = run_program(c.args, "hello");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

// Each label becomes the test name, so labels must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Mux, MuxCommandLine, ::testing::ValuesIn(complaints()),
                         [](const ::testing::TestParamInfo<Complaint> &i) { return std::string(i.param.label); });

// Help alone prints the shared usage, while "-h x" above is refused as an action.
TEST(MuxHelp, PrintsTheGeneralUsage) {
    for (const char *help : {"--help", "-h"}) {
        RunResult r = run_program({"mux", help});
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_EQ(r.out, golden("usage.txt")) << help;
        EXPECT_EQ(r.err, "") << help;
    }
}

// ---- pack -----------------------------------------------------------------

TEST(MuxPack, WritesOneCompactDocumentUnderTheKeyMux) {
    TempDir tmp;
    const std::string a = tmp.file("a.txt", "hello");
    const std::string b = tmp.file("b.txt", "");
    RunResult r = run_program({"mux", "pack", "7:" + a, "300:" + b});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Channel 7, length 5, "hello"; channel 300 (two varint bytes), length 0.
    const std::string expected(".mux=\0\x01\x07\0\x07\x05hello\x01\x03\0\xac\x02\0\0;", 24);
    EXPECT_EQ(bytes_of(r.out), bytes_of(expected));
    // Checks that mux_document builds the same layout, which the listing cases rely on.
    EXPECT_EQ(r.out, mux_document({{7, "hello"}, {300, ""}}));

    // Listing the packed bytes from standard input reads back both messages in order; the golden
    // file holds the expected lines.
    RunResult listed = run_program({"mux", "list", "-"}, r.out);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, golden("mux_list_hello.txt"));
    EXPECT_EQ(listed.err, "");
}

TEST(MuxPack, ChannelsAreExactDecimalNumbers) {
    TempDir tmp;
    const std::string f = tmp.file("f", "x");
    // Leading zeros are allowed; the largest channel is 2^64 - 1. The file is
    // what follows the first ':'.
    const std::string colon = tmp.file("c:d", "yz");
    RunResult r = run_program(
        {"mux", "pack", "18446744073709551615:" + f, "0018446744073709551615:" + f, "000:" + f, "5:" + colon});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes_of(r.out),
              bytes_of(mux_document({{UINT64_MAX, "x"}, {UINT64_MAX, "x"}, {0, "x"}, {5, "yz"}})));
}

TEST(MuxPack, LongMessagesContinueInLaterChunks) {
    TempDir tmp;
    std::string big(200000, '\0');
    std::mt19937 rng(7);
    // Random bytes, including NULs and ';', show that message bytes are copied without any
    // escaping.
    for (char &c : big) c = static_cast<char>(rng());
    // Channel 64 takes its message from standard input, after the large file.
    RunResult r = run_program({"mux", "pack", "5:" + tmp.file("big", big), "64:-"}, "in");
    EXPECT_EQ(r.status, 0);
    const std::string expected = mux_document({{5, big}, {64, "in"}});
    // Sizes first, then equality through EXPECT_TRUE, so a mismatch does not print 200 KB.
    ASSERT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected);
    // The first chunk: 65536 bytes, channel 5, the 3-byte length, 65532
    // message bytes.
    EXPECT_EQ(bytes_of(r.out.substr(6, 8)), bytes_of(std::string("\x01\0\0\x05\xc0\x9a\x0c", 7) + big[0]));
}

TEST(MuxPack, UnreadableFileKeepsTheMessagesBeforeIt) {
    TempDir tmp;
    const std::string a = tmp.file("a.txt", "hello");
    const std::string missing = tmp.path("missing.txt");
    // The third argument is the readable first file again; the pack stops before it.
    RunResult r = run_program({"mux", "pack", "7:" + a, "8:" + missing, "9:" + a});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, missing + ": No such file or directory\n");
    // The document stays open: no end of the octet stream, no ';'.
    EXPECT_EQ(bytes_of(r.out), bytes_of(std::string(".mux=\0", 6) + pack_support::mux_message_chunks(7, "hello")));

    // Listing the cut document names the cut.
    RunResult listed = run_program({"mux", "list", "-"}, r.out);
    // The listing still reports the message before the cut, then fails because the stream ends
    // where a chunk should follow.
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, "channel 7: 5 bytes\n");
    EXPECT_EQ(listed.err, "mux list: parse error read_complete_chunk_failed\n");
}

TEST(MuxPack, UnreadableFirstFileLeavesTheOpeningOfTheDocument) {
    TempDir tmp;
    // Reading "/" fails after the opening of the document has been written but before any chunk.
    RunResult r = run_program({"mux", "pack", "1:/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "/: Is a directory\n");
    EXPECT_EQ(bytes_of(r.out), bytes_of(std::string(".mux=\0", 6)));
}

TEST(MuxPack, FullDeviceNamesStandardOutput) {
    TempDir tmp;
    const std::string small = tmp.file("small", "hello");
    // With /dev/full as standard output, even a message small enough to stay buffered fails when
    // the output is flushed, and that failure is reported as standard output's.
    RunResult r = pack_support::run_with_files({"mux", "pack", "1:" + small}, "/dev/null", "/dev/full", tmp);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mux pack: write failed on standard output: No space left on device\n");

    // A message larger than the writer's buffer fails while it is sent: the
    // output failed, not the channel.
    const std::string big = tmp.file("big", std::string(100000, 'b'));
    r = pack_support::run_with_files({"mux", "pack", "1:" + small, "2:" + big, "3:" + small}, "/dev/null",
                                     "/dev/full", tmp);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mux pack: write failed on standard output: No space left on device\n");
}

// ---- list -----------------------------------------------------------------

std::string with_octets(const std::string &key, const std::string &chunks) {
    // Wraps chunks as an octet value under any key in the same shape as a mux document, so keys
    // other than "mux" can be tested.
    return "." + key + "=" + std::string(1, '\0') + chunks + std::string(1, '\0') + ";";
}

std::vector<ListCase> list_cases() {
    // Reported whenever the octets end in the middle of a message.
    const std::string demux_truncated = "mux list: demux error octet_stream_truncated\n";
    // Only the key "mux" is demultiplexed ("other" and "muxx" are skipped); the length 128 is
    // split across chunks as 0x80 then 0x01; announced lengths are not allocated; and a cut at 14
    // bytes falls in the second chunk's prefix, since ".mux=" and its NUL (6) plus the first chunk
    // (3 + 1 + 1 + 2) make 13.
    return {
        {"empty_document", "", 0, "", ""},
        {"document_without_mux", ".a=1;.b=\"x\";", 0, "", ""},
        {"messages_of_other_keys_are_ignored",
         with_octets("other", octet_chunk(leb128(1) + leb128(3) + "abc")) + mux_document({{2, "de"}}) +
             with_octets("muxx", octet_chunk(leb128(3) + leb128(1) + "f")),
         0, "channel 2: 2 bytes\n", ""},
        {"several_messages_in_one_chunk",
         with_octets("mux", octet_chunk(leb128(4) + leb128(2) + "ab" + leb128(0) + leb128(3) + "cde")), 0,
         "channel 4: 2 bytes\nchannel 4: 0 bytes\nchannel 4: 3 bytes\n", ""},
        {"length_split_across_chunks",
         with_octets("mux", octet_chunk(leb128(9) + "\x80") + octet_chunk(leb128(9) + "\x01" + std::string(128, 'z'))),
         0, "channel 9: 128 bytes\n", ""},
        {"stream_ends_inside_a_message", with_octets("mux", octet_chunk(leb128(1) + leb128(10) + "abc")), 1, "",
         demux_truncated},
        // Messages of any length are accepted, and what a message announces
        // is never allocated ahead of its bytes.
        {"announces_a_terabyte", with_octets("mux", octet_chunk(leb128(1) + leb128(uint64_t{1} << 40) + "abc")), 1,
         "", demux_truncated},
        {"announces_the_largest_length", with_octets("mux", octet_chunk(leb128(1) + leb128(UINT64_MAX) + "abc")), 1,
         "", demux_truncated},
        {"messages_before_the_cut_stay_listed",
         with_octets("mux", pack_support::mux_message_chunks(3, "xyz") + octet_chunk(leb128(1) + leb128(10) + "abc")),
         1, "channel 3: 3 bytes\n", demux_truncated},
        {"document_cut_inside_the_stream", mux_document({{1, "ab"}, {2, "cdef"}}).substr(0, 14), 1,
         "channel 1: 2 bytes\n", "mux list: parse error read_complete_chunk_failed\n"},
        {"overlong_channel", with_octets("mux", octet_chunk(std::string(11, '\xff'))), 1, "",
         "mux list: parse error scanner_callback_failed\nmux list: demux error octet_stream_out_of_sync\n"},
        {"not_a_document", "}", 1, "", "mux list: parse error illegal_struct_close\n"},
        // Struct and array nesting up to 255 levels is accepted.
        {"deep_nesting", ".a=" + std::string(200, '[') + "1" + std::string(200, ']') + ";" + mux_document({{0, "q"}}),
         0, "channel 0: 1 bytes\n", ""},
    };
}

class MuxList : public ::testing::TestWithParam<ListCase> {};

TEST_P(MuxList, ReportsEachMessageAndWhatWentWrong) {
    // Every case runs through the shared listing helper with the name in.klpx.
    expect_listing({"mux", "list"}, GetParam(), "in.klpx");
}

INSTANTIATE_TEST_SUITE_P(Mux, MuxList, ::testing::ValuesIn(list_cases()),
                         [](const ::testing::TestParamInfo<ListCase> &i) { return std::string(i.param.label); });

TEST(MuxList, MissingFileFails) {
    TempDir tmp;
    const std::string missing = tmp.path("missing.klpx");
    // A missing file fails on opening, with nothing on standard output.
    RunResult r = run_program({"mux", "list", missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, missing + ": No such file or directory\n");
}

// ---- round trip -----------------------------------------------------------

TEST(MuxRoundTrip, PackThenListReportsEveryFileInOrderWithItsSize) {
    TempDir tmp;
    std::string big(200 * 1024, '\0');
    // A fixed pattern fills the 200 KiB message, so every chunk boundary falls on known bytes.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
    struct Part {
        std::string channel;
        std::string bytes;  // the file's bytes, or standard input's for "-"
        bool from_stdin;
    };
    // The channels include 0, 63 and 64, 2^40 and 2^64 - 1; channel 63 appears twice, so order and
    // repeated channels are both checked; the 65535-byte message comes from a file.
    const std::vector<Part> parts = {
        {"0", "", false},          {"63", "a;b\n", false},          {"64", big, false},
        {"1099511627776", "", false}, {"18446744073709551615", "\x00\x01", false}, {"5", "standard input", true},
        {"63", std::string(65535, 's'), false},
    };
    std::vector<std::string> args = {"mux", "pack"};
    std::string lines;
    std::string input;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &p = parts[i];
        args.push_back(p.channel + ":" + (p.from_stdin ? "-" : tmp.file("f" + std::to_string(i), p.bytes)));
        // Only the single part marked from_stdin sets the bytes fed to standard input.
        if (p.from_stdin) input = p.bytes;
        // The listing prints decimal channels and sizes, so the expected lines come straight from
        // the parts.
        lines += "channel " + p.channel + ": " + std::to_string(p.bytes.size()) + " bytes\n";
    }
    RunResult packed = run_program(args, input);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");

    RunResult listed = run_program({"mux", "list", tmp.file("packed.klpx", packed.out)});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, lines);
    EXPECT_EQ(listed.err, "");
}

// ---- damaged documents ----------------------------------------------------

void expect_named_outcome(const RunResult &r, const std::string &what) {
    // An output line must name a decimal channel and a byte count.
    static const std::regex out_line(R"(channel [0-9]+: [0-9]+ bytes)");
    // An error line names either the parser's or the demultiplexer's error, in lower case.
    static const std::regex err_line(R"(mux list: (parse|demux) error [a-z0-9_]+)");
    EXPECT_TRUE(r.status == 0 || r.status == 1) << what << ": status " << r.status;
    EXPECT_TRUE(pack_support::all_lines_match(r.out, out_line)) << what << ":\n" << r.out;
    EXPECT_TRUE(pack_support::all_lines_match(r.err, err_line)) << what << ":\n" << r.err;
    EXPECT_EQ(r.err.find("unknown_error"), std::string::npos) << what;
    // Status 0 goes with an empty standard error, status 1 with a report.
    EXPECT_EQ(r.status == 0, r.err.empty()) << what;
}

TEST(MuxDamaged, TruncationsAndByteFlipsEndWithNamedLines) {
    TempDir tmp;
    // Channels 200 and 70000 need two and three LEB128 bytes, and the 300-byte message crosses
    // 2^7, so flips can land in longer varints.
    RunResult packed = run_program({"mux", "pack", "1:" + tmp.file("a", ".a=1;"), "200:" + tmp.file("b", ""),
                                    "3:" + tmp.file("c", std::string(300, 'c')), "70000:" + tmp.file("d", "dd")});
    ASSERT_EQ(packed.status, 0);
    const std::string doc = packed.out;
    // The fixed seed makes the damaged documents the same on every run.
    std::mt19937 rng(30);
    std::vector<std::string> inputs;
    // Prefixes in steps of 7 bytes cut the document inside chunk prefixes, varints and message
    // bytes.
    for (size_t cut = 0; cut < doc.size(); cut += 7) inputs.push_back(doc.substr(0, cut));
    for (int i = 0; i < 80; ++i) {
        std::string s = doc;
        const size_t at = rng() % s.size();
        // Each of the 80 copies has one bit of one byte flipped.
        s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
        inputs.push_back(s);
    }
    // The escaped input labels a failure, so a failing case can be reproduced.
    for (const std::string &in : inputs) expect_named_outcome(run_program({"mux", "list", "-"}, in), bytes_of(in));
}

}  // namespace
