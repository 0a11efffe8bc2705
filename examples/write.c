/*
 * write.c - writes a small kelpix document to standard output.
 *
 *   write [--compact]
 *
 * The typed write calls write one assignment each (key, annotation, value).
 * Anything else - here an array of two rows - is written event by event
 * with klpx_write_event, in the order a reader reports the same text (the
 * event protocol in kelpix.h). The writer checks every event against what
 * came before, so the text reads back as the same events; the first
 * refusal sticks, every later call returns false, and klpx_write_finish
 * reports it. Exit status 0 when the document was written whole, else 1.
 */
#include <kelpix.h>
#include <stdio.h>
#include <string.h>

/* One event with a text in `data` (a key, a number) and nothing else. */
static bool event(klpx_writer_t *w, klpx_event_t ev, uint32_t token, const char *text) {
    klpx_data_t d;
    memset(&d, 0, sizeof d); /* fields an event does not use stay zero */
    d.token_type = token;
    d.data = text;
    d.length = (uint32_t)strlen(text);
    return klpx_write_event(w, ev, &d);
}

/* .grid=<uint:8>[1,2,3]/[4,5,6]; rows and '/' through the event calls. */
static void write_grid(klpx_writer_t *w) {
    static const char *const rows[2][3] = {{"1", "2", "3"}, {"4", "5", "6"}};
    value_type_spec_t u8 = {KLP_FAMILY_UINT, 8, 0};
    value_unit_t none = {0}; /* the empty unit: no unit */
    event(w, KLPX_EV_ASSIGN_START, 0, "grid");
    klpx_write_type_annotation(w, u8, none); /* checks every element */
    for (int r = 0; r < 2; r++) {
        if (r > 0) event(w, KLPX_EV_ARRAY_DIM_START, 0, ""); /* the '/' */
        event(w, KLPX_EV_ARRAY_ROW_START, 0, "");
        for (int c = 0; c < 3; c++) event(w, KLPX_EV_DATA, KLP_TOKEN_ARR_NUMBER, rows[r][c]);
        event(w, KLPX_EV_ARRAY_ROW_END, 0, "");
    }
}

int main(int argc, char **argv) {
    bool pretty = !(argc == 2 && strcmp(argv[1], "--compact") == 0);
    bool c_ok, s_ok; /* units from their text (kelpix.h: unit text) */
    value_unit_t celsius = klp_parse_unit("°C", &c_ok);
    value_unit_t speed = klp_parse_unit("k~m/h", &s_ok);
    if (!c_ok || !s_ok) return 1;
    klpx_sink_t out;
    klpx_sink_to_fd(&out, 1); /* the writer buffers and pushes to fd 1 */
    klpx_write_flags_t options = {0};
    options.emit_version = true; /* "#!kelpix 1.2" first */
    klpx_writer_t *w = klpx_writer_create();
    if (!w || !klpx_open_write_sink(w, &out, pretty, &options)) return 1;

    /* Return values may be checked after each call or, as here, once at
     * the end: a writer in error refuses everything that follows. */
    klpx_write_string(w, "name", "weather station 7");
    klpx_write_uint(w, "height", 16, 312);
    klpx_write_float_unit(w, "temperature", 64, 21.5, celsius);
    klpx_write_bool(w, "heated", true);
    klpx_write_struct_start(w, "wind"); /* members follow until struct_end */
    klpx_write_float_unit(w, "speed", 32, 14.5, speed);
    klpx_write_sint(w, "direction", 16, -45);
    klpx_write_struct_end(w);
    write_grid(w);
    bool ok = klpx_write_finish(w); /* the last ';', push, flush */

    if (!ok)
        fprintf(stderr, "write: error: %s at output byte %llu\n", klp_error_to_string(klpx_writer_get_error(w)),
                (unsigned long long)klpx_writer_get_error_offset(w));
    klpx_writer_destroy(w);
    return ok ? 0 : 1;
}
