// The bench command's payload generators and the read options of its parses.
//
// The payloads are fixed byte for byte: the report prints their bytes and
// assignments, so two runs (or two builds) measure the same documents.
#include "bench.h"

#include <cstdio>
#include <cstring>

namespace {

// The scalars profile's integers, taken as scalar_ints[i % 6] when i % 4 is 0 or 1; statement 5,
// for instance, gets 9999.
constexpr long long scalar_ints[6] = {0, 42, -17, 1000000, 255, 9999};
// Taken as scalar_words[i % 6] when i % 4 is 2, so statement 6 gets "hello".
constexpr const char *scalar_words[6] = {"hello", "world", "test", "value", "key", "data"};

// The typed profile's columns: statement i uses column i % 7 and row (i / 7) % 6, so statements 0
// to 6 take row 0, 7 to 13 row 1, and the whole pattern repeats every 42 statements.
constexpr unsigned typed_u8[6] = {0, 1, 42, 127, 200, 255};
constexpr unsigned typed_u16[6] = {0, 1, 100, 1000, 32767, 65535};
constexpr unsigned typed_u32[6] = {0, 1, 999, 65536, 2147483648u, 4294967295u};
constexpr int typed_s16[6] = {-32768, -100, -1, 0, 100, 32767};
// Shared by the float:32 and float:64 statements; %.17g prints full double precision, so 3.14 is
// written as 3.1400000000000001 even under float:32.
constexpr double typed_floats[6] = {3.14, -1.5, 2.71828, 10000000000.0, 0.5, -0.5};
constexpr const char *typed_texts[6] = {"text", "data", "value", "name", "label", "x"};

// A unit template: its format takes the key number and either a double (%g)
// or an unsigned integer.
struct unit_template {
    const char *format;
    // Chooses whether whole or real is passed after the key number, so it has to match the
    // format's last conversion.
    bool integer;
    double real;
    // Printed by the integer templates; two of the three leave it at 0.
    unsigned long long whole;
};

// Cycled as unit_templates[i % 12]; the units hold multibyte UTF-8 characters, so a line takes
// more bytes than characters.
constexpr unit_template unit_templates[12] = {
    {".k%llu=<float:64,m/s>%.17g;\n", false, 9.81, 0},
    {".k%llu=<float:64,k~g\u00B7m/s\u00B2>%.17g;\n", false, 9.81, 0},
    {".k%llu=<float:64,k~J>%.17g;\n", false, 5400, 0},
    {".k%llu=<uint:64,Gi~B>%llu;\n", true, 0, 0},
    {".k%llu=<float:64,K>%.17g;\n", false, 300, 0},
    {".k%llu=<uint:64,Mi~b>%llu;\n", true, 0, 0},
    {".k%llu=<float:64,m/s\u00B2>%.17g;\n", false, 9.81, 0},
    {".k%llu=<float:64,k~Pa>%.17g;\n", false, 101.325, 0},
    {".k%llu=<float:64,k~g/m\u00B3>%.17g;\n", false, 7800, 0},
    {".k%llu=<float:64,m*s>%.17g;\n", false, 9.81, 0},
    {".k%llu=<uint:32,no_unit>%llu;\n", true, 0, 42},
    {".k%llu=<float:64,V/m>%.17g;\n", false, 150, 0},
};

// The mixed profile's sample; its first 252 bytes (lines 1 to 12) are its
// head.
constexpr char mixed_sample[] =
    ".system={\n"
    ".host=\"sample-01\";\n"
    ".port=<uint:16>8080;\n"
    ".limits={\n"
    ".timeout=<float:64,s>30;\n"
    ".max_payload=<uint:64,Mi~B>16;\n"
    "};\n"
    "};\n"
    ".sensors=[\n"
    "{.name=\"temp\";.value=<float:64,\u00B0C>23.5;.precision=<float:32>0.1;},\n"
    "{.name=\"pressure\";.value=<float:64,k~Pa>101.3;}\n"
    "];\n"
    ".matrix=[1,2,3,4]/[5,6,7,8]/[9,10,11,12];\n"
    ".count=<uint:32>42;\n"
    ".name=<utf8>\"test object\";\n"
    ".ratio=0.95;\n"
    ".flags=[true,false,true,false];\n";
// Bytes of the sample without its terminating NUL; a whole copy counts as 13 assignments.
constexpr size_t mixed_whole = sizeof mixed_sample - 1;
// A copy of only the head counts as 8 assignments.
constexpr size_t mixed_head = 252;
// Guards mixed_head and the assignment counts against edits to the sample.
static_assert(mixed_whole == 386, "the mixed sample is 386 bytes");

using ull = unsigned long long;

// Appends statement i = 0, 1, ... as `format(i, buffer, N)` writes it, as
// long as each leaves at least one byte of `size` free; the first that does
// not ends the payload.
template <size_t N, class F>
size_t append_statements(char *buf, size_t size, size_t *count, F format) {
    size_t written = 0;
    size_t n = 0;
    for (ull i = 0;; ++i) {
        // Scratch for one statement, so a statement that does not fit is never partly copied into
        // buf.
        char one[N];
        const int len = format(i, one, N);
        // Ends on a snprintf error, on a statement truncated at N bytes, or on one that would
        // leave no byte of size free: with size 1024 and 1010 bytes written, a 13-byte statement
        // gives 1010 + 13 + 1 = 1024 >= 1024 and stops. Payloads therefore stay below size, and a
        // size of 1 yields nothing.
        if (len < 0 || static_cast<size_t>(len) >= N || written + static_cast<size_t>(len) + 1 >= size) break;
        std::memcpy(buf + written, one, static_cast<size_t>(len));
        written += static_cast<size_t>(len);
        ++n;
    }
    *count = n;
    return written;
}

}  // namespace

