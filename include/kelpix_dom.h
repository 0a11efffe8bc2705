/*
 * kelpix_dom.h - document trees of libklpx: records, building by hand,
 * destroying, typed getters and lookup by key path.
 *
 * A document (klp_dom_doc_t) holds its top-level entries, each a key and a
 * node, in the order added. A node (klp_dom_node_t) is one of ten kinds,
 * carries the declared type of its value and a shared, reference-counted
 * unit record; structs hold entries, arrays hold element nodes and, for
 * arrays of several rows, a table of row lengths.
 *
 * Ownership: the document owns its entries (keys and nodes); a node owns its
 * payload, its `ext` record, its children and one reference to its unit
 * record. The two static unit records and klp_dom_dims_1d are never counted
 * or freed. Every add function takes over the child, also when it fails:
 * the child is then destroyed. The one exception is a node added to itself,
 * which is refused and left alone. Adding an ancestor of the container, or a
 * node that already has an owner, is the caller's error (the tree would be
 * freed twice or never).
 *
 * Every function reports failure through its result (false, null, 0,
 * 0xFFFFFFFF or NaN as stated) and changes nothing else; none sets an error
 * code. Null records are accepted everywhere. Compiles as C11 and as C++.
 */
#ifndef KELPIX_DOM_H
#define KELPIX_DOM_H

#include "kelpix.h"
#include "klp_int.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Node kinds (unsigned 32 bits). A datetime is an integer node whose
 * family is datetime. */
