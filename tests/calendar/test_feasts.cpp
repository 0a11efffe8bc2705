// Easter, German holidays, banking and business days, the walkers and the
// summer-time switch days, against independent computations and the
// system's time-zone database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "klp_gregorian_date.h"
#include "tz_oracle.h"

namespace {

namespace chr = std::chrono;

// Sentinel the library returns from its MJD functions when a year is outside
// KLP_YEAR_MIN..KLP_YEAR_MAX; the range tests compare against it.
constexpr int64_t kInvalid = KLP_MJD_INVALID;
// Modified Julian Day of 1970-01-01, the epoch of both std::chrono::sys_days and Unix seconds, so
// subtracting it turns an MJD into days since that epoch.
constexpr int64_t kUnixMjd = 40587;

// The three fields after the day are zeroed; only year, month and day are meant as input here.
klp_gregorian_date_t ymd(int64_t y, int64_t m, int64_t d) { return klp_gregorian_date_t{y, m, d, 0, 0, 0}; }

// Floor division, needed because C++ division truncates toward zero and the tests use negative
// years: fdiv(-7, 2) gives q = -3 with remainder -1 and mismatched signs, so the result is -4.
int64_t fdiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// Remainder of the floor division, for a positive divisor.
int64_t fmod_(int64_t a, int64_t b) {
    const int64_t r = a % b;
    // A negative remainder is lifted into 0..b-1, e.g. fmod_(-1, 19) gives -1 + 19 = 18, which
    // keeps the golden-number position right for years before 1.
    return r < 0 ? r + b : r;
}

// Uses the library's own date-to-MJD conversion and relies on it accepting out-of-range parts: day
// 0 of a month is the last day of the previous one, and March 32 is 1 April.
int64_t mjd_of(int64_t y, int64_t m, int64_t d) {
    const klp_gregorian_date_t g = ymd(y, m, d);
    return klp_gregorian_date_to_mjd(&g);
}

// Easter by Lichtenberg's form of Gauss's rule: the day of March on which
// Easter Sunday falls (32 is 1 April).
int64_t lichtenberg_march_day(int64_t y) {
    // For 2024: k = 20, m = 15 + 15 - 6 = 24, s = 2 - 15 = -13, a = 10, d = 214 mod 30 = 4, r = 0,
    // og = 25, sz = 7 - (2517 mod 7) = 3, oe = 7 - (22 mod 7) = 6, giving March 31.
    const int64_t k = fdiv(y, 100);
    const int64_t m = 15 + fdiv(3 * k + 3, 4) - fdiv(8 * k + 13, 25);
    const int64_t s = 2 - fdiv(3 * k + 3, 4);
    const int64_t a = fmod_(y, 19);
    const int64_t d = fmod_(19 * a + m, 30);
    // r is 1 only when d is 29, or d is 28 and a is at least 11; otherwise it is 0.
    const int64_t r = fdiv(d + fdiv(a, 11), 29);
    // og is the March day of the paschal full moon.
    const int64_t og = 21 + d - r;
    const int64_t sz = 7 - fmod_(y + fdiv(y, 4) + s, 7);
    // oe lies in 1..7, so Easter Sunday always falls strictly after the full-moon day.
    const int64_t oe = 7 - fmod_(og - sz, 7);
    return og + oe;
}

// The March day can exceed 31 (2025 gives March 51, i.e. 20 April); mjd_of leaves that overflow to
// the library's normalisation.
int64_t oracle_easter_mjd(int64_t y) { return mjd_of(y, 3, lichtenberg_march_day(y)); }

TEST(Easter, KnownDates) {
    struct Case {
        int64_t y, m, d;
    };
    // Includes 22 March (1818, 2285) and 25 April (1943, 2038), the earliest and latest possible
    // Easter dates.
    const Case cases[] = {{2024, 3, 31}, {2025, 4, 20}, {2000, 4, 23}, {1954, 4, 18}, {1961, 4, 2},
                          {1818, 3, 22}, {2285, 3, 22}, {2019, 4, 21}, {1943, 4, 25}, {2038, 4, 25}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(klp_gregorian_date_easter_sunday_mjd(c.y), mjd_of(c.y, c.m, c.d));
        klp_gregorian_date_t r{};
        ASSERT_TRUE(klp_gregorian_date_calc_easter_sunday(&r, c.y));
        EXPECT_EQ(r.month, c.m);
        EXPECT_EQ(r.day, c.d);
        // Weekday 0 is Sunday in the library's record, matching the encoding used by make_day
        // below.
        EXPECT_EQ(r.wday, 0);
    }
    struct Feast {
        bool (*fn)(klp_gregorian_date_t *, int64_t);
        int64_t m, d;
        int32_t wday;
    };
    // The 2024 feasts sit 2, 1, 39 and 50 days from Easter Sunday (31 March): Friday, Monday,
    // Thursday and Monday, the same offsets oracle_holiday uses.
    const Feast feasts[] = {{klp_gregorian_date_calc_good_friday, 3, 29, 5},
                            {klp_gregorian_date_calc_easter_monday, 4, 1, 1},
                            {klp_gregorian_date_calc_ascension_day, 5, 9, 4},
                            {klp_gregorian_date_calc_whit_monday, 5, 20, 1}};
    for (const Feast &f : feasts) {
        klp_gregorian_date_t r{};
        ASSERT_TRUE(f.fn(&r, 2024));
        EXPECT_EQ(r.year, 2024);
        EXPECT_EQ(r.month, f.m);
        EXPECT_EQ(r.day, f.d);
        EXPECT_EQ(r.wday, f.wday);
        // Day of year is checked against the library's own conversion, so this tests consistency,
        // not an absolute value.
        EXPECT_EQ(r.yday, klp_gregorian_date_mjd_to_yday(mjd_of(2024, f.m, f.d)));
    }
}

TEST(Easter, AgreesWithGaussOverAWideRange) {
    // Covers year 0 and negative years of the proleptic calendar; the loop stops at the first
    // mismatch rather than flooding the log.
    for (int64_t y = -20000; y <= 20000; ++y) {
        const int64_t got = klp_gregorian_date_easter_sunday_mjd(y);
        if (got != oracle_easter_mjd(y)) {
            ADD_FAILURE() << "year " << y;
            return;
        }
    }
    // Far years, where the computus repeats every 5700000 years.
    std::mt19937_64 rng(1583);
    for (int n = 0; n < 20000; ++n) {
        // fmod_ maps the signed random value to 0..KLP_YEAR_MAX - 6000001; shifted by KLP_YEAR_MIN
        // / 2, this bound leaves room for the 5700000-year shift below to stay a valid year.
        const int64_t y = fmod_(static_cast<int64_t>(rng()), KLP_YEAR_MAX - 6000000) + KLP_YEAR_MIN / 2;
        const int64_t got = klp_gregorian_date_easter_sunday_mjd(y);
        ASSERT_EQ(got, oracle_easter_mjd(y)) << y;
        ASSERT_EQ(klp_gregorian_date_mjd_to_wday(got), 0);
        klp_gregorian_date_t a{}, b{};
        ASSERT_TRUE(klp_gregorian_date_calc_easter_sunday(&a, y));
        // Only month and day are compared across the period, since the MJDs are of course
        // different.
        ASSERT_TRUE(klp_gregorian_date_calc_easter_sunday(&b, y + 5700000));
        ASSERT_EQ(a.month, b.month);
        ASSERT_EQ(a.day, b.day);
    }
}

TEST(Easter, YearRange) {
    for (int64_t y : {KLP_YEAR_MIN, KLP_YEAR_MAX}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(klp_gregorian_date_easter_sunday_mjd(y), oracle_easter_mjd(y));
        klp_gregorian_date_t r{};
        // Good Friday and Whit Monday lie furthest before and after Easter, so at the year limits
        // they probe the ends of the MJD range.
        EXPECT_TRUE(klp_gregorian_date_calc_whit_monday(&r, y));
        EXPECT_TRUE(klp_gregorian_date_calc_good_friday(&r, y));
    }
    bool (*const calcs[])(klp_gregorian_date_t *, int64_t) = {
        klp_gregorian_date_calc_easter_sunday, klp_gregorian_date_calc_good_friday,
        klp_gregorian_date_calc_easter_monday, klp_gregorian_date_calc_ascension_day,
        klp_gregorian_date_calc_whit_monday};
    // Years one past each limit and the int64 extremes must be refused without overflowing the
    // arithmetic.
    for (int64_t y : {KLP_YEAR_MIN - 1, KLP_YEAR_MAX + 1, INT64_MIN, INT64_MAX}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(klp_gregorian_date_easter_sunday_mjd(y), kInvalid);
        for (auto calc : calcs) {
            // A prefilled record reveals any partial write on refusal.
            klp_gregorian_date_t r = ymd(1, 2, 3);
            EXPECT_FALSE(calc(&r, y));
            EXPECT_EQ(r.year, 1);
            EXPECT_EQ(r.month, 2);
            EXPECT_EQ(r.day, 3);
        }
    }
    // A null output record is refused for every feast.
    for (auto calc : calcs) EXPECT_FALSE(calc(nullptr, 2024));
}

// ---- Independent banking calendar ----------------------------------------

struct Day {
    // A day decoded by std::chrono alone, independent of the library under test; wday uses the
    // same Sunday = 0 encoding.
    int64_t y, m, d, mjd;
    int wday;
};

Day make_day(int64_t mjd) {
    // std::chrono's civil calendar is proleptic Gregorian, so it serves as an oracle for any MJD
    // here.
    const chr::sys_days sd{chr::days{mjd - kUnixMjd}};
    const chr::year_month_day c{sd};
    return Day{static_cast<int>(c.year()), static_cast<unsigned>(c.month()), static_cast<unsigned>(c.day()), mjd,
               static_cast<int>(chr::weekday{sd}.c_encoding())};
}

bool oracle_holiday(const Day &x) {
    // Fixed-date rules with year limits: May Day from 1933, 17 June from 1954 to 1989, 3 October
    // from 1990, and New Year and both Christmas days in every year.
    if (x.m == 1 && x.d == 1) return true;
    if (x.m == 5 && x.d == 1 && x.y >= 1933) return true;
    if (x.m == 6 && x.d == 17 && x.y >= 1954 && x.y <= 1989) return true;
    if (x.m == 10 && x.d == 3 && x.y >= 1990) return true;
    if (x.m == 12 && (x.d == 25 || x.d == 26)) return true;
    const int64_t e = oracle_easter_mjd(x.y);
    const int64_t off = x.mjd - e;
    // Easter-relative holidays are Good Friday, Easter Monday, Ascension and Whit Monday; Easter
    // and Whit Sunday are left out, as the KnownDays cases expect.
    return off == -2 || off == 1 || off == 39 || off == 50;
}

bool oracle_banking(const Day &x) {
    // Banking days exclude weekends, 24 and 31 December and holidays.
    return x.wday != 0 && x.wday != 6 && !(x.m == 12 && (x.d == 24 || x.d == 31)) && !oracle_holiday(x);
}

TEST(GermanCalendar, DayClassesAgainstIndependentCalendar) {
    // 1900 through 2100 inclusive, every day checked against the three oracles, stopping at the
    // first mismatch.
    for (int64_t mjd = mjd_of(1900, 1, 1); mjd <= mjd_of(2100, 12, 31); ++mjd) {
        const Day x = make_day(mjd);
        const klp_gregorian_date_t g = ymd(x.y, x.m, x.d);
        const bool hol = oracle_holiday(x);
        // Business days, unlike banking days, include Saturdays and 24 and 31 December; only
        // Sundays and holidays are excluded.
        if (klp_gregorian_date_is_federal_holiday_in_germany(&g) != hol ||
            klp_gregorian_date_is_banking_day_in_germany(&g) != oracle_banking(x) ||
            klp_gregorian_date_is_business_day_in_germany(&g) != (x.wday != 0 && !hol)) {
            ADD_FAILURE() << x.y << "-" << x.m << "-" << x.d;
            return;
        }
    }
}

TEST(GermanCalendar, KnownDays) {
    struct Case {
        klp_gregorian_date_t date;
        bool holiday, banking, business;
    };
    // Month 13 and month 0 cases show that the predicates normalise a copy of the date before
    // classifying it; a year that cannot be normalised yields false for every class.
    const Case cases[] = {
        {ymd(1932, 5, 1), false, false, false},  // a Sunday, and before 1933
        {ymd(1933, 5, 1), true, false, false},
        {ymd(1960, 6, 17), true, false, false},
        {ymd(1990, 6, 17), false, false, false},  // a Sunday
        {ymd(1991, 6, 17), false, true, true},
        {ymd(1989, 10, 3), false, true, true},
        {ymd(1990, 10, 3), true, false, false},
        {ymd(2024, 12, 24), false, false, true},
        {ymd(2024, 12, 31), false, false, true},
        {ymd(2024, 6, 15), false, false, true},  // Saturday
        {ymd(2024, 3, 31), false, false, false},  // Easter Sunday
        {ymd(2024, 5, 19), false, false, false},  // Whit Sunday
        {ymd(2024, 3, 28), false, true, true},   // Maundy Thursday
        {ymd(2024, 3, 29), true, false, false},
        {ymd(2024, 13, 1), true, false, false},   // 1 January 2025
        {ymd(2025, 0, 26), true, false, false},   // 26 December 2024
        {ymd(INT64_MAX, 13, 1), false, false, false},  // cannot be normalised
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day);
        const klp_gregorian_date_t before = c.date;
        EXPECT_EQ(klp_gregorian_date_is_federal_holiday_in_germany(&c.date), c.holiday);
        EXPECT_EQ(klp_gregorian_date_is_banking_day_in_germany(&c.date), c.banking);
        EXPECT_EQ(klp_gregorian_date_is_business_day_in_germany(&c.date), c.business);
        // The predicates read the record only; a byte comparison catches any write.
        EXPECT_EQ(0, memcmp(&before, &c.date, sizeof before));
    }
    // A null record is simply not a holiday, banking or business day.
    EXPECT_FALSE(klp_gregorian_date_is_federal_holiday_in_germany(nullptr));
    EXPECT_FALSE(klp_gregorian_date_is_banking_day_in_germany(nullptr));
    EXPECT_FALSE(klp_gregorian_date_is_business_day_in_germany(nullptr));
}

