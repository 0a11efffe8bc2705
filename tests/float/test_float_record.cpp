// Float records: lifecycle, classes, setters and copies between precisions.
#include <gtest/gtest.h>

#include <cstring>

#include "float_oracle.h"
#include "klp_float.h"
#include "klp_float_impl.h"
#include "test_support.h"

using klpx_test::describe;
using klpx_test::FloatPtr;
using klpx_test::from_mpfr;
using klpx_test::Mp;
using klpx_test::new_float;
using klpx_test::Rand;
using klpx_test::same_value;

namespace {

class FloatRecord : public ::testing::Test {
protected:
    // Runs once for the whole suite, before its first test.
    static void SetUpTestSuite() { klpx_test::widen_mpfr_range(); }
};

TEST_F(FloatRecord, AllocationAndBuffers) {
    // A precision must lie in 1..32768; zero, negative and larger values give a null record
    // instead of a record.
    EXPECT_EQ(klp_float_alloc(0), nullptr);
    EXPECT_EQ(klp_float_alloc(-5), nullptr);
    EXPECT_EQ(klp_float_alloc(32769), nullptr);
    FloatPtr big = new_float(32768);
    ASSERT_TRUE(big);
    // Limbs are 64-bit words: 32768 / 64 = 512, and a 1-bit record still takes one whole word.
    EXPECT_EQ(big->_nlimbs, 512u);
    FloatPtr one = new_float(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->_nlimbs, 1u);
    EXPECT_EQ(one->_prec, 1u);
    EXPECT_TRUE(one->_heap);
    // A freshly allocated record reads as positive zero.
    EXPECT_TRUE(klp_float_is_zero(one.get()));
    EXPECT_FALSE(klp_float_is_neg(one.get()));
    // Freeing null is accepted, so a failed allocation can be passed to free as the lambda below
    // does.
    klp_float_free(nullptr);

    // The lambda reports whether the 100-bit allocation succeeded, so the helper can tell runs hit
    // by an injected failure from good ones.
    int failing = klpx_test::for_each_alloc_failure([] {
        klp_float_t *f = klp_float_alloc(100);
        bool ok = f != nullptr;
        klp_float_free(f);
        return ok;
    });
    EXPECT_EQ(failing, 2);

    // Caller storage: the buffer must hold the precision.
    klp_float_t rec;
    uint64_t words[3] = {7, 7, 7};
    // 129 bits need three words (two hold only 128), so a two-word buffer is refused.
    EXPECT_FALSE(klp_float_init_buf(&rec, 129, words, 2));
    EXPECT_EQ(words[0], 7u) << "a refused buffer is not touched";
    EXPECT_FALSE(klp_float_init_buf(&rec, 0, words, 3));
    EXPECT_FALSE(klp_float_init_buf(&rec, 64, nullptr, 3));
    // An accepted buffer is zeroed in full, including the top word that held 7.
    ASSERT_TRUE(klp_float_init_buf(&rec, 129, words, 3));
    EXPECT_EQ(words[2], 0u);
    EXPECT_FALSE(rec._heap);
    ASSERT_TRUE(klp_float_from_str(&rec, "-3.25", 10));
    char buf[64];
    // The returned count excludes the NUL: "-3.25e+0" is 8 characters.
    EXPECT_EQ(klp_float_to_str(&rec, buf, sizeof buf, 10), 8u);
    EXPECT_STREQ(buf, "-3.25e+0");
}

TEST_F(FloatRecord, ClassesAndSetters) {
    FloatPtr f = new_float(53);
    ASSERT_TRUE(klp_float_from_str(f.get(), "2.5", 10));
    EXPECT_TRUE(klp_float_is_regular(f.get()));
    // Setting NaN drops the sign, so NaN never reads as negative here.
    klp_float_set_nan(f.get());
    EXPECT_TRUE(klp_float_is_nan(f.get()));
    EXPECT_FALSE(klp_float_is_neg(f.get()));
    EXPECT_FALSE(klp_float_is_regular(f.get()));
    klp_float_set_inf(f.get(), true);
    EXPECT_TRUE(klp_float_is_inf(f.get()));
    EXPECT_TRUE(klp_float_is_neg(f.get()));
    klp_float_set_zero(f.get(), true);
    EXPECT_TRUE(klp_float_is_zero(f.get()));
    EXPECT_TRUE(klp_float_is_neg(f.get()));
    EXPECT_FALSE(klp_float_is_regular(f.get()));
    EXPECT_EQ(f->_d[0], 0u) << "a zero clears its words";
    // Each class test returns false on a null record rather than reading through it.
    for (auto test : {klp_float_is_nan, klp_float_is_inf, klp_float_is_zero, klp_float_is_neg, klp_float_is_regular}) {
        EXPECT_FALSE(test(nullptr));
    }
    // A regular value whose exponent is INT64_MIN is still regular.
    ASSERT_TRUE(klp_float_from_str(f.get(), "1", 10));
    // The value 1 is held as 0.5 * 2^_exp with _exp = 1; forcing the lowest exponent makes it
    // 2^(INT64_MIN - 1).
    f->_exp = INT64_MIN;
    EXPECT_TRUE(klp_float_is_regular(f.get()));
    char buf[128];
    // The printed binary exponent is one below _exp, here -9223372036854775809, which lies outside
    // int64.
    EXPECT_NE(klp_float_to_str(f.get(), buf, sizeof buf, 16), 0xFFFFFFFFu);
    EXPECT_STREQ(buf, "1p-9223372036854775809");
}

TEST_F(FloatRecord, CopyRoundsLikeMpfr) {
    Rand rnd(301);
    const int precs[] = {1, 2, 3, 11, 24, 53, 64, 65, 113, 237, 1000, 32768};
    for (int i = 0; i < 3000; ++i) {
        int ps = precs[rnd.below(12)], pd = precs[rnd.below(12)];
        // Pairs that involve 32768 bits are kept only on every 20th iteration, so the widest
        // precision is drawn far less often.
        if ((ps == 32768 || pd == 32768) && i % 20 != 0) continue;
        Mp x(ps), y(pd);
        rnd.value(x.get(), -100000, 100000);
        FloatPtr s = new_float(ps), d = new_float(pd);
        from_mpfr(x.get(), s.get());
        ASSERT_TRUE(klp_float_copy(d.get(), s.get()));
        mpfr_set(y.get(), x.get(), MPFR_RNDN);
        // The reference is MPFR's round-to-nearest-even copy of the same value into pd bits.
        ASSERT_TRUE(same_value(d.get(), y.get())) << ps << " -> " << pd << ": " << describe(x.get());
    }
}

TEST_F(FloatRecord, CopyEdgeCases) {
    struct Case {
        const char *in;  // 4-bit value, hex
        const char *out;  // 3-bit result, hex text
    };
    // 1.011b -> 1.10b (tie, up to even), 1.001b -> 1.00b (tie, kept even),
    // 1.111b -> 10.0b (carry raises the exponent).
    const Case cases[] = {{"0x1.6", "1.8p+0"}, {"0x1.2", "1p+0"}, {"0x1.e", "1p+1"}};
    // Each case drops exactly one bit. The output is hex, so 1.10b prints as 1.8 and 10.0b as
    // 1p+1.
    for (const Case &c : cases) {
        FloatPtr s = new_float(4), d = new_float(3);
        ASSERT_TRUE(klp_float_from_str(s.get(), c.in, 16));
        ASSERT_TRUE(klp_float_copy(d.get(), s.get()));
        char buf[64];
        klp_float_to_str(d.get(), buf, sizeof buf, 16);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    // There and back again.
    FloatPtr a = new_float(53), wide = new_float(113), back = new_float(53);
    ASSERT_TRUE(klp_float_from_str(a.get(), "0.1", 10));
    // Widening to 113 bits adds only zero bits, so narrowing back drops only zeros; the word and
    // the exponent must come back unchanged.
    ASSERT_TRUE(klp_float_copy(wide.get(), a.get()));
    ASSERT_TRUE(klp_float_copy(back.get(), wide.get()));
    EXPECT_EQ(back->_d[0], a->_d[0]);
    EXPECT_EQ(back->_exp, a->_exp);
    // Specials keep class and sign whatever the precisions.
    for (const char *t : {"nan", "inf", "-inf", "0", "-0"}) {
        ASSERT_TRUE(klp_float_from_str(a.get(), t, 10));
        ASSERT_TRUE(klp_float_copy(wide.get(), a.get()));
        EXPECT_EQ(klp_float_is_nan(wide.get()), klp_float_is_nan(a.get())) << t;
        EXPECT_EQ(klp_float_is_inf(wide.get()), klp_float_is_inf(a.get())) << t;
        EXPECT_EQ(klp_float_is_zero(wide.get()), klp_float_is_zero(a.get())) << t;
        EXPECT_EQ(klp_float_is_neg(wide.get()), klp_float_is_neg(a.get())) << t;
    }
    // Copying a record onto itself changes nothing.
    ASSERT_TRUE(klp_float_from_str(a.get(), "-7.75", 10));
    const uint64_t word = a->_d[0];
    // The source and the destination are the same record, so the copy must read all of its input
    // before it writes.
    EXPECT_TRUE(klp_float_copy(a.get(), a.get()));
    EXPECT_EQ(a->_d[0], word);
    EXPECT_EQ(a->_sign, -1);
    // A null destination or source makes the copy return false.
    EXPECT_FALSE(klp_float_copy(nullptr, a.get()));
    EXPECT_FALSE(klp_float_copy(a.get(), nullptr));
}

TEST_F(FloatRecord, CopyCarryAtTheEndsOfTheExponentRange) {
    // A 64-bit mantissa of all ones rounds up to 2^8 at 8 bits (a carry);
    // 0x8000...0001 rounds down (none).
    struct Case {
        // The record's fields, set directly: an exponent and a 64-bit mantissa.
        int64_t exp;
        uint64_t mant;
        bool carry_to_inf;
        int64_t want_exp;
        uint64_t want_mant;
    };
    // At INT64_MAX a carry would need exponent INT64_MAX + 1, so the result becomes an infinity of
    // the same sign. One below INT64_MAX, the carry still fits. At exponent 0, the carry turns 1 -
    // 2^-64 into 0x80 at exponent 1.
    const Case cases[] = {
        {INT64_MAX, ~uint64_t{0}, true, 0, 0},
        {INT64_MAX - 1, ~uint64_t{0}, false, INT64_MAX, 0x80},
        {INT64_MAX, 0x8000000000000001u, false, INT64_MAX, 0x80},
        // Above the lowest exponent lie the sentinels: its largest value
        // is the nearest one.
        {INT64_MIN, ~uint64_t{0}, false, INT64_MIN, 0xFF},
        {INT64_MIN, 0x8000000000000001u, false, INT64_MIN, 0x80},
        {KLP_FLOAT_EXP_INF + 1, ~uint64_t{0}, false, KLP_FLOAT_EXP_INF + 2, 0x80},
        {0, ~uint64_t{0}, false, 1, 0x80},
    };
    for (const Case &c : cases) {
        for (int sign : {1, -1}) {
            // With 64 bits the mantissa fills exactly one word, so each case's bits are written
            // whole.
            FloatPtr s = new_float(64), d = new_float(8);
            s->_sign = sign;
            s->_exp = c.exp;
            s->_d[0] = c.mant;
            ASSERT_TRUE(klp_float_copy(d.get(), s.get())) << c.exp;
            // The sign survives every case, including the overflow to infinity.
            EXPECT_EQ(klp_float_is_neg(d.get()), sign < 0) << c.exp;
            if (c.carry_to_inf) {
                EXPECT_TRUE(klp_float_is_inf(d.get())) << c.exp;
                continue;
            }
            ASSERT_TRUE(klp_float_is_regular(d.get())) << c.exp;
            EXPECT_EQ(d->_exp, c.want_exp) << c.exp;
            EXPECT_EQ(d->_d[0], c.want_mant) << c.exp;
        }
    }
}

TEST_F(FloatRecord, SettlingAtTheBottomOfTheExponentRange) {
    // The quantum of a record at the lowest exponent lies below 64 bits:
    // the value is left as it is instead of overflowing.
    FloatPtr f = new_float(53);
    f->_exp = INT64_MIN;
    // 1 << 52 is the top bit of a 53-bit mantissa, so the record is the regular value 0.5 *
    // 2^INT64_MIN.
    f->_d[0] = uint64_t{1} << 52;
    EXPECT_TRUE(klpf_float_settle_decimal(f.get(), "1.5"));
    EXPECT_EQ(f->_exp, INT64_MIN);
    EXPECT_EQ(f->_d[0], uint64_t{1} << 52);
}

TEST_F(FloatRecord, MantissaPacking) {
    FloatPtr f = new_float(100);
    klp_int_t *q = klp_int_alloc();
    // 25 hex digits make exactly 100 bits, the record's precision.
    ASSERT_TRUE(klp_int_from_str(q, "fedcba9876543210f0e1d2c3b", 16));
    klpf_store_mant(f.get(), q);
    // The low 16 hex digits go to word 0 and the remaining 9 go to word 1, right-aligned.
    EXPECT_EQ(f->_d[0], 0x6543210f0e1d2c3bull);
    EXPECT_EQ(f->_d[1], 0xfedcba987ull);
    klp_int_t *back = klp_int_alloc();
    // Bit 200 is set first so that the load has to replace the old content; merging into it would
    // leave that bit and break the comparison.
    ASSERT_TRUE(klp_int_setbit(back, 200));
    klpf_load_mant_bvint(f.get(), back);
    EXPECT_EQ(klp_int_cmp(back, q), 0);
    klp_int_free(q);
    klp_int_free(back);
}

}  // namespace
