// vocle-host without a browser: this script plays the extension's part over the native-messaging
// framing (32-bit native-order length, then JSON) and checks the host's side of the protocol:
// instances and their surface, calls and property writes, operations on page objects and their
// time-out, receipts given back, long messages in parts, bad input, input past the host's limits
// (deep, huge, a flood), answers too long for the browser, and the end of the page.
// It needs only node, so it also runs against the sanitizer builds.
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {test, before, after, afterEach} = require('node:test');

const {BUILD, ALSA_FILES, hostEnvironment, makeLibraryFolder, removeWork, testConf} =
    require('./rig');

const MIME = 'application/x-tarvix-vocle';
const TRUSTED = 'http://127.0.0.1:8000/page.html';
// The sanitizers' own memory and slower code (in a debug build): the release build's bounds of
// memory and time are widened by this much in theirs.
const SANITIZER = /^VOCLE_SANITIZE:STRING=(\w*)/m.exec(
    fs.readFileSync(path.join(BUILD, 'CMakeCache.txt'), 'utf8'))[1];
const SLACK = SANITIZER === 'thread' ? 20 : SANITIZER === 'address' ? 8 : 1;
// Reading JSON text slows down more than that: about 60 times under the thread sanitizer, 30
// times under the address sanitizer.
const READING = SANITIZER === 'thread' ? 60 : SANITIZER === 'address' ? 30 : 1;
const MB = 1024 * 1024;
const LIMIT = {
  timeout: 120000 * Math.min(SLACK, 4)
};
// How long the script waits for a message.
const WAIT = 60000 * Math.min(SLACK, 4);
const OVERLOADED = 'vocle-host is overloaded: too many calls are waiting to be handled';

let work;

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vocle-host-'));
  makeLibraryFolder(work, testConf());
  fs.writeFileSync(path.join(work, 'asound.conf'), ALSA_FILES);
  fs.writeFileSync(path.join(work, 'mic.raw'), Buffer.alloc(32000));
});

after(() => removeWork(work));

// A test that fails part-way leaves its hosts running, and their pipes would keep this process
// (and so ctest) waiting for ever: whatever a test has not closed ends with it.
afterEach(() => {
  for (const host of Host.live) {
    host.child.kill('SIGTERM');
    host.child.stdin.destroy();
  }
});

// One vocle-host, as the browser starts it.
class Host {
  constructor(args = []) {
    this.child = childProcess.spawn(
        path.join(BUILD, 'bin', 'vocle-host'),
        ['--plugin', path.join(work, 'lib', 'libnpvocle.so'), ...args, 'chrome-extension://test/'],
        {
          stdio: ['pipe', 'pipe', 'pipe'],
          env: hostEnvironment(work),
        });
    this.messages = [];
    this.waiters = [];
    this.stderr = '';
    Host.live.add(this);
    this.exit = new Promise((resolve) => this.child.on('exit', (code, signal) => {
      Host.live.delete(this);
      resolve({code, signal});
    }));
    let buffer = Buffer.alloc(0);
    this.child.stdout.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32LE(0)) {
        const length = buffer.readUInt32LE(0);
        assert.ok(
            length <= 1024 * 1024, `a message of ${length} bytes is more than the browser takes`);
        const message = JSON.parse(buffer.subarray(4, 4 + length).toString('utf8'));
        if (!this.keep || this.keep(message)) {
          this.messages.push(message);
        }
        buffer = buffer.subarray(4 + length);
      }
      this.wake();
    });
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
      this.wake();
    });
    this.child.stdin.on('error', () => {});
  }

  wake() {
    if (this.answer) {
      for (const op of this.messages.filter((m) => m.t === 'op')) {
        this.messages.splice(this.messages.indexOf(op), 1);
        this.answer(op);
      }
    }
    for (const waiter of [...this.waiters]) {
      waiter();
    }
  }

  // Resolves once check() holds, looking again at every message.
  until(check, what) {
    return new Promise((resolve, reject) => {
      const look = () => {
        if (check()) {
          this.waiters.splice(this.waiters.indexOf(look), 1);
          clearTimeout(timer);
          resolve();
        }
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(look), 1);
        reject(new Error(`gave up waiting for ${what}\n${this.stderr}`));
      }, WAIT);
      this.waiters.push(look);
      this.wake();
    });
  }

  send(message) { this.sendBytes(Buffer.from(JSON.stringify(message), 'utf8')); }

  sendBytes(body, length = body.length) {
    const header = Buffer.alloc(4);
    header.writeUInt32LE(length);
    this.child.stdin.write(Buffer.concat([header, body]));
  }

  // The next message that matches, taken out of the queue; messages in parts are joined first.
  next(match, what = 'a message') {
    return new Promise((resolve, reject) => {
      const look = () => {
        this.join();
        const index = this.messages.findIndex(match);
        if (index >= 0) {
          this.waiters.splice(this.waiters.indexOf(look), 1);
          clearTimeout(timer);
          resolve(this.messages.splice(index, 1)[0]);
        }
      };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(look), 1);
        reject(new Error(
            `no ${what} came; had ${JSON.stringify(this.messages).slice(0, 500)}\n${this.stderr}`));
      }, WAIT);
      this.waiters.push(look);
      look();
    });
  }

  join() {
    const first = this.messages.findIndex((m) => m.t === 'part');
    const last = this.messages.findIndex((m) => m.t === 'part' && m.end);
    if (first >= 0 && last >= first) {
      const parts = this.messages.splice(first, last - first + 1);
      this.messages.splice(first, 0, JSON.parse(parts.map((p) => p.d).join('')));
      this.parted = (this.parted || 0) + parts.length;
    }
  }

  async start(url = TRUSTED) {
    this.send({t: 'hello', url});
    await this.next((m) => m.t === 'ready', 'ready');
    return this;
  }

  async create(i = 1) {
    this.send({t: 'create', i, type: MIME});
    return this.next((m) => m.t === 'created' && m.i === i, 'created');
  }

  async call(i, method, args, q = Host.q++) {
    this.send({t: 'call', q, i, m: method, a: args});
    return this.next((m) => m.t === 'ret' && m.q === q, `the answer to ${method}`);
  }

  async close() {
    this.child.stdin.end();
    return this.exit;
  }

  // The most memory the host has held (the process the browser starts only waits for its child,
  // which serves).
  peakMemory() { return this.memory('VmHWM'); }

  // The memory the host holds now (VmRSS), or its peak (VmHWM).
  memory(field) {
    const status = fs.readFileSync(`/proc/${this.server()}/status`, 'utf8');
    return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
  }

  // From now on the peak counts from what the host holds now.
  resetPeak() { fs.writeFileSync(`/proc/${this.server()}/clear_refs`, '5'); }

  server() {
    const pid = this.child.pid;
    const children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim();
    return children.split(' ')[0] || pid;
  }
}
Host.q = 1;
Host.live = new Set();

