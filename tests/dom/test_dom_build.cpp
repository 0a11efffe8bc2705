// Documents read into trees: where every value lands, the values made from
// number texts and conversions, and unit records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmp.h>
#include <mpfr.h>

#include "dom_dump.h"
#include "dom_fixture.h"
#include "dom_model.h"
#include "klp_dom_impl.h"
#include "test_support.h"

using namespace klpx_test;

namespace {

std::string parse_dump(const std::string &text) {
    DocPtr d(klp_dom_parse(text.data(), static_cast<uint32_t>(text.size())));
    return dom_dump(d.get());
}

struct DumpCase {
    const char *doc;
    const char *dump;
};

TEST(DomBuild, TreesAsRead) {
    const DumpCase cases[] = {
        {".a=[1,2]/[3,4];", "a:[u64=1,u64=2,u64=3,u64=4]/2:2,2;"},
        {".a=[1,2,3];", "a:[u64=1,u64=2,u64=3];"},
        {".a=[[1,2],[3]];", "a:[[u64=1,u64=2],[u64=3]];!array_row_size_mismatch"},
        {".a=[[1]/[2]];", "a:[[u64=1,u64=2]/2:1,1];"},
        {".a=[[1,2]/[3,4],[5,6]/[7,8]];.b=1;",
         "a:[[u64=1,u64=2,u64=3,u64=4]/2:2,2,[u64=5,u64=6,u64=7,u64=8]/2:2,2];b:u64=1;"},
        {".s={.a=[[1]];};.t=3;", "s:{a:[[u64=1]];};t:u64=3;"},
        {".s={.a=[1]/[2];.b=[[3]];};.t=[4];", "s:{a:[u64=1,u64=2]/2:1,1;b:[[u64=3]];};t:[u64=4];"},
        {".a=[1]/[2]/[3]/[4]/[5]/[6]/[7]/[8]/[9]/[10];",
         "a:[u64=1,u64=2,u64=3,u64=4,u64=5,u64=6,u64=7,u64=8,u64=9,u64=10]/10:1,1,1,1,1,1,1,1;"},
        {".a=[];.b={};", "a:[];b:{};"},
        {".b=[true,off];.z=;.n=<uint:8>;.s=sym;.r=&.a.b;.t=\"x\";",
         "b:[b0true,b0false];z:null;n:u8null;s:'sym;r:&.a.b;t:U0\"x\";"},
        {".s=<sint:8>-5;.h=<uint:16,_16>\"ff\";.k=<uint:16,_2>\"101\";", "s:s8=-5;h:u16:16=255;k:u16:2=5;"},
        {".f=1.5;.g=-0.25e-3;.i=1e0000000000001;.j=nan;.k=ninf;",
         "f:f64=1.5;g:f64=-0.00025000000000000001;i:f64=10;j:f64=nan;k:f64=-inf;"},
        {".y=<float:64,_16>\"1.8p3\";.z=<float_dec:64>1.25;.e=<float_fix:32,q16>1.5;", "y:f64:16=12;z:d64=1.25;e:x32:16=1.5;"},
        {".x=<uint:128>\"340282366920938463463374607431768211455\";", "x:u128=340282366920938463463374607431768211455;"},
        {".x=<sint:256>\"-5\";", "x:s256=-5;"},
        {"#!kelpix 1.2\n.d=<datetime:64>2024-01-02T03:04:05.25;", "d:t64=1704164645.25;"},
        {".c=1.5 m/s;.d=2 m*s^-1;.e=<uint:8,m>1;", "c:f64=1.5@m/s;d:u64=2@m/s~m*s^-1;e:u8=1@m;"},
        {".a=1;.a=2;", "a:u64=1;a:u64=2;!duplicate_struct_key"},
        {".a=1;.b=\"unterminated", "a:u64=1;!incomplete_klpx_stream"},
    };
    for (const DumpCase &c : cases) EXPECT_EQ(parse_dump(c.doc), c.dump) << c.doc;
}

// Documents holding NUL bytes (octet streams) need their full length.
TEST(DomBuild, OctetStreams) {
    const std::string doc(".o=\0\x01\x03\0abc\0;.e=\0\0;.p=<uint:8,m>\0\x01\x01\0z\x01\x02\0yy\0;", 43);
    DocPtr d(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dom_dump(d.get()), "o:#616263;e:#;p:u8#7a7979@m;") << dom_dump(d.get());
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(1);
    uint32_t len = 7;
    ASSERT_TRUE(klp_dom_get_octets(klp_dom_lookup(d.get(), "e"), &bytes, &len));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
}

// ---- Feeding the builder records by hand --------------------------------------

class Feeder {
public:
    Feeder() : doc_(klp_dom_doc_create()) { EXPECT_TRUE(klp_builder_init(&b_, doc_.get())); }
    ~Feeder() { klp_builder_cleanup(&b_); }

