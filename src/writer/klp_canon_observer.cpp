// The canonical observer: a serializer fed without checks, with a version
// line that can be armed before the first event.
#include "klp_alloc.h"
#include "klp_io_impl.h"
#include "klp_serializer.h"

// Wraps one serializer so that events can be written straight to a sink, with an optional
// "#!kelpix" version line. Creating the observer needs a sink with a push callback. The version
// can be set only until the first byte of output. After that, the stream counts as begun. Each
// event first writes any armed version line, then serializes the event. Finishing closes a pending
// statement and flushes the buffer. Destroying the observer frees the rescaled value text that the
// serializer kept.
struct klpx_canon_observer_s {
    klpx_serializer_t ser;
    uint16_t version_major;
    uint16_t version_minor;
    bool pending;  // a version line is armed and not yet written
};

extern "C" {

klpx_canon_observer_t *klpx_canon_observer_create(const klpx_sink_t *sink, bool pretty) {
    if (sink == nullptr || klpi::sink_view(sink).push == nullptr) return nullptr;
    auto *o = static_cast<klpx_canon_observer_t *>(klpi::xmalloc(sizeof(klpx_canon_observer_t)));
    if (o == nullptr) return nullptr;
    // The limits are 255 nested rows and 0 for structs, and the unit flag word is 0. So units are
    // written from their source text and never rescaled.
    klp_ser_init(&o->ser, sink, pretty, 255, 0, 0);
    o->version_major = 0;
    o->version_minor = 0;
    o->pending = false;
    return o;
}

void klpx_canon_observer_destroy(klpx_canon_observer_t *o) {
    if (o == nullptr) return;
    klpi::xfree(o->ser.ser_value_text);
    klpi::xfree(o);
}

void klpx_canon_observer_set_version(klpx_canon_observer_t *o, uint16_t major, uint16_t minor) {
    // A version of 0.0 is ignored, and so is any call made once output exists. Repeated calls
    // before that overwrite the armed numbers.
    if (o == nullptr || o->ser.stream_begun || o->ser.version_emitted || (major == 0 && minor == 0)) return;
    o->version_major = major;
    o->version_minor = minor;
    o->pending = true;
}

bool klpx_canon_observer_on_event(void *obs, klpx_event_t ev, const klpx_data_t *d) {
    if (obs == nullptr) return true;
    auto *o = static_cast<klpx_canon_observer_t *>(obs);
    klpx_serializer_t *ser = &o->ser;
    if (o->pending && !ser->version_emitted) {
        if (!klp_ser_emit_version(ser, o->version_major, o->version_minor)) return false;
        o->pending = false;
    }
    // stream_begun is set only when this event moved the output offset. An event that writes
    // nothing, such as stream_start, still leaves room for set_version.
    const uint64_t before = klp_ser_output_offset(ser);
    // Cleared before each event so that a refusal reports only this event's code.
    ser->ser_error = KLP_ERR_NONE;
    const bool ok = klp_ser_serialize_event(ser, ev, d);
    if (klp_ser_output_offset(ser) != before) ser->stream_begun = true;
    return ok;
}

klpx_serializer_t *klp_canon_observer_serializer(klpx_canon_observer_t *o) { return o ? &o->ser : nullptr; }

bool klpx_canon_observer_finish(klpx_canon_observer_t *o) {
    if (o == nullptr) return true;
    return klp_ser_finish_stream(&o->ser);
}

}
