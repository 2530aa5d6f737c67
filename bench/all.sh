#!/usr/bin/env bash
# Every benchmark, one after the other in one run on this machine, for the
# README's tables: the kernels, the plug-in's paths, the stripe model's
# steps, the pipeline at 1080p, 4K and 8K, the commands side by side,
# destripe against ffmpeg's fftfilt, and the whole-run targets (bench/targets.sh).
#
#   bench/all.sh [BUILD_DIR]      (a Release build with the benchmarks)
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs; $(uname -sr); $(date -u +%Y-%m-%d)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
run() { echo; echo "== $*"; "$@"; }
run "$build/bench/kernel_bench" --benchmark_min_time=1
[ -x "$build/bench/dll_kernel_bench" ] && run "$build/bench/dll_kernel_bench" --benchmark_min_time=1
[ -x bench/dll_instructions.sh ] && run bench/dll_instructions.sh "$build"
run "$build/bench/stripe_model_bench" --benchmark_min_time=1
run "$build/bench/pipeline_bench" --benchmark_min_time=1
run bench/commands.sh "$build"
run bench/compare_ffmpeg.sh "$build"
run bench/targets.sh "$build"
echo; echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
