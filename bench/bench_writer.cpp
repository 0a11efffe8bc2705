// Serializer throughput: the reader benchmark's documents are read once and
// their verified events recorded; each iteration re-serialises all of them
// through a fresh canonical observer into a memory or a callback sink, in
// compact or pretty mode. Reported as output bytes per second, events per
// second and, for comparison with the reader benchmark (bench_lexer), the
// source document's bytes per second.
#include "bench_payloads.h"
#include "kelpix.h"
#include "klp_fast_paths.h"
#include "klp_int.h"
#include "klp_writer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One verified event, compactly: its texts live in the recording's text
// block and its unit in the recording's unit list. Replaying fills one
// event data record per event, as a reader does.
struct Recorded {
    klpx_event_t ev;
    uint32_t token;
    value_type_spec_t type;
    uint32_t unit;  // index into Recording::units
    size_t data, frac, unit_source;  // offsets into Recording::text
    uint32_t data_len, frac_len, unit_source_len;
    bool has_frac, has_unit_source;
};

struct Recording {
    std::vector<Recorded> events;
    std::vector<value_unit_t> units{value_unit_t{}};
    std::string text;

    size_t keep(const char *p, uint32_t n) {
        const size_t at = text.size();
        text.append(p, n);
        return at;
    }
    uint32_t unit_index(const value_unit_t &u) {
        if (klp_unit_equal(u, units.back()) && u.num_components == units.back().num_components)
            return static_cast<uint32_t>(units.size() - 1);
        for (size_t i = 0; i < units.size(); ++i)
            if (u.num_components == units[i].num_components && klp_unit_equal(u, units[i]))
                return static_cast<uint32_t>(i);
        units.push_back(u);
        return static_cast<uint32_t>(units.size() - 1);
    }
};

bool record(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *rec = static_cast<Recording *>(ud);
    Recorded r{};
    r.ev = ev;
    r.token = d->token_type;
    r.type = d->type;
    r.unit = rec->unit_index(d->value_unit);
    r.data = rec->keep(d->data, d->length);
    r.data_len = d->length;
    r.has_frac = d->frac_data != nullptr;
    if (r.has_frac) r.frac = rec->keep(d->frac_data, r.frac_len = d->frac_length);
    r.has_unit_source = d->unit_source != nullptr;
    if (r.has_unit_source) r.unit_source = rec->keep(d->unit_source, r.unit_source_len = d->unit_source_length);
    rec->events.push_back(r);
    return true;
}

const Recording &events_of(int kind) {
    static Recording cache[9];
    Recording &rec = cache[kind];
    if (!rec.events.empty()) return rec;
    const std::string &doc = klpx_bench::doc_of(kind);
    klpx_read_flags_t f{};
    f.userdata = &rec;
    f.on_verified = record;
    klpx_reader_t *r = klpx_reader_create();
    if (!klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &f) || !klpx_read(r)) rec.events.clear();
    klpx_reader_destroy(r);
    return rec;
}

// Fills the record of one event; only the used unit components are copied,
// and components a previous event left behind are cleared.
void fill(klpx_data_t &d, const Recording &rec, const Recorded &e) {
    const value_unit_t &u = rec.units[e.unit];
    for (uint32_t i = u.num_components; i < d.value_unit.num_components && i < KLP_UNIT_MAX_COMPONENTS; ++i)
        d.value_unit.components[i] = value_unit_component_t{};
    d.value_unit.num_components = u.num_components;
    for (uint32_t i = 0; i < u.num_components && i < KLP_UNIT_MAX_COMPONENTS; ++i)
        d.value_unit.components[i] = u.components[i];
    const char *text = rec.text.data();
    d.token_type = e.token;
    d.type = e.type;
    d.data = text + e.data;
    d.length = e.data_len;
    d.frac_data = e.has_frac ? text + e.frac : nullptr;
    d.frac_length = e.frac_len;
    d.unit_source = e.has_unit_source ? text + e.unit_source : nullptr;
    d.unit_source_length = e.unit_source_len;
}

bool count_bytes(klpx_sink_t *s, const void *, uint32_t len) {
    *static_cast<uint64_t *>(klpx_sink_get_userdata(s)) += len;
    return true;
}

// Writes every event through a fresh observer into `mem` (a memory sink of
// its size) or, when mem is null, a callback sink that counts into `pushed`.
bool reserialize(const Recording &rec, bool pretty, bool versioned, uint16_t major, uint16_t minor,
                 std::string *mem, uint64_t &pushed) {
    klpx_sink_t sink;
    if (mem) {
        klpx_sink_to_mem(&sink, mem->data(), mem->size());
    } else {
        klpx_sink_to_callback(&sink, count_bytes, nullptr, &pushed);
    }
    klpx_canon_observer_t *o = klpx_canon_observer_create(&sink, pretty);
    if (o == nullptr) return false;
    if (versioned) klpx_canon_observer_set_version(o, major, minor);
    bool ok = true;
    klpx_data_t d{};
    for (const Recorded &e : rec.events) {
        fill(d, rec, e);
        ok = klpx_canon_observer_on_event(o, e.ev, &d) && ok;
    }
    ok = klpx_canon_observer_finish(o) && ok;
    klpx_canon_observer_destroy(o);
    return ok;
}

