// The checking read (values checked as they arrive, no tree kept) against
// the whole tree's parse, on generated documents whose arrays repeat one
// template with rare faults planted at every depth: a leaf of another kind,
// unit or epoch, a member added, dropped, renamed or moved, a duplicate
// key, an element more or a row of another length, nulls. Several faults
// in one document test which one is reported first.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dom_fixture.h"
#include "kelpix_dom.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"
#include "test_support.h"

namespace {

struct GVal {
    enum Kind { leaf, strct, array } kind = leaf;
    std::string text;                                        // leaf
    std::vector<std::pair<std::string, GVal>> members;       // struct
    std::vector<std::vector<GVal>> rows;                     // array
};

class FaultGen {
public:
    explicit FaultGen(unsigned seed, unsigned fault_rate) : rng_(seed), rate_(fault_rate) {}

    std::string document() {
        std::string d = "#!kelpix 1.2\n";
        const unsigned n = 1 + pick(5);
        for (unsigned i = 0; i < n; ++i) {
            d += '.';
            d += pick(rate_) == 0 ? "k0" : "k" + std::to_string(i);  // a repeated top-level key, rarely
            d += '=';
            render(d, make(0), true);
            d += ";\n";
        }
        return d;
    }

private:
    std::mt19937 rng_;
    unsigned rate_;
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
    bool fault() { return pick(rate_) == 0; }

    std::string leaf_text() {
        static const char *const leaves[] = {"1",       "-7",     "2.5",       "<float:64,m>1.5", "<float:64,s>2",
                                             "\"t\"",   "true",   "sym",       "&.a",             "<uint:8>3",
                                             "<datetime>2024-01-02T03:04:05Z", "<datetime:tai>2024-01-02T03:04:05Z",
                                             "<float:64,km>4", "3 m", ""};
        return leaves[pick(sizeof leaves / sizeof leaves[0])];
    }

    GVal make(int depth) {
        GVal v;
        const unsigned k = depth >= 4 ? 0 : pick(5);
        if (k <= 1) {
            v.text = leaf_text();
        } else if (k == 2 || k == 3) {
            v.kind = GVal::array;
            const unsigned nrows = pick(4) == 0 ? 2 + pick(2) : 1;
            const unsigned per = 1 + pick(3);
            const GVal elem = make(depth + 1);
            for (unsigned r = 0; r < nrows; ++r) v.rows.emplace_back(per, elem);
        } else {
            v.kind = GVal::strct;
            static const char *const keys[] = {"a", "b", "c", "d"};
            const unsigned n = pick(4);
            for (unsigned i = 0; i < n; ++i) v.members.emplace_back(keys[i], make(depth + 1));
        }
        return v;
    }

