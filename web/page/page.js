// The live page: a sound (the built-in voice or a file), a chain of the
// engine's effects built from its catalogue, heard live through the
// AudioWorklet while the controls move, its measured frequency response,
// and the processed file rendered offline by the same engine.
import { createChainNode, decodeWav, engine } from './kezdsp/index.js';
import FFT from './fft.js';

const $ = (id) => document.getElementById(id);
const stageEffects = engine.effects.filter((e) => e.layouts.length > 0);

const state = {
  sound: null,   // { name, rate, channels: Float32Array[], buffer: AudioBuffer }
  stages: [],    // { effect, layout, values: { symbol: value given } }
  chain: null,   // the engine on this thread: stored values, the response
  context: null,
  live: null,    // the ChainNode
  source: null,  // the AudioBufferSourceNode while playing
  dry: false,
};

const status = (text) => { $('status').textContent = text; };

// The shortest decimal that is the float itself.
function shortest(v) {
  for (let p = 1; p <= 9; ++p) {
    const s = Number(v.toPrecision(p));
    if (Math.fround(s) === v) return String(s);
  }
  return String(v);
}

const rate = () => (state.sound ? state.sound.rate : 48000);
const channels = () => (state.sound ? state.sound.channels.length : 2);
const chainStages = () =>
  state.stages.map((s) => ({ effect: s.effect.shortName, layout: s.layout, params: { ...s.values } }));

// ---- the sound ------------------------------------------------------------

// A WAV file is read here, exactly as kezfx reads it; another type is left
// to the browser, at 48 kHz.
async function decode(bytes, name) {
  let sound = decodeWav(bytes);
  let how = '';
  if (!sound) {
    const context = new OfflineAudioContext(1, 1, 48000);
    const copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const buffer = await context.decodeAudioData(copy);
    sound = { sampleRate: buffer.sampleRate,
      channels: Array.from({ length: buffer.numberOfChannels }, (_, c) => Float32Array.from(buffer.getChannelData(c))),
    };
    how = ` (decoded by the browser at ${buffer.sampleRate} Hz)`;
  }
  const all = sound.channels.length;
  const channels = sound.channels.slice(0, 2);
  const frames = channels[0].length;
  const buffer = new AudioBuffer({ numberOfChannels: channels.length, length: Math.max(frames, 1),
    sampleRate: sound.sampleRate });
  channels.forEach((c, k) => buffer.copyToChannel(c, k));
  $('sound-info').textContent = `${name}: ${channels.length === 1 ? 'mono' : 'stereo'}, ` +
    `${sound.sampleRate} Hz, ${(frames / sound.sampleRate).toFixed(2)} s${how}` +
    (all > 2 ? `; the first two of its ${all} channels` : '');
  return { name, rate: sound.sampleRate, channels, buffer };
}

async function useSound(bytes, name) {
  try {
    status(`Reading ${name}...`);
    const sound = await decode(bytes, name);
    stop();
    state.sound = sound;
    for (const id of ['play', 'dry', 'download']) $(id).disabled = false;
    rebuild();
    status(`${name} is ready.`);
  } catch (e) {
    status(`Cannot read ${name}: ${e.message || e}`);
  }
}

$('voice').addEventListener('click', async () => {
  const response = await fetch('voice.wav');
  if (!response.ok) return status('The built-in voice (voice.wav) is missing beside this page.');
  useSound(new Uint8Array(await response.arrayBuffer()), 'The built-in voice');
});
$('file').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  if (file) useSound(new Uint8Array(await file.arrayBuffer()), file.name);
});
document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dropping'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  document.body.classList.remove('dropping');
  const file = e.dataTransfer.files[0];
  if (file) useSound(new Uint8Array(await file.arrayBuffer()), file.name);
});

// ---- live -------------------------------------------------------------------

async function liveNode() {
  if (!state.context || state.context.sampleRate !== rate() || state.liveChannels !== channels()) {
    if (state.context) state.context.close();
    state.context = new AudioContext({ sampleRate: rate() });
    state.liveChannels = channels();
    state.live = await createChainNode(state.context, chainStages(), { channels: channels() });
    state.live.connect(state.context.destination);
    await state.live.setDry(state.dry);
  }
  return state.live;
}

function stop() {
  if (state.source) state.source.stop();
  state.source = null;
  $('play').textContent = 'Play';
}

