// The reader's fast paths against the reader with all of them off, on
// generated documents: statements of every common shape (keys, annotations,
// numbers, strings, words, structs, arrays, inline units) and their
// neighbours (blanks, comments, line ends, broken UTF-8, escapes, limits,
// datetimes, version directives), some of them with bytes changed, read
// under random options: token, text, file, item and nesting limits, each
// choice of event callbacks, a callback refusing an event or asking for
// pauses, unit policies,
// want_unit, version rules and octet refusal.
//
// The number of documents is 400 by default; KLPX_FAST_DIFF_ROUNDS and
// KLPX_FAST_DIFF_SEED in the environment run more (or others). A difference
// is reported with the document cut down to a short one that still shows it.
#include "fast_path_diff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    bool chance(uint32_t percent) { return pick(100) < percent; }
    template <class T>
    const T &one_of(const std::vector<T> &v) {
        return v[pick(static_cast<uint32_t>(v.size()))];
    }

    std::string document() {
        static const std::vector<std::string> heads = {
            "", "", "", "#!kelpix 1.0\n", "#!kelpix 1.1\n", "#!kelpix 1.2\n", "#!kelpix 1.2\r\n", "#!kelpix 1.3\n",
            "#!kelpix  1.2 \n", "#!kelpix 1.2", "\xEF\xBB\xBF", "\xEF\xBB\xBF#!kelpix 1.2\n", "# a comment\n",
            "#!kelpix 1.x\n", "\n\n", "#!kelpix 1.2 \xC3\xA9\n"};
        std::string d = one_of(heads);
        // A few annotations that come back again and again (from the cache);
        // now and then more of them than the cache holds, so that slots are
        // taken over while the memo still names them.
        palette_.clear();
        const bool many = chance(15);
        const uint32_t kinds = many ? 12 + pick(16) : 4;
        for (uint32_t k = 0; k < kinds; ++k) palette_.push_back(any_annotation());
        const uint32_t statements = 1 + pick(many ? 120 : chance(20) ? 40 : 10);
        for (uint32_t k = 0; k < statements; ++k) d += statement(0);
        if (chance(10)) d += one_of(std::vector<std::string>{"}", ";", ".", ".a", ".a=", ".a=1", "\"", "#"});
        if (chance(25)) corrupt(d);
        return d;
    }

    // A random read of a document: limits, callbacks, refusals and rules.
    klpx_read_flags_t flags(size_t doc_size, klpx_test::ReadSetup &setup) {
        klpx_read_flags_t f{};
        if (chance(30)) {
            auto lim = [&] { return static_cast<uint16_t>(1 + pick(chance(50) ? 6 : 20)); };
            if (chance(50)) f.max_identifier_length = lim();
            if (chance(50)) f.max_string_length = lim();
            if (chance(50)) f.max_number_length = lim();
            if (chance(50)) f.max_symbol_length = lim();
            if (chance(30)) f.max_reference_length = lim();
            if (chance(40)) f.max_array_items = 1 + pick(12);
            if (chance(30)) f.max_struct_nesting = static_cast<uint8_t>(1 + pick(4));
            if (chance(30)) f.max_array_nesting = static_cast<uint8_t>(1 + pick(4));
        }
        if (chance(15)) f.max_text_bytes = 1 + pick(static_cast<uint32_t>(doc_size) + 2);
        if (chance(8)) f.max_file_size = 1 + pick(static_cast<uint32_t>(doc_size) + 2);
        f.strict_version = chance(20);
        f.text_only = chance(20);
        switch (pick(4)) {
            case 0: break;  // both
            case 1: f.on_verified = verified_only; break;
            case 2: f.on_unverified = unverified_only; break;
            default: f.on_verified = klpx_test::no_events; break;
        }
        if (chance(10)) {
            f.want_unit = want_any;
            f.want_unit_allow_nonterminating = chance(50);
        }
        setup = {};
        if (chance(20)) setup.refuse_at = 1 + pick(chance(50) ? 20 : 120);
        if (chance(12)) setup.policy = &klpx_test::test_unit_policy(pick(4));
        if (chance(20)) setup.pause_every = 1 + pick(chance(50) ? 3 : 12);
        if (f.on_verified == verified_only) setup.type_events_unused = chance(40);
        if (f.on_verified == verified_only && !setup.type_events_unused && chance(40)) setup.type_hook = 1 + pick(2);
        return f;
    }

