// Big-integer multiplication, division and decimal text at 16, 128 and 1024
// limbs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "klp_int.h"

namespace {

// A record with `limbs` pseudo-random limbs (top limb non-zero).
klp_int_t *random_int(uint32_t limbs, uint64_t seed) {
    klp_int_t *n = klp_int_alloc();
    klp_int_setbit(n, static_cast<int>(32 * limbs - 1));
    uint64_t x = seed;
    for (uint32_t i = 0; i < limbs; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        n->limbs[i] = static_cast<uint32_t>(x >> 32) | (i + 1 == limbs ? 0x80000000u : 0u);
    }
    n->nused = limbs;
    return n;
}

// Product of two operands of half the size each (the result has `limbs`).
void BM_Mul(benchmark::State &state) {
    const auto limbs = static_cast<uint32_t>(state.range(0));
    klp_int_t *a = random_int(limbs / 2, 1), *b = random_int(limbs / 2, 2), *d = klp_int_alloc();
    for (auto _ : state) {
        benchmark::DoNotOptimize(klp_int_mul(d, a, b));
    }
    klp_int_free(a);
    klp_int_free(b);
    klp_int_free(d);
}

// A `limbs`-limb dividend by a divisor of half its size.
void BM_DivRem(benchmark::State &state) {
    const auto limbs = static_cast<uint32_t>(state.range(0));
    klp_int_t *a = random_int(limbs, 3), *b = random_int(limbs / 2, 4);
    klp_int_t *q = klp_int_alloc(), *r = klp_int_alloc();
    for (auto _ : state) {
        benchmark::DoNotOptimize(klp_int_divrem(q, r, a, b));
    }
    klp_int_free(a);
    klp_int_free(b);
    klp_int_free(q);
    klp_int_free(r);
}

// Decimal text of a `limbs`-limb value.
void BM_ToStr(benchmark::State &state) {
    const auto limbs = static_cast<uint32_t>(state.range(0));
    klp_int_t *a = random_int(limbs, 5);
    std::vector<char> buf(klp_int_str_bufsize(klp_int_bitlen(a), 10));
    for (auto _ : state) {
        benchmark::DoNotOptimize(klp_int_to_str(a, buf.data(), buf.size(), 10));
    }
    klp_int_free(a);
}

BENCHMARK(BM_Mul)->Arg(16)->Arg(128)->Arg(1024);
BENCHMARK(BM_DivRem)->Arg(16)->Arg(128)->Arg(1024);
BENCHMARK(BM_ToStr)->Arg(16)->Arg(128)->Arg(1024);

}  // namespace
