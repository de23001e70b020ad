// The WebAssembly module's time per value in Node for the cases
// kez_engine_timer times natively (engine_timer.cpp), the same way: the same
// noise in the module's memory, processed in place in 4096-frame planar
// calls straight into the module (no copies), best of five runs. One line per
// case, as the native timer prints them.
//
//   node node_bench.mjs PACKAGE_DIR [SECONDS]
import { pathToFileURL } from 'node:url';

const [packageDir, secondsArg] = process.argv.slice(2);
const { engine } = await import(pathToFileURL(`${packageDir}/index.js`).href);
const BLOCK = 4096;
const RATE = 48000;
const frames = Math.floor((Number(secondsArg ?? 10) * RATE) / BLOCK) * BLOCK;

function noise(n, seed) {
  const v = new Float32Array(n);
  for (let i = 0; i < n; ++i) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    v[i] = (seed / 4294967296 - 0.5) * 0.5;
  }
  return v;
}

const x = engine.rt.x;
for (const e of engine.effects.filter((f) => f.layouts.length > 0)) {
  for (const channels of [1, 2]) {
    if (channels === 1 && !e.layouts.includes('mono')) continue;
    let best = Infinity;
    for (let run = 0; run < 5; ++run) {
      const chain = engine.createChain([e.shortName], { sampleRate: RATE, channels });
      const f32 = engine.rt.views().f32;
      for (let c = 0; c < channels; ++c) f32.set(noise(BLOCK, c + 1), (chain.buffers >> 2) + c * BLOCK);
      const start = performance.now();
      for (let done = 0; done < frames; done += BLOCK)
        x.kez_chain_process_planar(chain.handle, chain.pointers, chain.pointers + 8, BLOCK);
      best = Math.min(best, ((performance.now() - start) * 1e6) / (frames * channels));
      chain.destroy();
    }
    const layout = channels === 1 ? 'mono' : e.layouts.includes('dual') ? 'dual' : 'stereo';
    console.log(`${e.shortName} ${layout} ${channels} ${best.toFixed(4)}`);
  }
}
