// Runs the Khronos glTF validator over the GLB files named on the command line.
// Prints every issue of each file; exits 1 when any file has an error (or cannot be read).
//   node validate_glb.js FILE...
'use strict';
const fs = require('fs');
const path = require('path');

const validatorPath = path.join(__dirname, '..', '..', '..', '.deps', 'node', 'node_modules', 'gltf-validator');
const validator = require(validatorPath);

async function validate(file) {
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    format: 'glb',
    maxIssues: 0,
    writeTimestamp: false,
  });
  const issues = report.issues;
  for (const message of issues.messages) {
    const severity = ['error', 'warning', 'info', 'hint'][message.severity] || String(message.severity);
    console.log(`${file}: ${severity} ${message.code} ${message.pointer || ''}: ${message.message}`);
  }
  console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings`);
  return issues.numErrors === 0;
}

(async () => {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: node validate_glb.js FILE...');
    process.exit(2);
  }
  let ok = true;
  for (const file of files) {
    try {
      ok = (await validate(file)) && ok;
    } catch (error) {
      console.log(`${file}: could not be validated: ${error}`);
      ok = false;
    }
  }
  process.exit(ok ? 0 : 1);
})();
