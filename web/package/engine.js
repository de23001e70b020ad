// The engine over its C interface (kez/engine.h): the effects' catalogue,
// read from the module's own tables, and chains that keep their state
// across calls. Plain JavaScript on a Runtime (runtime.js): the same code
// runs in Node, on a page and in an AudioWorkletProcessor.
import { layout, Runtime } from './runtime.js';
import { encodeWav } from './wav.js';

export const LAYOUTS = ['default', 'mono', 'stereo', 'dual'];
const UPPER_BOUNDS = ['fixed', 'half-rate', 'half-rate-less-one'];
const FORMATS = { 16: 0, 24: 1, float: 3 };
// Frames a chain takes through its buffers on the heap at a time.
const BLOCK_FRAMES = 4096;

export class EngineError extends Error {}

function readCatalogue(rt) {
  const x = rt.x;
  const effects = [];
  for (let e = 0; e < x.kez_effect_count(); ++e) {
    const p = x.kez_effect_at(e);
    const { u32 } = rt.views();
    const L = layout.effectInfo;
    const layoutBits = u32[(p + L.layouts) >> 2];
    const effect = {
      index: e,
      name: rt.string(u32[(p + L.name) >> 2]),
      shortName: rt.string(u32[(p + L.shortName) >> 2]),
      note: rt.string(u32[(p + L.note) >> 2]),
      layouts: LAYOUTS.filter((_, k) => k > 0 && (layoutBits >> k) & 1),
      params: [],
    };
    const count = u32[(p + L.paramCount) >> 2];
    for (let k = 0; k < count; ++k) {
      const q = x.kez_effect_param(e, k);
      const { u32: w, i32, f32 } = rt.views();
      const P = layout.paramInfo;
      const upperBound = UPPER_BOUNDS[w[(q + P.upperBound) >> 2]];
      effect.params.push({
        index: k,
        name: rt.string(w[(q + P.name) >> 2]),
        symbol: rt.string(w[(q + P.symbol) >> 2]),
        token: i32[(q + P.token) >> 2],
        default: f32[(q + P.defaultValue) >> 2],
        lower: f32[(q + P.lower) >> 2],
        upper: upperBound === 'fixed' ? f32[(q + P.upper) >> 2] : null,
        upperBound,
        unit: rt.string(w[(q + P.unitSymbol) >> 2]),
        unitWords: rt.string(w[(q + P.unitWords) >> 2]),
        toggle: w[(q + P.control) >> 2] === 1,
      });
    }
    effects.push(Object.freeze(effect));
  }
  return Object.freeze(effects);
}

export class Engine {
  constructor(wasmModule) {
    this.rt = new Runtime(wasmModule);
    this.version = this.rt.x.kez_engine_version();
    // Every effect, the interpolator included (no layouts: it is no stage).
    this.effects = readCatalogue(this.rt);
  }

  // An effect by its short name or its provider name.
  effect(name) {
    const found = this.effects.find((e) => e.shortName === name || e.name === name);
    if (!found) {
      const names = this.effects.filter((e) => e.layouts.length).map((e) => e.shortName).join(', ');
      throw new EngineError(`kezdsp: no effect is named '${name}' (${names})`);
    }
    return found;
  }

  // A parameter's upper bound at a rate (the bounds that follow the rate).
  upperAt(effect, param, sampleRate) {
    const e = typeof effect === 'object' ? effect : this.effect(effect);
    const p = typeof param === 'object' ? param : findParam(e, param);
    if (p.upper !== null) return p.upper;
    const rt = this.rt;
    const out = rt.alloc(4);
    try {
      check(rt, null, rt.x.kez_param_upper_at(e.index, p.index, sampleRate, out));
      return rt.views().f32[out >> 2];
    } finally {
      rt.free(out);
    }
  }

  // stages: a list of effect names, or of { effect, layout, params: { symbol or name: value } }.
  createChain(stages = [], { sampleRate = 48000, channels = 2 } = {}) {
    return new Chain(this, stages, sampleRate, channels);
  }
}

