// The AudioWorkletProcessor 'kezdsp-chain': a chain of the engine run live,
// block by block (the render quantum). Its own instance of the module, made
// from the compiled module its node was given; messages from the node
// (index.js, ChainNode) are acknowledged when they arrive and acted on at the
// start of the next block.
import { Engine, findParam } from './engine.js';

class ChainProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasmModule, stages, channels } = options.processorOptions;
    this.channels = channels;
    this.pending = [];
    this.dry = false;
    this.last = new Map();  // `${stage} ${token}` -> the last value given
    try {
      this.engine = new Engine(wasmModule);
      this.build(stages);
      this.port.postMessage({ id: 0 });
    } catch (e) {
      this.port.postMessage({ id: 0, error: String(e.message || e) });
    }
    this.port.onmessage = ({ data }) => {
      this.pending.push(data);
      this.port.postMessage({ id: data.id, frame: this.nextFrame ?? currentFrame });
    };
  }

  build(stages) {
    const chain = this.engine.createChain(stages, { sampleRate, channels: this.channels });
    if (chain.needsWholeSignal) {
      // A live chain runs block after block without the signal's length.
      chain.destroy();
      throw new Error('kezdsp: a live chain takes gain, a fade-in, norm with its peak and remixes that keep the ' +
        'channels; a trim, a pad, a norm that finds its peak, a fade-out or a change of channels needs the whole ' +
        'signal (chain.process on whole buffers, renderWav)');
    }
    if (this.chain) this.chain.destroy();
    this.chain = chain;
    // At first the last values given are the defaults, which the effects hold.
    this.last.clear();
    chain.stageList.forEach((entry, i) => {
      if (entry.edit !== undefined) return;  // an edit stage has no parameters
      for (const p of chain.stageEffect(i).params) this.last.set(`${i} ${p.token}`, p.default);
      for (const [name, value] of Object.entries(entry.params))
        this.last.set(`${i} ${findParam(chain.stageEffect(i), name).token}`, Math.fround(value));
    });
    // Scratch for the dry sound: the chain runs on over a copy.
    this.scratch = Array.from({ length: this.channels }, () => new Float32Array(128));
  }

  // Acted on at the start of a block: a setting is reported with the frame
  // of the block it reached the effect at, or as not given (unchanged).
  apply(message, frame) {
    try {
      if (message.type === 'set') {
        const param = findParam(this.chain.stageEffect(message.stage), message.param);
        const key = `${message.stage} ${param.token}`;
        const v = Math.fround(message.value);
        const given = !(this.last.has(key) && Object.is(this.last.get(key), v));
        if (given) {
          this.chain.set(message.stage, message.param, v);
          this.last.set(key, v);
        }
        this.port.postMessage({ applied: message.id, frame, given });
      } else if (message.type === 'dry') {
        this.dry = Boolean(message.dry);
      } else if (message.type === 'stages') {
        this.build(message.stages);
      } else if (message.type === 'reset') {
        this.chain.reset();
      }
    } catch (e) {
      this.port.postMessage({ type: 'error', error: String(e.message || e) });
    }
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    const frames = output[0].length;
    // The block's frame, counted: when its audio thread runs late, Chromium
    // renders several blocks at once and leaves currentFrame at the first
    // one's for the rest (a block it did not render shows as a step ahead).
    const frame = this.nextFrame === undefined ? currentFrame : Math.max(this.nextFrame, currentFrame);
    this.nextFrame = frame + frames;
    if (this.started === undefined) {
      // The context's frame at which the chain began: what it ran before a source started.
      this.started = frame;
      this.port.postMessage({ started: frame });
    }
    for (const m of this.pending) this.apply(m, frame);
    this.pending.length = 0;
    if (!this.chain) return true;
    if (this.scratch[0].length !== frames) this.scratch = this.scratch.map(() => new Float32Array(frames));
    const through = this.dry ? this.scratch : output;
    for (let c = 0; c < this.channels; ++c) {
      if (input.length > 0) through[c].set(input[Math.min(c, input.length - 1)]);
      else through[c].fill(0);
      if (this.dry) output[c].set(through[c]);
    }
    this.chain.processInPlace(through);
    return true;
  }
}

registerProcessor('kezdsp-chain', ChainProcessor);
