#!/usr/bin/env python3
"""Generates the SI conversion tables of libklpx from data/units.

Usage: gen_si_table.py DATA_DIR OUT_CPP

Reads data/units/si_conversion.tsv (and base_units.tsv to check the symbols)
and writes:
  - si_conv_table: one conversion row per unit index (330 rows: the
    dimensionless base, the named units, the UCUM arbitrary units and the
    UN/ECE count codes). Each double is the one nearest the exact factor;
    factors with a power of pi are computed from pi to 400 digits and the
    rounding is checked against an interval around the true value.
  - klpi_kind_table: the quantity kind of the units that have one.
  - the exact factor of every row as a sign and a product of prime powers
    (klpi_si_primes, klpi_si_prime_terms, klpi_si_exact_rows), so that the
    library can decide exactly whether a product of factors is a power of ten
    without big-integer arithmetic.
  - klpi_pow10_table: 10^n for -400 <= n <= 400 as a 64-bit mantissa
    truncated towards zero, a flag for a nonzero remainder and a binary
    exponent, from which the library rounds powers of ten correctly.
The script stops with a message on the first inconsistency in the data.
"""

import re
import sys
from fractions import Fraction
from math import gcd
from pathlib import Path

NAMED_FIRST = 100000
NAMED_COUNT = 264
UCUM_COUNT = 40
UNECE_COUNT = 25
ROW_COUNT = 1 + NAMED_COUNT + UCUM_COUNT + UNECE_COUNT

DIMS = ("m", "kg", "s", "A", "K", "mol", "cd")
# Quantity-kind slots and the weight a unit adds to its slot.
KINDS = {
    "bit": (0, 1), "byte": (1, 1), "angle": (2, 1), "angle^2": (2, 2),
    "neper": (3, 1), "decibel": (4, 1), "pH": (5, 1), "NTU": (6, 1),
    "FNU": (7, 1), "FTU": (8, 1), "FAU": (9, 1), "JTU": (10, 1),
    "PSU": (11, 1), "interval": (12, 1),
}
KIND_ROWS = 28
POW10_MIN, POW10_MAX = -400, 400

ESCAPE_RE = re.compile(r"\\u\{([0-9A-Fa-f]{4,6})\}")
NUMBER_RE = re.compile(r"-?(\d+(\.\d+)?([eE][-+]?\d+)?|\d+/\d+)")


class DataError(Exception):
    pass


def read_rows(path, ncols):
    rows = []
    text = path.read_bytes().decode("utf-8", errors="strict")
    for lineno, line in enumerate(text.split("\n"), 1):
        if not line or line.startswith("#"):
            continue
        cols = line.split("\t")
        if len(cols) != ncols and not (ncols == 4 and len(cols) >= 4):
            raise DataError(f"{path.name}:{lineno}: expected {ncols} columns, got {len(cols)}")
        rows.append((f"{path.name}:{lineno}", cols))
    return rows


def parse_number(text, where):
    if not NUMBER_RE.fullmatch(text):
        raise DataError(f"{where}: not a decimal or fraction: {text!r}")
    value = Fraction(text)
    if value == 0:
        raise DataError(f"{where}: zero factor")
    return value


def parse_dims(text, where):
    dims = [0] * len(DIMS)
    if text == "1":
        return dims
    for tok in text.split(" "):
        name, _, exp = tok.partition("^")
        if name not in DIMS:
            raise DataError(f"{where}: unknown dimension {name!r}")
        dims[DIMS.index(name)] += int(exp) if exp else 1
    return dims


