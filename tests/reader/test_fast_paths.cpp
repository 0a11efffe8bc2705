// The reader's fast paths against the reader with all of them off: the same
// bytes, read whole, pulled 1 to 7 bytes at a time and fed in random pieces,
// with and without continue_on_error, must show the caller the same events
// with the same records, the same errors at the same positions, the same
// recovery counts and skipped bytes, and the same debug copy.
//
// With KLPX_TEST_FAST_PATHS=0 in the environment every other reader test in
// this program runs with every fast path of the library off (CTest runs the
// split-equivalence tests and the fuzz seeds that way too).
#include "fast_path_diff.h"
#include "klp_lexer.h"
#include "klp_val_internal.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

const bool env_switch = [] {
    const char *v = std::getenv("KLPX_TEST_FAST_PATHS");
    if (v && v[0] == '0') klp_lex_set_fast_paths(false);
    return true;
}();

void expect_agree(const std::string &doc, klpx_read_flags_t flags = {}, uint32_t seed = 1,
                  const klpx_test::ReadSetup &setup = {}) {
    for (bool coe : {false, true}) {
        flags.continue_on_error = coe;
        std::string why;
        EXPECT_TRUE(klpx_test::fast_paths_agree_on(doc, flags, seed, &why, setup))
            << (coe ? "with" : "without") << " continue_on_error: " << why << "\ndocument: "
            << klpx_test::escape_bytes(doc.data(), doc.size());
    }
}

TEST(FastPaths, SwitchIsReadAtOpen) {
    const bool before = klp_lex_fast_paths();
    klp_lex_set_fast_paths(false);
    EXPECT_FALSE(klp_lex_fast_paths());
    klp_lex_set_fast_paths(true);
    EXPECT_TRUE(klp_lex_fast_paths());
    klp_lex_set_fast_paths(before);
}

// Tokens that the fast paths take whole, each cut short, broken or followed
// by every kind of neighbour.
TEST(FastPaths, HandPickedDocuments) {
    const std::vector<std::string> docs = {
        "",
        ".a=1;",
        ".key = 12345 ;\n.b=-0.5e-3;\n.c=\"text\";\n.d=true;\n",
        ".a=1;.b=22;.c=333;.d=4444;.e=55555;.f=666666;.g=7777777;.h=88888888;.i=999999999;",
        ".x\t=\t1\t;\r\n.y =\r2;\r\r\n\n.z= 3 ;",
        ".n=18446744073709551615;.m=18446744073709551616;.o=-9223372036854775808;",
        ".n=<uint:8>255;.n=<uint:8>256;.s=<sint:16>-32769;.f=<float:32>3.14;",
        ".s=\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC\";",
        ".s=\"bad \xC3( utf8\";.t=\"ok\";",
        ".s=\"cut \xF0\x9F\x98\";.t=1;",
        ".s=\"ctrl \x01 byte\";.t=1;",
        ".s=\"esc \\n \\t \\\" \\\\ end\";",
        ".s=\"unterminated;\n.t=1;",
        ".\xC3\xA9t\xC3\xA9=1;.\xE6\x97\xA5\xE6\x9C\xAC=2;",
        ".k-1+2_x=1;.k\x80=2;.3k=1;",
        ".a=1 m/s;.b=2.5 k~g\xC2\xB7m/s\xC2\xB2;.c=3 $EUR;.d=4 bogus;",
        ".a=[1,2,3]/[4,5,6];.b=[1,2]/[3];.c=[];.d=[[1,2],[3,4]];",
        ".a={.b=1;.c={.d=\"x\";};};.e=2;",
        ".a=1;}\n.b=2;",
        ".a=1.;.b=.5;.c=1e;.d=1e+;.e=--1;.f=01;.g=0x1F;",
        ".a=sym;.b=&ref.x[1];.c=null;.d=<uint:8>;.e=on;.f=off;",
        "#!kelpix 1.2\n.d=2024-02-29T12:30:00.25Z;.e=2024-13-01;",
        "# comment \xC3\xA9\n.a=1; # trailing\n.b=2;#\n",
        "\xEF\xBB\xBF.a=1;",
        ".a=\"" + std::string(300, 'x') + "\";.b=" + std::string(300, '7') + ";",
        ".a=\"" + std::string(70000, 'y') + "\";.b=1;",
        "." + std::string(300, 'k') + "=1;.b=2;",
        ".a=" + std::string(200, ' ') + "1" + std::string(200, '\t') + ";",
        ".a=1;" + std::string(1, '\0') + ".b=2;",
        ".o=\x00\x01\x03\x00" "abc\x00;.p=1;",
    };
    for (const std::string &d : docs) expect_agree(d);
}

// Plain decimal numbers (-?D+ and -?D+.D*) are scanned once and their
// digits taken for every family and base; everything else goes the general
// way. Each document meets a type whose checks use the digits.
TEST(FastPaths, PlainNumbersUnderEveryType) {
    const std::vector<std::string> numbers = {
        "0", "7", "-7", "255", "256", "-128", "-129", "65535", "4294967296", "9223372036854775807",
        "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
        "18446744073709551616", "184467440737095516150", "99999999999999999999999", "1.5", "-0.25", "12.",
        "-3.000", "1e3", "1.5E-2", "-", "-.5", "1-2", "2024-01-02", "00012", "-0"};
    const std::vector<std::string> types = {
        "", "<uint:8>", "<uint:64>", "<uint:128>", "<sint:8>", "<sint:64>", "<sint:128>", "<uint:16,base:16>",
        "<uint:32,base:2>", "<sint:32,base:8>", "<float:64>", "<float_fix:16,q:8>", "<float_dec:64>", "<utf8>",
        "<bool>", "<datetime>", "<uint>"};
    std::string doc = "#!kelpix 1.2\n";
    for (const std::string &t : types)
        for (const std::string &n : numbers) doc += ".k=" + t + n + ";\n";
    // The same numbers with an inline unit, inside arrays and after a
    // datetime (a plain count keeps the datetime type).
    for (const std::string &n : numbers) doc += ".u=" + n + " m/s;.a=[" + n + "," + n + "];.d=[2024-01-02," + n + "];\n";
    expect_agree(doc);
    // One statement per document, so that an error does not hide the rest.
    for (const std::string &t : {std::string("<uint:8>"), std::string("<sint:16>"), std::string("")})
        for (const std::string &n : numbers) expect_agree(".k=" + t + n + ";.z=" + n + ";");
}

// The flags with on_verified chosen alone (the differential read installs
// its own logging callback in its place).
klpx_read_flags_t only_verified(klpx_read_flags_t f = {}) {
    f.on_unverified = nullptr;
    f.on_verified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    return f;
}

