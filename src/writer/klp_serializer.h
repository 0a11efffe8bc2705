// The serializer: the text-output state shared by the writer and the
// canonical observer, and the steps that turn events into document text.
//
// The serializer checks nothing about the order of events: the writer checks
// every event before it hands it here, the canonical observer hands events
// over unchecked. Every bool function returns false on failure with
// `ser_error` holding the cause, or 0 when the sink refused the bytes (the
// writer reports that as "writing_to_sink", or "sink_buffer_exhausted" for a
// memory sink).
#ifndef KLP_SERIALIZER_H
#define KLP_SERIALIZER_H

#include "kelpix.h"
#include "klp_io_impl.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t KLP_SER_WBUF_SIZE = 65536;
// Rows and their per-depth tables: the nesting limit is at most 255, so a
// row is refused before its depth could reach entry 256.
inline constexpr uint32_t KLP_SER_MAX_DEPTH = 256;
// Bytes of a rendered unit text, NUL included.
inline constexpr uint32_t KLP_SER_UNIT_BUF = 1088;

typedef struct klpx_serializer_s {
    klpx_sink_t sink;            // the caller's sink, copied; push and flush receive this copy
    bool buffered;               // the sink collects bytes in wbuf: not a memory sink, and it has a push callback
    bool pretty;                 // spaces, line feeds and TAB indentation
    uint32_t indent;             // TABs before a statement in pretty mode
    bool need_semi;              // the statement just written still owes its ';'
    bool finished;               // the document was finished
    bool stream_begun;           // events have begun
    bool version_emitted;        // a version directive was written
    uint16_t version_major, version_minor;
    uint32_t array_depth;        // open rows
    uint8_t max_array_nesting;   // row limit, and usable entries of the per-depth tables
    uint8_t max_struct_nesting;  // struct limit (checked by the writer)
    bool arr_need_comma[KLP_SER_MAX_DEPTH];    // per row depth: the next element owes a ','
    bool arr_emitted_unit[KLP_SER_MAX_DEPTH];  // per row depth: emitted_unit when the row opened
    uint64_t ann_start;          // output offset just after the '<' of the open annotation
    bool in_octet_stream;
    uint32_t struct_depth;       // open structs
    uint32_t struct_depth_at_array_start[KLP_SER_MAX_DEPTH];  // per row depth
    bool w_awaiting_value;       // the writer's event-check state (not used here)
    bool w_in_annotation;
    bool w_after_row_end;
    bool w_after_dim;
    bool w_stream_ended;
    bool had_type_annotation;    // the value that follows was annotated: it writes no comma itself
    bool emitted_type_param;     // the open annotation already holds a parameter
    value_type_family_t ann_family;  // family of the open annotation
    bool emitted_unit;           // the current value's unit stands in its (or its row's) annotation
    void *event_userdata;        // handed to on_event (writer)
    klpx_event_fn on_event;      // the writer's event observer
    klp_unit_flags_t unit_flags;
    error_code_t ser_error;      // cause of the last failure; 0 when the sink refused
    char *ser_value_text;        // owned: the rescaled text of the last data event
    uint32_t ser_value_len;
    value_unit_t ser_value_unit;     // the unit that belongs to ser_value_text
    value_unit_t ser_reduced_unit;   // scratch unit of the rescaling
    // Unit texts rendered with the flag word, and their parse, remembered
    // per unit (the same units come back value after value).
    struct {
        bool used, parsed, parsed_ok;
        uint8_t len;
        value_unit_t unit;
        value_unit_t parse;
        char text[256];
    } render_cache[4];
    uint8_t render_next;
    uint8_t wbuf[KLP_SER_WBUF_SIZE]; // output buffer for callback and descriptor sinks
    uint32_t wbuf_pos;
} klpx_serializer_t;

