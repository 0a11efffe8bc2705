// The writer's event checks: which events may come when, the checks of
// keys, values, annotations and units, with the exact text written before a
// refusal and the output offset of every error.
#include "klp_writer.h"
#include "writer_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace klpx_wtest;

// Runs table-driven checks on the writer: each case feeds a sequence of Ev records to write_events
// and compares the result with the written text, or with "FAIL <error> @<offset> [text]" when the
// writer refuses an event. The small builders below wrap the writer_run.h helpers into the
// structural, value and type-annotation events the tables need. Case bundles a sequence, its
// expected string and optional RunOpts, and run_cases runs them one after another. The later tests
// call the C API directly, through MemWriter, a counting callback sink and an on_event recorder,
// to check version headers, sticky errors, finish and flush, octet chunk limits and the event
// callback.
const value_type_spec_t kU8 = ty(KLP_FAMILY_UINT, 8);
const value_type_spec_t kUint = ty(KLP_FAMILY_UINT);

// A bare structural event with no token or text, used for stream, octet and similar markers.
Ev ev(klpx_event_t e) { return structural(e); }
// Builds an array-number token, not a plain number; with the default empty type and null unit, the
// Rows cases show the element taking the type and unit of an enclosing row annotation.
Ev anum(const std::string &t, value_type_spec_t ty_ = {}, const char *unit = nullptr) {
    return value(KLP_TOKEN_ARR_NUMBER, t, ty_, unit);
}
Ev sym(const std::string &t) { return value(KLP_TOKEN_SYMBOL, t); }
Ev ref(const std::string &t) { return value(KLP_TOKEN_REFERENCE, t); }
Ev boolean(const std::string &t) { return value(KLP_TOKEN_BOOL, t); }
// The type spec rides on the start event; tfamily and tend reuse this record and change only ev,
// so all three carry KLP_TOKEN_TYPE and the same spec.
Ev tstart(value_type_spec_t t) {
    Ev e = structural(KLPX_EV_TYPE_START);
    e.token = KLP_TOKEN_TYPE;
    e.type = t;
    return e;
}
Ev tfamily(value_type_spec_t t) {
    Ev e = tstart(t);
    e.ev = KLPX_EV_TYPE_FAMILY;
    return e;
}
// Defaults to an empty spec, so a bare tend() closes an annotation without restating its type.
Ev tend(value_type_spec_t t = {}) {
    Ev e = tstart(t);
    e.ev = KLPX_EV_TYPE_END;
    return e;
}
// Shared structural events, copied into each Seq that uses them; kDim between two rows is written
// as '/'.
const Ev kRow = structural(KLPX_EV_ARRAY_ROW_START);
const Ev kRowEnd = structural(KLPX_EV_ARRAY_ROW_END);
const Ev kDim = structural(KLPX_EV_ARRAY_DIM_START);
const Ev kOpen = structural(KLPX_EV_STRUCT_OPEN);
const Ev kClose = structural(KLPX_EV_STRUCT_CLOSE);

struct Case {
    const char *name;
    Seq events;
    std::string expected;  // text, or "FAIL <name> @<offset> [text]"
    // Default options write no version line; cases that pass version() get output starting with
    // "#!kelpix M.N\n", whose 13 bytes are counted in every offset, e.g. a refusal right after
    // ".a=" under 1.0 reports @16.
    RunOpts opts{};
};

// EXPECT_EQ keeps going after a mismatch, so every case in the table runs; SCOPED_TRACE labels
// each failure with its case name.
void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_events(c.events, c.opts), c.expected);
    }
}

// Only major and minor are set; every other option keeps its default.
RunOpts version(int major, int minor) {
    RunOpts o;
    o.major = major;
    o.minor = minor;
    return o;
}

