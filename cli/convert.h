// The convert command: JSON to document and document to JSON.
#ifndef KELPIX_CLI_CONVERT_H
#define KELPIX_CLI_CONVERT_H

#include <cstddef>
#include <cstdint>

#include "kelpix_dom.h"

// What JSON cannot carry, counted per kind with the first example of each
// (in document order). The counters are in declaration order.
enum json_loss_kind : uint32_t {
    JSON_LOSS_UNIT,
    JSON_LOSS_SYMBOL,
    JSON_LOSS_REFERENCE,
    JSON_LOSS_OCTETS,
    JSON_LOSS_WIDE_INT,
    JSON_LOSS_BASE,
    JSON_LOSS_MULTI_DIM,
    JSON_LOSS_NON_FINITE,
    JSON_LOSS_WIDE_FLOAT,
    JSON_LOSS_DATETIME,
    JSON_LOSS_NEG_ZERO,
    JSON_LOSS_KINDS
};

struct json_loss_report {
    uint32_t count[JSON_LOSS_KINDS];
    char example[JSON_LOSS_KINDS][160];  // each kind uses its own capacity of these bytes
};

// The example capacity of a kind, in bytes (its terminating NUL included).
uint32_t json_loss_capacity(json_loss_kind kind);

// The longest key path an example names, in bytes.
constexpr size_t json_path_max = 255;

// JSON to klpx: prints the document only after it reads back as one; 0 or 1.
int cmd_convert_json_to_klpx(const char *path);
// The conversion of a whole JSON text (`len` bytes with a NUL after them):
// the document on standard output, or complaints on standard error; 0 or 1.
int convert_json_text(const char *text, size_t len);
// klpx to JSON: prints the document as one JSON object and reports what it
// lost; 0 when nothing, 1 on a loss or a failure.
int cmd_convert_klpx_to_json(const char *path);
// The first datetime with sub-second digits at or below `node`, or null.
const klp_dom_node_t *find_fractional_datetime(const klp_dom_node_t *node);
// Writes one tree value as JSON to standard output.
void print_json_node(const klp_dom_node_t *node, uint32_t depth);
// Writes `len` bytes as a JSON string literal to standard output.
void print_json_string_escaped(const char *bytes, size_t len);
// Adds `node` and everything below it, named by `path`, to `report`.
void json_loss_scan(const klp_dom_node_t *node, const char *path, json_loss_report *report);
// The loss lines on standard error (nothing when every counter is 0).
void json_loss_print(const char *file, const json_loss_report &report);

#endif
