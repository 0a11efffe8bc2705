// SI dimensions, quantity kinds, compatibility, SI factors and the SI normal
// form.
#include "kelpix_si_units.h"
#include "klp_si_units_impl.h"
#include "unit_builders.h"

#include <gtest/gtest.h>
#include <gmpxx.h>

#include <array>
#include <cmath>
#include <random>
#include <string>

namespace {

using unit_test::describe;
using unit_test::U;

using Dims = std::array<int32_t, 7>;

// One expected outcome for a dimension-vector query: the unit text, whether the query succeeds,
// and the seven exponents it must yield, whose slot order matches the normal forms tested below
// (m, kg, s, A, K, mol, cd).
struct DimCase {
    const char *unit;
    bool ok;
    Dims dims;
};

// Besides the plain cases, "m^100 m^100" succeeds with 200 in the length slot while a lone "m^150"
// fails, so a large total exponent is accepted where a single large component exponent is not.
TEST(SiDims, DimensionVectors) {
    const DimCase cases[] = {
        {"", true, {}},
        {"1", true, {}},
        {"°C", true, {0, 0, 0, 0, 1, 0, 0}},
        {"J", true, {2, 1, -2, 0, 0, 0, 0}},
        {"k~m m^-1", true, {}},
        {"lm", true, {0, 0, 0, 0, 0, 0, 1}},
        {"lx", true, {-2, 0, 0, 0, 0, 0, 1}},
        {"F", true, {-2, -1, 4, 2, 0, 0, 0}},
        {"k~1 s", true, {0, 0, 1, 0, 0, 0, 0}},
        {"m^100 m^100", true, {200, 0, 0, 0, 0, 0, 0}},
        {"$USD", false, {}},
        {"k~$USD m", false, {}},
        {"[IU]", false, {}},
        {"C62", false, {}},
        {"#99999", false, {}},
        {"#900216", false, {}},
        {"m^0", false, {}},
        {"!s:25~m", false, {}},
        {"!i:1~m", false, {}},
        {"m~b", false, {}},
        // An exponent that no unit may carry has no dimension vector.
        {"m^150", false, {}},
        {"1^-101", false, {}},
    };
    for (const DimCase &c : cases) {
        SCOPED_TRACE(c.unit);
        Dims d;
        // Filling with 99 means any slot the call leaves unwritten shows up as a mismatch, so a
        // success must write all seven entries, zeros included.
        d.fill(99);
        const bool ok = klp_unit_dimension_vector(U(c.unit), d.data());
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(d, c.dims);
        }
        // A null output pointer is accepted and must give the same success flag as a real buffer.
        EXPECT_EQ(klp_unit_dimension_vector(U(c.unit), nullptr), c.ok);
    }
}

