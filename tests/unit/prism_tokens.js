// Node's Prism tokens of one code text, for test_highlighter's golden comparison.
// Usage: node prism_tokens.js <node_modules/prismjs folder> <language>   (the code comes on stdin)
// Prints [[text, "kind kind ..."], ...]: nested tokens flattened, each piece with its token types and aliases from
// the outermost token in; neighbouring pieces with the same kinds merged.
'use strict';
const path = require('path');
const prismDir = process.argv[2];
const language = process.argv[3];
const Prism = require(prismDir);
const loadLanguages = require(path.join(prismDir, 'components', 'index.js'));
loadLanguages.silent = true;
loadLanguages([language]);

function flatten(tokens, kinds, out) {
  for (const token of tokens) {
    if (typeof token === 'string') {
      add(out, token, kinds);
      continue;
    }
    let inner = kinds.concat([token.type]);
    if (token.alias)
      inner = inner.concat(Array.isArray(token.alias) ? token.alias : [token.alias]);
    if (typeof token.content === 'string')
      add(out, token.content, inner);
    else
      flatten(Array.isArray(token.content) ? token.content : [token.content], inner, out);
  }
  return out;
}

function add(out, text, kinds) {
  if (!text)
    return;
  const key = kinds.join(' ');
  const last = out[out.length - 1];
  if (last && last[1] === key)
    last[0] += text;
  else
    out.push([text, key]);
}

const code = require('fs').readFileSync(0, 'utf8');
const grammar = Prism.languages[language];
process.stdout.write(JSON.stringify(grammar ? flatten(Prism.tokenize(code, grammar), [], []) : null));
