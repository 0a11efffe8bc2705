// The notation as the lexer accepts it: tokens, their length limits and
// version gates, arrays, structs, octet streams and typed nulls, with the
// error each malformed construct gets and where.
#include "reader_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using klpx_test::describe;
using klpx_test::ErrorReport;
using klpx_test::read_mem;

namespace {

using namespace std::string_literals;
using Events = std::vector<std::string>;

// Thirteen bytes that set version 1.1, which the x and u escapes, reference indexes and the
// datetime cases need; every offset in a case that starts with it counts these 13 bytes first, so
// in x_escape_bad_first_digit the 'g' at position 6 of the statement is reported at 13 + 6 = 19.
const std::string V11 = "#!kelpix 1.1\n";

// The events of a document without stream_start and stream_end, each run of
// type events (type_start ... type_end, annotated or inferred) folded into
// one entry "type [text of its type_start]"; the type events themselves are
// the validator's tests' subject.
Events events_of(const std::string &doc, const klpx_read_flags_t *f = nullptr) {
    // Every document given here must be accepted; on failure the document and the reader's
    // description are printed, and the events that were produced are still folded and returned.
    const auto res = read_mem(doc, f);
    EXPECT_TRUE(res.ok) << doc << "\n" << describe(res);
    Events ev;
    bool in_type = false;
    for (const auto &e : res.events) {
        // The two stream events frame every document alike, so leaving them out keeps each case's
        // expected list down to its own statements.
        if (e == "stream_start" || e == "stream_end") continue;
        // Only a type_start tagged 7 opens a folded run; everything after its 13-byte prefix
        // "type_start 7 " becomes the entry, so "type_start 7 [uint:8,m] {m}" turns into "type
        // [uint:8,m] {m}".
        if (e.rfind("type_start 7 ", 0) == 0) {
            ev.push_back("type " + e.substr(13));
            in_type = true;
        } else if (in_type) {
            // Inside a run every event is dropped, and in_type turns false on the type_end itself,
            // so that event is dropped too and the next event is kept as it stands.
            in_type = e.rfind("type_end", 0) != 0;
        } else {
            ev.push_back(e);
        }
    }
    return ev;
}

// --- Accepted documents and their events -------------------------------------------------

struct AcceptCase {
    // Used as the gtest instance name, so it may hold only letters, digits and underscores.
    const char *name;
    // A std::string rather than a C string, so that cases built with the s suffix can carry NUL
    // bytes for octet streams.
    std::string doc;
    // The full expected list after folding; events_of output is compared as a whole, so an extra
    // or a missing event fails the case.
    Events events;
};

class Accepted : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(Accepted, GivesItsEvents) { EXPECT_EQ(events_of(GetParam().doc), GetParam().events); }

// In the expected events, bytes outside printable ASCII and the backslash appear as \xNN, so the
// tab, CR and LF in string_keeps_line_ends read as \x09, \x0D and \x0A.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Accepted,
    ::testing::Values(
        AcceptCase{"null_value", ".k=;", {"assign_start [k]", "data 9"}},
        AcceptCase{"typed_null", ".k=<uint:8>;", {"assign_start [k]", "type [uint:8]", "data 9"}},
        AcceptCase{"joined_strings", ".s=\"ab\" \"cd\";", {"assign_start [s]", "type [utf8]", "data 1 [abcd]"}},
        AcceptCase{"strings_joined_over_comment", ".s=\"ab\" # c\n \"cd\";", {"assign_start [s]", "type [utf8]", "data 1 [abcd]"}},
        AcceptCase{"comment_right_after_string", ".s=\"ab\"# c\n;", {"assign_start [s]", "type [utf8]", "data 1 [ab]"}},
        AcceptCase{"string_keeps_line_ends", ".s=\"a\tb\r\nc\";", {"assign_start [s]", "type [utf8]", "data 1 [a\\x09b\\x0D\\x0Ac]"}},
        AcceptCase{"escapes", ".s=\"\\\"\\\\\\f\\n\\r\\t\\v\";", {"assign_start [s]", "type [utf8]", "data 1 [\"\\x5C\\x0C\\x0A\\x0D\\x09\\x0B]"}},
        AcceptCase{"null_element", ".a=[1,,2];",
                   {"assign_start [a]", "array_row_start", "type [uint]", "data 5 [1]", "data 9", "data 5 [2]", "array_row_end"}},
        AcceptCase{"trailing_null_element", ".a=[1,];",
                   {"assign_start [a]", "array_row_start", "type [uint]", "data 5 [1]", "data 9", "array_row_end"}},
        AcceptCase{"empty_row", ".a=[];", {"assign_start [a]", "array_row_start", "array_row_end"}},
        AcceptCase{"empty_nested_row", ".b=[[]];",
                   {"assign_start [b]", "array_row_start", "array_row_start", "array_row_end", "array_row_end"}},
        AcceptCase{"rows", ".a=[1,2]/[3,4];",
                   {"assign_start [a]", "array_row_start", "type [uint]", "data 5 [1]", "data 5 [2]", "array_row_end",
                    "array_dim_start", "array_row_start", "data 5 [3]", "data 5 [4]", "array_row_end"}},
        AcceptCase{"next_array_has_its_own_rows", ".a=[1]/[2];.b=[1,2,3];",
                   {"assign_start [a]", "array_row_start", "type [uint]", "data 5 [1]", "array_row_end", "array_dim_start",
                    "array_row_start", "data 5 [2]", "array_row_end", "assign_start [b]", "array_row_start",
                    "type [uint]", "data 5 [1]", "data 5 [2]", "data 5 [3]", "array_row_end"}},
        AcceptCase{"nested_rows_differ", ".a=[[1,2],[3]];",
                   {"assign_start [a]", "array_row_start", "array_row_start", "type [uint]", "data 5 [1]", "data 5 [2]",
                    "array_row_end", "array_row_start", "data 5 [3]", "array_row_end", "array_row_end"}},
        AcceptCase{"array_strings_and_typed_elements", ".a=[\"x\",<uint:8>2,<bool>];",
                   {"assign_start [a]", "array_row_start", "type [utf8]", "data 6 [x]", "type [uint:8]", "data 5 [2]",
                    "type [bool]", "data 9", "array_row_end"}},
        AcceptCase{"comment_after_row", ".a=[1]# c\n;", {"assign_start [a]", "array_row_start", "type [uint]", "data 5 [1]", "array_row_end"}},
        AcceptCase{"struct", ".a={.b=5;};", {"assign_start [a]", "struct_open", "assign_start [b]", "type [uint]", "data 2 [5]", "struct_close"}},
        AcceptCase{"structs_in_array", ".a=[{},{.x=1;}];",
                   {"assign_start [a]", "array_row_start", "struct_open", "struct_close", "struct_open",
                    "assign_start [x]", "type [uint]", "data 2 [1]", "struct_close", "array_row_end"}},
        AcceptCase{"numbers_as_written", ".a=007;.b=1.;.c=1.e5;.d=-.5;.e=-0;.f=2E-3;",
                   {"assign_start [a]", "type [uint]", "data 2 [007]", "assign_start [b]", "type [float]", "data 2 [1.]",
                    "assign_start [c]", "type [float]", "data 2 [1.e5]", "assign_start [d]", "type [float]",
                    "data 2 [-.5]", "assign_start [e]", "type [sint]", "data 2 [-0]", "assign_start [f]",
                    "type [float]", "data 2 [2E-3]"}},
        AcceptCase{"datetime_literals",
                   V11 + ".d=2024-01-02;.t=2024-01-02T03:04:05.5Z;.o=0001-02-03T04:05:06.75-01:30;",
                   {"assign_start [d]", "type [datetime]", "data 2 [1704153600]", "assign_start [t]",
                    "type [datetime]", "data 2 [1704164645] frac=5", "assign_start [o]", "type [datetime]",
                    "data 2 [-62132725494] frac=75"}},
        AcceptCase{"symbols", ".a=true;.b=abc_d+e-f;.c=\xC3\xA9t\xC3\xA9;",
                   {"assign_start [a]", "type [bool]", "data 15 [true]", "assign_start [b]", "data 3 [abc_d+e-f]",
                    "assign_start [c]", "data 3 [\\xC3\\xA9t\\xC3\\xA9]"}},
        AcceptCase{"reference", ".r=&.a.b_2;", {"assign_start [r]", "data 4 [.a.b_2]"}},
        AcceptCase{"inline_unit", ".x=5 m;", {"assign_start [x]", "type [uint] {m}", "data 2 [5] {m}"}},
        AcceptCase{"inline_unit_after_string_and_blanks", ".x=\"5\"  kg\xC2\xB7m  ;", {"assign_start [x]", "type [utf8]", "data 1 [5] {kg\\xC2\\xB7m}"}},
        AcceptCase{"comment_inside_unit", ".x=5 kg#c\n*m;", {"assign_start [x]", "type [uint] {kg*m}", "data 2 [5] {kg*m}"}},
        AcceptCase{"annotation_blanks_and_comments", ".a=< # c\n uint : 8 , m >1;",
                   {"assign_start [a]", "type [uint:8,m] {m}", "data 2 [1] {m}"}},
        AcceptCase{"float_dec_one_word", ".a=<float_dec>1;",
                   {"assign_start [a]", "type [float_dec]", "data 2 [1]"}},
        AcceptCase{"octets", ".o=\0\x01\x02\0ab\x01\x01\0c\0;"s,
                   {"assign_start [o]", "octet_start", "data 8 [ab]", "data 8 [c]", "octet_end"}},
        AcceptCase{"octets_in_array", ".o=[\0\0,\0\x01\x01\0q\0];"s,
                   {"assign_start [o]", "array_row_start", "octet_start", "octet_end", "octet_start", "data 8 [q]",
                    "octet_end", "array_row_end"}},
        AcceptCase{"full_length_chunk", ".o=\0\x01\0\0"s + std::string(65536, 'z') + "\0;"s,
                   {"assign_start [o]", "octet_start", "data 8 [" + std::string(65536, 'z') + "]", "octet_end"}},
        AcceptCase{"escapes_after_1_1", V11 + ".s=\"\\x41\\xc3\\xA9\\u{1F600}\\u{e9}\";",
                   {"assign_start [s]", "type [utf8]", "data 1 [A\\xC3\\xA9\\xF0\\x9F\\x98\\x80\\xC3\\xA9]"}},
        AcceptCase{"reference_index_after_1_1", V11 + ".r=&.a[0][12].b;", {"assign_start [r]", "data 4 [.a[0][12].b]"}},
        AcceptCase{"version_2_opens_gates", "#!kelpix 2.0\n.s=\"\\x41\";", {"assign_start [s]", "type [utf8]", "data 1 [A]"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The annotation text as the lexer collects it: what the validator sees in
// the first type_start, before the text is parsed (it may then be refused).
TEST(GrammarAnnotationText, AsCollected) {
    // Each pair holds a document and the annotation text expected between the brackets of its
    // first type_start.
    const std::pair<std::string, std::string> cases[] = {
        {".a=<uint 8>1;", "uint8"},                            // blanks between words are dropped
        {".a=<float:64,ucum:kg m>1;", "float:64,ucum:kg m"},   // kept inside a namespaced code
        {".a=<uint:8,[a,b:c]>1;", "uint:8,[a,b:c]"},           // separators inside brackets
        {".a=< # c\n uint : 8 , m >1;", "uint:8,m"},
    };
    for (const auto &[doc, text] : cases) {
        // events_of cannot be used here, because it checks that the document is accepted and folds
        // type_start away; these cases look only at the raw text the lexer hands on.
        const auto res = klpx_test::read_mem_unverified(doc);
        // Index 2 follows stream_start and the assign_start of .a, so the assertion stops the test
        // before a shorter list would be read out of range.
        ASSERT_GE(res.events.size(), 3u) << doc << "\n" << describe(res);
        // Because it compares the raw event with its "type_start 7 [" prefix, a change to the
        // event format fails here as well as in events_of.
        EXPECT_EQ(res.events[2], "type_start 7 [" + text + "]") << doc;
    }
}

// --- Malformed documents: one per action family --------------------------------------------

struct RejectCase {
    // Used both as the instance name and, through operator<<, as the printed parameter.
    const char *name;
    std::string doc;
    // The single error the reader must report.
    error_code_t code;
    size_t offset;  // of the offending byte; line and column follow from it
    // Default flags unless a case needs limits() or text_only().
    klpx_read_flags_t flags = {};
};

// Without this, gtest would print the raw bytes of the parameter, NULs and 256-byte runs included,
// rather than the case name.
std::ostream &operator<<(std::ostream &os, const RejectCase &c) { return os << c.name; }

class Rejected : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Rejected, AtTheOffendingByte) {
    const RejectCase &c = GetParam();
    // The offending byte must lie inside the document; the loop below and the expected byte read
    // c.doc[c.offset].
    ASSERT_LT(c.offset, c.doc.size());
    uint64_t line = 1, column = 0;
    for (size_t i = 0; i <= c.offset; ++i) {
        if (c.doc[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    // A newline as the offending byte has already moved the count onto the next line; this puts it
    // back on the line it ends and expects column 1 for it.
    if (c.doc[c.offset] == '\n') --line, column = 1;
    const auto res = read_mem(c.doc, &c.flags);
    EXPECT_FALSE(res.ok);
    // A malformed document must give exactly one error, not a cascade of follow-on errors.
    ASSERT_EQ(res.errors.size(), 1u) << describe(res);
    // The expected report holds the code, the line and column derived above, the offending byte
    // and its offset.
    EXPECT_EQ(res.errors[0], (ErrorReport{c.code, line, column, static_cast<unsigned char>(c.doc[c.offset]), c.offset}))
        << describe(res);
}

// Limits small enough that short documents reach them: in string_too_long_joined, ".s=\"ab\"
// \"cd\";" is refused at offset 10, the 'd' that makes the joined string four bytes long against a
// limit of 3; in struct_nesting, the third '{' at offset 11 goes past the nesting limit of 2.
klpx_read_flags_t limits() {
    klpx_read_flags_t f{};
    f.max_identifier_length = 3;
    f.max_string_length = 3;
    f.max_struct_nesting = 2;
    f.max_array_nesting = 2;
    f.max_array_items = 3;
    return f;
}
// With text_only set, an octet stream opened by a NUL byte is refused with
// KLP_ERR_OCTET_STREAM_FORBIDDEN.
klpx_read_flags_t text_only() {
    klpx_read_flags_t f{};
    f.text_only = true;
    f.continue_on_error = true;  // refused octet streams are never recovered
    return f;
}

// The type and unit limits sit at 255 bytes: in annotation_too_long, ".a=<" and "uint:" take 9
// bytes, so offset 259 is the 251st 'x', making the collected text 256 bytes; in unit_too_long,
// ".a=1 " takes 5 bytes, so offset 260 is the 256th 'm'.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Rejected,
    ::testing::Values(
        RejectCase{"key_too_long", ".abcd=1;", KLP_ERR_IDENTIFIER_TOO_LONG, 4, limits()},
        RejectCase{"key_starts_with_digit", ".1=1;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 1},
        RejectCase{"key_with_c2_char", ".a\xC2\xA0=1;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 2},
        RejectCase{"blank_inside_key", ".a b=1;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 3},
        RejectCase{"empty_key", ".=1;", KLP_ERR_EMPTY_IDENTIFIER, 1},
        RejectCase{"statement_without_dot", "a=1;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 0},
        RejectCase{"string_too_long_joined", ".s=\"ab\" \"cd\";", KLP_ERR_STRING_TOO_LONG, 10, limits()},
        RejectCase{"string_escape_too_long", ".s=\"abc\\n\";", KLP_ERR_STRING_TOO_LONG, 8, limits()},
        RejectCase{"unknown_escape", ".s=\"\\q\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 5},
        RejectCase{"x_escape_before_1_1", ".s=\"\\x41\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 5},
        RejectCase{"u_escape_before_1_1", ".s=\"\\u{41}\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 5},
        RejectCase{"x_escape_bad_first_digit", V11 + ".s=\"\\xg1\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 19},
        RejectCase{"x_escape_bad_second_digit", V11 + ".s=\"\\x4g\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 20},
        RejectCase{"x_escape_control", V11 + ".s=\"\\x1F\";", KLP_ERR_UNEXPECTED_INPUT_BYTE, 20},
        RejectCase{"x_escape_bad_utf8", V11 + ".s=\"\\xC3\";", KLP_ERR_INVALID_UTF8_BYTE, 22},
        RejectCase{"x_escape_bad_utf8_in_array", V11 + ".s=[\"\\xff\"];", KLP_ERR_INVALID_UTF8_BYTE, 23},
        RejectCase{"u_escape_without_brace", V11 + ".s=\"\\u41\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 19},
        RejectCase{"u_escape_empty", V11 + ".s=\"\\u{}\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 20},
        RejectCase{"u_escape_seven_digits", V11 + ".s=\"\\u{1234567}\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 26},
        RejectCase{"u_escape_surrogate", V11 + ".s=\"\\u{D800}\";", KLP_ERR_INVALID_CODEPOINT, 24},
        RejectCase{"u_escape_above_range", V11 + ".s=\"\\u{110000}\";", KLP_ERR_INVALID_CODEPOINT, 26},
        RejectCase{"u_escape_control", V11 + ".s=\"\\u{7F}\";", KLP_ERR_UNEXPECTED_INPUT_BYTE, 22},
        RejectCase{"u_escape_bad_digit", V11 + ".s=\"\\u{4x}\";", KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 21},
        RejectCase{"symbol_after_string", ".s=\"a\"b;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 6},
        RejectCase{"hash_after_number", ".a=1#c\n;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"hash_after_symbol", ".a=x#c\n;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"unit_glued_to_number", ".x=5m;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"unit_in_array", ".a=[5 m];", KLP_ERR_UNEXPECTED_INPUT_BYTE, 6},
        RejectCase{"value_after_unit", ".x=5 m 6;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 7},
        RejectCase{"number_bad_exponent", ".a=1e;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 5},
        RejectCase{"lone_point", ".a=.;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"lone_minus", ".a=-;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"datetime_missing_day", ".d=2024-01-;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 11},
        RejectCase{"datetime_bad_offset", ".d=2024-01-02T03:04:05+01;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 25},
        RejectCase{"reference_without_dot", ".r=&a;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"reference_index_before_1_1", ".r=&.a[0];", KLP_ERR_UNEXPECTED_INPUT_BYTE, 6},
        RejectCase{"reference_name_after_index", V11 + ".r=&.a[0]b;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 22},
        RejectCase{"reference_empty_index", V11 + ".r=&.a[];", KLP_ERR_UNEXPECTED_INPUT_BYTE, 20},
        RejectCase{"struct_with_annotation", ".s=<uint:8>{};", KLP_ERR_TYPE_VALUE_MISMATCH, 11},
        RejectCase{"struct_nesting", ".a={.b={.c={};};};", KLP_ERR_STRUCT_NESTING_TOO_HIGH, 11, limits()},
        RejectCase{"close_at_top", ".a=1;}", KLP_ERR_ILLEGAL_STRUCT_CLOSE, 5},
        RejectCase{"statement_without_semicolon_in_struct", ".a={.b=1};", KLP_ERR_UNEXPECTED_INPUT_BYTE, 8},
        RejectCase{"array_nesting", ".a=[[[1]]];", KLP_ERR_ARRAY_NESTING_TOO_HIGH, 5, limits()},
        RejectCase{"array_items", ".a=[1,2,3,4];", KLP_ERR_TOO_MANY_ARRAY_ITEMS, 9, limits()},
        RejectCase{"array_items_count_openers", ".a=[[1],[2]];", KLP_ERR_TOO_MANY_ARRAY_ITEMS, 8, limits()},
        RejectCase{"array_not_closed", ".a=[1,2;", KLP_ERR_INCOMPLETE_KLPX_STREAM, 7},
        RejectCase{"comma_outside_array", ".a=1,2;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"bracket_outside_array", ".a=1];", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"comma_after_struct_in_array_level", ".a=[{.b=1,}];", KLP_ERR_UNEXPECTED_INPUT_BYTE, 9},
        RejectCase{"row_too_long", ".a=[1,2]/[3,4,5];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH, 13},
        RejectCase{"row_too_short", ".a=[1,2]/[3];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH, 11},
        RejectCase{"empty_row_then_element", ".a=[]/[1];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH, 8},
        RejectCase{"dim_without_row", ".a=[1]/2;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 7},
        RejectCase{"two_annotations", ".a=<uint:8><uint:8>1;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 11},
        RejectCase{"annotation_unknown_family", ".a=<int:8>1;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 4},
        RejectCase{"annotation_keyword_split", ".a=<ui nt>1;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 6},
        RejectCase{"annotation_float_split", ".a=<float _dec>1;", KLP_ERR_TYPE_PARAM_WHITESPACE, 10},
        RejectCase{"annotation_blank_in_word", ".a=<uint:8 x>1;", KLP_ERR_TYPE_PARAM_WHITESPACE, 11},
        RejectCase{"annotation_bad_byte", ".a=<uint:8|>1;", KLP_ERR_UNEXPECTED_INPUT_BYTE, 10},
        RejectCase{"annotation_too_long", ".a=<uint:" + std::string(251, 'x') + ">1;", KLP_ERR_TYPE_TOO_LONG, 259},
        RejectCase{"unit_too_long", ".a=1 " + std::string(256, 'm') + ";", KLP_ERR_UNIT_TOO_LONG, 260},
        RejectCase{"octets_text_only", ".o=\0\0;"s, KLP_ERR_OCTET_STREAM_FORBIDDEN, 3, text_only()}),
    [](const auto &info) { return std::string(info.param.name); });

// Keys are checked at the limit and one byte past it, both for a set limit and for the default
// one.
TEST(GrammarLimits, KeyOfExactlyTheLimit) {
    klpx_read_flags_t f{};
    // Any value that fits the flag's width works here; the expression gives 244, which is the
    // length of key below.
    f.max_identifier_length = 300 % 256 + 200;  // 244
    const std::string key(244, 'k');
    EXPECT_TRUE(read_mem("." + key + "=1;", &f).ok);
    // The 245th byte of the key goes past the limit; .last holds the error reported last.
    EXPECT_EQ(read_mem("." + key + "k=1;", &f).last.code, KLP_ERR_IDENTIFIER_TOO_LONG);
    // The default limit is 255 bytes.
    EXPECT_TRUE(read_mem("." + std::string(255, 'k') + "=1;").ok);
    // One byte past the default limit of 255.
    EXPECT_EQ(read_mem("." + std::string(256, 'k') + "=1;").last.code, KLP_ERR_IDENTIFIER_TOO_LONG);
}

// With a limit of 2, two arrays of two items each pass, because the count starts again at each
// assignment outside arrays.
TEST(GrammarLimits, ArrayItemsCountFromTheLastAssignmentOutsideArrays) {
    klpx_read_flags_t f{};
    f.max_array_items = 2;
    EXPECT_TRUE(read_mem(".a=[1,2];.b=[1,2];", &f).ok);
    // Statements inside a struct element of an array do not restart the count.
    EXPECT_EQ(read_mem(".a=[{.b=[1];},2];", &f).last.code, KLP_ERR_TOO_MANY_ARRAY_ITEMS);
}

// Three levels of structs and three of arrays stay within a limit of 3; a fourth array level is
// refused.
TEST(GrammarLimits, NestingOfExactlyTheLimit) {
    klpx_read_flags_t f{};
    f.max_struct_nesting = 3;
    f.max_array_nesting = 3;
    EXPECT_TRUE(read_mem(".a={.b={.c={};};};.d=[[[1]]];", &f).ok);
    // Only the array side is checked past the limit; going past the struct limit is covered by
    // struct_nesting in the rejected cases.
    EXPECT_EQ(read_mem(".a=[[[[1]]]];", &f).last.code, KLP_ERR_ARRAY_NESTING_TOO_HIGH);
}

}  // namespace
