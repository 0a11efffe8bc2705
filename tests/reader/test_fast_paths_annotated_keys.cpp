// The key of a statement whose value starts with an annotation, delivered
// on the validator's shortest path by the statement path when the reader's
// settings and the state at the key allow it: against the reader with every
// fast path off, after each kind of statement or mark that can stand before
// it, at every struct level, in arrays of structs, and where a callback
// refuses or pauses at the key. Each document is read whole, pulled and fed
// in pieces, with and without continue_on_error.
#include "fast_path_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

constexpr uint32_t kSeed = 11;

// What may stand right before an annotated statement: plain statements
// (which start a run the key may join), annotated ones, strings, bool
// words, struct opens and closes, arrays, comments, blanks and line ends,
// errors and their recovery.
const std::vector<std::string> &before_texts() {
    static const std::vector<std::string> b = {
        "",
        ".p=1;",
        ".p=1;.q=\"s\";.r=true;",
        ".p=1; \n\t",
        ".p=1;# note\n",
        ".t=<uint:8>3;",
        ".t=<float:64,m/s>3.5;",
        ".t=<utf8>\"x\";",
        ".t=<bool>on;",
        ".t=<uint:8>300;",
        ".t=<uint:16,m>1 ;",
        ".u=12 m;",
        ".u=1.5 k~g\xC2\xB7m/s\xC2\xB2;",
        ".s={",
        ".s={.p=1;",
        ".s={.p=1;};",
        ".s={.t=<uint:8>1;};",
        ".a=[1,2,3];",
        ".a=[{.p=1;},{.p=2;}];",
        ".a=[{.t=<uint:8>1;}",
        ".p=;",
        ".p=1",
        ".p=<uint:8;",
        ".p=1;.=2;",
        ".p=\"\\u0041\";",
    };
    return b;
}

// Annotated statements of every kind the statement path goes on with after
// the key: numbers (taken with their ';' or not), strings, bool words,
// annotations read for the first time and again, ones that fail.
const std::vector<std::string> &annotated_texts() {
    static const std::vector<std::string> a = {
        ".k=<uint:16>7;",       ".k=<uint:16>7;.k=<uint:16>8;", ".k=<float:64,m/s>2.5;", ".k=<utf8>\"v\";",
        ".k=<bool>off;",        ".k=<sint:8>-3 ;",               ".k=<uint:8>999;",       ".k=<uint:8>\"x\";",
        ".k=<nope>1;",          ".k=<uint:16>",                  ".k=<uint:16>7",         ".k=<uint:16>{.p=1;};",
        ".k=<uint:16>[1,2];",   ".longer_key_name_here=<uint:32>5;"};
    return a;
}

TEST(AnnotatedKeys, AfterEveryStatementKindAtEveryLevel) {
    for (const std::string &b : before_texts()) {
        for (const std::string &a : annotated_texts()) {
            for (const std::string &wrap : {std::string("%"), std::string(".o={%};"),
                                            std::string(".o={.i={%};};"), std::string(".r=[{%}];")}) {
                const std::string body = b + a + ".z=1;" + a;
                std::string doc = "#!kelpix 1.2\n" + wrap;
                doc.replace(doc.find('%'), 1, body);
                expect_same(doc, verified_alone(), kSeed);
                expect_same(doc, {}, kSeed);
            }
        }
    }
}

// Runs that switch between plain and annotated statements at one level and
// across levels, so that the key of an annotated statement comes right after
// a run of plain ones, after a struct close that ends one, and in between.
TEST(AnnotatedKeys, RunsOfPlainAndAnnotatedStatements) {
    std::string doc = "#!kelpix 1.2\n";
    for (int k = 0; k < 40; ++k) {
        const std::string n = std::to_string(k);
        switch (k % 5) {
            case 0: doc += ".a" + n + "=" + n + ";.b" + n + "=<uint:16>" + n + ";"; break;
            case 1: doc += ".a" + n + "=\"x\";\n.b" + n + "=<float:64,m/s>" + n + ".5;\n"; break;
            case 2: doc += ".s" + n + "={.a=1;.b=<utf8>\"y\";};.c" + n + "=<bool>on;"; break;
            case 3: doc += ".a" + n + "=true; .b" + n + "=<sint:16>-" + n + "; .c=2;"; break;
            default: doc += ".s" + n + "={.t=<uint:8>1;.p=2;};.q=3;.r=<uint:8>4;"; break;
        }
    }
    expect_same(doc, verified_alone(), kSeed);
    expect_same(doc, {}, kSeed);
}