// One message as the browser frames it: its length, then its JSON text.
function frame(message) {
  const body = Buffer.from(JSON.stringify(message));
  const header = Buffer.alloc(4);
  header.writeUInt32LE(body.length);
  return [header, body];
}

// The JSON text of a value inside depth arrays (deeper than JSON.stringify goes).
function nested(depth, inner) {
  return '['.repeat(depth) + JSON.stringify(inner) + ']'.repeat(depth);
}

// The text of depth page objects, each copied with the next as its member "x"; ids from first.
function nestedObjects(depth, first) {
  let text = '1';
  for (let k = depth - 1; k >= 0; k--) {
    text = `{"$":"o","id":${first + k},"s":[["x",${text}]]}`;
  }
  return text;
}

async function releases(host, ids) {
  for (const o of ids) {
    assert.deepStrictEqual(
        await host.next((m) => m.t === 'release' && m.o === o), {t: 'release', o, n: 1});
  }
}

test('a trusted page gets the whole surface; another page only the version', LIMIT, async () => {
  const trusted = await new Host().start();
  const created = await trusted.create();
  assert.strictEqual(created.ok, true);
  assert.strictEqual(created.trusted, true);
  const names = created.members.map((m) => m[0]);
  assert.deepStrictEqual(names.slice(0, 3), ['version', 'version_detail', 'set_jskey_funchost']);
  assert.strictEqual(names.length, 47);
  assert.deepStrictEqual(created.members.find((m) => m[0] === 'sample_rate'), ['sample_rate', 'p']);
  assert.strictEqual(created.p.sample_rate, 16000);
  assert.deepStrictEqual((await trusted.create(1)).e, 'the page made instance 1 twice');
  assert.deepStrictEqual(await trusted.close(), {code: 0, signal: null});

  const other = await new Host().start('http://example.org/page.html');
  const untrusted = await other.create();
  assert.deepStrictEqual(untrusted.members, [['version', 'p'], ['version_detail', 'p']]);
  assert.strictEqual(untrusted.trusted, false);
  // The plug-in's refusals on such a page, whose first words the extension gives in its stead
  // once the page's host has ended: [message, text, whether the plug-in adds why (a member that
  // only a trusted page gets)].
  const refusals = [
    [{t: 'call', m: 'get_version', a: []}, 'no method named get_version', true],
    [{t: 'call', m: 'version', a: []}, 'version is a property, not a method', false],
    [{t: 'set', n: 'version', v: '9'}, 'property version is read-only', false],
    [{t: 'set', n: 'sample_rate', v: 8000}, 'no property named sample_rate', true],
  ];
  for (const [message, text, why] of refusals) {
    const q = Host.q++;
    other.send({...message, q, i: 1});
    const refused = await other.next((m) => m.t === 'ret' && m.q === q, 'the refusal');
    assert.strictEqual(refused.ok, false);
    if (why) {
      assert.ok(refused.e.startsWith(`${text}: the page's location http://example.org/page.html ` +
                                     'is not trusted'), refused.e);
      assert.ok(refused.e.includes('"system.trusted"'), refused.e);
    } else {
      assert.strictEqual(refused.e, text);
    }
  }
  assert.deepStrictEqual(await other.close(), {code: 0, signal: null});
});

test('calls, writes, callbacks and the receipts of page objects', LIMIT, async () => {
  const host = await new Host().start();
  await host.create();

  // A page function as the callback: the host invokes it with the result list and then gives
  // back the one receipt it had.
  const pending = host.call(1, 'get_version', [{$: 'f', id: 7}]);
  const op = await host.next((m) => m.t === 'op', 'the callback');
  const ret = await pending;
  assert.strictEqual(op.op, 'invoke_default');
  assert.strictEqual(op.o, 7);
  assert.deepStrictEqual(op.a, [ret.v]);
  host.send({t: 'answer', q: op.q, ok: true, v: {$: 'u'}});
  assert.deepStrictEqual(
      await host.next((m) => m.t === 'release', 'the release'), {t: 'release', o: 7, n: 1});

  // An option object with its members copied costs no question to the page.
  const exists = await host.call(1, 'filesystem_exists', [{$: 'o', id: 8, s: [['path', work]]}]);
  assert.strictEqual(exists.v, true);
  assert.deepStrictEqual(await host.next((m) => m.t === 'release'), {t: 'release', o: 8, n: 1});
  assert.ok(!host.messages.some((m) => m.t === 'op'), JSON.stringify(host.messages));

  // Without a copy the host asks the page for the members.
  const asked = host.call(1, 'filesystem_exists', [{$: 'o', id: 9}]);
  const names = await host.next((m) => m.t === 'op' && m.op === 'enumerate');
  host.send({t: 'answer', q: names.q, ok: true, v: ['path']});
  const read = await host.next((m) => m.t === 'op' && m.op === 'get');
  assert.deepStrictEqual([read.o, read.m], [9, 'path']);
  host.send({t: 'answer', q: read.q, ok: true, v: path.join(work, 'nothing')});
  assert.strictEqual((await asked).v, false);

  // A write the plug-in refuses, with its text. An answer carries the property values that
  // changed since the instance last sent them: none, then the new rate alone.
  host.send({t: 'set', q: 500, i: 1, n: 'buffer_count', v: 1000});
  const write = await host.next((m) => m.q === 500);
  assert.deepStrictEqual([write.ok, write.e, write.p], [false, 'reach max_buffer_count limit', {}]);
  host.send({t: 'set', q: 501, i: 1, n: 'sample_rate', v: 8000});
  assert.deepStrictEqual((await host.next((m) => m.q === 501)).p, {sample_rate: 8000});

  // The same object sent twice while the host holds it: both receipts come back together.
  await host.call(1, 'set_jskey_funchost', [{$: 'o', id: 10, s: []}]);
  await host.call(1, 'set_jskey_funchost', [{$: 'o', id: 10, s: []}]);
  const back = await host.call(1, 'get_jskey_funchost', []);
  assert.deepStrictEqual(back.v, {$: 'r', id: 10});
  await host.call(1, 'set_jskey_funchost', [{$: 'o', id: 11, s: []}]);
  assert.deepStrictEqual(
      await host.next((m) => m.t === 'release' && m.o === 10), {t: 'release', o: 10, n: 2});

  // A call for an instance that is gone answers so, and gives back what it carried.
  host.send({t: 'destroy', i: 1});
  assert.deepStrictEqual(
      await host.next((m) => m.t === 'release' && m.o === 11), {t: 'release', o: 11, n: 1});
  const late = await host.call(1, 'get_version', [{$: 'f', id: 12}]);
  assert.deepStrictEqual([late.ok, late.e], [false, 'the plug-in element has left the page']);
  assert.deepStrictEqual(
      await host.next((m) => m.t === 'release' && m.o === 12), {t: 'release', o: 12, n: 1});
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
});

