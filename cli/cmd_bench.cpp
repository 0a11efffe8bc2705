// The bench command: parse throughput of generated documents and, with
// --stream, of the streaming paths.
#include "bench.h"
#include "bench_report.h"
#include "cli.h"
#include "commands.h"

#include <cstdlib>
#include <cstring>

// Measures parse throughput of generated documents, with an optional streaming run after.
// cmd_bench resets the shared bmark_cfg and fills it from the command line before any cell runs,
// because bmark_run, report_cell and the header printers all read it. For each enabled profile and
// size, bmark_run generates a payload, counts its events with one parse, runs the warmup rounds
// and then the timed rounds, and report_cell prints the result as a table row or a JSON object.
// Cells that fail are counted, and any failure makes the exit status 1.
bmark_config bmark_cfg;

namespace {

// One parse cell's outcome; bytes 0 marks a failed cell.
struct bmark_result {
    unsigned profile = 0;
    size_t bytes = 0;
    size_t assignments = 0;
    uint64_t events = 0;
    double wall = 0;
    double cpu = 0;
};

// Counts the events of one parse through the public reader.
bool count_parse(const char *payload, size_t len, const klpx_read_flags_t &options) {
    // Thanks to the short-circuit &&, no open or read is tried once creation fails, and the result
    // is true only when create, open and read all succeed.
    klpx_reader_t *r = klpx_reader_create();
    klpx_source_t src;
    klpx_source_from_mem(&src, payload, len);
    const bool ok = r != nullptr && klpx_open_read_source(r, &src, nullptr, &options) && klpx_read(r);
    klpx_reader_destroy(r);
    return ok;
}

// Every early return hands back res with bytes still 0, which report_cell prints as FAILED and
// cmd_bench counts as a failure.
bmark_result bmark_run(unsigned profile, uint64_t size, uint32_t iterations) {
    bmark_result res;
    res.profile = profile;
    const char *name = bmark_builders[profile].name;
    const size_t alloc = static_cast<size_t>(size) + BMARK_PAYLOAD_SLACK;
    char *payload = static_cast<char *>(std::malloc(alloc));
    if (payload == nullptr) {
        cwe("  ERROR: malloc(%zu) failed\n", alloc);
        return res;
    }
    size_t assignments = 0;
    // The generator is given the requested size rather than the larger allocation; it returns the
    // bytes it wrote and sets the assignment count. A result of 0 means nothing usable was built.
    const size_t bytes = bmark_builders[profile].gen(payload, static_cast<size_t>(size), &assignments);
    if (bytes == 0) {
        std::free(payload);
        return res;
    }
    bmark_counter counter;
    // These options carry &counter, so this single untimed parse is the source of counter.events,
    // which is read back into res.events below.
    const klpx_read_flags_t options = bmark_read_options(bytes, bmark_cfg.min_overhead, &counter);
    if (!count_parse(payload, bytes, options)) {
        cwe("  ERROR: count-parse failed for profile=%s size=%zu\n", name, static_cast<size_t>(size));
        std::free(payload);
        return res;
    }
    // The rounds count into a counter of their own: the cell's events are
    // those of the count parse.
    bmark_counter round_counter;
    const klpx_read_flags_t round_options = bmark_read_options(bytes, bmark_cfg.min_overhead, &round_counter);
    klpx_source_t src;
    klpx_source_from_mem(&src, payload, bytes);
    // Warmup rounds reuse the same source and options, and their results are thrown away.
    for (uint32_t i = 0; i < bmark_cfg.warmup; ++i) bmark_parse_round(src, round_options);
    bmark_timing t;
    const bool timed = bmark_timed_rounds(src, round_options, iterations, &t);
    // The payload is freed only after the last round that reads through src, because src points
    // into it.
    std::free(payload);
    if (!timed) return res;
    res.bytes = bytes;
    res.assignments = assignments;
    res.events = counter.events;
    res.wall = t.wall;
    res.cpu = t.cpu;
    return res;
}

void print_parse_header() {
    const bmark_config &c = bmark_cfg;
    bmark_print_frame_line();
    cwf("  Kelpix Parsing Throughput Benchmark\n");
    cwf("  Iterations: %u   Warmup: %u   Min-overhead: %s\n", c.iterations, c.warmup,
        c.min_overhead ? "yes" : "no");
    bmark_print_frame_line();
    cwf("%-10s %8s %8s %12s %12s %12s %10s %10s\n", "Profile", "Bytes", "Assigns", "Wall (ms)", "CPU (ms)",
        "MB/s", "Ass/s", "Ev/s");
    // These widths match the field widths of the format string above, so the rule lines up under
    // each heading.
    static constexpr unsigned widths[] = {10, 8, 8, 12, 12, 12, 10, 10};
    bmark_print_rule(widths, sizeof widths / sizeof widths[0]);
}

// first_row is shared across every cell so that only the first JSON object is written without a
// leading ",\n".
void report_cell(const bmark_result &r, uint64_t size, bool &first_row) {
    const char *name = bmark_builders[r.profile].name;
    if (r.bytes == 0) {
        cwe("  FAILED: %s/%zu (the size holds no whole assignment of this profile, or generation or the "
            "parse failed)\n",
            name, static_cast<size_t>(size));
        return;
    }
    const double iters = bmark_cfg.iterations;
    // Clamping the time keeps the rates finite. Example: 1000 assignments, 10 iterations and a
    // wall time of 0.5 s give aps = 1000 × 10 / 0.5 = 20000.
    const double wall = bmark_rate_seconds(r.wall);
    const double mbps = static_cast<double>(r.bytes) * iters * 9.5367431640625e-07 / wall;
    const double aps = static_cast<double>(r.assignments) * iters / wall;
    const double eps = static_cast<double>(r.events) * iters / wall;
    if (bmark_cfg.json) {
        if (!first_row) cwf(",\n");
        first_row = false;
        cwf("{\"profile\":\"%s\",\"bytes\":%zu,\"assignments\":%zu,\"events\":%zu,\"iterations\":%u,"
            "\"wall_ms\":%.3f,\"cpu_ms\":%.3f,\"mb_per_sec\":%.3f,\"ass_per_sec\":%.0f,\"ev_per_sec\":%.0f,"
            "\"wall_per_iter_us\":%.1f}\n",
            name, r.bytes, r.assignments, static_cast<size_t>(r.events), bmark_cfg.iterations, r.wall * 1000,
            r.cpu * 1000, mbps, aps, eps, r.wall * 1e6 / iters);
        return;
    }
    cwf("%-10s %8zu %8zu %12.3f %12.3f %12.2f %10.0f %10.0f\n", name, r.bytes, r.assignments, r.wall * 1000,
        r.cpu * 1000, mbps, aps, eps);
    if (bmark_cfg.verbose)
        cwf("  \u2500\u2500 detail: profile=%s, size=%zu bytes, assignments=%zu, events=%zu, avg_cost=%.3f "
            "us/assign\n",
            name, r.bytes, r.assignments, static_cast<size_t>(r.events),
            r.wall * 1e6 / (iters * static_cast<double>(r.assignments)));
}

}  // namespace

