// Reader throughput on generated documents of one kind each: a fresh read
// of a memory buffer per iteration, without callbacks (lexer and checks
// alone), with only on_verified, and with both event callbacks. Reported as
// bytes per second.
#include "bench_payloads.h"
#include "kelpix.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using klpx_bench::doc_of;

enum class Listeners { none, verified, both };

// A listener that looks at every record the way a consumer would.
bool count_event(void *ud, klpx_event_t ev, const klpx_data_t *d) {
    auto *n = static_cast<uint64_t *>(ud);
    *n += static_cast<uint64_t>(ev) + d->length + d->type.family;
    return true;
}

void run(benchmark::State &state, const std::string &doc, Listeners listeners) {
    uint64_t seen = 0;
    klpx_read_flags_t flags{};
    flags.userdata = &seen;
    if (listeners != Listeners::none) flags.on_verified = count_event;
    if (listeners == Listeners::both) flags.on_unverified = count_event;
    klpx_reader_t *r = klpx_reader_create();
    for (auto _ : state) {
        if (!klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, &flags) || !klpx_read(r)) {
            state.SkipWithError(klp_error_to_string(klpx_reader_get_error(r)));
            break;
        }
    }
    benchmark::DoNotOptimize(seen);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    klpx_reader_destroy(r);
}

void BM_Read(benchmark::State &s) { run(s, doc_of(static_cast<int>(s.range(0))), static_cast<Listeners>(s.range(1))); }

// Arguments: document kind (0 scalars, 1 strings, 2 arrays, 3 structs,
// 4 octets, 5 annotated values, 6 typed, 7 units, 8 mixed) and listeners (0 none, 1 on_verified, 2 both).
BENCHMARK(BM_Read)
    ->ArgNames({"doc", "listeners"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
