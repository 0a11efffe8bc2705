// The window loop's fast path: the bytes of common tokens taken in one tight
// loop instead of one pass through the general step per byte. The state
// table stays the definition of the grammar: every byte's action is looked
// up in it. Actions that only collect token text or move the state are
// carried out here exactly as the action functions do (with runs of token
// text copied in bulk and plain string text scanned sixteen bytes at a
// time); actions that complete a token are called as the general step calls
// them, and their failures go through the same reporting and recovery. The
// loop stops at the first byte it does not own (an error in the table, a
// byte from 0x80 up outside a string, a token at its length limit, the text
// limit, an octet stream, a pause, recovery), leaving it to the general step.
//
// The general step counts each byte (text bytes, column, line) and
// remembers it; here the state, token length, column, line and previous
// byte are the lexer's own fields, updated in place, and only the text byte
// count is kept apart and written back before a failure is reported and at
// the end.
#include "klp_lex_inline.h"
#include "klp_val_internal.h"
#include "klp_val_statement.h"
#include "klp_val_typed_string.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <type_traits>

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

// Copies the run of bytes at q (at most n, ASCII only) that `lut` marks as
// taken by the state's copy action, under the room left in the token.
inline uint32_t copy_run(char *dst, const unsigned char *q, uint32_t n, const unsigned char *lut, uint32_t room,
                         bool stop_at_underscore = false) {
    if (n > room) n = room;
    uint32_t k = 0;
    while (k < n) {
        const unsigned c = q[k];
        if (c >= 0x80 || !lut[c] || (stop_at_underscore && c == '_')) break;
        dst[k] = static_cast<char>(c);
        ++k;
    }
    return k;
}

const char *keyword_text(uint8_t a, uint8_t &len) {
    switch (a) {
        case KLP_ACT_TF_UINT_DONE: len = 4; return "uint";
        case KLP_ACT_TF_SINT_DONE: len = 4; return "sint";
        case KLP_ACT_TF_UTF8_DONE: len = 4; return "utf8";
        case KLP_ACT_TF_BOOL_DONE: len = 4; return "bool";
        case KLP_ACT_TF_FLOAT_DONE: len = 5; return "float";
        default: len = 8; return "datetime";
    }
}

// Copies len bytes of token text from q, where at least `avail` bytes are
// readable, to dst, which has room for 16 bytes: a short run moves as one
// 16-byte block (the bytes past len are not part of the text).
inline __attribute__((always_inline)) void copy_token(char *dst, const unsigned char *q, uint32_t len, uint32_t avail) {
    if (len <= 16 && avail >= 16)
        std::memcpy(dst, q, 16);
    else
        std::memcpy(dst, q, len);
}

// Run tables of the statement path, derived once from the lexer's run
// tables: only bytes whose every effect the path knows are in them.
struct StatementLuts {
    unsigned char key[256];   // key bytes after the first (ASCII only)
    unsigned char key_first[256];  // a key's first byte (ASCII only), all zero unless
                                   // '=' after a key byte is value intro
    unsigned char type[256];  // annotation parameter bytes: 1 plain, 2 '_',
                              // 3 a byte from 0x80 up that may lead a UTF-8
                              // sequence, 0 not taken (brackets among them)
    bool decimal_runs;        // the number and fraction runs take '0'-'9' and nothing else
    bool own_targets;         // the statement actions set their next state themselves and
                              // are never the action of a line end
    bool words;               // in the value state 't' and 'f' start symbols whose runs take the
                              // rest of "true" and "false", and a ';' ends such a symbol
    uint8_t value[256];       // what a byte starts in the value state, for the whole-statement
                              // path: 1 a number, 2 a string, 3 a bool word (when `words`), 4 an
                              // annotation (only the key is taken then), 0 nothing it takes
    bool ints;                // in the value state '1'-'9' start a number that the integer
                              // state's run and decimal_run continue, '0' alone is a number,
                              // and a ';' ends either
    bool quick_between;       // after a ';' and after a '{' a line end is a blank and
                              // '.' starts a key
    bool typed_numbers;       // -?D+(.D*)? after an annotation, up to its ';', moves as
                              // scan_typed_number assumes (see there)
    bool zero_digits;         // a digit after a leading '0' goes on with the integer digits
    bool quote_ends[2];       // a '"' after a string's '"' (0) or after its text (1) only
                              // sets the state, to quote_state[0] or [1]
    state_t quote_state[2];
    bool structs;             // in the value state '{' opens a struct
};

bool table_words() {
    if (klp_after_state_idx_table[ST_VALUE][unsigned{'t'}] != KLP_ACT_SYMBOL_INTRO ||
        klp_after_state_idx_table[ST_VALUE][unsigned{'f'}] != KLP_ACT_SYMBOL_INTRO ||
        klp_after_state_idx_table[ST_SYMBOL][unsigned{';'}] != KLP_ACT_VALUE_OUTRO)
        return false;
    for (const char *w = "ruealse"; *w; ++w)
        if (!klp_run_lut_symbol[static_cast<unsigned char>(*w)]) return false;
    return true;
}

bool table_ints() {
    const auto &t = klp_after_state_idx_table;
    if (t[ST_VALUE][unsigned{'0'}] != KLP_ACT_ZERO_INTRO || t[ST_NUM_ZERO][unsigned{';'}] != KLP_ACT_VALUE_OUTRO ||
        t[ST_NUM_INT][unsigned{';'}] != KLP_ACT_VALUE_OUTRO)
        return false;
    for (unsigned c = 0; c < 256; ++c) {
        const bool digit = c >= '0' && c <= '9';
        if ((t[ST_NUM_INT][c] == KLP_ACT_COPY_NUMBER_BYTE) != digit || (klp_run_lut_number[c] != 0) != digit)
            return false;
        if (c >= '1' && c <= '9' && t[ST_VALUE][c] != KLP_ACT_COPY_NUMBER_BYTE) return false;
    }
    return true;
}

StatementLuts build_statement_luts() {
    klp_init_run_luts();
    StatementLuts l{};
    l.decimal_runs = true;
    l.own_targets = true;
    l.words = table_words();
    l.ints = table_ints();
    for (unsigned c = 0; c < 0x80; ++c) {
        const uint8_t a = klp_after_state_idx_table[ST_VALUE][c];
        if (a == KLP_ACT_NEG_NUMBER_INTRO || a == KLP_ACT_COPY_NUMBER_BYTE || a == KLP_ACT_ZERO_INTRO)
            l.value[c] = 1;
        else if (c == '"' && a == KLP_ACT_STRING_INTRO)
            l.value[c] = 2;
        else if ((c == 't' || c == 'f') && l.words)
            l.value[c] = 3;
        else if (c == '<' && a == KLP_ACT_TYPE_INTRO)
            l.value[c] = 4;
    }
    for (unsigned k = 0; k < 2; ++k) {
        const uint8_t qa = klp_after_state_idx_table[k ? ST_STRING : ST_STRING_START][unsigned{'"'}];
        l.quote_ends[k] = klp_action_is_set_state[qa];
        l.quote_state[k] = klp_action_target_state[qa];
    }
    l.quick_between = true;
    for (state_t st : {ST_VALUE_DONE, ST_STRUCT_OPEN})
        if (klp_after_state_idx_table[st][LF] != KLP_ACT_IGNORE_WHITESPACE ||
            klp_after_state_idx_table[st][unsigned{'.'}] != KLP_ACT_IDENTIFIER_INTRO)
            l.quick_between = false;
    for (uint8_t a : {KLP_ACT_VALUE_INTRO, KLP_ACT_VALUE_OUTRO, KLP_ACT_TYPE_OUTRO, KLP_ACT_STRUCT_INTRO,
                      KLP_ACT_STRUCT_OUTRO}) {
        if (klp_action_target_state[a] != 0) l.own_targets = false;
        for (state_t st = 0; st < KLP_STATE_COUNT; ++st)
            if (klp_after_state_idx_table[st][CR] == a || klp_after_state_idx_table[st][LF] == a)
                l.own_targets = false;
    }
    for (unsigned c = 0; c < 256; ++c) {
        const bool ascii = c < 0x80;
        l.key[c] = ascii && klp_run_lut_ident[c] ? 1 : 0;
        l.key_first[c] = ascii && klp_after_state_idx_table[ST_KEY_START][c] == KLP_ACT_COPY_IDENTIFIER_BYTE &&
                                 klp_after_state_idx_table[ST_KEY][unsigned{'='}] == KLP_ACT_VALUE_INTRO
                             ? 1
                             : 0;
        const bool bracket = c == '[' || c == ']' || c == '{' || c == '}';
        if (!klp_run_lut_type[c] || bracket)
            l.type[c] = 0;
        else
            l.type[c] = !ascii ? 3 : c == '_' ? 2 : 1;
        const bool digit = c >= '0' && c <= '9';
        if ((ascii && klp_run_lut_number[c]) != digit || (ascii && klp_run_lut_fraction[c]) != digit)
            l.decimal_runs = false;
    }
    // The actions of the bytes a plain number after an annotation takes,
    // from each state it passes.
    const uint8_t(*const t)[256] = klp_after_state_idx_table;
    bool ok = l.decimal_runs && t[ST_TYPED_VALUE][unsigned{'-'}] == KLP_ACT_NEG_NUMBER_INTRO;
    l.zero_digits = t[ST_NUM_ZERO][unsigned{'0'}] == KLP_ACT_COPY_NUMBER_BYTE;
    for (unsigned c = '0'; c <= '9'; ++c) {
        const uint8_t lead = c == '0' ? KLP_ACT_ZERO_INTRO : KLP_ACT_COPY_NUMBER_BYTE;
        ok = ok && t[ST_TYPED_VALUE][c] == lead && t[ST_NUM_MINUS][c] == lead &&
             t[ST_NUM_INT][c] == KLP_ACT_COPY_NUMBER_BYTE && t[ST_NUM_DOT][c] == KLP_ACT_COPY_FRACTION_BYTE &&
             t[ST_NUM_FRAC][c] == KLP_ACT_COPY_FRACTION_BYTE &&
             (t[ST_NUM_ZERO][c] == KLP_ACT_COPY_NUMBER_BYTE) == l.zero_digits;
    }
    for (state_t st : {ST_NUM_ZERO, ST_NUM_INT})
        ok = ok && t[st][unsigned{'.'}] == KLP_ACT_FRACTION_INTRO;
    for (state_t st : {ST_NUM_ZERO, ST_NUM_INT, ST_NUM_DOT, ST_NUM_FRAC})
        ok = ok && t[st][unsigned{';'}] == KLP_ACT_VALUE_OUTRO;
    l.typed_numbers = ok;
    l.structs = t[ST_VALUE][unsigned{'{'}] == KLP_ACT_STRUCT_INTRO;
    return l;
}

