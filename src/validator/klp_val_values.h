// Checks on the text of one value: datetime literals read into seconds of
// an epoch, digits accumulated in the type's base, the fit of the token to
// the type's family and the range of integers; and the unit conversions a
// caller or the unit policy asks for.
#ifndef KLP_VAL_VALUES_H
#define KLP_VAL_VALUES_H

#include "klp_val_internal.h"

#include <cstdint>

// The fields of a datetime literal YYYY-MM-DD[THH:MM:SS[.f...][Z|±HH:MM]].
typedef struct klp_iso_fields_s {
    int64_t year, month, day, hour, minute, second;
    int64_t offset;     // seconds east of UTC
    uint32_t frac_at;   // index of the first fraction digit
    uint32_t frac_len;  // number of fraction digits, 0 without fraction
} klp_iso_fields_t;

// Where a value goes when it is converted: the unit, the digit base (0: the
// value's own) and whether a failure is an error whatever the policy says.
typedef struct klp_unit_target_s {
    bool convert;
    bool strict;
    uint32_t base;
    value_unit_t unit;
} klp_unit_target_t;

extern "C" {

// Reads the fields of a datetime literal of n bytes; false when the text is
// not one (wrong shape, month, day of the month, hour, minute, second or
// offset out of range).
bool klp_iso_parse_fields(const char *t, uint32_t n, klp_iso_fields_t *f);

// The fit of a value token to the family in force (steps after the digits
// were accumulated): KLP_ERR_NONE or the refusing code (invalid_argument
// when the fixed-point range check ran out of memory). `word` marks the
// texts "nan", "inf" and "ninf".
error_code_t klp_validate_type_value_compat(const klpx_validator_t *v, uint32_t kind, bool word, const char *text);

// The range of sint, uint and datetime values: from the accumulator for
// widths up to 64, from the text above. KLP_ERR_NONE or value_out_of_range.
error_code_t klp_check_acc_range(const klpx_validator_t *v, bool word, const char *text);

// The conversion a numeric value is due for: the unit policy's verdict
// (stored in cur_rule), the caller's want_unit, the policy's rules, targets
// and SI normalisation. False with last_error set when the value is refused.
bool klp_resolve_unit_target(struct klpx_reader_s *r, const klpx_data_t *d, klp_unit_target_t *target);

// Converts the value of the record into the target, filling `converted` and
// `conv` on success. True also when a lenient conversion is left undone;
// false with last_error set when the value is refused.
bool klp_apply_want_unit(struct klpx_reader_s *r, klpx_data_t *d, const klp_unit_target_t *target);
}

namespace klpi {

// Room for the seconds of a datetime literal in decimal: a sign, 19 digits
// and a NUL.
inline constexpr uint32_t VAL_SECONDS_TEXT = 24;

// The digit base of a type: 10 for float_fix, float_dec and datetime and
// for base 0, else the type's base.
inline uint32_t val_digit_base(value_type_spec_t vt) {
    if (vt.family == KLP_FAMILY_FLOAT_FIX || vt.family == KLP_FAMILY_FLOAT_DEC || vt.family == KLP_FAMILY_DATETIME ||
        vt.base == 0)
        return 10;
    return vt.base;
}

// Bases whose alphabets hold '-' as a digit: no sign is recognised there.
inline bool val_base_is_signless(uint32_t base) { return base == 64 || base == 85; }

// The seconds of a datetime literal in the epoch of `vt`, written in decimal
// into out (NUL-terminated) with their length; the fraction digits' place in
// the literal. KLP_ERR_NONE or the refusing code.
error_code_t val_datetime_seconds(value_type_spec_t vt, const char *t, uint32_t n, char (&out)[VAL_SECONDS_TEXT],
                                  uint32_t &out_len, uint32_t &frac_at, uint32_t &frac_len);

// Clears the digit accumulator and runs the text of a number or string
// through it in the type's base. KLP_ERR_NONE, value_out_of_range (a '-'
// on a uint) or digit_not_in_base.
error_code_t val_accumulate_digits(klpx_validator_t &v, uint32_t kind, bool word, const char *t, uint32_t n);

}  // namespace klpi

#endif
