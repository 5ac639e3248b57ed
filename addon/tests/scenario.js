// Runs one scenario in a child node that has loaded vemtor and the probe, and splits
// its standard output into the addon's log lines and the values the scenario reported.
'use strict';
const { spawnSync } = require('node:child_process');

const preamble = `
'use strict';
const vemtor = require(process.env.VEMTOR_PATH);
const probe = require(process.env.VEMTOR_PROBE_PATH);
if (!probe.attach(process.env.VEMTOR_PATH)) throw new Error('probe cannot find vemtor');
const report = (value) => process.stdout.write('@@' + JSON.stringify(value) + '\\n');
const thrown = (fn) => { try { fn(); return null; } catch (e) { return e.constructor.name; } };
`;

function run(body) {
  const child = spawnSync(process.execPath, ['-e', preamble + body], {
    env: process.env, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024,
  });
  if (child.status !== 0) {
    throw new Error(`scenario failed (${child.status} ${child.signal}):\n${child.stderr}`);
  }
  const lines = [];
  const reports = [];
  for (const line of child.stdout.split('\n').slice(0, -1)) {
    if (line.startsWith('@@')) reports.push(JSON.parse(line.slice(2)));
    else lines.push(line);
  }
  return { lines, reports };
}

module.exports = { run };
