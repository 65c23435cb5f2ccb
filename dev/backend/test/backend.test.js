'use strict';
// Checks a running dev backend end to end. Start it first (`backend start`), or run `backend selftest`.
// The backend is found through TALVORA_BACKEND_ENV (path of its backend.env), default .state/backend.env.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const WebSocket = require('ws');

function readEnv(file) {
  const env = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = line.match(/^export ([A-Z_]+)='(.*)'$/);
    if (m) env[m[1]] = m[2].replace(/'\\''/g, "'");
  }
  return env;
}

const ENV = readEnv(process.env.TALVORA_BACKEND_ENV || path.join(__dirname, '..', '.state', 'backend.env'));
const SEED = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'seed', 'seed.json'), 'utf8'));
const DEMO = SEED.users.find((u) => !u.isDebug);
const DEBUG = SEED.users.find((u) => u.isDebug);
const randomText = (bytes) => crypto.randomBytes(bytes).toString('hex');
const CONFIG_PARAMS = {
  version: '1.4.0',
  appName: 'Talvora',
  buildNumber: '27',
  packageName: 'talvora',
  operatingSystem: 'linux',
  operatingSystemVersion: 'Debian 12',
};

// ---- helpers ------------------------------------------------------------------------------------

async function parse(method, route, { body, session, master } = {}) {
  const headers = { 'X-Parse-Application-Id': ENV.TALVORA_APP_ID, 'Content-Type': 'application/json' };
  if (master) headers['X-Parse-Master-Key'] = ENV.TALVORA_DEV_MASTER_KEY;
  else headers['X-Parse-Client-Key'] = ENV.TALVORA_CLIENT_KEY;
  if (session) headers['X-Parse-Session-Token'] = session;
  const reply = await fetch(`${ENV.TALVORA_SERVER_URL}${route}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: reply.status, json: await reply.json() };
}

const callFunction = (name, params, session) => parse('POST', `/functions/${name}`, { body: params, session });

async function login(user) {
  const { status, json } = await parse('POST', '/login', { body: { username: user.email, password: user.password } });
  assert.equal(status, 200, JSON.stringify(json));
  return json;
}

async function signUp(inviteCode = 'FRIEND-CODE') {
  const email = `tester-${crypto.randomBytes(5).toString('hex')}@talvora.test`;
  const { status, json } = await parse('POST', '/users', {
    body: { username: email, email, password: randomText(12), inviteCode },
  });
  assert.equal(status, 201, JSON.stringify(json));
  return { email, ...json };
}

async function control(method, route, body, masterKey = ENV.TALVORA_DEV_MASTER_KEY) {
  const headers = { 'Content-Type': 'application/json' };
  if (masterKey !== null) headers['X-Parse-Master-Key'] = masterKey;
  const reply = await fetch(`${ENV.TALVORA_DEV_CONTROL_URL}${route}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: reply.status, json: await reply.json() };
}

function proxyHeaders(session, overrides = {}) {
  return {
    'X-Parse-Application-Id': ENV.TALVORA_APP_ID,
    'X-Parse-REST-API-Key': ENV.TALVORA_REST_API_KEY,
    'X-Parse-Session-Token': session,
    'Content-Type': 'application/json',
    Authorization: `Bearer ${ENV.TALVORA_PROVIDER_API_KEY}`,
    ...overrides,
  };
}

function chatEnvelope(text) {
  return {
    hostname: new URL(ENV.TALVORA_PROVIDER_BASE_URL).hostname,
    path: '/v1/chat/completions',
    method: 'POST',
    body: { model: 'gpt-3.5-turbo', messages: [{ role: 'user', content: text }], stream: true },
  };
}

const postProxy = (headers, envelope) =>
  fetch(ENV.TALVORA_PROXY_URL, { method: 'POST', headers, body: JSON.stringify(envelope) });

/** Reads a server-sent event stream to its end; returns the data payloads. */
async function readEvents(reply) {
  const text = await reply.text();
  return text
    .split('\n\n')
    .filter((block) => block.startsWith('data: '))
    .map((block) => block.slice(6));
}

