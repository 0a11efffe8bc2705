#!/usr/bin/env python3
"""Extract the unit-profile tables from the published unit vocabularies.

Reads the vocabulary source files (UCUM, UN/ECE Recommendation 20, QUDT
units and quantity kinds, UDUNITS-2, OM, CF standard names) and writes
the compact tables in data/profiles/ that the build turns into C++.

    tools/extract_profiles.py --vocab DIR [--out data/profiles]

Every atom's target is an exact equivalent in kelpix's own unit syntax,
found from the vocabulary's definition of the code; a code without one
goes to the unsupported table.  The run is by hand: a fresh clone has the
generated tables but not the vocabulary sources.
"""
import argparse
import csv
import decimal
import os
import re
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction as Fr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unit_model as U  # noqa: E402

decimal.getcontext().prec = 60
PI = decimal.Decimal("3.14159265358979323846264338327950288419716939937510582097494459")


def dec_value(v):
    """Decimal approximation (60 digits) of an exact value's factor."""
    d = decimal.Decimal(v.r.numerator) / decimal.Decimal(v.r.denominator)
    return d * PI ** v.pi if v.pi else d


def rounds_to(v, text):
    """The decimal text is v rounded or cut to the digits the text shows
    (at least three), or agrees with v to better than 5e-7 (factors that
    quote an older measurement of a defined unit)."""
    digits = re.sub(r"[eE].*$", "", text).replace(".", "").replace("-", "").lstrip("0")
    n = len(digits)
    if n < 3:
        return False
    x = dec_value(v)
    want = decimal.Decimal(text)
    if x == 0 or want == 0:
        return False
    q = decimal.Decimal(1).scaleb(x.copy_abs().adjusted() - n + 1)
    for mode in (decimal.ROUND_HALF_EVEN, decimal.ROUND_DOWN):
        try:
            if x.quantize(q, rounding=mode) == want:
                return True
        except decimal.InvalidOperation:
            return False
    return n >= 6 and abs(x - want) <= abs(x) * decimal.Decimal("5e-7")


def sort_key(code):
    b = code.encode("utf-8")
    return (-len(b), b)


class Row:
    __slots__ = ("code", "kind", "terms", "opaque", "metric", "origin", "why",
                 "value")

    def __init__(self, code):
        self.code = code
        self.kind = None      # "atom" or "unsup"
        self.terms = None
        self.opaque = 0
        self.metric = False
        self.origin = ""
        self.why = ""
        self.value = None


def merge(terms):
    """Combine terms of the same unit and decade; drop cancelled ones."""
    out = []
    for t in terms:
        if t.iec:
            out.append(t)
            continue
        for i, o in enumerate(out):
            if o.unit is t.unit and o.decade == t.decade and not o.iec:
                out[i] = U.Term(o.unit, o.decade, o.exp + t.exp)
                break
        else:
            out.append(U.Term(t.unit, t.decade, t.exp))
    return [t for t in out if t.exp]


def keep_prefixes(terms, n):
    """Terms as written, the power of ten n absorbed where it fits."""
    terms = merge(terms)
    if not terms:
        return None
    return U.absorb(terms, n)


def write_rows(out, ns, rows, notes):
    atoms = sorted((r for r in rows if r.kind == "atom"), key=lambda r: sort_key(r.code))
    unsup = sorted((r for r in rows if r.kind == "unsup"), key=lambda r: sort_key(r.code))
    with open(os.path.join(out, ns + "-atoms.tsv"), "w", encoding="utf-8") as f:
        f.write("# code\ttarget\topaque\tmetric\tfactor\tdims\torigin\n")
        for r in atoms:
            if r.opaque:
                f.write("%s\t-\t%d\t%d\t1/1\t0,0,0,0,0,0,0\t=\n" % (r.code, r.opaque, r.metric))
                continue
            tv = U.terms_value(r.terms)
            f.write("%s\t%s\t0\t%d\t%s\t%s\t%s\n" % (
                r.code, U.format_terms(r.terms, PAREN.get(ns, False)), r.metric,
                U.si_factor_text(tv), U.si_dims_text(tv), r.origin))
    with open(os.path.join(out, ns + "-unsupported.tsv"), "w", encoding="utf-8") as f:
        f.write("# code\treason\n")
        for r in unsup:
            f.write("%s\t%s\n" % (r.code, r.why))
    return atoms, unsup


PAREN = {"qudt": True}


# ---------------------------------------------------------------- helpers

def sysv(text):
    """Value of a kelpix unit text built from named units (for anchors)."""
    terms = parse_native(text)
    return U.terms_value(terms)


def parse_native(text):
    """Terms of a simple kelpix unit text: 'k~g·m/s^2' (no groups)."""
    terms = []
    sign = 1
    for part in re.split(r"(·|/)", text):
        if part == "·":
            continue
        if part == "/":
            sign = -1
            continue
        m = re.fullmatch(r"(?:([a-zA-Zµ]+)~)?(.+?)(?:\^(-?\d+))?", part)
        pfx, sym, e = m.group(1), m.group(2), int(m.group(3) or 1)
        dec = U.SI_PREFIX[pfx][1] if pfx else 0
        terms.append(U.Term(U.BY_SYM[sym], dec, sign * e))
    return terms


def close_lone(v, names=(), rel=decimal.Decimal("1e-6")):
    """A single named unit whose exact value lies within rel of v: for
    vocabularies that define a unit by a rounded decimal."""
    if v.r <= 0 or v.offset:
        return None
    x = dec_value(v)
    best = None
    for u in U.UNITS:
        if u.affine or not u.exact or u.policy == 3:
            continue
        for e in (1, -1, 2, -2, 3, -3):
            uv = u.value ** e
            if uv.dims != v.dims:
                continue
            y = dec_value(uv)
            ratio = x / y
            n = int(ratio.adjusted())
            for k in (n, n + 1):
                if k % e:
                    continue
                if abs(ratio - decimal.Decimal(10) ** k) > (decimal.Decimal(10) ** k) * rel:
                    continue
                t = U.absorb([U.Term(u, 0, e)], k)
                if t is None:
                    continue
                key = (1 if t[0].decade else 0, abs(e), u.sym not in names, u.id)
                if best is None or key < best[0]:
                    best = (key, t)
    return best[1] if best else None


class Resolver:
    """Finds the kelpix target of a vocabulary value."""

    def __init__(self, order="id", blind=False):
        self.order = order
        self.blind = blind

    def solve(self, v, hint=None, factor_text=None, lone_interval=False, names=()):
        """(terms, origin) or (None, reason): a lone named unit, else the
        structure the vocabulary gives, else a lone unit with a prefix.

        v: the exact value of the code, or None when only a rounded
        factor_text is known (then hint must give the structure).
        hint: (terms, n): terms from the code's own definition and the
        power of ten written with them."""
        prefixed = None
        if v is not None:
            if v.r == 1 and not v.pi and not any(v.dims) and not v.offset:
                return [], "="
            t = U.lone(v, lone_interval, names)
            if t is not None and not t[0].decade:
                return t, "="
            prefixed = t
        if hint is not None:
            terms, n = hint
            t = keep_prefixes(terms, n)
            if t is not None:
                if self.order == "id":
                    t = sorted(t, key=lambda x: x.unit.id)
                tv = U.terms_value(t)
                if v is not None:
                    if tv.same(v):
                        return t, "="
                elif factor_text is not None and rounds_to(tv, factor_text):
                    return t, "~"
        if v is not None and prefixed is not None:
            return prefixed, "="
        if v is not None and self.blind:
            t = U.search(v)
            if t is not None:
                return t, "="
        return None, "no exact equivalent"


