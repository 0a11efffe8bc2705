// Allocation for the whole library.
//
// Every object and buffer the library hands out comes from the system
// allocator through these wrappers, so that callers release them with free().
// The wrappers add one thing: a countdown that tests arm to make the n-th
// following allocation fail (and every later one, or that one alone), so
// that every "allocation failed" path can be exercised. Disarmed (the
// default) it costs one predictable branch.
#ifndef KLP_ALLOC_H
#define KLP_ALLOC_H

#include <cstddef>
#include <cstdlib>
#include <memory>

extern "C" {
// Negative: disarmed. n >= 0: the allocation after n successful ones fails,
// and so does every later one until the countdown is disarmed again (or,
// with klpi_alloc_fail_once, that one alone: the failure disarms it).
extern long klpi_alloc_countdown;
extern bool klpi_alloc_fail_once;

// Arm the countdown (n >= 0) or disarm it (n < 0). For tests.
void klpi_test_fail_alloc_after(long n);
// Arm the countdown so that only the allocation after n successful ones
// fails (n >= 0), or disarm it (n < 0). For tests.
void klpi_test_fail_alloc_only(long n);
}

namespace klpi {

// Allocations that failed on this thread. Code that calls functions which
// answer only "failed" compares it before and after to tell memory shortage
// from a refusal.
extern constinit thread_local unsigned long alloc_failures;

// Whether an allocation failed on this thread since the watch was made.
class AllocFailureWatch {
public:
    bool failed() const noexcept { return alloc_failures != before_; }

private:
    unsigned long before_ = alloc_failures;
};

// The result of an allocation of n bytes, counted when it failed.
inline void *counted(void *p, std::size_t n) noexcept {
    if (__builtin_expect(p == nullptr && n != 0, 0)) ++alloc_failures;
    return p;
}

inline bool alloc_should_fail() noexcept {
    if (__builtin_expect(klpi_alloc_countdown < 0, 1)) return false;
    if (klpi_alloc_countdown == 0) {
        if (klpi_alloc_fail_once) klpi_alloc_countdown = -1;
        return true;
    }
    --klpi_alloc_countdown;
    return false;
}

inline void *xmalloc(std::size_t n) noexcept {
    return counted(alloc_should_fail() ? nullptr : std::malloc(n), n);
}
inline void *xcalloc(std::size_t count, std::size_t size) noexcept {
    return counted(alloc_should_fail() ? nullptr : std::calloc(count, size), count * size);
}
// Like realloc: on failure the old block is untouched and still owned.
inline void *xrealloc(void *p, std::size_t n) noexcept {
    return counted(alloc_should_fail() ? nullptr : std::realloc(p, n), n);
}
inline void xfree(void *p) noexcept { std::free(p); }

// Owning pointer to a malloc'd block.
struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <class T>
using unique_free = std::unique_ptr<T, free_deleter>;

}  // namespace klpi

#endif
