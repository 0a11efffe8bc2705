// The writer's units: caller spellings proven by a probe read, the cache of
// accepted spellings, unit parameters under flag words, unit policies, and
// the exact rescaling of values to their reduced unit (against GMP
// rationals) with its float overflow test (against the compiler's binary16,
// float, double and __float128, and MPFR for binary256).
#include "klp_serializer.h"
#include "klp_writer.h"
#include "writer_run.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>
#include <quadmath.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace klpx_wtest;

const value_type_spec_t kU8 = ty(KLP_FAMILY_UINT, 8);
const value_type_spec_t kUint = ty(KLP_FAMILY_UINT);
const value_type_spec_t kF64 = ty(KLP_FAMILY_FLOAT, 64);

Ev width(value_type_spec_t t) { return param(KLP_TOKEN_TYPE_WIDTH, t); }

struct Case {
    const char *name;
    Seq events;
    std::string expected;
    RunOpts opts{};
};

void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_events(c.events, c.opts), c.expected);
    }
}

RunOpts with(int major, int minor, klp_unit_flags_t flags = 0) {
    RunOpts o;
    o.major = major;
    o.minor = minor;
    o.flags = flags;
    return o;
}

// A number with a unit and the caller's spelling of it.
Ev spelled(const std::string &text, value_type_spec_t t, const char *unit, const std::string &source) {
    Ev e = num(text, t, unit);
    e.unit_source = source;
    return e;
}

TEST(WriterUnits, Spellings) {
    run_cases({
        {"inline spelling written as spelled", {key("a"), spelled("5", kUint, "m/s^2", "m*s^-2")}, ".a=5 m*s^-2;"},
        {"inline spelling of another unit", {key("a"), spelled("5", kUint, "m", "s")}, "FAIL unit_mismatch @3 [.a=]"},
        {"inline spelling that does not parse", {key("a"), spelled("5", kUint, "m", "m**")},
         "FAIL unit_illegal @3 [.a=]"},
        {"inline no_unit is refused", {key("a"), spelled("5", kUint, nullptr, "no_unit")}, ".a=5;"},
        {"profile spelling under 1.1", {key("a"), spelled("5", kUint, "m", "ucum:m")},
         "FAIL unsupported_spec_version @16 [#!kelpix 1.1\n.a=]", with(1, 1)},
        {"profile spelling under 1.2", {key("a"), spelled("5", kUint, "m", "ucum:m")},
         "#!kelpix 1.2\n.a=5 ucum:m;", with(1, 2)},
        {"annotation spelling", Seq{key("a")} + ann(kU8, {width(kU8), unit_param(kU8, "", "k~m", "1000*m")}),
         "FAIL unit_illegal @10 [.a=<uint:8]"},
        {"annotation no_unit for a value without unit",
         Seq{key("a")} + ann(kU8, {width(kU8), unit_param(kU8, "no_unit")}) + Seq{num("1")},
         ".a=<uint:8,no_unit>1;"},
        {"annotation spelling beside a different text",
         Seq{key("a")} + ann(kU8, {width(kU8), unit_param(kU8, "s", "m", "m")}), "FAIL unit_mismatch @10 [.a=<uint:8]"},
    });
}

TEST(WriterUnits, InlineNoUnitSpelling) {
    // The spelling check refuses an inline text that denotes no unit.
    MemWriter m;
    ASSERT_TRUE(m.write(key("a")));
    EXPECT_FALSE(klp_writer_check_unit_text(m.w.get(), "no_unit", 7, true, klp_unit_no_unit));
    EXPECT_EQ(klpx_writer_get_error(m.w.get()), KLP_ERR_UNIT_ILLEGAL);
    MemWriter a;
    ASSERT_TRUE(a.write(key("a")));
    EXPECT_TRUE(klp_writer_check_unit_text(a.w.get(), "no_unit", 7, false, klp_unit_no_unit));
}

