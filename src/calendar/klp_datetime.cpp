// Datetimes as seconds from epochs, GPS and Galileo time, TAI and UTC with
// leap seconds, local time and European summer time.
#include "klp_datetime.h"

#include <cstdio>

#include "klp_date_impl.h"

using klpi::floor_div;
using klpi::kInvalid;

namespace {

// Seconds per day. Epochs are day numbers, so every shift between epochs is a whole multiple of
// this.
constexpr int64_t kDay = 86400;
// UTC and TAI counts in this file are both seconds from this epoch; they differ only by the
// table's offset.
constexpr klp_epoch_t kTaiEpoch = KLP_DT_TAI_EPOCH;

}  // namespace

// UTC instants (uniform seconds since 1958-01-01) from which each TAI - UTC
// holds. Every row after the first follows one inserted second.
const klp_dt_leap_entry_t klp_dt_leap_table[klp_dt_leap_count] = {
    {441763200, 10},   // 1972-01-01
    {457488000, 11},   // 1972-07-01
    {473385600, 12},   // 1973-01-01
    {504921600, 13},   // 1974-01-01
    {536457600, 14},   // 1975-01-01
    {567993600, 15},   // 1976-01-01
    {599616000, 16},   // 1977-01-01
    {631152000, 17},   // 1978-01-01
    {662688000, 18},   // 1979-01-01
    {694224000, 19},   // 1980-01-01
    {741484800, 20},   // 1981-07-01
    {773020800, 21},   // 1982-07-01
    {804556800, 22},   // 1983-07-01
    {867715200, 23},   // 1985-07-01
    {946684800, 24},   // 1988-01-01
    {1009843200, 25},  // 1990-01-01
    {1041379200, 26},  // 1991-01-01
    {1088640000, 27},  // 1992-07-01
    {1120176000, 28},  // 1993-07-01
    {1151712000, 29},  // 1994-07-01
    {1199145600, 30},  // 1996-01-01
    {1246406400, 31},  // 1997-07-01
    {1293840000, 32},  // 1999-01-01
    {1514764800, 33},  // 2006-01-01
    {1609459200, 34},  // 2009-01-01
    {1719792000, 35},  // 2012-07-01
    {1814400000, 36},  // 2015-07-01
    {1861920000, 37},  // 2017-01-01
};

// An index counts as an insertion only when its offset is exactly one more than the row before.
// Row 0 and indices outside the table have no row before them and give false.
bool klp_dt_leap_is_insertion(int i) {
    if (i <= 0 || i >= klp_dt_leap_count) return false;
    return klp_dt_leap_table[i].tai_minus_utc == klp_dt_leap_table[i - 1].tai_minus_utc + 1;
}

// Scans from the newest row back and returns the offset of the latest row starting at or before u.
// A count equal to a row's start already takes that row's offset, and a count before the first row
// gets the initial offset.
int64_t klp_dt_tai_minus_utc_at(int64_t u) {
    for (int i = klp_dt_leap_count - 1; i >= 0; --i)
        if (klp_dt_leap_table[i].utc_seconds <= u) return klp_dt_leap_table[i].tai_minus_utc;
    return klp_dt_tai_minus_utc_initial;
}

// Only an exact match on a row's start counts, and the loop stops before row 0, so the first row
// is never reported.
bool klp_dt_utc_boundary_has_insertion(int64_t u) {
    for (int i = klp_dt_leap_count - 1; i > 0; --i)
        if (klp_dt_leap_table[i].utc_seconds == u) return klp_dt_leap_is_insertion(i);
    return false;
}

// On the TAI scale, row i begins at its UTC start plus its own offset. Take a row starting at UTC
// U with offset 11 after one with 10: TAI U+11 takes 11, but TAI U+10 still takes 10, so both map
// to UTC U. klp_dt_tai_is_inserted_leap tells the two apart.
int64_t klp_dt_tai_minus_utc_for_tai(int64_t t) {
    for (int i = klp_dt_leap_count - 1; i >= 0; --i) {
        const klp_dt_leap_entry_t &e = klp_dt_leap_table[i];
        if (e.utc_seconds + e.tai_minus_utc <= t) return e.tai_minus_utc;
    }
    return klp_dt_tai_minus_utc_initial;
}

// The inserted second is the TAI second just before an insertion row begins: U+11-1 = U+10 in the
// example above.
bool klp_dt_tai_is_inserted_leap(int64_t t) {
    for (int i = klp_dt_leap_count - 1; i > 0; --i) {
        const klp_dt_leap_entry_t &e = klp_dt_leap_table[i];
        if (klp_dt_leap_is_insertion(i) && t == e.utc_seconds + e.tai_minus_utc - 1) return true;
    }
    return false;
}

