#!/usr/bin/env bash
# The whole process's cost where users feel it, in one run: ratios within
# the run (the machine's speed drifts from run to run) and peak memory.
#
#   - the stripe model against the precise block filter, one thread, 1080p;
#     three stripes against one; 480 lines against 1080p per pixel;
#   - analyze against the block filter, same clip and threads;
#   - 4K from a YUV4MPEG2 file on 8 threads against 1, and its peak memory
#     (from a file and through a pipe);
#   - a 4 s 4K 60 fps H.264 file to Matroska (FFV1, and H.264 as destripe
#     writes by default) against ffmpeg's same decode and encode: wall time
#     and peak memory.
#
#   bench/targets.sh [BUILD_DIR] [CORES]
#
# Times are the best of three runs (wall clock, output discarded or written
# to /tmp and removed); peak memory is the maximum resident set that
# /usr/bin/time reports.
set -euo pipefail
build=${1:-build}
cores=${2:-$(nproc)}
destripe=$build/destripe/destripe
work=${CLIPS:-$build/bench-clips}  # where the clips are made once and kept
mkdir -p "$work"

# Real structure (testsrc2), film-like grain, faint stripes given as a geq
# luma expression over X and Y.
make_clip() {  # make_clip FILE SIZE FRAMES STRIPES
  [ -s "$1" ] && return
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v "$3" \
    -vf "noise=alls=6:allf=t,format=yuv420p,geq=lum='clip(lum(X,Y)+$4,0,255)':cb='cb(X,Y)':cr='cr(X,Y)'" \
    -f yuv4mpegpipe -y "$1"
}
one='2*cos(2*PI*X/7.3)'
three='2*cos(2*PI*X/7.3)+1.5*cos(2*PI*Y/11.7)+1.5*cos(2*PI*X/23.1+1)'
make_clip "$work/1080p-one.y4m" 1920x1080 240 "$one"
make_clip "$work/1080p-three.y4m" 1920x1080 240 "$three"
make_clip "$work/480p-one.y4m" 854x480 1080 "$one"
make_clip "$work/4k-one.y4m" 3840x2160 90 "$one"
if [ ! -s "$work/4k60.mp4" ]; then
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=3840x2160:rate=60" -frames:v 240 \
    -vf "noise=alls=6:allf=t,format=yuv420p" -c:v libx264 -preset veryfast -crf 18 -y "$work/4k60.mp4"
fi

best() {  # best COMMAND...: the best wall time of three runs, in seconds
  local b="" s e t
  for _ in 1 2 3; do
    s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}
peak_mb() {  # peak_mb COMMAND...: the peak resident set in MB
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" > /dev/null
  echo $(( $(tail -1 "$work/time.txt") / 1024 ))
}
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
block=(-q -f 10 -w 2 -t 3)

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

b1=$(best "$destripe" "${block[@]}" -j 1 "$work/1080p-one.y4m")
a1=$(best "$destripe" -q -j 1 "$work/1080p-one.y4m")
a3=$(best "$destripe" -q -j 1 "$work/1080p-three.y4m")
a480=$(best "$destripe" -q -j 1 "$work/480p-one.y4m")
echo "1080p, 1 thread: block ${b1}s, model ${a1}s: model/block $(ratio "$a1" "$b1")x (target 1.6x)"
echo "1080p, 1 thread: three stripes ${a3}s: three/one $(ratio "$a3" "$a1")x (target 1.3x)"
# 1080 frames of 480 lines hold 0.89 of the pixels of 240 frames of 1080p.
px=$(echo "(854 * 480 * 1080) / (1920 * 1080 * 240)" | bc -l)
echo "480 lines, 1 thread: ${a480}s: per pixel against 1080p $(ratio "$(echo "$a480 / $px" | bc -l)" "$a1")x (target 1.5x)"

for t in 1 "$cores"; do
  bt=$(best "$destripe" "${block[@]}" -j "$t" "$work/1080p-one.y4m")
  nt=$(best "$destripe" analyze -q -j "$t" "$work/1080p-one.y4m")
  echo "1080p, $t threads: block ${bt}s, analyze ${nt}s: analyze/block $(ratio "$nt" "$bt")x (target 1.5x)"
done

k1=$(best "$destripe" -q -j 1 "$work/4k-one.y4m")
k8=$(best "$destripe" -q -j "$cores" "$work/4k-one.y4m")
kb1=$(best "$destripe" "${block[@]}" -j 1 "$work/4k-one.y4m")
kb8=$(best "$destripe" "${block[@]}" -j "$cores" "$work/4k-one.y4m")
echo "4K from a file, model: 1 thread ${k1}s, $cores threads ${k8}s: $(ratio "$k1" "$k8")x (target 4x)"
echo "4K from a file, block: 1 thread ${kb1}s, $cores threads ${kb8}s: $(ratio "$kb1" "$kb8")x"
echo "4K model, $cores threads, peak memory: from a file $(peak_mb "$destripe" -q -j "$cores" "$work/4k-one.y4m") MB (target 400)," \
  "through a pipe $(peak_mb sh -c "cat '$work/4k-one.y4m' | '$destripe' -q -j $cores -") MB"

# The same decode and encode on both sides: destripe keeps H.264 as H.264
# (libx264, preset medium, CRF 17) unless told otherwise, so it is timed
# once that way and once with --codec ffv1 against ffmpeg's FFV1.
out=$work/out.mkv
file_path() {  # file_path LABEL DESTRIPE_CODEC_ARGS -- FFMPEG_CODEC_ARGS
  local label=$1; shift
  local ours=() theirs=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done; shift
  theirs=("$@")
  local fw fm dw dm
  fw=$(best ffmpeg -nostdin -v error -threads "$cores" -i "$work/4k60.mp4" "${theirs[@]}" -c:a copy -y "$out")
  fm=$(peak_mb ffmpeg -nostdin -v error -threads "$cores" -i "$work/4k60.mp4" "${theirs[@]}" -c:a copy -y "$out")
  dw=$(best "$destripe" -q -y -j "$cores" "${ours[@]}" "$work/4k60.mp4" -o "$out")
  dm=$(peak_mb "$destripe" -q -y -j "$cores" "${ours[@]}" "$work/4k60.mp4" -o "$out")
  rm -f "$out"
  echo "4K60 H.264 to $label mkv, $cores threads: ffmpeg ${fw}s ${fm} MB, destripe ${dw}s ${dm} MB:" \
    "wall $(ratio "$dw" "$fw")x (target 1.05x), memory +$((dm - fm)) MB (target +300)"
}
file_path FFV1 --codec ffv1 -- -c:v ffv1 -level 3 -slicecrc 1 -g 1
file_path "H.264 (destripe's default)" -- -c:v libx264 -preset medium -crf 17
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
