// The lexer's actions: what happens for each (state, byte) pair the state
// table names. Each action reads the byte from `byte`, collects text under
// its length limit, moves the state, completes tokens and calls the
// validator's hooks; on failure it stores an error code and returns false,
// and the driver reports it at the byte.
#include "klp_lex_array_inline.h"
#include "klp_lex_inline.h"

#include <cstring>

using klpi::acc_reset;
using klpi::note_frames_used;
using klpi::own_array_open;
using klpi::restore_current;

namespace {

inline klpx_lexer_t &LX(klpx_reader_s *r) { return r->lex; }

// Only ASCII hex digits are accepted. hex_value below relies on this test having passed first.
inline bool is_hex(unsigned b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
// Example: 'c' maps to 12 and 'C' maps to 12; non-hex input gives meaningless results.
inline unsigned hex_value(unsigned b) {
    if (b <= '9') return b - '0';
    if (b >= 'a') return b - 'a' + 10;
    return b - 'A' + 10;
}
// Rejects bytes 00–08, 0E–1F and 7F, so tab, line feed, vertical tab, form feed and carriage
// return (09–0D) stay allowed.
inline bool is_control(uint32_t c) { return c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }

// Notation version 1.1 or later declared.
inline bool at_least_1_1(const klpx_lexer_t &lx) {
    // Examples: declared 1.0 gives false, 1.1 gives true and 2.0 gives true. Input with no version
    // directive always gives false.
    return lx.has_declared_version && (lx.declared_major > 1 || (lx.declared_major == 1 && lx.declared_minor > 0));
}

// Appends the byte to the token text under `limit`, or fails with `code`.
inline bool append_str(klpx_reader_s *r, unsigned b, uint32_t limit, error_code_t code) {
    klpx_lexer_t &lx = LX(r);
    // The test comes before the write, so at most `limit` bytes are kept. With limit 3, the fourth
    // byte fails.
    if (lx.str_len >= limit) return klpi_fail(r, code);
    lx.str_data[lx.str_len++] = static_cast<char>(b);
    return true;
}

inline bool append_type(klpx_reader_s *r, unsigned b) {
    klpx_lexer_t &lx = LX(r);
    // Unlike the blank handling in klp_action_type_ws_byte, an over-long type fails here rather
    // than dropping the byte.
    if (lx.type_len >= 255) return klpi_fail(r, KLP_ERR_TYPE_TOO_LONG);
    lx.type_data[lx.type_len++] = static_cast<char>(b);
    return true;
}

}  // namespace

// Exposes klpi::close_row under C linkage. The empty-row action below calls it through this name.
extern "C" bool klp_lex_close_row(klpx_reader_s *r, uint64_t elements) { return klpi::close_row(r, elements); }

namespace {

inline void set_number_token(klpx_lexer_t &lx) {
    // The type is chosen only while the text is empty, that is on the number's first byte. Later
    // bytes never change it, and in_array_element selects the array variant.
    if (lx.str_len == 0) lx.token_type = lx.in_array_element ? KLP_TOKEN_ARR_NUMBER : KLP_TOKEN_NUMBER;
}

// Shared by every numeric action: set the token type, append under max_number_length, then move to
// `next`. Which state is passed records where in the number's grammar the byte fell.
inline bool number_byte(klpx_reader_s *r, state_t next) {
    klpx_lexer_t &lx = LX(r);
    set_number_token(lx);
    if (!append_str(r, lx.byte, lx.max_number_length, KLP_ERR_NUMBER_TOO_LONG)) return false;
    lx.next_state = next;
    return true;
}

bool type_keyword(klpx_reader_s *r, const char *kw) {
    klpx_lexer_t &lx = LX(r);
    const size_t n = std::strlen(kw);
    // The keyword overwrites the type text with no terminator, and type_len alone marks its end.
    std::memcpy(lx.type_data, kw, n);
    lx.type_len = static_cast<uint8_t>(n);
    lx.next_state = ST_TYPE_PARAMS;
    return true;
}

// Captures a byte of the first comment line for the version directive:
// runs of blanks shrink to their first byte, and at most 32 bytes are kept.
void capture_first_comment(klpx_lexer_t &lx, unsigned b) {
    if (lx.ver_checked || lx.ver_overflow) return;
    const bool blank = b == ' ' || b == '\t';
    // Blanks are collapsed before the capacity test, so long runs of blanks never cause overflow.
    // Example: "a", two spaces, a tab, "b" are stored as "a b".
    if (blank && lx.ver_len > 0 && (lx.ver_buf[lx.ver_len - 1] == ' ' || lx.ver_buf[lx.ver_len - 1] == '\t'))
        return;
    // Overflow is recorded rather than truncated silently. The outro rejects an over-long line
    // only if it turns out to hold a directive.
    if (lx.ver_len >= sizeof lx.ver_buf) {
        lx.ver_overflow = true;
        return;
    }
    lx.ver_buf[lx.ver_len++] = static_cast<char>(b);
}

// Builds a DATA null token whose texts point at klp_empty_sentinel with zero lengths. It is handed
// straight to the validator without touching the lexer's own token fields.
bool typed_null(klpx_reader_s *r) {
    klpx_raw_token_t tok;
    tok.type = KLP_TOKEN_NULL;
    tok.event = KLPX_EV_DATA;
    tok.str_data = klp_empty_sentinel;
    tok.str_len = 0;
    tok.type_data = klp_empty_sentinel;
    tok.type_len = 0;
    tok.inline_unit_data = klp_empty_sentinel;
    tok.inline_unit_len = 0;
    return klp_val_receive(r, &tok);
}

}  // namespace

extern "C" {

// ---- blanks and comments ----------------------------------------------------

bool klp_action_ignore_whitespace(klpx_reader_s *) { return true; }

// The state in effect when the comment began is saved in last_state so the outro can resume it.
bool klp_action_comment_intro(klpx_reader_s *r) {
    LX(r).last_state = LX(r).next_state;
    LX(r).next_state = ST_COMMENT_START;
    return true;
}

bool klp_action_comment_outro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // Two saved states are mapped before resuming: ST_RESERVED_95 resumes at ST_NUM_END and
    // ST_STRING_CLOSED at ST_STRING_END. All other states resume as saved.
    state_t s = lx.last_state;
    if (s == ST_RESERVED_95) s = ST_NUM_END;
    if (s == ST_STRING_CLOSED) s = ST_STRING_END;
    lx.next_state = s;
    return true;
}

// ---- keys and statements ----------------------------------------------------

bool klp_action_identifier_intro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // Resetting str_len drops any earlier token text before identifier bytes accumulate under
    // max_identifier_length.
    lx.str_len = 0;
    lx.token_type = KLP_TOKEN_IDENTIFIER;
    lx.next_state = ST_KEY_START;
    return true;
}

