'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { run } = require('./scenario.js');

// The hook records the probe handed back, in the order the hooks were called.
const events = (r) => r.reports.flatMap((x) => (Array.isArray(x) ? x : []))
  .filter((e) => typeof e === 'string' && e.startsWith('{')).map((e) => JSON.parse(e));

test('loading gives the five functions, each answering undefined', () => {
  const r = run(`
    report(Object.keys(vemtor));
    report(Object.values(vemtor).map((f) => typeof f));
    report([vemtor.setBundle(0), vemtor.setCurrentCameraID('x'), vemtor.setBeautyParams('{}'),
            vemtor.popCameraWin(), vemtor.closeCameraWin()].map((v) => v === undefined));
  `);
  assert.deepEqual(r.reports[0],
    ['setBundle', 'setCurrentCameraID', 'setBeautyParams', 'popCameraWin', 'closeCameraWin']);
  assert.deepEqual(r.reports[1], Array(5).fill('function'));
  assert.deepEqual(r.reports[2], Array(5).fill(true));
});

test('the module exports exactly the twelve C names', () => {
  const out = execFileSync('nm', ['-D', '--defined-only', process.env.VEMTOR_PATH], { encoding: 'utf8' });
  const names = out.split('\n').filter(Boolean).map((l) => l.trim().split(/\s+/).pop()).sort();
  assert.deepEqual(names, ['SetCBBeauty', 'SetCBBundle', 'SetCBCCW', 'SetCBCameraID', 'SetCBPCW',
    'g_camera_id_default', 'g_cb_beauty_ptr', 'g_cb_bundle_ptr', 'g_cb_camera_id_ptr',
    'g_cb_ccw', 'g_cb_pcw', 'g_mb']);
});

test('setBundle logs each kept text and hands the list to the hook', () => {
  const r = run(`
    probe.install('bundle', true);
    vemtor.setBundle(2, 'a', 'b');
    report(probe.events());
    vemtor.setBundle(2.9, 'a', 'b', 'c');
    report(probe.events());
  `);
  assert.deepEqual(r.lines, [
    'addon SetCBBundle ...',
    'addon set bundles cnt:2', 'addon bundles info:a', 'addon bundles info:b', 'addon finish addon.',
    'addon set bundles cnt:2', 'addon bundles info:a', 'addon bundles info:b', 'addon finish addon.',
  ]);
  assert.deepEqual(events(r).map((e) => e.list), [['a', 'b'], ['a', 'b']]);
});

test('setBundle takes texts of at most 96 bytes, counted in UTF-8, and refuses longer ones', () => {
  const r = run(`
    probe.install('bundle', true);
    const cases = ['x'.repeat(96), 'x'.repeat(97), '€'.repeat(32), '€'.repeat(33)];
    report(cases.map((text) => thrown(() => vemtor.setBundle(1, text))));
    report(thrown(() => vemtor.setBundle(2, 'a', 'x'.repeat(97))));
    report(probe.events());
  `);
  assert.deepEqual(r.reports[0], [null, 'RangeError', null, 'RangeError']);
  assert.equal(r.reports[1], 'RangeError');
  assert.deepEqual(events(r).map((e) => e.list.map((t) => t.length)), [[96], [32]]);
  assert.ok(!r.lines.some((l) => l.includes('x'.repeat(97)) || l.includes('€'.repeat(33))));
  assert.equal(r.lines.filter((l) => l.startsWith('addon set bundles')).length, 2);
});

test('setBundle with no count of texts calls the hook with an empty list', () => {
  const r = run(`
    vemtor.setBundle(1, 'a');
    probe.install('bundle', true);
    vemtor.setBundle(0);
    vemtor.setBundle(-0.5);
    report(probe.events());
  `);
  assert.deepEqual(r.lines, [
    'addon set bundles cnt:1', 'addon bundles info:a', 'addon finish addon.',
    'addon g_cb_bundle_ptr is nullptr.',
    'addon SetCBBundle ...',
    'addon set bundles cnt:0', 'addon finish addon.',
    'addon set bundles cnt:0', 'addon finish addon.',
  ]);
  assert.deepEqual(events(r).map((e) => e.list), [[], []]);
});

