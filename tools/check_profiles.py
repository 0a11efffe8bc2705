#!/usr/bin/env python3
"""Check the unit-profile tables in data/profiles/.

Verifies the order and uniqueness of every table, recomputes each atom's
exact SI factor and dimensions from its target, checks the reverse rows
against the atoms, and that the telling rows read as expected.  Prints the
row counts.  Exit status 1 on any failure.

    tools/check_profiles.py [data/profiles]
"""
import os
import sys
from fractions import Fraction as Fr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unit_model as U  # noqa: E402

PROFILES = ("ucum", "unece", "qudt", "qudt-qk", "udunits", "om", "cf")
ALGEBRAIC = ("ucum", "udunits")

# (namespace, code) -> expected target ('#id' for an opaque id), metric or None.
NAMED_ATOMS = {
    ("ucum", "m"): ("m", True), ("ucum", "l"): ("L", True),
    ("ucum", "u"): ("Da", True), ("ucum", "Cel"): ("°C", None),
    ("ucum", "[degF]"): ("°F", None), ("ucum", "[in_i'H2O]"): ("in·mH2O/m", None),
    ("ucum", "[IU]"): ("#200000", None), ("ucum", "[iU]"): ("#200000", None),
    ("ucum", "m[Hg]"): ("k~mmHg", True),
    ("unece", "A11"): ("\u212b", None), ("unece", "Z9"): ("n~mol", None),
    ("unece", "WA"): ("W/k~g", None),
    ("qudt", "KiloCAL-PER-CentiM-SEC-DEG_C"): ("k~cal/(c~m·s·K)", None),
    ("qudt-qk", "Work"): ("J", None), ("qudt-qk", "Mass"): ("k~g", None),
    ("udunits", "potential_vorticity_units"): ("m~m^2·K/s·k~g", None),
    ("om", "rhe"): ("P^-1", None), ("om", "ohm"): ("\u2126", None),
    ("cf", "air_temperature"): ("K", None), ("cf", "latitude"): ("°", None),
}
NAMED_UNSUPPORTED = {
    "ucum": ["10*", "10^", "[pi]", "B[W]"], "unece": ["R1"], "qudt": ["CCY_USD"],
    "udunits": ["pi", "π"], "om": ["euro"], "cf": ["region", "source"],
}
# (namespace, kelpix symbol, decade, iec) -> code
NAMED_REVERSE = {
    ("ucum", "A", 0, 0): "A", ("ucum", "\u212b", 0, 0): "Ao",
    ("ucum", "arcmin", 0, 0): "'", ("ucum", "arcsec", 0, 0): "''",
    ("ucum", "au", 0, 0): "AU",
    ("unece", "A", -12, 0): "C70", ("unece", "A", -9, 0): "C39",
    ("unece", "A", -6, 0): "B84", ("unece", "A", -3, 0): "4K",
    ("unece", "A", 0, 0): "AMP", ("unece", "A", 3, 0): "B22",
    ("qudt", "A", -18, 0): "AttoA", ("qudt-qk", "A", 0, 0): "ElectricCurrent",
    ("qudt-qk", "ΔK", 0, 0): "TemperatureDifference",
    ("udunits", "apostilb", 0, 0): "blondel", ("om", "A", -24, 0): "yoctoampere",
}

errors = []


def fail(msg):
    errors.append(msg)


