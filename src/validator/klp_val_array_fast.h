// The validator's side of the array-element fast path: one array element
// that is a plain decimal integer (-?D+) without an inline unit, read while
// the row's type is in force or while an equivalent inferred type is. The
// helpers have exactly the effects klp_val_receive has for such a token;
// every case they do not take (a new inferred type, a count among datetimes,
// a digit base other than 10, a range error, unit checks) is declined before
// anything changes, and the caller takes the general path.
#ifndef KLP_VAL_ARRAY_FAST_H
#define KLP_VAL_ARRAY_FAST_H

#include "klp_val_internal.h"
#include "klp_val_values.h"

namespace klpi {

// What an element read from a given type in force and with a given sign
// becomes: the type it is read with (set silently from the equivalent
// inferred type, with "no unit", when none is in force) and the range its
// digits must be in.
struct val_array_kind {
    value_type_spec_t vtype;
    bool set_type;     // the type comes from the inferred one
    bool announce;     // ... which is new in the value: its type events first
    bool overflow_ok;  // digits beyond 64 bits are accepted (floats)
    uint64_t max_acc;  // largest accumulated value accepted
};

// The kind of an element read while `current` is the type in force; false
// when such an element is not taken at all. With `may_announce` the value's
// first inferred type may come from it. Reads the validator only.
inline bool val_array_kind_of(const klpx_validator_t &v, value_type_spec_t current, bool negative,
                              val_array_kind &k, bool may_announce = false) {
    value_type_spec_t vt = current;
    k.set_type = false;
    k.announce = false;
    if (vt.family == KLP_FAMILY_NONE) {
        // The inferred candidate must stand for the inferred type in force
        // (klp_default_type_equiv for sint and uint), or be the value's
        // first.
        const uint32_t fam = negative ? KLP_FAMILY_SINT : KLP_FAMILY_UINT;
        const value_type_spec_t st = v.inferred_default_vtype;
        k.announce = may_announce && st.family == KLP_FAMILY_NONE;
        if (!k.announce && !val_default_type_equiv(value_type_spec_t{fam, 64, 0}, st))
            return false;
        vt = value_type_spec_t{fam, 64, 0};
        k.set_type = true;
    }
    if (val_digit_base(vt) != 10) return false;
    switch (vt.family) {
    case KLP_FAMILY_UINT:
    case KLP_FAMILY_SINT: {
        // The fit and range checks of sint and uint up to 64 bits.
        const uint32_t w = vt.width == 0 ? 64 : vt.width;
        if (w > 64) return false;
        if (vt.family == KLP_FAMILY_UINT && negative) return false;
        k.max_acc = val_int_max_acc(vt.family, w, negative);
        k.overflow_ok = false;
        break;
    }
    case KLP_FAMILY_FLOAT:
    case KLP_FAMILY_FLOAT_DEC:
        k.max_acc = ~uint64_t{0};
        k.overflow_ok = true;
        break;
    default: return false;
    }
    k.vtype = vt;
    return true;
}

// The type events of an element's inferred type new in the value (the
// general path's sequence with the "no unit" constant as the unit
// parameter); the inferred type is in force and becomes the value's. False
// when a callback refused (last_error set).
[[gnu::noinline]] inline bool val_array_announce(klpx_reader_s *r) {
    klpx_validator_t &v = r->val;
    v.inferred_default_vtype = v.value_type;
    if (!val_has_callbacks(v)) return true;
    if (!val_emit_inferred_type(v, val_type_listeners(v), v.value_type, true, true, true, "no_unit", 7))
        return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return true;
}

// Whether digits accumulated to acc (overflow: beyond 64 bits) fit the kind.
inline bool val_array_fits(const val_array_kind &k, uint64_t acc, bool overflow) {
    return overflow ? k.overflow_ok : acc <= k.max_acc;
}

// Whether the fast path may run at all: the fast paths are on and neither
// the unit policy nor a want_unit callback looks at numeric values.
inline bool val_array_fast_allowed(const klpx_validator_t &v) {
    return v.fast && !v.policy.active && !v.want_unit && !v.acc_has_dot && !v.acc_has_exp;
}

// The fields every taken element sets alike: a plain number, no per-field
// unit rule.
inline void val_array_begin(klpx_validator_t &v) {
    v.plain_number = true;
    v.cur_rule = -1;
}

// The type of an element of a kind with set_type; the unit becomes "no
// unit" unless the caller knows it already is.
inline void val_array_set_type(klpx_validator_t &v, const val_array_kind &k, bool unit_is_no_unit) {
    v.value_type = k.vtype;
    if (!unit_is_no_unit) val_set_no_unit(v);
    v.unit_data_len = 7;
}

// The digit accumulator as the element leaves it.
inline void val_array_set_acc(klpx_validator_t &v, uint64_t acc, bool overflow) {
    v.acc_value = acc;
    v.acc_overflow = overflow;
    v.acc_has_dot = false;
    v.acc_has_exp = false;
    v.acc_exp_state = 0;
}

// Keys of what the fast path's own record holds (arr_rec_key): the record
// of an element whose type came from the inferred sint or uint (the type
// and the "no unit" constant are all it depends on, so it holds for good),
// or the record of an element read with the row's type after the row's
// first restore (it holds only until its run ends).
inline constexpr uint32_t VAL_ARR_REC_NONE = 0, VAL_ARR_REC_UINT = 1, VAL_ARR_REC_SINT = 2,
                          VAL_ARR_REC_RUN = 3;

// The key of an element of kind k; `restored`: the row's type and unit were
// restored earlier in the run.
inline uint32_t val_array_rec_key(const val_array_kind &k, bool restored) {
    if (k.set_type) return k.vtype.family == KLP_FAMILY_UINT ? VAL_ARR_REC_UINT : VAL_ARR_REC_SINT;
    return restored ? VAL_ARR_REC_RUN : VAL_ARR_REC_NONE;
}

// The element's data event, text len bytes (NUL-terminated), delivered
// from the fast path's own record. The record is the data record the
// general path builds (the current type and unit, the token kind, the text,
// the unit source attached by the delivery rule); it is built when
// `key_held` is false, else it already holds all but the text. False when a
// callback refused the event (last_error is set).
inline bool val_array_emit(klpx_reader_s *r, const char *text, uint32_t len, uint32_t key, bool key_held) {
    klpx_validator_t &v = r->val;
    klpx_data_t &d = v.arr_rec;
    if (!key_held) {
        d.token_type = KLP_TOKEN_ARR_NUMBER;
        d.type = v.value_type;
        val_assign_unit(d.value_unit, v.parsed_unit, true);
        d.frac_data = nullptr;
        d.frac_length = 0;
        val_attach_unit_source(v, d);
        v.arr_rec_key = key;
    }
    d.data = text;
    d.length = len;
    return val_emit_prepared(r, KLPX_EV_DATA, d);
}

// The row_start of a row opened right after its array_dim_start, whose
// record is the same (the current type and unit, no text) and still in the
// event record, which its delivery left meeting the delivery rule (a text,
// the unit source as the unit asks): klp_val_on_array_intro without
// building or preparing it again.
inline bool val_array_row_start_again(klpx_reader_s *r) {
    klpx_validator_t &v = r->val;
    val_reset_accumulator(v);
    if (!val_has_callbacks(v)) return true;
    return val_emit_prepared(r, KLPX_EV_ARRAY_ROW_START, v.rec);
}

// What a bool word element ("true" or "false") read while `current` is the
// type in force does: its type comes from the inferred bool (set_type), which
// is new in the value (announce: its type events first), or the bool type in
// force with a plain "no unit" takes it as it is. False when such an element
// is not taken here: another type in force, or an inferred type before it in
// the value that bool does not stand for. With `may_announce` the value's
// first inferred type may come from it. Reads the validator only.
struct val_bool_kind {
    bool set_type, announce;
};
inline constexpr value_type_spec_t val_bool_type{KLP_FAMILY_BOOL, 0, 0};
inline bool val_bool_kind_of(const klpx_validator_t &v, value_type_spec_t current, bool may_announce,
                             val_bool_kind &k) {
    if (current.family == KLP_FAMILY_NONE) {
        const value_type_spec_t st = v.inferred_default_vtype;
        k.set_type = true;
        k.announce = may_announce && st.family == KLP_FAMILY_NONE;
        return k.announce || val_default_type_equiv(val_bool_type, st);
    }
    k.set_type = k.announce = false;
    return current.family == KLP_FAMILY_BOOL && val_is_plain_no_unit(v.parsed_unit);
}

// The type of a bool word whose kind has set_type; the unit becomes "no
// unit" unless the caller knows it already is.
inline void val_bool_set_type(klpx_validator_t &v, bool unit_is_no_unit) {
    v.value_type = val_bool_type;
    if (!unit_is_no_unit) val_set_no_unit(v);
    v.unit_data_len = 0;
}

// The type events of a bool word's inferred type new in the value (no
// parameters); it becomes the value's. False when a callback refused
// (last_error set).
[[gnu::noinline]] inline bool val_bool_announce(klpx_reader_s *r) {
    klpx_validator_t &v = r->val;
    v.inferred_default_vtype = val_bool_type;
    if (!val_has_callbacks(v)) return true;
    if (!val_emit_inferred_type(v, val_type_listeners(v), val_bool_type, false, false, false, "no_unit", 7))
        return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return true;
}

// A bool word's data event, text len bytes: on the event record, which
// after the type events (`announced`) holds the type and unit already.
// False when a callback refused the event (last_error is set).
inline bool val_bool_emit(klpx_reader_s *r, const char *text, uint32_t len, bool announced) {
    klpx_validator_t &v = r->val;
    if (!val_has_callbacks(v)) return true;
    klpx_data_t &d = v.rec;
    if (announced)
        val_set_token(d, KLP_TOKEN_BOOL, text, len);
    else
        val_no_unit_record(v, v.value_type, KLP_TOKEN_BOOL, text, len, v.parsed_unit.num_components == 0);
    return val_emit_prepared(r, KLPX_EV_DATA, d);
}

// The length check of a row's end: the first row at a level sets the
// length the rows after a '/' must have, those rows must have it.
inline bool val_array_row_length(klpx_reader_s *r, uint64_t curr_row_size, uint64_t *row_size) {
    if (*row_size == KLP_ROW_SIZE_UNKNOWN) {
        *row_size = curr_row_size;
    } else if (*row_size != curr_row_size) {
        return val_fail(r, KLP_ERR_ARRAY_ROW_SIZE_MISMATCH);
    }
    return true;
}

// klp_val_on_array_outro with the fast paths on: the row end's record (all
// zero but the empty text) is a prepared one, the delivery rule has nothing
// to change in it.
inline bool val_array_row_end(klpx_reader_s *r, uint64_t curr_row_size, uint64_t *row_size) {
    if (!val_array_row_length(r, curr_row_size, row_size)) return false;
    return !val_has_callbacks(r->val) || val_emit_prepared(r, KLPX_EV_ARRAY_ROW_END, val_zero_event_record);
}

// klp_val_receive_event for the array run's structural events: the
// shortest path inline where it applies.
inline bool val_array_event(klpx_reader_s *r, klpx_event_t ev) {
    return val_plain_event_applies(r->val) ? val_deliver_plain_event(r, ev) : klp_val_receive_event(r, ev);
}

}  // namespace klpi

#endif