// ---- Walkers and position tests -----------------------------------------------

using Walker = bool (*)(klp_gregorian_date_t *, const klp_gregorian_date_t *);
using Position = bool (*)(const klp_gregorian_date_t *);

TEST(GermanCalendar, MonthWalkersAgainstIndependentCalendar) {
    for (int64_t y = 1950; y <= 2100; ++y) {
        for (int64_t m = 1; m <= 12; ++m) {
            // Day 0 of the next month is this month's last day; for December this is month 13, day
            // 0.
            const int64_t first = mjd_of(y, m, 1), last = mjd_of(y, m + 1, 0);
            std::vector<Day> banking;
            // Zero means not found, which cannot clash with a real MJD since those of these years
            // are far above zero.
            int64_t last_sun = 0, last_sat = 0, mid = 0;
            for (int64_t j = first; j <= last; ++j) {
                const Day x = make_day(j);
                if (oracle_banking(x)) {
                    banking.push_back(x);
                    // The mid banking day is the first banking day on or after the 15th, e.g. 17
                    // June 2024, because the 15th and 16th were a weekend.
                    if (!mid && x.d >= 15) mid = j;
                }
                if (x.wday == 0) last_sun = j;
                if (x.wday == 6) last_sat = j;
            }
            // The penultimate case indexes size() - 2, so at least two banking days are required.
            ASSERT_GE(banking.size(), 2u);
            const struct {
                Walker walk;
                Position pos;
                int64_t want;
            } cases[] = {
                {klp_gregorian_date_get_first_banking_day_in_month, klp_gregorian_date_is_first_banking_day_in_month,
                 banking.front().mjd},
                {klp_gregorian_date_get_last_banking_day_in_month, klp_gregorian_date_is_last_banking_day_in_month,
                 banking.back().mjd},
                {klp_gregorian_date_get_penultimate_banking_day_in_month,
                 klp_gregorian_date_is_penultimate_banking_day_in_month, banking[banking.size() - 2].mjd},
                {klp_gregorian_date_get_mid_banking_day_in_month, klp_gregorian_date_is_mid_banking_day_in_month, mid},
                {klp_gregorian_date_get_last_sunday_in_month, nullptr, last_sun},
                {klp_gregorian_date_get_last_saturday_in_month, nullptr, last_sat},
            };
            // Any day of the month, written with an unusual month, selects it.
            const klp_gregorian_date_t probe = ymd(y - 1, m + 12, 1 + (y * 7 + m) % 28);
            // The probe is the same month written as month m + 12 of year y - 1, with a day in
            // 1..28 that exists in every month.
            for (const auto &c : cases) {
                klp_gregorian_date_t r{};
                ASSERT_TRUE(c.walk(&r, &probe)) << y << "-" << m;
                ASSERT_EQ(klp_gregorian_date_to_mjd(&r), c.want) << y << "-" << m;
                klp_gregorian_date_t n = r;
                ASSERT_TRUE(klp_gregorian_date_normalize(&n));
                // A result that normalising leaves unchanged has its weekday and day of year
                // filled in as well as its date.
                ASSERT_TRUE(klp_gregorian_date_is_equal(&n, &r));  // fully written
                if (!c.pos) continue;
                // Each position predicate must hold on exactly the walker's day and on no other
                // day of the month.
                for (int64_t j = first; j <= last; ++j) {
                    const Day x = make_day(j);
                    const klp_gregorian_date_t g = ymd(x.y, x.m, x.d);
                    ASSERT_EQ(c.pos(&g), j == c.want) << x.y << "-" << x.m << "-" << x.d;
                }
            }
        }
    }
}

