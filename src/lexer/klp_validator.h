// The validator half of a reader: its state record, the records it embeds
// (annotation and inline-unit caches, the installed unit policy, the key
// path) and the entry points through which the lexer hands over tokens,
// structural events, octet chunks and the value and array-row hooks.
//
// Every bool entry point returns false after storing an error code in
// `last_error`; it never reports the position or calls on_error itself (the
// lexer does that).
#ifndef KLP_VALIDATOR_H
#define KLP_VALIDATOR_H

#include "kelpix.h"
#include "klp_unit_policy.h"

#include <cstdint>

struct klpx_reader_s;
struct klpx_raw_token_s;

// A text and its length as an event record holds them (`data`, then
// `length`), the length widened so that the two fill 16 bytes with the
// bytes past a length below 2^32 zero.
typedef struct klp_text_ref_s {
    const char *data;
    uint64_t length;
} klp_text_ref_t;

// A number text of the form -?D+ or -?D+.D* (D a decimal digit) as scanned
// once: acc and overflow, its digits before any '.' as the accumulator
// takes them; dot, whether it has a '.'.
typedef struct klp_plain_digits_s {
    uint64_t acc;
    bool overflow, dot;
} klp_plain_digits_t;

// A linked annotation's text (body) and the plain decimal number right
// before the ';' that ends its statement (text and num), as the statement
// path lays them out in its own frame for klp_val_receive_typed_statement.
typedef struct klp_typed_number_s {
    klp_text_ref_t body, text;
    klp_plain_digits_t num;
} klp_typed_number_t;

// One element of a row handed over whole (klp_row_fn): its text at
// base + at, len bytes, not NUL-terminated (a ',' or ']' follows it; the
// eight bytes from base + at are readable), and the value of its decimal
// digits (the text is an optional '-', then the digits; `negative`: the '-'
// is there).
typedef struct klp_row_item_s {
    uint64_t magnitude;
    uint32_t at;
    uint16_t len;
    bool negative;
    // (Set for a rows hook only: a row hook must not read it.) The element
    // ends its row, and "/[" follows: the row's end, the array_dim_start and
    // the next row's start come after its data event.
    bool turn;
} klp_row_item_t;

// A consumer's row hook: takes the data events of items[0..n), plain
// decimal array elements whose records would all be `d` but for the text
// and length, in one call instead of one on_verified call each. Returns how
// many it took from the first on, each exactly as its data event would have
// been taken. *refused (false on entry) set: the element after those taken
// was refused as its data event would have been. Otherwise the reader
// delivers the elements not taken one by one. The hook must never pause
// the reader.
typedef uint32_t (*klp_row_fn)(void *userdata, const klpx_data_t *d, const char *base,
                               const klp_row_item_t *items, uint32_t n, bool *refused);

// A consumer's turn hook: takes the three events between two rows of the
// same array, a row's end ("]"), the array_dim_start of the '/' after it and
// the next row's start ("["), in one call instead of three on_verified
// calls. `end` is the row end's record, `next` the record of the other two.
// Returns how many it took from the first on, each exactly as its event
// would have been taken. *refused (false on entry) set: the event after
// those taken was refused as it would have been. Otherwise the reader
// delivers the events not taken one by one. The hook must never pause the
// reader (the events it took would come again), and when it sets *refused
// it takes fewer than three.
typedef uint32_t (*klp_turn_fn)(void *userdata, const klpx_data_t *end, const klpx_data_t *next, bool *refused);

// A consumer's rows hook: takes the events of a run that may span rows in
// one call: the data event of each of items[0..n) (records as for the row
// hook), each item with `turn` set followed by the three events of a turn
// (the row's end with record `end`, the array_dim_start and the next row's
// start with record `next`). Returns how many events it took from the first
// on (an item's data event counts one, each event of a turn one), each
// exactly as it would have been taken. *refused (false on entry) set: the
// event after those taken was refused as it would have been. Otherwise the
// reader delivers the events not taken one by one. The hook must never
// pause the reader.
typedef uint32_t (*klp_rows_fn)(void *userdata, const klpx_data_t *d, const klpx_data_t *end,
                                const klpx_data_t *next, const char *base, const klp_row_item_t *items, uint32_t n,
                                bool *refused);

