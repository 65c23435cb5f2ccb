'use strict';
// In-memory test knobs and counters. Everything here is reset by POST {control}/reset and by a restart.

const PROVIDER_DEFAULTS = Object.freeze({
  chunkDelayMs: 15, // pause between two streamed events
  headerDelayMs: 0, // pause before the response headers are sent
  firstByteDelayMs: 0, // headers at once, first body byte after this pause
  status: null, // answer every request with this HTTP status and a JSON error body
  statusCount: null, // how many requests get `status` before normal answers resume (null: all)
  cutAfterChunks: null, // destroy the connection after this many events
  stallAfterChunks: null, // send nothing more after this many events, keeping the connection open
  rawBody: null, // answer a chat completion with status 200 and this text instead of events
  refuse: null, // the proxy answers {"code":141,"error":refuse}
  answer: null, // fixed markdown to stream instead of the generated answer
  pieces: 20, // number of content deltas the answer is split into
});

const DRAWING_DEFAULTS = Object.freeze({
  stepMs: 200, // pause between two progress updates of a drawing task
  stallAt: null, // stop updating once "process" reaches this value
  refuse: null, // "sendDcMsg"/"sendDcMsgForOne" fail with code 141 and this message
  width: 1024, // the picture size of new tasks
  height: 1024,
});

const IMAGES_DEFAULTS = Object.freeze({
  delayMs: 0, // pause before a picture is answered
  status: null, // answer pictures with this HTTP status instead
  statusCount: null, // only this many picture requests get `status` (null: all)
});

const CONFIGS_DEFAULTS = Object.freeze({
  result: undefined, // replaces the whole "getConfigs" result when set (any JSON, null restores)
  merge: null, // shallow-merged into the normal result
  fail: null, // true or a message: "getConfigs" fails with code 141
});

const POPULAR_DEFAULTS = Object.freeze({
  rows: null, // the "popular" rows clients read instead of the stored ones (any JSON objects; null: the stored rows)
  fail: null, // true or a message: reading "popular" fails with code 141
});

const CHECKIN_DEFAULTS = Object.freeze({
  cooldownSeconds: 24 * 60 * 60,
  amount: 10,
});

const MAX_RECORDED = 200;

const knobs = {
  provider: { ...PROVIDER_DEFAULTS },
  drawing: { ...DRAWING_DEFAULTS },
  configs: { ...CONFIGS_DEFAULTS },
  popular: { ...POPULAR_DEFAULTS },
  checkin: { ...CHECKIN_DEFAULTS },
  images: { ...IMAGES_DEFAULTS },
  imagesStatusServed: 0,
  imageRequests: [],
  imageSeq: 0,
  providerStatusServed: 0,
  providerRequests: [],
  providerSeq: 0,
  proxy: { received: 0, refused: 0, forwarded: 0, upstreamFailed: 0, lastRefusal: null },
  proxyRequests: [],
  proxySeq: 0,
};

function reset() {
  knobs.provider = { ...PROVIDER_DEFAULTS };
  knobs.drawing = { ...DRAWING_DEFAULTS };
  knobs.configs = { ...CONFIGS_DEFAULTS };
  knobs.popular = { ...POPULAR_DEFAULTS };
  knobs.checkin = { ...CHECKIN_DEFAULTS };
  knobs.images = { ...IMAGES_DEFAULTS };
  knobs.imagesStatusServed = 0;
  knobs.imageRequests = [];
  knobs.imageSeq = 0;
  knobs.providerStatusServed = 0;
  knobs.providerRequests = [];
  knobs.providerSeq = 0;
  knobs.proxy = { received: 0, refused: 0, forwarded: 0, upstreamFailed: 0, lastRefusal: null };
  knobs.proxyRequests = [];
  knobs.proxySeq = 0;
}

const isCount = (v) => Number.isInteger(v) && v >= 0;
const isText = (v) => typeof v === 'string';

