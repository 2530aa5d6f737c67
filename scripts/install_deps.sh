#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config           # build
  libgtest-dev libbenchmark-dev       # tests and benchmarks
  libpng-dev libcairo2-dev            # destripe: PNG pictures and spectrum plots
  libfftw3-dev                        # destripe and the stripe model: spectra of stripe profiles
  libavformat-dev libavcodec-dev libavutil-dev  # destripe: video files through FFmpeg's libraries
  libswresample-dev  # destripe: audio converted for a container that cannot hold it (sample formats, rates)
  g++-mingw-w64-i686                  # the 32-bit Windows plug-in
  g++-mingw-w64-x86-64 wine64         # the plug-in under the real Windows loader (64-bit)
  libunicorn-dev libcapstone-dev      # the 32-bit plug-in on an emulated i386 CPU, with alignment checks
  qemu-user g++-12-multilib           # the 32-bit plug-in's SSE2 and AVX2 kernels under qemu-i386, 32-bit loader
  g++-aarch64-linux-gnu googletest    # the core and its tests cross-built for AArch64, run under qemu-aarch64
  ffmpeg                              # end-to-end tests: a real YUV4MPEG2 peer, clips made and checked
  mate-backgrounds gnome-backgrounds  # photographs and textures for the analysis and stripe model tests
  fonts-dejavu-core                   # pages of text for the stripe model's proof clips
  lomiri-wallpapers-16.04 mypaint-data-extras  # the proof runner's held-out photographs and paper scans
  clang libclang-rt-14-dev libfuzzer-14-dev  # fuzzing with sanitizers
  help2man                            # the manual page, from --help
  libmlt-dev melt                     # the MLT module (Kdenlive, Shotcut) and its tests through melt
  parallel                            # the README's recipes for a batch of files and for chunks of one, tested
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