// Documents whose type events go the shortest paths: linked typed
// statements (numbers, strings, units), inferred types that change from
// statement to statement, array elements whose inferred type is new in the
// value, and annotations the general way.
const std::vector<std::string> &type_event_docs() {
    static const std::vector<std::string> docs = {
        ".a=<uint:8>1;.b=<uint:8>2;.c=<sint:16>-3;.d=<float:64>2.5;.e=<float:32,m/s>1.5;.f=<float:32,m/s>2;",
        ".s=<utf8>\"text\";.t=<utf8>\"more\";.u=<uint:32,k~m>7;.v=<uint:32,k~m>8;.w=<uint:8>300;.x=1;",
        ".k0=0;.k1=\"x\";.k2=true;.k3=-4;.k4=1.25;.k5=5;.k6=false;.k7=\"y\";",
        ".a=[1,2,3]/[4,5,6];.b=[true,false];.c=[-1,2,-3];.d=[1,2.5,3];.e=[\"a\",\"b\"];",
        ".r={.x=<float:64,m>1;.y=<float:64,m>2;.z=3;.q=[1,-1];};.n=<uint:64,base:16>ff;.m=1 m/s;",
        "#!kelpix 1.2\n.p=<uint:64,Gi~B>4;.q=<float:64,k~g\xC2\xB7m/s\xC2\xB2>9.81;.d=<datetime>2024-01-02;",
        ".a=<uint:8>1;.b=<uint:8>x;.c=<bogus>1;.d=2;",
    };
    return docs;
}

// `doc` read with on_verified alone and `setup`, as it is, with a refusal at
// each callback call from the first to the `refusals`-th and with pauses
// asked for every one to four calls; and with both callbacks.
void expect_agree_with_notice(const std::string &doc, klpx_test::ReadSetup setup, uint64_t refusals) {
    expect_agree(doc, only_verified(), 3, setup);
    for (uint64_t at = 1; at <= refusals; ++at) {
        setup.refuse_at = at;
        expect_agree(doc, only_verified(), static_cast<uint32_t>(at), setup);
    }
    setup.refuse_at = 0;
    for (uint64_t every = 1; every <= 4; ++every) {
        setup.pause_every = every;
        expect_agree(doc, only_verified(), static_cast<uint32_t>(every), setup);
    }
    setup.pause_every = 0;
    expect_agree(doc, {}, 5, setup);
}

// A reader told that on_verified takes no type events (as the tree's builder
// does) leaves them out on its shortest paths; every other event, record,
// error, refusal and pause must stay as it is. Each document meets one of
// those paths: linked typed statements (numbers, strings, units), inferred
// types that change from statement to statement, array elements whose
// inferred type is new in the value, and annotations the general way.
TEST(FastPaths, TypeEventsLeftOutForAReaderThatTakesNone) {
    const std::vector<std::string> &docs = type_event_docs();
    klpx_test::ReadSetup setup;
    setup.type_events_unused = true;
    // (With both callbacks the notice changes nothing on_unverified sees.)
    for (const std::string &doc : docs) expect_agree_with_notice(doc, setup, 24);
}

// A reader with a type hook hands the annotations its shortest paths have
// at hand to it whole; the hook logs the events it is described as
// on_verified logs them, so every event, record, error, refusal and pause
// must stay as it is, whether it takes every annotation or every other one
// (the rest then come as events). The documents above, and annotations
// with two parameters before the unit, epochs and annotations that repeat.
TEST(FastPaths, TypeEventsHandedOverWholeThroughATypeHook) {
    std::vector<std::string> docs = type_event_docs();
    docs.push_back("#!kelpix 1.2\n.a=<datetime:64,unix>2024-01-02;.b=<datetime:64,unix>2024-01-03;.c=<uint:16,base:16>ff;"
                   ".d=<uint:16,base:16>fe;.e=<float_fix:16,q8>1.5;.f=<float_fix:16,q8>2.5;.g=<datetime:tai>2024-01-02;");
    docs.push_back(".a=<float:64,m/s>1;.b=<float:64,s>2;.c=<float:64,m/s>3;.d=<float:64,s>4;.e=5;.f=\"x\";.g=-6;.h=7;");
    // (With both callbacks the hook is never called.)
    for (unsigned hook : {1u, 2u}) {
        klpx_test::ReadSetup setup;
        setup.type_hook = hook;
        for (const std::string &doc : docs) expect_agree_with_notice(doc, setup, 30);
    }
}

// `doc` read with a refusal at each callback call from the first to the
// `calls`-th, with both callbacks and with on_verified alone.
void expect_agree_refusing_each(const std::string &doc, uint64_t calls) {
    for (bool alone : {false, true}) {
        for (uint64_t n = 1; n <= calls; ++n) {
            klpx_test::ReadSetup setup;
            setup.refuse_at = n;
            expect_agree(doc, alone ? only_verified() : klpx_read_flags_t{}, static_cast<uint32_t>(n), setup);
        }
    }
}

// Whole statements (`.key=`, an annotation, a plain value, ';' and the
// blanks after it) are taken in one pass; every neighbour shape is handed
// back to the byte loop at the first byte that is not certain.
TEST(FastPaths, StatementsAndTheirNeighbours) {
    const std::vector<std::string> keys = {"a", "k12", "K_x-1+2", "_", "abcdefgh", "1a", "-a", "a b", "a\t", "a\xC3\xA9",
                                           "\xC3\xA9", ""};
    const std::vector<std::string> annotations = {
        "", "<uint:8>", "<sint:16>", "<float:64,m/s>", "<float:64,k~g\xC2\xB7m/s\xC2\xB2>", "<uint:32,no_unit>",
        "<float:64,\xC2\xB0" "C>", "<utf8>", "<bool>", "<datetime>", "<float_dec:64>", "<float _dec:64>",
        "<float:_64>", "<uint :8>", "<uint:8 >", "<uint,>", "<uint::8>", "<float:64,ns:a b>", "<uint:[8]>",
        "<uint:{8,9}>", "<bogus>", "<uin>", "<uint:8><uint:8>", "<uint:8\x80>", "<uint:8\xC2>",
        "<float:64," + std::string(260, 'm') + ">"};
    const std::vector<std::string> values = {
        "0", "7", "01", "-0", "-", "-12", "-.5", "1.", "1.5", "12.50", ".5", "1e3", "1.5e-3", "2024-01-02",
        "1 m/s", "1m", "\"\"", "\"abc\"", "\"a\\nb\"", "\"\xC3\xA9\"", "\"a\x01\"", "\"abc", "true", "false",
        "null", "sym_bol", "\xC3\xA9", "{.a=1;}", "{}", "{.a=1;.b={.c=\"x\";};}", "[1,2]", "&r.x", "", "=", "<"};
    const std::vector<std::string> ends = {";", ";\n", " ;", ";\r\n", ";\r", ";\t", ";  \n\n", ";#c\n", ";}",
                                           "", "\n", ";;"};
    std::string doc;
    for (const std::string &k : keys) doc += "." + k + "=1;\n";
    for (const std::string &a : annotations)
        for (const std::string &v : {std::string("42"), std::string("\"s\""), std::string("-1.25"), std::string(";")})
            doc += ".t=" + a + v + ";\n";
    for (const std::string &v : values) doc += ".v=" + v + ";\n.w=<uint:16>" + v + ";\n";
    for (const std::string &e : ends) doc += ".e=1" + e + ".f=\"x\"" + e + ".g=true" + e;
    expect_agree(doc);
    // One shape per document, so that an error does not hide the rest, with
    // the token limits at and around the lengths above.
    for (const std::string &k : keys) expect_agree("." + k + "=1;.z=2;");
    for (const std::string &a : annotations) expect_agree(".t=" + a + "42;.z=" + a + "\"s\";");
    for (const std::string &v : values) expect_agree(".v=" + v + ";\n.z=1;");
    for (const std::string &e : ends) expect_agree(".e=1" + e + ".f=2" + e);
    for (const std::string &v : values)
        expect_agree(".s={.a=" + v + ";};.t={.b=1;.c=" + v + ";}\n;.u=" + v + "}");
    const std::string shapes = ".ab=12;.abc=\"xyz\";.abcd=<uint:8>123;.s={.a=1;};.sym=tru;.f=-1.25;\n";
    for (uint16_t lim = 1; lim < 6; ++lim) {
        klpx_read_flags_t f{};
        f.max_identifier_length = lim;
        f.max_string_length = lim;
        f.max_number_length = lim;
        f.max_symbol_length = lim;
        f.max_struct_nesting = static_cast<uint8_t>(lim - 1);
        expect_agree(shapes, f, lim);
    }
    for (uint64_t n = 1; n <= shapes.size() + 1; ++n) {
        klpx_read_flags_t f{};
        f.max_text_bytes = n;
        expect_agree(shapes, f, static_cast<uint32_t>(n));
    }
}

