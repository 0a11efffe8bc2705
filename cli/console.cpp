// Console output: the formatted writers and the final check of standard
// output.
#include "cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

void cw_vprint(FILE *stream, const char *fmt, va_list ap) {
    char small[1024];
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    size_t len = static_cast<size_t>(n);
    if (len < sizeof small) {
        std::fwrite(small, 1, len, stream);
        va_end(again);
        return;
    }
    // Too long for the stack buffer: format again into one of the exact size
    // so the message is never cut in the middle.
    char *big = static_cast<char *>(std::malloc(len + 1));
    if (big == nullptr) {
        std::fwrite(small, 1, sizeof small - 1, stream);
    } else {
        int m = std::vsnprintf(big, len + 1, fmt, again);
        if (m >= 0) std::fwrite(big, 1, static_cast<size_t>(m) < len ? static_cast<size_t>(m) : len, stream);
        std::free(big);
    }
    va_end(again);
}

void cwf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    cw_vprint(stdout, fmt, ap);
    va_end(ap);
}

void cwe(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    cw_vprint(stderr, fmt, ap);
    va_end(ap);
}

void cwputs(const char *text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

namespace {

// The cause (errno) of the failed write that cli_stdout_failed noticed
// first, or 0.
int stdout_failure_cause = 0;

}  // namespace

bool cli_stdout_failed() {
    if (!std::ferror(stdout)) return false;
    if (stdout_failure_cause == 0) stdout_failure_cause = errno;
    return true;
}

void cli_report_stdout_write(const char *command, int cause) {
    cwe("%s: write failed on standard output%s%s\n", command, cause != 0 ? ": " : "",
        cause != 0 ? std::strerror(cause) : "");
}

int cli_finish_output(FILE *out, FILE *err, int status) {
    errno = 0;
    bool failed = std::fflush(out) != 0;
    int saved = errno;
    // A failed write drops what was buffered, so a flush after it may find
    // nothing to write and no cause: the one noticed at the time stands in.
    if (saved == 0 && out == stdout) saved = stdout_failure_cause;
    if (failed || std::ferror(out)) {
        std::fprintf(err, "kelpix: error writing to standard output%s%s\n", saved != 0 ? ": " : "",
                     saved != 0 ? std::strerror(saved) : "");
        if (status <= 0) status = CLI_FAILED;
    }
    return status;
}
