// Conversion between units: the exact rational conversion checked with GMP
// over every pair of a table of units (prefixes, pi forms, temperature
// scales, currencies, binary prefixes), the double factor and double
// conversion, and rationals printed as positional text in every base.
#include "klp_si_units_impl.h"
#include "../int/int_oracle.h"
#include "si_data_oracle.h"
#include "test_support.h"
#include "unit_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using klpx_test::IntPtr;
using klpx_test::make_int;
using klpx_test::new_int;
using klpx_test::to_mpz;
using unit_test::U;

// ---------------------------------------------------------------------------
// Oracle: the SI factor of a unit from the committed data, in GMP rationals.

int si_prefix_decimal(uint32_t id) {
    // Checks unit conversion against a GMP oracle built from the same committed data:
    // klp_unit_convert_rational over every ordered pair of a unit table at four values, plus known
    // results, refusals, bad arguments, large exponents and allocation failure. The oracle first
    // tries a pure prefix rescale when both units have the same bases with the same exponents, and
    // otherwise multiplies each component's SI factor and prefix into one rational, keeping pi
    // powers apart only when both sides carry the same total. The double paths
    // klp_unit_convert_factor and klp_unit_convert_value are checked against the same oracle, and
    // klp_rational_to_str against oracle_text, which works out the fraction digits a base needs
    // from the denominator's primes.
    if (id == 0) return 0;
    // SI prefix index to power of ten: 1..9 step by 3 from -30, 10..12 give -3..-1, 13..14 give
    // 1..2, and 15 upwards step by 3 from 3, so k at index 15 is 10^3; index 0 is no prefix.
    if (id <= 9) return -30 + 3 * static_cast<int>(id - 1);
    if (id <= 12) return static_cast<int>(id) - 13;  // m c d
    if (id <= 14) return static_cast<int>(id) - 12;  // da h
    return 3 * static_cast<int>(id - 14);
}

// Exact b^e by repeated multiplication, inverted for negative e; e = 0 gives 1.
mpq_class pow_q(mpq_class b, int e) {
    mpq_class r = 1;
    const int n = e < 0 ? -e : e;
    for (int i = 0; i < n; ++i) r *= b;
    if (e < 0) r = 1 / r;
    return r;
}

mpq_class prefix_factor(const value_unit_component_t &c) {
    // Prefix index 0 means no prefix and factor 1.
    if (c.prefix.id.si == 0) return 1;
    // IEC index n is 1024^n, raised to the component's exponent: Ki~B^-2 gives 1024^-2 = 2^-20.
    if (c.prefix.system == KLP_PREFIX_IEC) return pow_q(mpq_class(1024), static_cast<int>(c.prefix.id.iec) * c.exponent);
    // SI power times exponent: k~m^3 gives 10^(3*3) = 10^9.
    return pow_q(mpq_class(10), si_prefix_decimal(c.prefix.id.si) * c.exponent);
}

// A unit in SI terms: the product factor, the offset of an affine component, whether every factor
// is exact, and the total pi power when pi is kept apart.
struct SiOracle {
    mpq_class factor = 1;
    mpq_class offset = 0;
    bool exact = true;
    int pi = 0;
};

// With split_pi, a pi row contributes its exact coefficient and adds row.pi * exponent to o.pi;
// without it, the row counts as the rational of its double's shortest decimal and the result turns
// inexact.
SiOracle oracle_si(const value_unit_t &u, bool split_pi) {
    SiOracle o;
    for (uint32_t i = 0; i < u.num_components; ++i) {
        const value_unit_component_t &c = u.components[i];
        mpq_class f = 1;
        const auto it = si_oracle::data().find(c.base);
        // Bases without a data row keep factor 1.
        if (it != si_oracle::data().end()) {
            const si_oracle::DataRow &row = it->second;
            if (row.pi != 0 && split_pi) {
                f = row.factor;
                o.pi += row.pi * c.exponent;
            } else if (row.pi != 0) {
#ifdef KLPX_HAVE_MPFR
                // MPFR gives the oracle its own double for c * pi^p; without MPFR the table's
                // double is used.
                f = si_oracle::exact_from_text(si_oracle::shortest(si_oracle::pi_form_double(row.factor, row.pi)));
#else
                f = si_oracle::exact_from_text(si_oracle::shortest(klp_find_si_conv(c.base)->to_si_factor));
#endif
                o.exact = false;
            } else {
                f = row.factor;
                if (row.approx) o.exact = false;
            }
            // The offset is taken from the affine row, not summed over components.
            if (row.affine) o.offset = row.offset;
        }
        // Base factor and prefix both raised to the component's exponent.
        o.factor *= pow_q(f, c.exponent) * prefix_factor(c);
    }
    return o;
}

