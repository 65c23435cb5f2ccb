// The chat list page and its config cards for a signed-in user against the dev backend, over the real chat history
// and window controller: which History card is selected as windows open, switch and close; the list following sends
// (re-sorted 500 ms later); pinned cards that cannot be swiped and whose pin icon does nothing; the delete icon shown
// only under the pointer; the compact form (no highlight, chevrons, swipe to delete with its 200 + 300 ms); Fast
// Generate cards; the buttons that create chats; descriptions of one and two characters; empty sections; a long
// history made a screenful at a time, scrolled and walked with Tab.
#include "backendservices.h"

#include "appcoreservice.h"
#include "authservice.h"
#include "chat/baseaicontroller.h"
#include "chathistoryservice.h"
#include "i18n/apptranslations.h"
#include "locator.h"
#include "platform.h"
#include "support/devcontrol.h"
#include "support/logcapture.h"
#include "support/parsetestenv.h"
#include "support/testenv.h"
#include "time/timesource.h"
#include "windowcontroller.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace talvora;
using namespace talvora::uitest;
using namespace std::chrono_literals;

namespace {

constexpr int kBackendTimeout = 20000;

const QByteArray kPageScene = R"(
import QtQuick
import Talvora.Common
import Talvora.Chat

ChatListPage {
    windowController: AppServices.windowController
}
)";

// The keys of the presets every new user starts with, in the list's order (the last one is not pinned).
const QStringList kFirstKeys = {QStringLiteral("PinGeneralAssistant"), QStringLiteral("PinTranslator"),
                                QStringLiteral("PinImageStudio"),
                                QStringLiteral("0f6b1c8e-4d2a-4b7e-9a35-2c81d5e7f940")};
const QString kUnpinnedKey = kFirstKeys.last();

const QSize kDesktopSize(250, 760);
const QSize kPhoneSize(400, 800);

QQuickItem *part(QObject *card, const char *name)
{
    return card ? card->findChild<QQuickItem *>(QString::fromLatin1(name)) : nullptr;
}

// Manual time from now on (so that new stamps are later than the ones already made), put back on destruction.
class ManualTime {
public:
    ManualTime()
        : m_source(std::make_shared<ManualTimeSource>(std::chrono::system_clock::now()))
        , m_previous(setTimeSource(m_source))
    {
    }
    ~ManualTime() { setTimeSource(m_previous); }

    void advance(std::chrono::milliseconds duration)
    {
        m_source->advance(duration);
        QCoreApplication::processEvents();
    }

private:
    std::shared_ptr<ManualTimeSource> m_source;
    std::shared_ptr<TimeSource> m_previous;
};

} // namespace

