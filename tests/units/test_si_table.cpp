// The generated SI conversion table checked against the committed data with
// exact arithmetic: every double is the one nearest the true factor, every
// rational and prime factorisation is exact, and the power-of-ten table and
// its rounding agree with GMP.
#include "klp_si_units_impl.h"
#include "si_data_oracle.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <gmp.h>
#include <gmpxx.h>
#ifdef KLPX_HAVE_MPFR
#include <mpfr.h>
#endif

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace si_oracle;

// Checks the generated unit conversion table with GMP, and with MPFR when KLPX_HAVE_MPFR is
// defined, against the committed data read through si_data_oracle.h. Lookups by id must land on
// that id's row. Rows without data must be the identity, and named rows must match the data in
// dimensions, pi power, reduced rational factor, nearest double and affine offset. The prime
// factorisation rows are multiplied back out, and the power-of-ten tables and the
// product-to-double routine are compared with exact rationals up to the overflow and subnormal
// limits. rational_of turns a pair of decimal strings into a canonical GMP rational so stored text
// can be compared with exact values.
mpq_class rational_of(const char *num, const char *den) {
    mpq_class q{mpz_class{num, 10}, mpz_class{den, 10}};
    q.canonicalize();
    return q;
}

// True when the denominator is positive and coprime to the numerator, so the sign sits on the
// numerator; because gcd(0, d) is d, a zero numerator passes only as 0/1.
bool is_reduced(const char *num, const char *den) {
    mpz_class n(num, 10), d(den, 10), g;
    mpz_gcd(g.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    return d > 0 && g == 1;
}


TEST(SiTable, RowsFollowTheUnitIndex) {
    // 330 rows in three blocks plus id 0: ids 100000..100263 fill rows 1..264, 200000..200039 rows
    // 265..304 and 300000..300024 rows 305..329, so 1 + 264 + 40 + 25 = 330.
    ASSERT_EQ(sizeof si_conv_table / sizeof si_conv_table[0], 330u);
    struct Case {
        value_base_unit_t id;
        int32_t row;
    } cases[] = {{0, 0},        {100000, 1},   {100263, 264}, {200000, 265}, {200039, 304}, {300000, 305},
                 {300024, 329}, {1, -1},       {99999, -1},   {100264, -1},  {200040, -1},  {300025, -1},
                 {900000, -1},  {900215, -1},  {0xFFFFFFFF, -1}};
    // Row -1 marks ids the lookup must reject: the neighbours just outside each block, ids in
    // blocks the table lacks, and the largest 32-bit value.
    for (const Case &c : cases) {
        const klp_si_conv_entry_t *row = klp_find_si_conv(c.id);
        if (c.row < 0) {
            EXPECT_EQ(row, nullptr) << c.id;
        } else {
            // ASSERT stops the test on a wrong row before row->base is read, which matters when
            // the lookup returned null.
            ASSERT_EQ(row, &si_conv_table[c.row]) << c.id;
            EXPECT_EQ(row->base, c.id);
        }
    }
}

TEST(SiTable, RowsWithoutDataAreCoherentAndDimensionless) {
    for (uint32_t i = 0; i < 330; ++i) {
        const klp_si_conv_entry_t &r = si_conv_table[i];
        // Only ids 100000..100263 carry data; id 0 and the two higher blocks must read as factor 1
        // both as double and text, exact, not affine, with no pi coefficient and all seven
        // dimension exponents zero.
        if (r.base >= 100000 && r.base <= 100263) continue;
        EXPECT_EQ(r.to_si_factor, 1.0);
        EXPECT_STREQ(r.factor_num, "1");
        EXPECT_STREQ(r.factor_den, "1");
        EXPECT_TRUE(r.exact);
        EXPECT_FALSE(r.is_affine);
        EXPECT_EQ(r.pi_num, nullptr);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(r.dims[k], 0);
    }
}


TEST(SiTable, NamedRowsMatchTheDataExactly) {
    // One oracle entry per named row, so the loop visits each of the 264 data rows once.
    ASSERT_EQ(data().size(), 264u);
    for (const auto &[id, d] : data()) {
        SCOPED_TRACE(id);
        const klp_si_conv_entry_t *r = klp_find_si_conv(id);
        ASSERT_NE(r, nullptr);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(r->dims[k], d.dims[k]);
        EXPECT_EQ(r->pi_pow, d.pi);
        EXPECT_TRUE(is_reduced(r->factor_num, r->factor_den));
        if (d.pi != 0) {
            // True factor c * pi^p: the coefficient is stored exactly, the
            // rational is the shortest decimal of the double.
            ASSERT_NE(r->pi_num, nullptr);
            EXPECT_EQ(rational_of(r->pi_num, r->pi_den), d.factor);
            EXPECT_FALSE(r->exact);
#ifdef KLPX_HAVE_MPFR
            // The double must equal the oracle's MPFR value of c * pi^p; without MPFR only the
            // coefficient and the rational are checked.
            EXPECT_EQ(r->to_si_factor, pi_form_double(d.factor, d.pi));
#endif
            EXPECT_EQ(rational_of(r->factor_num, r->factor_den), exact_from_text(shortest(r->to_si_factor)));
        } else {
            EXPECT_EQ(r->pi_num, nullptr);
            // Without pi, exact mirrors the data's approx flag and the stored rational is the true
            // factor, whose nearest double must be the stored one.
            EXPECT_EQ(r->exact, !d.approx);
            EXPECT_EQ(rational_of(r->factor_num, r->factor_den), d.factor);
            EXPECT_TRUE(is_nearest_double(r->to_si_factor, d.factor)) << r->to_si_factor;
            // An approximate factor must survive a round trip: the shortest decimal of its double
            // reads back as the data value itself.
            if (d.approx) {
                EXPECT_EQ(exact_from_text(shortest(r->to_si_factor)), d.factor);
            }
        }
        EXPECT_EQ(r->is_affine, d.affine);
        // Checked for every row, so rows without an offset must store it as 0/1, the only reduced
        // form of zero.
        EXPECT_EQ(rational_of(r->offset_num, r->offset_den), d.offset);
        EXPECT_TRUE(is_reduced(r->offset_num, r->offset_den));
        if (d.affine) {
            EXPECT_TRUE(is_nearest_double(r->affine_offset, d.offset));
        } else {
            // Non-affine rows hold a zero double offset, not an unused leftover.
            EXPECT_EQ(r->affine_offset, 0.0);
        }
    }
}

TEST(SiTable, TellingRows) {
    // Spot checks by id; each lookup is dereferenced unchecked, so a row absent from the table
    // crashes the test rather than failing it.
    const klp_si_conv_entry_t *deg = klp_find_si_conv(100032);
    // The degree's rational is its double's shortest decimal, 0.017453292519943295, reduced by 5
    // to a denominator of 2*10^17, while pi_num/pi_den keep the exact 1/180.
    EXPECT_STREQ(deg->factor_num, "3490658503988659");
    EXPECT_STREQ(deg->factor_den, "200000000000000000");
    EXPECT_STREQ(deg->pi_num, "1");
    EXPECT_STREQ(deg->pi_den, "180");
    // The lambert is 10000/pi: computed from pi itself, not 10000 / M_PI.
    const klp_si_conv_entry_t *lmb = klp_find_si_conv(100244);
    EXPECT_EQ(lmb->pi_pow, -1);
    // The row's double differs from 10000 / M_PI, and the hex literal pins the exact bits.
    EXPECT_NE(lmb->to_si_factor, 10000 / M_PI);
    EXPECT_EQ(lmb->to_si_factor, 0x1.8de329e04d143p+11);
    const klp_si_conv_entry_t *torr = klp_find_si_conv(100065);
    // 101325/760 reduced by 5.
    EXPECT_STREQ(torr->factor_num, "20265");
    EXPECT_STREQ(torr->factor_den, "152");
    const klp_si_conv_entry_t *delisle = klp_find_si_conv(100153);
    // Delisle counts downwards, so its factor is negative; its offset 7463/20 is 373.15.
    EXPECT_LT(delisle->to_si_factor, 0.0);
    EXPECT_STREQ(delisle->offset_num, "7463");
    EXPECT_STREQ(delisle->offset_den, "20");
    const klp_si_conv_entry_t *fahrenheit = klp_find_si_conv(100062);
    // 45967/180 is 255.3722..., stored as a reduced fraction since it has no finite decimal.
    EXPECT_STREQ(fahrenheit->offset_num, "45967");
    EXPECT_STREQ(fahrenheit->offset_den, "180");
}

TEST(SiTable, KindTable) {
    // Kind slot and weight expected for each kind name in the data; angle^2 shares the angle slot
    // with weight 2, and the name '-' means the id must have no kind row.
    std::map<std::string, std::pair<uint32_t, int32_t>> slot = {
        {"bit", {0, 1}},  {"byte", {1, 1}}, {"angle", {2, 1}}, {"angle^2", {2, 2}}, {"neper", {3, 1}},
        {"decibel", {4, 1}}, {"pH", {5, 1}},  {"NTU", {6, 1}},   {"FNU", {7, 1}},     {"FTU", {8, 1}},
        {"FAU", {9, 1}},  {"JTU", {10, 1}}, {"PSU", {11, 1}},  {"interval", {12, 1}}};
    size_t with_kind = 0;
    for (const auto &[id, d] : data()) {
        const klpi_kind_entry_t *found = nullptr;
        // The whole table is scanned rather than stopping at the first match, so a second row for
        // the same id is reported.
        for (const auto &row : klpi_kind_table)
            if (row.base == id) {
                EXPECT_EQ(found, nullptr) << "two kind rows for " << id;
                found = &row;
            }
        if (d.kind == "-") {
            EXPECT_EQ(found, nullptr) << id;
            continue;
        }
        ++with_kind;
        ASSERT_NE(found, nullptr) << id;
        // slot.at throws for a kind name not in the map, which fails the test.
        EXPECT_EQ(found->kind, slot.at(d.kind).first) << id;
        EXPECT_EQ(found->weight, slot.at(d.kind).second) << id;
    }
    // Pins how many named rows carry a kind.
    EXPECT_EQ(with_kind, 28u);
}

TEST(SiTable, PrimeFactorisationsAreExact) {
    // The prime array has fixed capacity; only the first klpi_si_prime_count entries are used and
    // checked.
    ASSERT_LE(klpi_si_prime_count, klpi_si_prime_slots);
    // The first two primes are 2 and 5, the prime factors of ten.
    EXPECT_EQ(klpi_si_primes[0], 2u);
    EXPECT_EQ(klpi_si_primes[1], 5u);
    for (uint32_t i = 0; i < klpi_si_prime_count; ++i) {
        mpz_class p(std::to_string(klpi_si_primes[i]));
        // mpz_probab_prime_p with 30 rounds returns 2 for prime, 1 for probably prime and 0 for
        // composite.
        EXPECT_GT(mpz_probab_prime_p(p.get_mpz_t(), 30), 0) << klpi_si_primes[i];
    }
    for (uint32_t i = 0; i < 330; ++i) {
        const klp_si_conv_entry_t &r = si_conv_table[i];
        const klpi_exact_row_t &e = klpi_si_exact_rows[i];
        SCOPED_TRACE(r.base);
        // A factorisation exists exactly for exact factors and for pi rows, whose coefficient is
        // exact although their double is not.
        EXPECT_EQ(e.known, r.exact || r.pi_num != nullptr);
        if (!e.known) continue;
        // Starts from the row's sign and applies prime^exp for each term in the slice [first,
        // first + count) of the shared term array; a negative exponent divides.
        mpq_class product(e.sign);
        for (uint32_t t = 0; t < e.count; ++t) {
            const klpi_prime_term_t &term = klpi_si_prime_terms[e.first + t];
            mpz_class pw;
            mpz_ui_pow_ui(pw.get_mpz_t(), klpi_si_primes[term.prime], static_cast<unsigned long>(std::abs(term.exp)));
            product *= term.exp > 0 ? mpq_class(pw) : mpq_class(1, pw);
        }
        // Pi rows factorise the coefficient, all other rows the factor itself.
        const mpq_class expected = r.pi_num ? rational_of(r.pi_num, r.pi_den) : rational_of(r.factor_num, r.factor_den);
        EXPECT_EQ(product, expected);
    }
}

// Exact 10^n for either sign of n, as an integer or its reciprocal.
mpq_class pow10_exact(int n) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(std::abs(n)));
    return n >= 0 ? mpq_class(p) : mpq_class(1, p);
}

