#!/usr/bin/env bash
# The shipped 32-bit DLL's cost per kernel path, where this machine cannot
# run 32-bit code: the instructions it executes for one 1080p frame through
# ProcessFrame (tables built, kernel chosen, every block filtered), counted
# by a QEMU plug-in under qemu-i386 on a CPU model with AVX2 and on one
# without.
#
#   bench/dll_instructions.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
dll=$build/win32/plugin/video_filter.dll
loader=$build/tests/pe_loader/pe_loader
plugin=$build/tests/pe_loader/libcount_plugin.so
for f in "$dll" "$loader" "$plugin"; do
  [ -e "$f" ] || { echo "missing $f: build with scripts/test.sh or cmake first" >&2; exit 1; }
done
read -r base size < <(i686-w64-mingw32-objdump -p "$dll" |
  awk '/^ImageBase/ {b = $2} /^SizeOfImage/ {s = $2} END {print b, s}')
lo=$((16#$base)); hi=$((lo + 16#$size))
counts=$(mktemp)
trap 'rm -f "$counts"' EXIT

count() {  # CPU-MODEL -> "instructions vex256 sse2_pd"
  qemu-i386 -cpu "$1" -plugin "$plugin,lo=$lo,hi=$hi,out=$counts" "$loader" "$dll" frame1080p >/dev/null 2>&1
  awk '{c[$1] = $2} END {print c["instructions"], c["vex256"], c["sse2_pd"]}' "$counts"
}

read -r avx2 avx2_wide _ < <(count max)
read -r sse2 _ sse2_pd < <(count Nehalem)
printf '%-34s %14s %16s\n' "ProcessFrame, one 1080p frame" "instructions" "vs SSE2 path"
printf '%-34s %14d %16s\n' "SSE2 path (-cpu Nehalem)" "$sse2" "1x"
printf "%-34s %14d %15.2fx\n" "AVX2 path (-cpu max)" "$avx2" "$(awk "BEGIN {print $sse2 / $avx2}")"
printf '(256-bit instructions on the AVX2 path: %d; SSE2 packed-double arithmetic on the SSE2 path: %d)\n' \
  "$avx2_wide" "$sse2_pd"
