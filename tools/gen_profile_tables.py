#!/usr/bin/env python3
"""Generates the unit-profile tables of libklpx from data/profiles/*.tsv.

Usage: gen_profile_tables.py DATA_DIR OUT_INC OUT_CPP

OUT_INC declares, for each profile, its atom, unsupported-code and reverse
tables (and the prefix tables of the two algebraic profiles) with their row
counts; OUT_CPP defines them.  Every code and target is written as a C
string whose non-alphanumeric bytes are octal escapes, so the compiled bytes
are exactly the data file's bytes.

Atom, unsupported and prefix tables are sorted by byte length (longest
first), then by bytes ascending; reverse tables by base, decade and IEC
prefix.  The script sorts them itself and stops with a message on a
duplicate code, a malformed row or a code longer than 255 bytes.
"""

import sys
from pathlib import Path

PROFILES = ("ucum", "unece", "qudt", "qudt-qk", "udunits", "om", "cf")
WITH_PREFIXES = ("ucum", "udunits")
OPAQUE_RANGES = {"ucum": (200000, 200039), "unece": (300000, 300024)}


class DataError(Exception):
    pass


def read_rows(path, ncols):
    rows = []
    try:
        text = path.read_bytes().decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        raise DataError(f"{path}: not UTF-8: {e}") from None
    for n, line in enumerate(text.split("\n"), 1):
        if line == "" or line.startswith("#"):
            continue
        cols = line.split("\t")
        if len(cols) != ncols:
            raise DataError(f"{path}:{n}: {len(cols)} columns, expected {ncols}")
        rows.append((f"{path.name}:{n}", cols))
    return rows


def code_bytes(code, where):
    b = code.encode("utf-8")
    if not b or len(b) > 255:
        raise DataError(f"{where}: code length {len(b)} outside 1..255")
    if any(c < 0x20 or c == 0x7F for c in b):
        raise DataError(f"{where}: control byte in code")
    return b


def length_order(b):
    return (-len(b), b)


def sort_unique(rows, what):
    rows.sort(key=lambda r: length_order(r[0]))
    for a, b in zip(rows, rows[1:]):
        if a[0] == b[0]:
            raise DataError(f"{what}: duplicate code {a[0]!r}")
    return rows


def c_string(b):
    out = ['"']
    for c in b:
        ch = chr(c)
        if ch.isascii() and (ch.isalnum() or ch in " _-.,:;/()[]{}*+=%'#<>|!&^~$@`"):
            out.append(ch)
        else:
            out.append("\\%03o" % c)
    out.append('"')
    return "".join(out)


def ident(ns):
    return ns.replace("-", "_")


def load(data):
    tables = {}
    for ns in PROFILES:
        atoms = []
        for where, (code, target, opaque, metric, _factor, _dims, _origin) in \
                read_rows(data / f"{ns}-atoms.tsv", 7):
            b = code_bytes(code, where)
            if metric not in ("0", "1"):
                raise DataError(f"{where}: metric must be 0 or 1")
            op = int(opaque)
            if target == "-":
                lo, hi = OPAQUE_RANGES.get(ns, (1, 0))
                if not lo <= op <= hi:
                    raise DataError(f"{where}: opaque id {op} outside the profile's range")
                tb = None
            else:
                if op != 0:
                    raise DataError(f"{where}: a target and an opaque id")
                tb = target.encode("utf-8")
                if not tb:
                    raise DataError(f"{where}: empty target")
            atoms.append((b, tb, op, metric == "1"))
        unsup = []
        for where, (code, _reason) in read_rows(data / f"{ns}-unsupported.tsv", 2):
            unsup.append((code_bytes(code, where),))
        sort_unique(atoms, f"{ns} atoms")
        sort_unique(unsup, f"{ns} unsupported")
        clash = {a[0] for a in atoms} & {u[0] for u in unsup}
        if clash:
            raise DataError(f"{ns}: codes both known and unsupported: {sorted(clash)[:3]}")
        by_code = {a[0]: a for a in atoms}
        rev = []
        for where, (base, _sym, code, decade, metric, iec) in read_rows(data / f"{ns}-reverse.tsv", 6):
            b = code_bytes(code, where)
            if b not in by_code:
                raise DataError(f"{where}: reverse code {code!r} is not an atom")
            if (metric == "1") != by_code[b][3]:
                raise DataError(f"{where}: metric flag differs from the atom's")
            rev.append((int(base), b, int(decade), metric == "1", int(iec)))
        rev.sort(key=lambda r: (r[0], r[2], r[4]))
        for a, b in zip(rev, rev[1:]):
            if (a[0], a[2], a[4]) == (b[0], b[2], b[4]):
                raise DataError(f"{ns} reverse: two rows for base {a[0]} decade {a[2]} iec {a[4]}")
        tables[ns] = {"atoms": atoms, "unsup": unsup, "rev": rev}
    prefixes = {ns: [] for ns in WITH_PREFIXES}
    for where, (ns, pfx, decade) in read_rows(data / "prefixes.tsv", 3):
        if ns not in prefixes:
            raise DataError(f"{where}: prefixes for {ns!r}")
        prefixes[ns].append((code_bytes(pfx, where), int(decade)))
    for ns in WITH_PREFIXES:
        sort_unique(prefixes[ns], f"{ns} prefixes")
        tables[ns]["pfx"] = prefixes[ns]
    return tables