// A consumer's hooks: the row hook (not null) and the turn hook (null: the
// turns come as events). With no_magnitudes the row hook reads no item's
// magnitude, which the reader then leaves 0 rather than work out. A rows
// hook (when not null) takes the place of both: runs of elements and the
// turns between their rows go to it alone.
typedef struct klp_row_hooks_s {
    klp_row_fn row;
    klp_turn_fn turn;
    bool no_magnitudes;
    klp_rows_fn rows = nullptr;
} klp_row_hooks_t;

// The type events of one annotation, described whole for a consumer's type
// hook (klp_type_fn): type_start and type_family on the record the hook is
// given, then each parameter on that record with its kind and text in place
// of the record's, then type_end on the record as type_start has it. Every
// event carries the record's type, unit and unit source.
// `shape` packs the number of parameters and their kinds (token kinds, all
// below 256) into a word, a byte each (klp_type_events_shape), so that a
// consumer compares them at once.
inline constexpr uint32_t KLP_TYPE_EVENTS_PARAMS = 3;
typedef struct klp_type_events_s {
    uint32_t num_params;
    uint32_t shape;
    struct {
        uint32_t kind;
        klp_text_ref_t text;
    } param[KLP_TYPE_EVENTS_PARAMS];
} klp_type_events_t;

// The shape of n parameters of the kinds k[0..n).
constexpr uint32_t klp_type_events_shape(uint32_t n, const uint32_t *k) {
    uint32_t s = n & 0xFFu;
    for (uint32_t i = 0; i < n && i < KLP_TYPE_EVENTS_PARAMS; ++i) s |= (k[i] & 0xFFu) << (8 * (i + 1));
    return s;
}

// A consumer's type hook: takes the type events of one annotation, on the
// record `rec` as `t` describes them, in one call instead of one on_verified
// call each, exactly as on_verified would have taken them, and returns true;
// or takes none of them, changes nothing and returns false, and the reader
// then delivers them one by one. The hook must never pause the reader.
typedef bool (*klp_type_fn)(void *userdata, const klpx_data_t *rec, const klp_type_events_t *t);

// One remembered annotation: its body, the unit text as written and what the
// annotation parser made of them. Only bodies and unit texts of at most 64
// bytes are kept (a 64-byte text has no terminating NUL here).
typedef struct klp_type_cache_slot_s {
    uint16_t key_len;
    uint8_t ubuf_len;
    bool type_ok, unit_ok, unit_too_long;
    value_type_spec_t vtype;
    value_unit_t unit;
    char key[64];
    char ubuf[64];  // NUL-terminated below 64 bytes
    // Filled with the fast paths on when the entry is made: whether the
    // annotation parsed without fault (then the events below are all its
    // events), whether its unit text names a profile, whether its unit is
    // "no unit", and the parameter events before the unit's.
    bool ready, profile, unit_none;
    uint8_t num_params;
    struct {
        uint32_t kind;
        klp_text_ref_t text;
    } param[2];
    // Filled when the entry is made: which plain decimal numbers (-?D+ or
    // -?D+.D*) this type takes the plain way in range, by their sign
    // (klpi::val_plain_limits).
    uint16_t plain_reject[2];
    // How the unit text reaches the validator's own copy: 0 not at all (the
    // unit is "no unit"), 1 as one 16-byte block (the text and its NUL fit),
    // 2 byte-exact.
    uint8_t unit_copy;
    uint64_t plain_limit[2];
    // The text of the unit's parameter event: ubuf and its length.
    klp_text_ref_t unit_text;
} klp_type_cache_slot_t;

// One remembered inline unit text (at most 32 bytes) and its parse.
typedef struct klp_iu_cache_slot_s {
    uint8_t key_len;
    bool ok;
    value_unit_t unit;
    char key[32];
    bool profile;  // the text names a profile (fast paths only)
} klp_iu_cache_slot_t;

// How on_verified takes type events (klpx_validator_t::type_events).
enum : uint8_t { KLP_TYPE_EVENTS_EACH = 0, KLP_TYPE_EVENTS_UNUSED = 1, KLP_TYPE_EVENTS_HOOKED = 2 };

inline constexpr uint32_t KLP_TYPE_CACHE_SLOTS = 16;
inline constexpr uint32_t KLP_TYPE_CACHE_TEXT = 64;
inline constexpr uint32_t KLP_IU_CACHE_SLOTS = 16;
inline constexpr uint32_t KLP_IU_CACHE_TEXT = 32;

