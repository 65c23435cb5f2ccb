/*
 * Tests CodeHighlighter, CodeTheme and MarkdownBlockModel together. The highlighter turns code and
 * a language name into a shared CodeHighlightPtr of tokens, either at once from its cache or
 * through an asynchronous engine run whose callback is tied to a context object. CodeTheme turns
 * kinds into styles and tokens into rich text. Token output is compared with Prism run under Node
 * for the same grammar, and the engineRuns counter proves when an answer came from the cache or
 * from a shared run. The model tests feed markdown whole or in streamed pieces and check that code
 * blocks show plain text first, then highlighted rich text, with runs throttled by the highlight
 * interval.
 */
#include "codehighlighter.h"
#include "codetheme.h"
#include "markdownblockmodel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace talvora;

namespace {

// Shared bound in milliseconds for every wait on the engine or on the Node process.
constexpr int kEngineTimeout = 30000;

// Starts an asynchronous highlight and spins the event loop until the callback sets result. After
// the timeout it returns null, so the caller's QVERIFY fails instead of hanging. The callback
// captures result by reference, which is why it is tied to a context object that lives only for
// this call.
CodeHighlightPtr highlightAndWait(CodeHighlighter &highlighter, const QString &code, const QString &language)
{
    CodeHighlightPtr result;
    QObject context;
    highlighter.highlight(code, language, &context, [&](const CodeHighlightPtr &highlight) { result = highlight; });
    if (!QTest::qWaitFor([&] { return result != nullptr; }, kEngineTimeout))
        qWarning("no highlight in time");
    return result;
}

// The tokens of Node's Prism (the same npm install) for the code, flattened like ours.
QVector<HighlightToken> nodeTokens(const QString &grammar, const QString &code)
{
    // Passes the tokens script, the Prism directory and the grammar name as arguments, and sends
    // the code on standard input. Closing the write channel ends that input so the script can
    // finish.
    QProcess node;
    node.start(QStringLiteral(TALVORA_NODE),
               {QStringLiteral(TALVORA_PRISM_TOKENS_SCRIPT), QStringLiteral(TALVORA_PRISM_DIR), grammar});
    node.write(code.toUtf8());
    node.closeWriteChannel();
    // A failure is only warned about. Standard output is then usually not a JSON array, so the
    // list comes back empty and the caller's non-empty check fails.
    if (!node.waitForFinished(kEngineTimeout) || node.exitCode() != 0)
        qWarning().noquote() << "node failed:" << node.readAllStandardError();
    QVector<HighlightToken> tokens;
    // Each element is a [text, kinds] pair, with the kinds in one space-separated string.
    // SkipEmptyParts turns an empty kinds string into an empty list, the same as a plain token on
    // this side.
    for (const QJsonValue &piece : QJsonDocument::fromJson(node.readAllStandardOutput()).array()) {
        const QJsonArray pair = piece.toArray();
        tokens.append({pair.at(0).toString(), pair.at(1).toString().split(u' ', Qt::SkipEmptyParts)});
    }
    return tokens;
}

// Shows up to three tokens starting at from, as [text|kinds], so a mismatch message gives the
// token and the next two for context. Near the end of the list fewer are shown.
QString describe(const QVector<HighlightToken> &tokens, qsizetype from)
{
    QStringList out;
    for (qsizetype i = from; i < qMin(tokens.size(), from + 3); ++i)
        out << QStringLiteral("[%1|%2]").arg(tokens[i].text, tokens[i].kinds.join(u' '));
    return out.join(u' ');
}

// Concatenates the token texts. The result equals the input only if the tokens cover the code with
// no gap or overlap.
QString joined(const QVector<HighlightToken> &tokens)
{
    QString text;
    for (const HighlightToken &token : tokens)
        text += token.text;
    return text;
}

// The colour of each run of shown text of a rich text, as Qt's document draws it.
QHash<QString, QRgb> colours(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    QHash<QString, QRgb> result;
    // Keys are fragment texts, so runs sharing a text keep the colour of the last one inserted.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            result.insert(it.fragment().text(), it.fragment().charFormat().foreground().color().rgba());
    }
    return result;
}