# ---------------------------------------------------------------- UCUM

UCUM_NS = "{http://unitsofmeasure.org/ucum-essence}"

UCUM_OPAQUE = ["[IU]", "[arb'U]", "[USP'U]", "[GPL'U]", "[MPL'U]", "[APL'U]",
               "[beth'U]", "[anti'Xa'U]", "[todd'U]", "[dye'U]", "[smgy'U]",
               "[bdsk'U]", "[ka'U]", "[knk'U]", "[mclg'U]", "[tb'U]",
               "[CCID_50]", "[TCID_50]", "[EID_50]", "[PFU]", "[FFU]", "[CFU]",
               "[BAU]", "[AU]", "[Amb'a'1'U]", "[PNU]", "[Lf]", "[D'ag'U]",
               "[FEU]", "[ELU]", "[EU]", "[hp_X]", "[hp_C]", "[hp_M]",
               "[hp_Q]", "[kp_X]", "[kp_C]", "[kp_M]", "[kp_Q]", "[IR]"]

# UCUM codes that stand directly for a kelpix unit.  The seven UCUM base
# units; the mole, which UCUM defines as a number; information units;
# the temperature scales and the level units UCUM defines by functions.
UCUM_ANCHOR = {
    "m": "m", "s": "s", "g": "g", "rad": "rad", "K": "K", "C": "A·s",
    "cd": "cd", "mol": "mol", "bit": "b", "By": "B", "Np": "Np",
    "B": "da~dB", "[pH]": "pH", "[NTU]": "NTU", "[FNU]": "FNU",
    "Cel": "°C", "[degF]": "°F", "[degRe]": "°Re",
}
# Targets that are kept although the UCUM definition rounds differently
# from kelpix's unit: the dalton and the metre of mercury.
UCUM_PINNED = {"u": "Da", "m[Hg]": "k~mmHg", "AU": "au"}
# Kelpix symbols for UCUM codes where several kelpix units have one value.
UCUM_NAMES = {"mho": ("S",), "RAD": ("Gy",), "REM": ("rem",), "st": ("m",)}


class Ucum:
    ns = "ucum"

    def __init__(self, path):
        root = ET.parse(path).getroot()
        self.version = root.get("version")
        self.date = root.get("revision-date")
        self.prefix = {}
        for p in root.iter(UCUM_NS + "prefix"):
            self.prefix[p.get("Code")] = Fr(p.find(UCUM_NS + "value").get("value"))
        self.units = {}
        self.order = []
        for b in root.iter(UCUM_NS + "base-unit"):
            self.units[b.get("Code")] = ("base", True, None, None)
            self.order.append(b.get("Code"))
        for u in root.iter(UCUM_NS + "unit"):
            v = u.find(UCUM_NS + "value")
            fn = v.find(UCUM_NS + "function")
            kind = "special" if u.get("isSpecial") == "yes" else (
                "arb" if u.get("isArbitrary") == "yes" else "unit")
            self.units[u.get("Code")] = (kind, u.get("isMetric") == "yes",
                                         v.get("Unit"), v.get("value"))
            self.order.append(u.get("Code"))
        self.values = {}
        self.targets = {}

    # A parsed expression is (numeric factor, [(atom, decade, exp)]).
    def parse(self, text):
        num = Fr(1)
        out = []
        i, sign, n = 0, 1, len(text)
        if text.startswith("/"):
            sign, i = -1, 1
        while i < n:
            if text[i] == "(":
                depth, j = 0, i
                while True:
                    depth += {"(": 1, ")": -1}.get(text[j], 0)
                    if depth == 0:
                        break
                    j += 1
                f, sub = self.parse(text[i + 1:j])
                num *= f ** sign
                out += [(a, d, e * sign) for a, d, e in sub]
                i = j + 1
            else:
                j, depth = i, 0
                while j < n and (depth or text[j] not in "./("):
                    depth += {"[": 1, "]": -1}.get(text[j], 0)
                    j += 1
                comp = re.sub(r"\{[^}]*\}", "", text[i:j])
                if comp:
                    f, atom = self.component(comp)
                    num *= f ** sign
                    if atom:
                        out.append((atom[0], atom[1], atom[2] * sign))
                i = j
            if i < n:
                sign = -1 if text[i] == "/" else 1
                i += 1
        return num, out

    def component(self, comp):
        if comp.isdigit():
            return Fr(int(comp)), None
        m = re.fullmatch(r"(.+?)([+-]?\d+)?", comp)
        name, e = m.group(1), int(m.group(2) or 1)
        if name in ("10*", "10^"):
            return Fr(10) ** e, None
        if name in self.units:
            return Fr(1), (name, 0, e)
        for p, pv in sorted(self.prefix.items(), key=lambda x: -len(x[0])):
            if name.startswith(p) and name[len(p):] in self.units:
                dec = pow10_exact(pv)
                return Fr(1), (name[len(p):], dec, e)
        raise ValueError("unknown UCUM unit " + comp)

    def value(self, code):
        if code in self.values:
            return self.values[code]
        self.values[code] = None
        kind, _, unit, val = self.units[code]
        v = None
        if code in UCUM_ANCHOR:
            v = sysv(UCUM_ANCHOR[code])
            v.offset = U.terms_value(parse_native(UCUM_ANCHOR[code])).offset
        elif code == "[pi]":
            v = U.Value(1, 1)
        elif code in ("10*", "10^"):
            v = U.Value(10)
        elif kind in ("unit",):
            f, atoms = self.parse(unit)
            v = U.Value(f * Fr(val))
            for a, d, e in atoms:
                av = self.value(a)
                if av is None:
                    v = None
                    break
                v = v * (av.scale(Fr(10) ** d) ** e)
        self.values[code] = v
        return v

    def target_terms(self, code, res):
        """Kelpix terms for a UCUM atom (None: none), memoised."""
        if code in self.targets:
            return self.targets[code]
        self.targets[code] = None
        v = self.value(code)
        t = None
        if code in UCUM_PINNED:
            t, origin = parse_native(UCUM_PINNED[code]), "!"
        elif v is not None:
            hint = None
            kind, _, unit, val = self.units[code]
            if kind == "unit" and code not in UCUM_ANCHOR:
                hint = self.hint(unit, val, res)
            t, origin = res.solve(v, hint, names=(code,) + UCUM_NAMES.get(code, ()))
        if t is not None:
            self.targets[code] = (t, origin)
        return self.targets[code]

    def hint(self, unit, val, res):
        f, atoms = self.parse(unit)
        f *= Fr(val)
        if f.numerator == 0:
            return None
        n = pow10_exact(f)
        if n is None:
            return None
        terms = []
        for a, d, e in atoms:
            tt = self.target_terms(a, res)
            if tt is None:
                return None
            sub = tt[0]
            if len(sub) == 1 and sub[0].exp == 1 and d and sub[0].decade + d in U.DECADE_PREFIX \
                    and sub[0].unit.prefix_ok(sub[0].decade + d):
                terms.append(U.Term(sub[0].unit, sub[0].decade + d, e))
                continue
            n += d * e
            terms += [U.Term(s.unit, s.decade, s.exp * e, s.iec) for s in sub]
        return terms, n

    def rows(self):
        res = Resolver(order="id")
        rows = []
        for code in self.order:
            r = Row(code)
            kind, metric, _, _ = self.units[code]
            r.metric = metric or kind == "base"
            if code in UCUM_OPAQUE or code == "[iU]":
                r.kind = "atom"
                r.opaque = 200000 + (0 if code == "[iU]" else UCUM_OPAQUE.index(code))
            else:
                tt = self.target_terms(code, res)
                if tt is None:
                    r.kind = "unsup"
                    if kind == "special" and code not in UCUM_ANCHOR:
                        r.why = "defined by a function"
                    elif code in ("10*", "10^", "[pi]"):
                        r.why = "a number"
                    elif self.value(code) is None:
                        r.why = "defined through an unsupported unit"
                    else:
                        r.why = "no exact equivalent"
                else:
                    r.kind = "atom"
                    r.terms, r.origin = tt
            rows.append(r)
        return rows


