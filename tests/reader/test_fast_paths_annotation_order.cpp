// Annotations that come back in the order they came before: the statement
// path first tries the body that followed the last one the previous time,
// and falls back to looking the body up when the bytes differ. These
// documents exercise that guess where it holds, where it is wrong by a
// byte, where the remembered body was replaced, and where the bytes stop
// short of the '>' (text limit, pieces of a fed read), each against the
// reader with every fast path off: whole, pulled, fed in pieces, with and
// without continue_on_error.
#include "fast_path_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

constexpr uint32_t kSeed = 11;

// `rounds` passes over `bodies` in order, each body with `value` after it.
std::string cycle(const std::vector<std::string> &bodies, int rounds, const std::string &value = "1") {
    std::string doc;
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < bodies.size(); ++i) doc += ".k" + std::to_string(i) + "=<" + bodies[i] + ">" + value + ";\n";
    return doc;
}

// Bodies that share their first bytes, that are one another's prefix, or
// that differ in their last byte only, so that a wrong guess fails at the
// last byte compared or at the byte where the '>' must stand.
const std::vector<std::string> &near_bodies() {
    static const std::vector<std::string> b = {"float:64,m",   "float:64,m/s", "float:64,m/s\xC2\xB2", "float:64,m*s",
                                               "float:32,m",   "uint:8",       "uint:16",              "uint:1",
                                               "uint:8,no_unit", "sint:8",     "float:64,k~m",         "float:64,k~m/s"};
    return b;
}

// Cycles of one, two, seven, twelve and more bodies than the memo and the
// validator's cache hold, in order and then in changed orders, so the body
// expected next is right, wrong, or no longer remembered.
TEST(AnnotationOrder, CyclesOfEveryLengthAndBrokenCycles) {
    std::vector<std::string> many;
    for (int w = 1; w <= 40; ++w) many.push_back("uint:" + std::to_string(w));
    for (size_t len : {size_t{1}, size_t{2}, size_t{7}, size_t{12}, size_t{33}, size_t{40}}) {
        const std::vector<std::string> bodies(many.begin(), many.begin() + static_cast<long>(len));
        std::string doc = cycle(bodies, 3);
        // The same bodies in reverse, then every other one.
        for (size_t i = bodies.size(); i-- > 0;) doc += ".r=<" + bodies[i] + ">2;";
        for (size_t i = 0; i < bodies.size(); i += 2) doc += ".e=<" + bodies[i] + ">3;";
        doc += cycle(bodies, 2);
        expect_same(doc, {}, kSeed);
        expect_same(doc, verified_alone(), kSeed);
    }
    const std::vector<std::string> &near = near_bodies();
    std::string doc = cycle(near, 3);
    for (size_t step : {size_t{5}, size_t{7}, size_t{11}})
        for (size_t i = 0; i < 2 * near.size(); ++i) doc += ".s=<" + near[(i * step) % near.size()] + ">4;";
    doc += cycle(near, 2, "-2.5");
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
}

// A body remembered as the next one, then the same bytes with something
// else where its '>' stood, or cut short: the guess must not be taken.
TEST(AnnotationOrder, GuessedBodiesFollowedByOtherBytes) {
    const std::vector<std::string> tails = {">1;",  ">>1;", "/s>1;", "\xC2\xB2>1;", " >1;",  ">\"x\";", ">true;",
                                            ">[1,2];", ">{.a=1;};", ">1 m;", ">",  "",      ">-;",    "X>1;"};
    for (const std::string &lead : {std::string("uint:8"), std::string("float:64,m")})
        for (const std::string &tail : tails) {
            // Twice the pair in order, so the second body is expected after
            // the first; then the first and a variant of the second.
            const std::string other = lead == "uint:8" ? "sint:16" : "float:64,m/s";
            std::string doc;
            for (int r = 0; r < 2; ++r) doc += ".a=<" + lead + ">1;.b=<" + other + ">2;";
            doc += ".c=<" + lead + ">3;.d=<" + other + tail + "\n.e=<" + other + ">5;.f=<" + lead + ">6;";
            expect_same(doc, {}, kSeed);
            expect_same(doc, verified_alone(), kSeed);
        }
}

// The text limit at every byte of a cycle read twice, and the number length
// limit around its numbers: the guessed body may reach the limit, or its
// '>' stand right past it.
TEST(AnnotationOrder, LimitsAtEveryByteOfACycle) {
    const std::string doc = ".a=<uint:8>1;.b=<float:64,m/s>2.5;.c=<sint:16>-3;"
                            ".a=<uint:8>1;.b=<float:64,m/s>2.5;.c=<sint:16>-3;.d=<uint:8>4;";
    for (uint64_t bytes = 1; bytes <= doc.size(); ++bytes) {
        klpx_read_flags_t f = verified_alone();
        f.max_text_bytes = bytes;
        expect_same(doc, f, static_cast<uint32_t>(bytes));
    }
    for (uint16_t limit = 1; limit <= 4; ++limit) {
        klpx_read_flags_t f = verified_alone();
        f.max_number_length = limit;
        expect_same(doc, f, kSeed);
    }
}

// Refusals at every callback call and pauses every few events while the
// bodies are guessed, so that a read stops right after a guessed body and
// goes on from there.
TEST(AnnotationOrder, RefusalsAndPausesWhileGuessing) {
    std::string doc = cycle({"uint:8", "float:64,m/s", "utf8", "sint:16"}, 2);
    doc += ".x=<uint:8>300;.y=<float:64,m/s>1;.z=<utf8>\"q\";.w=<sint:16>5;.v=<uint:8>7;";
    klpx_test::expect_same_under_stops(doc, 60, 7, {verified_alone(), {}});
}

// Numbers of every digit count from one to twenty-one after a guessed body,
// with and without a fraction and a sign, under widths they fit and pass.
TEST(AnnotationOrder, NumbersOfEveryLengthAfterAGuessedBody) {
    std::string doc;
    for (int digits = 1; digits <= 21; ++digits) {
        std::string n;
        for (int d = 0; d < digits; ++d) n += static_cast<char>('1' + (d * 7 + digits) % 9);
        for (const std::string &v : {n, "-" + n, n + ".5", "0" + n, n + "."})
            for (const char *body : {"uint:16", "sint:64", "float:64,m/s", "uint"})
                doc += ".a=<" + std::string(body) + ">" + v + ";";
        doc += "\n";
    }
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
}

}  // namespace
