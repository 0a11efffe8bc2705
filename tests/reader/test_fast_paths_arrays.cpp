// The array element run against the reader with all fast paths off: bool
// words as elements, rows that follow each other after "/[" inside the
// run's steady loop, the run entered right after '[' or ',', and rows at
// the run's boundaries with what surrounds them. Each
// document is read whole, pulled 1 to 7 bytes at a time and fed in random
// pieces, with and without continue_on_error; the caller must see the same
// events, records, errors and positions either way.
#include "fast_path_expect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::listeners;

klpx_read_flags_t verified_alone() { return listeners()[1]; }

// `doc` under each choice of callbacks, a refusal at every callback call up
// to `calls`, and pauses every 1 to 7 calls.
void expect_same_under_callbacks(const std::string &doc, uint32_t calls) {
    const std::vector<klpx_read_flags_t> ways = listeners();
    for (const klpx_read_flags_t &flags : ways) expect_same(doc, flags);
    for (const klpx_read_flags_t &flags : {ways[0], ways[1], ways[2]}) {
        for (uint32_t at = 1; at <= calls; ++at) {
            klpx_test::ReadSetup setup;
            setup.refuse_at = at;
            expect_same(doc, flags, at, setup);
        }
        for (uint32_t every = 1; every <= 7; ++every) {
            klpx_test::ReadSetup setup;
            setup.pause_every = every;
            expect_same(doc, flags, every, setup);
        }
    }
}

// Each word in each place of a row, under each type in force: the words the
// run takes ("true", "false") and the neighbours it must leave to the
// general step (other words, cut or longer words, blanks, words among
// numbers and strings, words in nested rows and after a row of numbers).
TEST(FastPathArrays, BoolWordElementsInEveryPlace) {
    const std::vector<std::string> words = {"true", "false", "tru", "fals", "truex", "false1", "True", "on", "off",
                                            "null", "t", "f", "true ", " false", "true\t", "true#c\n", "true_",
                                            "1", "-2", "1.5", "\"s\"", "[true]", "", "true\r\n"};
    const std::vector<std::string> types = {"", "<bool>", "<uint:8>", "<utf8>", "<bool,m>", "<sint:16>"};
    for (const std::string &t : types) {
        for (const std::string &w : words) {
            expect_same(".k=" + t + "[" + w + ",true,false]/[false," + w + ",true]/[true,false," + w + "];.z=1;");
            expect_same(".k=" + t + "[" + w + "];.j=" + t + "[true," + w + "]/[" + w + ",false];");
        }
    }
    for (const char *doc : {
             ".a=[true,false,true,false];.b=[false]/[true]/[false];.c=[true,1];.d=[1,true];.e=[true]/[1];",
             ".a=[[true,false],[false,true]]/[[true,true],[false,false]];.b=[true,[false,true]];",
             ".a=[true,false]/[true];.b=[true]/[false,true];.c=[true,false]/[];",
             ".a=[\"x\",true];.b=[true,\"x\"];.c=[null,true,false];.d=[true,null];.e=[on,true];",
             ".s={.f=[true,false];};.t=[{.f=[true];},false];.u=<bool>[true,false]/[false,true];",
             "#!kelpix 1.2\n.d=[2024-01-02,true];.e=[true,2024-01-02];.f=<datetime>[true];",
             ".a=[true, false,  true]/[ false,true];.b=[true,false",
             ".a=[true,false]/",
             ".a=[true,false]"}) {
        expect_same(doc);
    }
}

TEST(FastPathArrays, BoolWordsUnderTheirCallbacksAndLimits) {
    const std::string doc = ".a=[true,false,true]/[false,true,false];.b=<bool>[false,true]/[true,false];.c=1;";
    expect_same_under_callbacks(doc, 60);
    for (uint16_t lim = 1; lim <= 6; ++lim) {
        klpx_read_flags_t f{};
        f.max_symbol_length = lim;
        expect_same(doc, f, lim);
    }
    for (uint64_t items = 1; items <= 14; ++items) {
        klpx_read_flags_t f{};
        f.max_array_items = items;
        expect_same(doc, f, static_cast<uint32_t>(items));
    }
    for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
        klpx_read_flags_t f{};
        f.max_text_bytes = n;
        expect_same(doc, f, static_cast<uint32_t>(n));
    }
}

