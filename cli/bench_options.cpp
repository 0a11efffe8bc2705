// The bench command line: its options, their checks and complaints, and the
// bench help text.
#include "bench.h"
#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Printed to stdout by -h or --help, which ends parsing at once with CLI_OK, so options after it
// go unchecked.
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

// ASCII digits only, independent of the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the whole of `text` as a decimal number without wrapping; false for
// anything but a nonempty run of digits that fits 64 bits.
bool read_decimal(const char *text, size_t len, uint64_t *out) {
    // Empty text is refused, so an empty option value is never read as 0.
    if (len == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) {
        // No sign, blank or other character is allowed; *out is left unchanged on any refusal.
        if (!is_digit(text[i])) return false;
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // Refuses a v * 10 + d above UINT64_MAX without computing it: for v = 1844674407370955161,
        // d = 5 passes (the result is exactly UINT64_MAX) while d = 6 fails, since (UINT64_MAX -
        // 6) / 10 is 1844674407370955160.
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
        // Pieces point into list and are not NUL-terminated, hence the explicit length.
        const size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        // Empty pieces are skipped: "1024,,4096" yields two pieces, and "," yields none and
        // returns true.
        if (len > 0 && !piece(p, len)) return false;
        if (!comma) return true;
        p = comma + 1;
    }
}

bool parse_profiles(const char *value, bmark_config &cfg) {
    // Cleared first, so each --profile replaces the default or any earlier --profile instead of
    // adding to it.
    for (bool &on : cfg.profile) on = false;
    // "all" counts only as the whole value; as a piece, as in "all,scalars", it matches no builder
    // and is refused.
    if (std::strcmp(value, "all") == 0) {
        for (bool &on : cfg.profile) on = true;
        return true;
    }
    const bool named = each_piece(value, [&](const char *p, size_t len) {
        for (unsigned k = 0; k < BMARK_PROFILES; ++k) {
            // The length comparison comes first because p is not NUL-terminated; a repeated name
            // just sets its flag again.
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
    // On a refusal the selection is left partly filled, but the caller then ends with a usage
    // status.
    if (!named) return false;
    // Nothing is selected here only when the value held no piece, such as ",,".
    for (bool on : cfg.profile)
        if (on) return true;
    cwe("bench: --profile '%s' selects no known profile\n", value);
    return false;
}

bool parse_sizes(const char *value, bmark_config &cfg) {
    // Reset, so the last --size replaces the default list rather than extending it; duplicate
    // sizes are kept.
    cfg.num_sizes = 0;
    const bool read = each_piece(value, [&](const char *p, size_t len) {
        // Checked before a 65th piece is read, so no more than BMARK_MAX_SIZES values ever fill
        // cfg.sizes.
        if (cfg.num_sizes == BMARK_MAX_SIZES) {
            cwe("bench: at most %u --size values\n", static_cast<unsigned>(BMARK_MAX_SIZES));
            return false;
        }
        uint64_t size = 0;
        // Zero is refused, and so is anything above BMARK_MAX_SIZE, which keeps size plus the
        // buffer slack from wrapping.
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
    // Any character other than a digit or '.' forces the refusal below and ends the scan: "0.5",
    // ".5" and "5." pass this check, "1e3", "-1" and "1.2.3" do not.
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
    // Only reached for text of digits with at most one dot, so strtod reads all of it.
    const double v = std::strtod(text, nullptr);
    // "0" and "0.000" fail here, as does "3600.5"; "3600" passes. *out is untouched on failure.
    if (!(v > 0 && v <= 3600)) return false;
    *out = v;
    return true;
}

}  // namespace

bool bench_parse_count(const char *option, const char *text, uint32_t *out) {
    uint64_t v = 0;
    // Zero passes here; --iterations adds its own check for it after the call.
    if (!read_decimal(text, std::strlen(text), &v)) {
        cwe("bench: %s wants a plain non-negative number, got '%s'\n", option, text);
        return false;
    }
    // The ceiling is 10000000; values are printed through unsigned long casts.
    if (v > BMARK_MAX_COUNT) {
        cwe("bench: %s %lu exceeds the maximum of %lu\n", option, static_cast<unsigned long>(v),
            static_cast<unsigned long>(BMARK_MAX_COUNT));
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

int bench_parse_args(int argc, char **argv, bmark_config &cfg) {
    // Options are read from argv[2] on, and a later repeat of an option overrides the earlier one.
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
            // --stream-only implies --stream, which the check after the loop relies on.
            cfg.stream = cfg.stream_only = true;
            continue;
        }
        // Any option not matched so far has to be one of these five value-taking options, or it is
        // refused.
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
        // Consumes the value, so the loop skips it; a value starting with "--" is taken as the
        // value, not as an option.
        const char *value = argv[++i];
        bool ok;
        if (is("--profile")) {
            ok = parse_profiles(value, cfg);
        } else if (is("--size")) {
            ok = parse_sizes(value, cfg);
        } else if (is("--iterations")) {
            ok = bench_parse_count(opt, value, &cfg.iterations);
            // bench_parse_count accepts zero, but --iterations does not; --warmup 0 stays allowed.
            if (ok && cfg.iterations == 0) {
                cwe("bench: --iterations must be at least 1\n");
                ok = false;
            }
        } else if (is("--warmup")) {
            ok = bench_parse_count(opt, value, &cfg.warmup);
        } else {
            // The only option left here is --stream-seconds.
            ok = parse_seconds(value, &cfg.stream_seconds);
            if (!ok) cwe("bench: %s wants a positive number of seconds up to 3600, got '%s'\n", opt, value);
            // Set even after a bad value, which returns at once below anyway.
            cfg.stream_seconds_given = true;
        }
        if (!ok) return CLI_USAGE;
    }
    // Checked after the loop, so --stream may come before or after --stream-seconds.
    if (cfg.stream_seconds_given && !cfg.stream) {
        cwe("bench: --stream-seconds needs --stream or --stream-only\n");
        return CLI_USAGE;
    }
    // -1 cannot be confused with the 0 and 2 exit statuses returned above.
    return -1;
}
