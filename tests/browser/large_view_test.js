#!/usr/bin/env node
// The live view of a large document in Debian's chromium, driven as live_view_test.js drives it:
// an OBJ model of many small objects (manyobjects.js, 10^5 by default) synchronised with hostsim,
// then:
//   1. the browser downloads the glTF and the buffers it names, as a plain page would, and then
//      the view's page shows the scene: every object by name, in a bounded number of draw calls
//      (the glTF's batches), and in a time near that of the download;
//   2. one object moves and hostsim synchronises again: the open page shows the object at its new
//      place without loading the glTF again, and fetches only the batch that holds the object.
// Prints each figure (times, bytes, requests, draw calls); the page's state and the programs'
// output are kept in the artefacts folder.
//
//   node large_view_test.js --address ADDRESS --receiver FILE --hostsim FILE --out DIR [--chromium FILE]
//                           [--objects N]
// ADDRESS is this test's own loopback address (kLargeView of tests/support/loopbackaddresses.h).
// Exit status: 0 passed, 1 failed, 77 skipped (no chromium or no playwright-core installed).
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const { findChromium, kChromiumFlags, stopReceiver } = require('./browsertools.js');

const { placeOf, writeManyObjects } = require('./manyobjects.js');

const kArguments = parseArguments(process.argv.slice(2));
const kAddress = kArguments.address;
const kViewPort = 8082;
const kWaitMs = 60000;
const kMoved = 4321;
const kShift = 5;

function parseArguments(argv) {
  const options = { objects: '100000' };
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!['address', 'receiver', 'hostsim', 'out', 'chromium', 'objects'].includes(name) || i + 1 >= argv.length) {
      console.error(
        'usage: node large_view_test.js --address ADDRESS --receiver FILE --hostsim FILE --out DIR [--chromium FILE] [--objects N]',
      );
      process.exit(2);
    }
    options[name] = argv[i + 1];
  }
  for (const required of ['address', 'receiver', 'hostsim', 'out']) {
    if (!options[required]) {
      console.error(`large_view_test: --${required} is required`);
      process.exit(2);
    }
  }
  options.objects = Number(options.objects);
  return options;
}

const testStart = Date.now();
function step(text) {
  console.log(`-- ${((Date.now() - testStart) / 1000).toFixed(1)} s: ${text}`);
}

function runHostsim(options, work, name) {
  const result = childProcess.spawnSync(
    options.hostsim,
    ['--host', kAddress, '--log', work.log, '--quiet', '--obj', work.model, '--state', work.state],
    { encoding: 'utf8', timeout: 300000 }
  );
  fs.writeFileSync(path.join(options.out, `hostsim-${name}.out`), `${result.stdout}\n${result.stderr}`);
  assert.strictEqual(result.status, 0, `hostsim ${name} ended with ${result.status}:\n${result.stdout}${result.stderr}`);
}

function startReceiver(options, work) {
  const output = fs.openSync(path.join(options.out, 'receiver.out'), 'w');
  const receiver = childProcess.spawn(
    options.receiver,
    ['--listen', kAddress, '--data', work.data, '--view', `${kAddress}:${kViewPort}`],
    { stdio: ['ignore', 'pipe', output] }
  );
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`the receiver did not start:\n${text}`)), kWaitMs);
    receiver.on('exit', (code) => reject(new Error(`the receiver ended with ${code}:\n${text}`)));
    receiver.stdout.on('data', (chunk) => {
      fs.writeSync(output, chunk);
      text += chunk;
      const url = /receiver view at (\S+)/.exec(text);
      if (url) {
        clearTimeout(timer);
        resolve({ receiver, url: url[1] });
      }
    });
  });
}