// A callback that refuses an event ends the read (or starts recovery) at
// the same byte whichever path delivered it (both callbacks are counted, so
// every event of the document is refused once).
TEST(FastPaths, RefusedEventsStopAtTheSameByte) {
    const std::string doc =
        ".a=1;\n.b=<uint:8>2;\n.c=\"x\";\n.d=true;\n.s={.e=-1.5;.f=<float:64,m/s>3;};\n.g=[1,2];\n.h=<utf8>\"y\";\n";
    for (uint32_t k = 1; k <= 160; ++k) {
        for (bool coe : {false, true}) {
            klpx_read_flags_t f{};
            f.continue_on_error = coe;
            std::string why;
            EXPECT_TRUE(klpx_test::fast_paths_agree_on(doc, f, k, &why, klpx_test::ReadSetup{k, nullptr}))
                << "refusing event " << k << (coe ? " with" : " without") << " continue_on_error: " << why;
        }
    }
}


// Every read of a document under each choice of event callbacks: both,
// only on_verified, only on_unverified, none.
void expect_agree_any_callbacks(const std::string &doc, klpx_read_flags_t flags = {}, uint32_t seed = 1) {
    flags.on_unverified = nullptr;
    flags.on_verified = nullptr;
    expect_agree(doc, flags, seed);
    klpx_read_flags_t f = only_verified(flags);
    expect_agree(doc, f, seed);
    f = flags;
    f.on_unverified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    expect_agree(doc, f, seed);
    f = flags;
    f.on_verified = klpx_test::no_events;
    expect_agree(doc, f, seed);
}

// The annotations of a document, each written again and again: the first
// time they are parsed, later they come from the cache (prepared with the
// fast paths on). Every kind of parameter, units long and short, "no unit",
// profile units and datetimes under every version, faults of type and unit.
const std::vector<std::string> &annotation_bodies() {
    static const std::vector<std::string> bodies = {
        "uint:8", "uint:16", "uint", "sint:64", "float:32", "float:64", "utf8", "bool", "uint:16,_16", "uint:32,_2",
        "sint:32,_8", "uint:8,_10", "float:64,_16,m", "float_fix:16,q8", "float_fix:32,q4,k~m", "float_dec:64",
        "float_dec", "uint:8,_1", "uint:8,_16,_16", "datetime",
        "datetime:unix", "datetime:64,gps", "datetime:tai", "datetime:mjd,gps", "float:64,m/s", "float:64,k~g\xC2\xB7m/s\xC2\xB2",
        "uint:64,Gi~B", "uint:32,no_unit", "float:64,$EUR", "float:64,k~g\xC2\xB7m\xC2\xB2/s\xC2\xB2/K/mol/cd/A",
        "float:64,ucum:m", "float:64,xyz:m", "float:64,bogus", "float:64,m/", "uint:7", "nosuch", "uint:8,m,s",
        "float:64," + std::string(63, 'm'), "float:64," + std::string(64, 'm'), "float:64," + std::string(65, 'm'),
        "float:64," + std::string(60, 'm'), "float:64,m/s" + std::string(52, ' '), "float:64,m/s" + std::string(53, ' ')};
    return bodies;
}

TEST(FastPaths, CachedAnnotationsUnderEveryVersion) {
    for (const char *head : {"", "#!kelpix 1.0\n", "#!kelpix 1.1\n", "#!kelpix 1.2\n"}) {
        std::string doc = head;
        for (int round = 0; round < 3; ++round)
            for (size_t i = 0; i < annotation_bodies().size(); ++i) {
                const std::string &b = annotation_bodies()[i];
                const std::string value = b.rfind("utf8", 0) == 0 ? "\"s\"" : b.rfind("bool", 0) == 0 ? "true"
                                          : b.rfind("datetime", 0) == 0                                ? "2024-01-02"
                                                                                                       : "5";
                doc += ".k" + std::to_string(i) + "=<" + b + ">" + value + ";\n";
            }
        expect_agree_any_callbacks(doc);
        // One statement per document after a first one that fills the
        // cache, so that an error does not hide the rest.
        for (const std::string &b : annotation_bodies())
            expect_agree_any_callbacks(std::string(head) + ".a=<" + b + ">1;.b=<" + b + ">2;.c=<" + b + ">\"x\";");
    }
}

// More annotations than the cache holds, in turn and interleaved, so that
// entries are replaced, bodies share their first and last bytes and buckets
// of the index are shared; then the values around them: inline units,
// arrays (whose frames keep the unit in force), structs, inferred types.
TEST(FastPaths, CachedAnnotationsReplacedAndMixed) {
    std::vector<std::string> bodies;
    for (int w = 1; w <= 24; ++w) bodies.push_back("uint:" + std::to_string(w));
    for (const char *u : {"m", "s", "m/s", "k~m", "K", "k~Pa", "V/m", "m*s", "J", "W", "Hz", "N"})
        bodies.push_back(std::string("float:64,") + u);
    std::string doc = "#!kelpix 1.2\n";
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < bodies.size(); i += 1 + round) doc += ".k=<" + bodies[i] + ">1;";
    for (size_t i = 0; i < 40; ++i) doc += ".r=<" + bodies[(i * 7) % bodies.size()] + ">2;";
    doc += "\n.a=[<float:64,m>1,2,<float:64,s>3]/[4,<float:64,m>5,6];.b=<float:64,m>[1,2 m];.c=<float:64,m>3 m;"
           ".d=<float:64,m>3 s;.e=[<float:64,m>1,<uint:8>2,3 k~m,4];.f={.g=<float:64,m>1;.h=2 s;.i=<float:64,s>3;};"
           ".j=<float:64,m>[[1,<float:64,s>2],[3,4]];.k=5 m;.l=<float:64,m>6;.m=7;.n=<utf8>\"x\";.o=<float:64,m>\"8\";\n";
    expect_agree_any_callbacks(doc);
    klpx_read_flags_t f{};
    f.want_unit = [](void *, const klpx_data_t *, value_unit_t *, uint32_t *base) {
        *base = 16;
        return true;
    };
    expect_agree_any_callbacks(doc, f, 5);
}