def pow10_exact(f):
    return U.pow10(Fr(f))


def reverse_rows(atoms, prefer=()):
    """One row per (base, decade, iec) among atoms that stand for a single
    prefixed unit: the shortest code wins, then the lowest bytes, unless
    a code is listed in prefer."""
    best = {}
    for r in atoms:
        if r.opaque or not r.terms or len(r.terms) != 1 or r.terms[0].exp != 1:
            continue
        t = r.terms[0]
        key = (t.unit.id, t.decade, t.iec)
        rank = (r.code not in prefer, len(r.code.encode()), r.code.encode())
        if key not in best or rank < best[key][0]:
            best[key] = (rank, r)
    out = []
    for key in sorted(best):
        r = best[key][1]
        out.append((key[0], r.terms[0].unit.sym, r.code, key[1], r.metric, key[2]))
    return out


def write_rev(out, ns, rev):
    with open(os.path.join(out, ns + "-reverse.tsv"), "w", encoding="utf-8") as f:
        f.write("# base\tsymbol\tcode\tdecade\tmetric\tiec\n")
        for base, sym, code, dec, metric, iec in rev:
            f.write("%d\t%s\t%s\t%d\t%d\t%d\n" % (base, sym, code, dec, metric, iec))


# ------------------------------------------------- symbol texts (UN/ECE, QUDT)

SUP = str.maketrans("⁰¹²³⁴⁵⁶⁷⁸⁹⁻⁺", "0123456789-+")

# Unit symbols as vocabularies write them -> kelpix symbol.
SYMBOL_MAP = {u.sym: u.sym for u in U.UNITS}
SYMBOL_MAP.update({
    "l": "L", "u": "Da", "″": "arcsec", "′": "arcmin", "'": "arcmin",
    '"': "arcsec", "Ω": "Ω", "ua": "au", "a": "yr", "y": "yr", "°R": "°Ra",
    "gal (US)": "gal", "gal (UK)": "gal_uk", "pt (US)": "pt", "pt (UK)": "pt_uk",
    "qt (US)": "qt", "qt (UK)": "qt_uk", "fl oz (US)": "fl_oz",
    "fl oz (UK)": "fl_oz_uk", "bbl (US)": "bbl", "gi (US)": "gi",
    "gi (UK)": "gi_uk", "bu (US)": "bsh", "bu (UK)": "bsh_uk", "pk (US)": "pk",
    "dry gal (US)": "gal_dry", "dry qt (US)": "qt_dry", "dry pt (US)": "pt_dry",
    "ton (US)": "tn_sh", "ton (UK)": "tn_l", "ton (US) shipping": None,
    "cwt (UK)": "cwt_l", "BtuIT": "Btu", "Btuth": "Btu_th", "calIT": "cal_IT",
    "calth": "cal", "cal15": "cal_15", "kcalIT": None, "mile": "mi",
    "lbf": "lbf", "kgf": "kgf", "ozf": None, "mil": "thou", "ft²": None,
    "g": "g", "t": "t", "bar": "bar", "rad": "rad", "°": "°", "µ": None,
    "dtex": None, "ch (US survey)": "chUS", "ft (US survey)": "ftUS",
    "mi (US survey)": "miUS", "acre": "ac", "ha": "ha", "mho": "S",
    "Btu": "Btu", "tex": "tex", "den": "den", "Np": "Np", "dB": "dB",
    "kn": "kn", "mph": "mph", "kph": "kph", "gr": "gr", "oz": "oz", "lb": "lb",
    "lbt": "lb_t", "ozt": "oz_t", "ozm": None, "dwt": "dwt", "ct": "ct",
    "cd": "cd", "sr": "sr", "bit": "b", "byte": "B", "Bd": "Bd",
    "b": "barn", "gon": "grad", "BHP": "hp", "barrel (US)": "bbl",
    "tr oz": "oz_t", "\u00c5": "\u212b", "Btu{IT}": "Btu", "Btu{th}": "Btu_th",
    "cal{IT}": "cal_IT", "cal{th}": "cal", "gal{UK}": "gal_uk", "gal{US}": "gal",
    "pt{US}": "pt", "qt{US}": "qt", "pt{UK}": "pt_uk", "qt{UK}": "qt_uk",
    "ton{short}": "tn_sh", "ton{long}": "tn_l", "lbm": "lb", "oz{US}": "fl_oz",
    "fl oz{US}": "fl_oz", "fl oz{UK}": "fl_oz_uk", "bbl{US}": "bbl", "day": "d",
    "yr": "yr", "mil": "thou", "gal{US Dry}": "gal_dry", "gal (US liq.)": "gal", "qt (US liq.)": "qt",
    "qt (UK liq.)": "qt_uk", "pt (US liq.)": "pt", "pt (UK liq.)": "pt_uk",
    "bu (US dry)": "bsh", "cup (US)": "cup", "tablespoon (US)": "tbsp",
    "teaspoon (US)": "tsp", "rd (US)": "rdUS", "cwt (US)": None,
    "fl oz (US liq.)": "fl_oz", "gi (US liq.)": "gi", "gi (UK liq.)": "gi_uk", "\u03a9": "\u2126", "\u2126": "\u2126", "Ohm": "\u2126",
})
_SYMBOLS = sorted((k for k, v in SYMBOL_MAP.items() if v), key=lambda k: -len(k))
_PREFIXES = sorted(U.SI_PREFIX, key=lambda k: -len(k))


