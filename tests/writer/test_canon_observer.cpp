// The canonical observer through its public interface: creation, the armed
// version line, finish, unchecked events, nesting limits and its use as a
// reader's event callback.
#include "kelpix.h"
#include "observer_roundtrip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Counts pushes and flushes so tests can see when, and how often, the observer hands text to the
// sink.
struct Out {
    std::string text;
    int pushes = 0, flushes = 0;
    static bool push(klpx_sink_t *s, const void *buf, uint32_t len) {
        auto *o = static_cast<Out *>(klpx_sink_get_userdata(s));
        o->text.append(static_cast<const char *>(buf), len);
        o->pushes++;
        return true;
    }
    static bool flush(klpx_sink_t *s) {
        static_cast<Out *>(klpx_sink_get_userdata(s))->flushes++;
        return true;
    }
};

// Owns one observer over a callback sink into out. on builds a record with only data, length and
// token set.
struct Observer {
    Out out;
    klpx_canon_observer_t *o = nullptr;
    explicit Observer(bool pretty = false) {
        klpx_sink_t sink;
        klpx_sink_to_callback(&sink, Out::push, Out::flush, &out);
        o = klpx_canon_observer_create(&sink, pretty);
    }
    ~Observer() { klpx_canon_observer_destroy(o); }
    bool on(klpx_event_t ev, const char *data = "", uint32_t token = 0) {
        klpx_data_t d{};
        d.data = data;
        // The length comes from strlen, so these hand-built events cannot carry NUL bytes.
        d.length = static_cast<uint32_t>(std::strlen(data));
        d.token_type = token;
        return klpx_canon_observer_on_event(o, ev, &d);
    }
    std::string finish() {
        // Asserts that finish succeeds, then returns all the text pushed so far, including text
        // from earlier finishes.
        EXPECT_TRUE(klpx_canon_observer_finish(o));
        return out.text;
    }
};

TEST(CanonObserver, CreationAndNullObserver) {
    // A null sink and a sink without a push function both make creation fail. The other entry
    // points accept a null observer, and on_event and finish report success.
    EXPECT_EQ(klpx_canon_observer_create(nullptr, false), nullptr);
    klpx_sink_t no_push;
    klpx_sink_to_callback(&no_push, nullptr, nullptr, nullptr);
    EXPECT_EQ(klpx_canon_observer_create(&no_push, false), nullptr);
    EXPECT_TRUE(klpx_canon_observer_on_event(nullptr, KLPX_EV_ASSIGN_START, nullptr));
    EXPECT_TRUE(klpx_canon_observer_finish(nullptr));
    klpx_canon_observer_set_version(nullptr, 1, 2);
    klpx_canon_observer_destroy(nullptr);
}

TEST(CanonObserver, VersionLine) {
    {
        Observer ob;
        klpx_canon_observer_set_version(ob.o, 0, 0);  // arms nothing
        ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "a"));
        ASSERT_TRUE(ob.on(KLPX_EV_DATA, "", KLP_TOKEN_NULL));
        // Nothing is pushed before finish, so the text is still empty after two events.
        EXPECT_EQ(ob.out.text, "");
        EXPECT_EQ(ob.finish(), ".a=;");
    }
    {
        Observer ob;
        klpx_canon_observer_set_version(ob.o, 0, 5);
        ASSERT_TRUE(ob.on(KLPX_EV_STREAM_START));  // writes nothing, but the line comes first
        ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "a"));
        klpx_canon_observer_set_version(ob.o, 1, 2);  // after output: ignored
        ASSERT_TRUE(ob.on(KLPX_EV_DATA, "", KLP_TOKEN_NULL));
        EXPECT_EQ(ob.finish(), "#!kelpix 0.5\n.a=;");
    }
    {
        // Armed after an event that wrote nothing: still the first text.
        Observer ob(true);
        ASSERT_TRUE(ob.on(KLPX_EV_STREAM_START));
        klpx_canon_observer_set_version(ob.o, 1, 1);
        klpx_canon_observer_set_version(ob.o, 1, 2);  // re-armed before anything was written
        ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "a"));
        ASSERT_TRUE(ob.on(KLPX_EV_DATA, "1", KLP_TOKEN_NUMBER));
        // Pretty mode adds spaces around = and after a number's position, plus a trailing newline.
        // Only the last version armed is written.
        EXPECT_EQ(ob.finish(), "#!kelpix 1.2\n.a = 1;\n");
    }
}

