// vocle installed as a deployer installs it: `cmake --install` into a prefix given only then, the
// installed vocle-page and vocle-host finding the installed library and its configuration by
// themselves, and vocle-register-browser writing and removing the browsers' host manifests, per
// user (in a home folder of the test's own) and for the whole machine (under a root folder of the
// test's own: the test never writes into the real /etc or home folder).
'use strict';

const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {test, before, after} = require('node:test');

const {SOURCE, BUILD, ALSA_FILES, hostEnvironment, removeWork} = require('./rig');

const CMAKE = process.env.VOCLE_CMAKE || 'cmake';
const NAME = 'com.tarvix.vocle';
const LIMIT = {
  timeout: 120000
};

// The extension's id, from the public key in its manifest.
const extensionId = (() => {
  const {key} = JSON.parse(fs.readFileSync(path.join(SOURCE, 'browser/extension/manifest.json')));
  const digest = require('node:crypto').createHash('sha256').update(Buffer.from(key, 'base64'));
  return [...digest.digest('hex').slice(0, 32)]
      .map((c) => 'abcdefghijklmnop'[parseInt(c, 16)])
      .join('');
})();
const ORIGIN = `chrome-extension://${extensionId}/`;

// Where each browser reads the manifests, per user (under the configuration folder) and for the
// whole machine (under the root folder).
const USER_FOLDERS = {
  chromium: 'chromium/NativeMessagingHosts',
  chrome: 'google-chrome/NativeMessagingHosts',
  edge: 'microsoft-edge/NativeMessagingHosts',
  brave: 'BraveSoftware/Brave-Browser/NativeMessagingHosts',
};
const SYSTEM_FOLDERS = {
  chromium: 'etc/chromium/native-messaging-hosts',
  chrome: 'etc/opt/chrome/native-messaging-hosts',
  edge: 'etc/opt/edge/native-messaging-hosts',
  brave: 'etc/opt/brave/native-messaging-hosts',
};

let work;
let prefix;

function install(into) {
  return childProcess.spawnSync(
      CMAKE, ['--install', BUILD, '--prefix', into], {encoding: 'utf8', env: {...process.env}});
}

// Every file under a folder, as paths relative to it, sorted.
function filesUnder(folder) {
  return fs.readdirSync(folder, {recursive: true})
      .filter((entry) => !fs.statSync(path.join(folder, entry)).isDirectory())
      .sort();
}

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'vocle-install-'));
  fs.writeFileSync(path.join(work, 'asound.conf'), ALSA_FILES);
  fs.writeFileSync(path.join(work, 'mic.raw'), Buffer.alloc(32000));
  prefix = path.join(work, 'prefix');
  const installed = install(prefix);
  assert.strictEqual(installed.status, 0, installed.stdout + installed.stderr);
});

after(() => removeWork(work));

test('cmake --install puts the programs, the library, its files and the extension in place', () => {
  assert.deepStrictEqual(filesUnder(prefix), [
    'bin/vocle-page',
    'bin/vocle-register-browser',
    'lib/vocle/lang.conf',
    'lib/vocle/libnpvocle.so',
    'lib/vocle/vocle.conf',
    'libexec/vocle/vocle-host',
    'share/vocle/com.tarvix.vocle.json.template',
    'share/vocle/extension/manifest.json',
    'share/vocle/extension/page.js',
    'share/vocle/extension/relay.js',
    'share/vocle/extension/worker.js',
  ]);
  for (const program
           of ['bin/vocle-page', 'bin/vocle-register-browser', 'libexec/vocle/vocle-host']) {
    fs.accessSync(path.join(prefix, program), fs.constants.X_OK);
  }
  for (const file of ['vocle.conf', 'lang.conf']) {
    assert.strictEqual(
        fs.readFileSync(path.join(prefix, 'lib/vocle', file), 'utf8'),
        fs.readFileSync(path.join(SOURCE, 'conf', file), 'utf8'), file);
  }
  const template = fs.readFileSync(path.join(prefix, 'share/vocle/com.tarvix.vocle.json.template'));
  assert.deepStrictEqual(JSON.parse(template), {
    name: NAME,
    description: 'vocle voice plug-in: the native host of the vocle extension',
    path: '@VOCLE_HOST@',
    type: 'stdio',
    allowed_origins: [ORIGIN],
  });
});

