// The program's own JSON reader (convert): one JSON text into a tree of
// json_node values. No JSON library is used; every byte is outside input.
#ifndef KELPIX_CLI_JSON_READER_H
#define KELPIX_CLI_JSON_READER_H

#include <cstddef>
#include <cstdint>

// Node kinds.
enum : uint32_t {
    JSON_NULL = 0,
    JSON_BOOL = 1,
    JSON_NEG_INT = 2,   // written with a leading '-' (also -0)
    JSON_UINT = 3,      // non-negative integer
    JSON_DOUBLE = 4,    // a number with a fraction or an exponent
    JSON_STRING = 5,
    JSON_ARRAY = 6,
    JSON_OBJECT = 7,
    JSON_INT_TEXT = 8   // an integer that does not fit 64 bits, kept as text
};

// One JSON value, owning everything below it.
struct json_node {
    uint32_t kind;
    bool b;
    int64_t i;
    uint64_t u;
    double d;
    char *text;            // strings and integer texts (with their '-')
    json_node **items;     // array items, or object values
    char **keys;           // object keys, at the positions of their values
    uint32_t count;        // items or members
};

// The nesting limit of the reader: the top-level value is at depth 0.
constexpr int json_max_depth = 512;

// The key of the member being parsed or written, or null outside any member.
extern const char *json_cur_key;
// json_cur_key, or "(top level)" when there is none.
const char *json_key_name();

// Parses one value at *cursor (a NUL-terminated text), moves the cursor past
// it and returns the new node, or null on failure (some failures print a
// message to standard error first).
json_node *json_parse_value_depth(const char **cursor, int depth);
// Parses the string literal at *cursor into a new malloc'ed text.
char *parse_json_string(const char **cursor);
// Reads a whole JSON text: `len` bytes at `text` with a NUL after them. One
// value, then only whitespace up to the end; failures are reported on
// standard error ("Failed to parse JSON", the trailing-content message) and
// give null.
json_node *json_parse_text(const char *text, size_t len);
// Frees a node and everything below it; null is allowed.
void json_free_node(json_node *node);
// The whitespace the reader skips: blank, tab, LF, VT, FF, CR.
const char *json_skip_ws(const char *p);

#endif
