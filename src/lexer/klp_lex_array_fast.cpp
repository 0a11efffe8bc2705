// The array-element fast path: inside an array row, a run of plain decimal
// integers (-?D+) and bool words ("true", "false"), each ended by ',' (and
// the spaces after it) or by ']', is taken element by element in one loop,
// and a row closed by such an element and followed by "/[" leads into the
// next row. Each element has exactly the effects of the general step's
// number or symbol actions, klp_lex_finalize, the validator's receive and
// the ',' or ']' action (new_array_value, array_outro); each row change
// those of array_outro, array_dim_sep and array_intro. Every check that
// would fail after the element was delivered (the item limit, the row
// sizes) and every check the validator makes on the element are made
// first; an element whose outcome is not certain (a token limit, a type
// event, a range error, a unit check, anything but a digit run or one of
// the two words and its ',' or ']') is left whole to the general step. A
// callback's refusal is reported at the byte the general step reports it
// at, and a pause stops the run after the byte whose event asked for it.
#include "klp_lex_array_inline.h"

#include <bit>
#include <cstring>

namespace {

using klpi::val_array_kind;

// Kinds of elements read from the type the row restores after each ',',
// looked up once per sign and run.
struct restored_kinds {
    int8_t known[2] = {0, 0};  // 0 not looked up, 1 taken, -1 declined
    val_array_kind k[2];
};

// The digits at q (eight bytes readable) up to the first byte that is no
// digit: their count, and when it is 1..7 their value in acc (8 when all
// eight bytes are digits; acc is then not set).
inline uint32_t short_digit_run(const unsigned char *q, uint64_t &acc) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    const uint64_t x = w - 0x3030303030303030u;
    const uint64_t nd = (x | (x + 0x7676767676767676u)) & 0x8080808080808080u;
    if (nd == 0) return 8;
    const uint32_t digits = static_cast<uint32_t>(std::countr_zero(nd)) >> 3;
    if (digits == 0) return 0;
    uint64_t d = x << (8 * (8 - digits));
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFu;
    acc = (d * 10000 + (d >> 32)) & 0xFFFFFFFFu;
    return digits;
}

// The eight bytes at q less '0' each in x (a digit's value in each byte
// that holds a digit), and the high bit of each byte of them that is no
// digit (the lowest such byte ends the digits; none when all are).
inline uint64_t no_digits_at(const unsigned char *q, uint64_t &x) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    x = w - 0x3030303030303030u;
    return (x | (x + 0x7676767676767676u)) & 0x8080808080808080u;
}

// The element text (1 to 8 bytes at q, eight readable) into str with its
// NUL: the eight bytes at once, zeros from the NUL on (the ninth byte is
// the NUL of an eight-byte text, a sign and seven digits).
inline void copy_short_text(char *str, const unsigned char *q, uint32_t len) {
    uint64_t w;
    std::memcpy(&w, q, 8);
    w &= ~uint64_t{0} >> (64 - 8 * len);
    std::memcpy(str, &w, 8);
    str[8] = 0;
}

// The value of the digits at the start of x (each byte a digit's value,
// `digits` of them, 1..7, the lowest byte first).
inline uint64_t short_digits_value(uint64_t x, uint32_t digits) {
    uint64_t d = x << (8 * (8 - digits));
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFu;
    return (d * 10000 + (d >> 32)) & 0xFFFFFFFFu;
}

// The same for 1..4 digits in the low four bytes of x, in 32 bits: moved
// up to the top bytes, then pairs and the four bytes joined, each by one
// multiply (no lane's sum reaches the next lane).
inline uint32_t few_digits_value(uint32_t x, uint32_t digits) {
    uint32_t d = x << (32 - 8 * digits);
    d = ((d * (10 << 8 | 1)) >> 8) & 0x00FF00FFu;
    return (d * (100 << 16 | 1)) >> 16;
}

// The elements ended by ',' that the current row may still take: the item
// limit and the row size, checked after delivery by the general step.
inline uint64_t row_commas_left(const klpx_lexer_t &lx) {
    uint64_t left = lx.array_items >= lx.max_array_items ? 0 : lx.max_array_items - lx.array_items;
    if (lx.array_row_size != KLP_ROW_SIZE_UNKNOWN) {
        const uint64_t rest = lx.curr_row_size >= lx.array_row_size ? 0 : lx.array_row_size - lx.curr_row_size;
        if (rest < left) left = rest;
    }
    return left;
}

// Where the steady run of a row stopped.
enum steady_end { steady_other, steady_closed, steady_paused, steady_refused };

// The steady run's state, kept by the row's loop between its runs.
struct steady_state {
    uint32_t i;            // bytes taken
    uint64_t commas_left;  // elements ended by ',' the row may still take
    int live;              // the sign slot whose type is in force, -1 the row's own
    bool no_unit;          // parsed_unit is the "no unit" constant
    state_t fail_state;    // steady_refused: the state the error is reported in
};

// "/[" as two bytes read at once (little-endian).
constexpr uint16_t kRowsSep = uint16_t{'/'} | uint16_t{'['} << 8;

// Elements handed to a row hook at most at once.
constexpr uint32_t kRowBatch = 64;

// x with A, else y.
template <bool A, class X, class Y>
constexpr auto &pick(X &x, Y &y) {
    if constexpr (A)
        return x;
    else
        return y;
}

// The element text at q + at (len bytes, eight readable) with its NUL, in
// the lexer's token text str.
inline void set_text_at(char *str, const unsigned char *q, uint32_t at, uint32_t len) {
    std::memcpy(str, q + at, 8);
    str[len] = 0;
}

// Where a steady run goes on after a batch was handed over: how it ends
// (steady_refused: the data event of the element ending at i - 2, len bytes
// long, was refused, which the run then reports), and the run's place.
struct handed {
    steady_end end;
    uint32_t i;
    uint64_t commas_left;
    uint32_t len;
};

