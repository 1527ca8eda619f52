#!/usr/bin/env bash
# Faults under load: ovidra-sim runs a wall of cameras with its fault schedule
# on loopback while ovidra-cli watches every camera for MINUTES; prints the
# per-interval figures and fails on a crash of either process, a session that
# never recovers, or resident memory, threads or descriptors that keep growing.
# Not part of CI. Usage: scripts/soak.sh MINUTES
#
# Environment (defaults): OVIDRA_BUILD_DIR (build), OVIDRA_SOAK_CAMERAS (64),
# OVIDRA_SOAK_SHOWN (16), OVIDRA_SOAK_FAULT_PERIOD seconds between fault rounds
# (60), OVIDRA_SOAK_REPORT seconds per line of figures (60), OVIDRA_SOAK_GRACE
# seconds at the end without faults (120), OVIDRA_SOAK_WATCHDOG the client's
# watchdog period in seconds (30), OVIDRA_SOAK_REOPEN seconds after which a
# failed relay session is opened again as a user would (30),
# OVIDRA_SOAK_KEEP=1 keeps the run's folder, OVIDRA_SOAK_BUILD=0 runs the
# binaries there without bringing them up to date.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "soak: FAILED: $*" >&2
  exit 1
}

MINUTES="${1:-}"
[[ "$MINUTES" =~ ^[0-9]+$ ]] && [ "$MINUTES" -ge 1 ] || {
  echo "usage: scripts/soak.sh MINUTES" >&2
  exit 2
}
BUILD_DIR="${OVIDRA_BUILD_DIR:-build}"
CAMERAS="${OVIDRA_SOAK_CAMERAS:-64}"
SHOWN="${OVIDRA_SOAK_SHOWN:-16}"
PERIOD="${OVIDRA_SOAK_FAULT_PERIOD:-60}"
REPORT="${OVIDRA_SOAK_REPORT:-60}"
GRACE="${OVIDRA_SOAK_GRACE:-120}"
WATCHDOG="${OVIDRA_SOAK_WATCHDOG:-30}"
REOPEN="${OVIDRA_SOAK_REOPEN:-30}"
TOTAL=$((MINUTES * 60))
# The first interval's figures are taken before any fault: they are the
# baseline the end is compared with.
FAULTS_AFTER=$((REPORT + REPORT / 2))
# The last round is lifted half a period after it starts, GRACE before the end.
FAULTS_FOR=$((TOTAL - GRACE - PERIOD / 2))
[ "$FAULTS_FOR" -gt "$FAULTS_AFTER" ] ||
  fail "$MINUTES minutes leave no fault round (period ${PERIOD}s, grace ${GRACE}s, first round at ${FAULTS_AFTER}s)"
# A session counts as recovered when it streams again within this long of the
# last fault's lift: a stall's time-out (20 s), a watchdog or reopen period,
# and a connect on a loaded machine.
RECOVER_S=$((GRACE / 2))

# LAN discovery stays on this machine.
export OVIDRA_ADAPTER=lo

SIM="$BUILD_DIR/sim/ovidra-sim"
CLI="$BUILD_DIR/src/ovidra-cli"
if [ ! -x "$SIM" ] || [ ! -x "$CLI" ]; then
  bash scripts/build.sh
elif [ "${OVIDRA_SOAK_BUILD:-1}" = "1" ]; then
  cmake --build "$BUILD_DIR" --target ovidra-sim ovidra-cli >/dev/null
fi

