/*
 * klp_gregorian_date.h - proleptic Gregorian calendar on Modified Julian Days.
 *
 * Days are counted as Modified Julian Day numbers (MJD 0 is 1858-11-17, a
 * Wednesday). Years use astronomical numbering: year 0 exists and is a leap
 * year. Valid MJDs run from KLP_MJD_MIN (1 January of year
 * -25252734927764695) to KLP_MJD_MAX (31 December of year 25252734927766553);
 * functions returning an MJD or a count derived from one return
 * KLP_MJD_INVALID (the smallest int64) on failure.
 *
 * Also: Easter and the feasts that hang on it, German federal holidays,
 * banking and business days, banking-day walkers and the German summer-time
 * switch days. Nothing here keeps state or allocates; records belong to the
 * caller. Compiles as C11 and as C++.
 */
#ifndef KLP_GREGORIAN_DATE_H
#define KLP_GREGORIAN_DATE_H

#include <stdbool.h>
#include <stdint.h>

#ifndef KLPX_API
#if defined(__GNUC__)
#define KLPX_API __attribute__((visibility("default")))
#else
#define KLPX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Smallest and largest valid MJD, and the failure value. */
#define KLP_MJD_MIN (-INT64_MAX - 1 + 254)
#define KLP_MJD_MAX (INT64_MAX - 679149)
#define KLP_MJD_INVALID (-INT64_MAX - 1)

/* Years of the first and last valid MJD. */
#define KLP_YEAR_MIN (-INT64_C(25252734927764695))
#define KLP_YEAR_MAX INT64_C(25252734927766553)

/* A calendar date. `year`, `month` and `day` are read by the conversions
 * (month and day may lie outside their usual ranges: month 13 is January of
 * the next year, day 0 the last day of the previous month); `leap`, `wday`
 * and `yday` are outputs. */
typedef struct klp_gregorian_date_s {
    int64_t year;  /* astronomical year number */
    int64_t month; /* 1..12 once normalised */
    int64_t day;   /* 1..31 once normalised */
    int32_t leap;  /* 1 in a leap year, else 0 */
    int32_t wday;  /* 0 Sunday .. 6 Saturday */
    int32_t yday;  /* day of year, 1 January is 0 */
} klp_gregorian_date_t;

/* ---- Dates and day numbers ------------------------------------------- */

/* MJD of the record's year, month and day, with every step checked.
 * Returns KLP_MJD_INVALID for a null record, an intermediate overflow or a
 * result outside the valid range. */
KLPX_API int64_t klp_gregorian_date_to_mjd(const klp_gregorian_date_t *date);

/* Same formula without any check; overflow wraps. `date` must be non-null;
 * meant for records that were just normalised. */
KLPX_API int64_t klp_gregorian_date_to_mjd_fast(const klp_gregorian_date_t *date);

/* Fills all six fields of `date` from `mjd`. Writes nothing when `date` is
 * null or `mjd` lies outside the valid range. */
KLPX_API void klp_gregorian_date_from_mjd(klp_gregorian_date_t *date, int64_t mjd);

/* Rewrites all six fields from the checked MJD of the record's year, month
 * and day. Returns false, leaving the record untouched, when the conversion
 * fails (null record included). */
KLPX_API bool klp_gregorian_date_normalize(klp_gregorian_date_t *date);

/* Weekday of any int64 MJD: 0 Sunday .. 6 Saturday. Never fails. */
KLPX_API int32_t klp_gregorian_date_mjd_to_wday(int64_t mjd);

/* 1 when the MJD's year is a leap year, else 0 (also 0 outside the valid
 * range). */
KLPX_API int32_t klp_gregorian_date_mjd_in_leap_year(int64_t mjd);

/* Day of the year of the MJD, 0..365; -1 outside the valid range. */
KLPX_API int32_t klp_gregorian_date_mjd_to_yday(int64_t mjd);

/* True when all six fields of the two records are equal, compared as they
 * stand (not normalised). False when either record is null. */
KLPX_API bool klp_gregorian_date_is_equal(const klp_gregorian_date_t *a,
                                          const klp_gregorian_date_t *b);

/* ---- Easter and movable feasts ---------------------------------------- */

/* MJD of Gregorian Easter Sunday of `year`; KLP_MJD_INVALID for a year
 * outside KLP_YEAR_MIN..KLP_YEAR_MAX. */
KLPX_API int64_t klp_gregorian_date_easter_sunday_mjd(int64_t year);

/* The feasts below fill all six fields of *res and return true; they return
 * false and write nothing for a null `res` or a year outside
 * KLP_YEAR_MIN..KLP_YEAR_MAX. */
/* Easter Sunday. */
KLPX_API bool klp_gregorian_date_calc_easter_sunday(klp_gregorian_date_t *res, int64_t year);
/* Good Friday: two days before Easter Sunday. */
KLPX_API bool klp_gregorian_date_calc_good_friday(klp_gregorian_date_t *res, int64_t year);
/* Easter Monday: the day after Easter Sunday. */
KLPX_API bool klp_gregorian_date_calc_easter_monday(klp_gregorian_date_t *res, int64_t year);
/* Ascension Day: 39 days after Easter Sunday. */
KLPX_API bool klp_gregorian_date_calc_ascension_day(klp_gregorian_date_t *res, int64_t year);
/* Whit Monday: 50 days after Easter Sunday. */
KLPX_API bool klp_gregorian_date_calc_whit_monday(klp_gregorian_date_t *res, int64_t year);

