// The serializer's text for hand-built events: exact bytes in compact and
// pretty mode, canonical annotations, octet framing, escapes, null records
// and how bytes reach memory and callback sinks.
#include "ser_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace klpx_wtest;
using namespace std::string_literals;

const value_type_spec_t kNone{};
const value_type_spec_t kU8 = ty(KLP_FAMILY_UINT, 8);

Ev ev(klpx_event_t e) { return structural(e); }
Ev null_value(value_type_spec_t t = {}) { return value(KLP_TOKEN_NULL, "", t); }
Ev anum(const std::string &t) { return value(KLP_TOKEN_ARR_NUMBER, t); }

// .k=<uint:8> as events.
Seq uint8_ann() { return Seq{} + ann(kU8, {width(kU8)}); }

struct Case {
    const char *name;
    Seq events;
    std::string compact, pretty;
};

void expect_cases(const std::vector<Case> &cases, klp_unit_flags_t flags = 0) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_all(c.events, false, flags), c.compact);
        EXPECT_EQ(write_all(c.events, true, flags), c.pretty);
    }
}

// Each case is checked through write_all in both modes except the sample, which needs a version
// directive and is written by the loop below.
TEST(SerializerText, StatementsStructsAndRows) {
    // The annotation events from uint8_ann go just before the number they type, giving
    // "<uint:8>5". A DIM_START between two rows writes the "/" separator, with spaces around it in
    // pretty mode. No event follows the last row end: the statement's closing ';' comes from
    // finishing the stream.
    const Seq sample = Seq{key("a"), ev(KLPX_EV_STRUCT_OPEN), key("b")} + uint8_ann() +
                       Seq{num("5", kU8), ev(KLPX_EV_STRUCT_CLOSE), key("d"), ev(KLPX_EV_ARRAY_ROW_START),
                           anum("1"), anum("2"), ev(KLPX_EV_ARRAY_ROW_END), ev(KLPX_EV_ARRAY_DIM_START),
                           ev(KLPX_EV_ARRAY_ROW_START), anum("3"), anum("4"), ev(KLPX_EV_ARRAY_ROW_END)};
    // Structs as row elements are separated by commas like numbers. In pretty mode each struct
    // body gets its own indented lines, and the closing brace is followed directly by ", ".
    const Seq two_structs = {key("r"),
                             ev(KLPX_EV_ARRAY_ROW_START),
                             ev(KLPX_EV_STRUCT_OPEN),
                             key("x"),
                             num("1"),
                             ev(KLPX_EV_STRUCT_CLOSE),
                             ev(KLPX_EV_STRUCT_OPEN),
                             key("x"),
                             num("2"),
                             ev(KLPX_EV_STRUCT_CLOSE),
                             ev(KLPX_EV_ARRAY_ROW_END)};
    // [[1,2],[3]] inside a struct, and a row inside a struct inside a row.
    const Seq nested = {key("s"),
                        ev(KLPX_EV_STRUCT_OPEN),
                        key("n"),
                        ev(KLPX_EV_ARRAY_ROW_START),
                        ev(KLPX_EV_ARRAY_ROW_START),
                        anum("1"),
                        anum("2"),
                        ev(KLPX_EV_ARRAY_ROW_END),
                        ev(KLPX_EV_ARRAY_ROW_START),
                        anum("3"),
                        ev(KLPX_EV_ARRAY_ROW_END),
                        ev(KLPX_EV_ARRAY_ROW_END),
                        key("m"),
                        ev(KLPX_EV_ARRAY_ROW_START),
                        anum("0"),
                        ev(KLPX_EV_STRUCT_OPEN),
                        key("r"),
                        ev(KLPX_EV_ARRAY_ROW_START),
                        anum("7"),
                        anum("8"),
                        ev(KLPX_EV_ARRAY_ROW_END),
                        ev(KLPX_EV_STRUCT_CLOSE),
                        anum("9"),
                        ev(KLPX_EV_ARRAY_ROW_END),
                        ev(KLPX_EV_STRUCT_CLOSE)};
    // Every expected text ends with ';' even where the last event is a close or row end, because
    // finishing the stream terminates the open statement.
    const std::vector<Case> cases = {
        {"sample", sample, "#!kelpix 1.2\n.a={.b=<uint:8>5;};.d=[1,2]/[3,4];",
         "#!kelpix 1.2\n.a = {\n\t.b = <uint:8> 5;\n};\n.d = [1, 2] / [3, 4];\n"},
        {"empty struct", {key("e"), ev(KLPX_EV_STRUCT_OPEN), ev(KLPX_EV_STRUCT_CLOSE)}, ".e={};", ".e = {\n};\n"},
        {"structs as row elements", two_structs, ".r=[{.x=1;},{.x=2;}];",
         ".r = [{\n\t.x = 1;\n}, {\n\t.x = 2;\n}];\n"},
        {"nested rows and a struct in a row", nested, ".s={.n=[[1,2],[3]];.m=[0,{.r=[7,8];},9];};",
         ".s = {\n\t.n = [[1, 2], [3]];\n\t.m = [0, {\n\t\t.r = [7, 8];\n\t}, 9];\n};\n"},
        {"two statements", {key("a"), num("1"), key("b"), num("2")}, ".a=1;.b=2;", ".a = 1;\n.b = 2;\n"},
        {"empty rows", {key("e"), ev(KLPX_EV_ARRAY_ROW_START), ev(KLPX_EV_ARRAY_ROW_END), ev(KLPX_EV_ARRAY_DIM_START),
                        ev(KLPX_EV_ARRAY_ROW_START), ev(KLPX_EV_ARRAY_ROW_END)},
         ".e=[]/[];", ".e = [] / [];\n"},
    };
    // The sample begins with a version directive.
    for (const Case &c : cases) {
        // Each case runs once per mode with a fresh serializer, so no state carries between the
        // compact and pretty runs.
        SCOPED_TRACE(c.name);
        for (const bool pretty : {false, true}) {
            MemSer m(pretty);
            // The directive has to be emitted before any event. klp_ser_emit_version refuses once
            // the stream has begun.
            if (std::string(c.name) == "sample") {
                ASSERT_TRUE(klp_ser_emit_version(m.ser.get(), 1, 2));
            }
            // The ASSERT stops the case at the first refused event instead of comparing a partial
            // text.
            for (const Ev &e : c.events.v) ASSERT_TRUE(m.write(e));
            // Finishing writes the ';' that closes the last statement, e.g. ".e={}" becomes
            // ".e={};".
            ASSERT_TRUE(klp_ser_finish_stream(m.ser.get()));
            EXPECT_EQ(m.text(), pretty ? c.pretty : c.compact);
        }
    }
}