def machin_pi(digits):
    """pi * 10^digits, within a few units, by Machin's formula."""
    scale = 10 ** (digits + 10)

    def arctan_inv(x):
        total, term, k, sign = 0, scale // x, 1, 1
        x2 = x * x
        while term:
            total += sign * (term // k)
            term //= x2
            k += 2
            sign = -sign
        return total

    return (16 * arctan_inv(5) - 4 * arctan_inv(239)) // 10 ** 10


PI_DIGITS = 400
_pi_scaled = machin_pi(PI_DIGITS)
PI_LO = Fraction(_pi_scaled - 10, 10 ** PI_DIGITS)
PI_HI = Fraction(_pi_scaled + 10, 10 ** PI_DIGITS)


def nearest_double(value, where):
    """The double nearest an exact Fraction (Python rounds int/int exactly)."""
    d = value.numerator / value.denominator
    if d == 0 or d != d or abs(d) == float("inf"):
        raise DataError(f"{where}: factor outside the double range")
    return d


def nearest_double_pi(coef, power, where):
    """The double nearest coef * pi^power; both ends of an interval around
    pi must round to the same double, else more digits of pi are needed."""
    lo = coef * PI_LO ** power
    hi = coef * PI_HI ** power
    a, b = nearest_double(lo, where), nearest_double(hi, where)
    if a != b:
        raise DataError(f"{where}: pi to {PI_DIGITS} digits does not decide the rounding")
    return a


def is_probable_prime(n):
    if n < 2:
        return False
    small = (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37)
    for p in small:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in small:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def pollard_rho(n):
    if n % 2 == 0:
        return 2
    c = 1
    while True:
        x = y = 2
        d = 1
        while d == 1:
            x = (x * x + c) % n
            y = (y * y + c) % n
            y = (y * y + c) % n
            d = gcd(abs(x - y), n)
        if d != n:
            return d
        c += 1


def factorise(n, out):
    """Adds the prime factorisation of n > 0 to the dict out."""
    if n == 1:
        return
    for p in (2, 3, 5, 7, 11, 13):
        while n % p == 0:
            out[p] = out.get(p, 0) + 1
            n //= p
    stack = [n] if n > 1 else []
    while stack:
        m = stack.pop()
        if is_probable_prime(m):
            out[m] = out.get(m, 0) + 1
        else:
            d = pollard_rho(m)
            stack += [d, m // d]


def prime_terms(value):
    terms = {}
    factorise(value.numerator if value > 0 else -value.numerator, terms)
    den = {}
    factorise(value.denominator, den)
    for p, e in den.items():
        terms[p] = terms.get(p, 0) - e
    return {p: e for p, e in terms.items() if e}


def c_str(s):
    return '"' + s + '"' if s is not None else "nullptr"


def c_double(d):
    if d == 0:
        return "0.0"
    return d.hex()


def load(data):
    symbols = {}
    for where, cols in read_rows(data / "base_units.tsv", 4):
        symbols[int(cols[0])] = cols[1]
    rows = []
    for where, cols in read_rows(data / "si_conversion.tsv", 7):
        uid = int(cols[0])
        if uid != NAMED_FIRST + len(rows):
            raise DataError(f"{where}: id {uid} out of sequence")
        if symbols.get(uid) != cols[1]:
            raise DataError(f"{where}: symbol {cols[1]!r} differs from base_units.tsv")
        inexact = cols[2].startswith("~")
        factor = parse_number(cols[2].lstrip("~"), where)
        pi = int(cols[3])
        if pi not in (-1, 0, 1):
            raise DataError(f"{where}: pi power {pi}")
        if inexact and pi:
            raise DataError(f"{where}: a pi factor is exact by its coefficient")
        dims = parse_dims(cols[4], where)
        if cols[5] != "-" and cols[5] not in KINDS:
            raise DataError(f"{where}: unknown kind {cols[5]!r}")
        kind = cols[5] if cols[5] != "-" else None
        offset = parse_number(cols[6], where) if cols[6] != "-" else None
        if offset is not None and (pi or inexact or dims != [0, 0, 0, 0, 1, 0, 0]):
            raise DataError(f"{where}: only exact temperature scales carry an offset")
        rows.append(dict(id=uid, factor=factor, inexact=inexact, pi=pi, dims=dims,
                         kind=kind, offset=offset, where=where))
    if len(rows) != NAMED_COUNT:
        raise DataError(f"{len(rows)} named units, expected {NAMED_COUNT}")
    return rows


def unit_ids():
    ids = [0]
    ids += [NAMED_FIRST + i for i in range(NAMED_COUNT)]
    ids += [200000 + i for i in range(UCUM_COUNT)]
    ids += [300000 + i for i in range(UNECE_COUNT)]
    return ids


def pow10_row(n):
    """10^n as (mantissa, inexact, e2): value = mantissa * 2^(e2 - 64),
    mantissa of exactly 64 bits truncated towards zero."""
    v = Fraction(10) ** n
    e2 = v.numerator.bit_length() - v.denominator.bit_length()
    # Bring v / 2^e2 into [0.5, 1).
    while Fraction(2) ** e2 <= v:
        e2 += 1
    while Fraction(2) ** (e2 - 1) > v:
        e2 -= 1
    scaled = v / Fraction(2) ** (e2 - 64)
    mant = scaled.numerator // scaled.denominator
    assert 1 << 63 <= mant < 1 << 64
    return mant, mant != scaled, e2


def generate(rows):
    ids = unit_ids()
    named = {r["id"]: r for r in rows}
    conv_lines = []
    exact_lines = []
    primes = [2, 5]
    terms_pool = []
    kinds = []
    for uid in ids:
        r = named.get(uid)
        if r is None:
            r = dict(id=uid, factor=Fraction(1), inexact=False, pi=0, dims=[0] * 7,
                     kind=None, offset=None, where=f"id {uid}")
        where = r["where"]
        if r["pi"]:
            d = nearest_double_pi(r["factor"], r["pi"], where)
            stored = Fraction(repr(d))
            exact = False
            pi_num, pi_den = str(r["factor"].numerator), str(r["factor"].denominator)
        else:
            d = nearest_double(r["factor"], where)
            stored = r["factor"]
            exact = not r["inexact"]
            pi_num = pi_den = None
            if r["inexact"] and Fraction(repr(d)) != stored:
                raise DataError(f"{where}: an inexact factor must be the shortest decimal of its double")
        off = r["offset"] if r["offset"] is not None else Fraction(0)
        dims = ", ".join(str(x) for x in r["dims"])
        conv_lines.append(
            f"    {{{uid}u, {c_double(d)}, {{{dims}}}, {'true' if r['offset'] is not None else 'false'}, "
            f"{c_double(nearest_double(off, where) if off else 0.0)}, "
            f"{c_str(str(stored.numerator))}, {c_str(str(stored.denominator))}, "
            f"{c_str(str(off.numerator))}, {c_str(str(off.denominator))}, "
            f"{'true' if exact else 'false'}, {c_str(pi_num)}, {c_str(pi_den)}, {r['pi']}}},")
        # Exact factor as sign and prime powers; a factor known only as a
        # decimal approximation has none.
        first = len(terms_pool)
        known = not r["inexact"]
        if known:
            for p, e in sorted(prime_terms(r["factor"]).items()):
                if p not in primes:
                    primes.append(p)
                if not -128 <= e <= 127:
                    raise DataError(f"{where}: prime exponent {e}")
                terms_pool.append((primes.index(p), e))
        count = len(terms_pool) - first
        sign = -1 if r["factor"] < 0 else 1
        exact_lines.append(f"    {{{first}u, {count}u, {sign}, {'true' if known else 'false'}}},")
        if r["kind"]:
            slot, weight = KINDS[r["kind"]]
            kinds.append((slot, uid, weight))
    if len(kinds) != KIND_ROWS:
        raise DataError(f"{len(kinds)} units with a kind, expected {KIND_ROWS}")
    if len(primes) > 0xFFFF or len(terms_pool) > 0xFFFF:
        raise DataError("exact factor tables too large")
    kinds.sort()

    out = [
        "// Generated by tools/gen_si_table.py from data/units/si_conversion.tsv. Do not edit.",
        '#include "klp_si_units_impl.h"',
        "",
        f"const klp_si_conv_entry_t si_conv_table[{len(ids)}] = {{",
        *conv_lines,
        "};",
        "",
        f"const klpi_kind_entry_t klpi_kind_table[{len(kinds)}] = {{",
        *[f"    {{{uid}u, {slot}u, {weight}}}," for slot, uid, weight in kinds],
        "};",
        "",
        f"const uint64_t klpi_si_primes[{len(primes)}] = {{",
        *[f"    {p}u," for p in primes],
        "};",
        "",
        f"const klpi_prime_term_t klpi_si_prime_terms[{max(len(terms_pool), 1)}] = {{",
        *[f"    {{{i}u, {e}}}," for i, e in terms_pool],
        "};",
        "",
        f"const klpi_exact_row_t klpi_si_exact_rows[{len(ids)}] = {{",
        *exact_lines,
        "};",
        "",
        f"const klpi_pow10_t klpi_pow10_table[{POW10_MAX - POW10_MIN + 1}] = {{",
    ]
    for n in range(POW10_MIN, POW10_MAX + 1):
        mant, inexact, e2 = pow10_row(n)
        out.append(f"    {{0x{mant:016x}u, {'true' if inexact else 'false'}, {e2}}},")
    out.append("};")
    counts = [
        "",
        f"static_assert(sizeof si_conv_table / sizeof si_conv_table[0] == klpi_unit_index_count);",
        f"static_assert(sizeof klpi_kind_table / sizeof klpi_kind_table[0] == klpi_kind_row_count);",
        f"const uint32_t klpi_si_prime_count = {len(primes)};",
        f"static_assert({len(primes)} <= klpi_si_prime_slots);",
    ]
    out += counts
    return "\n".join(out) + "\n", len(primes)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        rows = load(Path(argv[1]))
        text, _nprimes = generate(rows)
    except (DataError, ValueError) as e:
        print(f"gen_si_table.py: {e}", file=sys.stderr)
        return 1
    Path(argv[2]).write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
