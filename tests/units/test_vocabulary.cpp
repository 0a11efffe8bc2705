// The unit vocabulary: spelling table, canonical symbols, prefix policies,
// prefix factors and exponents, and profile names.
#include "kelpix.h"
#include "klp_unit_tables.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#ifdef KLPX_HAVE_MPFR
#include <mpfr.h>
#endif

namespace {

// Value-initialises the prefix so every field other than the system and the id starts at zero.
value_unit_prefix_t si(uint32_t id) {
    value_unit_prefix_t p{};
    p.system = KLP_PREFIX_SI;
    p.id.si = id;
    return p;
}

value_unit_prefix_t iec(uint32_t id) {
    value_unit_prefix_t p{};
    p.system = KLP_PREFIX_IEC;
    p.id.iec = id;
    return p;
}

// Copies the components in order and counts them in num_components, so callers pass no more
// components than the components array holds.
value_unit_t unit_of(std::initializer_list<value_unit_component_t> cs) {
    value_unit_t u{};
    for (const auto &c : cs) u.components[u.num_components++] = c;
    return u;
}

// The defaulted prefix is all zero: id 0, which the tests below treat as no prefix at all
// (si_prefix_str(0) is empty, and an IEC id 0 does not make a unit mixed).
value_unit_component_t comp(value_base_unit_t b, int32_t e, value_unit_prefix_t p = {}) {
    value_unit_component_t c{};
    c.base = b;
    c.exponent = e;
    c.prefix = p;
    return c;
}

// --- Reading the committed data file, independently of the generator -------

std::string decode_escapes(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, "\\u{") == 0) {
            size_t close = s.find('}', i);
            uint32_t cp = std::stoul(s.substr(i + 3, close - i - 3), nullptr, 16);
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
            // Jumping to the closing brace lets the loop's ++i step past it, so the escape's text
            // is not copied as well.
            i = close;
        } else {
            // Bytes outside an escape are copied unchanged, so UTF-8 already in the file passes
            // straight through.
            out += s[i];
        }
    }
    return out;
}

// One row of the data file: the base id, its canonical symbol, its prefix policy number and every
// spelling that reads as this unit.
struct data_unit {
    uint32_t id;
    std::string symbol;
    int policy;
    std::vector<std::string> spellings;
};

// Splits the file into lines, skips blank lines and lines starting with '#', and splits each
// remaining line on tabs. Column 0 is the id, column 1 the escaped symbol, column 2 the policy and
// column 3 the spellings.
std::vector<data_unit> read_base_units() {
    std::vector<data_unit> out;
    std::string text = klpx_test::read_file(klpx_test::source_path("data/units/base_units.tsv"));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line with no trailing newline is still read.
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        size_t p = 0;
        for (;;) {
            size_t t = line.find('\t', p);
            cols.push_back(line.substr(p, t == std::string::npos ? std::string::npos : t - p));
            if (t == std::string::npos) break;
            p = t + 1;
        }
        // Every data line needs at least four tab-separated columns. std::stoul and std::stoi
        // throw on a column that is not a number.
        data_unit u{static_cast<uint32_t>(std::stoul(cols[0])), decode_escapes(cols[1]), std::stoi(cols[2]), {}};
        size_t q = 0;
        for (;;) {
            // Spellings are separated by exactly ", ", so q skips both characters. A spelling
            // cannot itself contain that pair.
            size_t c = cols[3].find(", ", q);
            u.spellings.push_back(decode_escapes(cols[3].substr(q, c == std::string::npos ? std::string::npos : c - q)));
            if (c == std::string::npos) break;
            q = c + 2;
        }
        out.push_back(u);
    }
    return out;
}

// --- Spelling table ------------------------------------------------------------