def parse_symbol(text, temp_as_k=True):
    """Terms of a unit symbol text such as 'km/h', 'W/(m·K)', 'kW·h'.
    None when a part is not a known symbol."""
    text = text.replace("\xa0", " ").replace("º", "°").replace("μ", "µ").strip()
    text = text.split(" or ")[0].strip()
    text = re.sub(r"\s+\((?!US|UK)[^()]*\)$", "", text)
    if text.startswith("1/") or text.startswith("/"):
        inv = parse_symbol(text[text.index("/") + 1:], temp_as_k)
        return None if inv is None else [U.Term(t.unit, t.decade, -t.exp, t.iec) for t in inv]
    pos = [0]

    def expr():
        terms = []
        sign = 1
        while True:
            t = term()
            if t is None:
                return None
            terms += [U.Term(x.unit, x.decade, x.exp * sign, x.iec) for x in t]
            while pos[0] < len(text) and text[pos[0]] == " ":
                pos[0] += 1
            if pos[0] >= len(text) or text[pos[0]] == ")":
                return terms
            c = text[pos[0]]
            if c == "/":
                sign = -1
                pos[0] += 1
            elif c in "·.×x*⋅":
                pos[0] += 1
            else:
                pass  # a blank separates terms
            while pos[0] < len(text) and text[pos[0]] == " ":
                pos[0] += 1

    def term():
        if pos[0] < len(text) and text[pos[0]] == "(":
            pos[0] += 1
            inner = expr()
            if inner is None or pos[0] >= len(text) or text[pos[0]] != ")":
                return None
            pos[0] += 1
            e = exponent()
            return [U.Term(x.unit, x.decade, x.exp * e, x.iec) for x in inner]
        rest = text[pos[0]:]
        for ipfx, k in U.IEC_PREFIX.items():
            for s in ("bit", "b", "B", "byte"):
                if rest.startswith(ipfx + s):
                    nxt = rest[len(ipfx + s):len(ipfx + s) + 1]
                    if nxt and nxt.isalpha():
                        continue
                    pos[0] += len(ipfx + s)
                    e = exponent()
                    unit = U.BY_SYM["b" if s in ("bit", "b") else "B"]
                    return [U.Term(unit, 0, e, k)]
        for pfx in [""] + _PREFIXES + ["µ"]:
            p2, pfx = pfx, ("u" if pfx == "µ" else pfx)
            if not rest.startswith(p2):
                continue
            r2 = rest[len(p2):]
            for s in _SYMBOLS:
                if r2.startswith(s):
                    nxt = r2[len(s):len(s) + 1]
                    if nxt and (nxt.isalpha() or nxt == "_") and nxt not in "x":
                        continue
                    unit = U.BY_SYM[SYMBOL_MAP[s]]
                    dec = U.SI_PREFIX[pfx][1] if pfx else 0
                    if dec and not unit.prefix_ok(dec):
                        continue
                    pos[0] += len(p2) + len(s)
                    e = exponent()
                    if unit.affine and temp_as_k:
                        unit = U.BY_SYM["K"] if unit.sym == "°C" else U.BY_SYM["Δ°F"] \
                            if unit.sym == "°F" else unit
                    return [U.Term(unit, dec, e)]
            if pfx == "":
                continue
        return None

    def exponent():
        m = re.match(r"(\^?[-+]?\d+|[⁻⁺]?[⁰¹²³⁴⁵⁶⁷⁸⁹]+)", text[pos[0]:])
        if not m:
            return 1
        pos[0] += len(m.group(0))
        return int(m.group(0).lstrip("^").translate(SUP))

    try:
        t = expr()
    except (KeyError, ValueError):
        return None
    if t is None or pos[0] != len(text):
        return None
    return t


def parse_factor(text):
    """UN/ECE conversion factor -> (number text, exact number, unit terms)."""
    s = text.replace("\xa0", " ").replace("º", "°").strip()
    s = re.sub(r"(^|[x×]\s*)10([⁻⁺]?[⁰¹²³⁴⁵⁶⁷⁸⁹]+)",
               lambda m: m.group(1) + "E" + m.group(2).translate(SUP), s)
    s = re.sub(r"(^|[x×]\s*)10(-\d+)(?=\s)", lambda m: m.group(1) + "E" + m.group(2), s)
    m = re.match(r"^([0-9][0-9 ,]*(?:/[0-9]+)?)?\s*(?:[x×]\s*)?(?:E([-+]?\d+))?\s*(?:[x×]\s*)?(.*)$", s)
    if not m:
        return None
    mant = (m.group(1) or "").replace(" ", "").replace(",", ".") or "1"
    exp = m.group(2)
    e = int(exp) if exp else 0
    try:
        num = U.parse_num(mant) * Fr(10) ** e
    except (ValueError, ZeroDivisionError):
        return None
    unit_text = m.group(3).strip()
    if "/" in mant:
        ntext = None
    else:
        ntext = mant + ("e%d" % e if e else "")
    if not unit_text or unit_text == "1":
        return ntext, num, []
    terms = parse_symbol(unit_text, temp_as_k=True)
    if terms is None:
        return None
    return ntext, num, terms


def fix_temperature(terms):
    """A lone temperature scale stays one; inside a product it is read as
    its interval (kelvin, or the Fahrenheit degree)."""
    if terms is None:
        return None
    if len(terms) == 1 and terms[0].exp == 1 and terms[0].decade == 0:
        return terms
    out = []
    for t in terms:
        if t.unit.affine:
            if t.unit.sym == "°C":
                t = U.Term(U.BY_SYM["K"], t.decade, t.exp)
            elif t.unit.sym == "°F":
                t = U.Term(U.BY_SYM["Δ°F"], t.decade, t.exp)
            else:
                return None
        out.append(t)
    return out


def match_factor(terms, num, fterms, ntext):
    """'=' when the terms are exactly num * fterms, '~' when num is their
    value rounded to the digits written, else None."""
    tv = U.terms_value(terms)
    fv = U.terms_value(fterms) if fterms else U.Value(1)
    if tv.dims != fv.dims:
        return None
    ratio = U.Value(tv.r / fv.r, tv.pi - fv.pi)
    if ratio.pi == 0 and ratio.r == num:
        return "="
    if ntext and rounds_to(ratio, ntext):
        return "~"
    return None


UNECE_OPAQUE = ["C62", "H87", "NAR", "NPR", "SET", "XBG", "XBA", "XBO", "XBX",
                "XBH", "XCA", "XCT", "XCS", "XCN", "XCR", "XDR", "XPK", "XPA",
                "XPX", "XRL", "XRO", "XSK", "XST", "XTU", "XVI"]


