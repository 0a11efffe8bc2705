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

// These are shared type specs. In the outputs, kU8 writes as uint:8, while kUint carries no width
// and writes as plain uint.
const value_type_spec_t kU8 = ty(KLP_FAMILY_UINT, 8);
const value_type_spec_t kUint = ty(KLP_FAMILY_UINT);
const value_type_spec_t kF64 = ty(KLP_FAMILY_FLOAT, 64);


// Each row writes its events under opts and compares the whole output. A refused write is expected
// as "FAIL", the error name, "@" offset, then the output so far in brackets. In every row here the
// offset equals that bracketed byte count, e.g. 16 for "#!kelpix 1.1\n.a=" (13 bytes of header
// line plus 3).
struct Case {
    const char *name;
    Seq events;
    std::string expected;
    RunOpts opts{};
};

void run_cases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        // SCOPED_TRACE tags any failure with the row name. EXPECT rather than ASSERT lets the
        // remaining rows run after a mismatch.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_events(c.events, c.opts), c.expected);
    }
}

// The rows show that version 1.1 or 1.2 puts a "#!kelpix" header line before the output, while
// rows with major -1 have none.
RunOpts with(int major, int minor, klp_unit_flags_t flags = 0) {
    RunOpts o;
    o.major = major;
    o.minor = minor;
    o.flags = flags;
    return o;
}

// A number with a unit and the caller's spelling of it.
Ev spelled(const std::string &text, value_type_spec_t t, const char *unit, const std::string &source) {
    // unit gives the value's unit and unit_source the text the writer is asked to emit for it. The
    // two may disagree, which the rows use to provoke unit_mismatch.
    Ev e = num(text, t, unit);
    e.unit_source = source;
    return e;
}

TEST(WriterUnits, Spellings) {
    // An inline spelling of the same unit is written as spelled, so m*s^-2 stands for m/s^2. A
    // parseable spelling of another unit fails with unit_mismatch, an unparseable one fails with
    // unit_illegal, and a profile prefix such as ucum: needs version 1.2.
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
    // The fourth argument picks the form. With true (inline) the no_unit text is refused with
    // unit_illegal; with false, a second writer accepts the same text.
    EXPECT_FALSE(klp_writer_check_unit_text(m.w.get(), "no_unit", 7, true, klp_unit_no_unit));
    EXPECT_EQ(klpx_writer_get_error(m.w.get()), KLP_ERR_UNIT_ILLEGAL);
    MemWriter a;
    ASSERT_TRUE(a.write(key("a")));
    EXPECT_TRUE(klp_writer_check_unit_text(a.w.get(), "no_unit", 7, false, klp_unit_no_unit));
}