export function findParam(effect, name) {
  const p = effect.params.find((q) => q.symbol === name || q.name === name);
  if (!p) {
    const names = effect.params.map((q) => q.symbol).join(', ');
    throw new EngineError(`kezdsp: ${effect.shortName} has no parameter '${name}' (${names})`);
  }
  return p;
}

// A value as people write it ("1k", "1.5s", "30%"): the float kezfx reads
// from the same words.
function valueFromText(rt, effect, param, text) {
  const out = rt.alloc(8);
  try {
    const status = rt.withStrings([text], (t) => rt.x.kez_param_value_from_text(effect.index, param.index, t, out, out + 4));
    if (status === 0) return rt.views().f32[out >> 2];
    const forms = status === 2 ? rt.views().u32[(out + 4) >> 2] : 0;
    if (forms) throw new EngineError(`kezdsp: bad value '${text}' for ${param.symbol} of ${effect.shortName}: ${rt.string(forms)}`);
    check(rt, null, status);
  } finally {
    rt.free(out);
  }
}

function check(rt, chain, status) {
  if (status === 0) return;
  const text = rt.string(rt.x.kez_status_text(status));
  const detail = chain ? rt.string(rt.x.kez_chain_last_error(chain)) : '';
  throw new EngineError(`kezdsp: ${text}${detail ? `: ${detail}` : ''}`);
}

// The edit stages a chain takes in place of an effect (kezfx's chain words),
// the fade's shapes and a remix's sources.
const EDIT_KINDS = { gain: 0, norm: 1, trim: 2, pad: 3, fade: 4, channels: 5, remix: 5 };
export const FADE_SHAPES = ['linear', 'quarter-sine', 'half-sine', 'logarithmic', 'parabola'];
const LEFT = 0, RIGHT = 1, MEAN = 2;

// An output channel of a remix: 1, 2, or [1, 2] (or '1,2'): their mean.
function remixSource(output) {
  if (output === 1 || output === '1') return LEFT;
  if (output === 2 || output === '2') return RIGHT;
  const pair = Array.isArray(output) ? output.join(',') : output;
  if (pair === '1,2' || pair === '2,1') return MEAN;
  throw new EngineError(`kezdsp: a remix's output channel is 1, 2 or [1, 2] (their mean), not ${JSON.stringify(output)}`);
}

const seconds = (value, what) => {
  if (typeof value !== 'number') throw new EngineError(`kezdsp: ${what} is a number of seconds, not ${JSON.stringify(value)}`);
  return value;
};

// The kez_edit record's fields of an edit stage.
function editEntry(stage) {
  if (!(stage.edit in EDIT_KINDS))
    throw new EngineError(`kezdsp: '${stage.edit}' is not an edit stage (${Object.keys(EDIT_KINDS).join(', ')})`);
  const e = { edit: stage.edit, kind: EDIT_KINDS[stage.edit], db: 0, first: 0, second: 0, shape: 0, channels: 2,
    sources: [LEFT, RIGHT], peak: 0, params: {} };
  switch (stage.edit) {
    case 'gain':
      e.db = stage.db ?? 0;
      break;
    case 'norm':
      e.db = stage.db ?? -0.1;
      e.peak = stage.peak ?? 0;
      break;
    case 'trim':
      e.first = seconds(stage.start ?? 0, 'a trim\'s start');
      e.second = stage.length === undefined || stage.length === null ? -1 : seconds(stage.length, 'a trim\'s length');
      break;
    case 'pad':
      e.first = seconds(stage.start ?? 0, 'a pad\'s start');
      e.second = seconds(stage.end ?? 0, 'a pad\'s end');
      break;
    case 'fade':
      e.first = seconds(stage.fadeIn ?? 0, 'a fade-in');
      e.second = seconds(stage.fadeOut ?? 0, 'a fade-out');
      e.shape = typeof stage.shape === 'number' ? stage.shape : FADE_SHAPES.indexOf(stage.shape ?? 'linear');
      if (e.shape < 0) throw new EngineError(`kezdsp: '${stage.shape}' is not a fade's shape (${FADE_SHAPES.join(', ')})`);
      break;
    case 'channels':
      // 1: the mean of two (or the one); 2: the one on both (or the two as they are).
      if (stage.channels !== 1 && stage.channels !== 2)
        throw new EngineError(`kezdsp: channels is 1 or 2, not ${JSON.stringify(stage.channels)}`);
      e.channels = stage.channels;
      e.sources = [stage.channels === 1 ? MEAN : LEFT, RIGHT];
      break;
    case 'remix': {
      const outputs = stage.outputs ?? [];
      if (!Array.isArray(outputs) || outputs.length < 1 || outputs.length > 2)
        throw new EngineError('kezdsp: a remix gives one or two output channels: { edit: \'remix\', outputs: [2, 1] }');
      e.channels = outputs.length;
      e.sources = [remixSource(outputs[0]), outputs.length === 2 ? remixSource(outputs[1]) : RIGHT];
      break;
    }
    default:
      break;
  }
  return e;
}

