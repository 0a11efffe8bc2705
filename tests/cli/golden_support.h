// Golden texts of the program, with the program name filled in.
#ifndef KLPX_TEST_CLI_GOLDEN_H
#define KLPX_TEST_CLI_GOLDEN_H

#include <string>

#include "test_support.h"

namespace cli_golden {

inline std::string replace_all(std::string text, const std::string &mark, const std::string &with) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
        text.replace(at, mark.size(), with);
    return text;
}

// The golden file tests/cli/golden/<name>; "@PROG@" stands for the program
// name (argv[0]) and "@WORD@" for the command word.
inline std::string golden(const std::string &name, const std::string &word = "",
                          const std::string &prog = KLPX_PROGRAM) {
    std::string text = klpx_test::read_file(klpx_test::source_path("tests/cli/golden/" + name));
    return replace_all(replace_all(text, "@PROG@", prog), "@WORD@", word);
}

}  // namespace cli_golden

#endif
