#!/usr/bin/env node
// Turns a WOFF 1.0 font into the plain TrueType/OpenType file (sfnt) it packs: each table inflated when it was
// compressed, the tables laid out in the order of the WOFF's directory, each at a four-byte boundary.
//   node sfnt-from-woff.js IN.woff OUT.ttf
// The program draws its icons from such files: FreeType reads a plain font in place where it is bundled, while it
// has to unpack a WOFF or WOFF2 font into memory of its own first.
'use strict';

const fs = require('fs');
const zlib = require('zlib');

function fail(message) {
  process.stderr.write(`sfnt-from-woff: ${message}\n`);
  process.exit(1);
}

function sfntFromWoff(woff) {
  if (woff.length < 44 || woff.toString('latin1', 0, 4) !== 'wOFF')
    throw new Error('not a WOFF 1.0 font');
  const flavor = woff.readUInt32BE(4);
  const numTables = woff.readUInt16BE(12);
  const tables = [];
  for (let i = 0; i < numTables; ++i) {
    const entry = 44 + i * 20;
    if (entry + 20 > woff.length)
      throw new Error('the table directory runs past the end of the file');
    const tag = woff.readUInt32BE(entry);
    const offset = woff.readUInt32BE(entry + 4);
    const compLength = woff.readUInt32BE(entry + 8);
    const origLength = woff.readUInt32BE(entry + 12);
    const checksum = woff.readUInt32BE(entry + 16);
    if (offset + compLength > woff.length)
      throw new Error(`table ${i} runs past the end of the file`);
    const stored = woff.subarray(offset, offset + compLength);
    const data = compLength < origLength ? zlib.inflateSync(stored) : stored;
    if (data.length !== origLength)
      throw new Error(`table ${i} unpacks to ${data.length} bytes, not ${origLength}`);
    tables.push({ tag, checksum, data });
  }

  // The offset table: the binary-search hints derive from the table count.
  let entrySelector = 0;
  while ((2 << entrySelector) <= numTables)
    ++entrySelector;
  const searchRange = (1 << entrySelector) * 16;
  const headerLength = 12 + numTables * 16;
  const padded = (n) => (n + 3) & ~3;
  let total = headerLength;
  for (const table of tables)
    total += padded(table.data.length);

  const out = Buffer.alloc(total);
  out.writeUInt32BE(flavor, 0);
  out.writeUInt16BE(numTables, 4);
  out.writeUInt16BE(searchRange, 6);
  out.writeUInt16BE(entrySelector, 8);
  out.writeUInt16BE(numTables * 16 - searchRange, 10);
  let offset = headerLength;
  tables.forEach((table, i) => {
    const record = 12 + i * 16;
    out.writeUInt32BE(table.tag, record);
    out.writeUInt32BE(table.checksum, record + 4);
    out.writeUInt32BE(offset, record + 8);
    out.writeUInt32BE(table.data.length, record + 12);
    table.data.copy(out, offset);
    offset += padded(table.data.length);
  });
  return out;
}

if (process.argv.length !== 4)
  fail('usage: node sfnt-from-woff.js IN.woff OUT.ttf');
const [input, output] = process.argv.slice(2);
try {
  fs.writeFileSync(output, sfntFromWoff(fs.readFileSync(input)));
} catch (error) {
  fail(`${input}: ${error.message}`);
}
