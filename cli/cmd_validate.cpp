// The validate command: a streaming read of the whole file (with the unit
// policy of the options), then a second read into a document tree, whose
// checks find duplicate keys and inhomogeneous arrays.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "kelpix.h"
#include "tree_pass.h"
#include "unit_opts.h"

namespace {

// The streaming read takes any file a 32-bit offset can count (the tree
// pass at most cli_tree_max_bytes).
constexpr uint64_t stream_max_bytes = 4294967295u;

// Closes the descriptor when the command ends, whichever way.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) close(fd_);
    }
    FdGuard(const FdGuard &) = delete;
    FdGuard &operator=(const FdGuard &) = delete;

private:
    int fd_;
};

// First pass: reads the whole document through the reader without
// callbacks. Returns -1 when it passed (*declared and the version set), or
// the command's status.
int stream_pass(int fd, cli_unit_opts *opts, bool *declared, uint16_t *major, uint16_t *minor) {
    klpx_reader_t *r = klpx_reader_create();
    if (r == nullptr) return CLI_FAILED;
    if (opts->policy_given) {
        cli_unit_opts_attach(opts, opts->policy.normalise_base);
        if (!klpx_reader_set_unit_policy(r, &opts->policy)) {
            klpx_reader_destroy(r);
            cli_report_unit_policy("validate", opts);
            return CLI_USAGE;
        }
    }
    klpx_read_flags_t flags{};
    flags.max_file_size = stream_max_bytes;
    flags.max_struct_nesting = 255;
    flags.max_array_nesting = 255;
    flags.text_only = opts->text_only;
    klpx_source_t src;
    klpx_source_from_fd(&src, fd);
    if (!klpx_open_read_source(r, &src, nullptr, &flags) || !klpx_read(r)) {
        cwe("Validation failed: %s at line %lu, col %lu\n", klp_error_to_string(klpx_reader_get_error(r)),
            static_cast<unsigned long>(klpx_reader_get_error_line(r)),
            static_cast<unsigned long>(klpx_reader_get_error_column(r)));
        klpx_reader_destroy(r);
        return CLI_FAILED;
    }
    *declared = klpx_reader_get_declared_version(r, major, minor);
    klpx_reader_destroy(r);
    return -1;
}

}  // namespace

int cmd_validate(int argc, char **argv) {
    cli_unit_opts opts{};
    int index = 2;
    if (int rc = cli_parse_policy_args("validate", argc, argv, &index, &opts); rc >= 0) return rc;
    const int operands = argc - index;
    if (operands == 0) {
        cwe("Usage: %s validate [opts] <file>\n", argv[0]);
        return CLI_USAGE;
    }
    if (operands > 1) {
        cwe("validate: takes exactly one file, got %d\n", operands);
        return CLI_USAGE;
    }
    const char *path = argv[index];

    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return CLI_FAILED;
    }
    FdGuard guard(fd);

    bool declared = false;
    uint16_t major = 0, minor = 0;
    if (int rc = stream_pass(fd, &opts, &declared, &major, &minor); rc >= 0) return rc;

    if (lseek(fd, 0, SEEK_SET) != 0) {
        if (errno == ESPIPE)
            cwe("validate: %s: not a regular file; validate needs a seekable file for the array-homogeneity pass\n",
                path);
        else
            std::perror(path);
        return CLI_FAILED;
    }
    // Second pass: the document tree and its checks.
    if (const char *cause = nullptr; cli_tree_pass(fd, &cause) >= 0) {
        cwe("Validation failed: %s\n", cause);
        return CLI_FAILED;
    }

    if (declared)
        cwf("%s: OK (declares kelpix %u.%u)\n", path, static_cast<unsigned>(major), static_cast<unsigned>(minor));
    else
        cwf("%s: OK\n", path);
    return CLI_OK;
}