test('a page that does not answer in time fails the call; a later one works', LIMIT, async () => {
  const host = await new Host(['--answer-timeout', '0.5']).start();
  await host.create();
  await host.call(1, 'set_jskey_funchost', [{$: 'o', id: 1, s: []}, true]);
  const first = host.call(1, 'get_version', ['k1']);
  const unanswered = await host.next((m) => m.t === 'op' && m.op === 'get');
  const failed = await first;
  assert.deepStrictEqual([failed.ok, failed.e], [false, 'the page did not answer within 0.5 s']);
  // Answers nobody waits for give back the page objects they carry: one too late, one for a
  // question never asked, and (below) a second answer to a question answered already.
  host.send({t: 'answer', q: unanswered.q, ok: true, v: {$: 'f', id: 2}});
  host.send({t: 'answer', q: 99999, ok: true, v: [{$: 'o', id: 3, s: [['x', {$: 'f', id: 4}]]}]});
  await releases(host, [2, 3, 4]);

  // From here on the page answers at once: the simple host reads its three functions again.
  const functions = {call_function: 21, apply_function: 22, release_function: 23};
  const applied = [];
  host.answer = (op) => {
    if (op.op === 'get') {
      host.send({t: 'answer', q: op.q, ok: true, v: {$: 'f', id: functions[op.m]}});
      if (op.m === 'call_function') {
        host.send({t: 'answer', q: op.q, ok: true, v: {$: 'f', id: 5}});
      }
    } else {
      if (op.o === functions.apply_function) {
        applied.push(op.a);
      }
      host.send({t: 'answer', q: op.q, ok: true, v: {$: 'u'}});
    }
  };
  const second = await host.call(1, 'get_version', ['k2']);
  assert.strictEqual(second.ok, true);
  await host.until(() => applied.length === 1, 'the keyed callback');
  assert.deepStrictEqual(applied, [['k2', [second.v]]]);
  await releases(host, [5]);
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
});

test('a message longer than the browser takes goes in parts', LIMIT, async () => {
  const raw = Buffer.alloc(30 * 16000 * 2);
  for (let i = 0; i < raw.length / 2; i++) {
    raw.writeInt16LE((i * 37) % 20000 - 10000, i * 2);
  }
  const file = path.join(work, 'long.raw');
  fs.writeFileSync(file, raw);
  const host = await new Host().start();
  await host.create();
  const loading = host.call(
      1, 'load_record',
      [{$: 'o', id: 1, s: [['path', file], ['format', 'raw'], ['callback', {$: 'f', id: 2}]]}]);
  await loading;
  const loaded = await host.next((m) => m.t === 'op' && m.op === 'invoke_default');
  assert.strictEqual(loaded.a[0], true);
  host.send({t: 'answer', q: loaded.q, ok: true, v: {$: 'u'}});
  const record = await host.call(1, 'get_record', [{$: 'o', id: 3, s: [['format', 'raw']]}]);
  assert.strictEqual(record.v, raw.toString('base64'));
  assert.ok(host.parted > 2, `${host.parted} parts`);
  // Text that takes escapes and characters of two to four bytes, across the pieces' edges.
  const mixed = 'a"b\\c\n\u0001é€😀'.repeat(100000);
  const q = Host.q++;
  host.send({t: 'set', q, i: 1, n: 'recognition_url', v: mixed});
  const written = await host.next((m) => m.t === 'ret' && m.q === q, 'the answer to the write');
  assert.strictEqual(written.p.recognition_url, mixed);
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
});

test(
    'bad input is skipped or ends the host; the page going ends it during a recording', LIMIT,
    async () => {
      const host = await new Host().start();
      host.sendBytes(Buffer.from('not json'));
      host.send({t: 'what'});
      const created = await host.create();
      assert.strictEqual(created.ok, true);
      // Standard error is a pipe of its own: its line may come after the answer on standard output.
      await host.until(
          () => /not a JSON object/.test(host.stderr), 'the complaint about bad input');
      host.sendBytes(Buffer.alloc(0), 0x7fffffff);
      assert.deepStrictEqual(await host.exit, {code: 0, signal: null});

      // The microphone's file repeats its end for ever: only the page going ends this recording.
      const recording = await new Host().start();
      await recording.create();
      await recording.call(
          1, 'start_record',
          [{$: 'o', id: 1, s: [['vad_wait', 600], ['vad_gap', 600], ['vad_max', 600]]}]);
      assert.deepStrictEqual(await recording.close(), {code: 0, signal: null});

      const terminated = await new Host().start();
      await terminated.create();
      terminated.child.kill('SIGTERM');
      assert.deepStrictEqual(await terminated.exit, {code: 0, signal: null});
    });