    bool event(klpx_event_t ev, const klpx_data_t &d) { return klp_builder_on_verified(&b_, ev, &d); }
    bool key(const char *k) {
        klpx_data_t d{};
        d.data = k;
        d.length = static_cast<uint32_t>(std::strlen(k));
        return event(KLPX_EV_ASSIGN_START, d);
    }
    klp_dom_doc_t *doc() { return doc_.get(); }
    klp_builder_t &builder() { return b_; }

private:
    DocPtr doc_;
    klp_builder_t b_;
};

struct IntPtr {
    klp_int_t *p = klp_int_alloc();
    ~IntPtr() { klp_int_free(p); }
};

struct ConvCase {
    value_type_spec_t type;  // declared
    const char *num;         // exact value num / den in base 10
    const char *den;
    const char *text;  // delivered text
    uint32_t base;     // its base
    const char *dump;
};

TEST(DomBuild, ConvertedValues) {
    const ConvCase cases[] = {
        // Integers keep their type, widened to hold the value; negative
        // values make the family sint.
        {{KLP_FAMILY_UINT, 16, 0}, "5000", "1", "1388", 16, "x:u16:16=5000@m;"},
        {{KLP_FAMILY_UINT, 16, 16}, "5000", "1", "1388", 16, "x:u16:16=5000@m;"},
        {{KLP_FAMILY_UINT, 16, 16}, "5000", "1", "5000", 10, "x:u16:10=5000@m;"},
        {{KLP_FAMILY_UINT, 8, 0}, "-3", "1", "-3", 10, "x:s8=-3@m;"},
        {{KLP_FAMILY_SINT, 8, 0}, "300", "1", "300", 10, "x:s16=300@m;"},
        {{KLP_FAMILY_SINT, 8, 0}, "-128", "1", "-128", 10, "x:s8=-128@m;"},
        {{KLP_FAMILY_SINT, 8, 0}, "128", "1", "128", 10, "x:s16=128@m;"},
        {{KLP_FAMILY_SINT, 8, 0}, "-1", "1", "-1", 10, "x:s8=-1@m;"},
        {{KLP_FAMILY_UINT, 8, 0}, "255", "1", "255", 10, "x:u8=255@m;"},
        {{KLP_FAMILY_UINT, 8, 0}, "256", "1", "256", 10, "x:u16=256@m;"},
        {{KLP_FAMILY_UINT, 0, 0}, "1180591620717411303424", "1", "1180591620717411303424", 10,
         "x:u128=1180591620717411303424@m;"},
        {{KLP_FAMILY_UINT, 0, 0}, "18446744073709551615", "1", "18446744073709551615", 10,
         "x:u0=18446744073709551615@m;"},
        {{KLP_FAMILY_UINT, 4, 0}, "20", "1", "20", 10, "x:u8=20@m;"},
        // Fractions become float:64 nodes: from the text in bases 10 and
        // 16, from the exact fraction otherwise.
        {{KLP_FAMILY_UINT, 16, 0}, "3", "2", "1.5", 10, "x:f64=1.5@m;"},
        {{KLP_FAMILY_UINT, 16, 8}, "3", "2", "1.5", 10, "x:f64:10=1.5@m;"},
        {{KLP_FAMILY_UINT, 16, 0}, "3", "2", "1.8", 16, "x:f64:16=1.5@m;"},
        {{KLP_FAMILY_UINT, 16, 0}, "1", "4", "0.01", 2, "x:f64=0.25@m;"},
        // Floats: the text in its own base, else the exact fraction.
        {{KLP_FAMILY_FLOAT, 64, 0}, "3", "2", "1.5", 10, "x:f64=1.5@m;"},
        {{KLP_FAMILY_FLOAT, 32, 0}, "3", "2", "1.8", 16, "x:f32:16=1.5@m;"},
        {{KLP_FAMILY_FLOAT, 64, 0}, "1", "3", "0.1", 3, "x:f64=0.33333333333333331@m;"},
        {{KLP_FAMILY_FLOAT_DEC, 64, 0}, "1", "3", "0.1", 3, "x:d64=0.33333333333333331@m;"},
        {{KLP_FAMILY_FLOAT_DEC, 64, 0}, "1", "8", "0.125", 10, "x:d64=0.125@m;"},
    };
    for (const ConvCase &c : cases) {
        Feeder f;
        ASSERT_TRUE(f.key("x"));
        IntPtr num, den;
        ASSERT_TRUE(klp_int_from_str(num.p, c.num, 10));
        ASSERT_TRUE(klp_int_from_str(den.p, c.den, 10));
        klpx_data_t d{};
        d.token_type = KLP_TOKEN_NUMBER;
        d.type = c.type;
        d.value_unit = klp_parse_unit("k~m", nullptr);
        d.data = "7";
        d.length = 1;
        d.unit_source = "km";
        d.unit_source_length = 2;
        d.converted = true;
        d.conv.unit = klp_parse_unit("m", nullptr);
        d.conv.text = c.text;
        d.conv.length = static_cast<uint32_t>(std::strlen(c.text));
        d.conv.base = c.base;
        d.conv.num = num.p;
        d.conv.den = den.p;
        EXPECT_TRUE(f.event(KLPX_EV_DATA, d)) << c.num << "/" << c.den;
        EXPECT_EQ(dom_dump(f.doc()), c.dump) << c.num << "/" << c.den << " in " << c.base;
    }
}

TEST(DomBuild, ConversionFailures) {
    // A value needing more than 32768 bits.
    Feeder f;
    ASSERT_TRUE(f.key("x"));
    IntPtr num, den;
    ASSERT_TRUE(klp_int_from_uint32(den.p, 1));
    ASSERT_TRUE(klp_int_setbit(num.p, 32767));
    std::vector<char> text(klp_int_str_bufsize(32768, 10));
    ASSERT_NE(klp_int_to_str(num.p, text.data(), text.size(), 10), 0xFFFFFFFFu);
    klpx_data_t d{};
    d.token_type = KLP_TOKEN_NUMBER;
    d.type = {KLP_FAMILY_SINT, 0, 0};
    d.data = "1";
    d.length = 1;
    d.converted = true;
    d.conv.text = text.data();
    d.conv.length = static_cast<uint32_t>(std::strlen(text.data()));
    d.conv.base = 10;
    d.conv.num = num.p;
    d.conv.den = den.p;
    EXPECT_FALSE(f.event(KLPX_EV_DATA, d));
    EXPECT_EQ(f.builder().last_error, KLP_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_FALSE(f.builder().out_of_memory);

    // The same value as uint fits 32768 bits.
    Feeder g;
    ASSERT_TRUE(g.key("x"));
    d.type = {KLP_FAMILY_UINT, 0, 0};
    EXPECT_TRUE(g.event(KLPX_EV_DATA, d));
    EXPECT_EQ(klp_dom_get_value_type(klp_dom_lookup(g.doc(), "x")).width, 32768u);

    // A conversion without text (no terminating expansion) is ignored.
    Feeder h;
    ASSERT_TRUE(h.key("x"));
    d.type = {KLP_FAMILY_UINT, 8, 0};
    d.value_unit = klp_parse_unit("k~m", nullptr);
    d.conv.text = nullptr;
    d.data = "7";
    EXPECT_TRUE(h.event(KLPX_EV_DATA, d));
    EXPECT_EQ(dom_dump(h.doc()), "x:u8=7@k~m;");
}

TEST(DomBuild, ConversionThroughPolicy) {
    klpx_unit_rule_t rule{".x", "m", 16, KLPX_UNIT_RULE_CONVERT};
    klpx_unit_policy_t pol{};
    pol.rules = &rule;
    pol.num_rules = 1;
    const std::string doc = ".x=<uint:16,km>5;.y=<uint:16,km>5;";
    DocPtr d(klp_dom_parse_policy(doc.data(), static_cast<uint32_t>(doc.size()), &pol));
    EXPECT_EQ(dom_dump(d.get()), "x:u16:16=5000@m;y:u16=5@k~m~km;");
    // A refused policy: invalid_argument and an empty document.
    klpx_unit_rule_t bad{".x", "no such unit", 0, KLPX_UNIT_RULE_CONVERT};
    pol.rules = &bad;
    DocPtr e(klp_dom_parse_policy(doc.data(), static_cast<uint32_t>(doc.size()), &pol));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->parse_error, KLP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(e->count, 0u);
}

TEST(DomBuild, UnitRecordsShared) {
    klpx_test::KeepFastPaths keep;
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        const std::string doc = ".a=<float:64,k~m>1;.b=<float:64,k~m>2;.c=<float:64,km>3;.d=<float:64,km>4;.e=5;"
                                ".f=<float:64,k~m>6;.g=[<float:64,s>1,<float:64,s>2];";
        DocPtr d(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->parse_error, KLP_ERR_NONE) << dom_dump(d.get());
        auto at = [&](const char *p) { return klp_dom_lookup(d.get(), p); };
        // Written as rendered: no source text, one record for a and b.
        EXPECT_EQ(at("a")->unit, at("b")->unit);
        EXPECT_EQ(klp_dom_get_unit_source(at("a"), nullptr), nullptr);
        // A spelling that renders differently is kept, in a record of its own.
        EXPECT_NE(at("c")->unit, at("b")->unit);
        EXPECT_EQ(at("c")->unit, at("d")->unit);
        EXPECT_STREQ(klp_dom_get_unit_source(at("c"), nullptr), "km");
        EXPECT_EQ(at("c")->unit->refs, 2u);  // c and d
        // One of the last four records made: shared again.
        EXPECT_EQ(at("f")->unit, at("a")->unit);
        EXPECT_EQ(at("a")->unit->refs, 3u);  // a, b and f; the builder let go of its own
        EXPECT_EQ(at("g[0]")->unit, at("g[1]")->unit);
        // Values without unit hold a static record.
        EXPECT_EQ(at("e")->unit, &klp_dom_unit_default);
        // Twelve units in turn, twice: the second round takes the records of
        // the first, written as rendered or not.
        static const char *const units[12] = {"m", "s", "K", "A", "mol", "cd", "kg", "m/s", "m*s", "V", "W", "km/s"};
        std::string turns;
        for (int i = 0; i < 24; ++i)
            turns += ".u" + std::to_string(i) + "=<float:64," + units[i % 12] + ">" + std::to_string(i) + ";";
        DocPtr t(klp_dom_parse(turns.data(), static_cast<uint32_t>(turns.size())));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->parse_error, KLP_ERR_NONE) << dom_dump(t.get());
        for (uint32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(t->entries[i].value->unit, t->entries[i + 12].value->unit) << units[i] << " fast " << fast;
            EXPECT_EQ(t->entries[i].value->unit->refs, 2u) << units[i] << " fast " << fast;
            if (i > 0) {
                EXPECT_NE(t->entries[i].value->unit, t->entries[i - 1].value->unit) << units[i];
            }
        }
    }
}

