#!/usr/bin/env python3
"""Generates the unit vocabulary tables of libklpx from data/units/*.tsv.

Usage: gen_unit_tables.py DATA_DIR OUT_UNITS_CPP OUT_CURRENCY_CPP

Reads the data files as raw bytes decoded strictly as UTF-8 and writes every
spelling into the C++ output as explicit byte escapes, so no step between the
data file and the compiled table can normalise or re-encode a character.
The script checks the data's shape (counts, id ranges, uniqueness) and stops
with a message on the first inconsistency.
"""

import re
import sys
from pathlib import Path

NAMED_FIRST = 100000
UCUM_FIRST = 200000
UNECE_FIRST = 300000
CURRENCY_FIRST = 900000

NAMED_COUNT = 264
UCUM_COUNT = 40
UNECE_COUNT = 25
CURRENCY_COUNT = 216
FIAT_COUNT = 166
SPELLING_COUNT = 745
MAX_SPELLING_BYTES = 24
FIRST_FOR_LEN_SLOTS = 32

# Characters that may appear unescaped in the data: they have no look-alike
# that any tool would fold them into. Everything else outside ASCII must be
# written as \u{XXXX}.
RAW_ALLOWED = {0x00B0, 0x0394, 0x2030, 0x2031, 0x2127}

ESCAPE_RE = re.compile(r"\\u\{([0-9A-Fa-f]{4,6})\}")


class DataError(Exception):
    pass


def decode_text(text, where):
    """Checks raw characters against the allow list, then expands escapes."""
    for ch in text:
        cp = ord(ch)
        if cp > 0x7F and cp not in RAW_ALLOWED:
            raise DataError(f"{where}: U+{cp:04X} must be written as \\u{{{cp:04X}}}")
        if cp < 0x20 or cp == 0x7F:
            raise DataError(f"{where}: control character U+{cp:04X}")
    out = ESCAPE_RE.sub(lambda m: chr(int(m.group(1), 16)), text)
    if "\\" in out:
        raise DataError(f"{where}: stray backslash in {text!r}")
    return out


def read_rows(path, min_cols):
    rows = []
    raw = path.read_bytes()
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        raise DataError(f"{path}: not UTF-8: {e}")
    for lineno, line in enumerate(text.split("\n"), 1):
        if not line or line.startswith("#"):
            continue
        cols = line.split("\t")
        if len(cols) < min_cols:
            raise DataError(f"{path}:{lineno}: expected {min_cols} columns, got {len(cols)}")
        rows.append((f"{path.name}:{lineno}", cols))
    return rows


def c_bytes(s):
    """A C string literal holding the UTF-8 bytes of s, non-ASCII escaped."""
    out = []
    for b in s.encode("utf-8"):
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 0x20 <= b < 0x7F and b != 0x3F:  # '?' escaped: no trigraphs
            out.append(chr(b))
        else:
            out.append(f"\\x{b:02x}")
    # Split after each hex escape so a following hex digit is not swallowed.
    lit = ""
    prev_hex = False
    for piece in out:
        if prev_hex and piece[0] in "0123456789abcdefABCDEF":
            lit += '" "'
        lit += piece
        prev_hex = piece.startswith("\\x")
    return '"' + lit + '"'


def load_named(data):
    named = []
    for where, cols in read_rows(data / "base_units.tsv", 4):
        uid = int(cols[0])
        symbol = decode_text(cols[1], where)
        policy = int(cols[2])
        spellings = [decode_text(s, where) for s in cols[3].split(", ")]
        if uid != NAMED_FIRST + len(named):
            raise DataError(f"{where}: id {uid} out of sequence")
        if policy not in range(6):
            raise DataError(f"{where}: policy {policy}")
        if symbol not in spellings:
            raise DataError(f"{where}: symbol {symbol!r} is not one of its spellings")
        for s in spellings:
            n = len(s.encode("utf-8"))
            if n < 1 or n > MAX_SPELLING_BYTES:
                raise DataError(f"{where}: spelling {s!r} has {n} bytes")
        named.append((uid, symbol, policy, spellings))
    if len(named) != NAMED_COUNT:
        raise DataError(f"{len(named)} named units, expected {NAMED_COUNT}")
    return named


def load_profile_units(data):
    ucum, unece = [], []
    for where, cols in read_rows(data / "profile_units.tsv", 3):
        uid = int(cols[0])
        symbol = decode_text(cols[1], where)
        policy = int(cols[2])
        if policy not in range(6):
            raise DataError(f"{where}: policy {policy}")
        if UCUM_FIRST <= uid < UCUM_FIRST + UCUM_COUNT:
            if uid != UCUM_FIRST + len(ucum):
                raise DataError(f"{where}: id {uid} out of sequence")
            ucum.append((uid, symbol, policy))
        elif UNECE_FIRST <= uid < UNECE_FIRST + UNECE_COUNT:
            if uid != UNECE_FIRST + len(unece):
                raise DataError(f"{where}: id {uid} out of sequence")
            unece.append((uid, symbol, policy))
        else:
            raise DataError(f"{where}: id {uid} outside the profile ranges")
    if len(ucum) != UCUM_COUNT or len(unece) != UNECE_COUNT:
        raise DataError(f"{len(ucum)} UCUM and {len(unece)} UN/ECE units")
    return ucum, unece


