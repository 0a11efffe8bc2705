// Struct opens and closes and the bytes between statements on the reader's
// fast paths, against the reader with every fast path off: "};" taken as one
// step, blanks and line ends of every kind between statements, struct events
// on their prepared record beside the events that must build their own, and
// the neighbours that must go the general way (a struct's end inside an open
// array, a close with no struct open, a typed struct, nesting at its limit).
#include "fast_path_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::listeners;
using klpx_test::expect_same;

// Documents made of structs and what lies between statements.
const std::vector<std::string> struct_docs = {
    ".s={};.t={ };.u={\n};.v={\t};",
    ".s={.a={.b={};};};.c=1;",
    ".s={.a=1;.t={.b=2;.u={.c=3;};\n};\n};\n.d=4;",
    ".s={.a=1;}; .b=2;\t.c={.d=3;}\t;\r\n.e=4;",
    ".s={\r\n.a=1;\r\n};\r\n.b={\r.c=2;\r};\r.d=3;",
    ".s={\n\n\n.a=1;\n\n};\n\n.b=2;",
    ".s={.a=1;}  ;.b=2;",
    ".s={.a=1;}\n;.b=2;",
    ".s={.a=1;}#c\n;.b=2;",
    ".s={.a=1;};#comment\n.b=2;# and another\n.c={};",
    ".s={.a=1;}};.b=2;",
    ".s={.a=1;};};.b=2;",
    "};.a=1;",
    ".s={.a=1;}",
    ".s={.a=1;};",
    ".s={.a=1;}.b=2;",
    ".s={.a=1;},.b=2;",
    ".s={.a=1;}=;.b=2;",
    ".s={.a=1;};\xC3\xA9.b=2;",
    ".s={.a=1;}\xC3\xA9;.b=2;",
    ".s={\xC3\xA9.a=1;};.b=2;",
    ".s={.a=1;};\x80.b=2;",
    std::string(".s={.a=1;}\0;.b=2;", 18),
    ".a=[{.b=1;};.c=2;",
    ".a=[{.b={.c=1;};}];.d=2;",
    ".a=[{.b=1;},{.c={};}]/[{},{.d=2;}];.e={.f=[1,2];};",
    ".a=[{.b=[{.c=1;}];}];.d=3;",
    ".a=<uint:8>{.b=1;};.c={};",
    ".a=<float:64,m>{};.b={.c=1;};",
    ".a=1 m;.s={.b=2;};.c={};",
    ".s={.a=2 m/s;};.t={.b=<float:64,k~m>3;}\n;.u={};",
    ".s={.a=\"x\";.b=true;.c=-1.5;};.t={.d=sym;};",
    ".s={.a={.a={.a={.a={.a={.a={.a={.a=1;};};};};};};};};.b=1;",
    ".s={.a=1;};;.b=2;",
    ".s={.a=1;} };.b=2;",
    ".s= {.a=1;};.b={ .c=1; } ;",
    ".s={.a=1;}\t\t\t\t\t;.b=2;",
    // A line end right after ';' or '{', then every kind of neighbour.
    ".a=1;\n\t.b=2;\n#x\n.c=3;\n;\n.d={\n\n.e=1;\n}\n;\n.f={\n}\n;\n",
    ".a=1;\n", ".a=1;\n.", ".a={\n", ".a={\n.", ".a=1;\n\xC3\xA9", ".a={\n\x80.b=1;};",
    ".a=1;\n\r.b=2;\n\n\r\n.c={\n.d=1;\n};\n.e=2;\n=3;",
};

TEST(FastPathStructs, OpenCloseAndBlanksUnderEveryListener) {
    for (const std::string &d : struct_docs)
        for (const klpx_read_flags_t &f : listeners()) expect_same(d, f, 7);
}

