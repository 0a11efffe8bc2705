// The parsed tree against the event model (dom_model.h): equal dumps on the
// documents the suite reads, on generated documents and on the fuzz seeds,
// with and without unit conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../reader/doc_gen.h"
#include "dom_fixture.h"
#include "dom_model.h"
#include "klp_dom_impl.h"
#include "klp_fast_paths.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace klpx_test;

namespace {

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The string literals of a C++ source, adjacent ones joined, escapes
// decoded: every document a test writes inline is among them.
class Literals {
public:
    explicit Literals(const std::string &src) : s_(src) {}

    std::vector<std::string> all() {
        std::vector<std::string> out;
        bool joining = false;
        std::string cur;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '/' && peek(1) == '/') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (c == '/' && peek(1) == '*') {
                const size_t e = s_.find("*/", i_ + 2);
                i_ = e == std::string::npos ? s_.size() : e + 2;
            } else if (c == '\'') {
                skip_char_literal();
            } else if (c == 'R' && peek(1) == '"' && !ident_before()) {
                cur += raw();
                joining = true;
                continue;
            } else if (c == '"') {
                cur += quoted();
                joining = true;
                continue;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++i_;
                continue;
            } else {
                ++i_;
            }
            // Anything but blanks and comments ends a run of literals.
            if (joining && c != '/') {
                out.push_back(cur);
                cur.clear();
                joining = false;
            }
        }
        if (joining) out.push_back(cur);
        return out;
    }

private:
    const std::string &s_;
    size_t i_ = 0;

    char peek(size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
    bool ident_before() const {
        if (i_ == 0) return false;
        const char p = s_[i_ - 1];
        return std::isalnum(static_cast<unsigned char>(p)) || p == '_';
    }
    void skip_char_literal() {
        // A digit separator (1'000) is no literal.
        if (i_ > 0 && std::isxdigit(static_cast<unsigned char>(s_[i_ - 1])) && std::isxdigit(static_cast<unsigned char>(peek(1)))) {
            ++i_;
            return;
        }
        ++i_;
        while (i_ < s_.size() && s_[i_] != '\'') i_ += s_[i_] == '\\' ? 2 : 1;
        ++i_;
    }
    std::string raw() {
        const size_t open = s_.find('(', i_ + 2);
        const std::string delim = ")" + s_.substr(i_ + 2, open - i_ - 2) + "\"";
        const size_t close = s_.find(delim, open);
        std::string body = s_.substr(open + 1, close - open - 1);
        i_ = close + delim.size();
        return body;
    }
    std::string quoted() {
        std::string out;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] != '\\') {
                out += s_[i_++];
                continue;
            }
            const char e = peek(1);
            i_ += 2;
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'v': out += '\v'; break;
                case 'x': {
                    unsigned v = 0;
                    while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_])))
                        v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, s_[i_++]), nullptr, 16));
                    out += static_cast<char>(v);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned v = static_cast<unsigned>(e - '0');
                        for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k)
                            v = v * 8 + static_cast<unsigned>(s_[i_++] - '0');
                        out += static_cast<char>(v);
                    } else {
                        out += e;
                    }
            }
        }
        ++i_;
        return out;
    }
};