// Inline units through their cache: more texts than it holds, texts at and
// past its 32-byte limit, profile units under every version, units that do
// not parse, with annotations, in arrays and after a datetime.
TEST(FastPaths, CachedInlineUnits) {
    std::vector<std::string> units = {"m", "s", "m/s", "k~m", "K", "k~Pa", "V/m", "m*s", "J", "W", "Hz", "N", "A",
                                      "$EUR", "$USD", "k~g\xC2\xB7m/s\xC2\xB2", "ucum:m", "ucum:zzz", "xyz:m",
                                      "bogus", "m/", "no_unit", "k~m/s/s/s/s/s/s/s/s/s/s/s/s/s/m",
                                      "k~m/s/s/s/s/s/s/s/s/s/s/s/s/s/mm", "k~m/s/s/s/s/s/s/s/s/s/s/s/s/s/s/m"};
    for (const char *head : {"", "#!kelpix 1.1\n", "#!kelpix 1.2\n"}) {
        std::string doc = head;
        for (int round = 0; round < 3; ++round)
            for (size_t i = 0; i < units.size(); i += 1 + round) doc += ".u=" + std::to_string(i) + " " + units[i] + ";";
        doc += "\n.a=<float:64,m>1 m;.b=<float:64,m>2 s;.c=[1 m,2 m,3 s];.d=[2024-01-02,3 m];.e=<uint:8>4 K;.f=\"5\" m;";
        expect_agree_any_callbacks(doc);
        for (const std::string &u : units) expect_agree_any_callbacks(std::string(head) + ".a=1 " + u + ";.b=2 " + u + ";");
    }
}

// A callback that refuses an event stops the read at that event: after each
// event in turn, the same events and the same error either way.
TEST(FastPaths, RefusalInsideTheTypeEvents) {
    struct Refuser {
        int left;
        std::string log;
    };
    const std::string doc = "#!kelpix 1.2\n.a=<uint:16,_16>1;.b=<uint:16,_16>2;.c=<float:64,k~m>3;"
                            ".d=<float:64,k~m>4;.e=<datetime:tai>2024-01-02;.f=<datetime:tai>2024-01-03;";
    auto refuse = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
        auto &r = *static_cast<Refuser *>(ud);
        r.log += std::to_string(ev) + ":" + std::to_string(d->token_type) + ":" + std::string(d->data, d->length) +
                 ":" + std::to_string(d->unit_source_length) + ";";
        return r.left-- > 0;
    };
    auto run = [&](bool fast, int n, bool both) {
        const bool before = klp_lex_fast_paths();
        klp_lex_set_fast_paths(fast);
        Refuser ref{n, {}};
        klpx_read_flags_t f{};
        f.userdata = &ref;
        f.on_verified = refuse;
        if (both) f.on_unverified = refuse;
        klpx_reader_t *r = klpx_reader_create();
        const bool ok = klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f) && klpx_read(r);
        ref.log += "|" + std::to_string(ok) + " " + std::to_string(klpx_reader_get_error(r)) + " " +
                   std::to_string(klpx_reader_get_error_offset(r));
        klpx_reader_destroy(r);
        klp_lex_set_fast_paths(before);
        return ref.log;
    };
    for (bool both : {false, true})
        for (int n = 0; n < 80; ++n) EXPECT_EQ(run(false, n, both), run(true, n, both)) << n << " " << both;
}

// Records that carry more than the usual fields (a conversion, a datetime
// fraction, a unit source, a long unit) followed by records that carry none:
// every field is reset between events.
TEST(FastPaths, RecordsKeepNothingFromTheEventBefore) {
    const std::string doc =
        "#!kelpix 1.2\n"
        ".a=<float:64,k~m>1.5;.b=2;.c=<datetime>2024-02-29T12:30:00.125Z;.d=\"x\";\n"
        ".e=<float:64,k~g\xC2\xB7m\xC2\xB2/s\xC2\xB2/K/mol/cd/A>3;.f=true;.g=[1 m,2]/[3,4];\n"
        ".h={.i=<uint:8>7;.j=5 $EUR;};.k=<sint:16>-3;.l=1.25e3 k~m;.m=null;.n=\x00\x01\x02\x00ab\x00;";
    for (bool alone : {false, true}) {
        klpx_read_flags_t f = alone ? only_verified() : klpx_read_flags_t{};
        expect_agree(doc, f);
        f.want_unit = [](void *, const klpx_data_t *, value_unit_t *, uint32_t *base) {
            *base = 16;
            return true;
        };
        expect_agree(doc, f, 3);
    }
}

// Values without an annotation or an inline unit (bool keywords, strings,
// plain numbers) and keys take prepared records; each shape sits beside the
// neighbours that must go the general way: other symbols, annotations that
// do not fit, units, arrays mixing kinds, datetimes, structs.
const std::vector<std::string> plain_value_docs = {
    ".a=1;.b=-2;.c=2.5;.d=\"s\";.e=true;.f=false;.g=on;.h=off;.i=null;.j=sym;.k=nan;.l=inf;.m=ninf;.n=\"\";",
    ".a=<bool>true;.b=<bool>on;.c=<utf8>true;.d=<uint:8>false;.e=<utf8>\"x\";.f=<uint:8>\"12\";.g=<bool>\"x\";"
    ".h=<sint:8>\"-5\";.i=<bool>1;.j=<utf8>1;.k=<bool>null;.l=<utf8>sym;",
    ".a=<uint:8>5;.b=<uint:8>-5;.c=<uint:8>256;.d=<uint>18446744073709551615;.e=<sint:64>-9223372036854775808;"
    ".f=<float:32>1.5;.g=<float>2;.h=<float:64,base:10>3;.i=<uint:8,base:10>7;.j=<uint:8,no_unit>7;"
    ".k=<uint:8,m>7;.l=<float:64,m>2.5;.m=<sint:8,base:10>-128;.n=<uint:8>1.5;.o=<sint:16>2.;.p=<float:16>-0;",
    ".a=[1,-2,2.5,\"x\",true,off,null]/[3,4,5,6,7,8,9];.b=[1,2,3];.c=[-1,-2];.d=[1.5,2];.e=[2,1.5,-1];",
    ".f=[\"a\",\"b\"];.g=[true,false,on];.h=[1,\"a\"];.i=[\"a\",1];.j=[true,1];.k=[1,true];.l=[[1,2],[\"a\",true]];",
    ".a=<uint:16>[1,70000];.b=<float:64,m>[1,2];.c=<bool>[true,1];.d=<utf8>[\"a\",2];.e=<sint:8>[-1,-200];",
    "#!kelpix 1.2\n.d=[2024-01-02,5,5.5,-3,\"x\",true];.e=[5,2024-01-02];.f=2024-01-02;.g=7;",
    ".a=1 m;.b=\"x\" m;.c=true m;.d=[1 m,2];.e=[1,2 m];.f=2 no_unit;.g=[3 no_unit,4];",
    ".s={.a=1;.b=\"x\";.c={.d=true;.e=-4;};};.t=[{.a=1;},{.a=\"y\";.b=off;}];.u={};",
    ".a=<float:64,m>{.b=1;};.c=<uint:8>{.d=2;};.e=<uint:8>;.f=<float:64,k~m>[1,{.g=2;}];",
    ".a=1;.a=\"again\";.a=true;.b=-0;.c=00;.d=0.0;.e=99999999999999999999;.f=-99999999999999999999;",
    ".a=2 m/s;.b=1;.s={.c=3 k~g\xC2\xB7m/s\xC2\xB2;.d={};};.e=true;.f=<float:64,m/s>{.g=1;};.h=[1 m/s,2];.i=0;",
};

