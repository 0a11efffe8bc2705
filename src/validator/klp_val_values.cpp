// The checks on the text of one value: datetime literals, digits in the
// type's base, the fit of the token to its family and integer ranges.
#include "klp_val_values.h"

#include "klp_datetime.h"
#include "klp_float.h"
#include "klp_text_fit.h"

#include <cstring>
#include <initializer_list>

using namespace klpi;

namespace {

inline bool digit_at(const char *t, uint32_t i) { return val_is_decimal_digit(t[i]); }

// Two decimal digits at t[i], t[i+1]; the caller has checked them.
inline int64_t two(const char *t, uint32_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); }

bool all_digits(const char *t, std::initializer_list<uint32_t> at) {
    for (uint32_t i : at)
        if (!digit_at(t, i)) return false;
    return true;
}

int64_t days_in_month(int64_t year, int64_t month) {
    static constexpr int64_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return days[month - 1];
}

// Epochs that count seconds of a satellite time scale: a civil literal
// cannot be placed on them without the scale's own leap-second handling.
bool epoch_is_gnss(klp_epoch_t mjd) {
    static constexpr uint32_t gnss[] = {2, 5, 6, 8};  // gps, galileo, glonass, beidou
    for (uint32_t i : gnss)
        if (klp_epoch_table[i].mjd == mjd) return true;
    return false;
}

constexpr uint64_t U64_MAX = ~uint64_t{0};

}  // namespace

