// Annotated numbers taken with their ';' in one step from a cache slot that
// decided, when it was made, which plain numbers its type takes the plain
// way: the slot's limits against the decision made per number, and documents
// at and around every limit, unit texts around the block the unit text is
// copied in, and what reads the unit state after such statements, read with
// the fast paths on and off.
#include "fast_path_expect.h"
#include "klp_val_internal.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using klpx_test::expect_same;
using klpx_test::verified_alone;

constexpr uint32_t kSeed = 11;

// The limits a slot keeps for its type take a number the plain way only
// where the per-number decision does, and every number that decision takes
// but digits of exactly 2^64 - 1: for every family, widths around each
// power of two and past 64, every digit base, every combination of the
// number's facts and digit values around each bound.
TEST(TypedLimits, SlotLimitsAgreeWithThePerNumberDecision) {
    auto v = std::make_unique<klpx_validator_t>();
    constexpr uint64_t all = ~uint64_t{0};
    std::vector<uint64_t> values = {0, 1, 2, 9, 10, all, all - 1};
    for (uint32_t b = 1; b <= 64; ++b) {
        const uint64_t p = b == 64 ? 0 : uint64_t{1} << b;
        for (uint64_t d : {uint64_t{0}, uint64_t{1}, uint64_t{2}}) {
            values.push_back(p - d);
            values.push_back(p + d);
        }
    }
    size_t plain = 0;
    for (uint32_t family = 0; family <= 9; ++family)
        for (uint32_t width : {0u, 1u, 2u, 7u, 8u, 15u, 16u, 31u, 32u, 33u, 63u, 64u, 65u, 128u})
            for (uint32_t base : {0u, 2u, 8u, 10u, 16u}) {
                const value_type_spec_t vt{family, width, base};
                uint16_t reject[2] = {0, 0};
                uint64_t limit[2] = {0, 0};
                klpi::val_plain_limits(vt, reject, limit);
                for (uint32_t facts = 0; facts < 8; ++facts) {
                    const bool overflow = facts & 1, dot = facts & 2, negative = facts & 4;
                    for (uint64_t acc : values) {
                        const klpi::val_plain_decimal num{acc, overflow, dot};
                        bool fits = false;
                        const bool want = klpi::val_plain_number_under(*v, vt, negative, num, fits) && fits;
                        const bool got = klpi::val_plain_takes(reject, limit, num, negative);
                        ASSERT_EQ(got, want && acc != all)
                            << "family " << family << " width " << width << " base " << base << " acc " << acc
                            << " overflow " << overflow << " dot " << dot << " negative " << negative;
                        plain += got;
                    }
                }
            }
    EXPECT_GT(plain, 0u);
}

// Two statements per number (the second takes the annotation from its slot
// and the number with its ';' in one step) at and around the bounds of
// every integer width, fractions and signs where the type refuses them, and
// types whose numbers always go the general way.
TEST(TypedLimits, NumbersAroundEveryWidth) {
    std::string doc = "#!kelpix 1.2\n";
    auto twice = [&](const std::string &ann, const std::string &num) {
        const std::string k = std::to_string(doc.size());
        doc += ".a" + k + "=" + ann + num + ";.b" + k + "=" + ann + num + ";\n";
    };
    for (uint32_t w = 1; w <= 64; ++w) {
        const std::string u = "<uint:" + std::to_string(w) + ">", s = "<sint:" + std::to_string(w) + ">";
        const uint64_t umax = w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
        const uint64_t half = uint64_t{1} << (w - 1);
        for (const std::string &n : {std::to_string(umax), std::to_string(umax + 1), std::to_string(umax - 1)}) twice(u, n);
        twice(u, "-0");
        twice(u, "1.5");
        twice(u, std::to_string(umax) + "0");
        for (const std::string &n : {std::to_string(half - 1), std::to_string(half), "-" + std::to_string(half),
                                     "-" + std::to_string(half + 1), "-" + std::to_string(half - 1), std::string("-0"), std::string("-0.5")})
            twice(s, n);
    }
    for (const char *ann : {"<uint>", "<sint>", "<float:16>", "<float:128>", "<uint:16,_16>", "<sint:8,_2>",
                            "<uint:8,_10>", "<float_fix:16,q8>", "<float_dec:64>", "<uint:128>", "<sint:96>",
                            "<bool>", "<datetime>"})
        for (const char *num : {"0", "7", "-7", "1.25", "-0.0", "99999999999999999999999", "-99999999999999999999.9"})
            twice(ann, num);
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
}

// Unit texts of 13 to 18 bytes (the unit text and its NUL fit one 16-byte
// block up to 15), each followed by what reads the unit text the validator
// keeps: an inline unit, a string and a number under the same annotation, an
// array under it, a struct; then a refusal at every callback call and pauses.
TEST(TypedLimits, UnitTextsAroundTheBlockAndWhatReadsThem) {
    const std::string dot = "\xC2\xB7";
    const std::vector<std::string> units = {"A" + dot + "K" + dot + "mol" + dot + "cd",
                                            "A" + dot + "K" + dot + "mol/m~cd",
                                            "m" + dot + "A" + dot + "K" + dot + "mol/cd",
                                            "m" + dot + "A" + dot + "K" + dot + "mol" + dot + "cd",
                                            "k~m" + dot + "A" + dot + "K" + dot + "mol/cd",
                                            "m" + dot + "A" + dot + "K" + dot + "mol" + dot + "m~cd"};
    for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(units[i].size(), 13 + i);
    const std::vector<std::string> after = {".pK=2 m;", ".qK=<float:64,UNIT>\"x\";", ".rK=<float:64,UNIT>[1,2];",
                                            ".sK={.x=<float:64,UNIT>3 UNIT;};", ".tK=[{.y=<float:64,UNIT>4;}];", ""};
    std::string doc = "#!kelpix 1.2\n";
    for (size_t i = 0; i < units.size(); ++i)
        for (size_t j = 0; j < after.size(); ++j) {
            std::string tail = after[(i + j) % after.size()];
            const std::string k = std::to_string(i * after.size() + j);
            if (const size_t at = tail.find('K'); at != std::string::npos) tail.replace(at, 1, k);
            for (size_t at; (at = tail.find("UNIT")) != std::string::npos;) tail.replace(at, 4, units[i]);
            doc += ".u" + k + "=<float:64," + units[i] + ">1.5;.v" + k + "=<uint:16," + units[i] + ">7;" + tail + "\n";
        }
    expect_same(doc, {}, kSeed);
    expect_same(doc, verified_alone(), kSeed);
    // Twice round the units, so that each statement of the second round
    // takes its slot while the validator last kept another unit's text.
    std::string small;
    for (int round = 0; round < 2; ++round)
        for (const std::string &u : units) {
            const std::string k = std::to_string(small.size());
            small += ".u" + k + "=<float:64," + u + ">1;.w" + k + "=3 " + u + ";";
        }
    klpx_test::expect_same_under_stops(small, 110, 7);
}

}  // namespace