TEST(SerializerText, ValuesAndNulls) {
    // A typed null written as a statement keeps only its annotation ("<uint:8>;", or "<uint:8> ;"
    // in pretty mode). Inside a row the word null follows the annotation.
    const Seq typed_nulls = Seq{key("k")} + uint8_ann() + Seq{null_value(kU8), key("r"), ev(KLPX_EV_ARRAY_ROW_START)} +
                            uint8_ann() + Seq{null_value(kU8), anum("1")} + uint8_ann() +
                            Seq{null_value(kU8), ev(KLPX_EV_ARRAY_ROW_END)};
    // Only the spellings "true" and "on" write true. "yes", "1", the empty text and "truex" all
    // write false, so a prefix match is not enough. In the escapes case, tab, quote, backslash,
    // newline, vertical tab, form feed and return are escaped, while the 0x01 byte and the UTF-8
    // bytes pass through raw.
    const std::vector<Case> cases = {
        {"null statement and null elements",
         {key("k"), null_value(), key("r"), ev(KLPX_EV_ARRAY_ROW_START), null_value(), anum("1"), null_value(),
          ev(KLPX_EV_ARRAY_ROW_END)},
         ".k=;.r=[null,1,null];", ".k = ;\n.r = [null, 1, null];\n"},
        {"typed nulls", typed_nulls, ".k=<uint:8>;.r=[<uint:8>null,1,<uint:8>null];",
         ".k = <uint:8> ;\n.r = [<uint:8> null, 1, <uint:8> null];\n"},
        {"bools",
         {key("a"), value(KLP_TOKEN_BOOL, "true"), key("b"), value(KLP_TOKEN_BOOL, "on"), key("c"),
          value(KLP_TOKEN_BOOL, "yes"), key("d"), value(KLP_TOKEN_BOOL, "1"), key("e"), value(KLP_TOKEN_BOOL, ""),
          key("f"), value(KLP_TOKEN_BOOL, "truex")},
         ".a=true;.b=true;.c=false;.d=false;.e=false;.f=false;",
         ".a = true;\n.b = true;\n.c = false;\n.d = false;\n.e = false;\n.f = false;\n"},
        {"symbols and references",
         {key("s"), value(KLP_TOKEN_SYMBOL, "alpha"), key("r"), value(KLP_TOKEN_REFERENCE, ".a.b[2]")},
         ".s=alpha;.r=&.a.b[2];", ".s = alpha;\n.r = &.a.b[2];\n"},
        {"escapes",
         {key("s"), str("a\tb\"c\\d\x01" "e\nf\vg\fh\ri\xC3\xA9")},
         ".s=\"a\\tb\\\"c\\\\d\x01" "e\\nf\\vg\\fh\\ri\xC3\xA9\";",
         ".s = \"a\\tb\\\"c\\\\d\x01" "e\\nf\\vg\\fh\\ri\xC3\xA9\";\n"},
        {"inline units and their spellings",
         {key("a"), num("2.5", ty(KLP_FAMILY_FLOAT, 64), "k~m/s"), key("b"),
          [] {
              // The event's unit_source is written instead of the rendered unit, so m/s appears as
              // "m*s^-1". A unit of no_unit writes nothing after the number.
              Ev e = num("3", ty(KLP_FAMILY_FLOAT, 64), "m/s");
              e.unit_source = "m*s^-1";
              return e;
          }(),
          key("c"), num("4", ty(KLP_FAMILY_FLOAT, 64), "no_unit")},
         ".a=2.5 k~m/s;.b=3 m*s^-1;.c=4;", ".a = 2.5 k~m/s;\n.b = 3 m*s^-1;\n.c = 4;\n"},
    };
    // With flag word 0, inline units keep the caller's spelling and are not reduced.
    expect_cases(cases);
}

