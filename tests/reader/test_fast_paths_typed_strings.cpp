// Strings after an annotation read again `.key=<utf8>"text";` on the fast
// paths against the reader with every fast path off: the annotation's events
// from its cache slot, the string and the ';' go to the validator in one
// step when the slot's type takes a plain string as it stands and the
// string is plain ASCII text without escapes. Each document is read whole,
// pulled and fed in pieces, with and without continue_on_error.
#include "fast_path_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

constexpr uint32_t kSeed = 11;

// String literals at every length the sixteen-byte scan and copy treat
// differently, and neighbours the one-step path must leave to the usual
// way: escapes, bytes from 0x80 up, control bytes, DEL, an unterminated or
// doubled string.
const std::vector<std::string> &string_literals() {
    static const std::vector<std::string> s = [] {
        std::vector<std::string> v;
        for (size_t n : {0, 1, 2, 4, 15, 16, 17, 31, 32, 33, 64, 255, 256, 300}) {
            // Printable ASCII but the quote and the backslash.
            std::string t;
            for (size_t k = 0; k < n; ++k) {
                const char c = static_cast<char>(' ' + (k * 7) % 95);
                t += c == '"' || c == '\\' ? 'q' : c;
            }
            v.push_back("\"" + t + "\"");
        }
        for (const char *odd : {"\"a\\\"b\"", "\"a\\nb\"", "\"\\u00e9\"", "\"\xC3\xA9\"", "\"ab\xC3\xA9\"", "\"a\x01\"",
                                "\"a\x7F\"", "\"a\tb\"", "\"abc", "\"a\"\"b\"", "\"\"\"\""})
            v.push_back(odd);
        return v;
    }();
    return s;
}

// Annotations of the string family and their neighbours: utf8 with no unit
// and with "no unit" spelled out take the one step; a real unit, other
// families, blanks inside the annotation and versions that refuse a type
// do not.
const std::vector<std::string> &string_annotations() {
    static const std::vector<std::string> a = {"<utf8>",     "<utf8,no_unit>", "<utf8 >",  "<utf8,m>",
                                               "<utf8:8>",   "<uint:8>",       "<bool>",   "<datetime>",
                                               "<float:64>", "<float:64,m/s>", "<utf8,m/s>"};
    return a;
}

// Every literal under every annotation, each annotation read several times
// so that it comes from its cache slot, and each statement ended by its ';'
// or by a neighbour the one-step path must leave to the usual way.
TEST(TypedStringStatements, LiteralsUnderEveryAnnotation) {
    for (const char *head : {"", "#!kelpix 1.2\n"}) {
        std::string doc = head;
        for (const std::string &a : string_annotations())
            for (const std::string &t : string_literals()) doc += ".k=" + a + t + ";.l=" + a + t + ";\n.m=" + a + t + ";";
        expect_same(doc, {}, kSeed);
        expect_same(doc, verified_alone(), kSeed);
    }
    const std::vector<std::string> ends = {";",   " ;",  "\t;", "\n;",  " m;", "m;", "", "}", ";}", ";;",
                                           ",;", "]", "[", "<utf8>\"y\";", "\"y\";", "\xC2\xB5;"};
    for (const std::string &e : ends) {
        const std::string one = ".a=<utf8>\"x\"" + e + "\n.b=<utf8>\"yz\"" + e + "\n.c=<utf8>\"\"" + e +
                                "\n.d=<utf8>\"" + std::string(40, 'w') + "\"" + e + "\n.e=1;";
        expect_same(one, {}, kSeed);
        expect_same(one, verified_alone(), kSeed);
    }
}