def load_si_prefixes(data):
    rows = []
    for where, cols in read_rows(data / "si_prefixes.tsv", 3):
        pid = int(cols[0])
        exp = int(cols[1])
        names = [decode_text(s, where) for s in cols[2].split(", ")]
        if pid != len(rows) + 1:
            raise DataError(f"{where}: id {pid} out of sequence")
        rows.append((pid, exp, names))
    if len(rows) != 24:
        raise DataError(f"{len(rows)} SI prefixes, expected 24")
    exps = [r[1] for r in rows]
    if exps != sorted(exps) or 0 in exps:
        raise DataError("SI prefix exponents must ascend and skip 0")
    return rows


def load_iec_prefixes(data):
    rows = []
    for where, cols in read_rows(data / "iec_prefixes.tsv", 2):
        pid = int(cols[0])
        if pid != len(rows) + 1:
            raise DataError(f"{where}: id {pid} out of sequence")
        rows.append((pid, decode_text(cols[1], where)))
    if len(rows) != 10:
        raise DataError(f"{len(rows)} IEC prefixes, expected 10")
    return rows


def load_currencies(data):
    rows = []
    codes = set()
    for where, cols in read_rows(data / "currencies.tsv", 6):
        row = int(cols[0])
        code = cols[1]
        numeric = int(cols[2])
        minor = int(cols[3])
        kind = cols[4]
        name = decode_text(cols[5], where)
        if row != len(rows):
            raise DataError(f"{where}: row {row} out of sequence")
        if not re.fullmatch(r"[A-Z]{3,4}", code) or code in codes:
            raise DataError(f"{where}: bad or repeated code {code!r}")
        if kind not in ("fiat", "crypto"):
            raise DataError(f"{where}: kind {kind!r}")
        crypto = kind == "crypto"
        if crypto != (row >= FIAT_COUNT):
            raise DataError(f"{where}: fiat rows come first, then crypto rows")
        if crypto and numeric != 0:
            raise DataError(f"{where}: a crypto currency has numeric code 0")
        if not crypto and len(code) != 3:
            raise DataError(f"{where}: fiat codes have three letters")
        if not 0 <= numeric <= 0xFFFF or not 0 <= minor <= 0xFF:
            raise DataError(f"{where}: numeric code or minor unit out of range")
        if len(name.encode("utf-8")) > 47:
            raise DataError(f"{where}: name longer than 47 bytes")
        codes.add(code)
        rows.append((row, code, numeric, minor, crypto, name))
    if len(rows) != CURRENCY_COUNT:
        raise DataError(f"{len(rows)} currencies, expected {CURRENCY_COUNT}")
    fiat_codes = [r[1] for r in rows[:FIAT_COUNT]]
    if fiat_codes != sorted(fiat_codes):
        raise DataError("fiat rows must be in alphabetical order of their codes")
    return rows


def spelling_table(named):
    entries = []
    seen = {}
    for uid, _symbol, _policy, spellings in named:
        for order, s in enumerate(spellings):
            b = s.encode("utf-8")
            if b in seen:
                raise DataError(f"spelling {s!r} used by {seen[b]} and {uid}")
            seen[b] = uid
            entries.append((len(b), uid, order, s))
    if len(entries) != SPELLING_COUNT:
        raise DataError(f"{len(entries)} spellings, expected {SPELLING_COUNT}")
    # Longest first; equal lengths by id; equal ids in the order listed.
    entries.sort(key=lambda e: (-e[0], e[1], e[2]))
    first_for_len = []
    for length in range(FIRST_FOR_LEN_SLOTS):
        idx = next((i for i, e in enumerate(entries) if e[0] <= length), len(entries))
        first_for_len.append(idx)
    return entries, first_for_len


def check_policy_counts(named, ucum, unece):
    policies = [0] + [n[2] for n in named] + [u[2] for u in ucum] + [u[2] for u in unece]
    counts = [policies.count(p) for p in range(6)]
    if counts != [230, 2, 13, 8, 76, 1]:
        raise DataError(f"prefix policy counts {counts}")
    return policies


def load_compact_exceptions(data):
    rows = []
    for where, cols in read_rows(data / "compact_exceptions.tsv", 1):
        text = decode_text(cols[0], where)
        if not text or text in rows:
            raise DataError(f"{where}: empty or repeated exception")
        rows.append(text)
    return rows