/** A live-query client that collects the events of one subscription. */
async function subscribe(session, objectId) {
  const socket = new WebSocket(ENV.TALVORA_LIVE_QUERY_URL);
  const events = [];
  const waiters = [];
  socket.on('message', (data) => {
    const message = JSON.parse(data.toString());
    events.push(message);
    for (const w of [...waiters]) w();
  });
  const waitFor = (predicate, ms) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const found = events.find(predicate);
        if (!found) return false;
        clearTimeout(timer);
        waiters.splice(waiters.indexOf(check), 1);
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(check), 1);
        reject(new Error(`live query: no matching event in ${ms} ms; got ${JSON.stringify(events)}`));
      }, ms);
      waiters.push(check);
      check();
    });
  await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
  socket.send(
    JSON.stringify({ op: 'connect', applicationId: ENV.TALVORA_APP_ID, clientKey: ENV.TALVORA_CLIENT_KEY, sessionToken: session }),
  );
  await waitFor((e) => e.op === 'connected', 3000);
  socket.send(
    JSON.stringify({
      op: 'subscribe',
      requestId: 1,
      query: { className: 'MidJourneyMsg', where: { objectId } },
      sessionToken: session,
    }),
  );
  await waitFor((e) => e.op === 'subscribed', 3000);
  return { events, waitFor, close: () => socket.close() };
}

test.beforeEach(async () => {
  assert.equal((await control('POST', '/reset', {})).status, 200);
});
test.after(async () => {
  await control('POST', '/reset', {});
});

// ---- configuration and seed data -----------------------------------------------------------------

