// kelpix: the command-line program over libklpx.
#include "kelpix.h"

#include <cstdio>

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    std::printf("kelpix %s\n", klpx_version_string());
    return 0;
}
