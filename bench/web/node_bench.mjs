// The WebAssembly module's time per value in Node (engine_bench.mjs).
//
//   node node_bench.mjs PACKAGE_DIR [SECONDS]
import { pathToFileURL } from 'node:url';

import { timeEffects } from './engine_bench.mjs';

const [packageDir, seconds] = process.argv.slice(2);
const { engine } = await import(pathToFileURL(`${packageDir}/index.js`).href);
for (const line of timeEffects(engine, Number(seconds ?? 10))) console.log(line);