TEST(SpellingTable, HoldsExactlyTheSpellingsOfTheDataFile) {
    const auto units = read_base_units();
    ASSERT_EQ(units.size(), 264u);
    std::map<std::string, uint32_t> want;
    for (const auto &u : units)
        for (const auto &s : u.spellings) want.emplace(s, u.id);
    // emplace keeps only the first id for a repeated spelling, so this size is the count of
    // distinct spellings. Together with the row count of 745 below, it shows that no spelling
    // repeats in the table.
    ASSERT_EQ(want.size(), 745u) << "spellings are unique";

    std::map<std::string, uint32_t> got;
    size_t rows = 0;
    // The table ends at a row whose name is null. Each stored len must equal strlen, so no name
    // holds an embedded NUL and (name, len) alone identifies a spelling.
    for (const bu_entry_t *e = bu_table; e->name != nullptr; ++e, ++rows) {
        EXPECT_EQ(e->len, std::strlen(e->name)) << e->name;
        got.emplace(std::string(e->name, e->len), e->id);
    }
    EXPECT_EQ(rows, 745u);
    EXPECT_EQ(got, want);
}

// The rows run from longest to shortest spelling, and rows of equal length run in ascending id, so
// a scan from the top meets longer spellings before shorter ones.
TEST(SpellingTable, IsSortedLongestFirstThenById) {
    for (size_t i = 1; bu_table[i].name != nullptr; ++i) {
        const bu_entry_t &a = bu_table[i - 1];
        const bu_entry_t &b = bu_table[i];
        ASSERT_TRUE(a.len > b.len || (a.len == b.len && a.id <= b.id)) << "row " << i << " " << b.name;
    }
    EXPECT_EQ(bu_table[0].len, 24u);
    // The 745th and last row is one byte long, which is the shortest length of any spelling. So no
    // spelling is empty.
    EXPECT_EQ(bu_table[744].len, 1u);
}

TEST(SpellingTable, SameLengthSameIdKeepsListedOrder) {
    // "Ohm", "ohm" and the ohm sign are all three bytes long.
    std::vector<std::string> three_byte_ohm;
    for (const bu_entry_t *e = bu_table; e->name != nullptr; ++e)
        if (e->id == 100015 && e->len == 3) three_byte_ohm.emplace_back(e->name, e->len);
    // Ties in both length and id are not reordered: they keep the order in which the data file
    // lists them.
    EXPECT_EQ(three_byte_ohm, (std::vector<std::string>{"Ohm", "ohm", "\xE2\x84\xA6"}));
}

// bu_first_for_len[len] is the first row whose spelling is at most len bytes. Because the rows are
// sorted longest first, every later row qualifies as well. With no such row the value is 745, one
// past the last row. This happens only for len 0, since the shortest spelling has one byte. Any
// len of 24 or more gives 0.
TEST(SpellingTable, FirstForLenIndexPointsAtTheFirstShorterOrEqualRow) {
    for (uint32_t len = 0; len < 32; ++len) {
        uint32_t expect = 745;
        for (uint32_t i = 0; i < 745; ++i) {
            if (bu_table[i].len <= len) {
                expect = i;
                break;
            }
        }
        EXPECT_EQ(bu_first_for_len[len], expect) << "length " << len;
    }
}

// Spellings that differ from other characters only in code points that look
// alike. Written as bytes so that no editor can fold them.
struct lookalike_case {
    const char *bytes;
    uint32_t id;
    const char *what;
};

// Each row pairs one exact byte sequence with the id it must read as. Several distinct sequences
// share an id, such as the ohm sign and the Greek omega for 100015, so lookalikes are separate
// spellings rather than being normalised into one.
const lookalike_case kLookalikes[] = {
    {"\xE2\x84\xA6", 100015, "ohm sign U+2126"},
    {"\xCE\xA9", 100015, "Greek capital omega U+03A9"},
    {"stat\xCE\xA9", 100241, "statohm with Greek omega"},
    {"\xE2\x84\xA7", 100018, "inverted ohm sign U+2127"},
    {"\xE2\x84\xAB", 100049, "angstrom sign U+212B"},
    {"\xC3\x85", 100049, "A with ring above U+00C5"},
    {"A\xCC\x8A", 100049, "A + combining ring U+030A"},
    {"\xE2\x80\xB0", 100158, "per mille U+2030"},
    {"\xE2\x80\xB1", 100159, "per ten thousand U+2031"},
    {"\xC2\xB0", 100032, "degree sign U+00B0"},
    {"\xC2\xB0" "C", 100033, "degree Celsius"},
    {"\xCE\x94K", 100180, "delta kelvin"},
    {"\xCE\x94\xC2\xB0" "C", 100180, "delta degree Celsius"},
    {"\xCE\x94\xC2\xB0Ra", 100181, "delta degree Rankine"},
    {"\xCE\x94\xC2\xB0" "F", 100181, "delta degree Fahrenheit"},
};

