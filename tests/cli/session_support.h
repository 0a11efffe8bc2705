// Sessions: golden transcripts of program runs, kept in tests/cli/sessions/.
//
// A session file is a list of runs. Each run is written as
//
//     $ validate --base '0x10' @DOCS@/declared.klpx
//     2> validate: --base '0x10' is not a base kelpix can write (2..62, 64, 85)
//     = 2
//
// "$ " gives the arguments after the program name, split at blanks; a word
// in single quotes may hold blanks or be empty (''). "1> " and "2> " add one
// line (and its newline) to the expected standard output and standard
// error; "1<" and "2<" followed by a golden file name add that file's text.
// "= N" is the exit status and ends the run. Lines beginning with '#' and
// empty lines are skipped. Everywhere, golden files included, "@DOCS@"
// stands for the directory tests/cli/docs and "@PROG@" for the program as
// the test runs it.
#ifndef KLPX_TEST_CLI_SESSION_H
#define KLPX_TEST_CLI_SESSION_H

#include <string>
#include <vector>

namespace cli_session {

struct Run {
    int line = 0;  // line of the "$ " in the session file
    std::string command;
    std::vector<std::string> args;
    std::string out, err;
    int status = -1;
};

// The runs of tests/cli/sessions/<name>; a malformed file adds a test
// failure naming the line.
std::vector<Run> load(const std::string &name);

// The directory of the test documents.
std::string docs_dir();

}  // namespace cli_session

#endif
