// The value half of a whole unannotated statement on the shortest path
// (see klp_val_statement.h). The steps, state changes and events are those
// of the plain value path for a value with no type in force, followed by
// the value hook of the ';'; each is decided here from what the lexer
// already knows instead of being looked up again.
#include "klp_val_statement.h"

using namespace klpi;

extern "C" bool klp_val_plain_statement_value(klpx_reader_s *r, klp_plain_value_e what, const char *text,
                                              uint32_t len) {
    klpx_validator_t &v = r->val;
    klpx_data_t &d = v.rec;
    const klpx_event_fn fn = v.on_verified;
    void *const ud = v.userdata;

    // The value's kind, its inferred type and what the value step records.
    uint32_t kind;
    value_type_spec_t type;
    if (what <= KLP_PLAIN_FLOAT) {
        kind = KLP_TOKEN_NUMBER;
        type = value_type_spec_t{what == KLP_PLAIN_FLOAT  ? uint32_t{KLP_FAMILY_FLOAT}
                                 : what == KLP_PLAIN_SINT ? uint32_t{KLP_FAMILY_SINT}
                                                          : uint32_t{KLP_FAMILY_UINT},
                                 64, 0};
        // The accumulator is left as the ';' leaves it: nothing reads it
        // between here and there (the number fits its type, so no range
        // check needs it, and callbacks cannot see it). Only the fraction
        // flag is set, as the scan sets it.
        v.acc_has_dot = what == KLP_PLAIN_FLOAT;
        v.plain_number = true;
        v.unit_data_len = 7;
    } else if (what == KLP_PLAIN_STRING) {
        kind = KLP_TOKEN_STRING;
        type = value_type_spec_t{KLP_FAMILY_UTF8, 0, 0};
        v.plain_number = false;
        v.unit_data_len = 0;
    } else {
        kind = KLP_TOKEN_BOOL;
        type = value_type_spec_t{KLP_FAMILY_BOOL, 0, 0};
        text = what == KLP_PLAIN_TRUE ? "true" : "false";
        len = what == KLP_PLAIN_TRUE ? 4 : 5;
        v.unit_data_len = 0;
    }
    // The inferred type is new in this value (the value state was reset).
    v.inferred_default_vtype = type;
    v.value_type = type;

    // Its events on the record the key left ready: only the kind, the type
    // and the text change.
    uint32_t wlen = 0;
    const char *const word = val_family_word(type.family, wlen);
    d.token_type = KLP_TOKEN_TYPE;
    d.type = type;
    d.data = word;
    d.length = wlen;
    bool ok = fn(ud, KLPX_EV_TYPE_START, &d) && fn(ud, KLPX_EV_TYPE_FAMILY, &d);
    if (ok && kind == KLP_TOKEN_NUMBER) {
        // Width and base share the empty text.
        val_set_token(d, KLP_TOKEN_TYPE_WIDTH, klp_empty_sentinel, 0);
        ok = fn(ud, KLPX_EV_TYPE_PARAM, &d);
        d.token_type = KLP_TOKEN_TYPE_BASE;
        ok = ok && fn(ud, KLPX_EV_TYPE_PARAM, &d);
        val_set_token(d, KLP_TOKEN_UNIT, "no_unit", 7);
        ok = ok && fn(ud, KLPX_EV_TYPE_PARAM, &d);
        val_set_token(d, KLP_TOKEN_TYPE, word, wlen);
    }
    if (!ok || !fn(ud, KLPX_EV_TYPE_END, &d)) return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    if (kind != KLP_TOKEN_BOOL) v.cur_rule = -1;
    val_set_token(d, kind, text, len);
    if (!fn(ud, KLPX_EV_DATA, &d)) return val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);

    // The ';': no type, no inferred type, an empty accumulator ("no unit"
    // stayed in force).
    v.value_type = value_type_spec_t{};
    v.inferred_default_vtype = value_type_spec_t{};
    v.acc_has_dot = false;
    return true;
}