// Exact 2^n by shifting 1 left by |n| bits, inverted for negative n.
mpq_class pow2_exact(long n) {
    mpz_class p(1);
    p <<= static_cast<mp_bitcnt_t>(std::abs(n));
    return n >= 0 ? mpq_class(p) : mpq_class(1, p);
}

TEST(SiTable, PowersOfTenAreTruncatedExactly) {
    // Each row holds 10^n as mant * 2^(e2 - 64) with a 64-bit mantissa.
    for (int n = klpi_pow10_min; n <= klpi_pow10_max; ++n) {
        const klpi_pow10_t &row = klpi_pow10_table[n - klpi_pow10_min];
        // Top bit set: the mantissa is normalised and uses all 64 bits.
        ASSERT_GE(row.mant, uint64_t{1} << 63) << n;
        mpz_class mant(std::to_string(row.mant));
        const mpq_class value = mpq_class(mant) * pow2_exact(static_cast<long>(row.e2) - 64);
        const mpq_class next = mpq_class(mant + 1) * pow2_exact(static_cast<long>(row.e2) - 64);
        const mpq_class ten = pow10_exact(n);
        // Truncation, not rounding: the stored value may not exceed 10^n and the next mantissa
        // must exceed it.
        EXPECT_TRUE(value <= ten && ten < next) << n;
        // inexact is set precisely when truncation dropped bits; for negative n it must always be
        // set, since 10^n then has a factor of 5 in its denominator.
        EXPECT_EQ(row.inexact, value != ten) << n;
    }
}