std::vector<fs::path> files_under(const fs::path &dir, const std::vector<std::string> &exts) {
    std::vector<fs::path> out;
    if (!fs::exists(dir)) return out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (exts.empty() || std::find(exts.begin(), exts.end(), ext) != exts.end()) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Without unit settings, and every other document also under one of the
// SI settings in turn; every third document with the fast paths off (the
// reader's and the tree's general algorithms); and the checks that keep one
// top-level value at a time find what the whole tree's checks find.
void expect_agree(const std::string &doc, const std::string &where) {
    static unsigned turn = 0;
    ++turn;
    klpx_test::KeepFastPaths keep;
    klpi::set_fast_paths(turn % 3 != 1);
    {
        const auto len = static_cast<uint32_t>(doc.size());
        DocPtr whole(klp_dom_parse(doc.data(), len));
        const error_code_t want = whole != nullptr ? whole->parse_error : KLP_ERR_INVALID_ARGUMENT;
        ASSERT_EQ(klpi::dom_check_document(doc.data(), len), want) << where << ", checks alone, document:\n" << doc;
    }
    for (unsigned p : {0u, 1 + turn / 2 % 4}) {
        if (p != 0 && turn % 2 != 0) break;
        const std::string diff = model_compare(doc.data(), static_cast<uint32_t>(doc.size()), model_policy(p));
        ASSERT_EQ(diff, "") << where << " (unit setting " << p << ", fast paths " << klpi::fast_paths_on()
                            << "), document:\n"
                            << doc;
    }
}

const fs::path kSource = KLPX_SOURCE_DIR;

}  // namespace

// Files: the examples, the command tests' documents and both fuzz seed
// corpora read as documents.
TEST(DomModel, DocumentFilesOfTheSuite) {
    std::vector<fs::path> files = files_under(kSource / "examples", {".klpx"});
    for (const char *dir : {"tests/cli", "tests/examples"}) {
        for (const fs::path &p : files_under(kSource / dir, {".klpx"})) files.push_back(p);
    }
    const size_t klpx_files = files.size();
    for (const char *dir : {"tests/fuzz/corpus/dom", "tests/fuzz/corpus/reader"}) {
        for (const fs::path &p : files_under(kSource / dir, {})) files.push_back(p);
    }
    ASSERT_GT(klpx_files, 20u);
    ASSERT_GT(files.size(), klpx_files + 50);
    for (const fs::path &p : files) {
        std::string doc = read_file(p);
        expect_agree(doc, p.string());
        // The tree fuzz target reads its first byte as options.
        if (p.string().find("corpus/dom") != std::string::npos && !doc.empty()) expect_agree(doc.substr(1), p.string());
    }
}

// Every string literal in the tree's and the reader's tests, taken as a
// document (most are documents; the rest must agree as well).
TEST(DomModel, DocumentsWrittenInTheTests) {
    size_t count = 0;
    for (const char *dir : {"tests/dom", "tests/reader"}) {
        for (const fs::path &p : files_under(kSource / dir, {".cpp", ".h"})) {
            const std::string src = read_file(p);
            for (const std::string &doc : Literals(src).all()) {
                expect_agree(doc, p.string());
                ++count;
            }
        }
    }
    EXPECT_GT(count, 1000u);
}

