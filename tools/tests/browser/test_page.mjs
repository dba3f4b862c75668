// The settings page of sensorctl serve in headless Chromium, driven with
// puppeteer-core. Usage: node test_page.mjs SENSORCTL DEMO_DEVICE OUT_DIR
// Chromium is the CHROMIUM environment variable, else chromium on PATH.
// Exits 77 (skipped) when puppeteer-core or Chromium is missing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { schemeFilesDigest, startServer as startProcess, stopServer } from '../serve-process.mjs';

const [sensorctl, demo, outDir] = process.argv.slice(2);
if (!sensorctl || !demo || !outDir) {
  console.error('usage: node test_page.mjs SENSORCTL DEMO_DEVICE OUT_DIR');
  process.exit(2);
}

let puppeteer;
try {
  puppeteer = (await import('puppeteer-core')).default;
} catch {
  console.error('skipped: puppeteer-core is not installed (npm ci in tools/tests/browser)');
  process.exit(77);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  return null;
}
const chromium = findChromium();
if (!chromium) {
  console.error('skipped: no chromium on PATH (or CHROMIUM)');
  process.exit(77);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sensorctl-browser-'));
const root = path.join(work, 'device');
fs.cpSync(demo, root, { recursive: true });
fs.mkdirSync(outDir, { recursive: true });
const schemeDir = path.join(root, 'mnt/mtd/code/config_file');

const schemeFiles = () => schemeFilesDigest(schemeDir);

// A server on an ephemeral loopback port; `url` is its base URL.
function startServer(args = []) {
  return startProcess(sensorctl, ['--root', root, ...args, 'serve', '--listen', '127.0.0.1:0'],
    { ...process.env, HOME: work, XDG_STATE_HOME: work });
}

async function api(server, rest) {
  const r = await fetch(new URL(rest, server.url));
  return r.json();
}

function itemsOf(node) {
  const out = [];
  for (const c of node.children ?? []) {
    if ('group' in c) out.push(...itemsOf(c));
    else out.push(c);
  }
  return out;
}

const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'sensorctl-chromium-'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', `--user-data-dir=${userData}`];
if (process.getuid?.() === 0) args.push('--no-sandbox');

const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
  defaultViewport: { width: 1280, height: 900 } });
let server = await startServer();
let failures = 0;

async function check(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (e) {
    failures++;
    console.log(`not ok - ${name}\n  ${(e.stack ?? String(e)).replace(/\n/g, '\n  ')}`);
  }
}

