// Typed writes: one call per assignment. Each call builds the events a
// reader reports for that statement (assign_start, the annotation's events,
// one data event) and hands every one to klpx_write_event, so typed writes
// are checked, written and observed like any other events.
#include "klp_writer.h"

#include "klp_alloc.h"
#include "klp_fast_paths.h"
#include "klp_float.h"
#include "klp_int.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

namespace {

// The length value that marks a failed formatting: binary64_shortest returns it, and each
// formatter's result below is compared with it before the text is used.
constexpr uint32_t kTextFailed = 0xFFFFFFFFu;

constexpr auto fail = klp_writer_fail;  // sets the code over any earlier one

// The no-unit constant: one dimensionless component, exponent 1, no prefix.
inline bool is_no_unit_constant(const value_unit_t &u) {
    // A lone dimensionless component with exponent 2 or a prefix is not this constant, and
    // klp_w_type_annotation rejects it with KLP_ERR_UNIT_ILLEGAL instead of dropping it.
    return u.num_components == 1 && u.components[0].base == 0 && u.components[0].exponent == 1 &&
           u.components[0].prefix.id.si == 0;
}

// A zeroed record for one event of a typed write; data is never null.
inline void data_begin(klpx_data_t &d) {
    // Value-initialising clears type, unit and unit source, so an event never carries fields from
    // an earlier record.
    d = klpx_data_t{};
    d.data = "";
}

// Only token, text and length are set here; type, unit and unit source stay as the caller left
// them, so one record reused across several events carries those fields into each of them. A false
// result from klpx_write_event makes every caller stop its sequence at once.
inline bool emit(klpx_writer_t *w, klpx_event_t ev, klpx_data_t &d, uint32_t token, const char *text,
                 uint32_t len) {
    d.token_type = token;
    d.data = text;
    d.length = len;
    return klpx_write_event(w, ev, &d);
}

// The assign_start event of key (a null key: invalid_argument, replacing an
// earlier code).
bool emit_key(klpx_writer_t *w, const char *key) {
    // A null writer returns false without a code, since there is no writer to hold one.
    if (w == nullptr) return false;
    if (key == nullptr) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    klpx_data_t d;
    data_begin(d);
    // The key must be NUL-terminated; its length comes from strlen.
    return emit(w, KLPX_EV_ASSIGN_START, d, KLP_TOKEN_IDENTIFIER, key, static_cast<uint32_t>(std::strlen(key)));
}

// The annotation's events and then one data event with the given token.
bool emit_numeric_tt(klpx_writer_t *w, value_type_spec_t vt, const value_unit_t &unit, const char *text,
                     uint32_t len, uint32_t tt) {
    // The annotation's events follow the key's assign_start and come before the data event. If the
    // annotation fails, no data event is written.
    if (!klp_w_type_annotation(w, vt, &unit)) return false;
    klpx_data_t d;
    data_begin(d);
    // The data event repeats the annotation's type and unit.
    d.type = vt;
    d.value_unit = unit;
    return emit(w, KLPX_EV_DATA, d, tt, text, len);
}

// Width 0 means no width was given; the others are the interchange sizes.
inline bool float_width_ok(uint32_t width) {
    return width == 0 || width == 16 || width == 32 || width == 64 || width == 128 || width == 256;
}

// The shortest round-trip text of a double in the float printer's form
// (1.5e+0): the standard library's shortest digits with the exponent's
// leading zeros dropped. kTextFailed when it does not fit.
uint32_t binary64_shortest(char *buf, size_t bufsize, double v) {
    // Counts each use of this fast path, whether or not the formatting succeeds.
    klpi::count_fast_path(klpi::fast_path::writer_double);
    // The standard library gets one byte less than bufsize, which keeps room for the terminator
    // written after the exponent is trimmed.
    if (bufsize < 2) return kTextFailed;
    // Scientific format without a precision gives the shortest digits that round-trip, for example
    // 1.5 as "1.5e+00".
    const std::to_chars_result r = std::to_chars(buf, buf + bufsize - 1, v, std::chars_format::scientific);
    if (r.ec != std::errc()) return kTextFailed;
    char *e = static_cast<char *>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
    // At least the exponent's sign and one digit must follow the 'e'.
    if (e == nullptr || e + 2 >= r.ptr) return kTextFailed;
    char *digits = e + 2;  // after the exponent's sign
    // Leading zeros are skipped but the last digit is kept: "1.5e+00" becomes "1.5e+0", "1.25e-05"
    // becomes "1.25e-5", and "1e+100" stays as it is.
    char *p = digits;
    while (p + 1 < r.ptr && *p == '0') ++p;
    const size_t keep = static_cast<size_t>(r.ptr - p);
    // memmove, because the source and destination overlap within buf.
    std::memmove(digits, p, keep);
    char *end = digits + keep;
    *end = '\0';
    // The returned length excludes the terminator.
    return static_cast<uint32_t>(end - buf);
}

}  // namespace