private:
    // Placeholders: the differential read installs its own logging
    // callbacks in the places these take.
    static bool verified_only(void *, klpx_event_t, const klpx_data_t *) { return true; }
    static bool unverified_only(void *, klpx_event_t, const klpx_data_t *) { return true; }
    static bool want_any(void *, const klpx_data_t *, value_unit_t *, uint32_t *) { return true; }

    std::string blanks() {
        static const std::vector<std::string> b = {"", "", "", "", "\n", "\n", " ", "\r\n", "\t", "\r", "  \n\n",
                                                   " # note\n", "#c\r\n", "\t \t", "\n\t", "\r\r\n", "\v", "\f"};
        return one_of(b);
    }

    std::string key() {
        static const std::string first = "abcdefghijklmnopqrstuvwxyzABCXYZ_";
        static const std::string rest = "abcdefghijklmnopqrstuvwxyz0123456789_-+";
        if (chance(4))
            return one_of(std::vector<std::string>{"", "1a", "-a", "a b", "\xC3\xA9t\xC3\xA9", "a\xC3\xA9", "k\x80",
                                                   "a.b", "a[1]", "\xE6\x97\xA5"});
        // The keys the unit policies' rules name.
        if (chance(15)) return one_of(std::vector<std::string>{"a", "k", "s"});
        std::string k(1, first[pick(static_cast<uint32_t>(first.size()))]);
        const uint32_t n = chance(15) ? pick(40) : pick(8);
        for (uint32_t i = 0; i < n; ++i) k += rest[pick(static_cast<uint32_t>(rest.size()))];
        return k;
    }

    std::string annotation() { return chance(75) ? one_of(palette_) : any_annotation(); }

    std::string any_annotation() {
        if (chance(30))
            return "<" + one_of(std::vector<std::string>{"uint:64", "uint", "sint:64", "sint", "float:64", "float",
                                                         "float_dec:64", "datetime", "utf8", "bool"}) + ">";
        static const std::vector<std::string> bodies = {
            "uint:8", "uint:16", "uint:32", "uint:64", "uint", "uint:128", "sint:8", "sint:16", "sint:32", "sint:64",
            "sint:128", "sint", "float:16", "float:32", "float:64", "float", "float_dec:64", "float_dec",
            "float_fix:16,q8", "float_fix:32,q4", "utf8", "bool", "datetime", "datetime:unix", "datetime:tai",
            "uint:16,_16", "uint:8,_2", "sint:32,_8", "uint:8,_10", "float:64,_16", "float:64,m/s",
            "float:64,k~g\xC2\xB7m/s\xC2\xB2", "uint:32,no_unit", "float:64,$EUR", "float:64,\xC2\xB0" "C",
            "uint:64,Gi~B", "float:64,k~m", "float:64,m", "float:64,s", "sint:16,K", "float:64,ucum:m",
            "float:64,xyz:a b", "bogus", "uint:7", "float _dec:64", "uint :8", "uint:8 ", "float:64,m,s", "uint,",
            "uint::8", "uint:[8]", "uint:{8}", "uin", "float:64,m/", "uint:8\xC2", "float:64," + std::string(70, 'm')};
        return "<" + one_of(bodies) + ">";
    }

    std::string digits(uint32_t n) {
        std::string s;
        for (uint32_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    }

    std::string number() {
        static const std::vector<std::string> edges = {
            "0", "-0", "00", "007", "-007", "0.0", "1.", "-1.5", "12.50", "1e3", "1.5E-2", "1e+3", ".5", "-.5", "1e",
            "--1", "-", "1-2", "255", "256", "-128", "-129", "127", "65535", "65536", "-32768", "-32769",
            "4294967295", "4294967296", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
            "-9223372036854775809", "18446744073709551615", "18446744073709551616", "99999999999999999999",
            "184467440737095516150", "0x1F", "1_000", "2024-01-02", "2024-02-29T12:30:00Z",
            "2024-02-29T12:30:00.125+01:00", "2024-13-01", "1970-01-01T00:00:00Z", "nan", "inf", "ninf"};
        switch (pick(6)) {
            case 0: return one_of(edges);
            case 1: return std::to_string(pick(1000));
            case 2: return "-" + std::to_string(1 + pick(1000));
            case 3: return digits(1 + pick(25));
            case 4: return (chance(30) ? "-" : "") + digits(1 + pick(6)) + "." + digits(pick(6));
            default: return std::to_string(pick(100)) + (chance(50) ? "e" : "E") + (chance(30) ? "-" : "") + digits(1 + pick(3));
        }
    }

    std::string text() {
        static const std::vector<std::string> parts = {
            "a", "hello", " ", "x y z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\n", "\\t", "\\\"", "\\\\",
            "\\x41", "\\xC3\\xA9", "\\u{1F600}", "\\u{D800}", "\\q", "\x01", "\x7F", "\t", "\xC3(", "\xF0\x9F\x98",
            "\xED\xA0\x80", "\xC0\xAF", "#", ";", "}", "=", std::string(17, 'p'), std::string(40, 'q')};
        std::string s;
        const uint32_t n = pick(chance(10) ? 12 : 4);
        for (uint32_t i = 0; i < n; ++i) s += chance(70) ? std::string(1, static_cast<char>('a' + pick(26))) : one_of(parts);
        return s;
    }

    std::string element(int depth) {
        switch (pick(10)) {
            case 0: return "\"" + text() + "\"";
            case 1: return one_of(std::vector<std::string>{"true", "false", "on", "null", ""});
            case 2: return depth < 3 ? array(depth + 1) : "1";
            case 3: return depth < 3 ? "{" + statement(depth + 1) + "}" : "2";
            case 4: return chance(50) ? number() : annotation() + number();
            case 5:
                return one_of(std::vector<std::string>{"1.5", "-2", "0", "2024-01-02", "1e3", "-0.5", "7 m"});
            default: return chance(70) ? std::to_string(pick(200)) : number();
        }
    }

    std::string array(int depth) {
        if (chance(20)) return integer_rows();
        if (chance(10)) return word_rows();
        std::string a;
        const uint32_t rows = chance(70) ? 1 : 2 + pick(3);
        const uint32_t width = pick(6);
        for (uint32_t r = 0; r < rows; ++r) {
            if (r) a += chance(90) ? "/" : " / ";
            a += "[";
            const uint32_t n = chance(85) ? width : pick(6);
            for (uint32_t k = 0; k < n; ++k) {
                if (k) a += chance(85) ? "," : one_of(std::vector<std::string>{", ", " ,", ",\n", ",#c\n", ",,"});
                a += element(depth);
            }
            a += "]";
        }
        return a;
    }

    // Rows of plain integers, long enough for the element runs' steady
    // part: signs that change now and then, a few long or odd elements.
    std::string integer_rows() {
        std::string a;
        const uint32_t rows = 1 + pick(3), width = 3 + pick(25);
        const bool negatives = chance(40);
        for (uint32_t r = 0; r < rows; ++r) {
            if (r) a += "/";
            a += "[";
            const uint32_t n = chance(90) ? width : pick(30);
            for (uint32_t k = 0; k < n; ++k) {
                if (k) a += chance(95) ? "," : ", ";
                if (chance(3))
                    a += number();
                else
                    a += (negatives && chance(30) ? "-" : "") + std::to_string(chance(90) ? pick(1000) : pick(100000000));
            }
            a += "]";
        }
        return a;
    }

    // Rows of bool words for the element runs, now and then with a word or
    // number they leave to the general step.
    std::string word_rows() {
        std::string a;
        const uint32_t rows = 1 + pick(3), width = 1 + pick(8);
        for (uint32_t r = 0; r < rows; ++r) {
            if (r) a += "/";
            a += "[";
            const uint32_t n = chance(90) ? width : pick(9);
            for (uint32_t k = 0; k < n; ++k) {
                if (k) a += chance(95) ? "," : ", ";
                a += chance(95) ? (chance(50) ? "true" : "false")
                                : one_of(std::vector<std::string>{"on", "tru", "falsey", "1", "null", "\"x\""});
            }
            a += "]";
        }
        return a;
    }

    std::string value(int depth) {
        std::string v;
        if (chance(30)) v += annotation();
        if (chance(3)) v += blanks();
        switch (pick(20)) {
            case 0: case 1: case 2: case 3: case 4: case 5: v += number(); break;
            case 6: case 7: case 8: v += "\"" + text() + "\""; break;
            case 9: case 10:
                v += one_of(std::vector<std::string>{"true", "false", "on", "off", "null", "nan", "inf", "sym_bol", "tru",
                                                     "x", "\xC3\xA9", "TRUE", "true1"});
                break;
            case 11:
                if (depth < 3) {
                    v += "{";
                    const uint32_t n = pick(4);
                    for (uint32_t k = 0; k < n; ++k) v += statement(depth + 1);
                    v += "}";
                } else {
                    v += "{}";
                }
                break;
            case 12: case 13: v += array(depth); break;
            case 14:
                v += number() + one_of(std::vector<std::string>{" m", " k~m", " m/s", " $EUR", " bogus", " no_unit",
                                                                 "m", " s", " k~g\xC2\xB7m/s\xC2\xB2", "  m", " ucum:m"});
                break;
            case 15: v += one_of(std::vector<std::string>{"&r.x", "&a[1]", "&"}); break;
            case 16: v += std::string("\x00\x01\x03\x00" "abc\x00", 8); break;
            case 17: break;  // nothing: a typed null or an empty value
            default: v += std::to_string(pick(100000)); break;
        }
        return v;
    }

    std::string statement(int depth) {
        std::string s = blanks() + "." + key();
        if (chance(3)) s += blanks();
        s += "=";
        s += value(depth);
        if (chance(4)) s += blanks();
        if (!chance(3)) s += ";";
        return s + blanks();
    }

    // A few bytes changed, removed or repeated.
    void corrupt(std::string &d) {
        static const char pool[] = ".=;\"<>[]{},/ \t\r\n#0123456789-eE+abc~\\\x80\xC3\xA9\xF0\x9F";
        const uint32_t edits = 1 + pick(3);
        for (uint32_t e = 0; e < edits && !d.empty(); ++e) {
            const size_t at = pick(static_cast<uint32_t>(d.size()));
            switch (pick(4)) {
                case 0: d[at] = pool[pick(sizeof pool - 1)]; break;
                case 1: d.erase(at, 1 + pick(3)); break;
                case 2: d.insert(at, d.substr(at, 1 + pick(8))); break;
                default: d[at] = static_cast<char>(pick(256)); break;
            }
        }
    }

    std::mt19937_64 rng_;
    std::vector<std::string> palette_;
};

