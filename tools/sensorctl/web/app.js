// The settings page: loads the page model of a channel from the API, draws
// it, sends every change as a library call and follows the live state.
import { call, channelPath } from './api.js';
import { drawPanel, drawTabs, itemsOf } from './page.js';

const $ = (id) => document.getElementById(id);
const view = { channel: 1, model: null, tab: null, state: null, schemes: 4, unsavedAnywhere: false };

function say(text, isError = false) {
  const m = $('message');
  // The API's hint for scripts means nothing on the page.
  m.textContent = String(text).replace(' ("raw": true sets it anyway)', '');
  m.className = isError ? 'error' : 'ok';
}

function answerText(r, done) {
  return r.ok ? done : `${r.data.error ?? `error ${r.status}`}`;
}

async function loadPage() {
  const r = await call('GET', channelPath(view.channel, '/page'));
  if (!r.ok) {
    say(answerText(r), true);
    return;
  }
  view.model = r.data;
  view.schemes = r.data.schemes;
  if (!view.model.tabs.some((t) => t.key === view.tab)) view.tab = view.model.tabs[0]?.key ?? null;
  draw();
  fillFailureKeys();
}

function draw() {
  drawTabs($('tabs'), view.model, view.tab, (key) => { view.tab = key; draw(); });
  drawPanel($('panel'), view.model, view.tab, actions, view.state);
}

const actions = {
  async set(item, value) {
    const r = await call('PUT', channelPath(view.channel, `/params/${item.key}`), { value });
    if (r.ok) {
      say(`${item.caption || item.name} (${item.key}) = ${r.data.stored ?? r.data.value} in scheme ${r.data.scheme}; ` +
        (r.data.note ? `note: ${r.data.note}` : 'Save writes it to its file'));
    } else {
      say(r.data.error, true);
    }
    await loadPage();
  },
  async restore(item) {
    const r = await call('POST', channelPath(view.channel, `/params/${item.key}/restore`));
    say(answerText(r, `${item.caption || item.name} (${item.key}) = ${r.data.value} applied again`), !r.ok);
    await loadPage();
  },
  // The scheme mode lives in scheme 0: hold selection and put scheme 0 in force to change it.
  async toSchemeZero() {
    const m = await call('PUT', channelPath(view.channel, '/mode'), { mode: 'manual' });
    if (!m.ok) {
      say(answerText(m), true);
      return;
    }
    await act('PUT', '/scheme', { scheme: 0 },
      'selection manual and scheme 0 in force: change the scheme mode here, then put Selection back to auto');
  },
};

const modeNames = ['by the host', 'by time windows', 'by day/night'];

// What a scheme is for under the scheme mode in force: "day", "night", its window.
function schemeRole(st, i) {
  if (i === st.schemes) return 'factory values';
  if (st.scheme_mode === 2 && i <= 1) return i === 0 ? 'day' : 'night';
  if (st.scheme_mode === 1) return st.windows?.[i]?.window ?? '';
  return '';
}

function listText(list) {
  return `${list.length === 1 ? 'scheme' : 'schemes'} ${list.join(', ')}`;
}

function showSchemes(st) {
  const sel = $('scheme');
  const labels = [];
  for (let i = 0; i <= st.schemes; i++) {
    const role = schemeRole(st, i);
    labels.push(`${i}${role ? ` · ${role}` : ''}${st.unsaved.includes(i) ? ' · unsaved' : ''}`);
  }
  // Rebuilt only when a label changes, so that an open list stays open.
  if (sel.dataset.labels !== labels.join('|')) {
    sel.replaceChildren(...labels.map((text, i) => new Option(text, String(i))));
    sel.dataset.labels = labels.join('|');
  }
  sel.value = String(st.scheme);
}

// The schemes tab and the factory values' note follow the live state.
function panelNeedsState() {
  const tab = view.model.tabs.find((t) => t.key === view.tab);
  return view.state?.scheme === view.state?.schemes || Boolean(tab && itemsOf(tab).some((i) => i.name === 'scheme_mode'));
}

function showState(all) {
  view.all = all;
  view.unsavedAnywhere = all.channels.some((c) => c.unsaved.length > 0);
  const st = all.channels.find((c) => c.channel === view.channel);
  if (!st) return;
  const before = view.state;
  view.state = st;
  showSchemes(st);
  $('selection').value = st.selection;
  const factory = st.scheme === st.schemes;
  $('inforce').textContent = factory ? `factory values (${st.scheme}) in force` : `scheme ${st.scheme} in force`;
  $('inforce').dataset.factory = String(factory);
  $('why').textContent = st.in_force_by ? `in force by ${st.in_force_by}` : '';
  $('daynight').textContent = st.day_night ?? '?';
  $('daynight').dataset.value = st.day_night ?? '';
  const mode = st.scheme_mode;
  $('schememode').textContent = `scheme mode ${mode ?? '?'}${modeNames[mode] ? ` (${modeNames[mode]})` : ''} · in scheme 0`;
  const others = st.unsaved.filter((n) => n !== st.scheme);
  $('unsaved').textContent = !st.unsaved.length ? 'all saved' :
    `unsaved: ${listText(st.unsaved)}${others.length ? ' (Save all writes them)' : ''}`;
  $('unsaved').dataset.unsaved = st.unsaved.join(',');
  $('save-all').disabled = st.unsaved.length === 0;
  document.body.dataset.scheme = String(st.scheme);
  document.body.dataset.schemeMode = String(mode);
  if (before && before.scheme !== st.scheme) {
    loadPage();
  } else if (view.model && panelNeedsState() && JSON.stringify([before?.scheme_mode, before?.windows, before?.unsaved]) !==
             JSON.stringify([st.scheme_mode, st.windows, st.unsaved])) {
    draw();
  }
}