class Unece:
    ns = "unece"

    def __init__(self, path):
        rows = list(csv.reader(open(path, encoding="utf-8")))
        self.codes = []
        for r in rows[1:]:
            status, code, name, _desc, level, symbol, factor = r[:7]
            level = level.split("\n")[0]
            if code in UNECE_OPAQUE:
                self.codes.append((code, name, symbol, factor, _desc))
                continue
            if status in ("X", "D"):
                continue
            if level[:1] in "12" or factor.strip() or symbol.strip():
                self.codes.append((code, name, symbol, factor, _desc))
        have = {c[0] for c in self.codes}
        for c in UNECE_OPAQUE:
            if c not in have:
                self.codes.append((c, "", "", "", ""))

    def rows(self):
        out = []
        for code, name, symbol, factor, desc in self.codes:
            r = Row(code)
            if code in UNECE_OPAQUE:
                r.kind, r.opaque = "atom", 300000 + UNECE_OPAQUE.index(code)
                out.append(r)
                continue
            if desc.startswith("A unit of count"):
                r.kind, r.why = "unsup", "a count"
                out.append(r)
                continue
            terms = fix_temperature(parse_symbol(symbol, temp_as_k=False)) if symbol else None
            pf = parse_factor(factor) if factor.strip() else None
            origin = None
            if terms:
                if not factor.strip():
                    origin = "s"
                elif pf is not None:
                    origin = match_factor(terms, pf[1], pf[2], pf[0])
            if origin is None and pf is not None and pf[2] is not None:
                fv = U.terms_value(pf[2]).scale(pf[1]) if pf[2] else U.Value(pf[1])
                t = U.lone(fv, names=(symbol,))
                if t is not None:
                    terms, origin = t, "="
            if origin is None:
                r.kind = "unsup"
                r.why = "no exact equivalent" if pf else "no conversion factor"
            else:
                r.kind, r.terms, r.origin = "atom", terms, origin
            out.append(r)
        return out


# ---------------------------------------------------------------- QUDT

def ttl_blocks(path, prefix):
    """Subject name -> text of its block, for subjects 'prefix:NAME'."""
    text = open(path, encoding="utf-8").read()
    out = {}
    parts = re.split(r"\n(?=" + prefix + r":\S+\n)", text)
    for block in parts:
        m = re.match(prefix + r":(\S+)\s*\n", block)
        if m:
            out[m.group(1)] = "\n" + block
    return out


