// The WebAssembly engine in Node against the native engine: every effect in
// every layout, at its defaults and at a second setting, and chains, the
// outputs' digests equal bit for bit (floats in 128-frame planar calls with
// settings given on the way, and exact values in one call).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { channelsOf, firstDifference, interleave, makeCases, makeInput, nativeResults, sha256 } from './cases.mjs';

const { engine } = await import(pathToFileURL(`${process.env.KEZ_PACKAGE}/index.js`).href);
const FRAMES = 24000 + 77;
const input = makeInput(FRAMES);
const cases = makeCases(engine, FRAMES);
const native = nativeResults(cases, input);

// A whole case: the input as one whole signal, through process().
function runWhole(c, exact) {
  const chain = engine.createChain(c.stages, { sampleRate: c.rate, channels: c.channels });
  assert.ok(chain.needsWholeSignal, `${c.id} needs the whole signal`);
  assert.throws(() => chain.processInPlace(channelsOf(input, c.channels, 128)), /whole buffers/);
  const inputs = channelsOf(input, c.channels, c.frames);
  const rows = exact ? chain.processExact(inputs) : chain.process(inputs);
  assert.equal(rows.length, chain.outputChannels);
  chain.destroy();
  return interleave(rows);
}

function runLive(c) {
  if (c.whole) return runWhole(c, false);
  const chain = engine.createChain(c.stages, { sampleRate: c.rate, channels: c.channels });
  const planar = channelsOf(input, c.channels, c.frames);
  let next = 0;
  for (let done = 0; done < c.frames;) {
    while (next < c.changes.length && c.changes[next].frame <= done) {
      const ch = c.changes[next++];
      chain.set(ch.stage, ch.param, ch.value);
    }
    let n = Math.min(128 - (done % 128), c.frames - done);
    if (next < c.changes.length) n = Math.min(n, c.changes[next].frame - done);
    chain.processInPlace(planar.map((p) => p.subarray(done, done + n)));
    done += n;
  }
  chain.destroy();
  return interleave(planar);
}

function runExact(c) {
  if (c.whole) return runWhole(c, true);
  const chain = engine.createChain(c.stages, { sampleRate: c.rate, channels: c.channels });
  const exact = chain.processExact(channelsOf(input, c.channels, c.frames));
  chain.destroy();
  return interleave(exact);
}

test(`${cases.length} cases: the wasm engine's digests equal the native engine's`, { timeout: 120000 }, () => {
  const wrong = [];
  for (const c of cases) {
    const live = runLive(c);
    const exact = runExact(c);
    const ref = native[c.id];
    if (sha256(new Uint8Array(live.buffer)) !== sha256(ref.f32))
      wrong.push(`${c.id} (floats): ${firstDifference(live, new Float32Array(ref.f32.buffer, ref.f32.byteOffset, ref.f32.length / 4))}`);
    if (sha256(new Uint8Array(exact.buffer)) !== sha256(ref.f64))
      wrong.push(`${c.id} (exact): ${firstDifference(exact, new Float64Array(ref.f64.buffer, ref.f64.byteOffset, ref.f64.length / 8))}`);
  }
  assert.deepEqual(wrong, []);
});

test('the cases are not trivial: each changes its input, and the settings change the output', () => {
  const planar = interleave(channelsOf(input, 2, FRAMES));
  const same = cases.filter((c) => c.channels === 2 && sha256(native[c.id].f32) === sha256(new Uint8Array(planar.buffer)));
  assert.deepEqual(same.map((c) => c.id), []);
  const pairs = cases.filter((c) => c.id.endsWith('-defaults'));
  const unchanged = pairs.filter((c) => sha256(native[c.id].f64) === sha256(native[c.id.replace(/defaults$/, 'second')].f64));
  assert.deepEqual(unchanged.map((c) => c.id), []);
});

test('the module\'s memory grows under many chains, and results stay the native ones', { timeout: 60000 }, () => {
  const before = engine.rt.x.memory.buffer.byteLength;
  // Each holds two seconds of delay line at 1.536 MHz (12 MB).
  const held = Array.from({ length: 8 }, () => engine.createChain(['mono-delay'], { sampleRate: 1536000, channels: 1 }));
  assert.ok(engine.rt.x.memory.buffer.byteLength > before + 64 * 2 ** 20, 'the memory grew');
  const c = cases.find((x) => x.id === 'chain-changes');
  assert.equal(sha256(new Uint8Array(runLive(c).buffer)), sha256(native[c.id].f32));
  for (const chain of held) chain.destroy();
});

test('a value written as people write it is the float kezfx reads from the same words', () => {
  const chain = engine.createChain([{ effect: 'mono-delay', params: { time: '1.5s' } }], { sampleRate: 48000, channels: 1 });
  assert.equal(chain.get(0, 'time'), 1500);
  assert.equal(chain.set(0, 'mix', '30%'), Math.fround(0.3));
  assert.equal(chain.set(0, 'feedback', 0.25), 0.25);
  assert.throws(() => chain.set(0, 'time', '1.5m'),
    /kezdsp: bad value '1\.5m' for time of mono-delay: a number in ms, or with ms or s \(1\.5s is 1500 ms\)$/);
  chain.destroy();
});
