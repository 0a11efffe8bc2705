// Reading on after errors (continue_on_error): every error is reported once,
// the statement it happened in is dropped, input is skipped to the next ';'
// or key at bracket depth 0 (strings, escapes and comments followed), what
// the dropped text left open is closed with its events, and the counters
// say how often and how much was skipped. The same document read without
// continue_on_error stops at the first error; read in any split it gives
// the same result.
#include "reader_harness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using klpx_test::describe;
using klpx_test::ReadResult;
using klpx_test::read_mem;

namespace {

using namespace std::string_literals;
using Events = std::vector<std::string>;

// Version line for cases that need 1.1 features. Its 13 bytes shift every later offset: in
// hex_escape_digit the 'g' sits at offset 7 of its statement and is reported at 20.
const std::string V11 = "#!kelpix 1.1\n";

// Events without stream_start and stream_end; a run of type events is
// folded into "type <text of its type_start>".
Events compact(const ReadResult &res) {
    // Keeps the remaining events in their original order, so a case compares only what its
    // statements produced.
    Events ev;
    for (const auto &e : res.events) {
        if (e == "stream_start" || e == "stream_end") continue;
        // The prefix "type_start 7 " is 13 bytes long, which is why the kept text starts at 13.
        // Every other event beginning with "type_" is dropped, including a type_start whose second
        // field differs, so a run of type events collapses to the one folded line.
        if (e.rfind("type_start 7 ", 0) == 0)
            ev.push_back("type " + e.substr(13));
        else if (e.rfind("type_", 0) != 0)
            ev.push_back(e);
    }
    return ev;
}

// One expected error: its code and the byte offset the reader reports for it.
struct Err {
    error_code_t code;
    uint64_t offset;
};

// One parameter set: the document, its errors in report order, the compacted events, the recovery
// and skipped-byte counters, whether the read ends successfully, and extra read flags. ok defaults
// to true and flags to all-zero, so most cases give only the first six fields.
struct Case {
    const char *name;
    std::string doc;
    std::vector<Err> errors;  // as reported, in order
    Events events;
    uint64_t recoveries, skipped;
    bool ok = true;
    klpx_read_flags_t flags{};
};

// Lets gtest print a parameter by its name instead of dumping the struct, which holds raw document
// bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Builds flags that set only the three given limits and leave every other field zero-initialized.
// The cases pass 0 for the limits they do not exercise.
klpx_read_flags_t limits(uint16_t ident, uint8_t arrays, uint8_t structs) {
    klpx_read_flags_t f{};
    f.max_identifier_length = ident;
    f.max_array_nesting = arrays;
    f.max_struct_nesting = structs;
    return f;
}

// Events of the trailing statement .b=1; that most cases end with. After a recovery this shows
// that reading resumed and the next statement came through whole.
const Events B1 = {"assign_start [b]", "type [uint]", "data 2 [1]"};
// Takes the first list by value, so results can be built from temporaries and nested, as in
// inside_struct.
Events plus(Events a, const Events &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Recovery : public ::testing::TestWithParam<Case> {};

// Forces continue_on_error on top of the case's own flags. It then checks the errors, the
// compacted events and both counters against the case.
TEST_P(Recovery, ReportsDropsAndResumes) {
    const Case &c = GetParam();
    klpx_read_flags_t f = c.flags;
    f.continue_on_error = true;
    const ReadResult res = read_mem(c.doc, &f);
    SCOPED_TRACE(describe(res));
    EXPECT_EQ(res.ok, c.ok);
    // Stops on a count mismatch, so the loop below never indexes past either vector.
    ASSERT_EQ(res.errors.size(), c.errors.size());
    for (size_t i = 0; i < c.errors.size(); ++i) {
        EXPECT_EQ(res.errors[i].code, c.errors[i].code) << i;
        EXPECT_EQ(res.errors[i].offset, c.errors[i].offset) << i;
    }
    EXPECT_EQ(compact(res), c.events);
    EXPECT_EQ(res.recoveries, c.recoveries);
    EXPECT_EQ(res.skipped, c.skipped);
    // Only cases marked ok end the read successfully. The two cases that end while skipping keep
    // their last error.
    if (c.ok) {
        // A read that recovered ends clean: no error left, no position.
        EXPECT_EQ(res.last.code, KLP_ERR_NONE);
        EXPECT_EQ(res.last.line, 0u);
        EXPECT_EQ(res.last.offset, 0u);
    }
}

// Recovery must give the same result under any split. Feeding one byte per call and pulling
// through a one-byte buffer must both match the whole-memory read, including errors, events and
// counters.
TEST_P(Recovery, SameResultFedByteByByteAndPulled) {
    const Case &c = GetParam();
    klpx_read_flags_t f = c.flags;
    f.continue_on_error = true;
    const ReadResult whole = read_mem(c.doc, &f);
    // doc.size() pieces of length one, so every byte arrives in its own feed call.
    const ReadResult fed = klpx_test::read_feed(c.doc, std::vector<size_t>(c.doc.size(), 1), &f);
    const ReadResult pulled = klpx_test::read_pull(c.doc, 1, &f);
    EXPECT_TRUE(fed == whole) << "whole:\n" << describe(whole) << "fed:\n" << describe(fed);
    EXPECT_TRUE(pulled == whole) << "whole:\n" << describe(whole) << "pulled:\n" << describe(pulled);
}

// Uses the case's flags unchanged, so continue_on_error stays at its zero default. Every case
// therefore needs at least one expected error, because errors[0] is read unconditionally.
TEST_P(Recovery, StopsAtTheFirstErrorWithoutContinueOnError) {
    const Case &c = GetParam();
    const ReadResult res = read_mem(c.doc, &c.flags);
    SCOPED_TRACE(describe(res));
    EXPECT_FALSE(res.ok);
    ASSERT_EQ(res.errors.size(), 1u);
    EXPECT_EQ(res.errors[0].code, c.errors[0].code);
    EXPECT_EQ(res.errors[0].offset, c.errors[0].offset);
    // Without recovery the first error is also the last one, so the last-error record must equal
    // it field for field.
    EXPECT_EQ(res.last, res.errors[0]);
    // No recovery ran, so nothing may be counted as skipped.
    EXPECT_EQ(res.recoveries, 0u);
    EXPECT_EQ(res.skipped, 0u);
}

// Short name for the error most cases expect.
constexpr error_code_t UIB = KLP_ERR_UNEXPECTED_INPUT_BYTE;

// Each Case gives a name, document, errors, events, recoveries and skipped count, and optionally
// ok and flags. In at_semicolon, for example, ".a=1x;" fails at the 'x' at offset 4. The token 1x
// therefore yields no data for a, reading resumes after the ';', and .b=1; comes through as B1.
// The lambda names each instantiation after its case.
INSTANTIATE_TEST_SUITE_P(
    Reader, Recovery,
    ::testing::Values(
        // --- where reading resumes ---
        Case{"at_semicolon", ".a=1x;.b=1;", {{UIB, 4}}, plus({"assign_start [a]"}, B1), 1, 1},
        Case{"at_key", ".a=!.b=1;", {{UIB, 3}}, plus({"assign_start [a]"}, B1), 1, 1},
        Case{"error_byte_is_semicolon", ".a=[1,2;.b=1;", {{KLP_ERR_INCOMPLETE_KLPX_STREAM, 7}},
             plus({"assign_start [a]", "array_row_start", "type [uint]", "data 5 [1]", "array_row_end"}, B1), 1, 0},
        Case{"several_statements", ".a=!;.b=?;.c=3;", {{UIB, 3}, {UIB, 8}},
             {"assign_start [a]", "assign_start [b]", "assign_start [c]", "type [uint]", "data 2 [3]"}, 2, 2},
        Case{"inside_struct", ".s={.a=!;.b=1;};", {{UIB, 7}},
             plus(plus({"assign_start [s]", "struct_open", "assign_start [a]"}, B1), {"struct_close"}), 1, 1},
        // --- what is closed ---
        Case{"own_array_at_entry", ".a=[1,2,!];.b=1;", {{UIB, 8}},
             plus({"assign_start [a]", "array_row_start", "type [uint]", "data 5 [1]", "data 5 [2]", "array_row_end"},
                  B1),
             1, 2},
        // Rows closed by recovery carry the type and unit in force.
        Case{"row_end_keeps_annotation_unit", ".a=<uint:8,m>[1,!];.b=1;", {{UIB, 16}},
             plus({"assign_start [a]", "type [uint:8,m] {m}", "array_row_start {m}", "data 5 [1] {m}",
                   "array_row_end {m}"},
                  B1),
             1, 2},
        Case{"nested_rows_at_entry", ".a=[[1,2]/[3,!]];.b=1;", {{UIB, 13}},
             plus({"assign_start [a]", "array_row_start", "array_row_start", "type [uint]", "data 5 [1]",
                   "data 5 [2]", "array_row_end", "array_dim_start", "array_row_start", "data 5 [3]",
                   "array_row_end", "array_row_end"},
                  B1),
             1, 3},
        Case{"skipped_brace_closes_struct", ".s={.a=!};.b=1;", {{UIB, 7}},
             plus({"assign_start [s]", "struct_open", "assign_start [a]", "struct_close"}, B1), 1, 2},
        Case{"struct_element_then_bracket", ".a=[1,{.b=!}, 2];.c=1;", {{UIB, 10}},
             {"assign_start [a]", "array_row_start", "type [uint]", "data 5 [1]", "struct_open", "assign_start [b]",
              "struct_close", "array_row_end", "assign_start [c]", "type [uint]", "data 2 [1]"},
             1, 6},
        Case{"struct_element_then_semicolon", ".a=[{.b=!};.c=1;", {{UIB, 8}},
             {"assign_start [a]", "array_row_start", "struct_open", "assign_start [b]", "struct_close",
              "array_row_end", "assign_start [c]", "type [uint]", "data 2 [1]"},
             1, 2},
        Case{"brace_at_top_level", ".a=1;}.b=1;", {{KLP_ERR_ILLEGAL_STRUCT_CLOSE, 5}},
             plus({"assign_start [a]", "type [uint]", "data 2 [1]"}, B1), 1, 1},
        Case{"bracket_outside_array", ".a=1];.b=1;", {{UIB, 4}}, plus({"assign_start [a]"}, B1), 1, 1},
        // --- what is skipped ---
        Case{"braces_in_skipped_text", ".a=x{.b=1;};.c=2;", {{UIB, 4}},
             {"assign_start [a]", "assign_start [c]", "type [uint]", "data 2 [2]"}, 1, 7},
        Case{"brackets_in_skipped_text", ".a=x[1;2];.b=1;", {{UIB, 4}}, plus({"assign_start [a]"}, B1), 1, 5},
        Case{"error_inside_string", ".a=\"\\q;x\";.b=1;", {{KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 5}},
             plus({"assign_start [a]"}, B1), 1, 4},
        Case{"string_in_skipped_text", ".a=!\"\\\";.c=1;\";.b=1;", {{UIB, 3}}, plus({"assign_start [a]"}, B1), 1,
             11},
        Case{"comment_in_skipped_text", ".a=! # x;.y\n .b=1;", {{UIB, 3}}, plus({"assign_start [a]"}, B1), 1, 10},
        Case{"adjacent_strings_and_comment", ".a=\"\\q\" \"x;y\" # c;\n;.b=1;",
             {{KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 5}}, plus({"assign_start [a]"}, B1), 1, 14},
        Case{"hex_escape_digit", V11 + ".a=\"\\x4g;\";.b=1;", {{KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 20}},
             plus({"assign_start [a]"}, B1), 1, 3},
        Case{"hex_escape_cut_by_quote", V11 + ".a=\"\\x4\";.b=1;", {{KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE, 20}},
             plus({"assign_start [a]"}, B1), 1, 1},
        // --- a '.' inside a token never starts a key ---
        Case{"dots_of_reference", ".a=! &.b.c;.d=1;", {{UIB, 3}},
             {"assign_start [a]", "assign_start [d]", "type [uint]", "data 2 [1]"}, 1, 7},
        Case{"dot_of_unit", ".a=! 5 kg.m;.b=1;", {{UIB, 3}}, plus({"assign_start [a]"}, B1), 1, 8},
        Case{"dot_of_number", ".a=! 1.e5;.b=1;", {{UIB, 3}}, plus({"assign_start [a]"}, B1), 1, 6},
        Case{"dot_after_token_byte", ".a=1x.b=2;.c=1;", {{UIB, 4}},
             {"assign_start [a]", "assign_start [c]", "type [uint]", "data 2 [1]"}, 1, 5},
        Case{"dot_after_multibyte_letter", ".a=! &.\xC3\xA9.b;.c=1;", {{UIB, 3}},
             {"assign_start [a]", "assign_start [c]", "type [uint]", "data 2 [1]"}, 1, 8},
        // --- UTF-8 ---
        Case{"utf8_cut_by_brace", ".a=x\xC3{.b=1;};.c=2;", {{KLP_ERR_INVALID_UTF8_BYTE, 5}},
             {"assign_start [a]", "assign_start [c]", "type [uint]", "data 2 [2]"}, 1, 7},
        Case{"utf8_cut_by_bracket", ".a=x\xC3[1;2];.b=1;", {{KLP_ERR_INVALID_UTF8_BYTE, 5}},
             plus({"assign_start [a]"}, B1), 1, 5},
        Case{"utf8_cut_by_quote_in_string", ".a=\"x\xC3\";.b=1;", {{KLP_ERR_INVALID_UTF8_BYTE, 6}},
             plus({"assign_start [a]"}, B1), 1, 1},
        Case{"utf8_cut_by_semicolon", ".a=x\xC3;.b=1;", {{KLP_ERR_INVALID_UTF8_BYTE, 5}},
             plus({"assign_start [a]"}, B1), 1, 0},
        // The broken character still belongs to the token before the '.'.
        Case{"utf8_cut_by_dot", ".a=x\xC3.b=1;.c=1;", {{KLP_ERR_INVALID_UTF8_BYTE, 5}},
             {"assign_start [a]", "assign_start [c]", "type [uint]", "data 2 [1]"}, 1, 4},
        Case{"semicolon_after_failing_lead_byte", ".a=1\xC3; .b=1;", {{UIB, 4}}, plus({"assign_start [a]"}, B1), 1,
             1},
        Case{"quote_after_stray_lead_in_skipped_string", ".a=!\"\xC3\";.b=1;", {{UIB, 3}},
             plus({"assign_start [a]"}, B1), 1, 4},
        Case{"key_resumed_with_multibyte_letter", ".a=! .\xC3\xA9=1;", {{UIB, 3}},
             {"assign_start [a]", "assign_start [\\xC3\\xA9]", "type [uint]", "data 2 [1]"}, 1, 2},
        Case{"multibyte_error_byte", ".a=1\xC3\xA9;.b=!;", {{UIB, 4}, {UIB, 10}},
             {"assign_start [a]", "assign_start [b]"}, 2, 3},
        // --- the document head and comments ---
        Case{"malformed_directive", "#!kelpix 1.x\n.b=1;", {{KLP_ERR_INVALID_SPEC_VERSION, 12}}, B1, 1, 1},
        Case{"control_byte_in_first_comment", "#!kelpix\x01 1.1\n.r=&.a[0];",
             {{UIB, 8}, {UIB, 20}}, {"assign_start [r]"}, 2, 4},
        Case{"control_byte_in_comment", ".a=1;\n#x\x01y\n.b=1;", {{UIB, 8}},
             plus({"assign_start [a]", "type [uint]", "data 2 [1]"}, B1), 1, 1},
        // --- limits and validator errors ---
        Case{"identifier_limit", ".abc=1;.b=1;", {{KLP_ERR_IDENTIFIER_TOO_LONG, 3}}, B1, 1, 3, true,
             limits(2, 0, 0)},
        Case{"array_nesting_limit", ".a=[[[1]]];.b=1;", {{KLP_ERR_ARRAY_NESTING_TOO_HIGH, 5}},
             plus({"assign_start [a]", "array_row_start", "array_row_start", "array_row_end", "array_row_end"}, B1),
             1, 5, true, limits(0, 2, 0)},
        Case{"struct_nesting_limit", ".s={.t={.u=1;};};.b=1;", {{KLP_ERR_STRUCT_NESTING_TOO_HIGH, 7}},
             plus({"assign_start [s]", "struct_open", "assign_start [t]", "struct_close"}, B1), 1, 7, true,
             limits(0, 0, 1)},
        Case{"unit_error", ".a=5 qqq;.b=1;", {{KLP_ERR_UNIT_ILLEGAL, 8}}, plus({"assign_start [a]"}, B1), 1, 0},
        Case{"annotation_unit_error", ".a=<uint:x>1;.b=1;", {{KLP_ERR_UNIT_ILLEGAL, 10}},
             plus({"assign_start [a]", "type [uint:x]"}, B1), 1, 2},
        // --- the end of input while skipping ---
        Case{"ends_while_skipping", ".a=!", {{UIB, 3}, {KLP_ERR_INCOMPLETE_KLPX_STREAM, 4}}, {"assign_start [a]"},
             1, 1, false},
        Case{"ends_in_skipped_string", ".a=!\";.b=1;", {{UIB, 3}, {KLP_ERR_INCOMPLETE_KLPX_STREAM, 11}},
             {"assign_start [a]"}, 1, 8, false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- recovery that cannot go on ------------------------------------------------------------

struct Refuser {
    // Name of the single event the callback rejects; every other event is accepted.
    std::string refuse;  // the event name to refuse
    // Names of all delivered events in order, including the refused one.
    std::vector<std::string> seen;
};

// Records the event before deciding, so the last entry of seen is the event whose refusal ended
// the read.
bool refusing(void *ud, klpx_event_t ev, const klpx_data_t *) {
    auto *r = static_cast<Refuser *>(ud);
    const std::string name = klpx_test::event_name(ev);
    r->seen.push_back(name);
    return name != r->refuse;
}

// What a refused read produced: the overall result, every error code reported, and the events
// seen.
struct Outcome {
    bool ok;
    std::vector<error_code_t> codes;
    std::vector<std::string> seen;
};

// Keeps only the code. The position arguments are ignored because these tests check codes alone.
void record_error(void *ud, error_code_t code, uint64_t, uint64_t, uint32_t, uint64_t) {
    static_cast<std::vector<error_code_t> *>(ud)->push_back(code);
}

// Runs one read with recovery on, refusing the named event. The flags carry a single userdata
// pointer, so both recorders travel in a local struct. The captureless lambdas convert to plain
// function pointers and unpack that struct.
Outcome run_refusing(const std::string &doc, const std::string &refuse) {
    Refuser rf{refuse, {}};
    std::vector<error_code_t> codes;
    struct Both {
        Refuser *rf;
        std::vector<error_code_t> *codes;
    } both{&rf, &codes};
    klpx_read_flags_t f{};
    f.continue_on_error = true;
    f.userdata = &both;
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
        return refusing(static_cast<Both *>(ud)->rf, ev, d);
    };
    f.on_error = [](void *ud, error_code_t code, uint64_t l, uint64_t c, uint32_t b, uint64_t o) {
        record_error(static_cast<Both *>(ud)->codes, code, l, c, b, o);
    };
    klpx_reader_t *r = klpx_reader_create();
    // The && skips klpx_read when opening fails, leaving ok false.
    bool ok = klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f) && klpx_read(r);
    klpx_reader_destroy(r);
    return {ok, codes, rf.seen};
}

// In each case recovery starts at '!', and the refused event is one that recovery emits to close
// what the dropped text left open. Refusing it must end the read with a callback-failure error
// after the byte error, not be passed over.
TEST(RecoveryRefused, EventsClosingTheDroppedTextEndTheRead) {
    const struct {
        const char *doc;
        const char *refuse;
    } cases[] = {
        {".a=[1,!];.b=1;", "array_row_end"},      // closed when recovery starts
        {".a=[{.b=!}];.c=1;", "struct_close"},    // a skipped '}'
        {".a=[{.b=!}];.c=1;", "array_row_end"},   // a skipped ']'
        {".a=[{.b=!};.c=1;", "array_row_end"},    // closed when recovery ends
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.doc);
        const Outcome o = run_refusing(c.doc, c.refuse);
        EXPECT_FALSE(o.ok);
        ASSERT_EQ(o.codes.size(), 2u);
        EXPECT_EQ(o.codes[0], UIB);
        EXPECT_EQ(o.codes[1], KLP_ERR_SCANNER_CALLBACK_FAILED);
        EXPECT_EQ(o.seen.back(), c.refuse);
    }
}

// Recovery must not hide errors that end the read. A NUL byte under text_only, and a malformed
// version line under strict_version, each stop the read with one error. The malformed_directive
// case recovers from the same version line when strict_version is off.
TEST(RecoveryRefused, FatalCodesAreNeverRecovered) {
    klpx_read_flags_t f{};
    f.continue_on_error = true;
    f.text_only = true;
    // The s suffix builds a std::string from the full literal. Without it, the embedded NUL bytes
    // would cut the document short at ".a=".
    auto res = read_mem(".a=\0\x00;.b=1;"s, &f);
    EXPECT_FALSE(res.ok);
    ASSERT_EQ(res.errors.size(), 1u);
    EXPECT_EQ(res.errors[0].code, KLP_ERR_OCTET_STREAM_FORBIDDEN);
    EXPECT_EQ(res.recoveries, 0u);

    // Resets the flags so that text_only does not carry into the second read.
    f = klpx_read_flags_t{};
    f.continue_on_error = true;
    f.strict_version = true;
    res = read_mem("#!kelpix 1.x\n.b=1;", &f);
    EXPECT_FALSE(res.ok);
    ASSERT_EQ(res.errors.size(), 1u);
    EXPECT_EQ(res.errors[0].code, KLP_ERR_INVALID_SPEC_VERSION);
}

// Counters belong to one read. After a recovered read that fails at the end of input, opening a
// new document on the same reader must start both counters from zero.
TEST(RecoveryState, ReaderReopensCleanAfterARecoveredRead) {
    klpx_read_flags_t f{};
    f.continue_on_error = true;
    klpx_reader_t *r = klpx_reader_create();
    // Ends inside the skip that follows '!', with two rows still open.
    const std::string bad = ".a=[[1,!";
    ASSERT_TRUE(klpx_open_read_mem(r, bad.data(), bad.size(), nullptr, 0, &f));
    EXPECT_FALSE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_recovery_count(r), 1u);
    const std::string good = ".a=[[1,2]/[3,4]];";
    ASSERT_TRUE(klpx_open_read_mem(r, good.data(), good.size(), nullptr, 0, &f));
    EXPECT_TRUE(klpx_read(r));
    EXPECT_EQ(klpx_reader_get_recovery_count(r), 0u);
    EXPECT_EQ(klpx_reader_get_skipped_bytes(r), 0u);
    klpx_reader_destroy(r);
}

}  // namespace