// Writes 61 double-line characters and then a newline.
void bmark_print_frame_line() {
    for (int i = 0; i < 61; ++i) std::fputs("\u2550", stdout);
    std::fputc('\n', stdout);
}

// Example: widths {10, 8} gives 10 rule characters, one space, 8 rule characters and a newline.
void bmark_print_rule(const unsigned *widths, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (k > 0) std::fputc(' ', stdout);
        for (unsigned i = 0; i < widths[k]; ++i) std::fputs("\u2500", stdout);
    }
    std::fputc('\n', stdout);
}

// Example: 0 becomes 1e-9, while 0.002 is returned unchanged.
double bmark_rate_seconds(double seconds) { return seconds > 1e-9 ? seconds : 1e-9; }

int cmd_bench(int argc, char **argv) {
    bmark_cfg = bmark_config{};
    const int parsed = bench_parse_args(argc, argv, bmark_cfg);
    // A result of 0 or more is a finished exit status, returned as is. A negative result means
    // measuring should go ahead.
    if (parsed >= 0) return parsed;
    const bmark_config &c = bmark_cfg;
    const bool table = !c.json;
    if (table && !c.stream_only) print_parse_header();
    // The JSON output opens an object holding the config and then a results array, which the cells
    // fill.
    if (c.json)
        cwf("{\n\"config\":{\"iterations\":%u,\"warmup\":%u,\"min_overhead\":%s,\"stream\":%s,\"stream_only\":%s,"
            "\"stream_seconds\":%.6g},\n\"results\":[\n",
            c.iterations, c.warmup, c.min_overhead ? "true" : "false", c.stream ? "true" : "false",
            c.stream_only ? "true" : "false", c.stream_seconds);
    unsigned failed = 0;
    bool first_row = true;
    if (!c.stream_only) {
        for (unsigned p = 0; p < BMARK_PROFILES; ++p) {
            if (!c.profile[p]) continue;
            for (uint32_t s = 0; s < c.num_sizes; ++s) {
                const bmark_result r = bmark_run(p, c.sizes[s], c.iterations);
                if (r.bytes == 0) ++failed;
                report_cell(r, c.sizes[s], first_row);
            }
        }
    }
    // Without --stream this closes the whole JSON document. With it, the results array is closed
    // and a stream_results array is opened before the stream run.
    if (c.json) cwf(c.stream ? "],\n\"stream_results\":[\n" : "]\n}\n");
    if (c.stream) {
        if (table && !c.stream_only) cwf("\n");
        // The number that bmark_stream_run returns is added to the failed cells.
        failed += bmark_stream_run();
    } else if (table) {
        cwf("\n");
    }
    // The failure status is returned only after every cell and the stream run have been written.
    if (failed > 0) {
        cwe("bench: %u cell(s) could not be measured\n", failed);
        return CLI_FAILED;
    }
    return CLI_OK;
}
