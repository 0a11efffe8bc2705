// The frames command: "frames pack" wraps whole files as frames on standard
// output, "frames list" reports each document of a frame stream.
#include "cli.h"
#include "commands.h"
#include "kelpix.h"
#include "kelpix_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace {

// Operands start at argv[3], after the program name, "frames" and "pack", so an argc below 4 means
// no file was given.
int frames_pack(int argc, char **argv) {
    if (argc < 4) {
        cwe("frames pack: need at least one file\n");
        return CLI_USAGE;
    }
    // Frames go straight to descriptor 1, each as soon as its file is read.
    klpx_sink_t out;
    klpx_sink_to_fd(&out, 1);
    // Each file is read whole and written as one frame before the next is read; on a failed read
    // or write the loop stops, and frames already written stay on standard output.
    for (int i = 3; i < argc; ++i) {
        uint8_t *doc = nullptr;
        size_t len = 0;
        if (slurp(argv[i], &doc, &len) != 0) return CLI_FAILED;
        // errno is cleared before the write and saved before the free, so the cause reported
        // belongs to the write alone.
        errno = 0;
        const bool ok = klpx_frame_write(&out, doc, len);
        const int cause = errno;
        std::free(doc);
        if (!ok) {
            cli_report_stdout_write("frames pack", cause);
            return CLI_FAILED;
        }
    }
    return CLI_OK;
}

// Prints one line per document and counts the failed ones in the uint64_t
// that `userdata` points to.
bool frames_on_document(void *userdata, uint64_t index, bool ok, error_code_t error) {
    if (ok) {
        cwf("frame %" PRIu64 ": OK\n", index);
    } else {
        cwf("frame %" PRIu64 ": ERROR %s\n", index, klp_error_to_string(error));
        ++*static_cast<uint64_t *>(userdata);
    }
    // Returning true lets the stream go on to the next document even after a failed one.
    return true;
}

int frames_list(int argc, char **argv) {
    int status = 0;
    const int fd = open_single_operand("frames list", argc, argv, &status);
    // A negative descriptor means the operand was not opened, and status then holds the code to
    // return.
    if (fd < 0) return status;
    klpx_source_t src;
    klpx_source_from_fd(&src, fd);

    klpx_read_flags_t flags{};
    flags.max_struct_nesting = 255;
    flags.max_array_nesting = 255;
    uint64_t failures = 0;
    klpx_doc_stream_opts_t opts{};
    opts.flags = &flags;
    opts.userdata = &failures;
    opts.on_document = frames_on_document;
    opts.continue_past_failed = true;
    opts.max_document_size = UINT64_MAX;

    uint64_t count = 0;
    error_code_t error = KLP_ERR_NONE;
    const bool ok = klpx_doc_stream_read_ex(&src, &opts, &count, &error);
    // Descriptor 0 is left open; any other descriptor opened here is closed.
    if (fd != 0) close(fd);

    // The count is printed even when the stream fails, showing how far reading got.
    cwf("%" PRIu64 " document(s)\n", count);
    if (!ok) {
        cwe("frames list: %s after %" PRIu64 " document(s)\n", klp_error_to_string(error), count);
        return CLI_FAILED;
    }
    // A stream can succeed while single documents failed; those, counted by the callback, fail the
    // command too.
    if (failures > 0) {
        cwe("frames list: %" PRIu64 " of %" PRIu64 " document(s) failed to parse\n", failures, count);
        return CLI_FAILED;
    }
    return CLI_OK;
}

}  // namespace

int cmd_frames(int argc, char **argv) {
    if (argc < 3) {
        cwe("Usage: frames pack <file>... | frames list <file|->\n");
        return CLI_USAGE;
    }
    const char *action = argv[2];
    if (std::strcmp(action, "pack") == 0) return frames_pack(argc, argv);
    if (std::strcmp(action, "list") == 0) return frames_list(argc, argv);
    cwe("frames: unknown action '%s' (use pack|list)\n", action);
    return CLI_USAGE;
}