size_t bmark_gen_scalars(char *buf, size_t size, size_t *count) {
    // Cycles int, int, text, true by i % 4; statement 0 is .k0=0; and a newline, 7 bytes, well
    // inside the 64-byte scratch.
    return append_statements<64>(buf, size, count, [](ull i, char *one, size_t cap) {
        switch (i % 4) {
        case 0:
        case 1: return std::snprintf(one, cap, ".k%llu=%lld;\n", i, scalar_ints[i % 6]);
        case 2: return std::snprintf(one, cap, ".k%llu=\"%s\";\n", i, scalar_words[i % 6]);
        default: return std::snprintf(one, cap, ".k%llu=true;\n", i);
        }
    });
}

size_t bmark_gen_typed(char *buf, size_t size, size_t *count) {
    return append_statements<128>(buf, size, count, [](ull i, char *one, size_t cap) {
        const size_t j = (i / 7) % 6;
        switch (i % 7) {
        case 0: return std::snprintf(one, cap, ".k%llu=<uint:8>%u;\n", i, typed_u8[j]);
        case 1: return std::snprintf(one, cap, ".k%llu=<uint:16>%u;\n", i, typed_u16[j]);
        case 2: return std::snprintf(one, cap, ".k%llu=<uint:32>%u;\n", i, typed_u32[j]);
        case 3: return std::snprintf(one, cap, ".k%llu=<sint:16>%d;\n", i, typed_s16[j]);
        case 4: return std::snprintf(one, cap, ".k%llu=<float:32>%.17g;\n", i, typed_floats[j]);
        case 5: return std::snprintf(one, cap, ".k%llu=<float:64>%.17g;\n", i, typed_floats[j]);
        default: return std::snprintf(one, cap, ".k%llu=<utf8>\"%s\";\n", i, typed_texts[j]);
        }
    });
}

size_t bmark_gen_structs(char *buf, size_t size, size_t *count) {
    static constexpr char close[] = "};\n";
    constexpr size_t close_len = sizeof close - 1;
    // Structs nest: each new one opens inside the last open one until 16 are open, then all 16
    // close together, so nesting never goes deeper than 16.
    constexpr unsigned batch = 16;
    size_t written = 0;
    size_t structs = 0;
    unsigned open = 0;  // open structs of the current batch
    auto close_batch = [&] {
        for (; open > 0; --open) {
            std::memcpy(buf + written, close, close_len);
            written += close_len;
        }
    };
    for (ull n = 0;; ++n) {
        char one[64];
        // Each struct carries three fields derived from its number n; struct 0 is
        // .s0={.a=0;.b=1;.c=2; at 20 bytes.
        const int len = std::snprintf(one, sizeof one, ".s%llu={.a=%llu;.b=%llu;.c=%llu;", n, n, n + 1, n + 2);
        // Room for this struct and the closings of every open one with it.
        if (len < 0 || written + static_cast<size_t>(len) + close_len * (open + 1) > size) break;
        std::memcpy(buf + written, one, static_cast<size_t>(len));
        written += static_cast<size_t>(len);
        ++open;
        ++structs;
        if (open == batch) close_batch();
    }
    // Closes whatever the last batch left open; the reservation made in the check guarantees these
    // closings fit, and unlike the other profiles this one can end exactly at size.
    close_batch();
    *count = structs * 4;
    return written;
}