namespace {

// Random documents of what the tree keeps apart: nested structs, arrays of
// rows, values of every family with and without units, repeated keys,
// arrays whose elements differ, short and long keys and texts, octets.
class TreeGen {
public:
    explicit TreeGen(uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string d = "#!kelpix 1.2\n";
        const unsigned n = 1 + pick(6);
        for (unsigned i = 0; i < n; ++i) statement(d, 0);
        return d;
    }

private:
    std::mt19937 rng_;
    unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    void key(std::string &d) {
        static const char *const keys[] = {"a", "b", "c", "id", "name", "v"};
        d += '.';
        if (pick(8) == 0) {
            d += std::string(1 + pick(200), static_cast<char>('a' + pick(3)));
        } else {
            d += keys[pick(pick(3) == 0 ? 2 : 6)];  // often few keys: repeats
        }
    }
    void text(std::string &d) {
        d += '"';
        const unsigned n = pick(4) == 0 ? pick(400) : pick(6);
        for (unsigned i = 0; i < n; ++i) d += static_cast<char>("ab z\xC3\xA4\\"[pick(6)]);
        if (!d.empty() && d.back() == '\\') d += '\\';
        d += '"';
    }
    void scalar(std::string &d) {
        static const char *const vals[] = {
            "0", "17", "-3", "1.5", "-0.25e-3", "6E+10", "123456789012345678901234567890", "1e400", "1e-400",
            "0.1", "<uint:8>255", "<uint:8>256", "<sint:8>-128", "<sint:16>300", "<uint:32>7", "<uint:64>18446744073709551615",
            "<sint:64>-9223372036854775808", "<uint:128>340282366920938463463374607431768211455", "<sint:_16>\"-ff\"",
            "<uint:_2>\"1011\"", "<float:64>0.1", "<float:32>0.333333333", "<float:64>nan", "<float:64>ninf",
            "<float:_16>\"1.8p3\"", "<float_fix:16,q8>1.5", "<float_dec:64>2.5", "<float:64,m>2.5", "<float:64,km>2.5e3",
            "<float:64,m/s>3.25", "<float:64,°C>-5", "<float:64,h~Pa>1013.25", "<uint:16,ft>1250", "3 km/h", "12.5 $EUR",
            "2.5 m", "4 kg·m/s²", "<float:64,k~W*h>1.5", "<datetime>2024-02-29T12:30:00.25+01:00",
            "<datetime:tai>2016-12-31T23:59:60.5Z", "<datetime:y2000>2000-01-01T00:00:01Z", "true", "false", "abc_d+e-f",
            "&.a.b", "", "18446744073709551616", "-9223372036854775809"};
        d += vals[pick(sizeof vals / sizeof vals[0])];
    }
    void octets(std::string &d) {
        d += '\0';
        for (unsigned c = pick(3); c > 0; --c) {
            const unsigned len = 1 + pick(40);
            d += '\x01';
            d += static_cast<char>(len & 0xFF);
            d += static_cast<char>(len >> 8);
            for (unsigned i = 0; i < len; ++i) d += static_cast<char>(pick(256));
        }
        d += '\0';
    }
    // Array elements of one kind mostly, sometimes mixed.
    void element(std::string &d, unsigned style, int depth) {
        switch (pick(12) == 0 ? pick(6) : style) {
            case 0: d += std::to_string(pick(1000)); break;
            case 1: d += pick(2) ? "1.5" : "-2"; break;
            case 2: text(d); break;
            case 3:
                d += "{.x=" + std::to_string(pick(9)) + ";";
                if (pick(3)) d += ".y=2;";
                if (pick(6) == 0) d += ".x=3;";
                d += "}";
                break;
            case 4:
                if (depth < 3) {
                    array(d, depth + 1);
                } else {
                    d += "7";
                }
                break;
            default: break;  // null
        }
    }
    void array(std::string &d, int depth) {
        if (pick(4) == 0) {
            static const char *const annot[] = {"<float:64,m>", "<uint:8>", "<float:32,m/s>", "<datetime>"};
            d += annot[pick(pick(4) == 0 ? 4 : 3)];
        }
        const unsigned rows = pick(3) == 0 ? 1 + pick(10) : 1;
        const unsigned per = pick(4);
        const unsigned style = pick(6);
        for (unsigned r = 0; r < rows; ++r) {
            if (r) d += "/";
            d += '[';
            const unsigned n = pick(5) == 0 ? per + pick(2) : per;
            for (unsigned i = 0; i < n; ++i) {
                if (i) d += ',';
                element(d, style == 5 && n == 1 ? 0 : style, depth);
            }
            d += ']';
        }
    }
    void value(std::string &d, int depth) {
        switch (pick(depth < 4 ? 6 : 3)) {
            case 0: scalar(d); break;
            case 1: text(d); break;
            case 2: octets(d); break;
            case 3:
            case 4: array(d, depth); break;
            default:
                d += '{';
                for (unsigned i = pick(5); i > 0; --i) statement(d, depth + 1);
                d += '}';
        }
    }
    void statement(std::string &d, int depth) {
        key(d);
        d += '=';
        value(d, depth);
        d += ";\n";
    }
};

}  // namespace

TEST(DomModel, GeneratedTrees) {
    TreeGen gen(20261215);
    for (int i = 0; i < 800; ++i) expect_agree(gen.document(), "generated tree " + std::to_string(i));
}