// Same bases with the same exponents, paired one to one.
bool same_bases(const value_unit_t &a, const value_unit_t &b) {
    if (a.num_components != b.num_components) return false;
    // used keeps one component of b from matching two of a; the order of components does not
    // matter.
    std::vector<bool> used(b.num_components, false);
    for (uint32_t i = 0; i < a.num_components; ++i) {
        bool found = false;
        for (uint32_t j = 0; j < b.num_components && !found; ++j) {
            if (!used[j] && a.components[i].base == b.components[j].base &&
                a.components[i].exponent == b.components[j].exponent) {
                used[j] = found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Prefix factors of a over those of b: k~m to m gives 1000, k~b to Ki~b 1000/1024.
mpq_class prefix_ratio(const value_unit_t &a, const value_unit_t &b) {
    mpq_class r = 1;
    for (uint32_t i = 0; i < a.num_components; ++i) r *= prefix_factor(a.components[i]);
    for (uint32_t i = 0; i < b.num_components; ++i) r /= prefix_factor(b.components[i]);
    return r;
}

struct Expected {
    bool converts = false;
    mpq_class value;
    bool exact = false;
};

// Same bases convert by prefixes alone, are always exact and skip the compatibility question, so
// prefixed currencies and temperatures still convert, as k~$USD to $USD gives 1000.
Expected oracle_convert(const mpq_class &v, const value_unit_t &from, const value_unit_t &to) {
    Expected e;
    if (same_bases(from, to)) {
        e.converts = true;
        e.value = v * prefix_ratio(from, to);
        e.exact = true;
        return e;
    }
    // Otherwise the library's own compatibility test decides whether the pair converts at all.
    if (!klp_units_compatible(from, to)) return e;
    SiOracle f = oracle_si(from, true);
    SiOracle t = oracle_si(to, true);
    // Pi stays exact only when both sides carry the same power, so it cancels: ° to grad gives
    // exactly 200, while ° to rad falls back to the doubles' decimals and is inexact.
    if (f.pi != t.pi) {
        f = oracle_si(from, false);
        t = oracle_si(to, false);
    }
    e.converts = true;
    // Into SI and back: 100 °C to °F is (100 + 273.15 - 45967/180) / (5/9) = 212.
    e.value = (v * f.factor + f.offset - t.offset) / t.factor;
    e.exact = f.exact && t.exact;
    return e;
}

// The expectation reports a failed conversion to the library integer at the call site.
IntPtr int_of(const mpz_class &z) {
    IntPtr p = make_int(z);
    EXPECT_NE(p, nullptr);
    return p;
}

struct Converted {
    bool ok = false;
    bool exact = false;
    mpz_class num;
    mpz_class den;
};

// The value is passed as its reduced numerator and denominator; on failure num and den stay 0.
Converted convert(const mpq_class &v, const value_unit_t &from, const value_unit_t &to) {
    IntPtr n = int_of(v.get_num());
    IntPtr d = int_of(v.get_den());
    IntPtr on = new_int();
    IntPtr od = new_int();
    Converted c;
    c.ok = klp_unit_convert_rational(n.get(), d.get(), from, to, on.get(), od.get(), &c.exact);
    if (c.ok) {
        c.num = to_mpz(on.get());
        c.den = to_mpz(od.get());
    }
    return c;
}

// Prefixed and plain forms, pi units, absolute and difference temperature scales, two currencies,
// bits and bytes under both prefix systems, compounds and the dimensionless "1" and "".
const char *const kUnits[] = {
    "m", "k~m", "ft", "in", "mi", "ftUS", "nmi", "au", "ly", "pc", "g", "k~g", "lb", "oz", "slug", "Da",
    "s", "min", "h", "d", "yr", "°", "rad", "m~rad", "grad", "arcmin", "arcsec", "rev", "sr", "sph", "°C", "°F",
    "K", "m~K", "°Ra", "°De", "°Re", "°Ro", "°N", "ΔK", "Δ°F", "Δ°De", "J", "cal", "eV", "Btu_th", "N m",
    "W s", "m^2", "ha", "ac", "L", "gal", "m^3", "c~m^3", "$USD", "k~$USD", "M~$USD", "$EUR", "B", "Ki~B",
    "Mi~B", "k~B", "b", "k~b", "Ki~b", "°dH", "°fH", "mol m^-3", "m~mol L^-1", "Lmb", "cd m^-2", "Oe",
    "A m^-1", "rpm", "Hz", "m s^-1", "kn", "k~m h^-1", "psi", "Pa", "Torr", "%", "ppm", "1", "",
    "J k~g^-1 ΔK^-1", "J k~g^-1 K^-1", "rad^2", "m^-1 ft^2",
};

TEST(UnitConvertRational, EveryPairAgreesWithExactArithmetic) {
    std::vector<value_unit_t> units;
    for (const char *text : kUnits) {
        units.push_back(U(text));
        ASSERT_TRUE(klp_unit_valid(units.back())) << text;
    }
    // Zero, fractions of both signs and a 26-digit numerator, so offsets and reduction also run on
    // large values.
    const mpq_class values[] = {mpq_class(0), mpq_class(3, 2), mpq_class(-7, 3),
                                mpq_class(mpz_class("10000000000000000000000000"), 7)};
    int converted = 0, inexact = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        for (size_t j = 0; j < units.size(); ++j) {
            for (const mpq_class &v : values) {
                SCOPED_TRACE(std::string(kUnits[i]) + " -> " + kUnits[j] + " of " + v.get_str());
                const Expected e = oracle_convert(v, units[i], units[j]);
                const Converted c = convert(v, units[i], units[j]);
                // A wrong accept or refuse decision makes the value checks meaningless, so it
                // stops the test.
                ASSERT_EQ(c.ok, e.converts);
                if (!c.ok) continue;
                ++converted;
                inexact += !c.exact;
                // The output is the reduced form of the exact value.
                EXPECT_EQ(c.num, e.value.get_num());
                EXPECT_EQ(c.den, e.value.get_den());
                EXPECT_EQ(c.exact, e.exact);
            }
        }
    }
    // The table exercises both outcomes in quantity.
    EXPECT_GT(converted, 1500);
    EXPECT_GT(inexact, 100);
}

TEST(UnitConvertRational, KnownConversions) {
    struct Case {
        const char *from, *to;
        mpq_class v, want;
        bool exact;
    } cases[] = {
        {"m", "ft", 1, mpq_class(1250, 381), true},
        {"k~m", "m", 1, 1000, true},
        {"g", "k~g", mpq_class(3, 2), mpq_class(3, 2000), true},
        {"°C", "°F", 100, 212, true},
        {"°F", "K", 0, mpq_class(45967, 180), true},
        {"°", "grad", 180, 200, true},
        {"°", "rad", 180, mpq_class(180) * mpq_class(mpz_class("3490658503988659"), mpz_class("200000000000000000")),
         false},
        {"k~$USD", "$USD", 1, 1000, true},
        {"ΔK", "Δ°F", 1, mpq_class(9, 5), true},
        {"Ki~B", "B", 3, 3072, true},
        {"k~b", "Ki~b", 1024, 1000, true},
        {"°", "rev", 360, 1, true},
        {"°De", "°C", 0, 100, true},
        {"°C", "°De", -40, 210, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        mpq_class v = c.v, want = c.want;
        // An mpq_class built from two integers is only reduced by canonicalize, which the
        // comparison of numerator and denominator needs.
        v.canonicalize();
        want.canonicalize();
        const Converted r = convert(v, U(c.from), U(c.to));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.num, want.get_num());
        EXPECT_EQ(r.den, want.get_den());
        EXPECT_EQ(r.exact, c.exact);
    }
    // Hardness degrees are only known approximately.
    const Converted hard = convert(1, U("°dH"), U("mol m^-3"));
    ASSERT_TRUE(hard.ok);
    EXPECT_FALSE(hard.exact);
}

TEST(UnitConvertRational, RefusesWhatDoesNotConvert) {
    const struct {
        const char *from, *to;
    } cases[] = {
        {"°C", "ΔK"},       {"K", "ΔK"},   {"m", "s"},        {"$USD", "$EUR"},      {"B", "b"},
        {"rad", "sr"},      {"cd", "lm"},  {"°C m", "K m"},   {"°C^2", "K^2"},       {"$USD", "1"},
        {"k~$USD", "$EUR"}, {"m", "1"},    {"°C^-1", "K^-1"}, {"m", "m^2 m^-1 m^0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_FALSE(convert(1, U(c.from), U(c.to)).ok);
    }
}

TEST(UnitConvertRational, RefusesBadArgumentsAndMalformedUnits) {
    IntPtr n = int_of(1), d = int_of(1), zero = int_of(0), on = new_int(), od = new_int();
    bool exact = true;
    const value_unit_t m = U("m"), km = U("k~m");
    EXPECT_FALSE(klp_unit_convert_rational(nullptr, d.get(), m, km, on.get(), od.get(), &exact));
    EXPECT_FALSE(klp_unit_convert_rational(n.get(), nullptr, m, km, on.get(), od.get(), &exact));
    EXPECT_FALSE(klp_unit_convert_rational(n.get(), d.get(), m, km, nullptr, od.get(), &exact));
    EXPECT_FALSE(klp_unit_convert_rational(n.get(), d.get(), m, km, on.get(), nullptr, &exact));
    EXPECT_FALSE(klp_unit_convert_rational(n.get(), d.get(), m, km, on.get(), od.get(), nullptr));
    // The same integer for both outputs is refused.
    EXPECT_FALSE(klp_unit_convert_rational(n.get(), d.get(), m, km, on.get(), on.get(), &exact));
    // A zero denominator on every path: same unit, prefixes only, through SI.
    for (const char *to : {"m", "k~m", "ft"}) {
        EXPECT_FALSE(klp_unit_convert_rational(n.get(), zero.get(), m, U(to), on.get(), od.get(), &exact)) << to;
    }
    // The same invalid unit on both sides is not converted.
    value_unit_t bad = U("m");
    bad.components[0].base = 99999;
    // Matching bases does not skip validation: two identical units with an unknown base id are
    // refused.
    EXPECT_FALSE(klp_unit_convert_rational(n.get(), d.get(), bad, bad, on.get(), od.get(), &exact));
    // A record claiming more components than a unit holds is refused, even
    // when the first 32 convert.
    value_unit_t many = U("m");
    value_unit_t many_ft = U("ft");
    many.num_components = 40;
    many_ft.num_components = 40;
    EXPECT_FALSE(klp_unit_convert_rational(n.get(), d.get(), many, many_ft, on.get(), od.get(), &exact));
}

TEST(UnitConvertRational, OutputsMayBeTheInputsAndNegativeDenominatorsAreReduced) {
    IntPtr n = int_of(6), d = int_of(-4);
    bool exact = false;
    // 6/-4 m is -3/2 m, which is -150 c~m over 1; the outputs overwrite the inputs in place.
    ASSERT_TRUE(klp_unit_convert_rational(n.get(), d.get(), U("m"), U("c~m"), n.get(), d.get(), &exact));
    EXPECT_TRUE(exact);
    EXPECT_EQ(to_mpz(n.get()), -150);
    EXPECT_EQ(to_mpz(d.get()), 1);
    // -150 cm is -150/2.54 in = -7500/127.
    ASSERT_TRUE(klp_unit_convert_rational(n.get(), d.get(), U("c~m"), U("in"), n.get(), d.get(), &exact));
    EXPECT_EQ(to_mpz(n.get()), -7500);
    EXPECT_EQ(to_mpz(d.get()), 127);
}

TEST(UnitConvertRational, LargeExponentsStayExact) {
    // (Q~m)^100 per (m)^100 is 10^3000; a factor with a long expansion to
    // the power 20 still fits.
    const Converted big = convert(1, U("Q~m^100"), U("m^100"));
    ASSERT_TRUE(big.ok);
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, 3000);
    EXPECT_EQ(big.num, p);
    // Btu_th has a long expansion; raised to the 20th power the exact result must still match the
    // oracle.
    const Expected e = oracle_convert(mpq_class(5, 3), U("Btu_th^20"), U("J^20"));
    const Converted c = convert(mpq_class(5, 3), U("Btu_th^20"), U("J^20"));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.num, e.value.get_num());
    EXPECT_EQ(c.den, e.value.get_den());
    // Beyond the integer size limit the conversion fails cleanly.
    EXPECT_FALSE(convert(1, U("Q~m^100 Q~s^100 Q~A^100 Q~K^100"), U("m^100 s^100 A^100 K^100")).ok);
}

TEST(UnitConvertRational, AllocationFailureFailsCleanly) {
    IntPtr n = int_of(100), d = int_of(1), on = new_int(), od = new_int();
    const value_unit_t from = U("°C"), to = U("°F"), deg = U("°"), grad = U("grad");
    bool exact = false;
    // Both calls read n/d = 100, so after the last successful attempt the outputs hold 100 ° in
    // grad, 100 * 10/9 = 1000/9.
    const int failures = klpx_test::for_each_alloc_failure([&] {
        return klp_unit_convert_rational(n.get(), d.get(), from, to, on.get(), od.get(), &exact) &&
               klp_unit_convert_rational(n.get(), d.get(), deg, grad, on.get(), od.get(), &exact);
    });
    EXPECT_GT(failures, 5);
    EXPECT_EQ(to_mpz(on.get()), 1000);
    EXPECT_EQ(to_mpz(od.get()), 9);
}

// ---------------------------------------------------------------------------
// Internal helpers

TEST(UnitSiRational, SplitsPiAndRefusesMisplacedOffsets) {
    IntPtr fn = new_int(), fd = new_int(), on = new_int(), od = new_int();
    bool exact = false;
    int32_t pi = 0;
    // (pi/180)^2 with pi kept apart: coefficient 1/32400 and pi power 2, exact, since sr
    // contributes no pi.
    ASSERT_TRUE(klp_unit_to_si_rational(U("°^2 sr^-1"), fn.get(), fd.get(), on.get(), od.get(), &exact, &pi));
    EXPECT_TRUE(exact);
    EXPECT_EQ(pi, 2);
    EXPECT_EQ(to_mpz(fn.get()), 1);
    EXPECT_EQ(to_mpz(fd.get()), 32400);
    // A null pi pointer asks for no split, so the degree comes back as its shortest decimal,
    // inexact.
    ASSERT_TRUE(klp_unit_to_si_rational(U("°"), fn.get(), fd.get(), on.get(), od.get(), &exact, nullptr));
    EXPECT_FALSE(exact);
    EXPECT_EQ(to_mpz(fn.get()), mpz_class("3490658503988659"));
    ASSERT_TRUE(klp_unit_to_si_rational(U("°F"), fn.get(), fd.get(), on.get(), od.get(), &exact, &pi));
    EXPECT_EQ(to_mpz(on.get()), 45967);
    EXPECT_EQ(to_mpz(od.get()), 180);
    // Binary prefixes stay exact powers of two: Ki~B^-2 has denominator 2^20.
    ASSERT_TRUE(klp_unit_to_si_rational(U("Ki~B^-2"), fn.get(), fd.get(), on.get(), od.get(), &exact, &pi));
    EXPECT_EQ(to_mpz(fd.get()), mpz_class(1) << 20);
    // Affine units inside products or powers, a currency and an unknown base id have no SI
    // rational.
    for (const char *bad : {"°C m", "°C^2", "°C^-1", "$USD", "#99999"}) {
        EXPECT_FALSE(klp_unit_to_si_rational(U(bad), fn.get(), fd.get(), on.get(), od.get(), &exact, &pi)) << bad;
    }
}

TEST(UnitSiRational, RationalHelpers) {
    IntPtr n = int_of(6), d = int_of(-4);
    // Reduction divides by the gcd and moves the sign to the numerator; zero becomes 0/1 with no
    // sign, a null numerator is accepted, and a zero or null denominator fails.
    ASSERT_TRUE(klpi::rat_reduce(n.get(), d.get()));
    EXPECT_EQ(to_mpz(n.get()), -3);
    EXPECT_EQ(to_mpz(d.get()), 2);
    IntPtr z = int_of(0), dz = int_of(-17);
    ASSERT_TRUE(klpi::rat_reduce(z.get(), dz.get()));
    EXPECT_FALSE(z->negative);
    EXPECT_EQ(to_mpz(dz.get()), 1);
    ASSERT_TRUE(klpi::rat_reduce(nullptr, dz.get()));
    IntPtr zero = int_of(0);
    EXPECT_FALSE(klpi::rat_reduce(n.get(), zero.get()));
    EXPECT_FALSE(klpi::rat_reduce(n.get(), nullptr));
    // Sums and products reduce; outputs may alias the inputs.
    IntPtr an = int_of(1), ad = int_of(6), bn = int_of(-1), bd = int_of(10);
    // 1/6 + -1/10 = 5/30 - 3/30 = 1/15, written over the first operand.
    ASSERT_TRUE(klpi::rat_add(an.get(), ad.get(), an.get(), ad.get(), bn.get(), bd.get()));
    EXPECT_EQ(to_mpz(an.get()), 1);
    EXPECT_EQ(to_mpz(ad.get()), 15);
    // b is passed as bd, bn, so it is inverted: 1/15 * 10/-1 = -2/3.
    ASSERT_TRUE(klpi::rat_mul(an.get(), ad.get(), an.get(), ad.get(), bd.get(), bn.get()));
    EXPECT_EQ(to_mpz(an.get()), -2);
    EXPECT_EQ(to_mpz(ad.get()), 3);
    // Null decimal strings give 0/1.
    ASSERT_TRUE(klpi::rat_set_decstr(an.get(), ad.get(), nullptr, nullptr));
    EXPECT_EQ(to_mpz(an.get()), 0);
    EXPECT_EQ(to_mpz(ad.get()), 1);
}

// ---------------------------------------------------------------------------
// Double factor and double conversion

TEST(UnitConvertFactor, PrefixFactorsAreCorrectlyRounded) {
    // Every SI prefix pair on m, m^2 and m^3, and binary against decimal.
    int checked = 0;
    // Prefix indices 0..24 on both sides at exponents 1..3; the exact ratio is 10^(e * (pa - pb))
    // and the double must be the nearest one.
    for (uint32_t a = 0; a <= 24; ++a) {
        for (uint32_t b = 0; b <= 24; ++b) {
            for (int e = 1; e <= 3; ++e) {
                value_unit_t ua = U("m"), ub = U("m");
                ua.components[0].prefix.id.si = a;
                ub.components[0].prefix.id.si = b;
                ua.components[0].exponent = ub.components[0].exponent = e;
                bool ok = false, affine = true;
                const double f = klp_unit_convert_factor(ua, ub, &ok, &affine);
                ASSERT_TRUE(ok);
                EXPECT_FALSE(affine);
                EXPECT_TRUE(si_oracle::is_nearest_double(f, prefix_ratio(ua, ub))) << a << " " << b << " " << e;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 25 * 25 * 3);
    const struct {
        const char *a, *b;
    } mixed[] = {{"k~b", "Ki~b"}, {"Yi~B", "k~B"}, {"Qi~B^3", "k~B^3"}, {"k~B^3", "Qi~B^3"}, {"Qi~B^100", "B^100"}, {"Ki~B m~s^-1", "B s^-1"}};
    for (const auto &m : mixed) {
        bool ok = false;
        const value_unit_t ua = U(m.a), ub = U(m.b);
        const double f = klp_unit_convert_factor(ua, ub, &ok, nullptr);
        const mpq_class want = prefix_ratio(ua, ub);
        // Past roughly the double range the call must fail and return 0.0.
        if (want > mpq_class(1e308) || want < mpq_class(1e-320)) {
            EXPECT_FALSE(ok) << m.a;
            EXPECT_EQ(f, 0.0);
        } else {
            ASSERT_TRUE(ok) << m.a;
            EXPECT_TRUE(si_oracle::is_nearest_double(f, want)) << m.a;
        }
    }
    // 10^-30 is the double nearest 1e-30.
    bool ok = false;
    EXPECT_EQ(klp_unit_convert_factor(U("q~m"), U("m"), &ok, nullptr), 1e-30);
}

TEST(UnitConvertFactor, AgreesWithTheExactRatioAndFlagsOffsets) {
    std::vector<value_unit_t> units;
    for (const char *text : kUnits) units.push_back(U(text));
    for (size_t i = 0; i < units.size(); ++i) {
        for (size_t j = 0; j < units.size(); ++j) {
            SCOPED_TRACE(std::string(kUnits[i]) + " -> " + kUnits[j]);
            const value_unit_t &a = units[i];
            const value_unit_t &b = units[j];
            bool ok = false, affine = false;
            const double f = klp_unit_convert_factor(a, b, &ok, &affine);
            // Three regimes: same bases convert by prefixes and report a's affine flag;
            // incompatible units fail with 0.0; otherwise affine is set if either side has an
            // offset.
            const bool prefix_only = same_bases(a, b);
            const bool compatible = klp_units_compatible(a, b);
            bool aff_a = false, aff_b = false;
            double off_a = 0, off_b = 0;
            klp_unit_to_si_factor(a, &aff_a, &off_a, nullptr);
            klp_unit_to_si_factor(b, &aff_b, &off_b, nullptr);
            if (prefix_only) {
                ASSERT_TRUE(ok);
                EXPECT_EQ(affine, aff_a);
                EXPECT_TRUE(si_oracle::is_nearest_double(f, prefix_ratio(a, b)));
                continue;
            }
            if (!compatible) {
                EXPECT_FALSE(ok);
                EXPECT_FALSE(affine);
                EXPECT_EQ(f, 0.0);
                continue;
            }
            EXPECT_EQ(affine, aff_a || aff_b);
            // A plain factor can only stand for the conversion when neither side has an offset or
            // both offsets are equal, so that they cancel.
            EXPECT_EQ(ok, !(aff_a || aff_b) || (aff_a && aff_b && off_a == off_b));
            if (!ok) {
                EXPECT_EQ(f, 0.0);
                continue;
            }
            const SiOracle fa = oracle_si(a, true), fb = oracle_si(b, true);
            mpq_class ratio = fa.factor / fb.factor;
            double want = ratio.get_d();
            // The oracle keeps pi apart, so unequal pi powers are multiplied back in with M_PI;
            // the relative tolerance covers that and the rounded factors.
            if (fa.pi != fb.pi) want *= std::pow(M_PI, fa.pi - fb.pi);
            EXPECT_NEAR(f, want, std::fabs(want) * 1e-14);
        }
    }
}

TEST(UnitConvertValue, FollowsTheFactorOrTheOffsets) {
    double out = 0;
    ASSERT_TRUE(klp_unit_convert_value(100, U("°C"), U("°F"), &out));
    // The double path rounds: 100 °C to °F gives 211.99999999999991, not 212, and that exact
    // double is pinned.
    EXPECT_EQ(out, 211.99999999999991);
    ASSERT_TRUE(klp_unit_convert_value(0, U("K"), U("°C"), &out));
    EXPECT_EQ(out, -273.15);
    ASSERT_TRUE(klp_unit_convert_value(2.5, U("°C"), U("°Re"), &out));
    // Réaumur is 4/5 of Celsius, so 2.5 °C is 2 °Re.
    EXPECT_EQ(out, 2.0);
    ASSERT_TRUE(klp_unit_convert_value(7.25, U("°F"), U("°F"), &out));
    EXPECT_EQ(out, 7.25);
    // A null output is allowed when the conversion succeeds.
    ASSERT_TRUE(klp_unit_convert_value(3, U("k~m"), U("m"), nullptr));
    EXPECT_FALSE(klp_unit_convert_value(1, U("°C"), U("ΔK"), &out));
    EXPECT_FALSE(klp_unit_convert_value(1, U("°C m"), U("K m"), &out));
    EXPECT_FALSE(klp_unit_convert_value(1, U("m"), U("s"), &out));
    value_unit_t bad = U("m");
    // Exponent 0 makes the unit invalid, even against itself.
    bad.components[0].exponent = 0;
    EXPECT_FALSE(klp_unit_convert_value(1, bad, bad, &out));

    // Across the unit table the double result stays close to the exact one.
    std::vector<value_unit_t> units;
    for (const char *text : kUnits) units.push_back(U(text));
    for (size_t i = 0; i < units.size(); ++i) {
        for (size_t j = 0; j < units.size(); ++j) {
            SCOPED_TRACE(std::string(kUnits[i]) + " -> " + kUnits[j]);
            const Expected e = oracle_convert(mpq_class(3, 2), units[i], units[j]);
            double v = 0;
            ASSERT_EQ(klp_unit_convert_value(1.5, units[i], units[j], &v), e.converts);
            if (!e.converts) continue;
            const double want = e.value.get_d();
            // The absolute part of the tolerance covers results near zero after offsets cancel.
            EXPECT_NEAR(v, want, (std::fabs(want) + 1000) * 1e-12);
        }
    }
}

// ---------------------------------------------------------------------------
// Rational text

// The text the printer must produce, or the negative result.
struct TextExpect {
    // code is the text length, or -1 for a negative value in a base that refuses signs and -2 for
    // a fraction with no finite expansion in the base.
    int code = 0;
    std::string text;
};

TextExpect oracle_text(const mpq_class &q, uint32_t base) {
    TextExpect t;
    const bool neg = q < 0;
    // Negatives are refused with -1 in bases 64 and 85.
    if (neg && (base == 64 || base == 85)) return {-1, ""};
    const mpz_class num = abs(q.get_num());
    const mpz_class &den = q.get_den();
    const mpz_class ip = num / den;
    mpz_class r = num % den;
    // Fraction digits: the least k with den | base^k, prime by prime.
    size_t k = 0;
    if (r != 0) {
        // Base 85 takes no fraction digits, so any fractional part gives -2.
        if (base == 85) return {-2, ""};
        mpz_class rest = den;
        // For each prime p with p^vb exactly dividing the base, the denominator's p^vd needs
        // ceil(vd / vb) digits; k is the largest count, so 1/8 in base 10 (vd 3, vb 1) needs 3.
        for (unsigned long p = 2; p <= base; ++p) {
            if (base % p != 0) continue;
            bool prime = true;
            for (unsigned long f = 2; f * f <= p; ++f) prime = prime && p % f != 0;
            if (!prime) continue;
            unsigned long vb = 0;
            for (unsigned long m = base; m % p == 0; m /= p) ++vb;
            const mpz_class pz = p;
            const size_t vd = mpz_remove(rest.get_mpz_t(), rest.get_mpz_t(), pz.get_mpz_t());
            k = std::max(k, (vd + vb - 1) / vb);
        }
        // A prime of the denominator that the base lacks leaves rest above 1: no finite expansion.
        if (rest != 1) return {-2, ""};
    }
    // Integer part from the shared reference printer, then k digits by long multiplication of the
    // remainder.
    t.text = (neg ? "-" : "") + klpx_test::reference_text(ip, base);
    if (r != 0) {
        t.text += '.';
        for (size_t i = 0; i < k; ++i) {
            r *= base;
            const mpz_class d = r / den;
            r %= den;
            t.text += klpx_test::reference_digit(d.get_ui(), base);
        }
    }
    t.code = static_cast<int>(t.text.size());
    return t;
}

// Sizes the buffer with klp_rational_str_bufsize unless bufsize is given, and pre-fills it with
// '#' so a missing NUL shows; on success the text plus NUL must fit the reported size.
int to_str(const mpz_class &n, const mpz_class &d, uint32_t base, std::string *out, size_t bufsize = 0,
           bool *exact = nullptr) {
    IntPtr in = int_of(n), id = int_of(d);
    const uint64_t size = klp_rational_str_bufsize(in.get(), id.get(), base);
    if (bufsize == 0) bufsize = size;
    std::vector<char> buf(bufsize, '#');
    bool ex = true;
    const int r = klp_rational_to_str(in.get(), id.get(), base, buf.data(), bufsize, &ex);
    if (exact != nullptr) *exact = ex;
    if (r >= 0) {
        EXPECT_LE(static_cast<uint64_t>(r) + 1, size);
        EXPECT_EQ(buf[r], '\0');
        *out = std::string(buf.data(), r);
    }
    return r;
}

TEST(RationalText, KnownTexts) {
    const struct {
        long n, d;
        uint32_t base;
        int code;
        const char *text;
    } cases[] = {
        {1, 8, 10, 5, "0.125"}, {-5, 2, 10, 4, "-2.5"}, {10, 1, 10, 2, "10"},     {1, 3, 10, -2, ""},
        {1, 3, 3, 3, "0.1"},    {1, 2, 85, -2, ""},     {-1, 2, 64, -1, ""},      {6, -4, 10, 4, "-1.5"},
        {0, -7, 10, 1, "0"},    {0, 5, 64, 1, "A"},     {0, 5, 85, 1, "!"},       {1, 2, 64, 3, "A.g"},
        {170, 2, 85, 2, "\"!"}, {1, 0, 10, -1, ""},     {-255, 16, 16, 4, "-f.f"}, {1, 1024, 2, 12, "0.0000000001"},
    };
    // Zero prints as the base's zero digit ('A' in base 64, '!' in base 85), the denominator's
    // sign moves to the front, and 1/0 is refused with -1.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d) + " base " + std::to_string(c.base));
        std::string text;
        bool exact = true;
        IntPtr in = int_of(c.n), id = int_of(c.d);
        char buf[64];
        const int r = klp_rational_to_str(in.get(), id.get(), c.base, buf, sizeof buf, &exact);
        EXPECT_EQ(r, c.code);
        // exact is true precisely when text was produced.
        EXPECT_EQ(exact, r >= 0);
        if (r >= 0) {
            EXPECT_STREQ(buf, c.text);
        }
    }
    // The buffer must hold the text and its NUL.
    std::string text;
    // -3 means the buffer is too small: 0.125 needs 6 bytes with its NUL, so 5 are refused.
    EXPECT_EQ(to_str(1, 8, 10, &text, 5), -3);
    EXPECT_EQ(to_str(1, 8, 10, &text, 6), 5);
    EXPECT_EQ(to_str(-5, 2, 10, &text, 4), -3);
    EXPECT_EQ(to_str(-5, 2, 10, &text, 5), 4);
    // One digit plus NUL fits in 2 bytes.
    EXPECT_EQ(to_str(7, 1, 10, &text, 2), 1);
}

TEST(RationalText, HugeDenominatorsAreJudgedByTheirPrimes) {
    // 1/10^8997 has 8997 fraction digits in base 10 (too long for 1025
    // bytes), terminates in base 20 with the same count, and has no
    // expansion in base 62 (5 does not divide 62).
    IntPtr one = int_of(1), den = int_of(1);
    ASSERT_TRUE(klp_int_mul_pow10(den.get(), 8997));
    std::vector<char> buf(9100);
    EXPECT_EQ(klp_rational_to_str(one.get(), den.get(), 10, buf.data(), 1025, nullptr), -3);
    EXPECT_EQ(klp_rational_to_str(one.get(), den.get(), 62, buf.data(), buf.size(), nullptr), -2);
    // Base 85 refuses any fraction, so this is -2 as well.
    EXPECT_EQ(klp_rational_to_str(one.get(), den.get(), 85, buf.data(), buf.size(), nullptr), -2);
    const int r = klp_rational_to_str(one.get(), den.get(), 10, buf.data(), buf.size(), nullptr);
    // "0." and 8997 digits, all zeros but the last, which is 1.
    ASSERT_EQ(r, 2 + 8997);
    EXPECT_EQ(std::string(buf.data(), 2), "0.");
    EXPECT_EQ(std::string(buf.data() + 2, 8996), std::string(8996, '0'));
    EXPECT_EQ(buf[r - 1], '1');
    // 1/(2^40 * 3^7) in base 6 = 2*3: max(ceil(40/1), ceil(7/1)) = 40 digits.
    IntPtr d6 = int_of(1);
    ASSERT_TRUE(klp_int_shl(d6.get(), 40));
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(klp_int_mul_u32(d6.get(), 3));
    const int r6 = klp_rational_to_str(one.get(), d6.get(), 6, buf.data(), buf.size(), nullptr);
    ASSERT_GT(r6, 2);
    EXPECT_EQ(r6, 2 + 40);
}

TEST(RationalText, RefusesBadArguments) {
    IntPtr n = int_of(1), d = int_of(8);
    char buf[32];
    bool exact = true;
    EXPECT_EQ(klp_rational_to_str(nullptr, d.get(), 10, buf, sizeof buf, &exact), -1);
    // exact is cleared even when a null argument refuses the call.
    EXPECT_FALSE(exact);
    EXPECT_EQ(klp_rational_to_str(n.get(), nullptr, 10, buf, sizeof buf, nullptr), -1);
    EXPECT_EQ(klp_rational_to_str(n.get(), d.get(), 10, nullptr, sizeof buf, nullptr), -1);
    // A one-byte buffer is refused as a bad argument, -1, not as too small.
    EXPECT_EQ(klp_rational_to_str(n.get(), d.get(), 10, buf, 1, nullptr), -1);
    for (uint32_t base : {0u, 1u, 63u, 65u, 84u, 86u, 1000u}) {
        EXPECT_EQ(klp_rational_to_str(n.get(), d.get(), base, buf, sizeof buf, nullptr), -1) << base;
        EXPECT_EQ(klp_rational_str_bufsize(n.get(), d.get(), base), 0u) << base;
        EXPECT_FALSE(klp_rational_base_valid(base));
    }
    EXPECT_EQ(klp_rational_str_bufsize(nullptr, d.get(), 10), 0u);
    EXPECT_EQ(klp_rational_str_bufsize(n.get(), nullptr, 10), 0u);
    // 1/8 in base 10 is sized at 10 bytes while the text needs 6: the size is an upper bound.
    EXPECT_EQ(klp_rational_str_bufsize(n.get(), d.get(), 10), 10u);
    IntPtr zero = int_of(0);
    // A zero denominator still gets a nonzero size.
    EXPECT_EQ(klp_rational_str_bufsize(n.get(), zero.get(), 10), 1u + 2 + 4);
}

TEST(RationalText, RandomValuesAgreeWithGmpInEveryBase) {
    // Fixed seed, so every run draws the same values.
    klpx_test::Rng rng(20240611);
    int printed = 0, refused = 0;
    for (uint32_t base : klpx_test::all_bases()) {
        // Prime factors of the base build terminating denominators.
        std::vector<unsigned long> primes;
        // Distinct primes of the base by trial division; dividing m down ends the loop at its
        // largest prime factor.
        for (unsigned long p = 2, m = base; m > 1; ++p) {
            if (m % p != 0) continue;
            primes.push_back(p);
            while (m % p == 0) m /= p;
        }
        for (int round = 0; round < 60; ++round) {
            mpz_class num = rng.bits(1 + rng.below(300));
            // Negative values only where the base can print a sign.
            if (rng.below(2) != 0 && base != 64 && base != 85) num = -num;
            mpz_class den = 1;
            for (unsigned long p : primes) {
                mpz_class pp;
                // Powers of the base's own primes below 40 give terminating denominators; one time
                // in five, 7 * 11 is mixed in, which terminates only in bases divisible by both.
                mpz_ui_pow_ui(pp.get_mpz_t(), p, rng.below(40));
                den *= pp;
            }
            if (rng.below(5) == 0) den *= 7 * 11;
            // An unreduced input, sometimes with a negative denominator.
            const mpz_class g = rng.bits(20) + 1;
            mpz_class n = num * g, d = den * g;
            if (rng.below(4) == 0) {
                n = -n;
                d = -d;
            }
            mpq_class q(num, den);
            q.canonicalize();
            SCOPED_TRACE(q.get_str() + " base " + std::to_string(base));
            const TextExpect want = oracle_text(q, base);
            std::string text;
            bool exact = false;
            const int r = to_str(n, d, base, &text, 0, &exact);
            ASSERT_EQ(r, want.code);
            EXPECT_EQ(exact, r >= 0);
            if (r >= 0) {
                EXPECT_EQ(text, want.text);
                ++printed;
            } else {
                ++refused;
            }
        }
    }
    EXPECT_GT(printed, 2500);
    EXPECT_GT(refused, 300);
}

TEST(RationalText, LongExpansionsAndAllocationFailure) {
    // 1/2^4000 has 4000 binary and 4000 decimal fraction digits.
    mpz_class d = mpz_class(1) << 4000;
    std::string text;
    ASSERT_EQ(to_str(1, d, 2, &text), 4002);
    EXPECT_EQ(text.back(), '1');
    ASSERT_EQ(to_str(3, d, 10, &text), 4002);
    // 3/2^4000 in base 10 compared digit by digit with the oracle.
    EXPECT_EQ(text, oracle_text(mpq_class(3, d), 10).text);

    IntPtr n = int_of(-5), dd = int_of(2);
    char buf[16];
    const int failures = klpx_test::for_each_alloc_failure([&] {
        const int r = klp_rational_to_str(n.get(), dd.get(), 10, buf, sizeof buf, nullptr);
        // Each attempt either fails with -1 or prints the whole "-2.5", length 4.
        EXPECT_TRUE(r == -1 || r == 4) << r;
        return r == 4;
    });
    EXPECT_GT(failures, 2);
    // The last, successful attempt leaves -5/2 printed in buf.
    EXPECT_STREQ(buf, "-2.5");
}

}  // namespace
