// Whole unannotated statements on the validator's shortest path: the
// lexer's statement path decides once per statement that a `.key=value;`
// (a plain number, a plain string or a bool word, no annotation, no unit)
// can go through it, delivers the key on the shortest key path, and hands
// the value and the ';' to val_plain_statement_value.
#ifndef KLP_VAL_STATEMENT_H
#define KLP_VAL_STATEMENT_H

#include "klp_val_internal.h"

// What the value of such a statement is; the inferred type follows from it.
enum klp_plain_value_e : uint32_t {
    KLP_PLAIN_UINT,    // digits: uint, 64 bits
    KLP_PLAIN_SINT,    // '-' and digits: sint, 64 bits
    KLP_PLAIN_FLOAT,   // digits with a fraction: float, 64 bits
    KLP_PLAIN_STRING,  // a string's text: utf8
    KLP_PLAIN_TRUE,    // the word true: bool
    KLP_PLAIN_FALSE    // the word false: bool
};

namespace klpi {

// Whether the reader's settings let whole statements take the shortest path:
// fast paths on, on_verified alone or no event callback at all, no
// per-field unit rules, no unit policy in effect and no want_unit. None of
// these can change inside a callback.
inline bool val_plain_statements_apply(const klpx_validator_t &v) {
    return v.fast && !v.on_unverified && v.policy.num_rules == 0 && !v.policy.active && !v.want_unit;
}

// The events of an inferred type whose unit is the "no unit" constant, to
// `fn` alone, on a record that type_start's fields are in (the type, the
// token kind of an annotation, the family's word): type_start,
// type_family, with `params` the width, base and "no_unit" unit
// parameters, then type_end on type_start's fields. False when refused.
[[gnu::always_inline]] inline bool val_inferred_events_to(klpx_event_fn fn, void *ud, klpx_data_t &d, bool params,
                                                          const char *word, uint32_t word_len) {
    if (!fn(ud, KLPX_EV_TYPE_START, &d) || !fn(ud, KLPX_EV_TYPE_FAMILY, &d)) return false;
    if (params) {
        // Width and base share the empty text; callbacks only read the record.
        val_set_token(d, KLP_TOKEN_TYPE_WIDTH, klp_empty_sentinel, 0);
        if (!fn(ud, KLPX_EV_TYPE_PARAM, &d)) return false;
        d.token_type = KLP_TOKEN_TYPE_BASE;
        if (!fn(ud, KLPX_EV_TYPE_PARAM, &d)) return false;
        val_set_token(d, KLP_TOKEN_UNIT, "no_unit", 7);
        if (!fn(ud, KLPX_EV_TYPE_PARAM, &d)) return false;
        val_set_token(d, KLP_TOKEN_TYPE, word, word_len);
    }
    return fn(ud, KLPX_EV_TYPE_END, &d);
}

// The records of an inferred type's events while the "no unit" constant is
// in force, prepared once per family: what the validator's own record holds
// at each of those events ("no unit", no fraction, no unit source, no
// conversion), so that they go out without a field written.
struct val_inferred_records {
    klpx_data_t type;   // type_start, type_family, type_end: the family's word
    klpx_data_t width;  // the width parameter (the empty text)
    klpx_data_t base;   // the base parameter (the empty text)
    klpx_data_t unit;   // the unit parameter: "no_unit"
    // The same events for a type hook, on `type`: without parameters, and
    // with the three above.
    klp_type_events_t bare, params;
};

inline constexpr uint32_t val_inferred_param_kinds[] = {KLP_TOKEN_TYPE_WIDTH, KLP_TOKEN_TYPE_BASE, KLP_TOKEN_UNIT};

constexpr val_inferred_records val_make_inferred_records(value_type_spec_t type, const char *word, uint32_t len) {
    return {val_prepared_record(KLP_TOKEN_TYPE, type, word, len),
            val_prepared_record(KLP_TOKEN_TYPE_WIDTH, type, klp_empty_sentinel, 0),
            val_prepared_record(KLP_TOKEN_TYPE_BASE, type, klp_empty_sentinel, 0),
            val_prepared_record(KLP_TOKEN_UNIT, type, "no_unit", 7),
            {0, 0, {}},
            {3,
             klp_type_events_shape(3, val_inferred_param_kinds),
             {{KLP_TOKEN_TYPE_WIDTH, {klp_empty_sentinel, 0}},
              {KLP_TOKEN_TYPE_BASE, {klp_empty_sentinel, 0}},
              {KLP_TOKEN_UNIT, {"no_unit", 7}}}}};
}

// The events of an inferred type from its prepared records, to `fn` alone:
// type_start, type_family, with `params` the width, base and "no_unit" unit
// parameters, then type_end. False when refused.
[[gnu::always_inline]] inline bool val_inferred_events_from(klpx_event_fn fn, void *ud, const val_inferred_records &p,
                                                            bool params) {
    if (!fn(ud, KLPX_EV_TYPE_START, &p.type) || !fn(ud, KLPX_EV_TYPE_FAMILY, &p.type)) return false;
    if (params && (!fn(ud, KLPX_EV_TYPE_PARAM, &p.width) || !fn(ud, KLPX_EV_TYPE_PARAM, &p.base) ||
                   !fn(ud, KLPX_EV_TYPE_PARAM, &p.unit)))
        return false;
    return fn(ud, KLPX_EV_TYPE_END, &p.type);
}

// The key of such a statement when the one before it at the same struct
// level was taken whole and only blanks came between: the record is as
// val_plain_statement_value left it, or as the key of a typed statement
// taken whole on its cache slot's record left it ("no unit", no fraction,
// no unit source, no conversion), and no type is in force, so only the kind, the
// type and the text change (val_deliver_plain_ready would write the rest
// as it stands). False when refused (the error stored).
[[gnu::always_inline]] inline bool val_deliver_key_after_plain(klpx_reader_s *r, const char *text, uint32_t len) {
    klpx_validator_t &v = r->val;
    klpx_data_t &d = v.rec;
    d.token_type = KLP_TOKEN_IDENTIFIER;
    d.type = value_type_spec_t{};
    d.data = text;
    d.length = len;
    return v.on_verified(v.userdata, KLPX_EV_ASSIGN_START, &d) || val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
}

// The value and the ';' of such a statement, right after its key went out
// on the shortest path (so the record is ready: "no unit", no fraction, no
// unit source, no conversion), with the value state as the value hooks
// leave it and the "no unit" constant in force. `text` (NUL-terminated) is
// the value's text as the data event carries it: a number that fits its
// inferred type (no range error is possible), a string's text without
// escapes or bytes from 0x80 up; it is not read for bool words. Delivers
// the inferred type's events and the data event to on_verified (`events`
// false: a read without callbacks, no events); the validator ends as the
// plain value path and the ';' value hook leave it. False when a callback
// refused (the error stored; the state is then as those steps leave it at
// that refusal, the accumulator aside). `hooked`: the read's on_verified
// takes type events through the reader's type hook, which is offered them
// first; else it takes them one by one or not at all. Inline: the
// statement path calls it once per statement.
template <bool events = true, bool hooked = false>
[[gnu::always_inline]] inline bool val_plain_statement_value(klpx_reader_s *r, klp_plain_value_e what,
                                                             const char *text, uint32_t len) {
    // What each kind of value gets: its token kind, its inferred type, the
    // records of that type's events and the data event's text of a bool word.
    struct plain_kind {
        uint32_t kind;
        value_type_spec_t type;
        const val_inferred_records *records;
        const char *text;
        uint32_t text_len;
    };
    static constexpr value_type_spec_t uint64{KLP_FAMILY_UINT, 64, 0}, sint64{KLP_FAMILY_SINT, 64, 0},
        float64{KLP_FAMILY_FLOAT, 64, 0}, utf8{KLP_FAMILY_UTF8, 0, 0}, boolean{KLP_FAMILY_BOOL, 0, 0};
    static constexpr val_inferred_records records[] = {
        val_make_inferred_records(uint64, "uint", 4), val_make_inferred_records(sint64, "sint", 4),
        val_make_inferred_records(float64, "float", 5), val_make_inferred_records(utf8, "utf8", 4),
        val_make_inferred_records(boolean, "bool", 4)};
    static constexpr plain_kind kinds[] = {{KLP_TOKEN_NUMBER, uint64, &records[0], nullptr, 0},
                                           {KLP_TOKEN_NUMBER, sint64, &records[1], nullptr, 0},
                                           {KLP_TOKEN_NUMBER, float64, &records[2], nullptr, 0},
                                           {KLP_TOKEN_STRING, utf8, &records[3], nullptr, 0},
                                           {KLP_TOKEN_BOOL, boolean, &records[4], "true", 4},
                                           {KLP_TOKEN_BOOL, boolean, &records[4], "false", 5}};
    const plain_kind &k = kinds[what];
    klpx_validator_t &v = r->val;
    klpx_data_t &d = v.rec;
    const klpx_event_fn fn = v.on_verified;
    void *const ud = v.userdata;
    const bool number = what <= KLP_PLAIN_FLOAT;

    // The value's type and inferred type, its accumulator and fraction flag
    // are what the value step sets and the ';' resets again: nothing reads
    // them in between (the number fits its type, so no range check runs,
    // and no callback sees the validator's state), so they are written only
    // where a refusal ends the read with them in place. The rest stays.
    if (number) {
        v.plain_number = true;
        v.unit_data_len = 7;
    } else if (what == KLP_PLAIN_STRING) {
        v.plain_number = false;
        v.unit_data_len = 0;
    } else {
        text = k.text;
        len = k.text_len;
        v.unit_data_len = 0;
    }

    // Without callbacks that is all (the value fits its type).
    if constexpr (!events) {
        if (what <= KLP_PLAIN_STRING) v.cur_rule = -1;
        return true;
    }

    // The type's events from its prepared records; then the data event on
    // the record the key left ready, where only the kind, the type and the
    // text change (the record ends as the type's events on it would leave
    // it before the data event's own fields). A refused type event leaves
    // the record as the key left it: a refusal ends the read, and the next
    // open clears the record.
    if constexpr (hooked) {
        if (!v.type_hook(ud, &k.records->type, number ? &k.records->params : &k.records->bare) &&
            !val_inferred_events_from(fn, ud, *k.records, number))
            goto refused;
    } else if (v.type_events == KLP_TYPE_EVENTS_EACH && !val_inferred_events_from(fn, ud, *k.records, number)) {
        goto refused;
    }
    if (what <= KLP_PLAIN_STRING) v.cur_rule = -1;
    d.type = k.type;
    val_set_token(d, k.kind, text, len);
    if (!fn(ud, KLPX_EV_DATA, &d)) goto refused;
    return true;
refused:
    // The value step's state, as the read ends with it (the accumulator
    // aside, which nothing reads any more).
    v.value_type = k.type;
    v.inferred_default_vtype = k.type;
    if (number) v.acc_has_dot = what == KLP_PLAIN_FLOAT;
    return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
}

}  // namespace klpi

#endif
