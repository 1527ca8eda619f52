#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the windowed client in demo mode:
# the stand-in service and cameras run in-process on loopback, the demo
# account signs in by itself and its cameras play. Without a display the
# client runs offscreen for a while and writes a picture of its main window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${OVIDRA_BUILD_DIR:-build}"
# LAN discovery stays on loopback.
export OVIDRA_ADAPTER=lo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  shot="$(cd "$BUILD_DIR" && pwd)/ovidra-demo.png"
  QT_QPA_PLATFORM=offscreen "$BUILD_DIR/src/ovidra" --demo --screenshot "$shot" --quit-after 15 "$@"
  echo "No display: ran the client offscreen; its main window is in $shot"
else
  exec "$BUILD_DIR/src/ovidra" --demo "$@"
fi