TEST(FastPaths, PlainValuesAndKeysUnderEveryListener) {
    for (const std::string &d : plain_value_docs) expect_agree_any_callbacks(d, {}, 5);
}

// A unit policy or want_unit sends numbers the general way; strings, bools
// and keys stay on prepared records (keys feed the policy's key path).
TEST(FastPaths, PlainValuesUnderAUnitPolicy) {
    using klpx_test::ReadSetup;
    static const klpx_unit_rule_t rules[] = {{".a", "m", 0, KLPX_UNIT_RULE_REQUIRE},
                                             {".s.b", "k~m", 0, KLPX_UNIT_RULE_CONVERT}};
    static const char *const dims[] = {"m"};
    klpx_unit_policy_t with_rules{};
    with_rules.rules = rules;
    with_rules.num_rules = 2;
    klpx_unit_policy_t require{};
    require.require_dimension_of = dims;
    require.num_require_dimension_of = 1;
    klpx_unit_policy_t unit_required{};
    unit_required.require_unit = true;
    for (const klpx_unit_policy_t *policy : {&with_rules, &require, &unit_required}) {
        ReadSetup setup;
        setup.policy = policy;
        for (const std::string &d : plain_value_docs) expect_agree(d, {}, 7, setup);
        expect_agree(".a=1;.s={.b=2 m;.c=\"x\";.d=true;};.a=3 m;.e=[1,2];", only_verified(), 7, setup);
    }
    klpx_read_flags_t f = only_verified();
    f.want_unit = [](void *, const klpx_data_t *, value_unit_t *, uint32_t *) { return true; };
    for (const std::string &d : plain_value_docs) expect_agree(d, f, 9);
}

// Plain decimal numbers under an annotation with a real unit take a record
// filled from the type and unit in force; beside them every neighbour that
// goes the general way: inline units (same and other), signs under uint,
// fractions under integers, range edges of every width, wider integers,
// other bases and families, exponents, words, strings, bools, null, arrays,
// structs, long fractions and digit runs around eight bytes.
const std::vector<std::string> annotated_unit_docs = {
    "#!kelpix 1.2\n.a=<float:64,m/s>9.8100000000000005;.b=<float:64,k~g\xC2\xB7m/s\xC2\xB2>9.81;.c=<uint:64,Gi~B>0;"
    ".d=<uint:32,no_unit>42;.e=<float:64,k~J>5400;.f=<float:64,K>300;.g=<float:64,k~Pa>101.325;.h=<float:64,m*s>-0.5;",
    ".a=<uint:8,m>255;.b=<uint:8,m>256;.c=<sint:8,m>-128;.d=<sint:8,m>-129;.e=<sint:8,m>127;.f=<sint:8,m>128;"
    ".g=<uint:16,s>65535;.h=<uint:16,s>65536;.i=<sint:32,K>-2147483648;.j=<sint:32,K>2147483648;"
    ".k=<uint:64,m>18446744073709551615;.l=<uint:64,m>18446744073709551616;.m=<sint:64,m>-9223372036854775808;"
    ".n=<sint:64,m>9223372036854775808;.o=<uint,m>99999999999999999999;.p=<sint,m>-1;.q=<uint:1,m>1;.r=<uint:1,m>2;",
    ".a=<uint:8,m>-1;.b=<uint:8,m>-0;.c=<uint:8,m>1.5;.d=<sint:8,m>2.;.e=<uint:128,m>5;.f=<sint:128,m>-5;"
    ".g=<uint:16,_16,m>ff;.h=<uint:16,_10,m>12;.i=<float:64,_16,m>1;.j=<float_fix:32,q4,k~m>1.5;"
    ".k=<float_dec:64,m>2.5;.l=<float:64,m>1e3;.m=<float:64,m>1.5E-3;.n=<float:64,m>nan;.o=<float:64,m>inf;"
    ".p=<float:64,m>\"1.5\";.q=<uint:8,m>\"12\";.r=<float:64,m>true;.s=<float:64,m>null;.t=<float:64,m>sym;",
    ".a=<float:64,m>1 m;.b=<float:64,m>2 k~m;.c=<float:64,m>3 s;.d=<uint:8,m>4 m;.e=<float:64,m>5 no_unit;"
    ".f=<float:64,$EUR>6;.g=<float:64,$EUR>7.25;.h=<float:64,ucum:m>8;",
    ".a=<float:64,m>0.12345678;.b=<float:64,m>0.123456789;.c=<float:64,m>0.1234567;.d=<float:64,m>1234567890.1234567890123;"
    ".e=<float:64,m>12345678901234567890123.5;.f=<float:64,m>1.12345678x;.g=<float:64,m>-12345678.87654321;"
    ".h=<float:64,m>1.1234567/;.i=<float:64,m>0.00000000000000000000000001;.j=<float:64,m>1.1234567-01-02;"
    ".k=<float:64,m>1.12345678-01;.l=1.1234567-01-02;.m=1.12345678-1;.n=1.123456789012345-1;",
    ".a=<float:64,m>[1,2.5,-3]/[4,5,6];.b=<uint:8,k~m>[1,300];.c=<float:64,m>{.d=1;.e=2.5;};"
    ".f=[<float:64,m>1,<uint:8,s>2,3];.g=<float:64,m>[[1,2],[3,<float:64,s>4]];.h={.i=<sint:8,K>-5;.j=6;};",
    // Units of two to five entries, then values and keys with fewer.
    ".a=<float:64,m/s>1;.b=<float:64,k~g\xC2\xB7m/s\xC2\xB2>2;.c=3;.d=<float:64,k~g\xC2\xB7m/s\xC2\xB2/K>4;.e=\"x\";"
    ".f=<float:64,k~g\xC2\xB7m/s\xC2\xB2/K/mol>5;.g=true;.h=<float:64,k~g\xC2\xB7m/s\xC2\xB2/K>6;.i={.j=7;};"
    ".k=<float:64,k~g\xC2\xB7m/s\xC2\xB2/K/mol>8;.l=<float:64,m>9;.m=<float:64,k~g\xC2\xB7m/s\xC2\xB2/K>{.n=1;};.o=2 m/s;"
    ".p=[1 k~g\xC2\xB7m/s\xC2\xB2/K,2];.q=3;",
    "#!kelpix 1.1\n.a=<datetime,m>5;.b=<datetime>5;.c=<float:64,m>5;.d=<datetime:unix>2024-01-02;.e=<float:64,s>7;",
};

