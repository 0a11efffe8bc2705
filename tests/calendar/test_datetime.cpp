// Datetimes: epoch counts against std::chrono, GNSS time against exact GMP
// arithmetic, TAI/UTC against glibc's leap-second zone (right/UTC), European
// summer time and local time against Europe/Berlin, and the printed forms.
#include <gtest/gtest.h>
#include <gmpxx.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "klp_datetime.h"
#include "tz_oracle.h"

namespace {

namespace chr = std::chrono;

// Results equal to INT64_MIN are counted as failures by the oracles below.
constexpr int64_t kInvalid = KLP_DT_INVALID;
constexpr int64_t kI64Min = INT64_MIN;
constexpr int64_t kI64Max = INT64_MAX;
// Epochs are MJD day numbers: count 0 from kUnix lands on MJD 40587.
constexpr klp_epoch_t kUnix = KLP_DT_UNIX_EPOCH;
constexpr klp_epoch_t kTai = KLP_DT_TAI_EPOCH;
// Uniform seconds from 1958-01-01 to 1970-01-01.
constexpr int64_t kTaiToUnix = 378691200;

// Only the civil fields are set, so mjd, submjd and wday start at zero.
klp_datetime_t make_dt(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) {
    klp_datetime_t dt{};
    dt.date.year = y;
    dt.date.month = mo;
    dt.date.day = d;
    dt.hour = h;
    dt.minute = mi;
    dt.second = s;
    return dt;
}

// Only the six civil fields are compared.
void expect_civil(const klp_datetime_t &dt, int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) {
    EXPECT_EQ(dt.date.year, y);
    EXPECT_EQ(dt.date.month, mo);
    EXPECT_EQ(dt.date.day, d);
    EXPECT_EQ(dt.hour, h);
    EXPECT_EQ(dt.minute, mi);
    EXPECT_EQ(dt.second, s);
}

// Floor division: fdiv(-1, 86400) is -1 where plain division gives 0, so a negative count falls on
// the previous day.
int64_t fdiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// ---- Epoch counts -----------------------------------------------------------

TEST(Datetime, EpochSecondsAgainstChrono) {
    // The seed is fixed so that a failing case reproduces.
    std::mt19937_64 rng(1970);
    for (int n = 0; n < 200000; ++n) {
        // Years within std::chrono's range, from a random epoch.
        const int64_t unix_s = static_cast<int64_t>(rng() % 1900000000000ULL) - 950000000000LL;
        const klp_epoch_t epoch = static_cast<klp_epoch_t>(rng() % 100000);
        // This is the same instant counted from epoch. Each day the epoch lies after 1970 removes
        // 86400 s, and with epoch == kUnix the two counts are equal.
        const int64_t seconds = unix_s - (int64_t{epoch} - int64_t{kUnix}) * 86400;
        klp_datetime_t dt{};
        klp_dt_epoch_seconds_to_datetime(&dt, epoch, seconds);

        const chr::sys_seconds ss{chr::seconds{unix_s}};
        const chr::sys_days sd = chr::floor<chr::days>(ss);
        const chr::year_month_day c{sd};
        const chr::hh_mm_ss<chr::seconds> t{ss - sd};
        // submjd is the day fraction in 1e-5 days, rounded half up. For r = 54, 5400000 / 86400 is
        // 62 remainder 43200, and 2 x 43200 >= 86400 makes it 63.
        const int64_t r = (ss - sd).count();
        int64_t submjd = r * 100000 / 86400;
        if (2 * (r * 100000 % 86400) >= 86400) ++submjd;
        // wday follows std::chrono's C encoding, with Sunday as 0.
        const bool ok = dt.date.year == static_cast<int>(c.year()) &&
                        dt.date.month == static_cast<unsigned>(c.month()) &&
                        dt.date.day == static_cast<unsigned>(c.day()) &&
                        dt.date.wday == static_cast<int32_t>(chr::weekday{sd}.c_encoding()) &&
                        dt.hour == t.hours().count() && dt.minute == t.minutes().count() &&
                        dt.second == t.seconds().count() && dt.mjd == sd.time_since_epoch().count() + kUnix &&
                        dt.submjd == submjd;
        ASSERT_TRUE(ok) << "unix " << unix_s << " epoch " << epoch;

        klp_datetime_t back = dt;
        // submjd is set to -1 to show that the way back ignores it.
        back.submjd = -1;
        ASSERT_EQ(klp_dt_datetime_to_epoch_seconds(&back, epoch), seconds);
        ASSERT_EQ(klp_dt_convert_epoch_seconds(epoch, kUnix, seconds), unix_s);
    }
}

TEST(Datetime, KnownCounts) {
    struct Case {
        int64_t seconds;
        int64_t y, mo, d, h, mi, s, mjd, submjd;
    };
    // For -1 s, r = 86399 gives 99998 remainder 72800, which rounds up to 99999.
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 40587, 0},
        {-1, 1969, 12, 31, 23, 59, 59, 40586, 99999},
        {54, 1970, 1, 1, 0, 0, 54, 40587, 63},  // 62.5 rounds up
        {43200, 1970, 1, 1, 12, 0, 0, 40587, 50000},
        {1704110400, 2024, 1, 1, 12, 0, 0, 60310, 50000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        klp_datetime_t dt{};
        klp_dt_epoch_seconds_to_datetime(&dt, kUnix, c.seconds);
        expect_civil(dt, c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(dt.mjd, c.mjd);
        EXPECT_EQ(dt.submjd, c.submjd);
    }
    // This is the offset from the TAI epoch of 1958 to the Unix epoch, and back.
    EXPECT_EQ(klp_dt_convert_epoch_seconds(kUnix, kTai, 0), kTaiToUnix);
    EXPECT_EQ(klp_dt_convert_epoch_seconds(kTai, kUnix, kTaiToUnix), 0);
}

// Every int64 count renders, from any epoch, into an ordinary date and time.
TEST(Datetime, EveryCountRenders) {
    const int64_t counts[] = {kI64Min, kI64Min + 1, kI64Min + 86399, -1, 0, kI64Max - 86400, kI64Max};
    const klp_epoch_t epochs[] = {0, 1, kTai, kUnix, UINT32_MAX};
    for (int64_t s : counts) {
        for (klp_epoch_t e : epochs) {
            SCOPED_TRACE(testing::Message() << s << " from " << e);
            klp_datetime_t dt{};
            klp_dt_epoch_seconds_to_datetime(&dt, e, s);
            // The day follows the floored count whatever the epoch; for example, -1 s from kUnix
            // is MJD 40586.
            EXPECT_EQ(dt.mjd, int64_t{e} + fdiv(s, 86400));
            EXPECT_TRUE(dt.date.month >= 1 && dt.date.month <= 12 && dt.date.day >= 1 && dt.date.day <= 31);
            EXPECT_TRUE(dt.hour >= 0 && dt.hour < 24 && dt.minute >= 0 && dt.minute < 60 && dt.second >= 0 &&
                        dt.second < 60 && dt.submjd >= 0 && dt.submjd <= 99999);
            // The date fields must agree with the calendar's own conversion from MJD.
            klp_gregorian_date_t g{};
            klp_gregorian_date_from_mjd(&g, dt.mjd);
            EXPECT_TRUE(klp_gregorian_date_is_equal(&g, &dt.date));
            // Back to the count where no intermediate product overflows.
            klp_datetime_t back = dt;
            const int64_t got = klp_dt_datetime_to_epoch_seconds(&back, e);
            // The threshold sits exactly one day above INT64_MIN.
            if (s >= kI64Min + 86400) {
                EXPECT_EQ(got, s);
            }
        }
    }
    klp_dt_epoch_seconds_to_datetime(nullptr, kUnix, 0);  // no effect, no crash
}

TEST(Datetime, ToEpochSeconds) {
    // The date is normalised in place; hour, minute and second are taken as
    // they are.
    klp_datetime_t dt = make_dt(2024, 1, 32, 25, 0, 0);
    dt.submjd = 777;
    const int64_t feb1 = 1706745600;  // 2024-02-01 00:00:00 from 1970
    EXPECT_EQ(klp_dt_datetime_to_epoch_seconds(&dt, kUnix), feb1 + 25 * 3600);
    expect_civil(dt, 2024, 2, 1, 25, 0, 0);
    // 60341 is 60310 for 1 January plus 31 days, and wday 4 is Thursday with Sunday as 0.
    EXPECT_EQ(dt.mjd, 60341);
    EXPECT_EQ(dt.submjd, 777);
    EXPECT_EQ(dt.date.wday, 4);

    // Negative fields subtract: -1 h, -1 min and -1 s put the count 3661 s before midnight.
    klp_datetime_t neg = make_dt(2024, 2, 1, -1, -1, -1);
    EXPECT_EQ(klp_dt_datetime_to_epoch_seconds(&neg, kUnix), feb1 - 3661);

    // A date that cannot be normalised leaves the record untouched.
    klp_datetime_t bad = make_dt(kI64Max, 13, 1, 0, 0, 0);
    bad.mjd = 5;
    EXPECT_EQ(klp_dt_datetime_to_epoch_seconds(&bad, kUnix), kInvalid);
    EXPECT_EQ(bad.date.month, 13);
    EXPECT_EQ(bad.mjd, 5);
    EXPECT_EQ(klp_dt_datetime_to_epoch_seconds(nullptr, kUnix), kInvalid);

    // Overflows in each step; the record keeps its normalised date and MJD.
    const klp_datetime_t overflow[] = {
        make_dt(KLP_YEAR_MAX, 1, 1, 0, 0, 0),           // day count x 86400
        make_dt(2000, 1, 1, kI64Max / 3600 + 1, 0, 0),  // hour x 3600
        make_dt(2000, 1, 1, 0, kI64Min / 60 - 1, 0),    // minute x 60
        make_dt(2000, 1, 1, kI64Max / 3600, 0, 0),      // the sum with the day count
        make_dt(1970, 1, 1, 0, 0, kI64Min),             // the result is the failure value
        make_dt(1970, 1, 2, 0, 0, kI64Max),             // the last sum
    };
    for (klp_datetime_t o : overflow) {
        SCOPED_TRACE(testing::Message() << o.date.year << " " << o.hour << " " << o.minute << " " << o.second);
        EXPECT_EQ(klp_dt_datetime_to_epoch_seconds(&o, kUnix), kInvalid);
        // Even when the count overflows, the normalised date's MJD is written.
        EXPECT_EQ(o.mjd, klp_gregorian_date_to_mjd(&o.date));
    }
    // The topmost count is reachable: a zero day count plus kI64Max seconds does not overflow,
    // unlike the same on the next day.
    klp_datetime_t top = make_dt(1970, 1, 1, 0, 0, kI64Max);
    EXPECT_EQ(klp_dt_datetime_to_epoch_seconds(&top, kUnix), kI64Max);
}

TEST(Datetime, ConvertEpochSecondsAgainstExactSum) {
    std::mt19937_64 rng(3);
    for (int n = 0; n < 100000; ++n) {
        const klp_epoch_t from = static_cast<klp_epoch_t>(rng()), to = static_cast<klp_epoch_t>(rng());
        int64_t s = static_cast<int64_t>(rng());
        // Every second draw is moved to within 1e15 of the int64 end on its own side, so overflows
        // come up often.
        if (n % 2) s = (s > 0 ? kI64Max : kI64Min) - s % 1000000000000000;
        const __int128 exact = __int128{s} + (__int128{from} - __int128{to}) * 86400;
        const int64_t got = klp_dt_convert_epoch_seconds(from, to, s);
        // An exact result at or below INT64_MIN is a failure, and so is one above INT64_MAX.
        const int64_t want = (exact <= kI64Min || exact > kI64Max) ? kInvalid : static_cast<int64_t>(exact);
        ASSERT_EQ(got, want);
    }
    // A shift of UINT32_MAX days pushes kI64Max over the top, and kI64Min + 5 below the bottom in
    // the other direction.
    EXPECT_EQ(klp_dt_convert_epoch_seconds(UINT32_MAX, 0, kI64Max), kInvalid);
    EXPECT_EQ(klp_dt_convert_epoch_seconds(0, UINT32_MAX, kI64Min + 5), kInvalid);
}

// ---- GNSS time -----------------------------------------------------------------

// Exact seconds: week x 7 days from the GNSS epoch, time of week rounded to
// the second with halves away from zero, 19 s more when counted from the TAI
// epoch; the failure value when the result does not fit.
int64_t gnss_oracle(int64_t ms, int64_t week, klp_epoch_t epoch, klp_epoch_t gnss_epoch) {
    mpz_class q, r;
    const mpz_class m(static_cast<long>(ms));
    // Truncating division gives the remainder the sign of ms, so the two checks round halves away
    // from zero: -1500 gives q = -1 and r = -500, then -2.
    mpz_tdiv_qr_ui(q.get_mpz_t(), r.get_mpz_t(), m.get_mpz_t(), 1000);
    if (r >= 500) q += 1;
    if (r <= -500) q -= 1;
    // Weeks are turned into days, plus the days from the target epoch to the GNSS epoch, all in
    // exact integers.
    mpz_class v = (mpz_class(static_cast<long>(week)) * 7 + (long(gnss_epoch) - long(epoch))) * 86400 + q;
    if (epoch == kTai) v += 19;
    if (v <= mpz_class(static_cast<long>(kI64Min)) || v > mpz_class(static_cast<long>(kI64Max))) return kInvalid;
    return v.get_si();
}

TEST(GnssTime, KnownValues) {
    EXPECT_EQ(klp_dt_epoch_seconds_from_gps_time(0, 0, KLP_DT_GPS_EPOCH), 0);
    // The GPS epoch lies 3657 days after the Unix epoch (315964800 s). From the TAI epoch it lies
    // 8040 days plus 19 s.
    EXPECT_EQ(klp_dt_epoch_seconds_from_gps_time(0, 0, kUnix), 315964800);
    EXPECT_EQ(klp_dt_epoch_seconds_from_gps_time(0, 0, kTai), 694656019);
    EXPECT_EQ(klp_dt_tai_seconds_from_gps_time(0, 0), 694656019);
    EXPECT_EQ(klp_dt_epoch_seconds_from_galileo_time(0, 0, kUnix), 935280000);
    EXPECT_EQ(klp_dt_tai_seconds_from_galileo_time(0, 0), 1313971219);
    EXPECT_EQ(klp_dt_epoch_seconds_from_galileo_time(0, 0, KLP_DT_GALILEO_EPOCH), 0);

    const struct {
        int64_t ms, s;
    } rounding[] = {{1500, 2}, {-1500, -2}, {499, 0}, {-499, 0}, {500, 1}, {-500, -1}, {999, 1}, {-1001, -1},
                    {kI64Max, 9223372036854776}, {kI64Min, -9223372036854776}};
    for (const auto &c : rounding) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(klp_dt_epoch_seconds_from_gps_time(c.ms, 0, KLP_DT_GPS_EPOCH), c.s);
        EXPECT_EQ(klp_dt_epoch_seconds_from_galileo_time(c.ms, 0, KLP_DT_GALILEO_EPOCH), c.s);
    }
    // A week the plain product would overflow on, brought back by the time of week.
    EXPECT_EQ(klp_dt_epoch_seconds_from_gps_time(300000000, -15250284452472, KLP_DT_GPS_EPOCH),
              -9223372036854765600);
    // Just beyond either end.
    EXPECT_EQ(klp_dt_epoch_seconds_from_gps_time(-1000, -15250284452472 + 0, KLP_DT_GPS_EPOCH),
              gnss_oracle(-1000, -15250284452472, KLP_DT_GPS_EPOCH, KLP_DT_GPS_EPOCH));
    EXPECT_EQ(klp_dt_tai_seconds_from_gps_time(kI64Max, kI64Max), kInvalid);
    EXPECT_EQ(klp_dt_tai_seconds_from_galileo_time(kI64Min, kI64Min), kInvalid);
    // The largest count from the TAI epoch: the 19 s correction must fit too.
    const int64_t w = (kI64Max - 19) / 604800 - 8040 / 7 - 1;
    const int64_t rest_ms = ((kI64Max - 19) - (w * 7 + 8040) * 86400) * 1000;
    EXPECT_EQ(klp_dt_tai_seconds_from_gps_time(rest_ms, w), kI64Max);
    EXPECT_EQ(klp_dt_tai_seconds_from_gps_time(rest_ms + 1000, w), kInvalid);
}