    // Writes v, planting faults at random when allowed.
    void render(std::string &d, const GVal &v, bool plant) {
        if (plant && fault()) {
            switch (pick(3)) {
                case 0: d += leaf_text(); return;          // another kind, unit or epoch
                case 1: d += "{.a=1;}"; return;             // a struct in its place
                default: break;
            }
        }
        switch (v.kind) {
            case GVal::leaf: d += v.text; return;
            case GVal::strct: {
                d += '{';
                std::vector<std::pair<std::string, GVal>> m = v.members;
                if (plant && fault() && !m.empty()) m.push_back(m[pick(static_cast<unsigned>(m.size()))]);  // duplicate key
                if (plant && fault() && m.size() > 1) std::swap(m[0], m[1]);                              // order
                if (plant && fault() && !m.empty()) m.pop_back();                                           // dropped
                if (plant && fault()) m.emplace_back("e", GVal{});                                          // added
                if (plant && fault() && !m.empty()) m[0].first = "z";                                       // renamed
                for (auto &[k, mv] : m) {
                    d += '.' + k + '=';
                    if (mv.kind == GVal::leaf && mv.text.empty() && k == "e") {
                        d += "1";
                    } else {
                        render(d, mv, plant);
                    }
                    d += ';';
                }
                d += '}';
                return;
            }
            case GVal::array: {
                // All rows as one: the same count in another row table.
                const bool flat = plant && v.rows.size() > 1 && fault();
                for (size_t r = 0; r < v.rows.size(); ++r) {
                    if (r) d += flat ? ',' : '/';
                    if (r == 0 || !flat) d += '[';
                    size_t n = v.rows[r].size();
                    if (plant && fault()) n += 1;  // a longer row
                    for (size_t i = 0; i < n; ++i) {
                        if (i) d += ',';
                        if (plant && fault()) continue;  // a null element
                        render(d, v.rows[r][i < v.rows[r].size() ? i : 0], plant);
                    }
                    if (r + 1 == v.rows.size() || !flat) d += ']';
                }
                return;
            }
        }
    }
};

void expect_same_verdict(const std::string &doc) {
    const auto len = static_cast<uint32_t>(doc.size());
    klpx_test::DocPtr whole(klp_dom_parse(doc.data(), len));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(klpi::dom_check_document(doc.data(), len), whole->parse_error) << doc;
}

TEST(DomCheckStream, PlantedFaultsAtEveryDepthReportTheTreesFirstError) {
    for (unsigned rate : {400u, 60u, 15u}) {
        FaultGen gen(20261215 + rate, rate);
        int failing = 0;
        std::set<error_code_t> seen;
        for (int i = 0; i < 1500; ++i) {
            const std::string doc = gen.document();
            expect_same_verdict(doc);
            if (::testing::Test::HasFailure()) return;
            klpx_test::DocPtr whole(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
            failing += whole->parse_error != KLP_ERR_NONE;
            seen.insert(whole->parse_error);
        }
        // Both verdicts, and every kind of fault, must be common for the
        // comparison to mean much.
        EXPECT_GT(failing, 150) << rate;
        EXPECT_LT(failing, 1350) << rate;
        for (error_code_t e : {KLP_ERR_DUPLICATE_STRUCT_KEY, KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH,
                               KLP_ERR_STRUCT_SHAPE_MISMATCH, KLP_ERR_ARRAY_ROW_SIZE_MISMATCH})
            EXPECT_EQ(seen.count(e), 1u) << rate << " " << klp_error_to_string(e);
    }
}

// The same with the plain recursive walk as the tree's check.
TEST(DomCheckStream, AgreesWithThePlainWalk) {
    const bool linear = klpi::dom_check_one_walk;
    klpi::dom_check_one_walk = false;
    FaultGen gen(77, 40);
    for (int i = 0; i < 800 && !::testing::Test::HasFailure(); ++i) expect_same_verdict(gen.document());
    klpi::dom_check_one_walk = linear;
}

// Rows of many like elements with a rare other one, at any place: the
// checking read takes the elements that repeat the one before by a shorter
// way, which must still see every change of kind, type, unit or epoch and
// every text the tree could not make. The tree's verdict is taken with the
// fast paths off.
TEST(DomCheckStream, RowsOfLikeElementsWithRareOthers) {
    static const char *const leaves[] = {
        "1", "42", "-7", "0", "9999999", "18446744073709551615", "99999999999999999999", "-9223372036854775808",
        "2.5", "-0.5", "1e999", "1e-999", "nan", "inf", "ninf", "\"t\"", "\"\"", "true", "false", "null", "sym",
        "<uint:8>3", "<uint:8>255", "<sint:8>-128", "<uint:64>7", "<float:64>1.5", "<float:64,m>1.5", "3 m",
        "4 m", "2 s", "<float:64,m^2>1.5", "<float:64,km>1.5", "<float:64,mm>1.5", "<uint:8,m^2>3",
        "<float:64,kB>1.5", "<float:64,KiB>1.5", "<datetime>2024-01-02T03:04:05Z", "<datetime:tai>2024-01-02T03:04:05Z", "<uint:16_16>ff",
        "<float_dec:64>1.25", "<float_fix:32q16>1.5", "{.a=1;}", "[1,2]"};
    constexpr unsigned kLeaves = sizeof leaves / sizeof leaves[0];
    std::mt19937 rng(4317);
    auto pick = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); };
    klpx_test::KeepFastPaths keep;
    const auto row_runs = [] { return klpi::fast_path_uses[static_cast<unsigned>(klpi::fast_path::dom_row_run)]; };
    const uint64_t runs_before = row_runs();
    int failing = 0;
    for (int i = 0; i < 3000 && !::testing::Test::HasFailure(); ++i) {
        // One top-level array of one or more rows (or an array of such
        // arrays), one element repeated with rare others.
        const char *common = leaves[pick(kLeaves)];
        const unsigned per = 2 + pick(10), nrows = pick(3) == 0 ? 2 : 1;
        auto row_text = [&]() {
            std::string r = "[";
            for (unsigned k = 0; k < per; ++k) {
                if (k) r += pick(4) == 0 ? ", " : ",";
                r += pick(12) == 0 ? leaves[pick(kLeaves)] : common;
            }
            return r + "]";
        };
        std::string arr;
        for (unsigned r = 0; r < nrows; ++r) arr += (r ? "/" : "") + row_text();
        std::string doc = ".x=" + arr + ";\n";
        if (pick(3) == 0) doc += ".y=[" + arr + "," + arr + "];\n";
        if (pick(3) == 0) doc += ".z={.a=" + arr + ";.b=" + common + ";};\n";
        const auto len = static_cast<uint32_t>(doc.size());
        klpi::set_fast_paths(false);
        klpx_test::DocPtr whole(klp_dom_parse(doc.data(), len));
        klpi::set_fast_paths(true);
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(klpi::dom_check_document(doc.data(), len), whole->parse_error) << doc;
        failing += whole->parse_error != KLP_ERR_NONE;
    }
    EXPECT_GT(failing, 300);
    EXPECT_LT(failing, 2700);
    // The checks took elements from the reader a run at a time, too.
    EXPECT_GT(row_runs(), runs_before);
}