// A refusal at every callback call and a pause every few events, where the
// keys of annotated statements come after plain runs, typed statements and
// struct marks; then the settings that keep the key the usual way.
TEST(AnnotatedKeys, RefusalsPausesAndSettings) {
    const std::string doc = ".a=1;.b=<uint:16>2;.c=<uint:16>3;.d=\"x\";.e=<utf8>\"y\";.s={.f=<float:64,m/s>4;"
                            ".g=true;.h=<bool>on;};.i=<uint:8>5;.j=6;.k=<sint:8>-7;";
    klpx_test::expect_same_under_stops(doc, 70, 9, {verified_alone(), {}});
    klpx_test::expect_same_under_unit_settings(doc, verified_alone(), kSeed);
}

// A typed statement taken whole (a number or a string) after a key sent by
// the statement path carries a run of whole statements on: what follows it
// at its level (a plain statement of each kind, a struct opened or closed,
// another annotated statement, an array, blanks, a comment, an error) goes
// on from there, at every struct level and in an array of structs, also
// where a callback refuses or pauses along the way.
TEST(AnnotatedKeys, WhatFollowsATypedStatementTakenWhole) {
    // (The uint:64 one has digits past the nineteen the shortcut takes: it
    // goes step by step, and no run goes on after it. The sint:64 one is the
    // range's edge, taken whole.)
    const std::vector<std::string> typed = {".t=<uint:16>7;",     ".t=<float:64,m/s>2.5;",
                                            ".t=<utf8>\"v\";",   ".t=<sint:8>-3;",
                                            ".t=<uint:64>18446744073709551615;",
                                            ".t=<sint:64>-9223372036854775808;"};
    const std::vector<std::string> after = {".p=1;",        ".p=\"s\";",      ".p=false;",   ".p=-2.5;",
                                            ".s={.p=1;};", "};.p=1;",          ".u=<uint:8>4;", ".a=[1,2];",
                                            "\n\t .p=1;", "# note\n.p=1;",  ".p=;.q=1;",   ".p=1 m;"};
    uint32_t seed = kSeed;
    for (const std::string &t : typed) {
        for (const std::string &f : after) {
            for (const std::string &wrap : {std::string("%"), std::string(".o={%};"),
                                            std::string(".o={.i={%};};"), std::string(".r=[{%}];")}) {
                std::string doc = "#!kelpix 1.2\n" + wrap;
                doc.replace(doc.find('%'), 1, ".k=1;" + t + f + t + t + f);
                expect_same(doc, verified_alone(), seed);
                expect_same(doc, {}, seed++);
            }
        }
    }
    const std::string doc = ".a=1;.b=<uint:16>2;.c=3;.d=<utf8>\"y\";.s={.e=<float:64,m/s>4;.f=true;"
                            ".g=<uint:8>5;};.h=<sint:8>-6;.i={.j=1;};.k=<uint:8>7;";
    klpx_test::expect_same_under_stops(doc, 40, 7, {verified_alone(), {}});
}

