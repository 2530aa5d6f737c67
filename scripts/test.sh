#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# fuzz targets. Ends by saying which optional suites were skipped and why.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh

jobs=$(nproc)
skipped=()

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDESTRIPE_WERROR=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
while IFS= read -r line; do [ -n "$line" ] && skipped+=("$line"); done < build/skipped-suites.txt

# Sanitizers: the native tests only (the Windows and emulated-CPU checks run
# foreign code that the sanitizers cannot see into).
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESTRIPE_WERROR=ON \
  -DDESTRIPE_SANITIZE=ON -DDESTRIPE_CROSS=OFF
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp" \
  ctest --output-on-failure -j"$jobs" -LE not_sanitized)

# The fuzz targets under libFuzzer, AddressSanitizer and UBSan, sharing
# about a minute (FUZZ_SECONDS), each starting from its seed corpus.
if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESTRIPE_FUZZ=ON
  cmake --build build-fuzz -j"$jobs"
  # The video-file target mutates small files of several containers made
  # by ffmpeg (decode, filter, encode, and analyze's frames).
  targets=(stream_reader:corpus:4096 analysis:corpus:4096 options:options_corpus:4096
           stripe_model:stripe_model_corpus:4096 model_file:model_corpus:4096)
  if [ -x build-fuzz/tests/fuzz/video_file_fuzzer ]; then
    targets+=(video_file:video_corpus:8192)
  else
    skipped+=("fuzzing video files: destripe's fuzz build has no FFmpeg")
  fi
  share=$(( ${FUZZ_SECONDS:-60} / ${#targets[@]} ))
  for target in "${targets[@]}"; do
    IFS=: read -r name seeds max_len <<< "$target"
    corpus=build-fuzz/corpus-$name
    mkdir -p "$corpus"
    cp tests/fuzz/"$seeds"/* "$corpus"/
    echo "fuzzing $name for ${share}s"
    build-fuzz/tests/fuzz/${name}_fuzzer -max_total_time="$share" -max_len="$max_len" -print_final_stats=1 "$corpus"
  done
else
  skipped+=("fuzzing: clang++ not found")
fi

echo
if ((${#skipped[@]})); then
  echo "skipped optional suites:"
  printf '  %s\n' "${skipped[@]}"
else
  echo "no optional suite was skipped"
fi
echo "all tests passed"
