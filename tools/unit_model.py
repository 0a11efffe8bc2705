"""Exact model of kelpix's own named units, used by the profile extractor.

Each named unit is held as an exact value: a rational factor times a power
of pi, an extended dimension vector (the seven SI dimensions followed by
the quantity kinds kelpix keeps apart: angle, bit, byte, neper, decibel,
pH and the water-quality scales) and, for temperature scales, an exact
offset in kelvin.  Only this module knows the unit ids and factors; the
extractor asks it to write a value as a unit text in kelpix syntax.

NOTE: this table repeats the SI conversion rows of the library.  Once the
library's SI table is kept as a data file, read it from there instead.
"""
from fractions import Fraction as Fr
import re

SI_DIMS = ("m", "kg", "s", "A", "K", "mol", "cd")
KINDS = ("ang", "bit", "byte", "Np", "dB", "pH", "NTU", "FNU", "FTU", "FAU",
         "JTU", "PSU")
NDIM = len(SI_DIMS) + len(KINDS)

# Named units in id order (100000 + index): symbol, factor, dimensions.
# Factor: a decimal or a/b; "pi:c:p" means c * pi^p.  Dimensions are
# products of SI dimensions and kinds with ^exponents.  "aff:o" is a
# temperature scale with offset o kelvin.
_UNITS = r"""
b 1 bit
B 1 byte
s 1 s
m 1 m
g 0.001 kg
A 1 A
K 1 K
mol 1 mol
cd 1 cd
Hz 1 s^-1
N 1 m kg s^-2
Pa 1 m^-1 kg s^-2
J 1 m^2 kg s^-2
W 1 m^2 kg s^-3
V 1 m^2 kg s^-3 A^-1
Ω 1 m^2 kg s^-3 A^-2
F 1 m^-2 kg^-1 s^4 A^2
C 1 s A
S 1 m^-2 kg^-1 s^3 A^2
Wb 1 m^2 kg s^-2 A^-1
T 1 kg s^-2 A^-1
H 1 m^2 kg s^-2 A^-2
lm 1 cd ang^2
lx 1 m^-2 cd ang^2
Bq 1 s^-1
Gy 1 m^2 s^-2
Sv 1 m^2 s^-2
kat 1 s^-1 mol
L 0.001 m^3
min 60 s
h 3600 s
d 86400 s
° pi:1/180:1 ang
°C 1 K aff:273.15
rad 1 ang
sr 1 ang^2
t 1000 kg
bar 100000 m^-1 kg s^-2
eV 1.602176634e-19 m^2 kg s^-2
Da 1.66053906892e-27 kg
au 149597870700 m
ha 10000 m^2
wk 604800 s
yr 31557600 s
in 0.0254 m
ft 0.3048 m
yd 0.9144 m
mi 1609.344 m
nmi 1852 m
Å 1e-10 m
ly 9460730472580800 m
pc pi:96939420213600000:-1 m
fur 201.168 m
fath 1.8288 m
lb 0.45359237 kg
oz 0.028349523125 kg
gr 0.00006479891 kg
st 6.35029318 kg
tn_sh 907.18474 kg
tn_l 1016.0469088 kg
oz_t 0.0311034768 kg
ct 0.0002 kg
°F 5/9 K aff:45967/180
atm 101325 m^-1 kg s^-2
mmHg 133.322387415 m^-1 kg s^-2
Torr 20265/152 m^-1 kg s^-2
psi 8896443230521/1290320000 m^-1 kg s^-2
cal 4.184 m^2 kg s^-2
Btu 1055.05585262 m^2 kg s^-2
erg 1e-7 m^2 kg s^-2
thm 105480400 m^2 kg s^-2
hp 745.69987158227022 m^2 kg s^-3
lbf 4.4482216152605 m kg s^-2
dyn 0.00001 m kg s^-2
kip 4448.2216152605 m kg s^-2
kn 463/900 m s^-1
gal 0.003785411784 m^3
gal_uk 0.00454609 m^3
qt 0.000946352946 m^3
pt 0.000473176473 m^3
cup 0.0002365882365 m^3
fl_oz 0.0000295735295625 m^3
tbsp 0.00001478676478125 m^3
tsp 4.92892159375e-6 m^3
bbl 0.158987294928 m^3
ac 4046.8564224 m^2
barn 1e-28 m^2
arcmin pi:1/10800:1 ang
arcsec pi:1/648000:1 ang
grad pi:1/200:1 ang
P 0.1 m^-1 kg s^-1
St 0.0001 m^2 s^-1
G 0.0001 kg s^-2 A^-1
Mx 1e-8 m^2 kg s^-2 A^-1
Oe pi:250:-1 m^-1 A
sb 10000 m^-2 cd
ph 10000 m^-2 cd ang^2
Gal 0.01 m s^-2
Ci 3.7e10 s^-1
R 0.000258 kg^-1 s A
rem 0.01 m^2 s^-2
Np 1 Np
dB 1 dB
°Ra 5/9 K
slug 8896443230521/609600000000 kg
thou 0.0000254 m
pt_uk 0.00056826125 m^3
fl_oz_uk 0.0000284130625 m^3
qt_uk 0.0011365225 m^3
var 1 m^2 kg s^-3
VA 1 m^2 kg s^-3
kgf 9.80665 m kg s^-2
inHg 3386.388640341 m^-1 kg s^-2
rpm 1/60 s^-1
ft_lb 1.3558179483314004 m^2 kg s^-2
dr 0.0017718451953125 kg
dwt 0.00155517384 kg
ch 20.1168 m
rd 5.0292 m
gi 0.00011829411825 m^3
gi_uk 0.0001420653125 m^3
gn 9.80665 m s^-2
PS 735.49875 m^2 kg s^-3
rev pi:2:1 ang
mo 2629800 s
fn 1209600 s
at 98066.5 m^-1 kg s^-2
tex 1e-6 m^-1 kg
den 1/9000000 m^-1 kg
fl_dr 3.6966911953125e-6 m^3
minim 6.1611519921875e-8 m^3
pk 0.00880976754172 m^3
bsh 0.03523907016688 m^3
Pfd 0.5 kg
Ztr 50 kg
dz 100 kg
lot 0.015625 kg
prln 313853/144000000 m
prz 313853/12000000 m
prf 0.313853 m
elle 0.666937625 m
rute 3.766236 m
klafter 1.883118 m
dt_mi 7420.44 m
morgen 2553.21604938528 m^2
schffl 0.054961 m^3
ftUS 1200/3937 m
lea 4828.032 m
cbl 185.2 m
hand 0.1016 m
qntl 100 kg
sc 0.0012959782 kg
Bd 1 s^-1
°De -2/3 K aff:373.15
°N 100/33 K aff:273.15
°Re 1.25 K aff:273.15
°Ro 40/21 K aff:36241/140
% 0.01 -
‰ 0.001 -
‱ 0.0001 -
pcm 0.00001 -
ppm 1e-6 -
ppb 1e-9 -
pH 1 pH
mph 0.44704 m s^-1
kph 5/18 m s^-1
°dH ~ m^-3 mol
°e ~ m^-3 mol
°fH ~ m^-3 mol
°rH ~ m^-3 mol
°aH ~ m^-3 mol
val 0.5 mol
gpg ~ m^-3 mol
NTU 1 NTU
FNU 1 FNU
PSU 1 PSU
CF 0.01 m^-3 kg^-1 s^3 A^2
FTU 1 FTU
FAU 1 FAU
JTU 1 JTU
ΔK 1 K
Δ°F 5/9 K
Δ°De -2/3 K
Δ°N 100/33 K
Δ°Re 1.25 K
Δ°Ro 40/21 K
mH2O 9806.65 m^-1 kg s^-2
cal_IT 4.1868 m^2 kg s^-2
Btu_th 23722880951/22500000 m^2 kg s^-2
lb_t 0.3732417216 kg
dr_ap 0.0038879346 kg
cwt_l 50.80234544 kg
inUS 100/3937 m
ydUS 3600/3937 m
fathUS 7200/3937 m
rdUS 19800/3937 m
chUS 79200/3937 m
lkUS 792/3937 m
furUS 792000/3937 m
miUS 6336000/3937 m
acUS 62726400000/15499969 m^2
pnt 127/360000 m
pca 127/30000 m
lne 127/60000 m
gal_dry 0.00440488377086 m^3
qt_dry 0.001101220942715 m^3
pt_dry 0.0005506104713575 m^3
fbm 0.002359737216 m^3
cord 3.624556363776 m^3
ac_ft 75271680000000/61023377953 m^3
darcy 1/1013250000000 m^2
thm_ec 105505585.262 m^2 kg s^-2
ton_ref 52752792631/15000000 m^2 kg s^-3
DU 0.0004462 m^-2 mol
shake 1e-8 s
pptr 1e-12 -
ppq 1e-15 -
pnt_pr 0.0003514598 m
pca_pr 0.0042175176 m
hp_E 746 m^2 kg s^-3
hp_B 9809.5 m^2 kg s^-3
abV 1e-8 m^2 kg s^-3 A^-1
AT 7/240 kg
bsh_uk 0.03636872 m^3
clo 0.155 kg^-1 s^3 K
debye 1/299792458000000000000000000000 m s A
yr_trop 31556925.9747 s
yr_greg 31556952 s
yr_sid 31558149.7632 s
yr_com 31536000 s
mo_syn 2551442.976 s
mo_trop 2360584.6848 s
mo_sid 2360591.5104 s
d_sid 86164.0905 s
h_sid 3590.1704375 s
min_sid 57442727/960000 s
s_sid 57442727/57600000 s
statV 299.792458 m^2 kg s^-3 A^-1
statA 1/2997924580 A
statC 1/2997924580 s A
statF 25000/22468879468420441 m^-2 kg^-1 s^4 A^2
statΩ 898755178736.81764 m^2 kg s^-3 A^-2
statH 898755178736.81764 m^2 kg s^-2 A^-2
statS 25000/22468879468420441 m^-2 kg^-1 s^3 A^2
Lmb pi:10000:-1 m^-2 cd
apostilb pi:1:-1 m^-2 cd
footlambert pi:1562500/145161:-1 m^-2 cd
perm_0C 5.72135e-11 m^-1 s
perm_23C 5.74525e-11 m^-1 s
perm_m 8.68127e-11 m^-1 s
cal_m 4.19002 m^2 kg s^-2
cal_15 4.1858 m^2 kg s^-2
cal_20 4.1819 m^2 kg s^-2
Btu_59 1054.804 m^2 kg s^-2
Btu_60 1054.68 m^2 kg s^-2
Btu_m 1055.87 m^2 kg s^-2
e 1.602176634e-19 s A
sph pi:4:1 ang^2
cml pi:1.6129e-10:1 m^2
unit_pole pi:1/25000000:1 m^2 kg s^-2 A^-1
hp_W 746.043 m^2 kg s^-3
mo_greg 2629746 s
statWb 299.792458 m^2 kg s^-2 A^-1
statT 2997924.58 kg s^-2 A^-1
"""

