// The npm package as a user gets it: packed by `npm pack`, installed from the
// tarball into a scratch project, its README's example run there and its
// output compared with what the README says it prints, and its types checked
// by tsc (a chain typed right compiles; a misspelt effect or parameter does not).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

const packageDir = process.env.KEZ_PACKAGE;
const scratch = mkdtempSync(join(tmpdir(), 'kez-npm-'));
function run(program, args, options = {}) {
  try {
    return execFileSync(program, args, { cwd: scratch, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 90000,
      ...options });
  } catch (e) {
    throw new Error(`${program} ${args.join(' ')}:\n${e.stdout}${e.stderr}`);
  }
}

before(() => {
  run('npm', ['pack', '--pack-destination', scratch, '--loglevel=error'], { cwd: packageDir });
  writeFileSync(join(scratch, 'package.json'), JSON.stringify({ name: 'scratch', private: true, type: 'module' }));
  const tarball = readdirSync(scratch).find((f) => f.endsWith('.tgz'));
  run('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', `./${tarball}`]);
}, { timeout: 120000 });
after(() => rmSync(scratch, { recursive: true, force: true }));

const readme = readFileSync(join(packageDir, 'README.md'), 'utf8');
const block = (marker, fence) => readme.split(`<!-- ${marker} -->`)[1].split(fence)[1].split('```')[0];

test('the tarball holds the module, its JavaScript and its types, and no more', { timeout: 30000 }, () => {
  const [listing] = JSON.parse(run('npm', ['pack', '--dry-run', '--json', '--loglevel=error'], { cwd: packageDir }));
  assert.deepEqual(listing.files.map((f) => f.path).sort(), ['README.md', 'engine.js', 'index.d.ts', 'index.js',
    'kezengine.wasm', 'package.json', 'runtime.js', 'wav.js', 'worklet.js']);
});

test('the README\'s example runs from the installed package and prints what the README says', { timeout: 60000 }, () => {
  writeFileSync(join(scratch, 'example.mjs'), block('example: node', '```js'));
  const printed = run('node', ['example.mjs']).trim().split('\n');
  const said = readme.split('<!-- output: node -->')[1].split('\n\n')[0].trim().split('\n').map((l) => l.trim());
  assert.deepEqual(printed.slice(-said.length), said);
  assert.ok(printed.some((l) => l.startsWith('chorus: mix (wet), depth (ms)')));
});

test('the types take the tables\' names and refuse others', { timeout: 120000 }, () => {
  writeFileSync(join(scratch, 'check.ts'), `import { createChain, effects, type Stage } from 'kezdsp';
const stages: Stage[] = ['highpass', { effect: 'chorus', layout: 'dual', params: { depth: 30, 'Chorus Mix': 0.4 } },
  'Phaser Filter', { effect: 'Mono Delay Filter', params: { time: 120 } }];
const chain = createChain(stages, { sampleRate: 44100, channels: 2 });
const stored: number = chain.set(0, 'cutoff', 80);
const written: number = chain.set(0, 'cutoff', '1.2k');
const out: Float32Array[] = chain.process([new Float32Array(128), new Float32Array(128)], 44100);
const units: string[] = effects.map((e) => e.params.map((p) => p.unit).join());
// @ts-expect-error: no such effect
createChain(['chorsu']);
// @ts-expect-error: the chorus has no cutoff
createChain([{ effect: 'chorus', params: { cutoff: 1 } }]);
// @ts-expect-error: no effect has that parameter
chain.set(0, 'cutof', 80);
// @ts-expect-error: not a layout
createChain([{ effect: 'chorus', layout: 'quad' }]);
const edits: Stage[] = [{ edit: 'norm' }, { edit: 'trim', start: 0.1, length: 0.5 }, { edit: 'pad', start: 0.1, end: 0.2 },
  { edit: 'fade', fadeIn: 0.1, fadeOut: 0.2, shape: 'half-sine' }, { edit: 'channels', channels: 1 },
  { edit: 'remix', outputs: [2, [1, 2]] }, { edit: 'gain', db: -3 }];
const edited = createChain(edits);
const info = edited.stages[0];
const kind: string = 'edit' in info ? info.edit : info.effect.shortName;
const whole: boolean = edited.needsWholeSignal && edited.outputChannels === 1;
// @ts-expect-error: no such edit stage
createChain([{ edit: 'reverse' }]);
// @ts-expect-error: channels is 1 or 2
createChain([{ edit: 'channels', channels: 3 }]);
// @ts-expect-error: not a fade's shape
createChain([{ edit: 'fade', fadeIn: 1, shape: 'cosine' }]);
console.log(stored, written, out.length, units.length, kind, whole);
`);
  const tsc = join(process.env.KEZ_NPM, 'node_modules', 'typescript', 'bin', 'tsc');
  run('node', [tsc, '--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022',
    '--lib', 'es2022,dom', 'check.ts']);
});
