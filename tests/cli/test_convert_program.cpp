// convert through the built program: the JSON conformance table with every
// value wrapped in an object, outputs that grow with nesting, and a seeded
// round trip with Python's json module as the oracle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "json_conformance.h"
#include "test_support.h"

namespace {

class ConvertProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/klpx_convert_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        for (const std::string &f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

// Every value of the table under a key: a refusal of the reader gives
// status 1 with nothing on standard output; an accepted value converts or
// is refused by the conversion, never with a signal.
TEST_F(ConvertProgram, ConformanceTableWrappedInAnObject) {
    for (const json_conformance::Case &c : json_conformance::cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = write("case.json", "{\"v\": " + c.text + "}");
        const klpx_test::RunResult r = klpx_test::run_program({"convert", path});
        if (!c.accepted) {
            EXPECT_EQ(r.status, 1);
        }
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status;
        if (r.status != 0) {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err, "");
        }
    }
}

// Pretty output grows with depth times lines: 250 nested objects around 100
// members make a 2.6 KB JSON file into 90 KB of text, which must convert.
TEST_F(ConvertProgram, DeepOutputGrowsPastTheInputSize) {
    for (const char *name : {"deep_wide.json", "nest_struct_255.json"}) {
        SCOPED_TRACE(name);
        const klpx_test::RunResult r =
            klpx_test::run_program({"convert", klpx_test::source_path("tests/cli/docs/convert/") + name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_GT(r.out.size(), 60000u);
        const std::string doc = write("out.klpx", r.out);
        const klpx_test::RunResult back = klpx_test::run_program({"validate", doc});
        EXPECT_EQ(back.status, 0) << back.err;
    }
}

TEST(ConvertRoundTrip, PythonJsonAgreesBothWays) {
    std::string cmd = "python3 " + klpx_test::source_path("tests/cli/json_roundtrip.py") + " " +
                            KLPX_PROGRAM + " 20261214 300";
    // The JSON of the document-to-JSON transcripts loads as well.
    for (const char *golden : {"losses.json", "plain.json", "symbol.json", "whole_datetime.json"})
        cmd += " " + klpx_test::source_path("tests/cli/golden/convert/") + golden;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "OK 300\n") << "python3 and tests/cli/json_roundtrip.py are needed";
}

}  // namespace
