#!/usr/bin/env bash
# Times `kelpix pretty-print` against a streaming read of the same file on
# the three generated documents of tools/measure-validate.sh:
#   tools/measure-pretty.sh [build-dir] [megabytes] [rounds]
exec "$(dirname "$0")/measure-validate.sh" --pretty "$@"