// Rows of plain integers after each other: the steady loop goes on from a
// row's ']' through "/[" into the next one. Rows of each length after each
// other (a row that is too long or too short for the one before), signs
// that change from row to row, typed rows, elements the steady loop leaves
// to the element step in a later row, and the item and text limits at every
// count.
TEST(FastPathArrays, RowsTurnedInTheSteadyRun) {
    auto row = [](uint32_t len, uint32_t from, bool negative) {
        std::string out;
        for (uint32_t k = 0; k < len; ++k)
            out += (k ? "," : "") + std::string(negative && k % 2 ? "-" : "") + std::to_string((from + k) * 7 % 100);
        return out;
    };
    for (const std::string &t : {std::string(""), std::string("<sint:16>"), std::string("<uint:8>")}) {
        for (uint32_t a = 1; a <= 4; ++a) {
            std::string doc;
            for (uint32_t b = 1; b <= 4; ++b)
                doc += ".k=" + t + "[" + row(a, 0, false) + "]/[" + row(a, 5, b == 3) + "]/[" + row(b, 9, false) +
                       "]/[" + row(a, 2, true) + "];";
            expect_same(doc);
        }
    }
    for (const char *x : {"1.5", "\"x\"", "true", "12345678", "-1234567", "[1]", " 1", "1 ", "#c\n1", "", "300", "-1"}) {
        const std::string e(x);
        expect_same(".k=[1,2,3]/[4,5,6]/[" + e + ",8,9]/[10,11,12];.j=[1,2]/[3," + e + "]/[5,6];");
        expect_same(".k=<uint:8>[1,2]/[3,4]/[" + e + ",6];.j=[-1,2]/[-3,4]/[5," + e + "];");
    }
    const std::string doc = ".a=[1,2,3]/[4,5,6]/[7,8,9]/[10,11,12];.b=[-1,2]/[3,-4]/[-5,-6];.c=[1]/[2]/[3]/[4,5];.d=0;";
    expect_same_under_callbacks(doc, 90);
    for (uint64_t items = 1; items <= 30; ++items) {
        klpx_read_flags_t f = verified_alone();
        f.max_array_items = items;
        expect_same(doc, f, static_cast<uint32_t>(items));
    }
    for (uint64_t n = 1; n <= doc.size() + 1; ++n) {
        klpx_read_flags_t f = verified_alone();
        f.max_text_bytes = n;
        expect_same(doc, f, static_cast<uint32_t>(n));
    }
    for (uint16_t lim = 1; lim <= 9; ++lim) {
        klpx_read_flags_t f = verified_alone();
        f.max_number_length = lim;
        expect_same(".a=[1,22,333]/[4444,55555,666666]/[7777777,88888888,9];", f, lim);
    }
}

// The run is entered right after the '[' or ',' that leads to an element it
// may take, without going back to the window loop: elements it takes, and
// elements that begin like one and are left to the general step, at the
// start of every row and after every ','; nested rows, rows in structs,
// and documents that end right there.
TEST(FastPathArrays, RunEnteredAfterTheBracketOrComma) {
    const std::vector<std::string> starts = {"1", "-1", "t", "f", "true", "false", "-", "1.", "-x", "tx", "fa", "0x1",
                                             "10000000000000000000000", "1 m", "-0", "00"};
    for (const std::string &e : starts) {
        for (const std::string &doc : {".a=[" + e + "];", ".a=[" + e + "," + e + "]/[" + e + "];",
                                       ".a=[[" + e + "]," + e + "];", ".s={.a=[" + e + ",2];};", ".a=[1," + e,
                                       ".a=[" + e, ".a=[1,true]/[" + e + ",false];"})
            expect_same(doc);
    }
    expect_same_under_callbacks(".a=[1,2];.b=[true,false];.c=[[1],[true]];.d={.e=[3];};", 40);
}

// Elements with inline units change the unit in force, so each ',' puts
// the row's unit back from its frame: units of one to many entries after
// each other, under a row type with and without a unit, in nested rows.
TEST(FastPathArrays, RowUnitsPutBackAfterElementsWithUnits) {
    const std::vector<std::string> units = {"m", "k~g\xC2\xB7m/s\xC2\xB2", "s", "k~g\xC2\xB7m\xC2\xB2/s\xC2\xB2/K/mol",
                                            "$EUR", "m/s", "A\xC2\xB7s\xC2\xB7K\xC2\xB7" "cd"};
    for (const std::string &a : units) {
        for (const std::string &b : units) {
            expect_same(".a=[1 " + a + ",2 " + b + ",3]/[4,5 " + a + ",6 " + b + "];.b=[[1 " + b + ",2],[3 " + a +
                        "]];.c=<float:64," + a + ">[1,2 " + b + ",3];.d=[{.x=<float:64," + b + ">1;},2 " + a + ",3];");
        }
    }
}

