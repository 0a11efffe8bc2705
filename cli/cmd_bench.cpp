// The bench command: parse throughput of generated documents and, with
// --stream, of the streaming paths.
#include "bench.h"
#include "bench_report.h"
#include "cli.h"
#include "commands.h"

#include <cstdlib>
#include <cstring>

bmark_config bmark_cfg;

namespace {

constexpr char bench_help[] =
    "Usage: kelpix bench [options]\n"
    "\n"
    "Options:\n"
    "  --profile <list>   Comma-separated profile names:\n"
    "                     all,scalars,typed,structs,arrays,units,mixed\n"
    "                     (default: all)\n"
    "  --size <list>      Comma-separated payload sizes in bytes; each\n"
    "                     payload is whole assignments up to that size\n"
    "                     (default: 1024,4096,16384,65536)\n"
    "  --iterations <N>   Parse rounds per size\u00D7profile (default: 100)\n"
    "  --warmup <N>       Warm-up iterations (default: 10)\n"
    "  --verbose          Print per-run details\n"
    "  --json             Machine-readable JSON output\n"
    "  --min-overhead     Drop the on_unverified (lexer) callback and keep\n"
    "                     only on_verified, halving the callback work\n"
    "  --stream           Also benchmark the streaming paths: raw octet\n"
    "                     streams (1 KiB, 64 KiB, 1 MiB, 8 MiB), mux send\n"
    "                     and demux, the push-fed demux, and framed\n"
    "                     documents (150 B, 30 KB and 400 KB messages;\n"
    "                     43 B and 30 KB documents). Each streaming cell\n"
    "                     runs for --stream-seconds, not --iterations\n"
    "  --stream-only      Benchmark only the streaming paths\n"
    "  --stream-seconds <S>\n"
    "                     Time budget per streaming cell in seconds,\n"
    "                     above 0 and at most 3600 (default: 0.2)\n"
    "  -h, --help         Show this help and exit\n"
    "\n"
    "Examples:\n"
    "  kelpix bench --profile scalars --size 4096\n"
    "  kelpix bench --profile all --size 1024,65536 --iterations 200 --json\n"
    "  kelpix bench --min-overhead --profile scalars,units --size 4096\n"
    "  kelpix bench --stream\n"
    "  kelpix bench --stream-only --stream-seconds 0.5 --json\n";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the whole of `text` as a decimal number without wrapping; false for
// anything but a nonempty run of digits that fits 64 bits.
bool read_decimal(const char *text, size_t len, uint64_t *out) {
    if (len == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) {
        if (!is_digit(text[i])) return false;
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// Calls `piece(text, len)` for every nonempty piece of `list` between commas;
// stops with false as soon as `piece` does.
template <class F>
bool each_piece(const char *list, F piece) {
    for (const char *p = list;;) {
        const char *comma = std::strchr(p, ',');
        const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (len > 0 && !piece(p, len)) return false;
        if (!comma) return true;
        p = comma + 1;
    }
}

bool parse_profiles(const char *value, bmark_config &cfg) {
    for (bool &on : cfg.profile) on = false;
    if (std::strcmp(value, "all") == 0) {
        for (bool &on : cfg.profile) on = true;
        return true;
    }
    const bool named = each_piece(value, [&](const char *p, size_t len) {
        for (unsigned k = 0; k < BMARK_PROFILES; ++k) {
            if (std::strlen(bmark_builders[k].name) == len && std::memcmp(bmark_builders[k].name, p, len) == 0) {
                cfg.profile[k] = true;
                return true;
            }
        }
        cwe("bench: --profile '%.*s' is not a known profile (all, scalars, typed, structs, arrays, units, "
            "mixed)\n",
            static_cast<int>(len), p);
        return false;
    });
    if (!named) return false;
    for (bool on : cfg.profile)
        if (on) return true;
    cwe("bench: --profile '%s' selects no known profile\n", value);
    return false;
}

bool parse_sizes(const char *value, bmark_config &cfg) {
    cfg.num_sizes = 0;
    const bool read = each_piece(value, [&](const char *p, size_t len) {
        if (cfg.num_sizes == BMARK_MAX_SIZES) {
            cwe("bench: at most %u --size values\n", static_cast<unsigned>(BMARK_MAX_SIZES));
            return false;
        }
        uint64_t size = 0;
        if (!read_decimal(p, len, &size) || size < 1 || size > BMARK_MAX_SIZE) {
            cwe("bench: --size '%.*s' is not a payload size (want a plain positive number of bytes)\n",
                static_cast<int>(len), p);
            return false;
        }
        cfg.sizes[cfg.num_sizes++] = size;
        return true;
    });
    if (!read) return false;
    if (cfg.num_sizes == 0) {
        cwe("bench: --size '%s' selects no payload size\n", value);
        return false;
    }
    return true;
}

// Digits with at most one '.', at least one digit, above 0 and at most an
// hour.
bool parse_seconds(const char *text, double *out) {
    unsigned digits = 0, dots = 0;
    for (const char *p = text; *p; ++p) {
        if (is_digit(*p))
            ++digits;
        else if (*p == '.')
            ++dots;
        else
            digits = 0, dots = 2;  // refused below
        if (dots > 1) break;
    }
    if (digits == 0 || dots > 1) return false;
    const double v = std::strtod(text, nullptr);
    if (!(v > 0 && v <= 3600)) return false;
    *out = v;
    return true;
}

}  // namespace

bool bench_parse_count(const char *option, const char *text, uint32_t *out) {
    uint64_t v = 0;
    if (!read_decimal(text, std::strlen(text), &v)) {
        cwe("bench: %s wants a plain non-negative number, got '%s'\n", option, text);
        return false;
    }
    if (v > BMARK_MAX_COUNT) {
        cwe("bench: %s %lu exceeds the maximum of %lu\n", option, static_cast<unsigned long>(v),
            static_cast<unsigned long>(BMARK_MAX_COUNT));
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

int bench_parse_args(int argc, char **argv, bmark_config &cfg) {
    for (int i = 2; i < argc; ++i) {
        const char *opt = argv[i];
        auto is = [opt](const char *name) { return std::strcmp(opt, name) == 0; };
        if (is("-h") || is("--help")) {
            std::fputs(bench_help, stdout);
            return CLI_OK;
        }
        if (is("--verbose")) {
            cfg.verbose = true;
            continue;
        }
        if (is("--json")) {
            cfg.json = true;
            continue;
        }
        if (is("--min-overhead")) {
            cfg.min_overhead = true;
            continue;
        }
        if (is("--stream")) {
            cfg.stream = true;
            continue;
        }
        if (is("--stream-only")) {
            cfg.stream = cfg.stream_only = true;
            continue;
        }
        const bool takes_value =
            is("--profile") || is("--size") || is("--iterations") || is("--warmup") || is("--stream-seconds");
        if (!takes_value) {
            cwe("bench: unknown option: %s\n", opt);
            return CLI_USAGE;
        }
        if (i + 1 >= argc) {
            cwe("bench: %s needs a value\n", opt);
            return CLI_USAGE;
        }
        const char *value = argv[++i];
        bool ok;
        if (is("--profile")) {
            ok = parse_profiles(value, cfg);
        } else if (is("--size")) {
            ok = parse_sizes(value, cfg);
        } else if (is("--iterations")) {
            ok = bench_parse_count(opt, value, &cfg.iterations);
            if (ok && cfg.iterations == 0) {
                cwe("bench: --iterations must be at least 1\n");
                ok = false;
            }
        } else if (is("--warmup")) {
            ok = bench_parse_count(opt, value, &cfg.warmup);
        } else {
            ok = parse_seconds(value, &cfg.stream_seconds);
            if (!ok) cwe("bench: %s wants a positive number of seconds up to 3600, got '%s'\n", opt, value);
            cfg.stream_seconds_given = true;
        }
        if (!ok) return CLI_USAGE;
    }
    if (cfg.stream_seconds_given && !cfg.stream) {
        cwe("bench: --stream-seconds needs --stream or --stream-only\n");
        return CLI_USAGE;
    }
    return -1;
}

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
    klpx_reader_t *r = klpx_reader_create();
    klpx_source_t src;
    klpx_source_from_mem(&src, payload, len);
    const bool ok = r != nullptr && klpx_open_read_source(r, &src, nullptr, &options) && klpx_read(r);
    klpx_reader_destroy(r);
    return ok;
}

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
    const size_t bytes = bmark_builders[profile].gen(payload, static_cast<size_t>(size), &assignments);
    if (bytes == 0) {
        std::free(payload);
        return res;
    }
    bmark_counter counter;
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
    for (uint32_t i = 0; i < bmark_cfg.warmup; ++i) bmark_parse_round(src, round_options);
    bmark_timing t;
    const bool timed = bmark_timed_rounds(src, round_options, iterations, &t);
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
    static constexpr unsigned widths[] = {10, 8, 8, 12, 12, 12, 10, 10};
    bmark_print_rule(widths, sizeof widths / sizeof widths[0]);
}

void report_cell(const bmark_result &r, uint64_t size, bool &first_row) {
    const char *name = bmark_builders[r.profile].name;
    if (r.bytes == 0) {
        cwe("  FAILED: %s/%zu (the size holds no whole assignment of this profile, or generation or the "
            "parse failed)\n",
            name, static_cast<size_t>(size));
        return;
    }
    const double iters = bmark_cfg.iterations;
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

void bmark_print_frame_line() {
    for (int i = 0; i < 61; ++i) std::fputs("\u2550", stdout);
    std::fputc('\n', stdout);
}

void bmark_print_rule(const unsigned *widths, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (k > 0) std::fputc(' ', stdout);
        for (unsigned i = 0; i < widths[k]; ++i) std::fputs("\u2500", stdout);
    }
    std::fputc('\n', stdout);
}

double bmark_rate_seconds(double seconds) { return seconds > 1e-9 ? seconds : 1e-9; }

int cmd_bench(int argc, char **argv) {
    bmark_cfg = bmark_config{};
    const int parsed = bench_parse_args(argc, argv, bmark_cfg);
    if (parsed >= 0) return parsed;
    const bmark_config &c = bmark_cfg;
    if (c.stream) {
        // Refused rather than pretended until the streaming cells exist.
        cwe("bench: the streaming benchmark (--stream, --stream-only) is not built yet\n");
        return CLI_USAGE;
    }
    const bool table = !c.json;
    if (table && !c.stream_only) print_parse_header();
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
    if (c.json) cwf("]\n}\n");
    if (table) cwf("\n");
    if (failed > 0) {
        cwe("bench: %u cell(s) could not be measured\n", failed);
        return CLI_FAILED;
    }
    return CLI_OK;
}