uint64_t env_number(const char *name, uint64_t fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

bool agree(const std::string &doc, klpx_read_flags_t f, uint32_t seed, const klpx_test::ReadSetup &setup,
           std::string *why) {
    for (bool coe : {false, true}) {
        f.continue_on_error = coe;
        if (!klpx_test::fast_paths_agree_on(doc, f, seed, why, setup)) {
            if (why) *why = std::string(coe ? "with" : "without") + " continue_on_error, " + *why;
            return false;
        }
    }
    return true;
}

// The document cut down, a piece at a time, while the difference stays.
std::string shorten(std::string doc, const klpx_read_flags_t &f, uint32_t seed, const klpx_test::ReadSetup &setup) {
    for (size_t piece = doc.size() / 2; piece >= 1; piece /= 2) {
        for (size_t at = 0; at + piece <= doc.size();) {
            std::string shorter = doc;
            shorter.erase(at, piece);
            if (!agree(shorter, f, seed, setup, nullptr))
                doc = shorter;
            else
                at += piece;
        }
    }
    return doc;
}

std::string describe(const klpx_read_flags_t &f, const klpx_test::ReadSetup &s) {
    std::string d = "limits id/str/num/sym/ref " + std::to_string(f.max_identifier_length) + "/" +
                    std::to_string(f.max_string_length) + "/" + std::to_string(f.max_number_length) + "/" +
                    std::to_string(f.max_symbol_length) + "/" + std::to_string(f.max_reference_length) +
                    " items " + std::to_string(f.max_array_items) + " nesting " +
                    std::to_string(f.max_struct_nesting) + "/" + std::to_string(f.max_array_nesting) + " text " +
                    std::to_string(f.max_text_bytes) + " file " + std::to_string(f.max_file_size);
    d += f.strict_version ? " strict" : "";
    d += f.text_only ? " text_only" : "";
    d += f.want_unit ? (f.want_unit_allow_nonterminating ? " want_unit(nonterminating)" : " want_unit") : "";
    d += f.on_verified == klpx_test::no_events ? " no callbacks"
         : f.on_verified                        ? " on_verified only"
         : f.on_unverified                      ? " on_unverified only"
                                                : " both callbacks";
    d += " refuse_at " + std::to_string(s.refuse_at) + " pause_every " + std::to_string(s.pause_every) +
         (s.policy ? " with a unit policy" : "") + (s.type_events_unused ? " type events unused" : "") +
         (s.type_hook ? " type hook " + std::to_string(s.type_hook) : "");
    return d;
}

TEST(FastPaths, GeneratedDocumentsUnderRandomOptions) {
    const uint64_t rounds = env_number("KLPX_FAST_DIFF_ROUNDS", 400);
    const uint64_t first_seed = env_number("KLPX_FAST_DIFF_SEED", 1);
    for (uint64_t round = 0; round < rounds; ++round) {
        Generator gen(first_seed * 1000003u + round);
        const std::string doc = gen.document();
        klpx_test::ReadSetup setup;
        const klpx_read_flags_t f = gen.flags(doc.size(), setup);
        const uint32_t seed = gen.pick(1000);
        std::string why;
        if (agree(doc, f, seed, setup, &why)) continue;
        const std::string shortest = shorten(doc, f, seed, setup);
        agree(shortest, f, seed, setup, &why);
        ADD_FAILURE() << "round " << round << " (seed " << first_seed << "), " << describe(f, setup) << "\n"
                      << why << "\ndocument: " << klpx_test::escape_bytes(shortest.data(), static_cast<uint32_t>(shortest.size()))
                      << "\nwhole document: " << klpx_test::escape_bytes(doc.data(), static_cast<uint32_t>(doc.size()));
        return;
    }
}

}  // namespace