const RULES = {
  provider: {
    chunkDelayMs: isCount,
    headerDelayMs: isCount,
    firstByteDelayMs: isCount,
    status: (v) => Number.isInteger(v) && v >= 100 && v <= 599,
    statusCount: isCount,
    cutAfterChunks: isCount,
    stallAfterChunks: isCount,
    rawBody: isText,
    refuse: isText,
    answer: isText,
    pieces: (v) => Number.isInteger(v) && v >= 1 && v <= 10000,
  },
  drawing: {
    stepMs: isCount,
    stallAt: (v) => Number.isInteger(v) && v >= 0 && v <= 100,
    refuse: isText,
    width: (v) => Number.isInteger(v) && v >= 16 && v <= 2048,
    height: (v) => Number.isInteger(v) && v >= 16 && v <= 2048,
  },
  images: {
    delayMs: isCount,
    status: (v) => Number.isInteger(v) && v >= 100 && v <= 599,
    statusCount: isCount,
  },
  popular: {
    rows: (v) => Array.isArray(v) && v.every((row) => row !== null && typeof row === 'object' && !Array.isArray(row)),
    fail: (v) => typeof v === 'boolean' || isText(v),
  },
  checkin: {
    cooldownSeconds: isCount,
    amount: Number.isInteger,
  },
};

/**
 * Applies the keys of `patch` to the knob group `name`. A key set to null goes back to its default.
 * Returns an error text for an unknown key or a value of the wrong kind; nothing is changed then.
 */
function apply(name, patch, defaults) {
  if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return 'expected a JSON object';
  const rules = RULES[name];
  for (const [key, value] of Object.entries(patch)) {
    if (!(key in rules)) return `unknown key "${key}"`;
    if (value !== null && !rules[key](value)) return `bad value for "${key}"`;
  }
  for (const [key, value] of Object.entries(patch)) {
    knobs[name][key] = value === null ? defaults[key] : value;
  }
  return null;
}

/** apply() for a group with `status` and `statusCount`: setting either restarts the count of answers served. */
function applyWithStatus(name, patch, defaults) {
  const err = apply(name, patch, defaults);
  if (!err && ('status' in patch || 'statusCount' in patch)) knobs[`${name}StatusServed`] = 0;
  return err;
}
const setProvider = (patch) => applyWithStatus('provider', patch, PROVIDER_DEFAULTS);
const setImages = (patch) => applyWithStatus('images', patch, IMAGES_DEFAULTS);
const setDrawing = (patch) => apply('drawing', patch, DRAWING_DEFAULTS);
const setCheckin = (patch) => apply('checkin', patch, CHECKIN_DEFAULTS);
const setPopular = (patch) => apply('popular', patch, POPULAR_DEFAULTS);

function setConfigs(patch) {
  if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return 'expected a JSON object';
  for (const key of Object.keys(patch)) {
    if (!['result', 'merge', 'fail'].includes(key)) return `unknown key "${key}"`;
  }
  if ('merge' in patch && patch.merge !== null && (typeof patch.merge !== 'object' || Array.isArray(patch.merge))) {
    return 'bad value for "merge"';
  }
  if ('fail' in patch && ![null, true, false].includes(patch.fail) && typeof patch.fail !== 'string') {
    return 'bad value for "fail"';
  }
  if ('result' in patch) knobs.configs.result = patch.result === null ? undefined : patch.result;
  if ('merge' in patch) knobs.configs.merge = patch.merge;
  if ('fail' in patch) knobs.configs.fail = patch.fail === false ? null : patch.fail;
  return null;
}

/** Decides whether the next request of a knob group ("provider", "images") gets the group's error status. */
function takeStatus(group) {
  const { status, statusCount } = knobs[group];
  const served = `${group}StatusServed`;
  if (status === null) return null;
  if (statusCount !== null && knobs[served] >= statusCount) return null;
  knobs[served] += 1;
  return status;
}
const takeProviderStatus = () => takeStatus('provider');
const takeImageStatus = () => takeStatus('images');

/** Keeps the last MAX_RECORDED requests of one kind ("provider", "proxy", "image"), numbered. */
function record(kind, entry) {
  const list = knobs[`${kind}Requests`];
  knobs[`${kind}Seq`] += 1;
  list.push({ seq: knobs[`${kind}Seq`], at: new Date().toISOString(), ...entry });
  if (list.length > MAX_RECORDED) list.shift();
}
const recordProviderRequest = (entry) => record('provider', entry);
const recordProxyRequest = (entry) => record('proxy', entry);
const recordImageRequest = (entry) => record('image', entry);

function configsView() {
  const { result, merge, fail } = knobs.configs;
  return { result: result === undefined ? null : result, merge, fail };
}

module.exports = {
  knobs,
  reset,
  setProvider,
  setDrawing,
  setCheckin,
  setImages,
  takeImageStatus,
  recordImageRequest,
  setPopular,
  setConfigs,
  configsView,
  takeProviderStatus,
  recordProviderRequest,
  recordProxyRequest,
};