// In every FAIL string the offset equals the length of the bracketed text, the bytes written
// before the refusal: ".a=1" gives @4, ".a=[[],1" gives @8. A refused event writes nothing of its
// own.
TEST(WriterGrammar, EventsOutOfPlace) {
    // The first case is the passing baseline for the sequences below: a nested struct, an
    // annotated number and a two-row array joined by a dimension.
    run_cases({
        {"sample", Seq{key("a"), kOpen, key("b")} + ann(kU8, {width(kU8)}) +
                       Seq{num("5", kU8), kClose, key("d"), kRow, anum("1"), anum("2"), kRowEnd, kDim, kRow,
                           anum("3"), anum("4"), kRowEnd},
         ".a={.b=<uint:8>5;};.d=[1,2]/[3,4];"},
        {"second stream_start", {ev(KLPX_EV_STREAM_START), key("a"), num("1"), ev(KLPX_EV_STREAM_START)},
         "FAIL invalid_argument @4 [.a=1]"},
        {"stream_end with an open struct", {key("a"), kOpen, ev(KLPX_EV_STREAM_END)},
         "FAIL unknown_token_type @4 [.a={]"},
        {"event after stream_end", {key("a"), num("1"), ev(KLPX_EV_STREAM_END), key("b")},
         "FAIL unknown_token_type @4 [.a=1]"},
        {"assign_start directly in a row", {key("a"), kRow, key("b")}, "FAIL unknown_token_type @4 [.a=[]"},
        {"two values for one key", {key("a"), num("1"), num("2")}, "FAIL unknown_token_type @4 [.a=1]"},
        {"value without key", {num("1")}, "FAIL unknown_token_type @0 []"},
        {"struct_close without struct", {key("a"), num("1"), kClose}, "FAIL unknown_token_type @4 [.a=1]"},
        {"row end without row", {key("a"), num("1"), kRowEnd}, "FAIL unknown_token_type @4 [.a=1]"},
        {"dimension before any row end", {key("a"), kRow, kDim}, "FAIL unknown_token_type @4 [.a=[]"},
        {"dimension after a value, not a row end", {key("a"), kRow, kRow, kRowEnd, anum("1"), kDim},
         "FAIL unknown_token_type @8 [.a=[[],1]"},
        {"dimension after the statement moved on", {key("a"), kRow, kRowEnd, key("b"), kDim},
         "FAIL unknown_token_type @9 [.a=[];.b=]"},
        {"only a row after a dimension", {key("a"), kRow, kRowEnd, kDim, anum("1")},
         "FAIL unknown_token_type @6 [.a=[]/]"},
        {"data that is no value token", {key("a"), value(KLP_TOKEN_IDENTIFIER, "x")},
         "FAIL unknown_token_type @3 [.a=]"},
        {"octets outside a stream", {key("a"), chunk("x")}, "FAIL unknown_token_type @3 [.a=]"},
        {"key inside an octet stream", {key("a"), ev(KLPX_EV_OCTET_START), key("b")},
         std::string("FAIL unknown_token_type @4 [.a=") + '\0' + "]"},
        {"after an annotation only a value", Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{key("b")},
         "FAIL unknown_token_type @11 [.a=<uint:8>]"},
    });
}

// The offsets show how far an annotation gets before it is refused: "<" is written at type start,
// the family name when the family arrives, and each parameter after it, so a parameter before the
// family stops at "<" (@4) and a second family stops after "<uint" (@8).
TEST(WriterGrammar, AnnotationShape) {
    // The last case passes width, unit and q in that order, and the text shows them in the same
    // order as "32,m,q8".
    run_cases({
        {"no family", {key("a"), tstart(kUint), tend()}, "FAIL unknown_token_type @4 [.a=<]"},
        {"parameter before the family", {key("a"), tstart(kU8), width(kU8), tfamily(kU8)},
         "FAIL unknown_token_type @4 [.a=<]"},
        {"second family", {key("a"), tstart(kU8), tfamily(kU8), tfamily(kU8)},
         "FAIL unknown_token_type @8 [.a=<uint]"},
        {"width after a base",
         {key("a"), tstart(ty(KLP_FAMILY_UINT, 0, 16)), tfamily(kUint), base(ty(KLP_FAMILY_UINT, 0, 16)), width(kU8)},
         "FAIL illegal_value_type @12 [.a=<uint:_16]"},
        {"second width", {key("a"), tstart(kU8), tfamily(kU8), width(kU8), width(kU8)},
         "FAIL illegal_value_type @10 [.a=<uint:8]"},
        {"q after a q on float_fix",
         {key("a"), tstart(ty(KLP_FAMILY_FLOAT_FIX, 0, 8)), tfamily(ty(KLP_FAMILY_FLOAT_FIX)),
          q(ty(KLP_FAMILY_FLOAT_FIX, 0, 8)), q(ty(KLP_FAMILY_FLOAT_FIX, 0, 8))},
         "FAIL illegal_value_type @16 [.a=<float_fix:q8]"},
        {"base on float_fix",
         {key("a"), tstart(ty(KLP_FAMILY_FLOAT_FIX)), tfamily(ty(KLP_FAMILY_FLOAT_FIX)),
          base(ty(KLP_FAMILY_FLOAT_FIX, 0, 10))},
         "FAIL illegal_value_type @13 [.a=<float_fix]"},
        {"q on uint", {key("a"), tstart(kUint), tfamily(kUint), q(kUint)}, "FAIL illegal_value_type @8 [.a=<uint]"},
        {"unit on utf8",
         {key("a"), tstart(ty(KLP_FAMILY_UTF8)), tfamily(ty(KLP_FAMILY_UTF8)),
          unit_param(ty(KLP_FAMILY_UTF8), "no_unit")},
         "FAIL illegal_value_type @8 [.a=<utf8]"},
        {"width on bool", {key("a"), tstart(ty(KLP_FAMILY_BOOL)), tfamily(ty(KLP_FAMILY_BOOL)), width(kU8)},
         "FAIL illegal_value_type @8 [.a=<bool]"},
        {"family none", Seq{key("a")} + ann(ty(KLP_FAMILY_NONE)), "FAIL illegal_value_type @3 [.a=]"},
        {"parameter token that is no parameter",
         {key("a"), tstart(kUint), tfamily(kUint), param(KLP_TOKEN_STRING, kUint, "x")},
         "FAIL unknown_token_type @8 [.a=<uint]"},
        {"struct after an annotation", Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{kOpen},
         "FAIL type_value_mismatch @11 [.a=<uint:8>]"},
        {"base, q and unit in any order",
         Seq{key("a")} + ann(ty(KLP_FAMILY_FLOAT_FIX, 32, 8),
                             {width(ty(KLP_FAMILY_FLOAT_FIX, 32, 8)),
                              unit_param(ty(KLP_FAMILY_FLOAT_FIX, 32, 8), "m", "m"),
                              q(ty(KLP_FAMILY_FLOAT_FIX, 32, 8))}) +
             Seq{num("1.5", ty(KLP_FAMILY_FLOAT_FIX, 32, 8))},
         ".a=<float_fix:32,m,q8>1.5;"},
    });
}

