'use strict';
// The dev backend process: one HTTP port on 127.0.0.1 serving Parse Server (/parse, live query on the
// same port), the chat proxy (POST /), the fake provider (/fake-provider), pictures (/dev/images),
// test knobs (/dev/control) and the product site (/site).
//
// Usage: node server/index.js --state-dir DIR --pg-port PORT
// DIR must hold secrets.env (written by the `backend` script). Writes DIR/backend.env,
// DIR/settings.json and, once everything is up and seeded, DIR/runtime.json.

const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const express = require('express');
const { ParseServer } = require('parse-server');
const FileSystemAdapter = require('@parse/fs-files-adapter');
const { registerCloud } = require('./cloud');
const { createFileMailAdapter } = require('./mail');
const { createProxyHandler } = require('./proxy');
const { createFakeProvider } = require('./provider');
const { createControlRouter } = require('./control');
const { createSiteRouter } = require('./site');
const { renderPicture } = require('./png');
const { knobs, takeImageStatus, recordImageRequest } = require('./knobs');
const { seedAll } = require('./seed');

const ROOT = path.resolve(__dirname, '..');
const APP_NAME = 'Talvora';

function log(message) {
  process.stdout.write(`${new Date().toISOString()} ${message}\n`);
}

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--state-dir') args.stateDir = argv[++i];
    else if (argv[i] === '--pg-port') args.pgPort = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!args.stateDir || !Number.isInteger(args.pgPort)) throw new Error('usage: index.js --state-dir DIR --pg-port PORT');
  args.stateDir = path.resolve(args.stateDir);
  return args;
}

function readSecrets(file) {
  const secrets = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = line.match(/^([A-Z_]+)=(.*)$/);
    if (m) secrets[m[1]] = m[2];
  }
  for (const name of ['APP_ID', 'CLIENT_KEY', 'REST_API_KEY', 'MASTER_KEY', 'PROVIDER_API_KEY', 'DB_PASSWORD']) {
    if (!/^[A-Za-z0-9-]+$/.test(secrets[name] || '')) throw new Error(`secrets file lacks ${name}`);
  }
  return secrets;
}

function writePrivate(file, text) {
  const tmp = `${file}.tmp`;
  fs.writeFileSync(tmp, text, { mode: 0o600 });
  fs.renameSync(tmp, file);
}

/** Listens on the port of the previous run when it is free, otherwise on a free port. */
function listen(server, preferred) {
  return new Promise((resolve, reject) => {
    const attempt = (port) => {
      const onError = (err) => {
        server.off('listening', onListening);
        if (port !== 0 && err.code === 'EADDRINUSE') attempt(0);
        else reject(err);
      };
      const onListening = () => {
        server.off('error', onError);
        resolve(server.address().port);
      };
      server.once('error', onError);
      server.once('listening', onListening);
      server.listen(port, '127.0.0.1');
    };
    attempt(preferred);
  });
}

const str = { type: 'String' };
const num = { type: 'Number' };
const bool = { type: 'Boolean' };
const configFields = {
  defaultTitle: str,
  describe: str,
  emojiIcon: str,
  serviceType: str,
  prompt: str,
  tips: str,
  hidePrompt: str,
  hideFirstPrompt: bool,
  genImage: bool,
  defaultSendMessageCount: num,
  incloudFirstMessage: bool,
  parameterlist: { type: 'Object' },
  helper: { type: 'Array' },
  uniqueKey: str,
  lastMessageTime: num,
};
// Readable by everyone (row ACLs narrow it down), written only with the master key.
const readOnly = { find: { '*': true }, count: { '*': true }, get: { '*': true }, create: {}, update: {}, delete: {}, addField: {} };
const SCHEMA = {
  definitions: [
    {
      className: '_User',
      fields: { inviteCode: str, isDebug: bool, balance: num, lastCheckInAt: { type: 'Date' } },
      classLevelPermissions: {
        find: { '*': true },
        count: { '*': true },
        get: { '*': true },
        create: { '*': true },
        update: { '*': true },
        delete: { '*': true },
        addField: {},
      },
    },
    { className: 'defaultPin', fields: { ...configFields, isTemplate: bool }, classLevelPermissions: readOnly },
    { className: 'popular', fields: { group: str, ...configFields }, classLevelPermissions: readOnly },
    { className: 'InviteCode', fields: { code: str, used: bool, userId: str }, classLevelPermissions: readOnly },
    {
      className: 'MidJourneyMsg',
      fields: {
        prompt: str,
        process: num,
        image: str,
        imgCount: num,
        width: num,
        height: num,
        userId: str,
        kind: str,
        parentId: str,
        imgNumber: num,
        pictureOf: { type: 'Object' },
      },
      classLevelPermissions: readOnly,
    },
  ],
  strict: true,
  lockSchemas: false,
};

