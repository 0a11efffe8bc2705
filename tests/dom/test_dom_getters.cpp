// Typed getters, numeric conversions and integer text of document nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#if KLPX_HAVE_MPFR
#include <mpfr.h>
#endif

#include "../int/int_oracle.h"
#include "dom_fixture.h"
#include "kelpix_dom.h"
#include "klp_dom_impl.h"

using namespace klpx_test;

namespace {

constexpr uint32_t kNone = KLP_FAMILY_NONE, kSint = KLP_FAMILY_SINT, kUint = KLP_FAMILY_UINT,
                   kDt = KLP_FAMILY_DATETIME, kFix = KLP_FAMILY_FLOAT_FIX;

// An integer node of up to 64 bits with a raw payload.
NodePtr int_node(uint32_t family, uint32_t width, int64_t payload) {
    NodePtr n(klp_dom_node_alloc(KLP_DOM_INTEGER));
    n->value_type = {family, width, 0};
    n->val.int_val = payload;
    return n;
}

// An integer node wider than 64 bits holding z.
NodePtr wide_node(uint32_t family, uint32_t width, const mpz_class &z) {
    IntPtr b = make_int(z);
    klp_dom_node_t *n = klp_dom_node_from_bigint(b.get(), {family, width, 0}, klp_unit_no_unit);
    if (n != nullptr) b.release();
    return NodePtr(n);
}

// Each getter's answer on a node: '1' success, '0' failure, in the order
// i64 i32 i16 i8 u64 u32 u16 u8; the successful values are checked against
// `value`, and failing getters must leave their output alone.
std::string run_getters(const klp_dom_node_t *n, __int128 value) {
    std::string r;
    // The generic lambda takes its output type from the sentinel, so one body serves all eight
    // getters. Each getter is called with the node and the address of a copy of the sentinel. On
    // success, the answer is widened to __int128 and compared with `value`. On failure, the copy
    // must still equal the sentinel. r.size() numbers the getter from 1 in the failure message.
    auto one = [&](auto getter, auto sentinel) {
        auto out = sentinel;
        const bool ok = getter(n, &out);
        r += ok ? '1' : '0';
        if (ok) {
            // Widening to __int128 makes the comparison exact for u64 answers of 2^63 and above,
            // which would not fit an int64_t.
            EXPECT_EQ(static_cast<__int128>(out), value) << "getter " << r.size();
        } else {
            EXPECT_EQ(out, sentinel) << "getter " << r.size() << " wrote on failure";
        }
    };
    // The sentinels are arbitrary values that each fit their type, so a failing getter that wrote
    // anything would almost surely be caught.
    one(klp_dom_get_i64, int64_t{0x5A5A});
    one(klp_dom_get_i32, int32_t{0x5A5A});
    one(klp_dom_get_i16, int16_t{0x5A5});
    one(klp_dom_get_i8, int8_t{0x5A});
    one(klp_dom_get_u64, uint64_t{0x5A5A});
    one(klp_dom_get_u32, uint32_t{0x5A5A});
    one(klp_dom_get_u16, uint16_t{0x5A5});
    one(klp_dom_get_u8, uint8_t{0x5A});
    return r;
}

TEST(DomGetters, IntegerTableByFamilyWidthAndValue) {
    // These are 2^63 and 2^64, computed in __int128 because neither fits a signed 64-bit constant.
    const __int128 two63 = static_cast<__int128>(1) << 63, two64 = static_cast<__int128>(1) << 64;
    struct Case {
        uint32_t family, width;
        __int128 value;   // the value the node stands for
        const char *expect;
    };
    // Each expect string reads i64 i32 i16 i8 u64 u32 u16 u8. For example, sint 16 with value -129
    // gives "11100000": i64, i32 and i16 hold it, i8 stops at -128, and every unsigned getter
    // refuses a negative.
    const Case cases[] = {
        {kSint, 8, 0, "11111111"},
        {kSint, 8, 127, "11111111"},
        {kSint, 8, -128, "11110000"},
        {kUint, 8, 255, "11101111"},
        {kUint, 16, 256, "11101110"},
        {kSint, 16, 32767, "11101110"},
        {kSint, 16, -129, "11100000"},
        {kUint, 32, 65535, "11001110"},
        {kUint, 32, 65536, "11001100"},
        {kSint, 64, 2147483647, "11001100"},
        {kSint, 64, 2147483648, "10001100"},
        {kSint, 64, -2147483648LL, "11000000"},
        {kSint, 64, -2147483649LL, "10000000"},
        {kUint, 64, 4294967295LL, "10001100"},
        {kUint, 64, 4294967296LL, "10001000"},
        {kSint, 64, -1, "11110000"},
        {kSint, 64, -two63, "10000000"},
        {kSint, 64, two63 - 1, "10001000"},
        // Unsigned families hold 2^63 and above in the same 64 bits.
        {kUint, 64, two63, "00001000"},
        {kUint, 64, two64 - 1, "00001000"},
        {kNone, 64, two63, "00001000"},
        {kNone, 0, 5, "11111111"},
        {kFix, 64, two64 - 1, "00001000"},
        // Datetimes are signed.
        {kDt, 64, -5, "11110000"},
        {kDt, 64, 300, "11101110"},
        // Wider than 64 bits: through the big integer.
        {kSint, 128, 0, "11111111"},
        {kSint, 128, -1, "11110000"},
        {kSint, 128, 300, "11101110"},
        {kSint, 128, -two63, "10000000"},
        {kSint, 128, -two63 - 1, "00000000"},
        {kUint, 128, two63, "00001000"},
        {kUint, 128, two64 - 1, "00001000"},
        {kUint, 128, two64, "00000000"},
    };
    // For each case, the node is built either from a raw payload or from a big integer, depending
    // on the width. run_getters then produces the pattern that is compared.
    for (const Case &c : cases) {
        // std::to_string has no __int128 overload, so the value is traced as a high signed half
        // and a low unsigned half. For -1, hi is -1 and lo is 2^64-1.
        const long long hi = static_cast<long long>(c.value >> 64);
        const unsigned long long lo = static_cast<unsigned long long>(c.value);
        SCOPED_TRACE("family " + std::to_string(c.family) + " width " + std::to_string(c.width) + " value hi " +
                     std::to_string(hi) + " lo " + std::to_string(lo));
        NodePtr n;
        if (c.width > 64) {
            // Rebuilding -1: -1 * 2^64 + (2^64-1) = -1, so negative values survive the split.
            mpz_class z = mpz_class(static_cast<long>(hi)) * (mpz_class(1) << 64);  // hi * 2^64 + lo
            z += mpz_class(static_cast<unsigned long>(lo));
            n = wide_node(c.family, c.width, z);
        } else {
            // Only the low 64 bits go into the payload. For uint 64 with value 2^64-1, they are
            // stored as int64 -1, and the family decides how they are read back.
            n = int_node(c.family, c.width, static_cast<int64_t>(static_cast<uint64_t>(lo)));
        }
        // A null node means wide_node's conversion refused the value for that family and width.
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(run_getters(n.get(), c.value), c.expect);
    }
}

TEST(DomGetters, OtherKindsAndNullFailEveryIntegerGetter) {
    NodePtr f(klp_dom_node_alloc(KLP_DOM_FLOAT));
    f->val.float_val = 1.0;
    NodePtr b(klp_dom_node_alloc(KLP_DOM_BOOL));
    b->val.int_val = 1;
    NodePtr s(dom_text(KLP_DOM_STRING, "1"));
    EXPECT_EQ(run_getters(f.get(), 0), "00000000");
    EXPECT_EQ(run_getters(b.get(), 0), "00000000");
    EXPECT_EQ(run_getters(s.get(), 0), "00000000");
    EXPECT_EQ(run_getters(nullptr, 0), "00000000");
    // A wide node without its big integer.
    NodePtr w = int_node(kSint, 128, 0);
    EXPECT_EQ(run_getters(w.get(), 0), "00000000");
    double d = 7;
    // The float getter also fails on this node and must leave d at 7.
    EXPECT_FALSE(klp_dom_get_float(w.get(), &d));
    EXPECT_EQ(d, 7);
    int64_t v;
    NodePtr one(klp_dom_node_from_i64(1));
    // A null output pointer is refused even when the node holds a valid value.
    EXPECT_FALSE(klp_dom_get_i64(one.get(), nullptr));
    EXPECT_TRUE(klp_dom_get_i64(one.get(), &v));
}

TEST(DomGetters, TextBoolAndOctetsAcceptOnlyTheirOwnKind) {
    NodePtr str(dom_text(KLP_DOM_STRING, "s")), sym(dom_text(KLP_DOM_SYMBOL, "y")), ref(dom_text(KLP_DOM_REFERENCE, ".r"));
    using Get = bool (*)(const klp_dom_node_t *, const char **, uint32_t *);
    const Get getters[] = {klp_dom_get_string, klp_dom_get_symbol, klp_dom_get_reference};
    const klp_dom_node_t *nodes[] = {str.get(), sym.get(), ref.get()};
    const char *texts[] = {"s", "y", ".r"};
    // Each getter is tried against every text kind; it succeeds only on its own kind (g == k),
    // returning the text and its length. On a mismatch, out keeps its initial pointer.
    for (int g = 0; g < 3; ++g) {
        for (int k = 0; k < 3; ++k) {
            const char *out = "unchanged";
            uint32_t len = 99;
            EXPECT_EQ(getters[g](nodes[k], &out, &len), g == k) << g << " on " << k;
            if (g == k) {
                EXPECT_STREQ(out, texts[k]);
                EXPECT_EQ(len, std::strlen(texts[k]));
            } else {
                EXPECT_STREQ(out, "unchanged");
            }
        }
        // A null node is refused even with null outputs.
        EXPECT_FALSE(getters[g](nullptr, nullptr, nullptr));
    }
    // A text node without text reads as "".
    NodePtr empty(klp_dom_node_alloc(KLP_DOM_SYMBOL));
    const char *out = nullptr;
    uint32_t len = 5;
    ASSERT_TRUE(klp_dom_get_symbol(empty.get(), &out, &len));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(len, 0u);
    // A null length pointer is allowed; only the text is returned.
    ASSERT_TRUE(klp_dom_get_symbol(empty.get(), &out, nullptr));

    NodePtr b(klp_dom_node_alloc(KLP_DOM_BOOL));
    // A stored 2, not 1, still reads back as true, so the getter does not demand exactly 1.
    b->val.int_val = 2;
    bool flag = false;
    ASSERT_TRUE(klp_dom_get_bool(b.get(), &flag));
    EXPECT_TRUE(flag);
    NodePtr i(klp_dom_node_from_u8(1));
    // An integer node holding 1 is not a boolean.
    EXPECT_FALSE(klp_dom_get_bool(i.get(), &flag));

    NodePtr o(klp_dom_node_alloc(KLP_DOM_OCTETS));
    const uint8_t *bytes = nullptr;
    // An octets node with no payload succeeds with a null data pointer and zero length.
    ASSERT_TRUE(klp_dom_get_octets(o.get(), &bytes, &len));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
    // The payload is filled by hand with three bytes, so the getter is checked against known
    // contents.
    o->val.octets.data = static_cast<uint8_t *>(std::malloc(3));
    std::memcpy(o->val.octets.data, "\x00\x01\x02", 3);
    o->val.octets.len = 3;
    ASSERT_TRUE(klp_dom_get_octets(o.get(), &bytes, &len));
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(bytes[2], 2);
    // A string node is not octets.
    EXPECT_FALSE(klp_dom_get_octets(str.get(), &bytes, &len));
}

TEST(DomGetters, UnitsTypesAndFractions) {
    char buf[64];
    NodePtr made(klp_dom_node_from_i32(1));
    NodePtr alloc(klp_dom_node_alloc(KLP_DOM_NULL));
    // A node built from an i32 carries no unit components.
    EXPECT_EQ(klp_dom_get_unit(made.get()).num_components, 0u);
    EXPECT_TRUE(klp_unit_equal(klp_dom_get_unit(nullptr), klp_unit_no_unit));
    EXPECT_TRUE(klp_unit_equal(klp_dom_get_unit(alloc.get()), klp_unit_no_unit));
    // The return value is the written length: "no_unit" is 7 characters.
    ASSERT_EQ(klp_dom_get_unit_string(made.get(), buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "no_unit");
    ASSERT_EQ(klp_dom_get_unit_string(alloc.get(), buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "no_unit");
    // For a null node the length result is 0xFFFFFFFF, all bits of uint32_t, as the failure value.
    EXPECT_EQ(klp_dom_get_unit_string(nullptr, buf, sizeof buf), 0xFFFFFFFFu);
    uint32_t len = 9;
    // Without source text, the source pointer is null and the length is reset from 9 to 0.
    EXPECT_EQ(klp_dom_get_unit_source(made.get(), &len), nullptr);
    EXPECT_EQ(len, 0u);

    bool ok = false;
    const value_unit_t km = klp_parse_unit("k~m", &ok);
    ASSERT_TRUE(ok);
    // The unit record keeps "km" as the source text, written as it appeared, beside the parsed
    // unit.
    klp_dom_unit_t *u = klp_dom_unit_get(km, "km", 2);
    ASSERT_NE(u, nullptr);
    ASSERT_TRUE(klp_dom_node_take_unit(made.get(), u));
    // The test drops its own reference after the node takes the unit; the reads below show the
    // node still holds it.
    klp_dom_unit_release(u);
    // The unit string is the parsed form "k~m" (3 characters), while the source still gives "km".
    EXPECT_EQ(klp_dom_get_unit_string(made.get(), buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "k~m");
    EXPECT_STREQ(klp_dom_get_unit_source(made.get(), &len), "km");
    EXPECT_EQ(len, 2u);

    value_type_spec_t t = klp_dom_get_value_type(made.get());
    EXPECT_EQ(t.family, kSint);
    EXPECT_EQ(t.width, 32u);
    t = klp_dom_get_value_type(nullptr);
    // OR-ing the three fields is zero only if family, width and base are all zero, which is what a
    // null node yields.
    EXPECT_EQ(t.family | t.width | t.base, 0u);

    NodePtr dt = int_node(kDt, 64, -5);
    // A datetime with no fraction text gives null and length 0.
    EXPECT_EQ(klp_dom_get_datetime_fraction(dt.get(), &len), nullptr);
    EXPECT_EQ(len, 0u);
    dt->ext.dt_frac = klp_dom_strdup("250", 3);
    EXPECT_STREQ(klp_dom_get_datetime_fraction(dt.get(), &len), "250");
    EXPECT_EQ(len, 3u);
    NodePtr plain = int_node(kSint, 64, 1);
    // A non-datetime node gives no fraction.
    EXPECT_EQ(klp_dom_get_datetime_fraction(plain.get(), &len), nullptr);
    // The datetime family prints its payload as signed, so -5 stays "-5".
    char *text = klp_dom_int_to_str(dt.get(), 10);
    EXPECT_STREQ(text, "-5");
    klp_dom_free_string(text);

    // A 64-bit node keeps its value in the payload and has no big integer.
    EXPECT_EQ(klp_dom_get_bigint(plain.get()), nullptr);
    NodePtr wide = wide_node(kUint, 100, mpz_class(12));
    ASSERT_NE(klp_dom_get_bigint(wide.get()), nullptr);
    EXPECT_EQ(to_mpz(klp_dom_get_bigint(wide.get())), 12);
}

#if KLPX_HAVE_MPFR
// z correctly rounded to a double by MPFR.
double mpfr_double(const mpz_class &z) {
    // With 53 bits of precision, the same as a double's significand, and round-to-nearest-even,
    // mpfr_set_z rounds once. mpfr_get_d is then exact, or gives infinity past the double range.
    mpfr_t x;
    mpfr_init2(x, 53);
    mpfr_set_z(x, z.get_mpz_t(), MPFR_RNDN);
    const double d = mpfr_get_d(x, MPFR_RNDN);
    mpfr_clear(x);
    return d;
}

double node_double(const klp_dom_node_t *n) {
    // Starting from NaN means a getter that fails without writing yields a value that equals
    // nothing, so the comparison fails too.
    double d = std::nan("");
    EXPECT_TRUE(klp_dom_get_float(n, &d));
    return d;
}

TEST(DomFloat, U64PayloadsRoundLikeMpfr) {
    // The fixed seed makes the random values repeat from run to run.
    Rng rng(2201);
    // These are hand-picked ties. 2^53+1 lies midway between 2^53 and 2^53+2 and rounds to the
    // even 2^53, while 2^53+3 rounds up to 2^53+4. Above 2^63 doubles are 2^11 apart: 2^63+2^10
    // rounds down to 2^63, adding 1 tips it up, 2^63+3*2^10 goes to the even 2^63+2^12, and ~0
    // rounds to 2^64.
    std::vector<uint64_t> values = {
        0, 1, (1ull << 53) + 1, (1ull << 53) + 3, (1ull << 63), (1ull << 63) + (1ull << 10),
        (1ull << 63) + (1ull << 10) + 1, (1ull << 63) + 3 * (1ull << 10), ~0ull, ~0ull - (1ull << 10),
    };
    for (int i = 0; i < 4000; ++i) {
        const mpz_class z = rng.bits(1 + rng.below(64));
        values.push_back(mpz_get_ui(z.get_mpz_t()));
    }
    for (uint64_t v : values) {
        NodePtr n(klp_dom_node_from_u64(v));
        EXPECT_EQ(node_double(n.get()), mpfr_double(mpz_class(static_cast<unsigned long>(v)))) << v;
        // The same bits in a signed family are a signed value.
        NodePtr s = int_node(kSint, 64, static_cast<int64_t>(v));
        const int64_t sv = static_cast<int64_t>(v);
        EXPECT_EQ(node_double(s.get()), mpfr_double(mpz_class(static_cast<long>(sv)))) << sv;
    }
}

TEST(DomFloat, BigIntegersRoundLikeMpfr) {
    Rng rng(2202);
    std::vector<mpz_class> values;
    // Exact ties between two doubles at several magnitudes, both parities,
    // with and without a sticky bit far below.
    for (unsigned shift : {11u, 12u, 64u, 200u, 970u, 971u, 1200u, 32700u}) {
        for (unsigned odd : {0u, 1u}) {
            mpz_class m = (mpz_class(1) << 52) + odd;   // 53-bit significand
            mpz_class tie = (2 * m + 1) << (shift - 1);
            values.push_back(tie);
            values.push_back(tie + 1);
            values.push_back(tie - 1);
        }
    }
    // The largest double is 2^1024-2^971, so 2^1024-2^970 is halfway to 2^1024. Ties-to-even picks
    // 2^1024, which is infinity. One less rounds down to the largest double.
    values.push_back((mpz_class(1) << 1024) - (mpz_class(1) << 970));   // rounds to 2^1024: infinity
    values.push_back((mpz_class(1) << 1024) - (mpz_class(1) << 970) - 1);
    // This value has 32768 bits: it fills an unsigned 32768-bit node, but its negative does not
    // fit a signed node of that width.
    values.push_back((mpz_class(1) << 32768) - 1);
    for (int i = 0; i < 300; ++i) {
        // The first 30 draws may reach the full 32768-bit width; the rest stay below 1100 bits,
        // near the double range. One draw in three uses the generator's runs form instead of bits.
        const unsigned long bits = 1 + rng.below(i < 30 ? 32768 : 1100);
        values.push_back(i % 3 ? rng.bits(bits) : rng.runs(bits));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        for (int sign : {1, -1}) {
            const mpz_class z = sign * values[i];
            const size_t bits = mpz_sizeinbase(z.get_mpz_t(), 2);
            // The node is built before the fit check. A refused value gives a null node, and the
            // big integer stays with the IntPtr, which frees it.
            NodePtr n = z < 0 ? wide_node(kSint, 32768, z) : wide_node(kUint, 32768, z);
            // A signed 32768-bit node reaches only -2^32767, so a negative value of more than
            // 32767 bits is skipped.
            if (bits > 32767 && z < 0) continue;  // no sint of 32768 bits holds it
            ASSERT_NE(n, nullptr) << i;
            EXPECT_EQ(node_double(n.get()), mpfr_double(z)) << "value " << i << " sign " << sign;
        }
    }
}
#endif

TEST(DomFloat, FloatNodesAndOtherKinds) {
    NodePtr f(klp_dom_node_alloc(KLP_DOM_FLOAT));
    f->val.float_val = -0.0;
    double d = 1;
    ASSERT_TRUE(klp_dom_get_float(f.get(), &d));
    // The getter keeps the sign of negative zero.
    EXPECT_TRUE(d == 0 && std::signbit(d));
    NodePtr b(klp_dom_node_alloc(KLP_DOM_BOOL));
    d = 3;
    EXPECT_FALSE(klp_dom_get_float(b.get(), &d));
    EXPECT_FALSE(klp_dom_get_float(nullptr, &d));
    EXPECT_FALSE(klp_dom_get_float(f.get(), nullptr));
    // Both failing calls left d at 3.
    EXPECT_EQ(d, 3);
}

TEST(DomIntText, MatchesGmpInSeveralBases) {
    Rng rng(2203);
    const unsigned bases[] = {2, 8, 10, 16, 36, 62, 64, 85};
    for (int i = 0; i < 400; ++i) {
        const unsigned base = bases[i % 8];
        const bool wide = i % 2 == 1;
        mpz_class z = rng.bits(wide ? 1 + rng.below(3000) : 1 + rng.below(63));
        // Negatives are not drawn for bases 64 and 85, which refuse negative values, as checked
        // below.
        const bool neg = (i / 2) % 2 == 1 && base != 64 && base != 85;
        if (neg) z = -z;
        // Width 3001 holds draws of up to 3000 bits in either family. Narrow draws stay below 64
        // bits, so mpz_get_si carries them whole into the payload.
        NodePtr n = wide ? wide_node(neg ? kSint : kUint, 3001, z)
                         : int_node(neg ? kSint : kUint, 64, static_cast<int64_t>(mpz_get_si(z.get_mpz_t())));
        ASSERT_NE(n, nullptr);
        char *text = klp_dom_int_to_str(n.get(), base);
        ASSERT_NE(text, nullptr) << "base " << base;
        EXPECT_EQ(std::string(text), reference_text(z, base)) << "base " << base;
        // GMP's own text serves as a second check, but only for bases up to 36.
        if (base <= 36) {
            EXPECT_EQ(std::string(text), z.get_str(static_cast<int>(base)));
        }
        klp_dom_free_string(text);
    }
    // Unsigned families print the 64-bit payload unsigned, signed ones signed.
    NodePtr u = int_node(kNone, 64, -1), s = int_node(kSint, 64, -1), dt = int_node(kDt, 64, -5);
    const std::pair<const klp_dom_node_t *, const char *> fixed[] = {
        {u.get(), "18446744073709551615"}, {s.get(), "-1"}, {dt.get(), "-5"}};
    for (const auto &[node, want] : fixed) {
        char *text = klp_dom_int_to_str(node, 10);
        EXPECT_STREQ(text, want);
        klp_dom_free_string(text);
    }
    // Refused bases, negative values in the unsigned bases, other kinds.
    EXPECT_EQ(klp_dom_int_to_str(s.get(), 1), nullptr);
    EXPECT_EQ(klp_dom_int_to_str(s.get(), 63), nullptr);
    EXPECT_EQ(klp_dom_int_to_str(s.get(), 64), nullptr);
    NodePtr w = wide_node(kSint, 128, -5);
    EXPECT_EQ(klp_dom_int_to_str(w.get(), 85), nullptr);
    // 37 + 26 is 63, refused for the wide node as for the narrow one.
    EXPECT_EQ(klp_dom_int_to_str(w.get(), 37 + 26), nullptr);
    NodePtr f(klp_dom_node_alloc(KLP_DOM_FLOAT));
    // A float node has no integer text.
    EXPECT_EQ(klp_dom_int_to_str(f.get(), 10), nullptr);
    EXPECT_EQ(klp_dom_int_to_str(nullptr, 10), nullptr);
}

// A node with value v (integer or float) in the unit written `unit`.
NodePtr node_in_unit(double v, const char *unit, bool integer = false) {
    bool ok = false;
    const value_unit_t u = klp_parse_unit(unit, &ok);
    EXPECT_TRUE(ok) << unit;
    // An integer node is built from v truncated to int64. A float node is filled by hand.
    NodePtr n(integer ? klp_dom_node_from_i64(static_cast<int64_t>(v)) : klp_dom_node_alloc(KLP_DOM_FLOAT));
    if (!integer) n->val.float_val = v;
    // The record has no source text. After the node takes it, the caller's reference is dropped.
    klp_dom_unit_t *rec = klp_dom_unit_get(u, nullptr, 0);
    EXPECT_TRUE(klp_dom_node_take_unit(n.get(), rec));
    klp_dom_unit_release(rec);
    return n;
}

TEST(DomBaseUnits, ScalesAndShiftsToCoherentSi) {
    // 1.5 km scales by 1000 to 1500 m, and an integer node scales the same way.
    EXPECT_DOUBLE_EQ(klp_dom_get_value_in_base_units(node_in_unit(1.5, "k~m").get()), 1500.0);
    EXPECT_DOUBLE_EQ(klp_dom_get_value_in_base_units(node_in_unit(3, "k~m", true).get()), 3000.0);
    // Temperatures shift as well as scale: (212-32)*5/9 = 100 °C, and 100 + 273.15 = 373.15 K.
    EXPECT_NEAR(klp_dom_get_value_in_base_units(node_in_unit(20, "degC").get()), 293.15, 1e-9);
    EXPECT_NEAR(klp_dom_get_value_in_base_units(node_in_unit(212, "degF").get()), 373.15, 1e-9);
    EXPECT_NEAR(klp_dom_get_value_in_base_units(node_in_unit(0, "degC", true).get()), 273.15, 1e-9);
    // An exact zero must come back as 0.0, so a zero result is not read as failure.
    EXPECT_EQ(klp_dom_get_value_in_base_units(node_in_unit(0, "m").get()), 0.0);  // a real zero
    NodePtr plain(klp_dom_node_from_i64(-7));
    // A unitless node returns its value unchanged.
    EXPECT_EQ(klp_dom_get_value_in_base_units(plain.get()), -7.0);
}

TEST(DomBaseUnits, FailureIsNaN) {
    NodePtr text(dom_text(KLP_DOM_STRING, "5"));
    NodePtr b(klp_dom_node_alloc(KLP_DOM_BOOL));
    NodePtr missing = int_node(kSint, 128, 0);  // wide node without its big integer
    // Failure is reported as NaN rather than by a flag.
    EXPECT_TRUE(std::isnan(klp_dom_get_value_in_base_units(nullptr)));
    EXPECT_TRUE(std::isnan(klp_dom_get_value_in_base_units(text.get())));
    EXPECT_TRUE(std::isnan(klp_dom_get_value_in_base_units(b.get())));
    EXPECT_TRUE(std::isnan(klp_dom_get_value_in_base_units(missing.get())));
    // A currency has no SI factor.
    EXPECT_TRUE(std::isnan(klp_dom_get_value_in_base_units(node_in_unit(4, "$EUR").get())));
}

TEST(DomFromBigint, FitsTheTypeOrLeavesTheIntegerToTheCaller) {
    const mpz_class p127 = mpz_class(1) << 127, p128 = mpz_class(1) << 128, p64 = mpz_class(1) << 64;
    struct Case {
        uint32_t family, width;
        mpz_class value;
        bool accepted;
    };
    // A 128-bit sint spans -2^127 to 2^127-1, and a 65-bit sint spans -2^64 to 2^64-1. A 65-bit
    // uint holds 2^64 but not 2^65. Width 64, and the datetime, float and none families, refuse a
    // big integer.
    const Case cases[] = {
        {kSint, 128, -p127, true},       {kSint, 128, p127, false},       {kSint, 128, p127 - 1, true},
        {kSint, 128, -p127 - 1, false},  {kSint, 128, -p127 - p64, false}, {kSint, 128, 0, true},
        {kSint, 65, -p64, true},         {kSint, 65, p64, false},         {kUint, 128, p128 - 1, true},
        {kUint, 128, p128, false},       {kUint, 128, -1, false},         {kUint, 65, p64, true},
        {kUint, 65, p64 * 2, false},     {kUint, 64, 1, false},           {kSint, 64, 1, false},
        {kDt, 128, 1, false},            {KLP_FAMILY_FLOAT, 128, 1, false}, {kNone, 128, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("family " + std::to_string(c.family) + " width " + std::to_string(c.width) + " value " +
                     c.value.get_str());
        IntPtr b = make_int(c.value);
        // The base 7 must pass through unchanged into the node's type.
        NodePtr n(klp_dom_node_from_bigint(b.get(), {c.family, c.width, 7}, klp_unit_no_unit));
        EXPECT_EQ(n != nullptr, c.accepted);
        if (n) {
            // On success the node owns the integer, so the IntPtr must not free it.
            b.release();  // the node owns it now
            EXPECT_EQ(to_mpz(klp_dom_get_bigint(n.get())), c.value);
            EXPECT_EQ(klp_dom_get_value_type(n.get()).base, 7u);
        } else {
            // On refusal the caller keeps ownership, and the value is untouched.
            EXPECT_EQ(to_mpz(b.get()), c.value);  // still the caller's, unchanged
        }
    }
    // A null big integer is refused.
    EXPECT_EQ(klp_dom_node_from_bigint(nullptr, {kSint, 128, 0}, klp_unit_no_unit), nullptr);
}

TEST(DomFromBigint, UnitRecordByUnit) {
    bool ok = false;
    const value_unit_t m = klp_parse_unit("m", &ok);
    ASSERT_TRUE(ok);
    const value_unit_t empty{};
    // klp_unit_no_unit maps to the shared default record and a value-initialized unit to the
    // shared none record, both checked by pointer. Any other unit gets a fresh record holding one
    // reference and no source text.
    const std::pair<value_unit_t, const klp_dom_unit_t *> cases[] = {
        {klp_unit_no_unit, &klp_dom_unit_default}, {empty, &klp_dom_unit_none}, {m, nullptr}};
    for (const auto &[unit, want] : cases) {
        IntPtr b = make_int(5);
        NodePtr n(klp_dom_node_from_bigint(b.get(), {kSint, 100, 0}, unit));
        ASSERT_NE(n, nullptr);
        b.release();
        if (want != nullptr) {
            EXPECT_EQ(n->unit, want);
        } else {
            EXPECT_EQ(n->unit->refs, 1u);
            EXPECT_EQ(n->unit->src, nullptr);
            EXPECT_TRUE(klp_unit_equal(klp_dom_get_unit(n.get()), m));
        }
    }
}

}  // namespace
