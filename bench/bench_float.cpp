// Reading and printing binary64 values: this library against
// std::from_chars and std::to_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "klp_float.h"
#include "klp_float_impl.h"

namespace {

// Pseudo-random doubles of the normal range and their shortest texts.
struct Corpus {
    std::vector<double> values;
    std::vector<std::string> texts;
    Corpus() {
        uint64_t x = 88172645463325252ull;
        for (int i = 0; i < 1024; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            uint64_t bits = (x & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1 + (x >> 20) % 2046) << 52);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            values.push_back(d);
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
            texts.emplace_back(buf, r.ptr);
        }
    }
};

const Corpus &corpus() {
    static const Corpus c;
    return c;
}

// The corpus read into 53-bit floats.
struct Floats {
    std::vector<klp_float_t *> fs;
    Floats() {
        for (const std::string &t : corpus().texts) {
            fs.push_back(klp_float_alloc(53));
            klp_float_from_str(fs.back(), t.c_str(), 10);
        }
    }
    ~Floats() {
        for (klp_float_t *f : fs) klp_float_free(f);
    }
};

void BM_ReadKlpFloat53(benchmark::State &state) {
    const Corpus &c = corpus();
    klp_float_t *f = klp_float_alloc(53);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(klp_float_from_str(f, c.texts[i++ & 1023].c_str(), 10));
    }
    klp_float_free(f);
}

void BM_ReadIeeeBinary64(benchmark::State &state) {
    const Corpus &c = corpus();
    uint32_t w[2];
    size_t i = 0;
    for (auto _ : state) {
        klp_float_strtoieee_bin(c.texts[i++ & 1023].c_str(), 10, 11, 52, 1023, w, 2);
        benchmark::DoNotOptimize(w);
    }
}

void BM_ReadFromChars(benchmark::State &state) {
    const Corpus &c = corpus();
    size_t i = 0;
    double d;
    for (auto _ : state) {
        const std::string &t = c.texts[i++ & 1023];
        benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), d));
        benchmark::DoNotOptimize(d);
    }
}

void BM_PrintKlpFloat53(benchmark::State &state) {
    const Floats floats;
    char buf[96];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(klp_float_to_str(floats.fs[i++ & 1023], buf, sizeof buf, 10));
    }
}

// The reference search that parses every candidate back.
void BM_PrintKlpFloat53ByParsing(benchmark::State &state) {
    const Floats floats;
    char buf[96];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(klpf_to_str_dec_readback(floats.fs[i++ & 1023], buf, sizeof buf));
    }
}

void BM_PrintToChars(benchmark::State &state) {
    const Corpus &c = corpus();
    char buf[64];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::to_chars(buf, buf + sizeof buf, c.values[i++ & 1023], std::chars_format::scientific));
    }
}

BENCHMARK(BM_ReadKlpFloat53);
BENCHMARK(BM_ReadIeeeBinary64);
BENCHMARK(BM_ReadFromChars);
BENCHMARK(BM_PrintKlpFloat53);
BENCHMARK(BM_PrintKlpFloat53ByParsing);
BENCHMARK(BM_PrintToChars);

}  // namespace