// Key checks all fail at offset 0 because nothing is written before the key; a 65536-byte key
// reports identifier_too_long, a key starting with a digit or holding a NUL invalid_argument.
TEST(WriterChecks, KeysSymbolsReferencesBools) {
    // Bool text "on" is accepted and written as true, while "yes" is refused; symbols spelled like
    // true, nan or off are refused as symbols.
    run_cases({
        {"key of 65536 bytes", {key(std::string(65536, 'k'))}, "FAIL identifier_too_long @0 []"},
        {"invalid key", {key("1a")}, "FAIL invalid_argument @0 []"},
        {"key with a NUL", {key(std::string("a\0b", 3))}, "FAIL invalid_argument @0 []"},
        {"empty key", {key("")}, "FAIL empty_identifier @0 []"},
        {"symbol after an annotation", Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{sym("x")},
         "FAIL type_value_mismatch @11 [.a=<uint:8>]"},
        {"reference after an annotation", Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{ref(".b")},
         "FAIL type_value_mismatch @11 [.a=<uint:8>]"},
        {"symbol true", {key("a"), sym("true")}, "FAIL type_value_mismatch @3 [.a=]"},
        {"symbol nan", {key("a"), sym("nan")}, "FAIL type_value_mismatch @3 [.a=]"},
        {"symbol off", {key("a"), sym("off")}, "FAIL type_value_mismatch @3 [.a=]"},
        {"bool yes", {key("a"), boolean("yes")}, "FAIL type_value_mismatch @3 [.a=]"},
        {"bool on", {key("a"), boolean("on")}, ".a=true;"},
        {"indexed reference under 1.0", {key("a"), ref(".b[1]")}, "FAIL unsupported_spec_version @16 [#!kelpix 1.0\n.a=]",
         version(1, 0)},
        {"indexed reference under 1.1", {key("a"), ref(".b[1]")}, "#!kelpix 1.1\n.a=&.b[1];", version(1, 1)},
        {"empty reference", {key("a"), ref("")}, "FAIL invalid_argument @3 [.a=]"},
    });
}

