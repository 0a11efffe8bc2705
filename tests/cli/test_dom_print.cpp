// The program's value printer and double text, run in-process on trees
// built by hand (kinds and shapes a document cannot give as well).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "datetime_oracle.h"
#include "dom_print.h"
#include "klp_datetime.h"
#include "test_support.h"

namespace {

using cli_capture::Captured;
using cli_capture::capture;

// Runs print_dom_node inside capture and keeps only what it wrote to standard output. Anything on
// standard error is dropped, so the datetime tests that must see warnings call capture themselves.
// depth is passed through unchanged and sets the indentation level of nested structs.
std::string printed(const klp_dom_node_t *node, uint32_t depth = 0) {
    return capture([&] { print_dom_node(node, depth); }).out;
}

// ---- hand-built nodes --------------------------------------------------

struct NodeDeleter {
    // Lets a unique_ptr free a hand-built node through klp_dom_node_destroy. Only root nodes are
    // wrapped; nodes handed to array or structure below are not wrapped again.
    void operator()(klp_dom_node_t *n) const { klp_dom_node_destroy(n); }
};
using NodePtr = std::unique_ptr<klp_dom_node_t, NodeDeleter>;

// Writes the type triple and the 64-bit payload straight into a fresh node. A family and width of
// 0 give a node with no declared type, as the bare "1" case uses. The third field is a base for
// numbers, but datetime reuses it as the epoch index.
klp_dom_node_t *integer(int64_t v, uint32_t family, uint32_t width, uint32_t base = 0) {
    klp_dom_node_t *n = klp_dom_node_alloc(KLP_DOM_INTEGER);
    n->value_type = {family, width, base};
    n->val.int_val = v;
    return n;
}

// Makes a 64-bit datetime-family integer whose third type field is the epoch index. The fraction
// digits are copied into ext.dt_frac by length. A nullptr fraction leaves the field untouched, and
// the tests expect it to print the same as an empty fraction: plain seconds.
klp_dom_node_t *datetime(int64_t seconds, uint32_t epoch, const char *fraction) {
    klp_dom_node_t *n = integer(seconds, KLP_FAMILY_DATETIME, 64, epoch);
    if (fraction != nullptr) n->ext.dt_frac = klp_dom_strdup(fraction, static_cast<uint32_t>(std::strlen(fraction)));
    return n;
}

// The bytes are copied with an explicit length rather than up to a NUL, so embedded NULs and all
// 256 byte values survive. The same helper serves strings, symbols and references.
klp_dom_node_t *text_node(klp_dom_type_t kind, const std::string &s) {
    klp_dom_node_t *n = klp_dom_node_alloc(kind);
    n->val.str.data = klp_dom_strdup(s.data(), static_cast<uint32_t>(s.size()));
    n->val.str.len = static_cast<uint32_t>(s.size());
    return n;
}

klp_dom_node_t *float_node(double v) {
    klp_dom_node_t *n = klp_dom_node_alloc(KLP_DOM_FLOAT);
    n->value_type = {KLP_FAMILY_FLOAT, 64, 0};
    n->val.float_val = v;
    return n;
}

// rows lists one row length per dimension; an empty list attaches no dims at all. The calloc
// zeroes every slot of rows_per_dim that the loop does not fill.
klp_dom_node_t *array(std::vector<klp_dom_node_t *> items, std::vector<uint32_t> rows = {}) {
    klp_dom_node_t *a = klp_dom_node_alloc(KLP_DOM_ARRAY);
    for (klp_dom_node_t *i : items) klp_dom_array_append(a, i);
    if (!rows.empty()) {
        auto *dims = static_cast<klp_dom_dims_t *>(std::calloc(1, sizeof(klp_dom_dims_t)));
        dims->num_dims = static_cast<uint32_t>(rows.size());
        for (size_t i = 0; i < rows.size() && i < KLP_DOM_MAX_ROW_LENGTHS; ++i) dims->rows_per_dim[i] = rows[i];
        a->ext.dims = dims;
    }
    return a;
}

// Members are added in vector order, which is the order the struct test expects them printed.
klp_dom_node_t *structure(std::vector<std::pair<std::string, klp_dom_node_t *>> members) {
    klp_dom_node_t *s = klp_dom_node_alloc(KLP_DOM_STRUCT);
    for (auto &m : members) klp_dom_struct_add(s, m.first.data(), static_cast<uint32_t>(m.first.size()), m.second);
    return s;
}

// ---- printing ----------------------------------------------------------

TEST(PrintNode, ScalarsAsTheDocumentWritesThem) {
    // The 128-bit signed minimum cannot be held in int64_t. It is built as a big integer so the
    // printer must take the big-integer path, not the int_val payload.
    klp_int_t *wide = klp_int_alloc();
    ASSERT_TRUE(klp_int_from_str(wide, "-170141183460469231731687303715884105728", 10));
    klp_dom_node_t *wide_node = klp_dom_node_from_bigint(wide, {KLP_FAMILY_SINT, 128, 0}, klp_unit_no_unit);
    ASSERT_NE(wide_node, nullptr);
    const struct {
        klp_dom_node_t *node;
        const char *text;
    } cases[] = {
        {klp_dom_node_alloc(KLP_DOM_NULL), "null"},
        {integer(1, 0, 0), "1"},
        {[] {
             // A bool node with a nonzero int_val must print "true". The bool allocated untouched
             // in the next case is expected to print "false".
             klp_dom_node_t *b = klp_dom_node_alloc(KLP_DOM_BOOL);
             b->val.int_val = 1;
             return b;
         }(),
         "true"},
        {klp_dom_node_alloc(KLP_DOM_BOOL), "false"},
        {integer(-1, KLP_FAMILY_UINT, 64), "18446744073709551615"},
        {integer(-1, KLP_FAMILY_UINT, 0), "18446744073709551615"},
        {integer(-5, KLP_FAMILY_SINT, 8), "-5"},
        {integer(INT64_MIN, KLP_FAMILY_SINT, 64), "-9223372036854775808"},
        // A payload that reads as no signed value prints unsigned.
        {integer(INT64_MIN, 0, 64), "9223372036854775808"},
        {wide_node, "-170141183460469231731687303715884105728"},
        {integer(0, KLP_FAMILY_UINT, 128), "null"},  // wide, but holding no big integer
        {float_node(0.1), "0.1"},
        {float_node(-0.0), "-0"},
        {float_node(-std::numeric_limits<double>::infinity()), "-inf"},
        {text_node(KLP_DOM_STRING, "a\tb\nc\rd\"e\\f"), "\"a\\tb\\nc\\rd\\\"e\\\\f\""},
        {text_node(KLP_DOM_STRING, ""), "\"\""},
        {text_node(KLP_DOM_SYMBOL, "abc_d+e-f"), "abc_d+e-f"},
        {text_node(KLP_DOM_REFERENCE, ".a.b"), ".a.b"},
    };
    for (const auto &c : cases) {
        // Each node is wrapped before it is printed, so every case node is destroyed at the end of
        // its iteration even when the expectation fails.
        NodePtr owner(c.node);
        EXPECT_EQ(printed(c.node), std::string(c.text)) << c.text;
    }
    // A null pointer prints the same text as a KLP_DOM_NULL node.
    EXPECT_EQ(printed(nullptr), "null");
}

TEST(PrintNode, StringBytesPassThroughExceptTheFiveEscapes) {
    // Feeds all 256 byte values, NUL and the high bytes included. The expected text escapes only
    // tab, line feed, carriage return, quote and backslash; every other byte must come out raw.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    NodePtr n(text_node(KLP_DOM_STRING, all));
    std::string expected = "\"";
    for (char c : all) {
        switch (c) {
        case '\t': expected += "\\t"; break;
        case '\n': expected += "\\n"; break;
        case '\r': expected += "\\r"; break;
        case '"': expected += "\\\""; break;
        case '\\': expected += "\\\\"; break;
        default: expected += c;
        }
    }
    EXPECT_EQ(printed(n.get()), expected + "\"");
}

TEST(PrintNode, OctetsByteByByte) {
    // An empty octets node prints the bare "\x" prefix. Once the payload is set, each byte gets
    // its own "\x" followed by two lowercase hex digits: 0xff becomes "\xff".
    NodePtr n(klp_dom_node_alloc(KLP_DOM_OCTETS));
    EXPECT_EQ(printed(n.get()), "\\x");
    static const uint8_t bytes[] = {0x00, 0xff, 0x0a, 0x41};
    n->val.octets.data = static_cast<uint8_t *>(std::malloc(sizeof bytes));
    std::memcpy(n->val.octets.data, bytes, sizeof bytes);
    n->val.octets.len = sizeof bytes;
    EXPECT_EQ(printed(n.get()), "\\x00\\xff\\x0a\\x41");
}

TEST(PrintNode, ArraysByRowsWhenTheRowsDivideTheElements) {
    auto ints = [](std::initializer_list<int> v) {
        std::vector<klp_dom_node_t *> out;
        for (int i : v) out.push_back(integer(i, KLP_FAMILY_SINT, 32));
        return out;
    };
    const struct {
        klp_dom_node_t *node;
        const char *text;
    } cases[] = {
        {array({}), "[]"},
        {array(ints({1, 2, 3})), "[1, 2, 3]"},
        {array(ints({1, 2, 3}), {1}), "[1, 2, 3]"},
        {array(ints({1, 2, 3, 4}), {2, 2}), "[[1, 2], [3, 4]]"},
        {array(ints({1, 2, 3, 4, 5, 6}), {2, 2, 2}), "[[1, 2], [3, 4], [5, 6]]"},
        {array(ints({1, 2, 3, 4, 5, 6}), {3, 3}), "[[1, 2, 3], [4, 5, 6]]"},
        // Rows that do not divide the elements evenly: one flat list.
        {array(ints({1, 2, 3}), {2, 1}), "[1, 2, 3]"},
        {array({array(ints({1, 2})), array(ints({3}))}), "[[1, 2], [3]]"},
        {array({klp_dom_node_alloc(KLP_DOM_NULL), text_node(KLP_DOM_STRING, "x")}), "[null, \"x\"]"},
    };
    for (const auto &c : cases) {
        NodePtr owner(c.node);
        EXPECT_EQ(printed(c.node), c.text);
    }
}

TEST(PrintNode, StructsIndentOneTabPerLevel) {
    NodePtr s(structure({
        {"name", text_node(KLP_DOM_STRING, "s1")},
        {"pos", structure({{"x", float_node(1.5)}, {"empty", structure({})}})},
        {"list", array({structure({{"k", integer(1, KLP_FAMILY_UINT, 8)}})})},
    }));
    // Each member prints on its own line as ".name = value;" one tab deeper than its struct. An
    // empty struct stays "{}" on one line. A struct inside an array opens right after the bracket,
    // and its closing brace takes the member's indentation.
    EXPECT_EQ(printed(s.get()),
              "{\n"
              "\t.name = \"s1\";\n"
              "\t.pos = {\n"
              "\t\t.x = 1.5;\n"
              "\t\t.empty = {};\n"
              "\t};\n"
              "\t.list = [{\n"
              "\t\t.k = 1;\n"
              "\t}];\n"
              "}");
    // At a deeper level the closing brace takes that level's tabs.
    EXPECT_EQ(printed(klp_dom_struct_get(s.get(), "pos"), 2), "{\n\t\t\t.x = 1.5;\n\t\t\t.empty = {};\n\t\t}");
}

TEST(PrintNode, UnknownKindsPrintNothing) {
    NodePtr n(klp_dom_node_alloc(KLP_DOM_NULL));
    // 42 lies outside the printer's node kinds; the expected output is empty, not "null".
    n->type = static_cast<klp_dom_type_t>(42);
    EXPECT_EQ(printed(n.get()), "");
}

// ---- datetimes ---------------------------------------------------------

enum Epoch : uint32_t { unix_epoch = 0, tai = 1, gps = 2, mjd = 3, ntp = 4, galileo = 5, glonass = 6, y2000 = 7, beidou = 8 };

TEST(PrintDatetime, FractionDigitsMakeAnIsoTextInUtc) {
    const struct {
        int64_t seconds;
        uint32_t epoch;
        const char *fraction;
        const char *text;
    } cases[] = {
        {0, unix_epoch, "5", "1970-01-01T00:00:00.5Z"},
        {-1, unix_epoch, "000001", "1969-12-31T23:59:59.000001Z"},
        {1704067200, unix_epoch, "25", "2024-01-01T00:00:00.25Z"},
        {0, y2000, "1", "2000-01-01T00:00:00.1Z"},
        {0, mjd, "9", "1858-11-17T00:00:00.9Z"},
        // The inserted leap second at the end of 2016 and the seconds around it.
        {1861920036, tai, "5", "2016-12-31T23:59:60.5Z"},
        {1861920035, tai, "5", "2016-12-31T23:59:59.5Z"},
        {1861920037, tai, "5", "2017-01-01T00:00:00.5Z"},
        // An epoch index beyond the table counts from unix.
        {86400, 99, "1", "1970-01-02T00:00:00.1Z"},
        // Years 0 and 9999 still have an ISO text.
        {-62167219200, unix_epoch, "1", "0000-01-01T00:00:00.1Z"},
        {253402300799, unix_epoch, "9", "9999-12-31T23:59:59.9Z"},
    };
    for (const auto &c : cases) {
        NodePtr n(datetime(c.seconds, c.epoch, c.fraction));
        // Standard error is checked as well, so a date that renders must come with no warning.
        Captured got = capture([&] { print_dom_node(n.get(), 0); });
        EXPECT_EQ(got.out, c.text);
        EXPECT_EQ(got.err, "");
    }
}

TEST(PrintDatetime, PlainSecondsWithoutFractionForGnssEpochsAndOutOfRangeYears) {
    const struct {
        int64_t seconds;
        uint32_t epoch;
        const char *fraction;
        const char *out;
        const char *err;
    } cases[] = {
        {1704067200, unix_epoch, nullptr, "1704067200", ""},
        {1704067200, unix_epoch, "", "1704067200", ""},
        {1000, gps, "5", "1000", ""},
        {1000, galileo, "5", "1000", ""},
        {1000, glonass, "5", "1000", ""},
        {1000, beidou, "5", "1000", ""},
        {-1, ntp, "5", "1899-12-31T23:59:59.5Z", ""},
        {253402300800, unix_epoch, "25",
         "253402300800", "warning: sub-second digits '.25' omitted: UTC year 10000 has no ISO literal\n"},
        {-62167219201, unix_epoch, "5",
         "-62167219201", "warning: sub-second digits '.5' omitted: UTC year -1 has no ISO literal\n"},
        {INT64_MAX, tai, "5", "9223372036854775807",
         "warning: sub-second digits '.5' omitted: UTC year 292277026584 has no ISO literal\n"},
        // Beyond what a UTC rendering can hold: no date, the plain count.
        {INT64_MIN, tai, "5", "-9223372036854775808", ""},
    };
    for (const auto &c : cases) {
        NodePtr n(datetime(c.seconds, c.epoch, c.fraction));
        Captured got = capture([&] { print_dom_node(n.get(), 0); });
        EXPECT_EQ(got.out, c.out) << c.seconds;
        EXPECT_EQ(got.err, c.err) << c.seconds;
    }
}

TEST(PrintDatetime, WideCountsOnlyWhenTheyFitSixtyFourBits) {
    // A 128-bit datetime holding a big integer renders a date only when the value fits in 64 bits.
    // The first value fits and gives the 2024 text with ".75". The 128-bit minimum prints as its
    // own decimal digits with the fraction left off, which is why the expectation picks between
    // the two by the first character.
    for (const char *value : {"1704067200", "-170141183460469231731687303715884105728"}) {
        klp_int_t *big = klp_int_alloc();
        ASSERT_TRUE(klp_int_from_str(big, value, 10));
        NodePtr n(klp_dom_node_alloc(KLP_DOM_INTEGER));
        n->value_type = {KLP_FAMILY_DATETIME, 128, unix_epoch};
        n->val.bigint = big;
        n->ext.dt_frac = klp_dom_strdup("75", 2);
        EXPECT_EQ(printed(n.get()), value[0] == '1' ? "2024-01-01T00:00:00.75Z" : value);
    }
}

TEST(PrintDatetime, AgreesWithPythonsCalendarAndLeapSeconds) {
    struct Case {
        const char *epoch_name;
        uint32_t epoch;
        int64_t seconds;
        std::string fraction;
    };
    std::vector<Case> cases;
    // The fixed seed keeps the generated cases, and so any failure, the same from run to run.
    std::mt19937_64 rng(20261214);
    // rng() % 1000000000 + 1 yields 1 to 1000000000 as a decimal string with no leading zeros,
    // from one to ten digits long.
    auto fraction = [&] { return std::to_string(rng() % 1000000000u + 1); };
    // Uniform counts over years 1 to 9999 of every epoch Python can place.
    const struct {
        const char *name;
        uint32_t index;
        int64_t year1;  // seconds from the epoch to 0001-01-01
    } uniform[] = {{"unix", unix_epoch, -62135596800}, {"mjd", mjd, -58628880000},
                   {"ntp", ntp, -59926608000}, {"y2000", y2000, -63082281600}};
    // 300 cases per epoch, each offset from that epoch's year-1 count by a random amount below the
    // modulus.
    for (const auto &u : uniform)
        for (int i = 0; i < 300; ++i)
            cases.push_back({u.name, u.index, u.year1 + static_cast<int64_t>(rng() % 315537897600u), fraction()});
    // TAI from 1972 to 2100, and every second around each leap second.
    const int64_t tai_1972 = 441763200 + 10;
    // 500 random TAI counts starting at tai_1972.
    for (int i = 0; i < 500; ++i)
        cases.push_back({"tai", tai, tai_1972 + static_cast<int64_t>(rng() % 4039372800u), fraction()});
    klp_datetime_t boundary{};
    // For midnight UTC on each January 1 and July 1 from 1972 to 2017, klp_dt_utc_to_tai_seconds
    // gives the TAI count t. The four counts t-2 to t+1 are added with fraction "5", covering the
    // inserted second wherever that boundary had one. Counts below tai_1972 are left out.
    for (int year = 1972; year <= 2017; ++year)
        for (int month : {1, 7}) {
            boundary.date = {year, month, 1, 0, 0, 0};
            boundary.hour = boundary.minute = boundary.second = 0;
            const int64_t t = klp_dt_utc_to_tai_seconds(&boundary);
            for (int64_t d = -2; d <= 1; ++d)
                if (t + d >= tai_1972) cases.push_back({"tai", tai, t + d, "5"});
        }
    std::string input;
    // One line per case, "epoch seconds fraction", in case order, so expected[i] lines up with
    // cases[i].
    for (const Case &c : cases) input += std::string(c.epoch_name) + " " + std::to_string(c.seconds) + " " + c.fraction + "\n";
    const std::vector<std::string> expected = cli_oracle::python_datetimes(input);
    // An empty reply means python3 or the script was not found; the size check then fails with the
    // hint instead of comparing against nothing.
    ASSERT_EQ(expected.size(), cases.size()) << "python3 and tests/cli/datetime_oracle.py are needed";
    for (size_t i = 0; i < cases.size(); ++i) {
        NodePtr n(datetime(cases[i].seconds, cases[i].epoch, cases[i].fraction.c_str()));
        EXPECT_EQ(printed(n.get()), expected[i]) << cases[i].epoch_name << " " << cases[i].seconds;
    }
}

// ---- doubles -----------------------------------------------------------

std::string format(double v) {
    char buf[64];
    // The 64-byte stack buffer only has to live until the returned text is copied into the
    // std::string.
    return klp_cli_format_double(buf, v);
}

TEST(FormatDouble, ShortestTextAndPlainDigitsUpToTheSixteenthPower) {
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {0.1, "0.1"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {100000.0, "100000"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {9007199254740993.0, "9007199254740992"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
    };
    for (const auto &c : cases) EXPECT_EQ(format(c.v), c.text) << c.text;
}

// The oracle: the fewest significant digits whose nearest text reads back,
// found with std::to_chars/from_chars instead of printf/strtod, then written
// without exponent when the exponent is 0 to 16.
std::string oracle(double v) {
    char buf[64];
    // Tries precision 1 to 17 in general format and takes the first text that from_chars reads
    // back to v exactly. Precision 17 is accepted regardless.
    for (int p = 1; p <= 17; ++p) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, p);
        double back = 0;
        std::from_chars(buf, r.ptr, back);
        if (back == v || p == 17) {
            std::string text(buf, r.ptr);
            const size_t e = text.find('e');
            if (e == std::string::npos) return text;
            const int exp = std::stoi(text.substr(e + 1));
            // For 1e16, precision 1 gives "1e+16" with exp 16, so it is redone below at precision
            // 17, giving "10000000000000000". "1e+17" and any negative exponent are kept as they
            // are.
            if (exp < 0 || exp > 16) return text;
            // Precision max(p, exp + 1) makes general format choose fixed notation with every
            // integer digit. That text is used only if it has no 'e' and still reads back to v.
            r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, std::max(p, exp + 1));
            std::string plain(buf, r.ptr);
            std::from_chars(buf, r.ptr, back);
            return plain.find('e') == std::string::npos && back == v ? plain : text;
        }
    }
    // Never reached, because p == 17 always returns inside the loop.
    return {};
}