namespace {

// Rounded to nearest, an exact half rounding up (n >= 0, d > 0).
constexpr int64_t div_round_closest(int64_t n, int64_t d) { return (n + d / 2) / d; }

// Milliseconds to seconds, rounded to nearest with halves away from zero;
// exact at both ends of the int64 range.
constexpr int64_t ms_to_seconds(int64_t ms) {
    // Division truncates toward zero, so the remainder carries the sign of ms and each sign rounds
    // on its own: 1500 gives 2, 1499 gives 1 and -1500 gives -2. Only a step of one is added to a
    // quotient far from the limits, which keeps both ends exact.
    int64_t s = ms / 1000;
    const int64_t r = ms % 1000;
    if (r >= 500) ++s;
    if (r <= -500) --s;
    return s;
}

// Renders the uniform count `seconds` from the TAI epoch, shifted back by one second
// and shown as second 60 when `leap` is set. False when the shift overflows.
bool render_with_leap(klp_datetime_t *dt, int64_t seconds, bool leap) {
    if (!leap) {
        klp_dt_render_utc(dt, seconds);
        return true;
    }
    int64_t before;
    // At INT64_MIN there is no second before, and dt is left as it was.
    if (klp_ckd_sub(seconds, 1, &before)) return false;
    klp_dt_render_utc(dt, before);
    // The second before renders as hh:mm:59 of the minute before the boundary, and writing 60 over
    // it labels the inserted second.
    dt->second = 60;
    return true;
}

}  // namespace

// A plain rendering that knows nothing of leap seconds, so second comes out in 0..59.
void klp_dt_render_utc(klp_datetime_t *dt, int64_t u) { klp_dt_epoch_seconds_to_datetime(dt, kTaiEpoch, u); }

// Takes whole days from epoch to gnss_epoch plus seven per week, in seconds, then adds the time of
// week rounded to the nearest second. tai_offset is added only when the target epoch is the TAI
// epoch; other epochs get the GNSS scale as it is.
int64_t klp_dt_epoch_seconds_from_gnss_time(int64_t timeofweek_ms, int64_t week, klp_epoch_t epoch,
                                            klp_epoch_t gnss_epoch, int64_t tai_offset) {
    // Exact in 128 bits: |week| * 7 * 86400 stays far below 2^127, so only a
    // result that does not fit in int64 fails.
    const __int128 days = static_cast<__int128>(week) * 7 +
                          (static_cast<int64_t>(gnss_epoch) - static_cast<int64_t>(epoch));
    // With epoch equal to gnss_epoch, week 2 and 1500 ms: 14 days give 1209600 s, plus 2 s rounded
    // up from 1.5, so 1209602.
    __int128 r = days * kDay + ms_to_seconds(timeofweek_ms);
    if (epoch == kTaiEpoch) r += tai_offset;
    // INT64_MIN itself is refused along with everything outside int64.
    if (r <= static_cast<__int128>(INT64_MIN) || r > static_cast<__int128>(INT64_MAX)) return kInvalid;
    return static_cast<int64_t>(r);
}