$('play').addEventListener('click', async () => {
  if (state.source) return stop();
  const live = await liveNode();
  await state.context.resume();
  const source = new AudioBufferSourceNode(state.context, { buffer: state.sound.buffer, loop: true });
  source.connect(live.node);
  source.start();
  state.source = source;
  $('play').textContent = 'Stop';
});

$('dry').addEventListener('click', () => {
  state.dry = !state.dry;
  $('dry').setAttribute('aria-pressed', String(state.dry));
  $('dry').textContent = `Dry: ${state.dry ? 'on' : 'off'}`;
  if (state.live) state.live.setDry(state.dry);
});

// ---- the chain ------------------------------------------------------------

for (const e of stageEffects) $('effect').append(new Option(`${e.name} (${e.shortName})`, e.shortName));

// The layouts the effect offers for the sound's channels.
function layoutsFor(e) {
  return channels() === 1 ? [] : e.layouts.filter((l) => l !== 'mono');
}

function layoutChoices() {
  const e = engine.effect($('effect').value);
  const select = $('layout');
  select.replaceChildren(new Option('default', 'default'));
  for (const l of layoutsFor(e)) select.append(new Option(l, l));
  $('layout-note').textContent = !e.layouts.includes('mono') && channels() === 1
    ? 'Stereo only: a mono sound passes it unchanged.'
    : e.layouts.includes('dual') && channels() === 2
      ? 'Default: dual (one mono instance per channel); its stereo form takes the left channel alone.' : '';
}
$('effect').addEventListener('change', layoutChoices);
layoutChoices();

$('add').addEventListener('click', () => {
  state.stages.push({ effect: engine.effect($('effect').value), layout: $('layout').value, values: {} });
  rebuild();
  const heads = document.querySelectorAll('.stage h3');
  heads[heads.length - 1].focus();
});

// The engine on this thread, for what each setting stores and for the
// response; the live chain gets the same stages.
function rebuild() {
  if (state.chain) state.chain.destroy();
  // A layout the sound's channels do not have (dual, after a mono file) becomes the default.
  for (const s of state.stages)
    if (s.layout !== 'default' && !layoutsFor(s.effect).includes(s.layout)) s.layout = 'default';
  state.chain = engine.createChain(chainStages(), { sampleRate: rate(), channels: channels() });
  layoutChoices();
  if (state.live && state.context.sampleRate === rate() && state.liveChannels === channels())
    state.live.setStages(chainStages());
  else if (state.live) liveNode();
  drawStages();
  command();
  redraw();
}

// A control's position (0 to 1000) and its value: logarithmic over wide
// frequency ranges, linear elsewhere.
function scale(p, upper) {
  const log = p.unit === 'Hz' && p.lower > 0 && upper / p.lower >= 100;
  return log
    ? { toValue: (x) => p.lower * (upper / p.lower) ** (x / 1000),
      toPosition: (v) => (1000 * Math.log(v / p.lower)) / Math.log(upper / p.lower) }
    : { toValue: (x) => p.lower + ((upper - p.lower) * x) / 1000, toPosition: (v) => (1000 * (v - p.lower)) / (upper - p.lower) };
}

function drawStages() {
  const list = $('stages');
  list.replaceChildren();
  $('empty').hidden = state.stages.length > 0;
  const info = state.chain.stages;
  state.stages.forEach((stage, i) => {
    const e = stage.effect;
    const item = document.createElement('li');
    item.className = 'stage';
    const head = document.createElement('div');
    head.className = 'stage-head';
    const title = document.createElement('h3');
    title.tabIndex = -1;
    title.id = `stage-${i}`;
    title.textContent = `${i + 1}. ${e.name} (${info[i].layout}${info[i].passesUnchanged ? ', passes a mono sound unchanged' : ''})`;
    const buttons = document.createElement('div');
    buttons.className = 'buttons';
    const button = (text, label, action, disabled = false) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.setAttribute('aria-label', `${label} ${i + 1}, ${e.name}`);
      b.disabled = disabled;
      b.addEventListener('click', action);
      buttons.append(b);
    };
    button('Up', 'Move up stage', () => move(i, -1), i === 0);
    button('Down', 'Move down stage', () => move(i, 1), i === state.stages.length - 1);
    button('Remove', 'Remove stage', () => { state.stages.splice(i, 1); rebuild(); $('effect').focus(); });
    head.append(title, buttons);
    item.append(head);
    const notes = [e.note, info[i].layout === 'dual' && 'Dual: each channel runs a mono instance of its own, so both stay apart.'];
    for (const text of notes.filter(Boolean)) {
      const note = document.createElement('p');
      note.className = 'note';
      note.textContent = text;
      item.append(note);
    }
    for (const p of e.params) item.append(control(stage, i, p));
    list.append(item);
  });
}

