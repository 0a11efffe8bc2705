// The lexer's window driver: bulk runs, the single-byte step through the
// state table, UTF-8 checking, positions, limits, octet-stream chunks, the
// debug copy, error reports, and the pull, feed and end-of-input drivers.
#include "klp_lex_inline.h"

#include "klp_alloc.h"
#include "klp_io_impl.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char CR = 0x0D, LF = 0x0A, TAB = 0x09;

using klpi::is_cont;
using klpi::Lead;
using klpi::lead_of;
using klpi::utf8_seq_in_lut;

// Offset of the byte most recently taken: text_bytes + octet_bytes counts every byte taken so far,
// so after five bytes the offset is 4; with nothing taken it stays 0 rather than wrapping.
inline uint64_t error_offset_of_current(const klpx_lexer_t &lx) {
    const uint64_t n = lx.text_bytes + lx.octet_bytes;
    return n ? n - 1 : 0;
}

// Writes the code and full position into the validator before the on_error hook (if any) is
// called, so the stored error matches the one just reported.
void store_and_call(klpx_reader_s *r, error_code_t code, uint64_t line, uint64_t column, uint32_t byte,
                    uint64_t offset) {
    klpx_validator_t &v = r->val;
    v.last_error = code;
    v.error_line = line;
    v.error_column = column;
    v.error_byte = byte;
    v.error_offset = offset;
    if (v.on_error) v.on_error(v.userdata, code, line, column, byte, offset);
}

// Zeroes only the position; last_error is kept.
void clear_error_position(klpx_reader_s *r) {
    r->val.error_line = 0;
    r->val.error_column = 0;
    r->val.error_byte = 0;
    r->val.error_offset = 0;
}

// Column of a byte not yet counted (errors raised before the byte is taken).
uint64_t column_if_counted(const klpx_lexer_t &lx, unsigned b) {
    // A tab moves to the next multiple of 4: column 5 becomes 4 + 4 = 8, and column 8 becomes 12.
    // A continuation byte of a pending sequence adds nothing, so each character is one column.
    if (b == TAB) return (lx.column & ~uint64_t{3}) + 4;
    if (is_cont(b) && lx.utf8_need) return lx.column;
    return lx.column + 1;
}

// Column for errors not tied to a byte: one past the current one, except
// inside an octet stream or a pending UTF-8 sequence.
uint64_t column_for_input_error(const klpx_lexer_t &lx) {
    if (lx.next_state == ST_OCTETS || lx.utf8_need) return lx.column;
    return lx.column + 1;
}

// Runs after the column was advanced and resets it to 0 at a line end. A LF right after a CR is
// the same line end, so "a\r\nb" puts b on the next line, not two lines on.
inline void line_update(klpx_lexer_t &lx, unsigned b, unsigned prev) {
    if (b == CR) {
        lx.line += 1;
        lx.column = 0;
    } else if (b == LF) {
        lx.column = 0;
        if (prev != CR) lx.line += 1;
    }
}

// An event refused while recovering ends the read: the stored code is
// reported at the byte.
bool report_refusal(klpx_reader_s *r, unsigned b) {
    klpx_lexer_t &lx = r->lex;
    // The validator's stored code when the callback left one, otherwise a generic callback
    // failure.
    const error_code_t code = r->val.last_error ? r->val.last_error : KLP_ERR_SCANNER_CALLBACK_FAILED;
    store_and_call(r, code, lx.line, lx.column, b, error_offset_of_current(lx));
    return false;
}