// Where a row's run meets what surrounds it: units and annotations per row
// and per element, rows of rows, rows in structs in rows, empty rows, rows
// of the wrong length and the recovery after them, line ends, blanks and
// comments around '/', documents that end inside a turned row.
const std::vector<std::string> &row_boundary_docs() {
    static const std::vector<std::string> docs = {
        ".k=<sint:16,m>[1,2]/[3,4]/[-5,6];.a=[1 m,2]/[3,4 s]/[5,6];.s={.x=<uint:8,s>[1]/[2];};",
        ".a=[<uint:8>1,2,3]/[4,<bool>true,6]/[7,8,9];.b=[1,<sint:8>-1,2]/[3,4,5];.c=[<uint:8>[1,2]/[3,4],[5,6]];",
        ".c=[[1,2]/[3,4]]/[[5,6]/[7,8,9]];.a=[[1,2]/[3,4],[5,6]/[7,8]];.d=[[1,2]/[3]];",
        ".b=[[[1]/[2]]/[[3]/[4]]]/[[[5]/[6]]/[[7]/[8]]];",
        ".a=[]/[];.b=[1]/[];.c=[]/[1];.d=[1,2]/[]/[3,4];.e=[[]/[]]/[[]/[]];.f=[[1]/[]];",
        ".a=[{.b=[1,2]/[3,4];},{.b=[5]/[6];}]/[{.b=[1];},{.c=[true]/[false];}];.z=1;",
        ".d=[1,2]/[-1,-2]/[3,4];.e=[-1]/[1];.a=<uint:8>[255]/[256];.c=[true,false]/[false,1];.f=[1]/[1.5];",
        ".a=[1,2]/\n[3,4];.b=[1,2]\r\n/[3,4];.c=[1,\r\n2]/[3,\t4];.d=[1,2]/ [3,4];.e=[1,2]#c\n/[3,4];",
        ".a=[1,2]/[3,x]/[5,6];.b=1;.c=[1,2]/[3,4]/[5,6,7];.d=2;.e=[1,2]/[3,4]//[5,6];.f=[1,2]/[3,4]]/[5,6];.g=3;",
        ".a=[1,2]/[3,4]/[5,6",
        ".a=[1,2]/[3,4]/[",
    };
    return docs;
}

// Each document under every way of listening, each unit policy (which
// sends numbers the general way), a refusal at each of the first calls and
// pauses every 1 to 7 calls.
TEST(FastPathArrays, ArrayRowsAtTheRunsBoundaries) {
    const std::vector<klpx_read_flags_t> ways = listeners();
    for (const std::string &doc : row_boundary_docs()) {
        for (const klpx_read_flags_t &flags : ways) expect_same(doc, flags);
        for (unsigned p = 0; p < 4; ++p) {
            klpx_test::ReadSetup setup;
            setup.policy = &klpx_test::test_unit_policy(p);
            expect_same(doc, ways[1], p + 1, setup);
        }
        for (uint32_t way = 0; way < 3; ++way) {
            for (uint32_t at = 1; at <= (way == 0 ? 8u : 16u); ++at) {
                klpx_test::ReadSetup setup;
                setup.refuse_at = at;
                expect_same(doc, ways[way], at, setup);
            }
        }
        for (uint32_t every = 1; every <= 7; ++every) {
            klpx_test::ReadSetup setup;
            setup.pause_every = every;
            expect_same(doc, ways[every % 2 ? 1 : 2], every, setup);
        }
    }
}

