// The emoji table (its emoji column against the product's list, the joiners put back, the given names and the
// skin-tone rows) and the emoji chooser: the mark on the exact match of `selected`, taps on cells and on "Cancel",
// the five-column grid whose last row holds two cells, and the sheet that scrolls as one piece.
#include "uiharness.h"

#include "emojitable.h"
#include "i18n/apptranslations.h"

#include <QRegularExpression>
#include <QTest>

using namespace talvora;
using namespace talvora::uitest;

namespace {

// The product's list of the chooser's emoji, twenty rows a line. It was kept without its zero-width joiners.
const char16_t *const kProductList = uR"(
😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 😉 😊 😇 🥰 😍 🤩 😘 😗 ☺ 😚
😙 😋 😛 😜 🤪 😝 🤑 🤗 🫣 🤭 🫢 🫡 🤫 🫠 🤔 🤐 🤨 😐 🫤 😑
😶 🫥 😏 😒 🙄 😬 🤥 😌 😔 🥹 😪 🤤 😴 😷 🤒 🤕 🤢 🤮 🤧 🥵
🥶 🥴 😵 🤯 🤠 🥳 😎 🤓 🧐 😕 😟 🙁 ☹ 😮 😯 😲 😳 🥺 😦 😧
😨 😰 😥 😢 😭 😱 😖 😣 😞 😓 😩 😫 😤 😡 😠 🤬 😈 👿 💀 ☠
💩 🤡 👹 👺 👻 👽 👾 🤖 😺 😸 😹 😻 😼 😽 🙀 😿 😾 🫶 👋 🤚
🖐 ✋ 🖖 👌 🤌 🤏 🫳 🫴 ✌️ 🫰 🤞 🤟 🤘 🤙 👈 👉 👆 🖕 👇 ☝
👍 👎 ✊ 👊 🤛 🤜 🫲 🫱 👏 🙌 👐 🤲 🤝 🙏 🫵 ✍ 💅 🤳 💪 🦵
🦶 👂 👃 🧠 🦴 👀 👁 💋 👄 🫦 🦷 👅 👶 🧒 👦 👧 🧑 👨 🧔 👱
👨🦰 👨🦱 👨🦳 👨🦲 👩 👱♀️ 👩🦰 👩🦱 👩🦳 👩🦲 🧓 👴 👵 🙍♂️ 🙍♀️ 🙎♂️ 🙎♀️ 🙅♂️ 🙅♀️ 🙆♂️
🙆♀️ 💁♂️ 💁♀️ 🙋♂️ 🙋♀️ 🙇♂️ 🙇♀️ 🤦♂️ 🤦♀️ 🤷♂️ 🤷♀️ 👨⚕️ 👩⚕️ 👨🎓 👩🎓 👨🏫 👩🏫 👨⚖️ 👩⚖️ 👨🌾
👩🌾 👨🍳 👩🍳 👨🔧 👩🔧 👨🏭 👩🏭 👨💼 👩💼 👨🔬 👩🔬 👨💻 👩💻 👨🎤 👩🎤 👨🎨 👩🎨 👨✈️ 👩✈️ 👨🚀
👩🚀 👨🚒 👩🚒 👮♂️ 👮♀️ 🕵️♂️ 🕵️♀️ 💂♂️ 💂♀️ 👷♂️ 👷♀️ 🤴 👸 👳♂️ 👳♀️ 👲 🧕 🤵 👰 🤰
🤱 👼 🎅 🤶 🦸♂️ 🦸♀️ 🦹♂️ 🦹♀️ 🧙♂️ 🧙♀️ 🧚♂️ 🧚♀️ 🧛♂️ 🧛♀️ 🧜♂️ 🧜♀️ 🧝♂️ 🧝♀️ 🧞♂️ 🧞♀️
🧟♂️ 🧟♀️ 💆♂️ 💆♀️ 💇♂️ 💇♀️ 🚶♂️ 🚶♀️ 🏃♂️ 🏃♀️ 🕺 💃 🕴 👯♂️ 👯♀️ 🧖♂️ 🧖♀️ 🧘 👭 👫
👬 💏 👨❤️💋👨 👩❤️💋👩 💑 👨❤️👨 👩❤️👩 👪 👨👩👦 👨👩👧 👨👩👧👦 👨👩👦👦 👨👩👧👧 👨👨👦 👨👨👧 👨👨👧👦 👨👨👦👦 👨👨👧👧 👩👩👦 👩👩👧
👩👩👧👦 👩👩👦👦 👩👩👧👧 👨👦 👨👦👦 👨👧 👨👧👦 👨👧👧 👩👦 👩👦👦 👩👧 👩👧👦 👩👧👧 🗣 👤 👥 👣 🧳 🌂 ☂
🧵 🧶 👓 🕶 🥽 🥼 👔 👕 👖 🧣 🧤 🧥 🧦 👗 👘 👙 👚 👛 👜 👝
🎒 👞 👟 🥾 🥿 👠 👡 👢 👑 👒 🎩 🎓 🧢 ⛑ 💄 💍 💼
)";

