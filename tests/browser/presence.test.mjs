// Headless Chromium against the real studio server: the start document under its security
// policy, one presence stream per browser profile however many pages it shows, the hand-over
// when the page holding it goes away, reloads, the back-forward cache, and the stop 10 to
// 15 s after the last page closed. Run inside a private network namespace (tests/netns-run).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const origin = 'http://127.0.0.1:39147';
const startUrl = `${origin}/`;
const chromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--no-first-run', '--disable-quic', '--disable-component-update', '--disable-sync'];

// The built bundle, copied so that the test owns its studio.
function makeBundle() {
  const built = process.env.TAMSOK_BUNDLE_DIR;
  assert.ok(built && fs.existsSync(path.join(built, 'Contents/MacOS/Tamso-K')),
    `TAMSOK_BUNDLE_DIR must name the built Tamso-K.app (got ${built})`);
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'tamsok-browser-'));
  const app = path.join(base, 'Tamso-K.app');
  fs.cpSync(built, app, { recursive: true });
  // A page that breaks the policy on purpose, to show that a violation would be seen.
  fs.writeFileSync(path.join(app, 'Contents/Resources/studio/csp-probe.html'),
    '<!doctype html><html><head><title>p</title></head><body><script>document.title = "ran";</script></body></html>');
  return { base, executable: path.join(app, 'Contents/MacOS/Tamso-K') };
}

function startServer(executable) {
  const child = spawn(executable, ['--serve'], { stdio: ['ignore', 'ignore', 'pipe'] });
  const server = { child, stderr: '', exit: null };
  child.stderr.on('data', (d) => { server.stderr += d; });
  server.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      server.exit = { code, signal, at: performance.now() };
      resolve(server.exit);
    });
  });
  return server;
}

async function waitForListener(limitMs) {
  const deadline = performance.now() + limitMs;
  while (performance.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(39147, '127.0.0.1', () => { s.destroy(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return true;
    await sleep(20);
  }
  return false;
}

// OPTIONS on the health endpoint: answers without counting as activity, so asking never
// keeps the server up.
function healthOptions() {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port: 39147, method: 'OPTIONS', path: '/_tamsok/health', agent: false },
      (res) => {
        let body = '';
        res.on('data', (d) => { body += d; });
        res.on('end', () => resolve({ status: res.statusCode, body }));
      });
    req.on('error', (e) => resolve({ status: 0, body: String(e) }));
    req.end();
  });
}

async function until(condition, limitMs, what) {
  const deadline = performance.now() + limitMs;
  while (!condition()) {
    if (performance.now() >= deadline) assert.fail(`timed out after ${limitMs} ms waiting for ${what}`);
    await sleep(5);
  }
}

// What the browser's own network layer reports about the presence streams of one context:
// a stream is open from its request until it fails, finishes or its page closes.
function watchStreams(context, problems) {
  const open = new Map();  // request -> { page, respondedAt }
  const watcher = {
    open,
    opened: [],  // { page, at } for every stream request, in order
    count: () => open.size,
    holder: () => [...open.values()][0]?.page,
  };
  const isStream = (r) => new URL(r.url()).pathname === '/_tamsok/tab';
  context.on('request', (r) => {
    if (!isStream(r)) return;
    const page = r.frame().page();
    open.set(r, { page, respondedAt: null });
    watcher.opened.push({ page, at: performance.now() });
  });
  context.on('response', (res) => {
    if (!isStream(res.request())) return;
    const entry = open.get(res.request());
    if (entry) entry.respondedAt = performance.now();
    if (res.status() !== 200) problems.push(`stream answered ${res.status()}`);
  });
  const end = (r) => { if (isStream(r)) open.delete(r); };
  context.on('requestfailed', end);
  context.on('requestfinished', end);
  context.on('page', (page) => page.on('close', () => {
    for (const [r, entry] of open) if (entry.page === page) open.delete(r);
  }));
  return watcher;
}

