// Big integers to and from text, checked against GMP and an independent
// digit converter for the bases GMP spells differently.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "int_oracle.h"
#include "klp_int.h"
#include "test_support.h"

using klpx_test::IntPtr;
using klpx_test::make_int;
using klpx_test::new_int;
using klpx_test::all_bases;
using klpx_test::reference_text;
using klpx_test::to_mpz;

namespace {

// Sizes the buffer with klp_int_str_bufsize for the value's bit length, so every round trip
// through this helper also tests that the suggested size is enough. A return of 0xFFFFFFFF is the
// failure mark and becomes "<fail>", so a failed write shows up as a readable text mismatch.
std::string write(const klp_int_t *n, unsigned base) {
    std::vector<char> buf(klp_int_str_bufsize(klp_int_bitlen(n), base));
    uint32_t len = klp_int_to_str(n, buf.data(), buf.size(), base);
    if (len == 0xFFFFFFFFu) return "<fail>";
    // The reported length must equal the distance to the terminating NUL: the text is terminated
    // right after len characters and holds no NUL inside.
    EXPECT_EQ(std::string(buf.data()).size(), len);
    return std::string(buf.data(), len);
}


TEST(IntText, WritesAndReadsLikeGmpInBases2To36) {
    klpx_test::Rng rng(71);
    const unsigned sizes[] = {1, 2, 3, 8, 40, 200, 1024};
    for (int iter = 0; iter < 300; ++iter) {
        // When rng.below(32) returns k, the length is 32 × size − k bits, so the top word is only
        // partly used. For example, size 3 with k = 5 gives 91 bits.
        unsigned bits = 32 * sizes[iter % 7] - static_cast<unsigned>(rng.below(32));
        // Odd iterations are positive and even ones negative. Because 7 is odd, iter % 7 and iter
        // % 2 repeat together only every 14 iterations, so each size is tried with both signs.
        mpz_class z = iter % 2 ? rng.bits(bits) : mpz_class(-rng.bits(bits));
        unsigned base = 2 + static_cast<unsigned>(rng.below(35));
        // For 1024-word values, base % 7 lies in 0..6, which moves the base to 30..36. A high base
        // gives shorter text for the same value.
        if (sizes[iter % 7] == 1024) base = 30 + base % 7;  // keep the long texts few
        IntPtr n = make_int(z);
        std::string gmp_text = z.get_str(static_cast<int>(base));
        ASSERT_EQ(write(n.get(), base), gmp_text) << "base " << base;

        // The GMP text is read back first as written. Then it is read again in upper case, which
        // must give the same value because bases up to 36 ignore letter case.
        IntPtr back = new_int();
        ASSERT_TRUE(klp_int_from_str(back.get(), gmp_text.c_str(), base));
        ASSERT_EQ(to_mpz(back.get()), z);
        std::string upper = gmp_text;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(klp_int_from_str(back.get(), upper.c_str(), base)) << "case folds up to base 36";
        ASSERT_EQ(to_mpz(back.get()), z);
    }
}

TEST(IntText, CaseSensitiveBases37To62) {
    klpx_test::Rng rng(72);
    for (unsigned base = 37; base <= 62; ++base) {
        for (int iter = 0; iter < 6; ++iter) {
            // Lengths run from 1 bit upward, and odd iterations take the negative, so both signs
            // appear in every base from 37 to 62.
            mpz_class z = rng.bits(1 + rng.below(2000));
            if (iter % 2) z = -z;
            // GMP spells 10-35 in upper case and 36-61 in lower case in these
            // bases: swapping case gives this library's spelling.
            std::string swapped = z.get_str(static_cast<int>(base));
            for (char &c : swapped) {
                unsigned char u = static_cast<unsigned char>(c);
                c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
            }
            // The swapped GMP text must first match the independent converter. Only once the two
            // references agree is the library's output judged against them.
            ASSERT_EQ(swapped, reference_text(z, base));
            IntPtr n = make_int(z);
            ASSERT_EQ(write(n.get(), base), swapped) << "base " << base;
            IntPtr back = new_int();
            ASSERT_TRUE(klp_int_from_str(back.get(), swapped.c_str(), base));
            ASSERT_EQ(to_mpz(back.get()), z);
        }
    }
}

TEST(IntText, UnsignedBases64And85RoundTrip) {
    klpx_test::Rng rng(73);
    for (unsigned base : {64u, 85u}) {
        for (int iter = 0; iter < 60; ++iter) {
            // When iter % 4 is non-zero the bit count is divided by 16, which keeps it under 2048.
            // One value in four can reach toward the 32768-bit cap.
            mpz_class z = rng.bits(rng.below(32768) / (iter % 4 ? 16 : 1));
            IntPtr n = make_int(z);
            std::string ref = reference_text(z, base);
            ASSERT_EQ(write(n.get(), base), ref);
            IntPtr back = new_int();
            ASSERT_TRUE(klp_int_from_str(back.get(), ref.c_str(), base));
            ASSERT_EQ(to_mpz(back.get()), z);
        }
    }
}

TEST(IntText, EveryBaseRoundTripsAtTheCapWithTheSuggestedBufferSize) {
    // top has 32768 bits, all set. It and ±1 are the widest and narrowest non-zero values at the
    // cap.
    mpz_class top = (mpz_class(1) << 32768) - 1;
    for (unsigned base : all_bases()) {
        for (const mpz_class &z : {top, mpz_class(-top), mpz_class(1), mpz_class(-1)}) {
            // Bases 64 and 85 have no sign, so negative values are skipped there.
            if (z < 0 && (base == 64 || base == 85)) continue;
            IntPtr n = make_int(z);
            std::string text = write(n.get(), base);
            ASSERT_EQ(text, reference_text(z, base)) << "base " << base;
            IntPtr back = new_int();
            ASSERT_TRUE(klp_int_from_str(back.get(), text.c_str(), base));
            ASSERT_EQ(to_mpz(back.get()), z);
        }
    }
}

struct ReadCase {
    const char *text;
    unsigned base;
    bool ok;
    const char *value;  // decimal, when ok
};

TEST(IntText, ReadingAlphabetsSignsAndRefusals) {
    // The base-85 rows fit digit = character − '!'; for example, '+' is ten past '!'. In base 64,
    // '+' and '/' are digits 62 and 63, so a leading '-' is refused rather than read as a sign.
    // The refused bases 0, 1, 63, 65, 84 and 86 lie just outside 2–62, 64 and 85.
    const ReadCase cases[] = {
        {"ff", 16, true, "255"},
        {"FF", 16, true, "255"},
        {"zz", 62, true, "2205"},   // 35 x 62 + 35
        {"ZZ", 62, true, "3843"},   // 61 x 62 + 61
        {"Zz", 36, true, "1295"},
        {"-0", 10, true, "0"},
        {"+17", 10, true, "17"},
        {"-00012", 10, true, "-12"},
        {"-", 10, false, nullptr},
        {"+", 10, false, nullptr},
        {"", 10, false, nullptr},
        {"12a", 10, false, nullptr},
        {"2", 2, false, nullptr},
        {" 1", 10, false, nullptr},
        {"1 ", 10, false, nullptr},
        {"A", 64, true, "0"},
        {"B", 64, true, "1"},
        {"BA", 64, true, "64"},
        {"+", 64, true, "62"},
        {"/", 64, true, "63"},
        {"-A", 64, false, nullptr},
        {"=", 64, false, nullptr},
        {"!", 85, true, "0"},
        {"\"", 85, true, "1"},
        {"-", 85, true, "12"},
        {"+", 85, true, "10"},
        {"u", 85, true, "84"},
        {"v", 85, false, nullptr},
        {" ", 85, false, nullptr},
        {"\x7f", 85, false, nullptr},
        {"\xc3\xa4", 36, false, nullptr},
        {"1", 0, false, nullptr},
        {"1", 1, false, nullptr},
        {"1", 63, false, nullptr},
        {"1", 65, false, nullptr},
        {"1", 84, false, nullptr},
        {"1", 86, false, nullptr},
    };
    for (const ReadCase &c : cases) {
        // Starting from 999 makes it visible when a read stores nothing or leaves old digits
        // behind.
        IntPtr n = make_int(999);
        bool ok = klp_int_from_str(n.get(), c.text, c.base);
        EXPECT_EQ(ok, c.ok) << '"' << c.text << "\" base " << c.base;
        if (c.ok && ok) {
            EXPECT_EQ(to_mpz(n.get()), mpz_class(c.value)) << c.text;
            // Results such as "-0" and "-00012" must also come out in canonical form, not just
            // with the right value.
            EXPECT_TRUE(klpx_test::is_canonical(n.get())) << c.text;
        }
    }
    // A lone sign, empty text, an unsupported base and null text are each refused before any digit
    // is stored. The same record therefore still reads 999 afterwards.
    IntPtr n = make_int(999);
    EXPECT_FALSE(klp_int_from_str(n.get(), "-", 10));
    EXPECT_FALSE(klp_int_from_str(n.get(), "", 10));
    EXPECT_FALSE(klp_int_from_str(n.get(), "5", 63));
    EXPECT_FALSE(klp_int_from_str(n.get(), nullptr, 10));
    EXPECT_EQ(to_mpz(n.get()), 999) << "refused before reading: unchanged";
    EXPECT_FALSE(klp_int_from_str(nullptr, "1", 10));
    // A bad character keeps the digits before it.
    EXPECT_FALSE(klp_int_from_str(n.get(), "-1234567890123x5", 10));
    // The kept prefix is positive: the '-' is not applied when reading stops at a bad character.
    EXPECT_EQ(to_mpz(n.get()), mpz_class("1234567890123"));
}

TEST(IntText, ReadingStopsAtTheCap) {
    // 8192 hex digits at 4 bits each make 32768 bits, exactly the cap. A 1 followed by 8192 zeros
    // is 2^32768, which needs one bit more and is refused.
    std::string max_hex(8192, 'f');
    IntPtr n = new_int();
    ASSERT_TRUE(klp_int_from_str(n.get(), max_hex.c_str(), 16));
    EXPECT_EQ(to_mpz(n.get()), (mpz_class(1) << 32768) - 1);
    std::string over = "1" + std::string(8192, '0');
    EXPECT_FALSE(klp_int_from_str(n.get(), over.c_str(), 16));
    // Leading zeros add nothing, however many.
    std::string padded = std::string(20000, '0') + "7";
    // 20000 decimal digits would be far over the cap if they were counted. The limit applies to
    // the value, not to the text length.
    ASSERT_TRUE(klp_int_from_str(n.get(), padded.c_str(), 10));
    EXPECT_EQ(to_mpz(n.get()), 7);
    // A caller-storage record takes what fits and refuses the rest.
    uint32_t two[2];
    // Two 32-bit words of caller storage hold 64 bits. So 2^64 − 1 fits, and 2^64 is refused.
    klp_int_t small = {two, 2, 0, false, false, {0, 0}};
    EXPECT_TRUE(klp_int_from_str(&small, "18446744073709551615", 10));
    EXPECT_FALSE(klp_int_from_str(&small, "18446744073709551616", 10));
}

TEST(IntText, WritingBuffersSignsAndZero) {
    IntPtr n = make_int(-255);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    // "-ff" plus its terminator needs 4 bytes, so a 3-byte buffer fails. The check on buf[0] shows
    // that nothing was written first.
    EXPECT_EQ(klp_int_to_str(n.get(), buf, 3, 16), 0xFFFFFFFFu);
    EXPECT_EQ(buf[0], 'x') << "nothing written on failure";
    EXPECT_EQ(klp_int_to_str(n.get(), buf, 4, 16), 3u);
    EXPECT_STREQ(buf, "-ff");
    n = make_int(255);
    EXPECT_EQ(klp_int_to_str(n.get(), buf, 3, 16), 2u);
    EXPECT_STREQ(buf, "ff");
    // "ff" plus its terminator needs 3 bytes, so 2 bytes are too few.
    EXPECT_EQ(klp_int_to_str(n.get(), buf, 2, 16), 0xFFFFFFFFu);

    IntPtr m1 = make_int(-1);
    // The unsigned bases refuse a negative value rather than dropping its sign.
    EXPECT_EQ(klp_int_to_str(m1.get(), buf, sizeof buf, 64), 0xFFFFFFFFu);
    EXPECT_EQ(klp_int_to_str(m1.get(), buf, sizeof buf, 85), 0xFFFFFFFFu);

    IntPtr zero = new_int();
    // Zero is written as one digit, which is digit 0 of that base's alphabet.
    EXPECT_EQ(klp_int_to_str(zero.get(), buf, sizeof buf, 64), 1u);
    EXPECT_STREQ(buf, "A");
    EXPECT_EQ(klp_int_to_str(zero.get(), buf, sizeof buf, 85), 1u);
    EXPECT_STREQ(buf, "!");
    EXPECT_EQ(klp_int_to_str(zero.get(), buf, 2, 10), 1u);
    EXPECT_STREQ(buf, "0");

    uint32_t raw[1] = {0};
    // A hand-built zero record whose fourth field is set. Base 10 prints it without a sign, but
    // base 64 still refuses it.
    klp_int_t negzero = {raw, 1, 0, true, false, {0, 0}};
    EXPECT_EQ(klp_int_to_str(&negzero, buf, sizeof buf, 10), 1u);
    EXPECT_STREQ(buf, "0") << "no sign on zero";
    EXPECT_EQ(klp_int_to_str(&negzero, buf, sizeof buf, 64), 0xFFFFFFFFu);

    // n holds 255 here, which needs 4 bytes in base 10.
    EXPECT_EQ(klp_int_to_str(n.get(), buf, 1, 10), 0xFFFFFFFFu);
    EXPECT_EQ(klp_int_to_str(n.get(), nullptr, 16, 10), 0xFFFFFFFFu);
    EXPECT_EQ(klp_int_to_str(nullptr, buf, 16, 10), 0xFFFFFFFFu);
    EXPECT_EQ(klp_int_to_str(n.get(), buf, sizeof buf, 63), 0xFFFFFFFFu);
    EXPECT_EQ(klp_int_to_str(n.get(), buf, sizeof buf, 1), 0xFFFFFFFFu);

    // Zeros produced by arithmetic print in the unsigned bases.
    IntPtr v = make_int(-3);
    // −3 divided by 10 is zero reached from a negative input. That result must print as one digit
    // in base 85, unlike the hand-built zero above.
    klp_int_div_u32(v.get(), 10);
    EXPECT_EQ(klp_int_to_str(v.get(), buf, sizeof buf, 85), 1u);
}

TEST(IntText, BufferSizeSuffices) {
    // 2^64 − 1 has 20 decimal digits. With a sign and a terminator that makes 22, which fits
    // within 24. An unsupported base gets the same 4 as zero bits.
    EXPECT_EQ(klp_int_str_bufsize(0, 10), 4u);
    EXPECT_EQ(klp_int_str_bufsize(64, 10), 24u);
    EXPECT_EQ(klp_int_str_bufsize(64, 1), 4u);
    EXPECT_EQ(klp_int_str_bufsize(64, 85), 13u);
    // The size is enough for every base and the widest value of each length.
    for (unsigned bits : {1u, 2u, 31u, 32u, 33u, 64u, 65u, 1000u, 32768u}) {
        // −(2^bits − 1) is the widest value of each length plus a sign. p is its positive for the
        // unsigned bases.
        mpz_class z = -((mpz_class(1) << bits) - 1);
        IntPtr n = make_int(z), p = make_int(-z);
        for (unsigned base : all_bases()) {
            std::vector<char> buf(klp_int_str_bufsize(bits, base));
            const klp_int_t *which = (base == 64 || base == 85) ? p.get() : n.get();
            ASSERT_NE(klp_int_to_str(which, buf.data(), buf.size(), base), 0xFFFFFFFFu)
                << bits << " bits, base " << base;
        }
    }
}

TEST(IntText, AllocationFailuresAreReported) {
    IntPtr n = make_int(mpz_class("-12345678901234567890123456789012345678901234567890"));
    // The lambda reports whether the conversion succeeded. For writing and for reading alike, the
    // expected count is 2.
    int failing = klpx_test::for_each_alloc_failure([&] {
        char buf[128];
        return klp_int_to_str(n.get(), buf, sizeof buf, 10) != 0xFFFFFFFFu;
    });
    EXPECT_EQ(failing, 2);
    failing = klpx_test::for_each_alloc_failure([&] {
        IntPtr r = new_int();
        // Creating the target can itself fail, and that counts as a failure.
        if (!r) return false;
        bool ok = klp_int_from_str(r.get(), "98765432109876543210987654321098765432109876543210", 10);
        // The value is checked only when the read succeeds. A failed read is not held to any
        // particular value.
        if (ok) {
            EXPECT_EQ(to_mpz(r.get()), mpz_class("98765432109876543210987654321098765432109876543210"));
        }
        return ok;
    });
    EXPECT_EQ(failing, 2);
}

}  // namespace