typedef struct klpx_validator_s {
    value_type_spec_t value_type;              // type of the value being read (family 0: none)
    value_unit_t parsed_unit;                  // unit of the value being read
    value_type_spec_t inferred_default_vtype;  // last annotated or inferred type inside the current value
    uint64_t parsed_unit_serial;               // raised whenever parsed_unit gets a real unit
    uint64_t acc_value;                        // digit accumulator of the current number
    bool acc_overflow, acc_has_dot, acc_has_exp;
    uint8_t acc_exp_state;                     // 0 before an exponent, 1 at its marker, 2 inside it
    uint8_t unit_data_len;                     // length of the unit text of the last annotation
    bool has_annotation_unit;                  // the current annotation gave a unit text
    uint8_t unit_src_len;
    char unit_src[256];                        // the unit text as written for parsed_unit
    void *userdata;
    error_code_t last_error;
    uint64_t error_line, error_column;
    uint32_t error_byte;
    uint64_t error_offset;
    klpx_event_fn on_unverified, on_verified;
    klpx_want_unit_fn want_unit;
    bool want_unit_allow_nonterminating;
    uint32_t max_conversion_length;            // 0: 1024
    klp_unit_policy_state_t policy;            // survives every open
    klp_key_path_t key_path;
    int32_t cur_rule;                          // per-field rule of the current value, -1 none
    klp_int_t *conv_num, *conv_den;            // conversion scratch, made on first use
    char *conv_text;
    uint64_t conv_text_cap;
    klpx_on_error_fn on_error;                 // called by the lexer
    bool fast;                                 // fast paths on (copied at open)
    // How on_verified takes type events (KLP_TYPE_EVENTS_*, its reader said
    // so after the open; with the fast paths on): unused, the shortest paths
    // leave them out and write only the record fields they would leave
    // behind; hooked, the annotations those paths have at hand go to
    // type_hook whole, the others as events.
    uint8_t type_events;
    // With the fast paths on: on_verified's consumer takes runs of array
    // elements (and the turns between rows) through these hooks (its reader
    // said so after the open).
    const klp_row_hooks_t *row_hooks;
    klp_type_fn type_hook;  // set when type_events is hooked
    bool plain_number;                         // the number being read is a plain decimal (fast paths only)
    // While the data event of a typed statement taken whole is delivered to
    // an on_verified that takes no type events (type_events unused): the
    // value of its number's digits before any '.' (without the '-'), which
    // holds only for digits within 64 bits (those of a float type may pass
    // them and leave it cut short); where the annotation's type is an
    // integer type of at most 64 bits, the number's value as that type takes
    // it. Null at every other time (klp_val_typed_digits).
    const uint64_t *typed_digits;
    klpx_data_t rec;                           // the record of the event being delivered
    uint8_t tcache_count, tcache_next, iucache_count, iucache_next;
    klp_type_cache_slot_t tcache[KLP_TYPE_CACHE_SLOTS];
    klp_iu_cache_slot_t iucache[KLP_IU_CACHE_SLOTS];
    // With the fast paths on: the caches' slots by a hash of their keys
    // (slot + 1; 0 none). A key whose bucket another key took is still
    // found by a scan.
    uint8_t tcache_index[64], iucache_index[64];
    // The array-element fast path's own data record and what it holds (0:
    // nothing reusable; klp_val_array_fast.h).
    uint32_t arr_rec_key;
    klpx_data_t arr_rec;
    // With the fast paths on: raised whenever an annotation cache entry is
    // replaced (a slot named together with this count still holds the key it
    // held then), and the slot + 1 of the entry that holds the annotation
    // received last (0: none).
    uint64_t tcache_stamp;
    uint8_t tcache_last;
    // With the fast paths on: for each annotation cache slot that parsed
    // without fault, the record of its events, filled when the entry is made
    // (only the token kind and the text change per event). Left out of the
    // clearing at open: a record is read only after its slot was filled.
    klpx_data_t tcache_rec[KLP_TYPE_CACHE_SLOTS];
    // Filled with the fast paths on alongside those records: each slot's
    // parameter events (its width, base, fraction bits or epoch, then its
    // unit's) as a type hook takes them. Left out of the clearing too.
    klp_type_events_t tcache_events[KLP_TYPE_CACHE_SLOTS];
} klpx_validator_t;

