// Annotated statements `.key=<annotation>value;` on the fast paths against
// the reader with every fast path off: an annotation read again goes
// straight to its cached events, and a plain number after it travels with
// its ';' to the validator in one call. Each document is read whole, pulled
// and fed in pieces, with and without continue_on_error.
#include "fast_path_expect.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

constexpr uint32_t kSeed = 7;

// Annotations whose numbers the one-call path may take: no unit, "no unit"
// spelled out, real units (one and several components, UTF-8 texts).
const std::vector<std::string> &typed_annotations() {
    static const std::vector<std::string> a = {
        "<uint:8>", "<uint:64>", "<uint>", "<sint:16>", "<sint:64>", "<float:32>", "<float:64>", "<uint:32,no_unit>",
        "<float:64,m/s>", "<uint:64,Gi~B>", "<sint:32,K>", "<float:64,k~g\xC2\xB7m/s\xC2\xB2>"};
    return a;
}

// Number texts around every branch of the one-call path: lone and leading
// zeros, signs, fractions with and without digits, the nineteen digits that
// always fit and the ones after them, values past each width.
const std::vector<std::string> &number_texts() {
    static const std::vector<std::string> n = {
        "0", "00", "01", "-0", "-00", "7", "-7", "255", "256", "-128", "-129", "32767", "-32768", "-32769", "0.",
        "0.5", "-0.5", "1.", "12.34", "-3.000", "1234567890123456789", "9999999999999999999", "18446744073709551615",
        "18446744073709551616", "00000000000000000001", "0000000000000000000099999999999999999999",
        "12345678901234567890123.5", "9223372036854775807", "-9223372036854775808", "-9223372036854775809"};
    return n;
}

// Every number text under every annotation, each statement ended by its
// ';' or by a neighbour the one-call path must leave to the usual one.
TEST(AnnotatedStatements, NumbersEndedByTheirSemicolonOrANeighbour) {
    const std::vector<std::string> ends = {";", " ;", "\t;", " m;", "m;", "e3;", "E-2;", ".5;", "..;", "-;", ",;", "", ";;",
                                           "}", ";}", "\xC2\xB5;"};
    std::string doc = "#!kelpix 1.2\n";
    for (const std::string &a : typed_annotations())
        for (const std::string &n : number_texts()) doc += ".k=" + a + n + ";\n";
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
    for (const std::string &a : {std::string("<uint:8>"), std::string("<float:64,m/s>")})
        for (const std::string &n : {std::string("0"), std::string("-12"), std::string("3.25")})
            for (const std::string &e : ends) {
                const std::string one = ".a=" + a + n + e + "\n.b=" + a + n + e + "\n.c=1;";
                expect_same(one, {}, kSeed);
                expect_same(one, verified_alone(), kSeed);
            }
}

// Strings after an annotation read again (the annotation from its cache
// slot, the string the usual way): empty, short, long (up to the string
// length limit), with escapes or bytes from 0x80 up, under utf8 with and
// without units and under types they do not fit, each ended by its ';' or
// a neighbour.
TEST(AnnotatedStatements, StringsEndedByTheirSemicolonOrANeighbour) {
    const std::vector<std::string> annotations = {"<utf8>", "<utf8,no_unit>", "<utf8,m>", "<uint:8>", "<bool>",
                                                  "<float:64,m/s>"};
    const std::vector<std::string> strings = {"\"\"", "\"x\"", "\"text\"", "\"" + std::string(31, 'a') + "\"",
                                              "\"" + std::string(33, 'b') + "\"", "\"" + std::string(300, 'c') + "\"",
                                              "\"a\\nb\"", "\"\xC3\xA9\"", "\"a\x01\"", "\"abc", "\"a\"\"b\""};
    const std::vector<std::string> ends = {";", " ;", " m;", "m;", "", "}", ";;"};
    std::string doc = "#!kelpix 1.2\n";
    for (const std::string &a : annotations)
        for (const std::string &t : strings) doc += ".k=" + a + t + ";.l=" + a + t + ";\n";
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
    for (const std::string &e : ends) {
        const std::string one = ".a=<utf8>\"x\"" + e + "\n.b=<utf8>\"yz\"" + e + "\n.c=<utf8>\"\"" + e + "\n.d=1;";
        expect_same(one, {}, kSeed);
        expect_same(one, verified_alone(), kSeed);
    }
    for (uint16_t limit : {1, 2, 3, 4, 299, 300, 301}) {
        klpx_read_flags_t f = verified_alone();
        f.max_string_length = limit;
        expect_same(".a=<utf8>\"abc\";.b=<utf8>\"abc\";.c=<utf8>\"" + std::string(300, 'd') + "\";.e=<utf8>\"" +
                        std::string(300, 'd') + "\";", f, kSeed);
    }
}

