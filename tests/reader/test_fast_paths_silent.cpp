// Reads without any event callback, with the fast paths on against off:
// typed statements that the reader takes in one step and what follows
// them, and arrays of many rows whose steady element run goes on from one
// row into the next. Each case names the error it must end with, and both
// reads must end alike: result, error code, line and column.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fast_path_expect.h"
#include "test_support.h"

namespace {

struct Outcome {
    bool ok = false;
    error_code_t code = KLP_ERR_NONE;
    uint64_t line = 0, column = 0;
};

// Reads `doc` from memory with no event callback at all, the fast paths as
// `fast` says.
Outcome read_silently(const std::string &doc, bool fast, klpx_read_flags_t flags) {
    klpx_test::KeepFastPaths keep;
    klpi::set_fast_paths(fast);
    flags.on_unverified = nullptr;
    flags.on_verified = nullptr;
    flags.want_unit = nullptr;
    Outcome out;
    klpx_reader_t *r = klpx_reader_create();
    if (!r) return out;
    if (klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &flags)) {
        out.ok = klpx_read(r);
        out.code = klpx_reader_get_error(r);
        out.line = klpx_reader_get_error_line(r);
        out.column = klpx_reader_get_error_column(r);
    }
    klpx_reader_destroy(r);
    return out;
}

struct Case {
    std::string doc;
    error_code_t code;  // KLP_ERR_NONE: the read succeeds
};

// Each case read with the fast paths on and off, plainly and with
// continue_on_error: the general read ends with the case's code, and the
// fast read ends exactly as the general one.
void expect_cases(const std::vector<Case> &cases, klpx_read_flags_t flags = {}) {
    for (const Case &c : cases) {
        for (bool coe : {false, true}) {
            flags.continue_on_error = coe;
            const Outcome general = read_silently(c.doc, false, flags);
            const Outcome fast = read_silently(c.doc, true, flags);
            const std::string where = std::string(coe ? "with" : "without") + " continue_on_error: " +
                                      klpx_test::escape_bytes(c.doc.data(), static_cast<uint32_t>(c.doc.size()));
            if (!coe) {
                EXPECT_EQ(general.ok, c.code == KLP_ERR_NONE) << where;
                EXPECT_STREQ(klp_error_to_string(general.code), klp_error_to_string(c.code)) << where;
            }
            EXPECT_EQ(fast.ok, general.ok) << where;
            EXPECT_STREQ(klp_error_to_string(fast.code), klp_error_to_string(general.code)) << where;
            EXPECT_EQ(fast.line, general.line) << where;
            EXPECT_EQ(fast.column, general.column) << where;
        }
    }
}

klpx_read_flags_t silent_flags() {
    klpx_read_flags_t f{};
    f.on_verified = klpx_test::no_events;
    return f;
}

// expect_cases without callbacks, and each case also read whole, pulled
// and fed in pieces (fast_paths_agree_on).
void expect_cases_read_every_way(const std::vector<Case> &cases) {
    expect_cases(cases, silent_flags());
    for (const Case &c : cases) klpx_test::expect_same(c.doc, silent_flags());
}

