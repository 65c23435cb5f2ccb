#include "linktap.h"
#include "markdownblockmodel.h"
#include "markdowndocument.h"
#include "markdownparser.h"
#include "support/logcapture.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace talvora;
using Kind = MarkdownBlock::Kind;

namespace {

// "heading2", "paragraph", "code", ... for each block.
QStringList kindsOf(const QVector<MarkdownBlockPtr> &blocks)
{
    QStringList kinds;
    for (const MarkdownBlockPtr &block : blocks) {
        QString kind = MarkdownBlock::kindName(block->kind);
        if (block->kind == Kind::Heading)
            kind += QString::number(block->level);
        kinds << kind;
    }
    return kinds;
}

// What a QML Text with Text.RichText shows: the rich text as Qt's document reads it.
QString shownText(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// The runs of shown text drawn in the tag style (colour 0xFF212121, size 14).
QStringList tagsShown(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    QStringList tags;
    bool inTag = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool tag = format.foreground().color().rgba() == 0xFF212121 && format.font().pixelSize() == 14;
            if (tag && inTag)
                tags.last() += fragment.text();
            else if (tag)
                tags << fragment.text();
            inTag = tag;
        }
    }
    return tags;
}

bool sameBlocks(const QVector<MarkdownBlockPtr> &a, const QVector<MarkdownBlockPtr> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!(*a[i] == *b[i]))
            return false;
    }
    return true;
}

const char *const kMixedAnswer = 
    "# Setting up\n"
    "\n"
    "Here is **how** it works, with `inline code` and a #tag.\n"
    "\n"
    "1. First step\n"
    "\n"
    "2. Second step\n"
    "   - nested *item*\n"
    "   - [x] done\n"
    "\n"
    "> A quote\n"
    "> over two lines\n"
    "\n"
    "| Name | Value |\n"
    "|:-----|------:|\n"
    "| a    | 1     |\n"
    "\n"
    "```python\n"
    "import os\n"
    "\n"
    "\n"
    "def main():\n"
    "    print(\"hi\")\n"
    "\n"
    "class Thing:\n"
    "    pass\n"
    "```\n"
    "\n"
    "~~~\n"
    "tilde fence\n"
    "\n"
    "with a gap\n"
    "~~~\n"
    "\n"
    "    indented code\n"
    "\n"
    "    still indented\n"
    "text after indented code\n"
    "\n"
    "<!--\n"
    "a comment\n"
    "\n"
    "Not a paragraph\n"
    "-->\n"
    "\n"
    "---\n"
    "\n"
    "Final words with a [link](https://example.com \"Example\").\n";

// An indented fence inside a list item closes when the list ends; the unindented fence after it opens a new block.
// Fenced code streamed in: blank lines, lines that look like fences but close nothing, tabs, escapes and wide
// characters, then a closing fence with blanks around, and a second fence left open.
const char *const kStreamedFences =
    "Intro\n\n```cpp\nint a = 1;\n\n\n  ``\n ~~~\n````x\n\tb <t> & \"q\" \xC3\xA9 \xF0\x9F\x98\x80\nx\ty\n``\n"
    " ```  \n"
    "after\n\n~~~\ncode ``` inside\n\n~~\n";

const char *const kFenceInListItem = 
    "- item\n"
    "\n"
    "  ```\n"
    "  code in the item\n"
    "\n"
    "Outside the list\n"
    "```\n"
    "fenced at the left\n"
    "\n"
    "still fenced\n"
    "```\n"
    "\n"
    "after\n";

const char *const kHtmlBlocks = 
    "<pre>\n"
    "first\n"
    "\n"
    "Second\n"
    "</pre>\n"
    "\n"
    "between\n"
    "\n"
    "<script>\n"
    "var a = 1;\n"
    "\n"
    "Tail\n"
    "</script>\n"
    "\n"
    "end\n";

const char *const kReferences = 
    "See [the docs][d] and [more][m].\n"
    "\n"
    "Some text.\n"
    "\n"
    "[d]: https://docs.example \"Docs\"\n"
    "\n"
    "[m]: https://more.example\n";

} // namespace

class MarkdownBlocksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("kinds");
        // "i:text": the rich text of block i holds text.
        QTest::addColumn<QStringList>("fragments");

        QTest::newRow("headings") << "# One\n\n### Three *x*\n\nSetext\n---"
                                  << QStringList{"heading1", "heading3", "heading2"}
                                  << QStringList{"0:One", "1:Three <i>x</i>", "2:Setext"};
        QTest::newRow("inline styles")
            << "**b** *i* ~~s~~ `c<d>`" << QStringList{"paragraph"}
            << QStringList{"0:<b>b</b>", "0:<i>i</i>", "0:<s>s</s>",
                           "0:<span style=\"font-size:14px;color:#1c8102\">c&lt;d&gt;</span>"};
        QTest::newRow("link") << "[the site](https://a.example/p?x=1&y=2 \"Title\")" << QStringList{"paragraph"}
                              << QStringList{"0:<a href=\"https://a.example/p?x=1&amp;y=2\">the site</a>"};
        QTest::newRow("autolinks") << "see www.example.com and https://b.example/x" << QStringList{"paragraph"}
                                   << QStringList{"0:<a href=\"http://www.example.com\">www.example.com</a>",
                                                  "0:<a href=\"https://b.example/x\">https://b.example/x</a>"};
        QTest::newRow("hard break") << "a  \nb" << QStringList{"paragraph"} << QStringList{"0:a<br/>b"};
        QTest::newRow("bullet list") << "- a\n- b *c*" << QStringList{"list"}
                                     << QStringList{"0:<ul><li>a</li><li>b <i>c</i></li></ul>"};
        QTest::newRow("nested list") << "- a\n  - b\n- c" << QStringList{"list"}
                                     << QStringList{"0:<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"};
        QTest::newRow("ordered list") << "3. x\n4. y" << QStringList{"list"}
                                      << QStringList{"0:<ol start=\"3\"><li>x</li><li>y</li></ol>"};
        QTest::newRow("task list") << "- [x] done\n- [ ] open" << QStringList{"list"}
                                   << QStringList{QString::fromUtf8("0:<li>\u2611 done</li>"),
                                                  QString::fromUtf8("0:<li>\u2610 open</li>")};
        QTest::newRow("quote") << "> quoted *text*\n>\n> - item" << QStringList{"quote"}
                               << QStringList{"0:<p>quoted <i>text</i></p>", "0:<ul><li>item</li></ul>"};
        QTest::newRow("table with alignment")
            << "| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | 3 |" << QStringList{"table"}
            << QStringList{"0:<th align=\"left\">a</th>", "0:<th align=\"center\">b</th>",
                           "0:<td align=\"right\">3</td>", "0:<b>2</b>"};
        QTest::newRow("fenced code with language") << "```python\nprint('<x>')\n```" << QStringList{"code"}
                                                   << QStringList{"0:print('&lt;x&gt;')"};
        QTest::newRow("fenced code without language")
            << "~~~\nplain  text\n~~~" << QStringList{"code"}
            << QStringList{"0:<div style=\"white-space:pre-wrap\">plain  text</div>"};
        QTest::newRow("indented code") << "para\n\n    indented\n" << QStringList{"paragraph", "code"}
                                       << QStringList{"1:indented"};
        QTest::newRow("thematic break") << "a\n\n---\n\nb" << QStringList{"paragraph", "rule", "paragraph"}
                                        << QStringList{"0:a", "2:b"};
        QTest::newRow("html block") << "<div class=\"x\">\n<b>hi</b>\n</div>" << QStringList{"html"}
                                    << QStringList{"0:&lt;div class=&quot;x&quot;&gt;"};
        QTest::newRow("picture") << "![MjImage k t 4 1024 512](https://img.example/a.png)" << QStringList{"image"}
                                 << QStringList{"0:MjImage k t 4 1024 512"};
        QTest::newRow("picture between text") << "before ![alt](https://img.example/a.png) after"
                                              << QStringList{"paragraph", "image", "paragraph"}
                                              << QStringList{"0:before", "2:after"};
        QTest::newRow("entities") << "&amp; &#65; &copy; &lt;b&gt;" << QStringList{"paragraph"}
                                  << QStringList{QString::fromUtf8("0:&amp; A \u00A9 &lt;b&gt;")};
    }

    void blocks()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, fragments);

        const QVector<MarkdownBlockPtr> blocks = MarkdownParser::parse(markdown);
        QCOMPARE(kindsOf(blocks), kinds);
        for (const QString &fragment : fragments) {
            const int index = fragment.section(u':', 0, 0).toInt();
            const QString text = fragment.section(u':', 1);
            QVERIFY2(blocks[index]->richText.contains(text),
                     qPrintable(QStringLiteral("block %1: %2").arg(index).arg(blocks[index]->richText)));
        }
    }

    void listItemsAreFlattenedDepthFirst()
    {
        const auto blocks =
            MarkdownParser::parse(QStringLiteral("1. one\n2. two\n   - [x] sub *a*\n   - [ ] sub2\n3. three"));
        QCOMPARE(blocks.size(), 1);
        const MarkdownBlock &list = *blocks[0];
        QVERIFY(list.ordered);
        QCOMPARE(list.start, 1);
        const QVector<MarkdownListItem> expected{
            {0, true, 1, false, false, "one"},
            {0, true, 2, false, false, "two"},
            {1, false, 0, true, true, "sub <i>a</i>"},
            {1, false, 0, true, false, "sub2"},
            {0, true, 3, false, false, "three"},
        };
        QCOMPARE(list.items.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(list.items[i] == expected[i], qPrintable(QString::number(i) + u' ' + list.items[i].richText));
    }

    void tableRowsAndAlignments()
    {
        const auto blocks =
            MarkdownParser::parse(QStringLiteral("| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | `3` |\n| x |"));
        QCOMPARE(blocks.size(), 1);
        const MarkdownBlock &table = *blocks[0];
        QCOMPARE(table.alignments,
                 (QVector<MarkdownAlign>{MarkdownAlign::Left, MarkdownAlign::Center, MarkdownAlign::Right}));
        QCOMPARE(table.rows.size(), 3);
        QCOMPARE(table.rows[0], (QStringList{"a", "b", "c"}));
        QCOMPARE(table.rows[1][1], QStringLiteral("<b>2</b>"));
        QCOMPARE(shownText(table.rows[1][2]), QStringLiteral("3"));
        QCOMPARE(table.rows[2].size(), 3); // short rows are filled up to the column count
    }

    void codeBlocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("fenced");
        QTest::addColumn<QString>("code");

        QTest::newRow("language") << "```cpp\nint a;\n\n/* x */\n```" << "cpp" << true << "int a;\n\n/* x */";
        QTest::newRow("info string") << "```js title=\"a.js\"\nx\n```" << "js" << true << "x";
        QTest::newRow("no language") << "```\n  keep  spaces\n```" << "" << true << "  keep  spaces";
        QTest::newRow("indented") << "    one\n\n    two" << "" << false << "one\n\ntwo";
        QTest::newRow("unclosed fence") << "```sh\necho a\n" << "sh" << true << "echo a";
    }

    void codeBlocks()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, language);
        QFETCH(bool, fenced);
        QFETCH(QString, code);

        const auto blocks = MarkdownParser::parse(markdown);
        QCOMPARE(kindsOf(blocks), QStringList{"code"});
        QCOMPARE(blocks[0]->language, language);
        QCOMPARE(blocks[0]->fenced, fenced);
        QCOMPARE(blocks[0]->code, code);
        QCOMPARE(shownText(blocks[0]->richText), code);
    }

    void picturesAndLinks()
    {
        const auto blocks = MarkdownParser::parse(QStringLiteral(
            "[a](https://a.example \"A\") ![MjImage k t 1 2 3](https://img.example/1.png \"T\")"
            "![plain](https://img.example/2.png) [b](https://b.example)\n\n"
            "*![inline](https://img.example/3.png)*"));
        QCOMPARE(kindsOf(blocks), (QStringList{"paragraph", "image", "paragraph", "paragraph"}));
        QCOMPARE(blocks[0]->links, (QVector<MarkdownLink>{{"https://a.example", "A"}}));
        QCOMPARE(blocks[1]->images.size(), 2);
        QCOMPARE(blocks[1]->images[0], (MarkdownImage{"https://img.example/1.png", "MjImage k t 1 2 3", "T"}));
        QVERIFY(blocks[1]->images[0].isDrawing());
        QVERIFY(!blocks[1]->images[1].isDrawing());
        QCOMPARE(blocks[2]->links, (QVector<MarkdownLink>{{"https://b.example", QString()}}));
        QVERIFY(blocks[2]->links[0].title.isNull());
        // A picture inside emphasis stays in its paragraph, shown by its alt text, and is listed with it.
        QCOMPARE(shownText(blocks[3]->richText), QStringLiteral("inline"));
        QCOMPARE(blocks[3]->images.size(), 1);
    }

    void hashtags_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("tags");

        QTest::newRow("inside a sentence") << "see #idea now" << "see idea now" << QStringList{"idea"};
        QTest::newRow("at the end") << "#tag" << "tag" << QStringList{"tag"};
        QTest::newRow("followed by a blank") << "#tag followed" << "tag followed" << QStringList{"tag"};
        QTest::newRow("only the last of a#b#c") << "a#b#c" << "a#bc" << QStringList{"c"};
        QTest::newRow("# followed by #") << "##x" << "#x" << QStringList{"x"};
        QTest::newRow("two tags") << "two #tags #here" << "two tags here" << QStringList{"tags", "here"};
        QTest::newRow("before a line break") << "line #one\nline two" << "line one line two" << QStringList{"one"};
        QTest::newRow("in bold") << "**#bold** end" << "bold end" << QStringList{"bold"};
        QTest::newRow("in a heading") << "## Title #x" << "Title x" << QStringList{"x"};
        QTest::newRow("not in code or links") << "`#code` and [#link](https://l.example)" << "#code and #link"
                                              << QStringList{};
    }

    void hashtags()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QFETCH(QStringList, tags);

        const auto blocks = MarkdownParser::parse(markdown);
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(shownText(blocks[0]->richText), shown);
        QCOMPARE(tagsShown(blocks[0]->richText), tags);
    }

    void everythingIsEscaped_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");

        QTest::newRow("inline html") << "Say <script>alert(1)</script> & \"q\" <b>x</b>"
                                     << "Say <script>alert(1)</script> & \"q\" <b>x</b>";
        QTest::newRow("html block") << "<script>\nalert(1)\n</script>" << "<script>\nalert(1)\n</script>";
        QTest::newRow("code span") << "`<img src=x onerror=y>`" << "<img src=x onerror=y>";
        QTest::newRow("code block") << "```html\n<b>&amp;</b>\n```" << "<b>&amp;</b>";
        QTest::newRow("picture alt") << "x ![<b>](https://i.example/a.png)" << "x";
    }

    void everythingIsEscaped()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);

        const auto blocks = MarkdownParser::parse(markdown);
        QVERIFY(!blocks.isEmpty());
        QCOMPARE(shownText(blocks[0]->richText), shown);
        for (const MarkdownBlockPtr &block : blocks) {
            QVERIFY2(!block->richText.contains(QLatin1String("<script")), qPrintable(block->richText));
            QVERIFY2(!block->richText.contains(QLatin1String("<b>")), qPrintable(block->richText));
            QVERIFY2(!block->richText.contains(QLatin1String("<img")), qPrintable(block->richText));
        }
    }

    void linkDestinationStaysInItsAttribute()
    {
        const auto blocks = MarkdownParser::parse(QStringLiteral("[x](https://a.example/?q=\"><b>)"));
        QCOMPARE(blocks.size(), 1);
        QTextDocument document;
        document.setHtml(blocks[0]->richText);
        QCOMPARE(document.toPlainText(), QStringLiteral("x"));
        const QTextFragment fragment = document.begin().begin().fragment();
        QCOMPARE(fragment.charFormat().anchorHref(), QStringLiteral("https://a.example/?q=\"><b>"));
    }

    // Whatever the pieces an answer arrives in, the blocks equal those of parsing the whole text at once, and all
    // blocks but the last two keep their objects (the last may still join the one before: "1. a" then "2." after a
    // blank line continues the list).
    void streamingMatchesWholeParse_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<bool>("earlierBlocksStay");
        QTest::addColumn<int>("segmentsAtLeast"); // of the whole text, cut wherever possible

        QTest::newRow("mixed answer") << QString::fromUtf8(kMixedAnswer) << true << 5;
        // The fence in the item is not cut at "still fenced", where a cut would seem possible.
        QTest::newRow("fence in a list item") << QString::fromUtf8(kFenceInListItem) << true << 1;
        QTest::newRow("streamed fences") << QString::fromUtf8(kStreamedFences) << true << 1;
        QTest::newRow("html blocks with gaps") << QString::fromUtf8(kHtmlBlocks) << true << 3;
        // A reference definition at the end changes the first paragraph.
        QTest::newRow("reference definitions") << QString::fromUtf8(kReferences) << false << 1;
    }

    void streamingMatchesWholeParse()
    {
        QFETCH(QString, markdown);
        QFETCH(bool, earlierBlocksStay);
        QFETCH(int, segmentsAtLeast);

        // Cut wherever possible, and with the usual minimum segment length.
        for (const auto &[piece, minimumSegment] : {std::pair{1, 0}, {5, 0}, {64, 0}, {7, 256}}) {
            MarkdownDocument document(minimumSegment);
            for (qsizetype end = piece;; end += piece) {
                const QString prefix = markdown.left(end);
                const QVector<MarkdownBlockPtr> before = document.blocks();
                const MarkdownDocument::Update update = document.setText(prefix);
                const QVector<MarkdownBlockPtr> whole = MarkdownParser::parse(prefix);
                QVERIFY2(sameBlocks(document.blocks(), whole),
                         qPrintable(QStringLiteral("piece %1, %2 characters").arg(piece).arg(prefix.size())));
                if (end >= markdown.size() && minimumSegment == 0)
                    QVERIFY2(document.segmentCount() >= segmentsAtLeast,
                             qPrintable(QString::number(document.segmentCount())));
                QCOMPARE(update.oldCount, before.size());
                QCOMPARE(update.newCount, whole.size());
                for (int i = 0; earlierBlocksStay && i + 2 < before.size(); ++i)
                    QVERIFY2(document.blocks()[i] == before[i], qPrintable(QStringLiteral("block %1 at %2 characters")
                                                                              .arg(i)
                                                                              .arg(prefix.size())));
                if (end >= markdown.size())
                    break;
            }
        }
    }

    void appendingChangesOnlyTheLastBlock()
    {
        MarkdownDocument document;
        document.setText(QStringLiteral("# Title\n\nFirst paragraph.\n\nSecond"));
        const QVector<MarkdownBlockPtr> first = document.blocks();
        QCOMPARE(first.size(), 3);

        MarkdownDocument::Update update =
            document.setText(QStringLiteral("# Title\n\nFirst paragraph.\n\nSecond grows"));
        QCOMPARE(update.changed, QVector<int>{2});
        QCOMPARE(update.oldCount, 3);
        QCOMPARE(update.newCount, 3);
        QCOMPARE(document.blocks()[0], first[0]);
        QCOMPARE(document.blocks()[1], first[1]);
        QVERIFY(document.blocks()[2] != first[2]);
        const MarkdownBlockPtr grown = document.blocks()[2];

        // A new block after it: the finished paragraph keeps its object.
        update = document.setText(QStringLiteral("# Title\n\nFirst paragraph.\n\nSecond grows\n\n- item"));
        QVERIFY(update.changed.isEmpty());
        QCOMPARE(update.newCount, 4);
        QCOMPARE(document.blocks()[2], grown);
        QCOMPARE(kindsOf(document.blocks()).last(), QStringLiteral("list"));
    }

    void aGrowingAnswerIsReadFromItsLastSegmentOnly()
    {
        QString text;
        for (int i = 0; i < 200; ++i)
            text += QStringLiteral("Paragraph %1 with some words in it.\n\n").arg(i);
        text += QStringLiteral("```python\n");
        MarkdownDocument document;
        document.setText(text);
        QVERIFY(document.segmentCount() > 5);
        const MarkdownBlockPtr firstBlock = document.blocks().first();

        // Blank lines and unindented lines inside the fence do not cut it.
        const QString line = QStringLiteral("def f():\n    return 42\n\n");
        for (int i = 0; i < 50; ++i) {
            text += line;
            document.setText(text);
        }
        QCOMPARE(document.blocks().size(), 201);
        QCOMPARE(document.blocks().first(), firstBlock);
        QCOMPARE(document.blocks().last()->code, line.repeated(50).chopped(1));
        // The open fence only grew: nothing was read again.
        QCOMPARE(document.lastParsedBytes(), 0);
        QVERIFY(sameBlocks(document.blocks(), MarkdownParser::parse(text)));

        // Closing it reads the last segment again, once: the code block and what came since the last cut.
        text += QStringLiteral("```\n");
        document.setText(text);
        const qsizetype code = QStringLiteral("```python\n").size() + 50 * line.size() + 4;
        QVERIFY2(document.lastParsedBytes() >= code
                     && document.lastParsedBytes() <= code + MarkdownDocument::kMinimumSegmentBytes + 64,
                 qPrintable(QString::number(document.lastParsedBytes())));
        QVERIFY(sameBlocks(document.blocks(), MarkdownParser::parse(text)));
    }

    void editingEarlierTextReparsesFromThere()
    {
        MarkdownDocument document;
        const QString text = QStringLiteral("one\n\ntwo\n\nthree\n\nfour");
        document.setText(text);
        const QVector<MarkdownBlockPtr> before = document.blocks();
        QString edited = text;
        edited.replace(QStringLiteral("two"), QStringLiteral("*2*"));
        const MarkdownDocument::Update update = document.setText(edited);
        QCOMPARE(update.changed, QVector<int>{1});
        QVERIFY(sameBlocks(document.blocks(), MarkdownParser::parse(edited)));
        QCOMPARE(document.blocks()[0], before[0]);
        QCOMPARE(document.blocks()[2], before[2]); // equal blocks after the change keep their objects too
        QCOMPARE(document.blocks()[3], before[3]);

        QCOMPARE(document.setText(QString()).newCount, 0);
        QVERIFY(document.blocks().isEmpty());
    }

    void modelReportsOnlyChangedRows()
    {
        MarkdownBlockModel model(static_cast<CodeHighlighter *>(nullptr)); // no highlighting
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        model.setText(QStringLiteral("## Head\n\nSome"));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(inserted.size(), 1);

        model.setText(QStringLiteral("## Head\n\nSome more"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(model.data(model.index(1), MarkdownBlockModel::RichTextRole).toString(), QStringLiteral("Some more"));

        model.setText(QStringLiteral("## Head\n\nSome more\n\n| a |\n|---|\n| 1 |"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(model.data(model.index(2), MarkdownBlockModel::KindRole).toString(), QStringLiteral("table"));
        QCOMPARE(model.data(model.index(2), MarkdownBlockModel::RowsRole).toList().size(), 2);
        QCOMPARE(model.data(model.index(0), MarkdownBlockModel::LevelRole).toInt(), 2);

        model.setText(QStringLiteral("## Head"));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.roleNames().value(MarkdownBlockModel::HighlightedRichTextRole),
                 QByteArray("highlightedRichText"));
    }

    // A code block comes in pieces of kCodePieceLines lines as well: put together they give the code, and while the
    // block grows only the last piece changes.
    void codePiecesCutTheCode()
    {
        constexpr int kLines = MarkdownBlockModel::kCodePieceLines;
        MarkdownBlockModel model(static_cast<CodeHighlighter *>(nullptr)); // no highlighting
        QStringList lines;
        for (int i = 0; i < 2 * kLines + 3; ++i)
            lines << QStringLiteral("line %1 <x> & \"y\"").arg(i);
        lines[5] += QStringLiteral("\twith a tab");
        const auto setCode = [&](const QStringList &code) {
            model.setText(QStringLiteral("Code:\n\n```\n") + code.join(u'\n') + QStringLiteral("\n"));
        };
        setCode(lines);
        QCOMPARE(model.rowCount(), 2);
        const QStringList pieces = model.codePieces(1);
        QCOMPARE(pieces.size(), 3);
        QCOMPARE(model.codePieceCount(1), 3);
        QStringList shown;
        for (const QString &piece : pieces) {
            QTextDocument document;
            document.setHtml(piece);
            shown << document.toPlainText();
        }
        QCOMPARE(shown[0].count(u'\n'), kLines - 1);
        QCOMPARE(shown.join(u'\n'), lines.join(u'\n'));
        QCOMPARE(model.data(model.index(1), MarkdownBlockModel::LongestLineRole).toInt(),
                 int(lines[5].size()) + 3); // the tab counts 4

        const int revision = model.data(model.index(1), MarkdownBlockModel::CodeRevisionRole).toInt();
        lines << QStringLiteral("one more");
        setCode(lines);
        const QStringList grown = model.codePieces(1);
        QCOMPARE(grown.size(), 3);
        QCOMPARE(model.codePiecesChangedFrom(1), 2);
        QCOMPARE(grown[0], pieces[0]);
        QCOMPARE(grown[1], pieces[1]);
        QVERIFY(grown[2].endsWith(QStringLiteral("one more") + richtext::kCodeBlockClose));
        QVERIFY(model.data(model.index(1), MarkdownBlockModel::CodeRevisionRole).toInt() > revision);

        // Lines cut away at the end take their pieces with them.
        setCode(lines.mid(0, kLines));
        QCOMPARE(model.codePieces(1).size(), 1);
    }

    // A highlighted token that spans a cut (a comment over several lines) keeps its style in both pieces.
    void highlightedPiecesKeepStylesAcrossCuts()
    {
        constexpr int kLines = MarkdownBlockModel::kCodePieceLines;
        CodeHighlighter highlighter;
        MarkdownBlockModel model(&highlighter);
        QStringList lines;
        for (int i = 0; i < kLines - 2; ++i)
            lines << QStringLiteral("int v%1 = %1;").arg(i);
        lines << QStringLiteral("/* a comment") << QStringLiteral("   over") << QStringLiteral("   lines */")
              << QStringLiteral("return 0;");
        model.setText(QStringLiteral("```cpp\n") + lines.join(u'\n') + QStringLiteral("\n```\n"));
        QTRY_VERIFY_WITH_TIMEOUT(model.isHighlighted(0), 10000);
        const QStringList pieces = model.codePieces(0);
        QCOMPARE(pieces.size(), 2);
        const QString comment = QStringLiteral("<span style=\"color:#989898\">");
        QVERIFY2(pieces[0].contains(comment + QStringLiteral("/* a comment\n   over</span>")), qPrintable(pieces[0]));
        QVERIFY2(pieces[1].startsWith(richtext::kCodeBlockOpen + comment + QStringLiteral("   lines */</span>")),
                 qPrintable(pieces[1]));
        QVERIFY(pieces[1].contains(QStringLiteral("<span style=\"color:#0000fa\">return</span>")));
    }

    void linkTapLogsTheSetOfBothValues_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");

        QTest::newRow("no title") << "https://a.example" << QString() << "{https://a.example, null}";
        QTest::newRow("title") << "https://a.example" << "Site" << "{https://a.example, Site}";
        QTest::newRow("equal values once") << "same" << "same" << "{same}";
    }

    void linkTapLogsTheSetOfBothValues()
    {
        QFETCH(QString, destination);
        QFETCH(QString, title);
        QFETCH(QString, line);

        test::LogCapture log;
        logLinkTap(destination, title);
        QCOMPARE(log.lines().filter(QStringLiteral("{")), QStringList{line});
    }

    void modelLinkTapFindsTheTitle()
    {
        MarkdownBlockModel model(static_cast<CodeHighlighter *>(nullptr)); // no highlighting
        model.setText(QStringLiteral("[a](https://a.example \"Title A\") and [b](https://b.example)"));
        test::LogCapture log;
        model.tapLink(0, QStringLiteral("https://a.example"));
        model.tapLink(0, QStringLiteral("https://b.example"));
        QCOMPARE(log.lines().filter(QStringLiteral("{")),
                 (QStringList{"{https://a.example, Title A}", "{https://b.example, null}"}));
    }
};

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    MarkdownBlocksTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_markdownblocks.moc"
