#!/usr/bin/env bash
# Makes the README's worked example: a photograph with a faint added stripe,
# analysed, filtered by destripe as it is (the stripe model) and by
# the block filter with the suggested settings, and the pictures of each step
# in docs/images.
#
#   scripts/worked_example.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
destripe=$build/destripe/destripe
work=$build/worked-example
out=docs/images
mkdir -p "$work" "$out"

# A photograph (Debian's mate-backgrounds) with a stripe every 5 pixels,
# 2.5 levels up and down, added to the luma.
ffmpeg -nostdin -v error -y -loop 1 -i /usr/share/backgrounds/mate/nature/Garden.jpg -frames:v 8 \
  -vf "scale=480:270,format=yuv420p,geq=lum='clip(round(lum(X,Y)+2.5*cos(2*PI*X/5+0.7)),0,255)':cb='cb(X,Y)':cr='cr(X,Y)'" \
  -f yuv4mpegpipe "$work/striped.y4m"

"$destripe" analyze --plot "$out/analysis-plot.png" "$work/striped.y4m" | tee "$work/analysis.txt"

"$destripe" -q "$work/striped.y4m" -o "$work/filtered.y4m"
"$destripe" -q --show removed "$work/striped.y4m" -o "$work/removed.y4m"
settings=$(grep -o 'destripe --frequency [0-9]* --width [0-9]* --threshold [0-9]*' "$work/analysis.txt" | cut -d' ' -f2- || true)
if [ -n "$settings" ]; then
  echo "block filter settings: $settings"
  "$destripe" -q $settings "$work/striped.y4m" -o "$work/block.y4m"
  "$destripe" -q $settings --show removed "$work/striped.y4m" -o "$work/block-removed.y4m"
fi

for name in striped filtered removed block block-removed; do
  [ -s "$work/$name.y4m" ] && ffmpeg -nostdin -v error -y -i "$work/$name.y4m" -frames:v 1 "$out/$name.png"
done
echo "pictures in $out"