test('getConfigs answers the server configuration and validates its parameters', async () => {
  const { status, json } = await callFunction('getConfigs', CONFIG_PARAMS);
  assert.equal(status, 200);
  const config = json.result;
  assert.equal(typeof config.requireInvite, 'boolean');
  assert.deepEqual(Object.keys(config.tips).sort(), ['allowClose', 'buttonText', 'buttonUrl', 'content', 'show', 'title']);
  assert.equal(typeof config.tips.show, 'boolean');
  for (const key of ['getProTitle', 'proTitle', 'title']) assert.equal(typeof config.proInfo[key], 'string', key);
  assert.ok(config.proInfo.infoList.length > 0);
  for (const row of config.proInfo.infoList) {
    assert.deepEqual(Object.keys(row).sort(), ['description', 'emojiIcon', 'title']);
  }
  assert.match(config.proInfo.service.serviceCode, /^http:\/\/127\.0\.0\.1:\d+\//);
  assert.equal((await fetch(config.proInfo.service.serviceCode)).headers.get('content-type'), 'image/png');
  for (const key of ['supportDescription', 'feedbackEmail', 'inviteCodeDescription', 'coinBalanceDescription']) {
    assert.equal(typeof config.copywriting[key], 'string', key);
  }

  const broken = [
    ['missing version', { ...CONFIG_PARAMS, version: undefined }],
    ['numeric buildNumber', { ...CONFIG_PARAMS, buildNumber: 27 }],
    ['null operatingSystem', { ...CONFIG_PARAMS, operatingSystem: null }],
  ];
  for (const [label, params] of broken) {
    const reply = await callFunction('getConfigs', params);
    assert.equal(reply.json.code, 141, label);
    assert.match(reply.json.error, /parameter/, label);
  }
});

test('the configs knob replaces the answer or makes it fail, and reset restores it', async () => {
  await control('POST', '/configs', { result: { requireInvite: false, tips: 'not a map' } });
  assert.deepEqual((await callFunction('getConfigs', CONFIG_PARAMS)).json.result, { requireInvite: false, tips: 'not a map' });

  await control('POST', '/configs', { result: null, merge: { tips: { show: true, title: 'T', content: 'C' } } });
  const merged = (await callFunction('getConfigs', CONFIG_PARAMS)).json.result;
  assert.deepEqual(merged.tips, { show: true, title: 'T', content: 'C' });
  assert.equal(typeof merged.proInfo, 'object');

  await control('POST', '/configs', { fail: 'Server is busy' });
  assert.deepEqual((await callFunction('getConfigs', CONFIG_PARAMS)).json, { code: 141, error: 'Server is busy' });

  await control('POST', '/reset', {});
  assert.equal(typeof (await callFunction('getConfigs', CONFIG_PARAMS)).json.result.proInfo, 'object');
});

test('seeded configuration rows and invite codes', async () => {
  const pins = (await parse('GET', '/classes/defaultPin')).json.results;
  assert.equal(pins.filter((r) => r.isTemplate === true).length, 1);
  assert.ok(pins.some((r) => r.serviceType === 'midJourney' && r.uniqueKey.startsWith('Pin')));
  const popular = (await parse('GET', '/classes/popular')).json.results;
  assert.ok(popular.some((r) => r.group === 'Popular'));
  assert.ok(new Set(popular.map((r) => r.group)).size >= 3);
  for (const row of [...pins, ...popular]) {
    for (const key of ['defaultTitle', 'describe', 'emojiIcon', 'serviceType', 'prompt', 'tips', 'hidePrompt', 'uniqueKey']) {
      assert.equal(typeof row[key], 'string', `${row.defaultTitle}.${key}`);
    }
    for (const key of ['hideFirstPrompt', 'genImage', 'incloudFirstMessage']) assert.equal(typeof row[key], 'boolean');
    assert.ok(Number.isInteger(row.defaultSendMessageCount) && Number.isInteger(row.lastMessageTime));
    assert.ok(Array.isArray(row.helper) && typeof row.parameterlist === 'object');
  }
  // Clients may not write preset rows.
  const write = await parse('POST', '/classes/popular', { body: { group: 'Popular', defaultTitle: 'x' } });
  assert.notEqual(write.status, 201);

  // Invite codes are visible to their owner only.
  const demo = await login(DEMO);
  const debug = await login(DEBUG);
  const where = (u) => `/classes/InviteCode?where=${encodeURIComponent(JSON.stringify({ userId: u.objectId }))}`;
  const own = (await parse('GET', where(demo), { session: demo.sessionToken })).json.results;
  assert.deepEqual(own.map((r) => [r.code, r.used]).sort(), DEMO.inviteCodes.map((c) => [c.code, c.used]).sort());
  assert.deepEqual((await parse('GET', where(demo), { session: debug.sessionToken })).json.results, []);
  assert.equal(debug.isDebug, true);
});

test('the popular knob stands in for the stored rows or makes the read fail', async () => {
  const stored = (await parse('GET', '/classes/popular')).json.results;
  const rows = [{ group: 'A', defaultTitle: 'One' }, { defaultTitle: 7 }, { group: 'A', objectId: 'own' }];
  await control('POST', '/popular', { rows });
  const served = (await parse('GET', '/classes/popular')).json.results;
  assert.deepEqual(served.map((r) => [r.objectId, r.group, r.defaultTitle]),
    [['knobRow0', 'A', 'One'], ['knobRow1', undefined, 7], ['own', 'A', undefined]]);
  assert.deepEqual((await parse('GET', '/classes/popular?limit=2&skip=2')).json.results, []);
  await control('POST', '/popular', { rows: [] });
  assert.deepEqual((await parse('GET', '/classes/popular')).json.results, []);

  await control('POST', '/popular', { rows: null, fail: 'No presets today' });
  assert.deepEqual((await parse('GET', '/classes/popular')).json, { code: 141, error: 'No presets today' });
  assert.equal((await control('POST', '/popular', { rows: [1] })).status, 400);

  await control('POST', '/reset', {});
  assert.deepEqual((await parse('GET', '/classes/popular')).json.results.map((r) => r.objectId),
    stored.map((r) => r.objectId));
});

// ---- users -------------------------------------------------------------------------------------

test('sign-up stores the invite code, defaults the fields and mails a working verification link', async () => {
  const user = await signUp('SOME-CODE');
  const me = (await parse('GET', '/users/me', { session: user.sessionToken })).json;
  assert.equal(me.inviteCode, 'SOME-CODE');
  assert.equal(me.balance, 0);
  assert.equal(me.isDebug, false);
  assert.equal(me.emailVerified, false);

  const mails = fs
    .readFileSync(ENV.TALVORA_DEV_MAIL_FILE, 'utf8')
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line))
    .filter((mail) => mail.to === user.email);
  assert.equal(mails.length, 1);
  assert.ok(mails[0].subject && mails[0].text.includes(mails[0].link));
  await fetch(mails[0].link);
  assert.equal((await parse('GET', '/users/me', { session: user.sessionToken })).json.emailVerified, true);

  // The user cannot give itself coins or the debug flag; a resend request mails again.
  const update = await parse('PUT', `/users/${user.objectId}`, { body: { balance: 500 }, session: user.sessionToken });
  assert.notEqual(update.status, 200);
  const other = await signUp('');
  assert.equal((await parse('POST', '/verificationEmailRequest', { body: { email: other.email } })).status, 200);
  const count = fs.readFileSync(ENV.TALVORA_DEV_MAIL_FILE, 'utf8').split(other.email).length - 1;
  assert.ok(count >= 2, 'sign-up mail plus the requested one');
});

