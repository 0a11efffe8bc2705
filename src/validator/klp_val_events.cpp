// The validator's event delivery: initialisation, the emission rule shared
// by every event, the structural events, octet chunks, and the hooks at the
// start and end of values and array rows.
#include "klp_val_array_fast.h"
#include "klp_val_internal.h"

#include "klp_alloc.h"
#include "klp_int.h"

#include <cstddef>
#include <cstring>

using namespace klpi;

void klpi::val_clear(void *p, size_t n) { std::memset(p, 0, n); }

void klpi::val_replace_unit(value_unit_t &dst, const value_unit_t &src, bool fast) { val_assign_unit(dst, src, fast); }

void klpi::val_ready_record(klpx_data_t &d) {
    if (d.value_unit.num_components <= 4)
        val_no_unit_over_four(d.value_unit);
    else
        val_assign_unit(d.value_unit, klp_unit_no_unit, true);
    if (d.converted) {
        d.converted = false;
        val_clear(&d.conv, sizeof d.conv);
    }
}

namespace {

// A null text becomes the empty text; the unit source is attached when the
// record's unit is a real unit and a unit text is known.
inline void prepare(const klpx_validator_t &v, klpx_data_t *d) {
    if (!d->data) d->data = klp_empty_sentinel;
    val_attach_unit_source(v, *d);
}

void free_scratch(klpx_validator_t *v) {
    if (v->conv_num) klp_int_free(v->conv_num);
    if (v->conv_den) klp_int_free(v->conv_den);
    xfree(v->conv_text);
    v->conv_num = v->conv_den = nullptr;
    v->conv_text = nullptr;
    v->conv_text_cap = 0;
}

}  // namespace

