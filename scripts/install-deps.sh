#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests, the demo and
# the benchmarks need and this machine does not have yet. Installs nothing that
# is already there, so a second run is quick and quiet.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-qpa-plugins
  libgl1-mesa-dev libgl1-mesa-dri libgles2-mesa-dev mesa-utils
  xvfb xauth libxtst-dev
  weston qtwayland5 qt6-wayland
  libgtest-dev libgmock-dev libbenchmark-dev
  libreaderwriterqueue-dev libconcurrentqueue-dev
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev ffmpeg
  libswresample-dev libpulse-dev pulseaudio pulseaudio-utils
  clang libclang-rt-14-dev valgrind
  abigail-tools
  dpkg-dev file lintian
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

if [ "$(id -u)" -ne 0 ]; then
  echo "lumapane needs these Debian packages, which are not installed:" >&2
  echo "  ${missing[*]}" >&2
  echo "Run as root:  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
