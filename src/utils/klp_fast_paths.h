// The one switch of every fast path in the library.
//
// Each fast path (the reader's bulk scans and caches, the validator's
// shortcuts, the number text conversions through the standard library, the
// tree's direct integer and decimal readers, the writer's float printer)
// keeps the general algorithm beside it and gives the same results. This
// process-wide switch decides whether they are taken: on by default, off from
// the start when the library is built with KLPX_FAST_PATHS=OFF, and flipped
// by tests and benchmarks to compare both sides. The reader and the
// validator copy it when a reader is opened, and the tree's builder when it
// starts; the other paths read it at every use. Not meant to be flipped
// while other threads are working.
#ifndef KLP_FAST_PATHS_H
#define KLP_FAST_PATHS_H

#include <atomic>
#include <cstdint>

namespace klpi {

extern std::atomic<bool> g_fast_paths;

inline bool fast_paths_on() noexcept { return g_fast_paths.load(std::memory_order_relaxed); }
void set_fast_paths(bool on) noexcept;

// The fast paths that run outside a reader, each counted on the calling
// thread whenever it is entered, so that tests can see that none is entered
// while the switch is off.
enum class fast_path : unsigned {
    text_to_double,   // number text read by the standard binary64 reader
    shortest_text,    // float record printed by the standard shortest digits
    dom_int,          // tree integer read directly from plain decimal text
    dom_decimal,      // tree double made from a short decimal directly
    writer_double,    // writer's double printed by the standard shortest digits
    dom_early_check,  // tree value checked as soon as it is complete, not after the read
    dom_row_run,      // array elements taken by the tree a run at a time from the reader
    dom_row_proof,    // tree array whose check its rows' runs made needless
    dom_row_turn,     // tree's turn from one array row to the next taken at once from the reader
    count
};
// Reached by the initial-exec model: one load of their offset, where the
// general model of position-independent code calls the runtime, and the hot
// paths around a count would save their registers across that call. (The
// model marks the whole library as needing static TLS: all its thread-local
// data, about 150 bytes, fits the spare room glibc keeps for a library
// loaded late, 512 bytes by default.)
extern constinit thread_local uint64_t fast_path_uses[static_cast<unsigned>(fast_path::count)]
    __attribute__((tls_model("initial-exec")));

inline void count_fast_path(fast_path p) noexcept { ++fast_path_uses[static_cast<unsigned>(p)]; }

}  // namespace klpi

#endif