// Kind exponents sit in thirteen slots; the cases put b in slot 0, B in slot 1, plane and solid
// angles together in slot 2, pH, dB and Np in slots 3 to 5, and ΔK in slot 12, with same-kind
// factors cancelling as in "rad m rad^-1".
TEST(SiDims, KindVectors) {
    struct Case {
        const char *unit;
        bool ok;
        std::array<int32_t, 13> kinds;
    } cases[] = {
        {"", true, {}},
        {"b", true, {1}},
        {"Ki~B^2", true, {0, 2}},
        {"° rad", true, {0, 0, 2}},
        {"sr", true, {0, 0, 2}},
        {"lm m^-2", true, {0, 0, 2}},
        {"rad m rad^-1", true, {}},
        {"ΔK", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"ΔK m m^-1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"ΔK m", true, {}},
        {"ΔK^2", true, {}},
        {"pH dB Np", true, {0, 0, 0, 1, 1, 1}},
        {"m^150", false, {}},
        {"m^0", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unit);
        std::array<int32_t, 13> k;
        // The 99 filler catches slots left unwritten on success.
        k.fill(99);
        EXPECT_EQ(klpi_kind_exponents(U(c.unit), k.data()), c.ok);
        if (c.ok) {
            EXPECT_EQ(k, c.kinds);
        }
    }
}

// Compatible and convertible are checked separately: "k~$USD" against "$USD" is not compatible yet
// convertible, because the two differ only by a prefix.
struct PairCase {
    const char *a;
    const char *b;
    bool compatible;
    bool convertible;
};

TEST(SiDims, CompatibilityAndConvertibility) {
    const PairCase cases[] = {
        {"", "", true, true},
        {"k~m m^-1", "", true, true},
        {"m", "ft", true, true},
        {"k~m h^-1", "m s^-1", true, true},
        {"N", "k~g m s^-2", true, true},
        {"ΔK", "K", false, false},
        {"ΔK", "°C", false, false},
        {"Δ°F", "ΔK", true, true},
        {"ΔK m", "K m", true, true},
        {"b", "B", false, false},
        {"Ki~b", "k~b", true, true},
        {"rad", "°", true, true},
        {"sr", "rad", false, false},
        {"lm", "cd sr", true, true},
        {"lm", "cd", false, false},
        {"lx", "cd m^-2", false, false},
        {"k~$USD", "$USD", false, true},
        {"$USD", "$EUR", false, false},
        {"m~[IU]", "[IU]", false, true},
        // Identical units differ in no prefix, whatever their exponents.
        {"m^150", "m^150", false, true},
        {"Hz", "Bq", true, true},
        {"°C", "K", true, true},
    };
    // Each pair is checked in both orders, so both predicates must be symmetric.
    for (const PairCase &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(klp_units_compatible(U(c.a), U(c.b)), c.compatible);
        EXPECT_EQ(klp_units_compatible(U(c.b), U(c.a)), c.compatible);
        EXPECT_EQ(klp_units_convertible(U(c.a), U(c.b)), c.convertible);
        EXPECT_EQ(klp_units_convertible(U(c.b), U(c.a)), c.convertible);
    }
}

// The SI and IEC deltas are summed per unit as prefix exponent times component exponent, so
// "k~m^2" gives 3 × 2 = 6 and "k~m k~m" against "m M~m" gives (3 + 3) − (0 + 6) = 0.
TEST(SiDims, PrefixOnlyDelta) {
    struct Case {
        const char *a;
        const char *b;
        bool ok;
        int32_t si;
        int32_t iec;
    } cases[] = {
        {"k~$USD", "$USD", true, 3, 0},
        {"$USD", "k~$USD", true, -3, 0},
        {"k~m s", "s m", true, 3, 0},
        {"Ki~B m", "m B", true, 0, 10},
        {"k~m^2", "m^2", true, 6, 0},
        {"m~[IU]", "[IU]", true, -3, 0},
        {"k~m k~m", "m M~m", true, 0, 0},
        {"m m", "m s", false, 0, 0},
        {"m", "m m", false, 0, 0},
        {"m^2", "m", false, 0, 0},
        {"!i:0~$USD", "$USD", false, 0, 0},
        {"m^0", "m^0", false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Sentinel values let the failure branch confirm that outputs are left untouched when the
        // call returns false.
        int32_t si = 1234, iec = 5678;
        EXPECT_EQ(klp_unit_prefix_only_delta(U(c.a), U(c.b), &si, &iec), c.ok);
        if (c.ok) {
            EXPECT_EQ(si, c.si);
            EXPECT_EQ(iec, c.iec);
        } else {
            EXPECT_EQ(si, 1234);
            EXPECT_EQ(iec, 5678);
        }
    }
}

TEST(SiDims, StructuralValidity) {
    struct Case {
        const char *unit;
        bool ok;
    } cases[] = {
        {"", true},          {"m^150", true},  {"m^0", false},       {"#99999", false}, {"!i:1~$USD", false},
        {"!i:0~$USD", false}, {"k~b", true},   {"m~b", false},       {"Ki~B", true},    {"y~[IU]", true},
        {"q~[IU]", false},    {"k~%", false},  {"!s:3~1", true},     {"!i:1~1", false}, {"!s:25~m", false},
    };
    // A single component at exponent 150 is structurally valid here although it has no dimension
    // vector or SI factor.
    for (const auto &c : cases) EXPECT_EQ(klp_unit_structurally_valid(U(c.unit)), c.ok) << c.unit;
    // A zero-initialised unit that claims 33 components must be rejected on its count alone.
    value_unit_t many{};
    many.num_components = 33;
    EXPECT_FALSE(klp_unit_structurally_valid(many));
}

// Expected result of converting a unit to SI: the SI value is the input times factor plus offset,
// and affine marks a nonzero offset, e.g. 32 °F gives 32 × 5/9 + 45967/180 = 273.15.
struct FactorCase {
    const char *unit;
    bool ok;
    double factor;
    bool affine;
    double offset;
};

// The failing prefix cases leave the double range: q~m^11 is 10^-330, Q~m^11 is 10^330, and
// c~m^-100 m~m^-50 is 10^200 × 10^150 = 10^350, while c~m^-100 m~m^50 reduces to 10^200 × 10^-150
// = 1e50.
TEST(SiDims, SiFactors) {
    const FactorCase cases[] = {
        {"", true, 1.0, false, 0.0},
        {"1", true, 1.0, false, 0.0},
        {"°C", true, 1.0, true, 273.15},
        {"°De", true, -2.0 / 3.0, true, 373.15},
        {"°F", true, 5.0 / 9.0, true, 45967.0 / 180.0},
        {"Δ°De", true, -2.0 / 3.0, false, 0.0},
        {"°C^2", false, 1.0, false, 0.0},
        {"°C^-1", false, 1.0, false, 0.0},
        {"°C m", false, 1.0, false, 0.0},
        {"k~m m^-1", true, 1000.0, false, 0.0},
        {"Ki~B", true, 1024.0, false, 0.0},
        {"Mi~B", true, 1048576.0, false, 0.0},
        {"k~1 s", true, 1000.0, false, 0.0},
        {"Q~m^100 Q~m^-100", true, 1.0, false, 0.0},
        // Powers of ten are correctly rounded, however they arise.
        {"m^100 k~m^100", true, 1e300, false, 0.0},
        {"y~m^13", true, 1e-312, false, 0.0},
        {"c~m^-100 m~m^50", true, 1e50, false, 0.0},
        {"c~m^-100 m~m^-50", false, 1.0, false, 0.0},
        {"q~m^11", false, 1.0, false, 0.0},
        {"Q~m^11", false, 1.0, false, 0.0},
        {"[IU]", false, 1.0, false, 0.0},
        {"$USD", false, 1.0, false, 0.0},
        {"m^150", false, 1.0, false, 0.0},
        {"g", true, 0.001, false, 0.0},
        {"ft", true, 0.3048, false, 0.0},
    };
    for (const FactorCase &c : cases) {
        SCOPED_TRACE(c.unit);
        // Each output starts at the opposite of its expected value, so a call that skips writing
        // it fails the check; on failure the factor returned is 1.0.
        bool affine = !c.affine, ok = !c.ok;
        double offset = -1.0;
        const double f = klp_unit_to_si_factor(U(c.unit), &affine, &offset, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(f, c.factor);
        EXPECT_EQ(affine, c.affine);
        EXPECT_EQ(offset, c.offset);
        // With every out-pointer null the call must still return the same factor.
        EXPECT_EQ(klp_unit_to_si_factor(U(c.unit), nullptr, nullptr, nullptr), c.factor);
    }
}

// The SI factor of random products against the exact product of the table's
// rationals (pi forms through their stored decimal): the extended-range
// arithmetic must stay within a few ulps.
TEST(SiDims, RandomProductsMatchExactProducts) {
    // A fixed seed keeps the 3000 random units the same on every run.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<uint32_t> pick(0, 263);
    std::uniform_int_distribution<int32_t> expo(-6, 6);
    std::uniform_int_distribution<uint32_t> count(1, 6);
    std::uniform_int_distribution<uint32_t> pfx(0, 24);
    for (int iter = 0; iter < 3000; ++iter) {
        value_unit_t u{};
        mpq_class exact(1);
        const uint32_t n = count(rng);
        for (uint32_t i = 0; i < n; ++i) {
            value_unit_component_t c{};
            // Bases are drawn from the conversion table's block 100000 to 100263, and each must
            // have a row there.
            c.base = 100000 + pick(rng);
            const klp_si_conv_entry_t *row = klp_find_si_conv(c.base);
            // Affine rows carry an offset, so they have no pure multiplicative factor to fold into
            // the exact product.
            if (row->is_affine) continue;
            c.exponent = expo(rng);
            // A zero exponent would make the unit invalid, so it is forced to 1.
            if (c.exponent == 0) c.exponent = 1;
            c.prefix.id.si = pfx(rng);
            // Prefixes the base rejects are dropped rather than making the whole unit invalid.
            if (!klp_prefix_unit_valid(c.prefix, c.base)) c.prefix.id.si = 0;
            u.components[u.num_components++] = c;
            // The table stores numerator and denominator as base-10 strings; canonicalize is
            // needed before GMP arithmetic on a fraction built from parts.
            mpq_class f(mpz_class(row->factor_num, 10), mpz_class(row->factor_den, 10));
            f.canonicalize();
            if (c.prefix.id.si != 0) {
                const int32_t p = klpi_si_pfx_table[c.prefix.id.si].exp;
                mpz_class t;
                mpz_ui_pow_ui(t.get_mpz_t(), 10, static_cast<unsigned long>(std::abs(p)));
                f *= p > 0 ? mpq_class(t) : mpq_class(1, t);
            }
            // Raising to the exponent by repeated exact multiplication, using 1/f for negative
            // exponents, avoids any rounding in the reference value.
            for (int32_t k = 0; k < std::abs(c.exponent); ++k) exact *= c.exponent > 0 ? f : 1 / f;
        }
        bool ok = false;
        const double got = klp_unit_to_si_factor(u, nullptr, nullptr, &ok);
        const double want = exact.get_d();
        // Products beyond about 1e±300 are skipped, since the double result may overflow or lose
        // precision there.
        if (std::fabs(want) > 1e300 || std::fabs(want) < 1e-300) continue;
        ASSERT_TRUE(ok) << describe(u);
        // A relative tolerance of 1e-13 allows a few ulps of drift from the extended-range
        // arithmetic.
        EXPECT_NEAR(got / want, 1.0, 1e-13) << describe(u);
    }
}

struct NormalCase {
    const char *unit;
    bool ok;
    const char *normal;
};

TEST(SiDims, NormalForms) {
    const NormalCase cases[] = {
        {"°C", true, "K"},
        {"Δ°F", true, "ΔK"},
        {"ΔK m", true, "m K"},
        {"J", true, "m^2 k~g s^-2"},
        {"k~W h", true, "m^2 k~g s^-2"},
        {"F", true, "m^-2 k~g^-1 s^4 A^2"},
        {"mol m^-3", true, "m^-3 mol"},
        {"k~m m^-1", false, ""},
        {"", false, ""},
        {"1", false, ""},
        {"rad", false, ""},
        {"%", false, ""},
        {"°C^2", false, ""},
        {"$USD", false, ""},
        {"lm", false, ""},
        {"m^60 m^60", false, ""},
    };
    for (const NormalCase &c : cases) {
        SCOPED_TRACE(c.unit);
        // The output starts as "s" so a failing call can be shown to leave it unchanged.
        value_unit_t out = U("s");
        const value_unit_t before = out;
        EXPECT_EQ(klp_unit_si_normal_form(U(c.unit), &out), c.ok);
        if (c.ok) {
            EXPECT_EQ(describe(out), describe(U(c.normal)));
        } else {
            EXPECT_EQ(describe(out), describe(before));
        }
        // A null output still reports whether a normal form exists.
        EXPECT_EQ(klp_unit_si_normal_form(U(c.unit), nullptr), c.ok);
    }
}

// A lone kelvin interval is ΔK with a net exponent of one once cancelling factors are removed, so
// "ΔK ΔK ΔK^-1" nets to ΔK^1 and counts, while "ΔK K" or "ΔK^2" does not.
TEST(SiDims, LoneKelvinInterval) {
    struct Case {
        const char *unit;
        bool lone;
    } cases[] = {{"ΔK", true},     {"ΔK m m^-1", true}, {"ΔK^2", false}, {"ΔK K", false},
                 {"ΔK^150", false}, {"K", false},        {"", false},     {"ΔK ΔK ΔK^-1", true}};
    for (const auto &c : cases) EXPECT_EQ(klpi_is_lone_delta_kelvin(U(c.unit)), c.lone) << c.unit;
}

}  // namespace
