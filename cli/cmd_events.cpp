// The events command: every event of a read as the lexer reported it
// (unverified) beside the same event as the validator confirmed it
// (verified), a summary, the error and the tokens never validated, and the
// document-tree pass that validate runs as well.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "commands.h"
#include "event_line.h"
#include "kelpix.h"
#include "tree_pass.h"
#include "unit_opts.h"

namespace {

// Lexer-side events kept while they wait for their verified counterpart.
constexpr uint32_t max_pending = 8192;
// Bytes of a value text kept with a waiting event, its NUL included.
constexpr size_t pending_text_size = 96;
// Width of the left (lexer) column, in bytes.
constexpr int column_width = 80;

struct evt_pending {
    uint64_t seq;
    klpx_event_t event;
    uint32_t token_type;
    char text[pending_text_size];
    char line[evt_line_size];
};

// One zero-filled heap block for the whole read.
struct evt_ctx {
    uint64_t lexer_tokens;      // lexer-side events
    uint64_t validated_tokens;  // validator-side events
    uint64_t next_seq;          // sequence number of the next lexer-side event
    evt_pending pending[max_pending];
    uint32_t num_pending;
    klpx_canon_observer_t *observer;  // -d, or null
    klpx_reader_t *reader;
    bool resync;  // -c
};

std::string repeat(const char *piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

bool evt_on_unverified(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    evt_ctx *ctx = static_cast<evt_ctx *>(userdata);
    ++ctx->lexer_tokens;
    if (ctx->num_pending < max_pending) {
        evt_pending &p = ctx->pending[ctx->num_pending++];
        p.seq = ctx->next_seq;
        p.event = ev;
        p.token_type = d->token_type;
        size_t n = 0;
        if (d->data != nullptr && d->length != 0 && d->token_type != KLP_TOKEN_OCTETS && ev != KLPX_EV_TYPE_START &&
            ev != KLPX_EV_TYPE_END && ev != KLPX_EV_TYPE_FAMILY) {
            n = d->length < pending_text_size - 1 ? d->length : pending_text_size - 1;
            std::memcpy(p.text, d->data, n);
        }
        p.text[n] = '\0';
        evt_format_token(d, ev, p.line);
    }
    // A full list loses the entry, not the number.
    ++ctx->next_seq;
    return true;
}

// With -d: every lexer-side event is also written back as document text on
// standard error, under the version the document declares.
bool evt_on_unverified_tee(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    evt_ctx *ctx = static_cast<evt_ctx *>(userdata);
    uint16_t major = 0, minor = 0;
    if (klpx_reader_get_declared_version(ctx->reader, &major, &minor))
        klpx_canon_observer_set_version(ctx->observer, major, minor);
    if (!klpx_canon_observer_on_event(ctx->observer, ev, d)) return false;
    return evt_on_unverified(userdata, ev, d);
}

// A verified event pairs with the lexer-side event reported just before it,
// when that one still waits with the same event and token kind. (An older
// waiting entry is one the validator never confirmed, such as the
// annotation of a statement dropped by recovery: it must stay unpaired.)
// A failed write to standard output stops the read.
bool evt_on_verified(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    evt_ctx *ctx = static_cast<evt_ctx *>(userdata);
    ++ctx->validated_tokens;
    char line[evt_line_size];
    evt_format_token(d, ev, line);
    if (ctx->num_pending != 0) {
        evt_pending &last = ctx->pending[ctx->num_pending - 1];
        if (ctx->next_seq != 0 && last.seq == ctx->next_seq - 1 && last.event == ev &&
            last.token_type == d->token_type) {
            cwf("  %-*s \u2502 %s\n", column_width, last.line, line);
            --ctx->num_pending;
            return !cli_stdout_failed();
        }
    }
    cwf("  %-*s \u2502 %s\n", column_width, "(unmatched)", line);
    return !cli_stdout_failed();
}

void evt_on_error(void *userdata, error_code_t code, uint64_t line, uint64_t column, uint32_t byte,
                  uint64_t offset) {
    // The read stopped because standard output failed: not the document's
    // fault, and reported once at the end.
    if (cli_stdout_failed()) return;
    const evt_ctx *ctx = static_cast<const evt_ctx *>(userdata);
    cwe("  \u26a0 %s at line %lu col %lu: %s (byte 0x%02x offset %lu)\n", ctx->resync ? "RECOVERY" : "ERROR",
        static_cast<unsigned long>(line), static_cast<unsigned long>(column), klp_error_to_string(code),
        static_cast<unsigned>(byte), static_cast<unsigned long>(offset));
}

struct events_args {
    bool resync = false;
    bool debug = false;
    bool pretty = false;
    const char *file = nullptr;
    cli_unit_opts opts{};
};

// Returns -1 when the command line is good, else the status 2 after a
// complaint.
int parse_args(int argc, char **argv, events_args *a) {
    int index = 2;
    while (index < argc && argv[index][0] == '-') {
        const char *arg = argv[index];
        if (std::strcmp(arg, "-c") == 0) {
            a->resync = true;
        } else if (std::strcmp(arg, "-d") == 0) {
            a->debug = true;
        } else if (std::strcmp(arg, "-p") == 0) {
            a->pretty = true;
        } else {
            const int rc = cli_parse_unit_opts("events", argc, argv, &index, &a->opts);
            if (rc == CLI_USAGE) return CLI_USAGE;
            if (rc == 0) continue;
            if (arg[1] == '\0') break;  // "-": standard input
            cwe("events: unknown option: %s\n", arg);
            return CLI_USAGE;
        }
        ++index;
    }
    const int operands = argc - index;
    if (operands == 0) {
        cwe("events: missing file argument\n");
        return CLI_USAGE;
    }
    if (operands > 1) {
        cwe("events: takes exactly one file (or -), got %d\n", operands);
        return CLI_USAGE;
    }
    a->file = argv[index];
    if (a->pretty && !a->debug) cwe("Warning: -p has no effect without -d\n");
    return -1;
}

void print_header(const events_args &a, bool from_stdin) {
    const std::string double_rule = repeat("\u2550", 131);
    cwputs(double_rule.c_str());
    cwf("  Parsing: %s", from_stdin ? "<stdin>" : a.file);
    if (a.debug) cwf("  [debug %s]", a.pretty ? "pretty" : "compact");
    cwf("\n");
    cwputs(double_rule.c_str());
    cwputs("");
    cwf("  %-*s \u2502 %s\n", column_width, "LEXER (unverified)", "VALIDATOR (verified)");
    cwf("  %s\u253c%s\n", repeat("\u2500", 80).c_str(), repeat("\u2500", 84).c_str());
}

// Stops at the first failed write to standard output.
void print_summary(const evt_ctx &ctx, klpx_reader_t *r, bool read_ok) {
    for (uint32_t i = 0; i < ctx.num_pending && !cli_stdout_failed(); ++i)
        cwf("  %-*s \u2502 \u2014\n", column_width, ctx.pending[i].line);
    if (cli_stdout_failed()) return;

    const std::string rule = repeat("\u2500", 131);
    cwf("\n");
    cwputs(rule.c_str());
    cwputs("  Summary");
    cwputs(rule.c_str());
    cwf("  Lexer tokens     : %lu\n", static_cast<unsigned long>(ctx.lexer_tokens));
    cwf("  Validated tokens : %lu\n", static_cast<unsigned long>(ctx.validated_tokens));
    if (const uint64_t recovered = klpx_reader_get_recovery_count(r); recovered != 0) {
        cwf("\n  \u26a0 %lu error(s) recovered from via resync.\n", static_cast<unsigned long>(recovered));
        cwf("  \u26a0 %lu byte(s) of input were discarded and never parsed.\n",
            static_cast<unsigned long>(klpx_reader_get_skipped_bytes(r)));
    }

    if (!read_ok) {
        const std::string box = repeat("\u2500", 80);
        const error_code_t code = klpx_reader_get_error(r);
        cwf("\n  \u2717 PARSE ERROR\n");
        cwf("  \u250c%s\n", box.c_str());
        cwf("  \u2502 code   : %d (%s)\n", static_cast<int>(code), klp_error_to_string(code));
        cwf("  \u2502 line   : %lu\n", static_cast<unsigned long>(klpx_reader_get_error_line(r)));
        cwf("  \u2502 column : %lu\n", static_cast<unsigned long>(klpx_reader_get_error_column(r)));
        cwf("  \u2502 byte   : 0x%02x\n", static_cast<unsigned>(klpx_reader_get_error_byte(r)));
        cwf("  \u2502 offset : %lu\n", static_cast<unsigned long>(klpx_reader_get_error_offset(r)));
        cwf("  \u2514%s\n", box.c_str());
    }

    if (ctx.lexer_tokens != ctx.validated_tokens) {
        const uint64_t diff = ctx.lexer_tokens > ctx.validated_tokens ? ctx.lexer_tokens - ctx.validated_tokens
                                                                      : ctx.validated_tokens - ctx.lexer_tokens;
        cwf("\n  \u26a0 %lu token(s) emitted by the lexer but never validated.\n", static_cast<unsigned long>(diff));
        if (ctx.num_pending != 0) {
            const std::string bar = repeat("\u2550", 80);
            cwputs("");
            cwputs(("  \u2554" + bar + "\u2557").c_str());
            cwputs(("  \u2551" + std::string(7, ' ') + "UNVALIDATED TOKENS" + std::string(57, ' ') + "\u2551").c_str());
            cwputs(("  \u2560" + bar + "\u2563").c_str());
            for (uint32_t i = 0; i < ctx.num_pending && !cli_stdout_failed(); ++i) {
                const evt_pending &p = ctx.pending[i];
                cwf("  \u2551  #%-5lu %-15s %-13s", static_cast<unsigned long>(p.seq), evt_ev_str(p.event),
                    evt_tok_str(p.token_type));
                if (p.text[0] != '\0') cwf(" \"%s\"", p.text);
                cwf("\n");
            }
            cwputs(("  \u255a" + bar + "\u255d").c_str());
        }
    }
}

// Closes the descriptor and frees the reader and the context, whichever way
// the command ends.
struct events_run {
    int fd = -1;
    bool close_fd = false;
    klpx_reader_t *reader = nullptr;
    evt_ctx *ctx = nullptr;
    klpx_canon_observer_t *observer = nullptr;
    ~events_run() {
        klpx_canon_observer_destroy(observer);
        klpx_reader_destroy(reader);
        std::free(ctx);
        if (close_fd) close(fd);
    }
};

}  // namespace

int cmd_events(int argc, char **argv) {
    events_args a;
    if (int rc = parse_args(argc, argv, &a); rc >= 0) return rc;
    const bool from_stdin = std::strcmp(a.file, "-") == 0;

    events_run run;
    if (from_stdin) {
        run.fd = 0;
    } else {
        run.fd = open(a.file, O_RDONLY | O_CLOEXEC);
        if (run.fd < 0) {
            std::perror(a.file);
            return CLI_FAILED;
        }
        run.close_fd = true;
    }
    run.reader = klpx_reader_create();
    if (run.reader == nullptr) {
        cwe("error: failed to allocate reader\n");
        return CLI_FAILED;
    }
    if (a.opts.policy_given) {
        cli_unit_opts_attach(&a.opts, a.opts.policy.normalise_base);
        if (!klpx_reader_set_unit_policy(run.reader, &a.opts.policy)) {
            cli_report_unit_policy("events", &a.opts);
            return CLI_USAGE;
        }
    }
    run.ctx = static_cast<evt_ctx *>(std::calloc(1, sizeof(evt_ctx)));
    if (run.ctx == nullptr) {
        cwe("error: failed to allocate event context\n");
        return CLI_FAILED;
    }
    evt_ctx &ctx = *run.ctx;
    ctx.reader = run.reader;
    ctx.resync = a.resync;

    klpx_read_flags_t flags{};
    flags.max_file_size = 4294967295u;
    flags.max_struct_nesting = 255;
    flags.max_array_nesting = 255;
    flags.userdata = run.ctx;
    flags.on_unverified = a.debug ? evt_on_unverified_tee : evt_on_unverified;
    flags.on_verified = evt_on_verified;
    flags.on_error = evt_on_error;
    flags.continue_on_error = a.resync;
    flags.text_only = a.opts.text_only;

    if (a.debug) {
        klpx_sink_t err_sink;
        klpx_sink_to_fd(&err_sink, 2);
        run.observer = klpx_canon_observer_create(&err_sink, a.pretty);
        if (run.observer == nullptr) {
            cwe("error: failed to allocate canon observer\n");
            return CLI_FAILED;
        }
        ctx.observer = run.observer;
    }

    klpx_source_t src;
    klpx_source_from_fd(&src, run.fd);
    if (!klpx_open_read_source(run.reader, &src, nullptr, &flags)) {
        cwe("error: klpx_open_read_source failed\n");
        return CLI_FAILED;
    }

    print_header(a, from_stdin);
    if (cli_stdout_failed()) return CLI_FAILED;
    const bool read_ok = klpx_read(run.reader);
    if (run.observer != nullptr) {
        klpx_canon_observer_finish(run.observer);
        klpx_canon_observer_destroy(run.observer);
        run.observer = nullptr;
        ctx.observer = nullptr;
    }
    // Nobody reads the rest (a full device, a reader that went away): the
    // final check of standard output reports it.
    if (cli_stdout_failed()) return CLI_FAILED;
    print_summary(ctx, run.reader, read_ok);
    if (cli_stdout_failed()) return CLI_FAILED;

    const uint64_t recovered = klpx_reader_get_recovery_count(run.reader);
    klpx_reader_destroy(run.reader);
    run.reader = nullptr;

    if (!read_ok) return CLI_FAILED;
    if (recovered != 0) {
        cwe("\n  \u2717 %lu error(s) were recovered from; the document is not valid.\n",
            static_cast<unsigned long>(recovered));
        return CLI_FAILED;
    }
    if (from_stdin) {
        cwputs("\n  \u2713 All tokens validated successfully (streaming tier only; stdin is not seekable).");
        return CLI_OK;
    }
    if (lseek(run.fd, 0, SEEK_SET) != 0) {
        cwputs("\n  \u2713 All tokens validated successfully (streaming tier only; input is not seekable).");
        return CLI_OK;
    }
    // The checks that need the whole document: one file, one verdict from
    // validate and events alike.
    if (const char *cause = nullptr; cli_tree_pass(run.fd, &cause) >= 0) {
        cwe("\n  \u2717 Document-tier validation failed: %s\n", cause);
        return CLI_FAILED;
    }
    cwputs("\n  \u2713 All tokens validated successfully.");
    return CLI_OK;
}
