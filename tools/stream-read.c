/*
 * stream-read.c - reads one document from a file through a descriptor
 * source with only on_verified set (a callback that accepts every event),
 * with validate's read limits: the streaming read that
 * tools/measure-validate.sh times against `kelpix validate`.
 *
 *   stream-read FILE
 *
 * Exit status 0 when the document reads cleanly, 1 otherwise.
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <kelpix.h>
#include <stdio.h>
#include <unistd.h>

static bool accept(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    (void)userdata;
    (void)ev;
    (void)d;
    return true;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: stream-read FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    klpx_read_flags_t options = {0};
    options.max_file_size = 4294967295u;
    options.max_struct_nesting = 255;
    options.max_array_nesting = 255;
    options.on_verified = accept;
    klpx_source_t src;
    klpx_source_from_fd(&src, fd);
    klpx_reader_t *r = klpx_reader_create();
    bool ok = r && klpx_open_read_source(r, &src, NULL, &options) && klpx_read(r);
    if (!ok) fprintf(stderr, "%s: %s\n", argv[1], r ? klp_error_to_string(klpx_reader_get_error(r)) : "out of memory");
    klpx_reader_destroy(r);
    close(fd);
    return ok ? 0 : 1;
}
