#!/usr/bin/env node
// Validates one glTF file (and the buffers and images it names) with the Khronos glTF validator.
// Prints the report as JSON on stdout and a one-line summary on stderr.
//   node validate.js FILE [--max-warnings N]
// Exit status: 0 when the report has no errors (and no more warnings than allowed), 1 when it
// has, 2 when the file could not be validated at all.
'use strict';

const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

function usage(problem) {
  console.error(`validate.js: ${problem}\nusage: node validate.js FILE [--max-warnings N]`);
  process.exit(2);
}

const args = process.argv.slice(2);
let file = null;
let maxWarnings = Infinity;
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--max-warnings') {
    maxWarnings = Number(args[++i]);
    if (!Number.isInteger(maxWarnings) || maxWarnings < 0) usage('--max-warnings needs a count');
  } else if (file === null) {
    file = args[i];
  } else {
    usage(`unexpected argument "${args[i]}"`);
  }
}
if (file === null) usage('no file given');

let bytes;
try {
  bytes = fs.readFileSync(file);
} catch (error) {
  console.error(`validate.js: cannot read ${file}: ${error.message}`);
  process.exit(2);
}

const folder = path.dirname(path.resolve(file));
validator
  .validateBytes(new Uint8Array(bytes), {
    uri: path.basename(file),
    maxIssues: 0,
    writeTimestamp: false,
    // External buffers and images are read from beside the file, so that missing or unreadable
    // ones are reported as the errors they are.
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.resolve(folder, decodeURIComponent(uri)), (error, data) => {
          if (error) reject(error.toString());
          else resolve(new Uint8Array(data));
        });
      }),
  })
  .then(
    (report) => {
      const issues = report.issues;
      console.log(JSON.stringify(report, null, 2));
      console.error(
        `${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
          `${issues.numInfos} infos, ${issues.numHints} hints`
      );
      process.exit(issues.numErrors > 0 || issues.numWarnings > maxWarnings ? 1 : 0);
    },
    (problem) => {
      console.error(`validate.js: ${file} could not be validated: ${problem}`);
      process.exit(2);
    }
  );