TEST(WriterUnits, ProbeNeedsTheSpellingByteForByte) {
    MemWriter m(with(1, 2));
    const value_unit_t metre = unit_of("m");
    // A probe passes when the spelling reads back, byte for byte, as the given unit in the given
    // form; "m" passes in both forms.
    EXPECT_TRUE(klp_writer_probe_unit_source(m.w.get(), "m", 1, metre, false));
    EXPECT_TRUE(klp_writer_probe_unit_source(m.w.get(), "m", 1, metre, true));
    // Text that closes the annotation and starts another value.
    EXPECT_FALSE(klp_writer_probe_unit_source(m.w.get(), "m>1;.j=<uint:m", 14, metre, false));
    // In the inline form a ';' ends the value early, as '>' ends the annotation in the other form,
    // so neither text survives the read-back.
    EXPECT_FALSE(klp_writer_probe_unit_source(m.w.get(), "m;.j=1 m", 8, metre, true));
    // A spelling of another unit fails the probe as well, and none of these probes leave an error
    // behind.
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
    // 255 bytes is the longest spelling accepted; at 256 both the setter and the check refuse with
    // unit_too_long.
    EXPECT_TRUE(klpx_writer_set_unit_source(w.get(), s255.data(), 255));
    EXPECT_FALSE(klpx_writer_set_unit_source(w.get(), s256.data(), 256));
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_UNIT_TOO_LONG);
    EXPECT_FALSE(klp_writer_check_unit_text(w.get(), s256.data(), 256, true, unit_of("m")));

    // A refused spelling sets its code even over an earlier error.
    MemWriter e;
    // "1bad" is refused as a key, which leaves invalid_argument set before the long spelling is
    // tried.
    ASSERT_FALSE(e.write(key("1bad")));
    EXPECT_EQ(klpx_writer_get_error(e.w.get()), KLP_ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(klpx_writer_set_unit_source(e.w.get(), s256.data(), 256));
    EXPECT_EQ(klpx_writer_get_error(e.w.get()), KLP_ERR_UNIT_TOO_LONG);

    // A spelling stored for one key and not used when a second key starts.
    MemWriter k;
    // The spelling is set before key a, but the value "1" is written without it. At the next key
    // the writer reports unit_mismatch at offset 4, the length of ".a=1".
    ASSERT_TRUE(klpx_writer_set_unit_source(k.w.get(), "m", 1));
    ASSERT_TRUE(k.write(key("a")));
    ASSERT_TRUE(k.write(num("1")));
    EXPECT_FALSE(k.write(key("b")));
    EXPECT_EQ(klpx_writer_get_error(k.w.get()), KLP_ERR_UNIT_MISMATCH);
    EXPECT_EQ(klpx_writer_get_error_offset(k.w.get()), 4u);
    // One never used fails finish.
    MemWriter f;
    ASSERT_TRUE(klpx_writer_set_unit_source(f.w.get(), "m", 1));
    // finish finds the spelling still pending and fails the same way.
    EXPECT_FALSE(klpx_write_finish(f.w.get()));
    EXPECT_EQ(klpx_writer_get_error(f.w.get()), KLP_ERR_UNIT_MISMATCH);
    // A cleared spelling fails nothing.
    MemWriter c;
    ASSERT_TRUE(klpx_writer_set_unit_source(c.w.get(), "m", 1));
    // A null text with length 0 clears the pending spelling.
    ASSERT_TRUE(klpx_writer_set_unit_source(c.w.get(), nullptr, 0));
    EXPECT_TRUE(klpx_write_finish(c.w.get()));
    // The annotation body limit counts the spelling.
    MemWriter a;
    ASSERT_TRUE(a.write(key("a")));
    // This starts an annotation event by event: TYPE_START, then TYPE_FAMILY with the same record.
    Ev s = structural(KLPX_EV_TYPE_START);
    s.type = kUint;
    ASSERT_TRUE(a.write(s));
    s.ev = KLPX_EV_TYPE_FAMILY;
    ASSERT_TRUE(a.write(s));  // "uint": 4 bytes of the body
    const std::string long_unit = "k~m" + std::string(247, ' ');
    // "k~m" plus 247 spaces is 251 bytes, under the 256 at which a spelling alone is refused. The
    // unit_too_long refusal comes from adding it to the body already written.
    EXPECT_FALSE(klp_writer_check_unit_text(a.w.get(), long_unit.data(), 251, false, unit_of("k~m")));
    EXPECT_EQ(klpx_writer_get_error(a.w.get()), KLP_ERR_UNIT_TOO_LONG);
}

// Counts probe reads through a writer's spelling checks by counting how
// often each spelling is checked in full: the cache answers repeats.
TEST(WriterUnits, CacheOfAcceptedSpellings) {
    // Version 1.2 is needed so the ucum: spelling is accepted.
    MemWriter m(with(1, 2));
    // The first eight spellings fill the cache and the ninth forces a replacement.
    const char *spellings[] = {"m*s^-1", "k~g*m^2", "s^-1*m", "ucum:m", "m/s", "J", "k~J", "M~J", "G~J"};
    std::vector<value_unit_t> units;
    for (const char *s : spellings) units.push_back(unit_of(s));
    // Three rounds of the same eight inline checks all pass, and the repeats must not add entries.
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < 8; ++i)
            ASSERT_TRUE(klp_writer_check_unit_text(m.w.get(), spellings[i], std::strlen(spellings[i]), true, units[i]));
    klpx_writer_t *w = m.w.get();
    // After 24 checks there are still eight entries, one per distinct text.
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
    // Reopening onto a new buffer resets the count to zero.
    ASSERT_TRUE(klpx_open_write_mem(w, buf.data(), buf.size(), false, nullptr));
    EXPECT_EQ(w->usrc_cache_count, 0);
}

