#!/usr/bin/env bash
# After work_save_killed.js: runs the page again over a larger recording, with hold_write
# (libvocle_hold_write.so, beside the library) preloaded into vocle-page: the save stops in the
# middle of its first write into the target's folder, after part of the new contents is written,
# and vocle-page is killed there with SIGKILL. The stop is a known point, not a race: the save
# cannot end before the kill, however fast it is.
work=$1 status=$2
fail() { echo "work_save_killed_check: $*" >&2; exit 1; }
[ "$status" = 0 ] || fail "the first run exited with $status"
out=$work/out
cp "$out/take.raw" "$work/old.raw" || fail "the first run saved nothing"
head -c $((1 << 20)) /dev/urandom >"$work/big.raw"
library=$(readlink -f "$work/lib/libnpvocle.so") || fail "no library in $work/lib"
page="$(dirname "$(dirname "$library")")/bin/vocle-page"
shim=$(dirname "$library")/libvocle_hold_write.so
[ -f "$shim" ] || fail "no $shim (the build's target vocle_hold_write)"
# A sanitizer's runtime must be the first library loaded.
preload=$(ldd "$page" | awk '$1 ~ /^lib[at]san\.so/ { print $3 }' | paste -sd:)
held=$work/held
VOCLE_HOLD_FOLDER=$out VOCLE_HOLD_REPORT=$held LD_PRELOAD="${preload:+$preload:}$shim" \
  "$page" --url http://127.0.0.1/work_save_killed.html --plugin "$work/lib/libnpvocle.so" \
  --timeout 120 "$work/work_save_killed.js" "$work" "" "" kill >"$work/kill.out" 2>"$work/kill.err" &
pid=$!
# Once held, the page waits there for ever; it ends on its own only when it never writes there.
while [ ! -e "$held" ] && kill -0 "$pid" 2>/dev/null; do
  sleep 0.05
done
# (The shell's own line about the killed job is not wanted in the output.)
{
  kill -KILL "$pid"
  wait "$pid"
  ended=$?
} 2>/dev/null
[ -e "$held" ] || fail "the page ended (status $ended) without writing into $out: $(cat "$work/kill.err")"
[ "$ended" = 137 ] || fail "the page ended with $ended, not by the kill"
echo "killed while it wrote: $(cat "$held")"
left=$(cd "$out" && ls -A | paste -sd' ')
[ "$left" = take.raw ] || fail "the folder holds: $left"
# Killed before the new contents were all written: the old file stands, whole.
cmp -s "$out/take.raw" "$work/old.raw" ||
  fail "take.raw is not the old file ($(stat -c %s "$out/take.raw") bytes)"
exit 0