namespace {

void expect_agree(const std::string &doc, klpx_read_flags_t f = {}, uint32_t seed = 1,
                  const klpx_test::ReadSetup &setup = {}) {
    std::string why;
    EXPECT_TRUE(agree(doc, f, seed, setup, &why))
        << why << "\ndocument: " << klpx_test::escape_bytes(doc.data(), static_cast<uint32_t>(doc.size()));
}

// Every token the statement path takes whole, at each length around its
// limit (one below, at, one above), followed by a statement the limit does
// not touch; and annotations whose text reaches the 255-byte annotation
// limit with a parameter byte or a separator.
TEST(FastPaths, StatementTokensAroundTheirLimits) {
    for (uint16_t len = 1; len <= 12; ++len) {
        const std::string key(len, 'k'), digits(len, '7'), text(len, 's'), word = "w" + std::string(len - 1, 'x');
        const std::string fraction = len > 2 ? "-1." + std::string(len - 3, '5') : "-1";
        const std::string doc = "." + key + "=1;\n.n=" + digits + ";\n.f=" + fraction + ";.s=\"" + text + "\";\n.w=" +
                                word + ";\t.t=<uint:64>" + digits + ";\r\n.e=\"\";.z=2;";
        for (int d = -1; d <= 1; ++d) {
            const uint16_t lim = static_cast<uint16_t>(len + d);
            if (lim == 0) continue;
            for (int which = 0; which < 4; ++which) {
                klpx_read_flags_t f{};
                if (which == 0) f.max_identifier_length = lim;
                if (which == 1) f.max_number_length = lim;
                if (which == 2) f.max_string_length = lim;
                if (which == 3) f.max_symbol_length = lim;
                expect_agree(doc, f, lim);
            }
        }
    }
    for (uint32_t body = 248; body <= 258; ++body) {
        const std::string unit_only = "float:64," + std::string(body - 9, 'm');
        const std::string sep_last = "float:64," + std::string(body - 11, 'm') + ",m";
        const std::string sep_end = "uint:8," + std::string(body - 8, 'm') + ",";
        const std::string utf8_unit = "float:64," + std::string(body - 10, 'm') + "\xC2\xB0";
        for (const std::string &b : {unit_only, sep_last, sep_end, utf8_unit})
            expect_agree(".t=<" + b + ">1;.u=<" + b + ">2;\n.z=3;");
    }
}

}  // namespace