// Out of line: the statement loop calls it once per run, and its guard
// inlined there costs the loop more than the call.
[[gnu::noinline]] const StatementLuts &statement_luts() {
    static const StatementLuts luts = build_statement_luts();
    return luts;
}

// Length of the run of '0'-'9' at p, at most `avail` bytes, where `readable`
// (at least avail) bytes may be read: eight bytes at a time where the first
// byte in memory is the word's lowest (the carries and the byte count below
// rely on it), one at a time elsewhere.
inline __attribute__((always_inline)) uint32_t decimal_run(const unsigned char *p, uint32_t avail, uint32_t readable) {
    constexpr uint64_t HI = 0xF0F0F0F0F0F0F0F0ull, D = 0x3030303030303030ull, SIX = 0x0606060606060606ull;
    uint32_t k = 0;
    while (std::endian::native == std::endian::little && k < avail && k + 8 <= readable) {
        uint64_t x;
        std::memcpy(&x, p + k, 8);
        // A byte is a digit when its high nibble is 3 both as it is and with
        // 6 added; a carry out of a byte only follows a byte that is not one.
        const uint64_t m = ((x & HI) ^ D) | (((x + SIX) & HI) ^ D);
        if (m) {
            k += static_cast<uint32_t>(__builtin_ctzll(m)) >> 3;
            return k < avail ? k : avail;
        }
        k += 8;
    }
    while (k < avail && static_cast<unsigned>(p[k] - '0') < 10u) ++k;
    return k < avail ? k : avail;
}

// The length of the digits '0'-'9' at p, whose first byte c is one, where
// it is below avail (`readable` >= avail bytes readable), else at least
// avail; 1 when c is '0'. As 1 + decimal_run(p + 1, avail - 1, readable - 1)
// but for the cap, with the short runs of a plain number taken from one
// word where eight bytes are readable.
inline __attribute__((always_inline)) uint32_t plain_digits(const unsigned char *p, unsigned c, uint32_t avail,
                                                            uint32_t readable) {
    if (c == '0') return 1;
    if (std::endian::native == std::endian::little && readable >= 8) {
        constexpr uint64_t HI = 0xF0F0F0F0F0F0F0F0ull, D = 0x3030303030303030ull, SIX = 0x0606060606060606ull;
        uint64_t x;
        std::memcpy(&x, p, 8);
        const uint64_t m = ((x & HI) ^ D) | (((x + SIX) & HI) ^ D);
        if (m) {
            const uint32_t k = static_cast<uint32_t>(std::countr_zero(m)) >> 3;
            return k;
        }
    }
    return 1 + decimal_run(p + 1, avail - 1, readable - 1);
}

// Whether "true" (c 't') or "false" (c 'f') stands at p, where at least
// that many bytes are readable: compared a word at a time.
inline bool bool_word_at(const unsigned char *p, unsigned c) {
    uint32_t w, t, f;
    std::memcpy(&w, p, 4);
    std::memcpy(&t, "true", 4);
    std::memcpy(&f, "fals", 4);
    return c == 't' ? w == t : w == f && p[4] == 'e';
}

// A number -?D+(.D*)? whose first byte q[i] has the action a in state s,
// through the number states: where it ends, the state it leaves, where its
// integer digits end and whether it has a '.'. What follows is the caller's.
struct NumberScan {
    uint32_t end;
    state_t state;
    uint32_t int_end;
    bool dot;
};
inline __attribute__((always_inline)) NumberScan scan_number(const uint8_t (*table)[256], bool decimal_runs,
                                                             const unsigned char *q, uint32_t i, uint32_t lim,
                                                             uint32_t n, state_t s, uint8_t a) {
    uint32_t j = i;
    state_t t = s;
    uint8_t x = a;
    // The rest of a run of digits that `lut` takes.
    const auto run = [&](const unsigned char *lut) __attribute__((always_inline)) {
        if (decimal_runs)
            j += decimal_run(q + j, lim - j, n - j);
        else
            while (j < lim && q[j] < 0x80 && lut[q[j]]) ++j;
    };
    if (x == KLP_ACT_NEG_NUMBER_INTRO) {
        t = ST_NUM_MINUS;
        if (++j >= lim) return {j, t, j, false};
        x = table[t][q[j]];
    }
    if (x == KLP_ACT_ZERO_INTRO)
        t = ST_NUM_ZERO;
    else if (x == KLP_ACT_COPY_NUMBER_BYTE)
        t = ST_NUM_INT;
    else
        return {j, t, j, false};
    ++j;
    if (j < lim && table[t][q[j]] == KLP_ACT_COPY_NUMBER_BYTE) {
        t = ST_NUM_INT;
        ++j;
        run(klp_run_lut_number);
    }
    const uint32_t int_end = j;
    if (j >= lim || table[t][q[j]] != KLP_ACT_FRACTION_INTRO) return {j, t, int_end, false};
    t = ST_NUM_DOT;
    ++j;
    if (j < lim && table[t][q[j]] == KLP_ACT_COPY_FRACTION_BYTE) {
        t = ST_NUM_FRAC;
        ++j;
        run(klp_run_lut_fraction);
    }
    return {j, t, int_end, true};
}

// Length of the run of spaces at p (at least one; at most avail bytes),
// where `readable` (at least avail) bytes may be read: eight bytes at a time
// where the first byte in memory is the word's lowest.
inline uint32_t space_run(const unsigned char *p, uint32_t avail, uint32_t readable) {
    constexpr uint64_t spaces = 0x2020202020202020ull;
    uint32_t k = 0;
    while (std::endian::native == std::endian::little && k < avail && k + 8 <= readable) {
        uint64_t x;
        std::memcpy(&x, p + k, 8);
        x ^= spaces;
        if (x) {
            k += static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
            return k < avail ? k : avail;
        }
        k += 8;
    }
    while (k < avail && p[k] == ' ') ++k;
    return k < avail ? k : avail;
}

// The family keyword at w (at most left bytes), taken whole right after
// '<': its letters only move through the keyword states to its last one.
inline __attribute__((always_inline)) const char *family_keyword(const unsigned char *w, uint32_t left, uint8_t &len) {
    if (left < 4) return nullptr;
    switch (w[0]) {
        case 'u':
            if (std::memcmp(w, "uint", 4) == 0) return len = 4, "uint";
            if (std::memcmp(w, "utf8", 4) == 0) return len = 4, "utf8";
            return nullptr;
        case 's':
            if (std::memcmp(w, "sint", 4) == 0) return len = 4, "sint";
            return nullptr;
        case 'b':
            if (std::memcmp(w, "bool", 4) == 0) return len = 4, "bool";
            return nullptr;
        case 'f':
            if (left >= 5 && std::memcmp(w, "float", 5) == 0) return len = 5, "float";
            return nullptr;
        case 'd':
            if (left >= 8 && std::memcmp(w, "datetime", 8) == 0) return len = 8, "datetime";
            return nullptr;
        default:
            return nullptr;
    }
}

// The position of the first '>' among q[0..n), n when there is none:
// eight bytes at a time, then one by one.
inline __attribute__((always_inline)) uint32_t find_gt(const unsigned char *q, uint32_t n) {
    constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u, gts = ones * '>';
    uint32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        uint64_t x;
        std::memcpy(&x, q + k, 8);
        x ^= gts;
        const uint64_t z = (x - ones) & ~x & highs;
        if (z != 0) return k + static_cast<uint32_t>(__builtin_ctzll(z)) / 8;
    }
    for (; k < n; ++k)
        if (q[k] == '>') return k;
    return n;
}

// The memo's two slots (0..31) for a body of 4..63 bytes: the top five bits
// of the caches' key hash and the five below them.
inline uint64_t ann_memo_hash(const unsigned char *q, uint32_t len) {
    return klpi::val_cache_hash(reinterpret_cast<const char *>(q), len);
}
inline uint32_t ann_slot_1(uint64_t h) { return static_cast<uint32_t>(h >> 59); }
inline uint32_t ann_slot_2(uint64_t h) { return static_cast<uint32_t>(h >> 54) & 31u; }

inline bool ann_same(const char *a, const unsigned char *b, uint32_t len) {
    return klpi::val_same_key(a, reinterpret_cast<const char *>(b), len);
}

// A key for the statement path: klp_val_receive_key with the validator's
// shortest path inline.
inline __attribute__((always_inline)) bool statement_key(klpx_reader_s *r, const char *text, uint32_t len) {
    return klpi::val_plain_event_applies(r->val)
               ? klpi::val_deliver_plain_ready(r, KLPX_EV_ASSIGN_START, KLP_TOKEN_IDENTIFIER, text, len)
               : klp_val_receive_key(r, text, len);
}

// A plain number right before the ';' of its statement, as
// scan_typed_number found it: its bytes end at `end` (the ';'), the state
// its last byte leaves, its digits before any '.' as the accumulator takes
// them and whether it has a '.'; `taken` false when the bytes are left to
// the usual way.
struct typed_number {
    bool taken, overflow, dot;
    state_t state;
    uint32_t end;
    uint64_t acc;
};

