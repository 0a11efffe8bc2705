// Whole unannotated statements on the validator's shortest path: the
// lexer's statement path decides once per statement that a `.key=value;`
// (a plain number, a plain string or a bool word, no annotation, no unit)
// can go through it, delivers the key on the shortest key path, and hands
// the value and the ';' to one call here.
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
// fast paths on, on_verified alone, no per-field unit rules, no unit policy
// in effect and no want_unit. None of these can change inside a callback.
inline bool val_plain_statements_apply(const klpx_validator_t &v) {
    return v.fast && v.on_verified && !v.on_unverified && v.policy.num_rules == 0 && !v.policy.active &&
           !v.want_unit;
}

}  // namespace klpi

extern "C" {

// The value and the ';' of a statement whose key was just delivered on the
// shortest path (the record is ready: "no unit", no fraction, no unit
// source, no conversion) and whose value state is as the value hooks leave
// it, with the "no unit" constant in force. `text` (NUL-terminated) is the
// value's text as the value event carries it: a number's digits that fit
// its inferred type (no range error is possible), a string's text without
// escapes or bytes from 0x80 up; it is not read for bool words. Delivers
// the inferred type's events and the data event and resets the value state
// as the ';' does, leaving the validator exactly as the general value and
// statement-end steps leave it. False when a callback refused (the error
// stored; the state is then as the general steps leave it at that refusal).
bool klp_val_plain_statement_value(struct klpx_reader_s *r, enum klp_plain_value_e what, const char *text,
                                   uint32_t len);

}

#endif
