'use strict';
// Pictures for drawing tasks and the fake image endpoint: plain RGB PNG files written with zlib,
// no native dependencies. A picture is fully determined by its seed, so the same URL always serves
// the same bytes.

const zlib = require('node:zlib');
const crypto = require('node:crypto');

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buffers) {
  let c = 0xffffffff;
  for (const buf of buffers) {
    for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const typeBuf = Buffer.from(type, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32([typeBuf, data]));
  return Buffer.concat([len, typeBuf, data, crc]);
}

/** Encodes an RGB image (3 bytes per pixel, rows top to bottom) as a PNG file. */
function encodePng(width, height, rgb) {
  const stride = width * 3;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0; // filter type: none
    rgb.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // colour type: truecolour
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw, { level: 3 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

/** Colours and shape of one picture cell, derived from a seed text. */
function cellStyle(seed, cell) {
  const h = crypto.createHash('sha256').update(`${seed}#${cell}`).digest();
  const hue = (h[0] * 360) / 256;
  return {
    background: hsl(hue, 0.55, 0.22 + h[1] / 1024),
    sky: hsl((hue + 40) % 360, 0.6, 0.55),
    sun: hsl((hue + 180 + h[2] / 4) % 360, 0.8, 0.62),
    hill: hsl((hue + 300) % 360, 0.45, 0.35),
    sunX: 0.25 + (h[3] / 255) * 0.5,
    sunY: 0.2 + (h[4] / 255) * 0.25,
    sunR: 0.08 + (h[5] / 255) * 0.1,
    wave: 2 + (h[6] % 4),
    phase: (h[7] / 255) * Math.PI * 2,
    hillHeight: 0.55 + (h[8] / 255) * 0.2,
  };
}

function paintCell(rgb, width, x0, y0, w, h, style, block) {
  for (let y = 0; y < h; y += block) {
    for (let x = 0; x < w; x += block) {
      const u = (x + block / 2) / w;
      const v = (y + block / 2) / h;
      let c;
      const horizon = style.hillHeight + 0.08 * Math.sin(u * Math.PI * style.wave + style.phase);
      const dx = u - style.sunX;
      const dy = v - style.sunY;
      if (v > horizon) {
        const t = Math.min(1, (v - horizon) * 2.5);
        c = style.hill.map((ch, i) => Math.round(ch * (1 - t) + style.background[i] * t));
      } else if (dx * dx + dy * dy < style.sunR * style.sunR) {
        c = style.sun;
      } else {
        const t = v / horizon;
        c = style.sky.map((ch, i) => Math.round(ch * (1 - t) + style.background[i] * t * 0.6 + 40 * t));
      }
      for (let by = y; by < Math.min(y + block, h); by++) {
        let p = ((y0 + by) * width + x0 + x) * 3;
        for (let bx = x; bx < Math.min(x + block, w); bx++) {
          rgb[p] = c[0];
          rgb[p + 1] = c[1];
          rgb[p + 2] = c[2];
          p += 3;
        }
      }
    }
  }
}

/**
 * Renders a picture.
 *   seed     text that fixes colours and shapes
 *   width, height  size in pixels (each 16..2048)
 *   grid     1 (one picture) or 2 (a 2 by 2 grid of four pictures with white gutters)
 *   cell     with grid 1: which cell (0..3) of the seed's grid to show on its own
 *   progress 0..100; below 100 the picture is coarsely pixelated, sharper as it grows
 */
function renderPicture({ seed, width, height, grid = 1, cell = 0, progress = 100 }) {
  const rgb = Buffer.alloc(width * height * 3, 255);
  const block = progress >= 100 ? 1 : Math.max(2, Math.round(48 * (1 - progress / 100)));
  if (grid === 2) {
    const gutter = Math.max(2, Math.round(width / 256));
    const cw = Math.floor((width - gutter) / 2);
    const ch = Math.floor((height - gutter) / 2);
    for (let i = 0; i < 4; i++) {
      const cx = (i % 2) * (cw + gutter);
      const cy = Math.floor(i / 2) * (ch + gutter);
      paintCell(rgb, width, cx, cy, cw, ch, cellStyle(seed, i), block);
    }
  } else {
    paintCell(rgb, width, 0, 0, width, height, cellStyle(seed, cell), block);
  }
  return encodePng(width, height, rgb);
}

module.exports = { encodePng, renderPicture, crc32 };
