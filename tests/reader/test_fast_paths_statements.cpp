// Whole unannotated statements (`.key=` a plain number, a plain string or a
// bool word `;`) taken in one pass when on_verified is the only event
// callback: against the reader with every fast path off, for every value
// shape the pass takes and each neighbour it must leave to the layered path,
// at the length and text limits, under refusals and pauses at every event,
// and with settings that keep the pass away (unit policies, want_unit, both
// callbacks).
#include "fast_path_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

// Values the pass takes: integers up to the digits that always fit their
// inferred type, fractions, strings of plain ASCII text, the bool words.
const std::vector<std::string> &taken_values() {
    static const std::vector<std::string> v = {
        "0", "7", "-0", "-7", "42", "1234567", "12345678", "123456789", "9999999999999999999",
        "1000000000000000000", "-999999999999999999", "-100000000000000000", "0.5", "1.", "-1.", "-0.25",
        "1234567890123456789.5", "-1234567890123456789.125", "3.14159265358979323846264338327950288",
        "\"\"", "\"a\"", "\"xy\"", "\"hello world\"", "\"0123456789abcdef\"", "\"0123456789abcdefg\"",
        "\"{[<=;>]}#.&@ ~!$%^*()_+|`'\"", "true", "false"};
    return v;
}

// Neighbours the pass must leave to the layered path, at the byte where
// they stop being certain: more digits than always fit, exponents,
// datetimes, leading zeros, a lone sign, units, escapes, bytes from 0x80 up,
// control bytes, other words and words that only start like a bool, blanks
// and line ends before the ';', a missing ';'.
const std::vector<std::string> &neighbour_values() {
    static const std::vector<std::string> v = {
        "18446744073709551615", "18446744073709551616", "99999999999999999999", "-9223372036854775808",
        "-9223372036854775809", "-1000000000000000000", "12345678901234567890.5", "1e3", "1.5e-3", "1E3",
        "2024-01-02", "01", "00", "-", "--1", "-.5", ".5", "1..2", "1.2.3", "1 m/s", "1m", "1'm'",
        "\"a\\nb\"", "\"\\\"\"", "\"\xC3\xA9\"", "\"a\x01\"", "\"a\x7F\"", "\"abc", "\"a\"\"b\"", "\"a\" ",
        "tru", "truex", "true_", "true1", "falsey", "fals", "True", "on", "off", "null", "nan", "inf", "ninf",
        "sym", "&ref.x", "<uint:8>1", "<utf8>\"s\"", "<bool>true", "{.a=1;}", "[1,2]", "", "1 ", "\"x\"\t",
        "true\n", "1\r\n"};
    return v;
}

// Every value shape after every kind of statement before it (the value
// state reset by a taken statement, by a layered one, by a struct's close,
// after an annotation, after an array), at the top level and inside
// structs, with keys of every length.
TEST(FastStatements, EveryValueBesideEveryNeighbour) {
    const std::vector<std::string> before = {"",
                                             ".p=1;",
                                             ".p=<uint:8>1;",
                                             ".p=2 m/s;",
                                             ".p=[1,2];",
                                             ".p={.q=1;};",
                                             ".p=<float:64,m/s>2.5;",
                                             ".p=<uint:8>1;.r={.q=\"x\";};",
                                             "#!kelpix 1.2\n.p=2024-01-02;",
                                             ".p=2 k~g\xC2\xB7m/s\xC2\xB2;",
                                             ".p=[{.q=1;.r=\"x\";},{.t=true;}];",
                                             ".p=[[1,2]/[3,4]];.q={.r=[5];};"};
    std::vector<std::string> values = taken_values();
    values.insert(values.end(), neighbour_values().begin(), neighbour_values().end());
    uint32_t seed = 1;
    for (const std::string &b : before) {
        std::string doc = b;
        for (const std::string &v : values) doc += ".k=" + v + ";\n.abcdefghijklmnopq=" + v + ";";
        doc += ".s={.a=1;.b=\"x\";.c=true;.t={.d=-2.5;};.e=false;};.z=3;";
        expect_same(doc, verified_alone(), seed++);
    }
    // One shape per document, so that an error does not hide the rest.
    for (const std::string &v : values) {
        expect_same(".k=" + v + ";.z=1;", verified_alone(), seed++);
        expect_same(".s={.a=" + v + ";.b=" + v + ";};.c=" + v + ";}", verified_alone(), seed++);
    }
}

// Statements inside structs that are elements of arrays (no array of their
// own struct level is open, so the path takes them), rows and structs
// closed right after them, and statements that follow at other levels.
TEST(FastStatements, StatementsInsideStructsInsideArrays) {
    const std::vector<std::string> docs = {
        ".a=[{.b=1;.c=\"x\";.d=true;},{.e=-2.5;}];.f=3;",
        ".a=[[{.b=1;}],[{.c=false;.d=7;}]];.e=\"y\";",
        ".a=[{.b={.c=1;};.d=2;}]/[{.e=3;}];.f=4;",
        ".a=[{.b=[1,2];.c=3;.d=[{.e=4;}];.f=5;}];.g=6;",
        ".a=[{.b=1;}.c=2;];.d=3;",
        ".a=[{.b=1;};.c=2;]];.d=3;",
        ".s={.t={.a=1;};.b=2;};.c=3;}.d=4;",
    };
    uint32_t seed = 1;
    for (const std::string &d : docs) {
        expect_same(d, verified_alone(), seed++);
        klpx_read_flags_t shallow = verified_alone();
        shallow.max_struct_nesting = 1;
        shallow.max_array_nesting = 1;
        expect_same(d, shallow, seed++);
    }
}