// After a dimension every row must match the shape of the first: with 3 then 2 elements the second
// row is refused at its row end, @15 after ".a=[1,2,3]/[4,5".
TEST(WriterChecks, Rows) {
    run_cases({
        {"3 then 2 elements",
         {key("a"), kRow, anum("1"), anum("2"), anum("3"), kRowEnd, kDim, kRow, anum("4"), anum("5"), kRowEnd},
         "FAIL array_row_size_mismatch @15 [.a=[1,2,3]/[4,5]"},
        {"rows of rows of equal size",
         {key("a"), kRow, kRow, anum("1"), kRowEnd, kRow, anum("2"), kRowEnd, kRowEnd, kDim, kRow, kRow, anum("3"),
          kRowEnd, kRow, anum("4"), kRowEnd, kRowEnd},
         ".a=[[1],[2]]/[[3],[4]];"},
        {"outer rows differ", {key("a"), kRow, kRow, kRowEnd, kRow, kRowEnd, kRowEnd, kDim, kRow, kRow, kRowEnd, kRowEnd},
         "FAIL array_row_size_mismatch @14 [.a=[[],[]]/[[]]"},
        {"row nesting limit", {key("a"), kRow, kRow, kRow}, "FAIL array_nesting_too_high @5 [.a=[[]",
         [] {
             // An immediately invoked lambda builds a RunOpts with one limit changed; with
             // max_rows 2 the third nested row start fails at @5 after ".a=[[".
             RunOpts o;
             o.max_rows = 2;
             return o;
         }()},
        {"struct nesting limit", {key("a"), kOpen, key("b"), kOpen}, "FAIL struct_nesting_too_high @7 [.a={.b=]",
         [] {
             // With max_structs 1 the second struct open is refused at @7 after ".a={.b=".
             RunOpts o;
             o.max_structs = 1;
             return o;
         }()},
        {"unit on a row element", {key("a"), kRow, num("1", kUint, "m")}, "FAIL unit_illegal @4 [.a=[]"},
        {"annotated row: elements take its type and unit",
         Seq{key("a")} + ann(kU8, {width(kU8), unit_param(kU8, "m", "m")}) + Seq{kRow, anum("1"), anum("2", kU8, "m"), kRowEnd},
         ".a=<uint:8,m>[1,2];"},
        {"annotated row refuses another unit",
         Seq{key("a")} + ann(kU8, {width(kU8), unit_param(kU8, "m", "m")}) + Seq{kRow, anum("1", kU8, "s")},
         "FAIL unit_mismatch @14 [.a=<uint:8,m>[]"},
        {"annotated row refuses out of range elements",
         Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{kRow, anum("1"), anum("256")},
         "FAIL value_out_of_range @13 [.a=<uint:8>[1]"},
        {"an element's own annotation governs it alone",
         Seq{key("a"), kRow} + ann(kU8, {width(kU8)}) + Seq{anum("255"), anum("-1")} + Seq{kRowEnd},
         ".a=[<uint:8>255,-1];"},
        {"a row in a row after its annotation",
         Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{kRow, kRow, anum("1"), kRowEnd, kRow, anum("300")},
         "FAIL value_out_of_range @17 [.a=<uint:8>[[1],[]"},
    });
}