// Arrays whose elements repeat the kind, type and unit of the one before:
// every element's node and unit record as the general path makes them,
// where the run goes on and wherever something breaks it (sign, width,
// float text in an integer row, another unit or spelling, other tokens).
TEST(DomBuild, RunsOfLikeElements) {
    klpx_test::KeepFastPaths keep;
    const char *const docs[] = {
        ".a=[1,2,3,4]/[5,6,7,8];",
        ".a=[1,-2,3,-4,0,-0];",
        ".a=[99999999999999999,999999999999999999,9999999999999999999,18446744073709551615,1];",
        ".a=[1,9223372036854775808,2];",
        ".a=<sint:8>[1,-128,127,128];",
        ".a=<uint:8>[1,255,256];",
        ".a=<uint:8>[1,-1];",
        ".a=<sint:16>[1,2]/[-3,-32768];",
        ".a=[1,2.5,3,4e2,5];",
        ".a=<float:64>[1,2.5,nan,inf,ninf,-0.0,3];",
        ".a=<float:64,m>[1,2.5,3]/[4,5,6];",
        ".a=<float:64,km>[1,2]/[3,4];",
        ".a=<float_dec:64>[1.5,2.25];",
        ".a=[true,false,true,1];",
        ".a=[\"x\",\"yy\",\"\",1];",
        ".a=[1,null,2,null];",
        ".a=[[1,2],[3,4]];.b=[5,6];",
        ".a=[1,2,{.x=1;},3];",
        ".a=[1,<uint:8>2,3,<sint:8>-4,5];",
        ".a=[1 m,2 m,3 km,4 km,5 m];",
        ".a=[<float:64,m>1,<float:64,m>2,<float:64,s>3,<float:64,s>4];",
        ".a=<uint:16,ft>[1250,1300]/[1,2];",
        ".a=[1,2,<datetime>2024-02-29T12:30:00.25+01:00,3];",
    };
    for (const char *doc : docs) {
        klpi::set_fast_paths(false);
        const std::string general = parse_dump(doc);
        klpi::set_fast_paths(true);
        EXPECT_EQ(parse_dump(doc), general) << doc;
        EXPECT_EQ(model_compare(doc, static_cast<uint32_t>(std::strlen(doc)), nullptr), "") << doc;
    }
    // A run's elements share the record of their unit; the builder holds
    // none once done.
    for (bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        const std::string doc = ".a=<float:64,km>[1,2,3]/[4,5,6];.b=<float:64,m>[1,2];";
        DocPtr d(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
        ASSERT_NE(d, nullptr);
        const klp_dom_node_t *a = klp_dom_lookup(d.get(), "a");
        ASSERT_EQ(klp_dom_array_count(a), 6u);
        for (uint32_t i = 1; i < 6; ++i) EXPECT_EQ(klp_dom_array_at(a, i)->unit, klp_dom_array_at(a, 0)->unit);
        EXPECT_EQ(klp_dom_array_at(a, 0)->unit->refs, 6u) << fast;
        EXPECT_STREQ(klp_dom_get_unit_source(klp_dom_array_at(a, 5), nullptr), "km");
        EXPECT_EQ(klp_dom_lookup(d.get(), "b[1]")->unit->refs, 3u) << fast;  // the array and its two elements
    }
}

// The tree of doc with the fast paths on equals the general path's and the
// model's (the fast paths are left on).
void expect_general_and_model(const std::string &doc) {
    klpi::set_fast_paths(false);
    const std::string general = parse_dump(doc);
    klpi::set_fast_paths(true);
    ASSERT_EQ(parse_dump(doc), general) << doc;
    ASSERT_EQ(model_compare(doc.data(), static_cast<uint32_t>(doc.size()), nullptr), "") << doc;
}

// Rows of elements drawn from a few like kinds, so that runs start, go on
// and break anywhere: the tree equals the general path's and the model's.
TEST(DomBuild, RunsOfLikeElementsRandom) {
    klpx_test::KeepFastPaths keep;
    std::mt19937 rng(43);
    static const char *const pool[] = {"1", "-7", "12345", "0", "2.5", "true", "false", "\"t\"", "null",
                                       "255", "256", "-129", "1e3", "4 m", "5 km"};
    static const char *const annot[] = {"", "", "<uint:8>", "<sint:8>", "<float:64>", "<float:64,m>", "<sint:64>"};
    for (int i = 0; i < 3000; ++i) {
        std::string doc = ".a=";
        doc += annot[rng() % 7];
        const unsigned rows = 1 + rng() % 3, per = 1 + rng() % 6;
        const unsigned like = rng() % 15;
        for (unsigned r = 0; r < rows; ++r) {
            doc += r ? "/[" : "[";
            for (unsigned k = 0; k < per; ++k) {
                if (k) doc += ",";
                doc += pool[rng() % 4 == 0 ? rng() % 15 : like];
            }
            doc += "]";
        }
        doc += ";";
        ASSERT_NO_FATAL_FAILURE(expect_general_and_model(doc));
    }
}

// ---- Checks made as each top-level value closes ----------------------------------

// The error a parse stores for doc (fast paths as set), by name.
std::string parse_error_of(const std::string &doc) {
    DocPtr d(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
    return d == nullptr ? "no document" : klp_error_to_string(d->parse_error);
}

// A top-level struct without arrays is judged from its structs' keys as
// they close; with an array anywhere in it, or around a struct, the checks
// walk the value. Either way the first error is the one the checks of the
// whole tree find (the model's, and the general path's).
TEST(DomBuild, StructChecksAsValuesClose) {
    const char *const none = klp_error_to_string(KLP_ERR_NONE);
    const char *const dup = klp_error_to_string(KLP_ERR_DUPLICATE_STRUCT_KEY);
    const char *const mixed = klp_error_to_string(KLP_ERR_ARRAY_ELEMENT_TYPE_MISMATCH);
    const char *const shape = klp_error_to_string(KLP_ERR_STRUCT_SHAPE_MISMATCH);
    const struct {
        const char *doc;
        const char *error;
    } cases[] = {
        {".s={.a=1;.b=2;};", none},
        {".s={.a=1;.a=2;};", dup},
        {".s={.t={.u={.a=1;.a=2;};};.b=1;};", dup},
        {".s={.t={.u={.a=1;};.x=2;};.t=1;};", dup},
        {".s={.t={.a=1;.b=2;};.u={.a=1;.b=2;};};", none},
        {".s={.ab=1;.ac=2;.a=3;.abc=4;.b=5;.ba=6;};", none},
        {".s={.ab=1;.ac=2;.abc=3;.ab=4;};", dup},
        {".s={.abcdefghij=1;.abcdefghik=2;};", none},
        {".s={.abcdefghij=1;.abcdefghij=2;};", dup},
        {".s={};.t={.a={};.b={};};", none},
        {".s={.a=\"\";.b=<uint:8>1;.c=1.5;.d=sym;.e=;};", none},
        {".s={.b=1;.b=2;.a=[1,\"x\"];};", dup},
        {".s={.a=[1,\"x\"];.b=1;.b=2;};", dup},
        {".s={.t={.a=1;.a=2;};.a=[1,\"x\"];};", dup},
        {".s={.a=[1,\"x\"];.t={.a=1;.a=2;};};", mixed},
        {".s={.a=[{.x=1;.x=2;}];};", dup},
        {".s={.a=[{.t={.x=1;.x=2;};}];};", dup},
        {".s={.a=[{.t={.x=1;};},{.u={.x=1;.x=2;};}];};", shape},
        {".a=[{.x=1;},{.y=1;}];.s={.a=1;.a=2;};", shape},
        {".s={.a=1;.a=2;};.a=[1,\"x\"];", dup},
        {".s={.a=1;};.t={.u={.b=1;.b=2;};};", dup},
        {".s={.a=1;};.t={.u={.b=1;.c=2;};};.v=[1,2];", none},
    };
    klpx_test::KeepFastPaths keep;
    for (const auto &c : cases) {
        for (bool fast : {true, false}) {
            klpi::set_fast_paths(fast);
            EXPECT_EQ(parse_error_of(c.doc), c.error) << c.doc << " fast " << fast;
        }
        EXPECT_EQ(model_compare(c.doc, static_cast<uint32_t>(std::strlen(c.doc)), nullptr), "") << c.doc;
    }
}

// Nested structs whose keys often repeat or share their first bytes, more
// than 16 members at times, now and then an array: every tree as the
// general path and the model make it, first error included.
TEST(DomBuild, StructChecksAsValuesCloseRandom) {
    klpx_test::KeepFastPaths keep;
    std::mt19937 rng(4301);
    static const char *const keys[] = {"a", "b", "ab", "ac", "abc", "ba", "k1", "k2", "k10", "s", "s1", "longer_key"};
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    std::function<void(std::string &, int)> members = [&](std::string &d, int depth) {
        const unsigned n = pick(6) == 0 ? 14 + pick(6) : pick(5);
        const unsigned alphabet = pick(3) == 0 ? 12 : 4 + pick(8);
        for (unsigned i = 0; i < n; ++i) {
            const bool many = n > 12;
            d += '.';
            d += many && pick(30) != 0 ? "m" + std::to_string(i) : keys[pick(alphabet)];
            d += '=';
            const unsigned what = pick(10);
            if (what < 3 && depth < 5) {
                d += '{';
                members(d, depth + 1);
                d += '}';
            } else if (what == 3 && pick(4) == 0) {
                d += pick(2) ? "[1,2]" : "[{.x=1;},{.x=2;.x=3;}]";
            } else {
                d += std::to_string(pick(100));
            }
            d += ';';
        }
    };
    for (int i = 0; i < 2000; ++i) {
        std::string doc;
        for (unsigned top = 1 + pick(3); top > 0; --top) {
            doc += ".t" + std::to_string(top) + "={";
            members(doc, 1);
            doc += "};";
        }
        ASSERT_NO_FATAL_FAILURE(expect_general_and_model(doc));
    }
}

// ---- Integers -------------------------------------------------------------------

TEST(DomBuild, IntegersReadStrictly) {
    struct Case {
        const char *text;
        value_type_spec_t type;
        bool ok;
        int64_t v;
    } cases[] = {
        {"5", {KLP_FAMILY_UINT, 8, 0}, true, 5},
        {"255", {KLP_FAMILY_UINT, 8, 0}, true, 255},
        {"256", {KLP_FAMILY_UINT, 8, 0}, false, 0},
        {" 5", {KLP_FAMILY_UINT, 8, 0}, false, 0},
        {"+5", {KLP_FAMILY_UINT, 8, 0}, false, 0},
        {"-1", {KLP_FAMILY_UINT, 64, 0}, false, 0},
        {"18446744073709551616", {KLP_FAMILY_UINT, 64, 0}, false, 0},
        {"-9223372036854775809", {KLP_FAMILY_SINT, 64, 0}, false, 0},
        {"-9223372036854775808", {KLP_FAMILY_SINT, 64, 0}, true, INT64_MIN},
        {"-129", {KLP_FAMILY_SINT, 8, 0}, false, 0},
        {"5 ", {KLP_FAMILY_SINT, 8, 0}, false, 0},
        {"0x10", {KLP_FAMILY_UINT, 8, 0}, false, 0},
        {"ff", {KLP_FAMILY_UINT, 8, 16}, true, 255},
        {"-5", {0, 0, 0}, true, -5},
        {"", {KLP_FAMILY_UINT, 8, 0}, false, 0},
    };
    for (const auto &c : cases) {
        klp_dom_node_t *n = nullptr;
        const auto r = klpi::dom_make_int(c.text, static_cast<uint32_t>(std::strlen(c.text)), c.type, &n);
        NodePtr keep(n);
        EXPECT_EQ(r == klpi::dom_made::ok, c.ok) << c.text;
        if (c.ok && n != nullptr) {
            EXPECT_EQ(n->val.int_val, c.v) << c.text;
        }
        if (!c.ok) {
            EXPECT_EQ(r, klpi::dom_made::refused) << c.text;
        }
    }
    // A family-0 value of 2^63 or more becomes uint:64.
    klp_dom_node_t *n = nullptr;
    ASSERT_EQ(klpi::dom_make_int("9223372036854775808", 19, {0, 0, 0}, &n), klpi::dom_made::ok);
    NodePtr keep(n);
    EXPECT_EQ(dom_dump(n), "u64=9223372036854775808");
}

// The direct reading of plain decimal integers against the digit-base
// readers, on texts around every width's bounds.
TEST(DomBuild, IntegerFastPathAgrees) {
    std::mt19937_64 rng(5);
    klpx_test::KeepFastPaths keep;
    auto make = [](const std::string &t, value_type_spec_t type, bool fast) {
        klpi::set_fast_paths(fast);
        klp_dom_node_t *n = nullptr;
        const auto r = klpi::dom_make_int(t.data(), static_cast<uint32_t>(t.size()), type, &n);
        std::string s = r == klpi::dom_made::ok ? dom_dump(n) : "refused";
        klp_dom_node_destroy(n);
        return s;
    };
    for (int i = 0; i < 100000; ++i) {
        const uint32_t fam = std::vector<uint32_t>{0, KLP_FAMILY_SINT, KLP_FAMILY_UINT, KLP_FAMILY_DATETIME}[rng() % 4];
        const uint32_t width = static_cast<uint32_t>(rng() % 66);
        const value_type_spec_t type{fam, width, rng() % 4 == 0 ? 10u : 0u};
        std::string t;
        if (rng() % 3 == 0) t = "-";
        if (rng() % 2 == 0 && width >= 1 && width <= 64) {
            // Near a bound of the width.
            unsigned __int128 b = static_cast<unsigned __int128>(1) << (width - (rng() % 2));
            b += static_cast<int>(rng() % 5) - 2;
            std::string digits;
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(b % 10)));
                b /= 10;
            } while (b != 0);
            t += digits;
        } else {
            const int nd = static_cast<int>(rng() % 22);
            for (int k = 0; k < nd; ++k) t += static_cast<char>(rng() % 12 == 0 ? 'x' : '0' + rng() % 10);
        }
        ASSERT_EQ(make(t, type, true), make(t, type, false)) << t << " " << fam << ":" << width;
    }
}

