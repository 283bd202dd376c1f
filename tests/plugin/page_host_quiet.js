// The audio libraries' own messages stay out of what a page prints, unless vocle-page runs with
// --verbose: JACK says at length that no server runs as PortAudio starts, on every machine that
// has it (page_host_quiet_check.sh). args[3] says which run this is.
//
// page-test quiet: --check page_host_quiet_check.sh -- quiet
// page-test verbose: --page-option --verbose --check page_host_quiet_check.sh -- verbose

console.log("expect " + args[3]);
plugin.start_record({
  vad_wait: 0.2,
  callback: function(ok, detail) {
    console.log("recorded " + ok + " " + detail);
    done(ok ? 0 : 1);
  }
});
