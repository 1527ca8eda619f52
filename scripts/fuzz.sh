#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with ASan + UBSan, in their own
# build folder) and runs each for SECONDS (default 60) over a scratch copy of
# its seed corpus. Fails on any crash, leak, time-out or sanitizer report.
# OVIDRA_FUZZ_RUNS=N runs each target for N executions instead of a time;
# OVIDRA_FUZZ_TARGETS="fuzz_a fuzz_b" picks targets.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
BUILD_DIR="${OVIDRA_FUZZ_BUILD_DIR:-build-fuzz}"
export OVIDRA_ADAPTER=lo
# Refusals are logged; at fuzzing rates the log would be most of the work.
export OVIDRA_LOG="${OVIDRA_LOG:-off}"

LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so a clean checkout elsewhere hits the
  # cache a working copy filled; four variants need more than the default size.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
fi
cmake -S . -B "$BUILD_DIR" "${LAUNCHER[@]}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOVIDRA_FUZZ=ON \
  -DOVIDRA_BUILD_UI=OFF -DOVIDRA_BUILD_TESTS=OFF -DOVIDRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target ovidra_fuzz

if [ -n "${OVIDRA_FUZZ_TARGETS:-}" ]; then
  read -r -a TARGETS <<<"$OVIDRA_FUZZ_TARGETS"
else
  TARGETS=()
  for source in fuzz/fuzz_*.cpp; do TARGETS+=("$(basename "$source" .cpp)"); done
fi

SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/ovidra-fuzz.XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

LIMIT=(-max_total_time="$SECONDS_EACH")
[ -n "${OVIDRA_FUZZ_RUNS:-}" ] && LIMIT=(-runs="$OVIDRA_FUZZ_RUNS")
failed=0
printf '%-24s %12s %8s %10s %8s  %s\n' target executions seconds exec/s corpus result
for target in "${TARGETS[@]}"; do
  binary="$BUILD_DIR/fuzz/$target"
  corpus="$SCRATCH/$target"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/${target#fuzz_}"
  [ -d "$seeds" ] && cp -r "$seeds/." "$corpus/"
  log="$SCRATCH/$target.log"
  start=$(date +%s.%N)
  result=clean
  # -timeout: an input that takes this long is a hang, reported as a crash.
  if ! "$binary" "${LIMIT[@]}" -timeout=25 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$SCRATCH/$target-" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    result=FAILED
    failed=1
  fi
  end=$(date +%s.%N)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs="${runs:-0}"
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  rate=$(awk -v r="$runs" -v t="$elapsed" 'BEGIN { printf "%.0f", (t > 0) ? r / t : 0 }')
  size=$(ls "$corpus" | wc -l)
  printf '%-24s %12s %8s %10s %8s  %s\n' "$target" "$runs" "$elapsed" "$rate" "$size" "$result"
  if [ "$result" != clean ]; then
    grep -E -A30 'ERROR|runtime error|deadly signal|Timeout|out-of-memory' "$log" | head -60 || tail -40 "$log"
    for artifact in "$SCRATCH/$target-"*; do
      [ -e "$artifact" ] || continue
      mkdir -p "$BUILD_DIR/fuzz-findings"
      cp "$artifact" "$BUILD_DIR/fuzz-findings/"
      echo "finding kept: $BUILD_DIR/fuzz-findings/$(basename "$artifact")"
    done
  fi
done
exit "$failed"