// The hand-over of a batch of `count` elements to a row hook that took k of
// them (and refused the next one when `no`), the run at i with commas_left:
// the elements not taken delivered one by one. steady_other: every element
// delivered. Else the run stops as it would have one by one: after the
// element whose event asked for a pause (steady_paused) or at the element
// refused (steady_refused), the elements after it untaken. (Apart from the
// run, which hands over whole batches in line.)
[[gnu::noinline]] handed hand_over_rest(klpx_reader_s *r, const unsigned char *q, const klp_row_item_t *batch,
                                        uint32_t count, uint32_t k, bool no, uint32_t i, uint64_t commas_left) {
    klpx_lexer_t &lx = r->lex;
    klpx_validator_t &v = r->val;
    klpx_data_t &d = v.arr_rec;
    if (k > count) k = count;
    // A hook that took every element refused none.
    if (k == count) no = false;
    bool pause = false;
    for (; !no && k < count; ++k) {
        const klp_row_item_t &e = batch[k];
        set_text_at(r->lex.str_data, q, e.at, e.len);
        d.length = e.len;
        if (!v.on_verified(v.userdata, KLPX_EV_DATA, &d)) {
            no = true;
            break;
        }
        // (A pause asked for by a row's last element is taken after the
        // row's end.)
        if (lx.pause_req && q[e.at + e.len] == ',') {
            pause = true;
            ++k;
            break;
        }
    }
    if (!no && !pause) {
        const klp_row_item_t &e = batch[count - 1];
        set_text_at(r->lex.str_data, q, e.at, e.len);
        d.length = e.len;
        return {steady_other, i, commas_left, 0};
    }
    // Back to the element the run stops at: each one before it was
    // ended by ','. The counts before batch[0]: count_ahead took those
    // of all the batch but an element ended by ']'.
    const uint32_t counted = count - (q[batch[count - 1].at + batch[count - 1].len] == ']' ? 1 : 0);
    const uint64_t items0 = lx.array_items - counted, curr0 = lx.curr_row_size - counted,
                   commas0 = commas_left + counted;
    const klp_row_item_t &e = batch[no ? k : k - 1];
    i = e.at + e.len + 1;
    lx.array_items = items0 + k;
    lx.curr_row_size = curr0 + k;
    commas_left = commas0 - k;
    lx.next_state = ST_ARRAY_NEXT;
    set_text_at(r->lex.str_data, q, e.at, e.len);
    d.length = e.len;
    return {no ? steady_refused : steady_paused, i, commas_left, e.len};
}

// The reader's place at the start of each row a batch for a rows hook
// turned into: the index of the row's first element in the batch and the
// item count there. Where the batch's first turn is, also the counts, row
// length, frame row length and state of the batch's first row at the
// batch's start (turns change them).
struct row_mark {
    uint32_t first;
    uint64_t items;
};
struct batch_start {
    uint64_t items, curr, row_size, dim;
    state_t state;
};

// Where a steady run goes on after a rows hook took fewer events than all
// of its batch: as for hand_over_rest, and with steady_other whether a
// turn follows the row closed by the element ending at i - 1 (turning),
// how many of its three events the hook took (turned) and whether it
// refused the next (turn_refused).
struct rows_handed {
    handed h;
    bool turn_refused, row_known, replay;
    uint32_t turned;
};

// The hand-over of a batch of `count` elements, `turns` of them followed by
// a turn (marks[0..turns) the rows after them, `start` the first row's
// place), to a rows hook that took k events (and refused the next one when
// `no`): the reader back at the place where the hook stopped, in the row it
// stopped in. Stopped before an element: the element delivered here (unless
// refused), and the run goes on after it. Stopped within an element's turn,
// or after an element delivered here that ends its row: the run goes on
// with the row's end (replay), the turn's events the hook took left out.
[[gnu::noinline]] rows_handed hand_over_rows_rest(klpx_reader_s *r, const unsigned char *q, const klp_row_item_t *batch,
                                                  uint32_t count, const row_mark *marks, uint32_t turns,
                                                  const batch_start &start, uint32_t k, bool no) {
    klpx_lexer_t &lx = r->lex;
    klpx_validator_t &v = r->val;
    klpx_data_t &d = v.arr_rec;
    // The element j the hook stopped at, before its data event (t < 0) or
    // after it and t events of its turn.
    uint32_t j = 0, ev = 0;
    int t = -1;
    for (; j < count && ev != k; ++j) {
        ++ev;
        if (batch[j].turn) {
            if (k < ev + 3) {
                t = static_cast<int>(k - ev);
                break;
            }
            ev += 3;
        }
    }
    // (The hook took fewer events than the batch holds: j < count.)
    // The row holding j, its first element and its counts there.
    uint32_t m = 0;
    while (m < turns && marks[m].first <= j) ++m;
    const uint32_t first = m == 0 ? 0 : marks[m - 1].first;
    const uint64_t commas = j - first;
    lx.array_items = (m == 0 ? start.items : marks[m - 1].items) + commas;
    lx.curr_row_size = (m == 0 ? start.curr : 1) + commas;
    if (m == 0) {
        // Back before the batch's first turn.
        lx.array_row_size = start.row_size;
        lx.arr_frames[lx.array_nesting_level - 1].dim_row_size = start.dim;
    }
    lx.next_state = commas != 0 ? ST_ARRAY_NEXT : m == 0 ? start.state : ST_ARRAY_FIRST;
    const klp_row_item_t &e = batch[j];
    const uint32_t i = e.at + e.len + 1;
    const bool closes = q[i - 1] == ']';
    set_text_at(lx.str_data, q, e.at, e.len);
    d.length = e.len;
    rows_handed out{};
    out.h = {steady_other, i, row_commas_left(lx), e.len};
    out.row_known = lx.array_row_size != KLP_ROW_SIZE_UNKNOWN;
    if (t < 0 && (no || !v.on_verified(v.userdata, KLPX_EV_DATA, &d))) {
        out.h.end = steady_refused;
        return out;
    }
    if (closes) {
        // Its row's end comes next. (A pause asked for by a row's last
        // element is taken after the row's end.)
        out.replay = true;
        out.turned = t < 0 ? 0 : static_cast<uint32_t>(t);
        out.turn_refused = no;
        return out;
    }
    lx.array_items += 1;
    lx.curr_row_size += 1;
    lx.next_state = ST_ARRAY_NEXT;
    out.h.commas_left -= 1;
    if (lx.pause_req) out.h.end = steady_paused;
    return out;
}

// A steady run with a row hook as its plain loop (plain_elements) takes
// and leaves it: the place, and what the loop reads only for a turn.
struct plain_run {
    uint32_t i;            // bytes taken
    uint32_t held;         // elements in the batch
    uint32_t ahead;        // of them ended by ',', not counted yet
    uint32_t turns_held;   // (Spans) turns in the batch
    uint64_t commas_left;  // elements ended by ',' the row may still take
    uint32_t n;            // bytes readable
    bool turn;             // rows may turn here (see plain_elements)
    int live;              // steady_elements' `live`
    klpx_lexer_t *lx;
    row_mark *marks;
    batch_start *start;
    // What steady_elements reads to set the type of an element's sign.
    klpx_validator_t *v;
    steady_state *st;
    const int64_t *lim;
    const bool *sets;
    const val_array_kind *kinds;
};

// An element of sign `slot` with this magnitude, past the loop's limit for
// its sign (most[slot]): where that limit was -1 only because the sign's
// type is to be set first (and its own limit takes the element), the type
// set as steady_elements sets it and the limits of both signs made anew.
// Whether the element is taken so.
[[gnu::noinline]] bool plain_retype(plain_run &run, int64_t most[2], int slot, uint64_t magnitude) {
    if (run.live == slot || !run.sets[slot] || static_cast<int64_t>(magnitude) > run.lim[slot]) return false;
    klpi::val_array_set_type(*run.v, run.kinds[slot], run.st->no_unit);
    run.st->no_unit = true;
    run.live = slot;
    most[slot] = run.lim[slot];
    // (While the run is hooked only one sign's type is inferred, so the
    // other's limit stays what it was; made anew as steady_elements does.)
    most[1 - slot] = run.sets[1 - slot] ? -1 : run.lim[1 - slot];
    return true;
}

