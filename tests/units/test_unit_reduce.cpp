// Unit reduction: merging, cancelling, folding prefixes into the scale,
// ordering, loss flags and the guard for temperature scales.
#include "kelpix_si_units.h"
#include "klp_si_units_impl.h"
#include "unit_builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using unit_test::describe;
using unit_test::U;

// Each row is an input, the expected output of klpi_unit_reduce_ex as text for U in the order
// produced, its scale, and the two loss flags.
struct ReduceCase {
    const char *unit;
    const char *reduced;  // in order
    double scale;
    bool dim_lost;
    bool scale_lost;
};

TEST(UnitReduce, Cases) {
    // Prefixes move into the scale and like bases merge, so "m k~m" gives m^2 with scale 1000. A
    // unit that cancels leaves the empty unit and the scale, so "Ki~B B^-1" leaves 1024.
    const ReduceCase cases[] = {
        {"", "", 1.0, false, false},
        {"k~m m^-1", "", 1000.0, false, false},
        {"m k~m", "m^2", 1000.0, false, false},
        {"Ki~B B^-1", "", 1024.0, false, false},
        {"k~1 s", "s", 1000.0, false, false},
        {"1", "", 1.0, false, false},
        {"s m^-1 k~g m^2", "s m g", 1000.0, false, false},
        {"m^-2 s^3", "s^3 m^-2", 1.0, false, false},
        {"m s^-1 g^2", "g^2 m s^-1", 1.0, false, false},
        {"J k~g^-1 K^-1", "J g^-1 K^-1", 0.001, false, false},
        {"k~$USD $USD^-1", "", 1000.0, false, false},
        {"M~$EUR", "$EUR", 1e6, false, false},
        {"[IU] m~[IU]", "[IU]^2", 0.001, false, false},
        {"µ~s^-1", "s^-1", 1e6, false, false},
        // Exponent sums beyond 100 lose the base; its SI value and the
        // prefixes stay in the scale, and powers of ten come out exact.
        {"m^100 k~m^100", "", 1e300, true, false},
        {"Q~m^100 Q~m^100", "", 1.0, true, true},
        {"ft^60 ft^60", "", std::pow(0.3048, 120), true, false},
        {"y~m^13", "m^13", 1e-312, false, false},
        {"q~m^11", "m^11", 1.0, false, true},
        // Components that cannot take part are dropped and reported.
        {"m m^0", "m", 1.0, true, false},
        {"m^101 s", "s", 1.0, true, false},
        {"m~b s", "s", 1.0, true, false},
        {"#99999 s", "s", 1.0, true, false},
        // Temperature scales.
        {"°C", "°C", 1.0, false, false},
        {"°C^2", "°C^2", 1.0, false, false},
        {"°C m m^-1", "°C m m^-1", 1.0, false, false},
        {"°C m", "m °C", 1.0, false, false},
        {"°C °C^-1", "°C °C^-1", 1.0, false, false},
        {"k~°C", "°C", 1000.0, false, false},
    };
    for (const ReduceCase &c : cases) {
        SCOPED_TRACE(c.unit);
        // The outputs start at values the call must overwrite, so a missing write fails the
        // checks.
        double scale = -1.0;
        bool dim_lost = true, scale_lost = true;
        const value_unit_t r = klpi_unit_reduce_ex(U(c.unit), &scale, &dim_lost, &scale_lost);
        EXPECT_EQ(describe(r), describe(U(c.reduced)));
        // Only the ft^60 row compares within 1e-13, because 0.3048^120 is not exact. Every
        // power-of-ten scale, 1e300 and 1e-312 included, must match exactly.
        if (std::string(c.unit).rfind("ft^60", 0) == 0) {
            EXPECT_NEAR(scale / c.scale, 1.0, 1e-13);
        } else {
            EXPECT_EQ(scale, c.scale);
        }
        EXPECT_EQ(dim_lost, c.dim_lost);
        EXPECT_EQ(scale_lost, c.scale_lost);
        // Unused slots stay zero.
        for (uint32_t i = r.num_components; i < KLP_UNIT_MAX_COMPONENTS; ++i) {
            EXPECT_EQ(r.components[i].base, 0u);
            EXPECT_EQ(r.components[i].exponent, 0);
        }
        bool overflow = false;
        double public_scale = 0.0;
        // The public form reports one overflow flag, set when either loss flag is set.
        const value_unit_t p = klp_unit_reduce(U(c.unit), &public_scale, &overflow);
        EXPECT_EQ(describe(p), describe(r));
        EXPECT_EQ(public_scale, scale);
        EXPECT_EQ(overflow, c.dim_lost || c.scale_lost);
        // Both outputs may be null.
        klp_unit_reduce(U(c.unit), nullptr, nullptr);
    }
}

TEST(UnitReduce, ReducedPrefixesAreCleared) {
    // Four distinct bases stay as four components. Their prefixes move into the scale, so every
    // prefix field must be zero.
    const value_unit_t r = klp_unit_reduce(U("Ki~B M~m k~g^2 h^-1"), nullptr, nullptr);
    ASSERT_EQ(r.num_components, 4u);
    for (uint32_t i = 0; i < r.num_components; ++i) {
        EXPECT_EQ(r.components[i].prefix.system, 0u);
        EXPECT_EQ(r.components[i].prefix.id.si, 0u);
    }
}

TEST(UnitReduce, ScaleTimesReducedFactorIsTheFactor) {
    // Reduction keeps the value: factor(u) == scale * factor(reduced).
    const char *units[] = {"k~m h^-1", "Mi~B s^-1", "m~m^3 c~m^-1", "k~W h", "µ~g L^-1", "d~L m~L^-1 k~m"};
    for (const char *text : units) {
        const value_unit_t u = U(text);
        double scale = 0.0;
        bool overflow = true;
        const value_unit_t r = klp_unit_reduce(u, &scale, &overflow);
        EXPECT_FALSE(overflow) << text;
        bool ok1 = false, ok2 = false;
        const double fu = klp_unit_to_si_factor(u, nullptr, nullptr, &ok1);
        const double fr = klp_unit_to_si_factor(r, nullptr, nullptr, &ok2);
        ASSERT_TRUE(ok1 && ok2) << text;
        // Checks that factor(u) / (scale * factor(r)) is 1 to within 1e-15.
        EXPECT_NEAR(fu / (scale * fr), 1.0, 1e-15) << text;
    }
}

TEST(UnitReduce, AffineMisplaced) {
    struct Case {
        const char *unit;
        bool misplaced;
    } cases[] = {{"", false},      {"°C", false},  {"°C^2", true},  {"°C^-1", true}, {"°F m", true},
                 {"K m", false},   {"ΔK^2", false}, {"$USD", false}, {"°Ra^2", false}, {"m °Ro^-1", true}};
    // In these cases a lone °C passes, while a power of it, or °F or °Ro beside another base, is
    // flagged. K, ΔK and °Ra are not flagged even with powers.
    for (const auto &c : cases) EXPECT_EQ(klpi_unit_affine_misplaced(U(c.unit)), c.misplaced) << c.unit;
}

}  // namespace