function createImageHandler() {
  const cache = new Map();
  const render = (seed, query) => {
    const size = String(query.size || '1024');
    const m = size.match(/^(\d{2,4})(?:x(\d{2,4}))?$/);
    const width = m ? Number(m[1]) : NaN;
    const height = m ? Number(m[2] || m[1]) : NaN;
    const grid = Number(query.grid || 1);
    const cell = Number(query.cell || 0);
    const progress = Number(query.p === undefined ? 100 : query.p);
    const ok =
      width >= 16 && width <= 2048 && height >= 16 && height <= 2048 &&
      (grid === 1 || grid === 2) && Number.isInteger(cell) && cell >= 0 && cell <= 3 &&
      Number.isInteger(progress) && progress >= 0 && progress <= 100;
    if (!ok) return null;
    const key = `${seed}|${width}|${height}|${grid}|${cell}|${progress}`;
    let png = cache.get(key);
    if (!png) {
      png = renderPicture({ seed, width, height, grid, cell, progress });
      cache.set(key, png);
      if (cache.size > 64) cache.delete(cache.keys().next().value);
    }
    return png;
  };
  // "<seed>.png" or "<seed>" (an address without an extension; the content type still says PNG).
  const handler = async (req, res) => {
    recordImageRequest({ path: req.originalUrl });
    const { delayMs } = knobs.images;
    if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
    const status = takeImageStatus();
    if (status !== null) {
      res.status(status).json({ error: 'the picture is not available right now' });
      return;
    }
    const m = req.params.file.match(/^([A-Za-z0-9_-]{1,100})(\.png)?$/);
    const png = m ? render(m[1], req.query) : null;
    if (!png) {
      res.status(404).json({ error: 'no such picture' });
      return;
    }
    res.set('Cache-Control', 'public, max-age=86400').type('png').send(png);
  };
  return { handler, render };
}

