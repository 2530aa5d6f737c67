#!/bin/bash
# melt_test.sh DESTRIPE PROJECT_TEMPLATE: the destripe MLT filter as melt,
# Kdenlive and Shotcut run it, against destripe's own output on the same
# decoded frames. MLT_REPOSITORY and MLT_DATA must point at a repository
# holding the module (the build tree's, see mlt/CMakeLists.txt).
#
# The filter changes luma only (and chroma with a model fitted on it), so
# luma is compared with destripe's bit for bit and the chroma with what melt
# makes of the clip without the filter. Lossless FFV1 files throughout.
set -euo pipefail
destripe=$1 template=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/destripe-melt-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0 passed=0

# One MD5 per frame of one plane (y, u or v) of a file's video.
plane_md5s() { ffmpeg -nostdin -v error -i "$1" -map 0:v -vf "extractplanes=$2" -f framemd5 - | grep -v '^#' | awk '{print $6}'; }
check() {  # check NAME: compares the two md5 lists in a and b
  if [ -s a ] && cmp -s a b; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1 ($(wc -l < a) frames against $(wc -l < b))"
    failures=$((failures + 1))
  fi
}
same_plane() {  # same_plane NAME FILE1 FILE2 PLANE
  plane_md5s "$2" "$4" > a
  plane_md5s "$3" "$4" > b
  check "$1, plane $4"
}
melt_run() {  # melt_run INPUT OUTPUT "FILTER ARGUMENTS" ["CONSUMER ARGUMENTS"]: to lossless FFV1
  melt -quiet "$1" $3 -consumer "avformat:$2" vcodec=ffv1 an=1 real_time=-2 ${4:-} 2> melt.log
  if grep -v -e LADSPA -e '^$' melt.log | grep -q .; then cat melt.log; fi
}

# Clips with a faint drifting stripe: 8-bit 4:2:0 (with audio, as cameras
# write), 8-bit 4:2:2 and 16-bit 4:2:2.
stripe="geq=lum='lum(X,Y)+2.6*cos(2*PI*X/7.3+0.05*N)':cb='cb(X,Y)':cr='cr(X,Y)'"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=320x240:rate=25:duration=3,format=yuv420p,$stripe" \
  -f lavfi -i "sine=f=440:d=3" -c:v ffv1 -c:a flac -shortest clip.mkv
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=320x240:rate=25:duration=2,format=yuv422p,$stripe" \
  -c:v ffv1 clip422.mkv

