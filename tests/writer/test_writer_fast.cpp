// The writer's fast paths against the writer with all of them off: random
// sequences of typed writes, events, unit spellings and flushes (well formed
// and not, on memory sinks of every size and on callback sinks), and the
// verified events of random and seed documents, must give the same results,
// errors, error offsets, bytes and state either way.
//
// With KLPX_TEST_FAST_PATHS=0 in the environment every other writer test in
// this program runs with the fast paths off (CTest runs the program that way
// too), so the tables of expected texts hold for both.
#include "doc_gen.h"
#include "klp_lexer.h"
#include "klp_writer.h"
#include "test_support.h"
#include "writer_fast_diff.h"
#include "writer_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace klpx_wtest;

const bool env_switch = [] {
    const char *v = std::getenv("KLPX_TEST_FAST_PATHS");
    if (v && v[0] == '0') klp_lex_set_fast_paths(false);
    return true;
}();

TEST(WriterFastPaths, RandomCallSequences) {
    RngChoices c(4545);
    int faults = 0;
    for (int i = 0; i < 1500 && faults < 3; ++i) {
        const DiffCase dc = generate_diff_case(c);
        for (const Look look : {Look::every_call, Look::now_and_then}) {
            const std::string fault = fast_diff_fault(dc, look);
            if (!fault.empty()) {
                ++faults;
                ADD_FAILURE() << "case " << i << (look == Look::every_call ? "" : " (looked at now and then)")
                              << ": " << fault << "\n"
                              << describe_diff_case(dc);
            }
        }
    }
}

TEST(WriterFastPaths, RoundTripDocuments) {
    klpx_test::DocGen gen(4545);
    std::mt19937 rng(45);
    for (int i = 0; i < 300; ++i) {
        const std::string doc = gen.document(1 + i % 6);
        const std::string mutated = klpx_test::mutate(doc, rng);
        for (const std::string *d : {&doc, &mutated})
            for (klp_unit_flags_t flags : {0u, 5u}) {
                SCOPED_TRACE(i);
                EXPECT_EQ(fast_diff_document_fault(*d, i % 2 == 0, flags), "") << *d;
                EXPECT_EQ(fast_diff_lockstep_fault(*d, i % 2 == 0, flags), "") << *d;
            }
    }
    const auto dir = std::filesystem::path(klpx_test::source_path("tests/fuzz/corpus/reader"));
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string bytes = klpx_test::read_file(entry.path().string());
        if (bytes.size() < 2) continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(fast_diff_document_fault(bytes.substr(2), true, 0), "");
    }
}

// The three shapes of machine-written documents pretty-print reads and
// writes (records of typed fields, structs nested three deep, arrays of two
// rows), whole and with a fault deep inside: a value out of its type, an
// annotation that parts from the ones before it at each of its events, a
// unit that does not belong, a document cut short inside an annotation.
TEST(WriterFastPaths, DocumentShapes) {
    std::string records, structs, arrays;
    for (int n = 0; n < 400; ++n) {
        const std::string i = std::to_string(n);
        records += ".r" + i + "={.id=<uint:32>" + i + ";.name=\"sensor-" + i + "\";.t=<float:64,s>" + i +
                   ".25;.v=<float:64,m/s>" + std::to_string(n % 997) + ".5;.ok=true;};\n";
        structs += ".s" + i + "={.id=" + i + ";.xs=[1,2,3];.in={.id=" + i + ";.xs=[4,5,6];.in={.id=" + i +
                   ";.xs=[7,8,9];};};};\n";
        arrays += ".a" + i + "=[" + i + ",1,2,3,4,5,6,7]/[8,9,10,11,12,13,14," + std::to_string(n * 7) + "];\n";
    }
    const std::string half = records.substr(0, records.find('\n', records.size() / 2) + 1);
    const std::vector<std::string> docs = {
        records,
        structs,
        arrays,
        "#!kelpix 1.2\n" + records + ".d=<datetime:64,unix>5;\n" + records,
        half + ".x=<uint:8>300;\n" + records,
        half + ".x=<float:32,s>1.5;\n" + records,
        half + ".x=<float:64,m>1.5;\n" + records,
        half + ".x=<float:64,s,_10>1.5;\n" + records,
        half + ".x=<uint:32,s>1;\n" + records,
        half + ".x=<uint:32> 1 m;\n" + records,
        half + ".x=[<uint:32>1,2 m];\n" + records,
        half + ".x=<uint:8>[1,2,3]/[4,5,6];\n.y=<float:64,m>[1.5,2.5];\n" + records,
        half + ".x=<float:64,s",
        half + ".x=<float:64",
        arrays + ".a=[<uint:64,_10,no_unit>1,2]/[3];\n",
        structs + ".s={.id=<bool>1;};\n",
        // Structs and rows inside each other, strings with escapes and
        // UTF-8, the bool words, nulls in rows, an empty struct.
        structs + ".e={};.r=[{.x=1;},{.x=<uint:8>2;}];.n=[[1,2],[3,4]]/[[5,6],[7,8]];\n" +
            ".s=[\"a\",\"b\\\"c\\tq\",\"\xC3\xA9\"];.b=[on,off,true];.q=[null,1];.m=[[1,2],[3,4]]/[[5,6],[7]];\n" +
            ".t={.u={.v=[1,2]/[3,4];};.w=off;.z=\"x\";.y=<utf8>\"y\";};\n" + records,
        arrays + ".a=[1,2,-3,4.5,1e3]/[1,2,3];\n",
        arrays + ".a=[1,2]/[3,4]/[5,6,7];\n",
        // Rows governed by a wide integer annotation, their elements
        // checked digit by digit up to the lengths that always fit: signs,
        // 18 to 20 digits, a '-' an unsigned type refuses, a unit.
        half + ".x=<sint:64>[1,-2,3,-45]/[6,7,-8,9];.y=<uint>[1,2,123456789012345678,12345678901234567890];\n" +
            ".z=<sint:128>[-1,-123456789012345678,-1234567890123456789,5];.w=<uint:64,m>[1,2,3];\n" + records,
        half + ".x=<uint:64>[1,2,-3];\n" + records,
        half + ".x=<sint>[1,2,-9999999999999999999];\n" + records,
        half + ".x=<sint:64>[[1,2],[3,-4]]/[[5,6],[7,8]];.y=[<sint:64>1,-2,3];\n" + records,
        records + ".b=<bool>[on,yes];\n",
        records + ".b=<utf8>[\"a\",1];\n",
    };
    for (size_t i = 0; i < docs.size(); ++i)
        for (klp_unit_flags_t flags : {0u, 5u})
            for (const bool pretty : {true, false}) {
                SCOPED_TRACE("document " + std::to_string(i) + " flags " + std::to_string(flags));
                EXPECT_EQ(fast_diff_document_fault(docs[i], pretty, flags), "");
                EXPECT_EQ(fast_diff_lockstep_fault(docs[i], pretty, flags), "");
            }
}