TEST(CanonObserver, FinishAndLaterEvents) {
    Observer ob;
    ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "a"));
    ASSERT_TRUE(ob.on(KLPX_EV_DATA, "1", KLP_TOKEN_NUMBER));
    EXPECT_EQ(ob.out.pushes, 0);  // buffered until finish
    EXPECT_EQ(ob.finish(), ".a=1;");
    EXPECT_EQ(ob.out.pushes, 1);
    EXPECT_EQ(ob.finish(), ".a=1;");  // the second finish writes nothing
    EXPECT_EQ(ob.out.pushes, 1);
    EXPECT_EQ(ob.out.flushes, 0);     // the sink's flush is the caller's
    // Events after finish follow the text already pushed.
    ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "b"));
    ASSERT_TRUE(ob.on(KLPX_EV_DATA, "x", KLP_TOKEN_SYMBOL));
    EXPECT_EQ(ob.finish(), ".a=1;.b=x;");
}

TEST(CanonObserver, WritesEventsUnchecked) {
    Observer ob;
    ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "r"));
    ASSERT_TRUE(ob.on(KLPX_EV_ARRAY_ROW_START));
    ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "k"));  // a key directly in a row
    ASSERT_TRUE(ob.on(KLPX_EV_DATA, "1", KLP_TOKEN_NUMBER));
    ASSERT_TRUE(ob.on(KLPX_EV_ARRAY_ROW_END));
    ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "s"));
    ASSERT_TRUE(ob.on(KLPX_EV_STRUCT_OPEN));
    ASSERT_TRUE(ob.on(KLPX_EV_STREAM_END));
    ASSERT_TRUE(ob.on(KLPX_EV_STRUCT_CLOSE));  // after stream_end
    EXPECT_FALSE(ob.on(KLPX_EV_STRUCT_CLOSE));  // no struct open
    // The key inside the row and the close after stream_end both reach the output, while the
    // refused close adds nothing.
    EXPECT_EQ(ob.finish(), ".r=[.k=1];.s={};");
}

TEST(CanonObserver, RowNesting) {
    Observer ob;
    ASSERT_TRUE(ob.on(KLPX_EV_ASSIGN_START, "r"));
    // 255 open rows are accepted and the 256th is refused; the 255 closes then balance the
    // brackets.
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(ob.on(KLPX_EV_ARRAY_ROW_START)) << i;
    EXPECT_FALSE(ob.on(KLPX_EV_ARRAY_ROW_START));
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(ob.on(KLPX_EV_ARRAY_ROW_END));
    EXPECT_EQ(ob.finish(), ".r=" + std::string(255, '[') + std::string(255, ']') + ";");
}

// Reads a document with the observer as on_verified into a memory sink.
struct MemEcho {
    bool read_ok = false;
    error_code_t error = KLP_ERR_NONE;
    std::string text;
};
MemEcho echo_to_memory(const std::string &doc, bool pretty, size_t cap) {
    MemEcho r;
    std::string buf(cap, '\0');
    klpx_sink_t sink;
    klpx_sink_to_mem(&sink, buf.data(), cap);
    klpx_canon_observer_t *o = klpx_canon_observer_create(&sink, pretty);
    uint16_t major, minor;
    // The version directive is armed before any event, as echo does.
    if (klpx_peek_version(doc.data(), doc.size(), &major, &minor)) klpx_canon_observer_set_version(o, major, minor);
    klpx_read_flags_t f{};
    f.userdata = o;
    // The observer's own event function serves directly as on_verified, with the observer as
    // userdata.
    f.on_verified = klpx_canon_observer_on_event;
    klpx_reader_t *rd = klpx_reader_create();
    // read_ok needs the open, the read and the final flush to succeed, and finish runs only when
    // reading did.
    r.read_ok = klpx_open_read_mem(rd, doc.data(), doc.size(), nullptr, 0, &f) && klpx_read(rd) &&
                klpx_canon_observer_finish(o);
    r.error = klpx_reader_get_error(rd);
    klpx_reader_destroy(rd);
    klpx_canon_observer_destroy(o);
    // The memory sink counts in the observer's copy: the text ends at the
    // first unused byte of the buffer (the documents here hold no NUL).
    r.text = buf.substr(0, buf.find('\0'));
    return r;
}

TEST(CanonObserver, AsReaderCallback) {
    const std::string doc = "#!kelpix 1.2\n# a comment\n.a = { .b = <uint:8>5; };\n.d=[1,2]/[3,4];";
    const MemEcho compact = echo_to_memory(doc, false, 4096);
    ASSERT_TRUE(compact.read_ok);
    // The comment and spacing are dropped. The first element of .d gets its inferred type spelled
    // out, while .b keeps its written <uint:8>.
    EXPECT_EQ(compact.text,
              "#!kelpix 1.2\n.a={.b=<uint:8>5;};.d=[<uint:64,_10,no_unit>1,2]/[3,4];");
    const MemEcho pretty = echo_to_memory(doc, true, 4096);
    EXPECT_EQ(pretty.text,
              "#!kelpix 1.2\n.a = {\n\t.b = <uint:8> 5;\n};\n.d = [<uint:64,_10,no_unit> 1, 2] / [3, 4];\n");
    // A sink that runs out stops the reader through the callback's refusal.
    const MemEcho small = echo_to_memory(doc, false, 20);
    EXPECT_FALSE(small.read_ok);
    EXPECT_EQ(small.error, KLP_ERR_SCANNER_CALLBACK_FAILED);
    // The version line is 13 bytes and ".a={.b=" is 7, which fills the 20-byte sink. The next
    // write fails, and the reader stops with the callback error.
    EXPECT_EQ(small.text, "#!kelpix 1.2\n.a={.b=");
}

