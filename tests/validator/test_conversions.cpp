// Conversions while reading: the caller's want_unit and the unit policy's
// rules, targets and SI normalisation, checked against exact rationals
// (GMP); limits, strict and lenient failures, refuse and leave.
#include "klp_alloc.h"
#include "test_support.h"
#include "value_reader.h"

#include <gtest/gtest.h>
#include <gmpxx.h>

#include <string>

using klpx_vtest::read_values;
using klpx_vtest::ValueRead;

namespace {

// What the want_unit callback asks for (read by the callback; tests run one
// reader at a time).
struct Want {
    bool ask = false;
    std::string unit;  // empty: keep the value's unit
    uint32_t base = 0;
    int calls = 0;
    bool saw_unconverted = true;
};
Want g_want;

bool want_unit(void *, const klpx_data_t *d, value_unit_t *want, uint32_t *want_base) {
    ++g_want.calls;
    if (d->converted || *want_base != 0) g_want.saw_unconverted = false;
    if (!g_want.ask) return false;
    if (!g_want.unit.empty()) {
        bool ok = false;
        *want = klp_parse_unit_n(g_want.unit.data(), static_cast<uint32_t>(g_want.unit.size()), &ok);
        EXPECT_TRUE(ok) << g_want.unit;
    }
    *want_base = g_want.base;
    return true;
}

ValueRead convert(const std::string &doc, const std::string &unit, uint32_t base = 0, bool nonterminating = false,
                  uint32_t max_len = 0) {
    g_want = Want{true, unit, base};
    klpx_read_flags_t f{};
    f.want_unit = want_unit;
    f.want_unit_allow_nonterminating = nonterminating;
    f.max_conversion_length = max_len;
    return read_values(doc, &f);
}

ValueRead with_policy(const std::string &doc, const klpx_unit_policy_t &pol) {
    klpx_reader_t *r = klpx_reader_create();
    EXPECT_TRUE(klpx_reader_set_unit_policy(r, &pol));
    // read_values opens its own reader; read through this one instead.
    ValueRead out;
    klpx_read_flags_t f{};
    f.userdata = &out;
    f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
        if (ev != KLPX_EV_DATA) return true;
        klpx_vtest::DataSeen s;
        s.text.assign(d->data, d->length);
        s.converted = d->converted;
        if (d->converted) {
            s.conv_has_text = d->conv.text != nullptr;
            if (d->conv.text) s.conv_text.assign(d->conv.text, d->conv.length);
            s.conv_base = d->conv.base;
            s.conv_value = mpq_class(klpx_vtest::to_mpz(d->conv.num), klpx_vtest::to_mpz(d->conv.den));
            s.conv_value.canonicalize();
        }
        static_cast<ValueRead *>(ud)->data.push_back(s);
        return true;
    };
    if (klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f)) out.ok = klpx_read(r);
    out.error = klpx_reader_get_error(r);
    klpx_reader_destroy(r);
    return out;
}

TEST(WantUnit, KilometresToMetres) {
    const auto res = convert(".d=1 km;", "m", 10);
    ASSERT_TRUE(res.ok) << res.error;
    ASSERT_EQ(res.data.size(), 1u);
    const auto &s = res.data[0];
    EXPECT_TRUE(s.converted);
    EXPECT_EQ(s.conv_text, "1000");
    EXPECT_EQ(s.conv_base, 10u);
    EXPECT_EQ(s.conv_value, mpq_class(1000));
    EXPECT_EQ(s.conv_unit, "m");
    EXPECT_EQ(s.text, "1");
    EXPECT_TRUE(g_want.saw_unconverted) << "want_unit sees the record before conversion";
}

TEST(WantUnit, ExactValuesAgainstRationals) {
    struct Case {
        const char *doc, *unit;
        uint32_t base;
        mpq_class value;
        const char *text;
    } const cases[] = {
        {".d=1.5 km;", "m", 0, mpq_class(1500), "1500"},
        {".d=-2.5e-3 km;", "mm", 0, mpq_class(-5, 2) * 1000, "-2500"},
        {".d=250 mm;", "m", 0, mpq_class(1, 4), "0.25"},
        {".d=1 h;", "s", 16, mpq_class(3600), "e10"},
        {".d=<uint:_16>\"ff\" m;", "cm", 0, mpq_class(25500), "639c"},
        {".d=1 in;", "mm", 10, mpq_class(127, 5), "25.4"},
        {".d=5;", "", 2, mpq_class(5), "101"},
    };
    for (const auto &c : cases) {
        const auto res = convert(c.doc, c.unit, c.base);
        ASSERT_TRUE(res.ok) << c.doc << " error " << res.error;
        ASSERT_TRUE(res.data[0].converted) << c.doc;
        EXPECT_EQ(res.data[0].conv_value, c.value) << c.doc;
        EXPECT_EQ(res.data[0].conv_text, c.text) << c.doc;
    }
}

