// Starting and stopping `sensorctl serve` for the node tests.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

// Runs `sensorctl` with `args` (ending with serve and its options) and
// resolves once its stdout shows a line matching `ready`: the child, with
// `url` (the matched address), `port` and `stderrText()`.
export function startServer(sensorctl, args, env, ready = /http:\/\/127\.0\.0\.1:(\d+)\//) {
  const child = spawn(sensorctl, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  child.stderrText = () => err;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start: ${err}`)), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(ready);
      if (m && !child.url) {
        clearTimeout(timer);
        child.url = m[0];
        child.port = Number(m[1]);
        resolve(child);
      }
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}: ${err}`)));
  });
}

// Stops the server with SIGTERM; resolves with its exit status.
export function stopServer(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) return resolve(child.exitCode);
    child.removeAllListeners('exit');
    child.on('exit', (code) => resolve(code));
    child.kill('SIGTERM');
  });
}

// A digest of the scheme files of `dir` (names and bytes), to show they did not change.
export function schemeFilesDigest(dir) {
  const h = createHash('sha256');
  for (const name of fs.readdirSync(dir).sort()) {
    h.update(name);
    h.update(fs.readFileSync(path.join(dir, name)));
  }
  return h.digest('hex');
}
