// Rescaling a value to its reduced unit when the unit flag word asks for
// reduction (flag bit 1).
//
// The value is read as an exact fraction in its own digit base, converted to
// the unit that will be written (the reduced rendering, read back) in exact
// rational arithmetic, and printed in the same base. A result that is not
// exact, has no terminating expansion in the base, or does not fit the
// value's type is refused with "value_out_of_range": a reduced unit never
// stands beside a value that was not scaled to it exactly.
#include "klp_serializer.h"

#include "kelpix_si_units.h"
#include "klp_alloc.h"
#include "klp_float.h"
#include "klp_int.h"

#include <cstring>

namespace {

inline bool is_no_unit(const value_unit_t &u) {
    return u.num_components == 0 || (u.num_components == 1 && u.components[0].base == 0);
}

// Owns the big integers of one rescaling.
struct Ints {
    klp_int_t *num = klp_int_alloc(), *den = klp_int_alloc();
    klp_int_t *one = klp_int_alloc(), *fnum = klp_int_alloc(), *fden = klp_int_alloc();
    ~Ints() {
        klp_int_free(num);
        klp_int_free(den);
        klp_int_free(one);
        klp_int_free(fnum);
        klp_int_free(fden);
    }
    bool ok() const { return num && den && one && fnum && fden; }
};

// Whether the exact factor from `from` to `to` is 1 (so the text stands).
bool factor_is_one(Ints &z, const value_unit_t &from, const value_unit_t &to) {
    if (!klp_int_from_str(z.one, "1", 10)) return false;
    bool exact = false;
    if (!klp_unit_convert_rational(z.one, z.one, from, to, z.fnum, z.fden, &exact) || !exact) return false;
    return klp_int_cmp(z.fnum, z.one) == 0 && klp_int_cmp(z.fden, z.one) == 0;
}

bool same_record(const value_unit_t &a, const value_unit_t &b) {
    return a.num_components == b.num_components &&
           std::memcmp(a.components, b.components, a.num_components * sizeof a.components[0]) == 0;
}

// Whether the rational num/den is zero.
bool is_zero(const klp_int_t *num) { return klp_int_is_zero(num); }

int reduced_number(klpx_serializer_t *ser, const klpx_data_t *d, char **out_text, uint32_t *out_len) {
    if (!(ser->unit_flags & KLP_UNIT_FLAG_REDUCE)) return 0;
    const value_unit_t &u = d->value_unit;
    if (is_no_unit(u)) return 0;
    const uint32_t fam = d->type.family;
    if (fam != KLP_FAMILY_SINT && fam != KLP_FAMILY_UINT && fam != KLP_FAMILY_FLOAT && fam != KLP_FAMILY_FLOAT_FIX &&
        fam != KLP_FAMILY_FLOAT_DEC)
        return 0;
    if (d->data == nullptr || d->length == 0) return 0;
    if (u.num_components > KLP_UNIT_MAX_COMPONENTS) {
        ser->ser_error = KLP_ERR_UNIT_ILLEGAL;
        return -1;
    }
    // The unit that will be written: the rendering, read back.
    char buf[KLP_SER_UNIT_BUF];
    bool parsed_ok = false;
    value_unit_t written;
    const uint32_t n = klp_ser_render_unit(ser, u, buf, &written, &parsed_ok);
    if (n == KLP_UNIT_TEXT_FAILED || !parsed_ok) {
        ser->ser_error = KLP_ERR_UNIT_ILLEGAL;
        return -1;
    }
    if (same_record(written, u) || klp_unit_equal(written, u)) return 0;
    ser->ser_reduced_unit = written;
    const bool float_family = fam == KLP_FAMILY_FLOAT || fam == KLP_FAMILY_FLOAT_FIX || fam == KLP_FAMILY_FLOAT_DEC;
    char *text = static_cast<char *>(klpi::xmalloc(static_cast<size_t>(d->length) + 1));
    if (text == nullptr) {
        ser->ser_error = KLP_ERR_NONE;
        return -1;
    }
    std::memcpy(text, d->data, d->length);
    text[d->length] = '\0';
    struct FreeText {
        char *p;
        ~FreeText() { klpi::xfree(p); }
    } text_guard{text};
    if (klp_is_special_number_string(text)) return 0;
    ser->ser_error = KLP_ERR_VALUE_OUT_OF_RANGE;
    uint32_t base = d->type.base;
    if (base == 0 || fam == KLP_FAMILY_FLOAT_FIX || fam == KLP_FAMILY_FLOAT_DEC) base = 10;
    Ints z;
    if (!z.ok()) return -1;
    // The text stands when the exact factor to the written unit is 1; a
    // factor not worked out for want of memory fails the value (rescaled,
    // the text would come out in another form).
    const klpi::AllocFailureWatch factor_memory;
    const bool stands = factor_is_one(z, u, written);
    if (factor_memory.failed()) return -1;
    if (stands) {
        ser->ser_error = KLP_ERR_NONE;
        return 0;
    }
    if (std::memchr(text, 0, d->length) != nullptr) return -1;
    bool read_ok;
    if (float_family || fam == KLP_FAMILY_FLOAT) {
        read_ok = klp_float_parse_rational(text, base == 16 ? 16 : 10, z.num, z.den);
    } else {
        read_ok = klp_int_from_str(z.num, text, base) && klp_int_from_str(z.den, "1", 10);
    }
    if (!read_ok) return -1;
    bool exact = false;
    if (!klp_unit_convert_rational(z.num, z.den, u, written, z.num, z.den, &exact) || !exact) return -1;
    const uint32_t out_base = float_family && base != 16 ? 10 : base;
    const uint64_t size = klp_rational_str_bufsize(z.num, z.den, out_base);
    if (size < 1 || size > 1048576) return -1;
    // Room for a '-' and ".0" besides the printer's own text.
    char *out = static_cast<char *>(klpi::xmalloc(size + 4));
    if (out == nullptr) {
        ser->ser_error = KLP_ERR_NONE;
        return -1;
    }
    bool terminating = false;
    const int len = klp_rational_to_str(z.num, z.den, out_base, out + 1, size, &terminating);
    char *res = out + 1;
    uint32_t rlen = len > 0 ? static_cast<uint32_t>(len) : 0;
    bool fits = len > 0 && terminating;
    if (fits && (fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT)) {
        // In base 85 '.' is a digit; the printer refuses fractions there.
        if (base != 85 && std::memchr(res, '.', rlen) != nullptr) fits = false;
        const uint32_t width = d->type.width == 0 ? 64 : d->type.width;
        if (fits) {
            fits = fam == KLP_FAMILY_SINT ? klp_validate_sint_range(res, width, base)
                                          : klp_validate_uint_range(res, width, base);
        }
    } else if (fits && fam == KLP_FAMILY_FLOAT_FIX) {
        fits = klp_float_str_fits_fix(res, 10, d->type.width == 0 ? 64 : d->type.width, d->type.base);
    } else if (fits && fam == KLP_FAMILY_FLOAT) {
        const uint32_t width = d->type.width == 0 ? 64 : d->type.width;
        fits = !(klp_ser_float_overflows(res, base, width) && !klp_ser_float_overflows(text, base, width));
    }
    if (!fits) {
        klpi::xfree(out);
        return -1;
    }
    if (float_family && is_zero(z.num) && text[0] == '-' && res[0] != '-') {
        // Negative zero stays negative.
        res = out;
        res[0] = '-';
        rlen += 1;
    }
    if ((ser->unit_flags & KLP_UNIT_FLAG_CANONICAL) && float_family && out_base == 10 &&
        std::strpbrk(res, ".eE") == nullptr) {
        std::memcpy(res + rlen, ".0", 3);
        rlen += 2;
    }
    if (res != out) std::memmove(out, res, rlen + 1);
    ser->ser_error = KLP_ERR_NONE;
    *out_text = out;
    *out_len = rlen;
    return 1;
}

}  // namespace

extern "C" int klp_ser_reduced_number(klpx_serializer_t *ser, const klpx_data_t *d, char **out_text,
                                      uint32_t *out_len) {
    *out_text = nullptr;
    *out_len = 0;
    // The big-integer and unit routines answer a failed allocation with a
    // plain failure; any allocation that failed on the way makes the refusal
    // a memory shortage, which leaves ser_error at 0.
    const klpi::AllocFailureWatch memory;
    const int r = reduced_number(ser, d, out_text, out_len);
    if (r < 0 && memory.failed()) ser->ser_error = KLP_ERR_NONE;
    return r;
}
