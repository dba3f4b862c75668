// The ONVIF face of sensorctl serve, driven by real ONVIF clients: the npm
// packages onvif and node-onvif as package-lock.json pins them (npm ci in this
// directory).
// Run with node --test; SENSORCTL and SENSOR_DEMO_DEVICE name the binary and
// the demo device. Without the package it prints "onvif client not
// installed" and skips.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { schemeFilesDigest, startServer as startProcess, stopServer } from '../serve-process.mjs';

const require = createRequire(import.meta.url);
let Cam = null;
let OnvifDevice = null;
try {
  ({ Cam } = require('onvif'));
  ({ OnvifDevice } = require('node-onvif'));
} catch {
  console.log('onvif client not installed (npm ci in tools/tests/onvif)');
}
const sensorctl = process.env.SENSORCTL;
// The TSan build leaves the RTSP streams out (GLib is not instrumented).
const noRtsp = Boolean(process.env.SENSORCTL_TEST_NO_RTSP);
const rtspOption = noRtsp ? ['--rtsp-port', 'off'] : [];
const demo = process.env.SENSOR_DEMO_DEVICE;
const user = 'viewer';
// No ':' in it: node-onvif splits user:password at every colon for its
// snapshot request (the C++ tests cover a password with one).
const password = 'a long pass word';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sensorctl-onvif-'));
const root = path.join(work, 'device');
const account = path.join(work, 'account');
const schemeDir = path.join(root, 'mnt/mtd/code/config_file');
const env = { ...process.env, HOME: work, XDG_STATE_HOME: work };
let server = null;
let port = 0;

const schemeFiles = () => schemeFilesDigest(schemeDir);

function startServer() {
  return startProcess(sensorctl, ['--root', root, '-q', 'serve', '--listen', '127.0.0.1:0', '--onvif-credentials', account, '--no-discovery', ...rtspOption],
    env, /http:\/\/127\.0\.0\.1:(\d+)\/onvif\/device_service/);
}

// A connected client; rejects with the connect error.
function connect(pass = password, more = {}) {
  return new Promise((resolve, reject) => {
    const cam = new Cam({ hostname: '127.0.0.1', port, username: user, password: pass, timeout: 20000, ...more }, (err) => {
      if (err) reject(err);
      else resolve(cam);
    });
  });
}

const call = (cam, name, ...args) => promisify(cam[name]).call(cam, ...args);

async function api(p) {
  const r = await fetch(`http://127.0.0.1:${port}${p}`);
  return r.json();
}

