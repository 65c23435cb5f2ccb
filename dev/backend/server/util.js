'use strict';
const crypto = require('node:crypto');

/** Constant-time comparison of two texts (hashed first, so lengths do not leak either). */
function safeEqual(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const ha = crypto.createHash('sha256').update(a).digest();
  const hb = crypto.createHash('sha256').update(b).digest();
  return crypto.timingSafeEqual(ha, hb) && a.length === b.length;
}

module.exports = { safeEqual };