bool klp_action_copy_identifier_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!append_str(r, lx.byte, lx.max_identifier_length, KLP_ERR_IDENTIFIER_TOO_LONG)) return false;
    lx.next_state = ST_KEY;
    return true;
}

bool klp_action_value_intro(klpx_reader_s *r) { return klpi::value_intro(r); }

bool klp_action_value_outro(klpx_reader_s *r) { return klpi::value_outro(r); }

// ---- type annotations ---------------------------------------------------------

bool klp_action_type_intro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // Both flags are cleared per annotation so a previous annotation's colon or namespace state
    // does not carry over.
    lx.type_family_colon = false;
    lx.type_param_ns = false;
    lx.token_type = KLP_TOKEN_TYPE;
    lx.next_state = ST_TYPE_START;
    return true;
}

bool klp_action_kw_advance(klpx_reader_s *r) {
    // The table is indexed by the current keyword-matching state, which must lie within the table.
    LX(r).next_state = klp_kw_advance_state[LX(r).next_state];
    return true;
}

bool klp_action_tf_uint_done(klpx_reader_s *r) { return type_keyword(r, "uint"); }
bool klp_action_tf_sint_done(klpx_reader_s *r) { return type_keyword(r, "sint"); }
bool klp_action_tf_utf8_done(klpx_reader_s *r) { return type_keyword(r, "utf8"); }
bool klp_action_tf_bool_done(klpx_reader_s *r) { return type_keyword(r, "bool"); }
bool klp_action_tf_datetime_done(klpx_reader_s *r) { return type_keyword(r, "datetime"); }
bool klp_action_tf_float_done(klpx_reader_s *r) {
    // text_bytes at the end of "float" is saved so klp_action_copy_type_byte can tell whether a
    // following '_' touches the keyword.
    LX(r).type_kw_end = LX(r).text_bytes;
    return type_keyword(r, "float");
}