namespace {

// An annotation from the cache sets the inferred type the next elements of
// the row are compared with: an element after it whose inferred type is
// equivalent is silent, one after a different inferred type is not.
TEST(FastPaths, CachedAnnotationsInsideRowsSetTheInferredType) {
    klpx_read_flags_t verified_only{};
    verified_only.on_verified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    for (const char *body : {"uint:64", "uint", "sint:64", "float:64", "float", "float_dec:64", "uint:8", "datetime"}) {
        const std::string a = std::string("<") + body + ">";
        const std::string doc = "#!kelpix 1.2\n.p=" + a + "0;\n.a=[1.5," + a + "2,3];\n.b=[-1," + a + "2,3,-4];\n.c=[" +
                                a + "5,6]/[7," + a + "8];\n.d=[2024-01-02," + a + "9,10];\n.e=[\"x\"," + a + "1,2];";
        expect_agree(doc);
        expect_agree(doc, verified_only, 3);
    }
}

}  // namespace

namespace {

// A pause asked for by the stream_start callback, before the first byte of
// a fed document, takes effect after that byte whichever path reads it.
TEST(FastPaths, PauseAskedForAtTheStreamStart) {
    for (const char *doc : {".g", ".a=1;", "  .a=1;", "\n\n.a=[1,2];", "#c\n.b=2;", ".k=\"text\";", "\t\t.x=y;"}) {
        for (uint64_t every : {1u, 2u}) {
            klpx_test::ReadSetup setup;
            setup.pause_every = every;
            expect_agree(doc, {}, 1, setup);
            expect_agree(doc, {}, 2, setup);
        }
    }
}

// The same for a pause asked for by the octet_end callback: the bytes after
// the stream go one at a time until the pause is taken.
TEST(FastPaths, PauseAskedForAtTheOctetEnd) {
    const std::string doc = std::string(".o=\x00\x01\x03\x00" "abc\x00", 11) + "  \t ;  .p=1;\n.q=[1,2];\n.r=\"s\";";
    for (uint64_t every = 1; every <= 12; ++every) {
        klpx_test::ReadSetup setup;
        setup.pause_every = every;
        klpx_read_flags_t verified_only{};
        verified_only.on_verified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            expect_agree(doc, {}, seed, setup);
            expect_agree(doc, verified_only, seed, setup);
        }
    }
}

}  // namespace