# Prefix policy by symbol (all others take any SI prefix).
_POLICY = {"b": 1, "B": 1}
for _s in "Pfd Ztr dz lot prln prz prf elle rute klafter dt_mi morgen schffl".split():
    _POLICY[_s] = 2
for _s in "% ‰ ‱ pcm ppm ppb pptr ppq".split():
    _POLICY[_s] = 3
for _s in "pH mph kph °dH °e °fH °rH °aH gpg PSU CF JTU".split():
    _POLICY[_s] = 4

SI_PREFIX = {  # symbol -> (prefix id, decimal exponent)
    "q": (1, -30), "r": (2, -27), "y": (3, -24), "z": (4, -21), "a": (5, -18),
    "f": (6, -15), "p": (7, -12), "n": (8, -9), "u": (9, -6), "m": (10, -3),
    "c": (11, -2), "d": (12, -1), "da": (13, 1), "h": (14, 2), "k": (15, 3),
    "M": (16, 6), "G": (17, 9), "T": (18, 12), "P": (19, 15), "E": (20, 18),
    "Z": (21, 21), "Y": (22, 24), "R": (23, 27), "Q": (24, 30)}
DECADE_PREFIX = {e: s for s, (i, e) in SI_PREFIX.items()}
IEC_NAMES = {1: "Ki", 2: "Mi", 3: "Gi", 4: "Ti", 5: "Pi", 6: "Ei", 7: "Zi",
             8: "Yi", 9: "Ri", 10: "Qi"}
