// Rescaling a value to its reduced unit when the unit flag word asks for
// reduction (flag bit 1).
//
// Values are rescaled only where the result is exact. Until the exact
// rescaling is built, a value whose unit needs a rescaling is refused with
// "value_out_of_range", so that a reduced unit never stands beside a value
// that was not scaled to it.
#include "klp_serializer.h"

#include "kelpix_si_units.h"

extern "C" int klp_ser_reduced_number(klpx_serializer_t *ser, const klpx_data_t *d, char **out_text,
                                      uint32_t *out_len) {
    *out_text = nullptr;
    *out_len = 0;
    if (!(ser->unit_flags & KLP_UNIT_FLAG_REDUCE)) return 0;
    const value_unit_t &u = d->value_unit;
    if (u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0)) return 0;
    if (u.num_components > KLP_UNIT_MAX_COMPONENTS) {
        ser->ser_error = KLP_ERR_UNIT_ILLEGAL;
        return -1;
    }
    const uint32_t f = d->type.family;
    if (f != KLP_FAMILY_SINT && f != KLP_FAMILY_UINT && f != KLP_FAMILY_FLOAT && f != KLP_FAMILY_FLOAT_FIX &&
        f != KLP_FAMILY_FLOAT_DEC)
        return 0;
    if (d->data == nullptr || d->length == 0) return 0;
    double scale = 1.0;
    bool overflow = false;
    (void)klp_unit_reduce(u, &scale, &overflow);
    if (scale == 1.0 && !overflow) return 0;
    // The unit that would be written: the rendering, read back.
    char buf[KLP_SER_UNIT_BUF];
    const uint32_t n = klp_unit_to_string_ex(u, buf, sizeof buf, ser->unit_flags);
    bool ok = false;
    const value_unit_t written = n == KLP_UNIT_TEXT_FAILED ? value_unit_t{} : klp_parse_unit_n(buf, n, &ok);
    if (!ok) {
        ser->ser_error = KLP_ERR_UNIT_ILLEGAL;
        return -1;
    }
    if (klp_unit_equal(written, u)) return 0;
    ser->ser_reduced_unit = written;
    ser->ser_error = KLP_ERR_VALUE_OUT_OF_RANGE;
    return -1;
}
