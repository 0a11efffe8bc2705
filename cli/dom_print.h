// Printing document-tree values in document notation (query) and doubles as
// their shortest round-trip text (query and convert).
#ifndef KELPIX_CLI_DOM_PRINT_H
#define KELPIX_CLI_DOM_PRINT_H

#include <cstdint>

#include "kelpix_dom.h"

// Writes one value to standard output: scalars in document notation,
// structs over several lines indented with `depth` + 1 tabs per member,
// arrays on one line ("[[1, 2], [3, 4]]" for an array of two rows). A null
// node prints "null". Datetimes with sub-second digits print as ISO text in
// UTC where their epoch allows.
void print_dom_node(const klp_dom_node_t *node, uint32_t depth);

// Writes an array node's elements on one line between brackets, each with
// `print_element(node, depth)` and ", " between them; an array whose
// dimensions give more than one row of equal length prints its rows as
// bracketed lists ("[[1, 2], [3, 4]]").
void print_array_rows(const klp_dom_node_t *node, uint32_t depth,
                      void (*print_element)(const klp_dom_node_t *, uint32_t));

// The shortest "%g" text of `value` that reads back as the same double,
// written without exponent when the exponent is 0 to 16 and that text reads
// back too: 0.1, 10000000000000000, 1e+17, 1e-05, inf, -nan. Returns buf.
char *klp_cli_format_double(char buf[64], double value);

#endif
