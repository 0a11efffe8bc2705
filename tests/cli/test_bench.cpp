// The bench command: its help and option complaints, the generated payloads
// (against a second generator written here), the read options and rounds of
// a parse cell, and its table and JSON reports.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"
#include "bench_support.h"
#include "golden_support.h"
#include "test_support.h"

using cli_golden::golden;
using klpx_test::run_program;

namespace {

// ---------------------------------------------------------------------------
// Help and option complaints.

TEST(BenchHelp, BothSpellingsPrintTheBenchHelp) {
    const std::string help = golden("bench_help.txt");
    for (const char *flag : {"-h", "--help"}) {
        klpx_test::RunResult r = run_program({"bench", flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, help) << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
    // Help is answered as soon as it is met, also after other options.
    klpx_test::RunResult r = run_program({"bench", "--size", "64", "--json", "--help", "--bogus"});
    // Status 0 and the bench help, although --bogus follows, show that parsing stops at --help
    // before the unknown option is examined.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, help);
    // The general help text is not the bench help.
    EXPECT_NE(golden("usage.txt"), help);
}

// One refused bench invocation: label names the generated test, args follow "bench", and err is
// the exact standard error expected.
struct Complaint {
    const char *label;
    std::vector<std::string> args;  // after "bench"
    std::string err;
};

// googletest prints a parameter through PrintTo, so failure messages show the label rather than
// the struct's bytes.
void PrintTo(const Complaint &c, std::ostream *os) { *os << c.label; }

class BenchComplaint : public ::testing::TestWithParam<Complaint> {};

// Every complaint must exit with 2, print nothing on standard output, and give exactly the
// expected message on standard error.
TEST_P(BenchComplaint, RefusedWithStatusTwoBeforeAnyOutput) {
    const Complaint &c = GetParam();
    std::vector<std::string> args = {"bench"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    klpx_test::RunResult r = run_program(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
}

// Comma-joined multiples of 100, e.g. n=3 gives "100,200,300"; n=65 is one value over the 64
// allowed.
std::string sizes_list(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::to_string(i * 100);
    return s;
}

// Shared message tails, spliced into the table entries below.
const char not_a_size[] = " is not a payload size (want a plain positive number of bytes)\n";
const char not_plain[] = " wants a plain non-negative number, got '";
const char not_seconds[] = "bench: --stream-seconds wants a positive number of seconds up to 3600, got '";

// Notes on the boundaries below. 18446744073709547520 is one above the largest size
// AcceptsTheEdgeValues takes. 4294967297 is 2^32+1, which would read as 1 if cut to 32 bits. 2^64
// is refused as not plain rather than as too large. "x,0" reports the first bad piece only. The
// last entry shows that a bad --stream-seconds value is refused before the check for --stream.
const Complaint complaints[] = {
    {"unknown_option", {"--fast"}, "bench: unknown option: --fast\n"},
    {"operand", {"file.klpx"}, "bench: unknown option: file.klpx\n"},
    {"profile_needs_value", {"--profile"}, "bench: --profile needs a value\n"},
    {"size_needs_value", {"--json", "--size"}, "bench: --size needs a value\n"},
    {"iterations_needs_value", {"--iterations"}, "bench: --iterations needs a value\n"},
    {"warmup_needs_value", {"--warmup"}, "bench: --warmup needs a value\n"},
    {"seconds_needs_value", {"--stream", "--stream-seconds"}, "bench: --stream-seconds needs a value\n"},
    {"profile_unknown",
     {"--profile", "scalars,tensors"},
     "bench: --profile 'tensors' is not a known profile (all, scalars, typed, structs, arrays, units, mixed)\n"},
    {"profile_all_in_a_list",
     {"--profile", "scalars,all"},
     "bench: --profile 'all' is not a known profile (all, scalars, typed, structs, arrays, units, mixed)\n"},
    {"profile_lone_comma", {"--profile", ","}, "bench: --profile ',' selects no known profile\n"},
    {"profile_empty", {"--profile", ""}, "bench: --profile '' selects no known profile\n"},
    {"size_zero", {"--size", "0"}, "bench: --size '0'" + std::string(not_a_size)},
    {"size_too_large",
     {"--size", "18446744073709547520"},
     "bench: --size '18446744073709547520'" + std::string(not_a_size)},
    {"size_overflows",
     {"--size", "18446744073709551617"},
     "bench: --size '18446744073709551617'" + std::string(not_a_size)},
    {"size_sign", {"--size", "1024,+5"}, "bench: --size '+5'" + std::string(not_a_size)},
    {"size_blank", {"--size", " 5"}, "bench: --size ' 5'" + std::string(not_a_size)},
    {"size_suffix", {"--size", "4k"}, "bench: --size '4k'" + std::string(not_a_size)},
    {"size_first_bad_piece", {"--size", "x,0"}, "bench: --size 'x'" + std::string(not_a_size)},
    {"size_empty", {"--size", ""}, "bench: --size '' selects no payload size\n"},
    {"size_commas", {"--size", ",,"}, "bench: --size ',,' selects no payload size\n"},
    {"size_65_values", {"--size", sizes_list(65)}, "bench: at most 64 --size values\n"},
    {"iterations_zero", {"--iterations", "0"}, "bench: --iterations must be at least 1\n"},
    {"iterations_above_maximum",
     {"--iterations", "10000001"},
     "bench: --iterations 10000001 exceeds the maximum of 10000000\n"},
    {"iterations_wraps_32_bits",
     {"--iterations", "4294967297"},
     "bench: --iterations 4294967297 exceeds the maximum of 10000000\n"},
    {"iterations_overflows_64_bits",
     {"--iterations", "18446744073709551616"},
     "bench: --iterations" + std::string(not_plain) + "18446744073709551616'\n"},
    {"iterations_plus", {"--iterations", "+5"}, "bench: --iterations" + std::string(not_plain) + "+5'\n"},
    {"iterations_minus", {"--iterations", "-1"}, "bench: --iterations" + std::string(not_plain) + "-1'\n"},
    {"iterations_blank", {"--iterations", " 5"}, "bench: --iterations" + std::string(not_plain) + " 5'\n"},
    {"iterations_trailing", {"--iterations", "5 "}, "bench: --iterations" + std::string(not_plain) + "5 '\n"},
    {"iterations_empty", {"--iterations", ""}, "bench: --iterations" + std::string(not_plain) + "'\n"},
    {"warmup_tab", {"--warmup", "\t5"}, "bench: --warmup" + std::string(not_plain) + "\t5'\n"},
    {"warmup_above_maximum", {"--warmup", "99999999"}, "bench: --warmup 99999999 exceeds the maximum of 10000000\n"},
    {"seconds_zero", {"--stream", "--stream-seconds", "0"}, std::string(not_seconds) + "0'\n"},
    {"seconds_exponent", {"--stream", "--stream-seconds", "1e1"}, std::string(not_seconds) + "1e1'\n"},
    {"seconds_two_dots", {"--stream", "--stream-seconds", ".5."}, std::string(not_seconds) + ".5.'\n"},
    {"seconds_above_an_hour", {"--stream", "--stream-seconds", "3600.5"}, std::string(not_seconds) + "3600.5'\n"},
    {"seconds_lone_dot", {"--stream-only", "--stream-seconds", "."}, std::string(not_seconds) + ".'\n"},
    {"seconds_negative", {"--stream", "--stream-seconds", "-1"}, std::string(not_seconds) + "-1'\n"},
    {"seconds_without_stream",
     {"--stream-seconds", "0.5"},
     "bench: --stream-seconds needs --stream or --stream-only\n"},
    {"seconds_bad_before_stream_check", {"--stream-seconds", "0"}, std::string(not_seconds) + "0'\n"},
};

// The label becomes the test name, so each label must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Bench, BenchComplaint, ::testing::ValuesIn(complaints),
                         [](const ::testing::TestParamInfo<Complaint> &i) { return std::string(i.param.label); });

// Values at the edges that are taken (the run itself is cut short by an
// option complaint that follows them).
TEST(BenchOptions, AcceptsTheEdgeValues) {
    // Both argument lists must parse to -1 with the figures below. Sizes, warmup, iterations and
    // seconds are each taken at their limit.
    bmark_config cfg;
    std::vector<std::string> args = {"kelpix",  "bench",    "--size",     "18446744073709547519,1",
                                     "--warmup", "0",       "--iterations", "10000000",
                                     "--profile", "all",    "--stream",   "--stream-seconds",
                                     ".5"};
    std::vector<char *> argv;
    // argv points into the strings of args, which must stay unchanged and alive until parsing
    // ends.
    for (std::string &a : args) argv.push_back(a.data());
    ASSERT_EQ(bench_parse_args(static_cast<int>(argv.size()), argv.data(), cfg), -1);
    EXPECT_EQ(cfg.num_sizes, 2u);
    EXPECT_EQ(cfg.sizes[0], 18446744073709547519ull);
    EXPECT_EQ(cfg.warmup, 0u);
    EXPECT_EQ(cfg.iterations, 10000000u);
    // ".5" is accepted without a leading digit.
    EXPECT_EQ(cfg.stream_seconds, 0.5);
    for (bool on : cfg.profile) EXPECT_TRUE(on);

    bmark_config hour;
    std::vector<std::string> more = {"kelpix", "bench", "--stream-only", "--stream-seconds", "3600",
                                     "--size", sizes_list(64), "--profile", ",units,,typed,"};
    argv.clear();
    for (std::string &a : more) argv.push_back(a.data());
    ASSERT_EQ(bench_parse_args(static_cast<int>(argv.size()), argv.data(), hour), -1);
    EXPECT_EQ(hour.stream_seconds, 3600.0);
    EXPECT_TRUE(hour.stream && hour.stream_only);
    EXPECT_EQ(hour.num_sizes, 64u);
    // Indexes follow the profile order checked in ProfilesAreNamedInOrder, so typed is 1 and units
    // is 4.
    const bool expect[BMARK_PROFILES] = {false, true, false, false, true, false};
    for (unsigned k = 0; k < BMARK_PROFILES; ++k) EXPECT_EQ(hour.profile[k], expect[k]) << k;
}

// ---------------------------------------------------------------------------
// The generators, against a second one written from the payload rules.

std::string g17(double v) {
    // General format with 17 significant digits, e.g. 9.81 gives "9.8100000000000005" and 101.325
    // gives "101.325", as ref_units checks.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

// count is the assignment count the generator reports alongside its text.
struct Payload {
    std::string text;
    size_t count = 0;
};

// Adds statements from `next(i)` while each leaves a byte of `size` free.
template <class F>
Payload leaving_one_free(size_t size, F next) {
    // Stops at the first statement that does not fit, even if a later one would. For ref_scalars
    // with size 10, ".k0=0;\n" (7 bytes) goes in since 0+7+1 < 10, and ".k1=42;\n" stops it since
    // 7+8+1 >= 10. With size 8 the payload is empty.
    Payload p;
    for (unsigned long long i = 0;; ++i) {
        const std::string s = next(i);
        if (p.text.size() + s.size() + 1 >= size) return p;
        p.text += s;
        ++p.count;
    }
}

Payload ref_scalars(size_t size) {
    const char *ints[] = {"0", "42", "-17", "1000000", "255", "9999"};
    const char *words[] = {"hello", "world", "test", "value", "key", "data"};
    return leaving_one_free(size, [&](unsigned long long i) {
        const std::string key = ".k" + std::to_string(i) + "=";
        // Four kinds of statement cycle: integers for i%4 of 0 or 1, a quoted word for 2, and true
        // for 3, with values picked by i%6. So i=2 gives ".k2=\"test\";\n".
        switch (i % 4) {
        case 2: return key + "\"" + words[i % 6] + "\";\n";
        case 3: return key + "true;\n";
        default: return key + ints[i % 6] + ";\n";
        }
    });
}

Payload ref_typed(size_t size) {
    const char *u8[] = {"0", "1", "42", "127", "200", "255"};
    const char *u16[] = {"0", "1", "100", "1000", "32767", "65535"};
    const char *u32[] = {"0", "1", "999", "65536", "2147483648", "4294967295"};
    const char *s16[] = {"-32768", "-100", "-1", "0", "100", "32767"};
    const double fl[] = {3.14, -1.5, 2.71828, 1e10, 0.5, -0.5};
    const char *txt[] = {"text", "data", "value", "name", "label", "x"};
    return leaving_one_free(size, [&](unsigned long long i) {
        // The value index moves on once per full cycle of seven types, so i=7 gives
        // ".k7=<uint:8>1;\n".
        const size_t j = (i / 7) % 6;
        const std::string key = ".k" + std::to_string(i) + "=";
        switch (i % 7) {
        case 0: return key + "<uint:8>" + u8[j] + ";\n";
        case 1: return key + "<uint:16>" + u16[j] + ";\n";
        case 2: return key + "<uint:32>" + u32[j] + ";\n";
        case 3: return key + "<sint:16>" + s16[j] + ";\n";
        case 4: return key + "<float:32>" + g17(fl[j]) + ";\n";
        case 5: return key + "<float:64>" + g17(fl[j]) + ";\n";
        default: return key + "<utf8>\"" + txt[j] + "\";\n";
        }
    });
}

// Each statement opens a struct holding three fields and counts 4. The fit test reserves three
// bytes of "};\n" for every brace that would then be open. With size 23 the first 20-byte
// statement fits (20+3 is not above 23), the next needs 46, and the closed result is 23 bytes with
// count 4.
Payload ref_structs(size_t size) {
    Payload p;
    int open = 0;
    for (unsigned long long n = 0;; ++n) {
        const std::string s = ".s" + std::to_string(n) + "={.a=" + std::to_string(n) + ";.b=" +
                              std::to_string(n + 1) + ";.c=" + std::to_string(n + 2) + ";";
        if (p.text.size() + s.size() + 3 * (open + 1) > size) break;
        p.text += s;
        p.count += 4;
        // After 16 nested structs all are closed, so nesting never goes deeper than 16.
        if (++open == 16)
            for (; open > 0; --open) p.text += "};\n";
    }
    for (; open > 0; --open) p.text += "};\n";
    return p;
}

// Every statement is ".aN=[" followed by the same 136-byte body of eight rows, and counts 1. At
// 1024, six statements of 141 bytes give 846; a seventh fails since 846+5+240 > 1024.
Payload ref_arrays(size_t size) {
    Payload p;
    std::string body;
    for (int row = 0; row < 8; ++row) body += std::string(row ? "]/[" : "") + "42,0,100,999,7";
    body += "];\n";
    for (unsigned long long i = 0;; ++i) {
        const std::string head = ".a" + std::to_string(i) + "=[";
        if (p.text.size() + head.size() + 240 > size) return p;
        p.text += head + body;
        ++p.count;
    }
}

Payload ref_units(size_t size) {
    struct T {
        const char *annotation;
        const char *value;
    };
    const std::string g981 = g17(9.81);
    const T t[12] = {{"float:64,m/s", "9.8100000000000005"},
                     {"float:64,k~g\xC2\xB7m/s\xC2\xB2", "9.8100000000000005"},
                     {"float:64,k~J", "5400"},
                     {"uint:64,Gi~B", "0"},
                     {"float:64,K", "300"},
                     {"uint:64,Mi~b", "0"},
                     {"float:64,m/s\xC2\xB2", "9.8100000000000005"},
                     {"float:64,k~Pa", "101.325"},
                     {"float:64,k~g/m\xC2\xB3", "7800"},
                     {"float:64,m*s", "9.8100000000000005"},
                     {"uint:32,no_unit", "42"},
                     {"float:64,V/m", "150"}};
    // These checks tie the literal values in the table to the 17-digit rendering of g17.
    EXPECT_EQ(g981, "9.8100000000000005");
    EXPECT_EQ(g17(101.325), "101.325");
    return leaving_one_free(size, [&](unsigned long long i) {
        // The twelve annotation/value pairs repeat in order, keyed .k0, .k1, and so on.
        return ".k" + std::to_string(i) + "=<" + t[i % 12].annotation + ">" + t[i % 12].value + ";\n";
    });
}

// Whole copies of the 17 lines (386 bytes, 13 assignments) are appended while they fit below size.
// Then the first 12 lines (252 bytes, 8) are appended once if they fit. 1024 gives 772/26, 400
// gives 386/13, 300 gives 252/8, and 252 gives nothing.
Payload ref_mixed(size_t size) {
    const std::vector<std::string> lines = {
        ".system={", ".host=\"sample-01\";", ".port=<uint:16>8080;", ".limits={", ".timeout=<float:64,s>30;",
        ".max_payload=<uint:64,Mi~B>16;", "};", "};", ".sensors=[",
        "{.name=\"temp\";.value=<float:64,\xC2\xB0" "C>23.5;.precision=<float:32>0.1;},",
        "{.name=\"pressure\";.value=<float:64,k~Pa>101.3;}", "];", ".matrix=[1,2,3,4]/[5,6,7,8]/[9,10,11,12];",
        ".count=<uint:32>42;", ".name=<utf8>\"test object\";", ".ratio=0.95;", ".flags=[true,false,true,false];"};
    std::string head, whole;
    for (size_t i = 0; i < lines.size(); ++i) {
        whole += lines[i] + "\n";
        if (i < 12) head += lines[i] + "\n";
    }
    // These lengths pin the boundary sizes 252/253 and 638/639 in the generator test.
    EXPECT_EQ(head.size(), 252u);
    EXPECT_EQ(whole.size(), 386u);
    Payload p;
    while (p.text.size() + head.size() < size) {
        if (p.text.size() + whole.size() < size) {
            p.text += whole;
            p.count += 13;
        } else {
            p.text += head;
            p.count += 8;
            break;
        }
    }
    return p;
}

using ref_fn = Payload (*)(size_t);
// Indexed in the same order as bmark_builders.
constexpr ref_fn references[BMARK_PROFILES] = {ref_scalars, ref_typed,  ref_structs,
                                               ref_arrays,  ref_units, ref_mixed};

Payload generate(unsigned profile, size_t size) {
    // The 0x7F fill and the preset count of 12345 make a byte or count the generator leaves
    // unwritten show up as a mismatch; only the n returned bytes are kept.
    std::vector<char> buf(size + BMARK_PAYLOAD_SLACK, '\x7F');
    size_t count = 12345;
    const size_t n = bmark_builders[profile].gen(buf.data(), size, &count);
    Payload p;
    p.text.assign(buf.data(), n);
    p.count = count;
    return p;
}

TEST(BenchGenerators, MatchASecondGeneratorByteForByte) {
    // The fixed sizes sit on profile boundaries. The loop adds a geometric run 17, 32, 55, 89, and
    // so on, below 70000.
    std::vector<size_t> sizes = {1, 2, 10, 11, 12, 13, 50, 241, 252, 253, 300, 387, 400, 638, 639, 1024, 4096};
    for (size_t s = 17; s < 70000; s = s * 3 / 2 + 7) sizes.push_back(s);
    sizes.push_back(1 << 20);
    for (unsigned p = 0; p < BMARK_PROFILES; ++p) {
        for (size_t size : sizes) {
            const Payload got = generate(p, size);
            const Payload want = references[p](size);
            ASSERT_EQ(got.text, want.text) << bmark_builders[p].name << " at " << size;
            ASSERT_EQ(got.count, want.count) << bmark_builders[p].name << " at " << size;
            // No payload may exceed the size it was asked for.
            ASSERT_LE(got.text.size(), size);
        }
    }
}

TEST(BenchGenerators, ProfilesAreNamedInOrder) {
    const char *names[] = {"scalars", "typed", "structs", "arrays", "units", "mixed"};
    for (unsigned p = 0; p < BMARK_PROFILES; ++p) EXPECT_STREQ(bmark_builders[p].name, names[p]);
}

// Events the public reader delivers to on_verified on `doc`.
uint64_t verified_events(const std::string &doc) {
    bmark_counter counter;
    klpx_read_flags_t o{};
    o.userdata = &counter;
    o.on_verified = bmark_event_counter;
    klpx_reader_t *r = klpx_reader_create();
    const bool ok = klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &o) && klpx_read(r);
    EXPECT_TRUE(ok) << klp_error_to_string(klpx_reader_get_error(r));
    klpx_reader_destroy(r);
    return counter.events;
}

// Every size here holds at least one whole assignment of every profile, so each read must deliver
// some event.
TEST(BenchGenerators, EveryPayloadReadsCleanly) {
    for (unsigned p = 0; p < BMARK_PROFILES; ++p)
        for (size_t size : {400, 1024, 4096, 65536, 300000})
            EXPECT_GT(verified_events(generate(p, size).text), 0u) << bmark_builders[p].name << " " << size;
}

// ---------------------------------------------------------------------------
// A parse cell's read options and rounds.

TEST(BenchCell, ReadOptionsCountOnBothSidesUnlessMinOverhead) {
    bmark_counter c;
    // With min_overhead false both callbacks feed the counter; with true only verified events are
    // counted.
    const klpx_read_flags_t both = bmark_read_options(4096, false, &c);
    EXPECT_EQ(both.userdata, &c);
    EXPECT_EQ(both.on_verified, bmark_event_counter);
    EXPECT_EQ(both.on_unverified, bmark_event_counter);
    const klpx_read_flags_t one = bmark_read_options(4096, true, &c);
    EXPECT_EQ(one.on_verified, bmark_event_counter);
    EXPECT_EQ(one.on_unverified, nullptr);
    // Everything else is the reader's default.
    klpx_read_flags_t rest = one;
    rest.userdata = nullptr;
    rest.on_verified = nullptr;
    const klpx_read_flags_t zero{};
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0);
}

TEST(BenchCell, TextLimitHoldsPayloadsOfTwoGiBAndMore) {
    bmark_counter c;
    // Up to the default limit the default stands.
    EXPECT_EQ(bmark_read_options(2147483647ull, false, &c).max_text_bytes, 0u);
    for (uint64_t size : {uint64_t{2147483648ull}, uint64_t{3ull << 30}, uint64_t{1ull << 40}, BMARK_MAX_SIZE})
        EXPECT_EQ(bmark_read_options(size, false, &c).max_text_bytes, size) << size;
}

TEST(BenchCell, TextLimitIsWhatTheReaderApplies) {
    // The same document under a limit below its size fails; the limit the
    // options carry is the one the reader enforces.
    const std::string doc = generate(0, 4096).text;
    bmark_counter c;
    klpx_read_flags_t o = bmark_read_options(doc.size(), true, &c);
    klpx_source_t src;
    klpx_source_from_mem(&src, doc.data(), doc.size());
    // A round gives 1 when the parse succeeds and 0 when it fails.
    EXPECT_EQ(bmark_parse_round(src, o), 1);
    o.max_text_bytes = doc.size() - 1;
    EXPECT_EQ(bmark_parse_round(src, o), 0);
}

TEST(BenchCell, AFailingRoundFailsTheTimedRounds) {
    bmark_counter c;
    const klpx_read_flags_t o = bmark_read_options(64, false, &c);
    const std::string good = ".k=1;\n";
    const std::string bad = ".k=1;\n.=;\n";
    klpx_source_t src;
    bmark_timing t;
    klpx_source_from_mem(&src, good.data(), good.size());
    // Three rounds of the good document succeed with non-negative times and counted events.
    EXPECT_TRUE(bmark_timed_rounds(src, o, 3, &t));
    EXPECT_GE(t.wall, 0.0);
    EXPECT_GE(t.cpu, 0.0);
    EXPECT_GT(c.events, 0u);
    klpx_source_from_mem(&src, bad.data(), bad.size());
    EXPECT_EQ(bmark_parse_round(src, o), 0);
    // The bad document fails a single round, and the timed rounds report that failure as false.
    EXPECT_FALSE(bmark_timed_rounds(src, o, 3, &t));
}

TEST(BenchCell, AllocationFailureFailsTheRound) {
    const std::string doc = ".k=1;\n";
    bmark_counter c;
    const klpx_read_flags_t o = bmark_read_options(doc.size(), false, &c);
    klpx_source_t src;
    klpx_source_from_mem(&src, doc.data(), doc.size());
    // Under each injected allocation failure a round must not give 0, the parse-failure result.
    // The lambda reports success back to the helper.
    int failures = klpx_test::for_each_alloc_failure([&] {
        const int outcome = bmark_parse_round(src, o);
        EXPECT_NE(outcome, 0);
        return outcome == 1;
    });
    EXPECT_GE(failures, 2);  // the reader block, then its buffers
}

// ---------------------------------------------------------------------------
// The reports, from the built program.

// Runs python3 over `json`: it must load, and each result row is printed as
// "profile bytes assignments events iterations".
std::string python_rows(const std::string &json) {
    // Prints the sorted top-level keys, then one space-separated line per result row, so
    // expected_rows can compare plain text.
    return bench_test::run_python("import json,sys\nd=json.load(open(sys.argv[1]))\nprint(sorted(d.keys()))\n"
                                  "for r in d[\"results\"]: print(\" \".join(str(r[k]) for k in (\"profile\","
                                  "\"bytes\",\"assignments\",\"events\",\"iterations\")))",
                                  json);
}

std::string expected_rows(size_t size, bool min_overhead) {
    std::string rows = "['config', 'results']\n";
    for (unsigned p = 0; p < BMARK_PROFILES; ++p) {
        const Payload pl = generate(p, size);
        // The report's events are twice the verified count when both callbacks count, and equal to
        // it with --min-overhead.
        const uint64_t events = verified_events(pl.text) * (min_overhead ? 1 : 2);
        rows += std::string(bmark_builders[p].name) + " " + std::to_string(pl.text.size()) + " " +
                std::to_string(pl.count) + " " + std::to_string(events) + " 1\n";
    }
    return rows;
}

TEST(BenchReport, JsonRowsCarryTheFiguresOfEveryProfile) {
    // Every profile at two sizes, with and without --min-overhead, must match the sizes, counts
    // and events of the test's own generation.
    for (const char *size : {"1024", "4096"}) {
        for (bool min_overhead : {false, true}) {
            std::vector<std::string> args = {"bench",    "--profile", "all", "--size", size, "--iterations",
                                             "1",        "--warmup",  "0",   "--json"};
            if (min_overhead) args.push_back("--min-overhead");
            klpx_test::RunResult r = run_program(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(python_rows(r.out), expected_rows(std::stoul(size), min_overhead))
                << size << (min_overhead ? " min-overhead" : "");
        }
    }
    // The figures computed by hand from the payload rules.
    const size_t table[2][BMARK_PROFILES][2] = {
        {{1015, 92}, {1004, 48}, {1016, 156}, {846, 6}, {993, 33}, {772, 26}},
        {{4084, 345}, {4080, 193}, {4092, 584}, {3966, 28}, {4066, 133}, {3860, 130}}};
    // The table agrees with the reference traces, e.g. arrays at 1024 is 6×141 = 846 bytes, and
    // mixed is two 386-byte blocks, 772 bytes and 26 assignments.
    for (unsigned p = 0; p < BMARK_PROFILES; ++p) {
        for (int s = 0; s < 2; ++s) {
            const Payload pl = generate(p, s == 0 ? 1024 : 4096);
            EXPECT_EQ(pl.text.size(), table[s][p][0]) << bmark_builders[p].name;
            EXPECT_EQ(pl.count, table[s][p][1]) << bmark_builders[p].name;
        }
    }
}

TEST(BenchReport, JsonFrameIsExact) {
    klpx_test::RunResult r = run_program(
        {"bench", "--json", "--profile", "arrays", "--size", "1024,2048", "--iterations", "2", "--warmup", "1"});
    EXPECT_EQ(r.status, 0);
    // Fixes field order and number formats: three decimals for the millisecond and rate fields,
    // integers for per-second counts, and one decimal per iteration.
    const std::regex row(
        R"(\{"profile":"arrays","bytes":\d+,"assignments":\d+,"events":\d+,"iterations":2,"wall_ms":\d+\.\d{3},)"
        R"("cpu_ms":\d+\.\d{3},"mb_per_sec":\d+\.\d{3},"ass_per_sec":\d+,"ev_per_sec":\d+,)"
        R"("wall_per_iter_us":\d+\.\d\}\n)");
    const std::string head =
        "{\n\"config\":{\"iterations\":2,\"warmup\":1,\"min_overhead\":false,\"stream\":false,\"stream_only\":false,"
        "\"stream_seconds\":0.2},\n\"results\":[\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    const std::string rest = r.out.substr(head.size());
    // Each row ends in its own newline, so the first ",\n" is the separator between the two rows;
    // the commas inside a row are followed by quotes.
    const size_t join = rest.find(",\n");
    ASSERT_NE(join, std::string::npos);
    EXPECT_TRUE(std::regex_match(rest.substr(0, join), row)) << rest;
    const std::string second = rest.substr(join + 2);
    ASSERT_GE(second.size(), 4u);
    // The closing "]\n}\n" follows the second row directly.
    EXPECT_EQ(second.substr(second.size() - 4), "]\n}\n");
    EXPECT_TRUE(std::regex_match(second.substr(0, second.size() - 4), row)) << second;
}

TEST(BenchReport, MixedSizesWithOneFailedCell) {
    klpx_test::RunResult r = run_program(
        {"bench", "--profile", "mixed", "--size", "300,400,252", "--iterations", "1", "--warmup", "0", "--json"});
    // The "bytes" column is the generated length, not the requested size. 300 yields 252 bytes and
    // 400 yields 386, while 252 holds no whole block and fails its cell, giving status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(python_rows(r.out), "['config', 'results']\nmixed 252 8 " +
                                      std::to_string(2 * verified_events(generate(5, 300).text)) +
                                      " 1\nmixed 386 13 " +
                                      std::to_string(2 * verified_events(generate(5, 400).text)) + " 1\n");
    EXPECT_EQ(r.err,
              "  FAILED: mixed/252 (the size holds no whole assignment of this profile, or generation or the parse "
              "failed)\nbench: 1 cell(s) could not be measured\n");
}

TEST(BenchReport, AnUnallocatablePayloadFailsItsCell) {
    // A sanitizer build of the program must answer the refused allocation
    // with null, as the system allocator does, instead of aborting.
    const char *had = std::getenv("ASAN_OPTIONS");
    const std::string saved = had ? had : "";
    // Existing sanitizer options are kept and the new one is appended after a ':'.
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
    klpx_test::RunResult r =
        run_program({"bench", "--profile", "units", "--size", "18446744073709547519", "--iterations", "1"});
    EXPECT_EQ(r.status, 1);
    // (and its note that it did)
    r.err = std::regex_replace(r.err, std::regex("==\\d+==WARNING: AddressSanitizer failed to allocate[^\n]*\n"), "");
    EXPECT_EQ(r.err,
              "  ERROR: malloc(18446744073709548799) failed\n"
              "  FAILED: units/18446744073709547519 (the size holds no whole assignment of this profile, or "
              "generation or the parse failed)\n"
              "bench: 1 cell(s) could not be measured\n");
    // Only non-fatal checks come before this point, so the environment is always restored.
    if (had)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
}

// Table rows with every measured figure masked: the first three columns
// stay, the five timings become "#".
std::string mask_table(const std::string &out) {
    // For example, "x 1015 92 1.234 1.200 812.50 74000 150000" becomes "x 1015 92 #".
    static const std::regex row(R"(^(\S+ +\d+ +\d+) +\d+\.\d{3} +\d+\.\d{3} +\d+\.\d{2} +\d+ +\d+$)");
    static const std::regex detail(R"(avg_cost=\d+\.\d{3} us/assign$)");
    std::istringstream in(out);
    std::string masked, line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, row)) line = m[1].str() + " #";
        // Detail lines from --verbose keep their text while their cost figure is masked.
        line = std::regex_replace(line, detail, "avg_cost=# us/assign");
        masked += line + "\n";
    }
    return masked;
}

TEST(BenchReport, TableWithNumbersMasked) {
    klpx_test::RunResult r = run_program({"bench", "--profile", "structs,scalars", "--size", "1024,10,4096",
                                          "--iterations", "3", "--warmup", "1", "--verbose"});
    // structs at size 10 cannot hold one 23-byte closed struct, so that cell fails and the status
    // is 1 while the other cells are still reported.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_table(r.out), golden("bench_table.txt"));
    EXPECT_EQ(r.err,
              "  FAILED: structs/10 (the size holds no whole assignment of this profile, or generation or the "
              "parse failed)\n"
              "bench: 1 cell(s) could not be measured\n");

    // Without --verbose no detail lines; a full run ends with status 0.
    r = run_program({"bench", "--profile", "typed", "--size", "512", "--iterations", "1", "--min-overhead"});
    // With every cell measured, the status is 0 and standard error is empty.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_table(r.out), golden("bench_table_min_overhead.txt"));
}

}  // namespace
