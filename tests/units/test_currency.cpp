// The currency table and its lookups.
#include "kelpix_currency.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One expected table row: the row index, which `NamedRows` turns into the id 900000 + row, then
// the code, ISO-style numeric code, number of minor-unit digits, crypto flag and display name.
struct currency_case {
    uint32_t row;
    const char *code;
    uint16_t numeric;
    uint8_t minor;
    bool crypto;
    const char *name;
};

// Rows chosen to cover both ends of each part of the table, every minor-unit
// value in use and the names with punctuation.
const currency_case kRows[] = {
    {0, "AED", 784, 2, false, "UAE Dirham"},
    {2, "ALL", 8, 2, false, "Albanian Lek"},
    {10, "BAM", 977, 2, false, "Bosnia-Herzegovina Convertible Mark"},
    {14, "BHD", 48, 3, false, "Bahraini Dinar"},
    {28, "CLF", 990, 4, false, "Unidad de Fomento"},
    {43, "EUR", 978, 2, false, "Euro"},
    {46, "GBP", 826, 2, false, "Pound Sterling"},
    {67, "JPY", 392, 0, false, "Japanese Yen"},
    {74, "KWD", 414, 3, false, "Kuwaiti Dinar"},
    {136, "TOP", 776, 2, false, "Tongan Pa'anga"},
    {143, "USD", 840, 2, false, "US Dollar"},
    {152, "XAU", 959, 0, false, "Gold"},
    {154, "XCG", 532, 2, false, "Caribbean Guilder"},
    {165, "ZWL", 932, 2, false, "Zimbabwean Dollar"},
    {166, "BTC", 0, 8, true, "Bitcoin"},
    {167, "ETH", 0, 18, true, "Ethereum"},
    {183, "NEO", 0, 0, true, "Neo"},
    {194, "DOGE", 0, 8, true, "Dogecoin"},
    {196, "USDT", 0, 6, true, "Tether"},
    {201, "NEAR", 0, 24, true, "NEAR Protocol"},
    {210, "BONK", 0, 5, true, "Bonk"},
    {215, "RUNE", 0, 8, true, "THORChain"},
};

// Each listed row is checked through every lookup: the info record by id, parsing its code back to
// the same id, the minor unit with `found` set, and fiat and crypto as exact opposites for a
// currency id.
TEST(CurrencyTable, NamedRows) {
    for (const auto &c : kRows) {
        // For example EUR at row 43 has id 900043, and JPY at row 67 has id 900067.
        const value_base_unit_t id = 900000 + c.row;
        const klp_currency_info_t *info = klp_currency_info(id);
        ASSERT_NE(info, nullptr) << c.code;
        EXPECT_STREQ(info->code, c.code);
        EXPECT_EQ(info->numeric_code, c.numeric) << c.code;
        EXPECT_EQ(info->minor_unit, c.minor) << c.code;
        EXPECT_EQ(info->is_crypto, c.crypto) << c.code;
        EXPECT_STREQ(info->name, c.name);
        // The length is passed from strlen, so the parser is never asked to find the terminating
        // NUL itself.
        EXPECT_EQ(klp_parse_currency_str(c.code, static_cast<uint32_t>(std::strlen(c.code))), id);
        bool found = false;
        EXPECT_EQ(klp_currency_minor_unit(id, &found), c.minor);
        EXPECT_TRUE(found);
        EXPECT_EQ(klp_unit_is_fiat(id), !c.crypto);
        EXPECT_EQ(klp_unit_is_crypto(id), c.crypto);
    }
}

// Walks all KLP_CURRENCY_COUNT rows. The first KLP_CURRENCY_FIAT_COUNT rows are fiat: three
// letters, a nonzero numeric code, strictly ascending. Every later row is crypto with numeric code
// 0.
TEST(CurrencyTable, Shape) {
    int four_letter = 0;
    std::string prev;
    for (uint32_t row = 0; row < KLP_CURRENCY_COUNT; ++row) {
        const klp_currency_info_t *info = klp_currency_info(900000 + row);
        ASSERT_NE(info, nullptr);
        // strnlen is bounded by the array size, so a code that fills the whole field still gets a
        // length; any bytes after it must be NUL.
        const size_t len = strnlen(info->code, sizeof info->code);
        ASSERT_TRUE(len == 3 || len == 4) << row;
        for (size_t i = len; i < sizeof info->code; ++i) EXPECT_EQ(info->code[i], '\0') << "NUL padding, row " << row;
        // The name must end with a NUL inside its own array.
        EXPECT_LT(strnlen(info->name, sizeof info->name), sizeof info->name) << row;
        if (len == 4) ++four_letter;
        // Every code reads back to its own row: no code shadows another.
        EXPECT_EQ(klp_parse_currency_str(info->code, static_cast<uint32_t>(len)), 900000 + row) << info->code;
        if (row < KLP_CURRENCY_FIAT_COUNT) {
            EXPECT_FALSE(info->is_crypto) << row;
            EXPECT_NE(info->numeric_code, 0) << row;
            EXPECT_EQ(len, 3u) << row;
            // `prev` starts empty, so the first fiat code always passes. The strict comparison
            // also rejects two fiat rows with the same code.
            EXPECT_LT(prev, std::string(info->code)) << "fiat rows in alphabetical order";
            prev = info->code;
        } else {
            EXPECT_TRUE(info->is_crypto) << row;
            EXPECT_EQ(info->numeric_code, 0) << row;
        }
    }
    // All 15 four-letter codes are crypto rows, because fiat rows must be exactly three letters.
    EXPECT_EQ(four_letter, 15);
}