TEST(SerializerText, UnitsOfRows) {
    // A row's annotation carries the unit for every element, nested rows
    // and rows after a separator included.
    const value_type_spec_t f = ty(KLP_FAMILY_FLOAT, 64);
    // The annotation carries the unit m, so the row elements are written bare. The statement after
    // the row has no such annotation and writes its unit inline ("4 s").
    const Seq governed = Seq{key("v")} + ann(f, {width(f), unit_param(f, "m", "m")}) +
                         Seq{ev(KLPX_EV_ARRAY_ROW_START), num("1", f, "m"), num("2", f, "m"), ev(KLPX_EV_ARRAY_ROW_END),
                             ev(KLPX_EV_ARRAY_DIM_START), ev(KLPX_EV_ARRAY_ROW_START), num("3", f, "m"),
                             ev(KLPX_EV_ARRAY_ROW_END), key("w"), num("4", f, "s")};
    EXPECT_EQ(write_all(governed, false), ".v=<float:64,m>[1,2]/[3];.w=4 s;");
    // Without the unit in an annotation, a row element cannot carry one.
    const Seq bare = {key("v"), ev(KLPX_EV_ARRAY_ROW_START), num("1", f, "m")};
    // The element's digits are already out when the unit is refused, so the text before the
    // failure ends in ".v=[1".
    EXPECT_EQ(write_all(bare, false), "FAIL unit_illegal after [.v=[1]");
    // A struct inside the row has statements of its own: they may.
    const Seq in_struct = {key("v"), ev(KLPX_EV_ARRAY_ROW_START), ev(KLPX_EV_STRUCT_OPEN), key("x"),
                           num("1", f, "m"), ev(KLPX_EV_STRUCT_CLOSE), ev(KLPX_EV_ARRAY_ROW_END)};
    // A statement inside a struct may carry an inline unit even though the struct sits in a row.
    EXPECT_EQ(write_all(in_struct, false), ".v=[{.x=1 m;}];");
}

TEST(SerializerText, AnnotationParameters) {
    const value_type_spec_t u = ty(KLP_FAMILY_UINT, 0, 16);
    const value_type_spec_t fix = ty(KLP_FAMILY_FLOAT_FIX, 16, 8);
    const value_type_spec_t dec = ty(KLP_FAMILY_FLOAT_DEC, 32, 7);
    const value_type_spec_t dt = ty(KLP_FAMILY_DATETIME, 32, 2);
    const value_type_spec_t f = ty(KLP_FAMILY_FLOAT, 64);
    // Width 0 is written as 64 and base 0 as _10. In a non-canonical annotation the word no_unit
    // is written as it stands.
    const value_type_spec_t inferred = ty(KLP_FAMILY_UINT, 64, 0);
    // unit_param takes the event text, then the unit, then the caller's spelling. The cases below
    // show what is written first: the spelling, else the event text, else the unit rendered with a
    // middle dot (UTF-8 C2 B7). Empty text and no unit write nothing after the family.
    Ev spelled = unit_param(f, "", "m/s", "m*s^-1");
    // In pretty mode an annotation is followed by one space before whatever comes next.
    const std::vector<Case> cases = {
        {"width 0 is 64, base 0 is 10", Seq{} + ann(inferred, {param(KLP_TOKEN_TYPE_WIDTH, ty(KLP_FAMILY_UINT, 0)),
                                                              base(inferred), unit_param(inferred, "no_unit")}),
         "<uint:64,_10,no_unit>", "<uint:64,_10,no_unit> "},
        {"base alone", Seq{} + ann(u, {base(u)}), "<uint:_16>", "<uint:_16> "},
        {"base of a non-decimal family is 10", Seq{} + ann(dec, {width(dec), base(dec)}), "<float_dec:32,_10>",
         "<float_dec:32,_10> "},
        {"q", Seq{} + ann(fix, {width(fix), q(fix)}), "<float_fix:16,q8>", "<float_fix:16,q8> "},
        {"q of another family is 0", Seq{} + ann(u, {q(u)}), "<uint:q0>", "<uint:q0> "},
        {"epoch", Seq{} + ann(dt, {width(dt), unit_param(dt, "gps")}), "<datetime:32,gps>", "<datetime:32,gps> "},
        {"unknown family", Seq{} + ann(ty(99)), "<plain>", "<plain> "},
        {"event text", Seq{} + ann(f, {unit_param(f, "km", "m")}), "<float:km>", "<float:km> "},
        {"caller spelling over the event text", Seq{} + ann(f, {unit_param(f, "km", "m", "mm")}), "<float:mm>",
         "<float:mm> "},
        {"caller spelling without text", Seq{} + ann(f, {spelled}), "<float:m*s^-1>", "<float:m*s^-1> "},
        {"rendering without text or spelling", Seq{} + ann(f, {unit_param(f, "", "k~g*m")}), "<float:k~g\xC2\xB7m>",
         "<float:k~g\xC2\xB7m> "},
        {"nothing to write", Seq{} + ann(f, {unit_param(f, "")}), "<float>", "<float> "},
    };
    // These cases use flag word 0, so widths are written only where a width parameter is given
    // (e.g. "<float:km>").
    expect_cases(cases);
}

