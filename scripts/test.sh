#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: the regular build
# (windows included), then the core under AddressSanitizer + UBSan and under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# LAN discovery must never leave this machine: pin the adapter to loopback.
export OVIDRA_ADAPTER=lo
export QT_QPA_PLATFORM=offscreen

BUILD_DIR="${OVIDRA_BUILD_DIR:-build}"
bash scripts/build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 --timeout 300

# Every fuzz target, a few seconds each over its seed corpus.
bash scripts/fuzz.sh "${OVIDRA_FUZZ_SECONDS:-5}"

if [ "${OVIDRA_SKIP_SANITIZERS:-0}" != "1" ]; then
  # Sanitizer builds leave out the windows, the benchmarks and the
  # namespace runs (real processes across a router; the regular build has them).
  SAN_FLAGS=(-DOVIDRA_BUILD_UI=OFF -DOVIDRA_BUILD_BENCH=OFF)
  OVIDRA_BUILD_DIR="$BUILD_DIR-asan" bash scripts/build.sh -DOVIDRA_SANITIZER=address "${SAN_FLAGS[@]}"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$BUILD_DIR-asan" --output-on-failure -j2 --timeout 600 -E NetnsRoute4

  OVIDRA_BUILD_DIR="$BUILD_DIR-tsan" bash scripts/build.sh -DOVIDRA_SANITIZER=thread "${SAN_FLAGS[@]}"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir "$BUILD_DIR-tsan" --output-on-failure -j2 --timeout 600 -E NetnsRoute4
fi
