// The window loop's fast path: runs of bytes whose actions only collect
// token text or move the state, taken in one tight loop instead of one
// dispatch through the action table per byte. The state table stays the
// definition of the grammar: every byte's action is looked up in it, and the
// loop stops at the first byte whose action it does not carry out itself
// exactly as the action would, leaving that byte to the general step.
//
// Per byte the general step counts the byte (text bytes, column), runs the
// action and remembers the byte; for the bytes taken here (no tab, no line
// end, no pending UTF-8 sequence, under the text limit) that is all it does,
// so the counters are brought up to date once at the end.
#include "klp_lexer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char TAB = 0x09, LF = 0x0A, CR = 0x0D;

// Length of the run of plain string bytes at q (at most n): printable ASCII
// other than '"' and '\'. Sixteen bytes at a time where SSE2 is there.
inline uint32_t plain_string_run(const unsigned char *q, uint32_t n) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), del = _mm_set1_epi8(0x7F),
                  space = _mm_set1_epi8(0x20);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + i));
        // Bytes below 0x20 and from 0x80 up are both below 0x20 as signed bytes.
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmplt_epi8(v, space)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask) return i + static_cast<uint32_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    while (i < n) {
        const unsigned c = q[i];
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
        ++i;
    }
    return i;
}

}  // namespace

