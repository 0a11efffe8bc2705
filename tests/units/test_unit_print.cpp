// Unit printing in the canonical, plain-ASCII and reduced forms, with the
// caller's buffer checked before every write.
#include "kelpix.h"
#include "kelpix_si_units.h"
#include "klp_si_units_impl.h"
#include "unit_builders.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

using unit_test::C;
using unit_test::U;

// Every refused print returns this value. The tests compare each result to it, not to a length.
constexpr uint32_t kFail = KLP_UNIT_TEXT_FAILED;

// Prints into a heap buffer of exactly `size` bytes, so that a write past it
// is caught by the address sanitizer.
uint32_t print_sized(const value_unit_t &u, uint32_t flags, uint32_t size, std::string *text) {
    // The buffer is allocated per call with no slack, so the sanitizer sees any byte written at
    // index size or beyond.
    std::unique_ptr<char[]> buf(new char[size]);
    const uint32_t n = klp_unit_to_string_ex(u, buf.get(), size, flags);
    // On success the returned count excludes the terminator, which must sit at buf[n]. A null text
    // pointer lets a caller check only the return value.
    if (n != kFail && text != nullptr) {
        EXPECT_EQ(buf[n], '\0');
        *text = std::string(buf.get(), n);
    }
    return n;
}

// Prints with every buffer size: all below length + 1 fail, that one fits.
std::string print(const value_unit_t &u, uint32_t flags) {
    std::string text;
    // A 4096-byte buffer is taken as large enough for every case here, and its output is the
    // reference text.
    const uint32_t n = print_sized(u, flags, 4096, &text);
    if (n == kFail) return "<fail>";
    EXPECT_EQ(n, text.size());
    // Each size from 1 to n leaves no room for the terminator, so each must be refused rather than
    // truncated.
    for (uint32_t size = 1; size <= n; ++size) EXPECT_EQ(print_sized(u, flags, size, nullptr), kFail) << size;
    std::string exact;
    // n + 1 bytes is the smallest buffer that fits, and it must give the same text as the large
    // buffer.
    EXPECT_EQ(print_sized(u, flags, n + 1, &exact), n);
    EXPECT_EQ(exact, text);
    return text;
}

// Each row is a unit text built with U and the output expected under each flag setting.
struct PrintCase {
    const char *unit;
    const char *canonical;  // flag word 0
    const char *ascii;      // flag 2
    const char *reduced;    // flag 1
    const char *reduced_ascii;  // flags 1 and 2
};

