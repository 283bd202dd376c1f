# What the demo and `./run page` share, sourced by tools/demo.sh and tools/page.sh: a local
# assessment server for the length of the script, and a virtual microphone and speaker.

server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap stop_server EXIT
trap 'stop_server; exit 130' INT
trap 'stop_server; exit 143' TERM

# start_server BUILD WORK WHO: starts BUILD's assess-server on a free port of 127.0.0.1 and sets
# url to its recognition address; its log is WORK/server.log. WHO names the script in a failure.
start_server() {
  local build=$1 work=$2 who=$3 line=
  "$build/bin/assess-server" --port 0 >"$work/server.out" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 1 100); do
    line=$(head -n 1 "$work/server.out" 2>/dev/null || true)
    case "$line" in listening\ on\ *) break ;; esac
    sleep 0.05
  done
  case "$line" in
    listening\ on\ *) url="http://${line#listening on }/1/assess.wav" ;;
    *) echo "$who: the assessment server did not start:" >&2; cat "$work/server.log" >&2; exit 1 ;;
  esac
}

# virtual_devices WORK SENTENCE: a default ALSA device whose microphone speaks SENTENCE (after
# half a second, then two seconds of silence, which also end an utterance) and whose speaker
# writes what is played into WORK/speaker.raw; exported for the plug-in.
virtual_devices() {
  local work=$1 sentence=$2
  espeak-ng -w "$work/speech.wav" "$sentence" >/dev/null 2>&1
  sox -D "$work/speech.wav" -t raw -r 16000 -e signed-integer -b 16 -c 1 -L "$work/mic.raw" pad 0.5 2 \
    >/dev/null 2>&1
  cat >"$work/asound.conf" <<ALSA
pcm.!default { type asym
  capture.pcm { type plug; slave { pcm { type file; slave.pcm { type null }; file "/dev/null"
    infile "$work/mic.raw"; format "raw" }; format S16_LE; rate 16000; channels 1 } }
  playback.pcm { type plug; slave { pcm { type file; slave.pcm { type null }
    file "$work/speaker.raw"; format "raw" }; format S16_LE; rate 16000; channels 1 } } }
ALSA
  export ALSA_CONFIG_PATH="$work/asound.conf"
  export JACK_NO_START_SERVER=1
}