test('checkToGetCoin pays once per cooldown', async () => {
  const user = await signUp();
  assert.equal((await callFunction('checkToGetCoin', {})).json.code, 141, 'signed out');
  assert.equal((await callFunction('checkToGetCoin', {}, user.sessionToken)).status, 200);
  assert.equal((await parse('GET', '/users/me', { session: user.sessionToken })).json.balance, 10);
  const second = await callFunction('checkToGetCoin', {}, user.sessionToken);
  assert.equal(second.json.code, 141);
  assert.match(second.json.error, /already checked in/);

  await control('POST', '/checkin', { cooldownSeconds: 0 });
  assert.equal((await callFunction('checkToGetCoin', {}, user.sessionToken)).status, 200);
  assert.equal((await parse('GET', '/users/me', { session: user.sessionToken })).json.balance, 20);
});

// ---- chat proxy and fake provider ----------------------------------------------------------------

test('the proxy refuses bad credentials and bad envelopes with code 141', async () => {
  const { sessionToken } = await login(DEMO);
  const good = chatEnvelope('hi');
  const cases = [
    ['unknown session token', proxyHeaders(`r:${randomText(16)}`), good],
    ['missing session token', proxyHeaders(''), good],
    ['wrong REST API key', proxyHeaders(sessionToken, { 'X-Parse-REST-API-Key': randomText(20) }), good],
    ['wrong application id', proxyHeaders(sessionToken, { 'X-Parse-Application-Id': randomText(20) }), good],
    ['envelope without body', proxyHeaders(sessionToken), { ...good, body: undefined }],
    ['path not allowed', proxyHeaders(sessionToken), { ...good, path: '/v1/models' }],
  ];
  for (const [label, headers, envelope] of cases) {
    const reply = await postProxy(headers, envelope);
    assert.equal(reply.status, 200, label);
    const json = await reply.json();
    assert.equal(json.code, 141, label);
    assert.ok(typeof json.error === 'string' && json.error.length > 0, label);
  }
  const bogus = await fetch(ENV.TALVORA_PROXY_URL, { method: 'POST', headers: proxyHeaders(sessionToken), body: 'not json' });
  assert.equal((await bogus.json()).code, 141);
  assert.equal((await control('GET', '/provider/requests')).json.counts.provider.total, 0, 'nothing was forwarded');

  await control('POST', '/provider', { refuse: 'Not enough coins' });
  assert.deepEqual(await (await postProxy(proxyHeaders(sessionToken), good)).json(), { code: 141, error: 'Not enough coins' });
});

