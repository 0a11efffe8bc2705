// The timed part of a parse cell: fresh readers driven through the reader's
// own entry points, and the clocks around them.
#include "bench.h"
#include "bench_report.h"
#include "klp_lexer.h"

#include <time.h>

int bmark_parse_round(const klpx_source_t &src, const klpx_read_flags_t &options) {
    // Each round creates and destroys its own reader, so allocation and teardown are part of every
    // timed round.
    klpx_reader_t *r = klpx_reader_create();
    if (r == nullptr) return -1;
    int outcome = -1;
    // If the lexer cannot be initialised, the outcome stays -1 and the reader is still destroyed.
    if (klp_lex_init(&r->lex, &src, nullptr, &options)) {
        klp_val_init(&r->val, &options);
        outcome = klp_lex_run(r) ? 1 : 0;
    }
    klpx_reader_destroy(r);
    return outcome;
}

bool bmark_timed_rounds(const klpx_source_t &src, const klpx_read_flags_t &options, uint32_t iterations,
                        bmark_timing *out) {
    bool ok = true;
    timespec cpu0{}, wall0{}, wall1{}, cpu1{};
    // CPU clock first and last, so the CPU interval encloses the wall interval; both timings are
    // written even when a round fails.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    clock_gettime(CLOCK_MONOTONIC, &wall0);
    for (uint32_t i = 0; i < iterations; ++i) {
        if (bmark_parse_round(src, options) != 1) {
            ok = false;
            break;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &wall1);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    out->wall = bmark_seconds_between(wall0, wall1);
    out->cpu = bmark_seconds_between(cpu0, cpu1);
    return ok;
}

double bmark_seconds_between(const timespec &from, const timespec &to) {
    // A negative nanosecond difference is absorbed by the seconds: from 1.9 s to 2.1 s gives 1 +
    // (-0.8) = 0.2.
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_nsec - from.tv_nsec) * 1e-9;
}