test('loads in the main thread and in Workers, each with functions of its own', () => {
  const r = run(`
    const { Worker } = require('node:worker_threads');
    vemtor.setCurrentCameraID('main');
    const body = \`
      const { parentPort, workerData } = require('node:worker_threads');
      const v = require(process.env.VEMTOR_PATH);
      let refused = null;
      try { v.setBundle(-1); } catch (e) { refused = e.constructor.name; }
      v.setCurrentCameraID(workerData);
      parentPort.postMessage({ keys: Object.keys(v), refused });
    \`;
    const one = (id) => new Promise((resolve, reject) => {
      const w = new Worker(body, { eval: true, workerData: id });
      w.once('message', resolve);
      w.once('error', reject);
    });
    (async () => {
      // Two at once, then one more after they have gone.
      report(await Promise.all([one('w1'), one('w2')]));
      report(await one('w3'));
      report(probe.install('camera', true));
      vemtor.setCurrentCameraID('main again');
      report(probe.install('camera', true));
      report(typeof require(process.env.VEMTOR_PATH).setBundle);
    })().catch((e) => { console.error(String(e)); process.exitCode = 1; });
  `);
  const names = ['setBundle', 'setCurrentCameraID', 'setBeautyParams', 'popCameraWin', 'closeCameraWin'];
  const each = { keys: names, refused: 'RangeError' };
  assert.deepEqual(r.reports[0], [each, each]);
  assert.deepEqual(r.reports[1], each);
  // The stored camera id is the process's one, last written by the last Worker.
  assert.deepEqual(r.reports[2], [0, 'w3']);
  assert.deepEqual(r.reports[3], [0, 'main again']);
  assert.equal(r.reports[4], 'function');
});

test('the camera id is stored with or without a hook and handed out by SetCBCameraID', () => {
  const r = run(`
    report(probe.install('camera', false));
    vemtor.setCurrentCameraID('cam-1');
    report(probe.install('camera', true));
    vemtor.setCurrentCameraID('cam-2');
    report(probe.events());
    report(probe.install('camera', true));
  `);
  assert.deepEqual(r.reports[0], [0, '']);
  assert.deepEqual(r.reports[1], [0, 'cam-1']);
  assert.deepEqual(events(r).map((e) => e.id), ['cam-2']);
  assert.deepEqual(r.reports[3], [0, 'cam-2']);
  assert.deepEqual(r.lines, [
    'addon SetCBCameraID ...',
    'addon SetCameraID:cam-1', 'addon g_cb_camera_id_ptr is nullptr.',
    'addon SetCBCameraID ...',
    'addon SetCameraID:cam-2',
    'addon SetCBCameraID ...',
  ]);
});

test('beauty settings: listed keys in their order, as floats, others kept', () => {
  const r = run(`
    report(probe.beauty({}));
    vemtor.setBeautyParams('{"blur_level":0.5,"use_beauty":true,"other":3}');
    report(probe.beauty({}));
    vemtor.setBeautyParams('{"blur_level":2}');
    vemtor.setBeautyParams('[1]');
    report(probe.beauty({ stale: 9, blur_level: 7 }));
    report(probe.beauty('self'));
  `);
  assert.deepEqual(r.reports[0], { result: 0, map: {} });
  assert.deepEqual(r.reports[1], { result: 0, map: { blur_level: 0.5, use_beauty: 1 } });
  assert.deepEqual(r.reports[2], { result: 0, map: { blur_level: 2, use_beauty: 1 } });
  assert.deepEqual(r.reports[3], { result: 0, sizeBefore: 2, map: { blur_level: 2, use_beauty: 1 } });
  assert.deepEqual(r.lines, [
    'addon SetCBBeauty ... out size:0',
    'addon SetBP ...',
    'addon beauty info: use_beauty value:true',
    'addon beauty info: blur_level value:0.5',
    'addon g_cb_beauty_ptr is null',
    'addon SetCBBeauty ... out size:2',
    'addon SetBP ...',
    'addon beauty info: blur_level value:2',
    'addon g_cb_beauty_ptr is null',
    'addon SetBP ...',
    'addon g_cb_beauty_ptr is null',
    'addon SetCBBeauty ... out size:2',
    'addon SetCBBeauty ... out size:2',
  ]);
});