function stageEntry(stage) {
  if (typeof stage === 'string') return { effect: stage, layout: 'default', params: {} };
  if (stage.edit !== undefined) return editEntry(stage);
  return { effect: stage.effect, layout: stage.layout ?? 'default', params: stage.params ?? {} };
}

// Whether an edit stage on `channels` input channels needs the whole signal:
// it changes the frames (trim, pad) or the channels, needs to know where
// the input ends (a fade-out, a pad's end), or finds a peak first (a norm
// without one).
function needsWhole(s, channels) {
  return s.kind === 2 || s.kind === 3 || (s.kind === 4 && s.second > 0) || (s.kind === 1 && s.peak === 0) ||
    (s.kind === 5 && s.channels !== channels);
}

// Writes an edit stage's kez_edit record at `record` (its peak `peak`).
function writeEdit(rt, record, s, peak = s.peak) {
  const E = layout.edit;
  const { u32, f64, u8 } = rt.views();
  u8.fill(0, record, record + E.bytes);
  u32[(record + E.size) >> 2] = E.bytes;
  u32[(record + E.kind) >> 2] = s.kind;
  f64[(record + E.db) >> 3] = s.db;
  f64[(record + E.times) >> 3] = s.first;
  f64[(record + E.times + E.timeBytes) >> 3] = s.second;
  u32[(record + E.shape) >> 2] = s.shape;
  u32[(record + E.channels) >> 2] = s.channels;
  u32[(record + E.sources) >> 2] = s.sources[0];
  u32[(record + E.sources + 4) >> 2] = s.sources[1];
  f64[(record + E.peak) >> 3] = peak;
}

function addEdit(rt, handle, s) {
  const record = rt.alloc(layout.edit.bytes);
  try {
    writeEdit(rt, record, s);
    check(rt, handle, rt.x.kez_chain_add_edit(handle, record, 0));
  } finally {
    rt.free(record);
  }
}

export class Chain {
  constructor(engine, stages, sampleRate, channels) {
    this.engine = engine;
    this.stageList = stages.map(stageEntry);
    // Each parameter's last value, in the order of the last calls: what a
    // chain opened afresh (another rate, a render) is given again.
    this.settings = [];
    this.handle = 0;
    this.buffers = 0;
    this.open(sampleRate, channels);
    this.stageList.forEach((s, i) => {
      for (const [name, value] of Object.entries(s.params)) this.set(i, name, value);
    });
  }

