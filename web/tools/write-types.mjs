// Writes the package's TypeScript declarations (index.d.ts) from the
// catalogue the built module gives: the effects' short names, their
// parameters' symbols and registered names, units, ranges and defaults come
// from the engine's tables, never from a copy kept here.
//
//   node write-types.mjs PACKAGE_DIR OUTPUT
import { writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [packageDir, output] = process.argv.slice(2);
const { effects } = await import(pathToFileURL(`${packageDir}/index.js`).href);

const quote = (s) => JSON.stringify(s);
const shortest = (v) => String(Number(v.toPrecision(7)));
const bound = (p) =>
  p.upperBound === 'fixed' ? shortest(p.upper)
  : p.upperBound === 'half-rate' ? 'half the rate' : 'half the rate less 1 Hz';
const unit = (p) => (p.unitWords && p.unitWords !== p.unit ? ` (${p.unitWords})` : '');
const comment = (lines, indent) =>
  `${indent}/**\n${lines.map((l) => `${indent} * ${l.replaceAll('*/', '* /')}`).join('\n')}\n${indent} */\n`;

const stages = effects.filter((e) => e.layouts.length > 0);
let params = '';
for (const e of stages) {
  params += comment([`${e.name}: ${e.layouts.join(', ')}.`, ...(e.note ? [e.note] : [])], '  ');
  params += `  ${quote(e.shortName)}: {\n`;
  for (const p of e.params) {
    const what = p.toggle
      ? `a switch: off at 0, on otherwise; default ${shortest(p.default)}`
      : `${shortest(p.lower)} to ${bound(p)}${unit(p)}; default ${shortest(p.default)}`;
    params += comment([`${p.name}${p.unit ? `, ${p.unit}` : ''}: ${what}.`], '    ');
    params += `    ${quote(p.symbol)}?: number | string;\n`;
    params += comment([`The same as \`${p.symbol}\`.`], '    ');
    params += `    ${quote(p.name)}?: number | string;\n`;
  }
  params += '  };\n';
}
const effectNames = stages.map((e) => quote(e.shortName)).join(' | ');
const providerNames = stages.map((e) => `  ${quote(e.name)}: ${quote(e.shortName)};`).join('\n');

writeFileSync(output, `// Written by tools/write-types.mjs from the engine's own tables.
/// <reference lib="dom" />

export type Layout = 'default' | 'mono' | 'stereo' | 'dual';
export type Encoding = '16' | '24' | 'float';

/** The effects a chain can run, by short name. */
export type EffectName = ${effectNames};
/** Provider names, which name the same effects. */
export interface ProviderNames {
${providerNames}
}

/** Each effect's parameters, by symbol or by registered name, in their units. */
export interface EffectParameters {
${params}}

/** A parameter of the effect (of any effect, by default). */
export type ParameterName<E extends EffectName = EffectName> = E extends EffectName ? keyof EffectParameters[E] & string : never;

export type Stage =
  | EffectName
  | keyof ProviderNames
  | { [E in EffectName]: { effect: E | { [P in keyof ProviderNames]: ProviderNames[P] extends E ? P : never }[keyof ProviderNames]; layout?: Layout; params?: EffectParameters[E] } }[EffectName]
  | EditStage;

export type FadeShape = 'linear' | 'quarter-sine' | 'half-sine' | 'logarithmic' | 'parabola';
/** A remix's output channel: an input channel, or their mean ([1, 2] or '1,2'). */
export type RemixOutput = 1 | 2 | [1, 2] | [2, 1] | '1,2' | '2,1';

/**
 * An edit stage, as kezfx's chain words have them (times in seconds). A
 * trim, a pad, a norm without its peak, a fade-out and a change of channels
 * need the whole signal: a chain with one runs each process() call as a
 * whole signal from a fresh start, and a live chain refuses it.
 */
export type EditStage =
  | { edit: 'gain'; db: number }
  | { edit: 'norm'; db?: number; peak?: number }
  | { edit: 'trim'; start: number; length?: number | null }
  | { edit: 'pad'; start: number; end?: number }
  | { edit: 'fade'; fadeIn: number; fadeOut?: number; shape?: FadeShape }
  | { edit: 'channels'; channels: 1 | 2 }
  | { edit: 'remix'; outputs: [RemixOutput] | [RemixOutput, RemixOutput] };

export type EditName = EditStage['edit'];

export interface ParamInfo {
  readonly index: number;
  readonly name: string;
  readonly symbol: string;
  readonly token: number;
  readonly default: number;
  readonly lower: number;
  /** Null where the bound follows the rate: see Engine.upperAt. */
  readonly upper: number | null;
  readonly upperBound: 'fixed' | 'half-rate' | 'half-rate-less-one';
  readonly unit: string;
  readonly unitWords: string;
  readonly toggle: boolean;
}

export interface EffectInfo {
  readonly index: number;
  readonly name: string;
  readonly shortName: string;
  readonly note: string | null;
  /** Empty for the interpolator, which is no chain stage. */
  readonly layouts: readonly Exclude<Layout, 'default'>[];
  readonly params: readonly ParamInfo[];
}

export type StageInfo =
  | {
      readonly effect: EffectInfo;
      readonly layout: Exclude<Layout, 'default'>;
      readonly passesUnchanged: boolean;
    }
  | {
      /** An edit stage: it has no effect and no parameters. */
      readonly edit: EditName;
      readonly passesUnchanged: boolean;
    };

export interface ChainOptions {
  sampleRate?: number;
  channels?: 1 | 2;
}

export declare class EngineError extends Error {}

export declare class Chain {
  readonly sampleRate: number;
  readonly channels: number;
  /** The output's channels: the last remix's, or the input's. */
  readonly outputChannels: number;
  /** Whether an edit stage needs the whole signal (process runs each call from a fresh start). */
  readonly needsWholeSignal: boolean;
  readonly stages: StageInfo[];
  /** The settings given, in the order of their last calls. */
  readonly parameters: { stage: number; param: string; value: number }[];
  /** Gives a stage's effect a value; returns the value it stored (clamped, or snapped). */
  set(stage: number, param: ParameterName, value: number | string): number;
  get(stage: number, param: ParameterName): number;
  /**
   * One Float32Array per channel; a rate or channel count other than the
   * chain's reopens it. With an edit stage that needs the whole signal,
   * each call is one from a fresh start, its result in the frames and
   * channels the stages make.
   */
  process(inputs: Float32Array[], sampleRate?: number): Float32Array[];
  processInPlace(buffers: Float32Array[]): Float32Array[];
  /** The last stage's values kept exact (full scale 1). */
  processExact(inputs: ArrayLike<number>[]): Float64Array[];
  reset(): void;
  clone(sampleRate?: number, channels?: number): Chain;
  /** The input through a fresh chain with these settings, and \`tail\` seconds more: WAV bytes. */
  renderWav(inputs: Float32Array[], sampleRate: number, options?: { encoding?: Encoding; tail?: number }): Uint8Array;
  destroy(): void;
}

export declare class Engine {
  constructor(wasmModule: WebAssembly.Module);
  readonly version: number;
  readonly effects: readonly EffectInfo[];
  effect(name: EffectName | keyof ProviderNames | string): EffectInfo;
  upperAt(effect: EffectInfo | string, param: ParamInfo | string, sampleRate: number): number;
  createChain(stages?: Stage[], options?: ChainOptions): Chain;
}

export declare const LAYOUTS: readonly Layout[];
export declare const wasmModule: WebAssembly.Module;
export declare const engine: Engine;
export declare const effects: readonly EffectInfo[];
export declare function createChain(stages?: Stage[], options?: ChainOptions): Chain;

export declare const workletUrl: URL;
/** Where a setting reached the effect: the first frame of that block, or not given (unchanged). */
export interface AppliedReport { id: number; frame: number; given: boolean }
export declare class ChainNode {
  readonly node: AudioWorkletNode;
  readonly ready: Promise<unknown>;
  /** Each setting's report from the processor, by the id its set() resolved with. */
  readonly applied: Map<number, AppliedReport>;
  onapplied: ((report: AppliedReport) => void) | null;
  /** The context's frame of the chain's first block, once it has run one. */
  readonly startedAt: number | null;
  /** What the processor could not do; console.error by default. */
  onerror: (message: string) => void;
  set(stage: number, param: ParameterName, value: number): Promise<{ id: number; frame: number }>;
  setDry(dry: boolean): Promise<unknown>;
  setStages(stages: Stage[]): Promise<unknown>;
  reset(): Promise<unknown>;
  connect(destination: AudioNode, output?: number, input?: number): AudioNode;
  disconnect(): void;
}
export declare function createChainNode(context: BaseAudioContext, stages?: Stage[], options?: { channels?: 1 | 2 }): Promise<ChainNode>;

export declare function encodeWav(values: Int16Array | Int32Array | Float32Array, format: { sampleRate: number; channels: number; encoding: Encoding }): Uint8Array;
/** A PCM or float WAV file's samples as libsndfile reads them (exactly); null for another file. */
export declare function decodeWav(bytes: Uint8Array): { sampleRate: number; channels: Float32Array[] } | null;
`);
