#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${OVIDRA_BUILD_DIR:-build}"
# LAN discovery must never leave this machine: pin the adapter to loopback.
export OVIDRA_ADAPTER=lo
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 --timeout 300
