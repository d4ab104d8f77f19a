// The control panel of orbcam serve. Everything the server or the camera names is put into the page
// as text (textContent, option text, attribute values), never as markup.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);

function withToken(path) {
  return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);
}

async function api(method, path, body) {
  const options = { method, headers: { 'X-Orbcam-Token': token } };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const answer = await fetch(path, options);
  let data = null;
  try { data = await answer.json(); } catch (e) { data = null; }
  if (!answer.ok) {
    const error = new Error((data && data.error) || answer.statusText);
    error.status = (data && data.status) || String(answer.status);
    throw error;
  }
  return data;
}

function say(text, refused) {
  const status = $('status');
  status.textContent = text;
  status.className = refused ? 'refused' : '';
}

function element(tag, properties) {
  const made = document.createElement(tag);
  Object.assign(made, properties || {});
  return made;
}

// ---- controls

const rows = new Map();  // name -> {input, number, value cell}

function showValue(name, value) {
  const row = rows.get(name);
  if (!row) return;
  row.input.value = String(value);
  if (row.number) row.number.value = String(value);
  row.tr.dataset.value = String(value);
}

async function setControl(name, value) {
  const row = rows.get(name);
  row.tr.classList.remove('refused');
  try {
    const values = await api('PATCH', '/api/controls', { [name]: value });
    for (const [n, v] of Object.entries(values)) showValue(n, v);
    say(name + ' = ' + values[name], false);
  } catch (error) {
    row.tr.classList.add('refused');
    say(name + ': ' + error.message + ' (' + error.status + ')', true);
    // Back to what the camera really holds.
    try {
      const real = await api('GET', '/api/controls');
      if (real[name]) showValue(name, real[name].value);
    } catch (e) { /* the status line already tells */ }
  }
}

function controlRow(name, c) {
  const tr = element('tr');
  tr.dataset.name = name;
  const label = element('td', { textContent: name, title: c.set + ' ' + c.id });
  const valueCell = element('td');
  let input;
  let number = null;
  if (c.menu) {
    input = element('select');
    for (const [value, meaning] of Object.entries(c.menu)) {
      input.append(element('option', { value, textContent: value + ': ' + meaning }));
    }
    input.addEventListener('change', () => setControl(name, Number(input.value)));
    valueCell.append(input);
  } else if (c.min !== null && c.max !== null) {
    input = element('input', { type: 'range', min: c.min, max: c.max, step: 1 });
    number = element('input', { type: 'number', min: c.min, max: c.max, step: 1 });
    input.addEventListener('input', () => { number.value = input.value; });
    input.addEventListener('change', () => setControl(name, Number(input.value)));
    number.addEventListener('change', () => setControl(name, Number(number.value)));
    valueCell.append(input, ' ', number);
  } else {
    input = element('input', { type: 'number', step: 1 });
    input.addEventListener('change', () => setControl(name, Number(input.value)));
    valueCell.append(input);
  }
  input.name = name;
  input.id = 'control-' + name.replace(':', '-');
  const range = element('td', { textContent: c.min !== null && c.max !== null ? c.min + '..' + c.max : '-' });
  const fallback = element('td', { textContent: c.default !== null ? String(c.default) : '-' });
  tr.append(label, valueCell, range, fallback);
  rows.set(name, { tr, input, number });
  showValue(name, c.value);
  return tr;
}

async function loadControls() {
  const controls = await api('GET', '/api/controls');
  const body = document.querySelector('#controls tbody');
  body.replaceChildren();
  rows.clear();
  for (const [name, c] of Object.entries(controls)) body.append(controlRow(name, c));
}

// ---- formats, snapshot, commands

let formats = [];

function fillRates() {
  const format = formats[Number($('format').value)] || { fps: [] };
  const rate = $('rate');
  rate.replaceChildren();
  for (const fps of format.fps) rate.append(element('option', { value: String(fps), textContent: fps + ' fps' }));
}

async function loadFormats() {
  const [list, device] = await Promise.all([api('GET', '/api/formats'), api('GET', '/api/device')]);
  formats = list;
  $('device').textContent = device.name + ' · ' + device.bridge + ' · ' + device.sensor;
  const select = $('format');
  select.replaceChildren();
  formats.forEach((f, i) => {
    select.append(element('option', { value: String(i), textContent: f.subformat + ' ' + f.width + '×' + f.height }));
    if (f.subformat === device.format.subformat && f.width === device.format.width && f.height === device.format.height)
      select.value = String(i);
  });
  fillRates();
  if (device.format.fps !== null) $('rate').value = String(device.format.fps);
}

