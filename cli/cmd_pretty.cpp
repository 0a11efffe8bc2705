// The pretty-print command: the document read and written again through a
// writer in pretty (optionally canonical) form, the reader's verified events
// handed straight to the writer, which writes to descriptor 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "commands.h"
#include "kelpix.h"
#include "klp_writer.h"

namespace {

// Largest file a 32-bit length can count.
constexpr uint64_t max_bytes = 4294967295u;

// Frees what the command made, whichever way it ends.
struct pretty_run {
    int fd = -1;
    uint8_t *buf = nullptr;
    klpx_writer_t *writer = nullptr;
    klpx_reader_t *reader = nullptr;
    ~pretty_run() {
        klpx_reader_destroy(reader);
        klpx_writer_destroy(writer);
        std::free(buf);
        if (fd >= 0) close(fd);
    }
};

// Bytes read ahead for the version pre-scan.
constexpr uint64_t head_bytes = 65536;

// Whether the version pre-scan of a file's first `len` bytes gives the
// answer the whole file gives: the first byte after the byte order mark and
// the blanks is there, and when it opens a comment, so is the end of that
// line.
bool head_decides_version(const uint8_t *p, uint64_t len) {
    uint64_t i = 0;
    if (len >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
    while (i < len && (p[i] == ' ' || (p[i] >= 0x09 && p[i] <= 0x0D))) ++i;
    if (i >= len) return false;
    if (p[i] != '#') return true;
    while (++i < len)
        if (p[i] == '\r' || p[i] == '\n') return true;
    return false;
}

// Reads exactly `size` bytes; false on a read failure or an early end.
bool read_exactly(int fd, uint8_t *buf, uint64_t size) {
    uint64_t at = 0;
    while (at < size) {
        const uint64_t want = size - at < (1u << 30) ? size - at : (1u << 30);
        const ssize_t n = read(fd, buf + at, static_cast<size_t>(want));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Back to the file's start; a failure names the file and its cause.
bool rewind_fd(int fd, const char *path) {
    if (lseek(fd, 0, SEEK_SET) == 0) return true;
    std::perror(path);
    return false;
}

int pretty_print(const char *path, bool canonical) {
    pretty_run run;
    run.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (run.fd < 0) {
        std::perror(path);
        return CLI_FAILED;
    }
    // Only a regular file or a block device seeks to its true size: a
    // character device (/dev/zero) seeks to 0 and a directory to an
    // arbitrary offset, so for them the seek says nothing about the bytes.
    struct stat st{};
    const bool sized = fstat(run.fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
    const off_t end = sized ? lseek(run.fd, 0, SEEK_END) : -1;
    if (end < 0) {
        cwe("pretty-print: %s: cannot seek \u2014 not a regular file?\n", path);
        return CLI_FAILED;
    }
    const uint64_t size = static_cast<uint64_t>(end);
    if (size > max_bytes) {
        cwe("pretty-print: file exceeds 4 GiB limit\n");
        return CLI_FAILED;
    }
    if (!rewind_fd(run.fd, path)) return CLI_FAILED;
    if (size == 0) return CLI_OK;

    // The version pre-scan needs the head of the file up to the end of its
    // first non-blank line; usually the first block holds that, and the
    // document is then read straight from the descriptor. Only a file whose
    // head runs past the block is read whole first.
    uint64_t held = size < head_bytes ? size : head_bytes;
    run.buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(held)));
    if (run.buf == nullptr || !read_exactly(run.fd, run.buf, held)) return CLI_FAILED;
    const bool whole = held < size && !head_decides_version(run.buf, held);
    if (whole) {
        std::free(run.buf);
        run.buf = nullptr;
        if (!rewind_fd(run.fd, path)) return CLI_FAILED;
        held = size;
        run.buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
        if (run.buf == nullptr || !read_exactly(run.fd, run.buf, size)) return CLI_FAILED;
    }

    run.writer = klpx_writer_create();
    if (run.writer == nullptr) return CLI_FAILED;
    klpx_sink_t out;
    klpx_sink_to_fd(&out, 1);
    klpx_write_flags_t wflags{};
    wflags.max_struct_nesting = 255;
    wflags.max_array_nesting = 255;
    if (canonical) wflags.unit_flags = KLP_UNIT_FLAG_REDUCE | KLP_UNIT_FLAG_CANONICAL;
    if (!klpx_open_write_sink(run.writer, &out, true, &wflags)) return CLI_FAILED;

    // The version the document declares, found as the reader finds it: in
    // the first non-blank line, after a byte order mark, when that line is a
    // well-formed directive. Written first, it opens the writer's version
    // gates as it opened the reader's.
    uint16_t major = 0, minor = 0;
    if (klpx_peek_version(run.buf, held, &major, &minor)) klpx_write_version(run.writer, major, minor);

    run.reader = klpx_reader_create();
    if (run.reader == nullptr) return CLI_FAILED;
    klpx_read_flags_t rflags{};
    rflags.max_file_size = max_bytes;
    rflags.max_struct_nesting = 255;
    rflags.max_array_nesting = 255;
    rflags.userdata = run.writer;
    rflags.on_verified = klp_w_on_verified;
    klpx_source_t src;
    if (whole || held == size) {
        klpx_source_from_mem(&src, run.buf, size);
    } else {
        if (!rewind_fd(run.fd, path)) return CLI_FAILED;
        klpx_source_from_fd(&src, run.fd);
    }
    if (!klpx_open_read_source(run.reader, &src, nullptr, &rflags)) return CLI_FAILED;
    // Runs of array elements, the turns between rows and annotations reach
    // the writer in one call each rather than an event at a time.
    klp_w_hook_reader(run.reader);

    // The writer's sink failing is standard output failing: say so, rather
    // than blame the value or the file being read.
    errno = 0;
    if (!klpx_read(run.reader)) {
        const int cause = errno;
        const error_code_t rerr = klpx_reader_get_error(run.reader);
        const error_code_t werr = klpx_writer_get_error(run.writer);
        const auto line = static_cast<unsigned long>(klpx_reader_get_error_line(run.reader));
        const auto col = static_cast<unsigned long>(klpx_reader_get_error_column(run.reader));
        if (rerr == KLP_ERR_SCANNER_CALLBACK_FAILED && werr == KLP_ERR_WRITING_TO_SINK) {
            cli_report_stdout_write("pretty-print", cause);
        } else if (rerr == KLP_ERR_SCANNER_CALLBACK_FAILED && werr != KLP_ERR_NONE) {
            cwe("pretty-print: %s: cannot write the value at line %lu, col %lu: %s\n", path, line, col,
                klp_error_to_string(werr));
            if (werr == KLP_ERR_VALUE_OUT_OF_RANGE && canonical)
                cwe("pretty-print: --canonical rescales a value with its unit, and this one has no exact form in its "
                    "own type and base (an integer that stops being one, or no longer fits its width); it is "
                    "refused rather than rounded\n");
        } else {
            cwe("Pretty-print parse error: %s at line %lu, col %lu\n", klp_error_to_string(rerr), line, col);
        }
        // What was written before the failure still reaches the output.
        klpx_write_finish(run.writer);
        return CLI_FAILED;
    }
    errno = 0;
    if (!klpx_write_finish(run.writer)) {
        const int cause = errno;
        const error_code_t werr = klpx_writer_get_error(run.writer);
        if (werr == KLP_ERR_WRITING_TO_SINK)
            cli_report_stdout_write("pretty-print", cause);
        else
            cwe("Writer finish failed: %s\n", klp_error_to_string(werr));
        return CLI_FAILED;
    }
    return CLI_OK;
}

}  // namespace

int cmd_pretty(int argc, char **argv) {
    bool canonical = false;
    const char *file = nullptr;
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--canonical") == 0) {
            canonical = true;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            cwe("pretty-print: unknown option %s\n", arg);
            return CLI_USAGE;
        } else if (file != nullptr) {
            cwe("pretty-print: takes exactly one file\n");
            return CLI_USAGE;
        } else {
            file = arg;
        }
    }
    if (file == nullptr) {
        cwe("Usage: %s pretty-print [--canonical] <file>\n", argv[0]);
        return CLI_USAGE;
    }
    return pretty_print(file, canonical);
}
