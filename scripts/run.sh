#!/usr/bin/env bash
# Builds what the main job needs (destripe with its FFmpeg module and
# manual page, and the plug-in DLL; not the tests, benchmarks or the other
# cross-builds) and runs it on the built-in sample: a striped picture
# filtered by destripe, with a report and before/after pictures in
# build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
targets=(destripe)
# The man page and the DLL when their tools are there (the configure step
# says when they are not).
cmake --build build --target help 2>/dev/null | grep -q 'destripe_man_page' && targets+=(destripe_man_page)
cmake --build build --target help 2>/dev/null | grep -q 'plugin_win32' && targets+=(plugin_win32)
cmake --build build -j"$(nproc)" --target "${targets[@]}"

mkdir -p build/demo
build/destripe/destripe --demo build/demo
echo
echo "destripe: $(pwd)/build/destripe/destripe (on your PATH: sudo cmake --install build --component program"
echo "          or export PATH=\"$(pwd)/build/destripe:\$PATH\")"
echo "try:      destripe in.mp4 -o out.mp4"
if [ -f build/win32/plugin/video_filter.auf ]; then
  echo "plug-in for the editor: build/win32/plugin/video_filter.auf"
fi