async function switchFormat() {
  const f = formats[Number($('format').value)];
  try {
    const now = await api('PUT', '/api/format',
      { subformat: f.subformat, width: f.width, height: f.height, fps: Number($('rate').value) });
    say('streaming ' + now.subformat + ' ' + now.width + '×' + now.height + ' at ' + now.fps + ' fps', false);
  } catch (error) {
    say('format: ' + error.message, true);
  }
}

async function snapshot() {
  $('snapshot').disabled = true;
  $('snapshot-file').textContent = 'pressing the button…';
  try {
    const written = await api('POST', '/api/snapshot');
    $('snapshot-file').textContent = written.file;
  } catch (error) {
    $('snapshot-file').textContent = '';
    say('snapshot: ' + error.message, true);
  } finally {
    $('snapshot').disabled = false;
  }
}

async function runCommand(name) {
  try {
    await api('POST', '/api/command', { name });
    say(name + ' done', false);
    await loadControls();
  } catch (error) {
    say(name + ': ' + error.message + ' (' + error.status + ')', true);
  }
}

// ---- plots

const kHistory = 150;

class Plot {
  constructor(canvas, series) {
    this.canvas = canvas;
    this.series = series;  // [{key, color, axis: 'left'|'right'}]
    this.samples = [];
  }
  push(sample) {
    this.samples.push(sample);
    if (this.samples.length > kHistory) this.samples.shift();
  }
  draw() {
    const g = this.canvas.getContext('2d');
    const w = this.canvas.width, h = this.canvas.height;
    g.clearRect(0, 0, w, h);
    for (const axis of ['left', 'right']) {
      const lines = this.series.filter((s) => s.axis === axis);
      if (!lines.length) continue;
      let top = 0;
      for (const s of lines) for (const p of this.samples) top = Math.max(top, p[s.key] || 0);
      top = top > 0 ? top * 1.1 : 1;
      for (const s of lines) {
        g.strokeStyle = s.color;
        g.lineWidth = 1.5;
        g.beginPath();
        this.samples.forEach((p, i) => {
          const x = (i / (kHistory - 1)) * w;
          const y = h - ((p[s.key] || 0) / top) * (h - 4) - 2;
          if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
        });
        g.stroke();
      }
      g.fillStyle = '#888';
      g.font = '10px sans-serif';
      g.textAlign = axis === 'left' ? 'left' : 'right';
      g.fillText(top.toPrecision(3), axis === 'left' ? 2 : w - 2, 10);
    }
  }
}

const blue = '#2a7fd4', orange = '#d4572a', green = '#3a3';
const plots = [
  new Plot($('plot-rate'), [{ key: 'fps', color: blue, axis: 'left' }, { key: 'droppedNow', color: orange, axis: 'right' }]),
  new Plot($('plot-luma'), [{ key: 'luma', color: blue, axis: 'left' }, { key: 'target', color: orange, axis: 'left' }]),
  new Plot($('plot-exposure'), [{ key: 'exposureMs', color: blue, axis: 'left' }, { key: 'gain', color: orange, axis: 'right' }]),
  new Plot($('plot-bytes'), [{ key: 'frameBytes', color: blue, axis: 'left' }, { key: 'budgetBytes', color: orange, axis: 'left' },
    { key: 'quality', color: green, axis: 'right' }]),
];

let lastDropped = null;
let drawPending = false;

function onStats(s) {
  s.exposureMs = s.exposure * 1000;
  s.droppedNow = lastDropped === null ? 0 : Math.max(0, s.dropped - lastDropped);
  lastDropped = s.dropped;
  for (const plot of plots) plot.push(s);
  $('delivered').textContent = String(s.delivered);
  $('fps').textContent = s.fps.toFixed(1);
  $('picture-luma').textContent = s.pictureLuma.toFixed(1);
  if (!drawPending) {
    drawPending = true;
    requestAnimationFrame(() => { drawPending = false; for (const plot of plots) plot.draw(); });
  }
}

// ---- start

function start() {
  $('picture').src = withToken('/stream.mjpg');
  const events = new EventSource(withToken('/api/events'));
  events.onmessage = (message) => onStats(JSON.parse(message.data));
  $('format').addEventListener('change', fillRates);
  $('apply-format').addEventListener('click', switchFormat);
  $('snapshot').addEventListener('click', snapshot);
  for (const button of document.querySelectorAll('[data-command]'))
    button.addEventListener('click', () => runCommand(button.dataset.command));
  Promise.all([loadControls(), loadFormats()]).catch((error) => say(error.message, true));
}

start();