// The nesting, item, text, key and struct limits at every value around
// the sizes of the documents with rows of rows, structs and errors.
TEST(FastPathArrays, ArrayRowsUnderTheLimits) {
    const klpx_read_flags_t verified = listeners()[1];
    const std::vector<std::string> &docs = row_boundary_docs();
    for (size_t k : {2, 3, 5, 8}) {
        const std::string &doc = docs[k];
        for (uint8_t nest = 1; nest <= 4; ++nest) {
            klpx_read_flags_t f = verified;
            f.max_array_nesting = nest;
            expect_same(doc, f, nest);
        }
        for (uint64_t items = 1; items <= 16; ++items) {
            klpx_read_flags_t f = verified;
            f.max_array_items = items;
            expect_same(doc, f, static_cast<uint32_t>(items));
        }
        for (uint16_t lim = 1; lim <= 2; ++lim) {
            klpx_read_flags_t f = verified;
            f.max_identifier_length = lim;
            f.max_struct_nesting = static_cast<uint8_t>(lim);
            expect_same(doc, f, lim);
        }
    }
    for (size_t k : {2, 8}) {
        for (uint64_t n = 1; n <= docs[k].size() + 1; ++n) {
            klpx_read_flags_t f = verified;
            f.max_text_bytes = n;
            expect_same(docs[k], f, static_cast<uint32_t>(n));
        }
    }
}

}  // namespace

namespace {

// `doc` through each of the row hooks `hooks` (see ReadSetup): alone, with a
// refusal at each call in `refusals`, pauses every n calls for each n in
// `pauses`, and under each item limit in `items`.
void expect_same_through_row_hooks(const std::string &doc, std::initializer_list<unsigned> hooks,
                                   std::initializer_list<uint64_t> refusals, std::initializer_list<uint64_t> pauses,
                                   std::initializer_list<uint64_t> items) {
    for (unsigned hook : hooks) {
        klpx_test::ReadSetup setup;
        setup.row_hook = hook;
        expect_same(doc, verified_alone(), hook, setup);
        for (uint64_t at : refusals) {
            setup.refuse_at = at;
            expect_same(doc, verified_alone(), static_cast<uint32_t>(at), setup);
        }
        setup.refuse_at = 0;
        for (uint64_t every : pauses) {
            setup.pause_every = every;
            expect_same(doc, verified_alone(), static_cast<uint32_t>(every), setup);
        }
        setup.pause_every = 0;
        for (uint64_t limit : items) {
            klpx_read_flags_t f = verified_alone();
            f.max_array_items = limit;
            expect_same(doc, f, static_cast<uint32_t>(limit), setup);
        }
    }
}

// Rows whose element at each position breaks the steady run in turn (a
// float, an element with a unit, a nested row, a long number, a value out
// of range, a word, a byte the grammar refuses), in rows of different
// lengths, long rows of more elements than a row hook takes at once, and
// rows among blanks.
std::vector<std::string> rows_broken_everywhere() {
    std::vector<std::string> docs;
    auto row = [](uint32_t len, uint32_t at, const std::string &odd) {
        std::string s;
        for (uint32_t k = 0; k < len; ++k) s += (k ? "," : "") + (k == at ? odd : std::to_string((k * 13 + 4) % 100));
        return s;
    };
    for (const char *odd : {"2.5", "3 m", "[1,2]", "12345678", "300", "-4", "true", "1x", "-0", "007"}) {
        for (uint32_t len : {1u, 3u, 6u}) {
            for (uint32_t at = 0; at < len; ++at) {
                docs.push_back(".a=[" + row(len, 99, "") + "]/[" + row(len, at, odd) + "]/[" + row(len, 99, "") +
                               "];.b=<uint:8>[" + row(len, at, odd) + "];.c=<sint:32>[" + row(len, at, odd) + "]/[" +
                               row(len, 99, "") + "];");
            }
        }
    }
    docs.push_back(".a=[1,2,3]/[4,5]/[6,7,8];.b=[1,2]/[3,4,5];");
    docs.push_back(".a=[" + row(150, 99, "") + "]/[" + row(150, 70, "-9") + "];.b=<float:64>[" + row(130, 64, "1.5") +
                   "];");
    docs.push_back(".a=[1, 2,  3]/[4,5 ,6]/[7,8,9] ;.b=[1,2,3]\n/[4,5,6];");
    return docs;
}

}  // namespace