extern "C" {

uint32_t klp_w_format_double(char *buf, size_t bufsize, double value, value_type_spec_t vt) {
    // The printer works at 53 bits for these types; a finite value above
    // the lowest binade has the same neighbours in binary64 as at 53 bits
    // of unbounded exponent, so the standard library's shortest digits are
    // the printer's. Off with the fast paths: klp_format_double for every
    // value.
    const bool fixed = vt.family == KLP_FAMILY_FLOAT_FIX || vt.family == KLP_FAMILY_FLOAT_DEC;
    // Fixed and decimal families always qualify. A plain float qualifies only without a width or
    // with one above 53, and only in base 0 or 10. A width of 32 therefore goes to
    // klp_format_double, which must round to binary32, while a width of 64 takes the shortcut.
    const bool at53 = fixed || (vt.family == KLP_FAMILY_FLOAT && (vt.width == 0 || vt.width > 53) &&
                                (vt.base == 0 || vt.base == 10));
    // Zero, subnormals, NaN and infinities fail these tests, so they always go to
    // klp_format_double.
    if (klpi::fast_paths_on() && at53 && std::isfinite(value) && std::fabs(value) >= 0x1p-1021)
        return binary64_shortest(buf, bufsize, value);
    return klp_format_double(buf, bufsize, value, vt);
}

bool klp_w_type_annotation(klpx_writer_t *w, value_type_spec_t vt, const value_unit_t *unit_in) {
    // Like a null writer, a null unit returns false without setting a code.
    if (w == nullptr || unit_in == nullptr) return false;
    // Only the empty unit and the no-unit constant mean "no unit"; any other
    // lone dimensionless component (a prefix, an exponent) would vanish
    // from the text together with its factor.
    static const value_unit_t kEmpty{};
    const value_unit_t *unit = unit_in;
    if (is_no_unit_constant(*unit)) {
        unit = &kEmpty;
    } else if (unit->num_components == 1 && unit->components[0].base == 0) {
        return fail(w, KLP_ERR_UNIT_ILLEGAL);
    }
    const bool has_unit = unit->num_components != 0;
    // The stored spelling travels with this annotation's unit.
    char src[256];
    // The spelling is copied and cleared before any event goes out, so it is consumed by this
    // annotation even when an event below fails. The copy and its terminator need unit_src_len to
    // be at most 255.
    const uint32_t src_len = w->val.unit_src_len;
    if (src_len > 0) {
        std::memcpy(src, w->val.unit_src, src_len);
        src[src_len] = '\0';
        w->val.unit_src_len = 0;
        w->usrc_keys = 0;
    }
    klpx_data_t d;
    data_begin(d);
    d.type = vt;
    // The unit goes on every annotation event, but only when there is one.
    if (has_unit) d.value_unit = *unit;
    // TYPE_START comes first, then TYPE_FAMILY, then any parameters, then TYPE_END.
    if (!emit(w, KLPX_EV_TYPE_START, d, KLP_TOKEN_TYPE, "", 0)) return false;
    if (!emit(w, KLPX_EV_TYPE_FAMILY, d, KLP_TOKEN_TYPE, "", 0)) return false;
    switch (vt.family) {
        case KLP_FAMILY_SINT:
        case KLP_FAMILY_UINT:
        case KLP_FAMILY_FLOAT:
        case KLP_FAMILY_FLOAT_FIX:
        case KLP_FAMILY_FLOAT_DEC:
            // A width parameter appears only for a nonzero width.
            if (vt.width != 0 && !emit(w, KLPX_EV_TYPE_PARAM, d, KLP_TOKEN_TYPE_WIDTH, "", 0)) return false;
            // For FLOAT_FIX the base field holds q, written as a Q parameter when nonzero.
            // FLOAT_DEC never writes a base. The other families write one only when it is not the
            // default 0 or 10, for example 16.
            if (vt.family == KLP_FAMILY_FLOAT_FIX) {
                if (vt.base != 0 && !emit(w, KLPX_EV_TYPE_PARAM, d, KLP_TOKEN_TYPE_Q, "", 0)) return false;
            } else if (vt.family != KLP_FAMILY_FLOAT_DEC && vt.base != 0 && vt.base != 10) {
                if (!emit(w, KLPX_EV_TYPE_PARAM, d, KLP_TOKEN_TYPE_BASE, "", 0)) return false;
            }
            break;
        case KLP_FAMILY_DATETIME:
            if (vt.width != 0 && !emit(w, KLPX_EV_TYPE_PARAM, d, KLP_TOKEN_TYPE_WIDTH, "", 0)) return false;
            // For datetimes the base field holds the epoch index, turned back into the epoch's
            // name here. Index 0 writes no epoch parameter.
            if (vt.base != 0) {
                const char *name = klpx_datetime_epoch_name(vt);
                if (!emit(w, KLPX_EV_TYPE_PARAM, d, KLP_TOKEN_UNIT, name, static_cast<uint32_t>(std::strlen(name))))
                    return false;
            }
            break;
        default:
            break;
    }
    if (has_unit) {
        char text[KLP_SER_UNIT_BUF];
        // The unit is rendered through the writer's serializer state; a unit that cannot be
        // rendered counts as illegal.
        const uint32_t n = klp_ser_render_unit(&w->ser, *unit, text, nullptr, nullptr);
        if (n == KLP_UNIT_TEXT_FAILED) return fail(w, KLP_ERR_UNIT_ILLEGAL);
        // The stored spelling is attached only to the unit parameter's event. It is cleared right
        // after, so TYPE_END does not carry a pointer into the local src buffer.
        if (src_len > 0) {
            d.unit_source = src;
            d.unit_source_length = src_len;
        }
        const bool ok = emit(w, KLPX_EV_TYPE_PARAM, d, KLP_TOKEN_UNIT, text, n);
        d.unit_source = nullptr;
        d.unit_source_length = 0;
        if (!ok) return false;
    } else if (src_len > 0) {
        return fail(w, KLP_ERR_UNIT_MISMATCH);  // a spelling for a value without unit
    }
    // Closes the annotation even when no parameter was written.
    return emit(w, KLPX_EV_TYPE_END, d, KLP_TOKEN_TYPE, "", 0);
}

// The unit is taken by value, and its address is valid for the whole call.
bool klpx_write_type_annotation(klpx_writer_t *w, value_type_spec_t vt, value_unit_t unit) {
    if (w == nullptr) return false;
    return klp_w_type_annotation(w, vt, &unit);
}

// ---- Integers and datetimes ------------------------------------------------

bool klpx_write_uint_unit(klpx_writer_t *w, const char *key, uint32_t width, uint64_t value, value_unit_t unit) {
    // The fast path is tried only when there is no unit. When it returns false, the event path
    // below runs.
    if (w != nullptr && unit.num_components == 0 && klp_w_fast_uint(w, key, width, value)) return true;
    if (!emit_key(w, key)) return false;
    char text[32];
    // Decimal with no minimum width; 32 bytes hold the 20 digits of any uint64_t.
    const uint32_t n = klp_format_uint64(text, sizeof text, value, 10, 0);
    if (n == kTextFailed) return fail(w, KLP_ERR_NUMBER_TOO_LONG);
    // Base 0 in the type spec, so the annotation writes no base parameter.
    return emit_numeric_tt(w, value_type_spec_t{KLP_FAMILY_UINT, width, 0}, unit, text, n, KLP_TOKEN_NUMBER);
}

bool klpx_write_uint(klpx_writer_t *w, const char *key, uint32_t width, uint64_t value) {
    if (w != nullptr && klp_w_fast_uint(w, key, width, value)) return true;
    // The empty unit sends this call into the no-unit branch of klpx_write_uint_unit.
    return klpx_write_uint_unit(w, key, width, value, value_unit_t{});
}

bool klpx_write_sint_unit(klpx_writer_t *w, const char *key, uint32_t width, int64_t value, value_unit_t unit) {
    if (w != nullptr && unit.num_components == 0 && klp_w_fast_sint(w, key, width, value)) return true;
    if (!emit_key(w, key)) return false;
    char text[32];
    // 32 bytes hold a sign and 19 digits.
    const uint32_t n = klp_format_int64(text, sizeof text, value, 10, 0);
    if (n == kTextFailed) return fail(w, KLP_ERR_NUMBER_TOO_LONG);
    return emit_numeric_tt(w, value_type_spec_t{KLP_FAMILY_SINT, width, 0}, unit, text, n, KLP_TOKEN_NUMBER);
}

bool klpx_write_sint(klpx_writer_t *w, const char *key, uint32_t width, int64_t value) {
    if (w != nullptr && klp_w_fast_sint(w, key, width, value)) return true;
    return klpx_write_sint_unit(w, key, width, value, value_unit_t{});
}

bool klpx_write_datetime(klpx_writer_t *w, const char *key, uint32_t width, const char *epoch, int64_t seconds) {
    // The key goes out before the epoch is checked, so an unknown epoch fails after the
    // assign_start event.
    if (!emit_key(w, key)) return false;
    const int32_t index = klpx_datetime_epoch_index(epoch);
    // A negative index means the epoch name is not recognised.
    if (index < 0) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    char text[32];
    const uint32_t n = klp_format_int64(text, sizeof text, seconds, 10, 0);
    if (n == kTextFailed) return fail(w, KLP_ERR_NUMBER_TOO_LONG);
    // The epoch index travels in the base field; klp_w_type_annotation turns it back into a name.
    const value_type_spec_t vt{KLP_FAMILY_DATETIME, width, static_cast<uint32_t>(index)};
    return emit_numeric_tt(w, vt, value_unit_t{}, text, n, KLP_TOKEN_NUMBER);
}

// ---- Doubles -----------------------------------------------------------------

namespace {

bool write_double(klpx_writer_t *w, const char *key, value_type_spec_t vt, double value, const value_unit_t &unit) {
    // The key is written before the width is checked, so a bad width fails after the assign_start
    // event.
    if (!emit_key(w, key)) return false;
    if (!float_width_ok(vt.width)) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    char text[64];
    // Up to 64 bytes of text; too long or out of range shows as kTextFailed.
    const uint32_t n = klp_w_format_double(text, sizeof text, value, vt);
    if (n == kTextFailed) {
        // Rounded to binary16 or binary32, a finite value may overflow.
        const bool overflow =
            vt.family == KLP_FAMILY_FLOAT && (vt.width == 16 || vt.width == 32) && std::isfinite(value);
        return fail(w, overflow ? KLP_ERR_VALUE_OUT_OF_RANGE : KLP_ERR_NUMBER_TOO_LONG);
    }
    return emit_numeric_tt(w, vt, unit, text, n, KLP_TOKEN_NUMBER);
}

}  // namespace

bool klpx_write_float_unit(klpx_writer_t *w, const char *key, uint32_t width, double value, value_unit_t unit) {
    // Only a plain float without a unit may take the fast path.
    if (w != nullptr && unit.num_components == 0 && klp_w_fast_float(w, key, width, value)) return true;
    return write_double(w, key, value_type_spec_t{KLP_FAMILY_FLOAT, width, 0}, value, unit);
}
bool klpx_write_float(klpx_writer_t *w, const char *key, uint32_t width, double value) {
    if (w != nullptr && klp_w_fast_float(w, key, width, value)) return true;
    return write_double(w, key, value_type_spec_t{KLP_FAMILY_FLOAT, width, 0}, value, value_unit_t{});
}
bool klpx_write_float_fix_unit(klpx_writer_t *w, const char *key, uint32_t width, uint32_t q, double value,
                               value_unit_t unit) {
    // q travels in the base field and appears as the Q parameter when nonzero.
    return write_double(w, key, value_type_spec_t{KLP_FAMILY_FLOAT_FIX, width, q}, value, unit);
}
bool klpx_write_float_fix(klpx_writer_t *w, const char *key, uint32_t width, uint32_t q, double value) {
    return write_double(w, key, value_type_spec_t{KLP_FAMILY_FLOAT_FIX, width, q}, value, value_unit_t{});
}
bool klpx_write_float_dec_unit(klpx_writer_t *w, const char *key, uint32_t width, double value, value_unit_t unit) {
    // The decimal family always has base 0 and writes no base parameter.
    return write_double(w, key, value_type_spec_t{KLP_FAMILY_FLOAT_DEC, width, 0}, value, unit);
}
bool klpx_write_float_dec(klpx_writer_t *w, const char *key, uint32_t width, double value) {
    return write_double(w, key, value_type_spec_t{KLP_FAMILY_FLOAT_DEC, width, 0}, value, value_unit_t{});
}

// ---- Big floats and big integers -------------------------------------------------

namespace {

// A text buffer on the stack, or on the heap when it must be larger.
struct TextBuf {
    // Used when the text fits in 512 bytes, so most values need no allocation.
    char local[512];
    char *heap = nullptr;
    char *p = local;
    // Each use below calls reserve once, before writing through p.
    bool reserve(size_t n) {
        if (n <= sizeof local) return true;
        heap = static_cast<char *>(klpi::xmalloc(n));
        p = heap;
        // False on allocation failure; callers report it as KLP_ERR_INVALID_ARGUMENT.
        return heap != nullptr;
    }
    ~TextBuf() { klpi::xfree(heap); }
};

// The width of a float written without one: the interchange format of the
// precision.
uint32_t width_of_precision(uint32_t prec) {
    // Only exact interchange precisions map to a width: 53 gives 64, while 100 gives 0, which
    // write_klpf rejects unless a width is passed.
    switch (prec) {
        case 11: return 16;
        case 24: return 32;
        case 53: return 64;
        case 113: return 128;
        case 237: return 256;
        default: return 0;
    }
}

bool write_klpf(klpx_writer_t *w, const char *key, const klp_float_t *f, uint32_t width, uint32_t base,
                const value_unit_t &unit) {
    if (w == nullptr) return false;
    // Base 0 means decimal.
    if (base == 0) base = 10;
    if (base != 10 && base != 16) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    if (f == nullptr) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    // A precision of 0 is handled as 1.
    const uint32_t prec = f->_prec == 0 ? 1 : f->_prec;
    const uint32_t wd = width != 0 ? width : width_of_precision(prec);
    // The accepted widths are 16 and the multiples of 32 from 32 to 32768; 48 is rejected and 96
    // is accepted.
    if (wd != 16 && (wd == 0 || wd % 32 != 0 || wd > 32768)) return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
    TextBuf buf;
    // The buffer is sized for the larger of width and precision, so a wide type holding a narrow
    // value still has room.
    const size_t size = klp_float_str_bufsize(wd > prec ? wd : prec, base);
    if (!buf.reserve(size)) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    const uint32_t n = klp_float_to_str(f, buf.p, size, base);
    if (n == kTextFailed) return fail(w, KLP_ERR_VALUE_OUT_OF_RANGE);
    // The key is emitted only once the text exists, so an error above leaves no assign_start
    // behind.
    if (!emit_key(w, key)) return false;
    const bool word = klp_is_special_number_string(buf.p);
    // Decimal text is a number token. Hexadecimal text is written as a string unless
    // klp_is_special_number_string accepts it.
    const uint32_t tt = base == 10 || word ? KLP_TOKEN_NUMBER : KLP_TOKEN_STRING;
    // Base 16 is recorded so the annotation writes a base parameter; base 10 is recorded as 0.
    return emit_numeric_tt(w, value_type_spec_t{KLP_FAMILY_FLOAT, wd, base == 16 ? 16u : 0u}, unit, buf.p, n, tt);
}

// A magnitude of exactly 2^63 (64 significant bits, all but the top clear).
bool is_two_pow_63(const klp_int_t *n) {
    // Limbs are 32 bits wide: 2^63 has limbs[0] = 0 and limbs[1] = 0x80000000, and the bit length
    // of 64 rules out any higher limb.
    return klp_int_bitlen(n) == 64 && n->nused >= 2 && n->limbs[0] == 0 && n->limbs[1] == 0x80000000u;
}

bool write_klpi(klpx_writer_t *w, const char *key, const klp_int_t *n, uint32_t width, uint32_t base,
                const value_unit_t &unit) {
    if (w == nullptr) return false;
    if (n == nullptr) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    if (base == 0) base = 10;
    // A negative zero counts as non-negative and is written as UINT.
    const bool negative = n->negative && !klp_int_is_zero(n);
    // Bases 64 and 85 accept no sign.
    if (negative && (base == 64 || base == 85)) return fail(w, KLP_ERR_ILLEGAL_VALUE_TYPE);
    // Without a width the value must fit a 64-bit integer. A magnitude of up to 64 bits is allowed
    // if non-negative and up to 63 bits if negative, plus exactly -2^63. So -(2^63+1), at 64 bits,
    // fails.
    if (width == 0) {
        const uint32_t bits = klp_int_bitlen(n);
        if (negative ? bits > 63 && !is_two_pow_63(n) : bits > 64) return fail(w, KLP_ERR_VALUE_OUT_OF_RANGE);
    }
    if (!emit_key(w, key)) return false;
    // The buffer is sized from the larger of the width and the bits held in limbs. With no limbs
    // and no width it uses 64.
    uint32_t bits = width > 32 * n->nused ? width : 32 * n->nused;
    if (bits == 0) bits = 64;
    TextBuf buf;
    const size_t size = klp_int_str_bufsize(bits, base);
    // A size of 0 from klp_int_str_bufsize is also reported as KLP_ERR_INVALID_ARGUMENT.
    if (size == 0 || !buf.reserve(size)) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    const uint32_t len = klp_int_to_str(n, buf.p, size, base);
    if (len == kTextFailed) return fail(w, KLP_ERR_VALUE_OUT_OF_RANGE);
    // The sign chooses the family, and a non-decimal base is stored so the annotation writes it.
    const value_type_spec_t vt{negative ? KLP_FAMILY_SINT : KLP_FAMILY_UINT, width, base == 10 ? 0u : base};
    // Only decimal text is a number token; every other base is written as a string.
    return emit_numeric_tt(w, vt, unit, buf.p, len, base == 10 ? KLP_TOKEN_NUMBER : KLP_TOKEN_STRING);
}

}  // namespace

bool klpx_write_klpf_unit(klpx_writer_t *w, const char *key, const klp_float_t *f, uint32_t width,
                          value_unit_t unit) {
    // The base is fixed at 10.
    return write_klpf(w, key, f, width, 10, unit);
}
bool klpx_write_klpf(klpx_writer_t *w, const char *key, const klp_float_t *f, uint32_t width) {
    return write_klpf(w, key, f, width, 10, value_unit_t{});
}
bool klpx_write_klpf_base_unit(klpx_writer_t *w, const char *key, const klp_float_t *f, uint32_t width,
                               uint32_t base, value_unit_t unit) {
    return write_klpf(w, key, f, width, base, unit);
}
bool klpx_write_klpf_base(klpx_writer_t *w, const char *key, const klp_float_t *f, uint32_t width, uint32_t base) {
    return write_klpf(w, key, f, width, base, value_unit_t{});
}
bool klpx_write_klpi_unit(klpx_writer_t *w, const char *key, const klp_int_t *n, uint32_t width, uint32_t base,
                          value_unit_t unit) {
    return write_klpi(w, key, n, width, base, unit);
}
bool klpx_write_klpi(klpx_writer_t *w, const char *key, const klp_int_t *n, uint32_t width, uint32_t base) {
    return write_klpi(w, key, n, width, base, value_unit_t{});
}

// ---- Values without annotation and structs ------------------------------------------

namespace {

bool write_plain_value(klpx_writer_t *w, const char *key, uint32_t token, const char *text) {
    if (!emit_key(w, key)) return false;
    // The text is checked after the key is emitted, so a null text fails after the assign_start
    // event.
    if (text == nullptr) return fail(w, KLP_ERR_INVALID_ARGUMENT);
    klpx_data_t d;
    data_begin(d);
    // No annotation events and no type: a reader sees only the key and one data event.
    return emit(w, KLPX_EV_DATA, d, token, text, static_cast<uint32_t>(std::strlen(text)));
}

}  // namespace

bool klpx_write_string(klpx_writer_t *w, const char *key, const char *text) {
    // The string fast path is tried first; the event path runs when it returns false.
    if (w != nullptr && klp_w_fast_string(w, key, text)) return true;
    return write_plain_value(w, key, KLP_TOKEN_STRING, text);
}
bool klpx_write_plain(klpx_writer_t *w, const char *key, const char *text) {
    // The text goes out as a symbol token, unquoted by type.
    return write_plain_value(w, key, KLP_TOKEN_SYMBOL, text);
}
// A null has empty text and only the token type marks it.
bool klpx_write_null(klpx_writer_t *w, const char *key) { return write_plain_value(w, key, KLP_TOKEN_NULL, ""); }
bool klpx_write_bool(klpx_writer_t *w, const char *key, bool value) {
    if (w != nullptr && klp_w_fast_bool(w, key, value)) return true;
    // The text is "true" or "false" for the bool token.
    return write_plain_value(w, key, KLP_TOKEN_BOOL, value ? "true" : "false");
}

bool klpx_write_struct_start(klpx_writer_t *w, const char *key) {
    // Emits the key, then STRUCT_OPEN. Later writes go inside until klpx_write_struct_end.
    if (!emit_key(w, key)) return false;
    klpx_data_t d;
    data_begin(d);
    return emit(w, KLPX_EV_STRUCT_OPEN, d, KLP_TOKEN_IDENTIFIER, "", 0);
}

bool klpx_write_struct_end(klpx_writer_t *w) {
    // STRUCT_CLOSE has no key; it only needs the writer.
    if (w == nullptr) return false;
    klpx_data_t d;
    data_begin(d);
    return emit(w, KLPX_EV_STRUCT_CLOSE, d, KLP_TOKEN_IDENTIFIER, "", 0);
}

}  // extern "C"