// Two elements of one page, and a second buffer of one of them, record at the same moment, each
// recording started again and again so that it takes its buffer over from the one before; then
// the page ends. The streams of two plug-in instances open and close on their workers at the same
// moments, and the end of the library meets them while they open, run and close: every round ends
// cleanly.
test('two elements recording at once, then the page ending, round after round', LIMIT, async () => {
  const ROUNDS = SANITIZER ? 15 : 80;
  const TAKES = 8;
  const endless = [['vad_wait', 600], ['vad_gap', 600], ['vad_max', 600]];
  const recordings = [];
  for (let take = 0; take < TAKES; take++) {
    recordings.push([1, 0], [2, 0], [1, 1]);
  }
  for (let round = 0; round < ROUNDS; round++) {
    const host = await new Host().start();
    await host.create(1);
    await host.create(2);
    const starts = recordings.map(
        ([i, index], k) => host.call(
            i, 'start_record', [{$: 'o', id: k + 1, s: [['index', index], ...endless]}]));
    for (const ret of await Promise.all(starts)) {
      assert.strictEqual(ret.ok, true, `round ${round}: ${ret.e}`);
    }
    await new Promise((resolve) => setTimeout(resolve, (round % 5) * 10 * SLACK));
    assert.deepStrictEqual(
        await host.close(), {code: 0, signal: null}, `round ${round}:\n${host.stderr}`);
  }
});

test('values too deep or too large are refused; the host goes on', LIMIT, async () => {
  const DEEP = 'the value is nested deeper than 64 levels';
  const DEEP_TEXT = 'the message is nested deeper than 256 levels';
  const range = (first, count) => Array.from({length: count}, (_, k) => first + k);
  const members = (count) => Object.fromEntries(range(0, count).map((k) => [`k${k}`, 0]));
  const host = await new Host(['--answer-timeout', '100']).start();
  await host.create();

  // A call or a write refused with its reason; the page objects in it are given back. At the
  // bound the encoder keeps (65 levels of values) nothing is refused.
  // [what, message type, the value's text, the reason, the page objects in it]
  const refused = [
    ['arrays 66 deep', 'call', nested(66, {$: 'f', id: 20}), DEEP, [20]],
    ['page objects 66 deep', 'call', nestedObjects(66, 100), DEEP, range(100, 66)],
    ['a write 66 deep', 'set', nested(66, 0), DEEP, []],
    ['a text 19,000 deep', 'call', nested(19000, {$: 'f', id: 21}), DEEP_TEXT, [21]],
    ['a write 19,000 deep', 'set', nested(19000, {$: 'o', id: 22}), DEEP_TEXT, [22]],
    [
      '1,000,001 elements', 'call', JSON.stringify([{$: 'f', id: 23}, ...range(0, 1000000)]),
      'cannot convert array of length 1000001 to list', [23]
    ],
    [
      '1,000,001 members', 'call', JSON.stringify({...members(1000000), f: {$: 'f', id: 24}}),
      'cannot convert object of 1000001 properties to map', [24]
    ],
  ];
  for (const [what, type, value, reason, ids] of refused) {
    const q = Host.q++;
    host.sendBytes(Buffer.from(
        type === 'call' ? `{"t":"call","q":${q},"i":1,"m":"get_version","a":[${value}]}` :
                          `{"t":"set","q":${q},"i":1,"n":"sample_rate","v":${value}}`));
    const ret = await host.next((m) => m.t === 'ret' && m.q === q, what);
    assert.deepStrictEqual([ret.ok, ret.e], [false, reason], what);
    await releases(host, ids);
  }
  for (const v of [nested(65, 0), nestedObjects(65, 200)]) {
    assert.strictEqual((await host.call(1, 'filesystem_exists', [JSON.parse(v)])).ok, true);
  }

  // A "destroy" still ends its element; anything else is skipped; before "hello" too.
  await host.create(2);
  host.sendBytes(Buffer.from(`{"t":"destroy","i":2,"x":${nested(19000, {$: 'f', id: 26})}}`));
  await releases(host, [26]);
  assert.strictEqual(
      (await host.call(2, 'get_version', [])).e, 'the plug-in element has left the page');
  host.send({t: 'what', x: range(0, 1000001)});
  await host.until(
      () => /skipped a "what" message: cannot convert array/.test(host.stderr),
      'the line about the huge message');
  const early = new Host();
  early.sendBytes(
      Buffer.from(`{"t":"call","q":1,"i":1,"m":"get_version","a":[${nested(19000, 0)}]}`));
  await early.start();
  assert.strictEqual((await early.create()).ok, true);
  assert.deepStrictEqual(await early.close(), {code: 0, signal: null});

  // A deep answer fails the page operation at once: the answer time-out is 100 s here.
  for (const v of [nested(19000, {$: 'o', id: 25}), nested(66, 0)]) {
    const asked = host.call(1, 'filesystem_exists', [{$: 'o', id: 9}]);
    const op = await host.next((m) => m.t === 'op', 'the question');
    host.sendBytes(Buffer.from(`{"t":"answer","q":${op.q},"ok":true,"v":${v}}`));
    assert.deepStrictEqual((await asked).e, 'could not list the members of a page object');
  }
  await releases(host, [25]);

  // 20,000,000 elements (40 MB) are refused as the text goes, in time and memory bounded (about
  // a second here; the bound leaves room for a loaded machine, and still catches a stall).
  const q = Host.q++;
  const started = Date.now();
  host.sendBytes(Buffer.from(
      `{"t":"call","q":${q},"i":1,"m":"get_version","a":[[${'0,'.repeat(19999999)}0]]}`));
  const huge = await host.next((m) => m.t === 'ret' && m.q === q, 'the refusal');
  assert.deepStrictEqual(
      [huge.ok, huge.e], [false, 'cannot convert array of length 20000000 to list']);
  console.log(
      `40 MB refused in ${Date.now() - started} ms; peak ${Math.round(host.peakMemory() / MB)} MB`);
  assert.ok(Date.now() - started < 15000 * SLACK, `${Date.now() - started} ms`);
  assert.ok(host.peakMemory() < 1024 * MB * SLACK, `${host.peakMemory() / MB} MB`);
  assert.strictEqual((await host.call(1, 'get_sample_rate', [])).v, 16000);
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
});

