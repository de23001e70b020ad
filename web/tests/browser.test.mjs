// The page in a real browser (KEZ_BROWSER: chromium or firefox), served from
// 127.0.0.1: every effect rendered through the worklet in an
// OfflineAudioContext equals the native engine bit for bit; a parameter
// change while it plays (suspended offline, and live) takes effect at the
// next block, and a value equal to the last one given is not given again;
// the download equals `kezfx apply`;
// every control is reached and worked by the keyboard and has a name; no
// request leaves the page's folder and nothing is logged as an error; and
// screenshots at two window sizes for the build's artifacts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launch } from './browsers.mjs';
import { makeCases, makeInput, nativeResults, sha256 } from './cases.mjs';
import { serve } from './server.mjs';
import { studioApply } from './studio.mjs';

const NAME = process.env.KEZ_BROWSER;
const { engine } = await import(pathToFileURL(`${process.env.KEZ_PACKAGE}/index.js`).href);
const FRAMES = 12000;
const input = makeInput(FRAMES);

let server;
let browser;
let page;
const problems = [];  // console errors, page errors, requests outside the folder

// A tab on the page, every problem it shows recorded.
async function openPage() {
  const tab = await browser.newPage();
  tab.setDefaultTimeout(30000);
  tab.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  tab.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  tab.on('request', (r) => {
    const url = r.url();
    if (!url.startsWith(server.base) && !url.startsWith('blob:') && !url.startsWith('data:'))
      problems.push(`request outside the folder: ${url}`);
  });
  return tab;
}

before(async () => {
  server = await serve(process.env.KEZ_PAGE);
  server.extra.set('input.f32', new Uint8Array(input.buffer));
  browser = await launch(NAME);
  page = await openPage();
  // The download's bytes, kept where the test can read them; the file itself
  // is not saved (a browser's download panel would take the keyboard).
  await page.evaluateOnNewDocument(() => {
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => { window.lastDownload = blob; return make(blob); };
    document.addEventListener('click', (e) => { if (e.target.matches('a[download]')) e.preventDefault(); }, true);
  });
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(`${server.base}index.html`);
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Ready'));
}, { timeout: 90000 });

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
}, { timeout: 30000 });

// Renders the cases in OfflineAudioContexts through the worklet: each
// output's SHA-256. A case's `changes` are sent while the context is
// suspended at their frames; its `extra` settings too, but they are left out
// of the native case: equal to the last value given, they must not be given.
// With each sent setting, the processor's report of where it was given.
// Chromium keeps every context's worklet, and its module instance, until the
// tab closes, and only so many instances at once: a tab of its own for every
// few dozen contexts.
async function renderInPage(cases) {
  const results = {};
  for (let at = 0; at < cases.length; at += 30) {
    const tab = await openPage();
    await tab.goto(`${server.base}index.html`);
    Object.assign(results, await renderInTab(tab, cases.slice(at, at + 30)));
    await tab.close();
  }
  return results;
}

function renderInTab(tab, cases) {
  return tab.evaluate(async (cases) => {
    const { createChainNode } = await import('./kezdsp/index.js');
    const input = new Float32Array(await (await fetch('_test/input.f32')).arrayBuffer());
    const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
    const results = {};
    for (const c of cases) {
      const context = new OfflineAudioContext(c.channels, c.frames, c.rate);
      const buffer = context.createBuffer(c.channels, c.frames, c.rate);
      for (let ch = 0; ch < c.channels; ++ch) {
        const data = new Float32Array(c.frames);
        for (let i = 0; i < c.frames; ++i) data[i] = input[2 * i + ch];
        buffer.copyToChannel(data, ch);
      }
      const source = new AudioBufferSourceNode(context, { buffer });
      const live = await createChainNode(context, c.stages, { channels: c.channels });
      source.connect(live.node);
      live.connect(context.destination);
      const changes = [...c.changes, ...(c.extra ?? [])];
      const sent = [];
      for (const frame of [...new Set(changes.map((x) => x.frame))]) {
        context.suspend(frame / c.rate).then(async () => {
          for (const x of changes.filter((y) => y.frame === frame))
            sent.push({ ...x, id: (await live.set(x.stage, x.param, x.value)).id });
          await context.resume();
        });
      }
      source.start(0);
      const rendered = await context.startRendering();
      // The processor's reports come before its answer to a later message.
      await live.send({ type: 'sync' });
      const out = new Float32Array(c.frames * c.channels);
      for (let ch = 0; ch < c.channels; ++ch) {
        const d = rendered.getChannelData(ch);
        for (let i = 0; i < c.frames; ++i) out[i * c.channels + ch] = d[i];
      }
      results[c.id] = { digest: hex(await crypto.subtle.digest('SHA-256', out.buffer)),
        reports: sent.map((x) => ({ ...x, ...live.applied.get(x.id) })) };
    }
    return results;
  }, cases);
}