// Typed statements the reader takes whole (an annotation met before, a
// plain number that fits it, the ';'), with and without units, under
// annotations that change and more of them than the annotation cache
// holds; each followed by values without a type, which must start from no
// type and no unit, and by errors whose place depends on that.
TEST(SilentReads, TypedStatementsAndWhatFollowsThem) {
    const std::vector<Case> cases = {
        {".a=<uint:8>5;.a=<uint:8>6;.b=300;.c=-1;.d=1.5;", KLP_ERR_NONE},
        {".a=<uint:8>5;.a=<uint:8>6;.b=\"x\";.c=true;.d=[1,-2];", KLP_ERR_NONE},
        {".a=<uint:8,m>5;.a=<uint:8,m>6;.b=2 s;.c=3;", KLP_ERR_NONE},
        {".a=<uint:8>5;.a=<uint:8>6;.b=300 s;.a=<uint:8>6;.c=-1 m;.a=<uint:8>6;.d=1.5 s;", KLP_ERR_NONE},
        {".a=<uint:8,m>5;.a=<uint:8,m>6;.b=7 s;.a=<uint:8,m>6;.c=<uint:8>8 s;", KLP_ERR_NONE},
        {".a=<sint:8>5;.a=<sint:8>6;.b={.c=300;};.a=<sint:8>6;.d=[300,-1];.a=<sint:8>6;.e=x;", KLP_ERR_NONE},
        {".a=<utf8>\"x\";.a=<uint:8>6;.b=\"y\";.a=<uint:8>6;.c=<sint:8>-7;", KLP_ERR_NONE},
        {".a=<sint:8,m/s>-5;.a=<sint:8,m/s>-6;.b=<uint:8>7;.b=<uint:8>8;.c=9 k~g;", KLP_ERR_NONE},
        {"#!kelpix 1.2\n.a=<uint:16>5;.a=<uint:16>6;.b=2024-01-02;.c=2024-01-02T03:04:05Z;", KLP_ERR_NONE},
        {"#!kelpix 1.2\n.a=<float:64,ucum:m>1.5;.a=<float:64,ucum:m>2;.b=3 s;", KLP_ERR_NONE},
        {".a=<uint:8>5;.a=<uint:8>6;.b=<uint:8>256;", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=<uint:8>5;.a=<uint:8>6;\n.b=-7;.c=<uint:8>-7;", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=<uint:8,m>5;.a=<uint:8,m>6;.b=7 m;.c=<uint:8,m>8 s;", KLP_ERR_UNIT_MISMATCH},
        {".a=<uint:8,m>5;.a=<uint:8,m>6;\n  .b=<uint:8>7 s;.c=<uint:8,m>8;.c=<uint:8,m>9 s;", KLP_ERR_UNIT_MISMATCH},
        {".a=<uint:8>5;.a=<uint:8>6;.b=\"x\"\n;.c=<utf8>\"y\";.d=<uint:8>\"z\";", KLP_ERR_DIGIT_NOT_IN_BASE},
        {".a=<uint:8>5;.a=<uint:8>6;.b=7;.b=x7;", KLP_ERR_NONE},
        {".a=<uint:8>5;.a=<uint:8>6;.b=7 @;", KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {".a=<uint:8>5;.a=<uint:8>6.;.a=<uint:8>6.5;", KLP_ERR_TYPE_VALUE_MISMATCH},
        {".a=<float:32>5;.a=<float:32>-6.25;.b=<float:32,m>1;.b=<float:32,m>2.;.c=3;", KLP_ERR_NONE},
        // Inside structs and in structs inside rows, whose next element
        // goes back to the row's type and unit.
        {".s={.a=<uint:8>5;.a=<uint:8>6;.b=300;};.t=300;", KLP_ERR_NONE},
        {".x=[{.a=<uint:8,s>1;.a=<uint:8,s>2;},5];.y=[{.a=<uint:8>1;.a=<uint:8>2;},300,-1,1.5];", KLP_ERR_NONE},
        {".x=[{.a=<uint:8>1;.a=<uint:8>2;}]/[{.a=<uint:8,m>3;.a=<uint:8,m>4;}]/[5,6];",
         KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".x=[{.a=<uint:8>1;.a=<uint:8>2;},3,\n-4,1.5.5];", KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {".x=<uint:8,m>[{.a=<uint:8,s>1;.a=<uint:8,s>2;},5];", KLP_ERR_TYPE_VALUE_MISMATCH},
        {".x=[[{.a=<sint:8>-1;.a=<sint:8>-2;}],[{.a=<uint:8>1;.a=<uint:8>2;}]];.y=<uint:8>256;",
         KLP_ERR_VALUE_OUT_OF_RANGE},
    };
    expect_cases_read_every_way(cases);

    // More annotations than the cache holds, cycled, each met twice in a
    // row; a value without a type after each, and an error at the end whose
    // line and column count every statement before it.
    std::string doc;
    for (int round = 0; round < 3; ++round) {
        for (int w = 1; w <= 20; ++w) {
            const std::string t = "<uint:" + std::to_string(w + 8) +
                                  (w % 3 == 0   ? ",m"
                                   : w % 3 == 1 ? ",k~g/s"
                                                : "") +
                                  ">";
            doc += ".a=" + t + std::to_string(w) + ";.a=" + t + std::to_string(w + 1) +
                   ";.b=" + std::to_string(300 + w) + (w % 4 == 0 ? " s" : "") + ";";
            if (w % 5 == 0) doc += "\n";
        }
    }
    expect_cases({{doc, KLP_ERR_NONE},
                  {doc + ".z=<uint:9>512;", KLP_ERR_VALUE_OUT_OF_RANGE},
                  {doc + ".z=<uint:9,m>5 s;", KLP_ERR_UNIT_MISMATCH},
                  {doc + "\n.z=[1,2]/[3];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH}},
                 silent_flags());
    // The number length limit cuts the statement taken whole.
    for (uint16_t lim = 1; lim <= 4; ++lim) {
        klpx_read_flags_t f = silent_flags();
        f.max_number_length = lim;
        expect_cases({{".a=<uint:16>12;.a=<uint:16>123;.b=4567;", lim >= 4 ? KLP_ERR_NONE : KLP_ERR_NUMBER_TOO_LONG}},
                     f);
    }
}

// Arrays of many rows read without callbacks, whose steady element run
// goes on from a row into the next after "/[" when the rows take the
// inferred types: rows of plain integers of either sign and of bools, rows
// of the wrong length, the item limit at every count, and a row whose run
// breaks off midway (a longer number, a fraction, a unit, a blank).
TEST(SilentReads, MultiRowArraysWithoutCallbacks) {
    const std::vector<Case> cases = {
        {".a=[1,2,3]/[4,5,6]/[7,8,9]/[10,11,12];.b=1;", KLP_ERR_NONE},
        {".a=[-1,2,-3]/[4,-5,6]/[-7,8,-9];.b=[1,2]/[-1,-2]/[3,4];", KLP_ERR_NONE},
        {".a=[true,false,true]/[false,true,false]/[true,true,true];", KLP_ERR_NONE},
        {".a=[1234567,-1234567]/[7654321,-7654321]/[0,0];", KLP_ERR_NONE},
        {".a=[1,2,3]/[4,5,6]/[7,8];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[1,2,3]/[4,5,6]/[7,8,9,10];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[1,2]/[3,4]/[5,6]/\n[7,8,9];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[true,false]/[true,false]/[true];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[1,2,3]/[4,5,6]/[7,12345678,9]/[10,11,12];", KLP_ERR_NONE},
        {".a=[1,2,3]/[4,5,6]/[7,1.5,9]/[10,11,12];", KLP_ERR_NONE},
        {".a=[1,2,3]/[4,5,6]/[7,8 m,9]/[10,11,12];", KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {".a=[1,2,3]/[4,5,6]/[7, 8,9]/[10 ,11,12];", KLP_ERR_NONE},
        {".a=[1,2,3]/[4,5,6]/[7,true,9]/[10,11,12];", KLP_ERR_NONE},
        {".a=[1,2,3]/[4,5,6]/[7,x,9]/[10,11,12];", KLP_ERR_NONE},
        {".a=[1,2,3]/[4,5,6]/[7,1.5.5,9]/[10,11,12];", KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {".a=[1,2,3]/[4,5,6]/[7,8,9]/[10,11,12]/[13,14];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[1,2,3]/[4,5,6]/[7,8,9]]/[10,11,12];", KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {".a=[1,2,3]/[4,5,6]//[7,8,9];", KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {".a=[1,2]/[3,4]/[5,6", KLP_ERR_INCOMPLETE_KLPX_STREAM},
        {".a=[1,2]/[3,4]/[", KLP_ERR_INCOMPLETE_KLPX_STREAM},
        // Rows under an annotation (the run does not go on into the next
        // row) and nested rows.
        {".a=<uint:8>[1,2,3]/[4,5,6]/[7,8,255];.b=<sint:8>[-1,2]/[3,-128];", KLP_ERR_NONE},
        {".a=<uint:8>[1,2,3]/[4,5,6]/[7,8,256];", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=<sint:8>[1,2,3]/[4,5,-6]/[7,8,-129];", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=<uint:8>[1,2,3]/[4,5,6]/[7,8,-1];", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=<bool>[true,false]/[false,true]/[true,1];", KLP_ERR_TYPE_VALUE_MISMATCH},
        {".a=[[1,2]/[3,4],[5,6]/[7,8]]/[[1,2]/[3,4],[5,6]/[7,8,9]];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {".a=[[1,2,3]/[4,5,6]/[7,8,9]]/[[1,2,3]/[4,5,6]/[7,8,9]];", KLP_ERR_NONE},
        {".a=[1,2,3]/[-4,-5,-6]/[7,8,9];.b=[1,2,3]/[4,5,6]/[7,8,-18446744073709551616];", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=[1,2,3]/[4,5,6]/[7,8,18446744073709551616];", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=[-1,2,3]/[4,5,6]/[7,8,9223372036854775808];", KLP_ERR_NONE},
    };
    expect_cases_read_every_way(cases);

    // The item limit (row openers and ',' of one value) at every count
    // through rows of ints and of bools.
    const std::string rows = ".a=[1,2,3]/[4,-5,6]/[7,8,9]/[10,11,-12];.b=[true,false]/[false,true]/[true,true];";
    for (uint64_t items = 1; items <= 14; ++items) {
        klpx_read_flags_t f = silent_flags();
        f.max_array_items = items;
        expect_cases({{rows, items >= 12 ? KLP_ERR_NONE : KLP_ERR_TOO_MANY_ARRAY_ITEMS}}, f);
    }
    // The number length limit around the run's seven digits.
    for (uint16_t lim = 6; lim <= 9; ++lim) {
        klpx_read_flags_t f = silent_flags();
        f.max_number_length = lim;
        expect_cases(
            {{".a=[1,2,3]/[4,5,6]/[7,8,9]/[1234567,1,-1234567];", lim >= 8 ? KLP_ERR_NONE : KLP_ERR_NUMBER_TOO_LONG}},
            f);
    }
}

// Whole statements without an annotation read without callbacks: plain
// numbers at the digit counts where their inferred type stops fitting,
// strings, bool words, runs of them inside structs that open and close
// around them, and what follows such a run: values whose type or unit must
// start afresh, and errors whose place counts every byte before them.
TEST(SilentReads, PlainStatementsAndStructRuns) {
    const std::vector<Case> cases = {
        {".a=1;.b=-2;.c=3.5;.d=\"x\";.e=true;.f=false;.g=0;.h=\"\";", KLP_ERR_NONE},
        {".a=9999999999999999999;.b=18446744073709551615;.c=-999999999999999999;", KLP_ERR_NONE},
        {".a=1;.b=18446744073709551616;", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=1;.b=-9223372036854775808;.c=-9223372036854775809;", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=1;.b=12345678901234567890.5;.c=0.000000000000000000001;", KLP_ERR_NONE},
        {".a=1;\n.b=2;\r\n.c=3;\t.d=4; .e=5;\n\n.f=6;", KLP_ERR_NONE},
        {".s={.a=1;.b=\"x\";.c=true;.t={.d=2;.e=-3;};.f=4.5;};.g=5;", KLP_ERR_NONE},
        {".s={.a=1;.t={.b=2;.u={.c=3;};};};\n.v={.d=4;};.w=6;", KLP_ERR_NONE},
        {".s={};.t={.a=1;};.u={.b={.c={}; };};", KLP_ERR_NONE},
        // What follows a run: an annotation, a unit, an array, a datetime,
        // a symbol, each starting from no type and no unit.
        {".a=1;.b=2;.c=<uint:8>255;.d=3;.e=<uint:8>256;", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".a=1;.b=2 m;.c=3;.d=4 s;.e=<uint:8,m>5 s;", KLP_ERR_UNIT_MISMATCH},
        {".a=1;.b=[1,2]/[3,4];.c=\"x\";.d=[1,2]/[3];", KLP_ERR_ARRAY_ROW_SIZE_MISMATCH},
        {"#!kelpix 1.2\n.a=1;.b=2024-01-02;.c=true;.d=x;.e=2;", KLP_ERR_NONE},
        {".s={.a=1;.b=2;.c=<sint:8>-129;};", KLP_ERR_VALUE_OUT_OF_RANGE},
        {".s={.a=1;.b=2 m;.c=<uint:8,s>3 m;};", KLP_ERR_UNIT_MISMATCH},
        // Errors right after a run, inside and outside structs.
        {".a=1;.b=2;.c=3 @;", KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {".a=1;.b=2;\n  .c=1.2.3;", KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {".s={.a=1;.b=2;}", KLP_ERR_INCOMPLETE_KLPX_STREAM},
        {".s={.a=1;.b=2;};}", KLP_ERR_ILLEGAL_STRUCT_CLOSE},
        {".s={.a=1;.b=2;};};", KLP_ERR_ILLEGAL_STRUCT_CLOSE},
        {".a=1;.b=\"x\";.c=\"y", KLP_ERR_INCOMPLETE_KLPX_STREAM},
        {".a=1;.b=2;.=3;", KLP_ERR_EMPTY_IDENTIFIER},
        {".a=1;.b=2;.c=truex;.d=3;", KLP_ERR_NONE},
        {".a=1;.b=2;.c=\"\xC3\xA9\";.d=\"\\n\";.e=3;", KLP_ERR_NONE},
        {".a=1;.b=2;.c=\"\xC3\";", KLP_ERR_INVALID_UTF8_BYTE},
    };
    expect_cases_read_every_way(cases);

    // The limits cut a run at every length around the values' own.
    const std::string run = ".ab=12;.cd=\"xyz\";.ef=true;.s={.gh=-345;.t={.ij=6.75;};};.kl=8;";
    for (uint16_t lim = 1; lim <= 5; ++lim) {
        klpx_read_flags_t f = silent_flags();
        f.max_number_length = lim;
        expect_cases({{run, lim >= 4 ? KLP_ERR_NONE : KLP_ERR_NUMBER_TOO_LONG}}, f);
        f = silent_flags();
        f.max_string_length = lim;
        expect_cases({{run, lim >= 3 ? KLP_ERR_NONE : KLP_ERR_STRING_TOO_LONG}}, f);
        f = silent_flags();
        f.max_identifier_length = lim;
        expect_cases({{run, lim >= 2 ? KLP_ERR_NONE : KLP_ERR_IDENTIFIER_TOO_LONG}}, f);
        f = silent_flags();
        f.max_struct_nesting = static_cast<uint8_t>(lim);
        expect_cases({{run, lim >= 2 ? KLP_ERR_NONE : KLP_ERR_STRUCT_NESTING_TOO_HIGH}}, f);
    }
}

}  // namespace
