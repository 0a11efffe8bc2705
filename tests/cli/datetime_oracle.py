#!/usr/bin/env python3
"""Civil UTC text of datetime counts, from Python's own calendar arithmetic.

Reads lines "EPOCH SECONDS FRACTION" (EPOCH one of unix, mjd, ntp, y2000,
tai) and prints for each "YYYY-MM-DDThh:mm:ss.FRACTIONZ". Counts from every
epoch but tai are uniform (86400 seconds a day). A tai count is true TAI
seconds since 1958-01-01 and is turned into UTC through the table of leap
seconds below (from 1972 on, when TAI - UTC was 10 s); the inserted second
reads 23:59:60.

A line "civil EPOCH Y M D h m s OFFSET_MINUTES FRACTION" is a datetime
literal instead (local time, its UTC offset, fraction digits or "-" for
none): printed is its count of seconds from the epoch when it has no
fraction, else its UTC text with the fraction. Second 60 stands for an
inserted leap second (tai, offset 0).
"""
import datetime
import sys

EPOCHS = {
    "unix": datetime.datetime(1970, 1, 1),
    "mjd": datetime.datetime(1858, 11, 17),
    "ntp": datetime.datetime(1900, 1, 1),
    "y2000": datetime.datetime(2000, 1, 1),
}
TAI_EPOCH = datetime.datetime(1958, 1, 1)

# UTC days at whose start TAI - UTC grew by one second (a second 23:59:60
# inserted at the end of the day before).
LEAP_DAYS = [
    (1972, 7, 1), (1973, 1, 1), (1974, 1, 1), (1975, 1, 1), (1976, 1, 1),
    (1977, 1, 1), (1978, 1, 1), (1979, 1, 1), (1980, 1, 1), (1981, 7, 1),
    (1982, 7, 1), (1983, 7, 1), (1985, 7, 1), (1988, 1, 1), (1990, 1, 1),
    (1991, 1, 1), (1992, 7, 1), (1993, 7, 1), (1994, 7, 1), (1996, 1, 1),
    (1997, 7, 1), (1999, 1, 1), (2006, 1, 1), (2009, 1, 1), (2012, 7, 1),
    (2015, 7, 1), (2017, 1, 1),
]


def uniform_seconds(when):
    """Seconds from the TAI epoch to `when`, counting 86400 a day."""
    delta = when - TAI_EPOCH
    return delta.days * 86400 + delta.seconds


def tai_to_utc(tai):
    assert tai >= uniform_seconds(datetime.datetime(1972, 1, 1)) + 10
    offset = 10
    for y, m, d in LEAP_DAYS:
        start = uniform_seconds(datetime.datetime(y, m, d)) + offset + 1
        if tai >= start:
            offset += 1
        elif tai == start - 1:
            # The inserted second: 23:59:60 of the day before.
            before = TAI_EPOCH + datetime.timedelta(seconds=tai - offset - 1)
            return before, 60
        else:
            break
    when = TAI_EPOCH + datetime.timedelta(seconds=tai - offset)
    return when, when.second


def leap_offset(utc):
    """TAI - UTC in force at the UTC instant `utc` (from 1972)."""
    return 10 + sum(1 for y, m, d in LEAP_DAYS if datetime.datetime(y, m, d) <= utc)


def civil(fields):
    epoch = fields[0]
    y, mo, d, h, mi, s, offset = (int(f) for f in fields[1:8])
    fraction = fields[8]
    if s == 60:
        assert epoch == "tai" and offset == 0
        after = datetime.datetime(y, mo, d, h, mi, 59) + datetime.timedelta(seconds=1)
        count = uniform_seconds(after) + leap_offset(after) - 1
        text = "%04d-%02d-%02dT%02d:%02d:60" % (y, mo, d, h, mi)
    else:
        utc = datetime.datetime(y, mo, d, h, mi, s) - datetime.timedelta(minutes=offset)
        if epoch == "tai":
            count = uniform_seconds(utc) + leap_offset(utc)
        else:
            delta = utc - EPOCHS[epoch]
            count = delta.days * 86400 + delta.seconds
        text = utc.strftime("%Y-%m-%dT%H:%M:%S")
        text = "%04d%s" % (utc.year, text[text.index("-"):])
    return str(count) if fraction == "-" else "%s.%sZ" % (text, fraction)


def main():
    for line in sys.stdin:
        if line.startswith("civil "):
            print(civil(line.split()[1:]))
            continue
        epoch, seconds, fraction = line.split()
        seconds = int(seconds)
        if epoch == "tai":
            when, second = tai_to_utc(seconds)
        else:
            when = EPOCHS[epoch] + datetime.timedelta(seconds=seconds)
            second = when.second
        print("%04d-%02d-%02dT%02d:%02d:%02d.%sZ" % (when.year, when.month, when.day, when.hour, when.minute,
                                                       second, fraction))


if __name__ == "__main__":
    main()
