// Reading and printing floats: this library's fast paths, its general
// algorithms (fast paths switched off) and std::from_chars / std::to_chars,
// on the same texts and values, for the precisions the fast paths serve.
//
// Corpora: binary64 values of the normal range (53 bits), binary32 values of
// the normal range (24 bits) and binary16 values of the normal range (11
// bits), each with its shortest text.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "klp_float.h"
#include "klp_float_impl.h"

namespace {

constexpr size_t kCount = 1024;

uint64_t xorshift(uint64_t &x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Values of one precision as doubles (exact), their shortest texts, and
// the same values as records of that precision.
struct Corpus {
    int prec;
    std::vector<double> values;
    std::vector<std::string> texts;
    std::vector<klp_float_t *> records;
    explicit Corpus(int p) : prec(p) {
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0; i < kCount; ++i) {
            xorshift(x);
            double d;
            char buf[64];
            std::to_chars_result r;
            if (p == 53) {
                const uint64_t bits =
                    (x & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1 + (x >> 20) % 2046) << 52);
                std::memcpy(&d, &bits, sizeof d);
                r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
            } else if (p == 24) {
                const uint32_t bits = (static_cast<uint32_t>(x) & 0x807FFFFFu) |
                                      (static_cast<uint32_t>(1 + (x >> 40) % 254) << 23);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                d = f;
                r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
            } else {
                // binary16 normal values: 11-bit mantissas, exponents -14..15.
                const double m = static_cast<double>(1024 + (x & 1023));
                d = std::ldexp(m, static_cast<int>((x >> 20) % 30) - 14 - 10);
                if ((x >> 40) & 1) d = -d;
                r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific);
            }
            values.push_back(d);
            texts.emplace_back(buf, r.ptr);
            records.push_back(klp_float_alloc(p));
            klp_float_from_double(records.back(), d);
        }
    }
    ~Corpus() {
        for (klp_float_t *f : records) klp_float_free(f);
    }
};

const Corpus &corpus(int prec) {
    static const Corpus c53(53), c24(24), c11(11);
    return prec == 53 ? c53 : (prec == 24 ? c24 : c11);
}

// Switches the fast paths for one benchmark run.
struct Paths {
    explicit Paths(bool fast) { klpf::set_fast_paths(fast); }
    ~Paths() { klpf::set_fast_paths(true); }
};

// ---- reading a decimal text into a record of the precision (arg: prec)

void read_record(benchmark::State &state, bool fast) {
    const Corpus &c = corpus(static_cast<int>(state.range(0)));
    Paths paths(fast);
    klp_float_t *f = klp_float_alloc(c.prec);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(klp_float_from_str(f, c.texts[i++ % kCount].c_str(), 10));
    klp_float_free(f);
}
void BM_ReadRecordFast(benchmark::State &state) { read_record(state, true); }
void BM_ReadRecordGeneral(benchmark::State &state) { read_record(state, false); }

// ---- reading into the IEEE image of the precision's format

void read_image(benchmark::State &state, bool fast) {
    const int prec = static_cast<int>(state.range(0));
    const Corpus &c = corpus(prec);
    const int X = prec == 53 ? 11 : (prec == 24 ? 8 : 5);
    const int bias = prec == 53 ? 1023 : (prec == 24 ? 127 : 15);
    Paths paths(fast);
    uint32_t w[2];
    size_t i = 0;
    for (auto _ : state) {
        klp_float_strtoieee_bin(c.texts[i++ % kCount].c_str(), 10, X, prec - 1, bias, w, 2);
        benchmark::DoNotOptimize(w);
    }
}
void BM_ReadImageFast(benchmark::State &state) { read_image(state, true); }
void BM_ReadImageGeneral(benchmark::State &state) { read_image(state, false); }

// klp_float_strtod (binary64 only).
void BM_Strtod(benchmark::State &state) {
    const Corpus &c = corpus(53);
    Paths paths(state.range(0) != 0);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(klp_float_strtod(c.texts[i++ % kCount].c_str()));
}

// std::from_chars into float (24 bits) or double (otherwise).
void BM_ReadStd(benchmark::State &state) {
    const Corpus &c = corpus(static_cast<int>(state.range(0)));
    size_t i = 0;
    double d;
    float f;
    for (auto _ : state) {
        const std::string &t = c.texts[i++ % kCount];
        if (c.prec == 24) {
            benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), f));
            benchmark::DoNotOptimize(f);
        } else {
            benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), d));
            benchmark::DoNotOptimize(d);
        }
    }
}

// ---- printing the shortest decimal text of a record

void print_record(benchmark::State &state, bool fast) {
    const Corpus &c = corpus(static_cast<int>(state.range(0)));
    Paths paths(fast);
    char buf[96];
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(klp_float_to_str(c.records[i++ % kCount], buf, sizeof buf, 10));
}
void BM_PrintRecordFast(benchmark::State &state) { print_record(state, true); }
void BM_PrintRecordGeneral(benchmark::State &state) { print_record(state, false); }

// The reference search that parses every candidate back (53 bits).
void BM_PrintRecordByParsing(benchmark::State &state) {
    const Corpus &c = corpus(53);
    char buf[96];
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(klpf_to_str_dec_readback(c.records[i++ % kCount], buf, sizeof buf));
}

// std::to_chars shortest of float (24 and 11 bits: the value is a float) or
// double.
void BM_PrintStd(benchmark::State &state) {
    const Corpus &c = corpus(static_cast<int>(state.range(0)));
    char buf[64];
    size_t i = 0;
    for (auto _ : state) {
        const double d = c.values[i++ % kCount];
        if (c.prec == 53) {
            benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific));
        } else {
            benchmark::DoNotOptimize(
                std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::scientific));
        }
    }
}

#define PRECS ArgName("prec")->Arg(11)->Arg(24)->Arg(53)
BENCHMARK(BM_ReadRecordFast)->PRECS;
BENCHMARK(BM_ReadRecordGeneral)->PRECS;
BENCHMARK(BM_ReadImageFast)->PRECS;
BENCHMARK(BM_ReadImageGeneral)->PRECS;
BENCHMARK(BM_ReadStd)->PRECS;
BENCHMARK(BM_Strtod)->ArgName("fast")->Arg(1)->Arg(0);
BENCHMARK(BM_PrintRecordFast)->PRECS;
BENCHMARK(BM_PrintRecordGeneral)->PRECS;
BENCHMARK(BM_PrintRecordByParsing);
BENCHMARK(BM_PrintStd)->PRECS;

}  // namespace