def emit(tables, inc_path, cpp_path):
    inc = ["// Generated by tools/gen_profile_tables.py from data/profiles. Do not edit.",
           "#pragma once", "#include \"klp_profile_impl.h\"", ""]
    cpp = ["// Generated by tools/gen_profile_tables.py from data/profiles. Do not edit.",
           "#include \"klp_profile_tables.inc\"", ""]
    for ns in PROFILES:
        t = tables[ns]
        i = ident(ns)
        counts = [("atom", len(t["atoms"])), ("unsup", len(t["unsup"])), ("rev", len(t["rev"]))]
        if "pfx" in t:
            counts.append(("pfx", len(t["pfx"])))
        for what, n in counts:
            inc.append(f"inline constexpr uint32_t klp_prof_{i}_{what}_count = {n};")
        inc.append(f"extern const klp_prof_atom_t klp_prof_{i}_atoms[{len(t['atoms']) + 1}];")
        inc.append(f"extern const klp_prof_unsup_t klp_prof_{i}_unsup[{len(t['unsup']) + 1}];")
        inc.append(f"extern const klp_prof_rev_t klp_prof_{i}_rev[{len(t['rev']) + 1}];")
        if "pfx" in t:
            inc.append(f"extern const klp_prof_pfx_t klp_prof_{i}_pfx[{len(t['pfx']) + 1}];")
        inc.append("")

        cpp.append(f"const klp_prof_atom_t klp_prof_{i}_atoms[{len(t['atoms']) + 1}] = {{")
        for code, target, opaque, metric in t["atoms"]:
            tgt = "nullptr" if target is None else c_string(target)
            cpp.append(f"    {{{c_string(code)}, {len(code)}, {tgt}, {opaque}u, {str(metric).lower()}}},")
        cpp.append("    {nullptr, 0, nullptr, 0u, false},")
        cpp.append("};")
        cpp.append(f"const klp_prof_unsup_t klp_prof_{i}_unsup[{len(t['unsup']) + 1}] = {{")
        for (code,) in t["unsup"]:
            cpp.append(f"    {{{c_string(code)}, {len(code)}}},")
        cpp.append("    {nullptr, 0},")
        cpp.append("};")
        cpp.append(f"const klp_prof_rev_t klp_prof_{i}_rev[{len(t['rev']) + 1}] = {{")
        for base, code, decade, metric, iec in t["rev"]:
            cpp.append(f"    {{{base}u, {c_string(code)}, {len(code)}, {decade}, {str(metric).lower()}, {iec}u}},")
        cpp.append("    {0u, nullptr, 0, 0, false, 0u},")
        cpp.append("};")
        if "pfx" in t:
            cpp.append(f"const klp_prof_pfx_t klp_prof_{i}_pfx[{len(t['pfx']) + 1}] = {{")
            for code, decade in t["pfx"]:
                cpp.append(f"    {{{c_string(code)}, {len(code)}, {decade}}},")
            cpp.append("    {nullptr, 0, 0},")
            cpp.append("};")
        cpp.append("")
    Path(inc_path).write_text("\n".join(inc) + "\n", encoding="utf-8")
    Path(cpp_path).write_text("\n".join(cpp) + "\n", encoding="utf-8")


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        tables = load(Path(argv[1]))
    except DataError as e:
        print(f"gen_profile_tables: {e}", file=sys.stderr)
        return 1
    emit(tables, argv[2], argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