test('a flood of calls keeps the host small; it ends once its page goes', LIMIT, async () => {
  // The answer time-out is long: a question stuck behind the queued calls would stall them.
  const host = await new Host(['--answer-timeout', '30']).start();
  await host.create();
  // Calls the host has no room for while it waits for the page are refused, with this text.
  const answers = {served: 0, refused: 0, other: []};
  let last = Date.now();
  let longestGap = 0;
  host.keep = (m) => {
    if (m.t === 'ret' && m.ok) {
      answers.served++;
    } else if (m.t === 'ret' && m.e === OVERLOADED) {
      answers.refused++;
    } else if (m.t === 'ret') {
      answers.other.push(m.e);
    } else if (m.t !== 'release') {
      return true;
    }
    longestGap = Math.max(longestGap, Date.now() - last);
    last = Date.now();
    return false;
  };
  let callbacks = 0;
  host.answer = (op) => {
    callbacks++;
    host.send({t: 'answer', q: op.q, ok: true, v: {$: 'u'}});
  };
  // Every hundredth call brings a callback, which the host calls on the page.
  let sent = 0;
  const until = Date.now() + 20000;
  while (Date.now() < until) {
    const batch = [];
    for (let k = 0; k < 100; k++, sent++) {
      const callback = k === 0 ? [{$: 'f', id: 1000 + sent}] : [];
      batch.push(...frame({t: 'call', q: Host.q++, i: 1, m: 'get_version', a: callback}));
    }
    if (!host.child.stdin.write(Buffer.concat(batch))) {
      await new Promise((resolve) => host.child.stdin.once('drain', resolve));
    }
    await new Promise(setImmediate);
  }
  const peak = host.peakMemory();
  const closed = Date.now();
  host.child.stdin.end();
  assert.deepStrictEqual(await host.exit, {code: 0, signal: null});
  const ending = Date.now() - closed;
  console.log(
      `${sent} calls sent: ${answers.served} served, ${answers.refused} refused, ` +
      `${callbacks} callbacks; peak ${Math.round(peak / MB)} MB; ` +
      `longest wait ${longestGap} ms; ended ${ending} ms after its input closed`);
  assert.deepStrictEqual(answers.other, []);
  assert.ok(answers.served > 1000 && callbacks > 10, JSON.stringify({answers, callbacks}));
  assert.ok(peak < 200 * MB * SLACK, `${peak / MB} MB`);
  assert.ok(longestGap < 10000, `${longestGap} ms without an answer`);
  // It first carries out the calls it had read (a backlog's worth), answering none of them.
  assert.ok(ending < 5000 * Math.min(SLACK, 4), `ended ${ending} ms after its input closed`);
});

test('the calls a page sent before it went are carried out', LIMIT, async () => {
  // A record that keeps the host busy reading it out while the rest of what the page sent waits.
  const raw = Buffer.alloc(8 * MB);
  for (let i = 0; i < raw.length / 2; i++) {
    raw.writeInt16LE((i * 37) % 20000 - 10000, i * 2);
  }
  const file = path.join(work, 'last.raw');
  fs.writeFileSync(file, raw);
  const loaded = async (host) => {
    host.answer = (op) => host.send({t: 'answer', q: op.q, ok: true, v: {$: 'u'}});
    await host.create();
    await host.call(
        1, 'load_record',
        [{$: 'o', id: 1, s: [['path', file], ['format', 'raw'], ['callback', {$: 'f', id: 2}]]}]);
    await host.next((m) => m.t === 'release' && m.o === 2, 'the loaded record');
    return host;
  };
  const call = (i, m, options) =>
      frame({t: 'call', q: Host.q++, i, m, a: [{$: 'o', id: 9, s: options}]});
  const save = (i, target) =>
      call(i, 'save_record', [['path', target], ['format', 'wav'], ['callback', {$: 'f', id: 10}]]);
  // The files as a page that stays gets them.
  const reference = await loaded(await new Host().start());
  const whole = path.join(work, 'whole.wav');
  const empty = path.join(work, 'empty.wav');
  reference.send({t: 'create', i: 2, type: MIME});
  for (const [i, target] of [[1, whole], [2, empty]]) {
    reference.child.stdin.write(Buffer.concat(save(i, target)));
    await reference.next((m) => m.t === 'release' && m.o === 10, `the save into ${target}`);
  }
  assert.deepStrictEqual(await reference.close(), {code: 0, signal: null});
  const cases = [
    // [what, the page's last messages, the file they write, the file it must hold]
    [
      'a save behind a busy call',
      (target) =>
          [...call(1, 'get_record', [['format', 'raw'], ['callback', {$: 'f', id: 11}]]),
           ...save(1, target),
  ],
      whole
    ],
    [
      'an element made, saved and ended behind it',
      (target) =>
          [...call(1, 'get_record', [['format', 'raw']]),
           ...frame({t: 'create', i: 2, type: MIME}),
           ...save(2, target),
           ...frame({t: 'destroy', i: 2}),
  ],
      empty
    ],
  ];
  const rounds = 4;
  for (let round = 0; round < rounds; round++) {
    for (const [what, messages, expected] of cases) {
      const target = path.join(work, `last-${round}.wav`);
      fs.writeFileSync(target, 'the old file');
      const host = await loaded(await new Host().start());
      host.answer = null;
      // The page goes at once: whatever the host writes from now on has nowhere to go.
      host.child.stdin.end(Buffer.concat(messages(target)));
      assert.deepStrictEqual(await host.exit, {code: 0, signal: null}, `${what}: ${host.stderr}`);
      assert.ok(
          fs.readFileSync(target).equals(fs.readFileSync(expected)),
          `${what}, round ${round}: ${fs.statSync(target).size} bytes`);
    }
  }
});