bool klp_action_copy_type_byte(klpx_reader_s *r) {
    // Example: if type_kw_end is 100, a '_' arriving at text_bytes 101 directly follows the
    // keyword and is kept. A '_' at 102 means a byte came between, which fails.
    klpx_lexer_t &lx = LX(r);
    // "float_dec" and "float_fix" are single words.
    if (lx.byte == '_' && lx.type_len == 5 && std::memcmp(lx.type_data, "float", 5) == 0 &&
        lx.text_bytes != lx.type_kw_end + 1)
        return klpi_fail(r, KLP_ERR_TYPE_PARAM_WHITESPACE);
    if (!append_type(r, lx.byte)) return false;
    lx.next_state = ST_TYPE_PARAM;
    return true;
}

bool klp_action_copy_type_sep_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // Depth is recomputed by rescanning the whole type text on each separator. '[' and '{' count
    // alike, and unmatched closers are ignored so depth never goes below zero. Example: a ','
    // after "dec[3" has depth 1 and stays inside the parameter; after "dec[3]" it is a top-level
    // separator.
    unsigned depth = 0;
    for (uint32_t i = 0; i < lx.type_len; ++i) {
        const char c = lx.type_data[i];
        if (c == '[' || c == '{')
            ++depth;
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    if (depth > 0) {
        // Inside brackets a separator is part of the parameter.
        if (!append_type(r, lx.byte)) return false;
        lx.next_state = ST_TYPE_PARAM;
        return true;
    }
    // A top-level separator is reported to note_type_separator and is still kept in the type text.
    klpi::note_type_separator(lx, lx.byte);
    if (!append_type(r, lx.byte)) return false;
    lx.next_state = ST_TYPE_PARAMS;
    return true;
}

bool klp_action_type_ws_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // Blanks are kept only inside a namespaced code. Any other whitespace moves to
    // ST_TYPE_PARAM_BLANK without being stored.
    if (lx.type_param_ns && (lx.byte == ' ' || lx.byte == '\t')) {
        // Blanks inside a namespaced code are kept (dropped when the text is full).
        if (lx.type_len < 255) lx.type_data[lx.type_len++] = static_cast<char>(lx.byte);
        lx.next_state = ST_TYPE_PARAM;
        return true;
    }
    lx.next_state = ST_TYPE_PARAM_BLANK;
    return true;
}

bool klp_action_type_param_whitespace(klpx_reader_s *r) { return klpi_fail(r, KLP_ERR_TYPE_PARAM_WHITESPACE); }

bool klp_action_type_outro(klpx_reader_s *r) { return klpi::type_outro(r); }

// ---- numbers and datetime literals --------------------------------------------