extern "C" {

// Frees the conversion scratch, clears every field but the installed unit
// policy, sets the unit to "no unit" and copies userdata, the callbacks and
// the conversion settings from options (null: all zero).
void klp_val_init(klpx_validator_t *val, const klpx_read_flags_t *options);
// Frees the conversion scratch; null accepted.
void klp_val_free(klpx_validator_t *val);
// For a reader just opened whose on_verified ignores every type event
// (returns true and keeps nothing): with the fast paths on, the shortest
// paths no longer deliver them. Cleared by the next open.
void klp_val_type_events_unused(struct klpx_reader_s *r);
// For a reader just opened whose on_verified also takes runs of array
// elements through hooks->row, and the turns between their rows through
// hooks->turn (same userdata; the hooks are kept by address and must outlive
// the read): with the fast paths on, the array run hands such runs and turns
// to them while on_verified is the only event callback. Cleared by the next
// open.
void klp_val_set_row_hooks(struct klpx_reader_s *r, const klp_row_hooks_t *hooks);
// For a reader just opened whose on_verified also takes the type events of
// an annotation whole through `hook` (same userdata): with the fast paths
// on, the annotations of the cache and the inferred types of whole
// statements go to it while on_verified is the only event callback. In
// place of klp_val_type_events_unused; cleared by the next open.
void klp_val_set_type_hook(struct klpx_reader_s *r, klp_type_fn hook);
// Where the reader keeps the digits' value of the number whose data event
// on_verified is taking, when a typed statement is taken whole and
// on_verified takes no type events (klp_val_type_events_unused); null
// otherwise: a consumer reads it there during the event in place of the
// text's digits.
const uint64_t *const *klp_val_typed_digits(const struct klpx_reader_s *r);

// A completed token: a key (assign_start), a value (data) or an annotation
// (its type events).
bool klp_val_receive(struct klpx_reader_s *r, const struct klpx_raw_token_s *tok);
// klp_val_receive for a token without annotation or inline-unit text (both
// empty): a key, its NUL-terminated text given...
bool klp_val_receive_key(struct klpx_reader_s *r, const char *text, uint32_t len);
// ...or a value of `kind` (neither a key nor an annotation).
bool klp_val_receive_value(struct klpx_reader_s *r, token_type_t kind, const char *text, uint32_t len);
// An annotation token: parse (through the cache), check and emit its type
// events.
bool klp_val_receive_type(struct klpx_reader_s *r, const struct klpx_raw_token_s *tok);
// klp_val_receive_type for the annotation `body` (blen bytes, NUL-terminated)
// held by cache slot `slot`, when klpi::val_type_slot_ready says the
// prepared way takes it.
bool klp_val_receive_type_slot(struct klpx_reader_s *r, uint32_t slot, const char *body, uint32_t blen);
// How far klp_val_receive_typed_statement got.
enum klp_typed_statement_result {
    KLP_TYPED_DONE,          // both parts received
    KLP_TYPED_TYPE_FAILED,   // the annotation failed (nothing of the number was done)
    KLP_TYPED_TYPE_PAUSED,   // the annotation was received and a pause asked for during it
    KLP_TYPED_VALUE_FAILED,  // the annotation was received, the number failed
    KLP_TYPED_DONE_PLAIN,    // both parts received, their events on the slot's own record and the
                             // value state reset inline: the reader's record is as the event before
                             // the annotation left it, no type and "no unit" are in force
};
// klp_val_receive_type_slot for n's body, then (unless it failed or a
// pause was asked for) n's number as klp_val_receive_value takes it, and
// the value hook of the ';' after it (klp_val_on_value_outro). n is read
// where it is needed, also after the callbacks. For a read without a type
// hook; a read with one (type_events hooked) takes the copy below.
enum klp_typed_statement_result klp_val_receive_typed_statement(struct klpx_reader_s *r, uint32_t slot,
                                                                const klp_typed_number_t *n);
enum klp_typed_statement_result klp_val_receive_typed_statement_hooked(struct klpx_reader_s *r, uint32_t slot,
                                                                       const klp_typed_number_t *n);
// The inferred type of a string, number or boolean read while no type is in
// force: sets the current type and emits its type events unless an
// equivalent inferred type is already in force in this value. The inline
// unit (text, length, parsed unit) is passed only when it parsed; `currency`
// tells that it is a single currency.
bool klp_emit_default_type_annotation(struct klpx_reader_s *r, klpx_data_t *d, token_type_t kind,
                                      const char *text, uint32_t len, bool currency, const char *iu_text,
                                      uint32_t iu_len, const value_unit_t *iu_unit);
// Whether an inferred candidate stands for the type already in force.
bool klp_default_type_equiv(value_type_spec_t candidate, value_type_spec_t stored);

// Structural events: stream_start, struct_open, struct_close,
// array_dim_start, octet_start, octet_end, stream_end, and array_row_end
// while recovering.
bool klp_val_receive_event(struct klpx_reader_s *r, klpx_event_t ev);
// A struct's open or close: on a prepared record where it can be.
bool klp_val_receive_struct_event(struct klpx_reader_s *r, klpx_event_t ev);
bool klp_val_receive_octet_chunk(struct klpx_reader_s *r, const void *data, uint32_t len);
bool klp_val_on_value_intro(struct klpx_reader_s *r);
bool klp_val_on_value_outro(struct klpx_reader_s *r);
bool klp_val_on_array_intro(struct klpx_reader_s *r);
// `row_size` is the expected element count (all ones while unknown); a row
// end with an unknown expectation sets it to the current count.
bool klp_val_on_array_outro(struct klpx_reader_s *r, uint64_t curr_row_size, uint64_t *row_size);
bool klp_val_on_new_array_value(struct klpx_reader_s *r, uint64_t curr_row_size, uint64_t row_size);
// Forgets the value being read when the lexer drops a statement after an
// error: no type, "no unit", an empty accumulator and unit text; the unit
// serial advances so no saved unit is taken for the current one.
void klp_val_reset_current(struct klpx_reader_s *r);

// Delivery of one event to the callbacks: on_unverified, then on_verified,
// each only when set. A null `data` becomes the empty text and the unit
// source is attached when the record's unit is a real unit. A refusal stores
// scanner_callback_failed and stops.
bool klp_emit_both(struct klpx_reader_s *r, klpx_event_t ev, klpx_data_t *d);
bool klp_emit_unverified(struct klpx_reader_s *r, klpx_event_t ev, klpx_data_t *d);
bool klp_emit_verified(struct klpx_reader_s *r, klpx_event_t ev, klpx_data_t *d);

}