function move(i, by) {
  const [s] = state.stages.splice(i, 1);
  state.stages.splice(i + by, 0, s);
  rebuild();
  $(`stage-${i + by}`).focus();
}

function control(stage, i, p) {
  const row = document.createElement('div');
  row.className = 'control';
  const id = `s${i}-${p.symbol}`;
  const label = document.createElement('label');
  label.htmlFor = id;
  label.textContent = p.name;
  const unit = document.createElement('span');
  unit.className = 'range';
  const held = state.chain.get(i, p.symbol);
  if (p.toggle) {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = id;
    box.checked = held !== 0;
    unit.textContent = 'a switch: off at 0';
    box.addEventListener('change', () => setValue(stage, i, p, box.checked ? 1 : 0));
    row.append(label, box, document.createElement('span'), unit);
    return row;
  }
  const upper = engine.upperAt(stage.effect, p, rate());
  const s = scale(p, upper);
  const slider = document.createElement('input');
  slider.type = 'range';
  slider.id = id;
  slider.min = 0;
  slider.max = 1000;
  slider.step = 1;
  slider.value = s.toPosition(held);
  const number = document.createElement('input');
  number.type = 'number';
  number.step = 'any';
  number.min = p.lower;
  number.max = upper;
  number.value = shortest(held);
  number.setAttribute('aria-label', `${p.name} in ${p.unit || p.unitWords || 'its unit'}`);
  unit.textContent = `${p.unit ? `${p.unit}, ` : ''}${shortest(p.lower)} to ${shortest(upper)}` +
    (p.unitWords && p.unitWords !== p.unit ? ` (${p.unitWords})` : '');
  slider.setAttribute('aria-valuetext', `${number.value} ${p.unit}`.trim());
  const show = (stored) => {
    number.value = shortest(stored);
    slider.setAttribute('aria-valuetext', `${number.value} ${p.unit}`.trim());
  };
  slider.addEventListener('input', () => show(setValue(stage, i, p, Math.fround(s.toValue(Number(slider.value))))));
  number.addEventListener('change', () => {
    const v = Number(number.value);
    if (!Number.isFinite(v)) return show(state.chain.get(i, p.symbol));
    const stored = setValue(stage, i, p, Math.fround(v));
    show(stored);
    slider.value = s.toPosition(stored);
  });
  row.append(label, slider, number, unit);
  return row;
}

function setValue(stage, i, p, value) {
  stage.values[p.symbol] = value;
  const stored = state.chain.set(i, p.symbol, value);
  if (state.live) state.live.set(i, p.symbol, value);
  command();
  redraw();
  return stored;
}

// ---- the response ------------------------------------------------------------

const RESPONSE_FRAMES = 16384;
const IMPULSE = 0.25;  // -12 dBFS
const fft = new FFT(RESPONSE_FRAMES);
let pending = false;

function redraw() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(() => {
    pending = false;
    drawResponse(measure());
  });
}

// Each channel's gain in dB at the FFT's bins, from a fresh chain.
function measure() {
  const chain = engine.createChain(chainStages(), { sampleRate: rate(), channels: channels() });
  const inputs = Array.from({ length: channels() }, () => {
    const b = new Float32Array(RESPONSE_FRAMES);
    b[0] = IMPULSE;
    return b;
  });
  const outputs = chain.processInPlace(inputs);
  chain.destroy();
  const spectrum = fft.createComplexArray();
  return outputs.map((out) => {
    fft.realTransform(spectrum, Float64Array.from(out));
    const db = new Float64Array(RESPONSE_FRAMES / 2 + 1);
    for (let k = 0; k < db.length; ++k)
      db[k] = 20 * Math.log10(Math.max(Math.hypot(spectrum[2 * k], spectrum[2 * k + 1]) / IMPULSE, 1e-12));
    return db;
  });
}