def read(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if line.startswith("#"):
                continue
            rows.append((n, line.rstrip("\n").split("\t")))
    return rows


def sort_key(code):
    b = code.encode("utf-8")
    return (-len(b), b)


def parse_target(text):
    """Terms of a target as the extractor writes it."""
    if text == "no_unit":
        return []
    terms = []
    sign = 1
    i = 0
    parts = []
    cur = ""
    depth = 0
    for ch in text:
        if ch in "·/" and depth == 0:
            parts.append(cur)
            parts.append(ch)
            cur = ""
        elif ch in "()":
            depth += 1 if ch == "(" else -1
            if depth == 0 and ch == ")":
                pass
            cur += ch
        else:
            cur += ch
    parts.append(cur)
    for p in parts:
        if p == "·":
            continue
        if p == "/":
            sign = -1
            continue
        if p.startswith("("):
            for t in parse_target(p[1:-1]):
                terms.append(U.Term(t.unit, t.decade, -t.exp, t.iec))
            continue
        exp = 1
        if "^" in p:
            p, e = p.rsplit("^", 1)
            exp = int(e)
        dec, iec = 0, 0
        if "~" in p:
            pfx, p = p.split("~", 1)
            if pfx in U.IEC_PREFIX:
                iec = U.IEC_PREFIX[pfx]
            else:
                dec = U.SI_PREFIX[pfx][1]
        terms.append(U.Term(U.BY_SYM[p], dec, sign * exp, iec))
        i += 1
    return terms


def check_sorted_unique(ns, what, codes):
    keys = [sort_key(c) for c in codes]
    if keys != sorted(keys):
        fail("%s %s: not sorted by length (longest first) and bytes" % (ns, what))
    if len(set(codes)) != len(codes):
        fail("%s %s: duplicate codes" % (ns, what))
    for c in codes:
        if not c or len(c.encode()) > 255 or "\t" in c:
            fail("%s %s: bad code %r" % (ns, what, c))


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "profiles")
    for ns in PROFILES:
        atoms = read(os.path.join(d, ns + "-atoms.tsv"))
        unsup = read(os.path.join(d, ns + "-unsupported.tsv"))
        rev = read(os.path.join(d, ns + "-reverse.tsv"))
        acodes = [r[0] for _, r in atoms]
        ucodes = [r[0] for _, r in unsup]
        check_sorted_unique(ns, "atoms", acodes)
        check_sorted_unique(ns, "unsupported", ucodes)
        both = set(acodes) & set(ucodes)
        if both:
            fail("%s: codes both atom and unsupported: %s" % (ns, sorted(both)[:5]))
        by_code = {}
        for n, r in atoms:
            if len(r) != 7:
                fail("%s atoms line %d: %d columns" % (ns, n, len(r)))
                continue
            code, target, opaque, metric, factor, dims, origin = r
            by_code[code] = r
            if metric not in ("0", "1") or origin not in ("=", "~", "!", "s"):
                fail("%s %s: bad metric or origin" % (ns, code))
            if metric == "1" and ns not in ALGEBRAIC:
                fail("%s %s: metric atom in a flat profile" % (ns, code))
            if target == "-":
                op = int(opaque)
                lo, hi = (200000, 200039) if ns == "ucum" else (300000, 300024) if ns == "unece" else (1, 0)
                if not lo <= op <= hi:
                    fail("%s %s: opaque id %d outside the profile's range" % (ns, code, op))
                continue
            if opaque != "0":
                fail("%s %s: target and opaque id" % (ns, code))
            try:
                terms = parse_target(target)
            except (KeyError, ValueError, IndexError) as e:
                fail("%s %s: target %r does not read: %s" % (ns, code, target, e))
                continue
            v = U.terms_value(terms)
            if U.si_factor_text(v) != factor or U.si_dims_text(v) != dims:
                fail("%s %s: factor/dims %s %s differ from target %s" % (ns, code, factor, dims, target))
            for t in terms:
                if t.decade and not t.unit.prefix_ok(t.decade):
                    fail("%s %s: prefix not allowed in %s" % (ns, code, target))
                if t.unit.affine and len(terms) != 1:
                    fail("%s %s: temperature scale inside a product" % (ns, code))
        seen = set()
        for n, r in rev:
            base, sym, code, dec, metric, iec = r
            key = (int(base), int(dec), int(iec))
            if key in seen:
                fail("%s reverse: two rows for %s" % (ns, key))
            seen.add(key)
            a = by_code.get(code)
            if a is None:
                fail("%s reverse: %s is not an atom" % (ns, code))
                continue
            terms = parse_target(a[1])
            if len(terms) != 1 or terms[0].exp != 1 or terms[0].unit.id != int(base) \
                    or terms[0].decade != int(dec) or terms[0].iec != int(iec) \
                    or U.BY_SYM[sym].id != int(base) or a[3] != metric:
                fail("%s reverse: %s does not stand for %s at decade %s" % (ns, code, sym, dec))
        for (pns, code), (target, metric) in NAMED_ATOMS.items():
            if pns != ns:
                continue
            a = by_code.get(code)
            want = target[1:] if target.startswith("#") else target
            got = None if a is None else (a[2] if a[1] == "-" else a[1])
            if got != want:
                fail("%s %s: target %s, expected %s" % (ns, code, got, want))
            elif metric is not None and (a[3] == "1") != metric:
                fail("%s %s: metric flag" % (ns, code))
        for code in NAMED_UNSUPPORTED.get(ns, ()):
            if code not in ucodes:
                fail("%s %s: expected among the unsupported codes" % (ns, code))
        revmap = {(r[1], int(r[3]), int(r[5])): r[2] for _, r in rev}
        for (pns, sym, dec, iec), code in NAMED_REVERSE.items():
            if pns == ns and revmap.get((sym, dec, iec)) != code:
                fail("%s reverse %s %d: %s, expected %s" % (ns, sym, dec, revmap.get((sym, dec, iec)), code))
        if ns == "cf" and rev:
            fail("cf: reverse table must be empty")
        print("%-8s atoms %5d  unsupported %4d  reverse %4d" % (ns, len(atoms), len(unsup), len(rev)))
    pf = read(os.path.join(d, "prefixes.tsv"))
    for ns, n in (("ucum", 20), ("udunits", 41)):
        rows = [r for _, r in pf if r[0] == ns]
        if len(rows) != n:
            fail("prefixes %s: %d rows, expected %d" % (ns, len(rows), n))
        check_sorted_unique(ns, "prefixes", [r[1] for r in rows])
    for e in errors:
        print("FAIL:", e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