class TestChatList : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackendSession> m_session;
    std::unique_ptr<QTemporaryDir> m_boxes;
    Platform m_platform = Platform::Linux;

    UiHarness &ui() { return m_session->ui; }
    BackendServices &services() { return m_session->services; }
    static ChatHistoryService *history() { return ServiceLocator::instance().tryFind<ChatHistoryService>(); }
    static WindowController *windows() { return ServiceLocator::instance().tryFind<WindowController>(); }

    // A new user signed up and in; their chat list holds the server's pinned presets.
    bool signIn()
    {
        if (!services().signUpFreshUser(QStringLiteral("chatlist"), kBackendTimeout))
            return false;
        return QTest::qWaitFor([&] { return history() && history()->configs().size() == 4; }, kBackendTimeout);
    }

    // Signs in and shows the page on `platform`.
    bool showPage(Platform platform, QSize size)
    {
        setCurrentPlatform(platform);
        if (!signIn())
            return false;
        if (!ui().loadData(kPageScene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")), {}, size)) {
            qWarning() << ui().errorString();
            return false;
        }
        ui().settle(50);
        return windows() != nullptr;
    }

    // The list view whose rows are the History cards.
    QQuickItem *historyView() { return ui().findItem(QStringLiteral("chatListBody")); }

    // The History card of row `row`, or null while the view has not made it (it is out of view).
    static QQuickItem *cardAt(QQuickItem *view, int row)
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        return item;
    }

    // The History cards in list order (a short list: all of them are in view).
    QList<QQuickItem *> historyCards()
    {
        QList<QQuickItem *> cards;
        QQuickItem *view = historyView();
        const int count = view ? view->property("count").toInt() : 0;
        for (int i = 0; i < count; ++i)
            cards << cardAt(view, i);
        return cards;
    }

    QStringList cardKeys()
    {
        QStringList keys;
        for (QQuickItem *card : historyCards())
            keys << (card ? card->property("key").toString() : QStringLiteral("<missing>"));
        return keys;
    }

    // The keys of the cards that show themselves selected (as the desktop draws it: highlighted).
    QStringList highlightedKeys()
    {
        QStringList keys;
        for (QQuickItem *card : historyCards()) {
            if (card && card->property("highlighted").toBool()) {
                keys << card->property("key").toString();
                if (!part(card, "chatConfigCardTile")->property("selected").toBool())
                    keys << QStringLiteral("<tile not selected>");
            }
        }
        return keys;
    }

    static QStringList listKeys()
    {
        QStringList keys;
        for (const auto &config : history()->configs())
            keys << config->uniqueKey();
        return keys;
    }

    static QString currentWindowKey()
    {
        ChatWindow *window = windows()->currentWindow();
        return window ? window->key() : QString();
    }

    QQuickItem *card(const QString &key) { return ui().findItem(QStringLiteral("historyCard_") + key); }

    void hover(QQuickItem *item)
    {
        QTest::mouseMove(ui().window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        ui().settle(30);
    }

    void moveAway()
    {
        QTest::mouseMove(ui().window(), QPoint(5, 5)); // over the header
        ui().settle(30);
    }

    // Presses near the card's edge opposite to the way it is dragged and drags it `dx` to the side; releases unless
    // told not to.
    QPoint swipe(QQuickItem *card, int dx, bool release = true)
    {
        const qreal x = dx < 0 ? card->width() - 30 : 30;
        const QPoint start = card->mapToScene(QPointF(x, card->height() / 2)).toPoint();
        QTest::mousePress(ui().window(), Qt::LeftButton, {}, start);
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(ui().window(), start + QPoint(dx * i / steps, 0), 5);
        ui().settle(30);
        if (release)
            QTest::mouseRelease(ui().window(), Qt::LeftButton, {}, start + QPoint(dx, 0));
        return start + QPoint(dx, 0);
    }

    static qreal slideOffset(QQuickItem *card) { return part(card, "chatConfigCardArea")->x(); }

    // Signs in on desktop, adds `count` chats after the pinned ones and shows the page; yields the History's view
    // once it has every row, or null.
    QQuickItem *showLongHistory(int count)
    {
        setCurrentPlatform(Platform::Windows);
        if (!signIn())
            return nullptr;
        for (int i = 0; i < count; ++i) {
            history()->insertConfig(std::make_shared<AIControllerConfig>(
                10, QString(), false, Json::object(),
                AIControllerConfig::Options{.defaultTitle = QStringLiteral("Chat %1").arg(i)}));
        }
        if (!ui().loadData(kPageScene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")), {}, kDesktopSize)) {
            qWarning() << ui().errorString();
            return nullptr;
        }
        QQuickItem *view = historyView();
        const bool whole = QTest::qWaitFor([&] { return view->property("count").toInt() == count + 4; });
        return whole && windows() ? view : nullptr;
    }

    // The History cards the view has made (in view and a little beyond).
    static QList<QQuickItem *> madeCards(QQuickItem *view)
    {
        QList<QQuickItem *> cards;
        for (QQuickItem *child : view->property("contentItem").value<QQuickItem *>()->childItems()) {
            if (child->objectName().startsWith(QLatin1String("historyCard_")) && child->isVisible())
                cards << child;
        }
        return cards;
    }

    struct Scrolled {
        QStringList keys;        // of every row, in row order
        QStringList highlighted; // of the highlighted cards seen
    };

    // Scrolls the view from top to bottom, half a view at a time, and notes the cards that come into view: each row's
    // key, and that the rows stand top to bottom in row order.
    Scrolled scrollThrough(QQuickItem *view)
    {
        QMap<int, QString> keysByRow;
        QSet<QString> highlighted;
        QMetaObject::invokeMethod(view, "positionViewAtBeginning");
        ui().settle(20);
        for (int step = 0; step < 1000; ++step) {
            qreal previousTop = -1e9;
            for (int row = 0; row < view->property("count").toInt(); ++row) {
                QQuickItem *item = cardAt(view, row);
                if (!item || !item->isVisible())
                    continue;
                const QRectF box = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
                if (box.bottom() <= 0 || box.top() >= view->height())
                    continue;
                if (box.top() <= previousTop)
                    keysByRow[row] = QStringLiteral("<out of order>");
                else
                    keysByRow.insert(row, item->property("key").toString());
                previousTop = box.top();
                if (item->property("highlighted").toBool())
                    highlighted << item->property("key").toString();
            }
            if (view->property("atYEnd").toBool())
                break;
            view->setProperty("contentY", view->property("contentY").toReal() + view->height() / 2);
            ui().settle(20);
        }
        Scrolled out;
        for (int row = 0; row < view->property("count").toInt(); ++row)
            out.keys << keysByRow.value(row, QStringLiteral("<not shown>"));
        out.highlighted = highlighted.values();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_boxes = std::make_unique<QTemporaryDir>();
        qputenv("TALVORA_BOX_DIR", m_boxes->filePath(QStringLiteral("boxes")).toUtf8());
    }

    void init()
    {
        m_platform = currentPlatform();
        Translator::instance().setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        m_session = std::make_unique<BackendSession>();
        QVERIFY2(services().configured, "start the dev backend and load its backend.env");
    }

    void cleanup()
    {
        const QStringList warnings = m_session->ui.closeAndTakeWarnings();
        m_session.reset();
        test::resetDevKnobs();
        setCurrentPlatform(m_platform);
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        TALVORA_VERIFY_NO_QML_WARNINGS(warnings);
    }

    // Signed out (no chat list, no presets): both section titles stand with nothing under them; the header, the
    // "Create A New Chat" row and the right-hand line follow the layout.
    void emptySectionsAndLayoutParts_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("logo");
        QTest::addColumn<bool>("compact");
        QTest::newRow("windows") << int(Platform::Windows) << "qrc:/assets/images/logo.png" << false;
        QTest::newRow("linux") << int(Platform::Linux) << "qrc:/assets/images/mobile_logo.png" << true;
    }

    void emptySectionsAndLayoutParts()
    {
        QFETCH(int, platform);
        QFETCH(QString, logo);
        QFETCH(bool, compact);
        setCurrentPlatform(Platform(platform));
        QVERIFY2(ui().loadData(kPageScene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")), {}, kDesktopSize),
                 qPrintable(ui().errorString()));
        ui().settle(50);

        QCOMPARE(ui().findShownItem(QStringLiteral("chatListTitle"))->property("text").toString(),
                 QStringLiteral("Chat List"));
        QCOMPARE(ui().findItem(QStringLiteral("chatListLogo"))->property("source").toUrl(), QUrl(logo));
        QQuickItem *historyTitle = ui().findShownItem(QStringLiteral("historyTitle"));
        QQuickItem *fastTitle = ui().findShownItem(QStringLiteral("fastGenerateTitle"));
        QVERIFY(historyTitle && fastTitle);
        QCOMPARE(historyTitle->property("text").toString(), QStringLiteral("History"));
        QCOMPARE(fastTitle->property("text").toString(), QStringLiteral("Fast Generate"));
        QCOMPARE(historyView()->property("count").toInt(), 0);
        QCOMPARE(ui().findObject(QStringLiteral("fastGenerateRepeater"))->property("count").toInt(), 0);
        // The empty History takes no room: only the titles' own margins stand between them.
        const qreal gap = fastTitle->mapToScene({0, 0}).y() - historyTitle->mapToScene({0, historyTitle->height()}).y();
        QVERIFY2(gap > 0 && gap <= 24, qPrintable(QString::number(gap)));

        QCOMPARE(UiHarness::isShown(ui().findItem(QStringLiteral("createNewChatTile"))), compact);
        QCOMPARE(UiHarness::isShown(ui().findItem(QStringLiteral("chatListRightLine"))), !compact);
        // The bottom bar: three buttons spread evenly over the width.
        const QStringList buttons = {"navNewChat", "navDiscover", "navSetting"};
        const QStringList labels = {"New Chat", "Discover", "Setting"};
        const qreal pageWidth = ui().findItem(QStringLiteral("chatListPage"))->width();
        for (int i = 0; i < buttons.size(); ++i) {
            QQuickItem *button = ui().findShownItem(buttons[i]);
            QVERIFY2(button, qPrintable(buttons[i]));
            QCOMPARE(button->property("label").toString(), labels[i]);
            const qreal centre = button->mapToScene(QPointF(button->width() / 2, 0)).x();
            QVERIFY2(qAbs(centre - pageWidth * (2 * i + 1) / 6.0) <= 2, qPrintable(buttons[i]));
        }
    }

    // A description shows from two characters on; given values take the configuration's place (a given title or
    // description that is not text counts as not given).
    void shownValues_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<bool>("showDescribe");
        QTest::addColumn<QString>("describe");
        const QString config = QStringLiteral(
            R"(config: ({ uniqueKey: "k", defaultTitle: "Saved", emojiIcon: "🤖", describe: "%1" }))");
        QTest::newRow("config, one character") << config.arg("a") << "Saved" << "🤖" << false << "a";
        QTest::newRow("config, two characters") << config.arg("ab") << "Saved" << "🤖" << true << "ab";
        QTest::newRow("config, empty") << config.arg("") << "Saved" << "🤖" << false << "";
        QTest::newRow("given, one character") << R"(title: "Preset"; emojiIcon: "🎨"; describe: "x")"
                                              << "Preset" << "🎨" << false << "x";
        QTest::newRow("given, two characters") << R"(title: "Preset"; emojiIcon: "🎨"; describe: "xy")"
                                               << "Preset" << "🎨" << true << "xy";
        QTest::newRow("given values over the config")
            << config.arg("a") + R"(; title: "Mine"; emojiIcon: "🎨"; describe: "xy")" << "Mine" << "🎨" << true << "xy";
        QTest::newRow("nothing given") << "" << "" << "" << false << "";
        QTest::newRow("given, not text") << R"(title: 12; emojiIcon: 5; describe: true)" << "" << "5" << false << "";
    }

    void shownValues()
    {
        QFETCH(QString, properties);
        QFETCH(QString, title);
        QFETCH(QString, emoji);
        QFETCH(bool, showDescribe);
        QFETCH(QString, describe);
        setCurrentPlatform(Platform::Windows);
        const QByteArray scene = "import QtQuick\nItem {\n ChatConfigCard { width: 240; " + properties.toUtf8()
            + " }\n}\n";
        QVERIFY2(ui().loadData(scene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")), {}, QSize(260, 120)),
                 qPrintable(ui().errorString()));
        QObject *card = ui().findObject(QStringLiteral("chatConfigCard"));
        QCOMPARE(part(card, "chatConfigCardTitle")->property("text").toString(), title);
        QCOMPARE(part(card, "chatConfigCardEmoji")->property("text").toString(), emoji);
        QCOMPARE(part(card, "chatConfigCardEmoji")->property("font").value<QFont>().family(),
                 QStringLiteral("Noto Color Emoji"));
        QQuickItem *line = part(card, "chatConfigCardDescribe");
        QCOMPARE(UiHarness::isShown(line), showDescribe);
        if (showDescribe)
            QCOMPARE(line->property("text").toString(), describe);
        QVERIFY(!UiHarness::isShown(part(card, "chatConfigCardTrailing")));
    }

    // A deletable card goes from the end towards the start only: to the left in left-to-right text, to the right in
    // right-to-left text; "Delete" shows at the uncovered edge; dismissed() comes once, after 200 + 300 ms.
    void swipeDirection_data()
    {
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("dismisses");
        QTest::newRow("left-to-right, to the left") << false << -1 << true;
        QTest::newRow("left-to-right, to the right") << false << 1 << false;
        QTest::newRow("right-to-left, to the right") << true << 1 << true;
        QTest::newRow("right-to-left, to the left") << true << -1 << false;
    }

    void swipeDirection()
    {
        QFETCH(bool, rightToLeft);
        QFETCH(int, direction);
        QFETCH(bool, dismisses);
        setCurrentPlatform(Platform::Windows);
        if (rightToLeft)
            QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        const QByteArray scene = R"(
import QtQuick
Item {
    property int dismissals: 0
    ChatConfigCard {
        y: 20
        width: 300
        deletable: true
        title: "Draft"
        emojiIcon: "📝"
        describe: "Swipe me"
        onDismissed: parent.dismissals++
    }
}
)";
        QVERIFY2(ui().loadData(scene, QUrl(QStringLiteral("qrc:/qt/qml/Talvora/Chat/")), {}, QSize(300, 140)),
                 qPrintable(ui().errorString()));
        auto *card = qobject_cast<QQuickItem *>(ui().findObject(QStringLiteral("chatConfigCard")));
        QVERIFY(card);
        ManualTime time;
        const QPoint end = swipe(card, direction * int(card->width() * 0.6), false);
        QQuickItem *deleteText = part(card, "chatConfigCardDeleteText");
        if (dismisses) {
            QVERIFY(qAbs(slideOffset(card)) > card->width() * 0.5);
            QVERIFY(UiHarness::isShown(deleteText));
            const qreal textCentre = deleteText->mapToItem(card, QPointF(deleteText->width() / 2, 0)).x();
            QVERIFY(rightToLeft ? textCentre < card->width() / 3 : textCentre > card->width() * 2 / 3);
            ui().settle(100);
            const QString tag = rightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
            QVERIFY(!ui().screenshot(QStringLiteral("chatlist_desktop_swipe_") + tag).isEmpty());
        } else {
            QCOMPARE(slideOffset(card), 0.0);
            QVERIFY(!UiHarness::isShown(deleteText));
        }
        QTest::mouseRelease(ui().window(), Qt::LeftButton, {}, end);
        time.advance(200ms);
        time.advance(299ms);
        ui().settle(30);
        QCOMPARE(ui().root()->property("dismissals").toInt(), 0);
        time.advance(1ms);
        ui().settle(30);
        QCOMPARE(ui().root()->property("dismissals").toInt(), dismisses ? 1 : 0);
        if (dismisses)
            QCOMPARE(card->height(), 0.0);
        else
            QCOMPARE(slideOffset(card), 0.0);
    }

    // The highlight follows the current window: none without a window, the tapped card's after a tap, the next
    // current window's when the current chat is deleted. Each rebuild logs the current key, the count and each key.
    void selectionFollowsTheCurrentWindow()
    {
        test::LogCapture log;
        QVERIFY(showPage(Platform::Windows, kDesktopSize));
        QCOMPARE(listKeys(), kFirstKeys);
        QTRY_COMPARE(cardKeys(), kFirstKeys);
        // The desktop opens the first configuration at the start.
        QTRY_COMPARE(currentWindowKey(), kFirstKeys[0]);
        QTRY_COMPARE(highlightedKeys(), QStringList{kFirstKeys[0]});
        QTRY_VERIFY(log.contains(QStringLiteral("_ChatListPageState: currentKey: ") + kFirstKeys[0]));
        QVERIFY(log.contains(QStringLiteral("_ChatListPageState: configList.length: 4")));
        for (const QString &key : kFirstKeys)
            QVERIFY2(log.contains(QStringLiteral("... ") + key), qPrintable(key));

        // No window open: no card selected.
        windows()->removeWindowAt(0);
        QCOMPARE(windows()->chatWindowList()->count(), 0);
        QTRY_COMPARE(highlightedKeys(), QStringList());
        QTRY_VERIFY(log.contains(QStringLiteral("_ChatListPageState: currentKey: ")));

        // Taps open windows and move the highlight.
        ui().click(card(kFirstKeys[1]));
        QTRY_COMPARE(currentWindowKey(), kFirstKeys[1]);
        QTRY_COMPARE(highlightedKeys(), QStringList{kFirstKeys[1]});
        ui().click(card(kUnpinnedKey));
        QTRY_COMPARE(currentWindowKey(), kUnpinnedKey);
        QTRY_COMPARE(highlightedKeys(), QStringList{kUnpinnedKey});
        QCOMPARE(windows()->chatWindowList()->count(), 2);
        // Back to an open window: no new one.
        ui().click(card(kFirstKeys[1]));
        QTRY_COMPARE(highlightedKeys(), QStringList{kFirstKeys[1]});
        QCOMPARE(windows()->chatWindowList()->count(), 2);
        ui().click(card(kUnpinnedKey));
        QTRY_COMPARE(highlightedKeys(), QStringList{kUnpinnedKey});

        // The current chat is deleted: its window closes, the highlight goes to the window now current.
        log.clear();
        history()->deleteConfig(*history()->configs().back());
        QTRY_COMPARE(cardKeys(), kFirstKeys.mid(0, 3));
        QCOMPARE(windows()->chatWindowList()->count(), 1);
        QTRY_COMPARE(highlightedKeys(), QStringList{kFirstKeys[1]});
        QTRY_VERIFY(log.contains(QStringLiteral("_ChatListPageState: configList.length: 3")));
        QVERIFY(!log.contains(QStringLiteral("... ") + kUnpinnedKey));

        // The last window closes: no highlight.
        windows()->removeWindowAt(0);
        QTRY_COMPARE(highlightedKeys(), QStringList());
    }

    // A send stamps the chat; 500 ms later the list is re-sorted, newest first, and the cards follow, the highlight
    // staying with its chat.
    void historyFollowsSends()
    {
        QVERIFY(showPage(Platform::Windows, kDesktopSize));
        QTRY_COMPARE(cardKeys(), kFirstKeys);
        ui().click(card(kFirstKeys[2]));
        QTRY_COMPARE(currentWindowKey(), kFirstKeys[2]);
        ui().click(card(kUnpinnedKey));
        QTRY_COMPARE(currentWindowKey(), kUnpinnedKey);
        BaseAIController *controller = windows()->currentWindow()->aiController();

        ManualTime time;
        controller->setInput(QStringLiteral("Hello there"));
        controller->send();
        ui().settle(30);
        QCOMPARE(cardKeys(), kFirstKeys);
        time.advance(499ms);
        ui().settle(30);
        QCOMPARE(cardKeys(), kFirstKeys);
        time.advance(1ms);
        const QStringList sorted = {kUnpinnedKey, kFirstKeys[0], kFirstKeys[1], kFirstKeys[2]};
        QTRY_COMPARE(cardKeys(), sorted);
        QCOMPARE(listKeys(), sorted);
        QTRY_COMPARE(highlightedKeys(), QStringList{kUnpinnedKey});
        // The cards stand in that order on the screen too.
        const QList<QQuickItem *> cards = historyCards();
        for (int i = 1; i < cards.size(); ++i)
            QVERIFY(cards[i]->mapToScene({0, 0}).y() > cards[i - 1]->mapToScene({0, 0}).y());

        // A send in another chat brings that one to the top.
        windows()->selectWindowByKey(kFirstKeys[2]);
        QTRY_COMPARE(highlightedKeys(), QStringList{kFirstKeys[2]});
        windows()->currentWindow()->aiController()->setInput(QStringLiteral("And here"));
        windows()->currentWindow()->aiController()->send();
        time.advance(500ms);
        QTRY_COMPARE(cardKeys(), (QStringList{kFirstKeys[2], kUnpinnedKey, kFirstKeys[0], kFirstKeys[1]}));
        QCOMPARE(highlightedKeys(), QStringList{kFirstKeys[2]});
    }

    // Cards that move under a still pointer (the list re-sorted after a send): the hover look and the delete icon go
    // with the pointer, not with the card that was under it.
    void hoverStaysUnderThePointer()
    {
        QVERIFY(showPage(Platform::Windows, kDesktopSize));
        QTRY_COMPARE(cardKeys(), kFirstKeys);
        ui().click(card(kFirstKeys[0]));
        QTRY_COMPARE(currentWindowKey(), kFirstKeys[0]);
        QQuickItem *unpinned = card(kUnpinnedKey);
        hover(unpinned);
        QTRY_VERIFY(unpinned->property("hovered").toBool());

        ManualTime time;
        windows()->selectWindowByKey(kUnpinnedKey);
        QTRY_COMPARE(currentWindowKey(), kUnpinnedKey);
        windows()->currentWindow()->aiController()->setInput(QStringLiteral("Move me up"));
        windows()->currentWindow()->aiController()->send();
        time.advance(500ms);
        QTRY_COMPARE(cardKeys(), (QStringList{kUnpinnedKey, kFirstKeys[0], kFirstKeys[1], kFirstKeys[2]}));
        ui().settle(100);
        QStringList hovered;
        for (QQuickItem *each : historyCards()) {
            if (each->property("hovered").toBool())
                hovered << each->property("key").toString();
        }
        QCOMPARE(hovered, QStringList{kFirstKeys[2]});
        QVERIFY(!UiHarness::isShown(part(card(kUnpinnedKey), "chatConfigCardTrailing")));
        QVERIFY(UiHarness::isShown(part(card(kFirstKeys[2]), "chatConfigCardTrailing")));
        QVERIFY(!ui().screenshot(QStringLiteral("chatlist_hover_after_resort")).isEmpty());
    }

    // Desktop: the delete icon of an unpinned card shows only under the pointer and takes no room otherwise; a tap
    // on it removes the configuration and closes its window.
    void deleteIconUnderThePointer()
    {
        QVERIFY(showPage(Platform::Windows, kDesktopSize));
        QTRY_COMPARE(cardKeys(), kFirstKeys);
        ui().click(card(kUnpinnedKey));
        QTRY_COMPARE(currentWindowKey(), kUnpinnedKey);
        moveAway();
        QQuickItem *unpinned = card(kUnpinnedKey);
        QQuickItem *trailing = part(unpinned, "chatConfigCardTrailing");
        QQuickItem *title = part(unpinned, "chatConfigCardTitle");
        QVERIFY(!UiHarness::isShown(trailing));
        QVERIFY(!UiHarness::isShown(part(unpinned, "chatConfigCardChevron")));
        const qreal wideTitle = title->width();

        hover(unpinned);
        QTRY_VERIFY(UiHarness::isShown(trailing));
        QCOMPARE(part(unpinned, "chatConfigCardTrailingIcon")->property("code").toInt(), 0xE1B9);
        QVERIFY(title->width() < wideTitle);
        // Only the card under the pointer shows its icon.
        for (QQuickItem *other : historyCards()) {
            if (other != unpinned)
                QVERIFY(!UiHarness::isShown(part(other, "chatConfigCardTrailing")));
        }
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("chatlist_desktop_selected_hover")).isEmpty());

        moveAway();
        QTRY_VERIFY(!UiHarness::isShown(trailing));
        QCOMPARE(title->width(), wideTitle);

        hover(unpinned);
        QTRY_VERIFY(UiHarness::isShown(trailing));
        const int windowsBefore = windows()->chatWindowList()->count();
        ui().click(trailing);
        QTRY_COMPARE(listKeys(), kFirstKeys.mid(0, 3));
        QTRY_COMPARE(cardKeys(), kFirstKeys.mid(0, 3));
        QCOMPARE(windows()->chatWindowList()->count(), windowsBefore - 1);
        QCOMPARE(windows()->chatWindowList()->indexOfKey(kUnpinnedKey), -1);
    }

    // A pinned card: no swipe; on desktop its pin icon shows under the pointer and does nothing; a tap on the card
    // opens its window.
    void pinnedCards()
    {
        QVERIFY(showPage(Platform::Windows, kDesktopSize));
        QTRY_COMPARE(cardKeys(), kFirstKeys);
        QTRY_COMPARE(currentWindowKey(), kFirstKeys[0]);
        QQuickItem *pinned = card(kFirstKeys[1]);
        QVERIFY(pinned->property("pinned").toBool());
        QVERIFY(!pinned->property("deletable").toBool());

        hover(pinned);
        QQuickItem *trailing = part(pinned, "chatConfigCardTrailing");
        QTRY_VERIFY(UiHarness::isShown(trailing));
        QCOMPARE(part(pinned, "chatConfigCardTrailingIcon")->property("code").toInt(), 0xF00C9);
        ui().click(trailing);
        ui().settle(100);
        QCOMPARE(listKeys(), kFirstKeys);
        QCOMPARE(windows()->chatWindowList()->count(), 1);
        QCOMPARE(currentWindowKey(), kFirstKeys[0]);

        ManualTime time;
        const QPoint end = swipe(pinned, -int(pinned->width() * 0.8), false);
        QCOMPARE(slideOffset(pinned), 0.0);
        QVERIFY(!UiHarness::isShown(part(pinned, "chatConfigCardDeleteBackground")));
        QTest::mouseRelease(ui().window(), Qt::LeftButton, {}, end);
        time.advance(600ms);
        ui().settle(50);
        QCOMPARE(listKeys(), kFirstKeys);
        QCOMPARE(slideOffset(pinned), 0.0);
        QCOMPARE(pinned->property("dismissing").toBool(), false);

        ui().click(pinned);
        QTRY_COMPARE(currentWindowKey(), kFirstKeys[1]);
        QTRY_COMPARE(highlightedKeys(), QStringList{kFirstKeys[1]});
    }

    // Compact: nothing highlighted, a chevron on every card, no delete icon; a short swipe goes back, a long one
    // slides the card out (200 ms), closes its space (300 ms) and then deletes the configuration.
    void compactCardsSwipeAway()
    {
        QVERIFY(showPage(Platform::Linux, kPhoneSize));
        QTRY_COMPARE(cardKeys(), kFirstKeys);
        QCOMPARE(windows()->chatWindowList()->count(), 0); // compact layouts open nothing at the start
        ui().click(card(kUnpinnedKey));
        QTRY_COMPARE(currentWindowKey(), kUnpinnedKey);
        QQuickItem *unpinned = card(kUnpinnedKey);
        QTRY_VERIFY(unpinned->property("selected").toBool());
        QCOMPARE(highlightedKeys(), QStringList());
        hover(unpinned);
        for (QQuickItem *each : historyCards()) {
            QVERIFY(UiHarness::isShown(part(each, "chatConfigCardChevron")));
            QCOMPARE(part(each, "chatConfigCardChevron")->property("code").toInt(), 0xF579);
            QVERIFY(!UiHarness::isShown(part(each, "chatConfigCardTrailing")));
        }
        moveAway();
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("chatlist_compact")).isEmpty());

        ManualTime time;
        // Short of the threshold: back into place in 200 ms, every time.
        for (int round = 0; round < 2; ++round) {
            swipe(unpinned, -int(unpinned->width() * 0.25));
            const qreal released = slideOffset(unpinned);
            QVERIFY(released < 0);
            time.advance(100ms);
            QVERIFY(slideOffset(unpinned) < 0 && slideOffset(unpinned) > released);
            time.advance(100ms);
            QCOMPARE(slideOffset(unpinned), 0.0);
        }
        QCOMPARE(listKeys(), kFirstKeys);

        // Past it: the "Delete" background shows under the card while it is dragged.
        const QPoint end = swipe(unpinned, -int(unpinned->width() * 0.6), false);
        QVERIFY(slideOffset(unpinned) < -unpinned->width() * 0.5);
        QQuickItem *background = part(unpinned, "chatConfigCardDeleteBackground");
        QVERIFY(UiHarness::isShown(background));
        QCOMPARE(background->property("look").toString(), QStringLiteral("selected"));
        QQuickItem *deleteText = part(unpinned, "chatConfigCardDeleteText");
        QCOMPARE(deleteText->property("text").toString(), QStringLiteral("Delete"));
        QVERIFY(deleteText->mapToItem(background, QPointF(deleteText->width(), 0)).x() > background->width() - 24);
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("chatlist_compact_swipe")).isEmpty());
        QTest::mouseRelease(ui().window(), Qt::LeftButton, {}, end);
        const qreal fullHeight = unpinned->height();
        time.advance(199ms);
        QVERIFY(slideOffset(unpinned) > -unpinned->width());
        time.advance(1ms);
        QCOMPARE(slideOffset(unpinned), -unpinned->width());
        QCOMPARE(unpinned->height(), fullHeight);
        time.advance(150ms);
        QVERIFY(unpinned->height() < fullHeight && unpinned->height() > 0);
        time.advance(149ms);
        ui().settle(30);
        QCOMPARE(listKeys(), kFirstKeys);
        time.advance(1ms);
        QTRY_COMPARE(listKeys(), kFirstKeys.mid(0, 3));
        QTRY_COMPARE(cardKeys(), kFirstKeys.mid(0, 3));
        QCOMPARE(windows()->chatWindowList()->count(), 0);
    }

    // Fast Generate: one card per preset; none highlights, swipes or shows a trailing icon; a tap starts a chat from
    // the preset.
    void fastGenerateCards()
    {
        QVERIFY(showPage(Platform::Windows, kDesktopSize));
        AppCoreService *appCore = ServiceLocator::instance().find<AppCoreService>();
        QTRY_VERIFY(!appCore->popularList().empty());
        const Json &rows = appCore->popularList();
        QObject *repeater = ui().findObject(QStringLiteral("fastGenerateRepeater"));
        QTRY_COMPARE(repeater->property("count").toInt(), int(rows.size()));
        QQuickItem *first = ui().findItem(QStringLiteral("fastGenerateCard_0"));
        const QString title = QString::fromStdString(rows[0]["defaultTitle"].get<std::string>());
        QCOMPARE(part(first, "chatConfigCardTitle")->property("text").toString(), title);
        QCOMPARE(part(first, "chatConfigCardEmoji")->property("text").toString(),
                 QString::fromStdString(rows[0]["emojiIcon"].get<std::string>()));
        QVERIFY(UiHarness::isShown(part(first, "chatConfigCardDescribe")));

        QQuickItem *body = ui().findItem(QStringLiteral("chatListBody"));
        body->setProperty("contentY", first->mapToItem(body->property("contentItem").value<QQuickItem *>(),
                                                       QPointF(0, 0)).y() - 40);
        ui().settle(50);
        hover(first);
        QTRY_VERIFY(first->property("hovered").toBool());
        QVERIFY(!UiHarness::isShown(part(first, "chatConfigCardTrailing")));
        const int before = int(history()->configs().size());
        ManualTime time;
        const QPoint end = swipe(first, -int(first->width() * 0.8), false);
        QCOMPARE(slideOffset(first), 0.0);
        QTest::mouseRelease(ui().window(), Qt::LeftButton, {}, end);
        time.advance(600ms);
        ui().settle(50);
        QCOMPARE(slideOffset(first), 0.0);
        // A swipe is no tap.
        QCOMPARE(int(history()->configs().size()), before);

        ui().click(first);
        QTRY_COMPARE(int(history()->configs().size()), before + 1);
        const auto &created = history()->configs()[3]; // after the pinned ones
        QCOMPARE(created->defaultTitle, title);
        // The row as the server sent it, hidden prompt included.
        QCOMPARE(created->hidePrompt, QString::fromStdString(rows[0]["hidePrompt"].get<std::string>()));
        QVERIFY(!created->hidePrompt.isEmpty());
        QTRY_COMPARE(currentWindowKey(), created->uniqueKey());
        QTRY_COMPARE(highlightedKeys(), QStringList{created->uniqueKey()});
        QCOMPARE(first->property("highlighted").toBool(), false);
        QCOMPARE(first->property("selected").toBool(), false);
    }

    // "New Chat" and "Create A New Chat" start a chat from the template; "Discover" and "Setting" start none.
    void bottomBarAndCreateRow_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("creates");
        QTest::newRow("desktop New Chat") << int(Platform::Windows) << "navNewChat" << true;
        QTest::newRow("compact New Chat") << int(Platform::Linux) << "navNewChat" << true;
        QTest::newRow("compact Create A New Chat") << int(Platform::Linux) << "createNewChatTile" << true;
        QTest::newRow("desktop Discover") << int(Platform::Windows) << "navDiscover" << false;
        QTest::newRow("compact Setting") << int(Platform::Linux) << "navSetting" << false;
    }

    void bottomBarAndCreateRow()
    {
        QFETCH(int, platform);
        QFETCH(QString, button);
        QFETCH(bool, creates);
        QVERIFY(showPage(Platform(platform), Platform(platform) == Platform::Windows ? kDesktopSize : kPhoneSize));
        QTRY_COMPARE(cardKeys(), kFirstKeys);
        ui().settle(50);
        const int windowsBefore = windows()->chatWindowList()->count();
        QQuickItem *target = ui().findShownItem(button);
        QVERIFY(target);
        ui().click(target);
        ui().settle(100);
        if (!creates) {
            QCOMPARE(listKeys(), kFirstKeys);
            QCOMPARE(windows()->chatWindowList()->count(), windowsBefore);
            return;
        }
        QTRY_COMPARE(int(history()->configs().size()), 5);
        const QString key = history()->configs()[3]->uniqueKey();
        QVERIFY(!kFirstKeys.contains(key));
        QCOMPARE(windows()->chatWindowList()->count(), windowsBefore + 1);
        QCOMPARE(currentWindowKey(), key);
        QTRY_COMPARE(cardKeys().value(3), key);
        QVERIFY(card(key)->property("selected").toBool());
    }

    // A long history makes only the cards in view and a little beyond. Scrolled from top to bottom it shows every
    // chat once, in order, the current one highlighted, and "Fast Generate" below the last card; it follows the list
    // afterwards like a short one.
    void longHistory()
    {
        QQuickItem *view = showLongHistory(150);
        QVERIFY(view);
        const QString current = listKeys().at(100);
        windows()->selectWindowByKey(current);
        QTRY_COMPARE(currentWindowKey(), current);
        ui().settle(50);
        const int made = madeCards(view).size();
        QVERIFY2(made > 0 && made < 40, qPrintable(QString::number(made)));

        const Scrolled shown = scrollThrough(view);
        QCOMPARE(shown.keys, listKeys());
        QCOMPARE(shown.highlighted, QStringList{current});
        QVERIFY(madeCards(view).size() < 40);
        // At the end: "Fast Generate" below the last card.
        QQuickItem *last = cardAt(view, 153);
        QVERIFY(last);
        QQuickItem *fastTitle = ui().findItem(QStringLiteral("fastGenerateTitle"));
        QVERIFY(UiHarness::isShown(fastTitle));
        QVERIFY(fastTitle->mapToScene({0, 0}).y() >= last->mapToScene({0, last->height()}).y());
        ui().settle(100);
        QVERIFY(!ui().screenshot(QStringLiteral("chatlist_long_end")).isEmpty());

        QVERIFY(history()->deleteConfigByKey(listKeys().at(30)));
        QTRY_COMPARE(view->property("count").toInt(), 153);
        QCOMPARE(scrollThrough(view).keys, listKeys());
    }

    // Tab walks a long history card by card, top to bottom, each card scrolled into view as it takes the keyboard,
    // on into "Fast Generate"; Shift+Tab walks back the same way; Enter opens the focused card's chat.
    void tabThroughALongHistory()
    {
        QQuickItem *view = showLongHistory(60);
        QVERIFY(view);
        AppCoreService *appCore = ServiceLocator::instance().find<AppCoreService>();
        QTRY_VERIFY(!appCore->popularList().empty());
        ui().settle(50);
        const QStringList keys = listKeys();
        QQuickItem *first = card(keys.first());
        QVERIFY(first);
        first->forceActiveFocus(Qt::TabFocusReason);

        auto focusedName = [&] {
            QQuickItem *item = ui().window()->activeFocusItem();
            return item ? item->objectName() : QStringLiteral("<none>");
        };
        // The focused item lies wholly inside the view.
        auto focusedInView = [&] {
            QQuickItem *item = ui().window()->activeFocusItem();
            const QRectF box = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
            return box.top() >= 0 && box.bottom() <= view->height();
        };
        auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(ui().window(), key, modifiers);
            ui().settle(10);
        };
        QStringList forward{focusedName()};
        for (int i = 1; i < keys.size(); ++i) {
            press(Qt::Key_Tab);
            forward << focusedName();
            QVERIFY2(focusedInView(), qPrintable(focusedName()));
        }
        QStringList expected;
        for (const QString &key : keys)
            expected << QStringLiteral("historyCard_") + key;
        QCOMPARE(forward, expected);
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("fastGenerateCard_0"));
        QVERIFY(focusedInView());

        press(Qt::Key_Backtab, Qt::ShiftModifier);
        QStringList backward{focusedName()};
        for (int i = 1; i < keys.size(); ++i) {
            press(Qt::Key_Backtab, Qt::ShiftModifier);
            backward << focusedName();
            QVERIFY2(focusedInView(), qPrintable(focusedName()));
        }
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward, expected);

        for (int i = 0; i < 40; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(focusedName(), expected.at(40));
        press(Qt::Key_Return);
        QTRY_COMPARE(currentWindowKey(), keys.at(40));
    }
};

QTEST_MAIN(TestChatList)
#include "test_chatlist.moc"
