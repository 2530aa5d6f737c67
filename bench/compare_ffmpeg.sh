#!/usr/bin/env bash
# destripe against `ffmpeg -vf fftfilt` (a whole-plane frequency filter) on
# the same 1080p 8-bit 4:2:0 clip, on one thread and on every core.
#
#   bench/compare_ffmpeg.sh [BUILD_DIR] [FRAMES]
#
# Prints seconds, frames per second and the speed ratio for each thread count.
set -euo pipefail
build=${1:-build}
frames=${2:-240}
destripe=$build/destripe/destripe
clip=$build/bench-clip-1080p.y4m
cores=$(nproc)

if [ ! -s "$clip" ]; then
  # Real structure (testsrc2) with film-like grain, so that no two blocks are alike.
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$frames" \
    -vf "noise=alls=6:allf=t,format=yuv420p" -f yuv4mpegpipe -y "$clip"
fi

seconds() {  # seconds COMMAND...: wall time of one run, output discarded
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

size=$(stat -c %s "$clip")
header=$(head -n 1 "$clip" | wc -c)
n=$(( (size - header) / (6 + 1920 * 1080 * 3 / 2) ))
printf 'clip: %s, %s frames of 1920x1080 8-bit 4:2:0; %s cores; %s\n' "$clip" "$n" "$cores" \
  "$("$destripe" --version)"
printf '%-8s %12s %12s %14s %14s %8s\n' threads destripe_s destripe_fps fftfilt_s fftfilt_fps ratio
for t in 1 "$cores"; do
  d=$(seconds "$destripe" -q -j "$t" -f 24 -w 2 -t 5 "$clip")
  # Luma only: a band-stop on the luma plane, chroma weights left at 1.
  f=$(seconds ffmpeg -nostdin -v error -threads "$t" -filter_threads "$t" -i "$clip" \
      -vf "fftfilt=weight_Y='if(between(X,280,300),0,1)':weight_U=1:weight_V=1" -f yuv4mpegpipe -y /dev/null)
  printf '%-8s %12.2f %12.1f %14.2f %14.1f %7.1fx\n' "$t" "$d" "$(echo "$n / $d" | bc -l)" "$f" \
    "$(echo "$n / $f" | bc -l)" "$(echo "$f / $d" | bc -l)"
done