IEC_PREFIX = {"Ki": 1, "Mi": 2, "Gi": 3, "Ti": 4, "Pi": 5, "Ei": 6, "Zi": 7,
              "Yi": 8, "Ri": 9, "Qi": 10}


def parse_num(text):
    """Exact value of a decimal, scientific or a/b text."""
    text = text.strip()
    if "/" in text:
        a, b = text.split("/")
        return parse_num(a) / parse_num(b)
    return Fr(text)


def dims_of(text):
    v = [0] * NDIM
    if text == "-":
        return tuple(v)
    names = SI_DIMS + KINDS
    for part in text.split():
        m = re.fullmatch(r"([A-Za-z]+)(?:\^(-?\d+))?", part)
        v[names.index(m.group(1))] += int(m.group(2) or 1)
    return tuple(v)


class Value:
    """rational * pi^pi * (dims), optionally a temperature scale."""
    __slots__ = ("r", "pi", "dims", "offset")

    def __init__(self, r, pi=0, dims=None, offset=None):
        self.r = Fr(r)
        self.pi = pi
        self.dims = tuple(dims) if dims is not None else (0,) * NDIM
        self.offset = offset

    def __mul__(self, o):
        return Value(self.r * o.r, self.pi + o.pi,
                     [a + b for a, b in zip(self.dims, o.dims)])

    def __truediv__(self, o):
        return Value(self.r / o.r, self.pi - o.pi,
                     [a - b for a, b in zip(self.dims, o.dims)])

    def __pow__(self, e):
        return Value(self.r ** e, self.pi * e, [a * e for a in self.dims])

    def scale(self, f):
        return Value(self.r * Fr(f), self.pi, self.dims)

    def same(self, o):
        return (self.r == o.r and self.pi == o.pi and self.dims == o.dims
                and (self.offset or 0) == (o.offset or 0))

    def si_dims(self):
        return self.dims[:len(SI_DIMS)]

    def __repr__(self):
        return "Value(%s, pi^%d, %s, off=%s)" % (self.r, self.pi, self.dims,
                                                  self.offset)