TEST(UnitPrint, ThreeFlagSettings) {
    // The rows show the layout. Positive exponents come first, joined by a middle dot (an asterisk
    // in ASCII), then a single slash and the negative ones written with positive exponents: "J
    // k~g^-1 K^-1" gives "J/k~g·K". A unit with no positive part keeps its negative exponents, as
    // in "m⁻¹·s⁻²".
    const PrintCase cases[] = {
        {"", "no_unit", "no_unit", "no_unit", "no_unit"},
        {"1", "no_unit", "no_unit", "no_unit", "no_unit"},
        {"m", "m", "m", "m", "m"},
        {"k~m", "k~m", "k~m", "m", "m"},
        {"k~m h^-1", "k~m/h", "k~m/h", "m/h", "m/h"},
        {"s^-1", "s⁻¹", "s^-1", "Hz", "Hz"},
        {"m s^-1", "m/s", "m/s", "m/s", "m/s"},
        {"m^-1 s^-2", "m⁻¹·s⁻²", "m^-1*s^-2", "s⁻²·m⁻¹", "s^-2*m^-1"},
        {"k~g m s^-2", "k~g·m/s²", "k~g*m/s^2", "N", "N"},
        {"J k~g^-1 K^-1", "J/k~g·K", "J/k~g*K", "J/g·K", "J/g*K"},
        {"µ~s", "µ~s", "µ~s", "s", "s"},
        {"k~$USD", "k~$USD", "k~$USD", "$USD", "$USD"},
        {"$USD m^-2", "$USD/m²", "$USD/m^2", "$USD/m²", "$USD/m^2"},
        {"m m", "m·m", "m*m", "m²", "m^2"},
        {"Ki~B s^-1", "Ki~B/s", "Ki~B/s", "B/s", "B/s"},
        {"m^100", "m¹⁰⁰", "m^100", "m¹⁰⁰", "m^100"},
        {"m^-100", "m⁻¹⁰⁰", "m^-100", "m⁻¹⁰⁰", "m^-100"},
        {"m^-12 s^4", "s⁴/m¹²", "s^4/m^12", "s⁴/m¹²", "s^4/m^12"},
        {"\u2126 m", "\u2126·m", "\u2126*m", "m·\u2126", "m*\u2126"},
        // Reduction to named SI units with a prefix.
        {"k~m N", "k~m·N", "k~m*N", "k~J", "k~J"},
        {"m~N k~m", "m~N·k~m", "m~N*k~m", "J", "J"},
        {"m m^-1", "m/m", "m/m", "no_unit", "no_unit"},
        {"Sv", "Sv", "Sv", "Sv", "Sv"},
        {"Bq", "Bq", "Bq", "Bq", "Bq"},
        {"J k~g^-1", "J/k~g", "J/k~g", "Gy", "Gy"},
        {"cd sr", "cd·sr", "cd*sr", "lm", "lm"},
        {"lm sr^-1", "lm/sr", "lm/sr", "lm/sr", "lm/sr"},
        {"W h", "W·h", "W*h", "W·h", "W*h"},
        {"M~W m~s", "M~W·m~s", "M~W*m~s", "k~J", "k~J"},
        {"da~m^4 N m^-4", "da~m⁴·N/m⁴", "da~m^4*N/m^4", "N", "N"},
        // Close to a power of ten is not a power of ten.
        {"N mmHg Torr^-1", "N·mmHg/Torr", "N*mmHg/Torr", "N·mmHg/Torr", "N*mmHg/Torr"},
        {"N ° rad^-1", "N·°/rad", "N*°/rad", "N·°/rad", "N*°/rad"},
        // Temperature scales keep their own spelling.
        {"°C", "°C", "°C", "°C", "°C"},
        {"°C m m^-1", "°C·m/m", "°C*m/m", "°C·m/m", "°C*m/m"},
        // Units with profile-only ids are written whole as codes of their
        // vocabulary, whatever the flags.
        {"[IU]", "ucum:[IU]", "ucum:[IU]", "ucum:[IU]", "ucum:[IU]"},
        {"m~[IU] L^-1", "ucum:m[IU].L-1", "ucum:m[IU].L-1", "ucum:m[IU].L-1", "ucum:m[IU].L-1"},
        {"C62", "unece:C62", "unece:C62", "unece:C62", "unece:C62"},
    };
    for (const PrintCase &c : cases) {
        SCOPED_TRACE(c.unit);
        const value_unit_t u = U(c.unit);
        EXPECT_EQ(print(u, 0), c.canonical);
        EXPECT_EQ(print(u, KLP_UNIT_FLAG_ASCII), c.ascii);
        EXPECT_EQ(print(u, KLP_UNIT_FLAG_REDUCE), c.reduced);
        EXPECT_EQ(print(u, KLP_UNIT_FLAG_REDUCE | KLP_UNIT_FLAG_ASCII), c.reduced_ascii);
        // Bit 4 is not the printer's.
        EXPECT_EQ(print(u, KLP_UNIT_FLAG_CANONICAL), c.canonical);
        char buf[256];
        // The plain entry point must match flag word 0.
        const uint32_t n = klp_unit_to_string(u, buf, sizeof buf);
        ASSERT_NE(n, kFail);
        EXPECT_EQ(std::string(buf, n), c.canonical);
    }
}

// Every canonical and ASCII text reads back as the same unit; a reduced text
// reads back as a unit the original converts to.
TEST(UnitPrint, TextsParseBack) {
    // Units that U cannot build are skipped below, so an entry here may be invalid without failing
    // the test.
    const char *units[] = {"k~m h^-1", "m^-1 s^-2", "J k~g^-1 K^-1", "µ~s", "k~$USD", "$BTC^-3 Gi~b",
                           "m m", "da~footlambert^-100 h~°C^0", "Ki~B s^-1", "k~m N", "N mmHg Torr^-1",
                           "M~W m~s", "cd sr", "Mi~B", "k~t", "p~pt", "u~sb", "M~lb", "m~min", "f~t"};
    for (const char *text : units) {
        const value_unit_t u = U(text);
        if (!klp_unit_valid(u)) continue;
        // Flags 0 to 3 cover every mix of the reduce bit 1 and the ASCII bit 2.
        for (uint32_t flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(std::string(text) + " flags " + std::to_string(flags));
            char buf[512];
            ASSERT_NE(klp_unit_to_string_ex(u, buf, sizeof buf, flags), kFail);
            bool ok = false;
            const value_unit_t back = klp_parse_unit(buf, &ok);
            ASSERT_TRUE(ok) << buf;
            // A reduced text may fold prefixes away, as "k~m" printing "m", so it is only required
            // to convert back, not to be equal.
            if (flags & KLP_UNIT_FLAG_REDUCE) {
                EXPECT_TRUE(klp_units_convertible(u, back)) << buf;
            } else {
                EXPECT_TRUE(klp_unit_equal(u, back)) << buf;
            }
        }
    }
}

