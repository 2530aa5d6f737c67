#!/bin/bash
# chunks_test.sh DESTRIPE README: the README's recipe for a long clip cut
# into chunks, run as it is written there (GNU parallel, ffmpeg's concat),
# gives the whole run's frames; the chunks' video joined, the audio from the
# original.
set -euo pipefail
destripe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/destripe-chunks-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir bin
ln -s "$destripe" bin/destripe
export PATH="$work/bin:$PATH"

ffmpeg -nostdin -v error -f lavfi \
  -i "testsrc2=size=320x240:rate=25:duration=5,format=yuv420p,geq=lum='lum(X,Y)+2.4*cos(2*PI*X/6.6+0.04*N)':cb='cb(X,Y)':cr='cr(X,Y)'" \
  -f lavfi -i "sine=f=330:d=5" -c:v ffv1 -c:a flac -shortest in.mkv

# The recipe: the shell block that follows the README's "chunks" marker.
awk '/<!-- chunks recipe -->/ {found = 1; next} found && /^```sh$/ {inside = 1; next}
     inside && /^```$/ {exit} inside {print}' "$readme" > recipe.sh
if [ ! -s recipe.sh ]; then
  echo "no chunks recipe in $readme" >&2
  exit 1
fi
CHUNK=40 bash -euo pipefail recipe.sh

destripe -q in.mkv -o whole.mkv
frames() { ffmpeg -nostdin -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk '{print $6}'; }
frames whole.mkv > a
frames out.mkv > b
if [ "$(wc -l < a)" = 125 ] && cmp -s a b; then
  echo "the joined chunks are the whole run's 125 frames"
else
  echo "FAILED: the joined chunks differ from the whole run ($(wc -l < b) frames against $(wc -l < a))"
  exit 1
fi
streams=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 out.mkv | sort | tr '\n' ' ')
[ "$streams" = "audio video " ] || { echo "FAILED: the joined file has streams: $streams"; exit 1; }
echo "1 passed, 0 failed"
