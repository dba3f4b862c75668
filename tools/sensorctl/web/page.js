// Draws the page model: a tab per tab of the style, its groups and items.

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c) e.append(c);
  return e;
}

// Every item of a tab (groups opened), in document order.
export function itemsOf(node) {
  const out = [];
  for (const c of node.children ?? []) {
    if ('group' in c) out.push(...itemsOf(c));
    else out.push(c);
  }
  return out;
}

// The style's "no value" (the shutter limits' and the nearest focus's 100):
// nothing set, the image-adjust layer keeps its own default.
const noValueText = "none set: the layer's default";
const isNoValue = (item, value) => item.no_value !== undefined && value === item.no_value &&
  !item.options.some((o) => o.index === value);

function optionText(item, value, short = false) {
  if (isNoValue(item, value)) return short ? "layer's default" : noValueText;
  const o = item.options.find((x) => x.index === value);
  return o ? o.name || String(o.index) : String(value);
}

// Ranges wider than a slider can point into get a number field only.
const kWidestSlider = 1000;

// The scheme mode counts in scheme 0 only; each user scheme has its window.
const isSchemeMode = (item) => item.name === 'scheme_mode';

// One control by the item's kind; onSet(value) applies a new value.
function control(item, onSet) {
  const v = item.value;
  switch (item.control) {
    case 'options': {
      const sel = el('select', { 'aria-label': item.caption, onchange: () => onSet(Number(sel.value)) });
      for (const o of item.options) {
        sel.append(el('option', { value: o.index, text: `${o.name || o.index}` }));
      }
      if (!item.options.some((o) => o.index === v)) {
        sel.append(el('option', { value: v, text: isNoValue(item, v) ? noValueText : `${v} (not an option)` }));
      }
      sel.value = String(v);
      return sel;
    }
    case 'range': {
      if (item.max - item.min > kWidestSlider) {
        const num = el('input', { type: 'number', min: item.min, max: item.max, value: v, class: 'wide',
          'aria-label': item.caption, title: `${item.min} to ${item.max}` });
        num.addEventListener('change', () => onSet(num.value.trim() === '' ? num.value : Number(num.value)));
        return el('span', { class: 'range' }, num, el('span', { class: 'note', text: `${item.min} to ${item.max}` }));
      }
      const slider = el('input', { type: 'range', min: item.min, max: item.max, value: v, 'aria-label': item.caption });
      const num = el('input', { type: 'number', min: item.min, max: item.max, value: v, 'aria-label': `${item.caption} (number)` });
      slider.addEventListener('input', () => { num.value = slider.value; });
      slider.addEventListener('change', () => onSet(Number(slider.value)));
      num.addEventListener('change', () => {
        if (num.value.trim() === '' || !Number.isInteger(Number(num.value))) {
          onSet(num.value);
        } else {
          onSet(Number(num.value));
        }
      });
      return el('span', { class: 'range' }, slider, num);
    }
    case 'readonly':
      return el('output', { text: item.options.length ? optionText(item, v) : String(v ?? '–') });
    case 'button':
      return el('button', { type: 'button', text: item.caption, onclick: () => onSet(1) });
    default: {
      const num = el('input', { type: 'number', value: v, 'aria-label': item.caption });
      num.addEventListener('change', () => onSet(num.value.trim() === '' ? num.value : Number(num.value)));
      return num;
    }
  }
}

// Where the item lives when it is one of the scheme keys; null otherwise.
function schemeNote(item, ctx, actions) {
  if (!ctx) return null;
  const user = ctx.scheme >= 0 && ctx.scheme < ctx.schemes;
  if (isSchemeMode(item)) {
    if (ctx.scheme === 0) return el('div', { class: 'note', text: 'kept in scheme 0, the only scheme whose scheme mode the controller reads' });
    return el('div', { class: 'note lives' },
      `kept in scheme 0, which holds ${ctx.scheme_mode}; ${user ? `scheme ${ctx.scheme}'s copy is not read` : 'the factory values record nothing'} `,
      el('button', { type: 'button', class: 'inline', text: 'Edit in scheme 0', onclick: () => actions.toSchemeZero() }));
  }
  if (item.name === 'scheme_start_hour') {
    return el('div', { class: 'note', text: user ? `these four: scheme ${ctx.scheme}'s daily window, read in scheme mode 1` :
      'the factory values record nothing' });
  }
  return null;
}