// Rows whose elements the reader hands over whole (runs of plain integers
// and the turns between rows), written by a writer that takes them through
// the row and turn hooks: the same results, errors, offsets and pushed bytes
// as the events give one by one. Long rows over several hand-overs, signs
// under every typing, element lengths past those taken at once, spaces,
// units, floats, nested rows and rows in structs; documents over the
// output buffer, the row crossing its end at each offset, and sinks that
// refuse a push there.
TEST(WriterFastPaths, RowsHandedOverWhole) {
    std::string longest = ".a=[";
    for (int i = 0; i < 200; ++i) longest += (i ? "," : "") + std::to_string(i * 37 % 1000);
    longest += "]/[";
    for (int i = 0; i < 200; ++i) longest += (i ? "," : "") + std::to_string(i);
    longest += "];\n";
    const std::vector<std::string> docs = {
        longest,
        ".a=[1, 2, 3]/[4, 5 ,6]/[7,  8,9];\n",
        ".a=[1,-2,3,-4]/[-5,6,-7,8];.b=[-1,-2]/[3,4];.c=[0,-0,00,-00];\n",
        ".a=<sint:64>[-1,2]/[3,-4];.b=<sint:16>[1,-2,300]/[4,-5,6];.c=<sint>[-1,2,-3];\n",
        ".a=<uint:64>[1,2,3]/[4,5,6];.b=<uint:8>[1,2,255]/[3,4,5];.c=<uint:8>[1,2,256];\n",
        ".a=<uint:64>[1,-2,3];\n",
        ".a=[1234567,-1234567,12345678,-12345678,123456789]/[1,2,3,4,5];\n",
        ".a=[9999999,10000000,-9999999,-10000000];.b=<sint:64>[9999999,-9999999]/[1,2];\n",
        ".a=<uint:64,m>[1,2,3]/[4,5,6];.b=[1 m,2 m];.c=<sint:64,kg>[-1,2]/[3,-4];\n",
        ".a=<float:64>[1,2,3]/[4,5,6];.b=[1,2.5,3]/[4,5,6];.c=<float:64,s>[1,-2];\n",
        ".a=[[1,2,3],[4,5,6]]/[[7,8,9],[10,11,12]];.b=[[1,2]/[3,4],[5,6]/[7,8]];\n",
        ".s={.a=[1,2,3]/[4,5,6];.t={.b=[-1,2]/[3,4];};};.r=[{.x=[1,2];},{.x=[3,4];}];\n",
        ".d=<datetime:64,unix>5;.a=[1,2,3]/[4,5,6];.e={.d=<datetime:64,unix>5;.a=[1,2];};\n",
        ".a=[1,2,3]/[4,5];.b=[1,2]/[3,4]/[5,6,7];\n",
        ".a=[1,2,true]/[3,4,5];.b=[1,2,\"x\"];.c=[1,2,null];\n",
        "#!kelpix 1.2\n.a=[1,2,3]/[4,5,6];\n",
    };
    for (size_t i = 0; i < docs.size(); ++i)
        for (klp_unit_flags_t flags : {0u, 5u})
            for (const bool pretty : {true, false}) {
                SCOPED_TRACE("document " + std::to_string(i) + " flags " + std::to_string(flags));
                EXPECT_EQ(fast_diff_document_fault(docs[i], pretty, flags), "") << docs[i];
            }
    // Documents of long rows over the 64 KiB output buffer, shifted by a
    // key of each length so that a row crosses the buffer's end at every
    // offset, on sinks that take every push or refuse the first or second.
    std::string rows;
    for (int n = 0; rows.size() < 150000; ++n) {
        rows += ".a" + std::to_string(n) + "=[";
        for (int i = 0; i < 40; ++i) rows += (i ? "," : "") + std::to_string((n * 7919 + i * 104729) % 10000000);
        rows += "]/[";
        for (int i = 0; i < 40; ++i) rows += (i ? "," : "-") + std::to_string((n + i) % 100);
        rows += "];\n";
    }
    for (int shift = 0; shift < 12; ++shift) {
        const std::string doc = ".k" + std::string(static_cast<size_t>(shift), 'x') + "=1;\n" + rows;
        for (int refuse : {-1, 0, 1})
            for (const bool pretty : {true, false}) {
                SCOPED_TRACE("shift " + std::to_string(shift) + " refusing push " + std::to_string(refuse));
                EXPECT_EQ(fast_diff_document_fault(doc, pretty, 0, refuse), "");
            }
    }
    // Rows of elements of a sign and seven digits, the longest a stretch
    // takes: at some shift one of them meets the buffer's last room.
    std::string widest;
    for (int n = 0; widest.size() < 70000; ++n) {
        widest += ".b" + std::to_string(n) + "=[";
        for (int i = 0; i < 40; ++i) widest += (i ? ",-" : "-") + std::to_string(1000000 + (n * 7919 + i) % 9000000);
        widest += "];\n";
    }
    for (int shift = 0; shift < 20; ++shift) {
        const std::string doc = ".k" + std::string(static_cast<size_t>(shift), 'x') + "=1;\n" + widest;
        for (int refuse : {-1, 0})
            for (const bool pretty : {true, false}) {
                SCOPED_TRACE("longest elements, shift " + std::to_string(shift) + " refusing push " +
                             std::to_string(refuse));
                EXPECT_EQ(fast_diff_document_fault(doc, pretty, 0, refuse), "");
            }
    }
}

// Annotations that agree with a remembered one in every event but one
// field of one event (its family, width, base, fraction bits, unit or
// epoch), coming after it, before it and in turn with it: each is written
// as its own events say, never as the one it resembles.
TEST(WriterFastPaths, AnnotationsThatDifferInOneField) {
    const std::vector<std::string> kin = {
        ".a=<uint:64,_16>\"ff\";", ".a=<uint:64,_2>\"101\";", ".a=<uint:64,_8>\"17\";",
        ".a=<uint:32,_16>\"ff\";", ".a=<sint:64,_16>\"ff\";", ".a=<uint:64>5;",
        ".a=<uint:32>5;",          ".a=<sint:32>5;",            ".a=<float_fix:32,q8>1.5;",
        ".a=<float_fix:32,q9>1.5;", ".a=<float:64,s>1.5;",       ".a=<float:64,m>1.5;",
        ".a=<float:32,s>1.5;",     ".a=<float:64,m/s>1.5;",     ".a=<datetime:64,gps>5;",
        ".a=<datetime:64,tai>5;",  ".a=<datetime:32,gps>5;",    ".a=<utf8>\"x\";",
    };
    for (size_t i = 0; i < kin.size(); ++i) {
        std::string doc = "#!kelpix 1.2\n";
        // Each after itself, then after and before every other, and the
        // whole list in turn twice.
        for (int k = 0; k < 3; ++k) doc += kin[i];
        for (const std::string &o : kin) doc += kin[i] + o + o + kin[i];
        for (int k = 0; k < 2; ++k)
            for (size_t j = 0; j < kin.size(); ++j) doc += kin[(i + j) % kin.size()];
        for (const bool pretty : {true, false}) {
            SCOPED_TRACE(kin[i]);
            EXPECT_EQ(fast_diff_document_fault(doc, pretty, 0), "");
        }
    }
}