TEST(DomModel, GeneratedDocumentsAndMutations) {
    DocGen gen(4242);
    std::mt19937 rng(77);
    for (int i = 0; i < 500; ++i) {
        const std::string d = gen.document(1 + i % 6);
        expect_agree(d, "generated document " + std::to_string(i));
        expect_agree(mutate(d, rng), "mutated document " + std::to_string(i));
    }
}

// Flat documents of many statements whose keys all have one length, from
// 1 to 40 bytes: statements shorter and longer than the room the document's
// entries are first given, and one key repeated first, in the middle, last
// or not at all. Equal keys must be found equal wherever their copies lie
// and whatever bytes follow them.
TEST(DomModel, FlatDocumentsOfKeysOfEachLength) {
    static const char kFirst[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char kRest[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    constexpr uint64_t kFirsts = sizeof kFirst - 1, kRests = sizeof kRest - 1;
    // Key i of len bytes (distinct for distinct i below the number of keys
    // of that length).
    auto key = [&](uint64_t i, size_t len) {
        std::string k(1, kFirst[i % kFirsts]);
        for (uint64_t rest = i / kFirsts; k.size() < len; rest /= kRests) k += kRest[rest % kRests];
        return k;
    };
    static const char *const kValues[] = {"1", "\"s\"", "true", "-5", "2.5", "sym", ""};
    for (size_t len : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 40}) {
        uint64_t keys = kFirsts;
        for (size_t i = 1; i < len && keys < 100000; ++i) keys *= kRests;
        for (uint32_t count : {17u, 40u, 300u, 5000u}) {
            if (count > keys) continue;
            for (int repeat = 0; repeat < 4; ++repeat) {
                // The statement that repeats an earlier key (none for 0).
                const uint32_t again = repeat == 0 ? count : repeat == 1 ? 1 : repeat == 2 ? count / 2 : count - 1;
                std::string d;
                for (uint32_t i = 0; i < count; ++i)
                    d += "." + key(i == again ? (i * 7 + 3) % i : i, len) + "=" + kValues[i % 7] + ";" +
                         (i % 3 == 0 ? "\n" : "");
                expect_agree(d, "keys of " + std::to_string(len) + " bytes, " + std::to_string(count) +
                                    " statements, repeat " + std::to_string(repeat));
            }
        }
    }
}

// The model is no restatement of the tree: it must see what the checks
// and the value readers decide.
TEST(DomModel, SeesTheTreesOwnErrorsAndValues) {
    const struct {
        const char *doc;
        const char *line;
    } cases[] = {
        {".a=1;.a=2;", "doc !duplicate_struct_key"},
        {".s={.x=1;.x=2;};", "doc !duplicate_struct_key"},
        {".a=[1,\"x\"];", "doc !array_element_type_mismatch"},
        {".a=[[1,2],[3]];", "doc !array_row_size_mismatch"},
        {".a=[{.a=1;},{.b=1;}];", "doc !struct_shape_mismatch"},
        {".a=<uint:8>256;", "doc !value_out_of_range"},
        {".a=[1,2]/[3,4];", ".a array t=0:0:0 u=1:no_unit r=2:2,2 n=4"},
        {".a=0.1;", ".a float t=4:64:0 u=1:no_unit v=3fb999999999999a"},
        {".a=<float:64>1e-400;", ".a float t=4:64:0 u=0:no_unit v=0000000000000000"},
        {".a=[1, <float:64>2.5];", "doc ok"},
        {".a=[<float:64,m>1, 2.5];", "doc !array_element_type_mismatch"},
    };
    for (const auto &c : cases) {
        const std::string dump = plain_dump(model_parse(c.doc, static_cast<uint32_t>(std::strlen(c.doc))));
        EXPECT_NE(dump.find(std::string(c.line) + "\n"), std::string::npos) << c.doc << "\n" << dump;
    }
}

// A unit text remembers the unit record it went with last; once that
// record's slot is given to another record with the same components but
// the other text (here the kept spelling m*s after the canonical m·s, the
// slots filled in between by annotated empty arrays), the text finds its
// own record again, on both sides.
TEST(DomModel, UnitTextsWhoseRecordsSlotWasTaken) {
    std::string doc = ".a=<float:64,m\xC2\xB7s>1;\n";
    const char *const others[] = {"K", "A", "mol", "cd", "kg", "N", "Pa", "J", "W", "C", "V", "F", "Hz", "T", "H"};
    for (unsigned i = 0; i < 15; ++i) doc += ".c" + std::to_string(i) + "=<float:64," + others[i] + ">[];\n";
    doc += ".d=<float:64,m*s>1;\n.e=<float:64,m\xC2\xB7s>2;\n.f=<float:64,m*s>3;\n";
    for (bool fast : {true, false}) {
        klpx_test::KeepFastPaths keep;
        klpi::set_fast_paths(fast);
        ASSERT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), nullptr), "") << "fast " << fast;
        DocPtr d(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->parse_error, KLP_ERR_NONE);
        const klp_dom_node_t *e = klp_dom_lookup(d.get(), ".e");
        const klp_dom_node_t *f = klp_dom_lookup(d.get(), ".f");
        ASSERT_NE(e, nullptr);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(e->unit->src, nullptr) << "fast " << fast;
        ASSERT_NE(f->unit->src, nullptr);
        EXPECT_EQ(std::string(f->unit->src, f->unit->src_len), "m*s");
    }
}