extern "C" {

bool klp_iso_parse_fields(const char *t, uint32_t n, klp_iso_fields_t *f) {
    *f = klp_iso_fields_t{};
    if (n < 10 || t[4] != '-' || t[7] != '-' || !all_digits(t, {0, 1, 2, 3, 5, 6, 8, 9})) return false;
    f->year = two(t, 0) * 100 + two(t, 2);
    f->month = two(t, 5);
    f->day = two(t, 8);
    if (f->month < 1 || f->month > 12 || f->day < 1 || f->day > days_in_month(f->year, f->month)) return false;
    if (n == 10) return true;
    if (n < 19 || t[10] != 'T' || t[13] != ':' || t[16] != ':' || !all_digits(t, {11, 12, 14, 15, 17, 18}))
        return false;
    f->hour = two(t, 11);
    f->minute = two(t, 14);
    f->second = two(t, 17);
    if (f->hour > 23 || f->minute > 59 || f->second > 60) return false;
    uint32_t p = 19;
    if (p < n && t[p] == '.') {
        ++p;
        while (p < n && digit_at(t, p)) ++p;
        if (p == 20) return false;
        f->frac_at = 20;
        f->frac_len = p - 20;
    }
    if (p == n) return true;
    if (t[p] == 'Z') return p + 1 == n;
    if (t[p] != '+' && t[p] != '-') return false;
    if (n - p != 6 || t[p + 3] != ':' || !all_digits(t, {p + 1, p + 2, p + 4, p + 5})) return false;
    const int64_t hh = two(t, p + 1), mm = two(t, p + 4);
    if (hh > 23 || mm > 59) return false;
    f->offset = (t[p] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
    return true;
}

error_code_t klp_validate_type_value_compat(const klpx_validator_t *v, uint32_t kind, bool word, const char *text) {
    const value_type_spec_t vt = v->value_type;
    const bool is_number = kind == KLP_TOKEN_NUMBER || kind == KLP_TOKEN_ARR_NUMBER;
    const bool is_string = kind == KLP_TOKEN_STRING || kind == KLP_TOKEN_ARR_STRING;
    switch (vt.family) {
    case KLP_FAMILY_NONE: return KLP_ERR_NONE;
    case KLP_FAMILY_UTF8: return is_string ? KLP_ERR_NONE : KLP_ERR_TYPE_VALUE_MISMATCH;
    case KLP_FAMILY_BOOL: return kind == KLP_TOKEN_BOOL ? KLP_ERR_NONE : KLP_ERR_TYPE_VALUE_MISMATCH;
    case KLP_FAMILY_DATETIME:
        return is_number && !v->acc_has_dot && !v->acc_has_exp ? KLP_ERR_NONE : KLP_ERR_TYPE_VALUE_MISMATCH;
    case KLP_FAMILY_SINT:
    case KLP_FAMILY_UINT:
    case KLP_FAMILY_FLOAT:
    case KLP_FAMILY_FLOAT_FIX:
    case KLP_FAMILY_FLOAT_DEC: break;
    default: return KLP_ERR_TYPE_VALUE_MISMATCH;
    }
    if (is_string) {
        if (!klp_validate_number_in_base(text, val_digit_base(vt))) return KLP_ERR_DIGIT_NOT_IN_BASE;
    } else if (!is_number) {
        return KLP_ERR_TYPE_VALUE_MISMATCH;
    }
    if ((vt.family == KLP_FAMILY_SINT || vt.family == KLP_FAMILY_UINT) && (v->acc_has_dot || v->acc_has_exp))
        return KLP_ERR_TYPE_VALUE_MISMATCH;
    if (vt.family == KLP_FAMILY_FLOAT_FIX && !word) {
        // The exact check's scratch memory that is missing is the reader's
        // memory error.
        const klpi::text_fit fit = klpi::fix_range_fit(text, 10, vt.width == 0 ? 64 : vt.width, vt.base);
        if (fit == klpi::text_fit::no_memory) return KLP_ERR_INVALID_ARGUMENT;
        if (fit != klpi::text_fit::ok) return KLP_ERR_VALUE_OUT_OF_RANGE;
    }
    return KLP_ERR_NONE;
}

error_code_t klp_check_acc_range(const klpx_validator_t *v, bool word, const char *text) {
    const value_type_spec_t vt = v->value_type;
    const uint32_t fam = vt.family;
    if (word || (fam != KLP_FAMILY_SINT && fam != KLP_FAMILY_UINT && fam != KLP_FAMILY_DATETIME))
        return KLP_ERR_NONE;
    const uint32_t w = vt.width == 0 ? 64 : vt.width;
    const uint32_t base = val_digit_base(vt);
    if (w > 64) {
        // Wider integers are checked exactly on their text; scratch memory
        // that is missing is the reader's memory error.
        const klpi::text_fit fit = fam == KLP_FAMILY_UINT ? klpi::uint_range_fit(text, w, base)
                                                          : klpi::sint_range_fit(text, w, base);
        if (fit == klpi::text_fit::no_memory) return KLP_ERR_INVALID_ARGUMENT;
        return fit == klpi::text_fit::ok ? KLP_ERR_NONE : KLP_ERR_VALUE_OUT_OF_RANGE;
    }
    if (v->acc_overflow) return KLP_ERR_VALUE_OUT_OF_RANGE;
    const uint64_t a = v->acc_value;
    const bool negative = text[0] == '-' && !val_base_is_signless(base);
    return a <= val_int_max_acc(fam, w, negative) ? KLP_ERR_NONE : KLP_ERR_VALUE_OUT_OF_RANGE;
}

}  // extern "C"

error_code_t klpi::val_datetime_seconds(value_type_spec_t vt, const char *t, uint32_t n, char (&out)[VAL_SECONDS_TEXT],
                                        uint32_t &out_len, uint32_t &frac_at, uint32_t &frac_len) {
    klp_iso_fields_t f;
    if (!klp_iso_parse_fields(t, n, &f)) return KLP_ERR_INVALID_DATETIME_LITERAL;
    klp_datetime_t dt{};
    dt.date.year = f.year;
    dt.date.month = f.month;
    dt.date.day = f.day;
    dt.hour = f.hour;
    dt.minute = f.minute - f.offset / 60;
    dt.second = f.second;
    const klp_epoch_t epoch = klpx_datetime_epoch_mjd(vt);
    const bool tai = epoch == KLP_DT_TAI_EPOCH;
    if (!tai && epoch_is_gnss(epoch)) return KLP_ERR_DATETIME_LITERAL_UNSUPPORTED_EPOCH;
    const int64_t secs = tai ? klp_dt_utc_to_tai_seconds(&dt) : klp_dt_datetime_to_epoch_seconds(&dt, epoch);
    if (secs == KLP_DT_INVALID) return KLP_ERR_VALUE_OUT_OF_RANGE;
    // The instant read back in UTC must be a date of years 0 to 9999, so that
    // whatever is accepted here can be written as a literal again (an offset
    // can move a literal of year 0 or 9999 across that border).
    klp_datetime_t back{};
    if (tai) {
        klp_dt_tai_seconds_to_utc(&back, secs);
    } else {
        klp_dt_epoch_seconds_to_datetime(&back, epoch, secs);
    }
    if (back.date.month < 1 || back.date.month > 12 || back.date.day < 1 || back.date.day > 31 ||
        back.date.year < 0 || back.date.year > 9999)
        return KLP_ERR_INVALID_DATETIME_LITERAL;
    const uint32_t len = klp_format_int64(out, sizeof out, secs, 10, 0);
    if (len == 0xFFFFFFFFu) return KLP_ERR_VALUE_OUT_OF_RANGE;
    out_len = len;
    frac_at = f.frac_at;
    frac_len = f.frac_len;
    return KLP_ERR_NONE;
}

error_code_t klpi::val_accumulate_digits(klpx_validator_t &v, uint32_t kind, bool word, const char *t, uint32_t n) {
    v.acc_value = 0;
    v.acc_overflow = v.acc_has_dot = v.acc_has_exp = false;
    v.acc_exp_state = 0;
    const uint32_t fam = v.value_type.family;
    const uint32_t base = val_digit_base(v.value_type);
    const bool is_number = kind == KLP_TOKEN_NUMBER || kind == KLP_TOKEN_ARR_NUMBER;
    const bool int_string =
        (kind == KLP_TOKEN_STRING || kind == KLP_TOKEN_ARR_STRING) && (fam == KLP_FAMILY_SINT || fam == KLP_FAMILY_UINT);
    uint32_t i = 0;
    if (n > 0 && t[0] == '-' && !val_base_is_signless(base)) {
        if (fam == KLP_FAMILY_UINT) return KLP_ERR_VALUE_OUT_OF_RANGE;
        i = 1;
    }
    if (word || !(is_number || int_string)) return KLP_ERR_NONE;
    const bool exponents = is_number && base < 15;
    uint64_t acc = 0;
    bool overflow = false;
    // acc * base + d overflows exactly when acc > (U64_MAX - d) / base, that
    // is acc > U64_MAX / base, or acc equal to it and d > U64_MAX % base:
    // with the fast paths on, compared without a division per digit.
    const bool fast = v.fast;
    const uint64_t acc_max = !fast ? 0 : base == 10 ? U64_MAX / 10 : U64_MAX / base;
    const uint32_t last_max = !fast ? 0 : base == 10 ? U64_MAX % 10 : static_cast<uint32_t>(U64_MAX % base);
    if (fast && base == 10) {
        // The leading decimal digits in a tight loop; the general loop goes on
        // from the first other byte with the same accumulator.
        for (; i < n; ++i) {
            const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(t[i]) - '0');
            if (d > 9) break;
            if (overflow) continue;
            if (acc > acc_max || (acc == acc_max && d > last_max))
                overflow = true;
            else
                acc = acc * 10 + d;
        }
        if (is_number) {
            // A fraction's digits are only checked; an exponent's bytes are
            // not looked at.
            while (i < n && (t[i] == '.' || val_is_decimal_digit(t[i]))) {
                if (t[i] == '.') v.acc_has_dot = true;
                if (!v.acc_has_dot) break;
                ++i;
            }
            if (i < n && (t[i] == 'e' || t[i] == 'E')) {
                v.acc_has_exp = true;
                v.acc_exp_state = i + 1 < n ? 2 : 1;
                i = n;
            }
        }
    }
    for (; i < n; ++i) {
        const char c = t[i];
        if (is_number) {
            if (v.acc_exp_state != 0) {
                // The exponent's own bytes are not digits of the value.
                v.acc_exp_state = 2;
                continue;
            }
            if (c == '.') {
                v.acc_has_dot = true;
                continue;
            }
            if (exponents && (c == 'e' || c == 'E')) {
                v.acc_has_exp = true;
                v.acc_exp_state = 1;
                continue;
            }
        }
        const uint32_t d = base == 10 ? (val_is_decimal_digit(c) ? static_cast<uint32_t>(c - '0') : 10)
                                      : klp_char_to_digit(c, base);
        if (d >= base) return KLP_ERR_DIGIT_NOT_IN_BASE;
        if (overflow || v.acc_has_dot) continue;
        if (fast ? (acc > acc_max || (acc == acc_max && d > last_max)) : (U64_MAX - d) / base < acc) {
            overflow = true;
        } else {
            acc = acc * base + d;
        }
    }
    v.acc_value = acc;
    v.acc_overflow = overflow;
    return KLP_ERR_NONE;
}
