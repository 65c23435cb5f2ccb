// Runs in the highlighter's QJSEngine before Prism's core is evaluated.
//
// 1. Qt 6.4's engine returns a RegExp's `source` with a backslash put before every "/", also before one that is
//    already escaped: /\//.source gives "\\/", which as a new RegExp matches a backslash and a slash. Prism rebuilds
//    its greedy patterns (and many grammars build patterns) from `source`, so "/* ... */" and "// ..." comments
//    would tokenise as operators. Where the engine shows the fault, `source` drops the inserted backslashes again;
//    the pattern text without them is the original one, which is what RegExp() needs.
// 2. talvoraTokenize(code, language) returns Prism's tokens flattened to a JSON array
//    [text, kinds, text, kinds, ...]: each kinds entry is the token's types and aliases from the outermost token in,
//    joined by blanks ("" for plain text); neighbouring pieces with the same kinds are merged.
(function (global) {
    'use strict';

    var descriptor = Object.getOwnPropertyDescriptor(RegExp.prototype, 'source');
    if (descriptor && descriptor.get && /\//.source === '\\\\/') {
        var engineSource = descriptor.get;
        Object.defineProperty(RegExp.prototype, 'source', {
            configurable: true,
            get: function () { return engineSource.call(this).replace(/\\\//g, '/'); }
        });
    }

    function push(out, text, kinds) {
        if (!text)
            return;
        var n = out.length;
        if (n && out[n - 1] === kinds)
            out[n - 2] += text;
        else
            out.push(text, kinds);
    }

    function kindsOf(outer, token) {
        var kinds = outer ? outer + ' ' + token.type : token.type;
        var alias = token.alias;
        if (typeof alias === 'string' && alias)
            kinds += ' ' + alias;
        else if (Array.isArray(alias))
            for (var i = 0; i < alias.length; ++i)
                if (alias[i])
                    kinds += ' ' + alias[i];
        return kinds;
    }

    function flatten(tokens, outer, out) {
        for (var i = 0; i < tokens.length; ++i) {
            var token = tokens[i];
            if (typeof token === 'string') {
                push(out, token, outer);
                continue;
            }
            var kinds = kindsOf(outer, token);
            var content = token.content;
            if (typeof content === 'string')
                push(out, content, kinds);
            else
                flatten(Array.isArray(content) ? content : [content], kinds, out);
        }
        return out;
    }

    global.talvoraTokenize = function (code, language) {
        var grammar = Prism.languages[language];
        if (!grammar)
            throw new Error('no grammar for ' + language);
        return JSON.stringify(flatten(Prism.tokenize(code, grammar), '', []));
    };
})(this);
