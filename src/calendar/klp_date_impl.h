// Shared internals of the calendar and datetime modules: checked 64-bit
// arithmetic, floor division, the decomposition of a day number into its
// 400-year era, and the leap-second table.
#ifndef KLP_DATE_IMPL_H
#define KLP_DATE_IMPL_H

#include <cstdint>

#include "klp_datetime.h"
#include "klp_gregorian_date.h"

// Checked signed 64-bit arithmetic: store the (wrapped) result in *r and
// return true when the exact result does not fit.
inline bool klp_ckd_add(int64_t a, int64_t b, int64_t *r) { return __builtin_add_overflow(a, b, r); }
inline bool klp_ckd_sub(int64_t a, int64_t b, int64_t *r) { return __builtin_sub_overflow(a, b, r); }
inline bool klp_ckd_mul(int64_t a, int64_t b, int64_t *r) { return __builtin_mul_overflow(a, b, r); }

namespace klpi {

// Division rounding toward minus infinity, for a positive divisor; defined for
// every int64 dividend.
constexpr int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b < 0) ? q - 1 : q;
}

// The matching remainder, 0 <= result < b, for a positive divisor.
constexpr int64_t floor_mod(int64_t a, int64_t b) {
    int64_t r = a % b;
    return r < 0 ? r + b : r;
}

constexpr int64_t kMjdMin = KLP_MJD_MIN;
constexpr int64_t kMjdMax = KLP_MJD_MAX;
constexpr int64_t kInvalid = KLP_MJD_INVALID;

// Days from 1 March of year 0 to MJD 0.
constexpr int64_t kMarchZeroToMjd0 = 678881;

constexpr bool mjd_in_range(int64_t mjd) { return mjd >= kMjdMin && mjd <= kMjdMax; }

constexpr int32_t is_leap_year_of_era(int64_t yoe) {
    return (yoe % 4 == 0 && (yoe % 100 != 0 || yoe % 400 == 0)) ? 1 : 0;
}

// A day number split into the 400-year era (146097 days each) that it lies
// in, with years beginning on 1 March.
struct gdate_parts_t {
    int64_t era;  // 400-year era
    int64_t yoe;  // year of era 0..399, beginning on 1 March
    int64_t doy;  // day of that March-based year 0..365
    int64_t mp;   // month index 0 March .. 11 February
};

// For an MJD inside the valid range (the caller checks).
constexpr gdate_parts_t mjd_decompose(int64_t mjd) {
    gdate_parts_t p{};
    const int64_t z = mjd + kMarchZeroToMjd0;
    p.era = floor_div(z, 146097);
    const int64_t doe = z - 146097 * p.era;
    p.yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    p.doy = doe - (365 * p.yoe + p.yoe / 4 - p.yoe / 100);
    p.mp = (5 * p.doy + 2) / 153;
    return p;
}

constexpr int32_t mjd_wday(int64_t mjd) { return static_cast<int32_t>((floor_mod(mjd, 7) + 3) % 7); }

// Leap flag of the civil year the MJD lies in (inside the valid range).
constexpr int32_t parts_leap(const gdate_parts_t &p) {
    // January and February belong to the civil year after the March-based one.
    const int64_t y = (p.doy >= 306) ? (p.yoe + 1) % 400 : p.yoe;
    return is_leap_year_of_era(y);
}

constexpr int32_t parts_yday(const gdate_parts_t &p) {
    return static_cast<int32_t>(p.doy >= 306 ? p.doy - 306 : p.doy + 59 + is_leap_year_of_era(p.yoe));
}

// Writes all six fields of *d for an MJD inside the valid range.
inline void fill_date_from_mjd(klp_gregorian_date_t *d, int64_t mjd) {
    const gdate_parts_t p = mjd_decompose(mjd);
    const int64_t day = p.doy - (153 * p.mp + 2) / 5 + 1;
    const bool jan_feb = p.doy >= 306;
    d->year = 400 * p.era + p.yoe + (jan_feb ? 1 : 0);
    d->month = jan_feb ? p.mp - 9 : p.mp + 3;
    d->day = day;
    d->leap = parts_leap(p);
    d->wday = mjd_wday(mjd);
    d->yday = parts_yday(p);
}

// Checked MJD of year/month/day; kInvalid on any overflow or out of range.
int64_t civil_to_mjd_checked(int64_t year, int64_t month, int64_t day);

}  // namespace klpi

// ---- Leap seconds --------------------------------------------------------

// One row of the leap-second table: from the UTC instant `utc_seconds`
// (uniform seconds since 1958-01-01 00:00:00) on, TAI - UTC is
// `tai_minus_utc` seconds.
struct klp_dt_leap_entry_t {
    int64_t utc_seconds;
    int64_t tai_minus_utc;
};

constexpr int klp_dt_leap_count = 28;
extern const klp_dt_leap_entry_t klp_dt_leap_table[klp_dt_leap_count];

// TAI - UTC before the first row of the table.
constexpr int64_t klp_dt_tai_minus_utc_initial = 10;
// TAI - GPS time and TAI - Galileo system time.
constexpr int64_t klp_dt_gnss_tai_offset = 19;

// True when row i (> 0) follows the inserted second 23:59:60 of the day
// before its date.
bool klp_dt_leap_is_insertion(int i);
// TAI - UTC at the uniform UTC count u.
int64_t klp_dt_tai_minus_utc_at(int64_t u);
// True when u is the boundary of an inserting row.
bool klp_dt_utc_boundary_has_insertion(int64_t u);
// TAI - UTC in effect at the TAI count t.
int64_t klp_dt_tai_minus_utc_for_tai(int64_t t);
// True when the TAI count t is an inserted leap second.
bool klp_dt_tai_is_inserted_leap(int64_t t);
// Fills *dt with the civil time `u` uniform seconds after 1958-01-01.
void klp_dt_render_utc(klp_datetime_t *dt, int64_t u);
// Seconds from `epoch` of GNSS week and time of week, for a GNSS time scale
// starting at MJD gnss_epoch; counts from the TAI epoch get tai_offset added.
int64_t klp_dt_epoch_seconds_from_gnss_time(int64_t timeofweek_ms, int64_t week, klp_epoch_t epoch,
                                            klp_epoch_t gnss_epoch, int64_t tai_offset);

#endif
