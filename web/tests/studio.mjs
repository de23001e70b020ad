// What the download tests share: `kezfx apply` in studio mode, run as the
// build configures it (KEZ_STUDIO_APPLY: a program and its first words), and
// the samples of a 16- or 24-bit PCM WAV file as libsndfile and the browsers
// read them (exactly: v / 2^15, v / 2^23).
import { execFileSync } from 'node:child_process';

export function studioApply(args) {
  const [program, ...first] = process.env.KEZ_STUDIO_APPLY.split(' ');
  execFileSync(program, [...first, ...args], { stdio: ['ignore', 'inherit', 'inherit'], timeout: 60000 });
}

export function readPcmWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => bytes.toString('latin1', at, at + 4);
  let format;
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    if (tag(at) === 'fmt ')
      format = { channels: view.getUint16(at + 10, true), rate: view.getUint32(at + 12, true), bits: view.getUint16(at + 22, true) };
    if (tag(at) === 'data') {
      const step = format.bits / 8;
      const frames = Math.floor(size / (step * format.channels));
      const channels = Array.from({ length: format.channels }, () => new Float32Array(frames));
      for (let i = 0; i < frames; ++i)
        for (let c = 0; c < format.channels; ++c) {
          const p = at + 8 + (i * format.channels + c) * step;
          channels[c][i] = format.bits === 16 ? view.getInt16(p, true) / 32768
            : ((view.getUint8(p) | (view.getUint8(p + 1) << 8) | (view.getInt8(p + 2) << 16)) / 8388608);
        }
      return { rate: format.rate, channels };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}