TEST(GermanCalendar, QuarterWalkersAgainstIndependentCalendar) {
    for (int64_t y = 1950; y <= 2100; ++y) {
        for (int32_t q = 1; q <= 4; ++q) {
            int64_t first = 0, last = 0;
            // Quarter q spans months 3q - 2 through 3q, ending at day 0 of month 3q + 1.
            for (int64_t j = mjd_of(y, 3 * q - 2, 1); j <= mjd_of(y, 3 * q + 1, 0); ++j) {
                if (!oracle_banking(make_day(j))) continue;
                if (!first) first = j;
                last = j;
            }
            // One date in May serves for every quarter, so only its year matters and the quarter
            // comes from q.
            const klp_gregorian_date_t any = ymd(y, 5, 5);
            klp_gregorian_date_t r{};
            ASSERT_TRUE(klp_gregorian_date_get_first_banking_day_in_quarter(q, &r, &any));
            ASSERT_EQ(klp_gregorian_date_to_mjd(&r), first);
            ASSERT_TRUE(klp_gregorian_date_get_last_banking_day_in_quarter(q, &r, &any));
            ASSERT_EQ(klp_gregorian_date_to_mjd(&r), last);
            const Day f = make_day(first), l = make_day(last);
            const klp_gregorian_date_t gf = ymd(f.y, f.m, f.d), gl = ymd(l.y, l.m, l.d);
            ASSERT_TRUE(klp_gregorian_date_is_first_banking_day_in_quarter(q, &gf));
            ASSERT_TRUE(klp_gregorian_date_is_last_banking_day_in_quarter(q, &gl));
            // q % 4 + 1 is the next quarter, wrapping 4 to 1, which must not claim the same day.
            ASSERT_FALSE(klp_gregorian_date_is_first_banking_day_in_quarter(q % 4 + 1, &gf));
            ASSERT_FALSE(klp_gregorian_date_is_last_banking_day_in_quarter(q % 4 + 1, &gl));
        }
    }
}

