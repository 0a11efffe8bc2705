// The validator half of a reader: its state record and the entry points
// through which the lexer hands over tokens, structural events, octet chunks
// and the value and array-row hooks.
//
// Every bool entry point returns false after storing an error code in
// `last_error`; it never reports the position or calls on_error itself (the
// lexer does that).
#ifndef KLP_VALIDATOR_H
#define KLP_VALIDATOR_H

#include "kelpix.h"

#include <cstdint>

struct klpx_reader_s;
struct klpx_raw_token_s;

typedef struct klpx_validator_s {
    value_type_spec_t value_type;              // type of the value being read (family 0: none)
    value_unit_t parsed_unit;                  // unit of the value being read
    value_type_spec_t inferred_default_vtype;  // last type given inside the current value
    uint64_t parsed_unit_serial;               // raised whenever parsed_unit gets a real unit
    uint64_t acc_value;                        // digit accumulator of the current number
    bool acc_overflow, acc_has_dot, acc_has_exp;
    uint8_t acc_exp_state;
    uint8_t unit_data_len;
    bool has_annotation_unit;
    uint8_t unit_src_len;
    char unit_src[256];                        // the unit text as written for parsed_unit
    void *userdata;
    error_code_t last_error;
    uint64_t error_line, error_column;
    uint32_t error_byte;
    uint64_t error_offset;
    klpx_event_fn on_unverified, on_verified;
    klpx_want_unit_fn want_unit;
    bool want_unit_allow_nonterminating;
    uint32_t max_conversion_length;
    klpx_on_error_fn on_error;
} klpx_validator_t;

extern "C" {

// The "no unit" unit: one dimensionless component, exponent 1, no prefix.

// Clears the state, sets the unit to "no unit" and copies userdata, the
// callbacks and the conversion settings from options (null: all zero).
void klp_val_init(klpx_validator_t *val, const klpx_read_flags_t *options);
// Frees what the validator allocated; null accepted.
void klp_val_free(klpx_validator_t *val);

bool klp_val_receive(struct klpx_reader_s *r, const struct klpx_raw_token_s *tok);
bool klp_val_receive_event(struct klpx_reader_s *r, klpx_event_t ev);
bool klp_val_receive_octet_chunk(struct klpx_reader_s *r, const void *data, uint32_t len);
bool klp_val_on_value_intro(struct klpx_reader_s *r);
bool klp_val_on_value_outro(struct klpx_reader_s *r);
bool klp_val_on_array_intro(struct klpx_reader_s *r);
// `row_size` is the expected element count (all ones while unknown); a row
// end with an unknown expectation sets it to the current count.
bool klp_val_on_array_outro(struct klpx_reader_s *r, uint64_t curr_row_size, uint64_t *row_size);
bool klp_val_on_new_array_value(struct klpx_reader_s *r, uint64_t curr_row_size, uint64_t row_size);

}

#endif