TEST(UnitPrint, RandomUnitsParseBack) {
    // The fixed seed makes the 4000 units the same on every run.
    std::mt19937 rng(7151);
    std::uniform_int_distribution<uint32_t> named(100000, 100263);
    std::uniform_int_distribution<uint32_t> currency(900000, 900215);
    std::uniform_int_distribution<int32_t> expo(-100, 100);
    std::uniform_int_distribution<uint32_t> small(0, 9);
    std::uniform_int_distribution<uint32_t> count(1, 32);
    std::uniform_int_distribution<uint32_t> si(0, 24);
    std::uniform_int_distribution<uint32_t> iec(0, 10);
    for (int iter = 0; iter < 4000; ++iter) {
        value_unit_t u{};
        // Every tenth unit has 1 to 32 components, and the rest have 1 to 4, since 1 + (0..9 % 4)
        // spans 1 to 4.
        u.num_components = iter % 10 == 0 ? count(rng) : 1 + small(rng) % 4;
        for (uint32_t i = 0; i < u.num_components; ++i) {
            value_unit_component_t &c = u.components[i];
            // One draw in ten takes the base from the currency range, and the rest take it from
            // the named range.
            c.base = small(rng) == 0 ? currency(rng) : named(rng);
            // Half the exponents are small, with (0..9 % 4) - 2 giving -2 to 1, and the rest span
            // -100 to 100. A zero, which the printer refuses, becomes 3.
            c.exponent = small(rng) < 5 ? static_cast<int32_t>(small(rng) % 4) - 2 : expo(rng);
            if (c.exponent == 0) c.exponent = 3;
            if (small(rng) < 5) {
                // Half the components get a prefix, IEC one time in ten, with ids drawn from 0..10
                // or 0..24. A pair that klp_prefix_unit_valid rejects is reset to the zero prefix.
                c.prefix.system = small(rng) == 0 ? KLP_PREFIX_IEC : KLP_PREFIX_SI;
                c.prefix.id.si = c.prefix.system == KLP_PREFIX_IEC ? iec(rng) : si(rng);
                if (!klp_prefix_unit_valid(c.prefix, c.base)) c.prefix = value_unit_prefix_t{};
            }
        }
        // Only the canonical and ASCII forms are tried, because reduced texts need not read back
        // as the same unit.
        for (uint32_t flags : {0u, 2u}) {
            char buf[2048];
            const uint32_t n = klp_unit_to_string_ex(u, buf, sizeof buf, flags);
            ASSERT_NE(n, kFail) << unit_test::describe(u);
            bool ok = false;
            // Parsing with the returned length checks that the text reads back without relying on
            // the terminator.
            const value_unit_t back = klp_parse_unit_n(buf, n, &ok);
            ASSERT_TRUE(ok) << buf;
            EXPECT_TRUE(klp_unit_equal(u, back)) << buf << " " << unit_test::describe(u);
        }
    }
}

TEST(UnitPrint, NoUnitNeedsEightBytes) {
    char buf[8];
    // "no_unit" is 7 bytes plus the terminator, so 8 bytes fit and 7 are refused, whether the unit
    // is the empty text or "1".
    EXPECT_EQ(klp_unit_to_string(U(""), buf, 8), 7u);
    EXPECT_STREQ(buf, "no_unit");
    EXPECT_EQ(klp_unit_to_string(U("1"), buf, 7), kFail);
}

