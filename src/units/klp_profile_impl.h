// Unit profiles: unit texts written as a namespace, ':' and a code of an
// outside vocabulary ("ucum:mm[Hg]", "unece:KMH"), their constant tables,
// and the lookups the reader and the writer of profile codes share.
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

// How a profile's codes are built.
typedef uint32_t klp_prof_grammar_t;
inline constexpr klp_prof_grammar_t KLP_PROF_ALGEBRAIC = 0;  // expressions of atoms
inline constexpr klp_prof_grammar_t KLP_PROF_FLAT = 1;       // the whole code is one key

// A profile prefix and its power of ten.
struct klp_prof_pfx_t {
    const char *code;
    uint8_t len;
    int32_t decade;
};

// A code the profile knows: its definition in kelpix unit syntax, or (when
// `target` is null) the opaque unit id it stands for. `metric` atoms take
// the profile's prefixes.
struct klp_prof_atom_t {
    const char *code;
    uint8_t len;
    const char *target;
    value_base_unit_t opaque;
    bool metric;
};

// A code the profile has but this system cannot express.
struct klp_prof_unsup_t {
    const char *code;
    uint8_t len;
};

// A way to write unit `base` as a code: the code carries the power of ten
// `decade` and, for binary multiples of bit and byte, the IEC prefix `iec`.
struct klp_prof_rev_t {
    value_base_unit_t base;
    const char *code;
    uint8_t len;
    int32_t decade;
    bool metric;
    uint32_t iec;
};

// One unit profile. Every sub-table ends with a row whose code is null; the
// counts exclude that row. Atom and unsupported tables are sorted by code
// length (longest first), then by bytes ascending, so they can be searched
// by bisection; prefixes are sorted the same way and are tried in order;
// reverse rows are sorted by base, decade and IEC prefix.
struct klp_profile_t {
    const char *ns;
    uint32_t ns_len;
    klp_prof_grammar_t grammar;
    const klp_prof_pfx_t *pfx;  // null when the profile has no prefixes
    const klp_prof_atom_t *atoms;
    const klp_prof_unsup_t *unsup;
    const klp_prof_rev_t *rev;
    uint32_t opaque_first, opaque_last;  // carried as data only
    const char *mul;  // extra product separators besides '.', or null
    bool caret_exp;   // an exponent may follow '^'
    bool shift_ops;   // codes with a time origin or offset are unsupported
    bool annotations; // {annotations} are accepted and ignored
    bool binary_pfx;  // Ki, Mi, Gi, Ti may precede a metric atom
    bool any_prefix;  // a prefix on a non-metric atom is unsupported, not unknown
    uint32_t pfx_count;
    uint32_t atom_count;
    uint32_t unsup_count;
    uint32_t rev_count;
};

// The working value of a parse: the unit built so far and a power of ten
// not yet absorbed by any prefix.
struct klp_prof_acc_t {
    value_unit_t u;
    int32_t decade;
};

// The seven profiles in their fixed order, then a row whose `ns` is null.
inline constexpr uint32_t klp_profile_count_v = 7;
extern const klp_profile_t klp_profiles[klp_profile_count_v + 1];
// Ki, Mi, Gi, Ti with their IEC prefix ids, then a null row.
extern const klp_prof_pfx_t klp_prof_binary_pfx[5];

// Decimal exponents that have an SI prefix, with the prefix id (0 for 10^0).
struct klp_si_decade_t {
    int32_t decade;
    uint32_t id;
};
extern const klp_si_decade_t si_decade_tab[25];

// Parses a whole profile text (namespace, ':', code) into a unit and writes
// its status through `status` (required). Any status other than OK comes
// with the empty unit.
value_unit_t klpi_parse_profile_unit(const char *s, uint32_t len, klpi_profile_status_t *status);

// The profile whose namespace is exactly these bytes, or null.
const klp_profile_t *profile_by_ns(const char *s, uint32_t len);

// Exact lookups (length and bytes) by bisection; null when absent.
const klp_prof_atom_t *klpi_prof_find_atom(const klp_profile_t *p, const char *s, uint32_t len);
const klp_prof_unsup_t *klpi_prof_find_unsup(const klp_profile_t *p, const char *s, uint32_t len);

// The first prefix of the profile (in table order) that begins the name and
// leaves exactly a metric atom; writes the prefix's decade. Null when none.
const klp_prof_atom_t *resolve_prefixed(const klp_profile_t *p, const char *s, uint32_t len, int32_t *decade);

// Writing units as codes. Texts are NUL-terminated; the result is the length
// without the NUL, or KLP_UNIT_TEXT_FAILED (buffer content then unspecified).

// `u` as a code of profile `p` (without the namespace). Fails for a unit the
// profile cannot spell so that it reads back as the same unit, and when the
// text and its NUL do not fit.
uint32_t unit_to_profile_code(const klp_profile_t *p, value_unit_t u, char *buf, uint32_t bufsize);

// The prefix of profile `p` for decade `d` that, put before `code`, reads
// back as atom `want` with that decade: shortest first, then by bytes. The
// empty prefix for `d` 0 when the code alone reads back. Null when none;
// writes the prefix length through `len`.
const char *prefix_that_reads_back(const klp_profile_t *p, int32_t d, const char *code, uint32_t clen,
                                   const klp_prof_atom_t *want, uint32_t *len);

// True when pfx + code (at most 256 bytes) reads as atom `want` carrying
// the power of ten `want_decade`.
bool code_reads_back(const klp_profile_t *p, const char *pfx, uint32_t plen, const char *code, uint32_t clen,
                     const klp_prof_atom_t *want, int32_t want_decade);

// "ns:code" for a unit that holds opaque ids of one profile (UCUM arbitrary
// units or UN/ECE count codes), which have no spelling of their own.
uint32_t klpi_unit_profile_spelling(value_unit_t u, char *buf, uint32_t bufsize);

#endif