TEST(GnssTime, RandomAgainstExactArithmetic) {
    std::mt19937_64 rng(1980);
    const klp_epoch_t epochs[] = {0, kTai, kUnix, KLP_DT_GPS_EPOCH, KLP_DT_GALILEO_EPOCH, UINT32_MAX};
    // Weeks are drawn from the full range, near zero, or within 8 of ±15250284452472, where week x
    // 604800 s nears the int64 ends.
    auto pick_week = [&]() -> int64_t {
        switch (rng() % 4) {
        case 0: return static_cast<int64_t>(rng());
        case 1: return static_cast<int64_t>(rng() % 4000) - 2000;
        case 2: return 15250284452472 - 8 + static_cast<int64_t>(rng() % 16);
        default: return -15250284452472 - 8 + static_cast<int64_t>(rng() % 16);
        }
    };
    auto pick_ms = [&]() -> int64_t {
        switch (rng() % 3) {
        case 0: return static_cast<int64_t>(rng());
        case 1: return static_cast<int64_t>(rng() % 2000000000) - 1000000000;
        // Small times near zero, shifted by 0, 500 or 1000 ms, hit the rounding halves.
        default: return static_cast<int64_t>(rng() % 2000) - 1000 + 500 * static_cast<int64_t>(rng() % 3);
        }
    };
    int fits = 0;
    for (int n = 0; n < 200000; ++n) {
        const int64_t ms = pick_ms(), week = pick_week();
        // Every seventh draw uses a random epoch instead of the fixed list.
        const klp_epoch_t epoch = (n % 7 == 6) ? static_cast<klp_epoch_t>(rng()) : epochs[n % 6];
        const int64_t gps = gnss_oracle(ms, week, epoch, KLP_DT_GPS_EPOCH);
        const int64_t gal = gnss_oracle(ms, week, epoch, KLP_DT_GALILEO_EPOCH);
        ASSERT_EQ(klp_dt_epoch_seconds_from_gps_time(ms, week, epoch), gps) << ms << " " << week << " " << epoch;
        ASSERT_EQ(klp_dt_epoch_seconds_from_galileo_time(ms, week, epoch), gal) << ms << " " << week << " " << epoch;
        fits += gps != kInvalid;
        if (epoch == kTai) {
            ASSERT_EQ(klp_dt_tai_seconds_from_gps_time(ms, week), gps);
            ASSERT_EQ(klp_dt_tai_seconds_from_galileo_time(ms, week), gal);
        }
    }
    // At least a quarter of the draws must fit, so the success path is exercised as well as the
    // failures.
    EXPECT_GT(fits, 50000);
}

