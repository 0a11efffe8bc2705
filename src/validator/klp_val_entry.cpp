// The validator's entry points in their basic form: every token and
// structural event the lexer hands over is delivered to the caller's
// callbacks with its event data record, and array rows are checked for
// their length. Annotations are not parsed here: an annotation token only
// sets the type family its keyword names and is delivered as type_start and
// type_end carrying the annotation text; values are not checked against it.
#include "klp_lexer.h"
#include "klp_validator.h"

#include <cstring>

namespace {

// Hands the record to on_unverified and then on_verified; the first refusal sets last_error and
// stops, so on_verified never sees an event that on_unverified refused. A null text becomes the
// empty sentinel, so callbacks never receive a null data pointer.
bool emit(klpx_reader_s *r, klpx_event_t ev, klpx_data_t &d) {
    klpx_validator_t &v = r->val;
    if (!d.data) d.data = klp_empty_sentinel;
    if (v.on_unverified && !v.on_unverified(v.userdata, ev, &d)) {
        v.last_error = KLP_ERR_SCANNER_CALLBACK_FAILED;
        return false;
    }
    if (v.on_verified && !v.on_verified(v.userdata, ev, &d)) {
        v.last_error = KLP_ERR_SCANNER_CALLBACK_FAILED;
        return false;
    }
    return true;
}

// Record of a structural event: the current type and unit, empty text, and every other field zero.
klpx_data_t structural_record(const klpx_validator_t &v) {
    klpx_data_t d{};
    d.type = v.value_type;
    d.value_unit = v.parsed_unit;
    d.data = klp_empty_sentinel;
    return d;
}

// Clears only the digit accumulator and the annotation-unit flag; the value's type and unit stay
// as they are.
void reset_accumulator(klpx_validator_t &v) {
    v.acc_value = 0;
    v.acc_overflow = v.acc_has_dot = v.acc_has_exp = false;
    v.acc_exp_state = 0;
    v.has_annotation_unit = false;
}

void reset_value(klpx_validator_t &v) {
    v.value_type = value_type_spec_t{};
    v.parsed_unit = klp_unit_no_unit;
    v.inferred_default_vtype = value_type_spec_t{};
    reset_accumulator(v);
}

// Matches by prefix, so the order matters: "float" is a prefix of both "float_dec" and "float_fix"
// and must be tried after them. For example "float_dec32" gives FLOAT_DEC and "float64" gives
// FLOAT; any width after the keyword is ignored.
uint32_t family_of_keyword(const char *t, uint32_t n) {
    auto starts = [&](const char *kw) {
        const size_t k = std::strlen(kw);
        return n >= k && std::memcmp(t, kw, k) == 0;
    };
    if (starts("float_dec")) return KLP_FAMILY_FLOAT_DEC;
    if (starts("float_fix")) return KLP_FAMILY_FLOAT_FIX;
    if (starts("float")) return KLP_FAMILY_FLOAT;
    if (starts("uint")) return KLP_FAMILY_UINT;
    if (starts("sint")) return KLP_FAMILY_SINT;
    if (starts("utf8")) return KLP_FAMILY_UTF8;
    if (starts("bool")) return KLP_FAMILY_BOOL;
    if (starts("datetime")) return KLP_FAMILY_DATETIME;
    return KLP_FAMILY_NONE;
}

}  // namespace

