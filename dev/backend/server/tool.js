'use strict';
// Small helpers for the `backend` script:
//   node server/tool.js secrets       print a new secrets file (NAME=value lines)
//   node server/tool.js free-port     print a free TCP port on 127.0.0.1
//   node server/tool.js health URL    exit 0 when GET URL answers {"status":"ok"}

const crypto = require('node:crypto');
const net = require('node:net');

const ALNUM = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const randomText = (length) => Array.from({ length }, () => ALNUM[crypto.randomInt(ALNUM.length)]).join('');

async function main([command, arg]) {
  if (command === 'secrets') {
    const lines = [
      `APP_ID=${randomText(40)}`,
      `CLIENT_KEY=${randomText(40)}`,
      `REST_API_KEY=${randomText(40)}`,
      `MASTER_KEY=${randomText(40)}`,
      `PROVIDER_API_KEY=sk-${randomText(48)}`,
      `DB_PASSWORD=${randomText(32)}`,
    ];
    process.stdout.write(lines.join('\n') + '\n');
    return 0;
  }
  if (command === 'free-port') {
    const server = net.createServer();
    await new Promise((resolve, reject) => server.once('error', reject).listen(0, '127.0.0.1', resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    process.stdout.write(`${port}\n`);
    return 0;
  }
  if (command === 'health') {
    try {
      const reply = await fetch(arg, { signal: AbortSignal.timeout(3000) });
      const body = await reply.json();
      return reply.ok && body.status === 'ok' ? 0 : 1;
    } catch {
      return 1;
    }
  }
  process.stderr.write('usage: tool.js secrets | free-port | health URL\n');
  return 2;
}

main(process.argv.slice(2)).then((code) => process.exit(code));
