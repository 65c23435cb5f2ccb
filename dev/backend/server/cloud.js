'use strict';
// Cloud code: the functions the program calls, user defaults and the drawing-task simulation.

const crypto = require('node:crypto');
const { knobs } = require('./knobs');

const CONFIG_PARAMS = ['version', 'appName', 'buildNumber', 'packageName', 'operatingSystem', 'operatingSystemVersion'];
const PROGRESS_STEPS = [8, 23, 41, 62, 84, 100];
const PICTURE_SIZE = 1024;
const INVITE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
// Fields a signed-in user may not change on their own user object.
const SERVER_OWNED_USER_FIELDS = ['balance', 'isDebug', 'lastCheckInAt', 'inviteCode'];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function scriptError(Parse, message) {
  return new Parse.Error(Parse.Error.SCRIPT_FAILED, message);
}

/** Replaces "{{name}}" placeholders in every text of a JSON value. */
function substitute(value, vars) {
  if (typeof value === 'string') return value.replace(/\{\{(\w+)\}\}/g, (m, name) => (name in vars ? vars[name] : m));
  if (Array.isArray(value)) return value.map((v) => substitute(v, vars));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, substitute(v, vars)]));
  }
  return value;
}

function newInviteCode() {
  const pick = (n) => Array.from(crypto.randomBytes(n), (b) => INVITE_ALPHABET[b % INVITE_ALPHABET.length]).join('');
  return `TLV-${pick(4)}-${pick(4)}`;
}

/**
 * Registers the cloud functions and triggers.
 *   ctx.baseUrl        http://127.0.0.1:PORT (no trailing slash)
 *   ctx.websiteUrl     the small product site
 *   ctx.configTemplate the normal "getConfigs" result, with {{baseUrl}} / {{websiteUrl}} placeholders
 *   ctx.log            logger (no secrets are ever passed to it)
 */
