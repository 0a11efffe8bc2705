// Proleptic Gregorian calendar on Modified Julian Days; Easter, German
// holidays, banking days and summer-time switch days.
#include "klp_gregorian_date.h"

#include "klp_date_impl.h"

using klpi::floor_div;
using klpi::floor_mod;
using klpi::kInvalid;
using klpi::kMjdMax;
using klpi::kMjdMin;

// ---- Dates and day numbers -------------------------------------------------

namespace klpi {

// Every subtraction, multiplication and addition is checked in the order the
// formula is written, so an overflow fails even where later terms would have
// brought the sum back into range.
int64_t civil_to_mjd_checked(int64_t year, int64_t month, int64_t day) {
    // Each step goes through klp_ckd_*, which reports an overflow instead of wrapping, and any
    // report returns kInvalid.
    int64_t m0, y, t, yoe, s, a;
    // Months outside 1..12 carry into the year. Month 13 gives q = 1 and mm = 1, January of the
    // next year; month 0 gives q = -1 and mm = 12, December of the year before.
    if (klp_ckd_sub(month, 1, &m0)) return kInvalid;
    const int64_t q = floor_div(m0, 12);
    const int64_t mm = floor_mod(m0, 12) + 1;
    if (klp_ckd_add(year, q, &y)) return kInvalid;
    int64_t mp;
    // January and February count as months 10 and 11 of the year before. Each counting year
    // therefore starts in March and its leap day, when it has one, comes last; March is mp 0.
    if (mm <= 2) {
        if (klp_ckd_sub(y, 1, &y)) return kInvalid;
        mp = mm + 9;
    } else {
        mp = mm - 3;
    }
    // Floor division keeps yoe in 0..399 for negative years too: year -1 gives era -1 and yoe 399.
    const int64_t era = floor_div(y, 400);
    if (klp_ckd_mul(400, era, &t)) return kInvalid;
    if (klp_ckd_sub(y, t, &yoe)) return kInvalid;
    // An era of 400 years has 146097 days. Within it, each whole year adds 365, plus one day per
    // fourth year less one per hundredth.
    if (klp_ckd_mul(146097, era, &s)) return kInvalid;
    if (klp_ckd_mul(365, yoe, &a)) return kInvalid;
    if (klp_ckd_add(s, a, &s)) return kInvalid;
    if (klp_ckd_add(s, floor_div(yoe, 4), &s)) return kInvalid;
    if (klp_ckd_sub(s, floor_div(yoe, 100), &s)) return kInvalid;
    // Days from March 1 to day 1 of counting month mp: mp 0 gives 0, mp 1 (April) gives 31 and mp
    // 11 (February) gives 337.
    if (klp_ckd_add(s, floor_div(153 * mp + 2, 5), &s)) return kInvalid;
    // day is added without a range check, so day 0 is the last day of the month before and day 32
    // spills into the next month.
    if (klp_ckd_add(s, day, &s)) return kInvalid;
    int64_t mjd;
    // Moves the day count of this scheme onto the MJD origin.
    if (klp_ckd_sub(s, kMarchZeroToMjd0 + 1, &mjd)) return kInvalid;
    // Even a sum that did not overflow is refused when it lies outside the supported MJD range.
    return mjd_in_range(mjd) ? mjd : kInvalid;
}

}  // namespace klpi