// An annotation constrains the value that follows it: uint:8 refuses 256 and -1, sint:8 refuses
// 1.5, and a base-16 annotation needs a string token, so "ff" passes as a string but not as a
// number.
TEST(WriterChecks, Numbers) {
    // Passed to base(), this spec is written as ":_16".
    const value_type_spec_t u16 = ty(KLP_FAMILY_UINT, 0, 16);
    // Unannotated numbers are checked too: "+1" and "1x" are refused, "1e3" is written as is, and
    // an unannotated value whose own type has a base or a width beyond what a bare number can hold
    // is refused.
    run_cases({
        {"uint:8 256", Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{num("256")},
         "FAIL value_out_of_range @11 [.a=<uint:8>]"},
        {"uint:8 -1", Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{num("-1")},
         "FAIL value_out_of_range @11 [.a=<uint:8>]"},
        {"sint:8 1.5", Seq{key("a")} + ann(ty(KLP_FAMILY_SINT, 8), {width(ty(KLP_FAMILY_SINT, 8))}) + Seq{num("1.5")},
         "FAIL type_value_mismatch @11 [.a=<sint:8>]"},
        {"base 16 number token ff", Seq{key("a")} + ann(u16, {base(u16)}) + Seq{num("ff")},
         "FAIL base_requires_string_literal @13 [.a=<uint:_16>]"},
        {"base 16 string token ff", Seq{key("a")} + ann(u16, {base(u16)}) + Seq{str("ff")}, ".a=<uint:_16>\"ff\";"},
        {"base 10 string 1x", Seq{key("a")} + ann(kUint) + Seq{str("1x")}, "FAIL digit_not_in_base @9 [.a=<uint>]"},
        {"leading plus", {key("a"), num("+1")}, "FAIL type_value_mismatch @3 [.a=]"},
        {"number of 65536 bytes", {key("a"), num(std::string(65536, '1'))}, "FAIL number_too_long @3 [.a=]"},
        {"bare float", {key("a"), num("1e3")}, ".a=1e3;"},
        {"not a number", {key("a"), num("1x")}, "FAIL type_value_mismatch @3 [.a=]"},
        {"unannotated own type in base 16", {key("a"), num("1", ty(KLP_FAMILY_UINT, 8, 16))},
         "FAIL type_value_mismatch @3 [.a=]"},
        {"unannotated own type too wide for its bare type",
         {key("a"), num("18446744073709551616", ty(KLP_FAMILY_UINT, 128))}, "FAIL value_out_of_range @3 [.a=]"},
        {"uint base 85 string with '-' digit",
         Seq{key("a")} + ann(ty(KLP_FAMILY_UINT, 0, 85), {base(ty(KLP_FAMILY_UINT, 0, 85))}) + Seq{str("-")},
         ".a=<uint:_85>\"-\";"},
        {"float_fix out of range",
         Seq{key("a")} + ann(ty(KLP_FAMILY_FLOAT_FIX, 16, 8), {width(ty(KLP_FAMILY_FLOAT_FIX, 16, 8)),
                                                              q(ty(KLP_FAMILY_FLOAT_FIX, 16, 8))}) +
             Seq{num("128")},
         "FAIL value_out_of_range @20 [.a=<float_fix:16,q8>]"},
        {"nan with a unit", {key("a"), num("nan", {}, "m")}, "FAIL unit_illegal @3 [.a=]"},
        {"a plain count after a datetime element reads back as that datetime",
         Seq{key("a"), kRow} + ann(ty(KLP_FAMILY_DATETIME, 32, 6), {width(ty(KLP_FAMILY_DATETIME, 32, 6)),
                                                                  unit_param(ty(KLP_FAMILY_DATETIME, 32, 6), "glonass")}) +
             Seq{num("5"), anum("7")},
         "FAIL type_value_mismatch @39 [#!kelpix 1.1\n.a=[<datetime:32,glonass>5]", version(1, 1)},
        {"as the datetime it is accepted",
         Seq{key("a"), kRow} + ann(ty(KLP_FAMILY_DATETIME, 32, 6), {width(ty(KLP_FAMILY_DATETIME, 32, 6)),
                                                                  unit_param(ty(KLP_FAMILY_DATETIME, 32, 6), "glonass")}) +
             Seq{num("5"), anum("7", ty(KLP_FAMILY_DATETIME, 32, 6)), value(KLP_TOKEN_ARR_STRING, "s"), anum("7"), kRowEnd},
         "#!kelpix 1.1\n.a=[<datetime:32,glonass>5,7,\"s\",7];", version(1, 1)},
        {"a family this system does not have", {key("a"), num("5", ty(9))}, "FAIL type_value_mismatch @3 [.a=]"},
        {"fraction digits on a uint", Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{[] {
                                          // The event claims a datetime type and carries fraction
                                          // digits, but the preceding uint:8 annotation governs
                                          // it, so the writer refuses it with type_value_mismatch
                                          // at @11.
                                          Ev e = num("0", ty(KLP_FAMILY_DATETIME, 32, 5));
                                          e.has_frac = true;
                                          e.frac = "5";
                                          return e;
                                      }()},
         "FAIL type_value_mismatch @11 [.a=<uint:8>]"},
    });
}

// Strings are checked byte by byte: a control byte and a lone UTF-8 lead byte are refused at @3,
// before any of the string is written, and tab, quote and backslash are written as escapes.
TEST(WriterChecks, Strings) {
    run_cases({
        {"control byte", {key("a"), str("x\x07")}, "FAIL unexpected_input_byte @3 [.a=]"},
        {"lone 0xC3", {key("a"), str("\xC3")}, "FAIL invalid_utf8_byte @3 [.a=]"},
        {"string of 65536 bytes", {key("a"), str(std::string(65536, 'x'))}, "FAIL string_too_long @3 [.a=]"},
        {"string as an unannotated uint", {key("a"), str("5", kUint)}, "FAIL type_value_mismatch @3 [.a=]"},
        {"empty string under uint", Seq{key("a")} + ann(kUint) + Seq{str("")},
         "FAIL type_value_mismatch @9 [.a=<uint>]"},
        {"escapes", {key("a"), str("t\tq\"b\\")}, ".a=\"t\\tq\\\"b\\\\\";"},
    });
}