// ---- Doubles --------------------------------------------------------------------

uint64_t bits_of(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

double decimal(const std::string &s, bool fast = true) {
    klpx_test::KeepFastPaths keep;
    klpi::set_fast_paths(fast);
    double v = -1234.5;
    const auto r = klpi::dom_decimal_to_double(s.data(), static_cast<uint32_t>(s.size()), &v);
    EXPECT_EQ(r, klpi::dom_made::ok) << s;
    return v;
}

// Every text through both paths and glibc's strtod.
void expect_decimal(const std::string &s) {
    const uint64_t want = bits_of(std::strtod(s.c_str(), nullptr));
    ASSERT_EQ(bits_of(decimal(s, true)), want) << s;
    ASSERT_EQ(bits_of(decimal(s, false)), want) << s;
}

TEST(DomDecimal, Edges) {
    for (const char *s : {"0", "-0", "0.0e5", "1", "-1.5", "1e0000000000001", "1e-0000000000001", "1e309", "-1e309",
                          "1e-326", "-1e-326", "9.99999999999999999e308", "1.7976931348623157e308",
                          "1.7976931348623158e308", "4.9406564584124654e-324", "2.4703282292062327e-324",
                          "2.4703282292062328e-324", "2.2250738585072011e-308", "2.2250738585072014e-308",
                          "123456789012345", "1234567890123456", "9007199254740993", "1e22", "1e23", "1e-22",
                          "8.98846567431158e307", ".5", "5.", "1E5", "1e+5", "00000.00001e5", "1e999999999999999999"})
        expect_decimal(s);
    EXPECT_EQ(decimal("1e0000000000001"), 10.0);
    EXPECT_EQ(decimal("1e9999999999999999999"), HUGE_VAL);
    EXPECT_EQ(bits_of(decimal("-1e-9999999999999999999")), bits_of(-0.0));
    double v;
    for (const char *bad : {"", "-", ".", "e5", "1e", "1e+", "1.2.3", "1x", "0x10", "nan", "1e5 "})
        EXPECT_EQ(klpi::dom_decimal_to_double(bad, static_cast<uint32_t>(std::strlen(bad)), &v), klpi::dom_made::refused)
            << bad;
}

// The grammar check takes exactly the texts the conversion takes, on short
// texts of the characters that matter.
TEST(DomDecimal, TextTakenExactlyWhenConverted) {
    static const char alphabet[] = "0123456789..eE+-+-x n";
    std::mt19937_64 rng(20261215);
    double v;
    for (int i = 0; i < 300000; ++i) {
        std::string s;
        const int n = static_cast<int>(rng() % 9);
        for (int k = 0; k < n; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
        const auto len = static_cast<uint32_t>(s.size());
        const bool converts = klpi::dom_decimal_to_double(s.data(), len, &v) == klpi::dom_made::ok;
        ASSERT_EQ(klpi::dom_decimal_text(s.data(), len), converts) << '"' << s << '"';
    }
    EXPECT_FALSE(klpi::dom_decimal_text(nullptr, 0));
}

TEST(DomDecimal, RandomAgainstStrtod) {
    std::mt19937_64 rng(20261214);
    for (int i = 0; i < 200000; ++i) {
        const int ndig = 1 + static_cast<int>(rng() % (i % 4 == 0 ? 40 : 19));
        std::string s = rng() % 2 ? "-" : "";
        for (int k = 0; k < ndig; ++k) s += static_cast<char>('0' + rng() % 10);
        if (rng() % 3 == 0) s.insert(s.size() - static_cast<size_t>(rng() % ndig), ".");
        const int e = static_cast<int>(rng() % 700) - 350;
        s += "e" + std::to_string(e);
        expect_decimal(s);
    }
}

// Exact decimal expansions of the midpoints between neighbouring doubles:
// ties go to even; one more non-zero digit far out (past 800 digits) goes up.
TEST(DomDecimal, TiesAndLongTexts) {
    std::mt19937_64 rng(7);
    std::vector<double> ds = {4.9406564584124654e-324, 2.2250738585072009e-308, 2.2250738585072014e-308, 1.0,
                              9007199254740992.0, 1.7976931348623157e308 / 2};
    for (int i = 0; i < 300; ++i) {
        uint64_t b = rng() & 0x7FEFFFFFFFFFFFFFull;
        if (i % 3 == 0) b &= 0x000FFFFFFFFFFFFFull;  // subnormal
        double d;
        std::memcpy(&d, &b, sizeof d);
        ds.push_back(d);
    }
    for (double d : ds) {
        const long double mid = (static_cast<long double>(d) + std::nextafter(d, HUGE_VAL)) / 2;
        std::vector<char> buf(1400);
        std::snprintf(buf.data(), buf.size(), "%.1100Le", mid);
        std::string s(buf.data());
        const size_t epos = s.find('e');
        std::string mant = s.substr(0, epos), exp = s.substr(epos);
        while (mant.back() == '0') mant.pop_back();
        expect_decimal(mant + exp);
        // Padded beyond 800 digits, then a last digit 1: rounds up.
        std::string longer = mant + std::string(900, '0') + "1" + exp;
        expect_decimal(longer);
        EXPECT_EQ(decimal(longer), std::nextafter(d, HUGE_VAL)) << longer.substr(0, 40);
    }
    // 1000 significant digits read as cut after 800 with a sticky 1.
    std::string thousand = "1." + std::string(998, '3') + "7";
    EXPECT_EQ(bits_of(decimal(thousand)), bits_of(std::strtod(thousand.c_str(), nullptr)));
}

// num / den rounded by MPFR to binary64, subnormals rounded at their own
// precision.
double mpfr_ratio(const klp_int_t *num, const klp_int_t *den) {
    auto gmp_of = [](mpz_t z, const klp_int_t *v) {
        std::vector<char> t(klp_int_str_bufsize(klp_int_bitlen(v) + 1, 16));
        klp_int_to_str(v, t.data(), t.size(), 16);
        mpz_set_str(z, t.data(), 16);
    };
    mpq_t q;
    mpq_init(q);
    gmp_of(mpq_numref(q), num);
    gmp_of(mpq_denref(q), den);
    mpq_canonicalize(q);
    const mpfr_exp_t old_min = mpfr_get_emin(), old_max = mpfr_get_emax();
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_t x;
    mpfr_init2(x, 53);
    const int t = mpfr_set_q(x, q, MPFR_RNDN);
    mpfr_subnormalize(x, t, MPFR_RNDN);
    const double d = mpfr_get_d(x, MPFR_RNDN);
    mpfr_clear(x);
    mpq_clear(q);
    mpfr_set_emin(old_min);
    mpfr_set_emax(old_max);
    return d;
}

double ratio(const klp_int_t *num, const klp_int_t *den) {
    double v = -1234.5;
    EXPECT_EQ(klpi::dom_rational_to_double(num, den, &v), klpi::dom_made::ok);
    return v;
}

TEST(DomRational, OneRoundingWithStickyBit) {
    // (5 x 2^59 + 1) / 2^1134 lies just above 2.5 x 2^-1074: 3 x 2^-1074.
    IntPtr num, den;
    ASSERT_TRUE(klp_int_from_uint64(num.p, (uint64_t{5} << 59) + 1));
    ASSERT_TRUE(klp_int_setbit(den.p, 1134));
    EXPECT_EQ(ratio(num.p, den.p), 3 * 4.9406564584124654e-324);
    EXPECT_EQ(mpfr_ratio(num.p, den.p), 3 * 4.9406564584124654e-324);
    // Exactly 2.5 x 2^-1074: ties to even.
    ASSERT_TRUE(klp_int_from_uint64(num.p, uint64_t{5} << 59));
    EXPECT_EQ(ratio(num.p, den.p), 2 * 4.9406564584124654e-324);
    // Signs, zero, refusals.
    num.p->negative = true;
    EXPECT_EQ(ratio(num.p, den.p), -2 * 4.9406564584124654e-324);
    den.p->negative = true;
    EXPECT_EQ(ratio(num.p, den.p), 2 * 4.9406564584124654e-324);
    klp_int_zero(num.p);
    EXPECT_EQ(bits_of(ratio(num.p, den.p)), 0u);
    double v;
    EXPECT_EQ(klpi::dom_rational_to_double(den.p, num.p, &v), klpi::dom_made::refused);
    EXPECT_EQ(klpi::dom_rational_to_double(nullptr, den.p, &v), klpi::dom_made::refused);
    // Overflow and underflow.
    ASSERT_TRUE(klp_int_from_uint32(num.p, 1));
    klp_int_zero(den.p);
    ASSERT_TRUE(klp_int_setbit(num.p, 1100));
    ASSERT_TRUE(klp_int_from_uint32(den.p, 1));
    EXPECT_EQ(ratio(num.p, den.p), HUGE_VAL);
    EXPECT_EQ(ratio(den.p, num.p), 0.0);
}

TEST(DomRational, RandomAgainstMpfr) {
    std::mt19937_64 rng(99);
    IntPtr num, den;
    for (int i = 0; i < 20000; ++i) {
        klp_int_zero(num.p);
        klp_int_zero(den.p);
        const int nb = 1 + static_cast<int>(rng() % 1300), db = 1 + static_cast<int>(rng() % 1300);
        for (int k = 0; k < nb; k += 32) ASSERT_TRUE(klp_int_add_u32(num.p, static_cast<uint32_t>(rng())) && klp_int_shl(num.p, 32));
        for (int k = 0; k < db; k += 32) ASSERT_TRUE(klp_int_add_u32(den.p, static_cast<uint32_t>(rng())) && klp_int_shl(den.p, 32));
        klp_int_shr(num.p, static_cast<int>(rng() % 64));
        klp_int_shr(den.p, static_cast<int>(rng() % 64));
        if (klp_int_is_zero(den.p) || klp_int_is_zero(num.p)) continue;
        if (i % 5 == 0) {
            ASSERT_TRUE(klp_int_add_u32(num.p, 1));  // just off a round value
        }
        num.p->negative = rng() % 2 != 0;
        ASSERT_EQ(bits_of(ratio(num.p, den.p)), bits_of(mpfr_ratio(num.p, den.p))) << i;
    }
}

}  // namespace

// Keys of every length from 1 to 24 bytes (short ones are copied by word
// moves, long ones as any text), enough of them to fill several blocks of
// the tree's memory so that some meet a block's end, as struct members and
// as document entries: each key reads back as written, with or without the
// fast paths.
TEST(DomBuild, KeysOfEveryLengthAcrossBlocks) {
    klpx_test::KeepFastPaths keep;
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (uint32_t i = 0; keys.size() < 6000; ++i) {
        // Letters only; the last two tell keys of one length apart.
        const uint32_t len = 1 + i % 24, at = i / 24;
        std::string k;
        for (uint32_t j = 0; j < len; ++j) k += alphabet[(i * 7 + j * 13) % alphabet.size()];
        k.back() = alphabet[at % alphabet.size()];
        if (len >= 2) k[len - 2] = alphabet[at / alphabet.size() % alphabet.size()];
        if (seen.insert(k).second) keys.push_back(k);
    }
    std::string body;
    for (const std::string &k : keys) body += "." + k + "=1;";
    for (const bool fast : {true, false}) {
        klpi::set_fast_paths(fast);
        for (const std::string &doc : {body, ".s={" + body + "};"}) {
            klpx_test::DocPtr d(klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size())));
            ASSERT_NE(d, nullptr);
            ASSERT_EQ(d->parse_error, KLP_ERR_NONE);
            const klp_dom_entry_t *e = d->entries;
            uint32_t n = d->count;
            if (doc[1] == 's' && doc[2] == '=') {
                ASSERT_EQ(n, 1u);
                ASSERT_EQ(e[0].value->type, KLP_DOM_STRUCT);
                n = e[0].value->val.members.count;
                e = e[0].value->val.members.entries;
            }
            ASSERT_EQ(n, keys.size());
            for (uint32_t i = 0; i < n; ++i)
                ASSERT_STREQ(e[i].key, keys[i].c_str()) << (fast ? "fast " : "general ") << i;
        }
    }
}
