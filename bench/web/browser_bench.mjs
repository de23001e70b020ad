// The WebAssembly engine in Chromium: every effect's time per value called
// straight on the page (engine_bench.mjs, as in Node), and in an
// OfflineAudioContext through the worklet at 128-frame quanta (60 s of
// noise, best of three after a render not counted), with the same graph
// around an empty chain beside it; Tone.js's nearest effects beside ours
// over the same 60 s; and the longest chain the page offers (every effect
// once) over 60 s, as a share of real time. The context figures include
// the context, the worklet's loading and the chain's making. Prints JSON.
//
//   node browser_bench.mjs PAGE_DIR TONE_BUILD_DIR [SECONDS]
import { readFileSync } from 'node:fs';

import { launch } from '../../web/tests/browsers.mjs';
import { serve } from '../../web/tests/server.mjs';

const [pageDir, toneDir, secondsArg] = process.argv.slice(2);
const SECONDS = Number(secondsArg ?? 60);
const server = await serve(pageDir, toneDir);
server.extra.set('engine_bench.mjs', readFileSync(new URL('./engine_bench.mjs', import.meta.url)));
const browser = await launch('chromium');

// What every tab's measurements share, set up in the tab.
async function setUp(tab) {
  await tab.evaluate(async () => {
    const { createChainNode, engine } = await import('./kezdsp/index.js');
    const RATE = 48000;
    const noise = (frames, channels) => {
      let seed = 1;
      const b = new AudioBuffer({ numberOfChannels: channels, length: frames, sampleRate: RATE });
      for (let c = 0; c < channels; ++c) {
        const d = new Float32Array(frames);
        for (let i = 0; i < frames; ++i) {
          seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
          d[i] = (seed / 4294967296 - 0.5) * 0.5;
        }
        b.copyToChannel(d, c);
      }
      return b;
    };
    // Milliseconds to make the context and the chain and to render the buffer.
    const ours = async (stages, buffer) => {
      const start = performance.now();
      const context = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, RATE);
      const source = new AudioBufferSourceNode(context, { buffer });
      const live = await createChainNode(context, stages, { channels: buffer.numberOfChannels });
      source.connect(live.node);
      live.connect(context.destination);
      source.start(0);
      await context.startRendering();
      return performance.now() - start;
    };
    const best = async (n, f) => {
      let t = Infinity;
      for (let i = 0; i < n; ++i) t = Math.min(t, await f());
      return t;
    };
    window.kez = { engine, noise, ours, best, RATE };
  });
}

// Chromium keeps each context's worklet and its module instance until the
// tab closes, and only so many instances at once: a tab for every few.
async function inTab(f, arg, tone = false) {
  const tab = await browser.newPage();
  tab.setDefaultTimeout(600000);
  try {
    await tab.goto(`${server.base}index.html`);
    if (tone) await tab.addScriptTag({ url: `${server.base}_test/Tone.js` });
    await setUp(tab);
    return await tab.evaluate(f, arg);
  } finally {
    await tab.close();
  }
}

try {
  const names = await inTab(() => window.kez.engine.effects.filter((e) => e.layouts.length > 0)
    .map((e) => ({ name: e.shortName, layouts: e.layouts })));
  const direct = await inTab(async () => {
    const { timeEffects } = await import('./_test/engine_bench.mjs');
    return timeEffects(window.kez.engine, 30);
  });
  const effects = [];
  for (const e of names) {
    effects.push(...await inTab(async ([e, seconds]) => {
      const { noise, ours, best, RATE } = window.kez;
      const out = [];
      for (const channels of [1, 2]) {
        if (channels === 1 && !e.layouts.includes('mono')) continue;
        const buffer = noise(seconds * RATE, channels);
        await ours([e.name], buffer);  // compiled well from here on
        const ms = await best(3, () => ours([e.name], buffer));
        const empty = await best(3, () => ours([], buffer));
        const layout = channels === 1 ? 'mono' : e.layouts.includes('dual') ? 'dual' : 'stereo';
        const values = buffer.length * channels;
        out.push({ effect: e.name, layout, ns: (ms * 1e6) / values, emptyNs: (empty * 1e6) / values });
      }
      return out;
    }, [e, SECONDS]));
  }

  // Tone.js beside ours: the same 60 s of stereo noise, rendered offline.
  const peers = [['chorus', 'Chorus'], ['phaser', 'Phaser'], ['mono-delay', 'FeedbackDelay'],
    ['autopan', 'AutoPanner'], ['shelvingeq', 'EQ3'], ['compressor', 'Compressor']];
  const tone = [];
  for (const [oursName, toneName] of peers) {
    tone.push(await inTab(async ([oursName, toneName]) => {
      const { noise, ours, best, RATE } = window.kez;
      const make = {
        Chorus: () => new Tone.Chorus({ frequency: 1.5, delayTime: 3.5, depth: 0.7, wet: 0.5 }).start(),
        Phaser: () => new Tone.Phaser({ frequency: 2, octaves: 4, baseFrequency: 200, wet: 0.8 }),
        FeedbackDelay: () => new Tone.FeedbackDelay({ delayTime: 0.2, feedback: 0.5, wet: 0.5 }),
        AutoPanner: () => new Tone.AutoPanner({ frequency: 0.5 }).start(),
        EQ3: () => new Tone.EQ3({ low: -10, mid: 0, high: 2, lowFrequency: 500, highFrequency: 4000 }),
        Compressor: () => new Tone.Compressor({ ratio: 4, threshold: -24 }),
      }[toneName];
      const minute = noise(60 * RATE, 2);
      const toneBuffer = new Tone.ToneAudioBuffer(minute);
      const toneMs = await best(3, async () => {
        const start = performance.now();
        await Tone.Offline(() => {
          const effect = make();
          new Tone.Player(toneBuffer).connect(effect).start(0);
          effect.toDestination();
        }, 60, 2, RATE);
        return performance.now() - start;
      });
      const oursMs = await best(3, () => ours([oursName], minute));
      return { ours: oursName, tone: toneName, oursMs, toneMs };
    }, [oursName, toneName], true));
  }

  // The longest chain the page offers: every effect once, stereo.
  const chain = await inTab(async (names) => {
    const { noise, ours, best, RATE } = window.kez;
    const all = names.map((e) => e.name);
    await ours(all, noise(RATE, 2));
    const ms = await best(3, () => ours(all, noise(60 * RATE, 2)));
    return { stages: all.length, ms, seconds: 60 };
  }, names);
  const userAgent = await browser.version();
  console.log(JSON.stringify({ direct, effects, tone, chain, browser: userAgent }));
} finally {
  await browser.close();
  await server.close();
}