// After a recovered error: inside a comment the comment goes on; in the
// first comment line the line is no longer a version directive; anywhere
// else the statement is dropped and reading resumes at the next one.
bool recover(klpx_reader_s *r, state_t before, unsigned b, bool utf8_interrupted) {
    klpx_lexer_t &lx = r->lex;
    // Comment states stay in the comment, but a CR or LF still closes it through the comment outro
    // so the line end takes effect.
    if (before == ST_COMMENT_START || before == ST_COMMENT) {
        clear_error_position(r);
        lx.recovery_count += 1;
        lx.skipped_bytes += 1;
        lx.next_state = ST_COMMENT;
        if (b == CR || b == LF) return klp_action_comment_outro(r);
        return true;
    }
    // Relies on the first-comment states being numbered contiguously. Setting ver_checked keeps
    // the rest of the line from being read as a version directive, and a line end goes straight to
    // ST_TOP.
    if (before >= ST_FIRST_COMMENT && before <= ST_FIRST_COMMENT_EF_BB) {
        clear_error_position(r);
        lx.recovery_count += 1;
        lx.skipped_bytes += 1;
        lx.ver_checked = true;
        lx.next_state = (b == CR || b == LF) ? ST_TOP : ST_FIRST_COMMENT;
        return true;
    }
    // klp_enter_resync closes the arrays opened at this struct level and picks the skipping state,
    // which is read back into now below.
    if (!klp_enter_resync(r, before, b)) return report_refusal(r, b);
    // The failing byte is looked at once more in the skipping state. A byte
    // that interrupted a UTF-8 sequence is an ordinary byte in its own right
    // and goes through the recovery state once (a quote or '#' outside a
    // string already chose that state); otherwise only a ';' or bracket in
    // plain skipping counts.
    const state_t now = lx.next_state;
    if (utf8_interrupted) {
        if (b == TAB || b == LF || b == CR) return true;
        const bool was_in_string = before == ST_STRING || before == ST_STRING_ESC || before == ST_STRING_START;
        if ((b == '"' || b == '#') && !was_in_string) return true;
        // klp_utf8_feed accepts a valid lead byte by starting a new sequence, so such a byte is
        // dispatched; a byte that cannot lead is dropped.
        if (b >= 0x80 && !klp_utf8_feed(&lx, b)) return true;  // a byte that cannot lead: skipped
    } else if (now != ST_RESYNC || !(b == ';' || b == '}' || b == '{' || b == '[')) {
        return true;
    }
    // Second dispatch of the same byte from the skipping state: a pure state change only moves,
    // and any other action runs and may refuse an event.
    const uint8_t a = klp_after_state_idx_table[now][b];
    if (klp_action_is_set_state[a]) {
        lx.next_state = klp_action_target_state[a];
        return true;
    }
    if (!klp_action_table[a](r)) return report_refusal(r, b);
    return true;
}

// The debug copy of consumed bytes [from, to) of the window.
struct DebugCopy {
    const unsigned char *data;
    uint32_t from = 0;
    bool failed = false;

    // Pushes the bytes consumed since the last flush. With the debug copy off it only moves from
    // forward. A sink failure latches failed, is reported once as KLP_ERR_WRITING_TO_SINK, and
    // makes every later flush return false without pushing.
    bool flush(klpx_reader_s *r, uint32_t to) {
        klpx_lexer_t &lx = r->lex;
        if (failed) return false;
        if (!lx.use_dbg || to <= from) {
            from = std::max(from, to);
            return true;
        }
        const bool ok = klp_sink_push(&lx.src_dbg, data + from, to - from);
        from = to;
        if (!ok) {
            failed = true;
            klpi_lex_report_pos(r, KLP_ERR_WRITING_TO_SINK, lx.column, lx.text_bytes + lx.octet_bytes);
        }
        return ok;
    }
    // On a fatal error: copy what was consumed, ignoring a failure.
    void flush_quiet(klpx_reader_s *r, uint32_t to) {
        klpx_lexer_t &lx = r->lex;
        if (failed || !lx.use_dbg || to <= from) return;
        (void)klp_sink_push(&lx.src_dbg, data + from, to - from);
        from = to;
    }
};

