// Debian's Chromium and Firefox ESR, headless, driven by puppeteer-core (from
// the build's own npm folder).
import { createRequire } from 'node:module';

const require = createRequire(`${process.env.KEZ_NPM}/node_modules/`);
const puppeteer = require('puppeteer-core');

export const BROWSERS = {
  chromium: { browser: 'chrome', executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu'] },
  firefox: { browser: 'firefox', executablePath: '/usr/bin/firefox-esr',
    extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 } },
};

export function launch(name, extraArgs = []) {
  const { browser, executablePath, args = [], extraPrefsFirefox } = BROWSERS[name];
  return puppeteer.launch({ browser, executablePath, args: [...args, ...extraArgs], extraPrefsFirefox, headless: true,
    timeout: 60000,
    protocolTimeout: 120000 });
}
