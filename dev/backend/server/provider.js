'use strict';
// A fake OpenAI-style provider: streamed and plain chat completions with markdown answers, and image
// generation that points at pictures served by this backend. Its behaviour is steered by the
// "provider" knobs (see knobs.js).

const crypto = require('node:crypto');
const express = require('express');
const { knobs, takeProviderStatus, recordProviderRequest } = require('./knobs');
const { safeEqual } = require('./util');

const sleep = (ms) => (ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve());

function errorBody(message, type, code = null) {
  return { error: { message, type, param: null, code } };
}

function lastUserText(messages) {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m && m.role === 'user' && typeof m.content === 'string') return m.content;
  }
  return '';
}

/** The generated markdown answer: a heading, a list, a table and a fenced code block, echoing the question. */
function composeAnswer(question, contextSize, seq) {
  const oneLine = question.replace(/\s+/g, ' ').trim();
  const chars = Array.from(oneLine);
  const echo = chars.length > 160 ? `${chars.slice(0, 160).join('')}…` : oneLine;
  const words = oneLine === '' ? 0 : oneLine.split(' ').length;
  return [
    `## Reply ${seq}: ${echo === '' ? '(empty message)' : 'about your message'}`,
    '',
    `> ${echo === '' ? '(nothing was asked)' : echo}`,
    '',
    'Here is how I would approach it:',
    '',
    '- **Understand** the question and what a good answer looks like',
    '- **Split** it into smaller steps',
    '- *Check* each step before moving on',
    '',
    '| Measure | Value |',
    '| --- | ---: |',
    `| Messages in context | ${contextSize} |`,
    `| Words in your message | ${words} |`,
    `| Characters in your message | ${chars.length} |`,
    '',
    '```python',
    'def answer(message: str) -> str:',
    '    """Count the words of a message."""',
    '    words = message.split()',
    '    return f"{len(words)} words received"',
    '```',
    '',
    'Done — ask a follow-up question any time ✅',
  ].join('\n');
}

/** Splits a text into `count` pieces of nearly equal length without breaking a character. */
function splitPieces(text, count) {
  const chars = Array.from(text);
  const n = Math.max(1, Math.min(count, chars.length || 1));
  const pieces = [];
  for (let i = 0; i < n; i++) {
    pieces.push(chars.slice(Math.floor((i * chars.length) / n), Math.floor(((i + 1) * chars.length) / n)).join(''));
  }
  return pieces;
}

function parseSize(size) {
  const m = typeof size === 'string' ? size.match(/^(\d{2,4})x(\d{2,4})$/) : null;
  if (!m) return null;
  const w = Number(m[1]);
  const h = Number(m[2]);
  return w >= 16 && h >= 16 && w <= 2048 && h <= 2048 ? { w, h } : null;
}

/**
 *   providerKey  the bearer key the provider accepts
 *   baseUrl      http://127.0.0.1:PORT, for picture addresses
 *   renderPng    (seed, query) => Buffer, for b64_json answers
 */