// Annotations a reader hands over whole through its type hook (annotations
// it has at hand, inferred types of whole statements), against the same
// documents' events one by one: annotations that repeat, alternate or
// differ from a remembered one only in their unit's spelling, units whose
// canonical or reduced text differs from the one read, annotations in rows,
// after a row run and after a struct, and documents over the output buffer
// whose annotations cross its end at every offset, on sinks that take every
// push or refuse one there.
TEST(WriterFastPaths, AnnotationsHandedOverWhole) {
    const std::string record = ".r={.id=<uint:32>1;.name=\"sensor\";.t=<float:64,s>1.25;.v=<float:64,m/s>0.5;.ok=true;};\n";
    const std::vector<std::string> docs = {
        record + record + record,
        ".a=<float:64,m/s>1;.b=<float:64,m*s^-1>2;.c=<float:64,m/s>3;.d=<float:64,m*s^-1>4;.e=<float:64,m/s>5;",
        ".a=<float:64,k~m>1;.b=<float:64,km>2;.c=<float:64,k~m>3;.d=<float:64,1000*m>4;.e=<float:64,k~m>5;",
        ".a=<uint:8>1;.b=<sint:8>-1;.c=<uint:8>2;.d=<uint:16>3;.e=<uint:8>4;.f=<uint>5;.g=<uint:8>6;",
        ".a=1;.b=-1;.c=2;.d=1.5;.e=\"x\";.f=true;.g=3;.h=\"y\";.i=false;.j=-4;.k=2.5;",
        ".a=[<uint:8>1,<uint:8>2,<uint:8>3];.b=[1,2,<uint:8>3];.c=[1,2,3];.d=<uint:8>4;.e=[<uint:8>5];",
        ".s={.a=<uint:8>1;};.t=<uint:8>2;.u={.b=<uint:8>3;.c={};};.v=<uint:8>4;.w=[{.x=<uint:8>5;}];",
        "#!kelpix 1.2\n.a=<datetime:64,unix>2024-01-02;.b=<datetime:64,unix>2024-01-03;.c=<uint:16,base:16>ff;"
        ".d=<uint:16,base:16>fe;.e=<float_fix:16,q8>1.5;.f=<float_fix:16,q8>2.5;.g=<datetime:64,unix>2024-01-04;",
        ".a=<uint:8>1;.b=<uint:8>300;.c=<uint:8>2;",
        ".a=<float:64,m/s>1;.b=<float:64,m/s>\"x\";.c=<float:64,m/s>3;",
    };
    for (size_t i = 0; i < docs.size(); ++i)
        for (klp_unit_flags_t flags : {0u, 1u, 2u, 5u, 7u})
            for (const bool pretty : {true, false}) {
                SCOPED_TRACE("document " + std::to_string(i) + " flags " + std::to_string(flags));
                EXPECT_EQ(fast_diff_document_fault(docs[i], pretty, flags), "") << docs[i];
            }
    // Records over the 64 KiB output buffer, shifted by a key of each
    // length so that an annotation crosses the buffer's end at every
    // offset.
    std::string records;
    while (records.size() < 70000) records += record;
    for (size_t shift = 0; shift < 40; ++shift) {
        const std::string doc = "." + std::string(shift + 1, 'k') + "=1;\n" + records;
        for (const bool pretty : {true, false})
            for (const int refuse : {-1, 0, 1}) {
                SCOPED_TRACE("shift " + std::to_string(shift) + " refusing push " + std::to_string(refuse));
                EXPECT_EQ(fast_diff_document_fault(doc, pretty, 0, refuse), "");
            }
    }
}

// A writer on a callback sink with the fast paths on or off, collecting its
// output; the calls report what a run gave.
struct CallbackRun {
    std::string out;
    WriterPtr w{klpx_writer_create()};
    explicit CallbackRun(bool fast, klp_unit_flags_t flags = 0) {
        const bool before = klp_lex_fast_paths();
        klp_lex_set_fast_paths(fast);
        klpx_sink_t sink;
        klpx_sink_to_callback(
            &sink,
            [](klpx_sink_t *s, const void *buf, uint32_t len) {
                static_cast<std::string *>(klpx_sink_get_userdata(s))->append(static_cast<const char *>(buf), len);
                return true;
            },
            nullptr, &out);
        klpx_write_flags_t opts{};
        opts.unit_flags = flags;
        EXPECT_TRUE(klpx_open_write_sink(w.get(), &sink, false, &opts));
        klp_lex_set_fast_paths(before);
    }
    bool write(const Ev &e) {
        const klpx_data_t d = e.record();
        return klpx_write_event(w.get(), e.ev, &d);
    }
    // The results of the calls, then the error, its offset and the bytes.
    std::string outcome(const std::string &results) const {
        return results + " " + klp_error_to_string(klpx_writer_get_error(w.get())) + " @" +
               std::to_string(klpx_writer_get_error_offset(w.get())) + " [" + out + "]";
    }
};

// An event of kind with its token type, type and text.
Ev event(klpx_event_t kind, uint32_t token, value_type_spec_t type, const char *data = "") {
    Ev e;
    e.ev = kind;
    e.token = token;
    e.type = type;
    e.data = data;
    return e;
}

// An annotation as a type hook describes it.
struct Desc {
    value_type_spec_t type;
    const char *unit, *source, *text;  // null source: none
};

// The record of a description, its width and unit parameters, and its
// events as the reader delivers them without a type hook: type_start and
// type_family on the record, the parameters with their texts in place of
// its own, type_end on it again.
klpx_data_t desc_record(const Desc &x) {
    klpx_data_t d{};
    d.token_type = KLP_TOKEN_TYPE;
    d.type = x.type;
    d.value_unit = unit_of(x.unit);
    d.data = "ann";
    d.length = 3;
    if (x.source) {
        d.unit_source = x.source;
        d.unit_source_length = static_cast<uint32_t>(std::strlen(x.source));
    }
    return d;
}

klp_type_events_t description(const Desc &x) {
    klp_type_events_t t{};
    const uint32_t kinds[] = {KLP_TOKEN_TYPE_WIDTH, KLP_TOKEN_UNIT};
    t.num_params = 2;
    t.shape = klp_type_events_shape(2, kinds);
    t.param[0] = {KLP_TOKEN_TYPE_WIDTH, {"", 0}};
    t.param[1] = {KLP_TOKEN_UNIT, {x.text, std::strlen(x.text)}};
    return t;
}

bool desc_events(klpx_writer_t *w, const klpx_data_t &rec, const klp_type_events_t &t) {
    klpx_data_t d = rec;
    bool ok = klpx_write_event(w, KLPX_EV_TYPE_START, &d) && klpx_write_event(w, KLPX_EV_TYPE_FAMILY, &d);
    for (uint32_t k = 0; ok && k < t.num_params; ++k) {
        d.token_type = t.param[k].kind;
        d.data = t.param[k].text.data;
        d.length = static_cast<uint32_t>(t.param[k].text.length);
        ok = klpx_write_event(w, KLPX_EV_TYPE_PARAM, &d);
    }
    d = rec;
    return ok && klpx_write_event(w, KLPX_EV_TYPE_END, &d);
}

