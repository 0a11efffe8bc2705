// Datetimes with fraction digits are written in civil form (UTC, the
// fraction as given): against std::chrono for the uniform epochs and against
// the list of inserted leap seconds for TAI; a value that has no civil form
// is refused rather than written as bare seconds.
#include "ser_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace klpx_wtest;
using namespace std::chrono;

// Epoch index and Modified Julian Day of each uniform epoch.
struct Epoch {
    uint32_t index;
    int64_t mjd;
};
constexpr Epoch kUnix{0, 40587}, kMjd{3, 0}, kNtp{4, 15020}, kY2000{7, 51544};

std::string write_datetime(uint32_t epoch, int64_t seconds, const std::string &frac, uint32_t width = 64,
                           bool pretty = false) {
    Ev e = num(std::to_string(seconds), ty(KLP_FAMILY_DATETIME, width, epoch));
    e.frac = frac;
    e.has_frac = true;
    return write_all(Seq{key("t"), e}, pretty);
}

// The civil text of `seconds` after midnight of the epoch day, by std::chrono.
std::string chrono_civil(int64_t epoch_mjd, int64_t seconds, const std::string &frac) {
    const sys_days epoch_day = sys_days{year{1858} / November / 17} + days{epoch_mjd};
    const sys_seconds t = epoch_day + std::chrono::seconds{seconds};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> hms{t - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                  static_cast<long long>(hms.seconds().count()));
    return buf + frac + "Z";
}

int64_t seconds_between(sys_days from, sys_days to) { return (to - from).count() * 86400; }

TEST(SerializerDatetime, UniformEpochsAgainstChrono) {
    std::mt19937_64 rng(2026);
    const sys_days first{year{0} / January / 1}, last{year{9999} / December / 31};
    const char *const fracs[] = {"0", "5", "25", "000", "999999999", "123456789012345678901234567890"};
    for (const Epoch ep : {kUnix, kMjd, kNtp, kY2000}) {
        const sys_days epoch_day = sys_days{year{1858} / November / 17} + days{ep.mjd};
        std::uniform_int_distribution<int64_t> pick(seconds_between(epoch_day, first),
                                                    seconds_between(epoch_day, last) + 86399);
        for (int i = 0; i < 2000; ++i) {
            const int64_t s = pick(rng);
            const std::string frac = fracs[i % 6];
            SCOPED_TRACE(std::to_string(ep.index) + " " + std::to_string(s));
            ASSERT_EQ(write_datetime(ep.index, s, frac), ".t=" + chrono_civil(ep.mjd, s, frac) + ";");
        }
    }
}

TEST(SerializerDatetime, YearLimits) {
    const sys_days unix_day{year{1970} / January / 1};
    const int64_t end_9999 = seconds_between(unix_day, sys_days{year{10000} / January / 1});
    EXPECT_EQ(write_datetime(0, end_9999 - 1, "5"), ".t=9999-12-31T23:59:59.5Z;");
    EXPECT_EQ(write_datetime(0, end_9999, "5"), "FAIL invalid_datetime_literal after [.t=]");
    const int64_t year_0 = seconds_between(unix_day, sys_days{year{0} / January / 1});
    EXPECT_EQ(write_datetime(0, year_0, "0"), ".t=0000-01-01T00:00:00.0Z;");
    EXPECT_EQ(write_datetime(0, year_0 - 1, "0"), "FAIL invalid_datetime_literal after [.t=]");
    EXPECT_EQ(write_datetime(0, INT64_MIN, "0"), "FAIL invalid_datetime_literal after [.t=]");
    EXPECT_EQ(write_datetime(0, INT64_MAX, "0"), "FAIL invalid_datetime_literal after [.t=]");
    EXPECT_EQ(write_datetime(0, 1, "5", 64, true), ".t = 1970-01-01T00:00:01.5Z;\n");
}