// The same statements inside structs, inside an array's struct elements,
// after an array and between other values, where the one-call path must
// leave an unfinished array to the usual one.
TEST(AnnotatedStatements, NumbersInsideStructsAndArrays) {
    const std::string doc =
        "#!kelpix 1.2\n.s={.a=<uint:8>1;.b=<float:64,m/s>2.5;.c={.d=<sint:16>-3;};};"
        ".r=[{.a=<uint:8>1;.b=<float:64,m/s>2.5;},{.a=<uint:8>2;}];.t=<uint:8>[1,2];.u=[<uint:8>1;];"
        ".v=[1,2]/[3,4];.w=<uint:8>4;.x=<float:64,m/s>[1.5,2];.y=<float:64,m/s>5;.z={.a=<uint:8>6;}\n"
        ".e=<uint:8>7;}\n.f=<uint:8>8;.g=[1,2]<uint:8>3;.h=[<uint:8>1]<uint:8>2;.i=[{.a=[1]<uint:8>2;.b=<uint:8>3;}];"
        ".j=[[{.a=<sint:16>-4;}],[{.b=<float:64,m/s>5;}]];.k=<uint:8>9;";
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
}

// Limits that end the number or the text at every byte of the statement:
// the number length limit around the number's length, the text byte limit
// at each byte.
TEST(AnnotatedStatements, LimitsAroundTheOneCallPath) {
    const std::string stmt = ".a=<uint:16>12345;.b=<float:64,m/s>-678.25;.c=<uint:16>12345;.d=<float:64,m/s>-678.25;";
    for (uint16_t limit = 1; limit <= 9; ++limit) {
        klpx_read_flags_t f = verified_alone();
        f.max_number_length = limit;
        expect_same(stmt, f, kSeed);
    }
    for (uint64_t bytes = 1; bytes <= stmt.size(); ++bytes) {
        klpx_read_flags_t f = verified_alone();
        f.max_text_bytes = bytes;
        expect_same(stmt, f, kSeed);
    }
}

// Annotations read again and again, so that they come from the validator's
// cache slot that the lexer remembered: more distinct ones than the cache
// holds (slots replaced under the remembered ones), in changing orders, with
// types and units that need a declared version, under every version.
TEST(AnnotatedStatements, RepeatedAnnotationsFromTheirCacheSlot) {
    std::vector<std::string> bodies;
    for (int w = 1; w <= 20; ++w) bodies.push_back("uint:" + std::to_string(w));
    for (const char *b : {"float:64,m/s", "float:64,ucum:m", "datetime", "datetime:tai", "uint:8 ", "float:64,bogus",
                          "uint:8,_16", "float:64,k~g\xC2\xB7m/s\xC2\xB2", "utf8", "bool"})
        bodies.push_back(b);
    for (const char *head : {"", "#!kelpix 1.1\n", "#!kelpix 1.2\n"}) {
        std::string doc = head;
        for (size_t round = 0; round < 4; ++round)
            for (size_t i = 0; i < bodies.size(); ++i) {
                const std::string &b = bodies[(i * (2 * round + 1)) % bodies.size()];
                doc += ".k=<" + b + ">1;.l=<" + b + ">1;.m=<" + b + ">\"x\";\n";
            }
        expect_same(doc, {}, kSeed);
        expect_same(doc, verified_alone(), kSeed);
    }
}

// A refusal at every callback call and a pause asked for every few events
// while annotations come from their cache slot and numbers go with their
// ';' in one call; then the same under unit policies and want_unit, which
// send the numbers the general way.
TEST(AnnotatedStatements, RefusalsPausesAndUnitRules) {
    const std::string doc = ".a=<uint:16>1;.b=<uint:16>2;.c=<float:64,m/s>3.5;.d=<float:64,m/s>4;.e=<uint:16>5;"
                            ".s={.k=<float:64,m/s>6;.a=<uint:16>7;};.f=<utf8>\"x\";.g=<utf8>\"y\";.h=<bool>on;"
                            ".i=<bool>off;.j=<uint:16>-1;.l=<uint:16>70000;.m=<float:64,m/s>8;.n=<utf8>\"z\";"
                            ".o=<uint:16>\"w\";.p=<uint:16>\"v\";";
    klpx_test::expect_same_under_stops(doc, 80, 9, {verified_alone(), {}});
    klpx_test::expect_same_under_unit_settings(doc, verified_alone(), kSeed);
}

}  // namespace

