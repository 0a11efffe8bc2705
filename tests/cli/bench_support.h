// Helpers of the bench command's tests.
#ifndef KLPX_TEST_CLI_BENCH_SUPPORT_H
#define KLPX_TEST_CLI_BENCH_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace bench_test {

// Runs `python3 -c script FILE` with `text` in FILE and returns what it
// printed (standard output and error).
inline std::string run_python(const std::string &script, const std::string &text) {
    char path[] = "/tmp/kelpix_bench_test_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    FILE *f = fdopen(fd, "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const std::string cmd = "python3 -c '" + script + "' " + path + " 2>&1";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::remove(path);
    return out;
}

}  // namespace bench_test

#endif
