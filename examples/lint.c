/*
 * lint.c - checks kelpix documents and prints every error as
 *
 *   FILE:LINE:COLUMN: error: NAME
 *
 *   lint FILE...
 *
 * With continue_on_error the reader reports an error, skips to the next
 * statement and reads on, so one run finds every error of a file. Such a
 * read still ends with klpx_read true and klpx_reader_get_error 0: the
 * errors are counted in on_error (klpx_reader_get_recovery_count tells how
 * many were recovered). Exit status 0 when every file is valid, 1 when any
 * error was reported, 2 on a usage error.
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <kelpix.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef struct lint_s {
    const char *path;
    unsigned long errors;
} lint_t;

/* Called for every error, also for those the reader recovers from. */
static void on_error(void *userdata, error_code_t code, uint64_t line, uint64_t column, uint32_t byte,
                     uint64_t offset) {
    lint_t *s = userdata;
    (void)byte;
    (void)offset;
    printf("%s:%llu:%llu: error: %s\n", s->path, (unsigned long long)line, (unsigned long long)column,
           klp_error_to_string(code));
    s->errors++;
}

static void lint_file(klpx_reader_t *r, lint_t *s) {
    int fd = open(s->path, O_RDONLY);
    if (fd < 0) {
        printf("%s: error: %s\n", s->path, strerror(errno));
        s->errors++;
        return;
    }
    klpx_read_flags_t options = {0}; /* no event callbacks: only the checks */
    options.userdata = s;
    options.on_error = on_error;
    options.continue_on_error = true;
    klpx_source_t src;
    klpx_source_from_fd(&src, fd);
    const unsigned long before = s->errors;
    /* False after an error that ends the read (the end of input inside a
     * statement, a failing descriptor); on_error has reported it. */
    if (!(klpx_open_read_source(r, &src, NULL, &options) && klpx_read(r)) && s->errors == before) {
        printf("%s: error: %s\n", s->path, klp_error_to_string(klpx_reader_get_error(r)));
        s->errors++;
    }
    close(fd);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("usage: lint FILE...\n", stderr);
        return 2;
    }
    klpx_reader_t *r = klpx_reader_create(); /* one reader, reopened for every file */
    if (!r) return 1;
    lint_t state = {NULL, 0};
    for (int i = 1; i < argc; i++) {
        state.path = argv[i];
        lint_file(r, &state);
    }
    klpx_reader_destroy(r);
    return state.errors ? 1 : 0;
}
