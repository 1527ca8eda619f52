#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the stand-ins need.
# Idempotent: skips apt entirely when everything is already present.
set -euo pipefail

PACKAGES=(
  cmake g++ pkg-config ninja-build git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev libgl-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev
  libudt-dev libcurl4-openssl-dev libssl-dev libfaad-dev libspeex-dev
  libjsoncpp-dev libpugixml-dev libcpp-httplib-dev libbrotli-dev zlib1g-dev
  libpulse-dev pulseaudio pulseaudio-utils libspdlog-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth
  fonts-wqy-microhei iproute2 nftables iptables curl openssl dpkg-dev
  clang libclang-rt-14-dev ccache
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