// The elements of a steady run with a row hook in the common case, in a
// loop of its own whose values stay in registers: each one a sign and one
// to seven digits, within most[slot] (-1: the sign is not taken here, or
// its type is to be set first, which plain_retype does),
// ended by ',' (the spaces after it taken too) or, with `turn` (a rows
// hook, a turn taken into the batch last, nothing delivered since, the
// row's length known), by a row's ']' followed by "/[", whose turn is taken
// the same way as there. Goes into the batch as the element step of
// steady_elements would put it, never filling the batch, and stops before
// any element that step would treat otherwise, so that it takes that one.
// How many elements were taken.
template <bool Magnitudes, bool Spans>
[[gnu::always_inline]] inline uint32_t plain_elements(const unsigned char *q, int64_t most[2], klp_row_item_t *batch,
                                                      plain_run &run) {
    constexpr int64_t short_max = 9999999;
    // Ten bytes readable at i: a sign, the eight bytes after it and the
    // byte after the digits (the loop's only bound check).
    if (run.n < 10 || run.held >= kRowBatch - 1) return 0;
    const uint32_t last = run.n - 10;
    uint32_t i = run.i, held = run.held;
    const uint32_t held0 = held;
    // The counts go with the elements of the current row in the batch,
    // those from `row` on: run.ahead and run.commas_left hold for `row`,
    // and the row takes elements ended by ',' up to `stop` (the batch is
    // never filled here).
    uint32_t row = held;
    auto comma_stop = [&] {
        const uint32_t most_held = kRowBatch - 1;
        return run.commas_left < most_held - row ? row + static_cast<uint32_t>(run.commas_left) : most_held;
    };
    uint32_t stop = comma_stop();
    // The batch's next element: the one at i, p its end, `turn` whether a
    // turn follows it.
    auto put = [&](uint64_t magnitude, uint32_t p, bool negative, bool turn) __attribute__((always_inline)) {
        klp_row_item_t &e = batch[held++];
        e.magnitude = Magnitudes ? magnitude : 0;
        e.at = i;
        e.len = static_cast<uint16_t>(p - i);
        e.negative = negative;
        if constexpr (Spans) e.turn = turn;
    };
    while (i <= last) {
        const bool negative = q[i] == '-';
        const uint32_t first = i + (negative ? 1 : 0);
        uint64_t x;
        const uint64_t nd = no_digits_at(q + first, x);
        if (nd == 0) break;
        const uint32_t digits = static_cast<uint32_t>(std::countr_zero(nd)) >> 3;
        if (digits == 0) break;
        const int slot = negative ? 1 : 0;
        const int64_t limit = most[slot];
        // (A sign not taken here, or whose type is to be set first, has the
        // limit -1.)
        uint64_t magnitude = 0;
        if (Magnitudes || limit < short_max)
            magnitude = digits <= 4 ? few_digits_value(static_cast<uint32_t>(x), digits) : short_digits_value(x, digits);
        const uint32_t p = first + digits;
        const unsigned term = q[p];
        if (term == ',') [[likely]] {
            if (held == stop) break;
            if (static_cast<int64_t>(magnitude) > limit) [[unlikely]]
                if (!plain_retype(run, most, slot, magnitude)) break;
            put(magnitude, p, negative, false);
            i = p + 1;
            if (q[i] == ' ') [[unlikely]] {
                do ++i;
                while (i < run.n && q[i] == ' ');
            }
            continue;
        }
        if constexpr (!Spans) {
            break;
        } else {
            const uint32_t next = p + 1;
            uint16_t sep;
            if (term != ']' || !run.turn || held == kRowBatch - 1 || run.n - next < 2 ||
                (std::memcpy(&sep, q + next, 2), sep != kRowsSep))
                break;
            klpx_lexer_t &lx = *run.lx;
            const uint64_t ahead = run.ahead + (held - row);
            const uint64_t items = lx.array_items + ahead;
            if (lx.array_row_size != lx.curr_row_size + ahead || items >= lx.max_array_items) break;
            if (static_cast<int64_t>(magnitude) > limit && !plain_retype(run, most, slot, magnitude)) break;
            put(magnitude, p, negative, true);
            if (run.turns_held == 0)
                *run.start = {lx.array_items, lx.curr_row_size, lx.array_row_size,
                              lx.arr_frames[lx.array_nesting_level - 1].dim_row_size, lx.next_state};
            lx.array_items = items + 1;
            lx.curr_row_size = 1;
            lx.next_state = ST_ARRAY_FIRST;
            run.marks[run.turns_held++] = {held, lx.array_items};
            i = next + 2;
            row = held;
            run.ahead = 0;
            // (row_commas_left in the next row: its length known, one
            // element counted, the item limit not passed.)
            const uint64_t left = lx.max_array_items - lx.array_items, rest = lx.array_row_size - 1;
            run.commas_left = rest < left ? rest : left;
            stop = comma_stop();
        }
    }
    run.ahead += held - row;
    run.commas_left -= held - row;
    run.i = i;
    run.held = held;
    return held - held0;
}

