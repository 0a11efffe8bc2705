// Rows of plain integers reach the tree's builder a run at a time (the
// reader's row hook) with the fast paths on, one element at a time without
// them. Whatever breaks a run, at whichever position, the tree must be the
// one the event model makes; every allocation failing alone must leave a
// null result or that same tree; and nodes taken out of such rows keep
// working whoever goes first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dom_dump.h"
#include "dom_fixture.h"
#include "dom_model.h"
#include "kelpix_dom.h"
#include "klp_alloc.h"
#include "klp_dom_arena.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"
#include "test_support.h"

using namespace klpx_test;

namespace {

// Rows of `len` plain integers (`rows` of them, joined by '/'), the element
// at `at` of row `row` replaced by `odd`.
std::string rows_with(uint32_t rows, uint32_t len, uint32_t row, uint32_t at, const std::string &odd) {
    std::string s = "[";
    for (uint32_t r = 0; r < rows; ++r) {
        if (r) s += "]/[";
        for (uint32_t i = 0; i < len; ++i) {
            if (i) s += ',';
            s += r == row && i == at ? odd : std::to_string((r * 37 + i * 11) % 1000);
        }
    }
    return s + "]";
}

struct Annotation {
    const char *text;  // before the array
    const char *odd[8];  // elements that break its runs
};

// Under each typing a run meets, the elements that end it: another kind
// of number, a unit of its own, a nested array, a value out of range or
// not a number at all (reader errors), one the tree refuses (other kinds),
// long texts and signs the run leaves to the element step.
const Annotation kTypings[] = {
    {"", {"2.5", "-3", "[1,2]", "\"x\"", "12345678", "1x", "true", "7 m"}},
    {"<uint:8>", {"300", "-1", "255", "0", "[1]", "2.5", "99", "1e2"}},
    {"<sint:16>", {"-32768", "32768", "-0", "12345", "null", "\"s\"", "1.5", "-9"}},
    {"<uint:64>", {"18446744073709551615", "18446744073709551616", "0000001", "-5", "7", "1_0", "{.a=1;}", "8"}},
    {"<float:64>", {"-0", "1.25", "9007199254740993", "nan", "-7", "1e400", "3", "0"}},
    {"<float:64,m/s>", {"-0", "5 m", "2", "-1234567", "1.5", "inf", "[2]", "4"}},
    {"<uint:32,k~m>", {"5 m", "4294967295", "4294967296", "1", "-1", "12", "0", "\"t\""}},
};

std::string document(const Annotation &a, uint32_t rows, uint32_t len, uint32_t row, uint32_t at,
                     const std::string &odd) {
    return ".a=" + std::string(a.text) + rows_with(rows, len, row, at, odd) + ";.b=" + std::string(a.text) +
           rows_with(2, 3, 9, 9, "") + ";";
}

uint64_t row_runs() { return klpi::fast_path_uses[static_cast<unsigned>(klpi::fast_path::dom_row_run)]; }

TEST(DomRowRuns, RunsBrokenAtEveryPositionAgreeWithTheModel) {
    KeepFastPaths keep;
    int documents = 0;
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        const uint64_t runs_before = row_runs();
        for (const Annotation &a : kTypings) {
            for (const char *odd : a.odd) {
                for (uint32_t len : {1u, 2u, 3u, 5u, 8u}) {
                    for (uint32_t rows : {1u, 3u}) {
                        for (uint32_t row = 0; row < rows; ++row) {
                            for (uint32_t at = 0; at < len; ++at) {
                                const std::string doc = document(a, rows, len, row, at, odd);
                                ASSERT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), nullptr), "")
                                    << doc << (fast ? "" : " (fast paths off)");
                                ++documents;
                            }
                        }
                    }
                }
            }
        }
        // Rows of different lengths: the second row ends the run early or
        // late, and the row length error comes at its end.
        for (const char *doc : {".a=[1,2,3]/[4,5];", ".a=[1,2]/[3,4,5];", ".a=[1]/[2]/[3,4];",
                                ".a=[1,2,3,4,5,6,7,8,9,10]/[1,2,3,4,5,6,7,8,9];", ".a=[[1,2],[3]];",
                                ".a=[[1,2]/[3,4],[5,6]/[7,8]];", ".a=[1,2,3] /[4,5,6];", ".a=[1, 2,  3]/[4,5,6];"}) {
            EXPECT_EQ(model_compare(doc, static_cast<uint32_t>(std::strlen(doc)), nullptr), "") << doc;
        }
        // The runs went to the tree whole exactly when the fast paths were on.
        if (fast) {
            EXPECT_GT(row_runs(), runs_before + 1000);
        } else {
            EXPECT_EQ(row_runs(), runs_before);
        }
    }
    EXPECT_GT(documents, 4000);
}