// Linear scan comparing length first and then bytes, with no case folding or normalisation. The
// result 0 means not found, because id 0 (dimensionless) has an empty symbol.
uint32_t table_id(const std::string &s) {
    for (const bu_entry_t *e = bu_table; e->name != nullptr; ++e)
        if (e->len == s.size() && std::memcmp(e->name, s.data(), s.size()) == 0) return e->id;
    return 0;
}

TEST(SpellingTable, LookalikeCodePointsAreKeptApart) {
    for (const auto &c : kLookalikes) EXPECT_EQ(table_id(c.bytes), c.id) << c.what;
    // Nothing folds into these: the statohm is spelled only with the Greek
    // omega, and the micro sign / Greek mu are prefixes, not units.
    EXPECT_EQ(table_id("stat\xE2\x84\xA6"), 0u);
    EXPECT_EQ(table_id("\xC2\xB5"), 0u);
    EXPECT_EQ(table_id("\xCE\xBC"), 0u);
    EXPECT_EQ(table_id("\xE2\x81\xB0"), 0u) << "superscript zero is no unit";
}

// Lookup compares bytes exactly, so a change of case can give no unit ("pa") or a different unit
// ("Gal" and "gal", "t" and "T").
TEST(SpellingTable, CaseSensitiveSpellings) {
    EXPECT_EQ(table_id("Pa"), 100011u);
    EXPECT_EQ(table_id("pa"), 0u);
    EXPECT_EQ(table_id("Gal"), 100097u);
    EXPECT_EQ(table_id("gal"), 100076u);
    EXPECT_EQ(table_id("t"), 100036u);
    EXPECT_EQ(table_id("T"), 100020u);
}

// --- Canonical symbols -------------------------------------------------------

TEST(BaseUnitSymbols, EveryNamedSymbolIsOneOfItsSpellings) {
    // A round trip through the file: the id gives its canonical symbol, and that symbol looks up
    // the same id again.
    const auto units = read_base_units();
    for (const auto &u : units) {
        EXPECT_EQ(std::string(base_unit_str(u.id)), u.symbol) << u.id;
        EXPECT_EQ(table_id(u.symbol), u.id) << "symbol of " << u.id << " reads back";
    }
}

// Ids come in blocks starting at 100000, 200000, 300000 and 900000. base_unit_str gives "" for id
// 0, for the gaps between blocks, for the id one past each block's last id, and for the largest
// uint32.
TEST(BaseUnitSymbols, ByIdRange) {
    struct {
        value_base_unit_t id;
        const char *symbol;
    } cases[] = {
        {0, ""},
        {100000, "b"},
        {100015, "\xE2\x84\xA6"},
        {100049, "\xE2\x84\xAB"},
        {100241, "stat\xCE\xA9"},
        {100263, "statT"},
        {100264, ""},
        {99999, ""},
        {200000, "[IU]"},
        {200001, "[arb'U]"},
        {200039, "[IR]"},
        {200040, ""},
        {300000, "C62"},
        {300024, "XVI"},
        {300025, ""},
        {900000, "AED"},
        {900143, "USD"},
        {900194, "DOGE"},
        {900215, "RUNE"},
        {900216, ""},
        {0xFFFFFFFFu, ""},
    };
    for (const auto &c : cases) EXPECT_STREQ(base_unit_str(c.id), c.symbol) << c.id;
}

