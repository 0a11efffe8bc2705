// The reader against two JSON parsers on the same information: the six
// payloads of the program's benchmark (scalars, typed, structs, arrays,
// units, mixed), written as kelpix documents and as JSON documents that hold
// the same keys, values and types as far as JSON can hold them, read in one
// process. kelpix is read from memory with only on_verified set (a callback
// that returns true); RapidJSON through its SAX reader with a handler that
// accepts everything; simdjson through its DOM parser. A last row reads a
// string-heavy document (strings of 1 to 4 KiB, mostly ASCII with some
// UTF-8) and reports bytes per second.
//
// A second table compares the writer with RapidJSON's Writer: 200,000
// statements of one shape (an unsigned 16-bit integer, a signed 64-bit
// integer, a double, a short string, a bool), compact, into memory; kelpix
// through its typed writes (the text carries each value's annotation),
// RapidJSON through Key and the value into a StringBuffer.
//
// A third table builds document trees: klp_dom_parse against RapidJSON's
// Document::Parse (default allocator) on the same payloads (mixed aside: it
// repeats keys, so it is no tree; strings added), each tree destroyed again
// inside the timed read. It counts values (the tree's nodes) per second, and
// the heap a finished tree holds against RapidJSON's document: the program
// replaces malloc and friends with counting wrappers around glibc's, and
// against the bytes of the tree's records themselves (48 per node, 16 per
// entry, 8 per array item pointer, keys and texts with their NUL). A round
// of a tree that takes longer than MS is a single parse on the heap the
// other parser's round left behind, as in a program that parses one file.
//
// Usage: bench_peers [--size BYTES] [--runs N] [--min-ms MS] [--slow] [--only NAME] [--writer] [--trees] [--peer]
//   --slow runs kelpix with the fast paths switched off;
//   --only NAME reads only that payload, with kelpix alone (for profiling;
//     with --trees, builds its trees alone, with --peer too RapidJSON's
//     documents alone);
//   --writer runs the writer comparison alone;
//   --trees runs the document-tree table alone.
// Every figure is the median of N timed runs of at least MS milliseconds; the
// three readers take turns run by run, and a ratio is the median of the
// per-run ratios, so that a change in the machine's load falls on all alike.
#include "kelpix.h"
#include "kelpix_dom.h"
#include "klp_lexer.h"

#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

// ---- heap counting ------------------------------------------------------------

// While `g_counting` is set, every allocation and release of the process is
// counted: blocks and their usable bytes (malloc_usable_size). glibc adds an
// 8-byte header to each block, so the heap a block occupies is its usable
// size plus 8.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);
extern "C" void *__libc_memalign(size_t, size_t);

namespace {
bool g_counting = false;
long long g_blocks = 0, g_usable = 0;

void count_in(void *p) {
    if (g_counting && p != nullptr) {
        ++g_blocks;
        g_usable += static_cast<long long>(malloc_usable_size(p));
    }
}
void count_out(void *p) {
    if (g_counting && p != nullptr) {
        --g_blocks;
        g_usable -= static_cast<long long>(malloc_usable_size(p));
    }
}
}  // namespace

extern "C" {
void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    count_in(p);
    return p;
}
void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    count_in(p);
    return p;
}
void *realloc(void *old, size_t n) {
    count_out(old);
    void *p = __libc_realloc(old, n);
    count_in(p != nullptr ? p : (n == 0 ? nullptr : old));
    return p;
}
void free(void *p) {
    count_out(p);
    __libc_free(p);
}
// The tree's arenas take page-aligned blocks.
int posix_memalign(void **out, size_t align, size_t n) {
    if (align < sizeof(void *) || (align & (align - 1)) != 0) return EINVAL;
    void *p = __libc_memalign(align, n);
    if (p == nullptr) return ENOMEM;
    count_in(p);
    *out = p;
    return 0;
}
void *aligned_alloc(size_t align, size_t n) {
    void *p = __libc_memalign(align, n);
    count_in(p);
    return p;
}
}