// Datetime needs a version: without one the annotation is refused at @3. Under 1.1 the epoch unit
// "gps" is accepted, "unix" is refused, and so is a gps unit whose spelling differs, or an epoch
// unit on a uint; e.g. @25 is the 13-byte header plus ".a=<datetime".
TEST(WriterChecks, VersionGates) {
    const value_type_spec_t dt = ty(KLP_FAMILY_DATETIME, 0, 2);
    run_cases({
        {"datetime without a version", Seq{key("a")} + ann(dt), "FAIL unsupported_spec_version @3 [.a=]"},
        {"datetime under 1.1", Seq{key("a")} + ann(dt, {unit_param(dt, "gps")}) + Seq{num("5", dt)},
         "#!kelpix 1.1\n.a=<datetime:gps>5;", version(1, 1)},
        {"datetime epoch that is not its name", Seq{key("a")} + ann(dt, {unit_param(dt, "unix")}),
         "FAIL illegal_value_type @25 [#!kelpix 1.1\n.a=<datetime]", version(1, 1)},
        {"epoch with a different spelling beside it", Seq{key("a")} + ann(dt, {unit_param(dt, "gps", nullptr, "m")}),
         "FAIL illegal_value_type @25 [#!kelpix 1.1\n.a=<datetime]", version(1, 1)},
        {"epoch on a uint", Seq{key("a")} + ann(kUint, {unit_param(dt, "gps")}),
         "FAIL illegal_value_type @21 [#!kelpix 1.1\n.a=<uint]", version(1, 1)},
    });
}

// The first version call writes a 13-byte header, so the refused second call reports offset 13.
// From then on the error is sticky: key, flush and finish all fail and the error code stays
// invalid_argument.
TEST(WriterApi, VersionFlushFinish) {
    MemWriter m;
    EXPECT_TRUE(klpx_write_version(m.w.get(), 1, 2));
    EXPECT_FALSE(klpx_write_version(m.w.get(), 1, 2));
    EXPECT_EQ(klpx_writer_get_error(m.w.get()), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(klpx_writer_get_error_offset(m.w.get()), 13u);
    // Sticky: everything else fails at once; finish drains and fails.
    EXPECT_FALSE(m.write(key("a")));
    EXPECT_FALSE(klpx_write_flush(m.w.get()));
    EXPECT_FALSE(klpx_write_finish(m.w.get()));
    EXPECT_EQ(klpx_writer_get_error(m.w.get()), KLP_ERR_INVALID_ARGUMENT);

    // A version after any event has been written is refused.
    MemWriter v;
    ASSERT_TRUE(v.write(key("a")));
    EXPECT_FALSE(klpx_write_version(v.w.get(), 1, 2));
    EXPECT_EQ(klpx_writer_get_error(v.w.get()), KLP_ERR_INVALID_ARGUMENT);

    // Finish with something open: 18; after finish events fail with 28.
    for (const Seq &open : {Seq{key("a")}, Seq{key("a"), kOpen}, Seq{key("a"), kRow},
                            Seq{key("a"), kRow, kRowEnd, kDim}, Seq{key("a"), tstart(kUint)},
                            Seq{key("a"), ev(KLPX_EV_OCTET_START)}}) {
        // Every prefix is accepted event by event, so only finish sees the open key, struct, row,
        // dimension, annotation or octet stream and reports an incomplete stream.
        MemWriter o;
        for (const Ev &e : open.v) ASSERT_TRUE(o.write(e));
        EXPECT_FALSE(klpx_write_finish(o.w.get()));
        EXPECT_EQ(klpx_writer_get_error(o.w.get()), KLP_ERR_INCOMPLETE_KLPX_STREAM);
    }
    // A finished writer accepts a second finish and a flush, but any new event is refused with
    // invalid_argument.
    MemWriter f;
    ASSERT_TRUE(f.write(key("a")));
    ASSERT_TRUE(f.write(num("1")));
    ASSERT_TRUE(klpx_write_finish(f.w.get()));
    EXPECT_TRUE(klpx_write_finish(f.w.get()));
    EXPECT_TRUE(klpx_write_flush(f.w.get()));
    EXPECT_EQ(f.text(), ".a=1;");
    EXPECT_FALSE(f.write(key("b")));
    EXPECT_EQ(klpx_writer_get_error(f.w.get()), KLP_ERR_INVALID_ARGUMENT);

    // Null writer and an unopened writer.
    EXPECT_FALSE(klpx_write_event(nullptr, KLPX_EV_STREAM_START, nullptr));
    EXPECT_EQ(klpx_writer_get_error(nullptr), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_write_finish(nullptr));
    // A created but unopened writer finishes successfully yet refuses events. A failed open leaves
    // the earlier error in place, while a successful open resets it to none.
    WriterPtr w(klpx_writer_create());
    EXPECT_TRUE(klpx_write_finish(w.get()));
    const klpx_data_t d{};
    EXPECT_FALSE(klpx_write_event(w.get(), KLPX_EV_STREAM_START, &d));
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_open_write_mem(w.get(), nullptr, 10, false, nullptr));
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_INVALID_ARGUMENT);  // no effect
    char small[4];
    ASSERT_TRUE(klpx_open_write_mem(w.get(), small, sizeof small, false, nullptr));
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_NONE);
    // The key is written as ".abcd=", six bytes, which cannot fit the 4-byte buffer, so the event
    // fails with sink_buffer_exhausted and finish fails as well.
    const Ev k = key("abcd");
    const klpx_data_t kd = k.record();
    EXPECT_FALSE(klpx_write_event(w.get(), KLPX_EV_ASSIGN_START, &kd));
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_SINK_BUFFER_EXHAUSTED);
    EXPECT_FALSE(klpx_write_finish(w.get()));
}

