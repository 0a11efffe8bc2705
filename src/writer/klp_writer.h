// The writer object: a serializer, the validator fields it checks against
// (error, unit policy, key path, the caller's unit spelling), the governing
// annotation state per row, and the probe reader that proves unit
// spellings read back.
#ifndef KLP_WRITER_H
#define KLP_WRITER_H

#include "kelpix.h"
#include "klp_alloc.h"
#include "klp_same_key.h"
#include "klp_serializer.h"
#include "klp_text_fit.h"
#include "klp_validator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The functions an event passes through when the fast paths take it, kept
// together in the program's text so that, run beside a reader, they and
// the reader's own steps stay in the instruction cache.
#define KLP_W_HOT [[gnu::section(".text.hot.klpx_writer")]]

// Accepted unit spellings remembered per writer (round robin).
inline constexpr uint32_t KLP_USRC_CACHE_SLOTS = 8;
// Bytes of an octet chunk (header and body).
inline constexpr uint32_t KLP_WRITER_CHUNK_MAX = 65536;

// One accepted spelling: the text, the form it was checked in and the unit
// it was checked against.
typedef struct klp_usrc_cache_slot_s {
    bool inline_slot;
    uint8_t len;
    char text[255];
    value_unit_t unit;
} klp_usrc_cache_slot_t;

// What the open annotation has received so far.
enum : uint8_t {
    KLP_ANN_FAMILY = 1,  // the type_family event came
    KLP_ANN_WIDTH = 2,
    KLP_ANN_BASE = 4,
    KLP_ANN_Q = 8,
    KLP_ANN_UNIT = 16,
};

// A typed statement's annotation as last written for its family: the text
// from '<' to '>' (and the space after it in pretty mode) for one width.
typedef struct klp_w_ann_memo_s {
    bool valid;
    bool param;  // the text holds a parameter (the serializer's emitted_type_param)
    uint8_t len;
    uint32_t width;
    char text[32];
} klp_w_ann_memo_t;

// Annotations replayed whole. An annotation (type_start, its family and
// parameters, type_end) that passed the checks is remembered with the text
// it wrote and the state it left. When the same events come again, in a
// state in which they cannot fail, they are held back (checked against the
// remembered ones only) and, at type_end, the text and the state are put in
// place at once. When the events part from every remembered annotation, or
// anything else is asked of the writer, the held events go through the
// general steps first, exactly as if they had never been held.
inline constexpr uint32_t KLP_W_REPLAY_SLOTS = 8;
inline constexpr uint32_t KLP_W_REPLAY_EVENTS = 8;
inline constexpr uint32_t KLP_W_REPLAY_TEXT = 40;  // bytes of an event's text or unit spelling

typedef struct klp_w_replay_ev_s {
    klpx_event_t ev;
    uint32_t token_type;
    value_type_spec_t type;
    // The token type and the type as the record's first two words hold them
    // (klp_w_data_head), with the bits the event is compared by: all of them,
    // or the token type alone for a type_end.
    uint64_t head[2];
    uint64_t head_mask[2];
    // A type_family or a parameter other than a unit: the event matches
    // when its kind, token type and type are the remembered ones.
    bool plain;
    // What else the event is compared by: nothing (a type_end too), the unit
    // (a type_start), or the unit, the text and the spelling (a unit
    // parameter).
    uint8_t match;
    uint8_t len, src_len;
    char text[KLP_W_REPLAY_TEXT];
    char src[KLP_W_REPLAY_TEXT];
    value_unit_t unit;
} klp_w_replay_ev_t;

// What an annotation leaves behind.
typedef struct klp_w_replay_outcome_s {
    value_unit_t ann_unit, gov_unit;
    value_type_family_t ann_family, ser_ann_family;
    value_type_spec_t ann_type, gov_type, last_ann_type, inferred, value_type;
    uint8_t ann_seen;
    bool gov_typed, emitted_type_param, emitted_unit;
} klp_w_replay_outcome_t;

