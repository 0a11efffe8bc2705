// convert, document to JSON, in-process: the JSON text, the refusal of
// datetimes with sub-second digits, and the loss report with its order,
// counts, first examples and cuts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture.h"
#include "convert.h"

namespace {

// The exit status of the convert command and everything it printed.
struct Result {
    int status;
    std::string out, err;
};

// Each test reuses one temporary file, and TearDown removes it.
class ToJson : public ::testing::Test {
protected:
    void TearDown() override {
        if (!path_.empty()) unlink(path_.c_str());
    }
    // Writes `doc` to a temporary .klpx file and converts it.
    Result convert(const std::string &doc) {
        // The file is created once and then overwritten on each call, so `path_` stays the same
        // for every expected message in a test.
        if (path_.empty()) {
            char name[] = "/tmp/klpx_to_json_XXXXXX";
            const int fd = mkstemp(name);
            EXPECT_GE(fd, 0);
            close(fd);
            path_ = name;
        }
        FILE *f = std::fopen(path_.c_str(), "wb");
        std::fwrite(doc.data(), 1, doc.size(), f);
        std::fclose(f);
        Result r{};
        // Both standard output and standard error of the command are captured while it runs.
        const auto c = cli_capture::capture([&] { r.status = cmd_convert_klpx_to_json(path_.c_str()); });
        r.out = c.out;
        r.err = c.err;
        return r;
    }
    std::string lossy() const {
        return "convert: " + path_ + ": JSON cannot carry everything in this document; the output above is LOSSY:\n";
    }
    static std::string exiting() {
        return "convert: exiting 1: this JSON does not convert back to the document it came from.\n";
    }
    std::string path_;
};

// The header line that every test document starts with.
const std::string head = "#!kelpix 1.2\n";
// An octet stream of the two bytes 00 ff.
const std::string octets_00ff("\x00\x01\x02\x00\x00\xff\x00", 7);

TEST_F(ToJson, EmptyDocumentIsAnEmptyObject) {
    // A document holding only the header converts to "{}".
    const Result r = convert(head);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{}\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ToJson, LosslessValuesPrintWithoutReport) {
    const Result r = convert(head +
                             ".a=1;\n.b=-2;\n.c=<float:64>0.1;\n.t=\"q\\\"b\\\\s\\tt\\nn\\rr\x0b\x0c\xC3\xA9\";\n"
                             ".s={.x=true; .y=; .e={}; .l=[{.k=1;}, {.k=2;}];};\n.e=[];\n"
                             ".u=<uint:64>18446744073709551615;\n.i=<sint:64>-9223372036854775808;\n"
                             ".f=<float:32>0.5;\n.big=<float:64>1e17;\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": -2,\n"
              "  \"c\": 0.1,\n"
              "  \"t\": \"q\\\"b\\\\s\\tt\\nn\\rr\\u000b\\f\xC3\xA9\",\n"
              "  \"s\": {\n"
              "    \"x\": true,\n"
              "    \"y\": null,\n"
              "    \"e\": {},\n"
              "    \"l\": [{\n"
              "      \"k\": 1\n"
              "    }, {\n"
              "      \"k\": 2\n"
              "    }]\n"
              "  },\n"
              "  \"e\": [],\n"
              "  \"u\": 18446744073709551615,\n"
              "  \"i\": -9223372036854775808,\n"
              "  \"f\": 0.5,\n"
              "  \"big\": 1e+17\n"
              "}\n");
}

TEST_F(ToJson, EveryLossKindInReportOrder) {
    const Result r = convert(head +
                             ".w=<uint:128>5;\n.b=<sint:_2>-101;\n.r=[1,2,3,4]/[5,6,7,8]/[9,10,11,12];\n"
                             ".d=<datetime>2024-01-01T00:00:00Z;\n.g=<datetime:tai>2024-01-01T00:00:00Z;\n"
                             ".z=<float:64>-0.0;\n.n=<float:64>nan;\n.pi=<float:64>inf;\n.ni=<float:64>ninf;\n"
                             ".q=<float:128>1.5;\n.fd=<float_dec:64>1.25;\n.fx=<float_fix:32,q16>1.5;\n"
                             ".s=abc;\n.ref=&.s;\n.o=" + octets_00ff + ";\n.m=<float:64,m>1.5;\n.k=<uint:8,km>2;\n"
                             ".nu=<uint:8,no_unit>1;\n.e=<uint:8>1;\n");
    // Losses give status 1, but the JSON is still printed in full before the report.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "{\n"
              "  \"w\": \"5\",\n"
              "  \"b\": -5,\n"
              "  \"r\": [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]],\n"
              "  \"d\": 1704067200,\n"
              "  \"g\": 2082758437,\n"
              "  \"z\": -0,\n"
              "  \"n\": null,\n"
              "  \"pi\": null,\n"
              "  \"ni\": null,\n"
              "  \"q\": 1.5,\n"
              "  \"fd\": 1.25,\n"
              "  \"fx\": 1.5,\n"
              "  \"s\": \"abc\",\n"
              "  \"ref\": \".s\",\n"
              "  \"o\": \"00ff\",\n"
              "  \"m\": 1.5,\n"
              "  \"k\": 2,\n"
              "  \"nu\": 1,\n"
              "  \"e\": 1\n"
              "}\n");
    // The report follows a fixed order of kinds, not document order. Units are counted for `.m`
    // and `.k`; `.nu` with no_unit and the plain `.e` add nothing. The three non-finite floats
    // make one line with `.n` as the example.
    EXPECT_EQ(r.err, lossy() +
                         "  2 value(s) lose their unit entirely, e.g. .m (m)\n"
                         "  1 integer(s) wider than 64 bits become JSON strings, e.g. .w (emitted as a JSON string)\n"
                         "  1 integer(s) lose their numeric base, e.g. .b (written in a non-decimal base)\n"
                         "  3 non-finite float(s) become null, e.g. .n (nan)\n"
                         "  1 negative zero(s) lose their sign, e.g. .z\n"
                         "  2 float(s) wider or more exact than a 64-bit binary float are rounded to one, e.g. .q "
                         "(<float:128>)\n"
                         "  2 datetime(s) become bare integers, e.g. .d (seconds since the unix epoch)\n"
                         "  1 symbol(s) become plain strings, e.g. .s\n"
                         "  1 reference(s) become plain strings and stop resolving, e.g. .ref\n"
                         "  1 octet stream(s) become hex strings, e.g. .o\n"
                         "  1 \"/\"-separated multi-dimensional array(s) become nested JSON arrays and read back as "
                         "nested arrays, e.g. .r (3-dimensional, 12 element(s))\n" +
                         exiting());
}

