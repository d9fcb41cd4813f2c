// An OBJ file of many small objects, as a large document looks to the live view: `count`
// icosahedra of 20 triangles each ("Ball 1", "Ball 2", ...) on a square grid in the XY plane,
// two units apart; `moved` (an object's number) lies `shift` units up the Z axis.
//   node manyobjects.js FILE COUNT [MOVED SHIFT]
'use strict';

const fs = require('fs');

const t = (1 + Math.sqrt(5)) / 2;
const kCorners = [
  [-1, t, 0], [1, t, 0], [-1, -t, 0], [1, -t, 0],
  [0, -1, t], [0, 1, t], [0, -1, -t], [0, 1, -t],
  [t, 0, -1], [t, 0, 1], [-t, 0, -1], [-t, 0, 1],
].map((p) => p.map((v) => (v * 0.5) / Math.hypot(1, t)));
const kFaces = [
  [0, 11, 5], [0, 5, 1], [0, 1, 7], [0, 7, 10], [0, 10, 11],
  [1, 5, 9], [5, 11, 4], [11, 10, 2], [10, 7, 6], [7, 1, 8],
  [3, 9, 4], [3, 4, 2], [3, 2, 6], [3, 6, 8], [3, 8, 9],
  [4, 9, 5], [2, 4, 11], [6, 2, 10], [8, 6, 7], [9, 8, 1],
];

// The place of object `number` (from 1) on the grid, before any shift.
function placeOf(number, count) {
  const columns = Math.ceil(Math.sqrt(count));
  const i = number - 1;
  return [2 * (i % columns), 2 * Math.floor(i / columns), 0];
}

function writeManyObjects(file, count, moved = 0, shift = 0) {
  const out = fs.openSync(file, 'w');
  let text = '';
  const faceText = kFaces.map((f) => `f ${f.map((k) => k - 12).join(' ')}\n`).join('');
  for (let number = 1; number <= count; ++number) {
    const [x, y, z] = placeOf(number, count);
    const up = number === moved ? shift : 0;
    text += `o Ball ${number}\n`;
    for (const [a, b, c] of kCorners) {
      text += `v ${(x + a).toFixed(4)} ${(y + b).toFixed(4)} ${(z + up + c).toFixed(4)}\n`;
    }
    text += faceText;
    if (text.length > 1 << 20) {
      fs.writeSync(out, text);
      text = '';
    }
  }
  fs.writeSync(out, text);
  fs.closeSync(out);
}

module.exports = { writeManyObjects, placeOf };

if (require.main === module) {
  const [file, count, moved, shift] = process.argv.slice(2);
  if (!file || !count) {
    console.error('usage: node manyobjects.js FILE COUNT [MOVED SHIFT]');
    process.exit(2);
  }
  writeManyObjects(file, Number(count), Number(moved ?? 0), Number(shift ?? 0));
}