// A type hook's description of an annotation that differs from the one
// written before it (through its events) in one field the comparison reads
// (the unit's spelling, the unit parameter's text, the unit, the width, the
// type's family): put in place, or left to its events, exactly as those
// events one by one would write it, with the fast paths as without them.
TEST(WriterFastPaths, AnnotationDescriptionsThatDifferInOneField) {
    const value_type_spec_t f64 = ty(KLP_FAMILY_FLOAT, 64);
    // Each first annotation, then the ones described after it (the first of
    // them the same again). The second table's texts and spellings are as
    // long as the first's and differ past their fourth byte.
    struct Table {
        Desc first;
        std::vector<Desc> seconds;
    };
    const Desc short_first{f64, "m/s", "m/s", "m/s"};
    const Desc long_first{f64, "m/s", "m*s^-1", "m*s^-1"};
    const Table tables[] = {
        {short_first,
         {
             short_first,
             {f64, "m/s", "m*s^-1", "m/s"},
             {f64, "m/s", "m/s", "m*s^-1"},
             {f64, "m/s", "m*s^-1", "m*s^-1"},
             {f64, "m/s", nullptr, "m/s"},
             {f64, "m/s", "m/s ", "m/s"},
             {f64, "m/s", "m/t", "m/s"},
             {f64, "m/s", "m/s", "m/t"},
             {f64, "km/s", "m/s", "m/s"},
             {f64, "s", "m/s", "m/s"},
             {f64, "m/s/s", "m/s", "m/s"},
             {f64, "m*s", "m/s", "m/s"},
             {ty(KLP_FAMILY_FLOAT, 32), "m/s", "m/s", "m/s"},
             {ty(KLP_FAMILY_SINT, 64), "m/s", "m/s", "m/s"},
         }},
        {long_first,
         {
             long_first,
             {f64, "m/s", "m*s^-2", "m*s^-1"},
             {f64, "m/s", "m*s^-1", "m*s^-2"},
             {f64, "m/s", "m*s^+1", "m*s^-1"},
             {f64, "m/s", "m*s^-1", "m*s^+1"},
             {f64, "m/s", "m*s^-1x", "m*s^-1"},
         }},
    };
    for (const Table &table : tables) {
        const Desc &first = table.first;
        const std::vector<Desc> &seconds = table.seconds;
        for (size_t i = 0; i < seconds.size(); ++i) {
            std::string outcome[2];
            for (const bool fast : {false, true}) {
                CallbackRun r(fast);
                std::string results;
                const klpx_data_t rec1 = desc_record(first), rec2 = desc_record(seconds[i]);
                const klp_type_events_t t1 = description(first), t2 = description(seconds[i]);
                // Twice the first (remembered, then put in place), then the
                // second, through the hook where the fast paths are on.
                const klpx_data_t *recs[] = {&rec1, &rec1, &rec2};
                const klp_type_events_t *ts[] = {&t1, &t1, &t2};
                for (int k = 0; k < 3; ++k) {
                    results += r.write(key("k" + std::to_string(k))) ? '1' : '0';
                    if (fast && k > 0 && klp_w_on_type(r.w.get(), recs[k], ts[k])) {
                        results += 'h';
                    } else {
                        results += desc_events(r.w.get(), *recs[k], *ts[k]) ? '1' : '0';
                    }
                    // A value in the annotation's unit, which the unit in force
                    // then decides on.
                    results += r.write(num("2.5", {}, (k < 2 ? first : seconds[i]).unit)) ? '1' : '0';
                }
                results += klpx_write_finish(r.w.get()) ? '1' : '0';
                outcome[fast] = r.outcome(results);
            }
            // (The hook's 'h' stands for the events' '1'.)
            std::string hooked = outcome[1];
            for (size_t at = 0; at < 9 && at < hooked.size(); ++at)
                if (hooked[at] == 'h') hooked[at] = '1';
            EXPECT_EQ(hooked, outcome[0]) << "first " << first.text << ", second description " << i;
            if (i == 0) {
                EXPECT_EQ(outcome[1].substr(0, 9), "1111h11h1") << "the same annotation is put in place";
            }
        }
    }
}

// A type hook's description of an annotation met inside a row, after
// elements of a row run, before the first element, after a row in a row
// and after a dimension separator: left to its events, or put in place, exactly as its events one
// by one would write it (an element after an annotation owes no ',').
TEST(WriterFastPaths, AnnotationDescriptionsInRows) {
    const value_type_spec_t f64 = ty(KLP_FAMILY_FLOAT, 64);
    const Desc d{f64, "m/s", "m/s", "m/s"};
    const klpx_data_t rec = desc_record(d);
    const klp_type_events_t t = description(d);
    const Ev start = structural(KLPX_EV_ARRAY_ROW_START), end = structural(KLPX_EV_ARRAY_ROW_END),
             dim = structural(KLPX_EV_ARRAY_DIM_START), elem = value(KLP_TOKEN_ARR_NUMBER, "7");
    const std::vector<std::vector<Ev>> rows = {
        {start, elem, elem},
        {start},
        {start, elem, end, dim},
        {start, elem, end, dim, start, elem},
        {start, start, elem, end, dim},
        {start, start, elem, end, dim, start},
        {start, start, elem, end},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string outcome[2];
        for (const bool fast : {false, true}) {
            CallbackRun r(fast);
            std::string results;
            // The annotation twice in statements (remembered, then put in
            // place), then in the row.
            for (int k = 0; k < 2; ++k) {
                results += r.write(key("k" + std::to_string(k))) ? '1' : '0';
                results += (fast && k > 0 && klp_w_on_type(r.w.get(), &rec, &t)) || desc_events(r.w.get(), rec, t) ? '1' : '0';
                results += r.write(num("2.5")) ? '1' : '0';
            }
            results += r.write(key("a")) ? '1' : '0';
            for (const Ev &e : rows[i]) results += r.write(e) ? '1' : '0';
            results += (fast && klp_w_on_type(r.w.get(), &rec, &t)) || desc_events(r.w.get(), rec, t) ? '1' : '0';
            for (const Ev &e : {elem, elem, end}) results += r.write(e) ? '1' : '0';
            results += klpx_write_finish(r.w.get()) ? '1' : '0';
            outcome[fast] = r.outcome(results);
        }
        EXPECT_EQ(outcome[1], outcome[0]) << "row " << i;
    }
}

// Annotations whose events agree with two remembered ones in turn: held
// against one, they part from it where another matches the event at hand
// but not the events held before. Only one that matches every held event
// may stand in for them; otherwise they are written as they came.
TEST(WriterFastPaths, AnnotationsThatPartLate) {
    const value_type_spec_t t16{KLP_FAMILY_UINT, 16, 16}, t8{KLP_FAMILY_UINT, 8, 16};
    const auto ann = [&](std::vector<Ev> &evs, const char *key, value_type_spec_t width_type, bool base) {
        evs.push_back(event(KLPX_EV_ASSIGN_START, KLP_TOKEN_IDENTIFIER, {}, key));
        evs.push_back(event(KLPX_EV_TYPE_START, KLP_TOKEN_TYPE, t16));
        evs.push_back(event(KLPX_EV_TYPE_FAMILY, KLP_TOKEN_TYPE, t16));
        evs.push_back(event(KLPX_EV_TYPE_PARAM, KLP_TOKEN_TYPE_WIDTH, width_type));
        if (base) evs.push_back(event(KLPX_EV_TYPE_PARAM, KLP_TOKEN_TYPE_BASE, t16));
        evs.push_back(event(KLPX_EV_TYPE_END, KLP_TOKEN_TYPE, t16));
        evs.push_back(event(KLPX_EV_DATA, KLP_TOKEN_NUMBER, {}, "5"));
    };
    std::vector<Ev> evs;
    ann(evs, "a", t8, false);   // <uint:8>
    ann(evs, "b", t16, true);   // <uint:16,_16>
    for (int i = 0; i < 3; ++i) {
        ann(evs, "c", t8, true);    // <uint:8,_16>: held as the first, parts from it at the base
        ann(evs, "d", t16, true);
        ann(evs, "e", t8, false);
    }
    std::string out[2];
    for (const bool fast : {true, false}) {
        CallbackRun r(fast);
        for (const Ev &e : evs) EXPECT_TRUE(r.write(e)) << klp_error_to_string(klpx_writer_get_error(r.w.get()));
        EXPECT_TRUE(klpx_write_finish(r.w.get()));
        out[fast] = r.out;
    }
    EXPECT_EQ(out[0],
              ".a=<uint:8>5;.b=<uint:16,_16>5;.c=<uint:8,_16>5;.d=<uint:16,_16>5;.e=<uint:8>5;"
              ".c=<uint:8,_16>5;.d=<uint:16,_16>5;.e=<uint:8>5;.c=<uint:8,_16>5;.d=<uint:16,_16>5;.e=<uint:8>5;");
    EXPECT_EQ(out[1], out[0]);
}