TEST(SerializerText, CanonicalAnnotations) {
    const value_type_spec_t f = ty(KLP_FAMILY_FLOAT);
    const value_type_spec_t u16 = ty(KLP_FAMILY_UINT, 0, 16);
    const value_type_spec_t fix = ty(KLP_FAMILY_FLOAT_FIX, 0, 8);
    const value_type_spec_t gps = ty(KLP_FAMILY_DATETIME, 0, 2);
    const value_type_spec_t s32 = ty(KLP_FAMILY_SINT, 32, 10);
    const value_type_spec_t f32 = ty(KLP_FAMILY_FLOAT, 32);
    const value_type_spec_t plain_u = ty(KLP_FAMILY_UINT);
    // Under the canonical flag the width is always written, with 64 when none is given. Base 10
    // and no_unit are dropped, utf8 and bool get no width, and a unit is re-rendered instead of
    // its given text, so m*s^-1 becomes m/s.
    const std::vector<Case> cases = {
        {"float", Seq{} + ann(f), "<float:64>", "<float:64> "},
        {"uint base 16", Seq{} + ann(u16, {base(u16)}), "<uint:64,_16>", "<uint:64,_16> "},
        {"float_fix q8", Seq{} + ann(fix, {q(fix)}), "<float_fix:64,q8>", "<float_fix:64,q8> "},
        {"datetime gps", Seq{} + ann(gps, {unit_param(gps, "gps")}), "<datetime:64,gps>", "<datetime:64,gps> "},
        {"sint:32,_10", Seq{} + ann(s32, {width(s32), base(s32)}), "<sint:32>", "<sint:32> "},
        {"uint", Seq{} + ann(plain_u, {base(plain_u)}), "<uint:64>", "<uint:64> "},
        {"float:32,no_unit", Seq{} + ann(f32, {width(f32), unit_param(f32, "no_unit")}), "<float:32>", "<float:32> "},
        {"utf8", Seq{} + ann(ty(KLP_FAMILY_UTF8)), "<utf8>", "<utf8> "},
        {"bool", Seq{} + ann(ty(KLP_FAMILY_BOOL)), "<bool>", "<bool> "},
        {"unit re-rendered", Seq{} + ann(f, {unit_param(f, "m*s^-1", nullptr, "m*s^-1")}), "<float:64,m/s>",
         "<float:64,m/s> "},
    };
    // Adding the ASCII flag renders the product with '*' instead of the middle dot.
    expect_cases(cases, KLP_UNIT_FLAG_CANONICAL);
    // Plain-ASCII rendering goes to the unit printer.
    EXPECT_EQ(write_all(Seq{} + ann(f, {unit_param(f, "k~g*m")}), false, KLP_UNIT_FLAG_CANONICAL | KLP_UNIT_FLAG_ASCII),
              "<float:64,k~g*m>");
    // With a flag word the caller's spelling is not used.
    EXPECT_EQ(write_all(Seq{} + ann(f, {unit_param(f, "", "m/s", "m*s^-1")}), false, KLP_UNIT_FLAG_ASCII),
              "<float:m/s>");
}

