// The extension's service worker: a vocle-host process for each page (each frame's document)
// that uses the plug-in, and at most MAX_HOSTS of them at once in this browser profile: any site
// can put elements on its pages and frames, and each host is a process of its own that loads the
// library and the audio system.
//
// The budget is for the pages the library trusts. A page starts a host only when it makes its
// first element (its first "create"); nothing else it sends starts one. The host says in each
// "created" whether the library trusts the page ({trusted}): a trusted page keeps its host until
// it goes. Any other page sees only the two constant version texts, which the page script
// already holds once an element has its members and values: as soon as the host has answered
// every "create" it was sent, it ends and frees its slot, and this worker answers the page's
// calls and writes itself, as the plug-in would (those members are read-only properties). A
// new element on that page starts a host again (taking its turn in line when the budget is
// spent), for as long as it takes to make it.
//
// A slot of that budget belongs to a host process from its start until it ends: a host whose page
// has gone may still be finishing a save. When the page goes (navigation, reload, tab closed),
// or its host is no longer needed, the host hears {t: "bye"} and ends as it would when its input
// closed, and its slot frees when the process has ended (the browser then disconnects its port).
// A host that has not ended HOST_END_MS after that (it had not read so far, or hangs) is
// disconnected, which ends it, and its slot frees HOST_END_MS later.
//
// A page beyond the budget waits in line, first come first served: it hears {t: "waiting", e}
// at once (every element gets one error event), and its "create" and "destroy" messages are
// kept (at most MAX_HELD elements) until a slot frees; then its host starts, the page hears
// {t: "ready"} and the host gets those messages, as on a normal start. Calls cannot be made
// before an element has its members; any that come are answered with a failure. A page that goes
// while it waits leaves the line.
//
// The first message the host gets is {t: "hello", url}, with the page's address as the browser
// reports it for the port's sender: the host's trusted-page rule reads that, and nothing the page
// sends can change it. The page's own messages pass on unchanged once its page is trusted (a
// "hello" or "bye" from the page is dropped); before that, only its "create" and "destroy"
// messages reach the host. The host answers "hello" with {t: "ready"}. Its messages go on to the
// page as they come, long ones too: those arrive as {t: "part", d: text} pieces, the last with
// end: true, and the page joins them. One large message to the page would be far slower than its
// pieces (the browser moves a worker's message to a page at a few megabytes a second, pieces
// overlap with the host's writing) and could be over the browser's limit on one message; a piece
// never is.
//
// When the host goes first (it exited, or could not be started), the page hears
// {t: "gone", e: reason} and its port is closed.
'use strict';

const HOST_NAME = 'com.tarvix.vocle';
const MAX_HOSTS = 16;
// vocle-host ends at most 60 s after its page has gone (its --end-timeout), and waits at most
// 5 s for an answer of the page before that.
const HOST_END_MS = 70000;
const MAX_HELD = 1024;
const WAITING = `vocle: waiting for a free vocle-host slot: this browser runs at most ${
    MAX_HOSTS} vocle-host processes at once, and they all serve other pages`;
const LEFT = 'the plug-in element has left the page';

let hostsRunning = 0;
// The pages waiting for a slot, first come first: each entry starts its page's host.
const line = [];

function describe(error, fallback) { return error && error.message ? error.message : fallback; }

function slotFreed() {
  hostsRunning--;
  while (hostsRunning < MAX_HOSTS && line.length > 0) {
    line.shift()();
  }
}

// The plug-in's own refusal of a call or write on an element of a page it does not trust, whose
// members (the version texts) are read-only properties.
function refusal(members, message) {
  const name = String(message.t === 'call' ? message.m : message.n);
  const kind = members.get(name);
  if (message.t === 'call') {
    return kind === 'p' ? `${name} is a property, not a method` : `no method named ${name}`;
  }
  if (kind === 'm') {
    return `${name} is a method, not a property`;
  }
  return kind === 'p' ? `property ${name} is read-only` : `no property named ${name}`;
}