extern "C" {

void klp_val_init(klpx_validator_t *val, const klpx_read_flags_t *options) {
    free_scratch(val);
    // Everything but the installed policy is cleared.
    constexpr size_t policy_at = offsetof(klpx_validator_t, policy);
    constexpr size_t after = policy_at + sizeof(klp_unit_policy_state_t);
    std::memset(static_cast<void *>(val), 0, policy_at);
    constexpr size_t kept_at = offsetof(klpx_validator_t, tcache_rec);
    std::memset(reinterpret_cast<char *>(val) + after, 0, kept_at - after);
    val->parsed_unit = klp_unit_no_unit;
    val->cur_rule = -1;
    val->fast = klp_lex_fast_paths();
    if (!options) return;
    val->userdata = options->userdata;
    val->on_unverified = options->on_unverified;
    val->on_verified = options->on_verified;
    val->on_error = options->on_error;
    val->want_unit = options->want_unit;
    val->want_unit_allow_nonterminating = options->want_unit_allow_nonterminating;
    val->max_conversion_length = options->max_conversion_length;
}

void klp_val_free(klpx_validator_t *val) {
    if (val) free_scratch(val);
}

void klp_val_type_events_unused(klpx_reader_s *r) {
    r->val.type_events = r->val.fast ? KLP_TYPE_EVENTS_UNUSED : KLP_TYPE_EVENTS_EACH;
}

const uint64_t *const *klp_val_typed_digits(const klpx_reader_s *r) { return &r->val.typed_digits; }

void klp_val_set_row_hooks(klpx_reader_s *r, const klp_row_hooks_t *hooks) {
    r->val.row_hooks = r->val.fast && hooks != nullptr && hooks->row != nullptr ? hooks : nullptr;
}

void klp_val_set_type_hook(klpx_reader_s *r, klp_type_fn hook) {
    klpx_validator_t &v = r->val;
    v.type_hook = v.fast ? hook : nullptr;
    v.type_events = v.type_hook ? KLP_TYPE_EVENTS_HOOKED : KLP_TYPE_EVENTS_EACH;
}

bool klp_emit_unverified(klpx_reader_s *r, klpx_event_t ev, klpx_data_t *d) {
    klpx_validator_t &v = r->val;
    if (!v.on_unverified) return true;
    prepare(v, d);
    if (!v.on_unverified(v.userdata, ev, d)) return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return true;
}

bool klp_emit_verified(klpx_reader_s *r, klpx_event_t ev, klpx_data_t *d) {
    klpx_validator_t &v = r->val;
    if (!v.on_verified) return true;
    prepare(v, d);
    if (!v.on_verified(v.userdata, ev, d)) return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return true;
}

bool klp_emit_both(klpx_reader_s *r, klpx_event_t ev, klpx_data_t *d) {
    return klp_emit_unverified(r, ev, d) && klp_emit_verified(r, ev, d);
}

namespace {

[[gnu::noinline]] bool receive_event_general(klpx_reader_s *r, klpx_event_t ev) {
    klpx_validator_t &v = r->val;
    // The key path of the unit policy's per-field rules: struct_open pushes
    // the pending key, struct_close pops it and makes it pending again.
    if (v.policy.num_rules != 0) {
        if (ev == KLPX_EV_STRUCT_OPEN) {
            klp_path_push(&v.key_path);
        } else if (ev == KLPX_EV_STRUCT_CLOSE) {
            klp_path_pop(&v.key_path);
        }
    }
    if (!val_has_callbacks(v)) return true;
    return val_emit_both(r, ev, &val_structural_record(v));
}

// The value hooks' reset: no type, "no unit", no inferred type, an empty
// accumulator.
[[gnu::noinline, gnu::cold]] bool value_reset_general(klpx_reader_s *r) {
    klpx_validator_t &v = r->val;
    v.value_type = value_type_spec_t{};
    val_set_no_unit(v);
    v.inferred_default_vtype = value_type_spec_t{};
    val_reset_accumulator(v);
    return true;
}

}  // namespace

bool klp_val_receive_event(klpx_reader_s *r, klpx_event_t ev) {
    // Without per-field unit rules (no key path to follow) the usual event
    // takes the shortest path.
    if (!val_plain_event_applies(r->val)) return receive_event_general(r, ev);
    return val_deliver_plain_event(r, ev);
}

bool klp_val_receive_struct_event(klpx_reader_s *r, klpx_event_t ev) { return val_struct_event(r, ev); }

bool klp_val_receive_octet_chunk(klpx_reader_s *r, const void *data, uint32_t len) {
    if (!val_has_callbacks(r->val)) return true;
    klpx_data_t &d = val_zero_record(r->val);
    d.token_type = KLP_TOKEN_OCTETS;
    if (data) d.data = static_cast<const char *>(data);
    d.length = len;
    return val_emit_both(r, KLPX_EV_DATA, &d);
}

bool klp_val_on_value_intro(klpx_reader_s *r) {
    // The usual case a leaf (the lexer's statement actions take it inline).
    return klp_val_value_reset_inline(r->val) || value_reset_general(r);
}

bool klp_val_on_value_outro(klpx_reader_s *r) { return klp_val_on_value_intro(r); }

bool klp_val_on_array_intro(klpx_reader_s *r) {
    klpx_validator_t &v = r->val;
    val_reset_accumulator(v);
    if (!val_has_callbacks(v)) return true;
    // The structural record on the shortest path where it applies.
    if (val_plain_event_applies(v)) return val_deliver_plain_event(r, KLPX_EV_ARRAY_ROW_START);
    return val_emit_both(r, KLPX_EV_ARRAY_ROW_START, &val_structural_record(v));
}

bool klp_val_on_new_array_value(klpx_reader_s *r, uint64_t curr_row_size, uint64_t row_size) {
    if (row_size != KLP_ROW_SIZE_UNKNOWN && curr_row_size >= row_size)
        return val_fail(r, KLP_ERR_ARRAY_ROW_SIZE_MISMATCH);
    val_reset_accumulator(r->val);
    return true;
}

bool klp_val_on_array_outro(klpx_reader_s *r, uint64_t curr_row_size, uint64_t *row_size) {
    if (r->val.fast) return val_array_row_end(r, curr_row_size, row_size);
    if (!val_array_row_length(r, curr_row_size, row_size)) return false;
    if (!val_has_callbacks(r->val)) return true;
    return val_emit_both(r, KLPX_EV_ARRAY_ROW_END, &val_zero_record(r->val));
}

}  // extern "C"