test('an install over an earlier one keeps the edited vocle.conf', () => {
  const again = path.join(work, 'again');
  assert.strictEqual(install(again).status, 0);
  const conf = path.join(again, 'lib/vocle/vocle.conf');
  // Untouched, it is simply installed again.
  assert.strictEqual(install(again).status, 0);
  assert.ok(!fs.existsSync(conf + '.shipped'));
  fs.appendFileSync(conf, '; this machine\n');
  const edited = fs.readFileSync(conf, 'utf8');
  const result = install(again);
  assert.strictEqual(result.status, 0, result.stderr);
  assert.match(result.stdout, /Keeping: .*vocle\.conf/);
  assert.strictEqual(fs.readFileSync(conf, 'utf8'), edited);
  assert.strictEqual(
      fs.readFileSync(conf + '.shipped', 'utf8'),
      fs.readFileSync(path.join(SOURCE, 'conf/vocle.conf'), 'utf8'));
});

test('vocle-page finds the library of its installation, or of its build', LIMIT, () => {
  // The deployer's site, trusted in the installed vocle.conf alone: the page sees the whole
  // interface only when that file was read, and the load's failure in lang.conf's words. The
  // build's vocle.conf trusts pages of 127.0.0.1.
  const conf = path.join(prefix, 'lib/vocle/vocle.conf');
  const shipped = fs.readFileSync(conf, 'utf8');
  fs.writeFileSync(
      conf, shipped.replace(/^trusted=.*$/m, 'trusted=https://learn\\.example\\.org/.*'));
  const script = path.join(work, 'page.js');
  fs.writeFileSync(script, `
console.log('version ' + plugin.version);
console.log('trusted ' + (Object.keys(plugin).indexOf('start_record') >= 0));
plugin.load_record({index: 0, format: 'wav', callback: function (ok, detail) {
  console.log('load ' + ok + ' ' + detail);
  done(0);
}});
`);
  const runs = [
    [path.join(prefix, 'bin/vocle-page'), 'https://learn.example.org/lesson.html'],
    [path.join(BUILD, 'bin/vocle-page'), 'http://127.0.0.1/lesson.html'],
  ];
  try {
    for (const [program, url] of runs) {
      const page = childProcess.spawnSync(
          program, ['--url', url, script],
          {encoding: 'utf8', env: hostEnvironment(work), timeout: 100000});
      assert.strictEqual(page.status, 0, `${program}: ${page.stderr}`);
      assert.deepStrictEqual(
          page.stdout.split('\n').filter((line) => /^(version|trusted|load) /.test(line)),
          ['version 1.1.0.0', 'trusted true', 'load false The record could not be loaded.'],
          program);
    }
  } finally {
    fs.writeFileSync(conf, shipped);
  }
});

// The messages vocle-host answers to `messages`, sent in the native-messaging framing, until an
// answer passes `last`.
function converse(host, messages, last) {
  const child = childProcess.spawn(host, [ORIGIN], {env: hostEnvironment(work)});
  const answers = [];
  let stderr = '';
  child.stderr.on('data', (chunk) => stderr += chunk);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`vocle-host answered only ${JSON.stringify(answers)}\n${stderr}`));
    }, 100000);
    let buffer = Buffer.alloc(0);
    child.stdout.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32LE(0)) {
        const answer = JSON.parse(buffer.subarray(4, 4 + buffer.readUInt32LE(0)).toString());
        buffer = buffer.subarray(4 + buffer.readUInt32LE(0));
        answers.push(answer);
        if (last(answer)) {
          child.stdin.end();
        }
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({code, answers, stderr});
    });
    for (const message of messages) {
      const body = Buffer.from(JSON.stringify(message));
      const length = Buffer.alloc(4);
      length.writeUInt32LE(body.length);
      child.stdin.write(Buffer.concat([length, body]));
    }
  });
}

test('the installed vocle-host finds the installed library', LIMIT, async () => {
  const {code, answers, stderr} = await converse(
      path.join(prefix, 'libexec/vocle/vocle-host'),
      [
        {t: 'hello', url: 'http://127.0.0.1:8000/page.html'},
        {t: 'create', i: 1, type: 'application/x-tarvix-vocle'},
        {t: 'call', q: 1, i: 1, m: 'get_version', a: []},
      ],
      (answer) => answer.t === 'ret');
  assert.strictEqual(code, 0, stderr);
  assert.deepStrictEqual(answers.map((answer) => answer.t), ['ready', 'created', 'ret'], stderr);
  assert.strictEqual(answers[1].ok, true, answers[1].e);
  assert.deepStrictEqual([answers[2].ok, answers[2].v], [true, '1.1.0.0']);
});

