// Resynchronisation after an error inside a statement: the statement under
// way is dropped, input is skipped up to a point where a statement can begin
// again (a ';' or a key at bracket depth 0), and whatever the dropped text
// left open is closed with its structural events.
//
// While skipping, strings, escapes and comments are followed so that a ';'
// or '.' inside them does not end the skip, and brackets and braces opened
// in the skipped text are counted so that their closers do not close
// anything that was opened before the error.
#include "klp_lexer.h"

#include <cstring>

using klpi::note_frames_used;
using klpi::own_array_open;
using klpi::restore_current;

namespace {

inline klpx_lexer_t &LX(klpx_reader_s *r) { return r->lex; }

// A byte that belongs to a token: a '.' directly after it continues a
// reference, unit or number rather than beginning a statement.
inline bool is_token_byte(unsigned b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '&' ||
           b == ']' || b == ')' || b == ':' || b >= 0x80;
}

// Closes the innermost open row: array_row_end with the current type and
// unit (no row-length check), then the enclosing row's counters and the
// validator's current type and unit come back from the frame.
bool pop_row(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!klp_val_receive_event(r, KLPX_EV_ARRAY_ROW_END)) return false;
    const uint64_t closed = lx.curr_row_size;
    lx.array_nesting_level -= 1;
    klp_array_frame_t &f = lx.arr_frames[lx.array_nesting_level];
    f.dim_row_size = closed;
    lx.curr_row_size = f.saved_curr;
    lx.array_row_size = f.saved_row;
    restore_current(r, f);
    return true;
}

// After rows were popped: the frames of the closed levels are cleared, and
// with no array left the item and row counters start afresh.
void settle_frames(klpx_lexer_t &lx) {
    note_frames_used(lx);
    for (uint32_t k = uint32_t{lx.array_nesting_level} + 1; k <= lx.arr_used_max; ++k)
        std::memset(&lx.arr_frames[k], 0, sizeof lx.arr_frames[k]);
    lx.arr_used_max = lx.array_nesting_level;
    if (lx.array_nesting_level == 0) {
        lx.array_items = 0;
        lx.array_row_size = 0;
        lx.curr_row_size = 0;
    }
}

// Drops the token under way and the validator's idea of the current value.
void discard_statement(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    lx.str_len = 0;
    lx.type_len = 0;
    lx.inline_unit_len = 0;
    lx.str_has_raw_escape = false;
    lx.token_type = KLP_TOKEN_NONE;
    lx.in_array_element = false;
    lx.resync_array_depth = 0;
    lx.resync_struct_depth = 0;
    klp_val_reset_current(r);
}

inline bool in_string_state(state_t s) { return s == ST_STRING || s == ST_STRING_ESC || s == ST_STRING_START; }
inline bool in_escape_state(state_t s) { return s >= ST_ESC_X1 && s <= ST_ESC_U_HEX; }

}  // namespace