test('a chat answer streams through the proxy as OpenAI-style events ending with [DONE]', async () => {
  const { sessionToken } = await login(DEMO);
  const reply = await postProxy(proxyHeaders(sessionToken), chatEnvelope('Tell me about paper planes'));
  assert.equal(reply.status, 200);
  assert.match(reply.headers.get('content-type'), /^text\/event-stream/);
  const events = await readEvents(reply);
  assert.equal(events.at(-1), '[DONE]');
  const chunks = events.slice(0, -1).map((e) => JSON.parse(e));
  assert.ok(chunks.every((c) => c.object === 'chat.completion.chunk' && c.choices[0].index === 0));
  assert.equal(chunks[0].choices[0].delta.role, 'assistant');
  assert.equal(chunks.at(-1).choices[0].finish_reason, 'stop');
  const answer = chunks.map((c) => c.choices[0].delta.content || '').join('');
  assert.match(answer, /Tell me about paper planes/);
  assert.match(answer, /^#+ /m);
  assert.match(answer, /^\| .* \|$/m);
  assert.match(answer, /^```python$/m);

  const log = (await control('GET', '/provider/requests')).json;
  assert.equal(log.requests.length, 1);
  assert.equal(log.requests[0].body.messages[0].content, 'Tell me about paper planes');
  assert.ok(log.requests[0].headerNames.includes('Authorization'));
  assert.ok(!JSON.stringify(log).includes(ENV.TALVORA_PROVIDER_API_KEY), 'header values are never recorded');
  assert.ok(!JSON.stringify(log).includes(sessionToken));
  assert.deepEqual(log.proxyRequests[0].envelopeKeys, ['hostname', 'path', 'method', 'body']);
});

test('provider knobs: error status, cut stream, fixed answer, delays; a wrong key; image generation', async () => {
  const { sessionToken } = await login(DEMO);
  await control('POST', '/provider', { status: 502, statusCount: 1 });
  const failed = await postProxy(proxyHeaders(sessionToken), chatEnvelope('first'));
  assert.equal(failed.status, 502);
  assert.equal(typeof (await failed.json()).error.message, 'string');
  const retried = await postProxy(proxyHeaders(sessionToken), chatEnvelope('second'));
  assert.equal(retried.status, 200);
  assert.equal((await readEvents(retried)).at(-1), '[DONE]');

  await control('POST', '/provider', { cutAfterChunks: 3, chunkDelayMs: 5 });
  const cut = await postProxy(proxyHeaders(sessionToken), chatEnvelope('third'));
  assert.equal(cut.status, 200);
  await assert.rejects(cut.text(), 'a cut upstream stream breaks the client connection');

  await control('POST', '/reset', {});
  await control('POST', '/provider', { answer: 'Fixed **answer** ✓ 好', pieces: 3 });
  const fixed = (await readEvents(await postProxy(proxyHeaders(sessionToken), chatEnvelope('x'))))
    .slice(0, -1)
    .map((e) => JSON.parse(e).choices[0].delta);
  assert.deepEqual(fixed.slice(1, -1).map((d) => d.content).join(''), 'Fixed **answer** ✓ 好');
  assert.equal(fixed.length, 5, 'role chunk, 3 pieces, stop chunk');

  // Delays: before the headers, or between the headers and the first body byte.
  for (const [knob, headersAfter, bodyGap] of [
    [{ headerDelayMs: 300 }, 300, 0],
    [{ firstByteDelayMs: 300 }, 0, 300],
  ]) {
    await control('POST', '/reset', {});
    await control('POST', '/provider', knob);
    const t0 = Date.now();
    const reply = await postProxy(proxyHeaders(sessionToken), chatEnvelope('slow'));
    const tHeaders = Date.now();
    const reader = reply.body.getReader();
    await reader.read();
    const tBody = Date.now();
    await reader.cancel();
    assert.ok(tHeaders - t0 >= headersAfter - 10, `${JSON.stringify(knob)}: headers after ${tHeaders - t0} ms`);
    // Measured from the request: a client busy when the headers came would shorten a gap measured from them.
    assert.ok(tBody - t0 >= headersAfter + bodyGap - 10, `${JSON.stringify(knob)}: first byte ${tBody - t0} ms after the request`);
  }

  await control('POST', '/reset', {});
  const wrongKey = await postProxy(proxyHeaders(sessionToken, { Authorization: `Bearer sk-${randomText(24)}` }), chatEnvelope('x'));
  assert.equal(wrongKey.status, 401);

  const images = await fetch(`${ENV.TALVORA_PROVIDER_BASE_URL}/v1/images/generations`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${ENV.TALVORA_PROVIDER_API_KEY}` },
    body: JSON.stringify({ prompt: 'a red kite', n: 2, size: '256x256', response_format: 'url', user: '' }),
  });
  const generated = await images.json();
  assert.ok(Number.isInteger(generated.created));
  assert.equal(generated.data.length, 2);
  const png = Buffer.from(await (await fetch(generated.data[0].url)).arrayBuffer());
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(png.readUInt32BE(16), 256, 'width from the requested size');
});

test('control routes need the master key', async () => {
  for (const key of [null, randomText(20)]) {
    assert.equal((await control('POST', '/reset', {}, key)).status, 403);
    assert.equal((await control('GET', '/provider/requests', undefined, key)).status, 403);
  }
  assert.equal((await control('POST', '/provider', { chunkDelayMs: 'slow' })).status, 400);
});

// ---- drawing tasks -------------------------------------------------------------------------------

