#!/usr/bin/env node
// The receiver's live view in a real browser: Debian's chromium, driven through its DevTools
// protocol by playwright-core (no browser of its own). A receiver with --view on a loopback
// address of this test's own, hostsim's demo synchronised with it, and then:
//   1. the page shows the demo document and its scene: the objects by name, the counts, the
//      scene's camera as the view, a texture, and a screenshot with the scene in it;
//   2. the user turns the camera; the incremental demo (one object changed) updates the page
//      without a reload and without moving the camera, and only changed files travel;
//   3. a textured OBJ model synchronised with hostsim shows with its texture (the document's
//      receiver offers a texture folder the host cannot write, so the images travel over the
//      connection), and again with its image repainted under the same name (the
//      document's path shows only on hover), an OBJ model whose maps place one image differently on each
//      quad (-o, -s) shows each quad with its quarter of the image, and the user can go back to
//      the demo document from the list, seeing that the scene is loading while its files
//      download;
//   4. an OBJ model without materials, in hostsim's grey default, stands out from the view's
//      background;
//   5. a page of another name that resolves to this machine (DNS rebinding, made here with a
//      resolver rule of chromium's own: no lookup leaves it) reads nothing; a name given with
//      --view-host shows the page; streams that a local process opens and never reads keep no
//      page out;
//   6. with the receiver stopped, the page says the receiver is unreachable.
// Screenshots, the page's state and the programs' output are kept in the artefacts folder.
//
//   node live_view_test.js --address ADDRESS --receiver FILE --hostsim FILE --out DIR [--chromium FILE]
// ADDRESS is this test's own loopback address (kLiveViewPage of tests/support/loopbackaddresses.h).
// Exit status: 0 passed, 1 failed, 77 skipped (no chromium or no playwright-core installed).
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');

const { findChromium, kChromiumFlags, stopReceiver } = require('./browsertools.js');

const kArguments = parseArguments(process.argv.slice(2));
const kAddress = kArguments.address;
const kViewPort = 8081;
const kWaitMs = 20000;
// Made-up names that chromium's resolver rules map to the view's address.
const kRebindName = 'rebind.test';
const kGivenName = 'viewer.test';
// The demo scene's objects (tools/hostsim/README.md) and its view's place in the glTF's Y-up
// world: (34, -30, 22) with Z up.
const kDemoObjects = ['Ground', 'Hall', 'Sculpture', 'Tower', 'Tree', 'Tree 1', 'Tree 2', 'Tree 3', 'Tree 4'];
const kDemoCamera = [34, 22, 30];
const kFlags = [
  ...kChromiumFlags,
  `--host-resolver-rules=MAP ${kRebindName} ${kAddress}, MAP ${kGivenName} ${kAddress}`,
];

function parseArguments(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (!['address', 'receiver', 'hostsim', 'out', 'chromium'].includes(name) || i + 1 >= argv.length) {
      console.error(
        `usage: node live_view_test.js --address ADDRESS --receiver FILE --hostsim FILE --out DIR [--chromium FILE]`,
      );
      process.exit(2);
    }
    options[name] = argv[i + 1];
  }
  for (const required of ['address', 'receiver', 'hostsim', 'out']) {
    if (!options[required]) {
      console.error(`live_view_test: --${required} is required`);
      process.exit(2);
    }
  }
  return options;
}

const testStart = Date.now();
function step(text) {
  console.log(`-- ${((Date.now() - testStart) / 1000).toFixed(1)} s: ${text}`);
}

// Runs hostsim to its end; its output goes to the artefacts folder.
function runHostsim(options, work, name, extra) {
  const result = childProcess.spawnSync(
    options.hostsim,
    ['--host', kAddress, '--log', work.log, '--quiet', ...extra],
    { encoding: 'utf8', timeout: 120000 }
  );
  fs.writeFileSync(path.join(options.out, `hostsim-${name}.out`), `${result.stdout}\n${result.stderr}`);
  assert.strictEqual(result.status, 0, `hostsim ${name} ended with ${result.status}:\n${result.stdout}${result.stderr}`);
}