// A reader whose on_verified takes runs of elements through a row hook
// (the tree's builder does): the hook taking whole runs, or only the first
// elements of each (the rest delivered one by one), must leave every event,
// record, error, refusal and pause as the reader without fast paths gives
// them.
TEST(FastPathArrays, RowsHandedToARowHook) {
    for (const std::string &doc : rows_broken_everywhere()) {
        for (unsigned hook : {1u, 2u, 4u, 5u, 6u}) {
            klpx_test::ReadSetup setup;
            setup.type_events_unused = true;
            setup.row_hook = hook;
            expect_same(doc, verified_alone(), hook, setup);
            for (uint64_t at = 1; at <= 40; at += 3) {
                setup.refuse_at = at;
                expect_same(doc, verified_alone(), static_cast<uint32_t>(at), setup);
            }
            setup.refuse_at = 0;
            for (uint64_t every = 1; every <= 5; ++every) {
                setup.pause_every = every;
                expect_same(doc, verified_alone(), static_cast<uint32_t>(every), setup);
            }
        }
    }
    // A refusal at each element of rows the run turns in.
    const std::string doc = ".a=[1,2,3]/[4,5,6]/[7,8,9]/[10,11,12];.b=[-1,2]/[3,-4]/[-5,-6];.c=<sint:8>[1,-2,3,-4,5];";
    for (unsigned hook : {1u, 2u, 4u, 5u, 6u}) {
        klpx_test::ReadSetup setup;
        setup.row_hook = hook;
        for (uint64_t at = 1; at <= 60; ++at) {
            setup.refuse_at = at;
            expect_same(doc, verified_alone(), static_cast<uint32_t>(at), setup);
        }
    }
}

// Turns between rows (a row's end, the '/', the next row's start handed over
// in one call) with the array item and nesting limits reached at every
// element, refusals at every event, unit policies and pauses: a turn the run
// declines after one it took, or one the item limit stops, leaves the events
// as the reader without fast paths gives them. Hook 3 takes rows but no turns;
// hook 4 reads no magnitudes; hooks 5 and 6 take runs across rows with their
// turns (6 stopping anywhere in them).
TEST(FastPathArrays, TurnsUnderLimitsRefusalsAndPauses) {
    const std::vector<std::string> docs = {
        ".a=[1,2]/[3,4]/[5,6]/[7,8];",
        ".a=[1]/[2]/[3]/[4]/[5];.b=[-1,2,3]/[4,-5,6];",
        ".a=[1,2]/[3,4,5]/[6,7];.b=[1,2,3]/[4,5];",
        ".a=<uint:8>[1,2]/[3,4]/[5,6];.b=<sint:16>[-1,2]/[3,-4];",
        ".a=<uint:8,m>[1,2]/[3,4]/[5,6];.b=<sint:16,kg>[-1,2]/[3,-4];",
        ".a=[1 m,2 m]/[3,4]/[5,6];",
        ".s={.a=[1,2]/[3,4]/[5,6];.b=[[1,2]/[3,4],[5,6]/[7,8]];};",
        ".a=[1,2]/[3,4]/[];.b=[1,2]/[ 3,4]/[5 ,6];.c=[1,2]/[3,4]/x;",
        ".a=[1,2]/[3,4]/[5,6]/[7,8]/[9,10]/[11,12]/[13,14]/[15,16]/[17,18]/[19,20];",
        ".a=[1,2]/[3,4]/[true,false]/[5,6];.b=[1,2]/[3.5,4]/[5,6];",
        ".a=[1,2]/[300,4]/[5,6];.b=<uint:8>[1,2]/[300,4];",
    };
    const klpx_unit_policy_t *policies[] = {nullptr, &klpx_test::test_unit_policy(0), &klpx_test::test_unit_policy(1),
                                            &klpx_test::test_unit_policy(2), &klpx_test::test_unit_policy(3)};
    for (const std::string &doc : docs) {
        for (unsigned hook : {1u, 2u, 3u, 4u, 5u, 6u}) {
            for (const klpx_unit_policy_t *p : policies) {
                klpx_test::ReadSetup setup;
                setup.row_hook = hook;
                setup.policy = p;
                expect_same(doc, verified_alone(), hook, setup);
                if (p != nullptr) continue;
                for (bool unused : {false, true}) {
                    setup.type_events_unused = unused;
                    for (uint64_t at = 1; at <= 45; ++at) {
                        setup.refuse_at = at;
                        expect_same(doc, verified_alone(), static_cast<uint32_t>(at), setup);
                    }
                    setup.refuse_at = 0;
                    for (uint64_t every = 1; every <= 7; ++every) {
                        setup.pause_every = every;
                        expect_same(doc, verified_alone(), static_cast<uint32_t>(every), setup);
                    }
                    setup.pause_every = 0;
                }
            }
            for (uint8_t nest = 1; nest <= 3; ++nest) {
                klpx_read_flags_t f = verified_alone();
                f.max_array_nesting = nest;
                klpx_test::ReadSetup setup;
                setup.row_hook = hook;
                expect_same(doc, f, nest, setup);
            }
            for (uint64_t items = 1; items <= 24; ++items) {
                klpx_read_flags_t f = verified_alone();
                f.max_array_items = items;
                klpx_test::ReadSetup setup;
                setup.row_hook = hook;
                expect_same(doc, f, static_cast<uint32_t>(items), setup);
                setup.pause_every = 2;
                expect_same(doc, f, static_cast<uint32_t>(items), setup);
            }
        }
    }
}