#ifdef __cplusplus
typedef enum klp_dom_type_e : uint32_t {
#else
typedef enum klp_dom_type_e {
#endif
    KLP_DOM_NULL = 0,
    KLP_DOM_INTEGER = 1,
    KLP_DOM_FLOAT = 2,
    KLP_DOM_STRING = 3,
    KLP_DOM_SYMBOL = 4,
    KLP_DOM_REFERENCE = 5,
    KLP_DOM_STRUCT = 6,
    KLP_DOM_ARRAY = 7,
    KLP_DOM_OCTETS = 8,
    KLP_DOM_BOOL = 9
} klp_dom_type_t;

typedef struct klp_dom_node_s klp_dom_node_t;

/* A key and its value; both owned by the struct or document holding the
 * entry. */
typedef struct klp_dom_entry_s {
    char *key;              /* NUL-terminated copy */
    klp_dom_node_t *value;
} klp_dom_entry_t;

/* A unit record, shared by the nodes that refer to it. */
typedef struct klp_dom_unit_s {
    uint32_t refs;          /* reference count (1 when made); unused in the static records */
    uint32_t src_len;       /* length of src */
    char *src;              /* owned unit text as written, NUL-terminated, or null */
    value_unit_t unit;
} klp_dom_unit_t;

/* Row table of an array of several rows. */
#define KLP_DOM_MAX_ROW_LENGTHS 8
typedef struct klp_dom_dims_s {
    uint32_t num_dims;                               /* number of rows */
    uint32_t rows_per_dim[KLP_DOM_MAX_ROW_LENGTHS];  /* lengths of the first 8 rows */
} klp_dom_dims_t;

struct klp_dom_node_s {
    klp_dom_type_t type;
    value_type_spec_t value_type; /* declared family, width, base (fraction bits
                                     of float_fix, epoch index of datetime) */
    klp_dom_unit_t *unit;         /* never null for nodes made by this library */
    union {
        int64_t int_val;          /* integers up to 64 bits; bool as 0 or 1 */
        klp_int_t *bigint;        /* integers wider than 64 bits (owned) */
        double float_val;
        struct {
            char *data;           /* owned, NUL-terminated */
            uint32_t len;
        } str;                    /* string, symbol, reference */
        struct {
            uint8_t *data;        /* owned */
            uint32_t len;
        } octets;
        struct {
            klp_dom_entry_t *entries;
            uint32_t count;
            uint32_t cap;
        } members;                /* struct */
        struct {
            klp_dom_node_t **items;
            uint32_t count;
            uint32_t cap;
        } arr;                    /* array */
    } val;
    union {
        klp_dom_dims_t *dims;     /* arrays: row table, or null */
        char *dt_frac;            /* datetimes: owned fraction digits, or null */
    } ext;
};

typedef struct klp_dom_doc_s {
    klp_dom_entry_t *entries;
    uint32_t count;
    uint32_t cap;
    error_code_t parse_error;     /* 0 when the document was read without error */
} klp_dom_doc_t;

/* The "no unit" unit (one dimensionless component, exponent 1, no prefix,
 * no text): the unit of every node made by klp_dom_node_alloc. */
KLPX_API extern const klp_dom_unit_t klp_dom_unit_default;
/* The empty unit (zero components): the unit of the typed makers' nodes.
 * Both render as "no_unit". Never counted, never freed. */
KLPX_API extern const klp_dom_unit_t klp_dom_unit_none;
/* The row table of every single-row array ({1}, all lengths 0): its one row
 * is the whole array. Never freed. */
KLPX_API extern const klp_dom_dims_t klp_dom_dims_1d;

/* ---- Creating and destroying -------------------------------------------- */

/* A new empty document (all fields zero), or null when out of memory. */
KLPX_API klp_dom_doc_t *klp_dom_doc_create(void);
/* Frees every key, destroys every node, then the document. */
KLPX_API void klp_dom_doc_destroy(klp_dom_doc_t *doc);
/* A new node of `kind` (0..9): type all zero, unit klp_dom_unit_default,
 * payload and ext zero. Null for another kind or when out of memory. */
KLPX_API klp_dom_node_t *klp_dom_node_alloc(klp_dom_type_t kind);
/* Destroys the node and all its descendants, without recursion and without
 * allocating (any depth of nesting is fine). */
KLPX_API void klp_dom_node_destroy(klp_dom_node_t *node);
/* A heap copy of `len` bytes at `src` followed by a NUL, for handing texts
 * to a tree. Null when len is 0xFFFFFFFF, when src is null and len is not 0,
 * or when out of memory. Freed with klp_dom_free_string (or by the tree). */
KLPX_API char *klp_dom_strdup(const char *src, uint32_t len);
/* Frees a text returned by klp_dom_int_to_str or klp_dom_strdup. */
KLPX_API void klp_dom_free_string(char *s);

/* Adds the entry (a copy of the `klen` bytes of key, and val) to struct s.
 * Refused, with val destroyed: a null or non-struct s, a null val, a null
 * key, klen 0 or 0xFFFFFFFF, a key already present (same length and bytes),
 * and memory shortage. Refused without destroying anything: val == s. */
KLPX_API bool klp_dom_struct_add(klp_dom_node_t *s, const char *key, uint32_t klen, klp_dom_node_t *val);
/* The same for a document's top-level entries (a null document destroys
 * val). */
KLPX_API bool klp_dom_doc_add(klp_dom_doc_t *d, const char *key, uint32_t klen, klp_dom_node_t *val);
/* Appends elem to array a. Refused, with elem destroyed: a null or
 * non-array a, a null elem, memory shortage. Refused without destroying
 * anything: elem == a. */
KLPX_API bool klp_dom_array_append(klp_dom_node_t *a, klp_dom_node_t *elem);

/* Unchecked forms: the container must be a struct, a document or an array;
 * no duplicate-key check. They grow the entry or item array (8 at first,
 * then doubled, at most 2^30), copy the key (null with klen 0 copies ""),
 * and append. A null container, a key of klen 0xFFFFFFFF, a null key with
 * klen above 0 or memory shortage fail with the value destroyed; a node
 * added to itself is refused and left alone. */
KLPX_API bool klp_dom_struct_add_nocheck(klp_dom_node_t *s, const char *key, uint32_t klen, klp_dom_node_t *val);
KLPX_API bool klp_dom_doc_add_nocheck(klp_dom_doc_t *d, const char *key, uint32_t klen, klp_dom_node_t *val);
KLPX_API bool klp_dom_array_append_nocheck(klp_dom_node_t *a, klp_dom_node_t *elem);

/* Typed makers: a new integer node of family sint (i) or uint (u), the
 * function's width, base 0, unit klp_dom_unit_none, the value sign- or
 * zero-extended in int_val. Null when out of memory. */
KLPX_API klp_dom_node_t *klp_dom_node_from_i64(int64_t v);
KLPX_API klp_dom_node_t *klp_dom_node_from_u64(uint64_t v);
KLPX_API klp_dom_node_t *klp_dom_node_from_i32(int32_t v);
KLPX_API klp_dom_node_t *klp_dom_node_from_u32(uint32_t v);
KLPX_API klp_dom_node_t *klp_dom_node_from_i16(int16_t v);
KLPX_API klp_dom_node_t *klp_dom_node_from_u16(uint16_t v);
KLPX_API klp_dom_node_t *klp_dom_node_from_i8(int8_t v);
KLPX_API klp_dom_node_t *klp_dom_node_from_u8(uint8_t v);

/* An integer node holding `bigint` (made by klp_int_alloc) for a type of
 * family sint or uint wider than 64 bits. The value must fit the type: uint
 * takes 0..2^width - 1, sint -2^(width-1)..2^(width-1) - 1. The unit is
 * klp_dom_unit_default for the "no unit" unit, klp_dom_unit_none for the
 * empty unit, else a new record. On success the node owns the big integer;
 * on failure (null: another type, a value that does not fit, out of memory)
 * the caller still owns it. */
KLPX_API klp_dom_node_t *klp_dom_node_from_bigint(klp_int_t *bigint, value_type_spec_t type, value_unit_t unit);

/* ---- Reading -------------------------------------------------------------- */

/* The node's kind; KLP_DOM_NULL for a null pointer. */
KLPX_API klp_dom_type_t klp_dom_node_type(const klp_dom_node_t *node);
/* True for a non-null node of kind null. */
KLPX_API bool klp_dom_is_null(const klp_dom_node_t *node);
/* The value of the first entry of struct `node` whose key equals the
 * NUL-terminated key; null when not a struct or absent. */
KLPX_API klp_dom_node_t *klp_dom_struct_get(const klp_dom_node_t *node, const char *key);
/* Element i of an array, or null when not an array or i >= its count. */
KLPX_API klp_dom_node_t *klp_dom_array_at(const klp_dom_node_t *node, uint32_t i);
/* Member count of a struct, element count of an array; 0 otherwise. */
KLPX_API uint32_t klp_dom_struct_count(const klp_dom_node_t *node);
KLPX_API uint32_t klp_dom_array_count(const klp_dom_node_t *node);
/* Rows of an array's row table (1 for a single-row array read from text);
 * 0 for an array without table and for other kinds. */
KLPX_API uint32_t klp_dom_array_dims(const klp_dom_node_t *node);
/* The entries of a struct (klp_dom_struct_count of them) or a document
 * (klp_dom_doc_count); null for other kinds and empty containers. */
KLPX_API const klp_dom_entry_t *klp_dom_struct_entries(const klp_dom_node_t *node);
KLPX_API const klp_dom_entry_t *klp_dom_doc_entries(const klp_dom_doc_t *doc);
KLPX_API uint32_t klp_dom_doc_count(const klp_dom_doc_t *doc);
/* The error stored by the parse that made the document; 0 for null. */
KLPX_API error_code_t klp_dom_doc_get_parse_error(const klp_dom_doc_t *doc);

/* Getters write *out only on success; a null out fails. */

/* Bool nodes: *out = the stored value is not 0. */
KLPX_API bool klp_dom_get_bool(const klp_dom_node_t *node, bool *out);
/* Each accepts its own kind only: klp_dom_get_string a string node,
 * klp_dom_get_symbol a symbol node, klp_dom_get_reference a reference node.
 * *out = the text ("" when it has none), *len (may be null) its length. */
KLPX_API bool klp_dom_get_string(const klp_dom_node_t *node, const char **out, uint32_t *len);
KLPX_API bool klp_dom_get_symbol(const klp_dom_node_t *node, const char **out, uint32_t *len);
KLPX_API bool klp_dom_get_reference(const klp_dom_node_t *node, const char **out, uint32_t *len);
/* Octets nodes: *out = the bytes (null when none), *len (may be null)
 * their count. */
KLPX_API bool klp_dom_get_octets(const klp_dom_node_t *node, const uint8_t **out, uint32_t *len);
/* The declared type; all zero for null. */
KLPX_API value_type_spec_t klp_dom_get_value_type(const klp_dom_node_t *node);
/* The node's unit by value; the "no unit" unit for null. */
KLPX_API value_unit_t klp_dom_get_unit(const klp_dom_node_t *node);
/* The unit rendered by klp_unit_to_string into buf (size bytes with the
 * NUL); its length, or 0xFFFFFFFF for a null node or a failed rendering. */
KLPX_API uint32_t klp_dom_get_unit_string(const klp_dom_node_t *node, char *buf, uint32_t size);
/* The unit text as written, kept only where it differs from the canonical
 * rendering; *len (may be null) its length. Null and 0 when there is none. */
KLPX_API const char *klp_dom_get_unit_source(const klp_dom_node_t *node, uint32_t *len);
/* The fraction digits of a datetime integer node and their count in *len
 * (may be null); null and 0 for other nodes or when none are stored. */
KLPX_API const char *klp_dom_get_datetime_fraction(const klp_dom_node_t *node, uint32_t *len);
/* The big integer of an integer node wider than 64 bits, else null. */
KLPX_API const klp_int_t *klp_dom_get_bigint(const klp_dom_node_t *node);
/* An integer node's value written in `base` (as klp_format_int64 and
 * klp_int_to_str write it) in a heap text freed with klp_dom_free_string;
 * null for other nodes, a refused base or memory shortage. Families sint
 * and datetime are signed, every other family unsigned. */
KLPX_API char *klp_dom_int_to_str(const klp_dom_node_t *node, uint32_t base);

/* Range-checked integers of integer nodes. The 64-bit payload of a node up
 * to 64 bits wide is signed for the families sint and datetime and unsigned
 * for every other family (0 included); wider nodes read their big integer.
 * A value outside the getter's type fails, never wraps: klp_dom_get_i64 of a
 * uint node holding 2^63 fails, klp_dom_get_u8 of 256 fails. */
KLPX_API bool klp_dom_get_i64(const klp_dom_node_t *node, int64_t *out);
KLPX_API bool klp_dom_get_i32(const klp_dom_node_t *node, int32_t *out);
KLPX_API bool klp_dom_get_i16(const klp_dom_node_t *node, int16_t *out);
KLPX_API bool klp_dom_get_i8(const klp_dom_node_t *node, int8_t *out);
KLPX_API bool klp_dom_get_u64(const klp_dom_node_t *node, uint64_t *out);
KLPX_API bool klp_dom_get_u32(const klp_dom_node_t *node, uint32_t *out);
KLPX_API bool klp_dom_get_u16(const klp_dom_node_t *node, uint16_t *out);
KLPX_API bool klp_dom_get_u8(const klp_dom_node_t *node, uint8_t *out);
/* The value of a float or integer node as a double, correctly rounded (to
 * nearest, ties to even) from integers of any width. Other kinds fail. */
KLPX_API bool klp_dom_get_float(const klp_dom_node_t *node, double *out);
/* The value of a float or integer node in the coherent SI unit: value times
 * the unit's SI factor, plus the offset of a temperature scale (20 degC
 * gives 293.15). NaN for other kinds, an unreadable value or a unit without
 * SI factor. */
KLPX_API double klp_dom_get_value_in_base_units(const klp_dom_node_t *node);

/* The node at `path` (NUL-terminated), or null. A path is an optional '.',
 * then segments joined by '.'; each segment is a key of 1 to 255 bytes
 * (up to the next '.', '[' or the end) followed by at most 32 indexes
 * "[n]", n decimal and at most 4294967295. The first segment names a
 * top-level entry, every later one a member of the struct reached so far
 * (the first entry with that key wins). An index selects an element of an
 * array; an array of several rows takes two indexes, row and column:
 * "m[1][2]". Examples: ".a", "a.b", "list[3].x". Keys holding '.' or '['
 * cannot be reached. */
KLPX_API klp_dom_node_t *klp_dom_lookup(const klp_dom_doc_t *doc, const char *path);

/* ---- Reading documents into trees ------------------------------------------ */

/* Parses the len bytes at data into a new document tree (destroy it with
 * klp_dom_doc_destroy). The reader runs with nesting limits of 255 and the
 * unit policy when one is given (null: none). After a successful read the
 * tree is checked: keys unique in the document and in every struct
 * ("duplicate_struct_key"), arrays homogeneous (below). The outcome is the
 * document's parse_error: 0, the reader's error code ("value_out_of_range"
 * for a value the tree cannot hold, e.g. an integer of more than 32768
 * bits), "invalid_argument" for a refused policy (the document is then
 * empty), or the checks' code. A document that failed holds what was built
 * up to the error. Null when memory runs short (also during the read) or
 * the reader cannot be made or opened. */
KLPX_API klp_dom_doc_t *klp_dom_parse_policy(const void *data, uint32_t len, const klpx_unit_policy_t *policy);
/* The same without policy. */
KLPX_API klp_dom_doc_t *klp_dom_parse(const void *data, uint32_t len);

/* Default and largest input of the descriptor parses (256 MiB). */
#define KLP_DOM_FD_MAX_BYTES 268435456u

/* Reads descriptor fd to its end (at most max_bytes: 1..268435456, any
 * other value meaning 268435456) and parses the bytes as klp_dom_parse_policy
 * does. No more than max_bytes + 1 bytes are ever read from fd. Null when the
 * input is longer than the limit ("file_too_long"), a read fails
 * ("reading_from_source_fd"; EINTR is retried) or memory runs short / the
 * reader cannot be made or opened ("invalid_argument"); *out_error (may be
 * null) receives that code, or 0 when a document is returned (whose own
 * parse_error tells how the parse went). The descriptor is not closed. */
KLPX_API klp_dom_doc_t *klp_dom_parse_fd_policy_ex(int fd, uint64_t max_bytes, const klpx_unit_policy_t *policy,
                                                  error_code_t *out_error);
KLPX_API klp_dom_doc_t *klp_dom_parse_fd_policy(int fd, uint64_t max_bytes, const klpx_unit_policy_t *policy);
KLPX_API klp_dom_doc_t *klp_dom_parse_fd_ex(int fd, uint64_t max_bytes);
/* Without policy, limit 268435456 bytes. */
KLPX_API klp_dom_doc_t *klp_dom_parse_fd(int fd);

/* ---- Document checks -------------------------------------------------------- */

/* Deepest level the checks descend to; reaching it fails with
 * "struct_nesting_too_high" (a struct) or "array_nesting_too_high". */
#define KLP_DOM_CHECK_DEPTH_LIMIT 4097u

/* 0 when no two of the count entries have the same non-empty key, else
 * "duplicate_struct_key". Null and empty keys never count. */
KLPX_API error_code_t klp_dom_keys_unique(const klp_dom_entry_t *entries, uint32_t count);

/* Checks everything below node (depth: its level, 0 for a top-level value):
 * keys unique in every struct, and every array homogeneous: its non-null
 * elements of one kind (integers and floats mix), datetimes of one epoch,
 * numbers of one unit (both forms of "no unit" being the same), arrays of one
 * length and row structure, structs of one set of keys in one order; inside
 * such structs the members of one position only need one kind, while every
 * nested value is checked for itself. Returns 0 or the first error found:
 * "duplicate_struct_key", "array_element_type_mismatch",
 * "struct_shape_mismatch", "array_row_size_mismatch", or a nesting code at
 * KLP_DOM_CHECK_DEPTH_LIMIT levels. Each node is visited a bounded number of
 * times, whatever the depth. Null passes. */
KLPX_API error_code_t klp_dom_check_homogeneous(const klp_dom_node_t *node, uint32_t depth);

/* The shape of the elements of one array seen so far: the first non-null
 * element (rep) and the shapes of its parts (one for an array's elements,
 * one per member of a struct). A shape owns its sub array, never the nodes.
 * Start from an all-zero record; release with klp_dom_shape_free. */
typedef struct klp_dom_shape_s {
    const klp_dom_node_t *rep;
    struct klp_dom_shape_s *sub;
    uint32_t nsub;
} klp_dom_shape_t;

/* Merges one more element into shape: 0 or the first error. check_dim also
 * compares datetime epochs, units and array row structure; internal also
 * checks the members of struct elements for themselves (unique keys,
 * homogeneous arrays). "invalid_argument" when memory runs short. */
KLPX_API error_code_t klp_dom_shape_merge(klp_dom_shape_t *shape, const klp_dom_node_t *node, bool check_dim,
                                          bool internal, uint32_t depth);
/* Frees the sub-shapes (recursively) and zeroes the record; null allowed. */
KLPX_API void klp_dom_shape_free(klp_dom_shape_t *shape);
/* qsort comparison of two entries (a and b point to klp_dom_entry_t) by key
 * with strcmp, a null key comparing as "". */
KLPX_API int klp_dom_keycmp(const void *a, const void *b);

#ifdef __cplusplus
} /* extern "C" */
static_assert(sizeof(klp_dom_type_t) == 4, "klp_dom_type_t is 32 bits");
#else
_Static_assert(sizeof(klp_dom_type_t) == 4, "klp_dom_type_t is 32 bits");
#endif

#endif /* KELPIX_DOM_H */