// Starts the receiver and waits for the line with the view's address.
function startReceiver(options, work) {
  const output = fs.openSync(path.join(options.out, 'receiver.out'), 'w');
  const receiver = childProcess.spawn(
    options.receiver,
    [
      '--listen', kAddress, '--data', work.data, '--view', `${kAddress}:${kViewPort}`, '--view-host', kGivenName,
      // As a receiver on another machine does: a texture folder the host cannot write (below a
      // plain file, which root cannot make either), so the library's copies fail.
      '--offer-texture-folder', path.join(work.blocked, 'textures'),
    ],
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

// A PNG of one colour, size x size, made by the browser in a page of its own.
async function solidPng(context, rgb, size) {
  const page = await context.newPage();
  try {
    const data = await page.evaluate(
      ({ rgb, size }) => {
        const canvas = document.createElement('canvas');
        canvas.width = size;
        canvas.height = size;
        const context2d = canvas.getContext('2d');
        context2d.fillStyle = `rgb(${rgb.join(',')})`;
        context2d.fillRect(0, 0, size, size);
        return canvas.toDataURL('image/png').split(',')[1];
      },
      { rgb, size }
    );
    return Buffer.from(data, 'base64');
  } finally {
    await page.close();
  }
}

async function state(page) {
  return page.evaluate(() => window.rzView.state());
}

// Waits until test(state) holds; fails with the last state and what was waited for.
async function waitForState(page, what, test) {
  const deadline = Date.now() + kWaitMs;
  let last = null;
  while (Date.now() < deadline) {
    last = await page.evaluate(() => (window.rzView ? window.rzView.state() : null));
    if (last && test(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}; the page's state:\n${JSON.stringify(last, null, 2)}`);
}

// The share (0 to 1) of the pixels in clip of a screenshot that differ from the same pixels of
// reference, or without one, from the colour of its first pixel (the view's background). The
// browser itself decodes and compares them, in a page of their own.
async function differingShare(context, png, reference, clip) {
  const page = await context.newPage();
  try {
    return await page.evaluate(
      async ({ images, clip }) => {
        const pixels = await Promise.all(
          images.map(async (data) => {
            const image = new Image();
            image.src = `data:image/png;base64,${data}`;
            await image.decode();
            const canvas = document.createElement('canvas');
            canvas.width = clip.width;
            canvas.height = clip.height;
            const context2d = canvas.getContext('2d');
            context2d.drawImage(image, clip.x, clip.y, clip.width, clip.height, 0, 0, clip.width, clip.height);
            return context2d.getImageData(0, 0, clip.width, clip.height).data;
          })
        );
        const [shot, base] = pixels;
        let differing = 0;
        for (let i = 0; i < shot.length; i += 4) {
          const j = base ? i : 0;
          const against = base ?? shot;
          const distance =
            Math.abs(shot[i] - against[j]) + Math.abs(shot[i + 1] - against[j + 1]) + Math.abs(shot[i + 2] - against[j + 2]);
          if (distance > 24) ++differing;
        }
        return differing / (shot.length / 4);
      },
      { images: [png, reference].filter(Boolean).map((image) => image.toString('base64')), clip }
    );
  } finally {
    await page.close();
  }
}

// The WCAG contrast ratio (1 to 21) between the background of clip (its first pixel) and the
// mean colour of the pixels that differ from it: how well the scene stands out.
async function sceneContrast(context, png, clip) {
  const page = await context.newPage();
  try {
    return await page.evaluate(
      async ({ data, clip }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = clip.width;
        canvas.height = clip.height;
        const context2d = canvas.getContext('2d');
        context2d.drawImage(image, clip.x, clip.y, clip.width, clip.height, 0, 0, clip.width, clip.height);
        const pixels = context2d.getImageData(0, 0, clip.width, clip.height).data;
        const channel = (v) => {
          const c = v / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        };
        const luminance = (r, g, b) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
        const sum = [0, 0, 0];
        let count = 0;
        for (let i = 0; i < pixels.length; i += 4) {
          const distance =
            Math.abs(pixels[i] - pixels[0]) + Math.abs(pixels[i + 1] - pixels[1]) + Math.abs(pixels[i + 2] - pixels[2]);
          if (distance <= 6) continue;
          sum[0] += pixels[i];
          sum[1] += pixels[i + 1];
          sum[2] += pixels[i + 2];
          ++count;
        }
        if (count === 0) return 1;
        const scene = luminance(sum[0] / count, sum[1] / count, sum[2] / count);
        const background = luminance(pixels[0], pixels[1], pixels[2]);
        return (Math.max(scene, background) + 0.05) / (Math.min(scene, background) + 0.05);
      },
      { data: png.toString('base64'), clip }
    );
  } finally {
    await page.close();
  }
}

async function screenshot(page, options, name) {
  const file = path.join(options.out, `${name}.png`);
  const png = await page.screenshot({ path: file });
  fs.writeFileSync(path.join(options.out, `${name}.json`), JSON.stringify(await state(page), null, 2));
  return png;
}

// The colours [r, g, b] of a screenshot at points ({x, y} in its pixels), decoded by the
// browser in a page of its own.
async function coloursAt(context, png, points) {
  const page = await context.newPage();
  try {
    return await page.evaluate(
      async ({ data, points }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const context2d = canvas.getContext('2d');
        context2d.drawImage(image, 0, 0);
        return points.map(({ x, y }) => Array.from(context2d.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)));
      },
      { data: png.toString('base64'), points }
    );
  } finally {
    await page.close();
  }
}

// Where a point of the glTF's world lands in the view (clip: the view's place on the page), for
// the page's camera (state.camera: position and target, y up) with a vertical field of view of
// fovDegrees.
function screenPoint(camera, point, clip, fovDegrees) {
  const sub = (a, b) => a.map((v, i) => v - b[i]);
  const dot = (a, b) => a.reduce((sum, v, i) => sum + v * b[i], 0);
  const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const unit = (a) => a.map((v) => v / Math.sqrt(dot(a, a)));
  const forward = unit(sub(camera.target, camera.position));
  const right = unit(cross(forward, [0, 1, 0]));
  const up = cross(right, forward);
  const d = sub(point, camera.position);
  const depth = dot(d, forward);
  const tangent = Math.tan((fovDegrees * Math.PI) / 360);
  const x = dot(d, right) / (depth * tangent * (clip.width / clip.height));
  const y = dot(d, up) / (depth * tangent);
  return { x: clip.x + ((x + 1) / 2) * clip.width, y: clip.y + ((1 - y) / 2) * clip.height };
}

// The name of the reference colour nearest in hue to rgb (each taken relative to its brightest
// channel, so that light and shade do not count); 'grey' for a colour without much hue.
function nearestColour(rgb, references) {
  if (Math.max(...rgb) - Math.min(...rgb) < 60) return 'grey';  // the background, or no colour at all
  const relative = (c) => c.map((v) => v / Math.max(1, ...c));
  const shade = relative(rgb);
  let best = null;
  let bestDistance = Infinity;
  for (const [name, reference] of Object.entries(references)) {
    const distance = relative(reference).reduce((sum, v, i) => sum + (v - shade[i]) ** 2, 0);
    if (distance < bestDistance) [best, bestDistance] = [name, distance];
  }
  return best;
}

function near(a, b, tolerance) {
  return a.length === b.length && a.every((value, i) => Math.abs(value - b[i]) <= tolerance);
}

function externalBuffers(gltfFile) {
  const json = JSON.parse(fs.readFileSync(gltfFile, 'utf8'));
  return (json.buffers ?? []).filter((buffer) => buffer.uri && !buffer.uri.startsWith('data:')).length;
}

async function main() {
  const options = kArguments;
  const { executablePath, chromium } = findChromium('live_view_test', options.chromium);

  fs.rmSync(options.out, { recursive: true, force: true });
  fs.mkdirSync(options.out, { recursive: true });
  const work = {
    data: path.join(options.out, 'receiver'),
    log: path.join(options.out, 'log'),
    profile: path.join(options.out, 'chromium-profile'),
    demoState: path.join(options.out, 'demo.hostsim'),
    obj: path.join(options.out, 'crate'),
    placed: path.join(options.out, 'placed-maps'),
    blocked: path.join(options.out, 'not-a-folder'),
  };
  fs.writeFileSync(work.blocked, 'a file, so nothing can be made below it\n');
  fs.mkdirSync(work.log);
  fs.mkdirSync(work.profile);
  fs.cpSync(path.join(__dirname, 'fixtures'), work.obj, { recursive: true });
  const hostsimFixtures = path.join(__dirname, '..', 'hostsim', 'fixtures');
  fs.mkdirSync(path.join(work.placed, 'maps'), { recursive: true });
  for (const name of ['placed-maps.obj', 'placed-maps.mtl', path.join('maps', 'quadrants.png')])
    fs.copyFileSync(path.join(hostsimFixtures, name), path.join(work.placed, name));

  let receiver = null;
  let context = null;
  const problems = [];
  try {
    step('receiver with --view, and the demo scene');
    const started = await startReceiver(options, work);
    receiver = started.receiver;
    assert.strictEqual(started.url, `http://${kAddress}:${kViewPort}/`);
    runHostsim(options, work, 'demo', ['--demo', '--state', work.demoState]);

    step(`chromium (${executablePath}) opens ${started.url}`);
    context = await chromium.launchPersistentContext(work.profile, {
      executablePath,
      headless: true,
      args: kFlags,
      // Chromium's sandbox cannot run as root; Playwright then adds --no-sandbox itself.
      chromiumSandbox: typeof process.getuid === 'function' && process.getuid() !== 0,
      viewport: { width: 1200, height: 750 },
    });
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') console.log(`   page console: ${message.text()}`);
    });
    await page.goto(started.url);

    step('the page shows the demo document and its scene');
    let shown = await waitForState(page, 'the demo scene', (s) => s.loads >= 1 && s.shown !== null);
    assert.strictEqual(shown.documents.length, 1);
    const demo = shown.documents[0];
    assert.match(demo.name, /hostsim-demo\.3dm$/);
    assert.strictEqual(shown.shown.key, demo.key);
    assert.deepStrictEqual(
      shown.objects.map((o) => o.name),
      kDemoObjects
    );
    assert.ok(shown.objects.every((o) => o.visible));
    assert.ok(
      shown.objects.some((o) => o.name === 'Ground' && o.textured),
      'the ground shows its grass texture'
    );
    assert.strictEqual(shown.counts.objects, kDemoObjects.length);
    assert.strictEqual(shown.counts.materials, 7);
    assert.ok(shown.counts.triangles >= 656, `${shown.counts.triangles} triangles`);
    assert.ok(near(shown.camera.position, kDemoCamera, 1e-3), `the view starts at the scene's camera: ${shown.camera.position}`);
    assert.strictEqual(shown.unreachable, false);
    assert.strictEqual(shown.problem, null);
    assert.strictEqual(await page.textContent('#document-name'), 'hostsim-demo.3dm');
    assert.strictEqual(await page.textContent('#object-count'), String(kDemoObjects.length));
    assert.strictEqual(await page.textContent('#material-count'), '7');
    assert.ok(await page.isVisible('#last-exchange'));
    const viewportBox = await page.locator('#viewport canvas').boundingBox();
    const clip = {
      x: Math.round(viewportBox.x),
      y: Math.round(viewportBox.y),
      width: Math.round(viewportBox.width),
      height: Math.round(viewportBox.height),
    };
    const first = await screenshot(page, options, 'live-view-1-demo');
    const scenePixels = await differingShare(context, first, null, clip);
    assert.ok(scenePixels > 0.05, `the scene covers ${(scenePixels * 100).toFixed(1)} % of the view`);
    console.log(`   scene on ${(scenePixels * 100).toFixed(1)} % of the view`);

    step('the user turns the camera');
    await page.mouse.move(clip.x + clip.width / 2, clip.y + clip.height / 2);
    await page.mouse.down();
    await page.mouse.move(clip.x + clip.width / 2 - 120, clip.y + clip.height / 2 - 40, { steps: 8 });
    await page.mouse.up();
    await page.mouse.wheel(0, -200);
    const turned = await waitForState(page, 'the turned camera', (s) => !near(s.camera.position, kDemoCamera, 0.5));
    await page.evaluate(() => {
      window.rzStillTheSamePage = true;
    });
    const before = await screenshot(page, options, 'live-view-2-turned');

    step('the incremental demo: Tower changed');
    runHostsim(options, work, 'demo-change', ['--demo', '--state', work.demoState, '--change-demo-object', 'Tower']);
    shown = await waitForState(
      page,
      'the changed scene',
      (s) => s.loads >= 2 && s.documents[0]?.revision !== demo.revision && s.shown.stamp.startsWith(`${s.documents[0].revision}/`)
    );
    assert.strictEqual(await page.evaluate(() => window.rzStillTheSamePage), true, 'the page was not reloaded');
    assert.ok(near(shown.camera.position, turned.camera.position, 1e-6), 'the camera stayed where the user put it');
    assert.ok(near(shown.camera.target, turned.camera.target, 1e-6), 'the camera looks where it did');
    assert.deepStrictEqual(
      shown.objects.map((o) => o.name),
      kDemoObjects
    );
    assert.strictEqual(shown.problem, null);
    const after = await screenshot(page, options, 'live-view-3-changed');
    const changedPixels = await differingShare(context, after, before, clip);
    assert.ok(changedPixels > 0.001, `the changed tower changed ${(changedPixels * 100).toFixed(2)} % of the view`);
    console.log(`   ${(changedPixels * 100).toFixed(2)} % of the view changed; update shown ${shown.lastLoad.ms} ms after its event`);
    const buffers = externalBuffers(path.join(work.data, demo.key, 'scene.gltf'));
    const fetchedBuffers = shown.lastLoad.fetched.filter((url) => !/\.(png|jpe?g)$/i.test(url));
    console.log(
      `   the update fetched ${JSON.stringify(shown.lastLoad.fetched)} besides scene.gltf ` +
        `(${buffers} buffer files in the glTF), and reused ${shown.lastLoad.reused} meshes' geometry`
    );
    const fetchedAgain = shown.lastLoad.fetched.filter((url) => turned.lastLoad.files.includes(url));
    assert.deepStrictEqual(fetchedAgain, [], 'no file the page holds is fetched again');
    if (buffers > 1) {
      assert.ok(fetchedBuffers.length < buffers, 'only the changed meshes travel');
      assert.ok(shown.lastLoad.reused > 0, 'unchanged meshes keep their geometry');
    }

    step('a textured OBJ model synchronised with hostsim');
    runHostsim(options, work, 'obj', ['--obj', path.join(work.obj, 'crate.obj'), '--state', path.join(work.obj, 'crate.hostsim')]);
    shown = await waitForState(page, 'the crate', (s) => s.documents.length === 2 && s.shown?.key !== demo.key && s.loads >= 3);
    const crate = shown.documents.find((d) => d.key !== demo.key);
    assert.match(crate.name, /crate\.obj$/);
    assert.deepStrictEqual(shown.objects, [{ name: 'Crate', visible: true, textured: true }]);
    assert.strictEqual(shown.counts.triangles, 12);
    assert.strictEqual(await page.textContent('#document-name'), 'crate.obj');
    const crateShot = await screenshot(page, options, 'live-view-4-textured-obj');
    const cratePixels = await differingShare(context, crateShot, null, clip);
    assert.ok(cratePixels > 0.02, `the crate covers ${(cratePixels * 100).toFixed(1)} % of the view`);
    const cratePages = fs.readFileSync(path.join(options.out, 'hostsim-obj.out'), 'utf8');
    assert.match(cratePages, /images +1 sent \(/, 'the crate\'s image travelled over the connection');
    assert.match(cratePages, /texture copies +1 failed/, 'the library could not copy it');

    step('the crate repainted under the same name');
    fs.writeFileSync(path.join(work.obj, 'crate.png'), await solidPng(context, [230, 20, 210], 64));
    const loadsBefore = shown.loads;
    runHostsim(options, work, 'obj-repainted', [
      '--obj',
      path.join(work.obj, 'crate.obj'),
      '--state',
      path.join(work.obj, 'crate.hostsim'),
    ]);
    shown = await waitForState(page, 'the repainted crate', (s) => s.loads > loadsBefore && s.shown?.key === crate.key);
    assert.deepStrictEqual(shown.objects, [{ name: 'Crate', visible: true, textured: true }]);
    const repaintedShot = await screenshot(page, options, 'live-view-4-repainted-obj');
    const repainted = await differingShare(context, repaintedShot, crateShot, clip);
    assert.ok(repainted > 0.02, `the repainted crate changed ${(repainted * 100).toFixed(1)} % of the view`);
    assert.match(
      fs.readFileSync(path.join(options.out, 'hostsim-obj-repainted.out'), 'utf8'),
      /images +1 sent \(/,
      'the repainted image travelled'
    );

    step('the document path shows on hover only');
    assert.strictEqual(await page.isVisible('#document-path'), false, 'the path is hidden');
    assert.strictEqual(await page.getAttribute('#document-name', 'title'), crate.name);
    await page.hover('#document-name');
    assert.strictEqual(await page.isVisible('#document-path'), true, 'the path shows on hover');
    assert.strictEqual(await page.textContent('#document-path'), crate.name);
    await page.mouse.move(clip.x + clip.width / 2, clip.y + clip.height / 2);

    step('an OBJ model whose maps place one image differently on each quad');
    // placed-maps.obj: four quads of 1 x 1 side by side in the plane z = 0 (the glTF keeps the
    // file's y-up coordinates), each showing one quarter of quadrants.png by its map's -s and -o.
    runHostsim(options, work, 'placed-maps', [
      '--obj',
      path.join(work.placed, 'placed-maps.obj'),
      '--state',
      path.join(work.placed, 'placed-maps.hostsim'),
    ]);
    shown = await waitForState(
      page,
      'the placed maps',
      (s) => s.documents.length === 3 && /placed-maps\.obj$/.test(s.documents.find((d) => d.key === s.shown?.key)?.name ?? '')
    );
    const quads = [
      { name: 'red', left: 0 },
      { name: 'green', left: 1.5 },
      { name: 'blue', left: 3 },
      { name: 'yellow', left: 4.5 },
    ];
    assert.deepStrictEqual(
      shown.objects,
      ['blue', 'green', 'red', 'yellow'].map((name) => ({ name, visible: true, textured: true }))
    );
    const placedShot = await screenshot(page, options, 'live-view-5-placed-maps');
    // A document without a camera of its own is framed: its bounding sphere (here about the
    // box from (0, 0, 0) to (5.5, 1, 0)) just fits the field of view from the distance taken.
    const sphereRadius = Math.hypot(5.5, 1) / 2;
    const viewDistance = Math.hypot(...shown.camera.position.map((v, i) => v - shown.camera.target[i]));
    const fovDegrees = (2 * Math.asin(sphereRadius / viewDistance) * 180) / Math.PI;
    // Three points of each quad, its middle and two towards opposite corners, all in its quarter.
    const spots = [];
    for (const quad of quads) {
      for (const [u, v] of [[0.5, 0.5], [0.3, 0.3], [0.7, 0.7]])
        spots.push({ quad: quad.name, at: screenPoint(shown.camera, [quad.left + u, v, 0], clip, fovDegrees) });
    }
    const colours = await coloursAt(context, placedShot, spots.map((spot) => spot.at));
    const references = { red: [220, 40, 40], green: [40, 190, 60], blue: [40, 60, 220], yellow: [230, 210, 30] };
    const seen = spots.map((spot, i) => `${spot.quad}: ${nearestColour(colours[i], references)} (${colours[i]})`);
    console.log(`   ${seen.join(', ')}`);
    spots.forEach((spot, i) =>
      assert.strictEqual(nearestColour(colours[i], references), spot.quad, `the ${spot.quad} quad shows ${seen[i]}`)
    );

    step('back to the demo document from the list, its files slow to come');
    let releaseFiles;
    const filesHeld = new Promise((resolve) => {
      releaseFiles = resolve;
    });
    await page.route('**/documents/**', async (route) => {
      if (!route.request().url().endsWith('/scene.gltf')) await filesHeld;
      await route.continue();
    });
    await page.click(`#documents button[data-key="${demo.key}"]`);
    shown = await waitForState(page, 'the loading demo', (s) => s.loading && s.progress !== null && s.progress.total > 0);
    assert.ok(await page.isVisible('#loading'), 'the page says that it is loading');
    assert.match(await page.textContent('#loading'), /^Loading the scene of hostsim-demo\.3dm… \(0 of \d+ files\)$/);
    await screenshot(page, options, 'live-view-6-loading');
    releaseFiles();
    shown = await waitForState(page, 'the demo again', (s) => s.shown?.key === demo.key && !s.loading);
    await page.unroute('**/documents/**');
    assert.strictEqual(await page.isVisible('#loading'), false, 'the loading line is gone');
    assert.deepStrictEqual(
      shown.objects.map((o) => o.name),
      kDemoObjects
    );

    step("an OBJ model in hostsim's grey default material");
    runHostsim(options, work, 'greybox', [
      '--obj',
      path.join(work.obj, 'greybox.obj'),
      '--state',
      path.join(work.obj, 'greybox.hostsim'),
    ]);
    // The user chose the demo: the new document waits in the list until chosen.
    shown = await waitForState(page, 'the grey box in the list', (s) => s.documents.length === 4);
    const greybox = shown.documents.find((d) => /greybox\.obj$/.test(d.name));
    await page.click(`#documents button[data-key="${greybox.key}"]`);
    shown = await waitForState(page, 'the grey box', (s) => s.shown?.key === greybox.key && !s.loading);
    assert.deepStrictEqual(shown.objects, [{ name: 'Grey box', visible: true, textured: false }]);
    const greyShot = await screenshot(page, options, 'live-view-7-default-material');
    const contrast = await sceneContrast(context, greyShot, clip);
    console.log(`   the grey box against the background: contrast ${contrast.toFixed(2)}`);
    assert.ok(contrast >= 3, `the grey box stands out from the background: contrast ${contrast.toFixed(2)}`);

    const held = shown.documents.length;
    step(`a page at ${kRebindName}, which resolves to the view's address, reads nothing`);
    const rebound = await context.newPage();
    const reboundAnswer = await rebound.goto(`http://${kRebindName}:${kViewPort}/`);
    assert.strictEqual(reboundAnswer.status(), 421);
    const reboundReads = await rebound.evaluate(async (key) => {
      const gltf = await fetch(`/documents/${key}/scene.gltf`);
      const events = await fetch('/events');
      return [gltf.status, events.status];
    }, demo.key);
    assert.deepStrictEqual(reboundReads, [421, 421]);
    await rebound.close();

    step(`the page at ${kGivenName}, given with --view-host`);
    const named = await context.newPage();
    const namedAnswer = await named.goto(`http://${kGivenName}:${kViewPort}/`);
    assert.strictEqual(namedAnswer.status(), 200);
    await waitForState(named, 'the documents under the given name', (s) => s.documents.length === held && !s.unreachable);
    await named.close();

    step('20 event streams that a local process never reads, then the page reloads');
    const unread = [];
    for (let i = 0; i < 20; ++i) {
      const socket = net.connect(kViewPort, kAddress);
      socket.on('error', () => {});
      socket.pause();
      socket.write(`GET /events HTTP/1.1\r\nHost: ${kAddress}:${kViewPort}\r\n\r\n`);
      unread.push(socket);
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    await page.reload();
    shown = await waitForState(page, 'the page with its stream', (s) => s.loads >= 1 && s.shown !== null && !s.unreachable);
    assert.strictEqual(shown.documents.length, held);
    for (const socket of unread) socket.destroy();

    step('the receiver stops: the page says it is unreachable');
    await stopReceiver(receiver);
    receiver = null;
    shown = await waitForState(page, 'the unreachable line', (s) => s.unreachable);
    assert.ok(await page.isVisible('#unreachable'));
    assert.match(await page.textContent('#unreachable'), /unreachable/);
    await screenshot(page, options, 'live-view-8-unreachable');
    assert.deepStrictEqual(problems, []);
  } finally {
    if (context) await context.close();
    if (receiver) await stopReceiver(receiver);
  }
  console.log(`live_view_test: passed; screenshots in ${options.out}`);
}

main().catch((error) => {
  console.error(`live_view_test: FAILED: ${error.stack ?? error}`);
  process.exit(1);
});
