// Records every event a reader delivers with the whole event data record
// written out, for exact comparison of event sequences.
#ifndef KLPX_EVENT_RECORDER_H
#define KLPX_EVENT_RECORDER_H

#include "kelpix.h"

#include <string>
#include <vector>

namespace klpx_vtest {

// One event as text: "name tok f/w/b [data] u=<unit> {unit source} frac=..."
// where tok is the token kind, f/w/b the type, and the unit is "-" for a
// unit without components, "no_unit" for the no-unit constant, else its
// canonical text. Empty data, no unit source and no fraction are left out.
std::string describe_event(klpx_event_t ev, const klpx_data_t *d);

struct Recording {
    bool ok = false;
    error_code_t error = KLP_ERR_NONE;
    std::vector<std::string> verified, unverified;
    std::vector<std::string> faults;  // broken record invariants seen in callbacks
};

// Reads `doc` from memory with both callbacks recording (each may be left
// out), on top of `flags`.
Recording record(const std::string &doc, bool with_unverified = true, bool with_verified = true,
                 const klpx_read_flags_t *flags = nullptr);

// The verified events without stream_start and stream_end.
std::vector<std::string> verified_body(const std::string &doc);

}  // namespace klpx_vtest

#endif
