// Lexer throughput on generated documents of one kind each: a fresh read of
// a memory buffer per iteration, without callbacks. Reported as bytes per
// second.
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

void run(benchmark::State &state, const std::string &doc) {
    klpx_reader_t *r = klpx_reader_create();
    for (auto _ : state) {
        if (!klpx_open_read_mem(r, doc.data(), doc.size(), nullptr, 0, nullptr) || !klpx_read(r)) {
            state.SkipWithError(klp_error_to_string(klpx_reader_get_error(r)));
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    klpx_reader_destroy(r);
}

void BM_LexScalars(benchmark::State &s) { static const std::string d = scalars(); run(s, d); }
void BM_LexStrings(benchmark::State &s) { static const std::string d = strings(); run(s, d); }
void BM_LexArrays(benchmark::State &s) { static const std::string d = arrays(); run(s, d); }
void BM_LexStructs(benchmark::State &s) { static const std::string d = structs(); run(s, d); }
void BM_LexOctets(benchmark::State &s) { static const std::string d = octets(); run(s, d); }

BENCHMARK(BM_LexScalars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexArrays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexStructs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexOctets)->Unit(benchmark::kMillisecond);

}  // namespace