WORK="$(mktemp -d "${TMPDIR:-/tmp}/ovidra-soak.XXXXXX")"
SIM_PID=""
CLI_PID=""
cleanup() {
  for pid in $CLI_PID $SIM_PID; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  if [ "${OVIDRA_SOAK_KEEP:-0}" = "1" ]; then
    echo "soak: run folder kept: $WORK" >&2
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$SIM" --cameras "$CAMERAS" --faults --fault-period "$PERIOD" --faults-after "$FAULTS_AFTER" \
  --faults-for "$FAULTS_FOR" >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
PORT=""
for _ in $(seq 1 600); do
  PORT="$(sed -n 's|^cloud https://127\.0\.0\.1:\([0-9]*\)$|\1|p' "$WORK/sim.out" | head -n1)"
  [ -n "$PORT" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || fail "ovidra-sim ended at start: $(tail -n5 "$WORK/sim.err")"
  sleep 0.2
done
[ -n "$PORT" ] || fail "ovidra-sim named no cloud port within 120 s"

echo "soak: $CAMERAS cameras ($SHOWN shown) for $MINUTES min; fault rounds every ${PERIOD}s" \
  "from ${FAULTS_AFTER}s to ${FAULTS_FOR}s; watchdog ${WATCHDOG}s, relay reopen ${REOPEN}s"
"$CLI" --home "$WORK/home" --connect-to "cloud.ovidra.net:443:127.0.0.1:$PORT" \
  watch demo demo1234 --all --shown "$SHOWN" --seconds "$TOTAL" --report-every "$REPORT" \
  --watchdog-s "$WATCHDOG" --reopen-relay-after "$REOPEN" >"$WORK/cli.out" 2>"$WORK/cli.err" &
CLI_PID=$!

SIM_DIED=0
while kill -0 "$CLI_PID" 2>/dev/null; do
  if ! kill -0 "$SIM_PID" 2>/dev/null; then
    SIM_DIED=1
    break
  fi
  sleep 2
done
CLI_RC=0
if [ "$SIM_DIED" = "1" ]; then
  wait "$SIM_PID" && SIM_RC=0 || SIM_RC=$?
  fail "ovidra-sim ended during the run (exit $SIM_RC): $(tail -n5 "$WORK/sim.err")"
fi
wait "$CLI_PID" || CLI_RC=$?
CLI_PID=""
kill -0 "$SIM_PID" 2>/dev/null || fail "ovidra-sim ended during the run: $(tail -n5 "$WORK/sim.err")"

grep -h '^{"interval":' "$WORK/cli.err" >"$WORK/intervals" || true
FINAL="$(grep -h '^{"cpu_ms":' "$WORK/cli.out" "$WORK/cli.err" | tail -n1 || true)"
APPLIED="$(grep -c ' fault applied ' "$WORK/sim.out" || true)"
LIFTED="$(grep -c ' fault lifted ' "$WORK/sim.out" || true)"

# The table, then every judgement; awk reads the compact JSON lines the
# client writes (one object per line, keys in order).
REPORT_TEXT="$(
  awk -v cameras="$CAMERAS" -v faults_after="$FAULTS_AFTER" -v recover_ms="$((RECOVER_S * 1000))" \
    -v final="$FINAL" '
  function num(s, name,   r) {
    if (!match(s, "\"" name "\":-?[0-9.]+")) return -1
    r = substr(s, RSTART, RLENGTH); sub(/^[^:]*:/, "", r); return r + 0
  }
  function text(s, name,   r) {
    if (!match(s, "\"" name "\":\"[^\"]*\"")) return ""
    r = substr(s, RSTART, RLENGTH); sub(/^[^:]*:"/, "", r); sub(/"$/, "", r); return r
  }
  {
    n++; t[n] = num($0, "t"); st[n] = num($0, "streaming"); sp[n] = num($0, "shownPlaying")
    co[n] = num($0, "connecting"); fa[n] = num($0, "failed"); re[n] = num($0, "retries")
    ro[n] = num($0, "reopened"); rss[n] = num($0, "rssKiB"); th[n] = num($0, "threads")
    fd[n] = num($0, "fds"); cpu[n] = num($0, "cpuMs")
  }
  END {
    printf "%8s %9s %12s %10s %6s %7s %8s %8s %7s %5s %7s\n", "t s", "streaming", "shown playing",
      "connecting", "failed", "retries", "reopened", "RSS MiB", "threads", "fds", "CPU s"
    for (i = 1; i <= n; i++)
      printf "%8.0f %9d %12d %10d %6d %7d %8d %8.1f %7d %5d %7.1f\n", t[i], st[i], sp[i], co[i],
        fa[i], re[i], ro[i], rss[i] / 1024, th[i], fd[i], cpu[i] / 1000
    bad = 0
    if (n < 3) { print "JUDGE fewer than three lines of figures"; exit }
    # The baseline: before the first fault, the line with the most sessions streaming.
    b = 1
    for (i = 1; i <= n; i++) if (t[i] < faults_after - 5 && st[i] >= st[b]) b = i
    # Threads and descriptors: the end against the baseline. Each session
    # streaming holds two threads (receive, frame timer) and its link; a
    # session streaming at the end but not in the baseline may add those,
    # anything more is left behind by the faults. A few for work in flight
    # (a close thread, a request of the watchdog).
    more = st[n] - st[b]; if (more < 0) more = 0
    if (th[n] > th[b] + 2 * more + 4)
      { printf "JUDGE threads grew from %d to %d (%d more sessions streaming)\n", th[b], th[n], more; bad = 1 }
    if (fd[n] > fd[b] + 3 * more + 8)
      { printf "JUDGE descriptors grew from %d to %d (%d more sessions streaming)\n", fd[b], fd[n], more; bad = 1 }
    # Resident memory: the last third of the lines against the middle third.
    # Sessions that fail and restart free and take their frame buffers again,
    # so the allocator keeps some pages: 10 % and 16 MiB of slack; a leak per
    # fault (a frame list alone is 32 slots of 300 KiB) shows far beyond it.
    third = int(n / 3); mid = 0; last = 0
    for (i = third + 1; i <= 2 * third; i++) if (rss[i] > mid) mid = rss[i]
    for (i = 2 * third + 1; i <= n; i++) if (rss[i] > last) last = rss[i]
    if (last > mid * 1.10 + 16384)
      { printf "JUDGE resident memory still growing: %.1f MiB in the middle, %.1f MiB at the end\n", mid / 1024, last / 1024; bad = 1 }
    if (final == "") { print "JUDGE the client printed no final result"; exit }
    # Every session streams at the end, or stopped only lately (the client
    # itself cuts relay sessions at random times, which a user reopens).
    count = split(final, parts, "},{")
    seen = 0
    for (i = 1; i <= count; i++) {
      sid = text(parts[i], "sid"); if (sid == "") continue
      seen++
      if (parts[i] ~ /"streaming":true/) continue
      quiet = num(parts[i], "quietMs")
      if (quiet >= 0 && quiet < recover_ms) {
        printf "NOTE %s (route %d) not streaming at the end, stopped %.0f s before it\n", sid, num(parts[i], "route"), quiet / 1000
        continue
      }
      printf "JUDGE %s (route %d, status %d) never recovered: not streaming for %.0f s\n", sid, num(parts[i], "route"), num(parts[i], "status"), quiet / 1000
      bad = 1
    }
    if (seen != cameras) { printf "JUDGE the final result names %d sessions, not %d\n", seen, cameras; bad = 1 }
    if (!bad) print "JUDGE ok"
  }' "$WORK/intervals"
)"
echo "$REPORT_TEXT" | grep -v '^JUDGE ok$' | sed 's/^JUDGE /soak: /; s/^NOTE /soak: note: /'
echo "soak: faults applied $APPLIED, lifted $LIFTED; client exit $CLI_RC"

if [ "$CLI_RC" -ge 128 ] || { [ "$CLI_RC" -ne 0 ] && [ -z "$FINAL" ]; }; then
  fail "ovidra-cli crashed or ended without its result (exit $CLI_RC): $(grep -v '^{"interval"' "$WORK/cli.err" | tail -n5)"
fi
[ "$APPLIED" -gt 0 ] || fail "the stand-in applied no fault"
[ "$APPLIED" = "$LIFTED" ] || fail "the stand-in lifted $LIFTED of $APPLIED faults"
echo "$REPORT_TEXT" | grep -q '^JUDGE ok$' || fail "see above"
echo "soak: passed"
