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

// The samples of a WAV file as libsndfile reads them as floats (integers
// scaled by a power of two, exactly: 16-bit v / 2^15, 24-bit v / 2^23, 8-bit
// (v - 128) / 2^7; floats as they are), one Float32Array per channel; null
// for a file that is not PCM or float WAV. The browsers' own decoders scale
// positive 16-bit values by 1 / 32767, which is why a page reads WAV here.
export function decodeWav(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (bytes.length < 12 || (tag(0) !== 'RIFF' && tag(0) !== 'RF64') || tag(8) !== 'WAVE') return null;
  let format = null;
  for (let at = 12; at + 8 <= bytes.length;) {
    let size = view.getUint32(at + 4, true);
    if (tag(at) === 'fmt ' && at + 24 <= bytes.length) {
      let code = view.getUint16(at + 8, true);
      if (code === 0xfffe && size >= 40) code = view.getUint16(at + 32, true);  // the extensible form's subformat
      format = { code, channels: view.getUint16(at + 10, true), sampleRate: view.getUint32(at + 12, true),
        bits: view.getUint16(at + 22, true) };
    } else if (tag(at) === 'data' && format) {
      const { code, channels, bits } = format;
      const step = bits / 8;
      const pcm = code === 1 && [8, 16, 24, 32].includes(bits);
      const float = code === 3 && (bits === 32 || bits === 64);
      if (!(pcm || float) || channels < 1) return null;
      if (size === 0xffffffff || at + 8 + size > bytes.length) size = bytes.length - at - 8;  // a stream's size
      const frames = Math.floor(size / (step * channels));
      const out = Array.from({ length: channels }, () => new Float32Array(frames));
      const read = pcm
        ? { 8: (p) => (view.getUint8(p) - 128) / 128, 16: (p) => view.getInt16(p, true) / 32768,
          24: (p) => (view.getUint8(p) | (view.getUint8(p + 1) << 8) | (view.getInt8(p + 2) << 16)) / 8388608,
          32: (p) => Math.fround(view.getInt32(p, true)) / 2147483648 }[bits]
        : bits === 32 ? (p) => view.getFloat32(p, true) : (p) => view.getFloat64(p, true);
      let p = at + 8;
      for (let i = 0; i < frames; ++i)
        for (let c = 0; c < channels; ++c, p += step) out[c][i] = read(p);
      return { sampleRate: format.sampleRate, channels: out };
    }
    at += 8 + size + (size & 1);
  }
  return null;
}