TEST(GermanCalendar, WalkerExamples) {
    struct Case {
        Walker walk;
        klp_gregorian_date_t date;
        int64_t y, m, d;
    };
    const Case cases[] = {
        {klp_gregorian_date_get_last_banking_day_in_month, ymd(2024, 12, 5), 2024, 12, 30},
        {klp_gregorian_date_get_penultimate_banking_day_in_month, ymd(2024, 12, 5), 2024, 12, 27},
        {klp_gregorian_date_get_first_banking_day_in_month, ymd(2025, 1, 20), 2025, 1, 2},
        {klp_gregorian_date_get_mid_banking_day_in_month, ymd(2024, 6, 1), 2024, 6, 17},
        {klp_gregorian_date_get_mid_banking_day_in_month, ymd(2024, 8, 1), 2024, 8, 15},
        {klp_gregorian_date_get_last_sunday_in_month, ymd(2024, 3, 1), 2024, 3, 31},
        {klp_gregorian_date_get_last_saturday_in_month, ymd(2024, 3, 1), 2024, 3, 30},
    };
    for (const Case &c : cases) {
        klp_gregorian_date_t r{};
        ASSERT_TRUE(c.walk(&r, &c.date));
        EXPECT_EQ(r.year, c.y);
        EXPECT_EQ(r.month, c.m);
        EXPECT_EQ(r.day, c.d);
        // The result may be written over the input.
        klp_gregorian_date_t same = c.date;
        // Output and input point to the same record, so the walker must read everything it needs
        // before writing.
        ASSERT_TRUE(c.walk(&same, &same));
        EXPECT_TRUE(klp_gregorian_date_is_equal(&same, &r));
    }
    klp_gregorian_date_t r{};
    const klp_gregorian_date_t d = ymd(2024, 1, 1);
    // 1 April 2024 was Easter Monday, so quarter 2 starts on the 2nd; quarter 1 ends on 28 March
    // because the 29th was Good Friday and the 30th and 31st a weekend.
    ASSERT_TRUE(klp_gregorian_date_get_first_banking_day_in_quarter(2, &r, &d));
    EXPECT_EQ(klp_gregorian_date_to_mjd(&r), mjd_of(2024, 4, 2));
    ASSERT_TRUE(klp_gregorian_date_get_last_banking_day_in_quarter(1, &r, &d));
    EXPECT_EQ(klp_gregorian_date_to_mjd(&r), mjd_of(2024, 3, 28));

    const klp_gregorian_date_t apr2 = ymd(2024, 4, 2);
    EXPECT_TRUE(klp_gregorian_date_is_first_banking_day_in_quarter(2, &apr2));
    EXPECT_FALSE(klp_gregorian_date_is_first_banking_day_in_quarter(1, &apr2));
    // Quarter numbers outside 1..4 are refused rather than wrapped.
    EXPECT_FALSE(klp_gregorian_date_is_first_banking_day_in_quarter(5, &apr2));
    EXPECT_FALSE(klp_gregorian_date_is_first_banking_day_in_quarter(0, &apr2));
    EXPECT_FALSE(klp_gregorian_date_is_last_banking_day_in_quarter(-1, &apr2));
}

