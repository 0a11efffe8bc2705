// Datetime literals: their fields, the version gate, offsets, epochs, TAI
// through the leap-second table, the refused satellite epochs and the
// years a literal may reach in UTC; checked against std::chrono's day count.
#include "value_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

using klpx_vtest::read_values;

namespace {

// Header line that every datetime case needs: without it, or with the 1.0 header, a datetime
// literal is refused as an illegal value type (see NeedsVersionAndRefusesUnits).
const std::string V11 = "#!kelpix 1.1\n";

// Unix seconds of a civil UTC time, by std::chrono.
int64_t unix_seconds(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    // Composing year/month/day and converting to sys_days counts days from 1970-01-01 in the
    // proleptic Gregorian calendar, negative before it, so 1969-12-31 is day -1 and year 0 is
    // reachable.
    const sys_days date = year{y} / month{mo} / day{d};
    // Widening to int64_t before multiplying keeps year 9999 (about 2.5e11 s) from overflowing. No
    // leap seconds are counted, so 2024-01-01 is 19723 days × 86400 = 1704067200.
    return int64_t{date.time_since_epoch().count()} * 86400 + h * 3600 + mi * 60 + s;
}

std::string seconds_of(const std::string &literal, const std::string &annotation = "") {
    const auto res = read_values(V11 + ".t=" + annotation + literal + ";");
    EXPECT_TRUE(res.ok) << literal << " error " << res.error;
    return res.data.empty() ? "" : res.data.back().text;
}

// Builds the same document as seconds_of but returns only the error code, for literals that must
// be refused.
error_code_t error_of(const std::string &literal, const std::string &annotation = "") {
    return read_values(V11 + ".t=" + annotation + literal + ";").error;
}

// February 29 is accepted only in leap years. 2024 is divisible by 4 and 2000 by 400, while 2023
// is not a leap year and 1900 is divisible by 100 but not 400.
TEST(DatetimeLiteral, FieldsAndLeapDays) {
    EXPECT_EQ(seconds_of("2024-02-29"), std::to_string(unix_seconds(2024, 2, 29)));
    EXPECT_EQ(seconds_of("2000-02-29"), std::to_string(unix_seconds(2000, 2, 29)));
    // The count is signed Unix seconds: the epoch instant is 0 and the second before it is -1.
    EXPECT_EQ(seconds_of("1970-01-01T00:00:00Z"), "0");
    EXPECT_EQ(seconds_of("1969-12-31T23:59:59Z"), "-1");
    // Each literal breaks one field rule: a day that does not exist, month or day 0, month 13, day
    // 32, a one-digit field, hour 24, minute 60, second 61, a point with no fraction digits,
    // offset hour 24 or minute 60, or a five-digit year. Second 60 is missing from the list
    // because the leap second is accepted.
    for (const char *bad : {"2023-02-29", "1900-02-29", "2024-04-31", "2024-00-01", "2024-13-01", "2024-01-00",
                            "2024-01-32", "2024-1-02", "2024-01-02T24:00:00", "2024-01-02T23:60:00",
                            "2024-01-02T23:59:61", "2024-01-02T03:04:05.", "2024-01-02T03:04:05.Z",
                            "2024-01-02T03:04:05+24:00", "2024-01-02T03:04:05-00:60", "1-2-3T4:5:6.75-01:30",
                            "20240-01-02"}) {
        // The specific field error is required; any other refusal code fails the case.
        EXPECT_EQ(error_of(bad), KLP_ERR_INVALID_DATETIME_LITERAL) << bad;
    }
}

// The fraction is kept out of the seconds count. text holds only whole seconds, and frac holds the
// digits after the point exactly as written, trailing zeros included.
TEST(DatetimeLiteral, FractionIsDeliveredAsWritten) {
    const auto res = read_values(V11 + ".t=2024-01-01T00:00:00.5;.u=2024-01-01T00:00:00.250+01:00;.v=2024-01-01;");
    ASSERT_TRUE(res.ok);
    ASSERT_EQ(res.data.size(), 3u);
    // ".5" leaves the count at midnight, so the fraction is neither rounded nor added.
    EXPECT_EQ(res.data[0].text, std::to_string(unix_seconds(2024, 1, 1)));
    EXPECT_TRUE(res.data[0].has_frac);
    EXPECT_EQ(res.data[0].frac, "5");
    EXPECT_EQ(res.data[1].frac, "250");
    // An offset of +01:00 is subtracted, so local midnight is 23:00 UTC on the previous day.
    EXPECT_EQ(res.data[1].text, std::to_string(unix_seconds(2023, 12, 31, 23)));
    // A date-only literal has no fraction, and it takes the datetime family without any
    // annotation.
    EXPECT_FALSE(res.data[2].has_frac);
    EXPECT_EQ(res.data[2].type.family, uint32_t{KLP_FAMILY_DATETIME});
}

// An offset literal equals its UTC form. A literal with neither Z nor an offset reads as UTC:
// 00:00-05:30 equals 05:30 with no suffix.
TEST(DatetimeLiteral, OffsetsGiveTheSameInstant) {
    EXPECT_EQ(seconds_of("2024-01-01T00:00:00+01:00"), seconds_of("2023-12-31T23:00:00Z"));
    EXPECT_EQ(seconds_of("2024-01-01T00:00:00-05:30"), seconds_of("2024-01-01T05:30:00"));
}

// The version gate is checked first; after it, a unit written behind the literal gets its own
// code.
TEST(DatetimeLiteral, NeedsVersionAndRefusesUnits) {
    EXPECT_EQ(read_values(".t=2024-01-01;").error, KLP_ERR_ILLEGAL_VALUE_TYPE);
    EXPECT_EQ(read_values("#!kelpix 1.0\n.t=2024-01-01;").error, KLP_ERR_ILLEGAL_VALUE_TYPE);
    EXPECT_EQ(error_of("2024-01-01 m"), KLP_ERR_UNIT_ILLEGAL);
}

// Every accepted literal lies in the UTC years 0 to 9999, offsets included,
// so that it can be written back as a literal.
TEST(DatetimeLiteral, UtcYearsZeroTo9999) {
    // Year 0 is accepted, and std::chrono counts it as a proleptic leap year.
    EXPECT_EQ(seconds_of("0000-01-01"), std::to_string(unix_seconds(0, 1, 1)));
    EXPECT_EQ(seconds_of("9999-12-31T23:59:59Z"), std::to_string(unix_seconds(9999, 12, 31, 23, 59, 59)));
    // -01:00 moves 00:30 forward to 01:30 UTC on the same day, which stays in range.
    EXPECT_EQ(seconds_of("0000-01-01T00:30:00-01:00"), std::to_string(unix_seconds(0, 1, 1, 1, 30)));
    // +01:00 puts the instant in UTC year -1, so it is refused even though every written field is
    // valid.
    EXPECT_EQ(error_of("0000-01-01T00:30:00+01:00"), KLP_ERR_INVALID_DATETIME_LITERAL);
    // -01:00 pushes 23:30 into UTC year 10000.
    EXPECT_EQ(error_of("9999-12-31T23:30:00-01:00"), KLP_ERR_INVALID_DATETIME_LITERAL);
    // The year range is checked on the UTC instant whatever epoch the annotation names.
    EXPECT_EQ(error_of("9999-12-31T23:30:00-01:00", "<datetime:tai>"), KLP_ERR_INVALID_DATETIME_LITERAL);
}

TEST(DatetimeLiteral, EpochsAndWidths) {
    // Seconds of the literal's date on the Unix epoch; each epoch's expected count is derived from
    // it.
    const int64_t u = unix_seconds(2024, 1, 1);
    // An epoch is the MJD of its first day; unix is day 40587.
    struct {
        // Epoch word written after "datetime:" in the annotation.
        const char *name;
        // Modified Julian Date of the epoch's first day.
        int64_t mjd;
    } const epochs[] = {{"unix", 40587}, {"mjd", 0}, {"ntp", 15020}, {"y2000", 51544}};
    for (const auto &e : epochs) {
        // An epoch n days earlier than Unix adds n × 86400. ntp is 40587 - 15020 = 25567 days
        // earlier. y2000 is 10957 days later, so its term is negative.
        const int64_t expect = u + (40587 - e.mjd) * 86400;
        EXPECT_EQ(seconds_of("2024-01-01", "<datetime:" + std::string(e.name) + ">"), std::to_string(expect))
            << e.name;
    }
    // Satellite epoch names are refused for literals with a dedicated code. The event-sequence
    // test shows <datetime:gps>0 accepted as a plain count.
    for (const char *gnss : {"gps", "galileo", "glonass", "beidou"}) {
        EXPECT_EQ(error_of("2024-01-01", "<datetime:" + std::string(gnss) + ">"),
                  KLP_ERR_DATETIME_LITERAL_UNSUPPORTED_EPOCH)
            << gnss;
    }
    // A 32-bit count ends in January 2038.
    EXPECT_EQ(seconds_of("2038-01-19T03:14:07Z", "<datetime:32>"), "2147483647");
    // 2147483647 is 2^31 - 1, the largest 32-bit signed count, so the next second is out of range.
    EXPECT_EQ(error_of("2038-01-19T03:14:08Z", "<datetime:32>"), KLP_ERR_VALUE_OUT_OF_RANGE);
    // 1901-12-13T20:45:52Z is -2^31, the lowest 32-bit count; one second earlier is refused.
    EXPECT_EQ(error_of("1901-12-13T20:45:51Z", "<datetime:32>"), KLP_ERR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(seconds_of("1901-12-13T20:45:52Z", "<datetime:32>"), "-2147483648");
    // Above 64 bits the seconds are checked as decimal text whatever the epoch.
    EXPECT_EQ(seconds_of("2024-01-01", "<datetime:128,tai>"), seconds_of("2024-01-01", "<datetime:tai>"));
    // At 128 bits the count matches the default width for each epoch.
    EXPECT_EQ(seconds_of("2024-01-01", "<datetime:128,mjd>"), seconds_of("2024-01-01", "<datetime:mjd>"));
    // Twenty nines exceed any 64-bit count yet are accepted at width 128, showing the text is
    // checked rather than accumulated.
    EXPECT_EQ(read_values(V11 + ".t=<datetime:128,ntp>-99999999999999999999;").error, KLP_ERR_NONE);
}

// TAI counts from 1958-01-01 carry the leap seconds: TAI - UTC was 10 s in
// 1972 and grew by one at each inserted second up to 37 s in 2017.
TEST(DatetimeLiteral, TaiThroughTheLeapSecondTable) {
    // Each step is the first of a month at 00:00 UTC, with the TAI - UTC value from that instant
    // on.
    struct {
        int y;
        unsigned m;
        int tai_minus_utc;
    } const steps[] = {{1972, 1, 10}, {1972, 7, 11}, {1973, 1, 12}, {1980, 1, 19}, {1999, 1, 32},
                       {2006, 1, 33}, {2009, 1, 34}, {2012, 7, 35}, {2015, 7, 36}, {2017, 1, 37}};
    // Unix seconds of the TAI epoch, subtracted to rebase counts onto 1958-01-01.
    const int64_t tai_epoch = unix_seconds(1958, 1, 1);
    for (const auto &s : steps) {
        char lit[32];
        // %04d and %02u give the four- and two-digit fields the literal rules require.
        std::snprintf(lit, sizeof lit, "%04d-%02u-01T00:00:00Z", s.y, s.m);
        // For 1972-01-01 this is 5113 days × 86400 = 441763200 s since 1958, plus 10, giving
        // 441763210.
        const int64_t expect = unix_seconds(s.y, s.m, 1) - tai_epoch + s.tai_minus_utc;
        EXPECT_EQ(seconds_of(lit, "<datetime:tai>"), std::to_string(expect)) << lit;
    }
    // The inserted second 2016-12-31T23:59:60 is the TAI second before
    // 2017-01-01T00:00:00; on a uniform count it equals that midnight.
    const int64_t midnight = std::stoll(seconds_of("2017-01-01T00:00:00Z", "<datetime:tai>"));
    // TAI gives the inserted second a slot of its own, so 23:59:59 is two seconds before midnight
    // rather than one.
    EXPECT_EQ(seconds_of("2016-12-31T23:59:60Z", "<datetime:tai>"), std::to_string(midnight - 1));
    EXPECT_EQ(seconds_of("2016-12-31T23:59:59Z", "<datetime:tai>"), std::to_string(midnight - 2));
    // Without the TAI epoch the uniform count has no slot for second 60, so it lands on the
    // following midnight.
    EXPECT_EQ(seconds_of("2016-12-31T23:59:60Z"), std::to_string(unix_seconds(2017, 1, 1)));
    // A fraction on the inserted second reads back as a valid UTC time.
    EXPECT_EQ(seconds_of("2016-12-31T23:59:60.5Z", "<datetime:tai>"), std::to_string(midnight - 1));
}

// Random literals of every shape against std::chrono (fixed seed).
TEST(DatetimeLiteral, RandomLiteralsMatchChrono) {
    // Fixed seed, so a failing literal can be reproduced.
    std::mt19937_64 rng(20240229);
    for (int i = 0; i < 3000; ++i) {
        // Years are drawn from 0 to 9999, the range a literal may write.
        const int y = static_cast<int>(rng() % 10000);
        const unsigned mo = 1 + rng() % 12;
        // The real month length from std::chrono keeps every drawn day valid, including February
        // 29 in leap years.
        const unsigned last = static_cast<unsigned>(
            (std::chrono::year{y} / std::chrono::month{mo} / std::chrono::last).day());
        const unsigned d = 1 + rng() % last;
        const int h = static_cast<int>(rng() % 24), mi = static_cast<int>(rng() % 60),
                  s = static_cast<int>(rng() % 60);
        // Offset hours are drawn from 0 to 23 and minutes from 0 to 59, since +24:00 and minute 60
        // are refused.
        const int oh = static_cast<int>(rng() % 24), om = static_cast<int>(rng() % 60);
        const int sign = rng() % 2 ? 1 : -1;
        // The shape picks a date only, a time with no zone, a time with a fraction and Z, or a
        // signed offset.
        const int shape = static_cast<int>(rng() % 4);
        char lit[64];
        int64_t expect = unix_seconds(y, mo, d);
        if (shape == 0) {
            std::snprintf(lit, sizeof lit, "%04d-%02u-%02u", y, mo, d);
        } else {
            // All three time shapes add the clock fields to midnight.
            expect += h * 3600 + mi * 60 + s;
            if (shape == 1) {
                std::snprintf(lit, sizeof lit, "%04d-%02u-%02uT%02d:%02d:%02d", y, mo, d, h, mi, s);
            } else if (shape == 2) {
                // The fraction digits are the loop index, so their count varies from ".0" to
                // ".2999"; the fraction never changes the count.
                std::snprintf(lit, sizeof lit, "%04d-%02u-%02uT%02d:%02d:%02d.%dZ", y, mo, d, h, mi, s, i);
            } else {
                std::snprintf(lit, sizeof lit, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d", y, mo, d, h, mi, s,
                              sign > 0 ? '+' : '-', oh, om);
                // The signed offset is subtracted: +02:30 takes away 9000 s.
                expect -= sign * (oh * 3600 + om * 60);
            }
        }
        // Offsets on 0000-01-01 or 9999-12-31 can leave the UTC years 0 to 9999; those literals
        // must get the field error, as UtcYearsZeroTo9999 requires.
        const bool in_range = expect >= unix_seconds(0, 1, 1) && expect < unix_seconds(10000, 1, 1);
        const auto res = read_values(V11 + ".t=" + lit + ";");
        if (in_range) {
            ASSERT_TRUE(res.ok) << lit;
            EXPECT_EQ(res.data.back().text, std::to_string(expect)) << lit;
        } else {
            EXPECT_EQ(res.error, KLP_ERR_INVALID_DATETIME_LITERAL) << lit;
        }
    }
}

// Inside an unannotated array that a datetime literal starts, plain numbers take the datetime type
// and read as seconds.
TEST(DatetimeLiteral, PlainCountsAmongDatetimesAreSeconds) {
    const auto res = read_values(V11 + ".d=[2020-01-01, 5, -3];");
    ASSERT_TRUE(res.ok);
    ASSERT_EQ(res.data.size(), 3u);
    EXPECT_EQ(res.data[0].text, std::to_string(unix_seconds(2020, 1, 1)));
    // The plain count is delivered as written, not shifted by any epoch.
    EXPECT_EQ(res.data[1].text, "5");
    // -3 keeps the datetime family, so negative counts before the epoch are accepted.
    EXPECT_EQ(res.data[2].type.family, uint32_t{KLP_FAMILY_DATETIME});
}

}  // namespace
