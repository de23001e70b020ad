// kezdsp: the effects of the kezdsp engine in Node and in the browser, the
// same bits as its native build. The module is compiled and instantiated once
// when this file is imported (top-level await).
import { Engine } from './engine.js';

export { Chain, Engine, EngineError, LAYOUTS } from './engine.js';
export { decodeWav, encodeWav } from './wav.js';

const wasmUrl = new URL('./kezengine.wasm', import.meta.url);

async function compile() {
  if (typeof process === 'object' && process.versions && process.versions.node) {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(wasmUrl));
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`kezdsp: cannot load ${wasmUrl}: ${response.status}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// The compiled module (what an AudioWorkletProcessor is given), and the
// engine instantiated from it.
export const wasmModule = await compile();
export const engine = new Engine(wasmModule);
// The catalogue: every effect's names, note, layouts and parameters (names,
// symbols, defaults, ranges, units), from the engine's own tables.
export const effects = engine.effects;

// A chain of effects: names, or { effect, layout, params }.
export function createChain(stages = [], options = {}) {
  return engine.createChain(stages, options);
}

// ---- live: the chain in an AudioWorkletNode --------------------------------

export const workletUrl = new URL('./worklet.js', import.meta.url);
const withWorklet = new WeakMap();

// A chain running live in `context`. Resolves once the processor has made
// its chain; parameter changes reach it at the start of its next block.
export async function createChainNode(context, stages = [], { channels = 2 } = {}) {
  if (!withWorklet.has(context)) withWorklet.set(context, context.audioWorklet.addModule(workletUrl));
  await withWorklet.get(context);
  const node = new AudioWorkletNode(context, 'kezdsp-chain', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [channels],
    channelCount: channels,
    channelCountMode: 'explicit',
    channelInterpretation: 'speakers',
    processorOptions: { wasmModule, stages, channels },
  });
  const live = new ChainNode(node);
  await live.ready;
  return live;
}

export class ChainNode {
  constructor(node) {
    this.node = node;
    this.sent = 0;
    this.waiting = new Map();
    this.ready = new Promise((resolve, reject) => { this.waiting.set(0, { resolve, reject }); });
    // Each setting's block: { frame, given } by the id its set() resolved with.
    this.applied = new Map();
    this.onapplied = null;
    // What the processor could not do (a setting it refused, a chain it
    // could not make).
    this.onerror = (message) => console.error(message);
    // The context's frame of the chain's first block, once it has run one.
    this.startedAt = null;
    node.port.onmessage = ({ data }) => {
      if (data.type === 'error') return this.onerror(data.error);
      if (data.started !== undefined) {
        this.startedAt = data.started;
        return undefined;
      }
      if (data.applied !== undefined) {
        const report = { id: data.applied, frame: data.frame, given: data.given };
        this.applied.set(data.applied, report);
        if (this.onapplied) this.onapplied(report);
        return;
      }
      const w = this.waiting.get(data.id);
      if (!w) return;
      this.waiting.delete(data.id);
      if (data.error) w.reject(new Error(data.error));
      else w.resolve(data);
    };
  }

  // Resolves ({ id, frame }: the context's frame as the processor took it)
  // once the processor holds the message: it acts on it at the start of its
  // next block.
  send(message) {
    const id = ++this.sent;
    const done = new Promise((resolve, reject) => { this.waiting.set(id, { resolve, reject }); });
    this.node.port.postMessage({ ...message, id });
    return done;
  }

  // A parameter, given to the effect only when it differs from the last
  // value given (bit for bit): several effects restart a sweep at each call.
  // The processor then reports the frame of the block it reached the effect
  // at (`applied`, `onapplied`).
  set(stage, param, value) { return this.send({ type: 'set', stage, param, value }); }
  // The input as it is (true) or through the chain (false); the chain runs on
  // meanwhile, so that switching back continues where it is.
  setDry(dry) { return this.send({ type: 'dry', dry }); }
  // A new chain: { effect, layout, params } or names.
  setStages(stages) { return this.send({ type: 'stages', stages }); }
  reset() { return this.send({ type: 'reset' }); }

  connect(...args) { return this.node.connect(...args); }
  disconnect(...args) { return this.node.disconnect(...args); }
}
