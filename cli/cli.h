// Shared pieces of the kelpix program: the dispatcher, the usage text, the
// console writers and the whole-file readers.
#ifndef KELPIX_CLI_H
#define KELPIX_CLI_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Exit statuses of every command.
enum : int {
    CLI_OK = 0,          // success
    CLI_FAILED = 1,      // the document, the input or the output failed
    CLI_USAGE = 2        // the command line was wrong
};

// Runs the command named by argv[1]; returns 0, 1 or 2.
int cli_main(int argc, char **argv);

// Flushes `out` (the program's standard output) and, when that or any
// earlier write to it failed, reports it on `err`. Returns the final exit
// status: a status of 0 or less becomes 1 on failure, 1 and 2 stay.
int cli_finish_output(FILE *out, FILE *err, int status);
// True once a write to standard output has failed (its error indicator is
// set). Call it right after writing: the first call that finds the failure
// keeps errno as its cause for cli_finish_output. A command that stops at a
// failed write returns CLI_FAILED and leaves the message to the final check.
bool cli_stdout_failed();
// Reports a failed write to standard output through a descriptor sink (the
// commands that write documents): "<command>: write failed on standard
// output", followed by ": " and the text of `cause` (an errno) when it is
// not 0.
void cli_report_stdout_write(const char *command, int cause);

// Writes the general usage text to `stream`, naming the program `prog`.
void usage(FILE *stream, const char *prog);

// Writes `text` and one newline to standard output.
void cwputs(const char *text);
// Formats the whole message and writes it to `stream` in one piece, however
// long it is; a formatting failure writes nothing.
void cw_vprint(FILE *stream, const char *fmt, va_list ap);
// cw_vprint to standard output / standard error.
void cwf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void cwe(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Reads `fd` to its end into a new malloc'ed buffer (no NUL added); a
// non-blocking fd without input is waited on with poll. Returns 0 and hands
// out buffer and length, or -1 with nothing handed out.
int read_all_fd(int fd, uint8_t **out, size_t *out_len);
// Reads a whole file ("-" is standard input) like read_all_fd; an open or
// read failure of a named file is reported with perror. Returns 0 or -1.
int slurp(const char *path, uint8_t **out, size_t *out_len);
// The one operand (a file or "-") of a listing command such as
// "frames list": checks that argv holds exactly one after the command words
// (argv[0..2]) and opens it for reading. Returns the descriptor (0 for "-"),
// or -1 with *status set: CLI_USAGE after a message naming `command`,
// CLI_FAILED after perror. A descriptor other than 0 is the caller's to close.
int open_single_operand(const char *command, int argc, char **argv, int *status);

#endif
