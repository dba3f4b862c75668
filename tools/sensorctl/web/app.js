// The settings page: loads the page model of a channel from the API, draws
// it, sends every change as a library call and follows the live state.
import { call, channelPath } from './api.js';
import { drawPanel, drawTabs, itemsOf } from './page.js';

const $ = (id) => document.getElementById(id);
const view = { channel: 1, model: null, tab: null, state: null, schemes: 4 };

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
  drawPanel($('panel'), view.model, view.tab, actions);
}

const actions = {
  async set(item, value) {
    const r = await call('PUT', channelPath(view.channel, `/params/${item.key}`), { value });
    if (r.ok) {
      say(`${item.caption || item.name} (${item.key}) = ${r.data.stored ?? r.data.value} in scheme ${r.data.scheme}; Save writes it to its file`);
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
};

function showState(all) {
  const st = all.channels.find((c) => c.channel === view.channel);
  if (!st) return;
  const before = view.state;
  view.state = st;
  const sel = $('scheme');
  if (sel.options.length !== st.schemes + 1) {
    sel.replaceChildren();
    for (let i = 0; i <= st.schemes; i++) {
      sel.append(new Option(i === st.schemes ? `${i} (factory values)` : String(i), String(i)));
    }
  }
  sel.value = String(st.scheme);
  $('selection').value = st.selection;
  $('daynight').textContent = st.day_night ?? '?';
  $('daynight').dataset.value = st.day_night ?? '';
  const modes = ['by the host', 'by time windows', 'by day/night'];
  $('schememode').textContent = `scheme mode ${st.scheme_mode ?? '?'}${modes[st.scheme_mode] ? ` (${modes[st.scheme_mode]})` : ''}`;
  $('unsaved').textContent = st.unsaved.length ? `unsaved changes: scheme ${st.unsaved.join(', ')}` : 'no unsaved changes';
  $('unsaved').dataset.unsaved = st.unsaved.join(',');
  document.body.dataset.scheme = String(st.scheme);
  if (before && before.scheme !== st.scheme) loadPage();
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

async function start() {
  const r = await call('GET', '/api/channels');
  if (!r.ok) {
    say(answerText(r), true);
    return;
  }
  for (const c of r.data.channels) {
    $('channel').append(new Option(`${c.channel}${c.thermal ? ' (thermal)' : ''}`, String(c.channel)));
  }
  $('channel').addEventListener('change', async () => { view.channel = Number($('channel').value); view.state = null; await loadPage(); });
  $('scheme').addEventListener('change', () => act('PUT', '/scheme', { scheme: Number($('scheme').value) }, (d) => `scheme ${d.scheme} in force`));
  $('selection').addEventListener('change', () => act('PUT', '/mode', { mode: $('selection').value }, (d) => `scheme selection: ${d.mode}`));
  $('save').addEventListener('click', () => act('POST', '/flush', {}, (d) => d.written ? `scheme ${d.scheme} written to ${d.file}` : 'the factory values are in force: nothing to write'));
  $('last').addEventListener('click', () => act('POST', '/last', {}, 'back to what the scheme file holds'));
  $('reset').addEventListener('click', confirmReset);
  $('sim-day').addEventListener('click', () => sim('PUT', channelPath(view.channel, '/sim/daynight'), { value: 'day' }, 'the sensor sees day'));
  $('sim-night').addEventListener('click', () => sim('PUT', channelPath(view.channel, '/sim/daynight'), { value: 'night' }, 'the sensor sees night'));
  $('sim-clock-set').addEventListener('click', () => sim('PUT', '/api/sim/clock', { value: $('sim-clock').value }, `device clock fixed at ${$('sim-clock').value}`));
  $('sim-clock-clear').addEventListener('click', () => sim('PUT', '/api/sim/clock', { value: null }, "the device clock follows the host's"));
  $('sim-fail-add').addEventListener('click', () => sim('PUT', `/api/sim/failures/${$('sim-fail-key').value}`, { code: Number($('sim-fail-code').value) }, 'failure set'));
  $('sim-ranges').addEventListener('change', async () => { await sim('PUT', '/api/sim/ranges', { value: $('sim-ranges').checked }, 'ranges changed'); await loadPage(); });
  await loadPage();
  await loadSim();
  follow();
}

start();
