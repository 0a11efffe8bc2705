// Where errors are reported: line, column, offending byte and offset, for
// each kind of error the scanner itself raises, and the limits it enforces.
#include "reader_harness.h"

#include <gtest/gtest.h>

#include <string>

using klpx_test::ErrorReport;
using klpx_test::read_mem;

namespace {

// One document and the single error it must raise. Line and column count from 1 (column 0 appears
// for an end after a CR). The byte is 0 when the error is at end of input. The offset is a 0-based
// byte offset.
struct PosCase {
    const char *name;
    std::string doc;
    error_code_t code;
    uint64_t line, column;
    uint32_t byte;
    uint64_t offset;
};

// Lets gtest name each instantiated case by its name field.
std::ostream &operator<<(std::ostream &os, const PosCase &c) { return os << c.name; }

class ErrorPosition : public ::testing::TestWithParam<PosCase> {};

// The error must be reported exactly once, and the list entry must equal the last error the reader
// stored.
TEST_P(ErrorPosition, ReportedOnceWithItsPosition) {
    const PosCase &c = GetParam();
    const auto res = read_mem(c.doc);
    EXPECT_FALSE(res.ok);
    const ErrorReport want{c.code, c.line, c.column, c.byte, c.offset};
    ASSERT_EQ(res.errors.size(), 1u) << klpx_test::describe(res);
    EXPECT_EQ(res.errors[0], want) << klpx_test::describe(res);
    EXPECT_EQ(res.last, want);
}

using std::string;
using namespace std::string_literals;
// A single NUL byte as a string; the "s" literals below also keep NULs that a plain char literal
// would end at.
const string kNul(1, '\0');

// Tabs move to the next column of the form 4k+1: in ".a=1; \t!" the tab sits at column 7, so '!'
// lands on column 9. CRLF is one line break, LF then CR is two, and a lone CR is one. A multi-byte
// UTF-8 character takes one column, so column and offset drift apart (four-byte case: column 7,
// offset 9). Bad UTF-8 is reported at the first byte that cannot continue, such as 0x80 after 0xE0
// or 'x' after 0xC3. End-of-input errors report byte 0 at the offset just past the input.
INSTANTIATE_TEST_SUITE_P(
    Scanner, ErrorPosition,
    ::testing::Values(
        PosCase{"first_byte", "!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 1, 1, '!', 0},
        PosCase{"crlf_is_one_line", ".a=1;\r\n!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 2, 1, '!', 7},
        PosCase{"lfcr_is_two_lines", ".a=1;\n\r!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 3, 1, '!', 7},
        PosCase{"cr_alone", ".a=1;\r\r!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 3, 1, '!', 7},
        PosCase{"third_line_first_char", ".a=1;\n.b=2;\n!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 3, 1, '!', 12},
        PosCase{"tab_at_line_start", "\t!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 1, 5, '!', 1},
        PosCase{"tab_mid_line", ".a=1; \t!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 1, 9, '!', 7},
        PosCase{"tab_after_column_4", ".ab=\t1x", KLP_ERR_UNEXPECTED_INPUT_BYTE, 1, 10, 'x', 6},
        PosCase{"error_at_cr", ".a\r", KLP_ERR_INCOMPLETE_KLPX_STREAM, 2, 0, 0, 3},
        PosCase{"two_byte_char_one_column", ".k=\"\xC3\xA9\"!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 1, 7, '!', 7},
        PosCase{"four_byte_char_one_column", ".k=\"\xF0\x9F\x98\x80\"!", KLP_ERR_UNEXPECTED_INPUT_BYTE, 1, 7, '!', 9},
        PosCase{"overlong_c0", ".k=\"\xC0\x80\";", KLP_ERR_INVALID_UTF8_BYTE, 1, 5, 0xC0, 4},
        PosCase{"overlong_e0", ".k=\"\xE0\x80\x80\";", KLP_ERR_INVALID_UTF8_BYTE, 1, 5, 0x80, 5},
        PosCase{"surrogate_ed", ".k=\"\xED\xA0\x80\";", KLP_ERR_INVALID_UTF8_BYTE, 1, 5, 0xA0, 5},
        PosCase{"above_10ffff", ".k=\"\xF4\x90\x80\x80\";", KLP_ERR_INVALID_UTF8_BYTE, 1, 5, 0x90, 5},
        PosCase{"stray_continuation", ".k=\"\x80\";", KLP_ERR_INVALID_UTF8_BYTE, 1, 5, 0x80, 4},
        PosCase{"sequence_cut_by_ascii", ".k=\"\xC3x\";", KLP_ERR_INVALID_UTF8_BYTE, 1, 6, 'x', 5},
        PosCase{"f5_lead", ".k=\"\xF5\x80\";", KLP_ERR_INVALID_UTF8_BYTE, 1, 5, 0xF5, 4},
        PosCase{"control_in_string", ".k=\"a\x01\";", KLP_ERR_UNEXPECTED_INPUT_BYTE, 1, 6, 1, 5},
        PosCase{"open_brace_at_end", ".a={", KLP_ERR_INCOMPLETE_KLPX_STREAM, 1, 4, 0, 4},
        PosCase{"struct_open_after_statement", ".a={.b=1;", KLP_ERR_INCOMPLETE_KLPX_STREAM, 1, 9, 0, 9},
        PosCase{"comment_in_struct_at_end", ".a={.b=1; # x", KLP_ERR_INCOMPLETE_KLPX_STREAM, 1, 13, 0, 13},
        PosCase{"comment_after_equals_at_end", ".a= # x", KLP_ERR_INCOMPLETE_KLPX_STREAM, 1, 7, 0, 7},
        PosCase{"missing_semicolon", ".a=1", KLP_ERR_INCOMPLETE_KLPX_STREAM, 1, 4, 0, 4},
        PosCase{"pending_utf8_in_comment_at_end", ".a=1; #\xC3", KLP_ERR_INVALID_UTF8_BYTE, 1, 8, 0, 8},
        PosCase{"octet_stream_open_at_end", ".a=" + kNul + "\x01\x02", KLP_ERR_READ_COMPLETE_CHUNK_FAILED, 1, 4, 0, 6},
        PosCase{"octet_chunk_cut_at_end", ".a=\0\x01\x05\0abc"s, KLP_ERR_READ_COMPLETE_CHUNK_FAILED, 1, 4,
                0, 10},
        PosCase{"octet_bad_tag", ".a=\0\x01\x01\0x\x07"s, KLP_ERR_OCTET_STREAM_OUT_OF_SYNC, 1, 4, 7, 8},
        PosCase{"after_octet_stream", ".a=\0\x01\x01\0x\0!"s, KLP_ERR_UNEXPECTED_INPUT_BYTE,
                1, 5, '!', 9},
        PosCase{"top_level_close", "}", KLP_ERR_ILLEGAL_STRUCT_CLOSE, 1, 1, '}', 0},
        PosCase{"empty_key", ".=1;", KLP_ERR_EMPTY_IDENTIFIER, 1, 2, '=', 1}));

// ".a=123456;" is exactly 10 bytes and fits. ".a=1234567;" fails at its 11th byte, the ';' at
// offset 10, column 11.
TEST(Limits, TextBytes) {
    klpx_read_flags_t f{};
    f.max_text_bytes = 10;
    EXPECT_TRUE(read_mem(".a=123456;", &f).ok);
    const auto res = read_mem(".a=1234567;", &f);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.last, (ErrorReport{KLP_ERR_TEXT_DATA_TOO_LONG, 1, 11, ';', 10}));
    // Also when the limit falls inside a run of digits or of blanks.
    EXPECT_EQ(read_mem(".a=12345678901;", &f).last.offset, 10u);
    EXPECT_EQ(read_mem(".a=1;            ", &f).last.offset, 10u);
    // Octet-stream chunk bytes do not count.
    f.max_text_bytes = 8;
    // Twelve bytes in all, which exceeds the limit of 8, yet the read succeeds because the octet
    // payload is not counted.
    const std::string octets = std::string(".a=") + '\0' + "\x01\x03" + '\0' + "xyz" + '\0' + ";";
    EXPECT_TRUE(read_mem(octets, &f).ok) << klpx_test::describe(read_mem(octets, &f));
}

TEST(Limits, FileSize) {
    // The document is 10 bytes, so a limit of doc.size() fits and doc.size() − 1 = 9 does not.
    const std::string doc = ".a=1;.b=2;";
    klpx_read_flags_t f{};
    f.max_file_size = doc.size();
    EXPECT_TRUE(read_mem(doc, &f).ok);
    EXPECT_TRUE(klpx_test::read_pull(doc, 3, &f).ok);
    EXPECT_TRUE(klpx_test::read_feed(doc, {1, 4, 2}, &f).ok);
    f.max_file_size = doc.size() - 1;
    // Memory, pulls of 3 or 100 bytes, and feeds in several splits must all report the same error.
    // It lands at offset 9, column 10, the tenth byte, with byte 0.
    for (const auto &res : {read_mem(doc, &f), klpx_test::read_pull(doc, 3, &f), klpx_test::read_pull(doc, 100, &f),
                            klpx_test::read_feed(doc, {1, 4, 2}, &f), klpx_test::read_feed(doc, {9, 1}, &f)}) {
        EXPECT_FALSE(res.ok);
        // The bytes up to the limit were scanned: the assignment of b was seen.
        EXPECT_EQ(res.events.back(), "assign_start [b]") << klpx_test::describe(res);
        EXPECT_EQ(res.last, (ErrorReport{KLP_ERR_FILE_TOO_LONG, 1, 10, 0, 9})) << klpx_test::describe(res);
    }
}

TEST(Limits, StringLengthInBulkAndByteByByte) {
    klpx_read_flags_t f{};
    f.max_string_length = 5;
    // "abcde" is exactly 5 bytes and fits.
    EXPECT_TRUE(read_mem(".s=\"abcde\";", &f).ok);
    // Both the bulk path and single-byte feeds stop at 'f', the sixth string byte, at offset 9,
    // column 10.
    for (const auto &res : {read_mem(".s=\"abcdef\";", &f), klpx_test::read_feed(".s=\"abcdef\";", {1, 1, 1, 1, 1, 1, 1}, &f)}) {
        EXPECT_EQ(res.last, (ErrorReport{KLP_ERR_STRING_TOO_LONG, 1, 10, 'f', 9})) << klpx_test::describe(res);
    }
    // A character that does not fit whole fails at its first byte past the limit.
    f.max_string_length = 4;
    // With a limit of 4, "abc" plus 0xC3 fills it, so 0xA9 fails. That byte sits at offset 8 but
    // still at column 8, because both bytes of the character share one column.
    EXPECT_EQ(read_mem(".s=\"abc\xC3\xA9\";", &f).last, (ErrorReport{KLP_ERR_STRING_TOO_LONG, 1, 8, 0xA9, 8}));
}

TEST(Limits, TokenLengths) {
    klpx_read_flags_t f{};
    f.max_identifier_length = 3;
    f.max_number_length = 4;
    f.max_symbol_length = 2;
    f.max_reference_length = 3;
    // Every token here is exactly at its limit, so none fails.
    EXPECT_TRUE(read_mem(".abc=1234;.x=ab;.y=&.ab;", &f).ok);
    EXPECT_EQ(read_mem(".abcd=1;", &f).last.code, KLP_ERR_IDENTIFIER_TOO_LONG);
    EXPECT_EQ(read_mem(".a=12345;", &f).last.code, KLP_ERR_NUMBER_TOO_LONG);
    // The '.' and the 'e' count toward the number length: "1.234" and "1e123" are 5 bytes each.
    EXPECT_EQ(read_mem(".a=1.234;", &f).last.code, KLP_ERR_NUMBER_TOO_LONG);
    EXPECT_EQ(read_mem(".a=1e123;", &f).last.code, KLP_ERR_NUMBER_TOO_LONG);
    EXPECT_EQ(read_mem(".a=abc;", &f).last.code, KLP_ERR_SYMBOL_TOO_LONG);
    // The '.' after '&' counts: ".ab" is 3 bytes, so 'c' is the fourth and fails at offset 7.
    EXPECT_EQ(read_mem(".a=&.abc;", &f).last, (ErrorReport{KLP_ERR_REFERENCE_TOO_LONG, 1, 8, 'c', 7}));
}

TEST(EndOfInput, CleanEnds) {
    // Empty input, blanks only, trailing comments and a lone version line all end cleanly.
    for (const char *doc : {"", "   \n\t", ".a=1;", ".a=1; # trailing", ".a=1;\n# last line\n", ".a={.b=1;};",
                            "# only a comment", "#!kelpix 1.2"}) {
        const auto res = read_mem(doc);
        EXPECT_TRUE(res.ok) << doc << "\n" << klpx_test::describe(res);
        EXPECT_EQ(res.events.front(), "stream_start");
        EXPECT_EQ(res.events.back(), "stream_end");
        EXPECT_EQ(res.last.code, KLP_ERR_NONE);
    }
}

}  // namespace