uint64_t row_turns() { return klpi::fast_path_uses[static_cast<unsigned>(klpi::fast_path::dom_row_turn)]; }

// The turn from one row to the next ("]/[") reaches the builder at once with
// the fast paths on: row counts below, at and above the row table's eight
// lengths, rows nested in arrays and structs, typed rows, rows a turn leads
// into that the run cannot take, turns the run leaves to the element step
// and row lengths that differ at a turn. The tree must be the model's, and
// the checking read's verdict the tree's.
TEST(DomRowRuns, TurnsBetweenRowsAgreeWithTheModelAndTheChecks) {
    KeepFastPaths keep;
    std::vector<std::string> docs;
    for (uint32_t rows : {2u, 3u, 7u, 8u, 9u, 12u}) {
        for (uint32_t len : {1u, 2u, 5u}) {
            const std::string plain = rows_with(rows, len, 99, 99, "");
            docs.push_back(".a=" + plain + ";.b=<sint:16>" + plain + ";");
            docs.push_back(".s={.a=" + plain + ";.b=[" + plain + "," + plain + "];};");
            docs.push_back(".a=[" + plain + "]/[" + plain + "];");
            // A row after a turn that starts, holds or ends with an element
            // the run does not take.
            for (const char *odd : {"2.5", "-3", "\"x\"", "null", "12345678", "[1]"})
                for (uint32_t at : {0u, len - 1})
                    docs.push_back(".a=" + rows_with(rows, len, rows - 1, at, odd) + ";.z=[0,0]/[0,0];");
        }
    }
    for (const char *doc : {".a=[1,2]/[3,4,5]/[6,7];", ".a=[1,2,3]/[4,5]/[6,7,8];", ".a=[1,2]/[3,4]/[5];",
                            ".a=[1,2] /[3,4]/ [5,6]/[7,8];", ".a=[1,2]/[3,4];.a=[5,6]/[7,8];",
                            ".a=[1,2]/[3,4];.b=[1,\"x\"];", ".a=<float:64,m>[1,2]/[3,4]/[5,6];",
                            ".a=[1 m,2 m]/[3 m,4 m];", ".a=[]/[];", ".a=[[1]/[2]]/[[3]/[4]];"})
        docs.push_back(doc);
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        const uint64_t before = row_turns();
        for (const std::string &doc : docs) {
            const auto len = static_cast<uint32_t>(doc.size());
            ASSERT_EQ(model_compare(doc.data(), len, nullptr), "") << doc << (fast ? "" : " (fast paths off)");
            DocPtr whole(klp_dom_parse(doc.data(), len));
            ASSERT_NE(whole, nullptr);
            EXPECT_EQ(klpi::dom_check_document(doc.data(), len), whole->parse_error)
                << doc << (fast ? "" : " (fast paths off)");
        }
        if (fast) {
            EXPECT_GT(row_turns(), before + 500);
        } else {
            EXPECT_EQ(row_turns(), before);
        }
    }
}

uint64_t row_proofs() { return klpi::fast_path_uses[static_cast<unsigned>(klpi::fast_path::dom_row_proof)]; }

