// Where a linked string statement stops before its ';' (see
// klp_val_typed_string.h): the state the separate steps leave there.
#include "klp_val_typed_string.h"

using namespace klpi;

// The separate steps' record is the reader's own, filled as the prepared
// way fills it (only with on_verified set), with the token and text of the
// last event delivered, which the slot's record holds.
extern "C" klp_typed_statement_result klp_val_typed_string_stopped(klpx_reader_s *r, uint32_t slot, const char *body,
                                                                   uint32_t blen, klp_typed_statement_result res) {
    klpx_validator_t &v = r->val;
    const klp_type_cache_slot_t &s = v.tcache[slot];
    const klpx_data_t &last = v.tcache_rec[slot];
    prepared_state(v, s);
    if (v.on_verified) {
        klpx_data_t &d = prepared_record(v, s, body, blen);
        val_set_token(d, last.token_type, last.data, last.length);
    }
    if (res == KLP_TYPED_VALUE_FAILED) {
        val_clear_digits(v);
        v.plain_number = false;
        v.cur_rule = -1;
    }
    if (res != KLP_TYPED_TYPE_PAUSED) val_fail(r, KLP_ERR_SCANNER_CALLBACK_FAILED);
    return res;
}
