// The system's time-zone database as a test oracle: switches the process's
// TZ for the lifetime of a scope.
#ifndef KLPX_TEST_TZ_ORACLE_H
#define KLPX_TEST_TZ_ORACLE_H

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace klpx_test {

// Path of a zone file of the system database, honouring TZDIR.
inline std::string zone_file(const std::string &zone) {
    const char *dir = std::getenv("TZDIR");
    return std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + zone;
}

inline bool zone_available(const std::string &zone) {
    struct stat st;
    return stat(zone_file(zone).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class TzScope {
public:
    explicit TzScope(const std::string &zone) {
        const char *old = std::getenv("TZ");
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~TzScope() {
        if (had_old_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TzScope(const TzScope &) = delete;
    TzScope &operator=(const TzScope &) = delete;

private:
    bool had_old_ = false;
    std::string old_;
};

}  // namespace klpx_test

// Skips the current test when the zone is missing from the system database.
#define KLPX_REQUIRE_ZONE(zone)                                                                    \
    do {                                                                                           \
        if (!klpx_test::zone_available(zone))                                                      \
            GTEST_SKIP() << "time-zone data " << klpx_test::zone_file(zone)                        \
                         << " is missing (install the system tz database, Debian package tzdata)"; \
    } while (0)

#endif
