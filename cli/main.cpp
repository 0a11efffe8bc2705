// kelpix: the command-line program over libklpx.
#include "cli.h"

#include <csignal>
#include <cstdio>

int main(int argc, char **argv) {
    // A reader that went away must not kill the program silently: with
    // SIGPIPE ignored the write fails with EPIPE and is reported like any
    // other output failure.
    std::signal(SIGPIPE, SIG_IGN);
    int status = cli_main(argc, argv);
    return cli_finish_output(stdout, stderr, status);
}
