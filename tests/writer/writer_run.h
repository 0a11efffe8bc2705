// Runs hand-built events through a writer on a memory sink: the text, or
// "FAIL <error name> @<offset> [text so far]" at the first refusal.
#ifndef KLPX_WRITER_RUN_H
#define KLPX_WRITER_RUN_H

#include "kelpix.h"
#include "ser_events.h"

#include <memory>
#include <string>

namespace klpx_wtest {

struct WriterDel {
    void operator()(klpx_writer_t *w) const { klpx_writer_destroy(w); }
};
using WriterPtr = std::unique_ptr<klpx_writer_t, WriterDel>;

struct RunOpts {
    bool pretty = false;
    klp_unit_flags_t flags = 0;
    int major = -1, minor = 0;  // a version directive when major >= 0
    klpx_event_fn on_event = nullptr;
    void *userdata = nullptr;
    uint8_t max_rows = 0, max_structs = 0;
    const klpx_unit_policy_t *policy = nullptr;
};

struct MemWriter {
    std::string buf;
    WriterPtr w{klpx_writer_create()};
    // Zero-fills a cap-byte buffer (1 MiB by default) as the memory sink, applies any unit policy
    // before opening, and writes the version directive right after opening, ahead of every event;
    // none of these results is checked here.
    explicit MemWriter(const RunOpts &o = {}, size_t cap = 1 << 20) {
        buf.assign(cap, '\0');
        klpx_write_flags_t f{};
        f.unit_flags = o.flags;
        f.on_event = o.on_event;
        f.userdata = o.userdata;
        f.max_array_nesting = o.max_rows;
        f.max_struct_nesting = o.max_structs;
        if (o.policy) klpx_writer_set_unit_policy(w.get(), o.policy);
        klpx_open_write_mem(w.get(), buf.data(), cap, o.pretty, &f);
        if (o.major >= 0) klpx_write_version(w.get(), static_cast<uint16_t>(o.major), static_cast<uint16_t>(o.minor));
    }
    bool write(const Ev &e) {
        const klpx_data_t d = e.record();
        return klpx_write_event(w.get(), e.ev, &d);
    }
    // Only the bytes written so far count, not the whole cap-sized buffer, so the zero fill never
    // shows up in the text.
    std::string text() const { return buf.substr(0, klpx_writer_bytes_written(w.get())); }
    std::string failure() const {
        return std::string("FAIL ") + klp_error_to_string(klpx_writer_get_error(w.get())) + " @" +
               std::to_string(klpx_writer_get_error_offset(w.get())) + " [" + text() + "]";
    }
};

inline std::string write_events(const Seq &s, const RunOpts &o = {}) {
    MemWriter m(o);
    // The constructor ignores failures from opening or the version directive, so the writer's
    // error is checked here, before any event is written.
    if (klpx_writer_get_error(m.w.get()) != KLP_ERR_NONE) return m.failure();
    for (const Ev &e : s.v)
        if (!m.write(e)) return m.failure();
    // Finishing can still refuse after every event was accepted, so its result is checked on its
    // own.
    if (!klpx_write_finish(m.w.get())) return m.failure();
    return m.text();
}

}  // namespace klpx_wtest

#endif