// SI ids run from 1 to 24 and IEC ids from 1 to 10. Id 0 and the id one past each table give "".
TEST(PrefixSymbols, SiAndIec) {
    EXPECT_STREQ(si_prefix_str(0), "");
    EXPECT_STREQ(si_prefix_str(1), "q");
    EXPECT_STREQ(si_prefix_str(9), "\xC2\xB5") << "micro sign U+00B5, not Greek mu";
    EXPECT_STREQ(si_prefix_str(13), "da");
    EXPECT_STREQ(si_prefix_str(15), "k");
    EXPECT_STREQ(si_prefix_str(24), "Q");
    EXPECT_STREQ(si_prefix_str(25), "");
    EXPECT_STREQ(iec_prefix_str(0), "");
    EXPECT_STREQ(iec_prefix_str(1), "Ki");
    EXPECT_STREQ(iec_prefix_str(10), "Qi");
    EXPECT_STREQ(iec_prefix_str(11), "");
}

// klpi_find_prefix returns the prefix id for an exact (bytes, length) match in the given table, or
// 0 when there is none. "K" is not kilo, and "Ki" exists only in the IEC table.
TEST(PrefixSpellings, MicroHasThreeSpellingsAndEveryIdOneSymbol) {
    EXPECT_EQ(klpi_find_prefix(si_table, "\xC2\xB5", 2), 9u);
    EXPECT_EQ(klpi_find_prefix(si_table, "\xCE\xBC", 2), 9u);
    EXPECT_EQ(klpi_find_prefix(si_table, "u", 1), 9u);
    EXPECT_EQ(klpi_find_prefix(si_table, "da", 2), 13u);
    EXPECT_EQ(klpi_find_prefix(si_table, "d", 1), 12u);
    EXPECT_EQ(klpi_find_prefix(si_table, "K", 1), 0u);
    EXPECT_EQ(klpi_find_prefix(si_table, "Ki", 2), 0u);
    EXPECT_EQ(klpi_find_prefix(iec_table, "Ki", 2), 1u);
    EXPECT_EQ(klpi_find_prefix(iec_table, "ki", 2), 0u);
    EXPECT_EQ(klpi_find_prefix(iec_table, "K", 1), 0u);
    size_t rows = 0;
    for (const klpi_prefix_name_t *r = si_table; r->name != nullptr; ++r) ++rows;
    // 26 rows are the 24 SI ids plus the two extra micro spellings, Greek mu and "u". Every other
    // id has exactly one spelling.
    EXPECT_EQ(rows, 26u);
    // The canonical symbol of every id reads back as that id, so the symbol functions and the
    // lookup tables agree.
    for (uint32_t id = 1; id <= 24; ++id) {
        const char *s = si_prefix_str(id);
        EXPECT_EQ(klpi_find_prefix(si_table, s, static_cast<uint32_t>(std::strlen(s))), id);
    }
    for (uint32_t id = 1; id <= 10; ++id) {
        const char *s = iec_prefix_str(id);
        EXPECT_EQ(klpi_find_prefix(iec_table, s, static_cast<uint32_t>(std::strlen(s))), id);
    }
}

TEST(PrefixTables, FactorsAndExponents) {
    // Id 0 has exponent 0. Ids 1 to 24 run from -30 to 30, in steps of 3 except for the six steps
    // of 1 between -3 and 3.
    const int si_exp[25] = {0, -30, -27, -24, -21, -18, -15, -12, -9, -6, -3, -2, -1,
                            1, 2, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30};
    for (int id = 0; id <= 24; ++id) {
        EXPECT_EQ(klpi_si_pfx_table[id].exp, si_exp[id]);
        // strtod of "1eN" is the correctly rounded power of ten, so the stored factors must match
        // it exactly rather than within a tolerance.
        EXPECT_EQ(klpi_si_pfx_table[id].factor, std::strtod(("1e" + std::to_string(si_exp[id])).c_str(), nullptr));
    }
    for (int id = 0; id <= 10; ++id) {
        EXPECT_EQ(klpi_iec_pfx_table[id].exp, 10 * id);
        // IEC id n is 2^(10n), which ldexp gives exactly. For example, id 2 is 2^20 = 1048576.
        EXPECT_EQ(klpi_iec_pfx_table[id].factor, std::ldexp(1.0, 10 * id));
    }
}