// Documents where typed statements taken whole (of several kinds, units
// written in several ways, an empty text) are followed by each kind of
// statement, at the top level, in a struct and in an array of structs.
std::vector<std::string> typed_run_documents() {
    const std::vector<std::string> typed = {".t=<uint:16>7;", ".t=<float:64,m/s>2.5;", ".t=<utf8>\"v\";",
                                            ".t=<sint:8>-3;", ".t=<float:64,k~g\xC2\xB7m/s\xC2\xB2>1.5;",
                                            ".t=<uint:8,m>0;", ".t=<utf8>\"\";"};
    const std::vector<std::string> after = {".p=1;",     ".p=\"s\";",        ".p=false;",     ".p=-2.5;",
                                            ".s={.p=1;};", "};.p=1;",        ".u=<uint:8>4;", ".a=[1,2];",
                                            "\n\t .p=1;", "# note\n.p=1;",   ".p=;.q=1;",     ".p=1 m;",
                                            ".p=<uint:8,m>4;.q=2;", ".s={};.p=1;", ".p=2020-01-01;", ".p=\"\\u0041\";",
                                            ".p=12345678901234567890;", ".p=1.5e3;", ".p=[{.q=1;}];"};
    std::vector<std::string> out;
    for (const std::string &t : typed)
        for (const std::string &f : after)
            for (const std::string &wrap : {std::string("%"), std::string(".o={%};"), std::string(".r=[{%}];")}) {
                std::string doc = "#!kelpix 1.2\n" + wrap;
                doc.replace(doc.find('%'), 1, ".k=1;" + t + f + t + t + f + ".z=<uint:8>1;.y=2;");
                out.push_back(doc);
            }
    return out;
}

// What follows a typed statement taken whole, under every listener
// setting, through a type hook, for a consumer that takes no type events,
// under each unit setting, where a callback refuses or pauses, and with both
// callbacks set (the typed statements then go step by step).
TEST(AnnotatedKeys, TypedStatementRunsUnderEveryListener) {
    uint32_t seed = 3;
    for (const std::string &doc : typed_run_documents())
        for (const klpx_read_flags_t &f : klpx_test::listeners()) expect_same(doc, f, seed++);
}

TEST(AnnotatedKeys, TypedStatementRunsThroughATypeHookOrWithoutTypeEvents) {
    uint32_t seed = 5;
    for (const std::string &doc : typed_run_documents()) {
        for (unsigned h : {1u, 2u}) {
            klpx_test::ReadSetup s;
            s.type_hook = h;
            expect_same(doc, verified_alone(), seed++, s);
        }
        klpx_test::ReadSetup u;
        u.type_events_unused = true;
        expect_same(doc, verified_alone(), seed++, u);
    }
}

TEST(AnnotatedKeys, TypedStatementRunsUnderUnitSettings) {
    uint32_t seed = 7;
    for (const std::string &doc : typed_run_documents()) klpx_test::expect_same_under_unit_settings(doc, verified_alone(), seed++);
}

TEST(AnnotatedKeys, TypedStatementRunsUnderRefusalsAndPauses) {
    const std::string doc = "#!kelpix 1.2\n.a=1;.b=<uint:16>2;.c=3;.d=<utf8>\"y\";.s={.e=<float:64,m/s>4;.f=true;"
                            ".g=<uint:8>5;};.h=<sint:8>-6;.i={.j=1;};.k=<uint:8>7;.r=[{.m=<uint:8>1;.n=2;}];.z=3;";
    klpx_test::expect_same_under_stops(doc, 60, 9, {verified_alone(), {}});
    for (unsigned h : {1u, 2u}) {
        for (uint64_t n = 1; n <= 60; ++n) {
            klpx_test::ReadSetup s;
            s.type_hook = h;
            s.refuse_at = n;
            expect_same(doc, verified_alone(), static_cast<uint32_t>(n), s);
        }
        for (uint64_t e = 1; e <= 9; ++e) {
            klpx_test::ReadSetup s;
            s.type_hook = h;
            s.pause_every = e;
            expect_same(doc, verified_alone(), static_cast<uint32_t>(e), s);
        }
    }
    for (uint64_t n = 1; n <= 60; ++n) {
        klpx_test::ReadSetup s;
        s.type_events_unused = true;
        s.refuse_at = n;
        expect_same(doc, verified_alone(), static_cast<uint32_t>(n), s);
    }
}

TEST(AnnotatedKeys, TypedStatementRunsWithBothCallbacks) {
    klpx_read_flags_t f = verified_alone();
    f.on_unverified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    uint32_t seed = 9;
    for (const std::string &doc : typed_run_documents()) expect_same(doc, f, seed++);
}

}  // namespace
