// What the wasm tests compare: an input signal, the cases (every effect in
// every layout it offers, at its defaults and at a second setting of every
// parameter, and chains), and the native engine's results for them
// (native/engine_reference.cpp), made in the same run from the same input.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const RATE = 48000;

// Interleaved stereo: tones, noise, a burst above full scale, and values the
// conversion onto the mix grid must get exactly (ties, the clamp, NaN, the
// infinities, a signed zero, subnormals).
export function makeInput(frames) {
  const v = new Float32Array(2 * frames);
  let seed = 0x2545f491;
  const noise = () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed / 2 ** 32 - 0.5;
  };
  for (let i = 0; i < frames; ++i) {
    const t = i / RATE;
    const burst = i > frames * 0.6 && i < frames * 0.62 ? 3 : 1;
    v[2 * i] = burst * (0.4 * Math.sin(2 * Math.PI * 220 * t) + 0.2 * Math.sin(2 * Math.PI * 3150 * t) + 0.1 * noise());
    v[2 * i + 1] = burst * (0.3 * Math.sin(2 * Math.PI * 330 * t + 1) + 0.15 * noise());
  }
  const special = [0.5 * 2 ** -26, 1.5 * 2 ** -26, 2.5 * 2 ** -26, -2.5 * 2 ** -26, 40, -40, NaN, Infinity,
    -Infinity, -0, 1e-40, 31.999998, -32, 2 ** 31 * 2 ** -26];
  special.forEach((x, k) => { v[2 * (1000 + 37 * k)] = x; v[2 * (1500 + 41 * k) + 1] = x; });
  return v;
}

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
export const bitsOf = (x) => { f32[0] = x; return u32[0].toString(16).padStart(8, '0'); };

// Each parameter moved from its default by a share of the way to a bound,
// switches turned over: every parameter at a value of its own, from the tables.
export function secondSetting(engine, effect, rate) {
  const params = {};
  for (const p of effect.params) {
    if (p.toggle) {
      params[p.symbol] = p.default === 0 ? 1 : 0;
      continue;
    }
    const upper = engine.upperAt(effect, p, rate);
    const toward = p.default < upper ? upper : p.lower;
    params[p.symbol] = Math.fround(p.default + 0.3 * (toward - p.default));
  }
  return params;
}

export function makeCases(engine, frames) {
  const cases = [];
  const stageEffects = engine.effects.filter((e) => e.layouts.length > 0);
  for (const e of stageEffects)
    for (const layout of e.layouts)
      for (const [which, params] of [['defaults', {}], ['second', secondSetting(engine, e, RATE)]])
        cases.push({ id: `${e.shortName}-${layout}-${which}`, rate: RATE, channels: layout === 'mono' ? 1 : 2, frames,
          stages: [{ effect: e.shortName, layout, params }], changes: [] });
  // Every effect once, at 44.1 kHz, in stereo (dual where offered) and in mono
  // (the stereo-only ones pass a mono signal unchanged).
  const all = stageEffects.map((e) => ({ effect: e.shortName, layout: 'default', params: secondSetting(engine, e, 44100) }));
  cases.push({ id: 'chain-stereo', rate: 44100, channels: 2, frames, stages: all, changes: [] });
  cases.push({ id: 'chain-mono', rate: 44100, channels: 1, frames, stages: all, changes: [] });
  // Settings given while the chain runs, at block boundaries and inside blocks.
  cases.push({ id: 'chain-changes', rate: RATE, channels: 2, frames,
    stages: [{ effect: 'highpass', layout: 'stereo', params: { cutoff: 120 } },
      { effect: 'chorus', layout: 'dual', params: {} }, { effect: 'phaser', layout: 'stereo', params: {} }],
    changes: [{ frame: 1000, stage: 1, param: 'depth', value: 35 }, { frame: 4096, stage: 2, param: 'rate', value: 0.5 },
      { frame: 4096, stage: 0, param: 'cutoff', value: 2500 }, { frame: 9999, stage: 1, param: 'feedback', value: -0.5 }] });
  // Edit stages between effects: a gain and a quarter-sine fade-in.
  cases.push({ id: 'chain-edits', rate: RATE, channels: 2, frames,
    stages: [{ effect: 'highpass', layout: 'stereo', params: { cutoff: 120 } }, { edit: 'gain', db: -4.5 },
      { edit: 'fade', fadeIn: 0.05, shape: 'quarter-sine' }, { effect: 'chorus', layout: 'dual', params: {} }],
    changes: [] });
  // Every edit stage, among effects; those that need the whole signal as
  // whole buffers (`whole`), the others live as well.
  const hp = { effect: 'highpass', layout: 'default', params: { cutoff: 150 } };
  const delay = { effect: 'mono-delay', layout: 'default', params: { time: 40, feedback: 0.5 } };
  const edits = [
    ['norm', 2, [{ edit: 'norm', db: -1 }]],
    ['norm-peak', 2, [{ edit: 'norm', db: -3, peak: 0.75 }]],
    ['trim', 2, [{ edit: 'trim', start: 0.1, length: 0.2 }]],
    ['trim-rest', 1, [{ edit: 'trim', start: 0.3 }]],
    ['pad', 2, [{ edit: 'pad', start: 0.05, end: 0.1 }]],
    ['fade-half-sine', 2, [{ edit: 'fade', fadeIn: 0.05, fadeOut: 0.1, shape: 'half-sine' }]],
    ['fade-logarithmic', 1, [{ edit: 'fade', fadeIn: 0.2, fadeOut: 0.05, shape: 'logarithmic' }]],
    ['fade-parabola', 2, [{ edit: 'fade', fadeIn: 0.02, fadeOut: 0.3, shape: 'parabola' }]],
    ['channels-1', 2, [{ edit: 'channels', channels: 1 }]],
    ['channels-2', 1, [{ edit: 'channels', channels: 2 }]],
    ['remix-swap', 2, [{ edit: 'remix', outputs: [2, 1] }]],
    ['remix-mean-left', 2, [{ edit: 'remix', outputs: [[1, 2], 1] }]],
    ['all', 2, [{ edit: 'norm', db: -2 }, { edit: 'trim', start: 0.05, length: 0.4 }, { edit: 'remix', outputs: ['1,2'] },
      { edit: 'fade', fadeIn: 0.03, fadeOut: 0.04, shape: 'quarter-sine' }, { edit: 'pad', start: 0.01, end: 0.02 },
      { edit: 'gain', db: 2.5 }]],
  ];
  for (const [id, channels, stages] of edits)
    cases.push({ id: `edit-${id}`, rate: RATE, channels, frames, stages: [hp, ...stages, delay], changes: [],
      whole: !['norm-peak', 'remix-swap', 'remix-mean-left'].includes(id) });
  return cases;
}