// The plain-number scan, which checks a fraction's digits eight at a time,
// against a byte-by-byte reading of -?D+(.D*)? on random texts made of
// digits, signs, dots and the bytes next to the digits.
TEST(FastPaths, PlainDecimalScanAgreesWithBytes) {
    std::mt19937 rng(17);
    const std::string alphabet = "0123456789012345678901234567890123456789.-/:;?>eE+\x80\xB0";
    for (int round = 0; round < 200000; ++round) {
        std::string t;
        const size_t n = rng() % 40;
        const bool digits_only = rng() % 2 == 0;
        for (size_t i = 0; i < n; ++i) t += digits_only && i != 3 ? char('0' + rng() % 10) : alphabet[rng() % alphabet.size()];
        if (digits_only && n > 3) t[3] = rng() % 4 == 0 ? alphabet[rng() % alphabet.size()] : '.';
        // By bytes.
        size_t p = !t.empty() && t[0] == '-' ? 1 : 0;
        const size_t first = p;
        unsigned __int128 acc = 0;
        uint64_t kept = 0;
        bool overflow = false;
        for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p) {
            acc = acc * 10 + static_cast<unsigned>(t[p] - '0');
            if (acc > ~uint64_t{0}) overflow = true;
            if (!overflow) kept = static_cast<uint64_t>(acc);
            if (overflow) acc = ~uint64_t{0};
        }
        bool ok = p != first, dot = false;
        if (ok && p < t.size() && t[p] == '.') {
            dot = true;
            for (++p; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p) {
            }
        }
        ok = ok && p == t.size();
        klpi::val_plain_decimal got{};
        ASSERT_EQ(klpi::val_scan_plain_decimal(t.data(), static_cast<uint32_t>(t.size()), got), ok) << t;
        if (!ok) continue;
        EXPECT_EQ(got.dot, dot) << t;
        EXPECT_EQ(got.overflow, overflow) << t;
        if (!overflow) {
            EXPECT_EQ(got.acc, kept) << t;
        }
    }
}

TEST(FastPaths, AnnotatedValuesWithUnits) {
    for (const std::string &d : annotated_unit_docs) expect_agree_any_callbacks(d, {}, 11);
    // Unit policies and want_unit send them the general way.
    using klpx_test::ReadSetup;
    static const klpx_unit_rule_t rules[] = {{".a", "k~m", 0, KLPX_UNIT_RULE_CONVERT}};
    klpx_unit_policy_t with_rules{};
    with_rules.rules = rules;
    with_rules.num_rules = 1;
    klpx_unit_policy_t unit_required{};
    unit_required.require_unit = true;
    for (const klpx_unit_policy_t *policy : {&with_rules, &unit_required}) {
        ReadSetup setup;
        setup.policy = policy;
        for (const std::string &d : annotated_unit_docs) expect_agree(d, only_verified(), 13, setup);
    }
    klpx_read_flags_t f = only_verified();
    f.want_unit = [](void *, const klpx_data_t *, value_unit_t *, uint32_t *base) {
        *base = 16;
        return true;
    };
    for (const std::string &d : annotated_unit_docs) expect_agree(d, f, 15);
    // A refusal at every event of them, one or both callbacks.
    const std::string doc = annotated_unit_docs[0] + ".i=<uint:8,m>300;.j=<float:64,m>1;";
    expect_agree_refusing_each(doc, 80);
}

// Annotation bodies the lexer has taken before are taken again from what it
// remembered: every body again and again, each followed by a value that
// fails on the same line (the columns after bodies with UTF-8 units), more
// bodies than it remembers, bodies sharing their first and last bytes,
// bodies at and past its 63-byte limit, and bodies it must not remember
// (blanks, brackets, '_' after float, cut by the end of the input).
TEST(FastPaths, AnnotationBodiesTakenAgain) {
    std::string doc = "#!kelpix 1.2\n";
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < annotation_bodies().size(); ++i) {
            const std::string &b = annotation_bodies()[i];
            doc += ".a" + std::to_string(i) + "=<" + b + ">1;.b=<" + b + ">x;.c=<" + b + ">2 3;\n";
        }
    expect_agree_any_callbacks(doc);
    std::vector<std::string> bodies;
    for (int w = 1; w <= 40; ++w) bodies.push_back("uint:" + std::to_string(w));
    for (const char *u : {"m", "m/s", "m/s\xC2\xB2", "m/s\xC2\xB3", "k~g\xC2\xB7m/s\xC2\xB2", "s\xC2\xB7m", "\xC2\xB0" "C", "K"})
        bodies.push_back(std::string("float:64,") + u);
    for (size_t n = 50; n <= 58; ++n) bodies.push_back("float:64," + std::string(n, 'm'));
    for (const char *b : {"uint: 8", "uint:8 ", "uint:8,[m]", "float_dec", "float_fix:16,q8", "uint:8,,m", "utf8", "bool"})
        bodies.push_back(b);
    doc = "#!kelpix 1.2\n";
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < bodies.size(); i += 1 + round) doc += ".k=<" + bodies[i] + ">1;.e=<" + bodies[i] + ">y;";
    for (size_t i = 0; i < 60; ++i) doc += "\n.r=<" + bodies[(i * 7) % bodies.size()] + ">2;.s=<" + bodies[i % bodies.size()] + ">z;";
    expect_agree_any_callbacks(doc, {}, 3);
    // The last body cut by the end of the input, and with nothing after it.
    for (const std::string &b : bodies) {
        expect_agree(".a=<" + b + ">1;.b=<" + b + ">2;.c=<" + b);
        expect_agree(".a=<" + b + ">1;.b=<" + b + ">");
    }
}

// A callback that refuses stops the read at that very event: tried at every
// event of values that take prepared records, with one or both callbacks.
TEST(FastPaths, RefusalAtEveryEventOfPlainValues) {
    using klpx_test::ReadSetup;
    const std::string doc = ".k=1;.n=-2;.f=2.5;.s=\"x\";.b=on;.a=[1,2,\"y\"];.u=<uint:8>3;.t=<utf8>\"z\";.z=7;";
    expect_agree_refusing_each(doc, 150);
}

// Keys, plain values and struct open and close events handed to the
// validator without a raw token: beside tokens that carry an annotation or
// an inline unit, records left with multi-entry units or conversions, empty
// keys, escapes, a typed struct, a close with no struct open, nesting at
// its limit, per-field rules (the key path), and a refusal at every event.
TEST(FastPaths, TokensAndStructEventsHandedOverDirectly) {
    using klpx_test::ReadSetup;
    const std::vector<std::string> docs = {
        ".a=1;.s={.b=\"x\";.t={.c=on;};};.d=-2.5;",
        ".a=5 m/s;.b=1;.s={.c=2;};.d=\"q\";",
        ".a=<float:64,k~g\xC2\xB7m/s\xC2\xB2>2;.s={.b=1;};.c=x;",
        ".a=<uint:8>3;.b=4;.c=<utf8>\"z\";.d=\"w\";",
        ".a=<uint:8>{.b=1;};.c=2;",
        ".a=<utf8>{};.b=1;",
        "};.a=1;",
        ".a=1;};.b=2;",
        ".=1;.b=2;",
        ".a=\"\\u00e9\\n\";.b=\"\\xff\";.c=\"\xC3\xA9\";",
        ".a=\"\\q\";.b=1;",
        ".s={.s={.s={.s={.s={.a=1;};};};};};.b=2;",
        ".a=null;.b=nan;.c=true;.d=off;.e=word;.f=@ref;.g=1;",
        ".a=1'm';.b=2;.s={.c=3'k~g';.d=4;};",
        ".s={.a=[1,2];.b=3;};.c={.d=[[1],[2]];};.e=5;",
        ".a=12345678901234567890123;.b=1;.c=-9223372036854775809;",
        // Frames of rows closed by one statement, used again by the next.
        ".m=[[1,2]/[3,4]];.n=[[5]];.o=[[[6]/[7]]/[[8]/[9]]];.p=[[[1,2,3]]];",
        ".m=[[1]/;.n=[[1,2]];.o=[[<uint:8,m/s>1]/[2]]/[[3]/[4]];.p=[[\"x\"]];",
        ".m=[[1 m/s]/[2 m/s]];.n=[[3]];.s={.a=[[1]/[2]];};.t=[[4,5]];",
        ".m=[[1]/[2,3]];.n=[[4]/[5]];.s={.a=[[1]/;};.b=[[1,2]];",
        ".m=<float:64,k~g\xC2\xB7m/s\xC2\xB2>[[1],[2]];.n=[[3],[4]];.o=<uint:8,m>[[5]];.p=[[6,7]];",
    };
    static const klpx_unit_rule_t rules[] = {{".s.b", "m", 0, KLPX_UNIT_RULE_REQUIRE},
                                             {".s.t.c", "k~m", 0, KLPX_UNIT_RULE_CONVERT}};
    klpx_unit_policy_t with_rules{};
    with_rules.rules = rules;
    with_rules.num_rules = 2;
    for (const std::string &d : docs) {
        expect_agree_any_callbacks(d, {}, 11);
        klpx_read_flags_t shallow = only_verified();
        shallow.max_struct_nesting = 3;
        expect_agree(d, shallow, 13);
        ReadSetup setup;
        setup.policy = &with_rules;
        expect_agree(d, only_verified(), 17, setup);
        expect_agree_refusing_each(d, 40);
    }
}