// Token run: the longest run of bytes at q that the current state's copy
// action would take one by one, cut to the room the token has left.
uint32_t token_run(klpx_reader_s *r, const unsigned char *q, uint32_t n) {
    klpx_lexer_t &lx = r->lex;
    const unsigned char *lut;
    char *dst;
    uint32_t cur, limit;
    switch (lx.next_state) {
        case ST_KEY:
            lut = klp_run_lut_ident, dst = lx.str_data, cur = lx.str_len, limit = lx.max_identifier_length;
            break;
        case ST_TYPE_PARAM:
            lut = klp_run_lut_type, dst = lx.type_data, cur = lx.type_len, limit = 255;
            break;
        case ST_NUM_INT:
            lut = klp_run_lut_number, dst = lx.str_data, cur = lx.str_len, limit = lx.max_number_length;
            break;
        case ST_NUM_FRAC:
            lut = klp_run_lut_fraction, dst = lx.str_data, cur = lx.str_len, limit = lx.max_number_length;
            break;
        case ST_NUM_EXP:
            lut = klp_run_lut_exp, dst = lx.str_data, cur = lx.str_len, limit = lx.max_number_length;
            break;
        case ST_SYMBOL:
            lut = klp_run_lut_symbol, dst = lx.str_data, cur = lx.str_len, limit = lx.max_symbol_length;
            break;
        case ST_REF:
            // After an index only '.', '[' or the end may follow: bytes go one by one.
            if (lx.str_len && lx.str_data[lx.str_len - 1] == ']') return 0;
            lut = klp_run_lut_reference, dst = lx.str_data, cur = lx.str_len, limit = lx.max_reference_length;
            break;
        case ST_STRING:
            lut = klp_run_lut_string, dst = lx.str_data, cur = lx.str_len, limit = lx.max_string_length;
            break;
        case ST_INLINE_UNIT:
            lut = klp_run_lut_inline_unit, dst = lx.inline_unit_data, cur = lx.inline_unit_len, limit = 255;
            break;
        default:
            return 0;
    }
    // Quick exit when the first byte is not taken by this state's table.
    if (!lut[q[0]]) return 0;
    uint32_t i = 0;
    while (i < n) {
        const unsigned c = q[i];
        if (c < 0x80) {
            if (!lut[c]) break;
            ++i;
            continue;
        }
        // A byte from 0x80 up is taken only as a whole well-formed sequence whose every byte the
        // table accepts. A sequence cut off by the window end yields 0 and ends the run, and the
        // single step takes it byte by byte.
        const uint32_t len = utf8_seq_in_lut(q + i, n - i, lut);
        if (len == 0) break;
        i += len;
    }
    const uint32_t full = i;
    // Room left in the token buffer. When cur already exceeds the limit, room is 0 and nothing is
    // taken.
    const uint32_t room = limit > cur ? limit - cur : 0;
    if (i > room) i = room;
    const uint64_t text_left = lx.max_text_bytes - lx.text_bytes;
    if (i > text_left) i = static_cast<uint32_t>(text_left);
    while (i > 0 && i < full && is_cont(q[i])) --i;
    if (i == 0) return 0;
    std::memcpy(dst + cur, q, i);
    // cur + i never exceeds limit, so each cast fits its field: 255 for the type and unit texts, a
    // uint16_t limit for str_len.
    switch (lx.next_state) {
        case ST_TYPE_PARAM:
            lx.type_len = static_cast<uint8_t>(cur + i);
            break;
        case ST_INLINE_UNIT:
            lx.inline_unit_len = static_cast<uint8_t>(cur + i);
            break;
        default:
            lx.str_len = static_cast<uint16_t>(cur + i);
            break;
    }
    uint32_t cols = 0;
    // One column per character: continuation bytes add none.
    for (uint32_t k = 0; k < i; ++k) cols += is_cont(q[k]) ? 0 : 1;
    lx.text_bytes += i;
    lx.column += cols;
    // Leaves byte and prev_byte as they would be had each byte been dispatched one at a time.
    lx.byte = q[i - 1];
    lx.prev_byte = q[i - 1];
    return i;
}

// Blank run in a state that ignores blanks.
uint32_t blank_run(klpx_lexer_t &lx, const unsigned char *q, uint32_t n) {
    const uint64_t text_left = lx.max_text_bytes - lx.text_bytes;
    const uint32_t allow = static_cast<uint32_t>(std::min<uint64_t>(n, text_left));
    uint32_t i = 0;
    while (i < allow && klp_run_lut_ws[q[i]]) {
        const unsigned c = q[i];
        const unsigned prev = lx.prev_byte;
        lx.text_bytes += 1;
        lx.prev_byte = static_cast<uint8_t>(c);
        if (c == TAB)
            lx.column = (lx.column & ~uint64_t{3}) + 4;
        else
            lx.column += 1;
        line_update(lx, c, prev);
        ++i;
    }
    if (i) lx.byte = q[i - 1];
    return i;
}