// Held events that part from one remembered annotation, are taken up by
// another, and then part from that one at an event the first would still
// have matched: they are written as they came, never as either.
TEST(WriterFastPaths, AnnotationsThatPartTwice) {
    const value_type_spec_t t{KLP_FAMILY_UINT, 16, 16};
    struct Ann {
        const char *key;
        uint32_t width, base;
    };
    const auto statements = [&](const std::vector<Ann> &anns) {
        std::vector<Ev> evs;
        for (const Ann &a : anns) {
            evs.push_back(event(KLPX_EV_ASSIGN_START, KLP_TOKEN_IDENTIFIER, {}, a.key));
            evs.push_back(event(KLPX_EV_TYPE_START, KLP_TOKEN_TYPE, t));
            evs.push_back(event(KLPX_EV_TYPE_FAMILY, KLP_TOKEN_TYPE, t));
            if (a.width != 0)
                evs.push_back(event(KLPX_EV_TYPE_PARAM, KLP_TOKEN_TYPE_WIDTH, {KLP_FAMILY_UINT, a.width, 16}));
            if (a.base != 0) evs.push_back(event(KLPX_EV_TYPE_PARAM, KLP_TOKEN_TYPE_BASE, {KLP_FAMILY_UINT, 16, a.base}));
            evs.push_back(event(KLPX_EV_TYPE_END, KLP_TOKEN_TYPE, t));
            evs.push_back(event(KLPX_EV_DATA, KLP_TOKEN_NUMBER, {}, "1"));
        }
        return evs;
    };
    // (c is held against a, parts from it at its width, is taken up by b,
    // and parts from b at its base, which is a's. A width or base of 0 is
    // left out: in the last case c is taken up by the longer b and ends
    // early, at b's base.)
    const struct {
        std::vector<Ann> anns;
        const char *text;
    } cases[] = {
        {{{"a", 8, 2}, {"b", 16, 16}, {"c", 16, 2}}, ".a=<uint:8,_2>1;.b=<uint:16,_16>1;.c=<uint:16,_2>1;"},
        {{{"a", 8, 2}, {"b", 16, 16}, {"c", 16, 2}, {"c", 16, 2}, {"a", 8, 2}, {"b", 16, 16}, {"c", 16, 2}},
         ".a=<uint:8,_2>1;.b=<uint:16,_16>1;.c=<uint:16,_2>1;.c=<uint:16,_2>1;.a=<uint:8,_2>1;"
         ".b=<uint:16,_16>1;.c=<uint:16,_2>1;"},
        {{{"a", 8, 16}, {"b", 16, 2}, {"c", 16, 16}}, ".a=<uint:8,_16>1;.b=<uint:16,_2>1;.c=<uint:16,_16>1;"},
        {{{"a", 0, 0}, {"b", 16, 2}, {"c", 16, 0}}, ".a=<uint>1;.b=<uint:16,_2>1;.c=<uint:16>1;"},
    };
    for (const auto &c : cases) {
        std::string out[2];
        for (const bool fast : {true, false}) {
            CallbackRun r(fast);
            for (const Ev &e : statements(c.anns))
                EXPECT_TRUE(r.write(e)) << klp_error_to_string(klpx_writer_get_error(r.w.get()));
            EXPECT_TRUE(klpx_write_finish(r.w.get()));
            out[fast] = r.out;
        }
        EXPECT_EQ(out[0], c.text);
        EXPECT_EQ(out[1], out[0]);
    }
}

// A repeated annotation whose text reaches the end of the output buffer, on
// a callback sink that takes the pushes or refuses them: every event gives
// the result it gives without fast paths (a refused push fails the event
// whose bytes filled the buffer), and so does the byte count asked for
// between the events, while annotation events may be held back.
TEST(WriterFastPaths, AnnotationsReachingTheBufferEnd) {
    const value_type_spec_t t16{KLP_FAMILY_UINT, 16, 0};
    // .k=<uint:16>5
    const std::vector<Ev> statement = {event(KLPX_EV_ASSIGN_START, KLP_TOKEN_IDENTIFIER, {}, "k"),
                                       event(KLPX_EV_TYPE_START, KLP_TOKEN_TYPE, t16),
                                       event(KLPX_EV_TYPE_FAMILY, KLP_TOKEN_TYPE, t16),
                                       event(KLPX_EV_TYPE_PARAM, KLP_TOKEN_TYPE_WIDTH, t16),
                                       event(KLPX_EV_TYPE_END, KLP_TOKEN_TYPE, t16),
                                       event(KLPX_EV_DATA, KLP_TOKEN_NUMBER, {}, "5")};
    // Two statements (the annotation is remembered), a string statement of
    // `fill` bytes, the statement again.
    struct Pushes {
        std::string bytes;
        std::vector<uint32_t> sizes;
        bool refuse;
    };
    const auto run = [&](bool fast, uint32_t fill, bool refuse, bool count) {
        Pushes pushes{"", {}, refuse};
        const bool before = klp_lex_fast_paths();
        klp_lex_set_fast_paths(fast);
        WriterPtr w(klpx_writer_create());
        klpx_sink_t sink;
        klpx_sink_to_callback(
            &sink,
            [](klpx_sink_t *s, const void *buf, uint32_t len) {
                auto *p = static_cast<Pushes *>(klpx_sink_get_userdata(s));
                if (p->refuse) return false;
                p->sizes.push_back(len);
                p->bytes.append(static_cast<const char *>(buf), len);
                return true;
            },
            nullptr, &pushes);
        klpx_open_write_sink(w.get(), &sink, false, nullptr);
        klp_lex_set_fast_paths(before);
        std::string log;
        const auto write = [&](const Ev &e) {
            const klpx_data_t d = e.record();
            log += klpx_write_event(w.get(), e.ev, &d) ? 'T' : 'F';
            if (count) log += std::to_string(klpx_writer_bytes_written(w.get())) + ' ';
        };
        for (const Ev &e : statement) write(e);
        for (const Ev &e : statement) write(e);
        log += klpx_write_string(w.get(), "s", std::string(fill, 'x').c_str()) ? " T " : " F ";
        for (const Ev &e : statement) write(e);
        return log + " " + klp_error_to_string(klpx_writer_get_error(w.get())) + " @" +
               std::to_string(klpx_writer_get_error_offset(w.get())) + " " +
               std::to_string(klpx_writer_bytes_written(w.get())) + " pushed " + std::to_string(pushes.bytes.size()) +
               " in " + std::to_string(pushes.sizes.size());
    };
    // The last annotation ends fill + 46 bytes into the output
    // (".k=<uint:16>5;.k=<uint:16>5;.s=\"...\";.k=<uint:16>"): from 30 bytes
    // short of the buffer's end to 10 beyond it.
    const uint32_t end_at_fill = 65536 - 46;
    for (uint32_t fill = end_at_fill - 30; fill <= end_at_fill + 10; ++fill)
        for (const bool refuse : {true, false})
            for (const bool count : {false, true})
                EXPECT_EQ(run(true, fill, refuse, count), run(false, fill, refuse, count))
                    << "fill " << fill << (refuse ? ", pushes refused" : "") << (count ? ", counted" : "");
}