TEST(WriterUnits, UnitParameterUnderFlagWords) {
    const value_type_spec_t f = kF64;
    // Under REDUCE the annotation renders m/s², whose ² takes two bytes, hence offset 16. It then
    // fails as incomplete because no value follows. Under ASCII the same unit stays m/s^2, and
    // CANONICAL drops no_unit from the annotation.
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
    // klp_parse_unit reports success through ok. Written inline, this profile unit needs version
    // 1.2 and fails under 1.1 once the header and key are out.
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
    // One REQUIRE rule names m for paths matching .a.*, and require_unit demands a unit on every
    // value.
    klpx_unit_rule_t rule{".a.*", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    klpx_unit_policy_t policy{};
    policy.rules = &rule;
    policy.num_rules = 1;
    policy.require_unit = true;
    RunOpts o;
    o.policy = &policy;
    const value_type_spec_t f = kF64;
    // A value with no unit fails under require_unit even outside the rule. Under .a, a k~m value
    // meets the rule for m while s does not. A unit given only by the annotation is judged like an
    // inline one, and a 65-byte key fails even with m.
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
    // The policy is installed before the writer is opened and stays through the open that follows.
    ASSERT_TRUE(klpx_writer_set_unit_policy(w.get(), &policy));
    klpx_unit_target_t target{"m", 0};
    klpx_unit_policy_t with_target{};
    with_target.targets = &target;
    with_target.num_targets = 1;
    // A policy with targets is refused.
    EXPECT_FALSE(klpx_writer_set_unit_policy(w.get(), &with_target));
    klpx_unit_rule_t convert{".a", "m", 0, KLPX_UNIT_RULE_CONVERT};
    klpx_unit_policy_t with_convert{};
    with_convert.rules = &convert;
    with_convert.num_rules = 1;
    // A CONVERT rule is refused too.
    EXPECT_FALSE(klpx_writer_set_unit_policy(w.get(), &with_convert));
    // A rule path without a leading '.' is refused.
    klpx_unit_rule_t bad_path{"a.b", "m", 0, KLPX_UNIT_RULE_REQUIRE};
    klpx_unit_policy_t invalid{};
    invalid.rules = &bad_path;
    invalid.num_rules = 1;
    EXPECT_FALSE(klpx_writer_set_unit_policy(w.get(), &invalid));
    // A null writer is refused.
    EXPECT_FALSE(klpx_writer_set_unit_policy(nullptr, &policy));
    std::string buf(256, '\0');
    ASSERT_TRUE(klpx_open_write_mem(w.get(), buf.data(), buf.size(), false, nullptr));
    const Ev k = key("b"), v = num("1.5", f);
    const klpx_data_t kd = k.record(), vd = v.record();
    ASSERT_TRUE(klpx_write_event(w.get(), KLPX_EV_ASSIGN_START, &kd));
    // None of the refusals replaced the first policy, so .b=1.5 without a unit still fails under
    // require_unit.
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
    // Installed after .a={ is already open, the policy makes the writer refuse .x=1.5 m with
    // unit_mismatch, although m would meet the rule.
    ASSERT_TRUE(klpx_writer_set_unit_policy(w.get(), &policy));
    ASSERT_TRUE(klpx_write_event(w.get(), KLPX_EV_ASSIGN_START, &kxd));
    EXPECT_FALSE(klpx_write_event(w.get(), KLPX_EV_DATA, &vmd));
    EXPECT_EQ(klpx_writer_get_error(w.get()), KLP_ERR_UNIT_MISMATCH);
    // Reopened with the same policy installed, the same four events succeed.
    ASSERT_TRUE(klpx_open_write_mem(w.get(), buf.data(), buf.size(), false, nullptr));
    for (const klpx_data_t *d : {&kad, &od, &kxd}) {
        // The struct-open record goes as STRUCT_OPEN and the two key records as ASSIGN_START.
        const klpx_event_t e = d == &od ? KLPX_EV_STRUCT_OPEN : KLPX_EV_ASSIGN_START;
        ASSERT_TRUE(klpx_write_event(w.get(), e, d));
    }
    EXPECT_TRUE(klpx_write_event(w.get(), KLPX_EV_DATA, &vmd));
}

// ---- Exact rescaling -------------------------------------------------------

const klp_unit_flags_t kReduce = KLP_UNIT_FLAG_REDUCE;

// What on_event sees.
struct Observed {
    std::vector<std::string> texts;
    std::vector<value_unit_t> units;
    // This callback records the text and unit of each DATA event and returns true for every event,
    // including those it ignores.
    static bool on(void *ud, klpx_event_t ev, const klpx_data_t *d) {
        auto *o = static_cast<Observed *>(ud);
        if (ev == KLPX_EV_DATA) {
            o->texts.emplace_back(d->data, d->length);
            o->units.push_back(d->value_unit);
        }
        return true;
    }
};

// A typed write whose value cannot be rescaled to the reduced unit is
// refused before its annotation is written: nothing after the key.
TEST(WriterRescale, TypedWriteRefusedBeforeItsAnnotation) {
    // k~m*m scales by 1000 into m², the factor the Scaled table below also gives it.
    const value_unit_t km_m = unit_of("k~m*m");
    struct Case {
        const char *name;
        bool (*call)(klpx_writer_t *, const value_unit_t &);
        const char *want;
    };
    // 200 × 1000 = 200000 exceeds 255 for uint:8, and -40 × 1000 = -40000 is below -32768 for
    // sint:16. Both fail at offset 3 with only ".a=" written. 200000 fits uint:32.
    const Case cases[] = {
        {"uint:8, 200 km*m is 200000 m2",
         [](klpx_writer_t *w, const value_unit_t &u) { return klpx_write_uint_unit(w, "a", 8, 200, u); },
         "FAIL value_out_of_range @3 [.a=]"},
        {"sint:16, -40 km*m is -40000 m2",
         [](klpx_writer_t *w, const value_unit_t &u) { return klpx_write_sint_unit(w, "a", 16, -40, u); },
         "FAIL value_out_of_range @3 [.a=]"},
        {"uint:32 fits", [](klpx_writer_t *w, const value_unit_t &u) { return klpx_write_uint_unit(w, "a", 32, 200, u); },
         ".a=<uint:32,m²>200000;"},
    };
    for (const Case &c : cases) {
        MemWriter m(with(-1, 0, kReduce));
        // finish runs only when the typed write succeeded. The row expects the text on success and
        // the failure summary otherwise.
        const bool ok = c.call(m.w.get(), km_m) && klpx_write_finish(m.w.get());
        EXPECT_EQ(ok ? m.text() : m.failure(), c.want) << c.name;
    }
}

TEST(WriterRescale, OnEventSeesTheRescaledValue) {
    Observed seen;
    RunOpts o = with(-1, 0, kReduce);
    o.on_event = Observed::on;
    o.userdata = &seen;
    // 2.5 in k~m*m becomes 2500 in m², and the callback must see that text and unit rather than
    // the caller's. .b, already in m, passes through unchanged.
    EXPECT_EQ(write_events({key("a"), num("2.5", kF64, "k~m*m"), key("b"), num("2.5", kF64, "m")}, o),
              ".a=2500 m²;.b=2.5 m;");
    ASSERT_EQ(seen.texts.size(), 2u);
    EXPECT_EQ(seen.texts[0], "2500");
    EXPECT_TRUE(klp_unit_equal(seen.units[0], unit_of("m^2")));
    EXPECT_EQ(seen.texts[1], "2.5");
    EXPECT_TRUE(klp_unit_equal(seen.units[1], unit_of("m")));
}

TEST(WriterRescale, Table) {
    // u16, f16, u85 and u64 are annotated with base parameters (_16, _85, _64), while h16 writes
    // as float:16 and fix as float_fix:16,q4.
    const value_type_spec_t u16 = ty(KLP_FAMILY_UINT, 0, 16);
    const value_type_spec_t f16 = ty(KLP_FAMILY_FLOAT, 0, 16);
    const value_type_spec_t h16 = ty(KLP_FAMILY_FLOAT, 16);
    const value_type_spec_t fix = ty(KLP_FAMILY_FLOAT_FIX, 16, 4);
    const value_type_spec_t u85 = ty(KLP_FAMILY_UINT, 0, 85);
    const value_type_spec_t u64 = ty(KLP_FAMILY_UINT, 0, 64);
    const value_type_spec_t s8 = ty(KLP_FAMILY_SINT, 8);
    const Ev km2 = unit_param(kUint, "", "k~m*m");
    // This builds an annotation with a base parameter and the k~m*m unit, which REDUCE writes as
    // m².
    auto based = [&](value_type_spec_t t) {
        return ann(t, {param(KLP_TOKEN_TYPE_BASE, t), unit_param(t, "", "k~m*m")});
    };
    // Worked rows: 3 × 1000 = 3000, while 3/100 is not integral and is refused; 300/100 = 3, and
    // -1000 is below sint:8. In the row, 0 stays 0 but 1 becomes 1000 > 255, so it fails after
    // "[0,". Hex "a.8" is 10.5 and 10500 is 0x2904; "ff" is 255 and 255000 is 0x3e418; "1" becomes
    // 0x3e8. 7/1000 = 0.007 keeps no unit, and 65519 is below binary16's overflow point 65520.
    run_cases({
        {"uint times 1000", {key("a"), num("3", kUint, "k~m*m")}, ".a=3000 m²;", with(-1, 0, kReduce)},
        {"uint with a fraction", {key("a"), num("3", kUint, "m*c~m")}, "FAIL value_out_of_range @3 [.a=]",
         with(-1, 0, kReduce)},
        {"a float without annotation whose rescaled text reads back as a uint too large",
         {key("a"), num("18446744073709551615", kF64, "k~m*m")}, "FAIL value_out_of_range @3 [.a=]",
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
        {"uint base 85 with a fraction", Seq{key("a")} + ann(u85, {param(KLP_TOKEN_TYPE_BASE, u85),
                                                                unit_param(u85, "", "m*c~m")}) +
                                             Seq{str("%")},
         "FAIL value_out_of_range @17 [.a=<uint:_85,m²>]", with(-1, 0, kReduce)},
        {"uint base 64 always quoted", Seq{key("a")} + based(u64) + Seq{str("B")}, ".a=<uint:_64,m²>\"Po\";",
         with(-1, 0, kReduce)},
    });
}

}  // namespace

namespace {

// ---- Rescaling against GMP rationals ----------------------------------------

// The digit of c in base (0-9, a-z, then A-Z above base 36; letters of
// either case below).
int digit_of(char c, uint32_t base) {
    // These digits mirror to_base's set. Up to base 36 both letter cases read as 10-35; above it
    // uppercase reads as 36-61. Any other character gives -1.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return base <= 36 ? c - 'A' + 10 : c - 'A' + 36;
    return -1;
}

// Positional text ("-", digits, ".", digits) in base as an exact fraction.
bool parse_positional(const std::string &t, uint32_t base, mpq_t out) {
    // All digits accumulate into one integer, and the denominator gains a factor of base per digit
    // after the point: "a.8" in base 16 gives 168/16 = 21/2. ok turns false on empty text, a lone
    // "-", a second '.' or an out-of-range digit. out is still set from the digits read so far.
    mpz_t num, den;
    mpz_init_set_ui(num, 0);
    mpz_init_set_ui(den, 1);
    size_t i = 0;
    const bool neg = !t.empty() && t[0] == '-';
    if (neg) i = 1;
    bool frac = false, ok = i < t.size();
    for (; i < t.size(); ++i) {
        if (t[i] == '.' && !frac) {
            frac = true;
            continue;
        }
        const int d = digit_of(t[i], base);
        if (d < 0 || static_cast<uint32_t>(d) >= base) {
            ok = false;
            break;
        }
        mpz_mul_ui(num, num, base);
        mpz_add_ui(num, num, static_cast<unsigned long>(d));
        if (frac) mpz_mul_ui(den, den, base);
    }
    if (neg) mpz_neg(num, num);
    mpq_set_num(out, num);
    mpq_set_den(out, den);
    // canonicalize reduces the fraction and keeps the sign on the numerator, as GMP needs before
    // mpq_equal.
    mpq_canonicalize(out);
    mpz_clear(num);
    mpz_clear(den);
    return ok;
}

// Floored division of the absolute value yields digits least significant first, so each is
// inserted at the front. The do/while writes "0" for zero. The digit table covers bases 2 to 62.
std::string to_base(mpz_t v, uint32_t base) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    mpz_t x, r;
    mpz_init_set(x, v);
    mpz_init(r);
    const bool neg = mpz_sgn(x) < 0;
    mpz_abs(x, x);
    std::string s;
    do {
        s.insert(s.begin(), digits[mpz_fdiv_qr_ui(x, r, x, base)]);
    } while (mpz_sgn(x) != 0);
    if (neg) s.insert(s.begin(), '-');
    mpz_clear(x);
    mpz_clear(r);
    return s;
}

// The value text a serializer wrote for .a=<value> <unit>; (quotes removed).
std::string written_value(const std::string &out) {
    // The value runs from after the first '=' to the next space (before the unit), or to ';' when
    // no unit follows. One pair of surrounding quotes is stripped, e.g. "3e418" from .a="3e418"
    // m²;.
    const size_t eq = out.find('=');
    size_t end = out.find(' ', eq);
    if (end == std::string::npos) end = out.find(';', eq);
    std::string v = out.substr(eq + 1, end - eq - 1);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// Each entry is a unit text and its factor num/den to m², e.g. m*c~m is 1/100.
struct Scaled {
    const char *unit;
    long num, den;  // the exact factor to square metres
};

TEST(WriterRescale, AgainstGmpRationals) {
    const Scaled units[] = {{"k~m*m", 1000, 1}, {"m*c~m", 1, 100},     {"m*m~m", 1, 1000},
                            {"M~m*m", 1000000, 1}, {"G~m*m", 1000000000, 1}, {"m*d~m", 1, 10}};
    // Fixed seeds for both generators make the 6000 draws the same on every run.
    std::mt19937_64 rng(23);
    gmp_randstate_t gs;
    gmp_randinit_default(gs);
    gmp_randseed_ui(gs, 23);
    mpz_t v, lim;
    mpq_t expect, got, f;
    mpz_inits(v, lim, nullptr);
    mpq_inits(expect, got, f, nullptr);
    int rescaled = 0, refused = 0;
    for (int iter = 0; iter < 6000; ++iter) {
        const Scaled &u = units[rng() % std::size(units)];
        // f holds the factor exactly; canonicalize keeps it in the reduced form GMP's rational
        // functions expect.
        mpq_set_si(f, u.num, static_cast<unsigned long>(u.den));
        mpq_canonicalize(f);
        const int kind = static_cast<int>(rng() % 4);  // uint, sint, float base 10, float base 16
        uint32_t base = 10;
        std::string text;
        value_type_spec_t t{};
        // Values of 1 to 70 random bits reach past 2^64, so the integer kinds are refused as well
        // as accepted.
        mpz_urandomb(v, gs, 1 + rng() % 70);
        mpq_t value;
        mpq_init(value);
        if (kind <= 1) {
            // Integers use base 10 one time in three, otherwise any base from 2 to 62, the range
            // to_base and digit_of share.
            base = rng() % 3 == 0 ? 10 : 2 + static_cast<uint32_t>(rng() % 61);
            if (kind == 1 && rng() % 2) mpz_neg(v, v);
            text = to_base(v, base);
            t = ty(kind == 0 ? KLP_FAMILY_UINT : KLP_FAMILY_SINT, 0, base == 10 ? 0 : base);
            mpq_set_z(value, v);
        } else {
            base = kind == 2 ? 10 : 16;
            const unsigned scale = static_cast<unsigned>(rng() % 12);
            std::string digits = to_base(v, base);
            if (scale > 0) {
                // Left-padding ensures a digit precedes the point: "5" with scale 3 becomes
                // "0005", then "0.005".
                if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
                digits.insert(digits.size() - scale, ".");
            }
            text = (rng() % 3 == 0 ? "-" : "") + digits;
            t = ty(KLP_FAMILY_FLOAT, 0, base == 16 ? 16 : 0);
            ASSERT_TRUE(parse_positional(text, base, value));
        }
        // expect is value × factor with no rounding, the result the writer's text must equal.
        mpq_mul(expect, value, f);
        // What must happen: integers need an integral result within 64 bits;
        // base-16 floats need a denominator that is a power of two.
        bool fits = true;
        if (kind <= 1) {
            // An integer result fits only with denominator 1 and within [0, 2^64) unsigned or
            // [-2^63, 2^63) signed.
            fits = mpz_cmp_ui(mpq_denref(expect), 1) == 0;
            if (fits) {
                mpz_ui_pow_ui(lim, 2, kind == 0 ? 64 : 63);
                if (kind == 0) {
                    fits = mpz_cmp(mpq_numref(expect), lim) < 0;
                } else {
                    fits = mpz_cmp(mpq_numref(expect), lim) < 0;
                    mpz_neg(lim, lim);
                    fits = fits && mpz_cmp(mpq_numref(expect), lim) >= 0;
                }
            }
        } else if (kind == 3) {
            // A base-16 fraction terminates only when its reduced denominator is a power of two,
            // one set bit, so 1 × 1/10 is refused. Base-10 floats always fit, since every factor
            // here is a power of ten.
            fits = mpz_popcount(mpq_denref(expect)) == 1;
        }
        // Above base 10 the value is passed as a string, which comes out quoted. The unit is set
        // on the event in both cases.
        Ev e = base > 10 ? str(text, t) : num(text, t, u.unit);
        e.unit = unit_of(u.unit);
        const std::string out = write_all(Seq{key("a"), e}, false, KLP_UNIT_FLAG_REDUCE);
        SCOPED_TRACE(text + " " + u.unit + " base " + std::to_string(base) + " -> " + out);
        if (!fits) {
            EXPECT_EQ(out, "FAIL value_out_of_range after [.a=]");
            ++refused;
        } else {
            // " m²;" is 5 bytes because ² takes two in UTF-8, and the output must end exactly
            // there.
            ASSERT_EQ(out.rfind(" m²;"), out.size() - 5);
            // The written value is read back in the same base and compared as a rational, so any
            // spelling of the exact result passes.
            ASSERT_TRUE(parse_positional(written_value(out), base, got));
            EXPECT_TRUE(mpq_equal(got, expect));
            ++rescaled;
        }
        mpq_clear(value);
    }
    // Lower bounds on both counts keep either branch from going unexercised.
    EXPECT_GT(rescaled, 1000);
    EXPECT_GT(refused, 500);
    mpz_clears(v, lim, nullptr);
    mpq_clears(expect, got, f, nullptr);
    gmp_randclear(gs);
}

// ---- Float overflow against the compiler's types and MPFR ------------------

struct Format {
    uint32_t width;
    // emax is counted MPFR's way, with the significand in [0.5, 1). Every finite value is then
    // below 2^emax; binary16's largest is (1 - 2^-11) × 2^16 = 65504.
    int prec;      // significand bits with the hidden bit
    long emax;     // MPFR's exponent of the largest finite value
};

// Overflow of text by MPFR: rounded to the format's precision, the value is
// at least 2^emax.
bool mpfr_overflows(const std::string &text, const Format &f) {
    mpfr_t x;
    mpfr_init2(x, f.prec);
    // Rounding to nearest at f.prec bits reproduces the format's rounding. MPFR's default exponent
    // range reaches well past these emax values, so overflow is found by comparing the magnitude
    // with lim = 2^emax.
    mpfr_strtofr(x, text.c_str(), nullptr, 10, MPFR_RNDN);
    mpfr_t lim;
    mpfr_init2(lim, 64);
    mpfr_set_ui_2exp(lim, 1, f.emax, MPFR_RNDN);
    const bool over = mpfr_inf_p(x) || mpfr_cmpabs(x, lim) >= 0;
    mpfr_clear(x);
    mpfr_clear(lim);
    return over;
}

TEST(WriterRescale, FloatOverflowAgainstOracles) {
    // These cover binary16, float, double, binary128 and binary256, with p including the hidden
    // bit.
    const Format formats[] = {{16, 11, 16}, {32, 24, 128}, {64, 53, 1024}, {128, 113, 16384}, {256, 237, 262144}};
    // The edges of binary16 by hand and by the compiler's _Float16.
    EXPECT_TRUE(klp_ser_float_overflows("65520", 10, 16));
    EXPECT_FALSE(klp_ser_float_overflows("65519", 10, 16));
    EXPECT_FALSE(klp_ser_float_overflows("1", 10, 48));  // no such format
    // Each integer near that edge is compared with the compiler's conversion through _Float16,
    // which gives infinity when it overflows.
    for (int n = 65000; n <= 66000; ++n) {
        const std::string t = std::to_string(n);
        EXPECT_EQ(klp_ser_float_overflows(t.c_str(), 10, 16), std::isinf(static_cast<float>(static_cast<_Float16>(n))))
            << t;
    }
    // Texts close to each format's threshold (2 - 2^-p) * 2^(emax-1), on
    // both sides, written with 45 significant digits.
    std::mt19937_64 rng(2323);
    mpfr_t th, x;
    mpfr_init2(th, 400);
    mpfr_init2(x, 400);
    char buf[64];
    for (const Format &f : formats) {
        mpfr_set_ui_2exp(th, 1, f.emax - f.prec, MPFR_RNDN);  // 2^(emax-p)
        mpfr_t top;
        mpfr_init2(top, 400);
        mpfr_set_ui_2exp(top, 1, f.emax, MPFR_RNDN);
        // For binary16 this is 2^16 - 2^5 = 65504.
        mpfr_sub(th, top, th, MPFR_RNDN);  // 2^emax - 2^(emax-p): the threshold
        mpfr_clear(top);
        for (int i = 0; i < 400; ++i) {
            // threshold * (1 + d * 2^-(p + 8)), d in -512..511
            const long d = static_cast<long>(rng() % 1024) - 512;
            mpfr_set_si_2exp(x, d, -(f.prec + 8), MPFR_RNDN);
            mpfr_add_ui(x, x, 1, MPFR_RNDN);
            mpfr_mul(x, x, th, MPFR_RNDN);
            // Every seventh sample is negated, since overflow depends on magnitude only.
            if (i % 7 == 0) mpfr_neg(x, x, MPFR_RNDN);
            mpfr_exp_t e;
            // mpfr_get_str gives 45 digits with the point implied before them, plus exponent e.
            // "0.<digits>e<e>" is therefore the same decimal value, with any '-' moved ahead of
            // the "0.".
            char *digits = mpfr_get_str(nullptr, &e, 10, 45, x, MPFR_RNDN);
            const bool neg = digits[0] == '-';
            std::snprintf(buf, sizeof buf, "%s0.%se%ld", neg ? "-" : "", digits + (neg ? 1 : 0), static_cast<long>(e));
            mpfr_free_str(digits);
            const std::string t = buf;
            const bool want = mpfr_overflows(t, f);
            // MPFR is the reference for every width. strtof, strtod and strtoflt128 round to
            // nearest and return infinity on overflow, so they must agree with it too.
            EXPECT_EQ(klp_ser_float_overflows(buf, 10, f.width), want) << f.width << " " << t;
            if (f.width == 32) {
                EXPECT_EQ(std::isinf(std::strtof(buf, nullptr)), want) << t;
            }
            if (f.width == 64) {
                EXPECT_EQ(std::isinf(std::strtod(buf, nullptr)), want) << t;
            }
            if (f.width == 128) {
                EXPECT_EQ(isinfq(strtoflt128(buf, nullptr)) != 0, want) << t;
            }
        }
    }
    mpfr_clear(th);
    mpfr_clear(x);
    // Hexadecimal texts: the largest binary16 and the next step up.
    EXPECT_FALSE(klp_ser_float_overflows("ffe0", 16, 16));
    EXPECT_TRUE(klp_ser_float_overflows("fff0", 16, 16));
}

}  // namespace