namespace {

// Wrapping arithmetic on the unsigned image; the conversion back to int64 is
// modular.
inline int64_t wadd(int64_t a, int64_t b) {
    // Unsigned arithmetic wraps modulo 2^64 where signed overflow would be undefined.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wsub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wmul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Normalised copy of *date and its MJD; false when it cannot be normalised.
bool normalized_copy(const klp_gregorian_date_t *date, klp_gregorian_date_t *out, int64_t *mjd) {
    // A null record fails, and out is written only after the conversion succeeds.
    if (!date) return false;
    const int64_t m = klpi::civil_to_mjd_checked(date->year, date->month, date->day);
    if (m == kInvalid) return false;
    klpi::fill_date_from_mjd(out, m);
    *mjd = m;
    return true;
}

}  // namespace

extern "C" {

// The checked conversion, with overflow and range tests; a null record gives kInvalid.
int64_t klp_gregorian_date_to_mjd(const klp_gregorian_date_t *date) {
    if (!date) return kInvalid;
    return klpi::civil_to_mjd_checked(date->year, date->month, date->day);
}

// The formula of civil_to_mjd_checked with wrapping steps. There is no null or range check, and an
// input whose exact result would overflow or leave the range yields the wrapped value instead of
// kInvalid. mp stays in 0..11, so 153 * mp + 2 needs no wrapping.
int64_t klp_gregorian_date_to_mjd_fast(const klp_gregorian_date_t *date) {
    const int64_t m0 = wsub(date->month, 1);
    const int64_t q = floor_div(m0, 12);
    const int64_t mm = floor_mod(m0, 12) + 1;
    int64_t y = wadd(date->year, q);
    int64_t mp;
    if (mm <= 2) {
        y = wsub(y, 1);
        mp = mm + 9;
    } else {
        mp = mm - 3;
    }
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = wsub(y, wmul(400, era));
    int64_t s = wmul(146097, era);
    s = wadd(s, wmul(365, yoe));
    s = wadd(s, floor_div(yoe, 4));
    s = wsub(s, floor_div(yoe, 100));
    s = wadd(s, floor_div(153 * mp + 2, 5));
    s = wadd(s, date->day);
    return wsub(s, klpi::kMarchZeroToMjd0 + 1);
}

// A null record or an MJD outside the range leaves the record untouched.
void klp_gregorian_date_from_mjd(klp_gregorian_date_t *date, int64_t mjd) {
    if (!date || !klpi::mjd_in_range(mjd)) return;
    klpi::fill_date_from_mjd(date, mjd);
}

// The normalised copy is built on the side, so on failure *date keeps its old contents.
bool klp_gregorian_date_normalize(klp_gregorian_date_t *date) {
    int64_t mjd;
    klp_gregorian_date_t n;
    if (!normalized_copy(date, &n, &mjd)) return false;
    *date = n;
    return true;
}

// Passed on without a range check.
int32_t klp_gregorian_date_mjd_to_wday(int64_t mjd) { return klpi::mjd_wday(mjd); }

// Outside the range the answer is 0, the same as for a common year.
int32_t klp_gregorian_date_mjd_in_leap_year(int64_t mjd) {
    if (!klpi::mjd_in_range(mjd)) return 0;
    return klpi::parts_leap(klpi::mjd_decompose(mjd));
}

// Outside the range the answer is -1, which marks the failure.
int32_t klp_gregorian_date_mjd_to_yday(int64_t mjd) {
    if (!klpi::mjd_in_range(mjd)) return -1;
    return klpi::parts_yday(klpi::mjd_decompose(mjd));
}

// The derived fields are compared too, so a record not yet normalised may differ from its
// normalised equal.
bool klp_gregorian_date_is_equal(const klp_gregorian_date_t *a, const klp_gregorian_date_t *b) {
    if (!a || !b) return false;
    return a->day == b->day && a->month == b->month && a->year == b->year && a->wday == b->wday &&
           a->yday == b->yday && a->leap == b->leap;
}

}  // extern "C"

// ---- Easter and movable feasts -----------------------------------------------

extern "C" int64_t klp_gregorian_date_easter_sunday_mjd(int64_t year) {
    // Years outside KLP_YEAR_MIN..KLP_YEAR_MAX give kInvalid before any arithmetic.
    if (year < KLP_YEAR_MIN || year > KLP_YEAR_MAX) return kInvalid;
    // Anonymous Gregorian computus; floor division keeps negative years right.
    const int64_t Y = year;
    const int64_t a = floor_mod(Y, 19);
    const int64_t b = floor_div(Y, 100);
    const int64_t c = floor_mod(Y, 100);
    const int64_t d = floor_div(b, 4);
    const int64_t e = floor_mod(b, 4);
    const int64_t f = floor_div(b + 8, 25);
    const int64_t g = floor_div(b - f + 1, 3);
    const int64_t h = floor_mod(19 * a + b - d - g + 15, 30);
    const int64_t i = floor_div(c, 4);
    const int64_t k = floor_mod(c, 4);
    const int64_t l = floor_mod(32 + 2 * e + 2 * i - h - k, 7);
    const int64_t m = floor_div(a + 11 * h + 22 * l, 451);
    // n holds 31 times the month plus the day minus one. For 2000: a = 5, b = 20, h = 29, l = 3
    // and m = 0, so n = 146. That gives month 146 / 31 = 4 and day 146 % 31 + 1 = 23, April 23.
    const int64_t n = h + l - 7 * m + 114;
    return klpi::civil_to_mjd_checked(Y, floor_div(n, 31), floor_mod(n, 31) + 1);
}

namespace {

// Adds offset days to Easter Sunday's MJD and fills res from the result; res is untouched on any
// failure.
bool easter_plus(klp_gregorian_date_t *res, int64_t year, int64_t offset) {
    if (!res) return false;
    const int64_t easter = klp_gregorian_date_easter_sunday_mjd(year);
    if (easter == kInvalid) return false;
    // Easter lies in March or April, so the offsets used here never leave the
    // valid range; the test guards the invariant all the same.
    const int64_t mjd = easter + offset;
    if (!klpi::mjd_in_range(mjd)) return false;
    klpi::fill_date_from_mjd(res, mjd);
    return true;
}

}  // namespace

extern "C" {

// Offsets in days from Easter Sunday: Good Friday -2, Easter Monday +1, Ascension Day +39, Whit
// Monday +50.
bool klp_gregorian_date_calc_easter_sunday(klp_gregorian_date_t *res, int64_t year) {
    return easter_plus(res, year, 0);
}
bool klp_gregorian_date_calc_good_friday(klp_gregorian_date_t *res, int64_t year) {
    return easter_plus(res, year, -2);
}
bool klp_gregorian_date_calc_easter_monday(klp_gregorian_date_t *res, int64_t year) {
    return easter_plus(res, year, 1);
}
bool klp_gregorian_date_calc_ascension_day(klp_gregorian_date_t *res, int64_t year) {
    return easter_plus(res, year, 39);
}
bool klp_gregorian_date_calc_whit_monday(klp_gregorian_date_t *res, int64_t year) {
    return easter_plus(res, year, 50);
}

}  // extern "C"

// ---- German holidays and banking days -----------------------------------------

namespace {

// Offsets from two days before Easter Sunday: Good Friday (0), Easter Monday
// (3), Ascension Day (41) and Whit Monday (52).
constexpr uint64_t kMovableHolidayMask = 0x10020000000009ULL;

// Holiday test on a normalised record whose MJD is mjd.
bool federal_holiday_canon(const klp_gregorian_date_t *n, int64_t mjd) {
    // Fixed-date holidays are tested first, some only within the years given. The rest are the
    // movable feasts tied to Easter of the record's own year.
    const int64_t y = n->year, m = n->month, d = n->day;
    if (m == 1 && d == 1) return true;
    if (m == 5 && d == 1 && y > 1932) return true;
    if (m == 6 && d == 17 && y >= 1954 && y <= 1989) return true;
    if (m == 10 && d == 3 && y > 1989) return true;
    if (m == 12 && (d == 25 || d == 26)) return true;
    const int64_t easter = klp_gregorian_date_easter_sunday_mjd(y);
    // Easter fails only for a year outside its range; then no movable feast can match.
    if (easter == kInvalid) return false;
    // Both days lie in the same year, so the difference cannot overflow;
    // compared unsigned, days before Good Friday wrap to huge offsets.
    const uint64_t off = static_cast<uint64_t>(mjd - easter + 2);
    // The bound of 52 keeps the shift inside the 64-bit mask, and bit off of the mask marks a
    // holiday.
    return off <= 52 && ((kMovableHolidayMask >> off) & 1u) != 0;
}

bool banking_canon(const klp_gregorian_date_t *n, int64_t mjd) {
    // Saturdays, Sundays, December 24 and December 31 are never banking days, whatever the
    // holidays.
    if (n->wday == 0 || n->wday == 6) return false;
    if (n->month == 12 && (n->day == 24 || n->day == 31)) return false;
    return !federal_holiday_canon(n, mjd);
}

using date_pred_t = bool (*)(const klp_gregorian_date_t *, int64_t);

// Adapters that give the three tests the walker's signature; the weekday tests ignore the MJD.
bool pred_banking(const klp_gregorian_date_t *n, int64_t mjd) { return banking_canon(n, mjd); }
bool pred_sunday(const klp_gregorian_date_t *n, int64_t) { return n->wday == 0; }
bool pred_saturday(const klp_gregorian_date_t *n, int64_t) { return n->wday == 6; }

// Steps from the seed one day at a time until the predicate holds; the MJD
// found goes to *found. False when a step would leave the valid range.
bool walk_until(int64_t seed, int step, date_pred_t pred, klp_gregorian_date_t *found, int64_t *found_mjd) {
    // A seed outside the range fails without testing any day.
    if (!klpi::mjd_in_range(seed)) return false;
    int64_t m = seed;
    klp_gregorian_date_t cur;
    for (;;) {
        // Each day is expanded into a full record because the predicates read its fields.
        klpi::fill_date_from_mjd(&cur, m);
        if (pred(&cur, m)) {
            *found = cur;
            *found_mjd = m;
            return true;
        }
        // At the edge of the range in the walking direction, the walk ends with false instead of
        // stepping out.
        if (step < 0 ? m == kMjdMin : m == kMjdMax) return false;
        m += step;
    }
}

// Seed: day `seed_day` of month `month` of `year` (month and day may lie
// outside their usual ranges).
bool get_walk_day(klp_gregorian_date_t *res, int64_t year, int64_t month, int64_t seed_day, int step,
                  date_pred_t pred, int64_t *found_mjd = nullptr) {
    // The checked conversion normalises month and day, so (year, month + 1, 0) is the last day of
    // the month: (2024, 13, 0) gives December 31, 2024.
    const int64_t seed = klpi::civil_to_mjd_checked(year, month, seed_day);
    if (seed == kInvalid) return false;
    klp_gregorian_date_t found;
    int64_t mjd;
    if (!walk_until(seed, step, pred, &found, &mjd)) return false;
    *res = found;
    // found_mjd is optional; only the penultimate walk asks for it.
    if (found_mjd) *found_mjd = mjd;
    return true;
}

enum class walk_kind { last_banking, penultimate_banking, first_banking, mid_banking, last_sunday, last_saturday };

// Runs one of the month walkers on the normalised date n.
bool month_walk(walk_kind kind, klp_gregorian_date_t *res, const klp_gregorian_date_t &n) {
    switch (kind) {
    case walk_kind::last_banking:
        // Walks back from the month's last day to the first banking day it meets.
        return get_walk_day(res, n.year, n.month + 1, 0, -1, pred_banking);
    case walk_kind::penultimate_banking: {
        klp_gregorian_date_t last;
        int64_t last_mjd;
        // The penultimate banking day is found by walking back again, starting from the day before
        // the last banking day.
        if (!get_walk_day(&last, n.year, n.month + 1, 0, -1, pred_banking, &last_mjd)) return false;
        // At kMjdMin there is no day before to start from.
        if (last_mjd == kMjdMin) return false;
        klp_gregorian_date_t found;
        int64_t mjd;
        if (!walk_until(last_mjd - 1, -1, pred_banking, &found, &mjd)) return false;
        *res = found;
        return true;
    }
    case walk_kind::first_banking:
        return get_walk_day(res, n.year, n.month, 1, +1, pred_banking);
    case walk_kind::mid_banking:
        // The first banking day on or after the 15th.
        return get_walk_day(res, n.year, n.month, 15, +1, pred_banking);
    case walk_kind::last_sunday:
        return get_walk_day(res, n.year, n.month + 1, 0, -1, pred_sunday);
    case walk_kind::last_saturday:
        return get_walk_day(res, n.year, n.month + 1, 0, -1, pred_saturday);
    }
    // Reached only by a value outside the listed kinds.
    return false;
}

bool quarter_walk(bool first, int32_t quarter, klp_gregorian_date_t *res, const klp_gregorian_date_t &n) {
    if (quarter < 1 || quarter > 4) return false;
    // Quarter q starts in month 3q - 2 and ends on day 0 of month 3q + 1; quarter 2 runs from (y,
    // 4, 1) back to (y, 7, 0), which is June 30.
    if (first) return get_walk_day(res, n.year, 3 * int64_t{quarter} - 2, 1, +1, pred_banking);
    return get_walk_day(res, n.year, 3 * int64_t{quarter} + 1, 0, -1, pred_banking);
}

bool month_walker(walk_kind kind, klp_gregorian_date_t *res, const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    // Only the normalised year and month feed the walk; the given day does not matter.
    if (!res || !normalized_copy(date, &n, &mjd)) return false;
    return month_walk(kind, res, n);
}

bool quarter_walker(bool first, int32_t quarter, klp_gregorian_date_t *res, const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    if (!res || !normalized_copy(date, &n, &mjd)) return false;
    return quarter_walk(first, quarter, res, n);
}

// Only year, month and day are compared, not the derived fields.
bool same_day(const klp_gregorian_date_t &a, const klp_gregorian_date_t &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// True when the date itself is the day the walker finds; a failed walk gives false.
bool month_position(walk_kind kind, const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    if (!normalized_copy(date, &n, &mjd)) return false;
    klp_gregorian_date_t found{};
    if (!month_walk(kind, &found, n)) return false;
    return same_day(n, found);
}

bool quarter_position(bool first, int32_t quarter, const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    if (!normalized_copy(date, &n, &mjd)) return false;
    klp_gregorian_date_t found{};
    if (!quarter_walk(first, quarter, &found, n)) return false;
    return same_day(n, found);
}

}  // namespace

extern "C" {

// Normalising first means out-of-range fields such as day 0 are tested as the day they denote.
bool klp_gregorian_date_is_federal_holiday_in_germany(const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    if (!normalized_copy(date, &n, &mjd)) return false;
    return federal_holiday_canon(&n, mjd);
}

bool klp_gregorian_date_is_banking_day_in_germany(const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    if (!normalized_copy(date, &n, &mjd)) return false;
    return banking_canon(&n, mjd);
}

// A business day excludes only Sundays and holidays, so Saturdays, December 24 and December 31
// count, unlike for banking days.
bool klp_gregorian_date_is_business_day_in_germany(const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    if (!normalized_copy(date, &n, &mjd)) return false;
    return n.wday != 0 && !federal_holiday_canon(&n, mjd);
}

bool klp_gregorian_date_get_last_banking_day_in_month(klp_gregorian_date_t *res,
                                                      const klp_gregorian_date_t *date) {
    return month_walker(walk_kind::last_banking, res, date);
}
bool klp_gregorian_date_get_penultimate_banking_day_in_month(klp_gregorian_date_t *res,
                                                             const klp_gregorian_date_t *date) {
    return month_walker(walk_kind::penultimate_banking, res, date);
}
bool klp_gregorian_date_get_first_banking_day_in_month(klp_gregorian_date_t *res,
                                                       const klp_gregorian_date_t *date) {
    return month_walker(walk_kind::first_banking, res, date);
}
bool klp_gregorian_date_get_mid_banking_day_in_month(klp_gregorian_date_t *res,
                                                     const klp_gregorian_date_t *date) {
    return month_walker(walk_kind::mid_banking, res, date);
}
bool klp_gregorian_date_get_last_sunday_in_month(klp_gregorian_date_t *res, const klp_gregorian_date_t *date) {
    return month_walker(walk_kind::last_sunday, res, date);
}
bool klp_gregorian_date_get_last_saturday_in_month(klp_gregorian_date_t *res,
                                                   const klp_gregorian_date_t *date) {
    return month_walker(walk_kind::last_saturday, res, date);
}
// A quarter outside 1..4 gives false.
bool klp_gregorian_date_get_first_banking_day_in_quarter(int32_t quarter, klp_gregorian_date_t *res,
                                                         const klp_gregorian_date_t *date) {
    return quarter_walker(true, quarter, res, date);
}
bool klp_gregorian_date_get_last_banking_day_in_quarter(int32_t quarter, klp_gregorian_date_t *res,
                                                        const klp_gregorian_date_t *date) {
    return quarter_walker(false, quarter, res, date);
}

bool klp_gregorian_date_is_last_banking_day_in_month(const klp_gregorian_date_t *date) {
    return month_position(walk_kind::last_banking, date);
}
bool klp_gregorian_date_is_penultimate_banking_day_in_month(const klp_gregorian_date_t *date) {
    return month_position(walk_kind::penultimate_banking, date);
}
bool klp_gregorian_date_is_first_banking_day_in_month(const klp_gregorian_date_t *date) {
    return month_position(walk_kind::first_banking, date);
}
bool klp_gregorian_date_is_mid_banking_day_in_month(const klp_gregorian_date_t *date) {
    return month_position(walk_kind::mid_banking, date);
}
bool klp_gregorian_date_is_first_banking_day_in_quarter(int32_t quarter, const klp_gregorian_date_t *date) {
    return quarter_position(true, quarter, date);
}
bool klp_gregorian_date_is_last_banking_day_in_quarter(int32_t quarter, const klp_gregorian_date_t *date) {
    return quarter_position(false, quarter, date);
}

}  // extern "C"

// ---- German summer-time switch days --------------------------------------------

namespace {

// True when the normalised date n (MJD mjd) is the last Sunday of month x of
// its year.
bool klp_de_is_last_sunday(const klp_gregorian_date_t &n, int64_t mjd, int64_t x) {
    // A Sunday of month x is the last one when the month's last day is at most six days later.
    // With the last day on the 31st, a Sunday on the 25th qualifies (25 + 6 = 31) and one on the
    // 18th does not.
    if (n.month != x || n.wday != 0) return false;
    const int64_t last = klpi::civil_to_mjd_checked(n.year, x + 1, 0);
    return last != kInvalid && mjd + 6 >= last;
}

bool klp_de_dst_start_day(const klp_gregorian_date_t &n, int64_t mjd) {
    // In 1980 the start is a fixed day rather than a last Sunday.
    if (n.year == 1980) return n.month == 4 && n.day == 6;
    return klp_de_is_last_sunday(n, mjd, 3);
}

// September up to 1995 and October after, the same split as klp_dt_tai_second_is_dls_in_europe
// uses.
int64_t klp_de_dst_end_month(int64_t year) { return year <= 1995 ? 9 : 10; }

bool klp_de_dst_end_day(const klp_gregorian_date_t &n, int64_t mjd) {
    return klp_de_is_last_sunday(n, mjd, klp_de_dst_end_month(n.year));
}

bool is_switch_day_canon(const klp_gregorian_date_t &n, int64_t mjd) {
    // There are no switch days before 1980.
    if (n.year < 1980) return false;
    return klp_de_dst_start_day(n, mjd) || klp_de_dst_end_day(n, mjd);
}

}  // namespace

extern "C" {

// A null or unnormalisable date gives false.
bool klp_gregorian_date_is_daylight_saving_switch_in_germany(const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    if (!normalized_copy(date, &n, &mjd)) return false;
    return is_switch_day_canon(n, mjd);
}

bool klp_gregorian_date_is_day_before_daylight_saving_switch_in_germany(const klp_gregorian_date_t *date) {
    klp_gregorian_date_t n;
    int64_t mjd;
    if (!normalized_copy(date, &n, &mjd)) return false;
    // kMjdMax has no next day to test.
    if (mjd == kMjdMax) return false;
    klp_gregorian_date_t next;
    // The next day is the one tested, so this is true on the day before each switch day.
    klpi::fill_date_from_mjd(&next, mjd + 1);
    return is_switch_day_canon(next, mjd + 1);
}

}  // extern "C"
