// Typed writes: the exact text of each call in compact and pretty mode and
// under the unit flag words, the refusals (what reached the sink, the code,
// the code replacing an earlier one), and the float text's fast path
// against the general printer.
#include "klp_float.h"
#include "klp_int.h"
#include "klp_writer.h"
#include "test_support.h"
#include "writer_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace klpx_wtest;

namespace {

using Call = std::function<bool(klpx_writer_t *)>;

value_unit_t unit_of(const char *text) {
    bool ok = false;
    const value_unit_t u = klp_parse_unit(text, &ok);
    EXPECT_TRUE(ok) << text;
    return u;
}

// A lone dimensionless component with a prefix: a factor of 1000.
value_unit_t kilo_one() {
    value_unit_t u = unit_of("k~m");
    u.components[0].base = 0;
    return u;
}

struct IntBox {
    klp_int_t *n = klp_int_alloc();
    explicit IntBox(const char *dec) { klp_int_from_str(n, dec, 10); }
    ~IntBox() { klp_int_free(n); }
};

struct FloatBox {
    klp_float_t *f;
    FloatBox(int prec, const char *text) : f(klp_float_alloc(prec)) { klp_float_from_str(f, text, 10); }
    ~FloatBox() { klp_float_free(f); }
};

// The call on a fresh writer (version 1.2 unless minor < 0), then finish:
// the text, or "FAIL <error> [text so far]".
std::string run(const Call &call, klp_unit_flags_t flags = 0, bool pretty = false, int minor = 2) {
    RunOpts o;
    o.flags = flags;
    o.pretty = pretty;
    if (minor >= 0) {
        o.major = 1;
        o.minor = minor;
    }
    MemWriter m(o);
    const bool ok = call(m.w.get()) && klpx_write_finish(m.w.get());
    if (!ok) return std::string("FAIL ") + klp_error_to_string(klpx_writer_get_error(m.w.get())) + " [" + m.text() + "]";
    return m.text();
}

const std::string kHead = "#!kelpix 1.2\n";

struct TextCase {
    const char *name;
    Call call;
    const char *compact;   // flags 0, after the version line
    const char *pretty;    // flags 0, pretty
    const char *canon;     // flags 4
    const char *reduced;   // flags 1
    const char *both;      // flags 5
};

TEST(WriterTyped, TextsOfEveryCall) {
    static const IntBox neg255("-255"), big("123456789012345678901234567890"), b255("255"),
        min64("-9223372036854775808"), max64("18446744073709551615");
    static const FloatBox f53(53, "0.1"), f24(24, "0.1"), f11(11, "65504"), f113(113, "0.1");
    const std::vector<TextCase> cases = {
        {"uint width 8", [](auto w) { return klpx_write_uint(w, "k", 8, 5); }, ".k=<uint:8>5;", ".k = <uint:8> 5;\n",
         ".k=<uint:8>5;", ".k=<uint:8>5;", ".k=<uint:8>5;"},
        {"uint width 0", [](auto w) { return klpx_write_uint(w, "k", 0, 18446744073709551615u); },
         ".k=<uint>18446744073709551615;", ".k = <uint> 18446744073709551615;\n",
         ".k=<uint:64>18446744073709551615;", ".k=<uint>18446744073709551615;", ".k=<uint:64>18446744073709551615;"},
        {"sint", [](auto w) { return klpx_write_sint(w, "t", 0, -3); }, ".t=<sint>-3;", ".t = <sint> -3;\n",
         ".t=<sint:64>-3;", ".t=<sint>-3;", ".t=<sint:64>-3;"},
        {"sint minimum", [](auto w) { return klpx_write_sint(w, "t", 64, std::numeric_limits<int64_t>::min()); },
         ".t=<sint:64>-9223372036854775808;", ".t = <sint:64> -9223372036854775808;\n",
         ".t=<sint:64>-9223372036854775808;", ".t=<sint:64>-9223372036854775808;",
         ".t=<sint:64>-9223372036854775808;"},
        {"uint with unit", [](auto w) { return klpx_write_uint_unit(w, "speed", 16, 36, unit_of("k~m/h")); },
         ".speed=<uint:16,k~m/h>36;", ".speed = <uint:16,k~m/h> 36;\n", ".speed=<uint:16,k~m/h>36;",
         ".speed=<uint:16,m/h>36000;", ".speed=<uint:16,m/h>36000;"},
        {"sint with unit, width 0", [](auto w) { return klpx_write_sint_unit(w, "d", 0, -2, unit_of("k~m")); },
         ".d=<sint:k~m>-2;", ".d = <sint:k~m> -2;\n", ".d=<sint:64,k~m>-2;", ".d=<sint:m>-2000;",
         ".d=<sint:64,m>-2000;"},
        {"no-unit constant", [](auto w) { return klpx_write_uint_unit(w, "k", 8, 1, klp_unit_no_unit); },
         ".k=<uint:8>1;", ".k = <uint:8> 1;\n", ".k=<uint:8>1;", ".k=<uint:8>1;", ".k=<uint:8>1;"},
        {"datetime unix", [](auto w) { return klpx_write_datetime(w, "d", 64, "unix", 1700000000); },
         ".d=<datetime:64>1700000000;", ".d = <datetime:64> 1700000000;\n", ".d=<datetime:64>1700000000;",
         ".d=<datetime:64>1700000000;", ".d=<datetime:64>1700000000;"},
        {"datetime null epoch, width 0", [](auto w) { return klpx_write_datetime(w, "d", 0, nullptr, -1); },
         ".d=<datetime>-1;", ".d = <datetime> -1;\n", ".d=<datetime:64>-1;", ".d=<datetime>-1;",
         ".d=<datetime:64>-1;"},
        {"datetime gps", [](auto w) { return klpx_write_datetime(w, "d", 64, "gps", 5); },
         ".d=<datetime:64,gps>5;", ".d = <datetime:64,gps> 5;\n", ".d=<datetime:64,gps>5;",
         ".d=<datetime:64,gps>5;", ".d=<datetime:64,gps>5;"},
        {"float width 0", [](auto w) { return klpx_write_float(w, "x", 0, 0.1); }, ".x=<float>1e-1;",
         ".x = <float> 1e-1;\n", ".x=<float:64>1e-1;", ".x=<float>1e-1;", ".x=<float:64>1e-1;"},
        {"float width 32", [](auto w) { return klpx_write_float(w, "x", 32, 0.1); }, ".x=<float:32>1.000000015e-1;",
         ".x = <float:32> 1.000000015e-1;\n", ".x=<float:32>1.000000015e-1;", ".x=<float:32>1.000000015e-1;",
         ".x=<float:32>1.000000015e-1;"},
        {"float width 16", [](auto w) { return klpx_write_float(w, "x", 16, 65504); }, ".x=<float:16>6.5504e+4;",
         ".x = <float:16> 6.5504e+4;\n", ".x=<float:16>6.5504e+4;", ".x=<float:16>6.5504e+4;",
         ".x=<float:16>6.5504e+4;"},
        {"float specials", [](auto w) {
             return klpx_write_float(w, "a", 64, -std::numeric_limits<double>::infinity()) &&
                    klpx_write_float(w, "b", 16, std::numeric_limits<double>::quiet_NaN()) &&
                    klpx_write_float(w, "c", 0, -0.0);
         },
         ".a=<float:64>ninf;.b=<float:16>nan;.c=<float>-0.0;",
         ".a = <float:64> ninf;\n.b = <float:16> nan;\n.c = <float> -0.0;\n",
         ".a=<float:64>ninf;.b=<float:16>nan;.c=<float:64>-0.0;",
         ".a=<float:64>ninf;.b=<float:16>nan;.c=<float>-0.0;",
         ".a=<float:64>ninf;.b=<float:16>nan;.c=<float:64>-0.0;"},
        {"float with unit", [](auto w) { return klpx_write_float_unit(w, "x", 64, 1.5, unit_of("k~m")); },
         ".x=<float:64,k~m>1.5e+0;", ".x = <float:64,k~m> 1.5e+0;\n", ".x=<float:64,k~m>1.5e+0;",
         ".x=<float:64,m>1500;", ".x=<float:64,m>1500.0;"},
        {"float_fix", [](auto w) { return klpx_write_float_fix(w, "x", 32, 8, 2.5); }, ".x=<float_fix:32,q8>2.5e+0;",
         ".x = <float_fix:32,q8> 2.5e+0;\n", ".x=<float_fix:32,q8>2.5e+0;", ".x=<float_fix:32,q8>2.5e+0;",
         ".x=<float_fix:32,q8>2.5e+0;"},
        {"float_fix width 0, q 0, unit", [](auto w) { return klpx_write_float_fix_unit(w, "x", 0, 0, 3, unit_of("k~g")); },
         ".x=<float_fix:k~g>3e+0;", ".x = <float_fix:k~g> 3e+0;\n", ".x=<float_fix:64,k~g>3e+0;",
         ".x=<float_fix:g>3000;", ".x=<float_fix:64,g>3000.0;"},
        {"float_dec", [](auto w) { return klpx_write_float_dec_unit(w, "p", 64, 2.25, unit_of("m~s")); },
         ".p=<float_dec:64,m~s>2.25e+0;", ".p = <float_dec:64,m~s> 2.25e+0;\n", ".p=<float_dec:64,m~s>2.25e+0;",
         ".p=<float_dec:64,s>0.00225;", ".p=<float_dec:64,s>0.00225;"},
        {"klpf 53 bits", [](auto w) { return klpx_write_klpf(w, "f", f53.f, 0); }, ".f=<float:64>1e-1;",
         ".f = <float:64> 1e-1;\n", ".f=<float:64>1e-1;", ".f=<float:64>1e-1;", ".f=<float:64>1e-1;"},
        {"klpf 24 and 11 bits", [](auto w) { return klpx_write_klpf(w, "a", f24.f, 0) && klpx_write_klpf(w, "b", f11.f, 0); },
         ".a=<float:32>1e-1;.b=<float:16>6.55e+4;", ".a = <float:32> 1e-1;\n.b = <float:16> 6.55e+4;\n",
         ".a=<float:32>1e-1;.b=<float:16>6.55e+4;", ".a=<float:32>1e-1;.b=<float:16>6.55e+4;",
         ".a=<float:32>1e-1;.b=<float:16>6.55e+4;"},
        {"klpf 113 bits at width 256, unit", [](auto w) { return klpx_write_klpf_unit(w, "f", f113.f, 256, unit_of("k~m")); },
         ".f=<float:256,k~m>1e-1;", ".f = <float:256,k~m> 1e-1;\n", ".f=<float:256,k~m>1e-1;",
         ".f=<float:256,m>100;", ".f=<float:256,m>100.0;"},
        {"klpf_base 16", [](auto w) { return klpx_write_klpf_base(w, "h", f53.f, 0, 16); },
         ".h=<float:64,_16>\"1.999999999999ap-4\";", ".h = <float:64,_16> \"1.999999999999ap-4\";\n",
         ".h=<float:64,_16>\"1.999999999999ap-4\";", ".h=<float:64,_16>\"1.999999999999ap-4\";",
         ".h=<float:64,_16>\"1.999999999999ap-4\";"},
        {"klpi base 16", [](auto w) { return klpx_write_klpi(w, "n", neg255.n, 0, 16); }, ".n=<sint:_16>\"-ff\";",
         ".n = <sint:_16> \"-ff\";\n", ".n=<sint:64,_16>\"-ff\";", ".n=<sint:_16>\"-ff\";",
         ".n=<sint:64,_16>\"-ff\";"},
        {"klpi base 10, width 128", [](auto w) { return klpx_write_klpi(w, "n", big.n, 128, 0); },
         ".n=<uint:128>123456789012345678901234567890;", ".n = <uint:128> 123456789012345678901234567890;\n",
         ".n=<uint:128>123456789012345678901234567890;", ".n=<uint:128>123456789012345678901234567890;",
         ".n=<uint:128>123456789012345678901234567890;"},
        {"klpi bounds at width 0", [](auto w) { return klpx_write_klpi(w, "a", min64.n, 0, 0) && klpx_write_klpi(w, "b", max64.n, 0, 10); },
         ".a=<sint>-9223372036854775808;.b=<uint>18446744073709551615;",
         ".a = <sint> -9223372036854775808;\n.b = <uint> 18446744073709551615;\n",
         ".a=<sint:64>-9223372036854775808;.b=<uint:64>18446744073709551615;",
         ".a=<sint>-9223372036854775808;.b=<uint>18446744073709551615;",
         ".a=<sint:64>-9223372036854775808;.b=<uint:64>18446744073709551615;"},
        {"klpi bases 64 and 85", [](auto w) { return klpx_write_klpi(w, "a", b255.n, 16, 64) && klpx_write_klpi_unit(w, "b", b255.n, 0, 85, unit_of("k~m")); },
         ".a=<uint:16,_64>\"D/\";.b=<uint:_85,k~m>\"$!\";",
         ".a = <uint:16,_64> \"D/\";\n.b = <uint:_85,k~m> \"$!\";\n",
         ".a=<uint:16,_64>\"D/\";.b=<uint:64,_85,k~m>\"$!\";",
         ".a=<uint:16,_64>\"D/\";.b=<uint:_85,m>\"D:!\";",
         ".a=<uint:16,_64>\"D/\";.b=<uint:64,_85,m>\"D:!\";"},
        {"string, symbol, null, bool", [](auto w) {
             return klpx_write_string(w, "s", "a\"b\t") && klpx_write_plain(w, "y", "red") && klpx_write_null(w, "z") &&
                    klpx_write_bool(w, "b", true) && klpx_write_bool(w, "c", false);
         },
         ".s=\"a\\\"b\\t\";.y=red;.z=;.b=true;.c=false;",
         ".s = \"a\\\"b\\t\";\n.y = red;\n.z = ;\n.b = true;\n.c = false;\n",
         ".s=\"a\\\"b\\t\";.y=red;.z=;.b=true;.c=false;", ".s=\"a\\\"b\\t\";.y=red;.z=;.b=true;.c=false;",
         ".s=\"a\\\"b\\t\";.y=red;.z=;.b=true;.c=false;"},
        {"struct", [](auto w) {
             return klpx_write_struct_start(w, "s") && klpx_write_uint(w, "a", 8, 1) && klpx_write_struct_start(w, "t") &&
                    klpx_write_struct_end(w) && klpx_write_struct_end(w);
         },
         ".s={.a=<uint:8>1;.t={};};", ".s = {\n\t.a = <uint:8> 1;\n\t.t = {\n\t};\n};\n", ".s={.a=<uint:8>1;.t={};};",
         ".s={.a=<uint:8>1;.t={};};", ".s={.a=<uint:8>1;.t={};};"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.call), kHead + c.compact);
        EXPECT_EQ(run(c.call, 0, true), kHead + c.pretty);
        EXPECT_EQ(run(c.call, 4), kHead + c.canon);
        EXPECT_EQ(run(c.call, 1), kHead + c.reduced);
        EXPECT_EQ(run(c.call, 5), kHead + c.both);
    }
}