TEST(WantUnit, NonTerminatingResults) {
    // 1/60 has no terminating expansion in base 10, one in base 60.
    EXPECT_EQ(convert(".d=1 s;", "min", 10).error, KLP_ERR_UNIT_INEXACT);
    const auto kept = convert(".d=1 s;", "min", 10, true);
    ASSERT_TRUE(kept.ok);
    EXPECT_TRUE(kept.data[0].converted);
    EXPECT_FALSE(kept.data[0].conv_has_text);
    EXPECT_EQ(kept.data[0].conv_value, mpq_class(1, 60));
    const auto base60 = convert(".d=1 s;", "min", 60);
    ASSERT_TRUE(base60.ok);
    EXPECT_EQ(base60.data[0].conv_text, "0.1");
}

TEST(WantUnit, LimitsAndFailures) {
    // The exponent bound: 1024 for the same unit, 1024 + 9865 between units.
    EXPECT_EQ(convert(".d=1e1025 m;", "m", 16).error, KLP_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(convert(".d=1e-10890 km;", "m").error, KLP_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(convert(".d=1e1025 m;", "m", 16, false, 2000).error, KLP_ERR_NONE);
    EXPECT_EQ(convert(".d=1e10889 km;", "m").error, KLP_ERR_VALUE_OUT_OF_RANGE) << "the text is too long";
    EXPECT_EQ(convert(".d=1e-10889 km;", "km", 0, false, 10889).error, KLP_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(convert(".d=1e-1025 m;", "m", 0, false, 2000).error, KLP_ERR_NONE);
    // The converted text is longer than the limit.
    EXPECT_EQ(convert(".d=1e30 km;", "m", 0, false, 20).error, KLP_ERR_VALUE_OUT_OF_RANGE);
    // Units that do not convert, and bad bases.
    EXPECT_EQ(convert(".d=1 m;", "s").error, KLP_ERR_UNIT_MISMATCH);
    EXPECT_EQ(convert(".d=1 m;", "m", 63).error, KLP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(convert(".d=1 m;", "m", 1).error, KLP_ERR_INVALID_ARGUMENT);
    // The words are never converted.
    const auto word = convert(".d=<float:64,m>nan;", "km");
    ASSERT_TRUE(word.ok);
    EXPECT_FALSE(word.data[0].converted);
    // A value longer than the stack copy.
    const std::string longnum = "1." + std::string(200, '5');
    const auto big = convert(".d=" + longnum + " km;", "m");
    ASSERT_TRUE(big.ok) << big.error;
    mpq_class expect(std::string("1") + std::string(200, '5'));
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, 197);
    expect /= p;
    expect.canonicalize();
    EXPECT_EQ(big.data[0].conv_value, expect);
}

TEST(WantUnit, HugeLimitsStillDecideFromTheExponent) {
    // With a limit near 2^32 the exponent alone still decides when a value
    // cannot be parsed exactly: refused before any number is formed, so
    // even with every allocation failing.
    const uint32_t huge = 0xFFFFFFFFu;
    g_want = Want{true, "km", 0};
    klpx_read_flags_t f{};
    f.want_unit = want_unit;
    f.max_conversion_length = huge;
    for (const std::string doc : {".d=<float:256,m>1e4000000000;", ".d=<float:256,m>-7.5e-4000000000;",
                                  ".d=1e40100 m;", ".d=1.5e-41000 m;"}) {
        klpx_reader_t *r = klpx_reader_create();
        ASSERT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f));
        {
            klpx_test::FailAllocAfter no_memory(0);
            EXPECT_FALSE(klpx_read(r)) << doc;
        }
        EXPECT_EQ(klpx_reader_get_error(r), KLP_ERR_VALUE_OUT_OF_RANGE) << doc;
        klpx_reader_destroy(r);
    }
    // Values within reach convert as before, and a zero with any exponent
    // converts.
    const auto far = convert(".d=1e9000 m;", "km", 0, false, huge);
    ASSERT_TRUE(far.ok) << far.error;
    EXPECT_EQ(far.data[0].conv_text, "1" + std::string(8997, '0'));
    const auto zero = convert(".d=0.000e4000000000 m;", "km", 0, false, huge);
    ASSERT_TRUE(zero.ok) << zero.error;
    EXPECT_EQ(zero.data[0].conv_text, "0");
    // A value whose digits bring it back within reach is parsed.
    const std::string shifted = "0." + std::string(39000, '0') + "1e40010";
    const auto back = convert(".d=" + shifted + " m;", "m", 0, false, huge);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.data[0].conv_text, "1" + std::string(1009, '0'));
}