TEST(SerializerText, AnnotationBodyLimit) {
    const value_type_spec_t f = ty(KLP_FAMILY_FLOAT);
    // "float:" is 6 bytes: a unit text of 249 bytes makes a body of 255.
    const std::string u249(249, 'm');
    // The body between '<' and '>' may be 255 bytes at most: 6 for "float:" plus 249 for the unit.
    // One more unit byte raises type_too_long, and the failure text shows that the body's bytes
    // were written before the refusal.
    EXPECT_EQ(write_all(Seq{} + ann(f, {unit_param(f, u249)}), false), "<float:" + u249 + ">");
    EXPECT_EQ(write_all(Seq{} + ann(f, {unit_param(f, u249 + "m")}), false),
              "FAIL type_too_long after [<float:" + u249 + "m]");
}

// A callback sink that records each push.
struct Pushes {
    // Each successful push is kept as its own string, so a test can see the block boundaries.
    std::vector<std::string> pushes;
    int flushes = 0;
    // When set, push returns false and records nothing, which imitates a sink that refuses.
    bool refuse = false;
    static bool push(klpx_sink_t *s, const void *buf, uint32_t len) {
        auto *p = static_cast<Pushes *>(klpx_sink_get_userdata(s));
        if (p->refuse) return false;
        p->pushes.emplace_back(static_cast<const char *>(buf), len);
        return true;
    }
    static bool flush(klpx_sink_t *s) {
        static_cast<Pushes *>(klpx_sink_get_userdata(s))->flushes++;
        return true;
    }
    std::string all() const {
        std::string s;
        for (const auto &p : pushes) s += p;
        return s;
    }
};

struct CbSer {
    Pushes p;
    std::unique_ptr<klpx_serializer_t> ser{new klpx_serializer_t};
    explicit CbSer(bool pretty = false) {
        klpx_sink_t sink;
        klpx_sink_to_callback(&sink, Pushes::push, Pushes::flush, &p);
        klp_ser_init(ser.get(), &sink, pretty, 64, 64, 0);
    }
    // The data record is built from the Ev on each call and handed to the serializer with the
    // event kind.
    bool write(const Ev &e) {
        const klpx_data_t d = e.record();
        return klp_ser_serialize_event(ser.get(), e.ev, &d);
    }
};

TEST(SerializerOutput, CallbackSinkGetsWholeBlocks) {
    CbSer c;
    const std::string s(40000, 'x');
    // The two statements total 80012 bytes, so exactly one full 65536-byte block goes out before
    // the stream is finished.
    for (const Ev &e : {key("a"), str(s), key("b"), str(s)}) ASSERT_TRUE(c.write(e));
    ASSERT_EQ(c.p.pushes.size(), 1u);
    EXPECT_EQ(c.p.pushes[0].size(), 65536u);
    // The 80011 bytes are 40006 for ".a=" plus the quoted string plus ';', and 40005 for the
    // second statement. The output offset counts buffered bytes too, and the second statement's
    // ';' waits for finish.
    EXPECT_EQ(klp_ser_output_offset(c.ser.get()), 80011u);
    ASSERT_TRUE(klp_ser_finish_stream(c.ser.get()));
    ASSERT_EQ(c.p.pushes.size(), 2u);
    // The finish pushes the rest: 80012 - 65536 = 14476 bytes.
    EXPECT_EQ(c.p.pushes[1].size(), 14476u);
    EXPECT_EQ(c.p.all(), ".a=\"" + s + "\";.b=\"" + s + "\";");
    // Finishing the stream never called the sink's flush callback here.
    EXPECT_EQ(c.p.flushes, 0);
    EXPECT_EQ(klpx_sink_bytes_written(&c.ser->sink), 80012u);
    // Nothing buffered: finish pushes nothing more.
    ASSERT_TRUE(klp_ser_finish_stream(c.ser.get()));
    EXPECT_EQ(c.p.pushes.size(), 2u);
}

TEST(SerializerOutput, AnnotationBodyCountedAcrossBlockPushes) {
    // The '<' is the buffer's last byte: the body lies in the next block.
    CbSer c;
    const value_type_spec_t f = ty(KLP_FAMILY_FLOAT);
    const std::string pad(65536 - 6 - 1, 'p');
    ASSERT_TRUE(c.write(key("a")));
    ASSERT_TRUE(c.write(str(pad)));
    ASSERT_TRUE(c.write(key("b")));  // ';' ".b=" : 65535 bytes so far
    // The annotation body is counted across the block push, so the 255-byte limit still admits 249
    // unit bytes.
    for (const Ev &e : ann(f, {unit_param(f, std::string(249, 'm'))})) ASSERT_TRUE(c.write(e));
    EXPECT_EQ(c.p.pushes.size(), 1u);
    CbSer d;
    ASSERT_TRUE(d.write(key("a")));
    ASSERT_TRUE(d.write(str(pad)));
    ASSERT_TRUE(d.write(key("b")));
    bool ok = true;
    for (const Ev &e : ann(f, {unit_param(f, std::string(250, 'm'))})) ok = ok && d.write(e);
    EXPECT_FALSE(ok);
    // Unlike a sink refusal, the body limit is the serializer's own error and is recorded in
    // ser_error.
    EXPECT_EQ(d.ser->ser_error, KLP_ERR_TYPE_TOO_LONG);
}