// ---- TAI and UTC ----------------------------------------------------------------

TEST(LeapSeconds, KnownInstants) {
    struct Case {
        int64_t y, mo, d, h, mi, s, tai;
    };
    // These are TAI counts from 1958 that include the 10 s held from the start; 2016-12-31
    // 23:59:60 is the inserted second 1861920036.
    const Case cases[] = {
        {2016, 12, 31, 23, 59, 59, 1861920035},
        {2016, 12, 31, 23, 59, 60, 1861920036},
        {2017, 1, 1, 0, 0, 0, 1861920037},
        {1958, 1, 1, 0, 0, 0, 10},
        {1971, 12, 31, 23, 59, 59, 441763209},
        {1972, 1, 1, 0, 0, 0, 441763210},
        {1972, 6, 30, 23, 59, 60, 457488010},
        {1972, 7, 1, 0, 0, 0, 457488011},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tai);
        klp_datetime_t dt = make_dt(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(klp_dt_utc_to_tai_seconds(&dt), c.tai);
        klp_datetime_t back{};
        klp_dt_tai_seconds_to_utc(&back, c.tai);
        expect_civil(back, c.y, c.mo, c.d, c.h, c.mi, c.s);
    }
    // Row 0 is no insertion: 23:59:60 before it is simply the next second.
    klp_datetime_t no_leap = make_dt(1971, 12, 31, 23, 59, 60);
    EXPECT_EQ(klp_dt_utc_to_tai_seconds(&no_leap), 441763210);
    // A second 60 elsewhere rolls over into the next minute.
    klp_datetime_t roll = make_dt(2016, 12, 31, 12, 0, 60);
    klp_datetime_t next = make_dt(2016, 12, 31, 12, 1, 0);
    EXPECT_EQ(klp_dt_utc_to_tai_seconds(&roll), klp_dt_utc_to_tai_seconds(&next));
    // The inserted second keeps the sub-day fraction of 23:59:59.
    klp_datetime_t leap{};
    klp_dt_tai_seconds_to_utc(&leap, 1861920036);
    EXPECT_EQ(leap.submjd, 99999);
    EXPECT_EQ(leap.mjd, 57753);
}