TEST(CanonObserver, OnlyOversizedInlineUnitsAreRefused) {
    // An inline unit moves into the annotation of its inferred type; when
    // that body would reach 256 bytes the observer refuses the value.
    std::string unit;
    // 24 pieces of 9 bytes and 23 separators give 24 * 9 + 23 = 239 bytes.
    for (int i = 0; i < 24; ++i) unit += i ? "*k~mol^-99" : "k~mol^-99";
    ASSERT_EQ(unit.size(), 239u);
    const std::string fits = ".a=1 " + unit + "*m^2;";  // "uint:64,_10," and 243 bytes
    const auto ok = klpx_wtest::echo(fits, false);
    ASSERT_TRUE(ok.read_ok);
    // The body is "uint:64,_10," (12 bytes) plus 243 bytes of unit, 255 in all, just under the
    // limit.
    EXPECT_TRUE(ok.observer_ok);
    EXPECT_EQ(klpx_wtest::round_trip_fault(fits), "");
    // "*m^-2" is one byte longer than "*m^2", so the body reaches 256. The observer refuses it,
    // and round_trip_fault excuses that refusal.
    const std::string too_long = ".a=1 " + unit + "*m^-2;";
    const auto refused = klpx_wtest::echo(too_long, false);
    ASSERT_TRUE(refused.read_ok);
    EXPECT_FALSE(refused.observer_ok);
    EXPECT_EQ(refused.observer_error, KLP_ERR_TYPE_TOO_LONG);
    EXPECT_EQ(klpx_wtest::round_trip_fault(too_long), "");
}

TEST(CanonObserver, HandPickedRoundTrips) {
    // The cases are: an empty document, scalar kinds and a reference, units, nested arrays and
    // structs, escapes, datetimes, octet chunks with NULs, based digits, a byte-order mark and a
    // higher version number.
    const std::string docs[] = {
        "",
        "#!kelpix 1.1\n.a=1;.b=-2;.c=1.5e3;.d=nan;.e=\"s\";.f=on;.g=off;.h=null;.i=;.j=sym;.k=&.a[1];",
        ".a=1.5 m;.b=2 k~g\xC2\xB7m/s\xC2\xB2;.c=5 $EUR;.d=\"x\" kg;.e=<float:64>2 m;.f=<float:64,m>[1,2]/[3,4];",
        "#!kelpix 1.2\n.a=1.5 ucum:m;.b=<uint:16,ucum:[ft_i]>[1,2];",
        ".a=[,];.b=[[],[]];.c={};.d=[{}];.e=[{.x=[1,{.y=2;}];},3];.f=[[1,2],[3]]/[[4,5],[6]];",
        ".a=[1,-2,3.5,\"s\",true,null];.b=[<uint:8>1,2];",
        "#!kelpix 1.1\n.s=\"\\t\\n\\v\\f\\r\\\"\\\\\\x7e\\u{1F600}\";",
        "#!kelpix 1.2\n.a=2016-12-31T23:59:60.5Z;.b=<datetime:tai>2016-12-31T23:59:60.25Z;"
        ".c=[2020-01-01, 5, 2020-01-01T00:00:00.125+01:00];.d=<datetime:gps>7;.e=<datetime:32,y2000>-1;",
        ".o=\0\x01\x03\0abc\x01\x00\x00"s + std::string(65536, 'z') + "\0;.p=[\0\0,\0\x01\x01\0x\0];"s,
        ".a=<float_fix:16,q8>1.5;.b=<uint:_16>\"ff\";.c=<uint:_85>\"!!\";.d=<sint:_16>\"-ff\";.e=<float:_16>\"1p3\";",
        "\xEF\xBB\xBF#!kelpix 1.0\n.x=1;",
        "#!kelpix 7.9\n.x=1;",
    };
    for (const std::string &d : docs) {
        SCOPED_TRACE(d);
        const auto e = klpx_wtest::echo(d, false);
        // Each document must read and be written whole in compact mode, then pass the round trip
        // in both modes.
        EXPECT_TRUE(e.read_ok && e.observer_ok) << e.text;
        EXPECT_EQ(klpx_wtest::round_trip_fault(d), "");
    }
}

}  // namespace
