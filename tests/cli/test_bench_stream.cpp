// The bench command's streaming cells, from the built program: every cell
// in order with its round sizes, the JSON and table reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_report.h"
#include "bench_support.h"
#include "golden_support.h"
#include "test_support.h"

using cli_golden::golden;
using klpx_test::run_program;

namespace {

// One expected streaming cell, as the JSON reports it. `rounds` stays 0 here because the round
// count depends on timing; the test only checks that it is at least two.
struct StreamRow {
    std::string path;
    unsigned long long item_bytes, items, round_bytes, rounds;
};

// The cells in run order: path, item bytes, items and bytes per round.
std::vector<StreamRow> expected_rows() {
    std::vector<StreamRow> rows;
    // Each triple is item bytes, items and round bytes. A round's bytes are more than items times
    // item bytes: one 1024-byte item gives 1036, and sixteen 65536-byte items (1048576) give
    // 1048633.
    const unsigned long long octets[][3] = {
        {1024, 1, 1036}, {65536, 1, 65548}, {65536, 16, 1048633}, {65536, 128, 8389001}};
    // Each octet size yields a write row and then a read row, so four sizes give eight rows.
    for (const auto &o : octets) {
        rows.push_back({"octet stream write", o[0], o[1], o[2], 0});
        rows.push_back({"octet stream read", o[0], o[1], o[2], 0});
    }
    const unsigned long long shapes[][3] = {{150, 20000, 3120008}, {30000, 400, 12002808}, {400000, 30, 12000938}};
    // The shape is the outer loop, so all ten paths run for 150-byte items before any runs for
    // 30000-byte items. Three shapes give 30 rows.
    for (const auto &m : shapes) {
        for (const char *path : {"mux send", "demux read", "live send, batched", "live send, flushed",
                                 "feed callback, whole buffer", "feed pull, whole buffer",
                                 "feed callback, 1460 B pieces", "feed pull, 1460 B pieces",
                                 "feed callback, 64 B pieces", "feed pull, 64 B pieces"})
            rows.push_back({path, m[0], m[1], m[2], 0});
    }
    const unsigned long long frames[][3] = {{43, 20000, 1100000}, {30004, 200, 6003200}};
    // Two frame shapes times three paths give the last six rows.
    for (const auto &f : frames) {
        for (const char *path : {"doc stream read", "frame reader, whole buffer", "frame reader, 1460 B pieces"})
            rows.push_back({path, f[0], f[1], f[2], 0});
    }
    return rows;
}

// Loads the JSON with python3 and prints "keys", the results' length and
// one line per stream row: path|item_bytes|items|round_bytes|rounds.
std::string python_stream_rows(const std::string &json) {
    // Reading the output with Python's json module checks that the text is one valid document. It
    // also re-reads the fields independently of the regex checks below.
    return bench_test::run_python(
        "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(sorted(d.keys()), len(d[\"results\"]))\n"
        "for r in d[\"stream_results\"]: print(\"|\".join(str(r[k]) for k in (\"path\",\"item_bytes\",\"items\","
        "\"round_bytes\",\"rounds\")))",
        json);
}

TEST(BenchStream, EveryCellRunsAtLeastTwoRoundsOfItsSize) {
    // The budget of 0.001 seconds is far below any realistic round, so this run exercises the
    // minimum-rounds rule. `--stream-only` skips the parse cells.
    klpx_test::RunResult r = run_program({"bench", "--stream-only", "--stream-seconds", "0.001", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The config echoes defaults such as 100 iterations and 10 warmup, and `results` is empty
    // because only the streaming cells run.
    const std::string head =
        "{\n\"config\":{\"iterations\":100,\"warmup\":10,\"min_overhead\":false,\"stream\":true,\"stream_only\":true,"
        "\"stream_seconds\":0.001},\n\"results\":[\n],\n\"stream_results\":[\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    // Rows joined by ",\n", no sub-headers, no newline after the last row.
    const std::regex row(
        R"(\{"path":"[a-z0-9 ,B]+","item_bytes":\d+,"items":\d+,"round_bytes":\d+,"rounds":\d+,)"
        R"("wall_ms":\d+\.\d{3},"cpu_ms":\d+\.\d{3},"mb_per_sec":\d+\.\d{3},"ns_per_item":\d+\.\d\})");
    std::string body = r.out.substr(head.size());
    ASSERT_GE(body.size(), 4u);
    // After the closing "]\n}\n" is cut off, the body holds only the rows, separated by ",\n".
    ASSERT_EQ(body.substr(body.size() - 4), "]\n}\n");
    body.erase(body.size() - 4);
    size_t rows = 0;
    // The loop runs while `at <= size`, so an empty body still counts one empty row, which fails
    // the regex. When the last row is found, `end` becomes the body size and `at` moves two past
    // it, which ends the loop.
    for (size_t at = 0; at <= body.size();) {
        size_t end = body.find(",\n", at);
        if (end == std::string::npos) end = body.size();
        EXPECT_TRUE(std::regex_match(body.substr(at, end - at), row)) << body.substr(at, end - at);
        ++rows;
        at = end + 2;
    }
    // 8 octet rows, 30 shape rows and 6 frame rows make 44.
    EXPECT_EQ(rows, 44u);

    std::istringstream lines(python_stream_rows(r.out));
    std::string line;
    std::getline(lines, line);
    // The header line has sorted keys and a `results` length of 0, because no parse cell ran.
    EXPECT_EQ(line, "['config', 'results', 'stream_results'] 0");
    for (const StreamRow &want : expected_rows()) {
        ASSERT_TRUE(std::getline(lines, line)) << "missing " << want.path;
        std::istringstream fields(line);
        std::string path, item, items, bytes, rounds;
        std::getline(fields, path, '|');
        std::getline(fields, item, '|');
        std::getline(fields, items, '|');
        std::getline(fields, bytes, '|');
        std::getline(fields, rounds, '|');
        EXPECT_EQ(path, want.path);
        EXPECT_EQ(item, std::to_string(want.item_bytes)) << want.path;
        EXPECT_EQ(items, std::to_string(want.items)) << want.path;
        EXPECT_EQ(bytes, std::to_string(want.round_bytes)) << want.path;
        // However small the time budget, every cell must report at least two rounds.
        EXPECT_GE(std::stoul(rounds), 2u) << want.path;
    }
    // Any row beyond the 44 expected ones fails the test.
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST(BenchStream, JsonAfterTheParseCellsStaysOneDocument) {
    klpx_test::RunResult r = run_program({"bench", "--stream", "--stream-seconds", "0.001", "--profile", "mixed",
                                          "--size", "400,252", "--iterations", "1", "--json"});
    // Size 400 is measured and 252 is not, so the run exits with 1 but still prints JSON.
    EXPECT_EQ(r.status, 1);  // the 252-byte cell fails; the rest is measured
    EXPECT_EQ(r.err,
              "  FAILED: mixed/252 (the size holds no whole assignment of this profile, or generation or the parse "
              "failed)\nbench: 1 cell(s) could not be measured\n");
    const std::string rows = python_stream_rows(r.out);
    // The single measured parse cell shows up as a `results` length of 1.
    EXPECT_EQ(rows.substr(0, rows.find('\n') + 1), "['config', 'results', 'stream_results'] 1\n");
    // One header line plus the 44 stream rows: the failed parse cell neither adds rows nor breaks
    // the document.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 45);
    EXPECT_NE(r.out.find("\"stream\":true,\"stream_only\":false,\"stream_seconds\":0.001}"), std::string::npos);
}

// Table rows (streaming and parse) with the measured figures masked: the
// first three columns stay.
std::string mask_stream_table(const std::string &out) {
    // A parse row keeps its name and two integers. A stream row keeps its 34-character path column
    // and two integers. The measured figures after these are replaced with " #".
    static const std::regex parse_row(R"(^(\S+ +\d+ +\d+) +\d+\.\d{3} +\d+\.\d{3} +\d+\.\d{2} +\d+ +\d+$)");
    static const std::regex stream_row(R"(^(.{34} +\d+ +\d+) +\d+\.\d{3} +\d+\.\d{3} +\d+\.\d{2} +\d+\.\d$)");
    // With `--verbose`, detail lines carry a round count and an average cost that vary between
    // runs, so both are masked as well.
    static const std::regex detail(R"(, \d+ rounds, )");
    static const std::regex cost(R"(avg_cost=\d+\.\d{3} us/assign$)");
    std::istringstream in(out);
    std::string masked, line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, stream_row) || std::regex_match(line, m, parse_row)) line = m[1].str() + " #";
        line = std::regex_replace(line, detail, ", # rounds, ");
        line = std::regex_replace(line, cost, "avg_cost=# us/assign");
        masked += line + "\n";
    }
    return masked;
}

TEST(BenchStream, TableAfterTheParseCells) {
    // `--verbose` makes the detail lines that mask_stream_table hides appear, so the golden file
    // covers them.
    klpx_test::RunResult r = run_program({"bench", "--stream", "--stream-seconds", "0.001", "--profile", "arrays",
                                          "--size", "1024", "--iterations", "1", "--verbose"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_stream_table(r.out), golden("bench_stream_table.txt"));
}

}  // namespace

namespace {

// The cell runner in-process, with rounds that count themselves.
struct Rounds {
    int calls = 0;
    // Because `calls` is already 1 when it is first compared, a `fail_at` of 0 never matches.
    int fail_at = 0;  // the call that fails (1-based), 0 for none
};

// This returns false only on the call whose number equals `fail_at`, and counts every call.
bool counted_round(void *ctx) {
    auto &r = *static_cast<Rounds *>(ctx);
    return ++r.calls != r.fail_at;
}

struct CellOutput {
    unsigned failed;
    std::string out, err;
};

CellOutput run_cell(Rounds &rounds, bool json, double seconds) {
    // The global config is reset before and after the cell, so neither the `json` flag nor the
    // time budget carries over into other tests.
    bmark_cfg = bmark_config{};
    bmark_cfg.json = json;
    bmark_cfg.stream_seconds = seconds;
    bmark_stream_state state;
    // Flushing before capturing keeps earlier buffered output out of the captured text.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CellOutput o;
    // The cell has 5-byte items, 3 items per round and 15 round bytes (5 times 3).
    o.failed = bmark_stream_cell(state, "test path", 5, 3, 15, counted_round, &rounds);
    std::fflush(stdout);
    std::fflush(stderr);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    bmark_cfg = bmark_config{};
    return o;
}

TEST(BenchStreamCell, ABudgetBelowOneRoundStillRunsExactlyTwo) {
    Rounds rounds;
    // A budget of 1e-12 seconds is shorter than any round, yet the cell makes exactly two calls,
    // no more and no fewer.
    const CellOutput o = run_cell(rounds, true, 1e-12);
    EXPECT_EQ(o.failed, 0u);
    EXPECT_EQ(rounds.calls, 2);
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(std::regex_match(o.out, std::regex(R"(\{"path":"test path","item_bytes":5,"items":3,)"
                                                   R"("round_bytes":15,"rounds":2,"wall_ms":\d+\.\d{3},)"
                                                   R"("cpu_ms":\d+\.\d{3},"mb_per_sec":\d+\.\d{3},)"
                                                   R"("ns_per_item":\d+\.\d\})")))
        << o.out;
}

TEST(BenchStreamCell, AFailedRoundFailsTheCellWithoutARow) {
    // With a one-hour budget the cell would keep running, so `calls == fail_at` shows it stops at
    // the first failed round, both within the first two rounds and after them.
    for (int fail_at : {1, 2, 3}) {
        Rounds rounds;
        rounds.fail_at = fail_at;
        const CellOutput o = run_cell(rounds, false, 3600);
        EXPECT_EQ(o.failed, 1u) << fail_at;
        EXPECT_EQ(rounds.calls, fail_at);
        EXPECT_EQ(o.out, "");
        // A failed cell prints no row on standard output, only this line naming the path, the item
        // count and the item size.
        EXPECT_EQ(o.err, "  FAILED: stream test path, 3 item(s) of 5 byte(s) per round\n");
    }
}

}  // namespace