// The same rows through the row hooks (one taking all, the rows hooks
// taking all and stopping before, after and inside turns), refused, paused
// and cut by the item limit around the batch's end: the events of a read
// without them.
TEST(FastPathArrays, RowsAroundABatchThenARowTheRunCannotTake) {
    auto row = [](uint32_t len, uint32_t base) {
        std::string s;
        for (uint32_t k = 0; k < len; ++k) s += (k ? "," : "") + std::to_string((base + k * 7) % 1000);
        return s;
    };
    std::vector<std::string> docs;
    for (uint32_t len : {7u, 40u, 65u}) {
        for (const char *tail : {"[]", "[2.5]", "[x]", "[1]"}) {
            std::string d = ".a=[" + row(len, 1) + "]/[" + row(len, 2) + "]/[" + row(len, 3) + "]/" + tail + ";";
            docs.push_back(d);
            std::string e = ".s={.a=[" + row(len, 1);
            for (uint32_t r = 0; r < 11; ++r) e += "]/[" + row(len, r + 5);
            e += "]/" + std::string(tail) + ";};";
            docs.push_back(e);
        }
    }
    for (const std::string &doc : docs)
        expect_same_through_row_hooks(doc, {1u, 5u, 6u}, {1u, 20u, 64u, 65u, 66u, 130u}, {1u, 17u, 64u},
                                      {40u, 64u, 65u, 129u, 130u});
}

// Rows of elements of one to eight digits of either sign, at the limits of
// narrow types and one past them, with spaces after the commas, in rows
// whose lengths put the row hooks' batch edge at each place of a row, the
// type of the row's other sign taking over mid-row: through every row hook,
// refused, paused and cut by the item limit, the events (and the magnitudes
// handed to the hooks) of a read without fast paths.
TEST(FastPathArrays, ElementsOfEveryLengthAndSignAtTheBatchEdge) {
    auto row = [](uint32_t len, uint32_t base, bool signs) {
        static const char *const widths[] = {"7", "42", "305", "4096", "52017", "600213", "7000001", "9"};
        std::string s;
        for (uint32_t k = 0; k < len; ++k) {
            if (k) s += (k % 5 == 3) ? ",  " : ",";
            if (signs && (base + k) % 3 == 1) s += '-';
            s += widths[(base + k) % 8];
        }
        return s;
    };
    std::vector<std::string> docs = {
        ".a=[1,22,333,4444]/[55555,666666,7777777,8]/[12345678,1,2,3]/[4,5,6,7];",
        ".a=[1,-22,333,-4444]/[-55555,666666,-7777777,8]/[9,-12345678,1,2]/[3,4,5,6];",
        ".b=<uint:8>[0,255,17]/[3,255,4]/[5,256,6]/[7,8,9];.c=<sint:8>[-128,127,-1]/[-128,5,6]/[1,-129,2]/[3,4,5];",
        ".d=<sint:16>[32767,-32768,0]/[-1,1,-32769]/[2,3,4];.e=<uint:16>[65535,0]/[65536,1]/[2,3];",
        ".f=[0,-0,00,-00]/[1,2,3,4];.g=[1, 2,  3]/[4,   5,6]/[7,8 ,9]/[1,2,3];",
        // A row longer or shorter than those before it, after rows turned at once.
        ".h=[1,2]/[3,4]/[5,6,7]/[8,9];.i=[1,2,3]/[4,5,6]/[7,8,9]/[1,2,3,4]/[5,6,7];",
        ".j=[1,2,3]/[4,5,6]/[7,8]/[9,1,2];.k=[-1,2]/[3,-4]/[-5,-6,-7]/[8,9];",
    };
    for (uint32_t len : {9u, 21u, 31u, 32u, 33u, 62u, 63u, 64u}) {
        for (bool signs : {false, true}) {
            std::string d = ".a=[" + row(len, 0, signs);
            for (uint32_t r = 1; r < 5; ++r) d += "]/[" + row(len, r * 3, signs);
            docs.push_back(d + "];");
        }
    }
    for (const std::string &doc : docs)
        expect_same_through_row_hooks(doc, {1u, 2u, 4u, 5u, 6u}, {1u, 2u, 5u, 9u, 30u, 63u, 64u, 65u, 66u, 70u, 128u},
                                      {1u, 3u, 64u}, {3u, 8u, 31u, 63u, 64u, 65u, 127u});
}