class Unit:
    __slots__ = ("id", "sym", "value", "policy", "affine", "exact")

    def __init__(self, uid, sym, value, policy, affine, exact):
        self.id, self.sym, self.value = uid, sym, value
        self.policy, self.affine, self.exact = policy, affine, exact

    def prefix_ok(self, decade):
        if decade == 0:
            return True
        if decade not in DECADE_PREFIX:
            return False
        if self.policy == 0:
            return True
        if self.policy == 1:
            return decade >= 3
        if self.policy == 5:
            return -24 <= decade <= 24
        return False


UNITS = []
BY_SYM = {}
for _i, _line in enumerate(l for l in _UNITS.strip().split("\n")):
    _parts = _line.split(" ")
    _sym, _fac = _parts[0], _parts[1]
    _rest = " ".join(_parts[2:])
    _off = None
    if " aff:" in _rest:
        _rest, _o = _rest.split(" aff:")
        _off = parse_num(_o)
    _exact = True
    if _fac == "~":   # water hardness: not an exact factor; never matched
        _val = Value(Fr(0), 0, dims_of(_rest))
        _exact = False
    elif _fac.startswith("pi:"):
        _, _c, _p = _fac.split(":")
        _val = Value(parse_num(_c), int(_p), dims_of(_rest))
    else:
        _val = Value(parse_num(_fac), 0, dims_of(_rest))
    _val.offset = _off
    _u = Unit(100000 + _i, _sym, _val, _POLICY.get(_sym, 0), _off is not None,
              _exact)
    UNITS.append(_u)
    BY_SYM[_sym] = _u
