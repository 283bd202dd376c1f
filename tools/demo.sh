#!/usr/bin/env bash
# The demo behind `./run demo`: records a sentence, shows what the detector saw, saves the record
# as WAV and MP3, plays it back and has it assessed by a local assessment server.
#
#   tools/demo.sh BUILD_DIR [--live] [--url URL] [--work DIR]
#
# Without --live the sentence comes from a virtual microphone that espeak-ng speaks into, and the
# playback goes to a virtual speaker (ALSA file devices), so no sound card is needed. With --live
# the machine's default devices are used and you say the sentence yourself.
# A local tools/assess-server runs for the length of the demo, unless --url names another
# recognition address. Everything the demo makes goes into BUILD_DIR/demo (or --work DIR): the
# plug-in's folder with its configuration, records/ with the saved files, the server's log.
set -euo pipefail

build=$1
shift
live=0 url= work=
while [ $# -gt 0 ]; do
  case "$1" in
    --live) live=1; shift ;;
    --url) url=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "demo: unknown option $1 (use --live, --url URL, --work DIR)" >&2; exit 2 ;;
  esac
done

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
sentence="the quick brown fox jumps over the lazy dog"
[ -n "$work" ] || work="$build/demo"
source "$source_dir/tools/page_world.sh"

rm -rf "$work"
mkdir -p "$work/lib" "$work/records"

if [ -z "$url" ]; then
  start_server "$build" "$work" demo
  echo "assessment server: $url (log: $work/server.log)"
fi

# The plug-in reads the configuration of the folder it is loaded from: a folder of the demo's own
# that lets the page name where its records go.
ln -s "$build/lib/libnpvocle.so" "$work/lib/libnpvocle.so"
cp "$source_dir/conf/lang.conf" "$work/lib/lang.conf"
cat >"$work/lib/vocle.conf" <<CONF
[system]
trusted=http://127\.0\.0\.1/.*
file_permission=all
CONF

if [ "$live" = 1 ]; then
  echo "say this when the level meter moves: \"$sentence\""
  timeout=60
else
  # A virtual microphone that speaks the sentence and a virtual speaker that writes what is
  # played into a file.
  virtual_devices "$work" "$sentence"
  echo "virtual microphone: espeak-ng says \"$sentence\"; virtual speaker: $work/speaker.raw"
  timeout=30
fi

tty_arg=
[ -t 1 ] && tty_arg=tty
status=0
"$build/bin/vocle-page" --url http://127.0.0.1/demo.html --plugin "$work/lib/libnpvocle.so" \
  --timeout "$timeout" "$source_dir/examples/demo.js" "$work/records" "$url" "$sentence" $tty_arg \
  || status=$?
exit "$status"