TEST(SiTable, ScaledPowersOfTenRoundCorrectly) {
    // Runs past the double range on both sides, since the scaled form keeps its binary exponent
    // apart from the mantissa.
    for (int n = -340; n <= 340; ++n) {
        const klpi_scaled_t s = klpi_scaled_pow10(n);
        // m stays nonzero even where 10^n alone would overflow or underflow a double.
        ASSERT_NE(s.m, 0.0);
        // m * 2^e2 with 53-bit m is the nearest such value to 10^n.
        const mpq_class got = mpq_class(s.m) * pow2_exact(s.e2);
        const mpq_class ten = pow10_exact(n);
        // The allowed error is half of 2^(e2 - 53), half a unit in the last of 53 mantissa bits at
        // that scale.
        const mpq_class ulp = pow2_exact(static_cast<long>(s.e2) - 53);
        EXPECT_LE(abs(got - ten), ulp / 2) << n;
    }
    // Every power of ten that a double holds comes out as the compiler's own
    // literal, subnormals included.
    for (int n = -323; n <= 308; ++n) {
        // A product of one with only its decimal exponent set stands for 10^n; strtod of the
        // literal is the reference rounding, from the subnormal 1e-323 to 1e308.
        klpi_si_product_t p = klpi_si_product_one();
        p.dec = n;
        double d = 0.0;
        ASSERT_TRUE(klpi_si_product_to_double(p, &d)) << n;
        EXPECT_EQ(d, std::strtod(("1e" + std::to_string(n)).c_str(), nullptr)) << n;
    }
}