// An edit stage's kez_edit fields: kind, db, the two times, shape, output
// channels, the two sources, peak.
const SOURCE = (o) => (o === 1 ? 0 : o === 2 ? 1 : 2);
function editFields(s) {
  switch (s.edit) {
    case 'gain': return [0, s.db, 0, 0, 0, 2, 0, 1, 0];
    case 'norm': return [1, s.db ?? -0.1, 0, 0, 0, 2, 0, 1, s.peak ?? 0];
    case 'trim': return [2, 0, s.start, s.length ?? -1, 0, 2, 0, 1, 0];
    case 'pad': return [3, 0, s.start, s.end ?? 0, 0, 2, 0, 1, 0];
    case 'fade': return [4, 0, s.fadeIn ?? 0, s.fadeOut ?? 0, FADE_SHAPE_NUMBERS[s.shape ?? 'linear'], 2, 0, 1, 0];
    case 'channels': return [5, 0, 0, 0, 0, s.channels, s.channels === 1 ? 2 : 0, 1, 0];
    case 'remix': return [5, 0, 0, 0, 0, s.outputs.length, SOURCE(s.outputs[0]), s.outputs.length === 2 ? SOURCE(s.outputs[1]) : 1, 0];
    default: throw new Error(`no edit stage ${s.edit}`);
  }
}

const FADE_SHAPE_NUMBERS = { linear: 0, 'quarter-sine': 1, 'half-sine': 2, logarithmic: 3, parabola: 4 };

export function caseFile(cases) {
  let text = '';
  for (const c of cases) {
    text += `case ${c.id} ${c.rate} ${c.channels} ${c.frames}${c.whole ? ' whole' : ''}\n`;
    for (const s of c.stages) {
      if (s.edit !== undefined) {
        text += `edit ${editFields(s).join(' ')}\n`;
        continue;
      }
      text += `stage ${s.effect} ${s.layout}\n`;
      for (const [name, value] of Object.entries(s.params)) text += `set ${name} ${bitsOf(value)}\n`;
    }
    for (const ch of c.changes) text += `at ${ch.frame} ${ch.stage} ${ch.param} ${bitsOf(ch.value)}\n`;
    text += 'end\n';
  }
  return text;
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The native engine's outputs: { id: { f32: Buffer, f64: Buffer } }.
export function nativeResults(cases, input) {
  const program = process.env.KEZ_WEB_REFERENCE;
  if (!program) throw new Error('KEZ_WEB_REFERENCE names the native kez_web_reference (preset default)');
  const dir = mkdtempSync(join(tmpdir(), 'kez-web-'));
  try {
    writeFileSync(join(dir, 'cases.txt'), caseFile(cases));
    writeFileSync(join(dir, 'input.f32'), new Uint8Array(input.buffer));
    execFileSync(program, [join(dir, 'cases.txt'), join(dir, 'input.f32'), dir], { stdio: 'inherit', timeout: 120000 });
    const results = {};
    for (const c of cases)
      results[c.id] = { f32: readFileSync(join(dir, `${c.id}.f32`)), f64: readFileSync(join(dir, `${c.id}.f64`)) };
    return results;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// One channel of the interleaved input as a case takes it.
export function channelsOf(input, channels, frames) {
  return Array.from({ length: channels }, (_, c) => {
    const out = new Float32Array(frames);
    for (let i = 0; i < frames; ++i) out[i] = input[2 * i + c];
    return out;
  });
}

export function interleave(channels) {
  const n = channels[0].length;
  const Out = channels[0].constructor;
  const out = new Out(n * channels.length);
  channels.forEach((ch, c) => { for (let i = 0; i < n; ++i) out[i * channels.length + c] = ch[i]; });
  return out;
}

// Where two interleaved results first differ, for a failure's message.
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; ++i) if (!Object.is(a[i], b[i])) return `value ${i}: ${a[i]} against ${b[i]}`;
  return a.length === b.length ? 'none' : `lengths ${a.length} and ${b.length}`;
}