bool klp_action_neg_number_intro(klpx_reader_s *r) { return number_byte(r, ST_NUM_MINUS); }
bool klp_action_copy_number_byte(klpx_reader_s *r) { return number_byte(r, ST_NUM_INT); }
bool klp_action_zero_intro(klpx_reader_s *r) { return number_byte(r, ST_NUM_ZERO); }
bool klp_action_fraction_intro(klpx_reader_s *r) {
    // The accumulator flag is set before the byte is appended, so it stays set even if the append
    // fails.
    r->val.acc_has_dot = true;
    return number_byte(r, ST_NUM_DOT);
}
bool klp_action_fraction_no_int(klpx_reader_s *r) {
    r->val.acc_has_dot = true;
    return number_byte(r, ST_NUM_DOT_NO_INT);
}
bool klp_action_copy_fraction_byte(klpx_reader_s *r) { return number_byte(r, ST_NUM_FRAC); }
bool klp_action_exp_intro(klpx_reader_s *r) {
    r->val.acc_has_exp = true;
    return number_byte(r, ST_NUM_EXP_START);
}
bool klp_action_exp_sign_intro(klpx_reader_s *r) { return number_byte(r, ST_NUM_EXP_SIGN); }
bool klp_action_copy_exp_byte(klpx_reader_s *r) { return number_byte(r, ST_NUM_EXP); }
// The target state comes from the action table.
bool klp_action_dtlit_byte(klpx_reader_s *r) {
    // Datetime literals share the number length limit. This action sets neither the token type nor
    // the next state.
    return append_str(r, LX(r).byte, LX(r).max_number_length, KLP_ERR_NUMBER_TOO_LONG);
}

// ---- strings -------------------------------------------------------------------

bool klp_action_string_intro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    lx.token_type = lx.in_array_element ? KLP_TOKEN_ARR_STRING : KLP_TOKEN_STRING;
    lx.next_state = ST_STRING_START;
    return true;
}

// Unlike klp_action_string_intro, this always yields the array string type, whatever
// in_array_element holds.
bool klp_action_arr_string_intro(klpx_reader_s *r) {
    LX(r).token_type = KLP_TOKEN_ARR_STRING;
    LX(r).next_state = ST_STRING_START;
    return true;
}

bool klp_action_copy_string_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!append_str(r, lx.byte, lx.max_string_length, KLP_ERR_STRING_TOO_LONG)) return false;
    lx.next_state = ST_STRING;
    return true;
}

bool klp_action_replace_escaped_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // The length test comes first, so a full string reports STRING_TOO_LONG even when the escape
    // itself is illegal.
    if (lx.str_len >= lx.max_string_length) return klpi_fail(r, KLP_ERR_STRING_TOO_LONG);
    const uint16_t e = klp_escape_lut[lx.byte];
    // A zero table entry means the byte names no escape. Only the entry's low byte is stored as
    // the replacement.
    if (e == 0) return klpi_fail(r, KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE);
    lx.str_data[lx.str_len++] = static_cast<char>(e & 0xFF);
    lx.next_state = ST_STRING;
    return true;
}

bool klp_action_escape_x_intro(klpx_reader_s *r) {
    // \x escapes need a declared version of at least 1.1, so input without a directive rejects
    // them.
    if (!at_least_1_1(LX(r))) return klpi_fail(r, KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE);
    LX(r).next_state = ST_ESC_X1;
    return true;
}

bool klp_action_escape_x_d1(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!is_hex(lx.byte)) return klpi_fail(r, KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE);
    lx.esc_x_hi = static_cast<uint8_t>(hex_value(lx.byte));
    lx.next_state = ST_ESC_X2;
    return true;
}

bool klp_action_escape_x_d2(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!is_hex(lx.byte)) return klpi_fail(r, KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE);
    // Example: "\x41" gives hi 4 and v 0x41, stored as 'A'. "\x1F" fails as a control byte while
    // "\x09" is kept.
    const uint32_t v = lx.esc_x_hi * 16u + hex_value(lx.byte);
    if (is_control(v)) return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    if (!append_str(r, v, lx.max_string_length, KLP_ERR_STRING_TOO_LONG)) return false;
    // Bytes 80-FF go in raw; the finished string is checked as UTF-8.
    lx.str_has_raw_escape = true;
    lx.next_state = ST_STRING;
    return true;
}

bool klp_action_escape_u_intro(klpx_reader_s *r) {
    if (!at_least_1_1(LX(r))) return klpi_fail(r, KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE);
    LX(r).next_state = ST_ESC_U_OPEN;
    return true;
}

