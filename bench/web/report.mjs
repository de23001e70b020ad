// The tables of bench/wasm, in Markdown, from the native timer's lines, the
// Node bench's lines and the browser bench's JSON.
//
//   node report.mjs NATIVE.txt NODE.txt BROWSER.json
import { readFileSync } from 'node:fs';

const [nativeFile, nodeFile, browserFile] = process.argv.slice(2);
const lines = (text) => new Map(text.trim().split('\n').map((l) => {
  const [effect, layout, , ns] = l.split(' ');
  return [`${effect} ${layout}`, Number(ns)];
}));
const native = lines(readFileSync(nativeFile, 'utf8'));
const node = lines(readFileSync(nodeFile, 'utf8'));
const browser = JSON.parse(readFileSync(browserFile, 'utf8'));
const page = lines(browser.direct.join('\n'));
const f = (v, d = 2) => v.toFixed(d);
const out = [];

out.push('### The engine alone: WebAssembly against native, per value', '',
  'ns per value, each effect alone in a chain, 48 kHz noise in 4096-frame planar calls, best of five: natively',
  '(`kez_engine_timer`, the vector conversions the processor has), in Node and on a Chromium page (the module',
  'called straight, no copies).', '',
  '| effect | layout | native | Node | Node / native | Chromium | Chromium / native |', '|---|---|---:|---:|---:|---:|---:|');
let worstNode = 0;
let worstPage = 0;
for (const [key, ns] of native) {
  const [effect, layout] = key.split(' ');
  const n = node.get(key);
  const p = page.get(key);
  worstNode = Math.max(worstNode, n / ns);
  worstPage = Math.max(worstPage, p / ns);
  out.push(`| ${effect} | ${layout} | ${f(ns)} | ${f(n)} | ${f(n / ns)} | ${f(p)} | ${f(p / ns)} |`);
}

out.push('', '### Through the worklet: Chromium\'s OfflineAudioContext', '',
  'ns per value over 60 s of noise through an AudioBufferSourceNode and the worklet at 128-frame quanta (the',
  'context, the worklet\'s loading and the chain\'s making included); the same graph around an empty chain; the',
  'difference, the effect\'s own share, against its native time.', '',
  '| effect | layout | through the worklet | empty chain | the effect\'s share | share / native |',
  '|---|---|---:|---:|---:|---:|');
for (const e of browser.effects) {
  const share = e.ns - e.emptyNs;
  const ns = native.get(`${e.effect} ${e.layout}`);
  out.push(`| ${e.effect} | ${e.layout} | ${f(e.ns)} | ${f(e.emptyNs)} | ${f(share)} | ${f(share / ns)} |`);
}

out.push('', '### Beside Tone.js in the same Chromium', '',
  'Milliseconds to render the same 60 s of 48 kHz stereo noise offline (making the context and the effect',
  'included), best of three: ours through the worklet, Tone.js\'s nearest effect (built on the browser\'s own',
  'nodes) through `Tone.Offline`.', '',
  '| ours | Tone.js | ours ms | Tone.js ms | ours / Tone.js |', '|---|---|---:|---:|---:|');
let worstTone = 0;
for (const t of browser.tone) {
  worstTone = Math.max(worstTone, t.oursMs / t.toneMs);
  out.push(`| ${t.ours} | ${t.tone} | ${f(t.oursMs, 1)} | ${f(t.toneMs, 1)} | ${f(t.oursMs / t.toneMs)} |`);
}
const load = browser.chain.ms / (browser.chain.seconds * 1000);
out.push('', `The longest chain the page offers, every effect once (${browser.chain.stages} stages, stereo, 48 kHz):`,
  `${browser.chain.seconds} s rendered through the worklet at 128-frame quanta in ${f(browser.chain.ms, 1)} ms, ` +
  `${f(100 * load, 2)} % of real time.`, '',
  '| target | figure | |', '|---|---|---|',
  `| WebAssembly within 2 × native for every effect, in Node | max ${f(worstNode)} | ${worstNode <= 2 ? 'met' : '**missed**'} |`,
  `| the same on a Chromium page | max ${f(worstPage)} | ${worstPage <= 2 ? 'met' : '**missed**'} |`,
  `| the longest chain through the worklet under 25 % of real time | ${f(100 * load, 2)} % | ${load < 0.25 ? 'met' : '**missed**'} |`,
  `| (for the record) ours against Tone.js, the slowest pair | ours / Tone.js ${f(worstTone)} | |`);
console.log(out.join('\n'));