// Every walker refuses null records, dates that cannot be normalised and
// quarters outside 1..4, and then writes nothing.
TEST(GermanCalendar, WalkersRefuseBadArgumentsWithoutWriting) {
    const Walker walkers[] = {klp_gregorian_date_get_last_banking_day_in_month,
                              klp_gregorian_date_get_penultimate_banking_day_in_month,
                              klp_gregorian_date_get_first_banking_day_in_month,
                              klp_gregorian_date_get_mid_banking_day_in_month,
                              klp_gregorian_date_get_last_sunday_in_month,
                              klp_gregorian_date_get_last_saturday_in_month};
    const klp_gregorian_date_t good = ymd(2024, 5, 5);
    // A year of INT64_MIN cannot be normalised.
    const klp_gregorian_date_t bad = ymd(INT64_MIN, 1, 1);
    const klp_gregorian_date_t sentinel = ymd(11, 11, 11);
    for (Walker w : walkers) {
        klp_gregorian_date_t r = sentinel;
        EXPECT_FALSE(w(nullptr, &good));
        EXPECT_FALSE(w(&r, nullptr));
        EXPECT_FALSE(w(&r, &bad));
        // After three refused calls the result record still equals the sentinel.
        EXPECT_TRUE(klp_gregorian_date_is_equal(&r, &sentinel));
    }
    bool (*const quarter_walkers[])(int32_t, klp_gregorian_date_t *, const klp_gregorian_date_t *) = {
        klp_gregorian_date_get_first_banking_day_in_quarter, klp_gregorian_date_get_last_banking_day_in_quarter};
    for (auto w : quarter_walkers) {
        klp_gregorian_date_t r = sentinel;
        // Includes the int32 extremes, which must be refused without overflowing any
        // quarter-to-month arithmetic.
        for (int32_t q : {0, 5, -1, INT32_MIN, INT32_MAX}) EXPECT_FALSE(w(q, &r, &good));
        EXPECT_FALSE(w(1, nullptr, &good));
        EXPECT_FALSE(w(1, &r, nullptr));
        EXPECT_FALSE(w(1, &r, &bad));
        EXPECT_TRUE(klp_gregorian_date_is_equal(&r, &sentinel));
    }
    // The two summer-time predicates share the refusal rules of the banking-day predicates.
    const Position positions[] = {klp_gregorian_date_is_last_banking_day_in_month,
                                  klp_gregorian_date_is_penultimate_banking_day_in_month,
                                  klp_gregorian_date_is_first_banking_day_in_month,
                                  klp_gregorian_date_is_mid_banking_day_in_month,
                                  klp_gregorian_date_is_daylight_saving_switch_in_germany,
                                  klp_gregorian_date_is_day_before_daylight_saving_switch_in_germany};
    for (Position p : positions) {
        EXPECT_FALSE(p(nullptr));
        EXPECT_FALSE(p(&bad));
    }
    EXPECT_FALSE(klp_gregorian_date_is_first_banking_day_in_quarter(1, nullptr));
    EXPECT_FALSE(klp_gregorian_date_is_last_banking_day_in_quarter(1, nullptr));
}

