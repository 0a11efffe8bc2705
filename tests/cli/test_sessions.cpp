// The document commands as a user meets them: every run of the session files
// in tests/cli/sessions/ (format: session_support.h) gives exactly its
// recorded standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <string>

#include "session_support.h"
#include "test_support.h"

namespace {

class Session : public ::testing::TestWithParam<const char *> {};

TEST_P(Session, EveryRunMatchesItsTranscript) {
    const std::string name = GetParam();
    const std::vector<cli_session::Run> runs = cli_session::load(name);
    ASSERT_FALSE(runs.empty()) << name;
    for (const cli_session::Run &run : runs) {
        SCOPED_TRACE(name + ":" + std::to_string(run.line) + ": $ " + run.command);
        klpx_test::RunResult r = klpx_test::run_program(run.args);
        EXPECT_EQ(r.status, run.status);
        EXPECT_EQ(r.out, run.out);
        EXPECT_EQ(r.err, run.err);
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, Session,
                         ::testing::Values("unit_options.txt", "validate.txt", "query.txt", "events.txt",
                                           "pretty_print.txt", "convert.txt"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string s = i.param;
                             return s.substr(0, s.find('.'));
                         });

}  // namespace