  // (Re)opens the chain at a rate and channel count: fresh stages, given
  // their settings again.
  open(sampleRate, channels) {
    const rt = this.engine.rt;
    const x = rt.x;
    this.close();
    const config = rt.alloc(layout.chainConfig.bytes + 4);
    const out = config + layout.chainConfig.bytes;
    let handle = 0;
    try {
      const { u32, f64 } = rt.views();
      const C = layout.chainConfig;
      u32[(config + C.size) >> 2] = C.bytes;
      u32[(config + C.mode) >> 2] = 0;  // studio
      f64[(config + C.rate) >> 3] = sampleRate;
      u32[(config + C.channels) >> 2] = channels;
      u32[(config + C.allocator) >> 2] = 0;
      check(rt, null, x.kez_chain_create(config, out));
      handle = rt.views().u32[out >> 2];
      this.needsWholeSignal = false;
      let at = channels;
      for (const s of this.stageList) {
        if (s.edit !== undefined) {
          addEdit(rt, handle, s);
          this.needsWholeSignal = this.needsWholeSignal || needsWhole(s, at);
          if (s.kind === 5) at = s.channels;
          continue;
        }
        const effect = this.engine.effect(s.effect);
        const k = LAYOUTS.indexOf(s.layout);
        if (k < 0) throw new EngineError(`kezdsp: '${s.layout}' is not a layout (${LAYOUTS.join(', ')})`);
        rt.withStrings([effect.shortName], (name) => check(rt, handle, x.kez_chain_add_effect(handle, name, k, 0)));
      }
    } catch (e) {
      x.kez_chain_destroy(handle);
      throw e;
    } finally {
      rt.free(config);
    }
    this.handle = handle;
    this.sampleRate = sampleRate;
    this.channels = channels;
    this.outputChannels = x.kez_chain_output_channels(handle);
    // Planar buffers, the outputs written over the inputs, and their pointers.
    this.buffers = rt.alloc(channels * BLOCK_FRAMES * 8 + 16);
    this.pointers = this.buffers + channels * BLOCK_FRAMES * 8;
    const { u32 } = rt.views();
    for (let c = 0; c < channels; ++c) {
      u32[(this.pointers >> 2) + c] = this.buffers + c * BLOCK_FRAMES * 4;
      u32[(this.pointers >> 2) + 2 + c] = this.buffers + c * BLOCK_FRAMES * 4;
    }
    for (const s of this.settings) this.callSet(s.stage, s.param, s.value);
  }

  close() {
    const rt = this.engine.rt;
    if (this.handle) rt.x.kez_chain_destroy(this.handle);
    if (this.buffers) rt.free(this.buffers);
    this.handle = 0;
    this.buffers = 0;
  }

  destroy() { this.close(); }

  get stages() {
    const rt = this.engine.rt;
    const info = rt.alloc(layout.stageInfo.bytes);
    try {
      return this.stageList.map((_, i) => {
        check(rt, this.handle, rt.x.kez_chain_stage_info(this.handle, i, info));
        const { u32 } = rt.views();
        const S = layout.stageInfo;
        if (this.stageList[i].edit !== undefined) return { edit: this.stageList[i].edit, passesUnchanged: false };
        return {
          effect: this.engine.effects[u32[(info + S.effect) >> 2]],
          layout: LAYOUTS[u32[(info + S.layout) >> 2]],
          passesUnchanged: u32[(info + S.passesUnchanged) >> 2] !== 0,
        };
      });
    } finally {
      rt.free(info);
    }
  }

  stageEffect(stage) {
    const s = this.stageList[stage];
    if (!s) throw new EngineError(`kezdsp: no stage ${stage}: the chain has ${this.stageList.length}`);
    if (s.edit !== undefined) throw new EngineError(`kezdsp: stage ${stage} is an edit (${s.edit}): it has no parameters`);
    return this.engine.effect(s.effect);
  }

  callSet(stage, param, value) {
    const rt = this.engine.rt;
    const stored = rt.alloc(4);
    try {
      check(rt, this.handle, rt.x.kez_chain_set_param_token(this.handle, stage, param.token, value, stored));
      return rt.views().f32[stored >> 2];
    } finally {
      rt.free(stored);
    }
  }

