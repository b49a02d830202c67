#!/usr/bin/env node
// Validates binary glTF with the Khronos glTF validator: each argument is a .glb file or a .b3dm
// whose embedded glb is checked. Prints one JSON object mapping each file to its report, and exits
// with 1 when any report has errors (2 on bad usage or unreadable input).
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require(path.join(__dirname, 'node_modules', 'gltf-validator'));

function glbBytes(file) {
  const data = fs.readFileSync(file);
  if (data.length >= 28 && data.toString('latin1', 0, 4) === 'b3dm') {
    // 28-byte header, then the feature and batch tables, then the glb.
    let offset = 28;
    for (let i = 3; i <= 6; ++i) offset += data.readUInt32LE(i * 4);
    return new Uint8Array(data.buffer, data.byteOffset + offset, data.length - offset);
  }
  return new Uint8Array(data.buffer, data.byteOffset, data.length);
}

async function main() {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: node validate-glb.js <file.glb|file.b3dm>...');
    process.exit(2);
  }
  const reports = {};
  let errors = 0;
  for (const file of files) {
    const report = await validator.validateBytes(glbBytes(file), {
      uri: path.basename(file), format: 'glb', maxIssues: 0, writeTimestamp: false,
    });
    errors += report.issues.numErrors;
    reports[file] = report;
  }
  // exitCode, not exit(): exit() would cut a long report written to a pipe.
  console.log(JSON.stringify(reports, null, 2));
  process.exitCode = errors > 0 ? 1 : 0;
}

main().catch((e) => {
  console.error(String(e));
  process.exit(2);
});