typedef struct klp_w_replay_slot_s {
    bool valid;
    // The slot whose annotation came after this one's last time (documents
    // repeat their annotations in the same order): tried first.
    uint8_t succ;
    uint64_t start_key;  // what a type_start must match first (see klp_w_replay_take)
    uint8_t nev;
    // The events are a type_start, its type_family, parameters and type_end
    // on one record (the same token type at start, family and end, the
    // same type throughout, a unit parameter's unit the type_start's): a
    // type hook's description of an annotation is compared with them
    // whole (klp_w_on_type), by the shape of its parameters and the texts
    // of those compared by text (a bit each, from the first).
    bool whole;
    uint8_t text_params;
    uint32_t shape;
    uint16_t text_len;  // from '<' to the end of type_end's text
    // A whole annotation compared in a few words (klp_w_on_type): its unit
    // has at most two components, at most one parameter is compared by
    // text, that text and the unit spelling are shorter than eight bytes,
    // and it is put in place without calls (short text, short units). Then
    // quick_unit holds the unit's used components (zeros after them), and
    // quick_text and quick_src the words of klp_w_short_word of the text
    // (param[quick_param]'s; none when quick_param is 0xFF) and spelling.
    bool quick;
    uint8_t quick_param;
    uint64_t quick_unit[4];
    uint64_t quick_text, quick_src;
    klp_w_replay_ev_t ev[KLP_W_REPLAY_EVENTS];
    klp_w_replay_outcome_t out;
    char text[264];
} klp_w_replay_slot_t;

typedef struct klp_w_replay_s {
    klp_w_replay_slot_t slot[KLP_W_REPLAY_SLOTS];
    uint8_t next;          // slot the next recording takes
    // Held events: how many, and the slot they match.
    uint8_t held;
    uint8_t cur;
    // While events are held: the remembered event the next one must match,
    // slot[cur].ev[held] (kept so that a held event finds it in one load).
    const klp_w_replay_ev_t *next_ev;
    // The annotation being recorded through the general steps.
    bool recording;
    uint8_t rec_slot;
    uint32_t rec_from;     // buffer position of its '<'
    uint64_t rec_sink_count;
} klp_w_replay_t;

struct klpx_writer_s {
    klpx_serializer_t ser;
    klpx_validator_t val;
    klpx_reader_t *usrc_probe;  // owned; made by the first probe
    uint8_t usrc_keys;          // keys begun since a unit spelling was stored
    value_unit_t ann_unit;      // unit of the annotation being written
    value_unit_t gov_unit;      // unit of the governing annotation
    value_type_family_t ann_family;
    value_unit_t arr_gov_unit[KLP_SER_MAX_DEPTH];  // per row depth: governing state at its open
    bool gov_typed;
    bool arr_gov_typed[KLP_SER_MAX_DEPTH];
    value_type_spec_t last_ann_type;
    value_type_spec_t ann_type;
    value_type_spec_t gov_type;
    value_type_spec_t arr_gov_type[KLP_SER_MAX_DEPTH];
    uint64_t arr_count[KLP_SER_MAX_DEPTH];      // elements of the open row, per depth
    uint64_t arr_dim_count[KLP_SER_MAX_DEPTH];  // elements of the first row, per depth
    bool arr_dim_set[KLP_SER_MAX_DEPTH];        // the first row of that depth has closed
    uint8_t usrc_cache_count, usrc_cache_next;  // accepted spellings (cleared at open)
    klp_usrc_cache_slot_t usrc_cache[KLP_USRC_CACHE_SLOTS];
    uint8_t *mux_chunk;  // owned: chunk staging for on_event, made on first use
    uint8_t ann_seen;    // KLP_ANN_* of the open annotation
    // The type a reader keeps inferring from within the current value (the
    // last annotation or inferred type): after a datetime, plain integers
    // read back as that datetime.
    value_type_spec_t inferred;
    klpx_event_t last_event;  // the last event accepted
    // The fast paths (the library's fast-path switch, read at open), and
    // the annotations the fast typed writes rendered, one per family.
    bool fast;
    bool fast_unobserved;  // fast, and no on_event observer (set at open)
    // The last event was a plain number directly in a row, written by the
    // fast paths, and nothing else has happened since (klp_w_run_element).
    bool row_run;
    // The event steps' gate holds (klp_w_steady_gate): set by the event
    // steps once they have looked at it whole, and cleared by everything
    // that could change what it looks at: the general steps, an error, a
    // type_start (which may hold its annotation) and every call that
    // changes the writer but an event (klp_writer_settle). The fast steps,
    // the typed writes, the row hooks and annotations put in place change
    // none of it. While it is set, events and the type hook skip the gate.
    bool steady;
    // How the next element of a row run is checked when it carries no unit
    // and no fraction (set by the element that starts the run): run_digits
    // 0 by the full number test, 1 when any plain run of at most 18 decimal
    // digits passes, 2 when a '-' before them passes too; without a
    // governing annotation (run_governed) its record must carry run_type.
    uint8_t run_digits;
    bool run_governed;
    value_type_spec_t run_type;
    klp_w_ann_memo_t ann_memo[KLP_FAMILY_DATETIME + 1];
    klp_w_replay_t replay;
};

