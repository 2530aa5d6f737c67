#!/bin/sh
# scan_fma.sh FILE...: fails when any file holds a fused multiply-add (or
# multiply-subtract) instruction, or when it cannot look: a scan that did not
# run must never pass.
set -u
if ! command -v objdump >/dev/null 2>&1; then
  echo "scan_fma: objdump not found (binutils); cannot scan for fused multiply-add" >&2
  exit 2
fi
status=0
for f in "$@"; do
  if ! listing=$(objdump -d "$f" 2>&1); then
    echo "scan_fma: objdump failed on $f: $listing" >&2
    exit 2
  fi
  # vfmadd231pd, vfnmsub213sd, vfmaddsub...: every FMA3 form.
  found=$(printf '%s\n' "$listing" | grep -E '\svfn?m(add|sub)[0-9a-z]*\s' | head -5)
  if [ -n "$found" ]; then
    echo "scan_fma: fused multiply-add in $f:" >&2
    printf '%s\n' "$found" >&2
    status=1
  fi
done
exit $status