function drawResponse(gains) {
  const canvas = $('response');
  const ratio = window.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  canvas.width = Math.round(w * ratio);
  canvas.height = Math.round(h * ratio);
  const g = canvas.getContext('2d');
  g.scale(ratio, ratio);
  g.clearRect(0, 0, w, h);
  const nyquist = rate() / 2;
  const fLow = 20;
  const top = 24;
  const bottom = -48;
  const left = 44;
  const right = w - 10;
  const y0 = 10;
  const y1 = h - 26;
  const x = (f) => left + ((right - left) * Math.log(f / fLow)) / Math.log(nyquist / fLow);
  const y = (db) => y0 + ((y1 - y0) * (top - Math.min(top, Math.max(bottom, db)))) / (top - bottom);
  g.font = '12px system-ui, sans-serif';
  g.fillStyle = '#59626d';
  g.strokeStyle = '#e3e7eb';
  g.lineWidth = 1;
  for (let db = bottom; db <= top; db += 12) {
    g.beginPath();
    g.moveTo(left, y(db));
    g.lineTo(right, y(db));
    g.stroke();
    g.fillText(`${db > 0 ? '+' : ''}${db}`, 6, y(db) + 4);
  }
  let lastLabel = -Infinity;  // narrow windows label fewer lines
  for (const f of [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
    if (f > nyquist) continue;
    g.beginPath();
    g.moveTo(x(f), y0);
    g.lineTo(x(f), y1);
    g.stroke();
    if (x(f) - lastLabel < 34) continue;
    g.fillText(f >= 1000 ? `${f / 1000}k` : String(f), x(f) - 8, h - 8);
    lastLabel = x(f);
  }
  g.fillText('dB', left + 6, y0 + 14);
  g.fillText('Hz', 6, h - 8);
  const colours = ['#0b5cad', '#c2410c'];
  // The right channel dashed over the left, so that both show where they agree.
  gains.forEach((db, c) => {
    g.strokeStyle = colours[c];
    g.lineWidth = c === 0 ? 2 : 1.2;
    g.setLineDash(c === 0 ? [] : [5, 4]);
    g.beginPath();
    let started = false;
    // One point per pixel column: the bin nearest its frequency.
    for (let px = left; px <= right; ++px) {
      const f = fLow * (nyquist / fLow) ** ((px - left) / (right - left));
      const k = Math.min(db.length - 1, Math.round((f / nyquist) * (db.length - 1)));
      if (started) g.lineTo(px, y(db[k]));
      else g.moveTo(px, y(db[k]));
      started = true;
    }
    g.stroke();
  });
  g.setLineDash([]);
  if (gains.length === 2) {
    g.fillStyle = colours[0];
    g.fillText('left', right - 118, y0 + 14);
    g.fillStyle = colours[1];
    g.fillText('right (dashed)', right - 88, y0 + 14);
  }
  const at = (db, f) => db[Math.round((f / nyquist) * (db.length - 1))].toFixed(1);
  $('response-summary').textContent = `${gains.length === 2 ? 'Left' : 'Gain'}: ${at(gains[0], 100)} dB at 100 Hz, ` +
    `${at(gains[0], 1000)} dB at 1 kHz, ${at(gains[0], Math.min(10000, nyquist))} dB at ${Math.min(10, nyquist / 1000)} kHz` +
    ` (${rate()} Hz, ${RESPONSE_FRAMES} frames).`;
}
window.addEventListener('resize', redraw);

// ---- the download ------------------------------------------------------------

function tailSeconds() {
  const t = Number($('tail').value);
  return Number.isFinite(t) && t >= 0 && t <= 600 ? t : 0;
}

// What kezfx is given for the same file: each stage and its settings.
function command() {
  const words = ['kezfx', 'apply', 'IN.wav', 'OUT.wav', '-e', $('encoding').value, '--tail', shortest(tailSeconds())];
  const settings = state.chain ? state.chain.parameters : [];
  state.stages.forEach((s, i) => {
    words.push(s.effect.shortName);
    for (const p of settings.filter((q) => q.stage === i)) words.push(`${p.param}=${shortest(p.value)}`);
  });
  $('command').textContent = words.join(' ');
}
$('encoding').addEventListener('change', command);
$('tail').addEventListener('input', command);

$('download').addEventListener('click', () => {
  status('Rendering...');
  setTimeout(() => {
    const sound = state.sound;
    const bytes = state.chain.renderWav(sound.channels, sound.rate, { encoding: $('encoding').value, tail: tailSeconds() });
    const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = `${sound.name.replace(/\.[^.]*$/, '').replace(/[^A-Za-z0-9_-]+/g, '-')}-kezdsp.wav`;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    status(`Rendered ${(bytes.length / 1e6).toFixed(2)} MB.`);
  }, 0);
});

rebuild();
status('Ready: choose the built-in voice or a file.');
