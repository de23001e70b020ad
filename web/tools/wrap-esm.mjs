// Makes a CommonJS file of one module.exports (fft.js) an ES module the page
// can import, unchanged inside.
//
//   node wrap-esm.mjs INPUT OUTPUT
import { readFileSync, writeFileSync } from 'node:fs';

const [input, output] = process.argv.slice(2);
writeFileSync(output, `// ${input.replace(/.*node_modules\//, '')}, from npm, as an ES module.\n` +
  `const module = { exports: {} };\n${readFileSync(input, 'utf8')}\nexport default module.exports;\n`);