// Statements whose annotations come in turn, a few rounds of each list of
// unit texts: the tree takes a text's record from the text after the one
// found last, and starts the turn again at the first text once the texts in
// use end (lists shorter than the texts it remembers, as long, and one
// longer). "no_unit" among them takes a static record, never a counted one;
// kept spellings (m*s, k~g for kg) keep their own text.
TEST(DomModel, UnitTextsInTurn) {
    const std::vector<std::vector<std::string>> lists = {
        {"m/s", "no_unit", "K"},
        {"no_unit", "m/s"},
        {"m*s", "k~g", "no_unit", "m\xC2\xB7s", "kg"},
        {"K", "A", "mol", "cd", "kg", "N", "Pa", "J", "W", "C", "V", "F", "Hz", "T", "H", "no_unit"},
        {"K", "A", "mol", "cd", "kg", "N", "Pa", "J", "W", "C", "V", "F", "Hz", "T", "H", "m/s", "no_unit"},
    };
    for (const auto &texts : lists) {
        std::string doc;
        for (unsigned round = 0, k = 0; round < 3; ++round)
            for (size_t at = 0; at < texts.size(); ++at, ++k)
                doc += ".k" + std::to_string(k) + "=<" + (at % 2 ? "float:64," : "uint:32,") + texts[at] + ">" +
                       std::to_string(k) + ";\n";
        for (bool fast : {true, false}) {
            klpx_test::KeepFastPaths keep;
            klpi::set_fast_paths(fast);
            EXPECT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), nullptr), "")
                << "fast " << fast << ", document:\n"
                << doc;
        }
    }
}