// One byte through the UTF-8 check and the state table. False: fatal error
// (already reported).
bool single_step(klpx_reader_s *r, unsigned b) {
    klpx_lexer_t &lx = r->lex;
    // The limit is checked before the byte is counted, so the reported column is the one the byte
    // would have had.
    if (lx.text_bytes >= lx.max_text_bytes) {
        store_and_call(r, KLP_ERR_TEXT_DATA_TOO_LONG, lx.line, column_if_counted(lx, b), b,
                       lx.text_bytes + lx.octet_bytes);
        return false;
    }
    lx.text_bytes += 1;
    lx.byte = b;
    // prev_byte keeps the byte before b until b has been dispatched (the
    // skipping states look at it).
    const unsigned prev = lx.prev_byte;
    // The column is advanced before dispatch, so actions and errors see b's own column.
    if (b == TAB)
        lx.column = (lx.column & ~uint64_t{3}) + 4;
    else if (!(is_cont(b) && lx.utf8_need))
        lx.column += 1;

    const state_t s = lx.next_state;
    error_code_t code = KLP_ERR_NONE;
    // Captured before the feed, which clears utf8_need on a mismatch.
    const bool utf8_pending = lx.utf8_need != 0;
    bool interrupted = false;  // b broke off a pending UTF-8 sequence
    bool valid = klp_utf8_feed(&lx, b);
    // Relies on every skipping state being numbered from ST_RESYNC up.
    if (!valid && s >= ST_RESYNC) {
        // Skipped text is not checked: a byte that cannot stand in UTF-8 is
        // passed over, but a byte that only cut a sequence short (a ';' or a
        // quote after a stray lead byte) is still read as itself.
        valid = utf8_pending && klp_utf8_feed(&lx, b);
        if (!valid) {
            // A skipped byte in ST_RESYNC_DOT leaves it for ST_RESYNC.
            if (s == ST_RESYNC_DOT) lx.next_state = ST_RESYNC;
            lx.prev_byte = static_cast<uint8_t>(b);
            line_update(lx, b, prev);
            return true;
        }
    }
    if (!valid) {
        code = KLP_ERR_INVALID_UTF8_BYTE;
        interrupted = utf8_pending;
    } else {
        const uint8_t a = klp_after_state_idx_table[s][b];
        // Four outcomes of the table: an error, an ignored blank, a plain state change, or an
        // action call whose target state (if nonzero) applies only when the action succeeds.
        if (a == KLP_ACT_ERROR) {
            code = KLP_ERR_UNEXPECTED_INPUT_BYTE;
        } else if (a == KLP_ACT_IGNORE_WHITESPACE) {
        } else if (klp_action_is_set_state[a]) {
            lx.next_state = klp_action_target_state[a];
        } else if (klp_action_table[a](r)) {
            if (klp_action_target_state[a]) lx.next_state = klp_action_target_state[a];
        } else {
            code = r->val.last_error ? r->val.last_error : KLP_ERR_UNEXPECTED_INPUT_BYTE;
        }
    }
    if (code == KLP_ERR_NONE) {
        lx.prev_byte = static_cast<uint8_t>(b);
        line_update(lx, b, prev);
        return true;
    }
    // prev_byte is left unchanged here; klpi_lex_step_failed sets it after reporting and recovery.
    return klpi_lex_step_failed(r, s, b, prev, code, interrupted);
}

