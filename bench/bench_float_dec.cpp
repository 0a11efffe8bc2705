// binary64 to decimal64 and back: this library against libstdc++'s
// <decimal/decimal> (GCC's BID library; its half is built with GCC only).
// Also the extremes of decimal256, where a conversion forms a power of five
// of about 1.4 million bits.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "klp_float.h"

#if defined(__GNUC__) && !defined(__clang__)
#include <decimal/decimal>
// Gates the GCC decimal benchmarks below, which are compiled only under GCC and not under clang.
#define KLPX_BENCH_GCC_DECIMAL 1
#endif

namespace {

// Pseudo-random doubles of the normal range, and their decimal64 images.
struct Corpus {
    std::vector<double> values;
    // The decimal64 image of each entry of values, at the same index, made once here so the
    // decimal-to-binary benchmarks time only the backward conversion.
    std::vector<uint64_t> images;
    Corpus() {
        uint64_t x = 88172645463325252ull;
        // One 53-bit record is reused for all 1024 conversions and freed after the loop.
        klp_float_t *f = klp_float_alloc(53);
        for (int i = 0; i < 1024; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Exponents within decimal64's range.
            const uint64_t bits = (x & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1 + (x >> 20) % 2046) << 52);
            // The draw keeps the sign and mantissa bits and forces a biased exponent of 1..2046,
            // so no zero, subnormal, infinity or NaN; memcpy reinterprets those bits as the
            // double.
            double d;
            std::memcpy(&d, &bits, sizeof d);
            values.push_back(d);
            klp_float_from_double(f, d);
            uint64_t img = 0;
            klp_float_to_dec64(f, &img);
            images.push_back(img);
        }
        klp_float_free(f);
    }
};

// Built once on first use and shared, so the first benchmark pays the construction before its
// timing loop starts.
const Corpus &corpus() {
    static const Corpus c;
    return c;
}

void BM_Binary64ToDecimal64Klp(benchmark::State &state) {
    const Corpus &c = corpus();
    klp_float_t *f = klp_float_alloc(53);
    size_t i = 0;
    for (auto _ : state) {
        // i & 1023 cycles the 1024 corpus entries, the same as i % 1024 because 1024 is a power of
        // two.
        klp_float_from_double(f, c.values[i++ & 1023]);
        uint64_t img = 0;
        klp_float_to_dec64(f, &img);
        benchmark::DoNotOptimize(img);
    }
    klp_float_free(f);
}
BENCHMARK(BM_Binary64ToDecimal64Klp);

void BM_Decimal64ToBinary64Klp(benchmark::State &state) {
    const Corpus &c = corpus();
    klp_float_t *f = klp_float_alloc(53);
    size_t i = 0;
    for (auto _ : state) {
        klp_float_from_dec64(f, c.images[i++ & 1023]);
        double d = 0;
        klp_float_to_double(f, &d);
        benchmark::DoNotOptimize(d);
    }
    klp_float_free(f);
}
BENCHMARK(BM_Decimal64ToBinary64Klp);

void BM_TextToDecimal64Klp(benchmark::State &state) {
    const char *texts[] = {"0.1", "3.141592653589793", "-2.5e-300", "12345678901234567890e10", "9.999999999999999e384"};
    size_t i = 0;
    for (auto _ : state) {
        uint32_t w[2];
        // 64 selects decimal64, written as two 32-bit words in w; the 20-digit text has more
        // digits than decimal64's 16 and must be rounded.
        benchmark::DoNotOptimize(klp_float_strtodec(texts[i++ % 5], 64, w, 2));
        benchmark::DoNotOptimize(w[0]);
    }
}
BENCHMARK(BM_TextToDecimal64Klp);

#ifdef KLPX_BENCH_GCC_DECIMAL
void BM_Binary64ToDecimal64Gcc(benchmark::State &state) {
    const Corpus &c = corpus();
    size_t i = 0;
    for (auto _ : state) {
        // The volatile load keeps the compiler from hoisting or folding the conversion out of the
        // loop.
        volatile double d = c.values[i++ & 1023];
        std::decimal::decimal64 v(static_cast<double>(d));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Binary64ToDecimal64Gcc);

void BM_Decimal64ToBinary64Gcc(benchmark::State &state) {
    const Corpus &c = corpus();
    size_t i = 0;
    for (auto _ : state) {
        volatile uint64_t img = c.images[i++ & 1023];
        const uint64_t bits = img;
        std::decimal::decimal64 v;
        // Copies the image made by klp_float_to_dec64 into the decimal64 object's bytes, so both
        // libraries convert the same encodings.
        std::memcpy(static_cast<void *>(&v), &bits, sizeof v);
        double d = std::decimal::decimal64_to_double(v);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_Decimal64ToBinary64Gcc);
#endif

// The largest and smallest decimal256 values into a 53-bit float.
void BM_Decimal256ExtremeToFloat(benchmark::State &state) {
    uint32_t img[8];
    // Argument 0 picks the smallest text and 1 the largest; the 256-bit image, eight 32-bit words,
    // is built once outside the timing loop.
    klp_float_strtodec(state.range(0) ? "9.99e436776" : "1.5e-611860", 256, img, 8);
    klp_float_t *f = klp_float_alloc(53);
    for (auto _ : state) benchmark::DoNotOptimize(klp_float_from_dec256(f, img));
    klp_float_free(f);
}
BENCHMARK(BM_Decimal256ExtremeToFloat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