// An array whose rows came whole from the reader needs no check of its own,
// but only when the elements before the rows' run (and any after it) are
// numbers of no datetime with the run's unit, or nulls: each one here
// breaks that at the array's start, in its middle or at its end, and the
// document's error must still be the model's.
TEST(DomRowRuns, ArraysProvenByTheirRowsKeepTheChecksResult) {
    KeepFastPaths keep;
    const char *const docs[] = {
        ".a=[1,2,3]/[4,5,6];",        ".a=[null]/[2]/[3]/[4];",       ".a=[1.5]/[2]/[3]/[4];",
        ".a=[[1,2]]/[3]/[4]/[5];",    ".a=[\"x\"]/[2]/[3]/[4];",    ".a=[true]/[2]/[3]/[4];",
        ".a=[{.a=1;}]/[2]/[3]/[4];",  ".a=[-1]/[2]/[3]/[4];",         ".a=[1,2]/[\"x\",5]/[1,2]/[3,4];",
        ".a=[1]/[2]/[3]/[\"x\"];",  ".a=[1]/[2]/[[3]]/[4]/[5];",    ".a=[1,2,3]/[4,5,true];",
        ".a=[1 m]/[2]/[3]/[4];",      ".a=<float:64,m>[1]/[2]/[3 s]/[4];", ".a=[1,-2,3]/[-4,5,6];",
        ".a=[1,2,3]/[4,5,6];.a=1;",   ".a=[1,2,3]/[4,5,6];.b=[1,\"x\"];",
    };
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        const uint64_t before = row_proofs();
        for (const char *array : docs) {
            // (The reader hands rows over only with a few bytes after them.)
            const std::string doc = std::string(array) + ".z=[0,0]/[0,0];";
            EXPECT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), nullptr), "")
                << doc << (fast ? "" : " (fast paths off)");
        }
        if (fast) {
            EXPECT_GT(row_proofs(), before);
        } else {
            EXPECT_EQ(row_proofs(), before);
        }
    }
}

// Long rows (runs of more elements than the reader hands over at once)
// whose values change sign, width and kind at the run's boundaries, and
// rows long enough to fill several of the arena's blocks.
TEST(DomRowRuns, LongRowsAndManyRowsAgreeWithTheModel) {
    KeepFastPaths keep;
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (uint32_t len : {63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
            for (const char *typing : {"", "<sint:32>", "<float:64>"}) {
                std::string doc = ".a=" + std::string(typing) + "[";
                for (uint32_t i = 0; i < len; ++i) {
                    if (i) doc += ',';
                    doc += std::to_string(i % 2 == 0 || typing[0] == '\0' ? i * 7919 % 10000000 : 0 - i);
                }
                doc += "];";
                ASSERT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), nullptr), "") << doc;
            }
        }
        std::string doc;
        for (uint32_t k = 0; k < 40; ++k) doc += ".a" + std::to_string(k) + "=" + rows_with(50, 8, 99, 99, "") + ";";
        ASSERT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), nullptr), "");
    }
}