// A nesting limit reached inside the statement path, at every depth around
// the documents' own.
TEST(FastPathStructs, NestingLimitAtEveryDepth) {
    const std::string doc = ".a={.b={.c={.d={.e=1;};};};};.f={.g={};};";
    for (uint8_t lim = 1; lim <= 5; ++lim) {
        for (klpx_read_flags_t f : listeners()) {
            f.max_struct_nesting = lim;
            expect_same(doc, f, lim);
        }
    }
}

// A refusal at each event, and pauses asked for at every n-th event: the
// read stops, or is paused, at the same byte in "}", ";" and the blanks
// after them.
TEST(FastPathStructs, RefusalsAndPausesAtEveryStructEvent) {
    const std::string doc = ".s={.a=1;.t={};\n};\n.u={.v={.w={};};}\r\n;.x=2;";
    klpx_test::expect_same_under_stops(doc, 30, 30, listeners());
}

// With per-field unit rules the struct events feed the key path; without
// rules a policy leaves them on the prepared record.
TEST(FastPathStructs, StructsUnderUnitPolicies) {
    const std::string doc = ".s={.a=1 m;.b={.c=2 k~m;};};.k=3 m;.s={.d=4;};.a=5;";
    for (unsigned which = 0; which < 4; ++which) {
        klpx_test::ReadSetup setup;
        setup.policy = &klpx_test::test_unit_policy(which);
        for (const klpx_read_flags_t &f : listeners()) expect_same(doc, f, 3 + which, setup);
    }
}

// Long runs of struct closes and blanks, pulled and fed in pieces that cut
// them anywhere (the differential read splits every document many ways).
TEST(FastPathStructs, LongRunsOfClosesAndBlanks) {
    std::string doc;
    for (int depth = 0; depth < 12; ++depth) doc += ".s" + std::to_string(depth) + "={.a=" + std::to_string(depth) + ";";
    for (int depth = 0; depth < 12; ++depth) doc += depth % 3 == 0 ? "};\n" : depth % 3 == 1 ? "}  ;\r\n" : "};\t \n\n";
    doc += std::string(40, ' ') + "\n\r\n\t.z=1;";
    for (const klpx_read_flags_t &f : listeners()) expect_same(doc, f, 11);
    klpx_read_flags_t shallow = listeners()[1];
    shallow.max_struct_nesting = 6;
    expect_same(doc, shallow, 13);
}

// Indentation between statements: runs of spaces of every length around
// the eight-byte steps, before a key, a struct's end, a tab, a line end, a
// byte from 0x80 up and the end of the document, cut by the text and file
// limits at every byte.
TEST(FastPathStructs, IndentationRunsOfEveryLength) {
    std::string doc = ".s={";
    for (int k = 0; k <= 19; ++k) {
        const std::string pad(static_cast<size_t>(k), ' ');
        doc += "\n" + pad + ".k" + std::to_string(k) + "=" + std::to_string(k) + ";" + pad;
        if (k % 4 == 1) doc += "\t" + pad + "\r\n";
    }
    doc += "\n                 };\n        .z={\n" + std::string(9, ' ') + "}" + std::string(17, ' ') + ";" +
           std::string(8, ' ');
    for (const klpx_read_flags_t &f : listeners()) expect_same(doc, f, 21);
    for (const std::string tail : {"\xC3\xA9", "\x80", "=", "#c\n.e=1;", ""})
        expect_same(".a=1;" + std::string(11, ' ') + tail, listeners()[1], 23);
    const std::string cut = ".a=1;" + std::string(20, ' ') + ".b={" + std::string(9, ' ') + "};   .c=2;";
    for (uint64_t n = 1; n <= cut.size() + 1; ++n) {
        klpx_read_flags_t f = listeners()[1];
        f.max_text_bytes = n;
        expect_same(cut, f, static_cast<uint32_t>(n));
        f = listeners()[1];
        f.max_file_size = n;
        expect_same(cut, f, static_cast<uint32_t>(n));
    }
}

}  // namespace