// The steady run of a row (little-endian machines only): elements ended by
// ',' or by the row's ']', each a sign and one to seven digits, of a sign
// whose kind was looked up and whose record is held, take only what changes
// from one to the next (the type when the sign changes, the text, the
// counts). lim[slot] is the largest value a short element of that sign may
// have, -1 when such an element is not taken here; sets[slot] whether its
// type comes from the inferred one. With `turns` a row closed here and
// followed by "/[" is left for the next one, whose elements start from the
// same kinds and records. Anything else is left to the element step. Out
// of line, so that the few values the loop keeps stay in registers across
// the callbacks. `Hooked`: the elements go to the validator's row hook
// (row_hooks set, on_verified the only event callback); `Magnitudes`: with
// their magnitudes (else 0: the hook reads none).
template <bool Hooked, bool Magnitudes = Hooked, bool Spans = false>
[[gnu::noinline]] steady_end steady_elements(klpx_reader_s *r, const unsigned char *q, uint32_t n, const int64_t lim[2],
                                             const bool sets[2], const val_array_kind kinds[2], bool turns,
                                             steady_state &st) {
    klpx_lexer_t &lx = r->lex;
    klpx_validator_t &v = r->val;
    char *const str = lx.str_data;
    klpx_data_t &d = v.arr_rec;
    const klpx_event_fn unverified = v.on_unverified, verified = v.on_verified;
    void *const userdata = v.userdata;
    // With a row hook and on_verified the only event callback, the
    // elements taken wait in `batch` and go to the hook at once: before the
    // row's end, when the batch is full and when the run stops. Those it
    // leaves are delivered one by one. The counts of those ended by ','
    // (`ahead` of them) are taken when the batch goes (nothing reads them
    // before, and no event comes in between that could ask for a pause).
    const klp_row_fn hook = Hooked ? v.row_hooks->row : nullptr;
    klp_row_item_t batch[kRowBatch];
    uint32_t held = 0, ahead = 0;
    // With a rows hook (Spans) a batch spans rows: a row closed by an
    // element of the batch and followed by "/[" turns at once, without an
    // event (the element marked `turn`; the hook takes the turn's events
    // after its data event). `marks` keep where each row after a turn
    // starts, `start` the first row's place before the batch's first turn.
    const klp_rows_fn rows_hook = Spans ? v.row_hooks->rows : nullptr;
    row_mark marks[Spans ? kRowBatch : 1];
    uint32_t turns_held = 0;
    batch_start start;
    // (Spans) The hand-over left the run after an element that ends its
    // row, its row's end next.
    bool replay = false;
    // (Spans) A turn was taken into a batch, and nothing delivered since.
    bool light = false;
    // The length of the element ending at i - 1 when its row's end comes.
    uint32_t closer = 0;
    // The counts of the batch's elements ended by ',', before it goes.
    auto count_ahead = [&] {
        if (ahead != 0) {
            lx.array_items += ahead;
            lx.curr_row_size += ahead;
            lx.next_state = ST_ARRAY_NEXT;
            ahead = 0;
        }
    };
    // The structural events of a row's end and the next row's start, with
    // the callbacks loaded once (val_array_row_end, val_array_event,
    // val_array_row_start_again).
    auto deliver = [&](klpx_event_t ev, const klpx_data_t &rec) {
        if ((unverified && !unverified(userdata, ev, &rec)) || (verified && !verified(userdata, ev, &rec)))
            return klpi::val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
        return true;
    };
    bool row_known = lx.array_row_size != KLP_ROW_SIZE_UNKNOWN;
    // Elements of a sign and seven digits at most: longer ones are the
    // element step's, and so are all under a shorter number limit.
    if (lx.max_number_length < 8) return steady_other;
    // Values below this bound fit every kind taken here.
    constexpr int64_t short_max = 9999999;
    uint32_t i = st.i;
    uint64_t commas_left = st.commas_left;
    int live = st.live;
    steady_end end = steady_other;
    // With a turn hook, the three events between a row closed here and the
    // next one after "/[" (0 the row's end, 1 the array_dim_start, 2 the
    // row's start) go to it at once, when the row's end is delivered: how
    // many it took, and whether it refused the one after those.
    const klp_turn_fn turn_hook = Hooked ? v.row_hooks->turn : nullptr;
    uint32_t turned = 0;
    bool turn_refused = false;
    bool turning = false;  // with a row hook: "/[" follows the row closed last
    // Whether a turn after the row just closed can go at once: only where
    // nothing between its three events can stop the run (it goes on into
    // the next row): no pause is pending, the next row is within the item
    // limit, and the two events after the row's end take the shortest path
    // (no unit rules, the "no unit" constant restored with the enclosing
    // type, a record ready for it). If so, the record the array_dim_start
    // leaves for the row's start is made.
    auto turn_clear = [&] {
        if (lx.pause_req || lx.array_items >= lx.max_array_items || v.policy.num_rules != 0 ||
            !klpi::val_record_ready(v.rec))
            return false;
        const klp_array_frame_t &f = lx.arr_frames[lx.array_nesting_level - 1];
        const value_unit_t &unit = v.parsed_unit_serial != f.saved_unit_serial ? f.saved_vunit : v.parsed_unit;
        if (!klpi::val_is_no_unit_constant(unit)) return false;
        klpi::val_plain_record(v.rec, f.saved_vtype, 0, klp_empty_sentinel, 0);
        return true;
    };
    auto turn_over = [&] {
        turned = 0;
        turn_refused = false;
        if (turn_hook == nullptr || !turn_clear()) return;
        turned = turn_hook(userdata, &klpi::val_zero_event_record, &v.rec, &turn_refused);
    };
    // Event k of a turn: taken by the turn hook, refused there, or delivered.
    auto turn_event = [&](uint32_t k, auto &&one) -> bool {
        if (turned > k) return true;
        if (turn_refused && turned == k) return klpi::val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
        return one();
    };
    auto row_end = [&](klpx_reader_s *, uint64_t elements, uint64_t *row_size) {
        return klpi::val_array_row_length(r, elements, row_size) &&
               deliver(KLPX_EV_ARRAY_ROW_END, klpi::val_zero_event_record);
    };
    auto dim_start = [&](klpx_reader_s *, klpx_event_t ev) {
        if (!unverified && verified && v.policy.num_rules == 0 && klpi::val_is_no_unit_constant(v.parsed_unit))
            return klpi::val_deliver_plain_event(r, ev);
        return klp_val_receive_event(r, ev);
    };
    auto row_start = [&](klpx_reader_s *) {
        klpi::val_reset_accumulator(v);
        return deliver(KLPX_EV_ARRAY_ROW_START, v.rec);
    };
    // The same through the turn hook (the forms the run uses with a row hook).
    auto row_end_turning = [&](klpx_reader_s *, uint64_t elements, uint64_t *row_size) {
        if (!klpi::val_array_row_length(r, elements, row_size)) return false;
        auto one = [&] { return deliver(KLPX_EV_ARRAY_ROW_END, klpi::val_zero_event_record); };
        // (Without "/[" next the run stops after the row's end: no turn. With
        // it the turn hook has had the turn already.)
        if (!turning) return one();
        return turn_event(0, one);
    };
    auto dim_start_turning = [&](klpx_reader_s *, klpx_event_t ev) {
        return turn_event(1, [&] { return dim_start(r, ev); });
    };
    auto row_start_turning = [&](klpx_reader_s *) {
        klpi::val_reset_accumulator(v);
        return turn_event(2, [&] { return deliver(KLPX_EV_ARRAY_ROW_START, v.rec); });
    };
    auto &&end_of_row = pick<Hooked>(row_end_turning, row_end);
    auto &&dim_sep = pick<Hooked>(dim_start_turning, dim_start);
    auto &&next_row = pick<Hooked>(row_start_turning, row_start);
    // The element just taken, ending at i - 2 and `len` bytes long: its
    // value, and the state its last byte leaves.
    auto taken_value = [&](uint32_t len) {
        const uint32_t start = i - 1 - len;
        const uint32_t sign = q[start] == '-' ? 1 : 0;
        uint64_t w;
        std::memcpy(&w, q + start + sign, 8);
        return short_digits_value(w - 0x3030303030303030u, len - sign);
    };
    auto taken_state = [&](uint32_t len) -> state_t {
        const uint32_t start = i - 1 - len;
        const uint32_t sign = q[start] == '-' ? 1 : 0;
        return len - sign == 1 && q[start + sign] == '0' ? ST_NUM_ZERO : ST_NUM_INT;
    };
    // The data event of the element just taken (ending at i - 2, len bytes)
    // was refused: its token was not finalized.
    auto refused = [&](uint32_t len) {
        v.last_error = KLP_ERR_SCANNER_CALLBACK_FAILED;
        klpi::val_array_set_acc(v, taken_value(len), false);
        lx.token_type = KLP_TOKEN_ARR_NUMBER;
        lx.str_len = static_cast<uint16_t>(len);
        st.fail_state = taken_state(len);
        return steady_refused;
    };
    auto set_text = [&](uint32_t at, uint32_t len) { set_text_at(str, q, at, len); };
    // Hands the batch over (hand_over_rest tells how it ends when the hook
    // takes fewer than all).
    auto hand_over = [&]() __attribute__((always_inline)) -> steady_end {
        if constexpr (Spans) {
            // (A rows hook: the batch's turns go with it.)
            const uint32_t count = held, turns = turns_held;
            held = 0;
            turns_held = 0;
            turned = 0;
            turn_refused = false;
            bool no = false;
            const uint32_t k = rows_hook(userdata, &d, &klpi::val_zero_event_record, &v.rec,
                                         reinterpret_cast<const char *>(q), batch, count, &no);
            if (k >= count + 3 * turns) [[likely]] {
                const klp_row_item_t &e = batch[count - 1];
                set_text(e.at, e.len);
                d.length = e.len;
                return steady_other;
            }
            // (Events go one by one from here.)
            light = false;
            if (turns == 0) {
                // (Without turns the events are the elements.)
                const handed h = hand_over_rest(r, q, batch, count, k, no, i, commas_left);
                i = h.i;
                commas_left = h.commas_left;
                return h.end == steady_refused ? refused(h.len) : h.end;
            }
            const rows_handed h = hand_over_rows_rest(r, q, batch, count, marks, turns, start, k, no);
            i = h.h.i;
            commas_left = h.h.commas_left;
            row_known = h.row_known;
            replay = h.replay;
            closer = h.h.len;
            turned = h.turned;
            turn_refused = h.turn_refused;
            return h.h.end == steady_refused ? refused(h.h.len) : h.h.end;
        }
        const uint32_t count = held;
        held = 0;
        bool no = false;
        const uint32_t k = hook(userdata, &d, reinterpret_cast<const char *>(q), batch, count, &no);
        if (k == count && !no) [[likely]] {
            const klp_row_item_t &e = batch[count - 1];
            set_text(e.at, e.len);
            d.length = e.len;
            return steady_other;
        }
        const handed h = hand_over_rest(r, q, batch, count, k, no, i, commas_left);
        i = h.i;
        commas_left = h.commas_left;
        return h.end == steady_refused ? refused(h.len) : h.end;
    };
    // (Spans) The plain loop's place, and what it reads that stays.
    plain_run at{};
    at.n = n;
    at.lx = &lx;
    at.marks = marks;
    at.start = &start;
    at.v = &v;
    at.st = &st;
    at.lim = lim;
    at.sets = sets;
    at.kinds = kinds;
    // (Spans: the run goes on here after a hand-over that left it in an
    // earlier row of its batch.)
resume: __attribute__((unused));
    for (;;) {
        if constexpr (Spans) {
            // The common elements in a loop of their own; the element they
            // stop before is taken (or declined) below. (A sign whose type
            // would change first has the limit -1 there: see plain_retype.)
            int64_t most[2] = {sets[0] && live != 0 ? -1 : lim[0], sets[1] && live != 1 ? -1 : lim[1]};
            at.i = i;
            at.held = held;
            at.ahead = ahead;
            at.turns_held = turns_held;
            at.commas_left = commas_left;
            at.turn = turns && light && row_known;
            at.live = live;
            if (plain_elements<Magnitudes, Spans>(q, most, batch, at) != 0) {
                i = at.i;
                held = at.held;
                ahead = at.ahead;
                turns_held = at.turns_held;
                commas_left = at.commas_left;
                live = at.live;
            }
        }
        {
            const bool negative = n - i >= 9 && q[i] == '-';
            const uint32_t first = i + (negative ? 1 : 0);
            if (n - first < 8) break;
            uint64_t x;
            const uint64_t nd = no_digits_at(q + first, x);
            if (nd == 0) break;
            const uint32_t digits = static_cast<uint32_t>(std::countr_zero(nd)) >> 3;
            if (digits == 0) break;
            const uint32_t p = first + digits;
            const uint32_t len = p - i;
            const unsigned term = q[p];
            if (term == ',') {
                if (commas_left == 0) break;
            } else if (term != ']' || (row_known && lx.array_row_size != lx.curr_row_size + ahead)) {
                break;
            }
            const int slot = negative ? 1 : 0;
            const int64_t most = lim[slot];
            if (most < short_max) {
                // A narrow type (or none taken): the value decides.
                if (most < 0 || static_cast<int64_t>(short_digits_value(x, digits)) > most) break;
            }
            if (live != slot && sets[slot]) {
                klpi::val_array_set_type(v, kinds[slot], st.no_unit);
                st.no_unit = true;
                live = slot;
            }
            if constexpr (Hooked) {
                klp_row_item_t &e = batch[held++];
                e.magnitude = Magnitudes ? short_digits_value(x, digits) : 0;
                e.at = i;
                e.len = static_cast<uint16_t>(len);
                e.negative = negative;
                if constexpr (Spans) e.turn = false;
                i = p + 1;
                if (term == ',') {
                    ahead += 1;
                    commas_left -= 1;
                } else if constexpr (Spans) {
                    // A row just closed, "/[" next: the turn taken into the batch
                    // when nothing between its three events can stop the run (as
                    // turn_over), the run then in the next row. Else the row ends
                    // as without a rows hook.
                    bool took = false;
                    if (turns && n - i >= 2 && q[i] == '/' && q[i + 1] == '[') {
                        do {
                            klp_array_frame_t &f = lx.arr_frames[lx.array_nesting_level - 1];
                            if (turns_held == 0)
                                start = {lx.array_items, lx.curr_row_size, lx.array_row_size, f.dim_row_size,
                                         lx.next_state};
                            if (light) {
                                // After a turn taken so, with nothing delivered since, only the
                                // counts change from one to the next: the rest of what a turn
                                // does is done, and what the elements between change, the type
                                // in force and the "no unit" constant, they change alike in
                                // every row (the type back in force takes the place of the row's
                                // one at the run's end, as for `live`; the restored unit is that
                                // constant). Each row is as long as the first.
                                const uint64_t items = lx.array_items + ahead;
                                if (items >= lx.max_array_items) break;
                                lx.array_items = items + 1;
                                lx.curr_row_size = 1;
                                ahead = 0;
                                lx.next_state = ST_ARRAY_FIRST;
                            } else {
                                count_ahead();
                                if (!turn_clear()) break;
                                // (The row's length holds: the element was taken so.)
                                klpi::val_array_row_length(r, lx.curr_row_size, &lx.array_row_size);
                                klpi::turn_row(r);
                                live = -1;
                                st.no_unit = false;
                                row_known = true;
                                light = true;
                            }
                            batch[held - 1].turn = true;
                            marks[turns_held++] = {held, lx.array_items};
                            i += 2;
                            commas_left = row_commas_left(lx);
                            took = true;
                        } while (false);
                    }
                    // (The run is then in the next row, after the "/[".)
                    if (took && held != kRowBatch) continue;
                }
                if ((Spans ? term != ',' : term == ']') || held == kRowBatch) {
                    count_ahead();
                    end = hand_over();
                    if (end != steady_other) break;
                    if (Spans && q[i - 1] == '[') continue;
                    if (Spans && replay) {
                        replay = false;
                        goto row_end;
                    }
                }
            } else {
                // The text with its NUL (the bytes after the NUL are not part of
                // it; the eight bytes are readable).
                set_text(i, len);
                i = p + 1;
                // (The record's text pointer is the token text already.)
                d.length = len;
                if ((unverified && !unverified(userdata, KLPX_EV_DATA, &d)) ||
                    (verified && !verified(userdata, KLPX_EV_DATA, &d))) [[unlikely]] {
                    end = refused(len);
                    break;
                }
            }
            closer = len;
        }
    row_end: __attribute__((unused));
        if (q[i - 1] == ']') {
            // The row's end, as array_outro.
            klpi::val_array_set_acc(v, taken_value(closer), false);
            lx.token_type = KLP_TOKEN_NONE;
            if constexpr (Hooked) {
                turning = turns && n - i >= 2 && q[i] == '/' && q[i + 1] == '[';
                // The turn goes to the hook once the row's length holds; when
                // it takes all three events and asks for no pause, the row
                // turns here in one step. (With a rows hook the hand-over has
                // left the turn as the hook took it.)
                if (!Spans && turning &&
                    klpi::val_array_row_length(r, lx.curr_row_size, &lx.array_row_size)) [[likely]] {
                    turn_over();
                    if (turned == 3 && !lx.pause_req) [[likely]] {
                        klpi::turn_row(r);
                        live = -1;
                        i += 2;
                        st.no_unit = false;
                        row_known = true;
                        commas_left = row_commas_left(lx);
                        continue;
                    }
                }
            }
            if constexpr (Spans) light = false;
            const bool ok = klpi::close_row(r, lx.curr_row_size, end_of_row);
            live = -1;
            if (!ok) {
                st.fail_state = taken_state(closer);
                end = steady_refused;
                break;
            }
            if (lx.pause_req) {
                end = steady_paused;
                break;
            }
            end = steady_closed;
            // "/[" at once: the dimension separator and the next row, as
            // array_dim_sep and array_intro, and the row goes on here when
            // the records held hold for good.
            if constexpr (Hooked) {
                if (!turning) break;
            } else if (!turns || n - i < 2 || q[i] != '/' || q[i + 1] != '[') {
                break;
            }
            i += 1;
            if (!klpi::array_dim_sep(r, dim_sep)) {
                st.fail_state = ST_ARRAY_CLOSED;
                end = steady_refused;
                break;
            }
            if (lx.pause_req) {
                end = steady_paused;
                break;
            }
            i += 1;
            if (!klpi::array_reopen(r, next_row)) {
                st.fail_state = ST_ARRAY_DIM;
                end = steady_refused;
                break;
            }
            if (lx.pause_req) {
                end = steady_paused;
                break;
            }
            // The new row, as the run starts one opened after "/[".
            end = steady_other;
            st.no_unit = false;
            row_known = lx.array_row_size != KLP_ROW_SIZE_UNKNOWN;
            commas_left = row_commas_left(lx);
            continue;
        }
        if constexpr (!Hooked) {
            lx.array_items += 1;
            lx.curr_row_size += 1;
            commas_left -= 1;
            lx.next_state = ST_ARRAY_NEXT;
            if (lx.pause_req) {
                end = steady_paused;
                break;
            }
        }
        if (i < n && q[i] == ' ') [[unlikely]] {
            do ++i;
            while (i < n && q[i] == ' ');
        }
    }
    // Elements still waiting when the run stopped before a row's end.
    if constexpr (Hooked) {
        if (held != 0) {
            count_ahead();
            const uint32_t at = i;
            end = hand_over();
            if (Spans && end == steady_other && replay) {
                replay = false;
                goto row_end;
            }
            if (Spans && end == steady_other && i != at) goto resume;
        }
    }
    st.i = i;
    st.commas_left = commas_left;
    st.live = live;
    return end;
}