// The one entry of the "no unit" constant.
inline constexpr value_unit_component_t klp_no_unit_entry{0, 1, {0, {0}}};

// What klp_val_on_value_intro and klp_val_on_value_outro do, with the fast
// paths on, for a unit of at most four entries (the entries past them are
// zero already): no type, "no unit" written over the unit, no inferred type, an
// empty accumulator. False, with nothing changed, when the call is needed.
inline bool klp_val_value_reset_inline(klpx_validator_t &v) {
    // "No unit" written over a unit of at most one entry (the entries past
    // it are zero already), or over the first four entries of a unit of up
    // to four.
    const uint32_t nc = v.parsed_unit.num_components;
    if (!v.fast || nc > 4) return false;
    v.parsed_unit.components[0] = klp_no_unit_entry;
    if (nc > 1) {
        v.parsed_unit.components[1] = value_unit_component_t{};
        v.parsed_unit.components[2] = value_unit_component_t{};
        v.parsed_unit.components[3] = value_unit_component_t{};
    }
    v.parsed_unit.num_components = 1;
    v.value_type = value_type_spec_t{};
    v.inferred_default_vtype = value_type_spec_t{};
    v.acc_value = 0;
    v.acc_overflow = v.acc_has_dot = v.acc_has_exp = false;
    v.acc_exp_state = 0;
    v.has_annotation_unit = false;
    return true;
}

// Copies a unit whose target is known to be zero beyond the source's
// components (a freshly zeroed record): only the used components move.
inline void klpi_unit_copy_into_zeroed(value_unit_t &dst, const value_unit_t &src) {
    uint32_t n = src.num_components;
    if (n > KLP_UNIT_MAX_COMPONENTS) n = KLP_UNIT_MAX_COMPONENTS;
    dst.num_components = src.num_components;
    for (uint32_t i = 0; i < n; ++i) dst.components[i] = src.components[i];
}

#endif