function createFakeProvider({ providerKey, baseUrl, renderPng }) {
  const router = express.Router();
  router.use(express.raw({ type: () => true, limit: '8mb' }));

  // Records the request, checks the key and applies the delay and status knobs.
  // Returns the parsed JSON body, or undefined when the request has been answered already.
  async function admit(req, res, endpoint) {
    let body = null;
    const text = Buffer.isBuffer(req.body) ? req.body.toString('utf8') : '';
    try {
      body = text === '' ? null : JSON.parse(text);
    } catch {
      body = text;
    }
    const authorized = safeEqual(req.get('authorization') || '', `Bearer ${providerKey}`);
    const forcedStatus = authorized ? takeProviderStatus() : null;
    recordProviderRequest({
      endpoint,
      method: req.method,
      path: req.originalUrl,
      headerNames: req.rawHeaders.filter((_, i) => i % 2 === 0),
      body,
      answeredStatus: !authorized ? 401 : forcedStatus || 200,
    });
    await sleep(knobs.provider.headerDelayMs);
    if (!authorized) {
      res.status(401).json(errorBody('Incorrect API key provided.', 'invalid_request_error', 'invalid_api_key'));
      return undefined;
    }
    if (forcedStatus) {
      res
        .status(forcedStatus)
        .json(errorBody(`The server had an error while processing your request (status ${forcedStatus}).`, 'server_error'));
      return undefined;
    }
    if (body === null || typeof body !== 'object' || Array.isArray(body)) {
      res.status(400).json(errorBody('The request body must be a JSON object.', 'invalid_request_error'));
      return undefined;
    }
    return body;
  }

  router.post('/v1/chat/completions', async (req, res) => {
    const body = await admit(req, res, 'chat');
    if (body === undefined) return;
    if (!Array.isArray(body.messages) || body.messages.length === 0) {
      res.status(400).json(errorBody('"messages" must be a non-empty list.', 'invalid_request_error'));
      return;
    }
    const id = `chatcmpl-${crypto.randomBytes(12).toString('hex')}`;
    const created = Math.floor(Date.now() / 1000);
    const model = typeof body.model === 'string' ? body.model : 'gpt-3.5-turbo';
    const p = knobs.provider;
    const answer = p.answer !== null ? p.answer : composeAnswer(lastUserText(body.messages), body.messages.length, knobs.providerSeq);

    if (body.stream !== true) {
      const promptTokens = JSON.stringify(body.messages).length >> 2;
      const completionTokens = answer.length >> 2;
      res.status(200).json({
        id,
        object: 'chat.completion',
        created,
        model,
        choices: [{ index: 0, message: { role: 'assistant', content: answer }, finish_reason: 'stop' }],
        usage: { prompt_tokens: promptTokens, completion_tokens: completionTokens, total_tokens: promptTokens + completionTokens },
      });
      return;
    }

    const chunk = (delta, finishReason) =>
      `data: ${JSON.stringify({
        id,
        object: 'chat.completion.chunk',
        created,
        model,
        choices: [{ index: 0, delta, finish_reason: finishReason }],
      })}\n\n`;
    const events = [
      chunk({ role: 'assistant', content: '' }, null),
      ...splitPieces(answer, p.pieces).map((piece) => chunk({ content: piece }, null)),
      chunk({}, 'stop'),
      'data: [DONE]\n\n',
    ];
    if (p.rawBody !== null) {
      res.status(200).type('text/html; charset=utf-8').send(p.rawBody);
      return;
    }
    const { chunkDelayMs, firstByteDelayMs, cutAfterChunks, stallAfterChunks } = p;
    let closed = false;
    const whenClosed = new Promise((resolve) => res.on('close', resolve));
    res.on('close', () => {
      closed = true;
    });
    res.writeHead(200, {
      'Content-Type': 'text/event-stream; charset=utf-8',
      'Cache-Control': 'no-cache',
      'X-Accel-Buffering': 'no',
    });
    res.flushHeaders();
    res.socket?.setNoDelay(true);
    await sleep(firstByteDelayMs);
    for (let i = 0; i < events.length; i++) {
      if (closed) return;
      if (cutAfterChunks !== null && i >= cutAfterChunks) {
        res.socket?.destroy();
        return;
      }
      if (stallAfterChunks !== null && i >= stallAfterChunks) {
        await whenClosed; // silent until the client gives up
        return;
      }
      if (i > 0) await sleep(chunkDelayMs);
      if (closed) return;
      res.write(events[i]);
    }
    res.end();
  });

  router.post('/v1/images/generations', async (req, res) => {
    const body = await admit(req, res, 'images');
    if (body === undefined) return;
    if (typeof body.prompt !== 'string' || body.prompt.trim() === '') {
      res.status(400).json(errorBody('"prompt" must be a non-empty text.', 'invalid_request_error'));
      return;
    }
    const n = body.n === undefined || body.n === null ? 1 : body.n;
    if (!Number.isInteger(n) || n < 1 || n > 10) {
      res.status(400).json(errorBody('"n" must be an integer from 1 to 10.', 'invalid_request_error'));
      return;
    }
    const size = body.size === undefined || body.size === null ? { w: 1024, h: 1024 } : parseSize(body.size);
    if (!size) {
      res.status(400).json(errorBody('"size" must look like "256x256".', 'invalid_request_error'));
      return;
    }
    const format = body.response_format === undefined || body.response_format === null ? 'url' : body.response_format;
    if (format !== 'url' && format !== 'b64_json') {
      res.status(400).json(errorBody('"response_format" must be "url" or "b64_json".', 'invalid_request_error'));
      return;
    }
    const digest = crypto.createHash('sha256').update(`${body.prompt}#${knobs.providerSeq}`).digest('hex').slice(0, 16);
    const data = [];
    for (let i = 0; i < n; i++) {
      const seed = `gen-${digest}-${i}`;
      const query = { size: `${size.w}x${size.h}`, grid: '1' };
      if (format === 'url') data.push({ url: `${baseUrl}/dev/images/${seed}.png?${new URLSearchParams(query)}` });
      else data.push({ b64_json: renderPng(seed, query).toString('base64') });
    }
    res.status(200).json({ created: Math.floor(Date.now() / 1000), data });
  });

  router.use((req, res) => {
    res.status(404).json(errorBody(`Unknown endpoint ${req.method} ${req.path}.`, 'invalid_request_error'));
  });
  return router;
}

module.exports = { createFakeProvider, composeAnswer, splitPieces };
