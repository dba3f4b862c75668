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

function optionText(item, value) {
  const o = item.options.find((x) => x.index === value);
  return o ? o.name || String(o.index) : String(value);
}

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
        sel.append(el('option', { value: v, text: `${v} (not an option)` }));
      }
      sel.value = String(v);
      return sel;
    }
    case 'range': {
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

function itemRow(item, actions) {
  const title = `key ${item.key} · ${item.name}`;
  const factory = item.factory === null ? '' :
    item.options.length ? optionText(item, item.factory) : String(item.factory);
  return el('div', { class: `item${item.differs ? ' differs' : ''}`, 'data-key': item.key, title },
    el('label', { class: 'caption', text: item.caption || item.name }),
    control(item, (value) => actions.set(item, value)),
    el('span', { class: 'mark', text: item.differs ? '●' : '', title: item.differs ? 'differs from the factory value' : '' }),
    el('span', { class: 'factory', text: factory === '' ? '' : `factory ${factory}` }),
    item.control === 'button' || item.control === 'readonly' ? null :
      el('button', { type: 'button', class: 'restore', title: 'restore: apply the stored value again', text: '↺',
        onclick: () => actions.restore(item) }));
}

function drawChildren(container, children, actions) {
  for (const c of children) {
    if ('group' in c) {
      const box = el('fieldset', { class: 'group' }, el('legend', { text: c.group }));
      drawChildren(box, c.children, actions);
      container.append(box);
    } else if (!c.hidden) {
      container.append(itemRow(c, actions));
    }
  }
}

export function drawTabs(nav, model, current, onPick) {
  nav.replaceChildren();
  for (const tab of model.tabs) {
    nav.append(el('button', {
      type: 'button', role: 'tab', 'data-tab': tab.key, 'aria-selected': tab.key === current ? 'true' : 'false',
      text: tab.caption, onclick: () => onPick(tab.key),
    }));
  }
}

export function drawPanel(panel, model, current, actions) {
  panel.replaceChildren();
  const tab = model.tabs.find((t) => t.key === current) ?? model.tabs[0];
  if (!tab) {
    panel.append(el('p', { text: 'The style of this channel has no tabs.' }));
    return;
  }
  panel.dataset.tab = tab.key;
  drawChildren(panel, tab.children, actions);
}