// The probe reader's record of what it read.
typedef struct klp_usrc_probe_s {
    uint32_t assignments;
    uint32_t values;
    value_unit_t unit;
    uint32_t src_len;
    char src[255];
} klp_usrc_probe_t;

extern "C" {

void klp_writer_init(klpx_writer_t *w, const klpx_write_flags_t *opts);
void klp_writer_set_error(klpx_writer_t *w, error_code_t code);
bool klp_writer_validate_event(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d);
bool klp_writer_write_octet_chunk(klpx_writer_t *w, const void *hdr, uint32_t hdr_len, const void *body,
                                  uint32_t len);
uint8_t *klp_writer_mux_chunk(klpx_writer_t *w);
void klp_writer_fail_finish(klpx_writer_t *w);
// The type a data event is checked and written with.
value_type_spec_t klp_w_effective_type(const klpx_writer_t *w, const klpx_data_t *d);

bool klp_validate_type_spec_for_writer(klpx_writer_t *w, value_type_spec_t vt);
bool klp_writer_check_unit_param(klpx_writer_t *w, const klpx_data_t *d);

// Unit spellings.
bool klp_writer_check_unit_text(klpx_writer_t *w, const char *text, uint32_t len, bool inline_slot,
                                value_unit_t unit);
bool klp_writer_probe_unit_source(klpx_writer_t *w, const char *text, uint32_t len, value_unit_t unit,
                                  bool inline_slot);
bool klp_usrc_probe_event(void *ud, klpx_event_t ev, const klpx_data_t *d);

// Numbers.
value_type_spec_t klp_w_bare_number_type(const char *text, uint32_t len);
bool klp_validate_number_for_writer(klpx_writer_t *w, const char *text, uint32_t len, value_type_spec_t vt);
// Rescales d, written with type eff, as the serializer will under unit
// reduction, writing nothing: -1 after failing the writer with the cause
// ("invalid_argument" when memory ran out), 0 when the text stands, 1 with
// the rescaled text in *text (malloc'd; the caller frees it).
int klp_w_rescale_probe(klpx_writer_t *w, const klpx_data_t *d, value_type_spec_t eff, char **text, uint32_t *len);

// Typed writes: the events of one annotation (the unit, a stored spelling),
// and the float text of a typed write (klp_format_double's, with a fast
// path for 53-bit precision).
bool klp_w_type_annotation(klpx_writer_t *w, value_type_spec_t vt, const value_unit_t *unit);
uint32_t klp_w_format_double(char *buf, size_t bufsize, double value, value_type_spec_t vt);

// Annotation replay (see klp_w_replay_t). klp_w_replay_take: true when the
// event was taken (held, or the annotation it completes put in place);
// false when it must go through the general steps (held events, if any,
// have gone through them first). klp_w_replay_note: an event that went
// through the general steps with result ok, for recording.
// klp_writer_settle: held events go through the general steps now (and a
// row run ends: every call that changes the writer but an event settles).
bool klp_w_replay_take(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d);
void klp_w_replay_note(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d, bool ok);
void klp_writer_settle(klpx_writer_t *w);
// One event through the checks and the serializer, without replay.
bool klp_writer_write_event_general(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d);

}

// The type_end that completes the held events (ev, d): the annotation put
// in place, or (no room to put it in place without a push) the held events
// and then this one through the general steps, with their result.
bool klp_w_replay_end(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d);

// Typed statements written whole, without events, when the writer's state
// and the arguments allow it: the same bytes, results and state as the
// events would give. False when the statement is not one of these (nothing
// was written or changed): the caller then writes it through the events.
bool klp_w_fast_uint(klpx_writer_t *w, const char *key, uint32_t width, uint64_t value);
bool klp_w_fast_sint(klpx_writer_t *w, const char *key, uint32_t width, int64_t value);
bool klp_w_fast_float(klpx_writer_t *w, const char *key, uint32_t width, double value);
bool klp_w_fast_string(klpx_writer_t *w, const char *key, const char *text);
bool klp_w_fast_bool(klpx_writer_t *w, const char *key, bool value);

