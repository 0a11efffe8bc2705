#!/usr/bin/env bash
# Builds the project and runs the whole test suite.
#   tools/run-tests.sh [build-dir] [extra cmake arguments...]
# Installs the test oracles a fresh machine lacks (MPFR) with apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true

need=()
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -e /usr/include/mpfr.h ] || need+=(libmpfr-dev)
[ -e /usr/include/gmp.h ] || [ -e /usr/include/x86_64-linux-gnu/gmp.h ] || need+=(libgmp-dev)
command -v clang++ >/dev/null || need+=(clang)
# Calendar tests compare against the Europe/Berlin and right/UTC zones.
[ -e /usr/share/zoneinfo/Europe/Berlin ] || need+=(tzdata)
if [ ! -e /usr/share/zoneinfo/right/UTC ] && apt-cache show tzdata-legacy >/dev/null 2>&1; then
  need+=(tzdata-legacy)
fi
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
