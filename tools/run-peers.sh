#!/usr/bin/env bash
# Installs the benchmark-only packages (Google Benchmark, RapidJSON,
# simdjson) a fresh machine lacks, builds bench_peers and runs it.
#   tools/run-peers.sh [build-dir] [bench_peers arguments...]
# The library and the test suite never need these packages.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true

need=()
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -e /usr/include/rapidjson/reader.h ] || need+=(rapidjson-dev)
[ -e /usr/include/simdjson.h ] || need+=(libsimdjson-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLPX_BUILD_PEERS=ON >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target bench_peers bench_lexer
"$build/bench/bench_peers" "$@"
