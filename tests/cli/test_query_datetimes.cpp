// query on datetime literals, against Python's calendar arithmetic and
// leap-second table: a literal without sub-second digits prints its count of
// seconds from the epoch, one with them its UTC text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "datetime_oracle.h"
#include "test_support.h"

namespace {

// One test case: the civil fields, an offset in minutes where a positive value prints with '+',
// and the sub-second digits kept as text so leading and trailing zeros survive.
struct Literal {
    std::string epoch;  // annotation epoch ("unix" is written as plain <datetime>)
    int year, month, day, hour, minute, second;
    int offset_minutes;
    std::string fraction;  // "" for none
};

// Spells the literal as the document does, e.g. 2016-12-31T23:59:60.5Z; a zero offset always
// becomes Z, so +00:00 never appears.
std::string literal_text(const Literal &l) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", l.year, l.month, l.day, l.hour, l.minute,
                  l.second);
    std::string text = buf;
    if (!l.fraction.empty()) text += "." + l.fraction;
    if (l.offset_minutes == 0) return text + "Z";
    // Sign and magnitude are printed apart so hours and minutes come out positive: -90 gives off
    // 90 and the suffix -01:30.
    const int off = l.offset_minutes < 0 ? -l.offset_minutes : l.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", l.offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
    return text + buf;
}

TEST(QueryDatetimes, AgreeWithPythonsCalendarAndLeapSeconds) {
    std::vector<Literal> cases;
    // A fixed seed gives the same cases, and so the same document, on every run.
    std::mt19937 rng(26);
    // The range is inclusive, with hi - lo + 1 outcomes, so pick(0, 59) can give 59.
    auto pick = [&](int lo, int hi) { return static_cast<int>(lo + rng() % static_cast<unsigned>(hi - lo + 1)); };
    auto fraction = [&]() -> std::string {
        // One case in three has no fraction; the rest get 1 to 12 random digits.
        if (rng() % 3 == 0) return "";
        std::string f;
        for (int n = pick(1, 12); n > 0; --n) f += static_cast<char>('0' + rng() % 10);
        return f;
    };
    for (const char *epoch : {"unix", "mjd", "ntp", "y2000", "tai"})
        for (int i = 0; i < 60; ++i) {
            // tai years run from 1973 and other epochs from 1901 to 9998. Days stop at 28 so every
            // month is valid, and offsets stay within ±23:59.
            const bool tai = std::string(epoch) == "tai";
            cases.push_back({epoch, tai ? pick(1973, 2099) : pick(1901, 9998), pick(1, 12), pick(1, 28), pick(0, 23),
                             pick(0, 59), pick(0, 59), pick(-23 * 60 - 59, 23 * 60 + 59), fraction()});
        }
    // Every inserted leap second, and the seconds around it, in tai.
    const int leap_ends[][2] = {{1972, 6}, {1972, 12}, {1973, 12}, {1974, 12}, {1975, 12}, {1976, 12}, {1977, 12},
                                {1978, 12}, {1979, 12}, {1981, 6}, {1982, 6}, {1983, 6}, {1985, 6}, {1987, 12},
                                {1989, 12}, {1990, 12}, {1992, 6}, {1993, 6}, {1994, 6}, {1995, 12}, {1997, 6},
                                {1998, 12}, {2005, 12}, {2008, 12}, {2012, 6}, {2015, 6}, {2016, 12}};
    for (const auto &e : leap_ends) {
        // June leap seconds fall on the 30th and December ones on the 31st. Each end adds 23:59:59
        // and 23:59:60, each with and without .5, plus 23:59:58.999, so 27 ends give 135 cases
        // beside the 300 random ones.
        const int day = e[1] == 6 ? 30 : 31;
        for (int second : {59, 60})
            for (const char *f : {"", "5"}) cases.push_back({"tai", e[0], e[1], day, 23, 59, second, 0, f});
        cases.push_back({"tai", e[0], e[1], day, 23, 59, 58, 0, "999"});
    }

    std::string doc = "#!kelpix 1.2\n.t={\n";
    std::string oracle_input;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Literal &l = cases[i];
        // Each literal gets the key .d<i>, so the i-th output line pairs with the i-th oracle
        // answer.
        doc += ".d" + std::to_string(i) + "=<datetime" + (l.epoch == "unix" ? "" : ":" + l.epoch) + ">" +
               literal_text(l) + ";\n";
        char buf[160];
        // A missing fraction is sent as '-' so every oracle line has exactly ten
        // whitespace-separated fields.
        std::snprintf(buf, sizeof buf, "civil %s %d %d %d %d %d %d %d %s\n", l.epoch.c_str(), l.year, l.month, l.day,
                      l.hour, l.minute, l.second, l.offset_minutes, l.fraction.empty() ? "-" : l.fraction.c_str());
        oracle_input += buf;
    }
    doc += "};\n";
    const std::vector<std::string> expected = cli_oracle::python_datetimes(oracle_input);
    ASSERT_EQ(expected.size(), cases.size()) << "python3 and tests/cli/datetime_oracle.py are needed";

    char name[] = "/tmp/kelpix_datetimes_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    // One query on .t prints every literal of the struct in a single run.
    klpx_test::RunResult r = klpx_test::run_program({"query", ".t", name});
    unlink(name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::string want = "{\n";
    for (size_t i = 0; i < cases.size(); ++i) want += "\t.d" + std::to_string(i) + " = " + expected[i] + ";\n";
    want += "}\n";
    // Only on a mismatch is the output walked line by line to name the failing literals.
    if (r.out == want) return;
    // Name the literals that differ.
    std::istringstream got(r.out);
    std::string line;
    // Skips the opening brace line.
    std::getline(got, line);
    for (size_t i = 0; i < cases.size() && std::getline(got, line); ++i) {
        const std::string expect = "\t.d" + std::to_string(i) + " = " + expected[i] + ";";
        EXPECT_EQ(line, expect) << "<datetime:" << cases[i].epoch << ">" << literal_text(cases[i]);
    }
    // Fails even when every compared line matched, since the difference may lie in extra or
    // missing lines or in the closing brace.
    FAIL() << "query output differs";
}

}  // namespace
