// Runs a piece of the program in-process with standard output and standard
// error going to temporary files, and hands back what each received.
#ifndef KLPX_TEST_CLI_CAPTURE_H
#define KLPX_TEST_CLI_CAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <string>

namespace cli_capture {

struct Captured {
    std::string out, err;
};

inline std::string read_back(FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

template <class F>
Captured capture(F f) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    const int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    return {read_back(out), read_back(err)};
}

}  // namespace cli_capture

#endif