extern "C" {

// Clears the record and sets what stays fixed for its lifetime: the sink
// copy, the mode, the two nesting limits and the unit flag word. Frees no
// earlier value text (the owner does that before).
void klp_ser_init(klpx_serializer_t *ser, const klpx_sink_t *sink, bool pretty, uint8_t max_array_nesting,
                  uint8_t max_struct_nesting, klp_unit_flags_t unit_flags);

// Copies the sink record in and notes how it takes bytes.
void klp_ser_set_sink(klpx_serializer_t *ser, const klpx_sink_t *sink);

// Writes the text of one event. A null d reads as an all-zero record, and a
// null text with a non-zero length (data, fraction, unit source) as empty.
bool klp_ser_serialize_event(klpx_serializer_t *ser, klpx_event_t ev, const klpx_data_t *d);

// Output. A memory sink takes bytes straight and all or nothing; other sinks
// receive only full 65536-byte blocks until a flush or finish. (The inline
// klp_ser_push and klp_ser_push_byte below take the common case, bytes that
// go into the buffer without filling it, before these.)
bool klp_ser_push_out(klpx_serializer_t *ser, const void *bytes, uint32_t len);
bool klp_ser_push_byte_out(klpx_serializer_t *ser, uint8_t b);
bool klp_ser_push_str(klpx_serializer_t *ser, const char *text);
// The decimal digits of v at p; returns the end.
char *klp_ser_put_decimal(char *p, uint64_t v);
// Room to write up to max bytes of output in place: the memory sink's next
// bytes, or the buffer's when they fit without filling it (a full buffer
// would have gone to the sink). Null when there is no such room or no push
// callback; the bytes then go through klp_ser_push. klp_ser_commit then
// takes the first n (at most max) bytes written there as output.
uint8_t *klp_ser_reserve(klpx_serializer_t *ser, uint32_t max);
void klp_ser_commit(klpx_serializer_t *ser, uint32_t n);
// Pushes what is buffered to the sink in one call and empties the buffer.
bool klp_ser_flush_wbuf(klpx_serializer_t *ser);
// The owed ';' (and a line feed in pretty mode), then the buffered bytes.
// Does not call the sink's flush.
bool klp_ser_finish_stream(klpx_serializer_t *ser);
// "#!kelpix <major>.<minor>\n"; refused once finished, once events have
// begun or when a directive was written already.
bool klp_ser_emit_version(klpx_serializer_t *ser, uint16_t major, uint16_t minor);
// Sink bytes plus buffered bytes.
uint64_t klp_ser_output_offset(const klpx_serializer_t *ser);

// Pieces of the event text.
bool klp_ser_serialize_string(klpx_serializer_t *ser, const char *data, uint32_t len);
bool klp_ser_emit_pending_comma(klpx_serializer_t *ser);
bool klp_ser_append_inline_unit(klpx_serializer_t *ser, const klpx_data_t *d);
bool klp_ser_space(klpx_serializer_t *ser);
bool klp_ser_newline(klpx_serializer_t *ser);
bool klp_ser_indent(klpx_serializer_t *ser);
bool klp_ser_is_direct_array_element(const klpx_serializer_t *ser);
void klp_ser_mark_value_done(klpx_serializer_t *ser);
// ":64" before the first parameter (or at the annotation's end) of a family
// that takes a width, under canonical annotations.
bool klp_ser_canon_width(klpx_serializer_t *ser);
// True when a base parameter is left out under canonical annotations.
bool klp_ser_canon_default_base(const klpx_serializer_t *ser, const klpx_data_t *d);
bool klp_ser_family_has_width(value_type_family_t family);
// The civil form of a datetime with fraction digits: 1 written, 0 the value
// is not such a datetime, -1 failure (ser_error set).
int klp_ser_datetime_to_civil(klpx_serializer_t *ser, const klpx_data_t *d);

// The serializer inside a canonical observer (tests look at its state).
klpx_serializer_t *klp_canon_observer_serializer(klpx_canon_observer_t *o);

// Renders u with the flag word into buf (KLP_SER_UNIT_BUF bytes): the
// length, or KLP_UNIT_TEXT_FAILED. With `parsed` non-null the rendering is
// also read back: *parsed_ok tells whether it parses, *parsed gets the unit.
uint32_t klp_ser_render_unit(klpx_serializer_t *ser, const value_unit_t &u, char *buf, value_unit_t *parsed,
                             bool *parsed_ok);

// The value text of a number or string rescaled to its reduced unit: 1 a
// new text in *out_text (malloc'd, owned by the caller) and *out_len, 0 the
// value is written as it is, -1 failure (ser_error set, or 0 when memory ran
// out).
int klp_ser_reduced_number(klpx_serializer_t *ser, const klpx_data_t *d, char **out_text, uint32_t *out_len);
// Whether the number text (base 16, else decimal) overflows the IEEE binary
// format of the width (16, 32, 64, 128, 256; false for any other width).
bool klp_ser_float_overflows(const char *text, uint32_t base, uint32_t width);

}

// The sink is one that collects bytes in the buffer (not a memory sink,
// and it has a push callback).
inline bool klp_ser_buffered(const klpx_serializer_t *ser) { return ser->buffered; }

// The innermost open container is a row opened at the current struct
// level (a value now is one of its elements).
inline bool klp_ser_direct_in_row(const klpx_serializer_t &s) {
    const uint32_t d = s.array_depth;
    return d > 0 && d - 1 < s.max_array_nesting && s.struct_depth_at_array_start[d - 1] == s.struct_depth;
}

// Sink bytes plus buffered bytes (klp_ser_output_offset, inline).
inline uint64_t klp_ser_offset(const klpx_serializer_t &s) {
    uint64_t written;
    std::memcpy(&written, s.sink._reserved._opaque + offsetof(klp_sink_impl_t, mem_written), sizeof written);
    return written + s.wbuf_pos;
}

// Bytes that fit the buffer without filling it are copied there at once:
// nothing reaches the sink before the buffer is full, so this is all
// klp_ser_push_out would do with them.
inline bool klp_ser_push(klpx_serializer_t *ser, const void *bytes, uint32_t len) {
    if (len < KLP_SER_WBUF_SIZE - ser->wbuf_pos && klp_ser_buffered(ser)) {
        if (len != 0) std::memcpy(ser->wbuf + ser->wbuf_pos, bytes, len);
        ser->wbuf_pos += len;
        return true;
    }
    return klp_ser_push_out(ser, bytes, len);
}

inline bool klp_ser_push_byte(klpx_serializer_t *ser, uint8_t b) {
    if (ser->wbuf_pos < KLP_SER_WBUF_SIZE - 1 && klp_ser_buffered(ser)) {
        ser->wbuf[ser->wbuf_pos++] = b;
        return true;
    }
    return klp_ser_push_byte_out(ser, b);
}

#endif
