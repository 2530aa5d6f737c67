#!/bin/sh
# scan_fma.sh [--objdump TOOL] FILE...: fails when any file holds a fused
# multiply-add (or multiply-subtract) instruction, x86 or AArch64, or when it
# cannot look: a scan that did not run must never pass. TOOL is the objdump
# that reads the files' architecture (the build machine's by default).
set -u
objdump=objdump
if [ "${1:-}" = "--objdump" ]; then
  objdump=$2
  shift 2
fi
if ! command -v "$objdump" >/dev/null 2>&1; then
  echo "scan_fma: $objdump not found (binutils); cannot scan for fused multiply-add" >&2
  exit 2
fi
status=0
for f in "$@"; do
  if ! listing=$("$objdump" -d "$f" 2>&1); then
    echo "scan_fma: $objdump failed on $f: $listing" >&2
    exit 2
  fi
  # x86: vfmadd231pd, vfnmsub213sd, vfmaddsub... (every FMA3 and FMA4 form).
  # AArch64: fmadd, fmsub, fnmadd, fnmsub (scalar), fmla, fmls (vector,
  # fmlal/fmlsl among them), and SVE's fmad, fmsb, fnmad, fnmsb, fnmla, fnmls.
  found=$(printf '%s\n' "$listing" |
    grep -E '\s(vfn?m(add|sub)[0-9a-z]*|fn?m(add|sub)|fn?ml[as]l?2?|fn?mad|fn?msb)\s' | head -5)
  if [ -n "$found" ]; then
    echo "scan_fma: fused multiply-add in $f:" >&2
    printf '%s\n' "$found" >&2
    status=1
  fi
done
exit $status