extern "C" uint32_t klp_lex_fast_run(klpx_reader_s *r, const unsigned char *q, uint32_t n) {
    klpx_lexer_t &lx = r->lex;
    state_t s = lx.next_state;
    if (s >= ST_RESYNC) return 0;
    const uint64_t text_left = lx.max_text_bytes - lx.text_bytes;
    const uint32_t lim = text_left < n ? static_cast<uint32_t>(text_left) : n;
    char *const str = lx.str_data;
    uint32_t str_len = lx.str_len;
    uint32_t i = 0;
    uint64_t cols = 0;
    while (i < lim) {
        if (s == ST_STRING || s == ST_STRING_START) {
            // A string's text: plain ASCII in bulk, well-formed UTF-8
            // sequences whole, all under the string's length limit.
            const uint32_t room = lx.max_string_length > str_len ? lx.max_string_length - str_len : 0;
            const uint32_t avail = lim - i < room ? lim - i : room;
            uint32_t k = 0;
            for (;;) {
                const uint32_t plain = plain_string_run(q + i + k, avail - k);
                cols += plain;
                k += plain;
                if (k == avail || q[i + k] < 0x80) break;
                const uint32_t len = klpi::utf8_seq_in_lut(q + i + k, avail - k, klp_run_lut_string);
                if (len == 0) break;
                cols += 1;
                k += len;
            }
            if (k) {
                std::memcpy(str + str_len, q + i, k);
                str_len += k;
                i += k;
                s = ST_STRING;
                continue;
            }
        }
        const unsigned b = q[i];
        if (b >= 0x80 || b == TAB || b == LF || b == CR) break;
        const uint8_t a = klp_after_state_idx_table[s][b];
        switch (a) {
            case KLP_ACT_IGNORE_WHITESPACE:
                ++i;
                ++cols;
                continue;
            case KLP_ACT_COMMENT_INTRO:
                lx.last_state = s;
                s = ST_COMMENT_START;
                break;
            case KLP_ACT_IDENTIFIER_INTRO:
                str_len = 0;
                lx.token_type = KLP_TOKEN_IDENTIFIER;
                s = ST_KEY_START;
                break;
            case KLP_ACT_COPY_IDENTIFIER_BYTE:
                if (str_len >= lx.max_identifier_length) goto done;
                str[str_len++] = static_cast<char>(b);
                s = ST_KEY;
                break;
            case KLP_ACT_TYPE_INTRO:
                lx.type_family_colon = false;
                lx.type_param_ns = false;
                lx.token_type = KLP_TOKEN_TYPE;
                s = ST_TYPE_START;
                break;
            case KLP_ACT_KW_ADVANCE:
                s = klp_kw_advance_state[s];
                break;
            case KLP_ACT_TF_UINT_DONE:
            case KLP_ACT_TF_SINT_DONE:
            case KLP_ACT_TF_UTF8_DONE:
            case KLP_ACT_TF_BOOL_DONE:
            case KLP_ACT_TF_FLOAT_DONE:
            case KLP_ACT_TF_DATETIME_DONE: {
                const char *kw = a == KLP_ACT_TF_UINT_DONE   ? "uint"
                                 : a == KLP_ACT_TF_SINT_DONE ? "sint"
                                 : a == KLP_ACT_TF_UTF8_DONE ? "utf8"
                                 : a == KLP_ACT_TF_BOOL_DONE ? "bool"
                                 : a == KLP_ACT_TF_FLOAT_DONE ? "float"
                                                              : "datetime";
                const uint8_t len = a == KLP_ACT_TF_FLOAT_DONE ? 5 : a == KLP_ACT_TF_DATETIME_DONE ? 8 : 4;
                if (a == KLP_ACT_TF_FLOAT_DONE) lx.type_kw_end = lx.text_bytes + i + 1;
                std::memcpy(lx.type_data, kw, len);
                lx.type_len = len;
                s = ST_TYPE_PARAMS;
                break;
            }
            case KLP_ACT_COPY_TYPE_BYTE:
                // '_' may be refused after "float" (the general step decides).
                if (b == '_' || lx.type_len >= 255) goto done;
                lx.type_data[lx.type_len++] = static_cast<char>(b);
                s = ST_TYPE_PARAM;
                break;
            case KLP_ACT_NEG_NUMBER_INTRO:
            case KLP_ACT_COPY_NUMBER_BYTE:
            case KLP_ACT_ZERO_INTRO:
            case KLP_ACT_FRACTION_INTRO:
            case KLP_ACT_FRACTION_NO_INT:
            case KLP_ACT_COPY_FRACTION_BYTE:
            case KLP_ACT_EXP_INTRO:
            case KLP_ACT_EXP_SIGN_INTRO:
            case KLP_ACT_COPY_EXP_BYTE:
                if (str_len == 0) lx.token_type = lx.in_array_element ? KLP_TOKEN_ARR_NUMBER : KLP_TOKEN_NUMBER;
                if (str_len >= lx.max_number_length) goto done;
                str[str_len++] = static_cast<char>(b);
                switch (a) {
                    case KLP_ACT_NEG_NUMBER_INTRO: s = ST_NUM_MINUS; break;
                    case KLP_ACT_COPY_NUMBER_BYTE: s = ST_NUM_INT; break;
                    case KLP_ACT_ZERO_INTRO: s = ST_NUM_ZERO; break;
                    case KLP_ACT_FRACTION_INTRO: r->val.acc_has_dot = true, s = ST_NUM_DOT; break;
                    case KLP_ACT_FRACTION_NO_INT: r->val.acc_has_dot = true, s = ST_NUM_DOT_NO_INT; break;
                    case KLP_ACT_COPY_FRACTION_BYTE: s = ST_NUM_FRAC; break;
                    case KLP_ACT_EXP_INTRO: r->val.acc_has_exp = true, s = ST_NUM_EXP_START; break;
                    case KLP_ACT_EXP_SIGN_INTRO: s = ST_NUM_EXP_SIGN; break;
                    default: s = ST_NUM_EXP; break;
                }
                break;
            case KLP_ACT_STRING_INTRO:
                lx.token_type = lx.in_array_element ? KLP_TOKEN_ARR_STRING : KLP_TOKEN_STRING;
                s = ST_STRING_START;
                break;
            case KLP_ACT_ARR_STRING_INTRO:
                lx.token_type = KLP_TOKEN_ARR_STRING;
                s = ST_STRING_START;
                break;
            case KLP_ACT_SYMBOL_INTRO:
                lx.token_type = KLP_TOKEN_SYMBOL;
                str[0] = static_cast<char>(b);
                str_len = 1;
                s = ST_SYMBOL;
                break;
            case KLP_ACT_COPY_SYMBOL_BYTE:
                if (str_len >= lx.max_symbol_length) goto done;
                str[str_len++] = static_cast<char>(b);
                s = ST_SYMBOL;
                break;
            default:
                if (!klp_action_is_set_state[a] || klp_action_target_state[a] == ST_OCTETS) goto done;
                s = klp_action_target_state[a];
                ++i;
                ++cols;
                continue;
        }
        if (klp_action_target_state[a]) s = klp_action_target_state[a];
        ++i;
        ++cols;
    }
done:
    if (i) {
        lx.str_len = static_cast<uint16_t>(str_len);
        lx.text_bytes += i;
        lx.column += cols;
        lx.byte = q[i - 1];
        lx.prev_byte = q[i - 1];
        lx.next_state = s;
    }
    return i;
}
