#!/usr/bin/env bash
# After work_fresh_home.js: the record lies in ~/.local/share/Tarvix, and the folders made above
# the maker's folder are the user's alone (mode 700), as the XDG base-directory rules make them.
work=$1 status=$2
fail() { echo "work_fresh_home_check: $*" >&2; exit 1; }
[ "$status" = 0 ] || fail "the page exited with $status"
home=$work/home
n=$(sed -n 's/^recorded \([0-9]*\) samples$/\1/p' "$work/page.out")
[ -n "$n" ] && [ "$n" -gt 0 ] || fail "no recording in page.out"
[ "$(stat -c %s "$home/.local/share/Tarvix/test.raw" 2>/dev/null)" = $((2 * n)) ] ||
  fail "~/.local/share/Tarvix/test.raw does not hold the $n samples: $(ls -lR "$home")"
for folder in .local .local/share; do
  mode=$(stat -c %a "$home/$folder")
  [ "$mode" = 700 ] || fail "~/$folder has mode $mode, not 700"
done
[ ! -e "$work/page.raw" ] || fail "the record was written at the page's path"
echo "work_fresh_home_check: saved in ~/.local/share/Tarvix"
exit 0
