// Whole-file readers.
#include "cli.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Waits without time-out until a non-blocking fd has input (or its end). A
// poll interrupted by a signal is repeated; any other outcome but readiness
// is a failure.
bool wait_readable(int fd) {
    for (;;) {
        struct pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        const int r = poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        // POLLHUP and POLLERR still count as ready here, so the read that follows reports the end
        // or the error; only POLLNVAL is refused.
        return r > 0 && (p.revents & POLLNVAL) == 0;
    }
}

}  // namespace

// On success, the caller owns *out and frees it with free; the buffer is not NUL-terminated and
// may be empty. On failure, -1 is returned, errno is kept, and out is untouched.
int read_all_fd(int fd, uint8_t **out, size_t *out_len) {
    // The buffer starts at 64 KiB and doubles whenever it is full; the SIZE_MAX / 2 check keeps
    // cap * 2 from overflowing.
    size_t cap = 65536;
    size_t len = 0;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(cap));
    if (buf == nullptr) return -1;
    for (;;) {
        if (len == cap) {
            if (cap > SIZE_MAX / 2) {
                std::free(buf);
                errno = ENOMEM;
                return -1;
            }
            uint8_t *grown = static_cast<uint8_t *>(std::realloc(buf, cap * 2));
            if (grown == nullptr) {
                std::free(buf);
                return -1;
            }
            buf = grown;
            cap *= 2;
        }
        ssize_t n = read(fd, buf + len, cap - len);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // A non-blocking descriptor with no input yet is waited on with poll instead of being
            // treated as failed.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(fd)) continue;
            int saved = errno;
            std::free(buf);
            errno = saved;
            return -1;
        }
        len += static_cast<size_t>(n);
    }
    *out = buf;
    *out_len = len;
    return 0;
}

int slurp(const char *path, uint8_t **out, size_t *out_len) {
    // "-" reads standard input, which is not closed afterwards.
    if (std::strcmp(path, "-") == 0) return read_all_fd(0, out, out_len);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return -1;
    }
    int rc = read_all_fd(fd, out, out_len);
    if (rc != 0) {
        // close may change errno, so errno is saved first and perror reports the read's error with
        // the path.
        int saved = errno;
        close(fd);
        errno = saved;
        std::perror(path);
        return -1;
    }
    close(fd);
    return 0;
}

// argv[3] is the only operand, so argc must be exactly 4; with argc 5 the message says "got 2".
// Returns 0 for "-" without opening anything, otherwise the open fd, or -1 with status set to
// CLI_USAGE or CLI_FAILED.
int open_single_operand(const char *command, int argc, char **argv, int *status) {
    if (argc < 4) {
        cwe("%s: need a file or -\n", command);
        *status = CLI_USAGE;
        return -1;
    }
    if (argc > 4) {
        cwe("%s: takes exactly one file (or -), got %d\n", command, argc - 3);
        *status = CLI_USAGE;
        return -1;
    }
    const char *path = argv[3];
    if (std::strcmp(path, "-") == 0) return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        *status = CLI_FAILED;
    }
    return fd;
}
