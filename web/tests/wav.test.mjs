// The package's WAV files against libsndfile's: the same samples and settings
// rendered by the package (renderWav) and by `kezfx apply` in studio mode
// (KEZ_STUDIO_APPLY) give the same bytes, in 16-bit, 24-bit and float, stereo
// and mono, with a tail and with an odd data size.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { readPcmWav, studioApply } from './studio.mjs';

const { createChain } = await import(pathToFileURL(`${process.env.KEZ_PACKAGE}/index.js`).href);
const dir = mkdtempSync(join(tmpdir(), 'kez-wav-'));
after(() => rmSync(dir, { recursive: true, force: true }));

const voice = join(process.env.KEZ_PAGE, 'voice.wav');
const mono24 = join(dir, 'mono24.wav');
execFileSync('sox', ['-n', '-r', '44100', '-c', '1', '-b', '24', mono24, 'synth', '22051s', 'sine', '300:3000', 'gain', '-3'],
  { timeout: 30000 });

const cases = [
  { input: voice, encoding: '16', tail: 0.5, words: ['highpass', 'cutoff=80', 'chorus', 'depth=30'] },
  { input: voice, encoding: '24', tail: 1, words: ['mono-delay', 'time=120.5', 'feedback=0.6', 'compressor'] },
  { input: voice, encoding: 'float', tail: 0.25, words: ['phaser', 'rate=0.5', 'autopan'] },
  { input: mono24, encoding: '24', tail: 0, words: ['shelvingeq', 'low_gain=6', 'ring-modulator', 'frequency=30'] },
  { input: mono24, encoding: 'float', tail: 0.1, words: ['flange'] },
];

for (const c of cases) {
  test(`${c.words.join(' ')} on ${c.input === voice ? 'the voice' : 'mono 24-bit'}, -e ${c.encoding}`, { timeout: 60000 }, () => {
    const { rate, channels } = readPcmWav(readFileSync(c.input));
    const stages = [];
    for (const w of c.words) {
      if (!w.includes('=')) stages.push({ effect: w, params: {} });
      else {
        const [name, value] = w.split('=');
        stages[stages.length - 1].params[name] = Number(value);
      }
    }
    const out = join(dir, 'out.wav');
    studioApply([c.input, out, '-e', c.encoding, '--tail', String(c.tail), ...c.words]);
    const expected = readFileSync(out);
    const chain = createChain(stages, { sampleRate: rate, channels: channels.length });
    const bytes = chain.renderWav(channels, rate, { encoding: c.encoding, tail: c.tail });
    chain.destroy();
    assert.equal(bytes.length, expected.length, 'file size');
    const at = bytes.findIndex((b, i) => b !== expected[i]);
    assert.equal(at, -1, `first differing byte at ${at}`);
  });
}