test('a flood of padded messages while the host waits keeps it small', LIMIT, async () => {
  // The default answer time-out (5 s): the page answers each question a second before it.
  const host = await new Host().start();
  await host.create(1);
  await host.create(2);
  await host.call(1, 'set_jskey_funchost', [{$: 'o', id: 1, s: []}, true]);
  const functions = {call_function: 21, apply_function: 22, release_function: 23};
  let questions = 0;
  let lastQuestion = 0;
  host.answer = (op) => {
    questions++;
    lastQuestion = Date.now();
    setTimeout(
        () => host.send({
          t: 'answer',
          q: op.q,
          ok: true,
          v: op.op === 'get' ? {$: 'f', id: functions[op.m]} : {$: 'u'},
        }),
        4000);
  };
  // Small calls fill the backlog past its bounds first; their answers are only counted.
  const SMALL = 1e9;
  let small = SMALL;
  const answers = {served: 0, refused: 0};
  host.keep = (m) => {
    if (m.t === 'ret' && m.q >= SMALL) {
      const kind = m.ok ? 'served' : m.e === OVERLOADED ? 'refused' : m.e;
      answers[kind] = (answers[kind] || 0) + 1;
      return false;
    }
    return m.t !== 'release';
  };
  const write = (parts) => new Promise(
      (resolve) => host.child.stdin.write(Buffer.concat(parts)) ?
          resolve() :
          host.child.stdin.once('drain', resolve));
  // Keyed calls, one after another, keep the host waiting on the page all along.
  const until = Date.now() + 20000;
  const keyed = (async () => {
    while (Date.now() < until) {
      await host.call(1, 'get_version', ['k']);
    }
  })();
  await host.until(() => questions > 0, 'the first question');
  // Messages padded to 1 MiB, of every type the host keeps little of: "destroy" for elements
  // that do not exist, a "hello" again, a type the host does not know; halfway, the "destroy" of
  // element 2, behind a backlog past its bounds.
  const pad = 'x'.repeat(MB);
  const padded = [
    (k) => ({t: 'destroy', i: 1000 + k, pad}),
    () => ({t: 'hello', url: pad}),
    () => ({t: 'what', pad}),
  ];
  let sent = 0;
  let peak = 0;
  let destroyed = false;
  while (Date.now() < until && peak < 300 * MB * SLACK) {
    if (!destroyed && Date.now() > until - 10000 && Date.now() - lastQuestion < 1000) {
      const calls = [];
      for (let k = 0; k < 17000; k++) {
        calls.push(...frame({t: 'call', q: small++, i: 1, m: 'get_sample_rate', a: []}));
      }
      await write([...calls, ...frame({t: 'destroy', i: 2, pad})]);
      destroyed = true;
    }
    await write(frame(padded[sent % padded.length](sent)));
    sent++;
    peak = host.peakMemory();
  }
  const flooded = answers.refused;
  host.answer = (op) => host.send({
    t: 'answer',
    q: op.q,
    ok: true,
    v: op.op === 'get' ? {$: 'f', id: functions[op.m]} : {$: 'u'},
  });
  await keyed;
  console.log(
      `${sent} padded messages, ${questions} questions answered late, ${flooded} calls refused; ` +
      `peak ${Math.round(peak / MB)} MB`);
  assert.ok(peak < 300 * MB * SLACK, `${peak / MB} MB`);
  assert.ok(
      destroyed && questions >= 3 && sent * READING > 500 && flooded > 0,
      JSON.stringify({destroyed, questions, sent, answers}));
  assert.strictEqual(
      (await host.call(2, 'get_version', [])).e, 'the plug-in element has left the page');
  assert.strictEqual((await host.call(1, 'get_sample_rate', [])).v, 16000);

  // The input closes while the host waits for the page: it ends at once.
  host.answer = null;
  host.send({t: 'call', q: Host.q++, i: 1, m: 'get_version', a: ['k']});
  await host.next((m) => m.t === 'op', 'the last question');
  const closed = Date.now();
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
  assert.ok(Date.now() - closed < 5000, `ended ${Date.now() - closed} ms after its input closed`);
});

test('one call of too many values in all is refused as its text goes', LIMIT, async () => {
  const host = await new Host().start();
  await host.create();
  // 33 arrays of 999,999 zeros (each within the most one array may hold) in 63 MiB.
  const q = Host.q++;
  const zeros = `[${'0,'.repeat(999998)}0]`;
  const text = `{"t":"call","q":${q},"i":1,"m":"get_version","a":[` +
      `${new Array(33).fill(zeros).join(',')},{"$":"f","id":5}]}`;
  const started = Date.now();
  host.sendBytes(Buffer.from(text));
  const ret = await host.next((m) => m.t === 'ret' && m.q === q, 'the refusal');
  const took = Date.now() - started;
  const peak = host.peakMemory();
  console.log(`${Math.round(text.length / MB)} MiB refused in ${took} ms; peak ${
      Math.round(peak / MB)} MB`);
  assert.deepStrictEqual(
      [ret.ok, ret.e],
      [false, 'the message holds more than 2000000 values, the most one message may hold']);
  assert.ok(took < 5000 * READING, `${took} ms`);
  assert.ok(peak < 500 * MB * SLACK, `${peak / MB} MB`);
  await releases(host, [5]);
  // The limit falls on a page object's "id", on its "$", on the object itself (k = 0, 1, 2: two
  // arrays of 999,995 zeros, the second k more, before it): it is given back all the same.
  for (const k of [0, 1, 2]) {
    const cut = Host.q++;
    const arrays = [0, k].map((more) => `[${'0,'.repeat(999994 + more)}0]`).join(',');
    host.sendBytes(Buffer.from(
        `{"t":"call","q":${cut},"i":1,"m":"get_version","a":[` +
        `${arrays},{"$":"f","id":${10 + k}}]}`));
    assert.strictEqual((await host.next((m) => m.t === 'ret' && m.q === cut)).ok, false);
    await releases(host, [10 + k]);
  }
  assert.strictEqual((await host.call(1, 'get_sample_rate', [])).v, 16000);
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
});

