#!/usr/bin/env bash
# run_wine64.sh WINE64 PREFIX PROGRAM ARGS...: runs a 64-bit Windows program
# under Wine with a private prefix, quietly and without any window.
set -euo pipefail
wine=$1 prefix=$2
shift 2
mkdir -p "$prefix"
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all DISPLAY=
# No Mono or Gecko installer prompts while the prefix is created.
export WINEDLLOVERRIDES="mscoree,mshtml="
exec "$wine" "$@"