// Units of one to seven entries on numbers that go with their ';' in one
// step, each statement followed by what reads the record and the unit state
// the step leaves: a plain statement, an inline unit, a struct, another
// annotation; more annotations than the cache holds, so slots (and the
// records kept with them) are replaced while their neighbours stay; then a
// refusal at every callback call.
TEST(AnnotatedStatements, UnitsOfManyEntriesAndWhatFollowsThem) {
    const std::string dot = "\xC2\xB7";
    const std::vector<std::string> units = {"m",
                                            "m" + dot + "s",
                                            "k~g" + dot + "m/s\xC2\xB2",
                                            "A" + dot + "K" + dot + "mol" + dot + "s",
                                            "A" + dot + "K" + dot + "mol" + dot + "s" + dot + "m",
                                            "A" + dot + "K" + dot + "mol" + dot + "s" + dot + "m/cd",
                                            "k~g" + dot + "m" + dot + "s" + dot + "A" + dot + "K" + dot + "mol/cd"};
    const std::vector<std::string> after = {".p=1;", ".q=2 m;", ".s={.x=3;};", ".r=<uint:8>4;", ".t=\"x\";", ""};
    std::string doc;
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < units.size(); ++i)
            for (const std::string &fam : {std::string("float:64"), std::string("uint:16"), std::string("sint:32")})
                for (const std::string &n : {std::string("5"), std::string("-6"), std::string("70000")})
                    doc += ".u=<" + fam + "," + units[i] + ">" + n + ";" + after[(i + n.size()) % after.size()] + "\n";
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
    std::string small;
    for (size_t i = 0; i < units.size(); ++i)
        small += ".u=<float:64," + units[i] + ">1.5;.v=<float:64," + units[i] + ">2;.p=3;";
    klpx_test::expect_same_under_stops(small, 110, 7);
}

namespace {

// More distinct annotations than the validator's cache holds, cycling so
// that the slot a remembered annotation points to is replaced between two
// of its uses, interleaved with annotations that stay (a unit, trailing
// blanks beside the same body without them) and, last, types and units the
// declared version may refuse.
std::string cycling_annotations(const std::string &head, int rounds, int widths) {
    std::string doc = head;
    for (int r = 0; r < rounds; ++r)
        for (int w = 1; w <= widths; ++w) {
            const std::string n = std::to_string(w);
            doc += ".a=<uint:" + n + ">1;";
            if (w % 3 == 0) doc += ".b=<float:64,m/s>-2.5;";
            if (w % 5 == 0) doc += ".c=<uint:8 >7;.d=<uint:8>8;.e=<uint:8\t>9;\n";
            if (w % 7 == 0) doc += ".f=<sint:16>-" + n + ";.g=<sint:16>" + n + "0000;";
        }
    doc += ".h=<datetime>5;.i=<float:64,ucum:m>1;.j=<datetime>6;.k=<float:64,ucum:m>2;.l=<uint:3>7;.m=<uint:3>8;";
    return doc;
}

const std::vector<std::string> version_heads = {"", "#!kelpix 1.0\n", "#!kelpix 1.1\n", "#!kelpix 1.2\n"};

// The remembered slot replaced, under every version, with each set of
// callbacks, pauses asked for every few events and unit policies.
TEST(AnnotatedStatements, CacheSlotsReplacedWhileRemembered) {
    klpx_read_flags_t unverified{};
    unverified.on_unverified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    klpx_read_flags_t silent{};
    silent.on_verified = klpx_test::no_events;
    for (const std::string &head : version_heads) {
        const std::string doc = cycling_annotations(head, 2, 19);
        for (const klpx_read_flags_t &f : {klpx_read_flags_t{}, verified_alone(), unverified, silent}) expect_same(doc, f, kSeed);
        for (uint64_t every : {1, 2, 3, 5}) {
            klpx_test::ReadSetup pause;
            pause.pause_every = every;
            expect_same(doc, verified_alone(), static_cast<uint32_t>(every), pause);
        }
        for (unsigned which = 0; which < 4; ++which) {
            klpx_test::ReadSetup policy;
            policy.policy = &klpx_test::test_unit_policy(which);
            expect_same(doc, verified_alone(), kSeed, policy);
        }
    }
}

// A refusal every few callback calls, the text limit at every byte where
// the second round starts using the remembered slots again (each of them
// replaced since) and the number length limit around each number.
TEST(AnnotatedStatements, StopsWhileSlotsAreReplaced) {
    const std::string first = cycling_annotations("#!kelpix 1.0\n", 1, 17);
    const std::string doc = cycling_annotations("#!kelpix 1.0\n", 2, 17);
    const size_t again = first.find(".h=<datetime>");
    for (uint64_t n = 1; n <= 400; n += 3) {
        klpx_test::ReadSetup refuse;
        refuse.refuse_at = n;
        expect_same(doc, verified_alone(), static_cast<uint32_t>(n), refuse);
    }
    for (uint64_t bytes = again; bytes <= again + 64; ++bytes) {
        klpx_read_flags_t f = verified_alone();
        f.max_text_bytes = bytes;
        expect_same(doc, f, static_cast<uint32_t>(bytes), {});
    }
    for (uint16_t limit = 1; limit <= 8; ++limit) {
        klpx_read_flags_t f = verified_alone();
        f.max_number_length = limit;
        expect_same(doc, f, kSeed);
    }
}

}  // namespace
