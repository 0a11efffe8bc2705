// Dates and day numbers: conversions against std::chrono and an independent
// 128-bit day count, normalisation, the queries on day numbers, and the
// limits of the valid range.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "klp_gregorian_date.h"

namespace {

namespace chr = std::chrono;

// Bounds of the valid day numbers and the failure value of the checked conversion, taken from the
// library header under test.
constexpr int64_t kMin = KLP_MJD_MIN;
constexpr int64_t kMax = KLP_MJD_MAX;
constexpr int64_t kInvalid = KLP_MJD_INVALID;
// The int64 extremes, used below as inputs that lie far outside the range or that make an
// intermediate step of the conversion overflow.
constexpr int64_t kI64Min = INT64_MIN;
constexpr int64_t kI64Max = INT64_MAX;

// Days between 1970-01-01 and MJD 0.
constexpr int64_t kUnixMjd = 40587;

// Builds a record from year, month and day with its remaining three fields zero; nothing is
// normalised, so ymd(2024, 13, 0) denotes 2024-12-31 only once normalised or converted.
klp_gregorian_date_t ymd(int64_t y, int64_t m, int64_t d) { return klp_gregorian_date_t{y, m, d, 0, 0, 0}; }

using i128 = __int128;

// Floor division: C++ truncates toward zero, so when the remainder is nonzero and the signs differ
// the quotient is one too high; fdiv(-1, 4) has q = 0 and remainder -1, and returns -1.
i128 fdiv(i128 a, i128 b) {
    i128 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
// Remainder with the sign of the divisor: fmod_(-1, 4) = -1 - 4 * (-1) = 3, which the oracle and
// the weekday checks need for negative years and day numbers.
i128 fmod_(i128 a, i128 b) { return a - b * fdiv(a, b); }

// Gregorian leap rule on any 128-bit year, year 0 and negative years included: 2000 and 0 are
// leap, 1900 is not.
bool leap128(i128 y) { return fmod_(y, 4) == 0 && (fmod_(y, 100) != 0 || fmod_(y, 400) == 0); }

// Day number by counting: days in the whole years since year 0, the months
// before, and the day; no era arithmetic.
i128 oracle_mjd(i128 y, i128 m, i128 d) {
    // Folds any month into 1..12 and carries whole years: m = 0 gives y += fdiv(-1, 12) = -1 and m
    // = fmod_(-1, 12) + 1 = 12. The day is left as it is, since the count below is linear in it.
    y += fdiv(m - 1, 12);
    m = fmod_(m - 1, 12) + 1;
    // Leap years in [0, y): valid for negative y as well.
    const i128 leaps = fdiv(y + 3, 4) - fdiv(y + 99, 100) + fdiv(y + 399, 400);
    i128 days = 365 * y + leaps;
    static const int cum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    days += cum[static_cast<int>(m) - 1];
    // The leap day follows February, so it counts only from March onwards of a leap year.
    if (m > 2 && leap128(y)) days += 1;
    // Day 1 adds nothing; days below 1 or past the month's end simply move the count backwards or
    // forwards.
    days += d - 1;
    // 1858-11-17 counted the same way.
    const i128 y0 = 1858;
    // 304 is the count of days before November and 16 is day 17 minus one; 1858 is no leap year,
    // so no extra day, and subtracting this base maps 1858-11-17 to 0.
    const i128 base = 365 * y0 + fdiv(y0 + 3, 4) - fdiv(y0 + 99, 100) + fdiv(y0 + 399, 400) + 304 + 16;
    return days - base;
}

// Walks each day from 0001-01-01 to 9999-12-31 with std::chrono as the reference: sys_days counts
// from 1970-01-01, so adding kUnixMjd gives the day number, and the day of year is counted by
// hand, reset whenever the year changes.
TEST(GregorianDate, EveryDayOfYears1To9999AgreesWithChrono) {
    const chr::sys_days first = chr::year_month_day{chr::year{1}, chr::January, chr::day{1}};
    const chr::sys_days last = chr::year_month_day{chr::year{9999}, chr::December, chr::day{31}};
    int prev_year = 0;
    int32_t expect_yday = 0;
    for (chr::sys_days sd = first; sd <= last; sd += chr::days{1}) {
        const chr::year_month_day c{sd};
        const int64_t mjd = sd.time_since_epoch().count() + kUnixMjd;
        const int y = static_cast<int>(c.year());
        if (y != prev_year) {
            expect_yday = 0;
            prev_year = y;
        }
        klp_gregorian_date_t d{};
        klp_gregorian_date_from_mjd(&d, mjd);
        // c_encoding numbers weekdays from Sunday as 0; MJD 0, a Wednesday, therefore has wday 3.
        const int32_t wday = static_cast<int32_t>(chr::weekday{sd}.c_encoding());
        const int32_t leap = c.year().is_leap() ? 1 : 0;
        const bool ok = d.year == y && d.month == static_cast<unsigned>(c.month()) &&
                        d.day == static_cast<unsigned>(c.day()) && d.wday == wday && d.leap == leap &&
                        d.yday == expect_yday;
        // Reports and returns at the first mismatch, so one fault gives one message instead of one
        // for each remaining day.
        if (!ok) {
            ADD_FAILURE() << "mjd " << mjd << " gave " << d.year << "-" << d.month << "-" << d.day << " wday "
                          << d.wday << " leap " << d.leap << " yday " << d.yday;
            return;
        }
        // Converts the fields just produced back, checking both to_mjd forms and the three
        // single-value queries on the same day number.
        const klp_gregorian_date_t in = ymd(y, d.month, d.day);
        if (klp_gregorian_date_to_mjd(&in) != mjd || klp_gregorian_date_to_mjd_fast(&in) != mjd ||
            klp_gregorian_date_mjd_to_wday(mjd) != wday || klp_gregorian_date_mjd_to_yday(mjd) != expect_yday ||
            klp_gregorian_date_mjd_in_leap_year(mjd) != leap) {
            ADD_FAILURE() << "day number queries disagree at mjd " << mjd;
            return;
        }
        ++expect_yday;
    }
}

// Each row pins a day number to its date, weekday, day of year and leap flag; -1 in one of the
// last three skips that check, as at the range ends.
TEST(GregorianDate, KnownDays) {
    struct Case {
        int64_t mjd, y, m, d;
        int32_t wday, yday, leap;
    };
    const Case cases[] = {
        {0, 1858, 11, 17, 3, 320, 0},
        {-1, 1858, 11, 16, 2, 319, 0},
        {40587, 1970, 1, 1, 4, 0, 0},
        {-678881, 0, 3, 1, 3, 60, 1},   // year 0 is a leap year
        {-678882, 0, 2, 29, 2, 59, 1},
        {-678942, -1, 12, 31, 5, 364, 0},
        {15078, 1900, 2, 28, 3, 58, 0},  // 1900 is no leap year
        {15079, 1900, 3, 1, 4, 59, 0},
        {51603, 2000, 2, 29, 2, 59, 1},  // 2000 is
        {kMin, KLP_YEAR_MIN, 1, 1, -1, 0, -1},
        {kMax, KLP_YEAR_MAX, 12, 31, -1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mjd);
        klp_gregorian_date_t d{};
        klp_gregorian_date_from_mjd(&d, c.mjd);
        EXPECT_EQ(d.year, c.y);
        EXPECT_EQ(d.month, c.m);
        EXPECT_EQ(d.day, c.d);
        if (c.wday >= 0) {
            EXPECT_EQ(d.wday, c.wday);
        }
        if (c.yday >= 0) {
            EXPECT_EQ(d.yday, c.yday);
        }
        if (c.leap >= 0) {
            EXPECT_EQ(d.leap, c.leap);
        }
        const klp_gregorian_date_t in = ymd(c.y, c.m, c.d);
        EXPECT_EQ(klp_gregorian_date_to_mjd(&in), c.mjd);
        EXPECT_EQ(klp_gregorian_date_to_mjd_fast(&in), c.mjd);
        // Checks each row itself against the 128-bit count, so a wrong row cannot hide a library
        // fault that matches it.
        EXPECT_EQ(static_cast<i128>(c.mjd), oracle_mjd(c.y, c.m, c.d));
    }
}

// Out-of-range months and days carry into neighbouring months and years: 2024-03-(-365) lies 366
// days before 2024-03-01, as 2024-02-29 is in between, and lands on 2023-03-01; 146097 days are
// exactly 400 Gregorian years.
TEST(GregorianDate, Normalisation) {
    struct Case {
        klp_gregorian_date_t in;
        int64_t y, m, d;
        int32_t leap, yday;
    };
    const Case cases[] = {
        {ymd(2024, 0, 1), 2023, 12, 1, 0, 334},
        {ymd(2023, 2, 29), 2023, 3, 1, 0, 59},
        {ymd(2024, 13, 0), 2024, 12, 31, 1, 365},
        {ymd(2024, -11, 1), 2023, 1, 1, 0, 0},
        {ymd(2024, 1, 32), 2024, 2, 1, 1, 31},
        {ymd(2024, 3, -365), 2023, 3, 1, 0, 59},
        {ymd(2000, 1, 1 + 146097), 2400, 1, 1, 1, 0},
        {ymd(1, -23, 1), -1, 1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        klp_gregorian_date_t d = c.in;
        ASSERT_TRUE(klp_gregorian_date_normalize(&d));
        EXPECT_EQ(d.year, c.y);
        EXPECT_EQ(d.month, c.m);
        EXPECT_EQ(d.day, c.d);
        EXPECT_EQ(d.leap, c.leap);
        EXPECT_EQ(d.yday, c.yday);
        // The weekday after normalising must be that of the unnormalised input's day number, tying
        // normalize and to_mjd to the same day.
        EXPECT_EQ(d.wday, klp_gregorian_date_mjd_to_wday(klp_gregorian_date_to_mjd(&c.in)));
    }
    EXPECT_FALSE(klp_gregorian_date_normalize(nullptr));
}

TEST(GregorianDate, RangeLimits) {
    // The two ends convert both ways.
    klp_gregorian_date_t lo{}, hi{};
    klp_gregorian_date_from_mjd(&lo, kMin);
    klp_gregorian_date_from_mjd(&hi, kMax);
    EXPECT_EQ(klp_gregorian_date_to_mjd(&lo), kMin);
    EXPECT_EQ(klp_gregorian_date_to_mjd(&hi), kMax);
    EXPECT_EQ(lo.wday, klp_gregorian_date_mjd_to_wday(kMin));
    EXPECT_EQ(hi.yday, klp_gregorian_date_mjd_to_yday(kMax));
    EXPECT_EQ(hi.leap, klp_gregorian_date_mjd_in_leap_year(kMax));

    // One day beyond either end.
    const klp_gregorian_date_t below = ymd(KLP_YEAR_MIN, 1, 0);
    const klp_gregorian_date_t above = ymd(KLP_YEAR_MAX, 12, 32);
    EXPECT_EQ(klp_gregorian_date_to_mjd(&below), kInvalid);
    EXPECT_EQ(klp_gregorian_date_to_mjd(&above), kInvalid);
    // Outside the range from_mjd must leave the record as it was; leap preset to 5, outside 0 and
    // 1, makes any write visible. The weekday reference is computed in 128 bits because outside +
    // 3 overflows int64 at INT64_MAX.
    for (int64_t outside : {kMin - 1, kMax + 1, kI64Min, kI64Max}) {
        SCOPED_TRACE(outside);
        klp_gregorian_date_t d = ymd(7, 7, 7);
        d.leap = 5;
        d.wday = 5;
        d.yday = 5;
        const klp_gregorian_date_t before = d;
        klp_gregorian_date_from_mjd(&d, outside);
        EXPECT_TRUE(klp_gregorian_date_is_equal(&d, &before));
        EXPECT_EQ(klp_gregorian_date_mjd_to_yday(outside), -1);
        EXPECT_EQ(klp_gregorian_date_mjd_in_leap_year(outside), 0);
        // The weekday is defined for every int64.
        EXPECT_EQ(klp_gregorian_date_mjd_to_wday(outside), static_cast<int32_t>(fmod_(i128{outside} + 3, 7)));
    }
    klp_gregorian_date_from_mjd(nullptr, 0);  // no effect, no crash

    // A record that fails keeps its fields through normalize.
    klp_gregorian_date_t keep = ymd(kI64Max, 13, 1);
    // wday is preset so that a write by the failing normalize would show; the year carry from
    // month 13 overflows INT64_MAX.
    keep.wday = 9;
    EXPECT_FALSE(klp_gregorian_date_normalize(&keep));
    EXPECT_EQ(keep.year, kI64Max);
    EXPECT_EQ(keep.month, 13);
    EXPECT_EQ(keep.wday, 9);
}

// Each row overflows the intermediate step named beside it; the checked form must return kInvalid
// instead of a wrapped value.
TEST(GregorianDate, CheckedConversionFailsOnEveryIntermediateOverflow) {
    const klp_gregorian_date_t bad[] = {
        ymd(2000, kI64Min, 1),           // month - 1
        ymd(kI64Max, 13, 1),             // year + q
        ymd(kI64Min, 1, 1),              // y - 1 for January
        ymd(kI64Min, 3, 1),              // 400 era below the smallest int64
        ymd((kI64Max / 146097 + 1) * 400, 3, 1),  // 146097 era
        ymd(0, 1, kI64Min),              // the day drives the sum below
        ymd(0, 1, kI64Max),              // ... or above
        // A large negative day cannot rescue an earlier overflow.
        ymd(kI64Max - 400, 3, kI64Min),
    };
    for (const auto &d : bad) {
        SCOPED_TRACE(testing::Message() << d.year << " " << d.month << " " << d.day);
        EXPECT_EQ(klp_gregorian_date_to_mjd(&d), kInvalid);
    }
    EXPECT_EQ(klp_gregorian_date_to_mjd(nullptr), kInvalid);
    // No step overflows, but the result lies one day beyond the range.
    const klp_gregorian_date_t jan0 = ymd(0, 1, 0);
    // 0000-01-00 is -0001-12-31, the same day number as in KnownDays; it anchors the next two
    // rows.
    ASSERT_EQ(klp_gregorian_date_to_mjd(&jan0), -678942);
    // From that anchor the day number is -678942 + kMax + 1 + 678942 = kMax + 1, one past the end
    // with no step overflowing; one day fewer gives kMax exactly.
    const klp_gregorian_date_t far = ymd(0, 1, kMax + 1 + 678942);
    EXPECT_EQ(klp_gregorian_date_to_mjd(&far), kInvalid);
    const klp_gregorian_date_t last = ymd(0, 1, kMax + 678942);
    EXPECT_EQ(klp_gregorian_date_to_mjd(&last), kMax);
}

// Random dates over the whole int64 range: the checked conversion succeeds
// exactly when the exact result is valid and no step overflows, and then
// equals the independent count; the unchecked form agrees wrapped.
TEST(GregorianDate, RandomDatesAgainstExactCount) {
    // A fixed seed, so a failure repeats on every run.
    std::mt19937_64 rng(20240601);
    // Four shapes: kind 0 any int64, kind 1 -2000..2000, kind 2 the top 40 bits minus 2^39, i.e.
    // [-2^39, 2^39), kind 3 [-2^52, 2^52).
    auto pick = [&](int kind) -> int64_t {
        switch (kind) {
        case 0: return static_cast<int64_t>(rng());
        case 1: return static_cast<int64_t>(rng() % 4001) - 2000;
        case 2: return static_cast<int64_t>(rng() >> 24) - (int64_t{1} << 39);
        default: return static_cast<int64_t>(rng() % (uint64_t{1} << 53)) - (int64_t{1} << 52);
        }
    };
    int valid = 0;
    for (int n = 0; n < 200000; ++n) {
        // Each field picks its kind independently, so a small year can meet a huge day and the
        // reverse.
        const klp_gregorian_date_t d = ymd(pick(rng() % 4), pick(rng() % 4), pick(rng() % 4));
        // The 128-bit count cannot overflow: 365 * 2^63 is far below 2^127.
        const i128 exact = oracle_mjd(d.year, d.month, d.day);
        const int64_t got = klp_gregorian_date_to_mjd(&d);
        // The unchecked form wraps without undefined behaviour on any input.
        const int64_t fast = klp_gregorian_date_to_mjd_fast(&d);
        const bool in_range = exact >= kMin && exact <= kMax;
        // On success the result must equal the exact count and the unchecked form, and the round
        // trip through from_mjd must keep it, with month and day in their normal ranges.
        if (got != kInvalid) {
            ++valid;
            ASSERT_EQ(static_cast<i128>(got), exact) << d.year << " " << d.month << " " << d.day;
            ASSERT_EQ(fast, got);
            klp_gregorian_date_t back{};
            klp_gregorian_date_from_mjd(&back, got);
            ASSERT_EQ(static_cast<i128>(klp_gregorian_date_to_mjd(&back)), exact);
            ASSERT_TRUE(back.month >= 1 && back.month <= 12 && back.day >= 1 && back.day <= 31);
        } else {
            // Moderate months and days never overflow an intermediate step,
            // so the failure must come from the range.
            const bool moderate = d.month > -(int64_t{1} << 53) && d.month < (int64_t{1} << 53) &&
                                  d.day > -(int64_t{1} << 61) && d.day < (int64_t{1} << 61) &&
                                  d.year > -(int64_t{1} << 53) && d.year < (int64_t{1} << 53);
            if (moderate) {
                ASSERT_FALSE(in_range) << d.year << " " << d.month << " " << d.day;
            }
        }
    }
    // Guards against runs where nearly every draw fails and the success branch goes barely tested.
    EXPECT_GT(valid, 10000);
}

// Random day numbers over the whole valid range: the fields agree with the
// day counts of their own year.
TEST(GregorianDate, RandomDayNumbersAreConsistent) {
    std::mt19937_64 rng(7);
    for (int n = 0; n < 100000; ++n) {
        int64_t mjd = static_cast<int64_t>(rng());
        // On a third of the draws the number is shifted right by 20 bits, giving smaller
        // magnitudes beside the full-width ones.
        if (n % 3 == 1) mjd >>= 20;
        if (mjd < kMin || mjd > kMax) continue;
        klp_gregorian_date_t d{};
        klp_gregorian_date_from_mjd(&d, mjd);
        ASSERT_EQ(oracle_mjd(d.year, d.month, d.day), static_cast<i128>(mjd));
        // yday is the offset from January 1 of the same year, so January 1 itself has yday 0.
        ASSERT_EQ(oracle_mjd(d.year, 1, 1) + d.yday, static_cast<i128>(mjd));
        ASSERT_EQ(d.leap, leap128(d.year) ? 1 : 0);
        // MJD 0 gives (0 + 3) mod 7 = 3, a Wednesday.
        ASSERT_EQ(d.wday, static_cast<int32_t>(fmod_(i128{mjd} + 3, 7)));
        ASSERT_EQ(klp_gregorian_date_mjd_to_yday(mjd), d.yday);
        ASSERT_EQ(klp_gregorian_date_mjd_in_leap_year(mjd), d.leap);
    }
}

// is_equal compares stored fields, not the days they denote: 2024-01-32 differs from normalised
// 2024-02-01 until it is normalised too.
TEST(GregorianDate, EqualityComparesRecordsAsTheyStand) {
    klp_gregorian_date_t a = ymd(2024, 1, 32);
    klp_gregorian_date_t b = ymd(2024, 2, 1);
    ASSERT_TRUE(klp_gregorian_date_normalize(&b));
    EXPECT_FALSE(klp_gregorian_date_is_equal(&a, &b));
    ASSERT_TRUE(klp_gregorian_date_normalize(&a));
    EXPECT_TRUE(klp_gregorian_date_is_equal(&a, &b));
    // Every field counts.
    int32_t klp_gregorian_date_t::*ints[] = {&klp_gregorian_date_t::leap, &klp_gregorian_date_t::wday,
                                             &klp_gregorian_date_t::yday};
    // Bumps leap, wday and yday in turn on a copy of b; each change alone must break equality.
    for (auto f : ints) {
        klp_gregorian_date_t c = b;
        c.*f += 1;
        EXPECT_FALSE(klp_gregorian_date_is_equal(&c, &b));
    }
    // A null on either side compares unequal.
    EXPECT_FALSE(klp_gregorian_date_is_equal(&a, nullptr));
    EXPECT_FALSE(klp_gregorian_date_is_equal(nullptr, &a));
}

}  // namespace