// --- Prefix policies -----------------------------------------------------------

TEST(PrefixPolicy, CountsPerPolicy) {
    // The six counts sum to 330, which is klpi_unit_index_count: row 0 plus 264 named units, 40
    // bracketed units and 25 codes.
    int counts[6] = {};
    for (uint32_t i = 0; i < klpi_unit_index_count; ++i) {
        // Checked before the increment so that a policy value out of range cannot write past
        // counts.
        ASSERT_LT(bu_prefix_policy[i], 6);
        ++counts[bu_prefix_policy[i]];
    }
    EXPECT_EQ(counts[0], 230);
    EXPECT_EQ(counts[1], 2);
    EXPECT_EQ(counts[2], 13);
    EXPECT_EQ(counts[3], 8);
    EXPECT_EQ(counts[4], 76);
    EXPECT_EQ(counts[5], 1);
}

// Maps an id onto a dense row: 0 goes to 0, 100000+k to 1+k, 200000+k to 265+k and 300000+k to
// 305+k. Gaps and currencies give -1, so currencies have no policy row.
TEST(PrefixPolicy, UnitIndexRows) {
    EXPECT_EQ(klpi_unit_index(0), 0);
    EXPECT_EQ(klpi_unit_index(100000), 1);
    EXPECT_EQ(klpi_unit_index(100263), 264);
    EXPECT_EQ(klpi_unit_index(200000), 265);
    EXPECT_EQ(klpi_unit_index(200039), 304);
    EXPECT_EQ(klpi_unit_index(300000), 305);
    EXPECT_EQ(klpi_unit_index(300024), 329);
    for (value_base_unit_t b : {1u, 99999u, 100264u, 199999u, 200040u, 299999u, 300025u, 900000u, 900215u})
        EXPECT_EQ(klpi_unit_index(b), -1) << b;
}

// The set of prefixes each kind of base takes, given as the allowed SI ids
// and IEC ids; every other id (up to one past each table, and system 2) must
// be refused.
struct policy_case {
    // Label for failure messages.
    const char *what;
    value_base_unit_t base;
    // The SI ids accepted on base. Every other SI id from 0 to 26 must be refused.
    std::set<uint32_t> si_ok;
    std::set<uint32_t> iec_ok;
};

// Inclusive at both ends: range(0, 24) has 25 ids.
std::set<uint32_t> range(uint32_t lo, uint32_t hi) {
    std::set<uint32_t> s;
    for (uint32_t i = lo; i <= hi; ++i) s.insert(i);
    return s;
}

class PrefixValidity : public ::testing::TestWithParam<policy_case> {};

TEST_P(PrefixValidity, AllowsExactlyTheExpectedPrefixes) {
    const policy_case &c = GetParam();
    // Ids up to 26 reach past the end of both prefix tables (SI ends at 24, IEC at 10). A system
    // value of 2 is neither SI nor IEC and is refused for every base.
    for (uint32_t id = 0; id <= 26; ++id) {
        EXPECT_EQ(klp_prefix_unit_valid(si(id), c.base), c.si_ok.count(id) == 1) << c.what << " SI " << id;
        EXPECT_EQ(klp_prefix_unit_valid(iec(id), c.base), c.iec_ok.count(id) == 1) << c.what << " IEC " << id;
        value_unit_prefix_t other{};
        other.system = 2;
        other.id.si = id;
        EXPECT_FALSE(klp_prefix_unit_valid(other, c.base)) << c.what << " system 2";
    }
}

// Adds id 0 (no prefix). For the bit, this gives no prefix or kilo (15) up to quetta (24), but
// nothing smaller.
std::set<uint32_t> with0(std::set<uint32_t> s) {
    s.insert(0);
    return s;
}