TEST(SerializerOutput, RefusalsOfCallbackSinks) {
    CbSer c;
    c.p.refuse = true;
    // The first bytes fit in the buffer, so the write succeeds even though the sink would refuse
    // them.
    ASSERT_TRUE(c.write(key("a")));  // buffered only
    EXPECT_FALSE(klp_ser_finish_stream(c.ser.get()));
    // The refusal is reported only through the false return. ser_error stays unset, which tells a
    // sink refusal apart from the serializer's errors.
    EXPECT_EQ(c.ser->ser_error, KLP_ERR_NONE);  // the sink's refusal
    // A full block that was refused is offered again before more bytes go in.
    CbSer d;
    d.p.refuse = true;
    // 70000 bytes overflow one block, so the refused push of the full block makes the write fail.
    EXPECT_FALSE(d.write(str(std::string(70000, 'z'))));
    d.p.refuse = false;
    // Before "!" is buffered, the held 65536-byte block is pushed again. The rest, "!" included,
    // stays in the buffer, so exactly one push is recorded.
    EXPECT_TRUE(klp_ser_push(d.ser.get(), "!", 1));
    ASSERT_EQ(d.p.pushes.size(), 1u);
    EXPECT_EQ(d.p.pushes[0].size(), 65536u);
    // No push function at all.
    std::unique_ptr<klpx_serializer_t> ser(new klpx_serializer_t);
    klpx_sink_t sink;
    // A callback sink without a push function cannot take any block.
    klpx_sink_to_callback(&sink, nullptr, nullptr, nullptr);
    klp_ser_init(ser.get(), &sink, false, 64, 64, 0);
    EXPECT_FALSE(klp_ser_push(ser.get(), "abc", 3));
    // This time the sink failure sets ser_error to writing_to_sink. It is reset next so that
    // push_byte must set it on its own.
    EXPECT_EQ(ser->ser_error, KLP_ERR_WRITING_TO_SINK);
    ser->ser_error = KLP_ERR_NONE;
    EXPECT_FALSE(klp_ser_push_byte(ser.get(), 'a'));
    EXPECT_EQ(ser->ser_error, KLP_ERR_WRITING_TO_SINK);
    // The refused byte was not left in the buffer.
    EXPECT_EQ(ser->wbuf_pos, 0u);
}

TEST(SerializerOutput, MemorySinkAllOrNothing) {
    for (size_t cap = 0; cap < 12; ++cap) {
        SCOPED_TRACE(cap);
        MemSer m(false, 0, cap);
        bool ok = true;
        for (const Ev &e : {key("abc"), num("12345")}) ok = ok && m.write(e);
        ok = ok && klp_ser_finish_stream(m.ser.get());
        // ".abc=" then "12345" then ';': each push lands whole or not at all.
        const std::string full = ".abc=12345;";
        // Every write goes out as pushes of ".", "abc", "=", "12345" and ";", so the text is
        // always one of the prefixes of those lengths. For example, with cap 7, ".abc=" fits (5
        // bytes), "12345" does not, and the result is false with ".abc=" kept.
        EXPECT_EQ(ok, cap >= full.size());
        const std::string got = m.text();
        EXPECT_EQ(got, full.substr(0, got.size()));
        EXPECT_TRUE(got.empty() || got.size() == 1 || got.size() == 4 || got.size() == 5 || got.size() == 10 ||
                    got.size() == 11)
            << got;
        // A full memory sink fails the write without recording a serializer error.
        EXPECT_EQ(m.ser->ser_error, KLP_ERR_NONE);
    }
    // A single byte into a full memory sink.
    MemSer full(false, 0, 1);
    EXPECT_TRUE(klp_ser_push_byte(full.ser.get(), 'x'));
    // With capacity 1 the first byte fills the sink and the second is refused without changing the
    // text.
    EXPECT_FALSE(klp_ser_push_byte(full.ser.get(), 'y'));
    EXPECT_EQ(full.text(), "x");
}