// Walks at both ends of the valid range.
TEST(GermanCalendar, WalkersAtTheEndsOfTheRange) {
    klp_gregorian_date_t r{};
    const klp_gregorian_date_t last_dec = ymd(KLP_YEAR_MAX, 12, 1);
    // The last banking day of the final quarter must stay within KLP_MJD_MAX.
    ASSERT_TRUE(klp_gregorian_date_get_last_banking_day_in_quarter(4, &r, &last_dec));
    EXPECT_LE(klp_gregorian_date_to_mjd(&r), KLP_MJD_MAX);
    EXPECT_TRUE(klp_gregorian_date_is_banking_day_in_germany(&r));
    ASSERT_TRUE(klp_gregorian_date_get_last_sunday_in_month(&r, &last_dec));
    EXPECT_EQ(r.wday, 0);
    const klp_gregorian_date_t first_jan = ymd(KLP_YEAR_MIN, 1, 1);
    ASSERT_TRUE(klp_gregorian_date_get_first_banking_day_in_month(&r, &first_jan));
    // The result must lie strictly above KLP_MJD_MIN.
    EXPECT_GE(klp_gregorian_date_to_mjd(&r), KLP_MJD_MIN + 1);
    ASSERT_TRUE(klp_gregorian_date_get_penultimate_banking_day_in_month(&r, &first_jan));
    EXPECT_TRUE(klp_gregorian_date_is_banking_day_in_germany(&r));
}

