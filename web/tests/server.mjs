// A static server on 127.0.0.1 for the browser tests: the page's folder under
// /page/, the tests' own files under /page/_test/ (inside the folder, as far
// as the page can tell), every request recorded.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.wav': 'audio/wav', '.json': 'application/json' };

export async function serve(pageDir, testDir) {
  const requests = [];
  const extra = new Map();  // path under /page/_test/ -> bytes
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    requests.push(path);
    let file = null;
    if (path.startsWith('/page/_test/') && extra.has(path.slice(12))) {
      res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
      return res.end(extra.get(path.slice(12)));
    }
    if (path.startsWith('/page/_test/') && testDir) file = join(testDir, normalize(path.slice(12)));
    else if (path.startsWith('/page/')) file = join(pageDir, normalize(path.slice(6) || 'index.html'));
    try {
      if (!file || !statSync(file).isFile()) throw new Error();
    } catch {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}/page/`;
  return { base, requests, extra, close: () => new Promise((resolve) => server.close(resolve)) };
}
