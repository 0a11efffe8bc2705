/*
 * Reads a session transcript from tests/cli/sessions and turns it into Run records, one per "$ "
 * line through its closing "= N" line. Each "$ " line is split into words, honouring single
 * quotes. The "1>"/"2>" lines and the "1<"/"2<" golden files build up the expected output. The
 * @DOCS@ and @PROG@ placeholders are expanded in both the arguments and the expected text. A
 * malformed line is reported with ADD_FAILURE naming file and line, and reading carries on, so one
 * load can report several faults.
 */
#include "session_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "golden_support.h"

namespace cli_session {

std::string docs_dir() { return klpx_test::source_path("tests/cli/docs"); }

namespace {

std::string expand(const std::string &text) {
    // @DOCS@ is replaced before @PROG@, and the same expansion is used for arguments, inline
    // output lines and golden file text.
    return cli_golden::replace_all(cli_golden::replace_all(text, "@DOCS@", docs_dir()), "@PROG@", KLPX_PROGRAM);
}

// Splits at blanks; '...' quotes a word (which may be empty).
bool split_words(const std::string &text, std::vector<std::string> *words) {
    // Quoted and unquoted pieces with no blank between them join into one word, so a'b c'd gives
    // "ab cd" and '' gives an empty word. Placeholders are expanded only after the quotes are
    // removed.
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        while (i < text.size() && text[i] != ' ') {
            if (text[i] == '\'') {
                size_t end = text.find('\'', i + 1);
                // An unmatched quote stops the split; words pushed before it stay in the vector.
                if (end == std::string::npos) return false;
                word += text.substr(i + 1, end - i - 1);
                i = end + 1;
            } else {
                word += text[i++];
            }
        }
        words->push_back(expand(word));
    }
    return true;
}

}  // namespace

std::vector<Run> load(const std::string &name) {
    std::vector<Run> runs;
    const std::string path = klpx_test::source_path("tests/cli/sessions/" + name);
    std::istringstream in(klpx_test::read_file(path));
    std::string line;
    int number = 0;
    Run run;
    bool open = false;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        // A blank after the two-character head is optional, so "1> x" and "1>x" both give "x", and
        // a bare "1>" adds just a newline.
        const std::string head = line.substr(0, 2);
        const std::string rest = line.size() > 2 ? line.substr(line[2] == ' ' ? 3 : 2) : "";
        if (head == "$ ") {
            // The unfinished run is discarded here, not pushed, because `run` is reset on the next
            // line.
            if (open) ADD_FAILURE() << path << ":" << number << ": run without '= status' before it";
            run = Run{};
            run.line = number;
            // Kept raw, before splitting and expansion, for use in messages.
            run.command = line.substr(2);
            if (!split_words(line.substr(2), &run.args)) ADD_FAILURE() << path << ":" << number << ": open quote";
            open = true;
        } else if (!open) {
            ADD_FAILURE() << path << ":" << number << ": line outside a run: " << line;
        } else if (head == "1>" || head == "2>") {
            (head[0] == '1' ? run.out : run.err) += expand(rest) + "\n";
        } else if (head == "1<" || head == "2<") {
            (head[0] == '1' ? run.out : run.err) += expand(cli_golden::golden(rest));
        } else if (line[0] == '=' && line.size() > 2) {
            // std::stoi throws on text that does not start with a number; a run is pushed only
            // once its status is read.
            run.status = std::stoi(line.substr(2));
            runs.push_back(run);
            open = false;
        } else {
            ADD_FAILURE() << path << ":" << number << ": unknown line: " << line;
        }
    }
    // A run still open at end of file is reported but not returned.
    if (open) ADD_FAILURE() << path << ": the last run has no '= status'";
    return runs;
}

}  // namespace cli_session
