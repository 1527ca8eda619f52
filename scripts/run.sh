#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the client against the embedded
# stand-in service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${OVIDRA_BUILD_DIR:-build}"
export OVIDRA_ADAPTER=lo
exec "$BUILD_DIR/src/ovidra-cli" --embedded-sim handshake "$@"