// What follows such a statement reads the state it leaves: the record and
// type of a plain statement, a struct, an array, a number or a string under
// another annotation, an inline unit, a bool under its annotation; and the
// same statements inside structs, in arrays of structs and after arrays.
TEST(TypedStringStatements, WhatFollowsAndWhereTheyStand) {
    const std::vector<std::string> after = {".p=1;",          ".q=\"x\";",      ".r=2 m;",         ".s={.x=3;};",
                                            ".t=[1,2];",      ".u=<uint:8>4;",  ".v=<float:64,m/s>5;", ".w=<bool>on;",
                                            ".x=<utf8,m>\"y\";", ".y=true;",    "\n",              " .z=-1.5;"};
    std::string doc = "#!kelpix 1.2\n";
    for (int round = 0; round < 3; ++round)
        for (const std::string &a : after) doc += ".k=<utf8>\"text\";" + a + ".l=<utf8,no_unit>\"\";" + a;
    doc += ".s={.a=<utf8>\"x\";.b={.c=<utf8>\"y\";};.d=<utf8>\"z\";};.r=[{.a=<utf8>\"x\";},{.a=<utf8>\"y\";}];"
           ".t=<utf8>[\"a\",\"b\"];.u=[<utf8>\"a\";];.v=[1]<utf8>\"x\";.w=[{.a=[1]<utf8>\"x\";.b=<utf8>\"y\";}];"
           ".x=[[{.a=<utf8>\"q\";}],[{.b=<utf8>\"r\";}]];.y=<utf8>\"end\";";
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
    for (const klpx_read_flags_t &f : klpx_test::listeners()) expect_same(doc, f, kSeed);
}

// The limits that end the string or the text at every byte: the string
// length limit around the string's length, the text byte limit at each byte
// of statements whose annotation comes from its slot.
TEST(TypedStringStatements, LimitsAtEveryByte) {
    const std::string stmt = ".a=<utf8>\"abcdefghijklmnopqrs\";.b=<utf8>\"abcdefghijklmnopqrs\";.c=<utf8>\"\";"
                             ".d=<utf8>\"tu\";";
    for (uint16_t limit = 0; limit <= 21; ++limit) {
        klpx_read_flags_t f = verified_alone();
        f.max_string_length = limit;
        expect_same(stmt, f, kSeed);
    }
    for (uint64_t bytes = 1; bytes <= stmt.size(); ++bytes) {
        klpx_read_flags_t f = verified_alone();
        f.max_text_bytes = bytes;
        expect_same(stmt, f, static_cast<uint32_t>(bytes));
    }
}

// A refusal at every callback call and a pause asked for every few events,
// with each set of listeners, under unit policies and want_unit.
TEST(TypedStringStatements, RefusalsPausesAndUnitRules) {
    const std::string doc = ".a=<utf8>\"x\";.b=<utf8>\"yy\";.c=<utf8,no_unit>\"z\";.d=<utf8,no_unit>\"\";"
                            ".e=<utf8>\"" + std::string(20, 'e') + "\";.f=1;.g=<utf8>\"a\\nb\";.h=<utf8>\"w\";"
                            ".s={.i=<utf8>\"v\";};.j=<utf8,m>\"u\";.k=<utf8>\"t\";";
    klpx_test::expect_same_under_stops(doc, 70, 11, {verified_alone(), {}});
    klpx_test::expect_same_under_unit_settings(doc, verified_alone(), kSeed);
}

// More distinct annotations than the validator's cache holds, so that the
// slot a remembered string annotation points to is replaced (by a type that
// does not take a string) between two of its uses.
TEST(TypedStringStatements, CacheSlotsReplacedWhileRemembered) {
    std::string doc = "#!kelpix 1.2\n";
    for (int round = 0; round < 3; ++round)
        for (int w = 1; w <= 20; ++w) {
            doc += ".a=<utf8>\"s\";.b=<uint:" + std::to_string(w) + ">1;";
            if (w % 4 == 0) doc += ".c=<utf8,no_unit>\"t\";.d=<utf8 >\"u\";";
        }
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
    for (uint64_t n = 1; n <= 300; n += 7) {
        klpx_test::ReadSetup refuse;
        refuse.refuse_at = n;
        expect_same(doc, verified_alone(), static_cast<uint32_t>(n), refuse);
    }
}

}  // namespace
