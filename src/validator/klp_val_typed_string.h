// Linked string statements: `.key=<annotation>"text";` where the annotation
// comes from a prepared cache slot whose type takes a plain string as it
// stands (utf8 with a plain "no unit"). The lexer's statement path checks the
// slot (val_slot_takes_plain_string), scans the string (plain ASCII text, no
// escapes, within the limits) and its ';', and hands all three to
// val_typed_string_statement in one step.
#ifndef KLP_VAL_TYPED_STRING_H
#define KLP_VAL_TYPED_STRING_H

#include "klp_val_internal.h"
#include "klp_val_prepared.h"

extern "C" {

// Where val_typed_string_statement stops before the ';' (`res`: a refusal
// among the type events, a pause asked for during them, a refusal of the
// string's data event), after the events it delivered: the state the
// separate steps leave there, and `res`.
enum klp_typed_statement_result klp_val_typed_string_stopped(struct klpx_reader_s *r, uint32_t slot,
                                                             const char *body, uint32_t blen,
                                                             enum klp_typed_statement_result res);
}

namespace klpi {

// Whether a string after the annotation of cache slot `slot` (ready for its
// prepared events, see val_type_slot_ready) goes the typed way without a
// check of its own: utf8 under a plain "no unit", so that its data event
// carries the slot's type and unit, no unit source and no conversion.
[[gnu::always_inline]] inline bool val_slot_takes_plain_string(const klpx_validator_t &v, uint32_t slot) {
    const klp_type_cache_slot_t &s = v.tcache[slot];
    return s.vtype.family == KLP_FAMILY_UTF8 && val_is_plain_no_unit(s.unit);
}

// klp_val_receive_type_slot for slot `slot` (val_slot_takes_plain_string
// true), then, unless it failed or a pause was asked for during it, the
// plain string `text` (len bytes of printable ASCII without '"' or '\',
// NUL-terminated) as klp_val_receive_value takes it, and the value hook of
// the ';' after it (klp_val_on_value_outro). The results as for
// klp_val_receive_typed_statement; KLP_TYPED_VALUE_FAILED only when the
// string's data event was refused, KLP_TYPED_DONE_PLAIN where the ';' was
// taken inline.
//
// The events go as the annotation's prepared way and the typed string path
// deliver them (the slot's type and plain "no unit" on every one, no unit
// source), on the slot's own record; the reader's record keeps what the key
// left. The type, unit and accumulator that the ';' resets again are
// written only where the statement stops before that reset; everything
// else the separate steps leave is written as they write it. `route`: how
// on_verified takes type events (val_type_route). Inline: the statement
// path calls it once per such statement.
template <val_type_route route = val_type_route::unhooked>
[[gnu::always_inline]] inline klp_typed_statement_result val_typed_string_statement(klpx_reader_s *r, uint32_t slot,
                                                                                    const char *body, uint32_t blen,
                                                                                    const char *text, uint32_t len) {
    klpx_validator_t &v = r->val;
    v.tcache_last = static_cast<uint8_t>(slot + 1);
    const klp_type_cache_slot_t &s = v.tcache[slot];
    prepared_unit_text(v, s);
    const klpx_event_fn fn = v.on_verified;
    if (fn) {
        void *const ud = v.userdata;
        klpx_data_t &d = v.tcache_rec[slot];
        d.token_type = KLP_TOKEN_TYPE;
        d.data = body;
        d.length = blen;
        if (!prepared_events<route>(v, fn, ud, d, s, v.tcache_events[slot], body, blen))
            return klp_val_typed_string_stopped(r, slot, body, blen, KLP_TYPED_TYPE_FAILED);
        if (r->lex.pause_req) return klp_val_typed_string_stopped(r, slot, body, blen, KLP_TYPED_TYPE_PAUSED);
        v.plain_number = false;
        v.cur_rule = -1;
        val_set_token(d, KLP_TOKEN_STRING, text, len);
        if (!fn(ud, KLPX_EV_DATA, &d))
            return klp_val_typed_string_stopped(r, slot, body, blen, KLP_TYPED_VALUE_FAILED);
    } else {
        if (r->lex.pause_req) return klp_val_typed_string_stopped(r, slot, body, blen, KLP_TYPED_TYPE_PAUSED);
        v.plain_number = false;
        v.cur_rule = -1;
    }
    // The ';': its value hook never fails.
    if (klp_val_value_reset_inline(v)) return KLP_TYPED_DONE_PLAIN;
    klp_val_on_value_outro(r);
    return KLP_TYPED_DONE;
}

}  // namespace klpi

#endif
