#!/usr/bin/env bash
# Configures and builds into build/ (or $OVIDRA_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${OVIDRA_BUILD_DIR:-build}"
# A compiler cache, where the machine has one, makes rebuilds of the three
# variants cheap; nothing needs it.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so a clean checkout elsewhere hits the
  # cache a working copy filled; four variants need more than the default size.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
fi
cmake -S . -B "$BUILD_DIR" "${LAUNCHER[@]}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