// Right after an annotation, at p in state ST_TYPED_VALUE (`left` bytes of
// the text limit there, `avail` >= left readable): a plain decimal number
// -?D+(.D*)? and the ';' after it, when every byte is certain (the state
// table moves these bytes through the number states as checked once in
// StatementLuts::typed_numbers), with the integer digits accumulated as
// they are passed; `end` is then the offset of the ';' from p. Nothing
// changes here. Not where an array of this statement is open: a ';' there
// is an error the usual way reports. The caller knows that no array
// element is pending (the statement path checks it before the value).
[[gnu::always_inline]] inline typed_number scan_typed_number(const klpx_lexer_t &lx, const StatementLuts &luts,
                                                             const unsigned char *const p0, uint32_t avail,
                                                             uint32_t left) {
    typed_number num{};
    if (!luts.typed_numbers || left == 0 || lx.str_len != 0 || klpi::own_array_open(lx)) return num;
    const unsigned char *p = p0, *const end = p0 + left;
    if (*p == '-' && ++p == end) return num;
    const unsigned char *const digits = p;
    uint64_t acc = uint64_t{*p} - '0';
    if (acc > 9) return num;
    ++p;
    state_t t = ST_NUM_INT;
    bool overflow = false;
    if (acc == 0 && (!luts.zero_digits || p == end || uint64_t{*p} - '0' > 9)) {
        // A lone '0', or a leading one where it ends the integer digits.
        t = ST_NUM_ZERO;
    } else {
        // Nineteen digits always fit in 64 bits.
        const unsigned char *const fits_end = end - digits > 19 ? digits + 19 : end;
        for (uint64_t d; p != fits_end && (d = uint64_t{*p} - '0') <= 9; ++p) acc = acc * 10 + d;
        if (p == digits + 19 && p != end && uint64_t{*p} - '0' <= 9) {
            // Those past the nineteenth as the accumulator takes them.
            const unsigned char *const more = p;
            p += decimal_run(p, static_cast<uint32_t>(end - p), static_cast<uint32_t>(p0 + avail - p));
            klpi::val_accumulate_decimal_digits(more, static_cast<uint32_t>(p - more), acc, overflow);
        }
    }
    const bool dot = p != end && *p == '.';
    if (dot) {
        ++p;
        const uint32_t k = decimal_run(p, static_cast<uint32_t>(end - p), static_cast<uint32_t>(p0 + avail - p));
        t = k ? ST_NUM_FRAC : ST_NUM_DOT;
        p += k;
    }
    if (p == end || *p != ';' || static_cast<uint32_t>(p - p0) > lx.max_number_length) return num;
    num.taken = true;
    num.overflow = overflow;
    num.dot = dot;
    num.state = t;
    num.end = static_cast<uint32_t>(p - p0);
    num.acc = acc;
    return num;
}

// The text of the number at p that scan_typed_number took (len bytes,
// within the number length limit, of avail readable) as the token text,
// terminated: up to 32 bytes as two 16-byte blocks (the bytes past the
// text are not part of it).
[[gnu::always_inline]] inline void copy_typed_number(klpx_lexer_t &lx, const unsigned char *p, uint32_t avail,
                                                     uint32_t len) {
    char *const dst = lx.str_data;
    if (len <= 32 && avail >= 32) {
        std::memcpy(dst, p, 16);
        std::memcpy(dst + 16, p + 16, 16);
    } else {
        std::memcpy(dst, p, len);
    }
    dst[len] = 0;
}

// What linked_statement did: nothing with the number (the bytes go the
// usual way), the statement ended, the validator failed at the number
// (reported at the ';'), a pause was asked for, or the annotation failed;
// ended_plain: the statement ended as KLP_TYPED_DONE_PLAIN says.
// `next` counts from the byte after the '>' to the byte after the one
// reached (the ';'), 0 when the '>' was the last one.
struct typed_step {
    enum : uint32_t { not_taken, ended, failed, paused, type_failed, ended_plain } result;
    uint32_t next;
};

// The step of a typed statement taken whole with result res (KLP_TYPED_DONE
// or KLP_TYPED_DONE_PLAIN), its ';' at next - 1: a pause asked for first.
inline typed_step typed_end(const klpx_lexer_t &lx, klp_typed_statement_result res, uint32_t next) {
    if (lx.pause_req) return {typed_step::paused, next};
    return {res == KLP_TYPED_DONE_PLAIN ? typed_step::ended_plain : typed_step::ended, next};
}

// A plain string right after an annotation (q[i] is its '"', i below lim),
// up to the ';' of its statement, as the statement path's string case and
// value outro would take it: its text from q[i + 1] (len bytes of printable
// ASCII without '"' or '\', under the string length limit), the state its
// closing quote leaves and the position of the ';'; `taken` false when the
// bytes are left to the usual way. Only where no token text or inline unit
// is pending and no array of this statement is open.
struct typed_string {
    bool taken;
    state_t state;
    uint32_t len, end;
};
// What the state table does with such a string, found once (the tables are
// constant data): after an annotation '"' starts a string, from
// ST_STRING_START and ST_STRING a '"' sets the state `closed` holds (for an
// empty and for a longer string), and in it a ';' ends the value.
struct TypedStringTable {
    bool ok;
    state_t closed[2];
};
TypedStringTable build_typed_string_table() {
    const uint8_t(*const t)[256] = klp_after_state_idx_table;
    TypedStringTable out{};
    if (t[ST_TYPED_VALUE][unsigned{'"'}] != KLP_ACT_STRING_INTRO) return out;
    const state_t from[2] = {ST_STRING_START, ST_STRING};
    for (int k = 0; k < 2; ++k) {
        const uint8_t a = t[from[k]][unsigned{'"'}];
        if (!klp_action_is_set_state[a]) return out;
        out.closed[k] = static_cast<state_t>(klp_action_target_state[a]);
        if (t[out.closed[k]][unsigned{';'}] != KLP_ACT_VALUE_OUTRO) return out;
    }
    out.ok = true;
    return out;
}
const TypedStringTable typed_string_table = build_typed_string_table();

[[gnu::always_inline]] inline typed_string scan_typed_string(const klpx_lexer_t &lx, const unsigned char *q,
                                                             uint32_t lim, uint32_t i) {
    const TypedStringTable &table = typed_string_table;
    typed_string str{};
    if (!table.ok || (lx.str_len | lx.inline_unit_len | uint32_t{lx.in_array_element}) != 0 ||
        klpi::own_array_open(lx))
        return str;
    const uint32_t room = lx.max_string_length, avail = lim - i - 1 < room ? lim - i - 1 : room;
    const uint32_t len = plain_string_run(q + i + 1, avail);
    const uint32_t quote = i + 1 + len;
    if (quote + 1 >= lim || q[quote] != '"' || q[quote + 1] != ';') return str;
    str.taken = true;
    str.state = table.closed[len != 0];
    str.len = len;
    str.end = quote + 1;
    return str;
}

// linked_statement's way for a value that starts with '"' (q[i], i below
// lim): when the annotation's slot takes a plain string as it stands and
// scan_typed_string takes the string, the annotation's events, the string
// and its ';' in one step (klpi::val_typed_string_statement), what was done
// in `step` and the lexer's fields as type outro, the string's bytes and
// value outro leave them (after a refused data event, as the string's bytes
// leave them; after a failure of the annotation or a pause asked for during
// it, as linked_statement leaves them). False, with nothing changed, when
// the string goes the usual way. `hooked`: the read's on_verified takes type
// events through the reader's type hook.
template <bool hooked>
[[gnu::noinline]] bool linked_string_statement(klpx_reader_s *r, uint32_t slot, const char *body, uint32_t blen,
                                               const unsigned char *q, uint32_t n, uint32_t lim, uint32_t i,
                                               typed_step &step) {
    klpx_lexer_t &lx = r->lex;
    const typed_string str = scan_typed_string(lx, q, lim, i);
    if (!str.taken || !klpi::val_slot_takes_plain_string(r->val, slot)) return false;
    char *const text = lx.str_data;
    copy_token(text, q + i + 1, str.len, n - i - 1);
    text[str.len] = 0;
    const klp_typed_statement_result res =
        klpi::val_typed_string_statement<hooked ? klpi::val_type_route::hooked : klpi::val_type_route::unhooked>(
            r, slot, body, blen, text, str.len);
    if (res == KLP_TYPED_TYPE_FAILED) return step = {typed_step::type_failed, i}, true;
    lx.type_len = 0;
    if (res == KLP_TYPED_TYPE_PAUSED) {
        lx.token_type = KLP_TOKEN_NONE;
        lx.next_state = ST_TYPED_VALUE;
        lx.prev_byte = '>';
        return step = {typed_step::paused, i}, true;
    }
    // The quotes, the text and the ';'.
    lx.column += str.len + 3;
    if (res == KLP_TYPED_VALUE_FAILED) {
        lx.token_type = KLP_TOKEN_STRING;
        lx.str_len = static_cast<uint16_t>(str.len);
        lx.next_state = str.state;
        lx.prev_byte = '"';
        return step = {typed_step::failed, str.end + 1}, true;
    }
    lx.str_has_raw_escape = false;
    lx.token_type = KLP_TOKEN_NONE;
    klpi::statement_end(lx);
    lx.prev_byte = ';';
    step = typed_end(lx, res, str.end + 1);
    return true;
}

using ann_memo_entry = std::remove_reference_t<decltype(std::declval<klpx_lexer_t &>().ann_memo[0])>;

