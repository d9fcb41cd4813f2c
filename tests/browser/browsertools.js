// What every browser test needs before its own steps: Debian's chromium and playwright-core
// found (or the test skipped, exit status 77, saying which is missing), the flags chromium runs
// with here, and a receiver stopped at the end.
'use strict';

const fs = require('fs');
const path = require('path');

const kSkip = 77;

// Headless, and nothing of chromium's own that would reach beyond this machine.
const kChromiumFlags = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

function findOnPath(names) {
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function skip(test, reason) {
  console.log(`${test}: SKIPPED: ${reason}`);
  process.exit(kSkip);
}

// The chromium to drive and playwright-core's handle of it; the test named test is skipped when
// either is missing. chromiumPath: the one the command line named, if any.
function findChromium(test, chromiumPath) {
  const executablePath = chromiumPath ?? findOnPath(['chromium', 'chromium-browser']);
  if (!executablePath) skip(test, 'no chromium on PATH (scripts/install-deps.sh installs it)');
  let chromium;
  try {
    ({ chromium } = require('playwright-core'));
  } catch {
    skip(test, 'playwright-core is not installed (scripts/install-view.sh installs it)');
  }
  return { executablePath, chromium };
}

// Stops the receiver's process (SIGTERM) and resolves with its exit status.
function stopReceiver(receiver) {
  return new Promise((resolve) => {
    if (receiver.exitCode !== null) return resolve(receiver.exitCode);
    receiver.removeAllListeners('exit');
    receiver.on('exit', (code) => resolve(code));
    receiver.kill('SIGTERM');
  });
}

module.exports = { kChromiumFlags, findChromium, findOnPath, skip, stopReceiver };