TEST(SerializerDatetime, TaiAcrossEveryInsertedLeapSecond) {
    // The day after each inserted second, in order; TAI - UTC was 10 s
    // before the first and grows by one with each.
    const year_month_day after[] = {
        1972y / 7 / 1, 1973y / 1 / 1, 1974y / 1 / 1, 1975y / 1 / 1, 1976y / 1 / 1, 1977y / 1 / 1, 1978y / 1 / 1,
        1979y / 1 / 1, 1980y / 1 / 1, 1981y / 7 / 1, 1982y / 7 / 1, 1983y / 7 / 1, 1985y / 7 / 1, 1988y / 1 / 1,
        1990y / 1 / 1, 1991y / 1 / 1, 1992y / 7 / 1, 1993y / 7 / 1, 1994y / 7 / 1, 1996y / 1 / 1, 1997y / 7 / 1,
        1999y / 1 / 1, 2006y / 1 / 1, 2009y / 1 / 1, 2012y / 7 / 1, 2015y / 7 / 1, 2017y / 1 / 1};
    const sys_days tai_day{year{1958} / January / 1};
    constexpr uint32_t kTai = 1;
    int offset = 10;
    for (const year_month_day &next : after) {
        const sys_days day{next};
        const int64_t leap = seconds_between(tai_day, day) + offset;  // the inserted second
        const year_month_day before{day - days{1}};
        char date[16], next_date[16];
        std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(before.year()),
                      static_cast<unsigned>(before.month()), static_cast<unsigned>(before.day()));
        std::snprintf(next_date, sizeof next_date, "%04d-%02u-%02u", static_cast<int>(next.year()),
                      static_cast<unsigned>(next.month()), static_cast<unsigned>(next.day()));
        SCOPED_TRACE(next_date);
        EXPECT_EQ(write_datetime(kTai, leap - 1, "75"), ".t=" + std::string(date) + "T23:59:59.75Z;");
        EXPECT_EQ(write_datetime(kTai, leap, "75"), ".t=" + std::string(date) + "T23:59:60.75Z;");
        EXPECT_EQ(write_datetime(kTai, leap + 1, "75"), ".t=" + std::string(next_date) + "T00:00:00.75Z;");
        ++offset;
    }
}

TEST(SerializerDatetime, NoCivilFormIsRefused) {
    // The satellite epochs have no civil form here (the reader refuses their
    // literals): with a fraction they fail, without one they are seconds.
    for (uint32_t epoch : {2u, 5u, 6u, 8u}) {
        SCOPED_TRACE(epoch);
        EXPECT_EQ(write_datetime(epoch, 1000000, "5"), "FAIL datetime_literal_unsupported_epoch after [.t=]");
        EXPECT_EQ(write_all(Seq{key("t"), num("1000000", ty(KLP_FAMILY_DATETIME, 64, epoch))}, false),
                  ".t=1000000;");
    }
    const auto with = [](const std::string &data, const std::string &frac, uint32_t width = 64) {
        Ev e = num(data, ty(KLP_FAMILY_DATETIME, width, 0));
        e.frac = frac;
        e.has_frac = true;
        return write_all(Seq{key("t"), e}, false);
    };
    const std::string refused = "FAIL invalid_datetime_literal after [.t=]";
    EXPECT_EQ(with("10", "5a"), refused);
    EXPECT_EQ(with("10", "-5"), refused);
    EXPECT_EQ(with("1x", "5"), refused);
    EXPECT_EQ(with("", "5"), refused);
    EXPECT_EQ(with(std::string(24, '1'), "5"), refused);
    EXPECT_EQ(with("2147483648", "5", 32), refused);  // outside the width
    EXPECT_EQ(with(std::string("1\0" "2", 3), "5"), refused);
    EXPECT_EQ(with("2147483647", "5", 32), ".t=2038-01-19T03:14:07.5Z;");
    // Without fraction digits (or with an empty fraction) the seconds stand.
    EXPECT_EQ(with("-5", ""), ".t=-5;");
    EXPECT_EQ(write_all(Seq{key("t"), num("99999999999999999999999", ty(KLP_FAMILY_DATETIME, 64))}, false),
              ".t=99999999999999999999999;");
}

}  // namespace