// Parsing returns 0 for any text that is not exactly, byte for byte, a code in the table: wrong
// case, too short, too long, digits, spaces, empty, or an unlisted code.
TEST(CurrencyLookup, RefusedTexts) {
    const char *bad[] = {"usd", "US", "USDTX", "ABCD", "Usd", "US1", "U D", "", "XXX"};
    for (const char *s : bad) EXPECT_EQ(klp_parse_currency_str(s, static_cast<uint32_t>(std::strlen(s))), 0u) << s;
    // The length is taken as given: "USD" with a trailing NUL is four bytes.
    EXPECT_EQ(klp_parse_currency_str("USD", 4), 0u);
    // Only the first len bytes are looked at.
    EXPECT_EQ(klp_parse_currency_str("USDT", 3), 900143u);
    // With all four bytes, USDT at row 196 is found instead of USD at row 143.
    EXPECT_EQ(klp_parse_currency_str("USDT", 4), 900196u);
    // A null pointer gives 0 even when the length is nonzero.
    EXPECT_EQ(klp_parse_currency_str(nullptr, 3), 0u);
    EXPECT_EQ(klp_parse_currency_str("EURO", 4), 0u);
    // A non-ASCII first byte is refused rather than matched against a code.
    EXPECT_EQ(klp_parse_currency_str("\xC3\x84UD", 4), 0u);
}

// Currency ids are exactly 900000 to 900215. Fiat ids run to 900165 (ZWL, row 165) and crypto ids
// start at 900166 (BTC, row 166). Ids on either side of that range count as neither.
TEST(CurrencyLookup, IdBoundaries) {
    struct {
        value_base_unit_t id;
        bool currency, fiat, crypto;
    } cases[] = {
        {0, false, false, false},         {100000, false, false, false}, {899999, false, false, false},
        {900000, true, true, false},      {900165, true, true, false},   {900166, true, false, true},
        {900215, true, false, true},      {900216, false, false, false}, {0xFFFFFFFFu, false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(klp_unit_is_currency(c.id), c.currency) << c.id;
        EXPECT_EQ(klp_unit_is_fiat(c.id), c.fiat) << c.id;
        EXPECT_EQ(klp_unit_is_crypto(c.id), c.crypto) << c.id;
        EXPECT_EQ(klp_currency_info(c.id) != nullptr, c.currency) << c.id;
        // `found` starts as the opposite of the expected result, so the check only passes if
        // minor_unit writes the flag for both known and unknown ids.
        bool found = !c.currency;
        const uint8_t minor = klp_currency_minor_unit(c.id, &found);
        EXPECT_EQ(found, c.currency) << c.id;
        if (!c.currency) {
            // An unknown id reports 0 minor-unit digits.
            EXPECT_EQ(minor, 0) << c.id;
        }
    }
    // A null `found` is allowed.
    EXPECT_EQ(klp_currency_minor_unit(900067, nullptr), 0);
    // The results are the same as with a flag: JPY (900067) gives 0, KWD (900074) gives 3, and a
    // non-currency id gives 0.
    EXPECT_EQ(klp_currency_minor_unit(900074, nullptr), 3);
    EXPECT_EQ(klp_currency_minor_unit(123, nullptr), 0);
}

// A currency id accepts only the SI prefix system; IEC and an out-of-range system value 7 are
// refused. An id outside the currency range is always accepted here.
TEST(CurrencyPrefix, SiSystemOnly) {
    EXPECT_TRUE(klp_currency_prefix_valid(900143, KLP_PREFIX_SI));
    EXPECT_FALSE(klp_currency_prefix_valid(900143, KLP_PREFIX_IEC));
    EXPECT_FALSE(klp_currency_prefix_valid(900000, 7));
    // Not a currency: nothing to refuse.
    EXPECT_TRUE(klp_currency_prefix_valid(100003, KLP_PREFIX_IEC));
    EXPECT_TRUE(klp_currency_prefix_valid(900216, KLP_PREFIX_IEC));
}

}  // namespace
