#!/usr/bin/env bash
# After api_reference.js: every member the page listed is in docs/api.md, as a heading that names
# it or as a name in backticks; and the page listed some (an empty list would prove nothing).
work=$1 status=$2
reference=$(dirname "$0")/../../docs/api.md
fail() { echo "api_reference_check: $*" >&2; exit 1; }
[ "$status" = 0 ] || fail "the page exited with $status"
[ -f "$reference" ] || fail "no reference at $reference"
members=$(sed -n 's/^member //p' "$work/page.out")
[ -n "$members" ] || fail "the page listed no member"
missing=()
for name in $members; do
  grep -qE "^#+ .*\\b$name\\b" "$reference" || grep -qF "\`$name\`" "$reference" || missing+=("$name")
done
[ ${#missing[@]} -eq 0 ] || fail "members missing from docs/api.md: ${missing[*]}"
echo "api_reference_check: $(echo "$members" | wc -w) members, each in docs/api.md"
exit 0