// Typed writes and plain events mix: an annotation from the public call,
// then a data event, and a typed write inside a struct built from events.
TEST(WriterTyped, MixesWithEvents) {
    const std::string t = run([](klpx_writer_t *w) {
        klpx_data_t k{};
        k.data = "a";
        k.length = 1;
        if (!klpx_write_event(w, KLPX_EV_ASSIGN_START, &k)) return false;
        if (!klpx_write_type_annotation(w, value_type_spec_t{KLP_FAMILY_UINT, 8, 16}, unit_of("m"))) return false;
        klpx_data_t v{};
        v.token_type = KLP_TOKEN_STRING;
        v.data = "ff";
        v.length = 2;
        if (!klpx_write_event(w, KLPX_EV_DATA, &v)) return false;
        k.data = "s";
        if (!klpx_write_event(w, KLPX_EV_ASSIGN_START, &k)) return false;
        klpx_data_t o{};
        o.data = "";
        return klpx_write_event(w, KLPX_EV_STRUCT_OPEN, &o) && klpx_write_sint(w, "x", 8, -1) &&
               klpx_write_event(w, KLPX_EV_STRUCT_CLOSE, &o);
    });
    EXPECT_EQ(t, kHead + ".a=<uint:8,_16,m>\"ff\";.s={.x=<sint:8>-1;};");
}

