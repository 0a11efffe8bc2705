// Number text checks that tell memory shortage apart from a refusal.
//
// The public checks and readers answer with a bool, where a failed
// allocation reads as "does not fit" or "not read". The library's own
// callers report memory shortage differently from a refused value, so they
// use these forms, whose bool results the public functions are.
#ifndef KLP_TEXT_FIT_H
#define KLP_TEXT_FIT_H

#include <cstdint>

#include "klp_int.h"

namespace klpi {

enum class text_fit { ok, refused, no_memory };

// klp_validate_uint_range / klp_validate_sint_range: ok when the literal fits.
text_fit uint_range_fit(const char *s, uint32_t w, uint32_t base) noexcept;
text_fit sint_range_fit(const char *s, uint32_t w, uint32_t base) noexcept;
// klp_int_from_str: ok when the text was read into n.
text_fit int_read(klp_int_t *n, const char *s, uint32_t base) noexcept;
// klp_float_str_fits_fix: ok when the number fits the fixed-point type.
text_fit fix_range_fit(const char *s, uint32_t base, uint32_t total_bits, uint32_t frac_bits) noexcept;

}  // namespace klpi

#endif