TEST(UnitPrint, Refusals) {
    char buf[64];
    // A null buffer or a zero size is refused.
    EXPECT_EQ(klp_unit_to_string(U("m"), nullptr, 64), kFail);
    EXPECT_EQ(klp_unit_to_string(U("m"), buf, 0), kFail);
    // Each of these is refused under all four flag settings, reduction included.
    const char *refused[] = {"m^0", "m^101", "#99999", "m~b", "!i:1~$USD"};
    for (const char *text : refused) {
        for (uint32_t flags = 0; flags < 4; ++flags)
            EXPECT_EQ(klp_unit_to_string_ex(U(text), buf, sizeof buf, flags), kFail) << text << " " << flags;
    }
    // A dimensionless component other than the lone constant has no text;
    // reduction folds it away.
    const char *dimensionless[][2] = {{"1 m", "m"}, {"k~1", "no_unit"}, {"1^2", "no_unit"}};
    for (const auto &d : dimensionless) {
        EXPECT_EQ(klp_unit_to_string_ex(U(d[0]), buf, sizeof buf, 0), kFail) << d[0];
        EXPECT_EQ(klp_unit_to_string_ex(U(d[0]), buf, sizeof buf, KLP_UNIT_FLAG_ASCII), kFail) << d[0];
        ASSERT_NE(klp_unit_to_string_ex(U(d[0]), buf, sizeof buf, KLP_UNIT_FLAG_REDUCE), kFail) << d[0];
        EXPECT_STREQ(buf, d[1]);
    }
    // 33 components is one more than the 32 that LongestUnitFits prints, and it is refused.
    value_unit_t many{};
    many.num_components = 33;
    for (auto &c : many.components) c = C("m");
    EXPECT_EQ(klp_unit_to_string(many, buf, sizeof buf), kFail);
    // A reduction that loses a base is refused; without the flag the unit
    // prints as it is.
    EXPECT_EQ(klp_unit_to_string_ex(U("m^100 k~m^100"), buf, sizeof buf, KLP_UNIT_FLAG_REDUCE), kFail);
    EXPECT_NE(klp_unit_to_string_ex(U("m^100 k~m^100"), buf, sizeof buf, 0), kFail);
}

TEST(UnitPrint, LongestUnitFits) {
    // 32 components with prefix, long symbol and three-digit exponents.
    value_unit_t u{};
    u.num_components = 32;
    // The alternating signs give sixteen components of each sign.
    for (uint32_t i = 0; i < 32; ++i) u.components[i] = C(i % 2 ? "da~footlambert^-100" : "da~footlambert^100");
    const std::string text = print(u, 0);
    // The count is in UTF-8 bytes. The sixteen positive components are each "da~footlambert"
    // (2+1+11) plus "¹⁰⁰" (8), with fifteen 2-byte dots between them. Then come the slash and the
    // sixteen negative ones, printed the same way with positive exponents, for 765 bytes.
    EXPECT_EQ(text.size(), 16 * (2 + 1 + 11 + 8) + 15 * 2 + 1 + 16 * (2 + 1 + 11 + 8) + 15 * 2);
}