// Every known base accepts SI id 0, and every unknown id refuses even id 0. Currencies refuse
// every IEC id, including 0, although they accept SI id 0.
INSTANTIATE_TEST_SUITE_P(
    Bases, PrefixValidity,
    ::testing::Values(
        policy_case{"dimensionless", 0, range(0, 24), {0}},
        policy_case{"metre (any SI)", 100003, range(0, 24), {0}},
        policy_case{"bit (IEC or kilo up)", 100000, with0(range(15, 24)), range(0, 10)},
        policy_case{"byte (IEC or kilo up)", 100001, with0(range(15, 24)), range(0, 10)},
        policy_case{"pfund (none)", 100133, {0}, {0}},
        policy_case{"percent (none)", 100157, {0}, {0}},
        policy_case{"ppq (none)", 100216, {0}, {0}},
        policy_case{"pH (none)", 100163, {0}, {0}},
        policy_case{"kph (none)", 100165, {0}, {0}},
        policy_case{"international unit (yocto to yotta)", 200000, with0(range(3, 22)), {0}},
        policy_case{"arbitrary unit (none)", 200001, {0}, {0}},
        policy_case{"UN/ECE code (none)", 300024, {0}, {0}},
        policy_case{"last named unit (any SI)", 100263, range(0, 24), {0}},
        policy_case{"currency (SI only)", 900143, range(0, 24), {}},
        policy_case{"last currency (SI only)", 900215, range(0, 24), {}},
        policy_case{"unknown id", 100264, {}, {}},
        policy_case{"unknown id past currencies", 900216, {}, {}},
        policy_case{"unknown id 1", 1, {}, {}}));

TEST(PrefixValidity, NamedExamples) {
    EXPECT_TRUE(klp_prefix_unit_valid(si(15), 100000)) << "kilo on bit";
    EXPECT_FALSE(klp_prefix_unit_valid(si(10), 100000)) << "milli on bit";
    EXPECT_FALSE(klp_prefix_unit_valid(iec(1), 100003)) << "kibi on metre";
    EXPECT_FALSE(klp_prefix_unit_valid(si(1), 200000)) << "quecto on [IU]";
    EXPECT_TRUE(klp_prefix_unit_valid(si(3), 200000)) << "yocto on [IU]";
    EXPECT_FALSE(klp_prefix_unit_valid(iec(0), 900000)) << "IEC id 0 on a currency";
}

TEST(PrefixValidity, WholeVocabularyFollowsItsPolicies) {
    // Every named unit with policy 0 takes milli but not kibi; every unit
    // with a no-prefix policy takes neither kilo nor kibi but takes id 0.
    for (value_base_unit_t b = 100000; b <= 100263; ++b) {
        // klpi_unit_index never gives -1 here, since every id from 100000 to 100263 has a row.
        // Policy 1 is the only policy that takes both kilo and kibi, so its two rows are the bit
        // and the byte.
        const int policy = bu_prefix_policy[klpi_unit_index(b)];
        EXPECT_TRUE(klp_prefix_unit_valid(si(0), b));
        EXPECT_TRUE(klp_prefix_unit_valid(iec(0), b));
        EXPECT_EQ(klp_prefix_unit_valid(si(15), b), policy <= 1) << b;
        EXPECT_EQ(klp_prefix_unit_valid(si(10), b), policy == 0) << b;
        EXPECT_EQ(klp_prefix_unit_valid(iec(1), b), policy == 1) << b;
    }
}

// --- Prefix factor and exponent ----------------------------------------------

TEST(PrefixFactor, Examples) {
    // A unit with no components has factor 1.
    EXPECT_EQ(klp_unit_prefix_factor(value_unit_t{}), 1.0);
    // k~m·s⁻¹
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 1, si(15)), comp(100002, -1)})), 1000.0);
    // Mi~B
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100001, 1, iec(2))})), 1048576.0);
    // k~m²
    EXPECT_EQ(klp_unit_prefix_exponent(unit_of({comp(100003, 2, si(15))})), 6);
    // m~m³: the correctly rounded 1e-9, not 0.001 cubed.
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 3, si(10))})), 1e-9);
    // A prefix in the denominator divides.
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, -1, si(15))})), 1e-3);
    EXPECT_EQ(klp_unit_prefix_exponent(unit_of({comp(100003, -1, si(15))})), -3);
    // Ki~B / Ki~b: binary exponents cancel.
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100001, 1, iec(1)), comp(100000, -1, iec(1))})), 1.0);
    // Giga-binary is 2^30, squared is 2^60. IEC units report a binary exponent, SI units a decimal
    // one.
    EXPECT_EQ(klp_unit_prefix_exponent(unit_of({comp(100001, 2, iec(3))})), 60);
}