struct RefusalCase {
    const char *name;
    Call call;
    int minor;            // declared version 1.<minor>, none when negative
    const char *written;  // what reached the sink after the version line
    error_code_t code;
};

TEST(WriterTyped, Refusals) {
    static const IntBox min_minus_1("-9223372036854775809"), two64("18446744073709551616"), neg("-5");
    static const FloatBox f64(64, "1.5"), f53(53, "1.5"), f0(1, "1");
    const std::vector<RefusalCase> cases = {
        {"null key", [](auto w) { return klpx_write_uint(w, nullptr, 8, 1); }, 2, "", KLP_ERR_INVALID_ARGUMENT},
        {"invalid key", [](auto w) { return klpx_write_uint(w, "1a", 8, 1); }, 2, "", KLP_ERR_INVALID_ARGUMENT},
        {"empty key", [](auto w) { return klpx_write_bool(w, "", true); }, 2, "", KLP_ERR_EMPTY_IDENTIFIER},
        {"uint over its width", [](auto w) { return klpx_write_uint(w, "k", 8, 256); }, 2, ".k=<uint:8>",
         KLP_ERR_VALUE_OUT_OF_RANGE},
        {"sint over its width", [](auto w) { return klpx_write_sint(w, "k", 8, -129); }, 2, ".k=<sint:8>",
         KLP_ERR_VALUE_OUT_OF_RANGE},
        {"width beyond 32768", [](auto w) { return klpx_write_uint(w, "k", 32769, 1); }, 2, ".k=",
         KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"unknown epoch", [](auto w) { return klpx_write_datetime(w, "d", 64, "mars", 0); }, 2, ".d=",
         KLP_ERR_INVALID_ARGUMENT},
        {"datetime without version", [](auto w) { return klpx_write_datetime(w, "d", 64, "unix", 0); }, -1, ".d=",
         KLP_ERR_UNSUPPORTED_SPEC_VERSION},
        {"datetime under 1.0", [](auto w) { return klpx_write_datetime(w, "d", 64, "gps", 0); }, 0, ".d=",
         KLP_ERR_UNSUPPORTED_SPEC_VERSION},
        {"float width 24", [](auto w) { return klpx_write_float(w, "x", 24, 1); }, 2, ".x=", KLP_ERR_INVALID_ARGUMENT},
        {"float overflows binary16", [](auto w) { return klpx_write_float(w, "x", 16, 65520); }, 2, ".x=",
         KLP_ERR_VALUE_OUT_OF_RANGE},
        {"float overflows binary32", [](auto w) { return klpx_write_float(w, "x", 32, -1e39); }, 2, ".x=",
         KLP_ERR_VALUE_OUT_OF_RANGE},
        {"float_fix width 48", [](auto w) { return klpx_write_float_fix(w, "x", 48, 8, 1); }, 2, ".x=",
         KLP_ERR_INVALID_ARGUMENT},
        {"float_fix q not below the width", [](auto w) { return klpx_write_float_fix(w, "x", 16, 16, 1); }, 2, ".x=",
         KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"float_fix out of range", [](auto w) { return klpx_write_float_fix(w, "x", 16, 8, 200); }, 2,
         ".x=<float_fix:16,q8>", KLP_ERR_VALUE_OUT_OF_RANGE},
        {"float_dec width 8", [](auto w) { return klpx_write_float_dec(w, "x", 8, 1); }, 2, ".x=",
         KLP_ERR_INVALID_ARGUMENT},
        {"klpf null", [](auto w) { return klpx_write_klpf(w, "f", nullptr, 64); }, 2, "", KLP_ERR_INVALID_ARGUMENT},
        {"klpf 64 bits without width", [](auto w) { return klpx_write_klpf(w, "f", f64.f, 0); }, 2, "",
         KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"klpf 1 bit without width", [](auto w) { return klpx_write_klpf(w, "f", f0.f, 0); }, 2, "",
         KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"klpf width 48", [](auto w) { return klpx_write_klpf(w, "f", f53.f, 48); }, 2, "", KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"klpf width 32800", [](auto w) { return klpx_write_klpf(w, "f", f53.f, 32800); }, 2, "",
         KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"klpf_base 8", [](auto w) { return klpx_write_klpf_base(w, "f", f53.f, 64, 8); }, 2, "",
         KLP_ERR_INVALID_ARGUMENT},
        {"klpi null", [](auto w) { return klpx_write_klpi(w, "n", nullptr, 0, 10); }, 2, "", KLP_ERR_INVALID_ARGUMENT},
        {"klpi negative in base 85", [](auto w) { return klpx_write_klpi(w, "n", neg.n, 0, 85); }, 2, "",
         KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"klpi negative in base 64", [](auto w) { return klpx_write_klpi(w, "n", neg.n, 64, 64); }, 2, "",
         KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"klpi -2^63-1 at width 0", [](auto w) { return klpx_write_klpi(w, "n", min_minus_1.n, 0, 10); }, 2, "",
         KLP_ERR_VALUE_OUT_OF_RANGE},
        {"klpi 2^64 at width 0", [](auto w) { return klpx_write_klpi(w, "n", two64.n, 0, 16); }, 2, "",
         KLP_ERR_VALUE_OUT_OF_RANGE},
        {"klpi over its width", [](auto w) { return klpx_write_klpi(w, "n", two64.n, 64, 10); }, 2, ".n=<uint:64>",
         KLP_ERR_VALUE_OUT_OF_RANGE},
        {"klpi base 63", [](auto w) { return klpx_write_klpi(w, "n", neg.n, 8, 63); }, 2, ".n=",
         KLP_ERR_VALUE_OUT_OF_RANGE},
        {"null string", [](auto w) { return klpx_write_string(w, "s", nullptr); }, 2, ".s=", KLP_ERR_INVALID_ARGUMENT},
        {"null symbol", [](auto w) { return klpx_write_plain(w, "s", nullptr); }, 2, ".s=", KLP_ERR_INVALID_ARGUMENT},
        {"keyword as symbol", [](auto w) { return klpx_write_plain(w, "s", "nan"); }, 2, ".s=",
         KLP_ERR_TYPE_VALUE_MISMATCH},
        {"string with a control byte", [](auto w) { return klpx_write_string(w, "s", "a\x07"); }, 2, ".s=",
         KLP_ERR_UNEXPECTED_INPUT_BYTE},
        {"struct_end without struct", [](auto w) { return klpx_write_struct_end(w); }, 2, "",
         KLP_ERR_UNKNOWN_TOKEN_TYPE},
        {"struct left open", [](auto w) { return klpx_write_struct_start(w, "s"); }, 2, ".s={",
         KLP_ERR_INCOMPLETE_KLPX_STREAM},
        {"lone dimensionless with a prefix", [](auto w) { return klpx_write_uint_unit(w, "k", 8, 1, kilo_one()); }, 2,
         ".k=", KLP_ERR_UNIT_ILLEGAL},
        {"a unit on a datetime-free family", [](auto w) {
             return klpx_write_type_annotation(w, value_type_spec_t{KLP_FAMILY_UTF8, 0, 0}, unit_of("m"));
         },
         2, "", KLP_ERR_UNKNOWN_TOKEN_TYPE},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (klp_unit_flags_t flags : {0u, 5u}) {
            RunOpts o;
            o.flags = flags;
            if (c.minor >= 0) {
                o.major = 1;
                o.minor = c.minor;
            }
            MemWriter m(o);
            const std::string head = c.minor >= 0 ? "#!kelpix 1." + std::to_string(c.minor) + "\n" : "";
            const bool ok = c.call(m.w.get()) && klpx_write_finish(m.w.get());
            EXPECT_FALSE(ok);
            EXPECT_EQ(klpx_writer_get_error(m.w.get()), c.code) << klp_error_to_string(klpx_writer_get_error(m.w.get()));
            EXPECT_EQ(m.text(), head + c.written);
        }
    }
}