// vocle-register-browser run with `args` and an environment of the test's own (HOME in work).
function register(
    args, {script = path.join(prefix, 'bin/vocle-register-browser'), env = {}, cwd = work} = {}) {
  const environment = {PATH: process.env.PATH, HOME: path.join(work, 'home'), ...env};
  for (const name of Object.keys(environment)) {
    if (environment[name] === undefined) {
      delete environment[name];
    }
  }
  return childProcess.spawnSync(script, args, {encoding: 'utf8', env: environment, cwd});
}

// Checks the manifests in each browser's folder under `base` name `host` and `origin`.
function checkManifests(base, folders, host, origin = ORIGIN) {
  for (const [browser, folder] of Object.entries(folders)) {
    const file = path.join(base, folder, `${NAME}.json`);
    const manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepStrictEqual(
        manifest, {
          name: NAME,
          description: 'vocle voice plug-in: the native host of the vocle extension',
          path: host,
          type: 'stdio',
          allowed_origins: [origin],
        },
        browser);
  }
}

const installedHost = () => fs.realpathSync(path.join(prefix, 'libexec/vocle/vocle-host'));
const manifestsUnder = (folder) =>
    fs.existsSync(folder) ? filesUnder(folder).filter((file) => file.endsWith(`${NAME}.json`)) : [];

test('per user, the manifests go into each browser folder and come out again', () => {
  const home = path.join(work, 'home');
  const config = path.join(home, '.config');
  const written = register(['--user'], {env: {XDG_CONFIG_HOME: undefined}});
  assert.strictEqual(written.status, 0, written.stderr);
  checkManifests(config, USER_FOLDERS, installedHost());
  assert.match(written.stdout, new RegExp(`may now start ${installedHost()}`));

  // XDG_CONFIG_HOME moves them; a relative one is ignored.
  const xdg = path.join(work, 'xdg');
  assert.strictEqual(register(['--user'], {env: {XDG_CONFIG_HOME: xdg}}).status, 0);
  checkManifests(xdg, USER_FOLDERS, installedHost());
  assert.strictEqual(register(['--user', '--remove'], {env: {XDG_CONFIG_HOME: xdg}}).status, 0);
  assert.deepStrictEqual(manifestsUnder(xdg), []);
  fs.mkdirSync(path.join(work, 'cwd'));
  const relative = register(
      ['--user', '--browser', 'edge'],
      {env: {XDG_CONFIG_HOME: 'xdg'}, cwd: path.join(work, 'cwd')});
  assert.strictEqual(relative.status, 0, relative.stderr);
  assert.deepStrictEqual(manifestsUnder(path.join(work, 'cwd')), []);

  // One browser alone, another extension id.
  const other = 'abcdefghijklmnopabcdefghijklmnop';
  const edge = register(['--user', '--browser=edge', '--extension-id', other]);
  assert.strictEqual(edge.status, 0, edge.stderr);
  checkManifests(
      config, {edge: USER_FOLDERS.edge}, installedHost(), `chrome-extension://${other}/`);
  checkManifests(config, {chrome: USER_FOLDERS.chrome}, installedHost());

  const removed = register(['--user', '--remove']);
  assert.strictEqual(removed.status, 0, removed.stderr);
  assert.strictEqual(removed.stdout.match(/: removed /g).length, 4, removed.stdout);
  assert.deepStrictEqual(manifestsUnder(config), []);
  const again = register(['--user', '--remove']);
  assert.strictEqual(again.status, 0, again.stderr);
  assert.strictEqual(again.stdout.match(/: nothing to remove at /g).length, 4, again.stdout);

  // The build's own copy (./run install-browser) names the build's vocle-host.
  const build = register(['--user'], {script: path.join(BUILD, 'bin/vocle-register-browser')});
  assert.strictEqual(build.status, 0, build.stderr);
  checkManifests(config, USER_FOLDERS, fs.realpathSync(path.join(BUILD, 'bin/vocle-host')));
});