// Collects console errors, uncaught errors and policy violations of every page of a context.
async function watchProblems(context, problems) {
  await context.exposeFunction('__tamsokViolation', (text) => problems.push(`CSP violation: ${text}`));
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__tamsokViolation(`${e.violatedDirective} ${e.blockedURI}`);
    });
    window.__tamsokShows = [];
    window.addEventListener('pageshow', (e) => window.__tamsokShows.push(e.persisted));
  });
  context.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()} (${m.location().url})`);
  });
  context.on('weberror', (e) => problems.push(`page error: ${e.error().message}`));
}

async function openStudioPage(context) {
  const page = await context.newPage();
  const started = performance.now();
  await page.goto(startUrl, { waitUntil: 'load', timeout: 20000 });
  return { page, ms: performance.now() - started };
}

const heldLocks = (page) => page.evaluate(async () => {
  const state = await navigator.locks.query();
  return { held: state.held.length, pending: state.pending.length };
});

test('presence of browser tabs keeps the studio server up exactly as long as they are open', async (t) => {
  const bundle = makeBundle();
  const server = startServer(bundle.executable);
  let browser;
  t.after(async () => {
    await browser?.close();
    if (!server.exit) server.child.kill('SIGKILL');
    fs.rmSync(bundle.base, { recursive: true, force: true });
  });
  assert.ok(await waitForListener(5000), `the server did not listen: ${server.stderr}`);
  // Playwright's own switch would hide the browser's back-forward cache decision.
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs,
    ignoreDefaultArgs: ['--disable-back-forward-cache'] });

  await t.test('a policy violation is seen when there is one', async () => {
    const probeProblems = [];
    const context = await browser.newContext();
    await watchProblems(context, probeProblems);
    const page = await context.newPage();
    await page.goto(`${origin}/csp-probe.html`);
    await until(() => probeProblems.some((p) => p.startsWith('CSP violation: script-src')), 2000, 'the violation');
    assert.equal(await page.title(), 'p', 'the inline script ran');
    await context.close();
  });

  const problems = [];
  const profile = await browser.newContext();
  await watchProblems(profile, problems);
  const streams = watchStreams(profile, problems);
  const pages = [];

  await t.test('ten pages of one profile load at once and share one stream', async (st) => {
    const times = [];
    for (let i = 0; i < 10; i++) {
      const { page, ms } = await openStudioPage(profile);
      pages.push(page);
      times.push(Math.round(ms));
      assert.equal(await page.title(), '탐소크 작업실');
    }
    st.diagnostic(`load times of ten pages (ms): ${times.join(' ')}`);
    for (const ms of times) assert.ok(ms < 3000, `a page took ${ms} ms to load`);
    await until(() => streams.count() === 1 && [...streams.open.values()][0].respondedAt, 2000, 'one open stream');
    await sleep(1000);  // and it stays one: no page opens another
    assert.equal(streams.count(), 1);
    assert.equal(streams.opened.length, 1, 'only the first page ever opened a stream');
    assert.deepEqual(await heldLocks(pages[9]), { held: 1, pending: 9 });
    assert.deepEqual(problems, []);
  });

  await t.test('a second profile holds a stream of its own', async () => {
    const other = await browser.newContext();
    await watchProblems(other, problems);
    const otherStreams = watchStreams(other, problems);
    const { page } = await openStudioPage(other);
    await until(() => otherStreams.count() === 1, 2000, "the second profile's stream");
    assert.equal(streams.count(), 1);
    assert.deepEqual(await heldLocks(page), { held: 1, pending: 0 });
    await other.close();
    assert.equal(streams.count(), 1);
  });

  await t.test('closing the page that holds the stream hands it to another page', async (st) => {
    const holder = streams.holder();
    assert.ok(holder);
    const before = streams.opened.length;
    const closed = performance.now();
    await holder.close();
    pages.splice(pages.indexOf(holder), 1);
    await until(() => streams.count() === 1 && streams.opened.length === before + 1, 2000, 'a new stream');
    st.diagnostic(`the next page opened its stream ${Math.round(streams.opened.at(-1).at - closed)} ms after the close`);
    await sleep(20000);
    assert.equal(server.exit, null, 'the server stopped');
    assert.deepEqual(await healthOptions(), { status: 200, body: 'Tamso-K Mac studio v1' });
    assert.equal(streams.count(), 1);
  });

  await t.test('a reload keeps the server up', async () => {
    const keep = streams.holder();
    for (const page of [...pages]) if (page !== keep) await page.close();
    pages.length = 0;
    pages.push(keep);
    assert.equal(streams.count(), 1);
    const before = streams.opened.length;
    await keep.reload({ waitUntil: 'load' });
    await until(() => streams.count() === 1 && streams.opened.length === before + 1, 2000, 'the reloaded stream');
    // Without the new stream the server would stop at the latest 15 s after the old one ended.
    await sleep(16000);
    assert.equal(server.exit, null, 'the server stopped');
    assert.equal((await healthOptions()).status, 200);
  });

  await t.test('a page that is navigated away and back gives up its stream and takes it again', async (st) => {
    const page = pages[0];
    const cdp = await profile.newCDPSession(page);
    await cdp.send('Page.enable');
    let notCached = null;
    cdp.on('Page.backForwardCacheNotUsed', (e) => {
      notCached = e.notRestoredExplanations.map((x) => x.reason).join(', ');
    });
    const before = streams.opened.length;
    await page.goto('about:blank');
    await until(() => streams.count() === 0, 2000, 'the stream to end on leaving');
    await page.goBack({ waitUntil: 'load' });
    await until(() => streams.count() === 1 && streams.opened.length === before + 1, 2000, 'the stream after coming back');
    const shows = await page.evaluate(() => window.__tamsokShows);
    if (shows.includes(true)) {
      st.diagnostic('the page came back from the back-forward cache and opened its stream again');
    } else {
      await until(() => notCached !== null, 2000, "the browser's reason");
      st.diagnostic(`the page was loaded afresh, not restored: the browser kept no back-forward cache (${notCached})`);
      st.skip('no back-forward cache in this browser for these pages');
    }
  });

  await t.test('the server stops 10 to 15 s after the last page closed, with status 0', async (st) => {
    await pages[0].close();
    const closed = performance.now();
    assert.equal(streams.count(), 0);
    const exit = await Promise.race([server.exited, sleep(25000, null, { ref: false })]);
    assert.ok(exit, 'the server was still running 25 s after the last page closed');
    const seconds = (exit.at - closed) / 1000;
    st.diagnostic(`the server stopped ${seconds.toFixed(2)} s after the last page closed`);
    console.log(`server stopped ${seconds.toFixed(2)} s after the last page closed`);
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
    assert.ok(seconds >= 9.9 && seconds <= 15.5, `stopped after ${seconds.toFixed(2)} s`);
    assert.equal(server.stderr, '');
  });

  assert.deepEqual(problems, [], 'console errors or policy violations on studio pages');
});

// The studio replaced under a running server (a package reinstalled): every page of a
// profile, the one holding the stream and those waiting for it, shows in place of its
// "connected" status that the studio has changed, and gives up its stream for good, so the
// server stops as after its last page closed although the pages stay open.
test('pages of a studio replaced under the server say so and let the server stop', async (t) => {
  const bundle = makeBundle();
  const server = startServer(bundle.executable);
  let browser;
  t.after(async () => {
    await browser?.close();
    if (!server.exit) server.child.kill('SIGKILL');
    fs.rmSync(bundle.base, { recursive: true, force: true });
  });
  assert.ok(await waitForListener(5000), `the server did not listen: ${server.stderr}`);
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
  const problems = [];
  const profile = await browser.newContext();
  await watchProblems(profile, problems);
  const streams = watchStreams(profile, problems);
  const pages = [];
  for (let i = 0; i < 3; i++) pages.push((await openStudioPage(profile)).page);
  await until(() => streams.count() === 1, 2000, 'one open stream');
  const status = (page) => page.evaluate(() => {
    const shown = document.getElementById('status');
    return { text: shown.textContent, state: shown.dataset.tamsokStatus };
  });
  assert.deepEqual(await status(pages[0]), { text: '로컬 작업실에 연결됨', state: '' });

  const studio = path.join(path.dirname(bundle.executable), '../Resources/studio');
  fs.writeFileSync(path.join(studio, 'index.html.new'), '<html><head></head><body>the same version again</body></html>');
  fs.renameSync(path.join(studio, 'index.html.new'), path.join(studio, 'index.html'));
  const replaced = performance.now();
  const problemsBefore = problems.length;

  const told = { text: '로컬 작업실이 바뀜 · 탐소크 탭을 모두 닫고 다시 여세요', state: 'replaced' };
  for (const page of pages) {
    const deadline = performance.now() + 10000;
    let shown = await status(page);
    while (shown.state !== 'replaced' && performance.now() < deadline) {
      await sleep(50);
      shown = await status(page);
    }
    assert.deepEqual(shown, told);
  }
  t.diagnostic(`every page said so ${Math.round(performance.now() - replaced)} ms after the studio was replaced`);
  await until(() => streams.count() === 0, 2000, 'every stream to end');
  assert.deepEqual(await heldLocks(pages[0]), { held: 0, pending: 0 });

  const exit = await Promise.race([server.exited, sleep(25000, null, { ref: false })]);
  assert.ok(exit, 'the server was still running 25 s after its studio was replaced');
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
  // From the replacement on, a studio file is answered 503, as it must be: Chromium asks
  // for a page's icon some time after the page has loaded, so that answer may be logged.
  const expected = (p) => /status of 503 .*\(http:\/\/127\.0\.0\.1:39147\/assets\/[^)]*\)$/.test(p);
  const unexpected = [...problems.slice(0, problemsBefore), ...problems.slice(problemsBefore).filter((p) => !expected(p))];
  assert.deepEqual(unexpected, [], 'console errors or policy violations on studio pages');
});
