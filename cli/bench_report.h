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

#endif