TEST(WantUnit, NotAskedForNonNumericValues) {
    const auto res = convert("#!kelpix 1.1\n.a=\"x\";.b=true;.c=;.d=2024-01-01;.e=abc;", "m");
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(g_want.calls, 0);
}

klpx_unit_policy_t policy() { return klpx_unit_policy_t{}; }

TEST(PolicyConversion, RulesTargetsAndNormalisation) {
    klpx_unit_rule_t rule{".a.b", "cm", 0, KLPX_UNIT_RULE_CONVERT};
    klpx_unit_target_t targets[] = {{"km", 0}, {"min", 0}};
    auto pol = policy();
    pol.rules = &rule;
    pol.num_rules = 1;
    pol.targets = targets;
    pol.num_targets = 2;
    const auto res = with_policy(".a={.b=2 m;.c=2500 m;};.t=120 s;.x=5 km;.n=5;", pol);
    ASSERT_TRUE(res.ok) << res.error;
    ASSERT_EQ(res.data.size(), 5u);
    EXPECT_EQ(res.data[0].conv_text, "200") << "the rule wins over the targets";
    EXPECT_EQ(res.data[1].conv_text, "2.5") << "the first target that selects the unit";
    EXPECT_EQ(res.data[2].conv_text, "2");
    EXPECT_FALSE(res.data[3].converted) << "the target's own unit in base 0 is nothing to do";
    EXPECT_FALSE(res.data[4].converted) << "no target selects a value without unit";
}

TEST(PolicyConversion, InexactRefuseOrLeave) {
    klpx_unit_target_t target{"min", 0};
    auto pol = policy();
    pol.targets = &target;
    pol.num_targets = 1;
    EXPECT_EQ(with_policy(".t=1 s;", pol).error, KLP_ERR_UNIT_INEXACT);
    pol.on_inexact = KLPX_UNIT_INEXACT_LEAVE;
    const auto left = with_policy(".t=1 s;.u=120 s;", pol);
    ASSERT_TRUE(left.ok);
    EXPECT_FALSE(left.data[0].converted);
    EXPECT_EQ(left.data[1].conv_text, "2");
    // A rule converts strictly: leave does not apply to it.
    klpx_unit_rule_t rule{".t", "min", 0, KLPX_UNIT_RULE_CONVERT};
    pol.rules = &rule;
    pol.num_rules = 1;
    EXPECT_EQ(with_policy(".t=1 s;", pol).error, KLP_ERR_UNIT_INEXACT);
}

TEST(PolicyConversion, NormaliseToSi) {
    auto pol = policy();
    pol.normalise = KLPX_UNIT_NORMALISE_SI;
    pol.normalise_base = 10;
    const auto res = with_policy(".a=3 km;.b=2 m;.c=1 h;", pol);
    ASSERT_TRUE(res.ok) << res.error;
    EXPECT_EQ(res.data[0].conv_text, "3000");
    EXPECT_FALSE(res.data[1].converted) << "already in SI normal form";
    EXPECT_EQ(res.data[2].conv_text, "3600");
}

// "no unit" is stored either with no component or as one dimensionless
// component; a target of "no unit" meets both and is never a no-op
// conversion flagged as converted.
TEST(PolicyConversion, NoUnitInBothForms) {
    klpx_unit_target_t target{"no_unit", 0};
    auto pol = policy();
    pol.targets = &target;
    pol.num_targets = 1;
    const auto same = with_policy(".a=5;.b=<uint:8>5;.c=<float:64,no_unit>5;", pol);
    ASSERT_TRUE(same.ok) << same.error;
    for (const auto &s : same.data) EXPECT_FALSE(s.converted);
    target.base = 2;
    const auto rebased = with_policy(".a=5;.b=<uint:8>5;.c=<float:64,no_unit>5;", pol);
    ASSERT_TRUE(rebased.ok) << rebased.error;
    for (const auto &s : rebased.data) {
        EXPECT_TRUE(s.converted);
        EXPECT_EQ(s.conv_text, "101");
    }
}