test('for the whole machine, the manifests go into each browser folder under the root', () => {
  const root = path.join(work, 'root');
  // Every user's browser must read them, whatever the umask of the one who registers.
  const written = childProcess.spawnSync(
      'sh',
      [
        '-c', 'umask 077 && exec "$0" "$@"', path.join(prefix, 'bin/vocle-register-browser'),
        '--system', '--root', root
      ],
      {encoding: 'utf8', env: {PATH: process.env.PATH}});
  assert.strictEqual(written.status, 0, written.stderr);
  checkManifests(root, SYSTEM_FOLDERS, installedHost());
  for (const folder of Object.values(SYSTEM_FOLDERS)) {
    assert.strictEqual(fs.statSync(path.join(root, folder, `${NAME}.json`)).mode & 0o777, 0o644);
    assert.strictEqual(fs.statSync(path.join(root, folder)).mode & 0o777, 0o755);
  }
  assert.deepStrictEqual(filesUnder(root).length, 4);
  const removed = register(['--system', '--root', root, '--remove', '--browser', 'brave']);
  assert.strictEqual(removed.status, 0, removed.stderr);
  assert.deepStrictEqual(
      manifestsUnder(root),
      Object.values(SYSTEM_FOLDERS)
          .slice(0, 3)
          .map((folder) => path.join(folder, `${NAME}.json`))
          .sort());
  assert.strictEqual(register(['--system', '--root', root, '--remove']).status, 0);
  assert.deepStrictEqual(manifestsUnder(root), []);
});

test('a moved installation, reached through a link, names its own vocle-host', () => {
  // A folder name that JSON must escape, with a quote, a backslash and a space in it.
  const moved = path.join(work, 'moved "q" \\ é');
  fs.cpSync(prefix, moved, {recursive: true, verbatimSymlinks: true});
  fs.mkdirSync(path.join(work, 'links'));
  const link = path.join(work, 'links', 'vocle-register-browser');
  fs.symlinkSync(path.join(moved, 'bin/vocle-register-browser'), link);
  const config = path.join(work, 'moved-config');
  const written = register(['--user'], {script: link, env: {XDG_CONFIG_HOME: config}});
  assert.strictEqual(written.status, 0, written.stderr);
  checkManifests(
      config, USER_FOLDERS, fs.realpathSync(path.join(moved, 'libexec/vocle/vocle-host')));
  fs.rmSync(moved, {recursive: true});
});

test('vocle-register-browser refuses what it cannot do, and says why', () => {
  const usage = register(['--help']);
  assert.strictEqual(usage.status, 0);
  assert.match(usage.stdout, /^usage: vocle-register-browser /);
  assert.ok(usage.stdout.includes(`vocle-host: ${installedHost()}`), usage.stdout);

  const wrong = [
    [['--firefox'], 'unknown argument "--firefox"'],
    [
      ['--user', '--browser', 'firefox'],
      'unknown browser "firefox": chromium, chrome, edge or brave'
    ],
    [['--user', '--browser'], 'option --browser needs a value'],
    [['--user', '--extension-id', 'ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP'], 'is not an extension id'],
    [['--user', '--extension-id', 'abc'], 'is not an extension id'],
    [['--user', '--system'], 'give --user or --system, not both'],
    [['--user', '--root', work], '--root goes with --system only'],
    [['--system', '--root='], '--root needs a folder'],
  ];
  for (const [args, message] of wrong) {
    const result = register(args);
    assert.strictEqual(result.status, 2, `${args}: ${result.stderr}`);
    assert.ok(result.stderr.includes(message), `${args}: ${result.stderr}`);
    assert.match(result.stderr, /try: vocle-register-browser --help/);
  }

  const noHome = register(['--user'], {env: {HOME: undefined, XDG_CONFIG_HOME: undefined}});
  assert.strictEqual(noHome.status, 1);
  assert.match(noHome.stderr, /neither XDG_CONFIG_HOME nor HOME is an absolute folder/);

  // The script without the installation around it.
  const alone = path.join(work, 'alone');
  fs.mkdirSync(alone);
  fs.copyFileSync(path.join(prefix, 'bin/vocle-register-browser'), path.join(alone, 'register'));
  fs.chmodSync(path.join(alone, 'register'), 0o755);
  const lost = register(['--user'], {script: path.join(alone, 'register')});
  assert.strictEqual(lost.status, 1);
  assert.match(lost.stderr, /vocle-host.*is vocle installed\?/);

  // A folder that cannot be made: the other browsers are still registered.
  const blocked = path.join(work, 'blocked');
  fs.mkdirSync(blocked);
  fs.writeFileSync(path.join(blocked, 'microsoft-edge'), 'a file where a folder should be');
  const partly = register(['--user'], {env: {XDG_CONFIG_HOME: blocked}});
  assert.strictEqual(partly.status, 1);
  assert.match(partly.stderr, /edge: could not write .*microsoft-edge\/NativeMessagingHosts/);
  checkManifests(
      blocked, {chromium: USER_FOLDERS.chromium, brave: USER_FOLDERS.brave}, installedHost());
});