async function waitFor(page, what, test, argument) {
  const deadline = Date.now() + kWaitMs;
  let last = null;
  while (Date.now() < deadline) {
    last = await page.evaluate(() => (window.rzView ? window.rzView.state(true) : null));
    if (last && test(last, argument)) return last;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  delete last?.objects;
  throw new Error(`timed out waiting for ${what}; the page's state:\n${JSON.stringify(last, null, 2)}`);
}

// What the page fetches from the view from now on: [{ url, bytes }], as the page's own resource
// timing tells it.
function recordRequests(page) {
  const requests = [];
  page.on('requestfinished', async (request) => {
    if (!request.url().startsWith('http')) return;  // the page's own blobs
    const sizes = await request.sizes().catch(() => null);
    requests.push({ url: request.url(), bytes: sizes?.responseBodySize ?? 0 });
  });
  return requests;
}

function megabytes(bytes) {
  return `${(bytes / 1e6).toFixed(1)} MB`;
}

function distance(a, b) {
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

async function main() {
  const options = kArguments;
  const { executablePath, chromium } = findChromium('large_view_test', options.chromium);

  fs.rmSync(options.out, { recursive: true, force: true });
  fs.mkdirSync(options.out, { recursive: true });
  const work = {
    data: path.join(options.out, 'receiver'),
    log: path.join(options.out, 'log'),
    profile: path.join(options.out, 'chromium-profile'),
    model: path.join(options.out, 'many.obj'),
    state: path.join(options.out, 'many.hostsim'),
  };
  fs.mkdirSync(work.log);
  fs.mkdirSync(work.profile);
  const count = options.objects;
  const moved = Math.min(kMoved, count);
  const movedName = `Ball ${moved}`;

  let receiver = null;
  let context = null;
  const problems = [];
  try {
    step(`receiver with --view, and ${count} objects of 20 triangles synchronised`);
    writeManyObjects(work.model, count);
    const started = await startReceiver(options, work);
    receiver = started.receiver;
    runHostsim(options, work, 'first');
    const documentKey = fs.readdirSync(work.data).find((name) => /^[0-9A-F]{16}$/.test(name));
    const gltfFile = path.join(work.data, documentKey, 'scene.gltf');
    const deadline = Date.now() + kWaitMs;
    while (!fs.existsSync(gltfFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    const gltf = JSON.parse(fs.readFileSync(gltfFile, 'utf8'));
    const gltfBytes = fs.statSync(gltfFile).size;
    const drawCalls = (gltf.meshes ?? []).reduce((sum, mesh) => sum + mesh.primitives.length, 0);
    console.log(
      `   glTF ${megabytes(gltfBytes)} for ${gltf.nodes.length} nodes: ${(gltfBytes / gltf.nodes.length).toFixed(0)} bytes a node; ` +
        `${gltf.meshes.length} meshes, ${drawCalls} primitives, ${gltf.buffers.length} buffer files`
    );
    assert.ok(gltfBytes / gltf.nodes.length <= 200, 'at most 200 bytes of glTF text a node');
    assert.ok(drawCalls <= Math.ceil((count * 12) / 65534) + 2, `${drawCalls} draw calls for ${count} objects`);

    context = await chromium.launchPersistentContext(work.profile, {
      executablePath,
      headless: true,
      args: kChromiumFlags,
      // Chromium's sandbox cannot run as root; Playwright then adds --no-sandbox itself.
      chromiumSandbox: typeof process.getuid === 'function' && process.getuid() !== 0,
      viewport: { width: 1000, height: 700 },
    });

    step('the browser downloads the same files alone');
    const plain = await context.newPage();
    await plain.goto(`${started.url}documents/${documentKey}/none`).catch(() => {});
    const download = await plain.evaluate(async (key) => {
      const start = performance.now();
      const base = `/documents/${key}/`;
      const json = await (await fetch(`${base}scene.gltf`, { cache: 'no-store' })).json();
      const sizes = await Promise.all(
        json.buffers.map(async (b) => (await (await fetch(base + b.uri, { cache: 'no-store' })).arrayBuffer()).byteLength)
      );
      return { ms: performance.now() - start, bytes: sizes.reduce((a, b) => a + b, 0) };
    }, documentKey);
    await plain.close();
    console.log(`   download alone: ${download.ms.toFixed(0)} ms for ${megabytes(download.bytes + gltfBytes)}`);

    step('the page shows the scene');
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning') console.log(`   page console: ${message.text()}`);
    });
    const loadRequests = recordRequests(page);
    await page.goto(started.url);
    let shown = await waitFor(page, 'the scene', (s) => s.loads >= 1 && s.shown !== null);
    const firstViewMs = shown.shownAt;
    // What the browser does besides the page's script: its software GL drawing the frames.
    const firstFrameMs = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now()))));
    const loadBytes = loadRequests.reduce((sum, r) => sum + r.bytes, 0);
    console.log(
      `   first view: ${firstViewMs} ms (${(firstViewMs / download.ms).toFixed(2)}x the download alone), ` +
        `${loadRequests.length} requests, ${megabytes(loadBytes)}; the next frame ${Math.round(firstFrameMs - firstViewMs)} ms later`
    );
    assert.strictEqual(shown.problem, null);
    assert.strictEqual(shown.counts.objects, count);
    assert.strictEqual(shown.counts.triangles, 20 * count);
    step('the page names every object');
    const objects = await page.evaluate(() => window.rzView.state().objects);
    assert.strictEqual(objects.length, count);
    assert.ok(objects.some((o) => o.name === movedName));
    fs.writeFileSync(path.join(options.out, 'state-first.json'), JSON.stringify(shown, null, 2));
    step(`the page places ${movedName}`);
    const before = await page.evaluate((name) => window.rzView.placeOf(name), movedName);
    assert.ok(before, `the page places ${movedName}`);
    const [x, y] = placeOf(moved, count);
    assert.ok(distance(before, [x, y, 0]) < 1e-3, `${movedName} is at ${before}, not ${[x, y, 0]}`);

    step(`${movedName} moves ${kShift} up, and hostsim synchronises again`);
    writeManyObjects(work.model, count, moved, kShift);
    page.removeAllListeners('requestfinished');
    const editRequests = recordRequests(page);
    const patchesBefore = shown.patches;
    runHostsim(options, work, 'moved');
    const syncedAt = Date.now();
    shown = await waitFor(page, 'the moved object', (s, n) => s.patches > n, patchesBefore);
    const editMs = Date.now() - syncedAt;
    const editFrameMs = await page.evaluate(
      (shownAt) => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now() - shownAt))),
      shown.shownAt
    );
    const eventMs = shown.changeSeenAt - syncedAt;
    const after = await page.evaluate((name) => window.rzView.placeOf(name), movedName);
    const editBytes = editRequests.reduce((sum, r) => sum + r.bytes, 0);
    console.log(
      `   edit shown ${editMs} ms after hostsim ended (its event came ${eventMs} ms after hostsim ended, ` +
        `the page showed the edit ${shown.lastLoad.ms} ms after the event, the next frame ${Math.round(editFrameMs)} ms after that), ` +
        `${editRequests.length} requests, ${megabytes(editBytes)}: ${editRequests.map((r) => path.basename(r.url)).join(' ')}`
    );
    fs.writeFileSync(path.join(options.out, 'state-moved.json'), JSON.stringify({ ...shown, objects: undefined }, null, 2));
    assert.ok(distance(after, [x, y, kShift]) < 1e-3, `${movedName} is at ${after}, not ${[x, y, kShift]}`);
    assert.ok(!editRequests.some((r) => r.url.endsWith('scene.gltf')), 'the glTF is not loaded again');
    assert.strictEqual(shown.loads, 1, 'the scene is not loaded again');
    assert.ok(editRequests.length <= 2, `${editRequests.length} files fetched for one moved object`);
    assert.ok(editBytes < 4e6, `${megabytes(editBytes)} fetched for one moved object`);
    const other = await page.evaluate((name) => window.rzView.placeOf(name), `Ball ${moved === 1 ? 2 : 1}`);
    const [ox, oy] = placeOf(moved === 1 ? 2 : 1, count);
    assert.ok(distance(other, [ox, oy, 0]) < 1e-3, 'the other objects stay');

    step('the page loaded anew shows the object at its new place');
    await page.reload();
    shown = await waitFor(page, 'the scene loaded anew', (s) => s.loads >= 1 && s.shown !== null);
    const reloaded = await page.evaluate((name) => window.rzView.placeOf(name), movedName);
    assert.ok(distance(reloaded, [x, y, kShift]) < 1e-3, `${movedName} is at ${reloaded} after a reload`);
    assert.deepStrictEqual(problems, []);
  } finally {
    if (context) await context.close();
    if (receiver) await stopReceiver(receiver);
  }
  console.log(`large_view_test: passed; artefacts in ${options.out}`);
}

main().catch((error) => {
  console.error(`large_view_test: FAILED: ${error.stack ?? error}`);
  process.exit(1);
});