// Runs of statements taken whole, and everything that ends a run between
// two of them: blanks of every kind, comments, struct opens and closes,
// annotated values, arrays, units, statements the path leaves, errors and
// recovery, a version directive; under refusals and pauses too.
TEST(FastStatements, RunsOfStatementsAndWhatEndsThem) {
    const std::vector<std::string> between = {"",        " ",          "\t",          "\n",           "\r\n",
                                              "\r",      " \n\t ",     "#c\n",        ".s={};",       ".s={.x=1;};",
                                              ".s={",    "};",         ".u=<uint:8>1;", ".w=[1,2];",    ".m=1 m;",
                                              ".y=1e3;", ".z=\"\\n\";", ".e=;",        ".f=1",         "}"};
    std::string doc;
    for (const std::string &b : between) doc += ".a=1;.b=\"x\";" + b + ".c=true;.d=-2.5;" + b + ".e=false;\n";
    doc += "};};};.g=3;";
    expect_same(doc, verified_alone(), 1);
    for (uint64_t n = 1; n <= 40; n += 3) {
        klpx_test::ReadSetup refuse;
        refuse.refuse_at = n * 5;
        expect_same(doc, verified_alone(), static_cast<uint32_t>(n), refuse);
        klpx_test::ReadSetup pause;
        pause.pause_every = n;
        expect_same(doc, verified_alone(), static_cast<uint32_t>(n + 100), pause);
    }
}

// The token limits at, below and above the lengths of the key and of each
// value, and the text limit at every byte of the statements.
TEST(FastStatements, LimitsCutTheStatementsAtTheSameByte) {
    const std::string doc = ".ab=12;.abc=\"xyz\";.abcd=true;.e=false;.f=-1.25;.g=\"\";.h=123456;";
    for (uint16_t lim = 1; lim < 8; ++lim) {
        klpx_read_flags_t f = verified_alone();
        f.max_identifier_length = lim;
        f.max_string_length = lim;
        f.max_number_length = lim;
        f.max_symbol_length = lim;
        expect_same(doc, f, lim);
        for (int which = 0; which < 4; ++which) {
            klpx_read_flags_t g = verified_alone();
            (which == 0 ? g.max_identifier_length
             : which == 1 ? g.max_string_length
             : which == 2 ? g.max_number_length
                          : g.max_symbol_length) = lim;
            expect_same(doc, g, lim);
        }
    }
    for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
        klpx_read_flags_t f = verified_alone();
        f.max_text_bytes = n;
        expect_same(doc, f, static_cast<uint32_t>(n));
        f = verified_alone();
        f.max_file_size = n;
        expect_same(doc, f, static_cast<uint32_t>(n));
    }
}

// A refusal at every callback call (the key's event, each type event, the
// data event) and pauses asked for every n-th call: the read stops, or goes
// on, at the same byte with the same state.
TEST(FastStatements, RefusalsAndPausesAtEveryEvent) {
    const std::string doc = ".a=1;.b=-2;.c=2.5;.d=\"x\";.e=true;.f=false;.s={.g=3;.h=\"y\";};.i=4;\n.j=\"\";";
    for (uint64_t n = 1; n <= 70; ++n) {
        klpx_test::ReadSetup refuse;
        refuse.refuse_at = n;
        expect_same(doc, verified_alone(), static_cast<uint32_t>(n), refuse);
    }
    for (uint64_t n = 1; n <= 12; ++n) {
        klpx_test::ReadSetup pause;
        pause.pause_every = n;
        for (uint32_t seed = 1; seed <= 4; ++seed) expect_same(doc, verified_alone(), seed * 100 + n, pause);
    }
}

// Settings that keep the pass away: both callbacks, on_unverified alone,
// no callbacks, a unit policy with and without per-field rules, want_unit.
TEST(FastStatements, OtherSettingsTakeTheLayeredPath) {
    const std::string doc = ".a=1;.b=\"x\";.c=true;.s={.a=2.5;.k=-3;};.d=false;.e=4 m;.f=5;";
    klpx_read_flags_t f{};
    expect_same(doc, f, 3);
    f.on_unverified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    expect_same(doc, f, 4);
    f = verified_alone();
    f.on_verified = klpx_test::no_events;
    expect_same(doc, f, 5);
    for (unsigned which = 0; which < 4; ++which) {
        klpx_test::ReadSetup setup;
        setup.policy = &klpx_test::test_unit_policy(which);
        expect_same(doc, verified_alone(), 6 + which, setup);
    }
    f = verified_alone();
    f.want_unit = [](void *, const klpx_data_t *, value_unit_t *, uint32_t *) { return false; };  // replaced by the logging one
    expect_same(doc, f, 10);
}

}  // namespace