TEST(LeapSeconds, FailuresWriteNothing) {
    klp_datetime_t dt = make_dt(3, 3, 3, 3, 3, 3);
    const klp_datetime_t before = dt;
    // Counts this low lie below the first offset and cannot convert, and the record must stay
    // unchanged byte for byte.
    for (int64_t tai : {kI64Min, kI64Min + 9}) {
        klp_dt_tai_seconds_to_utc(&dt, tai);
        EXPECT_EQ(0, memcmp(&dt, &before, sizeof dt));
        klp_dt_tai_seconds_to_local_time(&dt, tai, 0, 0);
        EXPECT_EQ(0, memcmp(&dt, &before, sizeof dt));
    }
    // These three local conversions fail because the offset or the summer hour pushes past the
    // int64 ends. The later call, one second lower, succeeds and writes.
    klp_dt_tai_seconds_to_local_time(&dt, kI64Max, 38, 0);
    klp_dt_tai_seconds_to_local_time(&dt, kI64Max - 3600 + 37 + 1, 0, 1);
    klp_dt_tai_seconds_to_local_time(&dt, 0, kI64Min, 0);
    EXPECT_EQ(0, memcmp(&dt, &before, sizeof dt));
    klp_dt_tai_seconds_to_local_time(&dt, kI64Max - 3600 + 37, 0, 1);
    EXPECT_NE(0, memcmp(&dt, &before, sizeof dt));
    klp_dt_tai_seconds_to_utc(nullptr, 0);
    klp_dt_tai_seconds_to_local_time(nullptr, 0, 0, 1);

    // A null record gives the failure value.
    EXPECT_EQ(klp_dt_utc_to_tai_seconds(nullptr), kInvalid);
    klp_datetime_t bad = make_dt(kI64Min, 1, 1, 0, 0, 0);
    EXPECT_EQ(klp_dt_utc_to_tai_seconds(&bad), kInvalid);
    // A failed conversion leaves the year as given.
    EXPECT_EQ(bad.date.year, kI64Min);
    // The offset pushes the count beyond the largest int64.
    klp_datetime_t late = make_dt(1958, 1, 1, 0, 0, kI64Max - 20);
    EXPECT_EQ(klp_dt_utc_to_tai_seconds(&late), kInvalid);
    // The MJD of 1958-01-01 is written even though the count overflows.
    EXPECT_EQ(late.mjd, 36204);
    // ... or lands on the failure value.
    klp_datetime_t early = make_dt(1958, 1, 1, 0, 0, kI64Min + 5);
    // The 10 s offset is added: kI64Min + 5 becomes kI64Min + 15, and kI64Min + 1 becomes kI64Min
    // + 11, just above the failure value.
    EXPECT_EQ(klp_dt_utc_to_tai_seconds(&early), kI64Min + 15);
    klp_datetime_t edge = make_dt(1958, 1, 1, 0, 0, kI64Min + 1);
    EXPECT_EQ(klp_dt_utc_to_tai_seconds(&edge), kI64Min + 11);
}