// The event checks' fast paths. A key of ASCII identifier bytes (letters,
// '_', digits, '+', '-', not starting with a digit, '+' or '-') is an
// identifier. A number text of a plain decimal integer that fits, or a plain
// decimal float, certainly passes the number checks against eff (true);
// false leaves the decision to the full checks.
bool klp_w_plain_key(const char *key, uint32_t len);
// An event checked and written in one step when the state allows, else by
// the general steps (klp_writer_write_event_general); the event's result.
bool klp_w_write_event_fast(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d);
// The same while the writer is steady (see steady), for an event other
// than a type_start with a record, outside a row run: the gate is not
// looked at again.
bool klp_w_write_event_steady(klpx_writer_t *w, klpx_event_t ev, const klpx_data_t *d);
bool klp_w_fast_number_ok(const klpx_data_t *d, value_type_spec_t eff, bool governed);
// The same for the text (t, n) of a record whose own family is own_family.
bool klp_w_fast_number_text_ok(const char *t, uint32_t n, uint32_t own_family, value_type_spec_t eff, bool governed);
// The next plain number of a row run (see row_run), checked and written in
// one step; false (nothing changed) when it is not one.
bool klp_w_run_element(klpx_writer_t *w, const klpx_data_t *d);

// The on_verified callback of a reader whose userdata is a writer: every
// event to klpx_write_event on it.
inline bool klp_w_on_verified(void *writer, klpx_event_t ev, const klpx_data_t *d) {
    return klpx_write_event(static_cast<klpx_writer_t *>(writer), ev, d);
}

// A reader's row and turn hooks (klp_row_fn, klp_turn_fn) for a reader
// whose on_verified is klp_w_on_verified (the writer its userdata): the elements of a row (klp_w_on_row) and the three
// events that turn one row into the next (klp_w_on_turn) are written and
// refused exactly as their events would be. A row run's plain integers are
// written in one stretch, every other element through its data event's
// steps.
uint32_t klp_w_on_row(void *writer, const klpx_data_t *d, const char *base, const klp_row_item_t *items,
                      uint32_t n, bool *refused);
uint32_t klp_w_on_turn(void *writer, const klpx_data_t *end, const klpx_data_t *next, bool *refused);
inline constexpr klp_row_hooks_t klp_w_reader_hooks{klp_w_on_row, klp_w_on_turn, true};

// A reader's type hook (klp_type_fn) for a reader whose on_verified is
// klp_w_on_verified (the writer its userdata): an annotation whose events
// equal a remembered one's, met where its events would be held, is put in
// place at once, exactly as its events would leave the writer; any other
// is left to the events (false, nothing changed).
bool klp_w_on_type(void *writer, const klpx_data_t *rec, const klp_type_events_t *t);

// The reader's hooks for a writer fed by its on_verified (klp_w_on_verified,
// the writer its userdata): runs of array elements, the turns between rows
// and whole annotations.
inline void klp_w_hook_reader(klpx_reader_t *r) {
    klp_val_set_row_hooks(r, &klp_w_reader_hooks);
    klp_val_set_type_hook(r, klp_w_on_type);
}

// The fast paths may stand in for the events: they are on, no observer
// sees the events one by one, and no stored unit spelling waits for the
// annotation that uses it.
inline bool klp_w_fast_gate(const klpx_writer_t *w) { return w->fast_unobserved && w->val.unit_src_len == 0; }

// No unit policy looks at the values (or follows the key path).
inline bool klp_w_policy_free(const klpx_writer_t *w) { return !w->val.policy.active && w->val.policy.num_rules == 0; }

// The gate of the event steps (and of steady): the fast paths may stand in
// for the events, no policy looks at them, no annotation is open, held or
// being recorded, the output goes into the buffer and is not finished or
// ended, no octet stream is open, and the last data event left no
// rescaled text behind (which only the general steps free).
inline bool klp_w_steady_gate(const klpx_writer_t *w) {
    const klpx_serializer_t &s = w->ser;
    return klp_w_fast_gate(w) && klp_w_policy_free(w) && s.buffered && !s.finished && !s.w_stream_ended &&
           !s.w_in_annotation && !s.in_octet_stream && w->replay.held == 0 && !w->replay.recording &&
           s.ser_value_text == nullptr;
}

