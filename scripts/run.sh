#!/usr/bin/env bash
# Builds everything (destripe, the plug-in DLL) and runs the main job on the
# built-in sample: a striped picture filtered by destripe, with a report and
# before/after pictures in build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"

mkdir -p build/demo
build/destripe/destripe --demo build/demo
echo
echo "plug-in for the editor: build/win32/plugin/video_filter.auf"