async function apiPut(p, body) {
  const r = await fetch(`http://127.0.0.1:${port}${p}`, {
    method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  return r.json();
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function pageItems(page) {
  const items = new Map();
  const walk = (node) => {
    for (const c of node.children) {
      if (c.group !== undefined) walk(c);
      else items.set(c.key, c);
    }
  };
  page.tabs.forEach(walk);
  return items;
}

const skip = !Cam || !sensorctl || !demo ? 'onvif client not installed or SENSORCTL unset' : false;

before(async () => {
  if (skip) return;
  fs.cpSync(demo, root, { recursive: true });
  fs.writeFileSync(account, `${user}:${password}\n`, { mode: 0o600 });
  server = await startServer();
  port = server.port;
});

after(async () => {
  if (server) await stopServer(server);
  fs.rmSync(work, { recursive: true, force: true });
});

test('a real ONVIF client reads and changes the simulated camera', { skip }, async (t) => {
  const cam = await connect();
  assert.equal(cam.activeSource.sourceToken, 'VideoSource_1');
  assert.equal(cam.activeSource.profileToken, 'Profile_1');

  await t.test('the settings are the library\'s values', async () => {
    const settings = await call(cam, 'getImagingSettings');
    assert.equal(settings.brightness, (await api('/api/channels/1/params/brightness')).value);
    assert.equal(settings.contrast, (await api('/api/channels/1/params/contrast')).value);
    assert.equal(settings.irCutFilter, 'AUTO');
  });

  await t.test('the options are the page\'s ranges', async () => {
    const options = await call(cam, 'getVideoSourceOptions');
    const items = pageItems(await api('/api/channels/1/page'));
    for (const [field, key] of [['brightness', 34], ['colorSaturation', 2337], ['contrast', 2353], ['sharpness', 2321]]) {
      assert.deepEqual(options[field], { min: items.get(key).min, max: items.get(key).max }, field);
    }
    assert.deepEqual(options.irCutFilterModes, ['AUTO', 'ON', 'OFF']);
  });

  await t.test('brightness set and read back', async () => {
    await call(cam, 'setImagingSettings', { brightness: 60 });
    assert.equal((await call(cam, 'getImagingSettings')).brightness, 60);
    assert.equal((await api('/api/channels/1/params/brightness')).value, 60);
  });

  await t.test('a value outside the range is refused and changes nothing', async () => {
    const files = schemeFiles();
    await assert.rejects(call(cam, 'setImagingSettings', { brightness: 150 }), /Brightness: .*150.*nothing was changed/);
    assert.equal((await call(cam, 'getImagingSettings')).brightness, 60);
    assert.equal(schemeFiles(), files);
  });

  await t.test('the presets are the schemes', async () => {
    const xml = await new Promise((resolve, reject) => {
      cam._request({
        service: 'imaging',
        body: cam._envelopeHeader() +
          '<GetPresets xmlns="http://www.onvif.org/ver20/imaging/wsdl"><VideoSourceToken>VideoSource_1</VideoSourceToken></GetPresets>' +
          cam._envelopeFooter(),
      }, (err, data, raw) => (err ? reject(err) : resolve(raw)));
    });
    const tokens = [...xml.matchAll(/token="(Scheme_\d+)"/g)].map((m) => m[1]);
    assert.deepEqual(tokens, ['Scheme_0', 'Scheme_1', 'Scheme_2', 'Scheme_3', 'Scheme_4']);
    assert.equal((await call(cam, 'getCurrentImagingPreset')).$.token, 'Scheme_0');
    await call(cam, 'setCurrentImagingPreset', { presetToken: 'Scheme_2' });
    assert.equal((await call(cam, 'getCurrentImagingPreset')).$.token, 'Scheme_2');
    assert.equal((await api('/api/channels/1/scheme')).scheme, 2);
    await assert.rejects(call(cam, 'setCurrentImagingPreset', { presetToken: 'Scheme_7' }), /unknown preset/);
    await call(cam, 'setCurrentImagingPreset', { presetToken: 'Scheme_0' });
  });

  await t.test('BLC and WDR are set and read back', async () => {
    await call(cam, 'setImagingSettings', {
      backlightCompensation: { mode: 'ON', level: 30 }, wideDynamicRange: { mode: 'ON', level: 40 },
    });
    const settings = await call(cam, 'getImagingSettings');
    assert.deepEqual(settings.backlightCompensation, { mode: 'ON', level: 30 });
    assert.deepEqual(settings.wideDynamicRange, { mode: 'ON', level: 40 });
    assert.equal((await api('/api/channels/1/params/blc_switch')).value, 1);
    assert.equal((await api('/api/channels/1/params/wdr_strg')).value, 40);
    await call(cam, 'setImagingSettings', { backlightCompensation: { mode: 'OFF' }, wideDynamicRange: { mode: 'OFF' } });
    assert.equal((await call(cam, 'getImagingSettings')).backlightCompensation.mode, 'OFF');
  });

  await t.test('focus moves move the position the page shows', async () => {
    const status = async () => (await call(cam, 'imagingGetStatus')).focusStatus20;
    const position = async () => Number((await status()).position);
    await call(cam, 'imagingMove', { absolute: { position: 1000 } });
    assert.equal(await position(), 1000);
    await call(cam, 'imagingMove', { relative: { distance: 250 } });
    assert.equal(await position(), 1250);
    assert.equal((await api('/api/channels/1/params/mf_position')).value, 1250);
    await call(cam, 'imagingMove', { continuous: { speed: 0.5 } });
    await sleep(700);
    assert.equal((await status()).moveStatus, 'MOVING');
    await call(cam, 'imagingStop', {});
    const stopped = await position();
    assert.ok(stopped > 1250, `a continuous move moved (${stopped})`);
    await sleep(500);
    assert.equal(await position(), stopped, 'Stop stops it');
    assert.equal((await api('/api/channels/1/params/mf_position')).value, stopped);
  });

  await t.test('the stream and snapshot addresses', async () => {
    if (!noRtsp) {
      const stream = await call(cam, 'getStreamUri', { protocol: 'RTSP' });
      assert.match(stream.uri, /^rtsp:\/\/127\.0\.0\.1:\d+\/ch1$/);
      // A real client reads the stream that the URI names.
      const probe = execFileSync('ffprobe', ['-v', 'error', '-rtsp_transport', 'tcp', '-show_entries',
        'stream=codec_name,width,height', '-of', 'json', stream.uri], { encoding: 'utf8', timeout: 60000 });
      const video = JSON.parse(probe).streams[0];
      assert.deepEqual([video.codec_name, video.width, video.height], ['mjpeg', 1280, 720]);
      const profile = (await call(cam, 'getProfiles'))[0];
      assert.equal(JSON.stringify(profile).includes('JPEG'), true, 'the profile says JPEG');
    }
    const snapshot = await call(cam, 'getSnapshotUri', {});
    assert.equal(snapshot.uri, `http://127.0.0.1:${port}/onvif/snapshot/ch1.jpg`);
  });

  await t.test('events through a pull point: day/night, the IR-cut filter and the scheme switch', async () => {
    await call(cam, 'createPullPointSubscription');
    const first = await call(cam, 'pullMessages', { timeout: 1000, messageLimit: 20 });
    const topics = (r) => [r.notificationMessage ?? []].flat().map((m) => m.topic._);
    assert.ok(topics(first).includes('tns1:VideoSource/DayNight'), JSON.stringify(first));
    await apiPut('/api/channels/1/sim/daynight', { value: 'night' });
    let seen = [];
    for (let i = 0; i < 5 && !seen.includes('tns1:VideoSource/IrCutFilter'); ++i) {
      seen = seen.concat(topics(await call(cam, 'pullMessages', { timeout: 2000, messageLimit: 20 })));
    }
    assert.ok(seen.includes('tns1:VideoSource/DayNight'), seen.join(' '));
    assert.ok(seen.includes('tns1:VideoSource/IrCutFilter'), seen.join(' '));
    await apiPut('/api/channels/1/sim/daynight', { value: 'day' });
    await call(cam, 'renew');
    await call(cam, 'unsubscribe');
  });

  await t.test('HTTP Digest instead of WS-Security', async () => {
    const digest = await connect(password, { useWSSecurity: false });
    assert.equal((await call(digest, 'getImagingSettings')).brightness, 60);
    const info = await call(digest, 'getDeviceInformation');
    assert.equal(info.manufacturer, 'sensorctl');
    const wrong = await connect('not the password', { useWSSecurity: false });
    await assert.rejects(call(wrong, 'getDeviceInformation'), /Digest authentication failed/);
  });

  await t.test('a wrong password connects (the calls before authentication) and is refused after', async () => {
    const intruder = await connect('not the password');
    await assert.rejects(call(intruder, 'getProfiles'), /not authorized/i);
    await assert.rejects(call(intruder, 'getDeviceInformation'), /not authorized/i);
  });

  await t.test('node-onvif connects and fetches a JPEG snapshot', async () => {
    const device = new OnvifDevice({ xaddr: `http://127.0.0.1:${port}/onvif/device_service`, user, pass: password });
    const info = await device.init();
    assert.equal(info.Manufacturer, 'sensorctl');
    const shot = await device.fetchSnapshot();
    assert.equal(shot.headers['content-type'], 'image/jpeg');
    assert.equal(shot.body[0], 0xff);
    assert.equal(shot.body[1], 0xd8);
  });

  await t.test('the persisted value is there after a restart', async () => {
    const stderr = server.stderrText();
    assert.equal(await stopServer(server), 0);
    server = null;
    assert.ok(!stderr.includes(password), 'the password is never printed');
    const out = execFileSync(sensorctl, ['--root', root, '--json', 'get', 'brightness'], { env, encoding: 'utf8' });
    assert.equal(JSON.parse(out.trim().split('\n').pop()).values[0].value, 60);
  });
});