assert len(UNITS) == 264 and UNITS[-1].id == 100263, len(UNITS)

# Units that stand for the coherent SI base dimensions and for the kinds,
# used to write whatever a named unit leaves over.
BASE_FOR_DIM = ["m", ("g", 3), "s", "A", "K", "mol", "cd",
                "rad", "b", "B", "Np", "dB", "pH", "NTU", "FNU", "FTU", "FAU",
                "JTU", "PSU"]


class Term:
    """One component of a target: a named unit, a decade and an exponent."""
    __slots__ = ("unit", "decade", "exp", "iec")

    def __init__(self, unit, decade, exp, iec=0):
        self.unit, self.decade, self.exp, self.iec = unit, decade, exp, iec

    def value(self):
        v = (self.unit.value ** self.exp).scale(Fr(10) ** (self.decade * self.exp))
        return v.scale(Fr(1024) ** (self.iec * self.exp)) if self.iec else v

    def text(self, exp):
        s = self.unit.sym
        if self.iec:
            s = IEC_NAMES[self.iec] + "~" + s
        elif self.decade:
            s = DECADE_PREFIX[self.decade] + "~" + s
        if exp != 1:
            s += "^%d" % exp
        return s


def terms_value(terms):
    v = Value(1)
    for t in terms:
        v = v * t.value()
    if len(terms) == 1 and terms[0].exp == 1 and terms[0].unit.affine:
        v.offset = terms[0].unit.value.offset
    return v


def format_terms(terms, paren=False):
    """kelpix unit text: numerator terms, then '/' and the denominator.

    With paren, a denominator of several terms is put in parentheses;
    without, the terms simply follow the '/', which negates every later
    term.  A unit without numerator is written with negative exponents."""
    if not terms:
        return "no_unit"
    num = [t for t in terms if t.exp > 0]
    den = [t for t in terms if t.exp < 0]
    if not num:
        return "·".join(t.text(t.exp) for t in den)
    s = "·".join(t.text(t.exp) for t in num)
    if den:
        d = "·".join(t.text(-t.exp) for t in den)
        if paren and len(den) > 1:
            d = "(" + d + ")"
        s += "/" + d
    return s


def base_terms(dims):
    """Coherent SI base units (and kind units) for a dimension vector."""
    out = []
    for i, e in enumerate(dims):
        if e:
            b = BASE_FOR_DIM[i]
            if isinstance(b, tuple):
                out.append(Term(BY_SYM[b[0]], b[1], e))
            else:
                out.append(Term(BY_SYM[b], 0, e))
    return out


def pow10(r):
    """n when r == 10^n exactly, else None."""
    if r <= 0:
        return None
    n = 0
    num, den = r.numerator, r.denominator
    while num % 10 == 0:
        num //= 10
        n += 1
    while den % 10 == 0:
        den //= 10
        n -= 1
    if num == 1 and den == 1:
        return n
    return None


def absorb(terms, n):
    """Put 10^n on a prefix of one term; returns the new terms or None."""
    if n == 0:
        return terms
    for i, t in enumerate(terms):
        if n % t.exp or t.iec:
            continue
        d = n // t.exp + t.decade
        if d in DECADE_PREFIX or d == 0:
            if t.unit.prefix_ok(d):
                nt = list(terms)
                nt[i] = Term(t.unit, d, t.exp)
                return nt
    return None


def _key(r, pi):
    """Factor up to a power of ten: (rest, twos - fives, pi)."""
    num, den = r.numerator, r.denominator
    a = 0
    for p, s in ((2, 1), (5, -1)):
        while num % p == 0:
            num //= p
            a += s
        while den % p == 0:
            den //= p
            a -= s
    return (num, den, a, pi)


_CANDIDATES = None


def _candidates():
    global _CANDIDATES
    if _CANDIDATES is None:
        idx = {}
        for u in UNITS:
            if u.affine or not u.exact or u.policy == 3:
                continue
            for e in (1, -1, 2, -2, 3, -3):
                v = u.value ** e
                idx.setdefault(_key(v.r, v.pi), []).append((u, e))
        _CANDIDATES = idx
    return _CANDIDATES