async function open(page) {
  await page.goto(server.url, { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('#panel .item');
  // The live state is shown (it may draw the panel again).
  await page.waitForFunction(() => document.body.dataset.scheme !== undefined);
}

async function showTab(page, key) {
  await page.click(`nav button[data-tab="${key}"]`);
  await page.waitForFunction((k) => document.getElementById('panel').dataset.tab === k, {}, key);
}

// The tabs and the shown items of every tab, as the page draws them.
async function drawn(page) {
  const tabs = await page.$$eval('nav button', (bs) => bs.map((b) => [b.dataset.tab, b.textContent]));
  const items = {};
  for (const [key] of tabs) {
    await showTab(page, key);
    items[key] = await page.$$eval('#panel .item', (rows) => rows.map((r) => Number(r.dataset.key)));
  }
  return { tabs, items };
}

function expected(model) {
  const items = {};
  for (const t of model.tabs) items[t.key] = itemsOf(t).filter((i) => !i.hidden).map((i) => i.key);
  return { tabs: model.tabs.map((t) => [t.key, t.caption]), items };
}

async function setRange(page, key, value) {
  await page.$eval(`.item[data-key="${key}"] input[type="range"]`, (s, v) => {
    s.value = String(v);
    s.dispatchEvent(new Event('input', { bubbles: true }));
    s.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

async function message(page, pattern) {
  await page.waitForFunction((p) => new RegExp(p).test(document.getElementById('message').textContent), {}, pattern);
  return page.$eval('#message', (m) => ({ text: m.textContent, error: m.classList.contains('error') }));
}

const page = await browser.newPage();
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(String(e)));
const requests = [];
page.on('request', (r) => requests.push(r.url()));
// Leaving with unsaved changes asks: the checks leave (accepted) unless one stays.
const dialogs = [];
let stayOnLeave = false;
page.on('dialog', async (d) => {
  dialogs.push(d.type());
  await (stayOnLeave ? d.dismiss() : d.accept());
});

try {
  await check('the page shows the tabs and items of the trimmed style', async () => {
    await open(page);
    const model = await api(server, '/api/channels/1/page');
    assert.deepEqual(await drawn(page), expected(model));
    // Everything came from this server.
    assert.ok(requests.every((u) => u.startsWith(server.url) || u.startsWith('data:')), requests.join('\n'));
  });

  await check('a dome with one sensor and no infrared: the page follows the trimming', async () => {
    await stopServer(server);
    server = await startServer(['--device-type', '4', '--detail', '(sensorType=imx327)(sensorNum=1)(isInfrared=0)']);
    await open(page);
    const model = await api(server, '/api/channels/1/page');
    const shown = await drawn(page);
    assert.deepEqual(shown, expected(model));
    assert.ok(!shown.tabs.some(([k]) => k === 'panorama'), 'one sensor: no panorama tab');
    assert.ok(!shown.tabs.some(([k]) => k === 'light'), 'no infrared: no light tab');
    assert.ok(shown.tabs.some(([k]) => k === 'lens'), 'the dome keeps its zoom lens');
    await stopServer(server);
    server = await startServer();
  });

  await check('move brightness, Save, restart: the value is back', async () => {
    await open(page);
    await showTab(page, 'image');
    await setRange(page, 34, 70);
    await message(page, 'Brightness \\(34\\) = 70');
    await page.waitForSelector('.item[data-key="34"].differs');
    await page.waitForFunction(() => document.getElementById('unsaved').dataset.unsaved === '0');
    await page.screenshot({ path: path.join(outDir, 'serve-page.png') });
    await page.click('#save');
    await message(page, 'written to');
    assert.equal((await api(server, '/api/channels/1/status')).unsaved.length, 0);
    await stopServer(server);
    server = await startServer();
    await open(page);
    await showTab(page, 'image');
    assert.equal(await page.$eval('.item[data-key="34"] input[type="range"]', (s) => s.value), '70');
  });

  await check('simulated night in the panel: the night scheme shows without a reload', async () => {
    await open(page);
    await showTab(page, 'schemes');
    await page.select('.item[data-key="8000"] select', '2');
    await message(page, 'scheme_mode|Scheme mode');
    await page.evaluate(() => { window.notReloaded = true; });
    await page.click('#sim-night');
    await page.waitForFunction(() => document.body.dataset.scheme === '1' &&
      document.getElementById('daynight').textContent === 'night', { timeout: 2000 });
    assert.equal(await page.evaluate(() => window.notReloaded), true);
    await page.screenshot({ path: path.join(outDir, 'serve-night.png') });
    await page.click('#sim-day');
    await page.waitForFunction(() => document.body.dataset.scheme === '0', { timeout: 2000 });
  });

  await check('an out-of-range number shows the error and changes nothing', async () => {
    await open(page);
    await showTab(page, 'image');
    const files = schemeFiles();
    const before = (await api(server, '/api/channels/1/params/34')).value;
    await page.$eval('.item[data-key="34"] input[type="number"]', (n) => {
      n.value = '150';
      n.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const m = await message(page, 'takes 0 to 100, not 150');
    assert.ok(m.error, m.text);
    assert.match(m.text, /nothing was stored/);
    assert.equal((await api(server, '/api/channels/1/params/34')).value, before);
    // The page shows the stored value again.
    await page.waitForFunction((v) => document.querySelector('.item[data-key="34"] input[type="number"]').value === v,
      {}, String(before));
    assert.equal(schemeFiles(), files);
    await page.screenshot({ path: path.join(outDir, 'serve-error.png') });
  });

  await check('a page of another origin cannot smuggle a reset past a refusal', async () => {
    const files = schemeFiles();
    const before = (await api(server, '/api/channels/1/params/34')).value;
    const target = new URL(server.url);
    const smuggled = `POST /api/channels/1/reset HTTP/1.1\r\nHost: ${target.host}\r\n` +
      'Content-Type: application/json\r\nContent-Length: 17\r\n\r\n{"confirm": true}';
    // The attacker's page, from a server of its own on another port.
    const attacker = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end(`<!doctype html><script>
        window.done = (async () => {
          for (const path of ['/api/channels/1/flush', '/api/channels/1/params/34', '/api/nothing']) {
            for (const method of ['POST', 'PUT']) {
              try {
                await fetch(${JSON.stringify(server.url)} + path.slice(1),
                  { method, mode: 'no-cors', body: new Blob([${JSON.stringify(smuggled)}]) });
              } catch (e) {}
            }
          }
          return true;
        })();
      </script>`);
    });
    await new Promise((resolve) => attacker.listen(0, '127.0.0.1', resolve));
    const evil = await browser.newPage();
    try {
      await evil.goto(`http://127.0.0.1:${attacker.address().port}/`);
      await evil.waitForFunction(() => window.done, { timeout: 10000 });
      await evil.evaluate(() => window.done);
      await new Promise((resolve) => setTimeout(resolve, 1000));
    } finally {
      await evil.close();
      attacker.close();
    }
    assert.equal((await api(server, '/api/channels/1/params/34')).value, before);
    assert.equal(schemeFiles(), files);
  });

  await check('the factory reset asks first', async () => {
    await open(page);
    const files = schemeFiles();
    await page.click('#reset');
    assert.equal(await page.$eval('#confirm', (d) => d.open), true);
    await page.screenshot({ path: path.join(outDir, 'serve-reset.png') });
    await page.click('#confirm-cancel');
    await message(page, 'cancelled');
    assert.equal(schemeFiles(), files);
    assert.equal((await api(server, '/api/channels/1/params/34')).value, 70);
    await page.click('#reset');
    await page.click('#confirm-ok');
    await message(page, 'factory values applied');
    assert.equal((await api(server, '/api/channels/1/params/34')).value, 50);
  });

  await check('the scheme in force, why, the night scheme and where the scheme mode lives', async () => {
    await open(page);
    await showTab(page, 'schemes');
    await page.select('.item[data-key="8000"] select', '2');
    await page.click('#sim-night');
    await page.waitForFunction(() => document.body.dataset.scheme === '1');
    await page.waitForFunction(() => document.querySelector('.item[data-key="8000"] select')?.disabled === true);
    const live = await page.evaluate(() => ({
      inForce: document.getElementById('inforce').textContent,
      why: document.getElementById('why').textContent,
      mode: document.getElementById('schememode').textContent,
      options: [...document.getElementById('scheme').options].map((o) => o.textContent),
      note: document.querySelector('.item[data-key="8000"] .note').textContent,
      intro: document.querySelector('#panel .intro').textContent,
    }));
    assert.equal(live.inForce, 'scheme 1 in force');
    assert.equal(live.why, 'in force by day/night: night (scheme 1 is the night scheme)');
    assert.match(live.mode, /scheme mode 2 \(by day\/night\) · in scheme 0/);
    assert.deepEqual(live.options.map((o) => o.replace(' · unsaved', '')), ['0 · day', '1 · night', '2', '3', '4 · factory values']);
    assert.match(live.note, /kept in scheme 0, which holds 2; scheme 1's copy is not read/);
    assert.match(live.intro, /kept in scheme 0 only: now 2/);
    await page.screenshot({ path: path.join(outDir, 'serve-schemes-night.png') });
    // Picking scheme 0 under automatic selection says that it will not stay.
    await page.select('#scheme', '0');
    await message(page, 'automatic selection is on .*it takes scheme 1.*Selection manual keeps it');
    await page.waitForFunction(() => document.body.dataset.scheme === '1');
    // The way to the scheme mode: scheme 0 in force with selection held.
    // (clicked in the page: the panel may be drawn again meanwhile)
    await page.waitForFunction(() => {
      const b = document.querySelector('.item[data-key="8000"] .note button');
      b?.click();
      return Boolean(b);
    });
    await message(page, 'selection manual and scheme 0 in force');
    await page.waitForFunction(() => document.body.dataset.scheme === '0' &&
      document.querySelector('.item[data-key="8000"] select')?.disabled === false);
    assert.equal(await page.$eval('#selection', (s) => s.value), 'manual');
    assert.match(await page.$eval('#why', (w) => w.textContent), /selection manual: the host's choice \(automatic selection would take scheme 1/);
  });

  await check('Save all writes every unsaved scheme; leaving with unsaved changes asks', async () => {
    await open(page);
    await page.waitForFunction(() => document.getElementById('unsaved').dataset.unsaved === '0,1,2,3');
    assert.equal(await page.$eval('#save-all', (b) => b.disabled), false);
    assert.match(await page.$eval('#unsaved', (b) => b.textContent), /unsaved: schemes 0, 1, 2, 3 \(Save all writes them\)/);
    dialogs.length = 0;
    stayOnLeave = true;
    await page.click('#tabs button[data-tab="image"]');  // the page asks only after a gesture
    await page.evaluate(() => { location.reload(); });
    await new Promise((r) => setTimeout(r, 500));
    stayOnLeave = false;
    assert.deepEqual(dialogs, ['beforeunload']);
    assert.equal(await page.evaluate(() => document.getElementById('unsaved').dataset.unsaved), '0,1,2,3', 'stayed');
    await page.click('#save-all');
    await message(page, 'schemes 0, 1, 2, 3 written to their files');
    await page.waitForFunction(() => document.getElementById('unsaved').dataset.unsaved === '');
    assert.deepEqual((await api(server, '/api/channels/1/status')).unsaved, []);
    assert.equal(await page.$eval('#save-all', (b) => b.disabled), true);
    await page.select('#selection', 'auto');
    await page.click('#sim-day');
    await page.waitForFunction(() => document.body.dataset.scheme === '0');
  });

  await check('the style\'s "no value" shows as the layer\'s default, also with the layer\'s lists', async () => {
    await open(page);
    await showTab(page, 'exposure');
    for (const ranges of [false, true]) {
      if (ranges) {
        await page.click('#sim-ranges');
        await message(page, 'ranges changed');
        await page.waitForFunction(() => document.querySelector('.item[data-key="49"] select').options.length > 5);
      }
      for (const key of [49, 50, 51, 55, 56]) {
        const row = await page.$eval(`.item[data-key="${key}"]`, (r) => ({
          shown: r.querySelector('select').selectedOptions[0].textContent,
          differs: r.classList.contains('differs'),
        }));
        assert.deepEqual(row, { shown: "none set: the layer's default", differs: false }, `key ${key}, ranges ${ranges}`);
      }
    }
    assert.equal(await page.$$eval('.item[data-key="82"] input[type="range"]', (l) => l.length), 0, 'iris position: no slider');
    await page.click('#sim-ranges');
    await message(page, 'ranges changed');
  });

  // At 1280 px: one header row of controls, one row of tabs, the panels side by side.
  async function layoutProblems(p) {
    return p.evaluate(() => {
      const out = [];
      // A row wraps when one of its boxes starts below the end of another.
      const wraps = (sel) => {
        const boxes = [...document.querySelectorAll(sel)].map((e) => e.getBoundingClientRect());
        return boxes.some((a) => boxes.some((b) => a.top >= b.bottom));
      };
      if (wraps('#bar > *, #actions button')) out.push('the header wraps');
      if (wraps('nav button')) out.push('the tabs wrap');
      const aside = document.getElementById('sim').getBoundingClientRect();
      for (const e of document.querySelectorAll('#sim *')) {
        if (e.getBoundingClientRect().right > aside.right + 1) out.push(`overruns the simulation panel: ${e.tagName}#${e.id}`);
      }
      if (document.documentElement.scrollWidth > window.innerWidth) out.push('the page scrolls sideways');
      return out;
    });
  }

  for (const [name, options, channel, tab] of [
    ['default', [], '1', 'exposure'],
    ['thermal', ['--device-type', '13'], '1', 'thermal'],
    ['two-sensor', ['--device-type', '14'], '2', 'thermal'],
    ['dome', ['--device-type', '4'], '1', 'panorama'],
  ]) {
    await check(`layout at 1280 px: ${name}`, async () => {
      await stopServer(server);
      server = await startServer(options);
      await open(page);
      if (channel !== '1') {
        await page.select('#channel', channel);
        await page.waitForFunction((c) => document.querySelector('#panel').dataset.tab && document.getElementById('channel').value === c, {}, channel);
      }
      // Failures with the longest captions of the page in the simulation panel.
      const keys = await page.$$eval('#sim-fail-key option', (os) => os.map((o) => [o.value, o.textContent.length]));
      keys.sort((a, b) => b[1] - a[1]);
      for (const [key] of keys.slice(0, 2)) {
        await page.select('#sim-fail-key', key);
        await page.click('#sim-fail-add');
        await message(page, 'failure set');
      }
      await showTab(page, tab);
      assert.deepEqual(await layoutProblems(page), []);
      // Actions have no factory value.
      for (const f of await page.$$eval('#panel .item', (rows) => rows.filter((r) => r.querySelector('.caption + button'))
        .map((r) => r.querySelector('.factory').textContent))) {
        assert.equal(f, '');
      }
      await page.screenshot({ path: path.join(outDir, `serve-${name}.png`), fullPage: true });
    });
  }
  await stopServer(server);
  server = await startServer();

  await check('the preview follows a brightness change', async () => {
    await open(page);
    await page.waitForFunction(() => {
      const img = document.getElementById('preview-img');
      return img.complete && img.naturalWidth === 1280;
    });
    // The mean luma of the preview as the page draws it, read back from a canvas.
    const luma = () => page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 64;
      c.height = 36;
      const g = c.getContext('2d');
      g.drawImage(document.getElementById('preview-img'), 0, 0, 64, 36);
      const d = g.getImageData(0, 0, 64, 36).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) sum += 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];
      return sum / (d.length / 4);
    });
    const before = await luma();
    await showTab(page, 'image');
    await setRange(page, 34, 95);
    await message(page, 'Brightness \\(34\\) = 95');
    let after = before;
    for (let i = 0; i < 50 && after < before + 20; i++) {
      await new Promise((r) => setTimeout(r, 40));
      after = await luma();
    }
    assert.ok(after > before + 20, `mean luma ${before} -> ${after}`);
    await page.screenshot({ path: path.join(outDir, 'serve-preview.png') });
  });

  await check('no script errors on the page', async () => {
    assert.deepEqual(pageErrors, []);
  });
} finally {
  await browser.close();
  await stopServer(server);
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(userData, { recursive: true, force: true });
}

console.log(failures === 0 ? 'all browser checks passed' : `${failures} browser check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