// The calls' own refusals replace an earlier code; a refusal that comes from
// the event checks leaves the first code in place.
TEST(WriterTyped, OwnRefusalsReplaceTheCode) {
    static const IntBox neg("-5");
    static const FloatBox f64(64, "1.5");
    struct Case {
        const char *name;
        Call call;
        error_code_t code;
    };
    const std::vector<Case> cases = {
        {"null key", [](auto w) { return klpx_write_uint(w, nullptr, 8, 1); }, KLP_ERR_INVALID_ARGUMENT},
        {"klpf precision", [](auto w) { return klpx_write_klpf(w, "f", f64.f, 0); }, KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"klpf_base base", [](auto w) { return klpx_write_klpf_base(w, "f", f64.f, 64, 2); }, KLP_ERR_INVALID_ARGUMENT},
        {"klpi base 85", [](auto w) { return klpx_write_klpi(w, "n", neg.n, 0, 85); }, KLP_ERR_ILLEGAL_VALUE_TYPE},
        {"sticky: uint", [](auto w) { return klpx_write_uint(w, "k", 8, 1); }, KLP_ERR_UNIT_TOO_LONG},
        {"sticky: float width", [](auto w) { return klpx_write_float(w, "k", 24, 1); }, KLP_ERR_UNIT_TOO_LONG},
        {"sticky: struct_end", [](auto w) { return klpx_write_struct_end(w); }, KLP_ERR_UNIT_TOO_LONG},
    };
    const std::string long_spelling(256, 'm');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemWriter m;
        ASSERT_FALSE(klpx_writer_set_unit_source(m.w.get(), long_spelling.data(), 256));
        ASSERT_EQ(klpx_writer_get_error(m.w.get()), KLP_ERR_UNIT_TOO_LONG);
        EXPECT_FALSE(c.call(m.w.get()));
        EXPECT_EQ(klpx_writer_get_error(m.w.get()), c.code);
        EXPECT_EQ(m.text(), "");
    }
    EXPECT_FALSE(klpx_write_uint(nullptr, "k", 8, 1));
    EXPECT_FALSE(klpx_write_struct_end(nullptr));
    EXPECT_FALSE(klpx_write_type_annotation(nullptr, value_type_spec_t{KLP_FAMILY_UINT, 8, 0}, value_unit_t{}));
}

