// Reading documents into trees: klp_dom_parse (reader, builder and checks)
// against the reader alone with an on_verified listener, on the reader
// benchmark's documents, in bytes and nodes per second; and the checks on
// a chain of arrays of structs nested as deep as a parse allows.
#include "bench_payloads.h"
#include "kelpix.h"
#include "kelpix_dom.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using klpx_bench::doc_of;

uint64_t count_nodes(const klp_dom_node_t *n) {
    if (n == nullptr) return 0;
    uint64_t c = 1;
    if (n->type == KLP_DOM_STRUCT)
        for (uint32_t i = 0; i < n->val.members.count; ++i) c += count_nodes(n->val.members.entries[i].value);
    if (n->type == KLP_DOM_ARRAY)
        for (uint32_t i = 0; i < n->val.arr.count; ++i) c += count_nodes(n->val.arr.items[i]);
    return c;
}

uint64_t count_nodes(const klp_dom_doc_t *d) {
    uint64_t c = 0;
    for (uint32_t i = 0; i < d->count; ++i) c += count_nodes(d->entries[i].value);
    return c;
}

void report(benchmark::State &state, const std::string &doc, uint64_t nodes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.counters["nodes"] = benchmark::Counter(static_cast<double>(nodes) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void parse_doc(benchmark::State &state, const std::string &doc) {
    uint64_t nodes = 0;
    for (auto _ : state) {
        klp_dom_doc_t *d = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
        if (d == nullptr) {
            state.SkipWithError("no memory");
            break;
        }
        if (nodes == 0) nodes = count_nodes(d);
        klp_dom_doc_destroy(d);
    }
    report(state, doc, nodes);
}

bool count_event(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *n = static_cast<uint64_t *>(ud);
    *n += static_cast<uint64_t>(ev) + d->length + d->type.family;
    return true;
}

// The reader as the parse runs it (nesting limits 255), with a listener in
// place of the builder. (The mixed document repeats its keys: its parse
// ends with duplicate_struct_key after the top-level key check.)
void read_doc(benchmark::State &state, const std::string &doc) {
    uint64_t seen = 0;
    klpx_read_flags_t flags{};
    flags.userdata = &seen;
    flags.on_verified = count_event;
    flags.max_struct_nesting = 255;
    flags.max_array_nesting = 255;
    klpx_reader_t *r = klpx_reader_create();
    for (auto _ : state) {
        if (!klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &flags) || !klpx_read(r)) {
            state.SkipWithError(klp_error_to_string(klpx_reader_get_error(r)));
            break;
        }
    }
    benchmark::DoNotOptimize(seen);
    klpx_reader_destroy(r);
    klp_dom_doc_t *d = klp_dom_parse(doc.data(), static_cast<uint32_t>(doc.size()));
    report(state, doc, d != nullptr ? count_nodes(d) : 0);
    klp_dom_doc_destroy(d);
}

// [{.a=[{.a=...[1]...}]}] nested `levels` times, repeated to about 1 MiB.
const std::string &chain_doc() {
    static const std::string doc = [] {
        const int levels = 250;
        std::string one;
        for (int i = 0; i < levels; ++i) one += "[{.a=";
        one += "[1,2,3]";
        for (int i = 0; i < levels; ++i) one += ";}]";
        std::string d;
        for (int k = 0; d.size() < (1u << 20); ++k) d += ".c" + std::to_string(k) + "=" + one + ";\n";
        return d;
    }();
    return doc;
}

void BM_Parse(benchmark::State &s) { parse_doc(s, doc_of(static_cast<int>(s.range(0)))); }
void BM_Reader(benchmark::State &s) { read_doc(s, doc_of(static_cast<int>(s.range(0)))); }
void BM_ParseChain(benchmark::State &s) { parse_doc(s, chain_doc()); }
void BM_ReaderChain(benchmark::State &s) { read_doc(s, chain_doc()); }

// Argument: document kind (0 scalars, 1 strings, 2 arrays, 3 structs,
// 4 octets, 5 annotated values, 6 typed, 7 units, 8 mixed).
BENCHMARK(BM_Parse)->ArgName("doc")->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reader)->ArgName("doc")->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderChain)->Unit(benchmark::kMillisecond);

}  // namespace
