// Big-integer records and arithmetic, checked against GMP.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "int_oracle.h"
#include "klp_int.h"
#include "klp_int_impl.h"
#include "test_support.h"

using klpx_test::IntPtr;
using klpx_test::is_canonical;
using klpx_test::make_int;
using klpx_test::new_int;
using klpx_test::to_mpz;

namespace {

// Random operands of up to `max_limbs` limbs: uniform bits and long runs of
// ones and zeros (which reach carries and borrows across many limbs).
class RandomInts {
public:
    // Each test passes its own fixed seed, so a failing iteration comes back on every run with the
    // same operands.
    explicit RandomInts(unsigned long seed) : rng_(seed) {}
    // Picks a limb count in [0, max_limbs], then trims up to 31 bits off the top. For example, 3
    // limbs with 5 trimmed gives 91 bits. The result therefore stays below 2^(32 x max_limbs),
    // which is kLimit when max_limbs is 1024. `runs` sets the top bit, while uniform `bits` may
    // come out shorter.
    mpz_class magnitude(unsigned max_limbs) {
        unsigned long limbs = rng_.below(max_limbs + 1);
        unsigned long bits = limbs * 32;
        if (bits == 0) return 0;
        bits -= rng_.below(32);
        return rng_.below(2) == 0 ? rng_.bits(bits) : rng_.runs(bits);
    }
    // Negates half of the draws; a zero magnitude stays zero, since GMP has no signed zero.
    mpz_class signed_value(unsigned max_limbs) {
        mpz_class z = magnitude(max_limbs);
        return rng_.below(2) == 0 ? mpz_class(-z) : z;
    }
    unsigned long below(unsigned long n) { return rng_.below(n); }

private:
    klpx_test::Rng rng_;
};

// Sizes that visit the small, middle and capped ranges.
unsigned pick_size(RandomInts &r) {
    // Indexed by below(8), so each of the eight sizes is equally likely. 1024 limbs x 32 bits is
    // exactly the 32768-bit cap.
    static const unsigned sizes[] = {1, 2, 3, 5, 16, 64, 300, 1024};
    return sizes[r.below(8)];
}

mpz_class pow2(unsigned long e) {
    mpz_class z = 1;
    return z << e;
}

// Every success check below compares a result's magnitude with this value, as in `ok == (sum <
// kLimit)`.
const mpz_class kLimit = pow2(32768);  // first magnitude that does not fit

// ---------------------------------------------------------------- records ---

TEST(IntRecord, HeapRecordGrowsByDoublingUpToTheCap) {
    // A fresh heap record owns no limbs and still reads as zero.
    IntPtr n = new_int();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->nlimbs, 0u);
    EXPECT_EQ(n->limbs, nullptr);
    EXPECT_TRUE(n->heap);
    EXPECT_TRUE(klp_int_is_zero(n.get()));
    // The first growth of a heap record gives it 8 limbs, even for a one-limb value.
    ASSERT_TRUE(klp_int_from_uint32(n.get(), 1));
    EXPECT_EQ(n->nlimbs, 8u);
    uint32_t expected = 8;
    // Setting bit 32 x i needs i + 1 limbs, so the capacity doubles the first time that need
    // passes it. For example, bit 256 needs 9 limbs, which raises 8 to 16. One doubling per step
    // is enough because the need grows by one limb each time.
    for (int bit = 0; bit < 32768; bit += 32) {
        ASSERT_TRUE(klp_int_setbit(n.get(), bit));
        if (static_cast<uint32_t>(bit / 32 + 1) > expected) expected *= 2;
        ASSERT_EQ(n->nlimbs, expected) << bit;
    }
    EXPECT_EQ(n->nlimbs, 1024u);
    // Bit 32767 is the last bit the cap can hold; bits 32768 and -1 are refused.
    EXPECT_TRUE(klp_int_setbit(n.get(), 32767));
    EXPECT_FALSE(klp_int_setbit(n.get(), 32768));
    EXPECT_FALSE(klp_int_setbit(n.get(), -1));
    // Doubling 2^32767 would need a 1025th limb.
    IntPtr top = new_int();
    ASSERT_TRUE(klp_int_setbit(top.get(), 32767));
    mpz_class before = to_mpz(top.get());
    EXPECT_FALSE(klp_int_shl(top.get(), 1));
    EXPECT_EQ(to_mpz(top.get()), before) << "a refused shift leaves the value";
    // Adding the record to itself and doubling by multiplication each need a 1025th limb, and both
    // must leave the value as it was.
    EXPECT_FALSE(klp_int_add(top.get(), top.get(), top.get()));
    EXPECT_FALSE(klp_int_mul_u32(top.get(), 2));
    EXPECT_EQ(to_mpz(top.get()), before);
}