// Typed statements with the texts and refusals they have either way.
TEST(WriterFastPaths, TypedStatements) {
    struct Case {
        const char *name;
        std::function<bool(klpx_writer_t *)> write;
        std::string expect;  // text, or FAIL <error> @<offset> [text]
        bool pretty = false;
        klp_unit_flags_t flags = 0;
    };
    const std::vector<Case> cases = {
        {"uint at the top of its width", [](klpx_writer_t *w) { return klpx_write_uint(w, "k0", 16, 65535); },
         ".k0=<uint:16>65535;"},
        {"uint beyond its width", [](klpx_writer_t *w) { return klpx_write_uint(w, "k0", 16, 65536); },
         "FAIL value_out_of_range @13 [.k0=<uint:16>]"},
        {"uint without width", [](klpx_writer_t *w) { return klpx_write_uint(w, "k", 0, 18446744073709551615u); },
         ".k=<uint>18446744073709551615;"},
        {"canonical width", [](klpx_writer_t *w) { return klpx_write_uint(w, "k", 0, 7); }, ".k=<uint:64>7;",
         false, KLP_UNIT_FLAG_CANONICAL},
        {"sint at both ends of 8 bits",
         [](klpx_writer_t *w) { return klpx_write_sint(w, "a", 8, -128) && klpx_write_sint(w, "b", 8, 127); },
         ".a=<sint:8>-128;.b=<sint:8>127;"},
        {"sint below 8 bits", [](klpx_writer_t *w) { return klpx_write_sint(w, "a", 8, -129); },
         "FAIL value_out_of_range @11 [.a=<sint:8>]"},
        {"sint minimum", [](klpx_writer_t *w) { return klpx_write_sint(w, "a", 64, INT64_MIN); },
         ".a=<sint:64>-9223372036854775808;"},
        {"float shortest digits", [](klpx_writer_t *w) { return klpx_write_float(w, "x", 64, 0.1); },
         ".x=<float:64>1e-1;"},
        {"keys with '+' and '-'", [](klpx_writer_t *w) { return klpx_write_bool(w, "a+b-c", true); },
         ".a+b-c=true;"},
        {"key of a non-ASCII letter", [](klpx_writer_t *w) { return klpx_write_bool(w, "\xC3\x9C", false); },
         ".\xC3\x9C=false;"},
        {"key starting with a digit", [](klpx_writer_t *w) { return klpx_write_bool(w, "1a", false); },
         "FAIL invalid_argument @0 []"},
        {"string with escapes", [](klpx_writer_t *w) { return klpx_write_string(w, "s", "a\"b\\c\td"); },
         ".s=\"a\\\"b\\\\c\\td\";"},
        {"string with a control byte", [](klpx_writer_t *w) { return klpx_write_string(w, "s", "a\x01"); },
         "FAIL unexpected_input_byte @3 [.s=]"},
        {"pretty statements in a struct",
         [](klpx_writer_t *w) {
             return klpx_write_struct_start(w, "r") && klpx_write_uint(w, "a", 8, 1) &&
                    klpx_write_string(w, "b", "x") && klpx_write_struct_end(w);
         },
         ".r = {\n\t.a = <uint:8> 1;\n\t.b = \"x\";\n};\n", true},
    };
    for (const Case &c : cases) {
        RunOpts o;
        o.pretty = c.pretty;
        o.flags = c.flags;
        MemWriter m(o);
        const bool ok = c.write(m.w.get()) && klpx_write_finish(m.w.get());
        EXPECT_EQ(ok ? m.text() : m.failure(), c.expect) << c.name;
    }
}