function itemRow(item, actions, ctx) {
  const title = `key ${item.key} · ${item.name}`;
  // Actions have no value of their own to compare.
  const factory = item.factory === null || item.control === 'button' ? '' :
    item.options.length || isNoValue(item, item.factory) ? optionText(item, item.factory, true) : String(item.factory);
  // Outside scheme 0 the scheme mode shows scheme 0's, which counts, and is changed there.
  const locked = isSchemeMode(item) && ctx && ctx.scheme !== 0;
  const shown = locked ? { ...item, value: ctx.scheme_mode } : item;
  const ctl = control(shown, (value) => actions.set(item, value));
  if (locked) ctl.disabled = true;
  const note = schemeNote(item, ctx, actions);
  return el('div', { class: `item${item.differs ? ' differs' : ''}`, 'data-key': item.key, title },
    el('label', { class: 'caption', text: item.caption || item.name }),
    note ? el('div', { class: 'control' }, ctl, note) : ctl,
    el('span', { class: 'mark', text: item.differs ? '●' : '', title: item.differs ? 'differs from the factory value' : '' }),
    el('span', { class: 'factory', text: factory === '' ? '' : `factory ${factory}` }),
    item.control === 'button' || item.control === 'readonly' || locked ? null :
      el('button', { type: 'button', class: 'restore', title: 'restore: apply the stored value again', text: '↺',
        onclick: () => actions.restore(item) }));
}

function drawChildren(container, children, actions, ctx) {
  for (const c of children) {
    if ('group' in c) {
      const box = el('fieldset', { class: 'group' }, el('legend', { text: c.group }));
      drawChildren(box, c.children, actions, ctx);
      container.append(box);
    } else if (!c.hidden) {
      container.append(itemRow(c, actions, ctx));
    }
  }
}

// What the schemes are and where their keys live, above the schemes tab.
function schemesIntro(ctx) {
  const mode = ctx.scheme_mode;
  const how = mode === 2 ? 'by day/night: scheme 0 by day, scheme 1 (the night scheme) at night' :
    mode === 1 ? 'by time windows: the first user scheme whose daily window holds the device clock, else scheme 0' :
      'by the host: the scheme stays until one is picked';
  const windows = (ctx.windows ?? []).map((w) => `${w.scheme}: ${w.window}`).join(', ');
  return el('div', { class: 'intro' },
    el('p', { text: `The scheme mode chooses how schemes take force and is kept in scheme 0 only: now ${mode} (${how}).` }),
    el('p', { text: `Each user scheme keeps its own daily window, used in scheme mode 1 (start included, end not): ${windows}.` }),
    el('p', { text: `Scheme ${ctx.schemes} is the factory values: picked by hand only, and nothing set in it is recorded.` }));
}

export function drawTabs(nav, model, current, onPick) {
  // The same tabs keep their buttons: only the selection moves.
  const names = JSON.stringify(model.tabs.map((t) => [t.key, t.caption]));
  if (nav.dataset.names === names) {
    for (const b of nav.children) b.setAttribute('aria-selected', b.dataset.tab === current ? 'true' : 'false');
    return;
  }
  nav.dataset.names = names;
  nav.replaceChildren();
  for (const tab of model.tabs) {
    nav.append(el('button', {
      type: 'button', role: 'tab', 'data-tab': tab.key, 'aria-selected': tab.key === current ? 'true' : 'false',
      text: tab.caption, onclick: () => onPick(tab.key),
    }));
  }
}

// ctx: the channel's live state (scheme, schemes, scheme_mode, windows), or null.
export function drawPanel(panel, model, current, actions, ctx) {
  panel.replaceChildren();
  const tab = model.tabs.find((t) => t.key === current) ?? model.tabs[0];
  if (!tab) {
    panel.append(el('p', { text: 'The style of this channel has no tabs.' }));
    return;
  }
  panel.dataset.tab = tab.key;
  if (ctx && ctx.scheme === ctx.schemes) {
    panel.append(el('p', { class: 'banner', text: `The factory values (${ctx.scheme}) are in force: a change reaches ` +
      "the picture but is not recorded, and the next switch puts a scheme's values back." }));
  }
  if (ctx && itemsOf(tab).some(isSchemeMode)) panel.append(schemesIntro(ctx));
  drawChildren(panel, tab.children, actions, ctx);
}
