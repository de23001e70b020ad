// The engine's WebAssembly module as the rest of the package uses it: an
// instance made synchronously from a compiled module (so that an
// AudioWorkletProcessor can make its own in its constructor), views of its
// memory that follow the memory when it grows, C strings, and the records
// of the C interface (kez/engine.h) at their offsets in the module's memory,
// which the module's build checks (wasm/layout.cpp).

export const layout = {
  effectInfo: { name: 0, shortName: 4, note: 8, layouts: 12, paramCount: 16 },
  paramInfo: {
    name: 0, symbol: 4, token: 8, defaultValue: 12, lower: 16, upper: 20, upperBound: 24,
    unitSymbol: 28, unitWords: 32, control: 36,
  },
  chainConfig: { bytes: 24, size: 0, mode: 4, rate: 8, channels: 16, allocator: 20 },
  stageInfo: { bytes: 12, effect: 0, layout: 4, passesUnchanged: 8 },
  converter: { bytes: 88, clipped: 16 },
  edit: { bytes: 72, size: 0, kind: 4, db: 8, times: 16, timeBytes: 16, shape: 48, channels: 52, sources: 56, peak: 64 },
};

const decoder = typeof TextDecoder === 'function' ? new TextDecoder() : null;

export class Runtime {
  constructor(wasmModule) {
    const imports = {
      env: {
        // The views below are made afresh at their next use.
        emscripten_notify_memory_growth: () => { this.buffer = null; },
      },
      wasi_snapshot_preview1: {
        proc_exit: (status) => { throw new Error(`kezdsp: the engine stopped (status ${status})`); },
      },
    };
    this.instance = new WebAssembly.Instance(wasmModule, imports);
    this.x = this.instance.exports;
    this.buffer = null;
    this.x._initialize();
  }

  views() {
    if (this.buffer !== this.x.memory.buffer) {
      this.buffer = this.x.memory.buffer;
      this.u8 = new Uint8Array(this.buffer);
      this.i16 = new Int16Array(this.buffer);
      this.i32 = new Int32Array(this.buffer);
      this.u32 = new Uint32Array(this.buffer);
      this.f32 = new Float32Array(this.buffer);
      this.f64 = new Float64Array(this.buffer);
    }
    return this;
  }

  // A block of the module's heap; 0 never: a refusal throws.
  alloc(bytes) {
    const p = this.x.malloc(Math.max(bytes, 1));
    if (p === 0) throw new Error(`kezdsp: no memory for ${bytes} bytes`);
    return p;
  }
  free(p) { this.x.free(p); }

  string(p) {
    if (p === 0) return null;
    const u8 = this.views().u8;
    let end = p;
    while (u8[end] !== 0) ++end;
    if (decoder) return decoder.decode(u8.subarray(p, end));
    // An AudioWorkletGlobalScope may have no TextDecoder: the tables are ASCII.
    let s = '';
    for (let i = p; i < end; ++i) s += String.fromCharCode(u8[i]);
    return s;
  }

  // A NUL-terminated copy of an ASCII string (the names of effects and
  // parameters) on the heap; the caller frees it.
  cString(text) {
    const s = String(text);
    const p = this.alloc(s.length + 1);
    const u8 = this.views().u8;
    for (let i = 0; i < s.length; ++i) {
      const c = s.charCodeAt(i);
      u8[p + i] = c < 128 ? c : 63;  // no name has other characters: '?' finds none
    }
    u8[p + s.length] = 0;
    return p;
  }

  // Calls f with C copies of the strings, freed afterwards.
  withStrings(strings, f) {
    const ps = strings.map((s) => this.cString(s));
    try {
      return f(...ps);
    } finally {
      for (const p of ps) this.free(p);
    }
  }
}