TEST(SerializerText, OctetFraming) {
    const std::string one = "\x7F";
    const std::string big(65536, '\xAB');
    Seq s = {key("o"), ev(KLPX_EV_OCTET_START), chunk(one), chunk(""), chunk(big), ev(KLPX_EV_OCTET_END)};
    // A 0 byte opens the octets. Each non-empty chunk is then written as a 1 byte, its length in
    // two little-endian bytes, and the chunk itself. The empty chunk writes nothing, a 65536-byte
    // chunk has its length written as 0 0, and a final 0 byte closes the octets.
    const std::string want = ".o=\0\x01\x01\x00\x7F\x01\x00\x00"s + big + "\0;"s;
    EXPECT_EQ(write_all(s, false), want);
    // In a row, after an annotation of the row.
    Seq row = {key("r"), ev(KLPX_EV_ARRAY_ROW_START), ev(KLPX_EV_OCTET_START), chunk("ab"), ev(KLPX_EV_OCTET_END),
               ev(KLPX_EV_OCTET_START), ev(KLPX_EV_OCTET_END), ev(KLPX_EV_ARRAY_ROW_END)};
    // An empty octet value inside a row is just its two 0 bytes.
    EXPECT_EQ(write_all(row, true), ".r = [\0\x01\x02\x00" "ab\0, \0\0];\n"s);
    // A chunk above 65536 bytes is refused whole.
    MemSer m(false);
    ASSERT_TRUE(m.write(ev(KLPX_EV_OCTET_START)));
    EXPECT_FALSE(m.write(chunk(std::string(65537, 'c'))));
    // Only the opening 0 byte was written: the oversized chunk left no header or partial data
    // behind, and ser_error stays unset.
    EXPECT_EQ(m.text(), "\0"s);
    EXPECT_EQ(m.ser->ser_error, KLP_ERR_NONE);
}

TEST(SerializerText, NullRecordsAndNullTexts) {
    // A null record reads as an all-zero one.
    MemSer m(false);
    for (klpx_event_t e : {KLPX_EV_STREAM_START, KLPX_EV_ASSIGN_START, KLPX_EV_TYPE_START, KLPX_EV_TYPE_FAMILY,
                           KLPX_EV_TYPE_PARAM, KLPX_EV_TYPE_END, KLPX_EV_DATA, KLPX_EV_ASSIGN_START,
                           KLPX_EV_OCTET_START, KLPX_EV_DATA, KLPX_EV_OCTET_END, KLPX_EV_STREAM_END})
        EXPECT_TRUE(klp_ser_serialize_event(m.ser.get(), e, nullptr)) << e;
    ASSERT_TRUE(klp_ser_finish_stream(m.ser.get()));
    // With null records the keys are empty, the annotation writes "<plain>", and a data event
    // writes no value. The octets still get their opening and closing 0 bytes.
    EXPECT_EQ(m.text(), ".=<plain>;.=\0\0;"s);
    // Null texts with lengths: empty, never read.
    MemSer n(false);
    // The texts are null while their lengths are nonzero. The output shows they are written as
    // empty, while the record's unit m is still rendered.
    klpx_data_t d{};
    d.length = 1000;
    d.frac_length = 7;
    d.unit_source_length = 9;
    d.value_unit = unit_of("m");
    EXPECT_TRUE(klp_ser_serialize_event(n.ser.get(), KLPX_EV_ASSIGN_START, &d));
    for (uint32_t tok : {KLP_TOKEN_STRING, KLP_TOKEN_SYMBOL, KLP_TOKEN_REFERENCE, KLP_TOKEN_BOOL}) {
        d.token_type = tok;
        EXPECT_TRUE(klp_ser_serialize_event(n.ser.get(), KLPX_EV_DATA, &d)) << tok;
    }
    d.token_type = KLP_TOKEN_NUMBER;
    d.type = ty(KLP_FAMILY_DATETIME, 64);
    EXPECT_TRUE(klp_ser_serialize_event(n.ser.get(), KLPX_EV_DATA, &d));
    d.token_type = KLP_TOKEN_UNIT;
    EXPECT_TRUE(klp_ser_serialize_event(n.ser.get(), KLPX_EV_TYPE_PARAM, &d));
    d.token_type = KLP_TOKEN_OCTETS;
    EXPECT_TRUE(klp_ser_serialize_event(n.ser.get(), KLPX_EV_DATA, &d));
    // No finish is called here, so the text ends without ';'.
    EXPECT_EQ(n.text(), ".=\"\" m&false m:m");
}

