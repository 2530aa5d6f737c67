#!/usr/bin/env bash
# destripe's commands on the same 1080p 8-bit 4:2:0 clip with the same
# threads, timed in one run: the block filter, the stripe model
# (the default) and analyze, each as a ratio to the block filter.
#
#   bench/commands.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-240}
destripe=$build/destripe/destripe
clip=$build/bench-clip-1080p-striped.y4m
cores=$(nproc)

if [ ! -s "$clip" ]; then
  # Real structure (testsrc2) with film-like grain and a faint stripe.
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v "$frames" \
    -vf "noise=alls=6:allf=t,format=yuv420p,geq=lum='clip(lum(X,Y)+2*cos(2*PI*X/7.3),0,255)':cb='cb(X,Y)':cr='cr(X,Y)'" \
    -f yuv4mpegpipe -y "$clip"
fi

seconds() {  # seconds COMMAND...: wall time of the best of three runs, output discarded
  local best="" start end t
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# The clip may have been made earlier with another length: count its frames.
frames=$(( $(stat -c %s "$clip") / (1920 * 1080 * 3 / 2 + 6) ))
printf 'clip: %s (%s frames of 1920x1080); %s cores; %s\n' "$clip" "$frames" "$cores" "$("$destripe" --version)"
printf '%-8s %10s %10s %10s %14s %14s\n' threads block_s auto_s analyze_s auto/block analyze/block
for t in 1 "$cores"; do
  b=$(seconds "$destripe" -q -j "$t" -f 10 -w 2 -t 3 "$clip")
  a=$(seconds "$destripe" -q -j "$t" "$clip")
  n=$(seconds "$destripe" analyze -q -j "$t" "$clip")
  printf '%-8s %10.2f %10.2f %10.2f %13.2fx %13.2fx\n' "$t" "$b" "$a" "$n" "$(echo "$a / $b" | bc -l)" \
    "$(echo "$n / $b" | bc -l)"
done