TEST(PolicyConversion, RequireRuleConvertsNothing) {
    klpx_unit_rule_t rule{".a", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    auto pol = policy();
    pol.rules = &rule;
    pol.num_rules = 1;
    const auto res = with_policy(".a=5 km;", pol);
    ASSERT_TRUE(res.ok);
    EXPECT_FALSE(res.data[0].converted);
    EXPECT_EQ(with_policy(".a=5 s;", pol).error, KLP_ERR_UNIT_MISMATCH);
}

}  // namespace

// Memory running short anywhere in a conversion is reported as such
// (invalid_argument), never as a verdict on the value (value_out_of_range,
// unit_mismatch, unit_inexact), and never leaves a value unconverted in
// silence, also where a conversion that fails for want of exactness would.
TEST(ConversionMemory, EveryAllocationFailureIsReportedAsMemory) {
    // A value longer than the validator's copy on the stack, with more
    // digits than fit a few limbs.
    const std::string long_value = "1.25" + std::string(160, '0') + "1";
    const std::string long_doc = ".d=" + long_value + " km;";
    const std::string long_text = "1250." + std::string(159, '0') + "1";
    struct Case {
        const char *label;
        std::string doc;
        bool want;  // through want_unit (strict), else the policy below (lenient)
        klpx_unit_inexact_policy_t on_inexact;
        std::string text;  // the converted text once memory suffices
    } const cases[] = {
        {"integer, strict", ".d=<uint:32>3 km;", true, KLPX_UNIT_INEXACT_REFUSE, "3000"},
        {"float, strict", ".d=<float:64>-2.5e-3 km;", true, KLPX_UNIT_INEXACT_REFUSE, "-2.5"},
        {"long float, strict", long_doc, true, KLPX_UNIT_INEXACT_REFUSE, long_text},
        {"long float, lenient leaving", long_doc, false, KLPX_UNIT_INEXACT_LEAVE, long_text},
        {"to SI, lenient refusing", ".d=1.5 h;", false, KLPX_UNIT_INEXACT_REFUSE, "5400"},
        {"to SI, lenient leaving", ".d=1.5 h;", false, KLPX_UNIT_INEXACT_LEAVE, "5400"},
        {"prefix, lenient leaving", ".d=7 km;", false, KLPX_UNIT_INEXACT_LEAVE, "7000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        klpx_unit_policy_t pol{};
        pol.normalise = KLPX_UNIT_NORMALISE_SI;
        pol.normalise_base = 10;
        pol.on_inexact = c.on_inexact;
        const std::string &doc = c.doc;
        // The n-th allocation of the read fails, for n = 0, 1, ... until the
        // read needs no more than n.
        for (long n = 0;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            g_want = Want{true, "m", 10};
            ValueRead out;
            klpx_read_flags_t f{};
            f.userdata = &out;
            if (c.want) f.want_unit = want_unit;
            f.on_verified = [](void *ud, klpx_event_t ev, const klpx_data_t *d) {
                if (ev != KLPX_EV_DATA) return true;
                klpx_vtest::DataSeen s;
                s.converted = d->converted;
                if (d->converted && d->conv.text != nullptr) s.conv_text.assign(d->conv.text, d->conv.length);
                static_cast<ValueRead *>(ud)->data.push_back(s);
                return true;
            };
            klpx_reader_t *r = klpx_reader_create();
            EXPECT_NE(r, nullptr);
            if (r == nullptr) break;
            if (!c.want) {
                EXPECT_TRUE(klpx_reader_set_unit_policy(r, &pol));
            }
            EXPECT_TRUE(klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f));
            // Only the read itself runs short of memory.
            const unsigned long failed_before = klpi::alloc_failures;
            bool ok;
            {
                klpx_test::FailAllocAfter guard(n);
                ok = klpx_read(r);
            }
            const bool short_of_memory = klpi::alloc_failures != failed_before;
            const error_code_t e = klpx_reader_get_error(r);
            klpx_reader_destroy(r);
            if (!short_of_memory) {
                EXPECT_TRUE(ok) << e;
                ASSERT_EQ(out.data.size(), 1u);
                EXPECT_TRUE(out.data[0].converted);
                EXPECT_EQ(out.data[0].conv_text, c.text);
                EXPECT_GT(n, 0) << "the conversion allocates";
                break;
            }
            EXPECT_FALSE(ok) << "a value delivered although memory ran short";
            EXPECT_EQ(e, KLP_ERR_INVALID_ARGUMENT);
        }
    }
}
