#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Only missing packages are installed; an up-to-date machine returns at once.
set -euo pipefail

packages=(
  # build tools
  cmake ninja-build g++ pkg-config
  # media libraries (headers for the function tables; the shared objects are loaded at run time)
  libavcodec-dev libavformat-dev libavutil-dev libavfilter-dev libavdevice-dev
  libswscale-dev libswresample-dev
  # sound output, loaded at run time like the media libraries
  libsdl2-dev
  # windows, pictures, fonts
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # an independent decoder for the conversion tests: gst-discoverer-1.0 with the demuxers
  # (asf: ugly, mpeg-ps: bad, mp4/avi/dv/wav: good, ogg: base) and decoders (libav) of every output
  gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  # gst-launch-1.0: the end-to-end tests decode pictures and sound through its pipelines
  gstreamer1.0-tools
  # screenshots of the real window and the compiler runtime of the sanitizer build
  xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