// The steady run with a row hook, with the items' magnitudes unless the
// hook reads none.
[[gnu::noinline]] steady_end steady_hooked(klpx_reader_s *r, const unsigned char *q, uint32_t n, const int64_t lim[2], const bool sets[2],
                         const val_array_kind kinds[2], bool turns, steady_state &st) {
    const klp_row_hooks_t &h = *r->val.row_hooks;
    if (h.rows != nullptr) {
        if (h.no_magnitudes) return steady_elements<true, false, true>(r, q, n, lim, sets, kinds, turns, st);
        return steady_elements<true, true, true>(r, q, n, lim, sets, kinds, turns, st);
    }
    if (h.no_magnitudes) return steady_elements<true, false>(r, q, n, lim, sets, kinds, turns, st);
    return steady_elements<true>(r, q, n, lim, sets, kinds, turns, st);
}

}  // namespace

namespace {

// The `live` slot of a bool word's type (0 and 1 are the signs of numbers).
constexpr int SLOT_BOOL = 2;

// Whether the state table takes "true" and "false" in an element state as
// one symbol each, ended by ',' or ']' through the element actions (checked
// once: the tables are fixed).
bool bool_words_taken() {
    static const bool taken = [] {
        klp_init_run_luts();
        const uint8_t(*const t)[256] = klp_after_state_idx_table;
        bool ok = t[ST_SYMBOL][unsigned{','}] == KLP_ACT_NEW_ARRAY_VALUE &&
                  t[ST_SYMBOL][unsigned{']'}] == KLP_ACT_ARRAY_OUTRO;
        for (state_t s : {ST_ARRAY_FIRST, ST_ARRAY_NEXT})
            ok = ok && t[s][unsigned{'t'}] == KLP_ACT_SYMBOL_INTRO && t[s][unsigned{'f'}] == KLP_ACT_SYMBOL_INTRO;
        for (const char *w : {"rue", "alse"})
            for (; *w; ++w) ok = ok && klp_run_lut_symbol[static_cast<unsigned char>(*w)];
        return ok;
    }();
    return taken;
}

// The lexer's token fields as an array row's element state has them, and
// the validator's leave for the fast path.
bool row_ready(const klpx_reader_s *r) {
    const klpx_lexer_t &lx = r->lex;
    return lx.token_type == KLP_TOKEN_NULL && lx.str_len == 0 && lx.type_len == 0 && lx.inline_unit_len == 0 &&
           !lx.str_has_raw_escape && lx.in_array_element && klpi::own_array_open(lx) &&
           klpi::val_array_fast_allowed(r->val);
}

}  // namespace