TEST(WriterUnits, ProbeNeedsTheSpellingByteForByte) {
    MemWriter m(with(1, 2));
    const value_unit_t metre = unit_of("m");
    EXPECT_TRUE(klp_writer_probe_unit_source(m.w.get(), "m", 1, metre, false));
    EXPECT_TRUE(klp_writer_probe_unit_source(m.w.get(), "m", 1, metre, true));
    // Text that closes the annotation and starts another value.
    EXPECT_FALSE(klp_writer_probe_unit_source(m.w.get(), "m>1;.j=<uint:m", 14, metre, false));
    EXPECT_FALSE(klp_writer_probe_unit_source(m.w.get(), "m;.j=1 m", 8, metre, true));
    EXPECT_FALSE(klp_writer_probe_unit_source(m.w.get(), "s", 1, metre, false));
    EXPECT_EQ(klpx_writer_get_error(m.w.get()), KLP_ERR_NONE);  // a probe sets no error
    // Through the check: refused with unit_illegal.
    EXPECT_FALSE(klp_writer_check_unit_text(m.w.get(), "m>1;.j=<uint:m", 14, false, metre));
    EXPECT_EQ(klpx_writer_get_error(m.w.get()), KLP_ERR_UNIT_ILLEGAL);
}

TEST(WriterUnits, SpellingLengthAndStoredSpelling) {
    WriterPtr w(klpx_writer_create());
    std::string buf(4096, '\0');
    ASSERT_TRUE(klpx_open_write_mem(w.get(), buf.data(), buf.size(), false, nullptr));
    const std::string s255(255, 'm'), s256(256, 'm');
    EXPECT_TRUE(klpx_writer_set_unit_source(w.get(), s255.data(), 255));
    EXPECT_FALSE(klpx_writer_set_unit_source(w.get(), s256.data(), 256));
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_UNIT_TOO_LONG);
    EXPECT_FALSE(klp_writer_check_unit_text(w.get(), s256.data(), 256, true, unit_of("m")));

    // A spelling stored for one key and not used when a second key starts.
    MemWriter k;
    ASSERT_TRUE(klpx_writer_set_unit_source(k.w.get(), "m", 1));
    ASSERT_TRUE(k.write(key("a")));
    ASSERT_TRUE(k.write(num("1")));
    EXPECT_FALSE(k.write(key("b")));
    EXPECT_EQ(klpx_writer_get_error(k.w.get()), KLP_ERR_UNIT_MISMATCH);
    EXPECT_EQ(klpx_writer_get_error_offset(k.w.get()), 4u);
    // One never used fails finish.
    MemWriter f;
    ASSERT_TRUE(klpx_writer_set_unit_source(f.w.get(), "m", 1));
    EXPECT_FALSE(klpx_write_finish(f.w.get()));
    EXPECT_EQ(klpx_writer_get_error(f.w.get()), KLP_ERR_UNIT_MISMATCH);
    // A cleared spelling fails nothing.
    MemWriter c;
    ASSERT_TRUE(klpx_writer_set_unit_source(c.w.get(), "m", 1));
    ASSERT_TRUE(klpx_writer_set_unit_source(c.w.get(), nullptr, 0));
    EXPECT_TRUE(klpx_write_finish(c.w.get()));
    // The annotation body limit counts the spelling.
    MemWriter a;
    ASSERT_TRUE(a.write(key("a")));
    Ev s = structural(KLPX_EV_TYPE_START);
    s.type = kUint;
    ASSERT_TRUE(a.write(s));
    s.ev = KLPX_EV_TYPE_FAMILY;
    ASSERT_TRUE(a.write(s));  // "uint": 4 bytes of the body
    const std::string long_unit = "k~m" + std::string(247, ' ');
    EXPECT_FALSE(klp_writer_check_unit_text(a.w.get(), long_unit.data(), 251, false, unit_of("k~m")));
    EXPECT_EQ(klpx_writer_get_error(a.w.get()), KLP_ERR_UNIT_TOO_LONG);
}

