// Token completion and the actions that end a key, a value or an annotation,
// as inline functions: the action table's entries and the window loop's
// fast path share them, so that the fast path runs them without a call.
#ifndef KLP_LEX_INLINE_H
#define KLP_LEX_INLINE_H

#include "klp_lexer.h"

#include <cstring>

namespace klpi {

inline void acc_reset(klpx_reader_s *r) {
    klpx_validator_t &v = r->val;
    v.acc_value = 0;
    v.acc_overflow = false;
    v.acc_has_dot = false;
    v.acc_has_exp = false;
    v.acc_exp_state = 0;
}

inline void trim_type_blanks(klpx_lexer_t &lx) {
    while (lx.type_len > 0 && (lx.type_data[lx.type_len - 1] == ' ' || lx.type_data[lx.type_len - 1] == '\t'))
        --lx.type_len;
}

// An annotation separator (',' or ':') outside brackets, before it is
// appended: a ',' drops the blanks before it and starts a parameter, a
// first ':' ends the family, a later one starts a namespaced code.
inline void note_type_separator(klpx_lexer_t &lx, unsigned c) {
    if (c == ',') {
        trim_type_blanks(lx);
        lx.type_param_ns = false;
    } else if (!lx.type_family_colon) {
        lx.type_family_colon = true;
    } else {
        lx.type_param_ns = true;
    }
}

// How a key goes to the validator (klp_val_receive_key or an inline form of it).
using key_receiver = bool (*)(klpx_reader_s *, const char *, uint32_t);

// Completes the pending token, of kind `type` (neither none nor a
// structure), and hands it to the validator.
template <key_receiver receive_key = klp_val_receive_key>
inline __attribute__((always_inline)) bool finalize_as(klpx_reader_s *r, token_type_t type) {
    klpx_lexer_t &lx = r->lex;
    if (r->val.fast && type != KLP_TOKEN_TYPE && (lx.type_len | lx.inline_unit_len) == 0) {
        // Neither annotation nor unit text: the validator takes the text
        // alone, and only it is terminated (the empty texts are not read).
        char *const text = lx.str_data;
        const uint32_t len = lx.str_len;
        text[len] = 0;
        bool ok;
        if (type == KLP_TOKEN_IDENTIFIER) {
            if (len == 0) return klpi_fail(r, KLP_ERR_EMPTY_IDENTIFIER);
            ok = receive_key(r, text, len);
        } else {
            if ((type == KLP_TOKEN_STRING || type == KLP_TOKEN_ARR_STRING) && lx.str_has_raw_escape &&
                !klp_validate_string(text, len))
                return klpi_fail(r, KLP_ERR_INVALID_UTF8_BYTE);
            ok = klp_val_receive_value(r, type, text, len);
        }
        if (!ok) return false;
        lx.str_len = 0;
        lx.str_has_raw_escape = false;
        lx.token_type = KLP_TOKEN_NONE;
        return true;
    }
    // The fields are read once: the texts' terminating stores may alias them.
    char *const str = lx.str_data, *const type_text = lx.type_data, *const unit_text = lx.inline_unit_data;
    const uint32_t str_len = lx.str_len, type_len = lx.type_len, unit_len = lx.inline_unit_len;
    const bool raw_escape = lx.str_has_raw_escape;
    str[str_len] = 0;
    type_text[type_len] = 0;
    unit_text[unit_len] = 0;
    if (type == KLP_TOKEN_IDENTIFIER && str_len == 0) return klpi_fail(r, KLP_ERR_EMPTY_IDENTIFIER);
    if ((type == KLP_TOKEN_STRING || type == KLP_TOKEN_ARR_STRING) && raw_escape &&
        !klp_validate_string(str, str_len))
        return klpi_fail(r, KLP_ERR_INVALID_UTF8_BYTE);
    klpx_raw_token_t tok;
    tok.type = type;
    tok.event = type == KLP_TOKEN_IDENTIFIER ? KLPX_EV_ASSIGN_START : KLPX_EV_DATA;
    tok.str_data = str;
    tok.str_len = str_len;
    tok.type_data = type_text;
    tok.type_len = type_len;
    tok.inline_unit_data = unit_text;
    tok.inline_unit_len = unit_len;
    if (!klp_val_receive(r, &tok)) return false;
    lx.type_len = 0;
    lx.str_len = 0;
    lx.inline_unit_len = 0;
    lx.str_has_raw_escape = false;
    lx.token_type = KLP_TOKEN_NONE;
    return true;
}

// Completes the pending token, if any, and hands it to the validator.
inline bool finalize(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    const token_type_t type = lx.token_type;
    if (type == KLP_TOKEN_NONE) return true;
    if (type == KLP_TOKEN_STRUCTURE) {
        lx.token_type = KLP_TOKEN_NONE;
        return true;
    }
    return finalize_as(r, type);
}

// Completes the pending token; `known` is its kind when the caller knows
// it (then lx.token_type holds the same), KLP_TOKEN_NONE to read it.
template <key_receiver receive_key = klp_val_receive_key>
inline __attribute__((always_inline)) bool finalize_known(klpx_reader_s *r, token_type_t known) {
    return known == KLP_TOKEN_NONE ? finalize(r) : finalize_as<receive_key>(r, known);
}

// The lexer's own part of value intro, after the key went to the validator
// and the value hooks ran.
inline void value_intro_fields(klpx_lexer_t &lx) {
    lx.str_len = 0;
    if (lx.array_nesting_level == 0) lx.array_items = 0;
    lx.in_array_element = false;
    lx.token_type = KLP_TOKEN_NULL;
    lx.next_state = ST_VALUE;
}

// '=' after a key; `known` as for finalize_known. `reset`: the fast paths
// are on and the validator's value state is as its value hooks leave it
// (the statement path knows when), so they are not run again.
template <key_receiver receive_key = klp_val_receive_key>
inline bool value_intro(klpx_reader_s *r, token_type_t known = KLP_TOKEN_NONE, bool reset = false) {
    klpx_lexer_t &lx = r->lex;
    if (!finalize_known<receive_key>(r, known)) return false;
    // The value hooks reset the accumulator with the rest of the value.
    if (!reset && !klp_val_value_reset_inline(r->val) && !klp_val_on_value_intro(r)) return false;
    value_intro_fields(lx);
    return true;
}

// What value outro does after the value hooks: the array frames and the
// statement's state are settled, the next state is the one after a ';'.
inline __attribute__((always_inline)) void statement_end(klpx_lexer_t &lx) {
    note_frames_used(lx);
    // The frames of the rows this statement closed are cleared. With the
    // fast paths on they are left as they are: a frame is used again only
    // through array_intro one level up, which writes the fields read before
    // the row's own array_intro writes the rest, and its saved unit keeps
    // the entries past its components zero (save_current); the next open
    // clears every frame used (arr_frames_dirty).
    if (!lx.fast)
        for (uint32_t k = uint32_t{lx.array_nesting_level} + 1; k <= lx.arr_used_max; ++k)
            std::memset(&lx.arr_frames[k], 0, sizeof lx.arr_frames[k]);
    lx.arr_used_max = lx.array_nesting_level;
    if (lx.struct_nesting_level == 0) {
        lx.in_array_element = false;
        lx.array_nesting_level = 0;
        lx.array_row_size = 0;
        lx.curr_row_size = 0;
    }
    lx.next_state = ST_VALUE_DONE;
}

// The ';' that ends a statement; `known` as for finalize_known.
inline __attribute__((always_inline)) bool value_outro(klpx_reader_s *r, token_type_t known = KLP_TOKEN_NONE) {
    klpx_lexer_t &lx = r->lex;
    if (own_array_open(lx)) return klpi_fail(r, KLP_ERR_INCOMPLETE_KLPX_STREAM);
    if (!finalize_known(r, known)) return false;
    if (!klp_val_value_reset_inline(r->val) && !klp_val_on_value_outro(r)) return false;
    statement_end(lx);
    return true;
}

// The '>' that ends an annotation.
inline bool type_outro(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    trim_type_blanks(lx);
    lx.token_type = KLP_TOKEN_TYPE;
    if (!finalize_as(r, KLP_TOKEN_TYPE)) return false;
    lx.next_state = ST_TYPED_VALUE;
    return true;
}

// The '{' that opens a struct; `event(r, ev)` delivers its struct_open.
template <class Event>
inline __attribute__((always_inline)) bool struct_intro(klpx_reader_s *r, Event event) {
    klpx_lexer_t &lx = r->lex;
    if (lx.struct_nesting_level >= lx.max_struct_nesting) return klpi_fail(r, KLP_ERR_STRUCT_NESTING_TOO_HIGH);
    if (r->val.value_type.family != KLP_FAMILY_NONE) return klpi_fail(r, KLP_ERR_TYPE_VALUE_MISMATCH);
    if (!event(r, KLPX_EV_STRUCT_OPEN)) return false;
    lx.struct_nesting_level += 1;
    lx.token_type = KLP_TOKEN_STRUCTURE;
    lx.next_state = ST_STRUCT_OPEN;
    return true;
}

// The '}' that closes a struct; `event(r, ev)` delivers its struct_close.
template <class Event>
inline __attribute__((always_inline)) bool struct_outro(klpx_reader_s *r, Event event) {
    klpx_lexer_t &lx = r->lex;
    if (lx.struct_nesting_level == 0) return klpi_fail(r, KLP_ERR_ILLEGAL_STRUCT_CLOSE);
    lx.struct_nesting_level -= 1;
    if (!event(r, KLPX_EV_STRUCT_CLOSE)) return false;
    lx.next_state = ST_STRUCT_CLOSED;
    return true;
}

// Whether no token is pending but a struct's own mark (after "{}"): then
// completing it delivers nothing.
inline bool no_token_pending(const klpx_lexer_t &lx) {
    return lx.token_type == KLP_TOKEN_NONE || lx.token_type == KLP_TOKEN_STRUCTURE;
}

// The ';' right after a struct's '}' while no_token_pending, as value_outro
// takes it there; with `reset` the validator's value state is as its value
// hooks leave it (nothing since the last of them changed it), so they are
// not run again. It delivers no event.
inline __attribute__((always_inline)) bool struct_value_outro(klpx_reader_s *r, bool reset) {
    klpx_lexer_t &lx = r->lex;
    if (own_array_open(lx)) return klpi_fail(r, KLP_ERR_INCOMPLETE_KLPX_STREAM);
    lx.token_type = KLP_TOKEN_NONE;
    if (!reset && !klp_val_value_reset_inline(r->val) && !klp_val_on_value_outro(r)) return false;
    statement_end(lx);
    return true;
}

}  // namespace klpi

#endif