// Arguments: document kind, sink (0 memory, 1 callback), pretty (0, 1).
void BM_Reserialize(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    const bool callback = state.range(1) != 0;
    const bool pretty = state.range(2) != 0;
    const Recording &rec = events_of(kind);
    if (rec.events.empty()) {
        state.SkipWithError("the document did not read");
        return;
    }
    uint16_t major = 0, minor = 0;
    const std::string &doc = klpx_bench::doc_of(kind);
    const bool versioned = klpx_peek_version(doc.data(), doc.size(), &major, &minor);
    // One untimed pass measures the output; the memory sink gets room for it.
    uint64_t produced = 0;
    if (!reserialize(rec, pretty, versioned, major, minor, nullptr, produced)) {
        state.SkipWithError("the observer refused an event");
        return;
    }
    std::string out(produced, '\0');
    for (auto _ : state) {
        uint64_t pushed = 0;
        if (!reserialize(rec, pretty, versioned, major, minor, callback ? nullptr : &out, pushed)) {
            state.SkipWithError("the observer refused an event");
            break;
        }
    }
    benchmark::DoNotOptimize(out.data());
    const double iters = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(iters * static_cast<double>(produced)));
    state.counters["events/s"] =
        benchmark::Counter(iters * static_cast<double>(rec.events.size()), benchmark::Counter::kIsRate);
    state.counters["source_bytes/s"] = benchmark::Counter(iters * static_cast<double>(doc.size()),
                                                          benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

// Document kinds as in bench_lexer: 0 scalars, 1 strings, 2 arrays,
// 3 structs, 4 octets, 5 annotated values, 6 typed, 7 units, 8 mixed.
BENCHMARK(BM_Reserialize)
    ->ArgNames({"doc", "callback", "pretty"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The same events through a writer: every event checked, then written
// (klpx_write_event), with the writer opened and finished inside each
// iteration. Flag words 0 (spellings verbatim) and 5 (reduced units,
// canonical annotations).
bool write_through(klpx_writer_t *w, const Recording &rec, bool versioned, uint16_t major, uint16_t minor,
                   klp_unit_flags_t flags, std::string &out, uint64_t *produced) {
    klpx_write_flags_t f{};
    f.unit_flags = flags;
    if (!klpx_open_write_mem(w, out.data(), out.size(), false, &f)) return false;
    if (versioned && !klpx_write_version(w, major, minor)) return false;
    klpx_data_t d{};
    for (const Recorded &e : rec.events) {
        fill(d, rec, e);
        if (!klpx_write_event(w, e.ev, &d)) return false;
    }
    if (!klpx_write_finish(w)) return false;
    if (produced) *produced = klpx_writer_bytes_written(w);
    return true;
}

// Arguments: document kind, flag word.
void BM_Write(benchmark::State &state) {
    const int kind = static_cast<int>(state.range(0));
    const auto flags = static_cast<klp_unit_flags_t>(state.range(1));
    const Recording &rec = events_of(kind);
    klpx_writer_t *w = klpx_writer_create();
    if (rec.events.empty() || w == nullptr) {
        state.SkipWithError("the document did not read");
        klpx_writer_destroy(w);
        return;
    }
    uint16_t major = 0, minor = 0;
    const std::string &doc = klpx_bench::doc_of(kind);
    const bool versioned = klpx_peek_version(doc.data(), doc.size(), &major, &minor);
    std::string out(4 * doc.size() + (1 << 20), '\0');
    uint64_t produced = 0;
    if (!write_through(w, rec, versioned, major, minor, flags, out, &produced)) {
        state.SkipWithError(klp_error_to_string(klpx_writer_get_error(w)));
        klpx_writer_destroy(w);
        return;
    }
    for (auto _ : state) {
        if (!write_through(w, rec, versioned, major, minor, flags, out, nullptr)) {
            state.SkipWithError("the writer refused an event");
            break;
        }
    }
    klpx_writer_destroy(w);
    benchmark::DoNotOptimize(out.data());
    const double iters = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(iters * static_cast<double>(produced)));
    state.counters["events/s"] =
        benchmark::Counter(iters * static_cast<double>(rec.events.size()), benchmark::Counter::kIsRate);
    state.counters["source_bytes/s"] = benchmark::Counter(iters * static_cast<double>(doc.size()),
                                                          benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

BENCHMARK(BM_Write)
    ->ArgNames({"doc", "flags"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 5}})
    ->Unit(benchmark::kMillisecond);

// Values with the caller's unit spellings (flag word 0): one spelling for
// every value, or two units alternating (a pretty-printed document with
// mixed units). Accepted spellings are cached, so both cost about the same.
void BM_WriteSpellings(benchmark::State &state) {
    const bool alternating = state.range(0) != 0;
    struct Spelling {
        const char *text;
        value_unit_t unit;
    };
    bool ok = false;
    const Spelling spellings[2] = {{"m*s^-2", klp_parse_unit("m/s^2", &ok)}, {"k~g*m^2", klp_parse_unit("k~g*m^2", &ok)}};
    constexpr int kValues = 20000;
    std::string out(kValues * 32, '\0');
    klpx_writer_t *w = klpx_writer_create();
    uint64_t produced = 0;
    for (auto _ : state) {
        ok = klpx_open_write_mem(w, out.data(), out.size(), false, nullptr);
        for (int i = 0; i < kValues && ok; ++i) {
            const Spelling &s = spellings[alternating ? i & 1 : 0];
            klpx_data_t d{};
            d.data = "v";
            d.length = 1;
            ok = klpx_write_event(w, KLPX_EV_ASSIGN_START, &d);
            d.token_type = KLP_TOKEN_NUMBER;
            d.data = "12.5";
            d.length = 4;
            d.value_unit = s.unit;
            d.unit_source = s.text;
            d.unit_source_length = static_cast<uint32_t>(std::strlen(s.text));
            ok = ok && klpx_write_event(w, KLPX_EV_DATA, &d);
        }
        ok = ok && klpx_write_finish(w);
        if (!ok) {
            state.SkipWithError(klp_error_to_string(klpx_writer_get_error(w)));
            break;
        }
        produced = klpx_writer_bytes_written(w);
    }
    klpx_writer_destroy(w);
    const double iters = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(iters * static_cast<double>(produced)));
    state.counters["values/s"] = benchmark::Counter(iters * kValues, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WriteSpellings)->ArgNames({"alternating"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Opening, writing one statement and finishing: what a writer costs per
// document when documents are small.
void BM_WriteSmallDocument(benchmark::State &state) {
    klpx_writer_t *w = klpx_writer_create();
    char out[64];
    klpx_data_t k{}, v{};
    k.data = "k";
    k.length = 1;
    v.token_type = KLP_TOKEN_NUMBER;
    v.data = "1";
    v.length = 1;
    for (auto _ : state) {
        const bool ok = klpx_open_write_mem(w, out, sizeof out, false, nullptr) &&
                        klpx_write_event(w, KLPX_EV_ASSIGN_START, &k) && klpx_write_event(w, KLPX_EV_DATA, &v) &&
                        klpx_write_finish(w);
        if (!ok) {
            state.SkipWithError("the writer refused");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    klpx_writer_destroy(w);
}

BENCHMARK(BM_WriteSmallDocument);

// Typed writes, one assignment per call, 1000 calls per document into a
// memory sink: uint, sint, float (binary64 through the fast path and through
// the general printer), a big integer, and a uint with a unit under flag
// words 0 and 5. Reported as calls per second.
enum TypedKind { T_UINT, T_SINT, T_FLOAT, T_FLOAT_GENERAL, T_KLPI, T_UNIT0, T_UNIT5 };

void BM_TypedWrite(benchmark::State &state) {
    const auto kind = static_cast<TypedKind>(state.range(0));
    constexpr int kCalls = 1000;
    std::string out(kCalls * 64 + 64, '\0');
    klpx_writer_t *w = klpx_writer_create();
    klpx_write_flags_t f{};
    f.unit_flags = kind == T_UNIT5 ? 5 : 0;
    klp_int_t *n = klp_int_alloc();
    klp_int_from_str(n, "-1234567890123456789", 10);
    bool ok_unit = false;
    const value_unit_t unit = klp_parse_unit("k~m/h", &ok_unit);
    double x = 0.1;
    uint64_t u = 88172645463325252u;
    const bool fast_before = klpi::fast_paths_on();
    if (kind == T_FLOAT_GENERAL) klpi::set_fast_paths(false);
    for (auto _ : state) {
        bool ok = klpx_open_write_mem(w, out.data(), out.size(), false, &f);
        for (int i = 0; ok && i < kCalls; ++i) {
            u ^= u << 13;
            u ^= u >> 7;
            u ^= u << 17;
            switch (kind) {
                case T_UINT: ok = klpx_write_uint(w, "count", 64, u); break;
                case T_SINT: ok = klpx_write_sint(w, "delta", 64, static_cast<int64_t>(u)); break;
                case T_FLOAT:
                case T_FLOAT_GENERAL:
                    x = static_cast<double>(u >> 11) * 0x1p-40;
                    ok = klpx_write_float(w, "value", 64, x);
                    break;
                case T_KLPI: ok = klpx_write_klpi(w, "big", n, 0, 10); break;
                case T_UNIT0:
                case T_UNIT5: ok = klpx_write_uint_unit(w, "speed", 64, u >> 20, unit); break;
            }
        }
        if (!ok || !klpx_write_finish(w)) {
            state.SkipWithError("the writer refused");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    klpi::set_fast_paths(fast_before);
    klp_int_free(n);
    klpx_writer_destroy(w);
    state.counters["calls/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCalls, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_TypedWrite)
    ->ArgNames({"kind"})
    ->Arg(T_UINT)
    ->Arg(T_SINT)
    ->Arg(T_FLOAT)
    ->Arg(T_FLOAT_GENERAL)
    ->Arg(T_KLPI)
    ->Arg(T_UNIT0)
    ->Arg(T_UNIT5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
