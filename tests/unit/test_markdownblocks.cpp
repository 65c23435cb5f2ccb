/*
 * Tests the Markdown pipeline. MarkdownParser::parse turns a text into shared blocks that carry a
 * kind and rich text. MarkdownDocument holds a growing text: appended pieces are read only on
 * flush, which reparses only the end, reports the indices that changed and keeps unchanged block
 * objects. MarkdownBlockModel exposes the blocks as rows with roles. It cuts code into pieces of
 * kCodePieceLines lines and, given a CodeHighlighter, highlights them on another thread. Helpers
 * read rich text back through QTextDocument, as Qt's rich text engine shows it. Streaming results
 * are checked against a whole-text parse for many ways of cutting the text.
 */
#include "linktap.h"
#include "markdownblockmodel.h"
#include "markdowndocument.h"
#include "markdownparser.h"
#include "support/logcapture.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextCursor>
#include <QTextTable>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QTextDocument>

using namespace talvora;
using Kind = MarkdownBlock::Kind;

namespace {

// "heading2", "paragraph", "code", ... for each block.
QStringList kindsOf(const QVector<MarkdownBlockPtr> &blocks)
{
    QStringList kinds;
    for (const MarkdownBlockPtr &block : blocks) {
        // Headings get their level appended, so "### x" reads as "heading3" and a Setext underline
        // of dashes as "heading2".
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
    // Going through setHtml decodes entities and drops tags: "&lt;b&gt;" shows as "<b>".
    document.setHtml(richText);
    return document.toPlainText();
}

// The runs of shown text drawn in the tag style (colour 0xFF212121, size 14).
QStringList tagsShown(const QString &richText)
{
    QTextDocument document;
    document.setHtml(richText);
    QStringList tags;
    // inTag carries across fragments and blocks. Consecutive fragments in the tag style join into
    // one run, and the first fragment in any other style ends the run.
    bool inTag = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Only the colour and the pixel size identify a tag. Other attributes, such as weight,
            // are ignored, so a tag in bold still counts.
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

// A block's rich text as a view shows it (code blocks make theirs when asked).
QString richTextOf(const MarkdownBlockPtr &block)
{
    // Code blocks build their rich text only on request, through codeRichText.
    return block->kind == Kind::Code ? block->codeRichText() : block->richText();
}

bool sameBlocks(const QVector<MarkdownBlockPtr> &a, const QVector<MarkdownBlockPtr> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Blocks are compared by value with operator==, not by pointer. Lists of different lengths
        // are never equal.
        if (!(*a[i] == *b[i]))
            return false;
    }
    return true;
}

// Covers a heading, inline styles, a tag, an ordered list split by blank lines with a nested
// bullet and task item, a two-line quote, an aligned table, fences holding blank lines, an
// indented block followed by lazy text, an HTML comment across a blank line, a rule and a titled
// link.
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

// The left-hand fence after the list holds a blank line, so a streamed reader must keep it open
// across that gap.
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

// pre and script blocks run until their closing tag even across blank lines, so "Second" and
// "Tail" stay inside the HTML blocks instead of starting paragraphs.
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

// Both definitions come after the paragraph that uses them, so a streamed reader that has already
// read the uses must revisit that paragraph once the definitions arrive.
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
        // markdown is the input, and kinds is the expected kindsOf list.
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("kinds");
        // "i:text": the rich text of block i holds text.
        QTest::addColumn<QStringList>("fragments");

        // The dashes under "Setext" make a level-two heading, not a rule.
        QTest::newRow("headings") << "# One\n\n### Three *x*\n\nSetext\n---"
                                  << QStringList{"heading1", "heading3", "heading2"}
                                  << QStringList{"0:One", "1:Three <i>x</i>", "2:Setext"};
        // A code span becomes a styled span whose content is escaped.
        QTest::newRow("inline styles")
            << "**b** *i* ~~s~~ `c<d>`" << QStringList{"paragraph"}
            << QStringList{"0:<b>b</b>", "0:<i>i</i>", "0:<s>s</s>",
                           "0:<span style=\"font-size:14px;color:#1c8102\">c&lt;d&gt;</span>"};
        // The & in the destination is written as &amp; inside href.
        QTest::newRow("link") << "[the site](https://a.example/p?x=1&y=2 \"Title\")" << QStringList{"paragraph"}
                              << QStringList{"0:<a href=\"https://a.example/p?x=1&amp;y=2\">the site</a>"};
        // A bare www address gets an http scheme in its href, while its shown text stays as typed.
        QTest::newRow("autolinks") << "see www.example.com and https://b.example/x" << QStringList{"paragraph"}
                                   << QStringList{"0:<a href=\"http://www.example.com\">www.example.com</a>",
                                                  "0:<a href=\"https://b.example/x\">https://b.example/x</a>"};
        // Two trailing spaces before a newline give a hard break.
        QTest::newRow("hard break") << "a  \nb" << QStringList{"paragraph"} << QStringList{"0:a<br/>b"};
        // Lists are tables of markers and items (see listsAndTablesRenderInRichText).
        QTest::newRow("bullet list") << "- a\n- b *c*" << QStringList{"list"}
                                     << QStringList{QString::fromUtf8("0:\u2022</td><td valign=\"top\">a</td>"),
                                                    "0:b <i>c</i></td></tr></table>"};
        // The nested list sits inside the parent item's cell, right after its text, with its own
        // marker.
        QTest::newRow("nested list") << "- a\n  - b\n- c" << QStringList{"list"}
                                     << QStringList{QString::fromUtf8("0:a<table"),
                                                    QString::fromUtf8("0:\u25E6</td><td valign=\"top\">b</td>")};
        // Changing the delimiter from "." to ")" starts a second list. Each marker keeps the
        // number written in the source.
        QTest::newRow("ordered list") << "3. x\n4. y\n9) z" << QStringList{"list", "list"}
                                      << QStringList{"0:3.</td><td valign=\"top\">x</td>", "1:9)</td>"};
        // The checkbox character closes the marker cell, right before the item text.
        QTest::newRow("task list") << "- [x] done\n- [ ] open" << QStringList{"list"}
                                   << QStringList{QString::fromUtf8("0:\u2611</td><td valign=\"top\">done"),
                                                  QString::fromUtf8("0:\u2610</td><td valign=\"top\">open")};
        // The quote holds the paragraph's tags and a list table.
        QTest::newRow("quote") << "> quoted *text*\n>\n> - item" << QStringList{"quote"}
                               << QStringList{"0:<p>quoted <i>text</i></p>",
                                              QString::fromUtf8("0:\u2022</td><td valign=\"top\">item</td>")};
        // The colons of the delimiter row become align attributes on header cells and on body
        // cells.
        QTest::newRow("table with alignment")
            << "| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | 3 |" << QStringList{"table"}
            << QStringList{"0:<th align=\"left\"", "0:<th align=\"center\"", "0:<td align=\"right\"",
                           "0:<b>2</b>"};
        QTest::newRow("fenced code with language") << "```python\nprint('<x>')\n```" << QStringList{"code"}
                                                   << QStringList{"0:print('&lt;x&gt;')"};
        // Without a language the code is wrapped in a pre-wrap div, so its double space survives.
        QTest::newRow("fenced code without language")
            << "~~~\nplain  text\n~~~" << QStringList{"code"}
            << QStringList{"0:<div style=\"white-space:pre-wrap\">plain  text</div>"};
        // Four spaces after a blank line start a code block, separate from the paragraph.
        QTest::newRow("indented code") << "para\n\n    indented\n" << QStringList{"paragraph", "code"}
                                       << QStringList{"1:indented"};
        QTest::newRow("thematic break") << "a\n\n---\n\nb" << QStringList{"paragraph", "rule", "paragraph"}
                                        << QStringList{"0:a", "2:b"};
        // An HTML block is shown as escaped text, not rendered.
        QTest::newRow("html block") << "<div class=\"x\">\n<b>hi</b>\n</div>" << QStringList{"html"}
                                    << QStringList{"0:&lt;div class=&quot;x&quot;&gt;"};
        // A paragraph that holds only a picture becomes an image block keeping the alt text.
        QTest::newRow("picture") << "![MjImage k t 4 1024 512](https://img.example/a.png)" << QStringList{"image"}
                                 << QStringList{"0:MjImage k t 4 1024 512"};
        // A picture in running text splits its paragraph into paragraph, image, paragraph.
        QTest::newRow("picture between text") << "before ![alt](https://img.example/a.png) after"
                                              << QStringList{"paragraph", "image", "paragraph"}
                                              << QStringList{"0:before", "2:after"};
        // Named and numeric entities are decoded, while &amp; and &lt; stay escaped so that they
        // show as characters.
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
            // The row's fragment strings are split at the first colon. section(u':', 1) returns
            // everything after it, so texts holding colons, such as URLs, stay whole.
            const int index = fragment.section(u':', 0, 0).toInt();
            const QString text = fragment.section(u':', 1);
            // On failure the message prints the block's whole rich text.
            QVERIFY2(richTextOf(blocks[index]).contains(text),
                     qPrintable(QStringLiteral("block %1: %2").arg(index).arg(richTextOf(blocks[index]))));
        }
    }

    void listItemsAreFlattenedDepthFirst()
    {
        // One list block holds all five items. The two sub-items come after "two" and before
        // "three", as a depth-first walk gives.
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
        const QVector<MarkdownListItem> items = list.items();
        QCOMPARE(items.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(items[i] == expected[i], qPrintable(QString::number(i) + u' ' + items[i].richText));
    }

    // Lists and tables as Qt's rich text engine (a QML TextEdit) lays them out: list texts start at one x whatever
    // the marker's width, 12 px after it; nested lists further right; tables with collapsed 1 px borders in 0xd0d7de,
    // cells padded 6 and a bold header row without a background (a QML text would paint it behind the text only).
    void listsAndTablesRenderInRichText()
    {
        QString markdown;
        // Eleven items take the markers from one digit to two. Item 10 is long enough to wrap in
        // the 360 px page.
        for (int i = 1; i <= 11; ++i)
            markdown += QStringLiteral("%1. item %1%2\n").arg(i).arg(i == 10 ? QStringLiteral(" is a longer text that wraps over more than one line in the narrow page") : QString());
        markdown += QStringLiteral("\n- bullet\n  - nested\n- [x] done\n- [ ] open\n\n"
                                   "| Left | Centre | Right |\n|:--|:--:|--:|\n| a | b | 1 |\n| long cell | c | 22 |\n");
        // The blank line and the change of marker end the ordered list, giving a second list and
        // then a table.
        const auto blocks = MarkdownParser::parse(markdown);
        QCOMPARE(kindsOf(blocks), (QStringList{"list", "list", "table"}));

        QTextDocument document;
        // A fixed font and width keep the layout numbers independent of system defaults.
        document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        document.setTextWidth(360);
        QString html;
        for (const MarkdownBlockPtr &block : blocks)
            html += block->richText();
        document.setHtml(html);
        // Marker and text sit in separate cells, so each item's text is its own block. textX
        // returns the x of the first block whose text matches exactly, or -1 if none does.
        const auto textX = [&](const QString &text) {
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
                if (block.text() == text)
                    return document.documentLayout()->blockBoundingRect(block).x();
            }
            return -1.0;
        };
        const qreal one = textX(QStringLiteral("item 1"));
        QVERIFY(one > 0);
        // Items 1, 9 and 11 start at the same x, so a wider marker does not push the text.
        QCOMPARE(textX(QStringLiteral("item 9")), one);
        QCOMPARE(textX(QStringLiteral("item 11")), one);
        // A nested item lies more than 8 px to the right of its parent's text.
        QVERIFY(textX(QStringLiteral("nested")) > textX(QStringLiteral("bullet")) + 8);
        // A task item's text lines up with a plain bullet's, since the checkbox lives in the
        // marker cell.
        QCOMPARE(textX(QStringLiteral("done")), textX(QStringLiteral("bullet")));
        // 12 px between a marker and its text.
        QTextCursor marker = document.find(QStringLiteral("11."));
        QVERIFY(!marker.isNull());
        // The cursor found on the marker sits in the list's own table.
        QTextTable *list = marker.currentTable();
        QVERIFY(list);
        QCOMPARE(list->cellAt(marker).format().toTableCellFormat().rightPadding(), 12.0);
        // List tables have no border, unlike data tables.
        QCOMPARE(list->format().border(), 0.0);

        QTextCursor head = document.find(QStringLiteral("Centre"));
        // "Centre" is a header cell, so its table is the data table.
        QTextTable *table = head.currentTable();
        QVERIFY(table);
        QCOMPARE(table->rows(), 3);
        QVERIFY(table->format().borderCollapse());
        QCOMPARE(table->format().border(), 1.0);
        QCOMPARE(table->format().borderBrush().color(), QColor(0xd0, 0xd7, 0xde));
        // Column 1 of row 0 is the "Centre" header.
        const QTextTableCellFormat headCell = table->cellAt(0, 1).format().toTableCellFormat();
        QCOMPARE(headCell.background().style(), Qt::NoBrush);
        // Every cell padded 6 by the table.
        QCOMPARE(table->format().cellPadding(), 6.0);
        // Padding comes from the table format alone; cells set none of their own.
        QVERIFY(!headCell.hasProperty(QTextFormat::TableCellLeftPadding));
        QCOMPARE(head.charFormat().fontWeight(), int(QFont::Bold));
        // The mask keeps only horizontal bits, so the comparisons ignore any other alignment
        // flags.
        const auto alignment = [&](int row, int column) {
            return table->cellAt(row, column).firstCursorPosition().blockFormat().alignment()
                   & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
        };
        // Row 1 is the first body row: "1" is right-aligned and "b" centred.
        QCOMPARE(alignment(1, 2), Qt::AlignRight);
        QCOMPARE(alignment(1, 1), Qt::AlignHCenter);

        // A picture to look at.
        if (const QString folder = qEnvironmentVariable("TALVORA_TEST_SCREENSHOTS"); !folder.isEmpty()) {
            // The picture is drawn only when the variable names a folder, and it does not affect
            // the test's result.
            QImage image(QSize(380, int(document.size().height()) + 20), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.translate(10, 10);
            document.drawContents(&painter);
            painter.end();
            QDir().mkpath(folder);
            image.save(folder + QStringLiteral("/markdown_lists_tables.png"));
        }
    }

    void tableRowsAndAlignments()
    {
        // The last row "| x |" has one cell, against three columns.
        const auto blocks =
            MarkdownParser::parse(QStringLiteral("| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | `3` |\n| x |"));
        QCOMPARE(blocks.size(), 1);
        const MarkdownBlock &table = *blocks[0];
        // ":--", ":-:" and "--:" map to Left, Center and Right.
        QCOMPARE(table.alignments,
                 (QVector<MarkdownAlign>{MarkdownAlign::Left, MarkdownAlign::Center, MarkdownAlign::Right}));
        const QVector<QStringList> rows = table.rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], (QStringList{"a", "b", "c"}));
        // Cells hold rich text. The code cell is checked by its shown text, since its markup
        // carries styling.
        QCOMPARE(rows[1][1], QStringLiteral("<b>2</b>"));
        QCOMPARE(shownText(rows[1][2]), QStringLiteral("3"));
        QCOMPARE(rows[2].size(), 3); // short rows are filled up to the column count
    }

    // A long answer's blocks keep their rich texts one after the other in a few strings: every block, in whichever of
    // them, equals the block its text makes when it is read on its own, and shows, lists and tabulates the same.
    void longAnswerBlocksReadAsOnTheirOwn()
    {
        // %1 is replaced by the round number, so every round produces blocks with different texts.
        const QStringList sources{
            QStringLiteral("## Heading *%1*"),
            QStringLiteral("A paragraph %1 with **bold**, `code`, a [link](https://l.example/%1 \"T\") and #tag%1."),
            QStringLiteral("1. one %1\n2. two\n   - [x] sub *%1*\n   - [ ] sub2\n3. three"),
            QStringLiteral("| a%1 | b |\n|:--|--:|\n| **1** | `%1` |\n| x |"),
            QStringLiteral("> quoted *%1*\n> - in a list"),
            QStringLiteral("before ![alt %1](https://img.example/a.png) between ![two](https://img.example/b.png) after"),
            QStringLiteral("```cpp\nint a = %1; // <a> & \"b\"\n```"),
            QStringLiteral("<div>\nraw %1 & html\n</div>"),
            QStringLiteral("---"),
        };
        QStringList parts;
        QVector<MarkdownBlockPtr> alone;
        qsizetype size = 0;
        qsizetype perRound = 0;
        // Parts are added until about 200 K characters. size counts 2 per part for the "\n\n" that
        // joins them.
        for (int round = 0; size < 200 * 1024; ++round) {
            for (const QString &source : sources) {
                parts << (source.contains(u"%1") ? source.arg(round) : source);
                size += parts.last().size() + 2;
                // Each part is parsed on its own, and its blocks are appended in order.
                alone += MarkdownParser::parse(parts.last());
            }
            // perRound is the block count of one round, which relates each block to its
            // counterpart in the next round.
            if (round == 0)
                perRound = alone.size();
        }
        // Parts are joined with blank lines so that each reads in the whole text as it reads
        // alone.
        const QVector<MarkdownBlockPtr> whole = MarkdownParser::parse(parts.join(QStringLiteral("\n\n")));
        QCOMPARE(whole.size(), alone.size());
        QVERIFY(whole.first()->store->html.size() > 2);
        for (qsizetype i = 0; i < whole.size(); ++i) {
            const MarkdownBlock &a = *whole[i];
            const MarkdownBlock &b = *alone[i];
            QVERIFY2(a == b, qPrintable(QString::number(i)));
            QCOMPARE(a.richText(), b.richText());
            QCOMPARE(a.items(), b.items());
            QCOMPARE(a.rows(), b.rows());
            QCOMPARE(a.plainText(), b.plainText());
        }
        // Blocks that differ only in their texts (a heading, a list item, a table cell) are told apart.
        for (const qsizetype block : {0, 2, 3}) {
            QCOMPARE(whole[block]->kind, alone[block + perRound]->kind);
            QVERIFY(!(*whole[block] == *alone[block + perRound]));
        }
    }

    void codeBlocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("fenced");
        QTest::addColumn<QString>("code");

        // Each row gives the markdown, the expected language, whether the block is fenced, and the
        // code with its fence lines and final newline removed.
        QTest::newRow("language") << "```cpp\nint a;\n\n/* x */\n```" << "cpp" << true << "int a;\n\n/* x */";
        // Only the first word of the info string becomes the language.
        QTest::newRow("info string") << "```js title=\"a.js\"\nx\n```" << "js" << true << "x";
        QTest::newRow("no language") << "```\n  keep  spaces\n```" << "" << true << "  keep  spaces";
        QTest::newRow("indented") << "    one\n\n    two" << "" << false << "one\n\ntwo";
        // An unclosed fence runs to the end of the text.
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
        // The shown code equals the code, so spaces and blank lines survive and the escaping
        // undoes cleanly.
        QCOMPARE(shownText(blocks[0]->codeRichText()), code);
    }

    void picturesAndLinks()
    {
        const auto blocks = MarkdownParser::parse(QStringLiteral(
            "[a](https://a.example \"A\") ![MjImage k t 1 2 3](https://img.example/1.png \"T\")"
            "![plain](https://img.example/2.png) [b](https://b.example)\n\n"
            "*![inline](https://img.example/3.png)*"));
        // Block 0 holds link a; block 1 holds the two adjacent pictures; block 2 holds link b;
        // block 3 is the emphasised picture.
        QCOMPARE(kindsOf(blocks), (QStringList{"paragraph", "image", "paragraph", "paragraph"}));
        QCOMPARE(blocks[0]->links, (QVector<MarkdownLink>{{"https://a.example", "A"}}));
        QCOMPARE(blocks[1]->images.size(), 2);
        // The image keeps its URL, alt text and title. The alt text's form makes isDrawing true
        // for the first picture and false for the second.
        QCOMPARE(blocks[1]->images[0], (MarkdownImage{"https://img.example/1.png", "MjImage k t 1 2 3", "T"}));
        QVERIFY(blocks[1]->images[0].isDrawing());
        QVERIFY(!blocks[1]->images[1].isDrawing());
        QCOMPARE(blocks[2]->links, (QVector<MarkdownLink>{{"https://b.example", QString()}}));
        // A link without a title has a null title, not an empty one.
        QVERIFY(blocks[2]->links[0].title.isNull());
        // A picture inside emphasis stays in its paragraph, shown by its alt text, and is listed with it.
        QCOMPARE(shownText(blocks[3]->richText()), QStringLiteral("inline"));
        QCOMPARE(blocks[3]->images.size(), 1);
    }

    void hashtags_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        // shown is the plain text with tag marks removed, and tags lists the runs found by
        // tagsShown.
        QTest::addColumn<QStringList>("tags");

        QTest::newRow("inside a sentence") << "see #idea now" << "see idea now" << QStringList{"idea"};
        QTest::newRow("at the end") << "#tag" << "tag" << QStringList{"tag"};
        QTest::newRow("followed by a blank") << "#tag followed" << "tag followed" << QStringList{"tag"};
        // In "a#b#c" only the second # is removed, and only "c" is styled as a tag.
        QTest::newRow("only the last of a#b#c") << "a#b#c" << "a#bc" << QStringList{"c"};
        QTest::newRow("# followed by #") << "##x" << "#x" << QStringList{"x"};
        QTest::newRow("two tags") << "two #tags #here" << "two tags here" << QStringList{"tags", "here"};
        QTest::newRow("before a line break") << "line #one\nline two" << "line one line two" << QStringList{"one"};
        QTest::newRow("in bold") << "**#bold** end" << "bold end" << QStringList{"bold"};
        QTest::newRow("in a heading") << "## Title #x" << "Title x" << QStringList{"x"};
        // Code spans and link texts keep their # and hold no tag.
        QTest::newRow("not in code or links") << "`#code` and [#link](https://l.example)" << "#code and #link"
                                              << QStringList{};
        QTest::newRow("after an entity") << "&copy; #tag" << "\u00A9 tag" << QStringList{"tag"};
        // A tag runs on across an entity, so the decoded "a&b" is one run.
        QTest::newRow("over an entity") << "x #a&amp;b y" << "x a&b y" << QStringList{"a&b"};
    }

    void hashtags()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QFETCH(QStringList, tags);

        const auto blocks = MarkdownParser::parse(markdown);
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(shownText(blocks[0]->richText()), shown);
        QCOMPARE(tagsShown(blocks[0]->richText()), tags);
    }

    void everythingIsEscaped_data()
    {
        QTest::addColumn<QString>("markdown");
        // shown is what the first block displays. The loop below checks every block.
        QTest::addColumn<QString>("shown");

        // Inline tags show as their literal text.
        QTest::newRow("inline html") << "Say <script>alert(1)</script> & \"q\" <b>x</b>"
                                     << "Say <script>alert(1)</script> & \"q\" <b>x</b>";
        QTest::newRow("html block") << "<script>\nalert(1)\n</script>" << "<script>\nalert(1)\n</script>";
        QTest::newRow("code span") << "`<img src=x onerror=y>`" << "<img src=x onerror=y>";
        QTest::newRow("code block") << "```html\n<b>&amp;</b>\n```" << "<b>&amp;</b>";
        // The picture moves into its own block, so the first block shows just "x". Its alt markup
        // must still not appear raw in any block.
        QTest::newRow("picture alt") << "x ![<b>](https://i.example/a.png)" << "x";
    }

    void everythingIsEscaped()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);

        const auto blocks = MarkdownParser::parse(markdown);
        QVERIFY(!blocks.isEmpty());
        QCOMPARE(shownText(richTextOf(blocks[0])), shown);
        for (const MarkdownBlockPtr &block : blocks) {
            const QString rich = richTextOf(block);
            // No block's rich text may carry a raw tag, whatever its kind.
            QVERIFY2(!rich.contains(QLatin1String("<script")), qPrintable(rich));
            QVERIFY2(!rich.contains(QLatin1String("<b>")), qPrintable(rich));
            QVERIFY2(!rich.contains(QLatin1String("<img")), qPrintable(rich));
        }
    }

    // A mark to escape is found wherever it stands in a text of any length, beside ASCII or other characters, and
    // the text around it is kept as it is.
    void escapingFindsMarksAnywhere()
    {
        const std::pair<char, QLatin1String> marks[] = {
            {'&', QLatin1String("&amp;")}, {'<', QLatin1String("&lt;")},
            {'>', QLatin1String("&gt;")},  {'"', QLatin1String("&quot;")}};
        // Fillers are ASCII "x" and the non-ASCII "é". Lengths 1 to 20 put each mark at every
        // position: 210 positions times 4 marks times 2 fillers gives 1680 parses.
        for (const QString &filler : {QStringLiteral("x"), QStringLiteral("\u00e9")}) {
            for (int length = 1; length <= 20; ++length) {
                for (int at = 0; at < length; ++at) {
                    for (const auto &[mark, entity] : marks) {
                        const QString run = filler.repeated(at) + QLatin1Char(mark) + filler.repeated(length - at - 1);
                        // The expectation runs from the span's closing ">" to "</span>", so the
                        // whole escaped content must match, filler included.
                        const QString expected = u'>' + filler.repeated(at) + entity
                                                 + filler.repeated(length - at - 1) + QLatin1String("</span>");
                        const auto blocks = MarkdownParser::parse(u'`' + run + u'`');
                        QCOMPARE(blocks.size(), 1);
                        QVERIFY2(blocks[0]->richText().contains(expected), qPrintable(blocks[0]->richText()));
                    }
                }
            }
        }
    }

    void linkDestinationStaysInItsAttribute_data()
    {
        QTest::addColumn<QString>("destination");
        // A quote followed by a tag in the destination must not leave the href attribute.
        QTest::newRow("markup") << QStringLiteral("https://a.example/?q=\"><b>");
        // Non-ASCII characters, a quote and an & must come back unchanged from anchorHref.
        QTest::newRow("not ascii") << QStringLiteral("https://\u4F8B.example/\u00FC?q=\"&x");
    }

    void linkDestinationStaysInItsAttribute()
    {
        QFETCH(QString, destination);
        const auto blocks = MarkdownParser::parse(QStringLiteral("[x](") + destination + u')');
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks[0]->links.value(0).destination, destination);
        QTextDocument document;
        document.setHtml(blocks[0]->richText());
        QCOMPARE(document.toPlainText(), QStringLiteral("x"));
        // The first fragment of the first block is the link text, which carries the anchor.
        const QTextFragment fragment = document.begin().begin().fragment();
        QCOMPARE(fragment.charFormat().anchorHref(), destination);
    }

    // Whatever the pieces an answer arrives in and whenever it is read, the blocks equal those of parsing the whole
    // text at once, and frozen blocks keep their objects. Each row is streamed in its own pieces (flushed after each),
    // character by character, and cut at random with flushes at random points.
    void streamingEqualsWholeParse_data()
    {
        QTest::addColumn<QStringList>("pieces");

        // Builds a string from raw UTF-16 units, so rows can hold lone surrogate halves.
        const auto utf16 = [](std::initializer_list<char16_t> units) {
            QString text;
            for (char16_t unit : units)
                text += QChar(unit);
            return text;
        };
        QTest::newRow("mixed answer") << QStringList{QString::fromUtf8(kMixedAnswer)};
        QTest::newRow("fence in a list item") << QStringList{QString::fromUtf8(kFenceInListItem)};
        QTest::newRow("streamed fences") << QStringList{QString::fromUtf8(kStreamedFences)};
        QTest::newRow("html blocks with gaps") << QStringList{QString::fromUtf8(kHtmlBlocks)};
        QTest::newRow("reference definitions after use") << QStringList{QString::fromUtf8(kReferences)};
        // The definition comes first, and a later link label is cut across pieces.
        QTest::newRow("reference defined before use")
            << QStringList{"[a]: https://a.example\n\nText\n\n", "Use [a] and [", "b] here.\n\n[b]: https://b.example\n"};
        // The label is cut at a line break both where it is used and where it is defined.
        QTest::newRow("reference label over two lines")
            << QStringList{"See [the\n", "docs].\n\nPara.\n\n[the\n", "docs]: https://d.example\n"};
        // A line holding only a vertical tab or a form feed does not count as blank, so the
        // paragraph goes on.
        QTest::newRow("vertical tab line is no blank") << QStringList{"para one\n", "\v\n", "X second"};
        QTest::newRow("form feed line is no blank") << QStringList{"para one\n\f\n", "X second\n\n\f\nY"};
        // Lines ended by a bare CR must count as line ends on their own.
        QTest::newRow("fence lines ended by bare CR")
            << QStringList{"Code:\r\r```\r", "one\r", "two\r\r", "```\r", "after\r"};
        QTest::newRow("byte order marks in a fence")
            << QStringList{"```\n", QString(QChar(0xFEFF)) + "a\n", QString(QChar(0xFEFF)), "b\n"};
        QTest::newRow("fence line ended by CR, then an empty line")
            << QStringList{"```js\r", "a\n", "\n z\n"};
        // A CR at the end of a piece followed by an LF in the next must count as one line end, not
        // two.
        QTest::newRow("CRLF cut between CR and LF")
            << QStringList{"```py\r", "\nx = 1\r", "\n\r", "\ny\r\n```\r", "\n\r\nText\r", "\n"};
        QTest::newRow("fence closed in a later piece")
            << QStringList{"Intro\n\n```js\nlet a = 1;\n", "let b = 2;\n``", "`\nAfter the fence.\n\nMore"};
        QTest::newRow("block boundary inside a piece")
            << QStringList{"First para", "graph.\n\nSecond para", "graph.\n\n# Head", "ing\nText under it"};
        QTest::newRow("table growing row by row")
            << QStringList{"| a | b |\n", "|---|--:|\n", "| 1 | 2 |\n", "| 3 | 4 |\n", "\nAfter"};
        QTest::newRow("setext heading and breaks")
            << QStringList{"Title\n", "=====\nText\n", "---\nMore\n\n***\n", "Last\n==="};
        QTest::newRow("list going on after a blank") << QStringList{"1. a\n\n", "2. b\n\n   more\n\nText\n- c"};
        QTest::newRow("tabs and blanks in a fence")
            << QStringList{"```go\nfunc f() {\n\t", "return 1\n  \t\n   \n", "\t}\n", "\n\nx\t\ty\n"};
        QTest::newRow("indented fence")
            << QStringList{"  ```\n  a\n    b\n", " c\n", "   ```\n\nText"};
        // NUL characters inside a fence, including one that starts a piece.
        QTest::newRow("nul in a fence") << QStringList{QString("```\na") + QChar(0) + "b\n", QString(QChar(0)) + "\n"};
        // Each emoji's high surrogate ends one piece and its low surrogate starts the next.
        QTest::newRow("surrogate pair cut in two")
            << QStringList{utf16({u'S', u' ', 0xD83D}), utf16({0xDE00, u'\n', u'\n', u'`', u'`', u'`', u'\n', 0xD83D}),
                           utf16({0xDE00, u'\n', 0xD83D}), utf16({u'x', u'\n'})};
        QTest::newRow("byte order mark after a blank") << QStringList{"a\n\n", QString(QChar(0xFEFF)) + "b\n"};
        QTest::newRow("html comment closing later")
            << QStringList{"<!--\na\n\n", "Not a paragraph\n-->\nText\n\n<div>\n\n", "after"};
        // Each HTML block type ends on its own closing condition, and another begins on the very
        // next line.
        QTest::newRow("html block starting where another ends")
            << QStringList{"<!A>\n", "<?", "\n<!-- c -->\n<div>\n\nText\n<?x?>\n", "<![CDATA[ y\n]]>\nEnd"};
        QTest::newRow("list item going on after two blank lines")
            << QStringList{"Intro\n\n", "a\n- b\n\n\n", "    c\n\nd\n- e\n\n\n\tf"};
        QTest::newRow("fence characters inside an open fence")
            << QStringList{"```js\nlet s = `a`;\n        ```\nx ``` y\n   `", "``\nAfter\n\n~~~~\n```\n~~~\n",
                           " ~~~~~\n\n````\n\t````\n    ````\n  ``", "``\nEnd"};
        QTest::newRow("heading lines without blanks") << QStringList{"## Title\nText\n# Next\n", "```\ncode\n```\nAfter"};
        QTest::newRow("code block then paragraph at once") << QStringList{"p\n\n```\nx\n```\ny\n\nz"};
    }

    void streamingEqualsWholeParse()
    {
        QFETCH(QStringList, pieces);
        const QString whole = pieces.join(QString());

        // The text less a high surrogate at its very end, which waits for its other half.
        const auto complete = [](const QString &text) {
            // Drops a trailing high surrogate: "S " plus a lone high half becomes "S ", which is
            // what the document shows until the low half arrives.
            return !text.isEmpty() && text.back().isHighSurrogate() ? text.chopped(1) : text;
        };
        // check flushes, then returns an empty string if the update is sound, or a fault message
        // otherwise.
        const auto check = [&](MarkdownDocument &document, const QVector<MarkdownBlockPtr> &before, int frozen,
                               const QString &what) {
            const MarkdownDocument::Update update = document.flush();
            // The expected blocks come from parsing everything appended so far in one go.
            const QVector<MarkdownBlockPtr> expected = MarkdownParser::parse(complete(document.text()));
            if (!sameBlocks(document.blocks(), expected)) {
                QStringList got, want;
                for (const MarkdownBlockPtr &b : document.blocks())
                    got << MarkdownBlock::kindName(b->kind) + u':' + b->richText() + b->code;
                for (const MarkdownBlockPtr &b : expected)
                    want << MarkdownBlock::kindName(b->kind) + u':' + b->richText() + b->code;
                // On a mismatch both block lists are logged with their rich text and code, to show
                // where they part.
                qWarning().noquote() << "got" << got << "\nwant" << want;
                return QStringLiteral("%1: blocks differ at %2 characters").arg(what).arg(document.text().size());
            }
            // oldCount must equal the block count before the append, and newCount the count after
            // the flush.
            if (update.oldCount != before.size() || update.newCount != expected.size())
                return QStringLiteral("%1: counts %2 -> %3").arg(what).arg(update.oldCount).arg(update.newCount);
            // A reference definition may change any block.
            for (int i = 0; i < frozen && !document.text().contains(u"]:"); ++i) {
                if (document.blocks()[i] != before[i])
                    return QStringLiteral("%1: frozen block %2 was replaced").arg(what).arg(i);
            }
            // Over the indices both lists share, any block whose object changed must be listed in
            // update.changed. Blocks beyond that are covered by the counts.
            for (int i = 0; i < qMin(before.size(), document.blocks().size()); ++i) {
                if (document.blocks()[i] != before[i] && !update.changed.contains(i))
                    return QStringLiteral("%1: block %2 changed unreported").arg(what).arg(i);
            }
            return QString();
        };

        // Its own pieces, then character by character.
        QVector<QStringList> ways{pieces};
        QStringList characters;
        for (const QChar c : whole)
            characters << QString(c);
        ways << characters;
        for (const QStringList &way : std::as_const(ways)) {
            MarkdownDocument document;
            for (const QString &piece : way) {
                const QVector<MarkdownBlockPtr> before = document.blocks();
                const int frozen = document.frozenCount();
                document.append(piece);
                // Any append marks the document dirty, and the flush inside check clears it.
                QVERIFY(document.isDirty());
                const QString fault = check(document, before, frozen, QStringLiteral("in pieces"));
                QVERIFY2(fault.isEmpty(), qPrintable(fault));
                QVERIFY(!document.isDirty());
            }
        }
        // Random cuts, and flushes after some pieces only.
        for (quint32 seed = 1; seed <= 20; ++seed) {
            QRandomGenerator random(seed);
            MarkdownDocument document;
            QVector<MarkdownBlockPtr> before;
            int frozen = 0;
            for (qsizetype at = 0; at < whole.size();) {
                // Pieces are 1 to 12 units long.
                const qsizetype length = 1 + random.bounded(12);
                document.append(QStringView(whole).mid(at, length));
                at += length;
                // Flushes happen with odds of one in three and always at the end, so one check may
                // cover several appends.
                if (at >= whole.size() || random.bounded(3) == 0) {
                    const QString fault = check(document, before, frozen, QStringLiteral("seed %1").arg(seed));
                    QVERIFY2(fault.isEmpty(), qPrintable(fault));
                    // before and frozen move forward only at a flush, so each check compares
                    // against the state the previous flush left.
                    before = document.blocks();
                    frozen = document.frozenCount();
                }
            }
        }
        // Set whole, the same blocks.
        MarkdownDocument document;
        // setText reads at once, without a flush.
        document.setText(whole);
        QVERIFY(sameBlocks(document.blocks(), MarkdownParser::parse(complete(whole))));
    }

    // A long text is converted for reading a few thousand characters at a time: a character of two UTF-16 units on
    // either side of a place where the conversion may stop is kept whole, whether the text is set or appended.
    void charactersStayWholeInALongText()
    {
        const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        // With 4095 'a's, the emoji's halves fall at indices 4095 and 4096. The other lengths move
        // the pair to either side of the same boundaries and their doubles.
        for (const qsizetype before : {4094, 4095, 4096, 8190, 8191}) {
            const QString text = QString(before, u'a') + face + QStringLiteral(" b\n\nc ") + face;
            const QVector<MarkdownBlockPtr> expected = MarkdownParser::parse(text);
            // "b" and "c" lie in two paragraphs, split by the blank line.
            QCOMPARE(expected.size(), 2);
            QVERIFY(expected[0]->richText().endsWith(face + QStringLiteral(" b")));
            MarkdownDocument set;
            set.setText(text);
            QVERIFY2(sameBlocks(set.blocks(), expected), qPrintable(QString::number(before)));
            MarkdownDocument appended;
            appended.append(text);
            appended.flush();
            QVERIFY2(sameBlocks(appended.blocks(), expected), qPrintable(QString::number(before)));
        }
    }

    void appendingChangesOnlyTheLastBlock()
    {
        MarkdownDocument document;
        document.append(u"# Title\n\nFirst paragraph.\n\nSecond");
        // append alone does not parse.
        QVERIFY(document.blocks().isEmpty()); // nothing is read before the flush
        document.flush();
        const QVector<MarkdownBlockPtr> first = document.blocks();
        QCOMPARE(first.size(), 3);
        // The last paragraph may still grow, so only the first two blocks are frozen.
        QCOMPARE(document.frozenCount(), 2);

        document.append(u" grows");
        MarkdownDocument::Update update = document.flush();
        // Only block 2 changed, and the count stayed at 3.
        QCOMPARE(update.changed, QVector<int>{2});
        QCOMPARE(update.oldCount, 3);
        QCOMPARE(update.newCount, 3);
        QCOMPARE(document.blocks()[0], first[0]);
        QCOMPARE(document.blocks()[1], first[1]);
        QVERIFY(document.blocks()[2] != first[2]);
        const MarkdownBlockPtr grown = document.blocks()[2];
        // Only the last block was read.
        QCOMPARE(document.lastParsedBytes(), qsizetype(QByteArrayView("Second grows").size()));

        // A new block after it: the finished paragraph keeps its object.
        document.append(u"\n\n- item");
        update = document.flush();
        // The blank line ends the paragraph without changing its content, so no index is listed as
        // changed. The update still reports the new count of 4.
        QVERIFY(update.changed.isEmpty());
        QCOMPARE(update.newCount, 4);
        QCOMPARE(document.blocks()[2], grown);
        QCOMPARE(kindsOf(document.blocks()).last(), QStringLiteral("list"));
        // An update that adds blocks is not empty even though changed is empty.
        QVERIFY(update.isEmpty() == false);
        QVERIFY(document.flush().isEmpty()); // nothing appended since
    }

    // Late in a long answer a flush reads only its end: its last paragraph, or the new lines of an open code block,
    // which grows in place.
    void aLongAnswerIsReadAtItsEndOnly()
    {
        QString text;
        for (int i = 0; i < 300; ++i)
            text += QStringLiteral("Paragraph %1 with some *words* in it, a [link](https://l.example) and #tags.\n\n")
                        .arg(i);
        MarkdownDocument document;
        document.setText(text);
        // setText of 300 paragraphs each ended by a blank line gives 300 blocks.
        QCOMPARE(document.blocks().size(), 300);
        const MarkdownBlockPtr firstBlock = document.blocks().first();

        for (int i = 0; i < 20; ++i) {
            document.append(u"More words ");
            document.flush();
            // Each flush reads fewer than 400 bytes, though the text holds 300 paragraphs: only
            // the growing last paragraph is re-read.
            QVERIFY2(document.lastParsedBytes() < 400, qPrintable(QString::number(document.lastParsedBytes())));
        }
        document.append(u"\n\n```python\n");
        document.flush();
        // The open fence starts a code block, and its object is kept for the pointer check at the
        // end.
        const MarkdownBlockPtr code = document.blocks().last();
        const QString line = QStringLiteral("def f():\n\treturn 42\n\n");
        for (int i = 0; i < 50; ++i) {
            document.append(line);
            const MarkdownDocument::Update update = document.flush();
            // Each flush changes only the last block, and codeChangedFrom is set for the growing
            // code.
            QCOMPARE(update.changed, QVector<int>{int(document.blocks().size()) - 1});
            QVERIFY(update.codeChangedFrom >= 0);
            // The new lines, behind a copy of the fence line and a line standing for those before.
            QVERIFY2(document.lastParsedBytes() <= line.size() + QByteArrayView("```python\nx\n").size(),
                     qPrintable(QString::number(document.lastParsedBytes())));
        }
        // Comparing pointers, not values, shows the first block object was never replaced.
        QCOMPARE(document.blocks().first(), firstBlock);
        QCOMPARE(document.blocks().last(), code); // grew in place
        // The incremental result must equal a parse of the whole text built the same way.
        QVERIFY(sameBlocks(document.blocks(), MarkdownParser::parse(text + QStringLiteral("More words ").repeated(20)
                                                                   + QStringLiteral("\n\n```python\n")
                                                                   + line.repeated(50))));
    }

    void editingEarlierTextReparsesFromThere()
    {
        MarkdownDocument document;
        const QString text = QStringLiteral("one\n\ntwo\n\nthree\n\nfour");
        document.setText(text);
        const QVector<MarkdownBlockPtr> before = document.blocks();
        QString edited = text;
        edited.replace(QStringLiteral("two"), QStringLiteral("*2*"));
        // Replacing "two" with "*2*" changes block 1 only.
        const MarkdownDocument::Update update = document.setText(edited);
        QCOMPARE(update.changed, QVector<int>{1});
        QVERIFY(sameBlocks(document.blocks(), MarkdownParser::parse(edited)));
        QCOMPARE(document.blocks()[0], before[0]);
        // Blocks after the edit compare equal, so their old objects are reused rather than
        // replaced.
        QCOMPARE(document.blocks()[2], before[2]); // equal blocks after the change keep their objects too
        QCOMPARE(document.blocks()[3], before[3]);

        // An empty text gives no blocks, and newCount is 0.
        QCOMPARE(document.setText(QString()).newCount, 0);
        QVERIFY(document.blocks().isEmpty());
    }

    void modelReportsOnlyChangedRows()
    {
        // The null pointer is cast so that the constructor taking a highlighter is chosen.
        MarkdownBlockModel model(static_cast<CodeHighlighter *>(nullptr)); // no highlighting
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        model.setText(QStringLiteral("## Head\n\nSome"));
        QCOMPARE(model.rowCount(), 2);
        // The two rows arrive in a single rowsInserted signal.
        QCOMPARE(inserted.size(), 1);

        model.setText(QStringLiteral("## Head\n\nSome more"));
        // Growing the paragraph emits one dataChanged, for row 1 only.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(model.data(model.index(1), MarkdownBlockModel::RichTextRole).toString(), QStringLiteral("Some more"));

        model.setText(QStringLiteral("## Head\n\nSome more\n\n| a |\n|---|\n| 1 |"));
        // Appending the table leaves the earlier rows unchanged, so no further dataChanged is
        // emitted and only the insert is signalled.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(model.data(model.index(2), MarkdownBlockModel::KindRole).toString(), QStringLiteral("table"));
        // RowsRole holds the header row and one body row.
        QCOMPARE(model.data(model.index(2), MarkdownBlockModel::RowsRole).toList().size(), 2);
        QCOMPARE(model.data(model.index(0), MarkdownBlockModel::LevelRole).toInt(), 2);

        model.setText(QStringLiteral("## Head"));
        // The two trailing rows go away in a single rowsRemoved signal.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        // The role is exposed to QML under this name.
        QCOMPARE(model.roleNames().value(MarkdownBlockModel::HighlightedRichTextRole),
                 QByteArray("highlightedRichText"));
    }

    // Streamed text waits for the view's flush: the model says once that it is dirty, and the flush tells precisely
    // what changed.
    void modelAppendsAndFlushes()
    {
        MarkdownBlockModel model(static_cast<CodeHighlighter *>(nullptr)); // no highlighting
        QSignalSpy dirty(&model, &MarkdownBlockModel::dirtyChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy pieces(&model, &MarkdownBlockModel::codePiecesChanged);

        model.append(QStringLiteral("## Head\n\nSo"));
        model.append(QStringLiteral("me"));
        // Two appends before a flush emit dirtyChanged once, and no row exists yet.
        QCOMPARE(dirty.size(), 1);
        QVERIFY(model.isDirty());
        QCOMPARE(model.rowCount(), 0);
        model.flush();
        QVERIFY(!model.isDirty());
        // The flush clears the flag, which is the second dirtyChanged.
        QCOMPARE(dirty.size(), 2);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.text(), QStringLiteral("## Head\n\nSome"));

        model.append(QStringLiteral(" more\n\n```\nline 1\n"));
        model.flush();
        // " more" changes row 1, and the fence adds row 2 as a code block.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(model.rowCount(), 3);

        // The open code block grows: only its row, only its last piece.
        changed.clear();
        pieces.clear();
        QString code = QStringLiteral("line 1");
        for (int i = 2; i <= 40; ++i) {
            const QString line = QStringLiteral("line %1").arg(i);
            model.append(line + u'\n');
            code += u'\n' + line;
            model.flush();
            // Each flush changes only the code row. codePiecesChanged's second argument is the
            // index of the last piece.
            QCOMPARE(changed.last()[0].toModelIndex().row(), 2);
            QCOMPARE(pieces.last()[1].toInt(), model.codePieceCount(2) - 1);
        }
        QCOMPARE(changed.size(), 39);
        QCOMPARE(model.blockPlainText(2), code);
        QCOMPARE(model.codePieceCount(2), 3);
        model.flush(); // nothing appended: nothing happens
        QCOMPARE(changed.size(), 39);
        QCOMPARE(model.blockPlainText(0), QStringLiteral("Head"));

        // Setting a text that does not begin with the current one replaces it.
        model.setText(QStringLiteral("- a\n- [x] b\n\n| x | y |\n|---|---|\n| 1 | 2 |"));
        QCOMPARE(model.rowCount(), 2);
        // The list's plain text gives each item its bullet, and the task item its box after the
        // bullet.
        QCOMPARE(model.blockPlainText(0), QString::fromUtf8("\u2022 a\n\u2022 \u2611 b"));
        // A table's plain text separates cells with tabs and rows with newlines.
        QCOMPARE(model.blockPlainText(1), QStringLiteral("x\ty\n1\t2"));
    }

    // A code block comes in pieces of kCodePieceLines lines as well: put together they give the code, and while the
    // block grows only the last piece changes.
    void codePiecesCutTheCode()
    {
        constexpr int kLines = MarkdownBlockModel::kCodePieceLines;
        MarkdownBlockModel model(static_cast<CodeHighlighter *>(nullptr)); // no highlighting
        QStringList lines;
        // Two full pieces of kLines lines and a third of 3 lines. Each line holds characters that
        // need escaping.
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
        // The first piece holds kLines lines, so kLines - 1 newlines.
        QCOMPARE(shown[0].count(u'\n'), kLines - 1);
        // The pieces, shown and joined by newlines, give back the original code.
        QCOMPARE(shown.join(u'\n'), lines.join(u'\n'));
        QCOMPARE(model.data(model.index(1), MarkdownBlockModel::LongestLineRole).toInt(),
                 int(lines[5].size()) + 3); // the tab counts 4

        const int revision = model.data(model.index(1), MarkdownBlockModel::CodeRevisionRole).toInt();
        lines << QStringLiteral("one more");
        setCode(lines);
        const QStringList grown = model.codePieces(1);
        QCOMPARE(grown.size(), 3);
        // One more line changes only the third piece, so the change starts at index 2 and the
        // first two pieces keep their strings.
        QCOMPARE(model.codePiecesChangedFrom(1), 2);
        QCOMPARE(grown[0], pieces[0]);
        QCOMPARE(grown[1], pieces[1]);
        QVERIFY(grown[2].endsWith(QStringLiteral("one more") + richtext::kCodeBlockClose));
        // Any change to the code raises CodeRevisionRole.
        QVERIFY(model.data(model.index(1), MarkdownBlockModel::CodeRevisionRole).toInt() > revision);

        // Lines cut away at the end take their pieces with them.
        setCode(lines.mid(0, kLines));
        // Cutting back to kLines lines leaves one piece.
        QCOMPARE(model.codePieces(1).size(), 1);
    }

    // A block that is highlighted at once gets its plain pieces only if they are asked for before the highlight
    // comes: then they are those made at once (and their count is known before they are made); the highlight gives
    // the same pieces whether the plain ones were made or not. A model tells of the highlight only where its pieces
    // or what comes of the highlight were read (a view shows the block); elsewhere it is kept without a word.
    void plainPiecesAreMadeWhenAskedFor_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("endsEmpty");
        constexpr int kLines = MarkdownBlockModel::kCodePieceLines;
        // Rows sit around a piece boundary: one line, exactly kLines, one over, kLines with an
        // empty last line, and two pieces plus one line.
        QTest::newRow("one line") << 1 << false;
        QTest::newRow("a whole piece") << kLines << false;
        QTest::newRow("a line more") << kLines + 1 << false;
        QTest::newRow("a whole piece, the last line empty") << kLines << true;
        QTest::newRow("two pieces and a line") << 2 * kLines + 1 << false;
    }

    void plainPiecesAreMadeWhenAskedFor()
    {
        QFETCH(int, lines);
        QFETCH(bool, endsEmpty);
        QStringList code;
        for (int i = 0; i < lines; ++i)
            code << QStringLiteral("int v%1 = %1; // <%1> & \"%1\"").arg(i);
        if (endsEmpty)
            code.last().clear();
        const QString text = QStringLiteral("```cpp\n") + code.join(u'\n') + QStringLiteral("\n```\n");

        // The model without a highlighter is the reference for plain pieces.
        MarkdownBlockModel plain(static_cast<CodeHighlighter *>(nullptr)); // makes its plain pieces at once
        plain.setText(text);
        CodeHighlighter highlighter;
        // The three highlighted models share one highlighter and differ only in what is read from
        // them before the highlight arrives.
        MarkdownBlockModel asked(&highlighter);
        MarkdownBlockModel unasked(&highlighter);
        MarkdownBlockModel roleRead(&highlighter);
        asked.setText(text);
        unasked.setText(text);
        roleRead.setText(text);
        // Reading HighlightedRole is what marks roleRead as read by a view. It is still false at
        // this point.
        QVERIFY(!roleRead.data(roleRead.index(0), MarkdownBlockModel::HighlightedRole).toBool());
        QVERIFY(!asked.isHighlighted(0));
        // The count is known before any piece has been made.
        QCOMPARE(asked.codePieceCount(0), plain.codePieceCount(0)); // counted before any piece is made
        const int revision = asked.data(asked.index(0), MarkdownBlockModel::CodeRevisionRole).toInt();
        // Pieces asked for before the highlight are the plain ones, identical to the reference.
        QCOMPARE(asked.codePieces(0), plain.codePieces(0));
        QCOMPARE(asked.codePieceCount(0), plain.codePieceCount(0));
        QCOMPARE(asked.data(asked.index(0), MarkdownBlockModel::LongestLineRole),
                 plain.data(plain.index(0), MarkdownBlockModel::LongestLineRole));
        // Making plain pieces on request does not raise the revision.
        QCOMPARE(asked.data(asked.index(0), MarkdownBlockModel::CodeRevisionRole).toInt(), revision);

        QSignalSpy askedChanged(&asked, &MarkdownBlockModel::codePiecesChanged);
        QSignalSpy unaskedChanged(&unasked, &MarkdownBlockModel::codePiecesChanged);
        QSignalSpy unaskedData(&unasked, &QAbstractItemModel::dataChanged);
        QSignalSpy roleReadData(&roleRead, &QAbstractItemModel::dataChanged);
        QTRY_VERIFY_WITH_TIMEOUT(asked.isHighlighted(0) && unasked.isHighlighted(0) && roleRead.isHighlighted(0), 10000);
        // Only the model whose pieces were read signals codePiecesChanged.
        QCOMPARE(askedChanged.size(), 1);
        QCOMPARE(unaskedChanged.size(), 0);
        // unasked takes the highlight silently, with no signal of either kind.
        QCOMPARE(unaskedData.size(), 0);
        QCOMPARE(roleReadData.size(), 1);
        // roleRead emits dataChanged, and its role list names HighlightedRole.
        QVERIFY(roleReadData[0][2].value<QList<int>>().contains(MarkdownBlockModel::HighlightedRole));
        QVERIFY(roleRead.data(roleRead.index(0), MarkdownBlockModel::HighlightedRole).toBool());
        const QStringList highlighted = asked.codePieces(0);
        QCOMPARE(highlighted.size(), plain.codePieceCount(0));
        QVERIFY2(highlighted[0].contains(QStringLiteral("<span style=")), qPrintable(highlighted[0]));
        // The highlight gives the same pieces whether plain ones were made first or not.
        QCOMPARE(unasked.codePieces(0), highlighted);
        // LongestLineRole matches the reference even though no plain piece was made.
        QCOMPARE(unasked.data(unasked.index(0), MarkdownBlockModel::LongestLineRole),
                 plain.data(plain.index(0), MarkdownBlockModel::LongestLineRole));
    }

    // A highlighted token that spans a cut (a comment over several lines) keeps its style in both pieces.
    void highlightedPiecesKeepStylesAcrossCuts()
    {
        constexpr int kLines = MarkdownBlockModel::kCodePieceLines;
        CodeHighlighter highlighter;
        MarkdownBlockModel model(&highlighter);
        QStringList lines;
        // kLines - 2 plain lines put the comment's first two lines at the end of piece 0 and its
        // third line at the start of piece 1.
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
        // Piece 1 reopens the comment's style right after the code block's opening markup.
        QVERIFY2(pieces[1].startsWith(richtext::kCodeBlockOpen + comment + QStringLiteral("   lines */</span>")),
                 qPrintable(pieces[1]));
        // Code after the comment in piece 1 gets its own keyword styling.
        QVERIFY(pieces[1].contains(QStringLiteral("<span style=\"color:#0000fa\">return</span>")));
    }

    // A streaming code block is highlighted while it grows: a highlight asked for before the last line grew still
    // shows the code it covers, the rest of the line goes on plain after it.
    void streamingCodeIsHighlightedBeforeItEnds()
    {
        CodeHighlighter highlighter;
        MarkdownBlockModel model(&highlighter);
        model.setHighlightInterval(0);
        model.append(u"```cpp\nreturn 0;\nint valu");
        model.flush();
        // The highlighter's thread finishes; its result waits in this thread's queue while the last line grows.
        QElapsedTimer clock;
        clock.start();
        // Polls for up to 20 s until the highlighter has run once.
        while (highlighter.engineRuns() < 1 && clock.elapsed() < 20000)
            QThread::msleep(5);
        // The pause lets the result be posted. No events are processed here, so it waits in the
        // queue.
        QThread::msleep(100);
        model.append(u"e = 1;");
        model.flush();
        // The line grew after the highlight was asked for, so the block does not count as
        // highlighted.
        QVERIFY(!model.isHighlighted(0));
        // Delivers the queued result, which covers only the older text.
        QCoreApplication::processEvents();

        const QString piece = model.codePiece(0, 0);
        QVERIFY2(piece.contains(QStringLiteral("<span style=\"color:#0000fa\">return</span>")), qPrintable(piece));
        QTextDocument shown;
        shown.setHtml(piece);
        // The shown text holds the whole grown line: the highlighted part is followed by the plain
        // rest.
        QCOMPARE(shown.toPlainText(), QStringLiteral("return 0;\nint value = 1;"));
        QTRY_VERIFY_WITH_TIMEOUT(model.isHighlighted(0), 10000); // the whole code, a run later
    }

    void linkTapLogsTheSetOfBothValues_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");

        // A null title is logged as "null". Equal destination and title are logged once.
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
        // Only lines containing "{" are kept, so other log output does not count.
        QCOMPARE(log.lines().filter(QStringLiteral("{")), QStringList{line});
    }

    void modelLinkTapFindsTheTitle()
    {
        MarkdownBlockModel model(static_cast<CodeHighlighter *>(nullptr)); // no highlighting
        model.setText(QStringLiteral("[a](https://a.example \"Title A\") and [b](https://b.example)"));
        test::LogCapture log;
        // tapLink looks up block 0's link by destination and logs its title, or null when the link
        // has none.
        model.tapLink(0, QStringLiteral("https://a.example"));
        model.tapLink(0, QStringLiteral("https://b.example"));
        QCOMPARE(log.lines().filter(QStringLiteral("{")),
                 (QStringList{"{https://a.example, Title A}", "{https://b.example, null}"}));
    }
};

int main(int argc, char **argv)
{
    // The offscreen platform is used unless one is set, so QGuiApplication starts without a
    // display. QTextDocument layout and QImage painting need a QGuiApplication.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    MarkdownBlocksTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_markdownblocks.moc"
