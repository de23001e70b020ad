// The WebAssembly module's time per value for the cases kez_engine_timer
// times natively (engine_timer.cpp), the same way: the same noise in the
// module's memory, processed in place in 4096-frame planar calls straight
// into the module (no copies), best of five runs after one that is not
// counted (V8 compiles a function quickly at its first calls, and well once
// it runs often). In Node (node_bench.mjs) and on a page (browser_bench.mjs).
// One line per case, as the native timer prints them.
export function timeEffects(engine, seconds) {
  const BLOCK = 4096;
  const RATE = 48000;
  const frames = Math.floor((seconds * RATE) / BLOCK) * BLOCK;
  const noise = (n, seed) => {
    const v = new Float32Array(n);
    for (let i = 0; i < n; ++i) {
      seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
      v[i] = (seed / 4294967296 - 0.5) * 0.5;
    }
    return v;
  };
  const x = engine.rt.x;
  const lines = [];
  for (const e of engine.effects.filter((f) => f.layouts.length > 0)) {
    for (const channels of [1, 2]) {
      if (channels === 1 && !e.layouts.includes('mono')) continue;
      let best = Infinity;
      for (let run = -1; run < 5; ++run) {
        const chain = engine.createChain([e.shortName], { sampleRate: RATE, channels });
        const f32 = engine.rt.views().f32;
        for (let c = 0; c < channels; ++c) f32.set(noise(BLOCK, c + 1), (chain.buffers >> 2) + c * BLOCK);
        const start = performance.now();
        for (let done = 0; done < frames; done += BLOCK)
          x.kez_chain_process_planar(chain.handle, chain.pointers, chain.pointers + 8, BLOCK);
        if (run >= 0) best = Math.min(best, ((performance.now() - start) * 1e6) / (frames * channels));
        chain.destroy();
      }
      const layout = channels === 1 ? 'mono' : e.layouts.includes('dual') ? 'dual' : 'stereo';
      lines.push(`${e.shortName} ${layout} ${channels} ${best.toFixed(4)}`);
    }
  }
  return lines;
}