// ---- Summer-time switch days ---------------------------------------------------

TEST(GermanSummerTime, SwitchDayExamples) {
    struct Case {
        int64_t y, m, d;
        bool is_switch;
    };
    // Cases pin the rules: no switch in 1979, a 6 April start in 1980, an autumn switch on the
    // last Sunday of September through 1995 and of October from 1996, and a spring switch on the
    // last Sunday of March from at least 1995.
    const Case cases[] = {
        {1979, 4, 1, false},  {1979, 9, 30, false}, {1980, 4, 6, true},   {1980, 3, 30, false},
        {1980, 9, 28, true},  {1995, 3, 26, true},  {1995, 9, 24, true},  {1995, 10, 29, false},
        {1996, 3, 31, true},  {1996, 10, 27, true}, {1996, 9, 29, false}, {2024, 3, 31, true},
        {2024, 10, 27, true}, {2024, 3, 24, false}, {2024, 3, 30, false},
    };
    for (const Case &c : cases) {
        const klp_gregorian_date_t g = ymd(c.y, c.m, c.d);
        EXPECT_EQ(klp_gregorian_date_is_daylight_saving_switch_in_germany(&g), c.is_switch)
            << c.y << "-" << c.m << "-" << c.d;
        // For a day of 1 this is day 0, i.e. the last day of the previous month, left to
        // normalisation.
        const klp_gregorian_date_t before = ymd(c.y, c.m, c.d - 1);
        EXPECT_EQ(klp_gregorian_date_is_day_before_daylight_saving_switch_in_germany(&before), c.is_switch)
            << c.y << "-" << c.m << "-" << c.d;
    }
    const klp_gregorian_date_t last = ymd(KLP_YEAR_MAX, 12, 31);
    // The day after the very last valid day cannot be examined, so the answer is false.
    EXPECT_FALSE(klp_gregorian_date_is_day_before_daylight_saving_switch_in_germany(&last));
}