// Many keys in the document and in a struct, unique or with one repeated
// anywhere (the document's keys are checked by their hashes first, the
// texts only when two hashes meet).
// Elements whose units differ in nothing but the exponent, the prefix or
// the prefix's system, after a run of like ones: the shorter way for
// repeated elements must still tell them apart.
TEST(DomCheckStream, RunsEndedByUnitsOfAnotherExponentOrPrefix) {
    static const char *const docs[] = {
        ".a=[<float:64,m>1,<float:64,m>2,<float:64,m^2>3];", ".a=[<float:64,km>1,<float:64,km>2,<float:64,mm>3];",
        ".a=[<float:64,m>1,<float:64,m>2,<float:64,km>3];",  ".a=[<float:64,kB>1,<float:64,kB>2,<float:64,KiB>3];",
        ".a=[<uint:8,m>1,<uint:8,m>2,<uint:8,m^2>3];",        ".a=[1 m,2 m,3 m^2];",
        ".a=[1 km,2 km,3 m];",                                 ".a=[<float:64,m^2>1,<float:64,m^2>2,<float:64,m^2>3];",
    };
    klpx_test::KeepFastPaths keep;
    for (const char *doc : docs) {
        SCOPED_TRACE(doc);
        const auto len = static_cast<uint32_t>(std::strlen(doc));
        klpi::set_fast_paths(false);
        klpx_test::DocPtr whole(klp_dom_parse(doc, len));
        ASSERT_NE(whole, nullptr);
        for (const bool fast : {false, true}) {
            klpi::set_fast_paths(fast);
            EXPECT_EQ(klpi::dom_check_document(doc, len), whole->parse_error) << (fast ? "fast" : "general");
        }
    }
}

