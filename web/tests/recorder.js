// A recorder for the live test: the frames [from, from + frames) of its input,
// with whether every block came one after the other, posted when complete.
class Recorder extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { from, frames, channels } = options.processorOptions;
    Object.assign(this, { from, frames, channels, last: null, continuous: true, done: false });
    this.data = Array.from({ length: channels }, () => new Float32Array(frames));
  }

  process(inputs) {
    if (this.last !== null && currentFrame !== this.last + 128) this.continuous = false;
    this.last = currentFrame;
    const input = inputs[0];
    for (let i = 0; i < 128; ++i) {
      const at = currentFrame + i - this.from;
      if (at < 0 || at >= this.frames) continue;
      for (let c = 0; c < this.channels; ++c) this.data[c][at] = input.length ? input[c][i] : 0;
    }
    if (!this.done && currentFrame + 128 >= this.from + this.frames) {
      this.done = true;
      this.port.postMessage({ data: this.data, continuous: this.continuous });
    }
    return !this.done;
  }
}
registerProcessor('kez-recorder', Recorder);