test('every effect in every layout through the worklet equals the native engine', { timeout: 240000 }, async () => {
  // The edit cases that need the whole signal run on whole buffers alone (digest.test.mjs).
  const cases = makeCases(engine, FRAMES).filter((c) => c.changes.length === 0 && !c.whole);
  const native = nativeResults(cases, input);
  const results = await renderInPage(cases);
  const wrong = cases.filter((c) => results[c.id].digest !== sha256(native[c.id].f32)).map((c) => c.id);
  assert.deepEqual(wrong, [], `${wrong.length} of ${cases.length} differ`);
});

test('the worklet refuses an edit stage that needs the whole signal, saying so', { timeout: 60000 }, async () => {
  const tab = await openPage();
  await tab.goto(`${server.base}index.html`);
  const refusals = await tab.evaluate(async () => {
    const { createChainNode } = await import('./kezdsp/index.js');
    const out = [];
    for (const stage of [{ edit: 'trim', start: 0.1 }, { edit: 'fade', fadeIn: 0, fadeOut: 1 }, { edit: 'norm' }]) {
      try {
        await createChainNode(new OfflineAudioContext(2, 128, 48000), [stage]);
        out.push('made');
      } catch (e) {
        out.push(String(e.message));
      }
    }
    return out;
  });
  await tab.close();
  assert.equal(refusals.length, 3);
  for (const r of refusals) assert.match(r, /needs the whole signal/);
});

const phaserChorus = [{ effect: 'phaser', layout: 'stereo', params: {} },
  { effect: 'chorus', layout: 'dual', params: { depth: 25 } }];

// Firefox has no OfflineAudioContext.suspend, and a setting sent while its
// context renders lands where the timing puts it: the exact placing is
// tested in Chromium.
test('a change while playing takes effect at the block it was sent before; an unchanged value is not given again',
  { timeout: 60000, skip: NAME === 'firefox' && 'Firefox has no OfflineAudioContext.suspend' }, async () => {
    const base = { rate: 48000, channels: 2, frames: FRAMES, stages: phaserChorus };
    const changed = { ...base, id: 'changed', changes: [{ frame: 1024, stage: 0, param: 'rate', value: 0.5 },
      { frame: 4096, stage: 1, param: 'depth', value: 40 }, { frame: 4096, stage: 0, param: 'feedback', value: 0.3 }] };
    // The same values again, and the defaults and first settings as they are: none may reach the effects.
    const resent = { ...changed, id: 'resent', extra: [{ frame: 2048, stage: 0, param: 'rate', value: 0.5 },
      { frame: 512, stage: 0, param: 'mix', value: engine.effect('phaser').params.find((p) => p.symbol === 'mix').default },
      { frame: 512, stage: 1, param: 'Chorus Depth', value: 25 }, { frame: 8192, stage: 1, param: 'depth', value: 40 }] };
    const later = { ...base, id: 'later', changes: changed.changes.map((x) => ({ ...x, frame: x.frame + 128 })) };
    const native = nativeResults([changed, later], input);
    const results = await renderInPage([changed, resent, later]);
    const where = (r) => r.reports.map((x) => `${x.frame} ${x.param} ${x.given ? 'given' : 'not given'}`).sort();
    assert.deepEqual(where(results.changed), ['1024 rate given', '4096 depth given', '4096 feedback given']);
    assert.deepEqual(where(results.resent), ['1024 rate given', '2048 rate not given', '4096 depth given',
      '4096 feedback given', '512 Chorus Depth not given', '512 mix not given', '8192 depth not given']);
    assert.equal(results.changed.digest, sha256(native.changed.f32), 'changed at the block it was sent before');
    assert.equal(results.resent.digest, sha256(native.changed.f32), 'values equal to the last ones given change nothing');
    assert.equal(results.later.digest, sha256(native.later.f32));
    assert.notEqual(sha256(native.changed.f32), sha256(native.later.f32), 'one block later is another result');
  });

