// The program's command line as a user meets it: usage and help texts,
// the version command, unknown commands and the exit statuses.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "golden_support.h"
#include "test_support.h"

using cli_golden::golden;
using klpx_test::run_program;

namespace {

struct Case {
    const char *label;
    std::vector<std::string> args;
    int status;
    const char *out_golden;  // golden file for standard output, or "" for none
    const char *err_golden;  // golden file for standard error, or "" for none
    const char *word;        // fills @WORD@
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

std::string expected(const char *name, const char *word) {
    if (name[0] == '\0') return std::string();
    return golden(name, word);
}

class ProgramText : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramText, PrintsItsTextAndStatus) {
    const Case &c = GetParam();
    klpx_test::RunResult r = run_program(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, expected(c.out_golden, c.word));
    EXPECT_EQ(r.err, expected(c.err_golden, c.word));
}

const Case cases[] = {
    {"no_arguments", {}, 2, "", "usage.txt", ""},
    {"long_help", {"--help"}, 0, "usage.txt", "", ""},
    {"short_help", {"-h"}, 0, "usage.txt", "", ""},
    // Help as the command word ignores what follows it.
    {"help_with_more", {"--help", "x", "y"}, 0, "usage.txt", "", ""},
    {"version_long_help", {"version", "--help"}, 0, "usage.txt", "", ""},
    {"version_short_help", {"version", "-h"}, 0, "usage.txt", "", ""},
    {"version_two_helps", {"version", "--help", "-h"}, 2, "", "version_takes_no_arguments.txt", ""},
    {"version", {"version"}, 0, "version.txt", "", ""},
    {"dash_version", {"--version"}, 0, "version.txt", "", ""},
    {"version_with_file", {"version", "examples/example.klpx"}, 2, "", "version_takes_no_arguments.txt", ""},
    {"dash_version_with_argument", {"--version", "x"}, 2, "", "dash_version_takes_no_arguments.txt", ""},
    // A help request after an option-looking word is no help request.
    {"dash_version_help", {"--version", "--help"}, 2, "", "dash_version_takes_no_arguments.txt", ""},
    {"unknown_word", {"frobnicate"}, 2, "", "unknown_command.txt", "frobnicate"},
    {"unknown_word_help", {"frobnicate", "--help"}, 2, "", "unknown_command.txt", "frobnicate"},
    {"unknown_option", {"-x"}, 2, "", "unknown_command.txt", "-x"},
    {"empty_word", {""}, 2, "", "unknown_command.txt", ""},
    {"command_words_are_case_sensitive", {"Version"}, 2, "", "unknown_command.txt", "Version"},
    {"format_directives_are_printed_as_typed", {"%s%n%x"}, 2, "", "unknown_command.txt", "%s%n%x"},
};

INSTANTIATE_TEST_SUITE_P(Dispatch, ProgramText, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.label); });

}  // namespace
