// Range checks of long integer literals against wide widths: a 64 KiB
// literal in bases 2, 3 and 10, far beyond the width or right at its bound.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "kelpix.h"

namespace {

// A 65536-byte literal of pseudo-random digits with a non-zero first digit.
std::string literal(uint32_t base, size_t len) {
    std::string s(len, '0');
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < len; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        s[i] = static_cast<char>('0' + (x >> 33) % base);
    }
    s[0] = '1';
    return s;
}

// 64 KiB literal against the widest width: decided by its length.
void BM_LongLiteral(benchmark::State &state) {
    const auto base = static_cast<uint32_t>(state.range(0));
    const std::string s = literal(base, 65536);
    for (auto _ : state) {
        benchmark::DoNotOptimize(klp_validate_uint_range(s.c_str(), 32768, base));
        benchmark::DoNotOptimize(klp_validate_sint_range(s.c_str(), 32768, base));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 65536);
}

// A literal with just about 32768 bits, padded with leading zeros to 64 KiB:
// the exact comparison at the bound.
void BM_LiteralAtTheBound(benchmark::State &state) {
    const auto base = static_cast<uint32_t>(state.range(0));
    const size_t digits = base == 2 ? 32768 : (base == 3 ? 20675 : 9864);
    std::string s = literal(base, digits);
    s.insert(0, 65536 - s.size(), '0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(klp_validate_uint_range(s.c_str(), 32768, base));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}

}  // namespace

BENCHMARK(BM_LongLiteral)->Arg(2)->Arg(3)->Arg(10);
BENCHMARK(BM_LiteralAtTheBound)->Arg(2)->Arg(3)->Arg(10);