TEST(IntRecord, CallerStorageNeverGrows) {
    uint32_t one[1] = {0};
    // The aggregate gives the limb array, its capacity, the used count, the sign and the heap flag
    // in that order. With the heap flag false, the record must never reallocate.
    klp_int_t small = {one, 1, 0, false, false, {0, 0}};
    EXPECT_FALSE(klp_int_from_uint32(&small, 7)) << "a machine integer needs two limbs";
    EXPECT_TRUE(klp_int_from_uint32(&small, 0));

    uint32_t two[2] = {0, 0};
    klp_int_t rec = {two, 2, 0, false, false, {0, 0}};
    // UINT64_MAX fills both limbs with ones, so any carry out of them has nowhere to go.
    ASSERT_TRUE(klp_int_from_uint64(&rec, 0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(rec.nused, 2u);
    EXPECT_FALSE(klp_int_add_u32(&rec, 1)) << "the carry needs a third limb";
    EXPECT_EQ(to_mpz(&rec), mpz_class("18446744073709551615")) << "value kept after the refusal";
    EXPECT_FALSE(klp_int_shl(&rec, 1));
    EXPECT_FALSE(klp_int_setbit(&rec, 64));
    // A refusal keeps the caller's array and its capacity; nothing is swapped in.
    EXPECT_EQ(rec.limbs, two);
    EXPECT_EQ(rec.nlimbs, 2u);
    // The value is still all ones. Shifting right by one clears bit 63, which leaves room for the
    // left shift that follows.
    EXPECT_TRUE(klp_int_setbit(&rec, 63));
    klp_int_shr(&rec, 1);
    EXPECT_TRUE(klp_int_shl(&rec, 1)) << "fits again";
}

TEST(IntRecord, FreeReleasesLimbsOnlyOfHeapRecords) {
    // A record from klp_int_alloc that the caller pointed at its own array:
    // freeing it must not hand the array to free() (the sanitizer build
    // reports that as an invalid free).
    uint32_t storage[4] = {5, 0, 0, 0};
    klp_int_t *n = klp_int_alloc();
    ASSERT_NE(n, nullptr);
    n->limbs = storage;
    n->nlimbs = 4;
    n->nused = 1;
    // With the heap flag cleared, klp_int_free must release only the record and leave `storage`
    // alone.
    n->heap = false;
    klp_int_free(n);
    // A null record is accepted by klp_int_free.
    klp_int_free(nullptr);
}

TEST(IntRecord, CopyZeroNormAndSanity) {
    IntPtr a = make_int(mpz_class("-123456789012345678901234567890"));
    IntPtr b = new_int();
    ASSERT_TRUE(klp_int_copy(b.get(), a.get()));
    EXPECT_EQ(to_mpz(b.get()), to_mpz(a.get()));
    // Copying a record onto itself succeeds.
    EXPECT_TRUE(klp_int_copy(b.get(), b.get()));
    EXPECT_FALSE(klp_int_copy(nullptr, a.get()));
    EXPECT_FALSE(klp_int_copy(b.get(), nullptr));

    uint32_t one[1];
    klp_int_t tiny = {one, 1, 0, false, false, {0, 0}};
    // The 30-digit value needs four limbs, but `tiny` has one, so the copy is refused.
    EXPECT_FALSE(klp_int_copy(&tiny, a.get()));
    IntPtr zero = new_int();
    EXPECT_TRUE(klp_int_copy(&tiny, zero.get())) << "a zero needs no limbs";

    uint32_t raw[4] = {7, 0, 0, 0};
    // The used count says 4, but only the lowest limb is non-zero. Normalising drops the three
    // zero limbs and returns the new count, 1.
    klp_int_t padded = {raw, 4, 4, false, false, {0, 0}};
    EXPECT_EQ(klp_int_norm(&padded), 1u);
    // Zeroing also clears the sign flag of the formerly negative value.
    klp_int_zero(a.get());
    EXPECT_TRUE(klp_int_is_zero(a.get()));
    EXPECT_FALSE(a->negative);
    // A null record counts as zero.
    EXPECT_TRUE(klp_int_is_zero(nullptr));

    // Malformed records are refused by the signed operations.
    klp_int_t bad = {raw, 2, 3, false, false, {0, 0}};
    IntPtr dst = new_int();
    EXPECT_FALSE(klp_int_add(dst.get(), &bad, b.get()));
    EXPECT_FALSE(klp_int_mul(dst.get(), b.get(), &bad));
    // This record claims a capacity of 5 but has no limb array.
    klp_int_t nolimbs = {nullptr, 5, 0, false, false, {0, 0}};
    EXPECT_FALSE(klp_int_gcd(dst.get(), &nolimbs, b.get()));
    IntPtr r = new_int();
    EXPECT_FALSE(klp_int_divrem(dst.get(), r.get(), b.get(), &bad));
}

// ------------------------------------------------------ machine integers ---

TEST(IntMachine, FromEveryWidthIsExact) {
    IntPtr n = new_int();
    // -4294967296 is -2^32: a zero low limb under a set second limb, which checks that the
    // conversion does not trim a limb it still needs.
    const int64_t s64[] = {0, 1, -1, INT64_MIN, INT64_MAX, INT32_MIN, -4294967296LL};
    for (int64_t v : s64) {
        ASSERT_TRUE(klp_int_from_int64(n.get(), v));
        // Expected values go through decimal text because mpz_class has no portable constructor
        // from a 64-bit integer.
        EXPECT_EQ(to_mpz(n.get()), mpz_class(std::to_string(v))) << v;
        EXPECT_TRUE(is_canonical(n.get()));
    }
    ASSERT_TRUE(klp_int_from_uint64(n.get(), UINT64_MAX));
    EXPECT_EQ(to_mpz(n.get()), mpz_class("18446744073709551615"));
    ASSERT_TRUE(klp_int_from_int32(n.get(), INT32_MIN));
    EXPECT_EQ(to_mpz(n.get()), mpz_class("-2147483648"));
    ASSERT_TRUE(klp_int_from_int16(n.get(), INT16_MIN));
    EXPECT_EQ(to_mpz(n.get()), -32768);
    ASSERT_TRUE(klp_int_from_int8(n.get(), INT8_MIN));
    EXPECT_EQ(to_mpz(n.get()), -128);
    ASSERT_TRUE(klp_int_from_uint16(n.get(), 65535));
    EXPECT_EQ(to_mpz(n.get()), 65535);
    ASSERT_TRUE(klp_int_from_uint8(n.get(), 255));
    EXPECT_EQ(to_mpz(n.get()), 255);
    ASSERT_TRUE(klp_int_from_uint32(n.get(), 0));
    // Zero is stored with no used limbs.
    EXPECT_EQ(n->nused, 0u);
    EXPECT_FALSE(klp_int_from_uint64(nullptr, 1));
}

// One decimal value plus, for each target width (in the order u64, s64, u32, s32, u16, s16, u8,
// s8), whether converting to it must succeed.
struct RangeCase {
    const char *value;
    bool u64, s64, u32, s32, u16, s16, u8, s8;
};

TEST(IntMachine, ToEveryWidthAcceptsExactlyItsRange) {
    // The rows cover each width's minimum and maximum and the values just outside them, for
    // example 127/128 and -128/-129 for int8_t.
    const RangeCase cases[] = {
        {"0", 1, 1, 1, 1, 1, 1, 1, 1},
        {"127", 1, 1, 1, 1, 1, 1, 1, 1},
        {"128", 1, 1, 1, 1, 1, 1, 1, 0},
        {"-128", 0, 1, 0, 1, 0, 1, 0, 1},
        {"-129", 0, 1, 0, 1, 0, 1, 0, 0},
        {"255", 1, 1, 1, 1, 1, 1, 1, 0},
        {"256", 1, 1, 1, 1, 1, 1, 0, 0},
        {"32767", 1, 1, 1, 1, 1, 1, 0, 0},
        {"32768", 1, 1, 1, 1, 1, 0, 0, 0},
        {"-32768", 0, 1, 0, 1, 0, 1, 0, 0},
        {"-32769", 0, 1, 0, 1, 0, 0, 0, 0},
        {"65535", 1, 1, 1, 1, 1, 0, 0, 0},
        {"65536", 1, 1, 1, 1, 0, 0, 0, 0},
        {"2147483647", 1, 1, 1, 1, 0, 0, 0, 0},
        {"2147483648", 1, 1, 1, 0, 0, 0, 0, 0},
        {"-2147483648", 0, 1, 0, 1, 0, 0, 0, 0},
        {"-2147483649", 0, 1, 0, 0, 0, 0, 0, 0},
        {"4294967295", 1, 1, 1, 0, 0, 0, 0, 0},
        {"4294967296", 1, 1, 0, 0, 0, 0, 0, 0},
        {"9223372036854775807", 1, 1, 0, 0, 0, 0, 0, 0},
        {"9223372036854775808", 1, 0, 0, 0, 0, 0, 0, 0},
        {"-9223372036854775808", 0, 1, 0, 0, 0, 0, 0, 0},
        {"-9223372036854775809", 0, 0, 0, 0, 0, 0, 0, 0},
        {"18446744073709551615", 1, 0, 0, 0, 0, 0, 0, 0},
        {"18446744073709551616", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const RangeCase &c : cases) {
        mpz_class z(c.value);
        IntPtr n = make_int(z);
        SCOPED_TRACE(c.value);
        // 77 is a sentinel; it must survive any refused conversion.
        uint64_t u64 = 77;
        int64_t s64 = 77;
        uint32_t u32 = 77;
        int32_t s32 = 77;
        uint16_t u16 = 77;
        int16_t s16 = 77;
        uint8_t u8 = 77;
        int8_t s8 = 77;
        EXPECT_EQ(klp_int_to_uint64(n.get(), &u64), c.u64);
        EXPECT_EQ(klp_int_to_int64(n.get(), &s64), c.s64);
        EXPECT_EQ(klp_int_to_uint32(n.get(), &u32), c.u32);
        EXPECT_EQ(klp_int_to_int32(n.get(), &s32), c.s32);
        EXPECT_EQ(klp_int_to_uint16(n.get(), &u16), c.u16);
        EXPECT_EQ(klp_int_to_int16(n.get(), &s16), c.s16);
        EXPECT_EQ(klp_int_to_uint8(n.get(), &u8), c.u8);
        EXPECT_EQ(klp_int_to_int8(n.get(), &s8), c.s8);
        // Accepted values come out exactly, refused ones leave *out alone.
        EXPECT_EQ(mpz_class(std::to_string(u64)), c.u64 ? z : mpz_class(77));
        EXPECT_EQ(mpz_class(std::to_string(s64)), c.s64 ? z : mpz_class(77));
        EXPECT_EQ(mpz_class(std::to_string(u32)), c.u32 ? z : mpz_class(77));
        EXPECT_EQ(mpz_class(std::to_string(s32)), c.s32 ? z : mpz_class(77));
        EXPECT_EQ(mpz_class(std::to_string(u16)), c.u16 ? z : mpz_class(77));
        EXPECT_EQ(mpz_class(std::to_string(s16)), c.s16 ? z : mpz_class(77));
        EXPECT_EQ(mpz_class(std::to_string(u8)), c.u8 ? z : mpz_class(77));
        EXPECT_EQ(mpz_class(std::to_string(s8)), c.s8 ? z : mpz_class(77));
    }
}

TEST(IntMachine, SignedZeroAndWideRecords) {
    uint32_t raw[3] = {0, 0, 0};
    // A negative zero: the sign is set but no limbs are used.
    klp_int_t negzero = {raw, 3, 0, true, false, {0, 0}};
    uint64_t u = 5;
    int64_t s = 5;
    EXPECT_FALSE(klp_int_to_uint64(&negzero, &u)) << "unsigned refuses any set sign flag";
    EXPECT_EQ(u, 5u);
    // The signed conversion accepts it as 0.
    EXPECT_TRUE(klp_int_to_int64(&negzero, &s));
    EXPECT_EQ(s, 0);
    // 2^64 needs a third limb, so it is one past the unsigned 64-bit range.
    IntPtr wide = make_int(pow2(64));
    EXPECT_FALSE(klp_int_to_uint64(wide.get(), &u));
    // A null record or a null output pointer is refused.
    EXPECT_FALSE(klp_int_to_int64(nullptr, &s));
    EXPECT_FALSE(klp_int_to_int64(wide.get(), nullptr));
}

// ------------------------------------------------ magnitude operations ---

TEST(IntMagnitude, SmallOperationsMatchGmp) {
    RandomInts rnd(11);
    for (int iter = 0; iter < 600; ++iter) {
        mpz_class z = rnd.signed_value(pick_size(rnd));
        mpz_class mag = abs(z);
        const int sign = z < 0 ? -1 : 1;
        // One draw in four takes v from {0, 1, 2}, so zero and the trivial factors come up often.
        // Otherwise v is uniform in [1, 0xFFFFFFFF].
        uint32_t v = static_cast<uint32_t>(rnd.below(4) == 0 ? rnd.below(3) : rnd.below(0xFFFFFFFFul) + 1);
        IntPtr n = make_int(z);

        // Puts z's sign back on a magnitude result. A zero result comes out as GMP's zero either
        // way, so it is compared without a sign.
        auto with_sign = [&](const mpz_class &m) { return m == 0 && z >= 0 ? m : (sign < 0 ? mpz_class(-m) : m); };

        // add_u32 and mul_u32 keep the sign flag on the magnitude's result.
        IntPtr t = make_int(z);
        bool ok = klp_int_add_u32(t.get(), v);
        mpz_class sum = mag + v;
        ASSERT_EQ(ok, sum < kLimit);
        if (ok) {
            ASSERT_EQ(to_mpz(t.get()), with_sign(sum)) << z << " + " << v;
        }

        t = make_int(z);
        ok = klp_int_mul_u32(t.get(), v);
        mpz_class prod = mag * v;
        ASSERT_EQ(ok, prod < kLimit);
        // A product by zero has no sign to compare; it is checked for being a canonical zero
        // instead.
        if (ok && v != 0) {
            ASSERT_EQ(to_mpz(t.get()), with_sign(prod));
        }
        if (v == 0) {
            ASSERT_TRUE(t->nused == 0 && !t->negative);
        }

        if (v != 0) {
            t = make_int(z);
            // The call returns the remainder of the magnitude and leaves the truncated quotient in
            // the record. The quotient keeps z's sign only when it is non-zero.
            uint32_t rem = klp_int_div_u32(t.get(), v);
            ASSERT_EQ(rem, mpz_class(mag % v).get_ui());
            mpz_class quo = mag / v;
            ASSERT_EQ(abs(to_mpz(t.get())), quo);
            ASSERT_TRUE(is_canonical(t.get()));
            if (quo != 0) {
                ASSERT_EQ(t->negative, z < 0);
            }
        }

        // k is in [-10, 49]. A non-positive k must leave the magnitude unchanged, so the expected
        // value is scaled only for k > 0.
        int k = static_cast<int>(rnd.below(60)) - 10;
        t = make_int(z);
        ok = klp_int_mul_pow10(t.get(), k);
        mpz_class p10 = mag;
        if (k > 0) {
            mpz_class ten;
            mpz_ui_pow_ui(ten.get_mpz_t(), 10, static_cast<unsigned long>(k));
            p10 *= ten;
        }
        ASSERT_EQ(ok, p10 < kLimit);
        if (ok) {
            ASSERT_EQ(abs(to_mpz(t.get())), p10);
        }

        int sh = static_cast<int>(rnd.below(3000));
        t = make_int(z);
        // Shifts go up to 2999 bits, enough to cross the cap from large operands. A refused shift
        // must leave the magnitude intact.
        ok = klp_int_shl(t.get(), sh);
        mpz_class shl = mag << sh;
        ASSERT_EQ(ok, shl < kLimit);
        ASSERT_EQ(abs(to_mpz(t.get())), ok ? shl : mag);

        t = make_int(z);
        // A right shift cannot fail. Its result must be normalised, including when every bit is
        // shifted out.
        klp_int_shr(t.get(), sh);
        mpz_class shr = mag >> sh;
        ASSERT_EQ(abs(to_mpz(t.get())), shr);
        ASSERT_TRUE(is_canonical(t.get()));

        // mpz_sizeinbase reports 1 for zero, but the record's bit length of zero is 0.
        ASSERT_EQ(klp_int_bitlen(n.get()), mag == 0 ? 0u : mpz_sizeinbase(mag.get_mpz_t(), 2));
        for (int probe = 0; probe < 4; ++probe) {
            // The probes reach up to one limb past the used ones; those bits must read as 0.
            int bit = static_cast<int>(rnd.below(32 * (n->nused + 1) + 1));
            ASSERT_EQ(klp_int_getbit(n.get(), bit), mpz_tstbit(mag.get_mpz_t(), bit));
        }
    }
}

TEST(IntMagnitude, EdgeCasesOfShiftsAndPowersOfTen) {
    IntPtr n = make_int(12345);
    EXPECT_TRUE(klp_int_mul_pow10(n.get(), 0));
    // A negative exponent leaves the value as it was, not divided.
    EXPECT_TRUE(klp_int_mul_pow10(n.get(), -3));
    EXPECT_EQ(to_mpz(n.get()), 12345);
    EXPECT_TRUE(klp_int_mul_pow10(n.get(), 18));
    EXPECT_EQ(to_mpz(n.get()), mpz_class("12345000000000000000000"));
    // A zero divisor or a null record returns 0xFFFFFFFF and leaves the value untouched.
    EXPECT_EQ(klp_int_div_u32(n.get(), 0), 0xFFFFFFFFu);
    EXPECT_EQ(klp_int_div_u32(nullptr, 3), 0xFFFFFFFFu);
    EXPECT_EQ(to_mpz(n.get()), mpz_class("12345000000000000000000"));
    EXPECT_TRUE(klp_int_shl(n.get(), 0));
    // Shift counts of zero or below succeed and do nothing.
    EXPECT_TRUE(klp_int_shl(n.get(), -5));
    klp_int_shr(n.get(), -5);
    klp_int_shr(n.get(), 0);
    EXPECT_EQ(to_mpz(n.get()), mpz_class("12345000000000000000000"));
    // A null record is accepted as a no-op shift.
    EXPECT_TRUE(klp_int_shl(nullptr, 3));
    klp_int_shr(nullptr, 3);
    EXPECT_EQ(klp_int_bitlen(nullptr), 0u);
    // Negative bit indexes and null records read as 0.
    EXPECT_EQ(klp_int_getbit(n.get(), -1), 0);
    EXPECT_EQ(klp_int_getbit(nullptr, 0), 0);
    // Shifting a value out entirely gives zero.
    IntPtr neg = make_int(mpz_class("-340282366920938463463374607431768211455"));
    klp_int_shr(neg.get(), 200);
    EXPECT_TRUE(neg->nused == 0 && !neg->negative);
    EXPECT_TRUE(klp_int_shl(neg.get(), 5)) << "a zero shifts without work";
}

TEST(IntMagnitude, ZeroResultsCarryNoSign) {
    IntPtr n = make_int(-5);
    // |-5| / 7 leaves quotient 0 and remainder 5. The zero quotient must not keep the minus sign.
    EXPECT_EQ(klp_int_div_u32(n.get(), 7), 5u);
    EXPECT_TRUE(n->nused == 0 && !n->negative);

    n = make_int(-1);
    klp_int_shr(n.get(), 1);
    EXPECT_TRUE(n->nused == 0 && !n->negative);

    n = make_int(-5);
    IntPtr five = make_int(5);
    // Only magnitudes are subtracted here: 5 - 5 = 0, and the sign of -5 must go.
    EXPECT_TRUE(klp_int_sub_inplace(n.get(), five.get()));
    EXPECT_TRUE(n->nused == 0 && !n->negative);

    n = make_int(-9);
    EXPECT_TRUE(klp_int_mul_u32(n.get(), 0));
    EXPECT_TRUE(n->nused == 0 && !n->negative);

    // Such zeros convert to unsigned integers.
    uint64_t u = 1;
    // A sign-free zero passes the unsigned conversion, which refuses any set sign flag.
    EXPECT_TRUE(klp_int_to_uint64(n.get(), &u));
    EXPECT_EQ(u, 0u);
}

TEST(IntMagnitude, SubInplaceReportsBorrowAndNeverGrows) {
    RandomInts rnd(12);
    for (int iter = 0; iter < 400; ++iter) {
        mpz_class a = rnd.signed_value(pick_size(rnd));
        mpz_class b = rnd.signed_value(pick_size(rnd));
        // Every fifth pair has equal magnitudes, so the difference is exactly zero.
        if (iter % 5 == 0) b = -a;
        IntPtr x = make_int(a);
        IntPtr y = make_int(b);
        // Give x room for y's limbs so that the borrow case is reachable.
        if (x->nlimbs < y->nused) {
            ASSERT_TRUE(klpi::int_ensure_cap(x.get(), y->nused));
        }
        // The call returns true when |a| >= |b|. On a borrow, the limbs hold the difference modulo
        // 2^(32 x count), for example 1 - 2 in one limb gives 0xFFFFFFFF.
        bool ok = klp_int_sub_inplace(x.get(), y.get());
        mpz_class ma = abs(a), mb = abs(b);
        ASSERT_EQ(ok, ma >= mb);
        // x has already been overwritten, so a's original limb count is taken from a fresh record.
        size_t count = std::max<size_t>(make_int(a)->nused, y->nused);
        mpz_class expect = ma - mb;
        if (expect < 0) expect += pow2(32 * count);
        ASSERT_EQ(abs(to_mpz(x.get())), expect);
        ASSERT_TRUE(is_canonical(x.get()));
        // A non-zero result keeps the sign of a, since only magnitudes were subtracted.
        if (expect != 0) {
            ASSERT_EQ(x->negative, a < 0);
        }
    }
    uint32_t one[1] = {9};
    klp_int_t small = {one, 1, 1, false, false, {0, 0}};
    IntPtr big = make_int(pow2(40));
    // b = 2^40 needs two limbs, but `small` can hold one. The call is refused before any change,
    // leaving 9.
    EXPECT_FALSE(klp_int_sub_inplace(&small, big.get())) << "capacity below b's length";
    EXPECT_EQ(to_mpz(&small), 9);
    IntPtr z1 = new_int(), z2 = new_int();
    EXPECT_TRUE(klp_int_sub_inplace(z1.get(), z2.get()));
    EXPECT_FALSE(klp_int_sub_inplace(nullptr, z2.get()));
}

// ----------------------------------------------------- signed operations ---

TEST(IntSigned, AddMulCmpMatchGmp) {
    RandomInts rnd(21);
    for (int iter = 0; iter < 1500; ++iter) {
        unsigned sa = pick_size(rnd), sb = pick_size(rnd);
        mpz_class a = rnd.signed_value(sa), b = rnd.signed_value(sb);
        // a + b comes out within one limb, which drives the borrow chain across all of a's limbs.
        if (iter % 7 == 0) b = -a + rnd.signed_value(1);  // near-cancellation
        IntPtr x = make_int(a), y = make_int(b), d = new_int();

        // klp_int_cmp returns -1, 0 or 1, the same as the sign of a - b.
        ASSERT_EQ(klp_int_cmp(x.get(), y.get()), sgn(mpz_class(a - b)));

        bool ok = klp_int_add(d.get(), x.get(), y.get());
        mpz_class sum = a + b;
        ASSERT_EQ(ok, abs(sum) < kLimit) << a << " + " << b;
        if (ok) {
            ASSERT_EQ(to_mpz(d.get()), sum);
            ASSERT_TRUE(is_canonical(d.get()));
        }

        // Products are kept within reach of the cap most of the time.
        if (x->nused + y->nused > 1100 && iter % 3 != 0) continue;
        ok = klp_int_mul(d.get(), x.get(), y.get());
        mpz_class prod = a * b;
        ASSERT_EQ(ok, abs(prod) < kLimit);
        if (ok) {
            ASSERT_EQ(to_mpz(d.get()), prod);
            ASSERT_TRUE(is_canonical(d.get()));
        }
        ASSERT_EQ(to_mpz(x.get()), a) << "operands stay unchanged";
        ASSERT_EQ(to_mpz(y.get()), b);
    }
}

TEST(IntSigned, ResultsThatFitTheCapSucceed) {
    // 2^32768 - 1 minus a smaller value: the working sum has 1025 limbs.
    mpz_class top = kLimit - 1;
    IntPtr a = make_int(top), b = make_int(-pow2(32767)), d = new_int();
    // The result, 2^32767 - 1, fits even though the intermediate sum spans 1025 limbs.
    ASSERT_TRUE(klp_int_add(d.get(), a.get(), b.get()));
    EXPECT_EQ(to_mpz(d.get()), top - pow2(32767));
    // 1023 limbs times 2 limbs: 1025 limbs of working space, 1024 of result.
    mpz_class m1 = pow2(32704) + 1, m2 = 3;
    IntPtr x = make_int(m1), y = make_int(m2 + pow2(40));
    ASSERT_EQ(x->nused, 1023u);
    ASSERT_EQ(y->nused, 2u);
    ASSERT_TRUE(klp_int_mul(d.get(), x.get(), y.get()));
    EXPECT_EQ(to_mpz(d.get()), m1 * (m2 + pow2(40)));
    EXPECT_EQ(d->nused, 1024u);
    // A product beyond 2^32768 fails.
    IntPtr big = make_int(pow2(20000)), d2 = new_int();
    // (2^20000)^2 = 2^40000 is far above the cap.
    EXPECT_FALSE(klp_int_mul(d2.get(), big.get(), big.get()));
}

TEST(IntSigned, AliasedDestinations) {
    mpz_class a("-98765432109876543210987654321098765432109876543210");
    IntPtr x = make_int(a);
    // Destination and both operands are one record, so operands must be read before the result is
    // written.
    ASSERT_TRUE(klp_int_add(x.get(), x.get(), x.get()));
    EXPECT_EQ(to_mpz(x.get()), 2 * a);
    x = make_int(a);
    ASSERT_TRUE(klp_int_mul(x.get(), x.get(), x.get()));
    EXPECT_EQ(to_mpz(x.get()), a * a);
    IntPtr five = make_int(5), mfive = make_int(-5);
    ASSERT_TRUE(klp_int_add(five.get(), five.get(), mfive.get()));
    EXPECT_TRUE(five->nused == 0 && !five->negative);
    x = make_int(a);
    IntPtr zero = new_int();
    ASSERT_TRUE(klp_int_mul(x.get(), x.get(), zero.get()));
    EXPECT_TRUE(x->nused == 0 && !x->negative);
    // x is zero by now, and gcd(0, 0) on an aliased destination must still succeed.
    ASSERT_TRUE(klp_int_gcd(x.get(), x.get(), zero.get()));
}

TEST(IntSigned, CmpTreatsEveryZeroAsEqual) {
    uint32_t raw[2] = {0, 0};
    klp_int_t negzero = {raw, 2, 0, true, false, {0, 0}};
    IntPtr zero = new_int(), one = make_int(1), mone = make_int(-1);
    // A negative zero equals the canonical zero in both argument orders, and it orders between -1
    // and 1.
    EXPECT_EQ(klp_int_cmp(zero.get(), &negzero), 0);
    EXPECT_EQ(klp_int_cmp(&negzero, zero.get()), 0);
    EXPECT_EQ(klp_int_cmp(&negzero, one.get()), -1);
    EXPECT_EQ(klp_int_cmp(&negzero, mone.get()), 1);
    EXPECT_EQ(klp_int_cmp(mone.get(), one.get()), -1);
}

// -------------------------------------------------------------- division ---

// Checks klp_int_divrem(a, b) against GMP's truncating division.
void expect_divrem(const mpz_class &a, const mpz_class &b) {
    // The quotient truncates toward zero and the remainder takes the dividend's sign, as with
    // mpz_tdiv_qr. Both results must be canonical, and the operands unchanged.
    IntPtr x = make_int(a), y = make_int(b), q = new_int(), r = new_int();
    ASSERT_TRUE(klp_int_divrem(q.get(), r.get(), x.get(), y.get())) << a << " / " << b;
    mpz_class eq, er;
    mpz_tdiv_qr(eq.get_mpz_t(), er.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    ASSERT_EQ(to_mpz(q.get()), eq) << a << " / " << b;
    ASSERT_EQ(to_mpz(r.get()), er) << a << " % " << b;
    ASSERT_TRUE(is_canonical(q.get()));
    ASSERT_TRUE(is_canonical(r.get()));
    ASSERT_EQ(to_mpz(x.get()), a);
    ASSERT_EQ(to_mpz(y.get()), b);
}

TEST(IntDivision, TruncatesTowardZero) {
    struct Case {
        long a, b, q, r;
    };
    // For example, -7 / 2 gives q = -3 and r = -1, because -3 x 2 - 1 = -7.
    const Case cases[] = {{-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {7, 2, 3, 1},
                          {-8, 2, -4, 0},  {0, -3, 0, 0},  {3, 7, 0, 3},    {-3, 7, 0, -3},
                          {7, 7, 1, 0},    {-7, 7, -1, 0}};
    for (const Case &c : cases) {
        IntPtr x = make_int(c.a), y = make_int(c.b), q = new_int(), r = new_int();
        ASSERT_TRUE(klp_int_divrem(q.get(), r.get(), x.get(), y.get()));
        EXPECT_EQ(to_mpz(q.get()), c.q) << c.a << "/" << c.b;
        EXPECT_EQ(to_mpz(r.get()), c.r) << c.a << "%" << c.b;
        EXPECT_TRUE(is_canonical(q.get()) && is_canonical(r.get()));
    }
}

TEST(IntDivision, ZeroDivisorAndBadArgumentsFail) {
    IntPtr x = make_int(42), zero = new_int(), q = make_int(9), r = make_int(-9);
    // On a zero divisor, both outputs are reset to sign-free zeros, even though they held 9 and
    // -9.
    EXPECT_FALSE(klp_int_divrem(q.get(), r.get(), x.get(), zero.get()));
    EXPECT_TRUE(q->nused == 0 && !q->negative);
    EXPECT_TRUE(r->nused == 0 && !r->negative);
    EXPECT_FALSE(klp_int_divrem(q.get(), r.get(), x.get(), nullptr));
    // Passing one record as both quotient and remainder is refused.
    EXPECT_FALSE(klp_int_divrem(q.get(), q.get(), x.get(), x.get())) << "q and r must differ";
    EXPECT_FALSE(klp_int_divrem(nullptr, r.get(), x.get(), x.get()));
    EXPECT_EQ(to_mpz(x.get()), 42);
}

TEST(IntDivision, RandomOperandsMatchGmp) {
    RandomInts rnd(31);
    for (int iter = 0; iter < 1500; ++iter) {
        mpz_class a = rnd.signed_value(pick_size(rnd));
        mpz_class b = rnd.signed_value(pick_size(rnd));
        // A zero divisor is replaced by one in [1, 100], since zero is tested separately.
        if (b == 0) b = 1 + rnd.below(100);
        // Every fourth dividend is a multiple of b plus at most one limb, so the remainder is tiny
        // or zero.
        if (iter % 4 == 0) a = a * b + rnd.signed_value(1);  // exact or near-exact
        // The truncating % keeps a's sign and brings the magnitude under the cap.
        if (abs(a) >= kLimit) a = a % kLimit;
        expect_divrem(a, b);
    }
}

// Dividends k x (v without its low bits) x 2^(32 s): the quotient estimate
// from the top limbs is exactly k, one too large, because the divisor's low
// bits push k x v past the partial remainder.
TEST(IntDivision, AddBackCorrectionIsExercised) {
    RandomInts rnd(41);
    int addback_total = 0;
    for (int iter = 0; iter < 200; ++iter) {
        unsigned nv = 3 + static_cast<unsigned>(rnd.below(iter % 10 == 0 ? 500 : 20));
        mpz_class v = rnd.magnitude(nv);
        // Forces at least 66 bits, so the low part below the top 64 bits is non-empty.
        if (v < pow2(64)) v += pow2(64) + pow2(65);
        // Everything below the divisor's top 64 significant bits.
        mpz_class low = v % pow2(mpz_sizeinbase(v.get_mpz_t(), 2) - 64);
        // The low part must be non-zero to push the estimate over. Adding 1 to both v and low
        // keeps vtop the same.
        if (low == 0) low = 1, v += 1;
        mpz_class vtop = v - low;
        unsigned shift_limbs = 1 + static_cast<unsigned>(rnd.below(4));
        mpz_class k = 1 + rnd.below(0xFFFFFFFEul);
        // u is at least k x vtop x 2^32, which is larger than v, so nu >= nvv holds for the raw
        // call. The added noise fills less than the shifted-in limbs.
        mpz_class u = k * vtop * pow2(32 * shift_limbs) + rnd.magnitude(shift_limbs) / 2;
        // Cases over the cap are skipped, because make_int could not build them.
        if (u >= kLimit) continue;

        // Count the corrections on the raw limb routine.
        IntPtr ui = make_int(u), vi = make_int(v);
        uint32_t nu = ui->nused, nvv = vi->nused;
        // Buffers for the raw routine: the quotient gets nu - nvv + 1 limbs, the remainder nvv,
        // and the scratch space nu + 1 and nvv limbs.
        std::vector<uint32_t> q(nu - nvv + 1), r(nvv), un(nu + 1), vn(nvv);
        uint32_t ab = klpi::limbs_divrem_long(q.data(), r.data(), ui->limbs, nu, vi->limbs, nvv, un.data(),
                                              vn.data());
        addback_total += static_cast<int>(ab);
        // The public call then checks the same magnitudes under random signs.
        mpz_class sign_a = rnd.below(2) ? u : mpz_class(-u);
        mpz_class sign_b = rnd.below(2) ? v : mpz_class(-v);
        expect_divrem(sign_a, sign_b);
    }
    // About half of the 200 constructed cases must actually take the correction step.
    EXPECT_GT(addback_total, 100) << "the constructed cases must reach the add-back step";
}

TEST(IntDivision, ResultsMayShareRecordsWithOperands) {
    RandomInts rnd(51);
    for (int iter = 0; iter < 200; ++iter) {
        mpz_class a = rnd.signed_value(pick_size(rnd));
        // The divisor is at most 513 limbs; a zero divisor becomes -3.
        mpz_class b = rnd.signed_value(pick_size(rnd) / 2 + 1);
        if (b == 0) b = -3;
        mpz_class eq, er;
        mpz_tdiv_qr(eq.get_mpz_t(), er.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        // (q, r) = (a, b), (b, a), (a, fresh), (fresh, a), (b, fresh), (fresh, b)
        for (int form = 0; form < 6; ++form) {
            IntPtr x = make_int(a), y = make_int(b), f = new_int();
            klp_int_t *q = nullptr, *r = nullptr;
            switch (form) {
                case 0: q = x.get(), r = y.get(); break;
                case 1: q = y.get(), r = x.get(); break;
                case 2: q = x.get(), r = f.get(); break;
                case 3: q = f.get(), r = x.get(); break;
                case 4: q = y.get(), r = f.get(); break;
                default: q = f.get(), r = y.get(); break;
            }
            // Each result slot may alias the dividend or the divisor, and the results must still
            // equal the values computed beforehand.
            ASSERT_TRUE(klp_int_divrem(q, r, x.get(), y.get())) << form;
            ASSERT_EQ(to_mpz(q), eq) << "form " << form << ": " << a << " / " << b;
            ASSERT_EQ(to_mpz(r), er) << "form " << form;
        }
    }
}

TEST(IntDivision, GcdMatchesGmp) {
    RandomInts rnd(61);
    for (int iter = 0; iter < 150; ++iter) {
        // g is at least 1 and is a common factor of a and b, so the gcd is usually large. Every
        // tenth case uses operands of up to 300 limbs.
        mpz_class g = rnd.magnitude(iter % 10 == 0 ? 300 : 20) + 1;
        mpz_class a = rnd.signed_value(iter % 10 == 0 ? 300 : 20) * g;
        mpz_class b = rnd.signed_value(iter % 10 == 0 ? 300 : 20) * g;
        if (abs(a) >= kLimit || abs(b) >= kLimit) continue;
        IntPtr x = make_int(a), y = make_int(b), d = new_int();
        ASSERT_TRUE(klp_int_gcd(d.get(), x.get(), y.get()));
        ASSERT_EQ(to_mpz(d.get()), gcd(a, b));
        // The gcd is never negative, even when both operands are.
        ASSERT_FALSE(d->negative);
    }
    IntPtr z1 = new_int(), z2 = new_int(), d = make_int(7), m = make_int(-12);
    // gcd(0, 0) is 0, and gcd(-12, 0) is 12.
    ASSERT_TRUE(klp_int_gcd(d.get(), z1.get(), z2.get()));
    EXPECT_EQ(to_mpz(d.get()), 0);
    ASSERT_TRUE(klp_int_gcd(d.get(), m.get(), z1.get()));
    EXPECT_EQ(to_mpz(d.get()), 12);
    // With all three records aliased, the sign is still dropped.
    ASSERT_TRUE(klp_int_gcd(m.get(), m.get(), m.get()));
    EXPECT_EQ(to_mpz(m.get()), 12);
}

// ------------------------------------------------------ allocation failure ---

// Runs `op` with every allocation failing in turn; each failing run must
// report failure, and the final successful run must give `expected`.
void check_alloc_failures(const std::function<bool(klp_int_t *)> &op, const mpz_class &expected) {
    // `failing` is what for_each_alloc_failure returns. The checks below require it to be between
    // 1 and 99.
    int failing = klpx_test::for_each_alloc_failure([&] {
        klp_int_t *out = klp_int_alloc();
        // A failed allocation of the output record counts as a reported failure.
        if (out == nullptr) return false;
        bool ok = op(out);
        if (ok) {
            // Only a run that reports success must have produced the exact value.
            EXPECT_EQ(to_mpz(out), expected);
        }
        klp_int_free(out);
        return ok;
    });
    EXPECT_GT(failing, 0);
    EXPECT_LT(failing, 100);
}

TEST(IntAllocation, EveryFailureIsReported) {
    mpz_class a("-123456789012345678901234567890123456789012345678901234567890");
    mpz_class b("987654321098765432109876543210987");
    IntPtr x = make_int(a), y = make_int(b);
    check_alloc_failures([&](klp_int_t *o) { return klp_int_add(o, x.get(), y.get()); }, a + b);
    check_alloc_failures([&](klp_int_t *o) { return klp_int_mul(o, x.get(), y.get()); }, a * b);
    check_alloc_failures([&](klp_int_t *o) { return klp_int_gcd(o, x.get(), y.get()); }, gcd(a, b));
    check_alloc_failures([&](klp_int_t *o) { return klp_int_copy(o, x.get()); }, a);
    check_alloc_failures([&](klp_int_t *o) { return klp_int_from_int64(o, -77); }, -77);
    check_alloc_failures(
        [&](klp_int_t *o) {
            // The remainder record is allocated inside the operation, so its own allocation
            // failures are counted too.
            klp_int_t *r = klp_int_alloc();
            bool ok = r != nullptr && klp_int_divrem(o, r, x.get(), y.get());
            klp_int_free(r);
            return ok;
        },
        mpz_class(a / b));
}

TEST(IntAllocation, FailedGrowthKeepsTheValue) {
    // Eight limbs at capacity eight: a carry, a shift or a doubling each needs a ninth limb and
    // must allocate.
    IntPtr n = make_int(pow2(256) - 1);  // eight limbs, all ones
    ASSERT_EQ(n->nlimbs, 8u);
    {
        // While the guard is in scope, the growth each call needs does not happen, so each call is
        // refused.
        klpx_test::FailAllocAfter guard(0);
        EXPECT_FALSE(klp_int_add_u32(n.get(), 1));
        EXPECT_FALSE(klp_int_shl(n.get(), 1));
        EXPECT_FALSE(klp_int_mul_u32(n.get(), 2));
    }
    // The refusals left the value intact.
    EXPECT_EQ(to_mpz(n.get()), pow2(256) - 1);
    // Once the guard is gone, the same carry succeeds and the capacity doubles from 8 to 16.
    EXPECT_TRUE(klp_int_add_u32(n.get(), 1));
    EXPECT_EQ(to_mpz(n.get()), pow2(256));
    EXPECT_EQ(n->nlimbs, 16u);
}

}  // namespace