TEST(SiTable, PowerOfTenTimesPowerOfTwoRoundsOnce) {
    // Against GMP: the double nearest 10^d * 2^b, into the subnormal range.
    const int cases[][2] = {{-310, 0},  {-300, -40}, {-320, 10}, {300, 20},   {-30, -1000},
                            {3, 1010},  {-308, -10}, {1, -1074}, {0, -1075},  {0, -1074},
                            {-1, 3},    {30, 30},    {-324, 0},  {309, 0},    {200, 400}};
    for (const auto &c : cases) {
        klpi_si_product_t p = klpi_si_product_one();
        p.dec = c[0];
        p.bin = c[1];
        double d = 0.0;
        // ok is false when the result would round to infinity or to zero.
        const bool ok = klpi_si_product_to_double(p, &d);
        const mpq_class exact = pow10_exact(c[0]) * pow2_exact(c[1]);
        // The largest double; one unit in its last place is 2^(1023 - 52), so half of it, 2^(1023
        // - 53), above it is the tie that rounds to infinity.
        const double huge = 1.7976931348623157e308;
        const mpq_class limit = mpq_class(huge) + pow2_exact(1023 - 53);  // rounds to infinity from here
        // Half the smallest subnormal 2^-1074; the exact tie rounds to even, which is zero.
        const mpq_class tiny = pow2_exact(-1075);                         // rounds to zero up to here
        // Both limits are inclusive: {0, -1075} must fail while {0, -1074} gives the smallest
        // subnormal and {1, -1074} ten times it.
        if (exact >= limit || exact <= tiny) {
            EXPECT_FALSE(ok) << c[0] << " " << c[1];
        } else {
            ASSERT_TRUE(ok) << c[0] << " " << c[1];
            EXPECT_TRUE(is_nearest_double(d, exact)) << c[0] << " " << c[1] << " " << d;
        }
    }
}

}  // namespace
