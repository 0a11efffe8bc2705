// Document trees: the commonest decimal texts to doubles, inline for the
// builder's value path.
#ifndef KLP_DOM_DECIMAL_H
#define KLP_DOM_DECIMAL_H

#include <cstdint>

#include "klp_fast_paths.h"
#include "klp_float_impl.h"
#include "klp_float_short.h"

namespace klpi {

// dom_decimal_to_double's first shortcut, for a text of len (1 or more)
// bytes while the fast paths are on: a few digits, a point, a short
// exponent, rounded exactly from their integer when that and the power of
// ten are exact doubles (in the processor's default rounding mode), else
// through the power of five. False, with *out unchanged, for every text it
// leaves to the general reader.
[[gnu::always_inline]] inline bool dom_brief_decimal(const char *text, uint32_t len, double *out) noexcept {
    const bool neg = text[0] == '-';
    const char *const p = text + (neg || text[0] == '+' ? 1 : 0);
    uint64_t D = 0;
    int64_t e10 = 0;
    if (!brief_digits(p, text + len, &D, &e10)) return false;
    count_fast_path(fast_path::dom_decimal);
    if (D <= uint64_t{1} << 53 && e10 >= -22 && e10 <= 22 && klpf::default_fp_mode()) {
        *out = exact_scaled(D, e10, neg);
        return true;
    }
    return decimal_pow5(D, e10, neg, out);
}

}  // namespace klpi

#endif