// A unit copied through its used components only.
inline void klp_writer_copy_unit(value_unit_t &dst, const value_unit_t &src) {
    const uint32_t n = src.num_components < KLP_UNIT_MAX_COMPONENTS ? src.num_components : KLP_UNIT_MAX_COMPONENTS;
    dst.num_components = src.num_components;
    if (n <= 2) {
        // (Most units have a component or two: copied in place.)
        if (n >= 1) dst.components[0] = src.components[0];
        if (n == 2) dst.components[1] = src.components[1];
    } else {
        std::memcpy(dst.components, src.components, n * sizeof src.components[0]);
    }
}

// The used components of two units are the same bytes (n of them each).
inline bool klp_writer_same_components(const value_unit_t &a, const value_unit_t &b, uint32_t n) {
    static_assert(sizeof(value_unit_component_t) == 16, "a component is two words");
    uint64_t diff = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t x[2], y[2];
        std::memcpy(x, &a.components[i], sizeof x);
        std::memcpy(y, &b.components[i], sizeof y);
        diff |= (x[0] ^ y[0]) | (x[1] ^ y[1]);
    }
    return diff == 0;
}

// The governing state (the annotation that governs the value or row to
// come) taken from the row of depth i, as it was when that row opened.
inline void klp_w_restore_from_row(klpx_writer_t *w, uint32_t i) {
    klp_writer_copy_unit(w->gov_unit, w->arr_gov_unit[i]);
    w->gov_typed = w->arr_gov_typed[i];
    w->gov_type = w->arr_gov_type[i];
}

// No annotation governs what comes next.
inline void klp_w_clear_governing(klpx_writer_t *w) {
    w->gov_unit.num_components = 0;
    w->gov_typed = false;
    w->gov_type = value_type_spec_t{};
    w->last_ann_type = value_type_spec_t{};
}

// The checks' bookkeeping of a row that opens (within the nesting limit):
// an element of the row around it unless it follows a dimension separator;
// it keeps the governing state and starts counting its elements.
inline void klp_w_row_opens(klpx_writer_t *w) {
    klpx_serializer_t &s = w->ser;
    const bool after_dim = s.w_after_dim;
    if (!after_dim && klp_ser_direct_in_row(s)) w->arr_count[s.array_depth - 1] += 1;
    const uint32_t i = s.array_depth;
    klp_writer_copy_unit(w->arr_gov_unit[i], w->gov_unit);
    w->arr_gov_typed[i] = w->gov_typed;
    w->arr_gov_type[i] = w->gov_type;
    w->arr_count[i] = 0;
    if (!after_dim) w->arr_dim_set[i] = false;
    s.w_awaiting_value = false;
    s.w_after_row_end = false;
    s.w_after_dim = false;
}

// The checks' bookkeeping of the innermost row that closes: false (nothing
// changed) when its element count differs from the first row's of that
// depth; otherwise the count is the one every later row keeps, and the
// governing state is the one before the row (and before the row around it,
// when no struct lies between them).
inline bool klp_w_row_closes(klpx_writer_t *w) {
    klpx_serializer_t &s = w->ser;
    const uint32_t i = s.array_depth - 1;
    if (w->arr_dim_set[i] && w->arr_count[i] != w->arr_dim_count[i]) return false;
    w->arr_dim_set[i] = true;
    w->arr_dim_count[i] = w->arr_count[i];
    s.w_after_row_end = true;
    klp_w_restore_from_row(w, i);
    if (i > 0 && s.struct_depth_at_array_start[i - 1] == s.struct_depth) klp_w_restore_from_row(w, i - 1);
    return true;
}

// Sets the writer's error (with the output offset) and fails.
inline bool klp_writer_fail(klpx_writer_t *w, error_code_t code) {
    klp_writer_set_error(w, code);
    return false;
}

