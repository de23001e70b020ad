// kezfx demo with the page (KEZFX_WEB_PAGE): its folder served on its own,
// the live page there loads the engine and the built-in voice, and builds a
// chain, with nothing logged as an error.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { launch } from './browsers.mjs';
import { serve } from './server.mjs';

test('the demo folder holds the live page, which runs served from it', { timeout: 120000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kez-demo-'));
  const demo = join(dir, 'demo');
  const server = { close: async () => {} };
  let browser;
  try {
    execFileSync(join(process.env.KEZ_NATIVE_BUILD, 'bin', 'kezfx'), ['demo', '-o', demo, '--seconds', '2'],
      { env: { ...process.env, KEZFX_WEB_PAGE: process.env.KEZ_PAGE }, stdio: ['ignore', 'ignore', 'pipe'], timeout: 60000 });
    assert.ok(existsSync(join(demo, 'live', 'index.html')));
    Object.assign(server, await serve(demo));
    browser = await launch('chromium');
    const page = await browser.newPage();
    page.setDefaultTimeout(30000);
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(e.message));
    const index = await (await fetch(`${server.base}index.html`)).text();
    assert.match(index, /href="live\/index.html"/);
    await page.goto(`${server.base}live/index.html`);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Ready'));
    await page.click('#voice');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('is ready'));
    await page.select('#effect', 'phaser');
    await page.click('#add');
    assert.match(await page.$eval('#command', (el) => el.textContent), / phaser$/);
    assert.deepEqual(problems, []);
  } finally {
    if (browser) await browser.close();
    await server.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