async function main() {
  const { stateDir, pgPort } = parseArgs(process.argv.slice(2));
  const secrets = readSecrets(path.join(stateDir, 'secrets.env'));
  process.chdir(stateDir); // parse-server's log folder and file storage live in the state folder
  const runtimeFile = path.join(stateDir, 'runtime.json');
  fs.rmSync(runtimeFile, { force: true });

  let preferredPort = 0;
  try {
    preferredPort = Number(fs.readFileSync(path.join(stateDir, 'port'), 'utf8').trim()) || 0;
  } catch {}

  const app = express();
  app.disable('x-powered-by');
  const httpServer = http.createServer(app);
  const port = await listen(httpServer, preferredPort);
  fs.writeFileSync(path.join(stateDir, 'port'), `${port}\n`);

  const baseUrl = `http://127.0.0.1:${port}`;
  const serverUrl = `${baseUrl}/parse`;
  const websiteUrl = `${baseUrl}/site`;
  const providerBaseUrl = `${baseUrl}/fake-provider`;
  const upstreamBase = (process.env.TALVORA_DEV_UPSTREAM_BASE || providerBaseUrl).replace(/\/+$/, '');
  const mailFile = path.join(stateDir, 'mail.jsonl');
  const configTemplate = JSON.parse(fs.readFileSync(path.join(ROOT, 'seed', 'configs.json'), 'utf8'));
  const seedData = JSON.parse(fs.readFileSync(path.join(ROOT, 'seed', 'seed.json'), 'utf8'));

  let ParseSdk = null;
  const parseOptions = {
    databaseURI: `postgres://talvora:${encodeURIComponent(secrets.DB_PASSWORD)}@127.0.0.1:${pgPort}/talvora`,
    appId: secrets.APP_ID,
    masterKey: secrets.MASTER_KEY,
    clientKey: secrets.CLIENT_KEY,
    restAPIKey: secrets.REST_API_KEY,
    serverURL: serverUrl,
    publicServerURL: serverUrl,
    appName: APP_NAME,
    cloud: (Parse) => {
      ParseSdk = Parse;
      registerCloud(Parse, { baseUrl, websiteUrl, configTemplate, log });
    },
    liveQuery: { classNames: ['MidJourneyMsg'] },
    verifyUserEmails: true,
    preventLoginWithUnverifiedEmail: false,
    // Users created with the master key (the seed) get no verification mail.
    sendUserEmailVerification: ({ master }) => !master,
    emailAdapter: createFileMailAdapter(mailFile, APP_NAME),
    filesAdapter: new FileSystemAdapter(),
    allowClientClassCreation: false,
    enableAnonymousUsers: false,
    schema: SCHEMA,
    logsFolder: path.join(stateDir, 'logs'),
    logLevel: process.env.TALVORA_DEV_LOG_LEVEL || 'warn',
    // Options whose defaults change in later versions, set to the coming values (this also keeps
    // the start-up log free of deprecation notices).
    fileUpload: { allowedFileUrlDomains: [] },
    pages: { encodePageParamHeaders: true },
    readOnlyMasterKeyIps: ['127.0.0.1', '::1'],
    requestComplexity: {
      includeDepth: 10,
      includeCount: 100,
      subqueryDepth: 10,
      queryDepth: 10,
      graphQLDepth: 20,
      graphQLFields: 200,
      batchRequestLimit: 100,
    },
    protectedFieldsOwnerExempt: true, // users keep seeing their own e-mail address
    protectedFieldsTriggerExempt: true,
    protectedFieldsSaveResponseExempt: false,
    installation: { duplicateDeviceTokenActionEnforceAuth: true },
    allowAggregationForReadOnlyMasterKey: false,
  };
  const parseServer = new ParseServer(parseOptions);
  await parseServer.start();

  const images = createImageHandler();
  app.use('/parse', parseServer.app);
  app.post(
    '/',
    express.raw({ type: () => true, limit: '8mb' }),
    createProxyHandler({ appId: secrets.APP_ID, restApiKey: secrets.REST_API_KEY, Parse: ParseSdk, upstreamBase, log }),
  );
  app.get('/', (req, res) => res.json({ service: 'Talvora dev backend', parse: '/parse', site: '/site' }));
  app.get('/health', (req, res) => res.json({ status: 'ok' }));
  app.use(
    '/fake-provider',
    createFakeProvider({ providerKey: secrets.PROVIDER_API_KEY, baseUrl, renderPng: (seed, q) => images.render(seed, q) }),
  );
  app.use('/dev/control', createControlRouter({ masterKey: secrets.MASTER_KEY }));
  app.get('/dev/images/:file', images.handler);
  app.use('/site', createSiteRouter());

  const liveQueryServer = await ParseServer.createLiveQueryServer(
    httpServer,
    {
      appId: secrets.APP_ID,
      masterKey: secrets.MASTER_KEY,
      serverURL: serverUrl,
      keyPairs: { clientKey: secrets.CLIENT_KEY, restAPIKey: secrets.REST_API_KEY },
    },
    parseOptions,
  );

  const seeded = await seedAll(ParseSdk, seedData);
  if (seeded.defaultPin || seeded.popular) log(`seeded ${seeded.defaultPin} defaultPin and ${seeded.popular} popular rows`);

  const health = await fetch(`${serverUrl}/health`).then((r) => r.json());
  if (health.status !== 'ok') throw new Error(`Parse Server is not healthy: ${JSON.stringify(health)}`);

  const settings = {
    serverUrl,
    liveQueryUrl: `ws://127.0.0.1:${port}/parse`,
    appId: secrets.APP_ID,
    clientKey: secrets.CLIENT_KEY,
    restApiKey: secrets.REST_API_KEY,
    proxyUrl: `${baseUrl}/`,
    providerBaseUrl,
    providerApiKey: secrets.PROVIDER_API_KEY,
    websiteUrl,
  };
  const env = {
    TALVORA_SERVER_URL: settings.serverUrl,
    TALVORA_LIVE_QUERY_URL: settings.liveQueryUrl,
    TALVORA_APP_ID: settings.appId,
    TALVORA_CLIENT_KEY: settings.clientKey,
    TALVORA_REST_API_KEY: settings.restApiKey,
    TALVORA_PROXY_URL: settings.proxyUrl,
    TALVORA_PROVIDER_BASE_URL: settings.providerBaseUrl,
    TALVORA_PROVIDER_API_KEY: settings.providerApiKey,
    TALVORA_WEBSITE_URL: settings.websiteUrl,
    TALVORA_DEV_MASTER_KEY: secrets.MASTER_KEY,
    TALVORA_DEV_MAIL_FILE: mailFile,
    TALVORA_DEV_CONTROL_URL: `${baseUrl}/dev/control`,
  };
  writePrivate(
    path.join(stateDir, 'backend.env'),
    Object.entries(env)
      .map(([name, value]) => `export ${name}='${String(value).replace(/'/g, `'\\''`)}'`)
      .join('\n') + '\n',
  );
  writePrivate(path.join(stateDir, 'settings.json'), JSON.stringify(settings, null, 2) + '\n');
  writePrivate(runtimeFile, JSON.stringify({ pid: process.pid, port, pgPort, startedAt: new Date().toISOString() }) + '\n');
  log(`ready on ${baseUrl} (upstream: ${upstreamBase === providerBaseUrl ? 'built-in fake provider' : 'external provider'})`);

  let stopping = false;
  const stop = async (signal) => {
    if (stopping) return;
    stopping = true;
    log(`${signal}: stopping`);
    setTimeout(() => process.exit(0), 2000).unref();
    fs.rmSync(runtimeFile, { force: true });
    try {
      await liveQueryServer.shutdown();
    } catch {}
    httpServer.closeAllConnections?.();
    httpServer.close();
    try {
      await parseServer.config.databaseController.adapter.handleShutdown();
    } catch {}
    process.exit(0);
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
}

main().catch((err) => {
  log(`failed to start: ${err && err.stack ? err.stack : err}`);
  process.exit(1);
});