// A range check's outcome: true when the value fits; else the writer fails
// with "value_out_of_range", or with its memory error ("invalid_argument")
// when the check ran out of memory.
inline bool range_checked(klpx_writer_t *w, klpi::text_fit fit) {
    if (fit == klpi::text_fit::ok) return true;
    return klp_writer_fail(w, fit == klpi::text_fit::no_memory ? KLP_ERR_INVALID_ARGUMENT : KLP_ERR_VALUE_OUT_OF_RANGE);
}

// The families whose values carry units.
inline bool klp_writer_family_numeric(uint32_t f) {
    return f == KLP_FAMILY_SINT || f == KLP_FAMILY_UINT || f == KLP_FAMILY_FLOAT || f == KLP_FAMILY_FLOAT_FIX ||
           f == KLP_FAMILY_FLOAT_DEC;
}

// Whether a number text holds a '.' (bit 1) or an 'e'/'E' (bit 2), in one
// pass over the text.
inline unsigned klp_writer_number_marks(const char *t, uint32_t n) {
    unsigned m = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const char c = t[i];
        if (c == '.') m |= 1u;
        if (c == 'e' || c == 'E') m |= 2u;
    }
    return m;
}

// Unit equality with a shortcut for the usual case of identical records.
inline bool klp_writer_units_equal(const value_unit_t &a, const value_unit_t &b) {
    if (a.num_components == b.num_components && a.num_components <= KLP_UNIT_MAX_COMPONENTS &&
        klp_writer_same_components(a, b, a.num_components))
        return true;
    return klp_unit_equal(a, b);
}

// The reader's test for equivalent inferred types: a value's inferred type
// `cand` equivalent to the stored one leaves the stored one in place.
inline bool klp_w_inferred_equiv(value_type_spec_t cand, value_type_spec_t stored) {
    if (cand.family != stored.family) return false;
    if (stored.width != 0 && stored.width != 64) return false;
    if (stored.family == KLP_FAMILY_FLOAT_DEC) return true;
    if (stored.family == KLP_FAMILY_DATETIME) return stored.base == 0;
    return stored.base == 0 || stored.base == 10;
}

// Frees the rescaled text the last data event left behind (rare: kept
// out of line, so that the steps that drop it save no registers for it).
void klp_w_drop_value_text(klpx_serializer_t &s);

// What every written event does to the state outside its own steps: the
// serializer's leftovers of the event before are dropped, and the event is
// the last one (a row end keeps the state that admits a dimension
// separator: it sets it).
inline void klp_w_event_accepted(klpx_writer_t *w, klpx_event_t ev) {
    klpx_serializer_t &s = w->ser;
    if (ev != KLPX_EV_ARRAY_ROW_END) s.w_after_row_end = false;
    s.stream_begun = true;
    w->last_event = ev;
    s.ser_error = KLP_ERR_NONE;
    if (s.ser_value_text) klp_w_drop_value_text(s);
    s.ser_value_len = 0;
}

// The same where no rescaled text is left to free (the fast steps' gate
// or the caller vouches for it): it calls nothing.
[[gnu::always_inline]] inline void klp_w_event_accepted_clean(klpx_writer_t *w, klpx_event_t ev) {
    klpx_serializer_t &s = w->ser;
    if (ev != KLPX_EV_ARRAY_ROW_END) s.w_after_row_end = false;
    s.stream_begun = true;
    w->last_event = ev;
    s.ser_error = KLP_ERR_NONE;
    s.ser_value_len = 0;
}

// The ',' before an element of a row, and the ' ' after it in pretty text,
// stored at o, which has room for both (both bytes are always stored, so
// the choice costs no branch): the separator's length.
[[gnu::always_inline]] inline uint32_t klp_w_put_comma(uint8_t *o, bool pretty) {
    o[0] = ',';
    o[1] = ' ';
    return pretty ? 2u : 1u;
}

