// Round trip through the canonical observer: a document's verified events
// are re-serialised, and the text must read back as the same events and
// re-serialise to the same bytes.
#ifndef KLPX_OBSERVER_ROUNDTRIP_H
#define KLPX_OBSERVER_ROUNDTRIP_H

#include "kelpix.h"

#include <string>
#include <vector>

namespace klpx_wtest {

// One verified event, kept whole for comparison.
struct Event {
    klpx_event_t ev;
    uint32_t token;
    std::string data;
    value_type_spec_t type;
    value_unit_t unit;
    std::string unit_source;
    bool has_frac;
    std::string frac;
};

std::string describe(const Event &e);

// What reading a document with the observer as on_verified produced.
struct Echo {
    bool read_ok = false;      // the document read cleanly
    bool observer_ok = false;  // every event and the finish were written
    error_code_t observer_error = KLP_ERR_NONE;  // the serializer's cause when not
    std::string text;          // the observer's output
    std::vector<Event> events; // the verified events (stream_start, stream_end left out)
};

// Reads doc from memory with the observer (compact or pretty, writing to a
// callback sink) as on_verified and its version armed from the document's
// version directive.
Echo echo(const std::string &doc, bool pretty);

// The round-trip checks on one document. Empty when they hold (or the
// document does not read cleanly); otherwise what went wrong.
std::string round_trip_fault(const std::string &doc);

}  // namespace klpx_wtest

#endif
