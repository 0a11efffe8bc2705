#!/usr/bin/env bash
# Times `kelpix validate` against a streaming read of the same file (a
# descriptor source with only on_verified set, tools/stream-read.c) on three
# generated documents, and reports both runs' peak memory:
#   records  .rN={.id=<uint:32>N;.name="sensor-N";.t=<float:64,s>N.25;.v=<float:64,m/s>x;.ok=true;};
#   structs  structs nested three deep, a short array in each
#   arrays   arrays of two rows of eight integers
#   tools/measure-validate.sh [--pretty] [build-dir] [megabytes] [rounds]
# With --pretty the command timed is `kelpix pretty-print` (its output to
# /dev/null) instead of `kelpix validate` (tools/measure-pretty.sh does that).
# Defaults: build-release (configured as a Release build), 100 MB, 3 rounds;
# every figure is the median of the rounds: CPU seconds (user plus system,
# so that other work on a shared machine counts less; page faults of a
# growing heap count as system time) and the maximum resident set size, both
# by /usr/bin/time -v.
set -euo pipefail
cd "$(dirname "$0")/.."
command=validate
if [ "${1:-}" = --pretty ]; then
  command=pretty-print
  shift
fi
build=${1:-build-release}
mb=${2:-100}
rounds=${3:-3}

if [ ! -x /usr/bin/time ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq time
fi

if [ ! -e "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKLPX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${KLPX_JOBS:-4}" --target kelpix klpx_static >/dev/null
cc -std=c11 -O2 -Wall -Wextra -Iinclude -o "$build/stream-read" tools/stream-read.c "$build/libklpx.a" -lstdc++ -lm

work="$build/measure-validate"
mkdir -p "$work"
python3 - "$work" "$mb" <<'PY'
import os, sys
work, mb = sys.argv[1], int(sys.argv[2])
limit = mb * 1000 * 1000

def records(n):
    return ('.r%d={.id=<uint:32>%d;.name="sensor-%d";.t=<float:64,s>%d.25;.v=<float:64,m/s>%d.5;.ok=true;};\n'
            % (n, n, n, n, n % 997))

def structs(n):
    return ('.s%d={.id=%d;.xs=[1,2,3];.in={.id=%d;.xs=[4,5,6];.in={.id=%d;.xs=[7,8,9];};};};\n' % (n, n, n + 1, n + 2))

def arrays(n):
    a = ','.join(str((n + i) % 1000) for i in range(8))
    b = ','.join(str((n * 7 + i) % 100000) for i in range(8))
    return '.a%d=[%s]/[%s];\n' % (n, a, b)

for name, line in (('records', records), ('structs', structs), ('arrays', arrays)):
    path = os.path.join(work, name + '.klpx')
    if os.path.exists(path) and abs(os.path.getsize(path) - limit) < 200:
        continue
    parts, size, n = [], 0, 0
    while True:
        s = line(n)
        if size + len(s) > limit:
            break
        parts.append(s)
        size += len(s)
        n += 1
    with open(path, 'w') as f:
        f.write(''.join(parts))
PY

# "CPU-seconds kilobytes" of a command, each the median of the rounds.
measure() {
  local out times=() mems=()
  for _ in $(seq "$rounds"); do
    out=$( { /usr/bin/time -v "$@" >/dev/null; } 2>&1 ) || { echo "$out" >&2; exit 1; }
    times+=("$(echo "$out" | awk -F': ' '/User time|System time/ {s += $2} END {print s}')")
    mems+=("$(echo "$out" | awk -F': ' '/Maximum resident set size/ {print $2}')")
  done
  echo "$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (rounds + 1) / 2 ))p") $(printf '%s\n' "${mems[@]}" | sort -g | sed -n "$(( (rounds + 1) / 2 ))p")"
}

# Column heads name the command timed in full ("validate", "pretty").
label=$command
if [ "$command" = pretty-print ]; then label=pretty; fi
printf '%-8s %8s %10s %10s %7s %13s %13s %9s\n' document MB "stream s" "$label s" "time" "stream peak" \
  "$label peak" "peak/file"
for name in records structs arrays; do
  file="$work/$name.klpx"
  bytes=$(stat -c %s "$file")
  read -r st sm < <(measure "$build/stream-read" "$file")
  read -r vt vm < <(measure "$build/kelpix" "$command" "$file")
  awk -v n="$name" -v b="$bytes" -v st="$st" -v sm="$sm" -v vt="$vt" -v vm="$vm" 'BEGIN {
    printf "%-8s %8.1f %10.2f %10.2f %6.1fx %10.1f MB %10.1f MB %8.2fx\n", n, b / 1e6, st, vt, vt / st, sm / 1024, vm / 1024, vm * 1024 / b }'
done