test('window requests call their hooks once, or say there is none', () => {
  const r = run(`
    vemtor.popCameraWin(); vemtor.closeCameraWin();
    probe.install('pcw', true); probe.install('ccw', true);
    vemtor.popCameraWin(1, 2); vemtor.closeCameraWin('ignored');
    report(probe.events());
    probe.install('pcw', false);
    vemtor.popCameraWin();
  `);
  assert.deepEqual(r.lines, [
    ' addon g_cb_pcw is nullptr.', ' addon g_cb_ccw is nullptr.',
    'addon SetCBPCW ...', 'addon SetCBPCCW ...',
    ' addon call g_cb_pcw.', ' addon call g_cb_ccw.',
    'addon SetCBPCW ...', ' addon g_cb_pcw is nullptr.',
  ]);
  assert.deepEqual(events(r).map((e) => e.hook), ['pcw', 'ccw']);
});

test('a null text or map is refused and nothing is written', () => {
  const r = run(`
    vemtor.setCurrentCameraID('kept');
    report(probe.nullTargets());
    vemtor.popCameraWin();
    report(probe.install('camera', false));
  `);
  assert.deepEqual(r.reports[0], [-1, -1]);
  assert.deepEqual(r.reports[1], [0, 'kept']);
});

test('bad arguments throw, print nothing, call no hook and change nothing', () => {
  const cases = [
    ['setBundle()', 'TypeError'], ["setBundle('2', 'a', 'b')", 'TypeError'],
    ['setBundle(NaN)', 'RangeError'], ['setBundle(Infinity)', 'RangeError'],
    ['setBundle(-Infinity)', 'RangeError'], ['setBundle(2 ** 31)', 'RangeError'],
    ['setBundle(-(2 ** 31) - 1)', 'RangeError'], ["setBundle(2, 'a')", 'RangeError'],
    ["setBundle(2, 'a', 5)", 'TypeError'], ["setBundle(1, {})", 'TypeError'],
    ['setBundle(-1)', 'RangeError'], ["setBundle(1, 'x'.repeat(97))", 'RangeError'],
    ['setCurrentCameraID()', 'TypeError'], ['setCurrentCameraID(7)', 'TypeError'],
    ['setCurrentCameraID(null)', 'TypeError'],
    ['setBeautyParams()', 'TypeError'], ['setBeautyParams({})', 'TypeError'],
    ["setBeautyParams('{')", 'SyntaxError'], ["setBeautyParams('nope')", 'SyntaxError'],
    ['setBeautyParams(\'{"color_level":1,"blur_level":"x"}\')', 'TypeError'],
    ['setBeautyParams(\'{"color_level":1,"eye_bright":null}\')', 'TypeError'],
    ['setBeautyParams(\'{"color_level":1,"face_shape":[1]}\')', 'TypeError'],
    ['setBeautyParams(\'{"color_level":1,"tooth_whiten":1e39}\')', 'RangeError'],
    ['setBeautyParams(\'{"color_level":1,"tooth_whiten":-1e300}\')', 'RangeError'],
  ];
  const r = run(`
    for (const hook of ['bundle', 'pcw', 'ccw']) probe.install(hook, true);
    vemtor.setCurrentCameraID('cam');
    vemtor.setBeautyParams('{"color_level":3}');
    probe.install('camera', true);
    probe.events();
    report('--');
    for (const call of ${JSON.stringify(cases.map((c) => c[0]))}) {
      report(thrown(() => eval('vemtor.' + call)));
    }
    report(probe.events());
    report(probe.install('camera', true));
    report(probe.beauty({}));
  `);
  const after = r.lines.slice(r.lines.indexOf('addon SetCBCameraID ...') + 1);
  assert.deepEqual(after, ['addon SetCBCameraID ...', 'addon SetCBBeauty ... out size:1']);
  const errors = r.reports.slice(1, 1 + cases.length);
  assert.deepEqual(errors, cases.map((c) => c[1]));
  assert.deepEqual(r.reports[1 + cases.length], []);
  assert.deepEqual(r.reports[2 + cases.length], [0, 'cam']);
  assert.deepEqual(r.reports[3 + cases.length], { result: 0, map: { color_level: 3 } });
});