bool klp_action_escape_u_open(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (lx.byte != '{') return klpi_fail(r, KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE);
    lx.esc_u_acc = 0;
    lx.esc_u_digits = 0;
    lx.next_state = ST_ESC_U_HEX;
    return true;
}

// At most six hex digits are accepted, so the accumulator tops out at 0xFFFFFF and cannot
// overflow. Empty braces fail on '}'.
bool klp_action_escape_u_hex(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (is_hex(lx.byte)) {
        if (lx.esc_u_digits >= 6) return klpi_fail(r, KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE);
        lx.esc_u_acc = lx.esc_u_acc * 16u + hex_value(lx.byte);
        lx.esc_u_digits += 1;
        lx.next_state = ST_ESC_U_HEX;
        return true;
    }
    if (lx.byte != '}' || lx.esc_u_digits == 0) return klpi_fail(r, KLP_ERR_ILLEGAL_ESCAPE_SEQUENCE);
    const uint32_t cp = lx.esc_u_acc;
    // Surrogates and values above 0x10FFFF are rejected before encoding, so the branches below
    // only see code points UTF-8 can represent.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return klpi_fail(r, KLP_ERR_INVALID_CODEPOINT);
    if (is_control(cp)) return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    unsigned char enc[4];
    unsigned n;
    if (cp < 0x80) {
        enc[0] = static_cast<unsigned char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        enc[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        enc[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        enc[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        enc[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        enc[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        enc[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        enc[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        enc[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        enc[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    // Bytes are appended one at a time. If the limit is hit mid-character, the earlier bytes stay
    // in the text but the action fails.
    for (unsigned i = 0; i < n; ++i)
        if (!append_str(r, enc[i], lx.max_string_length, KLP_ERR_STRING_TOO_LONG)) return false;
    lx.next_state = ST_STRING;
    return true;
}

// ---- symbols and references ------------------------------------------------------

bool klp_action_symbol_intro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    lx.token_type = KLP_TOKEN_SYMBOL;
    lx.str_len = 0;
    // The introducing byte becomes the symbol's first text byte.
    lx.str_data[lx.str_len++] = static_cast<char>(lx.byte);
    lx.next_state = ST_SYMBOL;
    return true;
}

bool klp_action_copy_symbol_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!append_str(r, lx.byte, lx.max_symbol_length, KLP_ERR_SYMBOL_TOO_LONG)) return false;
    lx.next_state = ST_SYMBOL;
    return true;
}

bool klp_action_reference_intro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    lx.str_len = 0;
    lx.token_type = KLP_TOKEN_REFERENCE;
    lx.next_state = ST_REF_START;
    return true;
}

bool klp_action_copy_reference_dot(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!append_str(r, lx.byte, lx.max_reference_length, KLP_ERR_REFERENCE_TOO_LONG)) return false;
    lx.next_state = ST_REF_NAME_START;
    return true;
}

bool klp_action_copy_reference_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // A name byte right after an index's closing ']' fails. Example: text "x[0]" followed by 'b'
    // is rejected.
    if (lx.str_len > 0 && lx.str_data[lx.str_len - 1] == ']') return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    if (!append_str(r, lx.byte, lx.max_reference_length, KLP_ERR_REFERENCE_TOO_LONG)) return false;
    lx.next_state = ST_REF;
    return true;
}

bool klp_action_reference_index_open(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!at_least_1_1(lx)) return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    if (!append_str(r, lx.byte, lx.max_reference_length, KLP_ERR_REFERENCE_TOO_LONG)) return false;
    lx.next_state = ST_REF_INDEX_START;
    return true;
}

bool klp_action_reference_index_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!append_str(r, lx.byte, lx.max_reference_length, KLP_ERR_REFERENCE_TOO_LONG)) return false;
    lx.next_state = ST_REF_INDEX;
    return true;
}

bool klp_action_reference_index_close(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!append_str(r, lx.byte, lx.max_reference_length, KLP_ERR_REFERENCE_TOO_LONG)) return false;
    lx.next_state = ST_REF;
    return true;
}