// Components with exponent 0 or with an absolute exponent above 100 are skipped, as are SI id 25
// and IEC id 11. With every component skipped, the factor is 1 and the exponent is 0.
TEST(PrefixFactor, SkipsInvalidExponentsAndUnknownPrefixIds) {
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 0, si(15))})), 1.0);
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 101, si(15))})), 1.0);
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, -101, si(15))})), 1.0);
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 1, si(25))})), 1.0);
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100001, 1, iec(11))})), 1.0);
    EXPECT_EQ(klp_unit_prefix_exponent(unit_of({comp(100003, 1, si(25)), comp(100003, 1, iec(11))})), 0);
    // Only the first num_components count, and never more than 32.
    value_unit_t u = unit_of({comp(100003, 1, si(15)), comp(100003, 1, si(15))});
    u.num_components = 1;
    EXPECT_EQ(klp_unit_prefix_factor(u), 1000.0);
    value_unit_t many{};
    for (auto &c : many.components) c = comp(100003, 1, si(12));
    many.num_components = 1000;
    // num_components is 1000, but only 32 components count. Each is deci, with exponent -1, so the
    // total is 32 × -1 = -32.
    EXPECT_EQ(klp_unit_prefix_exponent(many), -32);
    EXPECT_EQ(klp_unit_prefix_factor(many), 1e-32);
}

// A factor that is not a normal, finite double comes back as NaN.
TEST(PrefixFactor, OutOfRangeIsRefusedNotInfinityOrZero) {
    // Q^10 = 1e300 fits; Q^11 = 1e330 does not.
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 10, si(24))})), 1e300);
    EXPECT_TRUE(std::isnan(klp_unit_prefix_factor(unit_of({comp(100003, 11, si(24))}))));
    // q^-10 = 1e300; q^10 = 1e-300 is normal; q^11 = 1e-330 would underflow.
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 10, si(1))})), 1e-300);
    EXPECT_TRUE(std::isnan(klp_unit_prefix_factor(unit_of({comp(100003, 11, si(1))}))));
    // 1e-306 is a normal double; 1e-309 would be subnormal.
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 10, si(1)), comp(100003, 1, si(9))})), 1e-306);
    EXPECT_TRUE(std::isnan(klp_unit_prefix_factor(unit_of({comp(100003, 10, si(1)), comp(100003, 1, si(8))}))));
    // Qi^10 = 2^1000 fits; Qi^11 = 2^1100 does not; Qi^-11 underflows.
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100001, 10, iec(10))})), std::ldexp(1.0, 1000));
    EXPECT_TRUE(std::isnan(klp_unit_prefix_factor(unit_of({comp(100001, 11, iec(10))}))));
    EXPECT_TRUE(std::isnan(klp_unit_prefix_factor(unit_of({comp(100001, -11, iec(10))}))));
    // Huge parts that cancel: the factor is 1.
    EXPECT_EQ(klp_unit_prefix_factor(unit_of({comp(100003, 100, si(24)), comp(100003, 100, si(1))})), 1.0);
}

// SI and IEC together have no single base for an exponent, so the exponent is
// KLP_UNIT_PREFIX_EXPONENT_INVALID.
TEST(PrefixExponent, MixedSiAndIecHasNoExponent) {
    const value_unit_t mixed = unit_of({comp(100001, 1, iec(1)), comp(100002, -1, si(15))});
    EXPECT_EQ(klp_unit_prefix_exponent(mixed), KLP_UNIT_PREFIX_EXPONENT_INVALID);
    // The factor of the same unit is still well defined.
    EXPECT_EQ(klp_unit_prefix_factor(mixed), 1.024);
    // An IEC system with id 0 is no prefix: not mixed.
    EXPECT_EQ(klp_unit_prefix_exponent(unit_of({comp(100001, 1, iec(0)), comp(100002, -1, si(15))})), -3);
}

