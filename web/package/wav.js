// A WAV file's bytes, laid out as libsndfile writes them for kezfx (WAV,
// 16-bit or 24-bit PCM, or 32-bit float with its fact chunk and a PEAK chunk
// whose time is 0), so that a render here and `kezfx apply` of the same
// samples give the same file.

// values: interleaved samples of the encoding (Int16Array for '16', Int32Array
// of 24-bit values for '24', Float32Array for 'float').
export function encodeWav(values, { sampleRate, channels, encoding }) {
  const bytesPerValue = encoding === '16' ? 2 : encoding === '24' ? 3 : 4;
  const isFloat = encoding === 'float';
  const frames = values.length / channels;
  const dataBytes = values.length * bytesPerValue;
  const pad = dataBytes & 1;
  const extra = isFloat ? 12 + 16 + 8 * channels : 0;  // fact, PEAK
  const total = 44 + extra + dataBytes + pad;
  const bytes = new Uint8Array(total);
  const view = new DataView(bytes.buffer);
  let at = 0;
  const tag = (s) => { for (let i = 0; i < 4; ++i) bytes[at++] = s.charCodeAt(i); };
  const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
  const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
  tag('RIFF');
  u32(total - 8);
  tag('WAVE');
  tag('fmt ');
  u32(16);
  u16(isFloat ? 3 : 1);
  u16(channels);
  u32(sampleRate);
  u32(sampleRate * channels * bytesPerValue);
  u16(channels * bytesPerValue);
  u16(bytesPerValue * 8);
  if (isFloat) {
    tag('fact');
    u32(4);
    u32(frames);
    tag('PEAK');
    u32(8 + 8 * channels);
    u32(1);  // version
    u32(0);  // time
    for (let c = 0; c < channels; ++c) {
      // The first frame of the largest magnitude.
      let peak = 0;
      let where = 0;
      for (let i = 0; i < frames; ++i) {
        const m = Math.abs(values[i * channels + c]);
        if (m > peak) {
          peak = m;
          where = i;
        }
      }
      view.setFloat32(at, peak, true);
      at += 4;
      u32(where);
    }
  }
  tag('data');
  u32(dataBytes);
  if (encoding === '16') {
    for (let i = 0; i < values.length; ++i, at += 2) view.setInt16(at, values[i], true);
  } else if (encoding === '24') {
    for (let i = 0; i < values.length; ++i) {
      const v = values[i];
      bytes[at++] = v & 0xff;
      bytes[at++] = (v >> 8) & 0xff;
      bytes[at++] = (v >> 16) & 0xff;
    }
  } else {
    for (let i = 0; i < values.length; ++i, at += 4) view.setFloat32(at, values[i], true);
  }
  return bytes;
}

// The rate, channels and encoding of a WAV file's fmt chunk, or null: how a
// page knows at which rate to decode a file without resampling it.
export function wavFormat(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true);
    if (tag(at) === 'fmt ' && at + 24 <= bytes.length)
      return { channels: view.getUint16(at + 10, true), sampleRate: view.getUint32(at + 12, true),
        bits: view.getUint16(at + 22, true) };
    at += 8 + size + (size & 1);
  }
  return null;
}