// Octet-stream bytes from p on. Returns 0 when the stream ended (state 91)
// or the window is used up, 1 when a chunk was delivered while a pause was
// requested, -1 on a fatal error (reported).
int octet_scan(klpx_reader_s *r, const unsigned char *data, uint32_t nb, uint32_t &p, DebugCopy &dbg) {
    klpx_lexer_t &lx = r->lex;
    while (p < nb) {
        switch (lx.os_phase) {
            case 0: {
                const unsigned tag = data[p++];
                lx.octet_bytes += 1;
                if (tag == 0x00) {
                    if (!dbg.flush(r, p)) return -1;
                    lx.token_type = KLP_TOKEN_NONE;
                    lx.str_len = 0;
                    lx.next_state = ST_OCTETS_END;
                    if (!klp_val_receive_event(r, KLPX_EV_OCTET_END)) {
                        store_and_call(r, r->val.last_error, lx.line, lx.column, tag, error_offset_of_current(lx));
                        return -1;
                    }
                    return 0;
                }
                // The tag was counted above; the two length bytes are counted together once the
                // high byte arrives.
                if (tag == 0x01) {
                    lx.os_phase = 1;
                    break;
                }
                store_and_call(r, KLP_ERR_OCTET_STREAM_OUT_OF_SYNC, lx.line, lx.column, tag,
                               error_offset_of_current(lx));
                return -1;
            }
            case 1:
                lx.os_len_lo = data[p++];
                lx.os_phase = 2;
                break;
            case 2: {
                const uint32_t hi = data[p++];
                lx.os_chunk_len = hi * 256u + lx.os_len_lo;
                if (lx.os_chunk_len == 0) lx.os_chunk_len = 65536;
                lx.os_have = 0;
                lx.octet_bytes += 2;
                lx.os_phase = 3;
                break;
            }
            default: {
                const uint32_t avail = nb - p;
                const unsigned char *chunk;
                // A whole chunk inside the window is handed out in place. Otherwise it is gathered
                // in str_data, whose 65536-byte token area holds the largest chunk.
                if (lx.os_have == 0 && avail >= lx.os_chunk_len) {
                    chunk = data + p;  // delivered in place
                    p += lx.os_chunk_len;
                } else {
                    const uint32_t take = std::min(avail, lx.os_chunk_len - lx.os_have);
                    std::memcpy(lx.str_data + lx.os_have, data + p, take);
                    lx.os_have += take;
                    p += take;
                    // A partial chunk has used up the window (p == nb); the next window resumes it
                    // from os_have.
                    if (lx.os_have < lx.os_chunk_len) return 0;
                    chunk = reinterpret_cast<const unsigned char *>(lx.str_data);
                }
                lx.os_phase = 0;
                lx.octet_bytes += lx.os_chunk_len;
                // The debug copy covers the chunk's bytes before the chunk is delivered.
                if (!dbg.flush(r, p)) return -1;
                if (!klp_val_receive_octet_chunk(r, chunk, lx.os_chunk_len)) {
                    store_and_call(r, r->val.last_error, lx.line, lx.column, data[p - 1], error_offset_of_current(lx));
                    return -1;
                }
                // A pause is honoured only between chunks, after a complete one was delivered.
                if (lx.pause_req) return 1;
                break;
            }
        }
    }
    return 0;
}

bool emit_stream_start(klpx_reader_s *r) {
    if (klp_val_receive_event(r, KLPX_EV_STREAM_START)) return true;
    // No byte has been read yet, so the offset is 0.
    klpi_lex_report_pos(r, r->val.last_error, r->lex.column, 0);
    return false;
}

// Scans a whole window, resuming after pauses (a paused scan that was
// aborted ends the read).
bool scan_all(klpx_reader_s *r, const unsigned char *data, uint32_t n) {
    klpx_lexer_t &lx = r->lex;
    while (n > 0) {
        uint32_t used = 0;
        if (!klp_lex_window(r, data, n, &used)) return false;
        data += used;
        n -= used;
        if (lx.pause_req) {
            lx.pause_req = false;
            if (lx.feed_ended) return false;
        }
    }
    return true;
}

void report_file_too_long(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    // Inside an octet stream the offset is the size limit itself; elsewhere it is processed_bytes,
    // which already counts the capped window.
    const uint64_t offset = lx.next_state == ST_OCTETS ? lx.max_file_size : lx.processed_bytes;
    klpi_lex_report_pos(r, KLP_ERR_FILE_TOO_LONG, column_for_input_error(lx), offset);
}

// Bytes of a window of n bytes that may still be taken under max_file_size;
// sets *over when the window is cut.
uint64_t cap_window(const klpx_lexer_t &lx, uint64_t n, bool *over) {
    *over = false;
    // A max_file_size of 0 means no cap. Example: cap 100, 90 processed, window 30: over is set
    // and 10 bytes are allowed. When processed already reaches the cap, 0 is allowed.
    if (lx.max_file_size && lx.processed_bytes + n > lx.max_file_size) {
        *over = true;
        return lx.max_file_size > lx.processed_bytes ? lx.max_file_size - lx.processed_bytes : 0;
    }
    return n;
}

}  // namespace