def _score(terms):
    return (sum(1 for t in terms if t.decade), len(terms),
            sum(abs(t.exp) for t in terms),
            [(t.unit.id, t.exp) for t in terms])


# Spellings that tell apart named units of one value (hertz and
# becquerel, gray and sievert, ...), for the vocabularies that name units.
LONG_NAMES = {"Hz": ("hertz",), "Bq": ("becquerel",), "Bd": ("baud",),
              "Gy": ("gray",), "Sv": ("sievert",), "W": ("watt",),
              "var": ("var", "volt_ampere_reactive"), "VA": ("volt_ampere",
              "voltAmpere"), "S": ("siemens",), "rem": ("rem",),
              "°Ra": ("rankine", "degreeRankine")}


def _named(u, names):
    return u.sym in names or any(n in names for n in LONG_NAMES.get(u.sym, ()))


def lone(v, lone_interval=False, names=(), powers=(1, -1, 2, -2, 3, -3, 4, -4)):
    """A single named unit, prefixed and raised to a power, worth exactly v.
    Among equals, a unit whose symbol is in names wins."""
    if v.r <= 0:
        return None
    if v.offset:
        for u in UNITS:
            if u.affine and u.value.same(v):
                return [Term(u, 0, 1)]
        return None
    best = None
    for u in UNITS:
        if u.affine or not u.exact:
            continue
        for e in powers:
            if e != 1 and u.policy == 3:
                continue
            uv = u.value ** e
            if uv.dims != v.dims or uv.pi != v.pi:
                continue
            n = pow10(v.r / uv.r)
            if n is None:
                continue
            t = absorb([Term(u, 0, e)], n)
            if t is None:
                continue
            key = (1 if t[0].decade else 0, abs(e), e < 0, not _named(u, names), u.id)
            if best is None or key < best[0]:
                best = (key, t)
    if best is None:
        return None
    best = best[1]
    if lone_interval and best[0].unit.sym == "K" and best[0].exp == 1:
        best = [Term(BY_SYM["ΔK"], best[0].decade, 1)]
    return best


def search(v):
    """Terms worth exactly v: SI base units with one prefix, or one or two
    named units times SI base units.  None when nothing fits."""
    if v.r <= 0 or v.offset:
        return None
    # SI base units alone.
    if v.pi == 0:
        n = pow10(v.r)
        if n is not None:
            t = absorb(base_terms(v.dims), n)
            if t:
                return t
    cands = _candidates()
    sols = []
    k = _key(v.r, v.pi)
    for (u1, e1) in [(None, 0)] + [c for cs in cands.values() for c in cs]:
        v1 = Value(1) if u1 is None else u1.value ** e1
        rest = v / v1
        if u1 is None:
            continue
        if _key(rest.r, rest.pi) == (1, 1, 0, 0) or pow10(rest.r) is not None and rest.pi == 0:
            terms = [Term(u1, 0, e1)] + base_terms(rest.dims)
            t = absorb(terms, pow10(rest.r))
            if t:
                sols.append(t)
                continue
        need = _key(rest.r, rest.pi)
        for (u2, e2) in cands.get(need, ()):
            if u2.id <= u1.id:
                continue
            v2 = u2.value ** e2
            rest2 = rest / v2
            n = pow10(rest2.r)
            if n is None or rest2.pi:
                continue
            terms = [Term(u1, 0, e1), Term(u2, 0, e2)] + base_terms(rest2.dims)
            t = absorb(terms, n)
            if t:
                sols.append(t)
    if not sols:
        return None
    # Prefer few prefixes and few terms; merge duplicate bases away.
    sols = [s for s in sols if len({t.unit.id for t in s}) == len(s)]
    if not sols:
        return None
    return min(sols, key=_score)


def si_factor_text(v):
    """Exact factor text: "n/d" or "n/d*pi^k"."""
    s = "%d/%d" % (v.r.numerator, v.r.denominator)
    if v.pi:
        s += "*pi^%d" % v.pi
    return s


def si_dims_text(v):
    return ",".join(str(x) for x in v.si_dims())
