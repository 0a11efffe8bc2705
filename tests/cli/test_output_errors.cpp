// Output failures: a full device and a reader that went away end the program
// with status 1 and a message, never silently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "golden_support.h"
#include "temp_files.h"

using cli_golden::golden;

namespace {

struct Outcome {
    int status = -1;  // exit status, or 128 + signal number
    std::string err;
};

// Standard input written by the test while the program runs: `block`
// `repeats` times into a pipe, until the program no longer reads it.
struct Feed {
    std::string block;
    size_t repeats = 0;
    size_t written = 0;  // bytes the program took (or the pipe held)
    int error = 0;       // errno of the write that failed, or 0
    size_t total() const { return block.size() * repeats; }
};

// Writes the feed into `fd` with SIGPIPE ignored, so that a program that
// went away shows as EPIPE.
void write_feed(int fd, Feed *feed) {
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    for (size_t i = 0; i < feed->repeats && feed->error == 0; ++i) {
        size_t at = 0;
        while (at < feed->block.size()) {
            const ssize_t n = write(fd, feed->block.data() + at, feed->block.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                feed->error = n < 0 ? errno : EIO;
                break;
            }
            at += static_cast<size_t>(n);
            feed->written += static_cast<size_t>(n);
        }
    }
    sigaction(SIGPIPE, &saved, nullptr);
}

// Runs the program with `stdout_fd` as its standard output and SIGPIPE at its
// default action (as a shell starts it), collecting standard error. Its
// standard input is empty, or `feed` written while it runs.
Outcome run_with_stdout(const std::vector<std::string> &args, int stdout_fd, const std::string &argv0 = KLPX_PROGRAM,
                        Feed *feed = nullptr) {
    Outcome o;
    int err_pipe[2], in_pipe[2];
    if (pipe(err_pipe) != 0) return o;
    if (feed != nullptr && pipe(in_pipe) != 0) return o;
    pid_t pid = fork();
    if (pid < 0) return o;
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (feed != nullptr) {
            dup2(in_pipe[0], 0);
            close(in_pipe[0]);
            close(in_pipe[1]);
        } else {
            int null_in = open("/dev/null", O_RDONLY);
            dup2(null_in, 0);
        }
        dup2(stdout_fd, 1);
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        close(err_pipe[1]);
        std::vector<std::string> copy = args;
        std::string name = argv0;
        std::vector<char *> argv{name.data()};
        for (std::string &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(KLPX_PROGRAM, argv.data());
        _exit(127);
    }
    close(err_pipe[1]);
    auto collect = [&o, fd = err_pipe[0]] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                o.err.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    };
    if (feed != nullptr) {
        close(in_pipe[0]);
        std::thread errors(collect);
        write_feed(in_pipe[1], feed);
        close(in_pipe[1]);
        errors.join();
    } else {
        collect();
    }
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

Outcome run_to_full_device(const std::vector<std::string> &args, Feed *feed = nullptr) {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) return {};
    Outcome o = run_with_stdout(args, fd, KLPX_PROGRAM, feed);
    close(fd);
    return o;
}

Outcome run_to_closed_pipe(const std::vector<std::string> &args, Feed *feed = nullptr) {
    int p[2];
    if (pipe(p) != 0) return {};
    close(p[0]);
    Outcome o = run_with_stdout(args, p[1], KLPX_PROGRAM, feed);
    close(p[1]);
    return o;
}

struct OutputCase {
    const char *label;
    std::vector<std::string> args;
};

// Short output fails at the final flush, the usage text (larger than a
// stdio buffer) already while it is written.
const OutputCase succeeding[] = {
    {"version", {"version"}},
    {"help", {"--help"}},
    {"version_help", {"version", "-h"}},
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.label; }

class OutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailure, FullDeviceEndsWithStatusOne) {
    Outcome o = run_to_full_device(GetParam().args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, golden("stdout_full.txt"));
}

TEST_P(OutputFailure, ClosedPipeIsReportedNotFatal) {
    Outcome o = run_to_closed_pipe(GetParam().args);
    EXPECT_EQ(o.status, 1) << "128 + 13 means SIGPIPE killed the program";
    EXPECT_EQ(o.err, golden("stdout_broken_pipe.txt"));
}

INSTANTIATE_TEST_SUITE_P(Program, OutputFailure, ::testing::ValuesIn(succeeding),
                         [](const ::testing::TestParamInfo<OutputCase> &i) { return std::string(i.param.label); });

TEST(OutputFailure, WrongCommandLineKeepsStatusTwo) {
    // Nothing reaches standard output, so nothing fails there.
    Outcome o = run_to_full_device({"version", "x"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, golden("version_takes_no_arguments.txt"));

    o = run_to_closed_pipe({});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, golden("usage.txt"));
}

// pretty-print, frames pack and mux pack write through a descriptor sink,
// not through standard output's buffer: the command reports the failure
// once, naming standard output (never the file it read, the value it was
// writing or the channel), with the cause.
TEST(OutputFailure, DocumentWritersNameStandardOutput) {
    cli_temp::TempDir dir;
    const std::string small = klpx_test::source_path("examples/example.klpx");
    // More than the writer buffers: the failure comes while writing, not at
    // the end.
    std::string doc;
    for (int i = 0; i < 20000; ++i) doc += ".k" + std::to_string(i) + "=<uint:16>" + std::to_string(i) + ";\n";
    const std::string big = dir.file("big.klpx");
    ASSERT_TRUE(cli_temp::write_file(big, doc));
    const struct {
        const char *command;
        std::vector<std::string> args;
    } cases[] = {
        {"pretty-print", {"pretty-print", small}},
        {"pretty-print", {"pretty-print", "--canonical", small}},
        {"pretty-print", {"pretty-print", big}},
        {"frames pack", {"frames", "pack", small}},
        {"frames pack", {"frames", "pack", small, big}},
        {"mux pack", {"mux", "pack", "1:" + small}},
        {"mux pack", {"mux", "pack", "1:" + small, "2:" + big, "3:" + small}},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const std::string head = std::string(c.command) + ": write failed on standard output: ";
        Outcome o = run_to_full_device(c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, head + "No space left on device\n");
        o = run_to_closed_pipe(c.args);
        EXPECT_EQ(o.status, 1) << "128 + 13 means SIGPIPE killed the program";
        EXPECT_EQ(o.err, head + "Broken pipe\n");
    }
}