  // Gives the stage's effect the value (in the parameter's unit) and
  // returns what it stored: clamped to the range, or snapped.
  set(stage, name, value) {
    const effect = this.stageEffect(stage);
    const param = findParam(effect, name);
    if (typeof value === 'string') value = valueFromText(this.engine.rt, effect, param, value);
    const stored = this.callSet(stage, param, value);
    const v = Math.fround(value);
    const at = this.settings.findIndex((s) => s.stage === stage && s.param === param);
    // A NaN stores nothing: the value given before stays the setting.
    const kept = Number.isNaN(v) && at >= 0 ? this.settings[at].value : v;
    if (at >= 0) this.settings.splice(at, 1);
    this.settings.push({ stage, param, value: kept });
    return stored;
  }

  get(stage, name) {
    const param = findParam(this.stageEffect(stage), name);
    const rt = this.engine.rt;
    const out = rt.alloc(4);
    try {
      rt.withStrings([param.symbol], (s) =>
        check(rt, this.handle, rt.x.kez_chain_get_param(this.handle, stage, s, out)));
      return rt.views().f32[out >> 2];
    } finally {
      rt.free(out);
    }
  }

  // The settings as names and values, in the order they were given.
  get parameters() {
    return this.settings.map((s) => ({ stage: s.stage, param: s.param.symbol, value: s.value }));
  }

  reset() { check(this.engine.rt, this.handle, this.engine.rt.x.kez_chain_reset(this.handle)); }

  // One buffer per channel, written over with the chain's output. No
  // allocation: the worklet's call at every quantum.
  processInPlace(buffers) {
    if (this.needsWholeSignal) throw new EngineError(`kezdsp: ${WHOLE_ONLY}`);
    const rt = this.engine.rt;
    const frames = buffers[0].length;
    const ch = this.channels;
    for (let done = 0; done < frames;) {
      const n = Math.min(frames - done, BLOCK_FRAMES);
      let { f32 } = rt.views();
      for (let c = 0; c < ch; ++c) {
        const b = buffers[c];
        const at = (this.buffers >> 2) + c * BLOCK_FRAMES - done;
        for (let i = done; i < done + n; ++i) f32[at + i] = b[i];
      }
      check(rt, this.handle, rt.x.kez_chain_process_planar(this.handle, this.pointers, this.pointers + 8, n));
      f32 = rt.views().f32;
      for (let c = 0; c < ch; ++c) {
        const b = buffers[c];
        const at = (this.buffers >> 2) + c * BLOCK_FRAMES - done;
        for (let i = done; i < done + n; ++i) b[i] = f32[at + i];
      }
      done += n;
    }
    return buffers;
  }

  // Float32Array per channel in, new ones out. A rate or a channel count
  // other than the chain's opens it afresh at those.
  process(inputs, sampleRate = this.sampleRate) {
    if (inputs.length !== this.channels || sampleRate !== this.sampleRate) this.open(sampleRate, inputs.length);
    if (this.needsWholeSignal) return this.runWhole(inputs, false);
    return this.processInPlace(inputs.map((b) => Float32Array.from(b)));
  }

  // The last stage's values kept exact (Float64Array per channel, full
  // scale 1), for one conversion at the end.
  processExact(inputs) {
    if (this.needsWholeSignal) return this.runWhole(inputs, true);
    const ch = this.channels;
    const frames = inputs[0].length;
    const exact = this.exactInterleaved(inputs);
    return inputs.map((_, c) => {
      const out = new Float64Array(frames);
      for (let i = 0; i < frames; ++i) out[i] = exact[i * ch + c];
      return out;
    });
  }

