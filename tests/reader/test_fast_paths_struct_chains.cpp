// Struct statements taken whole on the statement path, against the reader
// with every fast path off: a '{' right after its `.key=` opened with the
// key's event on the shortest path, a run of plain statements that goes on
// across the struct's open and its "};" into the level around it, and the
// neighbours that must leave that run (an annotation, a unit, an array, a
// comment, a close with no struct open, a close inside an open array, the
// nesting limit, refusals and pauses at every event).
#include "fast_path_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::listeners;

// Every way into and out of a struct's open and close: after plain
// statements at the same level (the run goes on), at the start of the
// document and after statements that end a run, with every kind of plain
// value and every neighbour after "};".
const std::vector<std::string> chain_docs = {
    ".s={.a=1;};",
    ".a=1;.s={.b=2;};.c=3;",
    ".a=1;.s={};.t={ };.u={\n};.c=3;",
    ".a=1;.s={.b=\"x\";.c=true;.d=-4;.e=1.5;.f=false;};.g=\"y\";",
    ".a=1;.s={.t={.u={.v=1;};};};.w={.x={};};.y=2;",
    ".a=1;.s={.b=1;.t={.c=2;.u={.d=3;};\n};\n};\n.e=4;",
    ".s0={.a=0;.b=1;.c=2;.s1={.a=1;.b=2;.c=3;.s2={.a=2;.b=3;.c=4;};\n};\n};\n.s3={.a=3;};\n",
    // What ends a run inside the struct, then its close.
    ".a=1;.s={.b=<uint:8>2;};.c=3;",
    ".a=1;.s={.b=2 m;};.c=3;.d={.e=4;};",
    ".a=1;.s={.b=[1,2];};.c=3;",
    ".a=1;.s={.b=sym;};.c=3;",
    ".a=1;.s={.b=\"\\u00e9\";};.c=3;",
    ".a=1;.s={.b=1;#c\n};.c=3;",
    ".a=1;.s={.b=1;}#c\n;.c=3;",
    ".a=1;.s={.b=1;} ;.c=3;",
    ".a=1;.s={.b=1; };.c=3;",
    ".a=1;.s={.b=1;\r\n};\r\n.c=3;",
    ".a=1;.s={\t.b=1;\t}\t;\t.c=3;",
    // What follows "};" at the level around it.
    ".s={.a=1;};.b=<uint:8>2;.c=3;",
    ".s={.a=1;};.b=2 m;.c=3;",
    ".s={.a=1;};.b=[1,2];.c=3;",
    ".s={.a=1;};.b=<utf8>\"x\";.c={.d=1;};",
    ".s={.a=1;};.b=<float:64,m>{};.c=1;",
    ".s={.a=1;};.b={.c=<uint:8>1;};.d={};",
    ".s={.a=1;};.b=\"x\\n\";.c={.d=1;};",
    ".s={.a=1;};\n\n\n.b=1;",
    ".s={.a=1;};;.b=1;",
    ".s={.a=1;}};.b=1;",
    ".s={.a=1;};};.b=1;",
    ".s={.a=1;}.b=1;",
    ".s={.a=1;},.b=1;",
    ".s={.a=1;}]",
    ".s={.a=1;}",
    ".s={.a=1;",
    ".s={",
    ".s=",
    ".s={{",
    ".s={=",
    ".s={.a=1;}\xC3\xA9;",
    ".s={.a=1;};\x80",
    // A close with no struct open after a run at the top level.
    ".a=1;};.b=2;",
    ".a=1;}",
    ".a=1;.b={};};.c=2;",
    // Structs inside arrays: the run must not survive the row.
    ".a=[{.b=1;};.c=2;",
    ".a=[{.b=1;}];.c=2;",
    ".a=[{.b=1;},{.c=2;}];.d={.e=1;};",
    ".x=[{.s={.a=1;};.b=2;}];.c=3;",
    ".x=[{.s={.a=1;}};.b=2;",
    ".a=1;.x=[{.s={.a=1;};}]/[{.t={};}];.b={.c=1;};",
    // A typed key's struct and a struct of an annotation.
    ".a=1;.s=<uint:8>{.b=1;};.c=1;",
    ".a=1;.s= {.b=1;};.c=1;",
    ".a=1;.s\t={.b=1;};.c=1;",
};

