// The whole path once, as a user meets it: launch mode starts the studio server and hands
// the start URL to an xdg-open stand-in, which passes it to headless Chromium; the page
// loads, its tab holds the presence stream, and closing the page ends the server 10 to
// 15 s later with status 0.
// Runs as process 1 of private network, mount and process namespaces (see CMakeLists.txt):
// the stand-in is bound over /usr/bin/xdg-open for this test alone, and the detached
// server, orphaned when the launcher exits, becomes this process's child, whose exit
// status stays readable in /proc while nobody reaps it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const startUrl = 'http://127.0.0.1:39147/';
const chromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--no-first-run', '--disable-quic', '--disable-component-update', '--disable-sync'];

// The fields of /proc/PID/stat after the command name: [0] is field 3, the state.
function procStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).trim().split(' ');
  } catch {
    return null;
  }
}

// Serve-mode processes of this executable: argument vector exactly [executable, '--serve'].
function serveProcesses(executable) {
  const wanted = `${executable}\0--serve\0`;
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((name) => {
    try {
      return fs.readFileSync(`/proc/${name}/cmdline`, 'utf8') === wanted;
    } catch {
      return false;
    }
  }).map(Number);
}

function healthVersion() {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port: 39147, path: '/_tamsok/health', agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode === 200 ? res.headers['x-tamsok-version'] : `status ${res.statusCode}`));
    });
    req.on('error', (e) => resolve(String(e)));
    req.end();
  });
}

function portRefused() {
  return new Promise((resolve) => {
    const s = net.connect(39147, '127.0.0.1', () => { s.destroy(); resolve(false); });
    s.on('error', (e) => resolve(e.code === 'ECONNREFUSED'));
  });
}

test('launch mode opens the studio in the browser, and the server leaves after its tab', async (t) => {
  assert.equal(process.pid, 1,
    'run as process 1 of its own namespaces: tests/netns-run unshare -m -p -f --mount-proc node launch.test.mjs');
  const built = process.env.TAMSOK_BUNDLE_DIR;
  assert.ok(built && fs.existsSync(path.join(built, 'Contents/MacOS/Tamso-K')),
    `TAMSOK_BUNDLE_DIR must name the built Tamso-K.app (got ${built})`);

  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tamsok-browser-launch-'));
  const home = path.join(base, 'home');  // empty: no installed copy, no update guidance
  fs.mkdirSync(home);
  const app = path.join(base, 'Tamso-K.app');
  fs.cpSync(built, app, { recursive: true });
  const executable = path.join(app, 'Contents/MacOS/Tamso-K');

  // The stand-in for the user's browser tool writes the URL it was given, whole, into a file.
  const urlFile = path.join(base, 'opened-url');
  const standIn = path.join(base, 'xdg-open');
  fs.writeFileSync(standIn,
    `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > '${urlFile}.part' && mv '${urlFile}.part' '${urlFile}'\n`, { mode: 0o755 });
  execFileSync('mount', ['--bind', standIn, '/usr/bin/xdg-open']);
  let browser = null;
  t.after(async () => {
    await browser?.close();
    execFileSync('umount', ['-l', '/usr/bin/xdg-open']);
    fs.rmSync(base, { recursive: true, force: true });
  });

  const launcher = spawn(executable, [], {
    // The launch lock in a folder of the test's own, so no other launch of this user holds it.
    env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: base, DISPLAY: process.env.DISPLAY || ':0' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let launcherStderr = '';
  launcher.stderr.on('data', (d) => { launcherStderr += d; });
  const launched = await new Promise((resolve) => launcher.on('exit', (code, signal) => resolve({ code, signal })));
  assert.deepEqual(launched, { code: 0, signal: null }, launcherStderr);
  assert.equal(launcherStderr, '');
  assert.equal(fs.readFileSync(urlFile, 'utf8'), `1\n${startUrl}\n`, 'the browser tool gets the start URL alone');

  const [server, ...others] = serveProcesses(executable);
  assert.ok(server && others.length === 0, 'exactly one serve-mode process');
  assert.equal(await healthVersion(), '1.8.2');

  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
  const page = await browser.newPage();
  const isStream = (r) => new URL(r.url()).pathname === '/_tamsok/tab';
  let streamEnded = false;
  page.on('requestfinished', (r) => { if (isStream(r)) streamEnded = true; });
  page.on('requestfailed', (r) => { if (isStream(r)) streamEnded = true; });
  const streamAnswered = page.waitForResponse(isStream);
  const loaded = await page.goto(fs.readFileSync(urlFile, 'utf8').split('\n')[1]);
  assert.equal(loaded.status(), 200);
  assert.equal(await page.title(), '탐소크 작업실');
  const stream = await streamAnswered;
  assert.equal(stream.status(), 200);
  assert.equal(stream.headers()['content-type'], 'text/event-stream');

  // Without a held stream the server would stop at the latest 15 s after the page's last
  // request; 16 s on it still runs.
  await sleep(16000);
  assert.equal(streamEnded, false, 'the tab let go of its stream');
  assert.notEqual(procStat(server)?.[0], 'Z', 'the server stopped while its tab was open');
  assert.equal(await healthVersion(), '1.8.2');

  await page.close();
  const closedAt = performance.now();
  let stat = procStat(server);
  while (stat && stat[0] !== 'Z' && performance.now() - closedAt < 25000) {
    await sleep(20);
    stat = procStat(server);
  }
  const seconds = (performance.now() - closedAt) / 1000;
  assert.ok(stat, 'the server was reaped before its exit status could be read');
  assert.equal(stat[0], 'Z', 'the server was still running 25 s after its tab closed');
  t.diagnostic(`the server stopped ${seconds.toFixed(2)} s after the page closed`);
  assert.ok(seconds >= 9.9 && seconds <= 15.5, `stopped after ${seconds.toFixed(2)} s`);
  // Field 52, exit_code: the wait status, which is 0 for exit status 0 and no signal.
  assert.equal(Number(stat[49]), 0, `wait status ${stat[49]}`);
  assert.equal(await portRefused(), true, 'the port still takes connections');
});