// The next element of a row run when it is a plain integer that the run's
// setup vouches for (run_digits; at most 18 digits fit every type it
// allows): checked, counted and written in one step, the digits copied as
// they are checked. False (nothing changed) for anything else, which
// klp_w_run_element then looks at.
inline bool klp_w_run_digits(klpx_writer_t *w, const klpx_data_t *d) {
    if (w->run_digits == 0 || d == nullptr ||
        (d->token_type != KLP_TOKEN_NUMBER && d->token_type != KLP_TOKEN_ARR_NUMBER) ||
        (d->frac_data != nullptr && d->frac_length > 0) || !klpi_unit_is_none(d->value_unit))
        return false;
    if (!w->run_governed && (d->type.family != w->run_type.family || d->type.width != w->run_type.width ||
                             d->type.base != w->run_type.base))
        return false;
    const char *t = d->data;
    const uint32_t n = d->length;
    if (t == nullptr || n == 0) return false;
    const uint32_t from = t[0] == '-' ? 1 : 0;
    klpx_serializer_t &s = w->ser;
    if (from > w->run_digits - 1u || n - from == 0 || n - from > 18 || KLP_SER_WBUF_SIZE - s.wbuf_pos <= 2 + n ||
        !klp_w_fast_gate(w) || !klp_w_policy_free(w))
        return false;
    uint8_t *o = s.wbuf + s.wbuf_pos;
    const uint32_t lead = klp_w_put_comma(o, s.pretty);
    o += lead;
    o[0] = static_cast<uint8_t>(t[0]);
    unsigned bad = 0;
    for (uint32_t i = from; i < n; ++i) {
        const auto c = static_cast<uint8_t>(t[i]);
        o[i] = c;
        bad |= static_cast<unsigned>(c - '0') > 9 ? 1u : 0u;
    }
    if (bad != 0) return false;
    if (!w->run_governed) {
        const value_type_spec_t cand{from ? KLP_FAMILY_SINT : KLP_FAMILY_UINT, 64, 0};
        if (!klp_w_inferred_equiv(cand, w->inferred)) w->inferred = cand;
    }
    w->arr_count[s.array_depth - 1] += 1;
    s.wbuf_pos += lead + n;
    return true;
}

// The declared version is at least 1.<minor>.
inline bool klp_writer_version_at_least(const klpx_writer_t *w, uint16_t minor) {
    const klpx_serializer_t &s = w->ser;
    return s.version_emitted && (s.version_major > 1 || (s.version_major == 1 && s.version_minor >= minor));
}

// A unit component from the two opaque profile ranges (UCUM arbitrary
// units, UN/ECE count codes), which need a declared version 1.2.
inline bool klp_unit_has_opaque_profile(const value_unit_t &u) {
    const uint32_t n = u.num_components < KLP_UNIT_MAX_COMPONENTS ? u.num_components : KLP_UNIT_MAX_COMPONENTS;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t b = u.components[i].base;
        if ((b >= 200000 && b <= 200039) || (b >= 300000 && b <= 300024)) return true;
    }
    return false;
}

// A record's token type and type, the first four words of the record, as
// two 64-bit words.
inline void klp_w_data_head(const klpx_data_t *d, uint64_t (&head)[2]) {
    static_assert(offsetof(klpx_data_t, token_type) == 0 && offsetof(klpx_data_t, type) == 4 &&
                      offsetof(value_type_spec_t, width) == 4 && offsetof(value_type_spec_t, base) == 8,
                  "token type, family, width and base lie in the record's first 16 bytes");
    std::memcpy(head, d, sizeof head);
}

enum : uint8_t { KLP_W_MATCH_HEAD = 0, KLP_W_MATCH_UNIT = 1, KLP_W_MATCH_UNIT_TEXT = 2 };

// The unit is the remembered event's (all a type_start is compared by
// beyond its head).
inline bool klp_w_replay_same_unit_only(const klp_w_replay_ev_t &e, const klpx_data_t *d) {
    const uint32_t c = d->value_unit.num_components;
    return e.unit.num_components == c && c <= KLP_UNIT_MAX_COMPONENTS &&
           klp_writer_same_components(e.unit, d->value_unit, c);
}
// A type_start's unit, or a unit parameter's unit, text and spelling, are
// the remembered event's.
inline bool klp_w_replay_same_unit(const klp_w_replay_ev_t &e, const klpx_data_t *d) {
    if (!klp_w_replay_same_unit_only(e, d)) return false;
    if (e.match != KLP_W_MATCH_UNIT_TEXT) return true;
    const uint32_t n = d->data ? d->length : 0;
    const uint32_t sn = d->unit_source ? d->unit_source_length : 0;
    // (Once the lengths are the remembered ones they are short: compared
    // in word loads, with no call.)
    static_assert(KLP_W_REPLAY_TEXT <= 64, "a remembered text is compared in word loads");
    return e.len == n && e.src_len == sn && klpi::val_same_key(e.text, d->data, n) &&
           klpi::val_same_key(e.src, d->unit_source, sn);
}

