// Runs tests/cli/datetime_oracle.py (Python's calendar arithmetic and a
// leap-second table of its own) on input lines; see the script for their
// forms. Returns one output line per input line, or fewer when python3 or
// the script failed.
#ifndef KLPX_TEST_CLI_DATETIME_ORACLE_H
#define KLPX_TEST_CLI_DATETIME_ORACLE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace cli_oracle {

inline std::vector<std::string> python_datetimes(const std::string &input) {
    char name[] = "/tmp/kelpix_dt_oracle_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    const bool wrote = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    std::vector<std::string> lines;
    const std::string cmd = "python3 " + klpx_test::source_path("tests/cli/datetime_oracle.py") + " < " + name;
    if (FILE *p = wrote ? popen(cmd.c_str(), "r") : nullptr) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) {
            std::string line = buf;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        pclose(p);
    }
    unlink(name);
    return lines;
}

}  // namespace cli_oracle

#endif
