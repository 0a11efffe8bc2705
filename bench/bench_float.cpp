// Reading and printing floats: this library's fast paths, its general
// algorithms (fast paths switched off) and std::from_chars / std::to_chars,
// on the same texts and values, for the precisions the fast paths serve.
//
// Corpora: binary64 values of the normal range (53 bits), binary32 values of
// the normal range (24 bits) and binary16 values of the normal range (11
// bits), each with its shortest text. The wider precisions have no fast path:
// x87 extended values (64 bits) are measured against the standard library's
// long double conversions, binary128 values (113 bits) against libquadmath's
// where the build found it.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "klp_float.h"
#include "klp_float_impl.h"

#ifdef KLPX_BENCH_QUADMATH
#include <quadmath.h>
#endif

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

// x87 extended (64 bits) and binary128 (113 bits) values of moderate
// magnitude, their records and their shortest texts (printed by this library
// and checked against the standard reader where it exists).
struct WideCorpus {
    int prec;
    std::vector<std::string> texts;
    std::vector<klp_float_t *> records;
    std::vector<long double> lvalues;
    explicit WideCorpus(int p) : prec(p) {
        uint64_t x = 88172645463325252ull;
        char buf[128];
        for (size_t i = 0; i < kCount; ++i) {
            xorshift(x);
            // A full-width mantissa from two draws, scaled by 2^-60..2^60.
            const uint64_t hi = x | (uint64_t{1} << 63);
            xorshift(x);
            klp_float_t *f = klp_float_alloc(p);
            f->_exp = static_cast<int64_t>(x % 121) - 60;
            f->_sign = (x >> 40) & 1 ? -1 : 1;
            if (p == 64) {
                f->_d[0] = hi;
            } else {
                f->_d[1] = hi >> 15;              // bits 64..112
                f->_d[0] = (hi << 49) | (x >> 15);  // bits 0..63
            }
            klp_float_to_str(f, buf, sizeof buf, 10);
            texts.emplace_back(buf);
            records.push_back(f);
            if (p == 64) {
                long double v = 0;
                std::from_chars(texts.back().data(), texts.back().data() + texts.back().size(), v);
                lvalues.push_back(v);
            }
        }
    }
    ~WideCorpus() {
        for (klp_float_t *f : records) klp_float_free(f);
    }
};

const WideCorpus &wide_corpus(int prec) {
    static const WideCorpus c64(64), c113(113);
    return prec == 64 ? c64 : c113;
}

void BM_ReadWide(benchmark::State &state) {
    const WideCorpus &c = wide_corpus(static_cast<int>(state.range(0)));
    klp_float_t *f = klp_float_alloc(c.prec);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(klp_float_from_str(f, c.texts[i++ % kCount].c_str(), 10));
    klp_float_free(f);
}

void BM_PrintWide(benchmark::State &state) {
    const WideCorpus &c = wide_corpus(static_cast<int>(state.range(0)));
    char buf[128];
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(klp_float_to_str(c.records[i++ % kCount], buf, sizeof buf, 10));
}

// std::from_chars and std::to_chars (shortest) of long double.
void BM_ReadStdLongDouble(benchmark::State &state) {
    const WideCorpus &c = wide_corpus(64);
    size_t i = 0;
    long double v;
    for (auto _ : state) {
        const std::string &t = c.texts[i++ % kCount];
        benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), v));
        benchmark::DoNotOptimize(v);
    }
}

void BM_PrintStdLongDouble(benchmark::State &state) {
    const WideCorpus &c = wide_corpus(64);
    char buf[128];
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            std::to_chars(buf, buf + sizeof buf, c.lvalues[i++ % kCount], std::chars_format::scientific));
}

#ifdef KLPX_BENCH_QUADMATH
// libquadmath reads correctly rounded; it prints a fixed 36 significant
// digits (enough to round-trip), not the shortest text.
void BM_ReadQuadmath(benchmark::State &state) {
    const WideCorpus &c = wide_corpus(113);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(strtoflt128(c.texts[i++ % kCount].c_str(), nullptr));
}

void BM_PrintQuadmath36Digits(benchmark::State &state) {
    const WideCorpus &c = wide_corpus(113);
    std::vector<__float128> values;
    for (const std::string &t : c.texts) values.push_back(strtoflt128(t.c_str(), nullptr));
    char buf[128];
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(quadmath_snprintf(buf, sizeof buf, "%.35Qe", values[i++ % kCount]));
}
#endif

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
BENCHMARK(BM_ReadWide)->ArgName("prec")->Arg(64)->Arg(113);
BENCHMARK(BM_ReadStdLongDouble);
BENCHMARK(BM_PrintWide)->ArgName("prec")->Arg(64)->Arg(113);
BENCHMARK(BM_PrintStdLongDouble);
#ifdef KLPX_BENCH_QUADMATH
BENCHMARK(BM_ReadQuadmath);
BENCHMARK(BM_PrintQuadmath36Digits);
#endif

}  // namespace