// A row of plain numbers interrupted, between two of its elements, by a call
// that is not an event: the next element meets the state that call left (a
// unit policy that now looks at the row, a unit spelling waiting for it),
// with the fast paths as without them.
TEST(WriterFastPaths, RowInterruptedBetweenElements) {
    static const klpx_unit_rule_t rule{".a", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    static const klpx_unit_policy_t require_m{&rule, 1, nullptr, 0, 0, {}, {}, false, nullptr, 0};
    struct Case {
        const char *name;
        std::function<bool(klpx_writer_t *)> call;
    };
    const std::vector<Case> cases = {
        {"unit policy requiring m on .a", [](klpx_writer_t *w) { return klpx_writer_set_unit_policy(w, &require_m); }},
        {"unit policy removed", [](klpx_writer_t *w) { return klpx_writer_set_unit_policy(w, nullptr); }},
        {"unit spelling m", [](klpx_writer_t *w) { return klpx_writer_set_unit_source(w, "m", 1); }},
        {"flush", [](klpx_writer_t *w) { return klpx_write_flush(w); }},
        {"version", [](klpx_writer_t *w) { return klpx_write_version(w, 1, 0); }},
        {"bytes written", [](klpx_writer_t *w) {
             (void)klpx_writer_bytes_written(w);
             return true;
         }},
    };
    const Ev elem[] = {value(KLP_TOKEN_ARR_NUMBER, "1"), value(KLP_TOKEN_ARR_NUMBER, "2")};
    for (const Case &c : cases) {
        std::string outcome[2];
        for (const bool fast : {false, true}) {
            CallbackRun r(fast);
            std::string results;
            for (const Ev &e : {key("a"), structural(KLPX_EV_ARRAY_ROW_START), elem[0]}) results += r.write(e) ? '1' : '0';
            results += c.call(r.w.get()) ? '1' : '0';
            results += r.write(elem[1]) ? '1' : '0';
            results += r.write(structural(KLPX_EV_ARRAY_ROW_END)) ? '1' : '0';
            results += klpx_write_finish(r.w.get()) ? '1' : '0';
            outcome[fast] = r.outcome(results);
        }
        EXPECT_EQ(outcome[1], outcome[0]) << c.name;
        // The required unit refuses the row's second element.
        if (&c == &cases[0]) {
            EXPECT_EQ(outcome[0], "1111000 unit_mismatch @5 [.a=[1]") << c.name;
        }
    }
}

// Statements written by events, interrupted before any one of their events
// by a call or an event that changes what the fast steps may take (a unit
// policy, a unit spelling, an error, the stream's end, an octet stream, a
// value rescaled under unit reduction, an annotation through the general
// steps) or that only looks at the writer: the events after it meet the
// state it left, with the fast paths as without them.
TEST(WriterFastPaths, StatementsInterruptedBetweenEvents) {
    static const klpx_unit_rule_t rule{".e", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    static const klpx_unit_policy_t require_m{&rule, 1, nullptr, 0, 0, {}, {}, false, nullptr, 0};
    const value_type_spec_t f64 = ty(KLP_FAMILY_FLOAT, 64), u32 = ty(KLP_FAMILY_UINT, 32);
    const auto events = [](CallbackRun &r, const std::vector<Ev> &evs) {
        bool ok = true;
        for (const Ev &e : evs) ok = r.write(e) && ok;
        return ok;
    };
    struct Case {
        const char *name;
        std::function<bool(CallbackRun &)> call;
    };
    const std::vector<Case> cases = {
        {"unit policy requiring m on .e", [](CallbackRun &r) { return klpx_writer_set_unit_policy(r.w.get(), &require_m); }},
        {"unit policy removed", [](CallbackRun &r) { return klpx_writer_set_unit_policy(r.w.get(), nullptr); }},
        {"unit spelling m", [](CallbackRun &r) { return klpx_writer_set_unit_source(r.w.get(), "m", 1); }},
        {"flush", [](CallbackRun &r) { return klpx_write_flush(r.w.get()); }},
        {"version", [](CallbackRun &r) { return klpx_write_version(r.w.get(), 1, 0); }},
        {"bytes written",
         [](CallbackRun &r) {
             (void)klpx_writer_bytes_written(r.w.get());
             return true;
         }},
        {"finish", [](CallbackRun &r) { return klpx_write_finish(r.w.get()); }},
        {"a refused value", [](CallbackRun &r) { return r.write(num("1x")); }},
        {"the stream's end", [](CallbackRun &r) { return r.write(structural(KLPX_EV_STREAM_END)); }},
        {"an octet stream", [](CallbackRun &r) { return r.write(structural(KLPX_EV_OCTET_START)); }},
        {"a value in km",
         [&](CallbackRun &r) {
             std::vector<Ev> evs = {key("k")};
             const std::vector<Ev> a = ann(f64, {width(f64), unit_param(f64, "km", "km", "km")});
             evs.insert(evs.end(), a.begin(), a.end());
             evs.push_back(num("2.5", f64, "km"));
             return events(r, evs);
         }},
        {"an annotation alone",
         [&](CallbackRun &r) { return events(r, ann(u32, {width(u32)})); }},
        {"a typed write", [](CallbackRun &r) { return klpx_write_uint(r.w.get(), "t", 16, 7); }},
    };
    std::vector<Ev> base = {key("a"), num("1"), key("b"), structural(KLPX_EV_STRUCT_OPEN), key("c"),
                            value(KLP_TOKEN_BOOL, "true"), key("d"), str("x"), structural(KLPX_EV_STRUCT_CLOSE),
                            key("e")};
    const std::vector<Ev> a = ann(f64, {width(f64)});
    base.insert(base.end(), a.begin(), a.end());
    base.push_back(num("2.5"));
    for (const klp_unit_flags_t flags : {0u, 5u})
        for (const Case &c : cases)
            for (size_t at = 0; at <= base.size(); ++at) {
                std::string outcome[2];
                for (const bool fast : {false, true}) {
                    CallbackRun r(fast, flags);
                    std::string results;
                    for (size_t i = 0; i < base.size(); ++i) {
                        if (i == at) results += c.call(r) ? '1' : '0';
                        results += r.write(base[i]) ? '1' : '0';
                    }
                    if (at == base.size()) results += c.call(r) ? '1' : '0';
                    results += klpx_write_finish(r.w.get()) ? '1' : '0';
                    outcome[fast] = r.outcome(results);
                }
                EXPECT_EQ(outcome[1], outcome[0]) << c.name << " before event " << at << " flags " << flags;
            }
}

// Rows of plain integers: after the first element the rest are taken
// digit by digit when the type that governs them (or their own) is a wide
// integer type. Signs, lengths at and past those that always fit, texts
// that are no plain integers, units and types that change within the row,
// under an annotation before the row, inside it, or none.
TEST(WriterFastPaths, RowsOfPlainIntegers) {
    const value_type_spec_t u64 = ty(KLP_FAMILY_UINT, 64), u0 = ty(KLP_FAMILY_UINT), s64 = ty(KLP_FAMILY_SINT, 64),
                            s128 = ty(KLP_FAMILY_SINT, 128), s64b10 = ty(KLP_FAMILY_SINT, 64, 10);
    const std::vector<std::vector<std::string>> texts = {
        {"1", "2", "-3", "4"},
        {"1", "123456789012345678", "1234567890123456789", "12345678901234567890"},
        {"-1", "-123456789012345678", "9223372036854775807", "-9223372036854775808", "9223372036854775808"},
        {"1", "007", "+5", "0x1", "1.5", "1e3", "-", ""},
    };
    struct Typing {
        const char *name;
        std::vector<Ev> before;          // annotation events before the row
        std::vector<Ev> first;           // annotation events before its first element
        std::vector<value_type_spec_t> own;  // the elements' own types, in turn
    };
    const std::vector<Typing> typings = {
        {"uint:64 before", ann(u64, {width(u64)}), {}, {{}}},
        {"uint before", ann(u0), {}, {{}}},
        {"sint:64 before", ann(s64, {width(s64)}), {}, {{}}},
        {"sint:128 before", ann(s128, {width(s128)}), {}, {{}}},
        {"uint:64,m before", ann(u64, {width(u64), unit_param(u64, "m", "m")}), {}, {{}}},
        {"uint:8 before", ann(ty(KLP_FAMILY_UINT, 8), {width(ty(KLP_FAMILY_UINT, 8))}), {}, {{}}},
        {"sint:64 on the first", {}, ann(s64, {width(s64)}), {s64b10}},
        {"own uint:64", {}, {}, {u64}},
        {"own sint:64,_10", {}, {}, {s64b10}},
        {"own none", {}, {}, {{}}},
        {"own types that change", {}, {}, {u64, s64, {}, s64b10, ty(KLP_FAMILY_FLOAT, 64)}},
    };
    for (const Typing &t : typings)
        for (const auto &row : texts)
            for (const bool unit : {false, true})
                for (const klp_unit_flags_t flags : {0u, 5u}) {
                    std::string outcome[2];
                    for (const bool fast : {false, true}) {
                        CallbackRun r(fast, flags);
                        std::string results;
                        std::vector<Ev> evs = {key("a")};
                        evs.insert(evs.end(), t.before.begin(), t.before.end());
                        evs.push_back(structural(KLPX_EV_ARRAY_ROW_START));
                        evs.insert(evs.end(), t.first.begin(), t.first.end());
                        for (size_t i = 0; i < row.size(); ++i)
                            evs.push_back(num(row[i], t.own[i % t.own.size()], unit && i == 2 ? "m" : nullptr));
                        evs.push_back(structural(KLPX_EV_ARRAY_ROW_END));
                        for (const Ev &e : evs) results += r.write(e) ? '1' : '0';
                        results += klpx_write_finish(r.w.get()) ? '1' : '0';
                        outcome[fast] = r.outcome(results);
                    }
                    EXPECT_EQ(outcome[1], outcome[0]) << t.name << " " << row[1] << " unit " << unit << " flags "
                                                      << flags;
                }
}

// Strings with bytes above ASCII, valid UTF-8 and not (a lone continuation
// byte, overlong, a surrogate, beyond U+10FFFF, cut short), as a plain value
// and as a row element: taken or refused alike with the fast paths on and off.
TEST(WriterFastPaths, StringsAboveAscii) {
    const char *const texts[] = {"\xC3\xA9",         "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
                                 "\x80",              "a\xBF",         "\xC0\xAF",         "\xED\xA0\x80",
                                 "\xF4\x90\x80\x80", "\xE2\x82",     "a\xC3",             "\xFF"};
    for (const char *t : texts)
        for (const bool in_row : {false, true}) {
            std::string outcome[2];
            for (const bool fast : {false, true}) {
                CallbackRun r(fast);
                std::string results;
                const std::vector<Ev> evs =
                    in_row ? std::vector<Ev>{key("a"), structural(KLPX_EV_ARRAY_ROW_START),
                                             value(KLP_TOKEN_ARR_STRING, t), structural(KLPX_EV_ARRAY_ROW_END)}
                           : std::vector<Ev>{key("a"), str(t)};
                for (const Ev &e : evs) results += r.write(e) ? '1' : '0';
                results += klpx_write_finish(r.w.get()) ? '1' : '0';
                outcome[fast] = r.outcome(results);
            }
            EXPECT_EQ(outcome[1], outcome[0]) << testing::PrintToString(t) << (in_row ? " in a row" : "");
        }
}

// Bool values of the four words and of texts a byte away from them, as a
// plain value, under a <bool> annotation and as a row element: taken, and
// written as "true" or "false", or refused alike with the fast paths on and
// off (the fast step tells the words by their length and a word load).
TEST(WriterFastPaths, BoolWordsAndNearWords) {
    const char *const texts[] = {"on",   "off",   "true",  "false", "On",    "of",     "onn", "ofF",
                                 "tru",  "truE",  "truee", "fals",  "falsE", "false ", "",    "o",
                                 "t",    "yes",   "no",    "1",     "offf",  "0ff",   "TRUE", "faLse"};
    const value_type_spec_t b = ty(KLP_FAMILY_BOOL);
    for (const char *t : texts)
        for (int how = 0; how < 3; ++how) {
            std::string outcome[2];
            for (const bool fast : {false, true}) {
                CallbackRun r(fast);
                std::string results;
                std::vector<Ev> evs = {key("a")};
                if (how == 1) {
                    const std::vector<Ev> a = ann(b);
                    evs.insert(evs.end(), a.begin(), a.end());
                }
                if (how == 2) evs.push_back(structural(KLPX_EV_ARRAY_ROW_START));
                evs.push_back(value(KLP_TOKEN_BOOL, t));
                if (how == 2) {
                    evs.push_back(value(KLP_TOKEN_BOOL, t));
                    evs.push_back(structural(KLPX_EV_ARRAY_ROW_END));
                }
                for (const Ev &e : evs) results += r.write(e) ? '1' : '0';
                results += klpx_write_finish(r.w.get()) ? '1' : '0';
                outcome[fast] = r.outcome(results);
            }
            EXPECT_EQ(outcome[1], outcome[0]) << testing::PrintToString(std::string(t)) << " way " << how;
        }
}

// Strings of every length up to 40 bytes, with a byte at each position
// among letters: as a value, as a row element and as a typed statement,
// taken, escaped or refused alike with the fast paths on and off (the fast
// paths look at the text eight bytes at a time, so a byte the text cannot
// carry as it is may sit in any lane of any word, or in the bytes after the
// last whole word). Bytes at the edges of what is carried as it is at
// every position, and every byte value in texts of a word less one byte, a
// word and one byte and two words and one byte.
TEST(WriterFastPaths, StringsWithAByteAtEveryPosition) {
    const auto outcome = [](bool fast, int how, const std::string &text) {
        CallbackRun r(fast);
        std::string results;
        if (how == 2) {
            results += klpx_write_string(r.w.get(), "s", text.c_str()) ? '1' : '0';
        } else {
            const std::vector<Ev> evs =
                how == 1 ? std::vector<Ev>{key("s"), structural(KLPX_EV_ARRAY_ROW_START),
                                           value(KLP_TOKEN_ARR_STRING, text), structural(KLPX_EV_ARRAY_ROW_END)}
                         : std::vector<Ev>{key("s"), str(text)};
            for (const Ev &e : evs) results += r.write(e) ? '1' : '0';
        }
        results += klpx_write_finish(r.w.get()) ? '1' : '0';
        return r.outcome(results);
    };
    std::vector<int> all(256);
    for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = b;
    const std::vector<int> edges = {0x00, 0x01, 0x1F, 0x20, 0x21, '"', '\\', 0x7E, 0x7F, 0x80, 0xC3, 0xFF};
    int faults = 0;
    for (size_t n = 0; n <= 40; ++n)
        for (size_t at = 0; at < std::max<size_t>(n, 1); ++at)
            for (const int b : n == 7 || n == 9 || n == 17 ? all : edges)
                for (int how = 0; how < 3 && faults < 5; ++how) {
                    // Letters around the byte, which needs no closer look by itself.
                    std::string text(n, 'k');
                    if (n != 0) text[at] = static_cast<char>(b);
                    const std::string on = outcome(true, how, text), off = outcome(false, how, text);
                    if (on != off) {
                        ++faults;
                        ADD_FAILURE() << "length " << n << ", byte " << b << " at " << at
                                      << (how == 0 ? " (value)" : how == 1 ? " (row element)" : " (typed)") << "\n  on:  "
                                      << on << "\n  off: " << off;
                    }
                }
}

// Float texts under a float annotation and bare: digits with one or two
// bytes that are no digit ('.', signs, exponents, others) at every position
// of texts up to 20 bytes long, taken or refused alike with the fast paths
// on and off (the commonest shape, -d.d, is told a word at a time).
TEST(WriterFastPaths, FloatTextsOfEveryShape) {
    const value_type_spec_t f64 = ty(KLP_FAMILY_FLOAT, 64);
    const std::string others[] = {".", "-", "+", "e", "E", "x", " ", "/", ":", "\xB0", "\x80", std::string(1, '\0')};
    std::vector<std::string> texts = {"", "1", "-", ".", "1.", ".1", "-.1", "-1.", "--1", "1..2", "1.5e3", "-2.5E-7"};
    for (size_t n = 1; n <= 20; ++n) {
        std::string digits;
        for (size_t i = 0; i < n; ++i) digits += static_cast<char>('1' + i % 9);
        texts.push_back(digits);
        texts.push_back("-" + digits);
        for (size_t at = 0; at < n; ++at)
            for (const std::string &o : others) {
                std::string t = digits;
                t.replace(at, 1, o);
                texts.push_back(t);
                texts.push_back("-" + t);
                // With a '.' as well, before or after it.
                std::string dotted = t;
                dotted[at == 0 ? n - 1 : 0] = '.';
                texts.push_back(dotted);
            }
    }
    int faults = 0;
    for (const std::string &t : texts)
        for (const bool governed : {true, false}) {
            if (faults >= 5) break;
            std::string outcome[2];
            for (const bool fast : {false, true}) {
                CallbackRun r(fast);
                std::string results;
                std::vector<Ev> evs = {key("x")};
                if (governed) {
                    const std::vector<Ev> a = ann(f64, {width(f64)});
                    evs.insert(evs.end(), a.begin(), a.end());
                }
                evs.push_back(num(t));
                for (const Ev &e : evs) results += r.write(e) ? '1' : '0';
                results += klpx_write_finish(r.w.get()) ? '1' : '0';
                outcome[fast] = r.outcome(results);
            }
            if (outcome[1] != outcome[0]) {
                ++faults;
                ADD_FAILURE() << testing::PrintToString(t) << (governed ? " under <float:64>" : " bare")
                              << "\n  on:  " << outcome[1] << "\n  off: " << outcome[0];
            }
        }
}

// Statements deep in structs (pretty text indents them by up to twenty
// TABs, past the eight stored at once), number texts of every length up to
// past the longest the fast steps copy (64 bytes), and the four bool words
// as statements and as row elements: written alike with the fast paths on
// and off, through the events and through the reader's hooks.
TEST(WriterFastPaths, DeepStatementsLongNumbersAndBoolWords) {
    std::vector<std::string> docs;
    for (int depth = 1; depth <= 20; ++depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += ".s" + std::to_string(i) + "={.k=" + std::to_string(i) + ";";
            close += "};";
        }
        docs.push_back(open + ".b=on;.c=off;.t=true;.f=false;.r=[on,off,true,false];" + close + "\n.z=1;\n");
    }
    for (size_t n = 15; n <= 66; ++n) {
        std::string digits;
        for (size_t i = 0; i < n; ++i) digits += static_cast<char>('1' + i % 9);
        std::string dotted = digits;
        dotted[n / 3] = '.';
        const std::string neg = "-" + dotted.substr(1);
        docs.push_back(".a={.x=<float:64>" + dotted + ";.y=" + dotted + ";.z=<float:64,m>" + neg + ";.r=<float:64>[" +
                       dotted + "," + neg + "];};\n.i=" + digits.substr(0, n < 19 ? n : 19) + ";\n");
    }
    for (size_t i = 0; i < docs.size(); ++i)
        for (const bool pretty : {true, false}) {
            SCOPED_TRACE("document " + std::to_string(i) + (pretty ? " pretty" : " compact"));
            EXPECT_EQ(fast_diff_document_fault(docs[i], pretty, 0), "");
            EXPECT_EQ(fast_diff_lockstep_fault(docs[i], pretty, 0), "");
        }
}

// A memory sink that runs out in the middle of a statement: the statement
// is written up to the piece that no longer fits, as without fast paths.
TEST(WriterFastPaths, MemorySinkRunsOutMidStatement) {
    for (uint64_t cap = 0; cap < 40; ++cap) {
        std::string buf(cap + 1, '\x5A');
        WriterPtr w(klpx_writer_create());
        klpx_open_write_mem(w.get(), buf.data(), cap, false, nullptr);
        const bool ok = klpx_write_uint(w.get(), "key", 16, 1234) && klpx_write_float(w.get(), "f", 64, 2.5);
        const std::string text = ".key=<uint:16>1234;.f=<float:64>2.5e+0";
        EXPECT_EQ(ok, cap >= text.size()) << cap;
        if (!ok) {
            EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_SINK_BUFFER_EXHAUSTED);
            const uint64_t n = klpx_writer_bytes_written(w.get());
            EXPECT_EQ(buf.substr(0, n), text.substr(0, n)) << cap;
            EXPECT_EQ(buf.substr(n), std::string(cap + 1 - n, '\x5A')) << cap;
        }
    }
}

}  // namespace
