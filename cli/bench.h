// The bench command: its settings, the payload generators and the pieces of
// a parse cell that can be tested on their own.
#ifndef KELPIX_CLI_BENCH_H
#define KELPIX_CLI_BENCH_H

#include <cstddef>
#include <cstdint>

#include "kelpix.h"

enum : unsigned { BMARK_PROFILES = 6, BMARK_MAX_SIZES = 64 };

// Largest payload size the command line takes: the payload buffer adds its
// slack to it without wrapping.
inline constexpr uint64_t BMARK_MAX_SIZE = UINT64_MAX - 4096;
inline constexpr uint32_t BMARK_MAX_COUNT = 10000000;  // --iterations, --warmup
// Extra room after the payload in its buffer.
inline constexpr size_t BMARK_PAYLOAD_SLACK = 1280;

// The settings of one run, filled by the option parser before any cell runs.
struct bmark_config {
    bool profile[BMARK_PROFILES] = {true, true, true, true, true, true};
    uint64_t sizes[BMARK_MAX_SIZES] = {1024, 4096, 16384, 65536};
    uint32_t num_sizes = 4;
    uint32_t iterations = 100;
    uint32_t warmup = 10;
    bool verbose = false;
    bool json = false;
    bool min_overhead = false;
    bool stream = false;
    bool stream_only = false;
    bool stream_seconds_given = false;
    double stream_seconds = 0.2;
};

extern bmark_config bmark_cfg;

// A generator writes whole assignments into buf (which holds at least size +
// BMARK_PAYLOAD_SLACK bytes), never more than size bytes; it returns the
// bytes written (0 when not even one assignment fits) and sets *count to the
// assignments as it counts them.
using bmark_gen_fn = size_t (*)(char *buf, size_t size, size_t *count);

size_t bmark_gen_scalars(char *buf, size_t size, size_t *count);
size_t bmark_gen_typed(char *buf, size_t size, size_t *count);
size_t bmark_gen_structs(char *buf, size_t size, size_t *count);
size_t bmark_gen_arrays(char *buf, size_t size, size_t *count);
size_t bmark_gen_units(char *buf, size_t size, size_t *count);
size_t bmark_gen_mixed(char *buf, size_t size, size_t *count);

struct bmark_builder {
    const char *name;
    bmark_gen_fn gen;
};

// The six generators in profile order: scalars, typed, structs, arrays,
// units, mixed.
extern const bmark_builder bmark_builders[BMARK_PROFILES];

// The count parse's event counter: the user data of its reader.
struct bmark_counter {
    uint64_t events = 0;
};

// Adds one to the bmark_counter behind `userdata`; always true.
bool bmark_event_counter(void *userdata, klpx_event_t ev, const klpx_data_t *data);

// The read options of every parse of a cell over `payload_bytes` bytes: all
// defaults except the counting callbacks (on_verified, and on_unverified
// unless min_overhead) and a text limit raised to hold the whole payload.
klpx_read_flags_t bmark_read_options(uint64_t payload_bytes, bool min_overhead, bmark_counter *counter);

// One parse of `src` on a fresh zero-filled reader block, driven through the
// reader's own entry points. -1: the block could not be allocated or
// initialised; 0: the parse failed; 1: it succeeded.
int bmark_parse_round(const klpx_source_t &src, const klpx_read_flags_t &options);

struct bmark_timing {
    double wall = 0;  // seconds on CLOCK_MONOTONIC
    double cpu = 0;   // seconds on CLOCK_THREAD_CPUTIME_ID
};

// Times `iterations` parse rounds, the clocks read right around the loop.
// False as soon as a round fails: a parse that fails is not throughput.
bool bmark_timed_rounds(const klpx_source_t &src, const klpx_read_flags_t &options, uint32_t iterations,
                        bmark_timing *out);

// Parses the bench command line (argv[2] on) into `cfg`. Returns -1 when the
// benchmark is to run, or the exit status to end with (0 after the help text,
// 2 after a complaint).
int bench_parse_args(int argc, char **argv, bmark_config &cfg);

// Parses the value of --iterations or --warmup; false after printing a
// complaint.
bool bench_parse_count(const char *option, const char *text, uint32_t *out);

#endif