test('every call whose question number reads gets an answer', LIMIT, async () => {
  const host = await new Host().start();
  await host.create();
  const NOT_JSON = /^the message is not valid JSON at byte \d+: /;
  // [what, the message's text with Q for its question number, the answer's text (null: the call
  // works), the page objects it gives back]
  const cases = [
    [
      'an element number in a text',
      '{"t":"call","q":Q,"i":"1","m":"get_version","a":[{"$":"f","id":31}]}',
      'the element number "i" must be an integer, not "1"', [31]
    ],
    [
      'an element number with a fraction', '{"t":"set","q":Q,"i":1.0,"n":"sample_rate","v":8000}',
      'the element number "i" must be an integer, not 1.0', []
    ],
    [
      'no element number', '{"t":"call","q":Q,"m":"get_version","a":[]}',
      'the message names no plug-in element: it has no element number "i"', []
    ],
    [
      'a lone surrogate escape',
      '{"t":"call","q":Q,"i":1,"m":"get_version","a":["\\ud800",{"$":"f","id":32}]}',
      /surrogate U\+D800\.\.U\+DBFF must be followed by U\+DC00\.\.U\+DFFF$/, [32]
    ],
    [
      'a lone surrogate in a key, before the question number',
      '{"t":"set","i":1,"n":"sample_rate","v":{"$":"o","id":33,"s":[["\\udc00x",1]]},"q":Q}',
      /surrogate U\+DC00\.\.U\+DFFF must follow U\+D800\.\.U\+DBFF$/, [33]
    ],
    [
      'text that breaks off', '{"t":"call","q":Q,"i":1,"m":"get_version","a":[{"$":"f","id":34}',
      /unexpected end of input; expected '\]'$/, [34]
    ],
    [
      'text after the message', '{"t":"call","q":Q,"i":1,"m":"get_version","a":[]} x',
      /invalid literal; expected end of input$/, []
    ],
    [
      'a question number written with a fraction',
      '{"t":"call","q":Q.0,"i":1,"m":"get_version","a":[]}', null, []
    ],
  ];
  for (const [what, text, reason, ids] of cases) {
    const q = Host.q++;
    host.sendBytes(Buffer.from(text.replace('Q', q)));
    const ret = await host.next((m) => m.t === 'ret' && m.q === q, what);
    if (reason === null) {
      assert.strictEqual(ret.ok, true, `${what}: ${ret.e}`);
    } else {
      assert.strictEqual(ret.ok, false, what);
      if (typeof reason === 'string') {
        assert.strictEqual(ret.e, reason, what);
      } else {
        assert.match(ret.e, NOT_JSON, what);
        assert.match(ret.e, reason, what);
      }
    }
    await releases(host, ids);
  }
  // Without a question number nothing can be answered: a line on standard error says so.
  host.sendBytes(Buffer.from('{"t":"call","i":1,"m":"get_version","a":["\\ud800"]}'));
  await host.until(
      () => /skipped a "call" message: .*surrogate/.test(host.stderr),
      'the line about the call without a question number');
  assert.strictEqual((await host.call(1, 'get_sample_rate', [])).v, 16000);
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
});

// The thread sanitizer's shadow of the host's 1.9 GB takes it to about 9.5 GB: that build leaves
// this case to the others.
const OVERSIZE = {
  ...LIMIT,
  skip: SANITIZER === 'thread' && 'the thread sanitizer would need about 9.5 GB for this host',
};