/* ---- German holidays, banking and business days ------------------------ */
/* These read a normalised copy of `date` and never modify it. They answer
 * false for a null record or one that cannot be normalised. */

/* German federal holiday: 1 January, 1 May (from 1933), 17 June (1954 to
 * 1989), 3 October (from 1990), 25 and 26 December, Good Friday, Easter
 * Monday, Ascension Day and Whit Monday. */
KLPX_API bool klp_gregorian_date_is_federal_holiday_in_germany(const klp_gregorian_date_t *date);

/* Banking day: not Saturday or Sunday, no federal holiday, not 24 or 31
 * December. */
KLPX_API bool klp_gregorian_date_is_banking_day_in_germany(const klp_gregorian_date_t *date);

/* Business day: not Sunday and no federal holiday. */
KLPX_API bool klp_gregorian_date_is_business_day_in_germany(const klp_gregorian_date_t *date);

/* ---- Walkers ------------------------------------------------------------ */
/* Each finds a day in the month (or quarter) of `date`, fills all six fields
 * of *res and returns true. They return false and write nothing when `res`
 * or `date` is null, `date` cannot be normalised, the quarter is outside 1..4
 * or the walk would leave the valid MJD range. `res` may equal `date`. */

/* Last banking day of the month. */
KLPX_API bool klp_gregorian_date_get_last_banking_day_in_month(klp_gregorian_date_t *res,
                                                               const klp_gregorian_date_t *date);
/* The banking day before the month's last banking day. */
KLPX_API bool klp_gregorian_date_get_penultimate_banking_day_in_month(
    klp_gregorian_date_t *res, const klp_gregorian_date_t *date);
/* First banking day of the month. */
KLPX_API bool klp_gregorian_date_get_first_banking_day_in_month(klp_gregorian_date_t *res,
                                                                const klp_gregorian_date_t *date);
/* First banking day on or after the 15th of the month. */
KLPX_API bool klp_gregorian_date_get_mid_banking_day_in_month(klp_gregorian_date_t *res,
                                                              const klp_gregorian_date_t *date);
/* Last Sunday of the month. */
KLPX_API bool klp_gregorian_date_get_last_sunday_in_month(klp_gregorian_date_t *res,
                                                          const klp_gregorian_date_t *date);
/* Last Saturday of the month. */
KLPX_API bool klp_gregorian_date_get_last_saturday_in_month(klp_gregorian_date_t *res,
                                                            const klp_gregorian_date_t *date);
/* First banking day of quarter 1..4 of the date's year. */
KLPX_API bool klp_gregorian_date_get_first_banking_day_in_quarter(int32_t quarter,
                                                                  klp_gregorian_date_t *res,
                                                                  const klp_gregorian_date_t *date);
/* Last banking day of quarter 1..4 of the date's year. */
KLPX_API bool klp_gregorian_date_get_last_banking_day_in_quarter(int32_t quarter,
                                                                 klp_gregorian_date_t *res,
                                                                 const klp_gregorian_date_t *date);

/* ---- Position tests ----------------------------------------------------- */
/* True when the date is the day the matching walker finds for its month (or
 * for the given quarter of its year). False for a null record, a date that
 * cannot be normalised or a quarter outside 1..4. */

/* Last banking day of its month. */
KLPX_API bool klp_gregorian_date_is_last_banking_day_in_month(const klp_gregorian_date_t *date);
/* Penultimate banking day of its month. */
KLPX_API bool klp_gregorian_date_is_penultimate_banking_day_in_month(
    const klp_gregorian_date_t *date);
/* First banking day of its month. */
KLPX_API bool klp_gregorian_date_is_first_banking_day_in_month(const klp_gregorian_date_t *date);
/* First banking day on or after the 15th of its month. */
KLPX_API bool klp_gregorian_date_is_mid_banking_day_in_month(const klp_gregorian_date_t *date);
/* First banking day of the given quarter of its year. */
KLPX_API bool klp_gregorian_date_is_first_banking_day_in_quarter(int32_t quarter,
                                                                 const klp_gregorian_date_t *date);
/* Last banking day of the given quarter of its year. */
KLPX_API bool klp_gregorian_date_is_last_banking_day_in_quarter(int32_t quarter,
                                                                const klp_gregorian_date_t *date);

/* ---- German summer-time switch days -------------------------------------- */

/* True on the day German summer time begins or ends (none before 1980).
 * False for a null record or one that cannot be normalised. */
KLPX_API bool klp_gregorian_date_is_daylight_saving_switch_in_germany(
    const klp_gregorian_date_t *date);

/* True when the following day is a switch day; false for a null record, one
 * that cannot be normalised, or the last valid day. */
KLPX_API bool klp_gregorian_date_is_day_before_daylight_saving_switch_in_germany(
    const klp_gregorian_date_t *date);

#ifdef __cplusplus
}
#endif

#endif
