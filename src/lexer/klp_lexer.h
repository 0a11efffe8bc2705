// The lexer half of a reader: the lexer context, the array frame stack, the
// raw token handed to the validator, the reader record itself and the
// internal entry points through which the reader and other subsystems drive
// a scan.
#ifndef KLP_LEXER_H
#define KLP_LEXER_H

#include "kelpix.h"
#include "klp_lex_gen.h"
#include "klp_validator.h"

#include <cstdint>
#include <cstring>

typedef uint32_t state_t;

// Sizes of the reader's text block: token text, annotation text, inline
// unit text, then the buffer that pulled input is read into.
inline constexpr uint32_t KLP_TOKEN_TEXT_SIZE = 65536;
inline constexpr uint32_t KLP_TYPE_TEXT_SIZE = 256;
inline constexpr uint32_t KLP_UNIT_TEXT_SIZE = 256;
inline constexpr uint32_t KLP_TEXT_BLOCK_SIZE = KLP_TOKEN_TEXT_SIZE + KLP_TYPE_TEXT_SIZE + KLP_UNIT_TEXT_SIZE;
inline constexpr uint32_t KLP_PULL_BUFFER_SIZE = 65536;
// Largest window scanned in one go from memory or fed input.
inline constexpr uint64_t KLP_MAX_WINDOW = 1048576;
// token_type while no token is pending.
inline constexpr token_type_t KLP_TOKEN_NONE = KLP_TOKEN_UNKNOWN;
// array_row_size while the row length is not known.
inline constexpr uint64_t KLP_ROW_SIZE_UNKNOWN = ~uint64_t{0};

// One level of array nesting: what the enclosing level had in force when
// the array at this level was opened.
typedef struct klp_array_frame_s {
    uint64_t saved_curr;              // enclosing row's curr_row_size
    uint64_t saved_row;               // enclosing row's array_row_size
    value_type_spec_t saved_vtype;
    value_unit_t saved_vunit;
    uint64_t saved_unit_serial;
    uint8_t saved_usrc_len;
    char saved_usrc[255];
    uint64_t dim_row_size;            // element count of the last row closed at this level
    bool in_dim_seq;                  // a '/' follows that row
    uint8_t open_struct_level;        // struct level when the array at this level was opened
} klp_array_frame_t;

// A completed token. The texts point into the reader's text block and are
// NUL-terminated.
typedef struct klpx_raw_token_s {
    token_type_t type;
    klpx_event_t event;               // assign_start for a key, data otherwise
    const char *str_data;
    uint32_t str_len;
    const char *type_data;
    uint32_t type_len;
    const char *inline_unit_data;
    uint32_t inline_unit_len;
} klpx_raw_token_t;

