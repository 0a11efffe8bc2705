// The validator's part in error recovery: dropping the value under way.
#include "klp_val_internal.h"

using namespace klpi;

extern "C" {

void klp_val_reset_current(klpx_reader_s *r) {
    klpx_validator_t &v = r->val;
    v.value_type = value_type_spec_t{};
    val_set_no_unit(v);
    v.inferred_default_vtype = value_type_spec_t{};
    val_reset_accumulator(v);
    v.unit_data_len = 0;
    v.unit_src_len = 0;
    v.unit_src[0] = 0;
    v.parsed_unit_serial += 1;
}

}  // extern "C"