// Counts probe reads through a writer's spelling checks by counting how
// often each spelling is checked in full: the cache answers repeats.
TEST(WriterUnits, CacheOfAcceptedSpellings) {
    MemWriter m(with(1, 2));
    const char *spellings[] = {"m*s^-1", "k~g*m^2", "s^-1*m", "ucum:m", "m/s", "J", "k~J", "M~J", "G~J"};
    std::vector<value_unit_t> units;
    for (const char *s : spellings) units.push_back(unit_of(s));
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < 8; ++i)
            ASSERT_TRUE(klp_writer_check_unit_text(m.w.get(), spellings[i], std::strlen(spellings[i]), true, units[i]));
    klpx_writer_t *w = m.w.get();
    EXPECT_EQ(w->usrc_cache_count, 8);
    // All eight are cached: an entry is found for each, in its form only.
    for (size_t i = 0; i < 8; ++i) {
        bool found = false;
        for (const auto &c : w->usrc_cache)
            found |= c.len == std::strlen(spellings[i]) && std::memcmp(c.text, spellings[i], c.len) == 0 && c.inline_slot;
        EXPECT_TRUE(found) << spellings[i];
    }
    // A ninth replaces the oldest.
    ASSERT_TRUE(klp_writer_check_unit_text(w, spellings[8], 3, true, units[8]));
    EXPECT_EQ(std::string(w->usrc_cache[0].text, w->usrc_cache[0].len), "G~J");
    // The same text against another unit or in the other form is checked again.
    EXPECT_FALSE(klp_writer_check_unit_text(w, "m/s", 3, true, unit_of("m")));
    EXPECT_EQ(klpx_writer_get_error(w), KLP_ERR_UNIT_MISMATCH);
    // A reopened writer has an empty cache.
    std::string buf(64, '\0');
    ASSERT_TRUE(klpx_open_write_mem(w, buf.data(), buf.size(), false, nullptr));
    EXPECT_EQ(w->usrc_cache_count, 0);
}

TEST(WriterUnits, UnitParameterUnderFlagWords) {
    const value_type_spec_t f = kF64;
    run_cases({
        {"rendered text of the same unit", Seq{key("a")} + ann(f, {unit_param(f, "m/s^2", "m/s^2")}),
         "FAIL incomplete_klpx_stream @16 [.a=<float:m/s²>]", with(-1, 0, KLP_UNIT_FLAG_REDUCE)},
        {"a text of another unit", Seq{key("a")} + ann(f, {unit_param(f, "s", "m")}),
         "FAIL unit_mismatch @9 [.a=<float]", with(-1, 0, KLP_UNIT_FLAG_ASCII)},
        {"a text that does not parse", Seq{key("a")} + ann(f, {unit_param(f, "m**", "m")}),
         "FAIL unit_illegal @9 [.a=<float]", with(-1, 0, KLP_UNIT_FLAG_ASCII)},
        {"an unknown profile", Seq{key("a")} + ann(f, {unit_param(f, "zzz:m", "m")}),
         "FAIL unit_profile_unknown @9 [.a=<float]", with(-1, 0, KLP_UNIT_FLAG_ASCII)},
        {"no_unit left out under canonical annotations",
         Seq{key("a")} + ann(f, {width(f), unit_param(f, "no_unit")}) + Seq{num("1")}, ".a=<float:64>1;",
         with(-1, 0, KLP_UNIT_FLAG_CANONICAL)},
        {"unit on a float in ASCII", Seq{key("a")} + ann(f, {unit_param(f, "", "m/s^2")}) + Seq{num("1.5")},
         ".a=<float:m/s^2>1.5;", with(-1, 0, KLP_UNIT_FLAG_ASCII)},
    });
}

TEST(WriterUnits, OpaqueProfileUnitsNeedVersion12) {
    bool ok = false;
    const value_unit_t each = klp_parse_unit("unece:H87", &ok);
    ASSERT_TRUE(ok);
    Ev v = num("1", kUint);
    v.unit = each;
    run_cases({
        {"inline under 1.1", {key("a"), v}, "FAIL unsupported_spec_version @16 [#!kelpix 1.1\n.a=]", with(1, 1)},
        {"inline under 1.2", {key("a"), v}, "#!kelpix 1.2\n.a=1 unece:H87;", with(1, 2)},
    });
}