#ifdef KLPX_HAVE_MPFR
// 10^d * 2^b rounded once to a double, by MPFR (20000 bits are far more
// than any rounding decision here needs).
double exact_factor(long d, long b) {
    mpfr_t big;
    mpfr_init2(big, 20000);
    // With at most 6 components, exponents up to 12 and prefix exponents up to 30, |d| is at most
    // 2160. 10^2160 needs about 7176 bits, well under 20000.
    mpfr_ui_pow_ui(big, 10, static_cast<unsigned long>(d < 0 ? -d : d), MPFR_RNDN);
    if (d < 0) mpfr_ui_div(big, 1, big, MPFR_RNDN);
    mpfr_mul_2si(big, big, b, MPFR_RNDN);
    const double r = mpfr_get_d(big, MPFR_RNDN);
    mpfr_clear(big);
    return r;
}

TEST(PrefixFactor, MatchesCorrectlyRoundedPowersFromMpfr) {
    // The fixed seed makes every round, and any failure it reports, the same on each run.
    std::mt19937 rng(20100);
    std::uniform_int_distribution<int> ncomp(1, 6), exp(-12, 12), sid(0, 24), iid(0, 10), coin(0, 3);
    int checked = 0;
    for (int round = 0; round < 3000; ++round) {
        value_unit_t u{};
        // IEC prefixes are used in a quarter of rounds, and those rounds also use SI in a quarter
        // of cases. Every other round uses SI only.
        const bool use_iec = coin(rng) == 0;
        const bool use_si = !use_iec || coin(rng) == 0;
        long d = 0, b = 0;
        const int n = ncomp(rng);
        for (int i = 0; i < n; ++i) {
            int e = exp(rng);
            // A drawn exponent of 0 becomes 1, so every component counts toward d or b.
            if (e == 0) e = 1;
            value_unit_prefix_t p{};
            // When both systems are in use, coin < 2 picks IEC for half the components.
            if (use_iec && (!use_si || coin(rng) < 2)) {
                p = iec(static_cast<uint32_t>(iid(rng)));
                // An IEC id contributes 10·id·e to the binary exponent b. An SI id contributes its
                // table exponent times e to the decimal exponent d.
                b += 10L * p.id.iec * e;
            } else {
                p = si(static_cast<uint32_t>(sid(rng)));
                d += klpi_si_pfx_table[p.id.si].exp * static_cast<long>(e);
            }
            u.components[u.num_components++] = comp(100001, e, p);
        }
        const double want = exact_factor(d, b);
        const double got = klp_unit_prefix_factor(u);
        // Zero, infinity and subnormals are the out-of-range cases, which must give NaN.
        if (want == 0.0 || std::isinf(want) || std::fpclassify(want) == FP_SUBNORMAL) {
            EXPECT_TRUE(std::isnan(got)) << "d=" << d << " b=" << b;
        } else if (d != 0 && b != 0) {
            // Mixed prefixes go through extended precision: within one ulp.
            EXPECT_LE(std::fabs(got - want), std::nextafter(want, INFINITY) - want) << "d=" << d << " b=" << b;
        } else {
            // A unit using only one system, or whose mixed part cancels to 0, must match the
            // correctly rounded value exactly.
            EXPECT_EQ(got, want) << "d=" << d << " b=" << b;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 3000);
}
#endif

// --- Profile names ---------------------------------------------------------------

TEST(ProfileNames, SevenInOrder) {
    // Index order is fixed. Any index at or past the count, up to the largest uint32, gives
    // nullptr.
    EXPECT_EQ(klp_unit_profile_count(), 7u);
    const char *names[] = {"ucum", "unece", "qudt", "qudt-qk", "udunits", "om", "cf"};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(klp_unit_profile_name(i), names[i]);
    EXPECT_EQ(klp_unit_profile_name(7), nullptr);
    EXPECT_EQ(klp_unit_profile_name(0xFFFFFFFFu), nullptr);
}

}  // namespace
