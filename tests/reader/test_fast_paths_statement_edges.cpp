// The edges of whole unannotated statements taken in one pass (on_verified
// alone): every ASCII byte where a value starts, ends or continues, every
// kind of blank between the statements of a run, lengths around the
// 16-byte blocks and the 19 digits that always fit, keys that follow a
// struct's close or an error, and refusals and pauses over tabs and line
// ends of every kind; each against the reader with every fast path off.
#include "fast_path_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

// Each printable ASCII byte as a value's first byte, after a digit, a sign,
// a '0', a fraction and each bool word, and inside a string as the last
// byte of its first 16-byte block, after a statement taken whole at the
// top level (under a version directive) or inside a struct.
TEST(FastStatementEdges, EveryAsciiByteAroundAValue) {
    std::vector<std::string> values;
    for (int c = 0x21; c < 0x7F; ++c) {
        const std::string b(1, static_cast<char>(c));
        for (const char *shape : {"%1", "1%", "-%", "0%", "1.5%", "t%", "true%", "false%",
                                  "\"aaaaaaaaaaaaaaa%\""}) {
            std::string v = shape;
            v.replace(v.find('%'), 1, b);
            values.push_back(v);
        }
    }
    uint32_t seed = 1;
    for (const std::string &v : values) {
        const std::string doc = seed % 2 ? "#!kelpix 1.0\n.a=1;.k=" + v + ";.z=2;" : ".s={.a=1;.k=" + v + ";.z=2;};";
        expect_same(doc, verified_alone(), seed++);
    }
}

// Every kind of blank between the statements of a run and around a
// struct's braces, then an error and a statement after it: line and
// column counting, the error's position and the recovery.
TEST(FastStatementEdges, BlanksBetweenTheStatementsOfARun) {
    const std::vector<std::string> blanks = {"\t", "\r", "\r\n", "\n\r", "\x0B", "\x0C", " \t", "\t\t\t\t\t",
                                             "\n\n", "\r\r", "   \t  \n", "\xC2\xA0", "\xEF\xBB\xBF"};
    uint32_t seed = 1;
    for (const std::string &b : blanks) {
        const std::string doc = ".a=1;" + b + ".bb=\"x\";" + b + ".c=true;" + b + ".d=-2.5;" + b + ".s={" + b +
                                ".e=1;" + b + ".f=2;" + b + "}" + b + ";" + b + ".g=false;" + b + "$" + b + ".h=1;";
        expect_same(doc, verified_alone(), seed++);
        klpx_read_flags_t f = verified_alone();
        f.on_error = [](void *, error_code_t, uint64_t, uint64_t, uint32_t, uint64_t) {};
        expect_same(doc, f, seed++);
    }
}

// Strings, numbers (plain, negative, with a fraction) and keys whose
// lengths lie around the 16- and 32-byte blocks and the 19 digits that
// always fit, under a string, number or key length limit at, below and
// above them.
TEST(FastStatementEdges, LengthsAroundBlocksAndLimits) {
    uint32_t seed = 1;
    for (uint16_t lim : {15, 16, 17, 18, 19, 20, 31, 32, 33}) {
        for (int len = lim - 2; len <= lim + 2; ++len) {
            const std::string digits(static_cast<size_t>(len), '7');
            const std::string doc = ".a=\"" + std::string(static_cast<size_t>(len), 'x') + "\";.b=" + digits +
                                    ";.c=-" + digits + ";.d=" + digits + ".5;.e=1." + digits + ";." +
                                    std::string(static_cast<size_t>(len), 'k') + "=1;.f=0;";
            for (int which = 0; which < 3; ++which) {
                klpx_read_flags_t f = verified_alone();
                (which == 0 ? f.max_string_length : which == 1 ? f.max_number_length : f.max_identifier_length) = lim;
                expect_same(doc, f, seed++);
            }
        }
    }
}

// Statements whose key follows a struct's close without its ';', a second
// close, a stray ';' or '=', an error or a comment, after runs at other
// struct levels: under refusals at the events around them and pauses.
TEST(FastStatementEdges, KeysAfterClosesAndErrors) {
    const std::vector<std::string> mids = {"}", "} ", "}\n", "};}", "}}", "]", "];", ";", ";;", "=", ".", "..",
                                           "{", "{}", "{};", "1", "\"x\"", "true", "<uint:8>", "[", "#x\n", "}#x\n"};
    const std::vector<std::string> pres = {".s={.a=1;", ".s={.t={.a=1;.b=\"q\";", ".a=[{.b=1;", ".a=1;", ".a=[1,2"};
    uint32_t seed = 1;
    for (const std::string &m : mids)
        for (const std::string &pre : pres) {
            const std::string doc = pre + m + ".c=2;.d=\"e\";.f=true;" + m + ".g=3;}};.h=4;";
            expect_same(doc, verified_alone(), seed++);
            klpx_test::ReadSetup refuse;
            for (uint64_t n = 1; n < 30; n += 4) {
                refuse.refuse_at = n;
                expect_same(doc, verified_alone(), seed++, refuse);
            }
            klpx_test::ReadSetup pause;
            pause.pause_every = 3;
            expect_same(doc, verified_alone(), seed++, pause);
        }
}

// A long run over tabs, CR LF pairs and struct statements, refused at
// calls all along it and paused every n-th call: the stop and every error
// position after the run.
TEST(FastStatementEdges, RefusalsAndPausesAlongALongRun) {
    std::string doc;
    for (int k = 0; k < 30; ++k)
        doc += ".a" + std::to_string(k) + "=" + std::to_string(k * 7919) + ";\n.b=\"s" + std::to_string(k) +
               "\";\t.c=true;\r\n.d=-" + std::to_string(k) + ".5;.s={.x=false;};";
    doc += "\t.e=$;";
    for (uint64_t n = 1; n <= 9; ++n) {
        klpx_test::ReadSetup pause;
        pause.pause_every = n;
        expect_same(doc, verified_alone(), static_cast<uint32_t>(n + 7), pause);
    }
    for (uint64_t n = 1; n <= 300; n += 7) {
        klpx_test::ReadSetup refuse;
        refuse.refuse_at = n;
        expect_same(doc, verified_alone(), static_cast<uint32_t>(n + 9), refuse);
    }
}

}  // namespace