// Switch days are the days on which Berlin's offset from UTC at midnight UTC
// differs from that of the next midnight (the switch happens at 01:00 UTC).
TEST(GermanSummerTime, SwitchDaysAgreeWithBerlinTimeZone) {
    KLPX_REQUIRE_ZONE("Europe/Berlin");
    klpx_test::TzScope tz("Europe/Berlin");
    // tm_isdst is negative when the state is unknown, so only a positive value counts as summer
    // time.
    auto dst_at = [](int64_t unix_seconds) {
        const time_t t = static_cast<time_t>(unix_seconds);
        struct tm tm {};
        localtime_r(&t, &tm);
        return tm.tm_isdst > 0;
    };
    int switches = 0;
    const int64_t first = mjd_of(1980, 1, 1), last = mjd_of(2037, 12, 31);
    // Midnight UTC of a day is (mjd - kUnixMjd) * 86400 seconds; since the switch happens at 01:00
    // UTC, it lies between this midnight and the next one.
    bool dst_today = dst_at((first - kUnixMjd) * 86400);
    for (int64_t mjd = first; mjd <= last; ++mjd) {
        const bool dst_tomorrow = dst_at((mjd + 1 - kUnixMjd) * 86400);
        const bool want = dst_today != dst_tomorrow;
        const Day x = make_day(mjd);
        const klp_gregorian_date_t g = ymd(x.y, x.m, x.d);
        const klp_gregorian_date_t eve = ymd(x.y, x.m, x.d - 1);
        if (klp_gregorian_date_is_daylight_saving_switch_in_germany(&g) != want ||
            klp_gregorian_date_is_day_before_daylight_saving_switch_in_germany(&eve) != want) {
            ADD_FAILURE() << x.y << "-" << x.m << "-" << x.d << " tz database says " << want;
            return;
        }
        switches += want;
        // Tomorrow's state becomes today's, so each midnight is looked up only once.
        dst_today = dst_tomorrow;
    }
    // Exactly two switches in each of the 58 years from 1980 through 2037.
    EXPECT_EQ(switches, 2 * (2037 - 1980 + 1));
}

}  // namespace
