'use strict';
// The chat proxy: checks the backend keys and the caller's session, then forwards the enveloped request
// to the provider and streams the reply back as it comes.

const http = require('node:http');
const https = require('node:https');
const { knobs, recordProxyRequest } = require('./knobs');
const { safeEqual } = require('./util');

const ALLOWED_PATHS = new Set(['/v1/chat/completions', '/v1/images/generations']);

/**
 *   appId, restApiKey  the backend keys the caller must present
 *   Parse              the server's SDK instance (session look-up with the master key)
 *   upstreamBase       provider base URL without trailing slash
 *   log                logger (never given keys, tokens or headers)
 */
function createProxyHandler({ appId, restApiKey, Parse, upstreamBase, log }) {
  const refuse = (res, reason, message) => {
    knobs.proxy.refused += 1;
    knobs.proxy.lastRefusal = reason;
    res.locals.outcome = `refused: ${reason}`;
    res.status(200).json({ code: 141, error: message });
  };

  async function sessionIsValid(token) {
    const session = await new Parse.Query('_Session').equalTo('sessionToken', token).first({ useMasterKey: true });
    if (!session || !session.get('user')) return false;
    const expiresAt = session.get('expiresAt');
    return !expiresAt || expiresAt.getTime() > Date.now();
  }

  // Records header names (never values) and the envelope's shape of every request.
  function record(req, res, envelope) {
    const isObject = envelope !== null && typeof envelope === 'object' && !Array.isArray(envelope);
    recordProxyRequest({
      headerNames: req.rawHeaders.filter((_, i) => i % 2 === 0),
      envelopeKeys: isObject ? Object.keys(envelope) : null,
      hostname: isObject && typeof envelope.hostname === 'string' ? envelope.hostname : null,
      path: isObject && typeof envelope.path === 'string' ? envelope.path : null,
      method: isObject && typeof envelope.method === 'string' ? envelope.method : null,
      outcome: res.locals.outcome || 'forwarded',
    });
  }

  return async function proxy(req, res) {
    let envelope = null;
    try {
      envelope = JSON.parse(Buffer.isBuffer(req.body) ? req.body.toString('utf8') : '');
    } catch {
      envelope = null;
    }
    await handle(req, res, envelope);
    record(req, res, envelope);
  };

  async function handle(req, res, envelope) {
    knobs.proxy.received += 1;
    if (!safeEqual(req.get('x-parse-application-id') || '', appId)) {
      refuse(res, 'applicationId', 'This request could not be authorized: unknown application.');
      return;
    }
    if (!safeEqual(req.get('x-parse-rest-api-key') || '', restApiKey)) {
      refuse(res, 'restApiKey', 'This request could not be authorized: invalid API key.');
      return;
    }
    const token = req.get('x-parse-session-token') || '';
    if (token === '' || token.length > 256) {
      refuse(res, 'sessionToken', 'Please sign in again: your session is missing or has expired.');
      return;
    }
    if (
      envelope === null ||
      typeof envelope !== 'object' ||
      Array.isArray(envelope) ||
      typeof envelope.hostname !== 'string' ||
      envelope.hostname === '' ||
      typeof envelope.path !== 'string' ||
      typeof envelope.method !== 'string' ||
      envelope.body === null ||
      typeof envelope.body !== 'object' ||
      Array.isArray(envelope.body)
    ) {
      refuse(res, 'envelope', 'The request was malformed and could not be sent.');
      return;
    }
    if (!ALLOWED_PATHS.has(envelope.path) || envelope.method.toUpperCase() !== 'POST') {
      refuse(res, 'path', 'The requested service is not available.');
      return;
    }
    let valid;
    try {
      valid = await sessionIsValid(token);
    } catch (err) {
      log(`proxy: session look-up failed: ${err && err.message}`);
      valid = false;
    }
    if (!valid) {
      refuse(res, 'sessionToken', 'Please sign in again: your session is missing or has expired.');
      return;
    }
    if (knobs.provider.refuse) {
      refuse(res, 'knob', knobs.provider.refuse);
      return;
    }
    forward(req, res, envelope);
  }

  function forward(req, res, envelope) {
    knobs.proxy.forwarded += 1;
    const target = new URL(upstreamBase + envelope.path);
    const payload = Buffer.from(JSON.stringify(envelope.body), 'utf8');
    const headers = {
      'Content-Type': 'application/json',
      'Content-Length': payload.length,
      Accept: req.get('accept') || '*/*',
    };
    if (req.get('authorization')) headers.Authorization = req.get('authorization');
    const client = target.protocol === 'https:' ? https : http;
    const upstream = client.request(target, { method: 'POST', headers, agent: false });
    res.on('close', () => {
      if (!res.writableFinished) upstream.destroy();
    });
    upstream.on('response', (reply) => {
      res.statusCode = reply.statusCode;
      for (const name of ['content-type', 'cache-control']) {
        if (reply.headers[name]) res.setHeader(name, reply.headers[name]);
      }
      res.setHeader('X-Accel-Buffering', 'no');
      res.flushHeaders();
      res.socket?.setNoDelay(true);
      reply.on('data', (chunk) => {
        if (!res.write(chunk)) {
          reply.pause();
          res.once('drain', () => reply.resume());
        }
      });
      reply.on('end', () => res.end());
      reply.on('error', () => res.destroy());
      reply.on('close', () => {
        // The provider closed the connection before the reply was complete: break ours too.
        if (!reply.complete) res.destroy();
      });
    });
    upstream.on('error', (err) => {
      if (!res.headersSent) {
        knobs.proxy.upstreamFailed += 1;
        log(`proxy: upstream request failed: ${err.code || err.message}`);
        res.status(502).json({ error: { message: 'The AI service could not be reached.', type: 'upstream_error' } });
      } else {
        res.destroy();
      }
    });
    upstream.end(payload);
  }
}

module.exports = { createProxyHandler, ALLOWED_PATHS };