# The block filter, several settings, against destripe's.
melt_run clip.mkv plain.mkv ""
while read -r name melt_settings destripe_settings; do
  melt_settings="-filter destripe ${melt_settings//|/ }"
  "$destripe" -q -y ${destripe_settings//|/ } clip.mkv -o ref.mkv
  melt_run clip.mkv out.mkv "$melt_settings"
  same_plane "block filter $name (yuv422 images)" out.mkv ref.mkv y
  same_plane "block filter $name leaves chroma" out.mkv plain.mkv u
  same_plane "block filter $name leaves chroma" out.mkv plain.mkv v
  # MLT's 4:2:0 images; melt 7.12 itself writes their second chroma plane
  # wrongly, so that plane is not compared.
  melt_run clip.mkv out420.mkv "$melt_settings" mlt_image_format=yuv420p
  same_plane "block filter $name (yuv420p images)" out420.mkv ref.mkv y
  same_plane "block filter $name (yuv420p images)" out420.mkv ref.mkv u
  "$destripe" -q -y ${destripe_settings//|/ } clip422.mkv -o ref422.mkv
  melt_run clip422.mkv out422.mkv "$melt_settings" pix_fmt=yuv422p
  for p in y u v; do same_plane "block filter $name (4:2:2 clip)" out422.mkv ref422.mkv $p; done
done <<'CASES'
one-band frequency=11|width=1|threshold=4 -f|11|-w|1|-t|4
bands bands=11:1:4,22:3:2 --band|11:1:4|--band|22:3:2
compatible frequency=11|width=2|threshold=6|compatible=1 -f|11|-w|2|-t|6|--compatible
CASES

# A model saved by destripe, applied by melt: the default run's frames.
"$destripe" analyze -q clip.mkv --save-model clip.stripes > /dev/null
"$destripe" -q -y clip.mkv -o fitted.mkv
melt_run clip.mkv modeled.mkv "-filter destripe results=clip.stripes"
same_plane "saved model" modeled.mkv fitted.mkv y
same_plane "saved model leaves chroma" modeled.mkv plain.mkv u

# With chroma fitted too, on the 4:2:2 clip: every plane is destripe's.
"$destripe" analyze -q clip422.mkv --planes all --save-model clip422.stripes > /dev/null
"$destripe" -q -y --planes all clip422.mkv -o fitted422.mkv
melt_run clip422.mkv modeled422.mkv "-filter destripe results=clip422.stripes" pix_fmt=yuv422p
for p in y u v; do same_plane "saved model with chroma" modeled422.mkv fitted422.mkv $p; done

# MLT's own analysis pass, as Kdenlive runs it (the xml consumer, all
# frames in order): the model it writes is the one destripe fits, frame for
# frame, and the pass's document applies it.
melt -quiet clip.mkv -filter destripe analyze=1 filename="$work/mlt.stripes" \
  -consumer xml:pass.mlt all=1 real_time=-1 2> melt.log || true
sed -n '/^frame 0$/,$p' mlt.stripes > a
sed -n '/^frame 0$/,$p' clip.stripes > b
check "the analysis pass fits what destripe fits"
grep -q '<property name="results">.*mlt.stripes</property>' pass.mlt && passed=$((passed + 1)) ||
  { echo "FAILED: the analysis pass sets results"; failures=$((failures + 1)); }
melt_run pass.mlt applied.mkv ""
same_plane "the analysis pass's document" applied.mkv fitted.mkv y

# Slanted stripes: the analysis pass with axes=any fits what destripe fits
# with --axis any.
slant="geq=lum='lum(X,Y)+2.6*cos(2*PI*(0.8*X+0.6*Y)/6.1)':cb='cb(X,Y)':cr='cr(X,Y)'"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=320x240:rate=25:duration=2,format=yuv420p,$slant" \
  -c:v ffv1 slant.mkv
"$destripe" analyze -q --axis any slant.mkv --save-model slant.stripes > /dev/null
melt -quiet slant.mkv -filter destripe analyze=1 axes=any filename="$work/mlt-slant.stripes" \
  -consumer xml:slant.mlt all=1 real_time=-1 2> melt.log || true
sed -n '/^frame 0$/,$p' mlt-slant.stripes > a
sed -n '/^frame 0$/,$p' slant.stripes > b
check "the analysis pass with axes=any fits what destripe --axis any fits"
grep -q '^stripe 0 slanted' slant.stripes && passed=$((passed + 1)) ||
  { echo "FAILED: no slanted stripe found in the slanted clip"; failures=$((failures + 1)); }

# A Kdenlive project with the effect on a clip trimmed to frames 10-59,
# rendered headless: those frames of the default run.
sed -e "s|@ROOT@|$work|; s|@IN@|10|; s|@OUT@|59|; s|@LAST@|49|g; s|@MODEL@|$work/clip.stripes|" \
  "$template" > project.kdenlive
melt_run project.kdenlive project.mkv ""
"$destripe" -q -y --model clip.stripes --start 10 --frames 50 clip.mkv -o part.mkv
same_plane "Kdenlive project" project.mkv part.mkv y

# A model of another clip: an error line (once, not for every frame), the
# frames unchanged.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=160x120:rate=25:duration=1" -c:v ffv1 small.mkv
melt small.mkv -filter destripe results=clip.stripes -consumer avformat:small-out.mkv vcodec=ffv1 \
  2> misfit.log > /dev/null || true
melt_run small.mkv small-plain.mkv ""
same_plane "a model that does not fit leaves the frames" small-out.mkv small-plain.mkv y
errors=$(grep -c "filter destripe.*the model was fitted on 320x240 frames, these are 160x120" misfit.log || true)
if [ "$errors" -ge 1 ] && [ "$errors" -le 2 ]; then passed=$((passed + 1)); else
  echo "FAILED: a model that does not fit is logged once per filter, not per frame ($errors lines)"
  failures=$((failures + 1))
fi

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