// Headless Firefox starts an AudioContext only when its sound output opens,
// which here it does now and then: the live test is Chromium's.
test('a change while a context plays takes effect at the next block; an unchanged value is not given again',
  { timeout: 90000, skip: NAME === 'firefox' && 'headless Firefox does not start an AudioContext reliably without a sound device' },
  async () => {
    // A live AudioContext: the source starts at a whole second, a recorder
    // keeps the chain's output from there, settings are sent while it plays.
    const frames = 2 * 48000;
    const liveInput = makeInput(frames);
    server.extra.set('live.f32', new Uint8Array(liveInput.buffer));
    server.extra.set('recorder.js', readFileSync(new URL('./recorder.js', import.meta.url)));
    const stages = [{ effect: 'phaser', layout: 'stereo', params: {} }, { effect: 'chorus', layout: 'dual', params: { depth: 25 } }];
    const sends = [{ stage: 0, param: 'rate', value: 0.5 }, { stage: 1, param: 'depth', value: 25 },
      { stage: 1, param: 'depth', value: 40 }, { stage: 0, param: 'rate', value: 0.5 }];
    const tab = await openPage();
    await tab.goto(`${server.base}index.html`);
    const r = await tab.evaluate(async (stages, sends, frames) => {
      const { createChainNode } = await import('./kezdsp/index.js');
      const input = new Float32Array(await (await fetch('_test/live.f32')).arrayBuffer());
      const context = new AudioContext({ sampleRate: 48000 });
      await context.audioWorklet.addModule('_test/recorder.js');
      const live = await createChainNode(context, stages, { channels: 2 });
      const buffer = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: 48000 });
      for (let c = 0; c < 2; ++c) buffer.copyToChannel(Float32Array.from({ length: frames }, (_, i) => input[2 * i + c]), c);
      await context.resume();
      const second = Math.ceil(context.currentTime) + 1;
      const from = second * 48000;
      const recorder = new AudioWorkletNode(context, 'kez-recorder', { numberOfInputs: 1, numberOfOutputs: 1,
        outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit', processorOptions: { from, frames, channels: 2 } });
      const recorded = new Promise((resolve) => { recorder.port.onmessage = ({ data }) => resolve(data); });
      const source = new AudioBufferSourceNode(context, { buffer });
      source.connect(live.node);
      live.connect(recorder);
      recorder.connect(context.destination);
      source.start(second);
      const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      for (let i = 0; i < 1000 && context.currentTime < second + 0.1; ++i) await sleep(10);
      const acks = [];
      for (const x of sends) {
        acks.push({ ...x, ...(await live.set(x.stage, x.param, x.value)) });
        await sleep(150);
      }
      const { data, continuous } = await recorded;
      await live.send({ type: 'sync' });
      await context.close();
      const out = new Float32Array(2 * frames);
      for (let i = 0; i < frames; ++i) for (let c = 0; c < 2; ++c) out[2 * i + c] = data[c][i];
      const hex = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', out.buffer)),
        (b) => b.toString(16).padStart(2, '0')).join('');
      return { digest: hex, from, started: live.startedAt, continuous,
        reports: acks.map((a) => ({ ...a, applied: live.applied.get(a.id) })) };
    }, stages, sends, frames);
    await tab.close();

    assert.ok(r.continuous, 'the recorder saw every block one after the other');
    assert.deepEqual(r.reports.map((x) => x.applied.given), [true, false, true, false]);
    for (const x of r.reports) {
      assert.ok(x.applied.frame - x.frame === 0 || x.applied.frame - x.frame === 128,
        `taken at frame ${x.frame}, given at ${x.applied.frame}: the next block`);
      assert.ok(x.applied.frame > r.from && x.applied.frame < r.from + frames, 'while the source played');
    }
    // The native engine from the chain's first block: silence until the source starts.
    const lead = r.from - r.started;
    const padded = new Float32Array(2 * (lead + frames));
    padded.set(liveInput, 2 * lead);
    const c = { id: 'live', rate: 48000, channels: 2, frames: lead + frames, stages,
      changes: r.reports.filter((x) => x.applied.given)
        .map((x) => ({ frame: x.applied.frame - r.started, stage: x.stage, param: x.param, value: x.value })) };
    const native = nativeResults([c], padded).live.f32;
    assert.equal(r.digest, sha256(native.subarray(8 * lead)));
  });