typedef struct klpx_lexer_s {
    klpx_source_t src;
    klpx_sink_t src_dbg;
    bool use_dbg;
    unsigned byte;                    // the byte being dispatched
    token_type_t token_type;          // kind of the pending token; KLP_TOKEN_NONE when none
    state_t next_state;               // current state
    state_t last_state;               // state to return to after a comment, or before a BOM
    uint8_t struct_nesting_level;
    uint64_t array_items;
    uint64_t array_row_size;
    uint64_t curr_row_size;
    bool in_array_element;
    uint8_t array_nesting_level;
    uint16_t arr_used_max;
    klp_array_frame_t *arr_frames;
    uint16_t arr_frames_cap;
    uint16_t arr_frames_dirty;
    uint64_t processed_bytes;
    uint64_t text_bytes;
    uint64_t octet_bytes;
    uint8_t os_phase;                 // 0 tag, 1 length low, 2 length high, 3 chunk data
    uint8_t os_len_lo;
    uint32_t os_chunk_len;
    uint32_t os_have;
    bool feed_mode, feed_begun, feed_ended, win_over_cap, pause_req, feed_busy;
    const unsigned char *feed_ptr;
    uint64_t feed_left;
    const unsigned char *win_ptr;
    uint32_t win_left;
    uint8_t utf8_need, utf8_lo, utf8_hi;
    uint8_t bom_len;
    uint8_t type_len;
    bool type_family_colon, type_param_ns;
    uint64_t type_kw_end;
    uint16_t str_len;
    unsigned char bom[3];
    char *type_data;
    char *str_data;
    char *inline_unit_data;
    uint8_t inline_unit_len;
    uint64_t line, column;
    uint8_t prev_byte;
    uint16_t max_identifier_length;
    uint16_t max_string_length;
    uint16_t max_number_length;
    uint16_t max_symbol_length;
    uint16_t max_reference_length;
    uint64_t max_array_items;
    uint64_t max_text_bytes;
    uint64_t max_file_size;
    uint8_t max_struct_nesting;
    uint8_t max_array_nesting;
    bool continue_on_error;
    uint32_t resync_array_depth, resync_struct_depth;
    uint8_t resync_saved_struct_nesting;
    uint64_t recovery_count, skipped_bytes, resync_start_bytes;
    bool strict_version, text_only;
    bool ver_checked, ver_overflow, has_declared_version;
    uint16_t declared_major, declared_minor;
    uint8_t ver_len;
    char ver_buf[32];
    uint8_t esc_x_hi, esc_u_digits;
    bool str_has_raw_escape;
    uint32_t esc_u_acc;
    bool fast;                        // fast paths on for this read (copied at open)
    // The start of the text block (str_data) and the pull buffer after it.
    unsigned char *pull_buf;
    // Annotation bodies the statement path took whole (fast paths only): the
    // bytes from after the '<' up to the '>', and what taking them left.
    // Only a speed-up: the same bytes always have the same outcome.
    struct {
        uint8_t len;            // bytes before the '>' (0: empty entry)
        uint8_t state;          // the state before the '>'
        uint8_t cols;           // columns of the body
        char text[64];          // NUL-terminated
        // The validator's annotation cache slot + 1 that holds the body (0:
        // none known) and the cache's stamp then (klpx_validator_t).
        uint8_t slot;
        uint64_t stamp;
        // The entry + 1 taken right after this one the last time (0: none):
        // documents repeat their annotations in the same order.
        uint8_t next;
    } ann_memo[32];
    uint8_t ann_memo_turn;      // which of two full slots a new body takes
    uint8_t ann_memo_prev;      // the entry + 1 taken last (0: none)
} klpx_lexer_t;

struct klpx_reader_s {
    klpx_lexer_t lex;
    klpx_validator_t val;
};