def write_units(path, named, ucum, unece, si, iec, compact):
    entries, first_for_len = spelling_table(named)
    policies = check_policy_counts(named, ucum, unece)
    symbols = [""] + [n[1] for n in named] + [u[1] for u in ucum] + [u[1] for u in unece]
    lines = [
        "// Generated by tools/gen_unit_tables.py from data/units/*.tsv. Do not edit.",
        '#include "klp_unit_tables.h"',
        "",
        f"const bu_entry_t bu_table[{len(entries) + 1}] = {{",
    ]
    for length, uid, _order, s in entries:
        lines.append(f"    {{{c_bytes(s)}, {length}u, {uid}u}},")
    lines.append("    {nullptr, 0u, 0u},")
    lines.append("};")
    lines.append("")
    lines.append(f"const uint16_t bu_first_for_len[{FIRST_FOR_LEN_SLOTS}] = {{")
    lines.append("    " + ", ".join(f"{i}u" for i in first_for_len) + ",")
    lines.append("};")
    lines.append("")
    lines.append(f"const klp_prefix_policy_t bu_prefix_policy[{len(policies)}] = {{")
    for i in range(0, len(policies), 20):
        lines.append("    " + ", ".join(f"{p}u" for p in policies[i:i + 20]) + ",")
    lines.append("};")
    lines.append("")
    lines.append(f"const char *const klpi_bu_symbol[{len(symbols)}] = {{")
    for s in symbols:
        lines.append(f"    {c_bytes(s)},")
    lines.append("};")
    lines.append("")
    si_names = [(name, pid) for pid, _exp, names in si for name in names]
    lines.append(f"const klpi_prefix_name_t si_table[{len(si_names) + 1}] = {{")
    for name, pid in si_names:
        lines.append(f"    {{{c_bytes(name)}, {len(name.encode('utf-8'))}u, {pid}u}},")
    lines.append("    {nullptr, 0u, 0u},")
    lines.append("};")
    lines.append("")
    lines.append(f"const klpi_prefix_name_t iec_table[{len(iec) + 1}] = {{")
    for pid, name in iec:
        lines.append(f"    {{{c_bytes(name)}, {len(name.encode('utf-8'))}u, {pid}u}},")
    lines.append("    {nullptr, 0u, 0u},")
    lines.append("};")
    lines.append("")
    lines.append(f"const char *const klpi_si_prefix_symbol[{len(si) + 1}] = {{")
    lines.append('    "",')
    for _pid, _exp, names in si:
        lines.append(f"    {c_bytes(names[0])},")
    lines.append("};")
    lines.append("")
    lines.append(f"const char *const klpi_iec_prefix_symbol[{len(iec) + 1}] = {{")
    lines.append('    "",')
    for _pid, name in iec:
        lines.append(f"    {c_bytes(name)},")
    lines.append("};")
    lines.append("")
    lines.append(f"const klpi_prefix_name_t compact_except_table[{len(compact) + 1}] = {{")
    for text in compact:
        lines.append(f"    {{{c_bytes(text)}, {len(text.encode('utf-8'))}u, 0u}},")
    lines.append("    {nullptr, 0u, 0u},")
    lines.append("};")
    lines.append("")
    lines.append(f"const klpi_pfx_t klpi_si_pfx_table[{len(si) + 1}] = {{")
    lines.append("    {1.0, 0},")
    for _pid, exp, _names in si:
        lines.append(f"    {{1e{exp}, {exp}}},")
    lines.append("};")
    lines.append("")
    lines.append(f"const klpi_pfx_t klpi_iec_pfx_table[{len(iec) + 1}] = {{")
    for pid in range(len(iec) + 1):
        lines.append(f"    {{0x1p{10 * pid}, {10 * pid}}},")
    lines.append("};")
    write_output(path, "\n".join(lines) + "\n")


def write_currencies(path, rows):
    lines = [
        "// Generated by tools/gen_unit_tables.py from data/units/currencies.tsv. Do not edit.",
        '#include "klp_unit_tables.h"',
        "",
        f"const klp_currency_info_t g_currency_table[{len(rows)}] = {{",
    ]
    for _row, code, numeric, minor, crypto, name in rows:
        lines.append(
            f"    {{{c_bytes(code)}, {numeric}u, {minor}u, {'true' if crypto else 'false'}, {c_bytes(name)}}},")
    lines.append("};")
    write_output(path, "\n".join(lines) + "\n")


def write_output(path, text):
    # Always rewritten: the build system compares its time stamp with the
    # inputs'.
    Path(path).write_text(text, encoding="utf-8")


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    data = Path(argv[1])
    try:
        named = load_named(data)
        ucum, unece = load_profile_units(data)
        si = load_si_prefixes(data)
        iec = load_iec_prefixes(data)
        currencies = load_currencies(data)
        compact = load_compact_exceptions(data)
        write_units(argv[2], named, ucum, unece, si, iec, compact)
        write_currencies(argv[3], currencies)
    except (DataError, ValueError) as e:
        print(f"gen_unit_tables.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