namespace {

// ---- payloads ------------------------------------------------------------

// One payload in both notations and the number of assignments it holds.
struct Payload {
    const char *name;
    std::string kelpix, json;
    size_t assignments = 0;
};

// Appends assignments while they fit: `one` writes assignment i in both
// notations and returns its assignment count; the kelpix text must stay
// below size - 1 bytes.
void fill_flat(Payload &p, size_t size, const std::function<void(unsigned, std::string &, std::string &)> &one) {
    p.json = "{";
    for (unsigned i = 0;; ++i) {
        std::string k, j;
        one(i, k, j);
        if (k.size() >= size - 1 - p.kelpix.size()) break;
        p.kelpix += k;
        if (i) p.json += ',';
        p.json += j;
        ++p.assignments;
    }
    p.json += "}";
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

Payload scalars(size_t size) {
    static const long long ints[] = {0, 42, -17, 1000000, 255, 9999};
    static const char *const words[] = {"hello", "world", "test", "value", "key", "data"};
    Payload p{"scalars", {}, {}};
    fill_flat(p, size, [](unsigned i, std::string &k, std::string &j) {
        switch (i % 4) {
            case 0:
            case 1:
                k = fmt(".k%u=%lld;\n", i, ints[i % 6]);
                j = fmt("\"k%u\":%lld", i, ints[i % 6]);
                break;
            case 2:
                k = fmt(".k%u=\"%s\";\n", i, words[i % 6]);
                j = fmt("\"k%u\":\"%s\"", i, words[i % 6]);
                break;
            default:
                k = fmt(".k%u=true;\n", i);
                j = fmt("\"k%u\":true", i);
                break;
        }
    });
    return p;
}

Payload typed(size_t size) {
    static const unsigned u8[] = {0, 1, 42, 127, 200, 255};
    static const unsigned u16[] = {0, 1, 100, 1000, 32767, 65535};
    static const unsigned u32[] = {0, 1, 999, 65536, 2147483648u, 4294967295u};
    static const int s16[] = {-32768, -100, -1, 0, 100, 32767};
    static const double fl[] = {3.14, -1.5, 2.71828, 10000000000.0, 0.5, -0.5};
    static const char *const str[] = {"text", "data", "value", "name", "label", "x"};
    Payload p{"typed", {}, {}};
    fill_flat(p, size, [](unsigned i, std::string &k, std::string &j) {
        const unsigned c = i % 7, n = (i / 7) % 6;
        switch (c) {
            case 0: k = fmt(".k%u=<uint:8>%u;\n", i, u8[n]), j = fmt("\"k%u\":%u", i, u8[n]); break;
            case 1: k = fmt(".k%u=<uint:16>%u;\n", i, u16[n]), j = fmt("\"k%u\":%u", i, u16[n]); break;
            case 2: k = fmt(".k%u=<uint:32>%u;\n", i, u32[n]), j = fmt("\"k%u\":%u", i, u32[n]); break;
            case 3: k = fmt(".k%u=<sint:16>%d;\n", i, s16[n]), j = fmt("\"k%u\":%d", i, s16[n]); break;
            case 4: k = fmt(".k%u=<float:32>%.17g;\n", i, fl[n]), j = fmt("\"k%u\":%.17g", i, fl[n]); break;
            case 5: k = fmt(".k%u=<float:64>%.17g;\n", i, fl[n]), j = fmt("\"k%u\":%.17g", i, fl[n]); break;
            default: k = fmt(".k%u=<utf8>\"%s\";\n", i, str[n]), j = fmt("\"k%u\":\"%s\"", i, str[n]); break;
        }
    });
    return p;
}

// Structs nested in batches of 16, each a member of the one before it.
Payload structs(size_t size) {
    Payload p{"structs", {}, {}};
    std::string json_batches;
    size_t n = 0;
    bool first_batch = true;
    for (bool more = true; more;) {
        unsigned open = 0;
        std::string jb;
        while (open < 16) {
            const std::string s = fmt(".s%zu={.a=%zu;.b=%zu;.c=%zu;", n, n, n + 1, n + 2);
            if (p.kelpix.size() + s.size() + 3 * (open + 1) > size) {
                more = false;
                break;
            }
            p.kelpix += s;
            jb += fmt("\"s%zu\":{\"a\":%zu,\"b\":%zu,\"c\":%zu,", n, n, n + 1, n + 2);
            ++open;
            ++n;
            p.assignments += 4;
        }
        if (open == 0) break;
        for (unsigned k = 0; k < open; ++k) p.kelpix += "};\n";
        jb.pop_back();  // the innermost struct's trailing ','
        for (unsigned k = 0; k < open; ++k) jb += "}";
        if (!first_batch) json_batches += ',';
        json_batches += jb;
        first_batch = false;
    }
    p.json = "{" + json_batches + "}";
    return p;
}

Payload arrays(size_t size) {
    Payload p{"arrays", {}, {}};
    p.json = "{";
    for (size_t i = 0;; ++i) {
        const std::string head = fmt(".a%zu=[", i);
        if (p.kelpix.size() + head.size() + 240 > size) break;
        p.kelpix += head;
        if (i) p.json += ',';
        p.json += fmt("\"a%zu\":[", i);
        for (int row = 0; row < 8; ++row) {
            if (row) p.kelpix += "]/[", p.json += ',';
            p.kelpix += "42,0,100,999,7";
            p.json += "[42,0,100,999,7]";
        }
        p.kelpix += "];\n";
        p.json += "]";
        ++p.assignments;
    }
    p.json += "}";
    return p;
}

Payload units(size_t size) {
    struct Tpl {
        const char *head;
        bool integer;
        double value;
    };
    static const Tpl t[] = {{"<float:64,m/s>", false, 9.81},    {"<float:64,k~g\xC2\xB7m/s\xC2\xB2>", false, 9.81},
                            {"<float:64,k~J>", false, 5400},    {"<uint:64,Gi~B>", true, 0},
                            {"<float:64,K>", false, 300},       {"<uint:64,Mi~b>", true, 0},
                            {"<float:64,m/s\xC2\xB2>", false, 9.81}, {"<float:64,k~Pa>", false, 101.325},
                            {"<float:64,k~g/m\xC2\xB3>", false, 7800}, {"<float:64,m*s>", false, 9.81},
                            {"<uint:32,no_unit>", true, 42},    {"<float:64,V/m>", false, 150}};
    Payload p{"units", {}, {}};
    fill_flat(p, size, [](unsigned i, std::string &k, std::string &j) {
        const Tpl &x = t[i % 12];
        const std::string v =
            x.integer ? fmt("%llu", static_cast<unsigned long long>(x.value)) : fmt("%.17g", x.value);
        k = fmt(".k%u=%s%s;\n", i, x.head, v.c_str());
        j = fmt("\"k%u\":%s", i, v.c_str());
    });
    return p;
}

Payload mixed(size_t size) {
    static const char sample[] =
        ".system={\n.host=\"sample-01\";\n.port=<uint:16>8080;\n.limits={\n.timeout=<float:64,s>30;\n"
        ".max_payload=<uint:64,Mi~B>16;\n};\n};\n.sensors=[\n"
        "{.name=\"temp\";.value=<float:64,\xC2\xB0" "C>23.5;.precision=<float:32>0.1;},\n"
        "{.name=\"pressure\";.value=<float:64,k~Pa>101.3;}\n];\n"
        ".matrix=[1,2,3,4]/[5,6,7,8]/[9,10,11,12];\n.count=<uint:32>42;\n.name=<utf8>\"test object\";\n"
        ".ratio=0.95;\n.flags=[true,false,true,false];\n";
    static const char json[] =
        "{\"system\":{\"host\":\"sample-01\",\"port\":8080,\"limits\":{\"timeout\":30,\"max_payload\":16}},"
        "\"sensors\":[{\"name\":\"temp\",\"value\":23.5,\"precision\":0.1},{\"name\":\"pressure\",\"value\":101.3}],"
        "\"matrix\":[[1,2,3,4],[5,6,7,8],[9,10,11,12]],\"count\":42,\"name\":\"test object\",\"ratio\":0.95,"
        "\"flags\":[true,false,true,false]}";
    static_assert(sizeof sample - 1 == 386, "the mixed sample");
    Payload p{"mixed", {}, {}};
    // The JSON side is an array of one object per sample (a document has one
    // key of each name).
    p.json = "[";
    while (p.kelpix.size() + 386 < size) {
        p.kelpix += sample;
        if (p.assignments) p.json += ',';
        p.json += json;
        p.assignments += 13;
    }
    p.json += "]";
    return p;
}

// Strings of 1 to 4 KiB, mostly ASCII with some two-, three- and four-byte
// characters.
Payload strings(size_t size) {
    static const char *const multi[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3\xBC"};
    std::mt19937 rng(7);
    Payload p{"strings", {}, {}};
    p.json = "{";
    for (unsigned i = 0; p.kelpix.size() < size; ++i) {
        const size_t len = 1024 + rng() % 3072;
        std::string s;
        while (s.size() < len) {
            if (rng() % 64 == 0)
                s += multi[rng() % 4];
            else
                s += static_cast<char>("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ,.0123456789"[rng() % 49]);
        }
        p.kelpix += fmt(".s%u=\"", i) + s + "\";\n";
        if (i) p.json += ',';
        p.json += fmt("\"s%u\":\"", i) + s + "\"";
        ++p.assignments;
    }
    p.json += "}";
    return p;
}

// ---- readers -----------------------------------------------------------------

bool accept(void *, klpx_event_t, const klpx_data_t *) { return true; }

struct KelpixRead {
    klpx_reader_t *r = klpx_reader_create();
    ~KelpixRead() { klpx_reader_destroy(r); }
    bool operator()(const std::string &doc) {
        klpx_read_flags_t f{};
        f.on_verified = accept;
        return klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f) && klpx_read(r);
    }
};

struct NullHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NullHandler> {
    bool Default() { return true; }
};

struct RapidRead {
    bool operator()(const std::string &doc) {
        rapidjson::Reader reader;
        rapidjson::StringStream ss(doc.c_str());
        NullHandler h;
        return !reader.Parse(ss, h).IsError();
    }
};

struct SimdRead {
    simdjson::dom::parser parser;
    simdjson::padded_string padded;
    explicit SimdRead(const std::string &doc) : padded(doc) {}
    bool operator()(const std::string &) { return parser.parse(padded).error() == simdjson::SUCCESS; }
};

// ---- timing ---------------------------------------------------------------------

// The thread's CPU time, so that other work on a shared machine counts less.
struct thread_clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<thread_clock>;
    static time_point now() {
        timespec ts;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(static_cast<rep>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
    }
};

struct Settings {
    size_t size = 1 << 20;
    int runs = 7;
    double min_ms = 60;
};

// Three reads before timing; a failed one ends the program with its error.
template <class Read>
void warm_up(Read &read, const std::string &doc) {
    for (int i = 0; i < 3; ++i)
        if (!read(doc)) {
            std::fprintf(stderr, "bench_peers: a read failed\n");
            if constexpr (std::is_same_v<Read, KelpixRead>)
                std::fprintf(stderr, "%s at line %llu column %llu\n", klp_error_to_string(klpx_reader_get_error(read.r)),
                             static_cast<unsigned long long>(klpx_reader_get_error_line(read.r)),
                             static_cast<unsigned long long>(klpx_reader_get_error_column(read.r)));
            std::exit(1);
        }
}

// Reads per second of one timed run of at least min_ms.
template <class Read>
double timed_run(Read &read, const std::string &doc, const Settings &s) {
    using clock = thread_clock;
    size_t n = 0;
    const auto t0 = clock::now();
    double ms = 0;
    do {
        read(doc);
        ++n;
        ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    } while (ms < s.min_ms);
    return static_cast<double>(n) * 1000.0 / ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median reads per second over `runs` timed runs of at least min_ms each.
template <class Read>
double reads_per_second(Read &read, const std::string &doc, const Settings &s) {
    warm_up(read, doc);
    std::vector<double> rates;
    for (int run = 0; run < s.runs; ++run) rates.push_back(timed_run(read, doc, s));
    return median(rates);
}

// The three readers on one payload, their runs interleaved so that a change
// in the machine's load falls on all three alike: the median rate of each
// and the median of the per-run ratios.
struct Compared {
    double kelpix, rapid, simd, vs_rapid, vs_simd;
};

Compared compare(const Payload &p, const Settings &s) {
    KelpixRead k;
    RapidRead rj;
    SimdRead sd(p.json);
    warm_up(k, p.kelpix);
    warm_up(rj, p.json);
    warm_up(sd, p.json);
    std::vector<double> kr, rr, sr, vr, vs;
    for (int run = 0; run < s.runs; ++run) {
        kr.push_back(timed_run(k, p.kelpix, s));
        rr.push_back(timed_run(rj, p.json, s));
        sr.push_back(timed_run(sd, p.json, s));
        vr.push_back(kr.back() / rr.back());
        vs.push_back(kr.back() / sr.back());
    }
    return {median(kr), median(rr), median(sr), median(vr), median(vs)};
}


// ---- writers ----------------------------------------------------------------------

constexpr size_t kStatements = 200000;

// The statement shapes of the writer comparison.
enum class Shape { uint16, sint64, float64, string, boolean };

const char *shape_name(Shape s) {
    switch (s) {
        case Shape::uint16: return "uint:16";
        case Shape::sint64: return "sint:64";
        case Shape::float64: return "float:64";
        case Shape::string: return "string";
        case Shape::boolean: return "bool";
    }
    return "?";
}

// Keys k0 to k199999 and the values written under them, the same for both
// writers.
struct WriteInput {
    std::vector<std::string> keys;
    std::vector<uint64_t> u;
    std::vector<int64_t> i;
    std::vector<double> f;
    std::vector<bool> b;
    WriteInput() {
        std::mt19937_64 rng(45);
        std::uniform_real_distribution<double> real(-1e6, 1e6);
        for (size_t n = 0; n < kStatements; ++n) {
            keys.push_back(std::to_string(n).insert(0, 1, 'k'));
            u.push_back(rng() & 0xFFFF);
            i.push_back(static_cast<int64_t>(rng()));
            f.push_back(real(rng));
            b.push_back((rng() & 1) != 0);
        }
    }
};

// One document of kStatements statements through the typed writes, into a
// memory buffer of the writer's own.
struct KelpixWrite {
    const WriteInput &in;
    Shape shape;
    klpx_writer_t *w = klpx_writer_create();
    std::vector<char> buf = std::vector<char>(64u << 20);
    size_t bytes = 0;
    KelpixWrite(const WriteInput &i, Shape s) : in(i), shape(s) {}
    ~KelpixWrite() { klpx_writer_destroy(w); }
    KelpixWrite(const KelpixWrite &) = delete;
    KelpixWrite &operator=(const KelpixWrite &) = delete;
    bool operator()(const std::string &) {
        if (!klpx_open_write_mem(w, buf.data(), buf.size(), false, nullptr)) return false;
        bool ok = true;
        for (size_t n = 0; n < kStatements && ok; ++n) {
            const char *k = in.keys[n].c_str();
            switch (shape) {
                case Shape::uint16: ok = klpx_write_uint(w, k, 16, in.u[n]); break;
                case Shape::sint64: ok = klpx_write_sint(w, k, 64, in.i[n]); break;
                case Shape::float64: ok = klpx_write_float(w, k, 64, in.f[n]); break;
                case Shape::string: ok = klpx_write_string(w, k, "sensor-value"); break;
                case Shape::boolean: ok = klpx_write_bool(w, k, in.b[n]); break;
            }
        }
        ok = ok && klpx_write_finish(w);
        bytes = klpx_writer_bytes_written(w);
        return ok;
    }
};

// The same statements as one JSON object through RapidJSON's Writer; the
// buffer is kept from round to round, as kelpix keeps its memory.
struct RapidWrite {
    const WriteInput &in;
    Shape shape;
    rapidjson::StringBuffer sb;
    size_t bytes = 0;
    RapidWrite(const WriteInput &i, Shape s) : in(i), shape(s) {}
    bool operator()(const std::string &) {
        sb.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        bool ok = w.StartObject();
        for (size_t n = 0; n < kStatements && ok; ++n) {
            const std::string &k = in.keys[n];
            ok = w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
            switch (shape) {
                case Shape::uint16: ok = ok && w.Uint(static_cast<unsigned>(in.u[n])); break;
                case Shape::sint64: ok = ok && w.Int64(in.i[n]); break;
                case Shape::float64: ok = ok && w.Double(in.f[n]); break;
                case Shape::string: ok = ok && w.String("sensor-value", 12); break;
                case Shape::boolean: ok = ok && w.Bool(in.b[n]); break;
            }
        }
        ok = ok && w.EndObject();
        bytes = sb.GetSize();
        return ok;
    }
};

// Both writers on one shape, rounds interleaved: statements per second of
// each (medians) and the median of the per-round ratios.
struct WriteCompared {
    double kelpix, rapid, ratio;
    size_t kelpix_bytes, rapid_bytes;
};

WriteCompared compare_writers(const WriteInput &in, Shape shape, const Settings &s) {
    KelpixWrite k(in, shape);
    RapidWrite rj(in, shape);
    const std::string none;
    for (int i = 0; i < 3; ++i) {
        if (!k(none)) {
            std::fprintf(stderr, "bench_peers: the kelpix writer failed (%s) on %s\n",
                         klp_error_to_string(klpx_writer_get_error(k.w)), shape_name(shape));
            std::exit(1);
        }
        if (!rj(none)) {
            std::fprintf(stderr, "bench_peers: RapidJSON's writer failed on %s\n", shape_name(shape));
            std::exit(1);
        }
    }
    std::vector<double> kr, rr, ratio;
    for (int run = 0; run < s.runs; ++run) {
        kr.push_back(timed_run(k, none, s));
        rr.push_back(timed_run(rj, none, s));
        ratio.push_back(kr.back() / rr.back());
    }
    return {median(kr) * kStatements, median(rr) * kStatements, median(ratio), k.bytes, rj.bytes};
}

void compare_writers_table(const Settings &s, bool slow) {
    const WriteInput in;
    std::printf("kelpix writer%s against RapidJSON Writer<StringBuffer>; %zu statements of one shape, compact, to "
                "memory, median of %d interleaved rounds\n\n",
                slow ? " (fast paths off)" : "", kStatements, s.runs);
    std::printf("%-9s %12s %12s %9s %10s %10s\n", "statement", "klp stmt/s", "rj stmt/s", "vs rj", "klp bytes",
                "rj bytes");
    for (Shape shape : {Shape::uint16, Shape::sint64, Shape::float64, Shape::string, Shape::boolean}) {
        const WriteCompared c = compare_writers(in, shape, s);
        std::printf("%-9s %12.0f %12.0f %8.2fx %10zu %10zu\n", shape_name(shape), c.kelpix, c.rapid, c.ratio,
                    c.kelpix_bytes, c.rapid_bytes);
    }
}

// ---- document trees ---------------------------------------------------------

// Parses and destroys a tree, as a caller that reads a document and lets it
// go would.
struct TreeRead {
    bool operator()(const std::string &doc) {
        klp_dom_doc_t *d = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
        const bool ok = d != nullptr && klp_dom_doc_get_parse_error(d) == KLP_ERR_NONE;
        klp_dom_doc_destroy(d);
        return ok;
    }
};

struct RapidDom {
    [[gnu::noinline]] bool operator()(const std::string &doc) {
        rapidjson::Document d;
        d.Parse(doc.c_str());
        return !d.HasParseError();
    }
};

// The tree's nodes, and the bytes of its records: 48 per node, 16 per entry
// (of the document and of structs), 8 per array item pointer, keys and texts
// with their NUL, octets as they are (texts: the bytes of those last three).
struct TreeSize {
    size_t nodes = 0, records = 0, texts = 0;
};

void tree_size(const klp_dom_node_t *n, TreeSize &t) {
    ++t.nodes;
    t.records += 48;
    switch (klp_dom_node_type(n)) {
        case KLP_DOM_STRING:
        case KLP_DOM_SYMBOL:
        case KLP_DOM_REFERENCE:
            t.records += n->val.str.len + 1;
            t.texts += n->val.str.len + 1;
            break;
        case KLP_DOM_OCTETS:
            t.records += n->val.octets.len;
            t.texts += n->val.octets.len;
            break;
        case KLP_DOM_STRUCT:
            for (uint32_t i = 0; i < n->val.members.count; ++i) {
                const size_t key = std::strlen(n->val.members.entries[i].key) + 1;
                t.records += 16 + key;
                t.texts += key;
                tree_size(n->val.members.entries[i].value, t);
            }
            break;
        case KLP_DOM_ARRAY:
            for (uint32_t i = 0; i < n->val.arr.count; ++i) {
                t.records += 8;
                tree_size(n->val.arr.items[i], t);
            }
            break;
        default: break;
    }
}

TreeSize tree_size(const klp_dom_doc_t *d) {
    TreeSize t;
    for (uint32_t i = 0; i < d->count; ++i) {
        const size_t key = std::strlen(d->entries[i].key) + 1;
        t.records += 16 + key;
        t.texts += key;
        tree_size(d->entries[i].value, t);
    }
    return t;
}

// The memory traffic a tree cannot avoid, without the work: a fresh block of
// the tree's heap size written through (as the builder stores its records)
// and the records apart from keys and texts read back a 48-byte node at a
// time (as destroying reads every node, entry and item, a caller having
// been free to change any of them), then freed. How fast a machine does
// this bounds how fast any tree of those records can be built and
// destroyed.
struct MemoryPass {
    size_t bytes, read_back;
    [[gnu::noinline]] bool operator()(const std::string &) {
        auto *p = static_cast<uint64_t *>(std::malloc(bytes));
        if (p == nullptr) return false;
        const size_t words = bytes / 8, nodes = read_back / 48;
        for (size_t i = 0; i < words; ++i) p[i] = i;
        uint64_t sum = 0;
        for (size_t i = 0; i < nodes; ++i) sum += p[6 * i] + p[6 * i + 5];
        asm volatile("" : : "r"(sum));
        std::free(p);
        return true;
    }
};

// Heap held by what `make` builds and leaves alive until `drop`: blocks and
// bytes (usable bytes plus glibc's 8-byte header per block).
struct Held {
    long long blocks = 0, bytes = 0;
};

template <class Make, class Drop>
Held heap_held(Make make, Drop drop) {
    g_blocks = g_usable = 0;
    g_counting = true;
    auto *thing = make();
    const Held h{g_blocks, g_usable + 8 * g_blocks};
    drop(thing);
    g_counting = false;
    return h;
}

struct TreeRow {
    size_t nodes, records;
    double tree, rapid, ratio;  // values per second, and the median ratio of runs
    double bound;               // the memory pass's median rate against RapidJSON's
    Held tree_heap, rapid_heap;
};

TreeRow compare_trees(const Payload &p, const Settings &s) {
    klp_dom_doc_t *d = klp_dom_parse(p.kelpix.data(), static_cast<uint32_t>(p.kelpix.size()));
    const TreeSize size = tree_size(d);
    klp_dom_doc_destroy(d);
    // The tree's heap with the fast paths off, so that no block kept from
    // the timed trees serves it unseen.
    const bool fast = klp_lex_fast_paths();
    klp_lex_set_fast_paths(false);
    const Held th = heap_held([&] { return klp_dom_parse(p.kelpix.data(), static_cast<uint32_t>(p.kelpix.size())); },
                              [](klp_dom_doc_t *doc) { klp_dom_doc_destroy(doc); });
    klp_lex_set_fast_paths(fast);
    TreeRead t;
    RapidDom r;
    MemoryPass m{static_cast<size_t>(th.bytes), size.records - size.texts};
    warm_up(t, p.kelpix);
    warm_up(r, p.json);
    std::vector<double> tr, rr, ratio, mr;
    for (int run = 0; run < s.runs; ++run) {
        tr.push_back(timed_run(t, p.kelpix, s));
        rr.push_back(timed_run(r, p.json, s));
        ratio.push_back(tr.back() / rr.back());
    }
    // The memory pass after the timed runs, not among them: its large block
    // goes back to the system when freed, and the tree's next blocks would
    // then start on fresh pages.
    warm_up(m, p.kelpix);
    for (int run = 0; run < s.runs; ++run) mr.push_back(timed_run(m, p.kelpix, s));
    const Held rh = heap_held(
        [&] {
            auto *doc = new rapidjson::Document;
            doc->Parse(p.json.c_str());
            return doc;
        },
        [](rapidjson::Document *doc) { delete doc; });
    const double v = static_cast<double>(size.nodes);
    return {size.nodes, size.records, median(tr) * v, median(rr) * v, median(ratio), median(mr) / median(rr), th, rh};
}

void tree_table(const Settings &s) {
    const Payload payloads[] = {scalars(s.size), typed(s.size), structs(s.size),
                                arrays(s.size),  units(s.size), strings(s.size)};
    std::printf("document trees: klp_dom_parse against RapidJSON Document::Parse; %zu-byte payloads, median of %d "
                "interleaved runs\n(values: the tree's nodes; heap: bytes held by a finished tree or document, "
                "allocator headers included;\nrecords: 48 per node, 16 per entry, 8 per item pointer, keys and texts "
                "with NUL;\nbound: the passes per second of writing the tree's heap and reading its records but "
                "keys and texts back,\nagainst RapidJSON's documents per second: no tree of these records is built "
                "and destroyed faster)\n\n",
                s.size, s.runs);
    std::printf("%-8s %8s %11s %11s %7s %7s %10s %8s %10s %10s %7s %7s\n", "payload", "values", "tree val/s",
                "rj val/s", "vs rj", "bound", "tree heap", "blocks", "records", "rj heap", "/recs", "/rj");
    for (const Payload &p : payloads) {
        const TreeRow r = compare_trees(p, s);
        std::printf("%-8s %8zu %11.0f %11.0f %6.2fx %6.2fx %10lld %8lld %10zu %10lld %6.2fx %6.2fx\n", p.name, r.nodes,
                    r.tree, r.rapid, r.ratio, r.bound, r.tree_heap.bytes, r.tree_heap.blocks, r.records, r.rapid_heap.bytes,
                    static_cast<double>(r.tree_heap.bytes) / static_cast<double>(r.records),
                    static_cast<double>(r.tree_heap.bytes) / static_cast<double>(r.rapid_heap.bytes));
    }
}

// Builds trees of one payload alone (for profiling), or RapidJSON's
// documents of it (peer).
int tree_alone(const std::string &name, const Settings &s, bool peer) {
    const Payload all[] = {scalars(s.size), typed(s.size), structs(s.size),
                           arrays(s.size),  units(s.size), strings(s.size)};
    for (const Payload &p : all) {
        if (name != p.name) continue;
        klp_dom_doc_t *d = klp_dom_parse(p.kelpix.data(), static_cast<uint32_t>(p.kelpix.size()));
        const size_t nodes = tree_size(d).nodes;
        klp_dom_doc_destroy(d);
        if (peer) {
            RapidDom r;
            const double rr = reads_per_second(r, p.json, s);
            std::printf("%s RapidJSON document: %.0f values/s\n", p.name, rr * static_cast<double>(nodes));
            return 0;
        }
        TreeRead t;
        const double kr = reads_per_second(t, p.kelpix, s);
        std::printf("%s tree: %.1f MB/s, %.0f values/s\n", p.name, kr * static_cast<double>(p.kelpix.size()) / 1e6,
                    kr * static_cast<double>(nodes));
        return 0;
    }
    std::fprintf(stderr, "bench_peers: no payload named %s\n", name.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Settings s;
    bool slow = false, trees = false, peer = false;
    bool writer_only = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            s.size = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--runs" && i + 1 < argc) {
            s.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--min-ms" && i + 1 < argc) {
            s.min_ms = std::atof(argv[++i]);
        } else if (a == "--slow") {
            slow = true;
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--writer") {
            writer_only = true;
        } else if (a == "--trees") {
            trees = true;
        } else if (a == "--peer") {
            peer = true;
        } else {
            std::fprintf(stderr, "usage: bench_peers [--size BYTES] [--runs N] [--min-ms MS] [--slow] [--only NAME] "
                                 "[--writer] [--trees] [--peer]\n");
            return 2;
        }
    }
    klp_lex_set_fast_paths(!slow);
    if (writer_only) {
        compare_writers_table(s, slow);
        return 0;
    }
    if (trees && !only.empty()) return tree_alone(only, s, peer);
    if (trees) {
        tree_table(s);
        return 0;
    }
    if (!only.empty()) {
        const Payload all[] = {scalars(s.size), typed(s.size), structs(s.size), arrays(s.size),
                               units(s.size),   mixed(s.size), strings(s.size)};
        for (const Payload &p : all) {
            if (only != p.name) continue;
            KelpixRead k;
            const double kr = reads_per_second(k, p.kelpix, s);
            std::printf("%s: %.1f MB/s, %.0f assignments/s\n", p.name, kr * static_cast<double>(p.kelpix.size()) / 1e6,
                        kr * static_cast<double>(p.assignments));
            return 0;
        }
        std::fprintf(stderr, "bench_peers: no payload named %s\n", only.c_str());
        return 2;
    }
    const Payload payloads[] = {scalars(s.size), typed(s.size), structs(s.size),
                                arrays(s.size),  units(s.size), mixed(s.size)};
    std::printf("kelpix reader%s against RapidJSON SAX and simdjson DOM; %zu-byte payloads, median of %d interleaved runs\n\n",
                slow ? " (fast paths off)" : "", s.size, s.runs);
    std::printf("%-8s %8s %9s %11s %11s %11s %9s %9s\n", "payload", "assigns", "klp MB/s", "klp ass/s", "rj ass/s",
                "simd ass/s", "vs rj", "vs simd");
    for (const Payload &p : payloads) {
        const Compared c = compare(p, s);
        const double a = static_cast<double>(p.assignments);
        std::printf("%-8s %8zu %9.1f %11.0f %11.0f %11.0f %8.2fx %8.2fx\n", p.name, p.assignments,
                    c.kelpix * static_cast<double>(p.kelpix.size()) / 1e6, c.kelpix * a, c.rapid * a, c.simd * a,
                    c.vs_rapid, c.vs_simd);
    }
    const Payload str = strings(s.size);
    const Compared c = compare(str, s);
    std::printf("\nstring-heavy document (%zu bytes, %zu strings of 1-4 KiB): kelpix %.2f GB/s, RapidJSON %.2f GB/s, "
                "simdjson %.2f GB/s\n",
                str.kelpix.size(), str.assignments, c.kelpix * static_cast<double>(str.kelpix.size()) / 1e9,
                c.rapid * static_cast<double>(str.json.size()) / 1e9, c.simd * static_cast<double>(str.json.size()) / 1e9);
    std::printf("\n");
    compare_writers_table(s, slow);
    std::printf("\n");
    tree_table(s);
    return 0;
}