const QChar kJoiner(0x200D);

QString withoutJoiners(QString text) { return text.remove(kJoiner); }

// The code points of a text, as "1F468 200D 1F9B0".
QString codePoints(const QString &text)
{
    QStringList points;
    for (const char32_t c : text.toUcs4())
        points.append(QString::number(c, 16).toUpper());
    return points.join(QLatin1Char(' '));
}

const QByteArray kChooser = R"(
import QtQuick
import Talvora.Common

EmojiChooser {
    property var chosen: []
    property int cancels: 0
    onSelect: (emoji) => chosen.push(emoji)
    onCancel: cancels++
}
)";

} // namespace

class TestEmojiChooser : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<UiSession> m_session;

    UiHarness &ui() { return m_session->ui; }

    bool showChooser(const QString &selected, QSize size = {400, 490})
    {
        if (!ui().loadData(kChooser, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Common/")),
                           {{QStringLiteral("selected"), selected}}, size)) {
            qWarning() << ui().errorString();
            return false;
        }
        ui().settle(50);
        return true;
    }
    QQuickItem *sheet() { return ui().findItem(QStringLiteral("emojiChooserSheet")); }
    // The cell of table row `index` while it is laid out.
    QQuickItem *cell(int index)
    {
        QQuickItem *found = nullptr;
        QMetaObject::invokeMethod(sheet(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, found), Q_ARG(int, index));
        return found;
    }
    void showRow(int index)
    {
        QMetaObject::invokeMethod(sheet(), "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 2 /* Center */));
        ui().settle(30);
    }
    // Indexes of the cells drawn with a border among those laid out at the sheet's start and around row `near`.
    QList<int> markedCells(int near)
    {
        QList<int> marked;
        for (const int index : {0, near}) {
            showRow(index);
            for (QQuickItem *child : sheet()->property("contentItem").value<QQuickItem *>()->childItems()) {
                const QString name = child->objectName();
                const int row = name.mid(10).toInt();
                if (name.startsWith(QLatin1String("emojiCell_")) && child->isVisible()
                    && child->property("marked").toBool() && !marked.contains(row))
                    marked.append(row);
            }
        }
        return marked;
    }
    QStringList chosen() { return ui().root()->property("chosen").toStringList(); }

private Q_SLOTS:
    void init()
    {
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        m_session = std::make_unique<UiSession>();
    }

    void cleanup() { TALVORA_VERIFY_NO_QML_WARNINGS(endUiSession(m_session)); }

    // Row by row, the table's emoji are the product's list once the joiners are set aside.
    void emojiColumnIsTheProductList()
    {
        const QStringList expected = QString::fromUtf16(kProductList).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                            Qt::SkipEmptyParts);
        QCOMPARE(expected.size(), 377);
        const QList<Emoji> &table = emojiTable();
        QCOMPARE(table.size(), 377);
        for (int i = 0; i < table.size(); ++i)
            QVERIFY2(withoutJoiners(table.at(i).emoji) == expected.at(i),
                     qPrintable(QStringLiteral("row %1: %2").arg(i).arg(codePoints(table.at(i).emoji))));
        // The joiners are back: the row of a man with red hair and the other sequences.
        int joined = 0;
        for (const Emoji &e : table)
            joined += e.emoji.contains(kJoiner) ? 1 : 0;
        QCOMPARE(joined, 128);
        // Skin tones: rows 117-162, 172-277, 282-292 and 295-300.
        for (int i = 0; i < table.size(); ++i) {
            const bool toned = (i >= 117 && i <= 162) || (i >= 172 && i <= 277) || (i >= 282 && i <= 292)
                || (i >= 295 && i <= 300);
            QVERIFY2(table.at(i).hasSkinTone == toned, qPrintable(QString::number(i)));
        }
    }

    void telling_rows_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << 0 << "1F600" << "Grinning Face";
        QTest::newRow("default icon") << 2 << "1F604" << "Grinning Face With Smiling Eyes";
        QTest::newRow("no selector where the list has none") << 18 << "263A" << "Smiling Face";
        QTest::newRow("robot") << 107 << "1F916" << "Robot Face";
        QTest::newRow("last face") << 116 << "1F63E" << "Pouting Cat Face";
        QTest::newRow("first skin tone") << 117 << "1FAF6" << "Heart Hands";
        QTest::newRow("variation selector kept") << 128 << "270C FE0F" << "Victory Hand";
        QTest::newRow("nose") << 162 << "1F443" << "Nose";
        QTest::newRow("brain") << 163 << "1F9E0" << "Brain";
        QTest::newRow("baby") << 172 << "1F476" << "Baby";
        QTest::newRow("joiner restored") << 180 << "1F468 200D 1F9B0" << "Man: Red Hair";
        QTest::newRow("joiner before the sign") << 185 << "1F471 200D 2640 FE0F" << "Woman: Blond Hair";
        QTest::newRow("selector before the joiner") << 245 << "1F575 FE0F 200D 2642 FE0F" << "Man Detective";
        QTest::newRow("elf") << 277 << "1F9DD 200D 2640 FE0F" << "Woman Elf";
        QTest::newRow("genie") << 278 << "1F9DE 200D 2642 FE0F" << "Man Genie";
        QTest::newRow("given name stands") << 292 << "1F574" << "Man in Suit Levitating";
        QTest::newRow("bunny ears") << 293 << "1F46F 200D 2642 FE0F" << "Men With Bunny Ears";
        QTest::newRow("holding hands") << 300 << "1F46C" << "Men Holding Hands";
        QTest::newRow("kiss") << 302 << "1F468 200D 2764 FE0F 200D 1F48B 200D 1F468" << "Kiss: Man, Man";
        QTest::newRow("family of four") << 310 << "1F468 200D 1F469 200D 1F467 200D 1F466"
                                        << "Family: Man, Woman, Girl, Boy";
        QTest::newRow("footprints") << 336 << "1F463" << "Footprints";
        QTest::newRow("luggage") << 337 << "1F9F3" << "Luggage";
        QTest::newRow("helmet") << 373 << "26D1" << "Rescue Worker’s Helmet";
        QTest::newRow("last") << 376 << "1F4BC" << "Briefcase";
    }

    void telling_rows()
    {
        QFETCH(int, row);
        QFETCH(QString, points);
        QFETCH(QString, name);
        const Emoji &e = emojiTable().at(row);
        QCOMPARE(codePoints(e.emoji), points);
        QCOMPARE(e.name, name);
    }

    // The border marks the exact match of `selected` and nothing else.
    void marksTheExactMatch_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("near");   // the row to look around
        QTest::addColumn<int>("marked"); // -1: none
        QTest::newRow("default icon") << QStringLiteral("😄") << 2 << 2;
        QTest::newRow("with its selector") << QStringLiteral("✌️") << 128 << 128;
        QTest::newRow("without the selector") << QStringLiteral("✌") << 128 << -1;
        QTest::newRow("joined sequence") << QStringLiteral("👨\u200D🦰") << 180 << 180;
        QTest::newRow("without the joiner") << QStringLiteral("👨🦰") << 180 << -1;
        QTest::newRow("a flag, not in the table") << QStringLiteral("🇫🇷") << 376 << -1;
        QTest::newRow("empty") << QString() << 376 << -1;
    }

    void marksTheExactMatch()
    {
        QFETCH(QString, selected);
        QFETCH(int, near);
        QFETCH(int, marked);
        QVERIFY(showChooser(selected));
        QCOMPARE(markedCells(near), marked < 0 ? QList<int>() : QList<int>{marked});
        if (marked < 0)
            return;
        // A tap on the marked cell hands back that very emoji.
        showRow(marked);
        QQuickItem *target = cell(marked);
        QVERIFY(target);
        QCOMPARE(target->findChild<QQuickItem *>(QStringLiteral("emojiCellBox"))->property("border").value<QObject *>()
                     ->property("width").toReal(), 1.0);
        ui().click(target);
        QCOMPARE(chosen(), QStringList{selected});
        QCOMPARE(ui().root()->property("cancels").toInt(), 0);
    }

    // Five cells a row, no space between them, 76 rows of which the last holds two; taps anywhere on a cell choose
    // it, "Cancel" cancels and chooses nothing; the sheet scrolls as one piece.
    void gridAndTaps()
    {
        QVERIFY(showChooser(QStringLiteral("😄")));
        const qreal size = ui().root()->property("cellSize").toReal();
        QCOMPARE(size, qreal(std::floor((400 - 32) / 5)));
        QCOMPARE(cell(0)->mapToScene(QPointF(0, 0)).x(), 16.0);
        const qreal firstY = cell(0)->y();
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(cell(i)->mapToItem(cell(0), QPointF(0, 0)), QPointF((i % 5) * size, (i / 5) * size));
            QCOMPARE(cell(i)->size(), QSizeF(size, size));
        }
        QVERIFY(!ui().screenshot(QStringLiteral("emojichooser_top")).isEmpty());

        // The set-in corner of a cell belongs to it.
        ui().click(cell(6), QPointF(0.5, 0.5));
        QCOMPARE(chosen(), QStringList{emojiTable().at(6).emoji});
        ui().click(ui().findItem(QStringLiteral("emojiChooserCancel")));
        QCOMPARE(ui().root()->property("cancels").toInt(), 1);
        QCOMPARE(chosen().size(), 1);

        // At the end: "Cancel" has scrolled away with the grid, the last row holds two cells.
        QQuickItem *view = sheet();
        view->setProperty("contentY", view->property("originY").toReal() + view->property("contentHeight").toReal()
                                          + view->property("bottomMargin").toReal() - view->height());
        ui().settle(100);
        QVERIFY(ui().findItem(QStringLiteral("emojiChooserCancel"))->mapToScene(QPointF(0, 0)).y() < 0);
        QCOMPARE(cell(375)->y(), cell(376)->y());
        QCOMPARE(cell(375)->x(), cell(370)->x());
        QCOMPARE(cell(375)->y(), cell(370)->y() + size);
        QCOMPARE(cell(376)->x(), cell(375)->x() + size);
        QCOMPARE(cell(375)->y(), firstY + 75 * size);
        QVERIFY(!cell(377));
        const qreal lastBottom = cell(376)->mapToScene(QPointF(0, size)).y();
        QVERIFY2(qAbs(lastBottom - (ui().window()->height() - 16)) < 1, qPrintable(QString::number(lastBottom)));
        ui().click(cell(376));
        QCOMPARE(chosen().constLast(), QStringLiteral("💼"));
        QVERIFY(!ui().screenshot(QStringLiteral("emojichooser_end")).isEmpty());
    }
};

QTEST_MAIN(TestEmojiChooser)
#include "test_emojichooser.moc"
