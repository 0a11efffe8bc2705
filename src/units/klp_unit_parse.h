// The native unit text parser, its pieces, and the profile-namespace test.
#ifndef KLP_UNIT_PARSE_H
#define KLP_UNIT_PARSE_H

#include "kelpix.h"

#include <cstdint>

// True when the text begins with a profile namespace: one or more bytes
// 'a'-'z', '0'-'9' or '-' (not first), then ':'. Such a text is parsed by
// the profile parser, never by the native syntax.
bool klpi_unit_has_profile(const char *s, uint32_t len);

// One level of a native unit expression at nesting `depth` (0 at the top;
// "no_unit" is accepted only there). Writes success through `ok`
// (required); a failure returns the empty unit.
value_unit_t klp_parse_unit_expr(const char *s, uint32_t slen, uint32_t depth, bool *ok);

// One component: optional prefix, unit name or '$' currency, optional
// exponent suffix. Writes success through `ok` (required); a failure
// returns an all-zero component.
value_unit_component_t klp_parse_single_unit_component(const char *s, uint32_t len, bool *ok);

#endif