TEST(UnitPrint, ExponentSuffix) {
    struct Case {
        int32_t e;
        const char *sup;
        const char *ascii;
    } cases[] = {{1, "", ""},          {2, "²", "^2"},         {3, "³", "^3"},         {4, "⁴", "^4"},
                 {-1, "⁻¹", "^-1"},    {-12, "⁻¹²", "^-12"},   {10, "¹⁰", "^10"},      {100, "¹⁰⁰", "^100"},
                 {-100, "⁻¹⁰⁰", "^-100"}, {56789 % 100, "⁸⁹", "^89"}, {7, "⁷", "^7"}, {-60, "⁻⁶⁰", "^-60"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.e);
        char buf[32];
        // The return is the byte length of the UTF-8 suffix without the terminator, and an
        // exponent of 1 writes an empty suffix.
        ASSERT_EQ(klp_write_exponent_suffix(buf, sizeof buf, c.e), std::string(c.sup).size());
        EXPECT_STREQ(buf, c.sup);
        ASSERT_EQ(klp_write_exponent_suffix_ascii(buf, sizeof buf, c.e), std::string(c.ascii).size());
        EXPECT_STREQ(buf, c.ascii);
        const uint32_t need = static_cast<uint32_t>(std::string(c.sup).size()) + 1;
        // Every buffer shorter than the suffix plus its terminator must be refused.
        for (uint32_t size = 1; size < need; ++size) {
            std::unique_ptr<char[]> small(new char[size]);
            EXPECT_EQ(klp_write_exponent_suffix(small.get(), size, c.e), kFail);
        }
    }
    char buf[32];
    // -100 gives the longest superscript: a 3-byte minus, a 2-byte one and two 3-byte zeros, 11
    // bytes.
    EXPECT_EQ(klp_write_exponent_suffix(buf, sizeof buf, -100), 11u);
    // Exponent 1 needs only the terminator, so a 1-byte buffer is enough.
    EXPECT_EQ(klp_write_exponent_suffix(buf, 1, 1), 0u);
    // Zero and anything outside -100..100 have no suffix in either form.
    for (int32_t bad : {0, 101, -101, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(klp_write_exponent_suffix(buf, sizeof buf, bad), kFail) << bad;
        EXPECT_EQ(klp_write_exponent_suffix_ascii(buf, sizeof buf, bad), kFail) << bad;
    }
    EXPECT_EQ(klp_write_exponent_suffix(nullptr, 32, 2), kFail);
    EXPECT_EQ(klp_write_exponent_suffix(buf, 0, 2), kFail);
}

TEST(UnitPrint, Components) {
    struct Case {
        const char *component;
        uint32_t flags;
        const char *text;
    } cases[] = {
        {"k~m", 0, "k~m"},          {"Mi~B", 0, "Mi~B"},       {"u~s^-2", 0, "µ~s⁻²"},
        {"u~s^-2", 2, "µ~s^-2"},    {"k~$USD", 0, "k~$USD"},   {"$BTC^2", 0, "$BTC²"},
        {"da~m", 0, "da~m"},        {"!s:0~m", 0, "m"},        {"!i:0~m", 0, "m"},
        {"[IU]", 0, "[IU]"},        {"XVI", 0, "XVI"},         {"Δ°F^3", 2, "Δ°F^3"},
        // Prefixes the tables do not know, and bases without a symbol.
        {"!s:25~m", 0, nullptr},    {"!i:11~B", 0, nullptr},   {"1", 0, nullptr},
        {"#99999", 0, nullptr},     {"m^0", 0, nullptr},
    };
    // As the rows show, "u~" is written with the micro sign, and an explicit prefix id 0 in either
    // system prints no prefix at all.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.component);
        char buf[64];
        const uint32_t n = klp_write_unit_component_ex(buf, sizeof buf, C(c.component), c.flags);
        // A null expected text marks a component that the writer must refuse.
        if (c.text == nullptr) {
            EXPECT_EQ(n, kFail);
            continue;
        }
        ASSERT_NE(n, kFail);
        EXPECT_EQ(std::string(buf, n), c.text);
        // The plain writer is checked against flag word 0 only.
        if (c.flags == 0) {
            EXPECT_EQ(klp_write_unit_component(buf, sizeof buf, C(c.component)), n);
        }
        // A buffer of exactly n bytes has no room for the terminator.
        EXPECT_EQ(klp_write_unit_component_ex(buf, n, C(c.component), c.flags), kFail);
    }
    value_unit_component_t odd = C("m");
    // A prefix system value of 2 is refused, even with a valid base.
    odd.prefix.system = 2;
    odd.prefix.id.si = 3;
    char buf[16];
    EXPECT_EQ(klp_write_unit_component(buf, sizeof buf, odd), kFail);
    EXPECT_EQ(klp_write_unit_component(nullptr, 16, C("m")), kFail);
}

TEST(UnitPrint, PowerOfTenPrefixes) {
    struct Case {
        double v;
        int32_t id;
    } cases[] = {{1000.0000001, 15}, {1.0, 0},  {10000.0, -1}, {1e-30, 1},  {1e30, 24}, {1e-5, -1},
                 {0.1, 12},          {2.0, -1}, {-1000.0, -1}, {0.0, -1},   {1e-6, 9},  {100.0, 14}};
    // 1000.0000001 gets the same id as decade 3, so a tiny relative gap is tolerated. 10000, 1e-5,
    // 2, negative values and zero have no prefix and give -1.
    for (const auto &c : cases) EXPECT_EQ(klpi_p10_si_prefix_id(c.v), c.id) << c.v;
    EXPECT_EQ(klpi_si_prefix_for_decade(0), 0);
    EXPECT_EQ(klpi_si_prefix_for_decade(3), 15);
    // Decade 4 has no SI prefix, so the result is -1.
    EXPECT_EQ(klpi_si_prefix_for_decade(4), -1);
    EXPECT_EQ(klpi_si_prefix_for_decade(-30), 1);
}

}  // namespace