extern "C" uint32_t klp_lex_array_run(klpx_reader_s *r, const unsigned char *q, uint32_t n, bool *stop,
                                      bool *fatal) {
    klpx_lexer_t &lx = r->lex;
    klpx_validator_t &v = r->val;
    *stop = false;
    if (!row_ready(r)) return 0;
    constexpr uint64_t acc_max = ~uint64_t{0} / 10;
    constexpr uint32_t last_max = static_cast<uint32_t>(~uint64_t{0} % 10);
    const uint32_t L = lx.array_nesting_level;
    const klp_array_frame_t &outer = lx.arr_frames[L - 1];
    const uint64_t tb0 = lx.text_bytes, col0 = lx.column;
    char *const str = lx.str_data;
    const uint32_t max_len = lx.max_number_length;
    const bool callbacks = klpi::val_has_callbacks(v);
    uint32_t i = 0;  // bytes taken: whole elements with their ',' or ']'

    // An error reported at byte i - 1 (in state s, after the byte prev), as
    // the general step reports a failed action.
    auto fail = [&](state_t s, unsigned prev) {
        const unsigned b = q[i - 1];
        lx.text_bytes = tb0 + i;
        lx.column = col0 + i;
        lx.byte = b;
        lx.prev_byte = static_cast<uint8_t>(prev);
        lx.next_state = s;
        const error_code_t code = v.last_error ? v.last_error : KLP_ERR_UNEXPECTED_INPUT_BYTE;
        if (!klpi_lex_step_failed(r, s, b, prev, code, false)) *fatal = true;
        *stop = true;
        return i;
    };

    bool taken = false;  // an element was taken (the run's one-time fields are set)
    bool opened = false;  // the row was opened here, after "/["
    for (;;) {
        // One row, from its element state on.
        restored_kinds kinds;
        val_array_kind first_kind;
        // A ',' of this row restored the row's type and unit: from then on
        // each ',' only puts the type back, and each element starts from the
        // same type, unit and unit text. A row opened here starts so: the
        // row's start saved the type, unit and unit text the row's end had
        // just restored, the accumulator is clear and the row's frame
        // fresh, so its first ',' has nothing more to restore.
        bool restored = opened;
        bool no_unit = false;  // parsed_unit is known to be the "no unit" constant
        // What the fast path's own record holds for this row (a record that
        // held only for the row that built it holds nothing now).
        uint32_t rec_key = v.arr_rec_key == klpi::VAL_ARR_REC_RUN ? klpi::VAL_ARR_REC_NONE : v.arr_rec_key;
        bool closed = false;  // the row ended with a ']' taken here
        // After the row's first ',' the type an element sets stays in force
        // until an element of the other sign or the end of the row's run
        // (nothing reads it in between): `live` is the sign slot whose type
        // is in force (SLOT_BOOL for a bool word's), -1 when the row's own
        // type is.
        int live = -1;
        // The elements ended by ',' this row may still take.
        bool row_known = lx.array_row_size != KLP_ROW_SIZE_UNKNOWN;
        uint64_t commas_left = row_commas_left(lx);
        for (;;) {
            // What the element step hands to its end: the byte after the
            // element, its length, whether it was delivered, and the token
            // kind and state an undelivered one is reported with.
            unsigned term;
            uint32_t len;
            bool ok;
            token_type_t unfinished;
            state_t fail_state;
            if (restored && std::endian::native == std::endian::little && i < n &&
                (q[i] == '-' || q[i] - uint32_t{'0'} < 10u)) {
                // The steady run (steady_elements) while the kinds of the
                // signs ahead are known and their records held.
                const int next = i < n && q[i] == '-' ? 1 : 0;
                if (kinds.known[next] == 0)
                    kinds.known[next] = klpi::val_array_kind_of(v, outer.saved_vtype, next == 1, kinds.k[next]) ? 1 : -1;
                // Without callbacks there is no record to hold: every sign
                // whose kind is known is ready.
                auto ready = [&](int slot) {
                    return kinds.known[slot] > 0 &&
                           (!callbacks || rec_key == klpi::val_array_rec_key(kinds.k[slot], true));
                };
                const bool ready0 = ready(0), ready1 = ready(1);
                if (ready0 || ready1) {
                    // The largest value a short element of each sign may
                    // have, -1 when such an element is not taken here.
                    auto limit = [&](bool ok, int slot) -> int64_t {
                        if (!ok) return -1;
                        const uint64_t m = kinds.k[slot].max_acc;
                        return m > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(m);
                    };
                    const int64_t lim[2] = {limit(ready0, 0), limit(ready1, 1)};
                    const bool sets[2] = {ready0 && kinds.k[0].set_type, ready1 && kinds.k[1].set_type};
                    // Records of the inferred sint and uint hold for good, so
                    // the run may go on into the rows after "/[" (without
                    // callbacks: when the ready signs' types are those).
                    auto inferred = [&](bool ok, int slot) { return !ok || kinds.k[slot].set_type; };
                    const bool turns = callbacks ? rec_key == klpi::VAL_ARR_REC_UINT || rec_key == klpi::VAL_ARR_REC_SINT
                                                 : inferred(ready0, 0) && inferred(ready1, 1);
                    steady_state st{i, commas_left, live, no_unit, 0};
                    const bool hooked = v.row_hooks != nullptr && v.on_unverified == nullptr && v.on_verified != nullptr;
                    const steady_end end = hooked ? steady_hooked(r, q, n, lim, sets, kinds.k, turns, st)
                                                  : steady_elements<false>(r, q, n, lim, sets, kinds.k, turns, st);
                    i = st.i;
                    commas_left = st.commas_left;
                    live = st.live;
                    no_unit = st.no_unit;
                    // (The steady run may have gone on into later rows.)
                    row_known = lx.array_row_size != KLP_ROW_SIZE_UNKNOWN;
                    if (end == steady_refused) return fail(st.fail_state, q[i - 2]);
                    if (end == steady_paused) {
                        *stop = true;
                        break;
                    }
                    if (end == steady_closed) {
                        closed = true;
                        break;
                    }
                }
            }
            if (i < n && (q[i] == 't' || q[i] == 'f')) {
                // A bool word, as the symbol actions, klp_lex_finalize, the
                // validator's receive and the ',' or ']' action take it.
                const bool yes = q[i] == 't';
                len = yes ? 4 : 5;
                // The words with their NUL, padded to eight bytes.
                static constexpr char words[2][8] = {{'f', 'a', 'l', 's', 'e'}, {'t', 'r', 'u', 'e'}};
                const char *const word = words[yes ? 1 : 0];
                if (!bool_words_taken() || n - i <= len || len > lx.max_symbol_length) break;
                uint32_t got, want;
                std::memcpy(&got, q + i, 4);
                std::memcpy(&want, word, 4);
                if (got != want || (!yes && q[i + 4] != 'e')) break;
                term = q[i + len];
                if (term == ',') {
                    if (commas_left == 0) break;
                } else if (term != ']' || (row_known && lx.array_row_size != lx.curr_row_size)) {
                    break;
                }
                klpi::val_bool_kind kind;
                if (!klpi::val_bool_kind_of(v, restored ? outer.saved_vtype : v.value_type, !restored, kind)) break;
                // Taken. The token text as the symbol actions leave it.
                std::memcpy(str, word, 8);
                i += len + 1;
                if (kind.set_type && live != SLOT_BOOL) {
                    klpi::val_bool_set_type(v, no_unit);
                    no_unit = true;
                    if (restored) live = SLOT_BOOL;
                }
                ok = !kind.announce || klpi::val_bool_announce(r);
                if (ok) ok = klpi::val_bool_emit(r, word, len, kind.announce);
                unfinished = KLP_TOKEN_SYMBOL;
                fail_state = ST_SYMBOL;
                goto element_end;
            }
            {
                // A number (its locals end before the element's end).
                uint32_t p = i;
                const bool negative = p < n && q[p] == '-';
                p += negative ? 1 : 0;
                const uint32_t first = p;
                uint64_t acc = 0;
                bool overflow = false;
                bool short_run = false;
                if (std::endian::native == std::endian::little && n - p >= 8) {
                    // Fewer than eight digits from one eight-byte word.
                    const uint32_t digits = short_digit_run(q + p, acc);
                    if (digits == 0) break;
                    short_run = digits < 8;
                    if (short_run) p += digits;
                }
                if (!short_run) {
                    // Up to 19 digits cannot overflow; more are checked one by one.
                    const uint32_t easy_end = n - p > 19 ? p + 19 : n;
                    for (; p < easy_end; ++p) {
                        const uint32_t d = static_cast<uint32_t>(q[p]) - '0';
                        if (d > 9) break;
                        acc = acc * 10 + d;
                    }
                    if (p == easy_end) {
                        for (; p < n; ++p) {
                            const uint32_t d = static_cast<uint32_t>(q[p]) - '0';
                            if (d > 9) break;
                            if (acc > acc_max || (acc == acc_max && d > last_max))
                                overflow = true;
                            else if (!overflow)
                                acc = acc * 10 + d;
                        }
                    }
                }
                if (p == first || p >= n) break;
                term = q[p];
                len = p - i;
                if ((term != ',' && term != ']') || len > max_len) break;
                // The checks the ',' or ']' makes after the element is delivered.
                if (term == ',') {
                    if (commas_left == 0) break;
                } else if (row_known && lx.array_row_size != lx.curr_row_size) {
                    break;
                }
                // The element's type and the checks on its digits.
                const int slot = negative ? 1 : 0;
                const val_array_kind *kind;
                if (restored) {
                    if (kinds.known[slot] == 0)
                        kinds.known[slot] =
                            klpi::val_array_kind_of(v, outer.saved_vtype, negative, kinds.k[slot]) ? 1 : -1;
                    if (kinds.known[slot] < 0) break;
                    kind = &kinds.k[slot];
                } else {
                    if (!klpi::val_array_kind_of(v, v.value_type, negative, first_kind, true)) break;
                    kind = &first_kind;
                }
                if (!klpi::val_array_fits(*kind, acc, overflow)) break;

                // Taken. The token as the number actions and klp_lex_finalize
                // leave it; the lexer's token fields are only written where they
                // end up other than they were (or on an error).
                if (!taken) {
                    lx.type_data[0] = 0;
                    lx.inline_unit_data[0] = 0;
                    klpi::val_array_begin(v);
                    taken = true;
                }
                if (std::endian::native == std::endian::little && len < 8 && n - i >= 8) {
                    copy_short_text(str, q + i, len);
                } else {
                    for (uint32_t k = 0; k < len; ++k) str[k] = static_cast<char>(q[i + k]);
                    str[len] = 0;
                }
                i = p + 1;
                if (kind->set_type && live != slot) {
                    klpi::val_array_set_type(v, *kind, no_unit);
                    no_unit = true;
                    if (restored) live = slot;
                }
                ok = !kind->announce || klpi::val_array_announce(r);
                if (ok && callbacks) {
                    const uint32_t key = klpi::val_array_rec_key(*kind, restored);
                    ok = klpi::val_array_emit(r, str, len, key, key != klpi::VAL_ARR_REC_NONE && key == rec_key);
                    rec_key = key;
                }
                // The accumulator is left cleared by every ',': it is set only
                // for a ']' or an element not delivered.
                if (!ok || term == ']') klpi::val_array_set_acc(v, acc, overflow);
                unfinished = KLP_TOKEN_ARR_NUMBER;
                fail_state = p - first == 1 && q[first] == '0' ? ST_NUM_ZERO : ST_NUM_INT;
            }
        element_end:
            if (ok) {
                if (term == ',') {
                    // The rest of new_array_value.
                    lx.array_items += 1;
                    lx.curr_row_size += 1;
                    commas_left -= 1;
                    lx.next_state = ST_ARRAY_NEXT;
                    if (!restored) {
                        klpi::val_reset_accumulator(v);
                        lx.arr_frames[L].in_dim_seq = false;
                        klpi::restore_current(r, outer);
                        restored = true;
                        no_unit = false;
                    }
                } else {
                    lx.token_type = KLP_TOKEN_NONE;
                    ok = klpi::close_row(r, lx.curr_row_size, klpi::val_array_row_end);
                    live = -1;  // the row's end restored the enclosing type
                }
            } else {
                // The element's token was not finalized.
                lx.token_type = unfinished;
                lx.str_len = static_cast<uint16_t>(len);
            }
            // An error is reported at the ',' or ']' in the element's state.
            if (!ok) return fail(fail_state, q[i - 2]);
            if (lx.pause_req) {
                *stop = true;
                break;
            }
            if (term == ']') {
                closed = true;
                break;
            }
            // Spaces after the ',' go with it.
            while (i < n && q[i] == ' ') ++i;
        }
        // The row's own type back in force after the run's last ','.
        if (live >= 0) v.value_type = outer.saved_vtype;
        // A row closed here and followed at once by "/[": the dimension
        // separator and the next row, as array_dim_sep and array_intro.
        if (!closed || *stop || n - i < 2 || q[i] != '/' || q[i + 1] != '[') break;
        i += 1;
        if (!klpi::array_dim_sep(r, klpi::val_array_event)) return fail(ST_ARRAY_CLOSED, ']');
        if (lx.pause_req) {
            *stop = true;
            break;
        }
        i += 1;
        if (!klpi::array_intro(r, true)) return fail(ST_ARRAY_DIM, '/');
        if (lx.pause_req) {
            *stop = true;
            break;
        }
        // array_intro left the row's element state as row_ready wants it.
        opened = true;
    }
    if (i) {
        lx.text_bytes = tb0 + i;
        lx.column = col0 + i;
        lx.byte = q[i - 1];
        lx.prev_byte = q[i - 1];
    }
    return i;
}
