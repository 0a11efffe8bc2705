// Reader throughput on generated documents of one kind each: a fresh read
// of a memory buffer per iteration, without callbacks (lexer and checks
// alone), with only on_verified, and with both event callbacks. Reported as
// bytes per second.
#include "kelpix.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr size_t kTarget = 4 << 20;

std::string scalars() {
    std::string d = "#!kelpix 1.2\n";
    for (int i = 0; d.size() < kTarget; ++i) {
        d += ".value_" + std::to_string(i) + " = " + std::to_string(i * 7919) + ";\n";
        d += ".f" + std::to_string(i) + "=-" + std::to_string(i) + ".25e-3 m/s;\n";
    }
    return d;
}

std::string strings() {
    std::string d;
    for (int i = 0; d.size() < kTarget; ++i)
        d += ".s" + std::to_string(i) + "=\"The quick brown fox jumps over the lazy dog \xC3\xA9\xF0\x9F\x98\x80 " +
             std::to_string(i) + "\";\n";
    return d;
}

std::string arrays() {
    std::string d;
    for (int i = 0; d.size() < kTarget; ++i) {
        d += ".a" + std::to_string(i) + "=[";
        for (int k = 0; k < 16; ++k) d += (k ? ", " : "") + std::to_string(k * i);
        d += "]/[";
        for (int k = 0; k < 16; ++k) d += (k ? ", " : "") + std::to_string(k + i);
        d += "];\n";
    }
    return d;
}

std::string structs() {
    std::string d;
    for (int i = 0; d.size() < kTarget; ++i)
        d += ".rec" + std::to_string(i) + "={ .id=" + std::to_string(i) +
             "; .name=\"item\"; .pos={.x=1.5; .y=-2.5;}; .tag=alpha; # note\n};\n";
    return d;
}

std::string annotated() {
    std::string d = "#!kelpix 1.2\n";
    for (int i = 0; d.size() < kTarget; ++i) {
        d += ".t" + std::to_string(i) + "=<uint:32>" + std::to_string(i) + ";";
        d += ".v" + std::to_string(i) + "=<float:64,k~m/s^2>[" + std::to_string(i) + ".5, -1.25e3];";
        d += ".p" + std::to_string(i) + "=" + std::to_string(i) + ".99 $EUR;\n";
    }
    return d;
}

std::string octets() {
    std::string d;
    for (int i = 0; d.size() < kTarget; ++i) {
        d += ".o" + std::to_string(i) + "=";
        d += '\0';
        for (int c = 0; c < 4; ++c) {
            d += '\x01';
            d += '\x00';
            d += '\x10';  // 4096 bytes
            d += std::string(4096, static_cast<char>(c + i));
        }
        d += '\0';
        d += ";\n";
    }
    return d;
}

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

const std::string &doc_of(int kind) {
    static const std::string docs[] = {scalars(), strings(), arrays(), structs(), octets(), annotated()};
    return docs[kind];
}

void BM_Read(benchmark::State &s) { run(s, doc_of(static_cast<int>(s.range(0))), static_cast<Listeners>(s.range(1))); }

// Arguments: document kind (0 scalars, 1 strings, 2 arrays, 3 structs,
// 4 octets, 5 annotated values) and listeners (0 none, 1 on_verified, 2 both).
BENCHMARK(BM_Read)
    ->ArgNames({"doc", "listeners"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