// Counts the sink's calls; refuses pushes on request.
struct CountingSink {
    // Counters of sink calls, the switches that make push or flush report failure, and the bytes
    // accepted so far.
    int pushes = 0, flushes = 0;
    bool refuse_push = false, refuse_flush = false;
    std::string got;
    // A refused push is still counted but its bytes are not kept, so pushes counts attempts and
    // got holds only accepted data.
    static bool push(klpx_sink_t *s, const void *buf, uint32_t len) {
        auto *c = static_cast<CountingSink *>(klpx_sink_get_userdata(s));
        c->pushes += 1;
        if (c->refuse_push) return false;
        c->got.append(static_cast<const char *>(buf), len);
        return true;
    }
    static bool flush(klpx_sink_t *s) {
        auto *c = static_cast<CountingSink *>(klpx_sink_get_userdata(s));
        c->flushes += 1;
        return !c->refuse_flush;
    }
};

// The first block shows a refused event leaves earlier output buffered in the writer (no push
// yet); finish then pushes ".a=" and flushes exactly once despite the error.
TEST(WriterApi, FinishAfterErrorsDrainsOrNot) {
    {
        // A check failure: finish pushes what is buffered and flushes.
        CountingSink c;
        klpx_sink_t sink;
        klpx_sink_to_callback(&sink, CountingSink::push, CountingSink::flush, &c);
        WriterPtr w(klpx_writer_create());
        ASSERT_TRUE(klpx_open_write_sink(w.get(), &sink, false, nullptr));
        const Ev k = key("a");
        const klpx_data_t kd = k.record();
        ASSERT_TRUE(klpx_write_event(w.get(), KLPX_EV_ASSIGN_START, &kd));
        const Ev s = sym("true");
        const klpx_data_t sd = s.record();
        EXPECT_FALSE(klpx_write_event(w.get(), KLPX_EV_DATA, &sd));
        EXPECT_EQ(c.pushes, 0);
        EXPECT_FALSE(klpx_write_finish(w.get()));
        EXPECT_EQ(c.got, ".a=");
        EXPECT_EQ(c.flushes, 1);
    }
    {
        // A sink failure: finish does not call the sink again.
        CountingSink c;
        c.refuse_push = true;
        klpx_sink_t sink;
        klpx_sink_to_callback(&sink, CountingSink::push, CountingSink::flush, &c);
        WriterPtr w(klpx_writer_create());
        ASSERT_TRUE(klpx_open_write_sink(w.get(), &sink, false, nullptr));
        // The && stops at a failed version write, so flush runs only if the version call succeeds;
        // either way the error ends as writing_to_sink, and finish must not call the sink again.
        EXPECT_FALSE(klpx_write_version(w.get(), 1, 2) && klpx_write_flush(w.get()));
        EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_WRITING_TO_SINK);
        const int pushes = c.pushes;
        EXPECT_FALSE(klpx_write_finish(w.get()));
        EXPECT_EQ(c.pushes, pushes);
        EXPECT_EQ(c.flushes, 0);
    }
    {
        // A flush that fails.
        CountingSink c;
        c.refuse_flush = true;
        klpx_sink_t sink;
        klpx_sink_to_callback(&sink, CountingSink::push, CountingSink::flush, &c);
        // With nothing written, flush still calls the sink's flush, and its refusal becomes
        // writing_to_sink.
        WriterPtr w(klpx_writer_create());
        ASSERT_TRUE(klpx_open_write_sink(w.get(), &sink, false, nullptr));
        EXPECT_FALSE(klpx_write_flush(w.get()));
        EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_WRITING_TO_SINK);
    }
}