// The page driven as a person would: the built-in voice, three effects, a few
// settings typed into the number fields.
async function setNumber(stage, symbol, value) {
  const selector = `#s${stage}-${symbol} ~ input[type=number]`;
  await page.$eval(selector, (el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event('change'));
  }, value);
}

test('the download equals kezfx apply in studio mode with the same settings, for the voice and a chosen file', { timeout: 120000 }, async () => {
  await page.click('#voice');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('is ready'));
  for (const e of ['highpass', 'chorus', 'mono-delay']) {
    await page.select('#effect', e);
    await page.click('#add');
  }
  await setNumber(0, 'cutoff', 80);
  await setNumber(1, 'depth', 30);
  await setNumber(1, 'feedback', -0.25);
  await setNumber(2, 'time', 150);
  const dir = mkdtempSync(join(tmpdir(), 'kez-download-'));
  try {
    for (const [encoding, tail] of [['16', 1], ['24', 0.5], ['float', 0]]) {
      await page.select('#encoding', encoding);
      await page.$eval('#tail', (el, t) => { el.value = String(t); el.dispatchEvent(new Event('input')); }, tail);
      await page.evaluate(() => { window.lastDownload = null; });
      await page.click('#download');
      await page.waitForFunction(() => window.lastDownload !== null);
      const bytes = Buffer.from(await page.evaluate(async () =>
        Array.from(new Uint8Array(await window.lastDownload.arrayBuffer()))));
      const words = (await page.$eval('#command', (el) => el.textContent)).split(' ');
      assert.deepEqual(words.slice(0, 4), ['kezfx', 'apply', 'IN.wav', 'OUT.wav']);
      const out = join(dir, `out-${encoding}.wav`);
      studioApply([join(process.env.KEZ_PAGE, 'voice.wav'), out, ...words.slice(4)]);
      const expected = readFileSync(out);
      assert.equal(bytes.length, expected.length, `-e ${encoding}: size`);
      const at = bytes.findIndex((b, i) => b !== expected[i]);
      assert.equal(at, -1, `-e ${encoding}: the first byte that differs (${words.join(' ')})`);
    }
    // A file chosen from the disk: mono, 24-bit, 44.1 kHz, read exactly as kezfx reads it.
    const mono = join(dir, 'mono24.wav');
    execFileSync('sox', ['-n', '-r', '44100', '-c', '1', '-b', '24', mono, 'synth', '1.5', 'pluck', 'C3', 'gain', '-2'],
      { timeout: 30000 });
    const input = await page.$('#file');
    await input.uploadFile(mono);
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('mono24.wav is ready'));
    assert.match(await page.$eval('#sound-info', (el) => el.textContent), /mono, 44100 Hz/);
    await page.select('#encoding', '24');
    await page.evaluate(() => { window.lastDownload = null; });
    await page.click('#download');
    await page.waitForFunction(() => window.lastDownload !== null);
    const bytes = Buffer.from(await page.evaluate(async () => Array.from(new Uint8Array(await window.lastDownload.arrayBuffer()))));
    const words = (await page.$eval('#command', (el) => el.textContent)).split(' ');
    studioApply([mono, join(dir, 'mono-out.wav'), ...words.slice(4)]);
    assert.ok(bytes.equals(readFileSync(join(dir, 'mono-out.wav'))), `mono 24-bit: ${words.join(' ')}`);
    // Another type is left to the browser's decoder, which resamples it to 48 kHz.
    const flac = join(dir, 'tone.flac');
    execFileSync('sox', ['-n', '-r', '32000', '-c', '2', '-b', '16', flac, 'synth', '0.5', 'sine', '440'], { timeout: 30000 });
    await input.uploadFile(flac);
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('tone.flac is ready'));
    assert.match(await page.$eval('#sound-info', (el) => el.textContent), /stereo, 48000 Hz, 0.50 s \(decoded by the browser/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('every control has a name and is reached by Tab; the chain is built and worked by keys alone', { timeout: 60000 }, async () => {
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('button, input, select')]
    .filter((el) => {
      const labelled = (el.labels && [...el.labels].some((l) => l.textContent.trim())) ||
        el.getAttribute('aria-label') || (el.tagName === 'BUTTON' && el.textContent.trim());
      return !labelled;
    }).map((el) => el.outerHTML));
  assert.deepEqual(unnamed, []);

  // Tab from the top reaches every enabled control, one per press (not
  // further: past the last, focus would leave for the browser's own window).
  const reached = await page.evaluate(() => {
    const all = [...document.querySelectorAll('button, input, select')].filter((el) => !el.disabled);
    all.forEach((el, i) => { el.dataset.k = String(i); });
    all[0].focus();
    return all.length;
  });
  const seen = new Set(['0']);
  for (let i = 1; i < reached; ++i) {
    await page.keyboard.press('Tab');
    const k = await page.evaluate(() => document.activeElement?.dataset.k ?? null);
    if (k !== null) seen.add(k);
  }
  const missed = await page.evaluate((seen) => [...document.querySelectorAll('[data-k]')]
    .filter((el) => !seen.includes(el.dataset.k)).map((el) => el.outerHTML.slice(0, 80)), [...seen]);
  assert.deepEqual(missed, [], `Tab reached ${seen.size} of ${reached} controls`);

  // Add a ring modulator with the keyboard: the effect list, Add, then its first control.
  const stagesBefore = await page.$$eval('.stage', (s) => s.length);
  await page.focus('#effect');
  await page.keyboard.type('Ring');
  assert.equal(await page.$eval('#effect', (el) => el.value), 'ring-modulator');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'add');
  await page.keyboard.press('Enter');
  assert.equal(await page.$$eval('.stage', (s) => s.length), stagesBefore + 1);
  const stage = stagesBefore;
  const slider = `#s${stage}-frequency`;
  const before = await page.$eval(`${slider} ~ input[type=number]`, (el) => el.value);
  const summary = await page.$eval('#response-summary', (el) => el.textContent);
  await page.focus(slider);
  for (let i = 0; i < 40; ++i) await page.keyboard.press('ArrowRight');
  await page.waitForFunction((s) => document.getElementById('response-summary').textContent !== s, {}, summary);
  assert.notEqual(await page.$eval(`${slider} ~ input[type=number]`, (el) => el.value), before);
  await page.focus('#dry');
  await page.keyboard.press('Space');
  assert.equal(await page.$eval('#dry', (el) => el.getAttribute('aria-pressed')), 'true');
  await page.keyboard.press('Space');
  // Remove it again by its button.
  await page.focus(`li.stage:nth-child(${stage + 1}) button[aria-label^="Remove"]`);
  await page.keyboard.press('Enter');
  assert.equal(await page.$$eval('.stage', (s) => s.length), stagesBefore);
});

test('screenshots at two window sizes', { timeout: 60000 }, async () => {
  const dir = join(process.env.KEZ_ARTIFACTS, 'screenshots');
  mkdirSync(dir, { recursive: true });
  for (const [width, height] of [[1280, 900], [390, 844]]) {
    await page.setViewport({ width, height });
    await new Promise((resolve) => setTimeout(resolve, 300));
    await page.screenshot({ path: join(dir, `page-${NAME}-${width}x${height}.png`), fullPage: true });
  }
});

test('no request left the page\'s folder and nothing was logged as an error', () => {
  assert.ok(server.requests.length > 5);
  assert.deepEqual(problems, []);
});