namespace klpi {

inline bool is_cont(unsigned b) { return b >= 0x80 && b <= 0xBF; }

// Lead byte of a UTF-8 sequence: the number of continuation bytes and the
// allowed range of the first one; need 0 for a byte that cannot lead.
struct Lead {
    uint8_t need, lo, hi;
};
constexpr Lead lead_of(unsigned b) {
    if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the well-formed UTF-8 sequence at q (at most n bytes available)
// whose bytes are all accepted by lut; 0 when there is none.
inline uint32_t utf8_seq_in_lut(const unsigned char *q, uint32_t n, const unsigned char *lut) {
    const Lead l = lead_of(q[0]);
    if (l.need == 0 || n < uint32_t{l.need} + 1u || !lut[q[0]]) return 0;
    if (q[1] < l.lo || q[1] > l.hi || !lut[q[1]]) return 0;
    for (uint32_t k = 2; k <= l.need; ++k)
        if (!is_cont(q[k]) || !lut[q[k]]) return 0;
    return uint32_t{l.need} + 1u;
}

// The validator's current type, unit and unit text become those an array
// frame saved (the unit only when its serial differs).
inline void restore_current(klpx_reader_s *r, const klp_array_frame_t &f) {
    klpx_validator_t &v = r->val;
    v.value_type = f.saved_vtype;
    if (v.parsed_unit_serial != f.saved_unit_serial) {
        if (r->lex.fast) {
            // A unit's entries at and beyond its count are zero, so copying
            // the entries either unit uses makes the whole unit equal.
            constexpr uint32_t M = KLP_UNIT_MAX_COMPONENTS;
            const uint32_t a = v.parsed_unit.num_components < M ? v.parsed_unit.num_components : M;
            const uint32_t b = f.saved_vunit.num_components < M ? f.saved_vunit.num_components : M;
            const uint32_t used = a > b ? a : b;
            if (used <= 2) {
                v.parsed_unit.components[0] = f.saved_vunit.components[0];
                v.parsed_unit.components[1] = f.saved_vunit.components[1];
            } else {
                std::memcpy(v.parsed_unit.components, f.saved_vunit.components, used * sizeof f.saved_vunit.components[0]);
            }
            v.parsed_unit.num_components = f.saved_vunit.num_components;
        } else {
            v.parsed_unit = f.saved_vunit;
        }
    }
    v.parsed_unit_serial = f.saved_unit_serial;
    v.unit_src_len = f.saved_usrc_len;
    if (f.saved_usrc_len != 0) std::memcpy(v.unit_src, f.saved_usrc, f.saved_usrc_len);
    v.unit_src[f.saved_usrc_len] = 0;
}

// An array opened at the current struct level is open.
inline bool own_array_open(const klpx_lexer_t &lx) {
    return lx.array_nesting_level > 0 &&
           lx.arr_frames[lx.array_nesting_level].open_struct_level == lx.struct_nesting_level;
}

// Records that the frames up to arr_used_max may hold data.
inline void note_frames_used(klpx_lexer_t &lx) {
    const uint16_t used = static_cast<uint16_t>(lx.arr_used_max + 1);
    if (lx.arr_frames_dirty < used) lx.arr_frames_dirty = used;
}

}  // namespace klpi

extern "C" {

// Process-wide tables built once from the state table.
extern const uint32_t klp_kw_advance_state[KLP_STATE_COUNT];
extern const uint16_t klp_escape_lut[256];
extern unsigned char klp_run_lut_string[256], klp_run_lut_ident[256], klp_run_lut_number[256],
    klp_run_lut_fraction[256], klp_run_lut_exp[256], klp_run_lut_symbol[256], klp_run_lut_inline_unit[256],
    klp_run_lut_reference[256], klp_run_lut_type[256], klp_run_lut_ws[256];
extern unsigned char klp_ws_accepting_state[KLP_STATE_COUNT];
extern unsigned char klp_run_luts_inited;
extern const char klp_empty_sentinel[1];

// Builds the run tables and the accepting-blank states once; safe to call
// from several threads at once.
void klp_init_run_luts(void);

// Opening steps on a lexer context: reset, tables, copies of the source and
// debug sink, limits, buffers. False on allocation failure (the reader is
// then left unopened, both buffers freed).
bool klp_lex_init(klpx_lexer_t *lex, const klpx_source_t *src, const klpx_sink_t *dbg_sink,
                  const klpx_read_flags_t *options);
// Zeroes the context except the array frames and the text block.
void klp_lex_reset(klpx_lexer_t *lex);
// Frees the array frames and the text block.
void klp_lex_destroy(klpx_lexer_t *lex);

// The reader's fast paths (bulk runs of token bytes and blanks, whole-token
// scans) follow the library's one fast-path switch (klp_fast_paths.h), read
// when a reader is opened. Off, every byte goes through the state table one
// at a time; the results are the same either way. These two set and read
// that switch.
void klp_lex_set_fast_paths(bool on);
bool klp_lex_fast_paths(void);

// Fast path of the window loop: from the current state, takes the bytes at
// q (at most n) with exactly the effects the general step would have: runs
// of token text in bulk, the actions that complete tokens called as the
// general step calls them. It stops at the first byte it does not own (no
// action or an error in the state table, a tab, a carriage return, a byte
// from 0x80 up outside a string, a full token), on entering an octet stream
// and on a pause. Returns the number of bytes taken; *fatal is set when the
// last of them ended the read with an error (already reported). Only called
// with the fast paths on and no UTF-8 sequence pending.
uint32_t klp_lex_fast_run(struct klpx_reader_s *r, const unsigned char *q, uint32_t n, bool *fatal);

// Array-element fast path, called by klp_lex_fast_run right after a ',' or
// '[' that leads to an element it may take, or when the fast loop starts in
// an array row's element state, with the lexer's fields up to date: takes
// whole elements that are plain decimal integers or bool words with their
// ',' and the spaces after it (and a last one with its ']', and the rows
// after it that "/[" opens) at q (at most n bytes) as the general step
// would, and returns the number of bytes taken (0 when the first element is
// not one it takes).
// *stop is set when scanning must not go on from the fast loop: a pause, or
// an error reported at the last byte taken (*fatal when it ended the read).
uint32_t klp_lex_array_run(struct klpx_reader_s *r, const unsigned char *q, uint32_t n, bool *stop, bool *fatal);
// Closes the current array row with `elements` elements and pops one level
// (the end of array_outro). False with the code stored.
bool klp_lex_close_row(struct klpx_reader_s *r, uint64_t elements);
// array_intro for a '[' right after the '/' whose array_dim_start was the
// last event delivered (its record serves the row_start).
bool klp_lex_array_intro_after_dim(struct klpx_reader_s *r);

// Pull-mode read to the end of input.
bool klp_lex_run(struct klpx_reader_s *r);
// Scans the attached feed data: 0 all consumed, 1 paused (input left
// attached), -1 fatal error reported.
int klp_lex_feed_run(struct klpx_reader_s *r);
// Scans up to nb bytes; on a pause returns true with *consumed < nb.
bool klp_lex_window(struct klpx_reader_s *r, const unsigned char *data, uint32_t nb, uint32_t *consumed);
// End-of-input processing.
bool klp_lex_eof(struct klpx_reader_s *r);
void klp_lex_feed_attach(struct klpx_reader_s *r, const void *data, uint64_t len);
void klp_lex_pause(struct klpx_reader_s *r);
void klp_lex_abort_paused(struct klpx_reader_s *r);
bool klp_lex_feed_end(struct klpx_reader_s *r);

// Result of reading the text of a first comment line after its '#'.
typedef enum klp_verdir_e { KLP_VERDIR_NONE = 0, KLP_VERDIR_MALFORMED = 1, KLP_VERDIR_PARSED = 2 } klp_verdir_t;
klp_verdir_t klp_parse_version_directive(const char *text, uint32_t len, uint16_t *major, uint16_t *minor);

// Completes the pending token and hands it to the validator.
bool klp_lex_finalize(struct klpx_reader_s *r);
// One UTF-8 step on the pending-sequence fields; false for a malformed byte.
bool klp_utf8_feed(klpx_lexer_t *lex, unsigned byte);

// Error handling shared by the driver and the actions. Stores the code and
// position and calls on_error; returns true when scanning goes on (the
// error was recovered), false when it is fatal.
bool klpi_lex_report_at_byte(struct klpx_reader_s *r, error_code_t code, unsigned byte);
// The end of a step whose byte b (in state s, after the byte prev) failed
// with `code`: reports it and recovers when that is allowed. False when the
// read ends.
bool klpi_lex_step_failed(struct klpx_reader_s *r, state_t s, unsigned b, unsigned prev, error_code_t code,
                          bool interrupted);
// Reports an error not tied to a byte (byte 0) with the given offset and
// column.
void klpi_lex_report_pos(struct klpx_reader_s *r, error_code_t code, uint64_t column, uint64_t offset);
// Whether a reported error of this code is recovered rather than fatal.
bool klpi_lex_recoverable(const klpx_lexer_t *lex, error_code_t code);
// Starts recovery after an error reported at byte b in state `state`: closes
// the arrays opened at the current struct level, drops the statement and
// picks the skipping state. False when a callback refused an event (the
// code is stored, not reported).
bool klp_enter_resync(struct klpx_reader_s *r, state_t state, unsigned b);
// Closes the arrays opened at the current struct level, each with an
// array_row_end. False when a callback refused one.
bool klp_resync_close_own_arrays(struct klpx_reader_s *r);
// Ends recovery; `back` is 1 at a ';' and 2 at a resumed key. Closes what
// the skipped text left open. False when a callback refused an event.
bool klp_resync_reset(struct klpx_reader_s *r, unsigned back);

// Stores an error code for the driver to report; always false.
inline bool klpi_fail(struct klpx_reader_s *r, error_code_t code) {
    r->val.last_error = code;
    return false;
}

}

#endif