extern "C" {

// Example: E0 sets need 2 and allows only A0–BF next, which rejects overlong forms; A5 then leaves
// need 1 with the range widened to 80–BF. A mismatch clears the sequence and returns false, so the
// caller may feed the same byte again as a fresh start.
bool klp_utf8_feed(klpx_lexer_t *lex, unsigned b) {
    if (lex->utf8_need == 0) {
        if (b < 0x80) return true;
        const Lead l = lead_of(b);
        if (l.need == 0) return false;
        lex->utf8_need = l.need;
        lex->utf8_lo = l.lo;
        lex->utf8_hi = l.hi;
        return true;
    }
    if (b >= lex->utf8_lo && b <= lex->utf8_hi) {
        lex->utf8_need -= 1;
        lex->utf8_lo = 0x80;
        lex->utf8_hi = 0xBF;
        return true;
    }
    lex->utf8_need = 0;
    return false;
}

// The same lead table applied to a whole buffer. An empty buffer is valid even with a null
// pointer, and a sequence cut off at the end fails.
bool klp_validate_string(const void *data, uint64_t len) {
    if (len == 0) return true;
    if (data == nullptr) return false;
    const auto *q = static_cast<const unsigned char *>(data);
    uint64_t i = 0;
    while (i < len) {
        const unsigned c = q[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const Lead l = lead_of(c);
        // The length check comes first so the continuation bytes read below stay inside len.
        if (l.need == 0 || len - i < uint64_t{l.need} + 1) return false;
        if (q[i + 1] < l.lo || q[i + 1] > l.hi) return false;
        for (unsigned k = 2; k <= l.need; ++k)
            if (!is_cont(q[i + k])) return false;
        i += uint64_t{l.need} + 1;
    }
    return true;
}

// Nothing is recovered without continue_on_error. Three codes always end the read, and an invalid
// spec version is recovered only when strict_version is off.
bool klpi_lex_recoverable(const klpx_lexer_t *lex, error_code_t code) {
    if (!lex->continue_on_error) return false;
    switch (code) {
        case KLP_ERR_SCANNER_CALLBACK_FAILED:
        case KLP_ERR_UNSUPPORTED_SPEC_VERSION:
        case KLP_ERR_OCTET_STREAM_FORBIDDEN:
            return false;
        case KLP_ERR_INVALID_SPEC_VERSION:
            return !lex->strict_version;
        default:
            return true;
    }
}

// Reports at the position already advanced for b, then updates the line so the position is right
// whether or not the read goes on. prev_byte is set only after recover, which runs with the older
// value still stored.
bool klpi_lex_step_failed(klpx_reader_s *r, state_t s, unsigned b, unsigned prev, error_code_t code,
                          bool interrupted) {
    klpx_lexer_t &lx = r->lex;
    store_and_call(r, code, lx.line, lx.column, b, error_offset_of_current(lx));
    line_update(lx, b, prev);
    if (!klpi_lex_recoverable(&lx, code)) {
        lx.prev_byte = static_cast<uint8_t>(b);
        return false;
    }
    const bool ok = recover(r, s, b, interrupted);
    lx.prev_byte = static_cast<uint8_t>(b);
    return ok;
}

// Only reports the error and says whether it is recoverable; recovery is left to the caller.
bool klpi_lex_report_at_byte(klpx_reader_s *r, error_code_t code, unsigned byte) {
    store_and_call(r, code, r->lex.line, r->lex.column, byte, error_offset_of_current(r->lex));
    return klpi_lex_recoverable(&r->lex, code);
}

void klpi_lex_report_pos(klpx_reader_s *r, error_code_t code, uint64_t column, uint64_t offset) {
    store_and_call(r, code, r->lex.line, column, 0, offset);
}

// Each pass takes the octet scan, the fast run, a token run, a blank run or the single step. Every
// return sets *consumed and flushes the debug copy up to it, quietly on fatal errors. A pause
// returns true with *consumed below nb.
bool klp_lex_window(klpx_reader_s *r, const unsigned char *data, uint32_t nb, uint32_t *consumed) {
    klpx_lexer_t &lx = r->lex;
    DebugCopy dbg{data};
    uint32_t p = 0;
    *consumed = 0;
    while (p < nb) {
        if (lx.next_state == ST_OCTETS) {
            const int res = octet_scan(r, data, nb, p, dbg);
            if (res < 0) {
                dbg.flush_quiet(r, p);
                *consumed = p;
                return false;
            }
            if (res == 1) {
                *consumed = p;
                return dbg.flush(r, p);
            }
            continue;
        }
        const unsigned b = data[p];
        // A pause already asked for (by the stream_start callback, before
        // the first byte) takes effect after one byte, as the general step
        // takes it.
        if (lx.utf8_need == 0 && lx.fast && !lx.pause_req) {
            bool fatal = false;
            const uint32_t fast = klp_lex_fast_run(r, data + p, nb - p, &fatal);
            if (fast) {
                p += fast;
                if (fatal) {
                    dbg.flush_quiet(r, p);
                    *consumed = p;
                    return false;
                }
                // The next pass goes to the octet scan.
                if (lx.next_state == ST_OCTETS) continue;
                if (lx.pause_req) {
                    *consumed = p;
                    return dbg.flush(r, p);
                }
                continue;
            }
            const uint32_t run = token_run(r, data + p, nb - p);
            if (run) {
                p += run;
                continue;
            }
            // Blanks are bulk-taken only in states whose table ignores them.
            if (klp_run_lut_ws[b] && klp_ws_accepting_state[lx.next_state]) {
                const uint32_t n = blank_run(lx, data + p, nb - p);
                if (n) {
                    p += n;
                    continue;
                }
            }
        }
        const bool ok = single_step(r, b);
        ++p;
        if (!ok) {
            dbg.flush_quiet(r, p);
            *consumed = p;
            return false;
        }
        if (lx.next_state == ST_OCTETS) continue;
        if (lx.pause_req) {
            *consumed = p;
            return dbg.flush(r, p);
        }
    }
    *consumed = nb;
    return dbg.flush(r, nb);
}

bool klp_lex_run(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    if (!emit_stream_start(r)) return false;
    klp_source_impl_t v = klpi::source_view(&lx.src);
    // Memory input is scanned in place. The advanced view is stored back before each window is
    // scanned.
    if (v.pull == klp_pull_mem) {
        // Memory is scanned in place, a window at a time.
        while (v.mem_left > 0) {
            bool over;
            const uint64_t n = cap_window(lx, std::min<uint64_t>(v.mem_left, KLP_MAX_WINDOW), &over);
            const unsigned char *p = v.mem_ptr;
            v.mem_ptr += n;
            v.mem_left -= n;
            klpi::source_store(&lx.src, v);
            lx.processed_bytes += n;
            // The allowed bytes are scanned before the size error is reported, so input up to the
            // cap is processed first.
            if (n && !scan_all(r, p, static_cast<uint32_t>(n))) return false;
            if (over) {
                report_file_too_long(r);
                return false;
            }
        }
        return klp_lex_eof(r);
    }
    for (;;) {
        uint32_t got = 0;
        const bool ok = v.pull(&lx.src, lx.pull_buf, KLP_PULL_BUFFER_SIZE, &got);
        // A count above the buffer size is treated like a read failure.
        if (!ok || got > KLP_PULL_BUFFER_SIZE) {
            klpi_lex_report_pos(r, KLP_ERR_READING_FROM_SOURCE_FD, column_for_input_error(lx), lx.processed_bytes);
            return false;
        }
        if (got == 0) break;
        bool over;
        const uint64_t n = cap_window(lx, got, &over);
        lx.processed_bytes += n;
        if (n && !scan_all(r, lx.pull_buf, static_cast<uint32_t>(n))) return false;
        if (over) {
            report_file_too_long(r);
            return false;
        }
        // The source view is read again after each window.
        v = klpi::source_view(&lx.src);
    }
    return klp_lex_eof(r);
}

// The current window (win_ptr, win_left) lives in the lexer, so a call after a pause resumes
// mid-window. win_over_cap defers the size error until the capped window is used up.
int klp_lex_feed_run(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    if (!lx.feed_begun) {
        lx.feed_begun = true;
        if (!emit_stream_start(r)) return -1;
    }
    for (;;) {
        if (lx.win_left == 0) {
            if (lx.win_over_cap) {
                report_file_too_long(r);
                return -1;
            }
            if (lx.feed_left == 0) return 0;
            // Input left over with the cap already reached is refused before an empty window is
            // formed.
            if (lx.max_file_size && lx.processed_bytes >= lx.max_file_size) {
                report_file_too_long(r);
                return -1;
            }
            bool over;
            const uint64_t n = cap_window(lx, std::min<uint64_t>(lx.feed_left, KLP_MAX_WINDOW), &over);
            lx.win_over_cap = over;
            lx.win_ptr = lx.feed_ptr;
            lx.win_left = static_cast<uint32_t>(n);
            lx.feed_ptr += n;
            lx.feed_left -= n;
            lx.processed_bytes += n;
            continue;
        }
        uint32_t used = 0;
        const bool ok = klp_lex_window(r, lx.win_ptr, lx.win_left, &used);
        lx.win_ptr += used;
        lx.win_left -= used;
        if (!ok) return -1;
        if (lx.pause_req) {
            lx.pause_req = false;
            return 1;
        }
    }
}

// Accepts the end only between statements, after a value, or in a comment. A pending UTF-8
// sequence and the first-comment version check may be recovered; the stream end event comes last.
bool klp_lex_eof(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    state_t s = lx.next_state;
    auto fail = [&](error_code_t code) {
        klpi_lex_report_pos(r, code, lx.column, lx.processed_bytes);
        return false;
    };
    if (s == ST_OCTETS) return fail(KLP_ERR_READ_COMPLETE_CHUNK_FAILED);
    if (s >= ST_RESYNC) {
        // Everything read since recovery began counts as skipped.
        lx.skipped_bytes += lx.text_bytes - lx.resync_start_bytes;
        return fail(KLP_ERR_INCOMPLETE_KLPX_STREAM);
    }
    const bool in_comment = s == ST_COMMENT_START || s == ST_COMMENT;
    const bool in_first_comment = s >= ST_FIRST_COMMENT && s <= ST_FIRST_COMMENT_EF_BB;
    if (!(s == ST_DOC_START || s == ST_TOP || s == ST_VALUE_DONE || in_comment || in_first_comment))
        return fail(KLP_ERR_INCOMPLETE_KLPX_STREAM);
    // Ending inside a comment is complete only if the comment followed a finished value, and no
    // struct may still be open.
    if ((in_comment && lx.last_state != ST_VALUE_DONE) || lx.struct_nesting_level > 0)
        return fail(KLP_ERR_INCOMPLETE_KLPX_STREAM);
    if (lx.utf8_need) {
        fail(KLP_ERR_INVALID_UTF8_BYTE);
        if (!lx.continue_on_error) return false;
        lx.utf8_need = 0;
        lx.recovery_count += 1;
        lx.skipped_bytes += 1;
        clear_error_position(r);
        // A pending sequence in a first-comment sub-state falls back to ST_FIRST_COMMENT so the
        // outro below still runs.
        if (in_first_comment) s = lx.next_state = ST_FIRST_COMMENT;
    }
    if (s == ST_FIRST_COMMENT) {
        // Cleared so a failing outro that stores no code falls back to
        // KLP_ERR_INVALID_SPEC_VERSION.
        r->val.last_error = KLP_ERR_NONE;
        if (!klp_action_first_comment_outro(r)) {
            const error_code_t code = r->val.last_error ? r->val.last_error : KLP_ERR_INVALID_SPEC_VERSION;
            fail(code);
            if (!(lx.continue_on_error && !lx.strict_version && code == KLP_ERR_INVALID_SPEC_VERSION)) return false;
            lx.recovery_count += 1;
            clear_error_position(r);
        }
    }
    // Cleared so a refusal of the stream end reports the code the callback stored.
    r->val.last_error = KLP_ERR_NONE;
    if (!klp_val_receive_event(r, KLPX_EV_STREAM_END)) return fail(r->val.last_error);
    return true;
}

void klp_lex_feed_attach(klpx_reader_s *r, const void *data, uint64_t len) {
    r->lex.feed_ptr = static_cast<const unsigned char *>(data);
    // A null pointer attaches no input whatever len says.
    r->lex.feed_left = data ? len : 0;
}

void klp_lex_pause(klpx_reader_s *r) { r->lex.pause_req = true; }

void klp_lex_abort_paused(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    // The offset is what was actually consumed: 1000 processed with 200 left in the window gives
    // 800. feed_ended makes scan_all stop after the pause.
    klpi_lex_report_pos(r, KLP_ERR_SCANNER_CALLBACK_FAILED, lx.column, lx.processed_bytes - lx.win_left);
    lx.pause_req = false;
    lx.feed_left = 0;
    lx.win_left = 0;
    lx.feed_ended = true;
}

bool klp_lex_feed_end(klpx_reader_s *r) {
    klpx_lexer_t &lx = r->lex;
    bool ok;
    // With no feed call before, stream start is still emitted, so empty input gets its start event
    // before the end checks.
    if (!lx.feed_begun) {
        lx.feed_begun = true;
        ok = emit_stream_start(r) && klp_lex_eof(r);
    } else {
        ok = klp_lex_eof(r);
    }
    // A pause asked for during the end events is dropped.
    lx.pause_req = false;
    return ok;
}

bool klp_lex_finalize(klpx_reader_s *r) { return klpi::finalize(r); }

}  // extern "C"
