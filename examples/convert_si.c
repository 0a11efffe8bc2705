/*
 * convert_si.c - converts every value with a unit into coherent SI units,
 * exactly and as a double.
 *
 *   convert_si FILE
 *
 * Exact route: the want_unit callback asks the reader to convert a value
 * into the SI normal form of its unit; the reader converts the value as
 * written in rational arithmetic and hands the result over with the data
 * event, as decimal text when it terminates and always as the fraction
 * num/den (big integers owned by the reader). Double route: the value read
 * as a double and scaled by klp_unit_convert_value. Exit status 0 when the
 * document is valid, 1 on an error (printed to stderr), 2 on a usage error.
 */
#include <kelpix.h>
#include <kelpix_si_units.h>
#include <klp_int.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Asked for each number of a numeric family before its data event. */
static bool want_si(void *userdata, const klpx_data_t *d, value_unit_t *want, uint32_t *want_base) {
    (void)userdata;
    value_unit_t si;
    if (!klp_unit_si_normal_form(d->value_unit, &si) || klp_unit_equal(si, d->value_unit))
        return false; /* no unit, no SI form (currencies, angles) or already SI: no conversion */
    *want = si;       /* true asks for this conversion; one that fails is an error */
    *want_base = 10;  /* the converted text in decimal (0: the value's own base) */
    return true;
}

static void print_int(const klp_int_t *n) {
    size_t size = klp_int_str_bufsize(klp_int_bitlen(n), 10);
    char *text = malloc(size);
    if (text && klp_int_to_str(n, text, size, 10) != 0xFFFFFFFFu) fputs(text, stdout);
    free(text);
}

static bool on_event(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    char *key = userdata;
    if (ev == KLPX_EV_ASSIGN_START) /* keep the key: the record is gone after the callback */
        snprintf(key, 256, "%.*s", (int)d->length, d->data);
    if (ev != KLPX_EV_DATA || !d->converted) return true;

    char from[512], to[512];
    if (klp_unit_to_string(d->value_unit, from, sizeof from) == KLP_UNIT_TEXT_FAILED ||
        klp_unit_to_string(d->conv.unit, to, sizeof to) == KLP_UNIT_TEXT_FAILED)
        return true;
    printf("%s: %.*s %s = ", key, (int)d->length, d->data, from);
    if (d->conv.text) {
        printf("%.*s", (int)d->conv.length, d->conv.text);
    } else { /* no terminating decimal expansion: the fraction */
        print_int(d->conv.num);
        printf("/");
        print_int(d->conv.den);
    }
    printf(" %s", to);

    double value, si;
    char text[64];
    const value_type_spec_t f64 = {KLP_FAMILY_FLOAT, 64, 0};
    if (klp_parse_double(d->data, d->type, &value) &&
        klp_unit_convert_value(value, d->value_unit, d->conv.unit, &si) &&
        klp_format_double(text, sizeof text, si, f64) != 0xFFFFFFFFu)
        printf("  (double: %s)", text);
    printf("\n");
    return true;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fputs("usage: convert_si FILE\n", stderr);
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    char *buf = NULL, *grown;
    size_t len = 0, got;
    char chunk[65536];
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (!(grown = realloc(buf, len + got))) break;
        memcpy(grown + len, chunk, got);
        buf = grown;
        len += got;
    }
    const bool failed = got > 0 || ferror(f); /* out of memory or a read error */
    fclose(f);
    if (failed) {
        free(buf);
        fprintf(stderr, "%s: cannot read the file\n", argv[1]);
        return 1;
    }

    char key[256] = "";
    klpx_read_flags_t options = {0};
    options.userdata = key;
    options.on_verified = on_event;
    options.want_unit = want_si;
    options.want_unit_allow_nonterminating = true; /* deliver 5/6 without text */
    klpx_reader_t *r = klpx_reader_create();
    bool ok = r && klpx_open_read_mem(r, buf, len, NULL, 0, &options) && klpx_read(r);
    if (!ok)
        fprintf(stderr, "%s:%llu:%llu: error: %s\n", argv[1],
                (unsigned long long)klpx_reader_get_error_line(r),
                (unsigned long long)klpx_reader_get_error_column(r),
                klp_error_to_string(klpx_reader_get_error(r)));
    klpx_reader_destroy(r);
    free(buf);
    return ok ? 0 : 1;
}