namespace {

// Blanks kept inside a namespaced unit code, then a separator: the blanks
// before a ',' are dropped, those before a ':' kept.
TEST(FastPaths, BlanksOfNamespacedCodesBeforeASeparator) {
    for (const char *body : {"float:64,xyz:a ,_16", "float:64,xyz:a\t,_16", "float:64,xyz:a b  ,q4", "float:64,xyz:a :b",
                             "float:64,ucum:m ,m", "float_fix:32,xyz:k g\t \t,q4", "uint:8,xyz: a,_2"}) {
        const std::string b = body;
        expect_agree(".a=<" + b + ">1;.b=<" + b + ">2;\n.c=[<" + b + ">3,4];");
        expect_agree("#!kelpix 1.2\n.a=<" + b + ">1;.b=<" + b + ">2;");
    }
}

}  // namespace

namespace {

// Long rows of plain integers (the element runs' steady part): signs that
// change, typed rows, rows opened after "/[", elements of seven and more
// digits, leading zeros, nested rows; under a refusal at every event, pauses
// every n events and the item limit at every count.
TEST(FastPaths, LongRowsOfIntegersUnderRefusalsPausesAndLimits) {
    const std::string doc =
        ".a=[1,2,3,4,5,6,7,8,9,10]/[11,12,13,14,15,16,17,18,19,20];\n.b=[-1,-2,3,4,-5,6]/[7,-8,9,10,11,12];\n"
        ".c=<sint:16>[1,-2,3,-4,5]/[6,7,-8,9,10];.d=[1,2,3, 4,  5,1234567,12345678,123456789]/[1,2,3,4,5,6,7,8];\n"
        ".e=<uint:8>[1,2,255,256];.f=[[1,2,3],[4,5,6]]/[[7,8,9],[1,2,3]];.g=[0,00,007,-0,1];.h=[1,2]/[3];.z=1;";
    klpx_read_flags_t verified_only{};
    verified_only.on_verified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    for (uint64_t n = 1; n <= 260; n += 1) {
        klpx_test::ReadSetup setup;
        setup.refuse_at = n;
        expect_agree(doc, verified_only, static_cast<uint32_t>(n), setup);
    }
    for (uint64_t every = 1; every <= 7; ++every) {
        klpx_test::ReadSetup setup;
        setup.pause_every = every;
        expect_agree(doc, verified_only, static_cast<uint32_t>(every), setup);
        expect_agree(doc, {}, static_cast<uint32_t>(every), setup);
    }
    for (uint64_t items = 1; items <= 24; ++items) {
        klpx_read_flags_t f = verified_only;
        f.max_array_items = items;
        expect_agree(doc, f, static_cast<uint32_t>(items));
    }
}

}  // namespace

namespace {

// Elements of a sign and seven digits (eight bytes) in the element runs'
// steady part, at the row's end and before a ',', after shorter ones of the
// same and the other sign.
TEST(FastPaths, EightByteElementsInLongRows) {
    klpx_read_flags_t verified_only{};
    verified_only.on_verified = [](void *, klpx_event_t, const klpx_data_t *) { return true; };
    for (const char *doc : {".b=[-3,-4,-7507944,-5];", ".b=[-3,-4,-7507944];", ".c=[1,2,-3,-4,-1234567,-7654321,5];",
                            ".d=<sint:32>[1,-2,-1234567,3,-7654321]/[-1000000,2,3,4,-9999999];",
                            ".e=[-1,-2,-3]/[-1234567,-2,-3];.f=[1,2,12345678,-1234567];"}) {
        expect_agree(doc);
        expect_agree(doc, verified_only, 2);
    }
}

}  // namespace
