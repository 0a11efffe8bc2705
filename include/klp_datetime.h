/*
 * klp_datetime.h - datetimes as seconds from epochs; GPS and Galileo time;
 * TAI and UTC with leap seconds; European summer time.
 *
 * An epoch is the MJD of the day at whose midnight it begins. Counts from any
 * epoch are uniform (86400 seconds a day, no leap seconds), except true TAI
 * counts from the TAI epoch 1958-01-01 (KLP_DT_TAI_EPOCH), which the UTC/TAI
 * conversions produce and read through a built-in leap-second table.
 * Functions returning seconds return KLP_DT_INVALID (the smallest int64) on
 * failure. Nothing here keeps state or allocates. Compiles as C11 and C++.
 */
#ifndef KLP_DATETIME_H
#define KLP_DATETIME_H

#include <stdbool.h>
#include <stdint.h>

#include "klp_gregorian_date.h"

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

/* An epoch: the MJD of the day at whose midnight it begins. */
typedef uint32_t klp_epoch_t;

#define KLP_DT_INVALID (-INT64_MAX - 1)
#define KLP_DT_TAI_EPOCH 36204u     /* 1958-01-01 */
#define KLP_DT_UNIX_EPOCH 40587u    /* 1970-01-01 */
#define KLP_DT_GPS_EPOCH 44244u     /* 1980-01-06 */
#define KLP_DT_GALILEO_EPOCH 51412u /* 1999-08-22 */

/* A civil date and time. */
typedef struct klp_datetime_s {
    klp_gregorian_date_t date;
    int64_t hour;
    int64_t minute;
    int64_t second; /* 60 only for an inserted leap second */
    int64_t mjd;    /* MJD of `date` */
    int64_t submjd; /* fraction of the day in 1/100000 day, 0..99999 */
} klp_datetime_t;

/* Fills every field of *dt with the instant `seconds` after midnight of
 * `epoch` (uniform days). Every int64 count renders. Does nothing when `dt`
 * is null. */
KLPX_API void klp_dt_epoch_seconds_to_datetime(klp_datetime_t *dt, klp_epoch_t epoch,
                                               int64_t seconds);

/* Seconds from `epoch` to the record's date and time (hour, minute and second
 * are taken as they are, any value). Normalises `date` in place and stores
 * `mjd`. KLP_DT_INVALID for a null record, a date that cannot be normalised
 * (record untouched) or an overflow. */
KLPX_API int64_t klp_dt_datetime_to_epoch_seconds(klp_datetime_t *dt, klp_epoch_t epoch);

/* `seconds` counted from `epoch_from` re-counted from `epoch_to`;
 * KLP_DT_INVALID when the result does not fit. */
KLPX_API int64_t klp_dt_convert_epoch_seconds(klp_epoch_t epoch_from, klp_epoch_t epoch_to,
                                              int64_t seconds);

/* GPS week and time of week (milliseconds, rounded to the nearest second,
 * halves away from zero) as seconds from `epoch`; from the TAI epoch the
 * result is TAI (19 s added). KLP_DT_INVALID when it does not fit. */
KLPX_API int64_t klp_dt_epoch_seconds_from_gps_time(int64_t timeofweek_ms, int64_t gps_week,
                                                    klp_epoch_t epoch);

/* As klp_dt_epoch_seconds_from_gps_time, for Galileo system time. */
KLPX_API int64_t klp_dt_epoch_seconds_from_galileo_time(int64_t timeofweek_ms,
                                                        int64_t galileo_week, klp_epoch_t epoch);

/* GPS time as TAI seconds since 1958-01-01; KLP_DT_INVALID when it does not
 * fit. */
KLPX_API int64_t klp_dt_tai_seconds_from_gps_time(int64_t timeofweek_ms, int64_t gps_week);

/* Galileo system time as TAI seconds since 1958-01-01; KLP_DT_INVALID when it
 * does not fit. */
KLPX_API int64_t klp_dt_tai_seconds_from_galileo_time(int64_t timeofweek_ms,
                                                      int64_t galileo_week);

/* TAI seconds since 1958-01-01 of the UTC time in *dt (second 60 on the day
 * before a leap-second insertion is the inserted second). Normalises `date`
 * and stores `mjd`. KLP_DT_INVALID for a null record, a date that cannot be
 * normalised or an overflow. */
KLPX_API int64_t klp_dt_utc_to_tai_seconds(klp_datetime_t *dt);

/* Fills *dt with the UTC time of `tai_seconds` (an inserted leap second reads
 * 23:59:60). Writes nothing when `dt` is null or the result does not fit. */
KLPX_API void klp_dt_tai_seconds_to_utc(klp_datetime_t *dt, int64_t tai_seconds);

/* Fills *dt with the local time of `tai_seconds`: UTC plus
 * `timezone_offset_seconds`, plus one hour when `dls_active` is nonzero.
 * Writes nothing when `dt` is null or the result does not fit. */
KLPX_API void klp_dt_tai_seconds_to_local_time(klp_datetime_t *dt, int64_t tai_seconds,
                                               int64_t timezone_offset_seconds, int dls_active);

/* True when the TAI instant lies in European summer time (from 01:00 UTC of
 * the switch-on day up to, not including, 01:00 UTC of the switch-off day;
 * never before 1980). */
KLPX_API bool klp_dt_tai_second_is_dls_in_europe(int64_t tai_second);

/* True when year, month and day of the two dates are equal; false when
 * either record is null. */
KLPX_API bool klp_dt_is_date_equal(const klp_datetime_t *a, const klp_datetime_t *b);

/* True when hour, minute and second are equal; false when either record is
 * null. */
KLPX_API bool klp_dt_is_time_equal(const klp_datetime_t *a, const klp_datetime_t *b);

/* True when year, month, day, hour, minute and second are equal (mjd, submjd
 * and the derived date fields are not compared); false for a null record. */
KLPX_API bool klp_dt_is_equal(const klp_datetime_t *a, const klp_datetime_t *b);

/* Prints every field of *dt, one labelled line each, to standard output.
 * Prints nothing for a null record. */
KLPX_API void klp_dt_dump(const klp_datetime_t *dt);

/* Prints one summary line "MJD m.fffff - DD.MM.YYYY hh:mm:ss" to standard
 * output. Prints nothing for a null record. */
KLPX_API void klp_dt_print(const klp_datetime_t *dt);

#ifdef __cplusplus
}
#endif

#endif