// At p, right after the '>' of an annotation whose body the memo entry `m`
// holds, with the validator cache slot the entry remembers ready for its
// prepared events (klpi::val_type_slot_ready), read in the state before the
// '>' (`avail` bytes readable at p, `left` of them in the text limit): the
// annotation's events and, when scan_typed_number takes the number after
// it, the number and its ';', in one call. The lexer's fields as type
// outro, the number's bytes and value outro leave them, each written once
// after the validator returned (nothing reads them in between); after a
// failure of the annotation, nothing changed (the caller leaves the lexer
// as type outro would); after a pause asked for during the annotation, as
// type outro leaves it. Out of line with six arguments: the statement
// loop's own registers stay as they are.
template <bool hooked>
[[gnu::noinline]] typed_step linked_statement(klpx_reader_s *r, const StatementLuts &luts, const ann_memo_entry &m,
                                              const unsigned char *p, uint32_t avail, uint32_t left) {
    klpx_lexer_t &lx = r->lex;
    const uint32_t slot = m.slot - 1u;
    const typed_number num = scan_typed_number(lx, luts, p, avail, left);
    if (!num.taken) {
        // A plain string, its positions counted from p as here.
        typed_step str;
        if (left != 0 && p[0] == '"' &&
            linked_string_statement<hooked>(r, slot, m.text, m.len, p, avail, left, 0, str))
            return str;
        if (!klp_val_receive_type_slot(r, slot, m.text, m.len)) return {typed_step::type_failed, 0};
    } else {
        const uint32_t len = num.end;
        copy_typed_number(lx, p, avail, len);
        const klp_typed_number_t args{{m.text, m.len}, {lx.str_data, len}, {num.acc, num.overflow, num.dot}};
        const klp_typed_statement_result res =
            (hooked ? klp_val_receive_typed_statement_hooked : klp_val_receive_typed_statement)(r, slot, &args);
        if (res == KLP_TYPED_DONE || res == KLP_TYPED_DONE_PLAIN) {
            // What the number's bytes, finalize and value outro leave (the
            // annotation's own fields are the same either way; the
            // validator set the flag of the number's '.' itself; no token
            // text was pending, as scan_typed_number asked).
            lx.type_len = 0;
            lx.str_has_raw_escape = false;
            lx.token_type = KLP_TOKEN_NONE;
            lx.column += len + 1;
            klpi::statement_end(lx);
            lx.prev_byte = ';';
            return typed_end(lx, res, len + 1);
        }
        if (res == KLP_TYPED_TYPE_FAILED) return {typed_step::type_failed, 0};
        if (res == KLP_TYPED_VALUE_FAILED) {
            // The number's bytes as the statement path takes them, before
            // its ';'.
            lx.type_len = 0;
            lx.token_type = KLP_TOKEN_NUMBER;
            lx.str_len = static_cast<uint16_t>(len);
            lx.column += len + 1;
            lx.prev_byte = static_cast<uint8_t>(lx.str_data[len - 1]);
            lx.next_state = num.state;
            return {typed_step::failed, len + 1};
        }
    }
    lx.type_len = 0;
    lx.token_type = KLP_TOKEN_NONE;
    lx.next_state = ST_TYPED_VALUE;
    lx.prev_byte = '>';
    return {lx.pause_req ? typed_step::paused : typed_step::not_taken, 0};
}

