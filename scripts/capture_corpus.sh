#!/usr/bin/env bash
# Captures the fuzz targets' seed corpora from real exchanges: ovidra-cli runs
# its commands against the embedded stand-in, which writes what it sends
# (OVIDRA_SIM_CAPTURE), and each capture becomes a corpus file in the form
# its target reads (selector byte, key, bytes). Replaces fuzz/corpus/ of the
# captured targets; the account file's corpus is written by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${OVIDRA_BUILD_DIR:-build}"
CLI="$BUILD_DIR/src/ovidra-cli"
export OVIDRA_ADAPTER=lo
SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/ovidra-capture.XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT
export OVIDRA_SIM_CAPTURE="$SCRATCH/capture"

run() { "$CLI" --embedded-sim --home "$SCRATCH/home" "$@" >/dev/null 2>&1 || true; }
SID=3f9a2c71d04e8b15
run handshake
run login demo demo1234
run login demo wrong-password
run login nobody demo1234
run devices demo demo1234
run check-version
run watch demo demo1234 "$SID" --frames 10 --timeout 60
run watch demo demo1234 a70e5b2d9c18f364 --frames 10 --timeout 60
run recordings demo demo1234 "$SID"
date=$("$CLI" --embedded-sim --home "$SCRATCH/home" recordings demo demo1234 "$SID" 2>/dev/null |
  grep -o '[0-9]\{8\}-[0-9]\{2\}' | head -1 || true)
[ -n "$date" ] && run playback demo demo1234 "$SID" --date "$date" --frames 10 --timeout 60
run bound-users demo demo1234 "$SID"
run bind demo demo1234 "$SID" family
run unbind demo demo1234 "$SID" family
run alarm-time demo demo1234 "$SID" 8 18
run alarm demo demo1234 "$SID" on
run led demo demo1234 "$SID" off
run rename demo demo1234 "$SID" "Living room"
run recover demo --answers "answer" "newpass1" "newpass1"
run change-password demo demo1234 demo1234
run feedback demo demo1234 "fuzz seeds"

# One corpus file per capture, at most $KEEP per operation, the smallest first.
KEEP=2
MAX_BYTES=8192
emit() {  # emit TARGET SELECTOR(hex or "") FILE...
  local target="$1" selector="$2"
  shift 2
  mkdir -p "fuzz/corpus/$target"
  local kept=0
  for file in $(ls -S -r "$@" 2>/dev/null); do
    [ "$(stat -c %s "$file")" -le "$MAX_BYTES" ] || continue
    local out="fuzz/corpus/$target/$(basename "$file")"
    if [ -n "$selector" ]; then
      { printf "\\x$selector"; cat "$file"; } >"$out"
    else
      cp "$file" "$out"
    fi
    kept=$((kept + 1))
    [ "$kept" -lt "$KEEP" ] || break
  done
}
C="$OVIDRA_SIM_CAPTURE"
for target in envelope service_answers device_stream lan_discovery punching; do
  rm -rf "fuzz/corpus/$target"
done
for op in $(ls "$C/envelope" | sed 's/-[0-9a-f]*$//' | sort -u); do
  case "$op" in session-*) sel=00 ;; *) sel=01 ;; esac
  emit envelope "$sel" "$C/envelope/$op"-*
done
for op in $(ls "$C/answers" | sed 's/-[0-9a-f]*$//' | sort -u); do
  case "$op" in checkVersion.do) sel=08 ;; *) sel=00 ;; esac
  emit service_answers "$sel" "$C/answers/$op"-*
done
for op in $(ls "$C/business" | sed 's/-[0-9a-f]*$//' | sort -u); do
  case "$op" in
    security.do) sel=01 ;; login.do) sel=02 ;; devList.do) sel=03 ;; current.do) sel=04 ;;
    bindUserList.do) sel=05 ;; playBack.do) sel=06 ;; initPassword.do) sel=07 ;;
    *) continue ;;
  esac
  emit service_answers "$sel" "$C/business/$op"-*
done
[ -d "$C/device_stream" ] && emit device_stream 00 "$C/device_stream"/live-*
[ -d "$C/device_stream" ] && emit device_stream 02 "$C/device_stream"/playback-*
[ -d "$C/lan_discovery" ] && emit lan_discovery "" "$C/lan_discovery"/*
[ -d "$C/punching" ] && emit punching "" "$C/punching"/*
du -sh fuzz/corpus/* | sed 's/^/corpus: /'