// Rows built at random from the pieces the plain row loop takes or leaves:
// elements of one to eight digits of either sign (at and past the limits of
// narrow types), rows as long as, longer or shorter than those before them,
// an element the loop cannot take (a float, a word, a long number, a unit)
// anywhere, spaces after commas, and the statement ended right after an
// element, after ']' or inside "/[" (reading in pieces puts piece ends
// there too). Through every row hook, refused, paused and cut by the item
// limit at random places: the events of a read without fast paths.
TEST(FastPathArrays, RandomRowsThroughTheRowHooks) {
    uint64_t s = 0x9E3779B97F4A7C15u;
    auto rnd = [&](uint32_t m) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s % m);
    };
    static const char *const types[] = {"", "", "", "<uint:8>", "<sint:8>", "<sint:16>", "<uint>", "<sint>"};
    static const char *const odds[] = {"2.5", "true", "12345678", "-12345678", "3 m", "x", "256", "-129", "128"};
    static const char *const edge[] = {"127", "-128", "255", "0", "-0", "99999", "1234567", "-1234567", "9999999"};
    auto element = [&]() -> std::string {
        const uint32_t pick = rnd(20);
        if (pick == 0 && rnd(3) == 0) return odds[rnd(9)];
        if (pick < 4) return edge[rnd(9)];
        std::string e = rnd(3) == 0 ? "-" : "";
        const uint32_t digits = 1 + rnd(pick < 16 ? 4 : 7);
        e += static_cast<char>('1' + rnd(9));
        for (uint32_t k = 1; k < digits; ++k) e += static_cast<char>('0' + rnd(10));
        return e;
    };
    for (uint32_t round = 0; round < 80; ++round) {
        std::string doc;
        const uint32_t stmts = 1 + rnd(3);
        for (uint32_t st = 0; st < stmts; ++st) {
            doc += ".v" + std::to_string(st) + "=" + types[rnd(8)] + "[";
            const uint32_t rows = 1 + rnd(14);
            uint32_t len = 1 + rnd(rnd(4) == 0 ? 70 : 6);
            for (uint32_t r = 0; r < rows; ++r) {
                if (r) {
                    doc += "]/[";
                    // Now and then a row of another length.
                    if (rnd(6) == 0) {
                        const uint32_t step = rnd(3);  // one shorter, as long, one longer
                        len = len + step > 1 ? len + step - 1 : 1;
                    }
                }
                for (uint32_t k = 0; k < len; ++k) {
                    if (k) doc += rnd(12) == 0 ? ",  " : ",";
                    doc += element();
                }
            }
            const uint32_t end = rnd(10);
            doc += end == 0 ? "]/" : end == 1 ? "]/[" : "]";
            doc += ";";
        }
        for (unsigned hook : {1u, 2u, 4u, 5u, 6u}) {
            klpx_test::ReadSetup setup;
            setup.row_hook = hook;
            expect_same(doc, verified_alone(), round, setup);
            // The rows hooks stop inside batches of turns: more places for them.
            const uint32_t tries = hook >= 5 ? 3 : 1;
            for (uint32_t t = 0; t < tries; ++t) {
                setup.refuse_at = 1 + rnd(160);
                expect_same(doc, verified_alone(), round + 1, setup);
                setup.refuse_at = 0;
                setup.pause_every = 1 + rnd(9);
                expect_same(doc, verified_alone(), round + 2, setup);
                setup.pause_every = 0;
                klpx_read_flags_t f = verified_alone();
                f.max_array_items = 1 + rnd(t == 0 ? 150 : 30);
                expect_same(doc, f, round + 3, setup);
            }
        }
        if (::testing::Test::HasFailure()) break;
    }
}
