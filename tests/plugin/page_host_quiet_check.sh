#!/usr/bin/env bash
# After page_host_quiet.js: the page ran, and the audio libraries' lines are on standard error
# only in the run with --verbose (where they show that the quiet run had something to hide).
work=$1 status=$2
fail() { echo "page_host_quiet_check: $*" >&2; exit 1; }
[ "$status" = 0 ] || fail "the page exited with $status"
chatter='^(ALSA lib |Cannot connect to server|jack server is not running|JackShm)'
if grep -qx "expect quiet" "$work/page.out"; then
  ! grep -qE "$chatter" "$work/page.err" "$work/page.out" ||
    fail "the audio libraries spoke: $(grep -E "$chatter" "$work/page.err" "$work/page.out" | head -3)"
else
  grep -qx "expect verbose" "$work/page.out" || fail "the page did not say which run it is"
  grep -qE "$chatter" "$work/page.err" || fail "--verbose showed nothing of the audio libraries"
fi
exit 0