extern "C" {

// Zeroes the whole validator and sets the unit to "no unit". With null options, every callback
// stays null and no limit is set.
void klp_val_init(klpx_validator_t *val, const klpx_read_flags_t *options) {
    std::memset(val, 0, sizeof *val);
    val->parsed_unit = klp_unit_no_unit;
    if (!options) return;
    val->userdata = options->userdata;
    val->on_unverified = options->on_unverified;
    val->on_verified = options->on_verified;
    val->on_error = options->on_error;
    val->want_unit = options->want_unit;
    val->want_unit_allow_nonterminating = options->want_unit_allow_nonterminating;
    val->max_conversion_length = options->max_conversion_length;
}

void klp_val_free(klpx_validator_t *) {}

bool klp_val_receive(klpx_reader_s *r, const klpx_raw_token_t *tok) {
    klpx_validator_t &v = r->val;
    // The annotation only sets the family, with width 0. Both events carry the annotation text.
    if (tok->type == KLP_TOKEN_TYPE) {
        v.value_type = value_type_spec_t{family_of_keyword(tok->type_data, tok->type_len), 0, 0};
        klpx_data_t d = structural_record(v);
        d.token_type = KLP_TOKEN_TYPE;
        d.data = tok->type_data;
        d.length = tok->type_len;
        if (!emit(r, KLPX_EV_TYPE_START, d)) return false;
        // Rebuilt so that changes a type_start callback made through its pointer do not reach
        // type_end.
        d = structural_record(v);
        d.token_type = KLP_TOKEN_TYPE;
        d.data = tok->type_data;
        d.length = tok->type_len;
        return emit(r, KLPX_EV_TYPE_END, d);
    }
    klpx_data_t d = structural_record(v);
    // An assign_start is reported as an identifier token; every other token keeps its own type.
    d.token_type = tok->event == KLPX_EV_ASSIGN_START ? KLP_TOKEN_IDENTIFIER : tok->type;
    d.data = tok->str_data;
    d.length = tok->str_len;
    // A unit source is attached only when the token has a non-empty inline unit.
    if (tok->inline_unit_len) {
        d.unit_source = tok->inline_unit_data;
        d.unit_source_length = tok->inline_unit_len;
    }
    return emit(r, tok->event, d);
}

bool klp_val_receive_event(klpx_reader_s *r, klpx_event_t ev) {
    klpx_data_t d = structural_record(r->val);
    return emit(r, ev, d);
}

bool klp_val_receive_octet_chunk(klpx_reader_s *r, const void *data, uint32_t len) {
    klpx_data_t d{};
    d.token_type = KLP_TOKEN_OCTETS;
    d.data = data ? static_cast<const char *>(data) : klp_empty_sentinel;
    d.length = len;
    return emit(r, KLPX_EV_DATA, d);
}

// Resetting both on entry and on exit means each value starts with no type and leaves none behind.
bool klp_val_on_value_intro(klpx_reader_s *r) {
    reset_value(r->val);
    return true;
}

bool klp_val_on_value_outro(klpx_reader_s *r) {
    reset_value(r->val);
    return true;
}

bool klp_val_on_array_intro(klpx_reader_s *r) {
    reset_accumulator(r->val);
    klpx_data_t d = structural_record(r->val);
    return emit(r, KLPX_EV_ARRAY_ROW_START, d);
}

bool klp_val_on_new_array_value(klpx_reader_s *r, uint64_t curr_row_size, uint64_t row_size) {
    // Refuses an element past a known row length: with row_size 3, a fourth element arrives with
    // curr_row_size 3 and fails.
    if (row_size != KLP_ROW_SIZE_UNKNOWN && curr_row_size >= row_size) {
        r->val.last_error = KLP_ERR_ARRAY_ROW_SIZE_MISMATCH;
        return false;
    }
    reset_accumulator(r->val);
    return true;
}

bool klp_val_on_array_outro(klpx_reader_s *r, uint64_t curr_row_size, uint64_t *row_size) {
    // The first finished row fixes the length; each later row must match it exactly.
    if (*row_size == KLP_ROW_SIZE_UNKNOWN) {
        *row_size = curr_row_size;
    } else if (*row_size != curr_row_size) {
        r->val.last_error = KLP_ERR_ARRAY_ROW_SIZE_MISMATCH;
        return false;
    }
    // Unlike a structural record, a row end carries neither type nor unit.
    klpx_data_t d{};
    d.data = klp_empty_sentinel;
    return emit(r, KLPX_EV_ARRAY_ROW_END, d);
}

}  // extern "C"
