// Annotations and inferred types that are refused, the version gates on
// datetimes and profile units, and the annotation cache.
#include "event_recorder.h"
#include "klp_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using klpx_vtest::record;

namespace {

const std::string V11 = "#!kelpix 1.1\n";
const std::string V12 = "#!kelpix 1.2\n";

struct RefusedCase {
    const char *name;
    std::string doc;
    error_code_t code;
    size_t verified_type_events;  // type events on_verified saw before the refusal
};

std::ostream &operator<<(std::ostream &os, const RefusedCase &c) { return os << c.name; }

class Refused : public ::testing::TestWithParam<RefusedCase> {};

size_t count_type_events(const std::vector<std::string> &ev) {
    size_t n = 0;
    for (const auto &e : ev)
        if (e.rfind("type_", 0) == 0) ++n;
    return n;
}

TEST_P(Refused, WithItsCodeBeforeTheData) {
    const RefusedCase &c = GetParam();
    const auto rec = record(c.doc);
    EXPECT_FALSE(rec.ok);
    EXPECT_EQ(rec.error, c.code) << klp_error_to_string(rec.error);
    for (const auto &e : rec.verified) {
        EXPECT_NE(e.rfind("data", 0), 0u) << "delivered before refusal: " << e;
        EXPECT_NE(e.rfind("stream_end", 0), 0u) << "a stopped read has no end";
    }
    EXPECT_EQ(count_type_events(rec.verified), c.verified_type_events);
    // The same refusal without any callback.
    const auto bare = record(c.doc, false, false);
    EXPECT_EQ(bare.error, c.code);
}

INSTANTIATE_TEST_SUITE_P(
    Annotations, Refused,
    ::testing::Values(
        RefusedCase{"bad_digit_base", ".a=<uint:8,_1>1;", KLP_ERR_ILLEGAL_VALUE_TYPE, 0},
        RefusedCase{"glued_words", ".a=<uint 8>1;", KLP_ERR_ILLEGAL_VALUE_TYPE, 0},
        RefusedCase{"datetime_without_directive", ".t=<datetime>0;", KLP_ERR_ILLEGAL_VALUE_TYPE, 0},
        RefusedCase{"datetime_under_1_0", "#!kelpix 1.0\n.t=<datetime>0;", KLP_ERR_ILLEGAL_VALUE_TYPE, 0},
        // The type is reported before its unit is looked at.
        RefusedCase{"profile_unit_before_1_2", V11 + ".a=<float:64,ucum:m>1;", KLP_ERR_UNIT_ILLEGAL, 3},
        RefusedCase{"unknown_unit", ".a=<float:64,xyzzy>1;", KLP_ERR_UNIT_ILLEGAL, 3},
        RefusedCase{"unknown_profile", V12 + ".a=<float:64,xyz:m>1;", KLP_ERR_UNIT_PROFILE_UNKNOWN, 3},
        RefusedCase{"unit_nested_too_deep", ".a=<float:64," + std::string(17, '{') + ">1;", KLP_ERR_UNIT_ILLEGAL, 3},
        RefusedCase{"inline_unit_unknown", ".x=5 xyzzy;", KLP_ERR_UNIT_ILLEGAL, 0},
        RefusedCase{"inline_profile_before_1_2", V11 + ".x=5 ucum:m;", KLP_ERR_UNIT_ILLEGAL, 0},
        RefusedCase{"inline_unit_differs_from_annotation", ".x=<float:64,m>5 km;", KLP_ERR_UNIT_MISMATCH, 5},
        RefusedCase{"unit_on_datetime", V11 + ".t=<datetime>0 s;", KLP_ERR_UNIT_ILLEGAL, 3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VersionGates, OpenAtTheirVersion) {
    EXPECT_TRUE(record(V11 + ".t=<datetime>0;").ok);
    EXPECT_TRUE(record("#!kelpix 2.0\n.t=<datetime>0;").ok);
    // From 1.2 a profile unit reaches the profile parser, whose verdict
    // decides (the gate no longer refuses it as illegal).
    for (const char *v : {"#!kelpix 1.2\n", "#!kelpix 1.3\n"}) {
        const auto rec = record(v + std::string(".a=<float:64,ucum:m>1;"));
        EXPECT_NE(rec.error, KLP_ERR_UNIT_ILLEGAL) << v;
    }
}

// The annotation as written reaches on_unverified before it is parsed and
// with no type; on_verified sees the parsed type.
TEST(TypeStart, UnverifiedBeforeParsing) {
    const auto rec = record(".a=<uint:8,m>1;");
    ASSERT_TRUE(rec.ok);
    EXPECT_EQ(rec.unverified[2], "type_start 7 0/0/0 [uint:8,m] u=no_unit");
    EXPECT_EQ(rec.verified[2], "type_start 7 3/8/0 [uint:8,m] u=m {m}");
    // Every other event reaches both callbacks with the same record.
    std::vector<std::string> u = rec.unverified, v = rec.verified;
    u.erase(u.begin() + 2);
    v.erase(v.begin() + 2);
    EXPECT_EQ(u, v);
    // The same for an inferred type: the family word, no type yet.
    const auto inferred = record(".a=1.5 m;");
    EXPECT_EQ(inferred.unverified[2], "type_start 7 0/0/0 [float] u=no_unit");
    EXPECT_EQ(inferred.verified[2], "type_start 7 4/64/0 [float] u=m {m}");
    EXPECT_TRUE(inferred.faults.empty() && rec.faults.empty());
}

// --- The annotation cache -----------------------------------------------------------------

class TypeCache : public ::testing::Test {
protected:
    klpx_reader_t *r = klpx_reader_create();
    ~TypeCache() override { klpx_reader_destroy(r); }
    bool read(const std::string &doc) {
        return klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, nullptr) && klpx_read(r);
    }
    std::string key(int i) const {
        const klp_type_cache_slot_t &s = r->val.tcache[i];
        return std::string(s.key, s.key_len);
    }
};

std::string statements(const std::vector<std::string> &annotations) {
    std::string d;
    for (size_t i = 0; i < annotations.size(); ++i) d += ".k" + std::to_string(i) + "=<" + annotations[i] + ">1;";
    return d;
}

TEST_F(TypeCache, RepeatedAnnotationTakesOneSlot) {
    ASSERT_TRUE(read(statements(std::vector<std::string>(17, "uint:8"))));
    EXPECT_EQ(r->val.tcache_count, 1);
    EXPECT_EQ(key(0), "uint:8");
}

TEST_F(TypeCache, FillsInOrderThenReplacesRoundRobin) {
    std::vector<std::string> a;
    for (int w = 1; w <= 18; ++w) a.push_back("uint:" + std::to_string(w));
    ASSERT_TRUE(read(statements(std::vector<std::string>(a.begin(), a.begin() + 16))));
    EXPECT_EQ(r->val.tcache_count, 16);
    EXPECT_EQ(key(0), "uint:1");
    EXPECT_EQ(key(15), "uint:16");
    ASSERT_TRUE(read(statements(a)));  // a new document starts with an empty cache
    EXPECT_EQ(key(0), "uint:17");
    EXPECT_EQ(key(1), "uint:18");
    EXPECT_EQ(key(2), "uint:3");
    EXPECT_EQ(r->val.tcache_next, 2);
}

TEST_F(TypeCache, LongBodiesAreNeverKept) {
    std::string stars;
    for (int i = 0; i < 27; ++i) stars += "*m";
    const std::string b65 = "float:64,kg" + stars, b64 = "float:64,m" + stars;
    ASSERT_EQ(b65.size(), 65u);
    ASSERT_EQ(b64.size(), 64u);
    ASSERT_TRUE(read(".a=<" + b65 + ">1;.b=<" + b65 + ">2;")) << klp_error_to_string(klpx_reader_get_error(r));
    EXPECT_EQ(r->val.tcache_count, 0);
    ASSERT_TRUE(read(".a=<" + b64 + ">1;"));
    EXPECT_EQ(r->val.tcache_count, 1);
}

// A unit text read from a replaced entry ends where its event says: the
// shorter text of the new entry does not run on into the old one's bytes.
TEST_F(TypeCache, UnitTextsFromReplacedEntriesEndWithANul) {
    std::vector<std::string> a;
    for (int i = 0; i < 16; ++i) {
        std::string u = "float:64,k~m/s/s/s/s";
        for (int k = 0; k < i; ++k) u += "/m";
        a.push_back(u);
    }
    for (int round = 0; round < 2; ++round)
        for (const char *u : {"s", "m", "K", "J", "W", "N", "V", "A", "g", "Hz", "Pa", "C", "F", "T", "H", "lm"})
            a.push_back(std::string("float:64,") + u);
    static std::vector<std::string> units;
    units.clear();
    klpx_read_flags_t f{};
    f.on_verified = [](void *, klpx_event_t ev, const klpx_data_t *d) {
        if (ev == KLPX_EV_TYPE_PARAM && d->token_type == KLP_TOKEN_UNIT) units.emplace_back(d->data);
        return true;
    };
    for (bool fast : {true, false}) {
        const bool before = klp_lex_fast_paths();
        klp_lex_set_fast_paths(fast);
        units.clear();
        const std::string doc = statements(a);
        const bool ok = klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f) && klpx_read(r);
        klp_lex_set_fast_paths(before);
        ASSERT_TRUE(ok) << klp_error_to_string(klpx_reader_get_error(r));
        ASSERT_EQ(units.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ("float:64," + units[i], a[i]) << i << (fast ? " fast" : "");
    }
}

// A cached annotation gives exactly the events and errors a fresh parse
// gives: the second occurrence of each annotation in one document is read
// from the cache, and must look like the first.
TEST(TypeCacheDifferential, HitsEqualMisses) {
    const std::string annotations[] = {
        "uint:8",      "sint:16,_16",    "float:64,m",     "float:32,k~m/s^2", "float_fix:16,q8", "float_dec:64,$EUR",
        "utf8",        "bool",           "float:64,no_unit", "uint:8,xyzzy",  "uint:_1",          "float:64,{{a}}",
        "float_dec",   "sint:_2",        "uint:24,kg\xC2\xB7m", "float:64," + std::string(64 - 9, 'm'),
    };
    for (const auto &a : annotations) {
        SCOPED_TRACE(a);
        const auto once = record(V11 + ".a=<" + a + ">;");
        const auto twice = record(V11 + ".z=<" + a + ">;.a=<" + a + ">;");
        if (!once.ok) {
            EXPECT_EQ(twice.error, once.error);
            continue;
        }
        ASSERT_TRUE(twice.ok);
        // The events of .a in the second document follow those of .z.
        std::vector<std::string> tail(twice.verified.begin() + (twice.verified.size() - once.verified.size()) + 1,
                                      twice.verified.end());
        std::vector<std::string> expect(once.verified.begin() + 1, once.verified.end());
        EXPECT_EQ(tail, expect);
        std::vector<std::string> utail(twice.unverified.end() - (once.unverified.size() - 1), twice.unverified.end());
        EXPECT_EQ(utail, std::vector<std::string>(once.unverified.begin() + 1, once.unverified.end()));
    }
}

}  // namespace