  exactInterleaved(inputs) {
    const rt = this.engine.rt;
    const frames = inputs[0].length;
    const ch = this.channels;
    const out = new Float64Array(frames * ch);
    const inBuf = rt.alloc(BLOCK_FRAMES * ch * 4);
    const outBuf = rt.alloc(BLOCK_FRAMES * ch * 8);
    try {
      for (let done = 0; done < frames;) {
        const n = Math.min(frames - done, BLOCK_FRAMES);
        const { f32 } = rt.views();
        for (let c = 0; c < ch; ++c) {
          const src = inputs[c];
          for (let i = 0; i < n; ++i) f32[(inBuf >> 2) + i * ch + c] = src[done + i];
        }
        check(rt, this.handle, rt.x.kez_chain_process_exact(this.handle, inBuf, outBuf, n));
        out.set(rt.views().f64.subarray(outBuf >> 3, (outBuf >> 3) + n * ch), done * ch);
        done += n;
      }
    } finally {
      rt.free(inBuf);
      rt.free(outBuf);
    }
    return out;
  }

  // The inputs as a whole signal from a fresh start, then `tailFrames` of
  // silence: the input's length declared, each norm without a peak given
  // the peak a first pass finds (one pass per norm, in order), the output
  // in the frames and channels the stages make. Float32Arrays, or
  // Float64Arrays of the exact values.
  runWhole(inputs, exact, tailFrames = 0) {
    const rt = this.engine.rt;
    const x = rt.x;
    if (inputs.length !== this.channels) this.open(this.sampleRate, inputs.length);
    const frames = inputs[0].length;
    const ch = this.channels;
    const source = new Float32Array((frames + tailFrames) * ch);
    inputs.forEach((b, c) => { for (let i = 0; i < frames; ++i) source[i * ch + c] = b[i]; });
    const norms = this.stageList.flatMap((s, i) => (s.edit === 'norm' && s.peak === 0 ? [i] : []));
    const record = rt.alloc(layout.edit.bytes + 8);
    const peakAt = record + layout.edit.bytes;
    try {
      for (const k of norms) {
        writeEdit(rt, record, this.stageList[k], 0);
        check(rt, this.handle, x.kez_chain_set_edit(this.handle, k, record));
      }
      for (const k of norms) {
        this.drain(source, frames, true);
        check(rt, this.handle, x.kez_chain_found_peak(this.handle, k, peakAt));
        writeEdit(rt, record, this.stageList[k], rt.views().f64[peakAt >> 3]);
        check(rt, this.handle, x.kez_chain_set_edit(this.handle, k, record));
      }
    } finally {
      rt.free(record);
    }
    const out = this.drain(source, frames, exact);
    const oc = this.outputChannels;
    const made = out.length / oc;
    const Out = exact ? Float64Array : Float32Array;
    return Array.from({ length: oc }, (_, c) => {
      const row = new Out(made);
      for (let i = 0; i < made; ++i) row[i] = out[i * oc + c];
      return row;
    });
  }

  // The interleaved `source` through the chain from a fresh start, its
  // first `frames` declared as the input: the whole output, interleaved.
  drain(source, frames, exact) {
    const rt = this.engine.rt;
    const x = rt.x;
    const ch = this.channels;
    const oc = this.outputChannels;
    const total = source.length / ch;
    check(rt, this.handle, x.kez_chain_reset(this.handle));
    check(rt, this.handle, x.kez_chain_set_length(this.handle, BigInt(frames)));
    const inBuf = rt.alloc(BLOCK_FRAMES * ch * 4 + 8);
    const outBuf = rt.alloc(BLOCK_FRAMES * oc * 8);
    const counts = inBuf + BLOCK_FRAMES * ch * 4;
    const pieces = [];
    let size = 0;
    try {
      for (let taken = 0; ;) {
        const n = Math.min(BLOCK_FRAMES, total - taken);
        rt.views().f32.set(source.subarray(taken * ch, (taken + n) * ch), inBuf >> 2);
        const run = exact ? x.kez_chain_run_exact : x.kez_chain_run;
        check(rt, this.handle, run(this.handle, inBuf, n, counts, outBuf, BLOCK_FRAMES, counts + 4));
        const { u32, f32, f64 } = rt.views();
        const used = u32[counts >> 2];
        const made = u32[(counts >> 2) + 1];
        taken += used;
        if (made > 0) {
          const values = exact ? f64.slice(outBuf >> 3, (outBuf >> 3) + made * oc) : f32.slice(outBuf >> 2, (outBuf >> 2) + made * oc);
          pieces.push(values);
          size += values.length;
        }
        if (used === 0 && made === 0) break;
      }
    } finally {
      rt.free(inBuf);
      rt.free(outBuf);
    }
    const out = new (exact ? Float64Array : Float32Array)(size);
    let at = 0;
    for (const p of pieces) {
      out.set(p, at);
      at += p.length;
    }
    return out;
  }