// events prints through standard output's buffer: its final check reports.
TEST(OutputFailure, EventsToAFullDevice) {
    Outcome o = run_to_full_device({"events", klpx_test::source_path("examples/example.klpx")});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, golden("stdout_full.txt"));
}

// The two ways standard output fails, and the message each gives.
struct FailingOutput {
    const char *label;
    Outcome (*run)(const std::vector<std::string> &, Feed *);
    const char *golden;
};
const FailingOutput failing_outputs[] = {
    {"full device", run_to_full_device, "stdout_full.txt"},
    {"closed pipe", run_to_closed_pipe, "stdout_broken_pipe.txt"},
};

// convert writes its result through standard output's buffer and flushes it
// itself: the final check still names the cause, whichever direction, and
// whether the output fits the buffer or fails while it is written.
TEST(OutputFailure, ConvertNamesTheCause) {
    cli_temp::TempDir dir;
    std::string small_json = "{\"a\": 1, \"b\": [1.5, 2.5]}";
    std::string big_json = "{";
    std::string small_klpx = ".a=<uint>1;.b=\"text\";";
    std::string big_klpx;
    for (int i = 0; i < 20000; ++i) {
        big_json += (i > 0 ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
        big_klpx += ".k" + std::to_string(i) + "=<uint>" + std::to_string(i) + ";\n";
    }
    big_json += "}";
    const struct {
        const char *name;
        const std::string *content;
    } files[] = {{"small.json", &small_json}, {"big.json", &big_json}, {"small.klpx", &small_klpx},
                 {"big.klpx", &big_klpx}};
    for (const auto &f : files) {
        const std::string path = dir.file(f.name);
        ASSERT_TRUE(cli_temp::write_file(path, *f.content));
        for (const FailingOutput &out : failing_outputs) {
            SCOPED_TRACE(std::string(f.name) + ", " + out.label);
            Outcome o = out.run({"convert", path}, nullptr);
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err, golden(out.golden));
        }
    }
}

size_t count_lines(const std::string &text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// events stops at the first failed write: it reads no further than the
// output that failed, then ends with the standard-output message alone.
TEST(EventsOutputFailure, StopsReadingStandardInput) {
    Feed model;
    for (int i = 0; i < 4096; ++i) model.block += ".k" + std::to_string(i) + "=<uint:16>" + std::to_string(i) + ";\n";
    model.repeats = 16 * 1024 * 1024 / model.block.size();  // 16 MiB, far beyond what one failed write needs
    for (const FailingOutput &out : failing_outputs) {
        SCOPED_TRACE(out.label);
        Feed feed = model;
        Outcome o = out.run({"events", "-"}, &feed);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, golden(out.golden));
        EXPECT_EQ(feed.error, EPIPE) << "the whole input was read";
        EXPECT_LT(feed.written, feed.total());
    }
}

// Read from a file: neither the rest of the read (its recovery lines), nor
// the summary and its verdict, nor the document-tree pass follow the failure.
TEST(EventsOutputFailure, StopsBeforeTheRestOfAFile) {
    cli_temp::TempDir dir;
    struct Case {
        const char *label;
        const char *option;  // or null
        std::string statement;
    };
    const Case cases[] = {
        // Every statement refused and recovered from (a RECOVERY line each).
        {"recovered errors", "-c", ".k=<uint:8>300;\n"},
        // Valid for the streaming read; the tree pass finds the key twice.
        {"duplicate key", nullptr, ".k=<uint:8>1;\n"},
    };
    const size_t statements = 20000;
    for (const Case &c : cases) {
        std::string doc;
        for (size_t i = 0; i < statements; ++i) doc += c.statement;
        const std::string path = dir.file(std::string(c.label) + ".klpx");
        ASSERT_TRUE(cli_temp::write_file(path, doc));
        std::vector<std::string> args{"events"};
        if (c.option != nullptr) args.push_back(c.option);
        args.push_back(path);
        for (const FailingOutput &out : failing_outputs) {
            SCOPED_TRACE(std::string(c.label) + ", " + out.label);
            Outcome o = out.run(args, nullptr);
            EXPECT_EQ(o.status, 1);
            const std::string message = golden(out.golden);
            ASSERT_GE(o.err.size(), message.size()) << o.err;
            EXPECT_EQ(o.err.substr(o.err.size() - message.size()), message);
            // A few statements fill the output buffer before its write fails.
            EXPECT_LT(count_lines(o.err), statements / 100) << o.err.substr(0, 2000);
            EXPECT_EQ(o.err.find("recovered from"), std::string::npos);
            EXPECT_EQ(o.err.find("Document-tier"), std::string::npos);
        }
    }
}

TEST(ProgramName, UsageNamesTheProgramAsInvoked) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Outcome o = run_with_stdout({"no-such-command"}, p[1], "kx");
    close(p[1]);
    close(p[0]);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, golden("unknown_command.txt", "no-such-command", "kx"));
}

}  // namespace
