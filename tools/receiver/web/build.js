#!/usr/bin/env node
// Bundles the page's script, src/main.js with three and its glTF loader and orbit controls, into
// one ES module for the receiver to build in (tools/receiver/view/view.cmake runs this).
//   node build.js OUTFILE
'use strict';

const path = require('path');
const esbuild = require('esbuild');

if (process.argv.length !== 3) {
  console.error('usage: node build.js OUTFILE');
  process.exit(2);
}
esbuild.buildSync({
  entryPoints: [path.join(__dirname, 'src', 'main.js')],
  outfile: process.argv[2],
  bundle: true,
  format: 'esm',
  target: 'es2020',
  minify: true,
  logLevel: 'warning',
});