// A chunk of a 1-byte header and 65535 data bytes is accepted. The expected size adds the 3 bytes
// of ".o=", the one NUL byte written at octet start, three framing bytes, the 1+65535 chunk bytes
// and two closing bytes.
TEST(WriterApi, OctetChunks) {
    MemWriter m;
    ASSERT_TRUE(m.write(key("o")));
    ASSERT_TRUE(m.write(ev(KLPX_EV_OCTET_START)));
    const std::string body(65535, 'b');
    EXPECT_TRUE(klp_writer_write_octet_chunk(m.w.get(), "h", 1, body.data(), 65535));
    ASSERT_TRUE(m.write(ev(KLPX_EV_OCTET_END)));
    ASSERT_TRUE(klpx_write_finish(m.w.get()));
    const std::string t = m.text();
    ASSERT_EQ(t.size(), 3u + 1 + 3 + 65536 + 1 + 1);
    EXPECT_EQ(t.substr(3, 5), std::string("\0\x01\0\0h", 5));

    // Each pair is refused with invalid_argument: a 21-byte header, an empty header with 5 data
    // bytes, and 65536 data bytes, one more than the chunk accepted above.
    for (const auto &[hdr_len, len] : std::vector<std::pair<uint32_t, uint32_t>>{{21, 0}, {0, 5}, {1, 65536}}) {
        MemWriter b;
        ASSERT_TRUE(b.write(key("o")));
        ASSERT_TRUE(b.write(ev(KLPX_EV_OCTET_START)));
        const std::string hdr(21, 'h');
        const std::string data(65536, 'd');
        EXPECT_FALSE(klp_writer_write_octet_chunk(b.w.get(), hdr.data(), hdr_len, data.data(), len));
        EXPECT_EQ(klpx_writer_get_error(b.w.get()), KLP_ERR_INVALID_ARGUMENT);
    }
}

// Records what on_event sees.
struct Seen {
    // One entry per callback: the event, its text (empty when the data pointer is null) and its
    // unit.
    std::vector<klpx_event_t> events;
    std::vector<std::string> texts;
    std::vector<value_unit_t> units;
    bool refuse = false;
    // Returning false, when refuse is set, makes the writer fail the event it is reporting.
    static bool on(void *ud, klpx_event_t ev, const klpx_data_t *d) {
        auto *s = static_cast<Seen *>(ud);
        s->events.push_back(ev);
        s->texts.emplace_back(d->data ? std::string(d->data, d->length) : std::string());
        s->units.push_back(d->value_unit);
        return !s->refuse;
    }
};

// For this key, annotation and value the callback runs six times, and the last call carries the
// value text "5".
TEST(WriterApi, OnEvent) {
    Seen seen;
    RunOpts o;
    o.on_event = Seen::on;
    o.userdata = &seen;
    EXPECT_EQ(write_events(Seq{key("a")} + ann(kU8, {width(kU8)}) + Seq{num("5", kU8)}, o), ".a=<uint:8>5;");
    EXPECT_EQ(seen.events.size(), 6u);
    EXPECT_EQ(seen.texts.back(), "5");

    // The refusing callback fails the stream with scanner_callback_failed at @3, after ".a=" has
    // already been written.
    Seen refusing;
    refusing.refuse = true;
    o.userdata = &refusing;
    EXPECT_EQ(write_events({key("a")}, o), "FAIL scanner_callback_failed @3 [.a=]");
}

// The unit set only on the type start event, with no unit parameter event, is still written into
// the annotation as ",k~m".
TEST(WriterApi, TypeStartUnitWrittenWithoutParameter) {
    Ev s = tstart(kU8);
    s.unit = unit_of("k~m");
    EXPECT_EQ(write_events({key("a"), s, tfamily(kU8), width(kU8), tend(kU8), num("5")}), ".a=<uint:8,k~m>5;");
    // The value inherits the unit of the annotation.
    Seen seen;
    RunOpts o;
    o.on_event = Seen::on;
    o.userdata = &seen;
    // The number event carries no unit, yet on_event reports unit "m", taken from the annotation
    // before it.
    EXPECT_EQ(write_events(Seq{key("a")} + ann(kU8, {width(kU8), unit_param(kU8, "m", "m")}) + Seq{num("5")}, o),
              ".a=<uint:8,m>5;");
    EXPECT_TRUE(klp_unit_equal(seen.units.back(), unit_of("m")));
}

}  // namespace
