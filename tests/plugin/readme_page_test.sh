#!/usr/bin/env bash
# Runs the README's first page script ("Your own page script") as `./run page` runs it
# (tools/page.sh over a build), so the example and the command cannot drift apart: the script is
# taken from README.md, the first ```js block of that section. It must end with 0, print what the
# README says it prints, and nothing of the audio libraries.
#   readme_page_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vocle-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "readme page test: $*" >&2; echo "--- output ---" >&2; cat "$work/out" >&2 2>/dev/null; exit 1; }

awk '/^## Your own page script/ { section = 1; next }
     section && /^## / { exit }
     section && /^```js$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$source/README.md" >"$work/first.js"
[ -s "$work/first.js" ] || fail "no js block under \"## Your own page script\" in README.md"

mkdir -p "$work/home"
(cd "$work" && HOME="$work/home" XDG_DATA_HOME="$work/data" \
  bash "$source/tools/page.sh" "$build" --work "$work/page" first.js) >"$work/out" 2>&1
status=$?
[ "$status" = 0 ] || fail "the README's page script exited with $status"
grep -qx "recorded" "$work/out" || fail "the page did not print \"recorded\""
! grep -qE '^(ALSA lib |Cannot connect to server|jack server is not running|JackShm)' "$work/out" ||
  fail "the audio libraries' chatter reached the output"
exit 0