test('a reader on another thread only ever sees states that were written', () => {
  const r = run(`
    const n = 10000;
    probe.startReader(n);
    for (let i = 1; i <= n; ++i) {
      vemtor.setCurrentCameraID('cam' + i);
      vemtor.setBeautyParams(JSON.stringify({ color_level: i, blur_level: i }));
    }
    report(probe.joinReader());
  `);
  const reads = r.reports[0];
  assert.equal(reads.length, 10000);
  const pattern = /^(?:cam(\d+))?\|(?:blur_level=(\d+)\.0+;color_level=(\d+)\.0+;)?$/;
  let lastId = 0;
  let lastLevel = 0;
  for (const read of reads) {
    const m = pattern.exec(read);
    assert.ok(m, `unexpected read ${read}`);
    const id = Number(m[1] || 0);
    const level = Number(m[2] || 0);
    assert.equal(m[2], m[3], `half-written settings ${read}`);
    // each read sees the writer's state at or after the one the read before it saw
    assert.ok(id >= lastId && level >= lastLevel, `went back in time at ${read}`);
    lastId = id;
    lastLevel = level;
  }
});

test('random and mutated JSON either stores whole or throws and changes nothing', () => {
  const r = run(`
    let seed = 12345;
    const rand = (n) => {  // xorshift32: every bit of it is usable, unlike a plain LCG's low bits
      seed ^= seed << 13; seed >>>= 0; seed ^= seed >>> 17; seed ^= seed << 5; seed >>>= 0;
      return seed % n;
    };
    const names = ['use_beauty', 'color_level', 'blur_level', 'skin_detect', 'eye_bright', 'x'];
    const values = ['1', '0.25', 'true', 'false', '"s"', 'null', '[]', '{}', '1e40', '-3', '7e-46'];
    const alphabet = '{}[]:,"01e.-tfn ' + names.join('');
    let outcomes = { stored: 0, thrown: 0, bad: 0 };
    for (let i = 0; i < 3000; ++i) {
      let text = '{' + Array.from({ length: rand(4) }, () =>
        '"' + names[rand(names.length)] + '":' + values[rand(values.length)]).join(',') + '}';
      if (rand(2)) {
        const chars = text.split('');
        for (let k = rand(4); k >= 0; --k) chars[rand(chars.length)] = alphabet[rand(alphabet.length)];
        text = chars.join('');
      }
      const before = JSON.stringify(probe.beauty({}).map);
      const error = thrown(() => vemtor.setBeautyParams(text));
      const after = JSON.stringify(probe.beauty({}).map);
      if (error) { outcomes.thrown++; if (before !== after) outcomes.bad++; }
      else outcomes.stored++;
    }
    report(outcomes);
  `);
  const outcome = r.reports[0];
  assert.equal(outcome.bad, 0);
  assert.ok(outcome.stored > 100 && outcome.thrown > 100, JSON.stringify(outcome));
});