// Limits that cut a run short: the token limits, the text limit and the file
// size, at every length around the cut.
TEST(FastPaths, LimitsCutRunsAtTheSameByte) {
    const std::string doc = ".key_name=\"a\xC3\xA9\xF0\x9F\x98\x80 long string\";.num=1234567.5e10;.s=sym_bol;"
                            ".u=5 k~g/m\xC2\xB3;\n   .t=\t\t1;";
    for (uint16_t lim = 1; lim < 14; ++lim) {
        klpx_read_flags_t f{};
        f.max_identifier_length = lim;
        f.max_string_length = lim;
        f.max_number_length = lim;
        f.max_symbol_length = lim;
        expect_agree(doc, f, lim);
    }
    for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
        klpx_read_flags_t f{};
        f.max_text_bytes = n;
        expect_agree(doc, f, static_cast<uint32_t>(n));
        f = {};
        f.max_file_size = n;
        expect_agree(doc, f, static_cast<uint32_t>(n));
    }
}

// Array elements that are plain integers are taken a whole run at a time:
// every shape the run takes (signs, leading zeros, 19 and 20 digits, values
// at every range edge) under every kind of type in force, beside every
// neighbour it must leave to the general step (fractions, exponents,
// datetimes, blanks, units, strings, words, nested rows, annotations,
// comments, empty elements).
TEST(FastPaths, ArrayElementRuns) {
    const std::vector<std::string> taken = {
        "0", "7", "-7", "42", "00", "007", "-0", "-00", "255", "256", "-128", "-129", "32767", "32768", "-32768",
        "-32769", "1234567890123456789", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "12345678901234567890",
        "99999999999999999999999"};
    const std::vector<std::string> neighbours = {
        "1.5", "1.", "1e3", "-", "--1", "1-2", "2024-01-02", " 1", "1 ", "1\t", "+1", "a", "\"s\"", "", "1m", "1 m",
        "[1]", "[]", "<uint:8>3", "<sint:8>", "#c\n1", "null", "true", "{.x=1;}", "&r.x", "0x1F"};
    const std::vector<std::string> types = {
        "", "<uint:8>", "<sint:16>", "<uint:64>", "<sint:64>", "<uint:128>", "<float:64>", "<float_dec:64>",
        "<float_fix:16,q:8>", "<uint:16,base:16>", "<utf8>", "<datetime>", "<bool>", "<uint:8,m>",
        "<float:64,k~m>", "<sint:32,no_unit>"};
    std::string all = "#!kelpix 1.2\n";
    for (const std::string &t : types) {
        std::string row;
        for (const std::string &e : taken) row += (row.empty() ? "" : ",") + e;
        all += ".k=" + t + "[" + row + "]/[" + row + "];\n";
        // Few statements per document, so that an error hides little.
        for (const std::string &e : taken)
            expect_agree(".k=" + t + "[1," + e + ",2]/[3," + e + ",4];.k=" + t + "[" + e + "," + e + "]/[" + e + "," +
                         e + "];");
    }
    expect_agree(all);
    for (const std::string &t : {std::string(""), std::string("<sint:16>"), std::string("<float:64>")}) {
        for (const std::string &x : neighbours) {
            expect_agree("#!kelpix 1.2\n.k=" + t + "[" + x + ",1,2,3]/[4," + x + ",5,6]/[7,8,9," + x + "];");
            expect_agree("#!kelpix 1.2\n.k=" + t + "[1," + x + "]/[" + x + "];");
        }
    }
}

// Rows, signs and types around the runs: rows of other lengths, nested
// rows, rows in structs and structs in rows, a sign that changes the
// inferred type, a count among datetimes, a row left open.
TEST(FastPaths, ArrayElementRunsInTheirRows) {
    const std::vector<std::string> docs = {
        ".a=[1,2,3]/[4,5,6]/[7,8,9];.b=[1,2]/[3,4,5];.c=[1,2,3]/[4,5];.d=[1]/[2]/[3];",
        ".a=[[1,2],[3,4]]/[[5,6],[7,8]];.b=[[1,2]/[3]];.c=[[1,2],3];.d=[1,[2,3]];",
        ".a=[1,2],[3];.b=[1,2]]3;.c=[1,2;.d=[1,2]/3;.e=[1,2]/[;",
        ".s={.a=[1,2];.b=[3,[4,5]];};.t=[{.b=[1,2];},3];.u=[{.b=1;}]/[{.b=2;}];",
        ".a=[1,-2,3];.b=[-1,2,-3];.c=[1,2]/[-3,4];.d=[-1,-2]/[3,4];.e=[1.5,2,3];.f=[1,2.5,3];",
        "#!kelpix 1.2\n.d=[2024-01-02,5,6];.e=[5,2024-01-02,6];.f=<datetime>[1,2,3];",
        ".a=<uint:8,m>[1,2]/[3,4];.b=[1 m,2];.c=[<uint:8>1,2,3];.d=[1,<sint:8>-2,3];",
        ".a=[1,2,3]/[4,5,6];.b=\"x\";.c=[7,8];.d=1;.e=[9];",
        ".a=[" + std::string(64, '9') + ",1];.b=[1," + std::string(25, '1') + "];",
        ".a=[1, 2,  3]/[4 , 5,\t6]/[7,\n8, #c\n9];.b=[ 1, 2];.c=[1, ]; .d=[1,  -2, 3];",
        ".a=[1,2]/ [3,4];.b=[1,2]/#c\n[3,4];.c=[1,2]/[];.d=[1,2]/[[3,4]];.e=[1,2]/[-1,-2]/[3,4];",
        ".a=[[1,2]/[3,4]]/[[5,6]/[7,8]];.b=<sint:8,m>[1,-2]/[3,-4]/[5,-6];.c=[1,2]/[3,4]/[5];",
        ".a=[1,2]/[\"x\",\"y\"];.b=[\"x\"]/[1];.c=[1]/[2]/[3]/[4]/[5]/[6]/[7]/[8]/[9];",
        ".a=[1,2,3",
        ".a=[1,2,3]/",
        ".a=[1,2,3]",
    };
    for (const std::string &d : docs) expect_agree(d);
}

