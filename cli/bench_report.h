// Pieces of the bench command's report shared by the parse cells and the
// streaming cells.
#ifndef KELPIX_CLI_BENCH_REPORT_H
#define KELPIX_CLI_BENCH_REPORT_H

#include <time.h>

#include <cstddef>

// The report frame's line of 61 double rules.
void bmark_print_frame_line();
// A rule of "─" runs of the given widths separated by one blank.
void bmark_print_rule(const unsigned *widths, size_t n);
// Seconds from one clock reading to a later one.
double bmark_seconds_between(const timespec &from, const timespec &to);
// A measured time as a divisor of a rate: never below the clocks' 1 ns, so a
// rate is always a finite number (and the JSON report stays valid).
double bmark_rate_seconds(double seconds);

// One round of a streaming cell over its context; true on success.
using bmark_round_fn = bool (*)(void *ctx);

// What the streaming cells of one run share.
struct bmark_stream_state {
    bool first_row = true;  // no JSON row printed yet
    unsigned failed = 0;    // cells that failed
};

// Runs `op` until the cell's time budget is spent and at least two rounds
// ran, then prints the cell's row. A failed round ends the cell with its
// FAILED line and no row. Returns 1 when the cell failed, else 0.
unsigned bmark_stream_cell(bmark_stream_state &run, const char *path, size_t item_bytes, size_t items,
                           size_t round_bytes, bmark_round_fn op, void *ctx);

// Runs the streaming cells after the parse cells (or alone), in table mode
// with their own header, in JSON mode as the rows of "stream_results", and
// closes the report. Returns the number of cells that failed.
unsigned bmark_stream_run();

#endif
