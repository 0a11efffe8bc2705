/*
 * Defines the test countdown, initially disarmed at -1, and the per-thread failure counter that
 * the allocation wrappers read and update.
 */
#include "klp_alloc.h"

extern "C" {
long klpi_alloc_countdown = -1;
bool klpi_alloc_fail_once = false;

void klpi_test_fail_alloc_after(long n) {
    klpi_alloc_fail_once = false;
    klpi_alloc_countdown = n < 0 ? -1 : n;
}

void klpi_test_fail_alloc_only(long n) {
    klpi_alloc_fail_once = true;
    klpi_alloc_countdown = n < 0 ? -1 : n;
}
}

namespace klpi {
constinit thread_local unsigned long alloc_failures = 0;
}
