// The writer's fast paths against the writer without them: the same calls
// (typed writes, events, unit spellings, flushes) on two writers, one
// opened with the fast paths on and one with them off, must give the same
// result, error code, error offset and byte count after every call, the
// same output bytes (and pushes, for a callback sink) and the same state.
#ifndef KLPX_WRITER_FAST_DIFF_H
#define KLPX_WRITER_FAST_DIFF_H

#include "ser_events.h"
#include "writer_property.h"

#include <cstdint>
#include <string>
#include <vector>

namespace klpx_wtest {

// One call on a writer.
struct Step {
    enum Kind : uint8_t {
        event,       // klpx_write_event with `ev`
        uint_,       // klpx_write_uint(key, width, u)
        sint_,       // klpx_write_sint(key, width, i)
        float_,      // klpx_write_float(key, width, x)
        string_,     // klpx_write_string(key, text)
        bool_,       // klpx_write_bool(key, u != 0)
        uint_unit,   // klpx_write_uint_unit(key, width, u, unit of text)
        float_unit,  // klpx_write_float_unit(key, width, x, unit of text)
        struct_start,
        struct_end,
        unit_source,  // klpx_writer_set_unit_source(text)
        flush,
        number,  // the key, klpx_write_type_annotation(type) unless `bare`, a number event of text
    } kind = event;
    Ev ev;
    bool null_key = false;
    std::string key, text;
    uint32_t width = 0;
    uint64_t u = 0;
    int64_t i = 0;
    double x = 0;
    value_type_spec_t type{};  // number: the annotation's type, or the event's own type when bare
    bool bare = false;
};

struct DiffCase {
    std::vector<Step> steps;
    bool pretty = false;
    klp_unit_flags_t flags = 0;
    int major = -1, minor = 0;  // a version directive when major >= 0
    bool callback_sink = false;  // else a memory sink of `capacity` bytes
    uint64_t capacity = 1 << 20;
    int refuse_push = -1;        // the callback sink refuses this push (0-based), -1 never
    bool observer = false;       // an on_event callback
    bool policy = false;         // a unit policy with a per-field rule
};

DiffCase generate_diff_case(Choices &c);
std::string describe_diff_case(const DiffCase &dc);

// How often fast_diff_fault looks at everything (the bytes written, which
// writes held annotation events out first, and the whole state): after every
// call, or only now and then, so that what the fast paths keep from one call
// to the next (held annotations, a row run, the checked state) carries on
// between the calls compared by their results and errors alone.
enum class Look { every_call, now_and_then };

// Empty when both writers agree on the case; otherwise the first difference.
std::string fast_diff_fault(const DiffCase &dc, Look look = Look::every_call);

// A document's verified events written by both writers (compact or pretty,
// with the flag word), each fed by a reader of its own, and by a third
// writer with the fast paths on that takes runs of array elements and the
// turns between rows through its reader's row and turn hooks: the same
// results, errors and bytes. The callback sinks refuse push refuse_push
// (0-based; -1 never). Empty when they agree or the document does not read.
std::string fast_diff_document_fault(const std::string &doc, bool pretty, klp_unit_flags_t flags,
                                     int refuse_push = -1);

// The same with one reader feeding both writers event by event: after every
// event the results, errors, offsets, byte counts and state must agree.
std::string fast_diff_lockstep_fault(const std::string &doc, bool pretty, klp_unit_flags_t flags);

}  // namespace klpx_wtest

#endif