// Every allocation of a parse of rows failing alone, in turn: the parse
// gives up (null) or gives the tree a parse with enough memory gives.
TEST(DomRowRuns, EachAllocationFailingAloneDuringRows) {
    KeepFastPaths keep;
    std::string doc;
    for (uint32_t k = 0; k < 12; ++k)
        doc += ".a" + std::to_string(k) + "=" + (k % 3 == 1 ? "<sint:16>" : "") + rows_with(40, 9, 7, 3, "-12") + ";";
    doc += ".u=<float:64,m/s>" + rows_with(20, 5, 99, 99, "") + ";";
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        DocPtr clean(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
        ASSERT_NE(clean, nullptr);
        ASSERT_EQ(clean->parse_error, KLP_ERR_NONE);
        const std::string want = dom_dump(clean.get());
        int failures = 0;
        for (long n = 0; n < 100000; ++n) {
            DocPtr d;
            bool reached;
            {
                FailOnlyAlloc guard(n);
                d.reset(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
                reached = klpi_alloc_countdown < 0;
            }
            if (d != nullptr) {
                EXPECT_EQ(dom_dump(d.get()), want) << "the allocation after " << n << " failed";
            }
            if (!reached) break;
            ++failures;
        }
        EXPECT_GT(failures, 10) << (fast ? "" : "fast paths off");
    }
}

// Nodes of rows taken out of their trees, moved into other trees and
// destroyed before and after their trees (run under AddressSanitizer).
TEST(DomRowRuns, TakenRowElementsOutliveTheirTrees) {
    const std::string doc = ".a=" + rows_with(6, 7, 9, 9, "") + ";.u=<uint:32,k~m>" + rows_with(3, 4, 9, 9, "") + ";";
    for (int order = 0; order < 4; ++order) {
        klp_dom_doc_t *d = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->parse_error, KLP_ERR_NONE);
        klp_dom_node_t *a = klp_dom_lookup(d, "a");
        klp_dom_node_t *u = klp_dom_lookup(d, "u");
        ASSERT_EQ(klp_dom_array_count(a), 42u);
        ASSERT_EQ(klp_dom_array_count(u), 12u);
        // The last element of each array, taken out.
        klp_dom_node_t *last_a = a->val.arr.items[--a->val.arr.count];
        klp_dom_node_t *last_u = u->val.arr.items[--u->val.arr.count];
        const std::string want_u = dom_dump(last_u);
        NodePtr made(klp_dom_node_alloc(KLP_DOM_ARRAY));
        if (order % 2 == 0) {
            klp_dom_doc_destroy(d);
            d = nullptr;
        }
        ASSERT_TRUE(klp_dom_array_append(made.get(), last_a));
        int64_t v = 0;
        ASSERT_TRUE(klp_dom_get_i64(klp_dom_array_at(made.get(), 0), &v));
        EXPECT_EQ(v, (5 * 37 + 6 * 11) % 1000);
        EXPECT_EQ(dom_dump(last_u), want_u);
        char unit[64];
        EXPECT_NE(klp_dom_get_unit_string(last_u, unit, sizeof unit), 0xFFFFFFFFu);
        if (order < 2) {
            klp_dom_node_destroy(last_u);
            klp_dom_doc_destroy(d);
        } else {
            klp_dom_doc_destroy(d);
            klp_dom_node_destroy(last_u);
        }
    }
}

// Rows of every length around a batch of 64 (a batch filling up inside a
// row, turns after it), three, twelve and four rows of them, then a last
// row the run cannot take (empty, a float, a word, a unit, a sign, too
// large for the rows' type, a space, a short row): the tree and the checks
// agree with the model, fast paths on and off.
TEST(DomRowRuns, RowsAroundABatchThenARowTheRunCannotTake) {
    KeepFastPaths keep;
    auto row = [](uint32_t len, uint32_t base) {
        std::string s;
        for (uint32_t k = 0; k < len; ++k) s += (k ? "," : "") + std::to_string((base + k * 7) % 1000);
        return s;
    };
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (uint32_t len : {1u, 7u, 9u, 40u, 64u, 65u}) {
            for (const char *tail : {"[]", "[2.5]", "[x]", "[1 m]", "[-1]", "[300000000]", "[ 1]", "[1]"}) {
                std::string d = ".a=[" + row(len, 1) + "]/[" + row(len, 2) + "]/[" + row(len, 3) + "]/" + tail + ";";
                std::string e = ".s={.a=[" + row(len, 1);
                for (uint32_t r = 0; r < 11; ++r) e += "]/[" + row(len, r + 5);
                e += "]/" + std::string(tail) + ";.b=[[" + row(len, 1) + "]/[" + row(len, 2) + "],[" + row(len, 3) + "]/[" + row(len, 4) + "]];};";
                std::string many;
                for (uint32_t k = 0; k < 30; ++k) many += ".m" + std::to_string(k) + "=[" + row(len, k) + "]/[" + row(len, k + 1) + "]/[" + row(len, k + 2) + "]/[" + row(len, k + 3) + "];";
                for (const std::string &doc : {d, e, many}) {
                    ASSERT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), nullptr), "") << doc;
                    DocPtr whole(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
                    ASSERT_NE(whole, nullptr);
                    EXPECT_EQ(klpi::dom_check_document(doc.data(), static_cast<uint32_t>(doc.size())), whole->parse_error) << doc;
                }
            }
        }
    }
}

}  // namespace