// klp_lex_fast_run for a read with event callbacks (`events`: on_verified
// set) or without, and for one whose on_verified takes type events through
// a type hook (`hooked`): each has its own copy, the statement path's steps
// decided for it.
template <bool events, bool hooked = false>
uint32_t fast_run(klpx_reader_s *r, const unsigned char *q, uint32_t n, bool *fatal) {
    klpx_lexer_t &lx = r->lex;
    *fatal = false;
    // The state, the token length and the position are the lexer's own
    // fields, updated in place; only the text byte count is kept apart.
    state_t &s = lx.next_state;
    if (s >= ST_RESYNC || s == ST_OCTETS) return 0;
    const uint8_t(*const table)[256] = klp_after_state_idx_table;
    const uint64_t tb0 = lx.text_bytes;
    const uint64_t text_left = lx.max_text_bytes - tb0;
    const uint32_t lim = text_left < n ? static_cast<uint32_t>(text_left) : n;
    char *const str = lx.str_data;
    uint16_t &str_len = lx.str_len;
    uint64_t &column = lx.column, &line = lx.line;
    uint8_t &prev = lx.prev_byte;
    uint32_t i = 0;

    // A struct's open or close event: the validator's shortest path inline,
    // else klp_val_receive_event.
    auto struct_event = [](klpx_reader_s *rr, klpx_event_t ev) __attribute__((always_inline)) {
        return klpi::val_struct_event(rr, ev);
    };

    // The text byte count as the general step leaves it after byte i - 1.
    auto sync = [&]() { lx.text_bytes = tb0 + i; };

    // Calls the action `a` for the byte b, which is already counted (i is
    // past it, its column is added, prev is the byte before it), as the
    // general step calls it. The actions called directly read neither the
    // byte nor the position fields on success, so only the token length and
    // the state are handed over before the call; a failure is reported with
    // every field as the general step has it. False when the scan stops
    // here: an error (*fatal set when it ended the read), an octet stream,
    // recovery or a pause; the fields are then written back.
    // A failed action: reported at byte b, read in state `before`.
    auto fail = [&](state_t before, unsigned b) __attribute__((noinline, cold)) {
        lx.byte = b;
        sync();
        const error_code_t code = r->val.last_error ? r->val.last_error : KLP_ERR_UNEXPECTED_INPUT_BYTE;
        if (!klpi_lex_step_failed(r, before, b, prev, code, false)) *fatal = true;
    };
    auto call = [&](uint8_t a, unsigned b) __attribute__((always_inline)) -> bool {
        bool ok;
        bool elements = false;  // the row's elements follow (klp_lex_array_fast.cpp)
        switch (a) {
            // The frequent ones called directly; they move the state only
            // when they succeed.
            case KLP_ACT_VALUE_INTRO: ok = klpi::value_intro(r); break;
            case KLP_ACT_VALUE_OUTRO: ok = klpi::value_outro(r); break;
            case KLP_ACT_TYPE_OUTRO: ok = klpi::type_outro(r); break;
            case KLP_ACT_NEW_ARRAY_VALUE:
            case KLP_ACT_ARRAY_INTRO:
                ok = a == KLP_ACT_ARRAY_INTRO ? klp_action_array_intro(r) : klp_action_new_array_value(r);
                // An element the array run may take: a number or a bool word.
                elements = ok && i < lim && (q[i] - 48u < 10u || q[i] == '-' || q[i] == 't' || q[i] == 'f');
                break;
            case KLP_ACT_ARRAY_OUTRO: ok = klp_action_array_outro(r); break;
            case KLP_ACT_STRUCT_INTRO: ok = klp_action_struct_intro(r); break;
            case KLP_ACT_STRUCT_OUTRO: ok = klp_action_struct_outro(r); break;
            default: {
                // Any other action may read the byte and the position, and
                // may move the state before it fails.
                const state_t before = s;
                lx.byte = b;
                sync();
                ok = klp_action_table[a](r);
                if (!ok) {
                    fail(before, b);
                    return false;
                }
                break;
            }
        }
        if (!ok) {
            // The token text stays as the action left it.
            fail(s, b);
            return false;
        }
        if (klp_action_target_state[a]) s = klp_action_target_state[a];
        if (b == CR) {
            line += 1;
            column = 0;
        } else if (b == LF) {
            column = 0;
            if (prev != CR) line += 1;
        }
        prev = b;
        if (s == ST_OCTETS || s >= ST_RESYNC || lx.pause_req) {
            lx.byte = b;
            sync();
            return false;
        }
        if (elements) {
            // The row's elements at once, with the fields as the window
            // loop's next call would start them.
            lx.byte = b;
            sync();
            bool stop = false;
            i += klp_lex_array_run(r, q + i, lim - i, &stop, fatal);
            if (stop) return false;
        }
        return true;
    };

    // `call` for the statement path's own actions (value intro and outro,
    // type outro, struct intro and outro; never at a line end): each sets
    // its next state itself and none of them leads into an octet stream or
    // recovery, so only a pause stops the scan after one that succeeded.
    // `known` is the pending token's kind when the path knows it (and has
    // stored it), KLP_TOKEN_NONE otherwise; `reset` tells value intro that
    // the validator's value state is as its hook leaves it.
    // After one of them, called for the byte b: a failure is reported, else
    // b becomes the previous byte and a pause stops the scan.
    auto settle = [&](bool ok, unsigned b) __attribute__((always_inline)) -> bool {
        if (!ok) {
            fail(s, b);
            return false;
        }
        prev = static_cast<uint8_t>(b);
        if (lx.pause_req) {
            lx.byte = b;
            sync();
            return false;
        }
        return true;
    };
    auto call_statement = [&](uint8_t a, unsigned b, token_type_t known,
                              bool reset = false) __attribute__((always_inline)) -> bool {
        bool ok;
        switch (a) {
            case KLP_ACT_VALUE_INTRO: ok = klpi::value_intro<statement_key>(r, known, reset); break;
            case KLP_ACT_VALUE_OUTRO: ok = klpi::value_outro(r, known); break;
            case KLP_ACT_TYPE_OUTRO: ok = klpi::type_outro(r); break;
            case KLP_ACT_STRUCT_INTRO: ok = klpi::struct_intro(r, struct_event); break;
            default: ok = klpi::struct_outro(r, struct_event); break;
        }
        return settle(ok, b);
    };

    // The statement path: from a byte that starts a key, whole statements of
    // the common shape `.key=` [`<family...>`] value `;` and the blanks after
    // them, with the token-completing actions called in the order the
    // general step calls them. Each token is taken only when every byte of
    // it is certain; at the first byte that is not, the scan goes on in the
    // loop below from the state reached so far. Returns 0 when nothing was
    // taken, 1 when the loop goes on at i, 2 when the scan stops (see call).
    // An annotation delivered from the validator's cache slot was refused
    // or failed: the lexer is left as type outro leaves it then (the text
    // in place and terminated, the state before the '>'), and the failure
    // is reported at the '>'.
    auto annotation_failed = [&](const char *text, uint32_t len, state_t before) __attribute__((noinline, cold)) {
        std::memcpy(lx.type_data, text, len);
        lx.type_data[len] = 0;
        lx.type_len = static_cast<uint8_t>(len);
        str[str_len] = 0;
        lx.inline_unit_data[lx.inline_unit_len] = 0;
        lx.token_type = KLP_TOKEN_TYPE;
        s = before;
        fail(s, '>');
    };
    // After the annotation whose body a memo entry holds was received: the
    // entry remembers the validator's cache slot for it, when that slot holds
    // exactly these bytes (no blanks were trimmed from their end) and goes
    // the prepared way (klpi::val_type_slot_ready; what it depends on
    // besides the slot, the callbacks and the declared version, stays the
    // same for the whole read, and the memo is emptied at every open).
    auto link_memo = [&](auto &m, uint32_t body) {
        const klpx_validator_t &v = r->val;
        const uint32_t at = v.tcache_last;
        if (at == 0 || m.len != body) return;
        const klp_type_cache_slot_t &slot = v.tcache[at - 1];
        if (slot.key_len != body || !ann_same(slot.key, reinterpret_cast<const unsigned char *>(m.text), body) ||
            !klpi::val_type_slot_ready(r, at - 1, v.tcache_stamp))
            return;
        m.slot = static_cast<uint8_t>(at);
        m.stamp = v.tcache_stamp;
    };
    const StatementLuts &luts = statement_luts();
    // The scan stops at q[i - 1] after linked_statement: a failure reported
    // there, or a pause.
    auto typed_number_stopped = [&](bool failed) __attribute__((noinline, cold)) {
        if (failed) return fail(s, q[i - 1]);
        lx.byte = q[i - 1];
        sync();
    };

    // A whole unannotated statement on the validator's shortest path, from
    // the value after its '=' (i there, before lim, on a byte that
    // plain_value marks; the key's key_len bytes at the token text, its
    // column counted, the other fields for key_taken to set): a plain
    // number that fits its inferred type, a string of plain ASCII text or a
    // bool word, then ';'. The key goes out as value intro delivers it, the
    // value and the ';' in one validator call, and the lexer's fields end as
    // the key, value intro, the value's bytes and value outro leave them,
    // also where a callback refuses or pauses. `reset` as for value intro;
    // `chained` in a run of such statements (see chain). Returns 1 when the
    // statement is not of that shape (nothing changed), 0 when it was taken
    // (i past the ';'), 2 when the scan stops (see call).
    // `value` while the reader's settings allow the path, else all zero.
    static constexpr uint8_t no_values[256] = {};
    const uint8_t *const plain_value = klpi::val_plain_statements_apply(r->val) ? luts.value : no_values;
    // Whether a struct's open may go the same way (plain_struct_open).
    const bool plain_structs = luts.structs && plain_value != no_values;
    // The most digits of a number the path takes without the number states.
    const uint32_t max_digits = lx.max_number_length < 19u ? lx.max_number_length : 19u;
    // Whether a pause was asked for by the events of the byte b, just taken:
    // the scan then stops after it.
    auto paused_after = [&](unsigned b) __attribute__((always_inline)) {
        if (!lx.pause_req) return false;
        lx.byte = b;
        sync();
        return true;
    };
    // The lexer's fields after a key of key_len bytes and its '=' (i past
    // it), as the statement path leaves them before value intro.
    auto key_taken = [&](uint32_t key_len) __attribute__((always_inline)) {
        prev = q[i - 2];
        str_len = static_cast<uint16_t>(key_len);
        lx.token_type = KLP_TOKEN_IDENTIFIER;
        s = ST_KEY;
    };
    // Value intro for the key of key_len bytes at the token text (its
    // column counted, i past its '='), when the reader's settings, the
    // pending texts and the unit in force let the key take the validator's
    // shortest path (the caller checked them): the key's event, the value
    // hooks (not run again with `reset`) and the lexer's part, as value
    // intro leaves them; `chained` as for plain_statement, and then only
    // the fields a chain moves are written. False when the scan stops: a
    // refusal (reported at the '=' with the lexer as value intro leaves it
    // when its key fails) or a pause asked for by the key's event.
    auto plain_key = [&](bool reset, bool chained, uint32_t key_len) __attribute__((always_inline)) -> bool {
        str[key_len] = 0;
        // Without event callbacks (then none at all where the statement path
        // applies) a key changes nothing.
        if constexpr (events) {
            if (!(chained ? klpi::val_deliver_key_after_plain(r, str, key_len)
                          : klpi::val_deliver_plain_ready(r, KLPX_EV_ASSIGN_START, KLP_TOKEN_IDENTIFIER, str,
                                                          key_len))) {
                key_taken(key_len);
                fail(s, '=');
                return false;
            }
        }
        // In a chain the raw-escape flag and the array fields that value
        // intro and outro set are as they leave them already (only blanks
        // came since the last ';' at this level): only the token kind, its
        // length and the state move, each written where it is seen.
        if (!chained) {
            lx.str_has_raw_escape = false;
            if (!reset) klp_val_value_reset_inline(r->val);
            klpi::value_intro_fields(lx);
        }
        prev = '=';
        if (lx.pause_req) {
            lx.str_has_raw_escape = false;
            klpi::value_intro_fields(lx);
            paused_after('=');
            return false;
        }
        return true;
    };
    // A struct's open or close event on the prepared struct record: for a '{' or '}'
    // whose statement path knows that the shortest path applies and that no
    // type is in force.
    auto plain_struct_event = [](klpx_reader_s *rr, klpx_event_t e) __attribute__((always_inline)) {
        if constexpr (events) return klpi::val_struct_event_plain(rr, e);
        // Without callbacks and per-field unit rules it changes nothing.
        return true;
    };
    // A struct opened right after its `.key=` (i past the '=', on the '{'),
    // when the key may take the validator's shortest path (the caller
    // checked it as for plain_statement): the key as plain_key delivers it,
    // then struct intro with its event on the prepared struct record (value
    // intro left no type and "no unit" in force). `chained` as for
    // plain_statement; value intro's token kind and state, which a chain
    // does not write, are the open's own on success and written on a
    // failure. False when the scan stops: a failure reported at the '{' with
    // the lexer as value intro leaves it, or a pause.
    auto plain_struct_open = [&](bool reset, bool chained, uint32_t key_len) __attribute__((always_inline)) -> bool {
        if (!plain_key(reset, chained, key_len)) return false;
        ++i;
        ++column;
        if (!klpi::struct_intro(r, plain_struct_event)) {
            if (chained) klpi::value_intro_fields(lx);
            fail(s, '{');
            return false;
        }
        prev = '{';
        return !paused_after('{');
    };

    auto plain_statement = [&](bool reset, bool chained, uint32_t key_len, uint8_t starts) __attribute__((always_inline)) -> int {
        const uint32_t v0 = i;
        const unsigned c = q[v0];
        klp_plain_value_e what;
        token_type_t kind;  // the token as the lexer would hold it at the ';'
        state_t t;          // the state the value leaves
        uint32_t text_at, len, end;
        if (starts == 4) {
            // An annotation: only the key, the rest goes the usual way.
            if (!plain_key(reset, chained, key_len)) return 2;
            if (chained) klpi::value_intro_fields(lx);
            return 3;
        }
        if (starts == 2) {
            const uint32_t room = lx.max_string_length;
            const uint32_t avail = lim - v0 - 1 < room ? lim - v0 - 1 : room;
            len = plain_string_run(q + v0 + 1, avail);
            end = v0 + 1 + len;
            if (end >= lim || q[end] != '"' || !luts.quote_ends[len != 0]) return 1;
            t = luts.quote_state[len != 0];
            ++end;
            what = KLP_PLAIN_STRING;
            kind = KLP_TOKEN_STRING;
            text_at = v0 + 1;
        } else if (starts == 3) {
            len = c == 't' ? 4 : 5;
            if (lim - v0 <= len || len > lx.max_symbol_length || !bool_word_at(q + v0, c)) return 1;
            t = ST_SYMBOL;
            end = v0 + len;
            what = c == 't' ? KLP_PLAIN_TRUE : KLP_PLAIN_FALSE;
            kind = KLP_TOKEN_SYMBOL;
            text_at = v0;
        } else if (luts.ints && c - '0' < 10u &&
                   (end = v0 + plain_digits(q + v0, c, lim - v0, n - v0)) < lim &&
                   q[end] == ';') {
            // Digits alone (the commonest number) without the states in
            // between: a '0' alone, or up to 19 digits from '1'-'9' (the
            // ';' after them checked with `ints`).
            len = end - v0;
            if (len > max_digits) return 1;
            t = c == '0' ? ST_NUM_ZERO : ST_NUM_INT;
            what = KLP_PLAIN_UINT;
            kind = KLP_TOKEN_NUMBER;
            text_at = v0;
            goto certain;
        } else {
            const NumberScan num = scan_number(table, luts.decimal_runs, q, v0, lim, n, ST_VALUE, table[ST_VALUE][c]);
            t = num.state;
            end = num.end;
            len = end - v0;
            const bool negative = c == '-';
            // Digits that always fit: 19 for uint and for a float's whole
            // part, 18 for sint.
            const uint32_t digits = num.int_end - v0 - (negative ? 1u : 0u);
            if (t == ST_NUM_MINUS || len > lx.max_number_length || digits > (negative && !num.dot ? 18u : 19u))
                return 1;
            what = num.dot ? KLP_PLAIN_FLOAT : negative ? KLP_PLAIN_SINT : KLP_PLAIN_UINT;
            kind = KLP_TOKEN_NUMBER;
            text_at = v0;
        }
        if (end >= lim || q[end] != ';' || table[t][unsigned{';'}] != KLP_ACT_VALUE_OUTRO) return 1;

    certain:
        if (!plain_key(reset, chained, key_len)) return 2;
        // The value's text, then value outro.
        copy_token(str, q + text_at, len, n - text_at);
        str[len] = 0;
        i = end + 1;
        column += end + 1 - v0;
        if (!klpi::val_plain_statement_value<events, hooked>(r, what, str, len)) {
            // As the value's bytes left the lexer before the ';' failed.
            str_len = static_cast<uint16_t>(len);
            lx.token_type = kind;
            s = t;
            prev = q[end - 1];
            fail(t, ';');
            return 2;
        }
        lx.token_type = KLP_TOKEN_NONE;
        if (chained) {
            str_len = 0;
            s = ST_VALUE_DONE;
        } else {
            klpi::statement_end(lx);
        }
        prev = ';';
        return paused_after(';') ? 2 : 0;
    };

    auto statements = [&]() __attribute__((always_inline)) -> int {
        const uint32_t max_key = lx.max_identifier_length;
        if (!luts.own_targets || max_key == 0) return 0;
        const unsigned char *const key_lut = luts.key;
        const unsigned char *const key_first = luts.key_first;
        int taken = 0;
        // The value state was reset by a value outro of this path, and
        // nothing since changed it (blanks, struct closes, their value
        // outros and the key in between do not).
        bool reset = false;
        // The struct level at which the last statement was taken whole by
        // plain_statement (or was a typed statement taken whole after a key
        // this path sent), while nothing but blanks followed it (-1 none):
        // at that level the validator's record and state are as that
        // statement left them, and so are the path's conditions. A struct
        // opened by plain_struct_open right after such a statement carries
        // the run into the struct, and its "};" carries it back out (the
        // struct events leave the record and the validator's state alone).
        // -2 while the key of the statement at hand went out by plain_key
        // and the path came from there straight to its annotation.
        int chain = -1;
        // The value's first byte and its action in the state reached.
        unsigned c;
        uint8_t a;
        for (;;) {
            token_type_t value_kind;
            // The key: its first byte as ST_KEY_START takes it, the rest as
            // the key run takes them, all under the length limit, then '='.
            const uint32_t left = lim - i;
            if (left < 3) return taken;
            if (!key_first[q[i + 1]]) return taken;
            const uint32_t key_cap = left - 2 < max_key ? left - 2 : max_key;
            const unsigned char *kp = q + i + 2;
            const unsigned char *const key_end = q + i + 1 + key_cap;
            while (kp < key_end && key_lut[*kp]) ++kp;
            const uint32_t key_len = static_cast<uint32_t>(kp - (q + i + 1));
            const uint32_t eq = i + 1 + key_len;
            if (q[eq] != '=') return taken;
            copy_token(str, q + i + 1, key_len, n - i - 1);
            column += key_len + 2;
            i = eq + 1;
            taken = 1;
            const uint8_t starts = i < lim ? plain_value[q[i]] : 0;
            if (starts != 0) {
                const bool chained = chain == lx.struct_nesting_level;
                if (chained || (!klpi::own_array_open(lx) && (lx.type_len | lx.inline_unit_len) == 0 &&
                                klpi::val_is_no_unit_constant(r->val.parsed_unit))) {
                    const int res = plain_statement(reset, chained, key_len, starts);
                    if (res == 2) return 2;
                    if (res == 3) {
                        // Value intro left the value state and no array
                        // element, and the '<' (below lim) starts the
                        // annotation there, as the table says.
                        chain = -2;
                        reset = false;
                        c = '<';
                        a = KLP_ACT_TYPE_INTRO;
                        goto annotation;
                    }
                    if (res == 0) {
                        reset = true;
                        chain = lx.struct_nesting_level;
                        goto between;
                    }
                }
            } else if (i < lim && q[i] == '{' && plain_structs) {
                // A struct's open, when the key may take the shortest path
                // as for plain_statement.
                const bool chained = chain == lx.struct_nesting_level;
                if (chained || (!klpi::own_array_open(lx) && (lx.type_len | lx.inline_unit_len) == 0 &&
                                klpi::val_is_no_unit_constant(r->val.parsed_unit))) {
                    if (!plain_struct_open(reset, chained, key_len)) return 2;
                    // The struct's first statement continues a chain only
                    // from a chained open: then all but the open's own
                    // fields (which the open writes) are as the chain's
                    // first statement left them.
                    reset = true;
                    chain = chained ? lx.struct_nesting_level : -1;
                    goto between;
                }
            }
            key_taken(key_len);
            chain = -1;
            if (!call_statement(KLP_ACT_VALUE_INTRO, '=', KLP_TOKEN_IDENTIFIER, reset)) return 2;
            reset = false;

        value:
            chain = -1;
            // The value's token kind: value intro has just ended any array
            // element, so plain kinds (not array ones) are certain.
            if (i >= lim || lx.in_array_element) return 1;
            c = q[i];
            // A byte from 0x80 up needs the UTF-8 check first.
            if (c >= 0x80) return 1;
            a = table[s][c];
        annotation:
            {
                switch (a) {
                    case KLP_ACT_TYPE_INTRO: {
                        ++i;
                        ++column;
                        // A body taken whole before: the same bytes up to
                        // the first '>' leave the same text, flags, state
                        // and columns (the tables are fixed). The fields
                        // the '<' sets (the token kind, the state, the
                        // flags, the previous byte) are written below, each
                        // once, by the way the body goes.
                        const uint32_t i0 = i;
                        const uint64_t column0 = column;
                        {
                            // First the entry taken after the one taken last,
                            // when the same bytes and a '>' stand here (its
                            // text holds no '>', so the first '>' is the one
                            // after it); else the entries of the body's hash.
                            ann_memo_entry *mp = nullptr;
                            if (const uint32_t last = lx.ann_memo_prev) {
                                if (const uint32_t at = lx.ann_memo[last - 1].next) {
                                    ann_memo_entry &e = lx.ann_memo[at - 1];
                                    const uint32_t len = e.len;
                                    if (len != 0 && len < lim - i && q[i + len] == '>' && ann_same(e.text, q + i, len))
                                        mp = &e;
                                }
                            }
                            if (!mp) {
                                const uint32_t scan = lim - i < 64 ? lim - i : 64;
                                const uint32_t body = find_gt(q + i, scan);
                                if (body >= 4 && body < scan) {
                                    const uint64_t h = ann_memo_hash(q + i, body);
                                    ann_memo_entry *e = &lx.ann_memo[ann_slot_1(h)];
                                    bool hit = e->len == body && ann_same(e->text, q + i, body);
                                    if (!hit) {
                                        e = &lx.ann_memo[ann_slot_2(h)];
                                        hit = e->len == body && ann_same(e->text, q + i, body);
                                    }
                                    if (hit) {
                                        mp = e;
                                        const auto at = static_cast<uint8_t>(e - lx.ann_memo + 1);
                                        if (const uint32_t last = lx.ann_memo_prev) lx.ann_memo[last - 1].next = at;
                                    }
                                }
                            }
                            if (mp) {
                                auto &m = *mp;
                                const uint32_t body = m.len;
                                // The flags of the body's separators and the end of a
                                // "float" keyword are read only while a body is taken
                                // byte by byte, and the '<' of the next one resets them.
                                lx.ann_memo_prev = static_cast<uint8_t>(mp - lx.ann_memo + 1);
                                i += body + 1;
                                column += m.cols + 1u;
                                if (m.slot != 0 && m.stamp == r->val.tcache_stamp) {
                                    // The validator's entry for these bytes, still in
                                    // place: its prepared events, with the memo's text,
                                    // and a plain number and its ';' after them, in one
                                    // call (linked_statement).
                                    const typed_step t = linked_statement<hooked>(r, luts, m, q + i, n - i, lim - i);
                                    i += t.next;
                                    switch (t.result) {
                                        case typed_step::not_taken: goto value;
                                        case typed_step::ended:
                                            reset = true;
                                            goto between;
                                        case typed_step::ended_plain:
                                            // Taken whole after a key that plain_key
                                            // sent: the reader's record is as that
                                            // key left it, and what the next key
                                            // relies on is as a statement
                                            // plain_statement took whole leaves it
                                            // (no array of its own open, no type or
                                            // inline unit pending, no type in force,
                                            // an empty accumulator, "no unit" in
                                            // force), so a run goes on from here.
                                            reset = true;
                                            chain = chain == -2 ? lx.struct_nesting_level : -1;
                                            goto between;
                                        case typed_step::type_failed:
                                            prev = q[i - 2];
                                            annotation_failed(m.text, body, static_cast<state_t>(m.state));
                                            return 2;
                                        default:
                                            typed_number_stopped(t.result == typed_step::failed);
                                            return 2;
                                    }
                                }
                                prev = q[i - 2];
                                std::memcpy(lx.type_data, m.text, 64);
                                lx.type_len = static_cast<uint8_t>(body);
                                s = static_cast<state_t>(m.state);
                                if (!call_statement(KLP_ACT_TYPE_OUTRO, '>', KLP_TOKEN_NONE)) return 2;
                                link_memo(m, body);
                                goto value;
                            }
                        }
                        lx.type_family_colon = false;
                        lx.type_param_ns = false;
                        lx.token_type = KLP_TOKEN_TYPE;
                        s = ST_TYPE_START;
                        prev = c;
                        uint8_t len = 0;
                        const char *word = family_keyword(q + i, lim - i, len);
                        if (!word) return 1;
                        if (len == 5) lx.type_kw_end = tb0 + i + 5;
                        std::memcpy(lx.type_data, word, len);
                        lx.type_len = len;
                        s = ST_TYPE_PARAMS;
                        i += len;
                        column += len;
                        prev = q[i - 1];
                        // Separators and parameter runs up to the '>'.
                        for (;;) {
                            if (i >= lim) return 1;
                            const unsigned d = q[i];
                            const uint8_t ta = table[s][d];
                            if (ta == KLP_ACT_COPY_TYPE_SEP_BYTE) {
                                // Outside brackets only (they change what a
                                // separator means).
                                // No bracket is ever taken here, so none is open.
                                if (lx.type_len >= 254) return 1;
                                klpi::note_type_separator(lx, d);
                                lx.type_data[lx.type_len++] = static_cast<char>(d);
                                s = ST_TYPE_PARAMS;
                                ++i;
                                ++column;
                                prev = d;
                                continue;
                            }
                            if (ta == KLP_ACT_COPY_TYPE_BYTE) {
                                // A parameter run: ASCII bytes and whole UTF-8
                                // sequences of the run table, under the
                                // annotation's length limit. A '_' right after
                                // "float" is left to the general step.
                                char *const td = lx.type_data;
                                uint32_t tl = lx.type_len;
                                const uint32_t room = 255u - tl;
                                const uint32_t avail = lim - i < room ? lim - i : room;
                                uint32_t k = 0, cols = 0;
                                while (k < avail) {
                                    const unsigned e = q[i + k];
                                    const unsigned kind = luts.type[e];
                                    if (kind == 1) {
                                        td[tl++] = static_cast<char>(e);
                                        ++k;
                                    } else if (kind == 2) {
                                        if (tl == 5 && std::memcmp(td, "float", 5) == 0) break;
                                        td[tl++] = static_cast<char>(e);
                                        ++k;
                                    } else if (kind == 3) {
                                        const uint32_t u = klpi::utf8_seq_in_lut(q + i + k, avail - k, klp_run_lut_type);
                                        if (u == 0) break;
                                        std::memcpy(td + tl, q + i + k, u);
                                        tl += u;
                                        k += u;
                                    } else {
                                        break;
                                    }
                                    ++cols;
                                }
                                if (k == 0) return 1;
                                lx.type_len = static_cast<uint8_t>(tl);
                                i += k;
                                column += cols;
                                prev = q[i - 1];
                                s = ST_TYPE_PARAM;
                                continue;
                            }
                            if (ta != KLP_ACT_TYPE_OUTRO) return 1;
                            ann_memo_entry *made = nullptr;
                            {
                                // Remembered when the text is the body's bytes
                                // as they stand and the body holds no '>'.
                                const uint32_t body = i - i0;
                                if (d == '>' && body >= 4 && body < 64 && lx.type_len == body &&
                                    std::memcmp(lx.type_data, q + i0, body) == 0 && find_gt(q + i0, body) == body &&
                                    column - column0 < 256) {
                                    // An empty one of its two slots, else
                                    // each in turn.
                                    const uint64_t h = ann_memo_hash(q + i0, body);
                                    auto &m1 = lx.ann_memo[ann_slot_1(h)];
                                    auto &m2 = lx.ann_memo[ann_slot_2(h)];
                                    auto &m = m1.len == 0                        ? m1
                                              : m2.len == 0                      ? m2
                                              : (++lx.ann_memo_turn & 1u) != 0u ? m1
                                                                                 : m2;
                                    m.len = static_cast<uint8_t>(body);
                                    m.state = static_cast<uint8_t>(s);
                                    m.cols = static_cast<uint8_t>(column - column0);
                                    std::memcpy(m.text, q + i0, body);
                                    m.text[body] = 0;
                                    m.slot = 0;
                                    made = &m;
                                    const auto at = static_cast<uint8_t>(&m - lx.ann_memo + 1);
                                    if (const uint32_t last = lx.ann_memo_prev) lx.ann_memo[last - 1].next = at;
                                    lx.ann_memo_prev = at;
                                }
                            }
                            ++i;
                            ++column;
                            if (!call_statement(ta, d, KLP_TOKEN_NONE)) return 2;
                            if (made) link_memo(*made, i - 1 - i0);
                            goto value;
                        }
                    }
                    case KLP_ACT_NEG_NUMBER_INTRO:
                    case KLP_ACT_COPY_NUMBER_BYTE:
                    case KLP_ACT_ZERO_INTRO: {
                        // -?D+(.D*)? through the number states; whatever
                        // follows is left to the loop below.
                        const NumberScan num = scan_number(table, luts.decimal_runs, q, i, lim, n, s, a);
                        const uint32_t j = num.end;
                        const state_t t = num.state;
                        const bool dot = num.dot;
                        const uint32_t len = j - i;
                        // Over the limit: the loop below stops at the same byte.
                        if (str_len + len > lx.max_number_length) return 1;
                        value_kind = KLP_TOKEN_NONE;
                        if (str_len == 0) lx.token_type = value_kind = KLP_TOKEN_NUMBER;
                        if (dot) r->val.acc_has_dot = true;
                        if (uint32_t{str_len} + 16u <= KLP_TOKEN_TEXT_SIZE)
                            copy_token(str + str_len, q + i, len, n - i);
                        else
                            std::memcpy(str + str_len, q + i, len);
                        str_len += len;
                        column += len;
                        i = j;
                        prev = q[i - 1];
                        s = t;
                        break;
                    }
                    case KLP_ACT_STRING_INTRO: {
                        // Plain text and the closing quote; anything else in
                        // the string is left to the loop below.
                        lx.token_type = value_kind = KLP_TOKEN_STRING;
                        s = ST_STRING_START;
                        ++i;
                        ++column;
                        prev = c;
                        const uint32_t room = lx.max_string_length > str_len ? lx.max_string_length - str_len : 0;
                        const uint32_t avail = lim - i < room ? lim - i : room;
                        const uint32_t k = plain_string_run(q + i, avail);
                        if (k) {
                            std::memcpy(str + str_len, q + i, k);
                            str_len += k;
                            i += k;
                            column += k;
                            prev = q[i - 1];
                            s = ST_STRING;
                        }
                        if (i >= lim || q[i] != '"') return 1;
                        const uint8_t qa = table[s][unsigned{'"'}];
                        if (!klp_action_is_set_state[qa]) return 1;
                        s = klp_action_target_state[qa];
                        ++i;
                        ++column;
                        prev = '"';
                        break;
                    }
                    case KLP_ACT_SYMBOL_INTRO: {
                        lx.token_type = value_kind = KLP_TOKEN_SYMBOL;
                        str[0] = static_cast<char>(c);
                        str_len = 1;
                        s = ST_SYMBOL;
                        ++i;
                        const uint32_t room = lx.max_symbol_length > 1u ? lx.max_symbol_length - 1u : 0u;
                        const uint32_t k = copy_run(str + 1, q + i, lim - i, klp_run_lut_symbol, room);
                        str_len += k;
                        i += k;
                        column += k + 1;
                        prev = q[i - 1];
                        break;
                    }
                    case KLP_ACT_STRUCT_INTRO:
                        ++i;
                        ++column;
                        if (!call_statement(a, c, KLP_TOKEN_NONE)) return 2;
                        // Value intro left the value state as the hooks
                        // leave it; the struct's open did not change it.
                        reset = true;
                        goto between;
                    default:
                        return 1;
                }
            }
            // The value ends at a ';'.
            if (i >= lim) return 1;
            {
                const unsigned c = q[i];
                if (table[s][c] != KLP_ACT_VALUE_OUTRO) return 1;
                ++i;
                ++column;
                if (!call_statement(KLP_ACT_VALUE_OUTRO, c, value_kind)) return 2;
                reset = true;
            }

        between:
            // Reached after a ';' or a '{' (neither a line end): most often
            // the next key follows at once or after one line end.
            if (i + 1 < lim && luts.quick_between) {
                unsigned c = q[i];
                if (c == LF) {
                    line += 1;
                    column = 0;
                    prev = LF;
                    c = q[++i];
                }
                if (c == '.') continue;
            }
            // Blanks, struct ends and the next key.
            while (i < lim) {
                const unsigned c = q[i];
                if (c >= 0x80) return 1;
                const uint8_t a = table[s][c];
                if (a == KLP_ACT_IGNORE_WHITESPACE) {
                    if (c == ' ') {
                        // An indentation: the run of spaces at once (blanks
                        // keep the state).
                        const uint32_t k = space_run(q + i, lim - i, n - i);
                        column += k;
                        prev = ' ';
                        i += k;
                        continue;
                    }
                    if (c == LF) {
                        column = 0;
                        if (prev != CR) line += 1;
                    } else if (c == CR) {
                        line += 1;
                        column = 0;
                    } else if (c == TAB) {
                        column = (column & ~uint64_t{3}) + 4;
                    } else {
                        column += 1;
                    }
                    prev = c;
                    ++i;
                    continue;
                }
                if (a == KLP_ACT_IDENTIFIER_INTRO) break;
                if (a != KLP_ACT_STRUCT_OUTRO || !klpi::no_token_pending(lx)) return 1;
                ++i;
                ++column;
                // Right after a statement taken whole at this level (blanks
                // since), the shortest path applies and no type is in force.
                const bool closes_chain = chain == lx.struct_nesting_level;
                if (closes_chain ? !settle(klpi::struct_outro(r, plain_struct_event), c)
                                 : !call_statement(a, c, KLP_TOKEN_NONE))
                    return 2;
                // Mostly "};": the value the struct was ends at once.
                if (i >= lim) return 1;
                const unsigned d = q[i];
                if (table[ST_STRUCT_CLOSED][d] != KLP_ACT_VALUE_OUTRO) return 1;
                ++i;
                ++column;
                // No event here, so no pause can have been asked for
                // (no_token_pending held at the '}' and still holds).
                if (!klpi::struct_value_outro(r, reset)) {
                    fail(s, d);
                    return 2;
                }
                prev = static_cast<uint8_t>(d);
                reset = true;
                // The chain goes on one level up: the struct's events left
                // the record as they found it, and the ';' left the lexer
                // as a statement of that level does (no array of its own
                // is open, or the ';' failed).
                chain = closes_chain ? lx.struct_nesting_level : -1;
                // Mostly a line end follows (the byte before is no CR).
                if (i + 1 < lim && q[i] == LF && luts.quick_between) {
                    line += 1;
                    column = 0;
                    prev = LF;
                    ++i;
                }
            }
            if (i >= lim) return 1;
        }
    };

    if (s - ST_ARRAY_FIRST <= ST_ARRAY_NEXT - ST_ARRAY_FIRST && lim > 0) {
        // A row's elements that are plain integers (klp_lex_array_fast.cpp).
        bool stop = false;
        i = klp_lex_array_run(r, q, lim, &stop, fatal);
        if (stop) return i;
    }
    while (i < lim) {
        if (s == ST_STRING || s == ST_STRING_START) {
            // A string's text: plain ASCII in bulk, well-formed UTF-8
            // sequences whole, all under the string's length limit.
            const uint32_t room = lx.max_string_length > str_len ? lx.max_string_length - str_len : 0;
            const uint32_t avail = lim - i < room ? lim - i : room;
            uint32_t k = 0;
            uint64_t cols = 0;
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
                column += cols;
                prev = q[i - 1];
                s = ST_STRING;
                continue;
            }
        }
        const unsigned b = q[i];
        if (b >= 0x80) break;
        const uint8_t a = table[s][b];
        if (a == KLP_ACT_ERROR) break;
        if (a == KLP_ACT_IDENTIFIER_INTRO) {
            const int res = statements();
            if (res == 2) return i;
            if (res == 1) continue;
        }
        // The byte is counted as the general step counts it.
        const uint64_t column_before = column;
        if (b == TAB)
            column = (column & ~uint64_t{3}) + 4;
        else
            column += 1;
        switch (a) {
            case KLP_ACT_IGNORE_WHITESPACE:
                break;
            case KLP_ACT_COMMENT_INTRO:
                lx.last_state = s;
                s = ST_COMMENT_START;
                break;
            case KLP_ACT_IDENTIFIER_INTRO:
                str_len = 0;
                lx.token_type = KLP_TOKEN_IDENTIFIER;
                s = ST_KEY_START;
                // The key's first letter and the rest of its run go on at once.
                if (i + 1 < lim && q[i + 1] < 0x80 && table[ST_KEY_START][q[i + 1]] == KLP_ACT_COPY_IDENTIFIER_BYTE &&
                    lx.max_identifier_length > 0) {
                    str[0] = static_cast<char>(q[i + 1]);
                    str_len = 1;
                    s = ST_KEY;
                    const uint32_t k = copy_run(str + 1, q + i + 2, lim - i - 2, klp_run_lut_ident,
                                                lx.max_identifier_length - 1u);
                    str_len += k;
                    i += k + 1;
                    column += k + 1;
                }
                break;
            case KLP_ACT_COPY_IDENTIFIER_BYTE: {
                if (str_len >= lx.max_identifier_length) goto refuse;
                str[str_len++] = static_cast<char>(b);
                s = ST_KEY;
                const uint32_t k = copy_run(str + str_len, q + i + 1, lim - i - 1, klp_run_lut_ident,
                                            lx.max_identifier_length - str_len);
                str_len += k;
                i += k;
                column += k;
                break;
            }
            case KLP_ACT_TYPE_INTRO: {
                lx.type_family_colon = false;
                lx.type_param_ns = false;
                lx.token_type = KLP_TOKEN_TYPE;
                s = ST_TYPE_START;
                // A family keyword right after '<' is taken whole: its letters
                // only move through the keyword states to its last one.
                uint8_t len = 0;
                const char *word = family_keyword(q + i + 1, lim - i - 1, len);
                if (word) {
                    if (len == 5) lx.type_kw_end = tb0 + i + 1 + 5;
                    std::memcpy(lx.type_data, word, len);
                    lx.type_len = len;
                    s = ST_TYPE_PARAMS;
                    i += len;
                    column += len;
                }
                break;
            }
            case KLP_ACT_COPY_TYPE_SEP_BYTE: {
                // ',' or ':' outside brackets: the separator, then the
                // parameter bytes after it.
                if (lx.type_len >= 254) goto refuse;
                for (uint32_t k = 0; k < lx.type_len; ++k) {
                    const char c = lx.type_data[k];
                    if (c == '[' || c == '{' || c == ']' || c == '}') goto refuse;
                }
                klpi::note_type_separator(lx, b);
                lx.type_data[lx.type_len++] = static_cast<char>(b);
                s = ST_TYPE_PARAMS;
                if (i + 1 < lim && q[i + 1] != '_' && q[i + 1] < 0x80 && klp_run_lut_type[q[i + 1]]) {
                    const uint32_t k = copy_run(lx.type_data + lx.type_len, q + i + 1, lim - i - 1, klp_run_lut_type,
                                                255u - lx.type_len, true);
                    lx.type_len = static_cast<uint8_t>(lx.type_len + k);
                    i += k;
                    column += k;
                    s = ST_TYPE_PARAM;
                }
                break;
            }
            case KLP_ACT_KW_ADVANCE:
                s = klp_kw_advance_state[s];
                break;
            case KLP_ACT_TF_UINT_DONE:
            case KLP_ACT_TF_SINT_DONE:
            case KLP_ACT_TF_UTF8_DONE:
            case KLP_ACT_TF_BOOL_DONE:
            case KLP_ACT_TF_FLOAT_DONE:
            case KLP_ACT_TF_DATETIME_DONE: {
                uint8_t len;
                const char *kw = keyword_text(a, len);
                if (a == KLP_ACT_TF_FLOAT_DONE) lx.type_kw_end = tb0 + i + 1;
                std::memcpy(lx.type_data, kw, len);
                lx.type_len = len;
                s = ST_TYPE_PARAMS;
                break;
            }
            case KLP_ACT_COPY_TYPE_BYTE: {
                // '_' may be refused after "float" (the general step decides).
                if (b == '_' || lx.type_len >= 255) goto refuse;
                lx.type_data[lx.type_len++] = static_cast<char>(b);
                s = ST_TYPE_PARAM;
                const uint32_t k = copy_run(lx.type_data + lx.type_len, q + i + 1, lim - i - 1, klp_run_lut_type,
                                            255u - lx.type_len, true);
                lx.type_len = static_cast<uint8_t>(lx.type_len + k);
                i += k;
                column += k;
                break;
            }
            case KLP_ACT_NEG_NUMBER_INTRO:
            case KLP_ACT_COPY_NUMBER_BYTE:
            case KLP_ACT_ZERO_INTRO:
            case KLP_ACT_FRACTION_INTRO:
            case KLP_ACT_FRACTION_NO_INT:
            case KLP_ACT_COPY_FRACTION_BYTE:
            case KLP_ACT_EXP_INTRO:
            case KLP_ACT_EXP_SIGN_INTRO:
            case KLP_ACT_COPY_EXP_BYTE: {
                if (str_len == 0) lx.token_type = lx.in_array_element ? KLP_TOKEN_ARR_NUMBER : KLP_TOKEN_NUMBER;
                if (str_len >= lx.max_number_length) goto refuse;
                str[str_len++] = static_cast<char>(b);
                const unsigned char *lut = nullptr;
                switch (a) {
                    case KLP_ACT_NEG_NUMBER_INTRO: s = ST_NUM_MINUS; break;
                    case KLP_ACT_COPY_NUMBER_BYTE: s = ST_NUM_INT, lut = klp_run_lut_number; break;
                    case KLP_ACT_ZERO_INTRO: s = ST_NUM_ZERO; break;
                    case KLP_ACT_FRACTION_INTRO: r->val.acc_has_dot = true, s = ST_NUM_DOT; break;
                    case KLP_ACT_FRACTION_NO_INT: r->val.acc_has_dot = true, s = ST_NUM_DOT_NO_INT; break;
                    case KLP_ACT_COPY_FRACTION_BYTE: s = ST_NUM_FRAC, lut = klp_run_lut_fraction; break;
                    case KLP_ACT_EXP_INTRO: r->val.acc_has_exp = true, s = ST_NUM_EXP_START; break;
                    case KLP_ACT_EXP_SIGN_INTRO: s = ST_NUM_EXP_SIGN; break;
                    default: s = ST_NUM_EXP, lut = klp_run_lut_exp; break;
                }
                if (lut) {
                    const uint32_t k =
                        copy_run(str + str_len, q + i + 1, lim - i - 1, lut, lx.max_number_length - str_len);
                    str_len += k;
                    i += k;
                    column += k;
                }
                break;
            }
            case KLP_ACT_STRING_INTRO:
                lx.token_type = lx.in_array_element ? KLP_TOKEN_ARR_STRING : KLP_TOKEN_STRING;
                s = ST_STRING_START;
                break;
            case KLP_ACT_ARR_STRING_INTRO:
                lx.token_type = KLP_TOKEN_ARR_STRING;
                s = ST_STRING_START;
                break;
            case KLP_ACT_SYMBOL_INTRO: {
                lx.token_type = KLP_TOKEN_SYMBOL;
                str[0] = static_cast<char>(b);
                str_len = 1;
                s = ST_SYMBOL;
                const uint32_t room = lx.max_symbol_length > 1u ? lx.max_symbol_length - 1u : 0u;
                const uint32_t k = copy_run(str + 1, q + i + 1, lim - i - 1, klp_run_lut_symbol, room);
                str_len += k;
                i += k;
                column += k;
                break;
            }
            default:
                if (klp_action_is_set_state[a]) {
                    if (klp_action_target_state[a] == ST_OCTETS) goto refuse;
                    s = klp_action_target_state[a];
                    break;
                }
                // An action that may complete a token, call the validator
                // or fail.
                ++i;
                if (!call(a, b)) return i;
                continue;
        }
        if (b == CR) {
            line += 1;
            column = 0;
        } else if (b == LF) {
            column = 0;
            if (prev != CR) line += 1;
        }
        ++i;
        prev = q[i - 1];
        continue;
    refuse:
        column = column_before;
        break;
    }
    if (i) {
        lx.byte = q[i - 1];
        sync();
    }
    return i;
}

}  // namespace

extern "C" uint32_t klp_lex_fast_run(klpx_reader_s *r, const unsigned char *q, uint32_t n, bool *fatal) {
    if (!r->val.on_verified) return fast_run<false>(r, q, n, fatal);
    if (r->val.type_events == KLP_TYPE_EVENTS_HOOKED) return fast_run<true, true>(r, q, n, fatal);
    return fast_run<true>(r, q, n, fatal);
}