size_t bmark_gen_arrays(char *buf, size_t size, size_t *count) {
    // Eight bracketed groups of five numbers, 136 bytes, the same for every array.
    static constexpr char body[] =
        "42,0,100,999,7]/[42,0,100,999,7]/[42,0,100,999,7]/[42,0,100,999,7]/["
        "42,0,100,999,7]/[42,0,100,999,7]/[42,0,100,999,7]/[42,0,100,999,7];\n";
    constexpr size_t body_len = sizeof body - 1;
    // Headroom asked of every array, more than its body needs.
    constexpr size_t reserve = 240;
    size_t written = 0;
    size_t n = 0;
    for (ull i = 0;; ++i) {
        char head[32];
        const int len = std::snprintf(head, sizeof head, ".a%llu=[", i);
        // Only the head and the reserve are checked; the body is appended unchecked, so body_len
        // has to stay within the reserve.
        if (len < 0 || written + static_cast<size_t>(len) + reserve > size) break;
        std::memcpy(buf + written, head, static_cast<size_t>(len));
        written += static_cast<size_t>(len);
        std::memcpy(buf + written, body, body_len);
        written += body_len;
        // One assignment per array; size 1024 fits six arrays (846 bytes), as a seventh would need
        // 846 + 5 + 240 = 1091.
        ++n;
    }
    *count = n;
    return written;
}

size_t bmark_gen_units(char *buf, size_t size, size_t *count) {
    // A 256-byte scratch holds the longest template with its %.17g value and multibyte units.
    return append_statements<256>(buf, size, count, [](ull i, char *one, size_t cap) {
        const unit_template &t = unit_templates[i % 12];
        // Statement 3 takes the Gi~B template with whole 0, giving .k3=<uint:64,Gi~B>0; and
        // statement 10 gives .k10=<uint:32,no_unit>42;.
        return t.integer ? std::snprintf(one, cap, t.format, i, t.whole) : std::snprintf(one, cap, t.format, i, t.real);
    });
}

size_t bmark_gen_mixed(char *buf, size_t size, size_t *count) {
    size_t written = 0;
    size_t n = 0;
    // Adds whole samples while one fits strictly below size, then at most one head. With size
    // 1024: 386, then 772; a third copy needs 1158 and the head 1024, neither below 1024, so 772
    // bytes and 26 assignments. With size 1100 the head fits: 1024 bytes, 34 assignments. A size
    // of 252 or less yields nothing.
    while (written + mixed_head < size) {
        if (written + mixed_whole < size) {
            std::memcpy(buf + written, mixed_sample, mixed_whole);
            written += mixed_whole;
            n += 13;
        } else {
            std::memcpy(buf + written, mixed_sample, mixed_head);
            written += mixed_head;
            n += 8;
            break;
        }
    }
    *count = n;
    return written;
}

// Indexed by the profile number shared with bmark_config::profile; parse_profiles matches
// --profile names against these names.
const bmark_builder bmark_builders[BMARK_PROFILES] = {
    {"scalars", bmark_gen_scalars}, {"typed", bmark_gen_typed}, {"structs", bmark_gen_structs},
    {"arrays", bmark_gen_arrays},   {"units", bmark_gen_units}, {"mixed", bmark_gen_mixed},
};

// Ignores the event kind and its data; every event counts once.
bool bmark_event_counter(void *userdata, klpx_event_t, const klpx_data_t *) {
    ++static_cast<bmark_counter *>(userdata)->events;
    return true;
}

klpx_read_flags_t bmark_read_options(uint64_t payload_bytes, bool min_overhead, bmark_counter *counter) {
    // Value-initialised, so every option not set below keeps its zero default.
    klpx_read_flags_t o{};
    o.userdata = counter;
    o.on_verified = bmark_event_counter;
    // With --min-overhead only verified events reach the counter, so fewer events are counted.
    if (!min_overhead) o.on_unverified = bmark_event_counter;
    // The default text limit would refuse a payload of 2 GiB or more; the
    // benchmark measures any size it was given.
    constexpr uint64_t default_text_limit = 2147483647;
    // At or below the limit, max_text_bytes stays as initialised.
    if (payload_bytes > default_text_limit) o.max_text_bytes = payload_bytes;
    return o;
}