function follow() {
  const events = new EventSource('/api/events');
  events.addEventListener('state', (e) => showState(JSON.parse(e.data)));
  events.onerror = () => say('lost the event stream; reconnecting', true);
  events.onopen = () => { if ($('message').textContent.startsWith('lost the event')) say('connected'); };
}

async function act(method, rest, body, done) {
  const r = await call(method, channelPath(view.channel, rest), body);
  say(answerText(r, typeof done === 'function' ? done(r.data) : done), !r.ok);
  await loadPage();
  return r;
}

function confirmReset() {
  const dlg = $('confirm');
  $('confirm-text').textContent = `Factory reset of channel ${view.channel}: every scheme is set to the factory values and every scheme file is rewritten. Unsaved and saved changes are lost.`;
  dlg.returnValue = '';
  dlg.showModal();
  dlg.addEventListener('close', async () => {
    if (dlg.returnValue === 'ok') {
      await act('POST', '/reset', { confirm: true }, 'factory values applied; the scheme files were rewritten');
    } else {
      say('factory reset cancelled; nothing changed');
    }
  }, { once: true });
}

// The simulation panel.
async function sim(method, path, body, done) {
  const r = await call(method, path, body);
  say(answerText(r, done), !r.ok);
  await loadSim();
}

async function loadSim() {
  const r = await call('GET', '/api/sim');
  if (!r.ok) return;
  $('sim-clock-now').textContent = r.data.clock ? `fixed at ${r.data.clock}` : "the host's clock";
  if (r.data.clock) $('sim-clock').value = r.data.clock;
  $('sim-ranges').checked = r.data.ranges;
  const list = $('sim-failures');
  list.replaceChildren();
  for (const f of r.data.failures) {
    const li = document.createElement('li');
    li.textContent = `${f.name} (${f.key}) fails with ${f.code} `;
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = 'clear';
    b.addEventListener('click', () => sim('DELETE', `/api/sim/failures/${f.key}`, {}, `${f.name} works again`));
    li.append(b);
    list.append(li);
  }
}

function fillFailureKeys() {
  const sel = $('sim-fail-key');
  const keep = sel.value;
  sel.replaceChildren();
  for (const tab of view.model.tabs) {
    for (const item of itemsOf(tab)) {
      sel.append(new Option(`${item.caption || item.name} (${item.key})`, String(item.key)));
    }
  }
  if (keep) sel.value = keep;
}

// The live picture of the channel: its MJPEG stream, tried again while the
// channel has as many viewers as it takes.
function showPreview() {
  const img = $('preview-img');
  const src = channelPath(view.channel, '/stream.mjpg');
  img.onerror = () => setTimeout(() => { if (img.dataset.src === src) img.src = `${src}?retry=${Date.now()}`; }, 2000);
  img.dataset.src = src;
  img.src = src;
}

async function start() {
  const r = await call('GET', '/api/channels');
  if (!r.ok) {
    say(answerText(r), true);
    return;
  }
  for (const c of r.data.channels) {
    $('channel').append(new Option(`${c.channel}${c.thermal ? ' (thermal)' : ''}`, String(c.channel)));
  }
  $('channel').addEventListener('change', async () => { view.channel = Number($('channel').value); view.state = null; showPreview(); await loadPage(); if (view.all) showState(view.all); });
  $('scheme').addEventListener('change', () => act('PUT', '/scheme', { scheme: Number($('scheme').value) },
    (d) => `scheme ${d.scheme} in force${d.note ? `; ${d.note.replace("'mode manual' keeps it.", 'Selection manual keeps it.')}` : ''}`));
  $('selection').addEventListener('change', () => act('PUT', '/mode', { mode: $('selection').value }, (d) => `scheme selection: ${d.mode}`));
  $('save').addEventListener('click', () => act('POST', '/flush', {}, (d) => d.written ? `scheme ${d.scheme} written to ${d.file}` : 'the factory values are in force: nothing to write'));
  $('save-all').addEventListener('click', () => act('POST', '/flush', { all: true }, (d) => {
    const written = (d.schemes ?? []).filter((x) => x.written).map((x) => x.scheme);
    return written.length ? `${listText(written)} written to their files` : 'nothing to write';
  }));
  $('last').addEventListener('click', () => act('POST', '/last', {}, 'back to what the scheme file holds'));
  $('reset').addEventListener('click', confirmReset);
  $('sim-day').addEventListener('click', () => sim('PUT', channelPath(view.channel, '/sim/daynight'), { value: 'day' }, 'the sensor sees day'));
  $('sim-night').addEventListener('click', () => sim('PUT', channelPath(view.channel, '/sim/daynight'), { value: 'night' }, 'the sensor sees night'));
  $('sim-clock-set').addEventListener('click', () => sim('PUT', '/api/sim/clock', { value: $('sim-clock').value }, `device clock fixed at ${$('sim-clock').value}`));
  $('sim-clock-clear').addEventListener('click', () => sim('PUT', '/api/sim/clock', { value: null }, "the device clock follows the host's"));
  $('sim-fail-add').addEventListener('click', () => sim('PUT', `/api/sim/failures/${$('sim-fail-key').value}`, { code: Number($('sim-fail-code').value) }, 'failure set'));
  $('sim-ranges').addEventListener('change', async () => { await sim('PUT', '/api/sim/ranges', { value: $('sim-ranges').checked }, 'ranges changed'); await loadPage(); });
  // Leaving the page with unsaved schemes asks first.
  window.addEventListener('beforeunload', (e) => {
    if (view.unsavedAnywhere) {
      e.preventDefault();
      e.returnValue = '';
    }
  });
  showPreview();
  await loadPage();
  await loadSim();
  follow();
}

start();