// A stored spelling is taken by the next annotation: written verbatim under
// flag word 0, re-rendered otherwise, refused without a unit or when it
// denotes another unit.
TEST(WriterTyped, StoredSpellings) {
    struct Case {
        const char *spelling;
        Call call;
        klp_unit_flags_t flags;
        const char *written;  // after the version line
        error_code_t code;    // 0: the document was finished
    };
    const std::vector<Case> cases = {
        {"k~m*h^-1", [](auto w) { return klpx_write_uint_unit(w, "v", 16, 36, unit_of("k~m/h")); }, 0,
         ".v=<uint:16,k~m*h^-1>36;", KLP_ERR_NONE},
        {"ucum:km", [](auto w) { return klpx_write_float_unit(w, "d", 64, 2, unit_of("k~m")); }, 0,
         ".d=<float:64,ucum:km>2e+0;", KLP_ERR_NONE},
        {"ucum:km", [](auto w) { return klpx_write_float_unit(w, "d", 64, 2, unit_of("k~m")); }, 4,
         ".d=<float:64,k~m>2e+0;", KLP_ERR_NONE},
        {"k~m*h^-1", [](auto w) { return klpx_write_uint_unit(w, "v", 16, 36, unit_of("k~m/h")); }, 5,
         ".v=<uint:16,m/h>36000;", KLP_ERR_NONE},
        {"k~m", [](auto w) { return klpx_write_uint(w, "v", 16, 36); }, 0, ".v=<uint:16", KLP_ERR_UNIT_MISMATCH},
        {"k~m", [](auto w) { return klpx_write_uint(w, "v", 16, 36); }, 5, ".v=<uint:16", KLP_ERR_UNIT_MISMATCH},
        {"m", [](auto w) { return klpx_write_uint_unit(w, "v", 16, 36, unit_of("k~m")); }, 0, ".v=<uint:16",
         KLP_ERR_UNIT_MISMATCH},
        {"k~m", [](auto w) { return klpx_write_uint_unit(w, "v", 8, 1, kilo_one()); }, 0, ".v=", KLP_ERR_UNIT_ILLEGAL},
        {"k~m", [](auto w) { return klpx_write_bool(w, "a", true) && klpx_write_bool(w, "b", true); }, 0, ".a=true",
         KLP_ERR_UNIT_MISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.spelling) + " flags " + std::to_string(c.flags));
        RunOpts o;
        o.flags = c.flags;
        o.major = 1;
        o.minor = 2;
        MemWriter m(o);
        const bool ok = klpx_writer_set_unit_source(m.w.get(), c.spelling, static_cast<uint32_t>(std::strlen(c.spelling))) &&
                        c.call(m.w.get()) && klpx_write_finish(m.w.get());
        EXPECT_EQ(ok, c.code == KLP_ERR_NONE);
        EXPECT_EQ(klpx_writer_get_error(m.w.get()), c.code);
        EXPECT_EQ(m.text(), kHead + c.written);
    }
}