// Integer statements whose annotation was seen before, each type at its
// bounds and just past them, with signs, zeros and leading zeros, among
// floats (whose statements go the same way) and strings, at the top and in
// structs; then more annotations than the reader keeps, so that their
// records are given to others in turn. The tree takes such an integer's
// value from the reader's digits; the model reads the text.
TEST(DomModel, TypedIntegersReadWhole) {
    const struct {
        const char *type;
        std::vector<const char *> values;
    } types[] = {
        {"uint:8", {"0", "255", "256", "007", "-0", "0000000000000000000000255"}},
        {"uint:16", {"65535", "65536", "1"}},
        {"uint:32", {"4294967295", "4294967296", "2147483648"}},
        {"uint:64", {"18446744073709551614", "18446744073709551615", "18446744073709551616", "9223372036854775808"}},
        {"uint", {"18446744073709551615", "12"}},
        {"sint:8", {"-128", "-129", "127", "128", "-0", "-007"}},
        {"sint:16", {"-32768", "32767", "-32769", "-1"}},
        {"sint:32", {"-2147483648", "2147483647", "2147483648"}},
        {"sint:64", {"-9223372036854775808", "9223372036854775807", "-9223372036854775809", "9223372036854775808"}},
        {"sint", {"-9223372036854775808", "-5"}},
        {"uint:16,ft", {"1250", "65536"}},
        {"sint:32,m/s", {"-40", "-2147483649"}},
        // Other bases, odd widths, wider integers and the other families:
        // none of them takes the reader's value of its digits.
        {"uint:8,_16", {"10", "ff", "0", "255"}},
        {"uint:16,_2", {"101", "1"}},
        {"sint:32,base:8", {"-17", "17", "0"}},
        {"uint:16,_10", {"65535", "0065535", "65536"}},
        {"sint:64,_10,no_unit", {"-9223372036854775808", "-0", "00"}},
        {"sint:1", {"0", "-1", "1", "-0", "-2"}},
        {"uint:1", {"0", "1", "2", "-0"}},
        {"sint:7", {"-64", "63", "64", "-65"}},
        {"uint:12", {"4095", "4096"}},
        {"sint:63", {"-4611686018427387904", "4611686018427387903", "4611686018427387904"}},
        {"uint:63", {"9223372036854775807", "9223372036854775808"}},
        {"uint:64", {"9223372036854775807", "9223372036854775809", "10000000000000000000", "18446744073709551614"}},
        {"uint:128", {"18446744073709551616", "5"}},
        {"sint:128", {"-18446744073709551616", "-5"}},
        {"float:64", {"12345678901234567890123", "-0", "7", "18446744073709551615", "1.5"}},
        {"float:32", {"-0", "16777217", "3.0"}},
        {"float_dec:64", {"5", "-12"}},
        {"float_fix:16,q:8", {"5", "-1"}},
        {"datetime:64", {"5", "-12"}},
        {"datetime", {"0", "1700000000"}},
    };
    for (const auto &t : types) {
        for (const char *v : t.values) {
            const std::string st = std::string("<") + t.type + ">" + v;
            const std::string doc = ".a=<float:64>2.5;.b=" + st + ";.c=<utf8>\"x\";.d=" + st + ";\n.s={.e=" + st +
                                    ";.f=<float:32>-1.25;.g=" + st + ";};\n.h=<float:64>-3;.i=" + st + ";.j=" + v +
                                    ";.k=" + st + ";\n";
            for (unsigned p : {0u, 1u, 3u})
                for (bool fast : {true, false}) {
                    klpx_test::KeepFastPaths keep;
                    klpi::set_fast_paths(fast);
                    ASSERT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), model_policy(p)), "")
                        << "unit setting " << p << ", fast " << fast << ", document:\n"
                        << doc;
                }
        }
    }
    std::string doc;
    for (unsigned k = 0; k < 120; ++k) {
        const unsigned w = 8u << (k % 4);
        doc += ".k" + std::to_string(k) + "=<" + (k % 3 ? "uint:" : "sint:") + std::to_string(w) +
               (k % 5 == 0 ? ",m" : k % 5 == 1 ? ",s" : "") + ">" + (k % 3 ? "" : "-") + std::to_string(k * 37 % 128) +
               ";\n";
        if (k % 7 == 0)
            doc += ".f" + std::to_string(k) + "=<float:" + (k % 2 ? "32" : "64") + ",K>1" + std::to_string(k) + ".5;\n";
    }
    for (unsigned p : {0u, 2u})
        for (bool fast : {true, false}) {
            klpx_test::KeepFastPaths keep;
            klpi::set_fast_paths(fast);
            ASSERT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), model_policy(p)), "")
                << "unit setting " << p << ", fast " << fast;
        }
}