extern "C" {

void klp_dt_epoch_seconds_to_datetime(klp_datetime_t *dt, klp_epoch_t epoch, int64_t seconds) {
    if (!dt) return;
    // Floor division keeps the time of day in 0..86399 for negative counts. For example, -1 gives
    // day -1 and remainder 86399, which is 23:59:59 on the day before the epoch.
    const int64_t d = floor_div(seconds, kDay);
    const int64_t r = klpi::floor_mod(seconds, kDay);
    // |d| < 2^47, so the MJD is always far inside the valid range.
    dt->mjd = static_cast<int64_t>(epoch) + d;
    klpi::fill_date_from_mjd(&dt->date, dt->mjd);
    dt->hour = r / 3600;
    dt->minute = (r / 60) % 60;
    dt->second = r % 60;
    // Fraction of the day in units of 1e-5, rounded to nearest. 43200 s gives 50000, and the
    // largest remainder, 86399 s, gives 99999, so the value always fits five digits.
    dt->submjd = div_round_closest(r * 100000, kDay);
}

// The date in dt is normalised and written back with its MJD before any time field is read, and
// stays so even when a later step overflows. Hour, minute and second are added as they stand with
// no range check, so second 60 at 23:59 gives the same count as 00:00 of the next day.
int64_t klp_dt_datetime_to_epoch_seconds(klp_datetime_t *dt, klp_epoch_t epoch) {
    if (!dt) return kInvalid;
    const int64_t m = klp_gregorian_date_to_mjd(&dt->date);
    if (m == kInvalid) return kInvalid;
    klpi::fill_date_from_mjd(&dt->date, m);
    dt->mjd = m;
    int64_t s, t;
    if (klp_ckd_sub(m, static_cast<int64_t>(epoch), &s)) return kInvalid;
    if (klp_ckd_mul(s, kDay, &s)) return kInvalid;
    if (klp_ckd_mul(dt->hour, 3600, &t)) return kInvalid;
    if (klp_ckd_add(s, t, &s)) return kInvalid;
    if (klp_ckd_mul(dt->minute, 60, &t)) return kInvalid;
    if (klp_ckd_add(s, t, &s)) return kInvalid;
    if (klp_ckd_add(s, dt->second, &s)) return kInvalid;
    return s;
}

// Seconds from epoch_from become seconds from epoch_to by adding the day difference; an epoch_from
// one day after epoch_to adds 86400.
int64_t klp_dt_convert_epoch_seconds(klp_epoch_t epoch_from, klp_epoch_t epoch_to, int64_t seconds) {
    const int64_t shift = (static_cast<int64_t>(epoch_from) - static_cast<int64_t>(epoch_to)) * kDay;
    int64_t r;
    if (klp_ckd_add(seconds, shift, &r)) return kInvalid;
    return r;
}

// GPS and Galileo pass the same TAI offset and differ only in their week epochs.
int64_t klp_dt_epoch_seconds_from_gps_time(int64_t timeofweek_ms, int64_t gps_week, klp_epoch_t epoch) {
    return klp_dt_epoch_seconds_from_gnss_time(timeofweek_ms, gps_week, epoch, KLP_DT_GPS_EPOCH,
                                               klp_dt_gnss_tai_offset);
}

int64_t klp_dt_epoch_seconds_from_galileo_time(int64_t timeofweek_ms, int64_t galileo_week, klp_epoch_t epoch) {
    return klp_dt_epoch_seconds_from_gnss_time(timeofweek_ms, galileo_week, epoch, KLP_DT_GALILEO_EPOCH,
                                               klp_dt_gnss_tai_offset);
}

// Targeting the TAI epoch makes the GNSS conversion add the TAI offset.
int64_t klp_dt_tai_seconds_from_gps_time(int64_t timeofweek_ms, int64_t gps_week) {
    return klp_dt_epoch_seconds_from_gps_time(timeofweek_ms, gps_week, kTaiEpoch);
}

int64_t klp_dt_tai_seconds_from_galileo_time(int64_t timeofweek_ms, int64_t galileo_week) {
    return klp_dt_epoch_seconds_from_galileo_time(timeofweek_ms, galileo_week, kTaiEpoch);
}

int64_t klp_dt_utc_to_tai_seconds(klp_datetime_t *dt) {
    if (!dt) return kInvalid;
    const int64_t given_second = dt->second;
    const int64_t u = klp_dt_datetime_to_epoch_seconds(dt, kTaiEpoch);
    if (u == kInvalid) return kInvalid;
    int64_t t;
    // A sum equal to the failure value is refused too, so a result is never mistaken for it. The
    // offset is looked up at u itself, which for 23:59:60 before an insertion is the boundary and
    // so already carries the raised offset: U gives U+11, and the step below yields U+10, the
    // second klp_dt_tai_is_inserted_leap reports.
    if (klp_ckd_add(u, klp_dt_tai_minus_utc_at(u), &t) || t == kInvalid) return kInvalid;
    // hh:mm:60 reads as the next minute's :00, so 23:59:60 before an
    // insertion lands on the boundary; the inserted second is one before it.
    if (given_second == 60 && klp_dt_utc_boundary_has_insertion(u)) t -= 1;
    return t;
}

// When the subtraction overflows, dt is left untouched.
void klp_dt_tai_seconds_to_utc(klp_datetime_t *dt, int64_t tai_seconds) {
    if (!dt) return;
    int64_t u;
    if (klp_ckd_sub(tai_seconds, klp_dt_tai_minus_utc_for_tai(tai_seconds), &u)) return;
    render_with_leap(dt, u, klp_dt_tai_is_inserted_leap(tai_seconds));
}

// The UTC count is shifted by the zone offset, and by one hour more when dls_active is set. The
// leap test is still made on the TAI count, so an inserted second shows as second 60 at the
// shifted wall time. Any overflow leaves dt untouched.
void klp_dt_tai_seconds_to_local_time(klp_datetime_t *dt, int64_t tai_seconds, int64_t timezone_offset_seconds,
                                      int dls_active) {
    if (!dt) return;
    int64_t u;
    if (klp_ckd_sub(tai_seconds, klp_dt_tai_minus_utc_for_tai(tai_seconds), &u)) return;
    if (klp_ckd_add(u, timezone_offset_seconds, &u)) return;
    if (dls_active && klp_ckd_add(u, 3600, &u)) return;
    render_with_leap(dt, u, klp_dt_tai_is_inserted_leap(tai_seconds));
}

// The year comes from the UTC rendering of the given second. The window runs from 01:00 UTC on the
// start day, inclusive, to 01:00 UTC on the end day, exclusive. Both bounds are taken back to TAI
// so they compare on the same scale as tai_second.
bool klp_dt_tai_second_is_dls_in_europe(int64_t tai_second) {
    klp_datetime_t utc{};
    klp_dt_tai_seconds_to_utc(&utc, tai_second);
    const int64_t y = utc.date.year;
    if (y < 1980) return false;

    klp_datetime_t on{}, off{};
    if (y == 1980) {
        // A fixed start day in 1980; from 1981 on, the last Sunday of March.
        on.date = {1980, 4, 6, 0, 0, 0};
    } else {
        const klp_gregorian_date_t march = {y, 3, 1, 0, 0, 0};
        // Only the year and month of the seed matter, since the walker looks back from the month's
        // last day.
        if (!klp_gregorian_date_get_last_sunday_in_month(&on.date, &march)) return false;
    }
    // The end falls in September up to 1995 and in October after.
    const klp_gregorian_date_t off_month = {y, y > 1995 ? 10 : 9, 1, 0, 0, 0};
    if (!klp_gregorian_date_get_last_sunday_in_month(&off.date, &off_month)) return false;
    // Minute and second stay zero from the value initialisation above.
    on.hour = 1;
    off.hour = 1;
    const int64_t t_on = klp_dt_utc_to_tai_seconds(&on);
    const int64_t t_off = klp_dt_utc_to_tai_seconds(&off);
    // If either bound fails to convert, the result is false rather than a window.
    if (t_on == kInvalid || t_off == kInvalid) return false;
    return t_on <= tai_second && tai_second < t_off;
}

// Only day, month and year are compared; the derived fields and mjd are not, so records that
// differ only there count as equal.
bool klp_dt_is_date_equal(const klp_datetime_t *a, const klp_datetime_t *b) {
    if (!a || !b) return false;
    return a->date.day == b->date.day && a->date.month == b->date.month && a->date.year == b->date.year;
}

// submjd is not compared.
bool klp_dt_is_time_equal(const klp_datetime_t *a, const klp_datetime_t *b) {
    if (!a || !b) return false;
    return a->hour == b->hour && a->minute == b->minute && a->second == b->second;
}

// A null on either side gives false through both helpers.
bool klp_dt_is_equal(const klp_datetime_t *a, const klp_datetime_t *b) {
    return klp_dt_is_date_equal(a, b) && klp_dt_is_time_equal(a, b);
}

void klp_dt_dump(const klp_datetime_t *dt) {
    if (!dt) return;
    // The wide fields are cast to long to match %li; leap, wday and yday go through int for %i.
    std::printf("day        : %li\n", static_cast<long>(dt->date.day));
    std::printf("month      : %li\n", static_cast<long>(dt->date.month));
    std::printf("year       : %li\n", static_cast<long>(dt->date.year));
    std::printf("is leap    : %i\n", static_cast<int>(dt->date.leap));
    std::printf("day of week: %i\n", static_cast<int>(dt->date.wday));
    std::printf("day of year: %i\n", static_cast<int>(dt->date.yday));
    std::printf("hour       : %li\n", static_cast<long>(dt->hour));
    std::printf("minute     : %li\n", static_cast<long>(dt->minute));
    std::printf("second     : %li\n", static_cast<long>(dt->second));
    std::printf("mjd        : %li\n", static_cast<long>(dt->mjd));
    std::printf("submjd     : %li\n", static_cast<long>(dt->submjd));
}

void klp_dt_print(const klp_datetime_t *dt) {
    if (!dt) return;
    // mjd and submjd print as a decimal MJD with five fraction digits, followed by DD.MM.YYYY
    // hh:mm:ss; submjd 50000 prints as .50000.
    std::printf("MJD %li.%.5li - %.2li.%.2li.%.4li %.2li:%.2li:%.2li\n", static_cast<long>(dt->mjd),
                static_cast<long>(dt->submjd), static_cast<long>(dt->date.day), static_cast<long>(dt->date.month),
                static_cast<long>(dt->date.year), static_cast<long>(dt->hour), static_cast<long>(dt->minute),
                static_cast<long>(dt->second));
}

}  // extern "C"