TEST(WriterUnits, Policies) {
    klpx_unit_rule_t rule{".a.*", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    klpx_unit_policy_t policy{};
    policy.rules = &rule;
    policy.num_rules = 1;
    policy.require_unit = true;
    RunOpts o;
    o.policy = &policy;
    const value_type_spec_t f = kF64;
    run_cases({
        {"value without unit", {key("b"), num("1.5", f)}, "FAIL unit_mismatch @3 [.b=]", o},
        {"rule met", {key("a"), structural(KLPX_EV_STRUCT_OPEN), key("x"), num("1.5", f, "k~m"), structural(KLPX_EV_STRUCT_CLOSE)},
         ".a={.x=1.5 k~m;};", o},
        {"rule not met", {key("a"), structural(KLPX_EV_STRUCT_OPEN), key("x"), num("1.5", f, "s")},
         "FAIL unit_mismatch @7 [.a={.x=]", o},
        {"unit from the annotation",
         Seq{key("a"), structural(KLPX_EV_STRUCT_OPEN), key("x")} + ann(f, {unit_param(f, "", "s")}) +
             Seq{num("1.5")},
         "FAIL unit_mismatch @16 [.a={.x=<float:s>]", o},
        {"key of 65 bytes: no path", {key(std::string(65, 'k')), num("1", f, "m")},
         "FAIL unit_mismatch @67 [." + std::string(65, 'k') + "=]", o},
    });
    // Refusals keep the installed policy.
    WriterPtr w(klpx_writer_create());
    ASSERT_TRUE(klpx_writer_set_unit_policy(w.get(), &policy));
    klpx_unit_target_t target{"m", 0};
    klpx_unit_policy_t with_target{};
    with_target.targets = &target;
    with_target.num_targets = 1;
    EXPECT_FALSE(klpx_writer_set_unit_policy(w.get(), &with_target));
    klpx_unit_rule_t convert{".a", "m", 0, KLPX_UNIT_RULE_CONVERT};
    klpx_unit_policy_t with_convert{};
    with_convert.rules = &convert;
    with_convert.num_rules = 1;
    EXPECT_FALSE(klpx_writer_set_unit_policy(w.get(), &with_convert));
    klpx_unit_rule_t bad_path{"a.b", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    klpx_unit_policy_t invalid{};
    invalid.rules = &bad_path;
    invalid.num_rules = 1;
    EXPECT_FALSE(klpx_writer_set_unit_policy(w.get(), &invalid));
    EXPECT_FALSE(klpx_writer_set_unit_policy(nullptr, &policy));
    std::string buf(256, '\0');
    ASSERT_TRUE(klpx_open_write_mem(w.get(), buf.data(), buf.size(), false, nullptr));
    const Ev k = key("b"), v = num("1.5", f);
    const klpx_data_t kd = k.record(), vd = v.record();
    ASSERT_TRUE(klpx_write_event(w.get(), KLPX_EV_ASSIGN_START, &kd));
    EXPECT_FALSE(klpx_write_event(w.get(), KLPX_EV_DATA, &vd));  // the first policy still holds
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_UNIT_MISMATCH);

    // Rules installed in the middle of a document have no path until the
    // next open.
    ASSERT_TRUE(klpx_writer_set_unit_policy(w.get(), nullptr));
    ASSERT_TRUE(klpx_open_write_mem(w.get(), buf.data(), buf.size(), false, nullptr));
    const Ev ka = key("a"), open = structural(KLPX_EV_STRUCT_OPEN), kx = key("x"), vm = num("1.5", f, "m");
    const klpx_data_t kad = ka.record(), od = open.record(), kxd = kx.record(), vmd = vm.record();
    ASSERT_TRUE(klpx_write_event(w.get(), KLPX_EV_ASSIGN_START, &kad));
    ASSERT_TRUE(klpx_write_event(w.get(), KLPX_EV_STRUCT_OPEN, &od));
    ASSERT_TRUE(klpx_writer_set_unit_policy(w.get(), &policy));
    ASSERT_TRUE(klpx_write_event(w.get(), KLPX_EV_ASSIGN_START, &kxd));
    EXPECT_FALSE(klpx_write_event(w.get(), KLPX_EV_DATA, &vmd));
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_UNIT_MISMATCH);
    ASSERT_TRUE(klpx_open_write_mem(w.get(), buf.data(), buf.size(), false, nullptr));
    for (const klpx_data_t *d : {&kad, &od, &kxd}) {
        const klpx_event_t e = d == &od ? KLPX_EV_STRUCT_OPEN : KLPX_EV_ASSIGN_START;
        ASSERT_TRUE(klpx_write_event(w.get(), e, d));
    }
    EXPECT_TRUE(klpx_write_event(w.get(), KLPX_EV_DATA, &vmd));
}

// ---- Exact rescaling -------------------------------------------------------

const klp_unit_flags_t kReduce = KLP_UNIT_FLAG_REDUCE;