// Limits met inside a run: the item count, the number length, the text and
// the file size, at every value around the cut.
TEST(FastPaths, ArrayElementRunsMeetTheLimits) {
    const std::string doc = ".a=[1,22,333]/[4444, 55555,  6]/[7,8,9];.b=[-1,-22,-333,4444];.c=1;";
    for (uint64_t lim = 1; lim < 16; ++lim) {
        klpx_read_flags_t f{};
        f.max_array_items = lim;
        expect_agree(doc, f, static_cast<uint32_t>(lim));
    }
    for (uint16_t lim = 1; lim < 7; ++lim) {
        klpx_read_flags_t f{};
        f.max_number_length = lim;
        expect_agree(doc, f, lim);
    }
    for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
        klpx_read_flags_t f{};
        f.max_text_bytes = n;
        expect_agree(doc, f, static_cast<uint32_t>(n));
        f = {};
        f.max_file_size = n;
        expect_agree(doc, f, static_cast<uint32_t>(n));
    }
    klpx_read_flags_t f{};
    f.max_array_nesting = 1;
    expect_agree(".a=[[1,2]];.b=[3,4];", f);
}

// Long rows, where the run takes elements only the text and the counts
// change for: each row length after each other (too long or too short for
// the row before), signs that change within a row, and the item limit at
// every element of them.
TEST(FastPaths, ArrayElementRunsInLongRows) {
    auto row = [](uint32_t len, uint32_t negative) {
        std::string out;
        for (uint32_t k = 0; k < len; ++k)
            out += (k ? "," : "") + std::string(negative >> k & 1 ? "-" : "") + std::to_string(k * 37 % 1000);
        return out;
    };
    for (const std::string &t : {std::string(""), std::string("<sint:16>"), std::string("<float:64>")}) {
        for (uint32_t negative : {0u, 0x2Au, 0x7Fu, 0x18u}) {
            for (uint32_t a = 1; a <= 7; ++a) {
                std::string doc;
                for (uint32_t b = 1; b <= 7; ++b)
                    doc += ".k=" + t + "[" + row(a, 0) + "]/[" + row(b, negative) + "]/[" + row(a, ~negative) + "];";
                expect_agree(doc);
            }
        }
    }
    // A row opened after "/[" whose run stops after its first or a later ','.
    for (const char *x : {"", " ", "\t1", "1.5", "\"x\"", "]", "[1]", "-", "#c\n1", "true", "1 m", "/[1]"}) {
        expect_agree(".k=[1,2,3]/[4," + std::string(x) + "]/[5,6," + x + "];");
        expect_agree(".k=<sint:8>[1,2]/[-4," + std::string(x) + ",5]/[6,-7,8," + x + "];");
    }
    const std::string doc = ".a=[1,2,3,4,5,6]/[-7,8,-9,10,11,12]/[13,14,15,16,17,18];.b=[1,2,3,4,5,6,7,8];";
    for (uint64_t lim = 1; lim < 24; ++lim) {
        klpx_read_flags_t f{};
        f.max_array_items = lim;
        expect_agree(doc, f, static_cast<uint32_t>(lim));
    }
}

// The callbacks of a run: a refusal at every event (both callbacks, only
// on_verified, only on_unverified), pauses after every few events, and
// want_unit (which the run leaves to the general step).
TEST(FastPaths, ArrayElementRunsUnderTheirCallbacks) {
    const std::string doc = ".a=[1,2,3,4]/[5,6,7,8];.b=<sint:8>[-1,2,-3]/[4,-5,6];.c=<uint:8,m>[1,2,3];.d=[-1,-2,-3];";
    const uint32_t events = 140;
    klpx_read_flags_t only_verified{}, only_unverified{};
    only_verified.on_verified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    only_unverified.on_unverified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    for (const klpx_read_flags_t &flags : {klpx_read_flags_t{}, only_verified, only_unverified}) {
        for (uint32_t at = 1; at <= events; ++at) {
            klpx_test::ReadSetup setup;
            setup.refuse_at = at;
            std::string why;
            EXPECT_TRUE(klpx_test::fast_paths_agree_on(doc, flags, at, &why, setup)) << "refused at " << at << ": " << why;
        }
        for (uint32_t every = 1; every <= 7; ++every) {
            klpx_test::ReadSetup setup;
            setup.pause_every = every;
            std::string why;
            EXPECT_TRUE(klpx_test::fast_paths_agree_on(doc, flags, every, &why, setup))
                << "pausing every " << every << ": " << why;
        }
    }
    expect_agree_any_callbacks(doc);
    klpx_read_flags_t f{};
    f.want_unit = [](void *, const klpx_data_t *, value_unit_t *, uint32_t *) { return true; };
    expect_agree(doc, f);
}

// Documents like the benchmark's, with random bytes changed, removed or
// repeated.
TEST(FastPaths, MutatedDocuments) {
    const std::string base =
        ".k0=0;\n.k1=42;\n.k2=\"world\";\n.k3=true;\n.k4=<uint:16>65535;\n.k5=<float:64>-1.5;\n"
        ".k6=<utf8>\"label\";\n.s0={.a=0;.b=1;.c=2;.s1={.a=1;.b=2;.c=3;};};\n.a0=[42,0,100,999,7]/[42,0,100,999,7];\n"
        ".k7=<float:64,k~g\xC2\xB7m/s\xC2\xB2>9.8100000000000005;\n.k8=<uint:32,no_unit>42;\n"
        ".sensors=[{.name=\"temp\";.value=<float:64,\xC2\xB0" "C>23.5;},{.name=\"p\";}];\n.ratio=0.95;\n";
    expect_agree(base);
    std::mt19937 rng(2024);
    static const char pool[] = ".=;\"<>[]{},/ \t\r\n#0123456789-eE+abc~\\\x80\xC3\xA9\xF0\x9F\x00";
    for (int round = 0; round < 150; ++round) {
        std::string d = base;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % d.size();
            switch (rng() % 3) {
                case 0: d[at] = pool[rng() % (sizeof pool - 1)]; break;
                case 1: d.erase(at, 1 + rng() % 3); break;
                default: d.insert(at, d.substr(at, 1 + rng() % 8)); break;
            }
        }
        klpx_read_flags_t f{};
        if (round % 5 == 0) f.max_number_length = 6;
        if (round % 7 == 0) f.max_text_bytes = 40 + rng() % 200;
        expect_agree(d, f, static_cast<uint32_t>(round));
    }
}

// The fuzz target's seed corpus, with several option bytes each.
TEST(FastPaths, FuzzSeeds) {
    const auto dir = std::filesystem::path(klpx_test::source_path("tests/fuzz/corpus/reader"));
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::string bytes = klpx_test::read_file(entry.path().string());
        if (bytes.size() < 2) continue;
        SCOPED_TRACE(entry.path().filename().string());
        for (unsigned cfg : {0u, 1u, 8u, 16u, 32u, 64u, 65u, 130u, 255u}) {
            bytes[0] = static_cast<char>(cfg);
            std::string why;
            EXPECT_TRUE(klpx_test::fast_paths_agree(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                                    &why))
                << "options " << cfg << ": " << why;
        }
        ++seeds;
    }
    EXPECT_GE(seeds, 10);
}

}  // namespace