TEST(SerializerText, UnitChecksOfInlineUnits) {
    // A unit that cannot be rendered.
    value_unit_t bad{};
    // 40 components cannot be rendered, so the unit is refused after the number was written.
    bad.num_components = 40;
    Ev e = num("1", ty(KLP_FAMILY_FLOAT, 64));
    e.unit = bad;
    EXPECT_EQ(write_all(Seq{key("a"), e}, false), "FAIL unit_illegal after [.a=1]");
    // A rendering above 255 bytes.
    std::string text;
    // 32 parts of 9 bytes each, joined by 31 '*', make 319 bytes, over the 255-byte limit for a
    // unit.
    for (int i = 0; i < 32; ++i) text += std::string(i ? "*" : "") + "k~mol^-99";
    ASSERT_GT(text.size(), 255u);
    Ev long_unit = num("1", ty(KLP_FAMILY_FLOAT, 64), text.c_str());
    ASSERT_EQ(long_unit.unit.num_components, 32u);
    EXPECT_EQ(write_all(Seq{key("a"), long_unit}, false), "FAIL unit_too_long after [.a=1]");
    // With a spelling and flag word 0 the spelling is written as it stands.
    long_unit.unit_source = "mol";
    // With flag word 0 the spelling replaces the rendering, so the over-long unit no longer
    // matters.
    EXPECT_EQ(write_all(Seq{key("a"), long_unit}, false), ".a=1 mol;");
}

TEST(SerializerText, RescalingKeepsTextsOfFactorOne) {
    const value_type_spec_t f = ty(KLP_FAMILY_FLOAT, 64);
    // A unit that reduces to itself needs no rescaling.
    EXPECT_EQ(write_all(Seq{key("a"), num("2.5", f, "m")}, false, KLP_UNIT_FLAG_REDUCE), ".a=2.5 m;");
    EXPECT_EQ(write_all(Seq{key("a"), str("x", ty(KLP_FAMILY_UTF8)), key("b"), num("2", f)}, false,
                        KLP_UNIT_FLAG_REDUCE),
              ".a=\"x\";.b=2;");
    // A unit whose reduction keeps the scale 1 is written reduced, unscaled.
    EXPECT_EQ(write_all(Seq{key("a"), num("2.5", f, "g*m/s^2")}, false, KLP_UNIT_FLAG_REDUCE), ".a=2.5 m~N;");
    // So is one whose prefixes make up the prefix of the reduced unit.
    EXPECT_EQ(write_all(Seq{key("a"), num("2.5", f, "k~g*k~m/s^2")}, false, KLP_UNIT_FLAG_REDUCE), ".a=2.5 k~N;");
    // The ASCII flag alone does not reduce, so k~m is kept.
    EXPECT_EQ(write_all(Seq{key("a"), num("2.5", f, "k~m")}, false, KLP_UNIT_FLAG_ASCII), ".a=2.5 k~m;");
}

TEST(SerializerText, VersionDirective) {
    MemSer m(false);
    ASSERT_TRUE(klp_ser_emit_version(m.ser.get(), 65535, 0));
    // Only one directive is allowed, and 65535 is accepted as a major version.
    EXPECT_FALSE(klp_ser_emit_version(m.ser.get(), 1, 2));
    EXPECT_EQ(m.text(), "#!kelpix 65535.0\n");
    EXPECT_EQ(m.ser->version_major, 65535);
    MemSer begun(false);
    begun.ser->stream_begun = true;
    EXPECT_FALSE(klp_ser_emit_version(begun.ser.get(), 1, 2));
    MemSer done(false);
    done.ser->finished = true;
    EXPECT_FALSE(klp_ser_emit_version(done.ser.get(), 1, 2));
    // With stream_begun or finished set by hand, no directive is written.
    EXPECT_EQ(begun.text() + done.text(), "");
}

TEST(SerializerText, RowAndStructLimits) {
    // The fourth argument limits the nesting to three open rows.
    MemSer m(false, 0, 1 << 20, 3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m.write(ev(KLPX_EV_ARRAY_ROW_START)));
    EXPECT_FALSE(m.write(ev(KLPX_EV_ARRAY_ROW_START)));
    EXPECT_FALSE(m.write(ev(KLPX_EV_STRUCT_CLOSE)));
    // Neither the fourth row start nor a struct close with no struct open records a serializer
    // error, and both leave the text unchanged.
    EXPECT_EQ(m.ser->ser_error, KLP_ERR_NONE);
    EXPECT_EQ(m.text(), "[[[");
    // A row end with no row open still writes its bracket.
    MemSer n(false);
    EXPECT_TRUE(n.write(ev(KLPX_EV_ARRAY_ROW_END)));
    EXPECT_EQ(n.text(), "]");
}

TEST(SerializerText, DeepPrettyIndentation) {
    MemSer m(true);
    for (int i = 0; i < 70; ++i) {
        ASSERT_TRUE(m.write(key("k")));
        ASSERT_TRUE(m.write(ev(KLPX_EV_STRUCT_OPEN)));
    }
    ASSERT_TRUE(m.write(key("z")));
    const std::string t = m.text();
    // After 70 nested struct openings the last key is indented by 70 tabs, followed by the 5 bytes
    // ".z = ", which makes the 75 bytes checked here.
    EXPECT_EQ(t.substr(t.size() - 75), std::string(70, '\t') + ".z = ");
}

}  // namespace