// ---- inline units ------------------------------------------------------------------

bool klp_action_inline_unit_intro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // Inline units are refused inside array elements. The introducing byte is kept as the unit's
    // first byte, and later bytes are capped at 255.
    if (lx.in_array_element) return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    lx.inline_unit_data[0] = static_cast<char>(lx.byte);
    lx.inline_unit_len = 1;
    lx.next_state = ST_INLINE_UNIT;
    return true;
}

bool klp_action_copy_inline_unit_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (lx.inline_unit_len >= 255) return klpi_fail(r, KLP_ERR_UNIT_TOO_LONG);
    lx.inline_unit_data[lx.inline_unit_len++] = static_cast<char>(lx.byte);
    lx.next_state = ST_INLINE_UNIT;
    return true;
}

bool klp_action_to_inline_unit_outro(klpx_reader_s *r) {
    LX(r).next_state = ST_INLINE_UNIT_END;
    return true;
}

// ---- structs -------------------------------------------------------------------------

bool klp_action_struct_intro(klpx_reader_s *r) { return klpi::struct_intro(r, klp_val_receive_struct_event); }

bool klp_action_struct_outro(klpx_reader_s *r) { return klpi::struct_outro(r, klp_val_receive_struct_event); }

// ---- arrays ----------------------------------------------------------------------------

bool klp_action_array_intro(klpx_reader_s *r) { return klpi::array_intro(r, false); }
bool klp_lex_array_intro_after_dim(klpx_reader_s *r) { return klpi::array_intro(r, true); }

bool klp_action_array_outro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // The close must match an array this lexer opened. The pending element is finalized before the
    // row is closed with its element count.
    if (!own_array_open(lx)) return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    if (!klpi::finalize(r)) return false;
    return klpi::close_row(r, lx.curr_row_size);
}

bool klp_action_array_outro_empty(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!own_array_open(lx)) return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    // An empty row has no element, not even a null one.
    lx.token_type = KLP_TOKEN_NONE;
    return klp_lex_close_row(r, 0);
}

// Order matters here. The item cap is checked before counting, so max_array_items 3 allows three
// elements. The validator is told the row size before curr_row_size grows, and frame L-1 is
// restored after frame L leaves its dimension sequence.
bool klp_action_new_array_value(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    if (!own_array_open(lx)) return klpi_fail(r, KLP_ERR_UNEXPECTED_INPUT_BYTE);
    if (!klpi::finalize(r)) return false;
    if (lx.array_items >= lx.max_array_items) return klpi_fail(r, KLP_ERR_TOO_MANY_ARRAY_ITEMS);
    const uint32_t L = lx.array_nesting_level;
    lx.in_array_element = true;
    lx.array_items += 1;
    lx.str_len = 0;
    acc_reset(r);
    if (!klp_val_on_new_array_value(r, lx.curr_row_size, lx.array_row_size)) return false;
    lx.arr_frames[L].in_dim_seq = false;
    restore_current(r, lx.arr_frames[L - 1]);
    lx.curr_row_size += 1;
    // The new element starts as NULL, so an element that receives no value before the next
    // separator or close is a null element.
    lx.token_type = KLP_TOKEN_NULL;
    lx.next_state = ST_ARRAY_NEXT;
    return true;
}

bool klp_action_array_dim_sep(klpx_reader_s *r) { return klpi::array_dim_sep(r); }

// ---- octet streams and typed nulls ---------------------------------------------------------

bool klp_action_octet_stream_intro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // Text-only readers reject octet streams before any state changes. os_phase restarts at 0 and
    // the start event is sent last.
    if (lx.text_only) return klpi_fail(r, KLP_ERR_OCTET_STREAM_FORBIDDEN);
    lx.os_phase = 0;
    lx.token_type = KLP_TOKEN_OCTETS;
    lx.next_state = ST_OCTETS;
    return klp_val_receive_event(r, KLPX_EV_OCTET_START);
}