TEST(FormatDouble, MatchesAnIndependentShortestSearchOnRandomDoubles) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        double v;
        // Four generators in turn: raw bit patterns, values scaled by 2^-60 to 2^59, integers up
        // to 1e18 divided by a power of ten, and up to five digits times 10^-20 to 10^19.
        switch (i % 4) {
        case 0: {  // any bit pattern
            const uint64_t bits = rng();
            std::memcpy(&v, &bits, sizeof v);
            // Only this generator can yield inf or NaN. Those are skipped without being counted,
            // which is why checked is compared against 190000 rather than 200000.
            if (!std::isfinite(v)) continue;
            break;
        }
        case 1: v = std::ldexp(unit(rng), static_cast<int>(rng() % 120) - 60); break;  // around 1
        case 2: v = std::round(unit(rng) * 1e18) / std::pow(10.0, static_cast<double>(rng() % 20)); break;
        default: v = static_cast<double>(rng() % 100000) * std::pow(10.0, static_cast<double>(rng() % 40) - 20); break;
        }
        if (rng() & 1) v = -v;
        const std::string got = format(v);
        ASSERT_EQ(got, oracle(v)) << std::hexfloat << v;
        // Besides matching the oracle, the text must parse back with strtod to exactly v.
        ASSERT_EQ(std::strtod(got.c_str(), nullptr), v) << got;
        ++checked;
    }
    EXPECT_GT(checked, 190000);
}

}  // namespace
