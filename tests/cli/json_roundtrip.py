#!/usr/bin/env python3
"""Round trip of convert with Python's json module as the oracle.

Usage: json_roundtrip.py PROGRAM SEED COUNT [JSON FILE...]

Builds COUNT seeded random JSON objects inside what a document can hold
(identifier keys, homogeneous arrays, objects in one array sharing their
keys and value kinds, finite numbers other than -0.0, 64-bit integers, no
control characters other than tab and line feed), converts each to a
document and back, and checks: both conversions exit 0 with nothing on
standard error, json.loads of the result equals that of the input, the
output loads with NaN and Infinity refused, and a second round gives
identical bytes. Each JSON FILE (output the program printed) must load
with NaN and Infinity refused as well. Prints "OK <count>" or the first
failure.
"""
import json
import os
import random
import subprocess
import sys
import tempfile

KEY_FIRST = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
KEY_REST = KEY_FIRST + "0123456789+-"
TEXT = "abc xyz 0123456789 \t\n\"\\/'\u00e9\u20ac\U0001F600\u4e2d"


def key(rng):
    return rng.choice(KEY_FIRST) + "".join(rng.choice(KEY_REST) for _ in range(rng.randint(0, 8)))


def finite_double(rng):
    while True:
        kind = rng.randint(0, 3)
        if kind == 0:
            d = rng.uniform(-1e6, 1e6)
        elif kind == 1:
            d = float(rng.randint(-1000, 1000))
        elif kind == 2:
            d = rng.choice([0.1, 0.5, 1e-300, 5e-324, 1.7976931348623157e308, 1e16, 1e17, 123.456])
        else:
            d = rng.uniform(-1, 1) * 10.0 ** rng.randint(-300, 300)
        if d == 0 and str(d).startswith("-"):
            continue
        return d


def integer(rng, sign):
    bits = rng.choice([8, 16, 32, 63])
    v = rng.randint(0, 2 ** bits - 1)
    if sign < 0:
        return -v if v else -1
    if rng.random() < 0.1:
        return rng.randint(2 ** 63, 2 ** 64 - 1)
    return v


def string(rng):
    return "".join(rng.choice(TEXT) for _ in range(rng.randint(0, 12)))


# A "shape" fixes the kinds so that every element of an array has the same.
def shape(rng, depth):
    kinds = ["null", "bool", "uint", "sint", "double", "string"]
    if depth < 5:
        kinds += ["array", "object"]
    k = rng.choice(kinds)
    if k == "array":
        return ("array", shape(rng, depth + 1), rng.randint(0, 4))
    if k == "object":
        keys = []
        while len(keys) < rng.randint(0, 4):
            kk = key(rng)
            if kk not in keys:
                keys.append(kk)
        return ("object", [(kk, shape(rng, depth + 1)) for kk in keys])
    return (k,)


def value(rng, sh):
    k = sh[0]
    if k == "null":
        return None
    if k == "bool":
        return rng.random() < 0.5
    if k == "uint":
        return integer(rng, 1)
    if k == "sint":
        return integer(rng, -1)
    if k == "double":
        return finite_double(rng)
    if k == "string":
        return string(rng)
    if k == "array":
        return [value(rng, sh[1]) for _ in range(sh[2])]
    return {kk: value(rng, s) for kk, s in sh[1]}


def run(prog, path):
    p = subprocess.run([prog, "convert", path], capture_output=True)
    return p.returncode, p.stdout, p.stderr


def refuse_constant(name):
    raise ValueError("non-finite constant " + name)


def main():
    prog, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory() as tmp:
        for n in range(count):
            doc = {}
            while len(doc) < rng.randint(1, 6):
                doc[key(rng)] = value(rng, shape(rng, 0))
            text = json.dumps(doc, ensure_ascii=rng.random() < 0.5, indent=rng.choice([None, 2]))
            src = os.path.join(tmp, "in.json")
            with open(src, "w", encoding="utf-8") as f:
                f.write(text)
            outputs = []
            for round_ in range(2):
                rc, klpx, err = run(prog, src)
                if rc != 0 or err:
                    print("FAIL json->klpx case %d round %d rc %d: %s\n%s" % (n, round_, rc, err.decode(), text))
                    return 1
                kpath = os.path.join(tmp, "mid.klpx")
                with open(kpath, "wb") as f:
                    f.write(klpx)
                rc, out, err = run(prog, kpath)
                if rc != 0 or err:
                    print("FAIL klpx->json case %d round %d rc %d: %s\n%s\n%s" %
                          (n, round_, rc, err.decode(), text, klpx.decode()))
                    return 1
                try:
                    back = json.loads(out.decode("utf-8"), parse_constant=refuse_constant)
                except ValueError as e:
                    print("FAIL output does not load, case %d: %s\n%s" % (n, e, out.decode()))
                    return 1
                if back != json.loads(text):
                    print("FAIL values differ, case %d:\n%s\n%s" % (n, text, out.decode()))
                    return 1
                outputs.append((klpx, out))
                src = os.path.join(tmp, "again.json")
                with open(src, "wb") as f:
                    f.write(out)
            if outputs[1][1] != outputs[0][1]:
                print("FAIL second round differs, case %d:\n%s\n%s" % (n, outputs[0][1].decode(), outputs[1][1].decode()))
                return 1
    for path in sys.argv[4:]:
        with open(path, encoding="utf-8") as f:
            try:
                json.load(f, parse_constant=refuse_constant)
            except ValueError as e:
                print("FAIL %s does not load: %s" % (path, e))
                return 1
    print("OK %d" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