bool klp_action_type_null_then_value_outro(klpx_reader_s *r) {
    // The null token goes first, and the normal closing action runs only if the validator accepts
    // it.
    return typed_null(r) && klp_action_value_outro(r);
}
bool klp_action_type_null_then_new_array_value(klpx_reader_s *r) {
    return typed_null(r) && klp_action_new_array_value(r);
}
bool klp_action_type_null_then_array_outro(klpx_reader_s *r) {
    return typed_null(r) && klp_action_array_outro(r);
}

// ---- document head ---------------------------------------------------------------------------

bool klp_action_copy_utf8bom_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // On the mark's first byte, the state before it is saved. The first two bytes are collected
    // and the third is checked.
    if (lx.bom_len == 0) lx.last_state = lx.next_state;
    if (lx.bom_len < 2) {
        lx.bom[lx.bom_len++] = static_cast<unsigned char>(lx.byte);
        lx.next_state = ST_BOM;
        return true;
    }
    // The mark is EF BB BF and only as the first three bytes of the input.
    if (lx.bom[0] != 0xEF || lx.bom[1] != 0xBB || lx.byte != 0xBF || lx.last_state != ST_DOC_START ||
        lx.text_bytes != 3)
        return klpi_fail(r, KLP_ERR_INVALID_BYTE_ORDER_MARK);
    lx.bom_len = 0;
    lx.next_state = ST_TOP;
    return true;
}

bool klp_action_first_comment_intro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    lx.last_state = lx.next_state;
    lx.next_state = ST_FIRST_COMMENT;
    // Capture restarts only until the first comment has been checked, so later comments never feed
    // the version directive.
    if (!lx.ver_checked) {
        lx.ver_len = 0;
        lx.ver_overflow = false;
    }
    return true;
}

bool klp_action_first_comment_byte(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    capture_first_comment(lx, lx.byte);
    // These states watch for EF BB BF inside the first comment while still capturing every byte.
    lx.next_state = lx.byte == 0xEF ? ST_FIRST_COMMENT_EF : ST_FIRST_COMMENT;
    return true;
}

bool klp_action_first_comment_after_ef(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    capture_first_comment(lx, lx.byte);
    // A repeated EF restarts the match, so EF EF BB BF is still caught.
    lx.next_state = lx.byte == 0xBB ? ST_FIRST_COMMENT_EF_BB : lx.byte == 0xEF ? ST_FIRST_COMMENT_EF : ST_FIRST_COMMENT;
    return true;
}

bool klp_action_first_comment_after_ef_bb(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    // The full mark inside the first comment fails before its last byte is captured.
    if (lx.byte == 0xBF) return klpi_fail(r, KLP_ERR_INVALID_BYTE_ORDER_MARK);
    capture_first_comment(lx, lx.byte);
    lx.next_state = lx.byte == 0xEF ? ST_FIRST_COMMENT_EF : ST_FIRST_COMMENT;
    return true;
}

bool klp_action_first_comment_outro(klpx_reader_s *r) {
    klpx_lexer_t &lx = LX(r);
    lx.next_state = ST_TOP;
    // The directive is parsed once. Every later comment just returns to ST_TOP.
    if (lx.ver_checked) return true;
    lx.ver_checked = true;
    uint16_t major = 0, minor = 0;
    const klp_verdir_t res = klp_parse_version_directive(lx.ver_buf, lx.ver_len, &major, &minor);
    if (res == KLP_VERDIR_NONE) return true;
    // Overflow is an error only when a directive is present. A long comment without one passes.
    if (lx.ver_overflow || res == KLP_VERDIR_MALFORMED) return klpi_fail(r, KLP_ERR_INVALID_SPEC_VERSION);
    lx.has_declared_version = true;
    lx.declared_major = major;
    lx.declared_minor = minor;
    // The version is recorded before the strict check. Strict mode then accepts only major 1 with
    // minor 0, 1 or 2.
    if (lx.strict_version && !(major == 1 && minor < 3)) return klpi_fail(r, KLP_ERR_UNSUPPORTED_SPEC_VERSION);
    return true;
}

}  // extern "C"