extern "C" {

bool klp_resync_close_own_arrays(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    while (own_array_open(lx))
        if (!pop_row(r)) return false;
    settle_frames(lx);
    return true;
}

bool klp_resync_reset(klpx_reader_s *r, unsigned back) {
    klpx_lexer_t &lx = LX(r);
    // The skipped span runs from the failing byte up to, not including, the
    // ';' or the '.' before the resumed key.
    const uint64_t end = lx.text_bytes >= back ? lx.text_bytes - back : 0;
    if (end > lx.resync_start_bytes) lx.skipped_bytes += end - lx.resync_start_bytes;
    while (lx.struct_nesting_level > lx.resync_saved_struct_nesting) {
        lx.struct_nesting_level -= 1;
        if (!klp_val_receive_event(r, KLPX_EV_STRUCT_CLOSE)) return false;
    }
    lx.resync_saved_struct_nesting = lx.struct_nesting_level;
    discard_statement(r);
    return klp_resync_close_own_arrays(r);
}

bool klp_enter_resync(klpx_reader_s *r, state_t s, unsigned b) {
    klpx_lexer_t &lx = LX(r);
    lx.resync_saved_struct_nesting = lx.struct_nesting_level;
    if (!klp_resync_close_own_arrays(r)) return false;
    // A UTF-8 sequence still pending here is the one the failing byte began
    // or belongs to; it stays, so the rest of that character is taken as
    // such rather than as stray bytes.
    discard_statement(r);
    r->val.error_line = 0;
    r->val.error_column = 0;
    r->val.error_byte = 0;
    r->val.error_offset = 0;
    if (in_string_state(s))
        lx.next_state = ST_RESYNC_STRING;
    else if (in_escape_state(s))
        lx.next_state = b == '"' ? ST_RESYNC : ST_RESYNC_STRING;
    else if (b == '"')
        lx.next_state = ST_RESYNC_STRING;
    else if (b == '#')
        lx.next_state = ST_RESYNC_COMMENT;
    else
        lx.next_state = ST_RESYNC;
    lx.recovery_count += 1;
    lx.resync_start_bytes = lx.text_bytes ? lx.text_bytes - 1 : 0;
    return true;
}

bool klp_action_resync_skip(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC;
    return true;
}

bool klp_action_resync_open_bracket(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (lx.byte == '[')
        lx.resync_array_depth += 1;
    else
        lx.resync_struct_depth += 1;
    lx.next_state = ST_RESYNC;
    return true;
}

bool klp_action_resync_close_bracket(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    lx.next_state = ST_RESYNC;
    if (lx.byte == ']') {
        if (lx.resync_array_depth > 0) {
            lx.resync_array_depth -= 1;
        } else if (own_array_open(lx)) {
            if (!pop_row(r)) return false;
            lx.in_array_element = lx.array_nesting_level > 0;
            settle_frames(lx);
        }
        return true;
    }
    if (lx.resync_struct_depth > 0) {
        lx.resync_struct_depth -= 1;
    } else if (lx.struct_nesting_level > 0) {
        if (!klp_resync_close_own_arrays(r)) return false;
        lx.struct_nesting_level -= 1;
        lx.in_array_element = false;
        if (!klp_val_receive_event(r, KLPX_EV_STRUCT_CLOSE)) return false;
    }
    return true;
}

bool klp_action_resync_semicolon(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (lx.resync_array_depth != 0 || lx.resync_struct_depth != 0) {
        lx.next_state = ST_RESYNC;
        return true;
    }
    if (!klp_resync_reset(r, 1)) return false;
    lx.next_state = ST_VALUE_DONE;
    return true;
}

bool klp_action_resync_string_intro(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC_STRING;
    return true;
}

bool klp_action_resync_string_byte(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC_STRING;
    return true;
}

bool klp_action_resync_string_escape(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC_STRING_ESC;
    return true;
}

bool klp_action_resync_string_escape_byte(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC_STRING;
    return true;
}

bool klp_action_resync_string_outro(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC;
    return true;
}

bool klp_action_resync_comment_intro(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC_COMMENT;
    return true;
}

bool klp_action_resync_comment_byte(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC_COMMENT;
    return true;
}

bool klp_action_resync_comment_outro(klpx_reader_s *r) {
    LX(r).next_state = ST_RESYNC;
    return true;
}

// A '.' may begin the next statement only at depth 0 and not directly after
// a token byte (as in &.a.b, kg.m or 1.e5). prev_byte still holds the byte
// before this one while the action runs.
bool klp_action_resync_dot(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    const bool at_depth_0 = lx.resync_array_depth == 0 && lx.resync_struct_depth == 0;
    lx.next_state = at_depth_0 && !is_token_byte(lx.prev_byte) ? ST_RESYNC_DOT : ST_RESYNC;
    return true;
}

bool klp_action_resync_resume_identifier(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!klp_resync_reset(r, 2)) return false;
    lx.token_type = KLP_TOKEN_IDENTIFIER;
    if (lx.max_identifier_length == 0) return klpi_fail(r, KLP_ERR_IDENTIFIER_TOO_LONG);
    lx.str_data[lx.str_len++] = static_cast<char>(lx.byte);
    lx.next_state = ST_KEY;
    return true;
}

}  // extern "C"