def ttl_value(block, prop):
    m = re.search(r"\n\s*" + re.escape(prop) + r"\s+(\"(?:[^\"\\]|\\.)*\"|\S+)", block)
    if not m:
        return None
    v = m.group(1)
    if v.startswith('"'):
        v = v[1:-1].encode("utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
    return v


def qudt_dims(dv):
    """qkdv:A0E0L1I0M1H-1T-3D0 -> SI dimension tuple (kinds zero)."""
    m = re.fullmatch(r"qkdv:A(-?\d+)E(-?\d+)L(-?\d+)I(-?\d+)M(-?\d+)H(-?\d+)T(-?\d+)D(-?\d+)", dv or "")
    if not m:
        return None
    a, e, l_, i, mm, h, t, _d = (int(x) for x in m.groups())
    return (l_, mm, t, e, h, a, i)


def si_part(v):
    return v.dims[:len(U.SI_DIMS)]


class Qudt:
    ns = "qudt"

    def __init__(self, path, newer):
        self.blocks = ttl_blocks(path, "unit")
        self.newer = ttl_blocks(newer, "unit")

    def rows(self):
        out = []
        for code, block in self.blocks.items():
            if not re.search(r"\n\s*a\s", block):
                continue
            r = Row(code)
            out.append(r)
            if code.startswith("CCY_") or "qudt:CurrencyUnit" in block:
                r.kind, r.why = "unsup", "a currency"
                continue
            mult = ttl_value(block, "qudt:conversionMultiplier")
            if mult is None and code in self.newer:
                mult = ttl_value(self.newer[code], "qudt:conversionMultiplier")
            off = ttl_value(block, "qudt:conversionOffset")
            dims = qudt_dims(ttl_value(block, "qudt:hasDimensionVector"))
            sym = ttl_value(block, "qudt:symbol")
            if sym is None and code in self.newer:
                sym = ttl_value(self.newer[code], "qudt:symbol")
            if mult is None or dims is None:
                r.kind, r.why = "unsup", "no conversion factor"
                continue
            mult = mult.split("^^")[0].strip('"')
            offset = Fr(off.split("^^")[0].strip('"')) if off else Fr(0)
            found = None
            terms = fix_temperature(parse_symbol(sym, temp_as_k=False)) if sym else None
            if terms:
                tv = U.terms_value(terms)
                if si_part(tv) == dims and abs((tv.offset or 0) - offset * Fr(mult)) <= Fr(1, 10**9):
                    ratio = U.Value(tv.r, tv.pi)
                    if ratio.pi == 0 and ratio.r == Fr(mult):
                        found = (terms, "=")
                    elif rounds_to(ratio, mult):
                        found = (terms, "~")
            if found is None:
                v = U.Value(Fr(mult), 0, dims + (0,) * len(U.KINDS))
                if offset:
                    v.offset = offset * Fr(mult)
                t = U.lone(v, names=(sym or "",))
                if t is not None:
                    found = (t, "=")
            if found is None:
                r.kind, r.why = "unsup", "no exact equivalent"
            else:
                r.kind, (r.terms, r.origin) = "atom", found
        return out


# ---------------------------------------------------------------- output

PREFIXES = {
    "ucum": [("da", 1), ("E", 18), ("G", 9), ("M", 6), ("P", 15), ("T", 12),
             ("Y", 24), ("Z", 21), ("a", -18), ("c", -2), ("d", -1),
             ("f", -15), ("h", 2), ("k", 3), ("m", -3), ("n", -9),
             ("p", -12), ("u", -6), ("y", -24), ("z", -21)],
}
UDUNITS_PREFIX_NAMES = [("centi", -2), ("femto", -15), ("hecto", 2),
                        ("micro", -6), ("milli", -3), ("yocto", -24),
                        ("yotta", 24), ("zepto", -21), ("zetta", 21),
                        ("atto", -18), ("deci", -1), ("deka", 1), ("giga", 9),
                        ("kilo", 3), ("mega", 6), ("nano", -9), ("peta", 15),
                        ("pico", -12), ("tera", 12), ("exa", 18)]
PREFIXES["udunits"] = UDUNITS_PREFIX_NAMES + [("da", 1), ("µ", -6)] + \
    [p for p in PREFIXES["ucum"] if p[0] != "da"]


def write_prefixes(out):
    with open(os.path.join(out, "prefixes.tsv"), "w", encoding="utf-8") as f:
        f.write("# namespace\tprefix\tdecade\n")
        for ns in ("ucum", "udunits"):
            for p, d in sorted(PREFIXES[ns], key=lambda x: sort_key(x[0])):
                f.write("%s\t%s\t%d\n" % (ns, p, d))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vocab", required=True, help="directory of the vocabulary sources")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "data", "profiles"))
    ap.add_argument("--only", help="one namespace")
    args = ap.parse_args()
    v = args.vocab
    makers = {
        "ucum": lambda: Ucum(os.path.join(v, "ucum", "ucum-essence.xml")),
        "unece": lambda: Unece(os.path.join(v, "unece", "rec20-rev17", "rec20_Rev17e-2021_AnnexII-III.csv")),
        "qudt": lambda: Qudt(os.path.join(v, "qudt", "v3.1.1", "VOCAB_QUDT-UNITS-ALL.ttl"),
                             os.path.join(v, "qudt", "v3.5.0", "VOCAB_QUDT-UNITS-ALL.ttl")),
    }
    for extra in ("qudt-qk", "udunits", "om", "cf"):
        if extra in globals().get("EXTRA_MAKERS", {}):
            makers[extra] = (lambda f: lambda: f(v))(EXTRA_MAKERS[extra])
    os.makedirs(args.out, exist_ok=True)
    write_prefixes(args.out)
    for ns, make in makers.items():
        if args.only and ns != args.only:
            continue
        p = make()
        rows = p.rows()
        seen = set()
        uniq = []
        for r in rows:
            if r.code in seen:
                continue
            seen.add(r.code)
            uniq.append(r)
        atoms, unsup = write_rows(args.out, ns, uniq, None)
        rev = reverse_rows(atoms, getattr(p, "prefer", ()))
        if ns == "cf":
            rev = []
        write_rev(args.out, ns, rev)
        print("%-8s atoms %5d (metric %d, opaque %d)  unsupported %4d  reverse %4d (metric %d)" % (
            ns, len(atoms), sum(r.metric for r in atoms), sum(1 for r in atoms if r.opaque),
            len(unsup), len(rev), sum(1 for x in rev if x[4])))


EXTRA_MAKERS = {}


# ------------------------------------------------------ QUDT quantity kinds

COHERENT_ORDER = ["N", "Pa", "J", "W", "V", "\u2126", "F", "C", "S", "Wb", "T", "H",
                  "Hz", "Gy", "kat"]
BY_NAME = [("Activity", "Bq"), ("DoseEquivalent", "Sv"), ("Illuminance", "lx"),
           ("LuminousFlux", "lm"), ("SolidAngle", "sr"), ("Angle", "rad"),
           ("TemperatureDifference", "ΔK")]


def coherent_terms(dims, name):
    """The coherent kelpix unit of a quantity: a named SI unit where one
    fits, else the SI base units."""
    full = tuple(dims) + (0,) * len(U.KINDS)
    for key, sym in BY_NAME:
        if key in name:
            u = U.BY_SYM[sym]
            if si_part(u.value) == tuple(dims):
                return [U.Term(u, 0, 1)]
    if not any(dims):
        return None
    for i, e in enumerate(dims):
        if e == 1 and sum(1 for x in dims if x) == 1:
            return U.base_terms(full)
    for sym in COHERENT_ORDER:
        if U.BY_SYM[sym].value.dims == full:
            return [U.Term(U.BY_SYM[sym], 0, 1)]
    return U.base_terms(full)


class QudtKinds:
    ns = "qudt-qk"
    prefer = ("ElectricCurrent", "TemperatureDifference")

    def __init__(self, vocab):
        self.blocks = ttl_blocks(os.path.join(vocab, "qudt", "v3.1.1",
                                              "VOCAB_QUDT-QUANTITY-KINDS-ALL.ttl"), "quantitykind")

    def rows(self):
        out = []
        for code, block in self.blocks.items():
            if "dcterms:isReplacedBy" in block or not re.search(r"\n\s*a\s", block):
                continue
            r = Row(code)
            out.append(r)
            dims = qudt_dims(ttl_value(block, "qudt:hasDimensionVector"))
            t = coherent_terms(dims, code) if dims else None
            if t is None:
                r.kind, r.why = "unsup", "no unit (a plain number)" if dims else "no dimension"
            else:
                r.kind, r.terms, r.origin = "atom", t, "="
        return out


EXTRA_MAKERS["qudt-qk"] = QudtKinds


# ---------------------------------------------------------------- UDUNITS

def plural(word):
    """The regular English plural that UDUNITS forms for a unit name."""
    if re.search(r"(s|x|z|ch|sh)$", word):
        return word + "es"
    if re.search(r"[^aeiou]y$", word):
        return word[:-1] + "ies"
    return word + "s"


UDUNITS_ANCHOR = {"meter": "m", "kilogram": "k~g", "second": "s", "ampere": "A",
                  "kelvin": "K", "mole": "mol", "candela": "cd", "radian": "rad"}


class Udunits:
    ns = "udunits"

    def __init__(self, vocab):
        d = os.path.join(vocab, "udunits")
        self.units = []          # [def text or anchor, names, metric]
        self.code_unit = {}
        self.code_is_name = {}
        for fname, metric in (("udunits2-base.xml", True), ("udunits2-derived.xml", True),
                              ("udunits2-accepted.xml", True), ("udunits2-common.xml", False)):
            root = ET.parse(os.path.join(d, fname)).getroot()
            for u in root.iter("unit"):
                idx = len(self.units)
                codes = []
                names = []
                for nm in u.iter("name"):
                    sg = nm.findtext("singular").strip()
                    names.append(sg)
                    codes.append((sg, True))
                    pl = nm.findtext("plural")
                    if pl is not None:
                        codes.append((pl.strip(), True))
                    elif nm.find("noplural") is None:
                        codes.append((plural(sg), True))
                for sy in u.iter("symbol"):
                    codes.append((sy.text.strip(), False))
                if u.find("base") is not None or u.find("dimensionless") is not None:
                    d_ = ("anchor", UDUNITS_ANCHOR[names[0]])
                else:
                    d_ = ("def", u.findtext("def").strip())
                self.units.append((d_, codes, metric))
                for c, isname in codes:
                    if c not in self.code_unit:
                        self.code_unit[c] = idx
                        self.code_is_name[c] = isname
        self.memo = {}
        self.targets = {}
        self.version = "2.2.28"

    # Expressions evaluate to (number, pi power, [(unit index, decade, exp)]).
    def lookup(self, ident):
        if ident in self.code_unit:
            return self.code_unit[ident], 0
        for p, dec in sorted(PREFIXES["udunits"] + [("\u03bc", -6)], key=lambda x: -len(x[0])):
            if ident.startswith(p) and ident[len(p):] in self.code_unit:
                return self.code_unit[ident[len(p):]], dec
        return None

    def parse(self, text):
        toks = re.findall(r"\d+\.?\d*(?:[eE][-+]?\d+)?|\.\d+(?:[eE][-+]?\d+)?|[^\W\d][\w°]*(?:[-+]\d+)?|\*\*|[()*/^.·]|-|\+|\S", text)
        pos = [0]

        def peek():
            return toks[pos[0]] if pos[0] < len(toks) else None

        def expr():
            num, pi, atoms = factor()
            while True:
                t = peek()
                if t is None or t == ")":
                    return num, pi, atoms
                sign = 1
                if t in ("/",) or (t.lower() == "per"):
                    sign = -1
                    pos[0] += 1
                elif t in ("*", ".", "·"):
                    pos[0] += 1
                n2, p2, a2 = factor()
                num *= n2 ** sign
                pi += p2 * sign
                atoms += [(i, d, e * sign) for i, d, e in a2]

        def factor():
            t = peek()
            if t is None:
                raise ValueError("empty")
            pos[0] += 1
            if t == "(":
                num, pi, atoms = expr()
                if peek() != ")":
                    raise ValueError("paren")
                pos[0] += 1
            elif re.match(r"[\d.]", t):
                num, pi, atoms = Fr(t), 0, []
            else:
                if t in ("pi", "π", "PI"):
                    num, pi, atoms = Fr(1), 1, []
                else:
                    m = None
                    hit = self.lookup(t)
                    e0 = 1
                    if hit is None:
                        m = re.fullmatch(r"(.*?)([-+]?\d+)", t)
                        if m:
                            hit = self.lookup(m.group(1))
                            e0 = int(m.group(2))
                    if hit is None:
                        raise ValueError("unknown " + t)
                    num, pi, atoms = Fr(1), 0, [(hit[0], hit[1], e0)]
            t = peek()
            if t in ("-", "+") and pos[0] + 1 < len(toks) and toks[pos[0] + 1].isdigit() \
                    and toks[pos[0] - 1] == ")":
                e = int(t + toks[pos[0] + 1])
                pos[0] += 2
                return num ** e, pi * e, [(i, d, x * e) for i, d, x in atoms]
            if t in ("^", "**"):
                pos[0] += 1
                sgn = 1
                if peek() in ("-", "+"):
                    sgn = -1 if peek() == "-" else 1
                    pos[0] += 1
                e = int(peek()) * sgn
                pos[0] += 1
                num, pi, atoms = num ** e, pi * e, [(i, d, x * e) for i, d, x in atoms]
            return num, pi, atoms

        r = expr()
        if pos[0] != len(toks):
            raise ValueError("trailing")
        return r

    def value(self, idx):
        if idx in self.memo:
            return self.memo[idx]
        self.memo[idx] = None
        (kind, text), _codes, _m = self.units[idx]
        v = None
        if kind == "anchor":
            v = sysv(text)
        elif not re.search(r"\b(lg|ln|lb|log)\(|since|after|from|\bref\b", text):
            off = None
            if "@" in text:
                text, o = text.split("@")
                off = Fr(o.strip())
            try:
                num, pi, atoms = self.parse(text.strip())
                v = U.Value(num, pi)
                for i, d, e in atoms:
                    av = self.value(i)
                    if av is not None and av.offset and (len(atoms) > 1 or e != 1 or num != 1):
                        av = U.Value(av.r, av.pi, av.dims)
                    if av is None or av.offset:
                        v = None
                        break
                    v = v * (av.scale(Fr(10) ** d) ** e)
                if v is None and num == 1 and pi == 0 and len(atoms) == 1 and \
                        atoms[0][1:] == (0, 1) and off is None:
                    base = self.value(atoms[0][0])
                    if base is not None:
                        v = U.Value(base.r, base.pi, base.dims, base.offset)
                if v is not None and off is not None:
                    v.offset = off * v.r
            except (ValueError, ZeroDivisionError, IndexError):
                v = None
        self.memo[idx] = v
        return v

    def target(self, idx, res):
        if idx in self.targets:
            return self.targets[idx]
        self.targets[idx] = None
        v = self.value(idx)
        if v is None:
            return None
        (kind, text), codes, _m = self.units[idx]
        names = tuple(c for c, _ in codes)
        if kind == "anchor":
            t, origin = parse_native(text), "="
        else:
            hint = None
            try:
                num, pi, atoms = self.parse(text.split("@")[0].strip())
                n = U.pow10(num) if pi == 0 else None
                if n is not None:
                    terms = []
                    for i, d, e in atoms:
                        tt = self.target(i, res)
                        if tt is None:
                            terms = None
                            break
                        sub = tt[0]
                        if len(sub) == 1 and sub[0].exp == 1 and d and \
                                sub[0].unit.prefix_ok(sub[0].decade + d) and \
                                sub[0].decade + d in U.DECADE_PREFIX:
                            terms.append(U.Term(sub[0].unit, sub[0].decade + d, e))
                        else:
                            n += d * e
                            terms += [U.Term(x.unit, x.decade, x.exp * e, x.iec) for x in sub]
                    if terms is not None and len(terms) > 1:
                        terms = fix_temperature(terms)
                    if terms is not None:
                        hint = (terms, n)
            except (ValueError, ZeroDivisionError, IndexError):
                hint = None
            t, origin = res.solve(v, hint, names=names)
            if t is None:
                t = close_lone(v, names)
                origin = "~"
        if t is not None:
            self.targets[idx] = (t, origin)
        return self.targets[idx]

    def rows(self):
        res = Resolver(order=None)
        out = []
        for code, idx in self.code_unit.items():
            r = Row(code)
            r.metric = self.units[idx][2]
            if re.search(r"@|(?<![A-Za-z0-9_])(after|from|ref|since)(?![A-Za-z0-9_])", code, re.I):
                r.kind, r.why = "unsup", "a time origin"
            else:
                tt = self.target(idx, res)
                if tt is None:
                    r.kind = "unsup"
                    r.why = "no exact equivalent" if self.value(idx) is not None else "defined by a function or origin"
                else:
                    r.kind, (r.terms, r.origin) = "atom", tt
            if r.kind == "unsup":
                r.metric = False
            out.append(r)
        return out


EXTRA_MAKERS["udunits"] = Udunits


# ---------------------------------------------------------------- OM

OM = "http://www.ontology-of-units-of-measure.org/resource/om-2/"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
OM_UNIT_CLASSES = {"Unit", "SingularUnit", "PrefixedUnit", "UnitDivision",
                   "UnitMultiplication", "UnitExponentiation", "UnitMultiple"}
OM_ANCHOR = {"metre": "m", "kilogram": "k~g", "second-Time": "s", "ampere": "A",
             "kelvin": "K", "mole": "mol", "candela": "cd", "radian": "rad",
             "steradian": "sr", "bit": "b", "byte": "B", "degreeCelsius": "°C",
             "degreeFahrenheit": "°F", "degreeRankine": "°Ra", "neper": "Np",
             "bel": "da~dB", "decibel": "dB"}


class Om:
    ns = "om"

    def __init__(self, vocab):
        path = os.path.join(vocab, "om", "om-2.0.rdf")
        root = ET.parse(path).getroot()
        self.defs = {}
        self.prefix = {}
        for el in root.iter():
            about = el.get("{%s}about" % RDF)
            if not about or not about.startswith(OM):
                continue
            name = about[len(OM):]
            tag = el.tag.split("}")[-1]
            types = {tag} | {t.get("{%s}resource" % RDF, "").split("/")[-1]
                             for t in el.findall("{%s}type" % RDF)}
            props = {}
            for c in el:
                key = c.tag.split("}")[-1]
                val = c.get("{%s}resource" % RDF)
                val = val[len(OM):] if val and val.startswith(OM) else (val or (c.text or "").strip())
                props.setdefault(key, val)
            if tag in ("SIPrefix", "BinaryPrefix") and "hasFactor" in props:
                self.prefix[name] = Fr(props["hasFactor"])
                continue
            if types & OM_UNIT_CLASSES or tag.startswith(("Prefixed", "Square", "Cubic")) \
                    or re.search(r"(Per|Prefixed)", tag) and tag[0].isupper():
                if name in self.defs and len(self.defs[name][1]) >= len(props):
                    continue
                self.defs[name] = (tag, props)
        self.memo = {}

    def value(self, name):
        """Exact value of an OM unit, or None."""
        if name in self.memo:
            return self.memo[name]
        self.memo[name] = None
        v = None
        p = self.defs.get(name, (None, {}))[1]
        try:
            if name == "one":
                v = U.Value(1)
            elif name in OM_ANCHOR:
                v = sysv(OM_ANCHOR[name])
                v.offset = U.terms_value(parse_native(OM_ANCHOR[name])).offset
            elif "hasPrefix" in p and "hasUnit" in p:
                f, b = self.prefix.get(p["hasPrefix"]), self.value(p["hasUnit"])
                if f is not None and b is not None and not b.offset:
                    v = b.scale(f)
            elif "hasFactor" in p and "hasUnit" in p:
                b = self.value(p["hasUnit"])
                if b is not None and not b.offset:
                    v = b.scale(Fr(p["hasFactor"]))
            elif "hasUnit" in p:
                v = self.value(p["hasUnit"])
            elif "hasNumerator" in p and "hasDenominator" in p:
                a, b = self.value(p["hasNumerator"]), self.value(p["hasDenominator"])
                if a is not None and b is not None and not a.offset and not b.offset:
                    v = a / b
            elif "hasTerm1" in p and "hasTerm2" in p:
                a, b = self.value(p["hasTerm1"]), self.value(p["hasTerm2"])
                if a is not None and b is not None and not a.offset and not b.offset:
                    v = a * b
            elif "hasBase" in p and "hasExponent" in p:
                a = self.value(p["hasBase"])
                if a is not None and not a.offset:
                    v = a ** int(p["hasExponent"])
        except (ValueError, ZeroDivisionError):
            v = None
        self.memo[name] = v
        return v

    def terms(self, name):
        """Kelpix terms for an OM unit: a lone named unit where one fits,
        else the unit built from its parts as OM builds it."""
        if name in self.tmemo:
            return self.tmemo[name]
        self.tmemo[name] = None
        v = self.value(name)
        t = None
        if v is not None:
            if name == "one":
                t = []
            elif name in OM_ANCHOR:
                t = parse_native(OM_ANCHOR[name])
            else:
                t = self.structural(name, v)
                if t is None or len(t) != 1:
                    t = U.lone(v, names=(name,)) or t
        self.tmemo[name] = t
        return t

    def structural(self, name, v):
        p = self.defs.get(name, (None, {}))[1]
        hint, n = None, 0
        if "hasPrefix" in p and "hasUnit" in p:
            sub = self.terms(p["hasUnit"])
            f = self.prefix.get(p["hasPrefix"])
            if sub and f is not None:
                k = {1024 ** i: i for i in range(1, 9)}.get(f)
                if k and len(sub) == 1 and sub[0].unit.policy == 1 and not sub[0].decade:
                    hint = [U.Term(sub[0].unit, 0, 1, k)]
                elif U.pow10(f) is not None:
                    hint, n = sub, U.pow10(f)
        elif "hasFactor" in p and "hasUnit" in p:
            sub = self.terms(p["hasUnit"])
            if sub is not None and U.pow10(Fr(p["hasFactor"])) is not None:
                hint, n = sub, U.pow10(Fr(p["hasFactor"]))
        elif "hasNumerator" in p and "hasDenominator" in p:
            a, b = self.terms(p["hasNumerator"]), self.terms(p["hasDenominator"])
            if a is not None and b is not None:
                hint = a + [U.Term(t.unit, t.decade, -t.exp, t.iec) for t in b]
        elif "hasTerm1" in p and "hasTerm2" in p:
            a, b = self.terms(p["hasTerm1"]), self.terms(p["hasTerm2"])
            if a is not None and b is not None:
                hint = a + b
        elif "hasBase" in p and "hasExponent" in p:
            a = self.terms(p["hasBase"])
            if a is not None:
                e = int(p["hasExponent"])
                hint = [U.Term(t.unit, t.decade, t.exp * e, t.iec) for t in a]
        if hint is None:
            return None
        t = keep_prefixes(hint, n)
        if t is None or not U.terms_value(t).same(v):
            return None
        return t

    def rows(self):
        out = []
        self.tmemo = {}
        for name in self.defs:
            r = Row(name)
            out.append(r)
            if self.value(name) is None:
                r.kind, r.why = "unsup", "no definition in kelpix units"
                continue
            t = self.terms(name)
            if not t:
                r.kind, r.why = "unsup", "no exact equivalent"
            else:
                r.kind, r.terms, r.origin = "atom", t, "="
        return out


EXTRA_MAKERS["om"] = Om


# ---------------------------------------------------------------- CF

class Cf:
    ns = "cf"

    def __init__(self, vocab):
        root = ET.parse(os.path.join(vocab, "cf", "cf-standard-name-table.xml")).getroot()
        self.version = root.findtext("version_number")
        self.entries = []
        units = {}
        for e in root.iter("entry"):
            units.setdefault(e.get("id"), (e.findtext("canonical_units") or "").strip())
            self.entries.append((e.get("id"), units[e.get("id")]))
        for a in root.iter("alias"):
            self.entries.append((a.get("id"), units.get(a.findtext("entry_id").strip(), "")))
        self.ud = Udunits(vocab)
        self.expr_unit = {}

    def rows(self):
        out = []
        seen = {}
        for code, text in self.entries:
            if code in seen:
                continue
            r = Row(code)
            seen[code] = r
            out.append(r)
            if len(code.encode()) > 255:
                r.kind, r.why = "unsup", "name longer than 255 bytes"
                continue
            if not text:
                r.kind, r.why = "unsup", "no unit (a text value)"
                continue
            if text not in self.expr_unit:
                self.ud.units.append((("def", text), [], False))
                self.expr_unit[text] = len(self.ud.units) - 1
            tt = self.ud.target(self.expr_unit[text], Resolver(order=None))
            if tt is None:
                r.kind, r.why = "unsup", "no exact equivalent of " + text
            else:
                r.kind, (r.terms, r.origin) = "atom", tt
        return out


EXTRA_MAKERS["cf"] = Cf

if __name__ == "__main__":
    main()
