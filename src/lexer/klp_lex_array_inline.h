// The array actions' bodies (a row's open, a row's close, the '/' between
// rows) as inline functions: the action table's entries and the array
// element run share them, so that the run turns from one row to the next
// without a call per step.
#ifndef KLP_LEX_ARRAY_INLINE_H
#define KLP_LEX_ARRAY_INLINE_H

#include "klp_lex_inline.h"
#include "klp_val_array_fast.h"

#include <cstring>

namespace klpi {

// An array frame's copy of the validator's current type, unit and unit text.
// A frame's unit keeps the entries past its components zero (frames start
// zeroed), so with the fast paths on only the entries in use are copied.
inline void save_current(klpx_reader_s *r, klp_array_frame_t &f) {
    const klpx_validator_t &v = r->val;
    f.saved_vtype = v.value_type;
    if (r->lex.fast)
        val_assign_unit_short(f.saved_vunit, v.parsed_unit);
    else
        f.saved_vunit = v.parsed_unit;
    f.saved_unit_serial = v.parsed_unit_serial;
    f.saved_usrc_len = v.unit_src_len;
    if (f.saved_usrc_len != 0) std::memcpy(f.saved_usrc, v.unit_src, f.saved_usrc_len);
}

// The new row's own state, one level below L: its first element is next,
// its frame fresh, its accumulator clear.
inline __attribute__((always_inline)) void enter_row(klpx_reader_s *r, uint32_t L) {
    klpx_lexer_t &lx = r->lex;
    lx.curr_row_size = 1;
    klp_array_frame_t &inner = lx.arr_frames[L + 1];
    inner.in_dim_seq = false;
    inner.dim_row_size = 0;
    inner.open_struct_level = lx.struct_nesting_level;
    lx.token_type = KLP_TOKEN_NULL;
    lx.in_array_element = true;
    acc_reset(r);
}

// Opens a row. With `record_ready` the event record already holds the
// row_start record (the array_dim_start just delivered, whose record is the
// same: the current type and unit, no text).
inline __attribute__((always_inline)) bool array_intro(klpx_reader_s *r, bool record_ready) {
    klpx_lexer_t &lx = r->lex;
    if (lx.array_items >= lx.max_array_items) return klpi_fail(r, KLP_ERR_TOO_MANY_ARRAY_ITEMS);
    if (lx.array_nesting_level >= lx.max_array_nesting) return klpi_fail(r, KLP_ERR_ARRAY_NESTING_TOO_HIGH);
    const uint32_t L = lx.array_nesting_level;
    lx.array_items += 1;
    klp_array_frame_t &f = lx.arr_frames[L];
    f.saved_curr = lx.curr_row_size;
    f.saved_row = lx.array_row_size;
    save_current(r, f);
    // A row after '/' must be as long as the row before it; the expectation
    // is used up by this row.
    lx.array_row_size = f.in_dim_seq ? f.dim_row_size : KLP_ROW_SIZE_UNKNOWN;
    f.in_dim_seq = false;
    enter_row(r, L);
    if (!(record_ready ? val_array_row_start_again(r) : klp_val_on_array_intro(r))) return false;
    lx.array_nesting_level = static_cast<uint8_t>(L + 1);
    if (lx.arr_used_max < L + 1) lx.arr_used_max = static_cast<uint16_t>(L + 1);
    note_frames_used(lx);
    lx.next_state = ST_ARRAY_FIRST;
    return true;
}

// array_intro for the '[' of "]/[" right after close_row and array_dim_sep
// at this level, with the fast paths on: the frame's saved counts, type,
// unit serial and unit text are what close_row has just restored from it,
// so only the unit (which close_row restores by its serial) is saved again,
// and the row's length is the one the closed row set. The level was open
// just before, so it is below the nesting limit and within arr_used_max
// (which never falls below the level).
// `row_start` resets the accumulator and delivers the row's start on the
// event record, which the array_dim_start just delivered left ready
// (val_array_row_start_again or a form of it).
template <class RowStart>
inline __attribute__((always_inline)) bool array_reopen(klpx_reader_s *r, RowStart &&row_start) {
    klpx_lexer_t &lx = r->lex;
    if (lx.array_items >= lx.max_array_items) return klpi_fail(r, KLP_ERR_TOO_MANY_ARRAY_ITEMS);
    const uint32_t L = lx.array_nesting_level;
    lx.array_items += 1;
    klp_array_frame_t &f = lx.arr_frames[L];
    val_assign_unit_short(f.saved_vunit, r->val.parsed_unit);
    lx.array_row_size = f.dim_row_size;
    f.in_dim_seq = false;
    enter_row(r, L);
    if (!row_start(r)) return false;
    lx.array_nesting_level = static_cast<uint8_t>(L + 1);
    note_frames_used(lx);
    lx.next_state = ST_ARRAY_FIRST;
    return true;
}

// Closes the current array row with `elements` elements and pops one level
// (the end of array_outro). `row_end` delivers the row's end and checks its
// length (klp_val_on_array_outro or an inline form of it).
template <class RowEnd>
inline __attribute__((always_inline)) bool close_row(klpx_reader_s *r, uint64_t elements, RowEnd &&row_end) {
    klpx_lexer_t &lx = r->lex;
    if (!row_end(r, elements, &lx.array_row_size)) return false;
    const uint64_t closed = lx.array_row_size;
    lx.array_nesting_level -= 1;
    klp_array_frame_t &f = lx.arr_frames[lx.array_nesting_level];
    f.dim_row_size = closed;
    lx.curr_row_size = f.saved_curr;
    lx.array_row_size = f.saved_row;
    restore_current(r, f);
    lx.next_state = ST_ARRAY_CLOSED;
    return true;
}

// The '/' after a row's ']': array_dim_start, and the next row at this
// level must be as long. `event` delivers the event.
template <class Event>
inline __attribute__((always_inline)) bool array_dim_sep(klpx_reader_s *r, Event &&event) {
    klpx_lexer_t &lx = r->lex;
    if (!event(r, KLPX_EV_ARRAY_DIM_START)) return false;
    lx.arr_frames[lx.array_nesting_level].in_dim_seq = true;
    lx.next_state = ST_ARRAY_DIM;
    return true;
}

// close_row, array_dim_sep and array_reopen at once for "]/[" whose three
// events a turn hook took, with the fast paths on, no pause pending and the
// next row within the item limit (the caller has made sure of all three;
// nothing here checks them again): only their joint effect. The row's length
// has been checked; the row after it keeps that length (array_row_size
// stays), the level is the same once more (its frames noted used when the
// row closed here opened), and the frame holding the row is back to what it
// was while the row was open (in_dim_seq clear). The unit goes back to the
// frame's when its serial differs, else the frame takes the current one.
inline __attribute__((always_inline)) void turn_row(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    klp_array_frame_t &f = lx.arr_frames[lx.array_nesting_level - 1];
    f.dim_row_size = lx.array_row_size;
    const bool same_unit = r->val.parsed_unit_serial == f.saved_unit_serial;
    restore_current(r, f);
    if (same_unit) val_assign_unit_short(f.saved_vunit, r->val.parsed_unit);
    lx.array_items += 1;
    enter_row(r, lx.array_nesting_level - 1);
    val_reset_accumulator(r->val);
    lx.next_state = ST_ARRAY_FIRST;
}

inline bool close_row(klpx_reader_s *r, uint64_t elements) { return close_row(r, elements, klp_val_on_array_outro); }
inline bool array_dim_sep(klpx_reader_s *r) { return array_dim_sep(r, klp_val_receive_event); }

}  // namespace klpi

#endif
