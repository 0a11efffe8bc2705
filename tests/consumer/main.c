/* Links against the installed library, checks the version it reports and
 * reads a small document through the reader, which needs the library's C++
 * runtime (static initialisation, number text, allocation). */
#include <kelpix.h>
#include <stdio.h>
#include <string.h>

static const char doc[] = ".run=<float:64,k~m>12.5;\n.count=<uint:8>200;\n";

/* Counts the data events and checks the float's value text. */
static bool on_event(void *userdata, klpx_event_t ev, const klpx_data_t *d) {
    int *values = userdata;
    if (ev == KLPX_EV_DATA) {
        if (*values == 0 && (d->length != 4 || memcmp(d->data, "12.5", 4) != 0)) return false;
        ++*values;
    }
    return true;
}

int main(void) {
    if (klpx_version() != 20100 || strcmp(klpx_version_string(), "2.1.0") != 0) return 1;
    int values = 0;
    klpx_read_flags_t options = {0};
    options.userdata = &values;
    options.on_verified = on_event;
    klpx_source_t src;
    klpx_source_from_mem(&src, doc, sizeof doc - 1);
    klpx_reader_t *r = klpx_reader_create();
    const bool ok = r && klpx_open_read_source(r, &src, NULL, &options) && klpx_read(r);
    klpx_reader_destroy(r);
    if (!ok || values != 2) return 1;
    printf("%s %s, %d values read\n", klpx_version_string(), klp_error_to_string(KLP_ERR_INVALID_ARGUMENT), values);
    return 0;
}