// Plain text after Qt parses the HTML, so escaped characters such as < come back as the user sees
// them. A tag left unescaped would vanish from the result.
QString shownText(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// The samples mix constructs that each grammar tokenises in its own way: line and block comments,
// templates, floats, f-strings and docstrings. They also cover decorators, complex numbers,
// regexes with escaped slashes, template literals, JSON escapes, shell expansions, and HTML with
// embedded style and script.
const char *const kCpp = "#include <vector>\n"
                         "// Sums the values.\n"
                         "/* A block\n"
                         "   comment */\n"
                         "template <typename T>\n"
                         "T sum(const std::vector<T>& values) {\n"
                         "    T total{};\n"
                         "    for (const auto& v : values) total += v; // add\n"
                         "    return total * 2 / 1.5e3;\n"
                         "}\n";

const char *const kPython = "import os\n"
                            "# comment\n"
                            "def greet(name: str = \"world\") -> str:\n"
                            "    \"\"\"Docstring.\"\"\"\n"
                            "    return f\"Hello, {name}!\" if name else 'x'\n"
                            "\n"
                            "@decorator\n"
                            "class A(B):\n"
                            "    value = 0x1F + 3.5j  # trailing\n";

const char *const kJavaScript = "// line comment\n"
                                "/* block */\n"
                                "const re = /a\\/b[/]+/gi;\n"
                                "async function load(url) {\n"
                                "  const res = await fetch(`${url}/x?a=1`);\n"
                                "  return res.ok ? res.json() : null;\n"
                                "}\n";

const char *const kJson = "{\"a\": [1, 2.5, true, null], \"b\": {\"c\": \"d\\\"e\"}, \"url\": \"http://x/y\"}\n";

const char *const kBash = "#!/bin/bash\n"
                          "# comment\n"
                          "for f in *.txt; do\n"
                          "  echo \"$f: ${#f}\" | grep -E '^a' > /dev/null 2>&1\n"
                          "done\n"
                          "export PATH=\"$HOME/bin:$PATH\"\n";

const char *const kHtml = "<!DOCTYPE html>\n"
                          "<p class=\"x\">a &amp; b<!-- note --></p>\n"
                          "<style>a { color: red; } /* c */</style>\n"
                          "<script>let a = 1; // c\n</script>\n";

} // namespace

class HighlighterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void matchesNodePrism_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");

        QTest::newRow("cpp") << "cpp" << kCpp;
        QTest::newRow("python") << "python" << kPython;
        QTest::newRow("javascript") << "javascript" << kJavaScript;
        QTest::newRow("json") << "json" << kJson;
        QTest::newRow("bash") << "bash" << kBash;
        QTest::newRow("html with style and script") << "html" << kHtml;
    }

    // The tokens must first cover the code exactly. Then they are compared one by one with Node's,
    // using the grammar name that grammarFor gives, so both sides run the same grammar. The loop
    // reports the first differing index. The size check runs last because the loop stops at the
    // shorter list, so it catches one list being a prefix of the other.
    void matchesNodePrism()
    {
        QFETCH(QString, language);
        QFETCH(QString, code);

        CodeHighlighter highlighter;
        const CodeHighlightPtr ours = highlightAndWait(highlighter, code, language);
        QVERIFY(ours);
        QVERIFY(ours->highlighted);
        QCOMPARE(joined(ours->tokens), code);

        const QVector<HighlightToken> expected = nodeTokens(highlighter.grammarFor(language), code);
        QVERIFY(!expected.isEmpty());
        for (qsizetype i = 0; i < qMin(ours->tokens.size(), expected.size()); ++i) {
            if (!(ours->tokens[i] == expected[i]))
                QFAIL(qPrintable(QStringLiteral("token %1: ours %2, node %3")
                                     .arg(i)
                                     .arg(describe(ours->tokens, i), describe(expected, i))));
        }
        QCOMPARE(ours->tokens.size(), expected.size());
    }

    // The rows mix language aliases (c, js, java) with comments and a regex, each containing a
    // slash that the engine must keep inside the token.
    void slashesInPatternsSurviveTheEngine_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("kind");

        QTest::newRow("block comment") << "cpp" << "int a; /* b */ int c;" << "/* b */" << "comment";
        QTest::newRow("line comment") << "c" << "x = 1; // rest\n" << "// rest" << "comment";
        QTest::newRow("java comment") << "java" << "int a; // note\n" << "// note" << "comment";
        QTest::newRow("regex with a slash") << "js" << "let r = /a\\/b/g;" << "/a\\/b/g" << "regex";
    }

    // Joins every token carrying the row's kind and requires exactly the expected text. A comment
    // or regex that ends early at an inner slash, or swallows more code, fails.
    void slashesInPatternsSurviveTheEngine()
    {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QString, token);
        QFETCH(QString, kind);

        CodeHighlighter highlighter;
        const CodeHighlightPtr result = highlightAndWait(highlighter, code, language);
        QVERIFY(result);
        QString text;
        for (const HighlightToken &piece : result->tokens) {
            if (piece.kinds.contains(kind))
                text += piece.text;
        }
        QCOMPARE(text, token);
    }

    // Empty and "text" map to plain, and aliases match regardless of case. html maps to the markup
    // grammar, and an unknown name gives an empty grammar.
    void grammarNames_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("grammar");

        QTest::newRow("none") << "" << "plain";
        QTest::newRow("text") << "text" << "plain";
        QTest::newRow("alias in capitals") << "JS" << "javascript";
        QTest::newRow("py") << "py" << "python";
        QTest::newRow("c++") << "C++" << "cpp";
        QTest::newRow("shell") << "shell" << "bash";
        QTest::newRow("html") << "html" << "markup";
        QTest::newRow("unknown") << "no-such-language" << "";
    }

    void grammarNames()
    {
        QFETCH(QString, language);
        QFETCH(QString, grammar);

        CodeHighlighter highlighter;
        QCOMPARE(highlighter.grammarFor(language), grammar);
    }

    void noLanguageAndUnknownLanguagesArePlainAtOnce_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("no language") << "";
        QTest::newRow("plain") << "plain";
        QTest::newRow("unknown") << "klingon";
    }

    // For these languages cached answers at once: highlighted is false and the result is one
    // kinds-less token holding the whole code. The code contains < and >, so the rich-text check
    // proves they are escaped. The asynchronous path must give the same tokens, and engineRuns
    // staying 0 shows no engine run was started.
    void noLanguageAndUnknownLanguagesArePlainAtOnce()
    {
        QFETCH(QString, language);

        CodeHighlighter highlighter;
        const QString code = QStringLiteral("x = <1>;\n  y");
        const CodeHighlightPtr result = highlighter.cached(code, language);
        QVERIFY(result);
        QVERIFY(!result->highlighted);
        QCOMPARE(result->tokens, (QVector<HighlightToken>{{code, {}}}));
        QCOMPARE(shownText(CodeTheme::light().richText(result->tokens)), code);
        QCOMPARE(highlightAndWait(highlighter, code, language)->tokens, result->tokens);
        QCOMPARE(highlighter.engineRuns(), 0);
    }

    // A grammar that cannot be loaded in the engine (here: a lookbehind, which it lacks), one that needs it, and one
    // that fails while tokenising show their code plain; the others keep working.
    void failingGrammarsArePlain()
    {
        // Builds a script root in a temporary directory with highlight.js, five stock component
        // files and a components.json extended with three test languages. The highlighter is then
        // pointed at this root.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("components")));
        const QString source = CodeHighlighter::defaultScriptRoot();
        QVERIFY(QFile::copy(source + QStringLiteral("/highlight.js"), root.filePath(QStringLiteral("highlight.js"))));
        for (const char *id : {"core", "markup", "css", "clike", "javascript"}) {
            const QString file = QStringLiteral("components/prism-%1.min.js").arg(QLatin1String(id));
            QVERIFY(QFile::copy(source + u'/' + file, root.filePath(file)));
        }
        QFile listFile(source + QStringLiteral("/components.json"));
        QVERIFY(listFile.open(QIODevice::ReadOnly));
        QJsonObject list = QJsonDocument::fromJson(listFile.readAll()).object();
        QJsonObject languages = list.value(QLatin1String("languages")).toObject();
        // broken requires clike and needs-broken requires broken, so the load failure must carry
        // over to a dependent grammar. throwing requires nothing.
        languages.insert(QStringLiteral("broken"), QJsonObject{{"title", "Broken"}, {"require", "clike"}});
        languages.insert(QStringLiteral("needs-broken"), QJsonObject{{"title", "Needs"}, {"require", "broken"}});
        languages.insert(QStringLiteral("throwing"), QJsonObject{{"title", "Throwing"}});
        list.insert(QStringLiteral("languages"), languages);
        const auto write = [&](const QString &name, const QByteArray &content) {
            QFile file(root.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        // The writes check the byte count as well as the open, so a short write fails the test
        // here rather than later.
        QVERIFY(write(QStringLiteral("components.json"), QJsonDocument(list).toJson()));
        QVERIFY(write(QStringLiteral("components/prism-broken.min.js"),
                      "Prism.languages.broken = Prism.languages.extend('clike', { x: RegExp('(?<=a)b') });"));
        QVERIFY(write(QStringLiteral("components/prism-needs-broken.min.js"),
                      "Prism.languages['needs-broken'] = Prism.languages.extend('broken', {});"));
        QVERIFY(write(QStringLiteral("components/prism-throwing.min.js"),
                      "Prism.languages.throwing = { x: { pattern: null } };"));

        // Uses the temporary root instead of defaultScriptRoot.
        CodeHighlighter highlighter(root.path());
        const QString code = QStringLiteral("int a = 1; // one");
        for (const char *language : {"broken", "needs-broken", "throwing"}) {
            const CodeHighlightPtr result = highlightAndWait(highlighter, code, QLatin1String(language));
            QVERIFY2(result, language);
            QVERIFY2(!result->highlighted, language);
            QCOMPARE(result->tokens, (QVector<HighlightToken>{{code, {}}}));
        }
        // After the three failures the same highlighter still highlights javascript, and its last
        // token is the comment.
        const CodeHighlightPtr working = highlightAndWait(highlighter, code, QStringLiteral("javascript"));
        QVERIFY(working->highlighted);
        QCOMPARE(working->tokens.last(), (HighlightToken{QStringLiteral("// one"), {QStringLiteral("comment")}}));
    }

    // colour holds the value that rgba() returns, with 0 meaning the style has no colour. The
    // later rows check how kinds combine. bold and italic add to the string colour. The last,
    // innermost kind's colour wins over an earlier one. Kinds without an entry leave the keyword's
    // colour unchanged.
    void themeStyles_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<uint>("colour"); // 0: none
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");

        QTest::newRow("keyword light") << QStringList{"keyword"} << false << 0xFF0000FAu << false << false;
        QTest::newRow("keyword dark") << QStringList{"keyword"} << true << 0xFF8686F8u << false << false;
        QTest::newRow("important dark") << QStringList{"important"} << true << 0xFF8686F8u << true << false;
        QTest::newRow("namespace light") << QStringList{"namespace"} << false << 0xB3000000u << false << false;
        QTest::newRow("namespace dark") << QStringList{"namespace"} << true << 0xFF848484u << false << false;
        QTest::newRow("regex dark") << QStringList{"regex"} << true << 0xFF25DFC9u << false << false;
        QTest::newRow("function light") << QStringList{"function"} << false << 0xFF766334u << false << false;
        QTest::newRow("string dark") << QStringList{"string"} << true << 0xFFD93333u << false << false;
        QTest::newRow("punctuation") << QStringList{"punctuation"} << true << 0xFF39ADB5u << false << false;
        QTest::newRow("attr-value") << QStringList{"attr-value"} << false << 0xFFF6A434u << false << false;
        QTest::newRow("comment") << QStringList{"comment"} << false << 0xFF989898u << false << false;
        QTest::newRow("number") << QStringList{"number"} << true << 0xFF4C855Bu << false << false;
        QTest::newRow("tag") << QStringList{"tag"} << false << 0xFFE53935u << false << false;
        QTest::newRow("bold and italic combine")
            << QStringList{"string", "bold", "italic"} << false << 0xFF8B1C1Cu << true << true;
        QTest::newRow("innermost colour wins") << QStringList{"function", "punctuation"} << false << 0xFF39ADB5u
                                               << false << false;
        QTest::newRow("kinds without an entry add nothing")
            << QStringList{"macro", "keyword", "directive"} << false << 0xFF0000FAu << false << false;
        QTest::newRow("no entry") << QStringList{"variable"} << false << 0u << false << false;
    }

    // The style is checked twice: as returned, and as QTextDocument reads back the rich text of a
    // single token "x", where weight 700 means bold. The document's colour is compared only for
    // rows that expect one.
    void themeStyles()
    {
        QFETCH(QStringList, kinds);
        QFETCH(bool, dark);
        QFETCH(uint, colour);
        QFETCH(bool, bold);
        QFETCH(bool, italic);

        const CodeStyle style = CodeTheme::forDark(dark).style(kinds);
        QCOMPARE(style.color.isValid() ? style.color.rgba() : 0u, colour);
        QCOMPARE(style.bold, bold);
        QCOMPARE(style.italic, italic);

        // As drawn by the rich text of a token of these kinds.
        QTextDocument document;
        document.setHtml(CodeTheme::forDark(dark).richText({{QStringLiteral("x"), kinds}}));
        const QTextCharFormat format = document.begin().begin().fragment().charFormat();
        if (colour)
            QCOMPARE(format.foreground().color().rgba(), colour);
        QCOMPARE(format.fontWeight() == 700, bold);
        QCOMPARE(format.fontItalic(), italic);
    }

    // cached never starts a run; it returns null until a finished run has stored an entry.
    void cacheAnswersWithoutTheEngine()
    {
        CodeHighlighter highlighter;
        const QString code = QStringLiteral("def f():\n    return 1\n");
        QVERIFY(!highlighter.cached(code, QStringLiteral("python")));

        // Two requests while the first runs share its run.
        CodeHighlightPtr first;
        CodeHighlightPtr second;
        QObject context;
        // python and its alias py resolve to one grammar. The second request therefore joins the
        // pending run, both callbacks receive the same pointer, and engineRuns is 1.
        highlighter.highlight(code, QStringLiteral("python"), &context, [&](const CodeHighlightPtr &r) { first = r; });
        highlighter.highlight(code, QStringLiteral("py"), &context, [&](const CodeHighlightPtr &r) { second = r; });
        QTRY_VERIFY_WITH_TIMEOUT(first && second, kEngineTimeout);
        QCOMPARE(first, second);
        QCOMPARE(highlighter.engineRuns(), 1);

        // After the run, both cached and highlight answer from the cache, and the count stays at
        // 1.
        QCOMPARE(highlighter.cached(code, QStringLiteral("python")), first);
        QCOMPARE(highlightAndWait(highlighter, code, QStringLiteral("python")), first);
        QCOMPARE(highlighter.engineRuns(), 1);

        // The same code in another language is another entry.
        QVERIFY(highlightAndWait(highlighter, code, QStringLiteral("ruby")) != first);
        QCOMPARE(highlighter.engineRuns(), 2);

        // Codes of one length that differ only away from their beginnings, middles and ends are other entries.
        const QString line = QStringLiteral("value = compute(1, 2)  # a note\n");
        QString one = line.repeated(12);
        QString other = one;
        // The line is 32 characters and the code 384 (12 lines). The changes land at indexes 96
        // and 288, the first characters of the fourth and tenth lines. Both codes need their own
        // runs, bringing the total to 4.
        other[one.size() / 4] = u'X';
        other[3 * one.size() / 4] = u'Y';
        const CodeHighlightPtr oneResult = highlightAndWait(highlighter, one, QStringLiteral("python"));
        const CodeHighlightPtr otherResult = highlightAndWait(highlighter, other, QStringLiteral("python"));
        QCOMPARE(highlighter.engineRuns(), 4);
        // Each entry keeps its own code, which shows the two results were not merged into one
        // entry.
        QCOMPARE(oneResult->code, one);
        QCOMPARE(otherResult->code, other);
        QCOMPARE(highlighter.cached(one, QStringLiteral("python")), oneResult);
        QCOMPARE(highlighter.cached(other, QStringLiteral("python")), otherResult);
    }

    void cacheForgetsTheLeastRecentlyUsed()
    {
        CodeHighlighter highlighter;
        // The first limit is the number of entries, here two. The second is a character budget,
        // large enough not to matter until it is lowered below.
        highlighter.setCacheLimits(2, 1000);
        const QString a = QStringLiteral("a = 1"), b = QStringLiteral("b = 2"), c = QStringLiteral("c = 3");
        const QString python = QStringLiteral("python");
        QVERIFY(highlightAndWait(highlighter, a, python));
        QVERIFY(highlightAndWait(highlighter, b, python));
        QVERIFY(highlighter.cached(a, python)); // a is now the most recent
        // Adding c evicts b, the least recently used entry, rather than a, which the lookup above
        // refreshed.
        QVERIFY(highlightAndWait(highlighter, c, python));
        QCOMPARE(highlighter.cacheSize(), 2);
        QVERIFY(highlighter.cached(a, python));
        QVERIFY(!highlighter.cached(b, python));
        QVERIFY(highlighter.cached(c, python));

        // A budget of 8 characters drops the entries down to one 5-character code. The
        // 22-character code is still highlighted but is larger than the budget, so it is not
        // stored.
        highlighter.setCacheLimits(10, 8); // characters: only one 5-character code fits
        QCOMPARE(highlighter.cacheSize(), 1);
        QVERIFY(highlightAndWait(highlighter, QStringLiteral("too long for the cache"), python)->highlighted);
        QVERIFY(!highlighter.cached(QStringLiteral("too long for the cache"), python));
    }

    void modelShowsPlainCodeUntilTheHighlightArrives()
    {
        CodeHighlighter highlighter;
        MarkdownBlockModel model(&highlighter);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Two fenced blocks. The first is cpp. The second has no language and holds < and > to
        // check escaping.
        model.setText(QStringLiteral("```cpp\nint a; // c\n```\n\n```\nplain <text>\n```"));
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex cpp = model.index(0);
        // Before the run lands, the highlighted rich text of the cpp block equals its plain rich
        // text.
        QVERIFY(!model.data(cpp, MarkdownBlockModel::HighlightedRole).toBool());
        QCOMPARE(model.data(cpp, MarkdownBlockModel::HighlightedRichTextRole).toString(),
                 model.data(cpp, MarkdownBlockModel::RichTextRole).toString());
        // Without a language the block is plain at once.
        QVERIFY(model.data(model.index(1), MarkdownBlockModel::HighlightedRole).toBool());
        QCOMPARE(shownText(model.data(model.index(1), MarkdownBlockModel::HighlightedRichTextRole).toString()),
                 QStringLiteral("plain <text>"));

        // When the run lands, dataChanged names row 0, and the colours are read back through
        // QTextDocument.
        QTRY_VERIFY_WITH_TIMEOUT(model.data(cpp, MarkdownBlockModel::HighlightedRole).toBool(), kEngineTimeout);
        QCOMPARE(changed.last()[0].toModelIndex().row(), 0);
        QHash<QString, QRgb> shown = colours(model.data(cpp, MarkdownBlockModel::HighlightedRichTextRole).toString());
        QCOMPARE(shown.value(QStringLiteral("int")), 0xFF0000FAu);
        QCOMPARE(shown.value(QStringLiteral("// c")), 0xFF989898u);
        const QStringList lightPieces = model.codePieces(0);

        // Switching to dark restyles the stored tokens; engineRuns shows no new run was made.
        model.setDark(true);
        shown = colours(model.data(cpp, MarkdownBlockModel::HighlightedRichTextRole).toString());
        QCOMPARE(shown.value(QStringLiteral("int")), 0xFF8686F8u);
        QCOMPARE(highlighter.engineRuns(), 1);

        // The same answer opened again shows its highlighted pieces at once, from the cache.
        MarkdownBlockModel again(&highlighter);
        again.setText(model.text());
        QVERIFY(again.isHighlighted(0));
        QCOMPARE(again.codePieces(0), lightPieces);
        QCOMPARE(highlighter.engineRuns(), 1);
    }

    void modelHighlightsAGrowingBlockAFewTimesASecond()
    {
        CodeHighlighter highlighter;
        MarkdownBlockModel model(&highlighter);
        // Sixty lines are appended about 10 ms apart, and at most one run may start per 200 ms.
        model.setHighlightInterval(200);
        QString text = QStringLiteral("```python\n");
        const QString line = QStringLiteral("value = compute(1, 'a')  # note\n");
        QElapsedTimer clock;
        clock.start();
        bool sawPrefixHighlight = false;
        for (int i = 0; i < 60; ++i) {
            text += line;
            model.setText(text);
            const QString html = model.data(model.index(0), MarkdownBlockModel::HighlightedRichTextRole).toString();
            // Always the whole current code, highlighted as far as a highlight has arrived.
            QCOMPARE(shownText(html), line.repeated(i + 1).chopped(1));
            const bool whole = model.data(model.index(0), MarkdownBlockModel::HighlightedRole).toBool();
            // Set when colour shows while the block is not yet wholly highlighted, meaning an
            // older highlight is drawn over the start of the newer code.
            sawPrefixHighlight = sawPrefixHighlight || (html.contains(QLatin1String("color:")) && !whole);
            QTest::qWait(10);
        }
        QTRY_VERIFY_WITH_TIMEOUT(model.data(model.index(0), MarkdownBlockModel::HighlightedRole).toBool(),
                                 kEngineTimeout);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(sawPrefixHighlight);
        // At most one run per interval (plus the first one at once and the last one after the stream).
        QVERIFY2(highlighter.engineRuns() <= elapsed / 200 + 2,
                 qPrintable(QStringLiteral("%1 runs in %2 ms").arg(highlighter.engineRuns()).arg(elapsed)));
        // Fewer runs than appends, so not every append starts one.
        QVERIFY(highlighter.engineRuns() < 60);
        const QHash<QString, QRgb> shown =
            colours(model.data(model.index(0), MarkdownBlockModel::HighlightedRichTextRole).toString());
        QCOMPARE(shown.value(QStringLiteral("# note")), 0xFF989898u);
    }

    // A growing block is highlighted again from the earlier highlight's code and what came after it, while pieces go
    // on arriving (some while a run is under way, some cutting a line): once the stream ends, with its fence open or
    // closed, the pieces shown (and the longest line, in an early piece or not) are those of the whole code
    // highlighted at once.
    void aStreamedBlockEndsWithTheHighlightOfItsWholeCode_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("end");
        // The cpp row opens with a 103-character comment line, so the longest line sits in the
        // earliest piece. The other rows have their longest line later.
        QTest::newRow("cpp, fence left open")
            << "cpp" << QStringLiteral("// %1\n").arg(QString(100, u'=')) + QString::fromUtf8(kCpp).repeated(6) << "";
        QTest::newRow("python, fence closed") << "python" << QString::fromUtf8(kPython).repeated(6) << "```\n\nAfter.";
        QTest::newRow("javascript in a dark theme")
            << "javascript" << QString::fromUtf8(kJavaScript).repeated(6) << "```";
    }

    void aStreamedBlockEndsWithTheHighlightOfItsWholeCode()
    {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QString, end);
        // Dark is chosen by data tag, so only the javascript row uses the dark theme.
        const bool dark = QByteArray(QTest::currentDataTag()).contains("dark");
        const QString text = QStringLiteral("Here:\n\n```%1\n").arg(language) + code + end;

        CodeHighlighter highlighter;
        MarkdownBlockModel streamed(&highlighter);
        // With a zero interval, runs are not held back by time between pieces.
        streamed.setHighlightInterval(0);
        streamed.setDark(dark);
        // head ends just past the opening fence's line, the first newline after the first
        // backtick.
        const qsizetype head = text.indexOf(u'\n', text.indexOf(u'`')) + 1;
        streamed.append(QStringView(text).first(head));
        streamed.flush();
        // Pieces of 7 characters cut lines anywhere, a few milliseconds apart, so that results land in between; half
        // way, the highlight of the code so far is waited for, so that the runs after it go on from its code.
        const qsizetype half = head + (text.size() - head) / 2;
        for (qsizetype at = head; at < text.size(); at += 7) {
            streamed.append(QStringView(text).mid(at, 7));
            streamed.flush();
            // True for exactly one step, the piece that reaches or passes half. For example, with
            // head 20 and a text of 120 characters, half is 70 and the step at 69 waits.
            if (at < half && at + 7 >= half)
                QTRY_VERIFY_WITH_TIMEOUT(streamed.isHighlighted(1), kEngineTimeout);
            QTest::qWait(2);
        }
        // Row 0 is the "Here:" paragraph and row 1 the code block, hence index 1 throughout.
        QVERIFY(streamed.rowCount() >= 2);
        QTRY_VERIFY_WITH_TIMEOUT(streamed.isHighlighted(1), kEngineTimeout);

        // Reference: a fresh highlighter, so nothing comes from the streamed model's cache,
        // highlights the whole text from a single setText.
        CodeHighlighter fresh;
        MarkdownBlockModel whole(&fresh);
        whole.setDark(dark);
        whole.setText(text);
        QTRY_VERIFY_WITH_TIMEOUT(whole.isHighlighted(1), kEngineTimeout);
        QCOMPARE(streamed.block(1)->code, whole.block(1)->code);
        QCOMPARE(streamed.codePieces(1), whole.codePieces(1));
        // The longest line is measured on the code itself, and both models must report the same
        // value.
        qsizetype longest = 0;
        for (const QString &line : code.split(u'\n'))
            longest = qMax(longest, line.size());
        QCOMPARE(streamed.data(streamed.index(1), MarkdownBlockModel::LongestLineRole).toInt(), int(longest));
        QCOMPARE(whole.data(whole.index(1), MarkdownBlockModel::LongestLineRole).toInt(), int(longest));
        QCOMPARE(streamed.highlightedRichText(1), whole.highlightedRichText(1));
    }
};

// Selects the offscreen platform unless one is already set, so the QGuiApplication that
// QTextDocument's rich-text checks need can start without a display.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    HighlighterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_highlighter.moc"