chrome.runtime.onConnect.addListener((page) => {
  const sender = page.sender;
  if (page.name !== 'vocle' || !sender || sender.id !== chrome.runtime.id || !sender.url) {
    page.disconnect();
    return;
  }

  // The page's host while it has one: {port, ready, ended, leaving (it was told "bye"), slot}.
  let host = null;
  let closed = false;
  let inLine = false;
  // The "create" messages waiting for a host (in line, or while the last one ends), in order.
  let held = [];
  // A host said the library trusts the page: it keeps its host, and its messages pass unchanged.
  let trusted = false;
  // A host said it does not: the host that runs makes no more elements, and one made later waits
  // for the next host, which takes its turn in line like any other.
  let untrusted = false;
  // The "create" messages the host has not answered yet.
  let owed = 0;
  // While the page is not known to be trusted: the text of a host message that comes in pieces.
  let pieces = null;
  // The elements of a page not known to be trusted: instance -> its members (name -> "m"|"p").
  const made = new Map();

  const freeSlot = (run) => {
    if (run.slot) {
      run.slot = false;
      slotFreed();
    }
  };

  const cutOff = (run) => {
    if (run.ended) {
      return;
    }
    run.ended = true;
    run.port.disconnect();
    setTimeout(() => freeSlot(run), HOST_END_MS);
    hostGone(run);
  };

  // The page has gone, or no longer needs the host: it ends, and keeps its slot until then.
  const dismiss = (run) => {
    if (!run || run.ended || run.leaving) {
      return;
    }
    run.leaving = true;
    try {
      run.port.postMessage({t: 'bye'});
    } catch (err) {
      cutOff(run);
      return;
    }
    setTimeout(() => cutOff(run), HOST_END_MS);
  };

  const leaveLine = () => {
    const at = line.indexOf(start);
    if (at >= 0) {
      line.splice(at, 1);
    }
    inLine = false;
    held = [];
  };

  const fail = (reason) => {
    if (closed) {
      return;
    }
    closed = true;
    leaveLine();
    try {
      page.postMessage({t: 'gone', e: reason});
    } catch (err) {
      // The page went in the meantime.
    }
    page.disconnect();
    dismiss(host);
  };

  // A message the page's port does not take while it is open is never dropped without a word:
  // an answer rejects its call; anything else ends the connection with the reason.
  const toPage = (message) => {
    try {
      page.postMessage(message);
      return;
    } catch (err) {
      if (closed) {
        return;
      }
      const reason = describe(err, 'the page did not take it');
      if (message.t === 'ret' && Number.isInteger(message.q)) {
        try {
          page.postMessage({
            t: 'ret',
            q: message.q,
            ok: false,
            e: 'the answer could not be passed on to the page: ' + reason,
          });
          return;
        } catch (again) {
          // Fails below.
        }
      }
      fail('vocle-host stopped: a message could not be passed on to the page: ' + reason);
    }
  };

  const toHost = (message) => {
    try {
      if (!host || host.ended) {
        throw new Error('the host has ended');
      }
      host.port.postMessage(message);
    } catch (err) {
      fail('vocle-host stopped: ' + describe(err, 'the connection closed'));
      return;
    }
    if (message.t === 'create') {
      owed++;
    }
  };

  // A page with elements to make and no host gets one, or waits in line for it.
  const wantHost = () => {
    if (host || inLine || closed || held.length === 0) {
      return;
    }
    if (hostsRunning >= MAX_HOSTS) {
      inLine = true;
      line.push(start);
      toPage({t: 'waiting', e: WAITING});
      return;
    }
    start();
  };

  // The host has ended, or was cut off: elements made meanwhile get the next one.
  function hostGone(run) {
    if (host === run) {
      host = null;
      pieces = null;
      wantHost();
    }
  }

  // What the host answered to a "create", before the page hears it.
  const noteCreated = (message) => {
    owed--;
    if (message.trusted === true) {
      trusted = true;
      made.clear();
    } else if (message.ok && Number.isSafeInteger(message.i) && Array.isArray(message.members)) {
      made.set(message.i, new Map(message.members));
      untrusted = untrusted || message.trusted === false;
    }
  };

  // Reads a host message that is not known to be harmless to pass on blind: one that may tell
  // whether the page is trusted. Those of a page not known to be trusted are short answers to
  // "create" (their values are the version texts); the pieces of a long one are joined here too.
  const inspect = (message) => {
    if (message.t === 'part') {
      pieces = (pieces || '') + String(message.d);
      if (!message.end) {
        return;
      }
      const text = pieces;
      pieces = null;
      try {
        inspect(JSON.parse(text));
      } catch (err) {
        // The page says so when it joins the pieces.
      }
      return;
    }
    if (message && message.t === 'created') {
      noteCreated(message);
    }
  };

  function start() {
    const waited = inLine;
    inLine = false;
    if (closed) {
      return;
    }
    if (held.length === 0) {
      // Every element that waited has left: the page needs no host now.
      if (waited) {
        toPage({t: 'ready'});
      }
      return;
    }
    let port;
    try {
      port = chrome.runtime.connectNative(HOST_NAME);
    } catch (err) {
      fail('vocle-host could not start: ' + describe(err, 'no native host'));
      return;
    }
    const run = {port, ready: false, ended: false, leaving: false, slot: true};
    hostsRunning++;
    host = run;
    owed = 0;
    pieces = null;

    port.onMessage.addListener((message) => {
      if (!message || typeof message !== 'object') {
        return;
      }
      if (closed) {
        // The host asks the page that has gone: it need not wait for an answer.
        if (message.t === 'op' && Number.isInteger(message.q) && !run.ended) {
          try {
            port.postMessage({t: 'answer', q: message.q, ok: false, e: 'the page has gone'});
          } catch (err) {
            // The host has ended.
          }
        }
        return;
      }
      if (message.t === 'ready') {
        run.ready = true;
        return;
      }
      if (!trusted && host === run) {
        inspect(message);
      }
      toPage(message);
      if (!trusted && host === run && owed === 0) {
        dismiss(run);
      }
    });

    port.onDisconnect.addListener(() => {
      run.ended = true;
      freeSlot(run);
      if (run.leaving) {
        hostGone(run);
        return;
      }
      const reason = describe(chrome.runtime.lastError, 'the host closed its connection');
      fail((run.ready ? 'vocle-host stopped: ' : 'vocle-host could not start: ') + reason);
    });

    port.postMessage({t: 'hello', url: sender.url});
    if (waited) {
      toPage({t: 'ready'});
    }
    const creates = held;
    held = [];
    for (const message of creates) {
      toHost(message);
    }
  }

  page.onDisconnect.addListener(() => {
    if (closed) {
      return;
    }
    closed = true;
    leaveLine();
    dismiss(host);
  });

  // What a page not known to be trusted sends: its elements are made by a host, and the rest is
  // answered here.
  const untrustedMessage = (message) => {
    const live = host && !host.leaving;
    switch (message.t) {
      case 'create': {
        if (!Number.isSafeInteger(message.i)) {
          return;  // no element to answer
        }
        const type = typeof message.type === 'string' ? message.type.slice(0, 256) : '';
        const create = {t: 'create', i: message.i, type};
        if (live && !untrusted) {
          toHost(create);
        } else if (held.length >= MAX_HELD) {
          toPage({
            t: 'created',
            i: message.i,
            ok: false,
            e: `a page that waits for a vocle-host slot may hold at most ${MAX_HELD} elements`
          });
        } else {
          held.push(create);
          wantHost();
        }
        return;
      }
      case 'destroy': {
        made.delete(message.i);
        const at = held.findIndex((create) => create.i === message.i);
        if (at >= 0) {
          held.splice(at, 1);
        } else if (live && Number.isSafeInteger(message.i)) {
          toHost({t: 'destroy', i: message.i});
        }
        return;
      }
      case 'call':
      case 'set': {
        if (!Number.isSafeInteger(message.q)) {
          return;
        }
        const members = made.get(message.i);
        let e = LEFT;
        if (members) {
          e = refusal(members, message);
        } else if (inLine && held.some((create) => create.i === message.i)) {
          e = WAITING;
        }
        toPage({t: 'ret', q: message.q, ok: false, e});
        return;
      }
      default:
        // Nothing of the host's waits for it.
        return;
    }
  };

  page.onMessage.addListener((message) => {
    if (closed || !message || typeof message !== 'object' || message.t === 'hello' ||
        message.t === 'bye') {
      return;
    }
    if (!trusted) {
      untrustedMessage(message);
      return;
    }
    toHost(message);
  });
});
