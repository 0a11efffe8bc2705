// Helpers shared by the test programs.
#ifndef KLPX_TEST_SUPPORT_H
#define KLPX_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "klp_fast_paths.h"

extern "C" void klpi_test_fail_alloc_after(long n);
extern "C" void klpi_test_fail_alloc_only(long n);

namespace klpx_test {

// The allocation-failure seam armed by `arm(n)` while in scope; disarmed
// on destruction.
template <void (*arm)(long)>
class AllocFailureGuard {
public:
    explicit AllocFailureGuard(long n) { arm(n); }
    ~AllocFailureGuard() { klpi_test_fail_alloc_after(-1); }
    AllocFailureGuard(const AllocFailureGuard &) = delete;
    AllocFailureGuard &operator=(const AllocFailureGuard &) = delete;
};
// Makes the allocation after `n` successful ones fail (and all later ones).
using FailAllocAfter = AllocFailureGuard<klpi_test_fail_alloc_after>;
// Makes only the allocation after `n` successful ones fail (the later ones
// succeed).
using FailOnlyAlloc = AllocFailureGuard<klpi_test_fail_alloc_only>;

// Runs `attempt` with the n-th allocation failing, for n = 0, 1, ... until an
// attempt succeeds without hitting the injected failure; returns how many
// failing runs there were. `attempt` returns true when it succeeded.
template <class F>
int for_each_alloc_failure(F attempt, int limit = 10000) {
    for (int n = 0; n < limit; ++n) {
        bool ok;
        {
            FailAllocAfter guard(n);
            ok = attempt();
        }
        if (ok) return n;
    }
    return limit;
}

// Restores the library's fast-path switch to its value on entry, however the
// scope ends (tests that compare both sides flip it freely inside).
struct KeepFastPaths {
    bool before = klpi::fast_paths_on();
    KeepFastPaths() = default;
    KeepFastPaths(const KeepFastPaths &) = delete;
    KeepFastPaths &operator=(const KeepFastPaths &) = delete;
    ~KeepFastPaths() { klpi::set_fast_paths(before); }
};

// Path of a file in the source tree.
std::string source_path(const std::string &rel);
std::string read_file(const std::string &path);

// Printable form of n bytes: printable ASCII as is, every other byte and the
// backslash as \xHH.
inline std::string escape_bytes(const char *p, uint32_t n) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    return s;
}

// Result of running the kelpix program.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built program with `args`, feeding `input` to its standard input.
RunResult run_program(const std::vector<std::string> &args, const std::string &input = "");

}  // namespace klpx_test

#endif