TEST(FastPathStructChains, OpenAndCloseUnderEveryListener) {
    for (const std::string &d : chain_docs)
        for (const klpx_read_flags_t &f : listeners()) expect_same(d, f, 5);
}

TEST(FastPathStructChains, UnderUnitPoliciesAndWantUnit) {
    const std::string doc = ".a=1;.s={.b=2;.t={.c=3;};};.k={.d=1;};.e=2 m;.s={};";
    for (unsigned which = 0; which < 4; ++which) {
        klpx_test::ReadSetup setup;
        setup.policy = &klpx_test::test_unit_policy(which);
        for (const klpx_read_flags_t &f : listeners()) expect_same(doc, f, 9 + which, setup);
    }
    for (const std::string &d : chain_docs) {
        klpx_read_flags_t f = klpx_test::verified_alone();
        f.want_unit = [](void *, const klpx_data_t *, value_unit_t *, uint32_t *) { return false; };
        expect_same(d, f, 17);
    }
}

// The nesting limit reached by an open that continues a run and by one that
// starts the document, at every depth.
TEST(FastPathStructChains, NestingLimitOnChainedOpens) {
    const std::string doc = ".a=1;.s={.b=1;.t={.c=1;.u={.d=1;.v={};};};};.w={.x={.y={.z={};};};};";
    for (uint8_t lim = 1; lim <= 5; ++lim)
        for (klpx_read_flags_t f : listeners()) {
            f.max_struct_nesting = lim;
            expect_same(doc, f, lim);
            expect_same(".s={.t={.u={.v={.w={};};};};};", f, lim);
        }
}

// A refusal at each event and pauses asked for every n events, with the
// read stopping at a chained key, open, close and the ';' after it.
TEST(FastPathStructChains, RefusalsAndPausesAtEveryEvent) {
    const std::string doc = ".a=1;.s={.b=2;.t={};\n.c=\"x\";};\n.d={.e={.f=true;};};.g=3;.h={};";
    klpx_test::expect_same_under_stops(doc, 60, 60, listeners());
}

// The text and file limits cutting a run of struct statements at every byte.
TEST(FastPathStructChains, LimitsAtEveryByte) {
    const std::string doc = ".a=1;.s={.b=2;.t={.c=3;};};.d={};.e=4;";
    for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
        klpx_read_flags_t f = klpx_test::verified_alone();
        f.max_text_bytes = n;
        expect_same(doc, f, static_cast<uint32_t>(n));
        f = klpx_test::verified_alone();
        f.max_file_size = n;
        expect_same(doc, f, static_cast<uint32_t>(n));
    }
    for (uint16_t len = 1; len <= 3; ++len) {
        klpx_read_flags_t f = klpx_test::verified_alone();
        f.max_identifier_length = len;
        expect_same(".a=1;.st={.b=2;};.abc={};.c=1;", f, len);
    }
}

// Deep documents of the benchmark's shape, with a plain statement, an
// annotated one or an array breaking the run at different depths.
TEST(FastPathStructChains, DeepNestingWithBreaksAtEveryDepth) {
    for (int brk = -1; brk < 10; ++brk) {
        std::string doc;
        for (int depth = 0; depth < 10; ++depth) {
            doc += ".s" + std::to_string(depth) + "={.a=" + std::to_string(depth) + ";";
            if (depth == brk) doc += brk % 3 == 0 ? ".t=<uint:8>1;" : brk % 3 == 1 ? ".t=[1];" : ".t=1 m;";
        }
        for (int depth = 0; depth < 10; ++depth) doc += depth == brk ? "} ;\n" : "};\n";
        doc += ".z=1;";
        for (const klpx_read_flags_t &f : listeners()) expect_same(doc, f, static_cast<uint32_t>(brk + 2));
    }
}

}  // namespace
