// Unit profiles: unit texts written as a namespace, ':' and a code of an
// outside vocabulary ("ucum:mm[Hg]", "unece:KMH").
#ifndef KLP_PROFILE_IMPL_H
#define KLP_PROFILE_IMPL_H

#include "kelpix.h"

#include <cstdint>

// Outcome of a profile parse.
typedef enum klpi_profile_status_e : uint32_t {
    KLPI_PROFILE_OK = 0,
    KLPI_PROFILE_MALFORMED = 1,    // malformed text or unknown code
    KLPI_PROFILE_UNSUPPORTED = 2,  // a known code this system cannot express
    KLPI_PROFILE_UNKNOWN_NS = 3,   // no profile has this namespace
} klpi_profile_status_t;

// Parses a whole profile text (namespace, ':', code) into a unit and writes
// its status through `status` (required). Any status other than OK comes
// with the empty unit.
value_unit_t klpi_parse_profile_unit(const char *s, uint32_t len, klpi_profile_status_t *status);

#endif