TEST_F(ToJson, SubSecondDatetimeAnywhereRefusesBeforePrinting) {
    const std::string refusal = ": a datetime with sub-second digits cannot be represented in JSON without dropping "
                                "the fraction; refusing rather than silently truncating (under top-level key '";
    const std::pair<const char *, const char *> docs[] = {
        {".a=1;\n.d=<datetime>2024-01-01T00:00:00.5Z;\n.e=<datetime>2024-01-01T00:00:00.25Z;\n", "d"},
        {".a=abc;\n.s={.x=1; .l=[<datetime>2024-01-01T00:00:00.5Z];};\n", "s"},
        {".s={.l=[{.t=<datetime>2024-01-01T00:00:00.000000001Z;}];};\n", "s"},
        {".s={.l=<datetime>[2024-01-01T00:00:01Z, 2024-01-01T00:00:00.5Z];};\n", "s"},
    };
    // The refusal comes before anything is printed, even when earlier keys such as `.a` would
    // convert. The offending datetime may be nested in a list, in a struct inside a list, or in a
    // typed array.
    for (const auto &[doc, key] : docs) {
        SCOPED_TRACE(doc);
        const Result r = convert(head + doc);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Only the top-level key holding the first offending datetime is named. In the first
        // document both `.d` and `.e` have fractions, and the message names 'd'.
        EXPECT_EQ(r.err, "convert: " + path_ + refusal + key + "')\n");
    }
}

TEST_F(ToJson, ParseFailuresPrintNothing) {
    // A duplicate key fails the parse, so nothing is printed and no loss report appears.
    Result r = convert(head + ".a=1;\n.a=2;\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Parse error in " + path_ + ": duplicate_struct_key\n");
    // A missing file reports its path with the system error text and prints nothing on standard
    // output.
    const auto c = cli_capture::capture([&] { r.status = cmd_convert_klpx_to_json("/nonexistent/x.klpx"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "/nonexistent/x.klpx: No such file or directory\n");
}

// The first example of a kind is the first in the document, also when it is
// nested; counts cover every value.
TEST_F(ToJson, FirstExampleInDocumentOrder) {
    // `.s.in` holds two symbols and `.later` one, making 3, with the nested `.s.in[0]` as the
    // example because it comes first. The units are `.s.len` and `.u`.
    const Result r = convert(head + ".s={.in=[abc, def]; .len=<float:64,km>2;};\n.later=xyz;\n.u=<uint:8,s>1;\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lossy() + "  2 value(s) lose their unit entirely, e.g. .s.len (k~m)\n" +
                         "  3 symbol(s) become plain strings, e.g. .s.in[0]\n" + exiting());
}

// Paths are cut at 255 bytes, examples at their capacity (127 bytes of text
// for symbols, 159 for units).
TEST_F(ToJson, PathsAndExamplesAreCut) {
    // The path to `.v` is 1+200+1+200+2 = 404 bytes, which is cut to 255 and then to 159 for the
    // unit example. The symbol `.w` shares its first 402 bytes with `.v`, so its 127-byte cut
    // matches the prefix of the same path.
    const std::string k(200, 'k');
    const Result r = convert(head + "." + k + "={." + k + "={.v=<float:64,m>1; .w=sym;};};\n");
    EXPECT_EQ(r.status, 1);
    const std::string path = ("." + k + "." + k + ".v").substr(0, 255);
    EXPECT_EQ(r.err, lossy() + "  1 value(s) lose their unit entirely, e.g. " + path.substr(0, 159) + "\n" +
                         "  1 symbol(s) become plain strings, e.g. " + path.substr(0, 127) + "\n" + exiting());
}

}  // namespace