// The n bytes at t (n below 8) in one word: the first and last four (or
// two, or the one byte) of them, which together are all of them, so that
// two texts of the same length are equal when their words are. With Fill,
// every lane of the word holds one of them (the first and last two
// repeated, the one byte in every lane, a space when there is none), for
// tests that look at every lane.
template <bool Fill = false>
[[gnu::always_inline]] inline uint64_t klp_w_short_word(const char *t, uint32_t n) {
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, t, 4);
        std::memcpy(&b, t + n - 4, 4);
        return a | uint64_t{b} << 32;
    }
    if (n >= 2) {
        uint16_t a, b;
        std::memcpy(&a, t, 2);
        std::memcpy(&b, t + n - 2, 2);
        const uint64_t x = a | uint64_t{b} << 16;
        return Fill ? x | x << 32 : x;
    }
    if constexpr (Fill) return (n == 1 ? static_cast<unsigned char>(t[0]) : ' ') * uint64_t{0x0101010101010101u};
    return n == 1 ? static_cast<unsigned char>(t[0]) : 0;
}

// The event's kind, token type and type are the remembered one's (only the
// token type for a type_end, which reads nothing else of its record).
inline bool klp_w_replay_same_head(const klp_w_replay_ev_t &e, klpx_event_t ev, const klpx_data_t *d) {
    uint64_t h[2];
    klp_w_data_head(d, h);
    return e.ev == ev && ((h[0] & e.head_mask[0]) ^ e.head[0]) == 0 && ((h[1] & e.head_mask[1]) ^ e.head[1]) == 0;
}
// The event and its record equal the remembered one in everything the
// checks and the serializer read of it: the above, and for a type_start the
// unit, for a unit parameter the unit, the text and the spelling.
inline bool klp_w_replay_same(const klp_w_replay_ev_t &e, klpx_event_t ev, const klpx_data_t *d) {
    return klp_w_replay_same_head(e, ev, d) && (e.match == KLP_W_MATCH_HEAD || klp_w_replay_same_unit(e, d));
}

// Nothing looks at the events one by one (observer, stored unit spelling)
// and the output goes through the buffer.
[[gnu::always_inline]] inline bool klp_w_replayable(const klpx_writer_t *w) { return klp_w_fast_gate(w) && w->ser.buffered; }

// A type_start is permitted now and the annotation it opens does not
// depend on anything but its own events.
[[gnu::always_inline]] inline bool klp_w_may_hold(const klpx_writer_t *w) {
    const klpx_serializer_t &s = w->ser;
    return klp_w_replayable(w) && !s.finished && !s.w_stream_ended && !s.had_type_annotation && !s.w_after_dim &&
           !s.w_in_annotation && !s.in_octet_stream && (s.w_awaiting_value || klp_ser_direct_in_row(s));
}

// The pending comma and the annotation's text go into the buffer without
// filling it. Only then are its events held: written one by one, or put in
// place at once, they push nothing, so no call's result depends on which
// (a push that fails fails the event whose bytes filled the buffer).
inline bool klp_w_replay_fits(const klpx_serializer_t &s, const klp_w_replay_slot_t &m) {
    return KLP_SER_WBUF_SIZE - s.wbuf_pos > static_cast<uint32_t>(m.text_len) + 2;
}

// A type_start held against the remembered annotation that followed the
// one replayed last the time before; false leaves it to klp_w_replay_take,
// which looks at the others.
inline bool klp_w_replay_start(klpx_writer_t *w, const klpx_data_t *d) {
    klp_w_replay_t &r = w->replay;
    if (d == nullptr || !klp_w_may_hold(w)) return false;
    const uint32_t i = r.slot[r.cur].succ;
    // (A remembered annotation's first event is a type_start, compared by
    // its head and its unit.)
    const klp_w_replay_slot_t &m = r.slot[i];
    if (!m.valid || !klp_w_replay_same_head(m.ev[0], KLPX_EV_TYPE_START, d) ||
        !klp_w_replay_same_unit_only(m.ev[0], d) || !klp_w_replay_fits(w->ser, m))
        return false;
    r.cur = static_cast<uint8_t>(i);
    r.held = 1;
    r.next_ev = &m.ev[1];
    return true;
}

#endif