TEST(WriterRescale, Table) {
    const value_type_spec_t u16 = ty(KLP_FAMILY_UINT, 0, 16);
    const value_type_spec_t f16 = ty(KLP_FAMILY_FLOAT, 0, 16);
    const value_type_spec_t h16 = ty(KLP_FAMILY_FLOAT, 16);
    const value_type_spec_t fix = ty(KLP_FAMILY_FLOAT_FIX, 16, 4);
    const value_type_spec_t u85 = ty(KLP_FAMILY_UINT, 0, 85);
    const value_type_spec_t u64 = ty(KLP_FAMILY_UINT, 0, 64);
    const value_type_spec_t s8 = ty(KLP_FAMILY_SINT, 8);
    const Ev km2 = unit_param(kUint, "", "k~m*m");
    auto based = [&](value_type_spec_t t) {
        return ann(t, {param(KLP_TOKEN_TYPE_BASE, t), unit_param(t, "", "k~m*m")});
    };
    run_cases({
        {"uint times 1000", {key("a"), num("3", kUint, "k~m*m")}, ".a=3000 m²;", with(-1, 0, kReduce)},
        {"uint with a fraction", {key("a"), num("3", kUint, "m*c~m")}, "FAIL value_out_of_range @3 [.a=]",
         with(-1, 0, kReduce)},
        {"uint divisible", {key("a"), num("300", kUint, "m*c~m")}, ".a=3 m²;", with(-1, 0, kReduce)},
        {"sint out of its width", Seq{key("a")} + ann(s8, {width(s8)}) + Seq{num("-1", s8, "k~m*m")},
         "FAIL value_out_of_range @11 [.a=<sint:8>]", with(-1, 0, kReduce)},
        {"annotated row", Seq{key("a")} + ann(kU8, {width(kU8), km2}) +
                              Seq{structural(KLPX_EV_ARRAY_ROW_START), value(KLP_TOKEN_ARR_NUMBER, "0"),
                                  value(KLP_TOKEN_ARR_NUMBER, "1")},
         "FAIL value_out_of_range @18 [.a=<uint:8,m²>[0,]", with(-1, 0, kReduce)},
        {"float integral, canonical", {key("a"), num("2.5", kF64, "k~m*m")}, ".a=2500.0 m²;",
         with(-1, 0, kReduce | KLP_UNIT_FLAG_CANONICAL)},
        {"float integral", {key("a"), num("2.5", kF64, "k~m*m")}, ".a=2500 m²;", with(-1, 0, kReduce)},
        {"float base 16 gets no .0", Seq{key("a")} + based(f16) + Seq{str("a.8")}, ".a=<float:64,_16,m²>\"2904\";",
         with(-1, 0, kReduce | KLP_UNIT_FLAG_CANONICAL)},
        {"float base 16 without terminating expansion", Seq{key("a")} + based(f16) + Seq{str("1")},
         ".a=<float:_16,m²>\"3e8\";", with(-1, 0, kReduce)},
        {"negative zero", {key("a"), num("-0.0", kF64, "k~m*m")}, ".a=-0.0 m²;",
         with(-1, 0, kReduce | KLP_UNIT_FLAG_CANONICAL)},
        {"float 7 m/k~m", {key("a"), num("7", kF64, "m/k~m")}, ".a=0.007;", with(-1, 0, kReduce)},
        {"binary16 65.519 k~m*m fits", Seq{key("a")} + ann(h16, {width(h16)}) + Seq{num("65.519", h16, "k~m*m")},
         ".a=<float:16>65519 m²;", with(-1, 0, kReduce)},
        {"binary16 65.52 k~m*m overflows", Seq{key("a")} + ann(h16, {width(h16)}) + Seq{num("65.52", h16, "k~m*m")},
         "FAIL value_out_of_range @13 [.a=<float:16>]", with(-1, 0, kReduce)},
        {"float_fix out of range", Seq{key("a")} + ann(fix, {width(fix), param(KLP_TOKEN_TYPE_Q, fix)}) +
                                       Seq{num("3", fix, "k~m*m")},
         "FAIL value_out_of_range @20 [.a=<float_fix:16,q4>]", with(-1, 0, kReduce)},
        {"uint base 16 as a string", Seq{key("a")} + based(u16) + Seq{str("ff")}, ".a=<uint:_16,m²>\"3e418\";",
         with(-1, 0, kReduce)},
        {"uint base 85 always quoted", Seq{key("a")} + based(u85) + Seq{str("%")}, ".a=<uint:_85,m²>\"P&\";",
         with(-1, 0, kReduce)},
        {"uint base 64 always quoted", Seq{key("a")} + based(u64) + Seq{str("B")}, ".a=<uint:_64,m²>\"Po\";",
         with(-1, 0, kReduce)},
    });
}

}  // namespace