test('sendDcMsg: the owner sees progress updates up to 100 through the live query, others see nothing', async () => {
  await control('POST', '/drawing', { stepMs: 120 });
  const demo = await login(DEMO);
  const debug = await login(DEBUG);
  assert.equal((await callFunction('sendDcMsg', { prompt: 'a lighthouse' })).json.code, 141, 'signed out');

  const started = await callFunction('sendDcMsg', { prompt: 'a lighthouse at dusk' }, demo.sessionToken);
  assert.equal(started.status, 200);
  const id = started.json.result.msgObjectId;
  assert.equal(typeof id, 'string');
  const [owner, stranger] = await Promise.all([subscribe(demo.sessionToken, id), subscribe(debug.sessionToken, id)]);
  try {
    const done = await owner.waitFor((e) => e.op === 'update' && e.object.process === 100, 5000);
    const updates = owner.events.filter((e) => e.op === 'update').map((e) => e.object);
    assert.ok(updates.length >= 2, 'several steps');
    const progress = updates.map((o) => o.process);
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b));
    assert.equal(done.object.objectId, id);
    assert.equal(done.object.prompt, 'a lighthouse at dusk');
    assert.equal(done.object.imgCount, 4);
    assert.equal(done.object.width, 1024);
    const png = await fetch(done.object.image);
    assert.equal(png.headers.get('content-type'), 'image/png');
    assert.deepEqual(
      stranger.events.filter((e) => e.op === 'update'),
      [],
      'another user gets no updates',
    );

    // Upscale one picture of the finished grid; bad arguments are refused.
    const refused = [
      { msgObjectId: id, messageType: 'x', imgNumber: 1 },
      { msgObjectId: id, messageType: 'u', imgNumber: 5 },
      { msgObjectId: id, messageType: 'u', imgNumber: '1' },
      { msgObjectId: 'nope', messageType: 'v', imgNumber: 1 },
    ];
    for (const params of refused) {
      assert.equal((await callFunction('sendDcMsgForOne', params, demo.sessionToken)).json.code, 141, JSON.stringify(params));
    }
    const stolen = await callFunction('sendDcMsgForOne', { msgObjectId: id, messageType: 'u', imgNumber: 1 }, debug.sessionToken);
    assert.equal(stolen.json.code, 141, "another user's task");
    const upscale = await callFunction('sendDcMsgForOne', { msgObjectId: id, messageType: 'u', imgNumber: 2 }, demo.sessionToken);
    const upId = upscale.json.result.msgObjectId;
    assert.notEqual(upId, id);
    const up = await subscribe(demo.sessionToken, upId);
    try {
      const upDone = await up.waitFor((e) => e.op === 'update' && e.object.process === 100, 5000);
      assert.equal(upDone.object.imgCount, 1);
    } finally {
      up.close();
    }
  } finally {
    owner.close();
    stranger.close();
  }
});

test('drawing size knob and picture knobs: size of new tasks, failing and recorded picture requests', async () => {
  const { sessionToken } = await login(DEMO);
  await control('POST', '/drawing', { stepMs: 20, width: 1024, height: 512 });
  const id = (await callFunction('sendDcMsg', { prompt: 'a wide valley' }, sessionToken)).json.result.msgObjectId;
  const sub = await subscribe(sessionToken, id);
  let image;
  try {
    const done = await sub.waitFor((e) => e.op === 'update' && e.object.process === 100, 3000);
    assert.equal(done.object.width, 1024);
    assert.equal(done.object.height, 512);
    image = done.object.image;
    assert.match(image, /size=1024x512/);
  } finally {
    sub.close();
  }
  assert.equal((await control('POST', '/drawing', { width: 4096 })).status, 400);

  await control('POST', '/images', { status: 503, statusCount: 1 });
  assert.equal((await fetch(image)).status, 503);
  const png = await fetch(image);
  assert.equal(png.status, 200);
  assert.equal(png.headers.get('content-type'), 'image/png');
  const bare = await fetch(image.replace('.png?', '?'));
  assert.equal(bare.headers.get('content-type'), 'image/png', 'an address without an extension');
  const { requests } = (await control('GET', '/images/requests')).json;
  assert.equal(requests.length, 3);
  assert.ok(requests[0].path.startsWith('/dev/images/'));
  await control('POST', '/reset', {});
  assert.deepEqual((await control('GET', '/images/requests')).json.requests, []);
});

test('drawing knobs: refuse and stall', async () => {
  const { sessionToken } = await login(DEMO);
  await control('POST', '/drawing', { refuse: 'The drawing service is busy' });
  assert.deepEqual((await callFunction('sendDcMsg', { prompt: 'x' }, sessionToken)).json, {
    code: 141,
    error: 'The drawing service is busy',
  });

  await control('POST', '/drawing', { refuse: null, stepMs: 20, stallAt: 99 });
  const id = (await callFunction('sendDcMsg', { prompt: 'a quiet harbour' }, sessionToken)).json.result.msgObjectId;
  const sub = await subscribe(sessionToken, id);
  try {
    await sub.waitFor((e) => e.op === 'update' && e.object.process === 99, 3000);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(sub.events.filter((e) => e.op === 'update' && e.object.process > 99).length, 0);
  } finally {
    sub.close();
  }
});