// The fast path's text against klp_format_double, byte for byte: random
// bit patterns (every class), subnormals, the lowest binades, values with
// few digits and decimal halfway texts.
TEST(WriterTyped, FloatFastPathMatchesThePrinter) {
    klpx_test::KeepFastPaths keep;
    std::mt19937_64 rng(24);
    std::vector<double> values = {0.1, 1.0, 1.5, 5e-324, 2.2250738585072014e-308, 2.2250738585072009e-308,
                                  4.450147717014403e-308, 4.4501477170144023e-308, 1.7976931348623157e308,
                                  9007199254740993.0, 0.3, 2.5, 123456789.0, 1e21, 1e22, 1e23, 5e-310, -0.0, 0.0,
                                  std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 8000; ++i) {
        const uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -1074 + static_cast<int>(rng() % 120)));
        // Short decimals and halfway-looking texts: k/2^j and n.5 * 10^e.
        values.push_back(static_cast<double>(rng() % 100000) * std::pow(10.0, static_cast<int>(rng() % 40) - 20));
        values.push_back((static_cast<double>(rng() % 1000000) + 0.5) * std::pow(10.0, static_cast<int>(rng() % 600) - 300));
    }
    const value_type_spec_t types[] = {{KLP_FAMILY_FLOAT, 0, 0},     {KLP_FAMILY_FLOAT, 64, 0},
                                       {KLP_FAMILY_FLOAT, 256, 0},   {KLP_FAMILY_FLOAT_FIX, 32, 8},
                                       {KLP_FAMILY_FLOAT_DEC, 64, 0}, {KLP_FAMILY_FLOAT, 32, 0}};
    uint64_t compared = 0;
    for (const value_type_spec_t vt : types) {
        for (const double v : values) {
            char fast[64], general[64];
            klpi::set_fast_paths(true);
            const uint32_t a = klp_w_format_double(fast, sizeof fast, v, vt);
            klpi::set_fast_paths(false);
            const uint32_t b = klp_w_format_double(general, sizeof general, v, vt);
            char direct[64];
            const uint32_t c = klp_format_double(direct, sizeof direct, v, vt);
            ASSERT_EQ(b, c);
            ASSERT_EQ(a, b) << v;
            if (a != 0xFFFFFFFFu) {
                ASSERT_STREQ(general, direct);
                ASSERT_STREQ(fast, general) << v;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 150000u);
}

}  // namespace
