/*
 * dump.c - prints every assignment of a kelpix document: key, value, type
 * family and width, and unit; struct members and array rows indented.
 *
 *   dump FILE
 *
 * Reads the file through a descriptor source and prints from the reader's
 * on_verified callback. Exit status 0 when the document is valid, 1 when
 * the reader stopped on an error (printed to stderr), 2 on a usage error.
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <kelpix.h>
#include <stdio.h>
#include <unistd.h>

typedef struct dump_s {
    int depth;       /* open structs and rows */
    bool after_key;  /* "key = " stands on the line: the value follows */
    uint64_t octets; /* bytes of the octet stream being read */
} dump_t;

static const char *const family_names[] = {"none", "utf8",      "sint", "uint",    "float",
                                           "float_fix", "float_dec", "bool", "datetime"};

/* Starts a line: indented, unless it goes on after "key = ". */
static void start_line(dump_t *s) {
    if (!s->after_key) printf("%*s", 2 * s->depth, "");
    s->after_key = false;
}

/* A string as "text", its control characters as \xNN. */
static void print_string(const char *text, uint32_t length) {
    putchar('"');
    for (uint32_t i = 0; i < length; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7F) printf("\\x%02x", c);
        else putchar(c);
    }
    putchar('"');
}

static void print_value(const klpx_data_t *d) {
    if (d->token_type == KLP_TOKEN_NULL) printf("null");
    else if (d->token_type == KLP_TOKEN_STRING || d->token_type == KLP_TOKEN_ARR_STRING)
        print_string(d->data, d->length);
    else printf("%.*s", (int)d->length, d->data);
    if (d->frac_data) printf(".%.*s", (int)d->frac_length, d->frac_data); /* datetime fraction */
    const value_type_spec_t t = d->type;
    if (t.family != KLP_FAMILY_NONE && t.family <= KLP_FAMILY_DATETIME) {
        printf("  %s", family_names[t.family]);
        if (t.width != 0) printf(":%u", (unsigned)t.width);
    }
    if (t.family == KLP_FAMILY_DATETIME) printf("  s since %s", klpx_datetime_epoch_name(t));
    /* "No unit" has two stored forms: no component, or one dimensionless. */
    const value_unit_t u = d->value_unit;
    char unit[512];
    if (!(u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0)) &&
        klp_unit_to_string(u, unit, sizeof unit) != KLP_UNIT_TEXT_FAILED)
        printf("  %s", unit);
    printf("\n");
}

static bool on_event(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    dump_t *s = userdata;
    switch (ev) {
    case KLPX_EV_ASSIGN_START: /* data is the key, without its '.' */
        printf("%*s%.*s = ", 2 * s->depth, "", (int)d->length, d->data);
        s->after_key = true;
        break;
    case KLPX_EV_DATA: /* a value, or one chunk of an octet stream */
        if (d->token_type == KLP_TOKEN_OCTETS) {
            s->octets += d->length;
        } else {
            start_line(s);
            print_value(d);
        }
        break;
    case KLPX_EV_STRUCT_OPEN:
    case KLPX_EV_ARRAY_ROW_START:
        start_line(s);
        printf(ev == KLPX_EV_STRUCT_OPEN ? "{\n" : "[\n");
        s->depth++;
        break;
    case KLPX_EV_STRUCT_CLOSE:
    case KLPX_EV_ARRAY_ROW_END:
        s->depth--;
        printf("%*s%s\n", 2 * s->depth, "", ev == KLPX_EV_STRUCT_CLOSE ? "}" : "]");
        break;
    case KLPX_EV_ARRAY_DIM_START: /* the '/' before the next row */
        printf("%*s/\n", 2 * s->depth, "");
        break;
    case KLPX_EV_OCTET_START:
        s->octets = 0;
        break;
    case KLPX_EV_OCTET_END:
        start_line(s);
        printf("(%llu octets)\n", (unsigned long long)s->octets);
        break;
    default: /* stream_start, stream_end and the type events */
        break;
    }
    return true; /* false would stop the read */
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: dump FILE\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    dump_t state = {0, false, 0};
    klpx_read_flags_t options = {0}; /* zero fields take their defaults */
    options.userdata = &state;
    options.on_verified = on_event;
    klpx_source_t src;
    klpx_source_from_fd(&src, fd);
    klpx_reader_t *r = klpx_reader_create();
    bool ok = r && klpx_open_read_source(r, &src, NULL, &options) && klpx_read(r);
    if (state.after_key) printf("\n");
    if (!ok)
        fprintf(stderr, "%s:%llu:%llu: error: %s\n", argv[1],
                (unsigned long long)klpx_reader_get_error_line(r),
                (unsigned long long)klpx_reader_get_error_column(r),
                klp_error_to_string(klpx_reader_get_error(r)));
    klpx_reader_destroy(r);
    close(fd);
    return ok ? 0 : 1;
}
