#!/usr/bin/env node
// The receiver's live view beyond loopback in a real browser (Debian's chromium through
// playwright-core): a receiver with --view on every address, reached here through a loopback
// address of this test's own, and then:
//   1. without logging in, the page and its event stream are refused;
//   2. the one-time link the receiver printed gives the browser a session cookie (HttpOnly,
//      SameSite=Strict, not the link's code) and leads it on to the page, which gets its event
//      stream;
//   3. the link is used up: another browser that opens it is refused, and stays refused;
//   4. the browser that logged in keeps being served after a reload.
//
//   node view_login_test.js --address ADDRESS --receiver FILE --out DIR [--chromium FILE]
// ADDRESS is this test's own loopback address (kViewLogin of tests/support/loopbackaddresses.h).
// Exit status: 0 passed, 1 failed, 77 skipped (no chromium or no playwright-core installed).
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const { findChromium, stopReceiver } = require('./browsertools.js');

const kArguments = parseArguments(process.argv.slice(2));
const kAddress = kArguments.address;
const kWaitMs = 20000;

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!['address', 'receiver', 'out', 'chromium'].includes(name) || i + 1 >= argv.length) {
      console.error('usage: node view_login_test.js --address ADDRESS --receiver FILE --out DIR [--chromium FILE]');
      process.exit(2);
    }
    options[name] = argv[i + 1];
  }
  if (!options.address || !options.receiver || !options.out) {
    console.error('view_login_test: --address, --receiver and --out are required');
    process.exit(2);
  }
  return options;
}

// Starts the receiver and waits for its login link.
function startReceiver(options, data) {
  const output = fs.openSync(path.join(options.out, 'receiver.out'), 'w');
  const receiver = childProcess.spawn(
    options.receiver,
    ['--listen', kAddress, '--data', data, '--view', '0.0.0.0:0'],
    { stdio: ['ignore', 'pipe', output] }
  );
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`the receiver did not start:\n${text}`)), kWaitMs);
    receiver.on('exit', (code) => reject(new Error(`the receiver ended with ${code}:\n${text}`)));
    receiver.stdout.on('data', (chunk) => {
      fs.writeSync(output, chunk);
      text += chunk;
      const link = /log in once, within \d+ minutes, at (\S+)/.exec(text);
      if (link) {
        clearTimeout(timer);
        resolve({ receiver, link: link[1] });
      }
    });
  });
}

// The status of the page's own request for the event stream, and whether its first event came.
async function eventStream(page) {
  return page.evaluate(async () => {
    const response = await fetch('/events');
    if (response.status !== 200) return { status: response.status, documents: false };
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let text = '';
    while (!text.includes('event: documents')) {
      const { value, done } = await reader.read();
      if (done) break;
      text += decoder.decode(value);
    }
    reader.cancel();
    return { status: response.status, documents: text.includes('event: documents') };
  });
}

async function main() {
  const options = kArguments;
  const { executablePath, chromium } = findChromium('view_login_test', options.chromium);
  fs.rmSync(options.out, { recursive: true, force: true });
  fs.mkdirSync(options.out, { recursive: true });

  let receiver = null;
  let browser = null;
  try {
    const started = await startReceiver(options, path.join(options.out, 'receiver'));
    receiver = started.receiver;
    // The link names the address the view listens at; this test comes through its own.
    const link = new URL(started.link);
    const code = link.searchParams.get('login');
    assert.ok(code && code.length >= 32, `a code no one guesses: ${started.link}`);
    link.hostname = kAddress;
    const page = `http://${kAddress}:${link.port}/`;

    browser = await chromium.launch({
      executablePath,
      headless: true,
      args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
      chromiumSandbox: typeof process.getuid === 'function' && process.getuid() !== 0,
    });

    console.log('-- without logging in, the page and its event stream are refused');
    const user = await browser.newContext();
    const userPage = await user.newPage();
    let response = await userPage.goto(page);
    assert.strictEqual(response.status(), 403);
    assert.deepStrictEqual(await eventStream(userPage), { status: 403, documents: false });

    console.log('-- the one-time link logs the browser in and leads on to the page');
    response = await userPage.goto(link.toString());
    assert.strictEqual(response.status(), 200);
    assert.strictEqual(userPage.url(), page);
    const cookies = await user.cookies();
    assert.strictEqual(cookies.length, 1, JSON.stringify(cookies));
    assert.strictEqual(cookies[0].httpOnly, true);
    assert.strictEqual(cookies[0].sameSite, 'Strict');
    assert.ok(!cookies[0].value.includes(code), 'the cookie is no copy of the code');
    assert.strictEqual(await userPage.evaluate(() => document.cookie), '', 'the page cannot read it');
    assert.deepStrictEqual(await eventStream(userPage), { status: 200, documents: true });
    const deadline = Date.now() + kWaitMs;
    let state = null;
    while (Date.now() < deadline) {
      state = await userPage.evaluate(() => (window.rzView ? window.rzView.state() : null));
      if (state && Array.isArray(state.documents) && !state.unreachable) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.ok(state && !state.unreachable, `the page reaches its receiver: ${JSON.stringify(state)}`);

    console.log('-- the link is used up: another browser is refused');
    const other = await browser.newContext();
    const otherPage = await other.newPage();
    response = await otherPage.goto(link.toString());
    assert.strictEqual(response.status(), 403);
    assert.deepStrictEqual(await other.cookies(), []);
    response = await otherPage.goto(page);
    assert.strictEqual(response.status(), 403);

    console.log('-- the browser that logged in is still served');
    response = await userPage.reload();
    assert.strictEqual(response.status(), 200);
    await stopReceiver(receiver);
    const output = fs.readFileSync(path.join(options.out, 'receiver.out'), 'utf8');
    assert.strictEqual(output.split(code).length - 1, 1, `the code is printed once, at the start, and logged nowhere:\n${output}`);
    console.log('view_login_test: passed');
  } finally {
    if (browser) await browser.close();
    if (receiver) await stopReceiver(receiver);
  }
}

main().catch((error) => {
  console.error(`view_login_test: FAILED: ${error.stack ?? error}`);
  process.exit(1);
});
