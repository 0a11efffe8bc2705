/*
 * Gives tests paths into the source tree, whole-file reads and a way to run the built program as a
 * child process. run_program forks, connects three pipes to the child's standard input, output and
 * error, and execs KLPX_PROGRAM. The parent then polls all three pipes in one loop, writing input
 * as the child accepts it while draining both outputs, so neither side stalls on a full pipe. It
 * returns the collected output and the exit status, or status -1 when a pipe or the fork fails.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace klpx_test {

std::string source_path(const std::string &rel) { return std::string(KLPX_SOURCE_DIR) + "/" + rel; }

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunResult run_program(const std::vector<std::string> &args, const std::string &input) {
    RunResult r;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        // The program starts with the default signal dispositions, whatever
        // the test process set for itself.
        signal(SIGPIPE, SIG_DFL);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Closing every original pipe end leaves the child only 0, 1 and 2; a stray copy of the
        // input's write end would keep its standard input from ever reaching end of file.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        std::vector<char *> argv;
        std::string prog = KLPX_PROGRAM;
        argv.push_back(prog.data());
        // execv takes non-const char pointers, so the arguments are copied into strings the child
        // can point into.
        std::vector<std::string> copy = args;
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached only if execv fails; the parent then reports status 127.
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A write to a child that has already exited then fails with EPIPE instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    bool in_open = true;
    if (input.empty()) {
        close(in_pipe[1]);
        in_open = false;
    } else {
        // Non-blocking, so a write takes only what the pipe holds now and the loop can go on
        // reading output.
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open || in_open) {
        struct pollfd p[3];
        int n = 0;
        int io = -1, oo = -1, eo = -1;
        if (in_open) { p[n] = {in_pipe[1], POLLOUT, 0}; io = n++; }
        if (out_open) { p[n] = {out_pipe[0], POLLIN, 0}; oo = n++; }
        if (err_open) { p[n] = {err_pipe[0], POLLIN, 0}; eo = n++; }
        if (poll(p, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (io >= 0 && p[io].revents) {
            ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // Any error other than EAGAIN, such as EPIPE, drops the rest of the input and closes
            // the pipe.
            if (w < 0 && errno != EAGAIN) written = input.size();
            if (written >= input.size()) { close(in_pipe[1]); in_open = false; }
        }
        if (oo >= 0 && p[oo].revents) {
            ssize_t k = read(out_pipe[0], buf, sizeof buf);
            if (k > 0) r.out.append(buf, static_cast<size_t>(k)); else { close(out_pipe[0]); out_open = false; }
        }
        if (eo >= 0 && p[eo].revents) {
            ssize_t k = read(err_pipe[0], buf, sizeof buf);
            if (k > 0) r.err.append(buf, static_cast<size_t>(k)); else { close(err_pipe[0]); err_open = false; }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports 128 plus the signal number.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace klpx_test
