// The mux command: "mux pack" multiplexes whole files onto numbered channels
// inside one document on standard output, "mux list" reports each message
// of such a document.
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

// The key of the multiplexed octet stream, written by pack and read by list.
constexpr const char mux_key[] = "mux";

// The channel number of "<digits>:<file>": one or more decimal digits (no
// sign, no blank) whose value is below 2^64. False for anything else.
bool parse_channel(const char *text, size_t len, uint64_t *out) {
    if (len == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

// Checks one "channel:file" argument, complaining when it is malformed.
bool check_pack_argument(const char *arg) {
    const char *colon = std::strchr(arg, ':');
    if (colon == nullptr) {
        cwe("mux pack: expected channel:file, got '%s'\n", arg);
        return false;
    }
    const size_t len = static_cast<size_t>(colon - arg);
    uint64_t channel = 0;
    if (!parse_channel(arg, len, &channel)) {
        cwe("mux pack: invalid channel '%.*s' (want a plain non-negative number below 2^64)\n",
            static_cast<int>(len), arg);
        return false;
    }
    if (colon[1] == '\0') {
        cwe("mux pack: no file after '%s'\n", arg);
        return false;
    }
    return true;
}

// Sends each file of argv[3..] as one message; false on the first failure,
// reported except for a failed read, which slurp reported, and a failed
// write to standard output, whose errno goes to *cause for the caller.
bool send_files(klpx_writer_t *w, int argc, char **argv, int *cause) {
    for (int i = 3; i < argc; ++i) {
        const char *colon = std::strchr(argv[i], ':');
        uint64_t channel = 0;
        parse_channel(argv[i], static_cast<size_t>(colon - argv[i]), &channel);
        uint8_t *data = nullptr;
        size_t len = 0;
        if (slurp(colon + 1, &data, &len) != 0) return false;
        errno = 0;
        const bool sent = klpx_writer_get_error(w) == KLP_ERR_NONE && klpx_mux_send(w, channel, data, len);
        *cause = errno;
        std::free(data);
        if (!sent) {
            if (klpx_writer_get_error(w) != KLP_ERR_WRITING_TO_SINK)
                cwe("mux pack: send failed on channel %" PRIu64 "\n", channel);
            return false;
        }
    }
    return true;
}

int mux_pack(int argc, char **argv) {
    if (argc < 4) {
        cwe("mux pack: need at least one channel:file argument\n");
        return CLI_USAGE;
    }
    // Every argument is checked before a byte is written.
    for (int i = 3; i < argc; ++i)
        if (!check_pack_argument(argv[i])) return CLI_USAGE;

    klpx_writer_t *w = klpx_writer_create();
    if (w == nullptr) return CLI_FAILED;
    klpx_sink_t out;
    klpx_sink_to_fd(&out, 1);
    bool ok = klpx_open_write_sink(w, &out, false, nullptr);
    // The errno of a failed write to standard output.
    int cause = 0;
    if (ok) {
        // The writer's error is sticky: a failure here surfaces at the
        // first send.
        const klpx_data_t none{};
        klpx_write_event(w, KLPX_EV_STREAM_START, &none);
        klpx_mux_begin(w, mux_key);
        ok = send_files(w, argc, argv, &cause);
        if (ok) {
            errno = 0;
            ok = klpx_mux_end(w);
            ok = klpx_write_finish(w) && ok;
            cause = errno;
        } else if (klpx_writer_get_error(w) == KLP_ERR_NONE) {
            // Messages accepted so far reach standard output, in a document
            // left unclosed: the writer holds up to 64 KiB of them.
            errno = 0;
            klpx_write_flush(w);
            cause = errno;
        } else {
            // Finish pushes what it holds when the writer has failed, where
            // flush would refuse.
            klpx_write_finish(w);
        }
    }
    const error_code_t error = klpx_writer_get_error(w);
    if (!ok && error == KLP_ERR_WRITING_TO_SINK)
        cli_report_stdout_write("mux pack", cause);
    else if (!ok && error != KLP_ERR_NONE)
        cwe("mux pack: writer error %s\n", klp_error_to_string(error));
    klpx_writer_destroy(w);
    return ok ? CLI_OK : CLI_FAILED;
}

bool mux_print_msg(void *, uint64_t channel, const uint8_t *, size_t len) {
    cwf("channel %" PRIu64 ": %" PRIu64 " bytes\n", channel, static_cast<uint64_t>(len));
    return true;
}

// The demultiplexer's push interface as the reader's event callback.
bool demux_event(void *dm, klpx_event_t ev, const klpx_data_t *d) {
    return klpx_demux_on_event(static_cast<klpx_demux_t *>(dm), ev, d);
}

int mux_list(int argc, char **argv) {
    int status = 0;
    const int fd = open_single_operand("mux list", argc, argv, &status);
    if (fd < 0) return status;
    // Messages of any length are accepted, as pack makes them: the
    // demultiplexer allocates for the bytes that arrive, never for the
    // length a message announces.
    klpx_demux_t *dm = klpx_demux_create(mux_print_msg, nullptr, UINT64_MAX);
    klpx_reader_t *r = dm != nullptr && klpx_demux_set_key(dm, mux_key) ? klpx_reader_create() : nullptr;
    if (r == nullptr) {
        klpx_demux_destroy(dm);
        if (fd != 0) close(fd);
        return CLI_FAILED;
    }
    klpx_source_t src;
    klpx_source_from_fd(&src, fd);
    klpx_read_flags_t flags{};
    flags.max_struct_nesting = 255;
    flags.max_array_nesting = 255;
    flags.userdata = dm;
    flags.on_verified = demux_event;
    const bool read_ok = klpx_open_read_source(r, &src, nullptr, &flags) && klpx_read(r);

    if (!read_ok) cwe("mux list: parse error %s\n", klp_error_to_string(klpx_reader_get_error(r)));
    const error_code_t demux_error = klpx_demux_error(dm);
    if (demux_error != KLP_ERR_NONE) cwe("mux list: demux error %s\n", klp_error_to_string(demux_error));
    klpx_reader_destroy(r);
    klpx_demux_destroy(dm);
    if (fd != 0) close(fd);
    return read_ok && demux_error == KLP_ERR_NONE ? CLI_OK : CLI_FAILED;
}

}  // namespace

int cmd_mux(int argc, char **argv) {
    if (argc < 3) {
        cwe("Usage: mux pack <channel:file>... | mux list <file|->\n");
        return CLI_USAGE;
    }
    const char *action = argv[2];
    if (std::strcmp(action, "pack") == 0) return mux_pack(argc, argv);
    if (std::strcmp(action, "list") == 0) return mux_list(argc, argv);
    cwe("mux: unknown action '%s' (use pack|list)\n", action);
    return CLI_USAGE;
}