TEST(DomCheckStream, ManyKeysWithOneRepeated) {
    klpx_test::KeepFastPaths keep;
    for (const bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        std::mt19937 rng(99);
        for (uint32_t count : {2u, 16u, 17u, 300u, 5000u}) {
            for (int dup = 0; dup < 4; ++dup) {
                std::vector<std::string> keys;
                for (uint32_t i = 0; i < count; ++i) keys.push_back("k" + std::to_string(i * 7919 % 100003));
                if (dup > 0) keys[rng() % count] = keys[rng() % count];  // may pick itself: then still unique
                std::string top, inner;
                for (const std::string &k : keys) {
                    top += "." + k + "=1;";
                    if (count <= 300) inner += "." + k + "=2;";
                }
                for (const std::string &doc : {top, ".s={" + inner + "};" + top.substr(0, top.find(';') + 1)}) {
                    expect_same_verdict(doc);
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
    }
}

}  // namespace

namespace {

// A struct (or the document) of the given keys, each with value 1.
std::string members(const std::vector<std::string> &keys) {
    std::string s;
    for (const std::string &k : keys) s += "." + k + "=1;";
    return s;
}

}  // namespace

// One key repeated at every pair of places of a scope, in a small scope
// (compared pair by pair) and a large one (through hashes), as a struct's
// members and as the document's entries, with keys that share long
// prefixes and keys of every length around a word: the checking read gives
// the whole tree's verdict, and that verdict is the duplicate.
TEST(DomCheckStream, DuplicateKeyAtEveryPlaceOfSmallAndLargeScopes) {
    klpx_test::KeepFastPaths keep;
    const std::vector<std::string> shapes = {"a", "ab", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghijklmnop",
                                             "abcdefghijklmnopq", "abcdefgh_", "b", "abcdefgi"};
    for (const uint32_t count : {2u, 5u, 10u, 16u, 17u, 40u}) {
        std::vector<std::string> keys;
        for (uint32_t i = 0; i < count; ++i)
            keys.push_back(i < shapes.size() ? shapes[i] : "abcdefghijkl" + std::to_string(i));
        for (const bool fast : {true, false}) {
            klpi::set_fast_paths(fast);
            // Unique keys pass.
            for (const std::string &doc : {members(keys), ".s={" + members(keys) + "};"}) {
                klpx_test::DocPtr whole(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
                ASSERT_NE(whole, nullptr);
                EXPECT_EQ(whole->parse_error, KLP_ERR_NONE) << doc;
                expect_same_verdict(doc);
            }
            const uint32_t step = count > 16 ? 3 : 1;  // every place of the small ones
            for (uint32_t i = 0; i < count; i += step) {
                for (uint32_t j = i + 1; j < count; j += step) {
                    std::vector<std::string> dup = keys;
                    dup[j] = dup[i];
                    for (const std::string &doc : {members(dup), ".s={" + members(dup) + "};.t=2;"}) {
                        klpx_test::DocPtr whole(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
                        ASSERT_NE(whole, nullptr);
                        EXPECT_EQ(whole->parse_error, KLP_ERR_DUPLICATE_STRUCT_KEY) << doc;
                        EXPECT_EQ(klpi::dom_check_document(doc.data(), static_cast<uint32_t>(doc.size())),
                                  KLP_ERR_DUPLICATE_STRUCT_KEY)
                            << (fast ? "fast " : "general ") << doc;
                        if (::testing::Test::HasFailure()) return;
                    }
                }
            }
        }
    }
}

// Keys of structs nested in structs, where the checks look only at keys:
// the same key at another level is no duplicate, a key repeated after a
// nested struct closed is, and keys around 8 bytes and around 16 members
// change how they are compared, not the verdict. Each against the whole
// tree's verdict with the fast paths off.
TEST(DomCheckStream, KeysOfNestedStructsAtEveryLevel) {
    std::string sixteen, seventeen;
    for (int i = 0; i < 16; ++i) sixteen += ".m" + std::to_string(i) + "=1;";
    seventeen = sixteen + ".m16=1;";
    const struct {
        std::string doc;
        error_code_t want;
    } cases[] = {
        {".s={.a=1;.b={.a=1;.b=2;};.c=3;};", KLP_ERR_NONE},
        {".s={.a=1;.b={.c=1;};.c=3;};", KLP_ERR_NONE},
        {".s={.a=1;.b={.c=1;};.a=3;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.a={.b={.c={.a=1;};.a=2;};.c=3;};.x=[1,2];};", KLP_ERR_NONE},
        {".s={.a={.b={.c={.a=1;.a=2;};};};.x=[1,\"t\"];};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.x=[1,\"t\"];.a=1;.a=2;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.x=[1,\"t\"];.a=1;.b=2;};", KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH},
        {".s={.abcdefgh=1;.abcdefgi=2;.abcdefgh=3;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.abcdefgh=1;.abcdefghi=2;.abcdefgh=3;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.abcdefgh=1;.abcdefghi=2;.abcdefghj=3;};", KLP_ERR_NONE},
        {".s={.a=1;.abcdefghijk=2;.a=3;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.a=1;.b=2;.a=3;.abcdefghijk=4;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={" + sixteen + "};", KLP_ERR_NONE},
        {".s={" + seventeen + "};", KLP_ERR_NONE},
        {".s={" + seventeen + ".m3=2;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={" + sixteen + ".m0=2;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
        {".s={.t={" + seventeen + "};" + sixteen + "};", KLP_ERR_NONE},
        {".a={.k=1;};.b={.k=1;};.c={.k=1;.k=1;};", KLP_ERR_DUPLICATE_STRUCT_KEY},
    };
    klpx_test::KeepFastPaths keep;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.doc);
        const auto len = static_cast<uint32_t>(c.doc.size());
        klpi::set_fast_paths(false);
        klpx_test::DocPtr whole(klp_dom_parse(c.doc.data(), len));
        ASSERT_NE(whole, nullptr);
        EXPECT_EQ(whole->parse_error, c.want);
        for (const bool fast : {false, true}) {
            klpi::set_fast_paths(fast);
            EXPECT_EQ(klpi::dom_check_document(c.doc.data(), len), c.want) << (fast ? "fast" : "general");
        }
    }
}