test('an answer or a delivery too long for the browser fails alone', OVERSIZE, async () => {
  // 376 MiB of samples are 525.7 MB of Base64: more than a page takes in one string. The host
  // holds the samples and their encoding, never the text: the answer and the callback alike are
  // refused before it is made.
  const file = path.join(work, 'oversize.raw');
  fs.writeFileSync(file, Buffer.alloc(376 * MB, 1));
  const host = await new Host().start();
  await host.create();
  host.answer = (op) => host.send({t: 'answer', q: op.q, ok: true, v: {$: 'u'}});
  await host.call(
      1, 'load_record',
      [{$: 'o', id: 1, s: [['path', file], ['format', 'raw'], ['callback', {$: 'f', id: 2}]]}]);
  await host.next((m) => m.t === 'release' && m.o === 2, 'the loaded record');
  fs.rmSync(file);
  // The text is refused before it is made, so what the host grows by stays below the Base64
  // text's own 1.33 times the record.
  const growth = async (read) => {
    host.resetPeak();
    const before = host.memory('VmRSS');
    const result = await read();
    const grown = host.memory('VmHWM') - before;
    console.log(`the host grew by ${Math.round(grown / MB)} MB for a refused text`);
    assert.ok(grown <= 1.25 * 376 * MB, `the host grew by ${Math.round(grown / MB)} MB`);
    return result;
  };
  const answer =
      await growth(() => host.call(1, 'get_record', [{$: 'o', id: 5, s: [['format', 'raw']]}]));
  assert.strictEqual(answer.ok, false);
  assert.match(
      answer.e,
      new RegExp(
          '^the answer cannot reach the page: it takes at least \\d+ bytes, more than ' +
          'the 500 MiB \\(524288000 bytes\\) a page takes in one message$'));
  // At least the text's own length: 4 characters for every 3 bytes.
  assert.ok(Number(/\d+/.exec(answer.e)[0]) >= Math.ceil(376 * MB / 3) * 4, answer.e);
  const [record, error] = await growth(
      async () =>
          [await host.call(
               1, 'get_record',
               [{$: 'o', id: 3, s: [['format', 'raw'], ['callback', {$: 'f', id: 4}]]}]),
           await host.next((m) => m.t === 'error', 'the failed delivery'),
  ]);
  assert.strictEqual(record.ok, false);
  assert.match(
      record.e,
      /^the answer cannot reach the page: it takes (at least )?\d+ bytes, more than the 500 MiB/);
  assert.deepStrictEqual(record.p, {});
  assert.strictEqual(error.i, 1);
  assert.match(error.e, /^the plug-in's call to the page cannot be delivered: .* 500 MiB/);
  await host.until(() => host.stderr.includes(error.e), 'the line about the failed delivery');
  console.log(`the host's peak: ${Math.round(host.peakMemory() / MB)} MB`);
  assert.ok(host.peakMemory() < 2048 * MB * Math.min(SLACK, 2), `${host.peakMemory() / MB} MB`);
  assert.strictEqual((await host.call(1, 'get_sample_rate', [])).v, 16000);
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
});

test('answers carry only changed properties, a 50 MB one too', LIMIT, async () => {
  const host = await new Host().start();
  // The page's copy of the properties, as page.js keeps it: every answer's values laid over it.
  const page = {...(await host.create()).p};
  const answered = (reply) => Object.assign(page, reply.p) && reply;
  const set = async (n, v, q = Host.q++) => {
    host.send({t: 'set', q, i: 1, n, v});
    return answered(await host.next((m) => m.t === 'ret' && m.q === q, `setting ${n}`));
  };
  const call = async (m, a = []) => answered(await host.call(1, m, a));
  const configured = page.recognition_url;
  const big = 'u'.repeat(50 * 1000 * 1000);
  const other = big.slice(0, -1) + 'v';
  const size = (v) => (typeof v === 'string' && v.length > 100 ? `${v.length} characters` : v);
  // As many values as one array may hold, written to the attribute whole; the page's own objects
  // reach it by reference.
  const zeros = new Array(1000 * 1000).fill(0);
  const changed = zeros.map((z, k) => (k === 999999 ? 1 : z));
  // A worker grows the buffer table (the record to save lies beyond it) and tells the page.
  const saveBeyond = async () => {
    host.answer = (op) => host.send({t: 'answer', q: op.q, ok: true, v: {$: 'u'}});
    const records = [{$: 'o', id: 2, s: [['index', 4], ['path', path.join(work, 'beyond.wav')]]}];
    const saving = await call(
        'save_records', [{$: 'o', id: 1, s: [['records', records], ['callback', {$: 'f', id: 3}]]}]);
    await host.next((m) => m.t === 'release' && m.o === 3, 'the saved list');
    host.answer = null;
    return saving;
  };
  const cases = [
    // [what, the answer, the properties it must carry, those it must not]
    ['the big value set', () => set('recognition_url', big), ['recognition_url'], []],
    ['a call after it', () => call('get_version'), [], ['recognition_url']],
    ['the same value set again', () => set('recognition_url', big), [], ['recognition_url']],
    ['one character changed', () => set('recognition_url', other), ['recognition_url'], []],
    ['a small change beside it', () => set('sample_rate', 8000), ['sample_rate'],
     ['recognition_url']],
    ['the override removed', () => set('recognition_url', ''), ['recognition_url'], []],
    ['the configured value again', () => call('get_version'), [], ['recognition_url']],
    ['the override set again', () => set('recognition_url', other), ['recognition_url'], []],
    ['a refused write', () => set('buffer_count', 1000), [], ['recognition_url', 'buffer_count']],
    ['a worker\'s change', saveBeyond, [], ['recognition_url']],
    ['an attribute set long', () => set('diagnose', big), ['diagnose'], ['recognition_url']],
    ['the same again', () => set('diagnose', big), [], ['diagnose']],
    ['an array in it', () => set('diagnose', [1, 2]), ['diagnose'], []],
    ['an equal array', () => set('diagnose', [1, 2]), [], ['diagnose']],
    ['another array', () => set('diagnose', [1, 3]), ['diagnose'], []],
    ['a million values', () => set('diagnose', zeros), ['diagnose'], [], zeros],
    ['a call after them', () => call('get_version'), [], ['diagnose'], zeros],
    ['an equal copy of them', () => set('diagnose', [...zeros]), [], ['diagnose'], zeros],
    ['the last one changed', () => set('diagnose', changed), ['diagnose'], [], changed],
    ['a write beside them', () => set('sample_rate', 16000), ['sample_rate'], ['diagnose'],
     changed],
    ['a page object', () => set('diagnose', {$: 'o', id: 40, a: zeros.slice(0, 1000)}),
     ['diagnose'], [], {$: 'r', id: 40}],
    ['a call after the object', () => call('get_sample_rate'), [], ['diagnose'], {$: 'r', id: 40}],
    ['the same object again', () => set('diagnose', {$: 'o', id: 40}), [], ['diagnose'],
     {$: 'r', id: 40}],
    ['another object', () => set('diagnose', {$: 'o', id: 41, s: [['a', 1]]}), ['diagnose'], [],
     {$: 'r', id: 41}],
    ['a text in its place', () => set('diagnose', 'text'), ['diagnose'], []],
    ['a call at the end', () => call('get_version'), [], ['recognition_url', 'diagnose']],
  ];
  assert.strictEqual(page.diagnose, '');
  for (const [what, answer, carried, absent, diagnose] of cases) {
    const reply = await answer();
    assert.strictEqual(reply.ok, what !== 'a refused write', `${what}: ${reply.e}`);
    for (const name of carried) {
      assert.ok(name in reply.p, `${what}: ${name} is not in the answer`);
    }
    for (const name of absent) {
      assert.ok(!(name in reply.p), `${what}: ${name} was sent again`);
    }
    if (what === 'the override removed') {
      assert.strictEqual(page.recognition_url, configured);
    }
    if (diagnose !== undefined) {
      assert.deepStrictEqual(page.diagnose, diagnose, what);
    }
  }
  // The page's copy holds the plug-in's values, whichever answer brought them: the worker's
  // change came with its own call or a later one.
  const now = {
    recognition_url: (await call('get_recognition_url')).v,
    sample_rate: (await call('get_sample_rate')).v,
    buffer_count: (await call('get_buffer_count')).v,
  };
  assert.deepStrictEqual(now.buffer_count, 5);
  for (const name of Object.keys(now)) {
    assert.strictEqual(size(page[name]), size(now[name]), name);
    assert.ok(page[name] === now[name], name);
  }
  assert.deepStrictEqual(page.diagnose, 'text');
  assert.deepStrictEqual(await host.close(), {code: 0, signal: null});
});

test('a host whose output goes unread still ends once its input closes', LIMIT, async () => {
  const host = await new Host(['--end-timeout', '2']).start();
  await host.create();
  host.child.stdout.pause();
  const body = [];
  for (let k = 0; k < 20000; k++) {
    body.push(Buffer.from(JSON.stringify({t: 'call', q: Host.q++, i: 1, m: 'get_version', a: []})));
  }
  for (const message of body) {
    const header = Buffer.alloc(4);
    header.writeUInt32LE(message.length);
    host.child.stdin.write(Buffer.concat([header, message]));
  }
  // What node still holds for the pipe would wait for the host's reading: the pipe closes now.
  host.child.stdin.destroy();
  const ended = await Promise.race(
      [host.exit, new Promise((resolve) => setTimeout(() => resolve('still running'), WAIT))]);
  assert.deepStrictEqual(ended, {code: 0, signal: null});
});