function registerCloud(Parse, ctx) {
  const pictureUrl = (seed, { grid, cell, progress, width = PICTURE_SIZE, height = PICTURE_SIZE }) => {
    const q = new URLSearchParams({ size: `${width}x${height}`, grid: String(grid), p: String(progress) });
    if (cell !== undefined) q.set('cell', String(cell));
    return `${ctx.baseUrl}/dev/images/${seed}.png?${q}`;
  };

  // ---- users -------------------------------------------------------------------------------------

  Parse.Cloud.beforeSave(Parse.User, (request) => {
    const user = request.object;
    if (!request.original) {
      if (!request.master) {
        if (user.get('lastCheckInAt') !== undefined) {
          throw new Parse.Error(Parse.Error.OPERATION_FORBIDDEN, 'The field "lastCheckInAt" cannot be set.');
        }
        user.set('balance', 0);
        user.set('isDebug', false);
      }
      const inviteCode = user.get('inviteCode');
      if (inviteCode === undefined || inviteCode === null) user.set('inviteCode', '');
      else if (typeof inviteCode !== 'string') throw scriptError(Parse, 'The invite code must be text.');
      if (typeof user.get('balance') !== 'number') user.set('balance', 0);
      if (typeof user.get('isDebug') !== 'boolean') user.set('isDebug', false);
      return;
    }
    if (!request.master) {
      for (const field of SERVER_OWNED_USER_FIELDS) {
        if (user.dirty(field)) {
          throw new Parse.Error(Parse.Error.OPERATION_FORBIDDEN, `The field "${field}" cannot be changed.`);
        }
      }
    }
    if (typeof user.get('balance') !== 'number') user.set('balance', 0);
  });

  // Every user who signs up gets three invite codes of their own to share.
  Parse.Cloud.afterSave(Parse.User, async (request) => {
    if (request.master || request.object.existed()) return;
    const userId = request.object.id;
    for (let i = 0; i < 3; i++) {
      const row = new Parse.Object('InviteCode');
      row.set({ code: newInviteCode(), used: false, userId });
      const acl = new Parse.ACL();
      acl.setReadAccess(userId, true);
      row.setACL(acl);
      await row.save(null, { useMasterKey: true });
    }
  });

  // ---- getConfigs ----------------------------------------------------------------------------------

  Parse.Cloud.define('getConfigs', (request) => {
    const params = request.params || {};
    for (const name of CONFIG_PARAMS) {
      if (typeof params[name] !== 'string') {
        throw scriptError(Parse, `Missing or invalid parameter "${name}": a text is required.`);
      }
    }
    const { result, merge, fail } = knobs.configs;
    if (fail) {
      throw scriptError(Parse, typeof fail === 'string' ? fail : 'The configuration is temporarily unavailable.');
    }
    if (result !== undefined) return result;
    const config = substitute(ctx.configTemplate, { baseUrl: ctx.baseUrl, websiteUrl: ctx.websiteUrl });
    return merge ? { ...config, ...merge } : config;
  });

  // ---- "popular" rows ------------------------------------------------------------------------------

  // The popular knob stands in for the stored rows (or fails the read) without touching the database.
  Parse.Cloud.afterFind('popular', (request) => {
    const { rows, fail } = knobs.popular;
    if (fail) throw scriptError(Parse, typeof fail === 'string' ? fail : 'The presets are temporarily unavailable.');
    if (rows === null) return request.objects;
    if (request.query.toJSON().skip > 0) return [];
    return rows.map((fields, i) => Parse.Object.fromJSON({ objectId: `knobRow${i}`, ...fields, className: 'popular' }));
  });

  // ---- drawing tasks -------------------------------------------------------------------------------

  async function runTask(task) {
    const pictureOf = task.get('pictureOf');
    let current = task.get('process');
    for (const step of PROGRESS_STEPS) {
      await sleep(knobs.drawing.stepMs);
      const stallAt = knobs.drawing.stallAt;
      const stalls = stallAt !== null && step >= stallAt;
      current = stalls ? Math.max(stallAt, current) : step;
      task.set('process', current);
      task.set('image', pictureUrl(pictureOf.seed, { ...pictureOf, progress: current }));
      await task.save(null, { useMasterKey: true });
      if (stalls) break;
    }
  }

  async function startTask(user, fields, picture) {
    const { width, height } = knobs.drawing;
    const pictureOf = { ...picture, width, height };
    const task = new Parse.Object('MidJourneyMsg');
    task.set({
      ...fields,
      process: 0,
      image: pictureUrl(pictureOf.seed, { ...pictureOf, progress: 0 }),
      width,
      height,
      userId: user.id,
      pictureOf,
    });
    const acl = new Parse.ACL();
    acl.setReadAccess(user.id, true);
    task.setACL(acl);
    await task.save(null, { useMasterKey: true });
    runTask(task).catch((err) => ctx.log(`drawing task ${task.id} stopped: ${err && err.message}`));
    return { msgObjectId: task.id };
  }

  function requireDrawingUser(request) {
    if (!request.user) throw scriptError(Parse, 'Please sign in to draw pictures.');
    if (knobs.drawing.refuse) throw scriptError(Parse, knobs.drawing.refuse);
    return request.user;
  }

  Parse.Cloud.define('sendDcMsg', async (request) => {
    const user = requireDrawingUser(request);
    const prompt = (request.params || {}).prompt;
    if (typeof prompt !== 'string' || prompt.trim() === '') {
      throw scriptError(Parse, 'Please describe the picture you want to draw.');
    }
    if (prompt.length > 2000) throw scriptError(Parse, 'The description is too long (at most 2000 characters).');
    const seed = crypto.randomBytes(8).toString('hex');
    return startTask(user, { prompt, kind: 'imagine', imgCount: 4 }, { seed, grid: 2 });
  });

  Parse.Cloud.define('sendDcMsgForOne', async (request) => {
    const user = requireDrawingUser(request);
    const { msgObjectId, messageType, imgNumber } = request.params || {};
    if (typeof msgObjectId !== 'string' || msgObjectId === '') {
      throw scriptError(Parse, 'Missing or invalid parameter "msgObjectId".');
    }
    if (messageType !== 'u' && messageType !== 'v') {
      throw scriptError(Parse, 'The parameter "messageType" must be "u" or "v".');
    }
    if (!Number.isInteger(imgNumber) || imgNumber < 1 || imgNumber > 4) {
      throw scriptError(Parse, 'The parameter "imgNumber" must be an integer from 1 to 4.');
    }
    const parent = await new Parse.Query('MidJourneyMsg').equalTo('objectId', msgObjectId).first({ useMasterKey: true });
    if (!parent || parent.get('userId') !== user.id) throw scriptError(Parse, 'This drawing task was not found.');
    if (parent.get('process') !== 100) throw scriptError(Parse, 'This drawing is not finished yet.');
    if (parent.get('imgCount') !== 4) {
      throw scriptError(Parse, 'Only a grid of four pictures can be upscaled or varied.');
    }
    const fields = { prompt: parent.get('prompt'), parentId: parent.id, imgNumber };
    const parentSeed = parent.get('pictureOf').seed;
    if (messageType === 'u') {
      return startTask(user, { ...fields, kind: 'upscale', imgCount: 1 }, {
        seed: parentSeed,
        grid: 1,
        cell: imgNumber - 1,
      });
    }
    const seed = `${parentSeed}v${imgNumber}${crypto.randomBytes(2).toString('hex')}`;
    return startTask(user, { ...fields, kind: 'variation', imgCount: 4 }, { seed, grid: 2 });
  });

  // ---- check-in ------------------------------------------------------------------------------------

  const checkinQueue = new Map(); // user id -> tail of that user's serialised claims

  Parse.Cloud.define('checkToGetCoin', async (request) => {
    if (!request.user) throw scriptError(Parse, 'Please sign in to check in.');
    const userId = request.user.id;
    const previous = checkinQueue.get(userId) || Promise.resolve();
    const claim = previous.catch(() => {}).then(async () => {
      const user = await new Parse.Query(Parse.User).get(userId, { useMasterKey: true });
      const last = user.get('lastCheckInAt');
      const { cooldownSeconds, amount } = knobs.checkin;
      if (last && Date.now() - last.getTime() < cooldownSeconds * 1000) {
        throw scriptError(Parse, 'You have already checked in today. Come back tomorrow!');
      }
      user.increment('balance', amount);
      user.set('lastCheckInAt', new Date());
      await user.save(null, { useMasterKey: true });
      return { balance: user.get('balance'), added: amount };
    });
    checkinQueue.set(userId, claim);
    try {
      return await claim;
    } finally {
      if (checkinQueue.get(userId) === claim) checkinQueue.delete(userId);
    }
  });
}

module.exports = { registerCloud, CONFIG_PARAMS };
