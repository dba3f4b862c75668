// Calls of the server's JSON API.

export async function call(method, path, body) {
  const init = { method, headers: {} };
  if (method !== 'GET') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body ?? {});
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    return { ok: false, status: 0, data: { error: 'the server does not answer' } };
  }
  let data = {};
  try {
    data = await res.json();
  } catch (e) {
    data = { error: `answer ${res.status} is not JSON` };
  }
  return { ok: res.ok, status: res.status, data };
}

export const channelPath = (ch, rest = '') => `/api/channels/${ch}${rest}`;