  // A fresh chain with these stages and settings at another rate or channel count.
  clone(sampleRate = this.sampleRate, channels = this.channels) {
    const copy = new Chain(this.engine, this.stageList.map((s) => ({ ...s, params: {} })), sampleRate, channels);
    for (const s of this.settings) copy.set(s.stage, s.param.symbol, s.value);
    return copy;
  }

  // The whole input through a fresh chain with these settings, then `tail`
  // seconds of silence, converted once (16 or 24 bits rounded to nearest
  // with ties to even, or float rounded once): a WAV file's bytes.
  renderWav(inputs, sampleRate, { encoding = '16', tail = 0 } = {}) {
    if (!(encoding in FORMATS)) throw new EngineError(`kezdsp: encoding '${encoding}' is not 16, 24 or float`);
    const frames = inputs[0].length + Math.round(tail * sampleRate);
    const padded = inputs.map((b) => {
      const p = new Float32Array(frames);
      p.set(b);
      return p;
    });
    const fresh = this.clone(sampleRate, inputs.length);
    let exact;
    let channels = inputs.length;
    try {
      if (fresh.needsWholeSignal) {
        // The tail after the input's declared length: the effects after the
        // last stage that ends the signal ring out.
        const rows = fresh.runWhole(inputs, true, frames - inputs[0].length);
        channels = rows.length;
        exact = interleaveRows(rows);
      } else {
        exact = fresh.exactInterleaved(padded);
      }
    } finally {
      fresh.destroy();
    }
    return encodeWav(convert(this.engine.rt, exact, encoding), { sampleRate, channels, encoding });
  }
}

function interleaveRows(rows) {
  const n = rows[0].length;
  const out = new Float64Array(n * rows.length);
  rows.forEach((row, c) => { for (let i = 0; i < n; ++i) out[i * rows.length + c] = row[i]; });
  return out;
}

const WHOLE_ONLY =
  'a chain with a trim, a pad, a norm without its peak, a fade-out or a change of channels runs on whole buffers ' +
  '(process, processExact, renderWav), which give it the length; a live chain cannot';

// The final conversion (kez_converter_run) of interleaved exact values.
function convert(rt, exact, encoding) {
  const count = exact.length;
  const Out = encoding === '16' ? Int16Array : encoding === '24' ? Int32Array : Float32Array;
  const values = new Out(count);
  const converter = rt.alloc(layout.converter.bytes);
  const block = BLOCK_FRAMES * 2;
  const inBuf = rt.alloc(block * 8);
  const outBuf = rt.alloc(block * 4);
  try {
    check(rt, null, rt.x.kez_converter_init(converter, FORMATS[encoding], 0, 0n));
    for (let done = 0; done < count;) {
      const n = Math.min(count - done, block);
      rt.views().f64.set(exact.subarray(done, done + n), inBuf >> 3);
      check(rt, null, rt.x.kez_converter_run(converter, inBuf, outBuf, n));
      const v = rt.views();
      const view = Out === Int16Array ? v.i16 : Out === Int32Array ? v.i32 : v.f32;
      const at = Out === Int16Array ? outBuf >> 1 : outBuf >> 2;
      values.set(view.subarray(at, at + n), done);
      done += n;
    }
    return values;
  } finally {
    rt.free(converter);
    rt.free(inBuf);
    rt.free(outBuf);
  }
}
