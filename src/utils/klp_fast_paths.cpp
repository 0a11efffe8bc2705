// The fast-path switch and its use counters.
#include "klp_fast_paths.h"

#ifndef KLPX_FAST_PATHS_DEFAULT
#define KLPX_FAST_PATHS_DEFAULT 1
#endif

namespace klpi {

std::atomic<bool> g_fast_paths{KLPX_FAST_PATHS_DEFAULT != 0};

constinit thread_local uint64_t fast_path_uses[static_cast<unsigned>(fast_path::count)] = {};

void set_fast_paths(bool on) noexcept { g_fast_paths.store(on, std::memory_order_relaxed); }

}  // namespace klpi
