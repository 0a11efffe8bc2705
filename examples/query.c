/*
 * query.c - reads a kelpix document into a tree and prints the values at
 * the given key paths.
 *
 *   query FILE PATH...     e.g.  query doc.klpx .height .position.lat "m[1][0]"
 *
 * A path names a top-level key, then struct members after '.', then array
 * elements by index; an array of several rows takes row and column. The
 * typed getters (kelpix_dom.h) read a node only as its own kind and fail
 * rather than wrap, so each is asked according to klp_dom_node_type. Exit
 * status 0 when every path was found, 1 when a path or the document was
 * not, 2 on a usage error.
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <kelpix_dom.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Numbers print as the shortest text that reads back at their width. */
static void print_double(double v, uint32_t width) {
    char buf[64];
    value_type_spec_t t = {KLP_FAMILY_FLOAT, width, 0};
    if (klp_format_double(buf, sizeof buf, v, t) != 0xFFFFFFFFu) fputs(buf, stdout);
}

static void print_node(const klp_dom_node_t *n) {
    const char *s;
    char *text = NULL;
    const uint8_t *bytes;
    uint32_t len;
    int64_t i;
    uint64_t u;
    double f;
    bool b;
    char unit[256];
    switch (klp_dom_node_type(n)) {
    case KLP_DOM_INTEGER: /* also a datetime: seconds since its epoch */
        if (klp_dom_get_i64(n, &i)) printf("%lld", (long long)i);
        else if (klp_dom_get_u64(n, &u)) printf("%llu", (unsigned long long)u);
        else if ((text = klp_dom_int_to_str(n, 10))) fputs(text, stdout); /* beyond 64 bits */
        klp_dom_free_string(text);
        if (klp_dom_get_value_type(n).family == KLP_FAMILY_DATETIME) {
            if ((s = klp_dom_get_datetime_fraction(n, &len))) printf(".%.*s", (int)len, s);
            printf(" s since %s", klpx_datetime_epoch_name(klp_dom_get_value_type(n)));
        }
        break;
    case KLP_DOM_FLOAT:
        if (klp_dom_get_float(n, &f)) print_double(f, klp_dom_get_value_type(n).width);
        break;
    case KLP_DOM_STRING: klp_dom_get_string(n, &s, &len); printf("\"%.*s\"", (int)len, s); break;
    case KLP_DOM_SYMBOL: klp_dom_get_symbol(n, &s, &len); printf("%.*s", (int)len, s); break;
    case KLP_DOM_REFERENCE: klp_dom_get_reference(n, &s, &len); printf("&%.*s", (int)len, s); break;
    case KLP_DOM_BOOL: klp_dom_get_bool(n, &b); fputs(b ? "true" : "false", stdout); break;
    case KLP_DOM_OCTETS: klp_dom_get_octets(n, &bytes, &len); printf("(%u octets)", (unsigned)len); break;
    case KLP_DOM_NULL: fputs("null", stdout); break;
    case KLP_DOM_STRUCT: printf("a struct of %u members:", (unsigned)klp_dom_struct_count(n));
        for (uint32_t k = 0; k < klp_dom_struct_count(n); k++) printf(" %s", klp_dom_struct_entries(n)[k].key);
        return;
    case KLP_DOM_ARRAY: printf("an array of %u elements in %u rows", (unsigned)klp_dom_array_count(n),
                               (unsigned)klp_dom_array_dims(n));
        return;
    }
    /* Both stored forms of "no unit" render as "no_unit". */
    if (klp_dom_get_unit_string(n, unit, sizeof unit) != 0xFFFFFFFFu && strcmp(unit, "no_unit") != 0) {
        printf(" %s", unit);
        double si = klp_dom_get_value_in_base_units(n); /* NaN: no SI factor */
        if (si == si) { fputs("  (SI: ", stdout); print_double(si, 64); fputs(")", stdout); }
    }
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: query FILE PATH...\n", stderr);
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    klp_dom_doc_t *doc = fd < 0 ? NULL : klp_dom_parse_fd(fd); /* reads to the end */
    if (fd >= 0) close(fd);
    if (!doc || klp_dom_doc_get_parse_error(doc) != 0) { /* a failed parse keeps a partial tree */
        fprintf(stderr, "%s: error: %s\n", argv[1],
                doc ? klp_error_to_string(klp_dom_doc_get_parse_error(doc)) : "cannot read");
        klp_dom_doc_destroy(doc);
        return 1;
    }
    int status = 0;
    for (int a = 2; a < argc; a++) {
        const klp_dom_node_t *n = klp_dom_lookup(doc, argv[a]);
        printf("%s = ", argv[a]);
        if (n) print_node(n);
        else { fputs("(not found)", stdout); status = 1; }
        putchar('\n');
    }
    klp_dom_doc_destroy(doc);
    return status;
}