// glibc's right/UTC counts the inserted seconds: its time_t t is TAI seconds
// since 1958 minus 10 minus the uniform seconds from 1958 to 1970.
constexpr int64_t kRightToTai = kTaiToUnix + 10;

TEST(LeapSeconds, AroundEveryLeapSecondAgreesWithRightUtc) {
    KLPX_REQUIRE_ZONE("right/UTC");
    // Under right/UTC, localtime_r shows an inserted second as tm_sec 60, which the counter below
    // relies on.
    klpx_test::TzScope tz("right/UTC");
    // The start of each row of the leap table, in uniform UTC from 1958.
    const int64_t boundaries[] = {441763200,  457488000,  473385600,  504921600,  536457600,  567993600,
                                  599616000,  631152000,  662688000,  694224000,  741484800,  773020800,
                                  804556800,  867715200,  946684800,  1009843200, 1041379200, 1088640000,
                                  1120176000, 1151712000, 1199145600, 1246406400, 1293840000, 1514764800,
                                  1609459200, 1719792000, 1814400000, 1861920000};
    int leaps = 0;
    // Each instant is compared in both directions, and the instants shown as second 60 are
    // counted.
    auto check = [&](int64_t right_t) {
        const time_t t = static_cast<time_t>(right_t);
        struct tm tm {};
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        const int64_t tai = right_t + kRightToTai;
        klp_datetime_t utc{};
        klp_dt_tai_seconds_to_utc(&utc, tai);
        SCOPED_TRACE(testing::Message() << "TAI " << tai);
        expect_civil(utc, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        klp_datetime_t in = make_dt(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        EXPECT_EQ(klp_dt_utc_to_tai_seconds(&in), tai);
        leaps += tm.tm_sec == 60;
    };
    for (size_t i = 0; i < sizeof boundaries / sizeof boundaries[0]; ++i) {
        // Row i holds TAI - UTC = 10 + i seconds, so adding it gives the row start on the TAI
        // scale.
        const int64_t offset = 10 + static_cast<int64_t>(i);
        const int64_t tai_boundary = boundaries[i] + offset;
        // Three seconds either side of each row start cover the inserted second wherever there is
        // one.
        for (int64_t k = -3; k <= 3; ++k) check(tai_boundary + k - kRightToTai);
        // Noon before and after.
        check(tai_boundary - 43200 - kRightToTai);
        check(tai_boundary + 43200 - kRightToTai);
    }
    // There are 28 rows, but the first is no insertion, so 27 seconds 60 are seen.
    EXPECT_EQ(leaps, 27);
    // Random instants from 1970 to 2030.
    std::mt19937_64 rng(27);
    for (int n = 0; n < 20000; ++n) check(static_cast<int64_t>(rng() % 1900000000));
}

// ---- Summer time and local time --------------------------------------------------

int64_t unix_to_tai(int64_t unix_s) {
    // The conversion goes through the civil UTC record, so the leap-second table is applied.
    klp_datetime_t dt{};
    klp_dt_epoch_seconds_to_datetime(&dt, kUnix, unix_s);
    return klp_dt_utc_to_tai_seconds(&dt);
}

TEST(EuropeanSummerTime, KnownPeriods) {
    struct Period {
        int64_t y, on_mo, on_d, off_mo, off_d;
    };
    // These are the start and end dates of summer time at 01:00 UTC; 1995 still ends in September,
    // 1996 in October.
    const Period periods[] = {{1980, 4, 6, 9, 28}, {1995, 3, 26, 9, 24}, {1996, 3, 31, 10, 27}, {2024, 3, 31, 10, 27}};
    for (const Period &p : periods) {
        SCOPED_TRACE(p.y);
        klp_datetime_t on = make_dt(p.y, p.on_mo, p.on_d, 1, 0, 0), off = make_dt(p.y, p.off_mo, p.off_d, 1, 0, 0);
        const int64_t t_on = klp_dt_utc_to_tai_seconds(&on), t_off = klp_dt_utc_to_tai_seconds(&off);
        // The switch second itself is the first summer second, and the end second is the first
        // winter one.
        EXPECT_FALSE(klp_dt_tai_second_is_dls_in_europe(t_on - 1));
        EXPECT_TRUE(klp_dt_tai_second_is_dls_in_europe(t_on));
        EXPECT_TRUE(klp_dt_tai_second_is_dls_in_europe(t_off - 1));
        EXPECT_FALSE(klp_dt_tai_second_is_dls_in_europe(t_off));
    }
    klp_datetime_t summer79 = make_dt(1979, 7, 1, 12, 0, 0);
    // Under this rule, 1979 has no summer time.
    EXPECT_FALSE(klp_dt_tai_second_is_dls_in_europe(klp_dt_utc_to_tai_seconds(&summer79)));
    // Far-off counts, and the TAI epoch itself, are never summer time.
    for (int64_t t : {kI64Min, kI64Min + 9, int64_t{0}, kI64Max}) EXPECT_FALSE(klp_dt_tai_second_is_dls_in_europe(t));
}

TEST(EuropeanSummerTime, AgreesWithBerlinTimeZone) {
    KLPX_REQUIRE_ZONE("Europe/Berlin");
    klpx_test::TzScope tz("Europe/Berlin");
    auto check = [](int64_t unix_s) {
        const time_t t = static_cast<time_t>(unix_s);
        struct tm tm {};
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        const int64_t tai = unix_to_tai(unix_s);
        const bool dls = klp_dt_tai_second_is_dls_in_europe(tai);
        ASSERT_EQ(dls, tm.tm_isdst > 0) << "unix " << unix_s;
        klp_datetime_t local{};
        // Berlin's standard offset of 3600 s, with the summer flag from the rule, must give the
        // zone's own civil time.
        klp_dt_tai_seconds_to_local_time(&local, tai, 3600, dls);
        ASSERT_EQ(local.date.year, tm.tm_year + 1900) << unix_s;
        ASSERT_EQ(local.date.month, tm.tm_mon + 1) << unix_s;
        ASSERT_EQ(local.date.day, tm.tm_mday) << unix_s;
        ASSERT_EQ(local.hour, tm.tm_hour) << unix_s;
        ASSERT_EQ(local.minute, tm.tm_min) << unix_s;
        ASSERT_EQ(local.second, tm.tm_sec) << unix_s;
    };
    // Around each switch: the Berlin zone changes its offset at these instants.
    int switches = 0;
    const int64_t first_day = 3652, last_day = 24837;  // 1980-01-01 .. 2037-12-31
    for (int64_t day = first_day; day <= last_day; ++day) {
        // 01:00 UTC of each day is where the European switches happen, and a day counts as a
        // switch when isdst differs on either side of it.
        const int64_t one_am = day * 86400 + 3600;
        const time_t a = static_cast<time_t>(one_am - 1), b = static_cast<time_t>(one_am);
        struct tm ta {}, tb {};
        localtime_r(&a, &ta);
        localtime_r(&b, &tb);
        if (ta.tm_isdst == tb.tm_isdst) continue;
        ++switches;
        // The checks run from two seconds before the switch to one second after it.
        for (int64_t k = -2; k <= 1; ++k) check(one_am + k);
    }
    // There is one start and one end each year, over 58 years.
    EXPECT_EQ(switches, 2 * (2037 - 1980 + 1));
    std::mt19937_64 rng(1996);
    for (int n = 0; n < 20000; ++n) check(first_day * 86400 + static_cast<int64_t>(rng() % ((last_day - first_day) * 86400)));
}

TEST(LocalTime, LeapSecondShowsInTheLocalMinute) {
    klp_datetime_t dt{};
    // One hour east of UTC, the inserted second shows as 00:59:60 local time on 1 January.
    klp_dt_tai_seconds_to_local_time(&dt, 1861920036, 3600, 0);
    expect_civil(dt, 2017, 1, 1, 0, 59, 60);
    klp_dt_tai_seconds_to_local_time(&dt, 1861920037, 3600, 0);
    expect_civil(dt, 2017, 1, 1, 1, 0, 0);
    // Five hours west with the summer flag adds one hour back, so 23:59:59 UTC becomes 19:59:59.
    klp_dt_tai_seconds_to_local_time(&dt, 1861920035, -5 * 3600, 1);
    expect_civil(dt, 2016, 12, 31, 19, 59, 59);
}

// ---- Comparison and printing ---------------------------------------------------

TEST(Datetime, Comparisons) {
    klp_datetime_t a = make_dt(2024, 1, 1, 12, 0, 0), b = a;
    // b differs only in mjd, submjd and wday, which the comparisons ignore.
    b.mjd = 99;
    b.submjd = 5;
    b.date.wday = 3;
    EXPECT_TRUE(klp_dt_is_equal(&a, &b));
    EXPECT_TRUE(klp_dt_is_date_equal(&a, &b));
    EXPECT_TRUE(klp_dt_is_time_equal(&a, &b));
    // These accessors cover the six civil fields: date fields come first, then the time fields
    // from index 3.
    int64_t *(*const field[])(klp_datetime_t &) = {
        [](klp_datetime_t &x) { return &x.date.year; }, [](klp_datetime_t &x) { return &x.date.month; },
        [](klp_datetime_t &x) { return &x.date.day; },  [](klp_datetime_t &x) { return &x.hour; },
        [](klp_datetime_t &x) { return &x.minute; },    [](klp_datetime_t &x) { return &x.second; }};
    for (int i = 0; i < 6; ++i) {
        klp_datetime_t c = b;
        *field[i](c) += 1;
        EXPECT_FALSE(klp_dt_is_equal(&a, &c)) << i;
        // Bumping a time field keeps the dates equal, and bumping a date field keeps the times
        // equal.
        EXPECT_EQ(klp_dt_is_date_equal(&a, &c), i >= 3) << i;
        EXPECT_EQ(klp_dt_is_time_equal(&a, &c), i < 3) << i;
    }
    // A null on either side compares unequal.
    EXPECT_FALSE(klp_dt_is_equal(&a, nullptr));
    EXPECT_FALSE(klp_dt_is_date_equal(nullptr, &a));
    EXPECT_FALSE(klp_dt_is_time_equal(&a, nullptr));
}

template <class F>
std::string capture_stdout(F f) {
    // Flushing before and after keeps buffered stdio output inside the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Datetime, PrintedForms) {
    klp_datetime_t dt{};
    klp_dt_epoch_seconds_to_datetime(&dt, kUnix, 1704110400);
    // The line prints the MJD with five submjd digits, then day.month.year and the time.
    EXPECT_EQ(capture_stdout([&] { klp_dt_print(&dt); }), "MJD 60310.50000 - 01.01.2024 12:00:00\n");
    // The dump counts the day of the year from 0 and the day of the week with Sunday as 0, so 1
    // January 2024 is a Monday.
    EXPECT_EQ(capture_stdout([&] { klp_dt_dump(&dt); }),
              "day        : 1\n"
              "month      : 1\n"
              "year       : 2024\n"
              "is leap    : 1\n"
              "day of week: 1\n"
              "day of year: 0\n"
              "hour       : 12\n"
              "minute     : 0\n"
              "second     : 0\n"
              "mjd        : 60310\n"
              "submjd     : 50000\n");

    klp_dt_tai_seconds_to_utc(&dt, 1861920036);
    // The inserted second prints as :60, with submjd 99999.
    EXPECT_EQ(capture_stdout([&] { klp_dt_print(&dt); }), "MJD 57753.99999 - 31.12.2016 23:59:60\n");

    klp_dt_epoch_seconds_to_datetime(&dt, 0, int64_t{-86400} * 678942 + 3723);  // 01:02:03 on the day before year 0
    // 3723 s is 0.04309 of a day after rounding, and the year before year 0 prints as -0001.
    EXPECT_EQ(capture_stdout([&] { klp_dt_print(&dt); }), "MJD -678942.04309 - 31.12.-0001 01:02:03\n");

    klp_datetime_t big{};
    // This is the largest reachable instant: kI64Max seconds from epoch UINT32_MAX.
    klp_dt_epoch_seconds_to_datetime(&big, UINT32_MAX, kI64Max);
    const std::string line = capture_stdout([&] { klp_dt_print(&big); });
    EXPECT_EQ(line, "MJD 106756286134595.64591 - 09.11.292288785706 15:30:07\n");
    EXPECT_EQ(capture_stdout([&] { klp_dt_dump(&big); }),
              "day        : 9\n"
              "month      : 11\n"
              "year       : 292288785706\n"
              "is leap    : 0\n"
              "day of week: 2\n"
              "day of year: 312\n"
              "hour       : 15\n"
              "minute     : 30\n"
              "second     : 7\n"
              "mjd        : 106756286134595\n"
              "submjd     : 64591\n");

    // Null records print nothing.
    EXPECT_EQ(capture_stdout([] { klp_dt_print(nullptr); }), "");
    EXPECT_EQ(capture_stdout([] { klp_dt_dump(nullptr); }), "");
}

}  // namespace
