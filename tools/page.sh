#!/usr/bin/env bash
# The page runner behind `./run page`: runs a page script with vocle-page on the demo's virtual
# devices, so that a script can be tried on a machine without a sound card.
#
#   tools/page.sh BUILD_DIR [--work DIR] [VOCLE-PAGE OPTION ...] SCRIPT.js [ARG ...]
#
# The page's location is http://localhost/<script name>.html, which the shipped vocle.conf
# trusts (a --url of the caller's replaces it). The virtual microphone speaks SENTENCE below
# (espeak-ng), then stays silent; what the page plays goes into WORK/speaker.raw. A local
# tools/assess-server runs for the length of the page and is the recognition address. The plug-in
# reads the shipped vocle.conf with only "audio.recognition_url" changed to that server. Everything
# the runner makes goes into BUILD_DIR/page (or --work DIR); records saved under the default names
# go where the configuration puts them (~/.local/share/Tarvix).
set -euo pipefail

build=$1
shift
work=
if [ "${1:-}" = --work ]; then
  work=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: ./run page [VOCLE-PAGE OPTION ...] SCRIPT.js [ARG ...]" >&2; exit 2; }

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
sentence="the quick brown fox jumps over the lazy dog"
[ -n "$work" ] || work="$build/page"

# The script's name, for the page's location: the first word that is not an option or its value.
script=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[$i]}" in
    --url | --plugin | --timeout) i=$((i + 1)) ;;
    --) script=${args[$((i + 1))]:-}; break ;;
    -*) ;;
    *) script=${args[$i]}; break ;;
  esac
done
name=$(basename "${script:-page}" .js)

source "$source_dir/tools/page_world.sh"

rm -rf "$work"
mkdir -p "$work/lib"

start_server "$build" "$work" page

# The plug-in reads the configuration of the folder it is loaded from.
ln -s "$build/lib/libnpvocle.so" "$work/lib/libnpvocle.so"
cp "$source_dir/conf/lang.conf" "$work/lib/lang.conf"
sed "s#^;recognition_url=.*#recognition_url=$url#" "$source_dir/conf/vocle.conf" >"$work/lib/vocle.conf"

virtual_devices "$work" "$sentence"
echo "virtual microphone: espeak-ng says \"$sentence\"; virtual speaker: $work/speaker.raw"
echo "recognition_url: $url (assess-server, log: $work/server.log)"

status=0
"$build/bin/vocle-page" --url "http://localhost/$name.html" --plugin "$work/lib/libnpvocle.so" \
  "$@" || status=$?
exit "$status"
